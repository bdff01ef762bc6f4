/*
 * Decides which byte of one memory block a processor address reaches under the current soft
 * switches, and runs the side effects of the addresses that have them. The switches, the fitted
 * cards and the owner of the $C800 window together shape the page tables, so code that changes one
 * of them must rebuild the tables it reaches before the next access. An access that finds a null
 * page goes to readSlow or writeSlow, which split the I/O page from the slot space. Debugger views
 * use the same tables, with const paths of their own where a page is null.
 */
#include "core/mmu.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "core/state_stream.h"

namespace k7m {

namespace {

constexpr uint16_t IO_PAGE = 0xC0;

}  // namespace

// Both arrays start zeroed, which matters for the ROM areas because reset doesn't clear them.
// reset runs last, since the page tables it builds point into memory_.
MMU::MMU(const MachineProfile& profile, LanguageCardAtReset languageCardAtReset)
    : profile_(&profile),
      languageCardAtReset_(languageCardAtReset),
      memory_(new uint8_t[MEMORY_SIZE]()), heat_(new uint8_t[HEAT_COUNTERS]()) {
  reset();
}

MMU::~MMU() = default;

// Shared by the cold and the warm reset. The switch record is replaced whole, so the paddle values
// and their timer are copied out first and put back. The window's owner is cleared directly, as
// the rebuildMap at the end covers the slot pages anyway.
void MMU::applySwitchReset() {
  const uint8_t paddles[4] = {sw_.paddle[0], sw_.paddle[1], sw_.paddle[2], sw_.paddle[3]};
  const uint64_t timerStart = sw_.paddleTimerStart;
  sw_ = SoftSwitches{};
  sw_.text = 1;
  sw_.iouDis = profile_->hasIOUDisable ? 1 : 0;
  if (languageCardAtReset_ == LanguageCardAtReset::RomReadBankTwoWritten) {
    sw_.lcBank2 = 1;
    sw_.lcWriteEnable = 1;
    sw_.lcPrewrite = 1;
  }
  std::memcpy(sw_.paddle, paddles, sizeof paddles);
  sw_.paddleTimerStart = timerStart;
  expansionRomOwner_ = 0;
  for (auto& card : slots_) {
    if (card) card->reset();
  }
  rebuildMap();
}

// Clears the bytes below ROM_OFFSET, which are main and auxiliary RAM and both language cards;
// loaded ROM images stay.
void MMU::reset() {
  std::memset(memory_.get(), 0, ROM_OFFSET);
  applySwitchReset();
  clock_.reset();
  clearTracking();
}

// RAM, the clock and the heat counters come through unchanged.
void MMU::warmReset() { applySwitchReset(); }

// Only a pointer to the profile is kept, so the profile must outlive its use here. The maps are
// rebuilt because the profile decides whether slots and an internal slot ROM exist.
void MMU::retime(const MachineProfile& profile) {
  profile_ = &profile;
  for (auto& card : slots_) {
    if (card) card->setMachine(profile);
  }
  rebuildMap();
}

// --- Banking -------------------------------------------------------------

bool MMU::readsAux(uint16_t address, uint8_t ramSwitch) const {
  // Callers pass ramRd or ramWrt, so the same rules serve reads and writes. With store80 on, page2
  // overrides that switch for the text page, and for $2000-$3FFF only if hires is on too. For
  // example, with store80 and page2 set but hires and ramRd clear, $0400 is auxiliary and $2000 is
  // main.
  if (address < 0x0200) return sw_.altZp;
  if (address >= 0x0400 && address < 0x0800) return sw_.store80 ? sw_.page2 : ramSwitch;
  if (address >= 0x2000 && address < 0x4000) {
    return (sw_.store80 && sw_.hires) ? sw_.page2 : ramSwitch;
  }
  return ramSwitch;
}

bool MMU::peekReadsAux(uint16_t address) const { return address < 0xC000 && readsAux(address, sw_.ramRd); }

// The address must be $D000 or above, or the subtraction wraps. Main $D123 in bank 2 gives 0x20000
// + 0x1000 + 0x123 = 0x21123. From $E000 up the bank makes no difference: $FFFF gives 0x23FFF, the
// last byte before the auxiliary card.
size_t MMU::lcOffset(uint16_t address, bool aux, bool bank2) const {
  const size_t base = aux ? LC_AUX_OFFSET : LC_MAIN_OFFSET;
  if (address < 0xE000) return base + (bank2 ? 0x1000 : 0) + (address - 0xD000);
  return base + 0x2000 + (address - 0xE000);
}

// Region by region: the side readsAux picks is the same across each of the
// zero page and stack, the text page, the hi-res page and the rest, and a
// guest flipping PAGE2 has this rebuilt at every flip.
void MMU::rebuildLowMap() {
  uint8_t* mem = memory_.get();
  struct Region {
    unsigned first;
    unsigned end;
  };
  // Ends are exclusive. Only the first address of a region is tested, so a new boundary in
  // readsAux must be added here as well.
  static constexpr Region REGIONS[] = {{0x00, 0x02}, {0x02, 0x04}, {0x04, 0x08}, {0x08, 0x20}, {0x20, 0x40}, {0x40, 0xC0}};
  for (const Region& region : REGIONS) {
    const auto address = static_cast<uint16_t>(region.first << 8);
    uint8_t* read = mem + (readsAux(address, sw_.ramRd) ? AUX_RAM_OFFSET : MAIN_RAM_OFFSET);
    uint8_t* write = mem + (readsAux(address, sw_.ramWrt) ? AUX_RAM_OFFSET : MAIN_RAM_OFFSET);
    for (unsigned page = region.first; page < region.end; ++page) {
      maps_.read[page] = read + (page << 8);
      maps_.write[page] = write + (page << 8);
    }
  }
}

void MMU::rebuildLanguageCardMap() {
  uint8_t* mem = memory_.get();
  for (unsigned page = 0xD0; page < 0x100; ++page) {
    const uint16_t address = static_cast<uint16_t>(page << 8);
    uint8_t* ram = mem + lcOffset(address, sw_.altZp, sw_.lcBank2);
    // Reading and writing are switched separately, so a guest can read ROM while its writes land
    // in the RAM at the same addresses.
    maps_.read[page] = sw_.lcReadEnable ? ram : mem + ROM_OFFSET + (address - 0xC000);
    maps_.write[page] = sw_.lcWriteEnable ? ram : nullptr;
  }
}

void MMU::rebuildSlotMap() {
  // Without slot ROM in the way the whole $C100-$CFFF range is plain
  // internal ROM with no side effect, so it can take the fast path too.
  const bool internal = !profile_->hasSlots || sw_.intCxRom;
  uint8_t* mem = memory_.get();
  maps_.read[IO_PAGE] = nullptr;
  maps_.write[IO_PAGE] = nullptr;
  for (unsigned page = 0xC1; page < 0xD0; ++page) {
    maps_.read[page] = internal ? mem + ROM_OFFSET + ((page - 0xC0) << 8) : nullptr;
    // Writes here go the slow way even over internal ROM, because $CFFF, the cards and the clock
    // react to them in writeSlow.
    maps_.write[page] = nullptr;
  }
  if (!internal) mapOwnerROMPage();
}

// Reading a card's $Cn00 page makes the card the owner of $C800-$CFFF; while
// it already is, a read of a page with no side effects changes nothing and
// can take the fast path. The slot pages are all null when this is called.
void MMU::mapOwnerROMPage() {
  const unsigned owner = expansionRomOwner_;
  // Slot 3 stays off the fast path when internal firmware answers for it, since each such read has
  // to set intC8Rom and pass through the clock.
  if (owner < 1 || owner > 7 || (owner == 3 && profile_->hasInternalCxRom)) return;
  if (const ExpansionCard* card = slots_[owner].get()) maps_.read[0xC0 + owner] = card->plainROMPage();
}

void MMU::setExpansionRomOwner(uint8_t slot) {
  // readSlotSpace calls this on every slow read of a card's page, so an unchanged owner must not
  // cost a rebuild.
  if (slot == expansionRomOwner_) return;
  expansionRomOwner_ = slot;
  rebuildSlotMap();
}

void MMU::rebuildMap() {
  rebuildLowMap();
  rebuildSlotMap();
  rebuildLanguageCardMap();
}

// The parts are MapPart bits. A switch such as altZp shapes both the low pages and the language
// card, so it needs 1 + 4 = 5.
void MMU::setBankingSwitch(uint8_t& field, uint8_t value, uint8_t parts) {
  if (field == value) return;
  field = value;
  if (parts & LOW_MAP) rebuildLowMap();
  if (parts & SLOT_MAP) rebuildSlotMap();
  if (parts & LANGUAGE_CARD_MAP) rebuildLanguageCardMap();
}

// --- Processor accesses ---------------------------------------------------

uint8_t MMU::readObserved(uint16_t address) {
  if (trackingEnabled && heat_[address] != 0xFF) ++heat_[address];
  // The watch is told a peeked value before the real read, so telling it has no side effect. Where
  // peek can only answer 0xFF, the value may differ from the one the read returns.
  if (watchEnabled && hooks.readWatch) hooks.readWatch(address, peek(address));
  if (const uint8_t* page = maps_.read[address >> 8]) return page[address & 0xFF];
  return readSlow(address);
}

void MMU::writeObserved(uint16_t address, uint8_t value) {
  // Write counters fill the second half: a write to $0400 counts at 0x10400. Counters stop at 0xFF
  // rather than wrap to zero.
  uint8_t& counter = heat_[0x10000 + address];
  if (trackingEnabled && counter != 0xFF) ++counter;
  // Called before the store, so a callback that peeks at RAM still finds the old byte.
  if (watchEnabled && hooks.writeWatch) hooks.writeWatch(address, value);
  if (uint8_t* page = maps_.write[address >> 8]) {
    page[address & 0xFF] = value;
    return;
  }
  writeSlow(address, value);
}

uint8_t MMU::readSlow(uint16_t address) {
  if ((address >> 8) == IO_PAGE) {
    // A disk read loop polls its card's registers: no switch decoding first.
    const uint8_t low = static_cast<uint8_t>(address);
    // $C0E5 becomes slot (0xE5 >> 4) - 8 = 6, register 5. The test starts at 0x90 because
    // $C080-$C08F are the language card's switches.
    if (low >= 0x90) return readSlotIO(low);
    // So does a guest waiting for a key, where no IOU overlays the keyboard.
    if (low < 0x10 && mouseIOU_ == nullptr) return readKeyboard();
    return readSoftSwitch(address);
  }
  if (address >= 0xC100 && address < 0xD000) return readSlotSpace(address);
  // No null check is needed: the low and language card rebuilds give each page outside $C000-$CFFF
  // something to read.
  return maps_.read[address >> 8][address & 0xFF];
}

// Internal ROM is tried first, then the slot's own page, then the shared $C800-$CFFF window. Reads
// of a slot page change state, because they decide who answers in the window afterwards.
uint8_t MMU::readSlotSpace(uint16_t address) {
  // Biased so that a processor address indexes it directly: $C100 lands 0x100 bytes into the ROM
  // image.
  const uint8_t* rom = memory_.get() + ROM_OFFSET - 0xC000;
  if (!profile_->hasSlots || sw_.intCxRom) return rom[address];

  if (address < 0xC800) {
    const int slot = (address >> 8) & 7;
    // Only a model with an internal Cx ROM has firmware behind slot 3; on
    // the others $C3xx belongs to whatever card is fitted there.
    if (slot == 3 && profile_->hasInternalCxRom) {
      if (sw_.slotC3Rom) return getFloatingBusValue();
      // The window now shows internal ROM until $CFFF is accessed. No rebuild is needed, as its
      // pages are already null whenever this line is reached.
      sw_.intC8Rom = 1;
      return clock_.interceptRead(address, rom[address]);
    }
    if (ExpansionCard* card = slots_[slot].get()) {
      setExpansionRomOwner(static_cast<uint8_t>(slot));
      return card->readROM(static_cast<uint8_t>(address & 0xFF));
    }
    return getFloatingBusValue();
  }

  if (sw_.intC8Rom) {
    // Fetched before the release below, so the read of $CFFF itself still returns the ROM's byte.
    const uint8_t value = rom[address];
    if (address == 0xCFFF) {
      sw_.intC8Rom = 0;
      setExpansionRomOwner(0);
    }
    return value;
  }
  if (expansionRomOwner_ >= 1 && expansionRomOwner_ <= 7) {
    ExpansionCard* card = slots_[expansionRomOwner_].get();
    // An owner without expansion ROM falls through to the floating bus, and $CFFF still releases
    // the window there.
    if (card && card->hasExpansionROM()) {
      const uint8_t value = card->readExpansionROM(static_cast<uint16_t>(address - 0xC800));
      if (address == 0xCFFF) setExpansionRomOwner(0);
      return value;
    }
  }
  if (address == 0xCFFF) {
    sw_.intC8Rom = 0;
    setExpansionRomOwner(0);
  }
  return getFloatingBusValue();
}

void MMU::writeSlow(uint16_t address, uint8_t value) {
  if ((address >> 8) == IO_PAGE) {
    writeSoftSwitch(address, value);
    return;
  }
  // Any write to $CFFF releases the window, whoever holds it; the value is dropped.
  if (address == 0xCFFF) {
    sw_.intC8Rom = 0;
    setExpansionRomOwner(0);
    return;
  }
  if (address >= 0xC100 && address < 0xC800) {
    const int slot = (address >> 8) & 7;
    // The clock is given the address alone, as the value written plays no part in its call.
    if (slot == 3) clock_.interceptWrite(address);
    if (ExpansionCard* card = slots_[slot].get()) {
      card->writeROM(static_cast<uint8_t>(address & 0xFF), value);
    }
    return;
  }
  // Writes to the rest of the window, or to a write-protected language card, find a null page here
  // too and are dropped.
  if (uint8_t* page = maps_.write[address >> 8]) page[address & 0xFF] = value;
}

// --- Debugger views -------------------------------------------------------

uint8_t MMU::peekSlotSpace(uint16_t address) const {
  const uint8_t* rom = memory_.get() + ROM_OFFSET - 0xC000;
  if (!profile_->hasSlots || sw_.intCxRom) return rom[address];
  if (address < 0xC800) {
    const int slot = (address >> 8) & 7;
    if (slot == 3 && profile_->hasInternalCxRom) return sw_.slotC3Rom ? 0xFF : rom[address];
    if (ExpansionCard* card = slots_[slot].get()) {
      return card->peekROM(static_cast<uint8_t>(address & 0xFF));
    }
    return 0xFF;
  }
  // Without intC8Rom the window shows as 0xFF, even while a card owns it.
  return sw_.intC8Rom ? rom[address] : 0xFF;
}

uint8_t MMU::peek(uint16_t address) const {
  if (const uint8_t* page = maps_.read[address >> 8]) return page[address & 0xFF];
  if ((address >> 8) == IO_PAGE) return peekSoftSwitch(address);
  return peekSlotSpace(address);
}

// Stores where a read would look, not where the processor's write would go, so a following peek
// shows the new value even if ramRd and ramWrt differ. It ignores lcWriteEnable, and returns false
// for I/O, slot space and visible ROM.
bool MMU::poke(uint16_t address, uint8_t value) {
  if (address < 0xC000) {
    writeRAM(address, value, peekReadsAux(address));
    return true;
  }
  if (address < 0xD000 || !sw_.lcReadEnable) return false;
  memory_[lcOffset(address, sw_.altZp, sw_.lcBank2)] = value;
  return true;
}

// The caller picks the side instead of altZp, but the read and bank switches still count: with
// reading off, the answer is ROM.
uint8_t MMU::readLanguageCardRAM(uint16_t address, bool aux) const {
  if (address < 0xD000) return 0xFF;
  if (sw_.lcReadEnable) return memory_[lcOffset(address, aux, sw_.lcBank2)];
  return memory_[ROM_OFFSET + (address - 0xC000)];
}

void MMU::writeLanguageCardRAM(uint16_t address, uint8_t value, bool aux) {
  if (address < 0xD000 || !sw_.lcWriteEnable) return;
  memory_[lcOffset(address, aux, sw_.lcBank2)] = value;
}

// Reaches either bank whatever the switches say, which lets serialize store both.
uint8_t MMU::peekLanguageCardBank(uint16_t address, bool aux, bool bank2) const {
  if (address < 0xD000) return 0xFF;
  return memory_[lcOffset(address, aux, bank2)];
}

void MMU::pokeLanguageCardBank(uint16_t address, uint8_t value, bool aux, bool bank2) {
  if (address < 0xD000) return;
  memory_[lcOffset(address, aux, bank2)] = value;
}

// --- ROM ------------------------------------------------------------------

void MMU::loadROM(const uint8_t* systemRom, size_t systemSize, const uint8_t* charRom, size_t charSize) {
  const uint32_t base = profile_->romLoadAddress;
  if (systemRom && systemSize > 0 && base >= 0xC000 && base <= 0xFFFF) {
    // An image loaded at $D000 can fill at most 0x3000 bytes; anything beyond $FFFF is cut off.
    const size_t length = std::min<size_t>(systemSize, 0x10000 - base);
    std::memcpy(memory_.get() + ROM_OFFSET + (base - 0xC000), systemRom, length);
  }
  if (charRom && charSize > 0) {
    const size_t length = std::min<size_t>(charSize, 0x2000);
    std::memcpy(memory_.get() + CHAR_ROM_OFFSET, charRom, length);
    normaliseCharROM(length);
  }
}

void MMU::normaliseCharROM(size_t length) {
  if (length < 8) return;
  normaliseCharacterROM(*profile_, memory_.get() + CHAR_ROM_OFFSET, std::min<size_t>(length, 0x2000));
}

// --- Slots ----------------------------------------------------------------

// The slots the model has (1-7 on every model, 0-7 on the II Plus).
bool MMU::slotInRange(int slot) const {
  // The fixed 0-7 test keeps the index inside slots_ whatever the profile holds.
  return slot >= profile_->firstSlot && slot <= profile_->lastSlot && slot >= 0 && slot <= 7;
}

// Returns the card that was replaced, but for a slot out of range it hands back the card passed
// in. Passing null empties the slot.
std::unique_ptr<ExpansionCard> MMU::insertCard(int slot, std::unique_ptr<ExpansionCard> card) {
  if (!slotInRange(slot)) return card;
  std::unique_ptr<ExpansionCard> previous = std::move(slots_[slot]);
  slots_[slot] = std::move(card);
  if (slots_[slot]) slots_[slot]->setMachine(*profile_);
  // The read map may still point at the old card's ROM page, so ownership is dropped while that
  // card is alive.
  if (expansionRomOwner_ == slot) setExpansionRomOwner(0);
  return previous;
}

std::unique_ptr<ExpansionCard> MMU::removeCard(int slot) {
  if (!slotInRange(slot)) return nullptr;
  if (expansionRomOwner_ == slot) setExpansionRomOwner(0);
  return std::move(slots_[slot]);
}

ExpansionCard* MMU::getCard(int slot) const {
  if (!slotInRange(slot)) return nullptr;
  return slots_[slot].get();
}

// --- Clock, tracking, watch -----------------------------------------------

void MMU::enableNoSlotClock(bool enabled) { clock_.setEnabled(enabled); }

bool MMU::isNoSlotClockEnabled() const { return clock_.isEnabled(); }

void MMU::clearTracking() { std::memset(heat_.get(), 0, HEAT_COUNTERS); }

void MMU::decayTracking(uint8_t amount) {
  uint8_t* counters = heat_.get();
  for (size_t i = 0; i < HEAT_COUNTERS; ++i) {
    // Stops at zero: with an amount of 3, a count of 10 becomes 7 and a count of 2 becomes 0.
    counters[i] = counters[i] > amount ? static_cast<uint8_t>(counters[i] - amount) : 0;
  }
}

// Setting callbacks doesn't arm them; they are called only while watchEnabled is true.
void MMU::setWatchpointCallbacks(std::function<void(uint16_t, uint8_t)> readWatch,
                                 std::function<void(uint16_t, uint8_t)> writeWatch) {
  hooks.readWatch = std::move(readWatch);
  hooks.writeWatch = std::move(writeWatch);
}

// --- Video scanner and floating bus ----------------------------------------

uint16_t MMU::getVideoScannerAddress(uint64_t cycle) const {
  // The lower bound of 1 keeps a profile with zero timings from dividing by zero.
  const uint64_t perLine = static_cast<uint64_t>(std::max(1, profile_->timing.cyclesPerLine));
  const uint64_t lines = static_cast<uint64_t>(std::max(1, profile_->timing.linesPerFrame));
  const uint64_t inFrame = cycle % (perLine * lines);
  const uint32_t line = static_cast<uint32_t>(inFrame / perLine);
  const uint32_t v = line < 256 ? line + 256 : static_cast<uint32_t>(line - lines + 256);

  const uint32_t h = static_cast<uint32_t>((inFrame % perLine + perLine - 25) % perLine);
  // On a 65-cycle line, h 0-39 gives 24-63 for the 40 displayed bytes. Both h 40 and h 41 give 0,
  // and the count then climbs to 23 by h 64.
  const uint32_t H = (h < 41 ? h + 24 : h + 23) & 0x3F;

  auto vbit = [v](int n) -> uint32_t { return (v >> n) & 1; };
  const uint32_t va_vc = v & 7;
  const uint32_t v0 = vbit(3), v1 = vbit(4), v2 = vbit(5), v3 = vbit(6), v4 = vbit(7);

  const bool hiresAddressing = sw_.hires && !sw_.text && !(sw_.mixed && v4 && v2);
  // With store80 on, page2 selects auxiliary memory instead of the second page.
  const bool secondPage = sw_.page2 && !sw_.store80;
  uint32_t base;
  if (hiresAddressing) {
    base = (secondPage ? 0x4000u : 0x2000u) + va_vc * 0x400u;
  } else {
    base = secondPage ? 0x0800u : 0x0400u;
  }
  const uint32_t sum = ((v3 * 0x28) + (v4 * 0x50) + (H & 0x38) + 0x68) & 0x78;
  return static_cast<uint16_t>(base + v0 * 0x80 + v1 * 0x100 + v2 * 0x200 + sum + (H & 7));
}

uint8_t MMU::getFloatingBusValue() const {
  if (!hooks.currentCycle) return 0;
  const uint16_t address = getVideoScannerAddress(hooks.currentCycle());
  bool aux;
  // The masks pick out $0400-$07FF and $2000-$3FFF.
  if (sw_.store80 && sw_.page2 && ((address & 0x7C00) == 0x0400 || (sw_.hires && (address & 0x6000) == 0x2000))) {
    aux = true;
  } else {
    aux = sw_.ramRd;
  }
  return readRAM(address, aux);
}

// With 65 cycles a line and a first blank line of 192, this turns true at cycle 12,480 of the
// frame. Without a cycle hook the cycle counts as 0.
bool MMU::isInVerticalBlank() const {
  const uint64_t perLine = static_cast<uint64_t>(std::max(1, profile_->timing.cyclesPerLine));
  const uint64_t lines = static_cast<uint64_t>(std::max(1, profile_->timing.linesPerFrame));
  const uint64_t line = (cycleNow() % (perLine * lines)) / perLine;
  return line >= static_cast<uint64_t>(profile_->timing.firstVblLine);
}

// --- Save state -------------------------------------------------------------

namespace {

// The language-card blocks in the order a save state keeps them: first
// address, length and bank.
struct LanguageCardBlock {
  uint16_t first;
  uint16_t length;
  bool bank2;
};
// Saving and loading both walk this table, so a change to its order or lengths changes the state
// format.
constexpr LanguageCardBlock LANGUAGE_CARD_BLOCKS[] = {
    {0xD000, 0x1000, false}, {0xD000, 0x1000, true}, {0xE000, 0x2000, false}};

}  // namespace

void MMU::serialize(StateWriter& out) const {
  for (bool aux : {false, true}) out.bytes(memory_.get() + (aux ? AUX_RAM_OFFSET : MAIN_RAM_OFFSET), 0x10000);
  // The address counter is 32 bits wide because the last block ends at 0x10000, which a 16-bit one
  // could never reach.
  for (bool aux : {false, true})
    for (const LanguageCardBlock& block : LANGUAGE_CARD_BLOCKS)
      for (uint32_t a = block.first; a < block.first + block.length; ++a)
        out.u8(peekLanguageCardBank(static_cast<uint16_t>(a), aux, block.bank2));
  out.u32(packSwitchesForState());
}

// Takes every piece from the reader before it stores any, so a short state returns false with the
// machine's memory and switches untouched.
bool MMU::deserialize(StateReader& in) {
  std::span<const uint8_t> ram[2];
  for (std::span<const uint8_t>& half : ram) half = in.bytes(0x10000);
  std::span<const uint8_t> languageCard[2][3];
  for (auto& side : languageCard)
    for (size_t i = 0; i < 3; ++i) side[i] = in.bytes(LANGUAGE_CARD_BLOCKS[i].length);
  const uint32_t word = in.u32();
  if (in.failed()) return false;

  // These stores name their bank explicitly, so the switches still in force from before the load
  // don't affect where the bytes go.
  for (int half = 0; half < 2; ++half)
    for (uint32_t a = 0; a < 0x10000; ++a) writeRAM(static_cast<uint16_t>(a), ram[half][a], half == 1);
  for (int side = 0; side < 2; ++side)
    for (size_t i = 0; i < 3; ++i) {
      const LanguageCardBlock& block = LANGUAGE_CARD_BLOCKS[i];
      for (uint32_t o = 0; o < block.length; ++o)
        pokeLanguageCardBank(static_cast<uint16_t>(block.first + o), languageCard[side][i][o], side == 1, block.bank2);
    }
  restoreSwitchesFromState(word);
  return true;
}

}  // namespace k7m
