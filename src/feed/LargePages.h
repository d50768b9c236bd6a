#pragma once

#include <cstddef>

namespace kv::feed {

// Asks for [data, data + bytes) to be backed by large pages where the system offers them (Linux's
// transparent huge pages), before the memory is first written. A buffer of megabytes written once,
// as a feed body or its rows, then costs a few page faults instead of one per 4 KiB, each of which is
// dear (most of all under virtualisation). Advice only: without large pages nothing changes.
void AdviseLargePages(void* data, std::size_t bytes);

} // namespace kv::feed
