// The double click end to end: the real window, rows from the feed server on loopback, logos from
// its image path, and image hosts that misbehave.
#include "guisupport/WindowFixture.h"
#include "support/TestServers.h"

#include "FeedServer.h"
#include "KickvaneConfig.h"
#include "gui/Controls.h"
#include "detail/DetailPanel.h"
#include "detail/TeamLogo.h"
#include "DemoPayload.h"
#include "DemoLogo.h"
#include "feed/UpdateWorker.h"
#include "text/TextScan.h"
#include "codec/GzipCodec.h"

#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QTextEdit>

#include <httplib.h>

#include <filesystem>
#include <fstream>

namespace kv::app::test {
namespace {

namespace fs = std::filesystem;

bool AnyMessageOpen()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(widget) && widget->isVisible())
            return true;
    return false;
}

class DetailPanelTest : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        m_window->setDetailHandler([this] { FillDetailPanel(*m_port, m_imageHost); });
    }

    // Selects `row` (or nothing for -1) and double-clicks the list as a user would.
    void DoubleClickRow(int row)
    {
        ReportListView& list = m_window->reportList();
        QPoint where(20, list.viewport()->height() - 4); // below the rows
        if (row >= 0) {
            const QModelIndex index = list.model()->index(row, 0);
            list.scrollTo(index);
            where = list.visualRect(index).center();
        } else {
            list.clearSelection();
        }
        QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, where);
    }

    QString Caption(const char* name) const
    {
        if (auto* label = Find<QLabel>(name))
            return label->text();
        return Find<QGroupBox>(name)->title();
    }

    std::string CaptionGbk(const char* name) const { return text::Utf8ToGbk(Caption(name).toStdString()); }
    std::string BoxGbk(int number) const
    {
        const std::string name = "超级编辑框" + std::to_string(number);
        return text::Utf8ToGbk(Find<QTextEdit>(name.c_str())->toPlainText().toStdString());
    }
    bool HasPicture(const char* name) const { return Find<PictureBox>(name)->hasPicture(); }

    // Every control of the panel against the cells of `row`.
    void ExpectPanelShows(const std::vector<std::string>& cells)
    {
        const auto home = [](const std::string& cell) { return std::string(text::LeftOf(cell, "(")); };
        const auto away = [](const std::string& cell) { return std::string(text::Between(cell, "(", ")")); };
        EXPECT_EQ(CaptionGbk("分组框1"), cells[1]);
        EXPECT_EQ(CaptionGbk("标签_开赛时间"), cells[0]);
        EXPECT_EQ(CaptionGbk("标签_主队名"), cells[2]);
        EXPECT_EQ(CaptionGbk("标签_客队名"), cells[3]);
        EXPECT_EQ(CaptionGbk("标签_评分a"), home(cells[4]));
        EXPECT_EQ(CaptionGbk("标签_评分b"), away(cells[4]));
        for (int column = 5; column <= 8; ++column) {
            EXPECT_EQ(CaptionGbk(("标签" + std::to_string(column - 2)).c_str()), home(cells[column])) << column;
            EXPECT_EQ(CaptionGbk(("标签" + std::to_string(column + 2)).c_str()), away(cells[column])) << column;
        }
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(BoxGbk(1 + i), home(cells[9 + i])) << i;
            EXPECT_EQ(BoxGbk(5 + i), away(cells[9 + i])) << i;
        }
        for (int column = 13; column <= 32; ++column)
            EXPECT_EQ(CaptionGbk(("标签" + std::to_string(column - 2)).c_str()), cells[column]) << column;
    }

    static std::vector<std::string> Row(std::vector<std::string> leading, std::string homeLogo = {},
                                        std::string awayLogo = {})
    {
        leading.resize(35);
        leading[33] = std::move(homeLogo);
        leading[34] = std::move(awayLogo);
        return leading;
    }

    std::string m_imageHost = "127.0.0.1:1";
};

TEST_F(DetailPanelTest, AnUpdateThenADoubleClickFillsEveryControlAndBothLogos)
{
    const fs::path folder = fs::temp_directory_path() / ("kv-detail-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::string payload = MakeDemoPayload(30, 11);
    std::ofstream(folder / "payload.txt", std::ios::binary) << payload;
    ASSERT_GT(MakeDemoLogos(payload, folder / "logos"), 0);
    feed::FeedServerOptions options;
    options.payloadFile = folder / "payload.txt";
    options.logosDir = folder / "logos";
    options.password = config::kFeedPassword;
    options.port = 0;
    feed::FeedServer server(options);
    ASSERT_TRUE(server.Start()) << server.ErrorText();
    m_imageHost = "127.0.0.1:" + std::to_string(server.Port());

    FeedEndpoints endpoints;
    endpoints.dataServer = "http://" + m_imageHost;
    endpoints.analyticsHost = "127.0.0.1:" + std::to_string(kv::test::UnusedPort());
    UpdateLauncher launcher(m_state, *m_port, endpoints);
    m_window->setUpdateHandler([&] { launcher.OnUpdateClicked(); });
    QTest::mouseClick(&m_window->updateButton(), Qt::LeftButton);
    ASSERT_TRUE(ProcessEventsUntil([&] { return !launcher.Running() && m_window->updateButton().isEnabled(); }));
    ASSERT_EQ(m_port->RowCount(), 30);

    for (const int row : {0, 17, 29}) {
        SCOPED_TRACE(row);
        std::vector<std::string> cells;
        for (int column = 0; column < 35; ++column)
            cells.push_back(m_port->CellText(row, column));
        ASSERT_FALSE(cells[33].empty());
        DoubleClickRow(row);
        ExpectPanelShows(cells);
        EXPECT_TRUE(HasPicture("图片框1"));
        EXPECT_TRUE(HasPicture("图片框2"));
    }
    EXPECT_FALSE(AnyMessageOpen());
    server.Stop();
    fs::remove_all(folder);
}

TEST_F(DetailPanelTest, HomeAndAwayPartsFollowTheFirstBrackets)
{
    // (cell 4, expected rating home, expected rating away)
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"7.25(6.80)", "7.25", "6.80"},
        {"1(2)(3)", "1", "2"},
        {"5.5(", "5.5", ""},
        {"(6.1)", "", "6.1"},
        {"7.0", "", ""},
        {"", "", ""},
    };
    for (const auto& [cell, home, away] : cases) {
        SCOPED_TRACE(cell);
        m_port->ClearRows();
        std::vector<std::string> cells(35, cell);
        cells[1] = Gbk("英超");
        cells[13] = Gbk("3（2）");
        cells[21] = "12/9";
        cells[33].clear();
        cells[34].clear();
        m_port->AppendRow(cells);
        DoubleClickRow(0);
        EXPECT_EQ(CaptionGbk("标签_评分a"), home);
        EXPECT_EQ(CaptionGbk("标签_评分b"), away);
        ExpectPanelShows(cells);
        // No logo names: the default logo for both teams.
        EXPECT_TRUE(HasPicture("图片框1"));
        EXPECT_TRUE(HasPicture("图片框2"));
    }
}

