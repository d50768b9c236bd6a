#pragma once

#include "KickvaneConfig.h"

#include <string>

namespace kv {

class WindowPort;

// The double-click handler of 超级列表框1: copies the current row into the detail panel (分组框1) and
// the statistics labels, downloading both team logos on the way. With no row selected it writes
// nothing. Runs on the GUI thread; the downloads block it for at most their time-outs.
void FillDetailPanel(WindowPort& window, const std::string& imageHost = config::kImageHost);

} // namespace kv
