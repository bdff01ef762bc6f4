#include <gtest/gtest.h>

#include "app/controller/input_routing.h"
#include "app/controller/redraw_pacing.h"
#include "app/controller/status_bar.h"
#include "app/headless_ui.h"

namespace k7m::native {
namespace {

// The clock is the test's: each case starts from a pass at `now` that showed
// the same as the screen held, and asks how long the loop may sleep.
TEST(RedrawPacing, SleepsWhileNothingChangesAndWakesForWhatDoes) {
  using R = RedrawPacing;
  using Facts = R::Facts;
  struct Case {
    const char* what;
    Facts facts;
    double expected;  // seconds from the pass
  };
  const double now = 50.0;
  const Case cases[] = {
      // Still: off, paused (with its motor on: nothing turns), or running
      // but stalled (no frame arrives): only the periodic check.
      {"still", {}, R::CHECK_SECONDS},
      {"hidden", {.hidden = true, .newPicture = true, .held = true, .moving = true}, R::CHECK_SECONDS},
      // What wakes it: at the display's rate.
      {"input", {.input = true}, R::FRAME_SECONDS},
      {"a new picture", {.newPicture = true}, R::FRAME_SECONDS},
      {"a button held", {.held = true}, R::FRAME_SECONDS},
      {"a platter turning in sight", {.moving = true}, R::FRAME_SECONDS},
      // A running machine whose picture stands still is watched a few times a second.
      {"machine frames, unchanged", {.machineFrame = true}, R::WATCH_SECONDS},
      // Something drawn changes by itself: woken for it, not sooner.
      {"a caret's blink", {.changeAt = now + 0.4}, 0.4},
      {"a change already due", {.changeAt = now - 1.0}, R::FRAME_SECONDS},
      {"a change after the check", {.changeAt = now + 5.0}, R::CHECK_SECONDS},
  };
  for (const Case& c : cases) {
    RedrawPacing pacing;
    pacing.passed(now, false);
    const double wait = pacing.untilPass(now, c.facts);
    if (c.expected == R::NEVER) {
      EXPECT_EQ(wait, R::NEVER) << c.what;
    } else {
      EXPECT_NEAR(wait, c.expected, 1e-9) << c.what;
    }
  }
}

TEST(RedrawPacing, InputAndAShownFrameKeepTheRateUntilThePictureSettles) {
  using R = RedrawPacing;
  RedrawPacing pacing;
  double now = 10.0;
  pacing.passed(now, false);
  EXPECT_NEAR(pacing.untilPass(now, {}), R::CHECK_SECONDS, 1e-9);
  // An event wakes the loop: the next pass is due at once once a display frame has passed.
  now += 3.0;
  EXPECT_LE(pacing.untilPass(now, {.input = true}), 0.0);
  // Passes follow at the display's rate for a while after it, shown or not.
  for (int i = 0; i < 10; ++i) {
    pacing.passed(now, i < 2);
    EXPECT_NEAR(pacing.untilPass(now, {}), R::FRAME_SECONDS, 1e-9) << i;
    now += R::FRAME_SECONDS;
  }
  now += R::AFTER_INPUT_SECONDS;
  // A pass that showed something new is followed by one more at the display's
  // rate; one that showed nothing new lets the loop sleep.
  pacing.passed(now, true);
  EXPECT_NEAR(pacing.untilPass(now, {}), R::FRAME_SECONDS, 1e-9);
  now += R::FRAME_SECONDS;
  pacing.passed(now, false);
  EXPECT_NEAR(pacing.untilPass(now, {}), R::CHECK_SECONDS, 1e-9);
  // A long sleep ends when the check is due.
  EXPECT_LE(pacing.untilPass(now + R::CHECK_SECONDS, {}), 0.0);
}

TEST(StatusBar, TextsFollowTheKeyboardMouseSoundAndSpeed) {
  StatusFacts base;
  base.powered = true;
  base.clockMhz = 1.0227;
  base.speedRatio = 1.0;
  struct Case {
    const char* what;
    std::function<void(StatusFacts&)> change;
    std::string keys, mouse, sound, speed;
  };
  const Case cases[] = {
      {"idle", [](StatusFacts&) {}, "", "", "", "1.023 MHz"},
      {"keys to a IIe", [](StatusFacts& f) { f.keyboardToMachine = true; }, "Left Alt is Open Apple", "", "",
       "1.023 MHz"},
      {"keys to a IIgs",
       [](StatusFacts& f) {
         f.keyboardToMachine = true;
         f.commandIsOpenApple = true;
       },
       "Super is Open Apple", "", "", "1.023 MHz"},
      {"keys to a II Plus",
       [](StatusFacts& f) {
         f.keyboardToMachine = true;
         f.hasAppleKeys = false;
       },
       "Alt keys are the game port buttons", "", "", "1.023 MHz"},
      {"a mouse to use", [](StatusFacts& f) { f.machineHasMouse = true; }, "", "Click the screen to use the mouse", "",
       "1.023 MHz"},
      {"no mouse offered while off",
       [](StatusFacts& f) {
         f.machineHasMouse = true;
         f.powered = false;
       },
       "", "", "", "Off"},
      {"captured", [](StatusFacts& f) { f.mouseCaptured = f.machineHasMouse = true; }, "",
       "Mouse captured: Ctrl+Alt releases", "", "1.023 MHz"},
      {"muted", [](StatusFacts& f) { f.muted = true; }, "", "", "Muted", "1.023 MHz"},
      {"no device beats muted",
       [](StatusFacts& f) {
         f.muted = true;
         f.audioRunning = false;
       },
       "", "", "No audio device", "1.023 MHz"},
      {"twice the speed on an 8-bit model",
       [](StatusFacts& f) {
         f.multiplier = 2;
         f.clockMhz = 2.0454;
       },
       "", "", "", "2x  2.045 MHz"},
      {"the IIgs shows no multiplier",
       [](StatusFacts& f) {
         f.iigs = true;
         f.multiplier = 2;
         f.clockMhz = 2.8;
       },
       "", "", "", "2.800 MHz"},
      {"a host falling behind", [](StatusFacts& f) { f.speedRatio = 0.5; }, "", "", "", "0.511 MHz"},
      {"measurement's unevenness", [](StatusFacts& f) { f.speedRatio = 0.99; }, "", "", "", "1.023 MHz"},
      {"not measured yet", [](StatusFacts& f) { f.speedRatio = -1.0; }, "", "", "", "1.023 MHz"},
      {"a machine that does nothing", [](StatusFacts& f) { f.speedRatio = 0.0; }, "", "", "", "0.000 MHz"},
      {"a paused machine says so",
       [](StatusFacts& f) {
         f.speedRatio = 0.0;
         f.paused = true;
         f.multiplier = 2;
       },
       "", "", "", "Paused"},
  };
  for (const Case& c : cases) {
    StatusFacts facts = base;
    c.change(facts);
    const StatusTexts texts = statusTexts(facts);
    EXPECT_EQ(texts.keys, c.keys) << c.what;
    EXPECT_EQ(texts.mouse, c.mouse) << c.what;
    EXPECT_EQ(texts.sound, c.sound) << c.what;
    EXPECT_EQ(texts.speed, c.speed) << c.what;
  }
  StatusFacts joystick = base;
  joystick.cursorKeys = true;
  EXPECT_EQ(statusTexts(joystick).joystick, "Cursor Keys as Joystick");
  // With the keyboard on the screen, Ctrl goes to the machine: the hint says
  // how the menus' shortcuts are reached meanwhile.
  StatusFacts keys = base;
  EXPECT_EQ(statusTexts(keys).menuKeys, "");
  keys.keyboardToMachine = true;
  EXPECT_EQ(statusTexts(keys).menuKeys, "Menu keys: Super, not Ctrl");
  keys.commandIsOpenApple = true;
  EXPECT_EQ(statusTexts(keys).menuKeys, "Menu keys: click outside the screen first");
}

// Narrow, the bar leaves out the volume group; the speed stays at the right
// end whatever the width. The volume label mutes, the slider steps by 5 %.
TEST(StatusBar, VolumeGroupFitsOrStaysOutAndTheSpeedHugsTheRight) {
  for (const float width : {1280.0f, 760.0f}) {
    SCOPED_TRACE(width);
    HeadlessUi ui(ImVec2(width, 600));
    StatusFacts facts;
    facts.powered = true;
    facts.clockMhz = 1.0227;
    facts.lamps = {{"Disk 1", true, true, false}, {"Disk 2", false, false, false}};
    facts.keyboardToMachine = true;
    facts.machineHasMouse = true;
    int mutes = 0;
    float volume = -1.0f;
    const StatusActions actions{[&] { ++mutes; }, [&](float v) { volume = v; }};
    StatusBarLayout layout;
    const auto draw = [&] { layout = drawStatusBar(facts, actions); };
    ui.frame(draw);
    ui.frame(draw);
    // The content region's end, less the bar's frame padding.
    EXPECT_NEAR(layout.speedRight, width - ImGui::GetStyle().WindowPadding.x - 10.0f, 1.0f);
    EXPECT_GT(layout.middleY, 570.0f);
    EXPECT_EQ(layout.volumeShown, width > 1000.0f);
    if (!layout.volumeShown) continue;
    EXPECT_LT(layout.sliderRight + 22.0f, layout.speedLeft + 0.5f);
    ui.click(ImVec2((layout.muteLeft + layout.muteRight) * 0.5f, layout.middleY), draw);
    EXPECT_EQ(mutes, 1);
    // Further along the track than the half it shows: louder, in steps of 5 %.
    ui.click(ImVec2(layout.sliderLeft + (layout.sliderRight - layout.sliderLeft) * 0.7f, layout.middleY), draw);
    ASSERT_GT(volume, 0.5f);
    EXPECT_NEAR(volume * 20.0f, std::round(volume * 20.0f), 1e-4f);
  }
}

}  // namespace
}  // namespace k7m::native

TEST(MousePills, FadeInAndOutOverThePicture) {
  struct Case {
    double seconds;
    float hover;
    float capture;
  };
  // The hover pill waits 0.4 s, fades in over a quarter second and leaves the
  // bottom text row free again after five; the capture pill holds four
  // seconds and fades over the fifth.
  const Case cases[] = {
      {0.0, 0.0f, 1.0f},  {0.4, 0.0f, 1.0f},  {0.525, 0.5f, 1.0f}, {0.65, 1.0f, 1.0f},
      {4.0, 1.0f, 1.0f},  {4.5, 0.5f, 0.5f},  {5.0, 0.0f, 0.0f},   {60.0, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_NEAR(k7m::native::InputRouting::hoverPillOpacity(c.seconds), c.hover, 1e-5);
    EXPECT_NEAR(k7m::native::InputRouting::capturePillOpacity(c.seconds), c.capture, 1e-5);
  }
}
