/*
 * Draws the debugger's tabbed card and its four bodies: breakpoints, watches, beam breakpoints and
 * the instruction trace. It is immediate-mode code, run again for each frame: drawPanel lays out
 * the tabs and the fold button, then calls the one body that panelTab selects. The bodies show
 * machine state from snap, edit the breakpoint and watch lists in place, and call markSettings
 * after changes to those lists. The breakpoint and beam tabs share one list, told apart by kind.
 * Trace rows are not in snap; they are fetched through emulation.withMachine and formatted by
 * traceRow for the view, the clipboard and the saved file alike.
 */
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cctype>
#include <memory>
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
#include "core/condition_evaluator.h"
#include "core/machine_debug.h"
#include "host/emulation.h"

namespace k7m::native {

namespace {

// The text goes in as an argument to "%s", so a percent sign in it is printed and not read as a
// format.
void faint(const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ui::faintText());
  ImGui::TextWrapped("%s", text);
  ImGui::PopStyleColor();
}

// Kinds without a case of their own, such as Beam and Switch, take the first palette entry.
ImU32 kindColour(Breakpoint::Kind kind) {
  const auto& p = ui::palette();
  switch (kind) {
    case Breakpoint::Exec:
      return p[3];
    case Breakpoint::Read:
      return p[5];
    case Breakpoint::Write:
      return p[2];
    case Breakpoint::ReadWrite:
      return p[4];
    case Breakpoint::Stack:
      return p[1];
    default:
      return p[0];
  }
}

// The tooltip of last resort for a condition field: drawBreakpoints shows it when the field has no
// problem to report and its condition cannot be told as rules.
const char* const CONDITION_HELP =
    "Stops only when this is true: registers A X Y SP PC (A as wide as it is now,\nACCUM the whole accumulator), flags, "
    "PEEK($addr), DEEK($addr), + - * / (left to right,\nno precedence), == != < > <= >= && || and brackets. $41 is hex, "
    "65 is decimal";

}  // namespace

