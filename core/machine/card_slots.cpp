#include "core/machine/card_slots.h"

#include <algorithm>
#include <cstring>

#include "core/cards/mockingboard_card.h"
#include "core/cards/parallel_card.h"
#include "core/cards/serial_port.h"
#include "core/cards/ssc_card.h"
#include "core/cpu6502.h"
#include "core/disk/disk_controller.h"
#include "core/disk/iwm.h"
#include "core/machine/machine_clock.h"
#include "core/machine_profile.h"
#include "core/mmu.h"
#include "core/roms/roms.h"

namespace k7m {

namespace {

bool keyIs(const char* key, const char* expected) {
  return key != nullptr && std::strcmp(key, expected) == 0;
}

// The IIc's built-in serial ports by their card keys; 0 for any other key.
int serialPortNumberOf(const char* key) {
  static constexpr struct {
    const char* key;
    int number;
  } PORTS[] = {{"serial1", 1}, {"serial2", 2}};
  for (const auto& port : PORTS) {
    if (keyIs(key, port.key)) return port.number;
  }
  return 0;
}

}  // namespace

CardSlots::CardSlots(const MachineProfile& profile, MMU& mmu, CPU6502& cpu) : mmu_(mmu), cpu_(cpu) {
  std::unique_ptr<DiskController> disk;
  if (keyIs(profile.slots[6].fixedCard, "iwm")) {
    disk = std::make_unique<IWM>();
  } else {
    auto card = std::make_unique<Disk2Card>();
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

  if (!profile.hasSlots && keyIs(profile.slots[4].fixedCard, "mouse")) {
    mouseIOU_ = std::make_unique<MouseIOU>();
    mouseIOU_->reset();
    mouseIOU_->onInterrupt = raiseIrq;
    mmu_.setMouseIOU(mouseIOU_.get());
  }
  if (disk) disk->setCycleCallback(cycleNow);

  fitDefaultCards(profile, std::move(disk), std::move(mockingboard));
}

CardSlots::~CardSlots() = default;

void CardSlots::fitDefaultCards(const MachineProfile& profile, std::unique_ptr<DiskController> disk,
                                std::unique_ptr<MockingboardCard> mockingboard) {
  CPU6502* processor = &cpu_;
  for (int slot = std::max(profile.firstSlot, 0); slot <= profile.lastSlot && slot < 8; ++slot) {
    const char* key = profile.slots[slot].defaultCard;
    if (keyIs(key, "disk2") || keyIs(key, "iwm")) {
      if (disk) {
        diskController_ = disk.get();
        mmu_.insertCard(slot, std::move(disk));
      }
    } else if (keyIs(key, "mockingboard")) {
      if (mockingboard) {
        mockingboard_ = mockingboard.get();
        track(*mockingboard_, true, true);
        mmu_.insertCard(slot, std::move(mockingboard));
      }
    } else if (const int number = serialPortNumberOf(key)) {
      auto port = std::make_unique<SerialPort>(number);
      port->setIRQCallback([processor]() { processor->irq(); });
      if (serialTransmit_) port->setSerialTxCallback(serialTransmit_);
      (number == 1 ? serialPort1_ : serialPort2_) = port.get();
      track(*port, false, true);
      mmu_.insertCard(slot, std::move(port));
    }
  }
  // What was not fitted waits, state and disks kept, until its slot is free.
  parkedDiskController_ = std::move(disk);
  parkedMockingboard_ = std::move(mockingboard);
}

void CardSlots::track(ExpansionCard& card, bool serviced, bool interrupts) {
  if (serviced) serviced_.push_back(&card);
  if (interrupts) interruptSources_.push_back(&card);
}

void CardSlots::loadROMs() {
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
  if (mockingboard_) mockingboard_->setMachine(profile);
  if (parkedMockingboard_) parkedMockingboard_->setMachine(profile);
}

void CardSlots::setSpeedMultiplier(int multiplier) {
  if (mockingboard_) mockingboard_->setSpeedMultiplier(multiplier);
}

SerialPort* CardSlots::serialPort(int number) const {
  return number == 1 ? serialPort1_ : number == 2 ? serialPort2_ : nullptr;
}

void CardSlots::updateMouseIOU(uint64_t now) {
  mouseIOU_->update(now, mmu_.isInVerticalBlank());
}

bool CardSlots::irqLineActive() const {
  for (const ExpansionCard* card : interruptSources_) {
    if (card->isIRQActive()) return true;
  }
  return mouseIOU_ && mouseIOU_->isIRQActive();
}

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
  serialTransmit_ = std::move(callback);
  if (ssc_) ssc_->setSerialTxCallback(serialTransmit_);
  if (serialPort1_) serialPort1_->setSerialTxCallback(serialTransmit_);
  if (serialPort2_) serialPort2_->setSerialTxCallback(serialTransmit_);
}

void CardSlots::setParallelTxCallback(ByteCallback callback) {
  parallelTransmit_ = std::move(callback);
  if (parallelCard_) parallelCard_->setParallelTxCallback(parallelTransmit_);
}

}  // namespace k7m
