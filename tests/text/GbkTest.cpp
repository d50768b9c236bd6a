/*
 * Tests the GBK and GB18030 converters. Decoding keeps ASCII and NUL bytes as they are, and a bad
 * GBK sequence becomes one U+FFFD for each character the decoder walks over. Encoding to GBK puts
 * '?' for what GBK cannot hold. Utf8ToGb18030 returns empty for input that is not valid UTF-8, yet
 * must convert every valid BMP character.
 */
#include "text/Gbk.h"

#include <gtest/gtest.h>

#include <string>

using namespace kv::text;

namespace {

TEST(Gbk, DecodesChineseAndAscii)
{
    EXPECT_EQ(GbkToUtf8("\xCA\xA4\xC6\xBD\xB8\xBA W"), "胜平负 W");
    EXPECT_EQ(Utf8ToGbk("胜平负 W"), "\xCA\xA4\xC6\xBD\xB8\xBA W");
    // The explicit length keeps the embedded NUL, which must pass through rather than end the
    // text.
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
        {"0x80 lead takes the next byte",
         "\x80"
         "ab",
         "\uFFFD"
         "b"},
        {"0xFF lead takes the next byte", "\xFF\xA1x", "\uFFFDx"},
        {"trail below 0x40 is swallowed by the walk", "\x81\x30z", "\uFFFDz"},
        {"0x7F trail", "\x81\x7F", "\uFFFD"},
    };
    // Each case follows the walk's rule: a byte of 0x80 or above takes the next byte as its trail,
    // whatever that byte is. So 0x81 then 0x30 then 'z' gives one U+FFFD, then 'z'.
    for (const auto& c : cases)
        EXPECT_EQ(GbkToUtf8(c.gbk), c.utf8) << c.name;
}

TEST(Gbk, EveryValidDoubleByteCodeRoundTrips)
{
    int valid = 0;
    // Walks all 126 × 191 = 24,066 lead/trail pairs. Pairs that decode to U+FFFD are skipped;
    // every other pair must encode back to the same two bytes.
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
    // Guards against the loop passing only because nearly every pair was skipped.
    EXPECT_GT(valid, 21000); // GBK defines 21,886 double-byte codes
}

TEST(Gbk, Utf8ToGbkReplacesWhatGbkCannotHold)
{
    EXPECT_EQ(Utf8ToGbk("a😀b"), "a?b");
    // 0xC3 starts a two-byte sequence that 'z' does not continue, so it becomes one '?' and 'z' is
    // kept.
    EXPECT_EQ(Utf8ToGbk("a\xC3z"), "a?z");
}

TEST(Gbk, Utf8ToGb18030)
{
    EXPECT_EQ(Utf8ToGb18030("胜 ok"), "\xCA\xA4 ok");
    EXPECT_EQ(Utf8ToGb18030(""), "");
    // Unlike Utf8ToGbk, a malformed byte empties the whole result instead of being replaced.
    EXPECT_EQ(Utf8ToGb18030("ok\xC3"), "");            // truncated sequence
    EXPECT_EQ(Utf8ToGb18030("\xFF\xFE"), "");          // not UTF-8 at all
    EXPECT_EQ(Utf8ToGb18030("😀"), "\x94\x39\xFC\x36"); // four-byte GB18030
    // Checks that a character at the end of a long text is still converted.
    const std::string big(100000, 'x');
    EXPECT_EQ(Utf8ToGb18030(big + "胜"), big + "\xCA\xA4");
}

// Found by the fuzz target's GB18030 check, run over every code point: a private-use character that
// GB18030-2022 no longer codes (U+E78D and 23 more) made the system's converter refuse, and the whole
// text came back empty.
TEST(Gbk, Utf8ToGb18030ConvertsEveryBmpCharacter)
{
    EXPECT_EQ(Utf8ToGb18030("a\uE78Db"), "a\xA6\xD9"
                                         "b");
    EXPECT_EQ(Utf8ToGb18030("\uE864\uE816 \uE855"), "\xFE\xA0\xFE\x51 \xFE\x91");

    std::string refused;
    // Encodes each code point from 1 to 0xFFFF by hand as UTF-8, skipping surrogates. For example,
    // 0x4E2D becomes 0xE4 0xB8 0xAD.
    for (char32_t cp = 1; cp < 0x10000; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;
        std::string utf8;
        if (cp < 0x80) {
            utf8 += static_cast<char>(cp);
        } else if (cp < 0x800) {
            utf8 += static_cast<char>(0xC0 | (cp >> 6));
            utf8 += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            utf8 += static_cast<char>(0xE0 | (cp >> 12));
            utf8 += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (cp & 0x3F));
        }
        // Collects every refused code point in decimal, so a failure lists them all instead of
        // stopping at the first.
        if (Utf8ToGb18030(utf8).empty())
            refused.append(" ").append(std::to_string(static_cast<unsigned>(cp)));
    }
    EXPECT_EQ(refused, "");
}

} // namespace
