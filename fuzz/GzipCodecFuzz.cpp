// GzipCodec::Decompress through the codec library file, with the bound the logo fetch uses, compared
// with zlib read directly. Small bounds taken from the input check the limit itself.
#include "FuzzCheck.h"

#include "codec/CodecLibrary.h"
#include "codec/GzipCodec.h"
#include "detail/TeamLogo.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

// The content of the first gzip member of `data`, or nothing unless it ends in a matching trailer.
// Reads at most `limit` + 1 bytes of content, enough to tell whether it is longer than the limit.
std::optional<std::string> ZlibContent(std::string_view data, std::size_t limit)
{
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
        return std::nullopt;
    std::string out;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        const std::size_t kept = out.size();
        out.resize(kept + 65536);
        z.next_out = reinterpret_cast<Bytef*>(out.data() + kept);
        z.avail_out = 65536;
        rc = inflate(&z, Z_NO_FLUSH);
        out.resize(out.size() - z.avail_out);
        if (out.size() > limit)
            break;
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END && out.size() <= limit)
        return std::nullopt;
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Load gzip.dll from the executable's folder now, so its coverage counts from the first input.
    kv::codec::LoadedCodecLibrary();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const kv::GzipCodec codec;

    // The program's call.
    const std::string content = codec.Decompress(input, kv::kMaxLogoBytes);
    const auto expected = ZlibContent(input, kv::kMaxLogoBytes);
    KV_FUZZ_CHECK(content == (expected && expected->size() <= kv::kMaxLogoBytes ? *expected : std::string()));

    // A bound near the content's size: a content of exactly the bound passes, one byte more does not.
    if (!content.empty()) {
        const std::size_t bound = size > 0 ? content.size() - static_cast<std::size_t>(data[0] % 2) : 0;
        const std::string bounded = codec.Decompress(input, bound);
        KV_FUZZ_CHECK(bounded == (content.size() <= bound ? content : std::string()));
    }

    // The input as content, packed and unpacked again.
    KV_FUZZ_CHECK(codec.Decompress(codec.Compress(input)) == input);
    return 0;
}
