// Hostile and broken data servers against the real window and the update worker. Each case is a real
// server behaviour on loopback; the program must keep polling with the GUI thread responsive, show
// nothing, and fill the list once the server mends (or stop at once when the window closes).
#include "PayloadEncryptor.h"
#include "guisupport/WindowFixture.h"
#include "support/ProcessMemory.h"
#include "support/TestServers.h"

#include "DemoPayload.h"
#include "KickvaneConfig.h"
#include "feed/FeedLimits.h"
#include "feed/PayloadCipher.h"
#include "feed/UpdateWorker.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <malloc.h>
#include <sys/socket.h>

#include <fstream>
#include <mutex>
#include <vector>

namespace kv::gui::test {
namespace {

using namespace std::chrono_literals;

enum class Fault {
    Refused,
    NeverAnswers,
    Trickle,
    ResetMidBody,
    HugeBody,
    EndlessBody,
    EndlessChunkedBody,
    EndlessToken,
    Garbage,
};

const char* Name(Fault fault)
{
    switch (fault) {
    case Fault::Refused:
        return "refused";
    case Fault::NeverAnswers:
        return "never answers";
    case Fault::Trickle:
        return "one byte a second";
    case Fault::ResetMidBody:
        return "reset mid-body";
    case Fault::HugeBody:
        return "200 MiB body";
    case Fault::EndlessBody:
        return "endless body";
    case Fault::EndlessChunkedBody:
        return "endless chunked body";
    case Fault::EndlessToken:
        return "endless token answer";
    case Fault::Garbage:
        return "garbage";
    }
    return "";
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Heap bytes the process holds, over all arenas. The allocator may keep freed pages resident for
// reuse, so the resident size would not tell whether the program let go.
std::size_t HeapBytesInUse()
{
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}

bool IsEndless(Fault fault)
{
    return fault == Fault::EndlessBody || fault == Fault::EndlessChunkedBody || fault == Fault::EndlessToken;
}

// Sends pieces of a body until the peer or the test gives up; chunked or until the connection closes.
void SendEndlessly(int socket, bool chunked, const std::atomic<bool>& stopping)
{
    const std::string piece(1u << 20, 'e');
    std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
    head += chunked ? "Transfer-Encoding: chunked\r\n\r\n" : "\r\n";
    if (!kv::test::SendAll(socket, head))
        return;
    while (!stopping) {
        if (chunked && !kv::test::SendAll(socket, "100000\r\n"))
            return;
        if (!kv::test::SendAll(socket, piece) || (chunked && !kv::test::SendAll(socket, "\r\n")))
            return;
    }
}

std::string HttpAnswer(std::string_view body)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n"
           + std::string(body);
}

bool AnyMessageOpen()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(widget) && widget->isVisible())
            return true;
    return false;
}

// A data server that answers as it should unless `fault` is set. /MAX is always answered right for the
// huge and endless bodies, so that they arrive where the payload is expected.
class FaultyFeed
{
public:
    explicit FaultyFeed(std::string payload)
        : m_body(EncryptPayload(payload, config::kFeedPassword))
        , m_token(feed::PayloadDigestText(m_body))
        , m_server([this](int socket, const std::string& request, const std::atomic<bool>& stopping) {
            Answer(socket, request, stopping);
        })
    {
    }

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_server.Port()); }
    std::size_t RequestCount() const { return m_server.Requests().size(); }

    std::atomic<bool> faulty{true};
    Fault fault = Fault::Garbage;

private:
    void Answer(int socket, const std::string& request, const std::atomic<bool>& stopping)
    {
        const bool max = request.rfind("GET /MAX", 0) == 0;
        const std::string good = HttpAnswer(max ? m_token : m_body);
        const bool bodyFault =
            fault == Fault::HugeBody || fault == Fault::EndlessBody || fault == Fault::EndlessChunkedBody;
        if (!faulty || (bodyFault && max) || (fault == Fault::EndlessToken && !max)) {
            kv::test::SendAll(socket, good);
            return;
        }
        switch (fault) {
        case Fault::Refused:
            break;
        case Fault::NeverAnswers:
            while (!stopping && faulty)
                std::this_thread::sleep_for(10ms);
            break;
        case Fault::Trickle:
            for (std::size_t i = 0; i < good.size() && !stopping && faulty; ++i) {
                if (!kv::test::SendAll(socket, good.substr(i, 1)))
                    break;
                for (int tick = 0; tick < 100 && !stopping && faulty; ++tick)
                    std::this_thread::sleep_for(10ms);
            }
            break;
        case Fault::ResetMidBody: {
            kv::test::SendAll(socket, good.substr(0, good.size() / 2));
            const linger reset{1, 0};
            ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            break;
        }
        case Fault::HugeBody: {
            constexpr std::size_t kSize = 200u << 20;
            kv::test::SendAll(socket, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kSize) + "\r\n\r\n");
            const std::string chunk(1u << 20, 'x');
            for (std::size_t sent = 0; sent < kSize && !stopping; sent += chunk.size()) {
                if (!kv::test::SendAll(socket, chunk))
                    break;
            }
            break;
        }
        case Fault::EndlessBody:
        case Fault::EndlessToken:
            SendEndlessly(socket, false, stopping);
            break;
        case Fault::EndlessChunkedBody:
            SendEndlessly(socket, true, stopping);
            break;
        case Fault::Garbage:
            kv::test::SendAll(socket, std::string("\x16\x03\x01\xff garbage \0\r\n\r\n\x89PNG", 23));
            break;
        }
    }

    std::string m_body;
    std::string m_token;
    kv::test::RawServer m_server;
};

