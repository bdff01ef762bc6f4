/*
 * Drives the IIgs keyboard and mouse controller through host keys, mouse movement and command
 * bytes, and checks what its registers, interrupt line and saved state then show. Keys, answers
 * and mouse movement wait inside the controller until they are read, and they interrupt when their
 * enable bit is set. Many reads use up what they return, so the order of reads within a test is
 * part of what it checks. The rig supplies the latch and modifier handling around the controller,
 * while tests that need no keys use the controller directly.
 */
#include "core/iigs/iigs_adb.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "core/keyboard.h"

namespace k7m::iigs {
namespace {

// The ADB as the IIgs wires it: host keys through the Mega II keyboard into
// the latch, the modifier register rebuilt after every key, and the four
// registers at $C024-$C027 with the latch at $C000/$C010.
struct AdbRig {
  IIgsADB adb;
  Keyboard keyboard;

  AdbRig() {
    // The hook captures this rig, so a rig must not be copied or moved: the copy's keyboard would
    // go on feeding the first rig. The queue gets the bare 7-bit code, while the latch gets bit 7
    // as the strobe.
    keyboard.keyHook = [this](int code) {
      adb.keyQueue.push_back(static_cast<uint8_t>(code & 0x7F));
      adb.keyLatch = static_cast<uint8_t>(code | 0x80);
      adb.anyKeyDown = true;
    };
  }

  // Builds the register afresh from the keys now held. The changed bit is set when another bit
  // differs from before; otherwise its old value stays, so a change not yet read is not lost when
  // a plain key follows.
  void rebuildModifiers(int code, bool shift, bool control, bool caps) {
    uint8_t m = 0;
    if (keyboard.openApple()) m |= IIgsADB::MOD_OPEN_APPLE;
    if (keyboard.closedApple()) m |= IIgsADB::MOD_OPTION;
    // Host codes 96 to 111 count as the keypad: 97 / 16 = 6, while 65 / 16 = 4.
    if (code / 16 == 6) m |= IIgsADB::MOD_KEYPAD;
    if (caps) m |= IIgsADB::MOD_CAPS_LOCK;
    if (control) m |= IIgsADB::MOD_CONTROL;
    if (shift) m |= IIgsADB::MOD_SHIFT;
    const uint8_t old = adb.modifiers;
    const bool differs = ((m ^ old) & ~IIgsADB::MOD_CHANGED) != 0;
    adb.modifiers = static_cast<uint8_t>(m | (differs ? IIgsADB::MOD_CHANGED : (old & IIgsADB::MOD_CHANGED)));
  }
  // The keyboard must handle the key first, because the rebuild asks it for the Apple keys. Its
  // own answer for anyKeyDown also replaces the true that the hook may just have set.
  void keyDown(int code, bool shift = false, bool control = false, int location = 0, bool caps = false) {
    keyboard.handleKeyDown(code, shift, control, code == Keyboard::KEY_OPTION, false, caps, location);
    adb.anyKeyDown = keyboard.anyKeyDown();
    rebuildModifiers(code, shift, control, caps);
  }
  // Shift, control and caps are taken as up after a release, while the Apple keys still follow the
  // keyboard's state.
  void keyUp(int code, int location = 0) {
    keyboard.handleKeyUp(code, false, false, false, false, location);
    adb.anyKeyDown = keyboard.anyKeyDown();
    rebuildModifiers(code, false, false, false);
  }

