// The IIgs save state: the processor, the memory section, the frame and
// mixer state, the IWM with its drives, the built-in SmartPort, the slots and
// the sound chip's interrupt queue.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <span>

#include "core/disk/drive_state.h"
#include "core/disk/iwm.h"
#include "core/disk/smartport_card.h"
#include "core/iigs/iigs_machine.h"
#include "core/machine_stop_state.h"
#include "core/speaker.h"
#include "core/state_stream.h"

namespace k7m::iigs {

namespace {

// The first version with the 3.5-inch drives, and with the sound chip's
// interrupt queue.
constexpr uint32_t VERSION_35_DRIVES = 3;
constexpr uint32_t VERSION_DOC_QUEUE = 4;
// The first version that keeps the mouse button as last reported, so that a
// click the firmware has not seen yet survives.
constexpr uint32_t VERSION_MOUSE_CLICK = 5;
constexpr size_t STATE_RESERVE = 524288;

// Bounds on what a state may claim, well above anything a machine writes.
// A card's block is bounded only by the state's end: a SmartPort card's
// holds its disk images.
constexpr uint32_t MAX_SLOT_KEY_BYTES = 32;
constexpr uint32_t MAX_IWM_STATE_BYTES = 64 * 1024;
constexpr uint32_t MAX_DISK_35_BYTES = 32u * 1024 * 1024;
constexpr uint32_t MAX_NAME_BYTES = 4096;
constexpr int32_t SUPER_HIRES_LINES = 200;
constexpr uint8_t BUILT_IN_SMARTPORT_SLOT = 5;

// A length-prefixed run no longer than `limit`; an empty span (and the
// reader failed) when it is longer or short.
std::span<const uint8_t> boundedBlob(StateReader& in, uint32_t limit, bool& tooLong) {
  const uint32_t length = in.u32();
  if (in.failed()) return {};
  if (length > limit) {
    tooLong = true;
    return {};
  }
  return in.bytes(length);
}

void writeBlob(StateWriter& out, const uint8_t* bytes, size_t length) {
  out.u32(static_cast<uint32_t>(length));
  out.bytes(bytes, length);
}

void writeCardBlock(StateWriter& out, const ExpansionCard* card) {
  const size_t capacity = card ? card->getStateSize() : 0;
  std::vector<uint8_t> block(capacity);
  const size_t written = capacity ? std::min(card->serialize(block.data(), capacity), capacity) : 0;
  writeBlob(out, block.data(), written);
}

}  // namespace

const uint8_t* IIgsMachine::exportState(size_t* size) {
  memory->sound.catchUp();
  stateBuffer.clear();
  stateBuffer.reserve(memory->fastRam.size() + diskController->getStateSize() + smartPort->getStateSize() + 16 +
                      STATE_RESERVE);
  StateWriter out(stateBuffer);
  writeStateHeader(out, STATE_VERSION, MACHINE_ID);

  cpu->serialize(out);
  memory->serialize(out);

  out.u64(frameStart);
  out.u32(0);
  out.u32(static_cast<uint32_t>(nextScanLine));
  out.u64(lastCycle);
  out.u32(std::bit_cast<uint32_t>(gluLevel));
  out.u8(gluVolume);
  out.u8(static_cast<uint8_t>(audio->getLevel()));

  writeCardBlock(out, static_cast<const ExpansionCard*>(diskController));
  writeDriveState(out, *diskController);
  writeCardBlock(out, static_cast<const ExpansionCard*>(smartPort));

  for (int slot = 1; slot <= 7; ++slot) {
    const std::string key = getSlotCardName(slot);
    out.string(key);
    writeCardBlock(out, key == "empty" ? nullptr : memory->cards[static_cast<size_t>(slot)].get());
    out.u8(isSlotInternal(slot) ? 1 : 0);
  }
  out.u8(memory->slotOverrideMask);

  for (int drive = 0; drive < 2; ++drive) {
    SonyDrive& sony = diskController->drive35(drive);
    out.u8(sony.image ? 1 : 0);
    if (!sony.image) continue;
    size_t length = 0;
    const uint8_t* bytes = sony.exportData(&length);
    writeBlob(out, bytes, bytes ? length : 0);
    out.string(sony.fileName);
  }
  memory->sound.serializeInterrupts(out);
  out.u8(memory->adb.reportedDown ? 1 : 0);
  if (paused) writeStopState(out, stopRecordOf(debug));

  if (size) *size = stateBuffer.size();
  return stateBuffer.data();
}

bool IIgsMachine::importState(const uint8_t* bytes, size_t size) {
  const std::optional<uint32_t> accepted =
      acceptedStateVersion(bytes, size, MACHINE_ID, OLDEST_STATE_VERSION, STATE_VERSION);
  if (!accepted) return false;
  const uint32_t version = *accepted;
  StateReader header(bytes, size);
  header.bytes(STATE_HEADER_SIZE);

  // The whole image is read and checked first, on a copy of the reader and
  // spare devices; the machine is reset and filled only once it has passed.
  StateReader check = header;
  if (!readState(check, version, false)) return false;
  const std::optional<SavedStop> stop = readStopState(check);
  reset();
  StateReader in = header;
  if (!readState(in, version, true)) return false;

  video->beginNewFrame(frameStart);
  video->onVideoSwitchChanged();
  video->forceRenderFrame();
  iigsVideo->render();
  iigsVideo->linesDrawn = 0;
  frameReady = true;
  debug.clearHits();
  paused = stop.has_value();
  if (stop) {
    // Stopped where it was saved: the picture goes out at once, as no frame
    // will end while the machine waits.
    restoreStop(stop->record, debug);
    debug.stopLoadedAt = debug.runCount;
    frameCount = 1;
  }
  return true;
}

// One pass over the image after its header. Without `apply` it only reads
// and checks, handing each device's block to a spare device; with it, the
// same reads fill the machine.
bool IIgsMachine::readState(StateReader& in, uint32_t version, bool apply) {
  if (apply) {
    if (!cpu->deserialize(in) || !memory->deserialize(in)) return false;
  } else if (in.bytes(CPU65816::STATE_SIZE).size() != CPU65816::STATE_SIZE || !memory->checkState(in)) {
    return false;
  }

  const uint64_t savedFrameStart = in.u64();
  in.u32();  // frames not yet handed out belong to the old session
  const auto savedScanLine = static_cast<int32_t>(in.u32());
  const uint64_t savedLastCycle = in.u64();
  const float savedGluLevel = std::bit_cast<float>(in.u32());
  const uint8_t savedGluVolume = in.u8();
  const bool speakerHigh = in.u8() != 0;
  if (in.failed() || savedScanLine < 0 || savedScanLine > SUPER_HIRES_LINES || !std::isfinite(savedGluLevel) ||
      savedGluLevel < 0.0f || savedGluLevel > 1.0f) {
    return false;
  }
  if (apply) {
    frameStart = savedFrameStart;
    frameCount = 0;
    nextScanLine = savedScanLine;
    lastCycle = savedLastCycle;
    gluLevel = savedGluLevel;
    gluVolume = savedGluVolume & 0x0F;
    volumeLog.clear();
    audio->restoreResting(speakerHigh, memory->cycles);
  }

  bool tooLong = false;
  const std::span<const uint8_t> iwmBlock = boundedBlob(in, MAX_IWM_STATE_BYTES, tooLong);
  if (in.failed() || tooLong) return false;
  // The IWM's block is checked here and applied last, once its disks are
  // in: it puts each head back where it stood on its disk.
  if (!apply && !iwmBlock.empty()) {
    if (IWM probe; probe.deserialize(iwmBlock.data(), iwmBlock.size()) == 0) return false;
  }
  if (apply) {
    if (!readDriveState(in, *diskController)) return false;
  } else if (DriveStateRecord record; !parseDriveState(in, record)) {
    return false;
  }

  const std::span<const uint8_t> smartPortBlock = in.bytes(in.u32());
  if (in.failed()) return false;
  if (!smartPortBlock.empty()) {
    if (apply) {
      smartPort->deserialize(smartPortBlock.data(), smartPortBlock.size());
    } else if (SmartPortCard probe; probe.deserialize(smartPortBlock.data(), smartPortBlock.size()) == 0 ||
                                    probe.slot != BUILT_IN_SMARTPORT_SLOT) {
      // The built-in card answers in slot 5 only: a block for another slot
      // is damage.
      return false;
    }
  }

  bool internal[8] = {};
  for (int slot = 1; slot <= 7; ++slot) {
    const std::span<const uint8_t> keyBytes = boundedBlob(in, MAX_SLOT_KEY_BYTES, tooLong);
    const std::span<const uint8_t> block = in.bytes(in.u32());
    internal[slot] = in.u8() != 0;
    if (in.failed() || tooLong) return false;
    const std::string key(keyBytes.begin(), keyBytes.end());
    // A key this machine does not know leaves the slot's card as it is.
    const bool known = key == "empty" || buildSlotCard(slot, key) != nullptr;
    const std::string fitted = known ? key : getSlotCardName(slot);
    if (apply) {
      if (known) setSlotCard(slot, key);
      ExpansionCard* card = memory->cards[static_cast<size_t>(slot)].get();
      if (card && !block.empty()) card->deserialize(block.data(), block.size());
    } else if (fitted != "empty" && !block.empty()) {
      std::unique_ptr<ExpansionCard> probe = buildSlotCard(slot, fitted);
      if (probe && probe->deserialize(block.data(), block.size()) == 0) return false;
    }
  }
  const uint8_t overrideMask = in.u8();
  if (in.failed()) return false;
  if (apply) {
    memory->slotOverrideMask = 0;
    memory->slotOverrideValue = 0;
    for (int slot = 1; slot <= 7; ++slot) {
      if (overrideMask & (1u << slot)) setSlotInternal(slot, internal[slot]);
    }
  }

  for (int drive = 0; drive < 2; ++drive) {
    SonyDrive& sony = diskController->drive35(drive);
    if (version < VERSION_35_DRIVES) {
      if (apply) sony.restoreEmpty();
      continue;
    }
    const bool present = in.u8() != 0;
    std::span<const uint8_t> image;
    std::string name;
    if (present) {
      image = boundedBlob(in, MAX_DISK_35_BYTES, tooLong);
      const std::span<const uint8_t> nameBytes = boundedBlob(in, MAX_NAME_BYTES, tooLong);
      // The host writes the disk back under this name: keep it a plain file
      // name.
      if (!nameBytes.empty())
        name = plainDiskFileName(
            std::string_view(reinterpret_cast<const char*>(nameBytes.data()), nameBytes.size()));
    }
    if (in.failed() || tooLong) return false;
    // A drive whose image gave no bytes when saved comes back empty.
    if (image.empty()) {
      if (apply) sony.restoreEmpty();
    } else if (apply) {
      if (!sony.restore(image.data(), image.size(), name)) return false;
    } else if (SonyDrive probe; !probe.restore(image.data(), image.size(), name)) {
      return false;
    }
  }

  if (version >= VERSION_DOC_QUEUE) {
    if (apply) {
      if (!memory->sound.deserializeInterrupts(in)) return false;
    } else if (auto probe = std::make_unique<IIgsSound>(); !probe->deserializeInterrupts(in)) {
      return false;
    }
  }
  if (version >= VERSION_MOUSE_CLICK) {
    const bool reportedDown = in.u8() != 0;
    if (apply) memory->adb.reportedDown = reportedDown;
  }
  if (apply && !iwmBlock.empty()) diskController->deserialize(iwmBlock.data(), iwmBlock.size());
  return !in.failed();
}

}  // namespace k7m::iigs
