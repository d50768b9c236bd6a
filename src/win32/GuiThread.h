#pragma once

#include <functional>
#include <memory>

#include <windows.h>

namespace kv::win32 {

// The one way from other threads to the GUI thread: a closure posted to a message-only window of the
// GUI thread, which runs it; unless posted, the caller waits for it. Callable from any thread.
//
// On the GUI thread a call runs at once. From another thread it is queued to the GUI thread and the
// caller waits until it has run. Once shutdown has begun no new call is queued, and a caller whose call
// has not started yet stops waiting and the call is dropped, so no thread can block on a GUI thread
// that no longer runs its message loop. A call that has already started is waited for: it holds the
// caller's data. Modal loops (a message box, moving the window) run the calls too.
class GuiThreadRunner
{
public:
    // Construct and destroy on the GUI thread: the thread that constructs it is the one calls are
    // carried to.
    GuiThreadRunner();
    ~GuiThreadRunner();

    GuiThreadRunner(const GuiThreadRunner&) = delete;
    GuiThreadRunner& operator=(const GuiThreadRunner&) = delete;

    // True when `fn` has run; false when it was dropped because of shutdown.
    bool RunOnGuiThread(const std::function<void()>& fn);
    // Queues `fn` to the GUI thread and returns at once, also on the GUI thread. It is dropped when
    // shutdown begins before it runs, or when the runner is destroyed first.
    void Post(std::function<void()> fn);
    bool OnGuiThread() const;

    // Off the GUI thread: blocks until `done` holds or shutdown begins, and tells which. `done` is
    // checked again each time Wake() is called, so whoever makes it true calls Wake() afterwards.
    bool WaitUntil(const std::function<bool()>& done);
    void Wake();

    // Idempotent; any thread.
    void BeginShutdown();
    bool ShuttingDown() const;

private:
    struct Shared;
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    bool PostLocked(std::function<void()> fn);

    std::shared_ptr<Shared> m_shared;
    DWORD m_threadId = 0;
    HWND m_window = nullptr; // receives the queued calls
};

} // namespace kv::win32
