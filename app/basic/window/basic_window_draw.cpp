// Drawing of the BASIC window: toolbar, status bar and pop-ups. The editor
// with its marks and the sidebar with variables and breakpoints are drawn in
// basic_window_draw_editor.cpp and basic_window_draw_sidebar.cpp.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/basic/basic_lines.h"
#include "app/basic/basic_reference.h"
#include "app/basic/window/basic_window.h"
#include "app/basic/window/basic_window_draw.h"
#include "app/basic/window/basic_window_model.h"
#include "app/platform/file_helpers.h"
#include "app/platform/platform.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "app/ui/window_frame.h"

namespace k7m::native {

namespace basic_window_draw {

}  // namespace basic_window_draw

using basic_window_draw::MonoFont;
using enum basic_window_draw::PaletteEntry;

namespace {

// Lays an invisible button and paints everything over it, so ImGui handles only the clicks and
// hover. `icon` picks the drawing: 0 a triangle, 1 two bars, 2 a square, 3 an arrow over a dot,
// any other value an arrow over a bar. A `colour` of 0 means none was chosen: a filled button then
// takes the accent colour, a plain one the text colour.
bool toolButton(const char* id, int icon, const char* label, const char* tooltip, bool enabled, ImU32 colour,
                bool filled) {
  const float h = ImGui::GetFrameHeight() + 6;
  const float labelWidth = ImGui::CalcTextSize(label).x;
  const ImVec2 min = ImGui::GetCursorScreenPos();
  ImGui::BeginDisabled(!enabled);
  // The width is a square of side h for the icon, then the label and its margins. With h 30 and a
  // label 40 wide the button is 84 wide; the label starts at 32 and ends at 72, leaving 12 at the
  // right.
  const bool clicked = ImGui::InvisibleButton(id, ImVec2(h + labelWidth + 14, h));
  ImGui::EndDisabled();
  // Hover counts on a disabled button too, so that its tooltip can still say why it is grey.
  const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
  const bool pressed = enabled && ImGui::IsItemActive();
  if (hovered) ui::SetTooltipInFront("%s", tooltip);
  const ImVec2 max = ImGui::GetItemRectMax();
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImU32 fill = colour != 0 ? colour : ui::accentColour();
  if (enabled && filled) {
    list->AddRectFilled(min, max, ui::scaleAlphaDown(fill, pressed ? 0.75f : (hovered ? 0.9f : 1.0f)), 7);
  } else if (enabled && (hovered || pressed)) {
    list->AddRectFilled(min, max, ui::textColour(pressed ? 0.14f : 0.08f), 7);
  }
  // The ink follows the state: faint when disabled, a colour readable on the fill when filled,
  // otherwise the button's own colour or nearly full text colour.
  ImU32 ink =
      !enabled ? ui::textColour(0.25f) : (filled ? ui::textOn(fill) : (colour != 0 ? colour : ui::textColour(0.85f)));
  const ImVec2 c = min + ImVec2(h / 2 + 2, h / 2);
  // Icon coordinates are multiples of u, so they grow with the frame height. At h 30, u is 12.6
  // and strokes are about 1.64 thick; at h 24 the product falls to about 1.31 and the floor of 1.5
  // applies.
  const float u = 0.42f * h;
  const float thick = std::max(0.13f * u, 1.5f);
  switch (icon) {
    case 0:
      list->AddTriangleFilled(c + ImVec2(-0.32f * u, -0.42f * u), c + ImVec2(-0.32f * u, 0.42f * u),
                              c + ImVec2(0.42f * u, 0), ink);
      break;
    case 1:
      list->AddRectFilled(c + ImVec2(-0.36f * u, -0.4f * u), c + ImVec2(-0.1f * u, 0.4f * u), ink, 1.5f);
      list->AddRectFilled(c + ImVec2(0.1f * u, -0.4f * u), c + ImVec2(0.36f * u, 0.4f * u), ink, 1.5f);
      break;
    case 2:
      list->AddRectFilled(c - ImVec2(0.36f * u, 0.36f * u), c + ImVec2(0.36f * u, 0.36f * u), ink, 2.5f);
      break;
    case 3:
      list->AddLine(c + ImVec2(0, -0.45f * u), c + ImVec2(0, 0.15f * u), ink, thick);
      list->AddTriangleFilled(c + ImVec2(-0.25f * u, 0.0f), c + ImVec2(0.25f * u, 0.0f), c + ImVec2(0, 0.3f * u), ink);
      list->AddCircleFilled(c + ImVec2(0, 0.48f * u), 0.09f * u * 1.6f, ink);
      break;
    default:
      list->AddLine(c + ImVec2(0, -0.45f * u), c + ImVec2(0, 0.2f * u), ink, thick);
      list->AddTriangleFilled(c + ImVec2(-0.25f * u, 0.05f * u), c + ImVec2(0.25f * u, 0.05f * u),
                              c + ImVec2(0, 0.35f * u), ink);
      list->AddLine(c + ImVec2(-0.3f * u, 0.48f * u), c + ImVec2(0.3f * u, 0.48f * u), ink, thick);
      break;
  }
  list->AddText(ImVec2(min.x + h + 2, min.y + (h - ImGui::GetFontSize()) / 2), ink, label);
  return clicked && enabled;
}

// An invisible strip to drag. It keeps no position: it hands back this frame's mouse movement in
// `delta`, and the caller adds that to its own size and clamps it. `delta` is 0 whenever the strip
// is not held.
bool splitter(const char* id, ImVec2 size, bool vertical, float& delta) {
  const ImVec2 min = ImGui::GetCursorScreenPos();
  ImGui::InvisibleButton(id, size);
  const bool hovered = ImGui::IsItemHovered(), active = ImGui::IsItemActive();
  delta = 0.0f;
  if (hovered || active) {
    ImGui::SetMouseCursor(vertical ? ImGuiMouseCursor_ResizeEW : ImGuiMouseCursor_ResizeNS);
    ImDrawList* list = ImGui::GetWindowDrawList();
    if (vertical) {
      const float mid = min.y + size.y / 2;
      // The grip is 3 wide and 36 long. Offsets 3.5 to 6.5 centre it in a strip 10 thick, which is
      // what both callers pass; another thickness would need other offsets.
      list->AddRectFilled(ImVec2(min.x + 3.5f, mid - 18), ImVec2(min.x + 6.5f, mid + 18), ui::textColour(0.25f), 1.5f);
    } else {
      const float mid = min.x + size.x / 2;
      list->AddRectFilled(ImVec2(mid - 18, min.y + 3.5f), ImVec2(mid + 18, min.y + 6.5f), ui::textColour(0.25f), 1.5f);
    }
  }
  if (active) {
    const ImVec2 d = ImGui::GetIO().MouseDelta;
    delta = vertical ? d.x : d.y;
    // Holding the strip still returns false, so callers mark the settings as changed only when the
    // mouse has moved.
    return delta != 0.0f;
  }
  return false;
}

}  // namespace

void BasicWindow::draw(bool* open) {
  // Nothing is drawn until there is a machine, since the toolbar and status bar show its snapshot.
  if (open == nullptr || !*open || !haveMachine) return;
  ui::BeforeWindow("Applesoft BASIC");
  ImGui::SetNextWindowSize(ImVec2(1040, 720), ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowSizeConstraints(ImVec2(660, 460), ImVec2(FLT_MAX, FLT_MAX));
  const bool visible =
      ui::BeginWindow("Applesoft BASIC", open, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  // ImGui wants End for every Begin, even when Begin reports the window as not visible, hence the
  // call before this early return.
  if (!visible || ImGui::IsWindowCollapsed()) {
    ImGui::End();
    return;
  }
  // The shortcuts are offered only while this window or a child of it has the focus. They call run
  // and stop without the enabled test that the toolbar buttons make, so judging the machine's
  // state is left to those methods.
  if (ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows)) {
    if (ImGui::Shortcut(ImGuiMod_Ctrl | ImGuiKey_R, ImGuiInputFlags_RouteGlobal)) run();
    if (ImGui::Shortcut(ImGuiMod_Ctrl | ImGuiKey_Period, ImGuiInputFlags_RouteGlobal)) stop();
    if (ImGui::Shortcut(ImGuiMod_Ctrl | ImGuiKey_Backslash, ImGuiInputFlags_RouteGlobal)) {
      const auto& line = editor.lines[static_cast<std::size_t>(
          std::clamp(editor.caret.line, 0, static_cast<int>(editor.lines.size()) - 1))];
      if (auto number = basic::lineNumber(line)) toggleBreakpoint(*number, -1);
    }
  }
  drawToolbar();
  ImGui::Dummy(ImVec2(0, 4));
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  // Only the drawn width is limited here; sidebarWidth keeps the user's choice for when the window
  // widens again. With 1000 available the sidebar may reach 610, which leaves the editor 380 after
  // the 10 of the splitter. With 600 available the upper limit would be 210, so the minimum of 220
  // wins.
  const float sidebar = std::clamp(sidebarWidth, SIDEBAR_MIN, std::max(SIDEBAR_MIN, avail.x - 390));
  float statusHeight;
  {
    // Measured at the same font scale drawStatusBar uses, so the height kept free below the editor
    // fits it. The block ends the font's life before the editor is drawn.
    MonoFont mono(0.9f);
    statusHeight = ImGui::GetTextLineHeight();
  }
  // Takes off what comes below the editor: two item spacings, the spacer of 2, the status line and
  // a margin of 14. With a spacing of 4 and a status line of 14 that is 38.
  const float height = avail.y - (2 * ImGui::GetStyle().ItemSpacing.y + 2 + statusHeight + 14);
  drawEditor(avail.x - sidebar - 10, height);
  ImGui::SameLine(0, 0);
  float delta = 0;
  if (splitter("##vsplit", ImVec2(10, height), true, delta)) {
    // The sidebar lies right of the splitter, so dragging right narrows it: 300 with a delta of 12
    // becomes 288. The new width shows from the next frame, as `sidebar` was worked out before the
    // drag was read.
    sidebarWidth = std::clamp(sidebarWidth - delta, SIDEBAR_MIN, std::max(SIDEBAR_MIN, avail.x - 390));
    markSettings();
  }
  ImGui::SameLine(0, 0);
  drawSidebar(sidebar, height);
  ImGui::Dummy(ImVec2(0, 2));
  drawStatusBar();
  // The questions come after the toolbar, so a flag its buttons set is seen in the same frame, and
  // before End, because ImGui ties a pop-up's id to the window it is opened in.
  drawNewConfirm();
  drawRunConfirm();
  drawOpenConfirm();
  drawReadConfirm();
  ImGui::End();
  // Drawn after End, so the completion list is not laid out as part of this window's contents.
  drawCompletions();
}

// The buttons are enabled from the snapshot, the state at the last synchronisation, not from the
// machine itself. Run and Continue are one button with one id, and both call run.
void BasicWindow::drawToolbar() {
  const Snapshot& s = snapshot;
  const bool c = s.running && s.paused;
  ImGui::PushID("toolbar");
  const char* runTip = c ? "Carry on from here  (Ctrl+R)"
                         : (s.powered && s.atPrompt ? "Write the program if it has changed, then RUN it  (Ctrl+R)"
                                                    : "Waiting for Applesoft's ] prompt");
  // Enabled at the prompt or when paused, and grey while the program runs freely.
  if (toolButton("##run", 0, c ? "Continue" : "Run", runTip, s.powered && (s.atPrompt || c), ui::paletteColour(GREEN),
                 true))
    run();
  ImGui::SameLine(0, 6);
  if (toolButton("##pause", 1, "Pause", "Stop at the next statement", s.powered && s.running && !c, 0, false)) pause();
  ImGui::SameLine(0, 2);
  if (toolButton("##stop", 2, "Stop", "Stop the program, as Control-C does  (Ctrl+.)", s.powered && s.running,
                 ui::paletteColour(RED), false))
    stop();
  ImGui::SameLine(0, 10);
  // Both step buttons also work on a program that is running freely, unlike Pause, which is grey
  // once the program has paused.
  if (toolButton("##step", 3, "Step", "Run one statement and stop", s.powered && s.running, 0, false)) step(false);
  ImGui::SameLine(0, 2);
  if (toolButton("##stepline", 4, "Step Line", "Run to the next line and stop", s.powered && s.running, 0, false))
    step(true);

  // The state pill.
  const std::string text = stateText();
  // The first case that fits decides: paused is red at a breakpoint and yellow otherwise, running
  // is green, and an error turns the pill red only when no program is running.
  ImU32 colour = ui::secondaryText();
  if (s.powered && c) {
    colour = stoppedAtBreakpoint ? ui::paletteColour(RED) : ui::paletteColour(YELLOW);
  } else if (s.powered && s.running) {
    colour = ui::paletteColour(GREEN);
  } else if (s.powered && error) {
    colour = ui::paletteColour(RED);
  }
  // The 16 is the gap left between the two switches below; the two must change together for Heat
  // to end at the right edge.
  const float switches = ui::SwitchWidth("Trace") + 16 + ui::SwitchWidth("Heat");
  const float right = ImGui::GetWindowContentRegionMax().x + ImGui::GetWindowPos().x;
  ImGui::SameLine(0, 14);
  const ImVec2 min = ImGui::GetCursorScreenPos();
  // The pill gives way to Trace and Heat in a narrow window: cut short, it
  // ends in an ellipsis and its tooltip tells it whole.
  const float whole = ImGui::CalcTextSize(text.c_str()).x + 34;
  // The 34 in `whole` is 24 before the text, for the dot, and 10 after it. With `right` 1000,
  // switches 150 wide and the pill starting at 600, there is room for 238: a pill wanting 300 is
  // cut to that. Starting at 820 only 18 would be left, so the minimum of 44 holds.
  const ImVec2 size(std::max(std::min(whole, right - switches - 12 - min.x), 44.0f), ImGui::GetFrameHeight() + 6);
  ImGui::Dummy(size);
  if (size.x < whole && ImGui::IsItemHovered()) ui::SetTooltipInFront("%s", text.c_str());
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->AddRectFilled(min, min + size, ui::scaleAlphaDown(colour, 0.16f), size.y / 2);
  list->AddRect(min, min + size, ui::scaleAlphaDown(colour, 0.55f), size.y / 2);
  const ImVec2 dot(min.x + 14, min.y + size.y / 2);
  if (s.running && !s.paused) {
    const float t = static_cast<float>(now());
    // The halo breathes while the program runs: the sine is brought to 0..1, then to 0.6..1, then
    // to an alpha factor of 0.15 to 0.25, about once every 2.1 seconds.
    const float halo = std::clamp(((std::sin(3 * t) * 0.5f + 0.5f) * 0.4f + 0.6f) * 0.25f, 0.0f, 1.0f);
    list->AddCircleFilled(dot, 6.5f, ui::scaleAlphaDown(colour, halo));
  }
  list->AddCircleFilled(dot, 4, colour);
  const ImVec2 at(min.x + 24, min.y + (size.y - ImGui::GetFontSize()) / 2);
  const float end = min.x + size.x - 10;
  ImGui::PushStyleColor(ImGuiCol_Text, ui::textColour());
  // Clipped at the pill's foot, not the font's: the glyphs' quads reach a
  // little below it.
  ImGui::RenderTextEllipsis(list, at, ImVec2(end, min.y + size.y), end, text.c_str(), nullptr, nullptr);
  ImGui::PopStyleColor();

  // Trace and Heat at the right end.
  ImGui::SameLine(0, 12);
  // Right-aligned, but never left of the cursor, so the switches do not cover the pill when the
  // window is too narrow for both.
  const float x = std::max(ImGui::GetCursorScreenPos().x, right - switches);
  ImGui::SetCursorScreenPos(ImVec2(x, min.y + 3));
  if (ui::Switch("Trace", &trace)) markSettings();
  ui::SetItemTooltipInFront("Follow the line running");
  ImGui::SameLine(0, 16);
  if (ui::Switch("Heat", &heat)) {
    // Cleared whichever way the switch goes, so that shading starts afresh and no old counts show
    // when it is turned on again.
    heatMap.clear();
    markSettings();
  }
  ui::SetItemTooltipInFront("Shade each line by how often it runs");
  // The switches were placed by hand, 3 below the row's top, so the cursor is put back to the left
  // edge at the row's foot for the second row.
  ImGui::SetCursorScreenPos(ImVec2(ImGui::GetWindowPos().x + ImGui::GetStyle().WindowPadding.x, min.y + size.y));
  ImGui::PopID();

  // Second row.
  ImGui::Dummy(ImVec2(0, 2));
  if (ui::Button("New")) {
    // With nothing in the editor there is nothing to lose, so no question is asked; otherwise
    // drawNewConfirm asks and does the clearing.
    if (editorEmpty())
      editor.setText("");
    else
      confirmNew = true;
  }
  ImGui::SameLine(0, 4);
  // The button is drawn even where the platform offers no panel; a click then does nothing. The
  // callback holds `this`, so the window has to be alive whenever the panel answers.
  if (ui::Button("Open\u2026") && platform.openPanel)
    platform.openPanel("Open a BASIC program", {"bas", "txt"}, [this](const std::string& path) { openFile(path); });
  ImGui::SameLine(0, 4);
  ImGui::BeginDisabled(editorEmpty());
  if (ui::Button("Save")) {
    // A program that has never had a file goes to the save panel instead.
    if (!filePath.empty())
      saveTo(filePath);
    else
      saveAs();
  }
  ImGui::SameLine(0, 4);
  if (ui::Button("Save As\u2026")) saveAs();
  ImGui::EndDisabled();
  const bool atPrompt = snapshot.powered && snapshot.atPrompt;
  ImGui::SameLine(0, 16);
  ImGui::BeginDisabled(!atPrompt);
  if (ui::Button("Read")) {
    // Unsaved work in the editor is not replaced without asking.
    if (editorDirty())
      confirmRead = true;
    else
      read();
  }
  ImGui::EndDisabled();
  // Still refers to the Read button, the last item laid down; hover is allowed while it is
  // disabled so that the tooltip can give the reason.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ui::SetTooltipInFront("%s", atPrompt ? "Take the program out of memory into the editor" : "Waiting for Applesoft's ] prompt");
  ImGui::SameLine(0, 4);
  ImGui::BeginDisabled(!atPrompt);
  if (ui::Button("Write")) write();
  ImGui::EndDisabled();
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ui::SetTooltipInFront("%s", atPrompt ? "Put the editor's program into memory at $0801" : "Waiting for Applesoft's ] prompt");
  ImGui::SameLine(0, 16);
  if (ui::Button("Format")) formatNow(true);
  ui::SetItemTooltipInFront("Order, align, indent and capitalise the lines");
  ImGui::SameLine(0, 4);
  if (ui::Button("Renum")) renumberNow();
  ui::SetItemTooltipInFront("Renumber from 10 by 10, with every GOTO, GOSUB and THEN");

  // The sync badge.
  const basicwin::SyncState state = basicwin::syncState(
      {editorEmpty(), memoryText, editor.text(), memoryHash, programHashNow});
  // Indexed by the value of SyncState, so the order here must match the enumeration, and a new
  // state needs an entry of its own.
  const ImU32 badgeColours[] = {ui::secondaryText(), ui::paletteColour(ORANGE), ui::paletteColour(BLUE),
                                ui::paletteColour(GREEN), ui::secondaryText()};
  const ImU32 badge = badgeColours[static_cast<int>(state)];
  ImGui::SameLine(0, 16);
  {
    MonoFont mono(0.88f);
    const char* label = basicwin::syncLabel(state);
    // The 26 is 18 before the label, which holds the dot, and 8 after it.
    const ImVec2 badgeSize(ImGui::CalcTextSize(label).x + 26, ImGui::GetFrameHeight());
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(badgeSize);
    list->AddRectFilled(at, at + badgeSize, ui::scaleAlphaDown(badge, 0.14f), badgeSize.y / 2);
    list->AddCircleFilled(ImVec2(at.x + 10, at.y + badgeSize.y / 2), 3, badge);
    list->AddText(ImVec2(at.x + 18, at.y + (badgeSize.y - ImGui::GetFontSize()) / 2), badge, label);
    if (ImGui::IsItemHovered()) ui::SetTooltipInFront("%s", basicwin::syncTooltip(state));
  }
  if (!filePath.empty()) {
    ImGui::SameLine(0, 10);
    ImGui::TextDisabled("%s", baseName(filePath).c_str());
  }
}

void BasicWindow::saveAs() {
  // Without a save panel on this platform the call does nothing. An empty path from the panel
  // saves nothing.
  if (!platform.savePanel) return;
  const std::string name = filePath.empty() ? "program.bas" : baseName(filePath);
  platform.savePanel("Save the BASIC program", name, {"bas"}, [this](const std::string& path) {
    if (!path.empty()) saveTo(path);
  });
}

void BasicWindow::drawSidebar(float width, float height) {
  ImGui::BeginGroup();
  // The breakpoints panel keeps at least 120, and the variables above it take the rest less the 10
  // of the splitter. At a height of 600 the panel may reach 460, leaving the variables 130. As in
  // draw, the stored height is not changed by this limit.
  const float panel = std::clamp(breakpointsHeight, 120.0f, std::max(height - 140, 120.0f));
  drawVariables(width, height - panel - 10);
  float delta = 0;
  if (splitter("##hsplit", ImVec2(width, 10), false, delta)) {
    // The panel lies below the splitter, so dragging down makes it smaller, from the next frame
    // on.
    breakpointsHeight = std::clamp(breakpointsHeight - delta, 120.0f, std::max(120.0f, height - 140));
    markSettings();
  }
  drawBreakpoints(width, panel);
  ImGui::EndGroup();
}

void BasicWindow::drawStatusBar() {
  MonoFont mono(0.9f);
  const Snapshot& s = snapshot;
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  // Program lines end at 63999, which is $F9FF, so a value from $FF00 up is no line number; the
  // snapshot's initial $FFFF is one such value.
  if (s.running && s.paused && s.currentLine < 0xFF00) {
    ImGui::Text("LINE %u", static_cast<unsigned>(s.currentLine));
    if (s.statementCount > 1) {
      ImGui::SameLine(0, 6);
      // The index counts from 0: index 1 of 3 statements reads [2/3]. A line with a single
      // statement shows no count.
      ImGui::Text("[%d/%d]", s.statementIndex + 1, s.statementCount);
    }
    ImGui::SameLine(0, 14);
    ImGui::Text("PTR $%04X", static_cast<unsigned>(s.textPointer));
  } else {
    ImGui::TextUnformatted("LINE ---   PTR $----");
  }
  ImGui::SameLine(0, 18);
  ImGui::Text("Ln %d, Col %d", editor.caret.line + 1, editor.caret.column + 1);
  // The count is redone only when the editor's version changes, which avoids going through the
  // text every frame. countedVersion starts at the largest value, so the first draw counts.
  if (countedVersion != editor.version) {
    countedVersion = editor.version;
    programLines = basicwin::countLines(editor.text());
  }
  const int lines = programLines;
  ImGui::SameLine(0, 18);
  ImGui::Text("%d line%s", lines, lines == 1 ? "" : "s");
  // Starts with one line break between each pair of rows, then adds the rows' bytes: "10 A" and
  // "20 B" give 1 + 4 + 4 = 9. The test for no rows keeps the unsigned subtraction from wrapping.
  std::size_t chars = editor.lines.empty() ? 0 : editor.lines.size() - 1;
  for (const std::string& line : editor.lines) chars += line.size();
  ImGui::SameLine(0, 12);
  ImGui::Text("%zu char%s", chars, chars == 1 ? "" : "s");
  ImGui::PopStyleColor();
  const double age = now() - messageTime;
  // A message stays for 4 seconds. An ordinary one fades over the last of them, so at an age of
  // 3.5 it has strength 0.5; an error keeps its full colour until it goes.
  if (!messageText.empty() && age < 4.0) {
    ImGui::SameLine();
    const float w = ImGui::CalcTextSize(messageText.c_str()).x;
    const float right = ImGui::GetWindowContentRegionMax().x - 4 - w;
    // Moves only to the right: a message too long for the space left starts straight after the
    // counts instead of covering them.
    if (right > ImGui::GetCursorPosX()) ImGui::SetCursorPosX(right);
    const ImU32 colour =
        messageIsError ? ui::paletteColour(RED) : ui::accentText(static_cast<float>(std::min(4.0 - age, 1.0)));
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextUnformatted(messageText.c_str());
    ImGui::PopStyleColor();
  }
}

void BasicWindow::drawNewConfirm() {
  // The flag is cleared only once OpenQuestion reports success, so a question that could not open
  // is tried again next frame. The other three questions work the same way.
  if (confirmNew && ui::OpenQuestion("##basicnew")) confirmNew = false;
  ui::QuestionInFront();
  // Returns false while the question is closed, and EndPopup may be called only when it returned
  // true, hence the plain return.
  if (!ImGui::BeginPopupModal("##basicnew", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize))
    return;
  ImGui::TextUnformatted("Clear the editor and start a new program?");
  ImGui::TextDisabled("The program in memory is not touched.");
  if (ui::Button("Cancel", ImVec2(90, 0)) || ImGui::IsKeyPressed(ImGuiKey_Escape, false)) ImGui::CloseCurrentPopup();
  ImGui::SameLine();
  if (ui::Button("New", ImVec2(90, 0), ui::ButtonKind::Prominent)) {
    newProgram();
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

void BasicWindow::drawOpenConfirm() {
  if (confirmOpen && ui::OpenQuestion("##basicopen")) confirmOpen = false;
  ui::QuestionInFront();
  if (!ImGui::BeginPopupModal("##basicopen", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize))
    return;
  ImGui::TextUnformatted("Replace the editor's program with the file?");
  ImGui::TextDisabled("Its changes have not been saved. Undo brings them back.");
  if (ui::Button("Cancel", ImVec2(90, 0)) || ImGui::IsKeyPressed(ImGuiKey_Escape, false)) {
    // Both ways out drop the pending file, so its text is not held on to after the question is
    // answered.
    pendingPath.clear();
    pendingText.clear();
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  if (ui::Button("Open", ImVec2(90, 0), ui::ButtonKind::Prominent)) {
    // The text was kept along with the path, so the file is not read again here. openText takes
    // both by reference, so they are cleared only after it returns.
    openText(pendingPath, pendingText);
    pendingPath.clear();
    pendingText.clear();
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

void BasicWindow::drawReadConfirm() {
  if (confirmRead && ui::OpenQuestion("##basicread")) confirmRead = false;
  ui::QuestionInFront();
  if (!ImGui::BeginPopupModal("##basicread", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize))
    return;
  ImGui::TextUnformatted("Replace the editor's program with the one in memory?");
  ImGui::TextDisabled("Its changes have not been saved. Undo brings them back.");
  if (ui::Button("Cancel", ImVec2(90, 0)) || ImGui::IsKeyPressed(ImGuiKey_Escape, false)) ImGui::CloseCurrentPopup();
  ImGui::SameLine();
  if (ui::Button("Read", ImVec2(90, 0), ui::ButtonKind::Prominent)) {
    ImGui::CloseCurrentPopup();
    read();
  }
  ImGui::EndPopup();
}

void BasicWindow::drawRunConfirm() {
  if (confirmRun && ui::OpenQuestion("##basicrun")) confirmRun = false;
  ui::QuestionInFront();
  if (!ImGui::BeginPopupModal("##basicrun", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize))
    return;
  ImGui::TextUnformatted("Memory holds a different program from the editor.");
  ImGui::TextDisabled("Write the editor's program over it, or run the one in memory?");
  // Taken anew each frame, since the machine may leave the prompt while the question is open. A
  // button pressed then closes the question and starts nothing.
  const bool ready = snapshot.powered && snapshot.atPrompt;
  if (ui::Button("Cancel", ImVec2(90, 0)) || ImGui::IsKeyPressed(ImGuiKey_Escape, false)) ImGui::CloseCurrentPopup();
  ImGui::SameLine();
  if (ui::Button("Run Memory", ImVec2(110, 0))) {
    ImGui::CloseCurrentPopup();
    if (ready) startRun();
  }
  ImGui::SameLine();
  if (ui::Button("Write and Run", ImVec2(120, 0), ui::ButtonKind::Prominent)) {
    ImGui::CloseCurrentPopup();
    // The program starts only if the write succeeded; otherwise RUN would start whatever memory
    // holds.
    if (ready && write()) startRun();
  }
  ImGui::EndPopup();
}

}  // namespace k7m::native
