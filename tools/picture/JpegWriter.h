#pragma once

#include "IndexedPicture.h"

#include <string>

namespace kv::picture {

// A baseline JPEG file (4:4:4) of a picture whose sides are multiples of 8; empty for another size.
// The transparent index is drawn in its palette colour.
std::string EncodeJpeg(const IndexedPicture& picture);

} // namespace kv::picture
