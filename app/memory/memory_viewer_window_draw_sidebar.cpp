// The memory viewer's sidebar: the inspector, selection, banking and places
// cards.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/memory/memory_viewer.h"
#include "app/memory/memory_viewer_window_draw.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "app/ui/window_frame.h"
#include "core/applesoft_vars.h"

namespace k7m::native {

using memory_viewer_draw::categoryColour;
using memory_viewer_draw::dollar;
using memory_viewer_draw::monoPush;
using memory_viewer_draw::monoPop;

namespace {

// A rounded label, filled with its colour when on, faint when off.
float pill(ImDrawList* draw, ImVec2 position, const char* text, bool on, ImU32 colour) {
  ImFont* font = ui::monoFont() ? ui::monoFont() : ImGui::GetFont();
  const float size = ImGui::GetFontSize() * 0.88f;
  const ImVec2 t = font->CalcTextSizeA(size, FLT_MAX, 0, text);
  // Six pixels of padding at each side and two above and below; half the height as radius makes
  // the ends round. drawInspector and the flag rows of drawBanking repeat these sums to lay pills
  // out, so they must change together.
  const ImVec2 max(position.x + t.x + 12, position.y + t.y + 4);
  const float r = (max.y - position.y) * 0.5f;
  if (on) {
    draw->AddRectFilled(position, max, colour, r);
    draw->AddText(font, size, ImVec2(position.x + 6, position.y + 2), ui::textOn(colour), text);
  } else {
    // The colour passed in is not used when off, which is why callers can give 0 for it.
    draw->AddRectFilled(position, max, ui::textColour(0.07f), r);
    draw->AddText(font, size, ImVec2(position.x + 6, position.y + 2), ui::secondaryText(), text);
  }
  // The width lets a caller set the next pill beside this one.
  return max.x - position.x;
}

// Carries the top left corner and the split draw list from beginCard to endCard, so both calls
// need the same Card.
struct Card {
  ImVec2 min;
  ImDrawListSplitter splitter;
};

// The card's height is not known until its contents are drawn, yet its background must lie behind
// them. The contents therefore go to channel 1, and endCard fills in channel 0 afterwards. Each
// call needs its endCard, which also closes the group and the wrapping opened here.
void beginCard(Card& card, const char* title, float width) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  card.min = ImGui::GetCursorScreenPos();
  card.splitter.Split(draw, 2);
  card.splitter.SetCurrentChannel(draw, 1);
  ImGui::SetCursorScreenPos(ImVec2(card.min.x + 12, card.min.y + 9));
  ImGui::BeginGroup();
  // ImGui takes the wrap position relative to the window, so the window's own position is taken
  // off the screen coordinate.
  ImGui::PushTextWrapPos(card.min.x + width - 12 - ImGui::GetWindowPos().x);
  ImGui::SetWindowFontScale(0.88f);
  ImGui::TextDisabled("%s", title);
  ImGui::SetWindowFontScale(1.0f);
}

void endCard(Card& card, float width) {
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // Reads the group just ended, so no other item may come between EndGroup and this line.
  const float bottom = ImGui::GetItemRectMax().y + 10;
  card.splitter.SetCurrentChannel(draw, 0);
  const ImVec2 max(card.min.x + width, bottom);
  draw->AddRectFilled(card.min, max, ui::cardFill(), 10.0f);
  draw->AddRect(card.min, max, ImGui::GetColorU32(ImGuiCol_Border), 10.0f);
  // Merging puts channel 0 first, so the fill and border end up under the text.
  card.splitter.Merge(draw);
  ImGui::SetCursorScreenPos(ImVec2(card.min.x, bottom + 10));
  // Moving the cursor does not by itself enlarge the content area. The empty item does, so that
  // the gap under the last card counts when the sidebar scrolls.
  ImGui::Dummy(ImVec2(width, 0));
}

// Values start 100 pixels in from the card's inset, the offset the hand-built Bits and Pointer
// rows use too, so the columns line up. The value is the last item drawn, so an IsItemHovered
// after the call tests the value and not the label.
void valueRow(const char* label, const char* value) {
  ImGui::TextDisabled("%s", label);
  ImGui::SameLine(88 + 12);
  if (ui::monoFont()) ImGui::PushFont(ui::monoFont());
  // Unformatted, because the value may itself hold a percent sign, as the Character row does for
  // that character.
  ImGui::TextUnformatted(value);
  if (ui::monoFont()) ImGui::PopFont();
}

}  // namespace

