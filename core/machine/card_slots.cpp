/*
 * Builds, wires and fits the expansion cards of one emulated machine, and works out when they next
 * need processor time. The constructor makes the disk controller and the Mockingboard and hands
 * them to the memory manager, while this class keeps raw pointers to what is fitted and takes
 * ownership back when it parks one of those two. Cards reach the machine through callbacks that
 * capture the processor, the memory manager or this object, so those must outlive the cards.
 * Scheduled devices answer each catch-up with the cycle at which they are next due, and the
 * earliest answer gates the next service. A card must leave the tracking lists before it is
 * destroyed.
 */
#include "core/machine/card_slots.h"

#include <algorithm>
#include <cstring>

#include "core/cards/mockingboard_card.h"
#include "core/cards/mouse_card.h"
#include "core/cards/parallel_card.h"
#include "core/cards/serial_port.h"
#include "core/cards/softcard_z80.h"
#include "core/cards/ssc_card.h"
#include "core/cards/thunderclock_card.h"
#include "core/cpu6502.h"
#include "core/disk/disk_controller.h"
#include "core/disk/iwm.h"
#include "core/disk/smartport_card.h"
#include "core/machine/machine_clock.h"
#include "core/machine_profile.h"
#include "core/mmu.h"
#include "core/roms/roms.h"

