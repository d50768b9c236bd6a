#include "FeedServer.h"
#include "FeedFormat.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::server {

namespace {

std::optional<std::string> ReadFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad())
        return std::nullopt;
    return bytes;
}

std::string ImageType(std::string_view name)
{
    const auto dot = name.rfind('.');
    const std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
    if (ext == "png")
        return "image/png";
    if (ext == "gif")
        return "image/gif";
    if (ext == "jpg" || ext == "jpeg")
        return "image/jpeg";
    return "application/octet-stream";
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The path of a request target, %XX sequences decoded (a zero byte included, so that it cannot cut a
// name short); the query is not part of it.
std::string RequestPath(std::string_view target)
{
    target = target.substr(0, target.find('?'));
    std::string path;
    path.reserve(target.size());
    for (std::size_t i = 0; i < target.size(); ++i) {
        const int high = target[i] == '%' && i + 2 < target.size() ? HexDigit(target[i + 1]) : -1;
        const int low = high >= 0 ? HexDigit(target[i + 2]) : -1;
        if (low >= 0) {
            path += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            path += target[i];
        }
    }
    return path;
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size
           && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec
           && a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

std::optional<struct stat> Stamp(const std::filesystem::path& path)
{
    struct stat info = {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return info;
}

// How long ago the file was last modified.
std::chrono::nanoseconds Age(const struct stat& info)
{
    const auto modified =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
    return std::chrono::system_clock::now() - modified;
}

std::string Timestamp()
{
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

enum class Writers {
    None,    // nobody has the file open for writing
    Open,    // a process has it open for writing
    Unknown, // cannot be told: see `why`
};

// Whether any process on this machine has `path` open for writing: the kernel refuses a read lease
// while one has. The lease is let go at once; a writer that opens the file meanwhile waits for that,
// and the lease-break signal it sends (SIGIO, which would end the process) is ignored.
Writers WritersOf(const std::filesystem::path& path, std::string& why)
{
    static std::once_flag ignoreLeaseBreaks;
    std::call_once(ignoreLeaseBreaks, [] {
        struct sigaction current = {};
        if (::sigaction(SIGIO, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
            std::signal(SIGIO, SIG_IGN);
    });
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return Writers::Unknown;
    }
    Writers writers = Writers::None;
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
    } else if (errno == EAGAIN || errno == EBUSY) {
        writers = Writers::Open;
    } else {
        const int error = errno;
        why = std::string("a read lease is refused: ") + std::strerror(error);
        if (error == EACCES || error == EPERM)
            why += " (leases need the file's owner or CAP_LEASE)";
        writers = Writers::Unknown;
    }
    ::close(fd);
    return writers;
}

} // namespace

// One version of the payload file and the answers made from it.
struct FeedServer::Version
{
    std::string token;
    std::shared_ptr<const HttpReply> max;  // the token
    std::shared_ptr<const HttpReply> list; // the body
};

// Who writes the payload file: inotify on its folder tells when a writer has closed it after writing
// (or renamed a finished file over it), so a file being overwritten in place is never taken half
// written. Where no such event comes (a network file system, no inotify, its queue overflowed) a
// changed file is taken only while no process has it open for writing, which a read lease tells.
struct FeedServer::FileWatch
{
    int fd = -1;
    std::string name;         // the payload file's name in its folder
    bool closed = false;      // closed by its writer or renamed into place since the last version looked at
    std::string refused;      // the last warning, so that it is given once
    bool leaseWarned = false; // the fallback to the settle time has been said

    FileWatch(const std::filesystem::path& file, bool events)
        : name(file.filename().string())
    {
        const std::filesystem::path dir = file.has_parent_path() ? file.parent_path() : ".";
        fd = events ? ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC) : -1;
        if (fd >= 0
            && ::inotify_add_watch(fd, dir.c_str(),
                                   IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE)
                   < 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~FileWatch()
    {
        if (fd >= 0)
            ::close(fd);
    }
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

    // Takes in what happened since the last call; true when the last thing done to the file was its
    // writer closing it or a rename putting it in place.
    bool Closed()
    {
        if (fd < 0)
            return false;
        alignas(inotify_event) char buffer[16 * 1024];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got <= 0)
                break;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->mask & IN_Q_OVERFLOW) {
                    closed = false; // unknown: the lease decides
                    continue;
                }
                if (event->len == 0 || name != event->name)
                    continue;
                if (event->mask & (IN_CREATE | IN_MODIFY | IN_MOVED_FROM | IN_DELETE))
                    closed = false;
                if (event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO))
                    closed = true;
            }
        }
        return closed;
    }
};

FeedServer::FeedServer(FeedServerOptions options)
    : m_options(std::move(options))
{
}

FeedServer::~FeedServer()
{
    Stop();
}

