#include "feed/MatchRecord.h"

#include "base/WindowPort.h"
#include "feed/LargePages.h"
#include "text/TextScan.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace kv::feed {

namespace {

constexpr char kComma = ',';
constexpr std::string_view kLineBreak = "\r\n";
constexpr std::string_view kHomeTag = "DATA1";
constexpr std::string_view kAwayTag = "DATA2";
constexpr std::string_view kTagStem = kHomeTag.substr(0, 4);
constexpr std::size_t kRecordPieces = 64;
constexpr std::size_t kHeadFields = 20;
constexpr std::size_t kSubValues = 22;
// A feed's record lines are 500 to 600 bytes long.
constexpr std::size_t kTypicalRecordBytes = 512;

using Joint = ListRow::Joint;

// The commas of a line: a record has 63, or 64 when one ends the line. One more than that is kept, to
// tell a line with too many.
struct Commas
{
    std::array<std::size_t, kRecordPieces + 1> at;
    std::size_t count = 0;

    Commas() = default;
    explicit Commas(std::string_view line)
        : count(text::FindEach(line, kComma, at))
    {
    }

    // The next commas, in order, as FindEach would keep them: bit i of `bits` for a comma at base + i.
    void AddEach(std::size_t base, std::uint64_t bits)
    {
        for (; bits != 0 && count < at.size(); bits &= bits - 1)
            at[count++] = base + static_cast<std::size_t>(std::countr_zero(bits));
    }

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
// `firstComma`: the index of the first comma at or after `begin`.
template <std::size_t N>
struct PartPieces
{
    std::array<std::string_view, N> items; // the first min(count, N)
    std::size_t count = 0;
    bool hasComma = false;

    // Hot: pointers rather than checked indexing.
    PartPieces(std::string_view line, const Commas& commas, std::size_t firstComma, std::size_t begin, std::size_t end)
    {
        const char* const text = line.data();
        const std::size_t* const last = commas.at.data() + commas.count;
        std::string_view* const out = items.data();
        std::size_t start = begin;
        for (const std::size_t* comma = commas.at.data() + firstComma; comma < last && *comma < end; ++comma) {
            if (count < N)
                out[count] = std::string_view(text + start, *comma - start);
            ++count;
            start = *comma + 1;
        }
        hasComma = count != 0;
        if (start < end) {
            if (count < N)
                out[count] = std::string_view(text + start, end - start);
            ++count;
        }
    }
};

// What text::LeftOf(piece, tag) gives when the first tag of the whole line is at `tagAt`.
std::string_view BeforeTag(std::string_view line, std::string_view piece, std::size_t tagAt)
{
    const auto at = static_cast<std::size_t>(piece.data() - line.data());
    return tagAt >= at && tagAt < at + piece.size() ? piece.substr(0, tagAt - at) : std::string_view{};
}

enum class HeadCut {
    Short,    // fewer than 20 pieces: the cells cut so far stay and the rest of the row stays empty
    NoComma,  // no head cell, but the sub-records are cut all the same
    Complete, // all 12 head cells
};

// Head cells, in the order columns 0-3, 5-12. The head is the text before the first "DATA1" (at
// `homeAt`) with the tag kept on, which ends the head's last field.
HeadCut CutHead(std::string_view line, const Commas& commas, std::size_t homeAt, ListRow::Cuts& cuts)
{
    const PartPieces<kHeadFields> pieces(line, commas, 0, 0, homeAt + kHomeTag.size());
    if (!pieces.hasComma)
        return HeadCut::NoComma;
    const std::string_view* const f = pieces.items.data();
    ListRow::Cut* const out = cuts.data();
    struct Cell
    {
        int column;
        std::size_t a;
        std::size_t b; // kHeadFields for a plain cell
    };
    static constexpr Cell kOrder[] = {
        {0, 3, kHeadFields}, {1, 0, kHeadFields}, {2, 1, kHeadFields}, {3, 2, kHeadFields}, {5, 6, 7},    {6, 4, 5},
        {7, 8, 9},           {8, 10, 11},         {9, 12, 13},         {10, 14, 15},        {11, 16, 17}, {12, 18, 19},
    };
    for (const Cell& c : kOrder) {
        const bool plain = c.b == kHeadFields;
        if ((plain ? c.a : c.b) >= pieces.count)
            return HeadCut::Short;
        ListRow::Cut& cut = out[c.column];
        if (plain) {
            cut = {f[c.a]};
        } else {
            // Field 19 is piece 19 cut before the tag; only a well-formed head has the tag there. The tag
            // at `homeAt` is the line's first, so it is the one LeftOf would find in the piece, if any.
            const std::string_view b = c.b == kHeadFields - 1 ? BeforeTag(line, f[c.b], homeAt) : f[c.b];
            cut = {f[c.a], Joint::Paren, b};
        }
    }
    return HeadCut::Complete;
}

// Where the tags lie in a line: the first of each and the next one after it, npos when absent.
struct Tags
{
    std::size_t home = text::npos;
    std::size_t homeNext = text::npos;
    std::size_t away = text::npos;
    std::size_t awayNext = text::npos;
    // Commas before the first tag of each, when the scan that found the tags knew it.
    std::size_t homeCommas = text::npos;
    std::size_t awayCommas = text::npos;

