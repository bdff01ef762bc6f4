// The profiler window's drawing: header, timeline, views and detail panel,
// all read from the model and the copies the refresh made.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <numeric>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/profiler/profiler_window.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "app/ui/window_frame.h"

namespace k7m::native {

namespace {

constexpr uint32_t NONE = ProfileModel::NONE;

ImU32 withAlpha(ImU32 colour, float factor) {
  ImVec4 c = ImGui::ColorConvertU32ToFloat4(colour);
  c.w *= factor;
  return ImGui::GetColorU32(c);
}
ImU32 palette(int i) { return ui::palette()[size_t(std::clamp(i, 0, 5))]; }
ImU32 textColour(float alpha = 1.0f) { return ImGui::GetColorU32(ImGuiCol_Text, alpha); }
ImU32 disabledText() { return ImGui::GetColorU32(ImGuiCol_TextDisabled); }
ImFont* mono() { return ui::monoFont() ? ui::monoFont() : ImGui::GetFont(); }

void monoText(const std::string& text, ImU32 colour) {
  ImGui::PushFont(mono());
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

void rightAligned(const std::string& text) {
  ImGui::PushFont(mono());
  const float w = ImGui::CalcTextSize(text.c_str()).x;
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(ImGui::GetContentRegionAvail().x - w, 0.0f));
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopFont();
}

void chip(const char* text, ImU32 colour) {
  ImGui::SameLine(0, 6);
  const float size = ImGui::GetFontSize() * 0.88f;
  const ImVec2 t = ImGui::GetFont()->CalcTextSizeA(size, FLT_MAX, 0, text);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const float line = ImGui::GetTextLineHeight();
  const ImVec2 min(pos.x, pos.y + (line - t.y - 2) * 0.5f + 1);
  const ImVec2 max(min.x + t.x + 10, min.y + t.y + 2);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(min, max, withAlpha(colour, 0.22f), (max.y - min.y) * 0.5f);
  draw->AddText(ImGui::GetFont(), size, ImVec2(min.x + 5, min.y + 1), colour, text);
  ImGui::Dummy(ImVec2(max.x - min.x, line));
}

void shareBar(double fraction, ImU32 colour) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const float avail = ImGui::GetContentRegionAvail().x;
  ImGui::PushFont(mono());
  const float percentWidth = ImGui::CalcTextSize("100.0%").x;
  const std::string text = profilePercent(fraction);
  const float textWidth = ImGui::CalcTextSize(text.c_str()).x;
  ImGui::PopFont();
  const float line = ImGui::GetTextLineHeight();
  const float track = std::max(avail - percentWidth - 8, 8.0f);
  const float cy = pos.y + line * 0.5f;
  draw->AddRectFilled(ImVec2(pos.x, cy - 3), ImVec2(pos.x + track, cy + 3), textColour(0.07f), 3);
  const float filled = track * float(std::clamp(fraction, 0.0, 1.0));
  if (filled > 0.5f) draw->AddRectFilled(ImVec2(pos.x, cy - 3), ImVec2(pos.x + std::max(filled, 3.0f), cy + 3), colour, 3);
  draw->AddText(mono(), ImGui::GetFontSize(), ImVec2(pos.x + avail - textWidth, pos.y),
                fraction > 0 ? textColour() : disabledText(), text.c_str());
  ImGui::Dummy(ImVec2(avail, line));
}

void heading(const char* text) {
  ImGui::Dummy(ImVec2(0, 4));
  ImGui::PushStyleColor(ImGuiCol_Text, ui::accentText(1.0f));
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddLine(ImVec2(pos.x, pos.y - 1),
                                      ImVec2(pos.x + ImGui::GetContentRegionAvail().x, pos.y - 1),
                                      ImGui::GetColorU32(ImGuiCol_Separator));
  ImGui::Dummy(ImVec2(0, 3));
}

ImU32 mix(ImU32 a, ImU32 b, float t) {
  const ImVec4 x = ImGui::ColorConvertU32ToFloat4(a), y = ImGui::ColorConvertU32ToFloat4(b);
  return ImGui::GetColorU32(ImVec4(x.x + (y.x - x.x) * t, x.y + (y.y - x.y) * t, x.z + (y.z - x.z) * t,
                                   x.w + (y.w - x.w) * t));
}

}  // namespace

ImU32 ProfilerWindow::bandColour(int band) const {
  switch (band) {
    case 0:
      return palette(5);
    case 1:
      return palette(2);
    case 2:
      return palette(0);
    case 3:
      return palette(4);
    case 4:
      return palette(1);
    case 5:
      return palette(3);
    case 6:
      return mix(palette(5), palette(0), 0.5f);
    default:
      return textColour(0.22f);
  }
}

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
  refresh(false);
  ui::BeforeWindow("Profiler");
  ImGui::SetNextWindowSize(ImVec2(1180, 760), ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowSizeConstraints(ImVec2(760, 460), ImVec2(FLT_MAX, FLT_MAX));
  if (ui::BeginWindow("Profiler", open)) {
    drawHeader();
    if (!(model.allCycles > 0) && model.frames.empty() && !recording) {
      drawEmpty();
    } else {
      drawTimeline();
      drawLegend();
      ImGui::Dummy(ImVec2(0, 2));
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
      ImGui::BeginChild("##detail", ImVec2(0, 0), ImGuiChildFlags_AlwaysUseWindowPadding);
      drawDetail();
      ImGui::EndChild();
      ImGui::PopStyleVar(2);
      ImGui::PopStyleColor();
    }
  }
  ImGui::End();
}

