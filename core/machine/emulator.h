#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/disk/disk_image.h"
#include "core/game_port.h"
#include "core/machine/applesoft_debugger.h"
#include "core/machine/card_slots.h"
#include "core/machine/keyboard_latch.h"
#include "core/machine/run_loop.h"
#include "core/screen_text.h"
#include "core/machine_debug.h"
#include "core/machine_profile.h"

namespace k7m {

class Audio;
class CPU6502;
class DiskController;
class Keyboard;
class MMU;
class MockingboardCard;
class SerialPort;
class SmartPortCard;
enum class DiskSaveFormat : int;
class Video;

// One Apple II Plus, enhanced IIe or IIc. It owns every component and wires
// them together with callables; the components never see this object. The
// host builds one per model, calls init(), and then runs it in chunks of
// audio. Each of its jobs lives in a component of its own: the run loop with
// the one step routine, the card slots, the keyboard latch with paste, the
// Applesoft debugger and the screen-text reader; this class forwards to them.
class Emulator {
 private:
  // Declared first: the public debugging state below refers into them.
  const MachineProfile* profile;
  bool systemRomLoaded = false;
  // False for a model this class cannot be (the IIgs): such a machine never runs.
  bool runnable = true;

  std::unique_ptr<MMU> mmu_;
  std::unique_ptr<CPU6502> cpu_;
  std::unique_ptr<Video> video_;
  std::unique_ptr<Audio> audio_;
  std::unique_ptr<KeyboardLatch> keys_;
  MachineDebug debug_;
  std::unique_ptr<ApplesoftDebugger> basic_;
  std::unique_ptr<CardSlots> slots_;
  std::unique_ptr<RunLoop> loop_;
  GamePort gamePort;
  ScreenText screenText_;
  // What the Applesoft debugger's conditions see, kept between statements.
  MachineView basicView_;

 public:
  using BasicBreakpoint = ApplesoftDebugger::Breakpoint;
  using BasicConditionRule = ApplesoftDebugger::ConditionRule;

  static constexpr uint64_t PASTE_KEY_CYCLES = KeyboardLatch::PASTE_KEY_CYCLES;
  static constexpr uint64_t PASTE_RETURN_CYCLES = KeyboardLatch::PASTE_RETURN_CYCLES;

  // Applesoft's current line number in zero page.
  static constexpr uint16_t APPLESOFT_CURLIN = ApplesoftDebugger::CURLIN;

  Emulator(MachineId id, VideoStandard standard);
  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  static const MachineProfile* findMachineProfile(const char* key);
  static bool isMachineRunnable(MachineId id);

  // Construction, resets and timing. init() returns false for a model this
  // class cannot be (the IIgs has a machine of its own); such a machine has
  // no system ROM and runs nothing.
  bool init();
  bool isRunnable() const { return runnable; }
  void reset();
  void warmReset();
  bool setVideoStandard(VideoStandard standard);
  void applySpeedToAudio();
  const MachineProfile& getProfile() const { return *profile; }
  bool hasSystemRom() const { return systemRomLoaded; }
  uint64_t currentCycle() const;

  // Run loop.
  void runUntil(uint64_t targetCycle);
  void runCycles(int cycles);
  int generateStereoAudioSamples(float* out, int frames);
  void stepInstruction();
  uint32_t consumeFrameSamples();
  void startFrame(uint64_t targetCycle);
  void setPaused(bool pause);
  bool isPaused() const { return loop_->paused; }
  void setSpeedMultiplier(int multiplier);
  int getSpeedMultiplier() const { return speedMultiplier; }
  bool isFrameReady() const { return loop_->frameReady; }
  void clearFrameReady() { loop_->frameReady = false; }
  uint64_t getFrameStartCycle() const { return loop_->frameStartCycle; }

  // Keyboard.
  void handleRawKeyDown(int keyCode, bool shift, bool control, bool alt, bool meta, bool capsLock, int location);
  void handleRawKeyUp(int keyCode, bool shift, bool control, bool alt, bool meta, int location);
  void keyDown(int appleCode);
  void updateAnyKeyDown();
  void releaseModifiers();
  uint8_t getKeyboardData() const { return keys_->latch(); }
  void clearKeyboardStrobe();

