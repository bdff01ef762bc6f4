#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/game_port.h"
#include "core/machine_profile.h"
#include "core/mmu.h"

namespace {

using k7m::MMU;
using k7m::SoftSwitches;

// The floating bus during the fixture's reads: cycle 0 of a frame scans $0468
// (or $0868 with PAGE2), which holds this byte in both banks.
constexpr uint8_t FLOAT = 0xBC;  // bit 7 set so that F7 differs from F

class IOCard : public k7m::ExpansionCard {
 public:
  int ioReads = 0, ioWrites = 0;
  uint8_t lastOffset = 0xFF, lastValue = 0;
  uint8_t readIO(uint8_t offset) override {
    ++ioReads;
    lastOffset = offset;
    return static_cast<uint8_t>(0xA0 | offset);
  }
  void writeIO(uint8_t offset, uint8_t value) override {
    ++ioWrites;
    lastOffset = offset;
    lastValue = value;
  }
  uint8_t peekIO(uint8_t offset) const override { return static_cast<uint8_t>(0xB0 | offset); }
  uint8_t readROM(uint8_t) override { return 0; }
  void reset() override {}
  size_t getStateSize() const override { return 0; }
  size_t serialize(uint8_t*, size_t) const override { return 0; }
  size_t deserialize(const uint8_t*, size_t) override { return 0; }
  const char* getName() const override { return "IO"; }
};

struct Rig {
  MMU mmu;
  uint64_t cycle = 0;
  uint8_t keyLatch = 0;
  bool keyDown = false;
  uint8_t buttons[3] = {0, 0, 0};
  int strobes = 0, speaker = 0, video = 0;

