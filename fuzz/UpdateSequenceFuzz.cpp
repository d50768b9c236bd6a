// One whole update (feed/UpdateWorker.h) against a data server whose every answer the input scripts,
// over real loopback sockets, with a window that records what the worker does. Once the script has no
// answer left for a request, the update is stopped; the worker must then return promptly without
// touching the window again. An update that ends on its own must show exactly the rows of a payload
// whose body matched the token it was asked for under, its count and notice, and give the button back.
//
// Input: one byte of settings (bits 0-1: how the analytics host behaves: a closed port, a connection
// closed at once, one that never answers, one answered with plain text; bit 2: the list already holds
// payload 0's token; bit 3: the connection held for want of an answer is closed as the update is
// stopped, instead of waiting for the worker to let go of it), then the server's answers, one per
// request in arrival order. An answer's bytes are sent as they are, except for "~" commands; the end of
// the input ends the answer in progress.
//   ~>  end the answer and close the connection     ~!  end the answer and reset the connection
//   ~.n stall n ms (250 ms in all at most)          ~~  one "~"
//   ~Tk 200 answer with payload k's token           ~tk payload k's token, bare
//   ~Bk 200 answer with payload k's body            ~Xk as ~Bk with one byte of the body changed
//   ~Lk the length of payload k's body, in decimal  ~bkac bytes a/255 to c/255 of payload k's body
// k is a byte taken modulo the number of payloads.
#include "DemoPayload.h"
#include "FuzzCheck.h"
#include "FuzzLoopback.h"
#include "PayloadEncryptor.h"
#include "RowCollector.h"

#include "KickvaneConfig.h"
#include "base/AppState.h"
#include "base/ControlNames.h"
#include "base/WindowPort.h"
#include "feed/MatchRecord.h"
#include "feed/PageView.h"
#include "feed/PayloadCipher.h"
#include "feed/StopSignal.h"
#include "feed/UpdateWorker.h"
#include "text/Gbk.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kStallBudget = 250ms;
// How soon a stopped worker must be back: a request in flight notices the stop within about 50 ms.
constexpr auto kPromptly = 3s;
constexpr auto kPageViewGrace = 500ms;

struct Feed
{
    std::string payload;
    std::string body;
    std::string token;
    std::vector<std::vector<std::string>> rows; // as the program's record parser makes them
    std::string notice;
};

std::vector<Feed> MakeFeeds()
{
    std::string noNotice = kv::MakeDemoPayload(2, 4);
    noNotice.resize(noNotice.rfind("\r\nDATA4"));
    const std::string payloads[] = {
        kv::MakeDemoPayload(3, 1),
        kv::MakeDemoPayload(6, 2),
        "DATA3pv-2DATA3\r\nDATA4" + kv::text::Utf8ToGbk("今晚有大雨") + "DATA4\r\n",
        noNotice,
    };
    std::vector<Feed> feeds;
    for (const std::string& payload : payloads) {
        Feed feed;
        feed.payload = payload;
        feed.body = kv::EncryptPayload(payload, kv::config::kFeedPassword);
        feed.token = kv::feed::PayloadDigestText(feed.body);
        kv::RowCollector collector;
        int currentRow = 0;
        kv::feed::AppendMatchRows(std::make_shared<const std::string>(payload), collector, currentRow);
        for (const kv::ListRow& row : collector.rows)
            feed.rows.push_back(row.Cells());
        const std::size_t start = payload.find("DATA4");
        if (start != std::string::npos) {
            const std::size_t end = payload.find("DATA4", start + 5);
            if (end != std::string::npos)
                feed.notice = payload.substr(start + 5, end - start - 5);
        }
        KV_FUZZ_CHECK(feed.token.size() == 32);
        feeds.push_back(std::move(feed));
    }
    return feeds;
}

const std::vector<Feed>& Feeds()
{
    static const std::vector<Feed> feeds = MakeFeeds();
    return feeds;
}

std::string OkAnswer(std::string_view body)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

bool Readable(int socket, int ms)
{
    pollfd readable{socket, POLLIN, 0};
    return poll(&readable, 1, ms) > 0;
}

