#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/expansion_card.h"
#include "core/iigs/iigs_adb.h"
#include "core/iigs/iigs_clock.h"
#include "core/iigs/iigs_scc.h"
#include "core/iigs/iigs_sound.h"
#include "core/mmu.h"

namespace k7m {
class StateReader;
class StateWriter;
}  // namespace k7m

namespace k7m::iigs {

// Cycles from `since` to `now`, 0 when `since` lies ahead (a restored or
// rewound counter must not read as an enormous wait).
constexpr uint64_t elapsedCycles(uint64_t now, uint64_t since) { return now > since ? now - since : 0; }

// The IIgs's 24-bit address space and its I/O page: fast RAM, the Mega II's
// banks $E0/$E1, the ROM, shadowing into the Mega II and the count of slow
// (1 MHz) bus cycles that paces the machine.
//
// Plain RAM and ROM go through two page tables of the whole 16 MB; a null
// entry sends the access down the slow path (the Mega II, the I/O page and
// shadowed writes). The entries for banks $00/$01 follow the Apple IIe
// switches and SHADOW and are rebuilt when either changes.
class IIgsMemory {
 public:
  static constexpr uint32_t BANK_SIZE = 0x10000;
  static constexpr size_t MAX_FAST_RAM = 8u * 1024 * 1024;
  static constexpr uint64_t CLOCK_HZ = 1'023'000;
  static constexpr uint64_t QUARTER_SECOND_CYCLES = 255'750;
  static constexpr int CYCLES_PER_LINE = 65;
  static constexpr int LINES_PER_FRAME = 262;
  static constexpr uint64_t CYCLES_PER_FRAME = CYCLES_PER_LINE * LINES_PER_FRAME;
  static constexpr uint64_t FAST_CLOCK_HZ = 2'800'000;
  // Time below a whole 1 MHz cycle is counted in parts of one: a fast cycle
  // is 1,023,000 / 2,800,000 of a slow one, and the fast RAM's refresh
  // stretches it by a tenth outside the ROM banks; 28,000 parts hold both
  // exactly.
  static constexpr uint32_t CYCLE_PARTS = 28'000;
  static constexpr uint32_t FAST_CYCLE_PARTS = static_cast<uint32_t>(CYCLE_PARTS * CLOCK_HZ / FAST_CLOCK_HZ);
  static constexpr uint32_t REFRESHED_FAST_CYCLE_PARTS = FAST_CYCLE_PARTS * 11 / 10;
  static_assert(CYCLE_PARTS * CLOCK_HZ % FAST_CLOCK_HZ == 0 && FAST_CYCLE_PARTS * 11 % 10 == 0);

  static constexpr uint8_t SHADOW_TEXT1 = 0x01;
  static constexpr uint8_t SHADOW_HIRES1 = 0x02;
  static constexpr uint8_t SHADOW_HIRES2 = 0x04;
  static constexpr uint8_t SHADOW_SUPER_HIRES = 0x08;
  static constexpr uint8_t SHADOW_AUX_HIRES = 0x10;
  static constexpr uint8_t SHADOW_IO_LC = 0x40;
  // SPEED bits 0-3: a running disk motor in slot 4-7 holds the machine at
  // 1 MHz.
  static constexpr uint8_t SPEED_MOTOR_WATCH = 0x0F;

  static constexpr uint8_t INTEN_VBL = 0x08;
  static constexpr uint8_t INTEN_QUARTER_SECOND = 0x10;
  static constexpr uint8_t VGC_SCAN_LINE_ENABLE = 0x02;
  static constexpr uint8_t VGC_ONE_SECOND_ENABLE = 0x04;

  enum class Region : uint8_t { FastRam = 0, AbsentFastRam = 1, MegaII = 2, Rom = 3, IoPage = 4 };

  struct Beam {
    int32_t line = 0;
    int32_t horizontal = 0;
  };

  explicit IIgsMemory(size_t fastRamBytes);
  ~IIgsMemory();
  IIgsMemory(const IIgsMemory&) = delete;
  IIgsMemory& operator=(const IIgsMemory&) = delete;

  void reset();
  void warmReset();
  void resetRegisters();
  // Resets every card in the slots (part of both resets).
  void resetCards();
  void loadROM(const uint8_t* image, size_t size);

