/*
 * Draws the 5.25-inch drive window once per frame: a row of switches, two cards side by side, the
 * inspector when it is switched on, and the questions and messages that go with them. draw() is
 * the entry; it refreshes the platter textures first, because the cards only show the texture they
 * find in their Drive. The cards read the state held in drives and pass clicks on to the class's
 * other methods. The popups are drawn outside the window, so a pending question still appears
 * while the window is closed.
 */
#include <imgui_internal.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "app/media/disk_drives.h"
#include "app/media/drive_ui.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "app/ui/window_frame.h"
#include "core/disk/disk_image.h"
#include "host/emulation.h"

namespace k7m::native {

namespace {

// ImGui takes the window's identity from the part after ###, so the visible title can change
// without losing the stored position. The calls that prepare the window need this same string.
constexpr const char* TITLE = "5.25\" Drives###Disk Drives";
// Two cards and the 12 pixel gap between them give 380 + 12 + 380 = 772, the width draw() uses for
// the switch row and the inspector. Change them together.
constexpr float CARD_WIDTH = 380.0f, CARD_HEIGHT = 152.0f;

using drive_ui::badge;

}  // namespace

// Rebuilds the texture only when it is marked dirty. Without a createTexture callback the mark
// stays set, so the picture is still owed. The old texture is released before the empty-drive
// check, so an ejected disk leaves no picture behind, and the cleared mark stops an empty drive
// from repeating this each frame.
void DiskDrives::paintPlatters(Drive& d) {
  if (!d.thumbnailDirty || !platform.createTexture) return;
  releasePlatters(d);
  d.thumbnailDirty = false;
  if (!d.hasDisk) return;
  std::vector<uint8_t> pixels;
  paintPlatter(pixels, 224, d.overview ? &*d.overview : nullptr, PlatterMode::Structure, PlatterView{0.0, 0, 0, 0}, {});
  d.thumbnail = platform.createTexture(pixels.data(), 224, 224);
}

void DiskDrives::draw(bool* open) {
  // Both this and the sight marks start each frame as false, so a closed or collapsed window does
  // not keep last frame's answer.
  shown = false;
  for (Drive& d : drives) d.cardSight.inSight = d.inspectorSight.inSight = false;
  if (open != nullptr && *open) {
    paintPlatters(drives[0]);
    paintPlatters(drives[1]);
    ui::BeforeWindow(TITLE);
    ui::KeepOnMonitor(TITLE);
    if (ui::BeginWindow(TITLE, open, ImGuiWindowFlags_AlwaysAutoResize)) {
      shown = true;
      anchor.note();
      ui::Switch("Inspector", &showInspector);
      ImGui::SameLine();
      const float start = ImGui::GetWindowContentRegionMin().x;
      ImGui::SetCursorPosX(start + 772.0f - ui::SwitchWidth("Drive Sounds"));
      // The switch edits a local copy, and the emulation's setting is written only when the user
      // flips it.
      bool sounds = emulation.driveSounds.enabled;
      if (ui::Switch("Drive Sounds", &sounds)) emulation.driveSounds.enabled = sounds;
      ImGui::Spacing();
      drawDeck(0);
      ImGui::SameLine(0, 12);
      drawDeck(1);
      if (showInspector) {
        ImGui::Spacing();
        InspectedDisk disk = inspected();
        const ImGuiWindow* window = ImGui::GetCurrentWindowRead();
        // Only this frame's copy of the disk gets the adjusted angle; the Drive's own rotation is
        // untouched.
        disk.rotation = drives[disk.drive].inspectorSight.angleFor(window->InnerRect.Min, window->InnerRect.Max,
                                                                    disk.rotation);
        inspector.draw(disk, 772.0f);
      }
    }
    // ImGui needs End() even when BeginWindow() returned false, unlike EndPopup(), which is called
    // only for an open popup.
    ImGui::End();
  }
  drawSavePopup();
  drive_ui::outsideChangeQuestion(*this, anchor);
  drive_ui::inUseQuestion(*this, anchor);
  drive_ui::heldBackQuestion(*this, anchor);
  drawErrorPopup();
}

void DiskDrives::drawErrorPopup() {
  drive_ui::messagePopup(messageTitle("5.25\" Drives").c_str(), errorText, errorPending, anchor);
}

void DiskDrives::drawSavePopup() {
  // The request stays pending until the question really opens, so a refused attempt is repeated
  // next frame.
  if (promptPending && ui::OpenQuestion("Save Disk")) promptPending = false;
  anchor.placeNext();
  ui::QuestionInFront();
  if (!ImGui::BeginPopupModal("Save Disk", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  ImGui::Text(pendingInsert ? "The disk in drive %d has changes that are not saved. Save it before it is replaced?"
                             : "The disk in drive %d has changed. Save it as:",
              promptDrive + 1);
  ImGui::Spacing();
  for (int f = 0; f < SAVE_FORMAT_COUNT; ++f) {
    const SaveFormat& format = saveFormats()[f];
    // Text after ## is hidden but counts towards the widget's identity; the index keeps the rows
    // distinct whatever their labels say.
    const std::string text = std::string(format.name) + "  " +
                             (pending.possible[f] ? format.extension : "not possible for this disk") + "##format" +
                             std::to_string(f);
    ImGui::BeginDisabled(!pending.possible[f]);
    const DiskSaveFormat choice = static_cast<DiskSaveFormat>(f);
    if (ui::RadioButton(text.c_str(), pending.format == choice)) chooseFormat(choice);
    ImGui::EndDisabled();
  }
  ImGui::Spacing();
  ImGui::SetNextItemWidth(320);
  ImGui::InputText("##name", pending.fileName, sizeof pending.fileName);
  ImGui::Spacing();
  drive_ui::questionButtons(*this);
  ImGui::EndPopup();
}

void DiskDrives::drawDeck(int index) {
  Drive& d = drives[index];
  // Both cards use the same button labels, so the index is what keeps their ImGui identities
  // apart.
  ImGui::PushID(index);
  ImGui::BeginGroup();
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const float x = min.x, y = min.y, x1 = x + CARD_WIDTH, y1 = y + CARD_HEIGHT;
  const ImVec2 max(x1, y1);
  placeCard(index, min, max);
  drive_ui::cardFrame(list, min, max, index, showInspector && inspectedDrive == index);
  const ImVec2 centre(x + 62, y + 76);
  drive_ui::thumbnail(list, centre, d.thumbnail, d.hasDisk,
                      d.cardSight.angleFor(centre - ImVec2(48, 48), centre + ImVec2(48, 48), d.angle));
  drive_ui::light(list, ImVec2(x1 - 18, y + 25), 3.5f,
                  d.writing ? IM_COL32(224, 58, 62, 255) : IM_COL32(97, 187, 70, 255), d.spinning);
  drive_ui::label(list, ImVec2(x + 124, y + 14), ImVec2(x1 - 30, y + 36), d.name ? &*d.name : nullptr, "No disk");

  ImVec2 at(x + 124, y + 43);
  if (d.name) {
    at.x += drive_ui::extensionBadge(list, at, *d.name);
    // Each badge moves the position on by its own width plus 5, so badges that are left out leave
    // no gap.
    auto coloured = [&](const std::string& text, int r, int g, int b) {
      at.x += badge(list, at, text, IM_COL32(r, g, b, 255), IM_COL32(r, g, b, 40)) + 5;
    };
    const DiskSummary& s = d.summary;
    if (s.tracks > 0) coloured(s.format, 0, 157, 220);
    // A failed write takes precedence: the file-behind badge is considered only when no write has
    // failed.
    if (d.writeFailed) coloured("Not saved", 224, 58, 62);
    else if (fileBehind(index, now())) coloured("File behind", 232, 166, 0);
    if (d.locked) coloured("Locked", 245, 130, 31);
    if (s.fluxTracks > 0) coloured("Flux", 150, 61, 151);
    // A disk with no sectors found at all gets no "unknown" badge, however many blank tracks it
    // has.
    if (s.blankTracks > 0 && s.sectors > 0) coloured(std::to_string(s.blankTracks) + " unknown", 150, 61, 151);
    if (s.bad > 0) coloured(std::to_string(s.bad) + " bad", 224, 58, 62);
  } else {
    list->AddText(at, ui::unfadedColour(ImGuiCol_TextDisabled), "Drop a disk on this window");
  }

  std::string status;
  if (d.hasDisk)
    status = index == selectedDrive ? (d.spinning ? (d.writing ? "Writing" : "Reading") : "Motor off") : "Not selected";
  // A disk handed over goes in, or an eject takes the disk, at the drive's next rest.
  if (waitsFor(index)) status += ", " + waitingWords(index);
  // The half step puts the marker in the middle of one of 140 quarter-track slots: quarter track
  // 68 gives 68.5 / 140, about 0.49. The marks at sevenths fall every 20 quarter tracks.
  drive_ui::trackBar(list, ImVec2(x + 124, y + 71), x1 - 14 - (x + 124), d.hasDisk, (d.quarterTrack + 0.5f) / 140.0f,
                     {1 / 7.f, 2 / 7.f, 3 / 7.f, 4 / 7.f, 5 / 7.f, 6 / 7.f},
                     d.hasDisk ? "Track " + trackLabel(d.quarterTrack) : "Track --", status, d.spinning, d.writing);

  // Each button is placed from the last one's edge: a prominent button's
  // drawing leaves the line position where SameLine cannot follow it.
  const float rowY = y1 - 14 - ImGui::GetFrameHeight();
  auto next = [rowY] { ImGui::SetCursorScreenPos(ImVec2(ImGui::GetItemRectMax().x + 5, rowY)); };
  if (drive_ui::cardButtons(*this, index, ImVec2(x + 124, rowY), [&] { drawRecentPopup(index); })) chooseDisk(index);
  next();
  ImGui::BeginDisabled(!d.name.has_value());
  if (ui::Button(d.locked ? "Unlock" : "Lock")) setLocked(index, !d.locked);
  // This asks about the last item submitted, so it must directly follow the button.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal))
    ui::SetTooltipInFront(!d.locked    ? "Write-protect this disk: the machine cannot change it"
                      : d.readOnly ? "Let the machine write to this disk. Its file is read-only, so what the "
                                     "machine writes stays in the drive until you save it elsewhere"
                                   : "Let the machine write to this disk");
  ImGui::EndDisabled();

  // Only a click on the bare card picks the inspected drive; one that lands on a button does not.
  // The frame above is already drawn, so the highlight moves next frame.
  if (showInspector && ImGui::IsMouseClicked(ImGuiMouseButton_Left) && ImGui::IsWindowHovered() &&
      !ImGui::IsAnyItemHovered() && ui::IsHoveringRect(min, max))
    inspectedDrive = index;
  drive_ui::dropHighlight(hover, min, max,
                          (d.name ? "Drop to replace the disk in Drive " : "Drop to insert into Drive ") +
                              std::to_string(index + 1));
  // The contents were placed at absolute positions, so the cursor goes back to the corner and a
  // dummy claims the full card. This gives the group a fixed size for the second card to line up
  // against.
  ImGui::SetCursorScreenPos(min);
  ImGui::Dummy(ImVec2(CARD_WIDTH, CARD_HEIGHT));
  ImGui::EndGroup();
  ImGui::PopID();
}

void DiskDrives::drawRecentPopup(int drive) {
  if (ImGui::Selectable("Blank Disk")) insertBlank(drive);
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal))
    ui::SetTooltipInFront("An unformatted disk, for INIT or a copy program");
  ImGui::Separator();
  drive_ui::recentList(*this, drive, library,
                       [this, drive](const LibraryEntry& entry) { insertLibraryEntry(drive, entry); });
}

}  // namespace k7m::native
