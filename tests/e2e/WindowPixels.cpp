// Prints a digest of what an X window shows in a rectangle, so a script can tell whether the program
// has drawn something new there. Usage: kickvane_window_pixels WINDOW_ID X Y WIDTH HEIGHT
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[])
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s WINDOW_ID X Y WIDTH HEIGHT\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    const Window window = std::strtoul(argv[1], nullptr, 0);
    const int x = std::atoi(argv[2]);
    const int y = std::atoi(argv[3]);
    const auto width = static_cast<unsigned>(std::atoi(argv[4]));
    const auto height = static_cast<unsigned>(std::atoi(argv[5]));
    XImage* image = XGetImage(display, window, x, y, width, height, AllPlanes, ZPixmap);
    if (!image) {
        XCloseDisplay(display);
        std::fprintf(stderr, "cannot read the window\n");
        return 1;
    }
    std::uint64_t digest = 14695981039346656037ull; // FNV-1a
    for (int row = 0; row < static_cast<int>(height); ++row) {
        for (int column = 0; column < static_cast<int>(width); ++column) {
            digest ^= XGetPixel(image, column, row);
            digest *= 1099511628211ull;
        }
    }
    XDestroyImage(image);
    XCloseDisplay(display);
    std::printf("%016" PRIx64 "\n", digest);
    return 0;
}
