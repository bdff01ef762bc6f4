/*
 * Gives a debugger its hold on the machine: registers, memory, display pages, listings, conditions
 * and profiles. Many methods choose between two back ends, iigs and emulator, and give zero, empty
 * or false when neither is there. Listings, byte runs and instruction analysis read live memory
 * through peek(), while peekSpace() and pokeSpace() reach one chosen area even when it is not what
 * the processor has mapped. disassembleRange() joins those bytes with dataRegions, rowStarts and
 * the trace to settle where lines begin and which register widths apply. setProfiling() sizes the
 * 8-bit counters, so it comes before the profile queries.
 */
#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/cpu6502.h"
#include "core/iigs/cpu65816.h"
#include "core/iigs/disasm65816.h"
#include "core/iigs/iigs_machine.h"
#include "core/machine/emulator.h"
#include "core/machine_debug.h"
#include "core/mmu.h"
#include "core/video.h"
#include "host/instruction_analysis.h"
#include "host/machine_host.h"
#include "host/processor_816.h"

namespace k7m::host {

namespace {

// Bit 7 is ignored, so $C1 counts as the letter A just as $41 does. The double quote, $22, is left
// out because dataLine() puts its text between quotes.
bool isText(uint8_t byte) {
  const uint8_t c = byte & 0x7F;
  return c >= 0x20 && c <= 0x7E && c != 0x22;
}

}  // namespace

// ---------------------------------------------------------------------------
// Processor

CpuState MachineHost::cpuState() const {
  if (iigs) {
    CpuState state = registersOf(*iigs->cpu);
    // The processor's own cycles, as fast as it runs; the frame and the beam
    // go by the 1 MHz clock.
    state.cycles = iigs->cpu->totalCycles;
    const MachineTiming& timing = currentProfile().timing;
    // Both factors are widened before the product. With 65 cycles a line and 262 lines, a frame
    // would be 17,030 cycles; a profile without timing gives 0, which the next line must not
    // divide by.
    const uint64_t frame = uint64_t(timing.cyclesPerLine) * uint64_t(timing.linesPerFrame);
    state.frameCycle = frame ? uint32_t(iigs->memory->cycles % frame) : 0;
    const BeamPosition beam = iigs->beam();
    state.beam = {beam.scanline, beam.hpos, beam.column, beam.inVBL, beam.inHBLANK};
    return state;
  }
  CpuState state;
  if (!emulator) return state;
  const CPU6502& cpu = emulator->cpu();
  state.pc = cpu.PC;
  state.a = cpu.A;
  state.x = cpu.X;
  state.y = cpu.Y;
  state.s = cpu.SP;
  state.p = cpu.P;
  // The bits are 1 for emulation, 2 for an 8-bit accumulator and 4 for 8-bit index registers. This
  // processor has no wider mode, so the three are set for good.
  state.widths = 7;
  state.irqPending = cpu.irqPending;
  state.nmiPending = cpu.nmiPending;
  state.nmiLine = cpu.nmiLatched;
  // Cycles of the instruction under way count before they reach totalCycles, less one: 4 pending
  // cycles add 3. With nothing pending the total stands alone, and the test keeps the subtraction
  // from going below zero.
  state.cycles = cpu.totalCycles + (cpu.pendingCycles > 0 ? uint64_t(cpu.pendingCycles - 1) : 0);
  // Taking the smaller of the two keeps the unsigned difference from wrapping: if the frame start
  // lies ahead of the cycle count, the result is 0.
  state.frameCycle = uint32_t(state.cycles - std::min(state.cycles, emulator->getFrameStartCycle()));
  const BeamPosition beam = beamPosition(state.cycles, emulator->getProfile().timing);
  state.beam = {beam.scanline, beam.hpos, beam.column, beam.inVBL, beam.inHBLANK};
  return state;
}

void MachineHost::setRegister(CpuRegister r, uint32_t value) {
  // The 8-bit processor has no bank or direct-page registers. A IIgs sets
  // its registers through the 65C816's setters so that the width rules hold.
  if (iigs) {
    host::setRegister(*iigs->cpu, r, value);
    return;
  }
  if (!emulator) return;
  CPU6502& cpu = emulator->cpu();
  // Values are cut to the register's width, so $1FF written to A leaves $FF. Registers this
  // processor lacks fall to the default and change nothing.
  switch (r) {
    case CpuRegister::A:
      cpu.A = uint8_t(value);
      break;
    case CpuRegister::X:
      cpu.X = uint8_t(value);
      break;
    case CpuRegister::Y:
      cpu.Y = uint8_t(value);
      break;
    case CpuRegister::S:
      cpu.SP = uint8_t(value);
      break;
    case CpuRegister::PC:
      cpu.PC = uint16_t(value);
      break;
    case CpuRegister::P:
      cpu.P = uint8_t(value);
      break;
    default:
      break;
  }
}

void MachineHost::stepInstruction() {
  if (emulator) emulator->stepInstruction();
  if (iigs) iigs->stepInstruction();
}

void MachineHost::stepOver() {
  if (emulator) emulator->stepOver();
  if (iigs) iigs->stepOver();
}

void MachineHost::stepOut() {
  if (emulator) emulator->stepOut();
  if (iigs) iigs->stepOut();
}

// Addresses wrap rather than fail: 24 bits on the IIgs, 16 on the 8-bit machines, where $12345
// reads $2345. With no machine the byte is 0.
uint8_t MachineHost::peek(uint32_t address) const {
  if (iigs) return iigs->memory->peek(address & 0xFFFFFF);
  return emulator ? emulator->peekMemory(uint16_t(address)) : 0;
}

// ---------------------------------------------------------------------------
// Soft switches

std::vector<SoftSwitchInfo> MachineHost::softSwitches() const {
  return softSwitchCatalog(emulator ? emulator->getProfile() : currentProfile());
}

uint64_t MachineHost::softSwitchValue(uint32_t source) const {
  if (iigs) return iigs->readSwitchSource(source);
  return emulator ? emulator->readSwitchSource(source) : 0;
}

std::string MachineHost::switchHitText() const {
  const MachineDebug* machineDebug = debug();
  if (!machineDebug || !machineDebug->switchHit) return {};
  const MachineDebug& debug = *machineDebug;
  const MachineProfile& profile = iigs ? APPLE_IIGS_PROFILE : emulator->getProfile();
  const SoftSwitchInfo* row = nullptr;
  const std::vector<SoftSwitchInfo> catalogue = softSwitchCatalog(profile);
  // Rows with an address match on it alone. Rows whose address is 0 share that value, so they are
  // told apart by their bit: a row with bit 5 matches a hit mask of $20. Masking the bit with 63
  // keeps the shift within 64 bits.
  for (const SoftSwitchInfo& info : catalogue) {
    if (info.address != debug.switchHitAddress) continue;
    if (info.address == 0 && (uint64_t(1) << (info.bit & 63)) != debug.switchHitMask) continue;
    row = &info;
    break;
  }
  char pc[16];
  // A 24-bit program counter is split into bank and offset, so $E11234 prints as E1/1234; on the
  // other processors it prints as four digits after a dollar sign.
  if (profile.cpuVariant == CPUVariant::WDC65816) {
    std::snprintf(pc, sizeof pc, "%02X/%04X", (debug.switchHitPc >> 16) & 0xFF, debug.switchHitPc & 0xFFFF);
  } else {
    std::snprintf(pc, sizeof pc, "$%04X", debug.switchHitPc & 0xFFFF);
  }
  char text[96];
  // An addressed row holds a byte, so its old and new values are shown in hex. A row at address 0
  // is a single flag and reads on or off. With no matching row the values are still reported,
  // without a name.
  if (row && row->address != 0) {
    std::snprintf(text, sizeof text, "%s $%02X to $%02X, by %s", row->name, unsigned(debug.switchHitPrevious & 0xFF),
                  unsigned(debug.switchHitValue & 0xFF), pc);
  } else if (row) {
    std::snprintf(text, sizeof text, "%s %s, by %s", row->name, debug.switchHitValue ? "on" : "off", pc);
  } else {
    std::snprintf(text, sizeof text, "Switch $%02X to $%02X, by %s", unsigned(debug.switchHitPrevious & 0xFF),
                  unsigned(debug.switchHitValue & 0xFF), pc);
  }
  return text;
}

// ---------------------------------------------------------------------------
// Address spaces

std::vector<MemorySpace> MachineHost::memorySpaces() const {
  std::vector<MemorySpace> spaces;
  using Kind = MemorySpace::Kind;
  if (iigs) {
    char name[32];
    const auto fastBanks = uint32_t(iigs->memory->fastRam.size() / iigs::IIgsMemory::BANK_SIZE);
    for (uint32_t bank = 0; bank < fastBanks; ++bank) {
      std::snprintf(name, sizeof name, "$%02X  Fast RAM", unsigned(bank));
      spaces.push_back({Kind::Processor, name, bank << 16, 65536, true, true, false});
    }
    spaces.push_back({Kind::Processor, "$E0  Mega II main", 0xE00000, 65536, true, true, false});
    spaces.push_back({Kind::Processor, "$E1  Mega II auxiliary", 0xE10000, 65536, true, true, false});
    const auto romBanks = uint32_t(iigs->memory->romSize / iigs::IIgsMemory::BANK_SIZE);
    // ROM is placed so that its last bank is $FF: four banks start at $FC. The cap of 16 keeps the
    // list at $F0 and above, clear of the Mega II banks.
    for (uint32_t bank = 0x100 - std::min(romBanks, 0x10u); bank < 0x100; ++bank) {
      std::snprintf(name, sizeof name, "$%02X  ROM", unsigned(bank));
      spaces.push_back({Kind::Processor, name, bank << 16, 65536, false, true, false});
    }
    return spaces;
  }
  if (!emulator) return spaces;
  // The processor's view follows the memory mapping of the moment; the RAM and ROM entries after
  // it name fixed storage, whatever is switched in. peekSpace() and pokeSpace() make that
  // distinction by kind.
  spaces.push_back({Kind::Processor, "Processor", 0, 65536, true, true, true});
  spaces.push_back({Kind::MainRam, "Main RAM", 0, 65536, true, false, false});
  if (emulator->getProfile().hasAuxMemory)
    spaces.push_back({Kind::AuxRam, "Auxiliary RAM", 0, 65536, true, false, false});
  spaces.push_back({Kind::Rom, "ROM", 0xC000, 16384, false, false, false});
  return spaces;
}

namespace {

// An address outside the space comes round to its other end: with base $C000 and size $4000,
// $10000 becomes $C000. Addresses below the base work too, since the unsigned difference wraps
// modulo 2^32 and the sizes in memorySpaces() divide that: $0010 becomes $C010.
uint32_t wrapInto(const MemorySpace& space, uint32_t address) {
  if (space.size == 0) return address;
  return space.base + (address - space.base) % space.size;
}

}  // namespace

uint8_t MachineHost::peekSpace(const MemorySpace& space, uint32_t address) const {
  if (iigs) return iigs->memory->peek(wrapInto(space, address) & 0xFFFFFF);
  if (!emulator) return 0;
  const uint32_t at = wrapInto(space, address) & 0xFFFF;
  const MMU& mmu = emulator->mmu();
  switch (space.kind) {
    case MemorySpace::Kind::Processor:
      return emulator->peekMemory(uint16_t(at));
    case MemorySpace::Kind::MainRam:
    case MemorySpace::Kind::AuxRam: {
      const bool aux = space.kind == MemorySpace::Kind::AuxRam;
      // All 16 KB of language-card RAM in one 64 KB view: $C000-$CFFF
      // shows the first $D000 bank.
      if (at < 0xC000) return mmu.readRAM(uint16_t(at), aux);
      // Adding $1000 turns $C123 into $D123 of the first bank. Addresses from $D000 up go through
      // the next line unshifted with the other bank chosen, so both $D000 banks are visible at
      // once.
      if (at < 0xD000) return mmu.peekLanguageCardBank(uint16_t(at + 0x1000), aux, false);
      return mmu.peekLanguageCardBank(uint16_t(at), aux, true);
    }
    case MemorySpace::Kind::Rom: {
      size_t size = 0;
      const MachineProfile& profile = emulator->getProfile();
      const uint8_t* rom = systemROMFor(profile.id, size);
      // Addresses the image does not cover read as $FF. The test against the load address must
      // precede the subtraction, which would otherwise wrap; an image loaded at $D000 gives $FF
      // for $C800.
      if (rom == nullptr || at < profile.romLoadAddress || at - profile.romLoadAddress >= size) return 0xFF;
      return rom[at - profile.romLoadAddress];
    }
  }
  return 0;
}

void MachineHost::readSpace(const MemorySpace& space, uint32_t address, uint8_t* buffer, size_t count) const {
  // The wrap is applied byte by byte, so a read that runs past the end of the space carries on
  // from its base.
  for (size_t i = 0; i < count; ++i) buffer[i] = peekSpace(space, address + uint32_t(i));
}

bool MachineHost::pokeSpace(const MemorySpace& space, uint32_t address, uint8_t value) {
  if (!space.writable) return false;
  // ROM, I/O, a language card reading ROM and banks beyond the fitted RAM
  // take nothing: say so rather than report the byte written.
  if (iigs) return iigs->memory->poke(wrapInto(space, address) & 0xFFFFFF, value);
  if (!emulator) return false;
  const uint32_t at = wrapInto(space, address) & 0xFFFF;
  MMU& mmu = emulator->mmu();
  switch (space.kind) {
    case MemorySpace::Kind::Processor:
      return mmu.poke(uint16_t(at), value);
    case MemorySpace::Kind::MainRam:
    case MemorySpace::Kind::AuxRam: {
      const bool aux = space.kind == MemorySpace::Kind::AuxRam;
      // The split at $C000 and $D000 must stay the same as in peekSpace(), or a byte would be
      // written to one place and read back from another.
      if (at < 0xC000) {
        mmu.writeRAM(uint16_t(at), value, aux);
      } else if (at < 0xD000) {
        mmu.pokeLanguageCardBank(uint16_t(at + 0x1000), value, aux, false);
      } else {
        mmu.pokeLanguageCardBank(uint16_t(at), value, aux, true);
      }
      return true;
    }
    case MemorySpace::Kind::Rom:
      return false;
  }
  return false;
}

void MachineHost::setMemoryActivity(bool on) {
  if (!emulator) return;
  MMU& mmu = emulator->mmu();
  // Old activity is dropped only on the change from off to on. Asking for tracking that is already
  // running keeps what has been gathered, and switching it off leaves the figures readable.
  if (on && !mmu.trackingEnabled) mmu.clearTracking();
  mmu.trackingEnabled = on;
}

void MachineHost::memoryActivity(uint32_t address, size_t count, uint8_t* reads, uint8_t* writes) const {
  for (size_t i = 0; i < count; ++i) {
    // Narrowing to 16 bits makes the range wrap from $FFFF to $0000. Both output arrays need room
    // for count entries, and they are filled with zeros when there is no 8-bit machine.
    const auto at = uint16_t(address + i);
    reads[i] = emulator ? emulator->mmu().readHeat(at) : 0;
    writes[i] = emulator ? emulator->mmu().writeHeat(at) : 0;
  }
}

void MachineHost::decayMemoryActivity(uint8_t amount) {
  if (emulator) emulator->mmu().decayTracking(amount);
}

// ---------------------------------------------------------------------------
// Display pages

bool MachineHost::hasDisplayPage(DisplayPage page) const {
  if (!hasMachine()) return false;
  const MachineProfile& profile = iigs ? APPLE_IIGS_PROFILE : emulator->getProfile();
  switch (page) {
    case DisplayPage::Text80:
      return profile.has80Columns != 0;
    case DisplayPage::DoubleLoRes:
    case DisplayPage::DoubleHiRes:
      return profile.hasDoubleHiRes != 0;
    case DisplayPage::SuperHiRes:
      return iigs != nullptr;
    default:
      return true;
  }
}

bool MachineHost::renderDisplayPage(DisplayPage page, bool secondPage, VideoColorMode mode,
                                    std::vector<uint8_t>& pixels, int& width, int& height) {
  // On refusal the pixel buffer, width and height are left as the caller passed them. Past this
  // check a machine exists, and for Super Hi-Res it is a IIgs, so the pointers below can be
  // followed.
  if (!hasDisplayPage(page)) return false;
  if (page == DisplayPage::SuperHiRes) {
    width = 640;
    height = 200;
    // Four bytes a pixel, 512,000 for this picture. The buffer has to be sized before rendering,
    // because the renderer is given only a bare pointer. The second-page and colour-mode arguments
    // have no effect here.
    pixels.resize(size_t(width) * size_t(height) * 4);
    iigs->iigsVideo->renderSuperHiResPicture(pixels.data());
    return true;
  }
  width = 560;
  height = currentProfile().timing.firstVblLine;
  pixels.resize(size_t(width) * size_t(height) * 4);
  // The cast carries the number over unchanged, so the pages drawn here must have equal values in
  // DisplayPage and VideoPage. Reordering either enumeration would draw the wrong page.
  video()->renderPage(static_cast<VideoPage>(page), secondPage, mode, pixels.data());
  return true;
}

// ---------------------------------------------------------------------------
// Disassembly

Instruction MachineHost::dataLine(uint32_t b, uint32_t start, uint32_t end) const {
  // Runs of one class from the region's start: up to 16 text bytes or 8 others.
  uint32_t runStart = start;
  // Runs are counted from the region's start, not from b, so line breaks do not shift with the
  // address asked for. In 20 text bytes from $300, the runs are $300-$30F and $310-$313; asking
  // for $305 gives the 11 bytes left in the first run.
  uint32_t runEnd = start;
  while (runStart < end) {
    const bool text = isText(peek(runStart));
    const uint32_t limit = std::min(end, runStart + (text ? 16u : 8u));
    runEnd = runStart + 1;
    while (runEnd < limit && isText(peek(runEnd)) == text) ++runEnd;
    if (b < runEnd) break;
    runStart = runEnd;
  }
  Instruction line;
  line.address = b;
  line.operand = b;
  // A length of at least one keeps a caller that steps by it moving forward.
  line.length = uint8_t(std::max<uint32_t>(runEnd - b, 1));
  // The line can be 16 bytes long but the instruction's byte array takes only the first four here;
  // the operand text below carries the full run.
  for (int i = 0; i < std::min<int>(line.length, 4); ++i) line.bytes[i] = peek(b + uint32_t(i));
  line.mnemonic = ".byte";
  line.category = 5;
  if (isText(peek(b))) {
    // The string starts as length + 2 quotes and the middle is overwritten, leaving one at each
    // end.
    std::string text(size_t(line.length) + 2, '"');
    for (uint32_t i = 0; i < line.length; ++i) text[1 + i] = char(peek(b + i) & 0x7F);
    line.operandText = std::move(text);
  } else {
    char hex[8];
    for (uint32_t a = b; a < b + line.length; ++a) {
      std::snprintf(hex, sizeof hex, a == b ? "$%02X" : ",$%02X", peek(a));
      line.operandText += hex;
    }
  }
  return line;
}

Instruction MachineHost::disassemble(uint32_t address) const {
  const uint32_t b = address & 0xFFFFFF;
  // upper_bound finds the first region starting after b, so the one before it is the only
  // candidate, given regions that do not overlap. The end address is exclusive.
  auto region = dataRegions.upper_bound(b);
  if (region != dataRegions.begin()) {
    --region;
    if (region->first <= b && b < region->second) return dataLine(b, region->first, region->second);
  }
  if (iigs) {
    uint8_t bytes[4];
    // Operand bytes wrap within the bank: after $01FFFF comes $010000, not $020000.
    for (uint32_t i = 0; i < 4; ++i) bytes[i] = peek((b & 0xFF0000) | ((b + i) & 0xFFFF));
    const CPU65816& cpu = *iigs->cpu;
    return decode816(bytes, b, cpu.emulation || cpu.accumulator8(), cpu.emulation || cpu.index8());
  }
  uint8_t bytes[3];
  for (uint32_t i = 0; i < 3; ++i) bytes[i] = peek((b + i) & 0xFFFF);
  return decode6502(bytes, uint16_t(b));
}

Instruction MachineHost::recordedInstruction(uint32_t address, const Profiler::Code& code) const {
  // A recorded instruction is decoded from the bytes and widths it ran with, so the result holds
  // even if memory or the processor's mode has changed since. Without a record, live memory has to
  // serve.
  if (!code.recorded) return disassemble(address);
  if (iigs) return decode816(code.bytes, address & 0xFFFFFF, code.accumulator8, code.index8);
  return decode6502(code.bytes, uint16_t(address));
}

namespace {

// The 65C816's widths as a listing can know them along straight code: those
// it has at the PC or had when a recorded run passed, and after that what REP,
// SEP and XCE leave. Unknown after anything that may arrive with others.
struct ListingWidths {
  bool emulation = false;
  bool m8 = true;
  bool x8 = true;
  bool known = false;
  // The next line starts where a line of guessed length ended.
  bool adrift = false;
  // The carry flag as far as the listing can tell: 0 clear, 1 set, -1 unknown. Only XCE needs it.
  int carry = -1;

