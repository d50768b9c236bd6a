#pragma once

#include "HttpDaemon.h"

#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The data server, image host and analytics endpoint of the match feed, in one small class, so the
// feed tool and the tests run the same code.
//
//   GET /MAX                        the feed token: digest text of the encrypted body
//   GET /LIST=<token>               the encrypted body (404 for any other token)
//   GET /Image/team/images/<name>   a logo file from the logos folder, gzip-coded
//   GET /go1?...                    a page view: counted and recorded
//
// The payload file holds the plain GBK payload; it is read again whenever it changes (size,
// modification time or the file itself), which gives a new token. Each version's answers are made
// once and shared by every request: the token-addressed body never changes, so it is sent as
// cacheable for ever, while /MAX is sent as not to be reused without asking again.
namespace kv::server {

struct FeedServerOptions
{
    std::filesystem::path payloadFile;
    std::filesystem::path logosDir; // empty: every logo is 404
    std::string password;           // the feed password shared with the program
    std::string host = "127.0.0.1";
    int port = 8686;            // 0: any free port
    std::optional<int> tlsPort; // with certFile and keyFile: /go1 over HTTPS; 0: any free port
    std::filesystem::path certFile;
    std::filesystem::path keyFile;
    // Called with one line per request (no line break); empty: no log.
    std::function<void(const std::string&)> log;
    // Time limits and connection limits, for both ports.
    HttpLimits limits;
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

    // Page views since the start; the most recent ones are kept (kPageViewsKept at most).
    int PageViewCount() const;
    std::vector<PageView> PageViews() const;
    static constexpr std::size_t kPageViewsKept = 1000;

private:
    struct Version;

    std::shared_ptr<const Version> Current();
    HttpAnswer Answer(const HttpRequest& request);
    HttpAnswer Logo(std::string_view name) const;
    void Log(const HttpRequest& request, unsigned status, std::size_t bytes) const;
    void LogSlow(std::string_view client, bool tls) const;

    FeedServerOptions m_options;
    std::unique_ptr<HttpDaemon> m_http;
    std::unique_ptr<HttpDaemon> m_https;
    int m_port = -1;
    int m_tlsPort = -1;
    std::string m_error;
    std::shared_ptr<const HttpReply> m_pageViewReply;

    std::mutex m_loadMutex; // one reload of the payload file at a time
    mutable std::mutex m_mutex;
    std::shared_ptr<const Version> m_version;
    int m_pageViewCount = 0;
    std::deque<PageView> m_pageViews;
};

} // namespace kv::server
