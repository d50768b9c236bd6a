#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// The platform's code page converters: glibc iconv on Linux (CodePagesIconv.cpp), code pages 936 and
// 54936 on Windows (CodePagesWin32.cpp). Internal to the text library.
namespace kv::text::codepages {

// Calls `visit` once for every two-byte code, lead byte 0x81..0xFE and trail byte 0x40..0xFE, that the
// platform's GBK decodes to exactly one UTF-16 unit.
void ForEachGbkPair(const std::function<void(unsigned lead, unsigned trail, char16_t unit)>& visit);

// Appends the GB18030 form of well-formed UTF-8 to `out`, up to the first character the converter has
// no code for; returns how many bytes of `utf8` it took (all of them when nothing stopped it).
std::size_t AppendGb18030(std::string_view utf8, std::string& out);

} // namespace kv::text::codepages
