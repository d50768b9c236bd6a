/*
 * Carries closures from any thread to the thread that built the runner. Each closure is posted as
 * a heap-allocated std::function to a message-only window, whose WindowProc runs it and deletes
 * it. Shared holds the mutex, the condition variable and the shutdown flag behind a shared_ptr, so
 * queued closures can still reach them. RunOnGuiThread tracks each call through a CallState
 * guarded by that mutex, so the waiting caller and the GUI thread agree on whether the call ran.
 * BeginShutdown and Wake wake every waiter.
 */
#include "win32/GuiThread.h"

#include <condition_variable>
#include <mutex>

namespace kv::win32 {

struct GuiThreadRunner::Shared
{
    std::mutex mutex;
    std::condition_variable changed;
    bool shuttingDown = false;
};

namespace {

// Only the GUI thread moves a call from Queued to Running to Done. Only a caller that stops
// waiting during shutdown moves it from Queued to Abandoned. Every change is made under the mutex.
enum class CallState { Queued, Running, Done, Abandoned };

constexpr UINT kRunCall = WM_APP + 1;
constexpr wchar_t kClassName[] = L"KickvaneGuiThreadRunner";

using Call = std::function<void()>;

void RegisterRunnerClass(WNDPROC proc)
{
    // call_once registers the class once per process, however many runners are built and on
    // whichever threads.
    static std::once_flag once;
    std::call_once(once, [proc] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = proc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = kClassName;
        RegisterClassExW(&windowClass);
    });
}

} // namespace

GuiThreadRunner::GuiThreadRunner()
    : m_shared(std::make_shared<Shared>())
    , m_threadId(GetCurrentThreadId())
{
    RegisterRunnerClass(&WindowProc);
    // A message-only window is never shown and gets only the messages sent or posted to it. It
    // belongs to the constructing thread, so its calls run there.
    m_window =
        CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
}

GuiThreadRunner::~GuiThreadRunner()
{
    BeginShutdown();
    // What is still queued is dropped unrun: its callers have stopped waiting.
    MSG message;
    // Each queued message owns one Call. Deleting the Call frees it without running it.
    while (PeekMessageW(&message, m_window, kRunCall, kRunCall, PM_REMOVE))
        delete reinterpret_cast<Call*>(message.lParam);
    DestroyWindow(m_window);
}

LRESULT CALLBACK GuiThreadRunner::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kRunCall) {
        // The unique_ptr frees the Call even when running it throws.
        const std::unique_ptr<Call> call(reinterpret_cast<Call*>(lParam));
        (*call)();
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

bool GuiThreadRunner::OnGuiThread() const
{
    return GetCurrentThreadId() == m_threadId;
}

bool GuiThreadRunner::ShuttingDown() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->shuttingDown;
}

void GuiThreadRunner::BeginShutdown()
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->shuttingDown = true;
    }
    m_shared->changed.notify_all();
}

bool GuiThreadRunner::WaitUntil(const std::function<bool()>& done)
{
    std::unique_lock lock(m_shared->mutex);
    // done is evaluated under the mutex. After shutdown the function returns false unless done
    // holds by then.
    m_shared->changed.wait(lock, [&] { return done() || m_shared->shuttingDown; });
    return done();
}

void GuiThreadRunner::Wake()
{
    {
        // Taking the mutex before notifying keeps a waiter that is between its check and its sleep
        // from missing the wake-up.
        std::lock_guard lock(m_shared->mutex); // a waiter is either before its check or asleep
    }
    m_shared->changed.notify_all();
}

// Called with the lock held, so shutdown cannot slip in between the check and the post.
bool GuiThreadRunner::PostLocked(std::function<void()> fn)
{
    // On success the message owns the Call; if the post fails, it is deleted here.
    auto* call = new Call(std::move(fn));
    if (PostMessageW(m_window, kRunCall, 0, reinterpret_cast<LPARAM>(call)))
        return true;
    delete call;
    return false;
}

void GuiThreadRunner::Post(std::function<void()> fn)
{
    std::lock_guard lock(m_shared->mutex);
    if (m_shared->shuttingDown)
        return;
    // The flag is checked again when the closure runs, since shutdown may begin after the post. A
    // dropped post still runs its wrapper, but never fn.
    PostLocked([shared = m_shared, fn = std::move(fn)] {
        {
            std::lock_guard guiLock(shared->mutex);
            if (shared->shuttingDown)
                return;
        }
        fn();
    });
}

bool GuiThreadRunner::RunOnGuiThread(const std::function<void()>& fn)
{
    if (OnGuiThread()) {
        fn();
        return true;
    }

    // The state lives in a shared_ptr so the queued closure can still read it after the caller has
    // returned.
    auto state = std::make_shared<CallState>(CallState::Queued);
    const std::shared_ptr<Shared> shared = m_shared;
    std::unique_lock lock(shared->mutex);
    if (shared->shuttingDown)
        return false;
    // fn is captured by reference, so the closure touches it only after it has seen Queued under
    // the mutex.
    const bool queued = PostLocked([shared, state, &fn] {
        {
            std::lock_guard guiLock(shared->mutex);
            if (*state != CallState::Queued)
                return; // the caller has gone: `fn` no longer exists
            *state = CallState::Running;
        }
        fn();
        {
            std::lock_guard guiLock(shared->mutex);
            *state = CallState::Done;
        }
        shared->changed.notify_all();
    });
    if (!queued)
        return false;

    // The caller stops waiting when the call is Done, or on shutdown only while the call is still
    // Queued. A call that is Running is waited out even during shutdown.
    shared->changed.wait(
        lock, [&] { return *state == CallState::Done || (shared->shuttingDown && *state == CallState::Queued); });
    if (*state == CallState::Done)
        return true;
    *state = CallState::Abandoned;
    return false;
}

} // namespace kv::win32
