#include "core/cards/parallel_card.h"

#include <cstring>

#include "core/roms/roms.h"
#include "core/state_stream.h"

namespace k7m {

namespace {

constexpr size_t SLOT_PAGE = 0x100;
constexpr uint16_t SECOND_BANK = 0x800;

}  // namespace

ParallelCard::ParallelCard() : ParallelCard(roms::ROM_PARALLEL) {}

ParallelCard::ParallelCard(std::span<const uint8_t> rom) : rom_(rom) {
  std::memset(expansionArea_, 0xFF, sizeof expansionArea_);
  reset();
  buildROM();
}

void ParallelCard::buildROM() {
  if (rom_.size() < SLOT_PAGE + sizeof romPage_) {
    std::memset(romPage_, 0xFF, sizeof romPage_);
    return;
  }
  // The image holds the page as the processor sees it with the printer
  // ready. On the card the PROM's address line 6 is wired inverted (and
  // taken from the busy line in the top quarter), so the page is kept in the
  // chip's own order and readROM puts it back.
  for (size_t i = 0; i < sizeof romPage_; ++i) romPage_[i] = rom_[SLOT_PAGE + (i ^ 0x40)];
}

uint8_t ParallelCard::readIO(uint8_t reg) {
  follow();
  switch (reg & 0x0F) {
    case 0:
      return data_;
    case 1:
    case 4:
    case 6:
      return statusWithBusy();
    case 2:
      return control_;
    case 7:
      ready_ = true;
      return STATUS_READY;
    default:
      return 0xFF;
  }
}

uint8_t ParallelCard::peekIO(uint8_t reg) const {
  follow();
  switch (reg & 0x0F) {
    case 0:
      return data_;
    case 1:
    case 4:
      return statusWithBusy();
    case 2:
      return control_;
    default:
      return 0xFF;
  }
}

void ParallelCard::writeIO(uint8_t reg, uint8_t value) {
  follow();
  switch (reg & 0x0F) {
    case 0:
      data_ = value;
      if (txCallback_) txCallback_(value);
      ready_ = false;
      busyCycles_ = BUSY_CYCLES;
      break;
    case 2:
      control_ = value;
      controlBit0_ = (value & 1) != 0;
      break;
    default:
      break;
  }
}

void ParallelCard::follow() const {
  if (!clock_) return;
  const uint64_t now = clock_();
  // A clock set back (a reset, a restored state) counts from where it is now.
  if (followed_ && now > followedTo_ && busyCycles_ > 0) {
    if (now - followedTo_ >= static_cast<uint64_t>(busyCycles_)) {
      busyCycles_ = 0;
      ready_ = true;
    } else {
      busyCycles_ -= static_cast<int>(now - followedTo_);
    }
  }
  followedTo_ = now;
  followed_ = true;
}

void ParallelCard::update(int cycles) {
  if (busyCycles_ <= 0 || cycles < 0) return;
  if (cycles >= busyCycles_) {
    busyCycles_ = 0;
    ready_ = true;
  } else {
    busyCycles_ -= cycles;
  }
}

uint8_t ParallelCard::readROM(uint8_t offset) {
  follow();
  // The PROM's address line 6 is the inverse of the page's bit 6, except in
  // the top quarter of the page, where it carries the busy line.
  bool clearA6 = (offset & 0x40) && (!(offset & 0x80) || ready_);
  uint8_t index = clearA6 ? static_cast<uint8_t>(offset & ~0x40) : static_cast<uint8_t>(offset | 0x40);
  return romPage_[index];
}

uint8_t ParallelCard::readExpansionROM(uint16_t address) { return expansionArea_[(address & 0x7FF) | expansionBank_]; }

void ParallelCard::reset() {
  data_ = 0;
  spareRegister_ = 0x50;
  control_ = 0x0C;
  controlBit0_ = true;
  busyCycles_ = 0;
  ready_ = true;
  followed_ = false;
  follow();
}

size_t ParallelCard::serialize(uint8_t* out, size_t size) const {
  return writeStateBlock(out, size, [this](StateWriter& w) { serialize(w); });
}

size_t ParallelCard::deserialize(const uint8_t* in, size_t size) {
  return readStateBlock(in, size, [this](StateReader& r) { return deserialize(r); });
}

void ParallelCard::serialize(StateWriter& out) const {
  follow();
  out.u8(data_);
  out.u8(spareRegister_);
  out.u8(control_);
  out.u8(controlBit0_ ? 1 : 0);
  out.u8(slotNumber_);
  out.u8(static_cast<uint8_t>(expansionBank_ >> 8));
  out.u8(static_cast<uint8_t>(expansionBank_ & 0xFF));
  // The printer's busy line in the block's spare room, marked so that an
  // older state (zeros) leaves the busy state as it is.
  out.u8(static_cast<uint8_t>(BUSY_STATE_SAVED | (ready_ ? 0 : BUSY_STATE_BUSY)));
  out.u8(static_cast<uint8_t>(busyCycles_));
}

bool ParallelCard::deserialize(StateReader& in) {
  uint8_t b[STATE_SIZE];
  if (!in.bytesInto(b, sizeof b)) return false;
  uint16_t bank = static_cast<uint16_t>((b[5] << 8) | b[6]);
  // The bank is combined with an 11-bit offset into a 4 KB area: any other
  // value would reach outside it.
  if (bank != 0 && bank != SECOND_BANK) return false;
  const bool busySaved = (b[7] & BUSY_STATE_SAVED) != 0;
  if (busySaved && b[8] > BUSY_CYCLES) return false;
  // The saved busy time counts from now.
  follow();
  if (busySaved) {
    ready_ = (b[7] & BUSY_STATE_BUSY) == 0;
    busyCycles_ = b[8];
  }
  data_ = b[0];
  spareRegister_ = b[1];
  control_ = b[2];
  controlBit0_ = b[3] != 0;
  slotNumber_ = b[4];
  expansionBank_ = bank;
  buildROM();
  return true;
}

}  // namespace k7m
