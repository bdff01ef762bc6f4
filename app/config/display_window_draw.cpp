// The Display Settings window: presets gallery, profile buttons and the four
// pages of controls. What the controls do lives in display.cpp.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/config/display.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "app/ui/window_frame.h"
#include "app/ui/redraw.h"

namespace k7m::native {
namespace {

constexpr float CONTENT_WIDTH = 440.0f;
// The three buttons and the gaps between them: 64 + 6 + 92 + 6 + 72 = 240. drawPresetControls()
// right-aligns the row by this width, so a resized button needs a new sum.
constexpr float BUTTONS_WIDTH = 240.0f;
constexpr float CONTROL_LEFT = 140.0f;
constexpr float CONTROL_RIGHT_MARGIN = 14.0f;
constexpr float POPUP_WIDTH = CONTENT_WIDTH - CONTROL_LEFT - CONTROL_RIGHT_MARGIN;

// Indexed by monochromeMode. Entry 0 repeats the green because colorMode 0 alone also makes the
// preview monochrome, with monochromeMode still 0. The numbers are 0xRRGGBB and must pass through
// rgb() before they are drawn.
const ImU32 PHOSPHORS[] = {0x33FF66, 0x33FF66, 0xFFB000, 0xE8E8E8};
const ImU32 COLOUR_BARS[] = {0x61BB46, 0xFDB827, 0xF5821F, 0xE03A3E, 0x963D97, 0x009DDC};
// Word lengths in cells for the mock text. With a margin of 1.5 cells and one cell between words,
// the longest line ends at 1.5 + 4 + 7 + 2 + 5 + 3 = 22.5 of the 26 cells.
const std::vector<std::vector<int>> WORD_LINES = {{5, 3, 6}, {4, 7, 2, 5}, {6, 4}, {3, 5, 4}};

using ui::rgb;

int valueOf(const DisplayValues& values, const char* key, int fallback) {
  const auto found = values.find(key);
  return found != values.end() ? found->second : fallback;
}

float smallFontSize() { return ImGui::GetFontSize() * 0.88f; }

void smallText(ImDrawList* draw, ImVec2 position, ImU32 colour, const char* text) {
  draw->AddText(nullptr, smallFontSize(), position, colour, text);
}

// Paints a miniature of a look from its values alone, without the renderer. Mock text or colour
// bars come first, then scanlines, side shading and a glare, each blended over what lies below, so
// the order matters. A map without colorMode counts as 4, the DisplaySettings default.
void drawScreenPreview(ImDrawList* draw, ImVec2 min, ImVec2 max, const DisplayValues& values, float rounding) {
  const int colorMode = valueOf(values, "colorMode", 4);
  const int monochrome = valueOf(values, "monochromeMode", 0);
  const int scanlines = valueOf(values, "scanlines", 0);
  const int vignette = valueOf(values, "vignette", 0);
  const float width = max.x - min.x;
  const float height = max.y - min.y;
  const float line = height / 6.0f;
  draw->AddRectFilled(min, max, rgb(0x060607), rounding);
  draw->PushClipRect(ImVec2(min.x + 1, min.y + 1), ImVec2(max.x - 1, max.y - 1), true);
  if (colorMode == 0 || monochrome != 0) {
    // Keeps the index inside the table, since parseSetting() accepts numbers outside 0 to 3 as
    // well.
    const ImU32 phosphor = PHOSPHORS[std::clamp(monochrome, 0, 3)];
    const float cell = width / 26.0f;
    const auto word = [&](float x0, float x1, float y) {
      const ImVec2 a(min.x + x0, y), b(min.x + x1, y + 0.5f * line);
      draw->AddRectFilled(ImVec2(a.x - 1.5f, a.y - 1.5f), ImVec2(b.x + 1.5f, b.y + 1.5f), rgb(phosphor, 0x2D));
      draw->AddRectFilled(a, b, rgb(phosphor, 0xD8));
    };
    for (size_t i = 0; i < WORD_LINES.size(); ++i) {
      float x = 1.5f * cell;
      const float y = min.y + line * (static_cast<float>(i) + 0.8f);
      for (int cells : WORD_LINES[i]) {
        word(x, x + static_cast<float>(cells) * cell, y);
        x += static_cast<float>(cells + 1) * cell;
      }
    }
    word(1.5f * cell, 2.5f * cell, min.y + 4.8f * line);
    word(3.0f * cell, 4.0f * cell, min.y + 4.8f * line);
  } else {
    for (int i = 0; i < 6; ++i)
      draw->AddRectFilled(ImVec2(min.x, min.y + line * static_cast<float>(i)),
                          ImVec2(max.x, min.y + line * static_cast<float>(i + 1)), rgb(COLOUR_BARS[i]));
    if (colorMode == 3) {
      // Composite artefacts: each colour runs into the bar below.
      for (int i = 0; i < 5; ++i)
        draw->AddRectFilledMultiColor(ImVec2(min.x, min.y + line * (static_cast<float>(i) + 0.6f)),
                                      ImVec2(max.x, min.y + line * (static_cast<float>(i) + 1.4f)),
                                      rgb(COLOUR_BARS[i + 1], 0), rgb(COLOUR_BARS[i + 1], 0),
                                      rgb(COLOUR_BARS[i + 1], 0xCC), rgb(COLOUR_BARS[i + 1], 0xCC));
    } else if (colorMode == 1 || colorMode == 4) {
      for (float x = min.x + 6.0f; x < max.x; x += 6.0f)
        draw->AddLine(ImVec2(x, min.y), ImVec2(x, max.y), IM_COL32(0, 0, 0, 0x28));
    }
  }
  if (scanlines > 0) {
    // Strength becomes opacity: 30 gives 40 + 66 = 106, while 100 would give 260 and is capped at
    // 255.
    const int alpha = std::min(255, static_cast<int>(40 + 2.2 * scanlines));
    for (float y = min.y + 1.0f; y < max.y; y += 2.5f)
      draw->AddLine(ImVec2(min.x, y), ImVec2(max.x, y), IM_COL32(0, 0, 0, alpha));
  }
  if (vignette > 0) {
    // A vignette of 20 gives an edge alpha of 60; from 85 on the edge is solid black. The corner
    // colours run clockwise from the upper left, so the dark ones are first and last on the left
    // side and the middle two on the right.
    const int alpha = std::min(255, 3 * vignette);
    const float quarter = width * 0.25f;
    draw->AddRectFilledMultiColor(min, ImVec2(min.x + quarter, max.y), IM_COL32(0, 0, 0, alpha), IM_COL32(0, 0, 0, 0),
                                  IM_COL32(0, 0, 0, 0), IM_COL32(0, 0, 0, alpha));
    draw->AddRectFilledMultiColor(ImVec2(max.x - quarter, min.y), max, IM_COL32(0, 0, 0, 0), IM_COL32(0, 0, 0, alpha),
                                  IM_COL32(0, 0, 0, alpha), IM_COL32(0, 0, 0, 0));
  }
  draw->AddRectFilledMultiColor(min, ImVec2(max.x, min.y + height * 0.45f), IM_COL32(255, 255, 255, 0x1E),
                                IM_COL32(255, 255, 255, 0x1E), IM_COL32(255, 255, 255, 0), IM_COL32(255, 255, 255, 0));
  draw->PopClipRect();
  draw->AddRect(min, max, IM_COL32(0, 0, 0, 0xA0), rounding);
}

}  // namespace

void Display::drawWindow(bool* open) {
  ui::BeforeWindow("Display Settings");
  // ImGui needs End() for each window begun, even one that reports nothing to draw, hence the call
  // before returning.
  if (!ui::BeginWindow("Display Settings", open, ImGuiWindowFlags_AlwaysAutoResize)) {
    ImGui::End();
    return;
  }
  dialogAnchor.note();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 titleAt = ImGui::GetCursorScreenPos();
  smallText(draw, titleAt, ui::faintText(), "MONITOR");
  ImGui::Dummy(ImVec2(CONTENT_WIDTH, smallFontSize() + 4.0f));

  drawPresetControls();

  static const std::vector<std::string> PAGES = {"Picture", "CRT", "Signal", "Frame"};
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 60.0f);
  ui::SegmentedControl("##page", &page, PAGES, 320.0f);
  ImGui::Dummy(ImVec2(0, 4));
  page = std::clamp(page, 0, 3);
  drawPage(page);

