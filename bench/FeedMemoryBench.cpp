// Peak memory of one update against data servers that send too much, and against a large valid feed.
//
// Each case runs in a child process of its own: a loopback data server and the real update worker (with
// a window that only keeps rows). The child reports its peak resident size above what it held before
// the worker started (the servers' copies of the bodies included there), and what it still holds once
// the worker has ended. A valid feed's peak is set against its body size: the goal is at most 2x. One
// case follows the large feed with a smaller one: what is kept then should be the smaller feed's
// payload and rows, not the larger one's freed memory.
#include "DemoPayload.h"
#include "KickvaneConfig.h"
#include "PayloadEncryptor.h"
#include "RowCollector.h"
#include "base/AppState.h"
#include "feed/PayloadCipher.h"
#include "feed/UpdateWorker.h"
#include "support/ProcessMemory.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace {

std::size_t Status(std::string_view name)
{
    const long long bytes = kv::test::ProcessStatusBytes(name);
    return bytes < 0 ? 0 : static_cast<std::size_t>(bytes);
}

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMiB = 1u << 20;
constexpr std::size_t kFloodBytes = 200 * kMiB;
constexpr int kValidMatches = 80000;    // a body of about 45 MiB
constexpr int kFollowUpMatches = 10000; // about 6 MiB
constexpr auto kCaseBound = 60s;

enum class Framing { Length, Chunked, UntilClose };

struct Case
{
    const char* name;
    bool floodToken;   // /MAX answers with the flood instead of a token
    bool floodPayload; // /LIST= answers with the flood instead of the body
    Framing framing;
    bool followUp = false; // a second update follows, with a feed of kFollowUpMatches
};

bool SendAll(int socket, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t sent = ::send(socket, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// One connection at a time; every answer closes its connection.
class Server
{
public:
    Server(const Case& c, std::string token, std::string body)
        : m_case(c)
        , m_token(std::move(token))
        , m_body(std::move(body))
        , m_flood(kMiB, 'x')
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(m_listener, 8) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            std::perror("listen");
            std::exit(2);
        }
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }

    ~Server()
    {
        m_stopping = true;
        m_thread.join();
        ::close(m_listener);
    }

    int Port() const { return m_port; }
    int FloodsAnswered() const { return m_floods.load(); }
    std::size_t BodySize() const { return m_body.size(); }

private:
    void Serve()
    {
        while (!m_stopping) {
            pollfd entry{m_listener, POLLIN, 0};
            if (::poll(&entry, 1, 20) <= 0)
                continue;
            const int client = ::accept(m_listener, nullptr, nullptr);
            if (client < 0)
                continue;
            Answer(client);
            ::shutdown(client, SHUT_RDWR);
            ::close(client);
        }
    }

    void Answer(int client)
    {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            pollfd entry{client, POLLIN, 0};
            if (m_stopping || ::poll(&entry, 1, 1000) <= 0)
                return;
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0)
                return;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        const bool token = request.rfind("GET /MAX", 0) == 0;
        if (token ? m_case.floodToken : m_case.floodPayload) {
            Send(client, m_flood, kFloodBytes);
            ++m_floods;
            return;
        }
        if (token) {
            SendAll(client, "HTTP/1.1 200 OK\r\nContent-Length: 32\r\nConnection: close\r\n\r\n" + m_token);
            return;
        }
        Send(client, m_body, m_body.size());
    }

    // `size` bytes repeated from `piece` in the case's framing.
    void Send(int client, std::string_view piece, std::size_t size)
    {
        std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
        if (m_case.framing == Framing::Length)
            head += "Content-Length: " + std::to_string(size) + "\r\n";
        if (m_case.framing == Framing::Chunked)
            head += "Transfer-Encoding: chunked\r\n";
        if (!SendAll(client, head + "\r\n"))
            return;
        for (std::size_t sent = 0; sent < size && !m_stopping; sent += piece.size()) {
            const std::string_view part = piece.substr(0, size - sent);
            char chunkHead[32];
            std::snprintf(chunkHead, sizeof chunkHead, "%zx\r\n", part.size());
            if (m_case.framing == Framing::Chunked && !SendAll(client, chunkHead))
                return;
            if (!SendAll(client, part))
                return;
            if (m_case.framing == Framing::Chunked && !SendAll(client, "\r\n"))
                return;
        }
        if (m_case.framing == Framing::Chunked)
            SendAll(client, "0\r\n\r\n");
    }

    const Case& m_case;
    std::string m_token;
    std::string m_body;
    std::string m_flood;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_floods{0};
    std::thread m_thread;
};

