#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <unordered_map>
#include <vector>

namespace k7m {

// Where the emulated machine spends its cycles: per-address counters, a call
// tree grown from calls and interrupts as they happen, and a per-frame summary
// of the nodes that were active. The run loop feeds it one step at a time while
// `recording` is set; readers copy what they need under the machine lock.
class Profiler {
 public:
  // The instruction sets whose calls and jumps differ: the 6502's, the
  // 65C02's (BRA, JMP (absolute,X)) and the 65C816's.
  enum class Isa : uint8_t { Cpu6502 = 0, Cpu65816 = 1, Cpu65C02 = 2 };
  enum class Entry : uint8_t { Root = 0, Call = 1, Interrupt = 2 };

  static constexpr uint32_t NONE = 0xFFFFFFFFu;
  static constexpr size_t MAX_NODES = 65536;
  static constexpr size_t MAX_DEPTH = 256;
  static constexpr size_t MAX_FRAMES = 10800;
  static constexpr size_t BANK_SIZE = 65536;

  struct Node {
    uint32_t address = NONE;
    uint32_t parent = NONE;
    Entry kind = Entry::Root;
    double cycles = 0.0;
    uint64_t calls = 0;
  };

  struct Sample {
    uint32_t node = 0;
    float cycles = 0.0f;
    uint32_t calls = 0;
  };

  struct Frame {
    uint64_t number = 0;
    double cycles = 0.0;
    std::vector<Sample> samples;
  };

  // The bytes of an instruction as they stood the first time it ran, and on
  // the 65C816 the register widths it ran with, so that a profile shows what
  // ran even after other code is loaded at the same address.
  struct Code {
    uint8_t bytes[4] = {};
    bool accumulator8 = true;
    bool index8 = true;
    bool recorded = false;
  };

  struct AddressCost {
    uint32_t address = 0;
    double cycles = 0.0;
    uint32_t runs = 0;
    Code code;
  };

  // sp is the stack address the routine returns at; entrySp the stack
  // address it started with (a jump away from there is a tail call).
  struct StackEntry {
    uint16_t sp = 0;
    uint16_t entrySp = 0;
    uint32_t previous = 0;
  };

  // One 64K bank of counters, allocated the first time the bank executes.
  struct Bank {
    double cycles[BANK_SIZE];
    uint32_t runs[BANK_SIZE];
    Code code[BANK_SIZE];
  };

  explicit Profiler(Isa isa = Isa::Cpu6502);

  Isa isa;
  bool recording = false;
  // Reads the instruction at an address without side effects; set by the
  // machine. Asked once per address, the first time it runs.
  std::function<Code(uint32_t address)> readCode;

  std::vector<Node> nodes;
  std::unordered_map<uint64_t, uint32_t> children;
  std::array<StackEntry, MAX_DEPTH> callStack{};
  uint64_t depth = 0;
  uint32_t current = 0;
  bool treeFull = false;

  std::array<std::unique_ptr<Bank>, 256> banks;
  double totalCycles = 0.0;
  uint64_t instructions = 0;

  std::deque<Frame> frames;
  uint64_t framesEnded = 0;
  double frameCycles = 0.0;
  std::vector<double> nodeFrameCycles;
  std::vector<uint32_t> nodeFrameCalls;
  std::vector<uint32_t> touched;
  std::vector<uint8_t> touchedFlags;

  void clear();

  // Routine entries named by the program's symbols, kept across clear():
  // with the entries calls reach, they tell a tail call from a jump within
  // a routine.
  void setEntries(const std::vector<uint32_t>& addresses);
  bool isEntry(uint32_t address) const { return ((entryBits_[(address & 0xFFFFFF) >> 6] >> (address & 63)) & 1) != 0; }

  // One step of the machine. Addresses are 24-bit; the stack pointers are
  // full 16-bit stack addresses ($0100 + SP on the 6502).
  // Runs after every instruction while recording: the common instruction
  // (no interrupt entered, no call, no return) stays on this inline path.
  void record(uint32_t pc, uint8_t opcode, uint32_t nextPc, uint16_t spBefore, uint16_t spAfter, bool interrupted,
              double cycles) {
    if (interrupted) [[unlikely]] {
      recordInterrupt(nextPc, spBefore, cycles);
      return;
    }
    charge(cycles);
    noteInstructionAt(pc, cycles);
    // A routine ends once the stack climbs back to where it stood at the
    // call, whatever did it: RTS, RTI, or pulls that throw the return
    // address away.
    if (depth > 0 && spAfter >= callStack[depth - 1].sp) [[unlikely]]
      returnTo(spAfter);
    if (TRANSFERS[static_cast<size_t>(isa) * 256 + opcode] != 0) [[unlikely]]
      transferred(opcode, nextPc, spBefore, spAfter);
  }

