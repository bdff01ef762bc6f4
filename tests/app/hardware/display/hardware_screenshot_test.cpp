// ctest-labels: display real
// The hardware windows drawn on a running machine in a real OpenGL window
// with Mesa's software renderer. Writes screenshots for a person to look at
// and checks colours that only the drawn pictures give.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <functional>

#include "app/hardware/ensoniq_window.h"
#include "app/hardware/game_input.h"
#include "app/hardware/expansion_slots.h"
#include "app/hardware/joystick.h"
#include "app/hardware/mockingboard_window.h"
#include "app/hardware/mouse_window.h"
#include "app/platform/host_services.h"
#include "app/hardware/hardware_test_machine.h"
#include "core/cards/mockingboard_card.h"
#include "core/cards/mouse_card.h"
#include "core/iigs/iigs_machine.h"
#include "core/iigs/iigs_sound.h"
#include "support/imgui_frame.h"

namespace k7m::native {
namespace {

// The thresholds given to count() below are numbers of pixels on a screen of this size, so a
// smaller one that cuts a window off can fail them.
constexpr int WIDTH = 1100;
constexpr int HEIGHT = 960;

// Holds what the tests share. Each test sets up a machine or a bare chip, passes shoot() a
// function that updates and draws one window, then checks colours on the screen or fields of the
// window. The colour checks ask for more than a minimum of pixels, not an exact number, which
// leaves room for small changes of layout.
class HardwareScreenshots : public ImGuiScreen<WIDTH, HEIGHT> {
 protected:
  // Calls draw once per frame, four times unless told otherwise, and takes the picture after the
  // last. Anything draw does besides drawing is repeated too: one that advances a chip by 17000
  // moves it on by 68000 in one shot.
  void shoot(const char* name, const std::function<void()>& draw, int frames = 4) {
    for (int i = 0; i < frames; ++i) frame(draw);
    screenshot(name);
  }
};

// Has to be called in every frame just before the window is drawn, since ImGui applies the
// position to the next window begun and then forgets it.
void place() { ImGui::SetNextWindowPos(ImVec2(20, 20), ImGuiCond_Always); }

TEST_F(HardwareScreenshots, JoystickBothDevices) {
  REQUIRE_MODEL(MachineId::AppleIIe, "apple2e-enhanced.rom");
  Emulation emulation;
  buildMachine(emulation, MachineId::AppleIIe);
  Joystick joystick(emulation);
  Pad pad;
  pad.leftX = 0.8f;
  pad.leftY = -0.3f;
  pad.a = true;
  pad.name = "Test Controller";
  // The pad is captured by reference and copied at each call, so it must live as long as the
  // joystick is updated, and a later change to it would show at the next update.
  joystick.padsProvider = [&] { return std::vector<Pad>{pad}; };
  bool open = true;
  const auto draw = [&] {
    joystick.update(true);
    place();
    joystick.draw(&open);
  };
  shoot("joystick-apple.png", draw);
  EXPECT_GT(count(0xD8D0BE), 5000) << "the joystick's case";
  EXPECT_GT(count(0xF03C34), 200) << "PB0 lit by the gamepad's A";
  // The stick's position gets to the machine through joystick.update() inside draw, so the paddle
  // can be checked only after a shot.
  EXPECT_EQ(emulation.withMachine([](host::MachineHost& h) { return h.emulator->getPaddleValue(0); }),
            paddleFromAxis(0.8f, 0.1f));
  // The same draw function now shows the other device, with the gamepad still held as before.
  joystick.device = 1;
  shoot("joystick-joyport.png", draw);
  EXPECT_GT(count(0x1D1C1B), 20000) << "two stick bases";
  EXPECT_GT(count(0x61BB46), 100) << "lit direction arrows and chips";
}

TEST_F(HardwareScreenshots, ExpansionSlotsOfAIIeWithAPendingCard) {
  REQUIRE_MODEL(MachineId::AppleIIe, "apple2e-enhanced.rom");
  Emulation emulation;
  buildMachine(emulation, MachineId::AppleIIe);
  ExpansionSlots slots(emulation);
  slots.settingsChanged = [] {};
  slots.profile = &APPLE_IIE_PROFILE;
  slots.apply();
  bool open = true;
  const auto draw = [&] {
    place();
    slots.draw(&open);
  };
  frame(draw);
  // These choices come after apply(), which is not called again, so the two slots are drawn as
  // waiting for a reset and carry the badges counted below.
  slots.choose(2, "mouse");
  slots.choose(7, "empty");
  shoot("expansion-slots-iie.png", draw);
  EXPECT_GT(count(0x1F5A3A), 20000) << "the logic board";
  EXPECT_GT(count(0xFDB827), 200) << "ON RESET badges";
  EXPECT_GT(count(0xD8B04A, 10), 100) << "gold contacts";
}

TEST_F(HardwareScreenshots, ExpansionSlotsOfAIIc) {
  REQUIRE_MODEL(MachineId::AppleIIc, "apple2c.rom");
  Emulation emulation;
  buildMachine(emulation, MachineId::AppleIIc);
  ExpansionSlots slots(emulation);
  slots.settingsChanged = [] {};
  slots.profile = &APPLE_IIC_PROFILE;
  bool open = true;
  shoot("expansion-slots-iic.png", [&] {
    place();
    slots.draw(&open);
  });
  EXPECT_GT(count(0x3A5544, 4), 2000) << "built-in parts";
}

TEST_F(HardwareScreenshots, MockingboardPlaying) {
  REQUIRE_MODEL(MachineId::AppleIIe, "apple2e-enhanced.rom");
  Emulation emulation;
  buildMachine(emulation, MachineId::AppleIIe);
  emulation.withMachine([](host::MachineHost& host) {
    AY8910& a = host.mockingboard()->getPSG(0);
    // Pairs of register and value for the first chip. Mixer 0x30 leaves all three tones on and
    // noise on channel A alone. A has the fixed volume 15; B has the tone period 0x180 and,
    // through 0x10 in register 9, takes its volume from the envelope, whose shape 0x0E is a
    // repeating triangle.
    const uint8_t writes[][2] = {{0, 0xFE}, {7, 0x30}, {8, 0x0F},  {2, 0x80},
                                 {3, 0x01}, {9, 0x10}, {11, 0x40}, {13, 0x0E}};
    for (const auto& w : writes) {
      // The chip takes a register's number first and then its value, so the two calls must stay in
      // this order.
      a.setRegisterAddress(w[0]);
      a.writeRegister(w[1]);
    }
    AY8910& b = host.mockingboard()->getPSG(1);
    b.setRegisterAddress(4);
    b.writeRegister(0x40);
    b.setRegisterAddress(10);
    b.writeRegister(0x0A);
    // Mixer 0x3B has only bit 2 clear, so the second chip sounds the tone of channel C alone, at
    // the volume 10 set above.
    b.setRegisterAddress(7);
    b.writeRegister(0x3B);
    return 0;
  });
  MockingboardWindow window(emulation);
  window.setMute(1, 0, true);
  bool open = true;
  shoot("mockingboard.png", [&] {
    window.update();
    place();
    window.draw(&open);
  });
  EXPECT_GT(count(0x18ABEA), 50) << "channel A's scope and level";
  EXPECT_GT(count(0xB05CB1), 50) << "envelope in purple";
}

TEST_F(HardwareScreenshots, MouseCardFollowingTheHost) {
  REQUIRE_MODEL(MachineId::AppleIIe, "apple2e-enhanced.rom");
  Emulation emulation;
  buildMachine(emulation, MachineId::AppleIIe);
  emulation.withMachine([](host::MachineHost& host) {
    // The card goes in before the mouse moves, so that it is there to take the movement and the
    // button.
    host.setSlotCard(4, "mouse");
    host.mouseMove(700, 300);
    host.mouseButton(true);
    return 0;
  });
  MouseWindow window(emulation);
  bool open = true;
  shoot("mouse-card.png", [&] {
    window.update();
    place();
    window.draw(&open);
  });
  EXPECT_EQ(window.x, 700);
  EXPECT_GT(count(0x61BB46), 20) << "the dot and DOWN pill in green";
}

TEST_F(HardwareScreenshots, MouseBuiltIntoTheIIc) {
  REQUIRE_MODEL(MachineId::AppleIIc, "apple2c.rom");
  Emulation emulation;
  buildMachine(emulation, MachineId::AppleIIc);
  emulation.withMachine([](host::MachineHost& host) {
    host.mouseMove(12, 4);
    return 0;
  });
  MouseWindow window(emulation);
  bool open = true;
  shoot("mouse-iic.png", [&] {
    window.update();
    place();
    window.draw(&open);
  });
  // No card was put in, so the window has to find the IIc's own mouse.
  EXPECT_EQ(window.mouseKind, MouseWindow::BuiltIn);
}

// The Ensoniq's window over a chip driven directly: three oscillators
// playing tables of their own.
TEST_F(HardwareScreenshots, EnsoniqOverADrivenChip) {
  // Declared before the window, which reaches it by reference through chipOf, so that it outlives
  // the window.
  iigs::IIgsSound sound;
  for (size_t i = 0; i < 65536; ++i) {
    const double phase = (i % 256) / 256.0;
    // Every 256-byte page holds whole sine waves, one to three of them depending on its 4K block:
    // page 0x10 gives 1 + 1 % 3 = 2 waves, page 0x20 gives 3. The samples stay near 28 to 228,
    // well clear of zero, which would halt an oscillator.
    sound.soundRam[i] = static_cast<uint8_t>(128 + 100 * std::sin(phase * 2 * 3.14159265 * (1 + (i >> 12) % 3)));
  }
  // The last byte of oscillator 1's 512-byte table at 0x2000. Oscillator 1 is in one-shot mode,
  // and the zero ends its sound there.
  sound.soundRam[0x21FF] = 0;
  const auto reg = [&](uint8_t r, uint8_t v) { sound.writeDocRegister(r, v); };
  // The register holds twice the number of the last oscillator scanned: 5 * 2 means oscillators 0
  // to 5, the six expected below.
  reg(0xE1, 5 * 2);
  const uint8_t pages[] = {0x10, 0x20, 0x40, 0x80};
  for (int o = 0; o < 4; ++o) {
    reg(static_cast<uint8_t>(0x00 + o), static_cast<uint8_t>(0x40 * (o + 1)));
    reg(static_cast<uint8_t>(0x20 + o), 0x01);
    reg(static_cast<uint8_t>(0x40 + o), static_cast<uint8_t>(0x60 + 0x30 * o));
    reg(static_cast<uint8_t>(0x80 + o), pages[o]);
    // Bits 3 to 5 choose the table's size, doubling from 256 bytes: oscillators 0 to 3 get 256,
    // 512, 1024 and 2048.
    reg(static_cast<uint8_t>(0xC0 + o), static_cast<uint8_t>((o << 3) | 0));
    // Bit 0 halts, bits 1 and 2 are the mode and bit 3 allows the interrupt. Oscillator 0 runs
    // freely (0x00), 1 is one-shot with its interrupt (0x0A), 2 is in sync mode (0x04) and 3 is
    // halted (0x01). Written last, once pitch, volume and table are set.
    reg(static_cast<uint8_t>(0xA0 + o), static_cast<uint8_t>(o == 3 ? 0x01 : (o << 1) | (o == 1 ? 0x08 : 0)));
  }
  sound.advance(50000);
  Emulation emulation;
  EnsoniqWindow window(emulation);
  // Gives the window this chip whatever the host holds, so the test needs no machine built and no
  // firmware.
  window.chipOf = [&](host::MachineHost&) { return &sound; };
  window.setMute(1, true);
  bool open = true;
  const auto draw = [&] {
    sound.advance(17000);
    window.update();
    place();
    window.draw(&open);
  };
  shoot("ensoniq-oscillators.png", draw);
  ASSERT_TRUE(window.isIIgs);
  EXPECT_EQ(window.scanned, 6);
  // The table pointer is a page number: 0x10 * 256 = 0x1000.
  EXPECT_EQ(window.oscillators[0].tableStart, 0x1000u);
  window.selected = 2;
  shoot("ensoniq-detail.png", draw);
}

TEST_F(HardwareScreenshots, JoystickOnTheIIgs) {
  REQUIRE_MODEL(MachineId::AppleIIgs, "apple2gs-rom01.rom");
  Emulation emulation;
  buildMachine(emulation, MachineId::AppleIIgs);
  Joystick joystick(emulation);
  Pad pad;
  pad.leftX = -0.6f;
  pad.leftY = 0.9f;
  pad.b = true;
  pad.name = "Test Controller";
  joystick.padsProvider = [&] { return std::vector<Pad>{pad}; };
  bool open = true;
  shoot("joystick-iigs.png", [&] {
    joystick.update(true);
    place();
    joystick.draw(&open);
  });
  // A IIgs is asked through h.iigs, where the IIe test asks h.emulator. The stick's X goes to
  // paddle 0 and its Y to paddle 1.
  EXPECT_EQ(emulation.withMachine([](host::MachineHost& h) { return int(h.iigs->getPaddleValue(0)); }),
            paddleFromAxis(-0.6f, 0.1f));
  EXPECT_EQ(emulation.withMachine([](host::MachineHost& h) { return int(h.iigs->getPaddleValue(1)); }),
            paddleFromAxis(0.9f, 0.1f));
  EXPECT_GT(count(0xF03C34), 200) << "PB1 lit by the gamepad's B";
}

// The IIgs's board: its built-in ports answer for slots 1, 2, 5, 6 and 7, a
// mouse card answers in slot 4, and a Mockingboard waits behind the
// SmartPort.
TEST_F(HardwareScreenshots, ExpansionSlotsOfAIIgs) {
  REQUIRE_MODEL(MachineId::AppleIIgs, "apple2gs-rom01.rom");
  Emulation emulation;
  buildMachine(emulation, MachineId::AppleIIgs);
  emulation.withMachine([](host::MachineHost& host) {
    for (int slot = 1; slot <= 7; ++slot) host.setSlotInternal(slot, true);
    return host.setSlotCard(4, "mouse");
  });
  ExpansionSlots slots(emulation);
  slots.settingsChanged = [] {};
  slots.profile = &APPLE_IIGS_PROFILE;
  slots.apply();
  // The loop above left slot 4 to its built-in port; this turns it over to the mouse card, as the
  // last check of the test confirms.
  slots.chooseSocket(4, true);
  bool open = true;
  const auto draw = [&] {
    place();
    slots.draw(&open);
  };
  frame(draw);
  // Slot 5 stays with its built-in port, so the card chosen for it is drawn as idle.
  slots.choose(5, "mockingboard");
  shoot("expansion-slots-iigs.png", draw);
  EXPECT_GT(count(0x1F5A3A), 20000) << "the logic board";
  EXPECT_GT(count(0x3A5544, 4), 2000) << "built-in parts";
  EXPECT_GT(count(0x963D97), 100) << "the IDLE badge of the Mockingboard behind the SmartPort";
  EXPECT_FALSE(emulation.withMachine([](host::MachineHost& host) { return host.isSlotInternal(4); }));
}

TEST_F(HardwareScreenshots, MouseCardIdleInAIIgs) {
  REQUIRE_MODEL(MachineId::AppleIIgs, "apple2gs-rom01.rom");
  Emulation emulation;
  buildMachine(emulation, MachineId::AppleIIgs);
  emulation.withMachine([](host::MachineHost& host) {
    host.setSlotCard(4, "mouse");
    // With the slot left to the built-in port, the window must still find the card but report it
    // as not active.
    host.setSlotInternal(4, true);
    return 0;
  });
  MouseWindow window(emulation);
  bool open = true;
  shoot("mouse-iigs-idle.png", [&] {
    window.update();
    place();
    window.draw(&open);
  });
  EXPECT_EQ(window.mouseKind, MouseWindow::Card);
  EXPECT_FALSE(window.cardActive);

  // Set to Your Card, the card answers the firmware calls of a program.
  const auto code = mouseFirmwareProgram();
  emulation.withMachine([&](host::MachineHost& host) {
    // Starting the program resets the machine, and with it the card.
    const bool started = host.startProgram(code.data(), code.size(), 0x0900, 0x0900);
    // The movement is put straight into the card, which relies on slot 4 holding a MouseCard.
    dynamic_cast<MouseCard*>(host.iigs->memory->cards[4].get())->addDelta(700, 300);
    host.setSlotInternal(4, false);
    return started;
  });
  // The program needs this time to make its firmware calls; the position checked below is there
  // only once it has read the mouse.
  runMachine(emulation, 300000);
  shoot("mouse-iigs-card.png", [&] {
    window.update();
    place();
    window.draw(&open);
  });
  EXPECT_TRUE(window.cardActive);
  EXPECT_EQ(window.holeX, 700);
  EXPECT_GT(count(0x18ABEA), 20) << "the ON pill of mode 1 and set PIA bits in blue";
}

TEST_F(HardwareScreenshots, EnsoniqOnARunningIIgs) {
  REQUIRE_MODEL(MachineId::AppleIIgs, "apple2gs-rom01.rom");
  Emulation emulation;
  buildMachine(emulation, MachineId::AppleIIgs);
  const auto code = ensoniqProgram();
  emulation.withMachine(
      [&](host::MachineHost& host) { return host.startProgram(code.data(), code.size(), 0x0900, 0x0900); });
  runMachine(emulation, 200000);
  EnsoniqWindow window(emulation);
  bool open = true;
  const auto draw = [&] {
    // The machine moves on between frames, so that the window is updated from a chip that is still
    // playing.
    runMachine(emulation, 17000);
    window.update();
    place();
    window.draw(&open);
  };
  shoot("ensoniq-iigs.png", draw);
  ASSERT_TRUE(window.isIIgs);
  // Bit 0 of the control register is the halt bit, clear while the oscillator runs.
  EXPECT_EQ(window.oscillators[1].control & 1, 0) << "oscillator 1 plays";
  const ImU32 blue = ui::palette()[5];
  // ImGui packs a colour with red in the lowest byte, while count() takes red in the highest of
  // three, so red and blue are swapped: 0xFFEAAB18 would become 0x18ABEA.
  EXPECT_GT(count((blue & 0xFF) << 16 | (blue & 0xFF00) | (blue >> 16 & 0xFF)), 100) << "pair 0 in blue";
  window.selected = 1;
  shoot("ensoniq-iigs-detail.png", draw);
}

}  // namespace
}  // namespace k7m::native
