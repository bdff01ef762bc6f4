/*
 * Draws the Mouse window with Dear ImGui from the members that take() refreshes; the drawing
 * methods only read them. draw() calls take() first, then picks the card panel or the built-in one
 * by mouseKind, and puts the screen holes below either. Each panel keeps a cursor y that moves
 * down past each row, and hands its last value plus the margin to panel.end(). Along a row, x
 * grows by the widths that the helpers return.
 */
#include <cstdio>

#include "app/hardware/hardware_drawing.h"
#include "app/hardware/mouse_window.h"
#include "app/ui/theme.h"
#include "app/ui/window_frame.h"

namespace k7m::native {

using hw::rgb;

namespace {

// Colours are 0xRRGGBB and go through rgb() before ImGui sees them. Red marks interrupts, orange a
// change, blue a bit that is set or allowed, green the button and plain values, purple mostly
// mode, status and command.
constexpr uint32_t GREEN = 0x61BB46, PURPLE = 0xB05CB1, ORANGE = 0xF5821F, RED = 0xE03A3E, BLUE = 0x18ABEA;
constexpr float PANEL_WIDTH = 500.0f;
constexpr float PAD = 14.0f;

// Title on the left, subtitle after its measured width, and the IRQ pill set back from the right
// edge by its own width. Returns the y at which the panel's content starts.
float heading(ImDrawList* list, ImVec2 o, float width, const char* title, const char* subtitle, bool irq) {
  const float y = o.y + PAD;
  list->AddText(ImVec2(o.x + PAD, y), ImGui::GetColorU32(ImGuiCol_Text), title);
  list->AddText(hw::mono(), hw::monoSize(0.88f), ImVec2(o.x + PAD + ImGui::CalcTextSize(title).x + 10.0f, y + 1.0f),
                ui::secondaryText(), subtitle);
  hw::pill(list, ImVec2(o.x + width - PAD - hw::pillWidth("IRQ"), y - 1.0f), "IRQ", irq, rgb(RED));
  return y + ImGui::GetTextLineHeight() + 10.0f;
}

// A small label over a large number.
float reading(ImDrawList* list, ImVec2 at, const char* label, int value) {
  list->AddText(hw::mono(), hw::monoSize(0.88f), at, ui::secondaryText(), label);
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  list->AddText(hw::mono(), hw::monoSize(1.4f), ImVec2(at.x, at.y + hw::monoSize(0.88f) + 1.0f),
                ImGui::GetColorU32(ImGuiCol_Text), text);
  // The width of five digits, not of the value drawn, so that whatever stands to the right keeps
  // its place while the number changes from 7 to 1023.
  return hw::mono()->CalcTextSizeA(hw::monoSize(1.4f), 1000.0f, 0.0f, "00000").x;
}

// Draws the pills left to right, each lit by its flag. Returns an absolute x, 5 pixels past the
// last pill, whereas reading() and hw::field() return a width to be added; mixing up the two
// misplaces the rest of the row.
float pills(ImDrawList* list, ImVec2 at,
            std::initializer_list<std::pair<const char*, std::pair<bool, uint32_t>>> items) {
  float x = at.x;
  for (const auto& [label, state] : items)
    x += hw::pill(list, ImVec2(x, at.y), label, state.first, rgb(state.second)) + 5.0f;
  return x;
}

void separator(ImDrawList* list, float left, float right, float y) {
  list->AddLine(ImVec2(left, y), ImVec2(right, y), ImGui::GetColorU32(ImGuiCol_Separator));
}

}  // namespace

void MouseWindow::draw(bool* open) {
  // Leaves before take(), so a closed window or a machine without a mouse costs no snapshot. The
  // null test has to come before *open is read.
  if (open == nullptr || !*open || mouseKind == None) return;
  take();
  ui::BeforeWindow("Mouse");
  if (ui::BeginWindow("Mouse", open, ImGuiWindowFlags_AlwaysAutoResize)) {
    // The notice does not replace the panel: an idle card is still drawn below it.
    if (mouseKind == Card && !cardActive) {
      ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 500.0f);
      ImGui::TextDisabled(
          "Slot %d is set to the IIgs's own mouse, so this card is idle until the slot is set to Your Card in "
          "Expansion Slots.",
          slot);
      ImGui::PopTextWrapPos();
      ImGui::Spacing();
    }
    if (mouseKind == Card) {
      drawCard(PANEL_WIDTH);
    } else {
      drawIou(PANEL_WIDTH);
    }
    ImGui::Dummy(ImVec2(1, 4));
    drawHoles(PANEL_WIDTH);
  }
  // Stands outside the if because Dear ImGui wants an End for each Begin, also when the window is
  // collapsed and its content is skipped.
  ImGui::End();
}

