#pragma once

#include <filesystem>
#include <string>

// What the codec tests need of the operating system: POSIX on Linux (CodecTestPosix.cpp), Win32 on
// Windows (CodecTestWin32.cpp).
namespace codectest {

// Runs `program` without arguments, its standard output and error gathered in `output` with "\n" line
// ends; returns its exit code, or -1 when it could not be started or did not exit normally.
int RunProgram(const std::filesystem::path& program, std::string& output);

// The full path of a library the system has loaded that exports none of the codec functions.
std::filesystem::path LibraryWithoutCodecFunctions();

// Makes `link` a symbolic link to `target`; false where this system makes none.
bool MakeSymbolicLink(const std::filesystem::path& target, const std::filesystem::path& link);

// Whether the owner, group and other permission bits decide who may write a folder.
bool FolderPermissionBitsApply();

// A root process gives up its rights and goes on as "nobody"; false when that fails.
bool StopBeingRoot();

} // namespace codectest
