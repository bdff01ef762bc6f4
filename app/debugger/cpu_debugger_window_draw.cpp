// The CPU debugger's drawing: the window and its toolbar. Its panels are drawn
// in cpu_debugger_window_draw_listing.cpp, cpu_debugger_window_draw_sidebar.cpp
// and cpu_debugger_window_draw_panel.cpp.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/debugger/cpu_debugger.h"
#include "app/debugger/cpu_debugger_window_draw.h"
#include "app/debugger/debugger_ui.h"
#include "app/platform/file_helpers.h"
#include "app/platform/platform.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "app/ui/window_frame.h"
#include "core/machine_debug.h"
#include "host/emulation.h"

namespace k7m::native {

using cpu_debugger_draw::pushMono;
using cpu_debugger_draw::popMono;
using cpu_debugger_draw::Icon;
using cpu_debugger_draw::toolButton;
using enum cpu_debugger_draw::Icon;

namespace {

using debugger_ui::grouped;

// Draws the debugger's window and toolbar and supplies the button and font helpers its panels
// share. CpuDebugger::draw() opens the window, stacks toolbar, sidebar, listing header, listing,
// splitter and panel from the current snapshot, then runs the label editor and the rule builder
// after the window has ended. toolButton() takes its input from an invisible ImGui button and
// paints its own look, with drawIcon() scaling each shape by s around the centre c. pushMono() and
// popMono() work on ImGui's font stack, so each push needs its pop in the same window.
void drawIcon(ImDrawList* draw, ImVec2 c, float s, Icon icon, ImU32 colour) {
  switch (icon) {
    case Play:
      draw->AddTriangleFilled(ImVec2(c.x - s * 0.3f, c.y - s * 0.38f), ImVec2(c.x - s * 0.3f, c.y + s * 0.38f),
                              ImVec2(c.x + s * 0.38f, c.y), colour);
      break;
    case Pause:
      draw->AddRectFilled(ImVec2(c.x - s * 0.3f, c.y - s * 0.35f), ImVec2(c.x - s * 0.08f, c.y + s * 0.35f), colour, 1);
      draw->AddRectFilled(ImVec2(c.x + s * 0.08f, c.y - s * 0.35f), ImVec2(c.x + s * 0.3f, c.y + s * 0.35f), colour, 1);
      break;
    case Into:
      draw->AddLine(ImVec2(c.x, c.y - s * 0.4f), ImVec2(c.x, c.y + s * 0.05f), colour, 1.6f);
      draw->AddTriangleFilled(ImVec2(c.x - s * 0.18f, c.y - s * 0.02f), ImVec2(c.x + s * 0.18f, c.y - s * 0.02f),
                              ImVec2(c.x, c.y + s * 0.16f), colour);
      draw->AddCircleFilled(ImVec2(c.x, c.y + s * 0.32f), s * 0.09f, colour);
      break;
    case Over:
      // Screen y grows downwards, so the half turn from pi to two pi passes over the top of the
      // centre and gives an arch rather than a bowl.
      draw->PathArcTo(ImVec2(c.x, c.y + s * 0.05f), s * 0.32f, IM_PI, 2 * IM_PI);
      draw->PathStroke(colour, 0, 1.6f);
      draw->AddTriangleFilled(ImVec2(c.x + s * 0.2f, c.y + s * 0.02f), ImVec2(c.x + s * 0.44f, c.y + s * 0.02f),
                              ImVec2(c.x + s * 0.32f, c.y + s * 0.2f), colour);
      draw->AddCircleFilled(ImVec2(c.x, c.y + s * 0.32f), s * 0.09f, colour);
      break;
    case Out:
      draw->AddLine(ImVec2(c.x, c.y + s * 0.1f), ImVec2(c.x, c.y - s * 0.3f), colour, 1.6f);
      draw->AddTriangleFilled(ImVec2(c.x - s * 0.18f, c.y - s * 0.24f), ImVec2(c.x + s * 0.18f, c.y - s * 0.24f),
                              ImVec2(c.x, c.y - s * 0.42f), colour);
      draw->AddCircleFilled(ImVec2(c.x, c.y + s * 0.32f), s * 0.09f, colour);
      break;
    case Target:
      draw->AddCircle(c, s * 0.28f, colour, 0, 1.5f);
      draw->AddCircleFilled(c, s * 0.1f, colour);
      for (int i = 0; i < 4; ++i) {
        // Four ticks a quarter turn apart, each running from 0.3 to 0.44 of s, so they begin just
        // outside the ring of radius 0.28.
        const float a = float(i) * IM_PI * 0.5f;
        draw->AddLine(ImVec2(c.x + std::cos(a) * s * 0.3f, c.y + std::sin(a) * s * 0.3f),
                      ImVec2(c.x + std::cos(a) * s * 0.44f, c.y + std::sin(a) * s * 0.44f), colour, 1.5f);
      }
      break;
    case Left:
    case Right: {
      // The sign mirrors one chevron into both directions: with d = 1 the middle point lies at c.x
      // - 0.12 s and points left, with d = -1 it points right.
      const float d = icon == Left ? 1.0f : -1.0f;
      draw->AddLine(ImVec2(c.x + d * s * 0.12f, c.y - s * 0.25f), ImVec2(c.x - d * s * 0.12f, c.y), colour, 1.8f);
      draw->AddLine(ImVec2(c.x - d * s * 0.12f, c.y), ImVec2(c.x + d * s * 0.12f, c.y + s * 0.25f), colour, 1.8f);
      break;
    }
  }
}

}  // namespace

namespace cpu_debugger_draw {

void pushMono(float scale) {
  if (ImFont* mono = ui::monoFont()) {
    ImGui::PushFont(mono, ImGui::GetStyle().FontSizeBase * scale);
  } else {
    // A null font keeps the current one and changes only its size. Pushing here too means
    // popMono() has something to pop in either case.
    ImGui::PushFont(nullptr, ImGui::GetStyle().FontSizeBase * scale);
  }
}

void popMono() { ImGui::PopFont(); }

bool toolButton(const char* id, Icon icon, const char* label, const char* tooltip, bool enabled, bool prominent,
                bool flat) {
  // The icon's square is 6 pixels higher than a frame unless flat; a label only adds width. With a
  // frame height of 20 and a label 50 wide, the button is 26 high and 26 + 64 = 90 wide.
  const float box = ImGui::GetFrameHeight() + (flat ? 0.0f : 6.0f);
  const float labelWidth = label && *label ? ImGui::CalcTextSize(label).x + 14 : 0.0f;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::BeginDisabled(!enabled);
  const bool clicked = ImGui::InvisibleButton(id, ImVec2(box + labelWidth, box));
  // A disabled item normally reports no hover; the flag lets the tooltip still explain a button
  // that can't be pressed.
  const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
  const bool held = ImGui::IsItemActive();
  ImGui::EndDisabled();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 end(at.x + box + labelWidth, at.y + box);
  const float rounding = flat ? ImGui::GetStyle().FrameRounding : 7.0f;
  ImU32 glyph;
  if (prominent && enabled) {
    // Only an enabled prominent button gets the accent fill. A disabled one takes the other
    // branch, with no background and a faint glyph.
    draw->AddRectFilled(at, end, ui::unfadedColour(ImGuiCol_CheckMark, held ? 0.75f : hovered ? 0.9f : 1.0f), rounding);
    glyph = IM_COL32_WHITE;
  } else {
    if (enabled && (hovered || held))
      draw->AddRectFilled(at, end, ui::unfadedColour(ImGuiCol_Text, held ? 0.14f : 0.08f), rounding);
    glyph = ui::unfadedColour(ImGuiCol_Text, enabled ? 0.85f : 0.25f);
  }
  drawIcon(draw, ImVec2(at.x + box * 0.5f, at.y + box * 0.5f), box * 0.62f, icon, glyph);
  if (labelWidth > 0) {
    const float textY = at.y + (box - ImGui::GetTextLineHeight()) * 0.5f;
    draw->AddText(ImVec2(at.x + box + 2, textY), glyph, label);
  }
  if (hovered && tooltip) ui::SetTooltipInFront("%s", tooltip);
  return clicked && enabled;
}

}  // namespace cpu_debugger_draw

void CpuDebugger::draw(bool* open) {
  // The request is taken and cleared before the early return, so one made while the window is
  // closed is dropped and does not pull the window forward when it is opened later.
  const bool forward = bringForward;
  bringForward = false;
  if (!open || !*open || !profile) return;
  // A stop the machine made comes to the front; it takes the keyboard unless
  // the user is typing elsewhere (the console that ran the machine).
  const bool takeFocus = forward && !ImGui::GetIO().WantTextInput;
  if (takeFocus) ImGui::SetNextWindowFocus();
  ui::BeforeWindow("CPU Debugger");
  ImGui::SetNextWindowSize(ImVec2(1120, 780), ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowSizeConstraints(ImVec2(960, wide ? 640 : 580), ImVec2(FLT_MAX, FLT_MAX));
  const bool visible =
      ui::BeginWindow("CPU Debugger", open, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  if (forward && !takeFocus && !ImGui::GetCurrentWindow()->DockIsActive) {
    // Over the other windows, but under the one the user is typing in.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    // Raising a window in the display order leaves the keyboard focus alone. The window being
    // typed in is then raised again above this one, unless it shares this dock tree or is flagged
    // to stay where it is.
    const ImGuiWindow* typing = ImGui::GetCurrentContext()->NavWindow;
    if (typing != nullptr && typing->RootWindowDockTree != ImGui::GetCurrentWindow()->RootWindowDockTree &&
        (typing->RootWindowDockTree->Flags & ImGuiWindowFlags_NoBringToFrontOnFocus) == 0)
      ImGui::BringWindowToDisplayFront(typing->RootWindowDockTree);
  }
  if (visible) {
    if (!snap.valid) {
      ImGui::PushStyleColor(ImGuiCol_Text, ui::faintText());
      ImGui::TextUnformatted("The machine is not running.");
      ImGui::PopStyleColor();
    } else {
      drawToolbar();
      ImGui::Dummy(ImVec2(0, 4));
      const float sidebar = 300.0f;
      drawSidebar(sidebar);
      ImGui::SameLine(0, 10);
      ImGui::BeginGroup();
      const float width = ImGui::GetContentRegionAvail().x;
      drawListingHeader(width);
      ImGui::Dummy(ImVec2(0, 2));
      const float left = ImGui::GetContentRegionAvail().y;
      // A folded panel is just its bar. Otherwise it is at least 120 high and gives way to leave
      // the listing room: with left = 600 and panelHeight = 500 the panel gets 440, and the
      // listing 600 - 440 - 10 = 150.
      float panel =
          panelFolded ? ImGui::GetFrameHeight() + 12 : (panelHeight < 120 ? 120 : std::min(panelHeight, left - 160));
      drawListing(ImVec2(width, std::max(left - panel - 10, 80.0f)));
      ImGui::InvisibleButton("##splitter", ImVec2(width, 10));
      if (ImGui::IsItemHovered() || ImGui::IsItemActive()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
        const ImVec2 c((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) * 0.5f,
                       (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) * 0.5f);
        ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(c.x - 20, c.y - 1.5f), ImVec2(c.x + 20, c.y + 1.5f),
                                                  ui::unfadedColour(ImGuiCol_Text, 0.25f), 1.5f);
      }
      if (ImGui::IsItemActive() && !panelFolded && ImGui::GetIO().MouseDelta.y != 0.0f) {
        // Dragging up gives a negative delta and so a taller panel: 200 with a delta of -15
        // becomes 215. The inner max keeps the upper bound from falling below 120 in a low window,
        // as std::clamp needs ordered bounds.
        panelHeight = std::clamp(panelHeight - ImGui::GetIO().MouseDelta.y, 120.0f, std::max(left - 160, 120.0f));
        markSettings();
      }
      drawPanel(panel);
      ImGui::EndGroup();
    }
  }
  // End() has to be called even when the window is collapsed or hidden, so it stands outside the
  // visible test.
  ImGui::End();
  drawLabelEditor();
  const auto applied = ruleBuilder.draw([this](const std::string& t) { return resolve(t); }, wide);
  if (applied) {
    // The breakpoint is looked up again by its id, since it may have gone while the builder was
    // open; the result is then dropped. The condition is cut to 511 characters.
    if (Breakpoint* b = breakpoints.find(ruleTarget)) {
      b->condition = applied->substr(0, 511);
      markSettings();
    }
    ruleTarget = 0;
  }
}

// Draws the run and step buttons, the status pill and, at a stop, the cycles spent since the stop
// before. The run state is read once into paused, so the button's icon, label and tooltip agree
// within the frame.
void CpuDebugger::drawToolbar() {
  ImGui::PushID("toolbar");
  const bool paused = snap.paused;
  if (toolButton("##run", paused ? Play : Pause, paused ? "Continue" : "Pause",
                 paused ? "Continue  (F5)" : "Pause  (F5)", true, true, false))
    continueOrPause();
  ImGui::SameLine(0, 10);
  if (toolButton("##into", Into, "Step Into", "One instruction  (F11)", true, false, false)) stepInto();
  ImGui::SameLine(0, 2);
  if (toolButton("##over", Over, "Step Over", "Run a call through to its return  (F10)", true, false, false))
    stepOver();
  ImGui::SameLine(0, 2);
  if (toolButton("##out", Out, "Step Out", "Run to the return from this routine  (Shift F11)", true, false, false))
    stepOut();
  ImGui::SameLine(0, 14);

  const auto& p = ui::palette();
  const StatusPill shown = statusPill();
  const bool running = shown.pulses;
  const bool stopped = paused && (shown.colour == StatusPill::AtBreakpoint || shown.colour == StatusPill::Paused);
  // Indexed by the pill's colour value, so the order here must follow that enumeration, and a new
  // colour there needs an entry here.
  const ImU32 colours[] = {p[0], p[3], p[1], ui::faintText()};
  const ImU32 colour = colours[shown.colour];
  const char* text = shown.text.c_str();
  const float height = ImGui::GetFrameHeight() + 6;
  const float width = ImGui::CalcTextSize(text).x + 34;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(width, height));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float now = float(ImGui::GetTime());
  // Fades from 1 to 0 over the 0.6 seconds after a stop. At 0.3 seconds it is 0.5, which lifts the
  // pill's fill from 0.16 to 0.31.
  const float flash = stopped ? std::max(0.0f, 1.0f - (now - float(stopTime)) / 0.6f) : 0.0f;
  const ImVec4 base = ImGui::ColorConvertU32ToFloat4(colour);
  draw->AddRectFilled(at, ImVec2(at.x + width, at.y + height),
                      ui::scaleAlpha(colour, std::clamp(0.16f + 0.3f * flash, 0.0f, 1.0f)), height * 0.5f);
  draw->AddRect(at, ImVec2(at.x + width, at.y + height), ui::scaleAlpha(colour, 0.5f), height * 0.5f);
  const ImVec2 dot(at.x + 14, at.y + height * 0.5f);
  if (running) {
    // The sine moves the halo's opacity between 0.15 and 0.25, about once every two seconds.
    const float pulse = (0.6f + 0.4f * (0.5f + 0.5f * std::sin(3.0f * now))) * 0.25f;
    draw->AddCircleFilled(dot, 7.0f, ui::scaleAlpha(colour, pulse));
  }
  draw->AddCircleFilled(dot, 4.0f, colour);
  draw->AddText(ImVec2(at.x + 24, at.y + (height - ImGui::GetTextLineHeight()) * 0.5f),
                ImGui::GetColorU32(ImGuiCol_Text), text);
  (void)base;
  // The strict comparison hides a zero delta and also keeps the unsigned subtraction below from
  // wrapping when the cycle counter has gone back.
  if (stopped && status != STEP_WHILE_OFF && haveCpu && previousCycles < currentCpu.cycles) {
    ImGui::SameLine(0, 12);
    const uint64_t delta = currentCpu.cycles - previousCycles;
    pushMono();
    // The toolbar's items are a frame height plus 6, so 3 pixels down centres the text on them.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 3);
    ImGui::PushStyleColor(ImGuiCol_Text, ui::faintText());
    ImGui::Text("+%s %s", grouped(delta).c_str(), delta == 1 ? "cycle" : "cycles");
    ImGui::PopStyleColor();
    popMono();
    if (ImGui::IsItemHovered())
      ui::SetTooltipInFront(wide ? "65C816 cycles since the stop before this one"
                                 : "Cycles since the stop before this one");
  }
  ImGui::PopID();
}

// Reads a symbol file whole and hands its text to importSymbols(). An empty path or an unreadable
// file returns early and leaves the last message standing; on success the count goes to
// importMessage, which the Symbols button shows in its tooltip.
void CpuDebugger::importSymbolFile(const std::string& path) {
  if (path.empty()) return;
  auto bytes = readFile(path);
  if (!bytes) return;
  const size_t n = importSymbols(std::string(bytes->begin(), bytes->end()));
  char text[48];
  std::snprintf(text, sizeof text, "%zu symbols imported", n);
  importMessage = text;
}

}  // namespace k7m::native