  // Game port and joyport.
  void setButton(int index, bool pressed);
  void setPaddleValue(int index, int value);
  int getPaddleValue(int index) const;
  void setGamePortDevice(GamePortDevice device);
  GamePortDevice getGamePortDevice() const { return gamePort.device; }
  void setJoyportStick(int stick, uint8_t bits);
  uint8_t getButtonState(int index) const;

  // Paste.
  void pasteText(const char* utf8Text);
  void pasteKey(int code);
  void clearPasteBuffer();
  size_t pasteQueueSize() const { return keys_->pasteQueueSize(); }

  // Picture, memory, switches and screen text.
  const uint8_t* getFramebuffer() const;
  uint8_t readMemory(uint16_t address);
  void writeMemory(uint16_t address, uint8_t value);
  uint8_t peekMemory(uint16_t address) const;
  uint32_t getSoftSwitchState() const;
  uint64_t readSwitchSource(uint32_t address) const;
  const char* readScreenText(int firstRow, int firstColumn, int lastRow, int lastColumn);

  // The host's serial and parallel byte streams.
  void serialReceive(uint8_t byte);
  void setSerialTxCallback(std::function<void(uint8_t)> callback);
  void setParallelTxCallback(std::function<void(uint8_t)> callback);

  // Watchpoint hooks of the memory manager.
  void onWatchpointRead(uint16_t address, uint8_t value);
  void onWatchpointWrite(uint16_t address, uint8_t value);

  // Debugging operations (emulator_debug.cpp). Addresses are the 6502's.
  // Over a JSR or BRK, and out of the subroutine running: arm the one-shot
  // breakpoint where it comes back and resume, returning that address; any
  // other instruction is stepped and 0 returned.
  uint16_t stepOver();
  uint16_t stepOut();
  // One trace entry for the instruction about to run (while tracing).
  void recordTrace();
  // Applesoft: breakpoints (statement -1: the whole line), condition rules,
  // stepping, and the program walks (bounded by the program's own links).
  void addBasicBreakpoint(uint16_t line, int8_t statement, const std::string& condition = {},
                          const std::optional<std::string>& tokens = std::nullopt);
  void removeBasicBreakpoint(uint16_t line, int8_t statement);
  void clearBasicBreakpoints();
  void clearBasicBreakpointHit();
  void addBasicConditionRule(int32_t id, const std::string& expression);
  void removeBasicConditionRule(int32_t id);
  void clearBasicConditionRules();
  void stepBasicLine();
  void stepBasicStatement();
  // Ready for a typed command: Applesoft's ] line input waits for the first
  // key of an empty line.
  bool isAtBasicPrompt() const;
  // Applesoft's ] line input is under way, perhaps with keys on its line or
  // busy in a keyboard hook (DOS starting up); its tables hold still.
  bool isInBasicLineInput() const;
  uint16_t getBasicTxtptr() const;
  uint16_t findCurrentLineStart(uint16_t line) const;
  uint32_t countColonsBetween(uint16_t from, uint16_t to) const;
  uint32_t getBasicStatementCountForLine(uint16_t line) const;
  uint32_t getBasicStatementIndexForLine(uint16_t line, uint16_t textPointer) const;
  uint16_t findNextColonAfter(uint16_t lineStart, uint16_t from) const;
  int32_t getBasicHeatMapData(uint16_t* lines, uint32_t* counts, int32_t max) const;

 private:
  void resumeForBasicStep();

 public:
  // Components.
  CPU6502& cpu() { return *cpu_; }
  const CPU6502& cpu() const { return *cpu_; }
  MMU& mmu() { return *mmu_; }
  const MMU& mmu() const { return *mmu_; }
  Video& video() { return *video_; }
  const Video& video() const { return *video_; }
  Audio& audio() { return *audio_; }
  Keyboard& keyboard() { return keys_->keyboard(); }
  MachineDebug& debug() { return debug_; }
  const MachineDebug& debug() const { return debug_; }
  DiskController* diskController() const { return slots_->diskController(); }
  MockingboardCard* mockingboard() const { return slots_->mockingboard(); }
  MouseIOU* mouseIOU() const { return slots_->mouseIOU(); }
  SerialPort* serialPort(int number) const { return slots_->serialPort(number); }
  uint32_t getFramesCompleted() const { return loop_->framesCompleted; }

