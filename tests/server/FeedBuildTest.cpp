// kickvane-feed build, run as the operator runs it: the example table in each encoding and as JSON
// gives the same payload, which inspect reads back cell for cell; every malformed table is refused
// with a message naming its file, line and field, and nothing is written.
#include "ToolRunner.h"
#include "support/TestFiles.h"

#include "text/Gbk.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using kv::test::ReadFile;
using kv::test::WriteFile;
using namespace kv::test::tool;

// The example table shipped with the program; every test starts from its rows, and several feed it
// to the tool unchanged.
const fs::path kExample = fs::path(KICKVANE_EXAMPLES_DIR) / "matches.csv";

using Table = std::vector<std::vector<std::string>>;

// The example has no quoted cells: lines end in "\r\n", cells are split at commas.
Table ReadExample()
{
    // Rows come back as plain strings; row 0 is the header, so row r of the table is line r + 1 of
    // the file.
    Table rows;
    const std::string text = ReadFile(kExample);
    // Each pass takes one line up to its "\r\n" and then moves `start` past those two bytes.
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find("\r\n", start);
        const std::string line = text.substr(start, end - start);
        std::vector<std::string> cells;
        // Cells are split at every comma with no regard for quotes, so an empty cell between two
        // commas, or after a trailing comma, still becomes an empty string.
        for (std::size_t from = 0;;) {
            const std::size_t comma = line.find(',', from);
            // The last cell has no comma after it and runs to the end of the line.
            cells.push_back(line.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
            if (comma == std::string::npos)
                break;
            from = comma + 1;
        }
        rows.push_back(std::move(cells));
        start = end + 2;
    }
    return rows;
}

// Every cell quoted, as spreadsheet programs write cells that need it.
std::string Csv(const Table& rows)
{
    // Rows are joined with "\r\n", matching the example's line ends, so a table written back here
    // differs from the example only in its quotes.
    std::string out;
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            std::string cell = row[i];
            // Each quote inside a cell is doubled; the search resumes two bytes on, past the pair
            // just made, so `a"b` becomes `a""b` and the loop then stops.
            for (std::size_t at = cell.find('"'); at != std::string::npos; at = cell.find('"', at + 2))
                cell.insert(at, 1, '"');
            // The first cell opens with a bare quote and each later one with a comma and a quote;
            // each cell's closing quote follows it.
            out += (i == 0 ? "\"" : ",\"") + cell + "\"";
        }
        out += "\r\n";
    }
    return out;
}

// Finds a column by its header name; when no header matches, the failure is only recorded and
// column 0 is returned, so the calling test goes on with the wrong cell.
std::size_t Column(const Table& rows, const std::string& name)
{
    for (std::size_t i = 0; i < rows[0].size(); ++i)
        if (rows[0][i] == name)
            return i;
    ADD_FAILURE() << "no column " << name;
    return 0;
}

Table WithCell(Table rows, std::size_t row, const std::string& column, const std::string& value)
{
    rows[row][Column(rows, column)] = value;
    return rows;
}

// Each test gets its own empty folder holding the tables it writes and the payload the tool builds
// there.
class FeedBuildTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The process id and test name keep concurrent runs and different tests out of each
        // other's folders.
        m_folder = fs::path(testing::TempDir())
                   / ("kv-feedbuild-" + std::to_string(::getpid()) + "-"
                      + testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears whatever an earlier run that did not tear down left behind, so the folder
        // listings the tests compare start empty.
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        m_table = ReadExample();
        // Later tests index rows 1 to 10 and rely on all 64 columns, so a changed example stops
        // them here.
        ASSERT_EQ(m_table.size(), 11u) << "a header and ten matches";
        ASSERT_EQ(m_table[0].size(), 64u);
    }
    void TearDown() override { fs::remove_all(m_folder); }

    // Runs `build` on `table` with its output always at payload.txt in the test folder; `more` is
    // appended after the fixed arguments.
    Finished Build(const fs::path& table, std::vector<std::string> more = {})
    {
        std::vector<std::string> args = {"build", table.string(), "--out", (m_folder / "payload.txt").string()};
        args.insert(args.end(), more.begin(), more.end());
        return Tool(args);
    }

    // Sorted, so that listings compare equal whatever order the directory yields them in.
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path m_folder;
    Table m_table;
};

