#include "text/CodePages.h"

#include <windows.h>

#include <climits>
#include <string>

namespace kv::text::codepages {
namespace {

constexpr UINT kGbk = 936;
constexpr UINT kGb18030 = 54936;

} // namespace

void ForEachGbkPair(const std::function<void(unsigned lead, unsigned trail, char16_t unit)>& visit)
{
    for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
        for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
            const char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            wchar_t out[4] = {};
            const int n = MultiByteToWideChar(kGbk, MB_ERR_INVALID_CHARS, in, 2, out, 4);
            // Code page 936 maps an unassigned code to its default character instead of failing.
            if (n != 1 || out[0] == 0x30FB || out[0] == L'?')
                continue;
            visit(lead, trail, static_cast<char16_t>(out[0]));
        }
    }
}

std::size_t AppendGb18030(std::string_view utf8, std::string& out)
{
    if (utf8.empty() || utf8.size() > INT_MAX / 2)
        return 0;
    const int inLength = static_cast<int>(utf8.size());
    const int wideLength = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), inLength, nullptr, 0);
    if (wideLength <= 0)
        return 0;
    std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), inLength, wide.data(), wideLength);
    const int outLength = WideCharToMultiByte(kGb18030, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
    if (outLength <= 0)
        return 0;
    const std::size_t start = out.size();
    out.resize(start + static_cast<std::size_t>(outLength));
    WideCharToMultiByte(kGb18030, 0, wide.data(), wideLength, out.data() + start, outLength, nullptr, nullptr);
    return utf8.size();
}

} // namespace kv::text::codepages
