#pragma once

#include "web/WebRequest.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

// One HTTP exchange at a time, synchronous on the calling thread (libcurl on Linux, WinHTTP on
// Windows).
//
// An instance may serve several requests in turn; every setting is made again for each request, only
// open connections (and, on Linux, the certificate store once loaded) are kept for reuse (see
// WebRequest::freshConnection). One thread at a time may use an instance; it may change hands between
// requests. Copying is not allowed (it owns the transfer handle); moving is.
//
// Failures are never reported as such: the results are then empty ("HTTP/1.1  OK\r\n" as status line,
// "\r\n" as response headers, an empty body) and the caller judges by content.
class WebClient
{
public:
    // `cancel`, when given, is watched during every request (see WebRequest::cancel). It must outlive
    // the client.
    explicit WebClient(const std::atomic<bool>* cancel = nullptr);
    ~WebClient();
    WebClient(const WebClient&) = delete;
    WebClient& operator=(const WebClient&) = delete;
    WebClient(WebClient&&) noexcept;
    WebClient& operator=(WebClient&&) noexcept;

    // Runs one request; returns its body (empty on failure).
    std::string Send(const WebRequest& request);

    // The program's calling convention, as thin wrappers over Send: parameters not supplied read as
    // empty text or 0, integer flags act only on the value 1 (noRedirect 1 turns redirects off).
    // Out-parameters are pointers to the caller's variable (nullptr: not taken); `timeoutMs` is in/out,
    // a value below 1 becomes 3000 there too.
    std::string Get(std::string_view url, std::string_view cookies = {}, std::string_view proxy = {},
                    std::string* cookiesOut = nullptr, std::string_view referer = {}, int noRedirect = 0,
                    std::string_view headerBlock = {}, std::string* responseHeadersOut = nullptr,
                    std::string* statusLineOut = nullptr, int ignoreCertErrors = 0, int* timeoutMs = nullptr,
                    int decodeUtf8 = 0, std::string_view maxBodyLength = {});

    // As Get, with the method POST. The body is `postBytes` when supplied, otherwise `postText`.
    std::string Post(std::string_view url, std::string_view postText = {}, std::string_view cookies = {},
                     std::string_view proxy = {}, std::string* cookiesOut = nullptr, std::string_view referer = {},
                     int noRedirect = 0, std::string_view headerBlock = {}, std::string* responseHeadersOut = nullptr,
                     std::string* statusLineOut = nullptr, std::optional<std::string_view> postBytes = std::nullopt,
                     int ignoreCertErrors = 0, int* timeoutMs = nullptr, int decodeUtf8 = 0,
                     std::string_view maxBodyLength = {});

    // See MergeCookies in web/Cookies.h.
    static std::string MergeCookies(std::string_view oldCookies, std::string_view newCookies);

    // Trust the certificate authorities in this PEM file instead of the system store. For tests only.
    void SetCaFile(std::string path);

private:
    struct Impl;

    std::unique_ptr<Impl> m_impl;
};

} // namespace kv
