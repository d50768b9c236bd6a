// Cookie merging (WebClient::MergeCookies): a stored cookie text and the received pairs.
//
// Input: the stored text (up to 512 bytes, ended by a backslash and one more byte, "\\" stands for a
// backslash), then the received text.
#include "FuzzCheck.h"

#include "text/TextScan.h"
#include "web/WebClient.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

bool IsAscii(std::string_view text)
{
    return std::none_of(text.begin(), text.end(), [](char c) { return kv::text::IsLeadByte(c); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const std::string oldCookies = input.ConsumeRandomLengthString(512);
    const std::string newCookies = input.ConsumeRemainingBytesAsString();

    const std::string merged = kv::WebClient::MergeCookies(oldCookies, newCookies);
    KV_FUZZ_CHECK(kv::WebClient::MergeCookies(oldCookies, newCookies) == merged);

    // Without double-byte characters every separator is a real one, so the result reads back as
    // entries: each has its "=", none starts with a blank, and there is no separator at the end.
    if (IsAscii(oldCookies) && IsAscii(newCookies)) {
        KV_FUZZ_CHECK(!merged.ends_with("; "));
        for (const std::string_view entry : kv::text::Split(merged, "; ")) {
            KV_FUZZ_CHECK(entry.find('=') != std::string_view::npos);
            KV_FUZZ_CHECK(!entry.starts_with(' '));
        }
    }
    return 0;
}
