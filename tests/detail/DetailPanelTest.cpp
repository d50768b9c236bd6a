// The double click end to end: the real window, rows from the feed server on loopback, logos from
// its image path, and image hosts that misbehave.
#include "guisupport/TestPictures.h"
#include "guisupport/WindowFixture.h"
#include "support/ProcessMemory.h"
#include "support/TestServers.h"

#include "DemoLogo.h"
#include "DemoPayload.h"
#include "FeedServer.h"
#include "KickvaneConfig.h"
#include "base/WindowPort.h"
#include "codec/GzipCodec.h"
#include "detail/DetailPanel.h"
#include "detail/LogoFetcher.h"
#include "detail/TeamLogo.h"
#include "feed/UpdateWorker.h"
#include "gui/Controls.h"
#include "gui/Picture.h"
#include "gui/ReportListModel.h"
#include "text/TextScan.h"

#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QTextEdit>
#include <QTimer>

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace kv::gui::test {
namespace {

namespace fs = std::filesystem;

bool AnyMessageOpen()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(widget) && widget->isVisible())
            return true;
    return false;
}

// An image host on loopback that answers every logo name with MakeDemoLogo(name), gzip-coded. The
// answer for a name it was told to hold waits until that name is released.
class ImageHost
{
public:
    ImageHost()
    {
        m_server.Get(R"(/Image/team/images/(.*))",
                     [this](const httplib::Request& request, httplib::Response& response) {
                         const std::string name = request.matches[1];
                         {
                             std::unique_lock lock(m_mutex);
                             m_requests.push_back(name);
                             m_changed.wait(lock, [&] { return m_closing || !m_held.contains(name); });
                             m_served.insert(name);
                         }
                         response.set_content(GzipCodec().Compress(MakeDemoLogo(name)), "image/png");
                     });
        m_running = std::make_unique<kv::test::RunningServer>(m_server);
    }

    ~ImageHost()
    {
        {
            std::lock_guard lock(m_mutex);
            m_closing = true;
        }
        m_changed.notify_all();
        m_running.reset();
    }

    std::string Host() const { return "127.0.0.1:" + std::to_string(m_running->Port()); }

    void Hold(const std::string& name)
    {
        std::lock_guard lock(m_mutex);
        m_held.insert(name);
    }

    void Release(const std::string& name)
    {
        {
            std::lock_guard lock(m_mutex);
            m_held.erase(name);
        }
        m_changed.notify_all();
    }

    // The names asked for, in arrival order.
    std::vector<std::string> Requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

    bool Served(const std::string& name) const
    {
        std::lock_guard lock(m_mutex);
        return m_served.contains(name);
    }

private:
    httplib::Server m_server;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_requests;
    std::set<std::string> m_held;
    std::set<std::string> m_served;
    bool m_closing = false;
    std::unique_ptr<kv::test::RunningServer> m_running;
};

class DetailPanelTest : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        UseImageHost("127.0.0.1:1");
        m_window->setDetailHandler([this] { FillDetailPanel(*m_port, *m_logos); });
    }

    void TearDown() override
    {
        if (m_port)
            m_port->BeginShutdown(); // the fetcher may be waiting on the window
        m_logos.reset();
        WindowTest::TearDown();
    }

    void UseImageHost(const std::string& host)
    {
        if (m_logos) {
            ASSERT_TRUE(LogosSettle());
        }
        m_logos.reset();
        m_logos = std::make_unique<LogoFetcher>(*m_port, host);
    }

    // Handles events until the fetcher has nothing left to do.
    bool LogosSettle()
    {
        return ProcessEventsUntil([this] { return m_logos->Idle(); });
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
    // The box shows the demo logo drawn for `fileName`, as the window decodes it for the box.
    bool Shows(const char* name, const std::string& fileName) const
    {
        const QImage shown = Find<PictureBox>(name)->pixmap().toImage();
        const Picture decoded = DecodePicture(MakeDemoLogo(fileName), Find<PictureBox>(name)->pictureSize());
        const QImage expected = decoded.empty() ? QImage() : decoded.frames.front();
        return !shown.isNull() && !expected.isNull()
               && shown.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                      == expected.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }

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

    std::unique_ptr<LogoFetcher> m_logos;
};

