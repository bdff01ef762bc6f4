#include "core/mmu.h"

#include <gtest/gtest.h>

#include <ctime>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "core/game_port.h"
#include "core/machine_profile.h"
#include "core/state_stream.h"

namespace {

using k7m::MMU;

// A card that counts what the memory manager asks of it. Its ROM page holds
// `tag ^ offset`, its expansion ROM `expansionTag ^ (offset & $FF)`.
class CountingCard : public k7m::ExpansionCard {
 public:
  CountingCard(uint8_t tag, bool expansion, uint8_t expansionTag = 0xE0)
      : tag_(tag), expansion_(expansion), expansionTag_(expansionTag) {}

  int romReads = 0, romWrites = 0, expansionReads = 0, ioReads = 0, ioWrites = 0, resets = 0;

  uint8_t readIO(uint8_t offset) override {
    ++ioReads;
    return static_cast<uint8_t>(0x30 | offset);
  }
  void writeIO(uint8_t, uint8_t) override { ++ioWrites; }
  uint8_t peekIO(uint8_t offset) const override { return static_cast<uint8_t>(0x30 | offset); }
  uint8_t readROM(uint8_t offset) override {
    ++romReads;
    return tag_ ^ offset;
  }
  uint8_t peekROM(uint8_t offset) override { return tag_ ^ offset; }
  void writeROM(uint8_t, uint8_t) override { ++romWrites; }
  bool hasExpansionROM() const override { return expansion_; }
  uint8_t readExpansionROM(uint16_t offset) override {
    ++expansionReads;
    return static_cast<uint8_t>(expansionTag_ ^ (offset & 0xFF));
  }
  void reset() override { ++resets; }
  size_t getStateSize() const override { return 0; }
  size_t serialize(uint8_t*, size_t) const override { return 0; }
  size_t deserialize(const uint8_t*, size_t) override { return 0; }
  const char* getName() const override { return "Counting"; }

