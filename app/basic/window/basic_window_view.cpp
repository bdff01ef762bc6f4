// Drawing of the BASIC window: toolbar, editor with its marks, sidebar with
// variables and breakpoints, status bar and pop-ups.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/basic/basic_lines.h"
#include "app/basic/basic_reference.h"
#include "app/basic/window/basic_window.h"
#include "app/basic/window/basic_window_model.h"
#include "app/platform/file_helpers.h"
#include "app/platform/platform.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "app/ui/window_frame.h"

namespace k7m::native {

namespace {

// Draws the BASIC window once per call, in immediate mode, out of the state the BasicWindow object
// holds, and turns clicks and keys into calls such as run, write and toggleBreakpoint.
// BasicWindow::draw is the entry: it lays out the toolbar, the editor, a draggable bar, the
// sidebar and the status bar, then the confirmation pop-ups, and last the completion list, which
// needs the caret position from the editor's drawing. The pieces share the machine snapshot, the
// editor, the breakpoint list and a few flags through which one part asks another to act later in
// the same pass. The helpers at the top hold the colours, fonts and hand-drawn controls; sizes are
// worked out before drawing, so a change to one part's height or margin has to be matched in the
// sums of its caller.
enum Accent { GREEN = 0, YELLOW = 1, ORANGE = 2, RED = 3, PURPLE = 4, BLUE = 5 };

ImU32 accent(int which) { return ui::palette()[static_cast<std::size_t>(which)]; }
// Scales the alpha a colour already has and leaves red, green and blue alone, so calls can be
// stacked. An opaque colour with a = 0.5 gets 255 * 0.5 = 127. The clamp keeps a factor above 1
// from spilling into the neighbouring colour bits.
ImU32 alpha(ImU32 colour, float a) {
  const auto base = static_cast<float>((colour >> IM_COL32_A_SHIFT) & 0xFF);
  const auto value = static_cast<ImU32>(std::clamp(base * a, 0.0f, 255.0f));
  return (colour & ~IM_COL32_A_MASK) | (value << IM_COL32_A_SHIFT);
}
ImU32 textColour(float a = 1.0f) { return ImGui::GetColorU32(ImGuiCol_Text, a); }
ImU32 disabledColour() { return ImGui::GetColorU32(ImGuiCol_TextDisabled); }
ImU32 checkColour(float a = 1.0f) { return ImGui::GetColorU32(ImGuiCol_CheckMark, a); }

// Pushes the monospaced font for as long as the object lives and pops it at the end of the scope.
// Text must be measured and drawn inside the same scope, otherwise CalcTextSize answers for
// another font; this is why many small blocks below have their own braces.
struct MonoFont {
  explicit MonoFont(float scale = 1.0f) {
    ImFont* font = ui::monoFont();
    ImGui::PushFont(font, font->LegacySize * scale);
  }
  ~MonoFont() { ImGui::PopFont(); }
};

// Passing a null font keeps the current typeface and changes only its size. The size is taken from
// the style's base size, so the scale does not multiply with that of an enclosing font scope.
struct SmallFont {
  explicit SmallFont(float scale) { ImGui::PushFont(nullptr, ImGui::GetStyle().FontSizeBase * scale); }
  ~SmallFont() { ImGui::PopFont(); }
};

void panelBackground(ImVec2 min, ImVec2 max) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->AddRectFilled(min, max, ui::isDark() ? IM_COL32(255, 255, 255, 10) : IM_COL32(0, 0, 0, 7), 10.0f);
  list->AddRect(min, max, ImGui::GetColorU32(ImGuiCol_Border), 10.0f);
}

// The small orange "if" label of a condition.
float ifPill(ImDrawList* list, ImVec2 position, ImU32 colour) {
  MonoFont mono(0.88f);
  // The 12 by 4 pixels of padding are split evenly, which is why the text starts at offset (6, 2).
  const ImVec2 size = ImGui::CalcTextSize("if") + ImVec2(12, 4);
  list->AddRectFilled(position, position + size, colour, size.y / 2);
  list->AddText(position + ImVec2(6, 2), ui::textOn(colour), "if");
  return size.x;
}

// An invisible button supplies the layout and the hit test, and the look is then painted over its
// rectangle. A colour of 0 means the button has none of its own: a filled button then uses the
// check mark colour, an unfilled one the text colour. The return value is true only in the pass
// where an enabled button is clicked.
bool toolButton(const char* id, int icon, const char* label, const char* tooltip, bool enabled, ImU32 colour,
                bool filled) {
  const float h = ImGui::GetFrameHeight() + 6;
  const float labelWidth = ImGui::CalcTextSize(label).x;
  const ImVec2 min = ImGui::GetCursorScreenPos();
  ImGui::BeginDisabled(!enabled);
  // The width is a square of side h for the icon, then the label and 14 pixels. The label is drawn
  // at h + 2, so 12 pixels remain to its right.
  const bool clicked = ImGui::InvisibleButton(id, ImVec2(h + labelWidth + 14, h));
  ImGui::EndDisabled();
  // Hovering has to be asked for with the disabled flag, because a greyed-out button still shows
  // its tooltip, which for Run explains what it is waiting for.
  const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
  const bool pressed = enabled && ImGui::IsItemActive();
  if (hovered) ImGui::SetTooltip("%s", tooltip);
  const ImVec2 max = ImGui::GetItemRectMax();
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImU32 fill = colour != 0 ? colour : checkColour();
  if (enabled && filled) {
    list->AddRectFilled(min, max, alpha(fill, pressed ? 0.75f : (hovered ? 0.9f : 1.0f)), 7);
  } else if (enabled && (hovered || pressed)) {
    list->AddRectFilled(min, max, textColour(pressed ? 0.14f : 0.08f), 7);
  }
  ImU32 ink = !enabled ? textColour(0.25f) : (filled ? ui::textOn(fill) : (colour != 0 ? colour : textColour(0.85f)));
  const ImVec2 c = min + ImVec2(h / 2 + 2, h / 2);
  // The icons are drawn in units of u around the centre c, so they grow with the font. With h =
  // 28, u is 11.76 and the stroke 0.13 * u = 1.53; the lower limit of 1.5 keeps strokes visible at
  // smaller sizes.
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

// A bar that reports how far it was dragged in this pass. The flag vertical means an upright bar
// that moves sideways, so delta is taken from x; otherwise it comes from y. delta is set to 0 at
// each call, and the result is true only while the bar is held and the mouse has moved along that
// axis.
bool splitter(const char* id, ImVec2 size, bool vertical, float& delta) {
  const ImVec2 min = ImGui::GetCursorScreenPos();
  ImGui::InvisibleButton(id, size);
  // The bar stays active while the button is held, even when the pointer runs off it, so a fast
  // drag is not lost. That is why the handle is drawn for either state.
  const bool hovered = ImGui::IsItemHovered(), active = ImGui::IsItemActive();
  delta = 0.0f;
  if (hovered || active) {
    ImGui::SetMouseCursor(vertical ? ImGuiMouseCursor_ResizeEW : ImGuiMouseCursor_ResizeNS);
    ImDrawList* list = ImGui::GetWindowDrawList();
    if (vertical) {
      const float mid = min.y + size.y / 2;
      // The handle is 3 pixels thick and runs from 3.5 to 6.5, which centres it in the 10 pixel
      // bars that the callers ask for.
      list->AddRectFilled(ImVec2(min.x + 3.5f, mid - 18), ImVec2(min.x + 6.5f, mid + 18), textColour(0.25f), 1.5f);
    } else {
      const float mid = min.x + size.x / 2;
      list->AddRectFilled(ImVec2(mid - 18, min.y + 3.5f), ImVec2(mid + 18, min.y + 6.5f), textColour(0.25f), 1.5f);
    }
  }
  if (active) {
    const ImVec2 d = ImGui::GetIO().MouseDelta;
    delta = vertical ? d.x : d.y;
    return delta != 0.0f;
  }
  return false;
}

const char* const PLACEHOLDER =
    "Type your Applesoft program here, or Read the one in memory.\n\n10 REM EXAMPLE PROGRAM\n20 HOME\n"
    "30 FOR I = 1 TO 10\n40 PRINT \"HELLO WORLD \";I\n50 NEXT I\n60 END";

// Groups the token kinds into a few colours for the highlighting in drawEditor. A bad line number
// shares red with flow statements, while a good one is greyed like punctuation. A kind without a
// case of its own gets the plain text colour.
ImU32 kindColour(basic::Kind kind) {
  switch (kind) {
    case basic::Kind::Flow:
    case basic::Kind::BadLineNumber:
      return accent(RED);
    case basic::Kind::Loop:
    case basic::Kind::Operator:
      return accent(PURPLE);
    case basic::Kind::InputOutput:
    case basic::Kind::Function:
    case basic::Kind::Keyword:
      return accent(BLUE);
    case basic::Kind::Screen:
    case basic::Kind::Declaration:
    case basic::Kind::String:
      return accent(GREEN);
    case basic::Kind::Machine:
    case basic::Kind::Number:
      return accent(ORANGE);
    case basic::Kind::Remark:
      return ui::faintText();
    case basic::Kind::LineNumber:
    case basic::Kind::Command:
    case basic::Kind::Punctuation:
      return disabledColour();
    default:
      return textColour();
  }
}

ImU32 typeColour(BasicVarType type) {
  switch (type) {
    case BasicVarType::Integer:
      return accent(BLUE);
    case BasicVarType::String:
      return accent(GREEN);
    default:
      return textColour(0.9f);
  }
}

// Applesoft marks strings with $ and integers with %; reals have no suffix, so the letter R stands
// in for the missing mark.
const char* typeMark(BasicVarType type) {
  return type == BasicVarType::String ? "$" : (type == BasicVarType::Integer ? "%" : "R");
}

}  // namespace

void BasicWindow::draw(bool* open) {
  // This test comes before the window is begun, so returning here needs no matching End call.
  if (open == nullptr || !*open || !haveMachine) return;
  ui::BeforeWindow("Applesoft BASIC");
  ImGui::SetNextWindowSize(ImVec2(1040, 720), ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowSizeConstraints(ImVec2(660, 460), ImVec2(FLT_MAX, FLT_MAX));
  const bool visible =
      ui::BeginWindow("Applesoft BASIC", open, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  if (!visible || ImGui::IsWindowCollapsed()) {
    // ImGui wants End for a window even when Begin reports it hidden. Leaving here also skips the
    // completion list, so it cannot float over a collapsed window.
    ImGui::End();
    return;
  }
  // The global route alone would let these shortcuts fire with another window in front. The focus
  // test limits them to this window, and counting child windows includes the editor, which is
  // where the user is usually typing.
  if (ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows)) {
    if (ImGui::Shortcut(ImGuiMod_Ctrl | ImGuiKey_R, ImGuiInputFlags_RouteGlobal)) run();
    if (ImGui::Shortcut(ImGuiMod_Ctrl | ImGuiKey_Period, ImGuiInputFlags_RouteGlobal)) stop();
    if (ImGui::Shortcut(ImGuiMod_Ctrl | ImGuiKey_Backslash, ImGuiInputFlags_RouteGlobal)) {
      const auto& line = editor.lines[static_cast<std::size_t>(
          std::clamp(editor.caret.line, 0, static_cast<int>(editor.lines.size()) - 1))];
      // Breakpoints are kept by BASIC line number and not by editor row, so a row without a number
      // cannot take one. The -1 stands for the whole line instead of one of its statements.
      if (auto number = basic::lineNumber(line)) toggleBreakpoint(*number, -1);
    }
  }
  drawToolbar();
  ImGui::Dummy(ImVec2(0, 4));
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  // The stored width is fitted to the space at hand without being overwritten, so it comes back
  // when the window grows again. Of 1000 pixels the sidebar may take 610, leaving 390 for the
  // editor and the bar. The inner max keeps the upper limit from falling below SIDEBAR_MIN, since
  // std::clamp requires ordered limits.
  const float sidebar = std::clamp(sidebarWidth, SIDEBAR_MIN, std::max(SIDEBAR_MIN, avail.x - 390));
  float statusHeight;
  {
    // The height is measured with the same font scale that drawStatusBar uses. If one of them
    // changes, the other has to follow or the status bar no longer fits the space kept for it.
    MonoFont mono(0.9f);
    statusHeight = ImGui::GetTextLineHeight();
  }
  // Takes off what comes below the editor: the 2 pixel spacer, one item spacing before and one
  // after it, the status text and a margin of 14.
  const float height = avail.y - (2 * ImGui::GetStyle().ItemSpacing.y + 2 + statusHeight + 14);
  drawEditor(avail.x - sidebar - 10, height);
  ImGui::SameLine(0, 0);
  float delta = 0;
  if (splitter("##vsplit", ImVec2(10, height), true, delta)) {
    // The sidebar lies to the right of the bar, so a drag to the right makes it narrower and delta
    // is subtracted. The new width shows in the next pass, because sidebar has already been worked
    // out for this one.
    sidebarWidth = std::clamp(sidebarWidth - delta, SIDEBAR_MIN, std::max(SIDEBAR_MIN, avail.x - 390));
    markSettings();
  }
  ImGui::SameLine(0, 0);
  drawSidebar(sidebar, height);
  ImGui::Dummy(ImVec2(0, 2));
  drawStatusBar();
  drawNewConfirm();
  drawRunConfirm();
  drawOpenConfirm();
  ImGui::End();
  // The completion list is a window of its own, so it is drawn after this one has ended. It also
  // has to come after drawEditor, which brings the caret's screen position up to date.
  drawCompletions();
}

void BasicWindow::drawToolbar() {
  const Snapshot& s = snapshot;
  // Running and paused are separate flags, and a paused program still counts as running. This
  // combination turns Run into Continue and makes the button usable away from the prompt.
  const bool c = s.running && s.paused;
  ImGui::PushID("toolbar");
  const char* runTip = c ? "Carry on from here  (Ctrl+R)"
                         : (s.powered && s.atPrompt ? "Write the program if it has changed, then RUN it  (Ctrl+R)"
                                                    : "Waiting for Applesoft's ] prompt");
  if (toolButton("##run", 0, c ? "Continue" : "Run", runTip, s.powered && (s.atPrompt || c), accent(GREEN), true))
    run();
  ImGui::SameLine(0, 6);
  if (toolButton("##pause", 1, "Pause", "Stop at the next statement", s.powered && s.running && !c, 0, false)) pause();
  ImGui::SameLine(0, 2);
  if (toolButton("##stop", 2, "Stop", "Stop the program, as Control-C does  (Ctrl+.)", s.powered && s.running,
                 accent(RED), false))
    stop();
  ImGui::SameLine(0, 10);
  // Both step buttons need only a running program, paused or not. The argument tells them apart:
  // false asks for one statement, true for a whole line.
  if (toolButton("##step", 3, "Step", "Run one statement and stop", s.powered && s.running, 0, false)) step(false);
  ImGui::SameLine(0, 2);
  if (toolButton("##stepline", 4, "Step Line", "Run to the next line and stop", s.powered && s.running, 0, false))
    step(true);

  // The state pill.
  std::string text;
  ImU32 colour;
  // The order of these tests decides what the pill says: power first, then paused, then running.
  // An error is therefore shown only once the program no longer runs, and Idle is what remains.
  if (!s.powered) {
    text = "Off";
    colour = disabledColour();
  } else if (c) {
    // A stored status takes the place of the plain word unless it is empty or still says Pausing,
    // which is out of date once the machine has paused. With shownLine at 30 and no status, the
    // pill reads "Paused at 30".
    text = statusText.empty() || statusText == "Pausing" ? "Paused" : statusText;
    if (shownLine) text += " at " + std::to_string(*shownLine);
    colour = stoppedAtBreakpoint ? accent(RED) : accent(YELLOW);
  } else if (s.running) {
    text = "Running";
    colour = accent(GREEN);
  } else if (error) {
    text = std::string(1, '?').append(error->message).append(" in ").append(std::to_string(error->line));
    colour = accent(RED);
  } else {
    text = "Idle";
    colour = disabledColour();
  }
  ImGui::SameLine(0, 14);
  const ImVec2 size(ImGui::CalcTextSize(text.c_str()).x + 34, ImGui::GetFrameHeight() + 6);
  const ImVec2 min = ImGui::GetCursorScreenPos();
  ImGui::Dummy(size);
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->AddRectFilled(min, min + size, alpha(colour, 0.16f), size.y / 2);
  list->AddRect(min, min + size, alpha(colour, 0.55f), size.y / 2);
  const ImVec2 dot(min.x + 14, min.y + size.y / 2);
  if (s.running && !s.paused) {
    const float t = static_cast<float>(now());
    // Makes the halo breathe while the program runs. The sine is moved from -1..1 to 0..1, then
    // squeezed into 0.6..1.0 and multiplied by 0.25, so the opacity swings between 0.15 and 0.25
    // and never goes out.
    const float halo = std::clamp(((std::sin(3 * t) * 0.5f + 0.5f) * 0.4f + 0.6f) * 0.25f, 0.0f, 1.0f);
    list->AddCircleFilled(dot, 6.5f, alpha(colour, halo));
  }
  list->AddCircleFilled(dot, 4, colour);
  list->AddText(ImVec2(min.x + 24, min.y + (size.y - ImGui::GetFontSize()) / 2), textColour(), text.c_str());

  // Trace and Heat at the right end.
  const float switches = ui::SwitchWidth("Trace") + 16 + ui::SwitchWidth("Heat");
  // The content region is given relative to the window, while the drawing here uses screen
  // coordinates, so the window's position is added.
  const float right = ImGui::GetWindowContentRegionMax().x + ImGui::GetWindowPos().x;
  ImGui::SameLine(0, 12);
  // The switches sit against the right edge, but when the window is narrow or the pill's text long
  // they follow directly after the pill instead of covering it.
  const float x = std::max(ImGui::GetCursorScreenPos().x, right - switches);
  ImGui::SetCursorScreenPos(ImVec2(x, min.y + 3));
  if (ui::Switch("Trace", &trace)) markSettings();
  ImGui::SetItemTooltip("Follow the line running");
  ImGui::SameLine(0, 16);
  if (ui::Switch("Heat", &heat)) {
    // The map is emptied when the switch goes either way, so turning Heat on does not show shades
    // left from an earlier run.
    heatMap.clear();
    markSettings();
  }
  ImGui::SetItemTooltip("Shade each line by how often it runs");
  // The switches were placed by hand, so the cursor is brought back to the left margin and below
  // the taller pill before the second row starts.
  ImGui::SetCursorScreenPos(ImVec2(ImGui::GetWindowPos().x + ImGui::GetStyle().WindowPadding.x, min.y + size.y));
  ImGui::PopID();

  // Second row.
  ImGui::Dummy(ImVec2(0, 2));
  if (ui::Button("New")) {
    // An empty editor has nothing to lose and is reset at once. Otherwise only a flag is set here,
    // and drawNewConfirm asks the question later in the same pass.
    if (editorEmpty())
      editor.setText("");
    else
      confirmNew = true;
  }
  ImGui::SameLine(0, 4);
  // The button is drawn first and the platform's panel tested after it, so without a panel the
  // button is still there but does nothing. The callback captures this, so the window object must
  // be alive when it is called.
  if (ui::Button("Open\u2026") && platform.openPanel)
    platform.openPanel("Open a BASIC program", {"bas", "txt"}, [this](const std::string& path) { openFile(path); });
  ImGui::SameLine(0, 4);
  // Covers both Save and Save As, since an empty program cannot be saved. Save without a known
  // path falls through to saveAs, which asks for one.
  ImGui::BeginDisabled(editorEmpty());
  if (ui::Button("Save")) {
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
  if (ui::Button("Read")) read();
  ImGui::EndDisabled();
  // EndDisabled adds no item, so the hover test still refers to the button before it. It is made
  // outside the disabled block, with the flag that lets a greyed button answer, so the tooltip can
  // tell why Read is unavailable.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", atPrompt ? "Take the program out of memory into the editor" : "Waiting for Applesoft's ] prompt");
  ImGui::SameLine(0, 4);
  ImGui::BeginDisabled(!atPrompt);
  if (ui::Button("Write")) write();
  ImGui::EndDisabled();
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", atPrompt ? "Put the editor's program into memory at $0801" : "Waiting for Applesoft's ] prompt");
  ImGui::SameLine(0, 16);
  if (ui::Button("Format")) formatNow(true);
  ImGui::SetItemTooltip("Order, align, indent and capitalise the lines");
  ImGui::SameLine(0, 4);
  if (ui::Button("Renum")) renumberNow();
  ImGui::SetItemTooltip("Renumber from 10 by 10, with every GOTO, GOSUB and THEN");

  // The sync badge.
  const basicwin::SyncState state = basicwin::syncState(
      {editorEmpty(), memoryText, editor.text(), memoryHash, programHashNow});
  // The colours are picked by the numeric value of the state, so their order and number must
  // follow the SyncState enumeration. A state added there needs an entry here, or the index runs
  // past the end.
  const ImU32 badgeColours[] = {disabledColour(), accent(ORANGE), accent(BLUE), accent(GREEN), disabledColour()};
  const ImU32 badge = badgeColours[static_cast<int>(state)];
  ImGui::SameLine(0, 16);
  {
    MonoFont mono(0.88f);
    const char* label = basicwin::syncLabel(state);
    const ImVec2 badgeSize(ImGui::CalcTextSize(label).x + 26, ImGui::GetFrameHeight());
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(badgeSize);
    list->AddRectFilled(at, at + badgeSize, alpha(badge, 0.14f), badgeSize.y / 2);
    list->AddCircleFilled(ImVec2(at.x + 10, at.y + badgeSize.y / 2), 3, badge);
    list->AddText(ImVec2(at.x + 18, at.y + (badgeSize.y - ImGui::GetFontSize()) / 2), badge, label);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", basicwin::syncTooltip(state));
  }
  if (!filePath.empty()) {
    ImGui::SameLine(0, 10);
    ImGui::TextDisabled("%s", baseName(filePath).c_str());
  }
}

// Offers the current file's name, or program.bas when there is none yet. The panel answers through
// the callback, and an empty path leaves everything as it was.
void BasicWindow::saveAs() {
  if (!platform.savePanel) return;
  const std::string name = filePath.empty() ? "program.bas" : baseName(filePath);
  platform.savePanel("Save the BASIC program", name, {"bas"}, [this](const std::string& path) {
    if (!path.empty()) saveTo(path);
  });
}

void BasicWindow::drawSidebar(float width, float height) {
  // The group makes the two panels and the bar between them count as one item, so what draw places
  // next goes below the whole sidebar.
  ImGui::BeginGroup();
  // The breakpoint panel gets at least 120 pixels and normally leaves 140 for the bar and the
  // variables. At a height of 600 it may be 120 to 460 high; at 200 the upper limit would be 60,
  // so the inner max raises it to 120 and the variables get 200 - 120 - 10 = 70.
  const float panel = std::clamp(breakpointsHeight, 120.0f, std::max(height - 140, 120.0f));
  drawVariables(width, height - panel - 10);
  float delta = 0;
  if (splitter("##hsplit", ImVec2(width, 10), false, delta)) {
    // The panel is below the bar, so dragging down shrinks it. As with the width of the sidebar,
    // the change is seen in the next pass.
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
  // The current line and pointer are shown only while a program is paused. The highest line number
  // Applesoft accepts is 63999, or $F9FF, so a value from 0xFF00 up cannot be a program line and
  // the dashes are shown instead.
  if (s.running && s.paused && s.currentLine < 0xFF00) {
    ImGui::Text("LINE %u", static_cast<unsigned>(s.currentLine));
    if (s.statementCount > 1) {
      ImGui::SameLine(0, 6);
      // The statement index counts from 0 and is shown from 1: index 1 of 3 statements reads
      // [2/3]. A line with a single statement goes without this part.
      ImGui::Text("[%d/%d]", s.statementIndex + 1, s.statementCount);
    }
    ImGui::SameLine(0, 14);
    ImGui::Text("PTR $%04X", static_cast<unsigned>(s.textPointer));
  } else {
    ImGui::TextUnformatted("LINE ---   PTR $----");
  }
  ImGui::SameLine(0, 18);
  ImGui::Text("Ln %d, Col %d", editor.caret.line + 1, editor.caret.column + 1);
  // Counting the program's lines needs the whole text joined together, so it is done only when the
  // editor's version has changed and the result is kept in programLines.
  if (countedVersion != editor.version) {
    countedVersion = editor.version;
    programLines = basicwin::countLines(editor.text());
  }
  const int lines = programLines;
  ImGui::SameLine(0, 18);
  ImGui::Text("%d line%s", lines, lines == 1 ? "" : "s");
  // Starts with the line breaks between the rows, one fewer than there are rows, and adds the
  // length of each row. Rows of 2 and 3 characters make 1 + 5 = 6. The test for an empty list
  // stops the unsigned subtraction from wrapping around.
  std::size_t chars = editor.lines.empty() ? 0 : editor.lines.size() - 1;
  for (const std::string& line : editor.lines) chars += line.size();
  ImGui::SameLine(0, 12);
  ImGui::Text("%zu char%s", chars, chars == 1 ? "" : "s");
  ImGui::PopStyleColor();
  const double age = now() - messageTime;
  // A message stays for four seconds. The factor handed to accentText is 1 until the last second
  // and then falls, to 0.5 at an age of 3.5; an error keeps its full red until it disappears.
  if (!messageText.empty() && age < 4.0) {
    ImGui::SameLine();
    const float w = ImGui::CalcTextSize(messageText.c_str()).x;
    const float right = ImGui::GetWindowContentRegionMax().x - 4 - w;
    // The message moves to the right edge only when that lies beyond the cursor; in a narrow
    // window it simply follows the counts instead of overprinting them.
    if (right > ImGui::GetCursorPosX()) ImGui::SetCursorPosX(right);
    const ImU32 colour =
        messageIsError ? accent(RED) : ui::accentText(static_cast<float>(std::min(4.0 - age, 1.0)));
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextUnformatted(messageText.c_str());
    ImGui::PopStyleColor();
  }
}

void BasicWindow::drawNewConfirm() {
  // The request arrives as a flag so that OpenPopup and BeginPopupModal are called under the same
  // ID stack; opened under another ID, the pop-up would not be found. The flag is cleared at once,
  // or the question would be opened again on each pass.
  if (confirmNew) {
    ImGui::OpenPopup("##basicnew");
    confirmNew = false;
  }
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

// By the time this asks, the file's text is already waiting in pendingText with its path in
// pendingPath. Both buttons clear the pair, so a later question cannot pick up a file that was
// turned down.
void BasicWindow::drawOpenConfirm() {
  if (confirmOpen) {
    ImGui::OpenPopup("##basicopen");
    confirmOpen = false;
  }
  if (!ImGui::BeginPopupModal("##basicopen", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize))
    return;
  ImGui::TextUnformatted("Replace the editor's program with the file?");
  ImGui::TextDisabled("Its changes have not been saved. Undo brings them back.");
  if (ui::Button("Cancel", ImVec2(90, 0)) || ImGui::IsKeyPressed(ImGuiKey_Escape, false)) {
    pendingPath.clear();
    pendingText.clear();
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  if (ui::Button("Open", ImVec2(90, 0), ui::ButtonKind::Prominent)) {
    openText(pendingPath, pendingText);
    pendingPath.clear();
    pendingText.clear();
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

void BasicWindow::drawRunConfirm() {
  if (confirmRun) {
    ImGui::OpenPopup("##basicrun");
    confirmRun = false;
  }
  if (!ImGui::BeginPopupModal("##basicrun", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize))
    return;
  ImGui::TextUnformatted("Memory holds a different program from the editor.");
  ImGui::TextDisabled("Write the editor's program over it, or run the one in memory?");
  // The machine goes on working while the question is open, so power and prompt are read afresh in
  // each pass. If the prompt is gone, either button just closes the pop-up and starts nothing.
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
    // The program is started only after write reports success; otherwise a failed write would run
    // whatever memory still holds. Run Memory leaves out the write on purpose.
    if (ready && write()) startRun();
  }
  ImGui::EndPopup();
}

void BasicWindow::drawEditor(float width, float height) {
  // Turns BASIC line numbers into editor rows. With no line to show the row is -1, which matches
  // no row, so the hooks below can compare without a further test.
  const int currentRow = shownLine ? textLineFor(*shownLine) : -1;
  const int errorRow = error ? textLineFor(error->line) : -1;
  const bool optionHeld = ImGui::GetIO().KeyAlt;
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  const bool paused = snapshot.paused;

  // The editor calls these hooks for its rows while it draws. Several of them capture local
  // variables of this method by reference, so they may be used only during the editor.draw call
  // below and must not be kept for later.
  CodeEditor::Hooks hooks;
  hooks.colourRuns = [&](std::int32_t line, const std::string& text) {
    std::vector<CodeEditor::Run> runs;
    const auto spans = basic::highlight(text);
    std::optional<basic::Statement> focus;
    if (line == currentRow && shownStatement >= 0) {
      const auto parts = basic::statements(text);
      // The statement index comes from the machine, while the text may have been edited since, so
      // the index is checked against the statements the row has now. If it no longer fits, nothing
      // is dimmed.
      if (shownStatement < static_cast<int>(parts.size())) focus = parts[static_cast<std::size_t>(shownStatement)];
    }
    for (const basic::Span& span : spans) {
      ImU32 colour = kindColour(span.kind);
      // Dims the tokens outside the statement being executed but leaves line numbers alone. The
      // end of a statement is exclusive: for one from 10 to 20, a token covering 5 to 9 is dimmed
      // and so is one starting at 21, while one starting at 20, right where the statement ends,
      // keeps its full colour.
      if (focus && span.kind != basic::Kind::LineNumber && span.kind != basic::Kind::BadLineNumber &&
          (focus->start >= span.start + span.length || focus->end < span.start))
        colour = alpha(colour, 0.5f);
      runs.push_back({span.start, span.length, colour});
    }
    return runs;
  };
  hooks.paintGutter = [&](ImDrawList* list, std::int32_t line, ImVec2 cellMin, ImVec2 cellMax) {
    const auto number = basic::lineNumber(editor.lines[static_cast<std::size_t>(line)]);
    if (!number) return;
    const ImVec2 c(cellMin.x + 16, (cellMin.y + cellMax.y) / 2);
    if (heat) {
      // Lines at or below 0.005 get no shade, so those that hardly run stay plain. Above that the
      // opacity grows with the heat: a value of 0.5 gives (0.1 + 0.125) * 255 = 57, and a value of
      // 1 gives 89.
      if (auto found = heatMap.find(*number); found != heatMap.end() && found->second > 0.005f) {
        const basicwin::Rgb rgb = basicwin::heatColour(found->second);
        const auto a = static_cast<int>((0.1f + 0.25f * found->second) * 255);
        list->AddRectFilled(cellMin, cellMax, IM_COL32(rgb.r, rgb.g, rgb.b, a));
        list->AddRectFilled(ImVec2(cellMin.x, cellMin.y + 1), ImVec2(cellMin.x + 4, cellMax.y - 1),
                            IM_COL32(rgb.r, rgb.g, rgb.b, 242), 2);
      }
    }
    // A line can carry several breakpoints, one for the whole line and others for its statements,
    // but it has room for one dot. The flags gather them: the dot is large if one covers the whole
    // line, filled if at least one is enabled, and ringed if one has a condition. Rules without a
    // line are passed over.
    bool any = false, wholeLine = false, enabled = false, conditional = false;
    for (const Breakpoint& b : breakpoints) {
      if (b.line < 0 || b.line != *number) continue;
      any = true;
      wholeLine |= b.statement == -1;
      enabled |= b.enabled;
      conditional |= !b.condition.empty();
    }
    // The error mark wins over a breakpoint's dot, and the faint ring that invites a click appears
    // only where neither is drawn.
    if (line == errorRow) {
      list->AddCircleFilled(c, 6.5f, accent(RED));
      list->AddRectFilled(ImVec2(c.x - 1, c.y - 4), ImVec2(c.x + 1, c.y + 1), IM_COL32_WHITE);
      list->AddRectFilled(ImVec2(c.x - 1, c.y + 2.5f), ImVec2(c.x + 1, c.y + 4), IM_COL32_WHITE);
    } else if (any) {
      const float r = wholeLine ? 5.5f : 4.0f;
      if (enabled)
        list->AddCircleFilled(c, r, accent(RED));
      else
        list->AddCircle(c, r, alpha(accent(RED), 0.8f), 0, 1.5f);
      if (conditional) list->AddCircle(c, r + 2.5f, accent(ORANGE), 0, 1.5f);
    } else if (ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows) && mouse.x >= cellMin.x && mouse.x < cellMax.x &&
               mouse.y >= cellMin.y && mouse.y < cellMax.y) {
      list->AddCircle(c, 5, alpha(accent(RED), 0.45f), 0, 1.2f);
    }
    // The arrow is tested separately and sits at 30 pixels, beside the dots centred at 16, so a
    // line can show its breakpoint and the current position together. Its tip reaches 38, inside
    // the gutter of 46 asked for below.
    if (line == currentRow) {
      const float x = cellMin.x + 30;
      const ImU32 k = stoppedAtBreakpoint ? accent(RED) : (paused ? accent(YELLOW) : accent(GREEN));
      list->AddTriangleFilled(ImVec2(x, c.y - 5), ImVec2(x, c.y + 5), ImVec2(x + 8, c.y), k);
      list->AddRectFilled(ImVec2(x - 4, c.y - 2), ImVec2(x + 1, c.y + 2), k);
    }
  };
  // Called for two layers of a row. With overText false it paints the tints that belong behind the
  // letters and returns; with overText true it adds the underlines and the error label on top of
  // them.
  hooks.decorateLine = [&](ImDrawList* list, std::int32_t line, ImVec2 rowMin, ImVec2 rowMax, float x0, float cw,
                           bool overText) {
    const std::string& text = editor.lines[static_cast<std::size_t>(line)];
    const auto number = basic::lineNumber(text);
    if (!number) return;
    const auto parts = basic::statements(text);
    // Finds the first character of a statement that is not a space, so boxes and underlines do not
    // begin in the gap before it. A statement of nothing but spaces yields its end.
    auto firstInk = [&](const basic::Statement& st) {
      int first = st.start;
      while (first < st.end && text[static_cast<std::size_t>(first)] == ' ') ++first;
      return first;
    };
    // Columns become pixels by multiplying with the character width cw, which works because the
    // editor's font is monospaced. With cw = 8, a statement whose ink starts at column 11 and that
    // ends at 20 gets a box from x0 + 85 to x0 + 163, including 3 pixels of margin on each side.
    auto box = [&](const basic::Statement& st, ImU32 colour) {
      list->AddRectFilled(ImVec2(x0 + static_cast<float>(firstInk(st)) * cw - 3, rowMin.y + 1),
                          ImVec2(x0 + static_cast<float>(st.end) * cw + 3, rowMax.y - 1), colour, 4);
    };
    if (!overText) {
      if (line == currentRow) {
        const ImU32 k = stoppedAtBreakpoint ? accent(RED) : (paused ? accent(YELLOW) : checkColour());
        list->AddRectFilled(rowMin, rowMax, alpha(k, 0.13f));
        list->AddRectFilled(rowMin, ImVec2(rowMin.x + 3, rowMax.y), alpha(k, 0.9f));
        // A box is worth drawing only when the line has two or more statements; with one, the tint
        // of the row already says everything. The upper limit guards against a line that was
        // shortened after the index was set.
        if (shownStatement >= 0 && parts.size() >= 2 && shownStatement < static_cast<int>(parts.size()))
          box(parts[static_cast<std::size_t>(shownStatement)], alpha(k, 0.22f));
      }
      if (line == errorRow) {
        list->AddRectFilled(rowMin, rowMax, alpha(accent(RED), 0.1f));
        if (error->statement >= 0 && parts.size() >= 2 && error->statement < static_cast<int>(parts.size()))
          box(parts[static_cast<std::size_t>(error->statement)], alpha(accent(RED), 0.2f));
      }
      // Shows which statement an Option-click would hit. The box is faint on plain hovering and
      // turns stronger, from 0.07 to 0.2, while the key is held.
      if (editor.hoverPosition && editor.hoverPosition->line == line) {
        const int index = basic::statementAt(text, editor.hoverPosition->column);
        if (index >= 0 && index < static_cast<int>(parts.size()))
          box(parts[static_cast<std::size_t>(index)], alpha(accent(BLUE), optionHeld ? 0.2f : 0.07f));
      }
      return;
    }
    for (const Breakpoint& b : breakpoints) {
      // Whole-line breakpoints have statement -1 and are shown in the gutter only. A statement
      // number past the end of the edited line is skipped, so parts is never read out of range.
      if (b.line != *number || b.statement < 0 || b.statement >= static_cast<int>(parts.size())) continue;
      const basic::Statement& st = parts[static_cast<std::size_t>(b.statement)];
      const float from = x0 + static_cast<float>(firstInk(st)) * cw, to = x0 + static_cast<float>(st.end) * cw;
      const ImU32 colour = b.enabled ? accent(RED) : alpha(accent(RED), 0.4f);
      const float y = rowMax.y - 2;
      // The underline is solid only on the statement where the program has stopped. Elsewhere it
      // is dashed, 3.5 pixels in every 6, and the last dash is cut at the end of the statement.
      if (line == currentRow && b.statement == shownStatement && stoppedAtBreakpoint) {
        list->AddLine(ImVec2(from, y), ImVec2(to, y), colour, 2);
      } else {
        for (float x = from; x < to; x += 6) list->AddLine(ImVec2(x, y), ImVec2(std::min(x + 3.5f, to), y), colour, 2);
      }
    }
    if (line == errorRow) {
      MonoFont mono(0.88f);
      const std::string label = std::string(1, '?').append(error->message);
      const ImVec2 size = ImGui::CalcTextSize(label.c_str()) + ImVec2(14, 4);
      // Puts the label three characters behind the text, but at least 40 pixels from the row's
      // left edge, so it stays readable when the text is scrolled sideways.
      const float left = std::max(x0 + static_cast<float>(text.size() + 3) * cw, rowMin.x + 40);
      const float top = (rowMin.y + rowMax.y - size.y) / 2;
      list->AddRectFilled(ImVec2(left, top), ImVec2(left + size.x, top + size.y), accent(RED), size.y / 2);
      list->AddText(ImVec2(left + 7, top + 2), ui::textOn(accent(RED)), label.c_str());
    }
  };
  hooks.gutterClicked = [this](std::int32_t line) {
    if (auto number = basic::lineNumber(editor.lines[static_cast<std::size_t>(line)])) toggleBreakpoint(*number, -1);
  };
  hooks.optionClicked = [this](CodeEditor::Position position) {
    const std::string& text = editor.lines[static_cast<std::size_t>(position.line)];
    const auto number = basic::lineNumber(text);
    const int index = basic::statementAt(text, position.column);
    // Both parts are needed: a row without a line number has no key for a breakpoint, and a
    // negative index means that the click met no statement.
    if (number && index >= 0) toggleBreakpoint(*number, index);
  };
  hooks.keyPressed = [this](ImGuiKey key, bool shift) { return onKey(key, shift); };
  hooks.acceptTyped = [this](const std::string& line) { return acceptTypedLine(line); };
  hooks.typed = [this](const std::string& typed) { onTyped(typed); };
  // Only leaves a note that the text should be formatted, so the rows are not rewritten while the
  // editor is still in the middle of handling the paste.
  hooks.pasted = [this] { formatRequested = true; };

  ImGui::PushStyleColor(ImGuiCol_ChildBg, ui::isDark() ? IM_COL32(0, 0, 0, 80) : IM_COL32(255, 255, 255, 200));
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 8);
  editor.draw("##basiceditor", ImVec2(width, height), 46, hooks, PLACEHOLDER);
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  afterEditorDraw(ImGui::IsWindowHovered(ImGuiHoveredFlags_AnyWindow));
}

// Shows one value as a clickable cell, or as an input field when its key is the one in editingKey.
// As there is only that one key, a single cell can be edited at a time. The key is the variable's
// name, or name#index for an array element, and must be unique among the cells; left and right are
// offsets from the cursor, which is put back at the end.
void BasicWindow::drawValueCell(const std::string& key, BasicVarType type, const std::string& text,
                                std::uint16_t address, ImU32 colour, float left, float right) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float lineHeight = ImGui::GetTextLineHeight();
  const bool editable = valuesEditable();
  ImGui::PushID(key.c_str());
  if (editingKey == key) {
    ImGui::SetCursorScreenPos(ImVec2(origin.x + left, origin.y - 2));
    ImGui::SetNextItemWidth(right - left);
    // A new field does not have the keyboard at once, so focus is requested for up to four passes.
    // Until the count reaches 0, a field that is not active is not taken for one the user has
    // left; as soon as it becomes active the count is dropped.
    if (editFocusFrames > 0) {
      ImGui::SetKeyboardFocusHere();
      --editFocusFrames;
    }
    MonoFont mono;
    const bool entered = ImGui::InputText("##edit", editBuffer, sizeof editBuffer,
                                          ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
    if (ImGui::IsItemActive()) editFocusFrames = 0;
    if (entered) {
      // Only Enter writes to the machine.
      editValue(address, type, editBuffer);
      editingKey.clear();
    } else if (ImGui::IsKeyPressed(ImGuiKey_Escape, false) ||
               (!ImGui::IsItemActive() && !ImGui::IsItemFocused() && editFocusFrames == 0)) {
      // Escape, or clicking elsewhere, ends the editing and drops what was typed.
      editingKey.clear();
    }
  } else {
    ImGui::SetCursorScreenPos(ImVec2(origin.x + left, origin.y));
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 size(std::max(right - left, 1.0f), lineHeight + 4);
    const bool clicked = ImGui::InvisibleButton("##v", size);
    const bool hovered = ImGui::IsItemHovered();
    ImDrawList* list = ImGui::GetWindowDrawList();
    // A value that has just changed is lit for 0.6 seconds, fading in a straight line from an
    // opacity of 0.35; after 0.3 seconds it is at 0.175.
    if (auto found = changedAt.find(key); found != changedAt.end()) {
      const double age = now() - found->second;
      if (age < 0.6) list->AddRectFilled(min, min + size, alpha(accent(YELLOW), static_cast<float>(0.35 * (1 - age / 0.6))), 4);
    }
    if (hovered && editable) list->AddRect(min, min + size, checkColour(0.6f), 4);
    MonoFont mono;
    const float w = ImGui::CalcTextSize(text.c_str()).x;
    // Values are aligned to the right. One wider than the cell less 6 pixels starts at the left
    // edge instead, so its beginning stays visible; the clip rectangle cuts the rest, and the
    // tooltip below uses the same limit to show it whole.
    const float x = std::max(min.x + 2, min.x + size.x - w - 4);
    list->PushClipRect(min, min + size, true);
    list->AddText(ImVec2(x, min.y + 2), colour, text.c_str());
    list->PopClipRect();
    if (hovered && w > size.x - 6) ImGui::SetTooltip("%s", text.c_str());
    if (clicked && editable) {
      editingKey = key;
      // A string is displayed in quotes but edited without them, so "HELLO" with its 7 characters
      // becomes 5. The length test protects the subtraction of 2 from wrapping on shorter text.
      std::string body = type == BasicVarType::String && text.size() >= 2 ? text.substr(1, text.size() - 2) : text;
      // An Applesoft string holds at most 255 characters. editBuffer must therefore have room for
      // 256 bytes, because the clearing before the copy is what supplies the closing zero.
      if (body.size() > 255) body.resize(255);
      std::memset(editBuffer, 0, sizeof editBuffer);
      std::memcpy(editBuffer, body.data(), body.size());
      editFocusFrames = 4;
    }
  }
  ImGui::PopID();
  // Leaves the cursor where it was found, so each caller moves on with a Dummy of its own row
  // height.
  ImGui::SetCursorScreenPos(origin);
}

void BasicWindow::drawVariables(float width, float height) {
  const ImVec2 min = ImGui::GetCursorScreenPos();
  panelBackground(min, min + ImVec2(width, height));
  ImDrawList* list = ImGui::GetWindowDrawList();
  {
    SmallFont small(0.88f);
    char header[48];
    std::snprintf(header, sizeof header, "VARIABLES  %zu", variables.size() + arrays.size());
    list->AddText(min + ImVec2(12, 10), disabledColour(), header);
    if (valuesEditable()) {
      const char* hint = "CLICK A VALUE TO CHANGE IT";
      list->AddText(ImVec2(min.x + width - 12 - ImGui::CalcTextSize(hint).x, min.y + 10), checkColour(0.8f), hint);
    }
  }
  ImGui::SetCursorScreenPos(min + ImVec2(6, 28));
  if (ImGui::BeginChild("##vars", ImVec2(width - 12, height - 34), ImGuiChildFlags_None, ImGuiWindowFlags_NoBackground)) {
    const float lh = ImGui::GetTextLineHeight();
    const float avail = ImGui::GetContentRegionAvail().x;
    ImDrawList* child = ImGui::GetWindowDrawList();
    if (variables.empty() && arrays.empty()) ImGui::TextDisabled(" No variables");
    for (const BasicVariableInfo& v : variables) {
      const ImVec2 row = ImGui::GetCursorScreenPos();
      const ImU32 colour = typeColour(v.type);
      child->AddRectFilled(row + ImVec2(4, 3), row + ImVec2(18, lh + 1), alpha(colour, 0.18f), 4);
      {
        SmallFont small(0.88f);
        child->AddText(row + ImVec2(8, 4), colour, typeMark(v.type));
      }
      {
        MonoFont mono;
        child->AddText(row + ImVec2(24, 2), textColour(), v.name.c_str());
      }
      // An Applesoft variable starts with two bytes for its name, so an edited value goes to the
      // address two bytes further on.
      drawValueCell(v.name, v.type, basicwin::valueText(v.type, v.intValue, v.realValue, v.stringValue, true),
                    static_cast<std::uint16_t>(v.address + 2), colour, avail * 0.38f, avail - 2);
      ImGui::Dummy(ImVec2(avail, lh + 6));
    }
    for (const BasicArrayInfo& a : arrays) {
      const ImVec2 row = ImGui::GetCursorScreenPos();
      const ImU32 colour = typeColour(a.type);
      const bool open = expandedArrays.contains(a.name);
      // The array's name keeps the invisible buttons of different arrays apart, since they all
      // carry the same label.
      ImGui::PushID(a.name.c_str());
      if (ImGui::InvisibleButton("##arr", ImVec2(std::max(avail, 1.0f), lh + 4))) {
        if (open)
          expandedArrays.erase(a.name);
        else
          expandedArrays.insert(a.name);
      }
      ImGui::PopID();
      const float mid = row.y + (lh + 4) / 2;
      if (open)
        child->AddTriangleFilled(ImVec2(row.x + 6, mid - 2), ImVec2(row.x + 14, mid - 2), ImVec2(row.x + 10, mid + 3),
                                 disabledColour());
      else
        child->AddTriangleFilled(ImVec2(row.x + 8, mid - 4), ImVec2(row.x + 8, mid + 4), ImVec2(row.x + 13, mid),
                                 disabledColour());
      std::string title = a.name + "(";
      // The extents are stored with the last DIM subscript first, and each is one more than the
      // highest subscript. Going backwards and subtracting 1 restores what the program says:
      // extents 6 and 4 are shown as A(3,5).
      for (std::size_t d = a.dimensions.size(); d-- > 0;) {
        title += std::to_string(static_cast<int>(a.dimensions[d]) - 1);
        if (d > 0) title += ",";
      }
      title += ")";
      {
        MonoFont mono;
        child->AddText(ImVec2(row.x + 20, row.y + 2), colour, title.c_str());
      }
      char count[32];
      std::snprintf(count, sizeof count, "%u el", static_cast<unsigned>(a.elementCount));
      child->AddText(ImVec2(row.x + avail - 4 - ImGui::CalcTextSize(count).x, row.y + 2), disabledColour(), count);
      ImGui::SetCursorScreenPos(row);
      // The item spacing is taken off because ImGui adds it again after the Dummy, so a title row
      // advances by lh + 6 in total.
      ImGui::Dummy(ImVec2(std::max(avail, 1.0f), lh + 6 - ImGui::GetStyle().ItemSpacing.y));
      if (!open || a.elementCount <= 0) continue;

      // Elements: extents in DIM order, first subscript varying fastest.
      const int dims = static_cast<int>(a.dimensions.size());
      // The first subscript has its extent at the end of the list and the second just before it.
      // For DIM B(3,5,1) the list is 2, 6, 4, so first is 4, second is 6, and 48 elements make 48
      // / 24 = 2 tables. A missing subscript counts as 1.
      const int first = dims >= 1 ? a.dimensions[static_cast<std::size_t>(dims - 1)] : 1;
      const int second = dims >= 2 ? a.dimensions[static_cast<std::size_t>(dims - 2)] : 1;
      // Rules out an extent of zero before the division below.
      if (first <= 0 || second <= 0) continue;
      const int tables = std::max(1, a.elementCount / (first * second));
      MonoFont mono;
      float valueWidth = ImGui::CalcTextSize("000").x;
      // Columns are as wide as the widest value, but only the first 2000 elements are measured, as
      // this is done on every pass while the array is open. The limit of 180 keeps one long string
      // from stretching all the columns.
      for (int i = 0; i < std::min(a.elementCount, 2000); ++i)
        valueWidth = std::max(valueWidth, ImGui::CalcTextSize(basicwin::elementText(a, static_cast<std::size_t>(i), true).c_str()).x);
      valueWidth = std::min(valueWidth + 12, 180.0f);
      const float indexWidth = ImGui::CalcTextSize(std::to_string(std::max(first - 1, second - 1)).c_str()).x + 14;
      const float tableWidth = avail - 22;
      const int elementSize = ApplesoftVars::elementSize(a.type);
      auto cell = [&](int index) {
        const std::string key = a.name + "#" + std::to_string(index);
        // The header of an array has 5 bytes for its name, length and number of dimensions, then 2
        // bytes for each extent; the elements follow. In an integer array of one dimension,
        // element 3 lies 5 + 2 + 3 * 2 = 13 bytes past the start.
        const std::uint16_t address =
            static_cast<std::uint16_t>(a.address + 5 + 2 * a.dimensionCount + index * elementSize);
        const float w = ImGui::GetContentRegionAvail().x;
        drawValueCell(key, a.type, basicwin::elementText(a, static_cast<std::size_t>(index), true), address, colour, 0,
                      w);
        ImGui::Dummy(ImVec2(w, lh + 4));
      };
      const ImGuiTableFlags flags = ImGuiTableFlags_Borders | ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit |
                                    ImGuiTableFlags_ScrollX | ImGuiTableFlags_ScrollY | ImGuiTableFlags_NoPadOuterX;
      // Room for the horizontal scroll bar, so that the last visible row is whole.
      const float scrollBar = ImGui::GetStyle().ScrollbarSize;
      auto indexCell = [&](int index) {
        ImGui::TableSetBgColor(ImGuiTableBgTarget_CellBg, alpha(colour, 0.1f));
        SmallFont small(0.88f);
        const std::string text = std::to_string(index);
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, indexWidth - 8 - ImGui::CalcTextSize(text.c_str()).x - 4));
        ImGui::TextDisabled("%s", text.c_str());
      };
      ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(4, 1));
      // At most 16 tables are drawn for an array with three or more dimensions; the rest are only
      // counted in the note at the end.
      for (int t = 0; t < std::min(tables, 16); ++t) {
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 22);
        if (dims > 2) {
          std::string label = "(*,*";
          int rest = t;
          // Splits the table's number into the third and later subscripts, the third changing
          // fastest. With 3 and 4 as their extents, table 7 gives 7 % 3 = 1 and then 2 % 4 = 2, so
          // the label is (*,*,1,2).
          for (int d = dims - 3; d >= 0; --d) {
            const int extent = std::max<int>(1, a.dimensions[static_cast<std::size_t>(d)]);
            label += ',';
            label += std::to_string(rest % extent);
            rest /= extent;
          }
          label += ")";
          SmallFont small(0.88f);
          ImGui::TextDisabled("%s", label.c_str());
          ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 22);
        }
        ImGui::PushID(t);
        if (dims <= 1) {
          // Each column also carries its cell padding on both sides.
          const float pairWidth = indexWidth + valueWidth + 4 * ImGui::GetStyle().CellPadding.x;
          // As many pairs go side by side as fit, from 1 to 8. With a pair of 106 pixels and 378
          // available there are 3, and 11 elements then need (11 + 2) / 3 = 4 rows, rounded up.
          const int pairs = std::clamp(static_cast<int>((avail - 22) / pairWidth), 1, 8);
          const int rows = (first + pairs - 1) / pairs;
          const float h = (lh + 6) * static_cast<float>(std::min(rows, 12)) + 4 + scrollBar;
          if (ImGui::BeginTable("##elements", pairs * 2, flags, ImVec2(tableWidth, h))) {
            for (int p = 0; p < pairs; ++p) {
              ImGui::TableSetupColumn("i", ImGuiTableColumnFlags_WidthFixed, indexWidth);
              ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthFixed, valueWidth);
            }
            // Only the rows in view are built, which keeps large arrays quick. The clipper works
            // from one common row height, so the cells in a table must not differ in height.
            ImGuiListClipper clipper;
            clipper.Begin(rows);
            while (clipper.Step()) {
              for (int r = clipper.DisplayStart; r < clipper.DisplayEnd; ++r) {
                ImGui::TableNextRow();
                for (int p = 0; p < pairs; ++p) {
                  // The elements run from left to right and then down: with 3 pairs, row 2 and
                  // pair 1 hold element 7. The last row may be only partly filled, which the break
                  // takes care of.
                  const int index = r * pairs + p;
                  if (index >= first) break;
                  ImGui::TableNextColumn();
                  indexCell(index);
                  ImGui::TableNextColumn();
                  ImGui::PushID(index);
                  cell(index);
                  ImGui::PopID();
                }
              }
            }
            ImGui::EndTable();
          }
        } else {
          // The second subscript runs across and is cut at 63 columns, which makes 64 with the
          // index column; the note under the table tells when some are left out.
          const int columns = std::min(second, 63);
          const float h = (lh + 6) * static_cast<float>(std::min(first, 12) + 1) + 4 + scrollBar;
          if (ImGui::BeginTable("##elements", columns + 1, flags, ImVec2(tableWidth, h))) {
            // The subscripts along the top and the left stay in place while the values scroll.
            ImGui::TableSetupScrollFreeze(1, 1);
            ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, indexWidth);
            for (int k = 0; k < columns; ++k)
              ImGui::TableSetupColumn(std::to_string(k).c_str(), ImGuiTableColumnFlags_WidthFixed, valueWidth);
            ImGui::TableHeadersRow();
            ImGuiListClipper clipper;
            clipper.Begin(first);
            while (clipper.Step()) {
              for (int r = clipper.DisplayStart; r < clipper.DisplayEnd; ++r) {
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                indexCell(r);
                for (int k = 0; k < columns; ++k) {
                  ImGui::TableNextColumn();
                  // Within a table the first subscript runs down the rows, and neighbouring
                  // columns lie first elements apart. For extents 4 and 6, table 1, row 2 and
                  // column 3 give 24 + 2 + 12 = 38.
                  const int index = t * first * second + r + k * first;
                  ImGui::PushID(index);
                  if (index < a.elementCount) cell(index);
                  ImGui::PopID();
                }
              }
            }
            ImGui::EndTable();
          }
        }
        ImGui::PopID();
      }
      ImGui::PopStyleVar();
      if (second > 63) {
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 22);
        ImGui::TextDisabled("Columns past 62 not shown");
      } else if (tables > 16) {
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 22);
        ImGui::TextDisabled("%u more tables not shown", static_cast<unsigned>(tables - 16));
      }
      ImGui::Dummy(ImVec2(0, 6));
    }
  }
  ImGui::EndChild();
  // Moves to the panel's lower edge whatever the list needed, so the bar that follows sits exactly
  // where drawSidebar has planned it.
  ImGui::SetCursorScreenPos(ImVec2(min.x, min.y + height));
}