// The card is painted at absolute positions on the draw list, with invisible buttons laid over the
// painting to take the clicks. The caller decides the height; when folded, the tab strip is still
// drawn and the function returns before any body.
void CpuDebugger::drawPanel(float height) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(start, ImVec2(start.x + width, start.y + height), ui::cardFill(), 10.0f);
  draw->AddRect(start, ImVec2(start.x + width, start.y + height), ImGui::GetColorU32(ImGuiCol_Border), 10.0f);
  int beams = 0, others = 0;
  for (const Breakpoint& b : breakpoints.items) (b.kind == Breakpoint::Beam ? beams : others)++;
  static constexpr const char* TABS[4] = {"Breakpoints", "Watch", "Beam", "Trace"};
  // A count of -1 means the tab has no pill at all, while 0 still gets one, in grey.
  const int counts[4] = {others, static_cast<int>(watches.size()), beams, -1};
  // The tab holding the breakpoint that stopped the machine, while it still exists.
  const auto holdsStop = [this](int32_t id) {
    // Id 0 stands for no breakpoint. The lookup drops the highlight once the breakpoint that
    // caused the stop has been deleted, even though the machine is still paused.
    return snap.paused && id != 0 && breakpoints.find(static_cast<uint32_t>(id)) != nullptr;
  };
  const bool stoppedIn[4] = {holdsStop(stopBreakpointId), false, holdsStop(stopBeamId), false};
  const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
  const ImU32 accent = ImGui::GetColorU32(ImGuiCol_CheckMark);
  const float tabHeight = ImGui::GetFrameHeight() + 4.0f;
  // The count is measured and drawn at this same size, otherwise the digits would not fit their
  // pill.
  const float countSize = ImGui::GetStyle().FontSizeBase * 0.88f;
  float x = start.x + 8.0f;
  const float y = start.y + 4.0f;
  for (int i = 0; i < 4; ++i) {
    const float labelWidth = ImGui::CalcTextSize(TABS[i]).x;
    char count[16] = "";
    float countWidth = 0.0f;
    if (counts[i] >= 0) {
      std::snprintf(count, sizeof count, "%d", counts[i]);
      ImGui::PushFont(ui::monoFont(), countSize);
      countWidth = ImGui::CalcTextSize(count).x;
      ImGui::PopFont();
    }
    // 20 is the padding of 10 on both sides; 18 is a gap of 8 before the pill and 5 inside each of
    // its ends. A label 60 wide with a count 8 wide gives 106: the pill runs from 78 to 96 and
    // leaves 10 at the right.
    const float tabWidth = labelWidth + 20.0f + (counts[i] >= 0 ? countWidth + 18.0f : 0.0f);
    const ImVec2 min(x, y), max(x + tabWidth, y + tabHeight);
    ImGui::SetCursorScreenPos(min);
    // Every tab's button has the same label, so the tab's title on the id stack is what keeps them
    // apart.
    ImGui::PushID(TABS[i]);
    if (ImGui::InvisibleButton("##tab", ImVec2(tabWidth, tabHeight))) {
      // Choosing a tab also unfolds the panel; clicking the tab already open leaves it open, since
      // only the chevron folds.
      panelTab = i;
      panelFolded = false;
      markSettings();
    }
    const bool hovered = ImGui::IsItemHovered();
    ImGui::PopID();
    // While folded no tab counts as current, so the one that will reopen has no underline and can
    // show the stop highlight.
    const bool current = panelTab == i && !panelFolded;
    // The stop highlight wins over the hover tint, and the current tab gets neither.
    if (!current && stoppedIn[i])
      draw->AddRectFilled(min, max, ui::scaleAlpha(ui::palette()[3], 0.18f), 6.0f);
    else if (!current && hovered)
      draw->AddRectFilled(min, max, ui::scaleAlpha(text, 0.05f), 6.0f);
    const float textY = y + (tabHeight - ImGui::GetFontSize()) * 0.5f;
    draw->AddText(ImVec2(x + 10.0f, textY), current ? text : ui::faintText(), TABS[i]);
    if (counts[i] >= 0) {
      const ImVec2 pillMin(x + 10.0f + labelWidth + 8.0f, y + (tabHeight - countSize) * 0.5f - 2.0f);
      const ImVec2 pillMax(pillMin.x + countWidth + 10.0f, pillMin.y + countSize + 4.0f);
      const ImU32 fill = counts[i] == 0 ? ui::scaleAlpha(text, 0.07f) : ui::scaleAlpha(accent, current ? 0.9f : 0.35f);
      const ImU32 digits = counts[i] != 0 && current ? IM_COL32(255, 255, 255, 255) : ui::faintText();
      draw->AddRectFilled(pillMin, pillMax, fill, (pillMax.y - pillMin.y) * 0.5f);
      draw->AddText(ui::monoFont(), countSize, ImVec2(pillMin.x + 5.0f, pillMin.y + 2.0f), digits, count);
    }
    if (current) draw->AddRectFilled(ImVec2(x + 8.0f, max.y - 2.5f), ImVec2(max.x - 8.0f, max.y), accent, 1.25f);
    x += tabWidth + 2.0f;
  }
  // The fold button at the card's right end.
  const float fold = ImGui::GetFrameHeight() + 4.0f;
  const ImVec2 foldMin(start.x + width - 4.0f - fold, y);
  ImGui::SetCursorScreenPos(foldMin);
  if (ImGui::InvisibleButton("##fold", ImVec2(fold, fold))) {
    panelFolded = !panelFolded;
    markSettings();
  }
  // Draw list calls submit no item, so this hover test and the one for the tooltip below both
  // still refer to the fold button.
  if (ImGui::IsItemHovered()) draw->AddRectFilled(foldMin, foldMin + ImVec2(fold, fold), ui::scaleAlpha(text, 0.06f), 6.0f);
  {
    // A chevron pointing down while open, up while folded.
    const ImVec2 c = foldMin + ImVec2(fold, fold) * 0.5f;
    // Screen y grows downwards, so a positive dy puts the tip below the two ends; folding flips
    // the sign.
    const float dy = panelFolded ? -1.125f : 1.125f;
    draw->AddLine(ImVec2(c.x - 2.25f, c.y - dy), ImVec2(c.x, c.y + dy), ui::faintText(), 1.8f);
    draw->AddLine(ImVec2(c.x, c.y + dy), ImVec2(c.x + 2.25f, c.y - dy), ui::faintText(), 1.8f);
  }
  if (ImGui::IsItemHovered()) ui::SetTooltipInFront("%s", panelFolded ? "Show the panel" : "Fold the panel away");
  if (panelFolded) {
    // The buttons left the layout cursor inside the card. Moving it to the card's foot and
    // submitting an empty item there makes whatever follows start below the card.
    ImGui::SetCursorScreenPos(ImVec2(start.x, start.y + height));
    ImGui::Dummy(ImVec2(width, 0));
    return;
  }
  // The tabs start 4 down and are a frame height plus 4 tall, so this line falls 4 below them.
  const float strip = ImGui::GetFrameHeight() + 12;
  draw->AddLine(ImVec2(start.x, start.y + strip), ImVec2(start.x + width, start.y + strip),
                ImGui::GetColorU32(ImGuiCol_Border));
  ImGui::SetCursorScreenPos(ImVec2(start.x + 12, start.y + strip + 14));
  // The 22 is the 14 above the body plus 8 below it. The floor of 20 matters because BeginChild
  // reads a zero or negative height as relative to the space left, not as an empty child.
  ImGui::BeginChild("##panelbody", ImVec2(width - 24, std::max(height - strip - 22, 20.0f)), ImGuiChildFlags_None,
                    ImGuiWindowFlags_NoBackground);
  switch (panelTab) {
    case 0:
      drawBreakpoints();
      break;
    case 1:
      drawWatches();
      break;
    case 2:
      drawBeams();
      break;
    // Trace is tab 3, and any panelTab value outside the range lands here too.
    default:
      drawTrace();
      break;
  }
  ImGui::EndChild();
  ImGui::SetCursorScreenPos(ImVec2(start.x, start.y + height));
  ImGui::Dummy(ImVec2(width, 0));
}

// Takes a position in the list but remembers the breakpoint's id, which still names the same
// breakpoint if entries before it are removed while the builder is open.
void CpuDebugger::openRuleBuilder(size_t index) {
  if (index >= breakpoints.items.size()) return;
  const Breakpoint& b = breakpoints.items[index];
  ruleTarget = b.id;
  std::string place;
  if (b.kind == Breakpoint::Switch) {
    place = Breakpoints::describeSwitch(b, switches);
  } else if (b.kind == Breakpoint::Stack) {
    char text[32];
    // A one-value range uses the shorter format, and printf ignores the spare second argument:
    // start and end both $1F0 give "SP $1F0", while $1F0 and $1FF give "SP $1F0-$1FF".
    std::snprintf(text, sizeof text, b.start == b.end ? "SP $%X" : "SP $%X-$%X", unsigned(b.start), unsigned(b.end));
    place = text;
  } else {
    place = formatAddress(b.start);
    if (b.end != b.start) {
      place += '-';
      place += formatAddress(b.end);
    }
  }
  ruleBuilder.open(std::string("Condition for ") + KIND_BADGES[b.kind] + " " + place, b.condition, false);
}