  uint8_t readC000() const { return adb.keyLatch; }
  // The value is formed before the strobe is cleared: bit 7 tells whether a key is held, the rest
  // is the latched code. Each read also removes one queued key, which is what lets the keyboard
  // interrupt drop.
  uint8_t readC010() {
    const uint8_t value = static_cast<uint8_t>((adb.anyKeyDown ? 0x80 : 0) | (adb.keyLatch & 0x7F));
    adb.keyLatch &= 0x7F;
    if (!adb.keyQueue.empty()) adb.keyQueue.pop_front();
    return value;
  }
  // Returns the register as it was and then clears the changed bit, so a second read shows the
  // same modifiers without it.
  uint8_t readC025() {
    const uint8_t value = adb.modifiers;
    adb.modifiers &= static_cast<uint8_t>(~IIgsADB::MOD_CHANGED);
    return value;
  }
  void command(std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) adb.writeCommand(b);
  }
  // Relies on each data read removing one byte; the waiting flag drops after the last one and ends
  // the loop.
  std::vector<uint8_t> drainData() {
    std::vector<uint8_t> out;
    while (adb.readStatus() & IIgsADB::STATUS_DATA_WAITING) out.push_back(adb.readData());
    return out;
  }
  // One mouse report: the X read, then the Y read.
  std::pair<uint8_t, uint8_t> mouseReport() {
    // The same register gives X and Y in turn, so X is stored before the second read. A single
    // stray read elsewhere would swap the two.
    const uint8_t x = adb.readMouseData();
    return {x, adb.readMouseData()};
  }
};

// The latch holds the character with bit 7 set: 'a' is $61, giving $E1, and control-A is $01,
// giving $81. The keypad 1 gives the same $B1 as the main 1 and differs only in its modifier bit.
TEST(IIgsADB, KeyReachesTheLatchWithItsModifiers) {
  struct Case {
    int code;
    bool shift, control, caps;
    int optionLocation;  // -1 none, 1 Open Apple, 2 Closed Apple
    uint8_t latch;
    uint8_t modifiers;  // without the changed bit
  };
  const Case cases[] = {
      {65, false, false, false, -1, 0xE1, 0x00},                    // a
      {65, true, false, false, -1, 0xC1, IIgsADB::MOD_SHIFT},       // A
      {65, false, false, true, -1, 0xC1, IIgsADB::MOD_CAPS_LOCK},   // caps lock A
      {65, false, true, false, -1, 0x81, IIgsADB::MOD_CONTROL},     // control-A
      {49, false, false, false, 1, 0xB1, IIgsADB::MOD_OPEN_APPLE},  // open apple-1
      {49, false, false, false, 2, 0xB1, IIgsADB::MOD_OPTION},      // closed apple-1
      {97, false, false, false, -1, 0xB1, IIgsADB::MOD_KEYPAD},     // keypad 1
      {13, false, false, false, -1, 0x8D, 0x00},                    // return
  };
  for (const Case& c : cases) {
    AdbRig rig;
    // The Apple key goes down first so that its bit is already present when the character key
    // rebuilds the register.
    if (c.optionLocation > 0) rig.keyDown(Keyboard::KEY_OPTION, false, false, c.optionLocation);
    rig.keyDown(c.code, c.shift, c.control, 0, c.caps);
    SCOPED_TRACE(c.code);
    EXPECT_EQ(rig.readC000(), c.latch);
    EXPECT_EQ(rig.adb.readStatus() & IIgsADB::STATUS_KEY_WAITING, IIgsADB::STATUS_KEY_WAITING);
    const uint8_t modifiers = rig.readC025();
    EXPECT_EQ(modifiers & ~IIgsADB::MOD_CHANGED, c.modifiers);
    // The rig starts with no modifiers, so the changed bit is due exactly when some modifier is
    // expected. With an Apple key it was set by the earlier press and must survive the press of
    // the 1.
    EXPECT_EQ((modifiers & IIgsADB::MOD_CHANGED) != 0, c.modifiers != 0);
    EXPECT_EQ(rig.readC025(), c.modifiers) << "reading $C025 clears bit 5 only";
    EXPECT_EQ(rig.readC010(), 0x80 | (c.latch & 0x7F)) << "key still held";
    EXPECT_EQ(rig.readC000(), c.latch & 0x7F) << "strobe cleared";
    // A single $C010 read empties the queue, even in the rows with an Apple key, so that key
    // queues no character.
    EXPECT_TRUE(rig.adb.keyQueue.empty());
    rig.keyUp(c.code);
    // The Apple key, where used, is still down here, yet it does not count as a held key.
    EXPECT_EQ(rig.readC010() & 0x80, 0);
  }
}

// Two presses leave two queued keys. The interrupt needs both a queued key and the enable, so it
// stays off until the status write and goes off again after the second $C010 read.
TEST(IIgsADB, KeyboardInterruptFollowsTheQueueAndItsEnable) {
  AdbRig rig;
  rig.keyDown(65);
  rig.keyUp(65);
  rig.keyDown(66);
  EXPECT_FALSE(rig.adb.interruptPending());
  rig.adb.writeStatus(0xFF);
  EXPECT_EQ(rig.adb.statusFlags, 0x58) << "only the three enables are writable";
  EXPECT_TRUE(rig.adb.interruptPending());
  rig.readC010();
  EXPECT_TRUE(rig.adb.interruptPending()) << "a second key still waits";
  rig.readC010();
  EXPECT_FALSE(rig.adb.interruptPending());
  // The waiting bits are gone while the enables, $58, stay as written.
  EXPECT_EQ(rig.adb.readStatus(), 0x58);
}

// An answer waiting in the data register interrupts once its enable is set,
// until it has been read; the firmware's handler takes status bytes so.
TEST(IIgsADB, DataInterruptFollowsTheAnswersAndItsEnable) {
  AdbRig rig;
  rig.adb.writeCommand(0x0D);
  // The answer is already waiting, and only the missing enable holds the interrupt back.
  EXPECT_FALSE(rig.adb.interruptPending());
  rig.adb.writeStatus(IIgsADB::STATUS_DATA_IRQ_ENABLE);
  EXPECT_TRUE(rig.adb.interruptPending());
  EXPECT_EQ(rig.adb.readStatus(), IIgsADB::STATUS_DATA_WAITING | IIgsADB::STATUS_DATA_IRQ_ENABLE);
  EXPECT_EQ(rig.adb.readData(), 6);
  EXPECT_FALSE(rig.adb.interruptPending());
  // The desk manager request arrives as a byte in the data register, so it interrupts and is read
  // like a command's answer.
  rig.adb.requestDeskManager();
  EXPECT_TRUE(rig.adb.interruptPending());
  EXPECT_EQ(rig.adb.readData(), IIgsADB::EVENT_DESK_MANAGER);
}

// One report carries at most 63 units per axis and the rest waits for the next: 100 goes out as 63
// and 37, while -5 fits at once and leaves 0. Movement is 7-bit two's complement, and bit 7 of Y
// is clear while the button is down.
TEST(IIgsADB, MouseDeltaAndButtonReachTheRegister) {
  AdbRig rig;
  EXPECT_EQ(rig.adb.readMouseData(), 0) << "nothing to report";

  rig.adb.queueMouse(100, -5);
  EXPECT_EQ(rig.adb.readStatus() & IIgsADB::STATUS_MOUSE_DATA, IIgsADB::STATUS_MOUSE_DATA);
  auto [x1, y1] = rig.mouseReport();
  EXPECT_EQ(x1, 0x80 | 63);
  EXPECT_EQ(y1, 0x80 | (-5 & 0x7F)) << "button up: bit 7 set";
  auto [x2, y2] = rig.mouseReport();
  EXPECT_EQ(x2, 0x80 | 37);
  EXPECT_EQ(y2, 0x80);
  EXPECT_FALSE(rig.adb.hasMouseData());

  // A button change alone is enough for a report, with zero movement. Once it has been read, the
  // register gives 0 again instead of $80.
  rig.adb.setMouseButton(true);
  auto [x3, y3] = rig.mouseReport();
  EXPECT_EQ(x3, 0x80);
  EXPECT_EQ(y3, 0x00) << "button down clears bit 7 of Y";
  EXPECT_EQ(rig.adb.readMouseData(), 0);

  // Splits into -63, 63 and then -7, 7. The Y bytes come without bit 7 because the button is still
  // down.
  rig.adb.queueMouse(-70, 70);
  rig.adb.writeStatus(0x40);
  EXPECT_TRUE(rig.adb.interruptPending());
  EXPECT_EQ(rig.adb.readMouseData(), 0x80 | (-63 & 0x7F));
  EXPECT_EQ(rig.adb.readStatus() & IIgsADB::STATUS_Y_PENDING, IIgsADB::STATUS_Y_PENDING);
  EXPECT_TRUE(rig.adb.interruptPending()) << "the Y byte is still due";
  EXPECT_EQ(rig.adb.readMouseData(), 63);
  auto [x4, y4] = rig.mouseReport();
  EXPECT_EQ(x4, 0x80 | (-7 & 0x7F));
  EXPECT_EQ(y4, 7);
  EXPECT_FALSE(rig.adb.interruptPending());

  // Host movement far past what 32 bits hold saturates instead of wrapping.
  rig.adb.queueMouse(INT32_MAX, 0);
  rig.adb.queueMouse(INT32_MAX, 0);
  // The second call would overflow a signed 32-bit sum, so the delta must stay at the limit.
  EXPECT_EQ(rig.adb.mouseDeltaX, INT32_MAX);
}

TEST(IIgsADB, CommandsTheFirmwareSendsAreAnswered) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> answer;
  };
  // Each row gets a fresh controller and may chain commands. In "read modes", $04 sets the bits of
  // $12, $05 clears $02 and $0A reads back $10. In "listen with data", $83 must take the next two
  // bytes as its data, so that $0D is again a command and answers 6.
  const std::vector<Case> cases = {
      {"version", {0x0D}, {0x06}},
      {"abort", {0x0C}, {0x00}},
      {"read modes", {0x04, 0x12, 0x05, 0x02, 0x0A}, {0x10}},
      {"set modes and config", {0x07, 0x33, 0x01, 0x02, 0x03, 0x0A, 0x0B}, {0x33, 0x01, 0x02, 0x03}},
      {"set config", {0x06, 0x09, 0x08, 0x07, 0x0B}, {0x09, 0x08, 0x07}},
      {"write and read RAM", {0x08, 0x42, 0xA5, 0x09, 0x42, 0x00}, {0xA5}},
      {"microcontroller clock", {0x0E}, {0x01, 0x00}},
      {"talk keyboard register 3", {0xF2}, {0x81, 0x22, 0x01}},
      {"talk mouse register 3", {0xF3}, {0x81, 0x23, 0x01}},
      {"talk keyboard register 0", {0xC2}, {0x80}},
      {"talk other device", {0xF5}, {0x80}},
      {"listen with data", {0x83, 0x01, 0x02, 0x0D}, {0x06}},
      {"sync commands", {0x12, 0x00, 0x00, 0x13, 0x00, 0x00}, {}},
      {"ignored", {0x00, 0x11, 0x7F}, {}},
  };
  for (const Case& c : cases) {
    AdbRig rig;
    for (uint8_t b : c.bytes) rig.adb.writeCommand(b);
    EXPECT_EQ(rig.drainData(), c.answer) << c.name;
    // With all the answers taken, a further read gives 0.
    EXPECT_EQ(rig.adb.readData(), 0) << c.name;
  }
}

