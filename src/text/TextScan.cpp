#include "text/TextScan.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kv::text {

namespace {

// Lead-range bytes just before `at`, back to `start` (a character start) or a byte below 0x80.
std::size_t LeadRunBefore(const char* data, std::size_t start, std::size_t at)
{
    std::size_t run = 0;
    while (at - run > start && IsLeadByte(data[at - run - 1]))
        ++run;
    return run;
}

// Bit i of `matches[w]` is set when byte i of the block is wanted[w], bit i of `leads` when it is 0x80 or
// above.
struct BlockMasks
{
    BlockMarks matches{};
    std::uint64_t leads = 0;
};

// Written out per wanted byte: the compiler keeps the whole block in registers.
template <std::size_t... W>
[[gnu::always_inline]] inline BlockMasks ScanBlockOf(const char* block, [[maybe_unused]] std::string_view wanted,
                                                     std::index_sequence<W...>)
{
    BlockMasks masks;
#if defined(__SSE2__)
    const auto load = [block](std::size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + at)); };
    const __m128i b0 = load(0);
    const __m128i b1 = load(16);
    const __m128i b2 = load(32);
    const __m128i b3 = load(48);
    const auto bits = [](__m128i v, int shift) {
        return std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(v))} << shift;
    };
    [[maybe_unused]] const auto matches = [&](char c) {
        const __m128i wantedByte = _mm_set1_epi8(c);
        return bits(_mm_cmpeq_epi8(b0, wantedByte), 0) | bits(_mm_cmpeq_epi8(b1, wantedByte), 16)
               | bits(_mm_cmpeq_epi8(b2, wantedByte), 32) | bits(_mm_cmpeq_epi8(b3, wantedByte), 48);
    };
    ((masks.matches[W] = matches(wanted[W])), ...);
    masks.leads = bits(b0, 0) | bits(b1, 16) | bits(b2, 32) | bits(b3, 48);
#else
    for (std::size_t i = 0; i < kScanBlock; ++i) {
        ((masks.matches[W] |= std::uint64_t{block[i] == wanted[W]} << i), ...);
        masks.leads |= std::uint64_t{IsLeadByte(block[i])} << i;
    }
#endif
    return masks;
}

BlockMasks ScanBlock(const char* block, std::string_view wanted)
{
    switch (wanted.size()) {
    case 0:
        return ScanBlockOf(block, wanted, std::make_index_sequence<0>());
    case 1:
        return ScanBlockOf(block, wanted, std::make_index_sequence<1>());
    case 2:
        return ScanBlockOf(block, wanted, std::make_index_sequence<2>());
    case 3:
        return ScanBlockOf(block, wanted, std::make_index_sequence<3>());
    default:
        return ScanBlockOf(block, wanted, std::make_index_sequence<4>());
    }
}

// The bytes of a block that are second bytes of a character: those after an odd run of lead-range
// bytes. A run's length shows where adding a one at its start carries out of it; runs that start at even
// and at odd positions are added separately, so the parity of the end position tells the parity of the
// length.
[[gnu::always_inline]] inline std::uint64_t SecondBytes(std::uint64_t leads, bool oddRunBefore)
{
    constexpr std::uint64_t kEven = 0x5555555555555555ull;
    std::uint64_t starts = leads & ~(leads << 1);
    std::uint64_t evenStarts = starts & kEven;
    std::uint64_t oddStarts = starts & ~kEven;
    if (oddRunBefore && (leads & 1) != 0) {
        // The run at bit 0 goes on from an odd one: it counts as starting one position earlier.
        evenStarts &= ~std::uint64_t{1};
        oddStarts |= 1;
    }
    const std::uint64_t evenEnds = (leads + evenStarts) & ~leads;
    const std::uint64_t oddEnds = (leads + oddStarts) & ~leads;
    std::uint64_t second = (evenEnds & ~kEven) | (oddEnds & kEven);
    if (oddRunBefore && (leads & 1) == 0)
        second |= 1;
    return second;
}

// First occurrence of `needle` (two bytes or more) at or after `start`, whatever the characters: null
// when there is none. Sixteen candidates at a time are those whose first and last bytes match; glibc's
// memmem, built for long needles, is several times slower on the short markers of this program, even on
// the few bytes left at the end.
const char* RawSearch(std::string_view text, std::size_t start, std::string_view needle)
{
    const char* data = text.data();
    const std::size_t size = text.size();
    const std::size_t last = needle.size() - 1;
    std::size_t at = start;
#if defined(__SSE2__)
    const __m128i firstByte = _mm_set1_epi8(needle.front());
    const __m128i lastByte = _mm_set1_epi8(needle.back());
    for (; at + last + 16 <= size; at += 16) {
        const __m128i firsts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
        const __m128i lasts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + last));
        auto candidates = static_cast<std::uint32_t>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(firsts, firstByte), _mm_cmpeq_epi8(lasts, lastByte))));
        while (candidates != 0) {
            const std::size_t hit = at + static_cast<std::size_t>(std::countr_zero(candidates));
            if (std::memcmp(data + hit + 1, needle.data() + 1, last - 1) == 0)
                return data + hit;
            candidates &= candidates - 1;
        }
    }
