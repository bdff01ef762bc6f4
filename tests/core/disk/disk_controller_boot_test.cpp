// ctest-labels: real
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/cpu6502.h"
#include "core/disk/disk_controller.h"
#include "core/disk/dsk_disk_image.h"
#include "core/machine_profile.h"
#include "core/mmu.h"
#include "core/roms/roms.h"
#include "support/testdata.h"

// The Disk II card on the real firmware: the P5 boot ROM and the P6
// sequencer PROM (both built in), on the processor and the memory manager,
// against real disk images.

namespace {

using k7m::CPU6502;
using k7m::Disk2Card;
using k7m::MMU;

bool haveDiskRoms() { return roms::ROM_DISK2.size() == 256 && roms::ROM_DISK2_SEQUENCER.size() == 256; }

#define REQUIRE_DISK_ROMS()                                                        \
  do {                                                                             \
    if (!haveDiskRoms()) GTEST_SKIP() << "Disk II firmware not built in";          \
    TESSAN_REQUIRE_FILE(tessan::test::romPath("apple2e-enhanced.rom"));            \
  } while (0)

struct DiskMachine {
  MMU mmu;
  CPU6502 cpu;
  Disk2Card* card = nullptr;

  explicit DiskMachine(const k7m::MachineProfile& profile)
      : mmu(profile),
        cpu([this](uint16_t a) { return mmu.read(a); }, [this](uint16_t a, uint8_t v) { mmu.write(a, v); },
            profile.cpuVariant) {
    mmu.hooks.currentCycle = [this] { return now(); };
    auto disk = std::make_unique<Disk2Card>(roms::ROM_DISK2.data(), roms::ROM_DISK2.size());
    disk->setCycleCallback([this] { return now(); });
    card = disk.get();
    mmu.insertCard(6, std::move(disk));
  }

  uint64_t now() const {
    return cpu.totalCycles + static_cast<uint64_t>(std::max(cpu.pendingCycles - 1, 0));
  }

  bool insert(const char* file, int drive = 0) {
    const auto bytes = tessan::test::readBytes(tessan::test::testdataPath(std::string("disks/") + file));
    return bytes && card->insertDisk(drive, bytes->data(), bytes->size(), file);
  }

  // Runs until PC reaches `stop` (true) or the cycle budget runs out (false).
  bool runUntilPC(uint16_t stop, uint64_t cycles) {
    const uint64_t end = cpu.totalCycles + cycles;
    while (cpu.totalCycles < end) {
      if (cpu.PC == stop) return true;
      cpu.executeInstruction();
    }
    return cpu.PC == stop;
  }

  void run(uint64_t cycles) {
    const uint64_t end = cpu.totalCycles + cycles;
    while (cpu.totalCycles < end) cpu.executeInstruction();
  }

  std::string screen() const {
    std::string text;
    for (int row = 0; row < 24; ++row) {
      const uint16_t base = static_cast<uint16_t>(0x400 + (row & 7) * 0x80 + (row >> 3) * 0x28);
      for (int col = 0; col < 40; ++col) {
        const uint8_t c = mmu.readRAM(static_cast<uint16_t>(base + col), false) & 0x7F;
        text.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : (c < 0x20 ? static_cast<char>(c + 0x40) : ' '));
      }
      text.push_back('\n');
    }
    return text;
  }

  bool loadSystemRom(const char* file) {
    const auto rom = tessan::test::readBytes(tessan::test::romPath(file));
    if (!rom) return false;
    mmu.loadROM(rom->data(), rom->size(), nullptr, 0);
    return true;
  }
};

// The boot ROM entered at $C600 (it finds its slot through the monitor's
// RTS at $FF58): it seeks track 0, reads physical sector 0 into $0800 and
// jumps to $0801.
void bootSectorReaches0801(const char* file, const std::vector<uint8_t>& expectedSector) {
  DiskMachine machine(k7m::APPLE_IIE_PROFILE);
  ASSERT_TRUE(machine.loadSystemRom("apple2e-enhanced.rom"));
  ASSERT_TRUE(machine.insert(file));
  machine.cpu.PC = 0xC600;
  machine.cpu.SP = 0xFF;
  ASSERT_TRUE(machine.runUntilPC(0x0801, 3'000'000)) << "PC stuck near $" << std::hex << machine.cpu.PC;
  for (size_t i = 0; i < expectedSector.size(); ++i) {
    ASSERT_EQ(machine.mmu.readRAM(static_cast<uint16_t>(0x800 + i), false), expectedSector[i]) << "offset " << i;
  }
  EXPECT_EQ(machine.card->getCurrentTrack(), 0);
  EXPECT_TRUE(machine.card->isMotorOn());
}

