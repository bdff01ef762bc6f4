// Timing, width rules, stacks, block moves and interrupts of the 65C816,
// which the 65C02 programs run in emulation mode never reach.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/iigs/cpu65816.h"
#include "core/state_stream.h"

namespace {

using k7m::CPU65816;
using k7m::StateReader;
using k7m::StateWriter;

// Short names keep the expected flags in the tables readable. M and XF set mean 8-bit accumulator
// and 8-bit index registers; clear means 16 bits, which native mode alone allows.
constexpr uint8_t C = CPU65816::FLAG_C;
constexpr uint8_t Z = CPU65816::FLAG_Z;
constexpr uint8_t I = CPU65816::FLAG_I;
constexpr uint8_t D = CPU65816::FLAG_D;
constexpr uint8_t XF = CPU65816::FLAG_X;
constexpr uint8_t M = CPU65816::FLAG_M;
constexpr uint8_t V = CPU65816::FLAG_V;
constexpr uint8_t N = CPU65816::FLAG_N;

// One logged bus write. Equality covers address and value, so comparing whole vectors also checks
// the order and the number of writes.
struct Write {
  uint32_t address;
  uint8_t value;
  bool operator==(const Write& o) const { return address == o.address && value == o.value; }
};

// GoogleTest uses this to print a mismatch. The cast to int matters because a uint8_t would go to
// the stream as a character.
std::ostream& operator<<(std::ostream& os, const Write& w) {
  return os << std::hex << "$" << w.address << "=" << int(w.value);
}

// A 16 MB bus that logs writes and the addresses read.
struct Bus {
  // The memory covers the full 24-bit address space, so the callbacks can index it directly with
  // whatever address the processor forms.
  std::vector<uint8_t> memory = std::vector<uint8_t>(1u << 24, 0);
  std::vector<Write> writes;
  std::vector<uint32_t> reads;
  // Built in the constructor body, when the memory and logs already exist, because constructing
  // the processor runs its reset sequence through the callbacks. Those capture this, so a Bus has
  // to stay where it was built.
  std::unique_ptr<CPU65816> cpu;

  Bus() {
    cpu = std::make_unique<CPU65816>(
        [this](uint32_t a) {
          reads.push_back(a);
          return memory[a];
        },
        [this](uint32_t a, uint8_t v) {
          writes.push_back({a, v});
          memory[a] = v;
        });
    // The reset sequence took the PC from a vector in zeroed memory. Programs in these tests start
    // at $1000 instead, clear of the direct page and page 1.
    cpu->pc = 0x1000;
  }

  // Stores straight into memory, so the bytes do not show up in the write log. The address wraps
  // at 16 MB but runs on from one bank into the next.
  void load(uint32_t at, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) {
      memory[at++ & 0xFFFFFF] = b;
    }
  }

  // Vectors are stored low byte first in bank 0: handler $8000 puts $00 at the vector and $80
  // after it.
  void vector(uint16_t at, uint16_t handler) {
    memory[at] = static_cast<uint8_t>(handler);
    memory[at + 1] = static_cast<uint8_t>(handler >> 8);
  }

  // Native mode with the given widths; other flags cleared but I.
  void native(bool m8, bool x8) {
    // Emulation mode has to go first: it holds M and X set, so 16-bit widths would not stick while
    // it is on.
    cpu->setEmulation(false);
    cpu->setP(static_cast<uint8_t>(I | (m8 ? M : 0) | (x8 ? XF : 0)));
  }

  // Executes one step and returns its cycles. The logs are cleared first, so afterwards they hold
  // the accesses of this step alone; a test that needs an earlier step's writes must check them
  // before calling again.
  int step() {
    writes.clear();
    reads.clear();
    cpu->executeInstruction();
    return cpu->cycles;
  }
};

// ---------------------------------------------------------------------------
// Reset

TEST(CPU65816, ConstructionRunsTheResetSequence) {
  // The vector has to be in place before the processor is constructed, because the constructor
  // already fetches it: $34 and $12 give PC $1234.
  std::vector<uint8_t> memory(1u << 24, 0);
  memory[0xFFFC] = 0x34;
  memory[0xFFFD] = 0x12;
  CPU65816 cpu([&](uint32_t a) { return memory[a]; }, [&](uint32_t a, uint8_t v) { memory[a] = v; });
  EXPECT_EQ(cpu.cycles, 7);
  EXPECT_EQ(cpu.totalCycles, 7u);
  EXPECT_EQ(cpu.pc, 0x1234);
  EXPECT_TRUE(cpu.emulation);
  // $34 is I ($04) with XF ($10) and M ($20): interrupts masked and both widths at 8 bits.
  EXPECT_EQ(cpu.p, 0x34);
  EXPECT_EQ(cpu.sp, 0x01FF);

  // Reset from native mode with wide registers; vectors may come from the
  // machine instead of bank 0.
  cpu.setEmulation(false);
  // With both width flags clear the registers can hold 16-bit values, so the reset below has high
  // bytes to drop or keep.
  cpu.setP(0x00);
  cpu.a = 0xBEEF;
  cpu.x = 0x1234;
  cpu.y = 0x5678;
  cpu.d = 0x2000;
  cpu.pbr = 0x12;
  cpu.dbr = 0x34;
  cpu.stopped = true;
  cpu.irqPending = true;
  // When this hook is set the vector comes from it: memory still says $1234, but the reset must
  // land on $C000. Returning 0 for other vectors would expose a wrong vector number.
  cpu.vectorRead = [](uint16_t vector) { return static_cast<uint16_t>(vector == 0xFFFC ? 0xC000 : 0); };
  cpu.reset();
  EXPECT_EQ(cpu.pc, 0xC000);
  EXPECT_TRUE(cpu.emulation);
  EXPECT_EQ(cpu.p, 0x34);
  // Reset forces the 8-bit index form, so X goes from $1234 to $0034 and Y from $5678 to $0078.
  // The accumulator keeps its high byte, since 8-bit mode hides that byte but does not clear it.
  EXPECT_EQ(cpu.a, 0xBEEF);
  EXPECT_EQ(cpu.x, 0x0034);
  EXPECT_EQ(cpu.y, 0x0078);
  EXPECT_EQ(cpu.d, 0);
  EXPECT_EQ(cpu.pbr, 0);
  EXPECT_EQ(cpu.dbr, 0);
  EXPECT_FALSE(cpu.stopped);
  EXPECT_FALSE(cpu.irqPending);
  // The total is not restarted by a reset: 7 cycles from construction plus 7 from this one.
  EXPECT_EQ(cpu.totalCycles, 14u);
}

// ---------------------------------------------------------------------------
// Cycle counts of every opcode in every width and mode

// Data-sheet notation per opcode: base count, then what adds to it:
//   m +1 with a 16-bit accumulator     M +2 with a 16-bit accumulator
//   x +1 with 16-bit index registers   d +1 when the low byte of D is not 0
//   i +1 with 16-bit index registers or when indexing crosses a page
//   b +1 when taken, +1 more in emulation mode when crossing a page
//   n +1 in native mode
const char* const TIMING[256] = {
    "7n", "6md",  "7n",  "4m", "5Md", "3md", "5Md", "6md", "3",  "2m",  "2",  "4", "6M",  "4m",  "6M",  "5m",  // 0-
    "2b", "5mdi", "5md", "7m", "5Md", "4md", "6Md", "6md", "2",  "4mi", "2",  "2", "6M",  "4mi", "7M",  "5m",  // 1-
    "6",  "6md",  "8",   "4m", "3md", "3md", "5Md", "6md", "4",  "2m",  "2",  "5", "4m",  "4m",  "6M",  "5m",  // 2-
    "2b", "5mdi", "5md", "7m", "4md", "4md", "6Md", "6md", "2",  "4mi", "2",  "2", "4mi", "4mi", "7M",  "5m",  // 3-
    "6n", "6md",  "2",   "4m", "7",   "3md", "5Md", "6md", "3m", "2m",  "2",  "3", "3",   "4m",  "6M",  "5m",  // 4-
    "2b", "5mdi", "5md", "7m", "7",   "4md", "6Md", "6md", "2",  "4mi", "3x", "2", "4",   "4mi", "7M",  "5m",  // 5-
    "6",  "6md",  "6",   "4m", "3md", "3md", "5Md", "6md", "4m", "2m",  "2",  "6", "5",   "4m",  "6M",  "5m",  // 6-
    "2b", "5mdi", "5md", "7m", "4md", "4md", "6Md", "6md", "2",  "4mi", "4x", "2", "6",   "4mi", "7M",  "5m",  // 7-
    "2b", "6md",  "4",   "4m", "3xd", "3md", "3xd", "6md", "2",  "2m",  "2",  "3", "4x",  "4m",  "4x",  "5m",  // 8-
    "2b", "6md",  "5md", "7m", "4xd", "4md", "4xd", "6md", "2",  "5m",  "2",  "2", "4m",  "5m",  "5m",  "5m",  // 9-
    "2x", "6md",  "2x",  "4m", "3xd", "3md", "3xd", "6md", "2",  "2m",  "2",  "4", "4x",  "4m",  "4x",  "5m",  // A-
    "2b", "5mdi", "5md", "7m", "4xd", "4md", "4xd", "6md", "2",  "4mi", "2",  "2", "4xi", "4mi", "4xi", "5m",  // B-
    "2x", "6md",  "3",   "4m", "3xd", "3md", "5Md", "6md", "2",  "2m",  "2",  "4", "4x",  "4m",  "6M",  "5m",  // C-
    "2b", "5mdi", "5md", "7m", "6d",  "4md", "6Md", "6md", "2",  "4mi", "3x", "4", "6",   "4mi", "7M",  "5m",  // D-
    "2x", "6md",  "3",   "4m", "3xd", "3md", "5Md", "6md", "2",  "2m",  "2",  "3", "4x",  "4m",  "6M",  "5m",  // E-
    "2b", "5mdi", "5md", "7m", "5",   "4md", "6Md", "6md", "2",  "4mi", "4x", "2", "8",   "4mi", "7M",  "5m",  // F-
};

