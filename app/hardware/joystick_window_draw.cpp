/*
 * Draws the Joystick window and takes pointer input from it. Each frame draw() shows either the
 * Apple joystick with its read-outs or the two joyport sticks, then the inputs panel. Pointer
 * input is left in fields that update() reads, and the values and lit switches shown are the ones
 * update() worked out, so a press goes through update() before it lights up. The option widgets
 * edit the joystick's fields in place. Shapes go straight to the draw list and take no layout
 * space, so each section ends with a Dummy that reserves its area.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>

#include <imgui_internal.h>

#include "app/hardware/hardware_drawing.h"
#include "app/hardware/joystick.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "app/ui/window_frame.h"

namespace k7m::native {

using hw::rgb;

namespace {

// The fixed positions below add up to this width: the right-hand column starts at 274 and is 306
// wide, and the second joyport stick ends at 570.
constexpr float CONTENT_WIDTH = 580.0f;
constexpr float TRAIL_SECONDS = 0.45f;

void handCursorWhenHovered() {
  // The active test keeps the hand while a press is dragged off the item.
  if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
}

void glow(ImDrawList* list, ImVec2 centre, const float* radii, int count, uint32_t colour) {
  // The circles share a centre and overlap, so the colour builds up towards the middle and fades
  // out at the largest radius.
  for (int i = 0; i < count; ++i) list->AddCircleFilled(centre, radii[i], rgb(colour, 0x14), 32);
}

void smallHeading(ImDrawList* list, ImVec2 at, const char* text) {
  list->AddText(ImGui::GetFont(), ImGui::GetFontSize() * 0.88f, at, ui::secondaryText(), text);
}

}  // namespace

void Joystick::draw(bool* open) {
  // A closed window must let go of everything. update() goes on reading these fields, so a button
  // held at closing would otherwise stay pressed in the machine.
  if (open == nullptr || !*open) {
    dragging = false;
    mouseButtons[0] = mouseButtons[1] = mouseButtons[2] = false;
    mouseMasks[0] = mouseMasks[1] = 0;
    return;
  }
  ui::BeforeWindow("Joystick");
  if (ui::BeginWindow("Joystick", open, ImGuiWindowFlags_AlwaysAutoResize)) {
    // Centres the 340 wide control: (580 - 340) / 2 = 120.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 120.0f);
    // Writes device directly; the next update() sees that it differs from lastDevice and changes
    // the device in the machine.
    ui::SegmentedControl("##device", &device, {"Apple Joystick", "Sirius Joyport"}, 340.0f);
    // Gives the self-sizing window the same width for both devices.
    ImGui::Dummy(ImVec2(CONTENT_WIDTH, 10.0f));
    if (device == 1) {
      drawJoyport();
    } else {
      // Taken before the joystick is drawn, because its button moves the cursor. The right-hand
      // column and the final Dummy are placed from here.
      const ImVec2 origin = ImGui::GetCursorScreenPos();
      ImGui::PushID("apple");
      drawAppleJoystick();
      ImGui::PopID();
      ImDrawList* list = ImGui::GetWindowDrawList();
      const float left = origin.x + 274.0f;
      const float barWidth = 306.0f;
      float y = origin.y;
      static const char* LABELS[] = {"PADDLE 0  \xC2\xB7  X", "PADDLE 1  \xC2\xB7  Y"};
      static const char* ADDRESSES[] = {"$C064", "$C065"};
      for (int i = 0; i < 2; ++i) {
        smallHeading(list, ImVec2(left, y), LABELS[i]);
        const ImVec2 addressSize = hw::monoText(ADDRESSES[i]);
        list->AddText(hw::mono(), hw::monoSize(0.88f), ImVec2(left + barWidth - addressSize.x, y), ui::secondaryText(),
                      ADDRESSES[i]);
        char value[16];
        std::snprintf(value, sizeof value, "%3d", paddles[i]);
        list->AddText(hw::mono(), 26.0f, ImVec2(left, y + 16.0f), ImGui::GetColorU32(ImGuiCol_Text), value);
        // The room for three digits is used whatever the value, so the time beside it doesn't
        // shift.
        const float digits = hw::mono()->CalcTextSizeA(26.0f, 1000.0f, 0.0f, "000").x;
        char timer[24];
        // Takes 11 cycles for each count at 1.023 MHz: a paddle at 128 gives 1408 cycles, shown as
        // 1.38 ms.
        std::snprintf(timer, sizeof timer, "%.2f ms", paddles[i] * 11.0 / 1.023 / 1000.0);
        list->AddText(hw::mono(), hw::monoSize(1.0f), ImVec2(left + digits + 12.0f, y + 16.0f + 9.0f),
                      ui::secondaryText(), timer);
        const float barTop = y + 16.0f + 34.0f;
        list->AddRectFilled(ImVec2(left, barTop), ImVec2(left + barWidth, barTop + 6.0f),
                            ui::unfadedColour(ImGuiCol_Text, 0.10f), 3.0f);
        // At least as wide as the bar is high, so the rounded ends keep their shape at value 0.
        const float fill = std::max(paddles[i] / 255.0f * barWidth, 6.0f);
        list->AddRectFilled(ImVec2(left, barTop), ImVec2(left + fill, barTop + 6.0f), ui::accentColour(), 3.0f);
        // A tick at half of the 306 wide bar marks the centre.
        list->AddLine(ImVec2(left + 153.0f, barTop - 3.0f), ImVec2(left + 153.0f, barTop + 9.0f),
                      ui::unfadedColour(ImGuiCol_Text, 0.25f));
        y = barTop + 6.0f + 24.0f;
      }
      smallHeading(list, ImVec2(left, y), "PUSHBUTTONS");
      static const char* BUTTON_LABELS[] = {"PB0", "PB1", "PB2"};
      static const char* BUTTON_ADDRESSES[] = {"$C061", "$C062", "$C063"};
      static const char* BUTTON_TIPS[] = {"Pushbutton 0: the Open Apple key on a //e",
                                          "Pushbutton 1: the Closed Apple key on a //e",
                                          "Pushbutton 2: a third button, on the connector only"};
      const bool dark = ui::isDark();
      for (int i = 0; i < 3; ++i) {
        // Three columns of 102 fill the 306 wide area, with centres at 51, 153 and 255.
        const ImVec2 centre(left + (i + 0.5f) * 102.0f, y + 42.0f);
        ImGui::PushID(i);
        ImGui::SetCursorScreenPos(ImVec2(centre.x - 24.0f, centre.y - 24.0f));
        ImGui::InvisibleButton("##button", ImVec2(48, 48));
        // True for as long as the pointer holds the button, and set again each frame, so letting
        // go needs no extra step.
        mouseButtons[i] = ImGui::IsItemActive();
        if (ImGui::IsItemHovered()) {
          ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
          if (ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal)) ui::SetTooltipInFront("%s", BUTTON_TIPS[i]);
        }
        ImGui::PopID();
        // The combined state from update(), so a pad's button lights the cap as well as a click
        // does.
        const bool set = buttons[i];
        list->AddCircleFilled(centre, 23.0f, rgb(dark ? 0x101010 : 0x9A9280), 40);
        list->AddCircleFilled(ImVec2(centre.x, centre.y + 2.0f), 19.0f, IM_COL32(0, 0, 0, 0x50), 40);
        // A pressed cap sinks a little, and its glow and highlights move with it.
        const ImVec2 cap(centre.x, centre.y + (set ? 1.5f : 0.0f));
        if (set) {
          static const float RADII[] = {30.5f, 28.0f, 25.5f, 23.0f, 20.5f};
          glow(list, cap, RADII, 5, 0xE03A3E);
        }
        list->AddCircleFilled(cap, 18.0f, rgb(set ? 0xF03C34 : 0x2A2A2C), 40);
        list->AddCircleFilled(ImVec2(cap.x - 6.0f, cap.y - 7.0f), 4.0f, IM_COL32(255, 255, 255, 0x30), 16);
        list->AddCircleFilled(ImVec2(cap.x - 3.0f, cap.y - 10.0f), 1.8f, IM_COL32(255, 255, 255, 0x50), 12);
        const ImVec2 labelSize = hw::monoText(BUTTON_LABELS[i], 1.0f);
        list->AddText(hw::mono(), hw::monoSize(1.0f), ImVec2(centre.x - labelSize.x * 0.5f, centre.y + 38.0f - 8.0f),
                      set ? rgb(0xE03A3E) : ui::unfadedColour(ImGuiCol_Text, 0.85f), BUTTON_LABELS[i]);
        const ImVec2 addressSize = hw::monoText(BUTTON_ADDRESSES[i]);
        list->AddText(hw::mono(), hw::monoSize(0.88f), ImVec2(centre.x - addressSize.x * 0.5f, centre.y + 52.0f - 6.0f),
                      ui::secondaryText(), BUTTON_ADDRESSES[i]);
      }
      const float drivenY = y + 106.0f;
      smallHeading(list, ImVec2(left, drivenY), "DRIVEN BY");
      float chipX = left;
      // Starts after Centred, so no chip is lit when nothing drives the stick. The loop needs the
      // Source values to stay consecutive.
      for (int source = Mouse; source <= Gamepad; ++source) {
        const char* name = sourceName(source);
        const ImVec2 size = ImGui::CalcTextSize(name);
        const ImVec2 min(chipX, drivenY + 16.0f);
        const ImVec2 max(chipX + size.x + 16.0f, min.y + size.y + 6.0f);
        const bool lit = paddleSource == source;
        const ImU32 fill = lit ? ui::accentColour() : ui::unfadedColour(ImGuiCol_Text, 0.07f);
        list->AddRectFilled(min, max, fill, (max.y - min.y) * 0.5f);
        list->AddText(ImVec2(min.x + 8.0f, min.y + 3.0f), lit ? ui::textOn(fill) : ui::secondaryText(), name);
        chipX = max.x + 6.0f;
      }
      // At least 258, which clears the joystick's case and its shadow, or more if the chips reach
      // lower with a large font.
      const float bottom = std::max(origin.y + 258.0f, drivenY + 16.0f + ImGui::GetFontSize() + 6.0f);
      // Goes back to the start so that one Dummy covers both columns and the layout continues
      // below the taller one.
      ImGui::SetCursorScreenPos(origin);
      ImGui::Dummy(ImVec2(CONTENT_WIDTH, bottom - origin.y));
    }
    ImGui::Dummy(ImVec2(1, 6));
    drawInputs();
  }
  // ImGui needs End() after every Begin, even when the window is collapsed and nothing was drawn.
  ImGui::End();
}

void Joystick::drawAppleJoystick() {
  ImDrawList* list = ImGui::GetWindowDrawList();
  // Everything in the case is placed from this corner, so it has to be read before the button
  // below moves the cursor.
  const ImVec2 o = ImGui::GetCursorScreenPos();
  const auto at = [o](float x, float y) { return ImVec2(o.x + x, o.y + y); };
  // The case.
  list->AddRectFilled(at(0, 4), at(250, 254), IM_COL32(0, 0, 0, 0x32), 22.0f);
  list->AddRectFilled(at(0, 0), at(250, 250), rgb(0xD8D0BE), 22.0f);
  list->AddRectFilledMultiColor(at(6, 6), at(244, 125), IM_COL32(255, 255, 255, 0x24), IM_COL32(255, 255, 255, 0x24),
                                IM_COL32(255, 255, 255, 0), IM_COL32(255, 255, 255, 0));
  list->AddRect(at(0, 0), at(250, 250), rgb(0x8C8472), 22.0f, 0, 1.2f);
  const float screws[4][2] = {{16, 16}, {234, 16}, {16, 234}, {234, 234}};
  for (const auto& s : screws) {
    list->AddCircleFilled(at(s[0], s[1]), 4.0f, rgb(0xB4AB96), 16);
    list->AddLine(at(s[0] - 2.5f, s[1] + 2.5f), at(s[0] + 2.5f, s[1] - 2.5f), rgb(0x7E7664), 1.2f);
  }
  // The plate.
  list->AddRectFilled(at(31, 31), at(219, 219), rgb(0x9E9580), 16.0f);
  list->AddRectFilled(at(34, 34), at(216, 216), rgb(0x22201C), 14.0f);
  // The inner plate's side, 216 - 34. It is also the scale between pixels and the 0 to 1 range of
  // stickX and stickY.
  constexpr float PLATE = 182.0f;
  const ImVec2 plate = at(34, 34);
  // Lines at a quarter, half and three quarters of the plate, with the middle pair brighter to
  // mark the centre.
  for (int i = 1; i <= 3; ++i) {
    const float d = PLATE * i / 4.0f;
    const ImU32 line = IM_COL32(255, 255, 255, i == 2 ? 0x22 : 0x0E);
    list->AddLine(ImVec2(plate.x + d, plate.y + 6), ImVec2(plate.x + d, plate.y + PLATE - 6), line);
    list->AddLine(ImVec2(plate.x + 6, plate.y + d), ImVec2(plate.x + PLATE - 6, plate.y + d), line);
  }
  const float small = hw::monoSize(0.88f);
  list->AddText(hw::mono(), small, ImVec2(plate.x + 6, plate.y + PLATE - small - 4), IM_COL32(255, 255, 255, 0x46),
                "0");
  const ImVec2 top = hw::monoText("255");
  list->AddText(hw::mono(), small, ImVec2(plate.x + PLATE - top.x - 6, plate.y + PLATE - small - 4),
                IM_COL32(255, 255, 255, 0x46), "255");
  // Input.
  ImGui::InvisibleButton("##stick", ImVec2(250, 250));
  // Input is read before the trail and the stick are drawn, so both follow the pointer in the same
  // frame.
  if (ImGui::IsItemActive()) {
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    // The item stays active when the pointer leaves it, so the position is clamped and the stick
    // rests on the edge. A pointer 45.5 pixels into the plate gives 0.25, which updatePaddles
    // turns into 64.
    stickX = std::clamp((mouse.x - plate.x) / PLATE, 0.0f, 1.0f);
    stickY = std::clamp((mouse.y - plate.y) / PLATE, 0.0f, 1.0f);
    // Tells updatePaddles to take the stick position as input instead of setting it.
    dragging = true;
  } else if (dragging) {
    // This branch runs once, on release, and springs the stick back to the centre. From then on
    // updatePaddles places it from the keys, the pad or the centre value.
    dragging = false;
    stickX = stickY = 0.5f;
  }
  if (ImGui::IsItemHovered() && !dragging) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  // The trail.
  const ImVec2 knob(plate.x + stickX * PLATE, plate.y + stickY * PLATE);
  const double now = ImGui::GetTime();
  // A point is added only after a move of more than a pixel, so a resting stick doesn't fill the
  // queue. Points go in by time, so the old ones are all at the front.
  if (trail.empty() || std::hypot(trail.back().position.x - knob.x, trail.back().position.y - knob.y) > 1.0f)
    trail.push_back({knob, now});
  while (!trail.empty() && now - trail.front().time > TRAIL_SECONDS) trail.pop_front();
  const ImVec4 accent = ImGui::GetStyleColorVec4(ImGuiCol_CheckMark);
  // Each point is joined to the one before it, so a single point draws nothing.
  for (size_t i = 1; i < trail.size(); ++i) {
    const float life = 1.0f - static_cast<float>(now - trail[i].time) / TRAIL_SECONDS;
    ImVec4 colour = accent;
    colour.w *= std::clamp(0.8f * life, 0.0f, 1.0f);
    list->AddLine(trail[i - 1].position, trail[i].position, ImGui::ColorConvertFloat4ToU32(colour),
                  1.0f + 3.0f * std::max(life, 0.0f));
  }
  // The stick.
  const ImVec2 centre(plate.x + PLATE * 0.5f, plate.y + PLATE * 0.5f);
  // Painted from the bottom up: socket, shaft, shadow, knob and highlights. Changing the order
  // would put the shaft over the knob.
  list->AddCircleFilled(centre, 26.0f, rgb(0x151412), 40);
  list->AddCircle(centre, 26.0f, IM_COL32(255, 255, 255, 0x18), 40);
  // A wide dark line under a narrow light one makes the shaft look round.
  list->AddLine(centre, knob, rgb(0x101010), 9.0f);
  list->AddLine(centre, knob, rgb(0x5A5A5E), 3.0f);
  list->AddCircleFilled(ImVec2(knob.x + 2, knob.y + 3), 17.0f, IM_COL32(0, 0, 0, 0x50), 32);
  list->AddCircleFilled(knob, 17.0f, rgb(0x1C1C1E), 32);
  list->AddCircleFilled(ImVec2(knob.x - 5, knob.y - 6), 5.0f, IM_COL32(255, 255, 255, 0x22), 16);
  list->AddCircleFilled(ImVec2(knob.x - 3, knob.y - 9), 2.0f, IM_COL32(255, 255, 255, 0x40), 12);
}

void Joystick::drawCX40(int stick, ImVec2 offset, float size) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  // Read before the buttons below move the cursor, since offset is counted from where the caller
  // left it.
  const ImVec2 o(ImGui::GetCursorScreenPos().x + offset.x, ImGui::GetCursorScreenPos().y + offset.y);
  const auto at = [o](float x, float y) { return ImVec2(o.x + x, o.y + y); };
  // The switches update() settled on, so the drawing also shows what the keys and pads do.
  const int mask = masks[stick];
  list->AddRectFilled(at(0, 4), at(size, size + 4), IM_COL32(0, 0, 0, 0x3C), 18.0f);
  list->AddRectFilled(at(0, 0), at(size, size), rgb(0x1D1C1B), 18.0f);
  list->AddRectFilledMultiColor(at(2, 2), at(size - 2, size * 0.45f), IM_COL32(255, 255, 255, 0x12),
                                IM_COL32(255, 255, 255, 0x12), IM_COL32(255, 255, 255, 0), IM_COL32(255, 255, 255, 0));
  list->AddRect(at(0, 0), at(size, size), IM_COL32(255, 255, 255, 0x1E), 18.0f);
  // Nine grooves, spread from 0.2 to 0.8 of the width.
  for (int i = 0; i <= 8; ++i) {
    const float x = size * (0.2f + 0.075f * i);
    list->AddLine(at(x, size - 22), at(x, size - 12), IM_COL32(255, 255, 255, 0x16), 1.5f);
  }
  // Fire button.
  const ImVec2 fire = at(34, 34);
  ImGui::SetCursorScreenPos(ImVec2(fire.x - 22, fire.y - 22));
  ImGui::InvisibleButton("##fire", ImVec2(44, 44));
  // The joyport sticks share these flags with the first two Apple pushbuttons. Only one device is
  // drawn at a time, so they don't clash.
  mouseButtons[stick] = ImGui::IsItemActive();
  handCursorWhenHovered();
  // The fire bit of the joyport mask.
  const bool fired = (mask & 16) != 0;
  list->AddCircleFilled(fire, 20.0f, rgb(0x0E0E0D), 32);
  const ImVec2 cap(fire.x, fire.y + (fired ? 1.5f : 0.0f));
  if (fired) {
    static const float RADII[] = {27.5f, 25.0f, 22.5f, 20.0f, 17.5f};
    glow(list, cap, RADII, 5, 0xE03A3E);
  }
  list->AddCircleFilled(cap, 15.0f, rgb(fired ? 0xF03C34 : 0xB2221E), 32);
  // The well and its arrows.
  const ImVec2 centre = at(0.55f * size, 0.55f * size);
  // At the size of 258 that drawJoyport passes, the well has a radius of about 70 and its centre
  // lies about 142 from the corner.
  const float r = 0.27f * size;
  list->AddCircleFilled(centre, r + 8.0f, rgb(0x2B2A28), 48);
  list->AddCircleFilled(centre, r, rgb(0x0E0E0D), 48);
  struct Arrow {
    int bit;
    float dx, dy;
  };
  // Mask bit and direction for up, down, left and right; up is -1 because screen y grows
  // downwards.
  static const Arrow ARROWS[] = {{1, 0, -1}, {2, 0, 1}, {4, -1, 0}, {8, 1, 0}};
  for (const Arrow& a : ARROWS) {
    // The tip lies 28 pixels outside the well and the base 18, so each arrow is 10 long.
    const ImVec2 tip(centre.x + a.dx * (r + 22.0f + 6.0f), centre.y + a.dy * (r + 22.0f + 6.0f));
    const ImVec2 base(centre.x + a.dx * (r + 22.0f - 4.0f), centre.y + a.dy * (r + 22.0f - 4.0f));
    // The direction turned by a quarter, which gives the two base corners 7 pixels to either side.
    const ImVec2 side(-a.dy * 7.0f, a.dx * 7.0f);
    const bool lit = (mask & a.bit) != 0;
    if (lit) {
      static const float RADII[] = {16.0f, 13.5f, 11.0f, 8.5f, 6.0f};
      glow(list, ImVec2((tip.x + base.x) * 0.5f, (tip.y + base.y) * 0.5f), RADII, 5, 0x61BB46);
    }
    list->AddTriangleFilled(tip, ImVec2(base.x + side.x, base.y + side.y), ImVec2(base.x - side.x, base.y - side.y),
                            lit ? rgb(0x61BB46) : IM_COL32(255, 255, 255, 0x2D));
  }
  // Input.
  const float half = r + 24.0f;
  // The square reaches 24 pixels past the well to take in most of the arrows. Its corner overlaps
  // the fire button's area slightly, where the fire button gets the click because it was submitted
  // first.
  ImGui::SetCursorScreenPos(ImVec2(centre.x - half, centre.y - half));
  ImGui::InvisibleButton("##push", ImVec2(2 * half, 2 * half));
  if (ImGui::IsItemActive()) {
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    // Divided by the radius, as joyportMaskFromPointer expects. With a radius of about 70, the
    // first 24 pixels or so around the centre close no switch.
    mouseMasks[stick] = joyportMaskFromPointer((mouse.x - centre.x) / r, (mouse.y - centre.y) / r);
  } else {
    // Cleared on release, as update() would otherwise keep holding the last direction.
    mouseMasks[stick] = 0;
  }
  handCursorWhenHovered();
  // The stick leans the way the switches are closed.
  const float lx = static_cast<float>(((mask >> 3) & 1) - ((mask >> 2) & 1));
  // Down minus up gives -1, 0 or 1, in the same way as right minus left above.
  const float ly = static_cast<float>(((mask >> 1) & 1) - (mask & 1));
  // Makes a diagonal lean reach as far as a straight one, and the lower limit of 1 avoids dividing
  // by zero at rest. Mask 9, up and right, has a length of 1.41 and moves the knob about half the
  // radius each way.
  const float length = std::max(std::sqrt(lx * lx + ly * ly), 1.0f);
  const ImVec2 knob(centre.x + lx / length * 0.7f * r, centre.y + ly / length * 0.7f * r);
  list->AddLine(centre, knob, rgb(0x0A0A0A), 10.0f);
  list->AddCircleFilled(ImVec2(knob.x + 2, knob.y + 3), 0.42f * r, IM_COL32(0, 0, 0, 0x60), 32);
  list->AddCircleFilled(knob, 0.42f * r, rgb(0x222222), 32);
  list->AddCircleFilled(ImVec2(knob.x - 0.14f * r, knob.y - 0.16f * r), 0.12f * r, IM_COL32(255, 255, 255, 0x28), 16);
  char label[24];
  std::snprintf(label, sizeof label, "STICK %d", stick + 1);
  list->AddText(ImGui::GetFont(), ImGui::GetFontSize() * 0.88f, at(size - 56, 14), IM_COL32(255, 255, 255, 0x6E),
                label);
}

void Joystick::drawJoyport() {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  ImDrawList* list = ImGui::GetWindowDrawList();
  // Two sticks of 258 fit the content width: the first ends at 268 and the second at 570.
  const float xs[2] = {10.0f, 312.0f};
  for (int stick = 0; stick < 2; ++stick) {
    // Both sticks use the same button labels, so the index has to be part of their ids, or ImGui
    // would mix them up.
    ImGui::PushID(stick);
    // drawCX40 places itself from the cursor and then moves it, so the cursor is reset for each
    // stick.
    ImGui::SetCursorScreenPos(origin);
    drawCX40(stick, ImVec2(xs[stick], 0), 258.0f);
    ImGui::PopID();
    static const char* CHIPS[] = {"UP", "DN", "LT", "RT", "FIRE"};
    static const int BITS[] = {1, 2, 4, 8, 16};
    float x = origin.x + xs[stick] + 4.0f;
    // Ten pixels below the stick's shadow, which ends at 262.
    const float y = origin.y + 272.0f;
    // The chips follow one another by their measured widths and light from the same mask as the
    // drawn stick.
    for (int i = 0; i < 5; ++i) {
      const ImVec2 size = hw::monoText(CHIPS[i], 1.0f);
      const ImVec2 min(x, y), max(x + size.x + 12.0f, y + size.y + 6.0f);
      const bool lit = (masks[stick] & BITS[i]) != 0;
      const ImU32 fill = lit ? rgb(BITS[i] == 16 ? 0xE03A3E : 0x61BB46) : ui::unfadedColour(ImGuiCol_Text, 0.07f);
      list->AddRectFilled(min, max, fill, 6.0f);
      list->AddText(hw::mono(), hw::monoSize(1.0f), ImVec2(x + 6.0f, y + 3.0f),
                    lit ? ui::textOn(fill) : ui::secondaryText(), CHIPS[i]);
      x = max.x + 6.0f;
    }
    list->AddText(ImVec2(origin.x + xs[stick] + 4.0f, y + 30.0f),
                  stickSources[stick] != Centred ? ui::accentText(1.0f) : ui::secondaryText(),
                  sourceName(stickSources[stick]));
  }
  ImGui::SetCursorScreenPos(origin);
  // The source line starts at 302, so this leaves 4 pixels and one line of text for it.
  ImGui::Dummy(ImVec2(CONTENT_WIDTH, 306.0f + ImGui::GetTextLineHeight()));
}

void Joystick::drawInputs() {
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float frame = ImGui::GetFrameHeight();
  // Without a pad one row is still needed for the message.
  const int rows = std::max(static_cast<int>(pads.size()), 1);
  // The background is drawn before the rows, so the height is worked out in advance. Any change to
  // the steps of y below has to be matched here.
  float height = 2 * frame + 16 + 10 + 12;
  // One row for the dead zone slider, plus the pad rows or the message.
  if (gamepads) height += (rows + 1) * (frame + 8);
  list->AddRectFilled(origin, ImVec2(origin.x + CONTENT_WIDTH, origin.y + height), ui::cardFill(), 10.0f);
  list->AddRect(origin, ImVec2(origin.x + CONTENT_WIDTH, origin.y + height), ImGui::GetColorU32(ImGuiCol_Border),
                10.0f);
  const float left = origin.x + 16.0f;
  const float right = origin.x + CONTENT_WIDTH - 16.0f;
  float y = origin.y + 14.0f;
  list->AddText(ImVec2(left, y), ImGui::GetColorU32(ImGuiCol_Text), "Cursor keys");
  list->AddText(ImGui::GetFont(), ImGui::GetFontSize() * 0.88f, ImVec2(left, y + ImGui::GetTextLineHeight() + 2.0f),
                ui::secondaryText(), "The arrows still reach the machine's keyboard too.");
  // Both switches have the label ##switch, so each needs its own id scope to work separately.
  ImGui::PushID("Cursor keys");
  ImGui::SetCursorScreenPos(ImVec2(right - ui::SwitchWidth("##switch"), y));
  ui::Switch("##switch", &cursorKeys);
  ImGui::PopID();
  y += frame + 22.0f;
  list->AddText(ImVec2(left, y + (frame - ImGui::GetTextLineHeight()) * 0.5f), ImGui::GetColorU32(ImGuiCol_Text),
                "Gamepads");
  ImGui::PushID("Gamepads");
  ImGui::SetCursorScreenPos(ImVec2(right - ui::SwitchWidth("##switch"), y));
  // Once off, the next update() empties pads and the stick no longer follows them.
  ui::Switch("##switch", &gamepads);
  ImGui::PopID();
  if (gamepads) {
    y += frame + 6.0f;
    list->AddText(ImVec2(left, y + (frame - ImGui::GetTextLineHeight()) * 0.5f), ui::secondaryText(), "Deadzone");
    ImGui::SetCursorScreenPos(ImVec2(origin.x + 90.0f, y));
    ImGui::SetNextItemWidth(CONTENT_WIDTH - 90.0f - 50.0f);
    // The same limits that are applied when the saved setting is loaded.
    ui::SliderFloat("##deadzone", &deadzone, 0.0f, 0.5f, "%.2f");
    y += frame + 8.0f;
    if (pads.empty()) {
      ImGui::SetCursorScreenPos(ImVec2(left, y + (frame - ImGui::GetTextLineHeight()) * 0.5f));
      ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(ui::secondaryText()),
                         "No gamepad connected. Plug one in or pair it in the Bluetooth settings.");
    }
    for (size_t i = 0; i < pads.size(); ++i) {
      const Pad& pad = pads[i];
      const float half = frame * 0.5f;
      const ImVec2 centre(left + half, y + half);
      list->AddCircleFilled(centre, half, ui::unfadedColour(ImGuiCol_Text, 0.10f), 24);
      // The ring grows with the dead zone: the default 0.1 covers a fifth of the circle's radius,
      // and the slider's maximum of 0.5 fills it.
      list->AddCircle(centre, half * deadzone * 2.0f, ui::unfadedColour(ImGuiCol_Text, 0.25f), 24);
      // Shows the raw reading before the dead zone is taken off, so drift stays visible. Full
      // deflection on one axis lands at 0.42 of the frame height, inside the circle's 0.5.
      list->AddCircleFilled(ImVec2(centre.x + pad.leftX * 0.42f * frame, centre.y + pad.leftY * 0.42f * frame), 3.5f,
                            ui::accentColour(), 12);
      float x = left + frame + 10.0f;
      for (bool pressed : {pad.a, pad.b}) {
        list->AddCircleFilled(ImVec2(x + 5.0f, centre.y), 5.0f,
                              pressed ? rgb(0xE03A3E) : ui::unfadedColour(ImGuiCol_Text, 0.12f), 12);
        x += 14.0f;
      }
      list->AddText(ImVec2(x + 6.0f, y + (frame - ImGui::GetTextLineHeight()) * 0.5f),
                    ImGui::GetColorU32(ImGuiCol_Text), pad.name.c_str());
      // The role depends on the device and on how many pads there are, so it is looked up again
      // each frame.
      const char* role = gamepadRole(device, static_cast<int>(i), static_cast<int>(pads.size()));
      list->AddText(ImVec2(right - ImGui::CalcTextSize(role).x, y + (frame - ImGui::GetTextLineHeight()) * 0.5f),
                    ui::secondaryText(), role);
      y += frame + 8.0f;
    }
  }
  // The rows moved the cursor, so it goes back and one Dummy reserves the whole panel.
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(ImVec2(CONTENT_WIDTH, height));
}

}  // namespace k7m::native
