#include "text/TextScan.h"

#include <cstring>

namespace kv::text {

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
    for (std::size_t i = from; i <= lastStart;) {
        if (data[i] == first && std::memcmp(data + i, needle.data(), needle.size()) == 0)
            return i;
        i += IsLeadByte(data[i]) ? 2 : 1;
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
