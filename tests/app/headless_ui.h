#pragma once

// A Dear ImGui context without a window or renderer, for driving widgets
// frame by frame with synthetic mouse input.
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>

#include "app/ui/theme.h"
#include "app/ui/window_frame.h"

class HeadlessUi {
 public:
  explicit HeadlessUi(ImVec2 display = ImVec2(1280, 800)) {
    context = ImGui::CreateContext();
    ImGui::SetCurrentContext(context);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    // Docking on, as the shell has it: the controller's frame builds a dock space.
    io.ConfigFlags |= ImGuiConfigFlags_DockingEnable;
    io.DisplaySize = display;
    io.DeltaTime = 1.0f / 60.0f;
    // Nothing is rendered; glyphs are baked on demand and never uploaded.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
    k7m::native::ui::applyTheme(false, k7m::native::ui::systemColours(false));
  }
  ~HeadlessUi() { ImGui::DestroyContext(context); }
  HeadlessUi(const HeadlessUi&) = delete;
  HeadlessUi& operator=(const HeadlessUi&) = delete;

  void frame(const std::function<void()>& draw) {
    ImGui::NewFrame();
    k7m::native::ui::ClickToFocus();
    draw();
    ImGui::Render();
  }
  void moveTo(ImVec2 point) { ImGui::GetIO().AddMousePosEvent(point.x, point.y); }
  void press() { ImGui::GetIO().AddMouseButtonEvent(0, true); }
  void release() { ImGui::GetIO().AddMouseButtonEvent(0, false); }
  ImGuiContext* context = nullptr;

  // A whole click at a point, one frame per step.
  void click(ImVec2 point, const std::function<void()>& draw) {
    moveTo(point);
    frame(draw);
    press();
    frame(draw);
    release();
    frame(draw);
  }
};
