#include "app/ui/window_frame.h"

#include <algorithm>
#include <cstdarg>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <vector>

#include <imgui_internal.h>

#include "app/ui/theme.h"

namespace k7m::native::ui {

namespace {

// What Dear ImGui keeps of each button's last click, to tell a double click.
struct ClickMemory {
  double time[ImGuiMouseButton_COUNT] = {};
  ImU16 count[ImGuiMouseButton_COUNT] = {};
  ImVec2 position[ImGuiMouseButton_COUNT] = {};
};

// What is known of one tool window.
struct WindowMemory {
  // The counts of display and main-window changes at which it was last
  // brought into sight.
  int displaysSeen = -1;
  int mainSeen = -1;
  // The user took it out of the main window into a desktop window of its
  // own; the frame in which the user last moved it.
  bool takenOut = false;
  int movedFrame = -2;
  // The width the user gave it before its content made it wider, and the
  // width it grew to; none when it has not grown.
  float widthBeforeGrowing = 0.0f;
  float grownWidth = 0.0f;
  // The height a window kept on its monitor was last placed for; none
  // before its first placing.
  float keptHeight = -1.0f;
};

struct FrameState {
  std::unordered_map<ImGuiID, ImRect> zoomed;  // the rectangle before zooming
  // The displays and the main window's work area as last seen, with a count
  // for each that grows whenever it changes.
  ImGuiContext* displaysSeenBy = nullptr;
  std::vector<ImRect> displays;
  int displaysSeenFrame = -1;
  int displayLayout = 0;
  ImRect mainArea;
  int mainLayout = 0;
  std::unordered_map<ImGuiID, WindowMemory> windows;
  bool docking = false;
  ImGuiWindow* recordedRoot = nullptr;
  ClickMemory clicks;  // as the last frame left it
  // The question's viewport last sent to the front, and the program's window
  // that had the focus then (0: none of the program's).
  ImGuiID questionFronted = 0;
  ImGuiID focusWhenFronted = 0;
  // Until the question has had the focus once, the frame it was last asked
  // for and how many times: a window manager still mapping the question's
  // window lets the first ask go by.
  bool questionHadFocus = false;
  int focusAskedFrame = 0;
  int focusAsks = 0;
  // The last frame at whose end a modal question stood open.
  ImGuiContext* questionSeenBy = nullptr;
  int questionSeenFrame = -1;
  // Where the main window stood at the end of the last frame, and the
  // question then open in a desktop window of its own (0: none).
  std::optional<ImRect> mainWas;
  ImGuiID questionOnItsOwn = 0;
};

FrameState& frameState() {
  static FrameState state;
  return state;
}

struct TitleButton {
  const char* id;
  ImU32 disc, ring, symbol;
};

constexpr TitleButton TITLE_BUTTONS[3] = {
    {"#TL_CLOSE", IM_COL32(0xFF, 0x5F, 0x57, 255), IM_COL32(0xE2, 0x46, 0x3F, 255), IM_COL32(0x4D, 0x00, 0x00, 255)},
    {"#TL_MINIMISE", IM_COL32(0xFE, 0xBC, 0x2E, 255), IM_COL32(0xE1, 0xA1, 0x16, 255), IM_COL32(0x99, 0x57, 0x00, 255)},
    {"#TL_ZOOM", IM_COL32(0x28, 0xC8, 0x40, 255), IM_COL32(0x14, 0xAE, 0x2C, 255), IM_COL32(0x00, 0x65, 0x00, 255)},
};

bool dockedAsTab(ImGuiWindow* window) {
#ifdef IMGUI_HAS_DOCK
  return window != nullptr && window->DockIsActive;
#else
  (void)window;
  return false;
#endif
}

ImRect workAreaOf(ImGuiWindow* window) {
  ImGuiViewport* main = ImGui::GetMainViewport();
  ImRect area(main->WorkPos, main->WorkPos + main->WorkSize);
#ifdef IMGUI_HAS_DOCK
  if (window != nullptr && window->Viewport != nullptr) {
    const ImGuiPlatformMonitor* monitor = ImGui::GetViewportPlatformMonitor(window->Viewport);
    if (monitor != nullptr) area = ImRect(monitor->WorkPos, monitor->WorkPos + monitor->WorkSize);
  }
#else
  (void)window;
#endif
  return area;
}

// The work area of the monitor that holds `point` (the main viewport's when
// no monitors are known), or nothing when no monitor holds it.
std::optional<ImRect> workAreaHolding(ImVec2 point) {
  const ImGuiViewport* main = ImGui::GetMainViewport();
  const ImRect mainArea(main->WorkPos, main->WorkPos + main->WorkSize);
#ifdef IMGUI_HAS_DOCK
  const ImVector<ImGuiPlatformMonitor>& monitors = ImGui::GetPlatformIO().Monitors;
  for (const ImGuiPlatformMonitor& monitor : monitors) {
    const ImRect area(monitor.WorkPos, monitor.WorkPos + monitor.WorkSize);
    if (area.Contains(point)) return area;
  }
  if (!monitors.empty()) return std::nullopt;
#endif
  if (mainArea.Contains(point)) return mainArea;
  return std::nullopt;
}

// Whether the window lies in the main window (where the interface draws it
// while it has no window of its own) rather than on a display by itself.
bool inMainWindow(const ImGuiWindow* window) {
  const ImGuiViewport* main = ImGui::GetMainViewport();
  if ((ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_ViewportsEnable) == 0) return true;
#ifdef IMGUI_HAS_DOCK
  // A window the user took out is out wherever it lies. One that grows past
  // the main window gets a platform window of its own; it still counts as in
  // the main window until it is dragged out.
  if (window != nullptr) {
    const auto& windows = frameState().windows;
    if (const auto found = windows.find(window->ID); found != windows.end() && found->second.takenOut) return false;
  }
  return window == nullptr || window->Viewport == nullptr || window->Viewport->ID == main->ID ||
         ImRect(main->Pos, main->Pos + main->Size).Contains(window->Pos);
#else
  (void)window;
  (void)main;
  return true;
#endif
}

// Where a tool window is to be seen whole: the main window's work area
// (between the toolbar and the status bar) while it lies there, else the
// work area of the display it overlaps most, or of the main window's display
// when it is on none.
ImRect sightArea(const ImGuiWindow* window) {
  const ImGuiViewport* main = ImGui::GetMainViewport();
  ImRect area(main->WorkPos, main->WorkPos + main->WorkSize);
  if (inMainWindow(window)) return area;
#ifdef IMGUI_HAS_DOCK
  const ImRect rect(window->Pos, window->Pos + window->SizeFull);
  const ImVector<ImGuiPlatformMonitor>& monitors = ImGui::GetPlatformIO().Monitors;
  float most = 0.0f;
  const ImGuiPlatformMonitor* chosen = ImGui::GetViewportPlatformMonitor(ImGui::GetMainViewport());
  for (const ImGuiPlatformMonitor& monitor : monitors) {
    ImRect shared(monitor.WorkPos, monitor.WorkPos + monitor.WorkSize);
    shared.ClipWithFull(rect);
    const float size = std::max(0.0f, shared.GetWidth()) * std::max(0.0f, shared.GetHeight());
    if (size > most) {
      most = size;
      chosen = &monitor;
    }
  }
  if (chosen != nullptr) area = ImRect(chosen->WorkPos, chosen->WorkPos + chosen->WorkSize);
#endif
  return area;
}

// Counts a change of the displays (one added, removed, moved or resized),
// once a frame.
void noteDisplays() {
  FrameState& state = frameState();
  // A new interface context (its frames counted afresh) starts with none of
  // its windows in sight yet.
  if (state.displaysSeenBy != ImGui::GetCurrentContext() || ImGui::GetFrameCount() < state.displaysSeenFrame) {
    state.displaysSeenBy = ImGui::GetCurrentContext();
    state.displays.clear();
    state.displaysSeenFrame = -1;
    state.mainArea = ImRect();
    state.windows.clear();
  }
  if (state.displaysSeenFrame == ImGui::GetFrameCount()) return;
  state.displaysSeenFrame = ImGui::GetFrameCount();
  std::vector<ImRect> displays;
#ifdef IMGUI_HAS_DOCK
  for (const ImGuiPlatformMonitor& monitor : ImGui::GetPlatformIO().Monitors)
    displays.emplace_back(monitor.WorkPos, monitor.WorkPos + monitor.WorkSize);
#endif
  const auto same = [](const ImRect& a, const ImRect& b) { return a.Min == b.Min && a.Max == b.Max; };
  if (!std::equal(displays.begin(), displays.end(), state.displays.begin(), state.displays.end(), same)) {
    state.displays = std::move(displays);
    ++state.displayLayout;
  }
  const ImGuiViewport* main = ImGui::GetMainViewport();
  const ImRect mainArea(main->WorkPos, main->WorkPos + main->WorkSize);
  if (!same(mainArea, state.mainArea)) {
    state.mainArea = mainArea;
    ++state.mainLayout;
  }
}

// Once a window has its size, and again after the displays change, it is
// moved (and, where it is taller or wider than the area, shrunk; it scrolls)
// so that a display shows it whole; a window in the main window is kept
// inside it the same way whenever the main window changes its size (the
// user's, or the machine's picture's). Between those times it stays where
// the user puts it.
void bringIntoSight(ImGuiWindow* window) {
  FrameState& state = frameState();
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  if (window->HiddenFramesCannotSkipItems > 0 || window->HiddenFramesCanSkipItems > 0 || window->AutoFitFramesX > 0 ||
      window->AutoFitFramesY > 0 || window->Collapsed || g.MovingWindow == window)
    return;
  WindowMemory& kept = state.windows[window->ID];
  const bool inMain = inMainWindow(window);
  if (kept.displaysSeen == state.displayLayout && (!inMain || kept.mainSeen == state.mainLayout)) return;
  kept.displaysSeen = state.displayLayout;
  kept.mainSeen = state.mainLayout;
  const ImRect area = sightArea(window);
  if (area.GetWidth() <= 0.0f || area.GetHeight() <= 0.0f) return;
  const ImVec2 size(std::min(window->SizeFull.x, area.GetWidth()), std::min(window->SizeFull.y, area.GetHeight()));
  if ((window->Flags & ImGuiWindowFlags_AlwaysAutoResize) == 0 && (size.x != window->SizeFull.x || size.y != window->SizeFull.y))
    ImGui::SetWindowSize(window, size);
  const ImVec2 pos = ImClamp(window->Pos, area.Min, area.Max - size);
  if (pos.x != window->Pos.x || pos.y != window->Pos.y) ImGui::SetWindowPos(window, pos);
}

// A window the user took out of the main window into a desktop window of
// its own keeps that window, even where the main window comes to lie under
// it (maximised, grown with the machine's picture, or at the next start);
// only the user's own drag over the main window brings it back in. The
// settings file tells which windows had one when the program last ended.
// Answers whether the user let go of the window in this frame.
bool keepTakenOut(const char* name, ImGuiWindow* existing) {
#ifdef IMGUI_HAS_DOCK
  ImGuiContext& g = *ImGui::GetCurrentContext();
  if ((g.IO.ConfigFlags & ImGuiConfigFlags_ViewportsEnable) == 0) return false;
  const ImGuiID id = existing != nullptr ? existing->ID : ImHashStr(name);
  const auto [entry, fresh] = frameState().windows.try_emplace(id);
  WindowMemory& memory = entry->second;
  if (fresh) {
    const ImGuiWindowSettings* settings = ImGui::FindWindowSettingsByID(id);
    memory.takenOut = settings != nullptr && settings->ViewportId != 0 && settings->DockId == 0;
  }
  const bool moving = existing != nullptr && g.MovingWindow != nullptr && g.MovingWindow->RootWindowDockTree == existing;
  if (moving) memory.movedFrame = g.FrameCount;
  const bool letGo = !moving && memory.movedFrame == g.FrameCount - 1;
  // While the user moves it, and when the user lets go, the interface
  // decides as for any window: a window let go wholly over the main window
  // joins it.
  const bool keepOut = memory.takenOut && !moving && !letGo && (existing == nullptr || existing->DockNode == nullptr);
  const bool given = (g.NextWindowData.HasFlags & ImGuiNextWindowDataFlags_HasWindowClass) != 0;
  ImGuiWindowClass windowClass =
      given ? g.NextWindowData.WindowClass : existing != nullptr ? existing->WindowClass : ImGuiWindowClass();
  const bool kept = (windowClass.ViewportFlagsOverrideSet & ImGuiViewportFlags_NoAutoMerge) != 0;
  if (kept != keepOut || given) {
    if (keepOut)
      windowClass.ViewportFlagsOverrideSet |= ImGuiViewportFlags_NoAutoMerge;
    else
      windowClass.ViewportFlagsOverrideSet &= ~ImGuiViewportFlags_NoAutoMerge;
    ImGui::SetNextWindowClass(&windowClass);
  }
  return letGo;
#else
  (void)name;
  (void)existing;
  return false;
#endif
}

// Once the user has let go of a window, whether it was left out of the main
// window.
void noteTakenOut(ImGuiWindow* window) {
#ifdef IMGUI_HAS_DOCK
  frameState().windows[window->ID].takenOut = !window->DockIsActive && window->Viewport != nullptr &&
                                              window->Viewport != ImGui::GetMainViewport() &&
                                              window->Viewport->Window == window;
#else
  (void)window;
#endif
}

// A window the user has not taken out stays in the main window whatever it
// grows to: only the user's drag gives it a desktop window of its own. Dear
// ImGui would give one to a window that reaches past the main window for a
// frame (one opening wider than it, one that grows), and would not take it
// back while a text field anywhere has the keyboard. True when the window is
// held in the main window this frame.
bool keepInMainWindow(const char* name, ImGuiWindow* existing, bool letGo) {
#ifdef IMGUI_HAS_DOCK
  ImGuiContext& g = *ImGui::GetCurrentContext();
  // While windows dock, the dock spaces decide where a window is drawn.
  if ((g.IO.ConfigFlags & ImGuiConfigFlags_ViewportsEnable) == 0 || frameState().docking ||
      (g.NextWindowData.HasFlags & ImGuiNextWindowDataFlags_HasViewport) != 0 || letGo)
    return false;
  const ImGuiID id = existing != nullptr ? existing->ID : ImHashStr(name);
  if (frameState().windows[id].takenOut) return false;
  if (existing == nullptr) {
    // One docked at the last session goes back to its dock.
    const ImGuiWindowSettings* settings = ImGui::FindWindowSettingsByID(id);
    if (settings != nullptr && settings->DockId != 0) return false;
  } else if (existing->DockNode != nullptr || existing->DockIsActive || existing->DockId != 0 ||
             (g.MovingWindow != nullptr && g.MovingWindow->RootWindowDockTree == existing)) {
    return false;
  }
  ImGui::SetNextWindowViewport(ImGui::GetMainViewport()->ID);
  return true;
#else
  (void)name;
  (void)existing;
  (void)letGo;
  return false;
#endif
}

// Whether the caller places the window this frame (a place given only for
// its first use, say, no longer counts).
bool placedByCaller(const ImGuiWindow* window) {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  return (g.NextWindowData.HasFlags & ImGuiNextWindowDataFlags_HasPos) != 0 &&
         (window == nullptr || (window->SetWindowPosAllowFlags & g.NextWindowData.PosCond) != 0);
}

// A window held in the main window that grows past its right edge or its
// foot (by its content, or by the least size its caller asks) moves back
// within it, as far as the area between the toolbar and the status bar
// allows; it is no larger than that area.
void growWithinMainWindow(ImGuiWindow* window) {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  if (window->Collapsed) return;
  const ImGuiViewport* main = ImGui::GetMainViewport();
  const ImRect area(main->WorkPos, main->WorkPos + main->WorkSize);
  const ImRect whole(main->Pos, main->Pos + main->Size);
  const ImVec2 size = (window->Flags & ImGuiWindowFlags_AlwaysAutoResize) != 0
                          ? ImGui::CalcWindowNextAutoFitSize(window)
                          : ImMax(window->SizeFull, (g.NextWindowData.HasFlags & ImGuiNextWindowDataFlags_HasSizeConstraint) != 0
                                                        ? g.NextWindowData.SizeConstraintRect.Min
                                                        : ImVec2(0, 0));
  // Where the caller places it this frame (keeping it on the monitor, say),
  // that place is the one kept within.
  const bool placed = placedByCaller(window) && g.NextWindowData.PosPivotVal.x == 0.0f &&
                      g.NextWindowData.PosPivotVal.y == 0.0f;
  if (placedByCaller(window) && !placed) return;
  const ImVec2 from = placed ? g.NextWindowData.PosVal : window->Pos;
  ImVec2 pos = from;
  if (pos.x + size.x > whole.Max.x) pos.x = std::max(area.Min.x, area.Max.x - size.x);
  if (pos.y + size.y > whole.Max.y) pos.y = std::max(area.Min.y, area.Max.y - size.y);
  if (pos.x == from.x && pos.y == from.y) return;
  if (placed)
    g.NextWindowData.PosVal = pos;
  else
    ImGui::SetNextWindowPos(pos);
}

// A window its content sizes has no corner to widen it by, where a
// window the user sizes has its grip: a drag from there would move it from
// under the hand, and out of the main window. The corner takes the press and
// does nothing with it.
void holdFixedCorner(ImGuiWindow* window) {
  if ((window->Flags & (ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoResize)) == 0 ||
      (window->Flags & ImGuiWindowFlags_NoMove) != 0 || window->Collapsed || window->DockIsActive)
    return;
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  // The size of Dear ImGui's own grip where the user can size a window.
  const float grip =
      IM_TRUNC(ImMax(g.FontSize * 1.35f, window->WindowRounding + 1.0f + g.FontSize * 0.2f) * 0.75f);
  const ImRect corner(window->Pos + window->Size - ImVec2(grip, grip), window->Pos + window->Size);
  const ImGuiID id = window->GetID("##fixed corner");
  ImGui::PushClipRect(window->OuterRectClipped.Min, window->OuterRectClipped.Max, false);
  if (ImGui::ItemAdd(corner, id, nullptr, ImGuiItemFlags_NoNav)) {
    bool hovered = false, held = false;
    ImGui::ButtonBehavior(corner, id, &hovered, &held);
  }
  ImGui::PopClipRect();
}

}  // namespace

// A window whose caller asks for a least size that the area showing it cannot
// hold gets no more than the area; one that grows to its least width moves
// back so that it is seen whole, rather than reaching past the display (or
// past the main window, which would give it a desktop window of its own).
// When less is asked again it goes back to the width the user gave it,
// unless the user has sized it meanwhile.
void growInSight(ImGuiWindow* window) {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  if ((g.NextWindowData.HasFlags & ImGuiNextWindowDataFlags_HasSizeConstraint) == 0 ||
      (window != nullptr && window->Collapsed))
    return;
  const ImRect area = sightArea(window);
  if (area.GetWidth() <= 0.0f || area.GetHeight() <= 0.0f) return;
  ImRect& least = g.NextWindowData.SizeConstraintRect;
  least.Min.x = std::min(least.Min.x, area.GetWidth());
  least.Min.y = std::min(least.Min.y, area.GetHeight());
  // Nor larger than the area, by the user's resizing or by its first size
  // (which a window opening for the first time takes before it is placed).
  if (!frameState().docking) {
    least.Max.x = std::min(least.Max.x, area.GetWidth());
    least.Max.y = std::min(least.Max.y, area.GetHeight());
    if ((g.NextWindowData.HasFlags & ImGuiNextWindowDataFlags_HasSize) != 0)
      g.NextWindowData.SizeVal = ImMin(g.NextWindowData.SizeVal, area.GetSize());
  }
  if (window == nullptr) return;
  // Held by the user (a click on its title is the start of a move) it keeps
  // no more than the area as well: grown past the main window, it would be
  // given a desktop window of its own and be let go there.
  if (g.MovingWindow == window) return;
  WindowMemory& memory = frameState().windows[window->ID];
  const float width = window->SizeFull.x;
  if (memory.grownWidth > 0.0f && std::abs(width - memory.grownWidth) > 1.0f) memory.grownWidth = memory.widthBeforeGrowing = 0.0f;
  if (memory.grownWidth > 0.0f && least.Min.x < width) {
    ImGui::SetNextWindowSize(ImVec2(std::max(memory.widthBeforeGrowing, least.Min.x), window->SizeFull.y));
    memory.grownWidth = memory.widthBeforeGrowing = 0.0f;
    return;
  }
  if (least.Min.x <= width) return;
  if (memory.grownWidth <= 0.0f) memory.widthBeforeGrowing = width;
  memory.grownWidth = least.Min.x;
  // A window placed while windows dock would leave its dock.
  if (window->Pos.x + least.Min.x > area.Max.x && !placedByCaller(window) && !frameState().docking)
    ImGui::SetNextWindowPos(ImVec2(std::max(area.Min.x, area.Max.x - least.Min.x), window->Pos.y));
}

bool BeginWindow(const char* name, bool* open, int flags) {
  ImGuiWindow* existing = ImGui::FindWindowByName(name);
  const bool wasTab = dockedAsTab(existing);
  noteDisplays();
  const bool letGo = keepTakenOut(name, existing);
  const bool keptIn = keepInMainWindow(name, existing, letGo);
  // No larger than the area that shows it.
  ImGuiContext& context = *ImGui::GetCurrentContext();
  if (!wasTab && (context.NextWindowData.HasFlags & ImGuiNextWindowDataFlags_HasSizeConstraint) == 0) {
    const ImRect area = sightArea(existing);
    ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(std::max(area.GetWidth(), 120.0f), std::max(area.GetHeight(), 120.0f)));
  }
  if (!wasTab) growInSight(existing);
  // A window sized by its content scrolls sideways where the area is
  // narrower than what it holds.
  if ((flags & ImGuiWindowFlags_AlwaysAutoResize) != 0) flags |= ImGuiWindowFlags_HorizontalScrollbar;
  if (keptIn && existing != nullptr) growWithinMainWindow(existing);
  const ImGuiStyle& style = ImGui::GetStyle();
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                      ImVec2(style.FramePadding.x, std::max(style.FramePadding.y, (28.0f - ImGui::GetFontSize()) / 2)));
  const bool result = ImGui::Begin(name, wasTab ? open : nullptr, flags);
  ImGui::PopStyleVar();

  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (result) holdFixedCorner(window);
  if (letGo) noteTakenOut(window);
  if (!wasTab && !dockedAsTab(window) && window->DockNode == nullptr) bringIntoSight(window);
  const float titleHeight = window->TitleBarHeight;
  if (wasTab || (flags & ImGuiWindowFlags_NoTitleBar) != 0 || dockedAsTab(window) || titleHeight <= 0.0f) return result;

  ImGuiContext& g = *ImGui::GetCurrentContext();
  const bool enabled[3] = {open != nullptr, (flags & ImGuiWindowFlags_NoCollapse) == 0,
                           (flags & (ImGuiWindowFlags_NoResize | ImGuiWindowFlags_AlwaysAutoResize)) == 0};
  const ImRect groupRect(ImVec2(window->Pos.x + 8, window->Pos.y),
                         ImVec2(window->Pos.x + 68, window->Pos.y + titleHeight));
  const bool sameRootHovered = g.HoveredWindow != nullptr && g.HoveredWindow->RootWindow == window->RootWindow;
  const bool groupHovered = ImGui::IsMouseHoveringRect(groupRect.Min, groupRect.Max, false) &&
                            (sameRootHovered || frameState().recordedRoot == window->RootWindow);
  const bool active = g.NavWindow != nullptr && g.NavWindow->RootWindow == window->RootWindow;

  const ImGuiNavLayer previousLayer = window->DC.NavLayerCurrent;
  window->DC.NavLayerCurrent = ImGuiNavLayer_Menu;
  ImGui::PushItemFlag(ImGuiItemFlags_NoNavDefaultFocus, true);
  ImGui::PushItemFlag(ImGuiItemFlags_NoTabStop, true);
  ImGui::PushClipRect(window->OuterRectClipped.Min, window->OuterRectClipped.Max, false);
  ImDrawList* draw = window->DrawList;
  for (int i = 0; i < 3; ++i) {
    const TitleButton& button = TITLE_BUTTONS[i];
    const ImVec2 centre(window->Pos.x + 18 + 20 * static_cast<float>(i), window->Pos.y + titleHeight / 2);
    const ImRect hitBox(centre - ImVec2(10, 10), centre + ImVec2(10, 10));
    const ImGuiID id = window->GetID(button.id);
    bool pressed = false, hovered = false, held = false;
    if (ImGui::ItemAdd(hitBox, id, nullptr, ImGuiItemFlags_NoFocus)) {
      pressed = ImGui::ButtonBehavior(hitBox, id, &hovered, &held, enabled[i] ? 0 : ImGuiButtonFlags_None);
    }
    if (!enabled[i]) pressed = held = false;
    if (enabled[i] && (groupHovered || active)) {
      draw->AddCircleFilled(centre, 6.0f, button.disc, 24);
      draw->AddCircle(centre, 5.75f, button.ring, 24, 0.5f);
      if (held) draw->AddCircleFilled(centre, 6.0f, IM_COL32(0, 0, 0, 40), 24);
    } else {
      draw->AddCircleFilled(centre, 6.0f, isDark() ? IM_COL32(255, 255, 255, 52) : IM_COL32(0, 0, 0, 40), 24);
    }
    if (groupHovered && enabled[i]) {
      if (i == 0) {
        draw->AddLine(centre + ImVec2(-2.7f, -2.7f), centre + ImVec2(2.7f, 2.7f), button.symbol, 1.1f);
        draw->AddLine(centre + ImVec2(2.7f, -2.7f), centre + ImVec2(-2.7f, 2.7f), button.symbol, 1.1f);
      } else {
        draw->AddLine(centre + ImVec2(-3.24f, 0), centre + ImVec2(3.24f, 0), button.symbol, 1.3f);
        if (i == 2) draw->AddLine(centre + ImVec2(0, -3.24f), centre + ImVec2(0, 3.24f), button.symbol, 1.3f);
      }
    }
    if (!pressed) continue;
    if (i == 0) {
      *open = false;
    } else if (i == 1) {
      ImGui::SetWindowCollapsed(window, !window->Collapsed);
    } else {
      auto& zoomed = frameState().zoomed;
      if (auto found = zoomed.find(window->ID); found != zoomed.end()) {
        ImGui::SetWindowPos(window, found->second.Min);
        ImGui::SetWindowSize(window, found->second.GetSize());
        zoomed.erase(found);
      } else {
        zoomed[window->ID] = ImRect(window->Pos, window->Pos + window->SizeFull);
        const ImRect area = workAreaOf(window);
        ImGui::SetWindowPos(window, area.Min);
        ImGui::SetWindowSize(window, area.GetSize());
      }
    }
  }
  ImGui::PopClipRect();
  ImGui::PopItemFlag();
  ImGui::PopItemFlag();
  window->DC.NavLayerCurrent = previousLayer;
  return result;
}