void BasicWindow::drawBreakpoints(float width, float height) {
  const ImVec2 min = ImGui::GetCursorScreenPos();
  panelBackground(min, min + ImVec2(width, height));
  ImDrawList* list = ImGui::GetWindowDrawList();
  {
    SmallFont small(0.88f);
    char header[48];
    std::snprintf(header, sizeof header, "BREAKPOINTS  %zu", breakpoints.size());
    list->AddText(min + ImVec2(12, 10), disabledColour(), header);
  }
  ImGui::SetCursorScreenPos(min + ImVec2(12, 28));
  ImGui::SetNextItemWidth(width - 144);
  // The colour is pushed and popped under the same flag, so the flag may change only after the
  // pop. Typing clears it just below, which takes the red tint away in the next pass.
  if (newLineError) ImGui::PushStyleColor(ImGuiCol_FrameBg, alpha(accent(RED), 0.18f));
  const bool entered = ImGui::InputTextWithHint("##newline", "Line, or line:statement", newLineInput,
                                                sizeof newLineInput, ImGuiInputTextFlags_EnterReturnsTrue);
  if (newLineError) ImGui::PopStyleColor();
  if (ImGui::IsItemEdited()) newLineError = false;
  ImGui::SameLine(0, 4);
  const bool plus = ui::Button("+", ImVec2(28, 0));
  ImGui::SetItemTooltip("Add a breakpoint on the line");
  if (entered || plus) addFromLineEntry();
  ImGui::SameLine(0, 4);
  if (ui::Button("if\u2026", ImVec2(44, 0))) {
    // The rule builder serves new rules and existing entries alike. ruleTarget remembers which: -1
    // for a new rule, otherwise the index of the entry being edited.
    ruleTarget = -1;
    ruleBuilder.open("A condition rule: stop wherever this becomes true", "", true);
  }
  ImGui::SetItemTooltip("Add a rule that stops the program wherever it becomes true");
  ImGui::SameLine(0, 6);
  ImGui::TextDisabled("(?)");
  ImGui::SetItemTooltip(
      "Click a line's gutter to toggle a breakpoint on it.\nOption-click a statement to toggle one on that "
      "statement.\nA condition (if\u2026) makes it stop only when the condition holds:\nBV(73,0)==50, PEEK($00)==$42, A==3");

  const float top = ImGui::GetCursorScreenPos().y + 4;
  ImGui::SetCursorScreenPos(ImVec2(min.x + 6, top));
  // The cross only notes which entry should go. Erasing it inside the loop would shift the entries
  // and leave the reference b dangling while the rest of the row is still drawn.
  std::optional<std::size_t> remove;
  if (ImGui::BeginChild("##bplist", ImVec2(width - 12, std::max(min.y + height - 6 - top, 1.0f)), ImGuiChildFlags_None,
                        ImGuiWindowFlags_NoBackground)) {
    ImDrawList* child = ImGui::GetWindowDrawList();
    if (breakpoints.empty()) {
      ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width - 30);
      ImGui::TextDisabled(" Click a line's number in the gutter to stop there, or add one above.");
      ImGui::PopTextWrapPos();
    }
    const float rowHeight = ImGui::GetFrameHeight() + 4;
    const double t = now();
    for (std::size_t i = 0; i < breakpoints.size(); ++i) {
      Breakpoint& b = breakpoints[i];
      ImGui::PushID(static_cast<int>(i));
      const ImVec2 row = ImGui::GetCursorScreenPos();
      const ImVec2 rowMax(row.x + width - 14, row.y + rowHeight);
      if (static_cast<int>(i) == hitIndex) {
        // The entry that stopped the program flashes every 0.8 seconds, dropping from an opacity
        // of 0.28 to 0.10 and then starting again.
        const double p = std::fmod(t - hitTime, 0.8);
        child->AddRectFilled(row, rowMax, alpha(accent(RED), std::clamp(0.1f + 0.18f * static_cast<float>(1 - p / 0.8), 0.0f, 1.0f)), 6);
      } else if (b.line < 0) {
        child->AddRectFilled(row, rowMax, alpha(accent(ORANGE), 0.07f), 6);
      }
      ImGui::SetCursorScreenPos(row + ImVec2(4, 2));
      // The checkbox changes the entry directly, so the list has to be applied again for the
      // machine to follow.
      if (ImGui::Checkbox("##on", &b.enabled)) applyBreakpoints();
      float x = ImGui::GetItemRectMax().x + 6;
      // A negative line marks a rule that belongs to no line, and its pill stands before the
      // label. For an entry with a line the pill comes after the label, and only if there is a
      // condition.
      if (b.line < 0) {
        ifPill(child, ImVec2(x, row.y + 5), accent(ORANGE));
        x += 26;
      }
      const std::string label = entryLabel(b);
      {
        MonoFont mono;
        const ImVec2 at(x, row.y + (rowHeight - ImGui::GetTextLineHeight()) / 2);
        child->AddText(at, textColour(b.enabled ? 1.0f : 0.45f), label.c_str());
        const ImVec2 size = ImGui::CalcTextSize(label.c_str());
        // Text painted on the draw list is not an ImGui item, so hovering has to be tested against
        // its rectangle.
        if (!b.condition.empty() && ImGui::IsMouseHoveringRect(at, at + size)) ImGui::SetTooltip("%s", b.condition.c_str());
        x += size.x;
      }
      if (b.line >= 0 && !b.condition.empty()) {
        x += 6;
        ifPill(child, ImVec2(x, row.y + 5), accent(ORANGE));
        if (ImGui::IsMouseHoveringRect(ImVec2(x, row.y), ImVec2(x + 22, rowMax.y)))
          ImGui::SetTooltip("%s", b.condition.c_str());
        x += 22;
      }
      if (b.hits > 0) {
        x += 8;
        char hits[24];
        std::snprintf(hits, sizeof hits, "\u00d7%u", b.hits);
        child->AddText(ImVec2(x, row.y + (rowHeight - ImGui::GetTextLineHeight()) / 2), disabledColour(), hits);
        if (ImGui::IsMouseHoveringRect(ImVec2(x, row.y), ImVec2(x + ImGui::CalcTextSize(hits).x, rowMax.y)))
          ImGui::SetTooltip("Stopped here %u times", b.hits);
      }
      // The buttons are placed from the right edge, so they line up whatever the length of the
      // label and the hit count.
      ImGui::SetCursorScreenPos(ImVec2(row.x + width - 92, row.y + 2));
      if (ui::Button("if\u2026", ImVec2(44, 0))) {
        ruleTarget = static_cast<int>(i);
        ruleBuilder.open(b.line < 0 ? "Condition rule" : "Condition for " + label, b.condition, true);
      }
      ImGui::SetItemTooltip("Edit the condition");
      ImGui::SameLine(0, 6);
      const float lh = ImGui::GetTextLineHeight();
      const ImVec2 at(ImGui::GetCursorScreenPos().x, row.y + (rowHeight - lh) / 2);
      ImGui::SetCursorScreenPos(at);
      if (ImGui::InvisibleButton("##remove", ImVec2(lh, lh))) remove = i;
      const bool hovered = ImGui::IsItemHovered();
      const ImVec2 c = at + ImVec2(lh / 2, lh / 2);
      if (hovered) child->AddCircleFilled(c, lh / 2, alpha(accent(RED), 0.2f));
      const ImU32 ink = hovered ? accent(RED) : disabledColour();
      const float arm = 0.2f * lh;
      child->AddLine(c - ImVec2(arm, arm), c + ImVec2(arm, arm), ink, 1.5f);
      child->AddLine(c + ImVec2(-arm, arm), c + ImVec2(arm, -arm), ink, 1.5f);
      ImGui::SetCursorScreenPos(ImVec2(row.x, rowMax.y + 2));
      // Moving the cursor alone does not enlarge the list's content. This empty item registers the
      // new position, so scrolling reaches the last row.
      ImGui::Dummy(ImVec2(0, 0));
      ImGui::PopID();
    }
  }
  ImGui::EndChild();
  // The removal waits until the list has ended and no reference to an entry is in use.
  if (remove) removeEntry(*remove);
  // The builder is called on every pass, not just after a click on its button, and hands back a
  // result when there is one to apply.
  if (auto result = ruleBuilder.draw(AddressResolver(), false)) applyRuleResult(*result);
  ImGui::SetCursorScreenPos(ImVec2(min.x, min.y + height));
  ImGui::Dummy(ImVec2(width, 0));
}