void ProfilerWindow::drawHeader() {
  const float frame = ImGui::GetFrameHeight();
  const char* label = recording ? "Stop" : "Record";
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const float width = frame * 0.5f + 16 + ImGui::CalcTextSize(label).x + 14;
  const bool clicked = ImGui::InvisibleButton("##record", ImVec2(width, frame));
  const bool hovered = ImGui::IsItemHovered(), held = ImGui::IsItemActive();
  if (hovered) ImGui::SetTooltip("%s", recording ? "Stop recording" : "Start a new recording");
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImU32 red = palette(3);
  ImU32 fill = ImGui::GetColorU32(held ? ImGuiCol_ButtonActive : hovered ? ImGuiCol_ButtonHovered : ImGuiCol_Button);
  if (recording) fill = mix(red, IM_COL32(0, 0, 0, 255), held ? 0.25f : hovered ? 0.12f : 0.0f);
  draw->AddRectFilled(pos, ImVec2(pos.x + width, pos.y + frame), fill, frame * 0.5f);
  const ImVec2 c(pos.x + 8 + frame * 0.25f, pos.y + frame * 0.5f);
  ImU32 labelColour = textColour();
  if (recording) {
    const ImU32 on = ui::textOn(red);
    draw->AddRectFilled(ImVec2(c.x - 3.5f, c.y - 3.5f), ImVec2(c.x + 3.5f, c.y + 3.5f), on, 1.5f);
    const float p = 0.5f + 0.5f * std::sin(float(ImGui::GetTime()) * 2 * IM_PI * 0.7f);
    draw->AddCircle(c, 7 + p, withAlpha(on, 0.25f + 0.35f * p), 0, 1.5f);
    labelColour = on;
  } else {
    draw->AddCircleFilled(c, 5.5f, red);
  }
  draw->AddText(ImVec2(c.x + frame * 0.25f + 8, pos.y + (frame - ImGui::GetFontSize()) * 0.5f), labelColour, label);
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
  const double seconds = clockRate > 0 ? recordedCycles / clockRate : 0.0;
  ImGui::Text("%d:%05.2f", int(seconds / 60), std::fmod(seconds, 60.0));
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Machine time recorded");
  ImGui::PopFont();
  ImGui::SameLine(0, 14);
  ImGui::TextDisabled("%s frames  %s instructions", profileCount(double(model.coveredFrames)).c_str(),
                      profileCount(double(instructions)).c_str());
  if (treeFull) {
    ImGui::SameLine(0, 10);
    ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(palette(1)), "Tree full");
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("The call tree reached %zu paths; newer paths are charged to their deepest known caller",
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
      model.setRange(std::nullopt);
      model.rebuild();
    }
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(4);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Looking at these frames alone; click to see the whole recording");
  }
  ImGui::SameLine();
  const float right = ImGui::GetWindowContentRegionMax().x;
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX() + 12, right - 380 - 170 - 12));
  static const std::vector<std::string> VIEWS = {"Routines", "Call Tree", "Flame Graph", "Hot Lines"};
  if (ui::SegmentedControl("##view", &view, VIEWS, 380) && settingsChanged) settingsChanged();
  ImGui::SameLine(0, 12);
  char buffer[64];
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
  float angle = -IM_PI / 2 + 0.03f;
  for (int i = 0; i < 6; ++i) {
    const float sweep = shares[i] * 2 * IM_PI;
    draw->PathArcTo(c, 46, angle, angle + sweep - 0.06f, 32);
    draw->PathStroke(palette(i), 0, 12);
    angle += sweep;
  }
  const auto centred = [&](const char* text, float y, float scale, ImU32 colour) {
    const float size = ImGui::GetFontSize() * scale;
    const ImVec2 t = ImGui::GetFont()->CalcTextSizeA(size, FLT_MAX, 0, text);
    draw->AddText(ImGui::GetFont(), size, ImVec2(c.x - t.x * 0.5f, y), colour, text);
  };
  float y = c.y + 74;
  centred("See where the time goes", y, 1.45f, textColour());
  y += ImGui::GetFontSize() * 1.45f + 10;
  centred("Record while your program runs. Every call and interrupt is followed,", y, 1.0f, disabledText());
  y += ImGui::GetTextLineHeight();
  centred("and the time each routine and each line takes is counted in machine cycles.", y, 1.0f, disabledText());
  y += ImGui::GetTextLineHeight() + 18;
  const float buttonWidth = ImGui::CalcTextSize("Start Recording").x + 40;
  ImGui::SetCursorScreenPos(ImVec2(c.x - buttonWidth * 0.5f, y));
  if (ui::Button("Start Recording", ImVec2(buttonWidth, 0), ui::ButtonKind::Prominent)) toggleRecording();
  y += ImGui::GetFrameHeight() + 18;
  if (symbols.imported.empty()) {
    centred("Routines are named from the CPU debugger's symbols: import your", y, 0.88f, disabledText());
    centred("assembler's symbol file there, or build with ca65 from the Build window.",
            y + ImGui::GetFontSize() * 0.88f + 2, 0.88f, disabledText());
  }
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(avail);
}