// Looks for one note letter in a timing string. Case matters, as m adds one cycle and M adds two;
// the leading digit cannot match a letter.
bool has(const char* notes, char c) {
  for (const char* s = notes; *s; ++s) {
    if (*s == c) {
      return true;
    }
  }
  return false;
}

// The flags that make a conditional branch go (taken) or not.
uint8_t branchFlags(uint8_t opcode, bool taken) {
  static const uint8_t flagOf[4] = {N, V, C, Z};  // BPL/BMI, BVC/BVS, BCC/BCS, BNE/BEQ
  const bool setTakes = (opcode & 0x20) != 0;
  // Bits 7 and 6 of the opcode pick the flag and bit 5 says which value branches. BEQ, $F0, has
  // index 3 and bit 5 set, so taking it needs Z set; BNE, $D0, has the same index with bit 5
  // clear, so taking it needs Z clear and 0 is returned.
  const bool set = taken == setTakes;
  return set ? flagOf[opcode >> 6] : 0;
}

// Runs each opcode once per combination on a fresh processor and compares its cycles with the sum
// built from the opcode's timing string. Width, mode, low byte of D, page crossing and branch
// outcome vary independently, so a cycle charged for the wrong reason shows up in some
// combination.
TEST(CPU65816, EveryOpcodeTakesItsCyclesInEveryWidthAndMode) {
  struct Config {
    const char* name;
    bool emulation;
    bool m8;
    bool x8;
  };
  const Config configs[] = {
      {"emulation", true, true, true},         {"native m8 x8", false, true, true},
      {"native m16 x8", false, false, true},   {"native m8 x16", false, true, false},
      {"native m16 x16", false, false, false},
  };
  int checked = 0;
  for (int opcode = 0; opcode < 256; ++opcode) {
    const char* notes = TIMING[opcode];
    // The eight conditional branches are $10, $30 and so on up to $F0, which share the low five
    // bits $10. BRA, $80, does not match and needs no flag set up.
    const bool conditional = (opcode & 0x1F) == 0x10;
    for (const Config& config : configs) {
      for (bool dlNotZero : {false, true}) {
        for (bool crossing : {false, true}) {
          for (bool taken : {false, true}) {
            // An opcode without the b note has no taken case, so a second run would repeat the
            // first.
            if (!has(notes, 'b') && taken) {
              continue;
            }
            if (opcode == 0x80 && !taken) {
              continue;  // BRA is always taken
            }
            // Every byte reads $F0 but the opcode, so every operand is
            // $F0, $F0F0 or $F0F0F0, pointers included; an index of $20
            // carries out of the low byte $F0, $01 does not. A branch
            // back by 16 from $1002 leaves its page, from $1082 not.
            std::unordered_map<uint32_t, uint8_t> written;
            const uint32_t at = crossing ? 0x1000 : 0x1080;
            CPU65816 cpu(
                [&](uint32_t a) -> uint8_t {
                  // The opcode's own address is tested first, so a write there cannot change what
                  // is fetched. Other addresses return what was written to them, or $F0.
                  if (a == at) {
                    return static_cast<uint8_t>(opcode);
                  }
                  const auto it = written.find(a);
                  return it == written.end() ? 0xF0 : it->second;
                },
                [&](uint32_t a, uint8_t v) { written[a] = v; });
            cpu.setEmulation(config.emulation);
            uint8_t flags = static_cast<uint8_t>(I | (config.m8 ? M : 0) | (config.x8 ? XF : 0));
            if (conditional) {
              flags |= branchFlags(static_cast<uint8_t>(opcode), taken);
            }
            cpu.setP(flags);
            // $01F0 lies in page 1, so this stack pointer is legal in both modes and setSP leaves
            // it as it is.
            cpu.setSP(0x01F0);
            cpu.d = dlNotZero ? 0x0001 : 0x0000;
            cpu.setX(crossing ? 0x20 : 0x01);
            cpu.setY(crossing ? 0x20 : 0x01);
            cpu.pc = static_cast<uint16_t>(at);
            cpu.executeInstruction();

            const bool acc16 = !config.m8;
            const bool idx16 = !config.x8;
            // The base count is a single digit. For opcode $71, noted 5mdi, with 16-bit
            // accumulator and index registers and D = $0001, the sum is 5 + 1 + 1 + 1 = 8.
            int expected = notes[0] - '0';
            expected += has(notes, 'm') && acc16 ? 1 : 0;
            expected += has(notes, 'M') && acc16 ? 2 : 0;
            expected += has(notes, 'x') && idx16 ? 1 : 0;
            expected += has(notes, 'd') && dlNotZero ? 1 : 0;
            // Wide index registers cost the extra cycle even without a crossing, and both
            // conditions together still add just one.
            expected += has(notes, 'i') && (idx16 || crossing) ? 1 : 0;
            expected += has(notes, 'n') && !config.emulation ? 1 : 0;
            if (has(notes, 'b') && taken) {
              // A taken branch costs one cycle, and crossing a page costs another in emulation
              // mode alone: from $1002 back to $0FF2 it takes 4 cycles there and 3 in native mode.
              expected += 1 + (config.emulation && crossing ? 1 : 0);
            }
            ASSERT_EQ(cpu.cycles, expected) << std::hex << "opcode $" << opcode << " (" << notes << "), " << config.name
                                            << (dlNotZero ? ", D low byte not 0" : "") << (crossing ? ", crossing" : "")
                                            << (taken ? ", taken" : "");
            ++checked;
          }
        }
      }
    }
    // The processor's own base count must equal the digit, before width, mode and addressing
    // extras.
    EXPECT_EQ(static_cast<int>(CPU65816::baseCycles(static_cast<uint8_t>(opcode))), notes[0] - '0')
        << std::hex << "opcode $" << opcode;
  }
  // Each opcode gives at least 5 * 2 * 2 = 20 runs, 5120 in all. The eight conditional branches
  // run twice as often, for 5280, so this fails if their taken or untaken half is skipped.
  EXPECT_GT(checked, 256 * 5 * 4);
}

// ---------------------------------------------------------------------------
// Effective addresses and bank wrapping

