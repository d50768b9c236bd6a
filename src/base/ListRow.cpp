/*
 * Builds the unchanging cells of a list row in one of two forms held in a variant. Packed copies
 * every cell into one buffer with 32-bit end offsets. Shared keeps a pointer to a source text
 * plus, per cell, 16-bit offsets and sizes of one or two pieces and the joint between them. The
 * cut constructors choose Shared when every non-empty piece lies in the source within a 65535-byte
 * stretch; otherwise they join the pieces into texts and pack those. CellView reads either form,
 * joining two pieces in the caller's scratch, and Cell and Cells copy out of it.
 */
#include "base/ListRow.h"

#include <algorithm>
#include <cstddef>
#include <limits>

namespace kv {

namespace {

constexpr std::size_t kColumns = ListRow::kColumnCount;
constexpr std::size_t kMaxPackedBytes = std::numeric_limits<std::uint32_t>::max();
// Shared offsets and sizes are 16-bit, so all non-empty pieces of a row must fit within this many
// bytes counted from base.
constexpr std::size_t kMaxSharedSpan = std::numeric_limits<std::uint16_t>::max();

struct JointText
{
    std::string_view open;
    std::string_view close;
};

// Slash has no closing text, and None gives two empty views.
JointText TextOf(ListRow::Joint joint)
{
    switch (joint) {
    case ListRow::Joint::Paren:
        return {"(", ")"};
    case ListRow::Joint::WideParen:
        return {"\xA3\xA8", "\xA3\xA9"};
    case ListRow::Joint::Slash:
        return {"/", {}};
    case ListRow::Joint::None:
        break;
    }
    return {};
}

// The second piece is dropped without a joint: {"2", Paren, "1"} gives "2(1)", while {"2", None,
// "1"} gives "2".
void AppendJoined(std::string& out, std::string_view first, ListRow::Joint joint, std::string_view second)
{
    out.append(first);
    if (joint == ListRow::Joint::None)
        return;
    const JointText text = TextOf(joint);
    out.append(text.open).append(second).append(text.close);
}

} // namespace

template <typename Texts>
ListRow::Packed ListRow::Pack(const Texts& texts)
{
    // Only the first kColumns texts count; missing ones leave their cells empty, since each such
    // end offset repeats the previous one.
    const std::size_t used = std::min(texts.size(), kColumns);
    std::size_t total = 0;
    for (std::size_t column = 0; column < used; ++column)
        total += std::string_view(texts[column]).size();
    Packed packed{};
    packed.bytes.reserve(std::min(total, kMaxPackedBytes));
    for (std::size_t column = 0; column < kColumns; ++column) {
        // Offsets are 32-bit: a cell that would reach past 4 GiB in its row is left empty.
        if (column < used && std::string_view(texts[column]).size() <= kMaxPackedBytes - packed.bytes.size())
            packed.bytes.append(texts[column]);
        packed.ends[column] = static_cast<std::uint32_t>(packed.bytes.size());
    }
    return packed;
}

ListRow::ListRow()
    : m_cells(Packed{})
{
}

ListRow::ListRow(const std::vector<std::string>& cells)
    : m_cells(Pack(cells))
{
}

ListRow::ListRow(std::initializer_list<std::string_view> cells)
    : m_cells(Pack(std::vector<std::string_view>(cells)))
{
}

ListRow::ListRow(std::shared_ptr<const std::string> source, const Cuts& cuts)
    : m_cells(std::in_place_type<Shared>)
{
    // Where each piece starts in the source (first, second, per cell; empty pieces count as starting at
    // 0), and the stretch that all the non-empty ones lie in.
    // Hot, once per row of a feed: pointers rather than checked indexing.
    std::array<std::size_t, 2 * kColumns> at;
    std::size_t low = std::string_view::npos;
    std::size_t high = 0;
    // A null source cannot be shared, so such a row is always packed below.
    bool inside = source != nullptr;
    const Cut* const cut = cuts.data();
    if (inside) {
        const auto begin = reinterpret_cast<std::uintptr_t>(source->data());
        const std::size_t size = source->size();
        const auto reach = [&](std::string_view piece) -> std::size_t {
            if (piece.empty())
                return 0;
            // The offset comes from subtracting addresses; a piece lying before the source wraps
            // to a huge value, fails the size check and sets inside to false.
            const std::size_t offset = reinterpret_cast<std::uintptr_t>(piece.data()) - begin;
            inside = inside && offset <= size && piece.size() <= size - offset;
            low = std::min(low, offset);
            high = std::max(high, offset + piece.size());
            return offset;
        };
        std::size_t* const offsets = at.data();
        for (std::size_t column = 0; column < kColumns; ++column) {
            offsets[2 * column] = reach(cut[column].first);
            offsets[2 * column + 1] = reach(cut[column].second);
        }
    }
    // Packs when any piece lies outside the source or the pieces span too far; e.g. pieces at
    // offsets 100 and 70000 give high - low above 65535.
    if (!inside || (low != std::string_view::npos && high - low > kMaxSharedSpan)) {
        std::vector<std::string> texts(kColumns);
        for (std::size_t column = 0; column < kColumns; ++column)
            AppendJoined(texts[column], cut[column].first, cut[column].joint, cut[column].second);
        m_cells = Pack(texts);
        return;
    }
    Shared& shared = std::get<Shared>(m_cells);
    // With no non-empty piece, base is 0 and every stored offset is 0.
    shared.base = low == std::string_view::npos ? 0 : low;
    const std::size_t* const offsets = at.data();
    std::uint16_t* const spans = shared.spans.data();
    Joint* const joints = shared.joints.data();
    for (std::size_t column = 0; column < kColumns; ++column) {
        std::uint16_t* const span = spans + 4 * column;
        const Cut& c = cut[column];
        // Offsets are stored relative to base so they fit in 16 bits; e.g. base 1000 and a piece
        // at offset 1040 store 40.
        span[0] = c.first.empty() ? 0 : static_cast<std::uint16_t>(offsets[2 * column] - shared.base);
        span[1] = static_cast<std::uint16_t>(c.first.size());
        span[2] = c.second.empty() ? 0 : static_cast<std::uint16_t>(offsets[2 * column + 1] - shared.base);
        span[3] = static_cast<std::uint16_t>(c.second.size());
        joints[column] = c.joint;
    }
    shared.source = std::move(source);
}

ListRow::ListRow(std::shared_ptr<const std::string> source, std::string_view stretch, const Cuts& cuts)
    : m_cells(std::in_place_type<Shared>)
{
    const auto begin = reinterpret_cast<std::uintptr_t>(source == nullptr ? nullptr : source->data());
    // A stretch outside the source gives a base beyond its size, or a wrapped one, which the check
    // below catches; a null source is tested first.
    const std::size_t base = reinterpret_cast<std::uintptr_t>(stretch.data()) - begin;
    if (source == nullptr || base > source->size() || stretch.size() > source->size() - base
        || stretch.size() > kMaxSharedSpan) {
        *this = ListRow(std::move(source), cuts);
        return;
    }
    Shared& shared = std::get<Shared>(m_cells);
    shared.base = base;
    const Cut* const cut = cuts.data();
    std::uint16_t* const spans = shared.spans.data();
    Joint* const joints = shared.joints.data();
    const auto at = [&stretch](std::string_view piece) {
        // Offsets count from the start of stretch, which sits at base in the source; the pieces
        // are not checked here, so the caller's promise that they lie inside stretch is what keeps
        // each offset in range.
        return static_cast<std::uint16_t>(piece.empty() ? 0 : piece.data() - stretch.data());
    };
    for (std::size_t column = 0; column < kColumns; ++column) {
        std::uint16_t* const span = spans + 4 * column;
        span[0] = at(cut[column].first);
        span[1] = static_cast<std::uint16_t>(cut[column].first.size());
        span[2] = at(cut[column].second);
        span[3] = static_cast<std::uint16_t>(cut[column].second.size());
        joints[column] = cut[column].joint;
    }
    shared.source = std::move(source);
}

std::string_view ListRow::CellView(int column, std::string& scratch) const
{
    if (column < 0 || column >= kColumnCount)
        return {};
    const auto c = static_cast<std::size_t>(column);
    if (const auto* packed = std::get_if<Packed>(&m_cells)) {
        const std::size_t begin = c == 0 ? 0 : packed->ends[c - 1];
        return std::string_view(packed->bytes).substr(begin, packed->ends[c] - begin);
    }
    const auto& shared = std::get<Shared>(m_cells);
    // The view starts at base, so the stored 16-bit offsets index straight into it.
    const std::string_view text = std::string_view(*shared.source).substr(shared.base);
    const auto* span = &shared.spans[4 * c];
    const std::string_view first = text.substr(span[0], span[1]);
    if (shared.joints[c] == Joint::None)
        return first;
    // Joined pieces are built in scratch, so the view returned here lasts only until scratch is
    // changed or destroyed.
    scratch.clear();
    AppendJoined(scratch, first, shared.joints[c], text.substr(span[2], span[3]));
    return scratch;
}

std::string ListRow::Cell(int column) const
{
    std::string scratch;
    const std::string_view cell = CellView(column, scratch);
    // When the view points into scratch, that string is moved out instead of copied again; an
    // empty scratch means the view came from the row itself.
    if (!scratch.empty() && cell.data() == scratch.data())
        return scratch;
    return std::string(cell);
}

std::vector<std::string> ListRow::Cells() const
{
    std::vector<std::string> cells;
    cells.reserve(kColumns);
    for (int column = 0; column < kColumnCount; ++column)
        cells.push_back(Cell(column));
    return cells;
}

} // namespace kv
