/*
 * Tests TextHelper's marker searches and random text. Between, LeftOf and RightOf return empty
 * when a marker is missing and match case-sensitively. Between steps over double-byte characters,
 * so a marker byte inside one is not found. AllBetween refills its output vector. RandomText's
 * second argument picks digits, lower-case letters, a mix starting with a letter, or double-byte
 * characters. ScriptRandom must give a decimal in [0, 1).
 */
#include "text/TextHelper.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using kv::TextHelper;

namespace {

// A const instance, so each member called below must be const.
const TextHelper helper;

TEST(TextHelper, Between)
{
    struct Case
    {
        std::string text, start, end, expected;
    } const cases[] = {
        {"a(b)c", "(", ")", "b"},
        {"a()c", "(", ")", ""},
        {"a(bc", "(", ")", ""},
        {"abc", "(", ")", ""},
        {"x)a(b)", "(", ")", "b"}, // the end marker is looked for after the start marker only
        {"k=v; rest", "k=", "; ", "v"},
        {"abc)", "", ")", "abc"},          // empty start marker acts like LeftOf
        {"a(bc", "(", "", ""},             // empty end marker gives nothing
        {"\xB0(\xB1)x(y)", "(", ")", "y"}, // "(" and ")" as trail bytes are not markers
    };
    for (const auto& c : cases)
        EXPECT_EQ(helper.Between(c.text, c.start, c.end), c.expected) << c.text;
}

TEST(TextHelper, LeftOfAndRightOf)
{
    EXPECT_EQ(helper.LeftOf("12(3)", "("), "12");
    EXPECT_EQ(helper.LeftOf("(3)", "("), "");
    EXPECT_EQ(helper.LeftOf("123", "("), "");
    EXPECT_EQ(helper.LeftOf("ABC", "b"), "");
    // An empty marker finds nothing to its left, while RightOf with an empty marker returns the
    // whole text.
    EXPECT_EQ(helper.LeftOf("abc", ""), "");
    // RightOf splits at the first marker only, so a later ": " stays in the result.
    EXPECT_EQ(helper.RightOf("Host: a: b", ": "), "a: b");
    EXPECT_EQ(helper.RightOf("ab:", ":"), "");
    EXPECT_EQ(helper.RightOf("abc", "x"), "");
    EXPECT_EQ(helper.RightOf("abc", ""), "abc");
}

TEST(TextHelper, AllBetween)
{
    // Starts non-empty to show that AllBetween clears the vector before filling it and returns the
    // number of pieces.
    std::vector<std::string> pieces = {"stale"};
    EXPECT_EQ(helper.AllBetween("k=1;k=2;", "k=", ";", pieces), 2);
    EXPECT_EQ(pieces, (std::vector<std::string>{"1", "2"}));

    // After "a" the next start marker is the third "|", which has no end marker after it.
    EXPECT_EQ(helper.AllBetween("|a|b|", "|", "|", pieces), 1);
    EXPECT_EQ(pieces, (std::vector<std::string>{"a"}));

    // An empty piece between markers still counts: the second header gives "".
    EXPECT_EQ(helper.AllBetween("Set-Cookie: a\r\nX: y\r\nSet-Cookie: \r\n", "Set-Cookie: ", "\r\n", pieces), 2);
    EXPECT_EQ(pieces, (std::vector<std::string>{"a", ""}));

    EXPECT_EQ(helper.AllBetween("none here", "(", ")", pieces), 0);
    EXPECT_TRUE(pieces.empty());

    // Empty markers must not loop forever.
    EXPECT_EQ(helper.AllBetween("abc", "", "", pieces), 1);
    // An empty start marker with a real end marker still gives one piece and returns.
    EXPECT_EQ(helper.AllBetween("a;b;", "", ";", pieces), 1);
}

// True for an empty string; checks every byte of a random result against one kind's range.
bool AllOf(const std::string& s, bool (*pred)(unsigned char))
{
    for (unsigned char c : s)
        if (!pred(c))
            return false;
    return true;
}

TEST(TextHelper, RandomTextKinds)
{
    const auto digit = [](unsigned char c) { return c >= '0' && c <= '9'; };
    const auto lower = [](unsigned char c) { return c >= 'a' && c <= 'z'; };
    const auto gb2312 = [](unsigned char c) { return c >= 0xB0 && c <= 0xDA; };

    const std::string digits = helper.RandomText(12, 1);
    EXPECT_EQ(digits.size(), 12u);
    EXPECT_TRUE(AllOf(digits, digit));

    const std::string letters = helper.RandomText(12, 2);
    EXPECT_EQ(letters.size(), 12u);
    EXPECT_TRUE(AllOf(letters, lower));

    const std::string mixed = helper.RandomText(40, 3);
    EXPECT_EQ(mixed.size(), 40u);
    // Kind 3 puts a letter first and then digits or letters.
    EXPECT_TRUE(lower(static_cast<unsigned char>(mixed[0])));
    EXPECT_TRUE(AllOf(mixed, [](unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); }));
    // A length of 0 or below still gives one character with kind 3, but an empty string with kinds
    // 1 and 4.
    EXPECT_EQ(helper.RandomText(0, 3).size(), 1u);
    EXPECT_EQ(helper.RandomText(-4, 3).size(), 1u);

    const std::string chinese = helper.RandomText(5, 4);
    // Asking for 5 gives 4 bytes, which is two double-byte characters with every byte in
    // 0xB0–0xDA.
    EXPECT_EQ(chinese.size(), 4u);
    EXPECT_TRUE(AllOf(chinese, gb2312));

    // An unknown kind such as 9 gives an empty string.
    EXPECT_EQ(helper.RandomText(3, 9), "");
    EXPECT_EQ(helper.RandomText(0, 1), "");
    EXPECT_EQ(helper.RandomText(-1, 4), "");

    // Two calls in the same millisecond still differ.
    EXPECT_NE(helper.RandomText(32, 2), helper.RandomText(32, 2));
}

TEST(TextHelper, ScriptRandomIsAUnitIntervalNumber)
{
    for (int i = 0; i < 1000; ++i) {
        const std::string text = helper.ScriptRandom();
        char* end = nullptr;
        // end must land on the terminator, so anything after the number fails the next check; 1000
        // samples are checked.
        const double value = std::strtod(text.c_str(), &end);
        ASSERT_EQ(*end, '\0') << text;
        ASSERT_GE(value, 0.0);
        ASSERT_LT(value, 1.0);
    }
}

} // namespace
