// Saves a picture of an X window, found by its id, for the README's screenshot.
// Usage: kickvane_window_grab WINDOW_ID OUTPUT.png
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>
#include <string>

int main(int argc, char* argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s WINDOW_ID OUTPUT.png\n", argv[0]);
        return 2;
    }
    const std::string window = argv[1];
    const QString output = QString::fromLocal8Bit(argv[2]);
    int qtArgc = 1;
    QGuiApplication application(qtArgc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    const WId id = static_cast<WId>(std::stoull(window, nullptr, 0));
    const QPixmap picture = screen ? screen->grabWindow(id) : QPixmap();
    if (picture.isNull() || !picture.save(output, "PNG")) {
        std::fprintf(stderr, "could not grab window %s\n", window.c_str());
        return 1;
    }
    return 0;
}
