// The CPU debugger's sidebar: the register, flag, clock and stack cards.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/debugger/cpu_debugger.h"
#include "app/debugger/cpu_debugger_window_draw.h"
#include "app/debugger/debugger_ui.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "app/ui/window_frame.h"
#include "core/machine_debug.h"
#include "host/emulation.h"

namespace k7m::native {

using cpu_debugger_draw::pushMono;
using cpu_debugger_draw::popMono;

namespace {

using debugger_ui::grouped;
using debugger_ui::pill;

// The card frame around a sidebar section.
struct Card {
  // The list of the window that is current when the card is built. end() must finish on this same
  // list, because the channel split belongs to it.
  ImDrawList* draw;
  ImVec2 start;
  float width;
  // The card's height is unknown until its contents are laid out, so the list is split in two:
  // contents go to channel 1 now, and end() paints the background into channel 0 later. Each card
  // therefore needs an explicit end(), and must have it before the next card starts on the same
  // window, since a draw list's channels cannot be split twice at once.
  Card(float w) : draw(ImGui::GetWindowDrawList()), start(ImGui::GetCursorScreenPos()), width(w) {
    draw->ChannelsSplit(2);
    draw->ChannelsSetCurrent(1);
    ImGui::SetCursorScreenPos(ImVec2(start.x + 12, start.y + 12));
    ImGui::BeginGroup();
  }
  // Takes off the 12 pixel padding on both sides: a card 300 wide has 276 for its contents.
  float inner() const { return width - 24; }
  // Closes the group to learn how far the contents reached, adds the bottom padding and stretches
  // to minimumHeight if that is taller. Contents ending 80 below the start give a card of 92, or
  // of 200 when the minimum is 200.
  void end(float minimumHeight = 0.0f) {
    ImGui::EndGroup();
    const float bottom = std::max(ImGui::GetItemRectMax().y + 12, start.y + minimumHeight);
    draw->ChannelsSetCurrent(0);
    const ImVec2 max(start.x + width, bottom);
    draw->AddRectFilled(start, max, ui::cardFill(), 10.0f);
    draw->AddRect(start, max, ImGui::GetColorU32(ImGuiCol_Border), 10.0f, 0, 1.0f);
    // Merging puts channel 0 before channel 1, which is what leaves the fill underneath contents
    // that were drawn earlier.
    draw->ChannelsMerge();
    ImGui::SetCursorScreenPos(ImVec2(start.x, bottom));
    // An item has to follow the cursor move so that the parent's layout takes in the card's full
    // width and height.
    ImGui::Dummy(ImVec2(width, 0));
  }
};

// A null font keeps the current face and changes the size alone. Code below that measures a
// caption with CalcTextSize multiplies by the same 0.88, so the two factors must change together.
void caption(const char* text) {
  ImGui::PushFont(nullptr, ImGui::GetStyle().FontSizeBase * 0.88f);
  ImGui::PushStyleColor(ImGuiCol_Text, ui::faintText());
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

}  // namespace

// Draws from the snapshot in snap and compares it with previousCpu for the change marks. Register
// and flag edits are not written into snap; they go to the machine through emulation.withMachine.
// The sidebar itself does not scroll, so the stack list at the end has a scrolling child of its
// own.
void CpuDebugger::drawSidebar(float width) {
  const ImVec2 size(width, ImGui::GetContentRegionAvail().y);
  ImGui::BeginChild("##sidebar", size, ImGuiChildFlags_None,
                    ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  const auto& p = ui::palette();
  const host::CpuState& cpu = snap.cpu;
  // previousCpu is compared only when haveCpu is set, and changes are marked only while paused.
  const bool showChanges = snap.paused && haveCpu;
  // Bit 0 of widths is the emulation bit shown as E among the flags, so native needs a wide CPU
  // with that bit clear.
  const bool native = wide && (cpu.widths & 1) == 0;
  const float w = width - 2;

  // Registers.
  {
    Card card(w);
    caption("REGISTERS");
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float inner = card.inner();
    draw->AddRectFilled(at, ImVec2(at.x + inner, at.y + 42), ui::tileFill(), 8.0f);
    draw->AddText(ImVec2(at.x + 10, at.y + 6), ui::faintText(), "PC");
    const std::string pcText = formatAddress(cpu.pc);
    ImFont* mono = ui::monoFont() ? ui::monoFont() : ImGui::GetFont();
    const float big = ImGui::GetStyle().FontSizeBase * 1.6f;
    // Both sides are masked, so a difference in bits outside the address range does not count as a
    // change.
    const bool pcChanged = showChanges && (previousCpu.pc & addressMask()) != (cpu.pc & addressMask());
    draw->AddText(mono, big, ImVec2(at.x + 10, at.y + 15),
                  pcChanged ? ui::accentText(1.0f) : ImGui::GetColorU32(ImGuiCol_Text), pcText.c_str());
    const float pcWidth = mono->CalcTextSizeA(big, FLT_MAX, 0, pcText.c_str()).x;
    if (const std::string place = symbols.placeName(cpu.pc & addressMask()); !place.empty()) {
      draw->AddText(ImGui::GetFont(), ImGui::GetStyle().FontSizeBase * 0.88f, ImVec2(at.x + 28 + pcWidth, at.y + 24),
                    p[5], place.c_str());
    }
    if (wide) {
      const char* mode = native ? "NATIVE" : "EMULATION";
      const float pw = ImGui::CalcTextSize(mode).x + 12;
      pill(draw, ImVec2(at.x + inner - pw - 8, at.y + 8), mode, true, native ? p[5] : p[1]);
    }
    // Draw list calls take no layout space and cannot be hovered, so this button supplies both the
    // tile's 42 pixels and its double-click area.
    ImGui::InvisibleButton("##pctile", ImVec2(inner, 42));
    if (snap.paused && ImGui::IsItemHovered()) ui::SetTooltipInFront("Double-click to set the PC");
    if (snap.paused && ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(0)) {
      // The value 100 stands for the PC, 0 upwards for the index of a register tile and -1 for no
      // edit. There are at most six tiles, so the ranges do not meet, and one editText buffer
      // serves them all.
      editing = 100;
      editFocus = true;
      std::snprintf(editText, sizeof editText, "%s", pcText.c_str());
    }
    if (editing == 100) {
      ImGui::SetCursorScreenPos(ImVec2(at.x + 8, at.y + 10));
      // The focus request applies to the next widget, so it has to come before InputText, and it
      // is made just on the frame the editor opens.
      if (editFocus) ImGui::SetKeyboardFocusHere();
      ImGui::SetNextItemWidth(120);
      const bool enter = ImGui::InputText("##edit", editText, sizeof editText,
                                          ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CharsUppercase |
                                              ImGuiInputTextFlags_AutoSelectAll);
      if (enter) {
        // If the text does not resolve to an address, the PC is left as it is and the editor still
        // closes.
        if (auto address = resolve(editText)) setPC(*address);
      }
      // Losing focus closes the editor without applying the text. The field is not active yet on
      // its opening frame, so without the editFocus test it would close at once.
      if (enter || (!editFocus && !ImGui::IsItemActive())) editing = -1;
      editFocus = false;
    }
    ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + 48));

    struct Tile {
      const char* name;
      host::CpuRegister reg;
      uint32_t value, previous;
      int digits;
    };
    // The position in this list is what editing stores, and digits sets the zero padding for both
    // the display and the edit text.
    std::vector<Tile> tiles = {{"A", host::CpuRegister::A, cpu.a, previousCpu.a, wide ? 4 : 2},
                               {"X", host::CpuRegister::X, cpu.x, previousCpu.x, wide ? 4 : 2},
                               {"Y", host::CpuRegister::Y, cpu.y, previousCpu.y, wide ? 4 : 2},
                               {"SP", host::CpuRegister::S, cpu.s, previousCpu.s, wide ? 4 : 2}};
    if (wide) {
      tiles.push_back({"D", host::CpuRegister::D, cpu.d, previousCpu.d, 4});
      tiles.push_back({"DB", host::CpuRegister::DBR, cpu.dbr, previousCpu.dbr, 2});
    }
    const int perRow = wide ? 3 : 4;
    // With an inner width of 276, three tiles per row come to (276 - 12) / 3 = 88 each, and four
    // to (276 - 18) / 4 = 64.5.
    const float tileWidth = (inner - 6.0f * float(perRow - 1)) / float(perRow);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    for (size_t i = 0; i < tiles.size(); ++i) {
      const Tile& t = tiles[i];
      // Rows step by 52, a 46 pixel tile plus a 6 pixel gap. With three per row, tile 4 lands in
      // the second column of the second row.
      const ImVec2 tl(origin.x + float(int(i) % perRow) * (tileWidth + 6), origin.y + float(int(i) / perRow) * 52);
      const bool changed = showChanges && t.value != t.previous;
      draw->AddRectFilled(tl, ImVec2(tl.x + tileWidth, tl.y + 46),
                          changed ? ui::unfadedColour(ImGuiCol_CheckMark, 0.12f) : ui::tileFill(), 8.0f);
      if (changed)
        draw->AddRect(tl, ImVec2(tl.x + tileWidth, tl.y + 46), ui::unfadedColour(ImGuiCol_CheckMark, 0.45f), 8.0f);
      draw->AddText(ImVec2(tl.x + 10, tl.y + 6), ui::faintText(), t.name);
      char value[16];
      std::snprintf(value, sizeof value, "%0*X", t.digits, unsigned(t.value));
      draw->AddText(mono, ImGui::GetStyle().FontSizeBase * 1.3f, ImVec2(tl.x + 9, tl.y + 17),
                    changed ? ui::accentText(1.0f) : ImGui::GetColorU32(ImGuiCol_Text), value);
      char small[16];
      if (t.reg == host::CpuRegister::S) {
        // Outside native mode the stack lies in page one, so the low byte is added to $100: FD
        // shows as 01FD. In native mode the register already holds the full address.
        std::snprintf(small, sizeof small, "%04X", unsigned(native ? t.value : 0x100 + (t.value & 0xFF)));
      } else {
        std::snprintf(small, sizeof small, "%u", unsigned(t.value));
      }
      // CalcTextSize measures at the current font size while the text is drawn at 0.88 of the
      // base, so the width is scaled to keep the right edge aligned.
      const float sw = ImGui::CalcTextSize(small).x * 0.88f;
      draw->AddText(ImGui::GetFont(), ImGui::GetStyle().FontSizeBase * 0.88f,
                    ImVec2(tl.x + tileWidth - sw - 8, tl.y + 7), ui::faintText(), small);
      ImGui::SetCursorScreenPos(tl);
      // The tiles share the labels ##tile and ##edit, so the index is needed to keep their IDs
      // apart.
      ImGui::PushID(int(i));
      ImGui::InvisibleButton("##tile", ImVec2(tileWidth, 46));
      if (snap.paused && ImGui::IsItemHovered()) {
        // The top bit is dropped before the value is shown as a character, so $C1 reads as 'A'.
        // Control codes, and the stack pointer, get the tooltip without a character.
        const char c = char(t.value & 0x7F);
        if (t.reg == host::CpuRegister::S || c < 32 || c == 127) {
          ui::SetTooltipInFront("%u decimal  \xC2\xB7  double-click to edit", unsigned(t.value));
        } else {
          ui::SetTooltipInFront("%u decimal  \xC2\xB7  '%c'  \xC2\xB7  double-click to edit", unsigned(t.value), c);
        }
        if (ImGui::IsMouseDoubleClicked(0)) {
          editing = int(i);
          editFocus = true;
          std::snprintf(editText, sizeof editText, "%0*X", t.digits, unsigned(t.value));
        }
      }
      if (editing == int(i)) {
        ImGui::SetCursorScreenPos(ImVec2(tl.x + 6, tl.y + 14));
        if (editFocus) ImGui::SetKeyboardFocusHere();
        ImGui::SetNextItemWidth(tileWidth - 12);
        const bool enter =
            ImGui::InputText("##edit", editText, sizeof editText,
                             ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CharsHexadecimal |
                                 ImGuiInputTextFlags_CharsUppercase | ImGuiInputTextFlags_AutoSelectAll);
        if (enter) {
          // The register and value are copied and captured by value, so the callback does not
          // depend on the local tile list. strtoul returns 0 for an emptied field, so Enter then
          // writes zero.
          const host::CpuRegister reg = t.reg;
          const uint32_t v = uint32_t(std::strtoul(editText, nullptr, 16));
          emulation.withMachine([reg, v](host::MachineHost& host) { host.setRegister(reg, v); });
        }
        if (enter || (!editFocus && !ImGui::IsItemActive())) editing = -1;
        editFocus = false;
      }
      ImGui::PopID();
    }
    // Rounds up to whole rows: six tiles at three per row give 2. The 6 taken off below is the gap
    // after the last row.
    const int tileRows = (int(tiles.size()) + perRow - 1) / perRow;
    ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + float(tileRows) * 52 - 6));
    ImGui::Dummy(ImVec2(inner, 0));
    card.end();
  }
  ImGui::Dummy(ImVec2(0, 8));

  // Flags.
  {
    Card card(w);
    char title[32];
    std::snprintf(title, sizeof title, "FLAGS   P = $%02X", unsigned(cpu.p));
    caption(title);
    const int boxes = wide ? 9 : 8;
    // The boxes share the width but stop at 30: with 276 inside, nine boxes are about 27 wide,
    // while eight would be 31 and are capped.
    const float side = std::min((card.inner() - 4.0f * float(boxes - 1)) / float(boxes), 30.0f);
    // Letters, names and colours are all indexed by box, with bit 7 of P first. Only bits 5 and 4
    // read differently in native mode.
    const char* letters = native ? "NVMXDIZC" : "NV-BDIZC";
    static const char* const NAMES[] = {"Negative", "Overflow",          "Unused", "Break",
                                        "Decimal",  "Interrupt disable", "Zero",   "Carry"};
    const ImU32 setColours[] = {p[3], p[2], p[4], p[4], p[1], p[5], p[0], p[0]};
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    ImFont* mono = ui::monoFont() ? ui::monoFont() : ImGui::GetFont();
    for (int i = 0; i < boxes; ++i) {
      const ImVec2 tl(origin.x + float(i) * (side + 4), origin.y);
      const ImVec2 br(tl.x + side, tl.y + side);
      ImGui::SetCursorScreenPos(tl);
      ImGui::PushID(i);
      // The button comes before the drawing because the fill depends on hover.
      ImGui::InvisibleButton("##flag", ImVec2(side, side));
      const bool hovered = ImGui::IsItemHovered();
      bool set;
      ImU32 fill;
      char letter[2] = {0, 0};
      // The ninth box shows the emulation bit, which is not part of P, so it has no change outline
      // and no click to flip it.
      if (i == 8) {
        set = (cpu.widths & 1) != 0;
        fill = set ? p[1] : ui::unfadedColour(ImGuiCol_Text, hovered ? 0.10f : 0.05f);
        letter[0] = 'E';
        if (hovered) ui::SetTooltipInFront("Emulation mode: %s", set ? "on" : "off");
      } else {
        const int bit = 7 - i;
        set = (cpu.p >> bit & 1) != 0;
        const bool unused = !native && bit == 5;
        fill = set ? (unused ? ui::unfadedColour(ImGuiCol_Text, 0.18f) : setColours[i])
                   : ui::unfadedColour(ImGuiCol_Text, hovered ? 0.10f : 0.05f);
        letter[0] = letters[i];
        const char* name = native && bit == 5 ? "Accumulator 8-bit" : native && bit == 4 ? "Index 8-bit" : NAMES[i];
        if (hovered) ui::SetTooltipInFront("%s: %d%s", name, set ? 1 : 0, snap.paused ? "  \xC2\xB7  click to flip" : "");
        if (ImGui::IsItemClicked() && snap.paused) {
          // The whole register is written back with one bit inverted: with P at $30, clicking C
          // gives $31.
          const uint32_t value = cpu.p ^ (1u << bit);
          emulation.withMachine([value](host::MachineHost& host) { host.setRegister(host::CpuRegister::P, value); });
        }
        if (showChanges && ((previousCpu.p ^ cpu.p) >> bit & 1)) {
          draw->AddRect(ImVec2(tl.x - 1.5f, tl.y - 1.5f), ImVec2(br.x + 1.5f, br.y + 1.5f),
                        ui::unfadedColour(ImGuiCol_CheckMark, 1.0f), 8.0f, 0, 1.5f);
        }
        // Makes the letter of a set but unused bit faint, to match its muted fill.
        set = set && !unused;
      }
      draw->AddRectFilled(tl, br, fill, 7.0f);
      const float size = ImGui::GetStyle().FontSizeBase * 0.95f;
      const ImVec2 ts = mono->CalcTextSizeA(size, FLT_MAX, 0, letter);
      draw->AddText(mono, size, ImVec2(tl.x + (side - ts.x) * 0.5f, tl.y + (side - ts.y) * 0.5f),
                    set ? ui::textOn(fill) : ui::faintText(), letter);
      ImGui::PopID();
    }
    ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + side));
    ImGui::Dummy(ImVec2(card.inner(), 0));
    card.end();
  }
  ImGui::Dummy(ImVec2(0, 8));

  // Clock and beam.
  {
    Card card(w);
    caption("CLOCK");
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    pushMono(1.15f);
    ImGui::TextUnformatted(grouped(cpu.cycles).c_str());
    popMono();
    if (wide && ImGui::IsItemHovered())
      ui::SetTooltipInFront(
          "The 65C816's own cycles, at whatever speed it runs; the frame cycle and the beam go by the 1 MHz clock");
    // The pills are placed from the right edge leftwards, so the first in the list ends up
    // furthest right.
    float x = at.x + card.inner();
    struct Flag {
      const char* text;
      bool on;
      const char* tip;
    };
    std::vector<Flag> flags = {{"IRQ", cpu.irqPending != 0, "Interrupt request pending"},
                               {"NMI", cpu.nmiPending != 0, "Non-maskable interrupt pending"}};
    if (!wide) flags.push_back({"EDGE", cpu.nmiLine != 0, "An NMI edge has been seen"});
    for (const Flag& f : flags) {
      const float pw = ImGui::CalcTextSize(f.text).x * 0.88f + 12;
      x -= pw;
      pill(draw, ImVec2(x, at.y + 2), f.text, f.on, p[3]);
      if (ui::IsHoveringRect(ImVec2(x, at.y), ImVec2(x + pw, at.y + 18))) ui::SetTooltipInFront("%s", f.tip);
      x -= 4;
    }
    ImGui::Dummy(ImVec2(0, 4));
    caption("BEAM");
    ImGui::SameLine();
    const std::string frameText = "frame cycle " + grouped(cpu.frameCycle);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + card.inner() - ImGui::CalcTextSize(frameText.c_str()).x * 0.88f -
                         ImGui::CalcTextSize("BEAM").x * 0.88f - 8);
    caption(frameText.c_str());
    pushMono();
    // Room for a three-digit value. pair() takes the actual text width off this, so the next label
    // starts at the same place whether the value has one digit or three, and the columns do not
    // jitter.
    const float gap = ImGui::CalcTextSize("000").x + 10;
    auto pair = [&](const char* label, const std::string& value, bool faint) {
      ImGui::PushStyleColor(ImGuiCol_Text, ui::faintText());
      ImGui::TextUnformatted(label);
      ImGui::PopStyleColor();
      ImGui::SameLine();
      if (faint) ImGui::PushStyleColor(ImGuiCol_Text, ui::faintText());
      ImGui::TextUnformatted(value.c_str());
      if (faint) ImGui::PopStyleColor();
      ImGui::SameLine(0, gap - ImGui::CalcTextSize(value.c_str()).x + 10);
    };
    const ImVec2 beamAt = ImGui::GetCursorScreenPos();
    const bool noColumn = cpu.beam.column < 0 || cpu.beam.inVbl;
    pair("LINE", std::to_string(cpu.beam.line), false);
    pair("COL", noColumn ? std::string("--") : std::to_string(cpu.beam.column), noColumn);
    pair("H", std::to_string(cpu.beam.cycle), false);
    // Ends the line that the last pair() left open with SameLine.
    ImGui::NewLine();
    popMono();
    float bx = beamAt.x + card.inner();
    for (const auto& [text, on] : {std::pair<const char*, bool>("HBL", cpu.beam.inHblank), {"VBL", cpu.beam.inVbl}}) {
      bx -= ImGui::CalcTextSize(text).x * 0.88f + 12;
      pill(draw, ImVec2(bx, beamAt.y), text, on, p[5]);
      bx -= 4;
    }
    card.end();
    if (snap.paused && ImGui::IsItemHovered())
      ui::SetTooltipInFront("The crosshair on the screen marks the beam while the machine is paused");
  }
  ImGui::Dummy(ImVec2(0, 8));

  // Stack.
  {
    // Measured before the card moves the cursor, because it sizes both the list and, at the end,
    // the card itself.
    const float rest = ImGui::GetContentRegionAvail().y;
    Card card(w);
    caption("STACK");
    if (snap.stack.empty()) {
      ImGui::PushStyleColor(ImGuiCol_Text, ui::faintText());
      ImGui::TextUnformatted("Empty");
      ImGui::PopStyleColor();
    } else {
      pushMono(0.9f);
      const float rowHeight = ImGui::GetTextLineHeight() + 3;
      // The 50 leaves room for the caption and padding, and the list keeps at least two rows
      // however little height remains.
      ImGui::BeginChild("##stack", ImVec2(card.inner() + 8, std::max(rest - 50, rowHeight * 2)), ImGuiChildFlags_None,
                        ImGuiWindowFlags_NoBackground);
      // The child window has its own draw list. Drawing on the card's list instead would not
      // scroll or clip with the rows.
      ImDrawList* draw = ImGui::GetWindowDrawList();
      const float byteX = wide ? 76 : 50, noteX = wide ? 104 : 78;
      for (size_t i = 0; i < snap.stack.size(); ++i) {
        const StackEntry& e = snap.stack[i];
        const ImVec2 at = ImGui::GetCursorScreenPos();
        if (i == 0)
          draw->AddRectFilled(at, ImVec2(at.x + card.inner(), at.y + rowHeight),
                              ui::unfadedColour(ImGuiCol_CheckMark, 0.10f), 3.0f);
        draw->AddText(ImVec2(at.x + 4, at.y + 1.5f), ui::faintText(), formatAddress(e.address).c_str());
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02X", e.value);
        // Both bytes of a return address are tinted, but the note is drawn beside the low byte
        // alone, so it appears once per address.
        const bool part = e.returnHigh || e.returnLow;
        draw->AddText(ImVec2(at.x + byteX, at.y + 1.5f), part ? ui::scaleAlpha(p[4], 0.8f) : ImGui::GetColorU32(ImGuiCol_Text),
                      byte);
        if (e.returnLow) {
          draw->AddText(ImVec2(at.x + noteX, at.y + 1.5f), p[4], returnNote(e).c_str());
        }
        // Reserves the row that was drawn by hand, which moves the cursor on and gives the child
        // its scroll height.
        ImGui::Dummy(ImVec2(card.inner(), rowHeight));
      }
      ImGui::EndChild();
      popMono();
    }
    // The minimum height makes the card fill the rest of the sidebar even when the stack is empty.
    card.end(rest - 2);
  }
  ImGui::EndChild();
}

}  // namespace k7m::native
