// Click → caption notice through the real window. The program runs as it ships, under X (Xvfb): the
// click on 更新数据 goes in through XTest and the notice is seen in the window's _NET_WM_NAME through X
// property events, both from this process, so no helper program's start-up is in the figure. Next to
// it, measured in the same run, the update's floor: the transfer of the body (libcurl, a new
// connection), one MD5 of it (OpenSSL: the one step that cannot be spread over cores) and the 30 ms
// pause before the caption. Cases: 40 and 10,000 matches, with the analytics host answering (serve's
// HTTPS port) and stalled (it takes the connection and never answers).
//
// With --first N it measures the first update after start instead: a fresh program for every run, its
// window shown and left to settle for a second, then one click; start → window shown is kept too. A
// PROGRAM ending in .exe is the Windows program, run through --wine PATH (scripts/wine-run.sh).
//
// usage, under X: window_update_bench [--runs N] [--stalled-runs N] [--first N] [--wine PATH] PROGRAM...
//   PROGRAM: a kickvane built for the data server on 127.0.0.1:8686 and the analytics host on
//   127.0.0.1:8687 (the defaults). Several are measured one after the other against the same servers,
//   e.g. an earlier build and this one. bench/window-update.sh and bench/first-update.sh run it under
//   Xvfb.
#include "BenchRatios.h"
#include "OpenSslPeers.h"
#include "support/TestCertificates.h"

#include "DemoPayload.h"
#include "KickvaneConfig.h"
#include "PayloadEncryptor.h"
#include "feed/PayloadCipher.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <curl/curl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kDataPort = 8686;
constexpr int kAnalyticsPort = 8687;
constexpr double kCaptionPauseMs = 30;
constexpr unsigned kSeed = 7;
// 更新数据 in the window's client area: group box 分组框38 at (2, 496), the button at (5, 22) in it,
// 57 x 128.
constexpr int kButtonX = 2 + 5 + 57 / 2;
constexpr int kButtonY = 496 + 22 + 128 / 2;
// Only there to turn a hang into an error.
constexpr auto kNoticeDeadline = 60s;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// ---- processes and sockets --------------------------------------------------------------------------

pid_t Spawn(const std::vector<std::string>& args, const fs::path& log)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void Terminate(pid_t& pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

bool PortOpen(int port)
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool open = connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(s);
    return open;
}

bool WaitForPort(int port, std::chrono::seconds limit)
{
    for (const auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(20ms))
        if (PortOpen(port))
            return true;
    return false;
}

// An analytics host that takes every connection and never answers; a connection goes when its peer
// closes it.
class StalledHost
{
public:
    StalledHost()
    {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(kAnalyticsPort);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
            || listen(m_listener, 64) != 0) {
            close(m_listener);
            m_listener = -1;
            return;
        }
        m_thread = std::thread([this] { Hold(); });
    }

    ~StalledHost()
    {
        m_stopping = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_listener >= 0)
            close(m_listener);
    }

    StalledHost(const StalledHost&) = delete;
    StalledHost& operator=(const StalledHost&) = delete;

    bool Listening() const { return m_listener >= 0; }
    int Held() const { return m_held.load(); }

private:
    void Hold()
    {
        std::vector<pollfd> fds{{m_listener, POLLIN, 0}};
        char buffer[4096];
        while (!m_stopping) {
            if (poll(fds.data(), fds.size(), 10) <= 0)
                continue;
            for (std::size_t i = fds.size(); i-- > 1;) {
                if (fds[i].revents == 0)
                    continue;
                if (recv(fds[i].fd, buffer, sizeof buffer, 0) <= 0) {
                    close(fds[i].fd);
                    fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
                }
            }
            if ((fds[0].revents & POLLIN) != 0) {
                const int client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0)
                    fds.push_back({client, POLLIN, 0});
            }
            m_held = static_cast<int>(fds.size()) - 1;
        }
        for (std::size_t i = 1; i < fds.size(); ++i)
            close(fds[i].fd);
    }

    int m_listener = -1;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_held{0};
    std::thread m_thread;
};

// ---- the data server's feed ---------------------------------------------------------------------------

