#pragma once

#include "KickvaneConfig.h"

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

namespace kv {

// A logo body or its unpacked picture above this size counts as a failed download.
inline constexpr std::size_t kMaxLogoBytes = 8u << 20;

// Downloads one team logo: a plain-HTTP GET of "/Image/team/images/" + fileName from `imageHost`
// (host[:port], also the Host header), the body always unpacked as gzip. Returns the picture file's
// bytes, or empty bytes on any failure (no answer, not gzip, a bad stream, too large). Each request
// time-out is 5000 ms. Nothing is cached. Once `cancel` (when given) reads true the request is
// abandoned within about 100 ms and the result is empty.
std::string FetchTeamLogo(std::string_view fileName, std::string_view imageHost = config::kImageHost,
                          const std::atomic<bool>* cancel = nullptr);

// The request's eight header lines, each ending in "\r\n".
std::string TeamLogoHeaderBlock(std::string_view imageHost);

} // namespace kv