// Draws the entry line, then one row for each breakpoint that is not a beam. Rows write straight
// into breakpoints.items, but removal waits until the list has been drawn.
void CpuDebugger::drawBreakpoints() {
  // The position in this list is cast straight to Breakpoint::Kind below, and position 4 is taken
  // as the stack kind, so the order must match the enum.
  static const std::vector<std::string> KINDS = {"Exec", "Read", "Write", "R/W", "SP"};
  int kind = newKind;
  if (ui::SegmentedControl("##kind", &kind, KINDS, 260)) newKind = kind;
  ImGui::SameLine(0, 8);
  // 78 is the Add button's 70 plus the gap of 8, so the button stays on the same line unless the
  // lower limit of 100 applies.
  ImGui::SetNextItemWidth(std::clamp(ImGui::GetContentRegionAvail().x - 78, 100.0f, 320.0f));
  if (addressFailed) ImGui::PushStyleColor(ImGuiCol_FrameBg, ui::scaleAlpha(ui::palette()[3], 0.18f));
  const bool stack = newKind == 4;
  const char* hint = stack ? (wide ? "$01E0-$01FF" : "$F0-$FF") : "$2000, $2000-$20FF or COUT";
  // With this flag the field returns true on Enter only, not on each keystroke, which is why edits
  // are noticed through IsItemEdited below.
  bool enter = ImGui::InputTextWithHint("##address", hint, addressText, sizeof addressText,
                                        ImGuiInputTextFlags_EnterReturnsTrue);
  if (addressFailed) ImGui::PopStyleColor();
  // Cleared only after the pop above: the push and the pop test the same flag, so a change between
  // them would leave the style stack unbalanced.
  if (ImGui::IsItemEdited()) addressFailed = false;
  ImGui::SameLine(0, 8);
  // The button call comes first in the expression because || stops at the first true value; the
  // other way round, the button would not be drawn in the frame where Enter is pressed.
  enter = ui::Button("Add", ImVec2(70, 0), ui::ButtonKind::Prominent) || enter;
  if (enter) {
    // A stack range is held to the stack pointer's width, 16 bits when wide and 8 otherwise; other
    // kinds use the address mask.
    const uint32_t mask = stack ? (wide ? 0xFFFF : 0xFF) : addressMask();
    Breakpoint b;
    b.kind = Breakpoint::Kind(newKind);
    if (auto range = Breakpoints::parseRange(addressText, symbols, mask, stack ? nullptr : &b)) {
      b.start = range->first;
      b.end = range->second;
      // When add returns false there is nothing new to save, yet the field is emptied all the
      // same. Only text that fails to parse is kept, so that it can be corrected.
      if (breakpoints.add(b)) markSettings();
      addressText[0] = 0;
    } else {
      addressFailed = true;
    }
  }
  // Beam breakpoints have their own tab, so a list holding nothing else still gets the hint here.
  const bool any = std::any_of(breakpoints.items.begin(), breakpoints.items.end(),
                               [](const Breakpoint& b) { return b.kind != Breakpoint::Beam; });
  if (!any) {
    faint("No breakpoints. Click in the gutter beside a line, or add one here.");
    return;
  }
  ImGui::BeginChild("##bplist");
  const auto& p = ui::palette();
  // Filled in by the rows and acted on after the loop, because erasing an entry inside it would
  // shift the items under the reference b. 0 means nothing is to be removed.
  uint32_t removeId = 0;
  bool toggled = false;
  for (size_t i = 0; i < breakpoints.items.size(); ++i) {
    Breakpoint& b = breakpoints.items[i];
    if (b.kind == Breakpoint::Beam) continue;
    // Keyed by the breakpoint's id and not its row, so a condition field keeps its focus when a
    // row above it goes away.
    ImGui::PushID(int(b.id));
    std::string& text = conditionTexts[b.id];
    // Outside editing, the field's text is reloaded from the breakpoint in each frame, so a
    // condition changed elsewhere shows up here. The row being typed in keeps its own text.
    if (editingCondition != b.id) text = b.condition;
    const ImVec2 row = ImGui::GetCursorScreenPos();
    const float rowWidth = ImGui::GetContentRegionAvail().x;
    const float rowHeight = ImGui::GetFrameHeight() + 4;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    if (snap.paused && stopBreakpointId == int32_t(b.id)) {
      draw->AddRectFilled(row, ImVec2(row.x + rowWidth, row.y + rowHeight), ui::scaleAlpha(p[3], 0.14f), 6.0f);
    } else if (i % 2 == 1) {
      draw->AddRectFilled(row, ImVec2(row.x + rowWidth, row.y + rowHeight), ui::unfadedColour(ImGuiCol_Text, 0.025f),
                          6.0f);
    }
    ImGui::SetCursorScreenPos(ImVec2(row.x + 4, row.y + 2));
    if (ui::Checkbox("##on", &b.enabled)) toggled = true;
    ImGui::SameLine(0, 8);
    const ImVec2 pillAt = ImGui::GetCursorScreenPos();
    const float pw =
        debugger_ui::pill(draw, ImVec2(pillAt.x, pillAt.y + 3), KIND_BADGES[b.kind], b.enabled, kindColour(b.kind));
    // The pill is only painted, so this empty item reserves its room; at least 52, so that short
    // badges still leave the places lined up.
    ImGui::Dummy(ImVec2(std::max(pw, 52.0f), ImGui::GetFrameHeight()));
    ImGui::SameLine(0, 8);
    std::string place;
    if (b.kind == Breakpoint::Switch) {
      place = Breakpoints::describeSwitch(b, switches);
    } else if (b.kind == Breakpoint::Stack) {
      char t[32];
      std::snprintf(t, sizeof t, b.start == b.end ? "SP $%X" : "SP $%X-$%X", unsigned(b.start), unsigned(b.end));
      place = t;
    } else {
      place = formatAddress(b.start);
      if (b.end != b.start) {
        place += '-';
        place += formatAddress(b.end);
      }
    }
    if (ImFont* mono = ui::monoFont()) ImGui::PushFont(mono, 0.0f);
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, b.enabled ? ImGui::GetColorU32(ImGuiCol_Text) : ui::faintText());
    ImGui::TextUnformatted(place.c_str());
    ImGui::PopStyleColor();
    if (ui::monoFont()) ImGui::PopFont();
    if (b.nameLost) {
      ImGui::SameLine(0, 6);
      ImGui::PushStyleColor(ImGuiCol_Text, p[2]);
      ImGui::TextUnformatted(Breakpoints::lostNote(b, symbols).c_str());
      ImGui::PopStyleColor();
      if (ImGui::IsItemHovered())
        ui::SetTooltipInFront("The symbols that hold here have no such name: the breakpoint is kept but not armed");
    } else if (b.kind != Breakpoint::Stack && b.kind != Breakpoint::Switch) {
      // This inner place is the symbol at the address and hides the string above; its category
      // picks the colour. Stack and switch breakpoints are not looked up.
      if (auto place = symbols.placeOf(b.start)) {
        ImGui::SameLine(0, 6);
        ImGui::PushStyleColor(ImGuiCol_Text, debugger_ui::symbolColour(place->category));
        ImGui::TextUnformatted(symbols.placeName(b.start).c_str());
        ImGui::PopStyleColor();
      }
    }
    // The condition starts at the middle of the row, or 6 after the place and its name when those
    // run past the middle.
    ImGui::SameLine(std::max(rowWidth * 0.5f, ImGui::GetCursorPosX() + 6));
    // Keeps 180 at the right for the Rules button, the hit count and the remove button.
    const float fieldWidth = std::max(ImGui::GetContentRegionAvail().x - 180, 60.0f);
    ImGui::SetNextItemWidth(fieldWidth);
    // An empty condition is no error: the breakpoint always stops. One that
    // can never be true stands, marked in orange.
    const std::string named = b.conditional() ? symbols.expression(text, false) : std::string();
    const std::string error = b.conditional() ? Breakpoints::conditionProblem(text, symbols) : std::string();
    // Asked only when the condition has no error, so at most one of the two messages is filled.
    // That is why error.empty() alone is enough to choose the colour here and the tooltip below.
    const std::string never =
        b.conditional() && error.empty() ? ConditionEvaluator::neverTrue(named.c_str(), wide) : std::string();
    const bool marked = !error.empty() || !never.empty();
    // marked is worked out before the field is drawn and not touched by the edit, so the pop after
    // the field always matches this push. The marking follows a keystroke one frame later.
    if (marked) ImGui::PushStyleColor(ImGuiCol_FrameBg, ui::scaleAlpha(p[error.empty() ? 2 : 3], 0.18f));
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%s", text.c_str());
    // Returns true on each edit, so the condition is stored as it is typed, half-finished text
    // included; the marking tells the user when it does not yet parse.
    if (ImGui::InputTextWithHint("##cond", "condition, e.g. A == $41", buffer, sizeof buffer)) {
      text = buffer;
      b.condition = text;
      markSettings();
    }
    if (marked) ImGui::PopStyleColor();
    // Claims the row while its field has focus. Letting go resets the id to 0, and the next frame
    // reloads the text from the breakpoint.
    if (ImGui::IsItemActive()) {
      editingCondition = b.id;
    } else if (editingCondition == b.id) {
      editingCondition = 0;
    }
    if (ImGui::IsItemHovered()) {
      if (marked) {
        ui::SetTooltipInFront("%s", error.empty() ? never.c_str() : error.c_str());
      } else if (auto tree = fromExpression(b.condition); tree && !tree->children.empty()) {
        ui::SetTooltipInFront("Stops only when %s", describe(*tree).c_str());
      } else {
        ui::SetTooltipInFront("%s", CONDITION_HELP);
      }
    }
    ImGui::SameLine(0, 6);
    if (ui::Button("Rules\xE2\x80\xA6", ImVec2(64, 0))) openRuleBuilder(i);
    if (ImGui::IsItemHovered()) ui::SetTooltipInFront("Build the condition from rules");
    ImGui::SameLine(0, 8);
    ImGui::PushFont(ui::monoFont(), ImGui::GetStyle().FontSizeBase * 0.88f);
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, b.hits ? ui::unfadedColour(ImGuiCol_Text, 0.8f) : ui::faintText());
    ImGui::Text("%u hit%s", unsigned(b.hits), b.hits == 1 ? "" : "s");
    ImGui::PopStyleColor();
    ImGui::PopFont();
    ImGui::SameLine(rowWidth - ImGui::GetTextLineHeight() - 6);
    if (debugger_ui::removeButton("##remove", "Remove the breakpoint")) removeId = b.id;
    // The next row is placed from this row's own top, so the differing heights of its widgets do
    // not disturb the spacing.
    ImGui::SetCursorScreenPos(ImVec2(row.x, row.y + rowHeight + 2));
    ImGui::Dummy(ImVec2(0, 0));
    ImGui::PopID();
  }
  ImGui::EndChild();
  if (toggled) markSettings();
  // Drops the field's text along with the breakpoint, and ends any edit, whichever row it was in.
  if (removeId) {
    conditionTexts.erase(removeId);
    breakpoints.removeId(removeId);
    editingCondition = 0;
    markSettings();
  }
}

