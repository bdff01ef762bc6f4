/*
 * Draws the window of the 3.5-inch drives: two cards, an optional inspector below them, and the
 * questions and messages that go with them. It shows the values that update() left in the drive
 * records and asks the machine for nothing itself. In return it notes whether the window and its
 * platters are in sight, which decides whether update() requests surveys and whether a platter
 * counts as visibly turning.
 */
#include <imgui_internal.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>

#include "app/media/disk35_drives.h"
#include "app/media/drive_ui.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "app/ui/redraw.h"

namespace k7m::native {

namespace {

// Dear ImGui knows a window by its title, so the calls made before the window opens must use the
// same text as the one that opens it.
constexpr const char* TITLE = "3.5\" Drives";
constexpr float CARD_WIDTH = 380.0f, CARD_HEIGHT = 152.0f;

using drive_ui::badge;

}  // namespace

// Repaints a drive's platter only when it is marked dirty. Without a way to create textures the
// mark stays set, so the painting is merely put off.
void Disk35Drives::paintThumbnail(Drive& d) {
  if (!d.thumbnailDirty || !platform.createTexture) return;
  // Also runs for an empty drive, which is how the picture of a disk that has gone gets released.
  releaseThumbnail(d);
  d.thumbnailDirty = false;
  if (!d.name) return;
  std::vector<uint8_t> pixels;
  // Before the first survey has arrived there is no overview, and the platter is painted from a
  // null pointer in its place.
  paintPlatter(pixels, 224, d.overview ? &*d.overview : nullptr, PlatterMode::Structure, PlatterView{}, {},
               inspect::Recording::ThreeAndHalfInch);
  d.thumbnail = platform.createTexture(pixels.data(), 224, 224);
}

void Disk35Drives::draw(bool* open) {
  // Cleared for each drawing and set again by what is really drawn, so a closed window or a hidden
  // inspector leaves no platter marked as in sight.
  for (Drive& d : drives) d.cardSight.inSight = d.inspectorSight.inSight = false;
  shown = false;
  if (open != nullptr && *open) {
    paintThumbnail(drives[0]);
    paintThumbnail(drives[1]);
    ui::BeforeWindow(TITLE);
    ui::KeepOnMonitor(TITLE);
    if (ui::BeginWindow(TITLE, open, ImGuiWindowFlags_AlwaysAutoResize)) {
      shown = true;
      anchor.note();
      ui::Switch("Inspector", &showInspector);
      if (now() < noticeUntil) {
        ui::changesAt(noticeUntil);
        ImGui::SameLine(0, 16);
        ImGui::TextColored(ImGui::GetStyle().Colors[ImGuiCol_CheckMark], "%s", noticeText.c_str());
      }
      ImGui::Spacing();
      drawDrive(0);
      ImGui::SameLine(0, 12);
      drawDrive(1);
      if (showInspector) {
        ImGui::Dummy(ImVec2(0, 2));
        InspectedDisk disk = inspected();
        const ImGuiWindow* window = ImGui::GetCurrentWindowRead();
        // Replaces the live angle with the one this sight record yields. The window's inner
        // rectangle goes in because the platter may be scrolled out of it.
        disk.rotation = drives[disk.drive].inspectorSight.angleFor(window->InnerRect.Min, window->InnerRect.Max,
                                                                    disk.rotation);
        inspector.draw(disk, 772.0f);
      }
    }
    // Needed even when BeginWindow() returned false, as Dear ImGui wants an End for each Begin.
    ImGui::End();
  }
  // The questions stand outside the test for an open window, so they can still be answered after
  // it has been closed.
  drive_ui::changedDiskQuestion("Eject 3.5\" Disk", *this, anchor);
  drive_ui::outsideChangeQuestion(*this, anchor);
  drive_ui::inUseQuestion(*this, anchor);
  drive_ui::heldBackQuestion(*this, anchor);
  drive_ui::messagePopup(messageTitle("3.5\" Drives").c_str(), errorText, errorPending, anchor);
}

void Disk35Drives::drawDrive(int index) {
  Drive& d = drives[index];
  // Both cards use the same widget labels; the index keeps their identities apart.
  ImGui::PushID(index);
  ImGui::BeginGroup();
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const float x = min.x, y = min.y, x1 = x + CARD_WIDTH, y1 = y + CARD_HEIGHT;
  const ImVec2 max(x1, y1);
  placeCard(index, min, max);
  drive_ui::cardFrame(list, min, max, index, showInspector && inspectedDrive == index);
  const ImVec2 centre(x + 62, y + 76);
  drive_ui::thumbnail(list, centre, d.thumbnail, d.name.has_value(),
                      d.cardSight.angleFor(centre - ImVec2(48, 48), centre + ImVec2(48, 48), d.angle));
  drive_ui::light(list, ImVec2(x1 - 18, y + 25), 3.5f, IM_COL32(97, 187, 70, 255), d.motorOn);
  drive_ui::label(list, ImVec2(x + 124, y + 14), ImVec2(x1 - 30, y + 36), d.name ? &*d.name : nullptr, "No disk");
  ImVec2 at(x + 124, y + 43);
  if (d.name) {
    // The badges form a row: each one moves the position on by its own width, so an absent badge
    // leaves no gap.
    at.x += drive_ui::extensionBadge(list, at, *d.name);
    if (d.volume.valid)
      at.x += badge(list, at, d.volume.name, IM_COL32(0, 157, 220, 255), IM_COL32(0, 157, 220, 40)) + 5;
    if (d.locked) at.x += badge(list, at, "Locked", ui::unfadedColour(ImGuiCol_TextDisabled)) + 5;
    // At most one of these three shows, the most serious first: a failed write hides the two
    // milder states.
    if (d.writeFailed)
      at.x += badge(list, at, "Not saved", IM_COL32(224, 58, 62, 255), IM_COL32(224, 58, 62, 40)) + 5;
    else if (fileBehind(index, now()))
      at.x += badge(list, at, "File behind", IM_COL32(232, 166, 0, 255), IM_COL32(232, 166, 0, 40)) + 5;
    else if (d.modified)
      at.x += badge(list, at, "Edited", ui::unfadedColour(ImGuiCol_CheckMark)) + 5;
  } else {
    list->AddText(at, ui::unfadedColour(ImGuiCol_TextDisabled), "Drop an 800K disk on this window");
  }
  const std::string label =
      d.name ? "Track " + std::to_string(d.track) + ", side " + std::to_string(d.side) : std::string("Track --");
  std::string status = d.name ? (d.motorOn ? "Turning" : "Stopped") : "";
  if (waitsFor(index)) status += ", " + waitingWords(index);
  // The half centres the mark on its track: track 39 stands at 39.5 / 80, about 0.49. The four
  // divisions fall at tracks 16, 32, 48 and 64, where the speed changes.
  drive_ui::trackBar(list, ImVec2(x + 124, y + 71), x1 - 14 - (x + 124), d.name.has_value(), (d.track + 0.5f) / 80.0f,
                     {0.2f, 0.4f, 0.6f, 0.8f}, label, status, d.motorOn, false);
  const float rowY = y1 - 14 - ImGui::GetFrameHeight();
  if (drive_ui::cardButtons(*this, index, ImVec2(x + 124, rowY), [this, index] { drive_ui::recentList(*this, index); }))
    chooseDisk(index);
  // A click on one of the card's buttons does not change the inspected drive, because only a click
  // on no item counts.
  if (showInspector && ImGui::IsMouseClicked(ImGuiMouseButton_Left) && ImGui::IsWindowHovered() &&
      !ImGui::IsAnyItemHovered() && ui::IsHoveringRect(min, max))
    inspectedDrive = index;
  drive_ui::dropHighlight(hover, min, max,
                          (d.name ? "Drop to replace the disk in Drive " : "Drop to insert into Drive ") +
                              std::to_string(index + 1));
  // Drawing through the draw list takes up no layout space. Going back to the corner and reserving
  // the card's full size lets the second card line up beside the first.
  ImGui::SetCursorScreenPos(min);
  ImGui::Dummy(ImVec2(CARD_WIDTH, CARD_HEIGHT));
  ImGui::EndGroup();
  ImGui::PopID();
}

}  // namespace k7m::native
