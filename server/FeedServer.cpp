#include "PayloadEncryptor.h"
#include "FeedServer.h"

#include "feed/PayloadCipher.h"

#include <httplib.h>
#include <zlib.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include <sys/socket.h>

namespace kv::feed {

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

// httplib's default listener option is SO_REUSEPORT, which lets a second server bind a port that is
// already serving, and the kernel would then share requests between two feeds. SO_REUSEADDR only
// allows a quick restart on the same port.
void ListenOptions(socket_t socket)
{
    int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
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
    feed.token = PayloadDigestText(feed.body);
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
    return !name.empty() && name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos &&
           name.find("..") == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

FeedServer::FeedServer(FeedServerOptions options) : m_options(std::move(options)) {}

FeedServer::~FeedServer()
{
    Stop();
}

std::optional<FeedBody> FeedServer::Current()
{
    std::error_code error;
    const auto size = std::filesystem::file_size(m_options.payloadFile, error);
    const auto time = error ? std::filesystem::file_time_type{} : std::filesystem::last_write_time(m_options.payloadFile, error);
    const std::lock_guard lock(m_mutex);
    if (error) {
        m_body.reset();
        return std::nullopt;
    }
    if (!m_body || size != m_bodySize || time != m_bodyTime) {
        m_body = LoadFeedBody(m_options.payloadFile, m_options.password);
        m_bodySize = size;
        m_bodyTime = time;
    }
    return m_body;
}

std::string FeedServer::CurrentToken()
{
    const auto body = Current();
    return body ? body->token : std::string{};
}

int FeedServer::PageViewCount() const
{
    const std::lock_guard lock(m_mutex);
    return static_cast<int>(m_pageViews.size());
}

std::vector<PageView> FeedServer::PageViews() const
{
    const std::lock_guard lock(m_mutex);
    return m_pageViews;
}

void FeedServer::Route(httplib::Server& server, bool tls)
{
    server.Get("/MAX", [this](const httplib::Request&, httplib::Response& res) {
        const auto body = Current();
        if (!body) {
            res.status = 503;
            return;
        }
        res.set_content(body->token, "text/plain");
    });
    server.Get(R"(/LIST=(.*))", [this](const httplib::Request& req, httplib::Response& res) {
        const auto body = Current();
        if (!body || req.matches[1].str() != body->token) {
            res.status = 404;
            return;
        }
        res.set_content(body->body, "application/octet-stream");
    });
    server.Get(R"(/Image/team/images/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string name = req.matches[1].str();
        if (!IsSafeLogoName(name)) {
            res.status = 400;
            return;
        }
        const auto bytes = m_options.logosDir.empty() ? std::nullopt : ReadFile(m_options.logosDir / name);
        if (!bytes) {
            res.status = 404;
            return;
        }
        const std::string packed = GzipBytes(*bytes);
        if (packed.empty()) {
            res.status = 500;
            return;
        }
        res.set_header("Content-Encoding", "gzip");
        res.set_content(packed, ImageType(name));
    });
    server.Get("/go1", [this, tls](const httplib::Request& req, httplib::Response& res) {
        PageView view;
        view.target = req.target;
        view.tls = tls;
        for (const auto& [key, value] : req.headers)
            view.headers.emplace_back(key, value);
        {
            const std::lock_guard lock(m_mutex);
            m_pageViews.push_back(std::move(view));
        }
        res.set_content("", "text/plain");
    });
    server.set_logger([this, tls](const httplib::Request& req, const httplib::Response& res) { Log(req, res, tls); });
}

void FeedServer::Log(const httplib::Request& request, const httplib::Response& response, bool tls) const
{
    if (!m_options.log)
        return;
    std::ostringstream line;
    line << Timestamp() << ' ' << (tls ? "https " : "http ") << request.remote_addr << ' ' << request.method << ' '
         << request.target << ' ' << response.status << ' ' << response.body.size();
    m_options.log(line.str());
}

bool FeedServer::Start()
{
    Stop();
    m_error.clear();
    auto bindAndRun = [this](httplib::Server& server, int wanted, int& bound, std::thread& thread) {
        server.set_socket_options(ListenOptions);
        if (wanted == 0) {
            bound = server.bind_to_any_port(m_options.host);
        } else {
            bound = server.bind_to_port(m_options.host, wanted) ? wanted : -1;
        }
        if (bound <= 0) {
            m_error = "cannot listen on " + m_options.host + ":" + std::to_string(wanted);
            return false;
        }
        thread = std::thread([&server] { server.listen_after_bind(); });
        // Stop() only reaches a server that is already in its accept loop.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!server.is_running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return server.is_running();
    };

    m_server = std::make_unique<httplib::Server>();
    Route(*m_server, false);
    if (!bindAndRun(*m_server, m_options.port, m_port, m_thread)) {
        Stop();
        return false;
    }
    if (m_options.tlsPort) {
        auto tlsServer = std::make_unique<httplib::SSLServer>(m_options.certFile.c_str(), m_options.keyFile.c_str());
        if (!tlsServer->is_valid()) {
            m_error = "cannot load the certificate " + m_options.certFile.string() + " or the key " +
                      m_options.keyFile.string();
            Stop();
            return false;
        }
        m_tlsServer = std::move(tlsServer);
        Route(*m_tlsServer, true);
        if (!bindAndRun(*m_tlsServer, *m_options.tlsPort, m_tlsPort, m_tlsThread)) {
            Stop();
            return false;
        }
    }
    return true;
}

void FeedServer::Stop()
{
    for (auto* server : {m_server.get(), m_tlsServer.get()})
        if (server)
            server->stop();
    if (m_thread.joinable())
        m_thread.join();
    if (m_tlsThread.joinable())
        m_tlsThread.join();
    m_server.reset();
    m_tlsServer.reset();
    m_port = -1;
    m_tlsPort = -1;
}

} // namespace kv::feed
