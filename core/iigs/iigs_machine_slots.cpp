// The IIgs's slots 1-7 and the host's serial and printer streams.
#include <algorithm>
#include <array>
#include <string_view>

#include "core/cards/mockingboard_card.h"
#include "core/cards/mouse_card.h"
#include "core/cards/parallel_card.h"
#include "core/cards/ssc_card.h"
#include "core/cards/thunderclock_card.h"
#include "core/disk/smartport_card.h"
#include "core/iigs/iigs_machine.h"

namespace k7m::iigs {

namespace {

// Fits cards into slots 1-7 by key and connects them to the processor, the clock and the host's
// streams. setSlotCard has buildSlotCard make and wire a card, gives it to the memory, which owns
// it, and then has refreshFittedCards rebuild the machine's plain pointers to the cards. Those
// lists decide which cards are served at every instruction and which when they say they are due.
// The host's callbacks are kept in the machine, so they reach cards fitted before or after they
// were set.
struct CardKey {
  std::string_view key;
  std::string_view name;
};

constexpr std::array<CardKey, 6> CARD_KEYS = {{
    {"mockingboard", "Mockingboard"},
    {"mouse", "Mouse"},
    {"smartport", "SmartPort"},
    {"ssc", "Super Serial Card"},
    {"parallel", "Parallel Card"},
    {"thunderclock", "Thunderclock"},
}};

constexpr std::string_view EMPTY_KEY = "empty";

// Cards with nothing to do as time passes.
bool keepsNoTime(std::string_view name) {
  return name == "SmartPort" || name == "Super Serial Card" || name == "Thunderclock";
}

bool validSlot(int slot) { return slot >= 1 && slot <= 7; }

}  // namespace

// Answers null for an unknown key. The callbacks capture the machine and look up its processor and
// memory when called, so the card must not outlive the machine.
std::unique_ptr<ExpansionCard> IIgsMachine::buildSlotCard(int slot, const std::string& key) {
  const auto number = static_cast<uint8_t>(slot);
  auto raiseIrq = [this] { cpu->irq(); };
  auto cycleNow = [this] { return memory->cycles; };
  if (key == "mockingboard") {
    auto card = std::make_unique<MockingboardCard>();
    card->setIRQCallback(raiseIrq);
    card->setCycleCallback(cycleNow);
    // A 6522 hands its rising edge to the processor when it is brought up
    // to date, which then takes it before the next instruction: a timer
    // set going in the middle of one may be due at its end.
    card->setHooks({[this](uint64_t due) {
      // Both deadlines can only move earlier here. Lowering devicesDue_ too is what ends a stretch
      // already running in time for the card.
      nextCardCatchUp_ = std::min(nextCardCatchUp_, due);
      devicesDue_ = std::min(devicesDue_, due);
    }});
    return card;
  }
  if (key == "mouse") {
    auto card = std::make_unique<MouseCard>();
    card->setSlotNumber(number);
    card->setCycleCallback(cycleNow);
    card->setIRQCallback(raiseIrq);
    return card;
  }
  if (key == "thunderclock") return std::make_unique<ThunderclockCard>();
  if (key == "ssc") {
    auto card = std::make_unique<SSCCard>();
    card->setSlotNumber(number);
    card->setIRQCallback(raiseIrq);
    // The slot number is captured so that the host learns which card sent the byte. Without a host
    // callback the card is left unconnected until setSerialTxCallback finds it.
    if (serialTx) card->setSerialTxCallback([this, slot](uint8_t byte) { serialTx(slot, byte); });
    return card;
  }
  if (key == "parallel") {
    auto card = std::make_unique<ParallelCard>();
    card->setSlotNumber(number);
    card->buildROM();
    if (parallelTx) card->setParallelTxCallback(parallelTx);
    return card;
  }
  if (key == "smartport") {
    // A card in a slot moves data through bank $00 only, unlike the
    // built-in one.
    auto card = std::make_unique<SmartPortCard>();
    card->setSlotNumber(number);
    card->setMemReadCallback([this](uint16_t address) { return memory->read(address); });
    card->setMemWriteCallback([this](uint16_t address, uint8_t value) { memory->write(address, value); });
    // The card works with 8-bit values: it sees only the low byte of A, and what it stores in A, X
    // or Y is widened with zeros.
    card->setGetA([this] { return static_cast<uint8_t>(cpu->a); });
    card->setSetA([this](uint8_t value) { cpu->a = value; });
    card->setGetP([this] { return cpu->p; });
    card->setSetP([this](uint8_t value) { cpu->setP(value); });
    card->setGetSP([this] { return cpu->sp; });
    card->setSetSP([this](uint16_t value) { cpu->sp = value; });
    card->setGetPC([this] { return cpu->pc; });
    card->setSetPC([this](uint16_t value) { cpu->pc = value; });
    card->setSetX([this](uint8_t value) { cpu->x = value; });
    card->setSetY([this](uint8_t value) { cpu->y = value; });
    card->setExecutingAt([this](uint16_t address) { return cpu->pc == address; });
    card->setCycleCallback(cycleNow);
    return card;
  }
  return nullptr;
}

bool IIgsMachine::setSlotCard(int slot, const std::string& key) {
  if (!validSlot(slot)) return false;
  if (key.empty() || key == EMPTY_KEY) {
    memory->removeSlotCard(slot);
  } else {
    // Built before the slot is touched, so an unknown key leaves the present card in place.
    std::unique_ptr<ExpansionCard> card = buildSlotCard(slot, key);
    if (!card) return false;
    memory->insertSlotCard(slot, std::move(card));
  }
  // Needed after a removal as much as after an insertion: the lists hold plain pointers, which
  // would otherwise still lead to the card that was there.
  refreshFittedCards();
  return true;
}

std::string IIgsMachine::getSlotCardName(int slot) const {
  const ExpansionCard* card = validSlot(slot) ? memory->cards[static_cast<size_t>(slot)].get() : nullptr;
  if (card) {
    const std::string_view name = card->getName();
    // Turns the card's reported name back into the key that setSlotCard takes. An invalid slot, an
    // empty one and a card with a name not in the table all answer "empty".
    for (const CardKey& entry : CARD_KEYS) {
      if (entry.name == name) return std::string(entry.key);
    }
  }
  return std::string(EMPTY_KEY);
}

bool IIgsMachine::isSlotInternal(int slot) const {
  // Slot 3 and numbers outside 1-7 count as internal whatever the register says. For the others a
  // clear bit means internal: with $80, slot 7 is not internal and slot 6 is.
  if (!validSlot(slot) || slot == 3) return true;
  return (memory->slotRomSelect & (1u << slot)) == 0;
}

void IIgsMachine::setSlotInternal(int slot, bool internal) { memory->overrideSlot(slot, internal); }

void IIgsMachine::refreshFittedCards() {
  fittedCards.clear();
  servicedCards_.clear();
  scheduledCards_.clear();
  // Zero makes the cards and devices due after the next instruction, so deadlines worked out for
  // the former set of cards are not relied on.
  nextCardCatchUp_ = 0;
  devicesDue_ = 0;
  mockingboard = nullptr;
  for (int slot = 1; slot <= 7; ++slot) {
    ExpansionCard* card = memory->cards[static_cast<size_t>(slot)].get();
    if (!card) continue;
    fittedCards.push_back(card);
    const std::string_view name = card->getName();
    if (name == "Mockingboard") {
      // The cast rests on the name alone, so no other card type may report "Mockingboard".
      mockingboard = static_cast<MockingboardCard*>(card);
      scheduledCards_.push_back(card);
    } else if (!keepsNoTime(name)) {
      servicedCards_.push_back(card);
    }
  }
}

void IIgsMachine::setSerialTxCallback(std::function<void(int, uint8_t)> callback) {
  // Stored first, because the callbacks given to the cards and the serial chip call through this
  // member rather than holding the function themselves.
  serialTx = std::move(callback);
  for (int slot = 1; slot <= 7; ++slot) {
    if (getSlotCardName(slot) != "ssc") continue;
    auto* card = static_cast<SSCCard*>(memory->cards[static_cast<size_t>(slot)].get());
    if (serialTx) {
      card->setSerialTxCallback([this, slot](uint8_t byte) { serialTx(slot, byte); });
    } else {
      // Disconnected rather than left in place, since calling an empty std::function throws.
      card->setSerialTxCallback(nullptr);
    }
  }
  if (serialTx) {
    // Channel A is the printer port (1), channel B the modem port (2).
    memory->scc.setTxCallback([this](int channel, uint8_t byte) {
      // The ports share their numbers with the slots, so the host sees 1 both for channel A and
      // for a serial card in slot 1.
      serialTx(channel == IIgsSCC::CHANNEL_A ? 1 : 2, byte);
    });
  } else {
    memory->scc.setTxCallback(nullptr);
  }
}

void IIgsMachine::setParallelTxCallback(std::function<void(uint8_t)> callback) {
  parallelTx = std::move(callback);
  for (int slot = 1; slot <= 7; ++slot) {
    if (getSlotCardName(slot) == "parallel")
      static_cast<ParallelCard*>(memory->cards[static_cast<size_t>(slot)].get())->setParallelTxCallback(parallelTx);
  }
}

// Bytes from the host go to channel B, the modem port, and not to a serial card in a slot.
void IIgsMachine::serialReceive(uint8_t byte) { memory->scc.receiveByte(IIgsSCC::CHANNEL_B, byte); }

}  // namespace k7m::iigs