  explicit Rig(const k7m::MachineProfile& profile) : mmu(profile) {
    mmu.hooks.currentCycle = [this] { return cycle; };
    mmu.hooks.keyboardRead = [this] { return keyLatch; };
    mmu.hooks.keyboardStrobe = [this] {
      ++strobes;
      keyLatch &= 0x7F;
    };
    mmu.hooks.anyKeyDown = [this] { return keyDown; };
    mmu.hooks.speakerToggle = [this] { ++speaker; };
    mmu.hooks.videoSwitchChanged = [this] { ++video; };
    mmu.hooks.readButton = [this](int b) { return buttons[b]; };
    for (bool aux : {false, true}) {
      mmu.writeRAM(0x0468, FLOAT, aux);  // page 1
      mmu.writeRAM(0x0868, FLOAT, aux);  // page 2
    }
  }
};

const k7m::MachineProfile* const MODELS[] = {&k7m::APPLE_IIE_PROFILE, &k7m::APPLE_II_PLUS_PROFILE,
                                             &k7m::APPLE_IIC_PROFILE};
enum Model { IIe, IIPlus, IIc };

// --- The switch table ------------------------------------------------------------

struct SwitchRow {
  const char* name;
  uint16_t off, on, status;
  uint8_t SoftSwitches::*field;
  bool setByRead;       // the $C05x switches also answer reads
  bool video;           // a change calls the video hook
  bool takesEffect[3];  // IIe, II Plus, IIc
};

const SwitchRow SWITCHES[] = {
    {"80STORE", 0xC000, 0xC001, 0xC018, &SoftSwitches::store80, false, true, {true, false, true}},
    {"RAMRD", 0xC002, 0xC003, 0xC013, &SoftSwitches::ramRd, false, false, {true, false, true}},
    {"RAMWRT", 0xC004, 0xC005, 0xC014, &SoftSwitches::ramWrt, false, false, {true, false, true}},
    {"INTCXROM", 0xC006, 0xC007, 0xC015, &SoftSwitches::intCxRom, false, false, {true, false, true}},
    {"ALTZP", 0xC008, 0xC009, 0xC016, &SoftSwitches::altZp, false, false, {true, false, true}},
    {"SLOTC3ROM", 0xC00A, 0xC00B, 0xC017, &SoftSwitches::slotC3Rom, false, false, {true, false, true}},
    {"80COL", 0xC00C, 0xC00D, 0xC01F, &SoftSwitches::col80, false, true, {true, false, true}},
    {"ALTCHAR", 0xC00E, 0xC00F, 0xC01E, &SoftSwitches::altChar, false, true, {true, false, true}},
    {"TEXT", 0xC050, 0xC051, 0xC01A, &SoftSwitches::text, true, true, {true, true, true}},
    {"MIXED", 0xC052, 0xC053, 0xC01B, &SoftSwitches::mixed, true, true, {true, true, true}},
    {"PAGE2", 0xC054, 0xC055, 0xC01C, &SoftSwitches::page2, true, true, {true, true, true}},
    {"HIRES", 0xC056, 0xC057, 0xC01D, &SoftSwitches::hires, true, true, {true, true, true}},
    {"AN0", 0xC058, 0xC059, 0, &SoftSwitches::an0, true, false, {true, true, true}},
    {"AN1", 0xC05A, 0xC05B, 0, &SoftSwitches::an1, true, false, {true, true, true}},
    {"AN2", 0xC05C, 0xC05D, 0, &SoftSwitches::an2, true, false, {true, true, true}},
    {"AN3", 0xC05E, 0xC05F, 0, &SoftSwitches::an3, true, true, {true, true, true}},
};

TEST(SoftSwitchTable, WritesReadsAndStatusPerModel) {
  for (int model = 0; model < 3; ++model) {
    for (const SwitchRow& row : SWITCHES) {
      SCOPED_TRACE(testing::Message() << row.name << " on model " << model);
      Rig rig(*MODELS[model]);
      // A key latched and not yet read at $C000: the statuses of the IIe
      // and the IIc carry its code in bits 0-6, the II Plus's the bus.
      rig.keyLatch = 0xC1;
      const uint8_t below = model == IIPlus ? FLOAT & 0x7F : 0x41;
      const uint8_t peekedBelow = model == IIPlus ? 0 : 0x41;
      const uint8_t initial = rig.mmu.switches().*row.field;
      const bool works = row.takesEffect[model];
      // On the IIc $C015 and $C017 are mouse registers, not these statuses.
      const bool hasStatus = row.status != 0 && !(model == IIc && (row.status == 0xC015 || row.status == 0xC017));

      rig.mmu.write(row.on, 0);
      EXPECT_EQ(rig.mmu.switches().*row.field, works ? 1 : initial);
      if (row.video && works) {
        EXPECT_GE(rig.video, 1);
      }
      if (hasStatus) {
        EXPECT_EQ(rig.mmu.read(row.status), (works ? 0x80 : (initial ? 0x80 : 0)) | below);
        EXPECT_EQ(rig.mmu.peek(row.status), (works ? 0x80 : (initial ? 0x80 : 0)) | peekedBelow);
      }
      rig.mmu.write(row.off, 0);
      EXPECT_EQ(rig.mmu.switches().*row.field, works ? 0 : initial);
      if (hasStatus) {
        EXPECT_EQ(rig.mmu.read(row.status), (works ? 0 : (initial ? 0x80 : 0)) | below);
      }

      if (row.setByRead) {
        EXPECT_EQ(rig.mmu.read(row.on), FLOAT);
        EXPECT_EQ(rig.mmu.switches().*row.field, 1);
        rig.mmu.read(row.off);
        EXPECT_EQ(rig.mmu.switches().*row.field, 0);
      } else {
        rig.mmu.read(row.on);  // reads of $C000-$C00F switch nothing
        EXPECT_EQ(rig.mmu.switches().*row.field, works ? 0 : initial);
      }
    }
  }
}

TEST(SoftSwitchTable, AnnunciatorThreeDrivesTheDoubleHiResStatus) {
  Rig rig(k7m::APPLE_IIE_PROFILE);
  EXPECT_EQ(rig.mmu.read(0xC07F), 0x80 | (FLOAT & 0x7F));
  rig.mmu.read(0xC05F);
  EXPECT_EQ(rig.mmu.read(0xC07F), FLOAT & 0x7F);
  rig.mmu.write(0xC07E, 0);  // IOUDIS is not reachable without the IIc's IOU
  EXPECT_EQ(rig.mmu.switches().iouDis, 1);
}

TEST(SoftSwitchTable, IgnoredWritesChangeNothing) {
  Rig rig(k7m::APPLE_IIE_PROFILE);
  const uint32_t word = rig.mmu.packSwitchesForState();
  for (uint16_t a = 0xC011; a <= 0xC01F; ++a) rig.mmu.write(a, 0xFF);
  for (uint16_t a = 0xC060; a <= 0xC06F; ++a) rig.mmu.write(a, 0xFF);
  for (uint16_t a = 0xC071; a <= 0xC07F; ++a) rig.mmu.write(a, 0xFF);
  rig.mmu.write(0xC020, 0);
  EXPECT_EQ(rig.mmu.packSwitchesForState(), word);
  EXPECT_EQ(rig.mmu.switches().cassetteOut, 0);
  EXPECT_EQ(rig.strobes, 0);
  rig.mmu.read(0xC020);
  EXPECT_EQ(rig.mmu.switches().cassetteOut, 1);
}

// --- Keyboard, speaker, buttons, paddles, vertical blank ---------------------------

TEST(SoftSwitchInputs, KeyboardLatchAndStrobe) {
  Rig rig(k7m::APPLE_IIE_PROFILE);
  rig.keyLatch = 0xC1;
  rig.keyDown = true;
  EXPECT_EQ(rig.mmu.read(0xC000), 0xC1);
  EXPECT_EQ(rig.mmu.read(0xC00F), 0xC1);  // the latch is mirrored through $C00F
  EXPECT_EQ(rig.mmu.peek(0xC010), 0xC1);  // any key down, nothing cleared
  EXPECT_EQ(rig.strobes, 0);
  EXPECT_EQ(rig.mmu.read(0xC010), 0xC1);  // key still held: bit 7 set
  EXPECT_EQ(rig.strobes, 1);
  EXPECT_EQ(rig.mmu.switches().keyboardLatch, 0x41);
  rig.keyDown = false;
  EXPECT_EQ(rig.mmu.read(0xC010), 0x41);
  rig.mmu.write(0xC010, 0);
  EXPECT_EQ(rig.strobes, 3);
  EXPECT_EQ(rig.mmu.read(0xC000), 0x41);

  rig.mmu.hooks.anyKeyDown = nullptr;
  EXPECT_EQ(rig.mmu.read(0xC010), 0x41);
  rig.mmu.warmReset();
  EXPECT_EQ(rig.mmu.switches().keyboardLatch, 0);
}

// Every address of $C000-$C00F reads the keyboard's data as it stands: a
// guest that polls only $C006 sees a key come without ever reading $C000,
// on every model (the IIc's mouse registers lie elsewhere on the page). A
// peek shows the same byte and fetches nothing.
TEST(SoftSwitchInputs, EveryKeyboardAddressReadsTheKeyAsItStands) {
  for (const auto* profile : MODELS) {
    SCOPED_TRACE(profile->key);
    Rig rig(*profile);
    k7m::MouseIOU iou;
    if (!profile->hasSlots) rig.mmu.setMouseIOU(&iou);
    uint8_t fetched = rig.mmu.switches().keyboardLatch;
    for (uint16_t address = 0xC001; address <= 0xC00F; ++address) {
      SCOPED_TRACE(address);
      rig.keyLatch = static_cast<uint8_t>(0xC0 | (address & 0x0F));
      EXPECT_EQ(rig.mmu.peek(address), rig.keyLatch);
      EXPECT_EQ(rig.mmu.switches().keyboardLatch, fetched);
      EXPECT_EQ(rig.mmu.read(address), rig.keyLatch);
      EXPECT_EQ(rig.mmu.switches().keyboardLatch, rig.keyLatch);
      fetched = rig.keyLatch;
      // The strobe cleared, the next read there shows it cleared.
      rig.mmu.read(0xC010);
      EXPECT_EQ(rig.mmu.read(address), rig.keyLatch & 0x7F);
      fetched = rig.mmu.switches().keyboardLatch;
    }
    EXPECT_EQ(rig.strobes, 15);
  }
}

TEST(SoftSwitchInputs, SpeakerOnReadAndWrite) {
  Rig rig(k7m::APPLE_II_PLUS_PROFILE);
  EXPECT_EQ(rig.mmu.read(0xC030), FLOAT);
  rig.mmu.write(0xC030, 0);
  rig.mmu.read(0xC03F);  // not a mirror here
  EXPECT_EQ(rig.speaker, 2);
}

TEST(SoftSwitchInputs, PushButtons) {
  Rig rig(k7m::APPLE_IIE_PROFILE);
  rig.buttons[0] = 0x80;
  rig.buttons[2] = 0xFF;
  EXPECT_EQ(rig.mmu.read(0xC061), 0x80 | (FLOAT & 0x7F));
  EXPECT_EQ(rig.mmu.read(0xC062), FLOAT & 0x7F);
  EXPECT_EQ(rig.mmu.read(0xC063), 0x80 | (FLOAT & 0x7F));
  EXPECT_EQ(rig.mmu.peek(0xC063), 0x80);
  EXPECT_EQ(rig.mmu.read(0xC060), FLOAT & 0x7F);
  rig.mmu.hooks.readButton = nullptr;
  EXPECT_EQ(rig.mmu.read(0xC061), FLOAT & 0x7F);
  EXPECT_EQ(rig.mmu.peek(0xC061), 0);
}

TEST(SoftSwitchInputs, PaddleTimeOuts) {
  struct Case {
    uint8_t value;
    uint64_t lastHigh;  // the last cycle after the trigger that reads bit 7 set
  };
  for (const Case c : {Case{255, 2804}, Case{0x80, 1407}, Case{1, 10}}) {
    SCOPED_TRACE(static_cast<int>(c.value));
    Rig rig(k7m::APPLE_IIE_PROFILE);
    for (int p = 0; p < 4; ++p) rig.mmu.setPaddleValue(p, p == 2 ? c.value : 0);
    rig.cycle = 1000;
    rig.mmu.read(0xC070);
    rig.cycle = 1000 + c.lastHigh;
    EXPECT_EQ(rig.mmu.read(0xC066) & 0x80, 0x80);
    EXPECT_EQ(rig.mmu.read(0xC064) & 0x80, 0);  // paddle 0 at 0 times out at once
    rig.cycle = 1000 + c.lastHigh + 1;
    EXPECT_EQ(rig.mmu.read(0xC066) & 0x80, 0);
    // A write retriggers as well.
    rig.mmu.write(0xC070, 0);
    EXPECT_EQ(rig.mmu.read(0xC066) & 0x80, 0x80);
  }
}

TEST(SoftSwitchInputs, VerticalBlankStatus) {
  Rig rig(k7m::APPLE_IIE_PROFILE);
  rig.cycle = 65 * 191 + 64;
  EXPECT_EQ(rig.mmu.read(0xC019) & 0x80, 0x80);
  EXPECT_EQ(rig.mmu.switches().vblBar, 1);
  rig.cycle = 65 * 192;
  EXPECT_EQ(rig.mmu.read(0xC019) & 0x80, 0);
  EXPECT_EQ(rig.mmu.switches().vblBar, 0);
  EXPECT_EQ(rig.mmu.peek(0xC019), 0);
  rig.cycle = 17030;  // next frame, line 0
  EXPECT_EQ(rig.mmu.read(0xC019) & 0x80, 0x80);
  // The whole byte, peeked as read: the last key's code below the status.
  rig.keyLatch = 0x8D;
  EXPECT_EQ(rig.mmu.read(0xC019), 0x8D);
  EXPECT_EQ(rig.mmu.peek(0xC019), 0x8D);
  rig.cycle = 65 * 192;
  EXPECT_EQ(rig.mmu.peek(0xC019), 0x0D);
  EXPECT_EQ(rig.mmu.switches().vblBar, 1);  // a peek records nothing

  // The IIgs record reads the other way round.
  Rig gs(k7m::APPLE_IIGS_PROFILE);
  gs.cycle = 65 * 200;
  EXPECT_EQ(gs.mmu.read(0xC019) & 0x80, 0x80);
  EXPECT_EQ(gs.mmu.peek(0xC019), 0x80);
}

// --- Slot I/O pages -----------------------------------------------------------------

TEST(SoftSwitchSlots, DevicePagesReachTheirCards) {
  Rig rig(k7m::APPLE_IIE_PROFILE);
  auto card = std::make_unique<IOCard>();
  IOCard* io = card.get();
  rig.mmu.insertCard(5, std::move(card));
  EXPECT_EQ(rig.mmu.read(0xC0D7), 0xA7);
  rig.mmu.write(0xC0DF, 0x99);
  EXPECT_EQ(io->lastOffset, 0x0F);
  EXPECT_EQ(io->lastValue, 0x99);
  EXPECT_EQ(rig.mmu.peek(0xC0D3), 0xB3);
  EXPECT_EQ(io->ioReads, 1);
  EXPECT_EQ(io->ioWrites, 1);
  EXPECT_EQ(rig.mmu.read(0xC0E0), FLOAT);  // empty slot 6
  EXPECT_EQ(rig.mmu.peek(0xC0E0), 0);
  rig.mmu.write(0xC0E0, 1);
}

TEST(SoftSwitchSlots, PeekingThePageChangesNothing) {
  for (const auto* profile : MODELS) {
    Rig rig(*profile);
    k7m::MouseIOU iou;
    if (!profile->hasSlots) rig.mmu.setMouseIOU(&iou);
    auto card = std::make_unique<IOCard>();
    IOCard* io = card.get();
    rig.mmu.insertCard(6, std::move(card));
    rig.keyLatch = 0x8D;
    rig.keyDown = true;
    rig.mmu.read(0xC000);
    iou.xIrqFlag = true;
    const uint32_t word = rig.mmu.packSwitchesForState();
    for (uint32_t a = 0xC000; a < 0xC100; ++a) rig.mmu.peek(static_cast<uint16_t>(a));
    EXPECT_EQ(rig.mmu.packSwitchesForState(), word);
    EXPECT_EQ(rig.mmu.switches().keyboardLatch, 0x8D);
    EXPECT_EQ(rig.mmu.switches().paddleTimerStart, 0u);
    EXPECT_EQ(rig.mmu.switches().cassetteOut, 0);
    EXPECT_EQ(rig.strobes + rig.speaker + rig.video, 0);
    EXPECT_EQ(io->ioReads + io->ioWrites, 0);
    EXPECT_TRUE(iou.xIrqFlag);
  }
}

TEST(SoftSwitchSlots, IIPlusIgnoresAuxSwitchesButAnswersStatus) {
  Rig rig(k7m::APPLE_II_PLUS_PROFILE);
  rig.mmu.write(0xC005, 0);
  EXPECT_EQ(rig.mmu.switches().ramWrt, 0);
  EXPECT_EQ(rig.mmu.read(0xC013), FLOAT & 0x7F);
  EXPECT_EQ(rig.mmu.read(0xC014), FLOAT & 0x7F);
  EXPECT_EQ(rig.mmu.read(0xC012), FLOAT & 0x7F);
  rig.mmu.read(0xC080);
  EXPECT_EQ(rig.mmu.read(0xC012), 0x80 | (FLOAT & 0x7F));
  EXPECT_EQ(rig.mmu.read(0xC011), 0x80 | (FLOAT & 0x7F));
  EXPECT_EQ(rig.mmu.peek(0xC085), 0x80);
}

// --- The IIc's mouse registers ---------------------------------------------------------

TEST(SoftSwitchMouse, IIcMouseRegistersOverlayThePage) {
  Rig rig(k7m::APPLE_IIC_PROFILE);
  k7m::MouseIOU iou;
  rig.mmu.setMouseIOU(&iou);
  ASSERT_EQ(rig.mmu.switches().iouDis, 1);

  // IOUDIS on: the annunciators.
  rig.mmu.write(0xC05F, 0);
  EXPECT_EQ(rig.mmu.switches().an3, 1);
  EXPECT_FALSE(iou.y0Edge);
  rig.mmu.write(0xC05E, 0);

  // IOUDIS off: the mouse registers, AN3 untouched.
  rig.mmu.write(0xC07F, 0);
  EXPECT_EQ(rig.mmu.switches().iouDis, 0);
  rig.mmu.write(0xC05F, 0);
  EXPECT_TRUE(iou.y0Edge);
  EXPECT_EQ(rig.mmu.switches().an3, 0);
  EXPECT_EQ(rig.mmu.read(0xC043), 0x80 | (FLOAT & 0x7F));
  EXPECT_EQ(rig.mmu.peek(0xC043), 0x80);
  rig.mmu.read(0xC05B);
  EXPECT_TRUE(iou.vblIrqEnabled);
  rig.mmu.write(0xC059, 0);
  EXPECT_TRUE(iou.movementIrqEnabled);

  // $C015 and $C017 report the movement flags, with the last key's code
  // below as every status read has it; $C048 clears them.
  iou.xIrqFlag = true;
  rig.keyLatch = 0x5A;
  EXPECT_EQ(rig.mmu.read(0xC015), 0x80 | 0x5A);
  EXPECT_EQ(rig.mmu.peek(0xC015), 0x80 | 0x5A);
  EXPECT_EQ(rig.mmu.read(0xC017), 0x5A);
  rig.mmu.read(0xC048);
  EXPECT_FALSE(iou.xIrqFlag);

  // The mouse button reads active low at $C063; shift counts as pressed.
  EXPECT_EQ(rig.mmu.read(0xC063) & 0x80, 0x80);
  iou.shift = true;
  EXPECT_EQ(rig.mmu.read(0xC063) & 0x80, 0);

  // $C019 and $C070 clear the vertical-blank flag and still work. With the
  // interrupt on, bit 7 of $C019 is that flag, which a peek leaves alone.
  iou.vblIrqFlag = true;
  rig.keyLatch = 0x41;
  EXPECT_EQ(rig.mmu.peek(0xC019), 0x80 | 0x41);
  EXPECT_TRUE(iou.vblIrqFlag);
  EXPECT_EQ(rig.mmu.read(0xC019), 0x80 | 0x41);
  EXPECT_FALSE(iou.vblIrqFlag);
  EXPECT_EQ(rig.mmu.read(0xC019), 0x41);
  EXPECT_EQ(rig.mmu.peek(0xC019), 0x41);
  iou.vblIrqFlag = true;
  rig.cycle = 77;
  rig.mmu.read(0xC070);
  EXPECT_FALSE(iou.vblIrqFlag);
  EXPECT_EQ(rig.mmu.switches().paddleTimerStart, 77u);

  // Reads of $C078-$C07E switch IOUDIS and report its previous state inverted.
  EXPECT_EQ(rig.mmu.read(0xC07E) & 0x80, 0x80);  // was off
  EXPECT_EQ(rig.mmu.switches().iouDis, 1);
  EXPECT_EQ(rig.mmu.read(0xC079) & 0x80, 0);  // was on
  EXPECT_EQ(rig.mmu.switches().iouDis, 0);
  rig.mmu.write(0xC07E, 0);
  rig.mmu.write(0xC05F, 0);
  EXPECT_EQ(rig.mmu.switches().an3, 1);
  EXPECT_EQ(rig.mmu.read(0xC07F) & 0x80, 0);  // $C07F reads the double hi-res status
}

}  // namespace
