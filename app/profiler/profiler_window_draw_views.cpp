// The profiler window's views: the routines table, the call tree, the flame
// graph and the hot lines.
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
using profiler_draw::mix;
using profiler_draw::mono;
using profiler_draw::monoText;
using profiler_draw::NONE;

namespace {

// Draws the profiler's four views: a sortable routines table, a call tree, a flame graph and a
// table of hot lines. All read the recorded model or lines derived from it, and a double-click in
// them opens an address in the debugger. The filter narrows the two tables, while the tree only
// highlights its matches. The tree is drawn by recursion from node 0, whose row must come first
// because it measures the widths that treeIndent uses. The flame graph keeps its zoomed node and
// visible interval between frames and eases the interval towards that node.
void rightAligned(const std::string& text) {
  ImGui::PushFont(mono());
  const float w = ImGui::CalcTextSize(text.c_str()).x;
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(ImGui::GetContentRegionAvail().x - w, 0.0f));
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopFont();
}

// Draws a bar with its percentage at the right edge of the cell. The bar is clamped to its track,
// but the text shows the fraction as it was given.
void shareBar(double fraction, ImU32 colour) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const float avail = ImGui::GetContentRegionAvail().x;
  ImGui::PushFont(mono());
  // Room is kept for the widest usual text rather than the actual one, so tracks in cells of equal
  // width end at the same place. With 160 pixels to fill and 42 for the text, the track is 110.
  const float percentWidth = ImGui::CalcTextSize("100.0%").x;
  const std::string text = profilePercent(fraction);
  const float textWidth = ImGui::CalcTextSize(text.c_str()).x;
  ImGui::PopFont();
  const float line = ImGui::GetTextLineHeight();
  const float track = std::max(avail - percentWidth - 8, 8.0f);
  const float cy = pos.y + line * 0.5f;
  draw->AddRectFilled(ImVec2(pos.x, cy - 3), ImVec2(pos.x + track, cy + 3), ui::textColour(0.07f), 3);
  const float filled = track * float(std::clamp(fraction, 0.0, 1.0));
  // Less than half a pixel draws nothing; anything above that is widened to at least 3, so a small
  // share can still be seen.
  if (filled > 0.5f) draw->AddRectFilled(ImVec2(pos.x, cy - 3), ImVec2(pos.x + std::max(filled, 3.0f), cy + 3), colour, 3);
  draw->AddText(mono(), ImGui::GetFontSize(), ImVec2(pos.x + avail - textWidth, pos.y),
                fraction > 0 ? ui::textColour() : ui::secondaryText(), text.c_str());
  // Drawing on the draw list does not move the cursor, so this gives the bar its size in the
  // layout.
  ImGui::Dummy(ImVec2(avail, line));
}

}  // namespace

