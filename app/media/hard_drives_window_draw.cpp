/*
 * Draws the SmartPort window: a header, two device cards side by side, and the questions and
 * messages that the controller has pending. It shows the device records as the last update left
 * them and hands choices on to the base class and the drive_ui helpers. The cards are painted at
 * computed positions through the draw list, which takes up no layout space, so Dummy items tell
 * ImGui how much room they need.
 */
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "app/media/drive_ui.h"
#include "app/media/hard_drives.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "app/ui/redraw.h"
#include "app/ui/window_frame.h"

namespace k7m::native {

namespace {

// The offsets in drawDevice are tied to this width: 14 pixels of margin on both sides leave the
// 312 that the bar, the map and the graph fill.
constexpr float CARD_WIDTH = 340.0f;
// These match the green and red that cellColour mixes into the map, so the lamp, the map and the
// graph agree on reads and writes.
constexpr ImU32 GREEN = IM_COL32(97, 187, 70, 255);
constexpr ImU32 RED = IM_COL32(224, 58, 62, 255);

// Below 1 MB the division drops the remainder: 143,360 bytes read "140 KB", and fewer than 1024
// read "0 KB".
std::string sizeText(uint64_t bytes) {
  char text[32];
  if (bytes < 1048576)
    std::snprintf(text, sizeof text, "%zu KB", static_cast<size_t>(bytes / 1024));
  else
    std::snprintf(text, sizeof text, "%.1f MB", bytes / 1048576.0);
  return text;
}

std::string rateText(const std::array<uint16_t, HardDrives::STEPS>& history) {
  double bytes = 0;
  // The last 15 columns cover one second at 15 steps a second, so their sum is already a rate. 300
  // blocks come to 153,600 bytes and read "150 KB/s". The newest column is still filling, so the
  // figure can lag a little.
  for (int i = HardDrives::STEPS - 15; i < HardDrives::STEPS; ++i) bytes += history[i];
  bytes *= 512;
  char text[32];
  if (bytes >= 1048576)
    std::snprintf(text, sizeof text, "%.1f MB/s", bytes / 1048576.0);
  else
    std::snprintf(text, sizeof text, "%.0f KB/s", bytes / 1024.0);
  return text;
}

// Grows leftwards from its top right corner and returns its full width, text plus 6 pixels of
// padding at both ends, so that the caller can place another one beside it.
float pill(ImDrawList* list, ImVec2 rightTop, const char* text, ImU32 colour) {
  const float size = ImGui::GetFontSize() * 0.88f;
  const ImVec2 t = ImGui::GetFont()->CalcTextSizeA(size, FLT_MAX, 0.0f, text);
  const ImVec2 min(rightTop.x - t.x - 12, rightTop.y);
  const ImVec4 c = ImGui::ColorConvertU32ToFloat4(colour);
  list->AddRectFilled(min, ImVec2(rightTop.x, rightTop.y + t.y + 4),
                      ImGui::ColorConvertFloat4ToU32(ImVec4(c.x, c.y, c.z, c.w * 0.16f)), (t.y + 4) / 2);
  list->AddText(ImGui::GetFont(), size, ImVec2(min.x + 6, min.y + 2), colour, text);
  return t.x + 12;
}

}  // namespace

void HardDrives::draw(bool* open) {
  // Only the window itself depends on open. The questions and messages below are drawn when it is
  // closed too, since a change may still need an answer then.
  if (open != nullptr && *open) {
    ui::BeforeWindow("SmartPort Drives");
    if (ui::BeginWindow("SmartPort Drives", open, ImGuiWindowFlags_AlwaysAutoResize)) {
      anchor.note();
      drawHeader();
      drawDevice(0);
      ImGui::SameLine(0, 2 * ImGui::GetStyle().ItemSpacing.x);
      drawDevice(1);
    }
    // Must be called even when BeginWindow returns false, because ImGui pairs End with Begin
    // regardless of the result.
    ImGui::End();
  }
  drive_ui::changedDiskQuestion("Eject Hard Drive Image", *this, anchor);
  drive_ui::outsideChangeQuestion(*this, anchor);
  drive_ui::inUseQuestion(*this, anchor);
  drive_ui::heldBackQuestion(*this, anchor);
  drive_ui::messagePopup(messageTitle("SmartPort").c_str(), errorText, errorPending, anchor);
}

void HardDrives::drawHeader() {
  // Two cards and the gap that draw leaves between them, so the header asks for no more width than
  // the cards in a window that sizes itself to its content.
  const float width = 2 * CARD_WIDTH + 2 * ImGui::GetStyle().ItemSpacing.x;
  const std::string title = slotLabel.empty() ? "SmartPort" : "SmartPort  \xC2\xB7  " + slotLabel;
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddText(p, ui::unfadedColour(ImGuiCol_TextDisabled), title.c_str());
  ImGui::Dummy(ImVec2(width, ImGui::GetTextLineHeight()));
  if (now() < noticeUntil) {
    // Passes on the moment the notice ends, since its disappearance is a change on screen that no
    // input brings about.
    ui::changesAt(noticeUntil);
    const ImVec2 a = ImGui::GetCursorScreenPos();
    const float h = ImGui::GetFrameHeight() + 6;
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(a, ImVec2(a.x + width, a.y + h), ui::unfadedColour(ImGuiCol_CheckMark, 0.14f), 8.0f);
    list->AddRect(a, ImVec2(a.x + width, a.y + h), ui::unfadedColour(ImGuiCol_CheckMark, 0.35f), 8.0f);
    drive_ui::light(list, ImVec2(a.x + 14, a.y + h / 2), 3.0f, ui::unfadedColour(ImGuiCol_CheckMark), true);
    list->AddText(ImVec2(a.x + 26, a.y + (h - ImGui::GetTextLineHeight()) / 2), ui::unfadedColour(ImGuiCol_Text),
                  noticeText.c_str());
    ImGui::Dummy(ImVec2(width, h));
  }
}

void HardDrives::drawDevice(int index) {
  Device& d = devices[index];
  // Both cards use the same widget labels; the index keeps their ImGui IDs apart.
  ImGui::PushID(index);
  ImDrawList* list = ImGui::GetWindowDrawList();
  const float lineH = ImGui::GetTextLineHeight();
  const ImVec2 min = ImGui::GetCursorScreenPos();
  // The font decides the height of the button row and of the activity line; the remaining 228
  // pixels are fixed. The offsets further down add up to this, so a change to one of them has to
  // be made here as well.
  const float height = ImGui::GetFrameHeight() + lineH + 228;
  const ImVec2 max(min.x + CARD_WIDTH, min.y + height);
  placeCard(index, min, max);
  const bool dark = ui::isDark();
  list->AddRectFilled(min, max, dark ? IM_COL32(255, 255, 255, 10) : IM_COL32(0, 0, 0, 8), 10.0f);
  list->AddRect(min, max, ui::unfadedColour(ImGuiCol_Border), 10.0f);
  const double t = now();

  // The drive's front with its vents and the activity light.
  const ImVec2 f0(min.x + 14, min.y + 18), f1(f0.x + 46, f0.y + 28);
  list->AddRectFilled(f0, f1, ui::unfadedColour(ImGuiCol_Text, d.name ? 0.16f : 0.07f), 4.0f);
  for (int v = 0; v < 6; ++v)
    list->AddLine(ImVec2(f0.x + 6 + v * 4, f0.y + 7), ImVec2(f0.x + 6 + v * 4, f1.y - 7),
                  ui::unfadedColour(ImGuiCol_Text, 0.25f));
  const ImVec2 lamp(f1.x - 9, (f0.y + f1.y) / 2);
  // The lamp stays lit for 0.15 seconds after a transfer, long enough to see a single block. The
  // second test keeps the initial -1 from counting as one.
  if (t - d.lastTransfer < 0.15 && d.lastTransfer >= 0) {
    const ImU32 c = d.lastTransferWrite ? RED : GREEN;
    // Three faint discs over one another add up towards the middle, which makes the glow. The mask
    // swaps the colour's own alpha for 25.
    for (float r : {8.6f, 6.6f, 4.6f}) list->AddCircleFilled(lamp, r, (c & ~IM_COL32_A_MASK) | (25u << IM_COL32_A_SHIFT));
    list->AddCircleFilled(lamp, 2.6f, c);
    list->AddCircleFilled(ImVec2(lamp.x - 0.8f, lamp.y - 0.8f), 0.9f, IM_COL32(255, 255, 255, 110));
  } else {
    list->AddCircleFilled(lamp, 2.6f, dark ? IM_COL32(70, 70, 74, 255) : IM_COL32(190, 190, 194, 255));
  }

  // Title and the line under it.
  const ImVec2 titleAt(f1.x + 12, f0.y - 2);
  ImFont* mono = ui::monoFont() != nullptr ? ui::monoFont() : ImGui::GetFont();
  // Cuts a long title or file name at the card's inner margin, where it would otherwise run into
  // the neighbouring card.
  const ImVec4 clip(titleAt.x, min.y, max.x - 14, max.y);
  const std::string title = deviceTitle(d, index);
  list->AddText(mono, 16.0f, titleAt,
                d.name ? ui::unfadedColour(ImGuiCol_Text) : ui::unfadedColour(ImGuiCol_TextDisabled), title.c_str(),
                nullptr, 0.0f, &clip);
  const std::string sub = d.name ? *d.name + "  \xC2\xB7  " + sizeText(d.imageSize) : "No image";
  list->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(titleAt.x, titleAt.y + 20),
                ui::unfadedColour(ImGuiCol_TextDisabled), sub.c_str(), nullptr, 0.0f, &clip);
  if (d.name) {
    float right = max.x - 14;
    if (d.locked)
      right -= pill(list, ImVec2(right, min.y + 12), "Locked", ui::unfadedColour(ImGuiCol_TextDisabled)) + 5;
    // One of these three at most is shown, in falling order of urgency: a failed write hides the
    // other two. It sits left of "Locked" if that is there, because right has moved by that
    // label's width and a gap of 5.
    if (d.writeFailed)
      pill(list, ImVec2(right, min.y + 12), "Not saved", IM_COL32(224, 58, 62, 255));
    else if (fileBehind(index, now()))
      pill(list, ImVec2(right, min.y + 12), "File behind", IM_COL32(232, 166, 0, 255));
    else if (d.modified)
      pill(list, ImVec2(right, min.y + 12), "Edited", ui::unfadedColour(ImGuiCol_CheckMark));
  }

