/*
 * Runs the two 3.5-inch drives of a IIgs: it puts disks in, collects those the guest ejects, and
 * keeps the state that the cards and the inspector draw. update() does the work of a frame: it
 * takes a snapshot of the machine, hands image copies to the survey worker, deals with ejected
 * disks, lets the base class write back disks at rest, and moves the platters on. File work and
 * surveys stay outside the callbacks that hold the machine. The many small overrides tell
 * DrivePanelCore how to reach this kind of drive.
 */
#include "app/media/disk35_drives.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "app/media/drive_ui.h"
#include "app/platform/file_helpers.h"
#include "core/disk/block_device.h"
#include "core/disk/disk_image.h"
#include "core/disk/disk_overview.h"
#include "core/disk/sony_drive.h"
#include "host/emulation.h"

namespace k7m::native {

namespace {

// Nothing larger is a 3.5-inch disk; a file above it is not even read.
constexpr uintmax_t LARGEST_DISK35_FILE = 2ull * 1024 * 1024;
// One speed for each group of sixteen tracks, in turns a minute. Track 20 lies in group 1, so it
// turns at 429 / 60 = 7.15 turns a second.
constexpr double RPM[5] = {394, 429, 472, 525, 590};


// A 2IMG's data part or a raw 400K or 800K image; nothing else (a WOZ
// among them) is read as a volume.
VolumeSummary volumeOf(const std::vector<uint8_t>& bytes) {
  // The reads below reach byte 31, so a shorter file must be turned away before them.
  if (bytes.size() < 64) return {};
  auto u32 = [&](size_t at) {
    // Assembles a little-endian number byte by byte. The result is 64 bits wide so that the sum of
    // two such fields cannot wrap round in the test below.
    return uint64_t(bytes[at]) | uint64_t(bytes[at + 1]) << 8 | uint64_t(bytes[at + 2]) << 16 |
           uint64_t(bytes[at + 3]) << 24;
  };
  if (std::equal(bytes.begin(), bytes.begin() + 4, "2IMG")) {
    const uint64_t offset = u32(24), length = u32(28);
    // The data part has to lie wholly inside the file: an offset of 64 and a length of 819,200
    // need at least 819,264 bytes.
    if (offset + length > bytes.size()) return {};
    return summariseVolume(bytes.data() + offset, size_t(length), 1);
  }
  // A raw image has no header to go by, so its exact size decides: 800 or 1,600 blocks of 512
  // bytes.
  if (bytes.size() == 409600 || bytes.size() == 819200) return summariseVolume(bytes.data(), bytes.size(), 1);
  return {};
}

}  // namespace

Disk35Drives::Disk35Drives(Emulation& e, Platform& p, std::string mediaRoot)
    : DrivePanelCore(e, p, std::move(mediaRoot), "disk35", DriveKind::ThreeAndAHalfInch,
                     DriveWording{"disk", "3.5\" drive"}, LARGEST_DISK35_FILE),
      inspector(p),
      overviews([&p] {
        if (p.wake) p.wake();
      }) {}

Disk35Drives::~Disk35Drives() {
  // Has to happen here: once the base class's destructor runs, the drives and this class's
  // overrides are gone.
  stopCatching();
  for (Drive& d : drives) releaseThumbnail(d);
}

bool Disk35Drives::isModified(host::MachineHost& host, int drive) { return host.is35DiskModified(drive); }

uint32_t Disk35Drives::changeCount(host::MachineHost& host, int drive) {
  const SonyDrive* sony = host.sonyDrive(drive);
  return sony != nullptr ? sony->changeCount : 0;
}

// Copies the bytes out while the host is at hand, as the pointer refers to memory the host
// manages. An empty result stands for a failed export.
std::vector<uint8_t> Disk35Drives::exportDisk(host::MachineHost& host, int drive) {
  size_t count = 0;
  const uint8_t* data = host.export35Disk(drive, &count);
  return data != nullptr ? std::vector<uint8_t>(data, data + count) : std::vector<uint8_t>{};
}

void Disk35Drives::markSaved(host::MachineHost& host, int drive) { host.mark35DiskSaved(drive); }

bool Disk35Drives::isWriteProtected(host::MachineHost& host, int drive) {
  const SonyDrive* sony = host.sonyDrive(drive);
  // An empty drive counts as not protected, whatever its flag says.
  return sony != nullptr && sony->image && sony->writeProtected;
}

void Disk35Drives::setWriteProtected(host::MachineHost& host, int drive, bool on) {
  if (SonyDrive* sony = host.sonyDrive(drive)) sony->writeProtected = on;
}

bool Disk35Drives::isInserted(host::MachineHost& host, int drive) { return host.is35DiskInserted(drive); }

std::string Disk35Drives::machineFileName(host::MachineHost& host, int drive) { return host.disk35Filename(drive); }

std::string Disk35Drives::suggestedName(int drive) const {
  return drives[drive].name ? *drives[drive].name : "disk" + std::to_string(drive + 1) + ".po";
}

void Disk35Drives::releaseThumbnail(Drive& d) {
  if (d.thumbnail != 0 && platform.destroyTexture) platform.destroyTexture(d.thumbnail);
  // Zero means no texture, so a second release of the same drive does nothing.
  d.thumbnail = 0;
}

// Resets a drive to its empty state but carries over four values that must survive the reset: the
// texture handle and three counters that only grow. Resetting a counter could make a new disk look
// like one seen before.
void Disk35Drives::clearDrive(Drive& d) {
  const uint64_t texture = d.thumbnail;
  const int generation = d.generation;
  // The inspector repaints its platter when this changes, so it never goes back.
  const int overviewVersion = d.overviewVersion + 1;
  // A survey asked for under the old number no longer matches when it arrives, and update() drops
  // it.
  const uint64_t surveyed = d.surveyedDisk + 1;
  d = Drive{};
  d.overviewVersion = overviewVersion;
  d.surveyedDisk = surveyed;
  d.thumbnail = texture;
  // The old texture is not destroyed here. The dirty mark makes paintThumbnail() release it at the
  // next drawing, which is why the handle was kept.
  d.thumbnailDirty = true;
  d.generation = generation + 1;
}

void Disk35Drives::insertImage(int drive, const std::string& name, const std::vector<uint8_t>& bytes, bool remember,
                               const std::string& path) {
  if (drive < 0 || drive > 1) return;
  // The outcome starts as NotIIgs, so the early return inside the callback needs no assignment of
  // its own.
  enum { NotIIgs, Refused, Inserted } outcome = NotIIgs;
  PutIn put;
  emulation.withMachine([&](host::MachineHost& host) {
    if (!host.hasMachine() || host.machine != MachineId::AppleIIgs) return 0;
    put = putIn(host, drive, name, bytes);
    outcome = put.in ? Inserted : Refused;
    return 0;
  });
  if (outcome == NotIIgs) {
    refuse("Only a IIgs has 3.5\" drives. Switch machine to use one.");
    return;
  }
  if (outcome == Refused) {
    // The image has already been refused at this point; the check only chooses the more helpful
    // wording.
    if (blockImageError(bytes.data(), bytes.size(), name) == BlockImageError::DiskCopy)
      refuse(name +
             " is a DiskCopy 4.2 image, whose blocks follow a header of its own, which a 3.5\" drive does not read.");
    else
      refuse(name + " is not a 3.5\" disk: an 800K or 400K image, a 2MG holding one, or a 3.5\" WOZ.");
    return;
  }
  // Reached only when the machine took the disk, so a refused file leaves the drive's previous
  // record as it was.
  tookIn(drive, name, bytes, remember, path, put);
}

// Tests the machine again, because a caller other than insertImage() has not done so. The result
// carries no fingerprint, and tookIn() here ignores the record.
DrivePanelCore::PutIn Disk35Drives::putIn(host::MachineHost& host, int drive, const std::string& name,
                                          const std::vector<uint8_t>& bytes) {
  PutIn put;
  put.in = host.hasMachine() && host.machine == MachineId::AppleIIgs &&
           host.insert35Disk(drive, bytes.data(), bytes.size(), name.c_str());
  return put;
}

void Disk35Drives::tookIn(int drive, const std::string& name, const std::vector<uint8_t>& bytes, bool remember,
                          const std::string& path, const PutIn&) {
  Drive& d = drives[drive];
  // The reset comes before the assignments, since it wipes the name, the path and the volume of
  // the disk that was there.
  clearDrive(d);
  d.name = name;
  // Without a path the disk belongs to no file, and takeEjected() then keeps it in Recent only.
  if (!path.empty()) d.path = path;
  d.imageSize = bytes.size();
  d.volume = volumeOf(bytes);
  adoptFile(drive);
  if (remember) rememberInserted(drive, name, bytes, path);
}

void Disk35Drives::restore() {
  const bool iigs = emulation.withMachine(
      [](host::MachineHost& host) { return host.hasMachine() && host.machine == MachineId::AppleIIgs; });
  if (!iigs) return;
  for (int drive = 0; drive < 2; ++drive) {
    // A disk already in the machine is left alone, as putting the remembered one over it would
    // replace its contents.
    if (emulation.withMachine([drive](host::MachineHost& host) { return host.is35DiskInserted(drive); })) continue;
    restoreInserted(drive);
  }
}

// Empties both records before restore() looks at the new machine. On anything but a IIgs restore()
// returns at once, so the drives stay empty.
void Disk35Drives::machineChanged() {
  clearDrive(drives[0]);
  clearDrive(drives[1]);
  restore();
}

void Disk35Drives::syncWithMachine() { followMachine("Restored disk"); }

void Disk35Drives::takeOut(host::MachineHost& host, int drive) { host.eject35Disk(drive); }

void Disk35Drives::eject(int drive) {
  // A disk already taken out is not ejected twice: the drive would tell the
  // machine of a second change.
  emulation.withMachine([drive](host::MachineHost& host) {
    if (host.is35DiskInserted(drive)) host.eject35Disk(drive);
    return 0;
  });
  clearDrive(drives[drive]);
  // The remembered disk is cleared along with the drive, so that restore() does not bring back
  // what was ejected.
  store.clearInserted(drive);
}

// Finishes an eject that the guest asked for: it fetches the bytes, tries to write them to the
// disk's file, files them in Recent and empties the drive. It takes the machine itself, so
// update() calls it after its own snapshot is over.
void Disk35Drives::takeEjected(int drive) {
  std::vector<uint8_t> bytes;
  emulation.withMachine([&](host::MachineHost& host) {
    size_t count = 0;
    const uint8_t* data = host.export35Ejected(drive, &count);
    // The copy must be made before the ejected disk is cleared on the next line, which ends the
    // host's need to keep those bytes.
    if (data != nullptr && count > 0) bytes.assign(data, data + count);
    host.clear35Ejected(drive);
    return 0;
  });
  Drive& d = drives[drive];
  // Taken now because clearDrive() erases the name before the notice is worded.
  const std::string label = d.name ? *d.name : "disk" + std::to_string(drive + 1) + ".po";
  bool kept = false;
  if (!bytes.empty()) {
    // A file the user keeps read-only, or one another program changed, is
    // not written over: the disk goes to Recent as a copy of its own.
    FileCheck check = checkFile(drive);
    int error = 0;
    DiskWrite done = DiskWrite::Failed;
    // With no path, or a failed check, nothing is written and the result stays Failed, which leads
    // to the copy in Recent.
    if (d.path && check == FileCheck::Ok) done = writeDriveFile(drive, bytes, &error);
    // The file can change between the check and the write. Passing that result on to the check
    // gives the message below the true reason.
    if (done == DiskWrite::ChangedOutside) check = FileCheck::ChangedOutside;
    if (done == DiskWrite::Written) {
      store.addRecent(drive, label, bytes, *d.path);
    } else {
      if (check != FileCheck::Ok)
        reportError(keptFromFile(drive, check, label) + ", so the disk ejected from drive " +
                    std::to_string(drive + 1) + " is kept in Recent as a copy.");
      else if (d.path)
        reportError("Could not write " + label + " back to " + *d.path + ": " + writeFailure(error, *d.path) + ".");
      // The empty path keeps this copy apart from the file, which does not hold these bytes.
      store.addRecent(drive, label, bytes, "");
    }
    kept = true;
  }
  clearDrive(d);
  store.clearInserted(drive);
  // Only a disk whose bytes were kept can be found again in Recent.
  notice(kept ? label + " was ejected from drive " + std::to_string(drive + 1) + ". It is in Recent."
              : label + " was ejected from drive " + std::to_string(drive + 1) + ".");
}

// Gathers what the inspector shows of the chosen drive. The overview is passed as a pointer into
// the drive's record, so the result must not be kept past the next change of that record.
InspectedDisk Disk35Drives::inspected() const {
  InspectedDisk out;
  const int index = std::clamp(inspectedDrive, 0, 1);
  const Drive& d = drives[index];
  out.drive = index;
  out.side = d.side;
  out.is35 = true;
  out.hasDisk = holds(index) && d.overview.has_value();
  out.title = "Drive " + std::to_string(index + 1);
  if (holds(index)) {
    const std::string sep = "  \u00B7  ";
    out.subtitle = *d.name + sep + "side " + std::to_string(d.side);
    if (d.overview) {
      const DiskSummary s = summariseDisk(*d.overview);
      if (s.sectors >= 1) out.subtitle += sep + std::to_string(s.good) + " of " + std::to_string(s.sectors) + " good";
    }
    out.status = d.motorOn ? "SPINDLE ON" : "SPINDLE OFF";
  } else {
    out.subtitle = "Empty";
  }
  // Two rings belong to a track, one for each side, so track 10 gives ring 21.
  out.headRing = d.track * 2 + 1;
  out.rotation = d.angle;
  out.spin = d.spin;
  out.motorOn = d.motorOn;
  out.writing = false;
  out.contentVersion = int(d.changes);
  out.overviewVersion = d.overviewVersion;
  out.overview = d.overview ? &*d.overview : nullptr;
  return out;
}

bool Disk35Drives::inUseBy(host::MachineHost& host, int drive) {
  // At the drive's first rest the guest is between two of its commands: the
  // disk taken out is whole, whether or not the motor runs on.
  return host.is35MotorOn(drive) && !rests(host, drive);
}

void Disk35Drives::update() { update(now()); }

// Works in a fixed order: snapshot, surveys, inspector tracks, ejected disks, write-back, and last
// the platters. The later steps rely on the values the snapshot left in the drives.
void Disk35Drives::update(double t) {
  bool ejected[2] = {false, false};
  std::unique_ptr<DiskImage> toSurvey[2];
  // The inspector's tracks are read from a copy of the image, away from the lock.
  bool tracksWanted = false;
  std::unique_ptr<DiskImage> toInspect;
  int inspectedSide = 0;
  emulation.readEveryFrame(frameRead, [&](host::MachineHost& host) {
    isIIgs = host.hasMachine() && host.machine == MachineId::AppleIIgs;
    machinePaused = host.isPaused();
    if (isIIgs) {
      for (int drive = 0; drive < 2; ++drive) {
        Drive& d = drives[drive];
        ejected[drive] = host.has35Ejected(drive);
        d.motorOn = host.is35MotorOn(drive);
        d.modified = host.is35DiskModified(drive);
        d.track = host.disk35Track(drive);
        d.side = host.disk35Side(drive);
        SonyDrive* sony = host.sonyDrive(drive);
        DiskImage* image = sony ? sony->image.get() : nullptr;
        d.rotation = image ? image->getRotation() : 0.0;
        d.changes = sony ? sony->changeCount : 0;
        d.locked = sony != nullptr && sony->image && sony->writeProtected;
        watchRest(host, drive);
        // A disk not yet surveyed, or a change of side, is surveyed at once. Changed contents wait
        // until two seconds after the last request: with one made at 10.0, a write at 10.5 is
        // picked up at 12.0.
        if (shown && holds(drive) && image &&
            (d.overviewTime < 0 || d.overviewSide != d.side ||
             (d.overviewChanges != d.changes && t - d.overviewTime >= 2.0))) {
          // Built from a copy once the lock is given back.
          toSurvey[drive] = image->copy();
          // Noted when the survey is requested and not when it arrives, or the same copy would be
          // asked for again in the frames between.
          d.overviewSide = d.side;
          d.overviewChanges = d.changes;
          d.overviewTime = t;
        }
      }
      const int inspectedIndex = std::clamp(inspectedDrive, 0, 1);
      const SonyDrive* sony = host.sonyDrive(inspectedIndex);
      const DiskImage* image = sony ? sony->image.get() : nullptr;
      inspectedSide = drives[inspectedIndex].side;
      // inspected() reads the drive records, so it has to follow the loop that refreshes them.
      tracksWanted = inspector.update(inspected(), t);
      if (tracksWanted && image) toInspect = image->copy();
    }
  });
  // The survey runs on the worker; its record is taken in when it is done.
  for (int drive = 0; drive < 2; ++drive) {
    Drive& d = drives[drive];
    if (toSurvey[drive]) {
      // A side surveyed before is another disk to the worker's rows.
      overviews.request(drive, d.surveyedDisk, std::move(toSurvey[drive]), d.overviewSide, 720);
    }
    std::optional<OverviewWorker::Result> done = overviews.take(drive);
    // A result for a disk that has since left the drive is thrown away.
    if (!done || done->disk != d.surveyedDisk) continue;
    d.overview = parseOverview(done->record);
    d.thumbnailDirty = true;
    ++d.overviewVersion;
  }
  if (tracksWanted) {
    inspector.readTracks([&toInspect, inspectedSide](int row) {
      if (!toInspect) {
        TrackDetail none;
        none.track = -1;
        return none;
      }
      // Dropping the lowest bit finds the track, and the side seen in the snapshot picks the ring:
      // rows 20 and 21 both read ring 21 when the head is on side 1.
      return readTrackDetail(*toInspect, (row / 2) * 2 + inspectedSide, inspect::Recording::ThreeAndHalfInch);
    });
  }
  // Handled after the snapshot, because takeEjected() takes the machine again and may write a
  // file.
  for (int drive = 0; drive < 2; ++drive)
    if (ejected[drive]) takeEjected(drive);

  writeBackResting(t);
  settleWaiting();

  for (Drive& d : drives) {
    // Track 79 gives group 4, the last of the table. The limit keeps a higher track inside it, and
    // a negative track counts as group 0.
    const int zone = d.track < 0 ? 0 : std::min(d.track / 16, 4);
    const double rate = RPM[zone] / 60.0;
    const double dt = d.lastFrameTime < 0 ? 0.0 : t - d.lastFrameTime;
    d.lastFrameTime = t;
    const double previous = d.lastRotation;
    // Updated before the early exit below, so that a pause or an empty drive leaves no old
    // position to be compared with later.
    d.lastRotation = d.rotation;
    if (!d.name || machinePaused) {
      d.spin = 0.0;
      continue;
    }
    const double moved = d.rotation - previous;
    // Keeps the fraction of a turn, which handles the step past zero: from 0.95 to 0.05 is -0.90,
    // and taking away its floor of -1 leaves 0.10.
    const double delta = moved - std::floor(moved);
    // No movement gives 0 and a tiny step backwards gives almost 1; neither counts as turning.
    if (delta > 0.000001 && delta < 0.999) {
      d.angle = d.rotation;
      d.spin = rate;
      d.lastTurning = t;
    } else if (dt > 0) {
      // A running spindle turns the platter only while the disk was seen
      // turning lately: a stalled machine's disk comes to rest.
      if ((d.motorOn && t - d.lastTurning < 0.25) || (d.spin > 0 && t - d.lastTurning < 0.06)) {
        d.angle += rate * dt;
        d.angle -= std::floor(d.angle);
        d.spin = rate;
      } else if (d.spin > 0) {
        // The speed halves every 0.35 seconds whatever the frame rate: 7.15 turns a second become
        // about 3.58 after that time. Below 0.02 the platter is stopped, as halving alone would
        // not reach zero.
        d.spin *= std::pow(2.0, -dt / 0.35);
        d.angle += d.spin * dt;
        d.angle -= std::floor(d.angle);
        if (d.spin < 0.02) d.spin = 0.0;
      }
    }
  }
}

// Joins two halves of the state: update() sets the spin and the drawing sets what is in sight.
bool Disk35Drives::platterTurnsInSight() const {
  for (const Drive& d : drives)
    if (d.spin > 0.0 && (d.cardSight.inSight || d.inspectorSight.inSight)) return true;
  return false;
}

}  // namespace k7m::native
