/*
 * Checks how a ListRow builds its cells, either from a list of texts fitted to kColumnCount or
 * from cuts of a shared source text joined by a Joint. Cuts are read in place where possible and
 * copied otherwise, with the same results either way.
 */
#include "base/ListRow.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using kv::ListRow;

namespace {

constexpr int kColumns = ListRow::kColumnCount;

TEST(ListRow, CellsGivenAsTexts)
{
    const ListRow few(std::vector<std::string>{"a", "", "\xB0\xA1"});
    EXPECT_EQ(few.Cell(0), "a");
    EXPECT_EQ(few.Cell(2), "\xB0\xA1");
    // An index past the given texts, a negative index and kColumns itself all read as empty.
    EXPECT_EQ(few.Cell(3), "") << "missing cells are empty";
    EXPECT_EQ(few.Cell(-1), "");
    EXPECT_EQ(few.Cell(kColumns), "");

    // Two more cells than a row holds, each named by its index, so a shifted or reordered cell
    // would show.
    std::vector<std::string> many(kColumns + 2);
    for (std::size_t i = 0; i < many.size(); ++i)
        many[i] = std::string("c").append(std::to_string(i));
    const std::vector<std::string> cells = ListRow(many).Cells();
    EXPECT_EQ(cells, std::vector<std::string>(many.begin(), many.begin() + kColumns)) << "extra cells are dropped";
    EXPECT_EQ(ListRow().Cells(), std::vector<std::string>(kColumns));
}

// The same cuts give the same cells whether the row points into its source or had to copy them.
TEST(ListRow, CellsCutOutOfASharedText)
{
    // The 70000 filler bytes put "far" more than 64 KiB after the pieces at the start, which the
    // last cases rely on.
    const auto source = std::make_shared<const std::string>("12,34,5.0" + std::string(70000, '.') + "far");
    const std::string_view text = *source;
    const std::string other = "elsewhere";
    const std::string_view far = text.substr(text.size() - 3);

    ListRow::Cuts cuts{};
    cuts[0] = {text.substr(0, 2)};
    cuts[1] = {text.substr(0, 2), ListRow::Joint::Paren, text.substr(3, 2)};
    cuts[2] = {text.substr(3, 2), ListRow::Joint::WideParen, text.substr(0, 2)};
    cuts[3] = {text.substr(6, 3), ListRow::Joint::Slash, text.substr(0, 1)};
    // A cut whose pieces are both empty still writes its joint: Paren alone gives "()".
    cuts[4] = {{}, ListRow::Joint::Paren, {}};
    std::vector<std::string> expected(kColumns);
    expected[0] = "12";
    expected[1] = "12(34)";
    expected[2] = "34\xA3\xA8"
                  "12\xA3\xA9";
    expected[3] = "5.0/1";
    expected[4] = "()";

    const ListRow shared(source, cuts);
    EXPECT_EQ(shared.Cells(), expected);
    std::string scratch;
    EXPECT_EQ(shared.CellView(0, scratch).data(), source->data()) << "a one-piece cell is read in place";
    // The row keeps one reference to the source, besides the test's own.
    EXPECT_EQ(source.use_count(), 2);

    EXPECT_EQ(ListRow(nullptr, cuts).Cells(), expected) << "no source";

    ListRow::Cuts apart = cuts;
    apart[5] = {far};
    expected[5] = "far";
    EXPECT_EQ(ListRow(source, apart).Cells(), expected) << "pieces more than 64 KiB apart";

    ListRow::Cuts outside = cuts;
    outside[5] = {other};
    expected[5] = other;
    EXPECT_EQ(ListRow(source, outside).Cells(), expected) << "a piece that is not part of the source";
}

} // namespace
