// Draws the program's default team logo and writes it as a GIF: a grey, diagonally hatched shield
// under an arc of five stars, with 暂无图片 ("no picture yet") on a ribbon across it.
// The output is checked in as src/detail/DefaultTeamLogo.gif; regenerate it with
//     scripts/make-default-logo.sh
#include "picture/GifWriter.h"

#include <QFont>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>

namespace {

using kv::picture::IndexedPicture;

constexpr int kSize = 95;
constexpr std::uint8_t kTransparentIndex = 235;

// Greys of the picture.
constexpr QRgb kShieldFill = 0xFFCDCDCD;
constexpr QRgb kHatch = 0xFFAEAEAE;
constexpr QRgb kShieldEdge = 0xFF808080;
constexpr QRgb kStar = 0xFF8C8C8C;
constexpr QRgb kRibbon = 0xFF6E6E6E;
constexpr QRgb kText = 0xFFFFFFFF;

const QString kFontFamily = QStringLiteral("WenQuanYi Zen Hei");

QPainterPath ShieldPath()
{
    QPainterPath path;
    path.moveTo(15, 25);
    path.quadTo(47.5, 31, 80, 25);
    path.lineTo(80, 56);
    path.cubicTo(80, 74, 64, 85, 47.5, 92);
    path.cubicTo(31, 85, 15, 74, 15, 56);
    path.closeSubpath();
    return path;
}

// A ribbon with swallow-tailed ends, wider than the shield.
QPainterPath RibbonPath()
{
    QPainterPath path;
    path.moveTo(3, 44);
    path.lineTo(92, 44);
    path.lineTo(87, 54);
    path.lineTo(92, 64);
    path.lineTo(3, 64);
    path.lineTo(8, 54);
    path.closeSubpath();
    return path;
}

QPainterPath StarPath(QPointF centre, double outer)
{
    const double inner = outer * 0.42;
    QPainterPath path;
    for (int i = 0; i < 10; ++i) {
        const double angle = -std::numbers::pi / 2 + i * std::numbers::pi / 5;
        const double r = i % 2 == 0 ? outer : inner;
        const QPointF point(centre.x() + r * std::cos(angle), centre.y() + r * std::sin(angle));
        if (i == 0)
            path.moveTo(point);
        else
            path.lineTo(point);
    }
    path.closeSubpath();
    return path;
}

QImage Draw(const QFont& font)
{
    QImage image(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    // Stars on an arc around a point far below, the middle one highest and largest.
    const QPointF arcCentre(47.5, 112);
    const double arcRadius = 101;
    for (int i = -2; i <= 2; ++i) {
        const double angle = i * 10.5 * std::numbers::pi / 180;
        const QPointF centre(arcCentre.x() + arcRadius * std::sin(angle), arcCentre.y() - arcRadius * std::cos(angle));
        painter.fillPath(StarPath(centre, i == 0 ? 8.5 : 7), QColor::fromRgba(kStar));
    }

    const QPainterPath shield = ShieldPath();
    painter.fillPath(shield, QColor::fromRgba(kShieldFill));
    painter.save();
    painter.setClipPath(shield);
    painter.setPen(QPen(QColor::fromRgba(kHatch), 2));
    for (int x = -kSize; x < kSize; x += 7)
        painter.drawLine(QPointF(x, kSize), QPointF(x + kSize, 0));
    // The edge is stroked twice as wide and clipped, so it lies wholly inside the shield.
    painter.strokePath(shield, QPen(QColor::fromRgba(kShieldEdge), 5));
    painter.restore();

    const QPainterPath ribbon = RibbonPath();
    painter.fillPath(ribbon, QColor::fromRgba(kRibbon));
    painter.setFont(font);
    painter.setPen(QColor::fromRgba(kText));
    painter.drawText(ribbon.boundingRect(), Qt::AlignCenter, QStringLiteral("\u6682\u65E0\u56FE\u7247")); // 暂无图片
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Greys only: 255 levels spread over the opaque entries, the transparent entry left white.
std::uint8_t GreyIndex(int grey)
{
    const int slot = (grey * 254 + 127) / 255;
    return static_cast<std::uint8_t>(slot < kTransparentIndex ? slot : slot + 1);
}

IndexedPicture ToPalette(const QImage& image)
{
    IndexedPicture picture;
    picture.width = image.width();
    picture.height = image.height();
    picture.transparentIndex = kTransparentIndex;
    for (int slot = 0; slot < 255; ++slot) {
        const auto level = static_cast<std::uint8_t>((slot * 255 + 127) / 254);
        picture.palette[slot < kTransparentIndex ? slot : slot + 1] = {level, level, level};
    }
    picture.palette[kTransparentIndex] = {255, 255, 255};

    // A hard edge: a pixel is either fully the shape's colour or transparent, never a blend with
    // whatever lies behind the picture.
    picture.pixels.reserve(static_cast<std::size_t>(image.width() * image.height()));
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            picture.pixels.push_back(qAlpha(pixel) < 128 ? kTransparentIndex : GreyIndex(qGray(pixel)));
        }
    }
    return picture;
}

// Reads the file back with Qt's GIF reader and compares every pixel with what was meant.
bool DecodesBackTo(const std::string& gif, const IndexedPicture& picture)
{
    const QImage decoded =
        QImage::fromData(QByteArray::fromRawData(gif.data(), static_cast<qsizetype>(gif.size())), "GIF");
    if (decoded.width() != picture.width || decoded.height() != picture.height)
        return false;
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const std::uint8_t index = picture.pixels[static_cast<std::size_t>(y * picture.width + x)];
            const QRgb got = decoded.pixel(x, y);
            const auto& want = picture.palette[index];
            const bool same =
                index == picture.transparentIndex ? qAlpha(got) == 0 : got == qRgb(want[0], want[1], want[2]);
            if (!same)
                return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.gif\n", argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QGuiApplication application(qtArgc, argv);

    QFont font(kFontFamily);
    font.setPixelSize(16);
    if (QFontInfo(font).family() != kFontFamily) {
        std::fprintf(stderr, "the font \"%s\" is not installed\n", qPrintable(kFontFamily));
        return 1;
    }

    const IndexedPicture picture = ToPalette(Draw(font));
    const std::string gif = kv::picture::EncodeGif(picture);
    if (gif.empty() || !DecodesBackTo(gif, picture)) {
        std::fprintf(stderr, "the GIF does not read back as drawn\n");
        return 1;
    }
    std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
    file.write(gif.data(), static_cast<std::streamsize>(gif.size()));
    file.close();
    if (!file) {
        std::fprintf(stderr, "could not write %s\n", argv[1]);
        return 1;
    }
    std::printf("%s: %zu bytes\n", argv[1], gif.size());
    return 0;
}
