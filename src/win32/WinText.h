#pragma once

#include <string>
#include <string_view>

// The only crossing between the core's GBK texts and the UTF-16 texts of Win32 controls.
namespace kv::win32 {

std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view text);
std::wstring FromGbk(std::string_view gbk);
std::string ToGbk(std::wstring_view text);

} // namespace kv::win32
