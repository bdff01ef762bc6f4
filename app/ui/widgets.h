#pragma once

#include <cstdint>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

namespace k7m::native::ui {

enum class ButtonKind { Plain = 0, Prominent = 1 };

bool Button(const char* label, const ImVec2& size = ImVec2(0, 0), ButtonKind kind = ButtonKind::Plain);
bool Checkbox(const char* label, bool* value);
bool Switch(const char* label, bool* value);
float SwitchWidth(const char* label);
bool RadioButton(const char* label, bool active);
bool RadioButton(const char* label, int* value, int ownValue);
bool SegmentedControl(const char* idLabel, int* index, const std::vector<std::string>& labels, float width = 0.0f);
bool SliderInt(const char* label, int* value, int min, int max, const char* format = "%d");
bool SliderFloat(const char* label, float* value, float min, float max, const char* format = "%.3f");
bool VSliderFloat(const char* idLabel, float* value, float min, float max, const ImVec2& size, float resetValue);
bool BeginPopUpButton(const char* label, const char* preview, float width = 0.0f);
void EndPopUpButton();
bool PopUpButton(const char* label, int* index, const char* const items[], int count);
bool Disclosure(const char* label, bool defaultOpen);
bool Disclosure(const char* label, bool* open);

// Puts the next item `spacing` after the last one on its line when an item
// `width` wide still fits the window there; otherwise it starts a new line.
// A toolbar wider than its window wraps by groups instead of running off
// the edge.
void SameLineIfFits(float spacing, float width);

// The text with its lines broken at spaces, each no wider than `width` as
// `measure` finds it; a word wider than a line stands on a line of its own.
// Dear ImGui's wrapping also breaks after commas and stops, which splits a
// number such as 143,360 across two lines.
std::string wrapAtSpaces(const std::string& text, float width, const std::function<float(std::string_view)>& measure);
// The text in the current font, broken at spaces only, no line wider than `width`.
void TextWrappedAtSpaces(const std::string& text, float width);
// Decimal digits with "," between groups of three.
std::string grouped(uint64_t value);

}  // namespace k7m::native::ui
