#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The texts of a request and a response that the web client checks or rewrites. Internal to the web
// library.
namespace kv::web {

// Raw bytes, not characters: a CR, LF or NUL anywhere, also as the second byte of a GBK character,
// would end or split the header line on the wire.
bool BreaksHeaderLine(std::string_view text);

// A header name that goes out as itself: an HTTP token (letters, digits and !#$%&'*+-.^_`|~). Any
// other byte could make it another header on the way: a colon ends the name ("Host:x" is read as
// Host), a blank at the start continues the line before, libcurl takes "Host;x" for a Host line.
bool UsableHeaderName(std::string_view name);

// Bytes that cannot stand in a request target, percent-encoded, so that no id or file name put into a
// URL can split or corrupt the request. Existing escapes stay as they are.
std::string EscapeUrl(std::string_view url);

// Leading decimal number of a text (blanks and a sign allowed before it); 0 when there is none.
// Saturates instead of overflowing.
std::int64_t DecimalValue(std::string_view text);

// A body is read only when the exact header "Content-Length: " declares a length from 1 up to `limit`.
bool PassesLengthGate(std::string_view responseHeaders, std::int64_t limit);

} // namespace kv::web
