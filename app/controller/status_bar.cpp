/*
 * Turns the machine's state into the status bar's texts and draws them with the drive lamps, a
 * volume control and the speed. The wording is settled first, without any drawing, and the bar is
 * then laid out by hand from the left with a running x, while the speed's place is measured from
 * the right edge. What remains between the two decides whether the menu hint and the volume group
 * appear. Clicks and slider moves leave through the action callbacks, and the returned layout
 * tells the caller where the parts landed.
 */
#include "app/controller/status_bar.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "app/ui/window_frame.h"

namespace k7m::native {

namespace {

constexpr float PADDING = 10.0f;
constexpr float FIELD_SPACING = 14.0f;
constexpr float SLIDER_WIDTH = 120.0f;

// Off wins over Paused, and both win over a clock figure.
std::string speedText(const StatusFacts& facts) {
  if (!facts.powered) return "Off";
  if (facts.paused) return "Paused";
  double mhz = facts.clockMhz;
  // The nominal clock already contains the multiplier, so only the measured share is applied:
  // 2.046 MHz at a ratio of 0.5 shows 1.023 MHz. A ratio of 0.99 lies within the tolerance and
  // leaves the nominal figure, as does a negative, unmeasured one.
  if (facts.speedRatio >= 0.0 && std::fabs(facts.speedRatio - 1.0) >= SPEED_TOLERANCE) mhz *= facts.speedRatio;
  char text[48];
  if (facts.multiplier >= 2 && !facts.iigs)
    std::snprintf(text, sizeof text, "%dx  %.3f MHz", facts.multiplier, mhz);
  else
    std::snprintf(text, sizeof text, "%.3f MHz", mhz);
  return text;
}

// The label starts 16 pixels right of the lamp's place, and the caller's advance of x counts on
// the same 16. The circle comes last because its height is taken from the label's item rectangle.
// The writing colour shows only on a lamp that is both present and active.
void drawLamp(ImDrawList* draw, const DriveLamp& lamp, ImVec2 at, ImU32 text, ImU32 dim) {
  ImGui::SetCursorScreenPos(at);
  ImGui::Dummy(ImVec2(12.0f, ImGui::GetTextLineHeight()));
  ImGui::SetCursorScreenPos(ImVec2(at.x + 16.0f, at.y));
  ImGui::PushStyleColor(ImGuiCol_Text, lamp.present ? text : dim);
  ImGui::TextUnformatted(lamp.label.c_str());
  ImGui::PopStyleColor();
  // Centred on the label as it was laid out on the bar's text line.
  const ImVec2 centre(at.x + 5.0f, (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) * 0.5f);
  if (!lamp.present) {
    draw->AddCircle(centre, 3.5f, IM_COL32(0x80, 0x80, 0x80, 0x46), 0, 1.2f);
  } else if (!lamp.active) {
    draw->AddCircleFilled(centre, 4.0f, IM_COL32(0x80, 0x80, 0x80, 0x8C));
  } else {
    draw->AddCircleFilled(centre, 4.0f, lamp.writing ? IM_COL32(0xE0, 0x3A, 0x3E, 0xFF) : IM_COL32(0x61, 0xBB, 0x46, 0xFF));
  }
}

}  // namespace

StatusTexts statusTexts(const StatusFacts& facts) {
  StatusTexts texts;
  if (facts.keyboardToMachine) {
    if (!facts.hasAppleKeys)
      texts.keys = "Alt keys are the game port buttons";
    else if (facts.commandIsOpenApple)
      texts.keys = "Super is Open Apple";
    else
      texts.keys = "Left Alt is Open Apple";
    // With the screen holding the keyboard, Ctrl is the Apple II's Control
    // key: the menus' Ctrl shortcuts take Super instead, or, where Super is
    // Open Apple, work once the keyboard has left the screen.
    texts.menuKeys = facts.commandIsOpenApple ? "Menu keys: click outside the screen first" : "Menu keys: Super, not Ctrl";
  }
  if (facts.cursorKeys) texts.joystick = "Cursor Keys as Joystick";
  texts.mouseCaptured = facts.mouseCaptured;
  // A captured mouse is reported even when the machine is off; the invitation to click needs a
  // powered machine with a mouse.
  if (facts.mouseCaptured)
    texts.mouse = "Mouse captured: Ctrl+Alt releases";
  else if (facts.machineHasMouse && facts.powered)
    texts.mouse = "Click the screen to use the mouse";
  texts.noAudio = !facts.audioRunning;
  // A missing audio device hides the muted state, since it is the reason for silence either way.
  if (!facts.audioRunning)
    texts.sound = "No audio device";
  else if (facts.muted)
    texts.sound = "Muted";
  texts.speed = speedText(facts);
  return texts;
}

StatusBarLayout drawStatusBar(const StatusFacts& facts, const StatusActions& actions) {
  StatusBarLayout layout;
  const StatusTexts texts = statusTexts(facts);
  // Measured before the frame padding below is pushed, so the bar's height follows the surrounding
  // style and not its own padding.
  const float barHeight = ImGui::GetFrameHeight() + 2.0f;
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(PADDING, 4.0f));
  const ImGuiWindowFlags flags =
      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_MenuBar;
  const bool open = ImGui::BeginViewportSideBar("##StatusBar", ImGui::GetMainViewport(), ImGuiDir_Down, barHeight, flags);
  if (open && ImGui::BeginMenuBar()) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
    const ImU32 dim = ImGui::GetColorU32(ImGuiCol_TextDisabled);
    const ImU32 checkMark = ImGui::GetColorU32(ImGuiCol_CheckMark);
    const float y = ImGui::GetCursorScreenPos().y;
    float x = ImGui::GetCursorScreenPos().x;
    // Places one text at x and moves x past it. An empty label returns early and so leaves no gap.
    auto field = [&](const std::string& label, ImU32 colour) {
      if (label.empty()) return;
      ImGui::SetCursorScreenPos(ImVec2(x, y));
      ImGui::PushStyleColor(ImGuiCol_Text, colour);
      ImGui::TextUnformatted(label.c_str());
      ImGui::PopStyleColor();
      x += ImGui::CalcTextSize(label.c_str()).x + FIELD_SPACING;
    };
    for (const DriveLamp& lamp : facts.lamps) {
      drawLamp(draw, lamp, ImVec2(x, y), text, dim);
      x += 16.0f + ImGui::CalcTextSize(lamp.label.c_str()).x + FIELD_SPACING;
    }
    field(texts.keys, dim);
    field(texts.joystick, checkMark);
    field(texts.mouse, texts.mouseCaptured ? ui::accentText(1.0f) : dim);
    field(texts.sound, texts.noAudio ? ImGui::GetColorU32(ImVec4(0.96f, 0.51f, 0.12f, 1.0f)) : dim);