// Builds the example once, then checks every other form of the same table against that payload
// byte for byte, and finally reads the payload back through inspect in its three output forms.
TEST_F(FeedBuildTest, EveryEncodingAndJsonGiveTheSamePayloadThatInspectReadsBackCellForCell)
{
    // Passed to every build below, so all the payloads carry the same two sections and can be
    // compared whole.
    const std::vector<std::string> sections = {"--page-view-id", "1234567", "--notice", "本周赛事已更新，祝观赛愉快！"};
    const Finished made = Build(kExample, sections);
    ASSERT_EQ(made.exitCode, 0) << made;
    EXPECT_EQ(made.out, "wrote " + (m_folder / "payload.txt").string() + " (10 matches)\n");
    EXPECT_TRUE(made.err.empty()) << made;
    const std::string payload = ReadFile(m_folder / "payload.txt");

    // The same table with a byte order mark, in GBK, quoted, and as JSON.
    const std::string utf8 = ReadFile(kExample);
    // One JSON object per match, keyed by the header names, with every value as a text.
    QJsonArray matches;
    for (std::size_t r = 1; r < m_table.size(); ++r) {
        QJsonObject match;
        for (std::size_t c = 0; c < m_table[0].size(); ++c)
            match.insert(QString::fromStdString(m_table[0][c]), QString::fromStdString(m_table[r][c]));
        matches.append(match);
    }
    const std::pair<const char*, std::string> forms[] = {
        {"bom.csv", "\xEF\xBB\xBF" + utf8},
        {"gbk.csv", kv::text::Utf8ToGbk(utf8)},
        {"quoted.csv", Csv(m_table)},
        {"matches.json", QJsonDocument(matches).toJson().toStdString()},
    };
    // Each build overwrites payload.txt, which must equal the payload from the example itself.
    for (const auto& [name, bytes] : forms) {
        WriteFile(m_folder / name, bytes);
        const Finished again = Build(m_folder / name, sections);
        ASSERT_EQ(again.exitCode, 0) << name << '\n' << again;
        EXPECT_EQ(ReadFile(m_folder / "payload.txt"), payload) << name;
    }

    // inspect gives the table back: the same fields, cell for cell, as JSON and as CSV.
    const Finished json = Tool({"inspect", "--payload", (m_folder / "payload.txt").string(), "--fields", "--json"});
    ASSERT_EQ(json.exitCode, 0) << json;
    // JSON output holds one object per match: ten objects of 64 fields each.
    const QJsonArray back = QJsonDocument::fromJson(QByteArray::fromStdString(json.out)).array();
    ASSERT_EQ(back.size(), 10);
    for (int r = 0; r < back.size(); ++r) {
        const QJsonObject match = back[r].toObject();
        ASSERT_EQ(match.size(), 64);
        for (std::size_t c = 0; c < m_table[0].size(); ++c)
            EXPECT_EQ(match.value(QString::fromStdString(m_table[0][c])).toString().toStdString(),
                      m_table[static_cast<std::size_t>(r) + 1][c])
                << "match " << r + 1 << ", " << m_table[0][c];
    }
    const Finished csv = Tool({"inspect", "--payload", (m_folder / "payload.txt").string(), "--fields"});
    ASSERT_EQ(csv.exitCode, 0) << csv;
    // With --fields but not --json, inspect prints the table in the fully quoted form that Csv
    // writes.
    EXPECT_EQ(csv.out, Csv(m_table));
    const Finished text = Tool({"inspect", "--payload", (m_folder / "payload.txt").string()});
    ASSERT_EQ(text.exitCode, 0) << text;
    const auto lines = Lines(text.out);
    // The plain listing has 12 lines; its last two carry the page-view id and the notice given on
    // the command line.
    ASSERT_EQ(lines.size(), 12u) << text;
    EXPECT_EQ(lines[10], "page-view id: 1234567");
    EXPECT_EQ(lines[11], "notice: 本周赛事已更新，祝观赛愉快！");

    // The payload file was replaced whole, by a rename, and nothing else is left in its folder.
    struct stat before = {};
    // The inode before and after a rebuild differ, which shows the payload file was replaced by a
    // new one rather than written over in place.
    ASSERT_EQ(::stat((m_folder / "payload.txt").c_str(), &before), 0);
    ASSERT_EQ(Build(kExample).exitCode, 0);
    struct stat after = {};
    ASSERT_EQ(::stat((m_folder / "payload.txt").c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    // The tables written above and the payload are all that remain; no other file is left behind
    // in the folder.
    EXPECT_EQ(Entries(), (std::vector<std::string>{"bom.csv", "gbk.csv", "matches.json", "payload.txt", "quoted.csv"}));
}

// Every case starts from a fresh folder holding the table and an earlier payload; after a refused
// build the payload must hold its old text and the folder must list the same files.
TEST_F(FeedBuildTest, MalformedTablesAreRefusedNamingFileLineAndFieldWithNothingWritten)
{
    Table shortRow = m_table;
    shortRow[4].pop_back();
    Table missing = m_table;
    // The last column goes from the header and from every match; the missing.csv case expects it
    // to be away_rating.
    for (auto& row : missing)
        row.pop_back();
    Table unknown = m_table;
    unknown[0][1] = "homee_team";
    Table twice = m_table;
    twice[0][2] = "home_team";
    std::string gbk = kv::text::Utf8ToGbk(ReadFile(kExample));
    std::string badGbk = gbk;
    badGbk.insert(badGbk.find("\r\n") + 2, "\x80");
    std::string fourByte = gbk;
    fourByte.insert(fourByte.find("\r\n") + 2, "\x81\x30\x81\x30");
    const std::string header = ReadFile(kExample).substr(0, ReadFile(kExample).find("\r\n") + 2);
    // A UTF-8 table with its line 8 in GBK, and one cut in the middle of a character.
    std::string gbkLine = ReadFile(kExample);
    std::size_t line8 = 0;
    for (int line = 1; line < 8; ++line)
        line8 = gbkLine.find("\r\n", line8) + 2;
    const std::size_t line8End = gbkLine.find("\r\n", line8);
    gbkLine.replace(line8, line8End - line8, kv::text::Utf8ToGbk(gbkLine.substr(line8, line8End - line8)));
    std::string cut = ReadFile(kExample);
    // Searching from three bytes before the end finds the line end just before the last line; two
    // bytes on is that line's first byte, and one byte more is kept.
    cut.resize(cut.rfind("\r\n", cut.size() - 3) + 2 + 1); // the first byte of the last line's first character

    struct Case
    {
        const char* name; // the table's file name
        std::string bytes;
        std::vector<std::string> options;
        int exitCode;
        // Compared as a prefix of the first error line, so the expected text can stop part of the
        // way through, as the "bytes 0x" cases do.
        std::string message; // after "kickvane-feed: <file>"
    };
    const Case cases[] = {
        {"comma.csv",
         Csv(WithCell(m_table, 3, "home_team", "皇家,马德里")),
         {},
         1,
         ":4: home_team \"皇家,马德里\": holds a comma, which would split the record"},
        {"emoji.csv",
         Csv(WithCell(m_table, 2, "competition", "英超⚽")),
         {},
         1,
         ":3: competition \"英超⚽\": \"⚽\" (U+26BD) has no GBK form"},
        {"tag.csv",
         Csv(WithCell(m_table, 5, "away_team", "DATA1")),
         {},
         1,
         ":6: away_team \"DATA1\": holds \"DATA1\", a record tag of the payload"},
        {"marker.csv",
         Csv(WithCell(m_table, 1, "home_rating", "7.1DATA4")),
         {},
         1,
         ":2: home_rating \"7.1DATA4\": holds \"DATA4\", a section marker of the payload"},
        {"newline.csv",
         Csv(WithCell(m_table, 2, "away_team", "阿森\n纳")),
         {},
         1,
         ":3: away_team \"阿森 纳\": holds a line break, which would end the record"},
        {"empty.csv", Csv(WithCell(m_table, 7, "kickoff", "")), {}, 1, ":8: kickoff is empty; every match needs it"},
        {"logo.csv",
         Csv(WithCell(m_table, 9, "home_logo", "../secret.png")),
         {},
         1,
         ":10: home_logo \"../secret.png\": is not a plain file name"},
        {"space.csv",
         Csv(WithCell(m_table, 9, "away_logo", "real madrid.png")),
         {},
         1,
         ":10: away_logo \"real madrid.png\": holds \" \""},
        {"short.csv", Csv(shortRow), {}, 1, ":5: 63 cells, but the header names 64 columns"},
        {"missing.csv", Csv(missing), {}, 1, ":1: missing columns: away_rating"},
        {"unknown.csv", Csv(unknown), {}, 1, ":1: unknown column \"homee_team\""},
        {"twice.csv", Csv(twice), {}, 1, ":1: column home_team appears twice"},
        {"quote.csv", header + "\"英超,曼城\r\n", {}, 1, ":2: not CSV: a quoted cell is not closed"},
        {"stray.csv", header + "英\"超,曼城\r\n", {}, 1, ":2: not CSV: a quote inside an unquoted cell"},
        {"bad.gbk.csv", badGbk, {}, 1, ":2: competition: bytes 0x80"},
        {"gb18030.csv",
         fourByte,
         {"--encoding", "gb18030"},
         1,
         ":2: competition: holds a GB18030 character outside GBK"},
        {"utf16.csv",
         "\xFF\xFE"
         "c\0o\0",
         {},
         1,
         ": is UTF-16"},
        {"nothing.csv", "", {}, 1, ": empty: the first line names the columns"},
        {"header.csv", header, {}, 1, ": holds no matches"},
        {"logos.csv",
         ReadFile(kExample),
         {"--logos", "."},
         1,
         ":2: home_logo \"tianjin-jinmen-tiger.png\": no such file in ."},
        {"notjson.json", "[{\"competition\": ", {}, 1, ": not JSON: parse error at line 1, column 18"},
        {"object.json", "{\"competition\": \"英超\"}", {}, 1, ": the JSON is not an array of matches"},
        {"fields.json",
         "[{\"competition\": \"英超\"}]",
         {},
         1,
         ": match 1 (line 1): missing fields: home_team, away_team"},
        {"kinds.json", "[{\"competition\": true}]", {}, 1, ": match 1 (line 1): competition is not a text or a number"},
        {"nested.json",
         "[{\"competition\": {\"name\": \"x\"}}]",
         {},
         1,
         ": match 1 (line 1): competition is not a text or a number"},
        {"keys.json", "[{\"venue\": \"x\"}]", {}, 1, ": match 1 (line 1): unknown field \"venue\""},
        {"twice.json",
         "[{\"competition\": \"中超\",\n  \"competition\": \"英超\"}]",
         {},
         1,
         ": match 1 (line 2): field competition appears twice"},
        {"overflow.json",
         "[{\"home_wins\": 1e400}]",
         {},
         1,
         ": match 1 (line 1): home_wins \"1e400\": the number is out of range"},
        {"blank.csv",
         Csv(WithCell(m_table, 3, "home_team", "   ")),
         {},
         1,
         ":4: home_team \"   \": is blank (spaces only); every match needs it"},
        {"ideographic.csv",
         Csv(WithCell(m_table, 5, "competition", "　　")),
         {},
         1,
         ":6: competition \"　　\": is blank (spaces only); every match needs it"},
        {"gbkline.csv", gbkLine, {}, 1, ":8: not UTF-8 (byte 0x"},
        {"cut.csv", cut, {}, 1, ":11: not UTF-8 (byte 0x"},
        {"folder", "", {}, 2, ": is a folder, not a file"},
        {"notice.csv", ReadFile(kExample), {"--notice", "今晚DATA4"}, 2, ""},
        {"id.csv", ReadFile(kExample), {"--page-view-id", "12 34"}, 2, ""},
    };
    // Stands for a payload from an earlier run, which a refused build must leave untouched.
    const std::string previous = "an earlier payload";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder per case, so `before` lists only this case's table and the earlier
        // payload.
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        const fs::path table = m_folder / c.name;
        // This case gives the tool a directory where a table file should be.
        if (std::string(c.name) == "folder")
            fs::create_directories(table);
        else
            WriteFile(table, c.bytes);
        WriteFile(m_folder / "payload.txt", previous);
        const auto before = Entries();

        Finished run = Build(table, c.options);
        EXPECT_EQ(run.exitCode, c.exitCode) << run;
        EXPECT_TRUE(run.out.empty()) << run;
        // Only the first line of the error output is checked.
        const std::string first = Lines(run.err).empty() ? std::string() : Lines(run.err)[0];
        // A message is prefixed with "kickvane-feed: " and the table's path; cases without one
        // (exit code 2) expect the line to begin with "kickvane-feed: --".
        if (!c.message.empty())
            EXPECT_EQ(first.substr(0, ("kickvane-feed: " + table.string() + c.message).size()),
                      "kickvane-feed: " + table.string() + c.message)
                << run;
        else
            EXPECT_EQ(first.find("kickvane-feed: --"), 0u) << run;
        // The earlier payload still holds its text, and no file was added or removed.
        EXPECT_EQ(ReadFile(m_folder / "payload.txt"), previous);
        EXPECT_EQ(Entries(), before);
    }
}

// Gives each of the ten matches three faults, so the tool finds 30 problems in all.
TEST_F(FeedBuildTest, EveryProblemOfATableIsListedUpToALimit)
{
    Table rows = m_table;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        rows[r][Column(rows, "home_team")] = "A,B";
        rows[r][Column(rows, "away_team")] = "C,D";
        rows[r][Column(rows, "kickoff")] = "";
    }
    WriteFile(m_folder / "many.csv", Csv(rows));
    const Finished run = Build(m_folder / "many.csv");
    EXPECT_EQ(run.exitCode, 1);
    const auto lines = Lines(run.err);
    // 20 problem lines and one summary line: 30 problems minus the 20 listed leaves the "10 more"
    // of the last line.
    ASSERT_EQ(lines.size(), 21u) << run;
    EXPECT_EQ(lines[0], "kickvane-feed: " + (m_folder / "many.csv").string()
                            + ":2: home_team \"A,B\": holds a comma, which would split the record");
    EXPECT_EQ(lines[20], "kickvane-feed: and 10 more problems");
    // The folder started empty, so no payload file may exist after the refusal.
    EXPECT_FALSE(fs::exists(m_folder / "payload.txt"));
}