// The cards sit in a child window, so they scroll apart from the view when they are taller than
// it. The map is left out while the snapshot holds no valid switches, since drawBanking reads them
// untested.
void MemoryViewer::drawSidebar(float width, float height) {
  ImGui::BeginChild("##side", ImVec2(width, height), ImGuiChildFlags_None, ImGuiWindowFlags_NoBackground);
  const float inner = ImGui::GetContentRegionAvail().x;
  drawInspector(inner);
  drawSelectionCard(inner);
  if (snapshot.switchesValid) drawBanking(inner);
  drawPlaces(inner);
  ImGui::EndChild();
}

// Shows the bytes at the caret in several readings, all taken from snapshot.caretBytes rather than
// from memory, so the rows agree with each other. The address and the bit boxes are painted by
// hand and need their space reserved separately.
void MemoryViewer::drawInspector(float width) {
  Card card;
  beginCard(card, "AT THE CARET", width);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  ImFont* mono = ui::monoFont() ? ui::monoFont() : ImGui::GetFont();
  const float big = ImGui::GetFontSize() * 1.45f;
  const std::string address = dollar(formatAddress(caret));
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 textSize = mono->CalcTextSizeA(big, FLT_MAX, 0, address.c_str());
  draw->AddText(mono, big, at, ui::textColour(), address.c_str());
  if (const auto region = memory::regionFor(caret, regions())) {
    // The height pill will come to, worked out beforehand to centre it on the larger address. With
    // a font of 13 the pill is about 15.4 high.
    const float pillHeight = ImGui::GetFontSize() * 0.88f + 4;
    pill(draw, ImVec2(at.x + textSize.x + 10, at.y + (textSize.y - pillHeight) * 0.5f), region->name, true,
         region->kind >= 0 ? ui::paletteColour(region->kind) : ui::textColour(0.15f));
  }
  // Text painted on the draw list takes no room in the layout; this reserves it.
  ImGui::Dummy(textSize);
  if (const auto symbol = placeAt(caret)) {
    ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(categoryColour(symbol->category)), "%s", symbol->name.c_str());
    if (!symbol->text.empty()) {
      ImGui::SameLine(0, 6);
      ImGui::PushStyleColor(ImGuiCol_Text, ui::secondaryText());
      ImGui::TextWrapped("%s", symbol->text.c_str());
      ImGui::PopStyleColor();
    }
  }
  ImGui::Dummy(ImVec2(0, 4));
  const uint8_t* b = snapshot.caretBytes;
  char text[64];
  // The signed reading is added just where it differs: $FE reads 254 and -2, while $41 reads 65
  // alone.
  if (b[0] & 0x80) {
    std::snprintf(text, sizeof text, "$%02X  %u  %d", b[0], b[0], int(int8_t(b[0])));
  } else {
    std::snprintf(text, sizeof text, "$%02X  %u", b[0], b[0]);
  }
  valueRow("Byte", text);
  const memory::CharacterReading character = memory::readCharacter(b[0], appleText);
  std::snprintf(text, sizeof text, "'%c'  %s", character.glyph, character.kind);
  valueRow("Character", text);
  // Bits, with a click flipping one.
  const float rowStart = ImGui::GetCursorScreenPos().x;
  ImGui::TextDisabled("Bits");
  ImGui::SameLine(88 + 12);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  // Eight boxes, three apart and four more between the nibbles, within the
  // card's inset on the right.
  const float box = std::min((card.min.x + width - 12 - start.x - 7 * 3 - 4) / 8, 22.0f);
  const auto region = memory::regionFor(caret, regions());
  for (int i = 0; i < 8; ++i) {
    // Bit 7 is on the left, as a byte is written. The sixth box has i at 5, so it is bit 2 and
    // lies past the nibble gap.
    const int bit = 7 - i;
    const float x = start.x + float(i) * (box + 3) + (i >= 4 ? 4 : 0);
    ImGui::SetCursorScreenPos(ImVec2(x, start.y));
    ImGui::PushID(bit);
    const bool clicked = ImGui::InvisibleButton("##bit", ImVec2(box, box));
    const bool hover = ImGui::IsItemHovered();
    ImGui::PopID();
    const bool set = (b[0] >> bit & 1) != 0;
    draw->AddRectFilled(ImVec2(x, start.y), ImVec2(x + box, start.y + box),
                        set ? ui::accentColour(hover ? 0.85f : 1.0f) : ui::textColour(hover ? 0.12f : 0.06f), 4.0f);
    // The digit is the bit's number, not its value; the value shows in the fill.
    const char digit[2] = {char('0' + bit), 0};
    const float size = ImGui::GetFontSize() * 0.88f;
    const ImVec2 ds = mono->CalcTextSizeA(size, FLT_MAX, 0, digit);
    draw->AddText(mono, size, ImVec2(x + (box - ds.x) * 0.5f, start.y + (box - ds.y) * 0.5f),
                  set ? IM_COL32_WHITE : ui::secondaryText(), digit);
    if (hover)
      ui::SetTooltipInFront("Bit %d%s: click to flip", bit,
                        bit == 7 && region && region->kind == 4 ? " (the hi-res palette bit)" : "");
    // The exclusive or turns one bit of the byte shown: bit 7 of $41 makes $C1.
    if (clicked) write(caret, {uint8_t(b[0] ^ (1 << bit))}, true);
  }
  // The boxes were placed by hand, so the cursor is put back to the row's left edge and below
  // them.
  ImGui::SetCursorScreenPos(ImVec2(rowStart, start.y + box + ImGui::GetStyle().ItemSpacing.y));
  // Low byte first: 34 12 reads $1234 here and $3412 in the big-endian row. As with the byte, the
  // signed value appears when the top bit is set, so $FFFE shows 65534 and -2.
  const unsigned word = unsigned(b[0] | b[1] << 8);
  if (word & 0x8000) {
    std::snprintf(text, sizeof text, "$%04X  %u  %d", word, word, int(int16_t(word)));
  } else {
    std::snprintf(text, sizeof text, "$%04X  %u", word, word);
  }
  valueRow("Word", text);
  const unsigned big16 = unsigned(b[0] << 8 | b[1]);
  std::snprintf(text, sizeof text, "$%04X  %u", big16, big16);
  valueRow("Word (BE)", text);
  if (iigs) {
    std::snprintf(text, sizeof text, "$%06X", unsigned(b[0] | b[1] << 8 | b[2] << 16));
    valueRow("Long", text);
  }
  // The fourth byte is widened before the shift, because as an int a value of $80 or more would be
  // moved into the sign bit.
  std::snprintf(text, sizeof text, "$%08X", unsigned(b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24));
  valueRow("Dword", text);
  std::snprintf(text, sizeof text, "%.9g", ApplesoftVars::decodeFloat(b));
  valueRow("Applesoft", text);
  if (ImGui::IsItemHovered()) ui::SetTooltipInFront("The five bytes here as an Applesoft real (MBF)");
  ImGui::TextDisabled("Pointer");
  ImGui::SameLine(88 + 12);
  // On a IIgs the word lacks a bank, so the bank of the space shown is put in front, as the
  // context menu does for its pointer.
  const uint32_t pointer = (iigs ? space()->base & 0xFF0000 : 0) | word;
  std::string label = "→ $";
  label += formatAddress(pointer);
  ImGui::PushStyleColor(ImGuiCol_Text, ui::accentColour());
  monoPush();
  // The width is measured with the monospace font already pushed, so the link is as wide as its
  // text and the rest of the row does not react.
  if (ImGui::Selectable(label.c_str(), false, 0, ImVec2(ImGui::CalcTextSize(label.c_str()).x, 0))) {
    goTo(pointer, true);
    follow = FollowOff;
  }
  monoPop();
  ImGui::PopStyleColor();
  // Tested after the font and colour are popped, so that the tooltip has its usual look. The pops
  // add no item, so the link is still the one tested.
  if (ImGui::IsItemHovered()) {
    const std::string place = debugger.symbols.placeName(pointer);
    ui::SetTooltipInFront("Go to the word here as an address%s%s", place.empty() ? "" : ": ", place.c_str());
  }
  endCard(card, width);
}

