#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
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

// One block of 64 bytes of a scan for up to four wanted bytes: bit i of marks[w] is set when byte i of
// the block is wanted[w] and starts a character.
using BlockMarks = std::array<std::uint64_t, 4>;

inline constexpr std::size_t kScanBlock = 64;

// The marks of the blocks text[pos + 64 k, pos + 64 (k + 1)) for `wanted` (1 to 4 bytes, each below
// 0x80), k from 0 while below out.size(); past the end of the text nothing is marked. Returns how many
// blocks it wrote (those that hold a byte of the text). `oddRun`, in and out, is whether the run of
// lead-range bytes that reaches the first block's start is odd: false at a character start that
// follows no lead-range byte.
std::size_t ScanBlocksAt(std::string_view text, std::size_t pos, std::string_view wanted, bool& oddRun,
                         std::span<BlockMarks> out);

// Calls fn(pos, marks) for each block of 64 bytes of `text` from `from` on (a character start), with its
// marks as ScanBlocksAt gives them: the positions Find would give for each of the wanted bytes, in one
// pass. Stops when fn returns false.
template <typename Fn>
void ForEachBlock(std::string_view text, std::string_view wanted, Fn&& fn, std::size_t from = 0)
{
    bool oddRun = false;
    std::array<BlockMarks, 16> blocks;
    for (std::size_t pos = from; pos < text.size();) {
        const std::size_t count = ScanBlocksAt(text, pos, wanted, oddRun, blocks);
        for (std::size_t b = 0; b < count; ++b, pos += kScanBlock) {
            if (!fn(pos, blocks[b]))
                return;
        }
    }
}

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
