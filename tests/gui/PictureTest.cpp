// The picture boxes through the window's port: pictures decoded on the caller's thread, stretched to
// the box, animations played, and pictures beyond the pixel budget refused before they are decoded.
#include "guisupport/TestPictures.h"
#include "guisupport/WindowFixture.h"
#include "support/ProcessMemory.h"

#include "detail/DefaultTeamLogo.h"
#include "gui/Controls.h"

#include <QBuffer>
#include <QImageWriter>
#include <QTimer>

namespace kv::gui::test {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

std::string Encoded(const QImage& image, const char* format, bool progressive = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setProgressiveScanWrite(progressive);
    if (!writer.write(image))
        return {};
    return bytes.toStdString();
}

std::string Solid(const char* format, QSize size, QColor colour, bool progressive = false)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return Encoded(image, format, progressive);
}

class PictureTest : public WindowTest
{
protected:
    PictureBox& Box(const char* name) const { return *Find<PictureBox>(name); }
    QImage Shown(const char* name) const { return Box(name).pixmap().toImage(); }
    QColor Middle(const char* name) const
    {
        const QImage image = Shown(name);
        return image.pixelColor(image.width() / 2, image.height() / 2);
    }
};

TEST_F(PictureTest, PicturesAreDecodedOnTheCallersThreadAndStretchedToTheBox)
{
    const std::string gif(reinterpret_cast<const char*>(DefaultTeamLogo().data()), DefaultTeamLogo().size());
    const std::string garbage = "GIF89a not really";
    struct Case
    {
        const char* what;
        std::string bytes;
        bool shown;
        QColor middle; // invalid: not checked
    } const cases[] = {
        {"gif", gif, true, {}},
        {"png", kv::test::SolidPng(20, 10, {200, 30, 40}), true, QColor(200, 30, 40)},
        {"jpeg", Solid("jpeg", {300, 160}, QColor(20, 40, 220)), true, QColor(20, 40, 220)},
        {"bmp is not taken", Solid("bmp", {8, 8}, Qt::green), false, {}},
        {"garbage", garbage, false, {}},
        {"empty", "", false, {}},
    };
    const QSize inside = Box("图片框2").pictureSize();
    ASSERT_FALSE(inside.isEmpty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_port->SetPicture("图片框2", gif); // something to replace
        RunOnWorker([&] { m_port->SetPicture("图片框2", c.bytes); });
        EXPECT_EQ(Box("图片框2").hasPicture(), c.shown);
        if (c.shown) {
            EXPECT_EQ(Shown("图片框2").size(), inside) << "stretched to the box";
        }
        if (c.shown && c.middle.isValid()) {
            EXPECT_NEAR(Middle("图片框2").red(), c.middle.red(), 8);
            EXPECT_NEAR(Middle("图片框2").green(), c.middle.green(), 8);
            EXPECT_NEAR(Middle("图片框2").blue(), c.middle.blue(), 8);
        }
    }

    // Only while still wanted, asked on the GUI thread.
    bool asked = false;
    m_port->SetPictureIf("图片框1", gif, [] { return true; });
    RunOnWorker([&] {
        m_port->SetPictureIf("图片框1", "", [&] {
            asked = true;
            return false;
        });
    });
    EXPECT_TRUE(asked);
    EXPECT_TRUE(Box("图片框1").hasPicture());
}