void ProfilerWindow::drawTimeline() {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  ImGui::InvisibleButton("##timeline", ImVec2(std::max(width, 1.0f), 92));
  const bool hovered = ImGui::IsItemHovered();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(origin, ImVec2(origin.x + width, origin.y + 92), ImGui::GetColorU32(ImGuiCol_FrameBg), 8);
  const ImVec2 plotMin(origin.x + 6, origin.y + 6), plotMax(origin.x + width - 6, origin.y + 86);
  const float plotWidth = std::max(plotMax.x - plotMin.x, 1.0f), plotHeight = plotMax.y - plotMin.y;
  const size_t n = std::min(model.frames.size(), model.bands.size());
  if (n == 0) {
    const char* text = recording ? "Waiting for the first frame…" : "No frames recorded";
    const ImVec2 t = ImGui::CalcTextSize(text);
    draw->AddText(ImVec2(origin.x + (width - t.x) * 0.5f, origin.y + (92 - t.y) * 0.5f), disabledText(), text);
    return;
  }
  const double dn = double(n);
  const double smallest = std::min(dn, 8.0);
  const auto normalise = [&] {
    const double span = std::clamp(viewEnd - viewStart, smallest, dn);
    viewStart = std::clamp(viewStart, 0.0, dn - span);
    viewEnd = viewStart + span;
    zoomed = span < dn;
  };
  if (zoomed) normalise();
  double s = zoomed ? viewStart : 0.0, e = zoomed ? viewEnd : dn;
  ImGuiIO& io = ImGui::GetIO();
  const float mouseFraction = std::clamp((io.MousePos.x - plotMin.x) / plotWidth, 0.0f, 1.0f);
  if (hovered) {
    ImGui::SetItemKeyOwner(ImGuiKey_MouseWheelY);
    ImGui::SetItemKeyOwner(ImGuiKey_MouseWheelX);
    if (io.MouseWheel != 0.0f || io.MouseWheelH != 0.0f) {
      double ns = s, ne = e;
      if (io.MouseWheel != 0.0f) {
        const double f = std::pow(1.2, -double(io.MouseWheel));
        const double a = s + mouseFraction * (e - s);
        ns = a - f * (a - s);
        ne = a + f * (e - a);
        if (ne - ns >= dn) ns = 0, ne = dn;
      }
      if (io.MouseWheelH != 0.0f) {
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
  const auto frameUnder = [&](float x) -> size_t {
    const double fraction = std::clamp(double((x - plotMin.x) / plotWidth), 0.0, 1.0);
    return std::min(size_t(std::floor(s + fraction * span)), n - 1);
  };
  const bool selectedRoutine = model.selected != NONE;
  std::vector<ImVec2> selectionLine;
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
      if (selectedRoutine) colour = withAlpha(colour, 0.55f);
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
  if (span >= double(plotWidth)) {
    const int columns = std::max(int(plotWidth), 1);
    for (int i = 0; i < columns; ++i) {
      const size_t a = std::min(size_t(std::floor(s + i * span / columns)), n - 1);
      const size_t b = std::max(std::min(size_t(std::floor(s + (i + 1) * span / columns)), n), a + 1);
      const float x0 = plotMin.x + float(i) * plotWidth / float(columns);
      paint(a, b, x0, x0 + std::max(plotWidth / float(columns), 1.0f));
    }
  } else {
    const float columnWidth = plotWidth / float(span);
    for (size_t p = size_t(std::floor(s)); p < n && double(p) < e; ++p) {
      const float x0 = plotMin.x + float((double(p) - s) / span) * plotWidth;
      const float w = std::max(columnWidth - 1 > 3 ? columnWidth - 1 : columnWidth, 1.0f);
      paint(p, p + 1, x0, x0 + w);
    }
  }
  if (selectionLine.size() > 1) {
    for (size_t i = 0; i + 1 < selectionLine.size(); i += 2)
      draw->AddRectFilled(selectionLine[i], ImVec2(selectionLine[i + 1].x, plotMax.y), textColour(0.10f));
    draw->AddPolyline(selectionLine.data(), int(selectionLine.size()), textColour(), 0, 1.75f);
  }
  const float guides[3] = {0.25f, 0.5f, 0.75f}, guideAlpha[3] = {0.30f, 0.55f, 0.30f};
  for (int i = 0; i < 3; ++i) {
    const float y = plotMax.y - plotHeight * guides[i];
    draw->AddLine(ImVec2(plotMin.x, y), ImVec2(plotMax.x, y), ImGui::GetColorU32(ImGuiCol_WindowBg, guideAlpha[i]));
  }
  // The highlighted range, always drawn first to last.
  std::optional<std::pair<uint64_t, uint64_t>> shown;
  if (rangeDragging) {
    const uint64_t under = model.frames[frameUnder(io.MousePos.x)].number;
    shown = std::make_pair(std::min(rangeAnchor, under), std::max(rangeAnchor, under));
  } else if (model.range) {
    shown = model.range;
  }
  if (shown) {
    const double f = double(model.frames.front().number);
    const auto toX = [&](double position) { return plotMin.x + float((position - s) / span) * plotWidth; };
    const float left = toX(std::max(double(shown->first) - f, 0.0));
    const float right = std::max(toX(std::max(double(shown->second) + 1 - f, 0.0)), left + 2);
    const ImU32 shade = ImGui::GetColorU32(ImGuiCol_WindowBg, 0.62f);
    draw->AddRectFilled(plotMin, ImVec2(std::max(left, plotMin.x), plotMax.y), shade);
    draw->AddRectFilled(ImVec2(std::min(right, plotMax.x), plotMin.y), plotMax, shade);
    draw->AddRect(ImVec2(left, plotMin.y), ImVec2(right, plotMax.y), ui::accentText(1.0f), 2, 0, 1.5f);
  }
  draw->PopClipRect();
  const float stripTop = origin.y + 85;
  const float thumbLeft = plotMin.x + float(s / dn) * plotWidth;
  const float thumbRight = std::max(plotMin.x + float(e / dn) * plotWidth, thumbLeft + 12);
  if (zoomed) {
    draw->AddRectFilled(ImVec2(plotMin.x, origin.y + 87), ImVec2(plotMax.x, origin.y + 90), textColour(0.08f), 2);
    const bool overThumb = hovered && io.MousePos.y >= stripTop && io.MousePos.x >= thumbLeft && io.MousePos.x <= thumbRight;
    draw->AddRectFilled(ImVec2(thumbLeft, origin.y + 87), ImVec2(thumbRight, origin.y + 90),
                        textColour(panDrag == 2 ? 0.60f : overThumb ? 0.45f : 0.30f), 2);
  }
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
    rangeMoved = std::max(rangeMoved, dx * dx + dy * dy);
    if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
      rangeDragging = false;
      if (rangeMoved < 16) {
        model.setRange(std::nullopt);
      } else {
        model.setRange(std::make_pair(rangeAnchor, model.frames[frameUnder(io.MousePos.x)].number));
      }
      model.rebuild();
    }
  }
  if (hovered && !rangeDragging && panDrag == 0 && io.MousePos.y < stripTop && io.MousePos.x >= plotMin.x &&
      io.MousePos.x <= plotMax.x) {
    draw->AddLine(ImVec2(io.MousePos.x, plotMin.y), ImVec2(io.MousePos.x, plotMax.y), textColour(0.6f));
    const size_t p = frameUnder(io.MousePos.x);
    const ProfileModel::FrameBands& b = model.bands[p];
    ImGui::BeginTooltip();
    ImGui::Text("Frame %llu", (unsigned long long)model.frames[p].number);
    ImGui::Separator();
    if (b.total > 0) {
      for (int k = 0; k < 8; ++k) {
        if (!(b.band[size_t(k)] > 0) || (k < 7 && size_t(k) >= model.bandAddresses.size())) continue;
        const ImVec2 at = ImGui::GetCursorScreenPos();
        ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(at.x + 5, at.y + ImGui::GetTextLineHeight() * 0.5f), 4.5f,
                                                    bandColour(k));
        ImGui::Dummy(ImVec2(10, 0));
        ImGui::SameLine(0, 12);
        ImGui::TextUnformatted(k == 7 ? "Everything else" : name(model.bandAddresses[size_t(k)]).c_str());
        ImGui::SameLine(240);
        monoText(profilePercent(b.band[size_t(k)] / b.total), textColour());
      }
      if (model.selected != NONE) {
        ImGui::Separator();
        ImGui::Text("%s, calls included", name(model.selected).c_str());
        ImGui::SameLine(240);
        monoText(profilePercent(b.selected / b.total), textColour());
      }
    }
    ImGui::TextDisabled("Drag to look at a range of frames");
    ImGui::TextDisabled("%s", zoomed ? "Scroll to zoom, Alt+drag or swipe sideways to pan, double-click to see them all"
                                     : "Scroll to zoom in");
    ImGui::EndTooltip();
  }
}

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
    ImGui::PushID(int(k));
    const bool clicked = ImGui::InvisibleButton("##band", ImVec2(textWidth + 14, line));
    ImGui::PopID();
    const bool isSelected = selection && *selection == address;
    draw->AddRectFilled(ImVec2(pos.x, pos.y + line * 0.5f - 4), ImVec2(pos.x + 8, pos.y + line * 0.5f + 4),
                        bandColour(int(k)), 2);
    draw->AddText(ImVec2(pos.x + 14, pos.y), isSelected || ImGui::IsItemHovered() ? textColour() : disabledText(),
                  label.c_str());
    if (isSelected)
      draw->AddLine(ImVec2(pos.x + 14, pos.y + line), ImVec2(pos.x + 14 + textWidth, pos.y + line),
                    ui::accentText(1.0f), 1.5f);
    if (clicked) select(address);
  }
}