 private:
  uint8_t tag_;
  bool expansion_;
  uint8_t expansionTag_;
};

// Internal ROM byte the fixture loads at each address of $C000-$FFFF.
uint8_t romByte(uint16_t address) { return static_cast<uint8_t>((address >> 8) ^ (address & 0xFF) ^ 0x5A); }

std::unique_ptr<MMU> makeMMU(const k7m::MachineProfile& profile) {
  auto mmu = std::make_unique<MMU>(profile);
  const uint16_t base = profile.romLoadAddress;
  std::vector<uint8_t> rom(0x10000 - base);
  for (size_t i = 0; i < rom.size(); ++i) rom[i] = romByte(static_cast<uint16_t>(base + i));
  mmu->loadROM(rom.data(), rom.size(), nullptr, 0);
  return mmu;
}

CountingCard* fit(MMU& mmu, int slot, std::unique_ptr<CountingCard> card) {
  CountingCard* raw = card.get();
  EXPECT_EQ(mmu.insertCard(slot, std::move(card)), nullptr);
  return raw;
}

// --- Banking of $0000-$BFFF ---------------------------------------------------

struct BankCase {
  const char* what;
  std::vector<uint16_t> switchWrites;
  uint16_t address;
  bool readsAux;
  bool writesAux;
};

TEST(MmuBanking, AuxiliaryMemoryFollowsTheSwitches) {
  const std::vector<BankCase> cases = {
      {"power-on, zero page", {}, 0x0000, false, false},
      {"power-on, text page", {}, 0x0400, false, false},
      {"ALTZP, stack", {0xC009}, 0x01FF, true, true},
      {"ALTZP leaves $0200", {0xC009}, 0x0200, false, false},
      {"RAMRD, $0200", {0xC003}, 0x0200, true, false},
      {"RAMRD leaves zero page", {0xC003}, 0x00FF, false, false},
      {"RAMRD, top of RAM", {0xC003}, 0xBFFF, true, false},
      {"RAMWRT, $0800", {0xC005}, 0x0800, false, true},
      {"RAMRD+RAMWRT, text page without 80STORE", {0xC003, 0xC005}, 0x0400, true, true},
      {"PAGE2 alone changes no bank", {0xC055}, 0x0400, false, false},
      {"80STORE+PAGE2, text page", {0xC001, 0xC055}, 0x07FF, true, true},
      {"80STORE+PAGE2 without HIRES, hi-res page", {0xC001, 0xC055}, 0x2000, false, false},
      {"80STORE+PAGE2+HIRES, hi-res page", {0xC001, 0xC055, 0xC057}, 0x3FFF, true, true},
      {"80STORE+PAGE2+HIRES, beyond hi-res page 1", {0xC001, 0xC055, 0xC057}, 0x4000, false, false},
      {"80STORE overrides RAMRD/RAMWRT on the text page", {0xC003, 0xC005, 0xC001, 0xC054}, 0x0400, false, false},
      {"80STORE+HIRES overrides RAMRD on the hi-res page", {0xC003, 0xC001, 0xC057}, 0x2000, false, false},
      {"80STORE does not touch $0800", {0xC003, 0xC005, 0xC001}, 0x0800, true, true},
      {"switches back off", {0xC003, 0xC005, 0xC009, 0xC002, 0xC004, 0xC008}, 0x0100, false, false},
  };
  for (const BankCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto mmu = makeMMU(k7m::APPLE_IIE_PROFILE);
    for (uint16_t a : c.switchWrites) mmu->write(a, 0);
    mmu->writeRAM(c.address, 0x11, false);
    mmu->writeRAM(c.address, 0x22, true);
    EXPECT_EQ(mmu->read(c.address), c.readsAux ? 0x22 : 0x11);
    EXPECT_EQ(mmu->peek(c.address), c.readsAux ? 0x22 : 0x11);
    EXPECT_EQ(mmu->peekReadsAux(c.address), c.readsAux);
    mmu->write(c.address, 0x99);
    EXPECT_EQ(mmu->readRAM(c.address, c.writesAux), 0x99);
    EXPECT_EQ(mmu->readRAM(c.address, !c.writesAux), c.writesAux ? 0x11 : 0x22);
  }
}

TEST(MmuBanking, IIPlusIgnoresTheAuxiliarySwitches) {
  auto mmu = makeMMU(k7m::APPLE_II_PLUS_PROFILE);
  for (uint16_t a : {0xC001, 0xC003, 0xC005, 0xC009}) mmu->write(a, 0);
  mmu->write(0x0100, 0x44);
  mmu->write(0x0400, 0x55);
  EXPECT_EQ(mmu->readRAM(0x0100, false), 0x44);
  EXPECT_EQ(mmu->readRAM(0x0400, false), 0x55);
  EXPECT_EQ(mmu->packSwitchesForState() & 0x7C0u, 0u);  // 80STORE..ALTZP
}

// --- Language card ------------------------------------------------------------

TEST(MmuLanguageCard, BanksAndRomSelection) {
  auto mmu = makeMMU(k7m::APPLE_IIE_PROFILE);
  EXPECT_EQ(mmu->read(0xD000), romByte(0xD000));  // ROM after reset

  mmu->read(0xC083);
  mmu->read(0xC083);  // bank 2, RAM read, write enabled
  mmu->write(0xD000, 0xB2);
  mmu->write(0xE000, 0xEE);
  mmu->read(0xC08B);
  mmu->read(0xC08B);  // bank 1
  mmu->write(0xD000, 0xB1);
  EXPECT_EQ(mmu->read(0xD000), 0xB1);
  EXPECT_EQ(mmu->read(0xE000), 0xEE);  // $E000-$FFFF is shared by both banks
  EXPECT_EQ(mmu->peekLanguageCardBank(0xD000, false, true), 0xB2);
  EXPECT_EQ(mmu->peekLanguageCardBank(0xD000, false, false), 0xB1);

  mmu->read(0xC080);  // bank 2, RAM read, write off
  EXPECT_EQ(mmu->read(0xD000), 0xB2);
  mmu->write(0xD000, 0x00);
  EXPECT_EQ(mmu->read(0xD000), 0xB2);

  mmu->read(0xC082);  // ROM read
  EXPECT_EQ(mmu->read(0xD000), romByte(0xD000));
  EXPECT_EQ(mmu->read(0xFFFC), romByte(0xFFFC));

  // ALTZP selects the auxiliary language-card set.
  mmu->write(0xC009, 0);
  mmu->read(0xC08B);
  mmu->read(0xC08B);
  mmu->write(0xD000, 0xA1);
  EXPECT_EQ(mmu->peekLanguageCardBank(0xD000, true, false), 0xA1);
  EXPECT_EQ(mmu->peekLanguageCardBank(0xD000, false, false), 0xB1);
  EXPECT_EQ(mmu->readLanguageCardRAM(0xD000, false), 0xB1);
  mmu->write(0xC008, 0);
  EXPECT_EQ(mmu->read(0xD000), 0xB1);
}

struct LcCase {
  const char* what;
  std::vector<std::pair<bool, uint16_t>> accesses;  // (is write, address)
  bool readRam;
  bool writeEnabled;
  bool bank2;
};

// Each case but the first starts from a read of $C08A: ROM read, bank 1,
// writing and prewrite off.
TEST(MmuLanguageCard, SwitchStateMachine) {
  const std::vector<LcCase> cases = {
      {"$C08A alone", {}, false, false, false},
      {"one read of $C081", {{false, 0xC081}}, false, false, true},
      {"two reads of $C081", {{false, 0xC081}, {false, 0xC081}}, false, true, true},
      {"a write between cancels the prewrite", {{false, 0xC081}, {true, 0xC081}, {false, 0xC081}}, false, false, true},
      {"$C083 twice then $C080", {{false, 0xC083}, {false, 0xC083}, {false, 0xC080}}, true, false, true},
      {"two reads of $C089", {{false, 0xC089}, {false, 0xC089}}, false, true, false},
      {"$C08B, $C08F mirror counts as the second read", {{false, 0xC08B}, {false, 0xC08F}}, true, true, false},
      {"$C081 then $C083 enables writing", {{false, 0xC081}, {false, 0xC083}}, true, true, true},
      {"write form of $C083 keeps writing on", {{false, 0xC083}, {false, 0xC083}, {true, 0xC083}}, true, true, true},
      {"write form of $C082 turns writing off",
       {{false, 0xC083}, {false, 0xC083}, {true, 0xC08A}},
       false,
       false,
       false},
      {"write form of $C080 reads RAM", {{true, 0xC080}}, true, false, true},
  };
  for (const LcCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto mmu = makeMMU(k7m::APPLE_IIE_PROFILE);
    mmu->read(0xC08A);
    for (auto [isWrite, address] : c.accesses) {
      if (isWrite)
        mmu->write(address, 0);
      else
        mmu->read(address);
    }
    EXPECT_EQ(mmu->switches().lcReadEnable, c.readRam);
    EXPECT_EQ(mmu->switches().lcWriteEnable, c.writeEnabled);
    EXPECT_EQ(mmu->switches().lcBank2, c.bank2);
    // The map must agree with the switch record.
    mmu->pokeLanguageCardBank(0xD123, 0x77, false, c.bank2);
    EXPECT_EQ(mmu->read(0xD123), c.readRam ? 0x77 : romByte(0xD123));
    mmu->write(0xD123, 0x66);
    EXPECT_EQ(mmu->peekLanguageCardBank(0xD123, false, c.bank2), c.writeEnabled ? 0x66 : 0x77);
  }
}

// The 8-bit machines' memory manager and language cards come out of a
// reset as two reads of $C081 leave them: ROM read, bank 2, RAM written,
// prewrite on. A program that reads $C081 once and copies the ROM into the
// card finds the copy there, at power-on and after Control-Reset alike.
TEST(MmuLanguageCard, ResetsLeaveRomReadAndBankTwoWritten) {
  for (const auto* profile : {&k7m::APPLE_IIE_PROFILE, &k7m::APPLE_II_PLUS_PROFILE, &k7m::APPLE_IIC_PROFILE}) {
    for (const bool warm : {false, true}) {
      SCOPED_TRACE(std::string(profile->key) + (warm ? " warm" : " power-on"));
      auto mmu = makeMMU(*profile);
      // Left reading RAM bank 1, writing off.
      mmu->read(0xC08B);
      mmu->read(0xC08B);
      mmu->read(0xC088);
      if (warm)
        mmu->warmReset();
      else
        mmu->reset();
      const k7m::SoftSwitches& sw = mmu->switches();
      EXPECT_EQ(sw.lcReadEnable, 0);
      EXPECT_EQ(sw.lcBank2, 1);
      EXPECT_EQ(sw.lcWriteEnable, 1);
      EXPECT_EQ(sw.lcPrewrite, 1);
      // Written before any switch is touched.
      mmu->write(0xD000, 0x5D);
      EXPECT_EQ(mmu->peekLanguageCardBank(0xD000, false, true), 0x5D);
      EXPECT_EQ(mmu->read(0xD000), romByte(0xD000));
      mmu->read(0xC081);
      for (uint32_t a = 0xD000; a < 0x10000; a += 0x0FF1) {
        const auto address = static_cast<uint16_t>(a);
        mmu->write(address, mmu->read(address));
      }
      mmu->read(0xC080);
      for (uint32_t a = 0xD000; a < 0x10000; a += 0x0FF1) {
        const auto address = static_cast<uint16_t>(a);
        EXPECT_EQ(mmu->read(address), romByte(address)) << std::hex << a;
      }
    }
  }
}

TEST(MmuLanguageCard, PokeStoresOnlyWhereTheProcessorReads) {
  auto mmu = makeMMU(k7m::APPLE_IIE_PROFILE);
  EXPECT_FALSE(mmu->poke(0xD000, 0x12));  // ROM is read
  EXPECT_EQ(mmu->peekLanguageCardBank(0xD000, false, false), 0);
  EXPECT_FALSE(mmu->poke(0xC600, 0x12));
  mmu->pokeLanguageCardBank(0xD000, 0x34, true, true);  // always stores
  EXPECT_EQ(mmu->peekLanguageCardBank(0xD000, true, true), 0x34);
  EXPECT_EQ(mmu->peekLanguageCardBank(0xCFFF, true, true), 0xFF);

  mmu->read(0xC080);
  mmu->write(0xC009, 0);
  EXPECT_TRUE(mmu->poke(0xD000, 0x56));
  EXPECT_EQ(mmu->peekLanguageCardBank(0xD000, true, true), 0x56);
  mmu->write(0xC003, 0);
  EXPECT_TRUE(mmu->poke(0x2000, 0x78));
  EXPECT_EQ(mmu->peekAux(0x2000), 0x78);
}

// --- Slot ROM and the $C800 window ----------------------------------------------

TEST(MmuSlots, CardRomClaimsAndCfffReleasesTheExpansionWindow) {
  auto mmu = makeMMU(k7m::APPLE_IIE_PROFILE);
  CountingCard* six = fit(*mmu, 6, std::make_unique<CountingCard>(0x60, true, 0xE6));
  CountingCard* four = fit(*mmu, 4, std::make_unique<CountingCard>(0x40, false));

  EXPECT_EQ(mmu->read(0xC800), 0);  // nobody owns it: floating bus, no cycle hook
  EXPECT_EQ(mmu->read(0xC605), 0x65);
  EXPECT_EQ(mmu->expansionRomOwner(), 6);
  EXPECT_EQ(mmu->read(0xC812), 0xE6 ^ 0x12);
  EXPECT_EQ(mmu->read(0xCFFE), 0xE6 ^ 0xFE);
  EXPECT_EQ(mmu->read(0xCFFF), 0xE6 ^ 0xFF);  // still the card's byte
  EXPECT_EQ(mmu->expansionRomOwner(), 0);
  EXPECT_EQ(mmu->read(0xC812), 0);

  // A card without expansion ROM claims the window yet leaves it floating.
  EXPECT_EQ(mmu->read(0xC400), 0x40);
  EXPECT_EQ(mmu->expansionRomOwner(), 4);
  EXPECT_EQ(mmu->read(0xC900), 0);
  EXPECT_EQ(four->expansionReads, 0);

  // A write to $CFFF releases too; writes into the page reach the card.
  mmu->read(0xC600);
  mmu->write(0xCFFF, 0);
  EXPECT_EQ(mmu->expansionRomOwner(), 0);
  mmu->write(0xC6AA, 1);
  EXPECT_EQ(six->romWrites, 1);
  mmu->write(0xC900, 1);            // ignored
  EXPECT_EQ(mmu->read(0xC700), 0);  // empty slot: floating bus
}

// A card whose $Cn00 page is a plain array the memory map may read itself.
class PlainRomCard : public CountingCard {
 public:
  PlainRomCard(uint8_t tag, uint8_t expansionTag) : CountingCard(tag, true, expansionTag) {
    for (int i = 0; i < 256; ++i) page_[i] = static_cast<uint8_t>(tag ^ i);
  }
  const uint8_t* plainROMPage() const override { return page_; }

