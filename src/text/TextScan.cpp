#include "text/TextScan.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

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

// Bit i of `matches` is set when byte i of the block is `c`, bit i of `leads` when it is 0x80 or above.
struct BlockMasks
{
    std::uint64_t matches = 0;
    std::uint64_t leads = 0;
};

constexpr std::size_t kBlock = 64;

BlockMasks ScanBlock(const char* block, char c)
{
    BlockMasks masks;
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi8(c);
    for (std::size_t part = 0; part < kBlock; part += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + part));
        const auto matches = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted)));
        const auto leads = static_cast<std::uint32_t>(_mm_movemask_epi8(bytes));
        masks.matches |= std::uint64_t{matches} << part;
        masks.leads |= std::uint64_t{leads} << part;
    }
#else
    for (std::size_t i = 0; i < kBlock; ++i) {
        masks.matches |= std::uint64_t{block[i] == c} << i;
        masks.leads |= std::uint64_t{IsLeadByte(block[i])} << i;
    }
#endif
    return masks;
}

// The `count` bytes at `bytes` as the low bits of a block's masks (count below kBlock).
BlockMasks ScanPartialBlock(const char* bytes, std::size_t count, char c)
{
    BlockMasks masks;
    for (std::size_t i = 0; i < count; ++i) {
        masks.matches |= std::uint64_t{bytes[i] == c} << i;
        masks.leads |= std::uint64_t{IsLeadByte(bytes[i])} << i;
    }
    return masks;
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
        const void* hit = needle.size() == 1
                              ? std::memchr(data + start, needle.front(), size - start)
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

std::size_t FindEach(std::string_view text, char c, std::span<std::size_t> out, std::size_t from)
{
    std::size_t count = 0;
    if (IsLeadByte(c)) {
        // The block scan counts on `c` ending a character; a lead-range byte takes the plain search.
        const std::string_view needle(&c, 1);
        for (std::size_t at = Find(text, needle, from); at != npos && count < out.size(); at = Find(text, needle, at + 2))
            out[count++] = at;
        return count;
    }
    // 64 bytes at a time: a byte below 0x80 starts a character when the run of lead-range bytes just
    // before it is even. `oddRun` carries the parity of such a run across a block's end.
    const char* data = text.data();
    const std::size_t size = text.size();
    bool oddRun = false;
    for (std::size_t pos = from; pos < size && count < out.size(); pos += kBlock) {
        const std::size_t length = std::min(kBlock, size - pos);
        BlockMasks masks;
        if (length == kBlock) {
            masks = ScanBlock(data + pos, c);
        } else if (size >= kBlock) {
            // The text's last 64 bytes, shifted so that bit 0 is `pos`.
            masks = ScanBlock(data + size - kBlock, c);
            masks.matches >>= kBlock - length;
            masks.leads >>= kBlock - length;
        } else {
            masks = ScanPartialBlock(data + pos, length, c);
        }
        while (masks.matches != 0 && count < out.size()) {
            const int bit = std::countr_zero(masks.matches);
            masks.matches &= masks.matches - 1;
            const std::uint64_t below = (std::uint64_t{1} << bit) - 1;
            const std::uint64_t notLead = ~masks.leads & below;
            const bool odd = notLead == 0 ? (bit % 2 != 0) != oddRun
                                          : (bit - 1 - (63 - std::countl_zero(notLead))) % 2 != 0;
            if (!odd)
                out[count++] = pos + static_cast<std::size_t>(bit);
        }
        if (length == kBlock && masks.leads != ~std::uint64_t{0})
            oddRun = std::countl_one(masks.leads) % 2 != 0;
    }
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
