/*
 * Helps to tell whether the picture has changed and when it next will. drawnPicture reduces the
 * draw data of the viewports to one number to compare with an earlier one. changesAt collects
 * times at which something will look different, and takeChangeTime hands out the earliest, adding
 * Dear ImGui's own timers. inSight tells whether a rectangle of the current window can be seen.
 */
#include "app/ui/redraw.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace k7m::native::ui {

namespace {

double earliestChange = std::numeric_limits<double>::infinity();

// A multiply-and-shift mix over whole words.
class Mix {
 public:
  void bytes(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    size_t at = 0;
    for (; at + 8 <= size; at += 8) {
      uint64_t word;
      std::memcpy(&word, p + at, 8);
      add(word);
    }
    // The tail starts from the size, so data that differs only in the number of zero bytes at its
    // end still mixes differently. For 11 bytes: one whole word, then 11 with three bytes shifted
    // in below it. Size 0 reads nothing, so data may be null then.
    uint64_t tail = size;
    for (; at < size; ++at) tail = (tail << 8) | p[at];
    add(tail);
  }
  template <class T>
  void value(const T& v) {
    bytes(&v, sizeof v);
  }
  void add(uint64_t word) {
    hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
    hash ^= hash >> 29;
  }
  uint64_t hash = 0x9E3779B97F4A7C15ull;
};

}  // namespace

DrawnPicture drawnPicture() {
  DrawnPicture out;
  Mix mix;
  for (ImGuiViewport* viewport : ImGui::GetPlatformIO().Viewports) {
    const ImDrawData* data = viewport->DrawData;
    mix.value(viewport->ID);
    mix.value(viewport->Pos);
    mix.value(viewport->Size);
    if (data == nullptr || !data->Valid) continue;
    mix.value(data->DisplayPos);
    mix.value(data->DisplaySize);
    mix.value(data->FramebufferScale);
    // Only a texture's reference goes into the fingerprint, not its pixels, so textures still
    // waiting for the renderer are reported apart.
    if (data->Textures != nullptr)
      for (const ImTextureData* texture : *data->Textures)
        if (texture->Status != ImTextureStatus_OK) out.texturesPending = true;
    for (const ImDrawList* list : data->CmdLists) {
      mix.bytes(list->VtxBuffer.Data, size_t(list->VtxBuffer.Size) * sizeof(ImDrawVert));
      mix.bytes(list->IdxBuffer.Data, size_t(list->IdxBuffer.Size) * sizeof(ImDrawIdx));
      for (const ImDrawCmd& cmd : list->CmdBuffer) {
        mix.value(cmd.ClipRect);
        mix.value(cmd.TexRef._TexData);
        mix.value(cmd.TexRef._TexID);
        mix.value(cmd.VtxOffset);
        mix.value(cmd.IdxOffset);
        mix.value(cmd.ElemCount);
        mix.value(cmd.UserCallback);
        mix.value(cmd.UserCallbackData);
      }
    }
  }
  out.fingerprint = mix.hash;
  return out;
}

// The time is on Dear ImGui's clock, since takeChangeTime compares it with g.Time.
void changesAt(double time) { earliestChange = std::min(earliestChange, time); }

// Taking the time clears it, so a change that is still due must be announced again. Infinity means
// nothing is due.
double takeChangeTime() {
  double next = earliestChange;
  earliestChange = std::numeric_limits<double>::infinity();
  const ImGuiContext* context = ImGui::GetCurrentContext();
  if (context == nullptr) return next;
  const ImGuiContext& g = *context;
  // The caret of the text field in use blinks: shown while its clock is at
  // or below 0, then 0.8 s of every 1.2 s.
  if (g.IO.ConfigInputTextCursorBlink && g.ActiveId != 0 && g.InputTextState.ID == g.ActiveId) {
    const double anim = g.InputTextState.CursorAnim;
    double wait;
    // At 0.5 the caret goes out in 0.3 s; at 2.1 the phase is 0.9 and it returns in 0.3 s. The
    // 0.01 added below lands just past the change.
    if (anim <= 0.0) {
      wait = 0.8 - anim;
    } else {
      const double phase = std::fmod(anim, 1.2);
      wait = phase <= 0.8 ? 0.8 - phase : 1.2 - phase;
    }
    next = std::min(next, g.Time + wait + 0.01);
  }
  if (g.SettingsDirtyTimer > 0.0f) next = std::min(next, g.Time + double(g.SettingsDirtyTimer) + 0.01);
  return next;
}

bool inSight(ImVec2 min, ImVec2 max) {
  if (!ImGui::IsRectVisible(min, max)) return false;
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  const ImGuiWindow* window = ImGui::GetCurrentWindowRead();
  if (window == nullptr) return false;
  const ImGuiWindow* root = window->RootWindowDockTree;
  const ImRect rect(min, max);
  // Windows later in the list are drawn over the earlier ones.
  bool above = false;
  for (const ImGuiWindow* other : g.Windows) {
    if (other == root) {
      above = true;
      continue;
    }
    // WasActive keeps in windows not yet submitted this frame.
    if (!above || other->RootWindowDockTree != other || !(other->Active || other->WasActive) || other->Hidden) continue;
    if (other->Viewport != window->Viewport) continue;
    // One window has to cover the whole rectangle: two that hide half each leave it in sight.
    if (other->Rect().Contains(rect)) return false;
  }
  return true;
}

}  // namespace k7m::native::ui
