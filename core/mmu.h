#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/expansion_card.h"
#include "core/machine_profile.h"
#include "core/no_slot_clock.h"
#include "core/page_tables.h"
#include "core/soft_switch_record.h"
#include "core/video.h"

namespace k7m {

class MouseIOU;
class StateReader;
class StateWriter;

// The memory map of the 8-bit machines: all RAM and ROM, the soft switches,
// the language card, the slots and their ROM windows, and the floating bus.
//
// Reads and writes of plain memory go through two page tables that are
// rebuilt whenever a banking switch changes, so the common access is one
// table load; the I/O page and the slot ROM space take the slow path, where
// every side effect happens.
class MMU final : public VideoMemory {
 public:
  struct Hooks {
    std::function<uint8_t()> keyboardRead;
    // The keyboard's latch read in place, taken before keyboardRead: a
    // guest waiting for a key reads it all the time.
    const uint8_t* keyboardLatch = nullptr;
    std::function<void()> keyboardStrobe;
    std::function<bool()> anyKeyDown;
    std::function<void()> speakerToggle;
    std::function<uint8_t(int)> readButton;
    std::function<uint64_t()> currentCycle;
    std::function<void()> videoSwitchChanged;
    std::function<void(uint16_t, uint8_t)> readWatch;
    std::function<void(uint16_t, uint8_t)> writeWatch;
  };

  // Layout of the memory block.
  static constexpr size_t MAIN_RAM_OFFSET = 0x00000;
  static constexpr size_t AUX_RAM_OFFSET = 0x10000;
  static constexpr size_t LC_MAIN_OFFSET = 0x20000;  // bank 1, bank 2, $E000-$FFFF
  static constexpr size_t LC_AUX_OFFSET = 0x24000;
  static constexpr size_t ROM_OFFSET = 0x28000;  // image of $C000-$FFFF
  static constexpr size_t CHAR_ROM_OFFSET = 0x2C000;
  static constexpr size_t MEMORY_SIZE = 0x2E000;    // 188,416 bytes
  static constexpr size_t HEAT_COUNTERS = 0x20000;  // reads, then writes

  // The save word keeps the slot owning $C800-$CFFF in these bits, so a
  // state saved while code ran from a card's expansion ROM resumes there.
  static constexpr int SAVE_WORD_OWNER_SHIFT = 22;
  static constexpr uint32_t SAVE_WORD_OWNER_MASK = 0x7u << SAVE_WORD_OWNER_SHIFT;

  // How a reset leaves the language card. The 8-bit machines' memory
  // manager and language cards come out of it as two reads of $C081 leave
  // them: ROM read, RAM bank 2 written. The IIgs's side comes out with all
  // of it off; its ROM sets the card up.
  enum class LanguageCardAtReset : uint8_t { RomReadBankTwoWritten, AllOff };

  explicit MMU(const MachineProfile& profile,
               LanguageCardAtReset languageCardAtReset = LanguageCardAtReset::RomReadBankTwoWritten);
  ~MMU();
  MMU(const MMU&) = delete;
  MMU& operator=(const MMU&) = delete;

  void reset();
  void warmReset();
  void retime(const MachineProfile& profile);
  const MachineProfile& profile() const override { return *profile_; }

  Hooks hooks;
  bool watchEnabled = false;
  bool trackingEnabled = false;

  // The processor's accesses, with every side effect.
  uint8_t read(uint16_t address) {
    if (trackingEnabled || watchEnabled) [[unlikely]]
      return readObserved(address);
    if (const uint8_t* page = maps_.read[address >> 8]) [[likely]]
      return page[address & 0xFF];
    return readSlow(address);
  }
  void write(uint16_t address, uint8_t value) {
    if (trackingEnabled || watchEnabled) [[unlikely]]
      return writeObserved(address, value);
    if (uint8_t* page = maps_.write[address >> 8]) [[likely]] {
      page[address & 0xFF] = value;
      return;
    }
    writeSlow(address, value);
  }
  // A slot's register ($C090-$C0FF) read the same way, without the soft
  // switches' decoding first.
  uint8_t readSlotRegister(uint16_t address) {
    if (trackingEnabled || watchEnabled) [[unlikely]]
      return readObserved(address);
    return readSlotIO(static_cast<uint8_t>(address));
  }

