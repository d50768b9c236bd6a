#pragma once

#include "web/WebRequest.h"

#include <atomic>
#include <memory>
#include <string>

// The transport under WebClient: libcurl on Linux (HttpSessionCurl.cpp), WinHTTP on Windows
// (HttpSessionWinHttp.cpp). Internal to the web library.
namespace kv::web {

// What one exchange brought back.
struct Exchanged
{
    long status = 0;     // 0: the exchange failed, and then the rest is empty
    std::string headers; // lines of the final response, each ending in "\r\n"
    std::string body;    // empty when the maxBodyLength gate refused it or keepBody was false
};

// One transfer at a time, with the open connections kept from one request to the next. The wait for
// data is cut into short slices, so that a cancel or a stall ends a request promptly.
class HttpSession
{
public:
    HttpSession();
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // Runs `request` with its time-out already settled (1 or more). `clientCancel` may be nullptr.
    Exchanged Exchange(const WebRequest& request, int timeoutMs, const std::atomic<bool>* clientCancel,
                       const std::string& caFile);

private:
    struct Impl;

    std::unique_ptr<Impl> m_impl;
};

} // namespace kv::web
