/*
 * Lays out and draws the inspector card with ImGui and handles its mouse input in the same pass.
 * draw takes the frame's drive state, then runs the header, the platter and legend on the left,
 * the track summary and byte or nibble pane on the right, and the cell strip below. The parts
 * share shownRing, selectedSector and detail, so a click on a chip or on the strip changes what
 * the other panes show. A click on the platter changes shownRing and stops following the head; the
 * track itself arrives through a later update and readTracks. Zooming the platter fills the wanted
 * list, which asks for the visible rings in the same way.
 */
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/media/disk_inspector.h"
#include "app/media/drive_ui.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "app/ui/window_frame.h"

namespace k7m::native {

using ui::isDark;
using ui::monoFont;
using ui::textOn;

namespace {

constexpr float PI = 3.14159265358979f;
// Ring width as a fraction of the platter radius. The 160 rings cover the band from 0.95 down to
// 0.36: 160 * 0.0036875 = 0.59.
constexpr double RING_WIDTH = 0.0036875;
constexpr ImU32 PANE_BG = IM_COL32(0x14, 0x10, 0x0A, 255);
constexpr ImU32 DIM = IM_COL32(0xE0, 0xDC, 0xD0, 90);
constexpr ImU32 LIGHT = IM_COL32(0xE0, 0xDC, 0xD0, 255);
constexpr ImU32 RED = IM_COL32(0xE0, 0x3A, 0x3E, 255);
constexpr ImU32 GREEN = IM_COL32(0x61, 0xBB, 0x46, 255);
constexpr ImU32 AMBER = IM_COL32(0xFD, 0xB8, 0x27, 255);
constexpr ImU32 GREY = IM_COL32(0x8B, 0x94, 0x9E, 255);
constexpr ImU32 BLUE = IM_COL32(0x00, 0x9D, 0xDC, 255);

using ui::withAlpha;

// A bad address field outranks the data status, so such a sector is red even when its data is
// good.
ImU32 chipColour(const inspect::Sector& s) {
  if (!s.addressOk) return RED;
  switch (s.dataStatus) {
    case 0: return AMBER;
    case 2: return RED;
    case 3: return GREY;
    default: return GREEN;
  }
}

const char* statusName(uint8_t status) {
  switch (status) {
    case 0: return "No data field";
    case 2: return "Data checksum failed";
    case 3: return "Data not verified";
    default: return "Data good";
  }
}

const char* ordinal(int n) { return n == 1 ? "st" : n == 2 ? "nd" : n == 3 ? "rd" : "th"; }

// Falls back to the current ImGui font, so callers can measure and draw with the result without a
// null check.
ImFont* mono() { return monoFont() ? monoFont() : ImGui::GetFont(); }

}  // namespace

// Call this between BeginChild and EndChild: IsWindowHovered tests the current window, which must
// be the pane itself. Without Ctrl or Super the wheel is left alone and scrolls the pane. One
// notch up from 0.78 gives 0.897, which the read-out in draw shows as 115%.
void DiskInspector::zoomPaneFromWheel() {
  const ImGuiIO& io = ImGui::GetIO();
  if ((io.KeySuper || io.KeyCtrl) && io.MouseWheel != 0.0f && ImGui::IsWindowHovered())
    textScale = std::clamp(textScale * std::pow(1.15f, io.MouseWheel), 0.78f, 2.0f);
}

void DiskInspector::draw(const InspectedDisk& in, float width) {
  // The drawing helpers and recording() read the member copy, so it has to be refreshed before any
  // of them runs.
  disk = in;
  paintPlatterTexture();
  ImDrawList* list = ImGui::GetWindowDrawList();
  // The card's background needs the final height, which is known only after the contents are laid
  // out. Contents therefore go to channel 1 and the background is added to channel 0 at the end,
  // where the merge puts it underneath.
  list->ChannelsSplit(2);
  list->ChannelsSetCurrent(1);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float x0 = origin.x, y0 = origin.y, x1 = x0 + width;
  const float frame = ImGui::GetFrameHeight();

  // Header.
  const float controlsX = x1 - 16 - (ui::SwitchWidth("Follow head") + 184);
  // The scale stays on for both the measuring and the drawing of the title, then goes back to 1
  // before the subtitle is placed.
  ImGui::SetWindowFontScale(1.1f);
  const ImVec2 titleSize = ImGui::CalcTextSize(disk.title.c_str());
  list->AddText(ImVec2(x0 + 16, y0 + 12 + (frame - titleSize.y) / 2), ui::textColour(), disk.title.c_str());
  ImGui::SetWindowFontScale(1.0f);
  const float subX = x0 + 16 + titleSize.x + 12;
  // A long subtitle is cut 12 pixels before the controls instead of running under them.
  const ImVec4 clip(subX, y0 + 12, controlsX - 12, y0 + 12 + frame);
  list->AddText(nullptr, 0.0f, ImVec2(subX, y0 + 12 + (frame - ImGui::GetTextLineHeight()) / 2), ui::secondaryText(),
                disk.subtitle.c_str(), nullptr, 0.0f, &clip);
  ImGui::SetCursorScreenPos(ImVec2(controlsX, y0 + 12));
  // The control edits an int, so the mode goes through a local. dirty repaints the zoomed picture;
  // the whole-platter texture notices the new mode by itself, through its key, on the next draw.
  int m = int(mode);
  if (ui::SegmentedControl("##mode", &m, {"Structure", "Timing"}, 170)) {
    mode = PlatterMode(m);
    dirty = true;
  }
  ImGui::SameLine(0, 14);
  ui::Switch("Follow head", &follow);
  const float headerBottom = y0 + 12 + frame;

  // Platter and legend.
  const float top = headerBottom + 10;
  drawPlatter(x0 + 16, top, 260);
  ImGui::SetCursorScreenPos(ImVec2(x0 + 16, top + 260 + 8));
  drawLegend(260);
  const float legendBottom = ImGui::GetCursorScreenPos().y;

  // Right column.
  const float rx = x0 + 16 + 260 + 16, rw = x1 - 16 - rx;
  ImGui::SetCursorScreenPos(ImVec2(rx, top));
  float columnBottom = top;
  if (!disk.hasDisk) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::TextUnformatted("Insert a disk to see what is recorded on it.");
    ImGui::PopStyleColor();
    columnBottom = ImGui::GetCursorScreenPos().y;
  } else {
    ImGui::BeginGroup();
    drawTrackSummary(rw);
    ImGui::Dummy(ImVec2(0, 2));
    ui::SegmentedControl("##pane", &pane, {"Sector Data", "Nibbles"}, 200);
    ImGui::SameLine(0, 12);
    ImGui::PushID("panezoom");
    // The limits sit a hair inside 0.78 and 2.0 because repeated scaling by 1.15 can leave a
    // rounding remainder, which would keep a button enabled that no longer has a visible effect.
    ImGui::BeginDisabled(textScale <= 0.781f);
    if (ImGui::Button("-", ImVec2(frame, frame))) zoomPane(1 / 1.15f);
    ImGui::EndDisabled();
    // AllowWhenDisabled keeps the hint available when the text is already at its smallest.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal | ImGuiHoveredFlags_AllowWhenDisabled))
      ui::SetTooltipInFront("Smaller text (Ctrl+scroll over the table)");
    ImGui::SameLine(0, 4);
    ImGui::BeginDisabled(textScale >= 1.999f);
    if (ImGui::Button("+", ImVec2(frame, frame))) zoomPane(1.15f);
    ImGui::EndDisabled();
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal | ImGuiHoveredFlags_AllowWhenDisabled))
      ui::SetTooltipInFront("Larger text (Ctrl+scroll over the table)");
    ImGui::PopID();
    ImGui::SameLine(0, 8);
    ImGui::TextDisabled("%.0f%%", textScale / 0.78f * 100);
    ImGui::Dummy(ImVec2(0, 2));
    // The pane is stretched so that it ends level with the legend, but it gets at least 150 pixels
    // when the rows above it have used up that space.
    const float h = std::max(150.0f, legendBottom - ImGui::GetCursorScreenPos().y);
    if (pane == 0)
      drawSectorBytes(rw, h);
    else
      drawNibbles(rw, h);
    ImGui::EndGroup();
    // The group's rectangle covers the summary, the buttons and the pane together, so its lower
    // edge is the bottom of the column.
    columnBottom = ImGui::GetItemRectMax().y;
  }

  // The strip starts below whichever column reaches further down.
  float bottom = std::max(legendBottom, columnBottom);
  if (disk.hasDisk) {
    ImGui::SetCursorScreenPos(ImVec2(x0 + 16, bottom + 10));
    drawStrip(x1 - 16 - (x0 + 16));
    bottom = ImGui::GetCursorScreenPos().y;
  }

  // From here on, drawing lands behind what is already there. The split must be merged before
  // returning, since the window's draw list is shared with whatever is drawn after the card.
  list->ChannelsSetCurrent(0);
  const ImU32 bg = ui::cardFill();
  list->AddRectFilled(origin, ImVec2(x1, bottom + 12), bg, 10);
  list->AddRect(origin, ImVec2(x1, bottom + 12), ui::styleColour(ImGuiCol_Border), 10);
  list->ChannelsMerge();
  // The parts were placed by absolute position, so the cursor goes back to the origin and one
  // Dummy claims the whole card for the host window's layout.
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(ImVec2(width, bottom + 12 - y0));
}

