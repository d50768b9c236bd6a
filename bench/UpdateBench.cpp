// One update from end to end: UpdateWorker on its own thread, as a click starts it, against the
// companion feed server running in a separate process on loopback (its beacon over TLS), with a window
// that keeps the rows (RowCollector). Each time is printed next to its floor, measured in the same run:
// a plain GET of the body, OpenSSL's single-core DES-ECB of the body spread over the machine's cores, and
// the 30 ms pause before the caption. Also: the peak memory of an update of 10,000 matches, against the
// body's size.
#include "BenchRatios.h"
#include "OpenSslPeers.h"
#include "support/ProcessMemory.h"

#include "DemoPayload.h"
#include "FeedServer.h"
#include "KickvaneConfig.h"
#include "PayloadEncryptor.h"
#include "RowCollector.h"
#include "base/AppState.h"
#include "feed/PayloadCipher.h"
#include "feed/UpdateWorker.h"
#include "support/TestServers.h"
#include "web/WebClient.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr unsigned kSeed = 7;
constexpr double kCaptionPauseMs = 30;
constexpr double kUpdateGoal = 1.3;
constexpr double kMemoryGoal = 2.0;
constexpr int kRequestTimeoutMs = 8000;

// One feed served by a child process.
struct Feed
{
    int matches = 0;
    std::string body;
    std::string token;
    int port = 0;
    int tlsPort = 0;
    pid_t server = -1;
};

std::vector<Feed> g_feeds;
std::string g_caFile;

// Serves `payloadFile` from a child process until the parent goes away; false when it could not start.
bool StartServer(Feed& feed, const fs::path& payloadFile, const std::string& certFile, const std::string& keyFile)
{
    int ports[2];
    int alive[2];
    if (pipe(ports) != 0 || pipe(alive) != 0)
        return false;
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        close(ports[0]);
        close(alive[1]);
        kv::server::FeedServerOptions options;
        options.payloadFile = payloadFile;
        options.password = kv::config::kFeedPassword;
        options.port = 0;
        options.tlsPort = 0;
        options.certFile = certFile;
        options.keyFile = keyFile;
        kv::server::FeedServer server(options);
        const bool started = server.Start();
        const int answer[2] = {started ? server.Port() : -1, started ? server.TlsPort() : -1};
        if (write(ports[1], answer, sizeof answer) != static_cast<ssize_t>(sizeof answer) || !started)
            _exit(1);
        char byte;
        while (read(alive[0], &byte, 1) > 0) {
        }
        server.Stop();
        _exit(0);
    }
    close(ports[1]);
    close(alive[0]); // the write end stays open in this process, and closes with it
    int answer[2] = {-1, -1};
    const bool read_ok = read(ports[0], answer, sizeof answer) == static_cast<ssize_t>(sizeof answer);
    close(ports[0]);
    feed.server = child;
    feed.port = answer[0];
    feed.tlsPort = answer[1];
    return read_ok && feed.port > 0 && feed.tlsPort > 0;
}

kv::feed::FeedEndpoints Endpoints(const Feed& feed)
{
    kv::feed::FeedEndpoints endpoints;
    endpoints.dataServer = "http://127.0.0.1:" + std::to_string(feed.port);
    endpoints.analyticsHost = "127.0.0.1:" + std::to_string(feed.tlsPort);
    endpoints.analyticsCaFile = g_caFile;
    return endpoints;
}

// One click's worth: the worker on a new thread, to its end. False when the rows did not all arrive.
bool RunUpdate(const Feed& feed, kv::AppState& state, kv::RowCollector& window)
{
    kv::feed::StopSignal stop;
    kv::feed::PageViewReporter pageViews;
    const kv::feed::FeedEndpoints endpoints = Endpoints(feed);
    std::thread worker([&] {
        kv::feed::UpdateWorker(state, window, endpoints, stop, pageViews);
        kv::feed::ReturnFreePages(); // as the program does once its worker has ended
    });
    worker.join();
    return window.RowCount() == feed.matches;
}

void Update(benchmark::State& state, const Feed* feed)
{
    kv::AppState app;
    kv::RowCollector window;
    for (auto _ : state) {
        state.PauseTiming();
        app.LastFeedToken.clear(); // or the worker would only say the data is current
        window.rows.clear();
        app.LastPayloadText.reset();
        state.ResumeTiming();
        if (!RunUpdate(*feed, app, window)) {
            state.SkipWithError("the update did not bring every row");
            break;
        }
    }
}

void Transfer(benchmark::State& state, const Feed* feed)
{
    const std::string url = "http://127.0.0.1:" + std::to_string(feed->port) + "/LIST=" + feed->token;
    for (auto _ : state) {
        kv::WebClient client;
        int timeoutMs = kRequestTimeoutMs;
        const std::string body = client.Get(url, {}, {}, nullptr, {}, 0, {}, nullptr, nullptr, 0, &timeoutMs);
        if (body.size() != feed->body.size()) {
            state.SkipWithError("the body did not arrive whole");
            break;
        }
    }
}

void OpenSslDes(benchmark::State& state, const Feed* feed)
{
    std::string plain(feed->body.size(), '\0');
    for (auto _ : state) {
        const bool ok = kvbench::OpenSslDesEcbDecrypt(feed->body, plain);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(plain.data());
    }
}

