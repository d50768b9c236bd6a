#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

// One HTTP exchange at a time, synchronous on the calling thread (libcurl underneath).
//
// An instance may serve several requests in turn; every setting is made again for each request, only
// open connections are kept for reuse. It must stay on one thread. Copying is not allowed (it owns the
// transfer handle); moving is.
//
// Failures are never reported as such: the results are then empty ("HTTP/1.1  OK\r\n" as status line,
// "\r\n" as response headers, an empty body) and the caller judges by content.
//
// Parameters that are not supplied read as empty text or 0. Out-parameters are pointers to the
// caller's variable (nullptr: not taken); `timeoutMs` is in/out, a value below 1 becomes 3000 there too.
// Integer flags act only on the value 1.
class WebClient
{
public:
    // `cancel`, when given, is watched during every request: once it reads true the request ends
    // within about 100 ms with the failure results. It must outlive the client.
    explicit WebClient(const std::atomic<bool>* cancel = nullptr);
    ~WebClient();
    WebClient(const WebClient&) = delete;
    WebClient& operator=(const WebClient&) = delete;
    WebClient(WebClient&&) noexcept;
    WebClient& operator=(WebClient&&) noexcept;

    // Merges name=value pairs (separated by ";" or "; ") into a stored cookie text: a known name
    // replaces its stored entry in place, new names are appended, empty and "deleted" values drop the
    // entry. Result entries are separated by "; ".
    static std::string MergeCookies(std::string_view oldCookies, std::string_view newCookies);

    // `headerBlock`: request header lines "Name: value" separated by "\r\n"; when empty, default Accept,
    // User-Agent and Content-type lines are sent instead. `maxBodyLength` (decimal text): when given, a
    // body whose Content-Length header is missing, 0 or above it is not read. `cookiesOut`, when given,
    // receives the merged cookies of the response's Set-Cookie headers.
    std::string Get(std::string_view url, std::string_view cookies = {}, std::string_view proxy = {},
                    std::string* cookiesOut = nullptr, std::string_view referer = {}, int noRedirect = 0,
                    std::string_view headerBlock = {}, std::string* responseHeadersOut = nullptr,
                    std::string* statusLineOut = nullptr, int ignoreCertErrors = 0, int* timeoutMs = nullptr,
                    int decodeUtf8 = 0, std::string_view maxBodyLength = {});

    // As Get, with the method POST. The body is `postBytes` when supplied, otherwise `postText`.
    std::string Post(std::string_view url, std::string_view postText = {}, std::string_view cookies = {},
                     std::string_view proxy = {}, std::string* cookiesOut = nullptr, std::string_view referer = {},
                     int noRedirect = 0, std::string_view headerBlock = {},
                     std::string* responseHeadersOut = nullptr, std::string* statusLineOut = nullptr,
                     std::optional<std::string_view> postBytes = std::nullopt, int ignoreCertErrors = 0,
                     int* timeoutMs = nullptr, int decodeUtf8 = 0, std::string_view maxBodyLength = {});

    // A body larger than this is abandoned while it downloads and the request counts as failed.
    // Default: no limit.
    void SetBodyLimit(std::size_t bytes);

    // Trust the certificate authorities in this PEM file instead of the system store. For tests only.
    void SetCaFile(std::string path);

private:
    struct Request;
    struct Impl;

    std::string Perform(const Request& request);

    std::unique_ptr<Impl> m_impl;
};

} // namespace kv