TEST(CPU65816, DataAccessesFormTheirAddressesAndWrapAsTheModeSays) {
  // Each row plants a value where the rule under test says the data must be read. A processor that
  // forms another address reads other bytes, mostly zeros, and loads the wrong accumulator.
  struct Case {
    const char* name;
    bool emulation;
    bool m8;
    uint16_t d;
    uint8_t dbr;
    uint16_t sp;
    uint16_t x;
    std::vector<uint8_t> program;  // at $00/1000 unless pc is given below
    uint32_t low;                  // where the data's first byte is read
    uint32_t high;                 // where its second byte is read (16-bit)
    int cycles;
    uint32_t pcAt = 0x001000;
  };
  // Absolute and long data run on into the next bank, $12FFFF to $130000, while direct, stack and
  // immediate data wrap within theirs. In emulation mode $FF,X with X = 2 wraps inside the direct
  // page when the low byte of D is 0, giving $0101 for D = $0100; with D = $0101 it runs on to
  // $0202.
  const std::vector<Case> cases = {
      {"LDA $FFFF, 16-bit, crosses into the next bank",
       false,
       false,
       0,
       0x12,
       0x1FF,
       0,
       {0xAD, 0xFF, 0xFF},
       0x12FFFF,
       0x130000,
       5},
      {"LDA $FF,S wraps within bank 0", false, false, 0, 0x12, 0xFF00, 0, {0xA3, 0xFF}, 0x00FFFF, 0x000000, 5},
      {"LDA d wraps within bank 0", false, false, 0xFF00, 0x12, 0x1FF, 0, {0xA5, 0xFF}, 0x00FFFF, 0x000000, 4},
      {"LDA #imm at the end of a bank wraps within it",
       false,
       false,
       0,
       0,
       0x1FF,
       0,
       {0xA9},
       0x12FFFF,
       0x120000,
       3,
       0x12FFFE},
      {"LDA $FF,X in emulation with D = 0 wraps in the direct page",
       true,
       true,
       0x0000,
       0,
       0x1FF,
       0x02,
       {0xB5, 0xFF},
       0x000001,
       0,
       4},
      {"LDA $FF,X in emulation with D = $0101 does not wrap",
       true,
       true,
       0x0101,
       0,
       0x1FF,
       0x02,
       {0xB5, 0xFF},
       0x000202,
       0,
       5},
      {"LDA $FF,X in emulation with D = $0100 wraps in its page",
       true,
       true,
       0x0100,
       0,
       0x1FF,
       0x02,
       {0xB5, 0xFF},
       0x000101,
       0,
       4},
      {"LDA d,X in native mode leaves the page", false, true, 0x0000, 0, 0x1FF, 0x02, {0xB5, 0xFF}, 0x000101, 0, 4},
      {"LDA $12FFFF long, 16-bit, after a wrapping access",
       false,
       false,
       0,
       0,
       0x1FF,
       0,
       {0xA5, 0x10, 0xAF, 0xFF, 0xFF, 0x12},
       0x12FFFF,
       0x130000,
       6},
      {"LDA $FFFF,X crosses banks", false, true, 0, 0x12, 0x1FF, 0xFFFF, {0xBD, 0xFF, 0xFF}, 0x13FFFE, 0, 5},
      {"LDA ($10) takes dbr", false, true, 0x0200, 0x7E, 0x1FF, 0, {0xB2, 0x10}, 0x7E3412, 0, 5},
      {"LDA [$10],Y adds Y across banks", false, true, 0x0200, 0x7E, 0x1FF, 0, {0xB7, 0x10}, 0x573413, 0, 6},
      {"LDA ($10,X) in emulation wraps the pointer location",
       true,
       true,
       0x0000,
       0x00,
       0x1FF,
       0xF8,
       {0xA1, 0x10},
       0x003412,
       0,
       6},
      {"LDA ($02,S),Y", false, true, 0, 0x7E, 0x01F0, 0, {0xB3, 0x02}, 0x7E3413, 0, 7},
  };
  for (const Case& c : cases) {
    Bus bus;
    bus.cpu->setEmulation(c.emulation);
    if (!c.emulation) {
      // The index registers stay 16 bits wide in the native rows, so X = $FFFF can push $12FFFF on
      // to $13FFFE.
      bus.native(c.m8, false);
    }
    bus.cpu->d = c.d;
    bus.cpu->dbr = c.dbr;
    bus.cpu->setSP(c.sp);
    bus.cpu->setX(c.x);
    bus.cpu->setY(0x0001);
    bus.cpu->pbr = static_cast<uint8_t>(c.pcAt >> 16);
    bus.cpu->pc = static_cast<uint16_t>(c.pcAt);
    uint32_t at = c.pcAt;
    for (uint8_t b : c.program) {
      bus.memory[at] = b;
      // The program wraps inside its bank as the PC does, so the bank byte is kept and 16 bits are
      // incremented.
      at = (at & 0xFF0000) | ((at + 1) & 0xFFFF);
    }
    // Pointers used by the indirect cases: ($0210) and ($02,S) hold $3412,
    // [$0210] holds $573412.
    bus.load(0x000210, {0x12, 0x34, 0x57});
    // With X = $F8, ($10,X) sums to $0108, which wraps to $0008 in emulation mode; $01F2 is SP
    // $01F0 plus 2. The pointers hold $3412, to which the Y rows add 1, as in $7E3413.
    bus.load(0x000008, {0x12, 0x34});
    bus.load(0x0001F2, {0x12, 0x34});
    // Written after the program, since in the immediate row these two bytes are the operand
    // itself: the opcode sits at $12FFFE, the low byte at $12FFFF and the high byte at $120000.
    bus.memory[c.low] = 0x34;
    // The 8-bit rows leave high at 0, so writing it there would put a stray byte at address 0.
    if (!c.m8) {
      bus.memory[c.high] = 0x12;
    }
    // The six-byte program is the one row with two instructions. Its first load wraps in bank 0,
    // and the long load after it must not inherit that wrap. Another row of six bytes would also
    // be stepped twice.
    if (c.program.size() == 6) {
      bus.step();  // the instruction that leaves wrapping behind
    }
    const int cycles = bus.step();
    EXPECT_EQ(bus.cpu->a, c.m8 ? 0x0034 : 0x1234) << c.name;
    EXPECT_EQ(cycles, c.cycles) << c.name;
  }
}

