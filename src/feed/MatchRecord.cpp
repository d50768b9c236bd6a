#include "feed/MatchRecord.h"

#include "app/WindowPort.h"
#include "text/TextScan.h"

#include <array>
#include <cstddef>

namespace kv {

namespace {

constexpr std::string_view kComma = ",";
constexpr std::string_view kLineBreak = "\r\n";
constexpr std::string_view kHomeTag = "DATA1";
constexpr std::string_view kAwayTag = "DATA2";
constexpr std::size_t kRecordPieces = 64;
constexpr std::size_t kHeadFields = 20;
constexpr std::size_t kSubValues = 22;

// Full-width parentheses in GBK.
constexpr std::string_view kWideOpen = "\xA3\xA8";
constexpr std::string_view kWideClose = "\xA3\xA9";

bool HasComma(std::string_view text)
{
    return text::Find(text, kComma) != text::npos;
}

// The first N pieces of a text split at ",", and whether there were that many.
template <std::size_t N>
struct FirstPieces
{
    std::array<std::string_view, N> items{};
    std::size_t count = 0;

    explicit FirstPieces(std::string_view text)
    {
        text::ForEachPiece(text, kComma, [this](std::string_view piece) {
            if (count < N)
                items[count] = piece;
            ++count;
        });
    }
    bool Full() const { return count >= N; }
};

std::string Joined(std::string_view a, std::string_view open, std::string_view b, std::string_view close)
{
    std::string cell;
    cell.reserve(a.size() + open.size() + b.size() + close.size());
    cell.append(a).append(open).append(b).append(close);
    return cell;
}

std::string Pair(std::string_view a, std::string_view b)
{
    return Joined(a, "(", b, ")");
}

std::string WidePair(std::string_view a, std::string_view b)
{
    return Joined(a, kWideOpen, b, kWideClose);
}

std::string SlashPair(std::string_view a, std::string_view b)
{
    return Joined(a, "/", b, {});
}

// The first `tag` (at `first`) through the next one after it, both included: "DATA1" + the text
// between the first two tags + "DATA1", the form the sub-record values are cut from. Empty when either
// tag is missing.
std::string_view TaggedSpan(std::string_view line, std::string_view tag, std::size_t first)
{
    if (first == text::npos)
        return {};
    const std::size_t next = text::Find(line, tag, first + tag.size());
    if (next == text::npos)
        return {};
    return line.substr(first, next + tag.size() - first);
}

// Head cells, written in the order columns 0-3, 5-12. Returns false when the head has fewer than 20
// pieces: the cells written so far stay and the rest of the row stays empty.
// `homeTagAt` is where the first "DATA1" of the line starts (npos: nowhere). The head is the text
// before it with the tag kept on, which ends the head's last field.
bool FillHead(std::string_view line, std::size_t homeTagAt, std::vector<std::string>& cells)
{
    const std::string_view head = homeTagAt == text::npos ? kHomeTag : line.substr(0, homeTagAt + kHomeTag.size());
    if (!HasComma(head))
        return true;

    const FirstPieces<kHeadFields> pieces(head);
    const auto& f = pieces.items;
    const std::size_t have = pieces.count;
    struct Cell
    {
        int column;
        std::size_t a;
        std::size_t b; // kHeadFields for a plain cell
    };
    static constexpr Cell kOrder[] = {
        {0, 3, kHeadFields},   {1, 0, kHeadFields},   {2, 1, kHeadFields},   {3, 2, kHeadFields},
        {5, 6, 7},   {6, 4, 5},   {7, 8, 9},   {8, 10, 11}, {9, 12, 13}, {10, 14, 15}, {11, 16, 17}, {12, 18, 19},
    };
    for (const Cell& c : kOrder) {
        const std::size_t needed = c.b == kHeadFields ? c.a : c.b;
        if (needed >= have)
            return false;
        if (c.b == kHeadFields) {
            cells[c.column] = std::string(f[c.a]);
        } else {
            // Field 19 is piece 19 cut before the tag; only a well-formed head has the tag there.
            const std::string_view b = c.b == kHeadFields - 1 ? text::LeftOf(f[c.b], kHomeTag) : f[c.b];
            cells[c.column] = Pair(f[c.a], b);
        }
    }
    return true;
}

void FillSubRecords(std::string_view line, std::size_t homeTagAt, std::vector<std::string>& cells)
{
    const std::string_view homeText = TaggedSpan(line, kHomeTag, homeTagAt);
    if (!HasComma(homeText))
        return;
    const std::string_view awayText = TaggedSpan(line, kAwayTag, text::Find(line, kAwayTag));
    if (!HasComma(awayText))
        return;

    const FirstPieces<kSubValues> home(homeText);
    const FirstPieces<kSubValues> away(awayText);
    // Value 0 loses its leading tag; the others are taken as they are.
    cells[33] = std::string(text::RightOf(home.items[0], kHomeTag));
    cells[34] = std::string(text::RightOf(away.items[0], kAwayTag));
    if (!home.Full() || !away.Full())
        return;

    const auto& h = home.items;
    const auto& a = away.items;
    cells[4] = Pair(h[21], a[21]);
    for (int v = 1; v <= 20; ++v) {
        const bool slash = v == 9 || v == 10 || v == 15;
        // Values 1-8 go to columns 13-20, values 9-20 to columns 21-32.
        cells[static_cast<std::size_t>(12 + v)] = slash ? SlashPair(h[v], a[v]) : WidePair(h[v], a[v]);
    }
}

} // namespace

bool IsMatchRecord(std::string_view line)
{
    if (!HasComma(line))
        return false;
    std::size_t count = 0;
    text::ForEachPiece(line, kComma, [&count](std::string_view) { ++count; });
    return count == kRecordPieces;
}

std::optional<MatchRow> ParseMatchRecord(std::string_view line)
{
    if (!IsMatchRecord(line))
        return std::nullopt;
    MatchRow row;
    row.cells.resize(kMatchCellCount);
    const std::size_t homeTagAt = text::Find(line, kHomeTag);
    if (FillHead(line, homeTagAt, row.cells))
        FillSubRecords(line, homeTagAt, row.cells);
    return row;
}

void AppendMatchRows(std::string_view payload, WindowPort& window, int& currentRow)
{
    if (!HasComma(payload))
        return;
    text::ForEachPiece(payload, kLineBreak, [&](std::string_view line) {
        if (auto row = ParseMatchRecord(line))
            currentRow = window.AppendRow(std::move(row->cells));
    });
}

} // namespace kv
