// From the operator's table to the user's window: kickvane-feed builds a feed from the example CSV
// and serves it, the real window updates from it, and every cell of its match list shows what the
// table's fields say, in the columns the list defines.
#include "ToolRunner.h"
#include "guisupport/WindowFixture.h"
#include "support/TestFiles.h"
#include "support/TestServers.h"

#include "feed/UpdateWorker.h"

#include <QLabel>
#include <QPushButton>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kv::gui::test {
namespace {

namespace fs = std::filesystem;
using namespace kv::test::tool;

// The example table every expectation here is read from; the same file is given to the tool's
// build command, so the window is checked against the table the feed was made from.
const fs::path kExample = fs::path(KICKVANE_EXAMPLES_DIR) / "matches.csv";

// The table as rows of named cells (the example has no quoted cells).
std::vector<std::map<std::string, std::string>> ReadExample()
{
    // Splits on every comma with no quote handling and keeps empty cells: "a,,b" gives "a", "",
    // "b", and a line with no comma gives one cell.
    const auto split = [](const std::string& line) {
        std::vector<std::string> cells;
        for (std::size_t from = 0;;) {
            const std::size_t comma = line.find(',', from);
            // With no comma left, npos as the length takes the rest of the line as the last cell.
            cells.push_back(line.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
            if (comma == std::string::npos)
                return cells;
            from = comma + 1;
        }
    };
    const std::string text = kv::test::ReadFile(kExample);
    std::vector<std::string> header;
    std::vector<std::map<std::string, std::string>> rows;
    // Lines end in "\r\n", so the next line starts two characters after the break. The first line
    // becomes the header, and each later line becomes one row.
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find("\r\n", start);
        const auto cells = split(text.substr(start, end - start));
        if (header.empty()) {
            header = cells;
        } else {
            std::map<std::string, std::string> row;
            // Cells are matched to header names by position, so a row's i-th cell is stored under
            // the i-th column name.
            for (std::size_t i = 0; i < cells.size(); ++i)
                row[header[i]] = cells[i];
            rows.push_back(std::move(row));
        }
        start = end + 2;
    }
    return rows;
}

// The list's 35 columns: which fields each shows, and how the pair is written.
enum class Format { Plain, Pair, Wide, Slash };
// One column of the list: the format its text is written in and the one or two table fields it
// comes from.
struct ColumnSource
{
    Format format;
    const char* home; // the field of a plain cell, or the home half of a pair
    // The away half of a pair; nullptr for Plain columns, which read only home.
    const char* away;
};

// clang-format off
const ColumnSource kColumns[35] = {
    {Format::Plain, "kickoff", nullptr},
    {Format::Plain, "competition", nullptr},
    {Format::Plain, "home_team", nullptr},
    {Format::Plain, "away_team", nullptr},
    {Format::Pair, "home_rating", "away_rating"},
    {Format::Pair, "home_recent_win", "away_recent_win"},
    {Format::Pair, "home_recent_handicap_win", "away_recent_handicap_win"},
    {Format::Pair, "home_recent_over", "away_recent_over"},
    {Format::Pair, "home_recent_even", "away_recent_even"},
    {Format::Pair, "home_results_wdl", "away_results_wdl"},
    {Format::Pair, "home_results_odd_even", "away_results_odd_even"},
    {Format::Pair, "home_results_over_under", "away_results_over_under"},
    {Format::Pair, "home_results_handicap", "away_results_handicap"},
    {Format::Wide, "home_wins", "away_wins"},
    {Format::Wide, "home_draws", "away_draws"},
    {Format::Wide, "home_losses", "away_losses"},
    {Format::Wide, "home_win_rate", "away_win_rate"},
    {Format::Wide, "home_fouls", "away_fouls"},
    {Format::Wide, "home_yellow_cards", "away_yellow_cards"},
    {Format::Wide, "home_red_cards", "away_red_cards"},
    {Format::Wide, "home_possession", "away_possession"},
    {Format::Slash, "home_shots", "away_shots"},
    {Format::Slash, "home_passes", "away_passes"},
    {Format::Wide, "home_pass_accuracy", "away_pass_accuracy"},
    {Format::Wide, "home_dribbles", "away_dribbles"},
    {Format::Wide, "home_corners", "away_corners"},
    {Format::Wide, "home_offsides", "away_offsides"},
    {Format::Slash, "home_headers", "away_headers"},
    {Format::Wide, "home_saves", "away_saves"},
    {Format::Wide, "home_tackles", "away_tackles"},
    {Format::Wide, "home_shots_off_target", "away_shots_off_target"},
    {Format::Wide, "home_shots_blocked", "away_shots_blocked"},
    {Format::Wide, "home_throw_ins", "away_throw_ins"},
    {Format::Plain, "home_logo", nullptr},
    {Format::Plain, "away_logo", nullptr},
};
// clang-format on

std::string Expected(const ColumnSource& column, std::map<std::string, std::string>& row)
{
    // at() throws when the row has no such field, so a renamed CSV column fails the test instead
    // of being compared as an empty cell.
    const std::string& home = row.at(column.home);
    // With home "3" and away "1": Plain gives "3", Pair gives "3(1)", Wide gives "3（1）" with
    // full-width parentheses, and Slash gives "3/1".
    switch (column.format) {
    case Format::Plain:
        return home;
    case Format::Pair:
        return home + "(" + row.at(column.away) + ")";
    case Format::Wide:
        return home + "（" + row.at(column.away) + "）";
    case Format::Slash:
        return home + "/" + row.at(column.away);
    }
    return {};
}

class FeedTableWindowTest : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        // A temp folder named by process id and test name, emptied first so files from an earlier
        // run cannot be mistaken for this run's payload or log.
        m_folder = fs::temp_directory_path()
                   / ("kv-feedtable-" + std::to_string(::getpid()) + "-"
                      + testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
    }
    void TearDown() override
    {
        // Shutdown of the port starts before the launcher and server are released. The base
        // fixture's teardown runs after them, and the folder is removed last because the server's
        // log is in it.
        m_port->BeginShutdown();
        m_launcher.reset();
        m_server.reset();
        WindowTest::TearDown();
        fs::remove_all(m_folder);
    }

