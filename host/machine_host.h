#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/disk/disk_image.h"
#include "core/cards/mockingboard_card.h"
#include "core/game_port.h"
#include "core/condition_evaluator.h"
#include "core/machine_profile.h"
#include "core/profiler.h"
#include "core/soft_switch_catalogue.h"
#include "core/video.h"

namespace k7m {
class Audio;
class DiskController;
class Emulator;
class MachineDebug;
class SmartPortCard;
class SonyDrive;
class Video;
enum class DiskSaveFormat : int;
}  // namespace k7m

namespace k7m::iigs {
class IIgsMachine;
}  // namespace k7m::iigs

namespace k7m::host {

// A processor snapshot in one shape for both processors: 24-bit addresses,
// 16-bit registers (the 8-bit processor's widened).
struct CpuState {
  struct Beam {
    int32_t line = 0;
    int32_t cycle = 0;
    int32_t column = 0;
    bool inVbl = false;
    bool inHblank = false;
  };
  uint32_t pc = 0;
  uint16_t a = 0, x = 0, y = 0, s = 0;
  uint16_t d = 0;
  uint8_t p = 0;
  uint8_t pbr = 0, dbr = 0;
  // Bit 0 emulation mode, bit 1 8-bit accumulator, bit 2 8-bit index registers.
  uint8_t widths = 0;
  uint8_t irqPending = 0;
  uint8_t nmiPending = 0;
  uint8_t nmiLine = 0;
  uint64_t cycles = 0;
  uint32_t frameCycle = 0;
  Beam beam;
};

enum class CpuRegister : uint8_t { A = 0, X = 1, Y = 2, S = 3, PC = 4, P = 5, PBR = 6, DBR = 7, D = 8 };

struct MemorySpace {
  enum class Kind : uint8_t { Processor = 0, MainRam = 1, AuxRam = 2, Rom = 3 };
  Kind kind = Kind::Processor;
  std::string name;
  uint32_t base = 0;
  uint32_t size = 65536;
  bool writable = true;
  bool code = true;
  bool activity = false;
};

// One disassembled line, from either processor or from a data region.
struct Instruction {
  uint32_t address = 0;
  uint32_t operand = 0;
  uint8_t length = 1;
  uint8_t bytes[4] = {0, 0, 0, 0};
  std::string mnemonic;
  std::string operandText;
  uint8_t mode = 0;
  uint8_t category = 0;
  uint8_t flow = 0;
  // On the 65C816, the widths the line was read with (CpuState's width
  // bits), or PROCESSOR_WIDTHS where the processor's own stand for them.
  uint8_t widths = PROCESSOR_WIDTHS;
  // The line rests on widths a listing could only guess: read another way
  // its length or its cycles would differ, or it starts where an earlier
  // line of guessed length ended.
  bool guessed = false;

  static constexpr uint8_t PROCESSOR_WIDTHS = 0xFF;
};

struct TraceLine {
  uint64_t cycle = 0;
  Instruction instruction;
  uint16_t a = 0, x = 0, y = 0, s = 0;
  uint8_t p = 0;
  uint8_t widths = 0;
};

// The cycles an instruction may take; packed as minimum | maximum << 8 |
// blockMove << 16.
struct CycleCost {
  uint8_t minimum = 0;
  uint8_t maximum = 0;
  bool blockMove = false;

  uint32_t packed() const { return uint32_t(minimum) | uint32_t(maximum) << 8 | uint32_t(blockMove) << 16; }
  bool operator==(const CycleCost&) const = default;
};

struct EffectiveAddress {
  uint32_t address = 0;
  // As the instruction takes it: one byte, or two (low byte first) for a
  // 65816 instruction working on a 16-bit register.
  uint16_t value = 0;
  uint8_t bytes = 1;
};

// The one façade over the current machine: an 8-bit Emulator or a IIgs,
// never both. It has no lock of its own; every call is made by a thread that
// holds the emulation's machine lock.
class MachineHost {
 public:
  enum class DisplayPage : uint8_t {
    Text40 = 0,
    Text80 = 1,
    LoRes = 2,
    DoubleLoRes = 3,
    HiRes = 4,
    DoubleHiRes = 5,
    SuperHiRes = 6,
  };

  // A medium taken out of a machine that is being rebuilt.
  struct Medium {
    enum class Kind : uint8_t { FiveInch = 0, ThreeInch = 1, Block = 2 };
    Kind kind = Kind::FiveInch;
    int drive = 0;
    std::vector<uint8_t> bytes;
    std::string name;
    bool modified = false;
    bool writeProtected = false;
  };

  MachineHost();
  ~MachineHost();
  MachineHost(const MachineHost&) = delete;
  MachineHost& operator=(const MachineHost&) = delete;

