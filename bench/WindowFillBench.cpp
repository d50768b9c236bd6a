// Filling the real window with a 10,000-match payload.
// - Time: AppendMatchRows on a worker thread through MainWindowPort while the GUI thread runs its
//   event loop, until the view has been told of every row, against the same parsing with
//   ReportListModel::appendRow called on the GUI thread itself.
// - Memory: resident memory of the process once the rows are in and the payload text is kept as the
//   program keeps it, above the shown empty window, per byte of payload. Measured first, in a
//   process that has not run the timed benchmarks yet, on a window that has shown the first rows once
//   (as at every update but the first), so that the font pages their glyphs come from are in already.
#include "BenchRatios.h"
#include "DemoPayload.h"
#include "RowCollector.h"
#include "base/AppState.h"
#include "feed/MatchRecord.h"
#include "gui/MainWindow.h"
#include "gui/MainWindowPort.h"
#include "gui/ReportListModel.h"
#include "gui/WindowStart.h"
#include "support/ProcessMemory.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace {

constexpr int kMatches = 10000;
constexpr unsigned kSeed = 7;
constexpr double kMemoryGoal = 2.0;
// Only there to turn a hang into an error.
constexpr int kHangMs = 60000;

const std::string& Payload()
{
    static const std::string payload = kv::MakeDemoPayload(kMatches, kSeed);
    return payload;
}

// The window as the program creates it, shown, with its port.
struct Window
{
    Window()
        : window([this](kv::gui::MainWindow& created) { kv::gui::OnMainWindowCreated(state, created); })
        , port(window)
    {
        window.showCentred();
        Settle();
    }

    void Clear()
    {
        port.ClearRows();
        state.CurrentRow = 0;
        Settle();
    }

    static void Settle()
    {
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
    }

    kv::AppState state;
    kv::gui::MainWindow window;
    kv::gui::MainWindowPort port;
};

Window* g_window = nullptr;

// Runs the GUI thread's event loop until the view has been told of `rows` rows; false on time-out.
bool RunUntilAnnounced(kv::gui::ReportListModel& model, int rows)
{
    if (model.rowCount() >= rows)
        return true;
    QEventLoop loop;
    bool timedOut = false;
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, &loop, [&] {
        if (model.rowCount() >= rows)
            loop.quit();
    });
    QTimer::singleShot(kHangMs, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    loop.exec();
    return !timedOut;
}

// What the update worker does with a deciphered payload: keep it in the state, then append its rows
// through the window port from its own thread. Returns when the view knows every row and the GUI
// thread has handled what that brought; `workerMs` receives how long the worker itself took.
bool FillFromWorker(Window& w, const std::string& payload, double* workerMs = nullptr, int rows = kMatches)
{
    const auto started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point finished;
    std::thread worker([&w, &payload, &finished] {
        w.state.LastPayloadText = std::make_shared<const std::string>(payload);
        kv::feed::AppendMatchRows(w.state.LastPayloadText, w.port, w.state.CurrentRow);
        finished = std::chrono::steady_clock::now();
    });
    const bool announced = RunUntilAnnounced(w.window.reportModel(), rows);
    if (!announced)
        w.port.BeginShutdown();
    worker.join();
    QApplication::processEvents();
    if (workerMs != nullptr)
        *workerMs = std::chrono::duration<double, std::milli>(finished - started).count();
    return announced;
}

void WorkerFillThroughPort(benchmark::State& state)
{
    Window& w = *g_window;
    double workerMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        w.Clear();
        state.ResumeTiming();
        double ms = 0;
        if (!FillFromWorker(w, Payload(), &ms)) {
            state.SkipWithError("rows were not announced");
            break;
        }
        workerMs += ms;
    }
    // The rest of the time is the wait for the last announcement and the view taking the rows in.
    state.counters["worker_ms"] = benchmark::Counter(workerMs, benchmark::Counter::kAvgIterations);
    w.Clear();
}
BENCHMARK(WorkerFillThroughPort)->Unit(benchmark::kMillisecond)->UseRealTime();

// A window that hands each row straight to the model, on the thread it is called on.
class ModelFiller final : public kv::ListOnlyWindow
{
public:
    explicit ModelFiller(kv::gui::ReportListModel& model)
        : m_model(model)
    {
    }

    int AppendRow(kv::ListRow row) override { return m_model.appendRow(std::move(row)); }
    int RowCount() override { return m_model.committedRowCount(); }
    std::string CellText(int row, int column) override { return m_model.cellText(row, column); }
    void ClearRows() override {}

private:
    kv::gui::ReportListModel& m_model;
};

