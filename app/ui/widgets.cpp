/*
 * Draws buttons, switches, sliders, pop-up buttons and other controls in the program's own look on
 * top of Dear ImGui's item machinery. A control usually takes its id from its label, reserves a
 * rectangle at the layout cursor, reads hover and press from ButtonBehavior, updates the caller's
 * value and then paints through the window's draw list. Values stay with the caller, while the
 * position of a sliding animation and the state of a disclosure live in the window's storage under
 * the control's id, so two controls in one window must not share an id. The controls must be
 * called between a window's begin and end. The number grouping and line breaking at the end are
 * plain string work, with text widths supplied by a callback.
 */
#include "app/ui/widgets.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <imgui_internal.h>

#include "app/ui/theme.h"
#include "app/ui/window_frame.h"

namespace k7m::native::ui {

namespace {

ImU32 trackColour() { return isDark() ? fadedWhite(40.8f) : fadedBlack(25.5f); }

// The neutral fill of plain buttons and pop-up buttons.
ImU32 neutralFill(bool hovered, bool held) {
  // Held is tested before hovered, because a button being pressed normally has the pointer over it
  // too.
  if (isDark()) return held ? fadedWhite(71.4f) : hovered ? fadedWhite(51.0f) : fadedWhite(38.25f);
  return held ? fadedOpaque(0xE1, 0xE1, 0xE4) : hovered ? fadedOpaque(0xFA, 0xFA, 0xFA) : fadedOpaque(255, 255, 255);
}

// In the light theme controls sit on a faint shadow below them.
void lightShadow(ImDrawList* draw, const ImVec2& min, const ImVec2& max, float rounding) {
  // The dark theme gets no shadow, so callers can call this without testing the theme themselves.
  if (isDark()) return;
  draw->AddRectFilled(ImVec2(min.x, min.y + 0.5f), ImVec2(max.x, max.y + 1.0f), fadedBlack(17.85f), rounding);
}

// The order of drawing matters: the shadow disc, slightly lower and larger than the knob, goes
// first so that the white disc covers its middle and leaves just a soft rim. The outline is added
// in the light theme, where white on a pale track would be hard to see.
void drawKnob(ImDrawList* draw, const ImVec2& centre, float radius) {
  draw->AddCircleFilled(ImVec2(centre.x, centre.y + 0.6f), radius + 0.4f, fadedBlack(56.1f), 32);
  draw->AddCircleFilled(centre, radius, fadedWhite(255), 32);
  if (!isDark()) draw->AddCircle(centre, radius, fadedBlack(30.6f), 32, 0.75f);
}

float frameHeight() { return ImGui::GetFrameHeight(); }

// Lays out one item of the given size at the cursor and gives it button
// behaviour. False when the window clips it away.
struct Item {
  // The interaction area. For framed controls it leaves out the label, for the others it covers
  // the whole item.
  ImRect box;
  // The three flags below keep their false values when the item is clipped, since ButtonBehavior
  // is then not reached.
  ImGuiID id = 0;
  bool hovered = false;
  bool held = false;
  bool pressed = false;
};

bool addItem(Item& item, ImGuiID id, const ImVec2& size, ImGuiButtonFlags flags = 0) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 pos = window->DC.CursorPos;
  item.box = ImRect(pos, ImVec2(pos.x + size.x, pos.y + size.y));
  item.id = id;
  // Room is reserved before the clipping test, so an item scrolled out of sight still moves the
  // cursor and the content keeps its height. The padding passed along lets plain text on the same
  // line share the control's baseline.
  ImGui::ItemSize(size, ImGui::GetStyle().FramePadding.y);
  if (!ImGui::ItemAdd(item.box, id)) return false;
  item.pressed = ImGui::ButtonBehavior(item.box, id, &item.hovered, &item.held, flags);
  return true;
}

// A control frame of the given width with its label to the right, laid out
// as one item whose hit area is the frame alone.
bool addFramedItem(Item& item, const char* label, const char* labelEnd, float width, ImGuiButtonFlags flags) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImGuiStyle& style = ImGui::GetStyle();
  // A label such as "##volume" has no visible part: its rendered end equals its start, and neither
  // text nor gap is reserved.
  const float labelWidth = label != labelEnd ? style.ItemInnerSpacing.x + ImGui::CalcTextSize(label, labelEnd).x : 0.0f;
  const ImVec2 pos = window->DC.CursorPos;
  item.box = ImRect(pos, ImVec2(pos.x + width, pos.y + frameHeight()));
  // The id is hashed from the full label, including what follows "##", so two controls can show
  // the same text and still be told apart.
  item.id = window->GetID(label);
  const ImRect total(pos, ImVec2(item.box.Max.x + labelWidth, item.box.Max.y));
  ImGui::ItemSize(total.GetSize(), style.FramePadding.y);
  // The full rectangle, label included, decides layout and clipping, while the frame alone is
  // handed over for keyboard navigation and, on the next line, for the mouse.
  if (!ImGui::ItemAdd(total, item.id, &item.box)) return false;
  item.pressed = ImGui::ButtonBehavior(item.box, item.id, &item.hovered, &item.held, flags);
  return true;
}

