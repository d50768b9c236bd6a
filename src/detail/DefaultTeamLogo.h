#pragma once

#include <span>

namespace kv {

// The picture shown for a team without a logo file: the bytes of a 95 × 95 GIF89a (one interlaced
// frame, 256 colours, colour index 235 transparent). Drawn by tools/logo; the same for both teams.
std::span<const unsigned char> DefaultTeamLogo();

} // namespace kv