void MouseWindow::drawCard(float width) {
  hw::Panel panel(width);
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 o = panel.origin();
  // One buffer serves all the values of the panel, so each text has to be drawn before the next
  // snprintf overwrites it.
  char text[96];
  // A slot's I/O addresses start at $C080 + slot * 16, hence the digit slot + 8: slot 4 shows
  // $C0C0 and slot 7 shows $C0F0. The two escaped bytes are a middle dot in UTF-8.
  std::snprintf(text, sizeof text, "Slot %d  \xC2\xB7  6821 PIA at $C0%X0", slot, slot + 8);
  float y = heading(list, o, width, "Mouse Card", text, cardIrq);
  const float left = o.x + PAD, right = o.x + width - PAD;
  // Position inside the clamp window.
  const ImVec2 boxMin(left, y), boxMax(left + 150.0f, y + 104.0f);
  list->AddRectFilled(boxMin, boxMax, ui::scopeFill(), 6.0f);
  const float fx = clampFraction(x, clampMinX, clampMaxX);
  // Here y is the layout cursor and hides the member, so the mouse position needs this->y.
  const float fy = clampFraction(this->y, clampMinY, clampMaxY);
  // The box is 150 by 104 and the dot's centre stays 6 pixels inside it, which leaves 138 by 92 to
  // travel and room for the radius of 4.5. A fraction of 0.5 gives 6 + 69 = 75, the middle of the
  // width.
  const ImVec2 dot(boxMin.x + 6.0f + 138.0f * fx, boxMin.y + 6.0f + 92.0f * fy);
  list->AddLine(ImVec2(boxMin.x, dot.y), ImVec2(boxMax.x, dot.y), ui::unfadedColour(ImGuiCol_Text, 0.1f));
  list->AddLine(ImVec2(dot.x, boxMin.y), ImVec2(dot.x, boxMax.y), ui::unfadedColour(ImGuiCol_Text, 0.1f));
  list->AddCircleFilled(dot, 4.5f, buttonDown ? rgb(GREEN) : ui::accentColour(), 16);
  float cx = boxMax.x + 16.0f;
  cx += reading(list, ImVec2(cx, y), "X", x) + 12.0f;
  reading(list, ImVec2(cx, y), "Y", this->y);
  const float rowY = y + hw::monoSize(0.88f) + hw::monoSize(1.4f) + 10.0f;
  pills(list, ImVec2(boxMax.x + 16.0f, rowY),
        {{buttonDown ? "DOWN" : "UP", {buttonDown, GREEN}},
         {"MOVED", {moved, ORANGE}},
         {"BTN CHG", {buttonChanged, ORANGE}}});
  const float clampY = rowY + hw::monoSize(0.88f) + 12.0f;
  std::snprintf(text, sizeof text, "%d..%d", clampMinX, clampMaxX);
  float fxPos = boxMax.x + 16.0f;
  fxPos += hw::field(list, ImVec2(fxPos, clampY), "CLAMP X", text, rgb(GREEN), 4.0f) + 14.0f;
  std::snprintf(text, sizeof text, "%d..%d", clampMinY, clampMaxY);
  hw::field(list, ImVec2(fxPos, clampY), "CLAMP Y", text, rgb(GREEN), 4.0f);
  // The layout goes on from the bottom of the box, so the rows to its right have to fit within the
  // height of the box.
  y = boxMax.y + 8.0f;
  separator(list, left, right, y);
  y += 8.0f;
  std::snprintf(text, sizeof text, "$%02X", mode);
  float px = left + hw::field(list, ImVec2(left, y + 2.0f), "MODE", text, rgb(PURPLE), 4.0f) + 10.0f;
  // The low four bits of the mode byte, lowest first. A mode of $09 lights ON and VBL and leaves
  // MOV and BTN dark.
  px = pills(list, ImVec2(px, y),
             {{"ON", {(mode & 1) != 0, BLUE}},
              {"MOV", {(mode & 2) != 0, BLUE}},
              {"BTN", {(mode & 4) != 0, BLUE}},
              {"VBL", {(mode & 8) != 0, BLUE}}});
  px += 14.0f;
  px += hw::field(list, ImVec2(px, y + 2.0f), "PENDING", "", ui::unfadedColour(ImGuiCol_Text, 1.0f), 4.0f) + 6.0f;
  pills(list, ImVec2(px, y),
        {{"VBL", {pendingVbl, RED}},
         {"MOV", {pendingMove, RED}},
         {"BTN", {pendingButton, RED}},
         {"IN VBL", {inVbl, PURPLE}}});
  y += hw::monoSize(0.88f) + 12.0f;
  separator(list, left, right, y);
  y += 8.0f;
  // Port A's four registers, then port B's, in the order of pia[]; port * 4 + r indexes both
  // arrays, so port 1, row 3 is entry 7, CRB. Reordering one means reordering the other.
  static constexpr const char* NAMES[] = {"DDRA", "ORA", "IRA", "CRA", "DDRB", "ORB", "IRB", "CRB"};
  // With a width of 500 each column gets (500 - 28) / 2 = 236 pixels; a row with its name, value
  // and eight bits ends at 84 + 7 * 12 + 9 = 177.
  const float column = (width - 2 * PAD) / 2.0f;
  for (int port = 0; port < 2; ++port) {
    for (int r = 0; r < 4; ++r) {
      const int index = port * 4 + r;
      const ImVec2 at(left + port * column, y + r * (hw::monoSize(0.88f) + 6.0f));
      list->AddText(hw::mono(), hw::monoSize(0.88f), at, ui::secondaryText(), NAMES[index]);
      std::snprintf(text, sizeof text, "$%02X", pia[index]);
      list->AddText(hw::mono(), hw::monoSize(0.88f), ImVec2(at.x + 44.0f, at.y), rgb(GREEN), text);
      // Bit 7 comes first, so the squares read like the binary number: $81 lights the two outer
      // ones.
      for (int bit = 7; bit >= 0; --bit) {
        const ImVec2 bMin(at.x + 84.0f + (7 - bit) * 12.0f, at.y + 1.0f);
        const bool set = (pia[index] >> bit) & 1;
        list->AddRectFilled(bMin, ImVec2(bMin.x + 9.0f, bMin.y + 9.0f),
                            set ? rgb(BLUE, 0xD8) : ui::unfadedColour(ImGuiCol_Text, 0.08f), 2.0f);
      }
    }
  }
  // Steps over all four rows at once, since the loops place their text from y without moving it.
  // The row height has to match the one used in the loop.
  y += 4 * (hw::monoSize(0.88f) + 6.0f) + 2.0f;
  separator(list, left, right, y);
  y += 8.0f;
  std::snprintf(text, sizeof text, "$%02X", lastCommand);
  px = left + hw::field(list, ImVec2(left, y + 2.0f), "LAST COMMAND", text, rgb(GREEN), 4.0f) + 6.0f;
  px += hw::pill(list, ImVec2(px, y), mouseCommandName(lastCommand), true, rgb(PURPLE)) + 20.0f;
  hw::field(list, ImVec2(px, y + 2.0f), "EXCHANGE", transferStateName(exchange), ui::unfadedColour(ImGuiCol_Text, 1.0f),
            4.0f);
  y += hw::monoSize(0.88f) + 4.0f;
  panel.end(y + PAD);
}

