#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/cpu_variant.h"
#include "core/page_tables.h"

namespace k7m {

class Profiler;
struct QuickCondition;
class StateReader;
class StateWriter;

// The NMOS 6502 and the 65C02 (with the Rockwell bit instructions) of the
// 8-bit machines. One call of executeInstruction runs one whole instruction or
// interrupt entry; every bus access goes through busRead and busWrite so the
// memory map sees exactly what the chip would put on the bus.
class CPU6502 {
 public:
  using ReadFn = std::function<uint8_t(uint16_t)>;
  using WriteFn = std::function<void(uint16_t, uint8_t)>;
  using IrqLineFn = std::function<bool()>;

  static constexpr uint8_t FLAG_C = 0x01;
  static constexpr uint8_t FLAG_Z = 0x02;
  static constexpr uint8_t FLAG_I = 0x04;
  static constexpr uint8_t FLAG_D = 0x08;
  static constexpr uint8_t FLAG_B = 0x10;
  static constexpr uint8_t FLAG_U = 0x20;
  static constexpr uint8_t FLAG_V = 0x40;
  static constexpr uint8_t FLAG_N = 0x80;

  CPU6502(ReadFn read, WriteFn write, CPUVariant cpuVariant);

  void reset();
  void executeInstruction();
  // The run loop's form of executeInstruction: the page tables are the ones
  // chosen by the last choosePages(), which the caller repeats whenever an
  // observer may have been armed or disarmed since.
  void choosePages() {
    const bool direct = directNow();
    pagesNow_ = direct ? direct_.pages : &NO_PAGES;
    const bool mapped = direct && direct_.readOffPage != nullptr;
    readOffPage_ = mapped ? direct_.readOffPage : &CPU6502::readThroughBus;
    writeOffPage_ = mapped ? direct_.writeOffPage : &CPU6502::writeThroughBus;
    offPageContext_ = mapped ? direct_.context : this;
    latchSource_ = mapped ? direct_.latchSource : nullptr;
  }
  void executeOnChosenPages();
  // Instructions on the chosen pages until the cycle count reaches `limit`
  // or `bound` (which an access may lower), or PC is an address `watched`
  // marks (a nonzero byte per address), which is then left to run. Before
  // each, an interrupt latched on an edge is dropped when the line has
  // fallen again.
  // Answers the cycles of the last instruction run, or 0 when it stopped
  // at a watched address. With `passes` given, a watched address is first
  // put to it (with `context`, the registers stored): true lets the
  // instruction run on in the stretch.
  // A mark of QUICK_MARK or more names the condition quick[mark] (`quick`
  // must then be given; the entries below QUICK_MARK are never read),
  // decided on the registers first: the instruction runs on at once when
  // it is false, and `passes` is asked when it holds or cannot be decided
  // here.
  using PassFn = bool (*)(void* context, uint16_t pc);
  static constexpr uint8_t QUICK_MARK = 2;
  int runStretch(uint64_t limit, const uint64_t& bound, const uint8_t* watched, PassFn passes = nullptr,
                 void* context = nullptr, const QuickCondition* quick = nullptr);
  // The same, telling `profiler` of every instruction and interrupt entry as
  // it runs (the opcode of one off the page tables read through the map's
  // peekOffPage).
  int runStretch(uint64_t limit, const uint64_t& bound, const uint8_t* watched, Profiler& profiler,
                 PassFn passes = nullptr, void* context = nullptr, const QuickCondition* quick = nullptr);
  void step();
  void irq();
  void nmi();
  // Whether the poll at the end of the last instruction found IRQs masked:
  // the I flag, or its old value right after CLI, SEI or PLP.
  bool irqMasked() const { return pollDelayed_ ? pollMasked_ : (P & FLAG_I) != 0; }

  // One listing line ("0300: A9 00     LDA #$00"). The bytes come from the
  // given reader, which must be free of side effects: a listing over the
  // I/O page must not flip soft switches, so the live bus is never used.
  std::string disassembleAt(uint16_t address, const ReadFn& peek) const;

  // A, X, Y, SP, P, a reserved zero byte, PC and the current cycle (16
  // bytes). A restored processor starts between instructions at that cycle.
  void serialize(StateWriter& out) const;
  bool deserialize(StateReader& in);

  uint8_t A = 0;
  uint8_t X = 0;
  uint8_t Y = 0;
  uint8_t SP = 0xFF;
  uint16_t PC = 0;
  uint8_t P = 0x24;
  // Cycles of the instruction under way (base plus extras found so far);
  // 0 between instructions. The current cycle of the machine is
  // totalCycles + max(pendingCycles - 1, 0).
  int32_t pendingCycles = 0;
  uint64_t totalCycles = 0;
  // IRQ and NMI entries taken (BRK not counted).
  uint32_t interruptCount = 0;
  bool irqPending = false;
  bool nmiPending = false;
  bool nmiLatched = false;

