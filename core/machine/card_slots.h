#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/expansion_card.h"
#include "core/game_port.h"

namespace k7m {

class CPU6502;
class DiskController;
class Disk2Card;
class MMU;
class MockingboardCard;
class MouseCard;
class ParallelCard;
class SerialPort;
class SmartPortCard;
class SoftCardZ80;
class SSCCard;
struct MachineProfile;

// The cards of one 8-bit machine and what the machine does with them: it
// builds the disk controller and the Mockingboard once and fits the
// profile's default cards (the memory manager owns what is fitted), keeps the
// typed references it drives, parks the disk controller and Mockingboard
// while their slot holds something else, answers the interrupt line, serves
// the cards that follow the processor's cycles, and carries the host's serial
// and parallel byte streams to the cards that send and receive them.
class CardSlots {
 public:
  using ByteCallback = std::function<void(uint8_t)>;

  CardSlots(const MachineProfile& profile, MMU& mmu, CPU6502& cpu);
  ~CardSlots();
  CardSlots(const CardSlots&) = delete;
  CardSlots& operator=(const CardSlots&) = delete;

  void loadROMs();
  void reset();
  void warmReset();
  void retime(const MachineProfile& profile);
  void setSpeedMultiplier(int multiplier);

  DiskController* diskController() const { return diskController_; }
  MockingboardCard* mockingboard() const { return mockingboard_; }
  MouseIOU* mouseIOU() const { return mouseIOU_.get(); }
  SerialPort* serialPort(int number) const;
  // The Z-80 SoftCard, whose processor can take the bus from the 6502.
  SoftCardZ80* softCard() const { return softCard_; }
  MouseCard* mouseCard() const { return mouseCard_; }
  SmartPortCard* smartPortCard() const { return smartPort_; }
  SSCCard* ssc() const { return ssc_; }
  ParallelCard* parallelCard() const { return parallelCard_; }

  // The slot registry. A slot the model fixes reports its fixed key and
  // cannot be changed; the disk controller and the Mockingboard are parked,
  // disks and registers kept, while their slot holds something else.
  const char* slotCardName(int slot) const;
  bool isSlotEmpty(int slot) const;
  bool setSlotCard(int slot, const char* key);
  // Whether setSlotCard(slot, key) would succeed, changing nothing.
  bool canSetSlotCard(int slot, const char* key) const;
  // A bare card of the class a key names, unwired, for checking a saved
  // state block before the live card takes it; null for keys without one.
  static std::unique_ptr<ExpansionCard> makeBareCard(const char* key);

  // The OR of the interrupt outputs of every fitted device.
  bool irqLineActive() const;

  // After every instruction (or cycle the 6502 is held off the bus): the
  // cards that count the processor's cycles, the SoftCard's Z80 while it
  // holds the bus, and the devices that keep their own time (the scheduled
  // cards and the IIc's mouse interface) once they are due.
  void serviceDevices(int cycles, uint64_t now) {
    for (ExpansionCard* card : serviced_) card->update(cycles);
    // A clock set back (a reset, a restored state) serves them at once.
    if (now >= nextService_ || now < lastCatchUp_) [[unlikely]]
      serviceDue(cycles, now);
  }
  // The scheduled devices are served after the next instruction: the host
  // may have changed them (a restored state, a new video standard, mouse
  // input) since they said when they would next be due.
  void serveAtOnce() {
    nextCatchUp_ = 0;
    nextService_ = 0;
  }
  // A card touched mid-instruction is due by `due`, perhaps sooner than its
  // last catch-up said.
  void bringForward(uint64_t due) {
    nextCatchUp_ = std::min(nextCatchUp_, due);
    nextService_ = std::min(nextService_, due);
  }

  // Whether serviceDevices has nothing to do after an instruction that ends
  // before `nextCatchUp()`: no card counts single instructions and the clock
  // has not been set back behind the last catch-up.
  bool quietBefore(uint64_t now) const { return serviced_.empty() && now >= lastCatchUp_; }
  // The earliest cycle after which serviceDevices has work: a scheduled card
  // due, or the Z80 holding the bus (at once). A card touched in the middle
  // of an instruction may bring it forward, as does the 6502 handing the
  // bus to the Z80.
  const uint64_t& nextCatchUp() const { return nextService_; }
  // The earliest cycle a scheduled device is due, whoever holds the bus.
  uint64_t nextScheduledCatchUp() const { return nextCatchUp_; }

  // The host's byte streams.
  void serialReceive(uint8_t byte);
  void setSerialTxCallback(ByteCallback callback);
  void setParallelTxCallback(ByteCallback callback);

 private:
  // Brings the IIc's mouse interface up to `now`; answers when it is next due.
  uint64_t catchUpMouseIOU(uint64_t now);
  void catchUpScheduled(uint64_t now);
  // The Z80's share of the cycles just run, then the scheduled devices if due.
  void serviceDue(int cycles, uint64_t now);
  void fitDefaultCards(const MachineProfile& profile, std::unique_ptr<DiskController> disk,
                       std::unique_ptr<MockingboardCard> mockingboard);
  // Wiring of a fitted card: whether it is served every instruction (or
  // scheduled: brought up to date when it says it is due) and whether it
  // drives the interrupt line.
  enum class Service { None, EveryInstruction, Scheduled };
  void track(ExpansionCard& card, Service service, bool interrupts);
  void untrack(const ExpansionCard* card);
  // Empties a slot: the disk controller and Mockingboard are parked, any
  // other card is destroyed.
  void emptySlot(int slot);
  std::unique_ptr<ExpansionCard> buildCard(int slot, const char* key);
  bool slotFixed(int slot) const;

  const MachineProfile* profile_;

  MMU& mmu_;
  CPU6502& cpu_;

  DiskController* diskController_ = nullptr;
  Disk2Card* disk2_ = nullptr;
  MockingboardCard* mockingboard_ = nullptr;
  SerialPort* serialPort1_ = nullptr;
  SerialPort* serialPort2_ = nullptr;
  // Fitted only through the slot registry.
  SSCCard* ssc_ = nullptr;
  ParallelCard* parallelCard_ = nullptr;
  SoftCardZ80* softCard_ = nullptr;
  MouseCard* mouseCard_ = nullptr;
  SmartPortCard* smartPort_ = nullptr;
  std::unique_ptr<MouseIOU> mouseIOU_;

  std::vector<ExpansionCard*> serviced_;
  std::vector<ExpansionCard*> scheduled_;
  // The earliest cycle a scheduled card asked to be brought up to date by.
  uint64_t nextCatchUp_ = 0;
  // nextCatchUp_, or 0 while the Z80 holds the bus or has just been handed it.
  uint64_t nextService_ = 0;
  uint64_t lastCatchUp_ = 0;
  std::vector<ExpansionCard*> interruptSources_;

  std::unique_ptr<DiskController> parkedDiskController_;
  std::unique_ptr<MockingboardCard> parkedMockingboard_;

  ByteCallback serialTransmit_;
  ByteCallback parallelTransmit_;
};

}  // namespace k7m
