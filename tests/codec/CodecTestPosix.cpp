/*
 * POSIX answers to the test platform questions, built on dlfcn, popen, std::filesystem and the
 * set-id calls. Each function stands alone and keeps no state.
 */
#include "CodecTestPlatform.h"

#include <cstdio>
#include <system_error>

#include <dlfcn.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

namespace codectest {

std::filesystem::path LibraryWithoutCodecFunctions()
{
    Dl_info info{};
    // dladdr names the file that holds zlibVersion. An empty path comes back when it cannot say.
    if (dladdr(reinterpret_cast<void*>(&zlibVersion), &info) == 0 || info.dli_fname == nullptr)
        return {};
    return info.dli_fname;
}

int RunProgram(const std::filesystem::path& program, std::string& output)
{
    output.clear();
    // Single quotes make the shell take a path with spaces or non-ASCII characters as one word,
    // and 2>&1 folds error output into the same pipe.
    FILE* pipe = popen(("'" + program.string() + "' 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return -1;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    const int status = pclose(pipe);
    // A program ended by a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool MakeSymbolicLink(const std::filesystem::path& target, const std::filesystem::path& link)
{
    std::error_code error;
    std::filesystem::create_symlink(target, link, error);
    return !error;
}

bool FolderPermissionBitsApply()
{
    return true;
}

bool StopBeingRoot()
{
    constexpr uid_t kNobody = 65534;
    // A process that is not root has nothing to give up and counts as done. Otherwise groups go
    // first and the gid before the uid, because once setuid drops root the process can no longer
    // change them.
    return ::geteuid() != 0 || (::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0);
}

} // namespace codectest