 private:
  uint8_t page_[256];
};

// While a plain page is read without its card, every read of it must still
// leave the expansion window with that card, however the owner changed
// before, and never reach a card that has gone.
TEST(MmuSlots, PlainRomPageKeepsTheExpansionWindowRules) {
  auto mmu = makeMMU(k7m::APPLE_IIE_PROFILE);
  fit(*mmu, 6, std::make_unique<PlainRomCard>(0x60, 0xE6));
  fit(*mmu, 4, std::make_unique<CountingCard>(0x40, true, 0xE4));

  struct Step {
    uint16_t address;
    uint8_t value;
    uint8_t owner;
  };
  const Step steps[] = {
      {0xC605, 0x65, 6}, {0xC606, 0x66, 6}, {0xC812, 0xE6 ^ 0x12, 6},
      {0xC400, 0x40, 4}, {0xC812, 0xE4 ^ 0x12, 4},  // slot 4 took the window
      {0xC6F0, 0x60 ^ 0xF0, 6}, {0xC812, 0xE6 ^ 0x12, 6},  // and slot 6 takes it back
      {0xCFFF, 0xE6 ^ 0xFF, 0}, {0xC812, 0, 0},   // released
      {0xC601, 0x61, 6}, {0xC812, 0xE6 ^ 0x12, 6},  // claimed again
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.address);
    EXPECT_EQ(mmu->read(step.address), step.value);
    EXPECT_EQ(mmu->expansionRomOwner(), step.owner);
  }

