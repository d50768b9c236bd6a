#pragma once

#include <filesystem>
#include <span>
#include <string>

// What the codec driver needs of the operating system: POSIX on Linux (CodecPlatformPosix.cpp), Win32
// on Windows (CodecPlatformWin32.cpp). Internal to the codec library. Each also defines
// kv::BuiltCodecInstallLayout (codec/CodecLibraryFile.h) and kv::codec::LoadSystemLibrariesFromSystemFolderOnly
// (codec/CodecLibrary.h).
namespace kv::codec {

// Loads a library file by its path, never by a search; nullptr, with the system's reason (UTF-8) in
// `error`, when it cannot be loaded.
void* OpenSharedLibrary(const std::filesystem::path& path, std::string& error);
// The address of an exported function; nullptr when the library has none of that name.
void* SharedLibrarySymbol(void* library, const char* name);
void CloseSharedLibrary(void* library);

// The folder of the running program's file; empty when it cannot be told.
std::filesystem::path ProgramFolder();

// Whether this user may create files in `folder`.
bool FolderWritable(const std::filesystem::path& folder);

// Creates `target` holding `bytes` unless an entry of that name exists, whatever it is. The file
// appears complete or not at all, and an entry that appears meanwhile is never replaced. Failures are
// silent.
void CreateFileOnce(const std::filesystem::path& target, std::span<const unsigned char> bytes);

} // namespace kv::codec
