#pragma once

#include <string>
#include <string_view>

namespace kv {

// Merges name=value pairs (separated by ";" or "; ") into a stored cookie text: a known name replaces
// its stored entry in place, new names are appended, empty and "deleted" values drop the entry, pieces
// without "=" are no entries. Result entries are separated by "; ", with blanks (ASCII and the GBK
// full-width A1 A1) trimmed from their ends.
std::string MergeCookies(std::string_view oldCookies, std::string_view newCookies);

// The cookie text a response sets: the values of its "Set-Cookie: " lines (header lines each ending in
// "\r\n"), last line first, each followed by ";", merged into nothing stored.
std::string CookiesOfResponse(std::string_view responseHeaders);

} // namespace kv
