#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kv::feed {

// Tells a background run to stop: its sleeps end at once and a WebClient given Flag() abandons
// the request in flight. Thread-safe.
class StopSignal
{
public:
    void Request()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop.store(true);
        }
        m_wake.notify_all();
    }

    bool Requested() const { return m_stop.load(); }

    // Sleeps for `duration`; false when a stop was requested before or during the sleep.
    bool SleepFor(std::chrono::milliseconds duration)
    {
        std::unique_lock lock(m_mutex);
        return !m_wake.wait_for(lock, duration, [this] { return m_stop.load(); });
    }

    // Sleeps until `deadline`; false when a stop was requested before or during the sleep.
    bool SleepUntil(std::chrono::steady_clock::time_point deadline)
    {
        std::unique_lock lock(m_mutex);
        return !m_wake.wait_until(lock, deadline, [this] { return m_stop.load(); });
    }

    const std::atomic<bool>* Flag() const { return &m_stop; }

private:
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_wake;
};

} // namespace kv::feed