// Rows pair watches[i] with entry i of the snapshot's values and errors; nothing is evaluated
// here.
void CpuDebugger::drawWatches() {
  ImGui::SetNextItemWidth(std::clamp(ImGui::GetContentRegionAvail().x - 78, 120.0f, 420.0f));
  bool enter = ImGui::InputTextWithHint("##watch", "A, X, PEEK($24), DEEK($36), PEEK($C000) >= $80", watchText,
                                        sizeof watchText, ImGuiInputTextFlags_EnterReturnsTrue);
  ImGui::SameLine(0, 8);
  enter = ui::Button("Add", ImVec2(70, 0), ui::ButtonKind::Prominent) || enter;
  // Empty text is ignored, but the expression is not checked: a bad one is still added and shows
  // its error in its row.
  if (enter && watchText[0]) {
    watches.push_back({watchText, 0, false});
    watchText[0] = 0;
    markSettings();
  }
  if (watches.empty()) {
    faint("Watch any expression the breakpoint conditions understand; values that change light up at each stop.");
    return;
  }
  ImGui::BeginChild("##watchlist");
  int removeAt = -1;
  const auto& p = ui::palette();
  for (size_t i = 0; i < watches.size(); ++i) {
    ImGui::PushID(int(i));
    const Watch& w = watches[i];
    const ImVec2 row = ImGui::GetCursorScreenPos();
    const float rowWidth = ImGui::GetContentRegionAvail().x;
    const float rowHeight = ImGui::GetTextLineHeight() + 10;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const bool lit = w.changed && snap.paused;
    if (lit) {
      ImVec4 a = ImGui::GetStyleColorVec4(ImGuiCol_CheckMark);
      a.w *= 0.12f;
      draw->AddRectFilled(row, ImVec2(row.x + rowWidth, row.y + rowHeight), ImGui::ColorConvertFloat4ToU32(a), 6.0f);
    } else if (i % 2 == 1) {
      draw->AddRectFilled(row, ImVec2(row.x + rowWidth, row.y + rowHeight), ui::unfadedColour(ImGuiCol_Text, 0.025f),
                          6.0f);
    }
    // The snapshot may be older than the list, for instance just after a watch is added, so an
    // index beyond its values shows 0.
    const int32_t value = i < snap.watchValues.size() ? snap.watchValues[i] : 0;
    ImFont* mono = ui::monoFont() ? ui::monoFont() : ImGui::GetFont();
    const float size = ImGui::GetFontSize();
    draw->AddText(mono, size, ImVec2(row.x + 10, row.y + 5), ImGui::GetColorU32(ImGuiCol_Text), w.expression.c_str());
    const std::string* error = i < snap.watchErrors.size() && !snap.watchErrors[i].empty() ? &snap.watchErrors[i] : nullptr;
    if (error) {
      // An expression that does not evaluate has no value to show.
      draw->AddText(ImGui::GetFont(), size, ImVec2(row.x + rowWidth * 0.5f, row.y + 5), p[3], error->c_str());
      // The hover area stops short of the remove button, leaving that button its own tooltip.
      if (ui::IsHoveringRect(row, ImVec2(row.x + rowWidth - ImGui::GetTextLineHeight() - 10, row.y + rowHeight)))
        ui::SetTooltipInFront("%s", error->c_str());
    } else {
      char hex[16], dec[16];
      // The unsigned comparison sends negative values to the four-digit form: 65 shows as $41, 300
      // as $012C, and -1 as $FFFF with -1 beside it in decimal.
      std::snprintf(hex, sizeof hex, uint32_t(value) > 255 ? "$%04X" : "$%02X", unsigned(value) & 0xFFFF);
      std::snprintf(dec, sizeof dec, "%d", int(value));
      draw->AddText(mono, size, ImVec2(row.x + rowWidth * 0.5f, row.y + 5), lit ? ui::accentText(1.0f) : p[0], hex);
      draw->AddText(mono, size, ImVec2(row.x + rowWidth * 0.5f + 80, row.y + 5), ui::faintText(), dec);
    }
    ImGui::SetCursorScreenPos(ImVec2(row.x + rowWidth - ImGui::GetTextLineHeight() - 6, row.y + 1));
    if (debugger_ui::removeButton("##remove", "Remove the watch")) removeAt = int(i);
    ImGui::SetCursorScreenPos(ImVec2(row.x, row.y + rowHeight + 2));
    ImGui::Dummy(ImVec2(0, 0));
    ImGui::PopID();
  }
  ImGui::EndChild();
  // Erased only after the loop, whose rows hold references into the vector.
  if (removeAt >= 0) {
    watches.erase(watches.begin() + removeAt);
    markSettings();
  }
}

