#pragma once

#include "base/AppState.h"
#include "text/Gbk.h"
#include "win32/MainWindow.h"
#include "win32/MainWindowPort.h"
#include "win32/WinText.h"
#include "win32/WindowStart.h"

#include <windows.h>

#include <commctrl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace kv::win32::test {

// Generous: only there to turn a hang into a failure on a loaded machine.
inline constexpr int kHangMs = 30000;

inline std::string Gbk(const char* utf8)
{
    return text::Utf8ToGbk(utf8);
}

// Runs the GUI thread's messages, as the program's loop does.
inline void Pump()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// Runs the GUI thread's messages until `done` holds; false on time-out.
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = kHangMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        Pump();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
    return true;
}

inline std::wstring TextOf(HWND window)
{
    wchar_t buffer[1024] = {};
    const auto length = SendMessageW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buffer));
    return std::wstring(buffer, static_cast<std::size_t>(length));
}

inline std::wstring ClassOf(HWND window)
{
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

// Place and size of a control in its container's client area.
inline RECT PlaceOf(HWND control)
{
    RECT rect{};
    GetWindowRect(control, &rect);
    MapWindowPoints(HWND_DESKTOP, GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// The text of a list cell as the list view shows it.
inline std::wstring ListCell(HWND list, int row, int column)
{
    wchar_t buffer[512] = {};
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = buffer;
    item.cchTextMax = 512;
    const auto length = SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    return std::wstring(buffer, static_cast<std::size_t>(length));
}

inline int ListCount(HWND list)
{
    return static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
}

// The window as the program creates it: skin on, caption saved, shown, with its port.
class WindowTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_window = std::make_unique<MainWindow>([this](MainWindow& created) { OnMainWindowCreated(m_state, created); });
        ASSERT_NE(m_window->hwnd(), nullptr);
        m_port = std::make_unique<MainWindowPort>(*m_window);
        m_window->showCentred();
        SetForegroundWindow(m_window->hwnd());
        Pump();
    }

    void TearDown() override
    {
        m_port.reset();
        m_window.reset();
        Pump();
    }

    // Runs `work` on a worker thread while the GUI thread keeps handling messages.
    // busyFirst: the window's thread is kept busy that long before it runs what the worker queues.
    void RunOnWorker(const std::function<void()>& work, std::chrono::milliseconds busyFirst = {})
    {
        std::atomic<bool> finished{false};
        std::thread worker([&] {
            work();
            finished = true;
        });
        std::this_thread::sleep_for(busyFirst);
        const bool done = PumpUntil([&] { return finished.load(); });
        if (!done)
            m_port->BeginShutdown(); // release the worker so the test can fail instead of hang
        worker.join();
        ASSERT_TRUE(done) << "worker did not finish";
    }

    HWND Control(const char* name) const { return m_window->control(name); }
    HWND List() const { return Control("超级列表框1"); }

    AppState m_state;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<MainWindowPort> m_port;
};

} // namespace kv::win32::test