void ProfilerWindow::drawFunctions() {
  // Holds indices into model.functions, so filtering and sorting leave the model's own order
  // alone. It is built anew on each call.
  std::vector<size_t> rows;
  for (size_t i = 0; i < model.functions.size(); ++i) {
    const uint32_t address = model.functions[i].address;
    if (matchesFilter(name(address)) || matchesFilter(formatAddress(address))) rows.push_back(i);
  }
  const ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_Sortable | ImGuiTableFlags_RowBg |
                                ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_ScrollY;
  // EndTable may only follow a BeginTable that returned true, hence the early return.
  if (!ImGui::BeginTable("##routines", 6, flags)) return;
  ImGui::TableSetupScrollFreeze(0, 1);
  ImGui::TableSetupColumn("Routine", ImGuiTableColumnFlags_NoHide, 2.4f);
  ImGui::TableSetupColumn("Self", ImGuiTableColumnFlags_DefaultSort | ImGuiTableColumnFlags_PreferSortDescending, 1.3f);
  ImGui::TableSetupColumn("Total", ImGuiTableColumnFlags_PreferSortDescending, 1.3f);
  ImGui::TableSetupColumn("Calls", ImGuiTableColumnFlags_PreferSortDescending, 0.7f);
  ImGui::TableSetupColumn("Per Call", ImGuiTableColumnFlags_PreferSortDescending, 0.75f);
  ImGui::TableSetupColumn("Per Frame", ImGuiTableColumnFlags_PreferSortDescending, 0.75f);
  ImGui::TableHeadersRow();
  // The rows are rebuilt each time, so they are sorted each time too, without looking at ImGui's
  // flag for changed specs.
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
        // Covers both Total and Per Frame. The latter is the total divided by the same frame count
        // in each row, so the order is the same.
        default:
          return f.total;
      }
    };
    // A stable sort keeps rows with equal keys in model order, so they do not swap places from one
    // frame to the next. Descending order swaps the comparison instead of negating it, since equal
    // keys must compare false both ways.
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
  // The clipper works out which rows are visible from this fixed height, so it has to agree with
  // the one given to TableNextRow below. If they differ, scrolling drifts from the rows shown.
  clipper.Begin(int(rows.size()), ImGui::GetTextLineHeight() + 10);
  while (clipper.Step()) {
    for (int r = clipper.DisplayStart; r < clipper.DisplayEnd; ++r) {
      const ProfileModel::Function& f = model.functions[rows[size_t(r)]];
      const ImU32 colour = colourFor(f.address);
      ImGui::TableNextRow(0, ImGui::GetTextLineHeight() + 10);
      ImGui::TableNextColumn();
      ImGui::PushID(int(f.address));
      // Remembered before the selectable, which covers the whole row; the dot and name are then
      // placed from this point on top of it.
      const ImVec2 cell = ImGui::GetCursorScreenPos();
      const bool isSelected = selection && *selection == f.address;
      if (ImGui::Selectable("##row", isSelected,
                            ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowDoubleClick,
                            ImVec2(0, ImGui::GetTextLineHeight() + 6))) {
        select(f.address);
        // The entry with address NONE can be selected like the others, but there is no place in
        // the debugger to open for it.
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
        monoText(formatAddress(f.address), ui::secondaryText());
      }
      if (f.entry == 2) chip("INTERRUPT", ui::paletteColour(2));
      ImGui::TableNextColumn();
      shareBar(model.allCycles > 0 ? f.self / model.allCycles : 0.0, colour);
      ImGui::TableNextColumn();
      shareBar(model.allCycles > 0 ? f.total / model.allCycles : 0.0, ui::scaleAlphaStyled(colour, 0.55f));
      ImGui::TableNextColumn();
      if (f.address != NONE) rightAligned(profileCount(double(f.calls)));
      ImGui::TableNextColumn();
      // The cell stays empty without calls, while sorting treats such a routine as 0.
      if (f.calls) rightAligned(profileCount(f.total / double(f.calls)));
      ImGui::TableNextColumn();
      // Includes the time of callees, since it starts from the total: 90000 cycles over 60 frames
      // give 1500.
      const double perFrame = f.total / frames;
      rightAligned(profileCount(perFrame));
      // Refers to the text rightAligned has just drawn, so no other item may come between the two.
      if (ImGui::IsItemHovered() && model.frameCycles > 0)
        ui::SetTooltipInFront("%s of a frame's %s cycles", profilePercent(perFrame / model.frameCycles).c_str(),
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
    // These describe the rows of the current pass, so they are cleared before the walk fills them
    // again.
    treeRows = 0;
    deepestTreeLevel = 0;
    treeNames.clear();
    if (!model.nodes.empty()) drawTreeNode(0, 0);
    ImGui::EndTable();
  }
  // The request lasts for one pass. Left set, it would force the open state of nodes on each frame
  // and undo what the user opens or closes.
  expandHot = false;
}

// Draws one row and, if it is open, its callees through the same method. The caller must have a
// table with four columns open and start at node 0 with depth 0.
void ProfilerWindow::drawTreeNode(uint32_t node, int depth) {
  const double share = model.allCycles > 0 ? model.totalCycles[node] / model.allCycles : 0.0;
  // Paths below 0.05% are left out together with all they call: 400 cycles of a million make
  // 0.0004 and are dropped. The root is kept, and a filter turns the cut off so that small matches
  // can be found.
  if (node != 0 && model.allCycles > 0 && share < 0.0005 && filter.empty()) return;
  const Profiler::Node& n = model.nodes[node];
  // Opens the root and each first child that has at least 3% of all cycles, and closes the other
  // nodes the walk reaches. Taking the first child as the heaviest relies on model.children being
  // sorted by weight. Without any cycles the share test is waived.
  if (expandHot) {
    const uint32_t parent = n.parent;
    const bool heaviest = node == 0 || (parent < model.children.size() && !model.children[parent].empty() &&
                                        model.children[parent].front() == node);
    ImGui::SetNextItemOpen(heaviest && (share >= 0.03 || !(model.allCycles > 0)));
  }
  ImGui::TableNextRow(0, ImGui::GetTextLineHeight() + 8);
  ImGui::TableNextColumn();
  // Has to happen on the top row before treeIndent is called, since every deeper indent is worked
  // out from these two widths.
  if (depth == 0) {
    treeLevelStep = ImGui::GetStyle().IndentSpacing;
    treeIndentRoom = ImGui::GetContentRegionAvail().x;
  }
  const bool leaf = model.children[node].empty();
  // Dear ImGui keeps a bit per level of its tree and has 32; calls nest 256
  // deep. Past TREE_LEVELS a node opens without nesting the library's tree,
  // and its callees are indented by hand.
  const bool nests = depth < TREE_LEVELS;
  // What this node's callees are indented by beyond it.
  const float step = treeIndent(depth + 1) - treeIndent(depth);
  ImGuiTreeNodeFlags flags = ImGuiTreeNodeFlags_SpanAllColumns | ImGuiTreeNodeFlags_OpenOnArrow |
                             ImGuiTreeNodeFlags_OpenOnDoubleClick | ImGuiTreeNodeFlags_FramePadding;
  if (leaf) flags |= ImGuiTreeNodeFlags_Leaf;
  // A node with this flag pushes nothing when it opens, so TreePop must not be called for it. The
  // end of this method follows the same split.
  if (leaf || !nests) flags |= ImGuiTreeNodeFlags_NoTreePushOnOpen;
  if (selection && *selection == n.address) flags |= ImGuiTreeNodeFlags_Selected;
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4, 4));
  // An opening tree node indents what follows by the spacing in force at that moment, so the step
  // for this depth is set around the call.
  ImGui::PushStyleVar(ImGuiStyleVar_IndentSpacing, step);
  ImGui::PushID(int(node));
  const bool open = ImGui::TreeNodeEx("##node", flags);
  ImGui::PopID();
  ImGui::PopStyleVar();
  ++treeRows;
  // Read after TreeNodeEx, so a node that has just opened and nested is counted with its own
  // level.
  deepestTreeLevel = std::max(deepestTreeLevel, ImGui::GetCurrentWindow()->DC.TreeDepth);
  ImGui::PopStyleVar();
  // A click that folds or unfolds the node leaves the selection as it was.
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
  // Notes the depth, the left edge and the remaining width of the name on each row drawn, before
  // the name itself uses that space.
  treeNames.push_back({depth, ImGui::GetCursorScreenPos().x, ImGui::GetContentRegionAvail().x});
  const std::string label = name(n.address);
  // Rows that do not match stay, in the plain colour, so the path leading to a match can still be
  // followed.
  if (!filter.empty() && matchesFilter(label)) {
    ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(ui::accentText(1.0f)), "%s", label.c_str());
  } else {
    ImGui::TextUnformatted(label.c_str());
  }
  if (n.kind == Profiler::Entry::Interrupt) chip("INTERRUPT", ui::paletteColour(2));
  ImGui::TableNextColumn();
  shareBar(share, colour);
  ImGui::TableNextColumn();
  shareBar(model.allCycles > 0 ? model.selfCycles[node] / model.allCycles : 0.0, ui::scaleAlphaStyled(colour, 0.55f));
  ImGui::TableNextColumn();
  // The root has no caller, so its count is left blank.
  if (node != 0) rightAligned(profileCount(double(model.nodeCalls[node])));
  if (open && !leaf) {
    // Dear ImGui reads an indent of 0 as a whole step.
    if (!nests && step > 0.0f) ImGui::Indent(step);
    for (uint32_t child : model.children[node]) drawTreeNode(child, depth + 1);
    if (nests) {
      // The library's tree steps back by the indent spacing it finds now.
      ImGui::PushStyleVar(ImGuiStyleVar_IndentSpacing, step);
      ImGui::TreePop();
      ImGui::PopStyleVar();
    } else if (step > 0.0f) {
      ImGui::Unindent(step);
    }
  }
}