void SendAll(int socket, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return; // the worker has given up on this answer; the script goes on regardless
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void ResetAndClose(int socket)
{
    const linger now{1, 0};
    setsockopt(socket, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    close(socket);
}

// What the update's thread and the server tell the harness.
struct Events
{
    std::mutex mutex;
    std::condition_variable changed;
    bool workerDone = false;
    bool scriptExhausted = false;
};

// The data server: one connection at a time, each request answered with the next answer of the script.
class ScriptedServer
{
public:
    explicit ScriptedServer(Events& events)
        : m_events(events)
    {
        m_listener = ListenOnLoopback(m_port);
        std::thread([this] { Serve(); }).detach();
    }

    int Port() const { return m_port; }

    void Begin(std::string_view script)
    {
        const std::lock_guard lock(m_mutex);
        m_script.assign(script);
        m_position = 0;
        m_stallLeft = kStallBudget;
        m_requestLines.clear();
        m_ending = false;
        m_dropHeld = false;
    }

    // Closes the connection held for want of an answer.
    void DropHeld()
    {
        const std::lock_guard lock(m_mutex);
        m_dropHeld = true;
    }

    // Ends the connection held or answered, once the server is back at its listener; the request lines
    // received, in order.
    std::vector<std::string> End()
    {
        std::unique_lock lock(m_mutex);
        m_ending = true;
        m_idle.wait(lock, [this] { return !m_busy; });
        return m_requestLines;
    }

private:
    void Serve()
    {
        for (;;) {
            if (!Readable(m_listener, 1000))
                continue;
            const int connection = accept(m_listener, nullptr, nullptr);
            if (connection < 0)
                continue;
            {
                const std::lock_guard lock(m_mutex);
                m_busy = true;
            }
            Handle(connection);
            {
                const std::lock_guard lock(m_mutex);
                m_busy = false;
            }
            m_idle.notify_all();
        }
    }

    bool Ending()
    {
        const std::lock_guard lock(m_mutex);
        return m_ending;
    }

    bool Holding()
    {
        const std::lock_guard lock(m_mutex);
        return !m_ending && !m_dropHeld;
    }

    void Handle(int connection)
    {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            if (!Readable(connection, 2000) || Ending()) {
                close(connection);
                return;
            }
            const ssize_t n = recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0) {
                close(connection);
                return;
            }
            request.append(buffer, static_cast<std::size_t>(n));
        }
        bool exhausted = false;
        {
            const std::lock_guard lock(m_mutex);
            m_requestLines.push_back(request.substr(0, request.find("\r\n")));
            exhausted = m_position >= m_script.size();
        }
        if (exhausted) {
            {
                const std::lock_guard lock(m_events.mutex);
                m_events.scriptExhausted = true;
            }
            m_events.changed.notify_all();
            // Held until the worker lets go of it or the run ends.
            while (Holding()) {
                if (Readable(connection, 10) && recv(connection, buffer, sizeof buffer, 0) <= 0)
                    break;
            }
            close(connection);
            return;
        }
        Answer(connection);
    }

    // Runs the script up to the end of one answer. Only this thread moves m_position while busy.
    void Answer(int connection)
    {
        const std::vector<Feed>& feeds = Feeds();
        std::string_view script;
        std::size_t at = 0;
        {
            const std::lock_guard lock(m_mutex);
            script = m_script;
            at = m_position;
        }
        std::string pending;
        const auto operand = [&](std::size_t count) {
            if (script.size() - at < count)
                return false;
            at += count;
            return true;
        };
        const auto feed = [&](std::size_t index) -> const Feed& {
            return feeds[static_cast<unsigned char>(script[index]) % feeds.size()];
        };
        bool reset = false;
        while (at < script.size()) {
            const char c = script[at++];
            if (c != '~' || at == script.size()) {
                pending += c;
                continue;
            }
            const char command = script[at++];
            if (command == '>' || command == '!') {
                reset = command == '!';
                break;
            }
            if (command == '.') {
                if (!operand(1))
                    break;
                SendAll(connection, pending);
                pending.clear();
                const auto stall = std::min<std::chrono::milliseconds>(
                    std::chrono::milliseconds(static_cast<unsigned char>(script[at - 1])), m_stallLeft);
                m_stallLeft -= stall;
                const auto until = Clock::now() + stall;
                while (Clock::now() < until && !Ending())
                    std::this_thread::sleep_for(1ms);
            } else if (command == 'T' || command == 't' || command == 'B' || command == 'X' || command == 'L') {
                if (!operand(1))
                    break;
                const Feed& f = feed(at - 1);
                if (command == 'T') {
                    pending += OkAnswer(f.token);
                } else if (command == 't') {
                    pending += f.token;
                } else if (command == 'B') {
                    pending += OkAnswer(f.body);
                } else if (command == 'X') {
                    std::string body = f.body;
                    body[body.size() / 2] = static_cast<char>(body[body.size() / 2] ^ 1);
                    pending += OkAnswer(body);
                } else {
                    pending += std::to_string(f.body.size());
                }
            } else if (command == 'b') {
                if (!operand(3))
                    break;
                const std::string& body = feed(at - 3).body;
                const std::size_t from = body.size() * static_cast<unsigned char>(script[at - 2]) / 255;
                const std::size_t to = body.size() * static_cast<unsigned char>(script[at - 1]) / 255;
                if (from < to)
                    pending.append(body, from, to - from);
            } else {
                pending += c;
                pending += command;
            }
        }
        SendAll(connection, pending);
        {
            const std::lock_guard lock(m_mutex);
            m_position = at;
        }
        if (reset) {
            ResetAndClose(connection);
        } else {
            shutdown(connection, SHUT_WR);
            close(connection);
        }
    }

    Events& m_events;
    int m_listener = -1;
    int m_port = 0;
    std::mutex m_mutex;
    std::condition_variable m_idle;
    bool m_busy = false;     // a connection is being answered or held
    bool m_ending = false;   // the run is over: stalls and holds end
    bool m_dropHeld = false; // the held connection is closed
    std::string m_script;
    std::size_t m_position = 0;
    std::chrono::milliseconds m_stallLeft{};
    std::vector<std::string> m_requestLines;
};