// Works in two modes. Fitted, it turns the ready-made platter texture with the disk and keeps the
// head at the top. Zoomed, it holds the disk at a fixed angle, paints the visible part as its own
// texture and lets the head marker travel round. Input is handled before painting, so the picture
// reflects this frame's wheel and drag.
void DiskInspector::drawPlatter(float x, float y, float size) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  ImGui::SetCursorScreenPos(ImVec2(x, y));
  // The zoom bar's buttons, drawn over the square later, take the pointer
  // where they are; the wheel zooms anywhere over the square.
  ImGui::SetNextItemAllowOverlap();
  ImGui::InvisibleButton("##platter", ImVec2(size, size));
  // False while a zoom bar button has the pointer, so double clicks, track picks and the tooltip
  // do not fire through the bar. overSquare stays true there and serves the wheel.
  const bool hovered = ImGui::IsItemHovered();
  const bool overSquare = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenOverlappedByItem);
  const ImVec2 c(x + size / 2, y + size / 2);
  const float R = size / 2 - 2;
  if (!disk.hasDisk || !platterTexture) {
    drive_ui::ghostDisk(list, c, R);
    const std::string text = "No disk in " + disk.title;
    const ImVec2 t = ImGui::CalcTextSize(text.c_str());
    list->AddText(ImVec2(c.x - t.x / 2, c.y - t.y / 2), ui::secondaryText(), text.c_str());
    return;
  }

  const ImGuiIO& io = ImGui::GetIO();
  bool turning = false, dragging = false;
  // Kept to notice the moment the view leaves the fitted state, whichever input caused it.
  const double before = view.zoom;
  if (overSquare) {
    // Claims the wheel for this item, so the surrounding window does not scroll while the platter
    // zooms.
    ImGui::SetItemKeyOwner(ImGuiKey_MouseWheelY);
    if (io.MouseWheel != 0.0f) {
      turning = true;
      const double next = std::clamp(view.zoom * std::pow(1.2, double(io.MouseWheel)), 1.0, 400.0);
      const double mx = (io.MousePos.x - c.x) / R, my = (io.MousePos.y - c.y) / R;
      // Shifts the centre so that the point under the pointer stays put. With mx 0.5 and the zoom
      // going from 1 to 2, the centre moves by 0.5 - 0.25 = 0.25, and the point at 0.5 is still
      // drawn at (0.5 - 0.25) * 2 = 0.5.
      view.centreX += mx / view.zoom - mx / next;
      view.centreY += my / view.zoom - my / next;
      view.zoom = next;
      dirty = true;
    }
  }
  if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) fitPlatter();
  // Two pixels of travel separate a drag from a click. A fitted platter is already wholly visible,
  // so it does not pan.
  if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 2.0f) && view.zoom > 1.001) {
    dragging = true;
    // Dividing by zoom * R turns pixels into platter units, so the surface keeps pace with the
    // pointer at any zoom.
    view.centreX -= io.MouseDelta.x / (view.zoom * R);
    view.centreY -= io.MouseDelta.y / (view.zoom * R);
    dirty = true;
  }
  // Freezes the disk at its current angle on entering the zoomed view. A zoomed texture that
  // turned with the disk would need repainting each frame.
  if (before <= 1.001 && view.zoom > 1.001) view.rotation = disk.rotation;
  // Zooming out rarely lands exactly on 1, so anything this close snaps to a fresh view, which
  // also clears the pan.
  if (view.zoom <= 1.001) {
    if (view.zoom != 1.0 || view.centreX != 0 || view.centreY != 0) dirty = true;
    view = PlatterView{};
  } else {
    // The visible square reaches 1 / zoom either side of the centre, so this limit keeps it inside
    // the platter's bounding square. At zoom 4 the centre may go as far as 0.75 from the spindle.
    const double lim = 1 - 1 / view.zoom;
    view.centreX = std::clamp(view.centreX, -lim, lim);
    view.centreY = std::clamp(view.centreY, -lim, lim);
  }
  const bool zoomed = view.zoom > 1.001;
  const double rotation = zoomed ? view.rotation : disk.rotation;
  const float s = float(view.zoom) * R;
  // Maps platter coordinates, with the spindle at 0,0 and radius 1 at R pixels when fitted, to the
  // screen. The hover code below uses the inverse.
  auto at = [&](double px, double py) {
    return ImVec2(c.x + float(px - view.centreX) * s, c.y + float(py - view.centreY) * s);
  };
  const ImVec2 mid = at(0, 0);

  if (zoomed) {
    const double half = 1 / view.zoom;
    const double lx = view.centreX - half, hx = view.centreX + half, ly = view.centreY - half, hy = view.centreY + half;
    // The point of the visible square nearest the spindle; it is 0,0 when the spindle itself is in
    // view. Together with the farthest corner it bounds the radii on show.
    const double nx = std::clamp(0.0, lx, hx), ny = std::clamp(0.0, ly, hy);
    const double dmin = std::hypot(nx, ny);
    const double dmax = std::hypot(std::max(std::abs(lx), std::abs(hx)), std::max(std::abs(ly), std::abs(hy)));
    wanted.clear();
    // Skips views that lie wholly outside the recorded band, in the corners or over the hub.
    if (dmin <= 0.95 && dmax >= 0.36) {
      // Ring 0 is the outermost, so the farthest visible distance gives the first ring. Centred on
      // 0,-0.7 at zoom 20, the distances run from 0.65 to about 0.752 and give rings 53 to 81.
      const int first = int(std::max(0.0, (0.95 - dmax) / RING_WIDTH));
      const int last = int(std::min((0.95 - dmin) / RING_WIDTH, 159.0));
      // Reading track detail pays off only when few rings are in view. The example above needs 29
      // and gets them; at zoom 8 the same centre spans rings 31 to 101, 71 in all, so none are
      // requested and the list stays empty.
      if (last - first + 1 <= 48)
        for (int r = first; r <= last; ++r) wanted.push_back(r);
    }
    // Paints at half resolution while the view moves, to keep up with the pointer. On the first
    // still frame the size no longer matches viewSize, which forces the sharp repaint even if
    // nothing is dirty.
    const int want = (turning || dragging) ? 400 : 800;
    if (dirty || want != viewSize) paintView(want);
    list->AddRectFilled(ImVec2(x, y), ImVec2(x + size, y + size), IM_COL32(0x0C, 0x0A, 0x06, 255), 12);
    if (viewTexture)
      list->AddImageRounded(ImTextureRef(ImTextureID(viewTexture)), ImVec2(x, y), ImVec2(x + size, y + size),
                            ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 12);
    list->AddRect(ImVec2(x, y), ImVec2(x + size, y + size), ui::styleColour(ImGuiCol_Border), 12);
  } else {
    // Nothing is requested in the fitted view, so no track reads are spent on rings too thin to
    // show detail.
    wanted.clear();
    const bool dark = isDark();
    list->AddCircleFilled(ImVec2(c.x, c.y + 8), 0.98f * R, IM_COL32(0, 0, 0, dark ? 70 : 26), 96);
    list->AddCircleFilled(ImVec2(c.x, c.y + 3), 0.99f * R, IM_COL32(0, 0, 0, dark ? 90 : 34), 96);
    // The minus sign turns the picture anticlockwise as rotation grows. At 0.25 the spot a quarter
    // turn clockwise from the top has come up under the head. Only the quad's corners move; the
    // texture is not repainted.
    const float a = -2 * PI * float(rotation);
    const float cs = std::cos(a), sn = std::sin(a);
    auto corner = [&](float dx, float dy) { return ImVec2(c.x + dx * cs - dy * sn, c.y + dx * sn + dy * cs); };
    list->AddImageQuad(ImTextureRef(ImTextureID(platterTexture)), corner(-R, -R), corner(R, -R), corner(R, R),
                       corner(-R, R));
    drive_ui::sheen(list, c, 0.95f * R, 0.36f * R);
  }

  list->PushClipRect(ImVec2(x, y), ImVec2(x + size, y + size), true);
  const float w = s * float(RING_WIDTH);
  // Outlines the shown track while its ring is under 6 pixels wide, with a line of at least 1.5
  // pixels so that it can be seen on the fitted platter, where a ring is about half a pixel.
  if (detail.quarterTrack >= 0 && w < 6)
    list->AddCircle(mid, s * platter::radiusOf(detail.quarterTrack), ui::accentColour(0.95f), 96,
                    std::max(w + 0.5f, 1.5f));

  // Labels need a zoomed view and a ring wide enough for ringLabelSize to give a size above zero.
  // The widest case is measured once, as FF, and handed to the layout.
  if (const float labelSize = zoomed ? ringLabelSize(w) : 0.0f; labelSize > 0) {
    ImFont* font = mono();
    const float labelWidth = font->CalcTextSizeA(labelSize, FLT_MAX, 0, "FF").x;
    char t[4];
    for (const RingLabel& label : ringLabels(cachedRingTable(), wanted, view, {c.x, c.y, s, size / 2}, labelWidth, mode,
                                             recording())) {
      std::snprintf(t, sizeof t, "%02X", label.value);
      const ImVec2 ts = font->CalcTextSizeA(labelSize, FLT_MAX, 0, t);
      list->AddText(font, labelSize, ImVec2(label.x - ts.x / 2, label.y - ts.y / 2),
                    label.darkText ? IM_COL32(0, 0, 0, 210) : IM_COL32(255, 255, 255, 210), t);
    }
  }

  // Writing is tested first, so red wins while the motor is also on.
  const ImU32 headColour = disk.writing   ? RED
                           : disk.motorOn ? GREEN
                           : isDark()     ? IM_COL32(0x96, 0x96, 0x9C, 255)
                                          : IM_COL32(0x78, 0x78, 0x7E, 255);
  if (disk.headRing >= 0) {
    const float r = platter::radiusOf(disk.headRing);
    if (zoomed) {
      // The picture is frozen, so the marker moves by the turn made since the freeze. A quarter
      // turn gives an angle of pi / 2 and puts it to the right of the spindle.
      const float ang = float(disk.rotation - view.rotation) * 2 * PI;
      const ImVec2 p(mid.x + std::sin(ang) * r * s, mid.y - std::cos(ang) * r * s);
      const float dot = std::clamp(0.45f * w, 4.0f, 9.0f);
      if (disk.motorOn)
        for (float g : {8.8f, 6.6f, 4.4f, 2.2f}) list->AddCircleFilled(p, dot + g, withAlpha(headColour, 22));
      list->AddCircleFilled(p, dot, headColour);
      list->AddCircle(p, dot, IM_COL32(0, 0, 0, 140), 0, 1.5f);
    } else {
      // Here the disk turns underneath, so the head keeps to the vertical line above the spindle
      // and moves only in or out with its ring.
      const ImVec2 p(c.x, c.y - r * R);
      list->AddLine(p, ImVec2(c.x, y - 6 + 2), isDark() ? IM_COL32(255, 255, 255, 60) : IM_COL32(0, 0, 0, 70), 4);
      if (disk.motorOn)
        for (float g : {12.8f, 10.6f, 8.4f, 6.2f}) list->AddCircleFilled(p, g, withAlpha(headColour, 22));
      list->AddRectFilled(ImVec2(p.x - 7, p.y - 4), ImVec2(p.x + 7, p.y + 4), headColour, 2.5f);
      list->AddRect(ImVec2(p.x - 7, p.y - 4), ImVec2(p.x + 7, p.y + 4), IM_COL32(0, 0, 0, 120), 2.5f);
    }
  }

  if (hovered && !dragging) {
    // The inverse of at, from screen pixels back to platter units.
    const double px = view.centreX + (io.MousePos.x - c.x) / s, py = view.centreY + (io.MousePos.y - c.y) / s;
    const int ring = platter::quarterTrackAt(float(std::hypot(px, py)));
    if (ring >= 0 && ring < PLATTER_ROWS && disk.overview) {
      if (w < 6) list->AddCircle(mid, s * platter::radiusOf(ring), IM_COL32(255, 255, 255, 110), 96, std::max(w + 0.5f, 1.5f));
      std::string tip = "Track " + ringName(ring);
      // Gives the place on the track as a fraction of a turn, clockwise from the top of the
      // unturned disk. Pointing straight right gives 0.25; with rotation 0.9 the sum is 1.15, and
      // taking off the floor leaves 0.15.
      double a = rotation + std::atan2(px, -py) / (2 * PI);
      a -= std::floor(a);
      auto cached = rings.find(ring);
      char line[96];
      // A cached ring can name the exact nibble and cell. Without one the tooltip falls back to
      // the coarser overview.
      if (cached != rings.end() && cached->second.detail.present && cached->second.detail.bits > 0) {
        const TrackDetail& d = cached->second.detail;
        // Limited to the last cell, in case rounding brings the product up to the full length.
        const uint32_t cell = std::min<uint32_t>(d.bits - 1, uint32_t(a * d.bits));
        const uint32_t n = nibbleAtCell(d.nibbles, cell);
        // The lookup may give an index past the end, which means there is no nibble to describe at
        // this cell.
        if (n < d.nibbles.size()) {
          const inspect::Nibble& nib = d.nibbles[n];
          std::snprintf(line, sizeof line, "\nNibble %u  $%02X", n, nib.value);
          tip += line;
          tip.append("\n").append(kindName(nib.kind));
          if (nib.sectorIndex < d.sectors.size()) tip += ", sector " + std::to_string(d.sectors[nib.sectorIndex].sector);
          tip += "\nCell " + std::to_string(cell) + " of " + std::to_string(d.bits);
        }
      } else if (size_t(ring) < disk.overview->tracks.size()) {
        const OverviewTrack& t = disk.overview->tracks[size_t(ring)];
        if (!t.present || disk.overview->width <= 0 || t.kinds.empty()) {
          tip += "\nNothing recorded";
        } else {
          // The overview has one entry per column, so the turn fraction picks a column, held
          // within the array.
          const size_t pos = std::min<size_t>(t.kinds.size() - 1, size_t(a * disk.overview->width));
          tip.append("\n").append(kindName(t.kinds[pos]));
          // 255 marks a column that belongs to no sector.
          if (pos < t.sectorOf.size() && t.sectorOf[pos] != 255) tip += ", sector " + std::to_string(t.sectorOf[pos]);
          if (t.flux && pos < t.timing.size() && t.timing[pos]) {
            // Timing is stored in steps of 1/32 microsecond, so a value of 128 shows as 4.00. A
            // zero is left out by the test above.
            std::snprintf(line, sizeof line, "\nCells %.2fµs", t.timing[pos] * 0.03125);
            tip += line;
          }
          tip.append("\n").append(std::to_string(t.sectors)).append(" sectors, ").append(std::to_string(t.good)).append(" good");
        }
      }
      ui::SetTooltipInFront("%s", tip.c_str());
      // Counts as a click only if the button came up less than 3 pixels from where it went down; 9
      // is that distance squared. This keeps the end of a pan from picking a track.
      if (ImGui::IsMouseReleased(ImGuiMouseButton_Left) &&
          ImGui::GetMouseDragDelta(ImGuiMouseButton_Left, 0.0f).x * ImGui::GetMouseDragDelta(ImGuiMouseButton_Left, 0.0f).x +
                  ImGui::GetMouseDragDelta(ImGuiMouseButton_Left, 0.0f).y * ImGui::GetMouseDragDelta(ImGuiMouseButton_Left, 0.0f).y <
              9.0f) {
        shownRing = ring;
        // Without this, update would move the view back to the head's ring as soon as the head had
        // rested.
        follow = false;
      }
    }
  }
  list->PopClipRect();

  // Zoom bar.
  ImGui::PushID("platterzoom");
  // Two square buttons, the 52 pixel read-out, the 44 pixel Fit button and three gaps of 4.
  const float bar = ImGui::GetFrameHeight() * 2 + 52 + 44 + 12;
  ImGui::SetCursorScreenPos(ImVec2(x + size - 6 - bar, y + size - 6 - ImGui::GetFrameHeight()));
  // The buttons zoom about the middle of the view, so the centre stays as it is. They run after
  // the view was limited and painted, so the pan limits, the snap to fit and the repaint follow on
  // the next frame; the angle has to be frozen here, because that frame will already start out
  // zoomed.
  auto zoomBy = [&](double f) {
    const double was = view.zoom;
    view.zoom = std::clamp(view.zoom * f, 1.0, 400.0);
    if (was <= 1.001 && view.zoom > 1.001) view.rotation = disk.rotation;
    dirty = true;
  };
  const float fh = ImGui::GetFrameHeight();
  if (ImGui::Button("-", ImVec2(fh, fh))) zoomBy(2.0 / 3.0);
  ImGui::SameLine(0, 4);
  char z[16];
  std::snprintf(z, sizeof z, view.zoom < 10 ? "%.1fx" : "%.0fx", view.zoom);
  const ImVec2 p = ImGui::GetCursorScreenPos();
  list->AddRectFilled(p, ImVec2(p.x + 52, p.y + fh), ui::styleColour(ImGuiCol_FrameBg, 0.85f), fh / 2);
  const ImVec2 zs = ImGui::CalcTextSize(z);
  list->AddText(ImVec2(p.x + (52 - zs.x) / 2, p.y + (fh - zs.y) / 2), ui::textColour(), z);
  ImGui::Dummy(ImVec2(52, fh));
  ImGui::SameLine(0, 4);
  if (ImGui::Button("+", ImVec2(fh, fh))) zoomBy(1.5);
  ImGui::SameLine(0, 4);
  ImGui::BeginDisabled(!zoomed);
  if (ImGui::Button("Fit", ImVec2(44, 0))) fitPlatter();
  ImGui::EndDisabled();
  ImGui::PopID();
}