TEST(IIgsADB, MultiByteCommandAnswersAfterItsLastByte) {
  AdbRig rig;
  // Placed straight into the controller's memory so that the read command is tested without the
  // write command.
  rig.adb.ram[0x10] = 0x77;
  rig.adb.writeCommand(0x09);
  rig.adb.writeCommand(0x10);
  EXPECT_FALSE(rig.adb.readStatus() & IIgsADB::STATUS_DATA_WAITING);
  // This zero is the high byte of the address, and taking it completes the command.
  rig.adb.writeCommand(0x00);
  EXPECT_EQ(rig.drainData(), std::vector<uint8_t>{0x77});
  // The next byte starts a new command.
  rig.adb.writeCommand(0x0D);
  EXPECT_EQ(rig.drainData(), std::vector<uint8_t>{6});
}

// "Read memory" takes a 16-bit address, low byte first: the 256 bytes of
// RAM answer below $1000 and the program ROM at $1400-$1FFF; the controller
// decodes thirteen address lines, so $F400 is $1400 again.
TEST(IIgsADB, ReadMemoryReachesTheControllersRamAndProgramRom) {
  std::vector<uint8_t> program(0xC00);
  // The first byte is 1, not 0, and neighbours differ, so a ROM read can be told from the zero of
  // an empty address and from a read one byte off.
  for (size_t i = 0; i < program.size(); ++i) program[i] = static_cast<uint8_t>(i * 7 + 1);
  IIgsADB adb{roms::RomImage(program)};
  adb.ram[0x42] = 0x99;
  adb.ram[0x00] = 0x5A;
  // Sends the command, the low byte and the high byte, then takes the one answer, so no byte is
  // left over for the next call.
  auto read = [&adb](uint16_t address) {
    for (uint8_t b : {uint8_t{0x09}, static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8)})
      adb.writeCommand(b);
    return adb.readData();
  };
  EXPECT_EQ(read(0x0042), 0x99);
  // The 256 bytes repeat below $1000, so $0F42 reaches the same byte as $0042.
  EXPECT_EQ(read(0x0F42), 0x99);
  EXPECT_EQ(read(0x0F00), 0x5A);
  EXPECT_EQ(read(0x1000), 0x00) << "nothing answers between the RAM and the ROM";
  EXPECT_EQ(read(0x13FF), 0x00);
  EXPECT_EQ(read(0x1400), program[0]);
  // The ROM starts at $1400, so $1ABC is offset $6BC.
  EXPECT_EQ(read(0x1ABC), program[0x6BC]);
  EXPECT_EQ(read(0x1FFF), program[0xBFF]);
  EXPECT_EQ(read(0xF400), program[0]);
  // The write command takes a single address byte, so $14 names a byte of RAM and the ROM byte at
  // $1414 must stay as it was.
  adb.writeCommand(0x08);
  adb.writeCommand(0x14);
  adb.writeCommand(0x55);
  EXPECT_EQ(read(0x1414), program[0x14]) << "the program ROM is not written";

  // With an empty ROM image, address $1400 must read as 0.
  IIgsADB withoutProgram{roms::RomImage{}};
  for (uint8_t b : {0x09, 0x00, 0x14}) withoutProgram.writeCommand(b);
  EXPECT_EQ(withoutProgram.readData(), 0);
}

