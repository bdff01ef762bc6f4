// ctest-labels: real
#include "app/hardware/joystick.h"

#include <gtest/gtest.h>

#include "app/headless_ui.h"
#include "hardware_test_machine.h"

namespace k7m::native {
namespace {

// Tests change the host input (held keys, pads, mouse fields), call joystick.update to carry it
// over, then read the machine back through paddle() and button(), so they check what the emulated
// machine sees and not just the Joystick fields.
class JoystickOnIIe : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_MODEL(MachineId::AppleIIe, "apple2e-enhanced.rom");
    buildMachine(emulation, MachineId::AppleIIe);
    // The lambda returns a copy of pads as it is at the call, so a test plugs in or removes
    // gamepads by assigning the field before update.
    joystick.padsProvider = [this] { return pads; };
    joystick.cursorKeys = true;
  }

  // What the machine holds after the posted closures ran.
  int paddle(int index) {
    return emulation.withMachine([index](host::MachineHost& host) { return host.emulator->getPaddleValue(index); });
  }
  uint8_t button(int index) {
    return emulation.withMachine([index](host::MachineHost& host) { return host.emulator->getButtonState(index); });
  }

  // Holds exactly these arrow keys down, as the keyboard would.
  void hold(Joystick::ArrowKeys keys) {
    // All four keys are sent each time, so a key held by an earlier call is let go unless it is
    // asked for again. The events are only queued: the empty frame makes Dear ImGui take them in,
    // and without it update would still see the previous keys.
    ImGuiIO& io = ImGui::GetIO();
    io.AddKeyEvent(ImGuiKey_UpArrow, keys.up);
    io.AddKeyEvent(ImGuiKey_DownArrow, keys.down);
    io.AddKeyEvent(ImGuiKey_LeftArrow, keys.left);
    io.AddKeyEvent(ImGuiKey_RightArrow, keys.right);
    ui.frame([] {});
  }

  // Member order matters: the Dear ImGui context must exist before the rest and outlive it, and
  // joystick is built on emulation.
  HeadlessUi ui;
  Emulation emulation;
  Joystick joystick{emulation};
  std::vector<Pad> pads;
};

// Axes run from -1 to 1 with y growing downwards, so stick(1, -1) is right and up and gives
// paddles 255 and 0.
Pad stick(float x, float y, bool a = false, bool b = false) {
  Pad pad;
  pad.leftX = x;
  pad.leftY = y;
  pad.a = a;
  pad.b = b;
  pad.name = "Pad";
  return pad;
}

// The order of precedence is mouse drag, cursor keys, gamepad, then centred. The steps share one
// joystick and run in sequence, so the last one depends on the drag before it.
TEST_F(JoystickOnIIe, PaddlesFollowTheInputThatWins) {
  struct Step {
    const char* what;
    bool dragging;
    float stickX, stickY;
    Joystick::ArrowKeys keys;
    std::vector<Pad> pads;
    int paddle0, paddle1, source;
  };
  const Step steps[] = {
      {"nothing centres", false, 0, 0, {}, {}, 128, 128, Joystick::Centred},
      {"gamepad", false, 0, 0, {}, {stick(1.0f, -1.0f)}, 255, 0, Joystick::Gamepad},
      {"keys beat the gamepad",
       false,
       0,
       0,
       {false, true, true, false},
       {stick(1.0f, -1.0f)},
       0,
       255,
       Joystick::CursorKeys},
      {"left and right together centre", false, 0, 0, {false, false, true, true}, {}, 128, 128, Joystick::CursorKeys},
      {"a drag beats both",
       true,
       0.2f,
       1.0f,
       {true, false, true, false},
       {stick(1.0f, 1.0f)},
       51,
       255,
       Joystick::Mouse},
      {"released drag centres", false, 0, 0, {}, {}, 128, 128, Joystick::Centred},
  };
  for (const Step& step : steps) {
    joystick.dragging = step.dragging;
    // The drawn stick's position runs from 0 to 1, so 0.2 becomes 0.2 * 255 = 51. It is left alone
    // in the other steps, so that the final step shows update itself recentring it.
    if (step.dragging) {
      joystick.stickX = step.stickX;
      joystick.stickY = step.stickY;
    }
    hold(step.keys);
    pads = step.pads;
    joystick.update(true);
    EXPECT_EQ(joystick.paddleSource, step.source) << step.what;
    EXPECT_EQ(paddle(0), step.paddle0) << step.what;
    EXPECT_EQ(paddle(1), step.paddle1) << step.what;
  }
  // The centre is stored as 128/255 and not 0.5, so that scaling by 255 gives exactly 128.
  EXPECT_FLOAT_EQ(joystick.stickX, 128.0f / 255.0f);
}

