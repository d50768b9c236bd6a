// The marker search and the splits (text/TextScan.h) and TextHelper's cuts, against a plain
// character-by-character search.
//
// Input: start marker, end marker (each up to 64 bytes, ended by a backslash and one more byte, "\\"
// stands for a backslash), then the text; a search start is taken from the last two bytes.
#include "FuzzCheck.h"

#include "text/TextHelper.h"
#include "text/TextScan.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using kv::text::npos;

// Tries every character start from `from` on: the meaning of Find, spelled out slowly.
std::size_t PlainFind(std::string_view text, std::string_view needle, std::size_t from)
{
    for (std::size_t i = from; i < text.size(); i += kv::text::IsLeadByte(text[i]) ? 2 : 1) {
        if (text.substr(i).starts_with(needle))
            return i;
    }
    return npos;
}

void CheckFind(std::string_view text, std::string_view needle, std::size_t from)
{
    const std::size_t hit = kv::text::Find(text, needle, from);
    KV_FUZZ_CHECK(hit == PlainFind(text, needle, from));
}

// FindEach with room for `room` positions against Find called one position after another.
void CheckFindEach(std::string_view text, char c, std::size_t from, std::size_t room)
{
    std::vector<std::size_t> found(room);
    const std::size_t count = kv::text::FindEach(text, c, found, from);
    KV_FUZZ_CHECK(count <= room);
    std::size_t at = PlainFind(text, {&c, 1}, from);
    for (std::size_t i = 0; i < count; ++i) {
        KV_FUZZ_CHECK(found[i] == at);
        at = PlainFind(text, {&c, 1}, at + kv::text::CharLength(text, at));
    }
    KV_FUZZ_CHECK(count == room || at == npos);
}

// ForEachBlock for up to four bytes (those below 0x80 of `bytes`) against Find for each byte on its own.
void CheckForEachBlock(std::string_view text, std::string_view bytes, std::size_t from)
{
    std::string wanted;
    for (const char c : bytes)
        if (!kv::text::IsLeadByte(c) && wanted.size() < 4 && wanted.find(c) == std::string::npos)
            wanted += c;
    if (wanted.empty())
        return;
    std::vector<std::vector<std::size_t>> marked(wanted.size());
    kv::text::ForEachBlock(
        text, wanted,
        [&](std::size_t pos, const kv::text::BlockMarks& marks) {
            for (std::size_t w = 0; w < wanted.size(); ++w)
                for (std::uint64_t m = marks[w]; m != 0; m &= m - 1)
                    marked[w].push_back(pos + static_cast<std::size_t>(std::countr_zero(m)));
            return true;
        },
        from);
    for (std::size_t w = 0; w < wanted.size(); ++w) {
        std::vector<std::size_t> expected;
        for (std::size_t at = PlainFind(text, wanted.substr(w, 1), from); at != npos;
             at = PlainFind(text, wanted.substr(w, 1), at + 1))
            expected.push_back(at);
        KV_FUZZ_CHECK(marked[w] == expected);
    }
}

void CheckCuts(std::string_view text, std::string_view start, std::string_view end)
{
    const std::size_t s = PlainFind(text, start, 0);
    const std::size_t e = s == npos ? npos : PlainFind(text, end, s + start.size());
    const std::string_view between =
        e == npos ? std::string_view{} : text.substr(s + start.size(), e - s - start.size());
    KV_FUZZ_CHECK(kv::text::Between(text, start, end) == between);
    KV_FUZZ_CHECK(kv::text::LeftOf(text, start) == (s == npos ? std::string_view{} : text.substr(0, s)));
    KV_FUZZ_CHECK(kv::text::RightOf(text, start) == (s == npos ? std::string_view{} : text.substr(s + start.size())));

    const kv::TextHelper helper;
    KV_FUZZ_CHECK(helper.Between(text, start, end) == between);
    KV_FUZZ_CHECK(helper.LeftOf(text, start) == kv::text::LeftOf(text, start));
    KV_FUZZ_CHECK(helper.RightOf(text, start) == kv::text::RightOf(text, start));

    std::vector<std::string> pieces{"left over"};
    const int count = helper.AllBetween(text, start, end, pieces);
    KV_FUZZ_CHECK(count >= 0 && static_cast<std::size_t>(count) == pieces.size());
    KV_FUZZ_CHECK(pieces.empty() == (e == npos));
    if (!pieces.empty())
        KV_FUZZ_CHECK(pieces.front() == between);
    if (start.empty())
        KV_FUZZ_CHECK(pieces.size() <= 1);
    // Every piece is a part of the text, in order and without overlap.
    std::size_t next = 0;
    for (const auto& piece : pieces) {
        const std::size_t at = text.find(piece, next);
        KV_FUZZ_CHECK(at != std::string_view::npos);
        next = at + piece.size();
    }
}

void CheckSplit(std::string_view text, std::string_view separator)
{
    std::vector<std::string_view> seen;
    kv::text::ForEachPiece(text, separator, [&](std::string_view piece) { seen.push_back(piece); });
    KV_FUZZ_CHECK(kv::text::Split(text, separator) == seen);

    if (separator.empty()) {
        KV_FUZZ_CHECK(seen.size() == (text.empty() ? 0u : 1u));
        KV_FUZZ_CHECK(text.empty() || seen.front() == text);
        return;
    }
    // The pieces put back together give the text, less a separator that ends it.
    std::string joined;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        if (i > 0)
            joined.append(separator);
        joined.append(seen[i]);
        KV_FUZZ_CHECK(kv::text::Find(seen[i], separator) == npos);
    }
    KV_FUZZ_CHECK(text == joined || text == joined + std::string(separator));
    KV_FUZZ_CHECK(text.empty() == seen.empty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const std::string start = input.ConsumeRandomLengthString(64);
    const std::string end = input.ConsumeRandomLengthString(64);
    const auto from = input.ConsumeIntegral<std::uint16_t>();
    const std::string text = input.ConsumeRemainingBytesAsString();

    CheckFind(text, start, 0);
    CheckFind(text, start, from);
    CheckFind(text, start, text.size());
    CheckFind(text, {}, from);
    if (!start.empty()) {
        std::size_t charStart = 0;
        while (charStart < text.size() && charStart < from)
            charStart += kv::text::CharLength(text, charStart);
        CheckFindEach(text, start.front(), 0, 1 + from % 100);
        CheckFindEach(text, start.front(), charStart, 1 + from % 7);
        CheckForEachBlock(text, start, 0);
        CheckForEachBlock(text, start, charStart);
    }
    CheckCuts(text, start, end);
    CheckSplit(text, start);
    CheckSplit(text, end);
    return 0;
}
