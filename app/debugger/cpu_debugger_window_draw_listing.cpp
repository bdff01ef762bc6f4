// The CPU debugger's listing: its header bar, the disassembly with its marks
// and arrows, the line menu and the label editor.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "app/debugger/cpu_debugger.h"
#include "app/debugger/cpu_debugger_window_draw.h"
#include "app/debugger/debugger_ui.h"
#include "app/platform/platform.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "app/ui/window_frame.h"
#include "core/machine_debug.h"
#include "core/machine_profile.h"
#include "host/emulation.h"

namespace k7m::native {

using cpu_debugger_draw::pushMono;
using cpu_debugger_draw::popMono;
using cpu_debugger_draw::toolButton;
using enum cpu_debugger_draw::Icon;

namespace {

// Turns the snapshot's decoded instructions into a clickable listing and collects the scrolling
// asked for, for the next snapshot. drawListing() lays rows out around snap.topIndex, takes each
// row's input before painting it, then draws jump arrows from the row centres it recorded, and
// last updates scrollRows or restoreTop. A right click leaves menuAddress for drawLineMenu(),
// which passes a label or comment to drawLabelEditor() through the edit fields. symbolised() puts
// names into operands, and isLinkMode() picks the lines that can be followed: flow 1 to 3, and not
// data.
bool isLinkMode(const host::Instruction& line) {
  if (line.mnemonic == ".byte") return false;
  return line.flow == 1 || line.flow == 2 || line.flow == 3;
}

}  // namespace

// Draws the bar over the listing: history, the address field, follow, heat, bookmarks and symbols.
// The address field stays tinted after a name that does not resolve, until its text is edited or
// an entry succeeds.
void CpuDebugger::drawListingHeader(float width) {
  (void)width;
  ImGui::PushID("codeheader");
  if (toolButton("##back", Left, "", "Back  (Ctrl+[)", !backStack.empty(), false, true)) back();
  ImGui::SameLine(0, 0);
  if (toolButton("##forward", Right, "", "Forward  (Ctrl+])", !forwardStack.empty(), false, true)) forward();
  ImGui::SameLine(0, 6);
  ImGui::SetNextItemWidth(150);
  // gotoFailed must not change between this push and the pop below, or the style stack loses its
  // balance. It is therefore updated only after the pop.
  if (gotoFailed) ImGui::PushStyleColor(ImGuiCol_FrameBg, ui::scaleAlpha(ui::palette()[3], 0.18f));
  const bool enter = ImGui::InputTextWithHint("##goto", "Go to address or name", gotoText, sizeof gotoText,
                                              ImGuiInputTextFlags_EnterReturnsTrue);
  if (gotoFailed) ImGui::PopStyleColor();
  if (ImGui::IsItemEdited()) gotoFailed = false;
  if (ImGui::IsItemHovered()) ui::SetTooltipInFront("$FDED, FDED, COUT%s", wide ? ", E1/2000" : "");
  if (enter) {
    if (auto address = resolve(gotoText)) {
      navigate(*address);
      gotoFailed = false;
    } else {
      gotoFailed = true;
    }
  }
  ImGui::SameLine(0, 6);
  if (toolButton("##follow", Target, "", follow ? "Following the PC  (Home)" : "Follow the PC  (Home)", true, follow,
                 true)) {
    // The button only turns following on; pressing it again jumps back to the PC. Following ends
    // when the listing is scrolled by hand.
    follow = true;
    gotoTarget = snap.cpu.pc & addressMask();
    gotoPending = true;
  }
  ImGui::SameLine(0, 14);
  bool heatOn = heat;
  if (ui::Switch(snap.cycleCounts ? "Heat" : "Coverage", &heatOn)) {
    heat = heatOn;
    // Switching heat on also asks for the counts to be cleared, so shading starts from this
    // moment. Switching it off withdraws a clear that is still waiting.
    clearHeat = heatOn;
    markSettings();
  }
  if (ImGui::IsItemHovered()) {
    ui::SetTooltipInFront("%s", snap.cycleCounts
                                ? "Shade each line by the cycles spent there, and dim what has never run"
                                : "Dim what has never run (a IIgs records what has run, not the time it took)");
  }
  if (heat) {
    ImGui::SameLine(0, 6);
    if (debugger_ui::removeButton("##clearheat", "Start counting again")) clearHeat = true;
  }
  ImGui::SameLine(0, 14);
  if (!bookmarks.empty()) {
    char label[32];
    std::snprintf(label, sizeof label, "Bookmarks %zu", bookmarks.size());
    if (ui::Button(label)) ImGui::OpenPopup("##bookmarks");
    if (ImGui::IsItemHovered()) ui::SetTooltipInFront("Ctrl+click in the gutter to mark a line");
    if (ui::BeginPopupInFront("##bookmarks")) {
      // The removal waits until the loop is over, so the vector does not shift under the rows
      // still being drawn. Erasing one entry keeps the rest in order, which the binary searches on
      // bookmarks rely on.
      int removeAt = -1;
      pushMono();
      for (size_t i = 0; i < bookmarks.size(); ++i) {
        // Each row has a button called ##remove; the index in the id stack keeps them apart.
        ImGui::PushID(int(i));
        std::string text = formatAddress(bookmarks[i]);
        if (const std::string place = symbols.placeName(bookmarks[i]); !place.empty()) text += "  " + place;
        if (ImGui::Selectable(text.c_str(), false, 0, ImVec2(220, 0))) goTo(bookmarks[i]);
        ImGui::SameLine(0, 8);
        if (debugger_ui::removeButton("##remove", "Remove the bookmark")) removeAt = int(i);
        ImGui::PopID();
      }
      popMono();
      if (removeAt >= 0) {
        bookmarks.erase(bookmarks.begin() + removeAt);
        markSettings();
      }
      ImGui::Separator();
      if (ImGui::Selectable("Clear All")) {
        bookmarks.clear();
        markSettings();
        ImGui::CloseCurrentPopup();
      }
      ImGui::EndPopup();
    }
    ImGui::SameLine(0, 6);
  }
  // The button is drawn even where the platform offers no open panel, and then does nothing. The
  // callback holds this, so the debugger must still exist when a file is chosen.
  if (ui::Button("Symbols\xE2\x80\xA6") && platform.openPanel) {
    platform.openPanel("Import Symbols", {"dbg", "sym", "txt", "labels", "map", "s", "lst"},
                       [this](const std::string& path) { importSymbolFile(path); });
  }
  if (ImGui::IsItemHovered()) {
    ui::SetTooltipInFront("Import symbols: ca65 .dbg, Merlin EQU, ACME = or \"$ADDR NAME\" lists%s%s",
                      importMessage.empty() ? "" : "\n", importMessage.c_str());
  }
  if (!symbols.imported.empty()) {
    ImGui::SameLine(0, 6);
    ImGui::PushStyleColor(ImGuiCol_Text, ui::faintText());
    // A project's symbols name the addresses of the model it was built for
    // alone: on another none of them applies.
    const bool here = symbols.importsApply();
    ImGui::Text("%zu", here ? symbols.imported.size() : size_t(0));
    ImGui::PopStyleColor();
    if (ImGui::IsItemHovered()) {
      if (here) {
        ui::SetTooltipInFront("%zu symbols imported", symbols.imported.size());
      } else {
        // Falls back to the stored identifier when no profile by that name is known.
        const MachineProfile* owner = findMachineProfile(symbols.importedFor.c_str());
        ui::SetTooltipInFront("%zu symbols imported for the %s, none for this model", symbols.imported.size(),
                          owner != nullptr ? owner->displayName : symbols.importedFor.c_str());
      }
    }
    ImGui::SameLine(0, 4);
    if (debugger_ui::removeButton("##clearimported", "Forget the imported symbols")) {
      symbols.clearImported();
      markSettings();
    }
  }
  ImGui::PopID();
}

// Returns the operand with its hex addresses replaced by symbol names, leaving everything else as
// it stands: ($80),Y becomes (PTR),Y if $80 is called PTR. Data and immediate operands come back
// unchanged. substituted may be null and reports whether a name went in; x is the X register,
// given only when its value is current.
std::string CpuDebugger::symbolised(const host::Instruction& line, bool* substituted,
                                    std::optional<uint16_t> x) const {
  if (substituted) *substituted = false;
  const std::string& operand = line.operandText;
  if (line.mnemonic == ".byte" || operand.empty() || operand[0] == '#') return operand;
  std::string out;
  for (size_t i = 0; i < operand.size();) {
    if (operand[i] != '$') {
      out += operand[i++];
      continue;
    }
    // j ends just past the hex digits. Every path below moves i to j or further, so even a lone $
    // is copied and the loop goes on.
    size_t j = i + 1;
    while (j < operand.size() && std::isxdigit(static_cast<unsigned char>(operand[j]))) ++j;
    const size_t digits = j - i - 1;
    // Two digits and a slash are a bank and address pair such as $E1/2000. It is copied whole, or
    // its two halves would be looked up as separate addresses.
    if (digits == 2 && j < operand.size() && operand[j] == '/') {
      size_t k = j + 1;
      while (k < operand.size() && std::isxdigit(static_cast<unsigned char>(operand[k]))) ++k;
      out += operand.substr(i, k - i);
      i = k;
      continue;
    }
    // A long operand (JML, JSL, a long address) names its own bank.
    if (digits == 6) {
      const std::string place =
          symbols.placeName(uint32_t(std::strtoul(operand.substr(i + 1, 6).c_str(), nullptr, 16)));
      // A long address without a name falls through to the plain copy at the end of the loop.
      if (!place.empty()) {
        out += place;
        if (substituted) *substituted = true;
        i = j;
        continue;
      }
    }
    if (digits == 2 || digits == 4) {
      uint32_t value = uint32_t(std::strtoul(operand.substr(i + 1, digits).c_str(), nullptr, 16));
      const bool relative = line.flow == 1 && digits == 4;
      // A branch is looked up by the target the decoder worked out, not by the digits in the text.
      if (relative) value = line.operand;
      // A short operand has no bank, so it borrows that of its line: $1234 on a line in bank 02 is
      // looked up as $021234.
      if (wide) value |= line.address & 0xFF0000;
      // $C08x,X is a slot's card, not the language card: its name is that of
      // the register the slot in X reaches, when X holds a slot.
      if (digits == 4 && (value & 0xFFF0) == 0xC080 && j < operand.size() && operand[j] == ',') {
        // A slot in X is a multiple of 16 from $10 to $70, and the index must be X itself.
        // Otherwise the digits are left as they are.
        const bool slot = x && *x >= 0x10 && *x <= 0x70 && (*x & 0x0F) == 0 && operand.compare(j, 2, ",X") == 0;
        if (!slot) {
          out += operand.substr(i, j - i);
          i = j;
          continue;
        }
        // With $60 in X, $C08C is looked up as $C0EC.
        value += *x;
      }
      const std::string place = symbols.placeName(value);
      if (!place.empty() && ((value & 0xFFFF) <= 0xFF || digits == 4)) {
        out += place;
        if (substituted) *substituted = true;
        i = j;
        continue;
      }
    }
    out += operand.substr(i, j - i);
    i = j;
  }
  return out;
}

// Draws the listing and handles its mouse and keys in one pass per frame. Input changes the
// selection, the breakpoints or a scroll request; the lines themselves stay those of the current
// snapshot until the next one is taken.
void CpuDebugger::drawListing(ImVec2 size) {
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ui::tileFill());
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 8.0f);
  ImGui::BeginChild("##code", size, ImGuiChildFlags_Borders,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  pushMono();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const auto& p = ui::palette();
  const float rowHeight = ImGui::GetTextLineHeight() + 5;
  const ImVec2 origin = ImGui::GetWindowPos();
  const float regionHeight = ImGui::GetWindowHeight();
  // One more than fits whole, for the row cut off at the bottom: a region 400 high with rows of 20
  // gives 19 + 1 = 20. Never under 8, so paging still moves in a tiny window.
  rows = std::max(8, int((regionHeight - 8) / rowHeight) + 1);
  const float c = ImGui::CalcTextSize("0").x;
  const float x = origin.x;
  const float addressX = x + 81;
  // The columns are measured in monospace characters. The bytes column takes 12.5 of them in wide
  // mode, room for four bytes (11 characters with spaces), and 9.5 otherwise, room for three.
  const float bytesX = addressX + (wide ? 8.5f : 5.5f) * c;
  const float cyclesX = bytesX + (wide ? 12.5f : 9.5f) * c;
  const float mnemonicX = cyclesX + 5.5f * c;
  const float operandX = mnemonicX + 5.0f * c;
  // Rows stop 16 pixels short of the edge, which leaves the scroll bar its own space so the two
  // don't compete for clicks.
  const float right = origin.x + size.x - 16;
  const uint32_t pc = snap.cpu.pc & addressMask();
  const bool hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows);

  if (hovered) {
    const float wheel = ImGui::GetIO().MouseWheel;
    if (wheel != 0.0f) {
      // Three rows a notch. A positive wheel means up, hence the minus. The offset may go negative
      // here; it is turned into whole lines near the end.
      scrollOffset -= 3.0f * wheel * rowHeight;
      follow = false;
    }
    if (ImGui::IsMouseClicked(ImGuiMouseButton(3))) back();
    if (ImGui::IsMouseClicked(ImGuiMouseButton(4))) forward();
  }
  // The keys work only while the listing has the focus and no text field wants them, so typing in
  // the address field does not scroll.
  if (ImGui::IsWindowFocused(ImGuiFocusedFlags_ChildWindows) && !ImGui::GetIO().WantTextInput) {
    auto scroll = [this](int by) {
      scrollRows += by;
      follow = false;
    };
    if (ImGui::IsKeyPressed(ImGuiKey_DownArrow)) scroll(1);
    if (ImGui::IsKeyPressed(ImGuiKey_UpArrow)) scroll(-1);
    // A page keeps three rows of the previous one in sight: with 20 rows it moves by 17.
    if (ImGui::IsKeyPressed(ImGuiKey_PageDown)) scroll(std::max(rows - 3, 1));
    if (ImGui::IsKeyPressed(ImGuiKey_PageUp)) scroll(-std::max(rows - 3, 1));
    if (ImGui::IsKeyPressed(ImGuiKey_Home)) {
      follow = true;
      gotoTarget = pc;
      gotoPending = true;
    }
    if (ImGui::IsKeyPressed(ImGuiKey_F9) && hasSelected) {
      breakpoints.toggleExec(selected);
      markSettings();
    }
  }

  // Row positions: the top line at the region's top + 4 - scrollOffset.
  const size_t count = snap.lines.size();
  std::vector<float> ys(count, 0.0f), heights(count, rowHeight);
  std::vector<std::optional<DebugSymbols::Symbol>> labelsOf(count);
  for (size_t i = 0; i < count; ++i) {
    auto symbol = symbols.lookup(snap.lines[i].address);
    // A symbol of category 2 or above gets a line of its own over the instruction, which makes the
    // row twice as high.
    if (symbol && symbol->category > 1) {
      labelsOf[i] = symbol;
      heights[i] = rowHeight * 2;
    }
  }
  // Guards against an index past the end, and against count - 1 wrapping when there are no lines.
  const size_t topIndex = std::min(snap.topIndex, count ? count - 1 : 0);
  if (count) {
    // The other rows are placed outwards from the top one, as heights differ. With the top row at
    // 104, a labelled row of 40 above it lands at 64. Rows above are needed because a negative
    // offset brings them into view.
    ys[topIndex] = origin.y + 4 - scrollOffset;
    for (size_t i = topIndex + 1; i < count; ++i) ys[i] = ys[i - 1] + heights[i - 1];
    for (size_t i = topIndex; i-- > 0;) ys[i] = ys[i + 1] - heights[i];
  }
  const float lo = origin.y, hi = origin.y + regionHeight;
  // -1 marks a row that was not drawn. The arrows use this to tell visible rows from the rest.
  std::vector<float> rowCentres(count, -1.0f);
  size_t hoveredRow = count;
  bool openLineMenu = false;
  // Rebuilt on every draw and holding only rows that were drawn, each with the y of its
  // instruction and not of the label above it.
  rowPositions.clear();
  listingLeft = x;
  listingRowHeight = rowHeight;
  for (size_t i = 0; i < count; ++i) {
    const host::Instruction& line = snap.lines[i];
    if (ys[i] + heights[i] < lo || ys[i] > hi) continue;
    float y = ys[i];
    // Only a line known not to have run is dimmed; one beyond the end of executed keeps full
    // strength.
    const float dim = snap.heatShown && i < snap.executed.size() && !snap.executed[i] ? 0.4f : 1.0f;
    if (labelsOf[i]) {
      draw->AddText(ImVec2(addressX, y + 2), debugger_ui::symbolColour(labelsOf[i]->category),
                    (labelsOf[i]->name + ":").c_str());
      // From here y is the instruction's own line, so the label above takes no clicks and gets no
      // highlight.
      y += rowHeight;
    }
    rowCentres[i] = y + rowHeight * 0.5f;
    rowPositions.emplace_back(line.address, y);
    const bool atPc = line.address == pc;
    const bool hasBreak = breakpoints.hasExecAt(line.address);
    // A range includes both ends and may run either way: an anchor at $2010 and a selection at
    // $2000 cover $2000 to $2010. This is read before the click below, so a new selection shows on
    // the next frame.
    const bool isSelected = rangeActive && hasSelected ? line.address >= std::min(rangeAnchor, selected) &&
                                                             line.address <= std::max(rangeAnchor, selected)
                                                       : hasSelected && line.address == selected;
    ImGui::SetCursorScreenPos(ImVec2(x + 2, y));
    // The address identifies the row's button, so a press stays with its line when the listing
    // moves under it.
    ImGui::PushID(int(line.address));
    ImGui::InvisibleButton("##row", ImVec2(right - x - 2, rowHeight),
                           ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
    const bool rowHovered = ImGui::IsItemHovered();
    const float mouseX = ImGui::GetIO().MousePos.x;
    const bool inGutter = mouseX < x + 30;
    const bool command = ImGui::GetIO().KeyCtrl || ImGui::GetIO().KeySuper;
    bool subst = false;
    // X is passed only at a stop; while the machine runs the snapshot's value may no longer hold.
    const std::string operand = symbolised(line, &subst, snap.paused ? std::optional<uint16_t>(snap.cpu.x) : std::nullopt);
    const float operandWidth = ImGui::CalcTextSize(operand.c_str()).x;
    const bool link = isLinkMode(line) && line.mode != 0;
    const bool onLink = link && mouseX >= operandX && mouseX < operandX + operandWidth;
    if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
      // The order settles what a click means: the gutter first, then a link in the operand, then
      // shift for a range, then a plain selection.
      if (inGutter) {
        if (command) {
          toggleBookmark(line.address);
        } else {
          breakpoints.toggleExec(line.address);
        }
        markSettings();
      } else if (onLink) {
        navigate(line.operand | (line.address & 0xFF0000));
      } else if (ImGui::GetIO().KeyShift && hasSelected) {
        // Shift click moves the anchor and leaves the selected line as the fixed end, so further
        // shift clicks resize the range around it.
        rangeAnchor = line.address;
        rangeActive = true;
      } else {
        selected = line.address;
        hasSelected = true;
        rangeActive = false;
      }
      // The gutter and links are left out because each click of the pair has already acted there.
      if (ImGui::IsMouseDoubleClicked(0) && !inGutter && !onLink) runTo(line.address);
    }
    if (ImGui::IsItemClicked(ImGuiMouseButton_Right)) {
      menuAddress = line.address;
      // A right click inside a selected range keeps the range; outside it, the clicked line
      // becomes the selection.
      if (!isSelected) {
        selected = line.address;
        hasSelected = true;
        rangeActive = false;
      }
      openLineMenu = true;
    }
    ImGui::PopID();
    if (rowHovered) hoveredRow = i;

    const ImVec2 rowMin(x + 2, y), rowMax(right, y + rowHeight);
    if (snap.heatShown && snap.cycleCounts && hottest > 0 && i < snap.profiled.size() && snap.profiled[i] > 0) {
      // A logarithmic scale keeps moderately busy lines visible beside a very hot one: 1,000
      // cycles against a hottest of 1,000,000 gives about 0.5, the middle colour, where a linear
      // scale would give 0.001. The test for hottest above zero keeps the divisor from being zero.
      const float ratio = float(std::log1p(double(snap.profiled[i])) / std::log1p(double(hottest)));
      const ImU32 colour = ratio > 0.66f ? p[3] : ratio > 0.33f ? p[2] : p[1];
      draw->AddRectFilled(rowMin, rowMax, ui::scaleAlpha(colour, std::clamp(0.04f + 0.14f * ratio, 0.0f, 1.0f)), 4.0f);
      draw->AddRectFilled(ImVec2(right - 4, y + 2), ImVec2(right - 1, y + rowHeight - 2),
                          ui::scaleAlpha(colour, std::clamp(0.4f + 0.6f * ratio, 0.0f, 1.0f)));
    }
    // One background at most, in this order: the PC, the selection, a breakpoint, the hover. The
    // heat shade was drawn before and shows through.
    if (atPc) {
      draw->AddRectFilled(rowMin, rowMax, ui::unfadedColour(ImGuiCol_CheckMark, 0.20f), 4.0f);
      draw->AddRectFilled(rowMin, ImVec2(rowMin.x + 3, rowMax.y), ui::unfadedColour(ImGuiCol_CheckMark, 1.0f));
    } else if (isSelected) {
      draw->AddRectFilled(rowMin, rowMax, ui::unfadedColour(ImGuiCol_CheckMark, 0.10f), 4.0f);
    } else if (hasBreak) {
      draw->AddRectFilled(rowMin, rowMax, ui::scaleAlpha(p[3], 0.10f), 4.0f);
    } else if (rowHovered) {
      draw->AddRectFilled(rowMin, rowMax, ui::unfadedColour(ImGuiCol_Text, 0.04f), 4.0f);
    }
    const ImVec2 dot(x + 15, y + rowHeight * 0.5f);
    if (hasBreak) {
      // hasExecAt() does not say whether the breakpoint is on, so its entry is searched for. An
      // enabled one is drawn as a disc, a disabled one as a ring.
      bool enabled = false;
      for (const Breakpoint& b : breakpoints.items) {
        if (b.kind == Breakpoint::Exec && b.start == line.address && b.end == line.address) enabled = b.enabled;
      }
      if (enabled) {
        draw->AddCircleFilled(dot, 5.5f, p[3]);
      } else {
        draw->AddCircle(dot, 5.0f, p[3], 0, 1.5f);
      }
    } else if (rowHovered && inGutter) {
      draw->AddCircleFilled(dot, 5.0f, ui::scaleAlpha(command ? p[5] : p[3], 0.35f));
    }
    // This search needs bookmarks to stay sorted by address; whatever adds to the list must keep
    // it so.
    if (std::binary_search(bookmarks.begin(), bookmarks.end(), line.address)) {
      draw->AddRectFilled(ImVec2(right - 12, y + 3), ImVec2(right - 3, y + rowHeight - 3), p[5]);
      // A triangle in the tile's own colour cuts the notch out of the ribbon's foot.
      draw->AddTriangleFilled(ImVec2(right - 12, y + rowHeight - 3), ImVec2(right - 3, y + rowHeight - 3),
                              ImVec2(right - 7.5f, y + rowHeight - 7), ui::tileFill());
    }
    if (atPc) {
      draw->AddTriangleFilled(ImVec2(x + 21, dot.y - 5), ImVec2(x + 21, dot.y + 5), ImVec2(x + 28, dot.y),
                              ui::unfadedColour(ImGuiCol_CheckMark, 1.0f));
    }
    const float textY = y + 2.5f;
    draw->AddText(ImVec2(addressX, textY),
                  atPc ? ui::unfadedColour(ImGuiCol_Text, 1.0f) : ui::unfadedColour(ImGuiCol_Text, 0.55f * dim),
                  formatAddress(line.address).c_str());
    std::string bytes;
    for (int b = 0; b < std::min<int>(line.length, 4); ++b) {
      // Room for a space, two digits and the terminator, the most one byte takes.
      char hex[4];
      std::snprintf(hex, sizeof hex, b ? " %02X" : "%02X", line.bytes[b]);
      bytes += hex;
    }
    draw->AddText(ImVec2(bytesX, textY), ui::unfadedColour(ImGuiCol_Text, 0.4f * dim), bytes.c_str());
    const bool data = line.mnemonic == ".byte";
    if (!data && i < snap.costs.size()) {
      const host::CycleCost& cost = snap.costs[i];
      draw->AddText(ImVec2(cyclesX, textY),
                    atPc && snap.paused ? ui::accentText(1.0f) : ui::unfadedColour(ImGuiCol_Text, 0.45f * dim),
                    cycleText(cost, line.guessed).c_str());
      if (rowHovered && mouseX >= cyclesX && mouseX < mnemonicX) {
        CycleTipFacts facts;
        facts.cost = cost;
        // The tooltip may speak of the registers as they stand only for the line at the PC of a
        // stopped machine.
        facts.asRegistersStand = atPc && snap.paused;
        facts.wide = wide;
        facts.heatData = snap.heatShown && snap.cycleCounts && i < snap.profiled.size();
        facts.spent = facts.heatData ? snap.profiled[i] : 0;
        facts.total = totalProfiled;
        facts.neverRun = dim < 1.0f;
        facts.guessed = line.guessed;
        ui::SetTooltipInFront("%s", cycleTip(facts).c_str());
      }
    }
    draw->AddText(ImVec2(mnemonicX, textY),
                  data ? ui::unfadedColour(ImGuiCol_Text, 0.55f * dim)
                       : ui::scaleAlpha(debugger_ui::instructionColour(line.category), dim),
                  line.mnemonic.c_str());
    ImU32 operandColour = ImGui::GetColorU32(ImGuiCol_Text);
    if (data) {
      operandColour = !operand.empty() && operand[0] == '"' ? p[0] : p[2];
    } else if (!operand.empty() && operand[0] == '#') {
      operandColour = p[1];
    } else if (subst) {
      operandColour = p[5];
    }
    draw->AddText(ImVec2(operandX, textY), ui::scaleAlpha(operandColour, dim), operand.c_str());
    if (rowHovered && onLink) {
      draw->AddLine(ImVec2(operandX, textY + ImGui::GetTextLineHeight()),
                    ImVec2(operandX + operandWidth, textY + ImGui::GetTextLineHeight()), ui::scaleAlpha(operandColour, 0.8f));
      ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      ui::SetTooltipInFront("Go to %s%s%s%s", formatAddress(line.operand | (line.address & 0xFF0000)).c_str(),
                        subst ? " (" : "", subst ? line.operandText.c_str() : "", subst ? ")" : "");
    } else if (rowHovered && subst && mouseX >= operandX && mouseX < operandX + operandWidth) {
      ui::SetTooltipInFront("%s", line.operandText.c_str());
    } else if (rowHovered && operand.size() > 1 && operand[0] == '#' && operand.back() == '?' && mouseX >= operandX &&
               mouseX < operandX + operandWidth) {
      ui::SetTooltipInFront("%s", GUESSED_WIDTHS);
    }
    // Notes line up 16 characters into the operand column, and a longer operand pushes them right.
    // With characters 8 wide, an operand of 150 puts the note at 168 instead of 128.
    float noteX = std::max(operandX + 16 * c, operandX + operandWidth + 18);
    if (atPc && snap.paused) {
      std::string note;
      ImU32 colour = p[5];
      // A branch shows only whether it is taken. Other instructions show their effective address:
      // flow 2, 3 and 5 with an arrow to it, the rest with the value there, in four digits when it
      // is two bytes wide and in two otherwise.
      if (snap.isBranch) {
        note = snap.branchTaken ? "taken" : "not taken";
        colour = snap.branchTaken ? p[0] : p[2];
      } else if (snap.effectivePresent) {
        char text[48];
        if (line.flow == 2 || line.flow == 3 || line.flow == 5) {
          std::snprintf(text, sizeof text, "\xE2\x86\x92 %s", formatAddress(snap.effectiveAddress).c_str());
        } else {
          std::snprintf(text, sizeof text, snap.effectiveBytes == 2 ? "%s = %04X" : "%s = %02X",
                        formatAddress(snap.effectiveAddress).c_str(), unsigned(snap.effectiveValue));
        }
        note = text;
      }
      if (!note.empty()) {
        const ImVec2 ts = ImGui::CalcTextSize(note.c_str());
        // The text was measured at full size but is drawn at 0.88, so the width is scaled to
        // match. The pill adds 6 pixels on either side, and noteX moves on by 20 to leave a gap of
        // 8 before the comment.
        draw->AddRectFilled(ImVec2(noteX, y + 1), ImVec2(noteX + ts.x * 0.88f + 12, y + rowHeight - 1),
                            ui::scaleAlpha(colour, 0.16f), rowHeight * 0.5f);
        draw->AddText(ImGui::GetFont(), ImGui::GetFontSize() * 0.88f, ImVec2(noteX + 6, textY + 1), colour,
                      note.c_str());
        noteX += ts.x * 0.88f + 20;
      }
    }
    if (const DebugSymbols::Label* l = symbols.label(line.address); l && !l->comment.empty()) {
      draw->AddText(ImVec2(noteX, textY), ui::unfadedColour(ImGuiCol_Text, 0.45f), ("; " + l->comment).c_str());
    }
  }

  // Branch arrows for jumps and branches within the visible rows.
  struct Arrow {
    // start and end are heights on the screen. When the target row is not drawn, visible is false
    // and end lies by the edge of the region. lane stays -1 until a free one is found.
    float start, end;
    bool visible, conditional, atPc, hovered;
    int lane;
  };
  std::vector<Arrow> arrows;
  for (size_t i = 0; i < count; ++i) {
    const host::Instruction& line = snap.lines[i];
    if (rowCentres[i] < 0 || !(line.flow == 1 || line.flow == 2) || line.mode == 0 || line.mnemonic == ".byte")
      continue;
    const uint32_t target = line.operand | (line.address & 0xFF0000);
    // In an indirect jump the operand is where the pointer lies, not where the jump goes, so it
    // gets no arrow.
    if (line.flow == 2 && (line.mnemonic == "JMP" || line.mnemonic == "JML") &&
        line.operandText.find('(') != std::string::npos)
      continue;
    float end = -1;
    bool visible = false, targetHovered = false;
    for (size_t j = 0; j < count; ++j) {
      if (snap.lines[j].address == target && rowCentres[j] >= 0) {
        end = rowCentres[j];
        visible = true;
        targetHovered = j == hoveredRow;
      }
    }
    // A target that is not drawn is shown by direction only, up for a lower address and down for a
    // higher one.
    if (!visible) end = target < line.address ? lo + 2 : hi - 2;
    arrows.push_back({rowCentres[i], end, visible, line.flow == 1, line.address == pc && snap.paused,
                      i == hoveredRow || targetHovered, -1});
  }
  // The shortest arrows choose first and take the lowest lanes, so long ones are the first to go
  // without when space runs out.
  std::stable_sort(arrows.begin(), arrows.end(), [](const Arrow& a, const Arrow& b) {
    return std::fabs(a.end - a.start) < std::fabs(b.end - b.start);
  });
  std::vector<std::vector<std::pair<float, float>>> lanes(6);
  for (Arrow& a : arrows) {
    // Three pixels of padding keep arrows in one lane apart. Spans 100 to 140 and 120 to 200
    // become 97 to 143 and 117 to 203; they overlap, so the second goes to the next lane. An arrow
    // that fits none of the six keeps -1 and is not drawn.
    const float top = std::min(a.start, a.end) - 3, bottom = std::max(a.start, a.end) + 3;
    for (int lane = 0; lane < 6 && a.lane < 0; ++lane) {
      bool free = true;
      for (const auto& [t, b] : lanes[size_t(lane)]) free = free && (bottom < t || top > b);
      if (free) {
        a.lane = lane;
        lanes[size_t(lane)].push_back({top, bottom});
      }
    }
  }
  // The PC's arrow and the hovered ones are drawn last, over the others.
  std::stable_sort(arrows.begin(), arrows.end(),
                   [](const Arrow& a, const Arrow& b) { return (a.atPc || a.hovered) < (b.atPc || b.hovered); });
  struct Head {
    ImU32 colour;
    int priority;
    float y;
  };
  // Arrows that reach the same row from the same side share one head, keyed by the row's height
  // and the direction.
  std::map<std::pair<int, bool>, Head> heads;
  for (const Arrow& a : arrows) {
    if (a.lane < 0) continue;
    const bool strong = a.atPc || a.hovered;
    ImU32 colour = a.conditional ? p[4] : p[5];
    if (a.atPc && a.conditional) colour = snap.branchTaken ? p[0] : ui::scaleAlpha(p[2], 0.6f);
    const float thickness = strong ? 2.0f : 1.0f;
    if (!strong) colour = ui::scaleAlpha(colour, 0.55f);
    // Lane 0 lies at x + 63 and lane 5 at x + 33. The half pixel after the floor puts thin lines
    // on pixel centres, so they stay sharp.
    const float laneX = std::floor(x + 66 - 6.0f * (float(a.lane) + 0.5f)) + 0.5f;
    const float dir = a.end < a.start ? -1.0f : 1.0f;
    const float tipEnd = a.visible ? a.end : a.end - dir * 5.0f;
    // The corners have a radius of 4, or half the length of a shorter arrow, so that the two never
    // overlap: a span of 6 gets 3.
    const float radius = std::min(std::fabs(tipEnd - a.start) * 0.5f, 4.0f);
    draw->PathLineTo(ImVec2(x + 30, a.start));
    draw->PathArcTo(ImVec2(laneX - radius, a.start + dir * radius), radius, dir > 0 ? 1.5f * IM_PI : 0.5f * IM_PI,
                    dir > 0 ? 2.0f * IM_PI : 0.0f, 4);
    if (a.visible) {
      draw->PathArcTo(ImVec2(laneX - radius, a.end - dir * radius), radius, dir > 0 ? 0.0f : 2.0f * IM_PI,
                      dir > 0 ? 0.5f * IM_PI : 1.5f * IM_PI, 4);
      draw->PathLineTo(ImVec2(x + 26, a.end));
      draw->PathStroke(colour, 0, thickness);
      const int priority = a.atPc ? 2 : a.hovered ? 1 : 0;
      const auto key = std::make_pair(int(a.end), dir > 0);
      auto found = heads.find(key);
      // On equal priority the later arrow wins, which matches the order of the lines drawn. The
      // heads wait until all lines are done, so none is crossed by one.
      if (found == heads.end() || priority >= found->second.priority) heads[key] = {colour, priority, a.end};
    } else {
      draw->PathLineTo(ImVec2(laneX, tipEnd));
      draw->PathStroke(colour, 0, thickness);
      draw->AddTriangleFilled(ImVec2(laneX, a.end + dir * 1.0f), ImVec2(laneX - 3.5f, tipEnd),
                              ImVec2(laneX + 3.5f, tipEnd), colour);
    }
  }
  for (const auto& [key, head] : heads) {
    draw->AddTriangleFilled(ImVec2(x + 31, head.y), ImVec2(x + 26, head.y - 3.5f), ImVec2(x + 26, head.y + 3.5f),
                            head.colour);
  }

  if (snap.selectionInstructions > 1) {
    char text[128];
    // n is the length so far, and each piece is written behind it. snprintf returns the length it
    // wanted, so the buffer must hold the longest combination; otherwise n would pass its end.
    // Check this when adding a piece.
    int n = std::snprintf(text, sizeof text, "%d instructions  \xC2\xB7  ", int(snap.selectionInstructions));
    if (snap.selectionMinCycles == snap.selectionMaxCycles) {
      n += std::snprintf(text + n, sizeof text - size_t(n), "%u cycles", unsigned(snap.selectionMinCycles));
    } else {
      n += std::snprintf(text + n, sizeof text - size_t(n), "%u-%u cycles", unsigned(snap.selectionMinCycles),
                         unsigned(snap.selectionMaxCycles));
    }
    if (snap.selectionBlockMove) n += std::snprintf(text + n, sizeof text - size_t(n), " + 7 a byte moved");
    if (snap.heatShown && totalProfiled > 0) {
      std::snprintf(text + n, sizeof text - size_t(n), "  \xC2\xB7  %.1f%% of the time",
                    100.0 * double(snap.selectionProfiled) / double(totalProfiled));
    }
    const ImVec2 ts = ImGui::CalcTextSize(text);
    const ImVec2 max(right - 6, hi - 8), min(max.x - ts.x - 20, max.y - ts.y - 8);
    draw->AddRectFilled(min, max, ui::isDark() ? IM_COL32(30, 30, 30, 240) : IM_COL32(250, 250, 250, 240), 100.0f);
    draw->AddRect(min, max, ui::unfadedColour(ImGuiCol_CheckMark, 0.6f), 100.0f);
    draw->AddText(ImVec2(min.x + 10, min.y + 4), ImGui::GetColorU32(ImGuiCol_Text), text);
  }

  // Turn the smooth offset into whole lines for the next snapshot.
  int moved = 0;
  size_t at = topIndex;
  // With rows of 20, an offset of 50 becomes two lines and 10 left over. Below zero it works
  // upwards: -15 over a row of 20 becomes one line up and 5. A labelled row uses up its double
  // height.
  while (count && at + 1 < count && scrollOffset >= heights[at]) {
    scrollOffset -= heights[at];
    ++at;
    ++moved;
  }
  while (count && scrollOffset < 0 && at > 0) {
    --at;
    scrollOffset += heights[at];
    --moved;
  }
  // Still negative means the snapshot has no line further up, so the rest is dropped and the top
  // row stays in place.
  if (scrollOffset < 0) scrollOffset = 0;
  scrollRows += moved;

  // The bank scroll bar.
  {
    const ImVec2 trackMin(origin.x + size.x - 13, origin.y + 6), trackMax(origin.x + size.x - 3, origin.y + size.y - 6);
    const float track = trackMax.y - trackMin.y;
    // The bar covers the 64K bank of the top line only, so dragging it never leaves that bank.
    const uint32_t bank = top & 0xFF0000;
    uint32_t span = 256;
    if (count > topIndex + 1) {
      const size_t last = std::min(count - 1, topIndex + size_t(rows));
      span = snap.lines[last].address + snap.lines[last].length - top;
    }
    // The thumb's length is the visible span's share of the bank, but at least 28 pixels so it can
    // be grabbed. A span of 50 bytes on a track of 500 would be less than half a pixel.
    const float thumbHeight = std::max(track * float(span) / 65536.0f, 28.0f);
    float thumbTop = trackMin.y + std::min(track * float(top & 0xFFFF) / 65536.0f, track - thumbHeight);
    ImGui::SetCursorScreenPos(trackMin);
    ImGui::InvisibleButton("##scrollbar", ImVec2(10, track));
    const bool barHovered = ImGui::IsItemHovered();
    if (ImGui::IsItemActivated()) {
      const float my = ImGui::GetIO().MousePos.y;
      // A press on the thumb remembers where it was held, so it does not jump. A press elsewhere
      // on the track centres the thumb on the mouse.
      scrollGrab = my >= thumbTop && my < thumbTop + thumbHeight ? my - thumbTop : thumbHeight * 0.5f;
      scrollDragging = true;
    }
    if (!ImGui::IsItemActive()) scrollDragging = false;
    if (scrollDragging) {
      const float fraction = std::clamp((ImGui::GetIO().MousePos.y - scrollGrab - trackMin.y) / track, 0.0f, 1.0f);
      // Halfway down gives $8000. The very end would give $10000, which spills into the bank bits,
      // so it is held at $FFFF.
      restoreTop = bank | std::min(uint32_t(fraction * 65536.0f), 0xFFFFu);
      restorePending = true;
      follow = false;
      scrollOffset = 0;
      ui::SetTooltipInFront("%s", formatAddress(restoreTop).c_str());
    }
    draw->AddRectFilled(trackMin, trackMax,
                        ui::unfadedColour(ImGuiCol_Text, barHovered || scrollDragging ? 0.06f : 0.03f), 5.0f);
    auto mark = [&](uint32_t address, ImU32 colour, bool full) {
      // Addresses in other banks have no place on this track.
      if ((address & 0xFF0000) != bank) return;
      const float y = trackMin.y + track * float(address & 0xFFFF) / 65536.0f;
      draw->AddRectFilled(ImVec2(full ? trackMin.x : trackMin.x + 2, y - 1),
                          ImVec2(full ? trackMax.x : trackMax.x - 2, y + 1), colour);
    };
    for (const Breakpoint& b : breakpoints.items) {
      if (b.kind == Breakpoint::Exec && b.enabled) mark(b.start, p[3], false);
    }
    for (uint32_t b : bookmarks) mark(b, p[5], false);
    mark(pc, ui::unfadedColour(ImGuiCol_CheckMark, 1.0f), true);
    draw->AddRectFilled(ImVec2(trackMin.x, thumbTop), ImVec2(trackMax.x, thumbTop + thumbHeight),
                        ui::unfadedColour(ImGuiCol_Text, scrollDragging ? 0.45f
                                                         : barHovered   ? 0.32f
                                                                        : 0.20f),
                        4.0f);
  }
  popMono();
  // Opened here, outside the rows' own id scopes, where the menu is drawn.
  if (openLineMenu) ImGui::OpenPopup("##linemenu");
  // The menu has to be drawn before EndChild(), in the same window that opened it, for the popup's
  // id to match.
  drawLineMenu();
  ImGui::EndChild();
}

