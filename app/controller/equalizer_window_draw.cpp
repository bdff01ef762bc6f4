// The Equalizer window's drawing: the response curve, the band sliders and
// the footer with the preset pop-up.
#include "app/controller/equalizer_window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <imgui.h>

#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "app/ui/window_frame.h"

namespace k7m::native {

namespace {

constexpr float PLOT_WIDTH = 560.0f;
constexpr float PLOT_HEIGHT = 150.0f;
constexpr double CURVE_RATE = 48000.0;

// Worked out on each call, so the captions follow the current font size.
float smallSize() { return ImGui::GetFontSize() * 0.88f; }

// Text in a font at 0.88 of the current size; the font's own size is used
// when it is the monospaced one, so both line up in the caption rows.
void smallText(ImDrawList* draw, ImFont* font, const ImVec2& pos, ImU32 colour, const char* text) {
  draw->AddText(font, smallSize(), pos, colour, text);
}

ImVec2 smallTextSize(ImFont* font, const char* text) { return font->CalcTextSizeA(smallSize(), FLT_MAX, 0.0f, text); }

}  // namespace

// `changed` is cleared before the early return, so after each call it tells only of edits made in
// that call, and a closed window leaves it false.
void EqualizerWindow::draw(bool* open) {
  changed = false;
  if (open == nullptr || !*open) return;
  ui::BeforeWindow("Equalizer");
  if (ui::BeginWindow("Equalizer", open, ImGuiWindowFlags_AlwaysAutoResize)) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    smallText(draw, ImGui::GetFont(), ImGui::GetCursorScreenPos(), ImGui::GetColorU32(ImGuiCol_TextDisabled),
              "RESPONSE");
    // Text put straight into the draw list does not move the layout cursor, so this reserves its
    // line.
    ImGui::Dummy(ImVec2(0, smallSize() + 2.0f));
    drawResponse();
    ImGui::Dummy(ImVec2(0, 6));
    drawBands();
    ImGui::Dummy(ImVec2(0, 2));
    drawFooter(PLOT_WIDTH);
  }
  // Dear ImGui wants End for each Begin, also when the window is collapsed and its contents were
  // skipped.
  ImGui::End();
}

void EqualizerWindow::drawResponse() {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const bool dark = ui::isDark();
  draw->AddRectFilled(origin, ImVec2(origin.x + PLOT_WIDTH, origin.y + PLOT_HEIGHT),
                      IM_COL32(0, 0, 0, dark ? 0x5A : 0x12), 10.0f);
  // The margins leave room for the captions: 28 on the left for the levels, 16 at the bottom for
  // the frequencies. The plot itself is 150 - 10 - 16 = 124 high.
  const float left = origin.x + 28, right = origin.x + PLOT_WIDTH - 10;
  const float top = origin.y + 10, bottom = origin.y + PLOT_HEIGHT - 16;
  const float h = bottom - top;
  const ImU32 gridColour = dark ? IM_COL32(255, 255, 255, 0x16) : IM_COL32(0, 0, 0, 0x14);
  const ImU32 captionColour = ImGui::GetColorU32(ImGuiCol_TextDisabled);
  ImFont* mono = ui::monoFont();

  const int levels[5] = {-12, -6, 0, 6, 12};
  for (int i = 0; i < 5; ++i) {
    // Levels run upwards from the bottom: i = 0 is -12 dB, i = 2 lies 62 above it and is the
    // thicker 0 dB line, i = 4 is +12 dB at the top.
    const float y = bottom - h * static_cast<float>(i) / 4.0f;
    draw->AddLine(ImVec2(left, y), ImVec2(right, y), gridColour, levels[i] == 0 ? 1.5f : 1.0f);
    char text[8];
    std::snprintf(text, sizeof text, "%+d", levels[i]);
    const ImVec2 size = smallTextSize(mono, text);
    smallText(draw, mono, ImVec2(left - 6 - size.x, y - size.y * 0.5f), captionColour, text);
  }
  // Logarithmic axis from 20 Hz to 20 kHz, a ratio of 1000. 200 Hz gives log 10 / log 1000, a
  // third of the way across; frequencies outside are held at the edges.
  auto xOf = [&](double f) {
    return left + (right - left) * static_cast<float>(std::clamp(std::log(f / 20.0) / std::log(1000.0), 0.0, 1.0));
  };
  // Maps -12 to +12 dB onto the height: +6 dB gives 18 / 24, three quarters up. A response beyond
  // the range, as preamp and bands can add up to, runs along the edge.
  auto yOf = [&](double db) { return bottom - h * static_cast<float>(std::clamp((db + 12.0) / 24.0, 0.0, 1.0)); };
  for (int k = 0; k < Equalizer::BAND_COUNT; ++k) {
    const float x = xOf(Equalizer::FREQUENCIES[static_cast<size_t>(k)]);
    draw->AddLine(ImVec2(x, top), ImVec2(x, bottom), gridColour, 1.0f);
    const ImVec2 size = smallTextSize(mono, BAND_LABELS[static_cast<size_t>(k)]);
    smallText(draw, mono, ImVec2(x - size.x * 0.5f, bottom + 3), captionColour, BAND_LABELS[static_cast<size_t>(k)]);
  }

  const ImVec4 check = ImGui::GetStyleColorVec4(ImGuiCol_CheckMark);
  // With the equalizer off the curve is still drawn, but faint and in the caption colour.
  const ImU32 fill =
      ImGui::ColorConvertFloat4ToU32(ImVec4(check.x, check.y, check.z, settings.enabled ? 0.18f : 0.06f));
  const ImU32 line = settings.enabled ? ImGui::GetColorU32(ImGuiCol_CheckMark) : captionColour;
  const float zeroY = yOf(0.0);
  // The fill is drawn as one quadrilateral per segment; anti-aliased edges
  // would leave a seam between each pair.
  const ImDrawListFlags flags = draw->Flags;
  ImVec2 previous;
  for (int k = 0; k <= 160; ++k) {
    // Equal steps in k are equal steps across the logarithmic axis: k = 0 is 20 Hz, k = 80 about
    // 632 Hz in the middle, k = 160 is 20 kHz.
    const double f = 20.0 * std::pow(1000.0, k / 160.0);
    const ImVec2 point(xOf(f), yOf(Equalizer::responseDb(settings, CURVE_RATE, f)));
    // The first point has no predecessor and only starts the line.
    if (k > 0) {
      draw->Flags = flags & ~ImDrawListFlags_AntiAliasedFill;
      draw->AddQuadFilled(previous, point, ImVec2(point.x, zeroY), ImVec2(previous.x, zeroY), fill);
      // The flags go back before the line is drawn, so only the fill loses its smooth edges and
      // later drawing in this window is unaffected.
      draw->Flags = flags;
      draw->AddLine(previous, point, line, 2.0f);
    }
    previous = point;
  }
  // Claims the plot's area in the layout, which the draw list calls above did not do.
  ImGui::Dummy(ImVec2(PLOT_WIDTH, PLOT_HEIGHT));
}