enum class Beacon { ClosedPort, ClosesAtOnce, NeverAnswers, PlainText };

// The analytics host. Its listener is only ever accepted from under the mutex, so that End counts every
// connection a run made, even one that came in as the run ended.
class BeaconServer
{
public:
    BeaconServer()
    {
        m_listener = ListenOnLoopback(m_port);
        int closedPort = 0;
        close(ListenOnLoopback(closedPort));
        m_closedPort = closedPort;
        std::thread([this] { Serve(); }).detach();
    }

    std::string Host(Beacon mode)
    {
        const std::lock_guard lock(m_mutex);
        m_mode = mode;
        return "127.0.0.1:" + std::to_string(mode == Beacon::ClosedPort ? m_closedPort : m_port);
    }

    int Connections()
    {
        const std::lock_guard lock(m_mutex);
        return m_connections;
    }

    // Connections the run made.
    int End()
    {
        const std::lock_guard lock(m_mutex);
        while (AcceptOne()) {
        }
        for (const int held : m_held)
            close(held);
        m_held.clear();
        return std::exchange(m_connections, 0);
    }

private:
    void Serve()
    {
        for (;;) {
            if (!Readable(m_listener, 1000))
                continue;
            const std::lock_guard lock(m_mutex);
            AcceptOne();
        }
    }

    bool AcceptOne() // under m_mutex
    {
        if (!Readable(m_listener, 0))
            return false;
        const int connection = accept(m_listener, nullptr, nullptr);
        if (connection < 0)
            return false;
        ++m_connections;
        if (m_mode == Beacon::NeverAnswers) {
            m_held.push_back(connection);
            return true;
        }
        if (m_mode == Beacon::PlainText)
            SendAll(connection, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        close(connection);
        return true;
    }

    int m_listener = -1;
    int m_port = 0;
    int m_closedPort = 0;
    std::mutex m_mutex;
    Beacon m_mode = Beacon::ClosedPort;
    int m_connections = 0;
    std::vector<int> m_held;
};

// The window as the worker sees it, recording every operation; one that begins once the stop has been
// requested is counted.
class RecordingWindow final : public kv::WindowPort
{
public:
    enum class Op { Caption, SetCaption, Focus, Message, Button, Clear, Append, SetText, Picture, Other };

    explicit RecordingWindow(const kv::feed::StopSignal& stop)
        : m_stop(stop)
    {
    }