// The menu stays open over many frames, so it works on the address saved at the right click and
// not on the row now under the mouse.
void CpuDebugger::drawLineMenu() {
  if (!ui::BeginPopupInFront("##linemenu")) return;
  ImGui::PushStyleColor(ImGuiCol_Text, ui::faintText());
  ImGui::TextUnformatted(formatAddress(menuAddress).c_str());
  ImGui::PopStyleColor();
  ImGui::Separator();
  if (ImGui::MenuItem("Run to Here")) runTo(menuAddress);
  if (ImGui::MenuItem("Set PC Here", nullptr, false, snap.paused)) setPC(menuAddress);
  ImGui::Separator();
  if (ImGui::MenuItem(breakpoints.hasExecAt(menuAddress) ? "Remove Breakpoint" : "Add Breakpoint", "F9")) {
    breakpoints.toggleExec(menuAddress);
    markSettings();
  }
  const bool marked = std::binary_search(bookmarks.begin(), bookmarks.end(), menuAddress);
  if (ImGui::MenuItem(marked ? "Remove Bookmark" : "Add Bookmark", "Ctrl+click")) toggleBookmark(menuAddress);
  // The instruction is looked up in the current snapshot, which may have moved on since the click.
  // If the line is no longer there, the item is left out.
  for (const host::Instruction& line : snap.lines) {
    if (line.address == menuAddress && isLinkMode(line) && line.mode != 0) {
      if (ImGui::MenuItem("Go to Target")) navigate(line.operand | (line.address & 0xFF0000));
      break;
    }
  }
  ImGui::Separator();
  // A null entry means neither name nor comment; an entry may also hold just one of them, so each
  // is tested separately before choosing the wording.
  const DebugSymbols::Label* l = symbols.label(menuAddress);
  if (ImGui::MenuItem(l && !l->name.empty() ? "Rename Label\xE2\x80\xA6" : "Add Label\xE2\x80\xA6")) {
    // Kind 1 edits the label and 2 the comment. Only the request is stored here; drawLabelEditor()
    // opens the dialog later in the frame, outside this popup. Text longer than editBuffer is cut.
    editKind = 1;
    editAddress = menuAddress;
    std::snprintf(editBuffer, sizeof editBuffer, "%s", l ? l->name.c_str() : "");
    editOpen = true;
  }
  if (ImGui::MenuItem(l && !l->comment.empty() ? "Edit Comment\xE2\x80\xA6" : "Add Comment\xE2\x80\xA6")) {
    editKind = 2;
    editAddress = menuAddress;
    std::snprintf(editBuffer, sizeof editBuffer, "%s", l ? l->comment.c_str() : "");
    editOpen = true;
  }
  if (ImGui::MenuItem("Copy Address")) ImGui::SetClipboardText(formatAddress(menuAddress).c_str());
  ImGui::EndPopup();
}

