#pragma once

#include "KickvaneConfig.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace kv {

class WindowPort;

// Shows the two team logos of the detail panel (图片框1, 图片框2) without holding up the window: the
// codec library is loaded, and the downloads, their unpacking and the decoding of every picture (the
// default logo's too) run on one background thread of its own; each picture is shown when it is ready.
// A codec library that cannot be loaded is found there and reported to the window's thread, where the
// program's fatal handler ends the program.
//
// Each Show() stands for one fill of the panel and supersedes the ones before it: a download still
// under way for an older fill is abandoned, one not yet begun is dropped, and a picture of an older
// fill is never shown, also when it arrives at the very moment of a newer Show().
//
// Show() may be called from any thread (the window's own in the program). The thread calls into the
// window until it is joined, so Stop() before the window goes away. Stop() waits for the thread, which
// may be waiting on the window: call it once the window no longer makes other threads wait (it is
// closing), or while Idle().
class LogoFetcher
{
public:
    explicit LogoFetcher(WindowPort& window, std::string imageHost = config::kImageHost);
    ~LogoFetcher();
    LogoFetcher(const LogoFetcher&) = delete;
    LogoFetcher& operator=(const LogoFetcher&) = delete;

    // Both boxes are emptied at once; an empty file name shows the default team logo a moment later,
    // any other leaves the box empty until its logo has arrived (and for good when the download fails).
    // Then the home logo is requested, then the away logo. Does nothing to the downloads once Stop()
    // has been called.
    void Show(const std::string& homeFile, const std::string& awayFile);

    // Abandons the download under way (within about 100 ms) and joins the thread. Idempotent.
    void Stop();

    // True when no download is waiting or under way and no picture is on its way to the window.
    bool Idle();

private:
    friend void ForwardCodecFatal(const std::string& message);

    struct Job
    {
        std::uint64_t generation = 0;
        std::string homeFile;
        std::string awayFile;
    };

    void Run();
    void Fetch(const Job& job);
    void LoadCodecLibrary();
    [[noreturn]] void ReportFatal(const std::string& message);
    bool Current(std::uint64_t generation) const { return m_generation.load() == generation; }

    WindowPort& m_window;
    const std::string m_imageHost;
    // Raised by every Show() and by Stop(); a picture is shown only for the newest.
    std::atomic<std::uint64_t> m_generation{0};
    // Watched by the download under way; set when it is no longer wanted.
    std::atomic<bool> m_abandon{false};

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::optional<Job> m_pending; // at most one: a newer fill replaces it
    bool m_stopping = false;
    bool m_busy = false;        // the thread is working on a job
    bool m_codecLoaded = false; // the thread's own
    std::thread m_thread;
};

} // namespace kv