  // Emulation forces both 8-bit bits on, whatever m8 and x8 hold. The layout is the one of() reads
  // back, and the same as CpuState::widths.
  uint8_t bits() const { return uint8_t((emulation ? 1 : 0) | (emulation || m8 ? 2 : 0) | (emulation || x8 ? 4 : 0)); }

  static ListingWidths of(uint8_t bits) {
    ListingWidths w;
    w.emulation = (bits & 1) != 0;
    w.m8 = (bits & 2) != 0;
    w.x8 = (bits & 4) != 0;
    w.known = true;
    return w;
  }

  void after(const Instruction& line) {
    const uint8_t opcode = line.bytes[0];
    const uint8_t operand = line.bytes[1];
    // The carry is forgotten at each instruction unless a case below sets it again, as others may
    // change it. XCE can therefore rely only on the line directly before it, as in CLC then XCE.
    const int carryBefore = carry;
    carry = -1;
    switch (opcode) {
      case 0x18:  // CLC
        carry = 0;
        return;
      case 0x38:  // SEC
        carry = 1;
        return;
      case 0xC2:  // REP
        // From known native widths, REP #$20 makes the accumulator 16-bit and leaves the index
        // registers alone. Emulation pins both at 8 bits, so there REP changes neither.
        if (known) {
          m8 = emulation || (m8 && !(operand & 0x20));
          x8 = emulation || (x8 && !(operand & 0x10));
        } else if ((operand & 0x30) == 0x30) {
          // Both made 16-bit: code that does that runs in native mode.
          emulation = false;
          m8 = x8 = false;
          known = true;
        }
        if (operand & 1) carry = 0;
        return;
      case 0xE2:  // SEP
        // SEP #$30 settles both widths whatever they were before. Setting just one of them from an
        // unknown state says nothing about the other, so the state stays unknown.
        if (known || (operand & 0x30) == 0x30) {
          m8 = m8 || (operand & 0x20);
          x8 = x8 || (operand & 0x10);
          known = true;
        }
        if (operand & 1) carry = 1;
        return;
      case 0xFB:  // XCE: emulation takes the carry
        // A set carry enters emulation and makes the widths certain. A clear carry leaves it with
        // both still 8-bit, and has no effect if the processor was already native. With the carry
        // unknown, the mode afterwards is unknown too.
        if (carryBefore == 1) {
          emulation = known = true;
          m8 = x8 = true;
        } else if (carryBefore == 0 && emulation) {
          emulation = false;
          m8 = x8 = true;
        } else if (carryBefore < 0) {
          known = false;
        }
        return;
      case 0x28:  // PLP: in emulation the widths stay 8-bit
        if (!emulation) known = false;
        return;
      default:
        break;
    }
    if (line.flow == FlowJump || line.flow == FlowReturn || line.flow == FlowIndirectJump || line.flow == FlowStop)
      known = false;
  }
};

}  // namespace

std::vector<Instruction> MachineHost::disassembleRange(uint32_t address, int before, int count) const {
  std::vector<Instruction> lines;
  if (count <= 0 || !hasMachine()) return lines;
  const uint32_t lineBytes = iigs ? 4 : 3;
  const uint32_t bank = iigs ? address & 0xFF0000 : 0;

  // On the 65C816 each line is read with the widths known where it stands.
  std::unordered_map<uint32_t, uint8_t> ran;
  ListingWidths present;
  uint32_t pc = 0;
  if (iigs) {
    const CPU65816& cpu = *iigs->cpu;
    present = ListingWidths::of(uint8_t(cpu.emulation ? 7 : (cpu.accumulator8() ? 2 : 0) | (cpu.index8() ? 4 : 0)));
    pc = uint32_t(cpu.pbr) << 16 | cpu.pc;
    const MachineDebug& debug = iigs->debug;
    const size_t size = debug.trace.size();
    const size_t held = size == 0 ? 0 : size_t(std::min<uint64_t>(debug.traceCount, size));
    // At most the latest 4096 entries are used. They are walked from oldest to newest, so where an
    // address ran more than once the most recent widths win.
    const size_t recent = std::min<size_t>(held, 4096);
    for (size_t i = held - recent; i < held; ++i) {
      // Once the trace is full, its oldest entry sits at traceNext: with size 4 and traceNext 2,
      // the order is 2, 3, 0, 1. Before that, entries lie in order from 0.
      const size_t index = debug.traceCount >= size ? size_t((i + debug.traceNext) % size) : i;
      const MachineDebug::TraceEntry& entry = debug.trace[index];
      if ((entry.address & 0xFF0000) == bank) ran[entry.address] = entry.widthBits;
    }
  }
  // An instruction that would run over a row start is shown as the bytes
  // before it.
  auto cut = [&](uint32_t at, Instruction in, ListingWidths& w) {
    // The search is for a row start strictly after this line's own. A three-byte instruction at
    // $1000 with a row start at $1002 becomes a data line that stays within $1000-$1001, and the
    // widths after it are no longer trusted.
    const auto next = rowStarts.upper_bound(at);
    if (next == rowStarts.end() || *next >= at + in.length) return in;
    w.known = false;
    return dataLine(at, at, *next);
  };
  auto line = [&](uint32_t at, ListingWidths& w) {
    if (!iigs) return cut(at, disassemble(at), w);
    // An instruction starts at the PC, where a recorded run passed and at a
    // routine's first byte, whatever the lines before made of the bytes.
    if (at == pc) {
      // The three sources are tried from strongest to weakest. The first two replace the whole
      // state, which also clears adrift; a row start only confirms the alignment and leaves the
      // widths as they were.
      w = present;
    } else if (auto found = ran.find(at); found != ran.end()) {
      w = ListingWidths::of(found->second);
    } else if (rowStarts.count(at) != 0) {
      w.adrift = false;
    }
    auto region = dataRegions.upper_bound(at);
    if (region != dataRegions.begin() && (--region)->first <= at && at < region->second) {
      w.known = false;
      w.adrift = false;
      return cut(at, dataLine(at, region->first, region->second), w);
    }
    uint8_t bytes[4];
    for (uint32_t i = 0; i < 4; ++i) bytes[i] = peek((at & 0xFF0000) | ((at + i) & 0xFFFF));
    // Decoding has to come before after() below: the widths this line runs with are those left by
    // the lines before it, not those it sets.
    Instruction in = decode816(bytes, at, w.emulation || w.m8, w.emulation || w.x8);
    in.widths = w.bits();
    const AddrMode816 mode = addressingMode816(bytes[0]);
    const bool widthsImmediate = mode == Mode816ImmediateM || mode == Mode816ImmediateX;
    // Read with widths the listing could only guess, which may not be those
    // this line runs with.
    if (!w.known && widthsImmediate) in.operandText += "?";
    in.guessed = w.adrift || (!w.known && (widthsImmediate || widthsMatter816(bytes, at, w.emulation)));
    // An immediate operand is one or two bytes by width, so a wrong guess puts the next line at
    // the wrong address. The mark stays through later lines until the PC, a recorded address, a
    // row start or a data region fixes the position again.
    if (!w.known && widthsImmediate) w.adrift = true;
    w.after(in);
    return cut(at, std::move(in), w);
  };
  // Where nothing is known, the processor's present widths are the guess.
  ListingWidths unknown = present;
  unknown.known = false;

  const int64_t f = address & 0xFFFF;
  // No more than 64 rows are shown ahead of the address, however many are asked for.
  const int keep = std::min(before, 64);
  int64_t start = f;
  ListingWidths startWidths = unknown;
  if (before > 0) {
    size_t best = 0;
    // Instructions cannot be read backwards, so starting points are tried from far to near and one
    // counts only if its lines end exactly at f. For 2 rows on an 8-bit machine the first try is
    // 16 bytes back; the 10 spare bytes give a misaligned start room to fall into step.
    for (int64_t c = f - (int64_t(before) * lineBytes + 10); c < f; ++c) {
      if (c < 0) continue;
      std::vector<std::pair<int64_t, ListingWidths>> starts;
      int64_t position = c;
      size_t produced = 0;
      ListingWidths w = unknown;
      while (position < f) {
        // The widths are saved before line() changes them, so the final pass can restart from this
        // row under the same conditions. Dropping the oldest pair leaves the last keep rows, whose
        // front is the wanted first row.
        starts.emplace_back(position, w);
        if (int64_t(starts.size()) > keep) starts.erase(starts.begin());
        position += line(bank | uint32_t(position), w).length;
        ++produced;
      }
      if (position != f) continue;
      if (int64_t(produced) >= keep && keep > 0) {
        start = starts.front().first;
        startWidths = starts.front().second;
        break;
      }
      // When no start yields enough rows, the one with the most is kept, and the farthest of
      // equals. If none lands on f, the listing begins at the address itself.
      if (produced > best) {
        best = produced;
        start = c;
        startWidths = unknown;
      }
    }
  }
  int64_t offset = start;
  ListingWidths w = startWidths;
  // Listing ends at the top of the bank instead of wrapping, so fewer than count lines may come
  // back.
  while (int(lines.size()) < count && offset <= 0xFFFF) {
    lines.push_back(line(bank | uint32_t(offset), w));
    offset += lines.back().length;
  }
  return lines;
}

std::vector<TraceLine> MachineHost::traceLines(size_t first, size_t count) const {
  std::vector<TraceLine> lines;
  if (!hasMachine()) return lines;
  // The this-> is needed: the new local is already in scope in its own initializer and would hide
  // the method.
  const MachineDebug& debug = *this->debug();
  const size_t size = debug.trace.size();
  if (size == 0) return lines;
  const bool wrapped = debug.traceCount >= size;
  const size_t held = wrapped ? size : size_t(debug.traceCount);
  // Index 0 is the oldest entry still held, so a given index moves to a later instruction as a
  // full trace goes on recording. A start beyond the held entries gives an empty list.
  for (size_t i = first; i < held && lines.size() < count; ++i) {
    const size_t index = wrapped ? size_t((i + debug.traceNext) % size) : i;
    const MachineDebug::TraceEntry& entry = debug.trace[index];
    const uint8_t bytes[4] = {entry.opcode, entry.operands[0], entry.operands[1], entry.operands[2]};
    TraceLine line;
    line.cycle = entry.cycle;
    line.instruction = iigs ? decode816(bytes, entry.address, (entry.widthBits & 2) != 0, (entry.widthBits & 4) != 0)
                            : decode6502(bytes, uint16_t(entry.address));
    line.a = entry.a;
    line.x = entry.x;
    line.y = entry.y;
    line.s = entry.sp;
    line.p = entry.p;
    line.widths = iigs ? entry.widthBits : 7;
    lines.push_back(std::move(line));
  }
  return lines;
}

// ---------------------------------------------------------------------------
// Evaluation

MachineView MachineHost::view() const {
  if (iigs) {
    MachineView v;
    iigs->debug.conditionView(v);
    return v;
  }
  return emulator ? ConditionEvaluator::viewOf(*emulator) : MachineView{};
}

bool MachineHost::evaluateCondition(const std::string& text) const {
  const MachineView v = view();
  // A view without a read function has no machine behind it, so the answer is false, the same as
  // for a condition that does not hold.
  if (!v.read) return false;
  return ConditionEvaluator::evaluate(text.c_str(), v);
}

int32_t MachineHost::evaluateExpression(const std::string& text, bool hexDefault) const {
  const MachineView v = view();
  if (!v.read) return 0;
  return ConditionEvaluator::evaluateNumeric(text.c_str(), v, hexDefault);
}

std::string MachineHost::conditionError() const {
  const char* error = ConditionEvaluator::getLastError();
  return error ? error : "";
}

// ---------------------------------------------------------------------------
// Instruction analysis and profiling

CycleCost MachineHost::cycleCost(const Instruction& instruction, const CpuState& state, bool exact) const {
  if (!hasMachine()) return {};
  const CPUVariant variant = iigs ? CPUVariant::WDC65816 : emulator->getProfile().cpuVariant;
  // The analysis reads memory through this callback as it stands now, while the registers come
  // from the state passed in. For a past instruction the two may not belong to the same moment.
  return cycleCostOf(variant, instruction, state, exact, [this](uint32_t a) { return peek(a); });
}

uint16_t MachineHost::branchTaken(const Instruction& instruction, const CpuState& state) const {
  if (!hasMachine()) return 0;
  return branchVerdictOf(instruction, state, [this](uint32_t a) { return peek(a); });
}

std::optional<EffectiveAddress> MachineHost::effectiveAddress(const Instruction& instruction,
                                                              const CpuState& state) const {
  if (!hasMachine()) return std::nullopt;
  return effectiveAddressOf(iigs != nullptr, instruction, state, [this](uint32_t a) { return peek(a); });
}

void MachineHost::setProfiling(bool on) {
  if (iigs) iigs->setCoverageEnabled(on);
  if (!emulator) return;
  emulator->addressCyclesEnabled = on;
  // The table is allocated on first use, one counter for each 16-bit address. Switching profiling
  // off and on again keeps the counts; clearProfile() is what zeroes them.
  if (on && emulator->addressCycles.size() != 65536) emulator->addressCycles.assign(65536, 0);
}

void MachineHost::clearProfile() {
  if (iigs) iigs->clearCoverage();
  if (emulator) std::fill(emulator->addressCycles.begin(), emulator->addressCycles.end(), 0u);
}

uint32_t MachineHost::profileCycles(uint32_t address) const {
  if (!emulator) return 0;
  const size_t at = address & 0xFFFF;
  // The bounds test covers the empty table before profiling was first switched on.
  return at < emulator->addressCycles.size() ? emulator->addressCycles[at] : 0;
}

bool MachineHost::wasExecuted(uint32_t address) const {
  if (iigs) {
    const uint32_t at = address & 0xFFFFFF;
    const std::vector<uint8_t>& coverage = iigs->coverage;
    // Coverage holds one bit an address, eight to a byte: $00000B is bit 3 of byte 1. Addresses
    // past the end of the table count as not executed.
    return (at >> 3) < coverage.size() && (coverage[at >> 3] >> (at & 7) & 1) != 0;
  }
  // The 8-bit machines have no coverage map here, so an address counts as executed once cycles
  // have been charged to it.
  return profileCycles(address) != 0;
}

void MachineHost::profileTotals(uint32_t& largest, uint64_t& sum) const {
  largest = 0;
  sum = 0;
  if (!emulator) return;
  // The sum is 64-bit because the 32-bit counters can together exceed what one of them holds. On a
  // IIgs alone both results stay 0.
  for (uint32_t cycles : emulator->addressCycles) {
    largest = std::max(largest, cycles);
    sum += cycles;
  }
}

}  // namespace k7m::host