std::size_t KeepBody(char* data, std::size_t size, std::size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// A plain GET on a new connection; nullopt when it failed.
std::optional<std::string> HttpGet(const std::string& url)
{
    CURL* curl = curl_easy_init();
    if (curl == nullptr)
        return std::nullopt;
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &KeepBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 20000L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    const CURLcode result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (result != CURLE_OK)
        return std::nullopt;
    return body;
}

std::string DataUrl(const std::string& path)
{
    return "http://127.0.0.1:" + std::to_string(kDataPort) + path;
}

struct Published
{
    std::string body;
    std::string token;
    std::string marker; // ends the notice, and so the caption, of this version only
};

// Puts a version of `payload` whose notice ends in " #serial" in place of the served file, and waits
// until the data server hands out its token: each click then brings a new payload and a new caption.
std::optional<Published> Publish(const std::string& payload, int serial, const fs::path& file)
{
    Published version;
    version.marker = " #" + std::to_string(serial);
    std::string text = payload;
    const std::size_t open = text.find("DATA4");
    const std::size_t close = open == std::string::npos ? open : text.find("DATA4", open + 5);
    if (close == std::string::npos)
        return std::nullopt;
    text.insert(close, version.marker);
    version.body = kv::EncryptPayload(text, kv::config::kFeedPassword);
    version.token = kv::feed::PayloadDigestText(version.body);
    const fs::path staged = file.string() + ".new";
    std::ofstream(staged, std::ios::binary) << text;
    fs::rename(staged, file);
    for (const auto end = Clock::now() + 30s; Clock::now() < end; std::this_thread::sleep_for(10ms))
        if (HttpGet(DataUrl("/MAX")) == version.token)
            return version;
    return std::nullopt;
}

// True for `pid` itself and for a process it started, as when the program runs under a profiler.
bool IsOrIsChildOf(pid_t candidate, pid_t pid)
{
    if (candidate == pid)
        return true;
    std::ifstream stat("/proc/" + std::to_string(candidate) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t end = line.rfind(')');
    int parent = -1;
    if (end != std::string::npos)
        std::sscanf(line.c_str() + end + 1, " %*c %d", &parent);
    return parent == pid;
}

// ---- the program's window -----------------------------------------------------------------------------

class ProgramWindow
{
public:
    explicit ProgramWindow(Display* display)
        : m_display(display)
        , m_netWmName(XInternAtom(display, "_NET_WM_NAME", False))
        , m_netWmPid(XInternAtom(display, "_NET_WM_PID", False))
        , m_utf8(XInternAtom(display, "UTF8_STRING", False))
    {
    }

    // Waits for the shown window of process `pid`; false on time-out.
    bool Find(pid_t pid, std::chrono::seconds limit, Clock::duration poll = 50ms)
    {
        const Window root = DefaultRootWindow(m_display);
        for (const auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(poll)) {
            Window rootReturn = 0;
            Window parent = 0;
            Window* children = nullptr;
            unsigned count = 0;
            if (XQueryTree(m_display, root, &rootReturn, &parent, &children, &count) == 0)
                continue;
            for (unsigned i = 0; i < count && m_window == 0; ++i) {
                XWindowAttributes attributes{};
                if (XGetWindowAttributes(m_display, children[i], &attributes) != 0 && attributes.map_state == IsViewable
                    && IsOrIsChildOf(Pid(children[i]), pid) && Title(children[i]).find("Kickvane") != std::string::npos)
                    m_window = children[i];
            }
            if (children != nullptr)
                XFree(children);
            if (m_window != 0) {
                XSelectInput(m_display, m_window, PropertyChangeMask);
                XSync(m_display, False);
                return true;
            }
        }
        return false;
    }

    // Presses and releases the left button over 更新数据, and returns when the press was sent.
    Clock::time_point ClickUpdate()
    {
        int x = 0;
        int y = 0;
        Window child = 0;
        XTranslateCoordinates(m_display, m_window, DefaultRootWindow(m_display), kButtonX, kButtonY, &x, &y, &child);
        XTestFakeMotionEvent(m_display, -1, x, y, CurrentTime);
        XSync(m_display, False);
        const Clock::time_point pressed = Clock::now();
        XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
        XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
        XFlush(m_display);
        return pressed;
    }

    // When the caption came to end in `marker`, as the property event that brought it was taken in.
    std::optional<Clock::time_point> WaitForCaptionEnding(const std::string& marker, Clock::duration limit)
    {
        const auto end = Clock::now() + limit;
        for (;;) {
            while (XPending(m_display) > 0) {
                XEvent event;
                XNextEvent(m_display, &event);
                const Clock::time_point seen = Clock::now();
                if (event.type == PropertyNotify && event.xproperty.window == m_window
                    && event.xproperty.atom == m_netWmName && event.xproperty.state == PropertyNewValue
                    && Title(m_window).ends_with(marker))
                    return seen;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0)
                return std::nullopt;
            pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
            poll(&fd, 1, static_cast<int>(std::min<long long>(left, 100)));
        }
    }

    // Asks the window to close, as a window manager's close button does.
    void Close()
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = m_window;
        event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(m_display, m_window, False, NoEventMask, &event);
        XFlush(m_display);
    }

private:
    pid_t Pid(Window window)
    {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        pid_t pid = -1;
        if (XGetWindowProperty(m_display, window, m_netWmPid, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                               &data)
                == Success
            && data != nullptr && items == 1 && format == 32)
            pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
        if (data != nullptr)
            XFree(data);
        return pid;
    }

    std::string Title(Window window)
    {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        std::string title;
        if (XGetWindowProperty(m_display, window, m_netWmName, 0, 4096, False, m_utf8, &type, &format, &items, &after,
                               &data)
                == Success
            && data != nullptr && format == 8)
            title.assign(reinterpret_cast<const char*>(data), items);
        if (data != nullptr)
            XFree(data);
        return title;
    }

    Display* m_display;
    Atom m_netWmName;
    Atom m_netWmPid;
    Atom m_utf8;
    Window m_window = 0;
};

// ---- the cases ----------------------------------------------------------------------------------------

struct Feed
{
    int matches;
    std::string payload;
};

struct Figures
{
    std::vector<double> update;
    std::vector<double> transfer;
    std::vector<double> md5;
};

struct Options
{
    int runs = 7;
    int stalledRuns = 5;
    int firstRuns = 0; // non-zero: the first update after start, a fresh program per run
    std::string wineRun;
    std::vector<std::string> programs;
};

struct Session
{
    fs::path work;
    fs::path payloadFile;
    fs::path feedTool;
    fs::path beaconPayloadFile; // the answering analytics host's own, never changed
    std::string certFile;
    std::string keyFile;
    // Runs the program with the loopback certificate among the system's authorities, when it can.
    std::vector<std::string> launcher;
    int serial = 0;
    int pageViewsBefore = 0; // counted in the analytics host's log by earlier programs
};

// The program trusts the system's certificate authorities only. For the answering analytics host to be
// one whose page views count, the program runs in a mount namespace of its own (a user namespace, so no
// privilege is needed) where libcurl's bundle has the loopback certificate added. Without user
// namespaces the program refuses the certificate after the handshake, and the page view is not counted.
std::vector<std::string> TrustingLauncher(const fs::path& work, const std::string& certFile)
{
    std::string systemBundle;
#if LIBCURL_VERSION_NUM >= 0x075400
    if (CURL* curl = curl_easy_init()) {
        char* path = nullptr;
        if (curl_easy_getinfo(curl, CURLINFO_CAINFO, &path) == CURLE_OK && path != nullptr)
            systemBundle = path;
        curl_easy_cleanup(curl);
    }
#endif
    if (systemBundle.empty() || !fs::exists(systemBundle) || !fs::exists("/usr/bin/unshare"))
        return {};
    const fs::path bundle = work / "ca-bundle.pem";
    {
        std::ofstream out(bundle, std::ios::binary);
        out << std::ifstream(systemBundle, std::ios::binary).rdbuf() << "\n"
            << std::ifstream(certFile, std::ios::binary).rdbuf();
    }
    std::vector<std::string> launcher = {"/usr/bin/unshare",
                                         "--map-root-user",
                                         "--mount",
                                         "/bin/sh",
                                         "-c",
                                         "mount --bind \"$0\" \"$1\" && shift && exec \"$@\"",
                                         bundle.string(),
                                         systemBundle};
    std::vector<std::string> probe = launcher;
    probe.push_back("/bin/true");
    const pid_t pid = Spawn(probe, work / "launcher.log");
    int status = -1;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    return launcher;
}

// Page views the answering analytics host has counted (serve logs one line per request).
int PageViewsLogged(const fs::path& log)
{
    std::ifstream in(log);
    int count = 0;
    for (std::string line; std::getline(in, line);)
        if (line.find(" GET /go1?") != std::string::npos)
            ++count;
    return count;
}

double TimeMd5(const std::string& body)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    const auto started = Clock::now();
    const bool ok = kvbench::OpenSslMd5(body, digest);
    const auto took = Clock::now() - started;
    return ok ? Ms(took) : -1;
}