// The right arrow stays held throughout; only update's argument and the cursorKeys switch change.
// The closing 255 proves that the key was down while the paddle read 128.
TEST_F(JoystickOnIIe, KeysDriveNothingWithoutTheScreenOrTheSwitch) {
  hold({false, false, false, true});
  joystick.update(false);
  EXPECT_EQ(paddle(0), 128);
  joystick.cursorKeys = false;
  joystick.update(true);
  EXPECT_EQ(paddle(0), 128);
  joystick.cursorKeys = true;
  joystick.update(true);
  EXPECT_EQ(paddle(0), 255);
}

// Pad button a and the mouse's button 2 act together on different buttons, and button 1 stays up.
// Only bit 7 is compared, the bit in which an Apple II reports a button.
TEST_F(JoystickOnIIe, ButtonsFromTheMouseAndTheGamepad) {
  pads = {stick(0, 0, true, false)};
  joystick.mouseButtons[2] = true;
  joystick.update(true);
  EXPECT_EQ(button(0) & 0x80, 0x80);
  EXPECT_EQ(button(1) & 0x80, 0);
  EXPECT_EQ(button(2) & 0x80, 0x80);
  // Closing the window lets go of what the mouse held.
  joystick.draw(nullptr);
  // Both holders have to let go before the update, or the buttons would stay down.
  pads = {};
  joystick.update(true);
  EXPECT_EQ(button(0) & 0x80, 0);
  EXPECT_EQ(button(2) & 0x80, 0);
}

TEST_F(JoystickOnIIe, ARebuiltMachineGetsEveryValueAgain) {
  hold({false, false, false, true});
  joystick.update(true);
  // Without this 255 having been sent first, the 128 expected below would prove nothing.
  ASSERT_EQ(paddle(0), 255);
  // A fresh machine starts centred; nothing changed on the host.
  emulation.withMachine([](host::MachineHost& host) {
    // The machine is replaced without telling joystick, which still remembers 255 as sent. That is
    // why whoever rebuilds a machine must call machineRebuilt before the next update.
    host.destroy();
    return host.setMachine(MachineId::AppleIIe);
  });
  joystick.update(true);
  EXPECT_EQ(paddle(0), 128) << "unchanged values are not sent again";
  joystick.machineRebuilt();
  joystick.update(true);
  EXPECT_EQ(paddle(0), 255);
}

