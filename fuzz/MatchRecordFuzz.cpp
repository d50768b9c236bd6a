// Payload lines to list rows (feed/MatchRecord.h): AppendMatchRows over the whole input, with a
// window that only keeps the rows it is given, against the record rules written out plainly with one
// search per cut.
#include "FuzzCheck.h"

#include "base/WindowPort.h"
#include "feed/MatchRecord.h"
#include "text/TextScan.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The rows of the list; AppendMatchRows must not use anything else of the window.
class RowList final : public kv::WindowPort
{
public:
    // Every row AppendMatchRows appends, in call order; the entry point compares them one by one
    // with ParseMatchRecord.
    std::vector<kv::ListRow> rows;

    // Returns the zero-based index of the new row, so after n rows the last index is n - 1, which
    // currentRow must equal at the end.
    int AppendRow(kv::ListRow row) override
    {
        rows.push_back(std::move(row));
        return static_cast<int>(rows.size()) - 1;
    }
    // Every other port method aborts; Unexpected is [[noreturn]], so these non-void overrides need
    // no return statement.
    int RowCount() override { Unexpected(); }
    std::string CellText(int, int) override { Unexpected(); }
    void ClearRows() override { Unexpected(); }
    std::string Caption() override { Unexpected(); }
    void SetCaption(std::string_view) override { Unexpected(); }
    void FocusMainWindow() override { Unexpected(); }
    void ShowMessage(std::string_view, std::string_view) override { Unexpected(); }
    void SetUpdateButtonEnabled(bool) override { Unexpected(); }
    int CurrentRow() override { Unexpected(); }
    void SetControlText(std::string_view, std::string_view) override { Unexpected(); }
    void SetPicture(std::string_view, std::string_view) override { Unexpected(); }
    void SetPictureIf(std::string_view, std::string_view, const std::function<bool()>&) override { Unexpected(); }
    kv::RichEditPort* RichEdit(std::string_view) override { Unexpected(); }

private:
    [[noreturn]] static void Unexpected()
    {
        std::fprintf(stderr, "AppendMatchRows used the window beyond AppendRow\n");
        std::abort();
    }
};

using kv::text::Find;
using kv::text::npos;

// Splits at separators found by Find, from character starts only. An ending separator leaves no
// empty last piece: "a,b," gives "a", "b", while ",," gives two empty pieces.
std::vector<std::string_view> PlainSplit(std::string_view text, std::string_view separator)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t hit = Find(text, separator, start);
        if (hit == npos) {
            pieces.push_back(text.substr(start));
            break;
        }
        pieces.push_back(text.substr(start, hit - start));
        start = hit + separator.size();
    }
    return pieces;
}

bool HasComma(std::string_view text)
{
    return Find(text, ",") != npos;
}

// "tag" + the text up to the next "tag" + "tag", from the tag at `first`; empty when either is missing.
std::string_view PlainTagged(std::string_view line, std::string_view tag, std::size_t first)
{
    // An npos `first` means the first tag is missing. The second tag is searched after the first
    // tag's bytes: in "xDATA1,a,bDATA1y" with first 1, next is 10 and the result is the 14 bytes
    // "DATA1,a,bDATA1".
    const std::size_t next = first == npos ? npos : Find(line, tag, first + tag.size());
    return next == npos ? std::string_view{} : line.substr(first, next + tag.size() - first);
}

std::string Joined(std::string_view a, std::string_view open, std::string_view b, std::string_view close)
{
    return std::string(a).append(open).append(b).append(close);
}