double TimeTransfer(const Published& version)
{
    const auto started = Clock::now();
    const std::optional<std::string> body = HttpGet(DataUrl("/LIST=" + version.token));
    const auto took = Clock::now() - started;
    return body && body->size() == version.body.size() ? Ms(took) : -1;
}

// One click after another, the first not counted; each followed by its floor's parts.
bool Measure(Session& session, ProgramWindow& window, const Feed& feed, int runs, Figures& figures)
{
    for (int run = 0; run <= runs; ++run) {
        const std::optional<Published> version = Publish(feed.payload, ++session.serial, session.payloadFile);
        if (!version) {
            std::fprintf(stderr, "the data server did not take the new payload\n");
            return false;
        }
        std::this_thread::sleep_for(300ms); // the last update's tail and the server's look are over
        const Clock::time_point clicked = window.ClickUpdate();
        const std::optional<Clock::time_point> noticed = window.WaitForCaptionEnding(version->marker, kNoticeDeadline);
        if (!noticed) {
            std::fprintf(stderr, "no notice within %lld s\n",
                         static_cast<long long>(std::chrono::seconds(kNoticeDeadline).count()));
            return false;
        }
        if (run == 0)
            continue;
        figures.update.push_back(Ms(*noticed - clicked));
        figures.transfer.push_back(TimeTransfer(*version));
        figures.md5.push_back(TimeMd5(version->body));
    }
    return true;
}

