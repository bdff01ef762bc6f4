// Random programs run as the run loop runs them (stretches on page tables,
// stopping at marked addresses) against the same programs one instruction at
// a time with every access on the bus. Memory is random bytes, vectors
// included, so the programs wander through every opcode, BRK, the stack and
// the interrupt entries. The I/O page behaves like devices: its reads give
// values that depend on how many came before, and its writes raise and drop
// the interrupt line, latch IRQs and NMIs, and bring a card's catch-up
// forward. Both runs must see the same accesses there in the same order, at
// the same cycle and with the same registers, and end every stretch on the
// same cycle with the same registers and memory.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "core/cpu6502.h"

namespace {

using k7m::CPU6502;
using k7m::CPUVariant;

struct Access {
  bool write;
  uint16_t address;
  uint8_t value;
  uint64_t cycle;
  uint16_t pc;
  uint8_t a, x, y, sp, p;
  bool operator==(const Access&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Access& s) {
  return os << (s.write ? "W " : "R ") << std::hex << s.address << "=" << int(s.value) << std::dec << " @" << s.cycle
            << std::hex << " pc " << s.pc << " a" << int(s.a) << " x" << int(s.x) << " y" << int(s.y) << " sp"
            << int(s.sp) << " p" << int(s.p);
}

constexpr uint16_t IRQ_LINE = 0xC0F0;   // a write sets the line to bit 0
constexpr uint16_t NMI = 0xC0F1;        // a write is an NMI edge
constexpr uint16_t IRQ_LATCH = 0xC0F2;  // a write latches an IRQ
constexpr uint16_t CATCH_UP = 0xC0F3;   // a write brings the catch-up forward
// A page of plain RAM that is reached through the bus all the same, as
// slot ROM is on a machine.
constexpr int BUS_RAM_PAGE = 0x07;

struct Machine {
  std::array<uint8_t, 65536> memory{};
  std::unique_ptr<CPU6502> cpu;
  std::vector<Access> seen;
  uint32_t ioReads = 0;
  bool line = false;
  uint64_t bound = UINT64_MAX;

  Machine(CPUVariant variant, const std::array<uint8_t, 65536>& image) : memory(image) {
    cpu = std::make_unique<CPU6502>([this](uint16_t a) { return read(a); },
                                    [this](uint16_t a, uint8_t v) { write(a, v); }, variant);
    cpu->irqLine = [this]() { return line; };
  }

  static bool onBus(uint16_t address) { return (address >> 8) == 0xC0 || (address >> 8) == BUS_RAM_PAGE; }

