/*
 * Emulates a serial card whose I/O registers split on bit 3 of their number: with it set an access
 * goes to the ACIA, otherwise a read returns a DIP-switch byte or 0 and a write is dropped. Serial
 * bytes and the interrupt line both run through the ACIA. The two ROM windows read one firmware
 * image, held as a span and not copied.
 */
#include "core/cards/ssc_card.h"

#include <cstring>

#include "core/roms/roms.h"
#include "core/state_stream.h"

namespace k7m {

namespace {

constexpr uint8_t ACIA_SELECT = 0x08;
constexpr size_t ACIA_OFFSET = 4;
constexpr size_t SSC_SLOT_PAGE = 0x700;

}  // namespace

SSCCard::SSCCard() : SSCCard(roms::ROM_SSC) {}

SSCCard::SSCCard(std::span<const uint8_t> rom) : rom_(rom) {
  acia_.reset();
  // Only a rise of the line is passed on. irqCallback_ is tested at the time of the call, so it
  // can be set after construction.
  acia_.setIRQCallback([this](bool level) {
    if (level && irqCallback_) irqCallback_();
  });
  reset();
}

uint8_t SSCCard::switchRegister(uint8_t reg) const {
  switch (reg & 7) {
    case 1:
      return dipSwitch1_;
    case 2:
      return dipSwitch2_;
    default:
      return 0;
  }
}

// Register 0x0D has bit 3 set and reads ACIA register 1; plain register 1 reads the first switch
// byte.
uint8_t SSCCard::readIO(uint8_t reg) { return (reg & ACIA_SELECT) ? acia_.read(reg & 3) : switchRegister(reg); }

uint8_t SSCCard::peekIO(uint8_t reg) const { return (reg & ACIA_SELECT) ? acia_.peek(reg & 3) : switchRegister(reg); }

void SSCCard::writeIO(uint8_t reg, uint8_t value) {
  if (reg & ACIA_SELECT) acia_.write(reg & 3, value);
}

uint8_t SSCCard::readROM(uint8_t offset) {
  // This one check covers the page, as the highest index is 0x700 + 0xFF = 0x7FF.
  if (rom_.size() < ROM_SIZE) return 0xFF;
  return rom_[SSC_SLOT_PAGE + offset];
}

uint8_t SSCCard::readExpansionROM(uint16_t offset) {
  if (offset >= rom_.size()) return 0xFF;
  return rom_[offset];
}

void SSCCard::reset() { acia_.reset(); }

void SSCCard::setSerialTxCallback(TxCallback fn) { acia_.setTxCallback(std::move(fn)); }

size_t SSCCard::serialize(uint8_t* out, size_t size) const {
  return writeStateBlock(out, size, [this](StateWriter& w) { serialize(w); });
}

size_t SSCCard::deserialize(const uint8_t* in, size_t size) {
  return readStateBlock(in, size, [this](StateReader& r) { return deserialize(r); });
}

void SSCCard::serialize(StateWriter& out) const {
  out.u8(dipSwitch1_);
  out.u8(dipSwitch2_);
  out.u8(slotNumber_);
  // Fills the header to four bytes; deserialize must read it to reach the ACIA's part.
  out.u8(0);
  acia_.serialize(out);
}

bool SSCCard::deserialize(StateReader& in) {
  const uint8_t switch1 = in.u8();
  const uint8_t switch2 = in.u8();
  const uint8_t slot = in.u8();
  in.u8();
  // The ACIA checks its part in full before it takes any of it, so a
  // refused block leaves the whole card as it was.
  if (in.failed() || !acia_.deserialize(in)) return false;
  dipSwitch1_ = switch1;
  dipSwitch2_ = switch2;
  slotNumber_ = slot;
  return true;
}

}  // namespace k7m