// Draws the mode selector with the fields that mode needs, then the beam entries of the shared
// breakpoint list.
void CpuDebugger::drawBeams() {
  static const std::vector<std::string> LABELS(std::begin(BEAM_LABELS), std::end(BEAM_LABELS));
  int mode = int(beamMode);
  if (ui::SegmentedControl("##beammode", &mode, LABELS, 330)) beamMode = beamModeFromStored(mode);
  // Without a machine profile the limits fall back to 262 lines and 40 columns, and timing is null
  // for the beam helpers called below.
  const int lines = profile ? profile->timing.linesPerFrame : 262;
  const int columns = profile ? profile->timing.visibleColumns : 40;
  const MachineTiming* timing = profile ? &profile->timing : nullptr;
  const bool lineField = beamMode == BeamMode::Line || beamMode == BeamMode::LineAndColumn;
  const bool columnField = beamMode == BeamMode::Column || beamMode == BeamMode::LineAndColumn;
  // The fields and Add go on together, under the modes where the panel is
  // too narrow for them beside it.
  ui::SameLineIfFits(8, (lineField ? 98.0f : 0.0f) + (columnField ? 98.0f : 0.0f) + 70.0f);
  if (lineField) {
    ImGui::SetNextItemWidth(90);
    ImGui::InputInt("##line", &beamLineInput, 1, 8);
    // Applied in every frame and not only on input, so a value left over from a machine with more
    // lines is pulled back as well. With 262 lines, 300 becomes 261.
    beamLineInput = std::clamp(beamLineInput, 0, lines - 1);
    if (ImGui::IsItemHovered()) ui::SetTooltipInFront("Scanline, 0 to %d", lines - 1);
    ImGui::SameLine(0, 8);
  }
  if (columnField) {
    ImGui::SetNextItemWidth(90);
    ImGui::InputInt("##col", &beamColumnInput, 1, 4);
    beamColumnInput = std::clamp(beamColumnInput, 0, columns - 1);
    if (ImGui::IsItemHovered()) ui::SetTooltipInFront("Visible column, 0 to %d", columns - 1);
    ImGui::SameLine(0, 8);
  }
  // The button is tested first so that it is drawn even when the list is full; at the limit a
  // click does nothing.
  if (ui::Button("Add", ImVec2(70, 0), ui::ButtonKind::Prominent) &&
      beamCount() < int(MachineDebug::MAX_BEAM_BREAKPOINTS)) {
    Breakpoint b;
    b.kind = Breakpoint::Beam;
    b.beamMode = beamMode;
    // The field holds a visible column, which beamPlace turns into the stored place; the rows
    // below convert it back with beamVisibleColumn before showing it.
    const BeamPlace place = beamPlace(beamMode, beamLineInput, beamColumnInput, timing);
    b.beamLine = place.line;
    b.beamColumn = place.column;
    if (breakpoints.add(b)) markSettings();
  }
  if (beamCount() == 0) {
    faint("Stop when the beam reaches a line, a column, or the start of a blanking interval.");
    return;
  }
  ImGui::BeginChild("##beamlist");
  // Holds a position in the whole shared list, other kinds included, which is what
  // breakpoints.remove expects. It is acted on after the loop, so no reference goes stale.
  int removeAt = -1;
  bool toggled = false;
  for (size_t i = 0; i < breakpoints.items.size(); ++i) {
    Breakpoint& b = breakpoints.items[i];
    if (b.kind != Breakpoint::Beam) continue;
    ImGui::PushID(int(i));
    const ImVec2 row = ImGui::GetCursorScreenPos();
    const float rowWidth = ImGui::GetContentRegionAvail().x;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    if (snap.paused && stopBeamId == int32_t(b.id)) {
      draw->AddRectFilled(row, ImVec2(row.x + rowWidth, row.y + ImGui::GetFrameHeight() + 4),
                          ui::scaleAlpha(ui::palette()[3], 0.14f), 6.0f);
    }
    ImGui::SetCursorScreenPos(ImVec2(row.x + 4, row.y + 2));
    if (ui::Checkbox("##on", &b.enabled)) toggled = true;
    ImGui::SameLine(0, 8);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // Clamped so that a mode outside the enum cannot index past the labels.
    const char* label = BEAM_LABELS[std::clamp(int(b.beamMode), 0, BEAM_MODE_COUNT - 1)];
    const float pw = debugger_ui::pill(draw, ImVec2(at.x, at.y + 3), label, b.enabled, ui::palette()[0]);
    ImGui::Dummy(ImVec2(std::max(pw, 80.0f), ImGui::GetFrameHeight()));
    ImGui::SameLine(0, 8);
    char text[64];
    switch (b.beamMode) {
      case BeamMode::VerticalBlank:
        std::snprintf(text, sizeof text, "Line %d, as vertical blanking starts", int(b.beamLine));
        break;
      case BeamMode::HorizontalBlank:
        std::snprintf(text, sizeof text, "Every line, as horizontal blanking starts");
        break;
      case BeamMode::Line:
        std::snprintf(text, sizeof text, "Line %d", int(b.beamLine));
        break;
      case BeamMode::Column:
        std::snprintf(text, sizeof text, "Column %d, every line", int(beamVisibleColumn(b.beamMode, b.beamColumn, timing)));
        break;
      default:
        std::snprintf(text, sizeof text, "Line %d, column %d", int(b.beamLine), int(beamVisibleColumn(b.beamMode, b.beamColumn, timing)));
        break;
    }
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(text);
    ImGui::SameLine(rowWidth - ImGui::GetTextLineHeight() - 6);
    if (debugger_ui::removeButton("##remove", "Remove the breakpoint")) removeAt = int(i);
    ImGui::SetCursorScreenPos(ImVec2(row.x, row.y + ImGui::GetFrameHeight() + 6));
    ImGui::Dummy(ImVec2(0, 0));
    ImGui::PopID();
  }
  ImGui::EndChild();
  if (toggled) markSettings();
  if (removeAt >= 0) {
    breakpoints.remove(size_t(removeAt));
    markSettings();
  }
}