  // The internal ROM covers the page and gives it back.
  mmu->write(0xC007, 0);
  EXPECT_EQ(mmu->read(0xC605), romByte(0xC605));
  mmu->write(0xC006, 0);
  EXPECT_EQ(mmu->read(0xC605), 0x65);

  // A save word names the owner; the restored map reads its page at once.
  const uint32_t word = mmu->packSwitchesForState();
  mmu->write(0xCFFF, 0);
  mmu->restoreSwitchesFromState(word);
  EXPECT_EQ(mmu->expansionRomOwner(), 6);
  EXPECT_EQ(mmu->read(0xC812), 0xE6 ^ 0x12);

  // A card taken out or replaced while it owns the window is never read.
  std::unique_ptr<k7m::ExpansionCard> removed = mmu->removeCard(6);
  EXPECT_EQ(mmu->read(0xC605), 0);  // empty slot: floating bus
  removed.reset();
  fit(*mmu, 6, std::make_unique<PlainRomCard>(0x70, 0xE7));
  EXPECT_EQ(mmu->read(0xC605), 0x75);
  EXPECT_EQ(mmu->insertCard(6, std::make_unique<CountingCard>(0x50, false))->getName(), std::string("Counting"));
  EXPECT_EQ(mmu->read(0xC605), 0x55);
  EXPECT_EQ(mmu->expansionRomOwner(), 6);
}

TEST(MmuSlots, InternalRomSwitches) {
  auto mmu = makeMMU(k7m::APPLE_IIE_PROFILE);
  CountingCard* six = fit(*mmu, 6, std::make_unique<CountingCard>(0x60, true));
  CountingCard* three = fit(*mmu, 3, std::make_unique<CountingCard>(0x30, false));

  // SLOTC3ROM off: $C3xx is the internal ROM and arms INTC8ROM.
  EXPECT_EQ(mmu->read(0xC312), romByte(0xC312));
  EXPECT_EQ(mmu->switches().intC8Rom, 1);
  EXPECT_EQ(mmu->read(0xC855), romByte(0xC855));
  EXPECT_EQ(mmu->read(0xCFFF), romByte(0xCFFF));
  EXPECT_EQ(mmu->switches().intC8Rom, 0);
  EXPECT_EQ(mmu->read(0xC855), 0);

  // SLOTC3ROM on: the floating bus even with a card in slot 3; writes reach it.
  mmu->write(0xC00B, 0);
  EXPECT_EQ(mmu->read(0xC312), 0);
  EXPECT_EQ(three->romReads, 0);
  mmu->write(0xC301, 0);
  EXPECT_EQ(three->romWrites, 1);

  // INTCXROM: the whole range is internal ROM, with no card asked.
  mmu->read(0xC600);
  const int reads = six->romReads;
  mmu->write(0xC007, 0);
  EXPECT_EQ(mmu->read(0xC600), romByte(0xC600));
  EXPECT_EQ(mmu->read(0xC312), romByte(0xC312));
  EXPECT_EQ(mmu->read(0xCFFF), romByte(0xCFFF));
  EXPECT_EQ(mmu->expansionRomOwner(), 6);  // no $CFFF effect
  EXPECT_EQ(six->romReads, reads);
  mmu->write(0xC006, 0);
  EXPECT_EQ(mmu->read(0xC600), 0x60);
}

// On a model without internal Cx firmware slot 3 is an ordinary slot.
TEST(MmuSlots, IIPlusSlotThreeReachesItsCard) {
  auto mmu = makeMMU(k7m::APPLE_II_PLUS_PROFILE);
  fit(*mmu, 3, std::make_unique<CountingCard>(0x30, true, 0xE3));
  EXPECT_EQ(mmu->read(0xC305), 0x35);
  EXPECT_EQ(mmu->expansionRomOwner(), 3);
  EXPECT_EQ(mmu->read(0xC801), 0xE3 ^ 0x01);
  EXPECT_EQ(mmu->peek(0xC305), 0x35);
  EXPECT_EQ(mmu->switches().intC8Rom, 0);
  // Slot 0 exists on the II Plus; its I/O page is the language card.
  EXPECT_EQ(mmu->insertCard(0, std::make_unique<CountingCard>(0, false)), nullptr);
  EXPECT_NE(mmu->getCard(0), nullptr);
}

