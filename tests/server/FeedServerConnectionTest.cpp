// The feed server against clients that a thread-per-connection server could not stand: kept-alive
// requests answered without a stall, silent and trickling clients closed at their time limits while
// others are served, and the connection limits, all with real sockets on loopback.
#include "FeedServerFixture.h"
#include "support/TestFiles.h"

#include "DemoPayload.h"
#include "FeedServer.h"
#include "KickvaneConfig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using kv::server::FeedServer;
using kv::server::FeedServerOptions;

// Hang detection only.
constexpr auto kBound = 10s;

struct Response
{
    int status = 0;
    std::string head;
    std::string body;
};

// One client connection on loopback from a chosen source address, speaking HTTP/1.1 by hand.
class RawClient
{
public:
    explicit RawClient(int port, const char* source = "127.0.0.1")
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &local.sin_addr);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(static_cast<std::uint16_t>(port));
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0
            || ::connect(m_fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
            Close();
        }
    }
    ~RawClient() { Close(); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool Connected() const { return m_fd >= 0; }

    bool Send(std::string_view bytes)
    {
        while (m_fd >= 0 && !bytes.empty()) {
            const ssize_t sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return m_fd >= 0;
    }

    bool Get(const std::string& target) { return Send("GET " + target + " HTTP/1.1\r\nHost: feed\r\n\r\n"); }

    // The next whole response; nullopt when the connection closes or `bound` passes first.
    std::optional<Response> Read(Clock::duration bound = kBound)
    {
        const auto deadline = Clock::now() + bound;
        for (;;) {
            const std::size_t end = m_buffer.find("\r\n\r\n");
            if (end != std::string::npos) {
                Response response;
                response.head = m_buffer.substr(0, end + 2);
                response.status = std::atoi(response.head.c_str() + std::min<std::size_t>(9, response.head.size()));
                const std::size_t length = ContentLength(response.head);
                if (m_buffer.size() >= end + 4 + length) {
                    response.body = m_buffer.substr(end + 4, length);
                    m_buffer.erase(0, end + 4 + length);
                    return response;
                }
            }
            if (!Fill(deadline))
                return std::nullopt;
        }
    }

    // True once the server has closed the connection (reset or end of stream), within `bound`.
    // Whatever the server sent first is dropped.
    bool ClosedWithin(Clock::duration bound)
    {
        const auto deadline = Clock::now() + bound;
        while (Fill(deadline)) {
        }
        return m_closed;
    }

    // Closed by now? Does not wait.
    bool ClosedNow() { return ClosedWithin(0s); }

private:
    static std::size_t ContentLength(const std::string& head)
    {
        std::string lower = head;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        const std::size_t at = lower.find("\r\ncontent-length:");
        return at == std::string::npos ? 0 : std::strtoul(lower.c_str() + at + 17, nullptr, 10);
    }

    // Reads what has come by `deadline`; false when nothing more will (closed, or time is up).
    bool Fill(Clock::time_point deadline)
    {
        if (m_fd < 0 || m_closed)
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd wait{m_fd, POLLIN, 0};
        if (::poll(&wait, 1, static_cast<int>(std::max<long long>(left, 0))) <= 0)
            return false;
        char chunk[65536];
        const ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (got <= 0) {
            m_closed = true;
            return false;
        }
        m_buffer.append(chunk, static_cast<std::size_t>(got));
        return true;
    }

    void Close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    int m_fd = -1;
    bool m_closed = false;
    std::string m_buffer;
};

class FeedServerConnectionTest : public kv::test::FeedServerFixture
{
protected:
    void SetUp() override { MakeFolder("kv-feedconn-", kv::MakeDemoPayload(300, 3)); }

    // A new client's /MAX: its status, 0 when it got no answer within `bound`.
    int FreshMax(Clock::duration bound = kBound, const char* source = "127.0.0.1")
    {
        RawClient client(m_server->Port(), source);
        if (!client.Get("/MAX"))
            return 0;
        const auto response = client.Read(bound);
        return response ? response->status : 0;
    }

    std::size_t LogLinesWith(std::string_view part)
    {
        const std::lock_guard lock(m_logMutex);
        return static_cast<std::size_t>(std::count_if(
            m_log.begin(), m_log.end(), [&](const std::string& line) { return line.find(part) != std::string::npos; }));
    }
};

TEST_F(FeedServerConnectionTest, KeptAliveRequestsAreAnsweredWithoutAStall)
{
    StartServer(Options());
    const std::string token = m_server->CurrentToken();
    ASSERT_EQ(token.size(), 32u);

    // Requests on one kept-alive connection, as the program makes them (/MAX until the token is new,
    // then /LIST=). A server whose answer leaves in two writes without TCP_NODELAY makes a small answer
    // after the first wait for the client's delayed acknowledgement (about 40 ms each time); the
    // median of several keeps a busy machine's hiccups out.
    std::vector<double> keptAlive; // milliseconds
    for (int update = 0; update < 3; ++update) {
        RawClient client(m_server->Port());
        ASSERT_TRUE(client.Connected());
        for (int request = 0; request < 4; ++request) {
            const std::string target = request != 2 ? std::string("/MAX") : "/LIST=" + token;
            const auto start = Clock::now();
            ASSERT_TRUE(client.Get(target)) << target;
            const auto response = client.Read();
            ASSERT_TRUE(response) << target << ": the connection was not kept alive";
            if (request > 0)
                keptAlive.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            EXPECT_EQ(response->status, 200) << target;
            if (request != 2)
                EXPECT_EQ(response->body, token);
            else
                EXPECT_GT(response->body.size(), 100'000u);
        }
        EXPECT_FALSE(client.ClosedNow());
    }
    std::sort(keptAlive.begin(), keptAlive.end());
    EXPECT_LT(keptAlive[keptAlive.size() / 2], 30.0) << "slowest " << keptAlive.back() << " ms";
}

TEST_F(FeedServerConnectionTest, SilentTricklingAndIdleClientsAreClosedAtTheirLimitsWhileOthersAreServed)
{
    FeedServerOptions options = Options();
    options.limits.headerTimeout = 1s;
    options.limits.idleTimeout = 3s;
    StartServer(options);
    const int port = m_server->Port();
    ASSERT_EQ(FreshMax(), 200);

    enum class Kind { Silent, Trickling, TricklingSecond, IdleAfterAnAnswer };
    struct Held
    {
        Kind kind;
        std::unique_ptr<RawClient> client;
        std::optional<Clock::duration> closedAfter;
    };
    std::vector<Held> held;
    for (int i = 0; i < 40; ++i)
        held.push_back({Kind::Silent, std::make_unique<RawClient>(port), {}});
    for (int i = 0; i < 8; ++i)
        held.push_back({Kind::Trickling, std::make_unique<RawClient>(port), {}});
    for (int i = 0; i < 4; ++i)
        held.push_back({Kind::TricklingSecond, std::make_unique<RawClient>(port), {}});
    for (int i = 0; i < 4; ++i)
        held.push_back({Kind::IdleAfterAnAnswer, std::make_unique<RawClient>(port), {}});
    for (Held& h : held) {
        ASSERT_TRUE(h.client->Connected());
        if (h.kind == Kind::TricklingSecond || h.kind == Kind::IdleAfterAnAnswer) {
            ASSERT_TRUE(h.client->Get("/MAX"));
            ASSERT_TRUE(h.client->Read());
        }
    }
    const auto start = Clock::now();
    for (Held& h : held) {
        if (h.kind == Kind::Trickling || h.kind == Kind::TricklingSecond) {
            ASSERT_TRUE(h.client->Send("GET /MAX HTTP/1.1\r\n"));
        }
    }

    // Tricklers send a header line every 200 ms, so no idle time-out ever ends them; meanwhile a new
    // client asks for /MAX every 100 ms.
    int probes = 0;
    int answered = 0;
    auto nextLine = start;
    while (Clock::now() - start < 8s
           && std::any_of(held.begin(), held.end(), [](const Held& h) { return !h.closedAfter; })) {
        if (Clock::now() >= nextLine) {
            nextLine += 200ms;
            for (Held& h : held)
                if (!h.closedAfter && (h.kind == Kind::Trickling || h.kind == Kind::TricklingSecond))
                    h.client->Send("X-Slow: " + std::to_string(probes) + "\r\n");
        }
        ++probes;
        answered += FreshMax() == 200 ? 1 : 0;
        for (Held& h : held)
            if (!h.closedAfter && h.client->ClosedNow())
                h.closedAfter = Clock::now() - start;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(answered, probes);
    EXPECT_GT(probes, 5);

    // Closed after their limit and well before any other limit could have done it.
    struct Window
    {
        Kind kind;
        const char* what;
        Clock::duration from;
        Clock::duration to;
    };
    const Window windows[] = {
        {Kind::Silent, "silent since connecting: the header limit", 900ms, 2500ms},
        {Kind::Trickling, "trickling its header: the header limit", 900ms, 2500ms},
        {Kind::TricklingSecond, "trickling its second request's header: the header limit", 900ms, 2500ms},
        {Kind::IdleAfterAnAnswer, "idle after an answer: the idle limit", 2500ms, 6000ms},
    };
    for (const Held& h : held) {
        const auto& window =
            *std::find_if(std::begin(windows), std::end(windows), [&](const Window& w) { return w.kind == h.kind; });
        ASSERT_TRUE(h.closedAfter) << window.what << ": still open";
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*h.closedAfter).count();
        EXPECT_GE(*h.closedAfter, window.from) << window.what << ": closed after " << ms << " ms";
        EXPECT_LE(*h.closedAfter, window.to) << window.what << ": closed after " << ms << " ms";
    }
    // The log names the clients closed for a late header.
    EXPECT_EQ(LogLinesWith("http 127.0.0.1 - - 408 0"), 40u + 8u + 4u);
    EXPECT_EQ(FreshMax(), 200);
}

TEST_F(FeedServerConnectionTest, ConnectionsAreLimitedInTotalAndPerAddress)
{
    FeedServerOptions options = Options();
    options.limits.maxConnections = 6;
    options.limits.maxPerAddress = 4;
    StartServer(options);
    const int port = m_server->Port();

    // Four connections from one address, each with an answered request, kept alive.
    std::vector<std::unique_ptr<RawClient>> first;
    for (int i = 0; i < 4; ++i) {
        first.push_back(std::make_unique<RawClient>(port, "127.0.0.1"));
        ASSERT_TRUE(first.back()->Get("/MAX"));
        ASSERT_TRUE(first.back()->Read()) << i;
    }
    // A fifth from the same address is turned away at once; another address is still served.
    {
        RawClient fifth(port, "127.0.0.1");
        fifth.Get("/MAX");
        EXPECT_FALSE(fifth.Read());
        EXPECT_TRUE(fifth.ClosedWithin(kBound));
    }
    std::vector<std::unique_ptr<RawClient>> second;
    for (int i = 0; i < 2; ++i) {
        second.push_back(std::make_unique<RawClient>(port, "127.0.0.2"));
        ASSERT_TRUE(second.back()->Get("/MAX"));
        const auto response = second.back()->Read();
        ASSERT_TRUE(response) << i;
        EXPECT_EQ(response->status, 200);
    }

    // Six in all: a seventh client waits in the listen queue, unanswered, until one leaves.
    RawClient seventh(port, "127.0.0.3");
    ASSERT_TRUE(seventh.Get("/MAX"));
    EXPECT_FALSE(seventh.Read(500ms));
    first.front().reset();
    const auto response = seventh.Read();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);

    // The kept connections are still served.
    for (auto* clients : {&first, &second}) {
        for (auto& client : *clients) {
            if (!client)
                continue;
            ASSERT_TRUE(client->Get("/MAX"));
            const auto again = client->Read();
            ASSERT_TRUE(again);
            EXPECT_EQ(again->status, 200);
        }
    }
}

} // namespace