void labelBeside(ImDrawList* draw, float x, const ImRect& box, const char* label, const char* labelEnd) {
  if (label == labelEnd) return;
  // Centres the text in the frame height: a frame of 20 with a font of 14 starts the text 3 below
  // the top.
  const float y = box.Min.y + (frameHeight() - ImGui::GetFontSize()) * 0.5f;
  draw->AddText(ImVec2(x, y), textColour(), label, labelEnd);
}

// Moves a stored position between 0 and 1 towards its target and returns it. Each call advances it
// by one frame's step, so call it once per frame for a key; `initial` counts only when the key has
// no entry yet, which lets a control appear already at rest.
float animate(ImGuiStorage* storage, ImGuiID key, bool target, bool initial) {
  float* value = storage->GetFloatRef(key, initial ? 1.0f : 0.0f);
  const float goal = target ? 1.0f : 0.0f;
  // The step follows the frame time, so the speed does not depend on the frame rate: at 60 frames
  // a second it is about 0.23, and a full slide takes five frames. The clamping below stops it
  // from passing the goal and swinging back and forth.
  const float step = 14.0f * ImGui::GetIO().DeltaTime;
  if (*value < goal)
    *value = std::min(goal, *value + step);
  else if (*value > goal)
    *value = std::max(goal, *value - step);
  return *value;
}

}  // namespace

// Returns true in the frame the press is completed. The caller's size follows Dear ImGui's rules:
// zero takes the default worked out here, a negative value reaches back from the right or bottom
// edge of the content region.
bool Button(const char* label, const ImVec2& sizeArg, ButtonKind kind) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return false;
  const ImGuiID id = window->GetID(label);
  const char* labelEnd = ImGui::FindRenderedTextEnd(label);
  const ImVec2 textSize = ImGui::CalcTextSize(label, labelEnd);
  const float height = frameHeight();
  // The default width leaves 0.55 of the height on either side of the text, enough to clear the
  // round ends: text 40 wide in a frame of 20 gives a button 62 wide.
  const ImVec2 size = ImGui::CalcItemSize(sizeArg, textSize.x + 1.1f * height, height);
  Item item;
  if (!addItem(item, id, size)) return false;
  ImDrawList* draw = window->DrawList;
  // Half the height as the corner radius turns the rectangle into a capsule.
  const float rounding = std::min(size.y * 0.5f, 999.0f);
  lightShadow(draw, item.box.Min, item.box.Max, rounding);
  ImU32 labelColour = textColour();
  if (kind == ButtonKind::Prominent) {
    draw->AddRectFilled(item.box.Min, item.box.Max, accentColour(item.held ? 0.8f : 1.0f), rounding);
    // The accent fill has no hover shade of its own, so a thin white layer brightens it; while
    // held, the changed accent above already shows the state.
    if (item.hovered && !item.held) draw->AddRectFilled(item.box.Min, item.box.Max, fadedWhite(15.3f), rounding);
    labelColour = fadedWhite(255);
  } else {
    draw->AddRectFilled(item.box.Min, item.box.Max, neutralFill(item.hovered, item.held), rounding);
    draw->AddRect(item.box.Min, item.box.Max, isDark() ? fadedWhite(20.4f) : fadedBlack(35.7f), rounding, 0, 0.75f);
  }
  const ImVec2 textPos(item.box.Min.x + (size.x - textSize.x) * 0.5f, item.box.Min.y + (size.y - textSize.y) * 0.5f);
  draw->AddText(textPos, labelColour, label, labelEnd);
  return item.pressed;
}