void DiskInspector::drawLegend(float width) {
  const std::vector<LegendEntry> entries = legendEntries(mode, recording());
  ImDrawList* list = ImGui::GetWindowDrawList();
  ImGui::SetWindowFontScale(0.88f);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float lh = ImGui::GetTextLineHeight();
  float x = start.x, y = start.y;
  for (const LegendEntry& e : entries) {
    // Swatch and its gap, then the text, then the space before the next entry.
    const float w = 14 + ImGui::CalcTextSize(e.label).x + 14;
    // The first test keeps an entry wider than the legend on the line it starts, instead of
    // leaving an empty line above it.
    if (x > start.x && x + w > start.x + width) {
      x = start.x;
      y += lh + 3;
    }
    list->AddRectFilled(ImVec2(x, y + (lh - 9) / 2), ImVec2(x + 9, y + (lh + 9) / 2), ui::rgb(e.colour), 2.5f);
    list->AddText(ImVec2(x + 14, y), ui::textColour(), e.label);
    x += w;
  }
  ImGui::SetWindowFontScale(1.0f);
  // Entries are drawn straight to the draw list and do not move the cursor. The Dummy claims all
  // their lines, and draw reads the legend's bottom edge from the cursor afterwards.
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(width, y + lh - start.y));
}

void DiskInspector::drawTrackSummary(float width) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float frame = ImGui::GetFrameHeight();
  const std::string name = "Track " + ringName(shownRing);
  const ImVec2 ns = mono()->CalcTextSizeA(16, FLT_MAX, 0, name.c_str());
  list->AddText(mono(), 16, ImVec2(p.x, p.y + (frame - ns.y) / 2), ui::textColour(), name.c_str());
  std::string line = "Nothing recorded here";
  if (detail.present) {
    int good = 0;
    // Status 1 alone counts as good; unverified data does not, although statusName has its own
    // wording for it.
    for (const auto& s : detail.sectors) good += s.dataStatus == 1;
    line = std::to_string(detail.sectors.size()) + " sectors  ·  " + std::to_string(good) + " good  ·  " +
           std::to_string(detail.nibbles.size()) + " nibbles  ·  " + std::to_string(detail.bits) + " cells";
    if (detail.flux) line += "  ·  flux";
  }
  // Leaves room for the Go to Head button, which is shown only when the view is not following.
  const float right = follow ? p.x + width - 8 : p.x + width - 100 - 8;
  const ImVec4 clip(p.x + ns.x + 12, p.y, right, p.y + frame);
  list->AddText(nullptr, 0, ImVec2(clip.x, p.y + (frame - ImGui::GetTextLineHeight()) / 2), ui::secondaryText(),
                line.c_str(), nullptr, 0, &clip);
  if (!follow) {
    ImGui::SetCursorScreenPos(ImVec2(p.x + width - 100, p.y));
    // Sets just the flag; the next update moves shownRing, once the head has rested long enough.
    if (ImGui::Button("Go to Head", ImVec2(100, 0))) follow = true;
  }
  ImGui::SetCursorScreenPos(ImVec2(p.x, p.y + frame + 6));
  ImGui::SetWindowFontScale(0.88f);
  ImGui::TextDisabled("Sectors, in the order they pass the head");
  ImGui::SetWindowFontScale(1.0f);
  drawSectorChips(width);
}

