#pragma once

#include <string_view>
#include <vector>

#include <windows.h>

namespace kv::win32 {

// A picture ready for a picture box: one bitmap, or the frames of an animated GIF with how long each
// is shown. The bitmaps belong to whoever holds the picture (Release).
struct Picture
{
    std::vector<HBITMAP> frames;
    std::vector<UINT> delaysMs;

    bool Empty() const { return frames.empty(); }
    void Release();
};

// The bytes of a GIF, PNG or JPEG file decoded through WIC and stretched to width x height in both
// directions, laid over `background` where the picture is transparent; an animated GIF gives each of
// its frames as it is seen in turn (at most kMaxPictureFrames). Empty for empty bytes, another format, a
// file that cannot be read, or a picture beyond the pixel budget: its size is read first, so such a
// picture is never decoded. Any thread (one without COM joins it for its life): the window
// decodes logos on the thread that hands them over, not on its own.
Picture DecodePicture(std::string_view bytes, int width, int height, COLORREF background);

} // namespace kv::win32