// JSON numbers go into the payload as they are written: no digit lost, no form changed.
TEST_F(FeedBuildTest, JsonNumbersKeepTheTextTheyAreWrittenWith)
{
    // Written unquoted into the first match only; each is expected back from inspect as exactly
    // this text.
    const std::map<std::string, std::string> numbers = {{"home_wins", "12345678901234567890123"},
                                                        {"home_draws", "-0"},
                                                        {"home_rating", "1.50e3"},
                                                        {"away_rating", "-2.5E-3"},
                                                        {"away_wins", "7"}};
    // Fields are written in header order; every other value is a quoted text taken from the
    // example.
    std::string json = "[";
    for (std::size_t r = 1; r < m_table.size(); ++r) {
        json += r == 1 ? "\n{" : ",\n{";
        for (std::size_t c = 0; c < m_table[0].size(); ++c) {
            const auto number = numbers.find(m_table[0][c]);
            // In the first match a listed field takes its bare number; everything else stays a
            // quoted string.
            const std::string value = r == 1 && number != numbers.end() ? number->second : "\"" + m_table[r][c] + "\"";
            json += (c == 0 ? "\"" : ", \"") + m_table[0][c] + "\": " + value;
        }
        json += "}";
    }
    WriteFile(m_folder / "numbers.json", json + "\n]\n");
    const Finished made = Build(m_folder / "numbers.json");
    ASSERT_EQ(made.exitCode, 0) << made;

    const Finished back = Tool({"inspect", "--payload", (m_folder / "payload.txt").string(), "--fields", "--json"});
    ASSERT_EQ(back.exitCode, 0) << back;
    // Only the first match carries the bare numbers, so only it is checked.
    const QJsonObject first = QJsonDocument::fromJson(QByteArray::fromStdString(back.out)).array()[0].toObject();
    for (const auto& [field, text] : numbers)
        EXPECT_EQ(first.value(QString::fromStdString(field)).toString().toStdString(), text) << field;
}

