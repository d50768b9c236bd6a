/*
 * Provides the code page converters through iconv. Each call opens its own converter, and the
 * unique_ptr closes it on every return path. If the converter cannot be opened, ForEachGbkPair
 * visits nothing and AppendGb18030 returns 0.
 */
#include "text/CodePages.h"

#include <cerrno>
#include <iconv.h>
#include <memory>

namespace kv::text::codepages {
namespace {

struct IconvCloser
{
    void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using Iconv = std::unique_ptr<void, IconvCloser>;

Iconv OpenIconv(const char* to, const char* from)
{
    iconv_t cd = iconv_open(to, from);
    // iconv_open reports failure as (iconv_t)-1, which becomes a null handle here.
    return Iconv(cd == reinterpret_cast<iconv_t>(-1) ? nullptr : cd);
}

} // namespace

void ForEachGbkPair(const std::function<void(unsigned lead, unsigned trail, char16_t unit)>& visit)
{
    Iconv cd = OpenIconv("UTF-16LE", "GBK");
    if (!cd)
        return;
    for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
        for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
            char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            unsigned char out[8] = {};
            char* inPtr = in;
            char* outPtr = reinterpret_cast<char*>(out);
            std::size_t inLeft = 2, outLeft = sizeof out;
            // Resets the converter's shift state, so nothing carries over from the previous code.
            iconv(static_cast<iconv_t>(cd.get()), nullptr, nullptr, nullptr, nullptr);
            const std::size_t rc = iconv(static_cast<iconv_t>(cd.get()), &inPtr, &inLeft, &outPtr, &outLeft);
            // Skips codes that fail, leave input unconsumed, or give anything but one 2-byte unit.
            // A code decoding to a surrogate pair gives 4 bytes and is skipped.
            if (rc == static_cast<std::size_t>(-1) || inLeft != 0 || sizeof out - outLeft != 2)
                continue;
            visit(lead, trail, static_cast<char16_t>(out[0] | (out[1] << 8)));
        }
    }
}

std::size_t AppendGb18030(std::string_view utf8, std::string& out)
{
    Iconv cd = OpenIconv("GB18030", "UTF-8");
    if (!cd)
        return 0;
    const std::size_t start = out.size();
    // Starts with room for twice the input plus 16 bytes, so 3 bytes of input get 22. E2BIG
    // doubles the buffer.
    out.resize(start + utf8.size() * 2 + 16);
    char* inPtr = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
    std::size_t produced = start;
    while (inLeft > 0) {
        char* outPtr = out.data() + produced;
        std::size_t outLeft = out.size() - produced;
        const std::size_t rc = iconv(static_cast<iconv_t>(cd.get()), &inPtr, &inLeft, &outPtr, &outLeft);
        // Recomputed after each call because iconv has advanced outPtr. Resizing keeps the bytes
        // already written.
        produced = out.size() - outLeft;
        if (rc != static_cast<std::size_t>(-1))
            break;
        if (errno != E2BIG)
            break; // a character with no code, or input cut short
        out.resize(out.size() * 2);
    }
    // Trims to what was written. The return counts the input bytes consumed, which marks where
    // conversion stopped.
    out.resize(produced);
    return utf8.size() - inLeft;
}

} // namespace kv::text::codepages