class FaultMatrixTest : public WindowTest
{
protected:
    void TearDown() override
    {
        m_port->BeginShutdown();
        m_launcher.reset();
        WindowTest::TearDown();
    }

    void Start(const std::string& dataServer, const std::string& analyticsHost)
    {
        feed::FeedEndpoints endpoints;
        endpoints.dataServer = dataServer;
        endpoints.analyticsHost = analyticsHost;
        m_launcher = std::make_unique<feed::UpdateLauncher>(m_state, *m_port, endpoints);
        m_window->setUpdatePressedHandler([this] { m_launcher->OnUpdatePressed(); });
        m_window->setUpdateHandler([this] { m_launcher->OnUpdateClicked(); });
        QTest::mouseClick(&m_window->updateButton(), Qt::LeftButton);
    }

    // Runs the GUI for `duration` and tells whether a 10 ms timer kept ticking meanwhile.
    bool GuiStaysResponsive(std::chrono::milliseconds duration)
    {
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, &timer, [&ticks] { ++ticks; });
        timer.start(10);
        QElapsedTimer clock;
        clock.start();
        ProcessEventsUntil([&] { return clock.elapsed() >= duration.count(); });
        return ticks > duration.count() / 10 / 3;
    }

    bool Updated()
    {
        return ProcessEventsUntil([this] { return !m_launcher->Running() && m_window->updateButton().isEnabled(); });
    }

    std::unique_ptr<feed::UpdateLauncher> m_launcher;
};

TEST_F(FaultMatrixTest, BadServersKeepTheWorkerPollingQuietlyUntilTheyMend)
{
    const std::string payload = MakeDemoPayload(5, 21);
    const int unusedPort = kv::test::UnusedPort();
    for (const Fault fault : {Fault::Refused, Fault::Garbage, Fault::ResetMidBody, Fault::HugeBody, Fault::EndlessBody,
                              Fault::EndlessChunkedBody, Fault::EndlessToken, Fault::NeverAnswers, Fault::Trickle}) {
        SCOPED_TRACE(Name(fault));
        m_state.LastFeedToken.clear();
        m_port->ClearRows();
        FaultyFeed feed(payload);
        feed.fault = fault;
        const std::size_t heapBefore = HeapBytesInUse();
        ASSERT_TRUE(kv::test::ResetPeakResidentSize());
        const std::size_t residentBefore = static_cast<std::size_t>(kv::test::ProcessStatusBytes("VmRSS"));
        Start(fault == Fault::Refused ? "http://127.0.0.1:" + std::to_string(unusedPort) : feed.Url(),
              "127.0.0.1:" + std::to_string(unusedPort));

        EXPECT_TRUE(GuiStaysResponsive(2500ms));
        EXPECT_TRUE(m_launcher->Running());
        EXPECT_FALSE(m_window->updateButton().isEnabled());
        EXPECT_EQ(m_port->RowCount(), 0);
        EXPECT_FALSE(AnyMessageOpen());
        if (IsEndless(fault)) {
            // Each attempt ends at its bound and the worker asks again after its pause.
            EXPECT_GE(feed.RequestCount(), 3u);
            // The body is cut at its bound, and its memory goes with it. (The sanitizers' own bookkeeping
            // takes several times the memory it watches.)
            const std::size_t bound =
                fault == Fault::EndlessToken ? feed::kMaxTokenAnswerBytes : feed::kMaxPayloadBodyBytes;
            if (!kSanitized) {
                EXPECT_LT(static_cast<std::size_t>(kv::test::ProcessStatusBytes("VmHWM")),
                          residentBefore + bound + (16u << 20));
            }
        }

        if (fault == Fault::Refused || fault == Fault::NeverAnswers || fault == Fault::Trickle) {
            // The worker sits in a pause or in a request that runs to its time-outs: closing ends it.
            QElapsedTimer clock;
            clock.start();
            m_launcher->Stop();
            EXPECT_LT(clock.elapsed(), 1500);
            m_launcher.reset();
            m_port->SetUpdateButtonEnabled(true);
            continue;
        }
        feed.faulty = false;
        ASSERT_TRUE(Updated());
        EXPECT_EQ(m_port->RowCount(), 5);
        EXPECT_FALSE(AnyMessageOpen());
        if (fault == Fault::HugeBody) {
            EXPECT_GE(feed.RequestCount(), 3u);
            // The 200 MiB were dropped with the answer that carried them. (AddressSanitizer keeps freed
            // memory in quarantine, so only a plain build can tell.)
            if (!kSanitized) {
                EXPECT_LT(HeapBytesInUse(), heapBefore + (16u << 20));
            }
        }
        m_launcher.reset();
    }
}