// Control-Reset leaves the keyboard's controller alone: the keys held with
// Reset are still there for the firmware to read, and so is what it wrote
// into the controller's memory.
TEST(IIgsADB, WarmResetKeepsWhatIsHeld) {
  AdbRig rig;
  rig.keyDown(Keyboard::KEY_CONTROL, false, true);
  rig.keyDown(Keyboard::KEY_OPTION, false, true, 1);
  rig.adb.setMouseButton(true);
  // Three commands in one run: store $A5 at $51, set the mode bits $12, and ask for the version,
  // whose answer is left unread so that the reset has something to drop.
  rig.command({0x08, 0x51, 0xA5, 0x04, 0x12, 0x0D});
  rig.adb.writeStatus(0x58);
  const uint8_t held = rig.adb.modifiers;
  rig.adb.warmReset();
  EXPECT_EQ(rig.adb.modifiers, held);
  EXPECT_TRUE(rig.adb.mouseButton);
  EXPECT_EQ(rig.adb.readStatus(), 0) << "answers, movement and enables are gone";
  // Reads back the stored byte and then the modes, which gives the two answers checked next.
  rig.command({0x09, 0x51, 0x00, 0x0A});
  EXPECT_EQ(rig.drainData(), (std::vector<uint8_t>{0xA5, 0x12})) << "memory and modes stay";
  // The full reset, by contrast, also clears the held modifiers, the button and the memory.
  rig.adb.reset();
  EXPECT_EQ(rig.adb.modifiers, 0);
  EXPECT_FALSE(rig.adb.mouseButton);
  rig.command({0x09, 0x51, 0x00});
  EXPECT_EQ(rig.drainData(), std::vector<uint8_t>{0x00});
}

