/*
 * Converts definition pixels to a given scale and finds the largest scale, at most the screen's,
 * at which the window fits its room.
 */
#include "base/WindowScale.h"

#include "base/WindowDefinition.h"

#include <algorithm>
#include <cstdint>

namespace kv {

int ScalePixels(int pixels, int scale)
{
    const std::int64_t product = std::int64_t{pixels} * scale;
    const std::int64_t half = kDefinitionScale / 2;
    // The product is taken in 64 bits so it cannot overflow int; half a unit is added to the
    // magnitude, e.g. 1229 at 120 gives 147480, plus 48, over 96, which is 1536.
    return static_cast<int>(product >= 0 ? (product + half) / kDefinitionScale
                                         : -((-product + half) / kDefinitionScale));
}

bool WindowFits(int scale, const WindowRoom& room)
{
    return ScalePixels(kClientWidth, scale) + room.frameWidth <= room.width
           && ScalePixels(kClientHeight, scale) + room.frameHeight <= room.height;
}

int FittingScale(int wanted, const WindowRoom& room)
{
    int scale = std::max(wanted, kSmallestScale);
    // Steps down one at a time and stops at 48 even when the window still does not fit.
    while (scale > kSmallestScale && !WindowFits(scale, room))
        --scale;
    return scale;
}

} // namespace kv
