// The profiler window's drawing: header and timeline, all read from the model
// and the copies the refresh made. The views and the detail panel are drawn
// in profiler_window_draw_views.cpp and profiler_window_draw_detail.cpp.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <numeric>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/profiler/profiler_window.h"
#include "app/profiler/profiler_window_draw.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "app/ui/window_frame.h"

namespace k7m::native {

namespace profiler_draw {

// Falls back to the font in use when the theme has no monospaced one, so callers can push the
// result and pop it again without testing for null.
ImFont* mono() { return ui::monoFont() ? ui::monoFont() : ImGui::GetFont(); }

// The text goes out unformatted, so a percent sign in it is printed as it stands and not read as a
// format.
void monoText(const std::string& text, ImU32 colour) {
  ImGui::PushFont(mono());
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

// Draws a small rounded label on the line of the item before it, in text at 0.88 of the font size.
// The pill is centred on the line's height and then lowered by a point.
void chip(const char* text, ImU32 colour) {
  ImGui::SameLine(0, 6);
  const float size = ImGui::GetFontSize() * 0.88f;
  const ImVec2 t = ImGui::GetFont()->CalcTextSizeA(size, FLT_MAX, 0, text);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const float line = ImGui::GetTextLineHeight();
  const ImVec2 min(pos.x, pos.y + (line - t.y - 2) * 0.5f + 1);
  const ImVec2 max(min.x + t.x + 10, min.y + t.y + 2);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(min, max, ui::scaleAlphaStyled(colour, 0.22f), (max.y - min.y) * 0.5f);
  draw->AddText(ImGui::GetFont(), size, ImVec2(min.x + 5, min.y + 1), colour, text);
  // Drawing through the draw list does not move the layout, so this claims the pill's width and
  // one line's height for whatever follows.
  ImGui::Dummy(ImVec2(max.x - min.x, line));
}

// Going back through GetColorU32 multiplies the result by the style's alpha, so a mixed colour
// fades along with disabled or translucent widgets.
ImU32 mix(ImU32 a, ImU32 b, float t) {
  return ImGui::GetColorU32(ui::mix(ImGui::ColorConvertU32ToFloat4(a), ImGui::ColorConvertU32ToFloat4(b), t));
}

}  // namespace profiler_draw

using profiler_draw::mix;
using profiler_draw::mono;
using profiler_draw::monoText;
using profiler_draw::NONE;

// Bands 0 to 6 are the routines in model.bandAddresses, in that order; 7 and any other value take
// the faint text colour used for everything else. The timeline, its tooltip and the legend all ask
// here, which keeps their colours in step.
ImU32 ProfilerWindow::bandColour(int band) const {
  switch (band) {
    case 0:
      return ui::paletteColour(5);
    case 1:
      return ui::paletteColour(2);
    case 2:
      return ui::paletteColour(0);
    case 3:
      return ui::paletteColour(4);
    case 4:
      return ui::paletteColour(1);
    case 5:
      return ui::paletteColour(3);
    case 6:
      return mix(ui::paletteColour(5), ui::paletteColour(0), 0.5f);
    default:
      return ui::textColour(0.22f);
  }
}

// A routine with a band of its own keeps the timeline's colour. Any other gets a hue hashed from
// its address, so it looks the same at each drawing, and neighbouring addresses land apart:
// address 1 gives hue 279 of 360, address 2 gives 335. The multiplication is meant to wrap at 32
// bits. Only saturation and brightness depend on the theme.
ImU32 ProfilerWindow::colourFor(uint32_t address) const {
  if (const ProfileModel::Function* f = model.function(address); f && f->band >= 0) return bandColour(f->band);
  uint32_t h = address * 2654435761u;
  h ^= h >> 15;
  const float hue = float(h % 360) / 360.0f;
  const bool dark = ui::isDark();
  float r, g, b;
  ImGui::ColorConvertHSVtoRGB(hue, dark ? 0.35f : 0.30f, dark ? 0.55f : 0.86f, r, g, b);
  return ImGui::GetColorU32(ImVec4(r, g, b, 1.0f));
}

void ProfilerWindow::draw(bool* open) {
  if (open == nullptr || !*open) return;
  // Comes before anything is drawn, so the whole window shows one state of the model. A closed
  // window has already returned and copies nothing.
  refresh(false);
  ui::BeforeWindow("Profiler");
  ImGui::SetNextWindowSize(ImVec2(1180, 760), ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowSizeConstraints(ImVec2(760, 460), ImVec2(FLT_MAX, FLT_MAX));
  if (ui::BeginWindow("Profiler", open)) {
    drawHeader();
    // The empty page needs all three: no cycles, no frames and no recording under way. Once
    // recording starts the timeline takes its place and says that it is waiting.
    if (!(model.allCycles > 0) && model.frames.empty() && !recording) {
      drawEmpty();
    } else {
      drawTimeline();
      drawLegend();
      ImGui::Dummy(ImVec2(0, 2));
      // The detail panel keeps 340 points and the view gets the rest, but at least 200: with 1160
      // points available and a spacing of 8, the view is 812 wide.
      const float width = std::max(ImGui::GetContentRegionAvail().x - 340 - ImGui::GetStyle().ItemSpacing.x, 200.0f);
      ImGui::BeginChild("##main", ImVec2(width, 0), ImGuiChildFlags_None,
                        view == 2 ? ImGuiWindowFlags_NoScrollWithMouse : 0);
      switch (view) {
        case 1:
          drawCallTree();
          break;
        case 2:
          drawFlame();
          break;
        case 3:
          drawHot();
          break;
        default:
          drawFunctions();
          break;
      }
      ImGui::EndChild();
      ImGui::SameLine();
      ImGui::PushStyleColor(ImGuiCol_ChildBg, ImGui::GetColorU32(ImGuiCol_FrameBg, 0.55f));
      ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 8);
      ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(14, 12));
      // A child without a border ignores WindowPadding unless this flag is given, so the padding
      // pushed above depends on it.
      ImGui::BeginChild("##detail", ImVec2(0, 0), ImGuiChildFlags_AlwaysUseWindowPadding);
      drawDetail();
      ImGui::EndChild();
      ImGui::PopStyleVar(2);
      ImGui::PopStyleColor();
    }
  }
  // Dear ImGui wants End for each Begin, even when Begin reports that the window is collapsed, so
  // this stays outside the condition.
  ImGui::End();
}

void ProfilerWindow::drawHeader() {
  const float frame = ImGui::GetFrameHeight();
  const char* label = recording ? "Stop" : "Record";
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  // Adds up to the positions used below: 8 points, the disc's half frame height, 8 more, the
  // label, then 14 on the right. The label is drawn at 16 points plus half a frame height from the
  // left edge, so a change to one needs the other changed too.
  const float width = frame * 0.5f + 16 + ImGui::CalcTextSize(label).x + 14;
  const bool clicked = ImGui::InvisibleButton("##record", ImVec2(width, frame));
  const bool hovered = ImGui::IsItemHovered(), held = ImGui::IsItemActive();
  if (hovered) ui::SetTooltipInFront("%s", recording ? "Stop recording" : "Start a new recording");
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImU32 red = ui::paletteColour(3);
  ImU32 fill = ImGui::GetColorU32(held ? ImGuiCol_ButtonActive : hovered ? ImGuiCol_ButtonHovered : ImGuiCol_Button);
  if (recording) fill = mix(red, IM_COL32(0, 0, 0, 255), held ? 0.25f : hovered ? 0.12f : 0.0f);
  draw->AddRectFilled(pos, ImVec2(pos.x + width, pos.y + frame), fill, frame * 0.5f);
  const ImVec2 c(pos.x + 8 + frame * 0.25f, pos.y + frame * 0.5f);
  ImU32 labelColour = ui::textColour();
  if (recording) {
    const ImU32 on = ui::textOn(red);
    draw->AddRectFilled(ImVec2(c.x - 3.5f, c.y - 3.5f), ImVec2(c.x + 3.5f, c.y + 3.5f), on, 1.5f);
    // Swings between 0 and 1 about 0.7 times a second, taking the ring's radius from 7 to 8 points
    // and its opacity from 0.25 to 0.60.
    const float p = 0.5f + 0.5f * std::sin(float(ImGui::GetTime()) * 2 * IM_PI * 0.7f);
    draw->AddCircle(c, 7 + p, ui::scaleAlphaStyled(on, 0.25f + 0.35f * p), 0, 1.5f);
    labelColour = on;
  } else {
    draw->AddCircleFilled(c, 5.5f, red);
  }
  draw->AddText(ImVec2(c.x + frame * 0.25f + 8, pos.y + (frame - ImGui::GetFontSize()) * 0.5f), labelColour, label);
  // Acted on once the button is drawn, so the button still shows the old state in this drawing
  // while the rest of the header already follows the new one.
  if (clicked) toggleRecording();
  ImGui::SameLine();
  ImGui::BeginDisabled(recording || (!(model.allCycles > 0) && model.frames.empty()));
  if (ui::Button("Clear")) clearRecording();
  ImGui::EndDisabled();
  ImGui::SameLine(0, 18);
  ImGui::AlignTextToFramePadding();
  ImGui::PushFont(mono());
  if (recording) {
    ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(red), "REC");
    ImGui::SameLine(0, 8);
  }
  // Turns cycles into seconds, with zero for a clock rate not above zero. At 1,023,000 cycles a
  // second, 76,725,000 cycles are 75 seconds and read "1:15.00".
  const double seconds = clockRate > 0 ? recordedCycles / clockRate : 0.0;
  ImGui::Text("%d:%05.2f", int(seconds / 60), std::fmod(seconds, 60.0));
  if (ImGui::IsItemHovered()) {
    if (iigs) {
      ui::SetTooltipInFront("Machine time recorded. Cycles are the 65C816's own, told in time at the %.2f MHz they "
                            "averaged",
                            clockRate / 1e6);
    } else {
      ui::SetTooltipInFront("Machine time recorded");
    }
  }
  ImGui::PopFont();
  ImGui::SameLine(0, 14);
  ImGui::TextDisabled("%s frames  %s instructions", profileCount(double(model.coveredFrames)).c_str(),
                      profileCount(double(instructions)).c_str());
  // Both flags may be set; the state's load then wins, here and in the tooltip. A new recording
  // hides the notice.
  if ((stoppedAtRebuild || stoppedAtLoad) && !recording) {
    ImGui::SameLine(0, 10);
    ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(ui::paletteColour(1)),
                       stoppedAtLoad ? "Stopped at the state's load" : "Stopped at the rebuild");
    if (ImGui::IsItemHovered())
      ui::SetTooltipInFront(!stoppedAtLoad ? "The recording holds the build that ran, under its names; record again "
                                             "for the new one"
                            : stateUnnamed ? "The recording holds the build that ran before the state was loaded, "
                                             "under its names; the state kept none, so a recording of it names its "
                                             "routines by their addresses"
                                           : "The recording holds the build that ran before the state was loaded, "
                                             "under its names; record again for the state's");
  }
  if (treeFull) {
    ImGui::SameLine(0, 10);
    ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(ui::paletteColour(1)), "Tree full");
    if (ImGui::IsItemHovered())
      ui::SetTooltipInFront("The call tree reached %zu paths; newer paths are charged to their deepest known caller",
                        Profiler::MAX_NODES);
  }
  if (model.range) {
    ImGui::SameLine(0, 14);
    char text[96];
    std::snprintf(text, sizeof text, "Frames %llu to %llu  ×", (unsigned long long)model.range->first,
                  (unsigned long long)model.range->second);
    ImGui::PushStyleColor(ImGuiCol_Text, ui::accentText(1.0f));
    ImGui::PushStyleColor(ImGuiCol_Button, ui::accentText(0.18f));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ui::accentText(0.30f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ui::accentText(0.30f));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, frame * 0.5f);
    if (ImGui::Button(text)) {
      // Setting the range is followed by a rebuild here and in the timeline, so that what the
      // model adds up matches the frames chosen.
      model.setRange(std::nullopt);
      model.rebuild();
    }
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(4);
    if (ImGui::IsItemHovered()) ui::SetTooltipInFront("Looking at these frames alone; click to see the whole recording");
  }
  ImGui::SameLine();
  const float right = ImGui::GetWindowContentRegionMax().x;
  // Sets the view switch (380) and the filter (170) with their gap of 12 against the right edge,
  // but never less than 12 points past what is already on the line. With the edge at 1160 they
  // start at 598; in a narrow window they move right instead of covering the counters.
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX() + 12, right - 380 - 170 - 12));
  static const std::vector<std::string> VIEWS = {"Routines", "Call Tree", "Flame Graph", "Hot Lines"};
  // The callback is optional, and calling an empty std::function throws, hence the test.
  if (ui::SegmentedControl("##view", &view, VIEWS, 380) && settingsChanged) settingsChanged();
  ImGui::SameLine(0, 12);
  char buffer[64];
  // The field edits a copy of at most 63 bytes, refilled from the filter at each drawing. A longer
  // filter would be shown cut, but is replaced only once the user types.
  std::snprintf(buffer, sizeof buffer, "%s", filter.c_str());
  ImGui::SetNextItemWidth(170);
  if (ImGui::InputTextWithHint("##filter", "Filter", buffer, sizeof buffer)) filter = buffer;
  ImGui::Dummy(ImVec2(0, 2));
}