// The item spans box and label, so a click on the text toggles too. The value flips before the
// drawing below, which makes the new state visible in the same frame, and the return value reports
// the toggle.
bool Checkbox(const char* label, bool* value) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return false;
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImGuiID id = window->GetID(label);
  const char* labelEnd = ImGui::FindRenderedTextEnd(label);
  const float labelWidth = ImGui::CalcTextSize(label, labelEnd).x;
  // Rounded to whole pixels to keep the edges of the box sharp: a font of 14 gives 14.7, drawn as
  // 15.
  const float s = std::round(1.05f * ImGui::GetFontSize());
  const float width = s + (label != labelEnd ? style.ItemInnerSpacing.x + labelWidth : 0.0f);
  Item item;
  if (!addItem(item, id, ImVec2(width, frameHeight()))) return false;
  if (item.pressed) {
    *value = !*value;
    // Tells Dear ImGui that the value changed, so that a caller's IsItemEdited or
    // IsItemDeactivatedAfterEdit works as it does for the stock controls.
    ImGui::MarkItemEdited(id);
  }
  ImDrawList* draw = window->DrawList;
  const ImVec2 min(item.box.Min.x, item.box.Min.y + (frameHeight() - s) * 0.5f);
  const ImVec2 max(min.x + s, min.y + s);
  const float rounding = 0.26f * s;
  if (*value) {
    draw->AddRectFilled(min, max, accentColour(item.held ? 0.8f : 1.0f), rounding);
    // The tick is placed in fractions of the side, so it scales with the font. For a side of 15 it
    // runs from (3.6, 7.8) down to (6.45, 10.65) and up to (11.55, 4.5).
    const ImVec2 points[3] = {ImVec2(min.x + 0.24f * s, min.y + 0.52f * s),
                              ImVec2(min.x + 0.43f * s, min.y + 0.71f * s),
                              ImVec2(min.x + 0.77f * s, min.y + 0.30f * s)};
    draw->AddPolyline(points, 3, fadedWhite(255), 0, 0.13f * s);
  } else {
    lightShadow(draw, min, max, rounding);
    const ImU32 fill = isDark() ? (item.held ? fadedWhite(71.4f) : fadedWhite(25.5f))
                                : (item.held ? fadedOpaque(0xE1, 0xE1, 0xE4) : fadedOpaque(255, 255, 255));
    draw->AddRectFilled(min, max, fill, rounding);
    draw->AddRect(min, max, isDark() ? fadedWhite(56.1f) : fadedBlack(71.4f), rounding, 0, 0.8f);
  }
  labelBeside(draw, item.box.Min.x + s + style.ItemInnerSpacing.x, item.box, label, labelEnd);
  return item.pressed;
}

// Call it between two items, as it measures from the right edge of the last one. With that edge at
// 300, a spacing of 8 and a next width of 90, the sum 398 fits a limit of 400 and the line goes
// on. When it does not fit, nothing is done, because the cursor already stands on the next line.
void SameLineIfFits(float spacing, float width) {
  const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
  if (ImGui::GetItemRectMax().x + spacing + width <= right) ImGui::SameLine(0, spacing);
}

// Gives the width Switch will take before it is drawn, for instance to pass to SameLineIfFits.
// Switch lays itself out with this result but works out track and label offset again, so the
// formulas in both must change together. A frame of 20 gives a track of 16 by 28; a label of 50
// with an inner spacing of 4 makes 86 in all.
float SwitchWidth(const char* label) {
  const float h = std::round(0.78f * frameHeight());
  const float w = std::round(1.75f * h);
  const char* labelEnd = ImGui::FindRenderedTextEnd(label);
  if (label == labelEnd) return w;
  return w + ImGui::CalcTextSize(label, labelEnd).x + 2.0f * ImGui::GetStyle().ItemInnerSpacing.x;
}

bool Switch(const char* label, bool* value) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return false;
  const ImGuiID id = window->GetID(label);
  const char* labelEnd = ImGui::FindRenderedTextEnd(label);
  const float h = std::round(0.78f * frameHeight());
  const float w = std::round(1.75f * h);
  // The label stands to the left here, so the track begins after it; this offset plus the track
  // width equals SwitchWidth, which puts the track's end at the item's right edge.
  const float trackLeftOffset =
      label != labelEnd ? ImGui::CalcTextSize(label, labelEnd).x + 2.0f * ImGui::GetStyle().ItemInnerSpacing.x : 0.0f;
  Item item;
  if (!addItem(item, id, ImVec2(SwitchWidth(label), frameHeight()))) return false;
  if (item.pressed) {
    *value = !*value;
    ImGui::MarkItemEdited(id);
  }
  // The target is also the initial value, so a switch drawn for the first time shows its state at
  // once and slides only on later changes.
  const float t = animate(window->DC.StateStorage, id, *value, *value);
  ImDrawList* draw = window->DrawList;
  labelBeside(draw, item.box.Min.x, item.box, label, labelEnd);
  const ImVec2 min(item.box.Min.x + trackLeftOffset, item.box.Min.y + (frameHeight() - h) * 0.5f);
  const ImVec2 max(min.x + w, min.y + h);
  draw->AddRectFilled(min, max, trackColour(), h * 0.5f);
  // Painted over the neutral track with the slide position as its strength, so the colour changes
  // in step with the knob.
  draw->AddRectFilled(min, max, accentColour(t), h * 0.5f);
  const float radius = (h * 0.5f - 1.5f) * (item.held ? 1.04f : 1.0f);
  // The knob's centre travels from half a height inside the left end to half a height inside the
  // right one: on a track of 16 by 28 it goes from 8 to 20.
  drawKnob(draw, ImVec2(min.x + h * 0.5f + (w - h) * t, min.y + h * 0.5f), radius);
  return item.pressed;
}