void ProfilerWindow::drawFunctions() {
  std::vector<size_t> rows;
  for (size_t i = 0; i < model.functions.size(); ++i) {
    const uint32_t address = model.functions[i].address;
    if (matchesFilter(name(address)) || matchesFilter(formatAddress(address))) rows.push_back(i);
  }
  const ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_Sortable | ImGuiTableFlags_RowBg |
                                ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_ScrollY;
  if (!ImGui::BeginTable("##routines", 6, flags)) return;
  ImGui::TableSetupScrollFreeze(0, 1);
  ImGui::TableSetupColumn("Routine", ImGuiTableColumnFlags_NoHide, 2.4f);
  ImGui::TableSetupColumn("Self", ImGuiTableColumnFlags_DefaultSort | ImGuiTableColumnFlags_PreferSortDescending, 1.3f);
  ImGui::TableSetupColumn("Total", ImGuiTableColumnFlags_PreferSortDescending, 1.3f);
  ImGui::TableSetupColumn("Calls", ImGuiTableColumnFlags_PreferSortDescending, 0.7f);
  ImGui::TableSetupColumn("Per Call", ImGuiTableColumnFlags_PreferSortDescending, 0.75f);
  ImGui::TableSetupColumn("Per Frame", ImGuiTableColumnFlags_PreferSortDescending, 0.75f);
  ImGui::TableHeadersRow();
  if (const ImGuiTableSortSpecs* specs = ImGui::TableGetSortSpecs(); specs && specs->SpecsCount > 0) {
    const int column = specs->Specs[0].ColumnIndex;
    const bool ascending = specs->Specs[0].SortDirection == ImGuiSortDirection_Ascending;
    const auto key = [&](size_t i) -> double {
      const ProfileModel::Function& f = model.functions[i];
      switch (column) {
        case 1:
          return f.self;
        case 3:
          return double(f.calls);
        case 4:
          return f.calls ? f.total / double(f.calls) : 0.0;
        default:
          return f.total;
      }
    };
    std::stable_sort(rows.begin(), rows.end(), [&](size_t a, size_t b) {
      if (column == 0) {
        const std::string na = name(model.functions[a].address), nb = name(model.functions[b].address);
        return ascending ? na < nb : nb < na;
      }
      return ascending ? key(a) < key(b) : key(a) > key(b);
    });
  }
  const double frames = double(std::max<uint64_t>(model.coveredFrames, 1));
  ImGuiListClipper clipper;
  clipper.Begin(int(rows.size()), ImGui::GetTextLineHeight() + 10);
  while (clipper.Step()) {
    for (int r = clipper.DisplayStart; r < clipper.DisplayEnd; ++r) {
      const ProfileModel::Function& f = model.functions[rows[size_t(r)]];
      const ImU32 colour = colourFor(f.address);
      ImGui::TableNextRow(0, ImGui::GetTextLineHeight() + 10);
      ImGui::TableNextColumn();
      ImGui::PushID(int(f.address));
      const ImVec2 cell = ImGui::GetCursorScreenPos();
      const bool isSelected = selection && *selection == f.address;
      if (ImGui::Selectable("##row", isSelected,
                            ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowDoubleClick,
                            ImVec2(0, ImGui::GetTextLineHeight() + 6))) {
        select(f.address);
        if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) && f.address != NONE)
          navigator.showInDebugger(f.address);
      }
      ImGui::PopID();
      ImDrawList* draw = ImGui::GetWindowDrawList();
      const float line = ImGui::GetTextLineHeight();
      draw->AddCircleFilled(ImVec2(cell.x + 5, cell.y + 2 + line * 0.5f), 4.5f, colour);
      ImGui::SetCursorScreenPos(ImVec2(cell.x + 22, cell.y + 2));
      ImGui::TextUnformatted(name(f.address).c_str());
      if (isSymbolName(f.address)) {
        ImGui::SameLine(0, 8);
        monoText(formatAddress(f.address), disabledText());
      }
      if (f.entry == 2) chip("INTERRUPT", palette(2));
      ImGui::TableNextColumn();
      shareBar(model.allCycles > 0 ? f.self / model.allCycles : 0.0, colour);
      ImGui::TableNextColumn();
      shareBar(model.allCycles > 0 ? f.total / model.allCycles : 0.0, withAlpha(colour, 0.55f));
      ImGui::TableNextColumn();
      if (f.address != NONE) rightAligned(profileCount(double(f.calls)));
      ImGui::TableNextColumn();
      if (f.calls) rightAligned(profileCount(f.total / double(f.calls)));
      ImGui::TableNextColumn();
      const double perFrame = f.total / frames;
      rightAligned(profileCount(perFrame));
      if (ImGui::IsItemHovered() && model.frameCycles > 0)
        ImGui::SetTooltip("%s of a frame's %s cycles", profilePercent(perFrame / model.frameCycles).c_str(),
                          profileCount(model.frameCycles).c_str());
    }
  }
  ImGui::EndTable();
}

