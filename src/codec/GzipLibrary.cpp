// The codec library file "gzip.dll": gzip streams over zlib behind eight C functions.
// Built as a loadable module; its bytes are also embedded in the program (CodecLibraryBlob).

#include "codec/GzipLibraryApi.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

// On Windows the module definition file (gzip.def) names the exports, undecorated.
#ifdef _WIN32
#define KV_EXPORT extern "C"
#else
// extern "C" keeps the names unmangled so the loader finds them by name; default visibility keeps
// them exported when symbols are hidden by default.
#define KV_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// Failure codes; together with Z_MEM_ERROR every failure is negative, while 0 means progress and 1
// a finished stream.
constexpr int kBadArgument = -2;
constexpr int kBadData = -3;
constexpr int kNoProgress = -5;

// Header and trailer bytes waiting for room in the caller's output buffer.
struct Pending
{
    // Sixteen bytes hold the larger of the 10-byte header and the 8-byte trailer; Set's n must not
    // exceed that.
    std::array<unsigned char, 16> bytes{};
    std::size_t size = 0;
    std::size_t sent = 0;

    void Set(const unsigned char* data, std::size_t n)
    {
        std::memcpy(bytes.data(), data, n);
        size = n;
        sent = 0;
    }
    bool Empty() const { return sent == size; }
    // Copies what fits and remembers the rest; a 10-byte header with room 4 sends 4 now and 6 on
    // the next call.
    std::size_t Drain(unsigned char* out, std::size_t room)
    {
        const std::size_t n = std::min(room, size - sent);
        std::memcpy(out, bytes.data() + sent, n);
        sent += n;
        return n;
    }
};

struct CompressionContext
{
    z_stream stream{};
    bool started = false;   // deflate initialised on the first call, which brings the level
    bool finishing = false; // deflate has ended; the trailer may still be pending
    bool done = false;
    bool gzip = true;
    // Covers every byte deflate consumed; size wraps at 2^32 in the trailer, as gzip defines its
    // length field.
    uLong crc = crc32(0, nullptr, 0);
    uLong size = 0;
    Pending pending;
};

struct DecompressionContext
{
    z_stream stream{};
    bool done = false;
};

// Gzip stores trailer fields little-endian: 0x12345678 becomes 78 56 34 12.
void PutLittleEndian32(unsigned char* out, uLong value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xFF);
}

// Input may be null only with length 0, which is how the finishing call passes no data.
bool ValidBuffers(const unsigned char* output, int outputCapacity, int* consumed, int* produced, int inputLength,
                  const unsigned char* input)
{
    return output && outputCapacity > 0 && consumed && produced && inputLength >= 0 && (input || inputLength == 0);
}

} // namespace

KV_EXPORT int InitCompression(void)
{
    return 0;
}

KV_EXPORT int CreateCompression(void** context, int flags)
{
    if (!context)
        return kBadArgument;
    auto* ctx = new (std::nothrow) CompressionContext;
    if (!ctx)
        return Z_MEM_ERROR;
    // Without the framing bit no header or trailer is written and the output is raw deflate.
    ctx->gzip = (flags & kv::codec::kGzipFraming) != 0;
    *context = ctx;
    return 0;
}