  uint8_t read(uint32_t address) {
    if (const uint8_t* page = readMap_[(address >> 8) & 0xFFFF]) [[likely]]
      return page[address & 0xFF];
    return readSlow(address & 0xFFFFFF);
  }
  void write(uint32_t address, uint8_t value) {
    if (uint8_t* page = writeMap_[(address >> 8) & 0xFFFF]) [[likely]] {
      page[address & 0xFF] = value;
      return;
    }
    writeSlow(address & 0xFFFFFF, value);
  }

  // The Mega II's RAM below its I/O page in banks $E0/$E1: plain memory,
  // but every access to it a slow one.
  static bool isMegaIIRam(uint32_t address) {
    return (address & 0xFE0000) == 0xE00000 && (address & 0xFFFF) < 0xC000;
  }
  uint8_t readMegaIIRam(uint32_t address) {
    countSlowAccess();
    return megaII->readRAM(static_cast<uint16_t>(address), (address & 0x10000) != 0);
  }
  // Never for a watched page: the bus then takes the slow path.
  void writeMegaIIRam(uint32_t address, uint8_t value) {
    countSlowAccess();
    countMegaIIWrite(static_cast<uint16_t>(address));
    megaII->writeRAM(static_cast<uint16_t>(address), value, (address & 0x10000) != 0);
  }

  // The page tables behind read and write, for a processor that reads and
  // writes plain memory in place. Their addresses never change.
  const uint8_t* const* readPages() const { return readMap_.get(); }
  uint8_t* const* writePages() const { return writeMap_.get(); }

  uint8_t peek(uint32_t address) const {
    address &= 0xFFFFFF;
    if (const uint8_t* page = readMap_[address >> 8]) [[likely]]
      return page[address & 0xFF];
    return peekSlow(address);
  }
  bool poke(uint32_t address, uint8_t value);
  uint8_t readROM(uint32_t address) const;

  Region regionFor(uint32_t address) const;
  uint8_t effectiveBank(uint8_t bank, uint16_t offset, bool isWrite) const;
  uint32_t fastLanguageCardAddress(uint8_t bank, uint16_t offset) const;
  bool isShadowed(uint8_t bank, uint16_t offset) const;
  bool shadowWrite(uint8_t bank, uint16_t offset, uint8_t value);

  uint8_t stateRegister() const;
  void setStateRegister(uint8_t value);
  // Fast while SPEED says so and no disk motor it watches runs. The motors
  // are asked only when the verdict may have changed: after SPEED, the disk
  // register or a watched slot's motor switch is written or read, or once a
  // running motor's run-on may have ended.
  bool isFastSpeed() {
    if (!(speed & 0x80)) return false;
    if (cycles >= speedVerdictUntil_) [[unlikely]]
      askMotors();
    return speedVerdictFast_;
  }
  void dropSpeedVerdict() { speedVerdictUntil_ = 0; }
  uint8_t verticalCountRegister() const;
  uint8_t horizontalCountRegister() const;

  // The I/O page, slots and interrupts.
  uint8_t readIO(uint16_t address) {
    if (address >= 0xC090) [[likely]] {
      if (address >= 0xC100) return readSlotFirmware(address);
      noteMotorSwitch(address);
      return readSlotRegister(address);
    }
    return readSystemRegister(address);
  }
  void writeIO(uint16_t address, uint8_t value);
  // The processor's access to the I/O page ($C000-$CFFF of banks $E0/$E1,
  // and of $00/$01 while SHADOW shows it there): always a slow one.
  uint8_t readIOPage(uint16_t offset) {
    countSlowAccess();
    return readIO(offset);
  }
  void writeIOPage(uint16_t offset, uint8_t value) {
    countSlowAccess();
    writeIO(offset, value);
  }
  uint8_t peekIO(uint16_t address) const;
  // The VGC asserts IRQ while its status bit 7 is up: an enabled source is
  // pending. (The enable register itself never holds bit 7.)
  bool interruptPending() const {
    return (vblPending && (interruptEnable & INTEN_VBL)) ||
           (quarterSecondPending && (interruptEnable & INTEN_QUARTER_SECOND)) || (vgcInterruptRegister() & 0x80) ||
           adb.interruptPending() || scc.interruptPending() || sound.interruptPending();
  }
  void tickClocks();
  // When a quarter second or a second has gone by (or a marker lies ahead
  // of the clock): tickClocks has work to do.
  bool clocksDue() const {
    return cycles - lastQuarterSecond >= QUARTER_SECOND_CYCLES || cycles - lastSecond >= CLOCK_HZ;
  }
  uint8_t vgcInterruptRegister() const {
    uint8_t value = vgcInterruptEnable;
    if (oneSecondPending && (vgcInterruptEnable & VGC_ONE_SECOND_ENABLE)) value |= 0xC0;
    if (scanLinePending && (vgcInterruptEnable & VGC_SCAN_LINE_ENABLE)) value |= 0xA0;
    return value;
  }
  uint8_t interruptStatusRegister() const;

