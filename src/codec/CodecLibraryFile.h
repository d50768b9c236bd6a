#pragma once

#include "codec/GzipLibraryApi.h"

#include <filesystem>
#include <span>

namespace kv {

// The folder of the running program's file; empty when it cannot be told. Start-up makes it the current
// directory, so the codec library file lands next to the program.
std::filesystem::path ProgramFolder();

// Where an installed program runs from and where its codec library is installed.
struct CodecInstallLayout
{
    std::filesystem::path binDir;
    std::filesystem::path libraryDir;
};

// The layout this program was built for: the Linux install folders; none on Windows, where the codec
// library lives next to the program only.
CodecInstallLayout BuiltCodecInstallLayout();

// What decides whether the codec library is written into a folder.
struct CodecFolderFacts
{
    bool writable = false;                // this user may create files there
    bool isInstallBinDir = false;         // the folder is the layout's bindir
    bool installedLibraryPresent = false; // the layout's library folder holds the library
};

// An installed program loads the installed library, so its bindir gets no copy; a folder this user
// cannot write is not tried at all.
bool CodecLibraryWriteWanted(const CodecFolderFacts& facts);

// Writes `bytes` to "gzip.dll" in `folder` (the current directory when empty) unless an entry of that
// name already exists there, whatever it is: a file of any size, a directory, a link. Nothing is
// attempted when CodecLibraryWriteWanted says no. Failures are silent. The file appears complete or
// not at all, and an entry that appears meanwhile is never replaced. Empty bytes write nothing: an
// empty file would block the real one forever.
void EnsureCodecLibraryFile(std::span<const unsigned char> bytes, const std::filesystem::path& folder = {},
                            const CodecInstallLayout& installed = BuiltCodecInstallLayout());

} // namespace kv