    // The speed is drawn in this font, so its width must be measured in it too, or the text would
    // miss the right edge.
    ImGui::PushFont(ui::monoFont());
    const float speedWidth = ImGui::CalcTextSize(texts.speed.c_str()).x;
    ImGui::PopFont();
    // The content region is relative to the window, hence the window position added to get screen
    // coordinates.
    const float right =
        ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x - PADDING - speedWidth;

    const char* label = facts.muted ? "Muted" : "Volume";
    const float labelWidth = ImGui::CalcTextSize(label).x;
    // The menu keys' hint gives way to the volume group on a narrow bar.
    if (!texts.menuKeys.empty() &&
        x + ImGui::CalcTextSize(texts.menuKeys.c_str()).x + FIELD_SPACING < right - 22.0f - SLIDER_WIDTH - 8.0f - labelWidth)
      field(texts.menuKeys, dim);
    // With right at 900 and a label 42 wide, the group needs x below 900 - 22 - 120 - 8 - 42 =
    // 708. The hint above was held to the same limit including its own width, so drawing it cannot
    // push the group out.
    if (x < right - 22.0f - SLIDER_WIDTH - 8.0f - labelWidth) {
      const float groupX = x;
      ImGui::SetCursorScreenPos(ImVec2(groupX, y));
      ImGui::PushStyleColor(ImGuiCol_Text, facts.muted ? checkMark : dim);
      ImGui::TextUnformatted(label);
      ImGui::PopStyleColor();
      layout.volumeShown = true;
      // The item calls from here to the click test refer to the last item submitted, so no other
      // item may come between them and the label.
      layout.muteLeft = ImGui::GetItemRectMin().x;
      layout.muteRight = ImGui::GetItemRectMax().x;
      layout.middleY = (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) * 0.5f;
      if (ImGui::IsItemHovered()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        ui::SetTooltipInFront("%s", facts.muted ? "Click to hear the machine" : "Click to mute");
      }
      if (ImGui::IsItemClicked(ImGuiMouseButton_Left) && actions.toggleMute) actions.toggleMute();
      // The slider is taller than a text line and is centred in the bar by its frame height, which
      // now includes the pushed padding.
      ImGui::SetCursorScreenPos(ImVec2(groupX + labelWidth + 8.0f, ImGui::GetWindowPos().y +
                                                                        (barHeight - ImGui::GetFrameHeight()) * 0.5f));
      // The slider works in whole percent on a local copy rebuilt from the facts each frame, so a
      // change lasts only if setVolume stores it.
      float level = std::round(facts.volume * 100.0f);
      ImGui::SetNextItemWidth(SLIDER_WIDTH);
      // Snaps to steps of five before going back to a fraction: 63 / 5 = 12.6 rounds to 13, giving
      // 65 and so 0.65.
      if (ui::SliderFloat("##level", &level, 0.0f, 100.0f, "%.0f%%") && actions.setVolume)
        actions.setVolume(std::clamp(std::round(level / 5.0f) * 5.0f, 0.0f, 100.0f) / 100.0f);
      layout.sliderLeft = ImGui::GetItemRectMin().x;
      layout.sliderRight = ImGui::GetItemRectMax().x;
      x = groupX + labelWidth + 8.0f + SLIDER_WIDTH + 22.0f;
    }
    // When the fields on the left already reach past right, the speed follows them instead of
    // being drawn over them.
    ImGui::SetCursorScreenPos(ImVec2(std::max(x, right), y));
    ImGui::PushFont(ui::monoFont());
    ImGui::PushStyleColor(ImGuiCol_Text, facts.powered ? text : dim);
    ImGui::TextUnformatted(texts.speed.c_str());
    layout.speedLeft = ImGui::GetItemRectMin().x;
    layout.speedRight = ImGui::GetItemRectMax().x;
    // Without the volume label, the speed text supplies the bar's middle line.
    if (!layout.volumeShown) layout.middleY = (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) * 0.5f;
    ImGui::PopStyleColor();
    ImGui::PopFont();
    ImGui::EndMenuBar();
  }
  // ImGui wants End even when the bar's begin call returned false, unlike EndMenuBar, which
  // belongs only to a successful BeginMenuBar.
  ImGui::End();
  ImGui::PopStyleVar();
  return layout;
}

}  // namespace k7m::native
