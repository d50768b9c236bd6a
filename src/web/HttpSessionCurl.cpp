#include "web/HttpSession.h"

#include <curl/curl.h>

#include "text/TextScan.h"
#include "web/HttpText.h"
#include "web/TransferPace.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

namespace kv::web {

namespace {

// Limits of one exchange, in one place.
constexpr long kMaxRedirects = 10;
constexpr int kPollIntervalMs = 50; // how soon a cancel or a stall is noticed
constexpr const char* kAllowedProtocols = "http,https";
// A declared body length is believed, for reserving memory ahead, up to the request's own limit or,
// without one, up to this.
constexpr std::size_t kMaxReserveAhead = 64u << 20;

constexpr std::string_view kDefaultHeaders[][2] = {
    {"Accept", "*/*"},
    {"User-Agent", "Mozilla/5.0 (Windows NT 6.1; WOW64; Trident/7.0; rv:11.0) like Gecko"},
    {"Content-type", "application/x-www-form-urlencoded"},
};

using Clock = std::chrono::steady_clock;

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

// State of one transfer, shared with the libcurl callbacks.
struct Transfer
{
    CURL* handle = nullptr;
    const std::atomic<bool>* cancels[2] = {};
    std::size_t bodyLimit = 0; // 0: none
    std::optional<std::int64_t> lengthLimit;
    const std::function<bool(std::string_view)>* onChunk = nullptr;
    bool keepBody = true;

    std::string headers; // header lines of the latest response, each followed by "\r\n"
    bool inHeaders = false;
    std::string body;
    std::size_t received = 0;
    bool bodyStarted = false;
    bool gateRejected = false;
    bool failed = false;

    // A stall counts only once a connection is ready; connecting has its own time-out.
    bool stallClockRunning = false;
    Clock::time_point lastActivity = Clock::now();
    curl_off_t downloaded = 0;
    curl_off_t uploaded = 0;
    // Bytes of the answer so far, heads and bodies of every hop, for the pace of the transfer.
    std::uint64_t answerBytes = 0;

