// The feed's core work on a 10,000-match payload, each against a peer measured in the same run:
// - record parsing (AppendMatchRows into a window that only keeps the rows) against one plain pass
//   over the same bytes that finds each line end and counts its commas;
// - DecryptPayload plus PayloadDigestText against OpenSSL's DES-ECB decryption and MD5 of the same body.
#include "PayloadEncryptor.h"
#include "BenchRatios.h"
#include "KickvaneConfig.h"
#include "DemoPayload.h"
#include "feed/MatchRecord.h"
#include "RowCollector.h"
#include "feed/PayloadCipher.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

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
        kv::AppendMatchRows(KeptPayload(), store, currentRow);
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
            records += kv::IsMatchRecord(payload.substr(start, end - start));
            start = end + 2;
        }
        benchmark::DoNotOptimize(records);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(IsMatchRecordEveryLine)->Unit(benchmark::kMillisecond);

// ---- payload cipher --------------------------------------------------------------------------

void DecryptAndDigest(benchmark::State& state)
{
    const std::string& body = Body();
    for (auto _ : state) {
        std::string digest = kv::PayloadDigestText(body);
        std::string payload = kv::DecryptPayload(body, kv::config::kFeedPassword, kv::kPayloadCipherDes);
        benchmark::DoNotOptimize(digest);
        benchmark::DoNotOptimize(payload);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(DecryptAndDigest)->Unit(benchmark::kMillisecond);

void DecryptPayloadOnly(benchmark::State& state)
{
    const std::string& body = Body();
    for (auto _ : state) {
        std::string payload = kv::DecryptPayload(body, kv::config::kFeedPassword, kv::kPayloadCipherDes);
        benchmark::DoNotOptimize(payload);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(DecryptPayloadOnly)->Unit(benchmark::kMillisecond);

void PayloadDigestTextOnly(benchmark::State& state)
{
    const std::string& body = Body();
    for (auto _ : state) {
        std::string digest = kv::PayloadDigestText(body);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(PayloadDigestTextOnly)->Unit(benchmark::kMillisecond);

// The DES key the payload format makes from a password: bytes XORed in, each byte bit-reversed.
std::array<unsigned char, 8> FormatKey(std::string_view password)
{
    std::array<unsigned char, 8> key{};
    for (std::size_t i = 0; i < password.size(); ++i)
        key[i % key.size()] ^= static_cast<unsigned char>(password[i]);
    for (auto& b : key) {
        unsigned char r = 0;
        for (int bit = 0; bit < 8; ++bit)
            r = static_cast<unsigned char>(r | ((b >> bit) & 1) << (7 - bit));
        b = r;
    }
    return key;
}

struct CipherFree
{
    void operator()(EVP_CIPHER* cipher) const { EVP_CIPHER_free(cipher); }
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// DES lives in OpenSSL 3's legacy provider; loading it by hand means loading the default one too.
EVP_CIPHER* DesEcb()
{
    static const std::unique_ptr<EVP_CIPHER, CipherFree> cipher = [] {
        OSSL_PROVIDER_load(nullptr, "legacy");
        OSSL_PROVIDER_load(nullptr, "default");
        return std::unique_ptr<EVP_CIPHER, CipherFree>(EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr));
    }();
    return cipher.get();
}

bool OpenSslDesEcbDecrypt(std::string_view body, std::string& out)
{
    const auto key = FormatKey(kv::config::kFeedPassword);
    const std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
    int written = 0;
    int last = 0;
    auto* to = reinterpret_cast<unsigned char*>(out.data());
    return ctx && EVP_DecryptInit_ex2(ctx.get(), DesEcb(), key.data(), nullptr, nullptr) == 1
           && EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1
           && EVP_DecryptUpdate(ctx.get(), to, &written, reinterpret_cast<const unsigned char*>(body.data()),
                                static_cast<int>(body.size()))
                  == 1
           && EVP_DecryptFinal_ex(ctx.get(), to + written, &last) == 1
           && static_cast<std::size_t>(written + last) == body.size();
}

bool OpenSslMd5(std::string_view body, std::array<unsigned char, EVP_MAX_MD_SIZE>& digest)
{
    unsigned int size = 0;
    return EVP_Digest(body.data(), body.size(), digest.data(), &size, EVP_md5(), nullptr) == 1 && size == 16;
}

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
    kv::AppendMatchRows(KeptPayload(), store, currentRow);
    if (store.rows.size() != kMatches || CountRecordLines(payload) != kMatches) {
        std::fprintf(stderr, "record count differs: parser %zu, scan %zu\n", store.rows.size(),
                     CountRecordLines(payload));
        return false;
    }

    if (DesEcb() == nullptr) {
        std::fprintf(stderr, "OpenSSL offers no DES-ECB\n");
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
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (int i = 0; i < 16; ++i) {
        hex += kHex[digest[static_cast<std::size_t>(i)] >> 4];
        hex += kHex[digest[static_cast<std::size_t>(i)] & 0x0F];
    }
    if (hex != kv::PayloadDigestText(body)
        || kv::DecryptPayload(body, kv::config::kFeedPassword, kv::kPayloadCipherDes) != payload) {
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
                                  {{"AppendMatchRowsToStore", "PlainLineAndCommaScan", 3.0},
                                   {"DecryptAndDigest", "OpenSslDesEcbAndMd5", 1.5}});
}