  const ImVec2 area(min.x + 14, min.y + 66);
  if (d.name) {
    // Usage bar and the line under it.
    const VolumeSection section = volumeSection(d.volume);
    list->AddRectFilled(area, ImVec2(area.x + 312, area.y + 6), ui::unfadedColour(ImGuiCol_Text, 0.10f), 3.0f);
    // A volume with little on it still gets 6 pixels: 1% of 312 would be about 3, too narrow for
    // the rounded ends.
    if (section.used > 0)
      list->AddRectFilled(area, ImVec2(area.x + std::max(312 * section.used, 6.0f), area.y + 6),
                          section.nearlyFull ? IM_COL32(245, 130, 31, 255) : ui::unfadedColour(ImGuiCol_CheckMark),
                          3.0f);
    const float summaryY = area.y + 12;
    list->AddText(ImVec2(area.x, summaryY), ui::unfadedColour(ImGuiCol_TextDisabled), section.left.c_str());
    const float rightW = ImGui::CalcTextSize(section.right.c_str()).x;
    list->AddText(ImVec2(area.x + 312 - rightW, summaryY), ui::unfadedColour(ImGuiCol_TextDisabled),
                  section.right.c_str());
    // The image as 384 cells of blocks, shaded by use and lit where the
    // machine reads and writes.
    const ImVec2 mapAt(area.x, summaryY + 28);
    const ImVec4 text = ImGui::GetStyle().Colors[ImGuiCol_Text];
    const bool hovered = ImGui::IsWindowHovered();
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    for (int i = 0; i < CELLS; ++i) {
      // 48 columns and 8 rows make the 384 cells, and 48 steps of 6.5 fill the 312 pixels. Cell
      // 100 is in column 4 of row 2, so it starts 26 pixels across and 13 down.
      const ImVec2 c0(mapAt.x + (i % 48) * 6.5f, mapAt.y + (i / 48) * 6.5f), c1(c0.x + 5.5f, c0.y + 5.5f);
      list->AddRectFilled(c0, c1, ImGui::ColorConvertFloat4ToU32(cellColour(d, i, text, dark)), 1.5f);
      // The extra pixel takes in the gap after the cell, so the tooltip does not flicker as the
      // mouse crosses the map. The upper bounds are exclusive, which keeps neighbouring cells from
      // both matching.
      if (hovered && mouse.x >= c0.x && mouse.y >= c0.y && mouse.x < c1.x + 1 && mouse.y < c1.y + 1) {
        const std::string tip = cellTooltip(d, i);
        // An empty tooltip marks a cell without blocks, which gets no outline either.
        if (tip.empty()) continue;
        list->AddRect(ImVec2(c0.x - 1, c0.y - 1), ImVec2(c1.x + 1, c1.y + 1), ui::unfadedColour(ImGuiCol_Text, 0.9f),
                      2.0f, 0, 1.2f);
        ui::SetTooltipInFront("%s", tip.c_str());
      }
    }
    // Activity: rates and a four-second graph.
    const float lineY = mapAt.y + 63;
    list->AddText(ImVec2(area.x, lineY), ui::unfadedColour(ImGuiCol_TextDisabled), "Activity");
    const std::string rates = "R " + rateText(d.readHistory) + "   W " + rateText(d.writeHistory);
    const float rw = mono->CalcTextSizeA(ImGui::GetFontSize(), FLT_MAX, 0.0f, rates.c_str()).x;
    list->AddText(mono, ImGui::GetFontSize(), ImVec2(area.x + 312 - rw, lineY),
                  ui::unfadedColour(ImGuiCol_TextDisabled), rates.c_str());
    const ImVec2 box(area.x, lineY + lineH + 5);
    list->AddRectFilled(box, ImVec2(box.x + 312, box.y + 26), ui::unfadedColour(ImGuiCol_Text, dark ? 0.05f : 0.035f),
                        5.0f);
    int scale = 8;
    // Reads and writes are stacked, so the scale follows their sum. With 300 reads and 100 writes
    // in the busiest column it is 400, and the bars are 16.5 and 5.5 pixels high, 22 together. The
    // floor of 8 keeps a single block from filling the graph.
    for (int j = 0; j < STEPS; ++j) scale = std::max(scale, d.readHistory[j] + d.writeHistory[j]);
    const float baseY = box.y + 24;
    for (int j = 0; j < STEPS; ++j) {
      // Columns are 5.2 pixels apart, so 60 of them span the 312. The bar is 3.64 wide, and 0.78
      // on either side centres it in its column.
      const float x = box.x + 14 + 5.2f * j + 0.78f - 14;
      float rh = d.readHistory[j] * 22.0f / scale, wh = d.writeHistory[j] * 22.0f / scale;
      // Next to a busy column a single block would be a fraction of a pixel high; the minimum
      // keeps it visible, while a zero count draws nothing.
      if (d.readHistory[j] != 0) rh = std::max(rh, 1.5f);
      if (d.writeHistory[j] != 0) wh = std::max(wh, 1.5f);
      if (rh > 0) list->AddRectFilled(ImVec2(x, baseY - rh), ImVec2(x + 3.64f, baseY), IM_COL32(97, 187, 70, 216), 1.0f);
      if (wh > 0)
        list->AddRectFilled(ImVec2(x, baseY - rh - wh), ImVec2(x + 3.64f, baseY - rh), IM_COL32(224, 58, 62, 229), 1.0f);
    }
  } else {
    // The right edge keeps the 14-pixel margin, and the bottom ends 14 pixels above the button row
    // whatever the font size, since both positions move with the line height.
    const ImVec2 e1(min.x + 326, min.y + 200 + lineH);
    drive_ui::dashedRect(list, area, e1, ui::unfadedColour(ImGuiCol_Text, dark ? 0.22f : 0.20f));
    const float midY = (area.y + e1.y) / 2;
    // Here y is the middle of the text line, not its top, so the two lines can be placed evenly
    // around midY.
    auto centred = [&](const char* text, float y, ImU32 colour) {
      const float w = ImGui::CalcTextSize(text).x;
      list->AddText(ImVec2((area.x + e1.x - w) / 2, y - lineH / 2), colour, text);
    };
    centred("No image", midY - 0.6f * lineH, ui::unfadedColour(ImGuiCol_Text, 0.75f));
    // Built from the list of accepted extensions, so the hint follows when that list changes.
    const std::string drop = "Drop a " + extensionsInWords(fileExtensions()) + " on this window";
    centred(drop.c_str(), midY + 0.6f * lineH, ui::unfadedColour(ImGuiCol_TextDisabled));
  }