  ExpansionCard* cardForSlotRom(uint16_t address) const;
  ExpansionCard* cardForExpansionRom() const;
  bool slotIsExternalAndEmpty(uint16_t address) const;
  bool slotRomIsCard(int slot) const;
  bool slotIOIsCard(int slot) const {
    if (slot == 3 || slot == 4) return true;
    return slot >= 1 && slot <= 7 && ((slotRomSelect >> slot) & 1);
  }
  std::unique_ptr<ExpansionCard> insertSlotCard(int slot, std::unique_ptr<ExpansionCard> card);
  std::unique_ptr<ExpansionCard> removeSlotCard(int slot);
  void overrideSlot(int slot, bool internal);

  // One slow bus access: wait for the next 1 MHz edge when part of a cycle
  // has gone by, then spend one cycle.
  void countSlowAccess() {
    commitPending();
    if (slowAccesses == 0) instructionStart = cycles;
    if (cycleParts != 0) {
      ++cycles;
      cycleParts = 0;
    }
    ++cycles;
    ++slowAccesses;
  }
  // The rest of an instruction once its slow accesses are counted: whole
  // cycles at slow speed; at fast speed, parts of one, by the program bank
  // the instruction ends in.
  void chargeInstruction(int32_t processorCycles, uint8_t programBank) {
    commitPending();
    const uint64_t slow = slowAccesses;
    slowAccesses = 0;
    const uint32_t rest = processorCycles > static_cast<int64_t>(slow)
                              ? static_cast<uint32_t>(processorCycles - static_cast<int64_t>(slow))
                              : 0;
    if (!isFastSpeed()) {
      cycles += rest;
      return;
    }
    addParts(static_cast<uint64_t>(rest) * fastCycleParts(programBank));
  }
  static uint32_t fastCycleParts(uint8_t programBank) {
    return programBank >= 0xF0 ? FAST_CYCLE_PARTS : REFRESHED_FAST_CYCLE_PARTS;
  }
  // Whether isFastSpeed gives the same answer until an access changes SPEED
  // or a motor, or the clock reaches speedSteadyUntil().
  bool speedSteady() const { return !(speed & 0x80) || cycles < speedVerdictUntil_; }
  uint64_t speedSteadyUntil() const { return (speed & 0x80) ? speedVerdictUntil_ : UINT64_MAX; }
  // The parts of a cycle each processor cycle costs under a steady verdict.
  uint32_t steadyCycleParts(uint8_t programBank) const {
    return (speed & 0x80) && speedVerdictFast_ ? fastCycleParts(programBank) : CYCLE_PARTS;
  }
  // The processor cycles at `partsPerCycle` that bring the clock to `due`.
  uint64_t cyclesUntil(uint64_t due, uint32_t partsPerCycle) const {
    if (due <= cycles) return 0;
    const uint64_t parts = (due - cycles) * CYCLE_PARTS - cycleParts;
    // The rates there are, as constants: no division instruction.
    switch (partsPerCycle) {
      case FAST_CYCLE_PARTS:
        return (parts + FAST_CYCLE_PARTS - 1) / FAST_CYCLE_PARTS;
      case REFRESHED_FAST_CYCLE_PARTS:
        return (parts + REFRESHED_FAST_CYCLE_PARTS - 1) / REFRESHED_FAST_CYCLE_PARTS;
      case CYCLE_PARTS:
        return (parts + CYCLE_PARTS - 1) / CYCLE_PARTS;
      default:
        return (parts + partsPerCycle - 1) / partsPerCycle;
    }
  }
  // Brings the clock up to date with the rest cycles banked by a run of
  // instructions without slow accesses (see pendingRest).
  void commitPending() {
    if (pendingRest == 0) return;
    addParts(static_cast<uint64_t>(pendingRest) * pendingRate);
    pendingRest = 0;
  }
  // The part of a cycle carried between instructions, as a fraction.
  double cycleFraction() const { return static_cast<double>(cycleParts) / CYCLE_PARTS; }

