// Draws the program's icon: a football on a green rounded square with the lines of a pitch.
// Each size is drawn on its own rather than scaled down from the largest, so small sizes stay sharp.
// The output is checked in under data/icons/hicolor; regenerate it with
//     scripts/make-app-icon.sh
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstdio>
#include <numbers>

namespace {

constexpr int kSizes[] = {16, 24, 32, 48, 64, 128, 256};

// The design is laid out on a 256-unit square.
constexpr double kUnits = 256;

const QColor kPitch(0x2E, 0x8B, 0x3A);
const QColor kPitchEdge(0x1E, 0x5E, 0x27);
const QColor kLine(255, 255, 255, 150);
const QColor kBall(0xFA, 0xFA, 0xFA);
const QColor kPatch(0x22, 0x22, 0x22);

QPolygonF Pentagon(QPointF centre, double radius, double turn)
{
    QPolygonF polygon;
    for (int i = 0; i < 5; ++i) {
        const double angle = turn - std::numbers::pi / 2 + i * 2 * std::numbers::pi / 5;
        polygon << QPointF(centre.x() + radius * std::cos(angle), centre.y() + radius * std::sin(angle));
    }
    return polygon;
}

void DrawBall(QPainter& painter, QPointF centre, double radius)
{
    QPainterPath ball;
    ball.addEllipse(centre, radius, radius);
    painter.fillPath(ball, kBall);

    painter.save();
    painter.setClipPath(ball);
    const QPolygonF middle = Pentagon(centre, radius * 0.36, 0);
    painter.setPen(QPen(kPatch, radius * 0.06, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // A seam from each corner of the middle patch out to a patch cut by the rim.
    for (int i = 0; i < 5; ++i) {
        const double angle = -std::numbers::pi / 2 + i * 2 * std::numbers::pi / 5;
        const QPointF outer(centre.x() + radius * 1.02 * std::cos(angle), centre.y() + radius * 1.02 * std::sin(angle));
        painter.drawLine(middle[i], outer);
        painter.setBrush(kPatch);
        painter.drawPolygon(Pentagon(outer, radius * 0.34, std::numbers::pi / 5));
    }
    painter.drawPolygon(middle);
    painter.restore();

    painter.setPen(QPen(kPatch, radius * 0.07));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(centre, radius, radius);
}

QImage Draw(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / kUnits, size / kUnits);

    const QRectF square(8, 8, 240, 240);
    painter.setPen(QPen(kPitchEdge, 8));
    painter.setBrush(kPitch);
    painter.drawRoundedRect(square, 44, 44);

    // Halfway line and centre circle; too fine to show at the smallest sizes.
    if (size >= 32) {
        painter.setPen(QPen(kLine, 7));
        painter.setBrush(Qt::NoBrush);
        painter.drawLine(QPointF(128, 14), QPointF(128, 242));
        painter.drawEllipse(QPointF(128, 128), 96, 96);
    }
    DrawBall(painter, QPointF(128, 128), 70);
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s HICOLOR_FOLDER\n", argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QGuiApplication application(qtArgc, argv);

    const QDir root(QString::fromLocal8Bit(argv[1]));
    for (const int size : kSizes) {
        const QString folder = QStringLiteral("%1x%1/apps").arg(size);
        const QString file = root.filePath(folder + QStringLiteral("/kickvane.png"));
        if (!root.mkpath(folder) || !Draw(size).save(file, "PNG")) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
