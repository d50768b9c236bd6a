#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace httplib {
class Server;
}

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

// A port on 127.0.0.1 with nothing listening on it.
int UnusedPort();

// Runs an httplib server (plain or TLS) on 127.0.0.1 on an ephemeral port until destroyed.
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

// A self-signed certificate made at run time, with its key and a PEM file of the certificate.
struct TestCertificate
{
    std::unique_ptr<X509, void (*)(X509*)> cert{nullptr, X509_free};
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key{nullptr, EVP_PKEY_free};
    std::string pemPath;

    ~TestCertificate();
};

// `subjectAltName` in OpenSSL's notation, e.g. "IP:127.0.0.1".
std::unique_ptr<TestCertificate> MakeSelfSignedCertificate(const std::string& subjectAltName);

// Writes the private key as PEM to `path`, for a server that reads its key from a file; returns the path.
std::string WriteKeyFile(EVP_PKEY* key, const std::string& path);

} // namespace kv::test
