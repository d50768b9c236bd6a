#include "HttpDaemon.h"

#include <microhttpd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kv::server {

namespace {

constexpr std::int64_t kNoDeadline = std::numeric_limits<std::int64_t>::max();

std::int64_t Now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t Nanoseconds(std::chrono::nanoseconds span)
{
    return span.count();
}

std::string AddressText(const sockaddr* address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address && address->sa_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    else if (address && address->sa_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
    return text[0] != '\0' ? std::string(text) : std::string("-");
}

void FreeBody(void* keep)
{
    delete static_cast<std::shared_ptr<const std::string>*>(keep);
}

const std::string kEmpty;

// Bodies from this size on are sent from a file.
constexpr std::size_t kFileBodySize = 64 * 1024;

bool WriteAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

// A file holding the bytes that nothing else can reach, or -1. An unnamed file of a disk's file
// system comes first: sendfile() from its page cache costs the kernel less than from an in-memory
// (shmem) file, about 7% of a big body's throughput under load. The in-memory file, sealed, is the
// fallback where no temporary folder takes an unnamed file.
int BodyFile(const std::string& bytes)
{
    const char* tmpdir = std::getenv("TMPDIR");
    for (const char* folder : {tmpdir, "/var/tmp", "/tmp"}) {
        if (!folder || *folder == '\0')
            continue;
        const int fd = ::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0)
            continue;
        if (WriteAll(fd, bytes))
            return fd;
        ::close(fd); // full disk: the next folder, or memory
    }
    const int fd = ::memfd_create("kickvane-body", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return -1;
    if (!WriteAll(fd, bytes)
        || ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

MHD_Response* BufferResponse(std::shared_ptr<const std::string> body)
{
    const std::string& bytes = body ? *body : kEmpty;
    auto* keep = new std::shared_ptr<const std::string>(std::move(body));
    // The library only reads the buffer; its signature is older than const.
    MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
        bytes.size(), const_cast<char*>(bytes.data()), &FreeBody, keep);
    if (!response)
        delete keep;
    return response;
}

// The response with the headers added, or nullptr (having destroyed it) when that fails.
MHD_Response* WithHeaders(MHD_Response* response, const HttpReply::Headers& headers)
{
    for (const auto& [name, value] : headers) {
        if (response && MHD_add_response_header(response, name.c_str(), value.c_str()) != MHD_YES) {
            MHD_destroy_response(response);
            return nullptr;
        }
    }
    return response;
}

// Takes the descriptor: the response closes it, and it is closed when no response is made.
MHD_Response* FileResponse(int fd, std::size_t size, const HttpReply::Headers& headers)
{
    MHD_Response* response = MHD_create_response_from_fd64(size, fd);
    if (!response)
        ::close(fd);
    return WithHeaders(response, headers);
}

// Errors to try again at once: a signal, or a client that left or failed on the network before it
// was taken, which uses up its queued connection.
bool IsClientsOwnAcceptError(int error)
{
    switch (error) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EPERM: // a firewall rule
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENONET:
    case ENOPROTOOPT:
    case EOPNOTSUPP:
        return true;
    default:
        return false;
    }
}

} // namespace

struct HttpDaemon::Connection
{
    MHD_Connection* native = nullptr;
    int fd = -1;
    std::string client;
    // When the header being received must be complete (steady clock, ns); kNoDeadline while a request
    // is being answered. Read by the watch thread, written by the serving thread.
    std::atomic<std::int64_t> headerDeadline{kNoDeadline};
    bool closing = false; // guarded by the daemon's mutex

