#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "core/cards/mockingboard_card.h"
#include "core/cpu6502.h"
#include "core/disk/disk_controller.h"
#include "core/disk/drive_state.h"
#include "core/machine/emulator.h"
#include "core/machine/machine_clock.h"
#include "core/machine_stop_state.h"
#include "core/mmu.h"
#include "core/speaker.h"
#include "core/state_stream.h"

namespace k7m {

namespace {

constexpr size_t CPU_STATE_SIZE = 16;
constexpr size_t STATE_RESERVE = 500000;
// Longer than any card key; a longer field is damage. A card's block has
// no bound but the state's end: a SmartPort card's holds its disk images.
constexpr uint32_t MAX_SLOT_KEY_BYTES = 32;

// A state read in full and checked, before the machine takes any of it. The
// spans point into the caller's bytes.
struct CheckedState {
  std::span<const uint8_t> cpu;
  std::span<const uint8_t> memory;
  uint8_t keyLatch = 0;
  bool anyKeyDown = false;
  bool buttons[3] = {false, false, false};
  uint64_t frameStartCycle = 0;
  uint8_t speakerLevel = 0;
  struct Slot {
    std::string key;
    std::span<const uint8_t> state;
  } slots[8];
  bool hasDrives = false;
  DriveStateRecord drives;
  bool noSlotClock = false;
  bool hasMouseIOU = false;
  std::span<const uint8_t> mouseIOU;
  std::optional<SavedStop> stop;
};

}  // namespace

bool Emulator::setSlotCard(uint8_t slot, const char* key) {
  const bool fitted = slots_->setSlotCard(slot, key);
  // The speaker mixes whichever Mockingboard is in slot 4 now.
  audio_->setMockingboard(slots_->mockingboard());
  applySpeedToAudio();
  return fitted;
}

const uint8_t* Emulator::exportState(size_t& length) {
  size_t reserve = STATE_RESERVE;
  for (int slot = std::max(profile->firstSlot, 0); slot <= profile->lastSlot && slot < 8; ++slot) {
    if (const ExpansionCard* card = mmu_->getCard(slot)) reserve += card->getStateSize() + 8;
  }
  stateBuffer_.clear();
  stateBuffer_.reserve(reserve);
  StateWriter out(stateBuffer_);

  writeStateHeader(out, STATE_VERSION, static_cast<uint32_t>(profile->id));
  cpu_->serialize(out);
  mmu_->serialize(out);
  out.u8(keys_->latch());
  out.u8(keys_->anyKeyDown() ? 1 : 0);
  for (const bool button : gamePort.buttons) out.u8(button ? 1 : 0);
  out.u64(loop_->frameStartCycle);
  out.u32(0);
  out.u8(static_cast<uint8_t>(audio_->getLevel()));

  std::vector<uint8_t> block;
  for (int slot = 0; slot < 8; ++slot) {
    const bool inRange = slot >= profile->firstSlot && slot <= profile->lastSlot;
    out.string(inRange ? getSlotCardName(slot) : CARD_KEY_EMPTY);
    const ExpansionCard* card = inRange ? mmu_->getCard(slot) : nullptr;
    const size_t size = card ? card->getStateSize() : 0;
    block.assign(size, 0);
    const size_t written = size ? std::min(card->serialize(block.data(), size), size) : 0;
    out.u32(static_cast<uint32_t>(written));
    out.bytes(block.data(), written);
  }

  if (DiskController* disk = slots_->diskController()) {
    out.u8(1);
    writeDriveState(out, *disk);
  } else {
    out.u8(0);
  }
  out.u8(mmu_->isNoSlotClockEnabled() ? 1 : 0);
  if (const MouseIOU* iou = slots_->mouseIOU()) {
    out.u8(1);
    iou->serialize(out);
  } else {
    out.u8(0);
  }
  if (loop_->paused) writeStopState(out, stopRecordOf(debug_), {basic_->breakHit, basic_->hitLine, basic_->hitRuleId});
  length = stateBuffer_.size();
  return stateBuffer_.data();
}

bool Emulator::importState(const uint8_t* data, size_t length) {
  if (!acceptedStateVersion(data, length, static_cast<uint32_t>(profile->id), OLDEST_STATE_VERSION, STATE_VERSION))
    return false;
  StateReader in(data, length);
  in.bytes(STATE_HEADER_SIZE);

  // Everything is read and checked first; the machine changes only once the
  // whole state is known to be good.
  CheckedState state;
  state.cpu = in.bytes(CPU_STATE_SIZE);
  state.memory = in.bytes(MMU::STATE_SIZE);
  state.keyLatch = in.u8();
  state.anyKeyDown = in.u8() != 0;
  for (bool& button : state.buttons) button = in.u8() != 0;
  state.frameStartCycle = in.u64();
  in.u32();
  state.speakerLevel = in.u8();
  if (in.failed()) return false;

  // Which card key each slot will hold: a fixed slot keeps its fixed key, any
  // other takes the stored one, which must be one the slot accepts.
  const char* heldKeys[8] = {};
  for (int slot = 0; slot < 8; ++slot) {
    CheckedState::Slot& section = state.slots[slot];
    const uint32_t keyLength = in.u32();
    if (in.failed() || keyLength > MAX_SLOT_KEY_BYTES) return false;
    const std::span<const uint8_t> key = in.bytes(keyLength);
    section.state = in.bytes(in.u32());
    if (in.failed()) return false;
    section.key.assign(key.begin(), key.end());

    if (slot < profile->firstSlot || slot > profile->lastSlot) continue;
    const char* fixed = profile->slots[slot].fixedCard;
    if (fixed != nullptr) {
      heldKeys[slot] = fixed;
    } else {
      if (!slots_->canSetSlotCard(slot, section.key.c_str())) return false;
      heldKeys[slot] = section.key.c_str();
    }
    if (!section.state.empty()) {
      // The block must be one a card of that kind takes.
      std::unique_ptr<ExpansionCard> probe = CardSlots::makeBareCard(heldKeys[slot]);
      if (probe && probe->deserialize(section.state.data(), section.state.size()) == 0) return false;
    }
  }

  state.hasDrives = in.u8() != 0;
  if (in.failed()) return false;
  if (state.hasDrives) {
    // Only a machine whose slot 6 will hold its disk controller has drives.
    const bool controllerFitted =
        heldKeys[6] != nullptr && (std::strcmp(heldKeys[6], "disk2") == 0 || std::strcmp(heldKeys[6], "iwm") == 0);
    if (!controllerFitted || !parseDriveState(in, state.drives)) return false;
  }
  state.noSlotClock = in.u8() != 0;
  state.hasMouseIOU = in.u8() != 0;
  if (in.failed()) return false;
  if (state.hasMouseIOU) {
    const MouseIOU* iou = slots_->mouseIOU();
    if (iou == nullptr) return false;
    state.mouseIOU = in.bytes(MouseIOU::STATE_SIZE);
    if (in.failed()) return false;
    MouseIOU probe = *iou;
    probe.onInterrupt = nullptr;
    StateReader probeReader(state.mouseIOU);
    if (!probe.deserialize(probeReader)) return false;
  }
  state.stop = readStopState(in);

  // The state is whole: power the machine on and put it back.
  reset();
  for (int slot = std::max(profile->firstSlot, 1); slot <= profile->lastSlot && slot < 8; ++slot) {
    if (profile->slots[slot].fixedCard == nullptr) slots_->setSlotCard(slot, state.slots[slot].key.c_str());
  }
  audio_->setMockingboard(slots_->mockingboard());
  applySpeedToAudio();

  StateReader cpuReader(state.cpu);
  cpu_->deserialize(cpuReader);
  StateReader memoryReader(state.memory);
  mmu_->deserialize(memoryReader);
  keys_->restore(state.keyLatch, state.anyKeyDown);
  for (int i = 0; i < 3; ++i) gamePort.buttons[i] = state.buttons[i];
  // The speaker goes on at the level it had, its filters settled there, so
  // loading makes no click.
  StateReader levelReader(&state.speakerLevel, 1);
  audio_->deserialize(levelReader);
  std::vector<uint8_t> settled;
  StateWriter speaker(settled);
  speaker.u64(currentCycle());
  const float resting = audio_->getLevel() ? 1.0f : -1.0f;
  uint32_t bits = 0;
  std::memcpy(&bits, &resting, sizeof bits);
  speaker.u32(bits);
  speaker.u32(bits);
  speaker.u32(0);
  StateReader settledReader(settled.data(), settled.size());
  audio_->deserializeRunState(settledReader);

  const uint64_t frameLength =
      static_cast<uint64_t>(profile->timing.cyclesPerLine) * static_cast<uint64_t>(profile->timing.linesPerFrame);
  loop_->frameStartCycle = frameLength ? state.frameStartCycle / frameLength * frameLength : 0;
  loop_->framesCompleted = 0;
  loop_->startFrame(currentCycle());

  // The disks first: the disk controller's block then puts each head back
  // where it stood on its disk.
  if (state.hasDrives) applyDriveState(state.drives, *slots_->diskController());
  for (int slot = std::max(profile->firstSlot, 0); slot <= profile->lastSlot && slot < 8; ++slot) {
    const std::span<const uint8_t> block = state.slots[slot].state;
    if (ExpansionCard* card = mmu_->getCard(slot); card && !block.empty())
      card->deserialize(block.data(), block.size());
  }
  mmu_->enableNoSlotClock(state.noSlotClock);
  if (state.hasMouseIOU) {
    StateReader iouReader(state.mouseIOU);
    slots_->mouseIOU()->deserialize(iouReader);
  }

  // The picture is the one memory makes now, not what the frame buffer
  // held before the load.
  video_->forceRenderFrame();
  loop_->frameReady = true;
  debug_.clearHits();
  loop_->paused = state.stop.has_value();
  if (state.stop) {
    // Stopped where it was saved: the picture goes out at once, as no frame
    // will end while the machine waits.
    restoreStop(state.stop->record, debug_);
    debug_.stopLoadedAt = debug_.runCount;
    basic_->breakHit = state.stop->basic.hit;
    basic_->hitLine = state.stop->basic.line;
    basic_->hitRuleId = state.stop->basic.ruleId;
    loop_->framesCompleted = 1;
  }
  basic_->runArmed = basic_->programRunning(cpu_->SP);
  return true;
}

}  // namespace k7m
