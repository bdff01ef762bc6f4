#pragma once

namespace k7m::native::ui {

// The name of the dock space that fills the main window under its bars.
inline constexpr const char* DOCK_SPACE_NAME = "TessanDockSpace";

// Draws the dock space over the main viewport: its central node lets the
// mouse through while empty and its tab bar hides while one window is docked.
// Once per run (`ready` remembers it), when the dock space is empty and the
// settings file kept nothing for the window `screenWindow`, the window is
// docked to fill it; a layout restored from the settings file is left alone.
// Returns the dock space's id.
unsigned drawDockSpace(bool& ready, const char* screenWindow);

// The window class the screen window is begun with: its dock node shows no
// tab bar, so the docked picture has no title above it.
void nextWindowWithoutTabBar();

}  // namespace k7m::native::ui
