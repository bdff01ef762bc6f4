/*
 * Exercises the widgets by drawing them in a headless Dear ImGui session and feeding it mouse
 * input, apart from the wrapping test, which needs no window. Most tests wrap their widget calls
 * in a closure from inWindow and draw one frame first, because item positions are known only after
 * a widget has been laid out. The closure stores those positions and the results in the test's
 * locals by reference. The test then aims the mouse at the stored positions, draws again and
 * checks the values. Input has no effect until another frame is drawn.
 */
#include "app/ui/widgets.h"

#include <gtest/gtest.h>

#include "app/ui/window_frame.h"
#include "app/headless_ui.h"

namespace ui = k7m::native::ui;

namespace {

// Draws a plain window at a fixed place and the given widgets inside it.
std::function<void()> inWindow(const std::function<void()>& body, const char* name = "Test") {
  // The copy capture keeps body alive after the caller's temporary is gone. The name is copied
  // only as a pointer, and locals that body holds by reference must outlive the returned closure.
  return [=] {
    ImGui::SetNextWindowPos(ImVec2(10, 10), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(600, 400), ImGuiCond_Always);
    ImGui::Begin(name, nullptr, ImGuiWindowFlags_NoTitleBar);
    body();
    ImGui::End();
  };
}

// Lines break at spaces only, whatever punctuation a word holds.
TEST(Widgets, TextWrapsAtSpacesOnly) {
  // Every character counts as 1 wide, so the widths below are in characters: "holds 143,360" is 5
  // + 1 + 7 = 13, which fits in 13 but not in 10. A word wider than the limit, such as "a.b,c;d"
  // in 3, stays whole.
  const auto characters = [](std::string_view part) { return static_cast<float>(part.size()); };
  const struct {
    std::string text;
    float width;
    std::string wrapped;
  } cases[] = {
      {"holds 143,360 bytes", 10, "holds\n143,360\nbytes"},
      {"holds 143,360 bytes", 13, "holds 143,360\nbytes"},
      {"a.b,c;d e", 3, "a.b,c;d\ne"},
      {"one two\n\nthree four", 9, "one two\n\nthree\nfour"},
      {"fits", 40, "fits"},
      {"", 10, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ui::wrapAtSpaces(c.text, c.width, characters), c.wrapped) << c.text;
}

TEST(Widgets, SliderIntFollowsTheMouseAlongItsTrackAndKeepsRoomForItsValue) {
  HeadlessUi ui_;
  int value = 0;
  ImRect frame;
  bool changed = false;
  auto draw = inWindow([&] {
    ImGui::SetNextItemWidth(300);
    changed |= ui::SliderInt("Level", &value, 0, 100, "%d%%");
    // Built from the requested width rather than the item's maximum, so that the rectangle covers
    // just the track and the value text.
    frame = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMin() + ImVec2(300, ImGui::GetFrameHeight()));
  });
  ui_.frame(draw);
  // The track is inset by r at both ends. A frame height of 21 gives round(7.56) = 8. On the
  // right, room for "100%", the widest value, also comes off.
  const float r = std::round(0.36f * ImGui::GetFrameHeight());
  const float trackLeft = frame.Min.x + r;
  const float trackRight = frame.Max.x - (ImGui::CalcTextSize("100%").x + ImGui::GetStyle().ItemInnerSpacing.x) - r;
  const float y = frame.GetCenter().y;
  ui_.moveTo(ImVec2((trackLeft + trackRight) / 2, y));
  ui_.frame(draw);
  ui_.press();
  ui_.frame(draw);
  EXPECT_EQ(value, 50);
  EXPECT_TRUE(changed);
  // The track ends before the value's text, so the far end is reached there.
  ui_.moveTo(ImVec2(trackRight, y));
  ui_.frame(draw);
  EXPECT_EQ(value, 100);
  // The button is still held, so the slider keeps following the pointer outside its frame and the
  // value stops at the maximum.
  ui_.moveTo(ImVec2(frame.Max.x + 50, y));
  ui_.frame(draw);
  EXPECT_EQ(value, 100);
  // Mouse positions are whole points; the value is the nearest integer.
  const float x = std::floor(trackLeft + (trackRight - trackLeft) * 0.3f);
  ui_.moveTo(ImVec2(x, y));
  ui_.frame(draw);
  // Computed from the floored x, not from 0.3: on a track 240 points long, one point is already
  // worth about 0.42.
  EXPECT_EQ(value, static_cast<int>(std::round(100.0 * (x - trackLeft) / (trackRight - trackLeft))));
  ui_.release();
  ui_.frame(draw);
}

TEST(Widgets, SliderFloatWithAnEmptyRangeSetsItsMinimum) {
  HeadlessUi ui_;
  float value = 3.0f;
  ImVec2 min;
  auto draw = inWindow([&] {
    ImGui::SetNextItemWidth(200);
    ui::SliderFloat("Empty", &value, 2.0f, 2.0f, "%.1f");
    min = ImGui::GetItemRectMin();
  });
  ui_.frame(draw);
  // The value starts at 3, outside the range, so reading 2 afterwards shows that the click wrote
  // it. A range of zero length gives no usable fraction along the track.
  ui_.click(min + ImVec2(60, 5), draw);
  EXPECT_EQ(value, 2.0f);
}

TEST(Widgets, SegmentedControlSharesItsWidth) {
  HeadlessUi ui_;
  int index = 0;
  ImVec2 start, end;
  bool changed = false;
  auto draw = inWindow([&] {
    start = ImGui::GetCursorScreenPos();
    changed |= ui::SegmentedControl("seg", &index, {"A", "BBBB"}, 0.0f);
    end = ImGui::GetItemRectMax();
  });
  ui_.frame(draw);
  // A width of 0 fits the control to its labels, each segment taking the widest one plus a frame
  // height. With a height of 21 and a label 28 wide, the total is 2 × 49 = 98, and the segment
  // centres lie at a quarter and three quarters of it.
  const float width = 2 * (ImGui::GetFrameHeight() + ImGui::CalcTextSize("BBBB").x);
  EXPECT_NEAR(end.x - start.x, width, 0.01f);
  ui_.click(ImVec2(start.x + width * 0.75f, start.y + 5), draw);
  EXPECT_EQ(index, 1);
  EXPECT_TRUE(changed);
  // The closure only ever ORs into this flag, so it must be cleared before the second click can
  // prove anything.
  changed = false;
  ui_.click(ImVec2(start.x + width * 0.25f, start.y + 5), draw);
  EXPECT_EQ(index, 0);
  EXPECT_TRUE(changed);
  // An empty list draws nothing and changes nothing.
  int untouched = 5;
  ui_.frame(inWindow([&] { EXPECT_FALSE(ui::SegmentedControl("none", &untouched, {}, 0.0f)); }));
  EXPECT_EQ(untouched, 5);
}

TEST(Widgets, PopUpButtonWithNoCurrentItemTakesTheChosenOne) {
  HeadlessUi ui_;
  int index = -1;
  const char* const items[] = {"One", "Two", "Three"};
  ImVec2 button;
  bool changed = false;
  auto draw = inWindow([&] {
    ImGui::SetNextItemWidth(150);
    changed |= ui::PopUpButton("List", &index, items, 3);
    button = ImGui::GetItemRectMin();
  });
  ui_.frame(draw);
  ui_.click(button + ImVec2(20, 5), draw);
  ui_.frame(draw);  // a list settles under its button in the frame after it appears
  ImGuiContext& g = *ImGui::GetCurrentContext();
  ASSERT_EQ(g.OpenPopupStack.Size, 1);
  ImGuiWindow* list = g.OpenPopupStack[0].Window;
  ASSERT_NE(list, nullptr);
  // The second row of the list.
  const float line = 13.0f + ImGui::GetStyle().ItemSpacing.y;
  // With a spacing of 4, a row step is 17 and the click lands 23 below the start of the contents,
  // inside the second row's text, which spans 17 to 30.
  const ImVec2 row = list->DC.CursorStartPos + ImVec2(10, line + 6);
  ui_.click(row, draw);
  EXPECT_EQ(index, 1);
  EXPECT_TRUE(changed);
  EXPECT_EQ(g.OpenPopupStack.Size, 0);
}

TEST(Widgets, SwitchAnimatesAcrossInAboutASeventyFourthOfASecond) {
  HeadlessUi ui_;
  bool on = false;
  ImVec2 min;
  ImGuiID id = 0;
  ImGuiWindow* window = nullptr;
  auto draw = inWindow([&] {
    ui::Switch("Power", &on);
    min = ImGui::GetItemRectMin();
    id = ImGui::GetItemID();
    window = ImGui::GetCurrentWindow();
  });
  ui_.frame(draw);
  // The knob's position is kept in the window's storage under the item's ID. The default of -1
  // tells a missing entry from a stored 0.
  EXPECT_EQ(window->StateStorage.GetFloat(id, -1.0f), 0.0f);
  ui_.moveTo(min + ImVec2(5, 5));
  ui_.frame(draw);
  ui_.press();
  ui_.frame(draw);
  ui_.release();
  ui_.frame(draw);  // the click lands on release, and the knob starts moving
  EXPECT_TRUE(on);
  float t = window->StateStorage.GetFloat(id, -1.0f);
  // This matches 14 units a second in frames of 1/60 s. Four frames give 56/60, and a fifth would
  // give 70/60, which is held at 1.
  EXPECT_NEAR(t, 14.0f / 60.0f, 1e-5f);
  for (int i = 0; i < 3; ++i) ui_.frame(draw);
  EXPECT_NEAR(window->StateStorage.GetFloat(id, -1.0f), 56.0f / 60.0f, 1e-5f);
  ui_.frame(draw);
  EXPECT_EQ(window->StateStorage.GetFloat(id, -1.0f), 1.0f);  // stops at the end
}

TEST(Widgets, VSliderFillsFromItsResetValueAndADoubleClickReturnsThere) {
  HeadlessUi ui_;
  float gain = -6.0f;
  ImRect box;
  bool changed = false;
  auto draw = inWindow([&] {
    changed |= ui::VSliderFloat("##band", &gain, -12.0f, 12.0f, ImVec2(48.8f, 150.0f), 0.0f);
    box = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  });
  ui_.frame(draw);
  // The tolerance is tight enough to catch a width rounded to 49.
  EXPECT_NEAR(box.GetWidth(), 48.8f, 0.01f);
  EXPECT_NEAR(box.GetHeight(), 150.0f, 0.01f);
  // Dragging to the top sets the maximum.
  const float r = std::round(0.36f * ImGui::GetFrameHeight());
  ui_.moveTo(ImVec2(box.GetCenter().x, box.GetCenter().y));
  ui_.frame(draw);
  ui_.press();
  ui_.frame(draw);
  // The middle of -12 to 12 is 0, so pressing at the centre moves the gain there from -6.
  EXPECT_NEAR(gain, 0.0f, 1e-4f);
  // This is 20 points above the track's upper end, so the value is clamped and can be compared
  // exactly.
  ui_.moveTo(ImVec2(box.GetCenter().x, box.Min.y + r - 20));
  ui_.frame(draw);
  EXPECT_EQ(gain, 12.0f);
  ui_.release();
  ui_.frame(draw);
  changed = false;
  // A double click resets it; its first press already moves the knob.
  ui_.moveTo(ImVec2(box.GetCenter().x, box.Min.y + 40));
  // With r = 8 the track is 134 long, and this point lies 32 below its top: 12 - 24 × 32 / 134 is
  // about 6.3. The final 0 can therefore come only from the reset.
  ui_.frame(draw);
  for (int i = 0; i < 2; ++i) {
    ui_.press();
    ui_.frame(draw);
    ui_.release();
    ui_.frame(draw);
  }
  EXPECT_EQ(gain, 0.0f);
  EXPECT_TRUE(changed);
}

TEST(Widgets, DisclosureUsesItsDefaultOnlyOnFirstAppearance) {
  HeadlessUi ui_;
  bool open = false;
  ImVec2 min;
  bool defaultOpen = true;
  auto draw = inWindow([&] {
    open = ui::Disclosure("Details", defaultOpen);
    min = ImGui::GetItemRectMin();
  });
  ui_.frame(draw);
  EXPECT_TRUE(open);
  defaultOpen = false;  // a later default changes nothing
  ui_.frame(draw);
  EXPECT_TRUE(open);
  ui_.click(min + ImVec2(4, 4), draw);
  EXPECT_FALSE(open);
  // The pointer form reports changes and writes the caller's flag in first.
  bool flag = true;
  bool reported = true;
  // Starting from true, the result proves that the call ran and reported no change on first
  // appearance, although the flag was already open.
  ui_.frame(inWindow([&] { reported = ui::Disclosure("Other", &flag); }));
  EXPECT_FALSE(reported);
  EXPECT_TRUE(flag);
}

TEST(Widgets, CheckboxAndRadioButtons) {
  HeadlessUi ui_;
  bool checked = false;
  int choice = 0;
  ImVec2 box, radio;
  auto draw = inWindow([&] {
    ui::Checkbox("Check", &checked);
    box = ImGui::GetItemRectMax() - ImVec2(2, 2);  // on the label: the whole item takes the click
    ui::RadioButton("Second", &choice, 2);
    radio = ImGui::GetItemRectMin() + ImVec2(3, 5);
  });
  ui_.frame(draw);
  ui_.click(box, draw);
  EXPECT_TRUE(checked);
  ui_.click(radio, draw);
  EXPECT_EQ(choice, 2);
}

TEST(Widgets, NothingHappensInAWindowThatSkipsItsItems) {
  HeadlessUi ui_;
  ui_.frame([] {
    // A collapsed window makes Dear ImGui skip its items, but End must still be called to match
    // Begin.
    ImGui::SetNextWindowCollapsed(true, ImGuiCond_Always);
    ImGui::Begin("Collapsed");
    bool b = false;
    int i = 0;
    float f = 0;
    EXPECT_FALSE(ui::Button("B"));
    EXPECT_FALSE(ui::Checkbox("C", &b));
    EXPECT_FALSE(ui::Switch("S", &b));
    EXPECT_FALSE(ui::SliderInt("I", &i, 0, 9));
    EXPECT_FALSE(ui::SliderFloat("F", &f, 0, 1));
    EXPECT_FALSE(ui::BeginPopUpButton("P", "x"));
    ImGui::End();
  });
}

}  // namespace