  ReadFn busRead;
  WriteFn busWrite;
  IrqLineFn irqLine;

  // A memory map's page tables, taken directly for plain memory so the
  // common access makes no call. An access to a null page goes to readOffPage and writeOffPage
  // (called with `context`) when they are given: the map's own path for
  // what its tables leave out, reached without the bus hooks. While either
  // flag is set every access goes through busRead and busWrite, where the
  // map's observers see it. All must outlive the processor.
  using OffPageReadFn = uint8_t (*)(void* context, uint16_t address);
  using OffPageWriteFn = void (*)(void* context, uint16_t address, uint8_t value);
  struct DirectPages {
    const PageTables* pages = nullptr;
    const bool* observed[2] = {nullptr, nullptr};
    OffPageReadFn readOffPage = nullptr;
    OffPageWriteFn writeOffPage = nullptr;
    void* context = nullptr;
    // An off-page address whose read only copies a byte from `latchSource`
    // into `latch` and answers it (a keyboard polled in a wait loop), taken
    // in place when given, without the map's path.
    uint16_t latchedAddress = 0;
    const uint8_t* latchSource = nullptr;
    uint8_t* latch = nullptr;
    // Reads any address without side effects.
    OffPageReadFn peekOffPage = nullptr;
  };
  void setDirectPages(const DirectPages& pages) { direct_ = pages; }
  // The cycle of the last read of `latchedAddress`, by whichever path it
  // went: a guest waiting for a key reads it again and again, a guest busy
  // elsewhere does not.
  uint64_t latchReadCycle() const { return latchReadAt_; }

  // The picture drawn behind the beam, which a stretch need not stop for
  // at every line: a line falls due at the cycle `*due` and is drawn from
  // display memory as it stands at the end of the instruction that reaches
  // that cycle. Lines left due are drawn (`drawTo`, with the cycle the
  // instruction under way began on) before that instruction writes to the
  // pages a picture shows or reaches anything off the tables, where a card
  // might; the caller draws them at the stretch's end.
  using DrawToFn = void (*)(void* context, uint64_t cycle);
  struct Picture {
    const uint64_t* due = nullptr;
    DrawToFn drawTo = nullptr;
    void* context = nullptr;
  };
  void setPicture(const Picture& picture) {
    picture_ = picture.due != nullptr ? picture : Picture{&NEVER, nullptr, nullptr};
  }

  CPUVariant variant;

  static const uint8_t CYCLE_TABLE[256];

 private:
  bool isCmos() const { return variant == CPUVariant::CMOS65C02; }

  // Reads for the reset vector, on the chosen pages.
  uint8_t read(uint16_t address);
  // The bus hooks as off-page accesses.
  static uint8_t readThroughBus(void* cpu, uint16_t address);
  static void writeThroughBus(void* cpu, uint16_t address, uint8_t value);

  // The registers held in locals while instructions run.
  template <bool Cmos, bool Fast, bool Profiled = false>
  class Core;
  template <bool Cmos>
  void executeOneOn();
  template <bool Cmos>
  void pollThenOne();
  template <bool Cmos>
  void profiledPollThenOne(Profiler& profiler);
  template <bool Cmos>
  int stretchOn(uint64_t limit, const uint64_t& bound, const uint8_t* watched);
  template <bool Cmos>
  int profiledStretchOn(uint64_t limit, const uint64_t& bound, const uint8_t* watched, Profiler& profiler);

  DirectPages direct_;
  static constexpr uint64_t NEVER = UINT64_MAX;
  Picture picture_{&NEVER, nullptr, nullptr};
  bool directNow() const { return direct_.pages != nullptr && !*direct_.observed[0] && !*direct_.observed[1]; }
  // The tables this instruction uses: the direct pages, or none while an
  // observer is armed. Observers are armed only between instructions, so
  // the choice is made at most once per instruction rather than on every
  // access.
  static const PageTables NO_PAGES;
  const PageTables* pagesNow_ = &NO_PAGES;
  OffPageReadFn readOffPage_ = &CPU6502::readThroughBus;
  OffPageWriteFn writeOffPage_ = &CPU6502::writeThroughBus;
  void* offPageContext_ = this;
  const uint8_t* latchSource_ = nullptr;
  uint64_t latchReadAt_ = 0;
  bool pollDelayed_ = false;
  bool pollMasked_ = true;
  // The run under way: its limit, the bound that may come sooner, and the
  // marked addresses it stops before.
  uint64_t stretchLimit_ = UINT64_MAX;
  const uint64_t* stretchBound_ = &stretchLimit_;
  const uint8_t* stretchMarks_ = nullptr;
  PassFn stretchPasses_ = nullptr;
  void* stretchPassContext_ = nullptr;
  const QuickCondition* stretchQuick_ = nullptr;
};

}  // namespace k7m
