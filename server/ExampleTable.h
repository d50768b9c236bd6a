#pragma once

#include <string_view>

// The ten-match example table (UTF-8 CSV with its header row), built into the tool so that the quick
// start works on a machine without the source tree.
namespace kv::server {

std::string_view ExampleTable();

} // namespace kv::server
