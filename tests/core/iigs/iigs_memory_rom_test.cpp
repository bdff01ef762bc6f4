// ctest-labels: real
// The real ROM 01 on the 65C816 over the memory map, its I/O page and the
// IIgs chips: from reset through the firmware's start-up, its checks of
// memory, the clock and the ADB, to the first screen it draws.
#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/iigs/iigs_machine.h"
#include "core/roms/roms.h"
#include "support/iigs_helpers.h"
#include "support/testdata.h"

namespace k7m::iigs {
namespace {

using tessan::test::outputFrame;

// The 40-column text page of the Mega II as characters.
std::string textScreen(const IIgsMemory& memory) {
  std::string out;
  for (int row = 0; row < 24; ++row) {
    const uint16_t base = static_cast<uint16_t>(0x400 + (row & 7) * 0x80 + (row >> 3) * 0x28);
    for (int column = 0; column < 40; ++column) {
      char c = static_cast<char>(memory.megaII->readRAM(static_cast<uint16_t>(base + column), false) & 0x7F);
      if (c < 0x20) c = static_cast<char>(c + 0x40);
      out += c;
    }
    out += '\n';
  }
  return out;
}

bool rowIsPlain(const uint8_t* frame, int row) {
  const uint8_t* first = frame + static_cast<size_t>(row) * IIgsVideo::ROW_BYTES + IIgsVideo::PICTURE_LEFT * 4;
  for (int x = 0; x < IIgsVideo::PICTURE_WIDTH; ++x) {
    for (int c = 0; c < 4; ++c) {
      if (first[x * 4 + c] != first[c]) return false;
    }
  }
  return true;
}

TEST(IIgsMemoryRom, StartUpReachesTheFirstScreen) {
  const auto path = tessan::test::romPath("apple2gs-rom01.rom");
  TESSAN_REQUIRE_FILE(path);
  const auto rom = tessan::test::readBytes(path);
  ASSERT_TRUE(rom);
  ASSERT_EQ(rom->size(), 0x20000u);

  auto machine = std::make_unique<IIgsMachine>(1024 * 1024);
  machine->init(rom->data(), rom->size(), roms::ROM_CHAR.data(), roms::ROM_CHAR.size());
  EXPECT_FALSE(machine->memory->romBanksReversed);
  EXPECT_TRUE(machine->cpu->emulation);
  EXPECT_EQ(machine->cpu->pc, (*rom)[0x1FFFC] | (*rom)[0x1FFFD] << 8);
  EXPECT_EQ(machine->cpu->pc, 0xFA62);

  std::string screen;
  for (int quarter = 0; quarter < 40; ++quarter) {
    machine->runCycles(static_cast<int32_t>(IIgsMemory::QUARTER_SECOND_CYCLES));
    screen = textScreen(*machine->memory);
    if (screen.find("Check startup device!") != std::string::npos) break;
  }
  ASSERT_NE(screen.find("Check startup device!"), std::string::npos) << screen;
  EXPECT_FALSE(machine->cpu->stopped);
  // The firmware keeps super hi-res memory out of the Mega II and shows the
  // text in the colours it chose.
  EXPECT_TRUE(machine->memory->shadow & IIgsMemory::SHADOW_SUPER_HIRES);
  EXPECT_TRUE(machine->video->iigsTextColours);

  // A couple of frames later the picture shows that line of text (text row
  // 5, frame rows 112-127) and nothing on the blank rows above it.
  const uint32_t frames = machine->frameCount;
  while (machine->frameCount < frames + 2) machine->stepInstruction();
  const uint8_t* frame = outputFrame(*machine->iigsVideo);
  bool textShown = false;
  for (int row = 112; row < 128; ++row) textShown |= !rowIsPlain(frame, row);
  EXPECT_TRUE(textShown);
  for (int row = 64; row < 80; ++row) EXPECT_TRUE(rowIsPlain(frame, row)) << row;
  uint8_t r, g, b;
  IIgsVideo::paletteColour(IIgsVideo::vgcColour(machine->memory->borderColour), r, g, b);
  EXPECT_EQ(frame[0], r);
  EXPECT_EQ(frame[1], g);
  EXPECT_EQ(frame[2], b);
}

}  // namespace
}  // namespace k7m::iigs
