#include "guisupport/WindowFixture.h"

#include "base/WindowDefinition.h"
#include "base/WindowScale.h"
#include "gui/Controls.h"

#include <QHeaderView>
#include <QScreen>

#include <iostream>

namespace kv::gui::test {

namespace {

// The window at its scale: the client size, every control's rectangle, its font and the list's columns
// are the table's times the scale, and the window in its frame fits the screen's available area.
void ExpectWindowAtItsScale(const MainWindow& window, const QScreen& screen)
{
    const int scale = window.scale();
    const QRect area = screen.availableGeometry();
    const WindowRoom room{area.width(), area.height(), kOuterWidth - kClientWidth, kOuterHeight - kClientHeight};
    SCOPED_TRACE(screen.name().toStdString() + " " + std::to_string(area.width()) + "x" + std::to_string(area.height())
                 + ", scale " + std::to_string(scale));

    EXPECT_EQ(window.size(), QSize(ScalePixels(kClientWidth, scale), ScalePixels(kClientHeight, scale)));
    EXPECT_EQ(window.minimumSize(), window.maximumSize()) << "fixed size";
    EXPECT_LE(window.width() + room.frameWidth, area.width());
    EXPECT_LE(window.height() + room.frameHeight, area.height());
    if (scale < kDefinitionScale) {
        EXPECT_FALSE(ScalePixels(kClientWidth, scale + 1) + room.frameWidth <= area.width()
                     && ScalePixels(kClientHeight, scale + 1) + room.frameHeight <= area.height())
            << "a larger scale would have fitted";
    } else {
        EXPECT_EQ(scale, kDefinitionScale) << "as defined where it fits: Qt scales it to the screen";
    }

    for (const ControlDef& def : MainWindowControls()) {
        SCOPED_TRACE(def.name);
        QWidget* widget = window.control(QString::fromUtf8(def.name));
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->geometry(), QRect(ScalePixels(def.x, scale), ScalePixels(def.y, scale),
                                            ScalePixels(def.width, scale), ScalePixels(def.height, scale)));
        if (def.fontPixels > 0) {
            EXPECT_EQ(widget->font().pixelSize(), ScalePixels(def.fontPixels, scale));
        }
        if (const auto* edit = qobject_cast<const RichEditBox*>(widget)) {
            EXPECT_DOUBLE_EQ(edit->font().pointSizeF(), 9.0 * scale / kDefinitionScale);
        }
    }
    const auto columns = ReportColumns();
    for (std::size_t c = 0; c < columns.size(); ++c) {
        if (columns[c].width != 0) {
            EXPECT_EQ(window.reportList().columnWidth(static_cast<int>(c)), ScalePixels(columns[c].width, scale))
                << "column " << c;
        }
    }
}

// On a 1920 x 1080 screen the window is as defined; on a 1366 x 768 laptop screen at 125 % (the test
// WindowScale.OnALaptopScreenAt125) it is too large as defined and takes the largest scale that fits.
TEST(WindowScale, FitsTheAvailableAreaOfItsScreen)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    MainWindow window;
    ExpectWindowAtItsScale(window, *screen);
    const QRect area = screen->availableGeometry();
    std::cout << screen->name().toStdString() << ": available " << area.width() << "x" << area.height() << ", scale "
              << window.scale() << std::endl;
    if (area.width() >= kOuterWidth && area.height() >= kOuterHeight) {
        EXPECT_EQ(window.scale(), kDefinitionScale);
    } else {
        EXPECT_LT(window.scale(), kDefinitionScale);
    }

    window.showCentred();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(area.contains(window.geometry())) << "the client area on the screen";
    ExpectWindowAtItsScale(window, *screen);
}

} // namespace

} // namespace kv::gui::test
