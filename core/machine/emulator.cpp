/*
 * Builds an 8-bit Apple II from its components, joins them with callbacks and gives the host one
 * set of calls to drive it. Calls that run the machine go to the run loop and do nothing on a
 * model that is not runnable; key, paste, picture and byte-stream calls go to the component
 * concerned. The processor's cycle count is the common clock, passed to whatever needs the time of
 * an event. The pause flag lives in the run loop, where both setPaused() and the watchpoint
 * callbacks write it. init() comes before any running, because it loads the ROMs and performs the
 * first reset.
 */
#include "core/machine/emulator.h"

#include <algorithm>

#include "core/cards/mockingboard_card.h"
#include "core/cpu6502.h"
#include "core/condition_evaluator.h"
#include "core/machine/machine_clock.h"
#include "core/mmu.h"
#include "core/soft_switch_catalogue.h"
#include "core/speaker.h"
#include "core/video.h"

namespace k7m {

// ---------------------------------------------------------------------------
// Model lookups

const MachineProfile* Emulator::findMachineProfile(const char* key) { return k7m::findMachineProfile(key); }

// The k7m:: prefix is needed here and in the lookup above: without it the name would find this
// member itself, which would call itself without end.
bool Emulator::isMachineRunnable(MachineId id) { return k7m::isMachineRunnable(id); }

// ---------------------------------------------------------------------------
// Construction and resets

Emulator::Emulator(MachineId id, VideoStandard standard)
    : profile(&machineProfileFor(id, standard)),
      runnable(!profile->isIIgs),
      mmu_(std::make_unique<MMU>(*profile)),
      cpu_(std::make_unique<CPU6502>(
          [mmu = mmu_.get()](uint16_t address) { return mmu->read(address); },
          [mmu = mmu_.get()](uint16_t address, uint8_t value) { mmu->write(address, value); }, profile->cpuVariant)),
      video_(std::make_unique<Video>(*mmu_)),
      audio_(std::make_unique<Audio>(*profile)),
      keys_(std::make_unique<KeyboardLatch>(!profile->hasLowerCaseKeys)),
      basic_(std::make_unique<ApplesoftDebugger>(*mmu_)),
      slots_(std::make_unique<CardSlots>(*profile, *mmu_, *cpu_)),
      loop_(std::make_unique<RunLoop>(RunLoop::Parts{*cpu_, *mmu_, *video_, debug_, *basic_, *keys_, *slots_},
                                      *profile)) {
  // The callbacks below capture these pointers by value, since the locals are gone once the
  // constructor returns. The components they point to must therefore stay in place for the life of
  // the machine.
  CPU6502* cpu = cpu_.get();
  KeyboardLatch* keys = keys_.get();
  Audio* audio = audio_.get();
  Video* video = video_.get();

  MMU::Hooks& hooks = mmu_->hooks;
  hooks.keyboardRead = [keys]() { return keys->latch(); };
  hooks.keyboardLatch = keys->latchInPlace();
  hooks.keyboardStrobe = [keys, cpu]() { keys->clearStrobe(currentCycleOf(*cpu)); };
  hooks.anyKeyDown = [keys]() { return keys->anyKeyDown(); };
  hooks.speakerToggle = [audio, cpu]() { audio->toggleSpeaker(currentCycleOf(*cpu)); };
  hooks.readButton = [this](int index) { return getButtonState(index); };
  hooks.currentCycle = [cpu]() { return currentCycleOf(*cpu); };
  hooks.videoSwitchChanged = [video]() { video->onVideoSwitchChanged(); };
  video_->currentCycle = [cpu]() { return currentCycleOf(*cpu); };
  mmu_->setWatchpointCallbacks([this](uint16_t address, uint8_t value) { onWatchpointRead(address, value); },
                               [this](uint16_t address, uint8_t value) { onWatchpointWrite(address, value); });
  if (profile->cpuVariant == CPUVariant::CMOS65C02) debug_.profiler.isa = Profiler::Isa::Cpu65C02;
  // Code bytes are fetched with peek, so profiling does not set off soft switches. Three bytes
  // cover the longest instruction, and the address wraps at 16 bits: for $FFFF the bytes come from
  // $FFFF, $0000 and $0001.
  debug_.profiler.readCode = [mmu = mmu_.get()](uint32_t address) {
    Profiler::Code code;
    for (uint32_t i = 0; i < 3; ++i) code.bytes[i] = mmu->peek(static_cast<uint16_t>(address + i));
    code.recorded = true;
    return code;
  };
  // Two flags have to change together: the memory manager's, and the run loop's, which the
  // watchpoint handlers test before they act on an access.
  debug_.watchpointsChanged = [this](bool active) {
    loop_->watchpointsActive = active;
    mmu_->watchEnabled = active;
  };
  cpu_->irqLine = [slots = slots_.get()]() { return slots->irqLineActive(); };
  // The processor is given the addresses of the memory manager's page tables and of two of its
  // flags, so it sees a change without being told. Those members must not move while the processor
  // exists.
  cpu_->setDirectPages({&mmu_->pageTables(), {&mmu_->trackingEnabled, &mmu_->watchEnabled},
                        &MMU::readOffPage, &MMU::writeOffPage, mmu_.get(), 0xC000, mmu_->keyboardInPlace(),
                        mmu_->keyboardLatchCopy(), &MMU::peekAt});

  debug_.conditionView = [this](MachineView& view) { ConditionEvaluator::fillView(*this, view); };
  basic_->conditionHolds = [this](const ConditionEvaluator::Program& condition) {
    // The view is kept between conditions, so its read function is built once; the registers are
    // copied again each time, or a condition would be judged on the values of an earlier
    // statement.
    ConditionEvaluator::fillView(*this, basicView_);
    return ConditionEvaluator::evaluate(condition, basicView_);
  };
  loop_->switchSource = [this](uint32_t address) { return readSwitchSource(address); };
  debug_.switchSource = loop_->switchSource;

  audio_->setMockingboard(slots_->mockingboard());
  applySpeedToAudio();
}

Emulator::~Emulator() {
  // Cards hold callbacks into the components; the memory manager, which owns
  // the fitted cards, goes last so nothing calls into a half-destroyed machine.
  loop_.reset();
  // The card slots were built on the processor and the memory manager, so they go before both.
  slots_.reset();
  basic_.reset();
  video_.reset();
  cpu_.reset();
  audio_.reset();
  keys_.reset();
  mmu_.reset();
}

uint64_t Emulator::currentCycle() const { return currentCycleOf(*cpu_); }

// The result says only whether the model can run. A system ROM that is missing or shorter than the
// profile asks for does not make it false; hasSystemRom() reports that.
bool Emulator::init() {
  size_t systemSize = 0;
  size_t charSize = 0;
  const uint8_t* system = systemROMFor(profile->id, systemSize);
  const uint8_t* chars = characterROMFor(profile->id, charSize);
  // The IIgs's ROM is not a program this processor and memory map can run.
  systemRomLoaded = runnable && system != nullptr && systemSize >= profile->systemRomSize;
  if (systemRomLoaded) {
    mmu_->loadROM(system, systemSize, chars, charSize);
  }
  slots_->loadROMs();
  // A 6502 takes its start address from the reset vector in ROM, so the ROMs must be loaded by
  // now.
  reset();
  return runnable;
}

void Emulator::reset() {
  mmu_->reset();
  // The clock goes back to zero before any component below is given the time. warmReset() leaves
  // the count running instead, and passes the present cycle to the run loop.
  cpu_->totalCycles = 0;
  cpu_->reset();
  audio_->reset();
  keys_->releaseKeys();
  slots_->reset();

  gamePort.resetInputs(currentCycle());
  keys_->reset();
  debug_.reset();
  basic_->reset();
  loop_->reset();
}

void Emulator::warmReset() {
  mmu_->warmReset();
  cpu_->reset();
  audio_->reset();
  // The Apple keys held with Control-Reset stay down: the firmware reads
  // them through push buttons 0 and 1 as it starts (Open Apple reboots).
  keys_->keyboard().releaseTypingKeys();
  slots_->warmReset();

  gamePort.resetInputs(currentCycle());
  // Follows the game port's reset, so that Apple keys still held down have the last word on
  // buttons 0 and 1.
  followAppleKeys();
  loop_->warmReset(currentCycle());
  debug_.reset();
  basic_->warmReset();
}

// Changes the timing of a machine in use without resetting it. Every check comes before the first
// assignment, so a refusal leaves the machine as it was.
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
  slots_->retime(next);
  loop_->retime(next);
  // The cycle count carries on across the change, so the frame is realigned from the present
  // cycle, once the run loop has its new timing.
  loop_->realignFrame(currentCycle());
  return true;
}

