/*
 * Draws the Mockingboard window with ImGui, one panel per sound chip holding three channel rows,
 * an envelope and noise line and the state of its VIA. draw refreshes the snapshots through take,
 * then drawChip lays out each panel and sets the cursor from which drawChannel and drawVia take
 * their position. The panels are painted from the snapshots and muteMask at absolute screen
 * positions. A click on a speaker button goes back to the machine through setMute.
 */
#include <algorithm>
#include <cstdio>

#include "app/hardware/hardware_drawing.h"
#include "app/hardware/mockingboard_window.h"
#include "app/ui/theme.h"
#include "app/ui/window_frame.h"

namespace k7m::native {

using hw::rgb;

namespace {

constexpr uint32_t BADGE[3] = {0x006FA3, 0x3D8F2B, 0xB42D31};
constexpr uint32_t TRACE[3] = {0x18ABEA, 0x6EC94F, 0xE5504F};
constexpr uint32_t GREEN = 0x61BB46, PURPLE = 0xB05CB1, ORANGE = 0xF5821F, RED = 0xE03A3E;
constexpr float PANEL_WIDTH = 660.0f;
constexpr float PADDING = 14.0f;

// The envelope shape over three parts of width w from register 13.
void envelopePreview(ImDrawList* list, ImVec2 at, float width, float height, uint8_t shape) {
  const bool cont = shape & 8, attack = shape & 4, alternate = shape & 2, hold = shape & 1;
  const float part = width / 3.0f;
  const float low = at.y + height, high = at.y;
  const auto level = [&](bool up) { return up ? high : low; };
  // At most six points are used: two for the first ramp and two for each of the two later parts.
  ImVec2 points[16];
  int n = 0;
  bool up = attack;
  // The first part is a ramp for every shape, starting at the level opposite to the one it heads
  // for.
  points[n++] = ImVec2(at.x, level(!up));
  points[n++] = ImVec2(at.x + part, level(up));
  // Without the continue bit the level ends low whatever the lower bits say. Shape 4 rises and
  // then drops, while shape 0 has already fallen, so its drop has no height.
  if (!cont) {
    points[n++] = ImVec2(at.x + part, low);
    points[n++] = ImVec2(at.x + width, low);
  } else if (hold) {
    // Alternate flips the level that is held: shape 13 rises and stays high, shape 15 rises and
    // then drops low, shape 11 falls and then jumps high.
    const float stay = alternate ? level(!up) : level(up);
    points[n++] = ImVec2(at.x + part, stay);
    points[n++] = ImVec2(at.x + width, stay);
  } else {
    for (int p = 1; p < 3; ++p) {
      // An alternating shape turns round where the last ramp ended, so it needs no extra point:
      // shape 14 goes up, down, up. Otherwise a vertical edge back to the start level comes first,
      // which makes shape 12 a rising sawtooth.
      if (alternate) {
        up = !up;
      } else {
        points[n++] = ImVec2(at.x + part * p, level(!up));
      }
      points[n++] = ImVec2(at.x + part * (p + 1), level(up));
    }
  }
  list->AddPolyline(points, n, rgb(PURPLE), 0, 1.5f);
}

}  // namespace

void MockingboardWindow::draw(bool* open) {
  // hasCard is set by update, so the window cannot appear until update has found a card.
  if (open == nullptr || !*open || !hasCard) return;
  take();
  ui::BeforeWindow("Mockingboard");
  if (ui::BeginWindow("Mockingboard", open, ImGuiWindowFlags_AlwaysAutoResize)) {
    if (!enabled) {
      ImGui::TextDisabled("The card is fitted but switched off.");
      ImGui::Spacing();
    }
    drawChip(0);
    ImGui::Dummy(ImVec2(1, 4));
    drawChip(1);
  }
  // ImGui wants End paired with Begin whatever Begin returned, so this stays outside the
  // condition.
  ImGui::End();
}

void MockingboardWindow::drawChip(int chip) {
  // Both panels use the same channel ids and the same "##mute" label, so the chip number has to be
  // part of the id to keep their buttons apart.
  ImGui::PushID(chip);
  hw::Panel panel(PANEL_WIDTH);
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 o = panel.origin();
  const float left = o.x + PADDING;
  const float line = ImGui::GetTextLineHeight();
  float y = o.y + PADDING;
  char text[64];
  std::snprintf(text, sizeof text, "PSG %d", chip + 1);
  list->AddText(ImVec2(left, y), ImGui::GetColorU32(ImGuiCol_Text), text);
  const float titleWidth = ImGui::CalcTextSize(text).x;
  list->AddText(hw::mono(), hw::monoSize(1.0f), ImVec2(left + titleWidth + 10.0f, y), ui::secondaryText(),
                viaTitle(chip, slot, isYM2149).c_str());
  // Measuring the pill first lets it end at the right padding. It lights for any enabled and
  // flagged VIA source, not just timer 1.
  hw::pill(list, ImVec2(o.x + PANEL_WIDTH - PADDING - hw::pillWidth("IRQ"), y - 1.0f), "IRQ", vias[chip].irq, rgb(RED));
  y += line + 10.0f;
  for (int ch = 0; ch < 3; ++ch) {
    ImGui::SetCursorScreenPos(ImVec2(left, y));
    drawChannel(chip, ch, PANEL_WIDTH - 2 * PADDING);
    // The 40 pixel row of drawChannel plus a gap of 6.
    y += 46.0f;
  }
  list->AddLine(ImVec2(left, y), ImVec2(o.x + PANEL_WIDTH - PADDING, y), ImGui::GetColorU32(ImGuiCol_Separator));
  y += 8.0f;
  const uint8_t* r = chips[chip].registers;
  float x = left;
  // The returned width is added to x, so each item on this line is placed after the one before it.
  x += hw::field(list, ImVec2(x, y), "ENVELOPE", "", ui::unfadedColour(ImGuiCol_Text, 1.0f), 4.0f) + 4.0f;
  envelopePreview(list, ImVec2(x, y + 1.0f), 54.0f, line - 2.0f, r[13] & 0x0F);
  x += 54.0f + 14.0f;
  std::snprintf(text, sizeof text, "$%X", r[13] & 0x0F);
  x += hw::field(list, ImVec2(x, y), "SHAPE", text, rgb(PURPLE), 4.0f) + 14.0f;
  std::snprintf(text, sizeof text, "%.1f ms", envelopeRampMs(r, chips[chip].clock));
  x += hw::field(list, ImVec2(x, y), "RAMP", text, rgb(PURPLE), 4.0f) + 14.0f;
  std::snprintf(text, sizeof text, "%.0f Hz", noiseHz(r, chips[chip].clock));
  hw::field(list, ImVec2(x, y), "NOISE", text, rgb(ORANGE), 4.0f);
  y += line + 8.0f;
  list->AddLine(ImVec2(left, y), ImVec2(o.x + PANEL_WIDTH - PADDING, y), ImGui::GetColorU32(ImGuiCol_Separator));
  y += 8.0f;
  ImGui::SetCursorScreenPos(ImVec2(left, y));
  drawVia(chip, PANEL_WIDTH - 2 * PADDING);
  // The Dummy that ends drawVia leaves the cursor one ItemSpacing.y below the block, so that
  // amount is taken off again to leave just PADDING under the last row.
  panel.end(ImGui::GetCursorScreenPos().y + PADDING - ImGui::GetStyle().ItemSpacing.y);
  ImGui::PopID();
}

void MockingboardWindow::drawChannel(int chip, int ch, float width) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 o = ImGui::GetCursorScreenPos();
  const float rowHeight = 40.0f;
  // Read before the button is handled, so the frame in which a click arrives still draws the old
  // state.
  const bool muted = (muteMask >> (chip * 3 + ch)) & 1;
  const char letter = static_cast<char>('A' + ch);
  ImGui::PushID(ch);
  ImGui::SetCursorScreenPos(ImVec2(o.x, o.y + (rowHeight - 24.0f) * 0.5f));
  if (ImGui::InvisibleButton("##mute", ImVec2(24, 24))) setMute(chip, ch, !muted);
  const bool hovered = ImGui::IsItemHovered();
  if (hovered) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ui::SetTooltipInFront(muted ? "Unmute channel %c" : "Mute channel %c", letter);
  }
  const ImVec2 bMin = ImGui::GetItemRectMin(), bMax = ImGui::GetItemRectMax();
  list->AddRectFilled(bMin, bMax, muted ? rgb(RED, 0x38) : ui::unfadedColour(ImGuiCol_Text, hovered ? 0.12f : 0.06f),
                      6.0f);
  hw::speaker(list, muted, muted ? rgb(RED) : ui::secondaryText(),
              ImVec2((bMin.x + bMax.x) * 0.5f - 1.0f, (bMin.y + bMax.y) * 0.5f));
  ImGui::PopID();

  // Fades the badge, the note name and the lit level segments; the scope trace has its own factor
  // further down.
  const float alpha = muted ? 0.45f : 1.0f;
  float x = o.x + 32.0f;
  const float badgeTop = o.y + (rowHeight - 20.0f) * 0.5f;
  list->AddRectFilled(ImVec2(x, badgeTop), ImVec2(x + 20, badgeTop + 20), ui::scaleAlphaDown(rgb(BADGE[ch]), alpha),
                      5.0f);
  const char letterText[2] = {letter, 0};
  const ImVec2 letterSize = ImGui::CalcTextSize(letterText);
  list->AddText(ImVec2(x + (20 - letterSize.x) * 0.5f, badgeTop + (20 - letterSize.y) * 0.5f), IM_COL32_WHITE,
                letterText);
  x += 30.0f;
  const uint8_t* r = chips[chip].registers;
  const double hz = channelFrequency(r, ch, chips[chip].clock);
  // A period of 0 or 1 at a clock of 1023000 gives about 63.9 kHz, outside these limits, so the
  // note reads "--" while the frequency below is still shown.
  list->AddText(hw::mono(), hw::monoSize(1.15f), ImVec2(x, o.y + 3.0f), ui::unfadedColour(ImGuiCol_Text, alpha),
                noteName(hz, 20.0, 20000.0).c_str());
  list->AddText(hw::mono(), hw::monoSize(0.88f), ImVec2(x, o.y + 3.0f + hw::monoSize(1.15f) + 1.0f),
                ui::secondaryText(), frequencyText(hz).c_str());
  x += 90.0f;
  const float pillY = o.y + (rowHeight - hw::monoSize(0.88f) - 4.0f) * 0.5f;
  // Register 7 enables with clear bits, tone in bits 0-2 and noise in bits 3-5. A value of $3E
  // therefore lights only the T of channel A.
  x += hw::pill(list, ImVec2(x, pillY), "T", (r[7] & (1 << ch)) == 0, rgb(GREEN)) + 4.0f;
  x += hw::pill(list, ImVec2(x, pillY), "N", (r[7] & (8 << ch)) == 0, rgb(ORANGE)) + 12.0f;
  const uint8_t level = r[8 + ch];
  const float segTop = o.y + (rowHeight - 10.0f) * 0.5f;
  // Bit 4 hands the volume to the envelope generator. The low four bits then say nothing about
  // loudness, so the bar becomes a fixed gradient and the number becomes "ENV".
  const bool envelope = (level & 0x10) != 0;
  for (int i = 0; i < 15; ++i) {
    const ImVec2 min(x + i * 6.0f, segTop), max(min.x + 4.0f, segTop + 10.0f);
    ImU32 colour;
    if (envelope) {
      colour = ui::scaleAlphaDown(rgb(PURPLE), 0.35f + 0.65f * i / 14.0f);
    } else {
      // A level of $0A lights the first 10 of the 15 segments; level 0 lights none.
      colour = i < (level & 0x0F) ? ui::scaleAlphaDown(rgb(TRACE[ch]), alpha) : ui::unfadedColour(ImGuiCol_Text, 0.08f);
    }
    list->AddRectFilled(min, max, colour, 1.5f);
  }
  x += 15 * 6.0f + 6.0f;
  char text[8];
  std::snprintf(text, sizeof text, "%d", level & 0x0F);
  list->AddText(hw::mono(), hw::monoSize(0.88f), ImVec2(x, segTop - 1.0f), envelope ? rgb(PURPLE) : ui::secondaryText(),
                envelope ? "ENV" : text);
  // The scope.
  const float scopeLeft = x - 6.0f - 15 * 6.0f + 130.0f;
  // scopeLeft takes back the 96 pixels that x advanced over the segments, so the scope starts 130
  // pixels right of the first one and fills the rest of the row.
  const ImVec2 sMin(scopeLeft, o.y + 3.0f), sMax(o.x + width, o.y + rowHeight - 3.0f);
  list->AddRectFilled(sMin, sMax, ui::scopeFill(), 6.0f);
  const float mid = (sMin.y + sMax.y) * 0.5f;
  list->AddLine(ImVec2(sMin.x, mid), ImVec2(sMax.x, mid), ui::unfadedColour(ImGuiCol_Text, 0.08f));
  ImVec2 points[256];
  const float h = sMax.y - sMin.y;
  const float w = sMax.x - sMin.x;
  for (int i = 0; i < 256; ++i) {
    const float v = std::clamp(chips[chip].scopes[ch][i], 0.0f, 1.0f);
    // The trace keeps 4 pixels clear on each side: sample 0 lands at sMin.x + 4 and sample 255 at
    // sMax.x - 4. The box is 34 pixels high, so values from 0 to 1 span 26 pixels, with 1 at the
    // top.
    points[i] = ImVec2(sMin.x + 4.0f + i * (w - 8.0f) / 255.0f, sMax.y - 4.0f - v * (h - 8.0f));
  }
  list->PushClipRect(sMin, sMax, true);
  list->AddPolyline(points, 256, ui::scaleAlphaDown(rgb(TRACE[ch]), muted ? 0.35f : 1.0f), 0, 1.4f);
  list->PopClipRect();
  // The mute button moved the cursor, so it returns to the row's origin and one Dummy claims the
  // whole row for the layout.
  ImGui::SetCursorScreenPos(o);
  ImGui::Dummy(ImVec2(width, rowHeight));
}

