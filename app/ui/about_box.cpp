/*
 * Draws the modal About box and formats the build time shown in it. The caller calls drawAboutBox
 * each frame and shares one flag with it: a set flag asks for the popup, and the box clears it on
 * closing. The machine list is built afresh from the profile table on each frame the box is
 * visible.
 */
#include "app/ui/about_box.h"

#include <ctime>
#include <locale.h>

#include <algorithm>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/platform/host_services.h"
#include "app/ui/window_frame.h"
#include "app/ui/widgets.h"
#include "core/machine_profile.h"

namespace k7m::native {

namespace {

constexpr const char* TITLE = "About Tessan";

void heading(const char* text) {
  ImGui::Spacing();
  ImGui::TextUnformatted(text);
  ImGui::Separator();
}

}  // namespace

long long buildTime() { return TESSAN_BUILD_TIME; }

std::string builtLine(long long seconds) {
  const std::time_t when = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&when, &local);
  // The empty name selects the locale of the user's environment without changing the one the
  // process runs in. If it cannot be made, plain strftime uses the process locale instead. A
  // locale obtained here is freed below.
  locale_t user = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
  char text[96];
  const char* format = "Built %-d %b %Y, %H:%M";
  const size_t length = user != static_cast<locale_t>(0) ? strftime_l(text, sizeof text, format, &local, user)
                                                          : std::strftime(text, sizeof text, format, &local);
  if (user != static_cast<locale_t>(0)) freelocale(user);
  // strftime returns 0 when the text does not fit, which gives an empty string and leaves the
  // unspecified buffer unread.
  return std::string(text, length);
}

void drawAboutBox(bool* open) {
  // Asked for while another question is up, it waits for that one.
  if (*open && !ui::OpenQuestion(TITLE)) return;
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  ui::QuestionInFront();
  // A popup that is no longer up clears the flag, or the next frame would ask for it again.
  if (!ImGui::BeginPopupModal(TITLE, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    *open = false;
    return;
  }
  ImGui::TextUnformatted("Tessan");
  ImGui::TextDisabled("Version " TESSAN_VERSION);
  ImGui::TextDisabled("%s", builtLine(buildTime()).c_str());
  ImGui::TextUnformatted("An emulator of the Apple II family with a workbench for writing and debugging its software.");

  heading("Machines");
  std::vector<const MachineProfile*> models(std::begin(MACHINE_PROFILES), std::end(MACHINE_PROFILES));
  // Sorts pointers, so the profile table keeps its order, and models of the same year stay in
  // table order.
  std::stable_sort(models.begin(), models.end(),
                   [](const MachineProfile* a, const MachineProfile* b) { return a->year < b->year; });
  for (const MachineProfile* profile : models) {
    if (isMachineRunnable(profile->id)) {
      ImGui::BulletText("%s", profile->displayName);
    } else {
      ImGui::BulletText("%s (ROM missing: this copy cannot run it)", profile->displayName);
    }
  }

  heading("Built with");
  ImGui::BulletText("Dear ImGui %s, docking branch: MIT licence", IMGUI_VERSION);
  for (const Component& component : platformComponents())
    ImGui::BulletText("%s %s: %s", component.name.c_str(), component.version.c_str(), component.licence.c_str());

  heading("Apple firmware");
  // The window sizes itself to its contents, so this long text needs a wrap position of its own or
  // it would stretch the box to one line.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 520.0f);
  ImGui::TextUnformatted(
      "The system, character and card ROMs are Apple's and not part of Tessan's source: the build reads them "
      "from a ROM folder and embeds them, and a model whose system ROM was missing cannot be started.");
  ImGui::PopTextWrapPos();

  ImGui::Spacing();
  if (ui::Button("Close", ImVec2(120, 0), ui::ButtonKind::Prominent) || ImGui::IsKeyPressed(ImGuiKey_Escape, true)) {
    *open = false;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

}  // namespace k7m::native
