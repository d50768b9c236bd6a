#include "codec/GzipCodec.h"

#include "codec/CodecLibrary.h"

#include <algorithm>
#include <array>

namespace kv {
namespace {

constexpr std::size_t kPieceSize = 8192;
constexpr int kLevel = 3;
constexpr int kCreateFlags = 3;

const unsigned char* Bytes(std::string_view data, std::size_t offset)
{
    return reinterpret_cast<const unsigned char*>(data.data()) + offset;
}

// The content length the gzip trailer claims, bounded by what deflate can expand the input to
// (about 1032:1), so a lying trailer cannot make us reserve much. Growing the result piece by piece
// instead costs more than the inflating itself.
std::size_t ExpectedSize(std::string_view data, std::size_t maxOutput)
{
    if (data.size() < 18)
        return 0;
    const auto* tail = Bytes(data, data.size() - 4);
    const std::size_t claimed =
        std::size_t{tail[0]} | std::size_t{tail[1]} << 8 | std::size_t{tail[2]} << 16 | std::size_t{tail[3]} << 24;
    return std::min({claimed, maxOutput, data.size() * 1032});
}

} // namespace

std::string GzipCodec::Compress(std::string_view data) const
{
    const codec::CodecFunctions& lib = codec::LoadedCodecLibrary();
    std::array<unsigned char, kPieceSize> out{};
    void* context = nullptr;
    lib.initCompression();
    lib.createCompression(&context, kCreateFlags);
    std::string result;
    std::size_t position = 0;
    int rc = 0;
    do {
        const std::size_t pieceSize = std::min(kPieceSize, data.size() - position);
        int consumed = 0, produced = 0;
        rc = lib.compress(context, pieceSize ? Bytes(data, position) : nullptr, static_cast<int>(pieceSize), out.data(),
                          static_cast<int>(out.size()), &consumed, &produced, kLevel);
        // Only a call that produced output moves the read position on.
        if (produced > 0) {
            result.append(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(produced));
            position += static_cast<std::size_t>(consumed);
        }
    } while (rc == 0);
    lib.destroyCompression(context);
    if (rc != 1)
        result.clear();
    return result;
}

std::string GzipCodec::Decompress(std::string_view data, std::size_t maxOutput) const
{
    const codec::CodecFunctions& lib = codec::LoadedCodecLibrary();
    void* context = nullptr;
    lib.initDecompression();
    lib.createDecompression(&context, kCreateFlags);
    // Output is gathered 8192 bytes at a time, written straight into the end of the result. Room for
    // the whole content is made once the stream has given its first output: bytes that are no gzip
    // stream never cost it.
    std::string result;
    bool reserved = false;
    std::size_t position = 0;
    int rc = 0;
    do {
        const std::size_t pieceSize = std::min(kPieceSize, data.size() - position);
        const std::size_t kept = result.size();
        result.resize(kept + kPieceSize);
        int consumed = 0, produced = 0;
        rc = lib.decompress(context, pieceSize ? Bytes(data, position) : nullptr, static_cast<int>(pieceSize),
                            reinterpret_cast<unsigned char*>(result.data() + kept), static_cast<int>(kPieceSize),
                            &consumed, &produced);
        result.resize(kept + static_cast<std::size_t>(std::max(produced, 0)));
        if (!reserved && rc == 0 && !result.empty()) {
            result.reserve(ExpectedSize(data, maxOutput) + kPieceSize);
            reserved = true;
        }
        // Whatever the library took is behind us, also when it produced nothing: a gzip header cut
        // short (or longer than a piece) is taken without output, and offering those bytes again would
        // feed them to the inflater a second time, for ever when the header never ends.
        position += std::min(static_cast<std::size_t>(std::max(consumed, 0)), pieceSize);
        if (result.size() > maxOutput)
            rc = -1;
    } while (rc == 0);
    lib.destroyDecompression(context);
    // Only a stream whose trailer was read and matched (the library then answers 1) counts.
    if (rc != 1) {
        result.clear();
        result.shrink_to_fit();
    }
    return result;
}

} // namespace kv