std::shared_ptr<const FeedServer::Version> FeedServer::Current()
{
    const auto stamp = Stamp(m_options.payloadFile);
    {
        const std::lock_guard lock(m_mutex);
        if (m_seenSettled && stamp.has_value() == m_seen.has_value() && (!stamp || SameFile(*stamp, *m_seen)))
            return m_version;
    }
    // One look at a time; requests that meet the change wait for it.
    const std::lock_guard load(m_loadMutex);
    return Look();
}

std::shared_ptr<const FeedServer::Version> FeedServer::Look()
{
    const auto stamp = Stamp(m_options.payloadFile);
    const int statError = errno;
    std::shared_ptr<const Version> current;
    {
        const std::lock_guard lock(m_mutex);
        if (m_seenSettled && stamp.has_value() == m_seen.has_value() && (!stamp || SameFile(*stamp, *m_seen)))
            return m_version;
        current = m_version;
    }
    if (!m_watch)
        m_watch = std::make_unique<FileWatch>(m_options.payloadFile, m_options.writerEvents);
    const std::string name = m_options.payloadFile.string();
    const std::string serving = current ? "; still serving token " + current->token : std::string{};
    // The look is the last for this version of the file, or the next request looks again.
    const auto settle = [&](bool settled) {
        if (settled)
            m_watch->closed = false; // the next version needs its own close
        const std::lock_guard lock(m_mutex);
        m_seen = stamp;
        m_seenSettled = settled;
        return m_version;
    };
    const auto refuse = [&](const std::string& why, bool settled) {
        // Said while a version is served; before that, Start or /MAX's 503 tell.
        if (why != m_watch->refused && current)
            Warn(why + serving);
        m_watch->refused = why;
        return settle(settled);
    };

    if (!stamp)
        return refuse(name + ": " + std::strerror(statError), true);
    if (current && !m_watch->Closed()) {
        std::string why;
        const Writers writers = WritersOf(m_options.payloadFile, why);
        if (writers == Writers::Open)
            return settle(false); // being written: looked at again by the next request
        if (writers == Writers::Unknown) {
            if (!m_watch->leaseWarned)
                Warn(name + ": cannot tell whether a writer still has it open (" + why
                     + "); a changed version is taken once it has been left alone for "
                     + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(m_options.settle).count())
                     + " s");
            m_watch->leaseWarned = true;
            if (Age(*stamp) < m_options.settle)
                return settle(false);
        }
    }
    std::string error;
    const auto payload = ReadInputFile(m_options.payloadFile, error);
    const auto after = Stamp(m_options.payloadFile);
    const bool changed = !after || !SameFile(*stamp, *after) || error.ends_with("changed while it was read");
    if (!payload || changed)
        return refuse(payload ? name + ": changed while it was read" : error, !changed);
    if (m_options.checkPayload) {
        if (const auto problem = CheckPayload(*payload))
            return refuse(name + ": " + *problem, true);
    }
    auto feed = MakeFeedBody(*payload, m_options.password);
    if (!feed)
        return refuse(name + ": it is empty", true);
    if (current && current->token == feed->token)
        return settle(true);

    auto version = std::make_shared<Version>();
    version->token = feed->token;
    version->max = HttpReply::Make(std::make_shared<const std::string>(feed->token),
                                   {{"Content-Type", "text/plain"}, {"Cache-Control", "no-cache"}});
    version->list = HttpReply::Make(
        std::make_shared<const std::string>(std::move(feed->body)),
        {{"Content-Type", "application/octet-stream"}, {"Cache-Control", "public, max-age=31536000, immutable"}});
    if (!version->max || !version->list)
        return refuse(name + ": out of memory", false);
    m_watch->refused.clear();
    m_watch->closed = false;
    const std::lock_guard lock(m_mutex);
    if (m_version)
        m_previous.emplace_back(m_version, std::chrono::steady_clock::now());
    while (m_previous.size() > m_options.graceVersions)
        m_previous.pop_front();
    m_version = std::move(version);
    m_seen = stamp;
    m_seenSettled = true;
    return m_version;
}

std::string FeedServer::CurrentToken()
{
    const auto version = Current();
    return version ? version->token : std::string{};
}

int FeedServer::PageViewCount() const
{
    const std::lock_guard lock(m_mutex);
    return m_pageViewCount;
}

std::vector<PageView> FeedServer::PageViews() const
{
    const std::lock_guard lock(m_mutex);
    return {m_pageViews.begin(), m_pageViews.end()};
}

HttpAnswer FeedServer::Logo(std::string_view name) const
{
    // A name that would leave the folder, the folder itself, a sub-folder: there is no such logo.
    if (!IsSafeLogoName(name) || m_options.logosDir.empty())
        return {404, nullptr};
    const std::filesystem::path file = m_options.logosDir / name;
    std::error_code fsError;
    if (!std::filesystem::is_regular_file(file, fsError))
        return {404, nullptr};
    std::string error;
    const auto bytes = ReadInputFile(file, error);
    if (!bytes)
        return {404, nullptr};
    auto packed = std::make_shared<std::string>(GzipBytes(*bytes));
    if (packed->empty())
        return {500, nullptr};
    return {200, HttpReply::Make(std::move(packed), {{"Content-Type", ImageType(name)},
                                                     {"Content-Encoding", "gzip"},
                                                     {"Cache-Control", "public, max-age=86400"}})};
}

