#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>

// How long a transfer may take, judged by its progress rather than by its size. Internal to the web
// library; both transports keep the same rule through it.
namespace kv::web {

// At least this many bytes a second over every window (see TransferPace).
inline constexpr std::uint64_t kMinBytesPerSecond = 1024;

// Watches the bytes of one answer (head and body, every hop of its redirects) as they come. Once the
// first of them has come, every span of `window` must bring at least kMinBytesPerSecond * window:
// a slow but steady answer may take as long as it needs, one that trickles is given up. Before the
// first byte, and while no byte comes at all, the transports' own time-out applies.
class TransferPace
{
public:
    using Clock = std::chrono::steady_clock;

    explicit TransferPace(std::chrono::milliseconds window);

    // `total`: the bytes come so far, never less than at the call before.
    void Seen(Clock::time_point now, std::uint64_t total);
    // True once a whole window has passed since the first byte and the last window brought too little.
    bool TooSlow(Clock::time_point now, std::uint64_t total);

private:
    struct Sample
    {
        Clock::time_point at;
        std::uint64_t total = 0;
    };

    std::chrono::milliseconds m_window;
    std::uint64_t m_minBytes;
    Clock::duration m_spacing; // samples closer than this are not kept, so a window holds a few dozen
    std::deque<Sample> m_samples;
};

} // namespace kv::web
