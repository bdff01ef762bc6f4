// The profiler window's detail panel: the chosen routine's figures, its
// callers and callees, and its code.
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

using profiler_draw::chip;
using profiler_draw::mono;
using profiler_draw::monoText;
using profiler_draw::NONE;

namespace {

// Draws the panel for the selected routine: a title and four figure cards that stay in place, then
// a scrolling area with its callers, callees and code. drawDetail is the way in; it looks the
// selection up in the model, passes the routine's total to both drawEdges lists and leaves
// drawCode to read the selection again. Clicking an edge selects that routine, and clicking a code
// line opens the debugger. The code lines must already belong to the selection: when codeAddress
// differs, drawCode sets dirty and draws none.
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

}  // namespace

void ProfilerWindow::drawDetail() {
  // A selection whose address the model does not hold gets the same hint as no selection at all.
  const ProfileModel::Function* f = selection ? model.function(*selection) : nullptr;
  if (f == nullptr) {
    ImGui::Dummy(ImVec2(0, ImGui::GetContentRegionAvail().y * 0.35f));
    ImGui::PushStyleColor(ImGuiCol_Text, ui::secondaryText());
    ImGui::TextWrapped(
        "Choose a routine to see what it costs, who calls it, what it calls, and the time each of its lines takes.");
    ImGui::PopStyleColor();
    return;
  }
  const uint32_t address = f->address;
  const ImU32 colour = colourFor(address);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  // Measured before the font is scaled, so the factor here has to match the one given to
  // SetWindowFontScale for the colour bar to be as tall as the name.
  const float big = ImGui::GetFontSize() * 1.4f;
  draw->AddRectFilled(ImVec2(pos.x, pos.y + 3), ImVec2(pos.x + 4, pos.y + 3 + big), colour, 2);
  ImGui::Indent(12);
  ImGui::SetWindowFontScale(1.4f);
  ImGui::TextUnformatted(name(address).c_str());
  // The scale has to be back at 1 before the card sizes below are taken from GetFontSize, or the
  // cards would grow with the title.
  ImGui::SetWindowFontScale(1.0f);
  monoText(address == NONE ? "outside any call" : formatAddress(address), ui::secondaryText());
  if (f->entry == 2) chip("INTERRUPT", ui::paletteColour(2));
  ImGui::Unindent(12);
  ImGui::Dummy(ImVec2(0, 6));
  const float small = ImGui::GetFontSize() * 0.88f;
  const float valueSize = ImGui::GetFontSize() * 1.35f;
  const float cardWidth = (ImGui::GetContentRegionAvail().x - 8) / 2;
  // The 24 is the padding around three lines of text: 9 above, 3 between each pair and 9 below.
  // The offsets passed to cut add up to the same layout, so change them together.
  const float cardHeight = 2 * small + valueSize + 24;
  const ImVec2 grid = ImGui::GetCursorScreenPos();
  const double all = model.allCycles;
  // At least 1, so the per-frame figures can divide by it when no frame is covered.
  const double frames = double(std::max<uint64_t>(model.coveredFrames, 1));
  // Cards fill a grid of two columns by index: k % 2 is the column and k / 2, in whole numbers,
  // the row. Card 3 lands in column 1, row 1.
  const auto card = [&](int k, const char* caption, const std::string& value, const std::string& second, ImU32 accent) {
    const ImVec2 min(grid.x + float(k % 2) * (cardWidth + 8), grid.y + float(k / 2) * (cardHeight + 8));
    const ImVec2 max(min.x + cardWidth, min.y + cardHeight);
    draw->AddRectFilled(min, max, ImGui::GetColorU32(ImGuiCol_WindowBg, 0.85f), 7);
    draw->AddRectFilled(ImVec2(min.x, min.y + 8), ImVec2(min.x + 3, max.y - 8), accent, 1.5f);
    const float limit = max.x - 8;
    // RenderTextEllipsis takes its font, size and colour from the current ImGui state, so they are
    // pushed around the call instead of passed to it.
    const auto cut = [&](ImFont* font, float size, ImVec2 at, ImU32 ink, const std::string& text) {
      ImGui::PushFont(font, size);
      ImGui::PushStyleColor(ImGuiCol_Text, ink);
      ImGui::RenderTextEllipsis(draw, at, ImVec2(limit, at.y + size + 4), limit, text.c_str(), nullptr, nullptr);
      ImGui::PopStyleColor();
      ImGui::PopFont();
    };
    cut(ImGui::GetFont(), small, ImVec2(min.x + 13, min.y + 9), ui::secondaryText(), caption);
    cut(mono(), valueSize, ImVec2(min.x + 13, min.y + 9 + small + 3), ui::textColour(), value);
    cut(ImGui::GetFont(), small, ImVec2(min.x + 13, min.y + 9 + small + 3 + valueSize + 3), ui::secondaryText(),
        second);
  };
  // The cycles take the card's large line; the time they make goes with the
  // share below, where there is room for it.
  const auto shareWithTime = [&](double cycles) {
    const std::string share = all > 0 ? profilePercent(cycles / all) : "0%";
    const std::string seconds = formatSeconds(cycles);
    return seconds.empty() ? share : seconds + "  \xC2\xB7  " + share;
  };
  card(0, "SELF", profileCount(f->self) + " cyc", shareWithTime(f->self), colour);
  card(1, "TOTAL", profileCount(f->total) + " cyc", shareWithTime(f->total), ui::scaleAlphaStyled(colour, 0.6f));
  card(2, "CALLS", address == NONE ? "—" : profileCount(double(f->calls)),
       profileCount(double(f->calls) / frames) + " a frame", ui::paletteColour(0));
  // With 600000 cycles in total over 60 frames, the routine takes 10000 a frame; if a frame has
  // 20000 cycles, the second line says half of each frame. No calls gives a dash instead of a
  // division by zero.
  card(3, "PER CALL", (f->calls ? profileCount(f->total / double(f->calls)) : std::string("—")) + " cyc",
       model.frameCycles > 0 ? profilePercent(f->total / frames / model.frameCycles) + " of each frame" : "",
       ui::paletteColour(4));
  // The cards are painted straight onto the draw list and take no layout space. This reserves both
  // rows, the gap of 8 between them and 4 more, so the lists start below them.
  ImGui::Dummy(ImVec2(0, 2 * cardHeight + 12));
  ImGui::BeginChild("##detailScroll", ImVec2(0, 0));
  drawEdges("Called From", model.callers(address), f->total);
  drawEdges("Calls", model.callees(address), f->total);
  drawCode();
  ImGui::EndChild();
}