namespace {

ClickMemory clickMemory(const ImGuiIO& io) {
  ClickMemory memory;
  for (int b = 0; b < ImGuiMouseButton_COUNT; ++b) {
    memory.time[b] = io.MouseClickedTime[b];
    memory.count[b] = io.MouseClickedLastCount[b];
    memory.position[b] = io.MouseClickedPos[b];
  }
  return memory;
}

// Takes a press of this frame back and queues it again for the next, so the
// window sees the mouse over it for one frame before the click arrives: items
// that may be overlapped (tabs, buttons over a card) only take a click they
// were hovered for. The click memory goes back to what it was, so the press
// does not count twice towards a double click.
void deferPress(ImGuiContext& g, int button, const ClickMemory& before) {
  ImGuiIO& io = g.IO;
  io.MouseDown[button] = false;
  io.MouseClicked[button] = false;
  io.MouseClickedCount[button] = 0;
  io.MouseDoubleClicked[button] = false;
  io.MouseDownDuration[button] = -1.0f;
  io.MouseDownDurationPrev[button] = -1.0f;
  io.MouseClickedTime[button] = before.time[button];
  io.MouseClickedLastCount[button] = before.count[button];
  io.MouseClickedPos[button] = before.position[button];
  ImGuiKeyData* key = ImGui::GetKeyData(ImGui::MouseButtonToKey(button));
  key->Down = false;
  key->DownDuration = key->DownDurationPrev = -1.0f;
  key->AnalogValue = 0.0f;
  ImGuiInputEvent press;
  press.Type = ImGuiInputEventType_MouseButton;
  press.Source = ImGuiInputSource_Mouse;
  press.EventId = g.InputEventsNextEventId++;
  press.MouseButton.Button = button;
  press.MouseButton.Down = true;
  press.MouseButton.MouseSource = io.MouseSource;
  g.InputEventsQueue.push_front(press);
}

}  // namespace