// Peak resident memory during one update of `feed` above the resident memory before it, per byte of
// body. An update of a small feed first sets up TLS, the client library and the thread's allocator, as
// at any update but the first; what the large one needs comes on top.
double UpdatePeakPerBodyByte(const Feed& feed, const Feed& warmUp)
{
    kv::AppState app;
    for (int i = 0; i < 2; ++i) {
        kv::RowCollector window;
        app.LastFeedToken.clear();
        if (!RunUpdate(warmUp, app, window))
            return -1;
    }
    app.LastFeedToken.clear();
    app.LastPayloadText.reset();
    malloc_trim(0);
    kv::test::ResetPeakResidentSize();
    const long long before = kv::test::ProcessStatusBytes("VmRSS");
    kv::RowCollector window;
    if (!RunUpdate(feed, app, window))
        return -1;
    const long long peak = kv::test::ProcessStatusBytes("VmHWM");
    const long long after = kv::test::ProcessStatusBytes("VmRSS");
    std::printf("update of %d matches: resident before %.2f MiB, after %.2f MiB, peak %.2f MiB; body %.2f MiB\n",
                feed.matches, static_cast<double>(before) / 1048576.0, static_cast<double>(after) / 1048576.0,
                static_cast<double>(peak) / 1048576.0, static_cast<double>(feed.body.size()) / 1048576.0);
    return static_cast<double>(peak - before) / static_cast<double>(feed.body.size());
}

void StopServers()
{
    for (Feed& feed : g_feeds) {
        if (feed.server > 0) {
            kill(feed.server, SIGTERM);
            waitpid(feed.server, nullptr, 0);
            feed.server = -1;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    const fs::path folder = fs::temp_directory_path() / ("kv-update-bench-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const auto certificate = kv::test::MakeSelfSignedCertificate("IP:127.0.0.1");
    if (!certificate) {
        std::fprintf(stderr, "no test certificate\n");
        return 2;
    }
    g_caFile = certificate->pemPath;
    const std::string keyFile = kv::test::WriteKeyFile(certificate->key.get(), (folder / "key.pem").string());

    // The servers start before this process has any thread, so that fork copies nothing half-done.
    for (const int matches : {40, 10000}) {
        Feed feed;
        feed.matches = matches;
        const std::string payload = kv::MakeDemoPayload(matches, kSeed);
        const fs::path payloadFile = folder / ("payload-" + std::to_string(matches) + ".txt");
        std::ofstream(payloadFile, std::ios::binary) << payload;
        feed.body = kv::EncryptPayload(payload, kv::config::kFeedPassword);
        feed.token = kv::feed::PayloadDigestText(feed.body);
        const bool started = StartServer(feed, payloadFile, certificate->pemPath, keyFile);
        g_feeds.push_back(feed);
        if (!started) {
            std::fprintf(stderr, "the feed server did not start\n");
            StopServers();
            return 2;
        }
    }
    for (const Feed& feed : g_feeds) {
        const std::string suffix = "/" + std::to_string(feed.matches);
        benchmark::RegisterBenchmark(("Update" + suffix).c_str(), Update, &feed)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("Transfer" + suffix).c_str(), Transfer, &feed)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("OpenSslDes" + suffix).c_str(), OpenSslDes, &feed)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }

    const double memory = UpdatePeakPerBodyByte(g_feeds[1], g_feeds[0]);
    kvbench::Times times;
    const int result = kvbench::RunCollecting(argc, argv, times);
    StopServers();
    fs::remove_all(folder);
    if (result != 0)
        return result;

    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::printf("\nfloor = transfer + OpenSSL DES / %u cores + %.0f ms pause\n", cores, kCaptionPauseMs);
    std::printf("%-10s %10s %10s %10s %10s %10s\n", "matches", "update", "transfer", "DES/cores", "floor", "ratio");
    std::vector<std::pair<const Feed*, double>> ratios;
    for (const Feed& feed : g_feeds) {
        const std::string suffix = "/" + std::to_string(feed.matches) + "/real_time";
        const auto time = [&](const std::string& name) {
            const auto found = times.find(name + suffix);
            return found == times.end() ? -1.0 : found->second;
        };
        const double update = time("Update");
        const double transfer = time("Transfer");
        const double des = time("OpenSslDes") / cores;
        if (update < 0 || transfer < 0 || des < 0)
            continue;
        const double floor = transfer + des + kCaptionPauseMs;
        std::printf("%-10d %8.1fms %8.1fms %8.1fms %8.1fms %9.2fx\n", feed.matches, update, transfer, des, floor,
                    update / floor);
        ratios.emplace_back(&feed, update / floor);
    }
    std::printf("\n%-44s %-36s %8s %6s\n", "subject", "peer", "ratio", "goal");
    for (const auto& [feed, ratio] : ratios) {
        if (feed->matches == 10000)
            kvbench::PrintRatio("Update/10000", "its floor", ratio, kUpdateGoal);
    }
    if (memory < 0)
        std::printf("PeakMemoryDuringUpdate: not measured\n");
    else
        kvbench::PrintRatio("PeakMemoryDuringUpdate/10000", "body size", memory, kMemoryGoal);
    return 0;
}
