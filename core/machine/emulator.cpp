#include "core/machine/emulator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/cards/mockingboard_card.h"
#include "core/cards/mouse_card.h"
#include "core/cards/parallel_card.h"
#include "core/cards/serial_port.h"
#include "core/cards/softcard_z80.h"
#include "core/cards/ssc_card.h"
#include "core/cpu6502.h"
#include "core/disasm6502.h"
#include "core/disk/disk_controller.h"
#include "core/disk/iwm.h"
#include "core/keyboard.h"
#include "core/mmu.h"
#include "core/roms/roms.h"
#include "core/soft_switch_catalogue.h"
#include "core/speaker.h"
#include "core/video.h"
#include "core/machine/condition_evaluator.h"

namespace k7m {

namespace {

bool keyIs(const char* key, const char* expected) {
  return key != nullptr && std::strcmp(key, expected) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Model lookups

const MachineProfile* Emulator::findMachineProfile(const char* key) {
  return k7m::findMachineProfile(key);
}

const uint8_t* Emulator::systemROMFor(MachineId id, size_t& size) {
  return k7m::systemROMFor(id, size);
}

const uint8_t* Emulator::characterROMFor(MachineId id, size_t& size) {
  return k7m::characterROMFor(id, size);
}

bool Emulator::isMachineRunnable(MachineId id) {
  return k7m::isMachineRunnable(id);
}

// ---------------------------------------------------------------------------
// Construction and resets

Emulator::Emulator(MachineId id, VideoStandard standard)
    : profile(&machineProfileFor(id, standard)) {
  addressCycles.assign(65536, 0);
  mmu_ = std::make_unique<MMU>(*profile);
  video_ = std::make_unique<Video>(*mmu_);
  audio_ = std::make_unique<Audio>(*profile);
  keyboard_ = std::make_unique<Keyboard>();
  keyboard_->upperCaseOnly = !profile->hasLowerCaseKeys;

  std::unique_ptr<DiskController> disk;
  const char* slot6 = profile->slots[6].fixedCard;
  if (keyIs(slot6, "iwm")) {
    disk = std::make_unique<IWM>();
  } else {
    auto card = std::make_unique<Disk2Card>();
    disk2_ = card.get();
    disk = std::move(card);
  }
  auto mockingboard = std::make_unique<MockingboardCard>();
  mockingboard->setMachine(*profile);

  cpu_ = std::make_unique<CPU6502>([this](uint16_t address) { return mmu_->read(address); },
                                   [this](uint16_t address, uint8_t value) { mmu_->write(address, value); },
                                   profile->cpuVariant);

  keyboard_->keyHook = [this](int code) { keyDown(code); };

  MMU::Hooks& hooks = mmu_->hooks;
  hooks.keyboardRead = [this]() { return keyLatch; };
  hooks.keyboardStrobe = [this]() { clearKeyboardStrobe(); };
  hooks.anyKeyDown = [this]() { return anyKeyDown; };
  hooks.speakerToggle = [this]() { audio_->toggleSpeaker(currentCycle()); };
  hooks.readButton = [this](int index) { return getButtonState(index); };
  hooks.currentCycle = [this]() { return currentCycle(); };
  hooks.videoSwitchChanged = [this]() { video_->onVideoSwitchChanged(); };
  video_->currentCycle = [this]() { return currentCycle(); };
  mmu_->setWatchpointCallbacks(
      [this](uint16_t address, uint8_t value) { onWatchpointRead(address, value); },
      [this](uint16_t address, uint8_t value) { onWatchpointWrite(address, value); });
  debug_.watchpointsChanged = [this](bool active) {
    watchpointsActive = active;
    mmu_->watchEnabled = active;
  };

  auto raiseIrq = [this]() { cpu_->irq(); };
  auto cycleNow = [this]() { return currentCycle(); };
  mockingboard->setIRQCallback(raiseIrq);
  mockingboard->setCycleCallback(cycleNow);
  cpu_->irqLine = [this]() { return irqLineActive(); };

  if (!profile->hasSlots && keyIs(profile->slots[4].fixedCard, "mouse")) {
    mouseIOU_ = std::make_unique<MouseIOU>();
    mouseIOU_->reset();
    mouseIOU_->onInterrupt = raiseIrq;
    mmu_->setMouseIOU(mouseIOU_.get());
  }
  if (disk) {
    disk->setCycleCallback(cycleNow);
  }

  for (int slot = profile->firstSlot; slot <= profile->lastSlot && slot < 8; ++slot) {
    if (slot < 0) continue;
    const char* key = profile->slots[slot].defaultCard;
    if (keyIs(key, "disk2") || keyIs(key, "iwm")) {
      if (disk) {
        diskController_ = disk.get();
        mmu_->insertCard(slot, std::move(disk));
      }
    } else if (keyIs(key, "mockingboard")) {
      if (mockingboard) {
        mockingboard_ = mockingboard.get();
        mmu_->insertCard(slot, std::move(mockingboard));
      }
    } else if (keyIs(key, "serial1") || keyIs(key, "serial2")) {
      int number = key[6] == '2' ? 2 : 1;
      auto port = std::make_unique<SerialPort>(number);
      port->setIRQCallback(raiseIrq);
      if (serialTransmit) {
        port->setSerialTxCallback(serialTransmit);
      }
      (number == 1 ? serialPort1_ : serialPort2_) = port.get();
      mmu_->insertCard(slot, std::move(port));
    }
  }
  parkedDiskController_ = std::move(disk);
  parkedMockingboard_ = std::move(mockingboard);

  audio_->setMockingboard(mockingboard_);
  applySpeedToAudio();
}

Emulator::~Emulator() {
  // Cards hold callbacks into this object; the memory manager goes last so
  // nothing calls back into a half-destroyed machine.
  parkedDiskController_.reset();
  parkedMockingboard_.reset();
  mouseIOU_.reset();
  video_.reset();
  cpu_.reset();
  audio_.reset();
  keyboard_.reset();
  mmu_.reset();
}

uint64_t Emulator::currentCycle() const {
  const int32_t pending = cpu_->pendingCycles;
  return cpu_->totalCycles + (pending > 1 ? static_cast<uint64_t>(pending - 1) : 0);
}

void Emulator::init() {
  size_t systemSize = 0;
  size_t charSize = 0;
  const uint8_t* system = systemROMFor(profile->id, systemSize);
  const uint8_t* chars = characterROMFor(profile->id, charSize);
  if (profile->isIIgs) {
    systemRomLoaded = profile->id == MachineId::AppleIIgs;
  } else {
    systemRomLoaded = system != nullptr && systemSize >= profile->systemRomSize;
  }
  if (systemRomLoaded) {
    mmu_->loadROM(system, systemSize, chars, charSize);
  }
  if (disk2_) {
    disk2_->loadROM(roms::ROM_DISK2.data(), roms::ROM_DISK2.size());
  }
  reset();
}

void Emulator::reset() {
  mmu_->reset();
  cpu_->totalCycles = 0;
  cpu_->reset();
  audio_->reset();
  if (diskController_) diskController_->reset();
  if (mouseIOU_) mouseIOU_->reset();
  keyboard_->releaseAllKeys();
  if (mockingboard_) mockingboard_->reset();

  gamePort.resetInputs(currentCycle());

  keyLatch = 0;
  anyKeyDown = false;
  clearPasteBuffer();

  frameStartCycle = 0;
  frameReady = false;
  framesCompleted = 0;
  debug_.reset();

  paused = false;
  basicRunArmed = false;
  basicErrorSeen = false;
  basicBreakHit = false;
  basicErrorLine = 0;
  basicErrorCode = 0;
  basicStepMode = 0;
  basicResumeFirstCheck = false;
  basicHitLine = 0;
  basicResumeStatement = -1;
  basicResumeLine = NO_BASIC_LINE;

  video_->beginNewFrame(0);
}

void Emulator::warmReset() {
  mmu_->warmReset();
  cpu_->reset();
  audio_->reset();
  keyboard_->releaseAllKeys();
  if (diskController_) diskController_->stopMotor();

  gamePort.resetInputs(currentCycle());
  video_->beginNewFrame(currentCycle());

  debug_.reset();
  basicBreakHit = false;
  basicStepMode = 0;
  basicHitLine = 0;
  paused = false;
  frameReady = false;
  framesCompleted = 0;
}

bool Emulator::setVideoStandard(VideoStandard standard) {
  if (standard == profile->videoStandard) {
    return true;
  }
  if (profile->id > MachineId::AppleIIgs) {
    return false;
  }
  const MachineProfile& next = machineProfileFor(profile->id, standard);
  if (next.videoStandard != standard) {
    return false;
  }
  profile = &next;
  mmu_->retime(next);
  audio_->setMachine(next);
  if (mockingboard_) mockingboard_->setMachine(next);
  if (parkedMockingboard_) parkedMockingboard_->setMachine(next);

  const uint64_t frame = static_cast<uint64_t>(next.timing.cyclesPerFrame());
  const uint64_t now = currentCycle();
  frameStartCycle = frame * (now / frame);
  startFrame(now);
  return true;
}

void Emulator::applySpeedToAudio() {
  audio_->setSpeedMultiplier(std::max(1, speedMultiplier));
  if (mockingboard_) mockingboard_->setSpeedMultiplier(speedMultiplier);
}

SerialPort* Emulator::serialPort(int number) const {
  return number == 1 ? serialPort1_ : number == 2 ? serialPort2_ : nullptr;
}

bool Emulator::interruptComesFirst() const {
  const CPU6502& cpu = *cpu_;
  return cpu.nmiPending || (!(cpu.P & CPU6502::FLAG_I) && irqLineActive());
}

bool Emulator::irqLineActive() const {
  return (mockingboard_ && mockingboard_->isIRQActive()) || (mouseCard_ && mouseCard_->isIRQActive()) ||
         (mouseIOU_ && mouseIOU_->isIRQActive()) || (ssc_ && ssc_->isIRQActive()) ||
         (serialPort1_ && serialPort1_->isIRQActive()) || (serialPort2_ && serialPort2_->isIRQActive());
}

// ---------------------------------------------------------------------------
// Run loop

void Emulator::runUntil(uint64_t target) {
  CPU6502& cpu = *cpu_;
  const uint64_t frameLength = static_cast<uint64_t>(profile->timing.cyclesPerFrame());
  while (cpu.totalCycles < target) {
    if (softCard_ && softCard_->z80Active) [[unlikely]] {
      softCardStep(target);
      continue;
    }
    const uint16_t pc = cpu.PC;
    if (debug_.shouldBreakBefore(pc, cpu.SP)) {
      paused = true;
      return;
    }
    if ((pc >= APPLESOFT_ERROR && (pc == APPLESOFT_ERROR || pc == APPLESOFT_RESTART ||
                                   pc == APPLESOFT_STATEMENT || pc == APPLESOFT_RUN)) ||
        basicResumeLine != NO_BASIC_LINE) [[unlikely]] {
      // An instruction that gives way to an interrupt runs only after the
      // handler's RTI: the hooks wait for it there, or a statement would
      // start twice.
      if (!interruptComesFirst() && basicHooks()) return;
    }
    if (debug_.tracing) [[unlikely]] {
      if (!interruptComesFirst()) recordTrace();
    }
    const bool profiling = debug_.profiler.recording;
    uint8_t opcode = 0;
    uint16_t stackBefore = 0;
    uint32_t interruptsBefore = 0;
    if (profiling) [[unlikely]] {
      opcode = mmu_->peek(pc);
      stackBefore = static_cast<uint16_t>(cpu.SP | 0x100);
      interruptsBefore = cpu.interruptCount;
    }

    // An interrupt latched on a device's rising edge is only real while some
    // device still holds the line: a handler that polled and cleared the
    // source with interrupts masked must not get a second, unclaimed entry.
    if (cpu.irqPending && !irqLineActive()) [[unlikely]] {
      cpu.irqPending = false;
    }
    const uint64_t before = cpu.totalCycles;
    cpu.executeInstruction();
    const int cycles = static_cast<int>(cpu.totalCycles - before);
    const uint64_t now = cpu.totalCycles;

    if (diskController_) diskController_->update(cycles);
    if (addressCyclesEnabled) [[unlikely]] addressCycles[pc] += static_cast<uint32_t>(cycles);
    if (profiling) [[unlikely]] {
      debug_.profiler.record(pc, opcode, cpu.PC, stackBefore, static_cast<uint16_t>(cpu.SP | 0x100),
                             cpu.interruptCount != interruptsBefore, cycles);
    }
    updateDevices(cycles);
    if (!pasteQueue.empty()) [[unlikely]] loadNextPasteKey();

    video_->renderUpToCycle(now);
    if (now - frameStartCycle >= frameLength) {
      handleFrameBoundary(target, true);
    }

    if (watchpointsActive && debug_.watchHit) [[unlikely]] {
      return;
    }
    if (!debug_.switchBreakpoints.empty()) [[unlikely]] {
      if (debug_.checkSwitchBreakpoints(pc, [this](uint32_t address) { return readSwitchSource(address); })) {
        paused = true;
        return;
      }
    }
    if (!debug_.beamBreakpoints.empty()) [[unlikely]] {
      uint64_t f = now - frameStartCycle;
      if (f >= frameLength) f %= frameLength;
      const int32_t perLine = profile->timing.cyclesPerLine;
      if (debug_.shouldBreakAtBeam(frameStartCycle, static_cast<int32_t>(f / perLine),
                                   static_cast<int32_t>(f % perLine))) {
        paused = true;
        return;
      }
    }
  }
}

void Emulator::updateDevices(int cycles) {
  if (mockingboard_) mockingboard_->update(cycles);
  if (mouseCard_) mouseCard_->update(cycles);
  if (mouseIOU_) mouseIOU_->update(currentCycle(), mmu_->isInVerticalBlank());
  if (softCard_) softCard_->update(cycles);
  if (parallelCard_) parallelCard_->update(cycles);
}

// While the Z80 holds the bus the 6502 is stopped: time moves one cycle at a
// time for the devices, and no breakpoint, BASIC hook or paste key applies.
void Emulator::softCardStep(uint64_t target) {
  const uint64_t before = currentCycle();
  cpu_->totalCycles = before + 1;
  const int cycles = static_cast<int>(currentCycle() - before);
  if (diskController_) diskController_->update(cycles);
  updateDevices(cycles);
  const uint64_t now = currentCycle();
  video_->renderUpToCycle(now);
  if (now - frameStartCycle >= static_cast<uint64_t>(profile->timing.cyclesPerFrame())) {
    handleFrameBoundary(target, true);
  }
}

void Emulator::handleFrameBoundary(uint64_t target, bool allowSkip) {
  const uint64_t frameLength = static_cast<uint64_t>(profile->timing.cyclesPerFrame());
  frameStartCycle += frameLength;
  video_->renderFrame();
  video_->beginNewFrame(frameStartCycle);
  video_->skipFrame = allowSkip && frameStartCycle + 2 * frameLength <= target;
  frameReady = true;
  ++framesCompleted;
  if (debug_.profiler.recording) debug_.profiler.endFrame();
}

void Emulator::completeStoppedFrame() {
  video_->drawSkippedFrame();
  video_->publishFrame();
}

void Emulator::runCycles(int cycles) {
  if (paused) return;
  const uint64_t target = currentCycle() + static_cast<uint64_t>(std::max(cycles, 0));
  runUntil(target);
  if (currentCycle() < target) completeStoppedFrame();
}

int Emulator::generateStereoAudioSamples(float* out, int frames) {
  if (!paused) {
    const double span = profile->timing.clockHz / Audio::SAMPLE_RATE * frames * speedMultiplier;
    const int32_t cycles = static_cast<int32_t>(span);
    const uint64_t target = currentCycle() + static_cast<uint64_t>(std::max(cycles, 0));
    runUntil(target);
    if (currentCycle() < target) completeStoppedFrame();
  }
  return audio_->generateStereoSamples(out, frames, currentCycle());
}

void Emulator::stepInstruction() {
  debug_.clearHits();
  if (debug_.tracing && !interruptComesFirst()) recordTrace();
  CPU6502& cpu = *cpu_;
  const uint16_t pc = cpu.PC;
  const bool profiling = debug_.profiler.recording;
  const uint8_t opcode = profiling ? mmu_->peek(pc) : 0;
  const uint16_t stackBefore = static_cast<uint16_t>(cpu.SP | 0x100);
  const uint32_t interruptsBefore = cpu.interruptCount;
  if (cpu.irqPending && !irqLineActive()) cpu.irqPending = false;
  const uint64_t before = cpu.totalCycles;
  cpu.executeInstruction();
  const int cycles = static_cast<int>(cpu.totalCycles - before);
  if (diskController_) diskController_->update(cycles);
  if (addressCyclesEnabled) addressCycles[pc] += static_cast<uint32_t>(cycles);
  if (profiling) {
    debug_.profiler.record(pc, opcode, cpu.PC, stackBefore, static_cast<uint16_t>(cpu.SP | 0x100),
                           cpu.interruptCount != interruptsBefore, cycles);
  }
  updateDevices(cycles);
  const uint64_t now = currentCycle();
  video_->renderUpToCycle(now);
  if (now - frameStartCycle >= static_cast<uint64_t>(profile->timing.cyclesPerFrame())) {
    handleFrameBoundary(now, false);
  }
  debug_.refreshSwitchBreakpoints([this](uint32_t address) { return readSwitchSource(address); });
}

uint32_t Emulator::consumeFrameSamples() {
  uint32_t frames = framesCompleted;
  framesCompleted = 0;
  return frames;
}

void Emulator::startFrame(uint64_t targetCycle) {
  const uint64_t frameLength = static_cast<uint64_t>(profile->timing.cyclesPerFrame());
  video_->beginNewFrame(frameStartCycle);
  video_->skipFrame = targetCycle >= frameStartCycle + 2 * frameLength;
}

void Emulator::setPaused(bool pause) {
  if (pause) {
    if (!paused) debug_.clearTempBreakpoint();
    basicBreakHit = false;
  } else if (paused) {
    debug_.skipOnce = true;
    ++debug_.runCount;
    if (basicBreakHit) {
      basicResumeLine = basicHitLine;
      const int index = currentStatementIndex(basicHitLine);
      basicResumeStatement =
          basicBreakpoints.count(BasicBreakpoint{basicHitLine, static_cast<int8_t>(index)})
              ? static_cast<int8_t>(index)
              : int8_t{-1};
      basicResumeFirstCheck = true;
      basicLastTextPointer = peekWord(APPLESOFT_TXTPTR);
    }
    debug_.clearHits();
    basicBreakHit = false;
    framesCompleted = 0;
  } else {
    debug_.clearHits();
    basicBreakHit = false;
  }
  paused = pause;
}

void Emulator::setSpeedMultiplier(int multiplier) {
  speedMultiplier = std::clamp(multiplier, 1, 8);
  applySpeedToAudio();
}

// ---------------------------------------------------------------------------
// Applesoft hooks

uint16_t Emulator::peekWord(uint16_t address) const {
  return static_cast<uint16_t>(mmu_->readRAM(address, false) |
                               (mmu_->readRAM(static_cast<uint16_t>(address + 1), false) << 8));
}

uint16_t Emulator::findCurrentLineStart(uint16_t line) const {
  if (line == NO_BASIC_LINE) return 0;
  uint32_t p = peekWord(APPLESOFT_TXTTAB);
  // Links must climb; the walk also ends at the I/O page, so it is finite.
  while (p < 0xC000) {
    const uint16_t link = peekWord(static_cast<uint16_t>(p));
    if (p >= link) return 0;
    if (peekWord(static_cast<uint16_t>(p + 2)) == line) return static_cast<uint16_t>(p + 4);
    p = link;
  }
  return 0;
}

int Emulator::countColonsBetween(uint16_t from, uint16_t to) const {
  if (from == 0 || from >= to) return 0;
  int colons = 0;
  bool inQuotes = false;
  bool afterRem = false;
  for (uint32_t p = from; p < to; ++p) {
    const uint8_t byte = mmu_->readRAM(static_cast<uint16_t>(p), false);
    if (byte == 0) break;
    if (byte == ':' && !inQuotes && !afterRem) ++colons;
    if (byte == APPLESOFT_REM_TOKEN && !inQuotes) afterRem = true;
    if (byte == '"' && !afterRem) inQuotes = !inQuotes;
  }
  return colons;
}

int Emulator::currentStatementIndex(uint16_t line) const {
  const uint16_t start = findCurrentLineStart(line);
  const uint16_t textPointer = peekWord(APPLESOFT_TXTPTR);
  if (start == 0 || textPointer < start) return 0;
  return countColonsBetween(start, textPointer);
}

bool Emulator::basicHooks() {
  const uint16_t pc = cpu_->PC;
  if (pc == APPLESOFT_RUN) {
    if (!basicRunArmed) {
      basicRunArmed = true;
      basicErrorSeen = false;
    }
  } else if (pc == APPLESOFT_RESTART) {
    if (basicRunArmed) {
      basicRunArmed = false;
      if (basicStepMode != 0) {
        basicStepMode = 0;
        basicBreakHit = true;
        basicHitLine = 0;
        paused = true;
        return true;
      }
    }
  } else if (pc == APPLESOFT_ERROR) {
    if (basicRunArmed && !(mmu_->readRAM(APPLESOFT_ERRFLG, false) & 0x80) &&
        mmu_->readRAM(APPLESOFT_CURLIN + 1, false) != 0xFF) {
      basicErrorSeen = true;
      basicErrorLine = peekWord(APPLESOFT_CURLIN);
      basicErrorTextPointer = peekWord(APPLESOFT_TXTPTR);
      basicErrorCode = cpu_->X;
    }
  }

  if (mmu_->readRAM(APPLESOFT_CURLIN + 1, false) == 0xFF) {
    if (basicResumeLine != NO_BASIC_LINE) {
      basicResumeLine = NO_BASIC_LINE;
      basicResumeStatement = -1;
    }
    return false;
  }
  const uint16_t line = peekWord(APPLESOFT_CURLIN);
  if (pc == APPLESOFT_STATEMENT) {
    const uint16_t textPointer = peekWord(APPLESOFT_TXTPTR);
    if (basicHeatMapEnabled) ++basicHeatMap[line];
    if (basicResumeLine != NO_BASIC_LINE && basicResumeLine == line) {
      if (basicResumeFirstCheck) {
        basicResumeFirstCheck = false;
      } else if (textPointer <= basicLastTextPointer) {
        basicResumeLine = NO_BASIC_LINE;
        basicResumeStatement = -1;
      }
      basicLastTextPointer = textPointer;
    }
    auto breakAt = [this](uint16_t hitLine) {
      basicBreakHit = true;
      basicHitLine = hitLine;
      paused = true;
      return true;
    };
    if (basicStepMode == 2) {
      if (basicStepSkipFirst) {
        basicStepSkipFirst = false;
      } else {
        basicStepMode = 0;
        return breakAt(line);
      }
    } else if (basicStepMode == 1 && line != basicStepFromLine) {
      basicStepMode = 0;
      return breakAt(line);
    }
    if (!basicBreakpoints.empty()) {
      int index = -1;
      for (auto it = basicBreakpoints.lower_bound(BasicBreakpoint{line, INT8_MIN});
           it != basicBreakpoints.end() && it->line == line; ++it) {
        if (it->statement != -1) {
          if (index < 0) index = currentStatementIndex(line);
          if (it->statement != index) continue;
        }
        if (basicStepMode != 0) break;
        if (line != basicResumeLine) return breakAt(line);
        if (basicResumeStatement != -1) {
          if (index < 0) index = currentStatementIndex(line);
          if (index != basicResumeStatement) return breakAt(line);
        }
        break;
      }
    }
    if (!basicConditionRules.empty() && !basicBreakHit && basicStepMode == 0 && line != basicResumeLine) {
      for (const BasicConditionRule& rule : basicConditionRules) {
        if (!rule.enabled) continue;
        if (ConditionEvaluator::evaluate(rule.expression.c_str(), *this)) {
          basicHitRuleId = rule.id;
          return breakAt(line);
        }
      }
    }
  }
  if (basicResumeLine != NO_BASIC_LINE && line != basicResumeLine) {
    basicResumeLine = NO_BASIC_LINE;
    basicResumeStatement = -1;
  }
  return false;
}

// The instruction at PC, about to run; not called for a step that enters an
// interrupt instead, as PC then runs only after the handler's RTI.
void Emulator::recordTrace() {
  MachineDebug::TraceEntry* entry = debug_.beginTraceEntry();
  if (!entry) return;
  const CPU6502& cpu = *cpu_;
  entry->address = cpu.PC;
  entry->opcode = mmu_->peek(cpu.PC);
  entry->a = cpu.A;
  entry->x = cpu.X;
  entry->y = cpu.Y;
  entry->sp = cpu.SP;
  entry->p = cpu.P;
  entry->length = static_cast<uint8_t>(getInstructionLength(entry->opcode));
  if (entry->length >= 2) entry->operands[0] = mmu_->peek(static_cast<uint16_t>(cpu.PC + 1));
  if (entry->length == 3) entry->operands[1] = mmu_->peek(static_cast<uint16_t>(cpu.PC + 2));
  entry->widthBits = 7;
  entry->cycle = static_cast<uint32_t>(currentCycle());
}

// ---------------------------------------------------------------------------
// Watchpoints

void Emulator::onWatchpointRead(uint16_t address, uint8_t value) {
  if (watchpointsActive && debug_.onRead(address, value)) paused = true;
}

void Emulator::onWatchpointWrite(uint16_t address, uint8_t value) {
  if (watchpointsActive && debug_.onWrite(address, value)) paused = true;
}

// ---------------------------------------------------------------------------
// Keyboard

void Emulator::handleRawKeyDown(int keyCode, bool shift, bool control, bool alt, bool meta, bool capsLock,
                                int location) {
  keyboard_->handleKeyDown(keyCode, shift, control, alt, meta, capsLock, location);
  followAppleKeys();
  if (mouseIOU_) mouseIOU_->shift = shift;
}

void Emulator::handleRawKeyUp(int keyCode, bool shift, bool control, bool alt, bool meta, int location) {
  keyboard_->handleKeyUp(keyCode, shift, control, alt, meta, location);
  followAppleKeys();
  if (mouseIOU_) mouseIOU_->shift = shift;
  updateAnyKeyDown();
}

void Emulator::keyDown(int appleCode) {
  keyLatch = static_cast<uint8_t>(appleCode | 0x80);
  pasteKeyPending = false;
  anyKeyDown = keyboard_->anyKeyDown();
}

void Emulator::keyUp(int appleCode) {
  (void)appleCode;
  updateAnyKeyDown();
}

void Emulator::updateAnyKeyDown() {
  anyKeyDown = pasteKeyPending || keyboard_->anyKeyDown();
}

void Emulator::releaseModifiers() {
  keyboard_->releaseAllKeys();
  if (mouseIOU_) mouseIOU_->shift = false;
  updateAnyKeyDown();
  followAppleKeys();
}

// Push buttons 0 and 1 are wired to the Open Apple and Closed Apple keys.
void Emulator::followAppleKeys() {
  gamePort.buttons[0] = keyboard_->openApple();
  gamePort.buttons[1] = keyboard_->closedApple();
}

void Emulator::clearKeyboardStrobe() {
  const bool strobeWasSet = (keyLatch & 0x80) != 0;
  keyLatch &= 0x7F;
  if (pasteKeyPending && strobeWasSet) {
    pasteKeyPending = false;
    nextPasteCycle = currentCycle() + (keyLatch == 0x0D ? PASTE_RETURN_CYCLES : PASTE_KEY_CYCLES);
    anyKeyDown = keyboard_->anyKeyDown();
  }
  loadNextPasteKey();
}

void Emulator::loadNextPasteKey() {
  if (keyLatch & 0x80) return;
  if (!pasteQueue.empty()) {
    if (currentCycle() < nextPasteCycle) return;
    keyLatch = static_cast<uint8_t>(pasteQueue.front() | 0x80);
    pasteQueue.pop_front();
    pasteKeyPending = true;
    anyKeyDown = true;
  } else if (pasteKeyPending) {
    pasteKeyPending = false;
    anyKeyDown = keyboard_->anyKeyDown();
  }
}

// ---------------------------------------------------------------------------
// Game port

void Emulator::setButton(int index, bool pressed) {
  gamePort.setButton(index, pressed);
}

void Emulator::setPaddleValue(int index, int value) {
  if (index < 0 || index > 3) return;
  mmu_->setPaddleValue(index, static_cast<uint8_t>(std::clamp(value, 0, 255)));
}

int Emulator::getPaddleValue(int index) const {
  if (index < 0 || index > 3) return 128;
  return mmu_->getPaddleValue(index);
}

void Emulator::setGamePortDevice(GamePortDevice device) {
  gamePort.setDevice(device);
}

void Emulator::setJoyportStick(int stick, uint8_t bits) {
  gamePort.setJoyportStick(stick, bits);
}

uint8_t Emulator::getButtonState(int index) const {
  const SoftSwitches& sw = mmu_->switches();
  return gamePort.readButton(index, sw.an0 != 0, sw.an1 != 0, currentCycle());
}

// ---------------------------------------------------------------------------
// Paste

void Emulator::pasteText(const char* utf8Text) {
  if (!utf8Text) return;
  for (uint8_t key : textToAppleKeys(utf8Text)) pasteQueue.push_back(key);
  loadNextPasteKey();
}

void Emulator::pasteKey(int code) {
  if (code < 0) return;
  pasteQueue.push_back(static_cast<uint8_t>(code & 0x7F));
  loadNextPasteKey();
}

void Emulator::clearPasteBuffer() {
  pasteQueue.clear();
  nextPasteCycle = 0;
  if (pasteKeyPending) {
    pasteKeyPending = false;
    updateAnyKeyDown();
  }
}

// ---------------------------------------------------------------------------
// Picture, memory, switches and text

const uint8_t* Emulator::getFramebuffer() const {
  return video_->frontBuffer();
}

uint8_t Emulator::readMemory(uint16_t address) {
  return mmu_->read(address);
}

void Emulator::writeMemory(uint16_t address, uint8_t value) {
  mmu_->write(address, value);
}

uint8_t Emulator::peekMemory(uint16_t address) const {
  return mmu_->peek(address);
}

const char* Emulator::disassembleAt(uint16_t address) {
  disassemblyText = cpu_->disassembleAt(address, [this](uint16_t a) { return mmu_->peek(a); });
  return disassemblyText.c_str();
}

uint32_t Emulator::getSoftSwitchState() const {
  return packSoftSwitchState(mmu_->switches(), gamePort.buttons[0], gamePort.buttons[1], gamePort.buttons[2],
                             (keyLatch & 0x80) != 0);
}

uint64_t Emulator::readSwitchSource(uint32_t address) const {
  if (address == 0) return getSoftSwitchState();
  return mmu_->peek(static_cast<uint16_t>(address));
}

void Emulator::toggleSpeaker() {
  audio_->toggleSpeaker(currentCycle());
}

char Emulator::screenCodeToAscii(uint8_t code) {
  if (code >= 0xA0) return static_cast<char>(code - 0x80);
  if ((code & 0x80) || code >= 0x60) return static_cast<char>(code - 0x40);
  if (code < 0x20) return static_cast<char>(code | 0x40);
  return static_cast<char>(code);
}

const char* Emulator::readScreenText(int firstRow, int firstColumn, int lastRow, int lastColumn) {
  screenText.clear();
  const SoftSwitches& sw = mmu_->switches();
  if (!sw.text) return screenText.c_str();
  // With 80STORE on, PAGE2 banks auxiliary memory in and the picture stays
  // on page 1.
  const uint16_t page = (sw.page2 && !sw.store80) ? 0x0800 : 0x0400;
  const bool wide = sw.col80 != 0;
  const int lastCol = wide ? 79 : 39;
  const int top = std::max(firstRow, 0);
  const int bottom = std::min(lastRow, 23);
  for (int row = top; row <= bottom; ++row) {
    const int from = (row == top && firstColumn >= 0) ? std::min(firstColumn, lastCol + 1) : 0;
    const int to = (row == bottom && lastColumn < lastCol) ? lastColumn : lastCol;
    const uint16_t base = static_cast<uint16_t>(page + textRowOffset(row));
    std::string line;
    for (int column = from; column <= to; ++column) {
      uint8_t code;
      if (wide) {
        const uint16_t address = static_cast<uint16_t>(base + column / 2);
        code = (column % 2 == 0) ? mmu_->readRAM(address, true) : mmu_->readRAM(address, false);
      } else {
        code = mmu_->readRAM(static_cast<uint16_t>(base + column), false);
      }
      line.push_back(screenCodeToAscii(code));
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    screenText += line;
    if (row != bottom) screenText.push_back('\n');
  }
  return screenText.c_str();
}

}  // namespace k7m