TEST(MmuSlots, IIePutsInternalRomBehindAnEmptySlotThree) {
  auto mmu = makeMMU(k7m::APPLE_IIE_PROFILE);
  auto plus = makeMMU(k7m::APPLE_II_PLUS_PROFILE);
  EXPECT_EQ(mmu->read(0xC300), romByte(0xC300));
  EXPECT_EQ(plus->read(0xC300), 0);  // floating bus, no cycle hook
}

TEST(MmuSlots, IIcHasNoSlotRom) {
  auto mmu = makeMMU(k7m::APPLE_IIC_PROFILE);
  CountingCard* six = fit(*mmu, 6, std::make_unique<CountingCard>(0x60, true));
  EXPECT_EQ(mmu->read(0xC600), romByte(0xC600));
  EXPECT_EQ(mmu->read(0xCFFF), romByte(0xCFFF));
  EXPECT_EQ(mmu->read(0xC800), romByte(0xC800));
  EXPECT_EQ(six->romReads, 0);
  EXPECT_EQ(mmu->read(0xC0E3), 0x33);  // its I/O page still answers
}

TEST(MmuSlots, InsertOutsideTheRangeHandsTheCardBack) {
  auto mmu = makeMMU(k7m::APPLE_IIE_PROFILE);
  for (int slot : {0, 8, -1}) {
    auto card = std::make_unique<CountingCard>(0, false);
    CountingCard* raw = card.get();
    auto back = mmu->insertCard(slot, std::move(card));
    EXPECT_EQ(back.get(), raw) << slot;
  }
  EXPECT_TRUE(mmu->isSlotEmpty(0));
  EXPECT_TRUE(mmu->isSlotEmpty(8));
  EXPECT_EQ(mmu->removeCard(8), nullptr);

  CountingCard* first = fit(*mmu, 5, std::make_unique<CountingCard>(0x50, true));
  mmu->read(0xC500);
  auto previous = mmu->insertCard(5, std::make_unique<CountingCard>(0x51, true));
  EXPECT_EQ(previous.get(), first);
  EXPECT_EQ(mmu->expansionRomOwner(), 0);
  mmu->read(0xC500);
  EXPECT_NE(mmu->removeCard(5), nullptr);
  EXPECT_EQ(mmu->expansionRomOwner(), 0);
}

TEST(MmuSlots, PeeksNeverTouchACard) {
  auto mmu = makeMMU(k7m::APPLE_IIE_PROFILE);
  CountingCard* six = fit(*mmu, 6, std::make_unique<CountingCard>(0x60, true));
  mmu->read(0xC600);
  const int reads = six->romReads;
  const uint32_t word = mmu->packSwitchesForState();

  EXPECT_EQ(mmu->peek(0xC642), 0x60 ^ 0x42);
  EXPECT_EQ(mmu->peek(0xC900), 0xFF);  // expansion space is not peeked
  EXPECT_EQ(mmu->peek(0xC312), romByte(0xC312));
  EXPECT_EQ(mmu->peek(0xCFFF), 0xFF);
  EXPECT_EQ(mmu->peek(0xC500), 0xFF);  // empty slot
  for (uint32_t a = 0xC000; a < 0xD000; ++a) mmu->peek(static_cast<uint16_t>(a));

  EXPECT_EQ(six->romReads, reads);
  EXPECT_EQ(six->expansionReads, 0);
  EXPECT_EQ(six->ioReads, 0);
  EXPECT_EQ(mmu->expansionRomOwner(), 6);
  EXPECT_EQ(mmu->packSwitchesForState(), word);

  // INTC8ROM shows the internal ROM in the window.
  mmu->read(0xC300);
  EXPECT_EQ(mmu->peek(0xC900), romByte(0xC900));
}

// The clock sits under the internal $C3xx ROM only: it sees the reads that
// return that ROM, and every write to the page.
TEST(MmuSlots, NoSlotClockAnswersUnderTheC3Rom) {
  auto mmu = makeMMU(k7m::APPLE_IIE_PROFILE);
  std::tm when{};
  when.tm_sec = 0x2A;  // 42 seconds: BCD $42 in byte 1
  when.tm_mday = 1;
  mmu->noSlotClock().setTimeSource([when] { return when; });
  mmu->enableNoSlotClock(true);
  EXPECT_TRUE(mmu->isNoSlotClockEnabled());

  auto unlock = [&](uint16_t page) {
    for (int i = 0; i < 64; ++i) {
      const uint16_t bit = (k7m::NoSlotClock::RECOGNITION_SEQUENCE >> i) & 1;
      mmu->read(static_cast<uint16_t>(page + bit));
    }
  };
  auto seconds = [&](uint16_t page) {
    uint64_t bits = 0;
    for (int i = 0; i < 64; ++i) {
      bits |= static_cast<uint64_t>(mmu->read(page) & 1) << i;
    }
    return static_cast<uint8_t>(bits >> 8);
  };
  unlock(0xC300);
  EXPECT_EQ(seconds(0xC300), 0x42);

  // A write into the page cancels delivery.
  unlock(0xC300);
  mmu->write(0xC3F0, 0);
  EXPECT_EQ(mmu->noSlotClock().state(), k7m::NoSlotClock::Idle);
  EXPECT_EQ(mmu->read(0xC301), romByte(0xC301));
  EXPECT_EQ(mmu->noSlotClock().state(), k7m::NoSlotClock::Matching);

  // With INTCXROM the clock is not consulted.
  mmu->enableNoSlotClock(false);
  mmu->enableNoSlotClock(true);
  mmu->write(0xC007, 0);
  unlock(0xC300);
  EXPECT_EQ(mmu->noSlotClock().state(), k7m::NoSlotClock::Idle);
  EXPECT_EQ(mmu->peek(0xC300), romByte(0xC300));
}

