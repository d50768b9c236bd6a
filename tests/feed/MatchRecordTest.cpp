/*
 * Checks that feed::ParseMatchRecord and feed::IsMatchRecord turn a feed line into 35 cells or
 * reject it, and that feed::AppendMatchRows passes each record of a payload to a window. Each line
 * is built from a default Parts that a lambda edits, and the expected cells come from HeadCells or
 * FullCells, edited the same way. Expected cells are sparse maps, and any column missing from a
 * map must be empty. RowRecorder stands in for the window: it keeps the rows and fails the test on
 * any other call.
 */
#include "feed/MatchRecord.h"

#include "base/WindowPort.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace kv;

namespace {

using Cells = std::map<int, std::string>;

// "P0,P1,...,P{n-1}," : n values each followed by a comma, the way a sub-record is written.
std::string Values(const std::string& prefix, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += prefix + std::to_string(i) + ",";
    return out;
}

// Unlike Values, these fields carry no trailing comma, because Line joins them with commas.
std::vector<std::string> Head(int n)
{
    std::vector<std::string> head;
    for (int i = 0; i < n; ++i)
        head.push_back(std::string("h").append(std::to_string(i)));
    return head;
}

// The defaults make 64 comma pieces: 19 plain head pieces, then three pieces where a tag sits on
// its neighbours, such as "h19DATA1H0", plus 21 home and 21 away values.
struct Parts
{
    std::vector<std::string> head = Head(20);
    std::string home = Values("H", 22);
    std::string away = Values("A", 22);
    std::string homeTag = "DATA1";
    std::string awayTag = "DATA2";
    // Appended after the closing away tag, so a case can add pieces back after shrinking another
    // part.
    std::string tail;
};

std::string Line(const Parts& p)
{
    std::string line;
    for (std::size_t i = 0; i < p.head.size(); ++i)
        line += (i == 0 ? "" : ",") + p.head[i];
    // The tags carry no commas of their own, so a tag adds no piece and only merges into its
    // neighbouring pieces.
    return line + p.homeTag + p.home + p.homeTag + p.awayTag + p.away + p.awayTag + p.tail;
}

// Starts from the default Parts, so each case states only the piece it changes.
template <typename Edit>
std::string Line(Edit edit)
{
    Parts p;
    edit(p);
    return Line(p);
}

// Wraps b in two fixed byte pairs after a, which is the shape most paired sub-record columns take.
std::string W(const std::string& a, const std::string& b)
{
    return a + "\xA3\xA8" + b + "\xA3\xA9";
}

// Column 4 is left out here because it is filled from the sub-records. Columns 5 and 6 hold head
// fields in the order 6 then 4, not 4 then 6.
Cells HeadCells()
{
    return {{0, "h3"},     {1, "h0"},       {2, "h1"},       {3, "h2"},        {5, "h6(h7)"},    {6, "h4(h5)"},
            {7, "h8(h9)"}, {8, "h10(h11)"}, {9, "h12(h13)"}, {10, "h14(h15)"}, {11, "h16(h17)"}, {12, "h18(h19)"}};
}

// Home value i pairs with away value i. Index 21 goes to column 4, indexes 9, 10 and 15 are joined
// with a slash, and value 0 of each side lands alone in columns 33 and 34.
Cells FullCells()
{
    Cells cells = HeadCells();
    const Cells sub = {
        {4, "H21(A21)"},
        {13, W("H1", "A1")},
        {14, W("H2", "A2")},
        {15, W("H3", "A3")},
        {16, W("H4", "A4")},
        {17, W("H5", "A5")},
        {18, W("H6", "A6")},
        {19, W("H7", "A7")},
        {20, W("H8", "A8")},
        {21, "H9/A9"},
        {22, "H10/A10"},
        {23, W("H11", "A11")},
        {24, W("H12", "A12")},
        {25, W("H13", "A13")},
        {26, W("H14", "A14")},
        {27, "H15/A15"},
        {28, W("H16", "A16")},
        {29, W("H17", "A17")},
        {30, W("H18", "A18")},
        {31, W("H19", "A19")},
        {32, W("H20", "A20")},
        {33, "H0"},
        {34, "A0"},
    };
    cells.insert(sub.begin(), sub.end());
    return cells;
}

// Starts from FullCells, so a case lists only the columns that differ from a full record.
template <typename Edit>
Cells Full(Edit edit)
{
    Cells cells = FullCells();
    edit(cells);
    return cells;
}

struct Case
{
    const char* name;
    std::string line;
    std::optional<Cells> expected; // nullopt: not a record
};

TEST(MatchRecord, LinesBecomeCellsOrAreSkipped)
{
    // Adds back the 22 pieces that a comma-less home sub-record loses, keeping the count at 64.
    const std::string extra22 = [] {
        std::string s;
        for (int i = 0; i < 22; ++i)
            s += ",x";
        return s;
    }();
    // nullopt means both functions reject the line, while Cells{} means the line is a record whose
    // cells are all empty.
    const Case cases[] = {
        {"well-formed record fills every cell", Line(Parts{}), FullCells()},
        {"trailing comma is no piece", Line(Parts{}) + ",", FullCells()},
        {"63 pieces", Line([](Parts& p) { p.away = Values("A", 21); }), std::nullopt},
        {"65 pieces", Line([](Parts& p) { p.away = Values("A", 23); }), std::nullopt},
        {"63 pieces and a trailing comma", Line([](Parts& p) { p.away = Values("A", 21); }) + ",", std::nullopt},
        {"empty line", "", std::nullopt},
        {"a lone comma", ",", std::nullopt},
        {"64 pieces without a comma anywhere else but no tags", Line([](Parts& p) {
             // There are still 64 pieces, but with neither opening tag found, no cell is filled.
             p.homeTag = "XATA1";
             p.awayTag = "XATA2";
         }),
         Cells{}},
        {"empty pieces count: leading comma and a doubled comma", Line([](Parts& p) {
             // An empty first field gives a leading comma and an empty sixth field a doubled one.
             // Both still count, so column 1 empties and column 6 becomes "h4()".
             p.head[0] = "";
             p.head[5] = "";
         }),
         Full([](Cells& c) {
             c.erase(1);
             c[6] = "h4()";
         })},
        {"no DATA2: head cells only", Line([](Parts& p) { p.awayTag = "XATA2"; }), HeadCells()},
        {"home sub-record without a comma: head cells only", Line([&](Parts& p) {
             p.home = "H0";
             p.tail = extra22;
         }),
         HeadCells()},
        {"empty head field 19", Line([](Parts& p) { p.head[19] = ""; }), Full([](Cells& c) { c[12] = "h18()"; })},
        // 21 head fields leave piece 19 without the tag; the away side then ends on its bare marker.
        {"head of 21 pieces", Line([](Parts& p) {
             p.head = Head(21);
             p.away = Values("A", 21);
         }),
         Full([](Cells& c) {
             c[12] = "h18()";
             c[4] = "H21(DATA2)";
         })},
        {"short home sub-record keeps the logo cells only", Line([](Parts& p) {
             // Two fewer home values, with two pieces added back by the tail, keep 64 pieces. Only
             // the value-0 cells survive.
             p.home = Values("H", 20);
             p.tail = ",x,y";
         }),
         [] {
             Cells c = HeadCells();
             c[33] = "H0";
             c[34] = "A0";
             return c;
         }()},
        {"head of 15 pieces stops at the first missing field", Line([](Parts& p) {
             // Five pieces are removed from the head and five added back in the tail. Cells after
             // column 9 stay empty.
             p.head = Head(15);
             p.tail = ",a,b,c,d,e";
         }),
         Cells{{0, "h3"},
               {1, "h0"},
               {2, "h1"},
               {3, "h2"},
               {5, "h6(h7)"},
               {6, "h4(h5)"},
               {7, "h8(h9)"},
               {8, "h10(h11)"},
               {9, "h12(h13)"}}},
        {"comma on a trail byte is no separator", Line([](Parts& p) { p.head[1] = "\xB0,x"; }),
         Full([](Cells& c) { c[2] = "\xB0,x"; })},
        {"tags on a trail byte are no tags", Line([](Parts& p) {
             p.head[2] = "\x81"
                         "DATA1";
             // substr(12) skips "A0," through "A3,", so the prefixed tag replaces A3, and column
             // 15 expects it paired with H3.
             p.away = "A0,A1,A2,\x82"
                      "DATA2,"
                      + Values("A", 22).substr(12);
         }),
         Full([](Cells& c) {
             c[3] = "\x81"
                    "DATA1";
             c[15] = W("H3", "\x82"
                             "DATA2");
         })},
        {"lead byte at a field's end swallows the comma", Line([](Parts& p) { p.head[0] = "\xB0"; }), std::nullopt},
        {"text after the closing tag does not matter", Line(Parts{}) + "\x81,", FullCells()},
    };
    // IsMatchRecord must agree with ParseMatchRecord on every line, and each parsed row must have
    // exactly 35 cells.
    for (const auto& c : cases) {
        const auto row = feed::ParseMatchRecord(c.line);
        EXPECT_EQ(feed::IsMatchRecord(c.line), row.has_value()) << c.name;
        ASSERT_EQ(row.has_value(), c.expected.has_value()) << c.name;
        if (!row)
            continue;
        ASSERT_EQ(row->cells.size(), 35u) << c.name;
        for (int column = 0; column < 35; ++column) {
            const auto it = c.expected->find(column);
            EXPECT_EQ(row->cells[static_cast<std::size_t>(column)], it == c.expected->end() ? "" : it->second)
                << c.name << ", column " << column;
        }
    }
}

// Records rows; any other use of the window is a fault.
class RowRecorder final : public WindowPort
{
public:
    // firstIndex is the index reported for the first row appended, as if the window already held
    // that many rows.
    explicit RowRecorder(int firstIndex)
        : m_firstIndex(firstIndex)
    {
    }
    std::vector<ListRow> rows;