// The audio and the cards are handed the speed, so this has to be called after each change of
// speedMultiplier.
void Emulator::applySpeedToAudio() {
  audio_->setSpeedMultiplier(std::max(1, speedMultiplier));
  slots_->setSpeedMultiplier(speedMultiplier);
}

// ---------------------------------------------------------------------------
// Run loop

void Emulator::runUntil(uint64_t targetCycle) {
  if (runnable) loop_->runUntil(targetCycle);
}

void Emulator::runCycles(int cycles) {
  // A negative count is raised to zero before the cast; as an unsigned 64-bit number, -1 would be
  // 18446744073709551615 cycles.
  if (runnable) loop_->runFor(static_cast<uint64_t>(std::max(cycles, 0)));
}

// Runs the machine for the time the block of audio covers, then makes the samples, so speaker
// toggles from that stretch are already recorded. If the clock were 960000 Hz and the rate 48000,
// a frame would last 20 cycles, and 512 frames at speed 2 would run 20480. A model that cannot run
// still has its samples generated, with the clock standing still.
int Emulator::generateStereoAudioSamples(float* out, int frames) {
  if (runnable) {
    // The fraction of a cycle is dropped on every chunk, not carried over.
    const double span = profile->timing.clockHz / Audio::SAMPLE_RATE * frames * speedMultiplier;
    loop_->runFor(static_cast<uint64_t>(std::max(static_cast<int32_t>(span), 0)));
  }
  return audio_->generateStereoSamples(out, frames, currentCycle());
}