struct Row
{
    int program; // counted from 1, in the order given
    std::string programPath;
    int matches;
    std::string analytics;
    Figures figures;
};

void PrintRows(const std::vector<Row>& rows)
{
    std::printf("\nfloor = transfer of the body + one MD5 of it + the %.0f ms caption pause (medians)\n",
                kCaptionPauseMs);
    std::printf("%-8s %-10s %-24s %9s %9s %8s %9s %8s\n", "matches", "analytics", "click -> notice (min-max)", "median",
                "transfer", "MD5", "floor", "ratio");
    int program = 0;
    for (const Row& row : rows) {
        if (row.program != program) {
            program = row.program;
            std::printf("[%d] %s\n", program, row.programPath.c_str());
        }
        const auto& update = row.figures.update;
        const double transfer = Median(row.figures.transfer);
        const double md5 = Median(row.figures.md5);
        const double floor = transfer + md5 + kCaptionPauseMs;
        char range[64];
        std::snprintf(range, sizeof range, "%.1f-%.1f ms", *std::min_element(update.begin(), update.end()),
                      *std::max_element(update.begin(), update.end()));
        std::printf("%-8d %-10s %-24s %7.1fms %7.1fms %6.1fms %7.1fms %7.2fx\n", row.matches, row.analytics.c_str(),
                    range, Median(update), transfer, md5, floor, Median(update) / floor);
    }
    std::printf("\n%-44s %-36s %8s %6s\n", "subject", "peer", "ratio", "goal");
    for (const Row& row : rows) {
        const double floor = Median(row.figures.transfer) + Median(row.figures.md5) + kCaptionPauseMs;
        const std::string subject =
            "[" + std::to_string(row.program) + "] ClickToNotice/" + std::to_string(row.matches) + "/" + row.analytics;
        kvbench::PrintRatio(subject, "its floor", Median(row.figures.update) / floor, row.matches >= 10000 ? 1.3 : 1.1);
    }
}

