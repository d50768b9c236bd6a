#include "web/WebClient.h"

#include "text/Gbk.h"
#include "text/TextHelper.h"
#include "text/TextScan.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <vector>

namespace kv {

namespace {

// Limits of one exchange, in one place.
constexpr int kDefaultTimeoutMs = 3000;
constexpr long kTotalTimeoutFactor = 4; // the whole exchange, however the server trickles
constexpr long kMaxRedirects = 10;
constexpr int kPollIntervalMs = 50; // how soon a cancel or a stall is noticed
constexpr const char* kAllowedProtocols = "http,https";
constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

constexpr std::string_view kDefaultHeaders[][2] = {
    {"Accept", "*/*"},
    {"User-Agent", "Mozilla/5.0 (Windows NT 6.1; WOW64; Trident/7.0; rv:11.0) like Gecko"},
    {"Content-type", "application/x-www-form-urlencoded"},
};

using Clock = std::chrono::steady_clock;

struct EasyDeleter
{
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter
{
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct SlistDeleter
{
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

void EnsureCurlInitialised()
{
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    static_cast<void>(initialised);
}

// Raw bytes, not characters: a CR, LF or NUL anywhere, also as the second byte of a GBK character,
// would end or split the header line on the wire.
bool BreaksHeaderLine(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

bool NeedsEscape(unsigned char c)
{
    if (c <= 0x20 || c >= 0x7F)
        return true;
    switch (c) {
    case '"': case '<': case '>': case '\\': case '^': case '`': case '{': case '|': case '}':
        return true;
    default:
        return false;
    }
}

// Bytes that cannot stand in a request target are sent percent-encoded, so that no id or file name
// put into a URL can split or corrupt the request. Existing escapes stay as they are.
std::string EscapeUrl(std::string_view url)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(url.size());
    for (const char ch : url) {
        const auto c = static_cast<unsigned char>(ch);
        if (NeedsEscape(c)) {
            escaped += '%';
            escaped += hex[c >> 4];
            escaped += hex[c & 0x0F];
        } else {
            escaped += ch;
        }
    }
    return escaped;
}

// Leading decimal number of a text (blanks and a sign allowed before it); 0 when there is none.
// Saturates instead of overflowing.
std::int64_t DecimalValue(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        if (value > (max - digit) / 10) {
            value = max;
            break;
        }
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

// A body is read only when the exact header "Content-Length: " declares a length from 1 up to the limit.
bool PassesLengthGate(std::string_view responseHeaders, std::int64_t limit)
{
    const std::int64_t declared = DecimalValue(text::Between(responseHeaders, "Content-Length: ", "\r\n"));
    return declared != 0 && declared <= limit;
}

bool IsBlankAt(std::string_view text, std::size_t pos)
{
    if (text[pos] == ' ')
        return true;
    return text::CharLength(text, pos) == 2 && text[pos] == '\xA1' && text[pos + 1] == '\xA1';
}

// Blanks are the ASCII space and the GBK full-width space A1 A1.
std::string_view TrimLeadingBlanks(std::string_view text)
{
    std::size_t pos = 0;
    while (pos < text.size() && IsBlankAt(text, pos))
        pos += text::CharLength(text, pos);
    return text.substr(pos);
}

std::string_view TrimTrailingBlanks(std::string_view text)
{
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const bool blank = IsBlankAt(text, pos);
        pos += text::CharLength(text, pos);
        if (!blank)
            end = pos;
    }
    return text.substr(0, end);
}

// State of one transfer, shared with the libcurl callbacks.
struct Transfer
{
    const std::atomic<bool>* cancel = nullptr;
    std::size_t bodyLimit = kNoLimit;
    std::optional<std::int64_t> lengthLimit;

    std::string headers; // header lines of the latest response, each followed by "\r\n"
    bool inHeaders = false;
    std::string body;
    bool bodyStarted = false;
    bool gateRejected = false;
    bool failed = false;

    // A stall counts only once a connection is ready; connecting has its own time-out.
    bool stallClockRunning = false;
    Clock::time_point lastActivity = Clock::now();
    curl_off_t downloaded = 0;
    curl_off_t uploaded = 0;

    bool Cancelled() const { return cancel != nullptr && cancel->load(std::memory_order_relaxed); }
    void Touch() { lastActivity = Clock::now(); }
    std::string_view HeaderText() const { return headers.empty() ? std::string_view("\r\n") : headers; }
};

std::size_t OnHeaderLine(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    transfer.Touch();
    std::string_view line(data, length);
    if (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    try {
        if (!transfer.inHeaders) {
            // A status line starts each response (redirects, proxy tunnels, 1xx); anything else here is
            // a trailer after a chunked body.
            if (line.starts_with("HTTP/")) {
                transfer.headers.clear();
                transfer.inHeaders = true;
            }
        } else if (line.empty()) {
            transfer.inHeaders = false;
        } else {
            transfer.headers.append(line).append("\r\n");
        }
    } catch (...) {
        transfer.failed = true;
        return 0;
    }
    return length;
}

std::size_t OnBodyData(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    transfer.Touch();
    if (length == 0)
        return 0;
    if (!transfer.bodyStarted) {
        transfer.bodyStarted = true;
        // Bodies of redirects being followed never get here, so these are the final headers.
        if (transfer.lengthLimit && !PassesLengthGate(transfer.HeaderText(), *transfer.lengthLimit)) {
            transfer.gateRejected = true;
            return 0;
        }
    }
    if (length > transfer.bodyLimit - std::min(transfer.bodyLimit, transfer.body.size())) {
        transfer.failed = true;
        return 0;
    }
    try {
        transfer.body.append(data, length);
    } catch (...) {
        transfer.failed = true;
        return 0;
    }
    return length;
}

int OnProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded)
{
    auto& transfer = *static_cast<Transfer*>(user);
    if (downloaded != transfer.downloaded || uploaded != transfer.uploaded) {
        transfer.downloaded = downloaded;
        transfer.uploaded = uploaded;
        transfer.Touch();
    }
    return transfer.Cancelled() ? 1 : 0;
}

// Called once a connection (new or reused) is ready, right before the request goes out.
int OnConnectionReady(void* user, char*, char*, int, int)
{
    auto& transfer = *static_cast<Transfer*>(user);
    transfer.stallClockRunning = true;
    transfer.Touch();
    return CURL_PREREQFUNC_OK;
}

// Called for every new socket: a new connection is being made, bounded by the connect time-out.
int OnNewSocket(void* user, curl_socket_t, curlsocktype)
{
    static_cast<Transfer*>(user)->stallClockRunning = false;
    return CURL_SOCKOPT_OK;
}

// Typed setters over the variadic curl_easy_setopt; the first failure is kept.
class Options
{
public:
    explicit Options(CURL* handle)
        : m_handle(handle)
    {
    }

    void Long(CURLoption option, long value) { Keep(curl_easy_setopt(m_handle, option, value)); }
    void Offset(CURLoption option, curl_off_t value) { Keep(curl_easy_setopt(m_handle, option, value)); }
    void Text(CURLoption option, const char* value) { Keep(curl_easy_setopt(m_handle, option, value)); }
    template <typename T>
    void Pointer(CURLoption option, T* value)
    {
        Keep(curl_easy_setopt(m_handle, option, value));
    }
    bool Ok() const { return m_ok; }

private:
    void Keep(CURLcode code) { m_ok = m_ok && code == CURLE_OK; }

    CURL* m_handle;
    bool m_ok = true;
};

bool AppendLine(Slist& list, const std::string& line)
{
    curl_slist* head = curl_slist_append(list.get(), line.c_str());
    if (head == nullptr)
        return false;
    if (!list)
        list.reset(head);
    return true;
}

// A header that would break its line is not sent at all. An empty value needs libcurl's "Name;" form.
bool AppendHeader(Slist& list, std::string_view name, std::string_view value)
{
    if (name.empty() || BreaksHeaderLine(name) || BreaksHeaderLine(value))
        return true;
    std::string line(name);
    if (value.empty())
        line += ';';
    else
        line.append(": ").append(value);
    return AppendLine(list, line);
}

} // namespace

struct WebClient::Request
{
    bool post = false;
    std::string_view url, cookies, proxy, referer, headerBlock, maxBodyLength, body;
    std::string* cookiesOut = nullptr;
    std::string* responseHeadersOut = nullptr;
    std::string* statusLineOut = nullptr;
    int noRedirect = 0;
    int ignoreCertErrors = 0;
    int timeoutMs = kDefaultTimeoutMs;
    int decodeUtf8 = 0;
};

struct WebClient::Impl
{
    std::unique_ptr<CURL, EasyDeleter> easy;
    std::unique_ptr<CURLM, MultiDeleter> multi; // holds the open connections between requests
    const std::atomic<bool>* cancel = nullptr;
    std::size_t bodyLimit = kNoLimit;
    std::string caFile;

    struct Outcome
    {
        long status = 0; // 0: the exchange failed
        std::string headers;
        std::string body;
    };

    Outcome Exchange(const Request& request);
    bool Configure(const Request& request, Transfer& transfer, Slist& headers, Slist& proxyHeaders,
                   const std::string& url, const std::string& proxy);
    bool Run(Transfer& transfer, int timeoutMs, CURLcode& result);
};

WebClient::WebClient(const std::atomic<bool>* cancel)
    : m_impl(std::make_unique<Impl>())
{
    EnsureCurlInitialised();
    m_impl->easy.reset(curl_easy_init());
    m_impl->multi.reset(curl_multi_init());
    m_impl->cancel = cancel;
}

WebClient::~WebClient() = default;
WebClient::WebClient(WebClient&&) noexcept = default;
WebClient& WebClient::operator=(WebClient&&) noexcept = default;

void WebClient::SetBodyLimit(std::size_t bytes)
{
    if (m_impl)
        m_impl->bodyLimit = bytes;
}

void WebClient::SetCaFile(std::string path)
{
    if (m_impl)
        m_impl->caFile = std::move(path);
}

std::string WebClient::Get(std::string_view url, std::string_view cookies, std::string_view proxy,
                           std::string* cookiesOut, std::string_view referer, int noRedirect,
                           std::string_view headerBlock, std::string* responseHeadersOut, std::string* statusLineOut,
                           int ignoreCertErrors, int* timeoutMs, int decodeUtf8, std::string_view maxBodyLength)
{
    Request request;
    request.url = url;
    request.cookies = cookies;
    request.proxy = proxy;
    request.cookiesOut = cookiesOut;
    request.referer = referer;
    request.noRedirect = noRedirect;
    request.headerBlock = headerBlock;
    request.responseHeadersOut = responseHeadersOut;
    request.statusLineOut = statusLineOut;
    request.ignoreCertErrors = ignoreCertErrors;
    if (timeoutMs != nullptr && *timeoutMs < 1)
        *timeoutMs = kDefaultTimeoutMs;
    request.timeoutMs = timeoutMs != nullptr ? *timeoutMs : kDefaultTimeoutMs;
    request.decodeUtf8 = decodeUtf8;
    request.maxBodyLength = maxBodyLength;
    return Perform(request);
}

std::string WebClient::Post(std::string_view url, std::string_view postText, std::string_view cookies,
                            std::string_view proxy, std::string* cookiesOut, std::string_view referer, int noRedirect,
                            std::string_view headerBlock, std::string* responseHeadersOut,
                            std::string* statusLineOut, std::optional<std::string_view> postBytes,
                            int ignoreCertErrors, int* timeoutMs, int decodeUtf8, std::string_view maxBodyLength)
{
    Request request;
    request.post = true;
    request.body = postBytes ? *postBytes : postText;
    request.url = url;
    request.cookies = cookies;
    request.proxy = proxy;
    request.cookiesOut = cookiesOut;
    request.referer = referer;
    request.noRedirect = noRedirect;
    request.headerBlock = headerBlock;
    request.responseHeadersOut = responseHeadersOut;
    request.statusLineOut = statusLineOut;
    request.ignoreCertErrors = ignoreCertErrors;
    if (timeoutMs != nullptr && *timeoutMs < 1)
        *timeoutMs = kDefaultTimeoutMs;
    request.timeoutMs = timeoutMs != nullptr ? *timeoutMs : kDefaultTimeoutMs;
    request.decodeUtf8 = decodeUtf8;
    request.maxBodyLength = maxBodyLength;
    return Perform(request);
}

std::string WebClient::Perform(const Request& request)
{
    Impl::Outcome outcome;
    if (m_impl && m_impl->easy && m_impl->multi) {
        try {
            outcome = m_impl->Exchange(request);
        } catch (...) {
            outcome = {};
        }
    }

    // The reason phrase is always OK; a failed exchange has no code at all.
    const std::string status = outcome.status != 0 ? std::to_string(outcome.status) : std::string();
    if (request.statusLineOut != nullptr)
        *request.statusLineOut = "HTTP/1.1 " + status + " OK\r\n";
    const std::string headers = outcome.headers.empty() ? std::string("\r\n") : outcome.headers;
    if (request.responseHeadersOut != nullptr)
        *request.responseHeadersOut = headers;

    if (!request.maxBodyLength.empty() && !PassesLengthGate(headers, DecimalValue(request.maxBodyLength)))
        return {};

    if (request.cookiesOut != nullptr) {
        std::vector<std::string> pieces;
        TextHelper().AllBetween(headers, "Set-Cookie: ", "\r\n", pieces);
        std::string received;
        for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece)
            received.append(*piece).append(";");
        *request.cookiesOut = MergeCookies({}, received);
    }

    if (request.decodeUtf8 == 1)
        return text::Utf8ToGb18030(outcome.body);
    return std::move(outcome.body);
}

WebClient::Impl::Outcome WebClient::Impl::Exchange(const Request& request)
{
    Transfer transfer;
    transfer.cancel = cancel;
    transfer.bodyLimit = bodyLimit;
    if (!request.maxBodyLength.empty())
        transfer.lengthLimit = DecimalValue(request.maxBodyLength);

    const std::string url = EscapeUrl(request.url);
    const std::string proxy(request.proxy);
    Slist headers;
    Slist proxyHeaders;
    CURLcode result = CURLE_OK;
    if (!Configure(request, transfer, headers, proxyHeaders, url, proxy) || !Run(transfer, request.timeoutMs, result))
        return {};

    const bool completed = result == CURLE_OK && !transfer.failed;
    if (!completed && !transfer.gateRejected)
        return {};
    // A status code is three digits. libcurl reads the code of an "HTTP/2" status line as any integer
    // ("HTTP/2 -5", "HTTP/2 99999", or an overflow that comes out as -1): such a line is no answer.
    long status = 0;
    if (curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status < 100 || status > 999)
        return {};
    Outcome outcome;
    outcome.status = status;
    outcome.headers = std::move(transfer.headers);
    if (completed)
        outcome.body = std::move(transfer.body);
    return outcome;
}

bool WebClient::Impl::Configure(const Request& request, Transfer& transfer, Slist& headers,
                                Slist& proxyHeaders, const std::string& url, const std::string& proxy)
{
    CURL* handle = easy.get();
    curl_easy_reset(handle);
    Options set(handle);

    set.Text(CURLOPT_URL, url.c_str());
    set.Long(CURLOPT_NOSIGNAL, 1L);
    set.Long(CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    set.Text(CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
    set.Text(CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols);
    set.Long(CURLOPT_FOLLOWLOCATION, request.noRedirect == 1 ? 0L : 1L);
    set.Long(CURLOPT_MAXREDIRS, kMaxRedirects);
    // The body comes back as the server sent it, whatever its Content-Encoding.
    set.Long(CURLOPT_HTTP_CONTENT_DECODING, 0L);
    if (request.ignoreCertErrors == 1) {
        set.Long(CURLOPT_SSL_VERIFYPEER, 0L);
        set.Long(CURLOPT_SSL_VERIFYHOST, 0L);
    }
    if (!caFile.empty())
        set.Text(CURLOPT_CAINFO, caFile.c_str());
    // An empty proxy also keeps libcurl from taking one from the environment.
    set.Text(CURLOPT_PROXY, proxy.c_str());

    const long timeoutMs = request.timeoutMs;
    set.Long(CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
    set.Long(CURLOPT_TIMEOUT_MS, timeoutMs * kTotalTimeoutFactor);

    if (bodyLimit != kNoLimit)
        set.Offset(CURLOPT_MAXFILESIZE_LARGE,
                   static_cast<curl_off_t>(std::min<std::size_t>(bodyLimit, std::numeric_limits<curl_off_t>::max())));

    bool listOk = true;
    if (request.headerBlock.empty()) {
        for (const auto& header : kDefaultHeaders)
            listOk = listOk && AppendHeader(headers, header[0], header[1]);
    } else {
        text::ForEachPiece(request.headerBlock, "\r\n", [&](std::string_view line) {
            if (text::Find(line, ": ") == text::npos)
                return;
            listOk = listOk && AppendHeader(headers, text::LeftOf(line, ": "), text::RightOf(line, ": "));
        });
    }
    if (!request.cookies.empty())
        listOk = listOk && AppendHeader(headers, "Cookie", request.cookies);
    if (!request.referer.empty())
        listOk = listOk && AppendHeader(headers, "Referer", request.referer);
    // "Name:" keeps libcurl from adding a header of its own; a line given above still goes out.
    listOk = listOk && AppendLine(headers, "Accept:") && AppendLine(headers, "Expect:");
    if (request.post)
        listOk = listOk && AppendLine(headers, "Content-Type:");
    set.Pointer(CURLOPT_HTTPHEADER, headers.get());
    listOk = listOk && AppendLine(proxyHeaders, "Proxy-Connection:");
    set.Pointer(CURLOPT_PROXYHEADER, proxyHeaders.get());

    if (request.post) {
        set.Long(CURLOPT_POST, 1L);
        set.Offset(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        set.Pointer(CURLOPT_POSTFIELDS, request.body.data());
    } else {
        set.Long(CURLOPT_HTTPGET, 1L);
    }

    set.Pointer(CURLOPT_HEADERFUNCTION, &OnHeaderLine);
    set.Pointer(CURLOPT_HEADERDATA, &transfer);
    set.Pointer(CURLOPT_WRITEFUNCTION, &OnBodyData);
    set.Pointer(CURLOPT_WRITEDATA, &transfer);
    set.Long(CURLOPT_NOPROGRESS, 0L);
    set.Pointer(CURLOPT_XFERINFOFUNCTION, &OnProgress);
    set.Pointer(CURLOPT_XFERINFODATA, &transfer);
    set.Pointer(CURLOPT_PREREQFUNCTION, &OnConnectionReady);
    set.Pointer(CURLOPT_PREREQDATA, &transfer);
    set.Pointer(CURLOPT_SOCKOPTFUNCTION, &OnNewSocket);
    set.Pointer(CURLOPT_SOCKOPTDATA, &transfer);
    return set.Ok() && listOk;
}

// Drives the transfer on this thread. The multi interface is used only so that the wait for data can
// be cut into short slices: a cancel or a stall ends the request promptly.
bool WebClient::Impl::Run(Transfer& transfer, int timeoutMs, CURLcode& result)
{
    CURL* handle = easy.get();
    CURLM* driver = multi.get();
    if (transfer.Cancelled() || curl_multi_add_handle(driver, handle) != CURLM_OK)
        return false;
    const auto stallLimit = std::chrono::milliseconds(timeoutMs);
    bool done = false;
    bool aborted = false;
    while (!done && !aborted) {
        int running = 0;
        if (curl_multi_perform(driver, &running) != CURLM_OK) {
            aborted = true;
            break;
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(driver, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == handle) {
                result = message->data.result;
                done = true;
            }
        }
        if (done)
            break;
        if (running == 0 || transfer.Cancelled()
            || (transfer.stallClockRunning && Clock::now() - transfer.lastActivity > stallLimit)) {
            aborted = true;
            break;
        }
        if (curl_multi_poll(driver, nullptr, 0, kPollIntervalMs, nullptr) != CURLM_OK)
            aborted = true;
    }
    // Removing an unfinished transfer closes its connection.
    curl_multi_remove_handle(driver, handle);
    return done;
}

std::string WebClient::MergeCookies(std::string_view oldCookies, std::string_view newCookies)
{
    // Ordered entries; the views point into the two arguments.
    struct Entry
    {
        std::string_view name;
        std::string_view value;
    };
    std::vector<Entry> entries;
    const auto split = [](std::string_view piece) -> std::optional<Entry> {
        const std::size_t equals = text::Find(piece, "=");
        if (equals == text::npos)
            return std::nullopt; // attributes such as Secure or HttpOnly are not entries
        return Entry{piece.substr(0, equals), piece.substr(equals + 1)};
    };

    text::ForEachPiece(oldCookies, "; ", [&](std::string_view piece) {
        if (auto entry = split(piece))
            entries.push_back(*entry);
    });

    const auto merge = [&](std::string_view piece) {
        const auto fresh = split(piece);
        if (!fresh)
            return;
        const auto known = std::find_if(entries.begin(), entries.end(),
                                        [&](const Entry& entry) { return entry.name == fresh->name; });
        if (known == entries.end()) {
            entries.push_back(*fresh);
            return;
        }
        // Every entry that repeats the known one takes the new value in its place; other entries,
        // also those of a name differing only in case, stay as they are.
        const std::string_view oldValue = known->value;
        for (auto& entry : entries) {
            if (entry.name == fresh->name && entry.value == oldValue)
                entry.value = fresh->value;
        }
    };
    // Pairs arrive separated by "; " or by ";" alone.
    text::ForEachPiece(newCookies, "; ", [&](std::string_view part) { text::ForEachPiece(part, ";", merge); });

    std::string result;
    for (const auto& entry : entries) {
        if (entry.value.empty() || entry.value == "deleted")
            continue;
        if (!result.empty())
            result += "; ";
        result.append(TrimLeadingBlanks(entry.name)).append("=").append(TrimTrailingBlanks(entry.value));
    }
    return result;
}

} // namespace kv