// A level's indent: full steps over the first half of what the name column
// can give to indents, quarter steps over the rest, then none. It gives at
// most half of itself, and keeps NAME_ROOM for the name where it can, so a
// name at any depth stays as readable as at the top.
float ProfilerWindow::treeIndent(int depth) const {
  constexpr float NAME_ROOM = 150.0f;
  // Never below 1, because the room is divided by it.
  const float full = std::max(treeLevelStep, 1.0f);
  // A column of 400 gives min(200, 250) = 200 to indents, one of 200 gives min(100, 50) = 50, and
  // one of 120 gives none because the name's room already exceeds it.
  const float room = std::max(std::min(treeIndentRoom * 0.5f, treeIndentRoom - NAME_ROOM), 0.0f);
  // With 200 to give and steps of 20 there are 5 full levels. Depth 5 is indented by 100, depth 6
  // by 105, and from depth 25 on it stays at 200.
  const int fullLevels = int(room * 0.5f / full);
  if (depth <= fullLevels) return float(depth) * full;
  return std::min(float(fullLevels) * full + float(depth - fullLevels) * full * 0.25f, room);
}

void ProfilerWindow::drawFlame() {
  const size_t count = model.nodes.size();
  // Written as a negated comparison so that a NaN total ends here as well as zero. Below this
  // point the root's total is used as a divisor.
  if (count == 0 || !(model.totalCycles[0] > 0)) {
    ImGui::TextDisabled("Nothing recorded yet");
    return;
  }
  // The zoomed node is kept between frames and may lie past the end of a model that has since
  // become smaller.
  if (flameRoot >= count) flameRoot = 0;
  // Breadcrumbs from the root down to the zoomed node.
  std::vector<uint32_t> chain;
  // Follows parents upwards until node 0 or an index outside the model. The size check ends the
  // walk if the parents should ever form a loop.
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
      // The chain is already built, so changing the zoomed node here does not disturb the loop.
      // The zoom target below picks up the change in the same frame.
      if (ImGui::IsItemClicked()) flameRoot = chain[i];
    }
  }
  if (flameRoot != 0) {
    ImGui::SameLine(0, 16);
    ImGui::TextDisabled("Click a bar to zoom in; Escape zooms out");
  }
  const double R = model.totalCycles[0];
  double rootOffset = 0.0;  // the zoomed node's left edge, in cycles
  // At each level, adds the siblings placed before the node, then moves to the parent. If a node
  // follows a sibling of 50 cycles, and its parent follows one of 600 under the root, it starts at
  // 650.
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
  // The tiny minimum keeps the interval from having zero width when the zoomed node has no cycles.
  const double targetEnd = (offsetOfRoot + std::max(model.totalCycles[flameRoot], R * 1e-9)) / R;
  const double now = ImGui::GetTime();
  // Capped, so that after a pause the view still glides instead of jumping to its target.
  const double dt = std::min(now - flameZoomTime, 0.1);
  // The exponential makes the glide take the same time at any frame rate: at 60 frames a second
  // each frame covers about 21% of what is left. A negative flameZoomTime stands for no earlier
  // frame and covers practically the whole way at once.
  const double factor = flameZoomTime < 0 ? 1 - std::exp(-14.0) : 1 - std::exp(-14 * std::max(dt, 0.0));
  flameZoomTime = now;
  flameZoomStart += (targetStart - flameZoomStart) * factor;
  flameZoomEnd += (targetEnd - flameZoomEnd) * factor;
  // Easing alone only creeps closer to the target, so the last small remainder is dropped.
  if (std::abs(flameZoomStart - targetStart) < 1e-6) flameZoomStart = targetStart;
  if (std::abs(flameZoomEnd - targetEnd) < 1e-6) flameZoomEnd = targetEnd;
  // Comes after the target was computed, so the zoom starts moving on the next frame. Key repeat
  // is on, so holding Escape keeps stepping outwards.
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
    // Zoomed in, a bar can reach far beyond the panel. It is cut 2 pixels outside each edge, and
    // the hover test uses the same limits as the drawing.
    const float visibleLeft = std::max(left, x0 - 2), visibleRight = std::min(right, x0 + W + 2);
    ImU32 colour = colourFor(model.nodes[node].address);
    if (ancestor[node] && bar.depth <= 63) colour = ui::scaleAlphaStyled(colour, 0.45f);
    const bool hovered = regionHovered && mouse.x >= visibleLeft && mouse.x < visibleRight && mouse.y >= top &&
                         mouse.y < bottom;
    if (hovered) {
      colour = mix(colour, ui::textColour(), 0.18f);
      // Only remembered here; the tooltip and the clicks are handled after the loop, once all bars
      // are drawn.
      hoveredNode = node;
    }
    draw->AddRectFilled(ImVec2(visibleLeft + 0.5f, top), ImVec2(visibleRight - 0.5f, bottom), colour, 3);
    if (selection && *selection == model.nodes[node].address)
      draw->AddRect(ImVec2(visibleLeft + 0.5f, top), ImVec2(visibleRight - 0.5f, bottom), ui::textColour(), 3, 0, 2);
    if (visibleRight - visibleLeft > 28) {
      // The label starts at the panel's edge when the bar begins further left, so a wide bar keeps
      // a readable name.
      const float textLeft = std::max(left, x0) + 6, textRight = std::min(right, x0 + W) - 4;
      if (textRight - textLeft > 8) {
        // The ink is chosen against the colour without its transparency, since the bars of
        // ancestors are drawn faint.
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
  // Tells the child window how tall the bars are, so it can scroll: a deepest level of 9 takes ten
  // rows.
  ImGui::Dummy(ImVec2(W, float(deepest + 1) * rowHeight + 8));
  if (hoveredNode) {
    const uint32_t node = *hoveredNode;
    const uint32_t address = model.nodes[node].address;
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ui::BeginTooltipInFront();
    ImGui::TextUnformatted(name(address).c_str());
    if (address != NONE) {
      ImGui::SameLine();
      monoText(formatAddress(address), ui::secondaryText());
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
      // Clicking a bar zooms to it, and clicking the zoomed bar again steps out to its parent.
      // Node 0 has nowhere to step out to and stays the root.
      flameRoot = flameRoot == node && node != 0 ? model.nodes[node].parent : node;
    }
    if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) && address != NONE)
      navigator.showInDebugger(address);
  }
  ImGui::EndChild();
}