  if (ui::Button("Reset to Defaults")) resetToDefaults();
  // Both dialogs run on each frame that draws the window's contents and open themselves when their
  // flag is set. The Delete button therefore only has to set openDelete.
  drawSaveAsPopup();
  drawDeletePopup();
  ImGui::End();
}

// Draws the gallery, then a row with text at the left and the profile buttons at the right. A
// status message replaces the description for as long as visibleStatus() returns one. Text wider
// than 440 - 240 - 16 = 184 pixels does not fit beside the buttons and is wrapped above them
// instead.
void Display::drawPresetControls() {
  drawGallery(CONTENT_WIDTH);
  ImGui::Dummy(ImVec2(0, 2));
  const DisplayState& state = current();
  const bool isProfile = findProfile(profiles, state.presetId) != nullptr;

  const std::string status = visibleStatus();
  const bool showStatus = !status.empty();
  if (showStatus) ui::changesAt(statusUntil);
  const std::string text = showStatus ? status : state.description(profiles);
  const ImU32 colour = showStatus ? rgb(0x61BB46) : ui::faintText();
  const float frame = ImGui::GetFrameHeight();
  const float textWidth = ImGui::CalcTextSize(text.c_str()).x;
  const bool onButtonRow = textWidth <= CONTENT_WIDTH - BUTTONS_WIDTH - 16.0f;
  if (!onButtonRow) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + CONTENT_WIDTH);
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
  }
  const ImVec2 row = ImGui::GetCursorScreenPos();
  const ImVec2 rowLocal = ImGui::GetCursorPos();
  if (onButtonRow)
    ImGui::GetWindowDrawList()->AddText(ImVec2(row.x, row.y + (frame - ImGui::GetFontSize()) * 0.5f), colour,
                                        text.c_str());

  ImGui::SetCursorPos(ImVec2(rowLocal.x + CONTENT_WIDTH - BUTTONS_WIDTH, rowLocal.y));
  ImGui::BeginDisabled(!canSaveProfile());
  if (ui::Button("Save", ImVec2(64, 0))) saveProfile();
  ImGui::EndDisabled();
  ImGui::SameLine(0, 6);
  if (ui::Button("Save As\u2026", ImVec2(92, 0))) beginSaveAs();
  ImGui::SameLine(0, 6);
  ImGui::BeginDisabled(!isProfile);
  if (ui::Button("Delete", ImVec2(72, 0))) openDelete = true;
  ImGui::EndDisabled();
  // The row was placed by hand, so the cursor is moved below it by hand too. The empty Dummy
  // submits an item there, which makes the auto-sized window take in the space.
  ImGui::SetCursorPos(ImVec2(rowLocal.x, rowLocal.y + frame + 8.0f));
  ImGui::Dummy(ImVec2(CONTENT_WIDTH, 0));
}