// A table whose payload would pass the program's limit is refused at the row that passes it, while
// it is read: the rest of the table is never read into memory, and nothing is written.
TEST_F(FeedBuildTest, ATableBeyondThePayloadLimitIsRefusedAtTheRowThatPassesIt)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitized tool reads the 134 MB table for longer than the run bound, and its shadow "
                    "memory would count against the memory bound this test is about";
#endif
    // The payload size at which the tool refuses, matching the number in the expected error
    // message.
    constexpr std::size_t kLimit = 67'108'852;
    // A normal build of the example yields its real record sizes, used to predict the line at
    // which the tool stops.
    ASSERT_EQ(Build(kExample).exitCode, 0);
    // The example's record lines and their sizes in the payload; the two sections take 12 bytes each.
    std::vector<std::size_t> recordBytes;
    const std::string example = ReadFile(m_folder / "payload.txt");
    // Starts after the payload's first line end and measures each record with its "\r\n" until the
    // line that begins with "DATA4".
    for (std::size_t start = example.find("\r\n") + 2; example.compare(start, 5, "DATA4") != 0;) {
        const std::size_t end = example.find("\r\n", start) + 2;
        recordBytes.push_back(end - start);
        start = end;
    }
    // One record per match of the example.
    ASSERT_EQ(recordBytes.size(), 10u);
    fs::remove(m_folder / "payload.txt");

    // The ten matches as plain comma-joined lines, with no quotes, repeated below to make the big
    // table.
    std::string rows;
    for (std::size_t r = 1; r < m_table.size(); ++r) {
        for (std::size_t c = 0; c < m_table[r].size(); ++c)
            rows += (c == 0 ? "" : ",") + m_table[r][c];
        rows += "\r\n";
    }
    // The table is UTF-8, the payload GBK and smaller: twice the limit in table bytes passes it well.
    std::string table = ReadFile(kExample).substr(0, ReadFile(kExample).find("\r\n") + 2);
    // Whole copies of the ten rows are added until the table reaches at least twice the limit.
    while (table.size() < 2 * kLimit)
        table += rows;
    // The passing row's line, counted from the start: the header is line 1.
    std::size_t payload = 24;
    std::size_t line = 1;
    for (std::size_t n = 0;; ++n) {
        ++line;
        payload += recordBytes[n % recordBytes.size()];
        // A total that lands exactly on the limit still passes; only a row that goes beyond it
        // ends the loop.
        if (payload > kLimit)
            break;
    }
    WriteFile(m_folder / "big.csv", table);
    // The tool's peak counts the test's own memory at the fork that starts it.
    std::string().swap(table);

    const Finished run = Build(m_folder / "big.csv");
    EXPECT_EQ(run.exitCode, 1) << run.err;
    // The whole error output is one line, naming the file and the predicted line.
    EXPECT_EQ(run.err, "kickvane-feed: " + (m_folder / "big.csv").string() + ":" + std::to_string(line)
                           + ": the payload passes 67108852 bytes, the most the program takes, with this match; "
                             "split the table\n");
    // The tool's peak memory stays within twice the limit, below what holding the whole table in
    // memory would take.
    EXPECT_LE(run.peakMemoryKiB * 1024, static_cast<long>(2 * kLimit)) << "peak memory";
    EXPECT_FALSE(fs::exists(m_folder / "payload.txt"));
}

} // namespace
