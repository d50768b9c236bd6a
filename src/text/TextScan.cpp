#include "text/TextScan.h"

#include <cstring>

namespace kv::text {

namespace {

// Whether the bytes at `at` go on as `needle` does after its first byte. The second byte is checked
// inline: a false start usually fails there, and a call per candidate would cost more than the test.
bool RestMatches(const char* at, std::string_view needle)
{
    const std::size_t size = needle.size();
    return size == 1 || (at[1] == needle[1] && std::memcmp(at + 2, needle.data() + 2, size - 2) == 0);
}

} // namespace

std::size_t Find(std::string_view text, std::string_view needle, std::size_t from)
{
    const std::size_t size = text.size();
    if (from >= size || needle.size() > size)
        return npos;
    if (needle.empty())
        return from;
    const char first = needle.front();
    const std::size_t lastStart = size - needle.size();
    const char* data = text.data();
    // Candidates come from memchr. One starts a character when the run of lead-range bytes just
    // before it, back to a known character start, is even: those bytes pair up, and a byte below
    // 0x80 always ends a character. Every byte is looked at backwards once at most.
    std::size_t start = from; // a character starts here
    while (start <= lastStart) {
        const void* hit = std::memchr(data + start, first, lastStart - start + 1);
        if (hit == nullptr)
            return npos;
        const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
        std::size_t run = 0;
        while (at - run > start && IsLeadByte(data[at - run - 1]))
            ++run;
        if (run % 2 != 0) {
            start = at + 1; // the second byte of a character
            continue;
        }
        if (RestMatches(data + at, needle))
            return at;
        start = at + (IsLeadByte(data[at]) ? 2 : 1);
    }
    return npos;
}

std::string_view Between(std::string_view text, std::string_view startMarker, std::string_view endMarker)
{
    const std::size_t start = Find(text, startMarker);
    if (start == npos)
        return {};
    const std::size_t from = start + startMarker.size();
    const std::size_t end = Find(text, endMarker, from);
    if (end == npos)
        return {};
    return text.substr(from, end - from);
}

std::string_view LeftOf(std::string_view text, std::string_view marker)
{
    const std::size_t hit = Find(text, marker);
    return hit == npos ? std::string_view{} : text.substr(0, hit);
}

std::string_view RightOf(std::string_view text, std::string_view marker)
{
    const std::size_t hit = Find(text, marker);
    return hit == npos ? std::string_view{} : text.substr(hit + marker.size());
}

std::vector<std::string_view> Split(std::string_view text, std::string_view separator)
{
    std::vector<std::string_view> pieces;
    ForEachPiece(text, separator, [&](std::string_view piece) { pieces.push_back(piece); });
    return pieces;
}

} // namespace kv::text
