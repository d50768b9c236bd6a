#include "web/TransferPace.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using kv::web::TransferPace;
using namespace std::chrono_literals;

// The pace rule on a clock of its own: (milliseconds since the request went out, bytes so far) in
// turn, and whether the transfer is given up at the last of them. An 8 s window asks for 8192 bytes.
TEST(TransferPace, EveryWindowAfterTheFirstByteMustBringItsShare)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<int, std::uint64_t>> seen;
        bool tooSlow;
    } const cases[] = {
        {"nothing yet, however long", {{0, 0}, {30000, 0}}, false},
        {"a first byte late is no reason", {{0, 0}, {7900, 1}, {15000, 1}}, false},
        {"less than a window since the first byte", {{1000, 10}, {8900, 20}}, false},
        {"a window with too little", {{1000, 10}, {9100, 8000}}, true},
        {"a window with its share", {{1000, 10}, {9100, 8192}}, false},
        {"steady 1 KiB/s", {{0, 1}, {4000, 4096}, {8000, 8192}, {12000, 12288}, {16000, 16384}, {20000, 20480}}, false},
        {"fast, then 7 s of nothing", {{0, 1}, {1000, 600000}, {8000, 600000}}, false},
        {"fast, then a trickle for a window",
         {{0, 1}, {1000, 600000}, {5000, 600100}, {9100, 600200}, {13100, 600300}},
         true},
        {"steady, then a trickle", {{0, 1}, {8000, 70000}, {12000, 70010}, {16100, 70020}}, true},
        {"ten bytes a second from the first", {{0, 10}, {2000, 30}, {4000, 50}, {6000, 70}, {8100, 90}}, true},
    };
    const auto origin = TransferPace::Clock::time_point();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TransferPace pace(8000ms);
        bool tooSlow = false;
        for (const auto& [ms, total] : c.seen)
            tooSlow = pace.TooSlow(origin + std::chrono::milliseconds(ms), total);
        EXPECT_EQ(tooSlow, c.tooSlow);
    }
}

// After a minute of 2 KB/s, nothing more: only the last window counts, so the transfer is given up
// once the fast part has left it (about 4 s on), not at once and not never.
TEST(TransferPace, AfterALongTransferOnlyTheLastWindowCounts)
{
    TransferPace pace(8000ms);
    const auto origin = TransferPace::Clock::time_point();
    std::uint64_t total = 0;
    int givenUpAt = -1;
    for (int ms = 0; ms < 70000 && givenUpAt < 0; ++ms) {
        total += ms < 60000 ? 2 : 0;
        if (pace.TooSlow(origin + std::chrono::milliseconds(ms), total))
            givenUpAt = ms;
    }
    EXPECT_GT(givenUpAt, 63000);
    EXPECT_LT(givenUpAt, 65000);
}