void DiskInspector::drawSectorChips(float width) {
  ImGui::PushFont(mono(), 0.0f);
  const float frame = ImGui::GetFrameHeight();
  if (detail.sectors.empty()) {
    // Tells a recorded track without recognisable sectors from one with nothing on it, for which
    // the summary line already says so.
    if (detail.present) ImGui::TextDisabled("No standard sectors on this track");
    else ImGui::Dummy(ImVec2(0, 0));
    // Keeps the height of one chip row, so the pane below jumps less when a track has no sectors.
    ImGui::Dummy(ImVec2(width, frame));
    ImGui::PopFont();
    return;
  }
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  float x = start.x, y = start.y;
  for (size_t i = 0; i < detail.sectors.size(); ++i) {
    const inspect::Sector& s = detail.sectors[i];
    // Chips are 27 wide and step by 31. In a width of 100 they sit at 0, 31 and 62; the fourth
    // would end at 120 and wraps.
    if (x > start.x && x + 27 > start.x + width) {
      x = start.x;
      y += frame + 4;
    }
    ImGui::SetCursorScreenPos(ImVec2(x, y));
    // The index is the ID because the buttons share one label, and a sector number may occur twice
    // on a track.
    ImGui::PushID(int(i));
    if (ImGui::InvisibleButton("##sector", ImVec2(27, frame))) selectedSector = int(i);
    const bool hovered = ImGui::IsItemHovered();
    ImGui::PopID();
    const bool selected = selectedSector == int(i);
    const ImU32 c = chipColour(s);
    list->AddRectFilled(ImVec2(x, y), ImVec2(x + 27, y + frame), withAlpha(c, selected ? 216 : hovered ? 76 : 45), 6);
    if (selected) list->AddRect(ImVec2(x, y), ImVec2(x + 27, y + frame), ui::accentColour(), 6, 0, 1.5f);
    char label[8];
    std::snprintf(label, sizeof label, "%X", s.sector);
    const ImVec2 ls = ImGui::CalcTextSize(label);
    list->AddText(ImVec2(x + (27 - ls.x) / 2, y + (frame - ls.y) / 2), selected ? textOn(withAlpha(c, 216)) : c, label);
    if (hovered) {
      const int n = int(i) + 1;
      // Both formats take the same arguments in the same order, so they must be changed together.
      // On 3.5-inch disks the volume field carries the side.
      ui::SetTooltipInFront(disk.is35 ? "Sector %d, %d%s past the index\nSide %d, track %d\n%s%s"
                                  : "Sector %d, %d%s past the index\nVolume %d, track %d\n%s%s",
                        s.sector, n, ordinal(n), s.volume, s.track, statusName(s.dataStatus),
                        s.addressOk ? "" : "\nAddress checksum failed");
    }
    x += 31;
  }
  // y is the top of the last row, so this leaves the cursor under the chips however many rows they
  // took.
  ImGui::SetCursorScreenPos(ImVec2(start.x, y + frame));
  ImGui::Dummy(ImVec2(width, 0));
  ImGui::PopFont();
}