// Starts `program` from a folder of its own (it writes its codec library beside itself), measures every
// case through its window, and closes it.
bool MeasureProgram(Session& session, Display* display, int index, const std::string& program,
                    const std::vector<Feed>& feeds, const Options& options, std::vector<Row>& rows)
{
    const fs::path folder = session.work / ("program-" + std::to_string(index));
    fs::create_directories(folder);
    const fs::path copy = folder / "kickvane";
    fs::copy_file(program, copy);
    pid_t answering = -1;
    std::vector<std::string> command = session.launcher;
    command.push_back(copy.string());
    pid_t pid = Spawn(command, folder / "program.log");
    ProgramWindow window(display);
    if (pid <= 0 || !window.Find(pid, 30s)) {
        std::fprintf(stderr, "%s: no window\n", program.c_str());
        Terminate(pid);
        return false;
    }
    std::this_thread::sleep_for(1s); // shown and painted

    bool ok = true;
    for (const bool stalled : {false, true}) {
        std::optional<StalledHost> stalledHost;
        if (stalled) {
            std::this_thread::sleep_for(2s); // the last page view, which goes out alongside, is in
            Terminate(answering);            // and the log is complete once the host has ended
            std::printf("[%d] page views counted by the answering analytics host: %d of %d updates\n", index,
                        PageViewsLogged(session.work / "analytics.log") - session.pageViewsBefore,
                        static_cast<int>(feeds.size()) * (options.runs + 1));
            session.pageViewsBefore = PageViewsLogged(session.work / "analytics.log");
            stalledHost.emplace();
            ok = stalledHost->Listening();
        } else {
            answering = Spawn({session.feedTool.string(), "serve", "--payload", session.beaconPayloadFile.string(),
                               "--port", "0", "--tls-port", std::to_string(kAnalyticsPort), "--cert", session.certFile,
                               "--key", session.keyFile},
                              session.work / "analytics.log");
            ok = answering > 0 && WaitForPort(kAnalyticsPort, 10s);
        }
        if (!ok) {
            std::fprintf(stderr, "the analytics host did not start\n");
            break;
        }
        for (const Feed& feed : feeds) {
            Row row{index, program, feed.matches, stalled ? "stalled" : "answering", {}};
            std::printf("[%d] %d matches, analytics host %s...\n", index, feed.matches, row.analytics.c_str());
            std::fflush(stdout);
            ok = Measure(session, window, feed, stalled ? options.stalledRuns : options.runs, row.figures);
            if (!ok)
                break;
            rows.push_back(std::move(row));
        }
        if (!ok)
            break;
        if (stalled) {
            // Right after the last notice the page view may still be out at the stalled host.
            const int held = stalledHost->Held();
            const Clock::time_point asked = Clock::now();
            window.Close();
            int status = 0;
            waitpid(pid, &status, 0);
            std::printf("[%d] window closed with %d beacon connection(s) held at the stalled host: program gone "
                        "after %.1f ms\n",
                        index, held, Ms(Clock::now() - asked));
            pid = -1;
        }
    }
    Terminate(answering);
    Terminate(pid);
    return ok;
}

// ---- the first update after start ---------------------------------------------------------------------

bool IsWindowsProgram(const std::string& program)
{
    return program.ends_with(".exe");
}

struct FirstRow
{
    int program;
    std::string programPath;
    int matches;
    std::vector<double> shown; // start → window shown
    Figures figures;
};

// Waits up to `limit` for `pid` to end; false when it is still there.
bool WaitForExit(pid_t pid, Clock::duration limit)
{
    for (const auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(10ms))
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return true;
    return false;
}

