#include "web/HttpSession.h"

#include <windows.h>
#include <winhttp.h>

#include "text/TextScan.h"
#include "web/HttpText.h"
#include "web/TransferPace.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The transport over WinHTTP, asynchronous, so that the calling thread can give up on a request at any
// moment. Redirects are followed here, not by WinHTTP, to follow them as libcurl does.
//
// Where it differs from the libcurl transport (HttpSessionCurl.cpp), since WinHTTP decides itself:
// - A request on a connection that may be kept gets "Connection: Keep-Alive" after its own lines,
//   unless it names a Connection header itself.
// - Blanks at the start of a header value are dropped; an empty value goes out as "Name: ", and a line
//   whose name WinHTTP refuses is not sent.
// - Wine's WinHTTP takes no status line without a reason phrase ("HTTP/1.1 200"): no answer.
// - Bytes from 0x80 in request header lines go out one for one on Windows (ISO-8859-1), but as UTF-8
//   under Wine.
// - Wine keeps one pool of connections for the whole process and has no switch for a new one: a
//   fresh-connection request may still go out on a kept connection. It is never sent again, and its
//   connection is closed after it.
// - A chunked body cut short before its last chunk counts as complete.
// - 1xx answers other than 100 are taken as the answer, and what follows as its body; so is the rest of
//   a head after a line WinHTTP cannot read (no colon, a bad name).
// - Through a proxy, Wine sends the request's own header lines with CONNECT as well, and the absolute
//   URL inside the tunnel.
// - Proxies are HTTP proxies only: one named with another scheme ("socks5://") fails the request.
// - A CA file is not supported (tests only): certificates are checked against the system's store.
namespace kv::web {

namespace {

// Limits of one exchange, as in the libcurl transport.
constexpr int kMaxRedirects = 10;
constexpr auto kPollInterval = std::chrono::milliseconds(50); // how soon a cancel or a stall is noticed
// libcurl sends a request again, at once, when the reused connection it went out on dies before any
// answer; on a connection of its own it never does.
constexpr int kMaxResends = 5;
constexpr std::size_t kMaxReserveAhead = 64u << 20;
constexpr DWORD kReadPiece = 1u << 20;
constexpr std::string_view kProxyDefaultPort = ":1080";

constexpr std::string_view kDefaultHeaders[][2] = {
    {"Accept", "*/*"},
    {"User-Agent", "Mozilla/5.0 (Windows NT 6.1; WOW64; Trident/7.0; rv:11.0) like Gecko"},
    {"Content-type", "application/x-www-form-urlencoded"},
};

using Clock = std::chrono::steady_clock;

struct HandleCloser
{
    void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameText(std::string_view a, std::string_view b)
{
    return a.size() == b.size()
           && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

bool StartsWithText(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Bytes to UTF-16 one for one (ISO-8859-1), the form WinHTTP takes request text in.
std::wstring Widen(std::string_view bytes)
{
    std::wstring wide(bytes.size(), L'\0');
    std::transform(bytes.begin(), bytes.end(), wide.begin(),
                   [](char c) { return static_cast<wchar_t>(static_cast<unsigned char>(c)); });
    return wide;
}

// Response header text back to the bytes that came. Windows widens each byte to one character; Wine
// widens through the ANSI code page, whose characters above U+00FF are turned back through it.
std::string Narrow(std::wstring_view wide)
{
    std::string bytes;
    bytes.reserve(wide.size());
    for (const wchar_t c : wide) {
        if (c <= 0xFF) {
            bytes += static_cast<char>(c);
            continue;
        }
        char converted[8];
        const int length = WideCharToMultiByte(CP_ACP, 0, &c, 1, converted, sizeof converted, nullptr, nullptr);
        if (length > 0)
            bytes.append(converted, static_cast<std::size_t>(length));
        else
            bytes += '?';
    }
    return bytes;
}

// Where one URL leads, taken apart as libcurl does.
struct Target
{
    bool secure = false;
    std::wstring server;    // the host to connect to, without brackets
    std::string hostName;   // the host as in the URL, brackets kept
    INTERNET_PORT port = 0; // 0: 80 of plain HTTP, which a proxy's absolute URL then leaves out
    std::string hostHeader; // host[:port], the port only when it is not the scheme's own
    std::wstring target;    // path and query, "/" at least
};

bool HasScheme(std::string_view url)
{
    if (url.empty() || !std::isalpha(static_cast<unsigned char>(url.front())))
        return false;
    for (const char c : url) {
        if (c == ':')
            return true;
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return false;
}

std::string_view WithoutFragment(std::string_view url)
{
    return url.substr(0, url.find('#'));
}

std::optional<Target> ParseUrl(std::string_view url)
{
    url = WithoutFragment(url);
    const std::size_t schemeEnd = text::Find(url, "://");
    if (schemeEnd == text::npos)
        return std::nullopt;
    Target parsed;
    const std::string_view scheme = url.substr(0, schemeEnd);
    if (SameText(scheme, "https"))
        parsed.secure = true;
    else if (!SameText(scheme, "http"))
        return std::nullopt;
    const std::string_view rest = url.substr(schemeEnd + 3);
    const std::size_t authorityEnd = std::min(rest.find_first_of("/?"), rest.size());
    std::string_view authority = rest.substr(0, authorityEnd);
    const std::string_view target = rest.substr(authorityEnd);
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);

    std::string_view host = authority;
    std::string_view server = authority;
    std::string_view portText;
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        host = authority.substr(0, close + 1);
        server = authority.substr(1, close - 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty() && after.front() != ':')
            return std::nullopt;
        portText = after.empty() ? after : after.substr(1);
    } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = server = authority.substr(0, colon);
        portText = authority.substr(colon + 1);
    }
    if (server.empty())
        return std::nullopt;
    const unsigned ownPort = parsed.secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
    unsigned port = ownPort;
    if (!portText.empty()) {
        if (portText.size() > 5
            || !std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        port = static_cast<unsigned>(DecimalValue(portText));
        if (port == 0 || port > 65535)
            return std::nullopt;
    }
    parsed.server = Widen(server);
    parsed.hostName = host;
    // A tunnel through a proxy names its port always (Wine writes 0 as it is).
    parsed.port = static_cast<INTERNET_PORT>(port == ownPort && !parsed.secure ? 0 : port);
    parsed.hostHeader = host;
    if (port != ownPort)
        parsed.hostHeader.append(":").append(std::to_string(port));
    std::string path = target.empty() || target.front() == '?' ? std::string("/") : std::string();
    parsed.target = Widen(path.append(target));
    return parsed;
}

// RFC 3986, 5.2.4.
std::string RemoveDotSegments(std::string_view path)
{
    std::string in(path);
    std::string out;
    const auto dropLast = [&out] {
        const std::size_t slash = out.rfind('/');
        out.erase(slash == std::string::npos ? 0 : slash);
    };
    while (!in.empty()) {
        if (in.starts_with("../")) {
            in.erase(0, 3);
        } else if (in.starts_with("./")) {
            in.erase(0, 2);
        } else if (in.starts_with("/./")) {
            in.erase(0, 2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.starts_with("/../")) {
            in.erase(0, 3);
            dropLast();
        } else if (in == "/..") {
            in = "/";
            dropLast();
        } else if (in == "." || in == "..") {
            in.clear();
        } else {
            const std::size_t next = std::min(in.find('/', 1), in.size());
            out.append(in, 0, next);
            in.erase(0, next);
        }
    }
    return out;
}

// An absolute URL as "scheme://authority", the path, and the query after it.
struct UrlParts
{
    std::string_view origin;
    std::string_view path;
    std::string_view query;
};

UrlParts SplitUrl(std::string_view url)
{
    const std::size_t pathStart = std::min(url.find_first_of("/?", text::Find(url, "://") + 3), url.size());
    const std::size_t queryStart = std::min(url.find('?', pathStart), url.size());
    return {url.substr(0, pathStart), url.substr(pathStart, queryStart - pathStart), url.substr(queryStart)};
}

// A Location value against the URL it came from, with dot segments removed as libcurl does.
std::string Resolve(std::string_view base, std::string_view location)
{
    base = WithoutFragment(base);
    location = WithoutFragment(location);
    const auto join = [](std::string_view origin, std::string_view path, std::string_view query) {
        return std::string(origin).append(RemoveDotSegments(path)).append(query);
    };
    if (HasScheme(location)) {
        if (text::Find(location, "://") == text::npos)
            return std::string(location); // no URL this transport can go to
        const UrlParts parts = SplitUrl(location);
        return join(parts.origin, parts.path, parts.query);
    }
    if (location.starts_with("//"))
        return Resolve(base, std::string(base.substr(0, base.find(':') + 1)).append(location));
    const UrlParts from = SplitUrl(base);
    if (location.empty())
        return std::string(base);
    if (location.front() == '?')
        return std::string(from.origin).append(from.path).append(location);
    const std::size_t queryStart = std::min(location.find('?'), location.size());
    const std::string_view path = location.substr(0, queryStart);
    const std::string_view query = location.substr(queryStart);
    if (path.front() == '/')
        return join(from.origin, path, query);
    const std::size_t lastSlash = from.path.rfind('/');
    std::string merged = lastSlash == std::string_view::npos ? "/" : std::string(from.path.substr(0, lastSlash + 1));
    return join(from.origin, merged.append(path), query);
}

// What WinHTTP reports about one request handle, from its own threads or from within a call made on
// this one. It lives until the handle's last callback, which may come after the exchange has given up.
struct Progress
{
    std::mutex mutex;
    std::condition_variable changed;
    // The outcome of the call last made, once it has completed.
    bool complete = false;
    DWORD error = ERROR_SUCCESS;
    DWORD count = 0; // bytes available or read
    // A stall counts once the request is out; connecting and sending have WinHTTP's own time-outs.
    bool stallClockRunning = false;
    Clock::time_point lastActivity = Clock::now();
    bool newConnection = false;
    bool answered = false; // a byte of an answer came
    // Bytes of the answer, for its pace: as WinHTTP reports them received, and as the head and the
    // reads of the body account for them; the larger of the two counts.
    std::uint64_t receivedBytes = 0;
    std::uint64_t headBytes = 0;
    std::uint64_t readBytes = 0;
    // Kept here rather than in the caller's request: WinHTTP may still use them after a cancel.
    std::string body;
    std::vector<char> buffer;
};

void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD length)
{
    auto* progress = reinterpret_cast<Progress*>(context);
    if (progress == nullptr)
        return;
    if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
        delete progress;
        return;
    }
    const auto number = [&] { return info != nullptr && length >= sizeof(DWORD) ? *static_cast<DWORD*>(info) : 0; };
    std::lock_guard lock(progress->mutex);
    const auto complete = [&](DWORD error, DWORD count) {
        progress->complete = true;
        progress->error = error;
        progress->count = count;
        progress->lastActivity = Clock::now();
        progress->changed.notify_all();
    };
    switch (status) {
    case WINHTTP_CALLBACK_STATUS_CONNECTING_TO_SERVER:
        progress->newConnection = true;
        progress->stallClockRunning = false;
        break;
    case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST:
        progress->stallClockRunning = false;
        break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_SENT:
        progress->stallClockRunning = true;
        progress->lastActivity = Clock::now();
        break;
    case WINHTTP_CALLBACK_STATUS_RESPONSE_RECEIVED:
        // Wine reports a failed receive as (DWORD)-1.
        if (number() > 0 && number() < 0x80000000u) {
            progress->answered = true;
            progress->receivedBytes += number();
            progress->lastActivity = Clock::now();
        }
        break;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        complete(ERROR_SUCCESS, 0);
        break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
        complete(ERROR_SUCCESS, number());
        break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        progress->readBytes += length;
        complete(ERROR_SUCCESS, length);
        break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        complete(info != nullptr ? static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError : ERROR_WINHTTP_INTERNAL_ERROR, 0);
        break;
    default:
        break;
    }
}

bool SetNumber(HINTERNET handle, DWORD option, DWORD value)
{
    return WinHttpSetOption(handle, option, &value, sizeof value) != FALSE;
}

std::optional<std::wstring> QueryHeader(HINTERNET request, DWORD level)
{
    DWORD size = 0;
    if (WinHttpQueryHeaders(request, level, nullptr, nullptr, &size, nullptr)
        || GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return std::nullopt;
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (!WinHttpQueryHeaders(request, level, nullptr, value.data(), &size, nullptr))
        return std::nullopt;
    value.resize(size / sizeof(wchar_t));
    return value;
}

// One request handle with its connection handle. Its Progress belongs to the request handle once
// watched, and goes with the handle's last callback.
struct Attempt
{
    Handle connect;
    Handle request;
    Progress* progress = nullptr;

    bool Watch()
    {
        auto watched = std::make_unique<Progress>();
        auto context = reinterpret_cast<DWORD_PTR>(watched.get());
        if (!WinHttpSetOption(request.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)
            || WinHttpSetStatusCallback(request.get(), &OnStatus, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0)
                   == reinterpret_cast<WINHTTP_STATUS_CALLBACK>(static_cast<std::intptr_t>(-1)))
            return false;
        progress = watched.release();
        return true;
    }
    // A call is about to be made: its completion is the next one.
    void Begin()
    {
        std::lock_guard lock(progress->mutex);
        progress->complete = false;
        progress->error = ERROR_SUCCESS;
        progress->count = 0;
    }
    // WinHTTP may still be at work on the handle: closing it is all that can be done.
    void Close()
    {
        request.reset();
        connect.reset();
        progress = nullptr;
    }
};

enum class Waited { Done, Failed, GaveUp };

// What is sent on every hop of one exchange, and how it went.
class Transfer
{
public:
    Transfer(const WebRequest& request, int timeoutMs, const std::atomic<bool>* clientCancel)
        : m_request(request)
        , m_timeoutMs(timeoutMs)
        , m_stallLimit(timeoutMs)
        , m_pace(m_stallLimit)
        , m_cancels{clientCancel, request.cancel}
    {
        if (!request.maxBodyLength.empty())
            m_lengthLimit = DecimalValue(request.maxBodyLength);
        if (request.onBodyChunk) {
            m_onChunk = &request.onBodyChunk;
            m_keepBody = request.keepBody;
        }
    }

    bool Cancelled() const
    {
        return std::any_of(std::begin(m_cancels), std::end(m_cancels),
                           [](const std::atomic<bool>* flag) { return flag != nullptr && flag->load(); });
    }

    Exchanged Run(HINTERNET session)
    {
        std::string url(WithoutFragment(EscapeUrl(m_request.url)));
        std::optional<Target> target = ParseUrl(url);
        if (!target)
            return {};
        const Target first = *target;
        bool post = m_request.method == WebRequest::Method::Post;
        for (int redirects = 0;; ++redirects) {
            Attempt attempt;
            const bool sameOrigin = target->secure == first.secure && target->port == first.port
                                    && SameText(target->hostName, first.hostName);
            if (!Start(session, *target, post, SameText(target->hostName, first.hostName), sameOrigin, attempt))
                return {};
            const HINTERNET request = attempt.request.get();
            const std::optional<long> status = StatusOf(request);
            const std::optional<std::wstring> raw = QueryHeader(request, WINHTTP_QUERY_RAW_HEADERS_CRLF);
            if (!status || !raw)
                return {};
            {
                std::lock_guard lock(attempt.progress->mutex);
                attempt.progress->headBytes = raw->size();
            }
            std::string headers = HeaderLines(Narrow(*raw));
            if (m_request.followRedirects && *status >= 300 && *status <= 399) {
                if (const std::optional<std::wstring> location = QueryHeader(request, WINHTTP_QUERY_LOCATION)) {
                    if (redirects == kMaxRedirects)
                        return {};
                    url = WithoutFragment(EscapeUrl(Resolve(url, Trimmed(Narrow(*location)))));
                    target = ParseUrl(url);
                    if (!target)
                        return {};
                    if (*status == 303 || ((*status == 301 || *status == 302) && post))
                        post = false;
                    std::lock_guard lock(attempt.progress->mutex);
                    m_earlierHopBytes += AnswerBytes(*attempt.progress);
                    continue;
                }
            }
            return ReadBody(attempt, *status, std::move(headers), target->secure);
        }
    }

private:
    // Opens the request, sends it and waits for the head of the answer; a request on a reused connection
    // that died before any answer goes out again.
    bool Start(HINTERNET session, const Target& target, bool post, bool sameHost, bool sameOrigin, Attempt& attempt)
    {
        for (int resends = 0;; ++resends) {
            attempt.Close();
            if (Cancelled())
                return false;
            attempt.connect.reset(WinHttpConnect(session, target.server.c_str(), target.port, 0));
            if (!attempt.connect)
                return false;
            const DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY
                                | (target.secure ? WINHTTP_FLAG_SECURE : 0);
            attempt.request.reset(WinHttpOpenRequest(attempt.connect.get(), post ? L"POST" : L"GET",
                                                     target.target.c_str(), nullptr, nullptr, nullptr, flags));
            if (!attempt.request || !attempt.Watch() || !Configure(attempt.request.get(), target, sameHost, sameOrigin))
                return false;
            if (post)
                attempt.progress->body = m_request.body;
            const std::string& body = attempt.progress->body;
            if (body.size() > std::numeric_limits<DWORD>::max())
                return false;
            const auto size = static_cast<DWORD>(body.size());

            attempt.Begin();
            Waited waited = WinHttpSendRequest(attempt.request.get(), nullptr, 0,
                                               size != 0 ? const_cast<char*>(body.data()) : nullptr, size, size, 0)
                                ? Await(attempt)
                                : Waited::Failed;
            if (waited == Waited::Done) {
                attempt.Begin();
                waited = WinHttpReceiveResponse(attempt.request.get(), nullptr) ? Await(attempt) : Waited::Failed;
            }
            if (waited == Waited::Done)
                return true;
            if (waited == Waited::GaveUp || m_request.freshConnection || resends == kMaxResends)
                return false;
            std::lock_guard lock(attempt.progress->mutex);
            if (attempt.progress->newConnection || attempt.progress->answered)
                return false;
        }
    }

    bool Configure(HINTERNET request, const Target& target, bool sameHost, bool sameOrigin) const
    {
        // WinHTTP's own cookie store, redirects and authentication are off: cookies are the caller's,
        // redirects are followed here.
        DWORD disabled = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_AUTHENTICATION;
        if (m_request.freshConnection)
            disabled |= WINHTTP_DISABLE_KEEP_ALIVE;
        const int t = m_timeoutMs;
        if (!SetNumber(request, WINHTTP_OPTION_DISABLE_FEATURE, disabled) || !WinHttpSetTimeouts(request, t, t, t, t))
            return false;
        SetNumber(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, static_cast<DWORD>(t));
        if (target.secure && m_request.ignoreCertErrors
            && !SetNumber(request, WINHTTP_OPTION_SECURITY_FLAGS,
                          SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID
                              | SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE))
            return false;
        for (const std::string& line : RequestLines(target, sameHost, sameOrigin)) {
            const std::wstring wide = Widen(line);
            // A line WinHTTP refuses is left out; the rest still go.
            WinHttpAddRequestHeaders(request, wide.c_str(), static_cast<DWORD>(wide.size()), WINHTTP_ADDREQ_FLAG_ADD);
        }
        return true;
    }

    // The header lines as libcurl sends them: Host first (the request's own, unless a redirect left its
    // host), then the block's lines or the defaults, then Cookie and Referer. A line that would break
    // the request is not sent; Cookie and Authorization lines do not follow a redirect to another origin.
    std::vector<std::string> RequestLines(const Target& target, bool sameHost, bool sameOrigin) const
    {
        std::vector<std::pair<std::string_view, std::string_view>> given;
        const auto add = [&given](std::string_view name, std::string_view value) {
            if (UsableHeaderName(name) && !BreaksHeaderLine(value))
                given.emplace_back(name, value);
        };
        if (m_request.headerBlock.empty()) {
            for (const auto& header : kDefaultHeaders)
                add(header[0], header[1]);
        } else {
            text::ForEachPiece(m_request.headerBlock, "\r\n", [&](std::string_view line) {
                if (text::Find(line, ": ") != text::npos)
                    add(text::LeftOf(line, ": "), text::RightOf(line, ": "));
            });
        }
        if (!m_request.cookies.empty())
            add("Cookie", m_request.cookies);
        if (!m_request.referer.empty())
            add("Referer", m_request.referer);

        std::string host = target.hostHeader;
        const auto ownHost =
            std::find_if(given.begin(), given.end(), [](const auto& h) { return SameText(h.first, "Host"); });
        if (sameHost && ownHost != given.end() && !Trimmed(ownHost->second).empty())
            host = Trimmed(ownHost->second);
        std::vector<std::string> lines{"Host: " + host};
        for (const auto& [name, value] : given) {
            if (SameText(name, "Host")
                || (!sameOrigin && (SameText(name, "Cookie") || SameText(name, "Authorization"))))
                continue;
            lines.push_back(std::string(name) + ": " + std::string(value));
        }
        return lines;
    }

    static std::uint64_t AnswerBytes(const Progress& progress)
    {
        return std::max(progress.receivedBytes, progress.headBytes + progress.readBytes);
    }

    Waited Await(Attempt& attempt)
    {
        Progress& progress = *attempt.progress;
        std::unique_lock lock(progress.mutex);
        for (;;) {
            if (progress.complete)
                return progress.error == ERROR_SUCCESS ? Waited::Done : Waited::Failed;
            const auto now = Clock::now();
            if (Cancelled() || (progress.stallClockRunning && now - progress.lastActivity > m_stallLimit)
                || m_pace.TooSlow(now, m_earlierHopBytes + AnswerBytes(progress)))
                return Waited::GaveUp;
            progress.changed.wait_for(lock, kPollInterval);
        }
    }

    // A status code is three digits.
    static std::optional<long> StatusOf(HINTERNET request)
    {
        const std::optional<std::wstring> code = QueryHeader(request, WINHTTP_QUERY_STATUS_CODE);
        if (!code || code->size() != 3
            || !std::all_of(code->begin(), code->end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; }))
            return std::nullopt;
        const long status = std::stol(Narrow(*code));
        return status >= 100 ? std::optional<long>(status) : std::nullopt;
    }

    // The raw head without its status line and the empty line after it: "Name: value\r\n" lines.
    static std::string HeaderLines(std::string raw)
    {
        const std::size_t firstEnd = text::Find(raw, "\r\n");
        if (firstEnd == text::npos)
            return {};
        raw.erase(0, firstEnd + 2);
        while (raw.ends_with("\r\n\r\n"))
            raw.resize(raw.size() - 2);
        if (raw == "\r\n")
            return {};
        // A line WinHTTP could not read ends the head without its line end.
        const std::size_t lastEnd = raw.rfind("\r\n");
        raw.resize(lastEnd == std::string::npos ? 0 : lastEnd + 2);
        return raw;
    }

    static std::optional<std::int64_t> DeclaredLength(HINTERNET request)
    {
        const std::optional<std::wstring> value = QueryHeader(request, WINHTTP_QUERY_CONTENT_LENGTH);
        if (!value)
            return std::nullopt;
        const std::int64_t length = DecimalValue(Narrow(*value));
        return length >= 0 ? std::optional<std::int64_t>(length) : std::nullopt;
    }

    static bool IsChunked(HINTERNET request)
    {
        const std::optional<std::wstring> value = QueryHeader(request, WINHTTP_QUERY_TRANSFER_ENCODING);
        return value && text::Find(ToLower(Narrow(*value)), "chunked") != text::npos;
    }

    static std::string ToLower(std::string value)
    {
        std::transform(value.begin(), value.end(), value.begin(), Lower);
        return value;
    }

    Exchanged ReadBody(Attempt& attempt, long status, std::string headers, bool secure)
    {
        Exchanged exchanged;
        exchanged.status = status;
        exchanged.headers = std::move(headers);
        if (m_lengthLimit
            && !PassesLengthGate(exchanged.headers.empty() ? std::string_view("\r\n") : exchanged.headers,
                                 *m_lengthLimit))
            return exchanged;

        const HINTERNET request = attempt.request.get();
        const std::size_t limit = m_request.maxBodyBytes;
        const bool bodyless = status == 204 || status == 304 || status < 200;
        const bool chunked = !bodyless && IsChunked(request);
        const std::optional<std::int64_t> declared = bodyless || chunked ? std::nullopt : DeclaredLength(request);
        // Refuses a declared length over the limit before any of the body is read.
        if (limit != 0 && declared && static_cast<std::uint64_t>(*declared) > limit)
            return {};
        std::string body;
        if (m_keepBody)
            Reserve(body, declared);

        std::vector<char>& buffer = attempt.progress->buffer;
        buffer.resize(kReadPiece);
        std::size_t received = 0;
        // Wine answers a read inside the call while its own buffer holds any of the body, and then waits
        // there for all it was asked for, where neither a cancel nor a stall reaches it; with its buffer
        // empty, a read goes to WinHTTP's threads and this thread keeps watching. So what the buffer holds
        // is asked for first and read exactly, and then, its buffer empty, one large read takes all that
        // has come, without a trip through WinHTTP's threads for every buffer's worth. Only a plain body
        // of one piece is sure to leave the buffer empty: the count of a chunked body ends at its chunk,
        // and over TLS it takes in what the connection holds, whose reading may leave some behind.
        const bool largeReads = !secure && !chunked;
        bool bufferEmpty = false;
        for (;;) {
            const bool large = largeReads && bufferEmpty;
            DWORD wanted = kReadPiece;
            DWORD reported = 0;
            if (!large) {
                attempt.Begin();
                if (!WinHttpQueryDataAvailable(request, nullptr) || Await(attempt) != Waited::Done)
                    return {};
                reported = attempt.progress->count;
                wanted = std::min(reported, kReadPiece);
            }
            if (limit != 0) // one byte over the limit is enough to tell
                wanted = static_cast<DWORD>(std::min<std::size_t>(wanted, limit - received + 1));
            if (wanted == 0)
                break;
            attempt.Begin();
            if (!WinHttpReadData(request, buffer.data(), wanted, nullptr) || Await(attempt) != Waited::Done)
                return {};
            const DWORD length = std::min(attempt.progress->count, wanted);
            if (length == 0)
                break;
            bufferEmpty = !large && length == reported;
            if (limit != 0 && length > limit - received)
                return {};
            received += length;
            const std::string_view piece(buffer.data(), length);
            if (m_onChunk != nullptr && !(*m_onChunk)(piece))
                return {};
            if (m_keepBody)
                body.append(piece);
        }
        // A body shorter than declared was cut off.
        if (declared && static_cast<std::uint64_t>(*declared) != received)
            return {};
        exchanged.body = std::move(body);
        return exchanged;
    }

    // Room for the whole body at once, as the libcurl transport reserves it.
    void Reserve(std::string& body, std::optional<std::int64_t> declared) const
    {
        const std::size_t limit = m_request.maxBodyBytes;
        const std::size_t ceiling = limit != 0 ? limit : kMaxReserveAhead;
        if (declared && *declared > 0 && static_cast<std::uint64_t>(*declared) <= ceiling)
            body.reserve(static_cast<std::size_t>(*declared));
        else if (!declared && limit != 0)
            body.reserve(std::min(limit, kMaxReserveAhead));
    }

    const WebRequest& m_request;
    int m_timeoutMs;
    std::chrono::milliseconds m_stallLimit;
    // No bound on the whole exchange: a stall or a pace too slow ends it, so that a long answer over a
    // slow link can finish. The bytes of the hops before the present one count for the pace too.
    TransferPace m_pace;
    std::uint64_t m_earlierHopBytes = 0;
    const std::atomic<bool>* m_cancels[2];
    std::optional<std::int64_t> m_lengthLimit;
    const std::function<bool(std::string_view)>* m_onChunk = nullptr;
    bool m_keepBody = true;
};

// "host:port" as WinHTTP names a proxy; libcurl's "http://" prefix and default port 1080 taken over.
std::optional<std::string> ProxyName(std::string_view proxy)
{
    if (StartsWithText(proxy, "http://"))
        proxy.remove_prefix(7);
    if (text::Find(proxy, "://") != text::npos)
        return std::nullopt;
    while (proxy.ends_with('/'))
        proxy.remove_suffix(1);
    if (proxy.empty())
        return std::nullopt;
    const std::size_t colon = proxy.rfind(':');
    const std::size_t bracket = proxy.rfind(']');
    const bool hasPort = colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket);
    return std::string(proxy) + (hasPort ? "" : std::string(kProxyDefaultPort));
}

} // namespace

// Sessions are kept so that WinHTTP keeps their connections: one without a proxy (never the system's),
// and one for the proxy last named.
struct HttpSession::Impl
{
    Handle direct;
    Handle proxied;
    std::string proxyName;

    HINTERNET SessionFor(const std::string& proxy)
    {
        if (proxy.empty()) {
            if (!direct)
                direct.reset(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, WINHTTP_FLAG_ASYNC));
            return direct.get();
        }
        const std::optional<std::string> name = ProxyName(proxy);
        if (!name)
            return nullptr;
        if (!proxied || proxyName != *name) {
            proxied.reset();
            proxyName = *name;
            const std::wstring wide = Widen(*name);
            proxied.reset(
                WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, wide.c_str(), nullptr, WINHTTP_FLAG_ASYNC));
        }
        return proxied.get();
    }
};

HttpSession::HttpSession()
    : m_impl(std::make_unique<Impl>())
{
}

HttpSession::~HttpSession() = default;

Exchanged HttpSession::Exchange(const WebRequest& request, int timeoutMs, const std::atomic<bool>* clientCancel,
                                const std::string&)
{
    try {
        Transfer transfer(request, timeoutMs, clientCancel);
        if (transfer.Cancelled())
            return {};
        const HINTERNET session = m_impl->SessionFor(request.proxy);
        if (session == nullptr)
            return {};
        return transfer.Run(session);
    } catch (...) {
        return {};
    }
}

} // namespace kv::web