  // The memory section of a save state: fast RAM (its length first), the
  // Mega II's RAM, language card and switches, the cycle count, the IIgs
  // registers and interrupt flags, then the ADB, clock, serial controller
  // and sound chip.
  void serialize(StateWriter& out) const;
  // Reads the section through, changing nothing; false when it is short, its
  // fast RAM is not this machine's size, or a part holds values the hardware
  // cannot have. A section that passes here loads whole.
  bool checkState(StateReader& in) const;
  // Loads the section; false when it is short (what was read is kept).
  bool deserialize(StateReader& in);

  // The Mega II's banking switches or SHADOW may have moved: rebuild the
  // bank $00/$01 tables when they did.
  void syncMap() {
    if (mapKey() != mapKey_) rebuildLowBanks();
  }

  uint8_t firmwareCardSlot = 0;
  std::array<std::unique_ptr<ExpansionCard>, 8> cards;
  uint8_t expansionRomSlot = 0;
  uint8_t slotOverrideMask = 0;
  uint8_t slotOverrideValue = 0;
  IIgsADB adb;
  IIgsClock clock;
  IIgsSound sound;
  std::vector<uint8_t> fastRam;
  std::unique_ptr<MMU> megaII;
  const uint8_t* rom = nullptr;
  uint64_t romSize = 0;
  bool romBanksReversed = false;
  uint64_t cycles = 0;
  uint64_t slowAccesses = 0;
  // The clock when the instruction under way began, taken at its first slow
  // access (the rest of an instruction is charged when it ends).
  uint64_t instructionStart = 0;
  // Of CYCLE_PARTS, below CYCLE_PARTS.
  uint32_t cycleParts = 0;
  // Processor cycles of instructions without slow accesses that the run
  // loop has not charged yet, each at pendingRate parts: the clock is
  // brought up to date before anything looks at it (a slow access, the end
  // of a run). Zero between runs.
  uint32_t pendingRest = 0;
  uint32_t pendingRate = CYCLE_PARTS;
  uint8_t shadow = 0;
  uint8_t speed = 0;
  uint8_t newVideo = 0;
  uint8_t slotRomSelect = 0;
  uint8_t diskRegister = 0;
  std::function<void(uint8_t)> diskRegisterChanged;
  uint8_t textColour = 0xF0;
  uint8_t borderColour = 0;
  IIgsSCC scc;
  uint8_t interruptEnable = 0;
  uint8_t vgcInterruptEnable = 0;
  bool vblPending = false;
  bool scanLinePending = false;
  bool quarterSecondPending = false;
  bool oneSecondPending = false;
  uint64_t lastQuarterSecond = 0;
  uint64_t lastSecond = 0;
  // Of the disk motor in a slot (4-7): 0 while it is off; otherwise the
  // first cycle at which it may have stopped by itself (UINT64_MAX when only
  // a switch stops it).
  std::function<uint64_t(int)> slotMotorRunsUntil;
  std::function<void(uint8_t)> textColourChanged;
  std::function<void(uint8_t)> newVideoChanged;
  std::function<void(uint8_t, uint64_t)> volumeChanged;
  // Moves on with every write that reaches $2000-$9FFF of either Mega II
  // bank (super hi-res's bytes among them), and wherever that memory may
  // change otherwise (a reset, a restored state).
  uint64_t superHiResWrites = 0;
  void countMegaIIWrite(uint16_t offset) {
    if (static_cast<uint16_t>(offset - 0x2000) < 0x8000) ++superHiResWrites;
  }
  // Told before a write reaches a watched page of the Mega II's RAM (the
  // same pages of both banks).
  std::function<void()> displayWriting;
  // A bit a page, from $0000 up, the same for both banks.
  void watchPages(const std::array<uint64_t, 4>& pages) { watchedPages_ = pages; }
  void unwatchPages() { watchedPages_ = {}; }
  bool watchesPage(uint32_t address) const { return (watchedPages_[(address >> 14) & 3] >> ((address >> 8) & 63)) & 1; }
  void beforeMegaIIWrite(uint16_t offset) {
    countMegaIIWrite(offset);
    if (watchesPage(offset)) [[unlikely]]
      displayWriting();
  }
  std::function<Beam()> beamPosition;