// Changes no state: the caller acts on the returned press. The drawing uses `active` as passed in,
// so a new choice shows on this button at its next drawing. A press on a button that is already
// active is reported too.
bool RadioButton(const char* label, bool active) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return false;
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImGuiID id = window->GetID(label);
  const char* labelEnd = ImGui::FindRenderedTextEnd(label);
  const float d = std::round(1.05f * ImGui::GetFontSize());
  const float width =
      d + (label != labelEnd ? style.ItemInnerSpacing.x + ImGui::CalcTextSize(label, labelEnd).x : 0.0f);
  Item item;
  if (!addItem(item, id, ImVec2(width, frameHeight()))) return false;
  ImDrawList* draw = window->DrawList;
  const ImVec2 centre(item.box.Min.x + d * 0.5f, item.box.Min.y + frameHeight() * 0.5f);
  if (active) {
    draw->AddCircleFilled(centre, d * 0.5f, accentColour(item.held ? 0.8f : 1.0f), 24);
    draw->AddCircleFilled(centre, 0.38f * d * 0.5f, fadedWhite(255), 24);
  } else {
    const ImU32 fill = isDark() ? (item.held ? fadedWhite(71.4f) : fadedWhite(25.5f))
                                : (item.held ? fadedOpaque(0xE1, 0xE1, 0xE4) : fadedOpaque(255, 255, 255));
    draw->AddCircleFilled(centre, d * 0.5f, fill, 24);
    draw->AddCircle(centre, d * 0.5f, isDark() ? fadedWhite(56.1f) : fadedBlack(71.4f), 24, 0.8f);
  }
  labelBeside(draw, item.box.Min.x + d + style.ItemInnerSpacing.x, item.box, label, labelEnd);
  if (item.pressed) ImGui::MarkItemEdited(id);
  return item.pressed;
}

// Buttons of one group share `value` and each has its own `ownValue`. True means pressed, not
// changed, so compare the value beforehand if the difference matters.
bool RadioButton(const char* label, int* value, int ownValue) {
  const bool pressed = RadioButton(label, *value == ownValue);
  if (pressed) *value = ownValue;
  return pressed;
}