// A click that begins and ends between two polls is reported as a press
// and then a release (and a release and press as a release and then a
// press); a press still held is reported once.
TEST(IIgsADB, AClickBetweenTwoPollsIsStillReported) {
  // Reads one whole report, X and then Y. X must be $80, meaning no movement, and a clear bit 7 in
  // Y means the button is down.
  auto buttonDown = [](IIgsADB& adb) {
    EXPECT_EQ(adb.readMouseData(), 0x80);
    return (adb.readMouseData() & 0x80) == 0;
  };
  IIgsADB adb;
  // No read falls between the two calls, so both changes have to be kept and given out as two
  // reports in order.
  adb.setMouseButton(true);
  adb.setMouseButton(false);
  EXPECT_TRUE(buttonDown(adb));
  ASSERT_TRUE(adb.hasMouseData());
  EXPECT_FALSE(buttonDown(adb));
  EXPECT_FALSE(adb.hasMouseData());

  adb.setMouseButton(true);
  EXPECT_TRUE(buttonDown(adb));
  EXPECT_FALSE(adb.hasMouseData());
  adb.setMouseButton(false);
  adb.setMouseButton(true);
  EXPECT_FALSE(buttonDown(adb)) << "released and pressed again between polls";
  EXPECT_TRUE(buttonDown(adb));
  EXPECT_FALSE(adb.hasMouseData());
}

TEST(IIgsADB, FlushEmptiesQueuesAndMovement) {
  for (uint8_t flush : {0x01, 0x02, 0x03, 0x10}) {
    AdbRig rig;
    rig.keyDown(65);
    rig.adb.queueMouse(3, 4);
    // Takes only the X byte, so a Y byte is due when the flush comes; the movement queued next
    // gives the flush both kinds of mouse data to discard.
    rig.adb.readMouseData();
    rig.adb.queueMouse(3, 4);
    // The version answer is queued just before the flush and must vanish with the rest.
    rig.command({0x0D, flush});
    // The mask $A6 shares no bit with the three enables, $58, so it looks at waiting flags and not
    // at settings.
    EXPECT_EQ(rig.adb.readStatus() & 0xA6, 0) << int(flush);
    EXPECT_EQ(rig.adb.readMouseData(), 0);
  }
}

