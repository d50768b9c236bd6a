/*
 * Writes the embedded codec library next to the program when it is wanted there.
 * EnsureCodecLibraryFile skips any existing entry, gathers facts about the folder, and asks
 * CodecLibraryWriteWanted before creating the file.
 */
#include "codec/CodecLibraryFile.h"

#include "codec/CodecPlatform.h"

#include <system_error>

namespace kv {

namespace {

bool EntryExists(const std::filesystem::path& path)
{
    std::error_code error;
    // symlink_status: a dangling link is an entry too.
    const auto status = std::filesystem::symlink_status(path, error);
    // An error other than not-found also counts as an entry, so something that cannot be inspected
    // is left alone.
    return std::filesystem::exists(status) || (error && error != std::errc::no_such_file_or_directory);
}

bool SameFolder(const std::filesystem::path& a, const std::filesystem::path& b)
{
    std::error_code error;
    // A layout with no bindir, or any error from equivalent, counts as a different folder.
    return !b.empty() && std::filesystem::equivalent(a, b, error);
}

} // namespace

std::filesystem::path ProgramFolder()
{
    return codec::ProgramFolder();
}

bool CodecLibraryWriteWanted(const CodecFolderFacts& facts)
{
    // E.g. a writable install bindir whose library folder already holds the library gives false;
    // the same folder without that library gives true.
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
    facts.writable = codec::FolderWritable(here);
    facts.isInstallBinDir = SameFolder(here, installed.binDir);
    std::error_code probe; // the same test as the loader's
    facts.installedLibraryPresent =
        !installed.libraryDir.empty() && std::filesystem::exists(installed.libraryDir / codec::kLibraryFileName, probe);
    if (!CodecLibraryWriteWanted(facts))
        return;
    codec::CreateFileOnce(target, bytes);
}

} // namespace kv