// Mask bits are 1 up, 2 down, 4 left, 8 right and 16 fire, so a pad pushed right with a held gives
// 8 | 16 = 24.
TEST_F(JoystickOnIIe, JoyportSticksFromPadsKeysAndMouse) {
  joystick.device = 1;
  pads = {stick(0.9f, 0, true)};
  joystick.update(true);
  EXPECT_EQ(joystick.masks[0], 8 | 16);
  EXPECT_EQ(joystick.masks[1], 8 | 16) << "one gamepad drives both sticks";
  EXPECT_STREQ(gamepadRole(1, 0, 1), "Both sticks");

  pads = {stick(0.9f, 0, true), stick(0, -0.9f)};
  joystick.update(true);
  EXPECT_EQ(joystick.masks[1], 1) << "the second gamepad drives stick 2";

  hold({true, false, false, false});
  joystick.update(true);
  EXPECT_EQ(joystick.masks[0], 1 | 16) << "keys take the directions, the pad's fire stays";
  EXPECT_EQ(joystick.stickSources[0], Joystick::CursorKeys);
  EXPECT_EQ(joystick.masks[1], 1) << "keys never drive stick 2";

  // The drawn fire button closes the same switch: it never carries into
  // the directions when the pad's fire is already held.
  joystick.mouseButtons[0] = true;
  joystick.update(true);
  EXPECT_EQ(joystick.masks[0], 1 | 16);
  // The drawn stick replaces the second pad's directions instead of adding to them: left and fire
  // give 4 + 16 = 20, where merging in the pad's up would give 21.
  joystick.mouseMasks[1] = 4;
  joystick.mouseButtons[1] = true;
  joystick.update(true);
  EXPECT_EQ(joystick.masks[1], 4 | 16);
  EXPECT_EQ(joystick.stickSources[1], Joystick::Mouse);
  EXPECT_EQ(emulation.withMachine([](host::MachineHost& host) { return host.gamePortDevice(); }),
            GamePortDevice::Joyport);
}

TEST_F(JoystickOnIIe, JoyportFireHeldOffAfterAReset) {
  joystick.device = 1;
  // This update attaches the Joyport, so the reset happens with it already in place.
  joystick.update(true);
  emulation.withMachine([](host::MachineHost& host) {
    host.reset();
    return 0;
  });
  pads = {stick(0, 0, true)};
  joystick.update(true);
  // The switch is closed (the pin reads low) but the lockout already reads
  // it as released so the firmware does not see an Apple key.
  EXPECT_EQ(button(0) & 0x80, 0);
  pads = {};
  joystick.update(true);
  EXPECT_EQ(button(0) & 0x80, 0) << "still locked out: an open switch is not seen either";
  // The extra 1000 cycles put the next readings clearly past the end of the lockout.
  runMachine(emulation, static_cast<int>(GamePort::JOYPORT_LOCKOUT_CYCLES) + 1000);
  EXPECT_EQ(button(0) & 0x80, 0x80) << "open switch, pin high";
  pads = {stick(0, 0, true)};
  joystick.update(true);
  EXPECT_EQ(button(0) & 0x80, 0) << "fire closes the switch";
}

// These helpers need no machine, so this test does without the fixture and its firmware.
TEST(JoystickPointer, OctantsOfADrawnStick) {
  struct Case {
    float dx, dy;
    int mask;
  };
  // Diagonals combine two direction bits: (1, 1) is right and down, 8 + 2 = 10. The small offset
  // (0.2, 0.1) counts as centred and gives 0.
  const Case cases[] = {{1, 0, 8},   {1, 1, 10}, {0, 1, 2},  {-1, 1, 6},     {-1, 0, 4},
                        {-1, -1, 5}, {0, -1, 1}, {1, -1, 9}, {0.2f, 0.1f, 0}};
  for (const Case& c : cases) EXPECT_EQ(joyportMaskFromPointer(c.dx, c.dy), c.mask) << c.dx << "," << c.dy;
  // The arguments are the device, the pad's index and the number of pads; a plain joystick uses
  // one pad, the Joyport at most two.
  EXPECT_STREQ(gamepadRole(0, 0, 2), "The joystick");
  EXPECT_STREQ(gamepadRole(0, 1, 2), "Not used");
  EXPECT_STREQ(gamepadRole(1, 1, 3), "Stick 2");
  EXPECT_STREQ(gamepadRole(1, 2, 3), "Not used");
  EXPECT_STREQ(sourceName(2), "Cursor keys");
}

}  // namespace
}  // namespace k7m::native