TEST_F(DetailPanelTest, AnUpdateThenADoubleClickFillsEveryControlAndBothLogos)
{
    const fs::path folder = fs::temp_directory_path() / ("kv-detail-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::string payload = MakeDemoPayload(30, 11);
    std::ofstream(folder / "payload.txt", std::ios::binary) << payload;
    ASSERT_GT(MakeDemoLogos(payload, folder / "logos"), 0);
    server::FeedServerOptions options;
    options.payloadFile = folder / "payload.txt";
    options.logosDir = folder / "logos";
    options.password = config::kFeedPassword;
    options.port = 0;
    server::FeedServer server(options);
    ASSERT_TRUE(server.Start()) << server.ErrorText();
    const std::string host = "127.0.0.1:" + std::to_string(server.Port());
    UseImageHost(host);

    feed::FeedEndpoints endpoints;
    endpoints.dataServer = "http://" + host;
    endpoints.analyticsHost = "127.0.0.1:" + std::to_string(kv::test::UnusedPort());
    feed::UpdateLauncher launcher(m_state, *m_port, endpoints);
    m_window->setUpdatePressedHandler([&] { launcher.OnUpdatePressed(); });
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
        ASSERT_TRUE(LogosSettle());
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
        {"7.25(6.80)", "7.25", "6.80"}, {"1(2)(3)", "1", "2"}, {"5.5(", "5.5", ""},
        {"(6.1)", "", "6.1"},           {"7.0", "", ""},       {"", "", ""},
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
        // No logo names: the default logo for both teams, decoded by the fetcher.
        ASSERT_TRUE(LogosSettle());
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
    UseImageHost("127.0.0.1:" + std::to_string(running.Port()));

    // (home logo, away logo, home shows a picture, away shows a picture)
    const std::tuple<std::string, std::string, bool, bool> cases[] = {
        {"good.png", "plain.png", true, false},        {"bomb.png", "good.png", false, true},
        {"good.png", "huge.png", true, false},         {"missing.png", "", false, true},
        {"badcrc.png", "truncated.png", false, false},
    };
    for (const auto& [home, away, homeShown, awayShown] : cases) {
        SCOPED_TRACE(home + " " + away);
        m_port->ClearRows();
        m_port->AppendRow(Row({"t", "c"}, home, away));
        DoubleClickRow(0);
        ASSERT_TRUE(LogosSettle());
        EXPECT_EQ(HasPicture("图片框1"), homeShown);
        EXPECT_EQ(HasPicture("图片框2"), awayShown);
    }

    // An image host nobody listens on.
    UseImageHost("127.0.0.1:" + std::to_string(kv::test::UnusedPort()));
    m_port->ClearRows();
    m_port->AppendRow(Row({"t", "c"}, "good.png", "good.png"));
    DoubleClickRow(0);
    ASSERT_TRUE(LogosSettle());
    EXPECT_FALSE(HasPicture("图片框1"));
    EXPECT_FALSE(HasPicture("图片框2"));
    EXPECT_FALSE(AnyMessageOpen());
}

// A logo that is a small file but a large picture: a 5600 x 5600 PNG of about two kilobytes gzip-coded is
// refused by its size before it is decoded, and its box stays empty; one at the edge of the budget
// (4096 x 4096) is decoded on the fetcher's thread, scaled down as it is read. Neither holds up the
// window while it arrives, nor takes more than a few MiB.
TEST_F(DetailPanelTest, LargePicturesNeitherFreezeTheWindowNorFillItsMemory)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr bool sanitized = true;
#else
    constexpr bool sanitized = false;
#endif
    const std::string huge = GzipCodec().Compress(kv::test::SolidPng(5600, 5600, {200, 30, 40}));
    const std::string edge = GzipCodec().Compress(kv::test::SolidPng(4096, 4096, {20, 40, 220}));
    ASSERT_LT(huge.size(), 4096u);
    httplib::Server images;
    images.Get(R"(/Image/team/images/(.*))", [&](const httplib::Request& request, httplib::Response& response) {
        const std::string name = request.matches[1];
        response.set_content(name == "huge.png" ? huge : edge, "image/png");
    });
    kv::test::RunningServer running(images);
    UseImageHost("127.0.0.1:" + std::to_string(running.Port()));
    m_port->AppendRow(Row({"t", "warm-up"}));
    m_port->AppendRow(Row({"t", "c"}, "huge.png", "edge.png"));
    DoubleClickRow(0); // the codec library is loaded by the first fill
    ASSERT_TRUE(LogosSettle());

    // The GUI thread's longest wait between two ticks of a 5 ms timer.
    qint64 longestStallMs = 0;
    QElapsedTimer sinceTick;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, &ticker,
                     [&] { longestStallMs = std::max(longestStallMs, sinceTick.restart()); });
    ASSERT_TRUE(kv::test::ResetPeakResidentSize());
    const long long residentBefore = kv::test::ProcessStatusBytes("VmRSS");
    ticker.start(5);
    sinceTick.start();
    DoubleClickRow(1);
    ASSERT_TRUE(LogosSettle());
    ticker.stop();

    EXPECT_FALSE(HasPicture("图片框1")) << "beyond the pixel budget";
    ASSERT_TRUE(HasPicture("图片框2"));
    const QImage shown = Find<PictureBox>("图片框2")->pixmap().toImage();
    EXPECT_EQ(shown.size(), Find<PictureBox>("图片框2")->pictureSize());
    EXPECT_EQ(shown.pixelColor(shown.width() / 2, shown.height() / 2), QColor(20, 40, 220));
    // Decoding such a picture on the GUI thread stalls it for most of a second; the bound leaves room
    // for a machine busy with other tests.
    EXPECT_LT(longestStallMs, 300);
    if (!sanitized) {
        EXPECT_LT(kv::test::ProcessStatusBytes("VmHWM"), residentBefore + (6 << 20));
    }
}

