#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/disk/disk_image.h"
#include "core/game_port.h"
#include "core/keyboard.h"
#include "core/machine_debug.h"
#include "core/quick_condition.h"
#include "core/speaker.h"
#include "core/video.h"
#include "core/iigs/cpu65816.h"
#include "core/iigs/iigs_memory.h"
#include "core/iigs/iigs_video.h"

namespace k7m {
enum class DiskSaveFormat : int;
class StateReader;
class IWM;
class SmartPortCard;
class MockingboardCard;
}  // namespace k7m

namespace k7m::iigs {

// The whole Apple IIgs: the memory map with its chips, the 65C816, the Mega II
// picture and speaker, the super hi-res frame, the keyboard, the IWM and the
// built-in SmartPort, wired together here. Never copied or moved: the hooks
// capture the machine.
class IIgsMachine {
 public:
  struct VolumeChange {
    uint64_t cycle = 0;
    uint8_t volume = 0;
  };

  static constexpr size_t MAX_VOLUME_LOG = 4096;
  static constexpr uint64_t JOYPORT_BUTTON_DELAY = 1'000'000;
  static constexpr uint64_t PASTE_KEY_GAP = 15'000;
  static constexpr uint64_t PASTE_RETURN_GAP = 150'000;
  // The state layout this machine writes, and the oldest it still reads.
  static constexpr uint32_t STATE_VERSION = 5;
  static constexpr uint32_t OLDEST_STATE_VERSION = 2;
  static constexpr uint32_t MACHINE_ID = 3;

  explicit IIgsMachine(size_t fastRamBytes);
  ~IIgsMachine();
  IIgsMachine(const IIgsMachine&) = delete;
  IIgsMachine& operator=(const IIgsMachine&) = delete;

  void init(const uint8_t* systemRom, size_t systemRomSize, const uint8_t* characterRom, size_t characterRomSize);
  void reset();
  void warmReset();
  // The speed register as the firmware leaves it after start-up: fast
  // unless the Control Panel's setting in battery RAM says slow, watching
  // the disk motors it watches now. Battery RAM the firmware has yet to set
  // up counts as its defaults.
  uint8_t startUpSpeed() const;

  // Running. step() is one instruction and what follows from it.
  int step();
  void profiledStep();
  void raiseScanLineInterrupts();
  void runCycles(int32_t count);
  void setPaused(bool flag);
  void stepInstruction();
  void stepOver();
  void stepOut();
  BeamPosition beam() const;
  double slowCyclesFor(double cycles) const;
  void recordTrace();

  // Audio and frames.
  int generateStereoAudioSamples(float* out, int frames);
  uint32_t consumeFrameSamples();
  bool isFrameReady() const { return frameReady; }
  void clearFrameReady() { frameReady = false; }
  const uint8_t* framebuffer() const;
  size_t framebufferSize() const;

  // Input.
  void handleRawKeyDown(int keyCode, bool shift, bool control, bool alt, bool meta, bool capsLockOn, int location);
  void handleRawKeyUp(int keyCode, bool shift, bool control, bool alt, bool meta, int location);
  void keyDown(int appleKey);
  // A typed key: latched at once, or queued while the guest has not read
  // the last key (a repeat of a held key is then dropped).
  void typeKey(int code, bool repeat);
  size_t pasteText(const char* utf8);
  void feedPaste();
  void setPaddleValue(int paddle, uint8_t value);
  uint8_t getPaddleValue(int paddle) const;
  void setButton(int button, bool pressed);
  uint8_t buttonLine(int button) const;
  void setGamePortDevice(GamePortDevice device);
  void setJoyportStick(int stick, uint8_t bits);
  void mouseMove(int dx, int dy);
  void mouseButton(bool pressed);

  // Media.
  // A 5.25-inch disk; a 3.5-inch disk belongs in the 3.5-inch drives.
  DiskLoadResult insertDisk(int drive, const uint8_t* bytes, size_t size, const std::string& name);
  void ejectDisk(int drive);
  bool hasDisk(int drive) const;
  const char* getDiskFilename(int drive) const;
  DiskSaveFormat getDiskNativeFormat(int drive) const;
  bool canExportDiskAs(int drive, DiskSaveFormat format);
  const uint8_t* exportDiskDataAs(int drive, DiskSaveFormat format, size_t* size);
  const uint8_t* getDiskSectorsDOSOrder(int drive, size_t* size);
  bool insert35Disk(int drive, const uint8_t* bytes, size_t size, const std::string& name);
  void eject35Disk(int drive);
  bool insertBlockImage(int unit, const uint8_t* bytes, size_t size, const std::string& name);
  void ejectBlockImage(int unit);

  // Slots 1-7. Cards are named by their keys ("mockingboard", "mouse",
  // "smartport", "ssc", "parallel", "thunderclock"; "empty" for none).
  bool setSlotCard(int slot, const std::string& key);
  std::string getSlotCardName(int slot) const;
  bool isSlotInternal(int slot) const;
  void setSlotInternal(int slot, bool internal);
  void refreshFittedCards();

