#pragma once

#include "base/AppState.h"
#include "gui/MainWindow.h"
#include "gui/MainWindowPort.h"
#include "gui/WindowStart.h"
#include "text/Gbk.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <thread>

// Failure messages show texts, not UTF-16 code units.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace kv::gui::test {

// Generous: only there to turn a hang into a failure on a loaded machine.
inline constexpr int kHangMs = 30000;

inline std::string Gbk(const char* utf8)
{
    return text::Utf8ToGbk(utf8);
}

// Runs the GUI thread's events until `done` holds; false on time-out.
inline bool ProcessEventsUntil(const std::function<bool()>& done, int timeoutMs = kHangMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The window as the program creates it: skin on, caption saved, shown, with its port.
class WindowTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_window = std::make_unique<MainWindow>([this](MainWindow& created) { OnMainWindowCreated(m_state, created); });
        m_port = std::make_unique<MainWindowPort>(*m_window);
        m_window->showCentred();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    }

    void TearDown() override
    {
        m_port.reset();
        m_window.reset();
    }

    // Runs `work` on a worker thread while the GUI thread keeps handling events.
    // busyFirst: the window's thread is kept busy that long before it runs what the worker queues.
    void RunOnWorker(const std::function<void()>& work, std::chrono::milliseconds busyFirst = {})
    {
        std::atomic<bool> finished{false};
        std::thread worker([&] {
            work();
            finished = true;
        });
        std::this_thread::sleep_for(busyFirst);
        const bool done = ProcessEventsUntil([&] { return finished.load(); });
        if (!done)
            m_port->BeginShutdown(); // release the worker so the test can fail instead of hang
        worker.join();
        ASSERT_TRUE(done) << "worker did not finish";
    }

    template <typename T>
    T* Find(const char* name) const
    {
        return m_window->findChild<T*>(QString::fromUtf8(name));
    }

    AppState m_state;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<MainWindowPort> m_port;
};

} // namespace kv::gui::test