void MockingboardWindow::drawVia(int index, float width) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 o = ImGui::GetCursorScreenPos();
  const ViaSnapshot& v = vias[index];
  const ChipSnapshot& chip = chips[index];
  const float step = ImGui::GetTextLineHeight() + 6.0f;
  char text[32];
  float x = o.x;
  float y = o.y;
  x += hw::field(list, ImVec2(x, y), "BUS", busFunction(v.orb, v.ddrb), ui::accentColour(), 4.0f, "INACTIVE") + 14.0f;
  std::snprintf(text, sizeof text, "%u", chip.writes);
  x += hw::field(list, ImVec2(x, y), "WRITES", text, ui::unfadedColour(ImGuiCol_Text, 1.0f), 4.0f, "00000") + 14.0f;
  std::snprintf(text, sizeof text, "R%d=$%02X", chip.lastRegister, chip.lastValue);
  hw::field(list, ImVec2(x, y), "LAST", text, ui::unfadedColour(ImGuiCol_Text, 1.0f), 4.0f);
  y += step;
  x = o.x;
  const struct {
    const char* name;
    uint8_t value;
  } registers[] = {{"ORA", v.ora}, {"ORB", v.orb}, {"DDRA", v.ddra}, {"DDRB", v.ddrb},
                   {"ACR", v.acr}, {"IFR", v.ifr}, {"IER", v.ier}};
  for (const auto& r : registers) {
    std::snprintf(text, sizeof text, "$%02X", r.value);
    x += hw::field(list, ImVec2(x, y), r.name, text, rgb(GREEN), 4.0f) + 14.0f;
  }
  y += step;
  x = o.x;
  std::snprintf(text, sizeof text, "$%04X", v.t1Counter);
  x += hw::field(list, ImVec2(x, y), "T1", text, rgb(PURPLE), 4.0f) + 14.0f;
  std::snprintf(text, sizeof text, "$%04X", v.t1Latch);
  x += hw::field(list, ImVec2(x, y), "LATCH", text, rgb(PURPLE), 4.0f) + 14.0f;
  // With a latch of 0 the rate is left out, and the pills after it move left.
  if (v.t1Latch != 0) {
    // A free-running 6522 timer 1 repeats every latch + 2 clocks. A latch of $4E20 (20000) at
    // 1023000 gives 1023000 / 20002, about 51.1 Hz. The sound chip's clock stands for the VIA's
    // here.
    std::snprintf(text, sizeof text, "%.1f Hz", chip.clock / (v.t1Latch + 2.0));
    x += hw::field(list, ImVec2(x, y), "RATE", text, rgb(PURPLE), 4.0f, "0000.0 Hz") + 14.0f;
  }
  x += hw::pill(list, ImVec2(x, y - 2.0f), "RUN", v.t1Running, rgb(ORANGE)) + 6.0f;
  x += hw::pill(list, ImVec2(x, y - 2.0f), "FIRED", v.t1Fired, rgb(ORANGE)) + 6.0f;
  // Bit 6 is timer 1 in both registers, so this lights only when its flag is set and its interrupt
  // enabled.
  hw::pill(list, ImVec2(x, y - 2.0f), "T1 IRQ", (v.ier & 0x40) && (v.ifr & 0x40), rgb(RED));
  ImGui::SetCursorScreenPos(o);
  // Three rows, less the 6 pixel gap that step includes after the last one.
  ImGui::Dummy(ImVec2(width, 3 * step - 6.0f));
}

}  // namespace k7m::native