void ProfilerWindow::drawCallTree() {
  if (ui::Button("Expand Hot Path")) expandHot = true;
  ImGui::SameLine();
  ImGui::AlignTextToFramePadding();
  ImGui::TextDisabled("Each path a routine was reached by, the heaviest first");
  const ImGuiTableFlags flags =
      ImGuiTableFlags_Resizable | ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_ScrollY;
  if (ImGui::BeginTable("##tree", 4, flags)) {
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableSetupColumn("Routine", ImGuiTableColumnFlags_NoHide, 2.8f);
    ImGui::TableSetupColumn("Total", 0, 1.3f);
    ImGui::TableSetupColumn("Self", 0, 1.3f);
    ImGui::TableSetupColumn("Calls", 0, 0.6f);
    ImGui::TableHeadersRow();
    if (!model.nodes.empty()) drawTreeNode(0, 0);
    ImGui::EndTable();
  }
  expandHot = false;
}

void ProfilerWindow::drawTreeNode(uint32_t node, int depth) {
  const double share = model.allCycles > 0 ? model.totalCycles[node] / model.allCycles : 0.0;
  if (node != 0 && model.allCycles > 0 && share < 0.0005 && filter.empty()) return;
  const Profiler::Node& n = model.nodes[node];
  if (expandHot) {
    const uint32_t parent = n.parent;
    const bool heaviest = node == 0 || (parent < model.children.size() && !model.children[parent].empty() &&
                                        model.children[parent].front() == node);
    ImGui::SetNextItemOpen(heaviest && (share >= 0.03 || !(model.allCycles > 0)));
  }
  ImGui::TableNextRow(0, ImGui::GetTextLineHeight() + 8);
  ImGui::TableNextColumn();
  const bool leaf = model.children[node].empty();
  ImGuiTreeNodeFlags flags = ImGuiTreeNodeFlags_SpanAllColumns | ImGuiTreeNodeFlags_OpenOnArrow |
                             ImGuiTreeNodeFlags_OpenOnDoubleClick | ImGuiTreeNodeFlags_FramePadding;
  if (leaf) flags |= ImGuiTreeNodeFlags_Leaf | ImGuiTreeNodeFlags_NoTreePushOnOpen;
  if (selection && *selection == n.address) flags |= ImGuiTreeNodeFlags_Selected;
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4, 4));
  ImGui::PushID(int(node));
  const bool open = ImGui::TreeNodeEx("##node", flags);
  ImGui::PopID();
  ImGui::PopStyleVar();
  if (ImGui::IsItemClicked() && !ImGui::IsItemToggledOpen()) select(n.address);
  if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) && node != 0)
    navigator.showInDebugger(n.address);
  const ImU32 colour = colourFor(n.address);
  ImGui::SameLine(0, 2);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(at.x + 5, at.y + ImGui::GetTextLineHeight() * 0.5f + 3), 4.5f,
                                              colour);
  ImGui::Dummy(ImVec2(10, 0));
  ImGui::SameLine(0, 12);
  const std::string label = name(n.address);
  if (!filter.empty() && matchesFilter(label)) {
    ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(ui::accentText(1.0f)), "%s", label.c_str());
  } else {
    ImGui::TextUnformatted(label.c_str());
  }
  if (n.kind == Profiler::Entry::Interrupt) chip("INTERRUPT", palette(2));
  ImGui::TableNextColumn();
  shareBar(share, colour);
  ImGui::TableNextColumn();
  shareBar(model.allCycles > 0 ? model.selfCycles[node] / model.allCycles : 0.0, withAlpha(colour, 0.55f));
  ImGui::TableNextColumn();
  if (node != 0) rightAligned(profileCount(double(model.nodeCalls[node])));
  if (open && !leaf) {
    for (uint32_t child : model.children[node]) drawTreeNode(child, depth + 1);
    ImGui::TreePop();
  }
}

