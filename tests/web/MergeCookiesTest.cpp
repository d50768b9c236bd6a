#include "web/WebClient.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(MergeCookies, Cases)
{
    struct Case
    {
        const char* what;
        std::string oldCookies, newCookies, expected;
    } const cases[] = {
        {"header values, last header first", "", "b=2;a=1; path=/;", "b=2; a=1; path=/"},
        {"replace and drop deleted", "sid=abc; lang=en", "lang=zh;x=deleted;", "sid=abc; lang=zh"},
        {"replaced entry keeps its place, new ones go last", "a=1", "b=2;a=3;", "a=3; b=2"},
        {"empty value removes the stored entry", "sid=abc", "sid=;", ""},
        {"deleted removes the stored entry", "sid=abc", "sid=deleted;", ""},
        {"nothing new", "x=1", "", "x=1"},
        {"nothing at all", "", "", ""},
        {"pieces without = are not entries", "", "Secure;a=1;", "a=1"},
        {"deleted is case-sensitive", "", "a=Deleted;b=deleted;", "a=Deleted"},
        {"repeated name later in the new text", "", "x=0;a=1;a=2;", "x=0; a=2"},
        {"names are case-sensitive", "SID=1", "sid=2;", "SID=1; sid=2"},
        {"blank-only value survives, trimmed", "", "a= ;", "a="},
        {"empty name", "", "=x;", "=x"},
        {"expiry date stays one entry", "", "a=1; expires=Thu, 01-Jan-1970 00:00:00 GMT;",
         "a=1; expires=Thu, 01-Jan-1970 00:00:00 GMT"},
        {"ASCII and full-width blanks trimmed at both ends", "", "\xA1\xA1 a=1 \xA1\xA1;", "a=1"},
        {"A1 A1 that is not a whole character stays", "", "a=\xB0\xA1\xA1", "a=\xB0\xA1\xA1"},
        {"a lead byte takes the ';' after it", "", "a=\xA1;b=2", "a=\xA1;b=2"},
        {"stored entries separated by ';' alone are one entry", "a=1;b=2", "b=3;", "a=1;b=2; b=3"},
        {"stored attribute without = is dropped", "a=1; HttpOnly; b=2", "", "a=1; b=2"},

        // A repeated name in the new text is merged also when its first piece was the first one
        // appended to an empty cookie text (was: a=1; a=2).
        {"repeated first name", "", "a=1;a=2;", "a=2"},
        // A replacement touches whole entries of exactly that name only (was: y=7; z=2; y=75 and
        // a=2; a=2).
        {"no replacement inside a longer value", "y=1; z=2; y=15", "y=7;", "y=7; z=2; y=15"},
        {"no replacement of another case", "a=1; A=1", "a=2;", "a=2; A=1"},
        {"a repeated stored entry is replaced everywhere", "y=1; z=2; y=1", "y=7;", "y=7; z=2; y=7"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kv::WebClient::MergeCookies(c.oldCookies, c.newCookies), c.expected) << c.what;
}

} // namespace