void HoldKeysForNextFrame() {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  ImVector<ImGuiInputEvent> held;
  ImVector<ImGuiInputEvent> kept;
  for (const ImGuiInputEvent& e : g.InputEventsTrail)
    ((e.Type == ImGuiInputEventType_Key || e.Type == ImGuiInputEventType_Text) ? held : kept).push_back(e);
  if (held.empty()) return;
  g.InputEventsTrail.swap(kept);
  // Each key goes back to where it stood before its first change this frame
  // (Dear ImGui queues a key event only when it changes the key).
  ImBitArray<ImGuiKey_NamedKey_COUNT> restored;
  for (const ImGuiInputEvent& e : held) {
    if (e.Type != ImGuiInputEventType_Key || !ImGui::IsNamedKeyOrMod(e.Key.Key)) continue;
    ImGuiKeyData* key = ImGui::GetKeyData(e.Key.Key);
    const int index = static_cast<int>(key - g.IO.KeysData);
    if (restored.TestBit(index)) continue;
    restored.SetBit(index);
    key->Down = !e.Key.Down;
    if (!key->Down) key->DownDuration = key->DownDurationPrev = -1.0f;
  }
  // The modifier fields follow the modifier keys, as at the start of a frame.
  g.IO.KeyCtrl = ImGui::IsKeyDown(ImGuiMod_Ctrl);
  g.IO.KeyShift = ImGui::IsKeyDown(ImGuiMod_Shift);
  g.IO.KeyAlt = ImGui::IsKeyDown(ImGuiMod_Alt);
  g.IO.KeySuper = ImGui::IsKeyDown(ImGuiMod_Super);
  g.IO.KeyMods = (g.IO.KeyCtrl ? ImGuiMod_Ctrl : 0) | (g.IO.KeyShift ? ImGuiMod_Shift : 0) |
                 (g.IO.KeyAlt ? ImGuiMod_Alt : 0) | (g.IO.KeySuper ? ImGuiMod_Super : 0);
  g.IO.InputQueueCharacters.resize(0);
  for (int i = held.Size - 1; i >= 0; --i) g.InputEventsQueue.push_front(held[i]);
}

