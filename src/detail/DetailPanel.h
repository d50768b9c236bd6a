#pragma once

namespace kv {

class LogoFetcher;
class WindowPort;

// The double-click handler of 超级列表框1: copies the current row into the detail panel (分组框1) and
// the statistics labels at once, and hands the two team logos to `logos`, which shows them when they
// have been downloaded. With no row selected it writes nothing.
void FillDetailPanel(WindowPort& window, LogoFetcher& logos);

} // namespace kv
