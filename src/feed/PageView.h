#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace kv {
class WebClient;
}

namespace kv::feed {

// Counts one page view at the analytics host through `client`: an HTTPS GET of "/go1?id=" + id +
// "&pvFlag=1", the id inserted as received. The answer is dropped; a failure changes nothing for the
// caller, which waits at most the request's time-outs (5000 ms each). `caFile`, for tests only, trusts
// that certificate authority instead of the system store.
void ReportPageView(WebClient& client, std::string_view id, std::string_view analyticsHost,
                    const std::string& caFile = {});

// The request's eight header lines, each ending in "\r\n".
std::string PageViewHeaderBlock(std::string_view analyticsHost);

// Sends page views with ReportPageView on a thread of its own, so that nobody waits for the analytics
// host: not the update, not the window. One at a time, in the order reported, over one kept client:
// its transfer handle keeps the certificate store it loaded (most of a page view's work) and its
// connection, and a host that never answers holds one connection, not one per update. Thread-safe.
class PageViewReporter
{
public:
    // At most this many wait behind the one being sent; more are not counted.
    static constexpr std::size_t kMaxWaiting = 64;

    PageViewReporter();
    ~PageViewReporter();
    PageViewReporter(const PageViewReporter&) = delete;
    PageViewReporter& operator=(const PageViewReporter&) = delete;

    // Queues one page view and returns at once. Nothing is sent once Stop has been called, or when no
    // thread can be started.
    void Report(std::string id, std::string analyticsHost, std::string caFile = {});

    // Abandons the page view being sent and those waiting, and waits for the thread: a request ends
    // within about 50 ms of the call, or once its TLS set-up has loaded the certificate store.
    void Stop();

    // Page views reported and not yet done with: the one being sent and those waiting.
    int InFlight() const;

private:
    struct PageView
    {
        std::string id;
        std::string analyticsHost;
        std::string caFile;
    };

    void Send(); // the thread

    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<PageView> m_waiting; // guarded by m_mutex
    bool m_sending = false;         // guarded by m_mutex
    std::thread m_thread;           // started by the first page view
};

} // namespace kv::feed