TEST_F(FaultMatrixTest, ABeaconHostThatNeverAnswersDoesNotHoldTheListBack)
{
    FaultyFeed feed(MakeDemoPayload(4, 22));
    feed.faulty = false;
    std::atomic<bool> release{false};
    kv::test::RawServer silent([&](int, const std::string&, const std::atomic<bool>& stopping) {
        while (!stopping && !release)
            std::this_thread::sleep_for(10ms);
    });
    QElapsedTimer clock;
    clock.start();
    Start(feed.Url(), "127.0.0.1:" + std::to_string(silent.Port()));
    ASSERT_TRUE(Updated());
    EXPECT_EQ(m_port->RowCount(), 4);
    EXPECT_LT(clock.elapsed(), 5000) << "the list never waits for the beacon's time-out";
    release = true;
}

// A data server whose first token answers are no token: refused with a short answer, or cut with none.
// It notes when each /MAX came in.
class RefusingFeed
{
public:
    RefusingFeed(std::string payload, std::vector<bool> cutAnswers)
        : m_body(EncryptPayload(payload, config::kFeedPassword))
        , m_token(feed::PayloadDigestText(m_body))
        , m_cutAnswers(std::move(cutAnswers))
        , m_server([this](int socket, const std::string& request, const std::atomic<bool>&) {
            const bool max = request.rfind("GET /MAX", 0) == 0;
            std::size_t refusal = 0;
            if (max) {
                std::lock_guard lock(m_mutex);
                refusal = m_tokenTimes.size();
                m_tokenTimes.push_back(std::chrono::steady_clock::now());
            }
            if (!max || refusal >= m_cutAnswers.size())
                kv::test::SendAll(socket, HttpAnswer(max ? m_token : m_body));
            else if (!m_cutAnswers[refusal])
                kv::test::SendAll(socket, HttpAnswer("busy"));
        })
    {
    }

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_server.Port()); }

    std::vector<std::chrono::steady_clock::time_point> TokenTimes() const
    {
        std::lock_guard lock(m_mutex);
        return m_tokenTimes;
    }

private:
    std::string m_body;
    std::string m_token;
    std::vector<bool> m_cutAnswers; // one per answer that is no token: true when it is cut
    mutable std::mutex m_mutex;
    std::vector<std::chrono::steady_clock::time_point> m_tokenTimes;
    kv::test::RawServer m_server;
};

// After any token answer that is no token, the one asked for as the button goes down included, the
// next /MAX waits the pause: a press that is a click, a press that is not, and the worker's own asks.
TEST_F(FaultMatrixTest, EveryAskAfterARefusedOrCutTokenAnswerWaitsThePause)
{
    struct Case
    {
        const char* name;
        std::vector<bool> cutAnswers;
        bool firstPressIsAClick;
    };
    const Case cases[] = {
        {"the press's answer refused, then a click", {false}, true},
        {"the press's answer cut, then a click", {true}, true},
        {"refused and cut, press and worker", {false, true, false}, true},
        {"a press that is no click refused, then a click", {false}, false},
    };
    const int unusedPort = kv::test::UnusedPort();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        m_state.LastFeedToken.clear();
        m_port->ClearRows();
        RefusingFeed feed(MakeDemoPayload(3, 23), test.cutAnswers);
        feed::FeedEndpoints endpoints;
        endpoints.dataServer = feed.Url();
        endpoints.analyticsHost = "127.0.0.1:" + std::to_string(unusedPort);
        m_launcher = std::make_unique<feed::UpdateLauncher>(m_state, *m_port, endpoints);
        m_window->setUpdatePressedHandler([this] { m_launcher->OnUpdatePressed(); });
        m_window->setUpdateHandler([this] { m_launcher->OnUpdateClicked(); });
        QPushButton& button = m_window->updateButton();
        if (!test.firstPressIsAClick) {
            QTest::mousePress(&button, Qt::LeftButton);
            QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(-10, -10));
            ASSERT_TRUE(ProcessEventsUntil([&] { return feed.TokenTimes().size() >= 1; }));
            ProcessEventsUntil([] { return false; }, 100); // the refusal is in
        }
        QTest::mouseClick(&button, Qt::LeftButton);
        ASSERT_TRUE(Updated());
        EXPECT_EQ(m_port->RowCount(), 3);

        const auto times = feed.TokenTimes();
        ASSERT_EQ(times.size(), test.cutAnswers.size() + 1);
        for (std::size_t i = 1; i < times.size(); ++i) {
            const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(times[i] - times[i - 1]);
            EXPECT_GE(gap.count(), endpoints.retryPause.count())
                << "/MAX " << i + 1 << " after the answer that was no token";
        }
        m_launcher.reset();
    }
}

} // namespace
} // namespace kv::gui::test