// Lays out four tiles to a row: built-in looks, saved profiles, then a Custom tile if that is the
// current state. At width 440 a tile is (440 - 24) / 4 = 104 wide. The height must match what
// drawTile() draws: the label, a case 0.68 times as high as wide, and 21 pixels for the gaps, 8
// above the case, 5 under it and 8 below the label.
void Display::drawGallery(float width) {
  const float tileWidth = (width - 24.0f) / 4.0f;
  const float tileHeight = smallFontSize() + 0.68f * (tileWidth - 20.0f) + 21.0f;
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  // A copy, so one selection holds for all tiles of the frame. A click is likewise only noted and
  // acted on once the loop over profiles is done.
  const std::string selectedId = current().presetId;
  int count = 0;
  std::string clicked;
  const auto place = [&](const std::string& id, const std::string& label, const DisplayValues& values) {
    const ImVec2 at(origin.x + static_cast<float>(count % 4) * (tileWidth + 8.0f),
                    origin.y + static_cast<float>(count / 4) * (tileHeight + 8.0f));
    // The Custom tile ignores clicks: it shows the settings already in force and has no stored
    // look behind it.
    if (drawTile(id, label, values, id == selectedId, at, ImVec2(tileWidth, tileHeight)) && id != "custom")
      clicked = id;
    ++count;
  };
  for (const MonitorPreset& preset : monitorPresets()) place(preset.id, preset.name, preset.values);
  for (const DisplayProfile& profile : profiles) {
    const bool dirty = profile.id == selectedId && current().profileDirty;
    place(profile.id, dirty ? profile.name + " \u2022" : profile.name, profile.values);
  }
  if (selectedId == "custom") place("custom", "Custom", captureValues(current().settings));
  // Rounds up: 6 tiles give 9 / 4 = 2 rows, 9 tiles give 12 / 4 = 3. The tiles sit at absolute
  // positions, so one Dummy claims their whole area and the next item lands below.
  const int rows = (count + 3) / 4;
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(ImVec2(width, static_cast<float>(rows) * tileHeight + static_cast<float>(rows - 1) * 8.0f));
  if (!clicked.empty()) chooseTile(clicked);
}

