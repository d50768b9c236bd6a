#pragma once

#include <atomic>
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
#include <unordered_set>
#include <utility>
#include <vector>

struct MHD_Connection;
struct MHD_Daemon;
struct MHD_Response;

// An event-driven HTTP/1.1 listener over libmicrohttpd: a few threads, each with its own epoll set,
// serve thousands of connections. On top of the library's own limits (connection count in total and
// per client address, idle time) it bounds the time a client may take for a whole request header,
// so that clients that trickle their headers cannot hold connections for ever.
namespace kv::server {

struct HttpLimits
{
    // From connecting (or, on a kept-alive connection, from a request's first line) to the end of
    // that request's header block.
    std::chrono::milliseconds headerTimeout{10'000};
    // A connection with nothing received or sent for this long is closed; between two requests too.
    std::chrono::seconds idleTimeout{30};
    unsigned maxConnections = 10'000;
    unsigned maxPerAddress = 128; // 0: no limit
    int listenBacklog = 1024;
    // Each connection's buffer for its request header and the head of its answer (bodies are not
    // copied into it): what a connection costs.
    std::size_t connectionMemory = 16 * 1024;
    unsigned threads = 0; // 0: one per core
};

// An immutable response (headers and body) that any number of requests may send at the same time.
// A small body is not copied: the reply keeps it alive until the last request that sends it is done.
// A big one is copied once into an unnamed file, which every request sends from.
class HttpReply
{
public:
    using Headers = std::vector<std::pair<std::string, std::string>>;

    // nullptr when the library cannot make the response (out of memory).
    static std::shared_ptr<const HttpReply> Make(std::shared_ptr<const std::string> body, const Headers& headers);

    ~HttpReply();
    HttpReply(const HttpReply&) = delete;
    HttpReply& operator=(const HttpReply&) = delete;

    std::size_t Size() const { return m_size; }
    // Queues the reply as the answer to the connection's request; false when the library refuses it.
    bool Queue(MHD_Connection* connection, unsigned status) const;

private:
    HttpReply(MHD_Response* response, std::size_t size, int file, Headers headers)
        : m_response(response)
        , m_size(size)
        , m_file(file)
        , m_headers(std::move(headers))
    {
    }

    MHD_Response* m_response;
    std::size_t m_size;
    int m_file;        // the unnamed file a big body is sent from, owned by m_response; -1 for a buffer
    Headers m_headers; // for a big body's per-request responses
};

struct HttpAnswer
{
    unsigned status = 404;
    std::shared_ptr<const HttpReply> reply;
};

struct HttpCallbacks;

// One request as the handler and the log see it.
class HttpRequest
{
public:
    std::string_view Method() const { return m_method; }
    std::string_view Target() const { return m_target; } // path and query exactly as sent
    std::string_view Client() const { return m_client; } // numeric address of the peer
    bool Tls() const { return m_tls; }
    // The header lines in the order they came.
    std::vector<std::pair<std::string, std::string>> Headers() const;

private:
    friend struct HttpCallbacks;
    MHD_Connection* m_connection = nullptr;
    std::string m_method;
    std::string m_target;
    std::string m_client;
    bool m_tls = false;
};

class HttpDaemon
{
public:
    // Called on a serving thread once a request's header block is in; must not block for long.
    using Handler = std::function<HttpAnswer(const HttpRequest&)>;
    // Called on a serving thread once the answer has gone out (or the client left while it went).
    using Logger = std::function<void(const HttpRequest&, unsigned status, std::size_t bytes)>;
    // Called on the watch thread for a connection closed because its header took too long.
    using SlowLogger = std::function<void(std::string_view client)>;

    struct Tls
    {
        std::string certificatePem;
        std::string keyPem;
    };

    HttpDaemon(Handler handler, Logger logger, SlowLogger slowLogger);
    ~HttpDaemon();
    HttpDaemon(const HttpDaemon&) = delete;
    HttpDaemon& operator=(const HttpDaemon&) = delete;

    // Binds host:port (port 0: any free port) and starts serving. False with a reason in `error`.
    bool Start(const std::string& host, int port, const HttpLimits& limits, const Tls* tls, std::string& error);
    // Closes every connection and joins the threads; also done by the destructor.
    void Stop();

    int Port() const { return m_port; }

private:
    struct Connection;
    friend struct HttpCallbacks; // the library's callbacks, with its own types

    void Watch();
    void Accept();
    void WakeAcceptorIfParked();

    Handler m_handler;
    Logger m_logger;
    SlowLogger m_slowLogger;
    HttpLimits m_limits;
    bool m_tls = false;
    Tls m_credentials; // the library reads them while it runs
    std::shared_ptr<const HttpReply> m_empty;
    MHD_Daemon* m_daemon = nullptr;
    int m_listener = -1;
    int m_port = -1;
    // Connections are accepted here and handed to the library, which spreads them evenly over its
    // threads; left to accept on its own, one thread takes several new clients in a row, and the
    // clients of the busier thread wait longer for their bodies.
    std::thread m_acceptor;
    int m_acceptorWake = -1; // an eventfd: a connection closed, or the daemon stops

    // Open connections, for the watch thread that closes those whose header is overdue.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::unordered_set<Connection*> m_connections;
    // Sockets handed to the library whose connection has not started yet: with the open ones, what
    // counts against the connection limit.
    std::unordered_set<int> m_handedOver;
    bool m_acceptorParked = false; // at the limit, until a connection closes
    std::thread m_watcher;
};

} // namespace kv::server