// --- Heat, watch, reset ----------------------------------------------------------

TEST(MmuTracking, CountersSaturateAndDecay) {
  auto mmu = makeMMU(k7m::APPLE_IIE_PROFILE);
  mmu->trackingEnabled = true;
  for (int i = 0; i < 300; ++i) mmu->read(0x1234);
  for (int i = 0; i < 7; ++i) mmu->write(0x1234, 0);
  mmu->read(0xC000);
  EXPECT_EQ(mmu->readHeat(0x1234), 255);
  EXPECT_EQ(mmu->writeHeat(0x1234), 7);
  EXPECT_EQ(mmu->readHeat(0xC000), 1);
  mmu->decayTracking(10);
  EXPECT_EQ(mmu->readHeat(0x1234), 245);
  EXPECT_EQ(mmu->writeHeat(0x1234), 0);
  mmu->trackingEnabled = false;
  mmu->read(0x1234);
  EXPECT_EQ(mmu->readHeat(0x1234), 245);
  mmu->clearTracking();
  EXPECT_EQ(mmu->readHeat(0x1234), 0);
}

TEST(MmuTracking, WatchHooksSeeThePeekedValueOnce) {
  auto mmu = makeMMU(k7m::APPLE_IIE_PROFILE);
  int strobes = 0;
  mmu->hooks.keyboardStrobe = [&] { ++strobes; };
  std::vector<std::pair<uint16_t, uint8_t>> reads, writes;
  mmu->setWatchpointCallbacks([&](uint16_t a, uint8_t v) { reads.emplace_back(a, v); },
                              [&](uint16_t a, uint8_t v) { writes.emplace_back(a, v); });
  mmu->writeRAM(0x0300, 0x77, false);
  mmu->read(0x0300);
  EXPECT_TRUE(reads.empty());  // off until the owner enables it
  mmu->watchEnabled = true;
  EXPECT_EQ(mmu->read(0x0300), 0x77);
  mmu->read(0xC010);
  mmu->write(0x0301, 0x42);
  mmu->write(0xC054, 0);
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0], std::make_pair(uint16_t{0x0300}, uint8_t{0x77}));
  EXPECT_EQ(reads[1].first, 0xC010);
  EXPECT_EQ(strobes, 1);  // the watch peeked, only the access strobed
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0], std::make_pair(uint16_t{0x0301}, uint8_t{0x42}));
  EXPECT_EQ(mmu->readRAM(0x0301, false), 0x42);
}

TEST(MmuReset, PowerOnClearsRamWarmResetKeepsIt) {
  auto mmu = makeMMU(k7m::APPLE_IIE_PROFILE);
  CountingCard* card = fit(*mmu, 2, std::make_unique<CountingCard>(0x20, false));
  mmu->setPaddleValue(1, 0x33);
  mmu->write(0x0800, 0xAB);
  mmu->write(0xC001, 0);
  mmu->read(0xC083);
  mmu->read(0xC083);
  mmu->write(0xD000, 0xCD);
  mmu->read(0xC200);

  mmu->warmReset();
  EXPECT_EQ(card->resets, 1);
  EXPECT_EQ(mmu->read(0x0800), 0xAB);
  EXPECT_EQ(mmu->peekLanguageCardBank(0xD000, false, true), 0xCD);
  EXPECT_EQ(mmu->read(0xD000), romByte(0xD000));
  EXPECT_EQ(mmu->switches().store80, 0);
  EXPECT_EQ(mmu->switches().text, 1);
  EXPECT_EQ(mmu->switches().iouDis, 1);
  EXPECT_EQ(mmu->expansionRomOwner(), 0);

  mmu->reset();
  EXPECT_EQ(card->resets, 2);
  EXPECT_EQ(mmu->read(0x0800), 0);
  EXPECT_EQ(mmu->peekLanguageCardBank(0xD000, false, true), 0);
  EXPECT_EQ(mmu->read(0xFFFC), romByte(0xFFFC));
  EXPECT_EQ(mmu->getPaddleValue(1), 0x33);
  EXPECT_EQ(mmu->getPaddleValue(0), 0x80);
  EXPECT_EQ(mmu->getPaddleValue(4), 0x80);

  auto plus = makeMMU(k7m::APPLE_II_PLUS_PROFILE);
  EXPECT_EQ(plus->switches().iouDis, 0);
  EXPECT_EQ(plus->read(0xD000), romByte(0xD000));
}

// --- Video scanner and floating bus ------------------------------------------------