bool WindowHidden(const char* name) {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  const ImGuiWindow* window = ImGui::FindWindowByName(name);
  if (window == nullptr || !window->WasActive) return false;
  if (window->DockIsActive && !window->DockTabIsVisible) return true;
  const ImGuiWindow* root = window->RootWindowDockTree;
  if (g.NavWindow != nullptr && g.NavWindow->RootWindowDockTree == root) return false;
  const ImRect seen = window->Rect();
  // The windows drawn after it are above it where they share its desktop
  // window; a tool window of its own stands above the main window's, and
  // among those the one focused last is above.
  const auto above = [&](const ImGuiWindow* other, bool later) {
    const ImGuiViewportP* mine = window->Viewport;
    const ImGuiViewportP* theirs = other->Viewport;
    if (mine == theirs) return later;
    if (mine == ImGui::GetMainViewport()) return true;
    if (theirs == ImGui::GetMainViewport()) return false;
    return theirs->LastFocusedStampCount > mine->LastFocusedStampCount;
  };
  bool later = false;
  for (const ImGuiWindow* other : g.Windows) {
    if (other == root) later = true;
    // Only whole windows: a window's children go with it, and a menu or a
    // tooltip passes (the menu that chose the key's entry is still there).
    if (!other->WasActive || other->Hidden || (other->Flags & (ImGuiWindowFlags_Popup | ImGuiWindowFlags_Tooltip)) != 0 ||
        other != other->RootWindowDockTree || other == root)
      continue;
    if (above(other, later) && other->Rect().Overlaps(seen)) return true;
  }
  return false;
}

