/*
 * Win32 answers to the test platform questions. Running a program uses an inherited pipe, and
 * links are checked after they are made. The two POSIX-only questions, permission bits and root,
 * are answered false.
 */
#include "CodecTestPlatform.h"

#include <windows.h>

namespace codectest {

std::filesystem::path LibraryWithoutCodecFunctions()
{
    wchar_t system[MAX_PATH];
    // GetSystemDirectoryW returns the length without the terminating zero, which gives the wstring
    // its exact size.
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    return std::filesystem::path(std::wstring(system, length)) / L"kernel32.dll";
}

int RunProgram(const std::filesystem::path& program, std::string& output)
{
    output.clear();
    // Both pipe handles start out inheritable, so the child can be given the write end as its
    // output and error.
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherited, 0))
        return -1;
    // The read end is made non-inheritable so the child does not hold it; otherwise the pipe would
    // not close when the child exits.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    // CreateProcessW may write into the command line, hence a mutable wstring. The quotes keep a
    // path with spaces as one argument.
    std::wstring commandLine = L"\"" + program.wstring() + L"\"";
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process);
    // Only the child holds the write end now, so the reads below end when it does.
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        return -1;
    }
    char buffer[512];
    DWORD read = 0;
    // Once every copy of the write end is closed, ReadFile fails or reads zero bytes, which ends
    // the loop.
    while (ReadFile(readEnd, buffer, sizeof buffer, &read, nullptr) && read > 0)
        output.append(buffer, read);
    CloseHandle(readEnd);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    const bool exited = GetExitCodeProcess(process.hProcess, &code) != 0;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // The C runtime writes text with "\r\n".
    for (std::size_t at = output.find("\r\n"); at != std::string::npos; at = output.find("\r\n", at))
        output.erase(at, 1);
    return exited ? static_cast<int>(code) : -1;
}

bool MakeSymbolicLink(const std::filesystem::path& target, const std::filesystem::path& link)
{
    constexpr DWORD kUnprivileged = 0x2; // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE (Windows 10 on)
    // Wine reports success without making a link, so the link is looked for afterwards.
    if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), kUnprivileged)
        && !CreateSymbolicLinkW(link.c_str(), target.c_str(), 0))
        return false;
    // A link shows as a reparse point. A path whose attributes cannot be read counts as no link.
    const DWORD attributes = GetFileAttributesW(link.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool FolderPermissionBitsApply()
{
    // Who may write a folder on Windows is decided by access control lists, not by owner, group
    // and other bits.
    return false;
}

bool StopBeingRoot()
{
    return false;
}

} // namespace codectest
