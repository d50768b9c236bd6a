#pragma once

#include "codec/GzipLibraryApi.h"

#include <filesystem>
#include <string>
#include <vector>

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

// Loads "gzip.dll" on first use, by its full path: from the program's own folder, and on Linux then from
// the install folder. The library stays loaded. If it cannot be loaded or lacks a function, the
// program cannot go on: the fatal handler is called with a message that names each file tried, the
// system's reason and what the user can do, and the process ends.
const CodecFunctions& LoadedCodecLibrary();

// Loads the eight functions from one file, given by its path (a relative one is taken from the current
// directory, never searched for); false (with a reason, UTF-8) when the file or a function is missing.
bool LoadCodecLibraryFrom(const std::filesystem::path& path, CodecFunctions& functions, std::string& error);

// What one look for the codec library found.
struct CodecLibraryAttempt
{
    enum class Outcome {
        Loaded,          // complete, and loaded for the life of the process
        Missing,         // no entry of that name
        Folder,          // a folder has the library's name
        Unloadable,      // the system refused to load the file
        FunctionMissing, // loaded, but a function is missing
    };
    std::filesystem::path file;
    Outcome outcome = Outcome::Missing;
    std::string reason; // the system's words (UTF-8), or the missing function's name
};

// The fatal message (UTF-8, Chinese) for a codec library that could not be loaded from any of the
// files tried, the program's own copy first: each file in the system's own form with what was wrong,
// then what the user can do about it.
std::string CodecLibraryFailureMessage(const std::vector<CodecLibraryAttempt>& attempts);

// Makes the system take every DLL the process loads by name from System32 only, never from the
// current directory or PATH (Windows; nothing on Linux). Called first thing at start-up.
void LoadSystemLibrariesFromSystemFolderOnly();

// Called with the message (UTF-8) when the codec library is unusable; it must not return. The default
// prints the message to standard error and exits with status 1. The GUI installs one that shows it.
// Returns the handler it replaces.
using FatalHandler = void (*)(const std::string& message);
FatalHandler SetFatalHandler(FatalHandler handler);

} // namespace kv::codec