void MouseWindow::drawIou(float width) {
  hw::Panel panel(width);
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 o = panel.origin();
  float y = heading(list, o, width, "Mouse (Built-in)", "The IOU  \xC2\xB7  firmware in slot 4", iouIrq);
  const float left = o.x + PAD;
  // The pills of each row start at this fixed offset rather than after the label, which lines them
  // up in one column under labels of different lengths.
  const float labelWidth = 90.0f;
  const float step = hw::monoSize(0.88f) + 12.0f;
  hw::field(list, ImVec2(left, y + 2.0f), "BUTTON", "", ui::unfadedColour(ImGuiCol_Text, 1.0f), 0.0f);
  pills(list, ImVec2(left + labelWidth, y),
        {{iouButton ? "DOWN" : "UP", {iouButton, GREEN}}, {"SHIFT", {iouShift, GREEN}}});
  y += step;
  hw::field(list, ImVec2(left, y + 2.0f), "ALLOWED", "", ui::unfadedColour(ImGuiCol_Text, 1.0f), 0.0f);
  pills(list, ImVec2(left + labelWidth, y), {{"MOVEMENT", {iouMoveAllowed, BLUE}}, {"VBL", {iouVblAllowed, BLUE}}});
  y += step;
  hw::field(list, ImVec2(left, y + 2.0f), "PENDING", "", ui::unfadedColour(ImGuiCol_Text, 1.0f), 0.0f);
  pills(list, ImVec2(left + labelWidth, y), {{"X0", {iouX0, RED}}, {"Y0", {iouY0, RED}}, {"VBL", {iouVbl, RED}}});
  y += step;
  separator(list, left, o.x + width - PAD, y);
  y += 8.0f;
  char text[16];
  hw::field(list, ImVec2(left, y), "TO DELIVER", "", ui::unfadedColour(ImGuiCol_Text, 1.0f), 0.0f);
  std::snprintf(text, sizeof text, "%d", iouDeltaX);
  float x =
      left + labelWidth + hw::field(list, ImVec2(left + labelWidth, y), "X", text, rgb(GREEN), 4.0f, "-0000") + 14.0f;
  std::snprintf(text, sizeof text, "%d", iouDeltaY);
  hw::field(list, ImVec2(x, y), "Y", text, rgb(GREEN), 4.0f);
  y += hw::monoSize(0.88f) + 4.0f;
  panel.end(y + PAD);
}

