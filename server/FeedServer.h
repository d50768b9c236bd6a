#pragma once

#include "FeedFiles.h"
#include "HttpDaemon.h"

#include <chrono>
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

#include <sys/stat.h>

// The data server, image host and analytics endpoint of the match feed, in one small class, so the
// feed tool and the tests run the same code.
//
//   GET /MAX                        the feed token: digest text of the encrypted body
//   GET /LIST=<token>               the encrypted body (404 for any other token)
//   GET /Image/team/images/<name>   a logo file from the logos folder, gzip-coded
//   GET /go1?...                    a page view: counted and recorded
//
// The payload file holds the plain GBK payload. When it changes (size, times or the file itself) the
// new version is taken once it is complete: read whole without changing meanwhile, closed by its
// writer or renamed into place (where no event tells, held open for writing by no process), and,
// with checkPayload, a valid payload; until then,
// and when it is gone, the last version taken is served. Bodies of the versions before it stay for
// the grace period, for windows between their /MAX and their /LIST=. Each version's answers are made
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
    // Called with one line about the payload file: a version not taken, or the file gone; empty:
    // the log gets these lines too.
    std::function<void(const std::string&)> warn;
    // Time limits and connection limits, for both ports.
    HttpLimits limits;
    // Take only a payload that CheckPayload accepts (kickvane-feed serve does); Start fails without one.
    bool checkPayload = false;
    // How long the bodies of replaced versions are still served, and how many of them at most.
    std::chrono::seconds grace{600};
    std::size_t graceVersions = 8;
    // Watch the payload's folder for its writer closing the file (inotify). Off: as on a network file
    // system, where no such event comes and only a read lease tells that nobody writes it any more.
    bool writerEvents = true;
    // Where neither tells (a lease refused: not the file's owner, no CAP_LEASE, a file system without
    // leases), a changed file is taken once it has been left alone this long.
    std::chrono::milliseconds settle{10'000};
};

struct PageView
{
    std::string target; // path and query exactly as requested
    std::vector<std::pair<std::string, std::string>> headers;
    bool tls = false;
};

class FeedServer
{
public:
    explicit FeedServer(FeedServerOptions options);
    ~FeedServer();
    FeedServer(const FeedServer&) = delete;
    FeedServer& operator=(const FeedServer&) = delete;

    // Binds the ports and starts serving on background threads. False (with a reason in
    // ErrorText) when a port cannot be bound, the certificate cannot be loaded or, with
    // checkPayload, the payload file holds no valid payload.
    bool Start();
    // Stops serving and joins the threads; also done by the destructor.
    void Stop();

    int Port() const { return m_port; }
    int TlsPort() const { return m_tlsPort; }
    const std::string& ErrorText() const { return m_error; }

    // The token being served; empty when no version of the payload file has been taken.
    std::string CurrentToken();

    // Page views since the start; the most recent ones are kept (kPageViewsKept at most).
    int PageViewCount() const;
    std::vector<PageView> PageViews() const;
    static constexpr std::size_t kPageViewsKept = 1000;

private:
    struct Version;
    struct FileWatch;

    std::shared_ptr<const Version> Current();
    std::shared_ptr<const Version> Look();
    void Warn(const std::string& line) const;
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

    std::mutex m_loadMutex;             // one look at the payload file at a time
    std::unique_ptr<FileWatch> m_watch; // under m_loadMutex
    mutable std::mutex m_mutex;
    std::shared_ptr<const Version> m_version; // being served
    std::deque<std::pair<std::shared_ptr<const Version>, std::chrono::steady_clock::time_point>> m_previous;
    // The file as it was last looked at, and whether that look was the last for that version (taken,
    // or refused for good); otherwise every request looks again.
    std::optional<struct stat> m_seen;
    bool m_seenSettled = false;
    int m_pageViewCount = 0;
    std::deque<PageView> m_pageViews;
};

} // namespace kv::server