  // record() of an instruction that entered no interrupt, for a run that
  // charges the routine under way its cycles all at once (whole cycles add
  // up the same in any grouping): before the routine changes, and at
  // settle(), which the run calls before anyone reads the figures.
  void recordInRun(uint32_t pc, uint8_t opcode, uint32_t nextPc, uint16_t spBefore, uint16_t spAfter,
                   uint32_t cycles) {
    unsettled_ += cycles;
    noteInstructionAt(pc, cycles);
    if (depth > 0 && spAfter >= callStack[depth - 1].sp) [[unlikely]] {
      settle();
      returnTo(spAfter);
    }
    if (TRANSFERS[static_cast<size_t>(isa) * 256 + opcode] != 0) [[unlikely]]
      transferred(opcode, nextPc, spBefore, spAfter);
  }
  void settle() {
    if (unsettled_ == 0) return;
    charge(static_cast<double>(unsettled_));
    unsettled_ = 0;
  }

  // The routine under way's running figures, held by a run loop in locals
  // between the changes of routine: the same additions in the same order as
  // record() makes, so the figures come out the same. With them the stack
  // address at which the routine returns (past every address at the top of
  // the tree) and the count of instructions.
  struct Running {
    double node;
    double nodeFrame;
    double frame;
    double total;
    uint32_t returnsAt;
    uint64_t instructions;
  };
  Running running() const {
    return {nodes[current].cycles, nodeFrameCycles[current], frameCycles, totalCycles,
            depth > 0 ? callStack[depth - 1].sp : 0x10000u, instructions};
  }
  void putBack(const Running& figures) {
    nodes[current].cycles = figures.node;
    nodeFrameCycles[current] = figures.nodeFrame;
    frameCycles = figures.frame;
    totalCycles = figures.total;
    instructions = figures.instructions;
  }
  struct NothingHeld {
    void operator()() const {}
  };
  // record() for a run of instruction set `Set` that holds the figures in
  // `figures` (taken with running(), put back with putBack() before anyone
  // reads them).
  template <Isa Set, class Settle = NothingHeld>
  void recordRunning(Running& figures, uint32_t pc, uint8_t opcode, uint32_t nextPc, uint16_t spBefore,
                     uint16_t spAfter, bool interrupted, double cycles, Settle&& beforeReadingCode = {}) {
    if (interrupted) [[unlikely]] {
      putBack(figures);
      recordInterrupt(nextPc, spBefore, cycles);
      figures = running();
      return;
    }
    recordRunningIn<Set>(bankFor(pc), figures, pc, opcode, nextPc, spBefore, spAfter, cycles, beforeReadingCode);
  }
  // recordRunning() of an instruction that entered no interrupt, for a run
  // that holds the counters of pc's bank (bankFor) as well, and may hold
  // registers readCode looks at: it puts them back in beforeReadingCode().
  template <Isa Set, class Settle>
  void recordRunningIn(Bank& bank, Running& figures, uint32_t pc, uint8_t opcode, uint32_t nextPc,
                       uint16_t spBefore, uint16_t spAfter, double cycles, Settle&& beforeReadingCode) {
    figures.node += cycles;
    figures.nodeFrame += cycles;
    figures.frame += cycles;
    figures.total += cycles;
    const uint32_t offset = pc & 0xFFFF;
    bank.cycles[offset] += cycles;
    if (bank.runs[offset]++ == 0) [[unlikely]] {
      beforeReadingCode();
      noteCode(bank, pc);
    }
    ++figures.instructions;
    constexpr size_t SET = static_cast<size_t>(Set) * 256;
    const uint8_t kind = TRANSFERS[SET + opcode];
    if (spAfter >= figures.returnsAt || kind != 0) [[unlikely]]
      changeRoutine(figures, kind, opcode, nextPc, spBefore, spAfter);
  }
  Bank& bankFor(uint32_t address) {
    Bank* bank = banks[(address >> 16) & 0xFF].get();
    return bank != nullptr ? *bank : newBank(address);
  }

  void push(uint32_t address, uint16_t sp, uint16_t entrySp, Entry kind);
  uint32_t childOf(uint32_t parent, uint32_t address, Entry kind);

