#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kv {

// The cells of one row of 超级列表框1 (GBK bytes), kept compactly and never changed once made, so any
// thread may read a row.
//
// Rows cut out of a payload share it: each cell is one or two pieces of the shared text with a fixed
// joint, a few bytes per cell instead of a copy of its text. Rows given as texts keep their own bytes.
class ListRow
{
public:
    static constexpr int kColumnCount = 35;

    // How a cell's second piece follows its first.
    enum class Joint : std::uint8_t {
        None,      // first
        Paren,     // first(second)
        WideParen, // first（second）, full-width parentheses
        Slash,     // first/second
    };

    // One cell as pieces of a shared text.
    struct Cut
    {
        Cut() = default;
        Cut(std::string_view whole)
            : first(whole)
        {
        }
        Cut(std::string_view a, Joint j, std::string_view b)
            : first(a)
            , joint(j)
            , second(b)
        {
        }

        std::string_view first;
        Joint joint = Joint::None;
        std::string_view second;
    };
    using Cuts = std::array<Cut, kColumnCount>;

    // Every cell empty.
    ListRow();
    // Cells in column order: missing cells are empty, extra ones are dropped.
    ListRow(const std::vector<std::string>& cells);
    ListRow(std::initializer_list<std::string_view> cells);
    // Cells made of pieces of `*source`, which the row keeps alive. Without a source the row copies its
    // cells, and so it does when the pieces lie too far apart or one is not a part of the source.
    ListRow(std::shared_ptr<const std::string> source, const Cuts& cuts);
    // As above, for pieces that the caller knows to lie inside `stretch`, a part of `*source`: the
    // offsets come without a search for the stretch. When `stretch` is not a part of the source or is
    // longer than a row can span, this is the constructor above.
    ListRow(std::shared_ptr<const std::string> source, std::string_view stretch, const Cuts& cuts);

    // Empty for a column that does not exist.
    std::string Cell(int column) const;
    // The cell's bytes, as a view into the row where they lie in one piece, else put together in
    // `scratch`. Valid as long as the row and `scratch` are.
    std::string_view CellView(int column, std::string& scratch) const;
    std::vector<std::string> Cells() const;

private:
    // Without member initializers: with them, the variant could not be built from these while ListRow is
    // incomplete. Both are value-initialized where they are made.
    struct Packed
    {
        std::string bytes;
        std::array<std::uint32_t, kColumnCount> ends; // end offset of each cell in `bytes`
    };
    // Offsets are 16-bit, counted from `base`: a payload line is far shorter than that.
    struct Shared
    {
        std::shared_ptr<const std::string> source;
        std::size_t base;
        std::array<std::uint16_t, 4 * kColumnCount> spans; // per cell: first at, size; second at, size
        std::array<Joint, kColumnCount> joints;
    };

    template <typename Texts>
    static Packed Pack(const Texts& texts);

    std::variant<Packed, Shared> m_cells;
};

} // namespace kv