  // BASIC debugging state, kept by the Applesoft debugger; the BASIC window
  // reads and sets it here.
  std::set<BasicBreakpoint>& basicBreakpoints = basic_->breakpoints;
  std::vector<BasicConditionRule>& basicConditionRules = basic_->conditionRules;
  bool& basicBreakHit = basic_->breakHit;
  uint16_t& basicHitLine = basic_->hitLine;
  int32_t& basicHitRuleId = basic_->hitRuleId;
  uint16_t& basicResumeLine = basic_->resumeLine;
  int8_t& basicResumeStatement = basic_->resumeStatement;
  bool& basicResumeFirstCheck = basic_->resumeFirstCheck;
  uint16_t& basicLastTextPointer = basic_->lastTextPointer;
  bool& basicRunArmed = basic_->runArmed;
  bool& basicErrorSeen = basic_->errorSeen;
  uint16_t& basicErrorLine = basic_->errorLine;
  uint16_t& basicErrorTextPointer = basic_->errorTextPointer;
  uint8_t& basicErrorCode = basic_->errorCode;
  int& basicStepMode = basic_->stepMode;
  uint16_t& basicStepFromLine = basic_->stepFromLine;
  bool& basicStepSkipFirst = basic_->stepSkipFirst;
  bool& basicHeatMapEnabled = basic_->heatMapEnabled;
  std::unordered_map<uint16_t, uint32_t>& basicHeatMap = basic_->heatMap;

  // Cycles spent at each instruction address, kept by the run loop.
  bool& addressCyclesEnabled = loop_->addressCyclesEnabled;
  std::vector<uint32_t>& addressCycles = loop_->addressCycles;

 private:
  void followAppleKeys();

  int speedMultiplier = 1;

 public:
  // Media, mouse and SmartPort images. Each forwards to the device concerned
  // and fails quietly when it is not fitted; converted images are held in
  // buffers of the machine, valid until the same operation is called again.
  void mouseMove(int dx, int dy);
  void mouseButton(bool down);
  // A 5.25-inch disk into drive 0 or 1; a 3.5-inch disk is refused, as a
  // Disk II cannot read one.
  DiskLoadResult insertDisk(int drive, const uint8_t* data, size_t length, const char* fileName);
  bool insertBlankDisk(int drive);
  void ejectDisk(int drive);
  const char* getDiskFilename(int drive) const;
  DiskSaveFormat getDiskNativeFormat(int drive) const;
  bool canExportDiskAs(int drive, DiskSaveFormat format);
  const uint8_t* exportDiskDataAs(int drive, DiskSaveFormat format, size_t* length);
  // Writes a DOS 3.3 B file, or a ProDOS BIN file with the load address as
  // its auxiliary type, onto the disk in the drive. 0 written; 1 no
  // controller or no disk; 2 write-protected; 3 no sector data or the
  // write-back refused; 5 neither file system; else the writer's code.
  int writeBinaryFileToDisk(int drive, const char* name, uint16_t address, const uint8_t* data, size_t length);
  bool insertSmartPortImage(int unit, const uint8_t* data, size_t length, const char* fileName);
  void ejectSmartPortImage(int unit);

  // Slot registry and save states. A slot takes a card by its key; a state
  // is checked in full before the machine takes any of it, so a refused
  // state leaves the machine as it was.
  bool setSlotCard(uint8_t slot, const char* key);
  const char* getSlotCardName(int slot) const { return slots_->slotCardName(slot); }
  bool isSlotEmpty(int slot) const { return slots_->isSlotEmpty(slot); }
  MouseCard* mouseCard() const { return slots_->mouseCard(); }
  SSCCard* superSerialCard() const { return slots_->ssc(); }
  ParallelCard* parallelCard() const { return slots_->parallelCard(); }
  SoftCardZ80* softCard() const { return slots_->softCard(); }
  // The state layout this machine writes, and the oldest it still reads.
  static constexpr uint32_t STATE_VERSION = 9;
  static constexpr uint32_t OLDEST_STATE_VERSION = 9;
  const uint8_t* exportState(size_t& length);
  bool importState(const uint8_t* data, size_t length);

 private:
  std::vector<uint8_t> stateBuffer_;
  SmartPortCard* smartPortCard() const;
  std::vector<uint8_t> diskExportBuffer;
};

}  // namespace k7m