// Returns true only when another segment is chosen; pressing the selected one is no change. An
// index outside the labels is allowed and leaves the segments unselected. After the call the last
// item is the last segment, whose right edge is the control's own.
bool SegmentedControl(const char* idLabel, int* index, const std::vector<std::string>& labels, float widthArg) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems || labels.empty()) return false;
  const float height = frameHeight();
  const int count = static_cast<int>(labels.size());
  float width = widthArg;
  if (width < 0.0f) {
    // A negative width, whatever its size, means the rest of the line; unlike in Button it is not
    // a margin.
    width = ImGui::GetContentRegionAvail().x;
  } else if (width == 0.0f) {
    float widest = 0.0f;
    for (const std::string& text : labels) widest = std::max(widest, ImGui::CalcTextSize(text.c_str()).x);
    // Segments are equally wide, so the widest label sets the size for them all: labels up to 40
    // wide in a frame of 20 give 60 each, or 180 for three.
    width = (height + widest) * static_cast<float>(count);
  }
  // The segments' ids are plain numbers from 0, so this scope is what separates them from those of
  // another segmented control in the window.
  ImGui::PushID(idLabel);
  const ImVec2 origin = window->DC.CursorPos;
  ImDrawList* draw = window->DrawList;
  const ImRect whole(origin, ImVec2(origin.x + width, origin.y + height));
  // The layout cursor moves once for the whole control; the segments below call ItemAdd alone,
  // without ItemSize, and so take no further room.
  ImGui::ItemSize(whole.GetSize(), ImGui::GetStyle().FramePadding.y);
  bool changed = false;
  if (ImGui::IsRectVisible(whole.Min, whole.Max)) {
    draw->AddRectFilled(whole.Min, whole.Max, trackColour(), height * 0.5f);
  }
  for (int i = 0; i < count; ++i) {
    // Both edges are computed from the full width, so neighbours meet exactly and rounding does
    // not add up: a width of 100 in three parts gives edges near 0, 33.3, 66.7 and 100.
    const ImRect segment(
        ImVec2(origin.x + static_cast<float>(i) * width / static_cast<float>(count), origin.y),
        ImVec2(origin.x + static_cast<float>(i + 1) * width / static_cast<float>(count), origin.y + height));
    const ImGuiID id = window->GetID(i);
    if (!ImGui::ItemAdd(segment, id)) continue;
    bool hovered = false, held = false;
    const bool pressed = ImGui::ButtonBehavior(segment, id, &hovered, &held);
    if (pressed && *index != i) {
      *index = i;
      changed = true;
      ImGui::MarkItemEdited(id);
    }
    const bool selected = pressed || *index == i;
    // The inset of 2 leaves a rim of track around the selected segment, and the corner radius
    // below shrinks by the same amount to stay parallel to the track's ends.
    const ImVec2 insetMin(segment.Min.x + 2, segment.Min.y + 2), insetMax(segment.Max.x - 2, segment.Max.y - 2);
    const float rounding = height * 0.5f - 2.0f;
    if (selected) {
      lightShadow(draw, insetMin, insetMax, rounding);
      draw->AddRectFilled(insetMin, insetMax, isDark() ? fadedWhite(61.2f) : fadedOpaque(255, 255, 255), rounding);
    } else if (hovered) {
      draw->AddRectFilled(insetMin, insetMax, isDark() ? fadedWhite(15.3f) : fadedBlack(10.2f), rounding);
    }
    const char* text = labels[static_cast<size_t>(i)].c_str();
    const ImVec2 textSize = ImGui::CalcTextSize(text);
    draw->AddText(
        ImVec2(segment.Min.x + (segment.GetWidth() - textSize.x) * 0.5f, segment.Min.y + (height - textSize.y) * 0.5f),
        textColour(selected ? 1.0f : 0.8f), text);
  }
  ImGui::PopID();
  return changed;
}

namespace {

// Shared body of the integer and float sliders. While the frame is held, the value follows the
// pointer's horizontal position, so a press beside the knob moves it there. The value text sits
// inside the frame at the right and the label outside it. Returns true in frames where the value
// changed.
template <typename T>
bool sliderFamily(const char* label, T* value, T min, T max, const char* format) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return false;
  const ImGuiStyle& style = ImGui::GetStyle();
  const char* labelEnd = ImGui::FindRenderedTextEnd(label);
  const float height = frameHeight();
  Item item;
  if (!addFramedItem(item, label, labelEnd, ImGui::CalcItemWidth(), ImGuiButtonFlags_PressedOnClick)) return false;
  const ImRect& frame = item.box;
  const ImGuiID id = item.id;
  const bool held = item.held;
  const float r = std::round(0.36f * height);
  // The track is shortened by a knob radius at either end, so that the knob stays inside the frame
  // at both limits.
  const float trackLeft = frame.Min.x + r;
  // Room for the value is fixed at the width of "100%", not taken from the current text, so the
  // track does not change length as the digits do. A format giving longer text reaches back over
  // the track.
  const float trackRight = frame.Max.x - (ImGui::CalcTextSize("100%").x + style.ItemInnerSpacing.x) - r;
  const float centreY = frame.Min.y + height * 0.5f;
  bool changed = false;
  // A frame too narrow for track and text would make the division below use a zero or negative
  // length; such a slider is drawn but cannot be dragged.
  if (held && trackRight > trackLeft) {
    const float t = std::clamp((ImGui::GetIO().MousePos.x - trackLeft) / (trackRight - trackLeft), 0.0f, 1.0f);
    T newValue;
    if constexpr (std::is_integral_v<T>) {
      // Rounds to the nearest step, so the end values are reached as easily as those between: from
      // 0 to 10, a position of 0.26 gives 2.6 and so 3. The difference of the limits is taken in T
      // and must fit in it.
      newValue = static_cast<T>(std::round(static_cast<double>(min) + static_cast<double>(max - min) * t));
    } else {
      newValue = min + (max - min) * t;
    }
    if (newValue != *value) {
      *value = newValue;
      changed = true;
      ImGui::MarkItemEdited(id);
    }
  }
  float fraction = 0.0f;
  // A value outside the limits pins the knob to the nearer end but is not itself altered until the
  // user drags. With equal or reversed limits the knob rests at the left, which avoids dividing by
  // zero.
  if (min < max) fraction = std::clamp(static_cast<float>(*value - min) / static_cast<float>(max - min), 0.0f, 1.0f);
  ImDrawList* draw = window->DrawList;
  draw->AddRectFilled(ImVec2(trackLeft, centreY - 2), ImVec2(trackRight, centreY + 2), trackColour(), 2.0f);
  const float knobX = trackLeft + (trackRight - trackLeft) * fraction;
  draw->AddRectFilled(ImVec2(trackLeft, centreY - 2), ImVec2(knobX, centreY + 2), accentColour(), 2.0f);
  drawKnob(draw, ImVec2(knobX, centreY), r * (held ? 1.06f : 1.0f));
  char text[64];
  // The format goes straight to snprintf, so it must hold one conversion matching T: an integer
  // one for int, a floating one for float. Text beyond 63 characters is cut.
  std::snprintf(text, sizeof text, format, *value);
  const ImVec2 textSize = ImGui::CalcTextSize(text);
  draw->AddText(ImVec2(frame.Max.x - textSize.x, frame.Min.y + (height - textSize.y) * 0.5f),
                ImGui::GetColorU32(ImGuiCol_TextDisabled), text);
  labelBeside(draw, frame.Max.x + style.ItemInnerSpacing.x, frame, label, labelEnd);
  return changed;
}

}  // namespace

