#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/game_port.h"
#include "core/machine_debug.h"
#include "core/machine_profile.h"

namespace k7m {

class Audio;
class CPU6502;
class DiskController;
class Disk2Card;
class Keyboard;
class MMU;
class MockingboardCard;
class MouseCard;
class ParallelCard;
class SSCCard;
class SerialPort;
class SmartPortCard;
enum class DiskSaveFormat : int;
class SoftCardZ80;
class Video;

// One Apple II Plus, enhanced IIe or IIc. It owns every component and wires
// them together with callables; the components never see this object. The
// host builds one per model, calls init(), and then runs it in chunks of
// audio.
class Emulator {
public:
  struct BasicBreakpoint {
    uint16_t line = 0;
    int8_t statement = -1;  // -1: the whole line
    bool operator<(const BasicBreakpoint& other) const {
      return line != other.line ? line < other.line : statement < other.statement;
    }
  };

  struct BasicConditionRule {
    int32_t id = 0;
    std::string expression;
    bool enabled = true;
  };

  static constexpr uint64_t PASTE_KEY_CYCLES = 15000;
  static constexpr uint64_t PASTE_RETURN_CYCLES = 150000;
  static constexpr uint16_t NO_BASIC_LINE = 0xFFFF;

  // Applesoft's zero page and the ROM entry points the BASIC hooks watch.
  static constexpr uint16_t APPLESOFT_TXTTAB = 0x67;
  static constexpr uint16_t APPLESOFT_CURLIN = 0x75;
  static constexpr uint16_t APPLESOFT_TXTPTR = 0xB8;
  static constexpr uint16_t APPLESOFT_ERRFLG = 0xD8;
  static constexpr uint16_t APPLESOFT_ERROR = 0xD412;
  static constexpr uint16_t APPLESOFT_RESTART = 0xD43C;
  static constexpr uint16_t APPLESOFT_STATEMENT = 0xD820;
  static constexpr uint16_t APPLESOFT_RUN = 0xD912;
  static constexpr uint8_t APPLESOFT_REM_TOKEN = 0xB2;

  Emulator(MachineId id, VideoStandard standard);
  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  static const MachineProfile* findMachineProfile(const char* key);
  static const uint8_t* systemROMFor(MachineId id, size_t& size);
  static const uint8_t* characterROMFor(MachineId id, size_t& size);
  static bool isMachineRunnable(MachineId id);

  // Construction, resets and timing.
  void init();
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
  bool isPaused() const { return paused; }
  void setSpeedMultiplier(int multiplier);
  int getSpeedMultiplier() const { return speedMultiplier; }
  bool isFrameReady() const { return frameReady; }
  void clearFrameReady() { frameReady = false; }
  uint64_t getFrameStartCycle() const { return frameStartCycle; }

  // Keyboard.
  void handleRawKeyDown(int keyCode, bool shift, bool control, bool alt, bool meta, bool capsLock,
                        int location);
  void handleRawKeyUp(int keyCode, bool shift, bool control, bool alt, bool meta, int location);
  void keyDown(int appleCode);
  void keyUp(int appleCode);
  void updateAnyKeyDown();
  void releaseModifiers();
  uint8_t getKeyboardData() const { return keyLatch; }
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
  size_t pasteQueueSize() const { return pasteQueue.size(); }

  // Picture, memory, switches and screen text.
  const uint8_t* getFramebuffer() const;
  uint8_t readMemory(uint16_t address);
  void writeMemory(uint16_t address, uint8_t value);
  uint8_t cpuRead(uint16_t address) { return readMemory(address); }
  void cpuWrite(uint16_t address, uint8_t value) { writeMemory(address, value); }
  uint8_t peekMemory(uint16_t address) const;
  const char* disassembleAt(uint16_t address);
  uint32_t getSoftSwitchState() const;
  uint64_t readSwitchSource(uint32_t address) const;
  void toggleSpeaker();
  static char screenCodeToAscii(uint8_t code);
  const char* readScreenText(int firstRow, int firstColumn, int lastRow, int lastColumn);

  // Watchpoint hooks of the memory manager.
  void onWatchpointRead(uint16_t address, uint8_t value);
  void onWatchpointWrite(uint16_t address, uint8_t value);

  // Applesoft program walks (bounded by the program's own links).
  uint16_t findCurrentLineStart(uint16_t line) const;
  int countColonsBetween(uint16_t from, uint16_t to) const;

  // Components.
  CPU6502& cpu() { return *cpu_; }
  const CPU6502& cpu() const { return *cpu_; }
  MMU& mmu() { return *mmu_; }
  const MMU& mmu() const { return *mmu_; }
  Video& video() { return *video_; }
  Audio& audio() { return *audio_; }
  Keyboard& keyboard() { return *keyboard_; }
  MachineDebug& debug() { return debug_; }
  const MachineDebug& debug() const { return debug_; }
  DiskController* diskController() const { return diskController_; }
  MockingboardCard* mockingboard() const { return mockingboard_; }
  MouseIOU* mouseIOU() const { return mouseIOU_.get(); }
  SerialPort* serialPort(int number) const;
  uint32_t getFramesCompleted() const { return framesCompleted; }

  // Host byte streams for the serial and parallel outputs.
  std::function<void(uint8_t)> parallelTransmit;
  std::function<void(uint8_t)> serialTransmit;