TEST(MmuScanner, AddressesFollowTheVideoCounters) {
  auto mmu = makeMMU(k7m::APPLE_IIE_PROFILE);
  EXPECT_EQ(mmu->getFloatingBusValue(), 0);  // no cycle hook
  EXPECT_EQ(mmu->getVideoScannerAddress(0), 0x0468);
  EXPECT_EQ(mmu->getVideoScannerAddress(1), 0x0468);
  EXPECT_EQ(mmu->getVideoScannerAddress(25), 0x0400);  // first visible column
  EXPECT_EQ(mmu->getVideoScannerAddress(64), 0x0427);
  EXPECT_EQ(mmu->getVideoScannerAddress(65 * 8 + 25), 0x0480);   // text row 1
  EXPECT_EQ(mmu->getVideoScannerAddress(65 * 64 + 25), 0x0428);  // text row 8
  EXPECT_EQ(mmu->getVideoScannerAddress(65 * 191 + 64), 0x07F7);
  EXPECT_EQ(mmu->getVideoScannerAddress(17030 + 25), 0x0400);  // next frame

  mmu->write(0xC050, 0);
  mmu->write(0xC057, 0);
  EXPECT_EQ(mmu->getVideoScannerAddress(65 * 1 + 25), 0x2400);
  EXPECT_EQ(mmu->getVideoScannerAddress(65 * 191 + 64), 0x3FF7);
  mmu->write(0xC053, 0);  // mixed: text addressing from line 160
  EXPECT_EQ(mmu->getVideoScannerAddress(65 * 160 + 25), 0x0650);
  mmu->write(0xC055, 0);
  EXPECT_EQ(mmu->getVideoScannerAddress(65 * 1 + 25), 0x4400);

  uint64_t cycle = 25;
  mmu->hooks.currentCycle = [&] { return cycle; };
  mmu->write(0xC050, 0);
  mmu->write(0xC052, 0);
  mmu->write(0xC054, 0);
  mmu->write(0xC056, 0);
  mmu->writeRAM(0x0400, 0xA5, false);
  mmu->writeRAM(0x0400, 0x5A, true);
  EXPECT_EQ(mmu->getFloatingBusValue(), 0xA5);
  mmu->write(0xC001, 0);
  mmu->write(0xC055, 0);
  EXPECT_EQ(mmu->getFloatingBusValue(), 0x5A);
  EXPECT_EQ(mmu->read(0xC700), 0x5A);  // empty slot answers the floating bus
}

TEST(MmuScanner, PalFramesHaveMoreLines) {
  auto mmu = makeMMU(k7m::APPLE_IIE_PAL_PROFILE);
  EXPECT_EQ(mmu->getVideoScannerAddress(20280 + 25), 0x0400);
  EXPECT_EQ(mmu->getVideoScannerAddress(25), 0x0400);
  uint64_t cycle = 65 * 300;
  mmu->hooks.currentCycle = [&] { return cycle; };
  EXPECT_TRUE(mmu->isInVerticalBlank());
  cycle = 65 * 191;
  EXPECT_FALSE(mmu->isInVerticalBlank());
}

// --- Save word ----------------------------------------------------------------------

TEST(MmuSaveWord, RoundTripsThroughSwitchAccesses) {
  const std::vector<std::vector<std::pair<bool, uint16_t>>> setups = {
      {},
      {{true, 0xC051}, {true, 0xC053}, {true, 0xC055}, {true, 0xC057}},
      {{true, 0xC00D}, {true, 0xC00F}, {true, 0xC001}, {true, 0xC003}, {true, 0xC005}},
      {{true, 0xC007}, {true, 0xC009}, {true, 0xC00B}},
      {{true, 0xC059}, {true, 0xC05B}, {true, 0xC05D}, {true, 0xC05F}},
      {{false, 0xC083}, {false, 0xC083}},
      {{false, 0xC089}, {false, 0xC089}},
      {{false, 0xC08B}},  // prewrite pending
      {{false, 0xC081}},
      {{false, 0xC083}, {false, 0xC083}, {true, 0xC083}},  // writing on, prewrite off
      {{false, 0xC080}},
      {{false, 0xC081}, {false, 0xC081}, {false, 0xC08A}},
      // The same from writing off.
      {{false, 0xC08A}, {false, 0xC08B}},  // prewrite pending
      {{false, 0xC082}, {false, 0xC081}},
  };
  for (size_t i = 0; i < setups.size(); ++i) {
    SCOPED_TRACE(i);
    auto mmu = makeMMU(k7m::APPLE_IIE_PROFILE);
    for (auto [isWrite, a] : setups[i]) {
      if (isWrite)
        mmu->write(a, 0);
      else
        mmu->read(a);
    }
    const uint32_t word = mmu->packSwitchesForState();
    auto restored = makeMMU(k7m::APPLE_IIE_PROFILE);
    restored->restoreSwitchesFromState(word);
    EXPECT_EQ(restored->packSwitchesForState(), word);
  }
}

TEST(MmuSaveWord, TwoReadsOfC089RestoreWithWritingOn) {
  auto mmu = makeMMU(k7m::APPLE_IIE_PROFILE);
  mmu->read(0xC089);
  mmu->read(0xC089);
  const uint32_t word = mmu->packSwitchesForState();
  EXPECT_EQ(word & (1u << 15), 1u << 15);
  auto restored = makeMMU(k7m::APPLE_IIE_PROFILE);
  restored->restoreSwitchesFromState(word);
  restored->write(0xD000, 0x42);
  EXPECT_EQ(restored->read(0xD000), romByte(0xD000));
  EXPECT_EQ(restored->peekLanguageCardBank(0xD000, false, false), 0x42);
}

