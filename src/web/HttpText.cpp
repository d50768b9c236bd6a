/*
 * Helpers that prepare and check text for HTTP use. They reject header values containing
 * line-break or NUL characters, accept only token characters in header names, percent-escape URL
 * bytes, and read a lenient decimal number from the header text between "Content-Length: " and the
 * next CRLF to compare against a size limit.
 */
#include "web/HttpText.h"

#include "text/TextScan.h"

#include <algorithm>
#include <limits>

namespace kv::web {

namespace {

bool NeedsEscape(unsigned char c)
{
    // Catches control bytes, space, DEL and every byte with the high bit set, which covers each
    // byte of a multi-byte UTF-8 character.
    if (c <= 0x20 || c >= 0x7F)
        return true;
    switch (c) {
    case '"':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
        return true;
    default:
        return false;
    }
}

} // namespace

bool BreaksHeaderLine(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

bool UsableHeaderName(std::string_view name)
{
    constexpr std::string_view kMarks = "!#$%&'*+-.^_`|~";
    return !name.empty() && std::all_of(name.begin(), name.end(), [&](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
               || kMarks.find(c) != std::string_view::npos;
    });
}

std::string EscapeUrl(std::string_view url)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(url.size());
    for (const char ch : url) {
        const auto c = static_cast<unsigned char>(ch);
        if (NeedsEscape(c)) {
            escaped += '%';
            // The high nibble comes first, so a space (0x20) becomes "%20"; '%' itself is not in
            // the escape set and passes through unchanged.
            escaped += hex[c >> 4];
            escaped += hex[c & 0x0F];
        } else {
            escaped += ch;
        }
    }
    return escaped;
}

// Skips leading spaces and tabs, then reads an optional sign and digits until the first non-digit,
// so "  -42x" gives -42 and text with no digits gives 0.
std::int64_t DecimalValue(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        // Saturates at the int64 maximum instead of overflowing; a negative input therefore clamps
        // to minus that maximum, not to the int64 minimum.
        if (value > (max - digit) / 10) {
            value = max;
            break;
        }
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

bool PassesLengthGate(std::string_view responseHeaders, std::int64_t limit)
{
    const std::int64_t declared = DecimalValue(text::Between(responseHeaders, "Content-Length: ", "\r\n"));
    // A declared length of zero, or any text that parses to zero, fails the gate.
    return declared != 0 && declared <= limit;
}

} // namespace kv::web
