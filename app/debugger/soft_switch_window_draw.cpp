/*
 * Draws the soft switch window: a line saying why the machine stopped, the list of switch
 * breakpoints, then one row per switch under group headings. A frame starts with take, and the
 * rows read the members it fills rather than the machine. Clicking a row's dot opens a pop-up that
 * adds or toggles breakpoints in the shared list, which the list at the top and the dots both
 * show. Changes to that list are reported through markSettings.
 */
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/debugger/debugger_ui.h"
#include "app/debugger/soft_switch_window.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "app/ui/window_frame.h"

namespace k7m::native {

namespace {

void heading(const char* text) {
  ImGui::Dummy(ImVec2(0, 6));
  ImFont* font = ImGui::GetFont();
  const float size = ImGui::GetFontSize() * 1.05f;
  ImGui::PushFont(font, size);
  ImGui::PushStyleColor(ImGuiCol_Text, ui::accentText(1.0f));
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
  ImGui::PopFont();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The cursor already stands one item spacing below the text, so y - 1 puts the rule in that gap.
  ImGui::GetWindowDrawList()->AddLine(ImVec2(at.x, at.y - 1), ImVec2(at.x + ImGui::GetContentRegionAvail().x, at.y - 1),
                                      ImGui::GetColorU32(ImGuiCol_Separator), 1.0f);
  ImGui::Dummy(ImVec2(0, 3));
}

// Runs for each typed character before it enters the field. It turns a-f into A-F, and returning 0
// keeps the character.
int textInputHex(ImGuiInputTextCallbackData* data) {
  const ImWchar c = data->EventChar;
  if (c >= 'a' && c <= 'f') data->EventChar = ImWchar(c - 'a' + 'A');
  return 0;
}

}  // namespace

void SoftSwitchWindow::draw(bool* open) {
  if (!open || !*open) return;
  take();
  const ImGuiStyle& style = ImGui::GetStyle();
  // 520 is the content width that drawBreakpoints places its Clear and remove buttons against, so
  // padding and scrollbar are added on top. The same figure is the minimum width below, which
  // keeps those buttons inside the window.
  const float w = 520.0f + 2 * style.WindowPadding.x + style.ScrollbarSize;
  ui::BeforeWindow("Soft Switches");
  ImGui::SetNextWindowSize(ImVec2(w, 560), ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowSizeConstraints(ImVec2(w, 200), ImVec2(FLT_MAX, FLT_MAX));
  if (ui::BeginWindow("Soft Switches", open, 0)) {
    if (stoppedOnSwitch) {
      if (ImFont* mono = ui::monoFont()) ImGui::PushFont(mono);
      ImGui::PushStyleColor(ImGuiCol_Text, ui::palette()[3]);
      ImGui::Text("Stopped: %s", hitText.c_str());
      ImGui::PopStyleColor();
      if (ui::monoFont()) ImGui::PopFont();
      ImGui::Separator();
    }
    drawBreakpoints();
    const char* group = nullptr;
    for (const SoftSwitchInfo& info : switches) {
      // A heading appears where the group text differs from the row before, so switches of one
      // group must sit together in the list or their heading is drawn twice. The text is compared
      // because equal names need not share a pointer.
      if (!group || std::strcmp(group, info.group) != 0) heading(info.group);
      group = info.group;
      drawSwitch(info, ImGui::GetContentRegionAvail().x);
    }
  }
  ImGui::End();
}

void SoftSwitchWindow::drawBreakpoints() {
  std::vector<size_t> indices;
  for (size_t i = 0; i < breakpoints.items.size(); ++i) {
    if (breakpoints.items[i].kind == Breakpoint::Switch) indices.push_back(i);
  }
  if (indices.empty()) return;
  const float left = ImGui::GetCursorPosX();
  const float top = ImGui::GetCursorPosY();
  heading("Breakpoints");
  const ImVec2 after = ImGui::GetCursorPos();
  const float clearWidth = ImGui::CalcTextSize("Clear").x + 2 * ImGui::GetStyle().FramePadding.x;
  // Clear belongs on the heading's row, which is already drawn, so the cursor jumps back up and is
  // then restored to where the list starts.
  ImGui::SetCursorPos(ImVec2(left + 520 - 16 - clearWidth, top + 6 + 4));
  const bool clear = ui::Button("Clear");
  if (ImGui::IsItemHovered()) ui::SetTooltipInFront("Remove every soft switch breakpoint");
  ImGui::SetCursorPos(after);
  if (clear) {
    // Going from the last index to the first keeps the remaining ones valid: with 1 and 3,
    // removing 3 leaves 1 in place, while removing 1 first would move 3 to 2. The return that
    // follows is needed because the indices are stale by then.
    for (size_t i = indices.size(); i-- > 0;) breakpoints.remove(indices[i]);
    markSettings();
    return;
  }
  // The removal waits until the loop is over, since b refers into the list and the later indices
  // would shift under it.
  int removeAt = -1;
  ImFont* mono = ui::monoFont();
  const ImU32 disabled = ImGui::GetColorU32(ImGuiCol_TextDisabled);
  for (size_t index : indices) {
    Breakpoint& b = breakpoints.items[index];
    // The checkbox and the remove button have the same label on each line, so the breakpoint's id
    // is what tells ImGui them apart.
    ImGui::PushID(int(b.id));
    // A breakpoint may name a switch that the current model lacks. It stays listed, greyed and
    // with its checkbox disabled, but can still be removed.
    const bool known = findSoftSwitch(switches, b.switchName.c_str()) != nullptr;
    ImGui::BeginDisabled(!known);
    if (ui::Checkbox("##on", &b.enabled)) markSettings();
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (mono) ImGui::PushFont(mono);
    const std::string text = Breakpoints::describeSwitch(b, switches);
    ImGui::PushStyleColor(ImGuiCol_Text, known ? ImGui::GetColorU32(ImGuiCol_Text) : disabled);
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopStyleColor();
    if (!known && ImGui::IsItemHovered()) ui::SetTooltipInFront("Not on this machine");
    if (!b.condition.empty()) {
      ImGui::SameLine();
      ImGui::TextDisabled("if %s", b.condition.c_str());
    }
    if (b.hits != 0) {
      ImGui::SameLine();
      ImGui::TextDisabled("%u hit%s", unsigned(b.hits), b.hits == 1 ? "" : "s");
    }
    if (mono) ImGui::PopFont();
    ImGui::SameLine(left + 498);
    if (ImGui::SmallButton("\xC3\x97")) removeAt = int(index);
    if (ImGui::IsItemHovered()) ui::SetTooltipInFront("Remove");
    ImGui::PopID();
  }
  if (removeAt >= 0) {
    breakpoints.remove(size_t(removeAt));
    markSettings();
  }
}

void SoftSwitchWindow::drawMenu(const SoftSwitchInfo& info) {
  // The pop-up's id depends on the ID stack, so this must run inside the same PushID(info.key) as
  // the OpenPopup in drawSwitch. EndPopup is due only when the pop-up did open, hence the early
  // return.
  if (!ui::BeginPopupInFront("##breakpoint")) return;
  // Tells whether a menu line gets its tick. With equals false a breakpoint on any change counts;
  // otherwise the value must match too. Neither the mask nor the enabled flag is looked at, so a
  // disabled breakpoint still shows a tick.
  auto holds = [&](bool equals, int value) {
    for (const Breakpoint& b : breakpoints.items) {
      if (b.kind != Breakpoint::Switch || b.switchName != info.key) continue;
      if (!equals && b.switchEquals == 0) return true;
      if (equals && b.switchEquals != 0 && b.switchValue == value) return true;
    }
    return false;
  };
  char label[96];
  std::snprintf(label, sizeof label, "Break when %s changes", info.name);
  if (ImGui::MenuItem(label, nullptr, holds(false, 0))) {
    breakpoints.toggle(spec(info, false, 0, 255));
    markSettings();
  }
  // A row with an address is a register holding a byte, so it gets value and mask fields. The
  // others are single bits and need just on and off.
  if (info.address != 0) {
    ImGui::Separator();
    ImFont* mono = ui::monoFont();
    if (mono) ImGui::PushFont(mono);
    const float fieldWidth = ImGui::CalcTextSize("$FF").x + 2 * ImGui::GetStyle().FramePadding.x;
    const ImGuiInputTextFlags flags = ImGuiInputTextFlags_CharsHexadecimal | ImGuiInputTextFlags_CharsUppercase |
                                      ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackCharFilter;
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Value $");
    ImGui::SameLine(0, 0);
    ImGui::SetNextItemWidth(fieldWidth);
    // Focus is set on the first frame only; doing it on later frames would pull the keyboard back
    // out of the mask field.
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    bool enter = ImGui::InputText("##value", valueText, sizeof valueText, flags, textInputHex);
    ImGui::SameLine();
    ImGui::TextUnformatted("Mask $");
    ImGui::SameLine(0, 0);
    ImGui::SetNextItemWidth(fieldWidth);
    // The |= evaluates its right side even when the first field already returned true, so the mask
    // field is drawn in that frame as well.
    enter |= ImGui::InputText("##mask", maskText, sizeof maskText, flags, textInputHex);
    if (mono) ImGui::PopFont();
    ImGui::SameLine();
    const std::optional<Breakpoint> made = valueBreakpoint(info, valueText, maskText);
    ImGui::BeginDisabled(!made);
    const bool add = ui::Button("Add");
    ImGui::EndDisabled();
    // Enter is not blocked by the disabled button, so made is tested again here: Enter with an
    // empty value field does nothing and leaves the pop-up open.
    if (made && (enter || add)) {
      if (breakpoints.add(*made)) markSettings();
      ImGui::CloseCurrentPopup();
    }
  } else {
    if (ImGui::MenuItem("Break when it turns on", nullptr, holds(true, 1))) {
      breakpoints.toggle(spec(info, true, 1, 255));
      markSettings();
    }
    if (ImGui::MenuItem("Break when it turns off", nullptr, holds(true, 0))) {
      breakpoints.toggle(spec(info, true, 0, 255));
      markSettings();
    }
  }
  ImGui::EndPopup();
}

void SoftSwitchWindow::drawSwitch(const SoftSwitchInfo& info, float width) {
  ImFont* mono = ui::monoFont();
  ImFont* monoOrDefault = mono ? mono : ImGui::GetFont();
  ImGui::PushFont(monoOrDefault);
  // Column widths come from sample texts in the mono font, not from the row's own text, so that
  // the columns line up from row to row.
  const float addressWidth = ImGui::CalcTextSize("$C080-8F").x;
  const float nameWidth = ImGui::CalcTextSize("SLOTC3ROM").x;
  const float valueWidth = ImGui::CalcTextSize("$FF").x;
  const float monoLine = ImGui::GetTextLineHeight();
  ImGui::PopFont();
  const float pillHeight = std::max(monoLine, ImGui::GetTextLineHeight()) + 6;
  const float rowHeight = pillHeight + 6;
  const auto& colours = ui::palette();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 origin = ImGui::GetCursorScreenPos();

  bool hit = false;
  bool armed = false;
  for (const Breakpoint& b : breakpoints.items) {
    if (b.kind != Breakpoint::Switch || b.switchName != info.key) continue;
    // Without the stoppedOnSwitch test, a breakpoint whose coreId is -1 would match the -1 that
    // hitId holds while nothing is hit.
    if (stoppedOnSwitch && b.coreId == hitId) hit = true;
    if (b.enabled) armed = true;
  }
  // The tint goes into the draw list first so that the dot, pill and text land on top of it.
  if (hit) {
    const ImU32 tint = ui::withAlpha(colours[3], 50);
    draw->AddRectFilled(ImVec2(origin.x - 4, origin.y), ImVec2(origin.x + width, origin.y + rowHeight), tint, 4.0f);
  }

  ImGui::PushID(info.key);
  if (ImGui::InvisibleButton("##dot", ImVec2(rowHeight, rowHeight))) ImGui::OpenPopup("##breakpoint");
  const bool hovered = ImGui::IsItemHovered();
  if (hovered) ui::SetTooltipInFront("Breakpoint on %s", info.name);
  const ImVec2 centre(origin.x + rowHeight / 2 - 2, origin.y + rowHeight / 2);
  if (armed) {
    draw->AddCircleFilled(centre, 5.5f, colours[3]);
  } else {
    draw->AddCircle(centre, 5.5f, hovered ? colours[3] : ImGui::GetColorU32(ImGuiCol_TextDisabled), 0, 1.5f);
  }
  drawMenu(info);
  ImGui::PopID();

  const float textY = origin.y + (rowHeight - monoLine) / 2;
  float x = origin.x + rowHeight + 2;
  draw->AddText(monoOrDefault, monoOrDefault->LegacySize, ImVec2(x, textY), colours[2], info.addressText);
  x += addressWidth + 12;
  const float pillWidth = nameWidth + 16;
  const ImVec2 pillMin(x, origin.y + (rowHeight - pillHeight) / 2);
  const ImVec2 pillMax(x + pillWidth, pillMin.y + pillHeight);
  const bool on = isOn(info);
  // Register rows count as on, so their pill is always lit; a lit switch at or above
  // SOFT_SWITCH_READ_ONLY gets a different colour.
  const ImU32 pill = on ? (info.bit >= SOFT_SWITCH_READ_ONLY ? colours[5] : colours[0])
                        : ImGui::GetColorU32(ImGuiCol_Text, 0.08f);
  draw->AddRectFilled(pillMin, pillMax, pill, 5.0f);
  ImGui::PushFont(monoOrDefault);
  const float nameCentre = x + (pillWidth - ImGui::CalcTextSize(info.name).x) / 2;
  ImGui::PopFont();
  draw->AddText(monoOrDefault, monoOrDefault->LegacySize, ImVec2(nameCentre, textY),
                on ? ui::textOn(pill) : ImGui::GetColorU32(ImGuiCol_TextDisabled), info.name);
  x += pillWidth + 12;
  if (info.address != 0) {
    // The row number is found by pointer distance, so info must be a reference to an element of
    // switches; a copy would give a meaningless index. The size check shows $00 for a row that
    // values does not cover yet.
    const size_t row = size_t(&info - switches.data());
    char value[8];
    std::snprintf(value, sizeof value, "$%02X", row < values.size() ? values[row] : 0);
    draw->AddText(monoOrDefault, monoOrDefault->LegacySize, ImVec2(x, textY), colours[0], value);
    x += valueWidth + 12;
  }
  draw->AddText(ImVec2(x, origin.y + (rowHeight - ImGui::GetTextLineHeight()) / 2),
                ImGui::GetColorU32(ImGuiCol_Text, 0.78f), info.description);
  // Text and shapes in the draw list do not move the cursor, so it is put back beside the dot and
  // a Dummy claims the rest of the row. The next row then starts rowHeight lower.
  ImGui::SetCursorScreenPos(ImVec2(origin.x + rowHeight, origin.y));
  ImGui::Dummy(ImVec2(std::max(1.0f, width - rowHeight), rowHeight));
}

}  // namespace k7m::native