std::vector<uint8_t> save(const IIgsADB& adb) {
  std::vector<uint8_t> bytes;
  StateWriter writer(bytes);
  adb.serialize(writer);
  return bytes;
}

// Saves a controller in mid-work, with a Y byte due, an unread answer and a write command lacking
// its value, then loads it and runs both under the same input. Only the controller is copied, not
// the keyboard, which is enough because the rig's register reads use controller fields alone.
TEST(IIgsADB, SaveLoadRunsSideBySide) {
  AdbRig original;
  original.keyDown(65);
  original.keyUp(65);
  original.keyDown(66, true);
  original.adb.queueMouse(90, -3);
  original.adb.setMouseButton(true);
  original.adb.readMouseData();                                        // Y byte pending
  original.command({0x07, 0x11, 0x22, 0x33, 0x44, 0x0D, 0x08, 0x01});  // $08 waits for its value
  original.adb.writeStatus(0x48);

  const std::vector<uint8_t> bytes = save(original.adb);
  AdbRig copy;
  StateReader reader(bytes);
  ASSERT_TRUE(copy.adb.deserialize(reader));
  EXPECT_EQ(reader.remaining(), 0u);
  // Saving the copy again must give identical bytes, which catches a field that is written but not
  // restored.
  EXPECT_EQ(save(copy.adb), bytes);

  // The first byte, $99, completes the write begun before the save, and the following read of
  // address 1 shows whether it landed. A copy that lost the half-finished command would treat $99
  // as a new one.
  for (AdbRig* rig : {&original, &copy}) rig->command({0x99, 0x09, 0x01, 0x00, 0xF3});
  for (int step = 0; step < 8; ++step) {
    SCOPED_TRACE(step);
    EXPECT_EQ(original.adb.readStatus(), copy.adb.readStatus());
    EXPECT_EQ(original.adb.interruptPending(), copy.adb.interruptPending());
    EXPECT_EQ(original.adb.readMouseData(), copy.adb.readMouseData());
    EXPECT_EQ(original.adb.readData(), copy.adb.readData());
    EXPECT_EQ(original.readC010(), copy.readC010());
    EXPECT_EQ(original.readC025(), copy.readC025());
  }
}

TEST(IIgsADB, TruncatedOrImpossibleStatesAreRefusedWithoutChange) {
  AdbRig source;
  source.keyDown(65);
  source.command({0x0D, 0x0E});
  const std::vector<uint8_t> bytes = save(source.adb);

  // The target differs from the source on purpose: one answer instead of three, no queued key, and
  // a marked RAM byte. A load that fails part way but has already stored something shows up in one
  // of these.
  auto check = [](const std::vector<uint8_t>& data, size_t length, const char* what) {
    AdbRig target;
    target.adb.ram[3] = 0x33;
    target.command({0x0D});
    StateReader reader(data.data(), length);
    EXPECT_FALSE(target.adb.deserialize(reader)) << what << " " << length;
    EXPECT_EQ(target.adb.ram[3], 0x33) << what;
    EXPECT_EQ(target.adb.dataQueue.size(), 1u) << what;
    EXPECT_TRUE(target.adb.keyQueue.empty()) << what;
  };
  // Cuts the state at every 13th length, starting from empty; the line after it covers the case
  // where just the last byte is missing.
  for (size_t length = 0; length < bytes.size(); length += 13) check(bytes, length, "short");
  check(bytes, bytes.size() - 1, "short");

  // A queue claiming more bytes than the state holds.
  std::vector<uint8_t> hugeQueue = bytes;
  // The state opens with the length of the data queue as a little-endian 32-bit number, so this
  // replaces the 3 with a huge count.
  storeLE32(hugeQueue.data(), 0xFFFFFFF0u);
  check(hugeQueue, hugeQueue.size(), "queue length");

  // data queue (4 + 3) + key queue (4 + 1) + deltas 8 + 3 flags + 256 RAM + 8 data = 287
  const size_t countsAt = 287 + 1;
  std::vector<uint8_t> tooManyBytes = bytes;
  tooManyBytes[countsAt] = 9;  // expectedBytes beyond the data array
  check(tooManyBytes, tooManyBytes.size(), "expected bytes");
  std::vector<uint8_t> receivedPast = bytes;
  // Both counts fit the eight data bytes, but 3 received out of 2 expected cannot happen and must
  // be refused as well.
  receivedPast[countsAt] = 2;
  receivedPast[countsAt + 1] = 3;
  check(receivedPast, receivedPast.size(), "received bytes");
}

}  // namespace
}  // namespace k7m::iigs
