// Acts on an X window from outside, for the end-to-end scripts:
//   kickvane_window_tool close WINDOW_ID
//       asks the window to close as the window manager's close button would (WM_DELETE_WINDOW);
//   kickvane_window_tool pixels WINDOW_ID X Y WIDTH HEIGHT
//       prints a digest of what the window shows in that rectangle, so a script can tell whether the
//       program has drawn something new there.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int Close(Display* display, Window window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    return XSendEvent(display, window, False, NoEventMask, &event) ? 0 : 1;
}

int Pixels(Display* display, Window window, char* argv[])
{
    const int x = std::atoi(argv[0]);
    const int y = std::atoi(argv[1]);
    const auto width = static_cast<unsigned>(std::atoi(argv[2]));
    const auto height = static_cast<unsigned>(std::atoi(argv[3]));
    XImage* image = XGetImage(display, window, x, y, width, height, AllPlanes, ZPixmap);
    if (!image) {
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
    std::printf("%016" PRIx64 "\n", digest);
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    const bool close = argc == 3 && std::strcmp(argv[1], "close") == 0;
    const bool pixels = argc == 7 && std::strcmp(argv[1], "pixels") == 0;
    if (!close && !pixels) {
        std::fprintf(stderr, "usage: %s close WINDOW_ID | pixels WINDOW_ID X Y WIDTH HEIGHT\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    const Window window = std::strtoul(argv[2], nullptr, 0);
    const int status = close ? Close(display, window) : Pixels(display, window, argv + 3);
    XCloseDisplay(display); // flushes the requests
    return status;
}
