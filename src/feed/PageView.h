#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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

// Sends page views, each with ReportPageView on a thread of its own, so that nobody waits for the
// analytics host: not the update, not the window. Thread-safe.
class PageViewReporter
{
public:
    PageViewReporter();
    ~PageViewReporter();
    PageViewReporter(const PageViewReporter&) = delete;
    PageViewReporter& operator=(const PageViewReporter&) = delete;

    // Starts one page view and returns at once. Nothing is sent once Stop has been called, or when no
    // thread can be started.
    void Report(std::string id, std::string analyticsHost, std::string caFile = {});

    // Abandons the page views in flight and waits for their threads: a request ends within about 50 ms
    // of the call, or once its TLS set-up has loaded the certificate store.
    void Stop();

    // Page views started whose threads have not ended yet.
    int InFlight() const;

private:
    struct Flight
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void JoinEnded(); // under m_mutex
    std::unique_ptr<WebClient> TakeClient();
    void ReturnClient(std::unique_ptr<WebClient> client);

    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::vector<Flight> m_flights; // guarded by m_mutex
    // The client of the last page view, kept for the next: its transfer handle keeps the certificate
    // store it loaded, which is most of a page view's work. Guarded by m_mutex.
    std::unique_ptr<WebClient> m_spareClient;
};

} // namespace kv::feed