std::vector<uint8_t> firstSectorOf(const char* file) {
  const auto bytes = tessan::test::readBytes(tessan::test::testdataPath(std::string("disks/") + file));
  if (!bytes || bytes->size() < 256) return {};
  return std::vector<uint8_t>(bytes->begin(), bytes->begin() + 256);
}

TEST(DiskIIBoot, BootRomReadsSectorZeroOfASectorImage) {
  REQUIRE_DISK_ROMS();
  TESSAN_REQUIRE_FILE(tessan::test::testdataPath("disks/dos33-system-master.dsk"));
  bootSectorReaches0801("dos33-system-master.dsk", firstSectorOf("dos33-system-master.dsk"));
}

TEST(DiskIIBoot, BootRomReadsSectorZeroOfWozImages) {
  REQUIRE_DISK_ROMS();
  // Track 0 sector 0 is the same boot sector on the WOZ masters as in the
  // ProDOS-order master (block 0's first half).
  for (const char* woz : {"dos33-master-woz1.woz", "dos33-master-woz2.woz"}) {
    SCOPED_TRACE(woz);
    TESSAN_REQUIRE_FILE(tessan::test::testdataPath(std::string("disks/") + woz));
    TESSAN_REQUIRE_FILE(tessan::test::testdataPath("disks/dos33-system-master-1983.po"));
    bootSectorReaches0801(woz, firstSectorOf("dos33-system-master-1983.po"));
  }
}

TEST(DiskIIBoot, BootRomReadsSectorZeroFromFluxTracks) {
  REQUIRE_DISK_ROMS();
  const auto path = tessan::test::testdataPath("disks/prodos-flux-woz21.woz");
  TESSAN_REQUIRE_FILE(path);
  TESSAN_REQUIRE_FILE(tessan::test::romPath("apple2e-enhanced.rom"));
  DiskMachine machine(k7m::APPLE_IIE_PROFILE);
  ASSERT_TRUE(machine.loadSystemRom("apple2e-enhanced.rom"));
  ASSERT_TRUE(machine.insert("prodos-flux-woz21.woz"));
  ASSERT_TRUE(machine.card->getDiskImage(0)->isTickTimed());
  machine.cpu.PC = 0xC600;
  machine.cpu.SP = 0xFF;
  ASSERT_TRUE(machine.runUntilPC(0x0801, 3'000'000));
  // A ProDOS boot sector starts with 01 (one sector to load) and a
  // recognisable loader.
  EXPECT_EQ(machine.mmu.readRAM(0x800, false), 0x01);
}

// From reset with the IIe firmware: the autostart ROM finds the card in
// slot 6 and DOS 3.3 loads itself and runs the greeting program.
void dosBoots(DiskMachine& machine, const char* file) {
  ASSERT_TRUE(machine.loadSystemRom("apple2e-enhanced.rom"));
  ASSERT_TRUE(machine.insert(file));
  machine.cpu.reset();
  machine.run(12'000'000);
  const std::string screen = machine.screen();
  if (std::getenv("DISK_SHOW_SCREEN")) std::printf("%s", screen.c_str());
  // DOS points the page-3 vectors at itself: $3D0 JMP $9DBF (warm start).
  EXPECT_EQ(machine.mmu.readRAM(0x3D0, false), 0x4C);
  EXPECT_EQ(machine.mmu.readRAM(0x3D1, false) | (machine.mmu.readRAM(0x3D2, false) << 8), 0x9DBF);
  // The file manager's entry vector lies inside DOS.
  EXPECT_EQ(machine.mmu.readRAM(0x3D6, false), 0x4C);
  EXPECT_NE(screen.find("DOS VERSION 3.3"), std::string::npos) << screen;
}

TEST(DiskIIBoot, EnhancedIIeBootsTheDos33MasterFromASectorImage) {
  REQUIRE_DISK_ROMS();
  TESSAN_REQUIRE_FILE(tessan::test::romPath("apple2e-enhanced.rom"));
  TESSAN_REQUIRE_FILE(tessan::test::testdataPath("disks/dos33-system-master.dsk"));
  DiskMachine machine(k7m::APPLE_IIE_PROFILE);
  dosBoots(machine, "dos33-system-master.dsk");
}

TEST(DiskIIBoot, EnhancedIIeBootsTheDos33MasterFromWoz2) {
  REQUIRE_DISK_ROMS();
  TESSAN_REQUIRE_FILE(tessan::test::romPath("apple2e-enhanced.rom"));
  TESSAN_REQUIRE_FILE(tessan::test::testdataPath("disks/dos33-master-woz2.woz"));
  DiskMachine machine(k7m::APPLE_IIE_PROFILE);
  dosBoots(machine, "dos33-master-woz2.woz");
}

}  // namespace