void MemoryViewer::drawSelectionCard(float width) {
  Card card;
  beginCard(card, "SELECTION", width);
  if (!hasSelection()) {
    ImGui::PushStyleColor(ImGuiCol_Text, ui::secondaryText());
    ImGui::TextWrapped("Drag across bytes, or Shift-click or Shift-arrow, to select a range.");
    ImGui::PopStyleColor();
  } else {
    char text[64];
    std::snprintf(text, sizeof text, "$%s-$%s", formatAddress(selectionLow()).c_str(),
                  formatAddress(selectionHigh()).c_str());
    valueRow("Range", text);
    // Both ends belong to the selection, hence the one added: $0400-$07FF is 1024 bytes, shown as
    // 1024 ($400).
    const uint32_t length = selectionHigh() - selectionLow() + 1;
    std::snprintf(text, sizeof text, "%u  ($%X)", unsigned(length), unsigned(length));
    valueRow("Length", text);
    // The figures are kept apart from the selection and may belong to another one. The rows appear
    // when the space and both ends match, so an old sum is not shown against a new range.
    if (stats.space == spaceIndex && stats.first == selectionLow() && stats.last == selectionHigh()) {
      const memory::Figures& f = stats.figures;
      std::snprintf(text, sizeof text, "$%02X  /  $%04X", f.sum8, f.sum16);
      valueRow("Sum", text);
      std::snprintf(text, sizeof text, "$%02X", f.xorAll);
      valueRow("XOR", text);
      std::snprintf(text, sizeof text, "$%04X", f.crc16);
      valueRow("CRC-16", text);
      if (ImGui::IsItemHovered())
        ui::SetTooltipInFront("CRC-16/XMODEM%s", stats.length < length ? ", over the first 64K" : "");
      std::snprintf(text, sizeof text, "%zu", f.zeros);
      valueRow("Zeros", text);
    }
  }
  ImGui::Dummy(ImVec2(0, 4));
  if (ui::Button("Copy")) copySelection(0);
  if (ImGui::IsItemHovered()) ui::SetTooltipInFront("As hex; the context menu copies it as source");
  ImGui::SameLine(0, 6);
  ImGui::BeginDisabled(!space()->writable);
  // Just a request: draw calls drawFillPopup after the sidebar, outside this child window, and the
  // pop-up has to be opened in the scope that draws it.
  if (ui::Button("Fill…")) openFill = true;
  ImGui::EndDisabled();
  ImGui::SameLine(0, 6);
  if (ui::Button("Save…")) saveSelection();
  if (space()->code) {
    ImGui::SameLine(0, 6);
    // The kind 2 is the one the context menu uses for writes.
    if (ui::Button("Watch")) addBreakpoint(2, true);
    if (ImGui::IsItemHovered()) ui::SetTooltipInFront("Stop when anything writes into the range");
  }
  endCard(card, width);
}

