#include "gui/GuiThread.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <condition_variable>
#include <mutex>

namespace kv::gui {

struct GuiThreadRunner::Shared
{
    std::mutex mutex;
    std::condition_variable changed;
    bool shuttingDown = false;
};

namespace {

enum class CallState { Queued, Running, Done, Abandoned };

} // namespace

GuiThreadRunner::GuiThreadRunner()
    : m_shared(std::make_shared<Shared>())
    , m_context(std::make_unique<QObject>())
{
}

GuiThreadRunner::~GuiThreadRunner()
{
    BeginShutdown();
}

bool GuiThreadRunner::OnGuiThread() const
{
    return QThread::currentThread() == m_context->thread();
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
    m_shared->changed.wait(lock, [&] { return done() || m_shared->shuttingDown; });
    return done();
}

void GuiThreadRunner::Wake()
{
    {
        std::lock_guard lock(m_shared->mutex); // a waiter is either before its check or asleep
    }
    m_shared->changed.notify_all();
}

void GuiThreadRunner::Post(std::function<void()> fn)
{
    if (ShuttingDown())
        return;
    // The context dies with the runner, and Qt drops what is still queued for it.
    QMetaObject::invokeMethod(
        m_context.get(),
        [shared = m_shared, fn = std::move(fn)] {
            {
                std::lock_guard lock(shared->mutex);
                if (shared->shuttingDown)
                    return;
            }
            fn();
        },
        Qt::QueuedConnection);
}

bool GuiThreadRunner::RunOnGuiThread(const std::function<void()>& fn)
{
    if (OnGuiThread()) {
        fn();
        return true;
    }

    // Blocking queued connections cannot be abandoned, so the wait is our own.
    auto state = std::make_shared<CallState>(CallState::Queued);
    const std::shared_ptr<Shared> shared = m_shared;
    std::unique_lock lock(shared->mutex);
    // Posted under the lock, so shutdown cannot slip in between the check and the post.
    if (shared->shuttingDown)
        return false;
    const bool queued = QMetaObject::invokeMethod(
        m_context.get(),
        [shared, state, &fn] {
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
        },
        Qt::QueuedConnection);
    if (!queued)
        return false;

    shared->changed.wait(
        lock, [&] { return *state == CallState::Done || (shared->shuttingDown && *state == CallState::Queued); });
    if (*state == CallState::Done)
        return true;
    *state = CallState::Abandoned;
    return false;
}

} // namespace kv::gui
