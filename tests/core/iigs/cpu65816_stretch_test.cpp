// A stretch of 65C816 instructions, run with the registers in locals and
// plain memory reached through page tables, does what the same
// instructions do one step at a time with every access on the callbacks:
// random programs in both modes and every register width, on a flat 16 MB
// memory where some pages behave like I/O.
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "core/iigs/cpu65816.h"
#include "core/iigs/cpu65816_core.h"

namespace k7m {
namespace {

struct Access {
  uint32_t address;
  bool write;
  uint8_t value;
  bool operator==(const Access&) const = default;
};

// The memory and the I/O both machines see: one page in sixteen (and, when
// asked, the stack's page) is I/O. An I/O access answers from a generator
// both share the seed of, and now and then acts on the processor as a card
// or the interrupt lines would. Another page in sixteen is quiet I/O, which
// never touches the processor: a bus may serve it without handing the
// registers over.
struct Board {
  explicit Board(bool stackIsIO) : memory(1u << 24), stackIsIO(stackIsIO) {}

  bool isIO(uint32_t address) const {
    const uint32_t page = address >> 8;
    return (page & 0x0F) == 0x0C || (stackIsIO && page == 0x0001);
  }
  static bool isQuiet(uint32_t address) { return (address >> 8 & 0x0F) == 0x0D; }

  uint8_t read(uint32_t address) {
    if (isQuiet(address)) return readQuiet(address);
    if (!isIO(address)) return memory[address];
    const uint8_t value = next();
    log.push_back({address, false, value});
    return value;
  }

  void write(uint32_t address, uint8_t value) {
    if (isQuiet(address)) return writeQuiet(address, value);
    if (!isIO(address)) {
      memory[address] = value;
      return;
    }
    log.push_back({address, true, value});
    next();
  }

  uint8_t readQuiet(uint32_t address) {
    const auto value = static_cast<uint8_t>(memory[address] ^ 0xA5);
    log.push_back({address, false, value});
    return value;
  }
  void writeQuiet(uint32_t address, uint8_t value) {
    memory[address] = static_cast<uint8_t>(value + 1);
    log.push_back({address, true, value});
  }

  uint8_t next() {
    noise = noise * 1103515245u + 12345u;
    const auto value = static_cast<uint8_t>(noise >> 16);
    switch (noise >> 27) {
      case 0:
        line = true;
        break;
      case 1:
        line = false;
        break;
      case 2:
        cpu->a ^= 0x5A5A;
        break;
      case 3:
        cpu->irq();
        break;
      case 4:
        if ((noise >> 24 & 7) == 0) cpu->nmi();
        break;
      default:
        break;
    }
    return value;
  }

  std::vector<uint8_t> memory;
  bool stackIsIO;
  uint32_t noise = 1;
  bool line = false;
  std::vector<Access> log;
  CPU65816* cpu = nullptr;
};

// The processor on a board, either with the board's page tables (I/O pages
// left to the bus) or with every access on its callbacks.
struct Rig {
  Rig(bool stackIsIO, bool tables)
      : board(stackIsIO),
        cpu([this](uint32_t address) { return board.read(address); },
            [this](uint32_t address, uint8_t value) { board.write(address, value); }) {
    board.cpu = &cpu;
    cpu.setInterruptLevel(&board.line);
    if (tables) {
      readPages.resize(1u << 16);
      writePages.resize(1u << 16);
      for (uint32_t page = 0; page < readPages.size(); ++page) {
        const bool io = board.isIO(page << 8) || Board::isQuiet(page << 8);
        readPages[page] = io ? nullptr : board.memory.data() + (page << 8);
        writePages[page] = io ? nullptr : board.memory.data() + (page << 8);
      }
      cpu.setDirectPages({readPages.data(), writePages.data(), &observed});
    }
  }

