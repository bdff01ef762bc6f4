/*
 * Paints drive cards with Dear ImGui and runs the modal questions a drive panel asks. The painters
 * take a draw list and screen coordinates and keep nothing between frames; larger ones build on
 * smaller ones, as thumbnail does on ghostDisk and sheen, and trackBar on textGivingWay. The
 * question functions are meant to be called each frame: a pending flag is cleared once the popup
 * has opened, the popup is drawn while it stays open, and an answer closes it before the matching
 * panel method runs. What lasts from frame to frame lives with the caller, in DrivePanelCore,
 * PlatterSight or the flag passed in.
 */
#include "app/media/drive_ui.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include <imgui_internal.h>

#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "app/ui/window_frame.h"
#include "app/ui/redraw.h"

namespace k7m::native {

namespace {

constexpr float PI = 3.14159265358979f;

using ui::withAlpha;

}  // namespace

// Hashes the bytes of the name and lets the low three bits of the result pick one of eight pastel
// colours. "A" is byte 65, and 65 & 7 is 1, so it gets 0xE8D8A0; an empty name hashes to 0 and
// gets the first colour. Changing the multiplier, the table or its order recolours existing
// labels.
uint32_t stickerColor(const std::string& name) {
  static constexpr uint32_t colours[8] = {0xF5F0D0, 0xE8D8A0, 0xC8E6C0, 0xB8D4E8,
                                          0xF0C0C8, 0xF0E8A0, 0xD0C8E8, 0xF0ECE8};
  // Unsigned arithmetic: the absolute value of the most negative hash has no
  // signed form, so it is taken as the unsigned magnitude (whose low bits are 0).
  uint32_t h = 0;
  // Overflow wraps modulo 2^32, which is defined for unsigned types. Reading bytes as unsigned
  // char keeps non-ASCII names from hashing differently where plain char is signed.
  for (unsigned char b : name) h = h * 31u + b;
  const uint32_t magnitude = (h & 0x80000000u) ? 0u - h : h;
  // The mask stands in for a remainder because the table has exactly eight entries; another size
  // that is not a power of two would need % instead.
  return colours[magnitude & 7u];
}

namespace drive_ui {

// The fill goes down first so that the border and the tag lie on top of it. The index counts from
// 0 and the tag from 1, so index 0 is shown as "D1".
void cardFrame(ImDrawList* list, ImVec2 min, ImVec2 max, int index, bool highlighted) {
  list->AddRectFilled(min, max, ui::cardFill(), 10.0f);
  if (highlighted)
    list->AddRect(min, max, ui::unfadedColour(ImGuiCol_CheckMark, 0.9f), 10.0f, 0, 1.5f);
  else
    list->AddRect(min, max, ui::unfadedColour(ImGuiCol_Border), 10.0f, 0, 1.0f);
  char tag[16];
  std::snprintf(tag, sizeof tag, "D%d", index + 1);
  list->AddText(ImGui::GetFont(), ImGui::GetFontSize() * 0.88f, ImVec2(min.x + 8, min.y + 6),
                highlighted ? ui::unfadedColour(ImGuiCol_CheckMark) : ui::unfadedColour(ImGuiCol_TextDisabled), tag);
}

// Stands in for a disk's picture: thin rings and spokes whose sizes are all fractions of r, so the
// drawing scales as a whole. A segment count of 0 lets ImGui choose how finely to divide each
// circle.
void ghostDisk(ImDrawList* list, ImVec2 c, float r) {
  const ImU32 line = ui::unfadedColour(ImGuiCol_Text, 0.16f);
  list->AddCircle(c, 0.985f * r, line, 0, 1.2f);
  list->AddCircle(c, 0.25f * r, line, 0, 1.0f);
  list->AddCircle(c, 0.19f * r, line, 0, 1.0f);
  const ImU32 spoke = ui::unfadedColour(ImGuiCol_Text, 0.06f);
  for (int i = 0; i < 16; ++i) {
    // Angles run clockwise from the top, as x takes the sine and y the negated cosine. Sixteen
    // spokes stand 22.5 degrees apart; i = 4 gives a quarter turn and points right.
    const float a = i * 2 * PI / 16;
    list->AddLine(ImVec2(c.x + r * std::sin(a) * 0.36f, c.y - r * std::cos(a) * 0.36f),
                  ImVec2(c.x + r * std::sin(a) * 0.95f, c.y - r * std::cos(a) * 0.95f), spoke, 1.0f);
  }
}

// Lays two opposite glints on a platter, towards the upper left and the lower right since screen y
// grows downwards. Three wedges of shrinking width share each centre, so their faint whites add up
// in the middle and fade towards the sides.
void sheen(ImDrawList* list, ImVec2 c, float outer, float inner) {
  const float centres[2] = {-3 * PI / 4, PI / 4};
  const float halves[3] = {0.32f, 0.23f, 0.14f};
  for (float centre : centres)
    for (float half : halves) {
      // The outer arc runs forwards and the inner one back, so the joined path outlines a piece of
      // a ring. Both arcs in the same direction would make the outline cross itself.
      list->PathArcTo(c, outer, centre - half, centre + half, 24);
      list->PathArcTo(c, inner, centre + half, centre - half, 24);
      // The inner arc bends the shape inwards, so a convex fill would not suit it. Filling also
      // empties the path, leaving it ready for the next wedge.
      list->PathFillConcave(IM_COL32(255, 255, 255, 7));
    }
}

// Sets inSight but does not clear it, so a caller that wants a fresh answer resets it beforehand.
// Out of sight, the angle passed in is ignored; before the first sighting the result is the
// initial 0.
double PlatterSight::angleFor(ImVec2 min, ImVec2 max, double angle) {
  if (ui::inSight(min, max)) {
    inSight = true;
    shownAngle = angle;
  }
  return shownAngle;
}

// Draws a 96-pixel square picture centred on c and turned by the angle, or the ghost disk when
// there is no texture or no disk. The shadow is painted first, 3 pixels lower, so the picture
// covers most of it.
void thumbnail(ImDrawList* list, ImVec2 c, uint64_t texture, bool hasDisk, double angle) {
  if (texture == 0 || !hasDisk) {
    ghostDisk(list, c, 48.0f);
    return;
  }
  list->AddCircleFilled(ImVec2(c.x, c.y + 3), 48.0f * 0.97f,
                        ui::isDark() ? IM_COL32(0, 0, 0, 90) : IM_COL32(0, 0, 0, 40));
  // The angle counts whole turns, and the minus sign makes growing angles turn anticlockwise on
  // screen: at 0.25 the top left corner lands at the bottom left. The product is formed in double
  // and narrowed afterwards, which keeps more precision for large turn counts.
  const float theta = static_cast<float>(-2.0 * 3.14159265358979323846 * angle);
  const float cs = std::cos(theta), sn = std::sin(theta);
  auto turn = [&](float x, float y) { return ImVec2(c.x + x * cs - y * sn, c.y + x * sn + y * cs); };
  // Corners and texture coordinates go round in the same order, from the top left clockwise;
  // reordering one list alone would mirror or twist the picture.
  list->AddImageQuad(ImTextureRef(static_cast<ImTextureID>(texture)), turn(-48, -48), turn(48, -48), turn(48, 48),
                     turn(-48, 48), ImVec2(0, 0), ImVec2(1, 0), ImVec2(1, 1), ImVec2(0, 1), IM_COL32_WHITE);
  // The sheen does not take the angle, so the glints stand still while the picture turns beneath
  // them.
  sheen(list, c, 48.0f * 0.95f, 48.0f * 0.36f);
}

// The colour here is a packed ImU32 with its own alpha, unlike the 0xRRGGBB that stickerColor
// returns.
void light(ImDrawList* list, ImVec2 c, float radius, uint32_t colour, bool on) {
  if (!on) {
    list->AddCircleFilled(c, radius, ui::isDark() ? IM_COL32(70, 70, 74, 255) : IM_COL32(196, 196, 200, 255));
    return;
  }
  // The glow keeps 9% of the colour's alpha, rounded down: 255 gives 22. The four halo circles
  // overlap, so the glow is strongest next to the lamp, where all of them add up.
  const int alpha = static_cast<int>(((colour >> IM_COL32_A_SHIFT) & 0xFF) * 0.09f);
  for (float extra : {8.8f, 6.6f, 4.4f, 2.2f}) list->AddCircleFilled(c, radius + extra, withAlpha(colour, alpha));
  list->AddCircleFilled(c, radius, colour);
  list->AddCircleFilled(ImVec2(c.x - 0.3f * radius, c.y - 0.3f * radius), 0.35f * radius, IM_COL32(255, 255, 255, 120));
}

// Each side starts its own run of dashes at its corner. The period must be above zero, since it is
// the loop's only step.
void dashedRect(ImDrawList* list, ImVec2 min, ImVec2 max, uint32_t colour, float dash, float period,
                float thickness) {
  // The first corner is repeated at the end so that the fourth side closes the rectangle without a
  // special case.
  const ImVec2 corners[5] = {min, ImVec2(max.x, min.y), max, ImVec2(min.x, max.y), min};
  for (int side = 0; side < 4; ++side) {
    const ImVec2 a = corners[side], b = corners[side + 1];
    const float length = std::hypot(b.x - a.x, b.y - a.y);
    // A side without length has no direction, and dividing by its length would give no usable
    // numbers.
    if (length <= 0.0f) continue;
    const ImVec2 d((b.x - a.x) / length, (b.y - a.y) / length);
    for (float t = 0.0f; t < length; t += period) {
      // The last dash is cut at the corner: on a side of 10 with dash 4 and period 7, the dashes
      // run from 0 to 4 and from 7 to 10.
      const float e = std::min(t + dash, length);
      list->AddLine(ImVec2(a.x + d.x * t, a.y + d.y * t), ImVec2(a.x + d.x * e, a.y + d.y * e), colour, thickness);
    }
  }
}

// Left and top edges belong to a card, right and bottom ones do not, so cards that touch never
// both claim a point. Each pair in rects holds the minimum corner, then the maximum.
int cardAt(const ImVec2 (&rects)[2][2], int cardFrame, ImVec2 point) {
  // A negative frame means no cards to test. The context is checked before the frame count, which
  // ImGui reads from it. Cards drawn in frame 10 still answer in frame 12 but not in 13.
  if (cardFrame < 0 || ImGui::GetCurrentContext() == nullptr || ImGui::GetFrameCount() > cardFrame + 2) return -1;
  for (int card = 0; card < 2; ++card) {
    const ImVec2 min = rects[card][0], max = rects[card][1];
    if (point.x >= min.x && point.y >= min.y && point.x < max.x && point.y < max.y) return card;
  }
  return -1;
}

// The title is also the popup's identity, so opening and drawing must be given the same string.
void messagePopup(const char* title, const std::string& text, bool& pending, const ui::DialogAnchor& anchor) {
  // The request is dropped only once the question has opened; until then the flag stays set and
  // the next call tries again.
  if (pending && ui::OpenQuestion(title)) pending = false;
  anchor.placeNext();
  ui::QuestionInFront();
  // ImGui wants EndPopup only after a begin that returned true, hence the plain return here.
  if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  ui::TextWrappedAtSpaces(text, ImGui::GetFontSize() * 32.0f);
  // The false turns off key repeat, so a key held down counts once.
  if (ui::Button("OK", ImVec2(110, 0)) || ImGui::IsKeyPressed(ImGuiKey_Enter, false) ||
      ImGui::IsKeyPressed(ImGuiKey_Escape, false))
    ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

// Lays the row out by hand, each button 5 pixels from the right edge of the one before. The result
// of Insert is kept and returned at the end, so the whole row is drawn even in the frame of the
// click, and acting on it is left to the caller.
bool cardButtons(DrivePanelCore& panel, int drive, ImVec2 at, const std::function<void()>& recentMenu) {
  ImGui::SetCursorScreenPos(at);
  const bool insert =
      ui::Button("Insert", ImVec2(0, 0), panel.hasDisk(drive) ? ui::ButtonKind::Plain : ui::ButtonKind::Prominent);
  // The edge is that of the last item submitted, so it has to be read before another one follows.
  ImGui::SetCursorScreenPos(ImVec2(ImGui::GetItemRectMax().x + 5, at.y));
  // The drive number keeps the pop-ups of two cards apart when both are drawn in the same window.
  const std::string popup = "##recent" + std::to_string(drive);
  if (ui::Button("Recent")) ImGui::OpenPopup(popup.c_str());
  // Taken while Recent is still the last item, before the pop-up submits items of its own.
  const float recentRight = ImGui::GetItemRectMax().x;
  if (ui::BeginPopupInFront(popup.c_str())) {
    recentMenu();
    ImGui::EndPopup();
  }
  ImGui::SetCursorScreenPos(ImVec2(recentRight + 5, at.y));
  // A disk chosen from the pop-up may have gone in meanwhile.
  ImGui::BeginDisabled(!panel.hasDisk(drive));
  // The disabled block around it keeps Eject from being pressed on an empty drive.
  if (ui::Button("Eject")) panel.requestEject(drive);
  ImGui::EndDisabled();
  return insert;
}

// Fills a pop-up its caller has already begun. A non-empty library needs a callable insertLibrary,
// because a click calls it without a check; the defaults, no library and no function, fit
// together.
void recentList(DrivePanelCore& panel, int drive, const std::vector<LibraryEntry>& library,
                const std::function<void(const LibraryEntry&)>& insertLibrary) {
  const auto entries = panel.store.recent(drive);
  // One counter runs through both lists, so rows with equal names still have distinct identities:
  // three recent disks take 0 to 2 and the library starts at 3.
  int id = 0;
  if (entries.empty()) {
    // The second s makes the plural, so "disk" reads "No recent disks".
    ImGui::TextDisabled("No recent %ss", panel.wording.thing);
  } else {
    for (const RecentEntry& entry : entries) {
      ImGui::PushID(id++);
      if (ImGui::Selectable(entry.name.c_str())) panel.insertRecentEntry(drive, entry);
      if (!entry.path.empty() && ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal))
        ui::SetTooltipInFront("%s", entry.path.c_str());
      ImGui::PopID();
    }
    ImGui::Separator();
    if (ImGui::Selectable("Clear Recent")) panel.clearRecent(drive);
  }
  // Stands outside the branch above, so the library is offered even when the drive has no recent
  // disks.
  if (!library.empty()) {
    ImGui::SeparatorText("Library");
    for (const LibraryEntry& entry : library) {
      ImGui::PushID(id++);
      if (ImGui::Selectable(entry.name.c_str())) insertLibrary(entry);
      if (!entry.description.empty() && ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal))
        ui::SetTooltipInFront("%s", entry.description.c_str());
      ImGui::PopID();
    }
  }
}

// Must be called between the begin and end of the popup, since CloseCurrentPopup acts on the one
// being drawn. Escape counts as Cancel.
void questionButtons(DrivePanelCore& panel) {
  if (ui::Button("Save\xE2\x80\xA6", ImVec2(110, 0), ui::ButtonKind::Prominent)) {
    ImGui::CloseCurrentPopup();
    panel.promptSave();
  }
  ImGui::SameLine();
  if (ui::Button("Don't Save", ImVec2(110, 0))) {
    ImGui::CloseCurrentPopup();
    panel.promptDontSave();
  }
  ImGui::SameLine();
  if (ui::Button("Cancel", ImVec2(110, 0)) || ImGui::IsKeyPressed(ImGuiKey_Escape, false)) {
    ImGui::CloseCurrentPopup();
    panel.promptCancel();
  }
}

// The words are read from the panel in each frame, so they follow its state while the question is
// open.
void changedDiskQuestion(const char* title, DrivePanelCore& panel, const ui::DialogAnchor& anchor) {
  if (panel.promptPending && ui::OpenQuestion(title)) panel.promptPending = false;
  anchor.placeNext();
  ui::QuestionInFront();
  if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  const int drive = panel.promptDrive;
  const std::string thing = panel.wording.thing;
  // A drive found empty has no name to show, so the sentence falls back on words such as "the
  // disk".
  const std::string name = panel.hasDisk(drive) ? panel.shownName(drive) : "the " + thing;
  ImGui::Text("The %s in %s has changes that are not saved.", thing.c_str(), panel.where(drive).c_str());
  // A pending insert means the disk is about to be replaced; without one the question is about
  // ejecting. Both formats take exactly one string, so the argument fits either.
  ImGui::TextDisabled(panel.pendingInsert ? "Save %s before it is replaced?" : "Save %s before ejecting it?",
                      name.c_str());
  ImGui::Spacing();
  questionButtons(panel);
  ImGui::EndPopup();
}

// Runs on two flags: pending asks for the popup, and asking records that it was opened. The
// closing check comes before the opening step, so a popup opened in this call is not taken for one
// already answered.
void outsideChangeQuestion(DrivePanelCore& panel, const ui::DialogAnchor& anchor) {
  // ImGui builds the identity from "###" onwards, so this string alone finds the popup whatever
  // title stands before it. The panel's address keeps two panels apart.
  const std::string id = "###outside" + std::to_string(reinterpret_cast<uintptr_t>(&panel));
  // However it closed, the next disk whose file changed is asked about.
  if (panel.outsideChangeAsking && !panel.outsideChangePending && !ImGui::IsPopupOpen(id.c_str()))
    panel.outsideChangeAnswered();
  // Read after the step above, because answering one question can bring up another disk.
  const int drive = panel.outsideChangeDrive;
  const std::optional<std::string> path = panel.filePath(drive);
  // The file is looked up on each call, so title, text and buttons follow it if it vanishes or
  // returns while the question is open. A disk without a path does not count as gone, which is why
  // path can be dereferenced where gone is true.
  const bool gone = path && !fileStamp(*path);
  // One question per panel (two kinds of drive share the wording): the title
  // says what happened to the file, the identity stays whatever it says.
  const std::string title = std::string(gone ? "File No Longer There" : "Changed by Another Program") + id;
  if (panel.outsideChangePending && ui::OpenQuestion(title.c_str())) {
    panel.outsideChangePending = false;
    panel.outsideChangeAsking = true;
  }
  anchor.placeNext();
  ui::QuestionInFront();
  if (!ImGui::BeginPopupModal(title.c_str(), nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  const std::string name = panel.shownName(drive);
  const std::string thing = panel.wording.thing;
  ImGui::PushTextWrapPos(ImGui::GetFontSize() * 34.0f);
  if (gone) {
    ImGui::Text("%s, the %s in %s, is no longer at %s: its file was moved or removed.", name.c_str(), thing.c_str(),
                panel.where(drive).c_str(), path->c_str());
    ImGui::TextDisabled("Write the %s in the drive back to that place, or save it as a new file?", thing.c_str());
  } else {
    ImGui::Text("Another program changed %s, the %s in %s, since it was inserted or last saved.", name.c_str(),
                thing.c_str(), panel.where(drive).c_str());
    ImGui::TextDisabled(
        "Write the %s in the drive over it, save the %s as a new file, or take the other version "
        "into the drive and lose the changes made here?",
        thing.c_str(), thing.c_str());
  }
  ImGui::PopTextWrapPos();
  ImGui::Spacing();
  // Both labels lead to the same panel call; the wording alone depends on whether the file still
  // exists.
  if (ui::Button(gone ? "Write It Back" : "Overwrite", ImVec2(120, 0))) {
    ImGui::CloseCurrentPopup();
    panel.overwriteOutsideChange();
  }
  ImGui::SameLine();
  if (ui::Button("Save As\xE2\x80\xA6", ImVec2(120, 0), ui::ButtonKind::Prominent)) {
    ImGui::CloseCurrentPopup();
    panel.saveOutsideChangeAs();
  }
  // A file that is gone has no other version to take.
  if (!gone) {
    ImGui::SameLine();
    if (ui::Button("Reload", ImVec2(120, 0))) {
      ImGui::CloseCurrentPopup();
      panel.reloadOutsideVersion();
    }
  }
  // Deciding later keeps the changes in the drive; quitting names the disk.
  if (ImGui::IsKeyPressed(ImGuiKey_Escape, false)) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

// Asks whether to go ahead at once or wait until the drive rests, with the wording supplied by the
// panel.
void inUseQuestion(DrivePanelCore& panel, const ui::DialogAnchor& anchor) {
  const std::string title = "Drive In Use###inuse" + std::to_string(reinterpret_cast<uintptr_t>(&panel));
  if (panel.inUsePending && ui::OpenQuestion(title.c_str())) panel.inUsePending = false;
  anchor.placeNext();
  ui::QuestionInFront();
  if (!ImGui::BeginPopupModal(title.c_str(), nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  const int drive = panel.inUseDrive;
  // The drive stopped and the disk went in: nothing is left to decide.
  if (!panel.waitsFor(drive)) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  const DrivePanelCore::InUseWords words = panel.inUseWords(drive);
  ImGui::PushTextWrapPos(ImGui::GetFontSize() * 34.0f);
  ImGui::TextUnformatted(words.question.c_str());
  // The panel's text may hold a percent sign, and TextDisabled would read it as a format. Pushing
  // the disabled colour round an unformatted call gives the same look without that.
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  ImGui::TextUnformatted(words.answers.c_str());
  ImGui::PopStyleColor();
  ImGui::PopTextWrapPos();
  ImGui::Spacing();
  if (ui::Button(words.now.c_str(), ImVec2(110, 0))) {
    ImGui::CloseCurrentPopup();
    panel.replaceInUse();
  }
  ImGui::SameLine();
  // Waiting is the safe answer, and every key that dismisses gives it.
  if (ui::Button("Wait", ImVec2(110, 0), ui::ButtonKind::Prominent) || ui::DefaultKeyPressed() ||
      ImGui::IsKeyPressed(ImGuiKey_Escape, false)) {
    ImGui::CloseCurrentPopup();
    panel.keepInUse();
  }
  ImGui::EndPopup();
}

// Asks one question for both drives together and applies the answer to each disk listed.
void heldBackQuestion(DrivePanelCore& panel, const ui::DialogAnchor& anchor) {
  const std::string title = "Disk Not in Its File###heldback" + std::to_string(reinterpret_cast<uintptr_t>(&panel));
  if (panel.heldBackPending && ui::OpenQuestion(title.c_str())) panel.heldBackPending = false;
  anchor.placeNext();
  ui::QuestionInFront();
  if (!ImGui::BeginPopupModal(title.c_str(), nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  // Gathered afresh in each frame, so a disk settled while the question is open drops off the
  // list.
  std::vector<int> held;
  for (int drive = 0; drive < 2; ++drive)
    if (panel.heldBack(drive)) held.push_back(drive);
  // Ejected or written back meanwhile: nothing is left to decide.
  if (held.empty()) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  const bool one = held.size() == 1;
  const std::string thing = panel.wording.thing;
  ImGui::PushTextWrapPos(ImGui::GetFontSize() * 34.0f);
  ImGui::TextUnformatted(panel.heldBackReason().c_str());
  // A line may carry a long folder's name: it wraps as the text above.
  for (const int drive : held) {
    ImGui::Bullet();
    ImGui::TextUnformatted(panel.heldBackLine(drive).c_str());
  }
  ImGui::Text("Write %s back to %s?", one ? "it" : "them", one ? "its file" : "their files");
  ImGui::TextDisabled("Until then the card says the file is behind, and Eject asks where to save the %s.",
                      thing.c_str());
  ImGui::PopTextWrapPos();
  ImGui::Spacing();
  if (ui::Button("Write Back", ImVec2(110, 0), ui::ButtonKind::Prominent) || ui::DefaultKeyPressed()) {
    ImGui::CloseCurrentPopup();
    // Walks the local list, so changes writeHeldBack makes in the panel do not disturb the loop.
    for (const int drive : held) panel.writeHeldBack(drive);
  }
  ImGui::SameLine();
  if (ui::Button("Not Now", ImVec2(110, 0)) || ImGui::IsKeyPressed(ImGuiKey_Escape, false)) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

// A null name means there is no disk: a dashed outline with emptyText is drawn, and no tooltip.
void label(ImDrawList* list, ImVec2 min, ImVec2 max, const std::string* name, const char* emptyText) {
  // Centres one line of text: a box 30 high with a 14-high line leaves 8 above it.
  const float textY = min.y + (max.y - min.y - ImGui::GetTextLineHeight()) / 2;
  if (name == nullptr) {
    dashedRect(list, min, max, ui::unfadedColour(ImGuiCol_Text, 0.22f));
    list->AddText(ImVec2(min.x + 12, textY), ui::unfadedColour(ImGuiCol_TextDisabled), emptyText);
    return;
  }
  const uint32_t rgb = stickerColor(*name);
  // Splits 0xRRGGBB into the separate channels IM_COL32 expects: 0xF5F0D0 becomes 245, 240, 208.
  // Shifts bind tighter than &, so no brackets are needed.
  list->AddRectFilled(min, max, IM_COL32(rgb >> 16 & 0xFF, rgb >> 8 & 0xFF, rgb & 0xFF, 255), 5.0f);
  list->AddRectFilled(min, ImVec2(min.x + 6, max.y), IM_COL32(0, 0, 0, 30), 5.0f, ImDrawFlags_RoundCornersLeft);
  list->AddRect(min, max, IM_COL32(0, 0, 0, 40), 5.0f, 0, 1.0f);
  // A long name is clipped 8 pixels before the right edge instead of running over the border; the
  // tooltip shows it in full.
  const ImVec4 clip(min.x, min.y, max.x - 8, max.y);
  list->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(min.x + 14, textY), IM_COL32(30, 28, 24, 255),
                name->c_str(), nullptr, 0.0f, &clip);
  if (ui::IsHoveringRect(min, max)) ui::SetTooltipInFront("%s", name->c_str());
}

void textGivingWay(ImDrawList* list, float from, float end, float y, ImU32 colour, const std::string& text) {
  const float width = ImGui::CalcTextSize(text.c_str()).x;
  // With from 100 and end 200, a text 60 wide starts at 140. One 150 wide would start at 50, so it
  // is held at 100 and shortened below. When from is at or past end, nothing is drawn.
  const ImVec2 at(std::max(end - width, from), y);
  if (end - width >= from) {
    list->AddText(at, colour, text.c_str());
  } else if (at.x < end) {
    // Whole glyphs up to the ellipsis, none cut at the edge.
    ImFont* font = ImGui::GetFont();
    // One character takes at most four bytes in UTF-8, and the fifth holds the terminator.
    char ellipsis[5] = {};
    ImTextCharToUtf8(ellipsis, font->EllipsisChar);
    const float room = end - at.x - ImGui::CalcTextSize(ellipsis).x;
    const char* cut = text.c_str();
    // The font moves cut to the first character that no longer fits in the room. Without room cut
    // stays at the start, and the ellipsis stands alone.
    if (room > 0) font->CalcTextSizeA(ImGui::GetFontSize(), room, 0.0f, text.c_str(), nullptr, &cut);
    const std::string shown = std::string(text.c_str(), cut) + ellipsis;
    list->AddText(at, colour, shown.c_str());
    if (ui::IsHoveringRect(at, ImVec2(end, at.y + ImGui::GetTextLineHeight())))
      ui::SetTooltipInFront("%s", text.c_str());
  }
}

// Draws a 6-pixel bar with a knob at position, and a line below it with text on the left and
// status on the right. Marks are fractions of the width, and without enabled neither fill nor knob
// appears. The writing flag shows only while active: red for writing, green otherwise.
float trackBar(ImDrawList* list, ImVec2 pos, float width, bool enabled, float position,
               std::initializer_list<float> marks, const std::string& text, const std::string& status, bool active,
               bool writing) {
  const ImU32 activeColour = writing ? IM_COL32(224, 58, 62, 255) : IM_COL32(97, 187, 70, 255);
  list->AddRectFilled(pos, ImVec2(pos.x + width, pos.y + 6), ui::unfadedColour(ImGuiCol_Text, 0.1f), 3.0f);
  for (float m : marks)
    list->AddLine(ImVec2(pos.x + width * m, pos.y - 1), ImVec2(pos.x + width * m, pos.y + 7),
                  ui::unfadedColour(ImGuiCol_Text, 0.25f), 1.0f);
  if (enabled) {
    // The clamp keeps the knob on the bar: a position of 1.2 stops at the right end.
    const float hx = pos.x + width * std::clamp(position, 0.0f, 1.0f);
    const ImU32 accent = ui::unfadedColour(ImGuiCol_CheckMark);
    const ImU32 fillBase = active ? activeColour : accent;
    // The fill has 35% of the base colour's alpha, so 255 becomes 89 and the solid knob stands out
    // against it.
    const int fillAlpha = static_cast<int>(((fillBase >> IM_COL32_A_SHIFT) & 0xFF) * 0.35f);
    list->AddRectFilled(pos, ImVec2(hx, pos.y + 6), withAlpha(fillBase, fillAlpha), 3.0f);
    if (active) {
      for (float r : {11.8f, 9.6f, 7.4f, 5.2f}) list->AddCircleFilled(ImVec2(hx, pos.y + 3), r, withAlpha(activeColour, 22));
      list->AddCircleFilled(ImVec2(hx, pos.y + 3), 4.5f, activeColour);
    } else {
      list->AddCircleFilled(ImVec2(hx, pos.y + 3), 4.5f, accent);
    }
  }
  list->AddText(ImVec2(pos.x, pos.y + 13),
                enabled ? ui::unfadedColour(ImGuiCol_Text, 0.85f) : ui::unfadedColour(ImGuiCol_TextDisabled),
                text.c_str());
  // The status, right-aligned, gives way to the label.
  textGivingWay(list, pos.x + ImGui::CalcTextSize(text.c_str()).x + ImGui::GetFontSize() * 0.6f, pos.x + width,
                pos.y + 13, active ? activeColour : ui::unfadedColour(ImGuiCol_TextDisabled), status);
  // The height used below pos.y, for placing what follows: the text starts 13 down, so a 14-high
  // line gives 27.
  return ImGui::GetTextLineHeight() + 13.0f;
}

// Does nothing without a hover point inside the card, with edges counted as in cardAt.
void dropHighlight(const std::optional<ImVec2>& hover, ImVec2 min, ImVec2 max, const std::string& text) {
  if (!hover || hover->x < min.x || hover->y < min.y || hover->x >= max.x || hover->y >= max.y) return;
  // The foreground list is painted over the windows, so the highlight covers what the card itself
  // has drawn.
  ImDrawList* list = ImGui::GetForegroundDrawList();
  const ImU32 accent = ui::unfadedColour(ImGuiCol_CheckMark);
  list->AddRectFilled(min, max, ui::unfadedColour(ImGuiCol_CheckMark, 0.16f), 10.0f);
  list->AddRect(min, max, accent, 10.0f, 0, 2.5f);
  const float size = ImGui::GetFontSize() * 1.15f;
  // Measured at the enlarged size, since CalcTextSize would use the current one and leave the pill
  // too small for its text.
  const ImVec2 s = ImGui::GetFont()->CalcTextSizeA(size, FLT_MAX, 0.0f, text.c_str());
  const ImVec2 c((min.x + max.x) / 2, (min.y + max.y) / 2);
  list->AddRectFilled(ImVec2(c.x - s.x / 2 - 16, c.y - s.y / 2 - 9), ImVec2(c.x + s.x / 2 + 16, c.y + s.y / 2 + 9),
                      accent, 20.0f);
  list->AddText(ImGui::GetFont(), size, ImVec2(c.x - s.x / 2, c.y - s.y / 2), IM_COL32_WHITE, text.c_str());
}

float badge(ImDrawList* list, ImVec2 at, const std::string& text, ImU32 colour, std::optional<ImU32> fill) {
  const float size = ImGui::GetFontSize() * 0.88f;
  const ImVec2 t = ImGui::GetFont()->CalcTextSizeA(size, FLT_MAX, 0.0f, text.c_str());
  // Allows 6 pixels on either side of the text and 2 above and below, so a text 30 wide makes a
  // badge 42 wide.
  const ImVec2 max(at.x + t.x + 12, at.y + t.y + 4);
  ImVec4 faint = ImGui::ColorConvertU32ToFloat4(colour);
  faint.w *= 0.16f;
  // A fill that was passed in is used even when its value is 0, as the optional tells "none given"
  // from "transparent". Rounding by half the height gives the badge round ends.
  list->AddRectFilled(at, max, fill ? *fill : ImGui::ColorConvertFloat4ToU32(faint), (max.y - at.y) / 2);
  list->AddText(ImGui::GetFont(), size, ImVec2(at.x + 6, at.y + 2), colour, text.c_str());
  return max.x - at.x;
}

float extensionBadge(ImDrawList* list, ImVec2 at, const std::string& name) {
  // The extension starts at the last dot, so "a.tar.gz" gives ".gz". A name whose only dot comes
  // first, such as ".disk", has none and returns 0.
  std::string extension = std::filesystem::path(name).extension().string();
  if (extension.empty()) return 0.0f;
  extension.erase(0, 1);
  // Works byte by byte through unsigned char, because toupper is undefined for the negative values
  // a signed char can hold.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  // The 5 is the gap after the badge, so a caller can add the result to its x position whether or
  // not a badge was drawn.
  return badge(list, at, extension, ui::unfadedColour(ImGuiCol_Text, 0.75f)) + 5;
}

}  // namespace drive_ui

}  // namespace k7m::native
