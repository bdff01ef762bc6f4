#include "app/ui/window_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/headless_ui.h"

namespace ui = k7m::native::ui;

namespace {

TEST(WindowFrame, TheTitleBarIsTwentyEightPointsHigh) {
  HeadlessUi ui_;
  float height = 0, padding = 0;
  ui_.frame([&] {
    ui::BeginWindow("Tool");
    height = ImGui::GetCurrentWindow()->TitleBarHeight;
    padding = ImGui::GetStyle().FramePadding.y;
    ImGui::End();
  });
  ASSERT_EQ(ImGui::GetFontSize(), 13.0f);
  EXPECT_FLOAT_EQ(height, 28.0f);  // 13 + 2 × 7.5
  EXPECT_FLOAT_EQ(padding, 4.0f);  // the content keeps the usual padding
}

TEST(WindowFrame, ZoomingTwiceRestoresPositionAndSize) {
  HeadlessUi ui_;
  bool open = true;
  ImGuiWindow* window = nullptr;
  auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(100, 120), ImGuiCond_Once);
    ImGui::SetNextWindowSize(ImVec2(300, 200), ImGuiCond_Once);
    ui::BeginWindow("Zoomable", &open);
    window = ImGui::GetCurrentWindow();
    ImGui::End();
  };
  ui_.frame(draw);
  ui_.frame(draw);
  const ImVec2 zoom(100 + 18 + 40, 120 + 14);
  ui_.click(zoom, draw);
  ui_.frame(draw);
  EXPECT_EQ(window->Pos, ImVec2(0, 0));
  EXPECT_EQ(window->Size, ImGui::GetMainViewport()->WorkSize);
  ui_.click(ImVec2(18 + 40, 14), draw);
  ui_.frame(draw);
  EXPECT_EQ(window->Pos, ImVec2(100, 120));
  EXPECT_EQ(window->Size, ImVec2(300, 200));
  // The close button clears the caller's flag; minimise collapses.
  ui_.click(ImVec2(100 + 18 + 20, 120 + 14), draw);
  ui_.frame(draw);  // collapsing takes effect at the window's next begin
  EXPECT_TRUE(window->Collapsed);
  ui_.click(ImVec2(100 + 18, 120 + 14), draw);
  EXPECT_FALSE(open);
}

TEST(WindowFrame, AWindowWithoutAnOpenFlagCannotBeClosedOrZoomedWhenFixed) {
  HeadlessUi ui_;
  ImGuiWindow* window = nullptr;
  auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(50, 50), ImGuiCond_Always);
    ui::BeginWindow("Fixed", nullptr, ImGuiWindowFlags_AlwaysAutoResize);
    ImGui::TextUnformatted("content");
    window = ImGui::GetCurrentWindow();
    ImGui::End();
  };
  ui_.frame(draw);
  ui_.frame(draw);
  const ImVec2 size = window->Size;
  ui_.click(ImVec2(50 + 18, 50 + 14), draw);       // close
  ui_.click(ImVec2(50 + 18 + 40, 50 + 14), draw);  // zoom
  ui_.frame(draw);
  EXPECT_TRUE(window->Active);
  EXPECT_EQ(window->Size, size);
}

TEST(WindowFrame, TheWheelDoesNotScrollAnInactiveWindow) {
  HeadlessUi ui_;
  ImGuiWindow* tall = nullptr;
  auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(10, 10), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(200, 200), ImGuiCond_Always);
    ui::BeginWindow("Tall");
    for (int i = 0; i < 100; ++i) ImGui::Text("Line %d", i);
    tall = ImGui::GetCurrentWindow();
    ImGui::End();
    ImGui::SetNextWindowPos(ImVec2(400, 10), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(200, 200), ImGuiCond_Always);
    ui::BeginWindow("Other");
    ImGui::End();
  };
  ui_.frame(draw);
  ImGui::FocusWindow(ImGui::FindWindowByName("Other"));
  ui_.moveTo(ImVec2(100, 150));
  ui_.frame(draw);
  ImGui::GetIO().AddMouseWheelEvent(0, -3);
  ui_.frame(draw);
  ui_.frame(draw);
  EXPECT_EQ(tall->Scroll.y, 0.0f);
  ImGui::FocusWindow(tall);
  ui_.frame(draw);
  ImGui::GetIO().AddMouseWheelEvent(0, -3);
  ui_.frame(draw);
  ui_.frame(draw);
  EXPECT_GT(tall->Scroll.y, 0.0f);
}