// Turns one recorded instruction into strings, one for each column. Both the view and traceText go
// through here, so the screen and the exported text agree.
CpuDebugger::TraceRow CpuDebugger::traceRow(const host::TraceLine& t) const {
  TraceRow row;
  char text[96];
  std::snprintf(text, sizeof text, "%10llu", static_cast<unsigned long long>(t.cycle));
  row.cycle = text;
  row.address = formatAddress(t.instruction.address);
  row.mnemonic = t.instruction.mnemonic;
  row.operand = symbolised(t.instruction, &row.named, t.x);
  // Registers are padded to four digits when wide and two otherwise, so $41 in A reads A=0041 or
  // A=41 and the fields stay aligned from row to row.
  const int digits = wide ? 4 : 2;
  std::snprintf(text, sizeof text, "A=%0*X X=%0*X Y=%0*X SP=%0*X", digits, unsigned(t.a), digits, unsigned(t.x),
                digits, unsigned(t.y), digits, unsigned(t.s));
  row.registers = text;
  // The low bit of widths must be clear for the M and X letters to apply; otherwise those two
  // positions are shown as - and B.
  const bool native = wide && (t.widths & 1) == 0;
  const char* letters = native ? "NVMXDIZC" : "NV-BDIZC";
  for (int b = 0; b < 8; ++b) {
    // Goes from bit 7 down to bit 0, a capital meaning set: $B1 reads "Nv-BdizC". The dash looks
    // the same either way, as it has no lower case.
    const bool set = (t.p >> (7 - b) & 1) != 0;
    row.flags += set ? letters[b] : char(std::tolower(letters[b]));
  }
  return row;
}