void ClickToFocus() {
  FrameState& state = frameState();
  state.recordedRoot = nullptr;
  ImGuiContext& g = *ImGui::GetCurrentContext();
  const ClickMemory before = state.clicks;
  state.clicks = clickMemory(g.IO);
  if (g.HoveredWindow == nullptr || g.OpenPopupStack.Size > 0) return;
  ImGuiWindow* root = g.HoveredWindow->RootWindow;
  // The menu bar, the toolbar and the status bar stand in for the desktop's
  // own bars, which are never inactive and take the first click.
  if ((root->Flags & ImGuiWindowFlags_NoNavFocus) != 0 || std::strcmp(root->Name, "##MainMenuBar") == 0) return;
  if (g.NavWindow != nullptr && g.NavWindow->RootWindow == root) return;
  if (g.ActiveIdWindow != nullptr && g.ActiveIdWindow->RootWindow == root) return;

  bool clicked = false;
  for (int button = 0; button < ImGuiMouseButton_COUNT; ++button) clicked |= g.IO.MouseClicked[button];
  if (clicked) {
    if ((root->Flags & ImGuiWindowFlags_NoTitleBar) == 0) {
      const ImRect title(root->Pos, ImVec2(root->Pos.x + root->SizeFull.x, root->Pos.y + root->TitleBarHeight));
      if (title.Contains(g.IO.MousePos)) return;  // activation and dragging are Dear ImGui's
    }
    // The click goes on to what lies under it, as on the desktop's own
    // windows: the window is activated now and the press arrives in the next
    // frame, so a field, tab or button needs no second click and keys typed
    // next go where they were meant to.
    ImGui::FocusWindow(g.HoveredWindow);
    for (int button = 0; button < ImGuiMouseButton_COUNT; ++button) {
      if (g.IO.MouseClicked[button]) deferPress(g, button, before);
    }
    state.clicks = clickMemory(g.IO);
    return;
  }
  state.recordedRoot = root;
  g.IO.MouseWheel = 0.0f;
  g.IO.MouseWheelH = 0.0f;
  // Dear ImGui has already turned this frame's wheel into a scroll request
  // while starting the frame; the request is withdrawn.
  if (g.WheelingWindow != nullptr && g.WheelingWindowScrolledFrame == g.FrameCount &&
      g.WheelingWindow->RootWindow == root)
    g.WheelingWindow->ScrollTarget = ImVec2(FLT_MAX, FLT_MAX);
  g.HoveredWindow = nullptr;
  g.HoveredWindowUnderMovingWindow = nullptr;
}