    std::string Caption() override
    {
        Record(Op::Caption);
        return {};
    }
    void SetCaption(std::string_view gbk) override { Record(Op::SetCaption, gbk); }
    void FocusMainWindow() override { Record(Op::Focus); }
    void ShowMessage(std::string_view gbkText, std::string_view) override { Record(Op::Message, gbkText); }
    void SetUpdateButtonEnabled(bool enabled) override { Record(Op::Button, enabled ? "on" : "off"); }
    void ClearRows() override
    {
        Record(Op::Clear);
        const std::lock_guard lock(m_mutex);
        rows.clear();
    }
    int RowCount() override
    {
        const std::lock_guard lock(m_mutex);
        return static_cast<int>(rows.size());
    }
    int AppendRow(kv::ListRow row) override
    {
        Record(Op::Append);
        const std::lock_guard lock(m_mutex);
        rows.push_back(row.Cells());
        return static_cast<int>(rows.size()) - 1;
    }
    int CurrentRow() override { return -1; }
    std::string CellText(int row, int column) override
    {
        const std::lock_guard lock(m_mutex);
        if (row < 0 || row >= static_cast<int>(rows.size()) || column < 0 || column >= kColumnCount)
            return {};
        return rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
    }
    void SetControlText(std::string_view objectName, std::string_view gbk) override
    {
        Record(Op::SetText, std::string(objectName) + "=" + std::string(gbk));
    }
    void SetPicture(std::string_view, std::string_view) override { Record(Op::Picture); }
    void SetPictureIf(std::string_view, std::string_view, const std::function<bool()>&) override
    {
        Record(Op::Picture);
    }
    kv::RichEditPort* RichEdit(std::string_view) override
    {
        Record(Op::Other);
        return nullptr;
    }

    struct Call
    {
        Op op;
        std::string text;
    };
    std::vector<Call> calls;                    // guarded by m_mutex while the worker runs
    std::vector<std::vector<std::string>> rows; // likewise
    int callsAfterStop = 0;                     // likewise

private:
    void Record(Op op, std::string_view text = {})
    {
        const std::lock_guard lock(m_mutex);
        if (m_stop.Requested())
            ++callsAfterStop;
        calls.push_back({op, std::string(text)});
    }