void DiskInspector::drawSectorBytes(float width, float height) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const ImVec2 q(p.x + width, p.y + height);
  list->AddRectFilled(p, q, PANE_BG, 8);
  list->AddRect(p, q, ui::styleColour(ImGuiCol_Border), 8);
  // The scaled font stays pushed for the measurements and the child pane below, and each way out
  // has to pop it.
  ImGui::PushFont(mono(), ImGui::GetFontSize() * textScale);
  // The selection is kept across tracks, so it is checked against this track's sectors before it
  // is used as an index.
  if (selectedSector < 0 || size_t(selectedSector) >= detail.sectors.size()) {
    const ImVec2 t = ImGui::CalcTextSize("No sector to show");
    list->AddText(ImVec2(p.x + (width - t.x) / 2, p.y + (height - t.y) / 2), DIM, "No sector to show");
    ImGui::PopFont();
    ImGui::Dummy(ImVec2(width, height));
    return;
  }
  const inspect::Sector& s = detail.sectors[size_t(selectedSector)];
  const char* status = s.dataStatus == 1   ? "data good"
                       : s.dataStatus == 2 ? "data checksum failed"
                       : s.dataStatus == 0 ? "no data field"
                                           : "data not verified";
  char header[128];
  // The grid below holds 16 rows of 16, hence the note that a 3.5-inch sector shows its first 256
  // bytes.
  std::snprintf(header, sizeof header,
                disk.is35 ? "SECTOR %d  SIDE %d  TRACK %d  %s  (FIRST 256 OF 512)" : "SECTOR %d  VOLUME %d  TRACK %d  %s",
                s.sector, s.volume, s.track, status);
  const ImVec4 clip(p.x, p.y, q.x, q.y);
  list->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(p.x + 12, p.y + 8), s.dataStatus == 1 ? GREEN : AMBER,
                header, nullptr, 0, &clip);
  // Measured with the zoomed font, so the header's room and the row spacing grow with the text.
  const float lh = ImGui::GetTextLineHeight();
  ImGui::SetCursorScreenPos(ImVec2(p.x, p.y + lh + 13));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(11, 11));
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 8);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
  // The header stays outside the child, so it remains in place while the bytes scroll.
  ImGui::BeginChild("##bytes", ImVec2(width, height - lh - 13), ImGuiChildFlags_AlwaysUseWindowPadding,
                    ImGuiWindowFlags_HorizontalScrollbar);
  zoomPaneFromWheel();
  if (s.dataStatus != 0) {
    // The child has its own draw list; text added to the outer one would not be clipped to the
    // scrolling area.
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 o = ImGui::GetCursorScreenPos();
    const float cw = ImGui::CalcTextSize("0").x;
    char t[4];
    for (int row = 0; row < 16; ++row) {
      const float y = o.y + row * (lh + 1);
      std::snprintf(t, sizeof t, "%02X", row * 16);
      dl->AddText(ImVec2(o.x, y), DIM, t);
      for (int i = 0; i < 16; ++i) {
        const uint8_t b = s.data[size_t(row * 16 + i)];
        std::snprintf(t, sizeof t, "%02X", b);
        // Columns are counted in characters: two for the offset, two blank, then three per byte,
        // with one extra after the eighth. Byte 7 starts at column 25 and byte 8 at column 29.
        dl->AddText(ImVec2(o.x + cw * (4 + 3 * i + (i >= 8 ? 1 : 0)), y), b ? LIGHT : DIM, t);
        // The top bit is dropped before the printable test, so 0xC1 reads as the letter A.
        const char ch = char(b & 0x7F);
        const bool printable = ch >= 32 && ch <= 126;
        const char out[2] = {printable ? ch : '.', 0};
        // Text begins at column 54, after the 48 columns of bytes, the middle gap and one blank,
        // and ends at column 69. That gives the 70 columns reserved below.
        dl->AddText(ImVec2(o.x + cw * (4 + 3 * 16 + 1 + 1 + i), y), printable ? BLUE : DIM, out);
      }
    }
    // Drawn text does not count as content for ImGui, so this Dummy is what gives the pane its
    // scroll range.
    ImGui::Dummy(ImVec2(cw * 70, 16 * (lh + 1)));
  }
  // EndChild is due whatever BeginChild returned, and the style and font pops mirror the pushes
  // above.
  ImGui::EndChild();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(2);
  ImGui::PopFont();
}

