#include "text/TextScan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kv::text;

namespace {

struct FindCase
{
    const char* name;
    std::string text;
    std::string needle;
    std::size_t from;
    std::size_t expected;
};

TEST(TextScan, FindMovesByCharacters)
{
    const FindCase cases[] = {
        {"plain match", "a(b)c", "(", 0, 1},
        {"case matters", "ABC", "b", 0, npos},
        {"trail byte is not a start", "\x81\x41", "\x41", 0, npos},
        {"ASCII before a double-byte char", "\x41\x81\x41", "\x41", 0, 0},
        {"comma hidden in a trail byte", "\xB0\x2C,x", ",", 0, 2},
        {"needle must fit", "ab", "abc", 0, npos},
        {"from skips earlier matches", "x)a(b)", ")", 2, 5},
        {"from past the end", "abc", "c", 3, npos},
        {"empty needle matches at from", "abc", "", 1, 1},
        {"empty needle in empty text", "", "", 0, npos},
        {"lone lead byte at the end", "a\x81", "\x81", 0, 1},
        {"multi-byte marker", "xxDATA1yy", "DATA1", 0, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Find(c.text, c.needle, c.from), c.expected) << c.name;
}

TEST(TextScan, SplitKeepsEmptyPiecesButNoEmptyTail)
{
    using Pieces = std::vector<std::string_view>;
    struct Case
    {
        const char* name;
        std::string text;
        std::string separator;
        Pieces expected;
    } const cases[] = {
        {"empty text", "", ",", {}},
        {"no separator", "abc", ",", {"abc"}},
        {"trailing separator adds nothing", "a,b,", ",", {"a", "b"}},
        {"leading separator gives an empty piece", ",a", ",", {"", "a"}},
        {"doubled separator gives an empty piece", "a,,b", ",", {"a", "", "b"}},
        {"only separators", ",,", ",", {"", ""}},
        {"line breaks", "l1\r\n\r\nl3\r\n", "\r\n", {"l1", "", "l3"}},
        {"separator inside a double-byte char is no separator", "\xB0,\xB0,x,y", ",", {"\xB0,\xB0,x", "y"}},
        {"empty separator yields the whole text", "ab", "", {"ab"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Split(c.text, c.separator), c.expected) << c.name;
}

TEST(TextScan, SplitOfALargeTextIsOneForwardScan)
{
    // 200,000 pieces: a split that rescanned from the start would take minutes, not milliseconds.
    std::string text;
    for (int i = 0; i < 200000; ++i)
        text += "\xCA\xA4,";
    std::size_t count = 0;
    ForEachPiece(text, ",", [&](std::string_view piece) {
        EXPECT_EQ(piece, "\xCA\xA4");
        ++count;
    });
    EXPECT_EQ(count, 200000u);
}

} // namespace
