#include "feed/MatchRecord.h"

#include "base/WindowPort.h"
#include "text/TextScan.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace kv {

namespace {

constexpr char kComma = ',';
constexpr std::string_view kLineBreak = "\r\n";
constexpr std::string_view kHomeTag = "DATA1";
constexpr std::string_view kAwayTag = "DATA2";
constexpr std::size_t kRecordPieces = 64;
constexpr std::size_t kHeadFields = 20;
constexpr std::size_t kSubValues = 22;

using Joint = ListRow::Joint;

// The commas of a line: a record has 63, or 64 when one ends the line. One more than that is kept, to
// tell a line with too many.
struct Commas
{
    std::array<std::size_t, kRecordPieces + 1> at;
    std::size_t count;

    explicit Commas(std::string_view line) : count(text::FindEach(line, kComma, at)) {}

    // Whether they split the line into exactly 64 pieces (the text after the last comma counts when not
    // empty).
    bool FormRecord(std::size_t lineSize) const
    {
        if (count == 0 || count > kRecordPieces)
            return false;
        const bool tail = at[count - 1] + 1 < lineSize;
        return count + (tail ? 1 : 0) == kRecordPieces;
    }
};

// The first N pieces of line[begin, end) split at ",", cut at the line's own commas (the part starts at
// a character start and ends in a tag, so it has the same commas), and how many pieces there are.
template <std::size_t N>
struct PartPieces
{
    std::array<std::string_view, N> items{};
    std::size_t count = 0;
    bool hasComma = false;

    PartPieces(std::string_view line, const Commas& commas, std::size_t begin, std::size_t end)
    {
        const auto* const last = commas.at.data() + commas.count;
        std::size_t start = begin;
        for (const auto* comma = std::lower_bound(commas.at.data(), last, begin); comma != last && *comma < end;
             ++comma) {
            Add(line.substr(start, *comma - start));
            start = *comma + 1;
            hasComma = true;
        }
        if (start < end)
            Add(line.substr(start, end - start));
    }

    void Add(std::string_view piece)
    {
        if (count < N)
            items[count] = piece;
        ++count;
    }
};

// Head cells, in the order columns 0-3, 5-12. Returns false when the head has fewer than 20 pieces:
// the cells cut so far stay and the rest of the row stays empty. The head is the text before the first
// "DATA1" (at `homeAt`) with the tag kept on, which ends the head's last field.
bool CutHead(std::string_view line, const Commas& commas, std::size_t homeAt, ListRow::Cuts& cuts)
{
    const PartPieces<kHeadFields> pieces(line, commas, 0, homeAt + kHomeTag.size());
    if (!pieces.hasComma)
        return true;
    const auto& f = pieces.items;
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
        const bool plain = c.b == kHeadFields;
        if ((plain ? c.a : c.b) >= pieces.count)
            return false;
        auto& cut = cuts[static_cast<std::size_t>(c.column)];
        if (plain) {
            cut = {f[c.a]};
        } else {
            // Field 19 is piece 19 cut before the tag; only a well-formed head has the tag there.
            const std::string_view b = c.b == kHeadFields - 1 ? text::LeftOf(f[c.b], kHomeTag) : f[c.b];
            cut = {f[c.a], Joint::Paren, b};
        }
    }
    return true;
}

// The text from the first `tag` (at `first`) through the next one after it, both included, split at
// ",": the sub-record values. Nullopt when the second tag is missing or the text has no comma.
std::optional<PartPieces<kSubValues>> SubRecord(std::string_view line, const Commas& commas, std::string_view tag,
                                                std::size_t first)
{
    if (first == text::npos)
        return std::nullopt;
    const std::size_t next = text::Find(line, tag, first + tag.size());
    if (next == text::npos)
        return std::nullopt;
    PartPieces<kSubValues> values(line, commas, first, next + tag.size());
    if (!values.hasComma)
        return std::nullopt;
    return values;
}

void CutSubRecords(std::string_view line, const Commas& commas, std::size_t homeAt, ListRow::Cuts& cuts)
{
    const auto home = SubRecord(line, commas, kHomeTag, homeAt);
    if (!home)
        return;
    const auto away = SubRecord(line, commas, kAwayTag, text::Find(line, kAwayTag));
    if (!away)
        return;
    // Value 0 loses its leading tag; the others are taken as they are.
    cuts[33] = {text::RightOf(home->items[0], kHomeTag)};
    cuts[34] = {text::RightOf(away->items[0], kAwayTag)};
    if (home->count < kSubValues || away->count < kSubValues)
        return;

    const auto& h = home->items;
    const auto& a = away->items;
    cuts[4] = {h[21], Joint::Paren, a[21]};
    for (std::size_t v = 1; v <= 20; ++v) {
        const bool slash = v == 9 || v == 10 || v == 15;
        // Values 1-8 go to columns 13-20, values 9-20 to columns 21-32.
        cuts[12 + v] = {h[v], slash ? Joint::Slash : Joint::WideParen, a[v]};
    }
}

// The cells of a record line as pieces of it, or nullopt when the line is not a record.
std::optional<ListRow::Cuts> CutMatchRecord(std::string_view line)
{
    const Commas commas(line);
    if (!commas.FormRecord(line.size()))
        return std::nullopt;
    ListRow::Cuts cuts{};
    // Without the tag the head has no comma and there are no sub-records: the row stays empty.
    const std::size_t homeAt = text::Find(line, kHomeTag);
    if (homeAt != text::npos && CutHead(line, commas, homeAt, cuts))
        CutSubRecords(line, commas, homeAt, cuts);
    return cuts;
}

} // namespace

bool IsMatchRecord(std::string_view line)
{
    return Commas(line).FormRecord(line.size());
}

std::optional<MatchRow> ParseMatchRecord(std::string_view line)
{
    const auto cuts = CutMatchRecord(line);
    if (!cuts)
        return std::nullopt;
    return MatchRow{ListRow(nullptr, *cuts).Cells()};
}

void AppendMatchRows(const std::shared_ptr<const std::string>& payload, WindowPort& window, int& currentRow)
{
    if (payload == nullptr || text::Find(*payload, ",") == text::npos)
        return;
    text::ForEachPiece(*payload, kLineBreak, [&](std::string_view line) {
        if (const auto cuts = CutMatchRecord(line))
            currentRow = window.AppendRow(ListRow(payload, *cuts));
    });
}

} // namespace kv
