/*
 * Tests scanning functions that walk text by characters. A lead-range byte takes the next byte as
 * its trail, so a needle or separator byte hidden in a trail never matches. Find returns a byte
 * offset or npos. FindEach fills a caller's buffer and returns how many positions it wrote. Split
 * keeps inner empty pieces but no empty tail. ForEachPiece visits pieces in one forward pass.
 */
#include "text/TextScan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kv::text;

namespace {

// One Find call: the needle searched in the text from byte offset from, expecting an offset or
// npos.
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
    // In "marker behind a trail-byte look-alike", 0x81 at 40 takes the 'D' at 41 as its trail, so
    // the first DATA1 is skipped and the match is at 46. With 40 bytes of 0xB0, twenty pairs end
    // at 40, where DATA1 starts. An empty needle gives from in "abc" but npos in an empty text.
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
        // Long enough to be searched sixteen bytes at a time.
        {"marker behind a trail-byte look-alike",
         std::string(40, 'x')
             + "\x81"
               "DATA1DATA1",
         "DATA1", 0, 46},
        {"marker at the very end", std::string(40, '\xB0') + "DATA1", "DATA1", 0, 40},
        {"marker cut by the end", std::string(40, 'x') + "DATA", "DATA1", 0, npos},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Find(c.text, c.needle, c.from), c.expected) << c.name;
}

// The scan looks at 64 bytes at a time: runs of lead-range bytes that cross a block's end must still pair up.
TEST(TextScan, FindEachPairsLeadBytesAcrossBlocks)
{
    using Positions = std::vector<std::size_t>;
    // 130 lead bytes pair into 65 characters and span more than two 64-byte blocks, so the pairing
    // must carry across block edges.
    const std::string leads130(130, '\xB0');
    const struct
    {
        const char* name;
        std::string text;
        std::size_t from;
        std::size_t room;
        Positions expected;
    } cases[] = {
        {"short text", "a,\xB0,b,", 0, 8, {1, 5}},
        {"comma swallowed at a block's start", std::string(63, 'a') + "\xB0,,", 0, 8, {65}},
        {"even run before a block's start", std::string(62, 'a') + "\xB0\xB0,", 0, 8, {64}},
        {"even run longer than a block", "," + leads130 + ",", 0, 8, {0, 131}},
        {"odd run longer than a block", "," + leads130 + "\xB0,,", 0, 8, {0, 133}},
        {"last partial block of a long text", std::string(100, 'a') + ",\xB0,", 0, 8, {100}},
        {"from a later character", ",,\xB0,,", 1, 8, {1, 4}},
        {"room runs out", ",,,,", 0, 2, {0, 1}},
        {"no room", ",,", 0, 0, {}},
    };
    // Traces: with 63 'a', 0xB0 ends the first block and takes the comma at 64, so only 65 is
    // found. In the odd run, 131 lead bytes leave the last one unpaired, so it takes the comma at
    // 132 and 133 is found.
    for (const auto& c : cases) {
        // room sets the buffer size; FindEach writes at most that many positions and its count
        // trims the vector, so with room 2 only 0 and 1 come back.
        Positions found(c.room);
        found.resize(FindEach(c.text, ',', found, c.from));
        EXPECT_EQ(found, c.expected) << c.name;
    }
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
    // In the double-byte case each 0xB0 takes the following comma as its trail, so only the comma
    // at 5 splits, giving "\xB0,\xB0,x" and "y". An empty separator returns the text as one piece.
    for (const auto& c : cases)
        EXPECT_EQ(Split(c.text, c.separator), c.expected) << c.name;
}

TEST(TextScan, SplitOfALargeTextIsOneForwardScan)
{
    // 200,000 pieces: a split that rescanned from the start would take minutes, not milliseconds.
    std::string text;
    // Each piece is a two-byte character followed by a comma; 0xCA takes 0xA4 as its trail, so
    // every comma is a real separator.
    for (int i = 0; i < 200000; ++i)
        text += "\xCA\xA4,";
    std::size_t count = 0;
    // ForEachPiece passes each piece to the callback as a view into the text.
    ForEachPiece(text, ",", [&](std::string_view piece) {
        EXPECT_EQ(piece, "\xCA\xA4");
        ++count;
    });
    // The trailing comma adds no empty tail, so exactly 200,000 pieces are visited.
    EXPECT_EQ(count, 200000u);
}

} // namespace