// The window as the fetcher sees it, noting the thread of every picture handed over. Each window decodes
// a picture on the thread that hands it over, so that thread is where the decoding runs.
class PictureThreads final : public WindowPort
{
public:
    explicit PictureThreads(WindowPort& window)
        : m_window(window)
    {
    }

    std::vector<std::thread::id> Threads()
    {
        std::lock_guard lock(m_mutex);
        return m_threads;
    }

    std::string Caption() override { return m_window.Caption(); }
    void SetCaption(std::string_view gbk) override { m_window.SetCaption(gbk); }
    void FocusMainWindow() override { m_window.FocusMainWindow(); }
    void Post(std::function<void()> work) override { m_window.Post(std::move(work)); }
    void ShowMessage(std::string_view text, std::string_view title) override { m_window.ShowMessage(text, title); }
    void SetUpdateButtonEnabled(bool enabled) override { m_window.SetUpdateButtonEnabled(enabled); }
    void ClearRows() override { m_window.ClearRows(); }
    int RowCount() override { return m_window.RowCount(); }
    int AppendRow(ListRow row) override { return m_window.AppendRow(std::move(row)); }
    int CurrentRow() override { return m_window.CurrentRow(); }
    std::string CellText(int row, int column) override { return m_window.CellText(row, column); }
    void SetControlText(std::string_view name, std::string_view gbk) override { m_window.SetControlText(name, gbk); }
    void SetPicture(std::string_view name, std::string_view bytes) override
    {
        Note(bytes);
        m_window.SetPicture(name, bytes);
    }
    void SetPictureIf(std::string_view name, std::string_view bytes, const std::function<bool()>& wanted) override
    {
        Note(bytes);
        m_window.SetPictureIf(name, bytes, wanted);
    }
    RichEditPort* RichEdit(std::string_view name) override { return m_window.RichEdit(name); }

private:
    void Note(std::string_view bytes)
    {
        if (bytes.empty())
            return; // emptying a box decodes nothing
        std::lock_guard lock(m_mutex);
        m_threads.push_back(std::this_thread::get_id());
    }

    WindowPort& m_window;
    std::mutex m_mutex;
    std::vector<std::thread::id> m_threads;
};

// Nothing is decoded on the window's thread: neither the default logo nor a downloaded one, nor one
// that unpacks to far more than the limit.
TEST_F(DetailPanelTest, PicturesAreUnpackedAndDecodedOffTheWindowsThread)
{
    const std::string bomb = GzipCodec().Compress(std::string(64u << 20, '\0'));
    httplib::Server images;
    images.Get(R"(/Image/team/images/(.*))", [&](const httplib::Request& request, httplib::Response& response) {
        const std::string name = request.matches[1];
        response.set_content(name == "bomb.png" ? bomb : GzipCodec().Compress(MakeDemoLogo(name)), "image/png");
    });
    kv::test::RunningServer running(images);
    PictureThreads window(*m_port);
    LogoFetcher logos(window, "127.0.0.1:" + std::to_string(running.Port()));
    m_window->setDetailHandler([&] { FillDetailPanel(window, logos); });
    m_port->AppendRow(Row({"t", "c"}, "good.png", ""));
    m_port->AppendRow(Row({"t", "c"}, "", "bomb.png"));
    for (const int row : {0, 1}) {
        SCOPED_TRACE(row);
        DoubleClickRow(row);
        ASSERT_TRUE(ProcessEventsUntil([&] { return logos.Idle(); }));
    }
    EXPECT_TRUE(HasPicture("图片框1")) << "the default logo";
    EXPECT_FALSE(HasPicture("图片框2")) << "beyond the limit";
    const std::vector<std::thread::id> threads = window.Threads();
    EXPECT_EQ(threads.size(), 3u) << "the good logo and two default logos";
    for (const std::thread::id thread : threads)
        EXPECT_NE(thread, std::this_thread::get_id());
    m_window->setDetailHandler([this] { FillDetailPanel(*m_port, *m_logos); });
}