// Lists the track's nibbles in rows of 16 with a hex offset in front, and marks those that belong
// to the selected sector. The font is pushed inside the child, after the wheel has been handled,
// so a new text size applies in the same frame.
void DiskInspector::drawNibbles(float width, float height) {
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12, 10));
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 8);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, PANE_BG);
  ImGui::BeginChild("##nibbles", ImVec2(width, height), ImGuiChildFlags_Borders | ImGuiChildFlags_AlwaysUseWindowPadding,
                    ImGuiWindowFlags_HorizontalScrollbar);
  zoomPaneFromWheel();
  ImGui::PushFont(mono(), ImGui::GetFontSize() * textScale);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float lh = ImGui::GetTextLineHeight() + 1;
  const float cw = ImGui::CalcTextSize("0").x;
  const size_t count = detail.nibbles.size();
  if (count == 0) {
    ImGui::PushStyleColor(ImGuiCol_Text, DIM);
    ImGui::TextUnformatted("Nothing recorded on this quarter track");
    ImGui::PopStyleColor();
  } else {
    // Rounds up so that a partly filled last row is listed: 33 nibbles make 3 rows.
    const int rows = int((count + 15) / 16);
    ImGuiListClipper clipper;
    clipper.Begin(rows, lh);
    char t[8];
    // The clipper hands out just the rows in view, so a long track costs no more to draw than a
    // short one.
    while (clipper.Step()) {
      for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
        const ImVec2 o = ImGui::GetCursorScreenPos();
        std::snprintf(t, sizeof t, "%04X", row * 16);
        dl->AddText(o, DIM, t);
        for (int i = 0; i < 16; ++i) {
          const size_t n = size_t(row) * 16 + size_t(i);
          // The last row may stop short of 16.
          if (n >= count) break;
          const inspect::Nibble& nib = detail.nibbles[n];
          const ImVec2 at(o.x + cw * (6 + 3 * i), o.y);
          // sectorIndex counts in the same order as detail.sectors, so it can be compared directly
          // with the chip selection.
          if (selectedSector >= 0 && nib.sectorIndex == selectedSector)
            dl->AddRectFilled(ImVec2(at.x - 2, at.y), ImVec2(at.x + 2 * cw + 2, at.y + lh - 1), IM_COL32(255, 255, 255, 24), 3);
          std::snprintf(t, sizeof t, "%02X", nib.value);
          const ImU32 c = nib.kind == inspect::KIND_SYNC ? withAlpha(GREY, 200) : ui::rgb(kindColour(nib.kind));
          dl->AddText(at, c, t);
          if (ImGui::IsMouseHoveringRect(at, ImVec2(at.x + 2 * cw, at.y + lh)) && ImGui::IsWindowHovered())
            ui::SetTooltipInFront("Nibble %zu\n%s", n, kindName(nib.kind).c_str());
        }
        ImGui::Dummy(ImVec2(cw * (6 + 48), lh));
      }
    }
  }
  ImGui::PopFont();
  ImGui::EndChild();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(2);
}