    const kv::feed::StopSignal& m_stop;
    std::mutex m_mutex;
};

struct Servers
{
    Events events;
    ScriptedServer data{events};
    BeaconServer beacon;
};

// Never destroyed: the servers' threads run until the process ends.
Servers& TheServers()
{
    static Servers* const servers = new Servers;
    return *servers;
}

using Rows = std::vector<std::vector<std::string>>;
const std::vector<std::string> kStaleRow(kv::WindowPort::kColumnCount, "stale");

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Feeds();
    TheServers();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t settings = data[0];
    const auto beaconMode = static_cast<Beacon>(settings & 3);
    const bool alreadyCurrent = (settings >> 2) & 1;
    const bool dropHeldAtStop = (settings >> 3) & 1;
    const std::vector<Feed>& feeds = Feeds();
    Servers& servers = TheServers();
    {
        const std::lock_guard lock(servers.events.mutex);
        servers.events.workerDone = false;
        servers.events.scriptExhausted = false;
    }
    servers.data.Begin(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));

    kv::AppState state;
    state.SavedCaption = "Kickvane";
    if (alreadyCurrent)
        state.LastFeedToken = feeds[0].token;
    kv::feed::FeedEndpoints endpoints;
    endpoints.dataServer = "http://127.0.0.1:" + std::to_string(servers.data.Port());
    endpoints.analyticsHost = servers.beacon.Host(beaconMode);
    endpoints.retryPause = 1ms;
    endpoints.captionPause = 0ms;
    kv::feed::StopSignal stop;
    RecordingWindow window(stop);
    window.rows.push_back(kStaleRow);
    kv::feed::PageViewReporter pageViews;

    std::thread worker([&] {
        kv::feed::UpdateWorker(state, window, endpoints, stop, pageViews);
        {
            const std::lock_guard lock(servers.events.mutex);
            servers.events.workerDone = true;
        }
        servers.events.changed.notify_all();
    });
    bool stopped = false;
    {
        std::unique_lock lock(servers.events.mutex);
        servers.events.changed.wait(lock, [&] { return servers.events.workerDone || servers.events.scriptExhausted; });
        if (!servers.events.workerDone) {
            stopped = true;
            stop.Request();
            if (dropHeldAtStop)
                servers.data.DropHeld();
            const bool returned =
                servers.events.changed.wait_for(lock, kPromptly, [&] { return servers.events.workerDone; });
            KV_FUZZ_CHECK(returned);
        }
    }
    worker.join();
    // A page view that went out is given a moment to reach the analytics host (its TLS set-up first
    // loads the certificate store), so that the host's answer takes part; then it is abandoned.
    for (const auto until = Clock::now() + kPageViewGrace;
         pageViews.InFlight() > 0 && servers.beacon.Connections() == 0 && Clock::now() < until;)
        std::this_thread::sleep_for(1ms);
    const auto stopping = Clock::now();
    pageViews.Stop();
    KV_FUZZ_CHECK(Clock::now() - stopping < kPromptly);
    const int beaconConnections = servers.beacon.End();
    const std::vector<std::string> requests = servers.data.End();

    // The stop is requested while the worker waits for an answer: from then on it has nothing to show.
    KV_FUZZ_CHECK(window.callsAfterStop == 0);
    KV_FUZZ_CHECK(beaconConnections <= 1);
    for (const std::string& line : requests)
        KV_FUZZ_CHECK(line.starts_with("GET /MAX ") || line.starts_with("GET /LIST="));

    using Op = RecordingWindow::Op;
    const auto count = [&](Op op) {
        return std::count_if(window.calls.begin(), window.calls.end(),
                             [op](const auto& call) { return call.op == op; });
    };
    KV_FUZZ_CHECK(count(Op::Picture) == 0 && count(Op::Other) == 0 && count(Op::Focus) == 0);
    KV_FUZZ_CHECK(count(Op::Clear) <= 1);
    const bool messaged = count(Op::Message) == 1;
    if (stopped) {
        // Nothing of a payload, no button, no count, no notice; at most the list cleared.
        KV_FUZZ_CHECK(window.calls.size() == static_cast<std::size_t>(count(Op::Clear)));
        KV_FUZZ_CHECK(window.rows.empty() || window.rows == Rows{kStaleRow});
        KV_FUZZ_CHECK(state.LastPayloadText == nullptr);
        KV_FUZZ_CHECK(beaconConnections == 0);
        return 0;
    }

    // An update that ends on its own gives the button back, last and once.
    KV_FUZZ_CHECK(!window.calls.empty());
    KV_FUZZ_CHECK(window.calls.back().op == Op::Button && window.calls.back().text == "on");
    KV_FUZZ_CHECK(count(Op::Button) == 1);
    if (messaged) {
        // The token the list already holds: only the message, the list as it was.
        KV_FUZZ_CHECK(alreadyCurrent);
        KV_FUZZ_CHECK(window.calls.size() == 2 && window.calls.front().op == Op::Message);
        KV_FUZZ_CHECK(window.rows == Rows{kStaleRow});
        KV_FUZZ_CHECK(state.LastFeedToken == feeds[0].token && state.LastPayloadText == nullptr);
        KV_FUZZ_CHECK(beaconConnections == 0);
        return 0;
    }

    // Exactly one of the payloads, asked for under its own token by the last request.
    KV_FUZZ_CHECK(state.LastPayloadText != nullptr);
    const auto feed =
        std::find_if(feeds.begin(), feeds.end(), [&](const Feed& f) { return f.payload == *state.LastPayloadText; });
    KV_FUZZ_CHECK(feed != feeds.end());
    KV_FUZZ_CHECK(state.LastFeedToken == feed->token);
    KV_FUZZ_CHECK(!requests.empty() && requests.back() == "GET /LIST=" + feed->token + " HTTP/1.1");
    KV_FUZZ_CHECK(window.calls.front().op == Op::Clear);
    KV_FUZZ_CHECK(window.rows == feed->rows);
    if (!feed->rows.empty())
        KV_FUZZ_CHECK(state.CurrentRow == static_cast<int>(feed->rows.size()) - 1);
    KV_FUZZ_CHECK(count(Op::SetText) == 1);
    const auto text =
        std::find_if(window.calls.begin(), window.calls.end(), [](const auto& call) { return call.op == Op::SetText; });
    KV_FUZZ_CHECK(text->text == std::string(kv::control::kMatchCount) + "=" + std::to_string(feed->rows.size()));
    const auto caption = std::find_if(window.calls.begin(), window.calls.end(),
                                      [](const auto& call) { return call.op == Op::SetCaption; });
    if (feed->notice.empty())
        KV_FUZZ_CHECK(caption == window.calls.end());
    else
        KV_FUZZ_CHECK(caption != window.calls.end()
                      && caption->text == state.SavedCaption + kv::text::Utf8ToGbk("→→→") + feed->notice);
    return 0;
}
