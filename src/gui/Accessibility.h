#pragma once

// How the window's own controls present themselves to assistive technology, where the toolkit's
// defaults would not say what the control shows.
//
// The controls' object names are not presented: the AT-SPI bridge of the Qt we build against (6.4)
// offers no accessible id, so a tool finds a control by its place in the accessible tree, which
// follows the window's definition.
namespace kv::gui {

// Registers the accessible interfaces of TextLabel, GroupBox and MainWindow. Idempotent; GUI thread.
void InstallAccessibleInterfaces();

} // namespace kv::gui