  // The host's serial (port number, byte) and printer streams.
  void setSerialTxCallback(std::function<void(int, uint8_t)> callback);
  void setParallelTxCallback(std::function<void(uint8_t)> callback);
  void serialReceive(uint8_t byte);

  // Save state. The export stays valid until the next export. A refused
  // import leaves the machine exactly as it was.
  const uint8_t* exportState(size_t* size);
  bool importState(const uint8_t* bytes, size_t size);

  // Debugger views.
  uint32_t getSoftSwitchState() const;
  uint64_t readSwitchSource(uint32_t address) const;
  void setCoverageEnabled(bool on);
  void clearCoverage();
  // The text screen as the Mega II shows it, 40 or 80 columns, rows joined
  // by line feeds; empty while a graphics mode or super hi-res is shown.
  std::string screenText() const { return screenText(0, 0, 23, 79); }
  std::string screenText(int firstRow, int firstColumn, int lastRow, int lastColumn) const;

  std::unique_ptr<IIgsMemory> memory;
  std::unique_ptr<CPU65816> cpu;
  std::unique_ptr<Audio> audio;
  std::unique_ptr<Video> video;
  std::unique_ptr<IIgsVideo> iigsVideo;
  std::unique_ptr<Keyboard> keyboard;
  uint8_t buttons[3] = {0, 0, 0};
  GamePortDevice gamePortDevice = GamePortDevice::Paddles;
  uint8_t joyportSticks[2] = {0, 0};
  uint64_t joyportButtonsFrom = 0;
  uint64_t cyclesAtReset = 0;
  IWM* diskController = nullptr;       // owned by the Mega II's slot 6
  SmartPortCard* smartPort = nullptr;  // owned by the Mega II's slot 5
  std::vector<ExpansionCard*> fittedCards;
  MockingboardCard* mockingboard = nullptr;
  std::vector<float> mockingboardBuffer;
  std::function<void(int, uint8_t)> serialTx;
  std::function<void(uint8_t)> parallelTx;
  std::vector<uint8_t> exportBuffer;
  std::vector<uint8_t> sectorBuffer;
  std::vector<float> docBuffer;
  MachineDebug debug;
  bool paused = false;
  // Pasted keys, and typed keys that arrived while the guest had not read
  // the last one (QueuedKey).
  std::deque<QueuedKey> pasteQueue;
  // When the key now in the latch went in.
  uint64_t keyLatchedAt = 0;
  bool awaitingKeyRead = false;
  uint8_t lastPastedKey = 0;
  uint64_t nextPasteCycle = 0;
  std::vector<uint8_t> coverage;
  bool capsLock = false;
  uint32_t frameCount = 0;
  uint64_t frameStart = 0;
  bool frameReady = false;
  int32_t nextScanLine = 0;
  uint64_t lastCycle = 0;
  std::vector<VolumeChange> volumeLog;
  float gluLevel = 0.0f;
  uint8_t gluVolume = 0;
  float limiterGain = 1.0f;
  float limiterRelease = 0.0000833273f;
  std::vector<uint8_t> stateBuffer;

