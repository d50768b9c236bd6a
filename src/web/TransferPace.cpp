#include "web/TransferPace.h"

#include <algorithm>

namespace kv::web {

namespace {

constexpr int kSamplesPerWindow = 32;

} // namespace

TransferPace::TransferPace(std::chrono::milliseconds window)
    : m_window(std::max(window, std::chrono::milliseconds(1)))
    , m_minBytes(std::max<std::uint64_t>(1, kMinBytesPerSecond * static_cast<std::uint64_t>(m_window.count()) / 1000))
    , m_spacing(m_window / kSamplesPerWindow)
{
}

void TransferPace::Seen(Clock::time_point now, std::uint64_t total)
{
    if (m_samples.empty()) {
        if (total == 0)
            return;
        // The clock starts with the first byte, and that byte counts for the first window.
        m_samples.push_back({now, 0});
        return;
    }
    // A sample taken later than the bytes it counts only makes the rule more lenient, never stricter.
    if (now - m_samples.back().at >= m_spacing)
        m_samples.push_back({now, total});
}

bool TransferPace::TooSlow(Clock::time_point now, std::uint64_t total)
{
    Seen(now, total);
    if (m_samples.empty())
        return false;
    // The newest sample a whole window old is where the last window starts; older ones are done with.
    const auto windowStart = now - m_window;
    const auto newer = std::find_if(m_samples.begin(), m_samples.end(),
                                    [windowStart](const Sample& sample) { return sample.at > windowStart; });
    if (newer == m_samples.begin())
        return false;
    m_samples.erase(m_samples.begin(), std::prev(newer));
    return total - m_samples.front().total < m_minBytes;
}

} // namespace kv::web
