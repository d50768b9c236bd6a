// The feed's core work on a 10,000-match payload, each against a peer measured in the same run:
// - record parsing (AppendMatchRows into a window that only keeps the rows) against one plain pass
//   over the same bytes that finds each line end and counts its commas;
// - the body decoder as the update runs it (PayloadStream: digest and decipher on all cores while the
//   pieces arrive, the verdict at the end) against OpenSSL's single-core DES-ECB decryption and MD5 of
//   the same body; the plain DecryptPayload plus PayloadDigestText for comparison.
#include "BenchRatios.h"
#include "DemoPayload.h"
#include "KickvaneConfig.h"
#include "PayloadEncryptor.h"
#include "RowCollector.h"
#include "feed/MatchRecord.h"
#include "feed/PayloadCipher.h"
#include "feed/PayloadStream.h"

#include "OpenSslPeers.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using kvbench::OpenSslDesEcbDecrypt;
using kvbench::OpenSslMd5;

constexpr int kMatches = 10000;
constexpr unsigned kSeed = 7;
constexpr std::size_t kRecordCommas = 63;

const std::string& Payload()
{
    static const std::string payload = kv::MakeDemoPayload(kMatches, kSeed);
    return payload;
}

// The payload as the program keeps it, shared with the rows.
const std::shared_ptr<const std::string>& KeptPayload()
{
    static const auto kept = std::make_shared<const std::string>(Payload());
    return kept;
}

const std::string& Body()
{
    static const std::string body = kv::EncryptPayload(Payload(), kv::config::kFeedPassword);
    return body;
}

// ---- record parsing --------------------------------------------------------------------------