bool Display::drawTile(const std::string& id, const std::string& label, const DisplayValues& values, bool selected,
                       ImVec2 position, ImVec2 size) {
  // The tiles share the button name "##tile", so this id is what tells them apart for ImGui. It
  // has to differ between any two tiles.
  ImGui::PushID(id.c_str());
  ImGui::SetCursorScreenPos(position);
  const bool pressed = ImGui::InvisibleButton("##tile", size);
  const bool hovered = ImGui::IsItemHovered();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 end(position.x + size.x, position.y + size.y);
  const ImU32 accent = ImGui::GetColorU32(ImGuiCol_CheckMark);
  if (selected) {
    draw->AddRectFilled(position, end, ui::scaleAlpha(accent, 0.12f), 9.0f);
    draw->AddRect(position, end, accent, 9.0f, 0, 2.0f);
  } else {
    const ImU32 fill =
        ui::isDark() ? IM_COL32(255, 255, 255, hovered ? 0x12 : 0x08) : IM_COL32(0, 0, 0, hovered ? 0x0E : 0x06);
    draw->AddRectFilled(position, end, fill, 9.0f);
    draw->AddRect(position, end, ImGui::GetColorU32(ImGuiCol_Border), 9.0f, 0, 1.0f);
  }

  const float length = size.x - 20.0f;
  const ImVec2 caseMin(position.x + 10.0f, position.y + 8.0f);
  const ImVec2 caseMax(caseMin.x + length, caseMin.y + 0.68f * length);
  draw->AddRectFilled(ImVec2(caseMin.x, caseMin.y + 2.0f), ImVec2(caseMax.x, caseMax.y + 2.0f), IM_COL32(0, 0, 0, 0x3C),
                      6.0f);
  draw->AddRectFilled(caseMin, caseMax, rgb(0x2A2A2D), 6.0f);
  draw->AddRect(caseMin, caseMax, IM_COL32(255, 255, 255, 0x1A), 6.0f);
  // A case 84 pixels wide gets an inset of 5.04; the floor of 4 is for narrower ones. The corner
  // radius grows with curvature, from 2 at 0 to 6.8 at 100.
  const float inset = std::max(0.06f * length, 4.0f);
  const float rounding = 2.0f + 0.048f * static_cast<float>(valueOf(values, "curvature", 0));
  drawScreenPreview(draw, ImVec2(caseMin.x + inset, caseMin.y + inset), ImVec2(caseMax.x - inset, caseMax.y - inset),
                    values, rounding);

  const float fontSize = smallFontSize();
  const float labelWidth = ImGui::GetFont()->CalcTextSizeA(fontSize, FLT_MAX, 0.0f, label.c_str()).x;
  // Centres the label but keeps 6 pixels free at the left. On a 104-pixel tile a 60-pixel label
  // starts at 22, a 120-pixel one at 6 with its end clipped.
  const float labelX = position.x + std::max(6.0f, (size.x - labelWidth) * 0.5f);
  draw->PushClipRect(ImVec2(position.x + 6.0f, position.y), ImVec2(end.x - 6.0f, end.y), true);
  draw->AddText(nullptr, fontSize, ImVec2(labelX, caseMax.y + 5.0f),
                selected ? ui::accentText(1.0f) : ImGui::GetColorU32(ImGuiCol_Text), label.c_str());
  draw->PopClipRect();

  if (selected) {
    const ImVec2 centre(position.x + size.x - 10.0f, position.y + 10.0f);
    draw->AddCircleFilled(centre, 7.0f, accent);
    const ImVec2 tick[] = {ImVec2(centre.x - 3.0f, centre.y), ImVec2(centre.x - 1.0f, centre.y + 2.5f),
                           ImVec2(centre.x + 3.0f, centre.y - 2.5f)};
    draw->AddPolyline(tick, 3, IM_COL32_WHITE, 0, 1.6f);
  }
  ImGui::PopID();
  return pressed;
}