// The first click into an inactive window activates it and reaches its
// target: a button presses, a tab opens, a field takes the keys typed next.
TEST(WindowFrame, AClickIntoAnInactiveWindowReachesWhatItWasAimedAt) {
  HeadlessUi ui_;
  int pressed = 0;
  bool secondTab = false;
  char text[32] = "";
  ImRect button, tab, field;
  auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(10, 10), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(300, 200), ImGuiCond_Always);
    ui::BeginWindow("Tool");
    if (ImGui::Button("Press")) ++pressed;
    button = ImGui::GetCurrentContext()->LastItemData.Rect;
    ImGui::InputText("##field", text, sizeof text);
    field = ImGui::GetCurrentContext()->LastItemData.Rect;
    if (ImGui::BeginTabBar("##tabs")) {
      if (ImGui::BeginTabItem("One")) ImGui::EndTabItem();
      secondTab = ImGui::BeginTabItem("Two");
      tab = ImGui::GetCurrentContext()->LastItemData.Rect;
      if (secondTab) ImGui::EndTabItem();
      ImGui::EndTabBar();
    }
    ImGui::End();
    ImGui::SetNextWindowPos(ImVec2(400, 10), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(200, 200), ImGuiCond_Always);
    ui::BeginWindow("Other");
    ImGui::End();
  };
  ImGuiContext& g = *ImGui::GetCurrentContext();
  auto leaveFor = [&](const char* name) {
    ImGui::FocusWindow(ImGui::FindWindowByName(name));
    ui_.frame(draw);
    ui_.frame(draw);
  };
  ui_.frame(draw);
  leaveFor("Other");
  ui_.click(button.GetCenter(), draw);
  ui_.frame(draw);
  EXPECT_EQ(pressed, 1);
  EXPECT_STREQ(g.NavWindow->Name, "Tool");

  leaveFor("Other");
  ui_.click(tab.GetCenter(), draw);
  ui_.frame(draw);
  EXPECT_TRUE(secondTab);

  leaveFor("Other");
  ui_.click(field.GetCenter(), draw);
  ui_.frame(draw);
  ImGui::GetIO().AddInputCharactersUTF8("300L");
  ui_.frame(draw);
  EXPECT_STREQ(text, "300L");
}

TEST(WindowFrame, ATitleBarClickActivatesAndCanDragAtOnce) {
  HeadlessUi ui_;
  ImGuiWindow* first = nullptr;
  auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(10, 10), ImGuiCond_Once);
    ImGui::SetNextWindowSize(ImVec2(200, 100), ImGuiCond_Once);
    ui::BeginWindow("First");
    first = ImGui::GetCurrentWindow();
    ImGui::End();
    ImGui::SetNextWindowPos(ImVec2(400, 10), ImGuiCond_Once);
    ImGui::SetNextWindowSize(ImVec2(200, 100), ImGuiCond_Once);
    ui::BeginWindow("Second");
    ImGui::End();
  };
  ui_.frame(draw);
  ImGui::FocusWindow(ImGui::FindWindowByName("Second"));
  ui_.moveTo(ImVec2(150, 20));
  ui_.frame(draw);
  ui_.press();
  ui_.frame(draw);
  ui_.moveTo(ImVec2(180, 60));
  ui_.frame(draw);
  ui_.frame(draw);
  ui_.release();
  ui_.frame(draw);
  EXPECT_EQ(ImGui::GetCurrentContext()->NavWindow, first);
  EXPECT_EQ(first->Pos, ImVec2(40, 50));
}

// The main window's toolbar and status bar, as the program draws them.
void drawBars() {
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoSavedSettings;
  if (ImGui::BeginViewportSideBar("##Top", ImGui::GetMainViewport(), ImGuiDir_Up, 40.0f, flags)) ImGui::End();
  if (ImGui::BeginViewportSideBar("##Bottom", ImGui::GetMainViewport(), ImGuiDir_Down, 24.0f, flags)) ImGui::End();
}

