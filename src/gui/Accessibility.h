#pragma once

// How the window's own controls present themselves to assistive technology, where the toolkit's
// defaults would not say what the control shows.
namespace kv::app {

// Registers the accessible interfaces of TextLabel, GroupBox and MainWindow. Idempotent; GUI thread.
void InstallAccessibleInterfaces();

} // namespace kv::app
