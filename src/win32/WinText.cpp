/*
 * Converts text between UTF-8, UTF-16 and GBK with the Win32 code-page calls. GBK never goes
 * straight to UTF-16: it passes through UTF-8 by way of the text module, in both directions. Empty
 * or unconvertible input gives an empty result.
 */
#include "win32/WinText.h"

#include "text/Gbk.h"

#include <windows.h>

namespace kv::win32 {

std::wstring Wide(std::string_view utf8)
{
    if (utf8.empty())
        return {};
    // This first call has no buffer and only measures: it returns the number of UTF-16 units
    // needed, or 0 when the conversion fails.
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), size);
    return text;
}

std::string Utf8(std::wstring_view text)
{
    if (text.empty())
        return {};
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size, nullptr,
                            nullptr);
    return utf8;
}

std::wstring FromGbk(std::string_view gbk)
{
    return Wide(text::GbkToUtf8(gbk));
}

std::string ToGbk(std::wstring_view text)
{
    return text::Utf8ToGbk(Utf8(text));
}

} // namespace kv::win32