void ProfilerWindow::drawEmpty() {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImVec2 c(origin.x + avail.x * 0.5f, origin.y + avail.y * 0.42f);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float shares[6] = {0.34f, 0.22f, 0.16f, 0.12f, 0.09f, 0.07f};
  // Each arc stops 0.06 radians short of its share, and starting 0.03 late centres one of those
  // gaps at the top. The shares add up to 1, so the ring closes.
  float angle = -IM_PI / 2 + 0.03f;
  for (int i = 0; i < 6; ++i) {
    const float sweep = shares[i] * 2 * IM_PI;
    draw->PathArcTo(c, 46, angle, angle + sweep - 0.06f, 32);
    draw->PathStroke(ui::paletteColour(i), 0, 12);
    angle += sweep;
  }
  // Writes through the draw list only, leaving the layout cursor alone; that is why y is carried
  // along by hand and the button below is placed explicitly.
  const auto centred = [&](const char* text, float y, float scale, ImU32 colour) {
    const float size = ImGui::GetFontSize() * scale;
    const ImVec2 t = ImGui::GetFont()->CalcTextSizeA(size, FLT_MAX, 0, text);
    draw->AddText(ImGui::GetFont(), size, ImVec2(c.x - t.x * 0.5f, y), colour, text);
  };
  float y = c.y + 74;
  centred("See where the time goes", y, 1.45f, ui::textColour());
  y += ImGui::GetFontSize() * 1.45f + 10;
  centred("Record while your program runs. Every call and interrupt is followed,", y, 1.0f, ui::secondaryText());
  y += ImGui::GetTextLineHeight();
  centred("and the time each routine and each line takes is counted in machine cycles.", y, 1.0f, ui::secondaryText());
  y += ImGui::GetTextLineHeight() + 18;
  const float buttonWidth = ImGui::CalcTextSize("Start Recording").x + 40;
  ImGui::SetCursorScreenPos(ImVec2(c.x - buttonWidth * 0.5f, y));
  if (ui::Button("Start Recording", ImVec2(buttonWidth, 0), ui::ButtonKind::Prominent)) toggleRecording();
  y += ImGui::GetFrameHeight() + 18;
  if (symbols.imported.empty()) {
    centred("Routines are named from the CPU debugger's symbols: import your", y, 0.88f, ui::secondaryText());
    centred("assembler's symbol file there, or build with ca65 from the Build window.",
            y + ImGui::GetFontSize() * 0.88f + 2, 0.88f, ui::secondaryText());
  }
  // Goes back to the start and claims the whole area as one item, so the layout ends up the same
  // whatever was placed inside it.
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(avail);
}