bool IsHoveringRect(const ImVec2& min, const ImVec2& max) {
  return ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
         ImGui::IsMouseHoveringRect(min, max, true);
}

void SetWindowDocking(bool enabled) { frameState().docking = enabled; }

void BeforeWindow(const char* name) {
#ifdef IMGUI_HAS_DOCK
  if (frameState().docking) {
    // Dear ImGui keeps a window's class until it is given another: a window
    // made while docking was off docks like the rest once it is on.
    const ImGuiWindowClass any;
    ImGui::SetNextWindowClass(&any);
    return;
  }
  ImGuiWindowClass windowClass;
  windowClass.ClassId = ImHashStr(name);
  windowClass.ParentViewportId = 0;
  windowClass.DockingAllowUnclassed = false;
  ImGui::SetNextWindowClass(&windowClass);
  // A window docked while docking was on leaves its dock node, where it stands.
  ImGuiWindow* window = ImGui::FindWindowByName(name);
  if (window != nullptr && window->DockNode != nullptr) {
    ImGui::DockContextProcessUndockWindow(ImGui::GetCurrentContext(), window);
    ImGui::SetNextWindowDockID(0, ImGuiCond_Always);
  }
#else
  (void)name;
#endif
}

void KeepOnMonitor(const char* name) {
  ImGuiWindow* window = ImGui::FindWindowByName(name);
  const ImGuiViewport* main = ImGui::GetMainViewport();
  const ImRect mainArea(main->WorkPos, main->WorkPos + main->WorkSize);
  // Not drawn yet: it opens in the main window.
  float largest = mainArea.GetHeight() - 16.0f;
  if (window != nullptr) {
    const bool inMain = inMainWindow(window);
    const ImRect area = inMain ? mainArea : workAreaOf(window);
    largest = area.GetHeight() - (inMain ? 16.0f : 48.0f);
    // A window that sizes itself to its content takes, at its begin, the
    // height of what it drew last frame: it is placed for that height now,
    // or it would stand past the area's foot for a frame (and, in the main
    // window, be given a desktop window of its own there).
    float grown = window->Size.y;
    if ((window->Flags & ImGuiWindowFlags_AlwaysAutoResize) != 0 && !window->Collapsed && window->WasActive) {
      const float content = ImTrunc(std::max(window->DC.CursorMaxPos.y, window->DC.IdealMaxPos.y) -
                                    window->DC.CursorStartPos.y);
      grown = content + window->WindowPadding.y * 2.0f + window->DecoOuterSizeY1 + window->DecoOuterSizeY2 -
              window->ScrollbarSizes.y;
    }
    const float height = std::min(grown, largest);
    // Moved up when it first comes and whenever it grows, never while the
    // user drags it: where the user lets go it stays until it grows again.
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    const bool dragged = g.MovingWindow != nullptr && g.MovingWindow->RootWindow == window;
    auto& windows = frameState().windows;
    const auto kept = windows.find(window->ID);
    const bool grew = kept == windows.end() || height > kept->second.keptHeight + 0.5f;
    if (kept != windows.end()) kept->second.keptHeight = height;
    if (!dragged && grew && window->Pos.y + height > area.Max.y) {
      ImGui::SetNextWindowPos(
          ImVec2(window->Pos.x, std::max(area.Min.y + (inMain ? 8.0f : 24.0f), area.Max.y - height)),
          ImGuiCond_Always);
    }
  }
  ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(FLT_MAX, std::max(largest, 120.0f)));
}