// Shows the first eight edges in the order given, without sorting them. An empty list leaves out
// its heading too.
void ProfilerWindow::drawEdges(const char* title, const std::vector<ProfileModel::Edge>& edges, double routineTotal) {
  if (edges.empty()) return;
  heading(title);
  // Both lists number their rows from 0 in the same window; the title in the ID stack keeps their
  // buttons apart.
  ImGui::PushID(title);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float line = ImGui::GetTextLineHeight();
  for (size_t i = 0; i < edges.size() && i < 8; ++i) {
    const ProfileModel::Edge& edge = edges[i];
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    ImGui::PushID(int(i));
    // ImGui does not accept an invisible button of zero width, hence the floor of 1 when the panel
    // is squeezed.
    if (ImGui::InvisibleButton("##edge", ImVec2(std::max(width, 1.0f), line + 10))) select(edge.address);
    ImGui::PopID();
    if (ImGui::IsItemHovered()) {
      draw->AddRectFilled(pos, ImVec2(pos.x + width, pos.y + line + 10), ImGui::GetColorU32(ImGuiCol_HeaderHovered), 5);
      ui::SetTooltipInFront("%s\n%s calls, %s", name(edge.address).c_str(), profileCount(double(edge.calls)).c_str(),
                        formatTime(edge.cycles).c_str());
    }
    // The share is of the routine's total, held to 1 so the bar stays inside the row. An edge of
    // 3000 cycles in a routine of 12000 fills a quarter of the width.
    const double share = routineTotal > 0 ? std::min(edge.cycles / routineTotal, 1.0) : 0.0;
    const ImU32 colour = colourFor(edge.address);
    draw->AddRectFilled(ImVec2(pos.x, pos.y + line + 6), ImVec2(pos.x + float(share) * width, pos.y + line + 8), colour, 1);
    draw->AddCircleFilled(ImVec2(pos.x + 6, pos.y + line * 0.5f + 2), 4, colour);
    const std::string percent = profilePercent(share);
    const float percentWidth = mono()->CalcTextSizeA(ImGui::GetFontSize(), FLT_MAX, 0, percent.c_str()).x;
    draw->AddText(mono(), ImGui::GetFontSize(), ImVec2(pos.x + width - percentWidth, pos.y + 2), ui::secondaryText(),
                  percent.c_str());
    // The name ends 8 pixels before the percentage, whose width was measured first, so a long name
    // is shortened rather than drawn under it.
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
  // The lines at hand belong to another routine. Drawing them under this one's title would
  // mislead, so the section stays out until codeAddress matches.
  if (*selection != codeAddress) {
    dirty = true;
    return;
  }
  if (codeLines.empty()) return;
  heading("Code");
  // The heaviest line's cycles, which set the scale of the row tints.
  double m = 0;
  for (const CodeLine& line : codeLines) m = std::max(m, line.cycles);
  ImGui::TextDisabled("Shares: of the routine \xC2\xB7 of the recording");
  // Pushed for the whole list, so the address column, the line height and the percentages are all
  // measured in the font they are drawn in. A return added before the matching PopFont would leave
  // it pushed.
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
    // Opacity runs from just over 0.05 to 0.35 for the heaviest line; one with half its cycles
    // gets 0.2. Lines without cycles stay untinted.
    if (m > 0 && code.cycles > 0)
      draw->AddRectFilled(pos, ImVec2(pos.x + width, pos.y + line + 2),
                          ui::scaleAlphaStyled(ui::paletteColour(2), float(0.05 + 0.3 * code.cycles / m)), 3);
    if (hovered) {
      draw->AddRect(pos, ImVec2(pos.x + width, pos.y + line + 2), ui::scaleAlphaStyled(ui::paletteColour(2), 0.8f), 3);
      ui::SetTooltipInFront("%s runs, %s\n%s of the routine's own time, %s of the recording\nClick to open in the CPU "
                        "debugger",
                        profileCount(double(code.runs)).c_str(), formatTime(code.cycles).c_str(),
                        profilePercent(codeRoutineCycles > 0 ? std::min(code.cycles / codeRoutineCycles, 1.0) : 0.0).c_str(),
                        profilePercent(recordedCycles > 0 ? code.cycles / recordedCycles : 0.0).c_str());
    }
    const bool ran = code.runs > 0;
    const ImU32 textInk = ran ? ui::textColour() : ui::faintText();
    draw->AddText(ImVec2(pos.x + 4, pos.y + 1), ran ? ui::secondaryText() : ui::faintText(),
                  formatAddress(code.address).c_str());
    draw->AddText(ImVec2(pos.x + 4 + addressWidth + 10, pos.y + 1), textInk, code.text.c_str());
    // Two shares of the same cycles: 500 in a routine with 2000 of its own and a recording of
    // 10000 reads as 25% and 5%. The first is capped at 1, the second is not.
    if (code.cycles > 0) {
      const std::string percent =
          profilePercent(codeRoutineCycles > 0 ? std::min(code.cycles / codeRoutineCycles, 1.0) : 0.0) + " \xC2\xB7 " +
          profilePercent(recordedCycles > 0 ? code.cycles / recordedCycles : 0.0);
      const float w = ImGui::CalcTextSize(percent.c_str()).x;
      draw->AddText(ImVec2(pos.x + width - 4 - w, pos.y + 1), textInk, percent.c_str());
    }
  }
  ImGui::PopFont();
}

}  // namespace k7m::native