// Starts a titled box whose height is unknown until its rows are laid out. The draw list is
// therefore split: rows go to channel 1, and endGroup() later paints the box into channel 0,
// beneath them, and merges the two. ImGui does not nest such splits, so a group must be ended
// before the next one begins.
void Display::beginGroup(const char* title, float width) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  smallText(ImGui::GetWindowDrawList(), ImVec2(at.x + 4.0f, at.y), ui::faintText(), title);
  ImGui::Dummy(ImVec2(width, smallFontSize() + 6.0f));
  const ImVec2 top = ImGui::GetCursorScreenPos();
  groupX = top.x;
  groupY = top.y;
  groupWidth = width;
  rowStarted = false;
  ImGui::GetWindowDrawList()->ChannelsSplit(2);
  ImGui::GetWindowDrawList()->ChannelsSetCurrent(1);
}

// Begins a row: stores its top in rowY, draws a hairline above it unless it is the group's first,
// and leaves the cursor where the control goes. endRow() has to follow, as it works from rowY.
void Display::rowLabel(const char* label, const char* tip) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  rowY = ImGui::GetCursorScreenPos().y;
  if (rowStarted)
    draw->AddLine(ImVec2(groupX + 12.0f, rowY), ImVec2(groupX + groupWidth - 12.0f, rowY),
                  ui::scaleAlpha(ImGui::GetColorU32(ImGuiCol_Text), 0.08f));
  rowStarted = true;
  const float frame = ImGui::GetFrameHeight();
  const float top = rowY + 4.0f;
  draw->AddText(ImVec2(groupX + 12.0f, top + (frame - ImGui::GetFontSize()) * 0.5f), ImGui::GetColorU32(ImGuiCol_Text),
                label);
  // The label is only drawn and is no ImGui item, so hovering is tested by hand, over a strip from
  // 12 to 132 pixels that stops short of the control at 140.
  if (tip != nullptr && ui::IsHoveringRect(ImVec2(groupX + 12.0f, top), ImVec2(groupX + 12.0f + 120.0f, top + frame)))
    ui::SetTooltipInFront("%s", tip);
  ImGui::SetCursorScreenPos(ImVec2(groupX + CONTROL_LEFT, top));
}

void Display::endRow() {
  ImGui::SetCursorScreenPos(ImVec2(groupX, rowY + ImGui::GetFrameHeight() + 8.0f));
  ImGui::Dummy(ImVec2(groupWidth, 0));
}

// Edits one setting between 0 and 100, found by its key. The slider writes straight into the
// current state, so the new number is already stored when changed() gets the key. A key missing
// from settingFields() leaves a row with just its label.
void Display::sliderRow(const char* label, const char* key, const char* tip) {
  rowLabel(label, tip);
  const auto field = findSettingField(key);
  if (field) {
    int& value = current().settings.*(field->member);
    ImGui::SetNextItemWidth(groupWidth - CONTROL_LEFT - CONTROL_RIGHT_MARGIN);
    if (ui::SliderInt((std::string("##") + key).c_str(), &value, 0, 100, "%d%%")) changed(key);
  }
  endRow();
}

void Display::endGroup() {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->ChannelsSetCurrent(0);
  // The Dummy in the last endRow() added one item spacing below the row; taking it off ends the
  // box at the row's edge.
  const float bottom = ImGui::GetCursorScreenPos().y - ImGui::GetStyle().ItemSpacing.y;
  const ImVec2 min(groupX, groupY), max(groupX + groupWidth, bottom);
  draw->AddRectFilled(min, max, ui::isDark() ? IM_COL32(255, 255, 255, 0x0A) : IM_COL32(0, 0, 0, 0x08), 9.0f);
  draw->AddRect(min, max, ImGui::GetColorU32(ImGuiCol_Border), 9.0f, 0, 1.0f);
  draw->ChannelsMerge();
  ImGui::Dummy(ImVec2(0, 4));
}

