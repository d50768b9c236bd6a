// How long the Windows program's window keeps another program waiting: from this process, sends WM_NULL
// to the visible window whose caption holds "Kickvane" one after the other (a few milliseconds apart) and
// reports the longest wait for an answer. The wait is the window's thread busy with something else.
//
// usage: window_ping SECONDS   prints "ready" once the first answer came, then after SECONDS one line:
//        "longest N ms at +T ms; P pings, K over 50 ms, U unanswered"
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

namespace {

using Clock = std::chrono::steady_clock;

BOOL CALLBACK Consider(HWND window, LPARAM found)
{
    wchar_t caption[256] = {};
    GetWindowTextW(window, caption, 256);
    if (IsWindowVisible(window) && std::wcsstr(caption, L"Kickvane")) {
        *reinterpret_cast<HWND*>(found) = window;
        return FALSE;
    }
    return TRUE;
}

HWND FindProgramWindow()
{
    for (int attempt = 0; attempt < 600; ++attempt) {
        HWND found = nullptr;
        EnumWindows(&Consider, reinterpret_cast<LPARAM>(&found));
        if (found)
            return found;
        Sleep(100);
    }
    return nullptr;
}

double Milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    HWND window = FindProgramWindow();
    DWORD_PTR result = 0;
    if (!window || !SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 60000, &result)) {
        std::puts("no window");
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);

    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    double longest = 0;
    double longestAt = 0;
    long pings = 0;
    long over = 0;
    long unanswered = 0;
    while (Clock::now() < end) {
        const auto sent = Clock::now();
        const bool answered = SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &result) != 0;
        const double waited = Milliseconds(Clock::now() - sent);
        ++pings;
        if (!answered)
            ++unanswered;
        if (waited > 50)
            ++over;
        if (waited > longest) {
            longest = waited;
            longestAt = Milliseconds(sent - start);
        }
        Sleep(2);
    }
    std::printf("longest %.1f ms at +%.0f ms; %ld pings, %ld over 50 ms, %ld unanswered\n", longest, longestAt, pings,
                over, unanswered);
    return 0;
}
