#include "FeedServer.h"
#include "PayloadEncryptor.h"

#include "feed/PayloadCipher.h"

#include <zlib.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>

#include <sys/stat.h>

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

// What identifies one version of the payload file without reading it.
struct FileStamp
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    bool operator==(const FileStamp& other) const
    {
        return device == other.device && inode == other.inode && size == other.size
               && modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec
               && changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

std::optional<FileStamp> Stamp(const std::filesystem::path& path)
{
    struct stat info = {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return FileStamp{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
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

} // namespace

std::optional<FeedBody> LoadFeedBody(const std::filesystem::path& payloadFile, std::string_view password)
{
    const auto payload = ReadFile(payloadFile);
    if (!payload)
        return std::nullopt;
    FeedBody feed;
    feed.body = EncryptPayload(*payload, password);
    if (feed.body.empty())
        return std::nullopt;
    feed.token = feed::PayloadDigestText(feed.body);
    return feed;
}

std::string GzipBytes(std::string_view data)
{
    z_stream stream{};
    // 15 window bits plus 16: gzip framing instead of zlib's own.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return result == Z_STREAM_END ? out : std::string{};
}

bool IsSafeLogoName(std::string_view name)
{
    return !name.empty() && name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos
           && name.find("..") == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// One version of the payload file and the answers made from it.
struct FeedServer::Version
{
    FileStamp stamp;
    std::string token;                     // empty: no payload in this version
    std::shared_ptr<const HttpReply> max;  // the token
    std::shared_ptr<const HttpReply> list; // the body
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
        if (!stamp) {
            m_version.reset();
            return nullptr;
        }
        if (m_version && m_version->stamp == *stamp)
            return m_version;
    }
    // One reading at a time; requests that meet the change wait for it.
    const std::lock_guard load(m_loadMutex);
    {
        const std::lock_guard lock(m_mutex);
        if (m_version && m_version->stamp == *stamp)
            return m_version;
    }
    auto version = std::make_shared<Version>();
    version->stamp = *stamp;
    if (auto feed = LoadFeedBody(m_options.payloadFile, m_options.password)) {
        version->token = feed->token;
        version->max = HttpReply::Make(std::make_shared<const std::string>(feed->token),
                                       {{"Content-Type", "text/plain"}, {"Cache-Control", "no-cache"}});
        version->list = HttpReply::Make(
            std::make_shared<const std::string>(std::move(feed->body)),
            {{"Content-Type", "application/octet-stream"}, {"Cache-Control", "public, max-age=31536000, immutable"}});
        if (!version->max || !version->list)
            version->token.clear();
    }
    // A file changed while it was read gets read again by the next request.
    if (Stamp(m_options.payloadFile) != stamp)
        version->stamp = FileStamp{};
    const std::lock_guard lock(m_mutex);
    m_version = std::move(version);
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
    if (!IsSafeLogoName(name))
        return {400, nullptr};
    const auto bytes = m_options.logosDir.empty() ? std::nullopt : ReadFile(m_options.logosDir / name);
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
        if (!version || version->token.empty())
            return {503, nullptr};
        return {200, version->max};
    }
    if (path.starts_with(kList)) {
        const auto version = Current();
        if (!version || version->token.empty() || std::string_view(path).substr(kList.size()) != version->token)
            return {404, nullptr};
        return {200, version->list};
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
