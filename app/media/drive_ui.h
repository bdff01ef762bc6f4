#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/media/drive_panel_core.h"
#include "app/ui/window_frame.h"

namespace k7m::native {

// The label colour of a disk name, 0xRRGGBB; the same name always gets the same.
uint32_t stickerColor(const std::string& name);

// Pieces of the drive cards, painted at screen coordinates; no state.
namespace drive_ui {

void cardFrame(ImDrawList* list, ImVec2 min, ImVec2 max, int index, bool highlighted);
void thumbnail(ImDrawList* list, ImVec2 centre, uint64_t texture, bool hasDisk, double angle);

// Where a platter's picture is drawn turned to: `angle` while the platter can
// be seen (`inSight` is then set), else the angle it was last seen at, so a
// platter out of sight does not change what the window draws.
struct PlatterSight {
  double shownAngle = 0.0;
  bool inSight = false;
  double angleFor(ImVec2 min, ImVec2 max, double angle);
};
void light(ImDrawList* list, ImVec2 centre, float radius, uint32_t colour, bool on);
void label(ImDrawList* list, ImVec2 min, ImVec2 max, const std::string* name, const char* emptyText);
// `text` set right against `end` on the line at `y`, giving way to what is
// drawn before `from`: cut short, it ends in an ellipsis, and its tooltip
// under the pointer tells it whole.
void textGivingWay(ImDrawList* list, float from, float end, float y, ImU32 colour, const std::string& text);
float trackBar(ImDrawList* list, ImVec2 pos, float width, bool enabled, float position,
               std::initializer_list<float> marks, const std::string& label, const std::string& status, bool active,
               bool writing);
// Drawn while a dragged file is over the card: `hover` is where it is.
void dropHighlight(const std::optional<ImVec2>& hover, ImVec2 min, ImVec2 max, const std::string& text);
void ghostDisk(ImDrawList* list, ImVec2 centre, float radius);
void sheen(ImDrawList* list, ImVec2 centre, float outerRadius, float innerRadius);
// Dashes `dash` long every `period`, walked clockwise from the top left.
void dashedRect(ImDrawList* list, ImVec2 min, ImVec2 max, uint32_t colour, float dash = 4.0f, float period = 7.0f,
                float thickness = 1.0f);

// A small rounded badge of `colour` text on `fill` (the text's colour, faint,
// when none is given); returns its width.
float badge(ImDrawList* list, ImVec2 at, const std::string& text, ImU32 colour, std::optional<ImU32> fill = {});
// The badge of the extension of a disk's name, upper-cased ("WOZ"), with the
// gap after it; 0 for a name without one.
float extensionBadge(ImDrawList* list, ImVec2 at, const std::string& name);

// Which of two cards holds the point: -1 when none does or the cards were not
// drawn in the last two frames.
int cardAt(const ImVec2 (&rects)[2][2], int cardFrame, ImVec2 point);

// The buttons along the foot of a drive card, from `at`: "Insert", which
// stands out while the drive is empty, "Recent", whose pop-up `recentMenu`
// fills, and "Eject", which asks first when changes would be lost. Returns
// whether Insert was pressed. A button that follows goes at the last one's
// edge: a prominent button leaves the line where SameLine cannot follow it.
bool cardButtons(DrivePanelCore& panel, int drive, ImVec2 at, const std::function<void()>& recentMenu);
// The Recent pop-up's list: the drive's recent disks, each with its file as
// a tooltip, "Clear Recent", then the library's disks, if the panel has any.
void recentList(DrivePanelCore& panel, int drive, const std::vector<LibraryEntry>& library = {},
                const std::function<void(const LibraryEntry&)>& insertLibrary = nullptr);

// The "Save…", "Don't Save" and "Cancel" buttons under the question about a
// changed disk; an answer closes the popup and goes to the panel.
void questionButtons(DrivePanelCore& panel);
// The question about a changed disk that is saved as it is, in the panel's
// words; opened when the panel's promptPending is set.
void changedDiskQuestion(const char* title, DrivePanelCore& panel, const ui::DialogAnchor& anchor);

// The question about a disk whose file another program changed since it was
// read or written: "Overwrite", "Save As…" or "Reload"; Escape leaves the
// changes in the drive. Opened when the panel's outsideChangePending is set.
void outsideChangeQuestion(DrivePanelCore& panel, const ui::DialogAnchor& anchor);

// The question about a disk waiting for a drive the machine goes on using:
// "Replace Now" puts it in now, "Wait" (or Return, or Escape) leaves it to go
// in when the drive next rests; for an eject, "Eject Now" or "Wait" for the disk
// to come out, and for the other program's version of its file, "Reload Now". It closes itself once the disk goes in. Opened
// when the panel's inUsePending is set.
void inUseQuestion(DrivePanelCore& panel, const ui::DialogAnchor& anchor);

// The question about the disks a resumed session brought that their files
// lack the last writes of: "Write Back" lets them go to their files at
// their drives' next rest, "Not Now" (or Escape) keeps them held back.
// Opened when the panel's heldBackPending is set.
void heldBackQuestion(DrivePanelCore& panel, const ui::DialogAnchor& anchor);

// A modal message with an "OK" button, opened when *pending is set.
void messagePopup(const char* title, const std::string& text, bool& pending, const ui::DialogAnchor& anchor);

}  // namespace drive_ui

}  // namespace k7m::native
