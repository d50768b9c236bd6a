/*
 * Serves an httplib::Server on a loopback port from a background thread. The constructor binds to
 * any free port, starts listening on the thread and polls until the server runs. The destructor
 * stops the server and joins the thread.
 */
#include "support/HttplibServer.h"

#include <httplib.h>

#include <chrono>
#include <stdexcept>

namespace kv::test {

RunningServer::RunningServer(httplib::Server& server)
    : m_server(server)
{
    m_port = m_server.bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        throw std::runtime_error("httplib bind");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls in 2 ms steps for at most 10 s; once the deadline passes it returns without throwing.
    while (!m_server.is_running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

RunningServer::~RunningServer()
{
    m_server.stop();
    m_thread.join();
}

} // namespace kv::test