 private:
  std::unique_ptr<ExpansionCard> buildSlotCard(int slot, const std::string& key);
  void runUntil(int32_t count);
  // What a run looks at besides the instructions themselves: nothing; only
  // the armed execution breakpoints, at their addresses; the profiler, at
  // every instruction, and those breakpoints; or everything, at every step
  // (ranges, the stack, trace, coverage, watchpoints, switches, the beam, a
  // paste typing keys).
  enum class Watch { Nothing, Addresses, Profile, Every };
  Watch watch() const;
  // Instructions until the clock reaches `limit` or the devices are due (an
  // access may bring that forward), or the processor stops; then
  // serveDevices. With Watch::Addresses it also stops before an instruction
  // where stopsAt says so (the first one too, unless `passFirst`) and with
  // Watch::Profile records every instruction as well; the devices are still
  // served only when due. Answers whether it stopped at an armed address.
  template <Watch Watching>
  bool stretch(uint64_t limit, bool passFirst);
  // stretch<Watch::Nothing>; answers the processor cycles of the last step.
  int runStretch(uint64_t limit);
  // Whether a stretch stops before the instruction at `pc`, the accumulator
  // and P given as the processor core holds them: at an armed address,
  // unless its breakpoint's condition has a quick form that is false there.
  bool stopsAt(uint32_t pc, uint16_t a, uint8_t p) const {
    return stopsAtMark(marks_[pc >> 16]->marks[pc & 0xFFFF], pc, a, p);
  }
  // The same, with the address's mark already read.
  bool stopsAtMark(uint8_t mark, uint32_t pc, uint16_t a, uint8_t p) const {
    return mark != 0 && (mark == FULL_LOOK || !quicklyFalse(mark, pc, a, p));
  }
  // Out of line, so that the core's registers stay where the loop keeps them.
  [[gnu::noinline]] bool quicklyFalse(uint8_t mark, uint32_t pc, uint16_t a, uint8_t p) const;
  // The marks of the armed addresses, made again when the breakpoints or
  // their conditions have changed.
  void refreshMarks();
  // After the instructions of a stretch: the devices, the picture and the
  // frame, as they follow the clock; then when they are next due.
  void serveDevices(uint64_t processorCycles);
  uint64_t devicesDue() const;
  // The next cycle at which a line of the frame is drawn or examined for
  // its interrupt.
  uint64_t lineDue() const;
  void catchUpCards(uint64_t now);
  void endFrame();
  // The Mega II's lines passed unseen that the frame may yet show, drawn
  // as they would have been when they came due.
  void drawUnseenMegaIILines();
  // Watches the Mega II's rows those lines are drawn from.
  void watchUnseenRows();
  // The level of the processor's interrupt line, from the chips and cards.
  void refreshInterruptLine();
  // The processor's accesses to the I/O page: the chips that bank time are
  // brought up to the start of the instruction, the line follows the
  // access, and an access that may move when a device is due ends the
  // stretch.
  bool isIOAddress(uint32_t address) const {
    if ((address & 0xF000) != 0xC000) return false;
    const uint32_t bank = (address >> 16) & 0xFF;
    return bank == 0xE0 || bank == 0xE1 || (bank < 2 && !(memory->shadow & IIgsMemory::SHADOW_IO_LC));
  }
  // A read of the IWM's registers ($C0E0-$C0EF but the motor switches,
  // which the memory's speed verdict watches) that moves only the IWM and
  // its drives: the built-in controller is in slot 6, no fitted card
  // watches the line and the Mega II neither counts nor watches its
  // accesses.
  bool isQuietDiskAccess(uint32_t address) const;
  // The processor's accesses that its page tables do not serve, and the
  // bus a processor core running a stretch hands them to.
  [[gnu::noinline]] uint8_t busRead(uint32_t address);
  [[gnu::noinline]] void busWrite(uint32_t address, uint8_t value);
  struct ProcessorBus;
  // The same, keeping each instruction's opcode for the profiler.
  struct ProfilingBus;
  uint8_t ioEffects(uint16_t offset, bool write) const;
  uint8_t readIOPage(uint32_t address);
  void writeIOPage(uint32_t address, uint8_t value);
  void afterIO(uint8_t effects);
  void bankChipTime();
  bool readState(StateReader& in, uint32_t version, bool apply);
  bool joyportButton(int button) const;
  void rebuildModifiers(bool shift, bool control, bool capsLockOn, int keyCode);
  void resumeFromPause();
  void clearFrameState();
  uint32_t pc24() const { return static_cast<uint32_t>(cpu->pbr) << 16 | cpu->pc; }

  const uint8_t* characterRom_ = nullptr;
  // Watchpoints see every access: the processor then leaves its direct
  // path to plain memory.
  bool busObserved_ = false;
  // Of the fitted cards: those that count every instruction's cycles, and
  // those that keep their own time and are brought up to date when they
  // say they are due (ExpansionCard::catchUp).
  std::vector<ExpansionCard*> servicedCards_;
  std::vector<ExpansionCard*> scheduledCards_;
  uint64_t nextCardCatchUp_ = 0;
  uint64_t lastCardCatchUp_ = 0;
  // The cycle at which serveDevices next has work, 0 when it is due after
  // the next instruction.
  uint64_t devicesDue_ = 0;
  // The first cycle at which the clocks or the chips that bank time are
  // due, worked out again once any of them may have moved.
  mutable uint64_t chipsDue_ = 0;
  mutable bool chipsDueStale_ = true;
  bool irqAsserted_ = false;
  // The armed addresses, a byte each, by bank: 0 where nothing is armed,
  // FULL_LOOK where the run loop decides, otherwise the index into quick_
  // of the breakpoint's quick condition. Ahead of a bank's marks, by mark,
  // what the batch loop decides at once: a condition whose first test, on
  // A (as wide as M makes it) or on the word at `word` (X, Y or the stack
  // pointer; null for A), makes it false while that value minus `low`
  // stays below `count` (never when `count` is 0), so that one pointer
  // reaches both. A bank with none
  // shares a table of zeros; the others have theirs in markTables_.
  static constexpr uint8_t FULL_LOOK = 1;
  struct BankMarks {
    std::array<const uint16_t*, 256> word{};
    std::array<uint32_t, 256> low{};
    std::array<uint32_t, 256> count{};
    std::array<uint8_t, 0x10000> marks{};
  };
  static const BankMarks NO_MARKS;
  std::array<const BankMarks*, 256> marks_{};
  std::array<std::unique_ptr<BankMarks>, 256> markTables_;
  std::vector<QuickCondition> quick_;
  // stopsAtMark for a marked address of `bank`, where a first test on a
  // register decides without a call.
  [[gnu::always_inline]] bool stopsInBatch(const BankMarks& bank, uint8_t mark, uint32_t pc, uint16_t a,
                                           uint8_t p) const {
    const uint16_t* word = bank.word[mark];
    const uint32_t value = word ? *word : p & CPU65816::FLAG_M ? a & 0xFF : a;
    if (value - bank.low[mark] < bank.count[mark]) return false;
    return stopsAtMark(mark, pc, a, p);
  }
  uint64_t marksVersion_ = ~uint64_t(0);
};

}  // namespace k7m::iigs
