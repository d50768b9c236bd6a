/*
 * Supplies the codec driver's operating-system needs with POSIX calls. dlopen, dlsym and dlclose
 * load the library file, /proc/self/exe gives the program folder, and access() answers
 * writability. CreateFileOnce writes into a mkstemp file through WriteAll, hard-links it to the
 * target name and always unlinks the temporary. The install layout comes from build configuration,
 * and restricting the system library search needs no work here.
 */
#include "codec/CodecPlatform.h"

#include "KickvaneConfig.h"
#include "codec/CodecLibrary.h"
#include "codec/CodecLibraryFile.h"

#include <cerrno>
#include <system_error>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::codec {
namespace {

// write() may take fewer bytes than asked, so the span is trimmed and retried; with 10000 bytes
// and 4096 written, 5904 remain. EINTR retries, and any other error gives false.
bool WriteAll(int fd, std::span<const unsigned char> bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

// symlink_status makes a dangling link count as existing; an error other than not-found counts as
// existing too, so nothing is renamed over an entry that could not be examined.
bool EntryExists(const std::filesystem::path& path)
{
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error))
           || (error && error != std::errc::no_such_file_or_directory);
}

} // namespace

void* OpenSharedLibrary(const std::filesystem::path& path, std::string& error)
{
    // RTLD_NOW resolves every symbol at load, so a missing dependency fails here and not at the
    // first call; RTLD_LOCAL keeps the library's symbols out of later lookups.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        error = reason != nullptr ? reason : "cannot be loaded";
    }
    return handle;
}

void* SharedLibrarySymbol(void* library, const char* name)
{
    return dlsym(library, name);
}

void CloseSharedLibrary(void* library)
{
    dlclose(library);
}

std::filesystem::path ProgramFolder()
{
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path{} : self.parent_path();
}

bool FolderWritable(const std::filesystem::path& folder)
{
    return ::access(folder.c_str(), W_OK) == 0;
}

void CreateFileOnce(const std::filesystem::path& target, std::span<const unsigned char> bytes)
{
    // The ".<name>.XXXXXX" temporary sits in the target's folder so that link and rename stay on
    // one file system; mkstemp replaces the X's and creates the file exclusively.
    std::string name = ".";
    name += target.filename().native();
    name += ".XXXXXX";
    std::string temp = (target.parent_path() / name).native();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return;
    // mkstemp creates mode 0600, which fchmod widens to 0644; close's result counts too, since a
    // write error may surface only there.
    bool ok = WriteAll(fd, bytes) && ::fchmod(fd, 0644) == 0;
    ok = (::close(fd) == 0) && ok;
    // link() never replaces an existing entry, so a file that appeared meanwhile stays as it is.
    if (ok && ::link(temp.c_str(), target.c_str()) != 0 && errno != EEXIST && !EntryExists(target)) {
        // Some file systems have no hard links; fall back to a rename after one more look.
        std::error_code error;
        // rename replaces any entry of that name, hence the EntryExists check just before; the
        // temporary is unlinked after either path.
        std::filesystem::rename(temp, target, error);
    }
    ::unlink(temp.c_str());
}

void LoadSystemLibrariesFromSystemFolderOnly()
{
    // The dynamic loader takes system libraries from the system's own folders already.
}

} // namespace kv::codec

kv::CodecInstallLayout kv::BuiltCodecInstallLayout()
{
    return {config::kInstallBinDir, config::kCodecInstallDir};
}
