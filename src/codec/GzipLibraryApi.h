#pragma once

// The C interface of the codec library file "gzip.dll": eight functions, loaded by name.
// Contexts are opaque; counts are signed 32-bit; consumed and produced are written by the library.
//
// Compress: the first call writes the gzip header 1F 8B 08 00, mtime 0, XFL 04, OS 00. A call given
// input consumes what it can and, whenever it consumes, also produces output. A call with input
// length 0 finishes the stream (rest of the data, end of the deflate stream, CRC-32 and length) and
// returns 1 once all of it has been written, 0 while output is still pending.
//
// Decompress: the input must start with 1F 8B 08. A call decodes as much as the output capacity
// allows and returns 0 when it consumed or produced anything. Once the trailer has been read and
// matched, the stream is complete and every later call returns 1 without consuming or producing.
// A bad header, bad deflate data, a trailer that does not match, or a call that makes no progress
// before the stream is complete returns a negative value and reports 0 consumed and 0 produced.
extern "C" {
typedef int (*InitCompressionFn)(void);
typedef int (*CreateCompressionFn)(void** context, int flags);
typedef int (*CompressFn)(void* context, const unsigned char* input, int inputLength, unsigned char* output,
                          int outputCapacity, int* consumed, int* produced, int level);
typedef int (*DestroyCompressionFn)(void* context);
typedef int (*InitDecompressionFn)(void);
typedef int (*CreateDecompressionFn)(void** context, int flags);
typedef int (*DecompressFn)(void* context, const unsigned char* input, int inputLength, unsigned char* output,
                            int outputCapacity, int* consumed, int* produced);
typedef int (*DestroyDecompressionFn)(void* context);
}

namespace kv::codec {
// Bit 0 of the creation flags selects gzip framing; without it the stream is raw deflate.
inline constexpr int kGzipFraming = 1;
inline constexpr char kLibraryFileName[] = "gzip.dll";
} // namespace kv::codec
