#pragma once

#include <atomic>
#include <utility>

namespace kv {

// Clearing the list without waiting for the window's thread: off that thread the clear is queued and
// the caller goes on (an update sends its request for the new rows while the window clears the old
// ones); the caller's next read or append of rows waits for every clear queued so far, which has
// almost always run by then. Calls carried to the window's thread later run after the clear anyway.
// Runner is the window's GuiThreadRunner.
class QueuedClear
{
public:
    template <class Runner, class Clear>
    void Queue(Runner& runner, Clear clear)
    {
        if (runner.OnGuiThread()) {
            clear();
            return;
        }
        m_pending.fetch_add(1);
        runner.Post([this, &runner, clear = std::move(clear)] {
            clear();
            m_pending.fetch_sub(1);
            runner.Wake();
        });
    }

    // Returns once every clear queued so far has run, or shutdown has begun. On the window's thread it
    // returns at once: the clears queued there run after what it is doing now.
    template <class Runner>
    void Await(Runner& runner)
    {
        if (m_pending.load() != 0 && !runner.OnGuiThread())
            runner.WaitUntil([this] { return m_pending.load() == 0; });
    }

private:
    std::atomic<int> m_pending{0};
};

} // namespace kv