void ProfilerWindow::drawFlame() {
  const size_t count = model.nodes.size();
  if (count == 0 || !(model.totalCycles[0] > 0)) {
    ImGui::TextDisabled("Nothing recorded yet");
    return;
  }
  if (flameRoot >= count) flameRoot = 0;
  // Breadcrumbs from the root down to the zoomed node.
  std::vector<uint32_t> chain;
  for (uint32_t n = flameRoot; n < count; n = model.nodes[n].parent) {
    chain.push_back(n);
    if (n == 0 || chain.size() > count) break;
  }
  std::reverse(chain.begin(), chain.end());
  for (size_t i = 0; i < chain.size(); ++i) {
    if (i > 0) {
      ImGui::SameLine(0, 6);
      ImGui::TextDisabled("›");
      ImGui::SameLine(0, 6);
    }
    const std::string label = name(model.nodes[chain[i]].address);
    if (i + 1 == chain.size()) {
      ImGui::TextUnformatted(label.c_str());
    } else {
      ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(ui::accentText(1.0f)), "%s", label.c_str());
      if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      if (ImGui::IsItemClicked()) flameRoot = chain[i];
    }
  }
  if (flameRoot != 0) {
    ImGui::SameLine(0, 16);
    ImGui::TextDisabled("Click a bar to zoom in; Escape zooms out");
  }
  const double R = model.totalCycles[0];
  double rootOffset = 0.0;  // the zoomed node's left edge, in cycles
  for (uint32_t n = flameRoot; n != 0 && n < count;) {
    const uint32_t parent = model.nodes[n].parent;
    if (parent >= count) break;
    for (uint32_t sibling : model.children[parent]) {
      if (sibling == n) break;
      rootOffset += model.totalCycles[sibling];
    }
    n = parent;
  }
  const double offsetOfRoot = rootOffset;
  const double targetStart = offsetOfRoot / R;
  const double targetEnd = (offsetOfRoot + std::max(model.totalCycles[flameRoot], R * 1e-9)) / R;
  const double now = ImGui::GetTime();
  const double dt = std::min(now - flameZoomTime, 0.1);
  const double factor = flameZoomTime < 0 ? 1 - std::exp(-14.0) : 1 - std::exp(-14 * std::max(dt, 0.0));
  flameZoomTime = now;
  flameZoomStart += (targetStart - flameZoomStart) * factor;
  flameZoomEnd += (targetEnd - flameZoomEnd) * factor;
  if (std::abs(flameZoomStart - targetStart) < 1e-6) flameZoomStart = targetStart;
  if (std::abs(flameZoomEnd - targetEnd) < 1e-6) flameZoomEnd = targetEnd;
  if (ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) && ImGui::IsKeyPressed(ImGuiKey_Escape, true) &&
      flameRoot != 0)
    flameRoot = model.nodes[flameRoot].parent;
  ImGui::Dummy(ImVec2(0, 4));
  ImGui::BeginChild("##flame", ImVec2(0, 0));
  const float x0 = ImGui::GetCursorScreenPos().x, y0 = ImGui::GetCursorScreenPos().y;
  const float W = ImGui::GetContentRegionAvail().x;
  const float rowHeight = ImGui::GetTextLineHeight() + 9;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  const bool regionHovered = ImGui::IsWindowHovered();
  // Ancestors of the zoomed node are drawn faint.
  std::vector<uint8_t> ancestor(count, 0);
  for (uint32_t n = flameRoot; n < count && n != 0;) {
    n = model.nodes[n].parent;
    if (n < count) ancestor[n] = 1;
  }
  uint32_t deepest = 0;
  std::optional<uint32_t> hoveredNode;
  for (const FlameBar& bar : flameBars(flameZoomStart, flameZoomEnd, x0, W)) {
    const uint32_t node = bar.node;
    const float left = bar.left, right = bar.right;
    deepest = std::max(deepest, bar.depth);
    const float top = y0 + float(bar.depth) * rowHeight;
    const float bottom = top + rowHeight - 2;
    const float visibleLeft = std::max(left, x0 - 2), visibleRight = std::min(right, x0 + W + 2);
    ImU32 colour = colourFor(model.nodes[node].address);
    if (ancestor[node] && bar.depth <= 63) colour = withAlpha(colour, 0.45f);
    const bool hovered = regionHovered && mouse.x >= visibleLeft && mouse.x < visibleRight && mouse.y >= top &&
                         mouse.y < bottom;
    if (hovered) {
      colour = mix(colour, textColour(), 0.18f);
      hoveredNode = node;
    }
    draw->AddRectFilled(ImVec2(visibleLeft + 0.5f, top), ImVec2(visibleRight - 0.5f, bottom), colour, 3);
    if (selection && *selection == model.nodes[node].address)
      draw->AddRect(ImVec2(visibleLeft + 0.5f, top), ImVec2(visibleRight - 0.5f, bottom), textColour(), 3, 0, 2);
    if (visibleRight - visibleLeft > 28) {
      const float textLeft = std::max(left, x0) + 6, textRight = std::min(right, x0 + W) - 4;
      if (textRight - textLeft > 8) {
        ImVec4 opaque = ImGui::ColorConvertU32ToFloat4(colour);
        opaque.w = 1;
        ImGui::PushStyleColor(ImGuiCol_Text, ui::textOn(ImGui::GetColorU32(opaque)));
        draw->PushClipRect(ImVec2(textLeft, top), ImVec2(textRight, bottom), true);
        ImGui::RenderTextEllipsis(draw, ImVec2(textLeft, top + 4), ImVec2(textRight, bottom), textRight,
                                  name(model.nodes[node].address).c_str(), nullptr, nullptr);
        draw->PopClipRect();
        ImGui::PopStyleColor();
      }
    }
  }
  ImGui::Dummy(ImVec2(W, float(deepest + 1) * rowHeight + 8));
  if (hoveredNode) {
    const uint32_t node = *hoveredNode;
    const uint32_t address = model.nodes[node].address;
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(name(address).c_str());
    if (address != NONE) {
      ImGui::SameLine();
      monoText(formatAddress(address), disabledText());
    }
    ImGui::Separator();
    ImGui::PushFont(mono());
    const double all = model.allCycles > 0 ? model.allCycles : 1.0;
    ImGui::Text("Total %-7s %s", profilePercent(model.totalCycles[node] / all).c_str(),
                formatTime(model.totalCycles[node]).c_str());
    ImGui::Text("Self  %-7s %s", profilePercent(model.selfCycles[node] / all).c_str(),
                formatTime(model.selfCycles[node]).c_str());
    if (node != 0) ImGui::Text("Calls %s", profileCount(double(model.nodeCalls[node])).c_str());
    ImGui::PopFont();
    ImGui::EndTooltip();
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
      select(address);
      flameRoot = flameRoot == node && node != 0 ? model.nodes[node].parent : node;
    }
    if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) && address != NONE)
      navigator.showInDebugger(address);
  }
  ImGui::EndChild();
}

