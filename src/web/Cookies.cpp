/*
 * Keeps a cookie text up to date. MergeCookies parses the stored and new name=value pieces into an
 * ordered list of views into its arguments, replaces values by exact name or appends new names,
 * then writes the survivors out with blanks trimmed. CookiesOfResponse gathers a response's
 * Set-Cookie values and runs them through the same merge. Trimming steps by text::CharLength, so
 * multibyte characters are never split.
 */
#include "web/Cookies.h"

#include "text/TextHelper.h"
#include "text/TextScan.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace kv {

namespace {

bool IsBlankAt(std::string_view text, std::size_t pos)
{
    if (text[pos] == ' ')
        return true;
    // A two-byte character counts as blank only when both of its bytes are 0xA1, so a lone 0xA1
    // byte never matches.
    return text::CharLength(text, pos) == 2 && text[pos] == '\xA1' && text[pos + 1] == '\xA1';
}

std::string_view TrimLeadingBlanks(std::string_view text)
{
    std::size_t pos = 0;
    while (pos < text.size() && IsBlankAt(text, pos))
        pos += text::CharLength(text, pos);
    return text.substr(pos);
}

std::string_view TrimTrailingBlanks(std::string_view text)
{
    // end stays just past the last non-blank character, so a value made only of blanks trims to
    // empty.
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const bool blank = IsBlankAt(text, pos);
        pos += text::CharLength(text, pos);
        if (!blank)
            end = pos;
    }
    return text.substr(0, end);
}

} // namespace

std::string MergeCookies(std::string_view oldCookies, std::string_view newCookies)
{
    // Ordered entries; the views point into the two arguments.
    struct Entry
    {
        std::string_view name;
        std::string_view value;
    };
    std::vector<Entry> entries;
    const auto split = [](std::string_view piece) -> std::optional<Entry> {
        const std::size_t equals = text::Find(piece, "=");
        if (equals == text::npos)
            return std::nullopt; // attributes such as Secure or HttpOnly are not entries
        return Entry{piece.substr(0, equals), piece.substr(equals + 1)};
    };

    text::ForEachPiece(oldCookies, "; ", [&](std::string_view piece) {
        if (auto entry = split(piece))
            entries.push_back(*entry);
    });

    const auto merge = [&](std::string_view piece) {
        const auto fresh = split(piece);
        if (!fresh)
            return;
        const auto known =
            std::find_if(entries.begin(), entries.end(), [&](const Entry& entry) { return entry.name == fresh->name; });
        if (known == entries.end()) {
            entries.push_back(*fresh);
            return;
        }
        // Every entry that repeats the known one takes the new value in its place; other entries,
        // also those of a name differing only in case, stay as they are.
        const std::string_view oldValue = known->value;
        for (auto& entry : entries) {
            if (entry.name == fresh->name && entry.value == oldValue)
                entry.value = fresh->value;
        }
    };
    // Pairs arrive separated by "; " or by ";" alone.
    text::ForEachPiece(newCookies, "; ", [&](std::string_view part) { text::ForEachPiece(part, ";", merge); });

    std::string result;
    for (const auto& entry : entries) {
        if (entry.value.empty() || entry.value == "deleted")
            continue;
        if (!result.empty())
            result += "; ";
        result.append(TrimLeadingBlanks(entry.name)).append("=").append(TrimTrailingBlanks(entry.value));
    }
    return result;
}

std::string CookiesOfResponse(std::string_view responseHeaders)
{
    std::vector<std::string> pieces;
    TextHelper().AllBetween(responseHeaders, "Set-Cookie: ", "\r\n", pieces);
    std::string received;
    // Reversed, so Set-Cookie lines "a=1" then "a=2" become "a=2;a=1;", and the merge leaves a=1.
    for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece)
        received.append(*piece).append(";");
    return MergeCookies({}, received);
}

} // namespace kv
