#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace kv {

// Packs a whole byte buffer into one gzip stream and back, through the codec library file
// (codec/CodecLibrary.h), handing it the input 8192 bytes at a time. Holds no state; every
// call makes and destroys its own codec context.
class GzipCodec
{
public:
    static constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

    std::string Compress(std::string_view data) const;
    // The content of the gzip stream in `data`. Empty unless the stream ends in a trailer whose
    // CRC-32 and length match, and empty once the content would exceed `maxOutput`. Bytes after the
    // first member are ignored.
    std::string Decompress(std::string_view data, std::size_t maxOutput = kNoLimit) const;
};

} // namespace kv