// Enter opens the row as a double click does, and the program's handling (the coloured result strings
// give the focus to the main window) leaves the focus on the list: the keys go on choosing rows.
TEST_F(DetailPanelTest, EnterOnARowFillsThePanelAndTheListKeepsTheFocus)
{
    m_port->AppendRow(Row({"t", "first", "h", "a", "7(6)", "", "", "", "", Gbk("胜平负(负平胜)")}));
    m_port->AppendRow(Row({"t", "second"}));
    ReportListView& list = m_window->reportList();
    m_window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
    list.setFocus(Qt::TabFocusReason);
    list.selectionModel()->setCurrentIndex(m_window->reportModel().index(0, 0), QItemSelectionModel::NoUpdate);
    QTest::keyClick(&list, Qt::Key_Return);
    EXPECT_EQ(Caption("分组框1"), QStringLiteral("first"));
    EXPECT_EQ(QApplication::focusWidget(), &list);
    QTest::keyClick(&list, Qt::Key_Down);
    EXPECT_EQ(m_port->CurrentRow(), 1);
    ASSERT_TRUE(LogosSettle());
}

TEST_F(DetailPanelTest, TextsAreThereAtOnceAndEachLogoWhenItArrivesHomeFirst)
{
    ImageHost host;
    UseImageHost(host.Host());
    // (home logo, away logo): an empty name shows the default logo without waiting for the other
    // box's download, and is not asked for.
    const std::pair<std::string, std::string> cases[] = {
        {"h1.png", "a1.png"},
        {"", "a2.png"},
        {"h3.png", ""},
    };
    for (const auto& logos : cases) {
        const std::string& home = logos.first;
        const std::string& away = logos.second;
        SCOPED_TRACE(home + " " + away);
        host.Hold(home);
        host.Hold(away);
        m_port->ClearRows();
        const std::vector<std::string> cells = Row({Gbk("12-11 20:00"), Gbk("德甲"), Gbk("拜仁"), Gbk("多特"),
                                                    "7.25(6.80)", "60(40)", "", "", "", Gbk("胜平负(负负胜)")},
                                                   home, away);
        m_port->AppendRow(cells);
        std::vector<std::string> expected = host.Requests();

        DoubleClickRow(0);
        ExpectPanelShows(cells);
        EXPECT_TRUE(ProcessEventsUntil(
            [&] { return HasPicture("图片框1") == home.empty() && HasPicture("图片框2") == away.empty(); }));
        for (const auto& [box, name] : {std::pair{"图片框1", home}, std::pair{"图片框2", away}}) {
            if (name.empty())
                continue;
            expected.push_back(name);
            ASSERT_TRUE(ProcessEventsUntil([&] { return host.Requests().size() == expected.size(); }));
            EXPECT_EQ(host.Requests(), expected); // one at a time: the away logo only after the home logo
            EXPECT_FALSE(HasPicture(box));
            host.Release(name);
            // Named captures: clang before 16 cannot capture structured bindings.
            ASSERT_TRUE(ProcessEventsUntil([&, box = box, &name = name] { return Shows(box, name); }));
        }
        ASSERT_TRUE(LogosSettle());
        EXPECT_EQ(host.Requests(), expected);
        ExpectPanelShows(cells);
    }
}