void BasicWindow::drawCompletions() {
  if (!completionOpen || completions.empty()) return;
  // Opens one text line below the caret and 6 pixels to its left, which matches the window's own
  // padding.
  ImGui::SetNextWindowPos(ImVec2(editor.caretScreenPos.x - 6, editor.caretScreenPos.y + editor.lineHeight + 2));
  ImGui::SetNextWindowSizeConstraints(ImVec2(280, 0), ImVec2(320, 400));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6, 6));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8);
  // The list must not take the keyboard when it appears, or typing would stop reaching the editor;
  // leaving out navigation serves the same end.
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                 ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoFocusOnAppearing |
                                 ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoSavedSettings |
                                 ImGuiWindowFlags_AlwaysAutoResize;
  if (ImGui::Begin("##basiccompletions", nullptr, flags)) {
    // The BASIC window has the focus and would otherwise cover the list, so the list is raised on
    // each pass without being focused.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    ImDrawList* list = ImGui::GetWindowDrawList();
    const int typedLength = completionTo - completionFrom;
    for (std::size_t i = 0; i < completions.size(); ++i) {
      const basic::Completion& candidate = completions[i];
      MonoFont mono;
      ImGui::PushID(static_cast<int>(i));
      const ImVec2 row = ImGui::GetCursorScreenPos();
      const ImVec2 size(300, ImGui::GetTextLineHeight() + 6);
      const bool clicked = ImGui::InvisibleButton("##item", size);
      // The mouse and the keyboard share one selection, so pointing at a row also chooses it for
      // the keys.
      if (ImGui::IsItemHovered()) completionSelected = static_cast<int>(i);
      if (static_cast<int>(i) == completionSelected) list->AddRectFilled(row, row + size, checkColour(0.22f), 5);
      ImU32 typedColour = accent(GREEN), restColour = textColour();
      if (candidate.kind == basic::COMPLETION_FUNCTION) typedColour = restColour = accent(PURPLE);
      if (candidate.kind == basic::COMPLETION_LINE) typedColour = restColour = accent(BLUE);
      if (candidate.kind == basic::COMPLETION_VARIABLE) typedColour = restColour = accent(ORANGE);
      // Splits the candidate where the typed part ends, so the two can differ in colour: after PR,
      // the word PRINT shows PR in green and INT in the text colour. The limits cover a negative
      // length and a candidate shorter than what was typed. Functions, lines and variables use one
      // colour for both halves.
      const std::size_t split = std::min(static_cast<std::size_t>(std::max(typedLength, 0)), candidate.text.size());
      const std::string head = candidate.text.substr(0, split), tail = candidate.text.substr(split);
      list->AddText(row + ImVec2(8, 3), typedColour, head.c_str());
      list->AddText(row + ImVec2(8 + ImGui::CalcTextSize(head.c_str()).x, 3), restColour, tail.c_str());
      {
        SmallFont small(0.88f);
        const float w = ImGui::CalcTextSize(candidate.category.c_str()).x;
        list->AddText(ImVec2(row.x + size.x - 8 - w, row.y + 4), disabledColour(), candidate.category.c_str());
      }
      ImGui::PopID();
      if (clicked) {
        // The selection is set first, because acceptCompletion takes no argument and has to learn
        // from it which row was meant.
        completionSelected = static_cast<int>(i);
        acceptCompletion();
        editor.focusRequest = true;
        // Accepting may alter or empty the list, so the loop ends here instead of going on with a
        // stale reference. The same reason stands behind the renewed test before the description.
        break;
      }
    }
    if (completionOpen && !completions.empty()) {
      const basic::Completion& chosen = completions[static_cast<std::size_t>(
          std::clamp(completionSelected, 0, static_cast<int>(completions.size()) - 1))];
      ImGui::Separator();
      {
        MonoFont mono;
        ImGui::PushStyleColor(ImGuiCol_Text, accent(BLUE));
        ImGui::TextUnformatted(chosen.syntax.c_str());
        ImGui::PopStyleColor();
      }
      if (!chosen.description.empty()) {
        ImGui::PushTextWrapPos(300);
        ImGui::TextDisabled("%s", chosen.description.c_str());
        ImGui::PopTextWrapPos();
      }
    }
  }
  // End and the two style pops stand outside the test, because they are due even when Begin
  // returns false.
  ImGui::End();
  ImGui::PopStyleVar(2);
}

}  // namespace k7m::native
