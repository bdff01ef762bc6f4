/*
 * Lets the user edit one condition string in a modal pop-up. open() only fills the buffer and
 * raises a flag; draw(), meant to run every frame, opens the pop-up, shows it, and hands the text
 * back in the one frame where Apply or Enter is used.
 */
#include "app/basic/window/condition_editor.h"

#include <cstring>

#include <imgui.h>

#include "app/ui/widgets.h"

namespace k7m::native {

void ConditionEditor::open(const std::string& newTitle, const std::string& expression, bool basic) {
  title = newTitle;
  // The zeroed buffer and the one byte held back keep the text terminated; an expression longer
  // than 511 bytes is cut.
  std::memset(buffer, 0, sizeof buffer);
  std::strncpy(buffer, expression.c_str(), sizeof buffer - 1);
  basicMode = basic;
  openRequested = true;
}

std::optional<std::string> ConditionEditor::draw() {
  if (openRequested) {
    // OpenPopup waits until draw() so that its id is formed in the same ImGui scope as the one
    // BeginPopupModal looks up.
    ImGui::OpenPopup("##conditioneditor");
    openRequested = false;
  }
  std::optional<std::string> result;
  shown = ImGui::BeginPopupModal("##conditioneditor", nullptr,
                                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize);
  if (!shown) return result;
  ImGui::TextUnformatted(title.c_str());
  ImGui::TextDisabled(basicMode ? "BASIC variables by name: A==3, BV(73,0)==50, PEEK($00)==$42"
                                : "Registers, memory and flags: A==$10, PEEK($00)==$42");
  if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
  ImGui::SetNextItemWidth(420);
  const bool entered = ImGui::InputText("##expression", buffer, sizeof buffer, ImGuiInputTextFlags_EnterReturnsTrue);
  if (ui::Button("Cancel", ImVec2(90, 0)) || ImGui::IsKeyPressed(ImGuiKey_Escape, false)) {
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  if (ui::Button("Apply", ImVec2(90, 0), ui::ButtonKind::Prominent) || entered) {
    result = std::string(buffer);
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
  return result;
}

}  // namespace k7m::native