bool SliderInt(const char* label, int* value, int min, int max, const char* format) {
  return sliderFamily<int>(label, value, min, max, format);
}

bool SliderFloat(const char* label, float* value, float min, float max, const char* format) {
  return sliderFamily<float>(label, value, min, max, format);
}

// An upright slider with the least value at the bottom; its label serves for the id and is not
// drawn. The coloured bar runs from the reset value to the current one, so it shows the deviation
// from the default.
bool VSliderFloat(const char* idLabel, float* value, float min, float max, const ImVec2& size, float resetValue) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return false;
  const ImGuiID id = window->GetID(idLabel);
  Item item;
  if (!addItem(item, id, size, ImGuiButtonFlags_PressedOnClick)) return false;
  const float r = std::round(0.36f * frameHeight());
  const float top = item.box.Min.y + r, bottom = item.box.Max.y - r;
  const float centreX = (item.box.Min.x + item.box.Max.x) * 0.5f;
  bool changed = false;
  if (item.hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
    if (*value != resetValue) {
      *value = resetValue;
      changed = true;
    }
  } else if (item.held && bottom > top) {
    // Screen y grows downwards, so the distance is measured up from the bottom. With a track from
    // 10 to 110 and the pointer at 35 this is 0.75, which between -12 and 12 gives 6.
    const float t = std::clamp((bottom - ImGui::GetIO().MousePos.y) / (bottom - top), 0.0f, 1.0f);
    const float newValue = min + (max - min) * t;
    if (newValue != *value) {
      *value = newValue;
      changed = true;
    }
  }
  if (changed) ImGui::MarkItemEdited(id);
  // The inverse of the drag calculation: 6 between -12 and 12 lands at 35 again on that track.
  // Without a proper range everything sits at the bottom.
  auto position = [&](float v) {
    if (!(min < max)) return bottom;
    return bottom - (bottom - top) * std::clamp((v - min) / (max - min), 0.0f, 1.0f);
  };
  ImDrawList* draw = window->DrawList;
  draw->AddRectFilled(ImVec2(centreX - 2, top), ImVec2(centreX + 2, bottom), trackColour(), 2.0f);
  const float valueY = position(*value), resetY = position(resetValue);
  // The value may lie on either side of the reset point, and the rectangle needs its upper corner
  // first, hence the ordering.
  draw->AddRectFilled(ImVec2(centreX - 2, std::min(valueY, resetY)), ImVec2(centreX + 2, std::max(valueY, resetY)),
                      accentColour(), 2.0f);
  drawKnob(draw, ImVec2(centreX, valueY), r * (item.held ? 1.06f : 1.0f));
  return changed;
}

