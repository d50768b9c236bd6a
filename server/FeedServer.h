#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

// The data server, image host and analytics endpoint of the match feed, in one small class, so the
// feed tool and the tests run the same code.
//
//   GET /MAX                        the feed token: digest text of the encrypted body
//   GET /LIST=<token>               the encrypted body (404 for any other token)
//   GET /Image/team/images/<name>   a logo file from the logos folder, gzip-coded
//   GET /go1?...                    a page view: counted and recorded
//
// The payload file holds the plain GBK payload; it is read again whenever its size or modification
// time changes, which gives a new token.
namespace kv::feed {

struct FeedServerOptions
{
    std::filesystem::path payloadFile;
    std::filesystem::path logosDir; // empty: every logo is 404
    std::string password;           // the feed password shared with the program
    std::string host = "127.0.0.1";
    int port = 8686;                // 0: any free port
    std::optional<int> tlsPort;     // with certFile and keyFile: /go1 over HTTPS; 0: any free port
    std::filesystem::path certFile;
    std::filesystem::path keyFile;
    // Called with one line per request (no line break); empty: no log.
    std::function<void(const std::string&)> log;
};

struct PageView
{
    std::string target; // path and query exactly as requested
    std::vector<std::pair<std::string, std::string>> headers;
    bool tls = false;
};

// The body and token served for one version of the payload file.
struct FeedBody
{
    std::string body;
    std::string token;
};

// Reads the payload file and encrypts it; nullopt when it cannot be read or holds no payload.
std::optional<FeedBody> LoadFeedBody(const std::filesystem::path& payloadFile, std::string_view password);

// gzip framing (RFC 1952) around deflate data; empty on failure.
std::string GzipBytes(std::string_view data);

// True for a logo name that stays inside the logos folder: not empty, no "/", "\\" or "..".
bool IsSafeLogoName(std::string_view name);

class FeedServer
{
public:
    explicit FeedServer(FeedServerOptions options);
    ~FeedServer();
    FeedServer(const FeedServer&) = delete;
    FeedServer& operator=(const FeedServer&) = delete;

    // Binds the ports and starts serving on background threads. False (with a reason in
    // ErrorText) when a port cannot be bound or the certificate cannot be loaded.
    bool Start();
    // Stops serving and joins the threads; also done by the destructor.
    void Stop();

    int Port() const { return m_port; }
    int TlsPort() const { return m_tlsPort; }
    const std::string& ErrorText() const { return m_error; }

    // The token for the current payload file; empty when it cannot be read.
    std::string CurrentToken();

    int PageViewCount() const;
    std::vector<PageView> PageViews() const;

private:
    void Route(httplib::Server& server, bool tls);
    void Log(const httplib::Request& request, const httplib::Response& response, bool tls) const;
    // Shared, not copied: a body of several megabytes is handed to every request.
    std::shared_ptr<const FeedBody> Current();

    FeedServerOptions m_options;
    std::unique_ptr<httplib::Server> m_server;
    std::unique_ptr<httplib::Server> m_tlsServer;
    std::thread m_thread;
    std::thread m_tlsThread;
    int m_port = -1;
    int m_tlsPort = -1;
    std::string m_error;

    mutable std::mutex m_mutex;
    std::shared_ptr<const FeedBody> m_body;
    std::uintmax_t m_bodySize = 0;
    std::filesystem::file_time_type m_bodyTime{};
    std::vector<PageView> m_pageViews;
};

} // namespace kv::feed
