#pragma once

#include "app/controller/redraw_pacing.h"
#include "app/screen/screen_feed.h"
#include "app/screen/screen_sizing.h"
#include "host/emulation.h"

namespace k7m::native {

// What the controller keeps of the emulated screen between frames: the
// window that shows it, its shape, full-page mode, what the renderer shows
// and how often the frame is drawn.
struct ScreenView {
  bool fullPage = false;
  // A one-shot request to focus the full-page window.
  bool focusFullPage = false;
  // The Dear ImGui name of the window that drew the screen this frame.
  const char* windowName = nullptr;
  // This frame drew the menu bar with its menus (or the full page, which
  // has none).
  bool menusDrawn = false;
  // What the screen renderer shows, and the shape the windows around the
  // picture keep.
  ScreenFeed feed;
  ScreenSizing sizing;
  bool dockSpaceReady = false;
  RedrawPacing pacing;
  // A picture taken from the queue while deciding whether to draw, shown by
  // the next frame; and whether it differs from the one on the screen.
  const FrameQueue::Frame* waitingFrame = nullptr;
  bool waitingChanged = false;
  bool pictureDue = true;
  // What the last frame shown on the screen drew, and textures made or
  // dropped since (a texture made anew may take the name of one dropped).
  uint64_t shownFingerprint = 0;
  uint64_t textureChanges = 0;
  // The start of the last frame on the steady clock and in Dear ImGui's
  // time, and when something it drew changes by itself (steady clock).
  double frameSteady = 0.0;
  double frameImGuiTime = 0.0;
  double changeAt = RedrawPacing::NEVER;
  // The main window shows nothing (minimised or hidden): its passes do the
  // periodic work and draw nothing.
  bool hidden = false;
};

}  // namespace k7m::native