// One invisible button takes all the mouse input. Zooming is applied before painting and so shows
// at once; range and pan drags are handled after it, so a pan shows at the next drawing. Drags
// last over many drawings, which is why their state lives in members.
void ProfilerWindow::drawTimeline() {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  // Dear ImGui does not accept an invisible button of zero width, hence the minimum of one point.
  ImGui::InvisibleButton("##timeline", ImVec2(std::max(width, 1.0f), 92));
  const bool hovered = ImGui::IsItemHovered();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(origin, ImVec2(origin.x + width, origin.y + 92), ImGui::GetColorU32(ImGuiCol_FrameBg), 8);
  const ImVec2 plotMin(origin.x + 6, origin.y + 6), plotMax(origin.x + width - 6, origin.y + 86);
  const float plotWidth = std::max(plotMax.x - plotMin.x, 1.0f), plotHeight = plotMax.y - plotMin.y;
  // Both lists are indexed by the same position, so only the part they share is used. Returning
  // when it is empty is what lets the code below use n - 1 and frames.front().
  const size_t n = std::min(model.frames.size(), model.bands.size());
  if (n == 0) {
    const char* text = recording ? "Waiting for the first frame…" : "No frames recorded";
    const ImVec2 t = ImGui::CalcTextSize(text);
    draw->AddText(ImVec2(origin.x + (width - t.x) * 0.5f, origin.y + (92 - t.y) * 0.5f), ui::secondaryText(), text);
    return;
  }
  const double dn = double(n);
  const double smallest = std::min(dn, 8.0);
  // Fits the view into the recording: the span first, between 8 frames (or all, if fewer) and the
  // whole, then the start, whose limit depends on the span. With 100 frames, a view of 95 to 105
  // becomes 90 to 100. A view of everything counts as not zoomed.
  const auto normalise = [&] {
    const double span = std::clamp(viewEnd - viewStart, smallest, dn);
    viewStart = std::clamp(viewStart, 0.0, dn - span);
    viewEnd = viewStart + span;
    zoomed = span < dn;
  };
  // The number of frames can change between drawings, so a kept view is fitted again before it is
  // read.
  if (zoomed) normalise();
  double s = zoomed ? viewStart : 0.0, e = zoomed ? viewEnd : dn;
  ImGuiIO& io = ImGui::GetIO();
  const float mouseFraction = std::clamp((io.MousePos.x - plotMin.x) / plotWidth, 0.0f, 1.0f);
  if (hovered) {
    // Claims the wheel for the timeline, so that a scrolling window around it does not move as
    // well.
    ImGui::SetItemKeyOwner(ImGuiKey_MouseWheelY);
    ImGui::SetItemKeyOwner(ImGuiKey_MouseWheelX);
    if (io.MouseWheel != 0.0f || io.MouseWheelH != 0.0f) {
      double ns = s, ne = e;
      if (io.MouseWheel != 0.0f) {
        // Scales the view about the frame under the mouse, which stays where it is. Viewing 0 to
        // 100 with the mouse a quarter across, one notch up gives f = 0.833 and a view of about
        // 4.2 to 87.5, with frame 25 still a quarter across.
        const double f = std::pow(1.2, -double(io.MouseWheel));
        const double a = s + mouseFraction * (e - s);
        ns = a - f * (a - s);
        ne = a + f * (e - a);
        if (ne - ns >= dn) ns = 0, ne = dn;
      }
      if (io.MouseWheelH != 0.0f) {
        // A sideways step moves the view by a twentieth of its span, so panning feels alike at any
        // zoom.
        const double shift = (ne - ns) * double(io.MouseWheelH) * -0.05;
        ns += shift;
        ne += shift;
      }
      viewStart = ns;
      viewEnd = ne;
      normalise();
      s = zoomed ? viewStart : 0.0;
      e = zoomed ? viewEnd : dn;
    }
  }
  const double span = e - s;
  // Gives a position in model.frames, not a frame number. Points outside the plot count as its
  // edges, and the right edge of the full view, which works out as n, is brought back to the last
  // frame.
  const auto frameUnder = [&](float x) -> size_t {
    const double fraction = std::clamp(double((x - plotMin.x) / plotWidth), 0.0, 1.0);
    return std::min(size_t(std::floor(s + fraction * span)), n - 1);
  };
  const bool selectedRoutine = model.selected != NONE;
  std::vector<ImVec2> selectionLine;
  // Paints frames a up to but not including b as one column, its bands stacked from the bottom.
  // Heights are shares of the column's own total, not absolute cycles: 2,500 of 10,000 cycles take
  // 20 of the plot's 80 points. A column without cycles paints nothing and adds no points, so the
  // selection's line runs straight across it.
  const auto paint = [&](size_t a, size_t b, float x0, float x1) {
    double sums[8] = {}, selectedSum = 0, total = 0;
    for (size_t p = a; p < b && p < n; ++p) {
      for (int k = 0; k < 8; ++k) sums[k] += model.bands[p].band[size_t(k)];
      selectedSum += model.bands[p].selected;
      total += model.bands[p].total;
    }
    if (!(total > 0)) return;
    float y = plotMax.y;
    for (int k = 0; k < 8; ++k) {
      if (!(sums[k] > 0)) continue;
      const float h = float(double(plotHeight) * sums[k] / total);
      ImU32 colour = bandColour(k);
      if (selectedRoutine) colour = ui::scaleAlphaStyled(colour, 0.55f);
      draw->AddRectFilled(ImVec2(x0, y - h), ImVec2(x1, y), colour);
      y -= h;
    }
    if (selectedRoutine) {
      const float sy = plotMax.y - float(double(plotHeight) * std::min(selectedSum / total, 1.0));
      selectionLine.push_back(ImVec2(x0, sy));
      selectionLine.push_back(ImVec2(x1, sy));
    }
  };
  draw->PushClipRect(plotMin, plotMax, true);
  // With at least as many frames as points, each column adds up several frames: 3,000 frames over
  // 1,000 columns put frames 30 to 32 in column 10. Otherwise each frame has its own column.
  if (span >= double(plotWidth)) {
    const int columns = std::max(int(plotWidth), 1);
    for (int i = 0; i < columns; ++i) {
      const size_t a = std::min(size_t(std::floor(s + i * span / columns)), n - 1);
      // At least one frame is taken for each column, whatever the rounding does.
      const size_t b = std::max(std::min(size_t(std::floor(s + (i + 1) * span / columns)), n), a + 1);
      const float x0 = plotMin.x + float(i) * plotWidth / float(columns);
      paint(a, b, x0, x0 + std::max(plotWidth / float(columns), 1.0f));
    }
  } else {
    const float columnWidth = plotWidth / float(span);
    // Starts at the frame the left edge cuts through; its column begins outside the plot and the
    // clip rectangle trims it.
    for (size_t p = size_t(std::floor(s)); p < n && double(p) < e; ++p) {
      const float x0 = plotMin.x + float((double(p) - s) / span) * plotWidth;
      // Leaves a one-point gap between columns only while more than 3 points of column remain.
      const float w = std::max(columnWidth - 1 > 3 ? columnWidth - 1 : columnWidth, 1.0f);
      paint(p, p + 1, x0, x0 + w);
    }
  }
  if (selectionLine.size() > 1) {
    // Each painted column left two points, its left and right end, hence the step of two.
    for (size_t i = 0; i + 1 < selectionLine.size(); i += 2)
      draw->AddRectFilled(selectionLine[i], ImVec2(selectionLine[i + 1].x, plotMax.y), ui::textColour(0.10f));
    draw->AddPolyline(selectionLine.data(), int(selectionLine.size()), ui::textColour(), 0, 1.75f);
  }
  const float guides[3] = {0.25f, 0.5f, 0.75f}, guideAlpha[3] = {0.30f, 0.55f, 0.30f};
  for (int i = 0; i < 3; ++i) {
    const float y = plotMax.y - plotHeight * guides[i];
    draw->AddLine(ImVec2(plotMin.x, y), ImVec2(plotMax.x, y), ImGui::GetColorU32(ImGuiCol_WindowBg, guideAlpha[i]));
  }
  // The highlighted range, always drawn first to last.
  std::optional<std::pair<uint64_t, uint64_t>> shown;
  // During a drag the range under the mouse is shown in place of the model's; the model is left
  // alone until the button is released.
  if (rangeDragging) {
    const uint64_t under = model.frames[frameUnder(io.MousePos.x)].number;
    shown = std::make_pair(std::min(rangeAnchor, under), std::max(rangeAnchor, under));
  } else if (model.range) {
    shown = model.range;
  }
  if (shown) {
    const double f = double(model.frames.front().number);
    // Maps a position counted from the first frame to x, taking frame numbers as consecutive. The
    // last frame is included whole by adding 1: if the recording starts at frame 500, the range
    // 510 to 519 covers positions 10 to 20.
    const auto toX = [&](double position) { return plotMin.x + float((position - s) / span) * plotWidth; };
    const float left = toX(std::max(double(shown->first) - f, 0.0));
    const float right = std::max(toX(std::max(double(shown->second) + 1 - f, 0.0)), left + 2);
    const ImU32 shade = ImGui::GetColorU32(ImGuiCol_WindowBg, 0.62f);
    draw->AddRectFilled(plotMin, ImVec2(std::max(left, plotMin.x), plotMax.y), shade);
    draw->AddRectFilled(ImVec2(std::min(right, plotMax.x), plotMin.y), plotMax, shade);
    draw->AddRect(ImVec2(left, plotMin.y), ImVec2(right, plotMax.y), ui::accentText(1.0f), 2, 0, 1.5f);
  }
  draw->PopClipRect();
  // The strip that catches the mouse starts 2 points above the thin bar drawn in it, which makes
  // the bar easier to grab.
  const float stripTop = origin.y + 85;
  const float thumbLeft = plotMin.x + float(s / dn) * plotWidth;
  const float thumbRight = std::max(plotMin.x + float(e / dn) * plotWidth, thumbLeft + 12);
  if (zoomed) {
    draw->AddRectFilled(ImVec2(plotMin.x, origin.y + 87), ImVec2(plotMax.x, origin.y + 90), ui::textColour(0.08f), 2);
    const bool overThumb = hovered && io.MousePos.y >= stripTop && io.MousePos.x >= thumbLeft && io.MousePos.x <= thumbRight;
    draw->AddRectFilled(ImVec2(thumbLeft, origin.y + 87), ImVec2(thumbRight, origin.y + 90),
                        ui::textColour(panDrag == 2 ? 0.60f
                                       : overThumb  ? 0.45f
                                                    : 0.30f),
                        2);
  }
  // The press alone decides what the drag does: the strip moves the thumb, Alt moves the plot,
  // anything else picks a range. Without zoom there is nothing to pan, so each press picks a
  // range.
  if (ImGui::IsItemActivated()) {
    if (zoomed && io.MousePos.y >= stripTop) {
      panDrag = 2;
    } else if (zoomed && io.KeyAlt) {
      panDrag = 1;
    } else {
      rangeDragging = true;
      rangeAnchor = model.frames[frameUnder(io.MousePos.x)].number;
      rangePress = io.MousePos;
      rangeMoved = 0.0f;
    }
  }
  if (panDrag != 0) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    if (ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
      const double d = double(io.MouseDelta.x);
      // The thumb follows the mouse across the whole recording, while the plot is pulled the other
      // way across the visible span. With 1,000 frames, 100 of them visible on 500 points, 10
      // points to the right move the view 20 frames later by the thumb, or 2 earlier by the plot.
      const double shift = panDrag == 2 ? d * dn / plotWidth : -d * span / plotWidth;
      if (d != 0) {
        viewStart += shift;
        viewEnd += shift;
        normalise();
      }
    } else {
      panDrag = 0;
    }
  }
  if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) zoomed = false;
  if (rangeDragging) {
    const float dx = io.MousePos.x - rangePress.x, dy = io.MousePos.y - rangePress.y;
    // Keeps the greatest squared distance from the press, so a drag out and back still counts as a
    // drag. Below 16, that is under 4 points, it was a click, which clears the range.
    rangeMoved = std::max(rangeMoved, dx * dx + dy * dy);
    if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
      rangeDragging = false;
      if (rangeMoved < 16) {
        model.setRange(std::nullopt);
      } else {
        // The pair goes in the order of the drag: one to the left passes the larger frame number
        // first.
        model.setRange(std::make_pair(rangeAnchor, model.frames[frameUnder(io.MousePos.x)].number));
      }
      model.rebuild();
    }
  }
  if (hovered && !rangeDragging && panDrag == 0 && io.MousePos.y < stripTop && io.MousePos.x >= plotMin.x &&
      io.MousePos.x <= plotMax.x) {
    draw->AddLine(ImVec2(io.MousePos.x, plotMin.y), ImVec2(io.MousePos.x, plotMax.y), ui::textColour(0.6f));
    const size_t p = frameUnder(io.MousePos.x);
    const ProfileModel::FrameBands& b = model.bands[p];
    ui::BeginTooltipInFront();
    ImGui::Text("Frame %llu", (unsigned long long)model.frames[p].number);
    ImGui::Separator();
    if (b.total > 0) {
      for (int k = 0; k < 8; ++k) {
        // Skips bands this frame spent nothing in and, below 7, those no routine has been given;
        // band 7 has no address and is named apart.
        if (!(b.band[size_t(k)] > 0) || (k < 7 && size_t(k) >= model.bandAddresses.size())) continue;
        const ImVec2 at = ImGui::GetCursorScreenPos();
        // The draw list is fetched anew because the tooltip is now the current window; the one in
        // draw belongs to the profiler's window, behind it.
        ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(at.x + 5, at.y + ImGui::GetTextLineHeight() * 0.5f), 4.5f,
                                                    bandColour(k));
        ImGui::Dummy(ImVec2(10, 0));
        ImGui::SameLine(0, 12);
        ImGui::TextUnformatted(k == 7 ? "Everything else" : name(model.bandAddresses[size_t(k)]).c_str());
        ImGui::SameLine(240);
        monoText(profilePercent(b.band[size_t(k)] / b.total), ui::textColour());
      }
      if (model.selected != NONE) {
        ImGui::Separator();
        ImGui::Text("%s, calls included", name(model.selected).c_str());
        ImGui::SameLine(240);
        monoText(profilePercent(b.selected / b.total), ui::textColour());
      }
    }
    ImGui::TextDisabled("Drag to look at a range of frames");
    ImGui::TextDisabled("%s", zoomed ? "Scroll to zoom, Alt+drag or swipe sideways to pan, double-click to see them all"
                                     : "Scroll to zoom in");
    ImGui::EndTooltip();
  }
}