  // The page tables behind read and write: a null page takes the slow path.
  // The entries change as banking switches do; the arrays stay put.
  const uint8_t* const* readPages() const { return maps_.read; }
  uint8_t* const* writePages() const { return maps_.write; }
  const PageTables& pageTables() const { return maps_; }
  // The slow path itself, for a processor that found the page null in the
  // tables above with no observer armed (`mmu` is the MMU).
  static uint8_t readOffPage(void* mmu, uint16_t address) { return static_cast<MMU*>(mmu)->readSlow(address); }
  // peek, in the same form.
  static uint8_t peekAt(void* mmu, uint16_t address) { return static_cast<MMU*>(mmu)->peek(address); }
  static void writeOffPage(void* mmu, uint16_t address, uint8_t value) {
    static_cast<MMU*>(mmu)->writeSlow(address, value);
  }

  // The keyboard read in place at $C000 for a processor that reads the
  // tables above (see CPU6502::DirectPages): the byte the read copies into
  // the latch it answers, or null where the read does more (an IOU in the
  // way, no latch to read). Holds while the hooks and the IOU stay as set.
  const uint8_t* keyboardInPlace() const { return mouseIOU_ == nullptr ? hooks.keyboardLatch : nullptr; }
  uint8_t* keyboardLatchCopy() { return &sw_.keyboardLatch; }

  // Side-effect-free views for the debugger.
  uint8_t peek(uint16_t address) const;
  bool poke(uint16_t address, uint8_t value);
  bool peekReadsAux(uint16_t address) const;
  uint8_t peekAux(uint16_t address) const { return memory_[AUX_RAM_OFFSET + address]; }

  uint8_t readRAM(uint16_t address, bool aux) const {
    return memory_[(aux ? AUX_RAM_OFFSET : MAIN_RAM_OFFSET) + address];
  }
  void writeRAM(uint16_t address, uint8_t value, bool aux) {
    memory_[(aux ? AUX_RAM_OFFSET : MAIN_RAM_OFFSET) + address] = value;
  }

  uint8_t readLanguageCardRAM(uint16_t address, bool aux) const;
  void writeLanguageCardRAM(uint16_t address, uint8_t value, bool aux);
  uint8_t peekLanguageCardBank(uint16_t address, bool aux, bool bank2) const;
  void pokeLanguageCardBank(uint16_t address, uint8_t value, bool aux, bool bank2);

  void loadROM(const uint8_t* systemRom, size_t systemSize, const uint8_t* charRom, size_t charSize);
  void normaliseCharROM(size_t length);
  uint8_t readCharROM(uint16_t address) const { return memory_[CHAR_ROM_OFFSET + (address & 0x1FFF)]; }
  const uint8_t* displayRAM(bool aux) const override {
    return memory_.get() + (aux ? AUX_RAM_OFFSET : MAIN_RAM_OFFSET);
  }
  const uint8_t* characterROM() const override { return memory_.get() + CHAR_ROM_OFFSET; }

  // Slots. The MMU owns the fitted cards.
  std::unique_ptr<ExpansionCard> insertCard(int slot, std::unique_ptr<ExpansionCard> card);
  std::unique_ptr<ExpansionCard> removeCard(int slot);
  ExpansionCard* getCard(int slot) const;
  bool isSlotEmpty(int slot) const { return getCard(slot) == nullptr; }
  uint8_t expansionRomOwner() const { return expansionRomOwner_; }

  void enableNoSlotClock(bool enabled);
  bool isNoSlotClockEnabled() const;
  NoSlotClock& noSlotClock() { return clock_; }

  // Set by the IIc machine; the registers then overlay the I/O page.
  void setMouseIOU(MouseIOU* iou) { mouseIOU_ = iou; }
  MouseIOU* mouseIOU() const { return mouseIOU_; }

