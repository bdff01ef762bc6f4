// The I/O page $C000-$C0FF of the memory manager: soft switches, status
// reads, the game-port inputs, the language card and the slot I/O pages.

#include "core/game_port.h"
#include "core/mmu.h"
#include "core/soft_switch_catalogue.h"

namespace k7m {

namespace {

constexpr uint8_t status(uint8_t on, uint8_t floating) {
  return static_cast<uint8_t>((on ? 0x80 : 0x00) | (floating & 0x7F));
}

// The keyboard's latch as it stands, whether or not the guest has read
// $C000-$C00F since the key came (that read copies it into the switch
// record).
uint8_t latchNow(const MMU& mmu) {
  if (mmu.hooks.keyboardLatch != nullptr) return *mmu.hooks.keyboardLatch;
  return mmu.hooks.keyboardRead ? mmu.hooks.keyboardRead() : mmu.switches().keyboardLatch;
}

// Bits 0-6 of a status read at $C011-$C01F. The IIe's MMU and IOU, the
// IIc's and the IIgs's Mega II drive only bit 7 there; the keyboard's data
// lines drive the rest, so they hold the code of the last key. A program
// that compares the whole byte (CMP $C019 against a constant) relies on it.
// The II Plus has no such switches, and its bus floats.
uint8_t statusLowBits(const MMU& mmu) {
  return mmu.profile().hasAuxMemory ? latchNow(mmu) : mmu.getFloatingBusValue();
}

bool isStatus(uint8_t low) { return low >= 0x11 && low <= 0x1F; }

}  // namespace

void MMU::videoChanged() {
  if (hooks.videoSwitchChanged) hooks.videoSwitchChanged();
}

void MMU::setPaddleValue(int index, uint8_t value) {
  if (index >= 0 && index < 4) sw_.paddle[index] = value;
}

uint8_t MMU::getPaddleValue(int index) const { return (index >= 0 && index < 4) ? sw_.paddle[index] : 0x80; }

// $C050-$C05F act alike on a read and a write: the even address of each
// pair turns its switch off, the odd one on.
void MMU::setDisplayOrAnnunciator(uint8_t low) {
  const uint8_t on = low & 1;
  switch (low & 0x0E) {
    case 0x00:
      sw_.text = on;
      videoChanged();
      break;
    case 0x02:
      sw_.mixed = on;
      videoChanged();
      break;
    case 0x04:
      // Without 80STORE the display pages map no memory of their own.
      if (sw_.store80)
        setBankingSwitch(sw_.page2, on, LOW_MAP);
      else
        sw_.page2 = on;
      videoChanged();
      break;
    case 0x06:
      // Without 80STORE the display pages map no memory of their own.
      if (sw_.store80)
        setBankingSwitch(sw_.hires, on, LOW_MAP);
      else
        sw_.hires = on;
      videoChanged();
      break;
    case 0x08:
      sw_.an0 = on;
      break;
    case 0x0A:
      sw_.an1 = on;
      break;
    case 0x0C:
      sw_.an2 = on;
      break;
    default:
      sw_.an3 = on;
      videoChanged();
      break;
  }
}

uint8_t MMU::readSoftSwitch(uint16_t address) {
  const uint8_t low = static_cast<uint8_t>(address & 0xFF);

  // The IIc's IOU overlays nothing from $C090 on.
  if (low >= 0x90) return readSlotIO(low);

  if (mouseIOU_) {
    if (MouseIOU::handles(low, sw_.iouDis)) {
      const uint8_t value = mouseIOU_->read(low);
      return status(value & 0x80, isStatus(low) ? statusLowBits(*this) : getFloatingBusValue());
    }
    if (low >= 0x78 && low <= 0x7E) {
      const uint8_t previous = sw_.iouDis;
      sw_.iouDis = (low & 1) ? 0 : 1;
      return status(!previous, getFloatingBusValue());
    }
    if (low == 0x19 && mouseIOU_->vblIrqEnabled) {
      // With its interrupt on, the IIc reads its vertical-blank flag here:
      // set from the start of blanking until this read clears it.
      const bool flag = mouseIOU_->vblIrqFlag;
      mouseIOU_->clearVerticalBlankFlag();
      sw_.vblBar = flag ? 1 : 0;
      return status(flag, statusLowBits(*this));
    }
    if (low == 0x19 || low == 0x70) mouseIOU_->clearVerticalBlankFlag();
  }

  if (low < 0x10) return readKeyboard();
  if (low < 0x20) {
    switch (low) {
      case 0x10: {
        if (hooks.keyboardStrobe) hooks.keyboardStrobe();
        sw_.keyboardLatch &= 0x7F;
        uint8_t value = sw_.keyboardLatch & 0x7F;
        if (hooks.anyKeyDown && hooks.anyKeyDown()) value |= 0x80;
        return value;
      }
      case 0x11:
        return status(sw_.lcBank2, statusLowBits(*this));
      case 0x12:
        return status(sw_.lcReadEnable, statusLowBits(*this));
      case 0x13:
        return status(sw_.ramRd, statusLowBits(*this));
      case 0x14:
        return status(sw_.ramWrt, statusLowBits(*this));
      case 0x15:
        return status(sw_.intCxRom, statusLowBits(*this));
      case 0x16:
        return status(sw_.altZp, statusLowBits(*this));
      case 0x17:
        return status(sw_.slotC3Rom, statusLowBits(*this));
      case 0x18:
        return status(sw_.store80, statusLowBits(*this));
      case 0x19: {
        const bool high = isInVerticalBlank() == (profile_->vblHighDuringBlanking != 0);
        sw_.vblBar = high ? 1 : 0;
        return status(high, statusLowBits(*this));
      }
      case 0x1A:
        return status(sw_.text, statusLowBits(*this));
      case 0x1B:
        return status(sw_.mixed, statusLowBits(*this));
      case 0x1C:
        return status(sw_.page2, statusLowBits(*this));
      case 0x1D:
        return status(sw_.hires, statusLowBits(*this));
      case 0x1E:
        return status(sw_.altChar, statusLowBits(*this));
      default:
        return status(sw_.col80, statusLowBits(*this));
    }
  }
  if (low < 0x50) {
    if (low == 0x20) sw_.cassetteOut ^= 1;
    if (low == 0x30 && hooks.speakerToggle) hooks.speakerToggle();
    return getFloatingBusValue();
  }
  if (low < 0x60) {
    setDisplayOrAnnunciator(low);
    return getFloatingBusValue();
  }
  if (low < 0x70) {
    if (low == 0x60) return getFloatingBusValue() & 0x7F;
    if (low <= 0x63) {
      const uint8_t button = hooks.readButton ? hooks.readButton(low - 0x61) : 0;
      return status(button & 0x80, getFloatingBusValue());
    }
    if (low <= 0x67) {
      const uint64_t elapsed = cycleNow() - sw_.paddleTimerStart;
      const bool timing = elapsed < static_cast<uint64_t>(sw_.paddle[low - 0x64]) * 11;
      return status(timing, getFloatingBusValue());
    }
    return getFloatingBusValue();
  }
  if (low < 0x80) {
    if (low == 0x70) sw_.paddleTimerStart = cycleNow();
    if (low == 0x7F) return status(!sw_.an3, getFloatingBusValue());
    return getFloatingBusValue();
  }
  return handleLanguageCardSwitch(low);
}

void MMU::writeSoftSwitch(uint16_t address, uint8_t value) {
  const uint8_t low = static_cast<uint8_t>(address & 0xFF);

  if (mouseIOU_) {
    if (MouseIOU::handles(low, sw_.iouDis)) {
      mouseIOU_->write(low);
      return;
    }
    if (low >= 0x78 && low <= 0x7F) {
      sw_.iouDis = (low & 1) ? 0 : 1;
      return;
    }
  }

  if (low < 0x10) {
    if (!profile_->hasAuxMemory) return;
    const uint8_t on = low & 1;
    switch (low & 0x0E) {
      case 0x00:
        setBankingSwitch(sw_.store80, on, LOW_MAP);
        videoChanged();
        break;
      case 0x02:
        setBankingSwitch(sw_.ramRd, on, LOW_MAP);
        break;
      case 0x04:
        setBankingSwitch(sw_.ramWrt, on, LOW_MAP);
        break;
      case 0x06:
        setBankingSwitch(sw_.intCxRom, on, SLOT_MAP);
        break;
      case 0x08:
        setBankingSwitch(sw_.altZp, on, LOW_MAP | LANGUAGE_CARD_MAP);
        break;
      case 0x0A:
        sw_.slotC3Rom = on;
        break;
      case 0x0C:
        sw_.col80 = on;
        videoChanged();
        break;
      default:
        sw_.altChar = on;
        videoChanged();
        break;
    }
    return;
  }
  if (low == 0x10) {
    if (hooks.keyboardStrobe) hooks.keyboardStrobe();
    sw_.keyboardLatch &= 0x7F;
    return;
  }
  if (low == 0x30) {
    if (hooks.speakerToggle) hooks.speakerToggle();
    return;
  }
  if (low >= 0x50 && low < 0x60) {
    setDisplayOrAnnunciator(low);
    return;
  }
  if (low == 0x70) {
    sw_.paddleTimerStart = cycleNow();
    return;
  }
  if (low >= 0x80 && low < 0x90) {
    handleLanguageCardSwitchWrite(low);
    return;
  }
  if (low >= 0x90) {
    if (ExpansionCard* card = slots_[(low >> 4) - 8].get()) {
      card->writeIO(static_cast<uint8_t>(low & 0x0F), value);
    }
  }
}

uint8_t MMU::handleLanguageCardSwitch(uint8_t low) {
  const unsigned m = low & 3;
  const uint8_t wasPrewrite = sw_.lcPrewrite;
  sw_.lcBank2 = (low & 0x08) ? 0 : 1;
  sw_.lcReadEnable = (m == 0 || m == 3) ? 1 : 0;
  if (m & 1) {
    if (wasPrewrite) sw_.lcWriteEnable = 1;
    sw_.lcPrewrite = 1;
  } else {
    sw_.lcWriteEnable = 0;
    sw_.lcPrewrite = 0;
  }
  rebuildLanguageCardMap();
  return getFloatingBusValue();
}

void MMU::handleLanguageCardSwitchWrite(uint8_t low) {
  const unsigned m = low & 3;
  sw_.lcBank2 = (low & 0x08) ? 0 : 1;
  sw_.lcReadEnable = (m == 0 || m == 3) ? 1 : 0;
  if (!(m & 1)) sw_.lcWriteEnable = 0;
  sw_.lcPrewrite = 0;
  rebuildLanguageCardMap();
}

// What the processor would read, without the read's effects: the keyboard
// as it stands, the switches, the statuses with the key's code below bit 7
// where the model drives it. Whatever the floating bus would give reads 0.
uint8_t MMU::peekSoftSwitch(uint16_t address) const {
  const uint8_t low = static_cast<uint8_t>(address & 0xFF);
  const uint8_t statusLow = isStatus(low) && profile_->hasAuxMemory ? latchNow(*this) & 0x7F : 0;
  if (mouseIOU_ && MouseIOU::handles(low, sw_.iouDis)) return mouseIOU_->peek(low) | statusLow;
  if (mouseIOU_ && low == 0x19 && mouseIOU_->vblIrqEnabled) return (mouseIOU_->vblIrqFlag ? 0x80 : 0x00) | statusLow;

  auto bit = [statusLow](uint8_t on) -> uint8_t { return (on ? 0x80 : 0x00) | statusLow; };
  if (low < 0x10) return latchNow(*this);
  switch (low) {
    case 0x10: {
      uint8_t value = latchNow(*this) & 0x7F;
      if (hooks.anyKeyDown && hooks.anyKeyDown()) value |= 0x80;
      return value;
    }
    case 0x11:
      return bit(sw_.lcBank2);
    case 0x12:
      return bit(sw_.lcReadEnable);
    case 0x13:
      return bit(sw_.ramRd);
    case 0x14:
      return bit(sw_.ramWrt);
    case 0x15:
      return bit(sw_.intCxRom);
    case 0x16:
      return bit(sw_.altZp);
    case 0x17:
      return bit(sw_.slotC3Rom);
    case 0x18:
      return bit(sw_.store80);
    case 0x19:
      return bit(isInVerticalBlank() == (profile_->vblHighDuringBlanking != 0));
    case 0x1A:
      return bit(sw_.text);
    case 0x1B:
      return bit(sw_.mixed);
    case 0x1C:
      return bit(sw_.page2);
    case 0x1D:
      return bit(sw_.hires);
    case 0x1E:
      return bit(sw_.altChar);
    case 0x1F:
      return bit(sw_.col80);
    case 0x61:
    case 0x62:
    case 0x63:
      return hooks.readButton ? static_cast<uint8_t>(hooks.readButton(low - 0x61) & 0x80) : 0;
    default:
      break;
  }
  if (low >= 0x80 && low < 0x90) return sw_.lcReadEnable ? 0x80 : 0x00;
  if (low >= 0x90) {
    if (const ExpansionCard* card = slots_[(low >> 4) - 8].get()) {
      return card->peekIO(static_cast<uint8_t>(low & 0x0F));
    }
  }
  return 0;
}

uint32_t MMU::packSwitchesForState() const {
  // Bits 0-20 are those of the debugger's switch word; from bit 21 on the
  // save word keeps IOUDIS and the slot owning $C800-$CFFF instead.
  constexpr uint32_t SHARED_BITS = (1u << 21) - 1;
  uint32_t word = packSoftSwitchState(sw_, false, false, false, false) & SHARED_BITS;
  if (sw_.iouDis) word |= 1u << 21;
  word |= static_cast<uint32_t>(expansionRomOwner_ & 7) << SAVE_WORD_OWNER_SHIFT;
  return word;
}

void MMU::restoreSwitchesFromState(uint32_t word) {
  auto on = [word](int bitIndex) -> uint16_t { return (word >> bitIndex) & 1; };

  write(static_cast<uint16_t>(0xC050 + on(0)), 0);
  write(static_cast<uint16_t>(0xC052 + on(1)), 0);
  write(static_cast<uint16_t>(0xC054 + on(2)), 0);
  write(static_cast<uint16_t>(0xC056 + on(3)), 0);

  write(static_cast<uint16_t>(0xC00C + on(4)), 0);
  write(static_cast<uint16_t>(0xC00E + on(5)), 0);
  write(static_cast<uint16_t>(0xC000 + on(6)), 0);
  write(static_cast<uint16_t>(0xC002 + on(7)), 0);
  write(static_cast<uint16_t>(0xC004 + on(8)), 0);
  write(static_cast<uint16_t>(0xC006 + on(9)), 0);
  write(static_cast<uint16_t>(0xC008 + on(10)), 0);
  write(static_cast<uint16_t>(0xC00A + on(11)), 0);

  // The annunciator writes must reach the annunciators even on a IIc whose
  // IOU is enabled; the saved IOUDIS is put back at the end.
  if (profile_->hasIOUDisable) sw_.iouDis = 1;
  write(static_cast<uint16_t>(0xC058 + on(17)), 0);
  write(static_cast<uint16_t>(0xC05A + on(18)), 0);
  write(static_cast<uint16_t>(0xC05C + on(19)), 0);
  write(static_cast<uint16_t>(0xC05E + on(20)), 0);

  // The language card by reads, the way the firmware sets it. The odd
  // addresses and the write form also carry the prewrite state over, which
  // the guest's next read of an odd address depends on.
  const uint16_t group = on(14) ? 0xC080 : 0xC088;
  const bool readRam = on(13);
  const bool writeOn = on(15);
  const bool prewrite = on(16);
  if (writeOn) {
    const uint16_t odd = static_cast<uint16_t>(group + (readRam ? 3 : 1));
    read(odd);
    read(odd);
    if (!prewrite) write(odd, 0);
  } else if (prewrite) {
    // Writing off first: a single odd read leaves writing as it found it.
    read(static_cast<uint16_t>(group + (readRam ? 0 : 2)));
    read(static_cast<uint16_t>(group + (readRam ? 3 : 1)));
  } else {
    read(static_cast<uint16_t>(group + (readRam ? 0 : 2)));
  }

  // No access sets these three, yet without them a state saved while code
  // ran in $C800-$CFFF would resume into other bytes; take them as saved.
  if (profile_->hasInternalCxRom) sw_.intC8Rom = static_cast<uint8_t>(on(12));
  setExpansionRomOwner(static_cast<uint8_t>((word & SAVE_WORD_OWNER_MASK) >> SAVE_WORD_OWNER_SHIFT));
  if (profile_->hasIOUDisable) sw_.iouDis = static_cast<uint8_t>(on(21));
}

}  // namespace k7m