  Board board;
  CPU65816 cpu;
  std::vector<const uint8_t*> readPages;
  std::vector<uint8_t*> writePages;
  bool observed = false;
};

struct BoardBus {
  Board& board;
  uint8_t read(uint32_t address) { return board.read(address); }
  void write(uint32_t address, uint8_t value) { board.write(address, value); }
  bool readInPlace(uint32_t address, uint64_t, uint8_t& value) {
    if (!Board::isQuiet(address)) return false;
    value = board.readQuiet(address);
    ++inPlace;
    return true;
  }
  bool writeInPlace(uint32_t address, uint64_t, uint8_t value) {
    if (!Board::isQuiet(address)) return false;
    board.writeQuiet(address, value);
    ++inPlace;
    return true;
  }
  uint64_t inPlace = 0;
};

::testing::AssertionResult sameProcessor(const CPU65816& a, const CPU65816& b) {
  const struct {
    const char* name;
    uint64_t left, right;
  } fields[] = {
      {"PC", a.pc, b.pc},
      {"PBR", a.pbr, b.pbr},
      {"A", a.a, b.a},
      {"X", a.x, b.x},
      {"Y", a.y, b.y},
      {"SP", a.sp, b.sp},
      {"D", a.d, b.d},
      {"DBR", a.dbr, b.dbr},
      {"P", a.p, b.p},
      {"E", a.emulation, b.emulation},
      {"waiting", a.waiting, b.waiting},
      {"stopped", a.stopped, b.stopped},
      {"IRQ latched", a.irqPending, b.irqPending},
      {"NMI latched", a.nmiPending, b.nmiPending},
      {"cycles", static_cast<uint64_t>(a.cycles), static_cast<uint64_t>(b.cycles)},
      {"total cycles", a.totalCycles, b.totalCycles},
      {"steps", a.steps, b.steps},
      {"interrupts", a.interruptCount, b.interruptCount},
  };
  for (const auto& f : fields)
    if (f.left != f.right) return ::testing::AssertionFailure() << f.name << " " << f.left << " vs " << f.right;
  return ::testing::AssertionSuccess();
}

// Each run starts both processors alike at a random place in the case's
// mode and widths (random code soon changes them, takes interrupts and
// moves blocks) and goes on for a random number of cycles.
TEST(CPU65816Stretch, RunsRandomProgramsAsSingleStepsOnTheCallbacksDo) {
  struct Case {
    const char* name;
    bool emulation;
    uint8_t p;
    bool stackIsIO;
  };
  const Case cases[] = {
      {"emulation mode", true, 0x30, false},
      {"native, 8-bit A and index", false, 0x30, false},
      {"native, 16-bit A, 8-bit index", false, 0x10, false},
      {"native, 8-bit A, 16-bit index", false, 0x20, false},
      {"native, 16-bit A and index", false, 0x00, false},
      {"emulation mode, the stack on the bus", true, 0x30, true},
      {"native, 16-bit, the stack on the bus", false, 0x00, true},
  };
  uint32_t seed = 816;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++seed;
    Rig stretched(c.stackIsIO, true);
    Rig stepped(c.stackIsIO, false);
    // Code and data everywhere the programs may wander: banks $00-$03, the
    // vectors among them. STP and WAI would end a run early.
    std::mt19937 random(seed);
    std::vector<uint8_t> image(4 * 0x10000);
    for (uint8_t& b : image) {
      b = static_cast<uint8_t>(random());
      if (b == 0xDB || b == 0xCB) b = 0xEA;
    }
    for (Rig* rig : {&stretched, &stepped}) {
      std::copy(image.begin(), image.end(), rig->board.memory.begin());
      rig->board.noise = seed;
    }
    BoardBus bus{stretched.board};
    stretched.cpu.choosePages();
    for (int run = 0; run < 1000; ++run) {
      SCOPED_TRACE(run);
      const uint32_t start = random();
      const uint32_t values = random();
      // Sometimes with I clear, so that the line is heard.
      const uint8_t p = static_cast<uint8_t>((c.p | (random() & 0xCF)) & ~(random() % 3 == 0 ? CPU65816::FLAG_I : 0));
      for (Rig* rig : {&stretched, &stepped}) {
        CPU65816& cpu = rig->cpu;
        // STP or WAI fetched from the I/O's noise may have ended the last.
        cpu.stopped = false;
        cpu.waiting = false;
        cpu.setEmulation(c.emulation);
        cpu.setP(p);
        cpu.pbr = static_cast<uint8_t>(start >> 30);
        cpu.pc = static_cast<uint16_t>(start);
        cpu.dbr = static_cast<uint8_t>(start >> 16 & 3);
        cpu.d = static_cast<uint16_t>(values);
        cpu.setSP(static_cast<uint16_t>(values >> 8));
        cpu.a = static_cast<uint16_t>(values >> 16);
        cpu.setX(static_cast<uint16_t>(values * 7));
        cpu.setY(static_cast<uint16_t>(values * 13));
      }
      const uint64_t limit = stretched.cpu.totalCycles + 1 + random() % 3000;
      stretched.cpu.runStretch(bus, limit);
      while (stepped.cpu.totalCycles < limit && !stepped.cpu.stopped) stepped.cpu.executeInstruction();
      ASSERT_TRUE(sameProcessor(stretched.cpu, stepped.cpu));
      ASSERT_EQ(stretched.board.log.size(), stepped.board.log.size());
      ASSERT_TRUE(stretched.board.log == stepped.board.log);
      ASSERT_EQ(stretched.board.line, stepped.board.line);
      if (run % 100 == 99) {
        ASSERT_TRUE(stretched.board.memory == stepped.board.memory);
      }
    }
    // The programs went where the test means them to.
    EXPECT_GT(stretched.board.log.size(), 5'000u);
    EXPECT_GT(bus.inPlace, 1'000u);
    EXPECT_GT(stretched.cpu.interruptCount, 500u);
    ASSERT_TRUE(stretched.board.memory == stepped.board.memory);
  }
}

}  // namespace
}  // namespace k7m
