/*
 * Runs RawServer's accept loop on its own thread. Serve waits on the listener in 20 ms slices,
 * reads one request with ReadRequest, records it under the mutex, hands the socket to the handler,
 * then closes it. m_stopping is the only signal between threads: the destructor sets it, and every
 * wait returns within a slice to check it. The free functions wrap socket calls for handlers.
 */
#include "support/TestServers.h"

#include "support/Sockets.h"
#include "text/TextScan.h"

#include <cstdlib>

namespace kv::test {

namespace {

// The longest any wait blocks before the stop flag is checked again, which bounds how long
// shutdown takes.
constexpr int kSliceMs = 20;

} // namespace

RawServer::RawServer(Handler handler)
    : m_handler(std::move(handler))
{
    m_listener = sockets::ListenOnLoopback(m_port);
    m_thread = std::thread([this] { Serve(); });
}

RawServer::~RawServer()
{
    // Set before join so Serve, ReadRequest and the handler leave their loops. The listener is
    // closed only after the thread is done with it.
    m_stopping = true;
    m_thread.join();
    sockets::Close(m_listener);
}

std::string RawServer::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<std::string> RawServer::Requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

RawServer::Handler RawServer::Answer(std::string response)
{
    // The response is captured by value, so the handler stays valid after the caller's string is
    // gone.
    return [response](int socket, const std::string&, const std::atomic<bool>&) { SendAll(socket, response); };
}

void RawServer::Serve()
{
    while (!m_stopping) {
        if (!sockets::WaitReadable(m_listener, kSliceMs))
            continue;
        const int client = sockets::Accept(m_listener);
        if (client < 0)
            continue;
        const std::string request = ReadRequest(client);
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(request);
        }
        // The handler runs on the server thread, so a slow handler holds off the next connection.
        m_handler(client, request, m_stopping);
        sockets::ShutdownAndClose(client);
    }
}

std::string RawServer::ReadRequest(int socket) const
{
    std::string data;
    std::size_t wanted = std::string::npos;
    char buffer[4096];
    // wanted stays npos until the head is complete. Until then, reading goes on until the peer
    // closes, a read fails, or stop is set.
    while (!m_stopping && data.size() < wanted) {
        if (!sockets::WaitReadable(socket, kSliceMs))
            continue;
        const long got = sockets::Receive(socket, buffer, sizeof buffer);
        if (got <= 0)
            break;
        data.append(buffer, static_cast<std::size_t>(got));
        if (wanted == std::string::npos) {
            const std::size_t headEnd = text::Find(data, "\r\n\r\n");
            if (headEnd != text::npos) {
                // The head view keeps the last header line's CRLF, so Between finds the end of a
                // Content-Length line even when it is the last header.
                const std::string_view head(data.data(), headEnd + 2);
                // For example, headEnd 40 with Content-Length: 5 gives wanted = 40 + 4 + 5 = 49
                // bytes. With no readable length, atoll gives 0 and only the head is wanted.
                wanted = headEnd + 4
                         + static_cast<std::size_t>(
                             std::atoll(std::string(text::Between(head, "Content-Length: ", "\r\n")).c_str()));
            }
        }
    }
    return data;
}

bool SendAll(int socket, const std::string& data)
{
    std::size_t sent = 0;
    while (sent < data.size()) {
        const long n = sockets::Send(socket, data.data() + sent, data.size() - sent);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

bool WaitReadable(int socket, int ms)
{
    return sockets::WaitReadable(socket, ms);
}

std::string ReceiveSome(int socket)
{
    char buffer[4096];
    const long got = sockets::Receive(socket, buffer, sizeof buffer);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

void ResetWhenClosed(int socket)
{
    sockets::ResetOnClose(socket);
}

int UnusedPort()
{
    int port = 0;
    // Binds a free port, closes it at once and returns the number, so later connections to it find
    // no listener.
    sockets::Close(sockets::ListenOnLoopback(port));
    return port;
}

} // namespace kv::test
