#include "support/TestServers.h"

#include "text/TextScan.h"

#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace kv::test {

namespace {

constexpr int kSliceMs = 20;

int ListenOnLoopback(int& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        throw std::runtime_error("socket");
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("bind");
    }
    port = ntohs(address.sin_port);
    return fd;
}

bool WaitReadable(int fd, int ms)
{
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, ms) > 0;
}

} // namespace

RawServer::RawServer(Handler handler)
    : m_handler(std::move(handler))
{
    m_listener = ListenOnLoopback(m_port);
    m_thread = std::thread([this] { Serve(); });
}

RawServer::~RawServer()
{
    m_stopping = true;
    m_thread.join();
    ::close(m_listener);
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
    return [response](int socket, const std::string&, const std::atomic<bool>&) { SendAll(socket, response); };
}

void RawServer::Serve()
{
    while (!m_stopping) {
        if (!WaitReadable(m_listener, kSliceMs))
            continue;
        const int client = ::accept(m_listener, nullptr, nullptr);
        if (client < 0)
            continue;
        const std::string request = ReadRequest(client);
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(request);
        }
        m_handler(client, request, m_stopping);
        ::shutdown(client, SHUT_RDWR);
        ::close(client);
    }
}

std::string RawServer::ReadRequest(int socket) const
{
    std::string data;
    std::size_t wanted = std::string::npos;
    char buffer[4096];
    while (!m_stopping && data.size() < wanted) {
        if (!WaitReadable(socket, kSliceMs))
            continue;
        const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        data.append(buffer, static_cast<std::size_t>(got));
        if (wanted == std::string::npos) {
            const std::size_t headEnd = text::Find(data, "\r\n\r\n");
            if (headEnd != text::npos) {
                const std::string_view head(data.data(), headEnd + 2);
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
        const ssize_t n = ::send(socket, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

int UnusedPort()
{
    int port = 0;
    ::close(ListenOnLoopback(port));
    return port;
}

RunningServer::RunningServer(httplib::Server& server)
    : m_server(server)
{
    m_port = m_server.bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        throw std::runtime_error("httplib bind");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!m_server.is_running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

RunningServer::~RunningServer()
{
    m_server.stop();
    m_thread.join();
}

TestCertificate::~TestCertificate()
{
    if (!pemPath.empty())
        std::remove(pemPath.c_str());
}

std::unique_ptr<TestCertificate> MakeSelfSignedCertificate(const std::string& subjectAltName)
{
    static std::atomic<int> counter{0};
    auto made = std::make_unique<TestCertificate>();
    made->key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    made->cert.reset(X509_new());
    X509* cert = made->cert.get();
    if (!made->key || !cert)
        throw std::runtime_error("key");

    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1 + counter);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, made->key.get());
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Kickvane test"), -1,
                               -1, 0);
    X509_set_issuer_name(cert, name);

    X509V3_CTX context;
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, subjectAltName},
                                     std::pair{NID_basic_constraints, std::string("critical,CA:TRUE")}}) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
        if (extension == nullptr)
            throw std::runtime_error("extension");
        X509_add_ext(cert, extension, -1);
        X509_EXTENSION_free(extension);
    }
    if (X509_sign(cert, made->key.get(), EVP_sha256()) == 0)
        throw std::runtime_error("sign");

    made->pemPath = ::testing::TempDir() + "kickvane-test-ca-" + std::to_string(::getpid()) + "-"
                    + std::to_string(counter++) + ".pem";
    FILE* file = std::fopen(made->pemPath.c_str(), "w");
    if (file == nullptr)
        throw std::runtime_error("pem file");
    PEM_write_X509(file, cert);
    std::fclose(file);
    return made;
}

std::string WriteKeyFile(EVP_PKEY* key, const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "w");
    PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(file);
    return path;
}

} // namespace kv::test
