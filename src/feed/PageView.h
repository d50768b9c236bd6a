#pragma once

#include <atomic>
#include <string>
#include <string_view>

namespace kv::feed {

// Counts one page view at the analytics host: an HTTPS GET of "/go1?id=" + id + "&pvFlag=1", the id
// inserted as received. The answer is dropped; a failure changes nothing for the caller, which waits
// at most the request's time-outs (5000 ms each). `cancel` ends a request in flight; `caFile`, for
// tests only, trusts that certificate authority instead of the system store.
void ReportPageView(std::string_view id, std::string_view analyticsHost, const std::atomic<bool>* cancel = nullptr,
                    const std::string& caFile = {});

// The request's eight header lines, each ending in "\r\n".
std::string PageViewHeaderBlock(std::string_view analyticsHost);

} // namespace kv::feed
