/*
 * Puts hard-disk images into the two units of the machine's SmartPort card, takes them out again,
 * and gives the base class the hooks it needs to save them and to ask before a change is lost. The
 * device records here mirror the card: insertion changes the card first and the record after it. A
 * callback on the card queues block transfers, and update folds that queue into heat, history and
 * volume summaries while it has the machine, then goes on to the base class's saving and waiting
 * work. The free functions at the end turn a device record into texts and colours without needing
 * a window.
 */
#include "app/media/hard_drives.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

#include "app/media/drive_ui.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "app/platform/file_helpers.h"
#include "core/disk/block_device.h"
#include "core/disk/smartport_card.h"
#include "host/emulation.h"

namespace k7m::native {

namespace {

// The largest image a unit takes: 65,535 blocks and a 2IMG header with room
// for its trailing chunks.
constexpr uintmax_t LARGEST_BLOCK_FILE = 32ull * 1024 * 1024;

// The extension keeps its dot, so "DISK.2MG" gives ".2mg" and a name without one gives an empty
// string. The unsigned char parameter matters: tolower is undefined for the negative values a
// plain char can hold.
std::string lowerExtension(const std::string& path) {
  std::string ext = std::filesystem::path(baseName(path)).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

// Why the machine refused a file as a SmartPort image, in the words of the
// 5.25-inch drives' message.
std::string refusal(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string head = "Could not load the SmartPort image " + name;
  // insertBlockImage's result says no more than whether the image went in, so the reason is worked
  // out again here from the same bytes and name.
  switch (blockImageError(bytes.data(), bytes.size(), name)) {
    case BlockImageError::Empty:
      return head + ": the file is empty.";
    case BlockImageError::ShortOfABlock:
      // A .2mg file this short is told about its missing header, which says more to the user than
      // the block size would.
      if (lowerExtension(name) == ".2mg") return head + ": it does not start with a 2IMG header.";
      return head + ": a block image holds blocks of 512 bytes, and this file holds only " +
             ui::grouped(bytes.size()) + ".";
    case BlockImageError::TwoImgDamaged:
      return head + ": its 2IMG header does not fit the file, which is damaged or cut short.";
    case BlockImageError::TwoImgHeader:
      return head + ": its 2IMG header is damaged.";
    case BlockImageError::NibbleImage:
      return head + ": it holds a 5.25-inch disk as nibbles, which has no blocks to read.";
    case BlockImageError::PartialTrack:
      return head + ": its DOS-order data does not fill whole tracks.";
    case BlockImageError::DiskCopy:
      return head +
             ": it is a DiskCopy 4.2 image, whose blocks follow a header of its own, which a SmartPort "
             "device does not read.";
    // If the check finds nothing wrong with bytes the card still refused, the message ends as a
    // plain sentence without a reason.
    case BlockImageError::None:
      break;
  }
  return head + ".";
}

// Indexes without a range check, so device must be 0 or 1. Without a card nothing counts as used.
bool usedSinceReset(host::MachineHost& host, int device) {
  const SmartPortCard* card = host.smartPort();
  return card != nullptr && card->usedSinceReset[size_t(device)];
}

}  // namespace

HardDrives::HardDrives(Emulation& e, Platform& p, std::string mediaRoot)
    : DrivePanelCore(e, p, std::move(mediaRoot), "hard-drive", DriveKind::SmartPort,
                     DriveWording{"image", "SmartPort device"}, LARGEST_BLOCK_FILE) {
  // The card's callback appends to this vector while the machine runs. The reserve spares the
  // first 1024 records a reallocation, and clear() keeps the capacity from then on.
  transfers.reserve(1024);
}

// The card's callback captures this object, so it has to be unhooked before the object goes.
// Catching is stopped and writes are waited for in this body, while the device records and the
// overrides of this class still exist.
HardDrives::~HardDrives() {
  stopCatching();
  waitForWrites();
  if (watchedCard == nullptr) return;
  // A rebuilt machine has destroyed the old card: only the current one is touched.
  emulation.withMachine([this](host::MachineHost& host) {
    if (host.smartPort() == watchedCard) watchedCard->transferCallback = nullptr;
    return 0;
  });
}

bool HardDrives::isModified(host::MachineHost& host, int device) { return host.isBlockImageModified(device); }

// The bytes are copied, so the result stays as it is when the machine writes to the unit later. A
// null image comes back as an empty vector.
std::vector<uint8_t> HardDrives::exportDisk(host::MachineHost& host, int device) {
  size_t count = 0;
  const uint8_t* data = host.exportBlockImage(device, &count);
  return data != nullptr ? std::vector<uint8_t>(data, data + count) : std::vector<uint8_t>{};
}

// nullopt means that the ranges are unknown, because there is no card or the unit cannot tell; it
// is not the same answer as an empty list.
std::optional<std::vector<std::pair<size_t, size_t>>> HardDrives::changedRanges(host::MachineHost& host, int device) {
  // The unit keeps its whole file: offsets in it are offsets in the file.
  std::vector<std::pair<size_t, size_t>> ranges;
  const SmartPortCard* card = host.smartPort();
  if (card == nullptr || !card->units[device].changedRanges(ranges)) return std::nullopt;
  return ranges;
}

void HardDrives::markSaved(host::MachineHost& host, int device) { host.markBlockImageSaved(device); }

// The lock lives in the card's unit; update copies it into the device record for the window.
// Without a card a device reads as unprotected, and setting the lock does nothing.
bool HardDrives::isWriteProtected(host::MachineHost& host, int device) {
  const SmartPortCard* card = host.smartPort();
  return card != nullptr && card->units[device].locked;
}

void HardDrives::setWriteProtected(host::MachineHost& host, int device, bool on) {
  if (SmartPortCard* card = host.smartPort()) card->units[device].locked = on;
}

bool HardDrives::isInserted(host::MachineHost& host, int device) { return host.isBlockImageInserted(device); }

std::string HardDrives::machineFileName(host::MachineHost& host, int device) { return host.blockImageFilename(device); }

// An image called "GAMES" is offered as "GAMES.hdv", and a first device without a name as
// "harddrive1.hdv". A dot anywhere in the name keeps it unchanged.
std::string HardDrives::suggestedName(int device) const {
  std::string suggestion = devices[device].name ? *devices[device].name : "harddrive" + std::to_string(device + 1) + ".hdv";
  if (suggestion.find('.') == std::string::npos) suggestion += ".hdv";
  return suggestion;
}

// Resets the record with its heat, history and summary, but lets the generation count on: a holder
// of the old number can tell that the device has changed since. The fresh volumeTime of -1 also
// makes readVolumes summarise the next image without delay.
void HardDrives::clearDevice(int device) {
  const int generation = devices[device].generation;
  devices[device] = Device{};
  devices[device].generation = generation + 1;
}

void HardDrives::insertImage(int device, const std::string& name, const std::vector<uint8_t>& bytes, bool remember,
                             const std::string& path) {
  if (device < 0 || device > 1) return;
  // Starts as NoCard, so the early return in the lambda needs to set nothing.
  enum { NoCard, Refused, Inserted } outcome = NoCard;
  PutIn put;
  // Just the insertion happens in here. Messages and tookIn, which calls withMachine itself,
  // follow after this call has returned, and both failures return before tookIn, leaving the
  // device record as it was.
  emulation.withMachine([&](host::MachineHost& host) {
    if (host.smartPort() == nullptr) return 0;
    put = putIn(host, device, name, bytes);
    outcome = put.in ? Inserted : Refused;
    return 0;
  });
  if (outcome == NoCard) {
    reportError(
        "There is no SmartPort to take an image. Fit a SmartPort card in the Expansion Slots window first.");
    return;
  }
  if (outcome == Refused) {
    refuse(refusal(name, bytes));
    return;
  }
  tookIn(device, name, bytes, remember, path, put);
}

// For callers that already have the host; usedByMachine fetches it itself. With the power off a
// device is not in use, even if the card's flag is still set.
bool HardDrives::inUseBy(host::MachineHost& host, int device) {
  return emulation.powered.load() && usedSinceReset(host, device);
}

// Touches the machine alone. The device record is left to tookIn, which must follow when put.in is
// true.
DrivePanelCore::PutIn HardDrives::putIn(host::MachineHost& host, int device, const std::string& name,
                                        const std::vector<uint8_t>& bytes) {
  PutIn put;
  put.in = host.insertBlockImage(device, bytes.data(), bytes.size(), name.c_str());
  return put;
}

// Rewrites the record once putIn has succeeded. clearDevice has to come before the assignments,
// because it wipes name, path and size along with the old image's traffic. An empty path leaves
// d.path as it was cleared.
void HardDrives::tookIn(int device, const std::string& name, const std::vector<uint8_t>& bytes, bool remember,
                        const std::string& path, const PutIn&) {
  const bool romPending = emulation.withMachine([](host::MachineHost& host) { return host.isSmartPortROMPending(); });
  clearDevice(device);
  Device& d = devices[device];
  d.name = name;
  if (!path.empty()) d.path = path;
  d.imageSize = bytes.size();
  adoptFile(device);
  if (remember) rememberInserted(device, name, bytes, path);
  if (romPending) notice("Image inserted. Press Ctrl+Reset or Reboot to start from it.");
}

void HardDrives::restore() {
  // Without a card the images stay remembered for when one is fitted.
  if (!emulation.withMachine([](host::MachineHost& host) { return host.smartPort() != nullptr; })) return;
  for (int device = 0; device < 2; ++device) restoreInserted(device);
}

void HardDrives::takeOut(host::MachineHost& host, int device) { host.ejectBlockImage(device); }

// Range and power are tested first, so a bad index never reaches the card's array and a machine
// that is off is not locked for the question.
bool HardDrives::usedByMachine(int device) const {
  if (device < 0 || device > 1 || !emulation.powered.load()) return false;
  return emulation.withMachine([device](host::MachineHost& host) { return usedSinceReset(host, device); });
}

// With both devices full and device 0 used by the running system, the answer is 1. With both used
// it falls back to 0.
int HardDrives::dropTarget() const {
  for (int device = 0; device < 2; ++device)
    if (!holds(device)) return device;
  for (int device = 0; device < 2; ++device)
    if (!usedByMachine(device)) return device;
  return 0;
}

DrivePanelCore::InUseWords HardDrives::inUseWords(int device) const {
  const std::string used = "The Apple II has used " + where(device) +
                           " since it was started or reset, and the system running keeps that volume's state in "
                           "memory. ";
  if (waitingFor(device) == Handover::Eject)
    return {used + "Eject its image now?",
            "Ejected while the system runs, the image may be damaged. Wait, and it comes out by itself " +
                waitEnds() + ".",
            "Eject Now"};
  if (waitingFor(device) == Handover::Reload)
    return {used + "Take the other program's version of its image into it now?",
            "Taken in while the system runs, the other version may be damaged. Wait, and it goes in by itself " +
                waitEnds() + ".",
            "Reload Now"};
  const std::string incoming = waitingName(device).empty() ? "the new image" : waitingName(device);
  return {used + "Replace its image now?",
          "Replaced while the system runs, both the image taken out and " + incoming +
              " may be damaged. Wait, and " + incoming + " goes in by itself " + waitEnds() + "."};
}

// Clears the machine, the record and the stored entry together. takeOut and clearDevice leave the
// stored entry alone.
void HardDrives::eject(int device) {
  emulation.withMachine([device](host::MachineHost& host) {
    host.ejectBlockImage(device);
    return 0;
  });
  clearDevice(device);
  store.clearInserted(device);
}

// The old card may already be destroyed, so its pointer is dropped without touching it. The queued
// transfers belong to that card and go too; the next update hooks up the new one.
void HardDrives::machineChanged() {
  watchedCard = nullptr;
  transfers.clear();
  forgetAll();
}

// Dropping the pointer makes the next update install the callback again, even if the card's
// address and the build number are the same as before.
void HardDrives::syncWithMachine() {
  watchedCard = nullptr;
  followMachine("Restored image");
}

// ---- Activity

void HardDrives::watchTransfers(SmartPortCard* card, uint64_t build) {
  // The address alone is not enough: a rebuilt machine can place its new card where the old one
  // was, and that card would stay without a callback. The build number tells them apart.
  if (card == watchedCard && build == watchedBuild) return;
  watchedCard = card;
  watchedBuild = build;
  transfers.clear();
  card->transferCallback = [this](uint8_t command, int unit, uint32_t block, uint32_t) {
    if ((command != SmartPortCard::TRANSFER_READ && command != SmartPortCard::TRANSFER_WRITE) || unit < 0 || unit > 1)
      return;
    // Bounds the queue when no update empties it for a while. Transfers beyond the limit are not
    // recorded, so they show in neither heat nor history.
    if (transfers.size() >= MAX_TRANSFERS) return;
    transfers.push_back({unit, block, command == SmartPortCard::TRANSFER_WRITE});
  };
}

// The volume's own count wins. Until a summary exists the file size stands in, rounded down:
// 819,264 bytes, which is 1600 blocks and a 64-byte header, gives 1600.
uint32_t HardDrives::blocksOf(const Device& device) {
  if (device.volume.totalBlocks != 0) return device.volume.totalBlocks;
  return static_cast<uint32_t>(std::min<uint64_t>(device.imageSize / 512, UINT32_MAX));
}

void HardDrives::applyTransfers(double t) {
  // Time is cut into steps of 1/15 second: t = 2.5 gives 37.5, so step 37. Transfers within one
  // step add to the same column.
  const int64_t step = static_cast<int64_t>(std::floor(t * STEPS_PER_SECOND));
  if (lastStep >= 0 && step > lastStep) {
    // The cap keeps the rotation inside the array. After a gap of 10 seconds the 150 missed steps
    // become 60, which empties the whole history.
    const int64_t shifts = std::min<int64_t>(step - lastStep, STEPS);
    for (Device& d : devices)
      for (auto* history : {&d.readHistory, &d.writeHistory}) {
        // Moves the columns towards the front; the oldest ones land at the back, where the fill
        // clears them. With 3 shifts, columns 3 to 59 become 0 to 56, and 57 to 59 start at zero.
        std::rotate(history->begin(), history->begin() + shifts, history->end());
        std::fill(history->end() - shifts, history->end(), 0);
      }
  }
  lastStep = step;
  for (const TransferRecord& r : transfers) {
    Device& d = devices[r.unit];
    // The device may have been cleared after the transfer was queued; its record must not pick up
    // old traffic.
    if (!d.name) continue;
    const uint32_t cell = cellForBlock(r.block, blocksOf(d), CELLS);
    uint16_t& count = r.write ? d.writeHistory.back() : d.readHistory.back();
    // Stops at the top of 16 bits, where one more would wrap to 0 and make the busiest column look
    // idle.
    if (count < 65535) ++count;
    d.lastTransfer = t;
    d.lastTransferWrite = r.write;
    (r.write ? d.writeHeat : d.readHeat)[cell] = 1.0f;
    if (r.write) d.volumeStale = true;
  }
  transfers.clear();
}

void HardDrives::readVolumes(double t) {
  if (watchedCard == nullptr) return;
  for (int unit = 0; unit < 2; ++unit) {
    Device& d = devices[unit];
    if (!d.name) continue;
    // A negative time means not summarised yet, which is due at once. Otherwise it takes both a
    // write and a full second: summarised at 10.0 and written at 10.2, the volume is read again
    // from 11.0 on. The stale mark stays until then, so the last writes are not missed.
    if (d.volumeTime >= 0 && !(t - d.volumeTime >= 1.0 && d.volumeStale)) continue;
    size_t size = 0;
    const uint8_t* data = watchedCard->getBlockData(unit, &size);
    d.volume = summariseVolume(data, data != nullptr ? size : 0, CELLS);
    d.volumeStale = false;
    d.volumeTime = t;
  }
}

void HardDrives::update() { update(now()); }

void HardDrives::update(double t) {
  bool activity = false, activityWrite = false;
  // The card and the transfer queue are touched inside this callback; what it learns leaves
  // through the device records and the two activity flags.
  emulation.readEveryFrame(frameRead, [&](host::MachineHost& host) {
    SmartPortCard* card = host.smartPort();
    smartPortPresent = card != nullptr;
    if (card == nullptr) {
      watchedCard = nullptr;
      transfers.clear();
      // watchRest is not run without a card, so an earlier true would otherwise stay.
      for (Device& d : devices) d.resting = false;
    } else {
      watchTransfers(card, host.buildCount);
      if (card->activity) {
        card->activity = false;
        activity = true;
        activityWrite = card->lastWasWrite;
      }
      for (int unit = 0; unit < 2; ++unit) {
        watchRest(host, unit);
        if (card->units[unit].data.empty()) continue;
        devices[unit].locked = card->units[unit].locked;
        devices[unit].modified = card->units[unit].modified;
      }
      // Must come before readVolumes, which then sees the stale marks that this frame's writes
      // set.
      applyTransfers(t);
      readVolumes(t);
      if (host.machine == MachineId::AppleIIgs) {
        slotLabel = "Built in, slot 5";
      } else {
        slotLabel.clear();
        for (int slot = 1; slot <= 7; ++slot)
          if (host.slotCard(slot) == "smartport") slotLabel = "Slot " + std::to_string(slot);
      }
    }
  });

  updatedAt = t;
  // Saving and waiting work runs after the machine callback has ended, with this frame's locked
  // and modified values in place.
  collectWrites(false);
  settleWaiting();
  writeBackResting(t);

  // Fades by elapsed time, not by frame, so the pace does not depend on the frame rate: a heat of
  // 1 falls to about 0.22 in one second.
  const float factor = std::exp(-1.5f * static_cast<float>(t - lastDecay));
  lastDecay = t;
  for (Device& d : devices) {
    for (float& h : d.readHeat) h *= factor;
    for (float& h : d.writeHeat) h *= factor;
    // The card's flag names no unit, so both devices show it if both hold an image. The count of 3
    // keeps them busy for a few frames after the flag drops.
    if (activity && d.name) {
      d.busyFrames = 3;
      d.busyWrite = activityWrite;
    } else if (d.busyFrames > 0) {
      --d.busyFrames;
    }
  }
}

// ---- The card's volume section

namespace {

// Text longer than 95 bytes is cut. The compiler cannot match the arguments with the pattern
// through the pack, so callers must get the types right.
std::string format(const char* pattern, auto... values) {
  char text[96];
  std::snprintf(text, sizeof text, pattern, values...);
  return text;
}

}  // namespace

VolumeSection volumeSection(const VolumeSummary& v) {
  VolumeSection out;
  // Without a ProDOS volume the used fraction stays 0, which leaves the bar empty.
  if (!v.valid) {
    out.left = "Not a ProDOS volume";
    out.right = format("%u blocks", v.totalBlocks);
    return out;
  }
  if (v.totalBlocks != 0)
    out.used = std::clamp(1.0f - float(v.freeBlocks) / float(v.totalBlocks), 0.0f, 1.0f);
  // Tests the exact fraction, not the rounded text: 0.896 reads as "90% used" but is not nearly
  // full.
  out.nearlyFull = out.used >= 0.9f;
  // Two blocks make a KB, so 240 free blocks read "120 KB". From 2048 blocks, which is 1 MB, the
  // text changes unit: 3072 blocks read "1.5 MB".
  const std::string free = v.freeBlocks < 2048 ? format("%zu KB", size_t(v.freeBlocks / 2))
                                               : format("%.1f MB", v.freeBlocks * 512.0 / 1048576.0);
  out.left = format("%d item%s  \xC2\xB7  %s free", v.fileCount, v.fileCount == 1 ? "" : "s", free.c_str());
  out.right = format("%.0f%% used", out.used * 100.0);
  return out;
}

std::string deviceTitle(const HardDrives::Device& d, int index) {
  if (!d.name) return "Device " + std::to_string(index + 1);
  if (d.volume.valid) return d.volume.name;
  return std::filesystem::path(*d.name).stem().string();
}

std::string cellTooltip(const HardDrives::Device& d, int cell) {
  // The same count that applyTransfers uses to choose a cell, so the range named here matches the
  // traffic that lights it.
  const uint32_t blocks = HardDrives::blocksOf(d);
  const uint32_t first = cellFirstBlock(cell, blocks, HardDrives::CELLS);
  const uint32_t next = cellFirstBlock(cell + 1, blocks, HardDrives::CELLS);
  // On a volume of fewer blocks than cells some cells show none.
  if (next <= first) return {};
  const uint32_t last = next - 1;
  if (d.volume.valid && cell >= 0 && size_t(cell) < d.volume.cellUse.size())
    return format("Blocks %u\xE2\x80\x93%u\n%.0f%% in use", first, last, d.volume.cellUse[size_t(cell)] * 100.0);
  return format("Blocks %u\xE2\x80\x93%u", first, last);
}

ImVec4 cellColour(const HardDrives::Device& d, int cell, ImVec4 text, bool dark) {
  ImVec4 colour = ui::scaleAlpha(text, 0.14f);
  if (d.volume.valid && cell >= 0 && size_t(cell) < d.volume.cellUse.size())
    colour = ui::mix(ui::scaleAlpha(text, dark ? 0.08f : 0.06f), ui::scaleAlpha(text, dark ? 0.45f : 0.38f),
                     std::clamp(d.volume.cellUse[size_t(cell)], 0.0f, 1.0f));
  // The heat arrays have exactly CELLS entries, so an index outside them has to leave before the
  // lookups below.
  if (cell < 0 || cell >= HardDrives::CELLS) return colour;
  static const ImVec4 green(97 / 255.0f, 187 / 255.0f, 70 / 255.0f, 1.0f), red(224 / 255.0f, 58 / 255.0f, 62 / 255.0f, 1.0f);
  // The square root keeps fading cells visible for longer: a heat of 0.25 still mixes in half the
  // green. Red goes on last, so a fresh write covers a read of the same cell.
  colour = ui::mix(colour, green, std::min(std::sqrt(d.readHeat[size_t(cell)]), 1.0f));
  return ui::mix(colour, red, std::min(std::sqrt(d.writeHeat[size_t(cell)]), 1.0f));
}

}  // namespace k7m::native
