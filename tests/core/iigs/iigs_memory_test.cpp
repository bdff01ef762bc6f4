#include "core/iigs/iigs_memory.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "core/iigs/iigs_machine.h"
#include "core/machine_profile.h"
#include "core/roms/roms.h"
#include "iigs_guest_programs.h"

namespace k7m::iigs {
namespace {

constexpr size_t ONE_MB = 1024 * 1024;

// A 128 KB image, bank $FE then bank $FF, every byte telling its offset
// apart, with the reset vector at $1000.
std::vector<uint8_t> fakeRom() {
  std::vector<uint8_t> rom(0x20000);
  for (size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<uint8_t>((i * 7) ^ (i >> 8) ^ (i >> 16) * 0x35);
  rom[0x1FFFC] = 0x00;
  rom[0x1FFFD] = 0x10;
  return rom;
}

uint8_t romByte(const std::vector<uint8_t>& rom, uint32_t address) { return rom[address - 0xFE0000]; }

struct MemoryTest : ::testing::Test {
  MemoryTest() : memory(std::make_unique<IIgsMemory>(ONE_MB)), rom(fakeRom()) {
    memory->loadROM(rom.data(), rom.size());
  }
  // Two reads of a language-card switch, as the firmware does.
  void languageCard(uint32_t address) {
    memory->read(address);
    memory->read(address);
  }
  std::unique_ptr<IIgsMemory> memory;
  std::vector<uint8_t> rom;
};

// --- Shadowing ------------------------------------------------------------

TEST_F(MemoryTest, ShadowBitsDecideWhichWritesReachTheMegaII) {
  struct Case {
    uint8_t shadow;
    uint32_t address;
    bool shadowed;
  };
  const Case cases[] = {
      {0x00, 0x000400, true},  {0x01, 0x000400, false}, {0x00, 0x0107FF, true},  {0x01, 0x010400, false},
      {0x00, 0x000800, false},  // text page 2 never
      {0x00, 0x002000, true},  {0x02, 0x002000, false}, {0x02, 0x004000, true},  {0x04, 0x005FFF, false},
      {0x00, 0x006000, false}, {0x10, 0x012000, true},  {0x18, 0x012000, false}, {0x10, 0x016000, true},
      {0x08, 0x016000, false}, {0x00, 0x019FFF, true},  {0x00, 0x01A000, false}, {0xA0, 0x002000, true},
      {0x00, 0x020400, false},  // other banks never
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "shadow " << int(c.shadow) << " address " << std::hex << c.address);
    memory->reset();
    memory->write(0xC035, c.shadow);
    const uint64_t before = memory->cycles;
    memory->write(c.address, 0x5A);
    const uint16_t offset = c.address & 0xFFFF;
    const bool aux = (c.address >> 16) == 1;
    EXPECT_EQ(memory->fastRam[c.address], 0x5A);
    EXPECT_EQ(memory->read(c.address), 0x5A);
    EXPECT_EQ(memory->megaII->readRAM(offset, aux), c.shadowed ? 0x5A : 0x00);
    EXPECT_EQ(memory->megaII->readRAM(offset, !aux), 0x00);
    EXPECT_EQ(memory->peek((aux ? 0xE10000u : 0xE00000u) | offset), c.shadowed ? 0x5A : 0x00);
    EXPECT_EQ(memory->cycles - before, c.shadowed ? 1u : 0u);
  }
}

TEST_F(MemoryTest, BankZeroFollowsTheIIeSwitchesAndShadowsTheBankItLandsIn) {
  memory->write(0xC005, 0);  // RAMWRT
  memory->write(0x000300, 0x11);
  EXPECT_EQ(memory->fastRam[0x10300], 0x11);
  EXPECT_EQ(memory->fastRam[0x00300], 0x00);
  EXPECT_EQ(memory->read(0x000300), 0x00);  // RAMRD still main
  memory->write(0xC003, 0);                 // RAMRD
  EXPECT_EQ(memory->read(0x000300), 0x11);
  memory->write(0x000500, 0x22);  // text page 1 of bank 1, shadowed there
  EXPECT_EQ(memory->megaII->readRAM(0x0500, true), 0x22);
  EXPECT_EQ(memory->megaII->readRAM(0x0500, false), 0x00);

  memory->reset();
  memory->write(0xC001, 0);  // 80STORE
  memory->write(0xC055, 0);  // PAGE2
  memory->write(0x000500, 0x33);
  EXPECT_EQ(memory->fastRam[0x10500], 0x33);
  EXPECT_EQ(memory->megaII->readRAM(0x0500, true), 0x33);
  EXPECT_EQ(memory->megaII->readRAM(0x0500, false), 0x00);
  memory->write(0x002000, 0x44);  // HIRES off: 80STORE leaves $2000 alone
  EXPECT_EQ(memory->fastRam[0x02000], 0x44);
  memory->read(0xC057);  // HIRES
  memory->write(0x002001, 0x45);
  EXPECT_EQ(memory->fastRam[0x12001], 0x45);

  memory->reset();
  memory->write(0xC009, 0);  // ALTZP
  memory->write(0x0001FF, 0x55);
  EXPECT_EQ(memory->fastRam[0x101FF], 0x55);
  memory->write(0x010010, 0x66);  // bank 1 is always bank 1
  EXPECT_EQ(memory->fastRam[0x10010], 0x66);
  EXPECT_EQ(memory->effectiveBank(0, 0x0010, false), 1);
  EXPECT_EQ(memory->effectiveBank(5, 0x0010, false), 5);
}

// Banks $00 and $01 flipped at random between settings of the IIe switches,
// the language card and SHADOW: each time, the tables the map uses (perhaps
// kept from an earlier time at the same setting) are the ones built afresh
// (a new ROM image clears what was kept), and a write lands, and is shadowed,
// where the rules say.
TEST_F(MemoryTest, TablesKeptForASettingAreTheOnesBuiltAfresh) {
  std::mt19937 random(61);
  auto below = [&random](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  // Reached through bank $E0, which SHADOW bit 6 leaves alone.
  const uint32_t switches[] = {0xE0C000, 0xE0C001, 0xE0C002, 0xE0C003, 0xE0C004, 0xE0C005, 0xE0C008, 0xE0C009};
  const uint32_t readSwitches[] = {0xE0C054, 0xE0C055, 0xE0C056, 0xE0C057};
  for (int step = 0; step < 400; ++step) {
    SCOPED_TRACE(step);
    switch (below(4)) {
      case 0:
        memory->write(switches[below(8)], 0);
        break;
      case 1:
        memory->read(readSwitches[below(4)]);
        break;
      case 2:
        languageCard(static_cast<uint32_t>(0xE0C080 + below(16)));
        break;
      default:
        memory->write(0xE0C035, static_cast<uint8_t>(below(2) ? 0x00 : below(0x60)));
        break;
    }
    const std::vector<const uint8_t*> reads(memory->readPages(), memory->readPages() + 512);
    const std::vector<uint8_t*> writes(memory->writePages(), memory->writePages() + 512);
    memory->loadROM(rom.data(), rom.size());
    ASSERT_EQ(reads, std::vector<const uint8_t*>(memory->readPages(), memory->readPages() + 512));
    ASSERT_EQ(writes, std::vector<uint8_t*>(memory->writePages(), memory->writePages() + 512));

    const uint16_t offset = static_cast<uint16_t>(0x0400 + 0x100 * below(0x5C));
    const uint8_t value = static_cast<uint8_t>(step);
    const uint8_t bank = memory->effectiveBank(0, offset, true);
    const bool shadowed = memory->isShadowed(bank, offset);
    const uint8_t before = memory->megaII->readRAM(offset, bank == 1);
    memory->write(offset, value);
    EXPECT_EQ(memory->fastRam[bank * IIgsMemory::BANK_SIZE + offset], value);
    EXPECT_EQ(memory->megaII->readRAM(offset, bank == 1), shadowed ? value : before);
  }
  // A new ROM image shows through the language card at once, and after a
  // flip to its RAM and back.
  memory->write(0xE0C035, 0x00);
  languageCard(0xE0C082);
  std::vector<uint8_t> other = rom;
  for (uint8_t& b : other) b ^= 0xA5;
  memory->loadROM(other.data(), other.size());
  EXPECT_EQ(memory->read(0x00D123), romByte(other, 0xFFD123));
  languageCard(0xE0C083);
  languageCard(0xE0C082);
  EXPECT_EQ(memory->read(0x00D123), romByte(other, 0xFFD123));
  memory->loadROM(rom.data(), rom.size());
}

// A program that flips between settings met before finds their tables kept,
// and with them where each shadowed page's copy goes: a text write through
// RAMWRT, or through 80STORE with PAGE2, reaches the Mega II's auxiliary
// bank every time, and the 80-column screen shows the letters in order.
TEST(IIgsMemoryTables, SettingsMetAgainShadowIntoTheBankTheyDidBefore) {
  test::Code main(0xF000);
  main.op({0x78, 0x8D, 0x0D, 0xC0, 0xAD, 0x51, 0xC0})        // SEI; STA $C00D: 80COL; LDA $C051: text
      .op({0x8D, 0x05, 0xC0, 0xA9, 0xC1, 0x8D, 0x00, 0x04})  // RAMWRT on; "A" to $0400: auxiliary
      .op({0x8D, 0x04, 0xC0, 0xA9, 0xC2, 0x8D, 0x00, 0x04})  // RAMWRT off; "B" to $0400: main
      .op({0x8D, 0x05, 0xC0, 0xA9, 0xC3, 0x8D, 0x01, 0x04})  // RAMWRT on again; "C" to $0401
      .op({0x8D, 0x04, 0xC0, 0xA9, 0xC4, 0x8D, 0x01, 0x04})  // RAMWRT off again; "D" to $0401
      .op({0x8D, 0x01, 0xC0})                                // 80STORE
      .op({0xAD, 0x55, 0xC0, 0xA9, 0xC5, 0x8D, 0x02, 0x04})  // PAGE2; "E" to $0402: auxiliary
      .op({0xAD, 0x54, 0xC0, 0xA9, 0xC6, 0x8D, 0x02, 0x04})  // PAGE1; "F" to $0402: main
      .op({0xAD, 0x55, 0xC0, 0xA9, 0xC7, 0x8D, 0x03, 0x04})  // PAGE2 again; "G" to $0403
      .op({0xAD, 0x54, 0xC0, 0xA9, 0xC8, 0x8D, 0x03, 0x04})  // PAGE1 again; "H" to $0403
      .label("done")
      .branch(0x80, "done");  // BRA
  test::Code handler(0xF400);
  handler.op({0x40});  // RTI
  const std::vector<uint8_t> rom = test::romRunning(main, handler);
  IIgsMachine machine(256 * 1024);
  machine.memory->clock.seconds = 0;
  machine.init(rom.data(), rom.size(), roms::ROM_CHAR.data(), roms::ROM_CHAR.size());
  machine.runCycles(static_cast<int32_t>(IIgsMemory::QUARTER_SECOND_CYCLES));
  for (uint16_t offset = 0x0400; offset < 0x0404; ++offset) {
    const uint8_t index = static_cast<uint8_t>(offset - 0x0400);
    EXPECT_EQ(machine.memory->peek(0xE10000u | offset), 0xC1 + 2 * index) << std::hex << offset;
    EXPECT_EQ(machine.memory->peek(0xE00000u | offset), 0xC2 + 2 * index) << std::hex << offset;
  }
  EXPECT_EQ(machine.screenText(0, 0, 0, 7), "ABCDEFGH");
}

TEST_F(MemoryTest, LanguageCardOfBankZeroLivesInFastRam) {
  EXPECT_EQ(memory->read(0x00D123), romByte(rom, 0xFFD123));  // ROM after reset
  languageCard(0xC08B);                                       // RAM read, write enabled, bank 1
  memory->write(0x00D123, 0x66);
  EXPECT_EQ(memory->fastRam[0x00C123], 0x66);  // bank 1 sits 4 KB lower
  EXPECT_EQ(memory->read(0x00D123), 0x66);
  languageCard(0xC083);  // bank 2
  memory->write(0x00D123, 0x77);
  memory->write(0x00E456, 0x78);
  EXPECT_EQ(memory->fastRam[0x00D123], 0x77);
  EXPECT_EQ(memory->fastRam[0x00E456], 0x78);
  EXPECT_EQ(memory->fastRam[0x00C123], 0x66);
  EXPECT_EQ(memory->megaII->peekLanguageCardBank(0xD123, false, true), 0x00);  // never shadowed

  memory->write(0xC009, 0);  // ALTZP: bank 1's language card
  memory->write(0x00D123, 0x88);
  EXPECT_EQ(memory->fastRam[0x01D123], 0x88);
  EXPECT_EQ(memory->read(0x01D123), 0x88);
  memory->write(0xC008, 0);

  memory->read(0xC080);  // RAM read, write protected
  memory->write(0x00E456, 0x99);
  EXPECT_EQ(memory->read(0x00E456), 0x78);
  memory->read(0xC082);  // ROM read
  EXPECT_EQ(memory->read(0x00D123), romByte(rom, 0xFFD123));
  EXPECT_EQ(memory->peek(0x00E456), romByte(rom, 0xFFE456));
}

TEST_F(MemoryTest, LanguageCardOfBankE0IsTheMegaIIs) {
  EXPECT_EQ(memory->read(0xE0D123), romByte(rom, 0xFFD123));
  languageCard(0xC08B);
  memory->write(0xE0D123, 0x55);
  memory->write(0xE1D123, 0x56);
  EXPECT_EQ(memory->megaII->peekLanguageCardBank(0xD123, false, false), 0x55);
  EXPECT_EQ(memory->megaII->peekLanguageCardBank(0xD123, true, false), 0x56);
  EXPECT_EQ(memory->fastRam[0x00C123], 0x00);
  EXPECT_EQ(memory->read(0xE0D123), 0x55);
  EXPECT_EQ(memory->read(0xE1D123), 0x56);
  languageCard(0xC083);
  EXPECT_EQ(memory->read(0xE0D123), 0x00);
  memory->read(0xC082);
  EXPECT_EQ(memory->read(0xE0D123), romByte(rom, 0xFFD123));
}

TEST_F(MemoryTest, ShadowBitSixMakesTheIOPageAndLanguageCardPlainRam) {
  int toggles = 0;
  memory->megaII->hooks.speakerToggle = [&] { ++toggles; };
  memory->read(0x00C030);
  EXPECT_EQ(toggles, 1);
  memory->write(0xC035, 0x40);
  const uint64_t before = memory->cycles;
  memory->write(0x00C030, 0x12);
  EXPECT_EQ(memory->read(0x00C030), 0x12);
  EXPECT_EQ(memory->fastRam[0xC030], 0x12);
  memory->write(0x00D000, 0x34);
  EXPECT_EQ(memory->fastRam[0xD000], 0x34);
  EXPECT_EQ(memory->cycles, before);
  EXPECT_EQ(toggles, 1);
  memory->read(0xE0C030);  // banks $E0/$E1 keep their I/O page
  EXPECT_EQ(toggles, 2);
}

TEST_F(MemoryTest, StateRegisterReadsAndWritesTheSwitches) {
  languageCard(0xC08B);  // RAM read and write
  memory->write(0xC068, 0x08);
  EXPECT_FALSE(memory->megaII->switches().lcReadEnable);
  EXPECT_TRUE(memory->megaII->switches().lcWriteEnable);
  EXPECT_EQ(memory->read(0xC068), 0x08);
  for (uint8_t value : {0x00, 0x08, 0xF5, 0x8C, 0x24, 0x52, 0xFF}) {
    memory->write(0xC068, value);
    EXPECT_EQ(memory->read(0xC068), value & ~0x02) << int(value);
  }
  memory->write(0xC068, 0x30);  // RAMRD and RAMWRT take effect on the map
  memory->write(0x000300, 0x42);
  EXPECT_EQ(memory->fastRam[0x10300], 0x42);
  EXPECT_EQ(memory->read(0x000300), 0x42);
}

// --- ROM, absent RAM, peek and poke ----------------------------------------

TEST_F(MemoryTest, RomBanksAndAbsentRam) {
  EXPECT_EQ(memory->read(0xFFFFFC), 0x00);
  EXPECT_EQ(memory->read(0xFFFFFD), 0x10);
  EXPECT_EQ(memory->read(0xFE0000), rom[0]);
  EXPECT_EQ(memory->read(0xFE1234), rom[0x1234]);
  EXPECT_EQ(memory->read(0xF00000), 0);  // below the image
  memory->write(0xFF1234, 0xAB);
  EXPECT_EQ(memory->read(0xFF1234), rom[0x11234]);
  EXPECT_FALSE(memory->romBanksReversed);

  memory->write(0x0FFFFF, 0x21);  // 1 MB: bank $0F is the last
  EXPECT_EQ(memory->read(0x0FFFFF), 0x21);
  memory->write(0x100000, 0x21);
  EXPECT_EQ(memory->read(0x100000), 0);
  EXPECT_FALSE(memory->poke(0x100000, 1));

  // An image holding bank $FF first.
  std::vector<uint8_t> reversed(0x20000, 0);
  reversed[0xFFFC] = 0x62;
  reversed[0xFFFD] = 0xFA;
  reversed[0x10005] = 0x77;
  memory->loadROM(reversed.data(), reversed.size());
  EXPECT_TRUE(memory->romBanksReversed);
  EXPECT_EQ(memory->read(0xFFFFFC), 0x62);
  EXPECT_EQ(memory->readROM(0xFFFFFD), 0xFA);
  EXPECT_EQ(memory->read(0xFE0005), 0x77);

  memory->loadROM(nullptr, 0);
  EXPECT_EQ(memory->read(0xFFFFFC), 0);
}

TEST(IIgsMemorySizes, OddSizesKeepEveryAccessInsideTheRam) {
  const std::vector<uint8_t> rom = fakeRom();
  for (size_t size : {size_t{0}, size_t{100'000}, size_t{0x20000}, size_t{16} * ONE_MB}) {
    SCOPED_TRACE(size);
    auto memory = std::make_unique<IIgsMemory>(size);
    memory->loadROM(rom.data(), rom.size());
    EXPECT_EQ(memory->fastRam.size(), std::min(size, IIgsMemory::MAX_FAST_RAM));
    // Every switch state that moves bank $00, then a store and a load in
    // every page of the space outside the I/O page.
    for (uint16_t sw : {0xC005, 0xC003, 0xC009, 0xC001, 0xC055}) memory->write(sw, 0);
    memory->read(0xC083);
    memory->read(0xC083);
    for (uint8_t shadow : {0x00, 0x40}) {
      memory->write(0xC035, shadow);
      for (uint32_t page = 0; page < 0x10000; ++page) {
        if (((page & 0xFF) >> 4) == 0xC) continue;
        const uint32_t address = page << 8 | 0x80;
        memory->write(address, 0x3C);
        memory->poke(address + 1, 0x3D);
        memory->read(address);
        memory->peek(address + 1);
      }
    }
    // Bank 1 exists only when the whole of it does.
    memory->write(0xC035, 0);
    memory->write(0x013000, 0x42);
    EXPECT_EQ(memory->read(0x013000), size >= 0x20000 ? 0x42 : 0x00);
    EXPECT_EQ(memory->read(0x800000), 0);
  }
}

TEST_F(MemoryTest, RegionsByBankAndOffset) {
  using R = IIgsMemory::Region;
  EXPECT_EQ(memory->regionFor(0x001234), R::FastRam);
  EXPECT_EQ(memory->regionFor(0x00C000), R::IoPage);
  EXPECT_EQ(memory->regionFor(0x01CFFF), R::IoPage);
  EXPECT_EQ(memory->regionFor(0x0FFFFF), R::FastRam);
  EXPECT_EQ(memory->regionFor(0x100000), R::AbsentFastRam);
  EXPECT_EQ(memory->regionFor(0xE01234), R::MegaII);
  EXPECT_EQ(memory->regionFor(0xE1C030), R::IoPage);
  EXPECT_EQ(memory->regionFor(0xF00000), R::Rom);
  memory->write(0xC035, 0x40);
  EXPECT_EQ(memory->regionFor(0x00C000), R::FastRam);
  EXPECT_EQ(memory->regionFor(0xE0C000), R::IoPage);
}

TEST_F(MemoryTest, PeekAndPokeHaveNoSideEffects) {
  int toggles = 0;
  memory->megaII->hooks.speakerToggle = [&] { ++toggles; };
  const uint64_t before = memory->cycles;
  memory->peek(0xE0C030);
  memory->peek(0x00C030);
  memory->peek(0xE12000);
  EXPECT_EQ(toggles, 0);
  EXPECT_EQ(memory->cycles, before);

  EXPECT_TRUE(memory->poke(0x002000, 0x31));  // shadowed, but not counted
  EXPECT_EQ(memory->megaII->readRAM(0x2000, false), 0x31);
  EXPECT_EQ(memory->cycles, before);
  EXPECT_FALSE(memory->poke(0x00C030, 1));
  EXPECT_FALSE(memory->poke(0xE1C000, 1));
  EXPECT_FALSE(memory->poke(0xFF0000, 1));
  EXPECT_FALSE(memory->poke(0x00D000, 1));  // language card not read-enabled
  EXPECT_FALSE(memory->poke(0xE0D000, 1));
  EXPECT_TRUE(memory->poke(0xE10400, 0x41));
  EXPECT_EQ(memory->peek(0xE10400), 0x41);

  memory->scanLinePending = true;
  memory->peek(0x00C02E);
  EXPECT_TRUE(memory->scanLinePending);
  memory->read(0x00C02E);
  EXPECT_FALSE(memory->scanLinePending);
}

// The debugger's view of the I/O page is the processor's, without the side
// effects: every register peeks as the read that follows it gives, except
// the two ADB registers a read empties.
TEST_F(MemoryTest, EveryRegisterPeeksAsItReads) {
  for (const auto& [address, value] : {std::pair{0xC022, 0x4E}, {0xC029, 0xA1}, {0xC02D, 0x70}, {0xC031, 0xC0},
                                       {0xC034, 0x05}, {0xC035, 0x08}, {0xC036, 0x80}, {0xC03C, 0x60},
                                       {0xC03E, 0x12}, {0xC03F, 0x34}, {0xC041, 0x18}})
    memory->write(0xE00000u | address, static_cast<uint8_t>(value));
  memory->sound.gluData = 0x5A;
  memory->adb.modifiers = 0xA3;
  memory->scanLinePending = true;
  memory->vgcInterruptEnable = 0x02;
  EXPECT_EQ(memory->peekIO(0xC031), 0xC0);
  EXPECT_EQ(memory->peekIO(0xC03D), 0x5A);
  std::vector<uint16_t> registers = {0xC041, 0xC046, 0xC068};
  for (uint16_t address = 0xC022; address < 0xC040; ++address) registers.push_back(address);
  for (uint16_t address = 0xC071; address < 0xC080; ++address) registers.push_back(address);
  for (const uint16_t address : registers) {
    if (address == 0xC024 || address == 0xC026) continue;
    const uint8_t peeked = memory->peekIO(static_cast<uint16_t>(address));
    EXPECT_EQ(peeked, memory->readIO(static_cast<uint16_t>(address))) << std::hex << address;
  }
  memory->adb.writeCommand(0x0D);
  EXPECT_EQ(memory->peekIO(0xC026), 0);
  EXPECT_EQ(memory->readIO(0xC026), 6);
}

// Both resets leave the language card reading ROM with bank 1 and writing
// off (the ROM sets the card up as it starts), unlike the 8-bit machines'.
TEST_F(MemoryTest, ResetsClearRamAndRegistersButKeepTheColours) {
  auto languageCardOff = [this] {
    const SoftSwitches& sw = memory->megaII->switches();
    EXPECT_EQ(sw.lcReadEnable + sw.lcBank2 + sw.lcWriteEnable + sw.lcPrewrite, 0);
    const uint8_t bank1 = memory->fastRam[0x00C123];
    const uint8_t bank2 = memory->fastRam[0x00D123];
    memory->write(0x00D123, static_cast<uint8_t>(bank1 ^ bank2 ^ 0xFF));
    EXPECT_EQ(memory->fastRam[0x00C123], bank1);
    EXPECT_EQ(memory->fastRam[0x00D123], bank2);
  };
  memory->write(0x001000, 1);
  memory->write(0xE01000, 2);
  memory->write(0xC022, 0x1E);
  memory->write(0xC034, 0x05);
  memory->write(0xC035, 0x1F);
  memory->write(0xC036, 0x80);
  languageCard(0xC083);
  memory->warmReset();
  EXPECT_EQ(memory->read(0x001000), 1);
  EXPECT_EQ(memory->peek(0xE01000), 2);
  EXPECT_EQ(memory->shadow, 0);
  EXPECT_EQ(memory->speed, 0);
  EXPECT_NE(memory->cycles, 0u);
  languageCardOff();
  languageCard(0xC083);
  memory->reset();
  EXPECT_EQ(memory->read(0x001000), 0);
  EXPECT_EQ(memory->peek(0xE01000), 0);
  EXPECT_EQ(memory->cycles, 0u);
  EXPECT_EQ(memory->textColour, 0x1E);
  EXPECT_EQ(memory->borderColour, 0x05);
  languageCardOff();
}

// --- Cycles and speed -----------------------------------------------------

TEST_F(MemoryTest, SlowAccessWaitsForTheNextEdge) {
  memory->cycleParts = IIgsMemory::CYCLE_PARTS / 2;
  memory->read(0xE00000);
  EXPECT_EQ(memory->cycles, 2u);
  EXPECT_EQ(memory->cycleParts, 0u);
  memory->read(0xE00000);
  EXPECT_EQ(memory->cycles, 3u);
  EXPECT_EQ(memory->slowAccesses, 2u);
  memory->read(0x001000);
  memory->read(0xFF0000);
  EXPECT_EQ(memory->slowAccesses, 2u);
}

// The verdict is asked of the motors again only when it may have changed:
// SPEED written, a watched slot's motor switched, the disk register written,
// or the clock past a run-on's end; any other slow access keeps it.
TEST_F(MemoryTest, SpeedRegisterAndTheDiskMotors) {
  EXPECT_FALSE(memory->isFastSpeed());
  memory->write(0xC036, 0x84);
  EXPECT_TRUE(memory->isFastSpeed());
  uint64_t runsUntil = UINT64_MAX;
  int asked = 0;
  memory->slotMotorRunsUntil = [&](int slot) -> uint64_t {
    ++asked;
    return slot == 6 ? runsUntil : 0;
  };
  memory->read(0xE00000);
  memory->read(0xC0EC);  // slot 6's data register
  EXPECT_TRUE(memory->isFastSpeed());
  EXPECT_EQ(asked, 0);
  memory->read(0xC0E9);  // slot 6's motor on
  EXPECT_FALSE(memory->isFastSpeed());
  EXPECT_FALSE(memory->isFastSpeed());
  EXPECT_EQ(asked, 1);
  memory->write(0xC036, 0x80);  // slot 6 not watched
  EXPECT_TRUE(memory->isFastSpeed());
  memory->write(0xC036, 0x84);
  EXPECT_FALSE(memory->isFastSpeed());

  // Switched off, the motor runs on to a cycle the hook names.
  runsUntil = memory->cycles + 100;
  memory->write(0xC0E8, 0);
  EXPECT_FALSE(memory->isFastSpeed());
  memory->cycles = runsUntil - 1;
  EXPECT_FALSE(memory->isFastSpeed());
  runsUntil = 0;
  memory->cycles += 1;
  EXPECT_TRUE(memory->isFastSpeed());

  // The disk register chooses the 3.5-inch drive, whose motor is not
  // watched.
  runsUntil = UINT64_MAX;
  asked = 0;
  memory->write(0xC031, 0x40);
  EXPECT_FALSE(memory->isFastSpeed());
  EXPECT_EQ(asked, 1);
}

// --- I/O registers --------------------------------------------------------

TEST_F(MemoryTest, BeamCounters) {
  IIgsMemory::Beam beam;
  memory->beamPosition = [&] { return beam; };
  struct Case {
    int line, horizontal;
    uint8_t vertical, horizontalCount;
  };
  const Case
      cases[] =
          {
              {0, 0, 0x80, 0x00},    {190, 0, 0xDF, 0x00}, {255, 0, 0xFF, 0x80}, {256, 0, 0x7D, 0x00},
              {257, 0, 0x7D, 0x80},  {261, 1, 0x7F, 0xC0}, {0, 64, 0x80, 0x7F},  {1, 5, 0x80, 0xC4},
              {-5, 99, 0x80, 0x7F},  // out of range from a hook: held at the edges
              {400, -1, 0x7F, 0x80},
          };
  for (const Case& c : cases) {
    beam = {c.line, c.horizontal};
    EXPECT_EQ(memory->read(0xC02E), c.vertical) << c.line << "," << c.horizontal;
    EXPECT_EQ(memory->read(0xC02F), c.horizontalCount) << c.line << "," << c.horizontal;
  }
  memory->beamPosition = nullptr;
  EXPECT_EQ(memory->read(0xC02E), 0x80);
}

TEST_F(MemoryTest, ChipRegistersAndHooks) {
  std::vector<uint8_t> textColours, volumes, diskValues;
  memory->textColourChanged = [&](uint8_t v) { textColours.push_back(v); };
  memory->volumeChanged = [&](uint8_t v, uint64_t) { volumes.push_back(v); };
  memory->diskRegisterChanged = [&](uint8_t v) { diskValues.push_back(v); };
  memory->write(0xC022, 0x2F);
  EXPECT_EQ(memory->read(0xC022), 0x2F);
  memory->write(0xC034, 0x0B);
  EXPECT_EQ(memory->borderColour, 0x0B);
  EXPECT_EQ(memory->read(0xC034) & 0x0F, 0x0B);
  memory->write(0xC03C, 0x07);
  memory->write(0xC03C, 0x07);
  memory->write(0xC03C, 0x03);
  memory->write(0xC031, 0xC0);
  EXPECT_EQ(memory->read(0xC031), 0xC0);
  EXPECT_EQ(textColours, std::vector<uint8_t>({0x2F}));
  EXPECT_EQ(volumes, std::vector<uint8_t>({0x07, 0x03}));
  EXPECT_EQ(diskValues, std::vector<uint8_t>({0xC0}));
  for (uint16_t a = 0xC071; a <= 0xC07F; ++a) EXPECT_EQ(memory->read(a), romByte(rom, 0xFF0000u | a));
  memory->write(0xC03C, 0x43);  // sound RAM, same volume
  memory->write(0xC03E, 0x34);
  memory->write(0xC03F, 0x12);
  EXPECT_EQ(memory->read(0xC03E), 0x34);
  EXPECT_EQ(memory->read(0xC03F), 0x12);
}

// --- Interrupts -----------------------------------------------------------

TEST_F(MemoryTest, VgcInterruptNeedsAPendingEnabledSource) {
  memory->write(0xC023, 0xFF);
  EXPECT_EQ(memory->read(0xC023), 0x06);
  EXPECT_FALSE(memory->interruptPending());  // enable bits alone raise nothing

  memory->scanLinePending = true;
  EXPECT_EQ(memory->read(0xC023), 0xA6);
  EXPECT_TRUE(memory->interruptPending());
  memory->write(0xC032, 0xDF);
  EXPECT_FALSE(memory->interruptPending());

  memory->oneSecondPending = true;
  EXPECT_EQ(memory->read(0xC023), 0xC6);
  EXPECT_TRUE(memory->interruptPending());
  memory->write(0xC023, 0x02);  // one-second source no longer enabled
  EXPECT_EQ(memory->read(0xC023), 0x02);
  EXPECT_FALSE(memory->interruptPending());
  memory->write(0xC023, 0x04);
  memory->write(0xC032, 0xBF);
  EXPECT_FALSE(memory->interruptPending());
}

TEST_F(MemoryTest, InterruptFlagAndEnable) {
  memory->vblPending = true;
  memory->quarterSecondPending = true;
  EXPECT_EQ(memory->read(0xC046), 0x18);
  memory->write(0xC041, IIgsMemory::INTEN_VBL);
  EXPECT_EQ(memory->read(0xC041), 0x08);
  EXPECT_EQ(memory->read(0xC046), 0x98);
  EXPECT_TRUE(memory->interruptPending());
  memory->write(0xC041, IIgsMemory::INTEN_QUARTER_SECOND);
  EXPECT_TRUE(memory->interruptPending());
  memory->write(0xC047, 0);
  EXPECT_EQ(memory->read(0xC046), 0x00);
  EXPECT_FALSE(memory->interruptPending());
}

TEST_F(MemoryTest, ClockTicksAndARestoredMarkerAhead) {
  memory->cycles = 255'749;
  memory->tickClocks();
  EXPECT_FALSE(memory->quarterSecondPending);
  memory->cycles = 255'750;
  memory->tickClocks();
  EXPECT_TRUE(memory->quarterSecondPending);
  EXPECT_EQ(memory->lastQuarterSecond, 255'750u);
  const uint32_t seconds = memory->clock.seconds;
  memory->cycles = 1'022'999;
  memory->tickClocks();
  EXPECT_FALSE(memory->oneSecondPending);
  memory->cycles = 1'023'000;
  memory->tickClocks();
  EXPECT_TRUE(memory->oneSecondPending);
  EXPECT_EQ(memory->clock.seconds, seconds + 1);

  // Markers past the clock, as a restored state can leave them: no tick
  // fires at once, the count starts again from now.
  memory->quarterSecondPending = memory->oneSecondPending = false;
  memory->cycles = 10;
  memory->lastQuarterSecond = 900'000;
  memory->lastSecond = 5'000'000;
  memory->tickClocks();
  EXPECT_FALSE(memory->quarterSecondPending);
  EXPECT_FALSE(memory->oneSecondPending);
  EXPECT_EQ(memory->clock.seconds, seconds + 1);
  memory->cycles = 10 + 255'750;
  memory->tickClocks();
  EXPECT_TRUE(memory->quarterSecondPending);
  EXPECT_EQ(elapsedCycles(5, 9), 0u);
  EXPECT_EQ(elapsedCycles(9, 5), 4u);
}

// --- Slots ----------------------------------------------------------------

class FakeCard : public ExpansionCard {
 public:
  explicit FakeCard(bool rom, bool expansion = false) : rom_(rom), expansion_(expansion) {}
  uint8_t readIO(uint8_t offset) override {
    ++ioReads;
    return static_cast<uint8_t>(0xA0 | offset);
  }
  void writeIO(uint8_t offset, uint8_t value) override { lastWrite = static_cast<uint16_t>(offset << 8 | value); }
  uint8_t peekIO(uint8_t offset) const override { return static_cast<uint8_t>(0xA0 | offset); }
  uint8_t readROM(uint8_t offset) override { return static_cast<uint8_t>(0x50 + offset); }
  uint8_t peekROM(uint8_t offset) override { return static_cast<uint8_t>(0x50 + offset); }
  bool hasROM() const override { return rom_; }
  bool hasExpansionROM() const override { return expansion_; }
  uint8_t readExpansionROM(uint16_t offset) override { return static_cast<uint8_t>(0x90 + (offset & 0x0F)); }
  void reset() override {}
  void setMachine(const MachineProfile& profile) override { machine = &profile; }
  size_t getStateSize() const override { return 0; }
  size_t serialize(uint8_t*, size_t) const override { return 0; }
  size_t deserialize(const uint8_t*, size_t) override { return 0; }
  const char* getName() const override { return "Fake"; }

  int ioReads = 0;
  uint16_t lastWrite = 0;
  const MachineProfile* machine = nullptr;

 private:
  bool rom_;
  bool expansion_;
};

TEST_F(MemoryTest, SlotRegisterChoosesCardOrBuiltInFirmware) {
  auto owned = std::make_unique<FakeCard>(true);
  FakeCard* card = owned.get();
  EXPECT_EQ(memory->insertSlotCard(4, std::move(owned)), nullptr);
  EXPECT_EQ(card->machine, &APPLE_IIGS_PROFILE);

  EXPECT_EQ(memory->read(0xC0C3), 0xA3);  // slot 4 I/O reaches the card anyway
  EXPECT_EQ(card->ioReads, 1);
  memory->write(0xC0C5, 0x66);
  EXPECT_EQ(card->lastWrite, 0x0566);
  EXPECT_EQ(memory->read(0xC400), romByte(rom, 0xFFC400));
  memory->write(0xC02D, 0x10);
  EXPECT_EQ(memory->read(0xC400), 0x50);
  EXPECT_EQ(memory->peek(0x00C4FF), 0x4F);

  memory->write(0xC02D, 0x80);  // slot 7 set to card, none fitted
  EXPECT_EQ(memory->read(0xC700), 0xFF);
  EXPECT_EQ(memory->read(0xC0F0), memory->megaII->getFloatingBusValue());
  memory->write(0xC02D, 0x40);
  EXPECT_EQ(memory->read(0xC600), 0xFF);
  memory->write(0xC02D, 0x00);
  EXPECT_EQ(memory->read(0xC600), romByte(rom, 0xFFC600));

  auto none = std::make_unique<FakeCard>(true);
  FakeCard* kept = none.get();
  EXPECT_EQ(memory->insertSlotCard(8, std::move(none)).get(), kept);
}

TEST_F(MemoryTest, ExpansionRomFollowsTheLastSlotPageRead) {
  memory->insertSlotCard(2, std::make_unique<FakeCard>(true, true));
  memory->write(0xC02D, 0x04);
  EXPECT_EQ(memory->read(0xC800), romByte(rom, 0xFFC800));
  memory->read(0xC210);
  EXPECT_EQ(memory->expansionRomSlot, 2);
  EXPECT_EQ(memory->read(0xC805), 0x95);
  EXPECT_EQ(memory->peek(0x00CFFF), 0x9F);  // peek leaves it in place
  EXPECT_EQ(memory->expansionRomSlot, 2);
  EXPECT_EQ(memory->read(0xCFFF), romByte(rom, 0xFFCFFF));
  EXPECT_EQ(memory->expansionRomSlot, 0);
  memory->read(0xC200);
  memory->write(0xCFFF, 0);
  EXPECT_EQ(memory->expansionRomSlot, 0);
  memory->read(0xC200);
  EXPECT_NE(memory->removeSlotCard(2), nullptr);
  EXPECT_EQ(memory->expansionRomSlot, 0);
}

TEST_F(MemoryTest, BuiltInSlotsAreTheMegaIIs) {
  auto port = std::make_unique<FakeCard>(true);
  FakeCard* smartPort = port.get();
  memory->megaII->insertCard(5, std::move(port));
  auto drive = std::make_unique<FakeCard>(false);
  FakeCard* disk = drive.get();
  memory->megaII->insertCard(6, std::move(drive));
  memory->firmwareCardSlot = 5;

  memory->write(0xC0EA, 0x12);  // slot 6 internal: the Mega II's card
  EXPECT_EQ(disk->lastWrite, 0x0A12);
  EXPECT_EQ(memory->read(0xC0D1), 0xA1);
  EXPECT_EQ(smartPort->ioReads, 1);
  EXPECT_EQ(memory->read(0xC510), 0x60);  // built-in firmware card of slot 5
  EXPECT_EQ(memory->read(0xC610), romByte(rom, 0xFFC610));
  memory->write(0xC02D, 0x60);  // both set to cards, none fitted
  EXPECT_EQ(memory->read(0xC600), 0xFF);
  EXPECT_EQ(memory->read(0xC510), romByte(rom, 0xFFC510));  // slot 5 falls back to the ROM's page
  memory->write(0xC0EA, 0x34);
  EXPECT_EQ(disk->lastWrite, 0x0A12);
}

TEST_F(MemoryTest, HostOverridesOfTheSlotRegister) {
  memory->overrideSlot(2, true);
  memory->overrideSlot(5, false);
  memory->overrideSlot(3, false);  // slot 3 follows SLOTC3ROM only
  memory->write(0xC02D, 0xFF);
  EXPECT_EQ(memory->read(0xC02D), 0xFB);
  memory->write(0xC02D, 0x00);
  EXPECT_EQ(memory->read(0xC02D), 0x20);
  EXPECT_FALSE(memory->slotRomIsCard(3));
  memory->write(0xC00B, 0);  // SLOTC3ROM
  EXPECT_TRUE(memory->slotRomIsCard(3));
  EXPECT_TRUE(memory->slotIOIsCard(3));
  EXPECT_FALSE(memory->slotIOIsCard(6));
}

}  // namespace
}  // namespace k7m::iigs