    Tags() = default;

    // One scan for the tags' common stem: its hits at character starts are, in order, the tags Find
    // would give, and a tag never overlaps the next.
    explicit Tags(std::string_view line)
    {
        for (std::size_t at = text::Find(line, kTagStem); at != text::npos && !Complete();
             at = text::Find(line, kTagStem, at + kTagStem.size())) {
            if (at + kTagStem.size() == line.size())
                break;
            Note(at, line[at + kTagStem.size()], text::npos);
        }
    }

    // The stem found at `at`, followed by `digit`, with `commasBefore` commas before it.
    void Note(std::size_t at, char digit, std::size_t commasBefore)
    {
        const auto take = [at, commasBefore](std::size_t& first, std::size_t& next, std::size_t& commas) {
            if (first == text::npos) {
                first = at;
                commas = commasBefore;
            } else if (next == text::npos) {
                next = at;
            }
        };
        if (digit == kHomeTag.back())
            take(home, homeNext, homeCommas);
        else if (digit == kAwayTag.back())
            take(away, awayNext, awayCommas);
    }

    bool Complete() const { return homeNext != text::npos && awayNext != text::npos; }
};

// The index of the first comma at or after `at`: `known` when the scan counted it, else searched.
std::size_t FirstCommaFrom(const Commas& commas, std::size_t at, std::size_t known)
{
    if (known != text::npos)
        return known;
    const std::size_t* const first = commas.at.data();
    return static_cast<std::size_t>(std::lower_bound(first, first + commas.count, at) - first);
}

// The values of a sub-record: the text from its first tag through the next one, both included, split at
// ",". Without the second tag, or without a comma, there is none. True when it cut every cell it has.
bool CutSubRecords(std::string_view line, const Commas& commas, const Tags& tags, ListRow::Cuts& cuts)
{
    if (tags.homeNext == text::npos)
        return false;
    const PartPieces<kSubValues> home(line, commas, FirstCommaFrom(commas, tags.home, tags.homeCommas), tags.home,
                                      tags.homeNext + kHomeTag.size());
    if (!home.hasComma || tags.awayNext == text::npos)
        return false;
    const PartPieces<kSubValues> away(line, commas, FirstCommaFrom(commas, tags.away, tags.awayCommas), tags.away,
                                      tags.awayNext + kAwayTag.size());
    if (!away.hasComma)
        return false;
    // Value 0 loses its leading tag (each part starts with its tag); the others are taken as they are.
    cuts[33] = {home.items[0].substr(kHomeTag.size())};
    cuts[34] = {away.items[0].substr(kAwayTag.size())};
    if (home.count < kSubValues || away.count < kSubValues)
        return false;

    const std::string_view* const h = home.items.data();
    const std::string_view* const a = away.items.data();
    ListRow::Cut* const out = cuts.data();
    out[4] = {h[21], Joint::Paren, a[21]};
    for (std::size_t v = 1; v <= 20; ++v) {
        const bool slash = v == 9 || v == 10 || v == 15;
        // Values 1-8 go to columns 13-20, values 9-20 to columns 21-32.
        out[12 + v] = {h[v], slash ? Joint::Slash : Joint::WideParen, a[v]};
    }
    return true;
}

// Cuts the cells of a record line, given its commas and tags, into `cuts`. True when it cut every cell;
// otherwise the cells it did not reach keep what they held, which must be empty for the row to be right.
bool CutRecord(std::string_view line, const Commas& commas, const Tags& tags, ListRow::Cuts& cuts)
{
    // Without the tag the head has no comma and there are no sub-records: the row stays empty.
    if (tags.home == text::npos)
        return false;
    const HeadCut head = CutHead(line, commas, tags.home, cuts);
    return head != HeadCut::Short && CutSubRecords(line, commas, tags, cuts) && head == HeadCut::Complete;
}

// As CutRecord, for a line on its own; false when it is not a record.
bool CutMatchRecord(std::string_view line, ListRow::Cuts& cuts)
{
    const Commas commas(line);
    if (!commas.FormRecord(line.size()))
        return false;
    CutRecord(line, commas, Tags(line), cuts);
    return true;
}

} // namespace

bool IsMatchRecord(std::string_view line)
{
    return Commas(line).FormRecord(line.size());
}

std::optional<MatchRow> ParseMatchRecord(std::string_view line)
{
    ListRow::Cuts cuts{};
    if (!CutMatchRecord(line, cuts))
        return std::nullopt;
    return MatchRow{ListRow(nullptr, cuts).Cells()};
}

void AppendMatchRows(const std::shared_ptr<const std::string>& payload, WindowPort& window, int& currentRow,
                     const std::atomic<bool>* stop)
{
    if (payload == nullptr || text::Find(*payload, ",") == text::npos)
        return;
    // One pass over the payload finds the line breaks, and the commas and tags of each line, as
    // text::ForEachPiece, FindEach and Find would; each line is cut when its end is found.
    const std::string_view text = *payload;
    std::size_t start = 0;
    Commas commas;
    Tags tags;
    // A complete record overwrites every cell, so the cuts are emptied only for the rare other one.
    ListRow::Cuts cuts{};
    // The rows go to the window in batches, a whole feed in one: one hand-over and one insertion into the
    // list instead of one per row. Room for a feed of typical lines is taken in one piece.
    std::vector<ListRow> rows;
    const auto startBatch = [&](std::size_t from) {
        rows.reserve(std::min(kMatchRowBatch, (text.size() - from) / kTypicalRecordBytes + 1));
        AdviseLargePages(rows.data(), rows.capacity() * sizeof(ListRow));
    };
    const auto handOver = [&] {
        const std::size_t count = rows.size();
        currentRow = window.AppendRows(std::exchange(rows, {})) + static_cast<int>(count) - 1;
    };
    startBatch(0);
    const auto endLine = [&](std::size_t end) {
        const std::string_view line = text.substr(start, end - start);
        if (commas.FormRecord(line.size())) {
            if (!CutRecord(line, commas, tags, cuts)) {
                cuts = {};
                CutRecord(line, commas, tags, cuts);
            }
            rows.emplace_back(payload, line, cuts);
            if (rows.size() == kMatchRowBatch) {
                handOver();
                startBatch(end);
            }
        }
        start = end + kLineBreak.size();
        commas.count = 0;
        tags = {};
        return stop == nullptr || !stop->load(std::memory_order_relaxed);
    };
    // Commas, the great majority, go to the line in bulk; line breaks and tags one by one, in order.
    bool stopped = false;
    static constexpr char kMarks[] = {kComma, kLineBreak[0], kTagStem[0]};
    text::ForEachBlock(text, std::string_view(kMarks, sizeof kMarks),
                       [&](std::size_t pos, const text::BlockMarks& marks) {
                           std::uint64_t commaBits = marks[0];
                           for (std::uint64_t others = marks[1] | marks[2]; others != 0; others &= others - 1) {
                               const int bit = std::countr_zero(others);
                               const std::uint64_t before = commaBits & ((std::uint64_t{1} << bit) - 1);
                               commas.AddEach(pos - start, before);
                               commaBits ^= before;
                               const std::size_t at = pos + static_cast<std::size_t>(bit);
                               const std::string_view rest = text.substr(at);
                               if ((marks[1] >> bit & 1) != 0) {
                                   if (rest.starts_with(kLineBreak) && !endLine(at)) {
                                       stopped = true;
                                       return false;
                                   }
                               } else if (rest.size() > kTagStem.size() && rest.starts_with(kTagStem)) {
                                   tags.Note(at - start, rest[kTagStem.size()], commas.count);
                               }
                           }
                           commas.AddEach(pos - start, commaBits);
                           return true;
                       });
    if (stopped)
        return; // the rows of the batch begun are not shown
    if (start < text.size())
        endLine(text.size());
    if (!rows.empty())
        handOver();
}

} // namespace kv::feed