TEST(WindowFrame, KeepOnMonitorFitsATallWindowBetweenTheBars) {
  // The work area runs from 40 (under the toolbar) to 1056 (over the status
  // bar); a window may take all but 16 points of it.
  struct Case {
    const char* name;
    float top, height;
    float keptTop, keptHeight;
  };
  const Case cases[] = {
      {"Tall", 100, 2000, 56, 1000},  // cut to fit and moved up to end over the status bar
      {"Low", 1000, 1040, 56, 1000},  // opened low: moved up, never under the toolbar
      {"Short", 300, 500, 300, 500},  // fits: left alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessUi ui_(ImVec2(1920, 1080));
    ImGuiWindow* window = nullptr;
    bool keep = false;
    auto draw = [&] {
      drawBars();
      ImGui::SetNextWindowPos(ImVec2(30, c.top), ImGuiCond_Once);
      ImGui::SetNextWindowSize(ImVec2(400, c.height), ImGuiCond_Once);
      if (keep) ui::KeepOnMonitor(c.name);
      ImGui::Begin(c.name);
      window = ImGui::GetCurrentWindow();
      ImGui::End();
    };
    ui_.frame(draw);
    ui_.frame(draw);
    ASSERT_EQ(window->Size.y, c.height);
    keep = true;
    for (int i = 0; i < 3; ++i) ui_.frame(draw);
    EXPECT_EQ(window->Size.y, c.keptHeight);
    EXPECT_EQ(window->Pos, ImVec2(30, c.keptTop));
    EXPECT_LE(window->Pos.y + window->Size.y, 1056.0f);
  }
}

TEST(WindowFrame, KeepOnMonitorOpensAnAutoSizedWindowInsideTheMainWindow) {
  // The drives window with its inspector, taller than the main window: while
  // it lies in the main window it fits there and scrolls, however large the
  // monitor under the main window is.
  HeadlessUi ui_(ImVec2(1280, 720));
  ImGuiPlatformMonitor monitor;
  monitor.MainPos = monitor.WorkPos = ImVec2(0, 0);
  monitor.MainSize = monitor.WorkSize = ImVec2(1920, 1200);
  ImGui::GetPlatformIO().Monitors.push_back(monitor);
  ImGuiWindow* window = nullptr;
  auto draw = [&] {
    drawBars();
    ImGui::SetNextWindowPos(ImVec2(30, 60), ImGuiCond_Once);
    ui::KeepOnMonitor("Drives");
    ImGui::Begin("Drives", nullptr, ImGuiWindowFlags_AlwaysAutoResize);
    window = ImGui::GetCurrentWindow();
    ImGui::Dummy(ImVec2(772, 900));
    ImGui::End();
  };
  for (int i = 0; i < 4; ++i) ui_.frame(draw);
  EXPECT_LE(window->Pos.y + window->Size.y, 720.0f - 24.0f);
  EXPECT_GE(window->Pos.y, 40.0f);
  EXPECT_GT(window->ScrollMax.y, 0.0f);
}

TEST(WindowFrame, DialogAnchorFollowsItsWindowOnlyWhileFresh) {
  HeadlessUi ui_;
  ui::DialogAnchor anchor;
  ImVec2 dialogCentre;
  ImVec2 ownerPos(400, 300);
  bool noting = true;
  bool showDialog = false;
  auto draw = [&] {
    ImGui::SetNextWindowPos(ownerPos, ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(200, 100), ImGuiCond_Always);
    ImGui::Begin("Owner");
    if (noting) anchor.note();
    ImGui::End();
    if (showDialog) {
      anchor.placeNext();
      ImGui::SetNextWindowSize(ImVec2(80, 40), ImGuiCond_Always);
      ImGui::Begin("Dialog");
      dialogCentre = ImGui::GetWindowPos() + ImGui::GetWindowSize() * 0.5f;
      ImGui::End();
    }
  };
  ui_.frame(draw);
  showDialog = true;
  ui_.frame(draw);
  EXPECT_EQ(dialogCentre, ImVec2(500, 350));
  showDialog = false;
  noting = false;
  ui_.frame(draw);
  ui_.frame(draw);
  showDialog = true;
  ui_.frame(draw);
  EXPECT_EQ(dialogCentre, ImGui::GetMainViewport()->GetCenter());

  // An owner at the display's edge keeps its question whole on the display;
  // one the display does not show at all asks from the middle.
  struct Case {
    ImVec2 owner;
    ImVec2 centre;
  };
  for (const Case& c : {Case{ImVec2(1150, 700), ImVec2(1280 - 240, 800 - 120)},
                        Case{ImVec2(1500, 300), ImGui::GetMainViewport()->GetWorkCenter()}}) {
    ownerPos = c.owner;
    showDialog = false;
    noting = true;
    ui_.frame(draw);
    showDialog = true;
    ui_.frame(draw);
    EXPECT_EQ(dialogCentre, c.centre) << c.owner.x;
  }
}