// Draws the closed button and, while its list is open, begins that list. Only when it returns true
// may the caller add entries, and it must then call EndPopUpButton; after false it must not.
bool BeginPopUpButton(const char* label, const char* preview, float widthArg) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return false;
  const ImGuiStyle& style = ImGui::GetStyle();
  const char* labelEnd = ImGui::FindRenderedTextEnd(label);
  float width = widthArg;
  if (width == 0.0f)
    width = ImGui::CalcItemWidth();
  else if (width < 0.0f)
    width = width + ImGui::GetContentRegionAvail().x + 1.0f;
  const float height = frameHeight();
  Item item;
  if (!addFramedItem(item, label, labelEnd, width, 0)) return false;
  const ImRect& frame = item.box;
  const ImGuiID id = item.id;
  const bool hovered = item.hovered, held = item.held, pressed = item.pressed;
  // Built the way Dear ImGui's own combo builds it, because BeginComboPopup and EndCombo are used
  // for the list.
  const ImGuiID popupId = ImHashStr("##ComboPopup", 0, id);
  bool open = ImGui::IsPopupOpen(popupId, ImGuiPopupFlags_None);
  if (pressed && !open) {
    ImGui::OpenPopupEx(popupId, ImGuiPopupFlags_None);
    open = true;
  }
  ImDrawList* draw = window->DrawList;
  const float rounding = height * 0.5f;
  lightShadow(draw, frame.Min, frame.Max, rounding);
  // An open list keeps the button in its pressed shade, even after the mouse button is released.
  draw->AddRectFilled(frame.Min, frame.Max, neutralFill(hovered, held || open), rounding);
  draw->AddRect(frame.Min, frame.Max, isDark() ? fadedWhite(20.4f) : fadedBlack(35.7f), rounding, 0, 0.75f);
  const ImVec2 textPos(frame.Min.x + style.FramePadding.x + 4, frame.Min.y + style.FramePadding.y);
  // Cuts a long preview short before the arrows: in a frame of 20 the last 16 stay free of text.
  const ImVec4 clip(frame.Min.x, frame.Min.y, frame.Max.x - 0.8f * height, frame.Max.y);
  if (preview != nullptr)
    draw->AddText(ImGui::GetFont(), ImGui::GetFontSize(), textPos, textColour(), preview, nullptr, 0.0f, &clip);
  const float u = height, cx = frame.Max.x - 0.48f * u, cy = frame.Min.y + height * 0.5f;
  const ImU32 chevron = textColour(0.75f);
  const ImVec2 up[3] = {ImVec2(cx - 0.13f * u, cy - 0.06f * u), ImVec2(cx, cy - 0.16f * u),
                        ImVec2(cx + 0.13f * u, cy - 0.06f * u)};
  const ImVec2 down[3] = {ImVec2(cx - 0.13f * u, cy + 0.06f * u), ImVec2(cx, cy + 0.16f * u),
                          ImVec2(cx + 0.13f * u, cy + 0.06f * u)};
  draw->AddPolyline(up, 3, chevron, 0, 1.5f);
  draw->AddPolyline(down, 3, chevron, 0, 1.5f);
  labelBeside(draw, frame.Max.x + style.ItemInnerSpacing.x, frame, label, labelEnd);
  if (!open) return false;
  // With several desktop windows enabled, this gives the list a window above the tool windows. The
  // result can still be false, and is passed on so the caller skips its entries.
  return BeginPopupInFront(popupId, [&] { return ImGui::BeginComboPopup(popupId, frame, ImGuiComboFlags_None); });
}

void EndPopUpButton() { ImGui::EndCombo(); }

// A ready-made list over fixed texts. An index out of range shows an empty preview and marks no
// entry; choosing the current entry again is not reported as a change.
bool PopUpButton(const char* label, int* index, const char* const items[], int count) {
  const char* preview = (*index >= 0 && *index < count) ? items[*index] : "";
  if (!BeginPopUpButton(label, preview)) return false;
  bool changed = false;
  for (int i = 0; i < count; ++i) {
    // The position is part of each entry's id, so entries with equal text remain separate.
    ImGui::PushID(i);
    const bool selected = i == *index;
    if (ImGui::Selectable(items[i], selected) && !selected) {
      *index = i;
      changed = true;
    }
    // Puts the focus on the current entry as the list appears, so keyboard navigation starts from
    // there.
    if (selected) ImGui::SetItemDefaultFocus();
    ImGui::PopID();
  }
  EndPopUpButton();
  if (changed) ImGui::MarkItemEdited(ImGui::GetItemID());
  return changed;
}

