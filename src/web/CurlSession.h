#pragma once

#include "web/WebClient.h"

#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <string>

// The libcurl side of WebClient. Internal to the web library.
namespace kv::web {

// What one exchange brought back.
struct Exchanged
{
    long status = 0;     // 0: the exchange failed, and then the rest is empty
    std::string headers; // lines of the final response, each ending in "\r\n"
    std::string body;    // empty when the maxBodyLength gate refused it or keepBody was false
};

// A transfer handle, and a multi handle that keeps open connections from one request to the next and
// lets the wait for data be cut into short slices.
class CurlSession
{
public:
    CurlSession();
    ~CurlSession();
    CurlSession(const CurlSession&) = delete;
    CurlSession& operator=(const CurlSession&) = delete;

    // Runs `request` with its time-out already settled (1 or more). `clientCancel` may be nullptr.
    Exchanged Exchange(const WebRequest& request, int timeoutMs, const std::atomic<bool>* clientCancel,
                       const std::string& caFile);

private:
    struct EasyDeleter
    {
        void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
    };
    struct MultiDeleter
    {
        void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
    };

    std::unique_ptr<CURL, EasyDeleter> m_easy;
    std::unique_ptr<CURLM, MultiDeleter> m_multi;
};

} // namespace kv::web