    // The serving thread's own.
    HttpRequest request;
    unsigned served = 0;
    bool headerIn = false;
    bool answered = false;
    unsigned status = 0;
    std::size_t bytes = 0;
};

std::shared_ptr<const HttpReply> HttpReply::Make(std::shared_ptr<const std::string> body, const Headers& headers)
{
    const std::size_t size = body ? body->size() : 0;
    // A big body is sent from a file: the library then sends it with sendfile(), a bounded piece per
    // turn, round the connections of a serving thread. From a buffer, a turn sends whatever the
    // client's window takes: megabytes to a client whose window has grown, little to the others, some
    // of which then wait seconds for their body. A small body goes out in the same send as the header.
    if (size >= kFileBodySize) {
        if (const int fd = BodyFile(*body); fd >= 0) {
            if (MHD_Response* response = FileResponse(fd, size, headers))
                return std::shared_ptr<const HttpReply>(new HttpReply(response, size, fd, headers));
        }
    }
    MHD_Response* response = WithHeaders(BufferResponse(std::move(body)), headers);
    if (!response)
        return nullptr;
    return std::shared_ptr<const HttpReply>(new HttpReply(response, size, -1, {}));
}

bool HttpReply::Queue(MHD_Connection* connection, unsigned status) const
{
    // The library locks a file response for every piece it sends, so requests sharing one wait on
    // each other across the serving threads; each request gets its own, over its own descriptor of the
    // same file. The shared one stands in when that cannot be made.
    if (m_file >= 0) {
        const int fd = ::fcntl(m_file, F_DUPFD_CLOEXEC, 0);
        if (fd >= 0) {
            if (MHD_Response* own = FileResponse(fd, m_size, m_headers)) {
                const bool queued = MHD_queue_response(connection, status, own) == MHD_YES;
                MHD_destroy_response(own); // the library keeps it while it sends
                return queued;
            }
        }
    }
    return MHD_queue_response(connection, status, m_response) == MHD_YES;
}

HttpReply::~HttpReply()
{
    // Requests still sending it hold their own reference in the library.
    MHD_destroy_response(m_response);
}

std::vector<std::pair<std::string, std::string>> HttpRequest::Headers() const
{
    std::vector<std::pair<std::string, std::string>> headers;
    if (!m_connection)
        return headers;
    MHD_get_connection_values(
        m_connection, MHD_HEADER_KIND,
        [](void* out, MHD_ValueKind, const char* name, const char* value) {
            static_cast<std::vector<std::pair<std::string, std::string>>*>(out)->emplace_back(name ? name : "",
                                                                                              value ? value : "");
            return MHD_YES;
        },
        &headers);
    return headers;
}

// The library's callbacks. They run on its serving threads; nothing may throw through them.
struct HttpCallbacks
{
    static HttpDaemon::Connection* StateOf(MHD_Connection* native)
    {
        const MHD_ConnectionInfo* info = MHD_get_connection_info(native, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        return info ? static_cast<HttpDaemon::Connection*>(info->socket_context) : nullptr;
    }

    static void OnConnection(void* self, MHD_Connection* native, void** socketState,
                             MHD_ConnectionNotificationCode what)
    {
        auto& daemon = *static_cast<HttpDaemon*>(self);
        if (what == MHD_CONNECTION_NOTIFY_STARTED) {
            const MHD_ConnectionInfo* fd = MHD_get_connection_info(native, MHD_CONNECTION_INFO_CONNECTION_FD);
            if (fd) {
                const std::lock_guard lock(daemon.m_mutex);
                daemon.m_handedOver.erase(fd->connect_fd);
            }
            const MHD_ConnectionInfo* peer = MHD_get_connection_info(native, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
            try {
                auto state = std::make_unique<HttpDaemon::Connection>();
                state->native = native;
                state->fd = fd ? fd->connect_fd : -1;
                state->client = AddressText(peer ? peer->client_addr : nullptr);
                state->request.m_client = state->client;
                state->request.m_tls = daemon.m_tls;
                state->headerDeadline = Now() + Nanoseconds(daemon.m_limits.headerTimeout);
                const std::lock_guard lock(daemon.m_mutex);
                daemon.m_connections.insert(state.get());
                *socketState = state.release();
            } catch (...) {
                *socketState = nullptr; // served, but without a header time limit
            }
        } else if (what == MHD_CONNECTION_NOTIFY_CLOSED) {
            // The library reports the close before it closes the socket, so the watch thread, which
            // only shuts down sockets it finds in the set, never reaches a descriptor reused since.
            auto* state = static_cast<HttpDaemon::Connection*>(*socketState);
            if (state) {
                {
                    const std::lock_guard lock(daemon.m_mutex);
                    daemon.m_connections.erase(state);
                }
                delete state;
                *socketState = nullptr;
            }
            daemon.WakeAcceptorIfParked();
        }
    }

    // The request line is in: its target exactly as sent (the library only hands the handler the
    // decoded path without the query).
    static void* OnRequestLine(void* self, const char* uri, MHD_Connection* native)
    {
        auto& daemon = *static_cast<HttpDaemon*>(self);
        HttpDaemon::Connection* state = StateOf(native);
        if (!state)
            return nullptr;
        try {
            state->request.m_target = uri ? uri : "";
        } catch (...) {
            state->request.m_target.clear();
        }
        state->headerIn = false;
        state->answered = false;
        if (state->served > 0) {
            const std::int64_t deadline = Now() + Nanoseconds(daemon.m_limits.headerTimeout);
            state->headerDeadline = std::min(state->headerDeadline.load(), deadline);
        }
        return state;
    }

    static MHD_Result OnRequest(void* self, MHD_Connection* native, const char*, const char* method, const char*,
                                const char*, std::size_t* uploadSize, void** requestState)
    {
        auto& daemon = *static_cast<HttpDaemon*>(self);
        auto* state = static_cast<HttpDaemon::Connection*>(*requestState);
        if (!state)
            return MHD_NO;
        if (state->answered || *uploadSize != 0) {
            *uploadSize = 0; // a request body nobody asked for
            return MHD_YES;
        }
        if (!state->headerIn) {
            state->headerIn = true;
            state->headerDeadline = kNoDeadline;
            // Answered on the next call: an answer queued on this one makes the library close the
            // connection after it. A request that brings a body is answered at once (and its
            // connection closed), since nothing here takes uploads.
            if (!MHD_lookup_connection_value(native, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH)
                && !MHD_lookup_connection_value(native, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING))
                return MHD_YES;
        }
        HttpAnswer answer;
        try {
            state->request.m_connection = native;
            state->request.m_method = method ? method : "";
            answer = daemon.m_handler(state->request);
        } catch (...) {
            answer = {500, nullptr};
        }
        if (!answer.reply)
            answer.reply = daemon.m_empty;
        if (!answer.reply)
            return MHD_NO;
        state->answered = true;
        state->status = answer.status;
        state->bytes = answer.reply->Size();
        return answer.reply->Queue(native, answer.status) ? MHD_YES : MHD_NO;
    }

    static void OnCompleted(void* self, MHD_Connection*, void** requestState, MHD_RequestTerminationCode why)
    {
        auto& daemon = *static_cast<HttpDaemon*>(self);
        auto* state = static_cast<HttpDaemon::Connection*>(*requestState);
        if (!state)
            return;
        if (state->answered) {
            ++state->served;
            if (daemon.m_logger) {
                try {
                    daemon.m_logger(state->request, state->status, state->bytes);
                } catch (...) {
                }
            }
        }
        state->headerIn = false;
        state->answered = false;
        state->request.m_connection = nullptr;
        // The next request has the idle time to begin and then the header time to arrive.
        if (why == MHD_REQUEST_TERMINATED_COMPLETED_OK)
            state->headerDeadline =
                Now() + Nanoseconds(daemon.m_limits.idleTimeout) + Nanoseconds(daemon.m_limits.headerTimeout);
    }
};

HttpDaemon::HttpDaemon(Handler handler, Logger logger, SlowLogger slowLogger)
    : m_handler(std::move(handler))
    , m_logger(std::move(logger))
    , m_slowLogger(std::move(slowLogger))
{
}

HttpDaemon::~HttpDaemon()
{
    Stop();
}

bool HttpDaemon::Start(const std::string& host, int port, const HttpLimits& limits, const Tls* tls, std::string& error)
{
    Stop();
    m_limits = limits;
    m_tls = tls != nullptr;
    m_credentials = tls ? *tls : Tls{};
    const std::string where = host + ":" + std::to_string(port);
    if (!m_empty)
        m_empty = HttpReply::Make(nullptr, {});

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) {
        error = "cannot listen on " + where + ": unknown address";
        return false;
    }
    const int family = found->ai_family;
    m_listener = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // Only a quick restart on a port in TIME_WAIT; never SO_REUSEPORT, which would let a second
    // server share a port that is serving and split the clients between two feeds.
    int yes = 1;
    const bool bound = m_listener >= 0 && ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) == 0
                       && ::bind(m_listener, found->ai_addr, found->ai_addrlen) == 0
                       && ::listen(m_listener, std::max(limits.listenBacklog, 1)) == 0;
    ::freeaddrinfo(found);
    sockaddr_storage local{};
    socklen_t localSize = sizeof local;
    if (!bound || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&local), &localSize) != 0) {
        error = "cannot listen on " + where;
        Stop();
        return false;
    }
    m_port = ntohs(local.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port
                                               : reinterpret_cast<const sockaddr_in*>(&local)->sin_port);

    unsigned threads = limits.threads != 0 ? limits.threads : std::thread::hardware_concurrency();
    threads = std::clamp(threads, 1u, std::max(limits.maxConnections, 1u));
    unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ITC | MHD_USE_NO_LISTEN_SOCKET;
    if (family == AF_INET6)
        flags |= MHD_USE_IPv6;
    if (m_tls)
        flags |= MHD_USE_TLS;

    std::vector<MHD_OptionItem> options = {
        // The connection limit is kept by Accept. The library splits its own between its threads and
        // counts a connection until some time after reporting it closed: any thread may hold them all.
        {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(limits.maxConnections) * threads, nullptr},
        {MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<intptr_t>(limits.maxPerAddress), nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(limits.idleTimeout.count()), nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(limits.connectionMemory), nullptr},
        {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&HttpCallbacks::OnConnection), this},
        {MHD_OPTION_URI_LOG_CALLBACK, reinterpret_cast<intptr_t>(&HttpCallbacks::OnRequestLine), this},
        {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&HttpCallbacks::OnCompleted), this},
    };
    if (threads > 1)
        options.push_back({MHD_OPTION_THREAD_POOL_SIZE, static_cast<intptr_t>(threads), nullptr});
    if (m_tls) {
        options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(m_credentials.certificatePem.c_str())});
        options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(m_credentials.keyPem.c_str())});
    }
    options.push_back({MHD_OPTION_END, 0, nullptr});

    {
        const std::lock_guard lock(m_mutex);
        m_stopping = false;
        m_acceptorParked = false;
        m_handedOver.clear();
    }
    m_acceptorWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_acceptorWake < 0) {
        error = "cannot serve on " + where;
        Stop();
        return false;
    }
    m_daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &HttpCallbacks::OnRequest, this, MHD_OPTION_ARRAY,
                                options.data(), MHD_OPTION_END);
    if (!m_daemon) {
        error = m_tls ? "cannot use the certificate and key for " + where : "cannot serve on " + where;
        Stop();
        return false;
    }
    m_acceptor = std::thread([this] { Accept(); });
    m_watcher = std::thread([this] { Watch(); });
    return true;
}