std::string CpuDebugger::traceText(const std::vector<host::TraceLine>& lines) const {
  // The view's columns, in characters: each field starts where the view
  // draws it, and a field longer than its column keeps a space after it.
  const auto column = [](std::string& out, const std::string& field, size_t width) {
    out += field;
    // The comparison also keeps the unsigned subtraction from wrapping. "LDA" in a column of 5
    // gets two spaces; a field of 20 in a column of 20 gets one.
    out.append(field.size() < width ? width - field.size() : 1, ' ');
  };
  std::string text;
  for (const host::TraceLine& line : lines) {
    const TraceRow row = traceRow(line);
    // These widths repeat the column steps in drawTrace, so a change to one needs the same change
    // in the other.
    column(text, row.cycle, 12);
    column(text, row.address, wide ? 9 : 6);
    column(text, row.mnemonic, 5);
    column(text, row.operand, 20);
    column(text, row.registers, row.registers.size() + 2);
    text += row.flags;
    text += '\n';
  }
  return text;
}

std::string CpuDebugger::traceText() const {
  // Only the fetching of lines runs inside withMachine; the slower formatting is done afterwards
  // on the returned lines.
  const auto lines = emulation.withMachine([](host::MachineHost& host) { return host.traceLines(0, TRACE_ROWS); });
  return traceText(lines);
}

void CpuDebugger::copyTrace() {
  const std::string text = traceText();
  // traceText ends every instruction with exactly one newline, so counting them gives the number
  // of instructions.
  const size_t count = size_t(std::count(text.begin(), text.end(), '\n'));
  ImGui::SetClipboardText(text.c_str());
  traceMessage = "Copied " + debugger_ui::grouped(count) + (count == 1 ? " instruction" : " instructions");
  traceFailed = false;
}

void CpuDebugger::saveTrace() {
  // On a platform that supplies no save panel, the request does nothing.
  if (!platform.savePanel) return;
  // The trace as it stands when asked: the machine records on while the
  // panel is up.
  auto text = std::make_shared<const std::string>(traceText());
  platform.savePanel("Save the Trace", "trace.txt", {"txt"}, [this, text](const std::string& path) {
    // An empty path ends the save without touching the previous message.
    if (path.empty()) return;
    int failure = 0;
    if (writeFile(path, reinterpret_cast<const uint8_t*>(text->data()), text->size(), &failure)) {
      const size_t count = size_t(std::count(text->begin(), text->end(), '\n'));
      traceMessage = "Saved " + debugger_ui::grouped(count) + (count == 1 ? " instruction" : " instructions");
      traceFailed = false;
    } else {
      traceMessage = "Could not write the file: " + writeFailure(failure, path);
      traceFailed = true;
    }
  });
}