  // Access heat: 65,536 read counters then 65,536 write counters.
  void clearTracking();
  void decayTracking(uint8_t amount);
  uint8_t readHeat(uint16_t address) const { return heat_[address]; }
  uint8_t writeHeat(uint16_t address) const { return heat_[0x10000 + address]; }

  void setWatchpointCallbacks(std::function<void(uint16_t, uint8_t)> readWatch,
                              std::function<void(uint16_t, uint8_t)> writeWatch);

  uint8_t getFloatingBusValue() const;
  uint16_t getVideoScannerAddress(uint64_t cycle) const;
  bool isInVerticalBlank() const;

  // Soft switches ($C000-$C0FF).
  const SoftSwitches& switches() const override { return sw_; }
  void setPaddleValue(int index, uint8_t value);
  uint8_t getPaddleValue(int index) const;
  uint8_t readSoftSwitch(uint16_t address);
  void writeSoftSwitch(uint16_t address, uint8_t value);
  uint8_t peekSoftSwitch(uint16_t address) const;
  uint8_t handleLanguageCardSwitch(uint8_t low);
  void handleLanguageCardSwitchWrite(uint8_t low);

  uint32_t packSwitchesForState() const;
  void restoreSwitchesFromState(uint32_t word);

  // The memory of a save state: main and auxiliary RAM (64 KB each, on
  // every model), the six language-card blocks (main $D000 bank 1, bank 2,
  // $E000-$FFFF, then the same for auxiliary) and the switch word; 163,844
  // bytes. deserialize takes them only whole.
  static constexpr size_t STATE_SIZE = 2 * 0x10000 + 2 * (0x1000 + 0x1000 + 0x2000) + 4;
  void serialize(StateWriter& out) const;
  bool deserialize(StateReader& in);

 private:
  uint8_t readSlow(uint16_t address);
  void writeSlow(uint16_t address, uint8_t value);
  // $C000-$C00F: every address puts the keyboard's data on the bus, so
  // each read takes the latch as it stands now.
  uint8_t readKeyboard() {
    if (hooks.keyboardLatch != nullptr) {
      sw_.keyboardLatch = *hooks.keyboardLatch;
    } else if (hooks.keyboardRead) {
      sw_.keyboardLatch = hooks.keyboardRead();
    }
    return sw_.keyboardLatch;
  }
  uint8_t readObserved(uint16_t address);
  void writeObserved(uint16_t address, uint8_t value);
  uint8_t readSlotSpace(uint16_t address);
  // A register of slot 1-7 ($C090-$C0FF).
  uint8_t readSlotIO(uint8_t low) {
    if (ExpansionCard* card = slots_[(low >> 4) - 8].get()) return card->readIO(static_cast<uint8_t>(low & 0x0F));
    return getFloatingBusValue();
  }
  uint8_t peekSlotSpace(uint16_t address) const;
  bool slotInRange(int slot) const;

  uint64_t cycleNow() const { return hooks.currentCycle ? hooks.currentCycle() : 0; }
  size_t lcOffset(uint16_t address, bool aux, bool bank2) const;
  bool readsAux(uint16_t address, uint8_t ramSwitch) const;
  void applySwitchReset();
  void rebuildMap();
  void rebuildLowMap();
  void rebuildLanguageCardMap();
  void rebuildSlotMap();
  void mapOwnerROMPage();
  void setExpansionRomOwner(uint8_t slot);
  // The page tables a banking switch reaches.
  enum MapPart : uint8_t { LOW_MAP = 1, SLOT_MAP = 2, LANGUAGE_CARD_MAP = 4 };
  void setBankingSwitch(uint8_t& field, uint8_t value, uint8_t parts);
  void setDisplayOrAnnunciator(uint8_t low);
  void videoChanged();

  const MachineProfile* profile_;
  LanguageCardAtReset languageCardAtReset_;
  std::unique_ptr<uint8_t[]> memory_;
  std::unique_ptr<uint8_t[]> heat_;
  SoftSwitches sw_;
  NoSlotClock clock_;
  MouseIOU* mouseIOU_ = nullptr;
  std::unique_ptr<ExpansionCard> slots_[8];
  uint8_t expansionRomOwner_ = 0;

  PageTables maps_;
};

}  // namespace k7m
