#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kv::test {

// A plain TCP server on 127.0.0.1 for answers a real HTTP server would never give. One connection at
// a time: it reads a request (head and Content-Length body), records it, and lets the handler answer
// on the socket. The handler must return soon once `stopping` is set. The socket is closed after it.
class RawServer
{
public:
    using Handler = std::function<void(int socket, const std::string& request, const std::atomic<bool>& stopping)>;

    explicit RawServer(Handler handler);
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    int Port() const { return m_port; }
    std::string Url(const std::string& path) const;
    // Every request received so far, in arrival order, exactly as its bytes came.
    std::vector<std::string> Requests() const;

    // A handler that sends `response` and closes.
    static Handler Answer(std::string response);

private:
    void Serve();
    std::string ReadRequest(int socket) const;

    Handler m_handler;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

// Sends all of `data`; false when the peer is gone.
bool SendAll(int socket, const std::string& data);

// True when data (or the peer's close) arrives on `socket` within `ms`.
bool WaitReadable(int socket, int ms);

// What one read brings; empty when the peer closed or the read failed.
std::string ReceiveSome(int socket);

// Closing `socket` (as RawServer does after its handler) then resets the connection.
void ResetWhenClosed(int socket);

// A port on 127.0.0.1 with nothing listening on it.
int UnusedPort();

} // namespace kv::test

#ifndef _WIN32
// cpp-httplib's servers and OpenSSL's certificates: libraries of the Linux build only.
#include "support/HttplibServer.h"
#include "support/TestCertificates.h"
#endif