void EqualizerWindow::drawBands() {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  ImFont* mono = ui::monoFont();
  const float monoLine = smallSize();
  const float sliderTop = origin.y + monoLine + 4;
  const float columnWidth = 48.8f;
  float labelsBottom = sliderTop + PLOT_HEIGHT;
  for (int i = 0; i < Equalizer::BAND_COUNT; ++i) {
    // Ten columns at this pitch fill the plot's width exactly: 9 * 56.8 + 48.8 = 560.
    const float x = origin.x + 56.8f * static_cast<float>(i);
    // A reference, so the slider below edits the working settings in place; the number above it
    // was formatted before this frame's drag.
    float& gain = settings.gains[static_cast<size_t>(i)];
    char text[16];
    std::snprintf(text, sizeof text, "%+.0f", static_cast<double>(gain));
    const ImVec2 textSize = smallTextSize(mono, text);
    // Only an exact zero is dimmed: a gain of 0.3 also prints as "+0" but keeps the accent colour.
    const ImU32 colour = gain == 0.0f ? ImGui::GetColorU32(ImGuiCol_TextDisabled) : ui::accentText(1.0f);
    smallText(draw, mono, ImVec2(x + (columnWidth - textSize.x) * 0.5f, origin.y), colour, text);

    ImGui::SetCursorScreenPos(ImVec2(x, sliderTop));
    // All ten sliders share the label "##band"; the pushed index keeps their Dear ImGui ids apart.
    ImGui::PushID(i);
    ImGui::BeginDisabled(!settings.enabled);
    if (ui::VSliderFloat("##band", &gain, -12.0f, 12.0f, ImVec2(columnWidth, PLOT_HEIGHT), 0.0f)) apply();
    ImGui::EndDisabled();
    ImGui::PopID();

    const char* label = BAND_LABELS[static_cast<size_t>(i)];
    const ImVec2 labelSize = ImGui::GetFont()->CalcTextSizeA(smallSize(), FLT_MAX, 0.0f, label);
    const float labelY = sliderTop + PLOT_HEIGHT + 2;
    draw->AddText(ImGui::GetFont(), smallSize(), ImVec2(x + (columnWidth - labelSize.x) * 0.5f, labelY),
                  ImGui::GetColorU32(ImGuiCol_TextDisabled), label);
    labelsBottom = std::max(labelsBottom, labelY + labelSize.y);
  }
  // The columns were placed by absolute positions, so the cursor is set below the tallest label.
  // The empty item after it makes the window's automatic size count that space.
  ImGui::SetCursorScreenPos(ImVec2(origin.x, labelsBottom + monoLine + 6));
  ImGui::Dummy(ImVec2(0, 0));
}

void EqualizerWindow::drawFooter(float width) {
  ImGui::BeginDisabled(!settings.enabled);
  ImGui::SetNextItemWidth(0.45f * width);
  if (ui::SliderFloat("Preamp", &settings.preamp, -12.0f, 12.0f, "%+.0f dB")) apply();
  ImGui::SameLine(0.0f, 14.0f);
  const char* current = presetName();
  if (ui::BeginPopUpButton("##preset", current, 150.0f)) {
    for (const Preset& preset : PRESETS) {
      // Comparing pointers is enough, since presetName returns the name held in PRESETS; "Custom"
      // matches no entry.
      const bool selected = preset.name == current;
      if (ImGui::Selectable(preset.name, selected)) {
        // A preset replaces the band gains only; the preamp stays as it was.
        settings.gains = preset.gains;
        apply();
      }
    }
    ui::EndPopUpButton();
  }
  // The disabled part ends before the switch, which must stay usable to turn the equalizer on
  // again.
  ImGui::EndDisabled();
  ImGui::SameLine();
  const float switchWidth = ui::SwitchWidth("Enabled");
  const float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x - switchWidth;
  // Pushes the switch to the right edge, unless the row is too narrow; then it stays beside the
  // pop-up.
  if (right > ImGui::GetCursorPosX()) ImGui::SetCursorPosX(right);
  if (ui::Switch("Enabled", &settings.enabled)) apply();
}

}  // namespace k7m::native
