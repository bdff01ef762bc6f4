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

#define REQUIRE_DISK_ROMS()                                               \
  do {                                                                    \
    if (!haveDiskRoms()) GTEST_SKIP() << "Disk II firmware not built in"; \
    TESSAN_REQUIRE_FILE(tessan::test::romPath("apple2e-enhanced.rom"));   \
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

  uint64_t now() const { return cpu.totalCycles + static_cast<uint64_t>(std::max(cpu.pendingCycles - 1, 0)); }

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

// DOS 3.3's own RWTS writes a sector through the card, with its real write
// timing, and reads it back; the image holds the new sector afterwards.
bool runRwts(DiskMachine& machine, uint8_t command, uint8_t track, uint8_t sector, uint16_t buffer) {
  auto poke = [&](uint16_t address, uint8_t value) { machine.mmu.writeRAM(address, value, false); };
  const uint8_t iob[17] = {0x01,
                           0x60,
                           0x01,
                           0x00,
                           track,
                           sector,
                           0x90,
                           0x03,
                           static_cast<uint8_t>(buffer),
                           static_cast<uint8_t>(buffer >> 8),
                           0,
                           0,
                           command,
                           0,
                           0,
                           0x60,
                           0x01};
  for (int i = 0; i < 17; ++i) poke(static_cast<uint16_t>(0x380 + i), iob[i]);
  const uint8_t dct[4] = {0x00, 0x01, 0xEF, 0xD8};
  for (int i = 0; i < 4; ++i) poke(static_cast<uint16_t>(0x390 + i), dct[i]);
  // LDY #$80 / LDA #$03 / JSR $03D9 / JMP *
  const uint8_t stub[] = {0xA0, 0x80, 0xA9, 0x03, 0x20, 0xD9, 0x03, 0x4C, 0x07, 0x03};
  for (size_t i = 0; i < sizeof(stub); ++i) poke(static_cast<uint16_t>(0x300 + i), stub[i]);
  machine.cpu.PC = 0x0300;
  if (!machine.runUntilPC(0x0307, 5'000'000)) {
    ADD_FAILURE() << "RWTS did not return; PC $" << std::hex << machine.cpu.PC;
    return false;
  }
  // RWTS reports an error by the carry, with the code at IOB + $0D.
  EXPECT_EQ(machine.cpu.P & CPU6502::FLAG_C, 0) << "RWTS error $" << std::hex << int(machine.mmu.readRAM(0x38D, false));
  return (machine.cpu.P & CPU6502::FLAG_C) == 0;
}

void rwtsWritesAndReadsBack(const char* file) {
  DiskMachine machine(k7m::APPLE_IIE_PROFILE);
  dosBoots(machine, file);
  if (::testing::Test::HasFatalFailure()) return;
  for (int i = 0; i < 256; ++i)
    machine.mmu.writeRAM(static_cast<uint16_t>(0x2000 + i), static_cast<uint8_t>(i * 7 + 3), false);
  // The WOZ master carries the write-protect flag of the original disk.
  machine.card->getMutableDiskImage(0)->setWriteProtected(false);

  const uint32_t changesBefore = machine.card->changeCounts[0];
  ASSERT_TRUE(runRwts(machine, 2, 34, 11, 0x2000));
  EXPECT_GT(machine.card->changeCounts[0], changesBefore);
  EXPECT_TRUE(machine.card->getDiskImage(0)->isModified());
  EXPECT_EQ(machine.card->getCurrentTrack(), 34);

  size_t size = 0;
  const uint8_t* sectors = machine.card->getDiskData(0, &size);
  ASSERT_NE(sectors, nullptr);
  ASSERT_EQ(size, k7m::DiskImage::SECTOR_IMAGE_SIZE);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(sectors[34 * 4096 + 11 * 256 + i], static_cast<uint8_t>(i * 7 + 3)) << i;

  ASSERT_TRUE(runRwts(machine, 1, 34, 11, 0x2200));
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(machine.mmu.readRAM(static_cast<uint16_t>(0x2200 + i), false), static_cast<uint8_t>(i * 7 + 3)) << i;
  }
  // The neighbouring sector is untouched.
  const auto original = tessan::test::readBytes(tessan::test::testdataPath("disks/dos33-system-master.dsk"));
  if (original && std::string(file).find(".dsk") != std::string::npos) {
    EXPECT_TRUE(std::equal(sectors + 34 * 4096 + 10 * 256, sectors + 34 * 4096 + 11 * 256,
                           original->begin() + 34 * 4096 + 10 * 256));
  }
}