TEST_F(DetailPanelTest, ADoubleClickWithoutASelectedRowChangesNothing)
{
    DoubleClickRow(-1); // empty list
    m_port->AppendRow(Row({Gbk("12-11 20:00"), Gbk("德甲")}));
    m_port->SetControlText("分组框1", "keep");
    m_port->SetControlText("标签11", "keep");
    DoubleClickRow(-1);
    EXPECT_EQ(m_window->currentRow(), -1);
    EXPECT_EQ(Caption("分组框1"), QStringLiteral("keep"));
    EXPECT_EQ(Caption("标签11"), QStringLiteral("keep"));
    EXPECT_FALSE(HasPicture("图片框1"));
}

TEST_F(DetailPanelTest, BadLogosLeaveTheBoxWithoutAPictureAndSayNothing)
{
    const std::string png = MakeDemoLogo("good.png");
    httplib::Server images;
    images.Get(R"(/Image/team/images/(.*))", [&](const httplib::Request& request, httplib::Response& response) {
        const std::string name = request.matches[1];
        if (name == "good.png")
            response.set_content(GzipCodec().Compress(png), "image/png");
        else if (name == "plain.png")
            response.set_content(png, "image/png");
        else if (name == "bomb.png") // a small body that unpacks beyond the limit
            response.set_content(GzipCodec().Compress(std::string(kMaxLogoBytes + 1, '\0')), "image/png");
        else if (name == "badcrc.png") {
            std::string gzip = GzipCodec().Compress(png);
            gzip[gzip.size() - 8] ^= 0x01; // CRC-32 of the trailer
            response.set_content(gzip, "image/png");
        } else if (name == "truncated.png")
            response.set_content(GzipCodec().Compress(png.substr(0, png.size() / 2)), "image/png");
        else if (name == "huge.png")
            response.set_content(std::string(kMaxLogoBytes + 4096, 'x'), "image/png");
        else
            response.status = 404;
    });
    kv::test::RunningServer running(images);
    m_imageHost = "127.0.0.1:" + std::to_string(running.Port());

    // (home logo, away logo, home shows a picture, away shows a picture)
    const std::tuple<std::string, std::string, bool, bool> cases[] = {
        {"good.png", "plain.png", true, false},
        {"bomb.png", "good.png", false, true},
        {"good.png", "huge.png", true, false},
        {"missing.png", "", false, true},
        {"badcrc.png", "truncated.png", false, false},
    };
    for (const auto& [home, away, homeShown, awayShown] : cases) {
        SCOPED_TRACE(home + " " + away);
        m_port->ClearRows();
        m_port->AppendRow(Row({"t", "c"}, home, away));
        DoubleClickRow(0);
        EXPECT_EQ(HasPicture("图片框1"), homeShown);
        EXPECT_EQ(HasPicture("图片框2"), awayShown);
    }

    // An image host nobody listens on.
    m_imageHost = "127.0.0.1:" + std::to_string(kv::test::UnusedPort());
    m_port->ClearRows();
    m_port->AppendRow(Row({"t", "c"}, "good.png", "good.png"));
    DoubleClickRow(0);
    EXPECT_FALSE(HasPicture("图片框1"));
    EXPECT_FALSE(HasPicture("图片框2"));
    EXPECT_FALSE(AnyMessageOpen());
}

TEST(TeamLogo, RequestCarriesTheHeaderBlockAndTheNameByteForByte)
{
    kv::test::RawServer server(kv::test::RawServer::Answer("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"));
    const std::string host = "127.0.0.1:" + std::to_string(server.Port());
    EXPECT_TRUE(FetchTeamLogo("a b.png", host).empty());
    ASSERT_EQ(server.Requests().size(), 1u);
    const std::string request = server.Requests().front();
    // The name goes out as given; only bytes that cannot stand in a request line are escaped on the wire.
    EXPECT_EQ(request.substr(0, request.find("\r\n")), "GET /Image/team/images/a%20b.png HTTP/1.1");
    EXPECT_EQ(request.substr(request.find("\r\n") + 2), TeamLogoHeaderBlock(host) + "\r\n");
}

} // namespace
} // namespace kv::app::test