void HttpDaemon::Stop()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_watcher.joinable())
        m_watcher.join();
    if (m_acceptor.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t wrote = ::write(m_acceptorWake, &one, sizeof one);
        m_acceptor.join();
    }
    if (m_daemon) {
        MHD_stop_daemon(m_daemon); // closes every connection
        m_daemon = nullptr;
    }
    if (m_acceptorWake >= 0) {
        ::close(m_acceptorWake);
        m_acceptorWake = -1;
    }
    if (m_listener >= 0) {
        ::close(m_listener);
        m_listener = -1;
    }
    m_port = -1;
}

// The library places a connection it is given on the thread the socket's number points to, or the
// next one with room, and refuses it (closing the socket) when the client's address has its share.
// At the connection limit nothing is accepted: new clients wait in the listen queue until one leaves.
void HttpDaemon::Accept()
{
    pollfd waits[] = {{m_listener, POLLIN, 0}, {m_acceptorWake, POLLIN, 0}};
    int pause = -1;
    for (;;) {
        if (::poll(waits, 2, pause) < 0 && errno != EINTR)
            return;
        if (waits[1].revents != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t read = ::read(m_acceptorWake, &count, sizeof count);
        }
        {
            const std::lock_guard lock(m_mutex);
            if (m_stopping)
                return;
        }
        pause = -1;
        waits[0].events = POLLIN;
        for (;;) {
            {
                const std::lock_guard lock(m_mutex);
                m_acceptorParked = m_connections.size() + m_handedOver.size() >= m_limits.maxConnections;
                if (m_acceptorParked) {
                    waits[0].events = 0;
                    break;
                }
            }
            sockaddr_storage peer{};
            socklen_t peerSize = sizeof peer;
            const int fd =
                ::accept4(m_listener, reinterpret_cast<sockaddr*>(&peer), &peerSize, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (IsClientsOwnAcceptError(errno))
                    continue;
                // Out of descriptors or memory, or anything else the next try would meet again: the
                // waiting clients stay queued a moment rather than this thread spinning.
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    pause = 100;
                break;
            }
            {
                const std::lock_guard lock(m_mutex);
                m_handedOver.insert(fd);
            }
            if (MHD_add_connection(m_daemon, fd, reinterpret_cast<const sockaddr*>(&peer), peerSize) != MHD_YES) {
                const std::lock_guard lock(m_mutex);
                m_handedOver.erase(fd);
            }
        }
    }
}

void HttpDaemon::WakeAcceptorIfParked()
{
    {
        const std::lock_guard lock(m_mutex);
        if (!m_acceptorParked)
            return;
        m_acceptorParked = false;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t wrote = ::write(m_acceptorWake, &one, sizeof one);
}

// Closes connections whose header is overdue. Shutting the socket down makes the library see the
// client gone and close the connection on its own thread, as for any client that leaves.
void HttpDaemon::Watch()
{
    const auto period = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(m_limits.headerTimeout / 8),
                                   std::chrono::milliseconds(10), std::chrono::milliseconds(250));
    std::vector<std::string> slow;
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        m_wake.wait_for(lock, period);
        const std::int64_t now = Now();
        for (Connection* connection : m_connections) {
            if (!connection->closing && connection->headerDeadline.load() < now && connection->fd >= 0) {
                connection->closing = true;
                ::shutdown(connection->fd, SHUT_RDWR);
                slow.push_back(connection->client);
            }
        }
        if (!slow.empty() && m_slowLogger) {
            lock.unlock();
            for (const std::string& client : slow)
                m_slowLogger(client);
            lock.lock();
        }
        slow.clear();
    }
}

} // namespace kv::server