// Two questions asked in the same frame, both before either is drawn: the
// second waits for the first to be answered rather than taking its place,
// and comes up once it has been.
TEST(WindowFrame, TheSecondOfTwoQuestionsAskedInOneFrameWaitsForTheFirst) {
  HeadlessUi ui_;
  bool askFirst = false, askSecond = false, answerFirst = false;
  std::vector<std::string> shown;
  auto draw = [&] {
    shown.clear();
    if (askFirst && ui::OpenQuestion("First")) askFirst = false;
    if (askSecond && ui::OpenQuestion("Second")) askSecond = false;
    for (const char* title : {"First", "Second"}) {
      if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) continue;
      shown.emplace_back(title);
      if (answerFirst && std::string(title) == "First") ImGui::CloseCurrentPopup();
      ImGui::EndPopup();
    }
    ui::KeepQuestionInFront();
  };
  ui_.frame(draw);
  askFirst = askSecond = true;
  for (int i = 0; i < 3; ++i) {
    ui_.frame(draw);
    EXPECT_EQ(shown, std::vector<std::string>{"First"}) << "frame " << i;
  }
  EXPECT_FALSE(askFirst);
  EXPECT_TRUE(askSecond) << "the second question was taken as asked while the first stood open";
  answerFirst = true;
  ui_.frame(draw);
  answerFirst = false;
  for (int i = 0; i < 3 && shown != std::vector<std::string>{"Second"}; ++i) ui_.frame(draw);
  EXPECT_EQ(shown, std::vector<std::string>{"Second"});
  EXPECT_FALSE(askSecond);
}

// An item's tooltip in front waits for the pointer to rest on the item for
// the tooltip delay, as Dear ImGui's own do: none in the frames before it,
// one after; none once the pointer has left.
TEST(WindowFrame, AnItemsTooltipWaitsForThePointerToRest) {
  HeadlessUi ui_;
  auto draw = [] {
    ImGui::SetNextWindowPos(ImVec2(10, 10), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(300, 200), ImGuiCond_Always);
    ui::BeginWindow("Tips");
    ImGui::Button("Format", ImVec2(120, 30));
    ui::SetItemTooltipInFront("Order, align, indent and capitalise the lines");
    ImGui::End();
  };
  const auto tooltipShown = [] {
    for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
      if ((w->Flags & ImGuiWindowFlags_Tooltip) != 0 && w->Active) return true;
    return false;
  };
  ui_.frame(draw);
  ImGui::FocusWindow(ImGui::FindWindowByName("Tips"));
  ui_.frame(draw);
  const ImGuiWindow* tips = ImGui::FindWindowByName("Tips");
  ASSERT_NE(tips, nullptr);
  ui_.moveTo(ImVec2(tips->DC.CursorStartPos.x + 40, tips->DC.CursorStartPos.y + 12));
  const float delay = std::max(ImGui::GetStyle().HoverDelayShort, ImGui::GetStyle().HoverStationaryDelay);
  int frame = 0;
  for (; frame * ImGui::GetIO().DeltaTime < delay - 0.02f; ++frame) {
    ui_.frame(draw);
    EXPECT_FALSE(tooltipShown()) << "shown " << frame * ImGui::GetIO().DeltaTime << " s after the pointer came";
  }
  for (int more = 0; more < 20 && !tooltipShown(); ++more) ui_.frame(draw);
  EXPECT_TRUE(tooltipShown()) << "never shown";
  ui_.moveTo(ImVec2(250, 180));
  ui_.frame(draw);
  ui_.frame(draw);
  EXPECT_FALSE(tooltipShown()) << "shown with the pointer gone";
}

TEST(WindowFrame, HoverTestIsClippedAndBelongsToTheCurrentWindow) {
  HeadlessUi ui_;
  bool inside = false, outside = false;
  auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(10, 10), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(200, 200), ImGuiCond_Always);
    ui::BeginWindow("Hover");
    inside = ui::IsHoveringRect(ImVec2(50, 50), ImVec2(100, 100));
    outside = ui::IsHoveringRect(ImVec2(150, 150), ImVec2(400, 400));
    ImGui::End();
  };
  ui_.frame(draw);
  ImGui::FocusWindow(ImGui::FindWindowByName("Hover"));
  ui_.moveTo(ImVec2(60, 60));
  ui_.frame(draw);
  EXPECT_TRUE(inside);
  ui_.moveTo(ImVec2(300, 300));  // in the rectangle but outside the window
  ui_.frame(draw);
  EXPECT_FALSE(outside);
}

}  // namespace

