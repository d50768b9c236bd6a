#pragma once

#include <string>
#include <string_view>

// Conversions at the edges of the core: GBK bytes to UTF-8 for display and back, and UTF-8 bodies
// to GB18030. A GBK "character" is what the marker search walks over (text/TextScan.h): an ASCII byte,
// or a byte of 0x80 or above together with the byte after it.
namespace kv::text {

// Each character that is not valid GBK becomes one U+FFFD, so character positions stay the same.
std::string GbkToUtf8(std::string_view gbk);

// Inverse of GbkToUtf8 for every valid GBK text (the same bytes come back). A code point GBK cannot
// hold, and each invalid UTF-8 byte, becomes "?".
std::string Utf8ToGbk(std::string_view utf8);

// Converts UTF-8 to GB18030; empty when the input is not well-formed UTF-8.
std::string Utf8ToGb18030(std::string_view utf8);

} // namespace kv::text
