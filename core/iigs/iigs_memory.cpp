/*
 * Resolves 24-bit addresses to fast RAM, the ROM image, the Mega II or the I/O page, and keeps the
 * page tables that let most plain accesses skip that work. The table builders and the slow-path
 * methods apply the same banking rules through effectiveBank, isShadowed and
 * fastLanguageCardAddress, so a rule changed in one path must hold in the other. Code that moves a
 * banking switch or the shadow register must call syncMap before the next access, or the tables
 * for banks $00/$01 go stale. The end of the code builds register values from the switches and the
 * beam, and decides whether a disk motor slows the machine.
 */
#include "core/iigs/iigs_memory.h"

#include <algorithm>
#include <bit>

#include "core/machine_profile.h"

namespace k7m::iigs {

namespace {

// One past the last 24-bit address. ROM images are aligned to end here, so a 128 KB image starts
// at $FE0000.
constexpr uint32_t ROM_TOP = 0x1000000;
constexpr uint32_t PAGES = 0x10000;

bool isMegaIIBank(uint32_t bank) { return bank == 0xE0 || bank == 0xE1; }
bool inIOPage(uint16_t offset) { return offset >= 0xC000 && offset < 0xD000; }

}  // namespace

// A partial bank at the end of fastRam is not counted as present: 1 MB plus 100 bytes gives 16
// banks. The tables are built before reset, because reset only refreshes banks $00/$01 through
// syncMap, and fastBanks_ must be set before either.
IIgsMemory::IIgsMemory(size_t fastRamBytes)
    : fastRam(std::min(fastRamBytes, MAX_FAST_RAM), 0),
      megaII(std::make_unique<MMU>(APPLE_IIE_PROFILE, MMU::LanguageCardAtReset::AllOff)),
      readMap_(std::make_unique<const uint8_t*[]>(PAGES)),
      writeMap_(std::make_unique<uint8_t*[]>(PAGES)) {
  fastBanks_ = static_cast<uint32_t>(fastRam.size() / BANK_SIZE);
  rebuildMap();
  reset();
}

IIgsMemory::~IIgsMemory() = default;

void IIgsMemory::resetRegisters() {
  shadow = 0;
  speed = 0;
  // SPEED has just changed, so the cached motor verdict must be asked for again.
  dropSpeedVerdict();
  interruptEnable = 0;
  vgcInterruptEnable = 0;
  vblPending = scanLinePending = quarterSecondPending = oneSecondPending = false;
  lastQuarterSecond = 0;
  lastSecond = 0;
  newVideo = 0;
  if (newVideoChanged) newVideoChanged(0);
  slotRomSelect = 0;
  diskRegister = 0;
  syncMap();
}

// Power-on state: clears fast RAM and the cycle counters, which warmReset leaves as they are.
void IIgsMemory::reset() {
  std::fill(fastRam.begin(), fastRam.end(), 0);
  ++superHiResWrites;
  cycles = 0;
  slowAccesses = 0;
  cycleParts = 0;
  pendingRest = 0;
  scc.reset();
  resetRegisters();
  adb.reset();
  clock.reset();
  sound.reset();
  megaII->reset();
  resetCards();
  // The sync inside resetRegisters ran before the Mega II's switches were reset, so the key is
  // compared once more.
  syncMap();
}

void IIgsMemory::warmReset() {
  resetRegisters();
  scc.reset();
  adb.warmReset();
  clock.reset();
  megaII->warmReset();
  resetCards();
  syncMap();
}

// The slots' reset line reaches every card, at power-on and at Control-Reset,
// as on the 8-bit machines; a card left alone would keep its interrupts going.
void IIgsMemory::resetCards() {
  for (auto& card : cards)
    if (card) card->reset();
}

// --- ROM ------------------------------------------------------------------

void IIgsMemory::loadROM(const uint8_t* image, size_t size) {
  // Only the pointer is kept, so the caller's image must outlive its use here. A size of 0 unloads
  // the ROM.
  rom = size ? image : nullptr;
  romSize = rom ? std::min<uint64_t>(size, ROM_TOP) : 0;
  // An image whose reset vector sits in its first bank holds its banks
  // top first.
  romBanksReversed =
      rom && romSize >= 2 * BANK_SIZE && (rom[0xFFFC] || rom[0xFFFD]) && rom[romSize - 4] == 0 && rom[romSize - 3] == 0;
  // The tables built so far show the old image.
  for (LowBanks& built : lowBanksBuilt_) built.key = 0xFFFFFFFFu;
  // A new image does not alter the map key, so syncMap would see nothing to do; both rebuilds are
  // called directly.
  rebuildRomBanks();
  rebuildLowBanks();
}

// Works from the end of the image. With 128 KB, $FF0000 gives offset $10000; when the banks are
// reversed, bank 1 of 2 becomes bank 0 and the offset becomes 0. Addresses below the image read 0.
uint8_t IIgsMemory::readROM(uint32_t address) const {
  address &= 0xFFFFFF;
  if (!rom || address < ROM_TOP - romSize) return 0;
  uint64_t offset = address + romSize - ROM_TOP;
  if (romBanksReversed) {
    const uint64_t banks = romSize / BANK_SIZE;
    const uint64_t bank = offset / BANK_SIZE;
    if (bank >= banks) return 0;
    offset = (banks - 1 - bank) * BANK_SIZE + (offset % BANK_SIZE);
  }
  return offset < romSize ? rom[offset] : 0;
}

// The page-sized counterpart of readROM, with the same bank reversal. A null result sends reads to
// readROM byte by byte, which handles a page only partly covered: an image of $180 bytes starts at
// $FFFE80, in the middle of page $FFFE.
const uint8_t* IIgsMemory::romPage(uint32_t page) const {
  const uint64_t start = static_cast<uint64_t>(page) << 8;
  const uint64_t first = ROM_TOP - romSize;
  if (start + 256 <= first) return zeroPage_.data();
  if (start < first) return nullptr;  // straddles the image's start
  uint64_t offset = start - first;
  if (romBanksReversed) {
    const uint64_t banks = romSize / BANK_SIZE;
    const uint64_t bank = offset / BANK_SIZE;
    if (bank >= banks) return nullptr;
    offset = (banks - 1 - bank) * BANK_SIZE + (offset % BANK_SIZE);
  }
  return offset + 256 <= romSize ? rom + offset : nullptr;
}

// --- The map --------------------------------------------------------------

IIgsMemory::Region IIgsMemory::regionFor(uint32_t address) const {
  const uint32_t bank = (address >> 16) & 0xFF;
  const uint16_t offset = address & 0xFFFF;
  if (isMegaIIBank(bank)) return inIOPage(offset) ? Region::IoPage : Region::MegaII;
  if (bank >= 0xF0) return Region::Rom;
  if (bank < 2 && inIOPage(offset) && !(shadow & SHADOW_IO_LC)) return Region::IoPage;
  return bankPresent(bank) ? Region::FastRam : Region::AbsentFastRam;
}

// Only bank 0 is redirected. The 80STORE tests come first because PAGE2 then overrides RAMRD and
// RAMWRT for the display pages: with 80STORE and PAGE2 on, a write to $00/0400 goes to bank 1 even
// with RAMWRT off. $2000-$3FFF needs HIRES as well, otherwise it falls through to RAMRD/RAMWRT.
uint8_t IIgsMemory::effectiveBank(uint8_t bank, uint16_t offset, bool isWrite) const {
  if (bank != 0) return bank;
  const SoftSwitches& sw = megaII->switches();
  if (sw.store80 && offset >= 0x0400 && offset < 0x0800) return sw.page2 ? 1 : 0;
  if (sw.store80 && sw.hires && offset >= 0x2000 && offset < 0x4000) return sw.page2 ? 1 : 0;
  if (offset < 0x0200 || offset >= 0xC000) return sw.altZp ? 1 : 0;
  return (isWrite ? sw.ramWrt : sw.ramRd) ? 1 : 0;
}

uint32_t IIgsMemory::fastLanguageCardAddress(uint8_t bank, uint16_t offset) const {
  // $C000-$CFFF of the bank, hidden behind the I/O page, holds LC bank 1.
  const bool lower = offset < 0xE000 && !megaII->switches().lcBank2;
  // With LC bank 1 selected, $D123 maps to $C123 of the same bank; $E000 and up never moves.
  return static_cast<uint32_t>(bank) * BANK_SIZE + (lower ? offset - 0x1000u : offset);
}

// A set SHADOW bit turns copying off, so a register of 0 shadows all these ranges. In bank 1,
// $2000-$5FFF is covered by two bits and stays shadowed while either is clear; $6000-$9FFF depends
// on the super hi-res bit alone.
bool IIgsMemory::isShadowed(uint8_t bank, uint16_t offset) const {
  if (bank == 1 && offset >= 0x2000 && offset < 0xA000 && !(shadow & SHADOW_SUPER_HIRES)) return true;
  if (bank > 1) return false;
  if (offset >= 0x0400 && offset < 0x0800) return !(shadow & SHADOW_TEXT1);
  if (bank == 0) {
    if (offset >= 0x2000 && offset < 0x4000) return !(shadow & SHADOW_HIRES1);
    if (offset >= 0x4000 && offset < 0x6000) return !(shadow & SHADOW_HIRES2);
    return false;
  }
  return offset >= 0x2000 && offset < 0x6000 && !(shadow & SHADOW_AUX_HIRES);
}

// Expects a bank already resolved by effectiveBank. The result tells the caller whether the Mega
// II was reached, so that writeSlow can charge a slow access and poke can ignore it.
bool IIgsMemory::shadowWrite(uint8_t bank, uint16_t offset, uint8_t value) {
  if (!isShadowed(bank, offset)) return false;
  beforeMegaIIWrite(offset);
  megaII->writeRAM(offset, value, bank == 1);
  return true;
}

// Must include every switch that rebuildLowBanks depends on, or a change would leave old tables in
// use. Bits 9-15 stay 0, so no real key equals the $FFFFFFFF that marks an unused entry.
uint32_t IIgsMemory::mapKey() const {
  const SoftSwitches& sw = megaII->switches();
  return (sw.store80 & 1u) | (sw.page2 & 1u) << 1 | (sw.hires & 1u) << 2 | (sw.ramRd & 1u) << 3 |
         (sw.ramWrt & 1u) << 4 | (sw.altZp & 1u) << 5 | (sw.lcReadEnable & 1u) << 6 | (sw.lcBank2 & 1u) << 7 |
         (sw.lcWriteEnable & 1u) << 8 | static_cast<uint32_t>(shadow) << 16;
}

void IIgsMemory::rebuildMap() {
  for (uint32_t bank = 2; bank < 0xF0; ++bank) {
    const uint32_t base = bank << 8;
    for (uint32_t page = 0; page < 256; ++page) {
      if (isMegaIIBank(bank)) {
        // Null although this is plain RAM in part: the access has to reach the slow path to be
        // counted.
        readMap_[base + page] = nullptr;
        writeMap_[base + page] = nullptr;
      } else if (bankPresent(bank)) {
        uint8_t* ram = fastRam.data() + (static_cast<size_t>(bank) << 16) + (page << 8);
        readMap_[base + page] = ram;
        writeMap_[base + page] = ram;
      } else {
        readMap_[base + page] = zeroPage_.data();
        writeMap_[base + page] = sinkPage_.data();
      }
    }
  }
  rebuildRomBanks();
  rebuildLowBanks();
}

void IIgsMemory::rebuildRomBanks() {
  for (uint32_t page = 0xF000; page < PAGES; ++page) {
    readMap_[page] = rom ? romPage(page) : zeroPage_.data();
    writeMap_[page] = sinkPage_.data();
  }
}

// Looks for tables already built under the current key before computing them. The saved tables
// hold raw pointers into fastRam and the ROM image, so they are valid only while neither moves;
// loadROM voids them for that reason.
void IIgsMemory::rebuildLowBanks() {
  mapKey_ = mapKey();
  for (const LowBanks& built : lowBanksBuilt_) {
    if (built.key != mapKey_) continue;
    std::copy(built.read.begin(), built.read.end(), readMap_.get());
    std::copy(built.write.begin(), built.write.end(), writeMap_.get());
    shadowedPage_ = built.shadowed;
    shadowedToAux_ = built.toAux;
    return;
  }
  const SoftSwitches& sw = megaII->switches();
  const bool ioInhibit = shadow & SHADOW_IO_LC;
  for (uint32_t bank = 0; bank < 2; ++bank) {
    for (uint32_t page = 0; page < 256; ++page) {
      const uint32_t index = (bank << 8) | page;
      const uint16_t offset = static_cast<uint16_t>(page << 8);
      const uint8_t readBank = effectiveBank(static_cast<uint8_t>(bank), offset, false);
      const uint8_t writeBank = effectiveBank(static_cast<uint8_t>(bank), offset, true);
      // Cleared first, since writeSlow trusts any non-null entry and would otherwise store through
      // a pointer from the previous setting.
      shadowedPage_[index] = nullptr;
      if (inIOPage(offset) && !ioInhibit) {
        readMap_[index] = nullptr;
        writeMap_[index] = nullptr;
        continue;
      }
      // With a single bank of fast RAM, RAMRD can point bank 0 at a bank that is not there. The
      // slow path then reads 0 and drops writes.
      if (!bankPresent(bank) || !bankPresent(readBank) || !bankPresent(writeBank)) {
        readMap_[index] = nullptr;
        writeMap_[index] = nullptr;
        continue;
      }
      uint8_t* ram = fastRam.data();
      if (offset < 0xD000 || ioInhibit) {
        readMap_[index] = ram + readBank * BANK_SIZE + offset;
        writeMap_[index] = ram + writeBank * BANK_SIZE + offset;
        // Tested on the resolved bank: with RAMWRT on, a store to $00/2000 follows bank 1's shadow
        // rules. The null write entry diverts the store to writeSlow, which updates both copies,
        // while reads stay on the fast table. One test per page is enough because the shadow
        // ranges start and end on page boundaries.
        if (isShadowed(writeBank, offset)) {
          shadowedPage_[index] = writeMap_[index];
          shadowedToAux_[index] = writeBank == 1;
          writeMap_[index] = nullptr;
        }
        continue;
      }
      // Reading and writing are chosen separately, so a page can read ROM while its writes land in
      // the RAM underneath.
      readMap_[index] = sw.lcReadEnable ? ram + fastLanguageCardAddress(readBank, offset)
                                        : (rom ? romPage(0xFF00 | page) : zeroPage_.data());
      writeMap_[index] = sw.lcWriteEnable ? ram + fastLanguageCardAddress(writeBank, offset) : sinkPage_.data();
    }
  }
  // Replaces entries in turn, so a fifth setting pushes out the one built first.
  LowBanks& built = lowBanksBuilt_[nextLowBanks_];
  nextLowBanks_ = (nextLowBanks_ + 1) % lowBanksBuilt_.size();
  built.key = mapKey_;
  std::copy(readMap_.get(), readMap_.get() + built.read.size(), built.read.begin());
  std::copy(writeMap_.get(), writeMap_.get() + built.write.size(), built.write.begin());
  built.shadowed = shadowedPage_;
  built.toAux = shadowedToAux_;
}

// --- The processor's bus --------------------------------------------------

uint8_t IIgsMemory::readSlow(uint32_t address) {
  const uint32_t bank = address >> 16;
  const uint16_t offset = address & 0xFFFF;
  if (isMegaIIBank(bank)) {
    // Counted before the read, so that banked cycles are committed and the clock is current when a
    // device looks at it.
    countSlowAccess();
    if (inIOPage(offset)) return readIO(offset);
    if (offset < 0xC000) return megaII->readRAM(offset, bank == 0xE1);
    if (megaII->switches().lcReadEnable) return megaII->readLanguageCardRAM(offset, bank == 0xE1);
    return readROM(0xFF0000u | offset);
  }
  if (bank < 2 && inIOPage(offset) && !(shadow & SHADOW_IO_LC)) {
    countSlowAccess();
    return readIO(offset);
  }
  // What is left has no side effects and costs no slow access, so the peek path can answer it.
  return peekSlow(address);
}

// Follows the same routing as readSlow but uses peekIO and counts nothing, leaving the machine's
// state as it was.
uint8_t IIgsMemory::peekSlow(uint32_t address) const {
  const uint32_t bank = address >> 16;
  const uint16_t offset = address & 0xFFFF;
  if (isMegaIIBank(bank)) {
    if (inIOPage(offset)) return peekIO(offset);
    if (offset < 0xC000) return megaII->readRAM(offset, bank == 0xE1);
    if (megaII->switches().lcReadEnable) return megaII->readLanguageCardRAM(offset, bank == 0xE1);
    return readROM(0xFF0000u | offset);
  }
  if (bank >= 0xF0) return readROM(address);
  const bool ioInhibit = shadow & SHADOW_IO_LC;
  if (bank < 2 && inIOPage(offset) && !ioInhibit) return peekIO(offset);
  if (!bankPresent(bank)) return 0;
  const uint8_t resolved = effectiveBank(static_cast<uint8_t>(bank), offset, false);
  if (!bankPresent(resolved)) return 0;
  if (offset < 0xD000 || bank > 1 || ioInhibit) return fastRam[resolved * BANK_SIZE + offset];
  if (megaII->switches().lcReadEnable) return fastRam[fastLanguageCardAddress(resolved, offset)];
  return readROM(0xFF0000u | offset);
}

void IIgsMemory::writeSlow(uint32_t address, uint8_t value) {
  const uint32_t bank = address >> 16;
  const uint16_t offset = address & 0xFFFF;
  if (bank < 2) {
    // The entry already has the write bank resolved. The byte goes to fast RAM and to the Mega II,
    // with beforeMegaIIWrite called first so that a display watcher is told while the old contents
    // are still there.
    if (uint8_t* page = shadowedPage_[address >> 8]) {
      page[offset & 0xFF] = value;
      beforeMegaIIWrite(offset);
      megaII->writeRAM(offset, value, shadowedToAux_[address >> 8]);
      countSlowAccess();
      return;
    }
  }
  if (isMegaIIBank(bank)) {
    countSlowAccess();
    if (inIOPage(offset)) return writeIO(offset, value);
    if (offset < 0xC000) {
      beforeMegaIIWrite(offset);
      return megaII->writeRAM(offset, value, bank == 0xE1);
    }
    return megaII->writeLanguageCardRAM(offset, value, bank == 0xE1);
  }
  const bool ioInhibit = shadow & SHADOW_IO_LC;
  if (bank < 2 && inIOPage(offset) && !ioInhibit) {
    countSlowAccess();
    return writeIO(offset, value);
  }
  if (bank >= 0xF0 || !bankPresent(bank)) return;
  const uint8_t resolved = effectiveBank(static_cast<uint8_t>(bank), offset, true);
  if (!bankPresent(resolved)) return;
  if (offset < 0xD000 || bank > 1 || ioInhibit) {
    fastRam[resolved * BANK_SIZE + offset] = value;
    if (bank > 1) return;
  } else {
    // The language card is never shadowed.
    if (megaII->switches().lcWriteEnable) fastRam[fastLanguageCardAddress(resolved, offset)] = value;
    return;
  }
  if (shadowWrite(resolved, offset, value)) countSlowAccess();
}

// Returns false where nothing was stored: the I/O page, ROM and absent RAM. No cycles are charged,
// but a display watcher is still told of writes to the Mega II.
bool IIgsMemory::poke(uint32_t address, uint8_t value) {
  address &= 0xFFFFFF;
  const uint32_t bank = address >> 16;
  const uint16_t offset = address & 0xFFFF;
  const bool ioInhibit = shadow & SHADOW_IO_LC;
  if (inIOPage(offset) && (isMegaIIBank(bank) || (bank < 2 && !ioInhibit))) return false;
  if (bank >= 0xF0) return false;
  const bool lcRead = megaII->switches().lcReadEnable;
  if (isMegaIIBank(bank)) {
    if (offset < 0xC000) {
      beforeMegaIIWrite(offset);
      megaII->writeRAM(offset, value, bank == 0xE1);
      return true;
    }
    if (!lcRead) return false;
    megaII->pokeLanguageCardBank(offset, value, bank == 0xE1, megaII->switches().lcBank2);
    return true;
  }
  if (!bankPresent(bank)) return false;
  const uint8_t resolved = effectiveBank(static_cast<uint8_t>(bank), offset, true);
  if (!bankPresent(resolved)) return false;
  if (offset < 0xD000 || bank > 1 || ioInhibit) {
    fastRam[resolved * BANK_SIZE + offset] = value;
    if (bank > 1) return true;
  } else {
    // Gated by read enable, not write enable: a poke works where the language card's RAM is
    // visible, even if write-protected, and is refused while ROM shows there.
    if (!lcRead) return false;
    fastRam[fastLanguageCardAddress(resolved, offset)] = value;
    return true;
  }
  shadowWrite(resolved, offset, value);
  return true;
}

// --- Registers ------------------------------------------------------------

uint8_t IIgsMemory::stateRegister() const {
  const SoftSwitches& sw = megaII->switches();
  // Bit 3 is inverted: it is set while the language card area reads ROM. ALTZP on, ROM showing and
  // LC bank 2 selected give $80 + $08 + $04 = $8C.
  return static_cast<uint8_t>((sw.altZp ? 0x80 : 0) | (sw.page2 ? 0x40 : 0) | (sw.ramRd ? 0x20 : 0) |
                              (sw.ramWrt ? 0x10 : 0) | (sw.lcReadEnable ? 0 : 0x08) | (sw.lcBank2 ? 0x04 : 0) |
                              (sw.intCxRom ? 0x01 : 0));
}

void IIgsMemory::setStateRegister(uint8_t value) {
  megaII->write((value & 0x80) ? 0xC009 : 0xC008, 0);
  megaII->write((value & 0x40) ? 0xC055 : 0xC054, 0);
  megaII->write((value & 0x20) ? 0xC003 : 0xC002, 0);
  megaII->write((value & 0x10) ? 0xC005 : 0xC004, 0);
  megaII->write((value & 0x01) ? 0xC007 : 0xC006, 0);
  // The register has no bit for write enable, so the present state is carried over into the choice
  // of language card switch. Writing $8C while writes are enabled gives select 1 and the address
  // $C081.
  const bool writeEnabled = megaII->switches().lcWriteEnable;
  uint16_t select;
  if (value & 0x08) {
    select = writeEnabled ? 1 : 2;
  } else {
    select = writeEnabled ? 3 : 0;
  }
  const uint16_t sw = static_cast<uint16_t>(((value & 0x04) ? 0xC080 : 0xC088) + select);
  // Read twice because the language card enables writing only after two reads in a row of an odd
  // switch.
  megaII->read(sw);
  megaII->read(sw);
  syncMap();
}

void IIgsMemory::askMotors() {
  // With no watched motor running, the verdict has no expiry and stands until dropSpeedVerdict or
  // a motor switch voids it.
  uint64_t until = UINT64_MAX;
  bool fast = true;
  if (slotMotorRunsUntil) {
    // Each pass clears the lowest set bit; bit 2 stands for slot 6. The earliest stop time wins:
    // motors running until cycles 5000 and 9000 hold the verdict at slow until 5000, when
    // isFastSpeed asks again.
    for (unsigned watched = speed & SPEED_MOTOR_WATCH; watched != 0; watched &= watched - 1) {
      if (const uint64_t runsUntil = slotMotorRunsUntil(4 + std::countr_zero(watched))) {
        fast = false;
        until = std::min(until, runsUntil);
      }
    }
  }
  speedVerdictFast_ = fast;
  speedVerdictUntil_ = until;
}

IIgsMemory::Beam IIgsMemory::currentBeam() const {
  if (!beamPosition) return {};
  Beam beam = beamPosition();
  beam.line = std::clamp(beam.line, 0, LINES_PER_FRAME - 1);
  beam.horizontal = std::clamp(beam.horizontal, 0, CYCLES_PER_LINE - 1);
  return beam;
}

uint8_t IIgsMemory::verticalCountRegister() const {
  const int line = currentBeam().line;
  if (line < 256) return static_cast<uint8_t>(line / 2 + 0x80);
  return static_cast<uint8_t>(((line + 506) / 2) & 0xFF);
}

uint8_t IIgsMemory::horizontalCountRegister() const {
  const Beam beam = currentBeam();
  const uint8_t count = beam.horizontal == 0 ? 0 : static_cast<uint8_t>(beam.horizontal + 63);
  return static_cast<uint8_t>(count | ((beam.line & 1) << 7));
}

}  // namespace k7m::iigs
