/*
 * Gives the kernel a huge-page hint for the whole pages inside a buffer. Elsewhere, or without
 * MADV_HUGEPAGE, it does nothing.
 */
#include "feed/LargePages.h"

#include <cstdint>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace kv::feed {

void AdviseLargePages(void* data, std::size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Below a large page's worth, none fits inside.
    constexpr std::size_t kWorthIt = 2u << 20;
    if (data == nullptr || bytes < kWorthIt)
        return;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // begin rounds up and end rounds down; for example, with 4096-byte pages, data at 5000 gives
    // begin 8192.
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) / page * page;
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

} // namespace kv::feed