TEST_F(DetailPanelTest, ALogoOfAnEarlierDoubleClickIsNeverShown)
{
    ImageHost host;
    UseImageHost(host.Host());
    // The first row's home logo is still downloading when the second row is double-clicked, or it has
    // arrived and waits for the window, which is busy with the second double click.
    for (const bool stillDownloading : {true, false}) {
        SCOPED_TRACE(stillDownloading ? "still downloading" : "waiting for the window");
        const std::string tag = stillDownloading ? "d-" : "w-";
        const std::string firstHome = tag + "a-home.png", secondHome = tag + "b-home.png";
        const std::string secondAway = tag + "b-away.png";
        m_port->ClearRows();
        m_port->AppendRow(Row({"t", "A"}, firstHome, tag + "a-away.png"));
        m_port->AppendRow(Row({"t", "B"}, secondHome, secondAway));
        host.Hold(secondHome);
        if (stillDownloading)
            host.Hold(firstHome);
        const std::size_t before = host.Requests().size();

        DoubleClickRow(0);
        if (stillDownloading) {
            ASSERT_TRUE(ProcessEventsUntil([&] { return host.Requests().size() == before + 1; }));
        } else {
            // No events handled from here to the second double click: the picture cannot be shown.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangMs);
            while (!host.Served(firstHome) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_TRUE(host.Served(firstHome));
            std::this_thread::sleep_for(std::chrono::milliseconds(300)); // unpacked and handed over
        }
        DoubleClickRow(1);
        EXPECT_EQ(Caption("分组框1"), QStringLiteral("B"));
        host.Release(firstHome);

        // The second row's home logo is asked for only once the first row's is done with.
        ASSERT_TRUE(ProcessEventsUntil([&] { return host.Requests().size() == before + 2; }));
        EXPECT_FALSE(HasPicture("图片框1"));
        EXPECT_FALSE(HasPicture("图片框2"));
        host.Release(secondHome);
        ASSERT_TRUE(LogosSettle());
        EXPECT_TRUE(Shows("图片框1", secondHome));
        EXPECT_TRUE(Shows("图片框2", secondAway));
        const std::vector<std::string> requests = host.Requests();
        EXPECT_EQ(std::vector<std::string>(requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end()),
                  (std::vector<std::string>{firstHome, secondHome, secondAway}));
    }
}

TEST_F(DetailPanelTest, QuickDoubleClicksOnManyRowsEndWithTheLastRowsLogos)
{
    ImageHost host;
    UseImageHost(host.Host());
    constexpr int kRows = 12;
    for (int row = 0; row < kRows; ++row) {
        const std::string n = std::to_string(row);
        m_port->AppendRow(Row({"t", "c" + n}, "h" + n + ".png", "a" + n + ".png"));
    }
    for (int round = 0; round < 3; ++round) {
        for (int row = 0; row < kRows; ++row) {
            DoubleClickRow(row);
            if (row % 3 == 0)
                QApplication::processEvents(); // now and then the window catches up, as between clicks
        }
    }
    EXPECT_EQ(Caption("分组框1"), QStringLiteral("c11"));
    ASSERT_TRUE(LogosSettle());
    EXPECT_TRUE(Shows("图片框1", "h11.png"));
    EXPECT_TRUE(Shows("图片框2", "a11.png"));
    EXPECT_FALSE(Shows("图片框1", "h10.png"));
    // Superseded fills are dropped, not queued: at most the one under way is started besides the last.
    const std::vector<std::string> requests = host.Requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_LE(requests.size(), 2u * 3 * kRows);
    EXPECT_EQ(requests[requests.size() - 2], "h11.png");
    EXPECT_EQ(requests.back(), "a11.png");
}

// The window closes while the fetcher waits on the image host, or on the window to show a picture; the
// fetcher then stops at once and leaves the window alone.
class CloseDuringFetchTest : public DetailPanelTest, public testing::WithParamInterface<bool>
{
};

TEST_P(CloseDuringFetchTest, StopsTheFetcher)
{
    const bool waitsOnHost = GetParam();
    // A host that takes every request and never answers.
    kv::test::RawServer stalled([](int, const std::string&, const std::atomic<bool>& stopping) {
        while (!stopping.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    ImageHost host;
    UseImageHost(waitsOnHost ? "127.0.0.1:" + std::to_string(stalled.Port()) : host.Host());
    m_port->AppendRow(Row({"t", "c"}, "home.png", "away.png"));
    DoubleClickRow(0);
    if (waitsOnHost) {
        ASSERT_TRUE(ProcessEventsUntil([&] { return !stalled.Requests().empty(); }));
    } else {
        // No events handled from here on: the picture cannot be shown.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangMs);
        while (!host.Served("home.png") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(host.Served("home.png"));
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // unpacked and handed over
    }
    m_window->close();
    m_logos->Stop();
    EXPECT_TRUE(m_logos->Idle());
    m_logos->Stop(); // again: nothing left to do
    QApplication::processEvents();
    EXPECT_FALSE(HasPicture("图片框1"));
    EXPECT_FALSE(HasPicture("图片框2"));
}

INSTANTIATE_TEST_SUITE_P(WaitingOn, CloseDuringFetchTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& param) { return param.param ? "Host" : "Window"; });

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
} // namespace kv::gui::test
