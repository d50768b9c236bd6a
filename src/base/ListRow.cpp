#include "base/ListRow.h"

#include <algorithm>
#include <cstddef>
#include <limits>

namespace kv {

namespace {

constexpr std::size_t kColumns = ListRow::kColumnCount;
constexpr std::size_t kMaxPackedBytes = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t kMaxSharedSpan = std::numeric_limits<std::uint16_t>::max();

struct JointText
{
    std::string_view open;
    std::string_view close;
};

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

void AppendJoined(std::string& out, std::string_view first, ListRow::Joint joint, std::string_view second)
{
    out.append(first);
    if (joint == ListRow::Joint::None)
        return;
    const JointText text = TextOf(joint);
    out.append(text.open).append(second).append(text.close);
}

// Where `piece` starts in `source`, or npos when it is not a part of it.
std::size_t OffsetIn(const std::string& source, std::string_view piece)
{
    const auto at = reinterpret_cast<std::uintptr_t>(piece.data()) - reinterpret_cast<std::uintptr_t>(source.data());
    return at <= source.size() && piece.size() <= source.size() - at ? static_cast<std::size_t>(at)
                                                                     : std::string_view::npos;
}

} // namespace

template <typename Texts>
ListRow::Packed ListRow::Pack(const Texts& texts)
{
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

ListRow::ListRow() : m_cells(Packed{}) {}

ListRow::ListRow(const std::vector<std::string>& cells) : m_cells(Pack(cells)) {}

ListRow::ListRow(std::initializer_list<std::string_view> cells)
    : m_cells(Pack(std::vector<std::string_view>(cells)))
{
}

ListRow::ListRow(std::shared_ptr<const std::string> source, const Cuts& cuts) : m_cells(Packed{})
{
    // Where each piece starts in the source (first, second, per cell), and the stretch they all lie in.
    std::array<std::size_t, 2 * kColumns> at{};
    std::size_t low = std::string_view::npos;
    std::size_t high = 0;
    bool inside = source != nullptr;
    const auto reach = [&](std::string_view piece, std::size_t& offset) {
        if (piece.empty() || !inside)
            return;
        offset = OffsetIn(*source, piece);
        inside = offset != std::string_view::npos;
        low = std::min(low, offset);
        high = std::max(high, offset + piece.size());
    };
    for (std::size_t column = 0; column < kColumns; ++column) {
        reach(cuts[column].first, at[2 * column]);
        reach(cuts[column].second, at[2 * column + 1]);
    }
    if (!inside || (low != std::string_view::npos && high - low > kMaxSharedSpan)) {
        std::vector<std::string> texts(kColumns);
        for (std::size_t column = 0; column < kColumns; ++column)
            AppendJoined(texts[column], cuts[column].first, cuts[column].joint, cuts[column].second);
        m_cells = Pack(texts);
        return;
    }
    Shared shared{};
    shared.base = low == std::string_view::npos ? 0 : low;
    for (std::size_t column = 0; column < kColumns; ++column) {
        const Cut& cut = cuts[column];
        auto* span = &shared.spans[4 * column];
        span[0] = cut.first.empty() ? 0 : static_cast<std::uint16_t>(at[2 * column] - shared.base);
        span[1] = static_cast<std::uint16_t>(cut.first.size());
        span[2] = cut.second.empty() ? 0 : static_cast<std::uint16_t>(at[2 * column + 1] - shared.base);
        span[3] = static_cast<std::uint16_t>(cut.second.size());
        shared.joints[column] = cut.joint;
    }
    shared.source = std::move(source);
    m_cells = std::move(shared);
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
    const std::string_view text = std::string_view(*shared.source).substr(shared.base);
    const auto* span = &shared.spans[4 * c];
    const std::string_view first = text.substr(span[0], span[1]);
    if (shared.joints[c] == Joint::None)
        return first;
    scratch.clear();
    AppendJoined(scratch, first, shared.joints[c], text.substr(span[2], span[3]));
    return scratch;
}

std::string ListRow::Cell(int column) const
{
    std::string scratch;
    const std::string_view cell = CellView(column, scratch);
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