TEST_F(PictureTest, AnAnimatedPicturePlays)
{
    // A 1 x 1 GIF of two frames, 100 ms each: red, then blue. Each frame's image data is one LZW code
    // for its colour between a clear code and the end code.
    using namespace std::string_literals;
    const std::string frameHead = "\x21\xF9\x04\x04\x0A\x00\x00\x00"s              // 100 ms, keep the frame
                                  "\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02"s; // at 0,0, 1 x 1
    const std::string gif = "GIF89a\x01\x00\x01\x00\x80\x00\x00"s                  // 1 x 1, two colours
                            "\xFF\x00\x00\x00\x00\xFF"s                            // red, blue
                            "\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"s         // for ever
                            + frameHead + "\x02\x44\x01\x00"s                      // colour 0
                            + frameHead + "\x02\x4C\x01\x00"s                      // colour 1
                            + "\x3B"s;
    RunOnWorker([&] { m_port->SetPicture("图片框1", gif); });
    EXPECT_EQ(Middle("图片框1"), QColor(Qt::red));
    EXPECT_TRUE(ProcessEventsUntil([&] { return Middle("图片框1") == QColor(Qt::blue); }, 3000))
        << "the second frame never came";
    EXPECT_TRUE(ProcessEventsUntil([&] { return Middle("图片框1") == QColor(Qt::red); }, 3000))
        << "it did not start again";

    // A still picture stops it.
    m_port->SetPicture("图片框1", kv::test::SolidPng(4, 4, {0, 200, 0}));
    ProcessEventsUntil([] { return false; }, 400);
    EXPECT_EQ(Middle("图片框1"), QColor(0, 200, 0));
}

// Small files of pictures too large for any logo: their size is read first and they are never
// decoded, so the box stays empty, the GUI thread never waits and memory does not grow. A picture at
// the budget's edge is shown, decoded a few rows at a time.
TEST_F(PictureTest, PicturesBeyondThePixelBudgetLeaveTheBoxEmpty)
{
    struct Case
    {
        const char* what;
        std::string bytes;
        bool shown;
    } const cases[] = {
        {"5600 x 5600 png", kv::test::SolidPng(5600, 5600, {200, 30, 40}), false},
        {"4097 x 4096 png", kv::test::SolidPng(4097, 4096, {200, 30, 40}), false},
        {"4096 x 4096 png, read a few rows at a time", kv::test::SolidPng(4096, 4096, {200, 30, 40}), true},
        {"1100 x 1000 interlaced png, decoded whole", kv::test::SolidPng(1100, 1000, {200, 30, 40}, true), false},
        {"1000 x 1000 interlaced png", kv::test::SolidPng(1000, 1000, {200, 30, 40}, true), true},
        {"1100 x 1000 progressive jpeg", Solid("jpeg", {1100, 1000}, Qt::blue, true), false},
        {"3000 x 3000 sequential jpeg", Solid("jpeg", {3000, 3000}, Qt::blue), true},
        {"gif of a 1 x 1 screen with a 65535 x 65535 frame", kv::test::GifOfSizes(1, 1, 65535, 65535), false},
        {"gif of a 2000 x 2000 screen", kv::test::GifOfSizes(2000, 2000, 1, 1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.bytes.empty());
        m_port->SetPicture("图片框1", kv::test::SolidPng(4, 4, {0, 200, 0})); // something to replace

        // The GUI thread's longest wait between two ticks of a 5 ms timer while the worker hands it over.
        qint64 longestStallMs = 0;
        QElapsedTimer sinceTick;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, &ticker,
                         [&] { longestStallMs = std::max(longestStallMs, sinceTick.restart()); });
        ASSERT_TRUE(kv::test::ResetPeakResidentSize());
        const long long residentBefore = kv::test::ProcessStatusBytes("VmRSS");
        ticker.start(5);
        sinceTick.start();
        RunOnWorker([&] { m_port->SetPicture("图片框1", c.bytes); });
        ticker.stop();

        EXPECT_EQ(Box("图片框1").hasPicture(), c.shown);
        // Decoding such a picture on the GUI thread stalls it for most of a second (far longer under a
        // sanitizer); the bounds leave room for a machine busy with other tests.
        EXPECT_LT(longestStallMs, kSanitized ? 1000 : 300);
        if (!kSanitized) {
            EXPECT_LT(kv::test::ProcessStatusBytes("VmHWM"), residentBefore + (6 << 20)) << "a few MiB at most";
        }
    }
}

} // namespace
} // namespace kv::gui::test