    fs::path m_folder;
    // The serve process the window fetches from; it stays alive for the whole test so the launcher
    // can reach it.
    std::unique_ptr<Background> m_server;
    std::unique_ptr<feed::UpdateLauncher> m_launcher;
};

TEST_F(FeedTableWindowTest, TheListShowsTheTableBuiltAndServedByTheFeedTool)
{
    const fs::path payload = m_folder / "payload.txt";
    // The notice given here has to show up at the end of the window title once the update is done.
    const Finished built = Tool({"build", kExample.string(), "--out", payload.string(), "--page-view-id", "1234567",
                                 "--notice", "本周赛事已更新，祝观赛愉快！"});
    ASSERT_EQ(built.exitCode, 0) << built;

    // Port 0 lets the server choose a free port; the test reads it back from the server's output.
    m_server = std::make_unique<Background>(
        std::vector<std::string>{kTool, "serve", "--payload", payload.string(), "--port", "0"}, m_folder / "serve.log");
    const std::string marker = "on http://127.0.0.1:";
    std::string output;
    // Polls every 20 ms until the server exits, kRunBound passes, or ", token " appears. That text
    // comes after the port, so once it is there the port digits are complete.
    for (const auto deadline = Clock::now() + kRunBound;
         Clock::now() < deadline && m_server->Running()
         && (output = m_server->Output()).find(", token ") == std::string::npos;)
        std::this_thread::sleep_for(20ms);
    ASSERT_NE(output.find(marker), std::string::npos) << output;

    feed::FeedEndpoints endpoints;
    endpoints.dataServer =
        "http://127.0.0.1:" + std::to_string(std::atoi(output.c_str() + output.find(marker) + marker.size()));
    endpoints.analyticsHost = "127.0.0.1:" + std::to_string(kv::test::UnusedPort());
    m_launcher = std::make_unique<feed::UpdateLauncher>(m_state, *m_port, endpoints);
    // The press handler and the click handler both go to the launcher, and one real mouse click on
    // the update button then starts the update.
    m_window->setUpdatePressedHandler([this] { m_launcher->OnUpdatePressed(); });
    m_window->setUpdateHandler([this] { m_launcher->OnUpdateClicked(); });
    QTest::mouseClick(&m_window->updateButton(), Qt::LeftButton);
    // Waits while Qt events are processed until the launcher is idle and the update button is
    // enabled again, which means the update has finished.
    ASSERT_TRUE(ProcessEventsUntil([this] { return !m_launcher->Running() && m_window->updateButton().isEnabled(); }));

    auto table = ReadExample();
    // The example has ten match rows, and the list must hold the same ten.
    ASSERT_EQ(table.size(), 10u);
    ASSERT_EQ(m_port->RowCount(), 10);
    // The label must show 10, the same count as the rows.
    EXPECT_EQ(Find<QLabel>("标签31")->text(), QStringLiteral("10"));
    EXPECT_TRUE(m_window->windowTitle().endsWith(QStringLiteral("→→→本周赛事已更新，祝观赛愉快！")))
        << m_window->windowTitle().toStdString();
    // Checks all 35 columns of every row. The list's GBK text is converted to UTF-8 before it is
    // compared with the CSV's text, and a failure names the row and column.
    for (int row = 0; row < 10; ++row) {
        for (int column = 0; column < 35; ++column) {
            EXPECT_EQ(text::GbkToUtf8(m_port->CellText(row, column)),
                      Expected(kColumns[column], table[static_cast<std::size_t>(row)]))
                << "row " << row << ", column " << column;
        }
    }
}

} // namespace
} // namespace kv::gui::test
