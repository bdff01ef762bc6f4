#include <imgui_internal.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>

#include "app/media/disk35_drives.h"
#include "app/media/drive_ui.h"
#include "app/ui/widgets.h"
#include "app/ui/redraw.h"

namespace k7m::native {

namespace {

constexpr const char* kTitle = "3.5\" Drives";
constexpr float kCardWidth = 380.0f, kCardHeight = 152.0f;

ImU32 themed(ImGuiCol id, float alpha = 1.0f) {
  ImVec4 c = ImGui::GetStyle().Colors[id];
  c.w *= alpha;
  return ImGui::ColorConvertFloat4ToU32(c);
}

float badge(ImDrawList* list, ImVec2 at, const std::string& text, ImU32 colour, std::optional<ImU32> fillColour = {}) {
  const float size = ImGui::GetFontSize() * 0.88f;
  const ImVec2 t = ImGui::GetFont()->CalcTextSizeA(size, FLT_MAX, 0.0f, text.c_str());
  const ImVec2 max(at.x + t.x + 12, at.y + t.y + 4);
  ImVec4 fill = ImGui::ColorConvertU32ToFloat4(colour);
  fill.w *= 0.16f;
  list->AddRectFilled(at, max, fillColour ? *fillColour : ImGui::ColorConvertFloat4ToU32(fill), (max.y - at.y) / 2);
  list->AddText(ImGui::GetFont(), size, ImVec2(at.x + 6, at.y + 2), colour, text.c_str());
  return max.x - at.x;
}

}  // namespace

void Disk35Drives::paintThumbnail(Drive& d) {
  if (!d.thumbnailDirty || !platform.createTexture) return;
  releaseThumbnail(d);
  d.thumbnailDirty = false;
  if (!d.name) return;
  std::vector<uint8_t> pixels;
  paintPlatter(pixels, 224, d.overview ? &*d.overview : nullptr, PlatterMode::Structure, PlatterView{}, {},
               inspect::Recording::ThreeAndHalfInch);
  d.thumbnail = platform.createTexture(pixels.data(), 224, 224);
}

void Disk35Drives::draw(bool* open) {
  for (Drive& d : drives) d.cardSight.inSight = d.inspectorSight.inSight = false;
  shown = false;
  if (open != nullptr && *open) {
    paintThumbnail(drives[0]);
    paintThumbnail(drives[1]);
    ui::BeforeWindow(kTitle);
    ui::KeepOnMonitor(kTitle);
    if (ui::BeginWindow(kTitle, open, ImGuiWindowFlags_AlwaysAutoResize)) {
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
        disk.rotation = drives[disk.drive].inspectorSight.angleFor(window->InnerRect.Min, window->InnerRect.Max,
                                                                    disk.rotation);
        inspector.draw(disk, 772.0f);
      }
    }
    ImGui::End();
  }
  drive_ui::changedDiskQuestion("Eject 3.5\" Disk", *this, anchor);
  drive_ui::outsideChangeQuestion(*this, anchor);
  drive_ui::messagePopup(messageTitle("3.5\" Drives", "3.5\" Drive Error").c_str(), errorText, errorPending, anchor);
}

void Disk35Drives::drawDrive(int index) {
  Drive& d = drives[index];
  ImGui::PushID(index);
  ImGui::BeginGroup();
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const float x = min.x, y = min.y, x1 = x + kCardWidth, y1 = y + kCardHeight;
  const ImVec2 max(x1, y1);
  cardRects[index][0] = min;
  cardRects[index][1] = max;
  cardFrame = ImGui::GetFrameCount();
  drive_ui::cardFrame(list, min, max, index, showInspector && inspectedDrive == index);
  const ImVec2 centre(x + 62, y + 76);
  drive_ui::thumbnail(list, centre, d.thumbnail, d.name.has_value(),
                      d.cardSight.angleFor(centre - ImVec2(48, 48), centre + ImVec2(48, 48), d.angle));
  drive_ui::light(list, ImVec2(x1 - 18, y + 25), 3.5f, IM_COL32(97, 187, 70, 255), d.motorOn);
  drive_ui::label(list, ImVec2(x + 124, y + 14), ImVec2(x1 - 30, y + 36), d.name ? &*d.name : nullptr, "No disk");
  ImVec2 at(x + 124, y + 43);
  if (d.name) {
    std::string ext = std::filesystem::path(*d.name).extension().string();
    if (!ext.empty()) {
      ext.erase(0, 1);
      std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::toupper(c); });
      at.x += badge(list, at, ext, themed(ImGuiCol_Text, 0.75f)) + 5;
    }
    if (d.volume.valid)
      at.x += badge(list, at, d.volume.name, IM_COL32(0, 157, 220, 255), IM_COL32(0, 157, 220, 40)) + 5;
    if (d.locked) at.x += badge(list, at, "Locked", themed(ImGuiCol_TextDisabled)) + 5;
    if (d.modified) at.x += badge(list, at, "Edited", themed(ImGuiCol_CheckMark)) + 5;
  } else {
    list->AddText(at, themed(ImGuiCol_TextDisabled), "Drop an 800K disk on this window");
  }
  const std::string label =
      d.name ? "Track " + std::to_string(d.track) + ", side " + std::to_string(d.side) : std::string("Track --");
  drive_ui::trackBar(list, ImVec2(x + 124, y + 71), x1 - 14 - (x + 124), d.name.has_value(), (d.track + 0.5f) / 80.0f,
                     {0.2f, 0.4f, 0.6f, 0.8f}, label, d.name ? (d.motorOn ? "Turning" : "Stopped") : "", d.motorOn,
                     false);
  const float rowY = y1 - 14 - ImGui::GetFrameHeight();
  if (drive_ui::cardButtons(*this, index, ImVec2(x + 124, rowY), [this, index] { drive_ui::recentList(*this, index); }))
    chooseDisk(index);
  if (showInspector && ImGui::IsMouseClicked(ImGuiMouseButton_Left) && ImGui::IsWindowHovered() &&
      !ImGui::IsAnyItemHovered() && ui::IsHoveringRect(min, max))
    inspectedDrive = index;
  drive_ui::dropHighlight(hover, min, max,
                          (d.name ? "Drop to replace the disk in Drive " : "Drop to insert into Drive ") +
                              std::to_string(index + 1));
  ImGui::SetCursorScreenPos(min);
  ImGui::Dummy(ImVec2(kCardWidth, kCardHeight));
  ImGui::EndGroup();
  ImGui::PopID();
}

}  // namespace k7m::native