  std::unique_ptr<Emulator> emulator;
  std::unique_ptr<iigs::IIgsMachine> iigs;
  uint64_t buildCount = 0;
  // Moves whenever a medium is put in or taken out through the host, a state
  // is loaded or the machine is built or its cards change: a drive holds the
  // disk it held at an earlier look only while this stands.
  uint64_t mediaMoves = 0;
  // Start address to end address (exclusive) of bytes that disassemble as data.
  std::map<uint32_t, uint32_t> dataRegions;
  // Where a listing row always starts (a routine's or variable's symbol):
  // an instruction read from before one never swallows it.
  std::set<uint32_t> rowStarts;
  MachineId machine = MachineId::AppleIIe;
  VideoStandard standard = VideoStandard::NTSC;
  size_t fastRamBytes = 262144;

  static constexpr size_t MIN_FAST_RAM = 262144;
  static constexpr size_t MAX_FAST_RAM = 8388608;

  // ---- Building and switching
  const MachineProfile& currentProfile() const;
  bool hasMachine() const { return emulator != nullptr || iigs != nullptr; }
  void build();
  // A switch that cannot build the new model answers false and keeps the
  // machine that runs (and the model id it was built for); switchNotice()
  // says why.
  bool setMachine(MachineId id);
  bool setVideoStandard(VideoStandard s);
  VideoStandard videoStandard() const;
  bool setIIgsFastRam(size_t bytes);
  size_t iigsFastRam() const;
  void destroy();
  // What the last setMachine or setIIgsFastRam could not do or lost (media
  // that were not carried across, unsaved changes dropped, a model without
  // its ROM); empty when nothing was lost.
  // A memory-size change keeps every medium with its modified mark; one
  // that does not go back in is named here.
  const std::string& switchNotice() const { return notice; }

  // ---- Running and frames
  void reset();
  void warmReset();
  void setPaused(bool paused);
  bool isPaused() const;
  bool startProgram(const uint8_t* bytes, size_t count, uint16_t load, uint16_t entry);
  int generateStereoAudioSamples(float* out, int frames);
  int consumeFrameSamples();
  const uint8_t* framebuffer() const;
  size_t framebufferSize() const;
  // Moves on whenever the framebuffer's picture changed; with buildCount it
  // tells a picture already seen.
  uint64_t pictureVersion() const;
  void forceRenderFrame();
  double clockHz() const;
  void setSpeedMultiplier(int multiplier);
  void runCycles(int cycles);
  uint64_t totalCycles() const;
  // The machine's own time so far, in ticks of its clock (on the IIgs the
  // 1 MHz one), and that clock's rate with the speed multiplier: the time a
  // run really covered, whatever stopped it.
  uint64_t machineTime() const;
  double machineTimeHz() const;
  int speedMultiplier() const;
  // How long the guest has left a drive alone, in ticks of machineTime():
  // since it last switched the motor of a 5.25-inch or 3.5-inch drive off
  // with that drive selected, or selected another; for a SmartPort unit,
  // since it last read or wrote a block. 0 while it holds the drive.
  uint64_t diskQuietTime(int drive) const;
  uint64_t disk35QuietTime(int drive) const;
  uint64_t blockImageQuietTime(int unit) const;
  // The rate of those ticks as the guest's own timing loops count them:
  // machineTimeHz() without the speed multiplier.
  double quietTimeHz() const;

  // ---- Input
  int handleRawKeyDown(int keyCode, bool shift, bool control, bool option, bool command, bool capsLock, int location);
  void handleRawKeyUp(int keyCode, bool shift, bool control, bool option, bool command, int location);
  void releaseModifiers();
  std::string screenText();
  void pasteText(const char* text);
  bool pastePending() const;
  void setButton(int index, bool pressed);
  void setPaddleValue(int index, int value);
  void setGamePortDevice(GamePortDevice device);
  GamePortDevice gamePortDevice() const;
  void setJoyportStick(int index, int state);
  bool hasMouse() const;
  void mouseMove(int dx, int dy);
  void mouseButton(bool down);

  // ---- 5.25-inch drives
  bool isDiskInserted(int drive) const;
  const char* diskFilename(int drive) const;
  // Refused without a machine, a drive or an image the drive takes; the
  // answer says why.
  DiskLoadResult insertDisk(int drive, const uint8_t* bytes, size_t count, const char* name);
  bool insertBlankDisk(int drive);
  void ejectDisk(int drive);
  const uint8_t* exportDiskAs(int drive, DiskSaveFormat format, size_t* count);
  DiskSaveFormat diskNativeFormat(int drive) const;
  bool canExportDiskAs(int drive, DiskSaveFormat format);
  void setDiskWriteProtected(int drive, bool on);
  void markDiskSaved(int drive);
  bool isDiskModified(int drive) const;
  bool isDiskWriteProtected(int drive) const;

  // ---- 3.5-inch drives (the IIgs only)
  bool is35DiskInserted(int drive) const;
  bool insert35Disk(int drive, const uint8_t* bytes, size_t count, const char* name);
  void eject35Disk(int drive);
  const uint8_t* export35Disk(int drive, size_t* count);
  std::string disk35Filename(int drive) const;
  void mark35DiskSaved(int drive);
  bool is35DiskModified(int drive) const;
  bool is35MotorOn(int drive);
  int disk35Track(int drive) const;
  int disk35Side(int drive) const;
  bool has35Ejected(int drive) const;
  const uint8_t* export35Ejected(int drive, size_t* count);
  void clear35Ejected(int drive);
  // The machine's 3.5-inch drive, for the panel's overview and inspector; null without one.
  SonyDrive* sonyDrive(int drive) const { return drive35(drive); }