void ProfilerWindow::drawHot() {
  if (model.range) ImGui::TextDisabled("Lines are counted over the whole recording, not the frames chosen");
  const ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp |
                                ImGuiTableFlags_ScrollY;
  if (!ImGui::BeginTable("##hot", 6, flags)) return;
  ImGui::TableSetupScrollFreeze(0, 1);
  ImGui::TableSetupColumn("Address", 0, 0.7f);
  ImGui::TableSetupColumn("Where", 0, 1.3f);
  ImGui::TableSetupColumn("Instruction", 0, 1.3f);
  ImGui::TableSetupColumn("Time", 0, 1.3f);
  ImGui::TableSetupColumn("Runs", 0, 0.6f);
  ImGui::TableSetupColumn("Cycles", 0, 0.55f);
  ImGui::TableHeadersRow();
  for (const HotLine& line : hotLines) {
    const std::string address = formatAddress(line.address);
    if (!matchesFilter(line.name) && !matchesFilter(line.text) && !matchesFilter(address)) continue;
    ImGui::TableNextRow(0, ImGui::GetTextLineHeight() + 8);
    ImGui::TableNextColumn();
    ImGui::PushID(int(line.address));
    const ImVec2 cell = ImGui::GetCursorScreenPos();
    if (ImGui::Selectable("##line", false, ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowDoubleClick) &&
        ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left))
      navigator.showInDebugger(line.address);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Double-click to open in the CPU debugger");
    ImGui::PopID();
    ImGui::SetCursorScreenPos(cell);
    monoText(address, palette(2));
    ImGui::TableNextColumn();
    if (line.name.empty()) {
      ImGui::TextDisabled("—");
    } else {
      monoText(line.name, textColour());
    }
    ImGui::TableNextColumn();
    monoText(line.text, textColour());
    ImGui::TableNextColumn();
    shareBar(recordedCycles > 0 ? line.cycles / recordedCycles : 0.0, palette(2));
    ImGui::TableNextColumn();
    rightAligned(profileCount(double(line.runs)));
    ImGui::TableNextColumn();
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", line.runs ? line.cycles / double(line.runs) : line.cycles);
    rightAligned(text);
  }
  ImGui::EndTable();
}

void ProfilerWindow::drawDetail() {
  const ProfileModel::Function* f = selection ? model.function(*selection) : nullptr;
  if (f == nullptr) {
    ImGui::Dummy(ImVec2(0, ImGui::GetContentRegionAvail().y * 0.35f));
    ImGui::PushStyleColor(ImGuiCol_Text, disabledText());
    ImGui::TextWrapped(
        "Choose a routine to see what it costs, who calls it, what it calls, and the time each of its lines takes.");
    ImGui::PopStyleColor();
    return;
  }
  const uint32_t address = f->address;
  const ImU32 colour = colourFor(address);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const float big = ImGui::GetFontSize() * 1.4f;
  draw->AddRectFilled(ImVec2(pos.x, pos.y + 3), ImVec2(pos.x + 4, pos.y + 3 + big), colour, 2);
  ImGui::Indent(12);
  ImGui::SetWindowFontScale(1.4f);
  ImGui::TextUnformatted(name(address).c_str());
  ImGui::SetWindowFontScale(1.0f);
  monoText(address == NONE ? "outside any call" : formatAddress(address), disabledText());
  if (f->entry == 2) chip("INTERRUPT", palette(2));
  ImGui::Unindent(12);
  ImGui::Dummy(ImVec2(0, 6));
  const float small = ImGui::GetFontSize() * 0.88f;
  const float valueSize = ImGui::GetFontSize() * 1.35f;
  const float cardWidth = (ImGui::GetContentRegionAvail().x - 8) / 2;
  const float cardHeight = 2 * small + valueSize + 24;
  const ImVec2 grid = ImGui::GetCursorScreenPos();
  const double all = model.allCycles;
  const double frames = double(std::max<uint64_t>(model.coveredFrames, 1));
  const auto card = [&](int k, const char* caption, const std::string& value, const std::string& second, ImU32 accent) {
    const ImVec2 min(grid.x + float(k % 2) * (cardWidth + 8), grid.y + float(k / 2) * (cardHeight + 8));
    const ImVec2 max(min.x + cardWidth, min.y + cardHeight);
    draw->AddRectFilled(min, max, ImGui::GetColorU32(ImGuiCol_WindowBg, 0.85f), 7);
    draw->AddRectFilled(ImVec2(min.x, min.y + 8), ImVec2(min.x + 3, max.y - 8), accent, 1.5f);
    const float limit = max.x - 8;
    const auto cut = [&](ImFont* font, float size, ImVec2 at, ImU32 ink, const std::string& text) {
      ImGui::PushFont(font, size);
      ImGui::PushStyleColor(ImGuiCol_Text, ink);
      ImGui::RenderTextEllipsis(draw, at, ImVec2(limit, at.y + size + 4), limit, text.c_str(), nullptr, nullptr);
      ImGui::PopStyleColor();
      ImGui::PopFont();
    };
    cut(ImGui::GetFont(), small, ImVec2(min.x + 13, min.y + 9), disabledText(), caption);
    cut(mono(), valueSize, ImVec2(min.x + 13, min.y + 9 + small + 3), textColour(), value);
    cut(ImGui::GetFont(), small, ImVec2(min.x + 13, min.y + 9 + small + 3 + valueSize + 3), disabledText(), second);
  };
  // The cycles take the card's large line; the time they make goes with the
  // share below, where there is room for it.
  const auto shareWithTime = [&](double cycles) {
    const std::string share = all > 0 ? profilePercent(cycles / all) : "0%";
    const std::string seconds = formatSeconds(cycles);
    return seconds.empty() ? share : seconds + "  \xC2\xB7  " + share;
  };
  card(0, "SELF", profileCount(f->self) + " cyc", shareWithTime(f->self), colour);
  card(1, "TOTAL", profileCount(f->total) + " cyc", shareWithTime(f->total), withAlpha(colour, 0.6f));
  card(2, "CALLS", address == NONE ? "—" : profileCount(double(f->calls)),
       profileCount(double(f->calls) / frames) + " a frame", palette(0));
  card(3, "PER CALL", (f->calls ? profileCount(f->total / double(f->calls)) : std::string("—")) + " cyc",
       model.frameCycles > 0 ? profilePercent(f->total / frames / model.frameCycles) + " of each frame" : "",
       palette(4));
  ImGui::Dummy(ImVec2(0, 2 * cardHeight + 12));
  ImGui::BeginChild("##detailScroll", ImVec2(0, 0));
  drawEdges("Called From", model.callers(address), f->total);
  drawEdges("Calls", model.callees(address), f->total);
  drawCode();
  ImGui::EndChild();
}