void AppendMatchRowsToStore(benchmark::State& state)
{
    const std::string& payload = Payload();
    for (auto _ : state) {
        kv::RowCollector store;
        int currentRow = 0;
        kv::feed::AppendMatchRows(KeptPayload(), store, currentRow);
        benchmark::DoNotOptimize(currentRow);
        // Freeing the rows is not parsing.
        state.PauseTiming();
        store.rows = {};
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(AppendMatchRowsToStore)->Unit(benchmark::kMillisecond);

// Lines with exactly 63 commas, found in one pass over the bytes. A comma or CR is never the second
// byte of a GBK character, so a plain byte scan sees the same lines and commas as the parser.
std::size_t CountRecordLines(std::string_view bytes)
{
    const char* data = bytes.data();
    const std::size_t size = bytes.size();
    std::size_t records = 0;
    std::size_t commas = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (c == ',') {
            ++commas;
        } else if (c == '\r' && i + 1 < size && data[i + 1] == '\n') {
            records += commas == kRecordCommas;
            commas = 0;
            ++i;
        }
    }
    return records + (commas == kRecordCommas);
}

void PlainLineAndCommaScan(benchmark::State& state)
{
    const std::string& payload = Payload();
    for (auto _ : state) {
        std::size_t records = CountRecordLines(payload);
        benchmark::DoNotOptimize(records);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(PlainLineAndCommaScan)->Unit(benchmark::kMillisecond);

// Where the parsing time goes: the record test alone, one line at a time.
void IsMatchRecordEveryLine(benchmark::State& state)
{
    const std::string_view payload = Payload();
    for (auto _ : state) {
        std::size_t records = 0;
        std::size_t start = 0;
        while (start < payload.size()) {
            std::size_t end = payload.find("\r\n", start);
            if (end == std::string_view::npos)
                end = payload.size();
            records += kv::feed::IsMatchRecord(payload.substr(start, end - start));
            start = end + 2;
        }
        benchmark::DoNotOptimize(records);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(IsMatchRecordEveryLine)->Unit(benchmark::kMillisecond);

// ---- payload cipher --------------------------------------------------------------------------

// The body as the web client hands it over: in pieces of libcurl's usual size.
constexpr std::size_t kPiece = 16 * 1024;
constexpr std::size_t kMaxBody = 64u << 20;

std::string StreamedPayload(std::string_view body, std::string_view token)
{
    kv::feed::PayloadStream stream(kv::config::kFeedPassword, kMaxBody);
    for (std::size_t at = 0; at < body.size(); at += kPiece)
        stream.Append(body.substr(at, kPiece));
    return stream.Finish(token);
}

void DecryptAndDigest(benchmark::State& state)
{
    const std::string& body = Body();
    const std::string token = kv::feed::PayloadDigestText(body);
    for (auto _ : state) {
        std::string payload = StreamedPayload(body, token);
        benchmark::DoNotOptimize(payload);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(DecryptAndDigest)->Unit(benchmark::kMillisecond)->UseRealTime();

void PlainDecryptAndDigest(benchmark::State& state)
{
    const std::string& body = Body();
    for (auto _ : state) {
        std::string digest = kv::feed::PayloadDigestText(body);
        std::string payload = kv::feed::DecryptPayload(body, kv::config::kFeedPassword, kv::feed::kPayloadCipherDes);
        benchmark::DoNotOptimize(digest);
        benchmark::DoNotOptimize(payload);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(PlainDecryptAndDigest)->Unit(benchmark::kMillisecond);

void DecryptPayloadOnly(benchmark::State& state)
{
    const std::string& body = Body();
    for (auto _ : state) {
        std::string payload = kv::feed::DecryptPayload(body, kv::config::kFeedPassword, kv::feed::kPayloadCipherDes);
        benchmark::DoNotOptimize(payload);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(DecryptPayloadOnly)->Unit(benchmark::kMillisecond);

void PayloadDigestTextOnly(benchmark::State& state)
{
    const std::string& body = Body();
    for (auto _ : state) {
        std::string digest = kv::feed::PayloadDigestText(body);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(PayloadDigestTextOnly)->Unit(benchmark::kMillisecond);

void OpenSslDesEcbAndMd5(benchmark::State& state)
{
    const std::string& body = Body();
    std::string out(body.size(), '\0');
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    for (auto _ : state) {
        const bool ok = OpenSslMd5(body, digest) && OpenSslDesEcbDecrypt(body, out);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(digest.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(OpenSslDesEcbAndMd5)->Unit(benchmark::kMillisecond);

void OpenSslDesEcbOnly(benchmark::State& state)
{
    const std::string& body = Body();
    std::string out(body.size(), '\0');
    for (auto _ : state) {
        const bool ok = OpenSslDesEcbDecrypt(body, out);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(OpenSslDesEcbOnly)->Unit(benchmark::kMillisecond);

void OpenSslMd5Only(benchmark::State& state)
{
    const std::string& body = Body();
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    for (auto _ : state) {
        const bool ok = OpenSslMd5(body, digest);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(digest.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(OpenSslMd5Only)->Unit(benchmark::kMillisecond);

// The peers must do the same work as the subjects, or the ratios mean nothing.
bool PeersAgree()
{
    const std::string& payload = Payload();
    kv::RowCollector store;
    int currentRow = 0;
    kv::feed::AppendMatchRows(KeptPayload(), store, currentRow);
    if (store.rows.size() != kMatches || CountRecordLines(payload) != kMatches) {
        std::fprintf(stderr, "record count differs: parser %zu, scan %zu\n", store.rows.size(),
                     CountRecordLines(payload));
        return false;
    }

    const std::string& body = Body();
    std::string plain(body.size(), '\0');
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    if (!OpenSslDesEcbDecrypt(body, plain) || plain.compare(4, payload.size(), payload) != 0
        || !OpenSslMd5(body, digest)) {
        std::fprintf(stderr, "OpenSSL does not decipher the body to the payload\n");
        return false;
    }
    const std::string hex = kvbench::OpenSslDigestText(body);
    if (hex != kv::feed::PayloadDigestText(body)
        || kv::feed::DecryptPayload(body, kv::config::kFeedPassword, kv::feed::kPayloadCipherDes) != payload
        || StreamedPayload(body, hex) != payload) {
        std::fprintf(stderr, "digest or payload differs from OpenSSL's\n");
        return false;
    }
    std::printf("payload: %d records, %zu bytes; body %zu bytes\n", kMatches, payload.size(), body.size());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (!PeersAgree())
        return 2;
    return kvbench::RunWithRatios(argc, argv,
                                  {{"AppendMatchRowsToStore", "PlainLineAndCommaScan", 2.0},
                                   {"DecryptAndDigest/real_time", "OpenSslDesEcbAndMd5", 1 / 1.5}});
}