void Display::drawPage(int which) {
  DisplaySettings& s = current().settings;
  switch (which) {
    case 0: {
      beginGroup("CALIBRATION", CONTENT_WIDTH);
      sliderRow("Brightness", "brightness", nullptr);
      sliderRow("Contrast", "contrast", nullptr);
      sliderRow("Saturation", "saturation", nullptr);
      endGroup();
      beginGroup("PIXELS", CONTENT_WIDTH);
      rowLabel("Phosphor", nullptr);
      ImGui::SetNextItemWidth(POPUP_WIDTH);
      // The list index is the stored value itself, so the order of MONOCHROME_MODES must follow
      // the setting's numbering.
      if (ui::PopUpButton("##phosphor", &s.monochromeMode, MONOCHROME_MODES, 4)) changed("monochromeMode");
      endRow();
      rowLabel("Sharp Pixels", nullptr);
      ImGui::SetCursorScreenPos(ImVec2(groupX + groupWidth - CONTROL_RIGHT_MARGIN - ui::SwitchWidth("##sharp"),
                                       ImGui::GetCursorScreenPos().y));
      bool sharp = s.sharpPixels != 0;
      if (ui::Switch("##sharp", &sharp)) {
        s.sharpPixels = sharp ? 1 : 0;
        changed("sharpPixels");
      }
      endRow();
      sliderRow("Edge Sharpness", "sharpness",
                "How hard the seam is between two source dots when the picture is magnified. 0 is plain bilinear; "
                "100 keeps each dot flat. Has no effect with Sharp Pixels on.");
      sliderRow("Color Bleed", "colorBleed", "Colour blending between scanlines, as a tube's phosphors overlap.");
      endGroup();
      break;
    }
    case 1: {
      beginGroup("THE TUBE", CONTENT_WIDTH);
      sliderRow("Screen Curvature", "curvature", nullptr);
      sliderRow("Scanlines", "scanlines", nullptr);
      sliderRow("Beam Bloom", "beamBloom",
                "How much a bright line's beam spot widens over a dark one's. Shows through the scanlines.");
      sliderRow("Phosphor Glow", "phosphorGlow", nullptr);
      sliderRow("Vignette", "vignette", nullptr);
      sliderRow("Burn In", "burnIn", nullptr);
      endGroup();
      beginGroup("THE MASK", CONTENT_WIDTH);
      sliderRow("Shadow Mask", "shadowMask", nullptr);
      rowLabel("Mask Type", nullptr);
      ImGui::SetNextItemWidth(POPUP_WIDTH);
      if (ui::PopUpButton("##masktype", &s.maskType, MASK_TYPES, 2)) changed("maskType");
      endRow();
      sliderRow("RGB Offset", "rgbOffset", nullptr);
      sliderRow("Flicker", "flicker", nullptr);
      endGroup();
      break;
    }
    case 2: {
      beginGroup("INTERFERENCE", CONTENT_WIDTH);
      sliderRow("Static Noise", "staticNoise", nullptr);
      sliderRow("Jitter", "jitter", nullptr);
      sliderRow("Horizontal Sync", "horizontalSync", nullptr);
      sliderRow("Glowing Line", "glowingLine", nullptr);
      sliderRow("Ambient Light", "ambientLight", nullptr);
      endGroup();
      break;
    }
    default: {
      beginGroup("AROUND THE PICTURE", CONTENT_WIDTH);
      sliderRow("Screen Border", "overscan", nullptr);
      sliderRow("Bezel Width", "screenInset", nullptr);
      rowLabel("Bezel Color", nullptr);
      const float frame = ImGui::GetFrameHeight();
      const float swatchWidth = 1.6f * frame;
      ImGui::SetCursorScreenPos(
          ImVec2(groupX + groupWidth - CONTROL_RIGHT_MARGIN - swatchWidth, ImGui::GetCursorScreenPos().y));
      // Unpacked anew on each frame because ColorPicker3() works in floats from 0 to 1: 0xC8
      // becomes 200 / 255, about 0.784.
      float colour[3] = {static_cast<float>((s.bezelColor >> 16) & 0xFF) / 255.0f,
                         static_cast<float>((s.bezelColor >> 8) & 0xFF) / 255.0f,
                         static_cast<float>(s.bezelColor & 0xFF) / 255.0f};
      ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6.0f);
      if (ImGui::ColorButton("##bezel", ImVec4(colour[0], colour[1], colour[2], 1.0f), ImGuiColorEditFlags_NoTooltip,
                             ImVec2(swatchWidth, frame)))
        ImGui::OpenPopup("##bezelpicker");
      ImGui::PopStyleVar();
      if (ui::BeginPopupInFront("##bezelpicker")) {
        if (ImGui::ColorPicker3(
                "##picker", colour,
                ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoLabel | ImGuiColorEditFlags_NoSidePreview)) {
          // Adding 0.5 rounds to the nearest step, so a channel that was not moved survives the
          // round trip: 0.784 * 255 + 0.5 is about 200.4 and gives 200 again.
          const auto channel = [](float value) { return static_cast<int>(value * 255.0f + 0.5f) & 0xFF; };
          s.bezelColor = (channel(colour[0]) << 16) | (channel(colour[1]) << 8) | channel(colour[2]);
          changed("bezelColor");
        }
        ImGui::EndPopup();
      }
      endRow();
      endGroup();
      break;
    }
  }
}