namespace {

// Tool windows as a settings file written on a larger display left them,
// drawn as the program draws them, between its toolbar and status bar on a
// 1280 by 800 display: the work area runs from 40 to 776.
struct RememberedWindows {
  explicit RememberedWindows(HeadlessUi& ui) : ui_(ui) {
    const char* ini =
        "[Window][Far]\nPos=1500,300\nSize=400,300\nCollapsed=0\n\n"
        "[Window][Low]\nPos=100,700\nSize=400,300\nCollapsed=0\n\n"
        "[Window][Tall]\nPos=300,400\nSize=500,900\nCollapsed=0\n\n";
    ImGui::LoadIniSettingsFromMemory(ini);
  }
  void frames(int count) {
    for (int i = 0; i < count; ++i) ui_.frame([this] { draw(); });
  }
  void draw() {
    drawBars();
    for (const char* name : {"Far", "Low"}) {
      ui::BeginWindow(name, nullptr, 0);
      ImGui::TextUnformatted(name);
      ImGui::End();
    }
    // Auto-sized, as the Display Settings are, and taller than the display.
    ui::BeginWindow("Tall", nullptr, ImGuiWindowFlags_AlwaysAutoResize);
    ImGui::Dummy(ImVec2(480, 1000));
    ImGui::End();
  }
  static ImRect rectOf(const char* name) {
    const ImGuiWindow* window = ImGui::FindWindowByName(name);
    return window != nullptr ? ImRect(window->Pos, window->Pos + window->Size) : ImRect();
  }
  HeadlessUi& ui_;
};

bool inside(const ImRect& rect, const ImRect& area) { return area.Contains(rect) && rect.GetWidth() > 0; }

}  // namespace

TEST(WindowFrame, WindowsRememberedOffTheDisplayComeBackWhole) {
  HeadlessUi ui_(ImVec2(1280, 800));
  RememberedWindows windows(ui_);
  windows.frames(4);
  const ImRect work(0, 40, 1280, 776);
  for (const char* name : {"Far", "Low", "Tall"})
    EXPECT_TRUE(inside(RememberedWindows::rectOf(name), work))
        << name << " at " << RememberedWindows::rectOf(name).Min.x << "," << RememberedWindows::rectOf(name).Min.y
        << " to " << RememberedWindows::rectOf(name).Max.x << "," << RememberedWindows::rectOf(name).Max.y;
  // Moved, not resized, where they fit; the tall one is cut to the area and scrolls.
  EXPECT_EQ(RememberedWindows::rectOf("Far").GetSize(), ImVec2(400, 300));
  EXPECT_EQ(RememberedWindows::rectOf("Low").GetSize(), ImVec2(400, 300));
  EXPECT_EQ(RememberedWindows::rectOf("Low").Min, ImVec2(100, 476));
  EXPECT_GE(RememberedWindows::rectOf("Tall").GetHeight(), 700.0f);
  EXPECT_GT(ImGui::FindWindowByName("Tall")->ScrollMax.y, 0.0f);
}

// Once in sight, a window stays where the user drags it, even partly off the
// display; when the displays change, it is brought back.
TEST(WindowFrame, AWindowIsBroughtBackAfterTheDisplaysChange) {
  HeadlessUi ui_(ImVec2(1920, 1200));
  RememberedWindows windows(ui_);
  ImGuiPlatformMonitor monitor;
  monitor.MainPos = monitor.WorkPos = ImVec2(0, 0);
  monitor.MainSize = monitor.WorkSize = ImVec2(1920, 1200);
  ImGui::GetPlatformIO().Monitors.push_back(monitor);
  windows.frames(4);
  EXPECT_EQ(RememberedWindows::rectOf("Far").Min, ImVec2(1500, 300));
  ImGui::SetWindowPos("Low", ImVec2(100, 1000));
  windows.frames(3);
  EXPECT_EQ(RememberedWindows::rectOf("Low").Min, ImVec2(100, 1000));

  // The large display is gone; the main window is on the laptop's.
  ImGui::GetIO().DisplaySize = ImVec2(1280, 800);
  ImGui::GetPlatformIO().Monitors[0].MainSize = ImGui::GetPlatformIO().Monitors[0].WorkSize = ImVec2(1280, 800);
  windows.frames(4);
  const ImRect work(0, 40, 1280, 776);
  for (const char* name : {"Far", "Low", "Tall"}) EXPECT_TRUE(inside(RememberedWindows::rectOf(name), work)) << name;
}