void ProfilerWindow::drawEdges(const char* title, const std::vector<ProfileModel::Edge>& edges, double routineTotal) {
  if (edges.empty()) return;
  heading(title);
  ImGui::PushID(title);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float line = ImGui::GetTextLineHeight();
  for (size_t i = 0; i < edges.size() && i < 8; ++i) {
    const ProfileModel::Edge& edge = edges[i];
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    ImGui::PushID(int(i));
    if (ImGui::InvisibleButton("##edge", ImVec2(std::max(width, 1.0f), line + 10))) select(edge.address);
    ImGui::PopID();
    if (ImGui::IsItemHovered()) {
      draw->AddRectFilled(pos, ImVec2(pos.x + width, pos.y + line + 10), ImGui::GetColorU32(ImGuiCol_HeaderHovered), 5);
      ImGui::SetTooltip("%s\n%s calls, %s", name(edge.address).c_str(), profileCount(double(edge.calls)).c_str(),
                        formatTime(edge.cycles).c_str());
    }
    const double share = routineTotal > 0 ? std::min(edge.cycles / routineTotal, 1.0) : 0.0;
    const ImU32 colour = colourFor(edge.address);
    draw->AddRectFilled(ImVec2(pos.x, pos.y + line + 6), ImVec2(pos.x + float(share) * width, pos.y + line + 8), colour, 1);
    draw->AddCircleFilled(ImVec2(pos.x + 6, pos.y + line * 0.5f + 2), 4, colour);
    const std::string percent = profilePercent(share);
    const float percentWidth = mono()->CalcTextSizeA(ImGui::GetFontSize(), FLT_MAX, 0, percent.c_str()).x;
    draw->AddText(mono(), ImGui::GetFontSize(), ImVec2(pos.x + width - percentWidth, pos.y + 2), disabledText(),
                  percent.c_str());
    draw->PushClipRect(pos, ImVec2(pos.x + width - percentWidth - 8, pos.y + line + 10), true);
    ImGui::RenderTextEllipsis(draw, ImVec2(pos.x + 16, pos.y + 2), ImVec2(pos.x + width - percentWidth - 8, pos.y + 2 + line),
                              pos.x + width - percentWidth - 8, name(edge.address).c_str(), nullptr, nullptr);
    draw->PopClipRect();
  }
  if (edges.size() > 8) ImGui::TextDisabled("and %zu more", edges.size() - 8);
  ImGui::PopID();
}

void ProfilerWindow::drawCode() {
  if (!selection || *selection == NONE) return;
  if (*selection != codeAddress) {
    dirty = true;
    return;
  }
  if (codeLines.empty()) return;
  heading("Code");
  double m = 0, t = 0;
  for (const CodeLine& line : codeLines) {
    m = std::max(m, line.cycles);
    t += line.cycles;
  }
  ImGui::PushFont(mono());
  const float addressWidth = ImGui::CalcTextSize(iigs ? "$00/0000" : "$0000").x;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float line = ImGui::GetTextLineHeight();
  for (const CodeLine& code : codeLines) {
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    ImGui::PushID(int(code.address));
    if (ImGui::InvisibleButton("##code", ImVec2(std::max(width, 1.0f), line + 3)))
      navigator.showInDebugger(code.address);
    ImGui::PopID();
    const bool hovered = ImGui::IsItemHovered();
    if (m > 0 && code.cycles > 0)
      draw->AddRectFilled(pos, ImVec2(pos.x + width, pos.y + line + 2),
                          withAlpha(palette(2), float(0.05 + 0.3 * code.cycles / m)), 3);
    if (hovered) {
      draw->AddRect(pos, ImVec2(pos.x + width, pos.y + line + 2), withAlpha(palette(2), 0.8f), 3);
      ImGui::SetTooltip("%s runs, %s\nClick to open in the CPU debugger", profileCount(double(code.runs)).c_str(),
                        formatTime(code.cycles).c_str());
    }
    const bool ran = code.runs > 0;
    const ImU32 textInk = ran ? textColour() : ui::faintText();
    draw->AddText(ImVec2(pos.x + 4, pos.y + 1), ran ? disabledText() : ui::faintText(), formatAddress(code.address).c_str());
    draw->AddText(ImVec2(pos.x + 4 + addressWidth + 10, pos.y + 1), textInk, code.text.c_str());
    if (code.cycles > 0) {
      const std::string percent = t > 0 ? profilePercent(code.cycles / t) : "0%";
      const float w = ImGui::CalcTextSize(percent.c_str()).x;
      draw->AddText(ImVec2(pos.x + width - 4 - w, pos.y + 1), textInk, percent.c_str());
    }
  }
  ImGui::PopFont();
}

}  // namespace k7m::native
