#pragma once

#include <functional>
#include <memory>

class QObject;

namespace kv::gui {

// The one way from other threads to the GUI thread: carries calls over and, unless posted, waits for
// them. Callable from any thread.
//
// On the GUI thread a call runs at once. From another thread it is queued to the GUI thread and the
// caller waits until it has run. Once shutdown has begun no new call is queued, and a caller whose call
// has not started yet stops waiting and the call is dropped, so no thread can block on a GUI thread
// that no longer runs its event loop. A call that has already started is waited for: it holds the
// caller's data.
class GuiThreadRunner
{
public:
    // Construct on the GUI thread: the thread that constructs it is the one calls are carried to.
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
    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<QObject> m_context; // receives the queued calls
};

} // namespace kv::gui