// Returns whether the section is open, not whether it was clicked. The state is kept in the
// window's storage, and `defaultOpen` counts only until an entry exists.
bool Disclosure(const char* label, bool defaultOpen) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImGuiID id = window->GetID(label);
  ImGuiStorage* storage = window->DC.StateStorage;
  bool* open = storage->GetBoolRef(id, defaultOpen);
  // The state is read before this test and returned even if nothing is drawn, so a skipped or
  // clipped heading does not look closed to its caller.
  if (window->SkipItems) return *open;
  const ImGuiStyle& style = ImGui::GetStyle();
  const char* labelEnd = ImGui::FindRenderedTextEnd(label);
  const float height = frameHeight();
  const float width = 0.7f * height + style.ItemInnerSpacing.x + ImGui::CalcTextSize(label, labelEnd).x;
  Item item;
  if (!addItem(item, id, ImVec2(width, height))) return *open;
  if (item.pressed) *open = !*open;
  const float t = animate(storage, id + 1, *open, *open);
  const float cx = item.box.Min.x + 0.35f * height, cy = item.box.Min.y + height * 0.5f, s = 0.14f * height;
  const float angle = t * static_cast<float>(M_PI) * 0.5f, cosA = std::cos(angle), sinA = std::sin(angle);
  // Rotates a point about the arrow's centre. At rest the tip points right; at a full quarter turn
  // the tip at (s/2, 0) moves to (0, s/2), which is downwards on the screen.
  auto turned = [&](float x, float y) { return ImVec2(cx + x * cosA - y * sinA, cy + x * sinA + y * cosA); };
  const ImVec2 points[3] = {turned(-s / 2, -s), turned(s / 2, 0), turned(-s / 2, s)};
  ImDrawList* draw = window->DrawList;
  draw->AddPolyline(points, 3, textColour(item.hovered ? 1.0f : 0.7f), 0, 1.6f);
  draw->AddText(
      ImVec2(item.box.Min.x + 0.7f * height + style.ItemInnerSpacing.x, item.box.Min.y + style.FramePadding.y),
      textColour(), label, labelEnd);
  return *open;
}

// Here the caller owns the state and the result means toggled, unlike the other overload. The
// value is written to the storage first, under the same id, so it overrides whatever was kept
// there and the default passed on has no effect.
bool Disclosure(const char* label, bool* open) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImGuiID id = window->GetID(label);
  window->DC.StateStorage->SetBool(id, *open);
  const bool before = *open;
  *open = Disclosure(label, before);
  return *open != before;
}

std::string grouped(uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when the digits left, this one included, form whole groups of
    // three. For 143360 that holds at index 3, giving 143,360; the test for index 0 prevents a
    // leading comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Fills each line greedily and keeps the line breaks already in the text. With one unit per
// character and a width of 5, "aa bb cc" becomes "aa bb" and "cc". An empty text gives an empty
// result, and a final line break is kept.
std::string wrapAtSpaces(const std::string& text, float width, const std::function<float(std::string_view)>& measure) {
  std::string out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    // One paragraph, word by word.
    std::string line;
    // Needed besides `line` because the first word may be empty: in a paragraph with a leading
    // space, testing for an empty line would lose that space.
    bool lineHasWord = false;
    // The bound includes `end`, so a trailing space yields a last empty word and is kept where it
    // fits; repeated spaces survive the same way.
    for (size_t at = start; at <= end;) {
      size_t space = text.find(' ', at);
      // Stops the word at the paragraph's end when the next space lies in a later paragraph.
      if (space == std::string::npos || space > end) space = end;
      const std::string_view word(text.data() + at, space - at);
      if (!lineHasWord) {
        // The first word of a line is taken without measuring, so one that is too wide is placed
        // whole and the loop still moves on.
        line.assign(word);
        lineHasWord = true;
      } else {
        std::string longer = line + " ";
        longer.append(word);
        // The joined line is measured as a whole, with its spaces, and a line exactly as wide as
        // the limit still fits.
        if (measure(longer) <= width) {
          line = std::move(longer);
        } else {
          // The line break takes the place of the space between the two words.
          out += line + "\n";
          line.assign(word);
        }
      }
      at = space + 1;
    }
    out += line;
    if (end == text.size()) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

void TextWrappedAtSpaces(const std::string& text, float width) {
  const std::string wrapped = wrapAtSpaces(text, width, [](std::string_view part) {
    // A view has no terminating zero, so both ends are passed.
    return ImGui::CalcTextSize(part.data(), part.data() + part.size()).x;
  });
  // Printed without format handling, so a percent sign in the text appears as it is.
  ImGui::TextUnformatted(wrapped.c_str());
}

}  // namespace k7m::native::ui
