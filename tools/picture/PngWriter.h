#pragma once

#include "IndexedPicture.h"

#include <string>

namespace kv::picture {

// A PNG file, 8-bit RGBA, one IDAT chunk; the transparent index becomes alpha 0. Empty when the
// pixels do not match the size.
std::string EncodePng(const IndexedPicture& picture);

} // namespace kv::picture