// Record and Clear change the machine through withMachine and then mirror the change in snap, so
// the rest of this frame already draws the new state.
void CpuDebugger::drawTrace() {
  bool recording = snap.tracing;
  if (ui::Switch("Record", &recording)) {
    emulation.withMachine([recording](host::MachineHost& host) {
      // debug() can return null, in which case there is no recorder to switch.
      if (MachineDebug* debug = host.debug()) debug->tracing = recording;
    });
    snap.tracing = recording;
  }
  ImGui::SameLine(0, 16);
  if (ui::Button("Clear")) {
    emulation.withMachine([](host::MachineHost& host) {
      // Resets only the position and the count; the recorded entries are not wiped, just no longer
      // counted.
      if (MachineDebug* debug = host.debug()) debug->traceNext = debug->traceCount = 0;
    });
    snap.traceCount = 0;
    traceMessage.clear();
  }
  ImGui::BeginDisabled(snap.traceCount == 0);
  ImGui::SameLine(0, 6);
  if (ui::Button("Copy")) copyTrace();
  ImGui::SameLine(0, 6);
  if (ui::Button("Save\xE2\x80\xA6")) saveTrace();
  ImGui::EndDisabled();
  ImGui::SameLine(0, 12);
  ImGui::AlignTextToFramePadding();
  ImGui::PushStyleColor(ImGuiCol_Text, ui::faintText());
  ImGui::Text("%s instructions, the newest last", debugger_ui::grouped(snap.traceCount).c_str());
  ImGui::PopStyleColor();
  if (!traceMessage.empty()) {
    ImGui::SameLine(0, 12);
    ImGui::PushStyleColor(ImGuiCol_Text, traceFailed ? ImU32(ui::palette()[3]) : ui::faintText());
    ImGui::TextUnformatted(traceMessage.c_str());
    ImGui::PopStyleColor();
  }

  if (ImFont* mono = ui::monoFont()) {
    ImGui::PushFont(mono, ImGui::GetStyle().FontSizeBase * 0.92f);
  } else {
    // A null font keeps the current one and changes its size. Both branches push, so the single
    // PopFont at the end balances either.
    ImGui::PushFont(nullptr, ImGui::GetStyle().FontSizeBase * 0.92f);
  }
  ImGui::BeginChild("##trace");
  // The minimum is taken in 64 bits before narrowing, so a very long recording cannot overflow the
  // int.
  const int total = int(std::min<uint64_t>(snap.traceCount, TRACE_ROWS));
  // Read before the rows are drawn: the view follows new instructions only if it was already
  // within 2 of the bottom, so someone who has scrolled up is left in place.
  const bool atBottom = ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 2;
  ImGuiListClipper clipper;
  clipper.Begin(total);
  // All column positions are multiples of this one character width, which lines up only in a
  // fixed-width font.
  const float c = ImGui::CalcTextSize("0").x;
  while (clipper.Step()) {
    const size_t first = size_t(clipper.DisplayStart);
    const size_t count = size_t(clipper.DisplayEnd - clipper.DisplayStart);
    // Only the rows the clipper finds visible are fetched, so the cost of a frame does not grow
    // with the length of the trace.
    const auto lines =
        emulation.withMachine([first, count](host::MachineHost& host) { return host.traceLines(first, count); });
    for (size_t i = 0; i < count; ++i) {
      const ImVec2 at = ImGui::GetCursorScreenPos();
      ImDrawList* draw = ImGui::GetWindowDrawList();
      // Fewer lines may come back than were asked for, as snap and the machine can differ. Such
      // rows stay blank, but the empty item below still gives them the height the clipper counts
      // on.
      if (i < lines.size()) {
        const TraceRow row = traceRow(lines[i]);
        float x = at.x + 4;
        draw->AddText(ImVec2(x, at.y), ui::unfadedColour(ImGuiCol_Text, 0.4f), row.cycle.c_str());
        x += 12 * c;
        draw->AddText(ImVec2(x, at.y), ui::faintText(), row.address.c_str());
        x += (wide ? 9 : 6) * c;
        draw->AddText(ImVec2(x, at.y), debugger_ui::instructionColour(lines[i].instruction.category),
                      row.mnemonic.c_str());
        x += 5 * c;
        // A name longer than its column gives way to the registers, a space
        // before them; the pointer on it is told it whole.
        const float room = 19 * c;
        const ImU32 ink = row.named ? ui::palette()[5] : ImGui::GetColorU32(ImGuiCol_Text);
        const float line = ImGui::GetTextLineHeight();
        if (ImGui::CalcTextSize(row.operand.c_str()).x <= room) {
          draw->AddText(ImVec2(x, at.y), ink, row.operand.c_str());
        } else {
          ImGui::PushStyleColor(ImGuiCol_Text, ink);
          // Clipped at the row's foot, which the underscores reach below the line.
          ImGui::RenderTextEllipsis(draw, ImVec2(x, at.y), ImVec2(x + room, at.y + 2 * line), x + room,
                                    row.operand.c_str(), nullptr, nullptr);
          ImGui::PopStyleColor();
          if (ImGui::IsWindowHovered() && ImGui::IsMouseHoveringRect(ImVec2(x, at.y), ImVec2(x + room, at.y + line)))
            ui::SetTooltipInFront("%s", row.operand.c_str());
        }
        x += 20 * c;
        draw->AddText(ImVec2(x, at.y), ui::unfadedColour(ImGuiCol_Text, 0.75f), row.registers.c_str());
        x += (float(row.registers.size()) + 2) * c;
        draw->AddText(ImVec2(x, at.y), ui::unfadedColour(ImGuiCol_Text, 0.6f), row.flags.c_str());
      }
      ImGui::Dummy(ImVec2(0, ImGui::GetTextLineHeight()));
    }
  }
  // Aligns the bottom of the view with the end of the rows just drawn, and only while recording.
  if (snap.tracing && atBottom) ImGui::SetScrollHereY(1.0f);
  // The font was pushed before the child was begun, so the child has to end before the font is
  // popped.
  ImGui::EndChild();
  ImGui::PopFont();
}

}  // namespace k7m::native
