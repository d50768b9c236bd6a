#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

// The one marker search and the one splitting rule of the program. Every subsystem cuts texts
// with these, so that all of them agree on where a GBK character starts.
//
// Texts are GBK bytes. A byte of 0x80 or above starts a two-byte character; a match never starts
// on the second byte of one. Positions here are 0-based byte offsets; npos means "absent".
namespace kv::text {

inline constexpr std::size_t npos = std::string_view::npos;

inline bool IsLeadByte(char c)
{
    return static_cast<unsigned char>(c) >= 0x80;
}

// Byte length of the character that starts at `pos` (a lead byte at the very end counts as one).
inline std::size_t CharLength(std::string_view text, std::size_t pos)
{
    return IsLeadByte(text[pos]) && pos + 1 < text.size() ? 2 : 1;
}

// First match of `needle` at a character boundary, trying candidates from `from` on and moving by
// characters. An empty needle matches at `from` while `from` lies inside the text.
std::size_t Find(std::string_view text, std::string_view needle, std::size_t from = 0);

// The positions Find would give one after another for the one-byte needle `c`, from `from` on (a
// character start): writes the first out.size() of them to `out` in order and returns how many it
// wrote. For the many short distances of a split, where a search per piece costs more than the scan.
std::size_t FindEach(std::string_view text, char c, std::span<std::size_t> out, std::size_t from = 0);

// Text between the first `startMarker` and the next `endMarker` after it; empty when either is absent.
std::string_view Between(std::string_view text, std::string_view startMarker, std::string_view endMarker);
// Text before the first `marker`; empty when it is absent.
std::string_view LeftOf(std::string_view text, std::string_view marker);
// Text after the first `marker`; empty when it is absent.
std::string_view RightOf(std::string_view text, std::string_view marker);

// Calls fn(piece) for each piece of `text` split at `separator`: pieces between separators count
// even when empty, the text after the last separator is a piece only when it is not empty, and an
// empty text gives no pieces. One forward scan. An empty separator yields the whole text.
template <typename Fn>
void ForEachPiece(std::string_view text, std::string_view separator, Fn&& fn)
{
    if (separator.empty()) {
        if (!text.empty())
            fn(text);
        return;
    }
    std::size_t start = 0;
    if (separator.size() == 1 && !IsLeadByte(separator.front())) {
        std::array<std::size_t, 64> hits;
        while (start < text.size()) {
            const std::size_t found = FindEach(text, separator.front(), hits, start);
            for (std::size_t i = 0; i < found; ++i) {
                fn(text.substr(start, hits[i] - start));
                start = hits[i] + 1;
            }
            if (found < hits.size())
                break;
        }
        if (start < text.size())
            fn(text.substr(start));
        return;
    }
    while (start < text.size()) {
        const std::size_t hit = Find(text, separator, start);
        if (hit == npos) {
            fn(text.substr(start));
            return;
        }
        fn(text.substr(start, hit - start));
        start = hit + separator.size();
    }
}

std::vector<std::string_view> Split(std::string_view text, std::string_view separator);

} // namespace kv::text