    // Counts AppendRows calls, so a test can check that a whole feed arrives in one batch.
    int batches = 0;

    int AppendRow(ListRow row) override
    {
        rows.push_back(std::move(row));
        // With firstIndex 7, the first row gives 7 and the second gives 8.
        return m_firstIndex + static_cast<int>(rows.size()) - 1;
    }
    int AppendRows(std::vector<ListRow> batch) override
    {
        ++batches;
        // Returns the index of the batch's first row, taken before the rows are added.
        const int first = m_firstIndex + static_cast<int>(rows.size());
        for (ListRow& row : batch)
            rows.push_back(std::move(row));
        return first;
    }
    // The comma operator records the failure and then returns a placeholder value.
    int RowCount() override { return Unexpected(), 0; }
    std::string CellText(int, int) override { return Unexpected(), std::string(); }
    void ClearRows() override { Unexpected(); }
    std::string Caption() override { return Unexpected(), std::string(); }
    void SetCaption(std::string_view) override { Unexpected(); }
    void FocusMainWindow() override { Unexpected(); }
    void ShowMessage(std::string_view, std::string_view) override { Unexpected(); }
    void SetUpdateButtonEnabled(bool) override { Unexpected(); }
    int CurrentRow() override { return Unexpected(), -1; }
    void SetControlText(std::string_view, std::string_view) override { Unexpected(); }
    void SetPicture(std::string_view, std::string_view) override { Unexpected(); }
    void SetPictureIf(std::string_view, std::string_view, const std::function<bool()>&) override { Unexpected(); }
    RichEditPort* RichEdit(std::string_view) override { return Unexpected(), nullptr; }

private:
    static void Unexpected() { ADD_FAILURE() << "feed::AppendMatchRows touched the window beyond appending rows"; }
    int m_firstIndex;
};

TEST(MatchRecord, AppendMatchRowsAddsOneRowPerRecordInOrder)
{
    const std::string first = Line(Parts{});
    const std::string second = Line([](Parts& p) { p.awayTag = "XATA2"; });
    // 21 away values leave 63 pieces, so this line is no record.
    const std::string notRecord = Line([](Parts& p) { p.away = Values("A", 21); });
    // Too long for a row to point into: its cells are copied instead.
    const std::string longRecord = Line([](Parts& p) { p.head[4] = std::string(70000, 'x'); });
    const struct
    {
        const char* name;
        std::string payload;
        std::vector<std::string> records;
    } cases[] = {
        {"no comma at all", "DATA3 123 DATA3\r\nDATA4 notice DATA4\r\n", {}},
        {"sections, empty lines and a non-record between records",
         "DATA3 123 DATA3\r\n" + first + "\r\n\r\n" + notRecord + "\r\n" + second + "\r\nDATA4x,yDATA4\r\n",
         {first, second}},
        {"last line without a line break", first + "\r\n" + second, {first, second}},
        {"a bare line feed does not end a line", first + "\n" + second + "\r\n", {}},
        {"a record longer than 64 KiB", first + "\r\n" + longRecord + "\r\n" + second, {first, longRecord, second}},
    };
    for (const auto& c : cases) {
        // Starting at 7 lets the test tell the returned index from a plain count: two records must
        // leave currentRow at 8, and no record leaves it at -1.
        RowRecorder window(7);
        int currentRow = -1;
        const auto payload = std::make_shared<const std::string>(c.payload);
        feed::AppendMatchRows(payload, window, currentRow);
        ASSERT_EQ(window.rows.size(), c.records.size()) << c.name;
        for (std::size_t i = 0; i < c.records.size(); ++i)
            EXPECT_EQ(window.rows[i].Cells(), feed::ParseMatchRecord(c.records[i])->cells) << c.name << ", row " << i;
        EXPECT_EQ(currentRow, c.records.empty() ? -1 : 7 + static_cast<int>(c.records.size()) - 1) << c.name;
        // Every record of one payload must reach the window in a single AppendRows call.
        EXPECT_EQ(window.batches, c.records.empty() ? 0 : 1) << c.name << ": a whole feed in one hand-over";
    }
}

TEST(MatchRecord, AppendedRowsShareThePayload)
{
    const auto payload = std::make_shared<const std::string>(Line(Parts{}) + "\r\n" + Line(Parts{}));
    RowRecorder window(0);
    int currentRow = -1;
    feed::AppendMatchRows(payload, window, currentRow);
    ASSERT_EQ(window.rows.size(), 2u);
    // 3 is the test's own pointer plus one for each of the two rows.
    EXPECT_EQ(payload.use_count(), 3) << "each row keeps the payload instead of a copy of its cells";
}

} // namespace