namespace k7m {

namespace {

// A null key matches nothing, so profile entries without a card can be passed in unchecked.
bool keyIs(const char* key, const char* expected) { return key != nullptr && std::strcmp(key, expected) == 0; }

// The IIc's built-in serial ports by their card keys; 0 for any other key.
int serialPortNumberOf(const char* key) {
  static constexpr struct {
    const char* key;
    int number;
  } PORTS[] = {{"serial1", 1}, {"serial2", 2}};
  for (const auto& port : PORTS) {
    if (keyIs(key, port.key)) return port.number;
  }
  // Zero doubles as false, which lets callers test and bind the number in one `if`.
  return 0;
}

}  // namespace

// The profile is kept by pointer, not copied, so it must stay alive until retime() replaces it or
// this object goes.
CardSlots::CardSlots(const MachineProfile& profile, MMU& mmu, CPU6502& cpu) : profile_(&profile), mmu_(mmu), cpu_(cpu) {
  std::unique_ptr<DiskController> disk;
  if (keyIs(profile.slots[6].fixedCard, "iwm")) {
    disk = std::make_unique<IWM>();
  } else {
    auto card = std::make_unique<Disk2Card>();
    // This pointer is set once and stays good while the card moves between its slot and the
    // parking place, because emptySlot() parks the controller instead of destroying it.
    disk2_ = card.get();
    disk = std::move(card);
  }
  auto mockingboard = std::make_unique<MockingboardCard>();
  mockingboard->setMachine(profile);

  CPU6502* processor = &cpu_;
  auto raiseIrq = [processor]() { processor->irq(); };
  auto cycleNow = [processor]() { return currentCycleOf(*processor); };
  mockingboard->setIRQCallback(raiseIrq);
  mockingboard->setCycleCallback(cycleNow);
  // A card touched in the middle of an instruction may fall due before the cycle it last gave;
  // without this hook it would wait for that older, later cycle.
  mockingboard->setHooks({[this](uint64_t due) { bringForward(due); }});

  if (!profile.hasSlots && keyIs(profile.slots[4].fixedCard, "mouse")) {
    mouseIOU_ = std::make_unique<MouseIOU>();
    mouseIOU_->reset();
    mouseIOU_->onInterrupt = raiseIrq;
    // A touch can change when the interface is next due, so the stored time is dropped and worked
    // out again after the next instruction.
    mouseIOU_->onTouched = [this]() { serveAtOnce(); };
    mmu_.setMouseIOU(mouseIOU_.get());
  }
  if (disk) disk->setCycleCallback(cycleNow);

  fitDefaultCards(profile, std::move(disk), std::move(mockingboard));
}

CardSlots::~CardSlots() = default;

void CardSlots::fitDefaultCards(const MachineProfile& profile, std::unique_ptr<DiskController> disk,
                                std::unique_ptr<MockingboardCard> mockingboard) {
  CPU6502* processor = &cpu_;
  // The bounds are clamped to 0..7 whatever the profile says, since the index goes straight into
  // its slot table.
  for (int slot = std::max(profile.firstSlot, 0); slot <= profile.lastSlot && slot < 8; ++slot) {
    const char* key = profile.slots[slot].defaultCard;
    if (keyIs(key, "disk2") || keyIs(key, "iwm")) {
      // Moving the controller out leaves `disk` null, so a second slot naming a disk card is
      // passed over. The raw pointer has to be taken before the move.
      if (disk) {
        diskController_ = disk.get();
        mmu_.insertCard(slot, std::move(disk));
      }
    } else if (keyIs(key, "mockingboard")) {
      if (mockingboard) {
        mockingboard_ = mockingboard.get();
        track(*mockingboard_, Service::Scheduled, true);
        mmu_.insertCard(slot, std::move(mockingboard));
      }
    } else if (const int number = serialPortNumberOf(key)) {
      auto port = std::make_unique<SerialPort>(number);
      port->setIRQCallback([processor]() { processor->irq(); });
      if (serialTransmit_) port->setSerialTxCallback(serialTransmit_);
      (number == 1 ? serialPort1_ : serialPort2_) = port.get();
      // The port needs no service by cycle, but it is listed as an interrupt source so that
      // irqLineActive() asks it for its level.
      track(*port, Service::None, true);
      mmu_.insertCard(slot, std::move(port));
    }
  }
  // What was not fitted waits, state and disks kept, until its slot is free.
  parkedDiskController_ = std::move(disk);
  parkedMockingboard_ = std::move(mockingboard);
}

// The lists hold non-owning pointers and do not check for duplicates, so a card is tracked once
// per fitting and untracked in emptySlot(). A new scheduled card has not yet said when it is due,
// hence the immediate service.
void CardSlots::track(ExpansionCard& card, Service service, bool interrupts) {
  if (service == Service::EveryInstruction) serviced_.push_back(&card);
  if (service == Service::Scheduled) {
    scheduled_.push_back(&card);
    serveAtOnce();
  }
  if (interrupts) interruptSources_.push_back(&card);
}

void CardSlots::untrack(const ExpansionCard* card) {
  std::erase(serviced_, card);
  std::erase(scheduled_, card);
  std::erase(interruptSources_, card);
}

// Brings each scheduled device up to `now` and keeps the earliest due cycle: answers of 5000 and
// 7200 give 5000. With nothing scheduled the result stays UINT64_MAX, so no catch-up falls due
// until serveAtOnce() or bringForward() lowers it or the clock goes back.
void CardSlots::catchUpScheduled(uint64_t now) {
  uint64_t next = UINT64_MAX;
  for (ExpansionCard* card : scheduled_) next = std::min(next, card->catchUp(now));
  if (mouseIOU_) next = std::min(next, catchUpMouseIOU(now));
  nextCatchUp_ = next;
  nextService_ = next;
  lastCatchUp_ = now;
}

void CardSlots::serviceDue(int cycles, uint64_t now) {
  // The Z80 runs the cycles of the instruction that handed it the bus, and
  // every cycle after while it holds it.
  if (softCard_ != nullptr) softCard_->update(cycles);
  if (now >= nextCatchUp_ || now < lastCatchUp_) catchUpScheduled(now);
  // Read after the Z80 has run, so a Z80 that has just given up the bus returns to the schedule at
  // once. While it holds the bus, 0 makes every later call to serviceDevices() come through here.
  nextService_ = softCard_ != nullptr && softCard_->z80Active ? 0 : nextCatchUp_;
}

// ---------------------------------------------------------------------------
// The slot registry

bool CardSlots::slotFixed(int slot) const {
  return slot >= 0 && slot < 8 && profile_->slots[slot].fixedCard != nullptr;
}

const char* CardSlots::slotCardName(int slot) const {
  // Both ranges are tested before the table is indexed: the profile's own slots and the table's
  // 0..7.
  if (slot < profile_->firstSlot || slot > profile_->lastSlot || slot < 0 || slot > 7) return CARD_KEY_INVALID;
  if (slotFixed(slot)) return profile_->slots[slot].fixedCard;
  const ExpansionCard* card = mmu_.getCard(slot);
  if (card == nullptr) return CARD_KEY_EMPTY;
  // The memory manager knows a card only by its name, so the name is mapped back to a registry
  // key; a card whose name is not in the table reads as empty.
  for (const CardTypeInfo& type : CARD_TYPES) {
    if (std::strcmp(card->getName(), type.name) == 0) return type.key;
  }
  return CARD_KEY_EMPTY;
}

bool CardSlots::isSlotEmpty(int slot) const {
  if (slot < 1 || slot > 7) return true;
  // Slot 3 is the 80-column firmware's on every model that has it, and the
  // II Plus's slot 3 is never offered either.
  if (slot == 3) return false;
  return mmu_.isSlotEmpty(slot);
}

// Follows the order of tests in setSlotCard(), so the two must change together. A key that is
// already in the slot is accepted first, before the rules that tie a card to one slot.
bool CardSlots::canSetSlotCard(int slot, const char* key) const {
  if (key == nullptr || slot < 1 || slot > 7 || slotFixed(slot)) return false;
  if (std::strcmp(slotCardName(slot), key) == 0) return true;
  if (keyIs(key, CARD_KEY_EMPTY)) return true;
  if (keyIs(key, "disk2")) return slot == 6;
  if (keyIs(key, "mockingboard")) return slot == 4;
  // These are the keys buildCard() can make; a card added there has to be added here too, or the
  // two answers will differ.
  static constexpr const char* BUILT[] = {"thunderclock", "mouse", "smartport", "softcard", "ssc", "parallel"};
  return std::any_of(std::begin(BUILT), std::end(BUILT), [key](const char* built) { return keyIs(key, built); });
}

void CardSlots::emptySlot(int slot) {
  ExpansionCard* card = mmu_.getCard(slot);
  if (card == nullptr) return;
  // Done first, while the pointer is still valid, for parked and destroyed cards alike: a parked
  // card must not be served or drive the interrupt line.
  untrack(card);
  if (card == mockingboard_) {
    mockingboard_ = nullptr;
    // The downcast is sound because the pointer was just matched against the typed one. Ownership
    // passes from the memory manager to the parking place with no copy, which keeps the card's
    // state.
    parkedMockingboard_.reset(static_cast<MockingboardCard*>(mmu_.removeCard(slot).release()));
    return;
  }
  if (card == diskController_) {
    diskController_ = nullptr;
    parkedDiskController_.reset(static_cast<DiskController*>(mmu_.removeCard(slot).release()));
    return;
  }
  // The typed pointers are cleared before the removal below drops the card, so no accessor can
  // return a dangling one.
  if (card == mouseCard_) mouseCard_ = nullptr;
  if (card == smartPort_) smartPort_ = nullptr;
  if (card == softCard_) softCard_ = nullptr;
  if (card == ssc_) ssc_ = nullptr;
  if (card == parallelCard_) parallelCard_ = nullptr;
  mmu_.removeCard(slot);
}

std::unique_ptr<ExpansionCard> CardSlots::makeBareCard(const char* key) {
  if (keyIs(key, "disk2")) return std::make_unique<Disk2Card>();
  if (keyIs(key, "iwm")) return std::make_unique<IWM>();
  if (keyIs(key, "mockingboard")) return std::make_unique<MockingboardCard>();
  if (keyIs(key, "thunderclock")) return std::make_unique<ThunderclockCard>();
  if (keyIs(key, "mouse")) return std::make_unique<MouseCard>();
  if (keyIs(key, "smartport")) return std::make_unique<SmartPortCard>();
  if (keyIs(key, "softcard")) return std::make_unique<SoftCardZ80>();
  if (keyIs(key, "ssc")) return std::make_unique<SSCCard>();
  if (keyIs(key, "parallel")) return std::make_unique<ParallelCard>();
  if (const int number = serialPortNumberOf(key)) return std::make_unique<SerialPort>(number);
  return nullptr;
}

// Sets the typed pointer and the tracking before the card is in a slot, so the caller must go on
// to insert what it gets. Disk, Mockingboard and built-in serial keys give null here.
std::unique_ptr<ExpansionCard> CardSlots::buildCard(int slot, const char* key) {
  CPU6502* cpu = &cpu_;
  MMU* mmu = &mmu_;
  auto raiseIrq = [cpu]() { cpu->irq(); };
  const auto number = static_cast<uint8_t>(slot);
  if (keyIs(key, "thunderclock")) return std::make_unique<ThunderclockCard>();
  if (keyIs(key, "mouse")) {
    auto card = std::make_unique<MouseCard>();
    card->setSlotNumber(number);
    card->setCycleCallback([cpu]() { return currentCycleOf(*cpu); });
    card->setIRQCallback(raiseIrq);
    mouseCard_ = card.get();
    track(*card, Service::Scheduled, true);
    return card;
  }
  if (keyIs(key, "smartport")) {
    auto card = std::make_unique<SmartPortCard>();
    card->setSlotNumber(number);
    card->setMemReadCallback([mmu](uint16_t a) { return mmu->read(a); });
    card->setMemWriteCallback([mmu](uint16_t a, uint8_t v) { mmu->write(a, v); });
    card->setGetA([cpu]() { return cpu->A; });
    card->setSetA([cpu](uint8_t v) { cpu->A = v; });
    card->setGetP([cpu]() { return cpu->P; });
    card->setSetP([cpu](uint8_t v) { cpu->P = v; });
    // The 6502 stack lies in page one, so the card sees full addresses: SP 0xFD reads as 0x1FD,
    // and the setter below cuts 0x1FD back to 0xFD.
    card->setGetSP([cpu]() { return static_cast<uint16_t>(0x100 | cpu->SP); });
    card->setSetSP([cpu](uint16_t v) { cpu->SP = static_cast<uint8_t>(v); });
    // The opcode fetch reads with the program counter already past it.
    card->setExecutingAt([cpu](uint16_t address) { return cpu->PC == static_cast<uint16_t>(address + 1); });
    card->setGetPC([cpu]() { return cpu->PC; });
    card->setSetPC([cpu](uint16_t v) { cpu->PC = v; });
    card->setSetX([cpu](uint8_t v) { cpu->X = v; });
    card->setSetY([cpu](uint8_t v) { cpu->Y = v; });
    card->setCycleCallback([cpu]() { return currentCycleOf(*cpu); });
    smartPort_ = card.get();
    return card;
  }
  if (keyIs(key, "softcard")) {
    auto card = std::make_unique<SoftCardZ80>();
    card->slotNumber = number;
    card->setMemReadCallback([mmu](uint16_t a) { return mmu->read(a); });
    card->setMemWriteCallback([mmu](uint16_t a, uint8_t v) { mmu->write(a, v); });
    // Idle while the 6502 runs: the run is told only when the bus changes hands.
    card->setCpuHaltCallback([this](bool halted) {
      // Zero sends the next serviceDevices() call into serviceDue(), which gives the Z80 its first
      // cycles. Handing the bus back needs nothing here, as serviceDue() works the time out
      // afresh.
      if (halted) nextService_ = 0;
    });
    softCard_ = card.get();
    return card;
  }
  if (keyIs(key, "ssc")) {
    auto card = std::make_unique<SSCCard>();
    card->setSlotNumber(number);
    card->setIRQCallback(raiseIrq);
    // setSerialTxCallback() reaches only the cards fitted when it is called, so a card built later
    // picks up the stored callback here.
    if (serialTransmit_) card->setSerialTxCallback(serialTransmit_);
    ssc_ = card.get();
    track(*card, Service::None, true);
    return card;
  }
  if (keyIs(key, "parallel")) {
    auto card = std::make_unique<ParallelCard>();
    card->setSlotNumber(number);
    card->buildROM();
    if (parallelTransmit_) card->setParallelTxCallback(parallelTransmit_);
    // The busy time counts from the start of the instruction that wrote the
    // byte, as it did when the card was counted down after every instruction.
    card->setCycleCallback([cpu]() { return cpu->totalCycles; });
    parallelCard_ = card.get();
    track(*card, Service::None, false);
    return card;
  }
  return nullptr;
}

bool CardSlots::setSlotCard(int slot, const char* key) {
  if (key == nullptr || slot < 1 || slot > 7 || slotFixed(slot)) return false;
  if (std::strcmp(slotCardName(slot), key) == 0) return true;
  // The slot is emptied before the new key is checked, so a false result from here on leaves it
  // empty. canSetSlotCard() gives the answer beforehand.
  emptySlot(slot);
  if (keyIs(key, CARD_KEY_EMPTY)) return true;
  if (keyIs(key, "disk2")) {
    if (slot != 6) return false;
    if (parkedDiskController_) {
      diskController_ = parkedDiskController_.get();
      mmu_.insertCard(slot, std::move(parkedDiskController_));
    }
    return true;
  }
  if (keyIs(key, "mockingboard")) {
    if (slot != 4) return false;
    if (parkedMockingboard_) {
      mockingboard_ = parkedMockingboard_.get();
      // Parking took the card off the lists, so it is tracked again; that also has it served after
      // the next instruction.
      track(*mockingboard_, Service::Scheduled, true);
      mmu_.insertCard(slot, std::move(parkedMockingboard_));
    }
    return true;
  }
  std::unique_ptr<ExpansionCard> card = buildCard(slot, key);
  if (!card) return false;
  mmu_.insertCard(slot, std::move(card));
  return true;
}

void CardSlots::loadROMs() {
  // Null on machines built with the IWM. The ROM reaches the card even while it is parked.
  if (disk2_) disk2_->loadROM(roms::ROM_DISK2.data(), roms::ROM_DISK2.size());
}

void CardSlots::reset() {
  if (diskController_) diskController_->reset();
  if (mouseIOU_) mouseIOU_->reset();
  if (mockingboard_) mockingboard_->reset();
}

void CardSlots::warmReset() {
  if (diskController_) diskController_->stopMotor();
}

void CardSlots::retime(const MachineProfile& profile) {
  // The mouse interface's due time was worked out from the old profile's timing, so it is
  // discarded along with it. The parked Mockingboard is told as well, so that it has the right
  // profile when it is fitted again.
  profile_ = &profile;
  serveAtOnce();
  if (mockingboard_) mockingboard_->setMachine(profile);
  if (parkedMockingboard_) parkedMockingboard_->setMachine(profile);
}

void CardSlots::setSpeedMultiplier(int multiplier) {
  if (mockingboard_) mockingboard_->setSpeedMultiplier(multiplier);
}

SerialPort* CardSlots::serialPort(int number) const {
  return number == 1 ? serialPort1_ : number == 2 ? serialPort2_ : nullptr;
}

uint64_t CardSlots::catchUpMouseIOU(uint64_t now) {
  mouseIOU_->update(now, mmu_.isInVerticalBlank());
  // Next due at the next edge of vertical blanking (as the memory map
  // places it) or when a movement interrupt may come, whichever is first.
  const MachineTiming& timing = profile_->timing;
  // The lower limits of 1 keep the frame length above zero for the modulo below.
  const uint64_t perLine = static_cast<uint64_t>(std::max(1, timing.cyclesPerLine));
  const uint64_t frame = perLine * static_cast<uint64_t>(std::max(1, timing.linesPerFrame));
  const uint64_t blankingStart = perLine * static_cast<uint64_t>(std::max(0, timing.firstVblLine));
  const uint64_t position = now % frame;
  const uint64_t edge = position < blankingStart ? now + (blankingStart - position) : now + (frame - position);
  return std::min(edge, mouseIOU_->movementDue());
}

bool CardSlots::irqLineActive() const {
  for (const ExpansionCard* card : interruptSources_) {
    if (card->isIRQActive()) return true;
  }
  // The mouse interface is not an expansion card and so is not in the list; it is asked
  // separately.
  return mouseIOU_ && mouseIOU_->isIRQActive();
}

// One device at most takes the byte; with no serial device fitted it is dropped.
void CardSlots::serialReceive(uint8_t byte) {
  // The Super Serial Card first; on the IIc the modem port before the printer port.
  if (ssc_) {
    ssc_->serialReceive(byte);
  } else if (serialPort2_) {
    serialPort2_->serialReceive(byte);
  } else if (serialPort1_) {
    serialPort1_->serialReceive(byte);
  }
}

void CardSlots::setSerialTxCallback(ByteCallback callback) {
  // Kept as well as passed on, so that a Super Serial Card fitted later gets it from buildCard().
  serialTransmit_ = std::move(callback);
  if (ssc_) ssc_->setSerialTxCallback(serialTransmit_);
  if (serialPort1_) serialPort1_->setSerialTxCallback(serialTransmit_);
  if (serialPort2_) serialPort2_->setSerialTxCallback(serialTransmit_);
}

void CardSlots::setParallelTxCallback(ByteCallback callback) {
  parallelTransmit_ = std::move(callback);
  // Only a fitted card is told now; otherwise the stored callback waits for buildCard().
  if (parallelCard_) parallelCard_->setParallelTxCallback(parallelTransmit_);
}

}  // namespace k7m
