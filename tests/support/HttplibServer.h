#pragma once

#include <thread>

namespace httplib {
class Server;
}

namespace kv::test {

// Runs an httplib server (plain or TLS) on 127.0.0.1 on an ephemeral port until destroyed. Linux only:
// cpp-httplib is a library of the Linux build.
class RunningServer
{
public:
    explicit RunningServer(httplib::Server& server);
    ~RunningServer();
    RunningServer(const RunningServer&) = delete;
    RunningServer& operator=(const RunningServer&) = delete;

    int Port() const { return m_port; }

private:
    httplib::Server& m_server;
    int m_port = 0;
    std::thread m_thread;
};

} // namespace kv::test
