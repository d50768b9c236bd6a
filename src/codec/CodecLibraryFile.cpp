#include "codec/CodecLibraryFile.h"

#include "KickvaneConfig.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

namespace {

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

bool EntryExists(const std::filesystem::path& path)
{
    std::error_code error;
    // symlink_status: a dangling link is an entry too.
    const auto status = std::filesystem::symlink_status(path, error);
    return std::filesystem::exists(status) || (error && error != std::errc::no_such_file_or_directory);
}

bool SameFolder(const std::filesystem::path& a, const std::filesystem::path& b)
{
    std::error_code error;
    return !b.empty() && std::filesystem::equivalent(a, b, error);
}

} // namespace

CodecInstallLayout BuiltCodecInstallLayout()
{
    return {config::kInstallBinDir, config::kCodecInstallDir};
}

bool CodecLibraryWriteWanted(const CodecFolderFacts& facts)
{
    return facts.writable && !(facts.isInstallBinDir && facts.installedLibraryPresent);
}

void EnsureCodecLibraryFile(std::span<const unsigned char> bytes, const std::filesystem::path& folder,
                            const CodecInstallLayout& installed)
{
    const std::filesystem::path target = folder / codec::kLibraryFileName;
    if (bytes.empty() || EntryExists(target))
        return;
    const std::filesystem::path here = folder.empty() ? std::filesystem::path(".") : folder;
    CodecFolderFacts facts;
    facts.writable = ::access(here.c_str(), W_OK) == 0;
    facts.isInstallBinDir = SameFolder(here, installed.binDir);
    std::error_code probe; // the same test as the loader's
    facts.installedLibraryPresent =
        !installed.libraryDir.empty() && std::filesystem::exists(installed.libraryDir / codec::kLibraryFileName, probe);
    if (!CodecLibraryWriteWanted(facts))
        return;

    std::string temp = (folder / (std::string(".") + codec::kLibraryFileName + ".XXXXXX")).string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return;
    bool ok = WriteAll(fd, bytes) && ::fchmod(fd, 0644) == 0;
    ok = (::close(fd) == 0) && ok;
    // link() never replaces an existing entry, so a file that appeared meanwhile stays as it is.
    if (ok && ::link(temp.c_str(), target.c_str()) != 0 && errno != EEXIST && !EntryExists(target)) {
        // Some file systems have no hard links; fall back to a rename after one more look.
        std::error_code error;
        std::filesystem::rename(temp, target, error);
    }
    ::unlink(temp.c_str());
}

} // namespace kv
