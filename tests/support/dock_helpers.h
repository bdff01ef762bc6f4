#pragma once

// Where Dear ImGui's docking has put the program's windows.
#include <imgui.h>
#include <imgui_internal.h>

namespace tessan::test {

// Whether the named window sits in a dock node now.
inline bool isDocked(const char* windowName) {
  const ImGuiWindow* window = ImGui::FindWindowByName(windowName);
  return window != nullptr && window->DockIsActive;
}

}  // namespace tessan::test