void GuiThreadFillModel(benchmark::State& state)
{
    Window& w = *g_window;
    ModelFiller filler(w.window.reportModel());
    for (auto _ : state) {
        state.PauseTiming();
        w.Clear();
        state.ResumeTiming();
        w.state.LastPayloadText = std::make_shared<const std::string>(Payload());
        kv::feed::AppendMatchRows(w.state.LastPayloadText, filler, w.state.CurrentRow);
        QApplication::processEvents();
        if (w.window.reportModel().rowCount() != kMatches) {
            state.SkipWithError("rows missing");
            break;
        }
    }
    w.Clear();
}
BENCHMARK(GuiThreadFillModel)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- memory ------------------------------------------------------------------------------------

struct MemoryUse
{
    long long payload = 0;
    long long before = -1;
    long long after = -1;
    long long fileBacked = 0; // growth of the resident file pages (code, fonts)
    long long peak = -1;
    bool peakReset = false;
    bool filled = false;
};

// Fills the window with the payload's first rows, lets it paint them, and clears it again.
bool ShowFirstRowsOnce(Window& w)
{
    constexpr int kLines = 100;
    const std::string& payload = Payload();
    std::size_t end = 0;
    for (int line = 0; line < kLines && end != std::string::npos; ++line)
        end = payload.find("\r\n", end == 0 ? 0 : end + 2);
    const std::string firstLines = payload.substr(0, end);
    kv::RowCollector records;
    int lastRow = -1;
    kv::feed::AppendMatchRows(std::make_shared<const std::string>(firstLines), records, lastRow);
    const bool filled = FillFromWorker(w, firstLines, nullptr, records.RowCount());
    Window::Settle();
    w.Clear();
    w.state.LastPayloadText.reset();
    return filled;
}

MemoryUse MeasureFillMemory(Window& w)
{
    MemoryUse use;
    if (!ShowFirstRowsOnce(w))
        return use;
    // The payload as first received is input; what the program keeps of it is measured.
    const std::string& payload = Payload();
    use.payload = static_cast<long long>(payload.size());
    use.peakReset = kv::test::ResetPeakResidentSize();
    use.before = kv::test::ProcessStatusBytes("VmRSS");
    const long long fileBefore = kv::test::ProcessStatusBytes("RssFile");
    use.filled = FillFromWorker(w, payload);
    Window::Settle();
    use.fileBacked = kv::test::ProcessStatusBytes("RssFile") - fileBefore;
    use.after = kv::test::ProcessStatusBytes("VmRSS");
    use.peak = kv::test::ProcessStatusBytes("VmHWM");
    return use;
}

void PrintMemory(const MemoryUse& use)
{
    if (!use.filled || use.before < 0 || use.after < 0 || use.peak < 0) {
        std::printf("memory: not measured\n");
        return;
    }
    const auto mib = [](long long bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); };
    const auto perPayload = [&](long long bytes) {
        return static_cast<double>(bytes) / static_cast<double>(use.payload);
    };
    std::printf("\nmemory with %d rows and the payload kept, above the shown empty window (payload %.2f MiB):\n",
                kMatches, mib(use.payload));
    std::printf("  resident before %.2f MiB, after %.2f MiB (+%.2f MiB, %.2fx payload, of which file pages "
                "+%.2f MiB), peak %.2f MiB%s\n",
                mib(use.before), mib(use.after), mib(use.after - use.before), perPayload(use.after - use.before),
                mib(use.fileBacked), mib(use.peak), use.peakReset ? "" : " (peak not reset: includes start-up)");
    const double ratio = perPayload(use.peak - use.before);
    std::printf("%-44s %-36s %7.2fx %5.1fx %s\n", "PeakMemoryAboveEmptyWindow", "payload size", ratio, kMemoryGoal,
                ratio <= kMemoryGoal ? "met" : "MISSED");
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt gets no arguments: they are the benchmark library's.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication application(qtArgc, qtArgv);
    QApplication::setQuitOnLastWindowClosed(false);

    Payload(); // made once, before anything is measured
    auto window = std::make_unique<Window>();
    g_window = window.get();
    const MemoryUse memory = MeasureFillMemory(*window);
    window->Clear();

    const int result =
        kvbench::RunWithRatios(argc, argv, {{"WorkerFillThroughPort/real_time", "GuiThreadFillModel/real_time", 2.0}});
    PrintMemory(memory);
    window->port.BeginShutdown();
    window.reset();
    return result;
}