void MouseWindow::drawHoles(float width) {
  hw::Panel panel(width);
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 o = panel.origin();
  char text[64];
  // For a card the address depends on the slot: $0478 + 2 = $047A in slot 2. A card in slot 4
  // gives $047C, the same as the built-in mouse.
  std::snprintf(text, sizeof text, "$%04X and on  \xC2\xB7  what programs read", firstHoleAddress(mouseKind, slot));
  const float left = o.x + PAD;
  float y = o.y + PAD;
  list->AddText(ImVec2(left, y), ImGui::GetColorU32(ImGuiCol_Text), "Screen Holes");
  list->AddText(hw::mono(), hw::monoSize(0.88f), ImVec2(left + ImGui::CalcTextSize("Screen Holes").x + 10.0f, y + 1.0f),
                ui::secondaryText(), text);
  y += ImGui::GetTextLineHeight() + 10.0f;
  float x = left;
  x += reading(list, ImVec2(x, y), "X", holeX) + 12.0f;
  x += reading(list, ImVec2(x, y), "Y", holeY) + 20.0f;
  std::snprintf(text, sizeof text, "$%02X", holeStatus);
  // Remembers where the STATUS field starts, so that the pills decoding the status byte stand
  // directly under it.
  const float fx = x;
  x += hw::field(list, ImVec2(x, y), "STATUS", text, rgb(PURPLE), 4.0f) + 14.0f;
  std::snprintf(text, sizeof text, "$%02X", holeMode);
  hw::field(list, ImVec2(x, y), "MODE", text, rgb(PURPLE), 4.0f);
  const float pillY = y + hw::monoSize(0.88f) + 8.0f;
  // Decodes holeStatus bit by bit; bits 4 and 0 have no pill. A status of $A0 lights DOWN and
  // MOVED, and $C0 lights DOWN and WAS DOWN.
  pills(list, ImVec2(fx, pillY),
        {{"DOWN", {(holeStatus & 0x80) != 0, GREEN}},
         {"WAS DOWN", {(holeStatus & 0x40) != 0, GREEN}},
         {"MOVED", {(holeStatus & 0x20) != 0, ORANGE}},
         {"VBL INT", {(holeStatus & 0x08) != 0, RED}},
         {"BTN INT", {(holeStatus & 0x04) != 0, RED}},
         {"MOV INT", {(holeStatus & 0x02) != 0, RED}}});
  // Moves past the two large numbers, which are a label and a 1.4 high digit row; the pills beside
  // them do not move y.
  y += hw::monoSize(0.88f) + hw::monoSize(1.4f) + 4.0f;
  panel.end(y + PAD);
}

}  // namespace k7m::native