TEST(DiskIIWrite, DosWritesASectorOfASectorImageAndReadsItBack) {
  REQUIRE_DISK_ROMS();
  TESSAN_REQUIRE_FILE(tessan::test::testdataPath("disks/dos33-system-master.dsk"));
  rwtsWritesAndReadsBack("dos33-system-master.dsk");
}

TEST(DiskIIWrite, DosWritesASectorOfAWozImageAndReadsItBack) {
  REQUIRE_DISK_ROMS();
  TESSAN_REQUIRE_FILE(tessan::test::testdataPath("disks/dos33-master-woz2.woz"));
  rwtsWritesAndReadsBack("dos33-master-woz2.woz");
}

// The latch, polled directly: a complete disk byte (bit 7 set) appears once
// per 32 cycles, once per 40 for the sync bytes with their two extra zero
// bits, and the bytes seen do not depend on when the processor looks.
struct LatchRecord {
  std::vector<uint8_t> bytes;
  std::vector<uint64_t> cycles;
};

LatchRecord pollLatch(const std::vector<uint8_t>& image, uint64_t span, uint32_t seed) {
  Disk2Card card;
  EXPECT_TRUE(card.insertDisk(0, image.data(), image.size(), "master.dsk"));
  card.update(10);
  card.readIO(9);
  card.readIO(0xE);
  card.readIO(0xC);
  LatchRecord record;
  uint8_t previous = 0;
  uint64_t elapsed = 0;
  uint32_t rng = seed;
  while (elapsed < span) {
    int gap = 1;
    if (seed != 0) {
      rng = rng * 1103515245u + 12345u;
      gap = 1 + static_cast<int>((rng >> 16) % 4);
    }
    card.update(gap);
    elapsed += static_cast<uint64_t>(gap);
    const uint8_t value = card.readIO(0xC);
    if ((value & 0x80) && !(previous & 0x80)) {
      record.bytes.push_back(value);
      record.cycles.push_back(elapsed);
    }
    previous = value;
  }
  return record;
}

TEST(DiskIILatch, DataBytesEvery32CyclesAndSyncBytesEvery40) {
  REQUIRE_DISK_ROMS();
  const auto image = tessan::test::readBytes(tessan::test::testdataPath("disks/dos33-system-master.dsk"));
  TESSAN_REQUIRE_FILE(tessan::test::testdataPath("disks/dos33-system-master.dsk"));
  ASSERT_TRUE(image.has_value());
  // A revolution of a standard track is about 200,000 cycles.
  const LatchRecord every = pollLatch(*image, 480'000, 0);
  ASSERT_GT(every.bytes.size(), 10'000u);
  int data = 0;
  int sync = 0;
  int addressFields = 0;
  // The sequencer falls into step with the bytes during the first sync run;
  // the count starts at the first address field.
  size_t start = 2;
  while (start < every.bytes.size() &&
         !(every.bytes[start - 2] == 0xD5 && every.bytes[start - 1] == 0xAA && every.bytes[start] == 0x96)) {
    ++start;
  }
  ASSERT_LT(start, 1000u);
  for (size_t i = start + 1; i < every.bytes.size(); ++i) {
    const uint64_t interval = every.cycles[i] - every.cycles[i - 1];
    if (every.bytes[i - 1] == 0xFF && interval == 40) {
      ++sync;
    } else {
      ASSERT_EQ(interval, 32u) << "byte " << i << " $" << std::hex << int(every.bytes[i]);
      ++data;
    }
    if (i >= 2 && every.bytes[i - 2] == 0xD5 && every.bytes[i - 1] == 0xAA && every.bytes[i] == 0x96) ++addressFields;
  }
  EXPECT_GT(sync, 500);
  EXPECT_GT(data, 10'000);
  EXPECT_GE(addressFields, 32);  // sixteen sectors a revolution, two revolutions

  const LatchRecord sparse = pollLatch(*image, 480'000, 12345);
  const size_t common = std::min(every.bytes.size(), sparse.bytes.size()) - 1;
  EXPECT_GE(common + 3, every.bytes.size());
  for (size_t i = 0; i < common; ++i) ASSERT_EQ(sparse.bytes[i], every.bytes[i]) << i;
}

}  // namespace
