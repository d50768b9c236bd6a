#pragma once

#include "codec/GzipLibraryApi.h"

#include <string>

namespace kv::codec {

// The eight functions of the codec library file, looked up once.
struct CodecFunctions
{
    InitCompressionFn initCompression = nullptr;
    CreateCompressionFn createCompression = nullptr;
    CompressFn compress = nullptr;
    DestroyCompressionFn destroyCompression = nullptr;
    InitDecompressionFn initDecompression = nullptr;
    CreateDecompressionFn createDecompression = nullptr;
    DecompressFn decompress = nullptr;
    DestroyDecompressionFn destroyDecompression = nullptr;
};

// Loads "gzip.dll" on first use: from the program's own folder first, then from the install location.
// The library stays loaded. If it cannot be loaded or lacks a function, the program cannot go on: the
// fatal handler is called with a message naming the file, and the process ends.
const CodecFunctions& LoadedCodecLibrary();

// Loads the eight functions from one file; false (with a reason) when the file or a function is missing.
bool LoadCodecLibraryFrom(const std::string& path, CodecFunctions& functions, std::string& error);

// Called with the message when the codec library is unusable; it must not return. The default
// prints the message to standard error and exits with status 1. The GUI installs one that shows it.
// Returns the handler it replaces.
using FatalHandler = void (*)(const std::string& message);
FatalHandler SetFatalHandler(FatalHandler handler);

} // namespace kv::codec
