/*
 * Draws the sound chip window with ImGui: a panel of chip registers, a zoomable picture of the
 * sound RAM, and below them either the list of oscillators or one oscillator in detail. draw runs
 * the frame: it takes a fresh snapshot, sizes the window and calls the panels, which read that
 * snapshot and the view state kept in the window object. The selected index decides between list
 * and detail, and a click that changes it shows on the next frame. Both wave pictures share the
 * same helpers for zoom buttons, mouse handling, the wave itself and the address ticks.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include <imgui_internal.h>

#include "app/hardware/ensoniq_window.h"
#include "app/hardware/hardware_drawing.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "app/ui/window_frame.h"

namespace k7m::native {

using hw::rgb;
using WaveView = EnsoniqWindow::WaveView;

namespace {

constexpr uint32_t PURPLE = 0xB05CB1, ORANGE = 0xF5821F, RED = 0xE03A3E, BLUE = 0x18ABEA, GREEN = 0x61BB46;
constexpr const char* MODE_NAMES[] = {"FREE", "ONE", "SYNC", "SWAP"};
// Indexed, like MODE_NAMES, by bits 1-2 of an oscillator's control register, so the order of the
// entries must not change.
constexpr const char* MODE_TIPS[] = {
    "Free run: loops its table until stopped", "One shot: plays its table once and halts",
    "Sync: an even oscillator restarts the odd one below it at its end; an odd one modulates the even one above it "
    "(AM)",
    "Swap: halts at the end of its table and starts its partner"};
constexpr float PAD = 14.0f;

// Both oscillators of a pair get the same colour: 4 and 5 are pair 2 and take ORDER[2]. There are
// six colours for sixteen pairs, so pair 6 repeats the colour of pair 0.
ImU32 pairColour(int index, float alpha = 1.0f) {
  static constexpr int ORDER[] = {5, 0, 2, 4, 1, 3};
  return ui::scaleAlpha(ui::palette()[ORDER[(index / 2) % 6]], alpha);
}

// Lays out zoom out, zoom in and Fit so that the row ends at right, with the label to their left.
// Returns true when a button changed the view. The view must already be clamped, since a span of 0
// would pass for fully zoomed in. The ImGui cursor is left behind the last button, so callers have
// to set it again before placing anything.
bool zoomControls(const char* id, ImDrawList* list, float right, float top, float height, WaveView& view, double whole,
                  double minimum, const char* label) {
  ImGui::PushID(id);
  const float buttonWidth = height + 6.0f;
  const float fitWidth = ImGui::CalcTextSize("Fit").x + 16.0f;
  // The start is worked out backwards from the right edge: with a height of 20 the two zoom
  // buttons are 26 wide with gaps of 4, so the row starts 60 plus the width of Fit before right.
  float x = right - fitWidth - 2 * (buttonWidth + 4.0f);
  const ImVec2 labelSize = hw::monoText(label);
  list->AddText(hw::mono(), hw::monoSize(0.88f), ImVec2(x - labelSize.x - 10.0f, top + (height - labelSize.y) * 0.5f),
                ui::secondaryText(), label);
  bool changed = false;
  // Read before the zoom buttons can change the view, so Fit becomes available on the frame after
  // a zoom in.
  const bool whole_ = view.span >= whole && view.offset <= 0.0;
  ImGui::SetCursorScreenPos(ImVec2(x, top));
  ImGui::BeginDisabled(view.span >= whole);
  if (ui::Button("\xE2\x88\x92##out", ImVec2(buttonWidth, height))) {
    zoomView(view, whole, minimum, 2.0);
    changed = true;
  }
  // Without this flag a disabled button reports no hover, and the tip would vanish at the end of
  // the zoom range.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ui::SetTooltipInFront("Zoom out");
  ImGui::EndDisabled();
  x += buttonWidth + 4.0f;
  ImGui::SetCursorScreenPos(ImVec2(x, top));
  ImGui::BeginDisabled(view.span <= minimum);
  if (ui::Button("+##in", ImVec2(buttonWidth, height))) {
    zoomView(view, whole, minimum, 0.5);
    changed = true;
  }
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ui::SetTooltipInFront("Zoom in, or scroll over the wave; drag to move along it");
  ImGui::EndDisabled();
  x += buttonWidth + 4.0f;
  ImGui::SetCursorScreenPos(ImVec2(x, top));
  ImGui::BeginDisabled(whole_);
  if (ui::Button("Fit", ImVec2(fitWidth, height))) {
    view.offset = 0.0;
    view.span = whole;
    changed = true;
  }
  ImGui::EndDisabled();
  ImGui::PopID();
  return changed;
}

// Puts an invisible button over the wave and turns the mouse into view changes: the wheel zooms
// about the pointer, a double click shows the whole range, and a drag pans. Returns true only
// while the pointer rests on the wave without pressing it, so callers can use the result to show a
// tooltip that goes away during a drag. The view needs a positive span on entry.
bool interactWave(const char* id, ImVec2 min, ImVec2 max, WaveView& view, double whole, double minimum) {
  ImGui::SetCursorScreenPos(min);
  // ImGui does not accept a button of zero size, hence the floor of one pixel.
  ImGui::InvisibleButton(id, ImVec2(std::max(max.x - min.x, 1.0f), std::max(max.y - min.y, 1.0f)));
  const bool hovered = ImGui::IsItemHovered();
  const float width = std::max(max.x - min.x, 1.0f);
  ImGuiIO& io = ImGui::GetIO();
  if (hovered) {
    // Claims the wheel for this item, so that the window around it does not scroll while the wave
    // zooms.
    ImGui::SetItemKeyOwner(ImGuiKey_MouseWheelY);
    if (io.MouseWheel != 0.0f) {
      // The byte under the pointer stays under it. One notch up multiplies the span by 0.8 and one
      // notch down by 1.25, so the two cancel out unless a limit is reached.
      const double anchor = view.offset + (io.MousePos.x - min.x) / width * view.span;
      zoomViewAround(view, whole, minimum, std::pow(0.8, io.MouseWheel), anchor);
    }
    if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
      view.offset = 0.0;
      view.span = whole;
    }
    if (view.span < whole) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
  }
  // The item stays active while the button is held, so a drag goes on after the pointer leaves the
  // wave. The threshold of two pixels keeps a slightly shaky click from panning.
  if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 2.0f)) {
    // Pixels become bytes through the span, and the sign makes the wave follow the pointer:
    // dragging right shows earlier bytes. The clamp then stops the view at either end, and with
    // the whole range in view it puts the offset back to 0.
    view.offset -= io.MouseDelta.x / width * view.span;
    clampView(view, whole, minimum);
  }
  return hovered && !ImGui::IsItemActive();
}

// Draws the part of the sound RAM that the view covers, with view offsets counted from base.
// Zoomed in past one byte a pixel, each byte becomes a horizontal step; otherwise each pixel
// column shows the lowest and highest byte it covers. A zero byte is treated as a stop mark and
// not as a level, so it is kept out of the wave and shown in red. Nothing clips here, so the
// caller must set a clip rectangle.
void drawWave(ImDrawList* list, const std::vector<uint8_t>& bytes, uint32_t base, const WaveView& view, ImU32 colour,
              ImVec2 min, ImVec2 max) {
  // byteAt masks its index to 16 bits, which stays inside the vector only when it holds exactly
  // 64K. Before the first snapshot it is empty and nothing is drawn.
  if (bytes.size() != 65536) return;
  const float width = max.x - min.x;
  const float mid = (min.y + max.y) * 0.5f;
  const float half = (max.y - min.y - 8.0f) * 0.5f;
  list->AddLine(ImVec2(min.x, mid), ImVec2(max.x, mid), ui::unfadedColour(ImGuiCol_Text, 0.1f));
  const double perPixel = view.span / std::max(width, 1.0f);
  const auto byteAt = [&](long i) { return bytes[static_cast<size_t>((base + static_cast<uint32_t>(i)) & 0xFFFF)]; };
  // Samples are unsigned with silence at 128: 128 lies on the middle line, 255 just below the top
  // margin and 1 just above the bottom one.
  const auto levelY = [&](uint8_t b) { return mid - (b - 128) / 128.0f * half; };
  ImVec4 thin = ImGui::ColorConvertU32ToFloat4(colour);
  thin.w *= 0.5f;
  if (perPixel < 1.0) {
    const float step = static_cast<float>(1.0 / perPixel);
    // Rounding outwards includes the bytes cut by either edge; the caller's clip rectangle trims
    // what sticks out.
    const long first = static_cast<long>(std::floor(view.offset));
    const long last = static_cast<long>(std::ceil(view.offset + view.span));
    const float labelRoom = hw::monoText("FF").x + 6.0f;
    for (long i = first; i < last; ++i) {
      const float x0 = min.x + static_cast<float>((i - view.offset) / perPixel);
      const uint8_t b = byteAt(i);
      if (b == 0) {
        list->AddRectFilled(ImVec2(x0, min.y), ImVec2(x0 + step, max.y), rgb(RED, 0x2E));
        continue;
      }
      const float y = levelY(b);
      list->AddLine(ImVec2(x0, y), ImVec2(x0 + step, y), colour, 2.0f);
      // A faint upright joins this step to the next one. It is left out before a zero, which has
      // no level to join to, and after the last byte in view.
      if (i + 1 < last && byteAt(i + 1) != 0)
        list->AddLine(ImVec2(x0 + step, y), ImVec2(x0 + step, levelY(byteAt(i + 1))),
                      ImGui::ColorConvertFloat4ToU32(thin));
      // The hex value appears only once a step is wide enough for two digits and a little room.
      if (step >= labelRoom) {
        char text[4];
        std::snprintf(text, sizeof text, "%02X", b);
        // The text goes on the side of the step that faces the middle line, so it stays inside the
        // picture at the extreme levels.
        const float ty = b >= 128 ? y + 3.0f : y - hw::monoSize(0.88f) - 2.0f;
        list->AddText(hw::mono(), hw::monoSize(0.88f), ImVec2(x0 + (step - hw::monoText(text).x) * 0.5f, ty),
                      ui::secondaryText(), text);
      }
    }
  } else {
    for (int px = 0; px < static_cast<int>(width); ++px) {
      const long from = static_cast<long>(view.offset + px * perPixel);
      // A column ends where the next one begins, so no byte is skipped, and it covers at least one
      // byte. The full 64K over the 972 pixels of the RAM panel puts about 67 bytes in a column.
      const long to = std::max(from + 1, static_cast<long>(view.offset + (px + 1) * perPixel));
      // These starting values lie outside the range of a byte, so hi stays at -1 when a column
      // holds nothing but zeros.
      int lo = 256, hi = -1;
      bool zero = false;
      for (long i = from; i < to; ++i) {
        const uint8_t b = byteAt(i);
        if (b == 0) {
          zero = true;
          continue;
        }
        lo = std::min<int>(lo, b);
        hi = std::max<int>(hi, b);
      }
      const float x = min.x + px + 0.5f;
      // Half a pixel on both ends keeps a column visible when its lowest and highest bytes are
      // equal.
      if (hi >= 0)
        list->AddLine(ImVec2(x, levelY(static_cast<uint8_t>(hi)) - 0.5f),
                      ImVec2(x, levelY(static_cast<uint8_t>(lo)) + 0.5f), colour);
      // Untouched RAM is all zeros and stays blank; a zero among a wave's
      // bytes is where an oscillator would stop.
      if (zero && hi >= 0 && perPixel < 64.0)
        list->AddLine(ImVec2(x, min.y + 2), ImVec2(x, max.y - 2), rgb(RED, 0x99));
    }
  }
}

// Marks round offsets along the axis and labels them with sound RAM addresses. Offsets count from
// base, so for an oscillator's table the ticks fall on multiples of the spacing from the table's
// start. With all 64K in view the spacing is 8,192 and the ticks stand at $0000, $2000, $4000 and
// so on.
void drawTicks(ImDrawList* list, float left, float right, float y, uint32_t base, const WaveView& view) {
  const int spacing = tickSpacing(view.span);
  const double perPixel = view.span / std::max(right - left, 1.0f);
  // The first multiple of the spacing at or after the left edge: an offset of 100 with a spacing
  // of 64 starts at 128.
  const long first = static_cast<long>(std::ceil(view.offset / spacing)) * spacing;
  float lastLabelEnd = -1e9f;
  for (long i = first; i <= view.offset + view.span; i += spacing) {
    const float x = left + static_cast<float>((i - view.offset) / perPixel);
    list->AddLine(ImVec2(x, y), ImVec2(x, y + 4.0f), ui::unfadedColour(ImGuiCol_Text, 0.2f));
    char text[8];
    std::snprintf(text, sizeof text, "$%04X", static_cast<unsigned>((base + i) & 0xFFFF));
    const float w = hw::monoText(text).x;
    // Each tick keeps its mark, but a label is dropped when it would touch the one before it or
    // stick out past either end by more than two pixels. That also hides the label at the far end
    // of the RAM, where the address would wrap to $0000.
    if (x - w * 0.5f > lastLabelEnd + 6.0f && x + w * 0.5f <= right + 2.0f && x - w * 0.5f >= left - 2.0f) {
      list->AddText(hw::mono(), hw::monoSize(0.88f), ImVec2(x - w * 0.5f, y + 5.0f), ui::secondaryText(), text);
      lastLabelEnd = x + w * 0.5f;
    }
  }
}

}  // namespace

float EnsoniqWindow::windowWidth() {
  const ImGuiStyle& style = ImGui::GetStyle();
  return 1000.0f + 2 * style.WindowPadding.x + style.ScrollbarSize;
}

// Draws one frame of the window, or nothing when it is closed or update found no IIgs. The
// snapshot is taken only past that check, so a closed window costs no copy of the sound RAM. The
// list of oscillators can be switched off from inside the window, and most of the sizing below
// exists to shrink the window then and to give it its old height back later.
void EnsoniqWindow::draw(bool* open) {
  if (open == nullptr || !*open || !isIIgs) {
    shownLastFrame = false;
    return;
  }
  // True on the first frame after the window was hidden; the detail panel then forgets its old
  // zoom.
  reshown = !shownLastFrame;
  shownLastFrame = true;
  take();
  ui::BeforeWindow("Ensoniq");
  const ImGuiStyle& style = ImGui::GetStyle();
  const float w = windowWidth();
  // The least height is the upper panels as measured on an earlier frame plus 84 for a strip of
  // the list. Before the first measurement 240 stands in, and without the list the window fits
  // itself to its content.
  const float minHeight =
      showOscillators ? (topHeight > 0 ? topHeight + 84.0f + 2 * style.WindowPadding.y : 240.0f) : 0.0f;
  ImGui::SetNextWindowSizeConstraints(ImVec2(w, minHeight), ImVec2(w, FLT_MAX));
  ImGui::SetNextWindowSize(ImVec2(w, 720), ImGuiCond_FirstUseEver);
  // The list has just come back, so the height saved when it was switched off is restored, or 720
  // if none was saved.
  if (showOscillators && !listShownLastFrame) {
    ImGui::SetNextWindowSize(ImVec2(w, savedHeight > 0 ? savedHeight : 720.0f));
    savedHeight = 0.0f;
  }
  // drawChip can flip showOscillators in the middle of this frame, after the window's flags and
  // size were chosen. The copy lets the rest of the frame keep to the layout it began with.
  const bool listBefore = showOscillators;
  listShownLastFrame = showOscillators;
  // In a main window narrower than the panels the window scrolls sideways
  // to them; the list scrolls up and down inside its own child.
  const int flags = ImGuiWindowFlags_HorizontalScrollbar |
                    (showOscillators ? ImGuiWindowFlags_NoScrollWithMouse : ImGuiWindowFlags_AlwaysAutoResize);
  if (ui::BeginWindow("Ensoniq", open, flags)) {
    if (listBefore) windowHeight = ImGui::GetWindowHeight();
    const float start = ImGui::GetCursorPosY();
    drawChip(1000.0f);
    ImGui::Dummy(ImVec2(1, 2));
    drawRam(1000.0f);
    if (listBefore && showOscillators) {
      ImGui::Dummy(ImVec2(1, 2));
      // Measured just before the child starts, and used by the next frame for its least height.
      topHeight = ImGui::GetCursorPosY() - start;
      ImGui::BeginChild("##oscillators", ImVec2(1000.0f, 0.0f));
      if (selected >= 0 && selected < DOC_OSCILLATORS) {
        drawOscillatorDetail(selected, 1000.0f);
      } else {
        drawOscillators(1000.0f);
      }
      ImGui::EndChild();
    }
    // This is the frame in which the list was switched off. The window still has its full height
    // here, while from the next frame on it resizes itself to its content.
    if (listBefore && !showOscillators) savedHeight = windowHeight;
  }
  // ImGui wants End after every Begin, even when Begin returns false for a collapsed window.
  ImGui::End();
}

// Shows the chip-wide values of the snapshot and holds the two switches. Each field or pill
// returns the width it took, which places the next one, so inserting one moves everything to its
// right.
void EnsoniqWindow::drawChip(float width) {
  hw::Panel panel(width);
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 o = panel.origin();
  const float left = o.x + PAD;
  float y = o.y + PAD;
  list->AddText(ImVec2(left, y), ImGui::GetColorU32(ImGuiCol_Text), "Ensoniq 5503");
  list->AddText(hw::mono(), hw::monoSize(1.0f), ImVec2(left + ImGui::CalcTextSize("Ensoniq 5503").x + 10.0f, y),
                ui::secondaryText(), "DOC  \xC2\xB7  64K sound RAM  \xC2\xB7  $C03C-$C03F");
  // The switches are placed from the right edge inwards, each one moving x left by its own width.
  float x = o.x + width - PAD - ui::SwitchWidth("Show all 32");
  ImGui::SetCursorScreenPos(ImVec2(x, y - 2.0f));
  ui::Switch("Show all 32", &showAll);
  if (ImGui::IsItemHovered()) ui::SetTooltipInFront("Every oscillator, not only the %d the chip is scanning", scanned);
  x -= ui::SwitchWidth("Oscillators") + 16.0f;
  ImGui::SetCursorScreenPos(ImVec2(x, y - 2.0f));
  ui::Switch("Oscillators", &showOscillators);
  if (ImGui::IsItemHovered()) ui::SetTooltipInFront("List the oscillators below the sound RAM");
  y += ImGui::GetFrameHeight() + 8.0f;
  char text[32];
  x = left;
  std::snprintf(text, sizeof text, "%d", scanned);
  x += hw::field(list, ImVec2(x, y), "OSCILLATORS", text, ui::accentText(1.0f), 5.0f, "32") + 20.0f;
  std::snprintf(text, sizeof text, "%.0f Hz", sampleRate);
  x += hw::field(list, ImVec2(x, y), "RATE", text, ui::unfadedColour(ImGuiCol_Text, 1.0f), 5.0f, "000000 Hz") + 20.0f;
  std::snprintf(text, sizeof text, "$%02X", interruptRegister);
  x += hw::field(list, ImVec2(x, y), "$E0", text, rgb(PURPLE), 5.0f, "$FF") + 10.0f;
  x += hw::pill(list, ImVec2(x, y - 2.0f), "IRQ", irqPending, rgb(RED)) + 20.0f;
  x += hw::field(list, ImVec2(x, y), "WINDOW", "", ui::unfadedColour(ImGuiCol_Text, 1.0f), 5.0f);
  // Bit 6 of the control value selects sound RAM over the chip's registers, bit 5 makes the
  // address step on by itself, and the low four bits are the volume. A value of $6F reads as RAM,
  // AUTO+ and 15/15.
  const bool ram = (gluControl & 0x40) != 0;
  x += hw::pill(list, ImVec2(x, y - 2.0f), ram ? "RAM" : "REGS", true, rgb(ram ? BLUE : ORANGE)) + 6.0f;
  x += hw::pill(list, ImVec2(x, y - 2.0f), "AUTO+", (gluControl & 0x20) != 0, rgb(GREEN)) + 20.0f;
  std::snprintf(text, sizeof text, "$%04X", gluAddress);
  x += hw::field(list, ImVec2(x, y), "ADDR", text, rgb(BLUE), 5.0f, "$FFFF") + 20.0f;
  std::snprintf(text, sizeof text, "%d/15", gluControl & 0x0F);
  hw::field(list, ImVec2(x, y), "VOL", text, ui::unfadedColour(ImGuiCol_Text, 1.0f), 5.0f, "15/15");
  panel.end(y + hw::monoSize(0.88f) + 4.0f + PAD);
}

// Draws the whole sound RAM as a wave and lays the tables of the running oscillators over it, each
// with a tint, a bar underneath and a playhead. Without "Show all 32" only the oscillators being
// scanned are considered.
void EnsoniqWindow::drawRam(float width) {
  const int considered = showAll ? DOC_OSCILLATORS : std::clamp(scanned, 1, DOC_OSCILLATORS);
  hw::Panel panel(width);
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 o = panel.origin();
  const float left = o.x + PAD, right = o.x + width - PAD;
  float y = o.y + PAD;
  list->AddText(ImGui::GetFont(), ImGui::GetFontSize() * 0.88f, ImVec2(left, y + 3.0f), ui::secondaryText(),
                "SOUND RAM");
  // Has to come before any use of the view: its span starts at 0, which the clamp turns into the
  // full 64K. Later code divides by the span.
  clampView(ramView, 65536.0, 32.0);
  char label[48];
  const unsigned firstShown = static_cast<unsigned>(ramView.offset);
  // The end of the view is exclusive, so one is taken off: the full view gives 65,536 - 1 = $FFFF.
  const unsigned lastShown = std::min(0xFFFFu, static_cast<unsigned>(ramView.offset + ramView.span) - 1);
  std::snprintf(label, sizeof label, "$%04X-$%04X%s", firstShown, lastShown,
                ramView.span >= 65536.0 ? "  all 64K" : "");
  zoomControls("ramzoom", list, right, y, ImGui::GetFrameHeight(), ramView, 65536.0, 32.0, label);
  y += ImGui::GetFrameHeight() + 6.0f;
  const ImVec2 sMin(left, y), sMax(right, y + 72.0f);
  list->AddRectFilled(sMin, sMax, ui::scopeFill(), 6.0f);
  list->PushClipRect(sMin, sMax, true);
  drawWave(list, soundRam, 0, ramView, ui::unfadedColour(ImGuiCol_Text, 0.5f), sMin, sMax);
  const float stripWidth = sMax.x - sMin.x;
  const auto xOf = [&](double address) {
    return sMin.x + static_cast<float>((address - ramView.offset) / ramView.span * stripWidth);
  };
  list->PopClipRect();
  // A second clip rectangle, ten pixels taller, replaces the wave's own. The bars start 4 below
  // the wave and are up to 6 high, so the first one would cut them off.
  list->PushClipRect(ImVec2(sMin.x, sMin.y), ImVec2(sMax.x, sMax.y + 10.0f), true);
  for (int i = 0; i < considered; ++i) {
    const OscillatorSnapshot& osc = oscillators[i];
    // Bit 0 of the control register means halted, and a halted oscillator is not shown as using
    // its table.
    if (osc.control & 1) continue;
    const float x0 = xOf(osc.tableStart);
    // Keeps a table at least one pixel wide, however far the view is zoomed out.
    const float x1 = std::max(xOf(std::min<double>(osc.tableStart + osc.tableSize, 65536.0)), x0 + 1.0f);
    list->AddRectFilled(ImVec2(x0, sMin.y), ImVec2(x1, sMax.y), pairColour(i, selected == i ? 0.2f : 0.1f));
    const float barHeight = selected == i ? 6.0f : 3.0f;
    list->AddRectFilled(ImVec2(x0, sMax.y + 4.0f), ImVec2(std::max(x1, x0 + 2.0f), sMax.y + 4.0f + barHeight),
                        pairColour(i), 1.5f);
    const float playhead = xOf(osc.tableStart + osc.position);
    list->AddLine(ImVec2(playhead, sMin.y), ImVec2(playhead, sMax.y), pairColour(i), 1.5f);
  }
  list->PopClipRect();
  if (interactWave("##ram", sMin, sMax, ramView, 65536.0, 32.0)) {
    const double perPixel = ramView.span / stripWidth;
    // At the right edge the pointer can land on offset 65,536, one past the RAM, so the address is
    // capped.
    const unsigned a =
        std::min(0xFFFFu, static_cast<unsigned>(ramView.offset + (ImGui::GetIO().MousePos.x - sMin.x) * perPixel));
    std::string playing;
    for (int i = 0; i < considered; ++i) {
      const OscillatorSnapshot& osc = oscillators[i];
      if ((osc.control & 1) || a < osc.tableStart || a >= osc.tableStart + osc.tableSize) continue;
      playing += (playing.empty() ? "" : ", ") + std::to_string(i);
    }
    const std::string list_ = playing.empty() ? "" : "\nPlaying from it: " + playing;
    // With fewer than 16 bytes to a pixel the tip names a single byte. Further out it names the
    // page of 256 around the pointer instead: $1234 gives $1200-$12FF.
    if (perPixel < 16.0) {
      const uint8_t b = soundRam.size() == 65536 ? soundRam[a] : 0;
      ui::SetTooltipInFront("$%04X  $%02X%s", a, b, list_.c_str());
    } else {
      ui::SetTooltipInFront("$%02X00-$%02XFF%s", a >> 8, a >> 8, list_.c_str());
    }
  }
  drawTicks(list, sMin.x, sMax.x, sMax.y + 12.0f, 0, ramView);
  panel.end(sMax.y + 12.0f + 5.0f + hw::monoSize(0.88f) + PAD);
}

// Lists the oscillators in rows of two, an even one and the odd one above it, joined by a line in
// their colour.
void EnsoniqWindow::drawOscillators(float width) {
  // An odd count is rounded up to whole pairs: with 5 scanned there are 3 rows, and the sixth
  // oscillator appears faded.
  const int pairs = showAll ? 16 : std::clamp((scanned + 1) / 2, 1, 16);
  hw::Panel panel(width);
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 o = panel.origin();
  float y = o.y + PAD;
  list->AddText(ImGui::GetFont(), ImGui::GetFontSize() * 0.88f, ImVec2(o.x + PAD, y), ui::secondaryText(),
                "OSCILLATORS");
  y += ImGui::GetFontSize() + 8.0f;
  // The 46 are the two margins of 14 and the gap of 18 between the cells, which leaves 477 for
  // each cell at a width of 1,000.
  const float cellWidth = (width - 46.0f) / 2.0f;
  for (int pair = 0; pair < pairs; ++pair) {
    const float rowY = y + pair * 48.0f;
    for (int side = 0; side < 2; ++side) {
      const int index = pair * 2 + side;
      const float x = o.x + PAD + side * (cellWidth + 18.0f);
      ImGui::SetCursorScreenPos(ImVec2(x, rowY));
      drawOscillator(index, cellWidth, 42.0f);
    }
    const float joinX = o.x + PAD + cellWidth;
    list->AddLine(ImVec2(joinX + 2.0f, rowY + 21.0f), ImVec2(joinX + 16.0f, rowY + 21.0f), pairColour(pair * 2, 0.5f),
                  2.0f);
  }
  // Rows are 48 apart but cells only 42 high, so the gap of 6 after the last row is taken off
  // again.
  panel.end(y + pairs * 48.0f + PAD - 6.0f);
}

// Draws one cell with its top left corner at the ImGui cursor: mute button, number, mode, pitch,
// volume and a thumbnail of the table. The oscillator is dimmed to half when muted and further
// when the chip does not scan it. Clicking outside the mute button selects it, and draw opens the
// detail panel on the next frame.
void EnsoniqWindow::drawOscillator(int index, float width, float height) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 o = ImGui::GetCursorScreenPos();
  const OscillatorSnapshot& osc = oscillators[index];
  const bool isScanned = index < scanned;
  const bool muted = (muteMask >> index) & 1;
  const bool active = isScanned && !(osc.control & 1);
  const float strength = !isScanned ? 0.35f : muted ? 0.5f : 1.0f;
  // The button names below repeat in each cell, and the pushed index keeps them apart.
  ImGui::PushID(index);
  // Mute.
  ImGui::SetCursorScreenPos(ImVec2(o.x, o.y + (height - 22.0f) * 0.5f));
  // The flag was read above, so the cell shows its new state on the next frame, without waiting
  // for the chip.
  if (ImGui::InvisibleButton("##mute", ImVec2(22, 22))) setMute(index, !muted);
  const bool muteHovered = ImGui::IsItemHovered();
  if (muteHovered) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ui::SetTooltipInFront(muted ? "Hear oscillator %d" : "Leave oscillator %d out of the mix", index);
  }
  const ImVec2 mMin = ImGui::GetItemRectMin(), mMax = ImGui::GetItemRectMax();
  list->AddRectFilled(mMin, mMax,
                      muted ? rgb(RED, 0x38) : ui::unfadedColour(ImGuiCol_Text, muteHovered ? 0.12f : 0.06f), 5.0f);
  hw::speaker(list, muted, muted ? rgb(RED) : ui::secondaryText(),
              ImVec2((mMin.x + mMax.x) * 0.5f - 1.0f, (mMin.y + mMax.y) * 0.5f));
  // The rest of the cell selects the oscillator.
  const ImVec2 cMin(o.x + 28.0f, o.y), cMax(o.x + width, o.y + height);
  ImGui::SetCursorScreenPos(cMin);
  if (ImGui::InvisibleButton("##cell", ImVec2(cMax.x - cMin.x, height))) selected = index;
  const bool cellHovered = ImGui::IsItemHovered();
  if (cellHovered) list->AddRect(cMin, cMax, pairColour(index), 6.0f, 0, 1.5f);
  list->AddRectFilled(cMin, cMax, ui::unfadedColour(ImGuiCol_Text, 0.03f * strength), 6.0f);
  float x = cMin.x + 6.0f;
  char text[64];
  std::snprintf(text, sizeof text, "%02d", index);
  const ImVec2 badgeMin(x, o.y + (height - 20.0f) * 0.5f), badgeMax(x + 26.0f, badgeMin.y + 20.0f);
  if (active) {
    list->AddRectFilled(badgeMin, badgeMax, pairColour(index, strength), 5.0f);
  } else {
    list->AddRect(badgeMin, badgeMax, pairColour(index, strength), 5.0f);
  }
  const ImVec2 ts = hw::monoText(text, 1.0f);
  list->AddText(hw::mono(), hw::monoSize(1.0f),
                ImVec2(badgeMin.x + (26.0f - ts.x) * 0.5f, badgeMin.y + (20.0f - ts.y) * 0.5f),
                active ? ui::textOn(pairColour(index)) : ui::unfadedColour(ImGuiCol_Text, strength), text);
  x += 34.0f;
  const int mode = (osc.control >> 1) & 3;
  const float pillY = o.y + 4.0f;
  const float modeWidth = hw::pill(list, ImVec2(x, pillY), MODE_NAMES[mode], active, pairColour(index), "SWAP");
  // The pill is only painted and is no ImGui item, so its tip tests the rectangle by hand.
  // Requiring the cell to be hovered as well keeps the tip away when another window covers it.
  if (ImGui::IsMouseHoveringRect(ImVec2(x, pillY), ImVec2(x + modeWidth, pillY + 16.0f)) && cellHovered)
    ui::SetTooltipInFront("%s", MODE_TIPS[mode]);
  const bool irqOn = (osc.control & 0x08) != 0;
  const ImVec2 irqAt(x, pillY + hw::monoSize(0.88f) + 7.0f);
  const float irqWidth = hw::pill(list, irqAt, "I", irqOn, rgb(osc.interruptQueued ? RED : PURPLE));
  if (cellHovered && ImGui::IsMouseHoveringRect(irqAt, ImVec2(irqAt.x + irqWidth, irqAt.y + 16.0f)))
    ui::SetTooltipInFront("Interrupts when it halts: %s%s", irqOn ? "yes" : "no",
                      osc.interruptQueued ? "\nAn interrupt is waiting to be read from $E0" : "");
  x += modeWidth + 8.0f;
  const double pitch = oscillatorPitch(sampleRate, osc.frequency, osc.resolution);
  list->AddText(hw::mono(), hw::monoSize(1.0f), ImVec2(x, o.y + 4.0f), ui::unfadedColour(ImGuiCol_Text, strength),
                ensoniqNote(pitch, osc.frequency).c_str());
  // Nothing plays at frequency 0, so the raw register value stands in for the pitch.
  if (osc.frequency == 0) {
    std::snprintf(text, sizeof text, "$%04X", osc.frequency);
  } else {
    std::snprintf(text, sizeof text, "%s", pitchText(pitch).c_str());
  }
  list->AddText(hw::mono(), hw::monoSize(0.88f), ImVec2(x, o.y + 6.0f + hw::monoSize(1.0f)), ui::secondaryText(), text);
  if (cellHovered && ImGui::IsMouseHoveringRect(ImVec2(x, o.y), ImVec2(x + 80.0f, o.y + height)))
    ui::SetTooltipInFront(
        "Frequency $%04X, resolution %d: the table plays %.2f times a second\n(its pitch, if it holds one cycle of a "
        "wave)",
        osc.frequency, osc.resolution, pitch);
  x += 86.0f;
  list->AddText(hw::mono(), hw::monoSize(0.7f), ImVec2(x, o.y + 3.0f), ui::secondaryText(), "VOL");
  list->AddRectFilled(ImVec2(x, o.y + 18.0f), ImVec2(x + 46.0f, o.y + 22.0f), ui::unfadedColour(ImGuiCol_Text, 0.1f),
                      2.0f);
  list->AddRectFilled(ImVec2(x, o.y + 18.0f), ImVec2(x + 46.0f * osc.volume / 255.0f, o.y + 22.0f),
                      pairColour(index, strength), 2.0f);
  std::snprintf(text, sizeof text, "%d", osc.volume);
  list->AddText(hw::mono(), hw::monoSize(0.7f), ImVec2(x, o.y + 25.0f), ui::secondaryText(), text);
  x += 56.0f;
  // The table's thumbnail.
  const ImVec2 tMin(x, o.y + 4.0f), tMax(cMax.x - 6.0f, cMax.y - 14.0f);
  // Left out for an oscillator whose volume and frequency are both 0, and when the fields before
  // it leave no more than 8 pixels.
  if (soundRam.size() == 65536 && (osc.volume != 0 || osc.frequency != 0) && tMax.x > tMin.x + 8.0f) {
    const float tw = tMax.x - tMin.x, half = (tMax.y - tMin.y) * 0.5f, mid = (tMin.y + tMax.y) * 0.5f;
    const int columns = std::max(8, static_cast<int>(tw / 2.0f));
    const uint32_t size = osc.tableSize;
    const uint32_t per = std::max(1u, size / static_cast<uint32_t>(columns));
    // Reads a handful of bytes spread over each column instead of all of them. A 32K table in 100
    // columns has 327 bytes to a column, read 40 apart, which makes 9 reads. The thumbnail is
    // therefore a sample of the table, while drawWave reads each byte in view.
    const uint32_t stride = std::max(1u, per / 8);
    for (int c = 0; c < columns; ++c) {
      const uint32_t from = static_cast<uint32_t>(c) * size / static_cast<uint32_t>(columns);
      int lo = 256, hi = -1;
      bool zero = false;
      for (uint32_t i = 0; i < per; i += stride) {
        const uint8_t b = soundRam[(osc.tableStart + from + i) & 0xFFFF];
        // One zero among the bytes read turns the whole column red, so there is no need to read
        // on.
        if (b == 0) {
          zero = true;
          break;
        }
        lo = std::min<int>(lo, b);
        hi = std::max<int>(hi, b);
      }
      const float cx = tMin.x + (c + 0.5f) * tw / columns;
      if (zero) {
        list->AddLine(ImVec2(cx, tMin.y), ImVec2(cx, tMax.y), rgb(RED, 0x80));
      } else if (hi >= 0) {
        list->AddLine(ImVec2(cx, mid - (hi - 128) / 128.0f * half), ImVec2(cx, mid - (lo - 128) / 128.0f * half + 1.0f),
                      pairColour(index, strength));
      }
    }
    if (active) {
      const float px = tMin.x + tw * osc.position / static_cast<float>(size);
      list->AddLine(ImVec2(px, tMin.y), ImVec2(px, tMax.y), ui::unfadedColour(ImGuiCol_Text, 0.85f));
    }
  }
  std::snprintf(text, sizeof text, "$%04X  %s", osc.tableStart, tableSizeName(osc.tableSize));
  list->AddText(hw::mono(), hw::monoSize(0.7f), ImVec2(tMin.x, cMax.y - 12.0f), ui::secondaryText(), text);
  if (cellHovered && ImGui::IsMouseHoveringRect(tMin, ImVec2(tMax.x, cMax.y)))
    ui::SetTooltipInFront(
        "Table $%04X-$%04X, %u bytes, resolution %d\nPlaying byte %u of it; it last read $%02X\nChannel %d (only a "
        "stereo card would separate them)\nClick to open it in full",
        osc.tableStart, (osc.tableStart + osc.tableSize - 1) % 65536, osc.tableSize, osc.resolution, osc.position,
        osc.data, osc.control >> 4);
  ImGui::PopID();
  // The buttons above moved the cursor about. Going back to the corner and placing one item of the
  // cell's full size tells ImGui how much room the cell takes.
  ImGui::SetCursorScreenPos(o);
  ImGui::Dummy(ImVec2(width, height));
}

// Shows one oscillator in full: navigation, its decoded values, its raw registers and a zoomable
// picture of its table. Buttons change selected, but this frame goes on drawing the index it was
// given. The table's view is shared by all oscillators, so stepping to another with a table of the
// same size keeps the zoom.
void EnsoniqWindow::drawOscillatorDetail(int index, float width) {
  const OscillatorSnapshot& osc = oscillators[index];
  const bool muted = (muteMask >> index) & 1;
  const bool active = index < scanned && !(osc.control & 1);
  // Must be read before the panel is opened, as it gives the height the wave may fill further
  // down.
  const float available = ImGui::GetContentRegionAvail().y;
  hw::Panel panel(width);
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 o = panel.origin();
  const float left = o.x + PAD, right = o.x + width - PAD;
  float y = o.y + PAD;
  char text[96];
  ImGui::SetCursorScreenPos(ImVec2(left, y));
  if (ui::Button("\xE2\x80\xB9  All oscillators") ||
      (ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) && ImGui::IsKeyPressed(ImGuiKey_Escape)))
    selected = -1;
  float x = ImGui::GetItemRectMax().x + 12.0f;
  ImGui::SetCursorScreenPos(ImVec2(x, y));
  if (ImGui::InvisibleButton("##mute", ImVec2(26, 24))) setMute(index, !muted);
  const bool hovered = ImGui::IsItemHovered();
  if (hovered) ui::SetTooltipInFront(muted ? "Hear oscillator %d" : "Leave oscillator %d out of the mix", index);
  list->AddRectFilled(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                      muted ? rgb(RED, 0x38) : ui::unfadedColour(ImGuiCol_Text, hovered ? 0.12f : 0.06f), 5.0f);
  hw::speaker(list, muted, muted ? rgb(RED) : ui::secondaryText(), ImVec2(x + 12.0f, y + 12.0f));
  x += 36.0f;
  std::snprintf(text, sizeof text, "%02d", index);
  const ImVec2 badge = hw::mono()->CalcTextSizeA(hw::monoSize(1.2f), 1000.0f, 0.0f, text);
  list->AddRectFilled(ImVec2(x, y), ImVec2(x + badge.x + 12.0f, y + 24.0f), pairColour(index), 5.0f);
  list->AddText(hw::mono(), hw::monoSize(1.2f), ImVec2(x + 6.0f, y + (24.0f - badge.y) * 0.5f),
                ui::textOn(pairColour(index)), text);
  x += badge.x + 22.0f;
  std::snprintf(text, sizeof text, "Oscillator %d", index);
  list->AddText(ImGui::GetFont(), ImGui::GetFontSize() * 1.15f, ImVec2(x, y + 2.0f), ImGui::GetColorU32(ImGuiCol_Text),
                text);
  x += ImGui::GetFont()->CalcTextSizeA(ImGui::GetFontSize() * 1.15f, 1000.0f, 0.0f, text).x + 10.0f;
  // Flipping the lowest bit gives the partner: 6 goes with 7 and 7 with 6, both in pair 3.
  std::snprintf(text, sizeof text, "%s of pair %d, with %02d%s", index % 2 == 0 ? "even" : "odd", index / 2, index ^ 1,
                index >= scanned ? "  \xC2\xB7  not scanned" : "");
  list->AddText(ImVec2(x, y + 5.0f), ui::secondaryText(), text);
  ImGui::SetCursorScreenPos(ImVec2(right - 60.0f, y));
  // Disabling the button at the first oscillator, and the next one at the last, keeps selected
  // within 0 to 31.
  ImGui::BeginDisabled(index == 0);
  if (ui::Button("\xE2\x80\xB9##prev", ImVec2(28, 0))) selected = index - 1;
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ui::SetTooltipInFront("The oscillator before");
  ImGui::EndDisabled();
  ImGui::SetCursorScreenPos(ImVec2(right - 28.0f, y));
  ImGui::BeginDisabled(index == 31);
  if (ui::Button("\xE2\x80\xBA##next", ImVec2(28, 0))) selected = index + 1;
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ui::SetTooltipInFront("The oscillator after");
  ImGui::EndDisabled();
  y += 34.0f;
  const int mode = (osc.control >> 1) & 3;
  x = left + hw::pill(list, ImVec2(left, y), active ? "RUNNING" : "HALTED", active, rgb(GREEN)) + 6.0f;
  x += hw::pill(list, ImVec2(x, y), MODE_NAMES[mode], active, pairColour(index), "SWAP") + 10.0f;
  list->AddText(ImVec2(x, y), ui::unfadedColour(ImGuiCol_Text, 0.78f), MODE_TIPS[mode]);
  y += ImGui::GetTextLineHeight() + 12.0f;
  const double pitch = oscillatorPitch(sampleRate, osc.frequency, osc.resolution);
  x = left;
  x += hw::field(list, ImVec2(x, y), "NOTE", ensoniqNote(pitch, osc.frequency).c_str(), ui::accentText(1.0f), 5.0f,
                 "C#10") +
       22.0f;
  x += hw::field(list, ImVec2(x, y), "PITCH", pitchText(pitch).c_str(), ui::unfadedColour(ImGuiCol_Text, 1.0f), 5.0f,
                 "00000 Hz") +
       22.0f;
  std::snprintf(text, sizeof text, "$%04X", osc.frequency);
  x += hw::field(list, ImVec2(x, y), "FREQ", text, rgb(BLUE), 5.0f, "$FFFF") + 22.0f;
  std::snprintf(text, sizeof text, "%d", osc.resolution);
  x += hw::field(list, ImVec2(x, y), "RES", text, ui::unfadedColour(ImGuiCol_Text, 1.0f), 5.0f, "7") + 22.0f;
  std::snprintf(text, sizeof text, "%d", osc.volume);
  x += hw::field(list, ImVec2(x, y), "VOL", text, ui::unfadedColour(ImGuiCol_Text, 1.0f), 5.0f, "255") + 6.0f;
  list->AddRectFilled(ImVec2(x, y + 4.0f), ImVec2(x + 120.0f, y + 9.0f), ui::unfadedColour(ImGuiCol_Text, 0.1f), 2.5f);
  list->AddRectFilled(ImVec2(x, y + 4.0f), ImVec2(x + 120.0f * osc.volume / 255.0f, y + 9.0f), pairColour(index), 2.5f);
  x += 120.0f + 22.0f;
  std::snprintf(text, sizeof text, "%s%s", (osc.control & 0x08) ? "on" : "off", osc.interruptQueued ? ", pending" : "");
  x += hw::field(list, ImVec2(x, y), "IRQ", text,
                 osc.interruptQueued ? rgb(RED) : ui::unfadedColour(ImGuiCol_Text, 1.0f), 5.0f, "off, pending") +
       22.0f;
  std::snprintf(text, sizeof text, "%d", osc.control >> 4);
  hw::field(list, ImVec2(x, y), "CHANNEL", text, ui::unfadedColour(ImGuiCol_Text, 1.0f), 5.0f, "15");
  y += hw::monoSize(0.88f) + 12.0f;
  x = left;
  std::snprintf(text, sizeof text, "$%04X-$%04X", osc.tableStart, (osc.tableStart + osc.tableSize - 1) % 65536);
  x += hw::field(list, ImVec2(x, y), "TABLE", text, rgb(BLUE), 5.0f, "$0000-$FFFF") + 10.0f;
  x += hw::field(list, ImVec2(x, y), "", tableSizeName(osc.tableSize), ui::unfadedColour(ImGuiCol_Text, 1.0f), 0.0f,
                 "32K") +
       22.0f;
  std::snprintf(text, sizeof text, "$%02X%s", osc.pointer, (osc.sizeRegister & 0x40) ? ", bank 1" : "");
  x += hw::field(list, ImVec2(x, y), "POINTER", text, ui::unfadedColour(ImGuiCol_Text, 1.0f), 5.0f, "$FF, bank 1") +
       22.0f;
  std::snprintf(text, sizeof text, "%u of %u", osc.position, osc.tableSize);
  x += hw::field(list, ImVec2(x, y), "PLAYING", text, ui::unfadedColour(ImGuiCol_Text, 1.0f), 5.0f, "32767 of 32768") +
       22.0f;
  // 24 bits are enough for a full pass of the table at the highest resolution, since a pass takes
  // 17 + 7 bits.
  std::snprintf(text, sizeof text, "$%06X", osc.accumulator & 0xFFFFFF);
  x += hw::field(list, ImVec2(x, y), "ACC", text, ui::unfadedColour(ImGuiCol_Text, 1.0f), 5.0f, "$FFFFFF") + 22.0f;
  std::snprintf(text, sizeof text, "$%02X", osc.data);
  hw::field(list, ImVec2(x, y), "LAST READ", text, rgb(PURPLE), 5.0f, "$FF");
  y += hw::monoSize(0.88f) + 12.0f;
  x = left + hw::field(list, ImVec2(left, y), "REGISTERS", "", ui::unfadedColour(ImGuiCol_Text, 1.0f), 0.0f) + 14.0f;
  // Each kind of register has a block of 32, one for each oscillator, so the address is the
  // block's base plus the index: oscillator 5 has its volume at $45 and its control register at
  // $A5.
  const struct {
    int base;
    const char* name;
    unsigned value;
  } registers[] = {{0, "FREQ LO", static_cast<unsigned>(osc.frequency & 0xFF)},
                   {32, "FREQ HI", static_cast<unsigned>(osc.frequency >> 8)},
                   {64, "VOL", osc.volume},
                   {96, "DATA", osc.data},
                   {128, "PTR", osc.pointer},
                   {160, "CTRL", osc.control},
                   {192, "SIZE", osc.sizeRegister}};
  for (const auto& r : registers) {
    char label[24], value[8];
    std::snprintf(label, sizeof label, "$%02X %s", r.base + index, r.name);
    std::snprintf(value, sizeof value, "$%02X", r.value);
    x += hw::field(list, ImVec2(x, y), label, value, rgb(GREEN), 5.0f) + 16.0f;
  }
  y += hw::monoSize(0.88f) + 14.0f;
  // The wave.
  list->AddText(ImGui::GetFont(), ImGui::GetFontSize() * 0.88f, ImVec2(left, y + 3.0f), ui::secondaryText(), "WAVE");
  ImGui::SetCursorScreenPos(ImVec2(left + 50.0f, y));
  ui::Switch("Follow the playhead", &followPlayhead);
  const double size = osc.tableSize;
  // Offsets into a table of another size would mean nothing, so a change of size drops the zoom,
  // as does reopening the window. The empty view has a span of 0, which the clamp below widens to
  // the whole table.
  if (tableViewSize != static_cast<int32_t>(osc.tableSize) || reshown) {
    tableView = {};
    tableViewSize = static_cast<int32_t>(osc.tableSize);
    reshown = false;
  }
  clampView(tableView, size, 16.0);
  if (followPlayhead && active &&
      (osc.position < tableView.offset || osc.position >= tableView.offset + tableView.span)) {
    // The view moves only once the playhead has left it, and then puts the playhead a tenth of the
    // way in: position 1,000 with a span of 256 gives an offset of 974.4. Near the end of the
    // table the clamp pulls that back.
    tableView.offset = osc.position - 0.1 * tableView.span;
    clampView(tableView, size, 16.0);
  }
  char label[48];
  std::snprintf(label, sizeof label, "$%04X-$%04X%s",
                static_cast<unsigned>((osc.tableStart + tableView.offset)) & 0xFFFF,
                static_cast<unsigned>(osc.tableStart + tableView.offset + tableView.span - 1) & 0xFFFF,
                tableView.span >= size ? "  whole table" : "");
  zoomControls("tablezoom", list, right, y, ImGui::GetFrameHeight(), tableView, size, 16.0, label);
  y += ImGui::GetFrameHeight() + 8.0f;
  // The wave fills what is left of the child's height after room for the ticks and margin. It
  // never goes below 160, at which point the child scrolls.
  const float waveHeight = std::max(160.0f, o.y + available - y - PAD - 24.0f);
  const ImVec2 wMin(left, y), wMax(right, y + waveHeight);
  list->AddRectFilled(wMin, wMax, ui::scopeFill(), 8.0f);
  list->PushClipRect(wMin, wMax, true);
  // A halted oscillator with no frequency and no volume gets an empty picture, though its table
  // address still points at some part of the RAM.
  if (osc.frequency != 0 || osc.volume != 0 || active)
    drawWave(list, soundRam, osc.tableStart, tableView, pairColour(index, active && !muted ? 1.0f : 0.5f), wMin, wMax);
  const double perPixel = tableView.span / (wMax.x - wMin.x);
  if (active) {
    // The extra half byte puts the line in the middle of its step when zoomed in; at the closest
    // view of 16 bytes a step is about 61 pixels wide.
    const float px = wMin.x + static_cast<float>((osc.position + 0.5 - tableView.offset) / perPixel);
    list->AddLine(ImVec2(px, wMin.y), ImVec2(px, wMax.y), ui::unfadedColour(ImGuiCol_Text, 0.9f), 2.0f);
  }
  list->PopClipRect();
  if (interactWave("##table", wMin, wMax, tableView, size, 16.0) && soundRam.size() == 65536) {
    const unsigned byte =
        std::min(static_cast<unsigned>(size) - 1,
                 static_cast<unsigned>(tableView.offset + (ImGui::GetIO().MousePos.x - wMin.x) * perPixel));
    const unsigned address = (osc.tableStart + byte) & 0xFFFF;
    const uint8_t b = soundRam[address];
    ui::SetTooltipInFront("$%04X, byte %u of the table: $%02X%s", address, byte, b,
                      b == 0 ? "\nA zero: the oscillator stops here" : "");
  }
  // Passing the table's start as the base makes the labels addresses in sound RAM and not offsets
  // into the table.
  drawTicks(list, wMin.x, wMax.x, wMax.y + 2.0f, osc.tableStart, tableView);
  panel.end(wMax.y + 2.0f + 5.0f + hw::monoSize(0.88f) + PAD);
}

}  // namespace k7m::native
