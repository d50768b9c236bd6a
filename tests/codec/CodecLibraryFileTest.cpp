/*
 * Tests two functions. EnsureCodecLibraryFile writes the embedded library bytes as gzip.dll into a
 * folder (the current directory by default), but only when no entry of that name exists; it leaves
 * no other files behind and fails quietly. CodecLibraryWriteWanted decides from a folder's facts
 * whether a copy belongs there.
 */
#include "codec/CodecLibraryFile.h"
#include "CodecTestPlatform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The bytes include a zero byte, 0xFF and a newline, so a write in text mode, or one that stops at
// a zero byte, would not give these bytes back.
constexpr std::array<unsigned char, 6> kBytes = {'M', 'Z', 0x00, 0xFF, 0x90, '\n'};

class CodecLibraryFileTest : public testing::Test
{
protected:
    void SetUp() override
    {
        std::random_device random;
        // A random name for each test keeps concurrent runs out of each other's folders. TearDown
        // removes the folder and everything in it, ignoring errors.
        m_folder = fs::temp_directory_path() / ("kickvane-codec-" + std::to_string(random()));
        fs::create_directories(m_folder);
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }

    fs::path Target() const { return m_folder / "gzip.dll"; }

    std::string Read(const fs::path& path) const
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    // Everything in the folder (UTF-8 names), so a leftover temporary file shows up.
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_folder)) {
            // u8string gives UTF-8 whatever the platform's narrow encoding is.
            const std::u8string name = entry.path().filename().u8string();
            names.emplace_back(name.begin(), name.end());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path m_folder;
};

TEST_F(CodecLibraryFileTest, MissingFileIsWrittenByteForByte)
{
    kv::EnsureCodecLibraryFile(kBytes, m_folder);
    EXPECT_EQ(Read(Target()), std::string(kBytes.begin(), kBytes.end()));
    // The folder holds only the library, so no temporary file used while writing remains.
    EXPECT_EQ(Entries(), std::vector<std::string>{"gzip.dll"});
}

TEST_F(CodecLibraryFileTest, RelativeNameLandsInTheCurrentDirectory)
{
    const fs::path before = fs::current_path();
    fs::current_path(m_folder);
    kv::EnsureCodecLibraryFile(kBytes);
    fs::current_path(before);
    // The file is found in the test folder, which was the current directory during the call.
    EXPECT_EQ(Read(Target()).size(), kBytes.size());
}

TEST_F(CodecLibraryFileTest, AnyExistingEntryStaysAsItIs)
{
    {
        SCOPED_TRACE("directory");
        fs::create_directory(Target());
        kv::EnsureCodecLibraryFile(kBytes, m_folder);
        EXPECT_TRUE(fs::is_directory(Target()));
        fs::remove(Target());
    }
    {
        // Even an empty file counts as present and is not overwritten.
        SCOPED_TRACE("zero-byte file");
        std::ofstream(Target()).close();
        kv::EnsureCodecLibraryFile(kBytes, m_folder);
        EXPECT_EQ(fs::file_size(Target()), 0u);
        fs::remove(Target());
    }
    {
        SCOPED_TRACE("other content");
        std::ofstream(Target(), std::ios::binary) << "old";
        kv::EnsureCodecLibraryFile(kBytes, m_folder);
        EXPECT_EQ(Read(Target()), "old");
        fs::remove(Target());
    }
    EXPECT_TRUE(Entries().empty());
}

TEST_F(CodecLibraryFileTest, DanglingLinkStaysAsItIs)
{
    // The link points at a path that does not exist, and writing through it would create that
    // path.
    if (!codectest::MakeSymbolicLink(m_folder / "nowhere", Target()))
        GTEST_SKIP() << "this system makes no symbolic links here (Wine; Windows without the right)";
    kv::EnsureCodecLibraryFile(kBytes, m_folder);
    EXPECT_TRUE(fs::is_symlink(Target()));
    EXPECT_FALSE(fs::exists(m_folder / "nowhere"));
    fs::remove(Target());
    EXPECT_TRUE(Entries().empty());
}