// Shows the dialog for the address and kind the line menu stored. It runs every frame after the
// window has ended, and does nothing while the dialog is closed.
void CpuDebugger::drawLabelEditor() {
  // editOpen is cleared only once OpenQuestion() agrees, so a refused request is tried again on
  // the next frame.
  if (editOpen && ui::OpenQuestion("##editlabel")) {
    editOpen = false;
    editFocus = true;
  }
  ImGui::SetNextWindowSize(ImVec2(360, 0));
  ui::QuestionInFront();
  if (!ImGui::BeginPopupModal("##editlabel", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize))
    return;
  ImGui::Text("%s for %s", editKind == 1 ? "Label" : "Comment", formatAddress(editAddress).c_str());
  // The focus is set once, on the first frame the dialog is drawn; repeating it would take the
  // keyboard back from the buttons.
  if (editFocus) ImGui::SetKeyboardFocusHere();
  editFocus = false;
  ImGui::SetNextItemWidth(-1);
  const bool enter = ImGui::InputText("##text", editBuffer, sizeof editBuffer, ImGuiInputTextFlags_EnterReturnsTrue);
  // The button comes first in the condition so that it is still drawn on the frame Enter is
  // pressed.
  if (ui::Button("Save", ImVec2(90, 0), ui::ButtonKind::Prominent) || enter) {
    if (editKind == 1) {
      symbols.setLabel(editAddress, editBuffer);
    } else {
      symbols.setComment(editAddress, editBuffer);
    }
    markSettings();
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  if (ui::Button("Cancel", ImVec2(90, 0)) || ImGui::IsKeyPressed(ImGuiKey_Escape)) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

}  // namespace k7m::native