namespace {

// Runs `begin` with the main window made too small to hold anything, so that
// the pop-up or tooltip it begins does not fit in it and is given a desktop
// window of its own, made after the tool windows' own and so above them.
bool beginOverEverything(const std::function<bool()>& begin) {
  ImGuiViewport* main = ImGui::GetMainViewport();
  if ((ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_ViewportsEnable) == 0) return begin();
  const ImVec2 size = main->Size;
  main->Size = ImVec2(0.0f, 0.0f);
  const bool open = begin();
  main->Size = size;
  return open;
}

}  // namespace

bool BeginPopupInFront(ImGuiID id, const std::function<bool()>& begin) {
  if (!ImGui::IsPopupOpen(id, ImGuiPopupFlags_None)) return begin();
  return beginOverEverything(begin);
}

bool BeginPopupInFront(const char* name, ImGuiWindowFlags flags) {
  return BeginPopupInFront(ImGui::GetID(name), [&] { return ImGui::BeginPopup(name, flags); });
}

bool BeginTooltipInFront() {
  return beginOverEverything([] { return ImGui::BeginTooltip(); });
}

namespace {

void tooltipInFront(const char* format, va_list args) {
  if (!beginOverEverything([] { return ImGui::BeginTooltipEx(ImGuiTooltipFlags_OverridePrevious, ImGuiWindowFlags_None); }))
    return;
  ImGui::TextV(format, args);
  ImGui::EndTooltip();
}

}  // namespace

void SetTooltipInFront(const char* format, ...) {
  va_list args;
  va_start(args, format);
  tooltipInFront(format, args);
  va_end(args);
}

void SetItemTooltipInFront(const char* format, ...) {
  if (!ImGui::IsItemHovered(ImGuiHoveredFlags_ForTooltip)) return;
  va_list args;
  va_start(args, format);
  tooltipInFront(format, args);
  va_end(args);
}

void QuestionInFront() {
#ifdef IMGUI_HAS_DOCK
  ImGuiWindowClass question;
  question.ViewportFlagsOverrideSet = ImGuiViewportFlags_NoAutoMerge;
  ImGui::SetNextWindowClass(&question);
#endif
}

