#pragma once

#include <QImage>
#include <QSize>

#include <string_view>
#include <vector>

namespace kv::gui {

// A picture ready for a picture box: one image, or the frames of an animated GIF with how long each is
// shown, every one already at the box's size.
struct Picture
{
    std::vector<QImage> frames;
    std::vector<int> delaysMs;

    bool empty() const { return frames.empty(); }
};

// The bytes of a GIF, PNG or JPEG file decoded and stretched to `size` in both directions; an animated
// GIF gives its frames as they are seen in turn (at most kMaxPictureFrames). Empty for empty bytes,
// another format, a file that cannot be read, or a picture beyond the pixel budget (its size is read
// first, so such a picture is never decoded). A picture that can be is scaled down as it is read. Any
// thread: the window decodes logos on the thread that hands them over, not on its own.
Picture DecodePicture(std::string_view bytes, QSize size);

// Loads the GIF and JPEG decoders (Qt plugins) on the calling thread, the GUI thread at start-up. A
// library that keeps thread-local data and is first loaded by a logo thread makes LeakSanitizer's
// thread walk fail at exit.
void LoadPictureDecoders();

} // namespace kv::gui