  void endFrame();
  void framesFrom(uint64_t first, std::vector<Frame>& out) const;
  std::vector<AddressCost> hottest(size_t n) const;

 private:
  // The opcodes that enter a routine, by instruction set: JSR and BRK, and
  // on the 65C816 COP, JSL and JSR (absolute,X); and the jumps, which enter
  // one when they are tail calls: JMP, absolute and indirect, and on the
  // 65C02 and the 65C816 JMP (absolute,X) and BRA, on the 65C816 JML and
  // BRL as well. The 6502 has none of the later ones (its $7C and $80 skip
  // bytes).
  static constexpr uint8_t CALL = 1, JUMP = 2;
  static constexpr std::array<uint8_t, 768> TRANSFERS = [] {
    std::array<uint8_t, 768> kinds{};
    for (size_t set = 0; set < 3; ++set) {
      kinds[set * 256 + 0x20] = kinds[set * 256 + 0x00] = CALL;
      kinds[set * 256 + 0x4C] = kinds[set * 256 + 0x6C] = JUMP;
    }
    for (const size_t set : {size_t(Isa::Cpu65C02) * 256, size_t(Isa::Cpu65816) * 256})
      kinds[set + 0x7C] = kinds[set + 0x80] = JUMP;
    constexpr size_t NATIVE = static_cast<size_t>(Isa::Cpu65816) * 256;
    kinds[NATIVE + 0x02] = kinds[NATIVE + 0x22] = kinds[NATIVE + 0xFC] = CALL;
    kinds[NATIVE + 0x5C] = kinds[NATIVE + 0xDC] = kinds[NATIVE + 0x82] = JUMP;
    return kinds;
  }();
  uint64_t unsettled_ = 0;
  std::vector<uint32_t> givenEntries_;
  // A bit for every 24-bit address, so that marking a call's target costs
  // no test.
  std::vector<uint64_t> entryBits_ = std::vector<uint64_t>(size_t(1) << 18);
  void markEntry(uint32_t address) { entryBits_[(address & 0xFFFFFF) >> 6] |= uint64_t(1) << (address & 63); }
  // A call, or a jump that may be a tail call, for record() and
  // recordInRun(): out of line, behind one test of the table in memory (the
  // kind is looked up again there, so the inline path keeps it in no
  // register): the instructions that are neither cost what they did before
  // jumps were looked at.
  void transferred(uint8_t opcode, uint32_t nextPc, uint16_t spBefore, uint16_t spAfter);
  // A jump is a tail call when it leaves a called routine with the stack as
  // the routine found it, for the start of another routine: the routine
  // that jumps calls the one it jumps to, which returns where the jumping
  // routine would have. A jump to the routine's own start is a loop.
  bool tailCall(uint32_t target, uint16_t spAfter) const {
    return depth > 0 && spAfter == callStack[depth - 1].entrySp && isEntry(target) &&
           (target & 0xFFFFFF) != nodes[current].address;
  }
  void enterByJump(uint32_t target);
  // What every instruction leaves at its address: its cycles, its run count
  // and, the first time it runs, its opcode as read then.
  void noteInstructionAt(uint32_t pc, double cycles) {
    Bank& bank = bankFor(pc);
    const uint32_t offset = pc & 0xFFFF;
    bank.cycles[offset] += cycles;
    if (bank.runs[offset]++ == 0) [[unlikely]]
      noteCode(bank, pc);
    ++instructions;
  }
  // The first run at pc: its code as it stands.
  void noteCode(Bank& bank, uint32_t pc);
  // A return, a call, a tail call or a return and a call, for a run
  // holding `figures`.
  void changeRoutine(Running& figures, uint8_t kind, uint8_t opcode, uint32_t nextPc, uint16_t spBefore,
                     uint16_t spAfter);
  void charge(double cycles) {
    nodes[current].cycles += cycles;
    nodeFrameCycles[current] += cycles;
    frameCycles += cycles;
    totalCycles += cycles;
  }
  Bank& newBank(uint32_t address);
  void recordInterrupt(uint32_t nextPc, uint16_t spBefore, double cycles);
  void returnTo(uint16_t spAfter);
  void call(uint8_t opcode, uint32_t nextPc, uint16_t spBefore, uint16_t spAfter);
  void markTouched(uint32_t node) {
    if (!touchedFlags[node]) {
      touchedFlags[node] = 1;
      touched.push_back(node);
    }
  }
};

}  // namespace k7m