// A state saved while a card's expansion ROM or the internal $C800 ROM was
// mapped resumes with the same bytes in the window.
TEST(MmuSaveWord, KeepsTheExpansionWindowOwner) {
  auto mmu = makeMMU(k7m::APPLE_IIE_PROFILE);
  fit(*mmu, 6, std::make_unique<CountingCard>(0x60, true, 0xE6));
  mmu->read(0xC600);
  const uint32_t cardWord = mmu->packSwitchesForState();
  // TEXT, the language card's bank 2, writing and prewrite, IOUDIS: the
  // original bits hold.
  EXPECT_EQ(cardWord & 0x3FFFFFu, 1u | (7u << 14) | (1u << 21));
  mmu->read(0xC300);
  const uint32_t internalWord = mmu->packSwitchesForState();

  auto restored = makeMMU(k7m::APPLE_IIE_PROFILE);
  fit(*restored, 6, std::make_unique<CountingCard>(0x60, true, 0xE6));
  restored->restoreSwitchesFromState(cardWord);
  EXPECT_EQ(restored->expansionRomOwner(), 6);
  EXPECT_EQ(restored->read(0xC810), 0xE6 ^ 0x10);

  restored->restoreSwitchesFromState(internalWord);
  EXPECT_EQ(restored->switches().intC8Rom, 1);
  EXPECT_EQ(restored->read(0xC810), romByte(0xC810));
  EXPECT_EQ(restored->packSwitchesForState(), internalWord);
}

TEST(MmuSaveWord, KeepsIouDisableOnTheIIc) {
  auto mmu = makeMMU(k7m::APPLE_IIC_PROFILE);
  k7m::MouseIOU iou;
  mmu->setMouseIOU(&iou);
  mmu->write(0xC07F, 0);  // IOUDIS off: $C058-$C05F are the mouse registers
  const uint32_t word = mmu->packSwitchesForState();
  EXPECT_EQ(word & (1u << 21), 0u);

  auto restored = makeMMU(k7m::APPLE_IIC_PROFILE);
  k7m::MouseIOU restoredIou;
  restored->setMouseIOU(&restoredIou);
  restored->restoreSwitchesFromState(word);
  EXPECT_EQ(restored->switches().iouDis, 0);
  restored->write(0xC05F, 0);
  EXPECT_TRUE(restoredIou.y0Edge);
  EXPECT_EQ(restored->switches().an3, 0);

  // Restoring over a live IIc whose IOU is enabled still sets the annunciators.
  restored->restoreSwitchesFromState(word | (1u << 20));
  EXPECT_EQ(restored->switches().an3, 1);
  EXPECT_EQ(restored->switches().iouDis, 0);

  // Never on a model without the switch.
  auto plus = makeMMU(k7m::APPLE_II_PLUS_PROFILE);
  plus->restoreSwitchesFromState(1u << 21);
  EXPECT_EQ(plus->switches().iouDis, 0);
}

// --- Character ROM -------------------------------------------------------------------

TEST(MmuCharRom, IIPlusGlyphsAreRotatedAndMirrored) {
  MMU mmu(k7m::APPLE_II_PLUS_PROFILE);
  const uint8_t glyph[9] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x81, 0x77};
  mmu.loadROM(nullptr, 0, glyph, sizeof glyph);
  // Row r is old row r + 1; bits 0-6 mirrored, bit 7 kept; the odd byte stays.
  const uint8_t expected[9] = {0x20, 0x10, 0x08, 0x04, 0x02, 0x01, 0xC0, 0x40, 0x77};
  for (uint16_t i = 0; i < 9; ++i) EXPECT_EQ(mmu.readCharROM(i), expected[i]) << i;

  MMU iie(k7m::APPLE_IIE_PROFILE);
  iie.loadROM(nullptr, 0, glyph, sizeof glyph);
  for (uint16_t i = 0; i < 9; ++i) EXPECT_EQ(iie.readCharROM(i), glyph[i]) << i;
}

}  // namespace

namespace {

// Where each part of memory lies in a save state's memory section.
TEST(MmuState, SectionLayoutAndRefusal) {
  MMU mmu(k7m::APPLE_IIE_PROFILE);
  mmu.writeRAM(0x0001, 0x11, false);
  mmu.writeRAM(0x0002, 0x22, true);
  mmu.pokeLanguageCardBank(0xD003, 0x33, false, false);
  mmu.pokeLanguageCardBank(0xD004, 0x44, false, true);
  mmu.pokeLanguageCardBank(0xE005, 0x55, false, false);
  mmu.pokeLanguageCardBank(0xD006, 0x66, true, false);
  mmu.pokeLanguageCardBank(0xD007, 0x77, true, true);
  mmu.pokeLanguageCardBank(0xFFFF, 0x88, true, false);
  mmu.write(0xC050, 0);  // graphics
  std::vector<uint8_t> bytes;
  k7m::StateWriter writer(bytes);
  mmu.serialize(writer);
  ASSERT_EQ(bytes.size(), MMU::STATE_SIZE);
  EXPECT_EQ(bytes[1], 0x11);
  EXPECT_EQ(bytes[65536 + 2], 0x22);
  EXPECT_EQ(bytes[131072 + 3], 0x33);
  EXPECT_EQ(bytes[135168 + 4], 0x44);
  EXPECT_EQ(bytes[139264 + 5], 0x55);
  EXPECT_EQ(bytes[147456 + 6], 0x66);
  EXPECT_EQ(bytes[151552 + 7], 0x77);
  EXPECT_EQ(bytes[155648 + 0x1FFF], 0x88);
  const uint32_t word = bytes[163840] | bytes[163841] << 8 | bytes[163842] << 16 | bytes[163843] << 24;
  EXPECT_EQ(word, mmu.packSwitchesForState());

  MMU other(k7m::APPLE_IIE_PROFILE);
  k7m::StateReader shortReader(bytes.data(), bytes.size() - 1);
  EXPECT_FALSE(other.deserialize(shortReader));
  EXPECT_EQ(other.readRAM(0x0001, false), 0);
  k7m::StateReader reader(bytes.data(), bytes.size());
  ASSERT_TRUE(other.deserialize(reader));
  EXPECT_EQ(other.peekLanguageCardBank(0xD007, true, true), 0x77);
  EXPECT_EQ(other.packSwitchesForState(), mmu.packSwitchesForState());
}

}  // namespace
