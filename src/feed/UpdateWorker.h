#pragma once

#include "KickvaneConfig.h"
#include "feed/PageView.h"
#include "feed/StopSignal.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace kv {
struct AppState;
class WebClient;
class WindowPort;
} // namespace kv

namespace kv::feed {

// Where an update goes. The program uses the values it was built with; tests bring their own.
struct FeedEndpoints
{
    std::string dataServer = config::kDataServer;         // base URL of /MAX and /LIST=
    std::string dataHostHeader = config::kDataHostHeader; // Host header sent to the data server
    std::string analyticsHost = config::kAnalyticsHost;   // host[:port] of the HTTPS page-view beacon
    std::string password = config::kFeedPassword;
    std::string analyticsCaFile; // tests only: trust this authority for the beacon
    // Pause before a poll is tried again, and before the caption shows the notice; tests and fuzzing
    // shorten them.
    std::chrono::milliseconds retryPause{1000};
    std::chrono::milliseconds captionPause{30};
    // How long the token asked for as 按钮1 went down stands for the click that follows.
    std::chrono::milliseconds pressTokenLife{2000};
};

// One update of the match list, run to its end on the calling thread: poll the token until it is
// 32 bytes; an unchanged token only shows "当前已是最新数据！"; otherwise clear the list, poll the
// payload until its digest equals the token and it decrypts, hand the page view to `pageViews` (it goes
// out alongside, never waited for), append the rows, show their count and the server's notice, and
// enable 按钮1 again. A failed poll is tried again after `retryPause` (1000 ms), without limit; after a
// 404 or 410 for the payload, or three failed payload attempts in a row, the token is asked for again.
// Once `stop` is requested it returns at the next step without touching the window again.
void UpdateWorker(AppState& state, WindowPort& window, const FeedEndpoints& endpoints, StopSignal& stop,
                  PageViewReporter& pageViews);
// The same through `client`, whose connection to the data server may be kept from an earlier update.
// It must watch `stop`'s flag. A `firstToken` of 32 bytes, just received from the data server, stands
// for the first poll.
void UpdateWorker(AppState& state, WindowPort& window, const FeedEndpoints& endpoints, StopSignal& stop,
                  PageViewReporter& pageViews, WebClient& client, std::string firstToken = {});

// Gives the memory an update has freed back to the system (glibc keeps freed pages for later; other
// allocators return them on their own). The launcher calls it once its worker is done with the window.
void ReturnFreePages();

// The update button's handlers and the one worker thread they may have running.
class UpdateLauncher
{
public:
    UpdateLauncher(AppState& state, WindowPort& window, FeedEndpoints endpoints = {});
    ~UpdateLauncher();
    UpdateLauncher(const UpdateLauncher&) = delete;
    UpdateLauncher& operator=(const UpdateLauncher&) = delete;

    // GUI thread, as 按钮1 goes down: asks the data server for the token already, so that the click,
    // when the button comes up over itself, starts with the answer (press and release are a network
    // round trip or more apart). A press that is not a click costs one small request. Ignored while a
    // worker runs or the last press's answer is still on its way. As everywhere, the ask after a refused
    // or failed token answer waits FeedEndpoints::retryPause from that answer.
    void OnUpdatePressed();

    // GUI thread: disables 按钮1 and starts UpdateWorker on a new thread, with the press's token when
    // it came within FeedEndpoints::pressTokenLife (after the pause when the press's answer was refused
    // or failed); if no thread can be started, enables the button again. Ignored while a worker still
    // runs.
    void OnUpdateClicked();

    // Asks a running worker to stop and waits for it (within about a second), and for a press's
    // request and the page views still out (within about 50 ms). The window must already refuse to block callers from
    // other threads (it is closing), or the wait could deadlock.
    void Stop();

    // Page views sent and not ended yet.
    int PageViewsInFlight() const { return m_pageViews.InFlight(); }

    bool Running() const { return m_running.load(); }

private:
    struct PressToken
    {
        std::string token; // empty when the request failed
        std::chrono::steady_clock::time_point received;
    };

    AppState& m_state;
    WindowPort& m_window;
    FeedEndpoints m_endpoints;
    StopSignal m_stop;
    PageViewReporter m_pageViews;
    // Used by one worker, or one press's request, at a time; keeps its connection to the data server
    // from one update to the next.
    std::unique_ptr<WebClient> m_dataClient;
    std::future<PressToken> m_pressToken; // the last press's, until a click takes it
    std::future<PressToken> m_clickToken; // the running worker's, from the press before its click
    std::atomic<bool> m_running{false};
    std::thread m_thread;
};

} // namespace kv::feed