// Turns the soft switches into a table of what answers reads and writes in each address range,
// with the switches themselves underneath. It is painted on the draw list with y as the running
// position, and the space is reserved at the end.
void MemoryViewer::drawBanking(float width) {
  Card card;
  beginCard(card, iigs ? "BANK $00 MAP" : "MEMORY MAP", width);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  ImFont* mono = ui::monoFont() ? ui::monoFont() : ImGui::GetFont();
  const float small = ImGui::GetFontSize() * 0.88f;
  const float inner = width - 24;
  // Offsets of the two columns. If $0000 measures 35 and inner is 266, reads start at 91 and
  // writes at 178.5, halfway through the rest.
  const float R = 2.2f * mono->CalcTextSizeA(small, FLT_MAX, 0, "$0000").x + 14;
  const float W = R + (inner - R) / 2;
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  float y = origin.y;
  draw->AddText(ImGui::GetFont(), small, ImVec2(origin.x + R, y), ui::secondaryText(), "READS");
  draw->AddText(ImGui::GetFont(), small, ImVec2(origin.x + W, y), ui::secondaryText(), "WRITES");
  y += ImGui::GetTextLineHeight() + 4;
  const float rowHeight = ImGui::GetTextLineHeight() + 8;
  const Switches& sw = snapshot.switches;
  const bool aux = profile->hasAuxMemory != 0;
  struct Cell {
    std::string text;
    bool on;
    ImU32 colour;
  };
  // Each call moves y down one row, so the order of the calls is the order on screen. There is no
  // ImGui item behind a row, so the tip tests the mouse against the row's rectangle.
  const auto row = [&](const char* range, Cell reads, Cell writes, const char* tip) {
    draw->AddText(mono, small, ImVec2(origin.x, y + 3), ui::textColour(0.8f), range);
    pill(draw, ImVec2(origin.x + R, y), reads.text.c_str(), reads.on, reads.colour);
    pill(draw, ImVec2(origin.x + W, y), writes.text.c_str(), writes.on, writes.colour);
    if (tip && ImGui::IsMouseHoveringRect(ImVec2(origin.x, y), ImVec2(origin.x + inner, y + rowHeight)))
      ui::SetTooltipInFront("%s", tip);
    y += rowHeight;
  };
  const ImU32 purple = ui::paletteColour(4), blue = ui::paletteColour(5), red = ui::paletteColour(3),
              orange = ui::paletteColour(2);
  const auto bank = [&](bool isAux) { return isAux ? Cell{"AUX", true, purple} : Cell{"MAIN", true, blue}; };
  if (!aux) {
    row("0000-BFFF", bank(false), bank(false), nullptr);
  } else {
    row("0000-01FF", bank(sw.altZp), bank(sw.altZp), "Zero page and stack: ALTZP");
    row("0200-BFFF", bank(sw.ramRd), bank(sw.ramWrt), "RAMRD reads, RAMWRT writes");
    // These rows are exceptions to the one above. With RAMRD and 80STORE on and PAGE2 off,
    // $0200-$BFFF reads AUX but $0400-$07FF reads MAIN. The hi-res page joins in when HIRES is on
    // too.
    if (sw.store80) {
      row("0400-07FF", bank(sw.page2), bank(sw.page2), "80STORE on: PAGE2 chooses the text page's bank");
      if (sw.hires)
        row("2000-3FFF", bank(sw.page2), bank(sw.page2), "80STORE and HIRES on: PAGE2 chooses the hi-res page's bank");
    }
    // The IIgs's slot space follows its slot register, not INTCXROM.
    if (profile->hasSlots && !iigs)
      row("C100-CFFF", sw.intCxRom ? Cell{"ROM", true, red} : Cell{"SLOTS", true, orange}, Cell{"-", false, 0},
          "INTCXROM: the internal firmware or the cards'");
  }
  // ALTZP chooses the bank of the language card as well as that of the zero page. Without
  // auxiliary memory the label stays plain.
  const std::string auxText = sw.altZp && aux ? "AUX" : "";
  char label[32];
  std::snprintf(label, sizeof label, "LC%d %s", sw.lcBank2 ? 2 : 1, auxText.c_str());
  // Reading and writing are switched separately, so a row can read ROM while its writes go to the
  // card's RAM.
  row("D000-DFFF", sw.lcRead ? Cell{label, true, orange} : Cell{"ROM", true, red},
      sw.lcWrite ? Cell{label, true, orange} : Cell{"LOCKED", false, 0},
      "The language card: which $D000 bank, and whether it is read and written");
  // The buffer can be used again because each Cell has copied its text into a string. There is no
  // bank number here: the choice of bank concerns $D000-$DFFF.
  std::snprintf(label, sizeof label, "LC %s", auxText.c_str());
  row("E000-FFFF", sw.lcRead ? Cell{label, true, orange} : Cell{"ROM", true, red},
      sw.lcWrite ? Cell{label, true, orange} : Cell{"LOCKED", false, 0}, nullptr);
  y += 4;
  struct Flag {
    const char* name;
    bool on;
  };
  // Machines without auxiliary memory list the four display switches alone.
  std::vector<Flag> flags;
  if (aux)
    flags = {{"80STORE", sw.store80}, {"RAMRD", sw.ramRd},   {"RAMWRT", sw.ramWrt},     {"ALTZP", sw.altZp},
             {"INTCXROM", sw.intCxRom}, {"SLOTC3ROM", sw.slotC3Rom}, {"TEXT", sw.text}, {"MIXED", sw.mixed},
             {"PAGE2", sw.page2},     {"HIRES", sw.hires},   {"80COL", sw.col80},       {"ALTCHAR", sw.altChar}};
  else
    flags = {{"TEXT", sw.text}, {"MIXED", sw.mixed}, {"PAGE2", sw.page2}, {"HIRES", sw.hires}};
  float x = origin.x;
  for (const Flag& f : flags) {
    const float w = mono->CalcTextSizeA(small, FLT_MAX, 0, f.name).x + 12;
    // Starts a new line when the pill would cross the right edge. The first test lets a pill wider
    // than the line stay at its start instead of leaving an empty row.
    if (x > origin.x && x + w > origin.x + inner) {
      x = origin.x;
      y += rowHeight;
    }
    x += pill(draw, ImVec2(x, y), f.name, f.on, ui::paletteColour(0)) + 4;
  }
  // y still marks the top of the last line, so that line's height is added before the total is
  // reserved.
  y += rowHeight;
  ImGui::SetCursorScreenPos(origin);
  // One empty item as large as the whole drawing; without it the group would not know its height
  // and endCard would draw the card too short.
  ImGui::Dummy(ImVec2(inner, y - origin.y));
  endCard(card, width);
}

