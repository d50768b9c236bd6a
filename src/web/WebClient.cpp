/*
 * Turns the program's positional Get and Post calls into a WebRequest, runs it through the session
 * kept in Impl, and then shapes whatever came back into fixed outputs: a status line, header text,
 * cookies and the body. RequestOf builds the request and Send does the exchange and fills the
 * out-parameters. Between calls only the Impl persists: the session, the cancel flag pointer and
 * the CA file path. An exception thrown by the exchange is caught and treated as a failure, with
 * the same empty results as any other failure.
 */
#include "web/WebClient.h"

#include "text/Gbk.h"
#include "web/Cookies.h"
#include "web/HttpSession.h"
#include "web/HttpText.h"

namespace kv {

namespace {

// Applied in two places: when the caller's in/out timeout is below 1, and when Send receives a
// request whose timeoutMs is below 1.
constexpr int kDefaultTimeoutMs = 3000;

// The settings the two wrappers share; integer flags act only on 1.
WebRequest RequestOf(std::string_view url, std::string_view cookies, std::string_view proxy, std::string* cookiesOut,
                     std::string_view referer, int noRedirect, std::string_view headerBlock,
                     std::string* responseHeadersOut, std::string* statusLineOut, int ignoreCertErrors, int* timeoutMs,
                     int decodeUtf8, std::string_view maxBodyLength)
{
    // The default is written back through the pointer, so the caller sees the timeout actually
    // used. For example, *timeoutMs == 0 becomes 3000 in the caller's variable, and
    // request.timeoutMs is then also 3000.
    if (timeoutMs != nullptr && *timeoutMs < 1)
        *timeoutMs = kDefaultTimeoutMs;
    WebRequest request;
    request.url = url;
    request.cookies = cookies;
    request.proxy = proxy;
    request.cookiesOut = cookiesOut;
    request.referer = referer;
    // Only exactly 1 turns redirects off; 0, 2 or -1 all leave them followed.
    request.followRedirects = noRedirect != 1;
    request.headerBlock = headerBlock;
    request.responseHeadersOut = responseHeadersOut;
    request.statusLineOut = statusLineOut;
    request.ignoreCertErrors = ignoreCertErrors == 1;
    request.timeoutMs = timeoutMs != nullptr ? *timeoutMs : kDefaultTimeoutMs;
    request.decodeUtf8 = decodeUtf8 == 1;
    request.maxBodyLength = maxBodyLength;
    return request;
}

} // namespace

// session is reused by every Send on this client. cancel is not owned. caFile is passed unchanged
// to each Exchange.
struct WebClient::Impl
{
    web::HttpSession session;
    const std::atomic<bool>* cancel = nullptr;
    std::string caFile;
};

WebClient::WebClient(const std::atomic<bool>* cancel)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->cancel = cancel;
}

WebClient::~WebClient() = default;
WebClient::WebClient(WebClient&&) noexcept = default;
WebClient& WebClient::operator=(WebClient&&) noexcept = default;

// After a move the source has no Impl, so a moved-from client ignores the path.
void WebClient::SetCaFile(std::string path)
{
    if (m_impl)
        m_impl->caFile = std::move(path);
}

std::string WebClient::MergeCookies(std::string_view oldCookies, std::string_view newCookies)
{
    return kv::MergeCookies(oldCookies, newCookies);
}

std::string WebClient::Get(std::string_view url, std::string_view cookies, std::string_view proxy,
                           std::string* cookiesOut, std::string_view referer, int noRedirect,
                           std::string_view headerBlock, std::string* responseHeadersOut, std::string* statusLineOut,
                           int ignoreCertErrors, int* timeoutMs, int decodeUtf8, std::string_view maxBodyLength)
{
    return Send(RequestOf(url, cookies, proxy, cookiesOut, referer, noRedirect, headerBlock, responseHeadersOut,
                          statusLineOut, ignoreCertErrors, timeoutMs, decodeUtf8, maxBodyLength));
}

std::string WebClient::Post(std::string_view url, std::string_view postText, std::string_view cookies,
                            std::string_view proxy, std::string* cookiesOut, std::string_view referer, int noRedirect,
                            std::string_view headerBlock, std::string* responseHeadersOut, std::string* statusLineOut,
                            std::optional<std::string_view> postBytes, int ignoreCertErrors, int* timeoutMs,
                            int decodeUtf8, std::string_view maxBodyLength)
{
    WebRequest request =
        RequestOf(url, cookies, proxy, cookiesOut, referer, noRedirect, headerBlock, responseHeadersOut, statusLineOut,
                  ignoreCertErrors, timeoutMs, decodeUtf8, maxBodyLength);
    request.method = WebRequest::Method::Post;
    // A supplied postBytes wins even when it is empty. postBytes = "" sends an empty body and
    // ignores postText.
    request.body = postBytes ? *postBytes : postText;
    return Send(request);
}

std::string WebClient::Send(const WebRequest& request)
{
    web::Exchanged exchanged;
    // A moved-from client skips the exchange and goes straight to the failure shape of the
    // results.
    if (m_impl) {
        try {
            // Callers of Send can pass timeoutMs 0 directly, so the default is applied here too,
            // not only in RequestOf.
            const int timeoutMs = request.timeoutMs < 1 ? kDefaultTimeoutMs : request.timeoutMs;
            exchanged = m_impl->session.Exchange(request, timeoutMs, m_impl->cancel, m_impl->caFile);
        } catch (...) {
            exchanged = {};
        }
    }

    // The reason phrase is always OK; a failed exchange has no code at all.
    const std::string status = exchanged.status != 0 ? std::to_string(exchanged.status) : std::string();
    // Written before the length gate, so a refused or failed request still reports its status
    // line. A status of 0 gives "HTTP/1.1  OK\r\n".
    if (request.statusLineOut != nullptr)
        *request.statusLineOut = "HTTP/1.1 " + status + " OK\r\n";
    // Empty headers become "\r\n". That is the text the caller, the length gate and the cookie
    // parser all see.
    if (exchanged.headers.empty())
        exchanged.headers = "\r\n";
    if (request.responseHeadersOut != nullptr)
        *request.responseHeadersOut = exchanged.headers;

    // The gate runs before cookiesOut is written, so a refused body leaves cookiesOut untouched. A
    // limit such as "abc" reads as 0; no length lies in 1..0, so every body is refused.
    if (!request.maxBodyLength.empty()
        && !web::PassesLengthGate(exchanged.headers, web::DecimalValue(request.maxBodyLength)))
        return {};
    if (request.cookiesOut != nullptr)
        *request.cookiesOut = CookiesOfResponse(exchanged.headers);
    // onBodyChunk has already seen the raw bytes; only the returned text is converted.
    if (request.decodeUtf8)
        return text::Utf8ToGb18030(exchanged.body);
    return std::move(exchanged.body);
}

} // namespace kv