// Runs one popup in two steps, told apart by pendingReplace. While it is empty the popup asks for
// a name; otherwise it asks whether the profile of that name may be replaced.
void Display::drawSaveAsPopup() {
  const char* title = "Save Display Profile";
  // The flag is cleared only when OpenQuestion() returns true, so an opening that did not happen
  // is tried again next frame.
  if (openSaveAs && ui::OpenQuestion(title)) openSaveAs = false;
  dialogAnchor.placeNext();
  ui::QuestionInFront();
  if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  const bool escape = ImGui::IsKeyPressed(ImGuiKey_Escape);
  if (pendingReplace.empty()) {
    ImGui::TextUnformatted("Save the current display settings as:");
    // Gives the field the keyboard when the popup appears and once more on request. Clearing the
    // flag keeps focus from being forced on each frame.
    if (ImGui::IsWindowAppearing() || refocusName) ImGui::SetKeyboardFocusHere();
    refocusName = false;
    ImGui::SetNextItemWidth(280);
    const bool entered =
        ImGui::InputText("##name", nameBuffer, sizeof nameBuffer, ImGuiInputTextFlags_EnterReturnsTrue);
    if (!saveAsError.empty()) ImGui::TextColored(ImVec4(0.88f, 0.23f, 0.24f, 1.0f), "%s", saveAsError.c_str());
    const bool save = ui::Button("Save", ImVec2(100, 0), ui::ButtonKind::Prominent);
    ImGui::SameLine();
    const bool cancel = ui::Button("Cancel", ImVec2(100, 0));
    // The popup closes only if confirmSaveAs() succeeds and leaves pendingReplace empty. If a name
    // is pending by then, the popup stays open and the next frame asks about replacing; on a plain
    // failure the name step stays.
    if ((save || entered) && confirmSaveAs() && pendingReplace.empty()) {
      ImGui::CloseCurrentPopup();
    } else if (cancel || escape) {
      ImGui::CloseCurrentPopup();
    } else if (save || entered) {
      // Enter and the button both take the keyboard from the field; it gets
      // it back when it shows again, at once or after the question.
      refocusName = true;
    }
  } else {
    // Searching by id brings up the stored spelling: typing "my tv" shows "My TV". Without a match
    // the pending name is shown.
    const DisplayProfile* existing = findProfile(profiles, profileId(pendingReplace));
    ImGui::Text("A profile called \"%s\" already exists. Replace it?",
                existing != nullptr ? existing->name.c_str() : pendingReplace.c_str());
    const bool replace = ui::Button("Replace", ImVec2(100, 0), ui::ButtonKind::Prominent);
    ImGui::SameLine();
    const bool cancel = ui::Button("Cancel", ImVec2(100, 0));
    if (replace) {
      confirmReplace();
      ImGui::CloseCurrentPopup();
    } else if (cancel || escape) {
      // Goes back to the name step instead of closing. nameBuffer is not touched here, so the
      // typed name can be corrected.
      pendingReplace.clear();
    }
  }
  ImGui::EndPopup();
}

void Display::drawDeletePopup() {
  const char* title = "Delete Display Profile";
  if (openDelete && ui::OpenQuestion(title)) openDelete = false;
  dialogAnchor.placeNext();
  ui::QuestionInFront();
  if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  // Looked up afresh on each frame. If the selection is no longer a saved profile the dialog
  // closes itself, and EndPopup() is still due because the popup had begun.
  const DisplayProfile* profile = findProfile(profiles, current().presetId);
  if (profile == nullptr) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  ImGui::Text("Delete the profile \"%s\"? The current picture will not change.", profile->name.c_str());
  const bool remove = ui::Button("Delete", ImVec2(100, 0));
  ImGui::SameLine();
  const bool cancel = ui::Button("Cancel", ImVec2(100, 0));
  if (remove) {
    // profile points into the profiles vector, which this call may change, so it must not be used
    // from here on.
    deleteSelectedProfile();
    ImGui::CloseCurrentPopup();
  } else if (cancel || ImGui::IsKeyPressed(ImGuiKey_Escape)) {
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

}  // namespace k7m::native