  // ---- Block images
  bool isBlockImageInserted(int unit) const;
  bool insertBlockImage(int unit, const uint8_t* bytes, size_t count, const char* name);
  void ejectBlockImage(int unit);
  const uint8_t* exportBlockImage(int unit, size_t* count);
  std::string blockImageFilename(int unit) const;
  void markBlockImageSaved(int unit);
  bool isBlockImageModified(int unit) const;
  bool isSmartPortROMPending() const;

  // ---- Slots and components
  bool setSlotCard(int slot, const char* key);
  std::string slotCard(int slot) const;
  bool isSlotInternal(int slot) const;
  void setSlotInternal(int slot, bool internal);
  void setNoSlotClock(bool on);
  bool noSlotClock() const;
  DiskController* diskController() const;
  MachineDebug* debug() const;
  Audio* speaker() const;
  Video* video() const;
  // The Apple II memory switches: the 8-bit machine's, or those of the
  // IIgs's Mega II (which bank $00 follows); null without a machine.
  const SoftSwitches* memorySwitches() const;
  SmartPortCard* smartPort() const;
  MockingboardCard* mockingboard() const;
  // Kept here and applied to every Mockingboard the host builds, slots or
  // loads, so a rebuilt machine sounds as the listener chose.
  void setMockingboardSound(const MockingboardCard::Sound& sound);
  const MockingboardCard::Sound& mockingboardSound() const { return mockingboardSound_; }

  // ---- IIgs battery RAM and save states
  std::vector<uint8_t> batteryRam() const;
  void setBatteryRam(const std::vector<uint8_t>& bytes);
  bool resetBatteryRam();
  bool takeBatteryRamChanged();
  const uint8_t* exportState(size_t* count);
  bool importState(const uint8_t* bytes, size_t count);

  // ---- Debugger façade
  CpuState cpuState() const;
  void setRegister(CpuRegister r, uint32_t value);
  void stepInstruction();
  void stepOver();
  void stepOut();
  uint8_t peek(uint32_t address) const;
  std::vector<SoftSwitchInfo> softSwitches() const;
  uint64_t softSwitchValue(uint32_t source) const;
  std::string switchHitText() const;
  std::vector<MemorySpace> memorySpaces() const;
  uint8_t peekSpace(const MemorySpace& space, uint32_t address) const;
  void readSpace(const MemorySpace& space, uint32_t address, uint8_t* buffer, size_t count) const;
  bool pokeSpace(const MemorySpace& space, uint32_t address, uint8_t value);
  void setMemoryActivity(bool on);
  void memoryActivity(uint32_t address, size_t count, uint8_t* reads, uint8_t* writes) const;
  void decayMemoryActivity(uint8_t amount);
  bool hasDisplayPage(DisplayPage page) const;
  bool renderDisplayPage(DisplayPage page, bool secondPage, VideoColorMode mode, std::vector<uint8_t>& pixels,
                         int& width, int& height);
  Instruction disassemble(uint32_t address) const;
  // The instruction the profiler recorded at an address, as it was when it
  // ran; what memory holds there now when nothing was recorded.
  Instruction recordedInstruction(uint32_t address, const Profiler::Code& code) const;
  std::vector<Instruction> disassembleRange(uint32_t address, int before, int count) const;
  std::vector<TraceLine> traceLines(size_t first, size_t count) const;
  MachineView view() const;
  bool evaluateCondition(const std::string& text) const;
  int32_t evaluateExpression(const std::string& text, bool hexDefault) const;
  std::string conditionError() const;

  // ---- Instruction analysis and profiling
  CycleCost cycleCost(const Instruction& instruction, const CpuState& state, bool exact) const;
  uint16_t branchTaken(const Instruction& instruction, const CpuState& state) const;
  std::optional<EffectiveAddress> effectiveAddress(const Instruction& instruction, const CpuState& state) const;
  void setProfiling(bool on);
  void clearProfile();
  uint32_t profileCycles(uint32_t address) const;
  bool wasExecuted(uint32_t address) const;
  void profileTotals(uint32_t& largest, uint64_t& sum) const;

 private:
  bool buildEightBit(std::unique_ptr<Emulator>& into);
  bool buildIIgs(std::unique_ptr<iigs::IIgsMachine>& into);
  std::string unsavedMediaNotice() const;
  SonyDrive* drive35(int drive) const;
  SmartPortCard* findSmartPort() const;
  Instruction dataLine(uint32_t address, uint32_t start, uint32_t end) const;

  void applyCardSettings();

  std::string notice;
  mutable std::string conditionErrorText;
  MockingboardCard::Sound mockingboardSound_;
};

}  // namespace k7m::host
