#pragma once

#include <string>
#include <string_view>

namespace kv {

// The request lines a desktop browser of the feed's era sends first: Host, Connection, Cache-Control,
// Upgrade-Insecure-Requests, User-Agent and Accept, each ending in "\r\n". The beacon and the logo
// fetch add their own Accept-Encoding and Accept-Language lines after them.
std::string BrowserHeaderLines(std::string_view host);

} // namespace kv