KV_EXPORT int Compress(void* context, const unsigned char* input, int inputLength, unsigned char* output,
                       int outputCapacity, int* consumed, int* produced, int level)
{
    // Zeroed first, so even a rejected call reports nothing taken or made.
    if (consumed)
        *consumed = 0;
    if (produced)
        *produced = 0;
    auto* ctx = static_cast<CompressionContext*>(context);
    if (!ctx || !ValidBuffers(output, outputCapacity, consumed, produced, inputLength, input))
        return kBadArgument;
    if (ctx->done)
        return 1;

    z_stream& z = ctx->stream;
    if (!ctx->started) {
        // Negative window bits make deflate write raw deflate with no zlib wrapper; the gzip
        // header and trailer are added here by hand. The level is read only on this first call and
        // clamped to 0–9.
        if (deflateInit2(&z, std::clamp(level, 0, 9), Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return Z_MEM_ERROR;
        ctx->started = true;
        if (ctx->gzip) {
            // Fixed header: no name, mtime 0, XFL 04, OS 00.
            const unsigned char header[10] = {0x1F, 0x8B, 0x08, 0x00, 0, 0, 0, 0, 0x04, 0x00};
            ctx->pending.Set(header, sizeof header);
        }
    }

    // out counts bytes written to `output` this call, starting with any header bytes still
    // waiting.
    const auto room = static_cast<std::size_t>(outputCapacity);
    std::size_t out = ctx->pending.Drain(output, room);
    // Points zlib at the unused rest of the output buffer and recomputes out from what it left
    // free.
    const auto deflateInto = [&](const unsigned char* in, int inLength, int flush) {
        z.next_in = const_cast<Bytef*>(in);
        z.avail_in = static_cast<uInt>(inLength);
        z.next_out = output + out;
        z.avail_out = static_cast<uInt>(room - out);
        const int rc = deflate(&z, flush);
        out = room - z.avail_out;
        return rc;
    };

    // Only a call with input feeds deflate; a call with length 0 finishes. Once finishing, input
    // is ignored and the code below only drains.
    if (inputLength > 0 && !ctx->finishing) {
        // When the pending header filled the buffer, nothing is consumed, but produced is
        // non-zero, so the caller still moves on.
        if (out < room) {
            const int rc = deflateInto(input, inputLength, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_BUF_ERROR)
                return kBadData;
            // For 8192 bytes offered and avail_in left at 0, taken is 8192.
            const int taken = inputLength - static_cast<int>(z.avail_in);
            ctx->crc = crc32(ctx->crc, input, static_cast<uInt>(taken));
            ctx->size += static_cast<uLong>(taken);
            *consumed = taken;
            // deflate may hold everything back; the caller only moves on when something comes out.
            if (taken > 0 && out == 0)
                deflateInto(nullptr, 0, Z_SYNC_FLUSH);
        }
        *produced = static_cast<int>(out);
        return 0;
    }

    // Z_FINISH can need several calls when output room is small; Z_OK or Z_BUF_ERROR means more to
    // come, and the call returns 0.
    if (!ctx->finishing && out < room) {
        const int rc = deflateInto(nullptr, 0, Z_FINISH);
        if (rc == Z_STREAM_END) {
            ctx->finishing = true;
            unsigned char trailer[8];
            PutLittleEndian32(trailer, ctx->crc);
            PutLittleEndian32(trailer + 4, ctx->size);
            // Raw deflate sets an empty pending trailer, so the stream completes at once.
            ctx->pending.Set(trailer, ctx->gzip ? sizeof trailer : 0);
        } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
            return kBadData;
        }
    }
    if (ctx->finishing)
        out += ctx->pending.Drain(output + out, room - out);
    *produced = static_cast<int>(out);
    // Returns 1 only after deflate has ended and every trailer byte has been delivered; later
    // calls return 1 through done.
    if (ctx->finishing && ctx->pending.Empty()) {
        ctx->done = true;
        return 1;
    }
    return 0;
}

KV_EXPORT int DestroyCompression(void* context)
{
    auto* ctx = static_cast<CompressionContext*>(context);
    if (!ctx)
        return kBadArgument;
    // deflateInit2 runs only in the first Compress call, so a context never used has no deflate
    // state to end.
    if (ctx->started)
        deflateEnd(&ctx->stream);
    delete ctx;
    return 0;
}

KV_EXPORT int InitDecompression(void)
{
    return 0;
}

KV_EXPORT int CreateDecompression(void** context, int flags)
{
    if (!context)
        return kBadArgument;
    auto* ctx = new (std::nothrow) DecompressionContext;
    if (!ctx)
        return Z_MEM_ERROR;
    // 16 + MAX_WBITS: gzip framing only; zlib checks the magic, the method, the CRC-32 and the length.
    const int windowBits = (flags & kv::codec::kGzipFraming) ? 16 + MAX_WBITS : -MAX_WBITS;
    // On failure the context is freed and *context is left unset.
    if (inflateInit2(&ctx->stream, windowBits) != Z_OK) {
        delete ctx;
        return Z_MEM_ERROR;
    }
    *context = ctx;
    return 0;
}

KV_EXPORT int Decompress(void* context, const unsigned char* input, int inputLength, unsigned char* output,
                         int outputCapacity, int* consumed, int* produced)
{
    if (consumed)
        *consumed = 0;
    if (produced)
        *produced = 0;
    auto* ctx = static_cast<DecompressionContext*>(context);
    if (!ctx || !ValidBuffers(output, outputCapacity, consumed, produced, inputLength, input))
        return kBadArgument;
    if (ctx->done)
        return 1;

    z_stream& z = ctx->stream;
    // zlib keeps its decoding state across calls; each call only supplies fresh buffers.
    z.next_in = const_cast<Bytef*>(input);
    z.avail_in = static_cast<uInt>(inputLength);
    z.next_out = output;
    z.avail_out = static_cast<uInt>(outputCapacity);
    const int rc = inflate(&z, Z_NO_FLUSH);
    const int taken = inputLength - static_cast<int>(z.avail_in);
    const int made = outputCapacity - static_cast<int>(z.avail_out);

    // Z_STREAM_END arrives only after the trailer's CRC-32 and length have matched; done makes
    // later calls return 1 at once.
    if (rc == Z_STREAM_END) {
        ctx->done = true;
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        return kBadData; // bad header, bad data or a trailer that does not match: this call's output is dropped
    } else if (taken == 0 && made == 0) {
        return kNoProgress;
    }
    *consumed = taken;
    *produced = made;
    // The call that reads the trailer usually consumes its 8 bytes and returns 0; the next call
    // returns 1.
    return (taken || made) ? 0 : 1;
}

KV_EXPORT int DestroyDecompression(void* context)
{
    auto* ctx = static_cast<DecompressionContext*>(context);
    if (!ctx)
        return kBadArgument;
    // Always ended, since CreateDecompression initialised the stream before handing out the
    // context.
    inflateEnd(&ctx->stream);
    delete ctx;
    return 0;
}