TEST(CPU65816, SixteenBitReadModifyWriteWritesLowByteFirstWithTheAccessWrap) {
  struct Case {
    const char* name;
    std::vector<uint8_t> program;
    uint16_t d;
    uint32_t low;
    uint32_t high;
    int cycles;
  };
  // Both words hold $12FF, and adding 1 carries into the high byte to give $1300. The direct
  // operand at $FFFF has its high byte at $000000, wrapping in bank 0; the absolute one goes on to
  // $130000.
  const Case cases[] = {
      {"INC $FF with D + op = $FFFF", {0xE6, 0xFF}, 0xFF00, 0x00FFFF, 0x000000, 7},
      {"INC $FFFF with dbr = $12", {0xEE, 0xFF, 0xFF}, 0x0000, 0x12FFFF, 0x130000, 8},
  };
  for (const Case& c : cases) {
    Bus bus;
    bus.native(false, false);
    bus.cpu->d = c.d;
    bus.cpu->dbr = 0x12;
    uint32_t at = 0x1000;
    for (uint8_t b : c.program) {
      bus.memory[at++] = b;
    }
    bus.memory[c.low] = 0xFF;
    bus.memory[c.high] = 0x12;
    EXPECT_EQ(bus.step(), c.cycles) << c.name;
    // The order is part of the check: $00 to the low address first, then $13 to the high one, with
    // no further writes such as a write-back of the old value.
    const std::vector<Write> expected = {{c.low, 0x00}, {c.high, 0x13}};
    EXPECT_EQ(bus.writes, expected) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Width rules

TEST(CPU65816, RepSepXceAndPlpKeepTheWidthRules) {
  struct Case {
    const char* name;
    bool emulation;
    uint8_t p;
    std::vector<uint8_t> program;
    int steps;
    bool emulationAfter;
    uint8_t pAfter;
    uint16_t xAfter;
    uint16_t spAfter;
  };
  // Before each case X = Y = $1234 where the width allows, SP = $1FF0.
  const std::vector<Case> cases = {
      {"XCE into emulation forces M, X, page 1", false, C, {0xFB}, 1, true, M | XF, 0x0034, 0x01F0},
      {"XCE out of emulation keeps M and X set", true, M | XF, {0xFB}, 1, false, M | XF | C, 0x0034, 0x01F0},
      {"REP #$30 in emulation leaves M and X set", true, M | XF, {0xC2, 0x30}, 1, true, M | XF, 0x0034, 0x01F0},
      {"REP #$20 in emulation leaves M set", true, M | XF, {0xC2, 0x20}, 1, true, M | XF, 0x0034, 0x01F0},
      {"SEP #$10 in native mode drops the index high bytes", false, 0, {0xE2, 0x10}, 1, false, XF, 0x0034, 0x1FF0},
      {"REP #$10 after SEP #$10 does not bring them back",
       false,
       0,
       {0xE2, 0x10, 0xC2, 0x10},
       2,
       false,
       0,
       0x0034,
       0x1FF0},
      {"REP #$FF in native mode clears every flag", false, 0xFF, {0xC2, 0xFF}, 1, false, 0, 0x0034, 0x1FF0},
      {"SEP #$20 keeps the index registers", false, 0, {0xE2, 0x20}, 1, false, M, 0x1234, 0x1FF0},
      {"PLP pulling X set drops the index high bytes",
       false,
       0,
       {0xA9, 0x10, 0x00, 0x48, 0x28},
       3,
       false,
       XF,
       0x0034,
       0x1FEF},
  };
  for (const Case& c : cases) {
    Bus bus;
    // Native mode with wide registers comes first so that the full 16-bit values can be stored.
    // Applying the row's own mode and flags afterwards trims them, so an emulation row starts with
    // X = $0034 and SP = $01F0.
    bus.cpu->setEmulation(false);
    bus.cpu->setP(0);
    bus.cpu->x = 0x1234;
    bus.cpu->y = 0x1234;
    bus.cpu->sp = 0x1FF0;
    bus.cpu->setEmulation(c.emulation);
    bus.cpu->setP(c.p);
    uint32_t at = 0x1000;
    for (uint8_t b : c.program) {
      bus.memory[at++] = b;
    }
    for (int i = 0; i < c.steps; ++i) {
      bus.step();
    }
    EXPECT_EQ(bus.cpu->emulation, c.emulationAfter) << c.name;
    EXPECT_EQ(bus.cpu->p & 0x3D, c.pAfter & 0x3D) << c.name;  // all but Z and N
    EXPECT_EQ(bus.cpu->x, c.xAfter) << c.name;
    EXPECT_EQ(bus.cpu->y, c.xAfter) << c.name;
    EXPECT_EQ(bus.cpu->sp, c.spAfter) << c.name;
  }
}

// Registers written from outside the processor (debugger, save state) go
// through the setters, which keep the same rules as the instructions.
TEST(CPU65816, OutsideRegisterWritesKeepTheWidthRules) {
  // The Bus comes out of reset in emulation mode, where the setters cut X and Y to their low bytes
  // and force the stack pointer into page 1: $7F80 becomes $0180.
  Bus bus;
  ASSERT_TRUE(bus.cpu->emulation);
  bus.cpu->setX(0x1234);
  bus.cpu->setY(0xABCD);
  bus.cpu->setSP(0x7F80);
  EXPECT_EQ(bus.cpu->x, 0x0034);
  EXPECT_EQ(bus.cpu->y, 0x00CD);
  EXPECT_EQ(bus.cpu->sp, 0x0180);

  // Native mode frees the stack pointer even with narrow index registers, so $7F80 now stays whole
  // while X is still cut to $34.
  bus.native(true, true);
  bus.cpu->setX(0x1234);
  bus.cpu->setSP(0x7F80);
  EXPECT_EQ(bus.cpu->x, 0x0034);
  EXPECT_EQ(bus.cpu->sp, 0x7F80);

  bus.native(true, false);
  bus.cpu->setX(0x1234);
  EXPECT_EQ(bus.cpu->x, 0x1234);

  // A raw field write is put right by the normalising call, before the
  // next instruction adds a stale high byte to an address.
  bus.cpu->setEmulation(true);
  bus.cpu->x = 0x1205;
  bus.cpu->sp = 0x3456;
  bus.cpu->p = 0x00;
  bus.cpu->applyWidthConstraints();
  EXPECT_EQ(bus.cpu->x, 0x0005);
  EXPECT_EQ(bus.cpu->sp, 0x0156);
  EXPECT_EQ(bus.cpu->p & (M | XF), M | XF);
  bus.load(0x1000, {0xBD, 0x00, 0x20});  // LDA $2000,X
  // LDA $2000,X must read $2005. With the stale X of $1205 it would read $3205, where memory holds
  // zero.
  bus.memory[0x2005] = 0x77;
  bus.step();
  EXPECT_EQ(bus.cpu->a & 0xFF, 0x77);

  // setP with X set in native mode drops the high bytes for good.
  bus.cpu->setEmulation(false);
  bus.cpu->setP(0x00);
  bus.cpu->setX(0x1234);
  // Setting XF discards the high byte rather than hiding it, so clearing the flag again leaves
  // $0034, not $1234.
  bus.cpu->setP(XF);
  bus.cpu->setP(0x00);
  EXPECT_EQ(bus.cpu->x, 0x0034);
}

// ---------------------------------------------------------------------------
// Arithmetic

TEST(CPU65816, AdditionAndSubtractionInBothWidthsAndBothModes) {
  struct Case {
    const char* name;
    bool m8;
    uint8_t opcode;  // $69 ADC #, $E9 SBC #, $C9 CMP #
    bool decimal;
    bool carry;
    uint16_t a;
    uint16_t operand;
    uint16_t result;
    uint8_t flags;  // N V Z C after
  };
  // For SBC a set carry means no borrow is pending, so $1234 - $0234 with carry clear gives $0FFF.
  // CMP leaves A alone and does not touch V. In 8-bit mode the upper half of A survives: decimal
  // $58 + $46 makes $104, so $AB58 turns into $AB04 with C set.
  const std::vector<Case> cases = {
      {"8-bit decimal $99 + $01", true, 0x69, true, false, 0x0099, 0x01, 0x0000, Z | C},
      {"8-bit decimal $00 - $01", true, 0xE9, true, true, 0x0000, 0x01, 0x0099, N},
      {"8-bit decimal keeps B", true, 0x69, true, false, 0xAB58, 0x46, 0xAB04, C | V},
      {"8-bit binary keeps B", true, 0x69, false, true, 0xAB7F, 0x00, 0xAB80, N | V},
      {"16-bit $7FFF + 1 overflows", false, 0x69, false, false, 0x7FFF, 0x0001, 0x8000, N | V},
      {"16-bit $FFFF + 1 carries", false, 0x69, false, false, 0xFFFF, 0x0001, 0x0000, Z | C},
      {"16-bit $00FF + $0001 carries into B", false, 0x69, false, false, 0x00FF, 0x0001, 0x0100, 0},
      {"16-bit $0000 - 1 borrows", false, 0xE9, false, true, 0x0000, 0x0001, 0xFFFF, N},
      {"16-bit $8000 - 1 overflows", false, 0xE9, false, true, 0x8000, 0x0001, 0x7FFF, V | C},
      {"16-bit $1234 - $0234 - borrow", false, 0xE9, false, false, 0x1234, 0x0234, 0x0FFF, C},
      {"16-bit decimal $1234 + $5678", false, 0x69, true, false, 0x1234, 0x5678, 0x6912, 0},
      {"16-bit decimal $0999 + $0001", false, 0x69, true, false, 0x0999, 0x0001, 0x1000, 0},
      {"16-bit decimal $9999 + $0001", false, 0x69, true, false, 0x9999, 0x0001, 0x0000, Z | C},
      {"16-bit decimal $5000 + $5000", false, 0x69, true, false, 0x5000, 0x5000, 0x0000, Z | C | V},
      {"16-bit decimal $4999 + $0000 + carry", false, 0x69, true, true, 0x4999, 0x0000, 0x5000, 0},
      {"16-bit decimal $1000 - $0001", false, 0xE9, true, true, 0x1000, 0x0001, 0x0999, C},
      {"16-bit decimal $0000 - $0001", false, 0xE9, true, true, 0x0000, 0x0001, 0x9999, N},
      {"16-bit decimal $5000 - $2501 - borrow", false, 0xE9, true, false, 0x5000, 0x2501, 0x2498, C},
      {"16-bit CMP less", false, 0xC9, false, false, 0x1234, 0x1235, 0x1234, N},
      {"16-bit CMP equal", false, 0xC9, false, false, 0x8000, 0x8000, 0x8000, Z | C},
      {"16-bit CMP greater", false, 0xC9, false, false, 0x8000, 0x0001, 0x8000, C},
  };
  for (const Case& c : cases) {
    Bus bus;
    bus.native(c.m8, true);
    // Replaces just C and D in the flags that native() left, so the widths stay as chosen. P is
    // written directly, which is fine here because neither width bit changes.
    bus.cpu->p = static_cast<uint8_t>((bus.cpu->p & ~(C | D)) | (c.carry ? C : 0) | (c.decimal ? D : 0));
    bus.cpu->a = c.a;
    if (c.m8) {
      // The immediate operand is one or two bytes long, following the accumulator width. A
      // processor using the wrong width would also end at the wrong PC, which is checked below.
      bus.load(0x1000, {c.opcode, static_cast<uint8_t>(c.operand)});
    } else {
      bus.load(0x1000, {c.opcode, static_cast<uint8_t>(c.operand), static_cast<uint8_t>(c.operand >> 8)});
    }
    // Decimal rows expect the same 2 or 3 cycles as binary ones: the D flag adds no cycle.
    EXPECT_EQ(bus.step(), c.m8 ? 2 : 3) << c.name;
    EXPECT_EQ(bus.cpu->a, c.result) << c.name;
    EXPECT_EQ(bus.cpu->p & (N | V | Z | C), c.flags) << c.name;
    EXPECT_EQ(bus.cpu->pc, c.m8 ? 0x1002 : 0x1003) << c.name;
  }
}

TEST(CPU65816, SixteenBitLogicShiftsAndTests) {
  struct Case {
    const char* name;
    std::vector<uint8_t> program;  // data word at $002000 = $C001
    uint16_t a;
    bool carry;
    uint16_t aAfter;
    uint16_t memoryAfter;
    uint8_t flags;  // N V Z C after
  };
  // In 16-bit mode N comes from bit 15, so AND giving $00C0 leaves N clear, while XBA judges just
  // the new low byte and sets N for $0080. TSB and TRB take Z from A AND memory before the change:
  // $0F00 & $C001 is 0, so Z is set though $CF01 is stored.
  const std::vector<Case> cases = {
      {"ROL A", {0x2A}, 0x8001, true, 0x0003, 0xC001, C},
      {"ROR A", {0x6A}, 0x0001, true, 0x8000, 0xC001, N | C},
      {"ASL $2000", {0x0E, 0x00, 0x20}, 0, false, 0, 0x8002, N | C},
      {"LSR $2000", {0x4E, 0x00, 0x20}, 0, false, 0, 0x6000, C},
      {"BIT $2000 copies bits 15 and 14", {0x2C, 0x00, 0x20}, 0x3FFE, false, 0x3FFE, 0xC001, N | V | Z},
      {"BIT #$C001 changes only Z", {0x89, 0x01, 0xC0}, 0x0001, false, 0x0001, 0xC001, 0},
      {"TSB $2000", {0x0C, 0x00, 0x20}, 0x0F00, false, 0x0F00, 0xCF01, Z},
      {"TRB $2000", {0x1C, 0x00, 0x20}, 0x4001, false, 0x4001, 0x8000, 0},
      {"AND #$00FF", {0x29, 0xFF, 0x00}, 0xC0C0, false, 0x00C0, 0xC001, 0},
      {"XBA sets N and Z from the new low byte", {0xEB}, 0x8000, false, 0x0080, 0xC001, N},
  };
  for (const Case& c : cases) {
    Bus bus;
    bus.native(false, true);
    bus.cpu->p = static_cast<uint8_t>((bus.cpu->p & ~C) | (c.carry ? C : 0));
    bus.cpu->a = c.a;
    // The word $C001 is stored low byte first. Its top two bits and lowest bit are set, so shifts
    // carry out at either end and BIT has both N and V to copy.
    bus.load(0x002000, {0x01, 0xC0});
    uint32_t at = 0x1000;
    for (uint8_t b : c.program) {
      bus.memory[at++] = b;
    }
    bus.step();
    EXPECT_EQ(bus.cpu->a, c.aAfter) << c.name;
    EXPECT_EQ(bus.memory[0x2000] | (bus.memory[0x2001] << 8), c.memoryAfter) << c.name;
    EXPECT_EQ(bus.cpu->p & (N | V | Z | C), c.flags) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Transfers

TEST(CPU65816, TransfersFollowTheDestinationWidth) {
  struct Case {
    const char* name;
    bool emulation;
    bool m8;
    bool x8;
    uint8_t opcode;
    uint16_t a, x, sp;
    uint16_t aAfter, xAfter, spAfter;
  };
  // The destination decides how much moves: TAX with an 8-bit A still copies all 16 bits into a
  // 16-bit X, while TXA into an 8-bit A replaces the low byte alone, $1234 becoming $12CD. In
  // emulation mode a transfer to the stack pointer gets page 1 as its high byte.
  const std::vector<Case> cases = {
      {"TAX, 8-bit A and 16-bit X, copies B", false, true, false, 0xAA, 0x1234, 0, 0x1FF, 0x1234, 0x1234, 0x1FF},
      {"TAX, 8-bit X", false, false, true, 0xAA, 0x1234, 0, 0x1FF, 0x1234, 0x0034, 0x1FF},
      {"TXA, 8-bit A keeps B", false, true, false, 0x8A, 0x1234, 0xABCD, 0x1FF, 0x12CD, 0xABCD, 0x1FF},
      {"TXA, 16-bit A", false, false, false, 0x8A, 0x1234, 0xABCD, 0x1FF, 0xABCD, 0xABCD, 0x1FF},
      {"TSX in emulation takes the low byte", true, true, true, 0xBA, 0, 0, 0x1F0, 0, 0x00F0, 0x1F0},
      {"TSX, 16-bit X", false, true, false, 0xBA, 0, 0, 0x1F0, 0, 0x01F0, 0x1F0},
      {"TXS in emulation stays in page 1", true, true, true, 0x9A, 0, 0x34, 0x1FF, 0, 0x34, 0x0134},
      {"TCS in emulation stays in page 1", true, true, true, 0x1B, 0x1234, 0, 0x1FF, 0x1234, 0, 0x0134},
      {"TCS in native mode", false, true, true, 0x1B, 0x1234, 0, 0x1FF, 0x1234, 0, 0x1234},
      {"TSC moves 16 bits even with 8-bit A", false, true, true, 0x3B, 0xFFFF, 0, 0x1F0, 0x01F0, 0, 0x1F0},
  };
  for (const Case& c : cases) {
    Bus bus;
    // Emulation rows need no set-up, because a new Bus is already in that mode with both widths at
    // 8 bits.
    if (!c.emulation) {
      bus.native(c.m8, c.x8);
    }
    // A is assigned directly because its high byte exists in either width. X and SP go through
    // their setters, which trim them to what the mode allows.
    bus.cpu->a = c.a;
    bus.cpu->setX(c.x);
    bus.cpu->setSP(c.sp);
    bus.load(0x1000, {c.opcode});
    bus.step();
    EXPECT_EQ(bus.cpu->a, c.aAfter) << c.name;
    EXPECT_EQ(bus.cpu->x, c.xAfter) << c.name;
    EXPECT_EQ(bus.cpu->sp, c.spAfter) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Stacks

TEST(CPU65816, BothStackFamiliesWrapByTheirOwnRules) {
  struct Case {
    const char* name;
    bool emulation;
    bool m8;
    uint16_t sp;
    std::vector<uint8_t> program;
    std::vector<Write> writes;
    std::vector<uint32_t> stackReads;  // reads below $2000 other than the program
    uint16_t spAfter;
  };
  // In emulation mode PHA, PLA and JSR wrap byte by byte inside page 1, whereas PEA, PHD, JSL,
  // PLD, RTL and PLB run past its edge and bring the stack pointer back at the end. PEA from $0100
  // writes $0100 and $00FF; the pointer would be $00FE and ends as $01FE.
  const std::vector<Case> cases = {
      {"PHA in emulation wraps in page 1", true, true, 0x0100, {0x48}, {{0x0100, 0xAA}}, {}, 0x01FF},
      {"PLA in emulation wraps in page 1", true, true, 0x01FF, {0x68}, {}, {0x0100}, 0x0100},
      {"JSR in emulation wraps byte by byte",
       true,
       true,
       0x0100,
       {0x20, 0x00, 0x30},
       {{0x0100, 0x10}, {0x01FF, 0x02}},
       {},
       0x01FE},
      {"PHB in emulation writes $0100 and returns to page 1", true, true, 0x0100, {0x8B}, {{0x0100, 0x7E}}, {}, 0x01FF},
      {"PEA in emulation runs below page 1",
       true,
       true,
       0x0100,
       {0xF4, 0x34, 0x12},
       {{0x0100, 0x12}, {0x00FF, 0x34}},
       {},
       0x01FE},
      {"PHD in emulation runs below page 1", true, true, 0x0100, {0x0B}, {{0x0100, 0x00}, {0x00FF, 0x00}}, {}, 0x01FE},
      {"JSL in emulation runs below page 1",
       true,
       true,
       0x0100,
       {0x22, 0x00, 0x30, 0x05},
       {{0x0100, 0x00}, {0x00FF, 0x10}, {0x00FE, 0x03}},
       {},
       0x01FD},
      {"PLD in emulation reads above page 1", true, true, 0x01FF, {0x2B}, {}, {0x0200, 0x0201}, 0x0101},
      {"RTL in emulation reads above page 1", true, true, 0x01FE, {0x6B}, {}, {0x01FF, 0x0200, 0x0201}, 0x0101},
      {"PLB in emulation reads above page 1", true, true, 0x01FF, {0xAB}, {}, {0x0200}, 0x0100},
      {"16-bit PHA in native mode wraps in bank 0",
       false,
       false,
       0x0000,
       {0x48},
       {{0x000000, 0xBB}, {0x00FFFF, 0xAA}},
       {},
       0xFFFE},
      {"PLB in native mode wraps in bank 0", false, true, 0xFFFF, {0xAB}, {}, {0x000000}, 0x0000},
  };
  for (const Case& c : cases) {
    Bus bus;
    if (!c.emulation) {
      bus.native(c.m8, true);
    }
    // Two different halves show which byte went where: a 16-bit PHA from SP = 0 writes $BB at
    // $0000 first, then $AA at $FFFF.
    bus.cpu->a = 0xBBAA;
    bus.cpu->dbr = 0x7E;
    bus.cpu->setSP(c.sp);
    uint32_t at = 0x1000;
    for (uint8_t b : c.program) {
      bus.memory[at++] = b;
    }
    bus.step();
    EXPECT_EQ(bus.writes, c.writes) << c.name;
    std::vector<uint32_t> stackReads;
    // Drops the program's own fetches, from $1000 up to at, which the loading loop left one past
    // the last byte. A read just after the program would be kept, so it fails the comparison as
    // well.
    for (uint32_t r : bus.reads) {
      if (r < 0x1000 || (r >= at && r < 0x2000)) {
        stackReads.push_back(r);
      }
    }
    EXPECT_EQ(stackReads, c.stackReads) << c.name;
    // The final pointer is checked apart from the accesses, because the instructions that leave
    // page 1 differ in where they read or write but still end with a pointer inside it.
    EXPECT_EQ(bus.cpu->sp, c.spAfter) << c.name;
  }
}

TEST(CPU65816, RegisterPushesAndPullsFollowTheRegisterWidth) {
  struct Case {
    const char* name;
    bool m8;
    bool x8;
    uint8_t opcode;
    int cycles;
    uint16_t aAfter;
    uint16_t xAfter;
    uint16_t yAfter;
    uint8_t nz;
    uint16_t spAfter;
  };
  // The stack holds $00 $80 above SP = $1F0; A = $BBAA, X = $0012, Y = $0034.
  const Case cases[] = {
      {"8-bit PHA", true, true, 0x48, 3, 0xBBAA, 0x0012, 0x0034, 0, 0x01EF},
      {"16-bit PHX", true, false, 0xDA, 4, 0xBBAA, 0x0012, 0x0034, 0, 0x01EE},
      {"8-bit PLA keeps B", true, true, 0x68, 4, 0xBB00, 0x0012, 0x0034, Z, 0x01F1},
      {"16-bit PLA", false, true, 0x68, 5, 0x8000, 0x0012, 0x0034, N, 0x01F2},
      {"8-bit PLX", true, true, 0xFA, 4, 0xBBAA, 0x0000, 0x0034, Z, 0x01F1},
      {"16-bit PLY", true, false, 0x7A, 5, 0xBBAA, 0x0012, 0x8000, N, 0x01F2},
  };
  for (const Case& c : cases) {
    Bus bus;
    bus.native(c.m8, c.x8);
    bus.cpu->a = 0xBBAA;
    bus.cpu->setX(0x0012);
    bus.cpu->setY(0x0034);
    bus.cpu->setSP(0x01F0);
    // A pull increments the pointer before reading, so from SP = $01F0 the first byte comes from
    // $01F1.
    bus.memory[0x01F1] = 0x00;
    bus.memory[0x01F2] = 0x80;
    bus.load(0x1000, {c.opcode});
    EXPECT_EQ(bus.step(), c.cycles) << c.name;
    EXPECT_EQ(bus.cpu->a, c.aAfter) << c.name;
    EXPECT_EQ(bus.cpu->x, c.xAfter) << c.name;
    EXPECT_EQ(bus.cpu->y, c.yAfter) << c.name;
    EXPECT_EQ(bus.cpu->p & (N | Z), c.nz) << c.name;
    EXPECT_EQ(bus.cpu->sp, c.spAfter) << c.name;
  }
}

TEST(CPU65816, CallsAndReturnsAcrossBanks) {
  Bus bus;
  bus.native(true, true);
  bus.cpu->setSP(0x1FF);
  bus.load(0x001000, {0x22, 0x00, 0x80, 0x05});  // JSL $058000
  bus.load(0x058000, {0x20, 0x00, 0x90});        // JSR $9000 (in bank 5)
  bus.load(0x059000, {0x60});                    // RTS
  bus.load(0x058003, {0x6B});                    // RTL
  // JSL pushes three bytes, the bank and $1003, the address of its own last byte. RTL adds one to
  // the pulled address, which is why the program resumes at $1004.
  EXPECT_EQ(bus.step(), 8);
  EXPECT_EQ(bus.cpu->pbr, 0x05);
  EXPECT_EQ(bus.cpu->pc, 0x8000);
  // JSR and RTS move 16 bits of address and stay in bank 5: $8002 is pushed and execution returns
  // to $8003.
  EXPECT_EQ(bus.step(), 6);
  EXPECT_EQ(bus.cpu->pc, 0x9000);
  EXPECT_EQ(bus.step(), 6);
  EXPECT_EQ(bus.cpu->pc, 0x8003);
  EXPECT_EQ(bus.step(), 6);
  EXPECT_EQ(bus.cpu->pbr, 0x00);
  EXPECT_EQ(bus.cpu->pc, 0x1004);
  // Three bytes and two bytes were pushed and the same five pulled, so the pointer is back where
  // it began.
  EXPECT_EQ(bus.cpu->sp, 0x1FF);
}

TEST(CPU65816, JumpsTakeTheirPointersFromTheRightBank) {
  struct Case {
    const char* name;
    std::vector<uint8_t> program;  // at $12/1000
    uint8_t pbrAfter;
    uint16_t pcAfter;
  };
  // JMP ($FFFF) takes $11 from $00FFFF and $22 from $000000, giving $2211 in the current bank. JMP
  // ($2FFE,X) with X = 2 reads $3000 in bank $12, giving $4433. BRL adds $F000 to $1003 and keeps
  // 16 bits, so it lands on $0003 without leaving the bank.
  const std::vector<Case> cases = {
      {"JMP ($FFFF) reads bank 0 and wraps in it", {0x6C, 0xFF, 0xFF}, 0x12, 0x2211},
      {"JMP ($3000,X) reads the program bank", {0x7C, 0xFE, 0x2F}, 0x12, 0x4433},
      {"JML [$FFFE] reads bank 0 and wraps in it", {0xDC, 0xFE, 0xFF}, 0x22, 0x1100},
      {"JML $345678", {0x5C, 0x78, 0x56, 0x34}, 0x34, 0x5678},
      {"BRL back over the bank start wraps within it", {0x82, 0x00, 0xF0}, 0x12, 0x0003},
      {"BRA forward", {0x80, 0x10}, 0x12, 0x1012},
  };
  for (const Case& c : cases) {
    Bus bus;
    bus.native(true, true);
    bus.cpu->pbr = 0x12;
    // The data bank differs from both bank 0 and the program bank, so a pointer wrongly fetched
    // through it would read zeros.
    bus.cpu->dbr = 0x7E;
    bus.cpu->setX(0x02);
    uint32_t at = 0x121000;
    for (uint8_t b : c.program) {
      bus.memory[at++] = b;
    }
    bus.memory[0x00FFFF] = 0x11;
    bus.memory[0x000000] = 0x22;
    bus.memory[0x00FFFE] = 0x00;
    bus.memory[0x123000] = 0x33;
    bus.memory[0x123001] = 0x44;
    bus.step();
    EXPECT_EQ(bus.cpu->pbr, c.pbrAfter) << c.name;
    EXPECT_EQ(bus.cpu->pc, c.pcAfter) << c.name;
  }
}

TEST(CPU65816, PerPeiAndJsrIndexedPushWhatTheyShould) {
  Bus bus;
  bus.native(true, true);
  bus.cpu->setSP(0x1FF);
  // D = $0300 puts the PEI pointer at $03FF. Its high byte comes from $0400, so the word is read
  // across the page edge.
  bus.cpu->d = 0x0300;
  bus.cpu->setX(0x04);
  bus.load(0x1000, {0x62, 0x10, 0x00});  // PER +$10 -> $1013
  bus.load(0x1003, {0xD4, 0xFF});        // PEI ($FF) -> word at $03FF/$0400
  bus.load(0x1005, {0xFC, 0x00, 0x20});  // JSR ($2000,X)
  bus.load(0x03FF, {0xCD, 0xAB});
  bus.load(0x2004, {0x00, 0x40});
  // PER adds its offset to the address of the next instruction, $1003 + $10 = $1013, and pushes
  // the sum high byte first without reading memory at that address.
  EXPECT_EQ(bus.step(), 6);
  EXPECT_EQ(bus.writes, (std::vector<Write>{{0x01FF, 0x10}, {0x01FE, 0x13}}));
  EXPECT_EQ(bus.step(), 6);
  EXPECT_EQ(bus.writes, (std::vector<Write>{{0x01FD, 0xAB}, {0x01FC, 0xCD}}));
  // The instruction starts at $1005 and is three bytes long, so the address pushed is that of its
  // last byte, $1007. The target is the word at $2000 + 4 in the program bank.
  EXPECT_EQ(bus.step(), 8);
  EXPECT_EQ(bus.writes, (std::vector<Write>{{0x01FB, 0x10}, {0x01FA, 0x07}}));
  EXPECT_EQ(bus.cpu->pc, 0x4000);
}

// ---------------------------------------------------------------------------
// Block moves

TEST(CPU65816, BlockMovesCopyAcrossBanksOneByteAStep) {
  struct Case {
    const char* name;
    uint8_t opcode;
    bool x8;
    uint16_t x, y;
    uint16_t xAfter, yAfter;
    std::vector<uint32_t> from, to;
  };
  // A holds the count less one, so 2 moves three bytes. MVN steps both index registers up and MVP
  // steps them down, and each wraps inside its own bank: after $01FFFF comes $010000, and below
  // $020000 comes $02FFFF. With 8-bit index registers the wrap is at $FF instead.
  const std::vector<Case> cases = {
      {"MVN upwards",
       0x54,
       false,
       0xFFFF,
       0x2000,
       0x0002,
       0x2003,
       {0x01FFFF, 0x010000, 0x010001},
       {0x022000, 0x022001, 0x022002}},
      {"MVP downwards",
       0x44,
       false,
       0x1002,
       0x0001,
       0x0FFF,
       0xFFFE,
       {0x011002, 0x011001, 0x011000},
       {0x020001, 0x020000, 0x02FFFF}},
      {"MVN with 8-bit index registers wraps in the low byte",
       0x54,
       true,
       0x00FE,
       0x0010,
       0x0001,
       0x0013,
       {0x0100FE, 0x0100FF, 0x010000},
       {0x020010, 0x020011, 0x020012}},
  };
  for (const Case& c : cases) {
    Bus bus;
    // The accumulator is set to 8 bits on purpose: the move counts with all 16 bits of A
    // regardless, which the final $FFFF shows.
    bus.native(true, c.x8);
    bus.cpu->a = 0x0002;
    bus.cpu->setX(c.x);
    bus.cpu->setY(c.y);
    bus.load(0x1000, {c.opcode, 0x02, 0x01});  // destination bank 2, source bank 1
    for (std::size_t i = 0; i < c.from.size(); ++i) {
      // Different values per byte make a repeated, skipped or swapped copy visible at the
      // destination.
      bus.memory[c.from[i]] = static_cast<uint8_t>(0xA0 + i);
    }
    for (int i = 0; i < 3; ++i) {
      // One step moves one byte in 7 cycles and leaves the PC on the instruction until the count
      // runs out. This is what allows an interrupt between two bytes.
      EXPECT_EQ(bus.step(), 7) << c.name;
      EXPECT_EQ(bus.cpu->pc, i < 2 ? 0x1000 : 0x1003) << c.name;
    }
    for (std::size_t i = 0; i < c.to.size(); ++i) {
      EXPECT_EQ(bus.memory[c.to[i]], 0xA0 + i) << c.name << " byte " << i;
    }
    EXPECT_EQ(bus.cpu->a, 0xFFFF) << c.name;
    // The move leaves the data bank register set to the destination bank.
    EXPECT_EQ(bus.cpu->dbr, 0x02) << c.name;
    EXPECT_EQ(bus.cpu->x, c.xAfter) << c.name;
    EXPECT_EQ(bus.cpu->y, c.yAfter) << c.name;
  }
}

TEST(CPU65816, AnInterruptedBlockMoveResumesAfterRti) {
  Bus bus;
  bus.native(true, false);
  bus.cpu->p &= static_cast<uint8_t>(~I);
  bus.cpu->a = 0x0003;
  bus.cpu->setX(0x3000);
  bus.cpu->setY(0x4000);
  bus.cpu->setSP(0x1FF);
  bus.vector(0xFFEE, 0x8000);
  // Interrupt entry keeps the register widths, so X is still 16 bits wide in the handler and LDX
  // takes a two-byte operand.
  bus.load(0x008000, {0xA2, 0x99, 0x99, 0x40});  // LDX #$9999 ; RTI
  bus.load(0x1000, {0x54, 0x02, 0x01, 0xEA});
  for (int i = 0; i < 4; ++i) {
    bus.memory[0x013000 + i] = static_cast<uint8_t>(0x50 + i);
  }
  // Two of the four bytes are copied first, leaving A = 1, X = $3002 and Y = $4002 for the rest.
  bus.step();
  bus.step();
  bus.cpu->irq();
  EXPECT_EQ(bus.step(), 8);  // native interrupt entry
  EXPECT_EQ(bus.cpu->pc, 0x8000);
  EXPECT_EQ(bus.writes[1], (Write{0x01FE, 0x10}));  // the move's own address
  EXPECT_EQ(bus.writes[2], (Write{0x01FD, 0x00}));
  bus.step();                // LDX #$9999 in the handler
  EXPECT_EQ(bus.step(), 7);  // RTI in native mode
  EXPECT_EQ(bus.cpu->pc, 0x1000);
  EXPECT_EQ(bus.cpu->x, 0x9999);  // the handler did not save X: the copy goes on from there
  // Puts X back by hand, as a handler that saved and restored it would have done. A and Y were not
  // disturbed, so two more steps finish the copy.
  bus.cpu->setX(0x3002);
  bus.step();
  bus.step();
  EXPECT_EQ(bus.cpu->pc, 0x1003);
  EXPECT_EQ(bus.cpu->a, 0xFFFF);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(bus.memory[0x024000 + i], 0x50 + i) << "byte " << i;
  }
}

// ---------------------------------------------------------------------------
// Interrupts

TEST(CPU65816, SoftwareAndHardwareInterruptsInBothModes) {
  struct Case {
    const char* name;
    bool emulation;
    int source;  // opcode $00 or $02, or -1 for IRQ
    uint16_t vector;
    std::vector<Write> pushed;
    int cycles;
  };
  // pbr = $12 (native only), pc = $1000, N V D C set, I clear.
  const std::vector<Case> cases = {
      {"BRK in emulation", true, 0x00, 0xFFFE, {{0x01FF, 0x10}, {0x01FE, 0x02}, {0x01FD, 0xF9}}, 7},
      {"COP in emulation", true, 0x02, 0xFFF4, {{0x01FF, 0x10}, {0x01FE, 0x02}, {0x01FD, 0xF9}}, 7},
      {"IRQ in emulation pushes bit 4 clear", true, -1, 0xFFFE, {{0x01FF, 0x10}, {0x01FE, 0x00}, {0x01FD, 0xE9}}, 7},
      {"BRK in native mode", false, 0x00, 0xFFE6, {{0x01FF, 0x12}, {0x01FE, 0x10}, {0x01FD, 0x02}, {0x01FC, 0xC9}}, 8},
      {"COP in native mode", false, 0x02, 0xFFE4, {{0x01FF, 0x12}, {0x01FE, 0x10}, {0x01FD, 0x02}, {0x01FC, 0xC9}}, 8},
      {"IRQ in native mode", false, -1, 0xFFEE, {{0x01FF, 0x12}, {0x01FE, 0x10}, {0x01FD, 0x00}, {0x01FC, 0xC9}}, 8},
  };
  for (const Case& c : cases) {
    Bus bus;
    if (!c.emulation) {
      bus.native(false, false);
      bus.cpu->pbr = 0x12;
    }
    bus.cpu->setSP(0x01FF);
    bus.cpu->p = static_cast<uint8_t>((bus.cpu->p & (M | XF)) | N | V | C | D);
    bus.vector(c.vector, 0x8000);
    if (c.source >= 0) {
      // BRK and COP skip the byte after the opcode, here $EE, so they push $1002. An IRQ arrives
      // before the instruction runs and pushes $1000.
      bus.load(c.emulation ? 0x001000 : 0x121000, {static_cast<uint8_t>(c.source), 0xEE});
    } else {
      bus.cpu->irq();
    }
    EXPECT_EQ(bus.step(), c.cycles) << c.name;
    EXPECT_EQ(bus.writes, c.pushed) << c.name;
    EXPECT_EQ(bus.cpu->pc, 0x8000) << c.name;
    EXPECT_EQ(bus.cpu->pbr, 0) << c.name;
    // Entry masks further interrupts and leaves decimal mode, though the pushed copy still has D
    // set.
    EXPECT_EQ(bus.cpu->p & (I | D), I) << c.name;
    // The counter covers hardware interrupts and leaves out BRK and COP.
    EXPECT_EQ(bus.cpu->interruptCount, c.source < 0 ? 1u : 0u) << c.name;
  }
}

TEST(CPU65816, RtiRestoresTheStateInBothModes) {
  // Emulation: pulls P and PC from page 1, leaves the bank alone.
  {
    Bus bus;
    bus.cpu->setSP(0x01FC);
    bus.cpu->pbr = 0x05;
    bus.load(0x051000, {0x40});
    bus.cpu->pc = 0x1000;
    // Above SP lie P = $03 and the address $1234. RTI uses that address as it stands, without
    // adding one as RTS does. Emulation mode forces M and XF on top of the pulled Z and C.
    bus.load(0x01FD, {0x03, 0x34, 0x12});
    EXPECT_EQ(bus.step(), 6);
    EXPECT_EQ(bus.cpu->pc, 0x1234);
    EXPECT_EQ(bus.cpu->pbr, 0x05);
    EXPECT_EQ(bus.cpu->p, M | XF | Z | C);
    EXPECT_EQ(bus.cpu->sp, 0x01FF);
  }
  // Native: pulls P, PC and the bank; a pulled X = 1 drops the index highs.
  {
    Bus bus;
    bus.native(false, false);
    bus.cpu->setX(0x1234);
    bus.cpu->setSP(0x01FB);
    bus.load(0x1000, {0x40});
    // Four bytes here: P = $10, the address $1234 and bank $07. Pulling the bank accounts for the
    // seventh cycle, and SP moves from $01FB to $01FF.
    bus.load(0x01FC, {0x10, 0x34, 0x12, 0x07});
    EXPECT_EQ(bus.step(), 7);
    EXPECT_EQ(bus.cpu->pc, 0x1234);
    EXPECT_EQ(bus.cpu->pbr, 0x07);
    EXPECT_EQ(bus.cpu->p, XF);
    EXPECT_EQ(bus.cpu->x, 0x0034);
    EXPECT_EQ(bus.cpu->sp, 0x01FF);
  }
}

TEST(CPU65816, NmiGoesFirstAndALatchedIrqWaitsForICleared) {
  Bus bus;
  bus.native(true, true);
  bus.cpu->p &= static_cast<uint8_t>(~I);
  bus.vector(0xFFEA, 0x8000);  // NMI handler: CLI, NOP
  bus.vector(0xFFEE, 0x9000);
  bus.load(0x8000, {0x58, 0xEA});
  bus.load(0x1000, {0xEA});
  // Both are raised before the step. NMI goes first and its entry sets I, so the IRQ stays latched
  // until the handler's CLI; the next step then enters $9000 instead of running the NOP.
  bus.cpu->nmi();
  bus.cpu->irq();
  bus.step();
  EXPECT_EQ(bus.cpu->pc, 0x8000);
  EXPECT_TRUE(bus.cpu->irqPending);
  bus.step();  // CLI
  EXPECT_EQ(bus.cpu->pc, 0x8001);
  bus.step();
  EXPECT_EQ(bus.cpu->pc, 0x9000);
  EXPECT_EQ(bus.cpu->interruptCount, 2u);

  // The interrupt line is sampled only while I is clear.
  Bus line;
  bool asserted = true;
  line.cpu->irqLine = [&] { return asserted; };
  line.load(0x1000, {0xEA, 0x58, 0xEA});
  line.vector(0xFFFE, 0x9000);
  line.step();
  EXPECT_EQ(line.cpu->pc, 0x1001);
  EXPECT_FALSE(line.cpu->irqPending);
  line.step();  // CLI
  line.step();
  EXPECT_EQ(line.cpu->pc, 0x9000);
}

// ---------------------------------------------------------------------------
// WAI and STP

TEST(CPU65816, WaiWakesOnInterruptsAndTheLineWhateverI) {
  struct Case {
    const char* name;
    bool iSet;
    int wake;  // 0 irq(), 1 nmi(), 2 interrupt line
    uint16_t pcAfterWake;
  };
  // WAI at $1000, then CLI, NOP. IRQ handler at $9000, NMI at $8000.
  const Case cases[] = {
      {"IRQ with I clear is taken", false, 0, 0x9000},
      {"IRQ with I set resumes after WAI", true, 0, 0x1002},
      {"NMI is taken whatever I", true, 1, 0x8000},
      {"the line with I clear is taken", false, 2, 0x9000},
      {"the line with I set resumes after WAI", true, 2, 0x1002},
  };
  for (const Case& c : cases) {
    Bus bus;
    bus.native(true, true);
    if (!c.iSet) {
      bus.cpu->p &= static_cast<uint8_t>(~I);
    }
    bool asserted = false;
    bus.cpu->irqLine = [&] { return asserted; };
    bus.vector(0xFFEE, 0x9000);
    bus.vector(0xFFEA, 0x8000);
    bus.load(0x1000, {0xCB, 0x58, 0xEA});
    EXPECT_EQ(bus.step(), 4) << c.name;
    EXPECT_TRUE(bus.cpu->waiting) << c.name;
    // While waiting, each step costs one cycle and the PC stays just past WAI.
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(bus.step(), 1) << c.name;
      EXPECT_EQ(bus.cpu->pc, 0x1001) << c.name;
    }
    switch (c.wake) {
      case 0:
        bus.cpu->irq();
        break;
      case 1:
        bus.cpu->nmi();
        break;
      default:
        asserted = true;
        break;
    }
    // This one step both ends the wait and does the next thing: it enters the handler or runs CLI.
    bus.step();
    EXPECT_FALSE(bus.cpu->waiting) << c.name;
    EXPECT_EQ(bus.cpu->pc, c.pcAfterWake) << c.name;
    if (c.iSet && c.wake != 1) {
      // The interrupt follows as soon as CLI has cleared I.
      bus.step();
      EXPECT_EQ(bus.cpu->pc, 0x9000) << c.name;
    }
  }
}

TEST(CPU65816, WaiWithISetIgnoresAQuietLine) {
  Bus bus;
  bus.cpu->irqLine = [] { return false; };
  bus.load(0x1000, {0xCB});
  bus.step();
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(bus.step(), 1);
  }
  EXPECT_TRUE(bus.cpu->waiting);
}

TEST(CPU65816, StpIgnoresInterruptsUntilReset) {
  Bus bus;
  // Set after construction, so the first reset did not use it; the reset at the end does.
  bus.vector(0xFFFC, 0x2000);
  bus.cpu->p &= static_cast<uint8_t>(~I);
  bus.load(0x1000, {0xDB});
  EXPECT_EQ(bus.step(), 4);
  EXPECT_TRUE(bus.cpu->stopped);
  bus.cpu->irqLine = [] { return true; };
  bus.cpu->irq();
  bus.cpu->nmi();
  const uint64_t before = bus.cpu->totalCycles;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(bus.step(), 1);
    EXPECT_EQ(bus.cpu->pc, 0x1001);
  }
  // Time goes on while stopped, one cycle a step, so a caller that runs to a cycle limit still
  // gets there.
  EXPECT_EQ(bus.cpu->totalCycles, before + 4);
  EXPECT_EQ(bus.cpu->interruptCount, 0u);
  bus.cpu->reset();
  EXPECT_FALSE(bus.cpu->stopped);
  EXPECT_EQ(bus.cpu->pc, 0x2000);
}

// The save-state block holds every register and flag a step depends on;
// a short block changes nothing, and the width rules hold whatever a block
// claims.
TEST(CPU65816, StateBlockComesBackWhole) {
  Bus source;
  CPU65816& cpu = *source.cpu;
  // Mode and flags come first: with XF clear in native mode, setX and setSP keep $BEEF and $3FF0
  // whole.
  cpu.setEmulation(false);
  cpu.setP(N | V | C);
  cpu.a = 0x1234;
  cpu.setX(0xBEEF);
  cpu.setY(0x0042);
  cpu.setSP(0x3FF0);
  cpu.d = 0x0800;
  cpu.pc = 0x4567;
  cpu.pbr = 0x12;
  cpu.dbr = 0xE1;
  cpu.waiting = true;
  cpu.irqPending = true;
  // The count exceeds 32 bits, so saving or loading it in a narrower field would show.
  cpu.totalCycles = 0x1122334455ull;
  std::vector<uint8_t> block;
  StateWriter writer(block);
  cpu.serialize(writer);
  ASSERT_EQ(block.size(), CPU65816::STATE_SIZE);

  Bus target;
  StateReader reader(block.data(), block.size());
  // The target starts in emulation mode with 8-bit registers. Getting $BEEF and $3FF0 back
  // therefore shows that the saved mode and flags govern the result, not those it had before.
  ASSERT_TRUE(target.cpu->deserialize(reader));
  const CPU65816& copy = *target.cpu;
  EXPECT_FALSE(copy.emulation);
  EXPECT_EQ(copy.p, N | V | C);
  EXPECT_EQ(copy.a, 0x1234);
  EXPECT_EQ(copy.x, 0xBEEF);
  EXPECT_EQ(copy.y, 0x0042);
  EXPECT_EQ(copy.sp, 0x3FF0);
  EXPECT_EQ(copy.d, 0x0800);
  EXPECT_EQ(copy.pc, 0x4567);
  EXPECT_EQ(copy.pbr, 0x12);
  EXPECT_EQ(copy.dbr, 0xE1);
  EXPECT_FALSE(copy.stopped);
  EXPECT_TRUE(copy.waiting);
  EXPECT_TRUE(copy.irqPending);
  EXPECT_FALSE(copy.nmiPending);
  EXPECT_EQ(copy.totalCycles, 0x1122334455ull);

  Bus untouched;
  // The reader is told of one byte fewer than the block has. The call must fail with the target
  // still in emulation mode at $1000, not half loaded.
  StateReader shortReader(block.data(), block.size() - 1);
  EXPECT_FALSE(untouched.cpu->deserialize(shortReader));
  EXPECT_TRUE(untouched.cpu->emulation);
  EXPECT_EQ(untouched.cpu->pc, 0x1000);

  // Emulation mode with 16-bit claims: the index registers and the stack
  // keep to their 8-bit forms.
  block[0] = 1;
  // The first byte of the block is the emulation flag. With it set, the stored $BEEF and $3FF0
  // contradict the mode and are cut down on loading to $00EF and $01F0.
  Bus narrowed;
  StateReader again(block.data(), block.size());
  ASSERT_TRUE(narrowed.cpu->deserialize(again));
  EXPECT_EQ(narrowed.cpu->x, 0x00EF);
  EXPECT_EQ(narrowed.cpu->sp, 0x01F0);
}

}  // namespace
