#pragma once

// The words a frame drew into a window, read back from the glyphs its draw
// lists hold: what a window draws with ImDrawList::AddText never reaches
// Dear ImGui's log. Call between the frame's end of drawing and the next
// NewFrame.
#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>

#include "imgui.h"
#include "imgui_internal.h"

namespace tessan::test {

// The text drawn in the window named `name` and its child windows, without
// spaces (a space draws nothing), a line to each run of glyphs set along one
// baseline; "" when no such window was drawn this frame.
inline std::string drawnText(const char* name) {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  const ImGuiWindow* root = ImGui::FindWindowByName(name);
  if (root == nullptr) return "";
  ImFontAtlasBuilder* builder = g.IO.Fonts->Builder;
  if (builder == nullptr) return "";
  std::map<std::pair<float, float>, const ImFontGlyph*> glyphs;
  for (int b = 0; b < builder->BakedPool.Size; ++b) {
    const ImFontBaked& baked = builder->BakedPool[b];
    for (const ImFontGlyph& glyph : baked.Glyphs)
      if (glyph.Visible) glyphs.emplace(std::make_pair(glyph.U0, glyph.V0), &glyph);
  }
  std::string text;
  for (const ImGuiWindow* window : g.Windows) {
    if (!window->WasActive || (window != root && window->RootWindow != root)) continue;
    const ImVector<ImDrawVert>& v = window->DrawList->VtxBuffer;
    float lastY = -1e9f, lastX = -1e9f;
    for (int i = 0; i + 3 < v.Size; ++i) {
      const auto found = glyphs.find(std::make_pair(v[i].uv.x, v[i].uv.y));
      if (found == glyphs.end()) continue;
      const ImFontGlyph& glyph = *found->second;
      if (v[i + 1].uv.x != glyph.U1 || v[i + 1].uv.y != glyph.V0 || v[i + 2].uv.x != glyph.U1 ||
          v[i + 2].uv.y != glyph.V1 || v[i + 3].uv.x != glyph.U0 || v[i + 3].uv.y != glyph.V1)
        continue;
      // A glyph off the last one's baseline, behind it or far past it starts
      // another line.
      const float top = v[i].pos.y - glyph.Y0, x = v[i].pos.x;
      if (!text.empty() && (std::abs(top - lastY) > 0.5f || x < lastX - 1 || x > lastX + g.FontSize)) text += '\n';
      char utf8[5] = {};
      ImTextCharToUtf8(utf8, glyph.Codepoint);
      text += utf8;
      lastY = top;
      lastX = v[i + 2].pos.x;
      i += 3;
    }
    text += '\n';
  }
  return text;
}

// `words` without their spaces, to look for in drawnText.
inline std::string unspaced(const std::string& words) {
  std::string out;
  for (char c : words)
    if (c != ' ') out += c;
  return out;
}

// Whether `text` (drawnText's) has `line`, spaces and all, as a line of its own.
inline bool drawnLine(const std::string& text, const std::string& line) {
  const std::string wanted = unspaced(line);
  for (size_t at = 0; at <= text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    if (text.compare(at, end - at, wanted) == 0) return true;
    at = end + 1;
  }
  return false;
}

}  // namespace tessan::test