  // BASIC debugging state the run loop keeps (set by the debugger).
  std::set<BasicBreakpoint> basicBreakpoints;
  std::vector<BasicConditionRule> basicConditionRules;
  bool basicBreakHit = false;
  uint16_t basicHitLine = 0;
  int32_t basicHitRuleId = -1;
  uint16_t basicResumeLine = NO_BASIC_LINE;
  int8_t basicResumeStatement = -1;
  bool basicResumeFirstCheck = false;
  uint16_t basicLastTextPointer = 0;
  bool basicRunArmed = false;
  bool basicErrorSeen = false;
  uint16_t basicErrorLine = 0;
  uint16_t basicErrorTextPointer = 0;
  uint8_t basicErrorCode = 0;
  int basicStepMode = 0;
  uint16_t basicStepFromLine = NO_BASIC_LINE;
  bool basicStepSkipFirst = false;
  bool basicHeatMapEnabled = false;
  std::unordered_map<uint16_t, uint32_t> basicHeatMap;

  bool addressCyclesEnabled = false;
  std::vector<uint32_t> addressCycles;

private:
  bool irqLineActive() const;
  // The next instruction step enters an interrupt instead of running PC.
  bool interruptComesFirst() const;
  void fitDefaultCards();
  void loadNextPasteKey();
  void followAppleKeys();
  void handleFrameBoundary(uint64_t target, bool allowSkip);
  void updateDevices(int cycles);
  void softCardStep(uint64_t target);
  bool basicHooks();
  int currentStatementIndex(uint16_t line) const;
  void recordTrace();
  void completeStoppedFrame();
  uint16_t peekWord(uint16_t address) const;

  const MachineProfile* profile;
  bool systemRomLoaded = false;

  std::unique_ptr<MMU> mmu_;
  std::unique_ptr<CPU6502> cpu_;
  std::unique_ptr<Video> video_;
  std::unique_ptr<Audio> audio_;
  std::unique_ptr<Keyboard> keyboard_;

  DiskController* diskController_ = nullptr;
  Disk2Card* disk2_ = nullptr;
  MockingboardCard* mockingboard_ = nullptr;
  MouseCard* mouseCard_ = nullptr;
  std::unique_ptr<MouseIOU> mouseIOU_;
  SSCCard* ssc_ = nullptr;
  SerialPort* serialPort1_ = nullptr;
  SerialPort* serialPort2_ = nullptr;
  ParallelCard* parallelCard_ = nullptr;
  SoftCardZ80* softCard_ = nullptr;

  std::unique_ptr<DiskController> parkedDiskController_;
  std::unique_ptr<MockingboardCard> parkedMockingboard_;

  uint8_t keyLatch = 0;
  bool anyKeyDown = false;
  std::deque<uint8_t> pasteQueue;
  bool pasteKeyPending = false;
  uint64_t nextPasteCycle = 0;
  GamePort gamePort;

  int speedMultiplier = 1;
  uint64_t frameStartCycle = 0;
  bool frameReady = false;
  uint32_t framesCompleted = 0;

  MachineDebug debug_;
  bool paused = false;
  bool watchpointsActive = false;

  std::string disassemblyText;
  std::string screenText;

public:
  // Media, mouse and SmartPort images. Each forwards to the device concerned
  // and fails quietly when it is not fitted; converted images are held in
  // buffers of the machine, valid until the same operation is called again.
  void mouseMove(int dx, int dy);
  void mouseButton(bool down);
  bool insertDisk(int drive, const uint8_t* data, size_t length, const char* fileName);
  bool insertBlankDisk(int drive);
  void ejectDisk(int drive);
  const uint8_t* getDiskData(int drive, size_t* length) const;
  const uint8_t* exportDiskData(int drive, size_t* length);
  const char* getDiskFilename(int drive) const;
  DiskSaveFormat getDiskNativeFormat(int drive) const;
  bool canExportDiskAs(int drive, DiskSaveFormat format);
  const uint8_t* exportDiskDataAs(int drive, DiskSaveFormat format, size_t* length);
  const uint8_t* getDiskSectorsDOSOrder(int drive, size_t* length);
  // Writes a DOS 3.3 B file, or a ProDOS BIN file with the load address as
  // its auxiliary type, onto the disk in the drive. 0 written; 1 no
  // controller or no disk; 2 write-protected; 3 no sector data or the
  // write-back refused; 5 neither file system; else the writer's code.
  int writeBinaryFileToDisk(int drive, const char* name, uint16_t address, const uint8_t* data, size_t length);
  bool insertSmartPortImage(int unit, const uint8_t* data, size_t length, const char* fileName);
  void ejectSmartPortImage(int unit);
  bool isSmartPortImageInserted(int unit) const;
  const char* getSmartPortImageFilename(int unit) const;
  bool isSmartPortImageModified(int unit) const;
  const uint8_t* exportSmartPortImageData(int unit, size_t* length) const;
  const uint8_t* getSmartPortBlockData(int unit, size_t* length) const;

private:
  SmartPortCard* smartPortCard() const;
  std::vector<uint8_t> diskExportBuffer;
  std::vector<uint8_t> diskSectorBuffer;
};

}  // namespace k7m