struct Result
{
    double bodyMiB = 0;
    double peakMiB = 0;
    double keptMiB = 0;
    double seconds = 0;
    int rows = 0;
};

// An address where nothing answers, for the page-view beacon.
std::string UnusedHost()
{
    const int unused = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(unused, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(unused, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(unused);
    return "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

std::unique_ptr<Server> ServeFeed(const Case& c, int matches, unsigned seed)
{
    std::string body = kv::EncryptPayload(kv::MakeDemoPayload(matches, seed), kv::config::kFeedPassword);
    std::string token = kv::feed::PayloadDigestText(body);
    return std::make_unique<Server>(c, std::move(token), std::move(body));
}

Result RunCase(const Case& c)
{
    const bool valid = !c.floodToken && !c.floodPayload;
    const auto server = ServeFeed(c, valid ? kValidMatches : 1, 3);
    const auto followUp = c.followUp ? ServeFeed(c, kFollowUpMatches, 4) : nullptr;
    Result result;
    result.bodyMiB = static_cast<double>(valid ? server->BodySize() : kFloodBytes) / kMiB;

    kv::AppState state;
    kv::RowCollector window;
    kv::feed::FeedEndpoints endpoints;
    endpoints.dataServer = "http://127.0.0.1:" + std::to_string(server->Port());
    endpoints.analyticsHost = UnusedHost();
    kv::feed::StopSignal stop;
    kv::feed::PageViewReporter pageViews;

    if (!kv::test::ResetPeakResidentSize())
        std::fprintf(stderr, "cannot reset the peak resident size; the peak includes the set-up\n");
    const std::size_t before = Status("VmRSS");
    const auto start = Clock::now();
    std::atomic<bool> done{false};
    std::thread worker([&] {
        kv::feed::UpdateWorker(state, window, endpoints, stop, pageViews);
        kv::feed::ReturnFreePages(); // as the program does once its worker has ended
        done = true;
    });
    // A flood case has had its full attempt once the server is asked a second time.
    while (!done && Clock::now() - start < kCaseBound && (valid || server->FloodsAnswered() < 2))
        std::this_thread::sleep_for(5ms);
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    stop.Request();
    worker.join();
    result.peakMiB = static_cast<double>(Status("VmHWM") - before) / kMiB;
    if (followUp) {
        endpoints.dataServer = "http://127.0.0.1:" + std::to_string(followUp->Port());
        kv::feed::StopSignal unused;
        kv::feed::UpdateWorker(state, window, endpoints, unused, pageViews);
        kv::feed::ReturnFreePages();
    }
    result.keptMiB = (static_cast<double>(Status("VmRSS")) - static_cast<double>(before)) / kMiB;
    result.rows = window.RowCount();
    return result;
}

} // namespace

int main()
{
    const Case cases[] = {
        {"/MAX 200 MiB, Content-Length", true, false, Framing::Length},
        {"/MAX 200 MiB, until close", true, false, Framing::UntilClose},
        {"/LIST= 200 MiB, Content-Length", false, true, Framing::Length},
        {"/LIST= 200 MiB, until close", false, true, Framing::UntilClose},
        {"/LIST= 200 MiB, chunked", false, true, Framing::Chunked},
        {"valid feed, Content-Length", false, false, Framing::Length},
        {"valid feed, chunked", false, false, Framing::Chunked},
        {"valid feed, then a smaller one", false, false, Framing::Length, true},
    };
    std::printf("%-34s %9s %10s %10s %8s %7s\n", "case", "body MiB", "peak MiB", "kept MiB", "seconds", "rows");
    for (const Case& c : cases) {
        std::fflush(stdout);
        int pipeEnds[2];
        if (::pipe(pipeEnds) != 0)
            return 2;
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(pipeEnds[0]);
            const Result r = RunCase(c);
            const ssize_t written = ::write(pipeEnds[1], &r, sizeof r);
            std::_Exit(written == sizeof r ? 0 : 1);
        }
        ::close(pipeEnds[1]);
        Result r;
        const bool got = ::read(pipeEnds[0], &r, sizeof r) == sizeof r;
        ::close(pipeEnds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        if (!got) {
            std::printf("%-34s failed\n", c.name);
            continue;
        }
        std::printf("%-34s %9.1f %10.1f %10.1f %8.2f %7d", c.name, r.bodyMiB, r.peakMiB, r.keptMiB, r.seconds, r.rows);
        if (r.rows > 0)
            std::printf("   peak/body %.2f (goal 2.00)", r.peakMiB / r.bodyMiB);
        std::printf("\n");
    }
    return 0;
}
