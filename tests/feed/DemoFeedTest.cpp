/*
 * Checks the generated demo feed, using the offscreen GUI for image decoding. The payload must
 * depend only on its seed, survive a GBK round trip, hold no NUL byte and parse into exactly one
 * fully filled record per match. The logos written from a payload must match MakeDemoLogo byte for
 * byte and decode as 64×64 pictures, in three formats, with plain corners and differing centres.
 */
#include "DemoLogo.h"
#include "DemoPayload.h"
#include "support/OffscreenGui.h"

#include "feed/MatchRecord.h"
#include "text/Gbk.h"
#include "text/TextScan.h"

#include <QGuiApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include <unistd.h>

using namespace kv;

namespace {

TEST(DemoFeed, PayloadParsesIntoOneFullRowPerMatch)
{
    const std::string payload = MakeDemoPayload(60, 11);
    // The same count and seed must give identical bytes, while another seed must change them.
    EXPECT_EQ(payload, MakeDemoPayload(60, 11)) << "same seed, same bytes";
    EXPECT_NE(payload, MakeDemoPayload(60, 12));
    EXPECT_EQ(text::Utf8ToGbk(text::GbkToUtf8(payload)), payload) << "valid GBK throughout";
    EXPECT_EQ(payload.find('\0'), std::string::npos);

    int rows = 0;
    int emptyLogos = 0;
    // Lines that ParseMatchRecord rejects are skipped, so only record lines are counted.
    text::ForEachPiece(payload, "\r\n", [&](std::string_view line) {
        const auto row = feed::ParseMatchRecord(line);
        if (!row)
            return;
        ++rows;
        for (int column = 0; column < 33; ++column)
            EXPECT_FALSE(row->cells[static_cast<std::size_t>(column)].empty())
                << "row " << rows << " column " << column;
        // Cells 33 and 34 may be empty, so they are left out of the non-empty check and only
        // tallied.
        emptyLogos += row->cells[33].empty() + row->cells[34].empty();
        // Kick-off time "yyyy-mm-dd hh:mm", results of twenty marks each side, shots as a slash pair of
        // wide pairs, a rating pair.
        EXPECT_EQ(row->cells[0].size(), 16u);
        // Each mark is three UTF-8 bytes: 20 × 3 = 60 per side, 120 for both, plus 2 gives 122.
        EXPECT_EQ(text::GbkToUtf8(row->cells[9]).size(), (20 * 3) * 2 + 2) << "20 Chinese marks a side";
        // 20 letters per side, 40 for both, plus 2 gives 42 bytes.
        EXPECT_EQ(row->cells[12].size(), 20u * 2 + 2) << "20 W/D/L letters a side";
        EXPECT_NE(text::Find(row->cells[21], "/"), text::npos);
        EXPECT_NE(text::Find(row->cells[21], "\xA3\xA8"), text::npos);
        EXPECT_EQ(row->cells[4].size(), std::string("7.25(6.80)").size());
    });
    EXPECT_EQ(rows, 60);
    EXPECT_GT(emptyLogos, 0) << "some teams use the default logo";
    EXPECT_FALSE(text::Between(payload, "DATA3", "DATA3").empty());
    EXPECT_FALSE(text::Between(payload, "DATA4", "DATA4").empty());
    // With zero matches the payload must contain no comma at all.
    EXPECT_EQ(MakeDemoPayload(0, 1).find(','), std::string::npos) << "no matches, no record lines";
}

TEST(DemoFeed, LogosDecodeAsDistinctPictures)
{
    kv::test::EnsureGuiApplication();

    // The process id keeps parallel runs apart, and clearing the directory first removes files
    // left by an earlier run.
    const auto dir = std::filesystem::temp_directory_path() / ("kickvane-logos-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    const std::string payload = MakeDemoPayload(40, 5);
    const int written = MakeDemoLogos(payload, dir);
    ASSERT_GT(written, 0);

    std::set<std::string> extensions;
    std::set<QRgb> centreColours;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        ++files;
        std::ifstream file(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes, MakeDemoLogo(entry.path().filename().string()));
        const QImage image =
            QImage::fromData(QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())));
        ASSERT_FALSE(image.isNull()) << entry.path();
        EXPECT_EQ(image.size(), QSize(64, 64)) << entry.path();
        const QRgb corner = image.pixel(0, 0);
        EXPECT_TRUE(qAlpha(corner) == 0 || (qRed(corner) > 240 && qGreen(corner) > 240 && qBlue(corner) > 240))
            << "plain background " << entry.path();
        // The mask drops alpha and the low four bits of each channel, so only coarse colour
        // differences count as distinct.
        centreColours.insert(image.pixel(20, 40) & 0xF0F0F0u);
        extensions.insert(entry.path().extension().string());
    }
    EXPECT_EQ(files, written);
    EXPECT_EQ(extensions, (std::set<std::string>{".gif", ".jpg", ".png"}));
    EXPECT_GT(centreColours.size(), 3u) << "the shields differ in colour";
    // A name whose extension is outside gif, jpg and png gives no logo bytes.
    EXPECT_EQ(MakeDemoLogo("1.bmp"), "");
    std::filesystem::remove_all(dir);
}

} // namespace