// Lists hotLines in the order they are stored, without sorting. Shares are taken of
// recordedCycles, not of model.allCycles, because the lines are counted over the whole recording
// even when a range is chosen.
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
    // A line stays if its name, its instruction or its address matches the filter.
    if (!matchesFilter(line.name) && !matchesFilter(line.text) && !matchesFilter(address)) continue;
    ImGui::TableNextRow(0, ImGui::GetTextLineHeight() + 8);
    ImGui::TableNextColumn();
    ImGui::PushID(int(line.address));
    const ImVec2 cell = ImGui::GetCursorScreenPos();
    // The selectable reports both clicks of a double-click, so the second condition makes a single
    // click do nothing.
    if (ImGui::Selectable("##line", false, ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowDoubleClick) &&
        ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left))
      navigator.showInDebugger(line.address);
    if (ImGui::IsItemHovered()) ui::SetTooltipInFront("Double-click to open in the CPU debugger");
    ImGui::PopID();
    ImGui::SetCursorScreenPos(cell);
    monoText(address, ui::paletteColour(2));
    ImGui::TableNextColumn();
    if (line.name.empty()) {
      ImGui::TextDisabled("—");
    } else {
      monoText(line.name, ui::textColour());
    }
    ImGui::TableNextColumn();
    monoText(line.text, ui::textColour());
    ImGui::TableNextColumn();
    shareBar(recordedCycles > 0 ? line.cycles / recordedCycles : 0.0, ui::paletteColour(2));
    ImGui::TableNextColumn();
    rightAligned(profileCount(double(line.runs)));
    ImGui::TableNextColumn();
    char text[32];
    // The average per run to one decimal, so 700 cycles over 200 runs show as 3.5. Without runs
    // the cycles are shown undivided.
    std::snprintf(text, sizeof text, "%.1f", line.runs ? line.cycles / double(line.runs) : line.cycles);
    rightAligned(text);
  }
  ImGui::EndTable();
}

}  // namespace k7m::native
