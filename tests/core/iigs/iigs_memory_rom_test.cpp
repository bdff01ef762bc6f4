// ctest-labels: real
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "core/iigs/iigs_rig.h"
#include "core/roms/roms.h"
#include "support/testdata.h"

namespace k7m::iigs {
namespace {

std::string textScreen(IIgsMemory& m, bool col80) {
  std::string out;
  for (int row = 0; row < 24; ++row) {
    const uint16_t base = static_cast<uint16_t>(0x400 + (row & 7) * 0x80 + (row >> 3) * 0x28);
    for (int col = 0; col < 40; ++col) {
      if (col80) out += static_cast<char>(m.megaII->readRAM(base + col, true) & 0x7F);
      char c = static_cast<char>(m.megaII->readRAM(base + col, false) & 0x7F);
      if (c < 0x20) c += 0x40;
      out += c;
    }
    out += '\n';
  }
  return out;
}

TEST(IIgsMemoryRom, Explore) {
  const auto path = tessan::test::romPath("apple2gs-rom01.rom");
  TESSAN_REQUIRE_FILE(path);
  auto rom = tessan::test::readBytes(path);
  ASSERT_TRUE(rom);
  auto rig = std::make_unique<test::IIgsRig>(1024 * 1024);
  rig->powerOn(rom->data(), rom->size(), roms::ROM_CHAR.data(), roms::ROM_CHAR.size());
  for (int i = 0; i < 40; ++i) {
    rig->runCycles(1023000 / 4);
    std::printf("t=%d pc=%02X:%04X shadow=%02X speed=%02X nv=%02X frames=%llu\n", i, rig->cpu.pbr, rig->cpu.pc,
                rig->memory.shadow, rig->memory.speed, rig->memory.newVideo, (unsigned long long)rig->frames);
  }
  std::printf("%s", textScreen(rig->memory, false).c_str());
}

}  // namespace
}  // namespace k7m::iigs
