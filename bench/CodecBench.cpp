// GzipCodec::Decompress, which feeds the codec library 8192 bytes at a time, against zlib's own
// one-shot inflate of the same stream.
#include "BenchRatios.h"
#include "codec/GzipCodec.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>
#include <string>

namespace {

// Something like a team logo file: 200 KB of partly repetitive bytes.
const std::string& Content()
{
    // Built once on first use; the fixed seed makes the 200 KB identical on every run, so timings
    // stay comparable.
    static const std::string content = [] {
        std::mt19937 gen(42);
        std::string s;
        while (s.size() < 200 * 1024) {
            // About one piece in three is a run of 1 to 40 copies of one random byte; the rest are
            // short text rows with a number below 500, giving data that compresses well but not
            // trivially.
            if (gen() % 3 == 0)
                s.append(1 + gen() % 40, static_cast<char>(gen() & 0xFF));
            else
                s += "\x89PNG IDAT row " + std::to_string(gen() % 500);
        }
        return s;
    }();
    return content;
}

const std::string& Packed()
{
    // Compressed once by the codec under test; main checks that it decompresses back to Content
    // before any timing.
    static const std::string packed = kv::GzipCodec().Compress(Content());
    return packed;
}

void GzipCodecDecompress(benchmark::State& state)
{
    const kv::GzipCodec codec;
    for (auto _ : state) {
        std::string out = codec.Decompress(Packed());
        benchmark::DoNotOptimize(out);
    }
    // Throughput counts decompressed bytes, so both benchmarks report the same byte rate for the
    // same work.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Content().size()));
}
BENCHMARK(GzipCodecDecompress);

void ZlibOneShotInflate(benchmark::State& state)
{
    const std::string& packed = Packed();
    for (auto _ : state) {
        // The buffer has exactly the decompressed length, so one inflate call with Z_FINISH can
        // produce the whole output.
        std::string out(Content().size(), '\0');
        z_stream z{};
        // Adding 16 to MAX_WBITS makes zlib expect and skip a gzip header and trailer.
        inflateInit2(&z, 16 + MAX_WBITS);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
        z.avail_in = static_cast<uInt>(packed.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        inflate(&z, Z_FINISH);
        inflateEnd(&z);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Content().size()));
}
BENCHMARK(ZlibOneShotInflate);

} // namespace

int main(int argc, char** argv)
{
    // Exit code 2 before timing if the round trip differs, since the ratio only means something
    // when both sides produce the same bytes.
    if (kv::GzipCodec().Decompress(Packed()) != Content())
        return 2;
    // GzipCodecDecompress may take up to 1.2 times the zlib one-shot time.
    return kvbench::RunWithRatios(argc, argv, {{"GzipCodecDecompress", "ZlibOneShotInflate", 1.2}});
}
