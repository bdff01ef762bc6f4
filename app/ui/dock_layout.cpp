/*
 * Submits the main window's dock space each frame and, once per run, docks the screen window into
 * it if neither a restored layout nor saved window settings exist.
 */
#include "app/ui/dock_layout.h"

#include <imgui.h>
#include <imgui_internal.h>

namespace k7m::native::ui {

unsigned drawDockSpace(bool& ready, const char* screenWindow) {
  // A context made without docking (a headless frame) has no dock space to lay out.
  if ((ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_DockingEnable) == 0) return 0;
  const ImGuiID id = ImGui::GetID(DOCK_SPACE_NAME);
  ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::DockSpaceOverViewport(id, viewport, ImGuiDockNodeFlags_PassthruCentralNode | ImGuiDockNodeFlags_AutoHideTabBar);
  if (ready) return id;
  // Set before the tests, so a dock space the user empties later in the run is not filled again.
  ready = true;
  const ImGuiDockNode* node = ImGui::DockBuilderGetNode(id);
  const bool empty = node == nullptr || (node->ChildNodes[0] == nullptr && node->Windows.Size == 0);
  if (!empty || ImGui::FindWindowSettingsByID(ImHashStr(screenWindow)) != nullptr) return id;
  // The builder calls depend on their order: the fresh node is sized before the window is docked,
  // and Finish comes last.
  ImGui::DockBuilderRemoveNode(id);
  ImGui::DockBuilderAddNode(id, ImGuiDockNodeFlags_DockSpace);
  ImGui::DockBuilderSetNodeSize(id, viewport->WorkSize);
  ImGui::DockBuilderDockWindow(screenWindow, id);
  ImGui::DockBuilderFinish(id);
  return id;
}

void nextWindowWithoutTabBar() {
  ImGuiWindowClass windowClass;
  windowClass.DockNodeFlagsOverrideSet = ImGuiDockNodeFlags_NoTabBar;
  ImGui::SetNextWindowClass(&windowClass);
}

}  // namespace k7m::native::ui