    bool Cancelled() const
    {
        return std::any_of(std::begin(cancels), std::end(cancels),
                           [](const std::atomic<bool>* flag) { return flag != nullptr && flag->load(); });
    }
    void Touch() { lastActivity = Clock::now(); }
    std::string_view HeaderText() const { return headers.empty() ? std::string_view("\r\n") : headers; }
};

// Room for the whole body at once, so that it never has to move while it grows: the declared length
// when there is a believable one, else the request's limit. Pages are taken only as the body fills them.
void ReserveBody(Transfer& transfer)
{
    curl_off_t declared = -1;
    if (curl_easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) != CURLE_OK)
        declared = -1;
    const std::size_t ceiling = transfer.bodyLimit != 0 ? transfer.bodyLimit : kMaxReserveAhead;
    if (declared > 0 && static_cast<std::uint64_t>(declared) <= ceiling)
        transfer.body.reserve(static_cast<std::size_t>(declared));
    else if (declared < 0 && transfer.bodyLimit != 0)
        transfer.body.reserve(std::min(transfer.bodyLimit, kMaxReserveAhead));
}

std::size_t OnHeaderLine(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    transfer.Touch();
    transfer.answerBytes += length;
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
    try {
        if (!transfer.bodyStarted) {
            transfer.bodyStarted = true;
            // Bodies of redirects being followed never get here, so these are the final headers.
            if (transfer.lengthLimit && !PassesLengthGate(transfer.HeaderText(), *transfer.lengthLimit)) {
                transfer.gateRejected = true;
                return 0;
            }
            if (transfer.keepBody)
                ReserveBody(transfer);
        }
        if (transfer.bodyLimit != 0 && length > transfer.bodyLimit - transfer.received) {
            transfer.failed = true;
            return 0;
        }
        transfer.received += length;
        const std::string_view chunk(data, length);
        if (transfer.onChunk != nullptr && !(*transfer.onChunk)(chunk)) {
            transfer.failed = true;
            return 0;
        }
        if (transfer.keepBody)
            transfer.body.append(chunk);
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
        // The count starts again at 0 for each hop of a redirect.
        const curl_off_t fresh = downloaded >= transfer.downloaded ? downloaded - transfer.downloaded : downloaded;
        transfer.answerBytes += static_cast<std::uint64_t>(std::max<curl_off_t>(fresh, 0));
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

// A header that would break its line, or whose name would not go out as itself, is not sent at all.
// libcurl takes a line whose text after its colon is blank as "leave this header out": an empty value
// (or one of blanks only, which then goes out empty) needs its "Name;" form.
bool AppendHeader(Slist& list, std::string_view name, std::string_view value)
{
    if (!UsableHeaderName(name) || BreaksHeaderLine(value))
        return true;
    std::string line(name);
    if (value.find_first_not_of(" \t") == std::string_view::npos)
        line += ';';
    else
        line.append(": ").append(value);
    return AppendLine(list, line);
}

// The request's header lines, in order, with libcurl's own additions switched off.
bool RequestHeaders(const WebRequest& request, Slist& headers, Slist& proxyHeaders)
{
    bool ok = true;
    if (request.headerBlock.empty()) {
        for (const auto& header : kDefaultHeaders)
            ok = ok && AppendHeader(headers, header[0], header[1]);
    } else {
        text::ForEachPiece(request.headerBlock, "\r\n", [&](std::string_view line) {
            if (text::Find(line, ": ") == text::npos)
                return;
            ok = ok && AppendHeader(headers, text::LeftOf(line, ": "), text::RightOf(line, ": "));
        });
    }
    if (!request.cookies.empty())
        ok = ok && AppendHeader(headers, "Cookie", request.cookies);
    if (!request.referer.empty())
        ok = ok && AppendHeader(headers, "Referer", request.referer);
    // "Name:" keeps libcurl from adding a header of its own; a line given above still goes out.
    ok = ok && AppendLine(headers, "Accept:") && AppendLine(headers, "Expect:");
    if (request.method == WebRequest::Method::Post)
        ok = ok && AppendLine(headers, "Content-Type:");
    return ok && AppendLine(proxyHeaders, "Proxy-Connection:");
}

struct Setup
{
    std::string url;
    Slist headers;
    Slist proxyHeaders;
};

bool Configure(CURL* handle, const WebRequest& request, int timeoutMs, const std::string& caFile, Setup& setup,
               Transfer& transfer)
{
    curl_easy_reset(handle);
    Options set(handle);

    set.Text(CURLOPT_URL, setup.url.c_str());
    set.Long(CURLOPT_NOSIGNAL, 1L);
    set.Long(CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    set.Text(CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
    set.Text(CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols);
    set.Long(CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    set.Long(CURLOPT_MAXREDIRS, kMaxRedirects);
    // The body comes back as the server sent it, whatever its Content-Encoding.
    set.Long(CURLOPT_HTTP_CONTENT_DECODING, 0L);
    if (request.ignoreCertErrors) {
        set.Long(CURLOPT_SSL_VERIFYPEER, 0L);
        set.Long(CURLOPT_SSL_VERIFYHOST, 0L);
    }
    if (!caFile.empty())
        set.Text(CURLOPT_CAINFO, caFile.c_str());
    // An empty proxy also keeps libcurl from taking one from the environment.
    set.Text(CURLOPT_PROXY, request.proxy.c_str());

    // libcurl sends a request again, at once, when the reused connection it went out on dies before any
    // answer; on a connection of its own it never does.
    if (request.freshConnection) {
        set.Long(CURLOPT_FRESH_CONNECT, 1L);
        set.Long(CURLOPT_FORBID_REUSE, 1L);
    }

    // No bound on the whole exchange: Run gives up on stalls and on a pace too slow instead, so that a
    // long answer over a slow link can finish.
    set.Long(CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);

    // Refuses a declared length over the limit before any of the body is read.
    if (request.maxBodyBytes != 0)
        set.Offset(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(std::min<std::uint64_t>(
                                                  request.maxBodyBytes, std::numeric_limits<curl_off_t>::max())));

    const bool listOk = RequestHeaders(request, setup.headers, setup.proxyHeaders);
    set.Pointer(CURLOPT_HTTPHEADER, setup.headers.get());
    set.Pointer(CURLOPT_PROXYHEADER, setup.proxyHeaders.get());

    if (request.method == WebRequest::Method::Post) {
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
bool Run(CURL* handle, CURLM* driver, Transfer& transfer, int timeoutMs, CURLcode& result)
{
    if (transfer.Cancelled() || curl_multi_add_handle(driver, handle) != CURLM_OK)
        return false;
    const auto stallLimit = std::chrono::milliseconds(timeoutMs);
    TransferPace pace(stallLimit);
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
        const auto now = Clock::now();
        if (running == 0 || transfer.Cancelled()
            || (transfer.stallClockRunning && now - transfer.lastActivity > stallLimit)
            || pace.TooSlow(now, transfer.answerBytes)) {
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

} // namespace

struct HttpSession::Impl
{
    struct EasyDeleter
    {
        void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
    };
    struct MultiDeleter
    {
        void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
    };

    std::unique_ptr<CURL, EasyDeleter> easy;
    std::unique_ptr<CURLM, MultiDeleter> multi;
};

HttpSession::HttpSession()
    : m_impl(std::make_unique<Impl>())
{
    EnsureCurlInitialised();
    m_impl->easy.reset(curl_easy_init());
    m_impl->multi.reset(curl_multi_init());
}

HttpSession::~HttpSession() = default;

Exchanged HttpSession::Exchange(const WebRequest& request, int timeoutMs, const std::atomic<bool>* clientCancel,
                                const std::string& caFile)
{
    if (!m_impl->easy || !m_impl->multi)
        return {};
    Transfer transfer;
    transfer.handle = m_impl->easy.get();
    transfer.cancels[0] = clientCancel;
    transfer.cancels[1] = request.cancel;
    transfer.bodyLimit = request.maxBodyBytes;
    if (!request.maxBodyLength.empty())
        transfer.lengthLimit = DecimalValue(request.maxBodyLength);
    if (request.onBodyChunk) {
        transfer.onChunk = &request.onBodyChunk;
        transfer.keepBody = request.keepBody;
    }

    Setup setup;
    setup.url = EscapeUrl(request.url);
    CURLcode result = CURLE_OK;
    if (!Configure(m_impl->easy.get(), request, timeoutMs, caFile, setup, transfer)
        || !Run(m_impl->easy.get(), m_impl->multi.get(), transfer, timeoutMs, result))
        return {};

    const bool completed = result == CURLE_OK && !transfer.failed;
    if (!completed && !transfer.gateRejected)
        return {};
    // A status code is three digits. libcurl reads the code of an "HTTP/2" status line as any integer
    // ("HTTP/2 -5", "HTTP/2 99999", or an overflow that comes out as -1): such a line is no answer.
    long status = 0;
    if (curl_easy_getinfo(m_impl->easy.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status < 100
        || status > 999)
        return {};
    Exchanged exchanged;
    exchanged.status = status;
    exchanged.headers = std::move(transfer.headers);
    if (completed)
        exchanged.body = std::move(transfer.body);
    return exchanged;
}

} // namespace kv::web