 private:
  std::array<uint64_t, 4> watchedPages_{};
  void addParts(uint64_t parts) {
    parts += cycleParts;
    const uint64_t whole = parts / CYCLE_PARTS;
    cycles += whole;
    cycleParts = static_cast<uint32_t>(parts - whole * CYCLE_PARTS);
  }
  void askMotors();
  // Registers 8 and 9 of a slot's I/O turn a disk controller's motor off
  // and on.
  void noteMotorSwitch(uint16_t address) {
    if ((address & 0x0E) == 0x08) speedVerdictUntil_ = 0;
  }
  uint8_t readSlow(uint32_t address);
  void writeSlow(uint32_t address, uint8_t value);
  uint8_t peekSlow(uint32_t address) const;
  template <typename Self>
  static uint8_t readRegister(Self& self, uint16_t address);
  void writeSlotIO(uint16_t address, uint8_t value);
  uint8_t readSlotFirmware(uint16_t address);
  uint8_t peekSlotFirmware(uint16_t address) const;
  uint8_t megaIIRead(uint16_t address);
  // A slot's registers ($C090-$C0FF): a card's, or the Mega II's built-in
  // one. Disk read loops poll them, so the other registers are not decoded
  // first, and the path is inline to the processor's access.
  uint8_t readSlotRegister(uint16_t address) {
    const int slot = (address >> 4) & 7;
    if (slotIOIsCard(slot)) {
      ExpansionCard* card = cards[static_cast<size_t>(slot)].get();
      return card ? card->readIO(address & 0x0F) : megaII->getFloatingBusValue();
    }
    return megaII->readSlotRegister(address);
  }
  // $C000-$C08F.
  uint8_t readSystemRegister(uint16_t address);
  void megaIIWrite(uint16_t address, uint8_t value);
  void writeSoundControl(uint8_t value);
  Beam currentBeam() const;
  bool bankPresent(uint32_t bank) const { return bank < fastBanks_; }
  const uint8_t* romPage(uint32_t page) const;
  uint32_t mapKey() const;
  void rebuildMap();
  void rebuildRomBanks();
  void rebuildLowBanks();

  // isFastSpeed's last answer while SPEED asks for fast, good until the
  // clock reaches speedVerdictUntil_ (0: ask again).
  bool speedVerdictFast_ = false;
  uint64_t speedVerdictUntil_ = 0;
  uint32_t fastBanks_ = 0;
  uint32_t mapKey_ = 0xFFFFFFFFu;
  std::unique_ptr<const uint8_t*[]> readMap_;
  std::unique_ptr<uint8_t*[]> writeMap_;
  // Banks $00/$01: the fast RAM behind each shadowed page, and whether its
  // copy goes to the Mega II's auxiliary side.
  std::array<uint8_t*, 512> shadowedPage_{};
  std::array<bool, 512> shadowedToAux_{};
  // The bank $00/$01 tables last built for a few settings of the switches
  // and SHADOW: code that flips between settings (the language card, the
  // auxiliary memory) finds its tables here instead of building them again.
  struct LowBanks {
    uint32_t key = 0xFFFFFFFFu;
    std::array<const uint8_t*, 512> read{};
    std::array<uint8_t*, 512> write{};
    std::array<uint8_t*, 512> shadowed{};
    std::array<bool, 512> toAux{};
  };
  std::array<LowBanks, 4> lowBanksBuilt_{};
  size_t nextLowBanks_ = 0;
  // Reads of absent RAM and below the ROM image give 0; writes that the
  // hardware drops land in the sink.
  std::array<uint8_t, 256> zeroPage_{};
  std::array<uint8_t, 256> sinkPage_{};
};

}  // namespace k7m::iigs