// One fresh program: started, its window shown, a second to settle, one click, the notice, closed.
bool MeasureFirst(Session& session, Display* display, const fs::path& folder, const std::vector<std::string>& command,
                  const Feed& feed, FirstRow& row)
{
    const std::optional<Published> version = Publish(feed.payload, ++session.serial, session.payloadFile);
    if (!version) {
        std::fprintf(stderr, "the data server did not take the new payload\n");
        return false;
    }
    std::this_thread::sleep_for(300ms);
    const Clock::time_point started = Clock::now();
    pid_t pid = Spawn(command, folder / "program.log");
    ProgramWindow window(display);
    if (pid <= 0 || !window.Find(pid, 60s, 5ms)) {
        std::fprintf(stderr, "%s: no window\n", command.back().c_str());
        Terminate(pid);
        return false;
    }
    const Clock::time_point shown = Clock::now();
    std::this_thread::sleep_for(1s);
    const Clock::time_point clicked = window.ClickUpdate();
    const std::optional<Clock::time_point> noticed = window.WaitForCaptionEnding(version->marker, kNoticeDeadline);
    std::ofstream(folder / "program.log", std::ios::app)
        << "bench: clicked, noticed after " << (noticed ? Ms(*noticed - clicked) : -1) << " ms\n";
    if (noticed) {
        row.shown.push_back(Ms(shown - started));
        row.figures.update.push_back(Ms(*noticed - clicked));
    } else {
        std::fprintf(stderr, "no notice within %lld s\n",
                     static_cast<long long>(std::chrono::seconds(kNoticeDeadline).count()));
    }
    std::this_thread::sleep_for(300ms); // the page view that goes out alongside
    window.Close();
    if (!WaitForExit(pid, 10s)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (!noticed)
        return false;
    row.figures.transfer.push_back(TimeTransfer(*version));
    row.figures.md5.push_back(TimeMd5(version->body));
    return true;
}

void PrintFirstRows(const std::vector<FirstRow>& rows)
{
    std::printf("\nfirst update after start (a fresh program per run); floor = transfer of the body + one MD5 of "
                "it + the %.0f ms caption pause (medians)\n",
                kCaptionPauseMs);
    std::printf("%-8s %-8s %-24s %9s %9s %8s %9s %8s\n", "matches", "shown", "click -> notice (min-max)", "median",
                "transfer", "MD5", "floor", "ratio");
    int program = 0;
    for (const FirstRow& row : rows) {
        if (row.program != program) {
            program = row.program;
            std::printf("[%d] %s\n", program, row.programPath.c_str());
        }
        const auto& update = row.figures.update;
        const double transfer = Median(row.figures.transfer);
        const double md5 = Median(row.figures.md5);
        const double floor = transfer + md5 + kCaptionPauseMs;
        char range[64];
        std::snprintf(range, sizeof range, "%.1f-%.1f ms", *std::min_element(update.begin(), update.end()),
                      *std::max_element(update.begin(), update.end()));
        std::printf("%-8d %6.0fms %-24s %7.1fms %7.1fms %6.1fms %7.1fms %7.2fx\n", row.matches, Median(row.shown),
                    range, Median(update), transfer, md5, floor, Median(update) / floor);
    }
    std::printf("\n%-44s %-36s %8s %6s\n", "subject", "peer", "ratio", "goal");
    for (const FirstRow& row : rows) {
        const double floor = Median(row.figures.transfer) + Median(row.figures.md5) + kCaptionPauseMs;
        const std::string subject =
            "[" + std::to_string(row.program) + "] FirstClickToNotice/" + std::to_string(row.matches);
        kvbench::PrintRatio(subject, "its floor", Median(row.figures.update) / floor, row.matches >= 10000 ? 1.3 : 1.1);
    }
    // A Windows program against the Linux one before it, measured in the same run.
    const FirstRow* linuxRow = nullptr;
    for (const FirstRow& row : rows) {
        if (!IsWindowsProgram(row.programPath)) {
            if (row.matches >= 10000)
                linuxRow = &row;
            continue;
        }
        if (linuxRow == nullptr || row.matches < 10000)
            continue;
        const std::string subject = "[" + std::to_string(row.program) + "] FirstClickToNotice/10000";
        const std::string peer = "[" + std::to_string(linuxRow->program) + "]";
        kvbench::PrintRatio(subject, peer, Median(row.figures.update) / Median(linuxRow->figures.update), 2.0);
        kvbench::PrintRatio("[" + std::to_string(row.program) + "] StartToWindowShown", peer,
                            Median(row.shown) / Median(linuxRow->shown), 2.83);
    }
}

// Every program, every case, runs interleaved so that the machine's load falls on all alike.
bool MeasureFirstUpdates(Session& session, Display* display, const std::vector<Feed>& feeds, const Options& options,
                         std::vector<FirstRow>& rows)
{
    pid_t answering =
        Spawn({session.feedTool.string(), "serve", "--payload", session.beaconPayloadFile.string(), "--port", "0",
               "--tls-port", std::to_string(kAnalyticsPort), "--cert", session.certFile, "--key", session.keyFile},
              session.work / "analytics.log");
    if (answering <= 0 || !WaitForPort(kAnalyticsPort, 10s)) {
        std::fprintf(stderr, "the analytics host did not start\n");
        Terminate(answering);
        return false;
    }
    std::vector<std::vector<std::string>> commands;
    std::vector<fs::path> folders;
    for (std::size_t i = 0; i < options.programs.size(); ++i) {
        const std::string& program = options.programs[i];
        const fs::path folder = session.work / ("program-" + std::to_string(i + 1));
        fs::create_directories(folder);
        const fs::path copy = folder / fs::path(program).filename();
        fs::copy_file(program, copy);
        std::vector<std::string> command;
        if (IsWindowsProgram(program))
            command = {options.wineRun};
        else
            command = session.launcher;
        command.push_back(copy.string());
        commands.push_back(command);
        folders.push_back(folder);
        for (const Feed& feed : feeds)
            rows.push_back({static_cast<int>(i) + 1, program, feed.matches, {}, {}});
    }
    bool ok = true;
    for (int run = 0; run < options.firstRuns && ok; ++run) {
        std::printf("run %d of %d...\n", run + 1, options.firstRuns);
        std::fflush(stdout);
        for (std::size_t i = 0; i < commands.size() && ok; ++i)
            for (std::size_t f = 0; f < feeds.size() && ok; ++f)
                ok = MeasureFirst(session, display, folders[i], commands[i], feeds[f], rows[i * feeds.size() + f]);
    }
    Terminate(answering);
    return ok;
}

bool ParseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--runs" || arg == "--stalled-runs" || arg == "--first") && i + 1 < argc) {
            int& count = arg == "--runs" ? options.runs : arg == "--first" ? options.firstRuns : options.stalledRuns;
            count = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--wine" && i + 1 < argc) {
            options.wineRun = fs::absolute(argv[++i]).string();
        } else if (arg.starts_with("-")) {
            return false;
        } else {
            options.programs.push_back(fs::absolute(arg).string());
        }
    }
    return !options.programs.empty();
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: %s [--runs N] [--stalled-runs N] [--first N] [--wine PATH] PROGRAM...\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    // A window that goes between the listing and the look at it (Wine makes and drops some at start)
    // is only skipped.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    int xtestEvent = 0;
    int xtestError = 0;
    int major = 0;
    int minor = 0;
    if (display == nullptr || !XTestQueryExtension(display, &xtestEvent, &xtestError, &major, &minor)) {
        std::fprintf(stderr, "needs an X display with XTest (run it under xvfb-run)\n");
        return 2;
    }
    if (PortOpen(kDataPort) || PortOpen(kAnalyticsPort)) {
        std::fprintf(stderr, "ports %d and %d must be free\n", kDataPort, kAnalyticsPort);
        return 2;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);

    Session session;
    session.work = fs::temp_directory_path() / ("kv-window-update-bench-" + std::to_string(getpid()));
    fs::create_directories(session.work);
    session.payloadFile = session.work / "payload.txt";
    session.feedTool = fs::canonical("/proc/self/exe").parent_path() / "kickvane-feed";
    const auto certificate = kv::test::MakeSelfSignedCertificate("IP:127.0.0.1");
    if (!certificate) {
        std::fprintf(stderr, "no certificate\n");
        return 2;
    }
    session.certFile = certificate->pemPath;
    session.keyFile = kv::test::WriteKeyFile(certificate->key.get(), (session.work / "key.pem").string());

    session.launcher = TrustingLauncher(session.work, session.certFile);
    std::printf("analytics host answering: %s\n",
                session.launcher.empty() ? "its certificate is refused (no user namespace), the page view ends there"
                                         : "trusted (the program runs with the loopback certificate added to its "
                                           "authorities), page views are counted");
    std::vector<Feed> feeds;
    for (const int matches : {40, 10000})
        feeds.push_back({matches, kv::MakeDemoPayload(matches, kSeed)});
    std::ofstream(session.payloadFile, std::ios::binary) << feeds.front().payload;
    session.beaconPayloadFile = session.work / "beacon-payload.txt";
    std::ofstream(session.beaconPayloadFile, std::ios::binary) << feeds.front().payload;
    pid_t server = Spawn({session.feedTool.string(), "serve", "--payload", session.payloadFile.string(), "--port",
                          std::to_string(kDataPort)},
                         session.work / "server.log");
    bool ok = server > 0 && WaitForPort(kDataPort, 10s);
    if (!ok)
        std::fprintf(stderr, "the data server did not start\n");

    std::vector<Row> rows;
    std::vector<FirstRow> firstRows;
    if (options.firstRuns > 0) {
        ok = ok && MeasureFirstUpdates(session, display, feeds, options, firstRows);
    } else {
        for (std::size_t i = 0; i < options.programs.size() && ok; ++i)
            ok = MeasureProgram(session, display, static_cast<int>(i) + 1, options.programs[i], feeds, options, rows);
    }
    Terminate(server);
    XCloseDisplay(display);
    curl_global_cleanup();
    if (std::getenv("KICKVANE_BENCH_KEEP") != nullptr) // the programs' logs, e.g. with WINEDEBUG traces
        std::printf("logs kept in %s\n", session.work.c_str());
    else
        fs::remove_all(session.work);
    if (!rows.empty())
        PrintRows(rows);
    if (!firstRows.empty() && !firstRows.front().figures.update.empty())
        PrintFirstRows(firstRows);
    return ok ? 0 : 1;
}
