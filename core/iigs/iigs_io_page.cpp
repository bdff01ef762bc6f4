// The IIgs I/O page ($C000-$C0FF), the slot firmware space ($C100-$CFFF)
// and the interrupt sources.

#include <type_traits>

#include "core/iigs/iigs_memory.h"
#include "core/machine_profile.h"

namespace k7m::iigs {

namespace {

// Slot n has its sixteen registers at $C080 + n * 16, so $C0E0 gives 6; $C080-$C08F, the language
// card, gives 0.
int slotOfIO(uint16_t address) { return (address >> 4) & 7; }
// $C600 gives 6. Callers must test for $C800 and above themselves: $C900 would give 1 although it
// belongs to no single slot.
int slotOfRom(uint16_t address) { return (address >> 8) & 7; }
bool validSlot(int slot) { return slot >= 1 && slot <= 7; }

// The Mega II's switches behind the bank $00/$01 tables: 80STORE, RAMRD,
// RAMWRT and ALTZP (written at $C000-$C009), PAGE2 and HIRES ($C054-$C057)
// and the language card ($C080-$C08F). Any other access leaves them.
bool mayMoveLowBanks(uint16_t address, bool write) {
  const uint8_t low = static_cast<uint8_t>(address);
  return (write && low < 0x10) || (low >= 0x50 && low < 0x60) || (low >= 0x80 && low < 0x90);
}

}  // namespace

uint8_t IIgsMemory::megaIIRead(uint16_t address) {
  // The Mega II acts on the access first, because syncMap has to see the switches as this read
  // leaves them; reading $C080-$C08F can move the language card.
  const uint8_t value = megaII->read(address);
  if (mayMoveLowBanks(address, false)) syncMap();
  return value;
}

void IIgsMemory::megaIIWrite(uint16_t address, uint8_t value) {
  megaII->write(address, value);
  if (mayMoveLowBanks(address, true)) syncMap();
}

// One decoding of the register reads for both kinds of access: the
// processor's, with every side effect (Self = IIgsMemory), and the
// debugger's, with none (Self = const IIgsMemory). Registers whose read
// takes something away (the ADB's mouse and data registers) peek as 0.
template <typename Self>
uint8_t IIgsMemory::readRegister(Self& self, uint16_t address) {
  // Known at compile time, so the branches with side effects are dropped from the const version,
  // where they could not call the non-const methods.
  constexpr bool peek = std::is_const_v<Self>;
  switch (address) {
    case 0xC022:
      return self.textColour;
    case 0xC023:
      return self.vgcInterruptRegister();
    case 0xC024:
      if constexpr (peek) {
        return 0;
      } else {
        return self.adb.readMouseData();
      }
    case 0xC025: {
      // Copied before the changed bit is cleared, so the reader sees that bit once.
      const uint8_t value = self.adb.modifiers;
      if constexpr (!peek) self.adb.modifiers &= static_cast<uint8_t>(~IIgsADB::MOD_CHANGED);
      return value;
    }
    case 0xC026:
      if constexpr (peek) {
        return 0;
      } else {
        return self.adb.readData();
      }
    case 0xC027:
      return self.adb.readStatus();
    case 0xC029:
      return self.newVideo;
    case 0xC02D:
      return self.slotRomSelect;
    case 0xC02E:
      // Reading either beam counter also drops a pending scan-line interrupt; a peek leaves it up.
      if constexpr (!peek) self.scanLinePending = false;
      return self.verticalCountRegister();
    case 0xC02F:
      if constexpr (!peek) self.scanLinePending = false;
      return self.horizontalCountRegister();
    case 0xC031:
      return self.diskRegister;
    case 0xC033:
      return self.clock.data;
    case 0xC034:
      // The register is shared: clock control in the high four bits, border colour in the low
      // four.
      return static_cast<uint8_t>((self.clock.control & 0xF0) | self.borderColour);
    case 0xC035:
      return self.shadow;
    case 0xC036:
      return self.speed;
    case 0xC038:
    case 0xC039:
    case 0xC03A:
    case 0xC03B:
      if constexpr (peek) {
        return self.scc.peek(address - 0xC038);
      } else {
        return self.scc.read(address - 0xC038);
      }
    case 0xC03C:
      return self.sound.gluControl;
    case 0xC03D:
      // The GLU answers with the byte it fetched at the previous access.
      if constexpr (peek) {
        return self.sound.gluData;
      } else {
        return self.sound.readData();
      }
    case 0xC03E:
      return static_cast<uint8_t>(self.sound.gluAddress & 0xFF);
    case 0xC03F:
      return static_cast<uint8_t>(self.sound.gluAddress >> 8);
    case 0xC041:
      return self.interruptEnable;
    case 0xC046:
      return self.interruptStatusRegister();
    case 0xC068:
      return self.stateRegister();
    default:
      break;
  }
  // These addresses show the system ROM's own bytes from bank $FF rather than any register.
  if (address >= 0xC071 && address <= 0xC07F) return self.readROM(0xFF0000u | address);
  // From here up the address belongs to slots 1-7. $C080-$C08F stays below the test and goes to
  // the Mega II.
  if (address >= 0xC090) {
    if constexpr (!peek) {
      return self.readSlotRegister(address);
    } else {
      const int slot = slotOfIO(address);
      if (self.slotIOIsCard(slot)) {
        const ExpansionCard* card = self.cards[slot].get();
        // An empty slot set to its card shows the floating bus. A slot set to the built-in device
        // falls through to the Mega II below.
        return card ? card->peekIO(address & 0x0F) : self.megaII->getFloatingBusValue();
      }
    }
  }
  if constexpr (peek) {
    return self.megaII->peek(address);
  } else {
    return self.megaIIRead(address);
  }
}

uint8_t IIgsMemory::readSystemRegister(uint16_t address) { return readRegister(*this, address); }

void IIgsMemory::writeSoundControl(uint8_t value) {
  // The low four bits are the volume. The listener hears of real changes only, stamped with the
  // current cycle so that the audio can apply them at the right sample; other bits of the register
  // change without a call.
  const uint8_t before = sound.gluControl & 0x0F;
  sound.writeControl(value);
  const uint8_t after = sound.gluControl & 0x0F;
  if (after != before && volumeChanged) volumeChanged(after, cycles);
}

void IIgsMemory::writeIO(uint16_t address, uint8_t value) {
  if (address >= 0xC100) {
    if (address == 0xCFFF) expansionRomSlot = 0;
    // A card set to answer for its $Cn00 page sees the writes too: the
    // Mockingboard's 6522s are there.
    const int slot = slotOfRom(address);
    // The $C800 bound matters because slotOfRom would still name a slot for $C900. Writes to the
    // shared expansion space reach no card.
    if (address < 0xC800 && validSlot(slot) && slotRomIsCard(slot)) {
      if (ExpansionCard* card = cards[slot].get()) card->writeROM(address & 0xFF, value);
    }
    return;
  }
  switch (address) {
    case 0xC022:
      textColour = value;
      if (textColourChanged) textColourChanged(value);
      return;
    case 0xC023:
      vgcInterruptEnable = value & (VGC_SCAN_LINE_ENABLE | VGC_ONE_SECOND_ENABLE);
      return;
    case 0xC024:
    case 0xC025:
      return;
    case 0xC026:
      adb.writeCommand(value);
      return;
    case 0xC027:
      adb.writeStatus(value);
      return;
    case 0xC029:
      newVideo = value;
      if (newVideoChanged) newVideoChanged(value);
      return;
    case 0xC02D:
      // Overridden slots keep their forced bit whatever the guest writes: with mask and value both
      // 0x20, a write of 0x00 stores 0x20.
      slotRomSelect = static_cast<uint8_t>((value & ~slotOverrideMask) | (slotOverrideValue & slotOverrideMask));
      return;
    case 0xC031:
      diskRegister = value;
      // It chooses between the 3.5-inch and the 5.25-inch drives.
      dropSpeedVerdict();
      if (diskRegisterChanged) diskRegisterChanged(value);
      return;
    case 0xC032:
      // A 0 bit acknowledges its interrupt and a 1 leaves it pending, so writing 0xBF clears the
      // one-second flag alone.
      if (!(value & 0x40)) oneSecondPending = false;
      if (!(value & 0x20)) scanLinePending = false;
      return;
    case 0xC033:
      clock.data = value;
      return;
    case 0xC034:
      borderColour = value & 0x0F;
      // The strobe runs the transfer here, using the byte last stored through $C033; a read leaves
      // its result there.
      clock.writeControl(value);
      return;
    case 0xC035:
      shadow = value;
      // Shadowing decides how pages may be mapped, so the map has to follow before the next
      // access.
      syncMap();
      return;
    case 0xC036:
      speed = value;
      dropSpeedVerdict();
      return;
    case 0xC038:
    case 0xC039:
    case 0xC03A:
    case 0xC03B:
      scc.write(address - 0xC038, value);
      return;
    case 0xC03C:
      writeSoundControl(value);
      return;
    case 0xC03D:
      sound.writeData(value);
      return;
    case 0xC03E:
      sound.writeAddressLow(value);
      return;
    case 0xC03F:
      sound.writeAddressHigh(value);
      return;
    case 0xC041:
      interruptEnable = value;
      return;
    case 0xC047:
      // The write itself is the acknowledgement: the value is ignored and both flags drop
      // together.
      vblPending = false;
      quarterSecondPending = false;
      return;
    case 0xC068:
      setStateRegister(value);
      return;
    default:
      break;
  }
  if (address >= 0xC090) {
    noteMotorSwitch(address);
    return writeSlotIO(address, value);
  }
  megaIIWrite(address, value);
}

uint8_t IIgsMemory::peekIO(uint16_t address) const {
  if (address >= 0xC100) return peekSlotFirmware(address);
  return readRegister(*this, address);
}

// --- Slots ----------------------------------------------------------------

bool IIgsMemory::slotRomIsCard(int slot) const {
  if (!validSlot(slot)) return false;
  // Slot 3 follows the Mega II's SLOTC3ROM switch, so bit 3 of $C02D has no say here.
  if (slot == 3) return megaII->switches().slotC3Rom != 0;
  return (slotRomSelect >> slot) & 1;
}

void IIgsMemory::writeSlotIO(uint16_t address, uint8_t value) {
  const int slot = slotOfIO(address);
  if (!slotIOIsCard(slot)) return megaIIWrite(address, value);
  // With a card selected but none fitted, the write is lost; it does not fall back to the built-in
  // device.
  if (ExpansionCard* card = cards[slot].get()) card->writeIO(address & 0x0F, value);
}

// Finds the card that answers a $Cn00 page, or null when the caller must choose between ROM and an
// empty slot. A slot set to its card uses the fitted one. Otherwise only firmwareCardSlot may
// answer, through the Mega II's built-in card, and other slots show the system ROM.
ExpansionCard* IIgsMemory::cardForSlotRom(uint16_t address) const {
  const int slot = slotOfRom(address);
  if (!validSlot(slot)) return nullptr;
  if (slotRomIsCard(slot)) {
    ExpansionCard* card = cards[slot].get();
    return card && card->hasROM() ? card : nullptr;
  }
  if (slot != firmwareCardSlot) return nullptr;
  ExpansionCard* builtIn = megaII->getCard(slot);
  return builtIn && builtIn->hasROM() ? builtIn : nullptr;
}

ExpansionCard* IIgsMemory::cardForExpansionRom() const {
  // Slot 0 means that no card holds $C800-$CFFF. The selection is tested again at each access,
  // since $C02D may have switched the slot to internal after the card claimed the space.
  if (!validSlot(expansionRomSlot) || !slotRomIsCard(expansionRomSlot)) return nullptr;
  ExpansionCard* card = cards[expansionRomSlot].get();
  return card && card->hasExpansionROM() ? card : nullptr;
}

bool IIgsMemory::slotIsExternalAndEmpty(uint16_t address) const {
  const int slot = slotOfRom(address);
  // The firmware slot is left out, so with no card ROM to answer it reads the system ROM instead
  // of 0xFF.
  if (!validSlot(slot) || slot == firmwareCardSlot || !slotRomIsCard(slot)) return false;
  const ExpansionCard* card = cards[slot].get();
  if (card && card->hasROM()) return false;
  const ExpansionCard* builtIn = megaII->getCard(slot);
  return !builtIn || !builtIn->hasROM();
}

uint8_t IIgsMemory::readSlotFirmware(uint16_t address) {
  if (address < 0xC800) {
    if (ExpansionCard* card = cardForSlotRom(address)) {
      // Touching a card's $Cn00 page gives it the shared $C800 space. A card without expansion ROM
      // leaves the earlier owner in place.
      if (card->hasExpansionROM()) expansionRomSlot = static_cast<uint8_t>(slotOfRom(address));
      return card->readROM(address & 0xFF);
    }
    if (slotIsExternalAndEmpty(address)) return 0xFF;
    // Reading a built-in slot's ROM hands $C800-$CFFF back to the system ROM.
    expansionRomSlot = 0;
    return readROM(0xFF0000u | address);
  }
  // Released before the lookup, so this very read already comes from the system ROM.
  if (address == 0xCFFF) expansionRomSlot = 0;
  if (ExpansionCard* card = cardForExpansionRom()) return card->readExpansionROM(address - 0xC800);
  return readROM(0xFF0000u | address);
}

// Makes the same choices as readSlotFirmware but leaves expansionRomSlot alone, so a debugger
// looking at $C600 or $CFFF does not change which card owns the expansion space.
uint8_t IIgsMemory::peekSlotFirmware(uint16_t address) const {
  if (address < 0xC800) {
    if (ExpansionCard* card = cardForSlotRom(address)) return card->peekROM(address & 0xFF);
    if (slotIsExternalAndEmpty(address)) return 0xFF;
    return readROM(0xFF0000u | address);
  }
  if (ExpansionCard* card = cardForExpansionRom()) return card->readExpansionROM(address - 0xC800);
  return readROM(0xFF0000u | address);
}

std::unique_ptr<ExpansionCard> IIgsMemory::insertSlotCard(int slot, std::unique_ptr<ExpansionCard> card) {
  // A slot out of range hands the card straight back, so the caller still owns it. On success the
  // caller gets the previous card instead, or null.
  if (slot < 0 || slot > 7) return card;
  if (card) card->setMachine(APPLE_IIGS_PROFILE);
  std::unique_ptr<ExpansionCard> previous = std::move(cards[slot]);
  cards[slot] = std::move(card);
  // The claim on $C800 was the old card's; the new one must earn it through its own $Cn00 page.
  if (expansionRomSlot == slot) expansionRomSlot = 0;
  return previous;
}

std::unique_ptr<ExpansionCard> IIgsMemory::removeSlotCard(int slot) {
  if (slot < 0 || slot > 7) return nullptr;
  if (expansionRomSlot == slot) expansionRomSlot = 0;
  return std::move(cards[slot]);
}

void IIgsMemory::overrideSlot(int slot, bool internal) {
  // Slot 3 is refused because its ROM choice does not come from $C02D, which is all that the
  // override controls.
  if (!validSlot(slot) || slot == 3) return;
  const uint8_t bit = static_cast<uint8_t>(1u << slot);
  slotOverrideMask |= bit;
  slotOverrideValue = static_cast<uint8_t>(internal ? slotOverrideValue & ~bit : slotOverrideValue | bit);
  // Applies the override to the present value too, without waiting for the guest's next write.
  // Forcing slot 5 internal turns 0x60 into 0x40.
  slotRomSelect = static_cast<uint8_t>((slotRomSelect & ~slotOverrideMask) | (slotOverrideValue & slotOverrideMask));
}

// --- Interrupts -----------------------------------------------------------

uint8_t IIgsMemory::interruptStatusRegister() const {
  // Bit 7 sums up whether anything is interrupting; bits 4 and 3 show the quarter-second and
  // vertical-blank flags themselves.
  return static_cast<uint8_t>((interruptPending() ? 0x80 : 0) | (quarterSecondPending ? 0x10 : 0) |
                              (vblPending ? 0x08 : 0));
}

void IIgsMemory::tickClocks() {
  // A marker ahead of the clock (a restored state) starts its count again
  // from now rather than firing at once.
  if (lastQuarterSecond > cycles) lastQuarterSecond = cycles;
  if (lastSecond > cycles) lastSecond = cycles;
  if (elapsedCycles(cycles, lastQuarterSecond) >= QUARTER_SECOND_CYCLES) {
    // The next period is counted from this call, so a late call raises one event and leaves no
    // backlog.
    lastQuarterSecond = cycles;
    quarterSecondPending = true;
  }
  if (elapsedCycles(cycles, lastSecond) >= CLOCK_HZ) {
    lastSecond = cycles;
    oneSecondPending = true;
    // The guest's clock runs on emulated cycles, not host time, and advances whether or not the
    // one-second interrupt is enabled.
    ++clock.seconds;
  }
}

}  // namespace k7m::iigs