#endif
    // The last few bytes (all of them without SSE2): candidates by their first byte.
    while (at + needle.size() <= size) {
        const void* first = std::memchr(data + at, needle.front(), size - last - at);
        if (first == nullptr)
            return nullptr;
        const char* hit = static_cast<const char*>(first);
        if (std::memcmp(hit + 1, needle.data() + 1, last) == 0)
            return hit;
        at = static_cast<std::size_t>(hit - data) + 1;
    }
    return nullptr;
}

// The marks of a block from its masks: matches that start a character. `oddRun` moves on past the block.
[[gnu::always_inline]] inline BlockMarks Marks(BlockMasks masks, bool& oddRun)
{
    const std::uint64_t starts = ~SecondBytes(masks.leads, oddRun);
    // A block of nothing but lead-range bytes keeps the parity; otherwise the run at its top sets it.
    if (masks.leads != ~std::uint64_t{0})
        oddRun = std::countl_one(masks.leads) % 2 != 0;
    for (std::uint64_t& m : masks.matches)
        m &= starts;
    return masks.matches;
}

// One block at the end of the text, shorter than 64 bytes.
BlockMarks ScanLastBlock(std::string_view text, std::size_t pos, std::string_view wanted, bool& oddRun)
{
    const std::size_t size = text.size();
    BlockMasks masks;
    if (size >= kScanBlock) {
        // The text's last 64 bytes, shifted so that bit 0 is `pos`.
        const std::size_t shift = kScanBlock - (size - pos);
        masks = ScanBlock(text.data() + size - kScanBlock, wanted);
        for (std::uint64_t& m : masks.matches)
            m >>= shift;
        masks.leads >>= shift;
    } else {
        wanted = wanted.substr(0, masks.matches.size());
        for (std::size_t i = 0; i < size - pos; ++i) {
            for (std::size_t w = 0; w < wanted.size(); ++w)
                masks.matches[w] |= std::uint64_t{text[pos + i] == wanted[w]} << i;
            masks.leads |= std::uint64_t{IsLeadByte(text[pos + i])} << i;
        }
    }
    return Marks(masks, oddRun);
}

// ScanBlocksAt for exactly sizeof...(W) wanted bytes: whole blocks in one tight loop.
template <std::size_t... W>
std::size_t ScanBlocksOf(std::string_view text, std::size_t pos, std::string_view wanted, bool& oddRun,
                         std::span<BlockMarks> out, std::index_sequence<W...> bytes)
{
    std::size_t count = 0;
    for (; count < out.size() && pos + kScanBlock <= text.size(); ++count, pos += kScanBlock)
        out[count] = Marks(ScanBlockOf(text.data() + pos, wanted, bytes), oddRun);
    if (count < out.size() && pos < text.size())
        out[count++] = ScanLastBlock(text, pos, wanted, oddRun);
    return count;
}

} // namespace

std::size_t Find(std::string_view text, std::string_view needle, std::size_t from)
{
    const std::size_t size = text.size();
    if (from >= size || needle.size() > size)
        return npos;
    if (needle.empty())
        return from;
    const char* data = text.data();
    // Byte matches come from memchr or RawSearch. One starts a character when the run of lead-range bytes
    // just before it, back to a known character start, is even: those bytes pair up, and a byte below
    // 0x80 always ends a character. Every byte is looked at backwards once at most.
    std::size_t start = from; // a character starts here
    while (start <= size - needle.size()) {
        const void* hit = needle.size() == 1 ? std::memchr(data + start, needle.front(), size - start)
                                             : RawSearch(text, start, needle);
        if (hit == nullptr)
            return npos;
        const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
        if (LeadRunBefore(data, start, at) % 2 == 0)
            return at;
        start = at + 1; // `at` is the second byte of a character
    }
    return npos;
}

std::size_t ScanBlocksAt(std::string_view text, std::size_t pos, std::string_view wanted, bool& oddRun,
                         std::span<BlockMarks> out)
{
    switch (wanted.size()) {
    case 0:
        return ScanBlocksOf(text, pos, wanted, oddRun, out, std::make_index_sequence<0>());
    case 1:
        return ScanBlocksOf(text, pos, wanted, oddRun, out, std::make_index_sequence<1>());
    case 2:
        return ScanBlocksOf(text, pos, wanted, oddRun, out, std::make_index_sequence<2>());
    case 3:
        return ScanBlocksOf(text, pos, wanted, oddRun, out, std::make_index_sequence<3>());
    default:
        return ScanBlocksOf(text, pos, wanted, oddRun, out, std::make_index_sequence<4>());
    }
}

std::size_t FindEach(std::string_view text, char c, std::span<std::size_t> out, std::size_t from)
{
    std::size_t count = 0;
    if (out.empty())
        return 0;
    if (IsLeadByte(c)) {
        // The block scan counts on `c` ending a character; a lead-range byte takes the plain search.
        const std::string_view needle(&c, 1);
        for (std::size_t at = Find(text, needle, from); at != npos && count < out.size();
             at = Find(text, needle, at + 2))
            out[count++] = at;
        return count;
    }
    ForEachBlock(
        text, std::string_view(&c, 1),
        [&](std::size_t pos, const BlockMarks& marks) {
            for (std::uint64_t m = marks[0]; m != 0 && count < out.size(); m &= m - 1)
                out[count++] = pos + static_cast<std::size_t>(std::countr_zero(m));
            return count < out.size();
        },
        from);
    return count;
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