// Lays out the built-in places as chips, then the bookmarks as rows with a remove button.
// Following a chip or a row turns follow off, as the toolbar's address field does.
void MemoryViewer::drawPlaces(float width) {
  Card card;
  beginCard(card, "PLACES", width);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  ImFont* mono = ui::monoFont() ? ui::monoFont() : ImGui::GetFont();
  const float small = ImGui::GetFontSize() * 0.88f;
  const float inner = width - 24;
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  float x = origin.x, y = origin.y;
  const float chipHeight = ImGui::GetFontSize() * 0.8f + 4 + 4;
  // The chosen table is copied into a vector so that one loop serves both machines, whatever the
  // tables' lengths.
  std::vector<memory::Place> places;
  if (iigs) {
    places.assign(memory::PLACES_IIGS.begin(), memory::PLACES_IIGS.end());
  } else {
    places.assign(memory::PLACES_8BIT.begin(), memory::PLACES_8BIT.end());
  }
  int id = 0;
  for (const memory::Place& place : places) {
    const float w = mono->CalcTextSizeA(small, FLT_MAX, 0, place.name).x + 12;
    if (x > origin.x && x + w > origin.x + inner) {
      x = origin.x;
      y += chipHeight + 5;
    }
    ImGui::SetCursorScreenPos(ImVec2(x, y));
    ImGui::PushID(id++);
    const bool clicked = ImGui::InvisibleButton("##chip", ImVec2(w, chipHeight));
    const bool hover = ImGui::IsItemHovered();
    ImGui::PopID();
    const ImU32 fill = hover ? ui::accentColour() : ui::accentColour(ui::isDark() ? 0.18f : 0.11f);
    draw->AddRectFilled(ImVec2(x, y), ImVec2(x + w, y + chipHeight), fill, chipHeight * 0.5f);
    draw->AddText(mono, small, ImVec2(x + 6, y + (chipHeight - small) * 0.5f),
                  hover ? ui::textOn(ui::accentColour()) : ui::accentColour(), place.name);
    if (hover) ui::SetTooltipInFront("$%s", formatAddress(place.address).c_str());
    if (clicked) {
      goTo(place.address, true);
      follow = FollowOff;
    }
    x += w + 5;
  }
  ImGui::SetCursorScreenPos(ImVec2(origin.x, y + chipHeight + 8));
  // Removal waits until the loop is over, because toggleBookmark changes the list being walked and
  // would upset the iteration.
  std::optional<uint32_t> removed;
  for (uint32_t b : bookmarks) {
    ImGui::PushID(int(b));
    std::string text = dollar(formatAddress(b));
    if (const std::string place = debugger.symbols.placeName(b); !place.empty()) {
      text += "  ";
      text += place;
    }
    ImGui::PushStyleColor(ImGuiCol_Text, ui::paletteColour(5));
    monoPush();
    const float line = ImGui::GetTextLineHeight();
    const ImVec2 rowStart = ImGui::GetCursorScreenPos();
    // The row stops short of the cross so that the two do not compete for a click. With inner at
    // 266 and a line of 13 it is 249 wide, and the cross begins at 253.
    if (ImGui::Selectable(text.c_str(), false, 0, ImVec2(inner - line - 4, 0))) {
      goTo(b, true);
      follow = FollowOff;
    }
    monoPop();
    ImGui::PopStyleColor();
    // Brings the cursor back up to the row just drawn, since the selectable has already moved it
    // to the next line.
    ImGui::SetCursorScreenPos(ImVec2(rowStart.x + inner - line, rowStart.y));
    if (ImGui::InvisibleButton("##remove", ImVec2(line, line))) removed = b;
    const bool hover = ImGui::IsItemHovered();
    const ImVec2 c(rowStart.x + inner - line * 0.5f, rowStart.y + line * 0.5f);
    if (hover) draw->AddCircleFilled(c, line * 0.5f, ui::scaleAlphaStyled(ui::paletteColour(3), 0.2f));
    const ImU32 cross = hover ? ui::paletteColour(3) : ui::secondaryText();
    const float arm = line * 0.2f;
    draw->AddLine(ImVec2(c.x - arm, c.y - arm), ImVec2(c.x + arm, c.y + arm), cross, 1.5f);
    draw->AddLine(ImVec2(c.x - arm, c.y + arm), ImVec2(c.x + arm, c.y - arm), cross, 1.5f);
    ImGui::PopID();
  }
  if (removed) toggleBookmark(*removed);
  // Looked up after any removal above, so the button is right in the same frame. It is greyed for
  // a marked address because toggleBookmark would take the bookmark away.
  const bool marked = std::binary_search(bookmarks.begin(), bookmarks.end(), caret);
  ImGui::BeginDisabled(marked);
  if (ui::Button("Bookmark the Caret")) toggleBookmark(caret);
  ImGui::EndDisabled();
  endCard(card, width);
}

}  // namespace k7m::native