  const float rowY = max.y - 14 - ImGui::GetFrameHeight();
  const auto recentMenu = [this, index] {
    drive_ui::recentList(*this, index, library,
                         [this, index](const LibraryEntry& entry) { insertLibraryEntry(index, entry); });
  };
  if (drive_ui::cardButtons(*this, index, ImVec2(min.x + 14, rowY), recentMenu)) chooseDisk(index);
  if (d.name) {
    // An image handed over waits for the next reset, said in place of the
    // device's number after the buttons, giving way to them.
    const std::string label = waitsFor(index) ? waitingWords(index) : "Device " + std::to_string(index + 1);
    // GetItemRectMax refers to the last ImGui item, which must still be the one cardButtons left.
    // An item added in between would shift this label.
    drive_ui::textGivingWay(list, ImGui::GetItemRectMax().x + 10, max.x - 14, rowY + ImGui::GetStyle().FramePadding.y,
                            ui::unfadedColour(ImGuiCol_TextDisabled), label);
  }
  drive_ui::dropHighlight(hover, min, max,
                          (d.name ? "Drop to replace the image in Device " : "Drop to insert into Device ") +
                              std::to_string(index + 1));
  // The buttons have moved the cursor, so it goes back to the corner and one Dummy claims the
  // whole card. As the last item, it is what SameLine in draw places the second card beside.
  ImGui::SetCursorScreenPos(min);
  ImGui::Dummy(ImVec2(CARD_WIDTH, height));
  ImGui::PopID();
}

}  // namespace k7m::native
