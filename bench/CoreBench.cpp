// The feed's core work, timed the same way on Linux and on Windows (under Wine), so the two figures can
// be set side by side: the body decoder as the update runs it (digest and decipher while the pieces
// arrive), the plain decryption and the digest alone, and record parsing into a store of rows.
// Google Benchmark has no Windows build here, so this is a plain loop: the median of a few runs.
//
// usage: core_bench BODY_FILE [RUNS]   (BODY_FILE: a published feed body, e.g. `LIST=<token>`)
#include "KickvaneConfig.h"
#include "RowCollector.h"
#include "feed/MatchRecord.h"
#include "feed/PayloadCipher.h"
#include "feed/PayloadStream.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kPiece = 16 * 1024;
constexpr std::size_t kMaxBody = 64u << 20;

double MedianMs(int runs, const std::function<void()>& work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void Report(const char* name, double ms, std::size_t bytes)
{
    std::printf("%-22s %9.2f ms %9.1f MB/s\n", name, ms, static_cast<double>(bytes) / 1e6 / (ms / 1000.0));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: core_bench BODY_FILE [RUNS]\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
    const std::string token = kv::feed::PayloadDigestText(body);
    const std::string payload = kv::feed::DecryptPayload(body, kv::config::kFeedPassword, kv::feed::kPayloadCipherDes);
    if (body.empty() || payload.empty()) {
        std::fprintf(stderr, "core_bench: %s is not a feed body for this program's password\n", argv[1]);
        return 1;
    }
    const auto kept = std::make_shared<const std::string>(payload);

    Report("decrypt+digest",
           MedianMs(runs,
                    [&] {
                        kv::feed::PayloadStream stream(kv::config::kFeedPassword, kMaxBody);
                        for (std::size_t at = 0; at < body.size(); at += kPiece)
                            stream.Append(std::string_view(body).substr(at, kPiece));
                        if (stream.Finish(token).size() != payload.size())
                            std::abort();
                    }),
           body.size());
    Report(
        "decrypt",
        MedianMs(runs,
                 [&] {
                     if (kv::feed::DecryptPayload(body, kv::config::kFeedPassword, kv::feed::kPayloadCipherDes).empty())
                         std::abort();
                 }),
        body.size());
    // The same work on memory the process already holds: what the processor does, without the cost of
    // fresh pages, which differs most between the systems (and between Wine and Windows).
    std::string blocks(body.size(), '\0');
    Report("decipher, warm memory",
           MedianMs(runs,
                    [&] {
                        blocks.assign(body);
                        kv::feed::DesEcbBlocks(blocks, kv::config::kFeedPassword, kv::feed::DesDirection::Decipher);
                    }),
           body.size());
    Report("digest",
           MedianMs(runs,
                    [&] {
                        if (kv::feed::PayloadDigestText(body) != token)
                            std::abort();
                    }),
           body.size());
    std::size_t rows = 0;
    Report("parse",
           MedianMs(runs,
                    [&] {
                        kv::RowCollector store;
                        int currentRow = 0;
                        kv::feed::AppendMatchRows(kept, store, currentRow);
                        rows = store.rows.size();
                    }),
           payload.size());
    std::printf("(%zu rows, %zu body bytes, median of %d runs)\n", rows, body.size(), runs);
    return 0;
}
