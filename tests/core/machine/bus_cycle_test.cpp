// ctest-labels: real
// Every access inside an instruction is stamped with the cycle it happens on:
// the instruction's last cycle as known when the access is made. Run from a
// known cycle, the paddle timer, the speaker and the video switches must see
// exactly that cycle; one off would move every timed access in the machine.
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/cpu6502.h"
#include "core/machine/emulator.h"
#include "core/mmu.h"
#include "core/video.h"

namespace {

using k7m::Emulator;
using k7m::MachineId;
using k7m::VideoStandard;

enum class Watch { PaddleStart, Speaker, VideoSwitch };

struct AccessCase {
  const char* name;
  std::vector<uint8_t> code;  // one instruction, placed at $0300
  uint8_t x;
  Watch watch;
  uint64_t offset;  // expected stamp minus the cycle the instruction starts on
};

void PrintTo(const AccessCase& c, std::ostream* out) { *out << c.name; }

class BusCycle : public ::testing::TestWithParam<AccessCase> {};

TEST_P(BusCycle, AccessSeesItsOwnCycle) {
  const AccessCase& c = GetParam();
  auto machine = std::make_unique<Emulator>(MachineId::AppleIIe, VideoStandard::NTSC);
  machine->init();
  if (!machine->hasSystemRom()) GTEST_SKIP() << "missing firmware: enhanced IIe ROM";
  // Let the firmware settle, then take the processor over with interrupts off.
  machine->runCycles(20000);

  std::vector<uint64_t> stamps;
  auto& hooks = machine->mmu().hooks;
  if (c.watch == Watch::Speaker) {
    auto original = hooks.speakerToggle;
    hooks.speakerToggle = [&, original] {
      stamps.push_back(machine->currentCycle());
      if (original) original();
    };
  } else if (c.watch == Watch::VideoSwitch) {
    auto original = hooks.videoSwitchChanged;
    hooks.videoSwitchChanged = [&, original] {
      // What the video generator logs the change against.
      stamps.push_back(machine->video().currentCycle());
      if (original) original();
    };
  }

  for (size_t i = 0; i < c.code.size(); ++i) {
    machine->writeMemory(static_cast<uint16_t>(0x300 + i), c.code[i]);
  }
  machine->cpu().PC = 0x300;
  machine->cpu().X = c.x;
  machine->cpu().P |= 0x04;
  const uint64_t start = machine->currentCycle();
  machine->stepInstruction();
  ASSERT_GT(machine->currentCycle(), start);

  if (c.watch == Watch::PaddleStart) {
    EXPECT_EQ(machine->mmu().switches().paddleTimerStart, start + c.offset);
  } else {
    ASSERT_EQ(stamps.size(), 1u);
    EXPECT_EQ(stamps[0], start + c.offset);
  }
}

INSTANTIATE_TEST_SUITE_P(Accesses, BusCycle,
                         ::testing::Values(
                             // LDA $C070: four cycles, the read on the last.
                             AccessCase{"PaddleStartAbsolute", {0xAD, 0x70, 0xC0}, 0, Watch::PaddleStart, 3},
                             // LDA $BF71,X with X = $FF crosses a page: the extra cycle is known at the read.
                             AccessCase{"PaddleStartIndexedPageCross", {0xBD, 0x71, 0xBF}, 0xFF, Watch::PaddleStart, 4},
                             // BIT $C030: the speaker flips on the read, the instruction's fourth cycle.
                             AccessCase{"SpeakerAbsolute", {0x2C, 0x30, 0xC0}, 0, Watch::Speaker, 3},
                             // LDA $C030,X without a page crossing: still four cycles.
                             AccessCase{"SpeakerIndexed", {0xBD, 0x20, 0xC0}, 0x10, Watch::Speaker, 3},
                             // STA $C050: the switch changes on the write, the fourth cycle.
                             AccessCase{"VideoSwitchStore", {0x8D, 0x50, 0xC0}, 0, Watch::VideoSwitch, 3},
                             // STA $C040,X always takes five cycles; the write is on the last.
                             AccessCase{"VideoSwitchIndexedStore", {0x9D, 0x40, 0xC0}, 0x10, Watch::VideoSwitch, 4}),
                         [](const ::testing::TestParamInfo<AccessCase>& info) { return std::string(info.param.name); });

}  // namespace