void Emulator::stepInstruction() {
  if (runnable) loop_->stepInstruction();
}

// Reading the count clears it, so each completed frame is reported once. Resuming from a pause
// also sets it to zero.
uint32_t Emulator::consumeFrameSamples() {
  const uint32_t frames = loop_->framesCompleted;
  loop_->framesCompleted = 0;
  return frames;
}

void Emulator::startFrame(uint64_t targetCycle) { loop_->startFrame(targetCycle); }

void Emulator::setPaused(bool pause) {
  // A reference to the run loop's own flag. The last line writes through it, after the branches
  // have tested the old value.
  bool& paused = loop_->paused;
  if (pause) {
    // A one-shot breakpoint left by an unfinished step over or out is dropped when a running
    // machine is paused, so it cannot stop a later run. Pausing again while paused leaves it
    // alone.
    if (!paused) debug_.clearTempBreakpoint();
    basic_->breakHit = false;
  } else if (paused) {
    debug_.skipOnce = true;
    ++debug_.runCount;
    // The BASIC steps resume by a path of their own that leaves this call out.
    basic_->resumeFromBreak();
    debug_.clearHits();
    basic_->breakHit = false;
    loop_->framesCompleted = 0;
  } else {
    // The machine was already running: old hits are cleared, but no new run is counted and no
    // breakpoint is skipped.
    debug_.clearHits();
    basic_->breakHit = false;
  }
  paused = pause;
}

void Emulator::setSpeedMultiplier(int multiplier) {
  // Out-of-range requests are pulled to the nearest limit: 0 becomes 1 and 20 becomes 8.
  speedMultiplier = std::clamp(multiplier, 1, 8);
  applySpeedToAudio();
}

// ---------------------------------------------------------------------------
// Watchpoints

void Emulator::onWatchpointRead(uint16_t address, uint8_t value) {
  // Sets the flag directly and not through setPaused(), so the one-shot breakpoint and the BASIC
  // break state are left as they are. A access that does not match never clears a pause.
  if (loop_->watchpointsActive && debug_.onRead(address, value)) loop_->paused = true;
}

void Emulator::onWatchpointWrite(uint16_t address, uint8_t value) {
  if (loop_->watchpointsActive && debug_.onWrite(address, value)) loop_->paused = true;
}

// ---------------------------------------------------------------------------
// Keyboard

void Emulator::handleRawKeyDown(int keyCode, bool shift, bool control, bool alt, bool meta, bool capsLock,
                                int location) {
  keys_->handleRawKeyDown(keyCode, shift, control, alt, meta, capsLock, location, currentCycle());
  // Must come after the keyboard has taken the key, since the Apple keys' state is read from
  // there.
  followAppleKeys();
  if (MouseIOU* iou = slots_->mouseIOU()) iou->shift = shift;
}

void Emulator::handleRawKeyUp(int keyCode, bool shift, bool control, bool alt, bool meta, int location) {
  keys_->handleRawKeyUp(keyCode, shift, control, alt, meta, location);
  followAppleKeys();
  if (MouseIOU* iou = slots_->mouseIOU()) iou->shift = shift;
}