  uint64_t cycleNow() const {
    return cpu->totalCycles + static_cast<uint64_t>(std::max(cpu->pendingCycles - 1, 0));
  }
  void note(bool write, uint16_t address, uint8_t value) {
    if (!onBus(address)) return;
    const CPU6502& c = *cpu;
    seen.push_back({write, address, value, cycleNow(), c.PC, c.A, c.X, c.Y, c.SP, c.P});
  }
  uint8_t read(uint16_t address) {
    uint8_t value = memory[address];
    if ((address >> 8) == 0xC0) value = static_cast<uint8_t>(address * 7 + ioReads++ * 13);
    note(false, address, value);
    return value;
  }
  void write(uint16_t address, uint8_t value) {
    note(true, address, value);
    if ((address >> 8) != 0xC0) {
      memory[address] = value;
      return;
    }
    switch (address) {
      case IRQ_LINE:
        line = (value & 1) != 0;
        break;
      case NMI:
        cpu->nmi();
        break;
      case IRQ_LATCH:
        cpu->irq();
        break;
      case CATCH_UP:
        bound = std::min(bound, cycleNow() + (value & 7));
        break;
      default:
        break;
    }
  }
};

std::array<uint8_t, 65536> randomImage(std::mt19937& random) {
  std::array<uint8_t, 65536> image{};
  for (uint8_t& byte : image) byte = static_cast<uint8_t>(random());
  // Enough stores into the I/O page that the devices are busy: STA, STX and
  // STY absolute at random places, aimed at the device registers.
  for (int i = 0; i < 2000; ++i) {
    const uint16_t at = static_cast<uint16_t>(random());
    static constexpr uint8_t STORES[] = {0x8D, 0x8E, 0x8C, 0x9D, 0x99};
    image[at] = STORES[random() % std::size(STORES)];
    image[static_cast<uint16_t>(at + 1)] = static_cast<uint8_t>(0xF0 + random() % 4);
    image[static_cast<uint16_t>(at + 2)] = 0xC0;
  }
  return image;
}

void expectSameState(const CPU6502& a, const CPU6502& b, uint64_t cycle) {
  EXPECT_EQ(a.totalCycles, b.totalCycles);
  EXPECT_EQ(a.PC, b.PC) << "at cycle " << cycle;
  EXPECT_EQ(a.A, b.A) << "at cycle " << cycle;
  EXPECT_EQ(a.X, b.X) << "at cycle " << cycle;
  EXPECT_EQ(a.Y, b.Y) << "at cycle " << cycle;
  EXPECT_EQ(a.SP, b.SP) << "at cycle " << cycle;
  EXPECT_EQ(a.P, b.P) << "at cycle " << cycle;
  EXPECT_EQ(a.irqPending, b.irqPending) << "at cycle " << cycle;
  EXPECT_EQ(a.nmiPending, b.nmiPending) << "at cycle " << cycle;
  EXPECT_EQ(a.interruptCount, b.interruptCount) << "at cycle " << cycle;
}

TEST(CPU6502RandomPrograms, StretchesMatchSingleStepsWithDevices) {
  for (CPUVariant variant : {CPUVariant::NMOS6502, CPUVariant::CMOS65C02}) {
    // Some programs soon fall into a loop of a few bytes; over all of them
    // every kind of stop and interrupt comes up.
    int stretches = 0;
    int markStops = 0;
    uint32_t interrupts = 0;
    uint32_t ioReads = 0;
    for (uint32_t seed = 1; seed <= 40; ++seed) {
      SCOPED_TRACE(::testing::Message() << "variant " << static_cast<int>(variant) << " seed " << seed);
      std::mt19937 random(seed);
      const std::array<uint8_t, 65536> image = randomImage(random);
      Machine reference(variant, image);
      Machine stretched(variant, image);

      const uint8_t* readPages[256] = {};
      uint8_t* writePages[256] = {};
      for (int page = 0; page < 256; ++page) {
        if (Machine::onBus(static_cast<uint16_t>(page << 8))) continue;
        readPages[page] = stretched.memory.data() + page * 256;
        writePages[page] = stretched.memory.data() + page * 256;
      }
      const bool unobserved = false;
      stretched.cpu->setDirectPages({readPages, writePages, {&unobserved, &unobserved}});

      std::vector<uint8_t> marks(65536, 0);
      for (int i = 0; i < 1024; ++i) marks[static_cast<uint16_t>(random())] = 1;

      for (Machine* m : {&reference, &stretched}) m->cpu->reset();
      while (stretched.cpu->totalCycles < 60'000) {
        const uint64_t now = stretched.cpu->totalCycles;
        const uint64_t limit = now + 1 + random() % 200;
        stretched.bound = (random() % 4 == 0) ? now + 1 + random() % 50 : UINT64_MAX;
        // As the run loop: a latched edge is dropped once the line fell.
        stretched.cpu->choosePages();
        const int last = stretched.cpu->runStretch(limit, stretched.bound, marks.data());
        ASSERT_EQ(stretched.cpu->pendingCycles, 0);
        if (last == 0) {
          // A marked PC ends the stretch before its instruction runs.
          ASSERT_TRUE(marks[stretched.cpu->PC]);
          ++markStops;
          if (stretched.cpu->irqPending && !stretched.line) stretched.cpu->irqPending = false;
          stretched.cpu->executeOnChosenPages();
        } else {
          ++stretches;
          const uint64_t end = stretched.cpu->totalCycles;
          const uint64_t stop = std::min(limit, stretched.bound);
          ASSERT_TRUE(end >= stop && end - static_cast<uint64_t>(last) < stop) << "stretch ended at " << end;
        }
        while (reference.cpu->totalCycles < stretched.cpu->totalCycles) {
          if (reference.cpu->irqPending && !reference.line) reference.cpu->irqPending = false;
          reference.cpu->executeInstruction();
        }
        const uint64_t cycle = stretched.cpu->totalCycles;
        expectSameState(*reference.cpu, *stretched.cpu, cycle);
        ASSERT_EQ(reference.seen, stretched.seen) << "up to cycle " << cycle;
        if (::testing::Test::HasFailure()) break;
        reference.seen.clear();
        stretched.seen.clear();
      }
      EXPECT_TRUE(reference.memory == stretched.memory);
      EXPECT_EQ(reference.ioReads, stretched.ioReads);
      interrupts += stretched.cpu->interruptCount;
      ioReads += stretched.ioReads;
      if (::testing::Test::HasFailure()) return;
    }
    EXPECT_GT(stretches, 10'000);
    EXPECT_GT(markStops, 100);
    EXPECT_GT(interrupts, 100u);
    EXPECT_GT(ioReads, 1000u);
  }
}

// A marked address that is reached stops the stretch before it runs, even
// as the first instruction of the stretch; the instruction itself then runs
// one at a time and the stretch after it goes on.
TEST(CPU6502RandomPrograms, MarkedAddressStopsBeforeItsInstruction) {
  std::array<uint8_t, 65536> image{};
  // $0300: INX; INX; INX; JMP $0300
  const uint8_t program[] = {0xE8, 0xE8, 0xE8, 0x4C, 0x00, 0x03};
  std::copy(std::begin(program), std::end(program), image.begin() + 0x0300);
  for (CPUVariant variant : {CPUVariant::NMOS6502, CPUVariant::CMOS65C02}) {
    Machine m(variant, image);
    const uint8_t* readPages[256] = {};
    uint8_t* writePages[256] = {};
    for (int page = 0; page < 256; ++page) {
      readPages[page] = m.memory.data() + page * 256;
      writePages[page] = m.memory.data() + page * 256;
    }
    const bool unobserved = false;
    m.cpu->setDirectPages({readPages, writePages, {&unobserved, &unobserved}});
    std::vector<uint8_t> marks(65536, 0);
    marks[0x0302] = 1;
    m.cpu->PC = 0x0300;
    m.cpu->choosePages();
    const uint64_t never = UINT64_MAX;
    EXPECT_EQ(m.cpu->runStretch(1000, never, marks.data()), 0);
    EXPECT_EQ(m.cpu->PC, 0x0302);
    EXPECT_EQ(m.cpu->X, 2);
    EXPECT_EQ(m.cpu->totalCycles, 4u);
    // At the mark already: nothing runs.
    EXPECT_EQ(m.cpu->runStretch(1000, never, marks.data()), 0);
    EXPECT_EQ(m.cpu->totalCycles, 4u);
    m.cpu->executeOnChosenPages();
    EXPECT_EQ(m.cpu->X, 3);
    // JMP and INX reach the limit at cycle 11; the next stretch stops at
    // the mark again after one more INX.
    EXPECT_EQ(m.cpu->runStretch(11, never, marks.data()), 2);
    EXPECT_EQ(m.cpu->PC, 0x0301);
    EXPECT_EQ(m.cpu->runStretch(1000, never, marks.data()), 0);
    EXPECT_EQ(m.cpu->PC, 0x0302);
    EXPECT_EQ(m.cpu->X, 5);
    EXPECT_EQ(m.cpu->totalCycles, 13u);
  }
}

}  // namespace
