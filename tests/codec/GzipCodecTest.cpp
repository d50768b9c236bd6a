/*
 * Checks the gzip codec against zlib in both directions, across piece boundaries and with a header
 * longer than a piece. Damaged, truncated, unframed and looping input must give an empty result.
 * Only the first member counts, and an output limit stops the result. A probe copied into a folder
 * of Chinese names must load the library beside it, or exit with 1 and a message naming the file,
 * what is wrong and what to do. The loader must also name a missing export.
 */
#include "codec/GzipCodec.h"
#include "CodecTestData.h"
#include "CodecTestPlatform.h"
#include "codec/CodecLibrary.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

using namespace codectest;
using kv::GzipCodec;

namespace {

// Being const, it lets every test call Compress and Decompress only through a const object.
const GzipCodec codec;

TEST(GzipCodec, RoundTripsAcrossPieceBoundaries)
{
    const struct
    {
        const char* name;
        std::string data;
    } cases[] = {
        {"empty", ""},
        {"one byte", "x"},
        {"exactly one piece of content", TextBytes(8192)},
        {"content larger than a piece", TextBytes(100000)},
        {"compressed form larger than a piece", RandomBytes(40000)},
        {"GBK text", std::string("\xCA\xA4\xC6\xBD\xB8\xBA") + TextBytes(9000)},
    };
    for (const auto& c : cases) {
        const std::string packed = codec.Compress(c.data);
        // Each case is checked three ways: zlib unpacks the codec's output, the codec unpacks its
        // own output, and the codec unpacks zlib's output.
        EXPECT_EQ(ZlibGunzip(packed), c.data) << c.name;
        EXPECT_EQ(codec.Decompress(packed), c.data) << c.name;
        EXPECT_EQ(codec.Decompress(ZlibGzip(c.data)), c.data) << c.name;
    }
    // Random bytes do not shrink, so 40000 of them pack to more than 8192 bytes.
    EXPECT_GT(codec.Compress(RandomBytes(40000)).size(), 8192u);
}

TEST(GzipCodec, AnythingButOneVerifiedStreamGivesNothing)
{
    const std::string content = TextBytes(30000);
    const std::string packed = ZlibGzip(content);
    std::string badCrc = packed;
    // The gzip trailer holds the CRC-32 in four bytes and then the length in four bytes. size-8 is
    // the first CRC byte and size-1 the last length byte.
    badCrc[badCrc.size() - 8] ^= 0x40;
    std::string badLength = packed;
    badLength[badLength.size() - 1] ^= 0x01;
    std::string badData = packed;
    // Bytes 20 to 59 lie past the 10-byte header, inside the deflate data.
    for (std::size_t i = 20; i < 60; ++i)
        badData[i] = static_cast<char>(0xFF);

    const struct
    {
        const char* name;
        std::string input;
    } cases[] = {
        {"empty input", ""},
        {"a PNG sent without content coding", kPngStart + RandomBytes(500)},
        {"deflate data without gzip framing", packed.substr(10)},
        {"CRC-32 altered", badCrc},
        {"length altered", badLength},
        {"invalid deflate data", badData},
        {"truncated in the data", packed.substr(0, packed.size() / 2)},
        {"truncated in the trailer", packed.substr(0, packed.size() - 3)},
        {"header only", packed.substr(0, 10)},
        // Found by fuzzing: a header cut short inside its comment was taken without output, offered
        // again and, holding no zero byte, taken again as more comment, for ever.
        {"header cut short in its comment", "\x1F\x8B\x08\x10"
                                            "abcd"
                                            "\x02\x03"
                                            "no end"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(codec.Decompress(c.input), "") << c.name;
}

// The same fault as a header cut short: the first piece of this stream gives no output, and it was
// offered again and misread, so a valid stream gave nothing.
TEST(GzipCodec, HeaderLongerThanAPiece)
{
    const std::string content = TextBytes(20000);
    // FLG.FNAME with a file name of 10000 bytes, then zlib's deflate data and trailer.
    const std::string named = std::string("\x1F\x8B\x08\x08\0\0\0\0\0\x03", 10) + std::string(10000, 'n') + '\0'
                              + ZlibGzip(content).substr(10);
    EXPECT_EQ(ZlibGunzip(named), content);
    EXPECT_EQ(codec.Decompress(named), content);
}

TEST(GzipCodec, OnlyTheFirstMemberCounts)
{
    // A second member or trailing junk after the first stream is ignored, not treated as an error.
    EXPECT_EQ(codec.Decompress(ZlibGzip("first") + ZlibGzip("second")), "first");
    EXPECT_EQ(codec.Decompress(ZlibGzip("first") + "trailing junk"), "first");
}

TEST(GzipCodec, OutputLimit)
{
    const std::string content = TextBytes(20000);
    const std::string packed = ZlibGzip(content);
    // The limit is inclusive: exactly the content size passes, and one byte less gives empty.
    EXPECT_EQ(codec.Decompress(packed, content.size()), content);
    EXPECT_EQ(codec.Decompress(packed, content.size() - 1), "");
    // A bomb: 64 MiB of zeros in about 64 KiB, stopped at the first piece over 1 MiB.
    const std::string bomb = ZlibGzip(std::string(64u << 20, '\0'));
    // 64u << 20 is 67108864 bytes of content, and the limit 1u << 20 is 1048576 bytes.
    EXPECT_EQ(codec.Decompress(bomb, 1u << 20), "");
}

// Runs a copy of the probe program from `folder`, which holds whatever codec file the case put there.
int RunProbeFrom(const std::filesystem::path& folder, std::string& output)
{
    // The copy keeps the probe's own file name, so folder holds both the probe and whatever the
    // case made.
    const auto probe = folder / std::filesystem::path(CODEC_PROBE_PATH).filename();
    std::filesystem::copy_file(CODEC_PROBE_PATH, probe, std::filesystem::copy_options::overwrite_existing);
    return codectest::RunProgram(probe, output);
}

TEST(GzipCodec, LoadsFromTheProgramFolderOrStopsWithAMessageTheUserCanActOn)
{
    // Skipped when a file of the library's name exists in the current directory, where it could be
    // found in place of the one under test.
    if (std::filesystem::exists(std::filesystem::path(kv::codec::kLibraryFileName)))
        GTEST_SKIP();
    std::random_device random;
    // A user's folder of Chinese names with a space: 张三/足球 统计.
    const auto folder = std::filesystem::temp_directory_path() / ("kv-codec-" + std::to_string(random()))
                        / std::filesystem::path(u8"\u5F20\u4E09")
                        / std::filesystem::path(u8"\u8DB3\u7403 \u7EDF\u8BA1");
    std::filesystem::create_directories(folder);
    const auto own = folder / "gzip.dll";
    // u8string gives the path as UTF-8 bytes, the form the message is searched for.
    const std::u8string ownText = own.u8string();
    const std::string shownFile(ownText.begin(), ownText.end());
    std::string output;

    std::filesystem::copy_file(CODEC_LIBRARY_PATH, own);
    EXPECT_EQ(RunProbeFrom(folder, output), 0);
    EXPECT_EQ(output, "ok\n");
    // Removed so that each case below starts with no entry before its make step.
    std::filesystem::remove(own);

    const struct
    {
        const char* name;
        void (*make)(const std::filesystem::path& own);
        const char* says;   // what is wrong
        const char* advice; // what to do
    } cases[] = {
        {"an empty file", [](const std::filesystem::path& file) { std::ofstream(file).close(); },
         "\xE6\x97\xA0\xE6\xB3\x95\xE5\x8A\xA0\xE8\xBD\xBD ",                                    // 无法加载
         "\xE8\xAF\xB7\xE5\x88\xA0\xE9\x99\xA4\xE5\xAE\x83"},                                    // 请删除它
        {"no file", [](const std::filesystem::path&) {}, "\xE4\xB8\x8D\xE5\xAD\x98\xE5\x9C\xA8", // 不存在
         "\xE6\x82\xA8\xE5\x8F\xAF\xE4\xBB\xA5\xE5\x86\x99\xE5\x85\xA5"},                        // 您可以写入
        {"a folder of that name", [](const std::filesystem::path& file) { std::filesystem::create_directory(file); },
         "\xE6\x98\xAF\xE4\xB8\x80\xE4\xB8\xAA\xE6\x96\x87\xE4\xBB\xB6\xE5\xA4\xB9", // 是一个文件夹
         "\xE6\x94\xB9\xE5\x90\x8D"},                                                // 改名
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make(own);
        // Every broken case must end with exit code 1, not 0 and not a crash.
        EXPECT_EQ(RunProbeFrom(folder, output), 1);
        // 无法加载编解码库 gzip.dll
        EXPECT_NE(output.find("\xE6\x97\xA0\xE6\xB3\x95\xE5\x8A\xA0\xE8\xBD\xBD\xE7\xBC\x96\xE8\xA7\xA3"
                              "\xE7\xA0\x81\xE5\xBA\x93 gzip.dll"),
                  std::string::npos)
            << output;
        EXPECT_NE(output.find(shownFile), std::string::npos) << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << output;
        EXPECT_NE(output.find(c.advice), std::string::npos) << output;
        // remove works on the empty file and the empty folder alike, and does nothing when no
        // entry was made.
        std::filesystem::remove(own);
    }

    // Two steps up reach the random kv-codec folder, so the whole tree made for this test goes.
    std::filesystem::remove_all(folder.parent_path().parent_path());
}

TEST(GzipCodec, LoaderNamesAMissingFunction)
{
    kv::codec::CodecFunctions functions;
    std::string error;
    // The library from the platform helper exports no codec functions. The error must name
    // InitCompression, and decompress must stay null.
    EXPECT_FALSE(kv::codec::LoadCodecLibraryFrom(codectest::LibraryWithoutCodecFunctions(), functions, error));
    EXPECT_NE(error.find("InitCompression"), std::string::npos) << error;
    EXPECT_EQ(functions.decompress, nullptr);
}

} // namespace
