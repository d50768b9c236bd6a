#pragma once

#include <string_view>

#include <windows.h>

namespace kv::win32 {

// The bytes of a GIF, PNG or JPEG file decoded through WIC (the first frame of an animated GIF) and
// stretched to width x height in both directions, laid over `background` where the picture is
// transparent. nullptr for empty bytes, another format or a file that cannot be read. The caller owns
// the bitmap. Needs COM on the calling thread.
HBITMAP DecodePicture(std::string_view bytes, int width, int height, COLORREF background);

} // namespace kv::win32
