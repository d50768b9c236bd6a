#include "text/Gbk.h"

#include <gtest/gtest.h>

#include <string>

using namespace kv::text;

namespace {

TEST(Gbk, DecodesChineseAndAscii)
{
    EXPECT_EQ(GbkToUtf8("\xCA\xA4\xC6\xBD\xB8\xBA W"), "胜平负 W");
    EXPECT_EQ(Utf8ToGbk("胜平负 W"), "\xCA\xA4\xC6\xBD\xB8\xBA W");
    EXPECT_EQ(GbkToUtf8(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(Gbk, InvalidCharacterIsOneReplacementPerWalkedCharacter)
{
    struct Case
    {
        const char* name;
        std::string gbk;
        std::string utf8;
    } const cases[] = {
        {"lead byte at the end", "a\x81", "a\uFFFD"},
        {"0x80 lead takes the next byte", "\x80" "ab", "\uFFFD" "b"},
        {"0xFF lead takes the next byte", "\xFF\xA1x", "\uFFFDx"},
        {"trail below 0x40 is swallowed by the walk", "\x81\x30z", "\uFFFDz"},
        {"0x7F trail", "\x81\x7F", "\uFFFD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GbkToUtf8(c.gbk), c.utf8) << c.name;
}

TEST(Gbk, EveryValidDoubleByteCodeRoundTrips)
{
    int valid = 0;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            const std::string gbk{static_cast<char>(lead), static_cast<char>(trail)};
            const std::string utf8 = GbkToUtf8(gbk);
            if (utf8 == "\uFFFD")
                continue;
            ++valid;
            ASSERT_EQ(Utf8ToGbk(utf8), gbk) << std::hex << lead << ' ' << trail;
        }
    }
    EXPECT_GT(valid, 21000); // GBK defines 21,886 double-byte codes
}

TEST(Gbk, Utf8ToGbkReplacesWhatGbkCannotHold)
{
    EXPECT_EQ(Utf8ToGbk("a😀b"), "a?b");
    EXPECT_EQ(Utf8ToGbk("a\xC3z"), "a?z");
}

TEST(Gbk, Utf8ToGb18030)
{
    EXPECT_EQ(Utf8ToGb18030("胜 ok"), "\xCA\xA4 ok");
    EXPECT_EQ(Utf8ToGb18030(""), "");
    EXPECT_EQ(Utf8ToGb18030("ok\xC3"), "");         // truncated sequence
    EXPECT_EQ(Utf8ToGb18030("\xFF\xFE"), "");       // not UTF-8 at all
    EXPECT_EQ(Utf8ToGb18030("😀"), "\x94\x39\xFC\x36"); // four-byte GB18030
    const std::string big(100000, 'x');
    EXPECT_EQ(Utf8ToGb18030(big + "胜"), big + "\xCA\xA4");
}

} // namespace
