// A stop while the worker takes in a large valid feed: it returns within a second and shows nothing
// more, whether the stop comes while the body is digested and deciphered or while its records are parsed.
// The worker runs on its own thread against a loopback data server, with a window that keeps rows.
#include "PayloadEncryptor.h"
#include "RowCollector.h"
#include "support/TestServers.h"

#include "KickvaneConfig.h"
#include "base/AppState.h"
#include "feed/MatchRecord.h"
#include "feed/PayloadCipher.h"
#include "feed/UpdateWorker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace kv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A record line of the feed: 64 comma pieces with both sub-records.
std::string RecordLine(int n)
{
    std::string line;
    for (int f = 0; f < 19; ++f)
        line += "h" + std::to_string(f) + ",";
    line += "x" + std::to_string(n) + "DATA1v0,";
    for (int v = 1; v <= 21; ++v)
        line += std::to_string(v) + ",";
    line += "DATA1DATA2w0,";
    for (int v = 1; v <= 21; ++v)
        line += std::to_string(v) + ",";
    return line + "DATA2";
}

// A payload of about `bytes` bytes of record lines.
std::string LargePayload(std::size_t bytes)
{
    std::string payload = "DATA3idDATA3";
    for (int n = 0; payload.size() < bytes; ++n)
        payload += "\r\n" + RecordLine(n);
    return payload;
}

// A data server for one feed: /MAX gives its token, /LIST= its body. With `holdTail`, the body's last
// kilobyte waits until Release (or the end of the test), so that a stop surely finds the worker with
// most of the body taken in and the rest still to come.
class FeedAnswers
{
public:
    FeedAnswers(std::string body, bool holdTail)
        : m_body(std::move(body))
        , m_token(feed::PayloadDigestText(m_body))
        , m_holdTail(holdTail)
        , m_server([this](int socket, const std::string& request, const std::atomic<bool>& stopping) {
            Answer(socket, request, stopping);
        })
    {
    }

    std::string Url() const { return m_server.Url(""); }
    bool Holding() const { return m_holding.load(); }

private:
    void Answer(int socket, const std::string& request, const std::atomic<bool>& stopping)
    {
        const bool list = request.starts_with("GET /LIST=");
        const std::string_view body = list ? m_body : m_token;
        const std::size_t tail = list && m_holdTail ? 1024 : 0;
        test::SendAll(socket, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size())
                                  + "\r\nConnection: close\r\n\r\n" + std::string(body.substr(0, body.size() - tail)));
        if (tail == 0)
            return;
        m_holding = true;
        while (!stopping)
            std::this_thread::sleep_for(10ms);
    }

    std::string m_body;
    std::string m_token;
    bool m_holdTail;
    std::atomic<bool> m_holding{false};
    test::RawServer m_server;
};

// A window that asks for a stop when its first rows arrive, as a close during parsing would.
class StoppingWindow final : public ListOnlyWindow
{
public:
    explicit StoppingWindow(feed::StopSignal& stop)
        : m_stop(stop)
    {
    }

    int AppendRow(ListRow) override
    {
        m_stop.Request();
        return m_rows++;
    }
    int AppendRows(std::vector<ListRow> rows) override
    {
        m_stop.Request();
        const int first = m_rows;
        m_rows += static_cast<int>(rows.size());
        return first;
    }
    int RowCount() override { return m_rows; }
    std::string CellText(int, int) override { return {}; }
    void ClearRows() override { m_rows = 0; }

private:
    feed::StopSignal& m_stop;
    int m_rows = 0;
};

feed::FeedEndpoints Endpoints(const std::string& dataServer)
{
    feed::FeedEndpoints endpoints;
    endpoints.dataServer = dataServer;
    endpoints.analyticsHost = "127.0.0.1:" + std::to_string(test::UnusedPort());
    return endpoints;
}

constexpr std::size_t kLargeBody = 48u << 20;

TEST(UpdateStop, AStopWhileTheBodyArrivesEndsTheWorkerAtOnceWithNothingShown)
{
    const std::string payload = LargePayload(kLargeBody);
    FeedAnswers server(EncryptPayload(payload, config::kFeedPassword), true);
    AppState state;
    RowCollector window;
    feed::StopSignal stop;
    feed::PageViewReporter pageViews;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        feed::UpdateWorker(state, window, Endpoints(server.Url()), stop, pageViews);
        done = true;
    });
    // All but the body's last kilobyte has gone out: the worker is digesting and deciphering it.
    for (const auto deadline = Clock::now() + 60s; Clock::now() < deadline && !server.Holding();)
        std::this_thread::sleep_for(1ms);
    const auto stopped = Clock::now();
    stop.Request();
    while (!done && Clock::now() - stopped < 5s)
        std::this_thread::sleep_for(1ms);
    const auto took = Clock::now() - stopped;
    worker.join();
    EXPECT_LT(took, 1s);
    EXPECT_EQ(window.RowCount(), 0);
    EXPECT_TRUE(state.LastPayloadText == nullptr) << "no payload is taken from a body cut short";
}

TEST(UpdateStop, AStopWhileTheRecordsAreParsedEndsTheWorkerAtTheNextLine)
{
    const std::string payload = LargePayload(kLargeBody);
    const auto lines = static_cast<std::size_t>(std::count(payload.begin(), payload.end(), '\n'));
    ASSERT_GT(lines, 2 * feed::kMatchRowBatch) << "the records fill more than one batch of rows";
    FeedAnswers server(EncryptPayload(payload, config::kFeedPassword), false);
    AppState state;
    feed::StopSignal stop;
    feed::PageViewReporter pageViews;
    StoppingWindow window(stop);
    feed::UpdateWorker(state, window, Endpoints(server.Url()), stop, pageViews);
    EXPECT_EQ(window.RowCount(), static_cast<int>(feed::kMatchRowBatch)) << "the lines after the stop are not parsed";
}

} // namespace
} // namespace kv