void Emulator::keyDown(int appleCode) { keys_->keyDown(appleCode); }

void Emulator::updateAnyKeyDown() { keys_->updateAnyKeyDown(); }

// Shift is also held by the mouse hardware, where fitted, and the Apple keys by the push buttons;
// both are brought into line here, or a modifier would seem stuck down.
void Emulator::releaseModifiers() {
  keys_->releaseKeys();
  if (MouseIOU* iou = slots_->mouseIOU()) iou->shift = false;
  keys_->updateAnyKeyDown();
  followAppleKeys();
}

// Push buttons 0 and 1 are wired to the Open Apple and Closed Apple keys.
void Emulator::followAppleKeys() {
  // Both buttons are overwritten on every raw key event, so a value put there by other means lasts
  // only until the next key goes down or up.
  gamePort.buttons[0] = keys_->keyboard().openApple();
  gamePort.buttons[1] = keys_->keyboard().closedApple();
}

void Emulator::clearKeyboardStrobe() { keys_->clearStrobe(currentCycle()); }

// ---------------------------------------------------------------------------
// Game port

void Emulator::setButton(int index, bool pressed) { gamePort.setButton(index, pressed); }

void Emulator::setPaddleValue(int index, int value) {
  if (index < 0 || index > 3) return;
  mmu_->setPaddleValue(index, static_cast<uint8_t>(std::clamp(value, 0, 255)));
}

int Emulator::getPaddleValue(int index) const {
  // An index outside 0 to 3 reads as 128, the middle of the paddle's range.
  if (index < 0 || index > 3) return 128;
  return mmu_->getPaddleValue(index);
}

void Emulator::setGamePortDevice(GamePortDevice device) { gamePort.setDevice(device); }

void Emulator::setJoyportStick(int stick, uint8_t bits) { gamePort.setJoyportStick(stick, bits); }

uint8_t Emulator::getButtonState(int index) const {
  // The annunciators are looked up on each call, so a program that changes one between two button
  // reads has the second answered with the new setting.
  const SoftSwitches& sw = mmu_->switches();
  return gamePort.readButton(index, sw.an0 != 0, sw.an1 != 0, currentCycle());
}

// ---------------------------------------------------------------------------
// Paste

void Emulator::pasteText(const char* utf8Text) { keys_->pasteText(utf8Text, currentCycle()); }

void Emulator::pasteKey(int code) { keys_->pasteKey(code, currentCycle()); }

void Emulator::clearPasteBuffer() { keys_->clearPaste(); }

// ---------------------------------------------------------------------------
// Picture, memory, switches and text

const uint8_t* Emulator::getFramebuffer() const { return video_->frontBuffer(); }

// Goes through the same read the processor uses, so soft switches respond to it; peekMemory()
// looks without touching them.
uint8_t Emulator::readMemory(uint16_t address) { return mmu_->read(address); }

void Emulator::writeMemory(uint16_t address, uint8_t value) { mmu_->write(address, value); }

uint8_t Emulator::peekMemory(uint16_t address) const { return mmu_->peek(address); }

uint32_t Emulator::getSoftSwitchState() const {
  return packSoftSwitchState(mmu_->switches(), gamePort.buttons[0], gamePort.buttons[1], gamePort.buttons[2],
                             keys_->strobe());
}

// Address 0 stands for the packed soft-switch state, not for memory location $0000. Any other
// address gives one byte, after being cut to 16 bits: 0x12000 reads $2000.
uint64_t Emulator::readSwitchSource(uint32_t address) const {
  if (address == 0) return getSoftSwitchState();
  return mmu_->peek(static_cast<uint16_t>(address));
}


const char* Emulator::readScreenText(int firstRow, int firstColumn, int lastRow, int lastColumn) {
  return screenText_.read(*mmu_, firstRow, firstColumn, lastRow, lastColumn);
}

// ---------------------------------------------------------------------------
// Byte streams

void Emulator::serialReceive(uint8_t byte) { slots_->serialReceive(byte); }

void Emulator::setSerialTxCallback(std::function<void(uint8_t)> callback) {
  slots_->setSerialTxCallback(std::move(callback));
}

void Emulator::setParallelTxCallback(std::function<void(uint8_t)> callback) {
  slots_->setParallelTxCallback(std::move(callback));
}

}  // namespace k7m