// Root ignores permission bits, so the folder that cannot be written is one under a regular file.
TEST_F(CodecLibraryFileTest, UnwritableFolderIsToleratedSilently)
{
    // A regular file named plain makes plain/sub impossible to create, even for root.
    std::ofstream(m_folder / "plain").close();
    EXPECT_NO_THROW(kv::EnsureCodecLibraryFile(kBytes, m_folder / "plain" / "sub"));
    // Neither sub nor the library appears, and no exception comes out.
    EXPECT_EQ(Entries(), std::vector<std::string>{"plain"});
}

TEST(CodecLibraryWriteWanted, OnlyAWritableFolderThatIsNotAnInstalledProgramsGetsTheLibrary)
{
    struct Case
    {
        const char* name;
        kv::CodecFolderFacts facts;
        bool wanted;
    };
    // Going by the case names, the second fact is being the install bindir and the third is the
    // installed library being in place. A copy is wanted only when the folder is writable and
    // those two do not both hold.
    const Case cases[] = {
        {"a build folder", {.writable = true}, true},
        {"the install bindir, no installed library", {true, true, false}, true},
        {"the install bindir, the installed library in place", {true, true, true}, false},
        {"another folder, the installed library in place", {true, false, true}, true},
        {"a folder this user cannot write", {false, false, false}, false},
        {"the install bindir as an ordinary user", {false, true, true}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kv::CodecLibraryWriteWanted(c.facts), c.wanted) << c.name;
}

// The folder stands in for the install bindir; the library folder of the layout is another one.
TEST_F(CodecLibraryFileTest, InstalledProgramLeavesItsFolderAlone)
{
    const fs::path libraryDir = m_folder / "lib";
    fs::create_directory(libraryDir);
    // The layout pairs the bindir, here the test folder, with the library folder.
    const kv::CodecInstallLayout layout{m_folder, libraryDir};
    {
        SCOPED_TRACE("installed library missing: the folder gets its own copy");
        kv::EnsureCodecLibraryFile(kBytes, m_folder, layout);
        EXPECT_EQ(Entries(), (std::vector<std::string>{"gzip.dll", "lib"}));
        fs::remove(Target());
    }
    {
        SCOPED_TRACE("installed library in place");
        std::ofstream(libraryDir / "gzip.dll").close();
        kv::EnsureCodecLibraryFile(kBytes, m_folder, layout);
        EXPECT_EQ(Entries(), std::vector<std::string>{"lib"});
    }
    {
        SCOPED_TRACE("same layout, started from elsewhere");
        // With the bindir set to the library folder, the test folder is no longer the bindir and
        // gets its own copy again.
        kv::EnsureCodecLibraryFile(kBytes, m_folder, {libraryDir, libraryDir});
        EXPECT_EQ(Entries(), (std::vector<std::string>{"gzip.dll", "lib"}));
    }
}

// Root may write anywhere, so the call runs in a child that first becomes "nobody".
TEST_F(CodecLibraryFileTest, ReadOnlyFolderGetsNothing)
{
    if (!codectest::FolderPermissionBitsApply())
        GTEST_SKIP() << "no owner/group/other permission bits: Windows folders are guarded by ACLs";
    fs::permissions(m_folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read
                                  | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    EXPECT_EXIT(
        {
            if (!codectest::StopBeingRoot()) {
                std::fputs("could not become nobody\n", stderr);
                // Exit code 2 makes the death test fail, since only 0 is expected.
                std::_Exit(2);
            }
            kv::EnsureCodecLibraryFile(kBytes, m_folder);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
    // Write permission is given back so that the listing works and TearDown can delete the folder.
    fs::permissions(m_folder, fs::perms::owner_all);
    EXPECT_TRUE(Entries().empty());
}

TEST_F(CodecLibraryFileTest, NoBytesWriteNothing)
{
    // An empty file would count as present and keep the real library out for good.
    kv::EnsureCodecLibraryFile({}, m_folder);
    EXPECT_TRUE(Entries().empty());
}

} // namespace
