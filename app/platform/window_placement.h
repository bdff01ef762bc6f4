#pragma once

#include <optional>
#include <vector>

namespace k7m::native {

// A rectangle in the desktop's coordinates (all displays in one plane).
struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ScreenRect&) const = default;
};

// What the desktop's frame adds around a window's content: the title bar on
// top and the borders.
struct FrameBorders {
  int top = 0, left = 0, bottom = 0, right = 0;
};

// The main window as the settings file keeps it: its content's place and
// size, and whether it is zoomed to fill the usable area, with the frame it
// returns to then.
struct MainWindowState {
  ScreenRect frame;
  bool maximised = false;
  ScreenRect normal;
  bool operator==(const MainWindowState&) const = default;
};

// Where a window whose content stood at `content` is to stand on the
// displays there are now (their usable areas, without panels and docks):
// on the display it overlaps most, or the first when it overlaps none; no
// larger than that area holds with its frame, and moved until its frame, the
// title bar first, lies wholly inside it. With no displays known it stays.
ScreenRect placeOnDisplays(ScreenRect content, FrameBorders borders, const std::vector<ScreenRect>& usableAreas);

}  // namespace k7m::native