// Shows the track as a line of cells from stripStart over stripSpan. Wheel, drag and double click
// settle that window first; the nibble bars, sector marks, timing and head are then placed through
// cellX; the hover lookup and the buttons come last. The buttons change the window for the next
// frame.
void DiskInspector::drawStrip(float width) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float h = 76;
  ImGui::InvisibleButton("##strip", ImVec2(width, h));
  const bool hovered = ImGui::IsItemHovered();
  const ImVec2 q(p.x + width, p.y + h);
  list->AddRectFilled(p, q, PANE_BG, 8);
  // Past this point the track has cells and nibbles, so the divisions and the modulo by its length
  // below are sound.
  if (!detail.present || detail.bits == 0 || detail.nibbles.empty()) {
    const char* text = "Nothing recorded on this quarter track";
    const ImVec2 t = ImGui::CalcTextSize(text);
    list->AddText(ImVec2(p.x + (width - t.x) / 2, p.y + (h - t.y) / 2), DIM, text);
    list->AddRect(p, q, ui::styleColour(ImGuiCol_Border), 8);
    return;
  }
  const double bits = detail.bits;
  // Zooming in stops at 16 cells, or at the whole track if it is shorter than that.
  const double minSpan = std::min(bits, 16.0);
  // A strip that showed the whole track goes on doing so when the next one has another length. A
  // zoomed window is kept from track to track, until a change of drive sets stripRing to -1.
  if (stripRing < 0 || stripSpan <= 0 || stripWhole) {
    stripStart = 0;
    stripSpan = bits;
  }
  // A shorter track may not fill the old window. The clamp of stripStart further down also needs a
  // span no longer than the track, or its upper bound would fall below zero.
  stripSpan = std::min(stripSpan, bits);
  stripRing = detail.quarterTrack;
  const ImGuiIO& io = ImGui::GetIO();
  bool dragging = false;
  if (hovered) {
    ImGui::SetItemKeyOwner(ImGuiKey_MouseWheelY);
    if (io.MouseWheel != 0) {
      const double next = std::clamp(stripSpan * std::pow(0.8, double(io.MouseWheel)), minSpan, bits);
      const double f = (io.MousePos.x - p.x) / width;
      // Keeps the cell under the pointer in place. At a quarter of the width, going from 1000
      // cells to 800 moves the start by 50; the cell there was 250 and is now 50 + 200 = 250.
      stripStart += f * (stripSpan - next);
      stripSpan = next;
    }
    if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
      stripStart = 0;
      stripSpan = bits;
    }
  }
  if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 2.0f)) {
    dragging = true;
    stripStart -= io.MouseDelta.x / width * stripSpan;
  }
  // Comes after the wheel and the drag, since either can push the window past an end of the track.
  stripStart = std::clamp(stripStart, 0.0, bits - stripSpan);
  stripWhole = stripSpan >= bits;
  // Pixels per cell; it decides how much detail is drawn below.
  const double v = width / stripSpan;
  auto cellX = [&](double cell) { return float(p.x + (cell - stripStart) * v); };
  list->PushClipRect(ImVec2(p.x + 1, p.y + 1), ImVec2(q.x - 1, q.y - 1), true);

  const float bandTop = p.y + 22, bandBottom = q.y - 16;
  // From 2.5 pixels per cell the lower half of the band shows the bits: as ticks for the ones at
  // first, and as digits from 11 pixels.
  const bool showBits = v >= 2.5;
  const float bandMid = (bandTop + bandBottom) / 2;
  // Starts at the left edge of the window instead of the start of the track. This and the break
  // below rely on the nibbles being in order of position.
  const size_t from = firstNibbleFrom(detail.nibbles, uint32_t(stripStart));
  ImFont* font = mono();
  const float fontSize = ImGui::GetFontSize();
  for (size_t n = from; n < detail.nibbles.size(); ++n) {
    const inspect::Nibble& nib = detail.nibbles[n];
    if (nib.position > stripStart + stripSpan) break;
    float a = cellX(nib.position), b = cellX(double(nib.position) + nib.length);
    const bool wide = b - a >= 6;
    if (wide) b -= 1;
    // Gives even the thinnest nibble one pixel, so none vanish when the whole track is on show.
    b = std::max(b, a + 1);
    const bool noise = nib.kind == inspect::KIND_NOISE;
    list->AddRectFilled(ImVec2(a, bandTop), ImVec2(b, bandBottom),
                        noise ? withAlpha(GREY, 90) : ui::rgb(kindColour(nib.kind)), wide ? 2.0f : 0.0f);
    const bool light = nib.kind == inspect::KIND_SYNC || noise;
    const int alpha = light ? 190 : 200;
    const ImU32 tc = light ? IM_COL32(255, 255, 255, alpha) : IM_COL32(0, 0, 0, alpha);
    const float size = std::clamp(float(1.1 * v), 0.88f * fontSize, 18.0f);
    char t[4];
    std::snprintf(t, sizeof t, "%02X", nib.value);
    const ImVec2 ts = font->CalcTextSizeA(size, FLT_MAX, 0, t);
    const float labelBottom = showBits ? bandMid : bandBottom;
    // The value is written only where two digits and a small margin fit, otherwise neighbours
    // would overlap.
    if (b - a >= ImGui::CalcTextSize("FF").x + 6)
      list->AddText(font, size, ImVec2((a + b - ts.x) / 2, (bandTop + labelBottom - ts.y) / 2), tc, t);
    if (b - a >= 230) {
      const std::string kn = kindName(nib.kind);
      // Held at the strip's left edge while the nibble itself starts further left, so its kind
      // stays readable.
      list->AddText(nullptr, fontSize * 0.88f, ImVec2(std::max(a, p.x) + 6, bandTop + 3), withAlpha(tc, alpha * 3 / 4),
                    kn.c_str());
    }
    if (showBits) {
      list->AddRectFilled(ImVec2(a, bandMid), ImVec2(b, bandBottom), IM_COL32(0, 0, 0, 95));
      for (uint32_t k = 0; k < nib.length; ++k) {
        const uint64_t cell = uint64_t(nib.position) + k;
        // A nibble may run past the end of the track and go on at its start. On 50000 cells, one
        // at 49996 of length 8 takes its last four bits from cells 0 to 3, while its bar keeps
        // running to the right.
        const uint64_t at = cell % detail.bits;
        int bit = 0;
        // Bits are packed with the highest first: cell 10 is in byte 1, shifted down by 5.
        if (at / 8 < detail.bitData.size()) bit = (detail.bitData[at / 8] >> (7 - at % 8)) & 1;
        else if (v < 11) continue;
        const float cx = cellX(double(cell));
        if (v >= 11) {
          const float ds = std::min(float(0.8 * v), 15.0f);
          const char* d = bit ? "1" : "0";
          const ImVec2 s = font->CalcTextSizeA(ds, FLT_MAX, 0, d);
          list->AddText(font, ds, ImVec2(cx + float(v) / 2 - s.x / 2, (bandMid + bandBottom - s.y) / 2),
                        bit ? IM_COL32(255, 255, 255, 235) : IM_COL32(255, 255, 255, 80), d);
          if (k > 0) list->AddLine(ImVec2(cx, bandMid), ImVec2(cx, bandBottom), IM_COL32(255, 255, 255, 30));
        } else if (bit) {
          list->AddLine(ImVec2(cx + float(v) / 2, bandMid + 3), ImVec2(cx + float(v) / 2, bandBottom - 3),
                        IM_COL32(255, 255, 255, 200));
        }
      }
    }
  }

  for (size_t i = 0; i < detail.sectors.size(); ++i) {
    const inspect::Sector& s = detail.sectors[i];
    // Skips a sector whose address nibble is not in the list, as it has no place on the strip.
    if (s.addressNibble >= detail.nibbles.size()) continue;
    const float x = cellX(detail.nibbles[s.addressNibble].position);
    // The 40 pixels to the left let a label whose line has just scrolled out still show its tail.
    if (x < p.x - 40 || x > q.x) continue;
    const bool selected = int(i) == selectedSector;
    list->AddLine(ImVec2(x, p.y + 7), ImVec2(x, bandTop - 2), selected ? ui::accentColour() : DIM);
    char t[8];
    std::snprintf(t, sizeof t, "S%X", s.sector);
    list->AddText(nullptr, fontSize * 0.88f, ImVec2(x + 3, p.y + 5), selected ? ui::accentColour() : LIGHT, t);
  }

  if (!detail.timing.empty()) {
    for (float x = p.x; x < q.x; x += 1) {
      // Takes one cell per pixel column, at the column's middle. With 50000 cells across 1000
      // pixels, the first column shows cell 25 and the others step by 50.
      const uint64_t cell = uint64_t(stripStart + (x - p.x + 0.5) / v);
      if (cell >= detail.timing.size()) continue;
      const uint32_t tc = timeColour(detail.timing[cell], recording());
      // A colour of zero stands for nothing to draw.
      if (tc) list->AddLine(ImVec2(x + 0.5f, q.y - 11), ImVec2(x + 0.5f, q.y - 5), ui::rgb(tc));
    }
  }

  // The head's position means something only on the track it is over, so it is left out when
  // another track is shown.
  if (disk.headRing == detail.quarterTrack) {
    const float hx = cellX(disk.rotation * bits);
    const ImU32 hc = disk.writing ? RED : disk.motorOn ? GREEN : IM_COL32(255, 255, 255, 255);
    if (disk.spin > 0.5) {
      // The trail behind the head is 6% of a turn long and is cut at the left edge; it does not
      // wrap to the far end.
      const float tx = std::max(float(hx - 0.06 * bits * v), p.x);
      if (hx > tx)
        list->AddRectFilledMultiColor(ImVec2(tx, p.y + 2), ImVec2(hx, q.y - 2), withAlpha(hc, 0), withAlpha(hc, 76),
                                      withAlpha(hc, 76), withAlpha(hc, 0));
    }
    if (hx >= p.x && hx <= q.x) {
      const ImU32 line = (disk.writing || disk.motorOn) ? hc : IM_COL32(255, 255, 255, 200);
      list->AddLine(ImVec2(hx, p.y + 2), ImVec2(hx, q.y - 2), line, 1.5f);
      list->AddTriangleFilled(ImVec2(hx - 4, p.y + 1), ImVec2(hx + 4, p.y + 1), ImVec2(hx, p.y + 6), line);
    }
  }
  list->PopClipRect();
  list->AddRect(p, q, ui::styleColour(ImGuiCol_Border), 8);

  if (hovered && !dragging) {
    // The inverse of cellX, kept from going below cell 0.
    const double cell = std::max(0.0, stripStart + (io.MousePos.x - p.x) / v);
    const uint32_t n = nibbleAtCell(detail.nibbles, uint32_t(cell));
    if (n < detail.nibbles.size()) {
      const inspect::Nibble& nib = detail.nibbles[n];
      char t[8];
      std::snprintf(t, sizeof t, "%02X", nib.value);
      std::string tip = "Nibble " + std::to_string(n) + "  $" + t + "\n" + kindName(nib.kind);
      if (nib.sectorIndex < detail.sectors.size()) tip += ", sector " + std::to_string(detail.sectors[nib.sectorIndex].sector);
      tip += "\nCell " + std::to_string(uint64_t(cell)) + " of " + std::to_string(detail.bits);
      if (uint64_t(cell) < detail.timing.size()) {
        char us[32];
        std::snprintf(us, sizeof us, ", %.2fµs", detail.timing[size_t(cell)] * 0.03125);
        tip += us;
      }
      ui::SetTooltipInFront("%s", tip.c_str());
      // A click selects the sector under the pointer. Nibbles outside a sector have an index
      // beyond the list and leave the selection alone.
      if (ImGui::IsMouseReleased(ImGuiMouseButton_Left) && nib.sectorIndex < detail.sectors.size()) {
        const ImVec2 d = ImGui::GetMouseDragDelta(ImGuiMouseButton_Left, 0.0f);
        // The same 3 pixel limit as on the platter, so letting go after a drag selects nothing.
        if (d.x * d.x + d.y * d.y < 9.0f) selectedSector = nib.sectorIndex;
      }
    }
  }

  // Controls.
  ImGui::SetCursorScreenPos(ImVec2(p.x, q.y + 6));
  ImGui::PushID("stripzoom");
  const float fh = ImGui::GetFrameHeight();
  auto setSpan = [&](double span) {
    // Taken before the span changes, so the zoom keeps the middle of the window. From 0 to 1000,
    // halving gives 250 to 750; near an end of the track the clamp gives way and the middle
    // shifts.
    const double middle = stripStart + stripSpan / 2;
    stripSpan = std::clamp(span, minSpan, bits);
    stripStart = std::clamp(middle - stripSpan / 2, 0.0, bits - stripSpan);
    stripWhole = stripSpan >= bits;
  };
  if (ImGui::Button("-", ImVec2(fh, fh))) setSpan(stripSpan * 2);
  ImGui::SameLine(0, 4);
  if (ImGui::Button("+", ImVec2(fh, fh))) setSpan(stripSpan / 2);
  ImGui::SameLine(0, 4);
  // Read after the two buttons, so it already reflects a click on them in this frame.
  ImGui::BeginDisabled(stripWhole);
  if (ImGui::Button("Whole Track")) setSpan(bits);
  ImGui::EndDisabled();
  ImGui::PopID();
  ImGui::SameLine(0, 12);
  ImGui::PushFont(mono(), ImGui::GetFontSize() * 0.88f);
  const float textY = q.y + 6 + (fh - ImGui::GetTextLineHeight()) / 2;
  ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, textY));
  // The factor compares the whole track with the window: 500 cells out of 50000 read as 100x.
  ImGui::TextDisabled("%.0fx  ·  cells %.0f–%.0f", bits / stripSpan, stripStart, stripStart + stripSpan);
  if (!disk.status.empty()) {
    const ImVec2 ss = ImGui::CalcTextSize(disk.status.c_str());
    // Aligned to the strip's right edge and drawn directly, so it does not disturb the row of
    // controls.
    list->AddText(ImVec2(q.x - ss.x, textY),
                  disk.writing   ? RED
                  : disk.motorOn ? GREEN
                                 : ui::textColour(),
                  disk.status.c_str());
  }
  ImGui::PopFont();
  // Leaves the cursor under the controls, where draw reads the bottom edge of the card.
  ImGui::SetCursorScreenPos(ImVec2(p.x, q.y + 6 + fh));
  ImGui::Dummy(ImVec2(width, 0));
}

}  // namespace k7m::native