void NoticeInFront() {
#ifdef IMGUI_HAS_DOCK
  ImGuiWindowClass notice;
  notice.ViewportFlagsOverrideSet = ImGuiViewportFlags_NoAutoMerge | ImGuiViewportFlags_NoInputs |
                                    ImGuiViewportFlags_NoFocusOnAppearing | ImGuiViewportFlags_NoFocusOnClick |
                                    ImGuiViewportFlags_NoTaskBarIcon;
  ImGui::SetNextWindowClass(&notice);
#endif
}

bool DefaultKeyPressed() {
  if (ImGui::IsWindowAppearing() || ImGui::GetIO().WantTextInput) return false;
  return ImGui::IsKeyPressed(ImGuiKey_Enter, false) || ImGui::IsKeyPressed(ImGuiKey_KeypadEnter, false);
}

bool OpenQuestion(const char* title) {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  const ImGuiID id = ImGui::GetID(title);
  if (ImGui::IsPopupOpen(id, ImGuiPopupFlags_None)) return true;
  for (int level = g.BeginPopupStack.Size; level < g.OpenPopupStack.Size; ++level) {
    const ImGuiWindow* open = g.OpenPopupStack[level].Window;
    // Opened this frame and not drawn yet, or drawn as a question.
    if (open == nullptr || (open->Flags & ImGuiWindowFlags_Modal) != 0) return false;
  }
  const FrameState& state = frameState();
  if (state.questionSeenBy == &g && state.questionSeenFrame == g.FrameCount - 1 &&
      ImGui::GetTopMostPopupModal() == nullptr)
    return false;
  ImGui::OpenPopupEx(id, ImGuiPopupFlags_None);
  return true;
}

void KeepQuestionInFront() {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  FrameState& state = frameState();
  ImGuiWindow* modal = ImGui::GetTopMostPopupModal();
  if (modal != nullptr) {
    state.questionSeenBy = &g;
    state.questionSeenFrame = g.FrameCount;
  }
  // A question over the main window goes with it when the main window moves
  // (placed by the window manager as the program starts, or by the user):
  // in a desktop window of its own, nothing else takes it along, as Dear
  // ImGui takes the windows drawn in the main one.
  // One that stood in the main window at the last frame's end was taken
  // along by Dear ImGui already.
  const ImGuiViewport* main = ImGui::GetMainViewport();
  const ImRect mainNow(main->Pos, main->Pos + main->Size);
  const bool onItsOwn = modal != nullptr && modal->Viewport != nullptr && modal->Viewport != main;
  if (onItsOwn && state.mainWas && modal->ID == state.questionOnItsOwn &&
      (mainNow.Min.x != state.mainWas->Min.x || mainNow.Min.y != state.mainWas->Min.y) &&
      state.mainWas->Contains(modal->Rect().GetCenter()))
    ImGui::SetWindowPos(modal, modal->Pos + (mainNow.Min - state.mainWas->Min));
  state.mainWas = mainNow;
  state.questionOnItsOwn = onItsOwn ? modal->ID : 0;
#ifdef IMGUI_HAS_DOCK
  if ((g.ConfigFlagsCurrFrame & ImGuiConfigFlags_ViewportsEnable) == 0 || modal == nullptr ||
      modal->Viewport == nullptr || modal->Viewport == ImGui::GetMainViewport()) {
    state.questionFronted = state.focusWhenFronted = 0;
    return;
  }
  ImGuiViewportP* question = modal->Viewport;
  if (!question->PlatformWindowCreated || g.PlatformIO.Platform_SetWindowFocus == nullptr) return;
  if ((question->Flags & ImGuiViewportFlags_IsFocused) != 0) {
    state.questionFronted = question->ID;
    state.focusWhenFronted = 0;
    state.questionHadFocus = true;
    return;
  }
  ImGuiID focused = 0;
  for (ImGuiViewportP* viewport : g.Viewports)
    if (viewport != question && (viewport->Flags & ImGuiViewportFlags_IsFocused) != 0) focused = viewport->ID;
  // For a question that has just come up, asked again every few frames until
  // it has had the focus (a busy window manager may not have its window yet
  // when first asked), though not for ever; after that only when another of
  // the program's windows took the focus from it.
  constexpr int ASK_EVERY = 15, MOST_ASKS = 40;
  const bool fresh = state.questionFronted != question->ID;
  if (fresh) {
    state.questionHadFocus = false;
    state.focusAsks = 0;
  } else if (!state.questionHadFocus) {
    if (state.focusAsks >= MOST_ASKS || g.FrameCount - state.focusAskedFrame < ASK_EVERY) return;
  } else if (focused == 0 || focused == state.focusWhenFronted) {
    return;
  }
  state.questionFronted = question->ID;
  state.focusWhenFronted = focused;
  state.focusAskedFrame = g.FrameCount;
  ++state.focusAsks;
  g.PlatformIO.Platform_SetWindowFocus(question);
#endif
}

void DialogAnchor::note() {
  const ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
  centre = ImVec2(pos.x + size.x * 0.5f, pos.y + size.y * 0.5f);
  frame = ImGui::GetFrameCount();
}

void DialogAnchor::placeNext() const {
  ImVec2 point = ImGui::GetMainViewport()->GetWorkCenter();
  // Over the window that asks, as far as a monitor shows it: a window
  // remembered where no monitor is (or is no more) must not take a modal
  // question out of sight, where it would hold the whole program.
  if (frame >= 0 && ImGui::GetFrameCount() - frame <= 1) {
    if (const std::optional<ImRect> area = workAreaHolding(centre)) {
      const ImVec2 margin(std::min(240.0f, area->GetWidth() * 0.5f), std::min(120.0f, area->GetHeight() * 0.5f));
      point = ImClamp(centre, area->Min + margin, area->Max - margin);
    }
  }
  ImGui::SetNextWindowPos(point, ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
}

}  // namespace k7m::native::ui