// Nothing unless the line splits into exactly 64 pieces. Otherwise 35 cells, filled until a needed
// field is missing; the rest stay empty.
std::optional<std::vector<std::string>> PlainRecord(std::string_view line)
{
    if (!HasComma(line) || PlainSplit(line, ",").size() != 64)
        return std::nullopt;
    std::vector<std::string> cells(35);
    const std::size_t homeAt = Find(line, "DATA1");
    // Head runs to the end of the first "DATA1". When that tag is missing, the literal has no
    // comma, so the head's columns stay empty.
    const std::string_view head = homeAt == npos ? "DATA1" : line.substr(0, homeAt + 5);
    if (HasComma(head)) {
        const auto f = PlainSplit(head, ",");
        const auto field = [&](std::size_t i) { return i < f.size() ? std::optional(f[i]) : std::nullopt; };
        // {column, field} pairs: column 0 takes field 3, and columns 1 to 3 take fields 0 to 2.
        const int plain[][2] = {{0, 3}, {1, 0}, {2, 1}, {3, 2}};
        for (const auto& [column, a] : plain) {
            if (!field(static_cast<std::size_t>(a)))
                return cells;
            cells[static_cast<std::size_t>(column)] = std::string(f[static_cast<std::size_t>(a)]);
        }
        // Each {column, a, b} gives "f[a](f[b])": {6, 4, 5} puts "f4(f5)" in column 6. Field 19 is
        // cut before "DATA1" with LeftOf.
        const int pairs[][3] = {{5, 6, 7},   {6, 4, 5},    {7, 8, 9},    {8, 10, 11},
                                {9, 12, 13}, {10, 14, 15}, {11, 16, 17}, {12, 18, 19}};
        for (const auto& [column, a, b] : pairs) {
            if (!field(static_cast<std::size_t>(b)))
                return cells;
            const std::string_view second = b == 19 ? kv::text::LeftOf(f[19], "DATA1") : f[static_cast<std::size_t>(b)];
            cells[static_cast<std::size_t>(column)] = Joined(f[static_cast<std::size_t>(a)], "(", second, ")");
        }
    }
    // Each text runs from its tag through the same tag's next occurrence. If either text lacks a
    // comma, columns 4 and 13 to 34 stay empty.
    const std::string_view homeText = PlainTagged(line, "DATA1", homeAt);
    const std::string_view awayText = PlainTagged(line, "DATA2", Find(line, "DATA2"));
    if (!HasComma(homeText) || !HasComma(awayText))
        return cells;
    const auto h = PlainSplit(homeText, ",");
    const auto a = PlainSplit(awayText, ",");
    cells[33] = std::string(kv::text::RightOf(h[0], "DATA1"));
    cells[34] = std::string(kv::text::RightOf(a[0], "DATA2"));
    // Indices up to 21 are read below, so 22 pieces are needed on each side.
    if (h.size() < 22 || a.size() < 22)
        return cells;
    cells[4] = Joined(h[21], "(", a[21], ")");
    // Value pairs 1 to 20 fill columns 13 to 32. Pairs 9, 10 and 15 (columns 21, 22, 27) are
    // joined by "/". The others are wrapped in the two-byte marks of the literals.
    for (std::size_t v = 1; v <= 20; ++v) {
        const bool slash = v == 9 || v == 10 || v == 15;
        cells[12 + v] = slash ? Joined(h[v], "/", a[v], {}) : Joined(h[v], "\xA3\xA8", a[v], "\xA3\xA9");
    }
    return cells;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view payload(reinterpret_cast<const char*>(data), size);

    RowList window;
    // Starts at -1, so with no record lines it must stay -1.
    int currentRow = -1;
    kv::feed::AppendMatchRows(std::make_shared<const std::string>(payload), window, currentRow);

    // One row per record line, in order, each the row ParseMatchRecord makes of that line.
    std::size_t row = 0;
    // The row counter advances only for lines that parse, so skipped lines must leave no row
    // behind.
    for (const std::string_view line : kv::text::Split(payload, "\r\n")) {
        const auto parsed = kv::feed::ParseMatchRecord(line);
        const auto expected = PlainRecord(line);
        KV_FUZZ_CHECK(parsed.has_value() == kv::feed::IsMatchRecord(line));
        KV_FUZZ_CHECK(parsed.has_value() == expected.has_value());
        if (!parsed)
            continue;
        KV_FUZZ_CHECK(parsed->cells == *expected);
        KV_FUZZ_CHECK(row < window.rows.size());
        KV_FUZZ_CHECK(window.rows[row].Cells() == parsed->cells);
        ++row;
    }
    // No rows beyond the record lines.
    KV_FUZZ_CHECK(row == window.rows.size());
    KV_FUZZ_CHECK(currentRow == static_cast<int>(window.rows.size()) - 1);
    return 0;
}