// An entry's position in bandAddresses is its band number, so the swatch matches the timeline.
// Clicking an entry selects its routine.
void ProfilerWindow::drawLegend() {
  if (model.bandAddresses.empty()) return;
  ImGui::Dummy(ImVec2(0, 1));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  for (size_t k = 0; k < model.bandAddresses.size(); ++k) {
    if (k > 0) ImGui::SameLine(0, 14);
    const uint32_t address = model.bandAddresses[k];
    const std::string label = name(address);
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const float textWidth = ImGui::CalcTextSize(label.c_str()).x;
    const float line = ImGui::GetTextLineHeight();
    // The buttons all share one label, so the band's number is what tells their identities apart.
    ImGui::PushID(int(k));
    const bool clicked = ImGui::InvisibleButton("##band", ImVec2(textWidth + 14, line));
    ImGui::PopID();
    const bool isSelected = selection && *selection == address;
    draw->AddRectFilled(ImVec2(pos.x, pos.y + line * 0.5f - 4), ImVec2(pos.x + 8, pos.y + line * 0.5f + 4),
                        bandColour(int(k)), 2);
    // The hover test still refers to the invisible button, since draw-list calls add no items.
    draw->AddText(ImVec2(pos.x + 14, pos.y),
                  isSelected || ImGui::IsItemHovered() ? ui::textColour() : ui::secondaryText(), label.c_str());
    if (isSelected)
      draw->AddLine(ImVec2(pos.x + 14, pos.y + line), ImVec2(pos.x + 14 + textWidth, pos.y + line),
                    ui::accentText(1.0f), 1.5f);
    if (clicked) select(address);
  }
}

}  // namespace k7m::native