HttpAnswer FeedServer::Answer(const HttpRequest& request)
{
    if (request.Method() != "GET" && request.Method() != "HEAD")
        return {405, nullptr};
    const std::string path = RequestPath(request.Target());
    constexpr std::string_view kList = "/LIST=";
    constexpr std::string_view kImages = "/Image/team/images/";
    if (path == "/MAX") {
        const auto version = Current();
        if (!version)
            return {503, nullptr};
        return {200, version->max};
    }
    if (path.starts_with(kList)) {
        const auto version = Current();
        const std::string_view token = std::string_view(path).substr(kList.size());
        if (version && token == version->token)
            return {200, version->list};
        const auto now = std::chrono::steady_clock::now();
        const std::lock_guard lock(m_mutex);
        while (!m_previous.empty() && now - m_previous.front().second > m_options.grace)
            m_previous.pop_front();
        for (const auto& [previous, replaced] : m_previous) {
            if (token == previous->token)
                return {200, previous->list};
        }
        return {404, nullptr};
    }
    if (path.starts_with(kImages))
        return Logo(std::string_view(path).substr(kImages.size()));
    if (path == "/go1") {
        PageView view;
        view.target = std::string(request.Target());
        view.tls = request.Tls();
        view.headers = request.Headers();
        const std::lock_guard lock(m_mutex);
        ++m_pageViewCount;
        m_pageViews.push_back(std::move(view));
        if (m_pageViews.size() > kPageViewsKept)
            m_pageViews.pop_front();
        return {200, m_pageViewReply};
    }
    return {404, nullptr};
}

void FeedServer::Warn(const std::string& line) const
{
    if (m_options.warn)
        m_options.warn(line);
    else if (m_options.log)
        m_options.log(Timestamp() + ' ' + line);
}

void FeedServer::Log(const HttpRequest& request, unsigned status, std::size_t bytes) const
{
    if (!m_options.log)
        return;
    std::ostringstream line;
    line << Timestamp() << ' ' << (request.Tls() ? "https " : "http ") << request.Client() << ' ' << request.Method()
         << ' ' << request.Target() << ' ' << status << ' ' << bytes;
    m_options.log(line.str());
}

// A connection closed before its request header was complete: no method, no target, 408.
void FeedServer::LogSlow(std::string_view client, bool tls) const
{
    if (!m_options.log)
        return;
    std::ostringstream line;
    line << Timestamp() << ' ' << (tls ? "https " : "http ") << client << " - - 408 0";
    m_options.log(line.str());
}

bool FeedServer::Start()
{
    Stop();
    m_error.clear();
    if (m_options.checkPayload && !Current()) {
        const std::lock_guard load(m_loadMutex);
        m_error = m_watch && !m_watch->refused.empty() ? m_watch->refused
                                                       : m_options.payloadFile.string() + ": holds no payload";
        return false;
    }
    if (!m_pageViewReply)
        m_pageViewReply = HttpReply::Make(nullptr, {{"Content-Type", "text/plain"}, {"Cache-Control", "no-store"}});

    const auto daemon = [this](bool tls) {
        return std::make_unique<HttpDaemon>(
            [this](const HttpRequest& request) { return Answer(request); },
            [this](const HttpRequest& request, unsigned status, std::size_t bytes) { Log(request, status, bytes); },
            [this, tls](std::string_view client) { LogSlow(client, tls); });
    };
    m_http = daemon(false);
    if (!m_http->Start(m_options.host, m_options.port, m_options.limits, nullptr, m_error)) {
        Stop();
        return false;
    }
    m_port = m_http->Port();
    if (m_options.tlsPort) {
        const auto certificate = ReadFile(m_options.certFile);
        const auto key = ReadFile(m_options.keyFile);
        const std::string unusable =
            "cannot load the certificate " + m_options.certFile.string() + " or the key " + m_options.keyFile.string();
        if (!certificate || !key || certificate->empty() || key->empty()) {
            m_error = unusable;
            Stop();
            return false;
        }
        const HttpDaemon::Tls credentials{*certificate, *key};
        m_https = daemon(true);
        if (!m_https->Start(m_options.host, *m_options.tlsPort, m_options.limits, &credentials, m_error)) {
            if (m_error.rfind("cannot listen", 0) != 0)
                m_error = unusable;
            Stop();
            return false;
        }
        m_tlsPort = m_https->Port();
    }
    return true;
}

void FeedServer::Stop()
{
    m_http.reset();
    m_https.reset();
    m_port = -1;
    m_tlsPort = -1;
}

} // namespace kv::server
