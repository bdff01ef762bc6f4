/*
 * Runs the two 5.25-inch drives: loading, blank disks, writing back to files, saving in another
 * format, and the state behind the cards and the inspector. A disk's contents are compared by
 * fingerprint, so a write that changes nothing costs no file access. For a disk that came from a
 * 2IMG file, the bytes around its sectors are kept and put back on writing. update() takes a
 * snapshot of the machine each frame, and surveys, file work and platter movement follow outside
 * it. Saving as a chosen format goes through prepareSave(), chooseFormat() and saveThenEject(),
 * which share the pending record.
 */
#include "app/media/disk_drives.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "app/media/drive_ui.h"
#include "app/ui/widgets.h"
#include "app/platform/file_helpers.h"
#include "core/disk/disk_controller.h"
#include "core/disk/disk_image.h"
#include "core/disk/disk_overview.h"
#include "core/disk/woz_disk_image.h"
#include "host/emulation.h"

namespace k7m::native {

namespace {

// Nothing a 5.25-inch drive takes comes near this; a flux WOZ of a whole
// disk is a few megabytes.
constexpr uintmax_t LARGEST_FLOPPY_FILE = 32ull * 1024 * 1024;

// Words the reason a disk was refused. The causes that return nothing of their own leave the
// switch and get the closing sentence, which lists the kinds of file the drive takes.
std::string loadFailure(const std::string& name, size_t size, DiskLoadError reason, bool has35Drives) {
  const std::string head = "Could not load the disk image " + name;
  switch (reason) {
    case DiskLoadError::Empty:
      return head + ": the file is empty.";
    case DiskLoadError::WrongSize:
      // The size is 35 tracks of 16 sectors with 256 bytes each.
      return head + ": a sector image holds 143,360 bytes (35 tracks of 16 sectors), and this file holds " +
             ui::grouped(size) + ".";
    case DiskLoadError::WozHeader:
      return head + ": its WOZ header is damaged.";
    case DiskLoadError::WozChecksum:
      return head + ": its bytes do not match the WOZ file's checksum, so the file is damaged.";
    case DiskLoadError::WozDamaged:
      return head + ": the WOZ file is damaged or cut short.";
    case DiskLoadError::ThreeAndAHalfInch:
      return name + " is a 3.5-inch disk, which a 5.25-inch drive cannot read. " +
             (has35Drives ? "Insert it into one of the 3.5-inch drives."
                          : "Only the Apple IIgs has 3.5-inch drives; on this machine a SmartPort device takes the "
                            "image as a volume.");
    case DiskLoadError::NoDrive:
      return "There is no 5.25-inch drive to take " + name + ".";
    case DiskLoadError::UnknownFormat:
    case DiskLoadError::None:
      break;
  }
  return head + ": it is not a kind of image a 5.25-inch drive takes (" +
         extensionsInWords(diskExtensionsFor(DriveKind::FiveInch)) + ").";
}

// Gives the extension in lower case with its dot, so "GAME.DSK" yields ".dsk". The characters pass
// as unsigned, since tolower is undefined for negative values.
std::string extensionOf(const std::string& path) {
  std::string ext = std::filesystem::path(baseName(path)).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

std::optional<DiskSaveFormat> formatOfPath(const std::string& path) {
  const std::string ext = extensionOf(path);
  if (ext == ".dsk" || ext == ".do") return DiskSaveFormat::DosOrder;
  if (ext == ".po") return DiskSaveFormat::ProDosOrder;
  if (ext == ".woz") return DiskSaveFormat::Woz;
  // A file whose format is not known here is not guessed at: takerFor() then exports nothing,
  // unless a 2IMG wrapping names the order.
  return std::nullopt;
}

void copyName(char (&out)[256], const std::string& name) {
  // Room is kept for the closing zero, so a longer name is cut to 255 bytes.
  const size_t n = std::min<size_t>(name.size(), 255);
  std::memcpy(out, name.data(), n);
  out[n] = '\0';
}

}  // namespace

const std::array<SaveFormat, SAVE_FORMAT_COUNT>& saveFormats() {
  // The order has to match the values of DiskSaveFormat, because the save code turns those values
  // straight into positions in this array.
  static const std::array<SaveFormat, SAVE_FORMAT_COUNT> formats = {
      SaveFormat{"DOS 3.3 order", ".dsk", {"dsk", "do"}},
      SaveFormat{"ProDOS order", ".po", {"po"}},
      SaveFormat{"WOZ", ".woz", {"woz"}},
  };
  return formats;
}

// Swaps the extension only when the format does not accept the present one. "Game.do" stays as it
// is for DOS order and becomes "Game.po" for ProDOS order; a number outside the table returns the
// name unchanged.
std::string nameForFormat(const std::string& name, int format) {
  if (format < 0 || format >= SAVE_FORMAT_COUNT) return name;
  const size_t dot = name.rfind('.');
  std::string base = name, ext;
  // A dot at the very start is part of the name and begins no extension, so ".dsk" becomes
  // ".dsk.dsk" in DOS order.
  if (dot != std::string::npos && dot > 0) {
    base = name.substr(0, dot);
    ext = name.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  }
  const auto& accepts = saveFormats()[format].accepts;
  if (std::find(accepts.begin(), accepts.end(), ext) != accepts.end()) return name;
  return base + "." + accepts.front();
}

DiskDrives::DiskDrives(Emulation& e, Platform& p, std::string mediaRoot)
    : DrivePanelCore(e, p, std::move(mediaRoot), "floppy", DriveKind::FiveInch, DriveWording{"disk", "drive"},
                     LARGEST_FLOPPY_FILE),
      inspector(p),
      overviews([&p] {
        if (p.wake) p.wake();
      }) {}

DiskDrives::~DiskDrives() {
  // Comes first, and here and not in the base class, whose destructor runs when the drives no
  // longer exist.
  stopCatching();
  for (Drive& drive : drives) releasePlatters(drive);
}

bool DiskDrives::isModified(host::MachineHost& host, int drive) { return host.isDiskModified(drive); }

uint32_t DiskDrives::changeCount(host::MachineHost& host, int drive) {
  const DiskController* controller = host.diskController();
  return controller != nullptr ? controller->changeCounts[drive] : 0;
}

// Exports in the disk's native format, while fileBytes() gives the form the disk's own file has,
// wrapping included.
std::vector<uint8_t> DiskDrives::exportDisk(host::MachineHost& host, int drive) {
  size_t count = 0;
  const uint8_t* data = host.exportDiskAs(drive, host.diskNativeFormat(drive), &count);
  return data != nullptr ? std::vector<uint8_t>(data, data + count) : std::vector<uint8_t>{};
}

void DiskDrives::markSaved(host::MachineHost& host, int drive) { host.markDiskSaved(drive); }

// After a failed write the fingerprint no longer tells what the file holds, so nothing is claimed
// to be known.
std::optional<uint32_t> DiskDrives::knownInFile(int drive) const {
  return drives[drive].writeFailed ? std::nullopt : drives[drive].fingerprint;
}

bool DiskDrives::isWriteProtected(host::MachineHost& host, int drive) { return host.isDiskWriteProtected(drive); }

void DiskDrives::setWriteProtected(host::MachineHost& host, int drive, bool on) { host.setDiskWriteProtected(drive, on); }

// Builds the same export function that the write-back uses and runs it at once, so both produce
// identical bytes.
std::vector<uint8_t> DiskDrives::fileBytes(host::MachineHost& host, int drive) { return restTaker(drive)(host); }

namespace {

// The sectors of a 2IMG file, in their order, and what comes before and
// after them: a disk goes back to such a file inside the same wrapping.
struct Wrapping {
  // Empty for a file that is no 2IMG; head and tail are then empty too.
  std::optional<DiskSaveFormat> order;
  std::vector<uint8_t> head, tail;
};

Wrapping wrappingOf(const std::vector<uint8_t>& bytes) {
  Wrapping w;
  if (const std::optional<TwoImgSectors> inside = twoImgSectors(bytes.data(), bytes.size(), bytes.size())) {
    w.order = inside->prodosOrder ? DiskSaveFormat::ProDosOrder : DiskSaveFormat::DosOrder;
    w.head.assign(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(inside->offset));
    // The tail starts right after the sectors. With an offset of 64 the head is 64 bytes long and
    // the tail begins at byte 143,424, often the end of the file.
    w.tail.assign(bytes.begin() + static_cast<ptrdiff_t>(inside->offset + DiskImage::SECTOR_IMAGE_SIZE), bytes.end());
  }
  return w;
}

// The disk in the drive as a file at `path` wrapped so keeps it. The lock on
// the card is the machine's, not the file's: a WOZ file keeps the
// write-protect mark it had (`marked`), as a 2IMG file keeps its header.
std::function<std::vector<uint8_t>(host::MachineHost&)> takerFor(int drive, const std::string& path, const Wrapping& wrapping,
                                                            bool marked) {
  // The order found inside a 2IMG file wins over the extension, from which formatOfPath() could
  // not tell it.
  const std::optional<DiskSaveFormat> format = wrapping.order ? wrapping.order : formatOfPath(path);
  // The function owns copies of all it needs. It can therefore run later, even after the drive's
  // record has come to describe another disk.
  return [drive, format, head = wrapping.head, tail = wrapping.tail, marked](host::MachineHost& host) {
    // Empty bytes tell the caller that the file's format cannot hold this disk.
    if (!format || !host.canExportDiskAs(drive, *format)) return std::vector<uint8_t>{};
    size_t count = 0;
    const uint8_t* data = host.exportDiskAs(drive, *format, &count);
    if (data == nullptr) return std::vector<uint8_t>{};
    std::vector<uint8_t> bytes = head;
    bytes.insert(bytes.end(), data, data + count);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    // The mark is set in the finished file. A WOZ export has neither head nor tail here, as a
    // wrapping always names a sector order, so the bytes are the whole WOZ file.
    if (*format == DiskSaveFormat::Woz) WozDiskImage::markWriteProtected(bytes, marked);
    return bytes;
  };
}

}  // namespace

// Describes the disk now in the drive by its recorded path, wrapping and write-protect mark. A
// disk without a file gets a function that returns nothing.
DrivePanelCore::Export DiskDrives::restTaker(int drive) {
  const Drive& d = drives[drive];
  if (!d.path) return [](host::MachineHost&) { return std::vector<uint8_t>{}; };
  return takerFor(drive, *d.path, Wrapping{d.wrappedOrder, d.wrapHead, d.wrapTail}, d.markedProtected);
}

// Works from the incoming file and not from the drive's record, which still belongs to the disk
// before it.
DrivePanelCore::Export DiskDrives::arrivalTaker(int drive, const Incoming& incoming) {
  // Its file is not marked write-protected: one that is is never written.
  return takerFor(drive, incoming.path, wrappingOf(*incoming.bytes), false);
}

void DiskDrives::stored(int drive, const std::vector<uint8_t>& bytes) {
  // From here on writeBack() compares against what the file has just received.
  drives[drive].fingerprint = fingerprint(bytes.data(), bytes.size());
}

bool DiskDrives::isInserted(host::MachineHost& host, int drive) { return host.isDiskInserted(drive); }

std::string DiskDrives::machineFileName(host::MachineHost& host, int drive) {
  const char* file = host.diskFilename(drive);
  // A null name is turned into an empty string, as building a string from null is undefined.
  return file != nullptr ? std::string(file) : std::string();
}

// Empties the front end's record of a drive and leaves the machine alone, so eject() has to take
// the disk out itself. The higher generation marks that another state has begun.
void DiskDrives::forget(int drive) {
  Drive& d = drives[drive];
  resetVisuals(d);
  d.name.reset();
  d.fingerprint.reset();
  d.dropFile();
  d.locked = false;
  ++d.generation;
}

std::string DiskDrives::suggestedName(int drive) const {
  // The fallback has no extension; nameForFormat() adds the one that fits the chosen format.
  return drives[drive].name ? *drives[drive].name : "disk" + std::to_string(drive + 1);
}

// Forgets all that was derived from the disk's surface and movement. The texture itself stays
// until it is repainted, so only the dirty mark is set.
void DiskDrives::resetVisuals(Drive& d) {
  // No track is known, so the first one seen does not sound like a head step.
  d.lastTrack = -1;
  d.rotation = d.angle = d.spin = d.lastRotation = 0.0;
  // Negative times mean "not yet": the first frame then counts no elapsed time.
  d.lastFrameTime = d.lastTurning = -1.0;
  d.overviewBuilt = false;
  d.overviewTime = -1.0;
  // A survey still running for the old disk returns with the old number and is ignored.
  ++d.surveyedDisk;
  d.overview.reset();
  d.summary = DiskSummary{};
  d.thumbnailDirty = true;
  ++d.overviewVersion;
}

void DiskDrives::releasePlatters(Drive& d) {
  if (d.thumbnail != 0 && platform.destroyTexture) platform.destroyTexture(d.thumbnail);
  d.thumbnail = 0;
}

namespace {

// Uses the native format, which does not depend on the disk's file. No data gives no value, so a
// failed export is never mistaken for a match.
std::optional<uint32_t> machineFingerprint(host::MachineHost& host, int drive) {
  size_t count = 0;
  const uint8_t* data = host.exportDiskAs(drive, host.diskNativeFormat(drive), &count);
  if (data == nullptr || count == 0) return std::nullopt;
  return fingerprint(data, count);
}

}  // namespace

// For callers that do not hold the machine. Code already inside a machine callback uses
// machineFingerprint() directly.
std::optional<uint32_t> DiskDrives::currentFingerprint(int drive) {
  return emulation.withMachine([&](host::MachineHost& host) { return machineFingerprint(host, drive); });
}

DrivePanelCore::PutIn DiskDrives::putIn(host::MachineHost& host, int drive, const std::string& name,
                                        const std::vector<uint8_t>& bytes) {
  PutIn put;
  put.in = static_cast<bool>(host.insertDisk(drive, bytes.data(), bytes.size(), name.c_str()));
  // The disk as it went in, before the machine writes to it.
  if (put.in) put.fingerprint = machineFingerprint(host, drive);
  return put;
}

void DiskDrives::insertImage(int drive, const std::string& name, const std::vector<uint8_t>& bytes, bool remember,
                             const std::string& path) {
  if (drive < 0 || drive > 1) return;
  bool has35Drives = false;
  PutIn put;
  // Inserting and taking the fingerprint share one callback, so the guest cannot write to the disk
  // in between. The full result is kept because its error chooses the wording below.
  const DiskLoadResult accepted = emulation.withMachine([&](host::MachineHost& host) {
    // Decides which advice goes with a 3.5-inch image: to use the other drives, or that this
    // machine has none.
    has35Drives = host.iigs != nullptr;
    const DiskLoadResult result = host.insertDisk(drive, bytes.data(), bytes.size(), name.c_str());
    put.in = static_cast<bool>(result);
    if (put.in) put.fingerprint = machineFingerprint(host, drive);
    return result;
  });
  if (!accepted) {
    const std::string why = loadFailure(name, bytes.size(), accepted.error, has35Drives);
    // A file that holds no disk this drive takes is turned down, as a disk
    // of another kind is: nothing failed.
    refuse(why);
    return;
  }
  // A refused file never gets here, so the record of the disk before it stays valid.
  tookIn(drive, name, bytes, remember, path, put);
}

// Records a disk the machine has already accepted. It takes the fingerprint handed over in `put`,
// since one made now could include what the guest has written meanwhile.
void DiskDrives::tookIn(int drive, const std::string& name, const std::vector<uint8_t>& bytes, bool remember,
                        const std::string& path, const PutIn& put) {
  Drive& d = drives[drive];
  resetVisuals(d);
  d.name = name;
  d.fingerprint = put.fingerprint;
  // The old file's data must go before the new path is set, or an arrival without a path would
  // keep the previous disk's file.
  d.dropFile();
  if (!path.empty()) d.path = path;
  // Cut from the file's bytes now, because the machine's export holds only the sectors and could
  // not supply the header later.
  Wrapping wrapping = wrappingOf(bytes);
  d.wrappedOrder = wrapping.order;
  d.wrapHead = std::move(wrapping.head);
  d.wrapTail = std::move(wrapping.tail);
  d.modified = false;
  ++d.generation;
  adoptFile(drive);
  if (remember) rememberInserted(drive, name, bytes, path);
}

// Puts in an unformatted disk by way of replace(), which gets the insertion as a function. The
// arrival is shared between that function and replace(), so it lives as long as either needs it.
void DiskDrives::insertBlank(int drive) {
  auto arrival = std::make_shared<Incoming>();
  arrival->name = "Blank Disk.woz";
  // A blank disk has no file contents, but the pointer must not be null, as it is dereferenced
  // below.
  arrival->bytes = std::make_shared<const std::vector<uint8_t>>();
  arrival->blank = true;
  replace(
      drive,
      [this, drive, arrival] {
        const PutIn put = emulation.withMachine([&](host::MachineHost& host) { return putBlank(host, drive); });
        if (!put.in) {
          reportError("Could not insert a blank disk.");
          return;
        }
        // It goes in with no path and is not remembered. The store's entry is cleared as well, or
        // the disk that was there before would be the one to come back.
        tookIn(drive, arrival->name, *arrival->bytes, false, "", put);
        store.clearInserted(drive);
      },
      arrival->name, arrival);
}

DrivePanelCore::PutIn DiskDrives::putBlank(host::MachineHost& host, int drive) {
  PutIn put;
  put.in = host.insertBlankDisk(drive);
  if (put.in) put.fingerprint = machineFingerprint(host, drive);
  return put;
}

void DiskDrives::restore() {
  for (int drive = 0; drive < 2; ++drive) restoreInserted(drive);
}

void DiskDrives::takeOut(host::MachineHost& host, int drive) { host.ejectDisk(drive); }

void DiskDrives::eject(int drive) {
  if (drive < 0 || drive > 1) return;
  emulation.withMachine([drive](host::MachineHost& host) {
    host.ejectDisk(drive);
    return 0;
  });
  // Follows the machine's eject and runs outside its callback; the store's entry goes last, so
  // nothing is put back by restore().
  forget(drive);
  store.clearInserted(drive);
}

// Only forgets the disks. Unlike the 3.5-inch drives, it does not restore them itself.
void DiskDrives::machineChanged() { forgetAll(); }

// Brings the records into line with a machine whose disks may have changed without insertImage()
// or eject(), as after a restored state. Each drive is compared by name and contents to decide
// whether its file still belongs to it.
void DiskDrives::syncWithMachine() {
  settleArrivals();
  for (int drive = 0; drive < 2; ++drive) {
    dropWriterCopies(drive);
    // Stays empty when the drive holds no disk, which also clears the recorded name below.
    std::optional<std::string> name;
    std::vector<uint8_t> bytes;
    emulation.withMachine([&](host::MachineHost& host) {
      if (!isInserted(host, drive)) return 0;
      const std::string file = machineFileName(host, drive);
      name = file.empty() ? std::string("Restored Disk") : file;
      bytes = fileBytes(host, drive);
      return 0;
    });
    Drive& d = drives[drive];
    // The name alone is not enough: two disks may share it, so the contents are checked against
    // the file before the path is kept.
    const bool samePlace = name == d.name && keepsFile(drive, bytes);
    if (!samePlace) {
      // Another disk: a write that failed was for the one it replaced.
      d.dropFile();
      d.locked = false;
      ++d.generation;
    } else if (name) {
      emulation.withMachine([&](host::MachineHost& host) {
        keepLock(host, drive);
        return 0;
      });
    }
    // Done even for the same disk, because its contents and rotation may come from another moment.
    resetVisuals(d);
    d.name = name;
    d.fingerprint = name ? currentFingerprint(drive) : std::nullopt;
    takeBackGone(drive);
  }
}

// Gathers the inspector's view of the chosen drive. The overview pointer refers to the drive's own
// record and holds only until that record changes.
InspectedDisk DiskDrives::inspected() const {
  InspectedDisk out;
  const int index = std::clamp(inspectedDrive, 0, 1);
  const Drive& d = drives[index];
  out.drive = index;
  out.hasDisk = d.hasDisk;
  out.title = "Drive " + std::to_string(index + 1);
  const std::string sep = "  \u00B7  ";
  out.subtitle = d.name ? *d.name : "Empty";
  const DiskSummary& s = d.summary;
  if (s.tracks > 0) out.subtitle += sep + std::to_string(s.tracks) + " tracks" + sep + s.format;
  if (s.sectors > 0) out.subtitle += sep + std::to_string(s.good) + " of " + std::to_string(s.sectors) + " good";
  if (s.fluxTracks > 0) out.subtitle += sep + std::to_string(s.fluxTracks) + " flux";
  if (s.blankTracks > 0 && s.sectors > 0) out.subtitle += sep + std::to_string(s.blankTracks) + " unknown";
  if (d.hasDisk) {
    // Phases and latch belong to the controller, which serves one drive at a time, so they are
    // shown for the selected drive only.
    if (index == selectedDrive) {
      char text[64];
      // Phase 0 is printed first: a phase value of binary 0101 appears as "PH 1010".
      std::snprintf(text, sizeof text, "PH %d%d%d%d  LATCH %02X  %s", phases & 1, (phases >> 1) & 1, (phases >> 2) & 1,
                    (phases >> 3) & 1, dataLatch,
                    d.spinning ? (d.writing ? "WRITING" : "READING") : "MOTOR OFF");
      out.status = text;
    } else {
      out.status = "NOT SELECTED";
    }
  }
  // The head is placed by quarter tracks, so positions between whole tracks show up too.
  out.headRing = d.quarterTrack;
  out.rotation = d.angle;
  out.spin = d.spin;
  out.motorOn = d.spinning;
  out.writing = d.writing;
  out.contentVersion = int(d.overviewChanges);
  out.overviewVersion = d.overviewVersion;
  out.overview = d.overview ? &*d.overview : nullptr;
  return out;
}

// Takes the snapshot, passes image copies to the inspector and the survey worker, starts the
// write-back, and moves the platters last. Whatever is slow works on a copy, so the machine is
// held only briefly.
void DiskDrives::update(double now) {
  std::unique_ptr<DiskImage> toSurvey[2];
  // The inspector's tracks are read from a copy too.
  bool tracksWanted = false;
  std::unique_ptr<DiskImage> toInspect;
  emulation.readEveryFrame(frameRead, [&](host::MachineHost& host) {
    machinePaused = host.isPaused();
    DiskController* controller = host.diskController();
    if (controller) {
      selectedDrive = static_cast<int>(controller->selectedDrive);
      motorOn = controller->isFiveInchMotorOn();
      phases = controller->phases;
      dataLatch = controller->dataLatch;
      const bool writeMode = controller->q7;
      for (int drive = 0; drive < 2; ++drive) {
        Drive& d = drives[drive];
        d.hasDisk = controller->hasDisk(drive);
        // The motor is common to both drives, so a disk spins only in the selected one.
        d.spinning = d.hasDisk && motorOn && drive == selectedDrive;
        d.writing = writeMode;
        const DiskImage* image = controller->getDiskImage(drive);
        if (image != nullptr) {
          d.modified = image->isModified();
          d.locked = image->isWriteProtected();
          d.track = image->getTrack();
          d.quarterTrack = image->getQuarterTrack();
          d.rotation = image->getRotation();
        } else {
          // An empty drive has nothing to lock or unlock.
          d.modified = false;
          d.locked = false;
        }
        watchRest(host, drive);
        if (image != nullptr && d.hasDisk) {
          // Only a window someone sees wants the overview, and it is built
          // from a copy once the lock is given back.
          const uint32_t changes = controller->changeCounts[drive];
          // The first survey is requested at once; later ones need a change and half a second
          // since the last request. Writes at 4.1 and 4.3 after a request at 4.0 lead to one
          // survey at 4.5.
          if (shown && (d.overviewTime < 0 || (changes != d.overviewChanges && now - d.overviewTime >= 0.5))) {
            toSurvey[drive] = image->copy();
            // Noted at the request, so the next frame does not ask for the same survey again.
            d.overviewChanges = changes;
            d.overviewTime = now;
          }
        } else if (d.overviewBuilt || d.overviewTime >= 0) {
          // Runs once when a disk disappears, as it clears both conditions that led here.
          // Otherwise the version would rise each frame and cause endless repainting.
          d.overviewTime = -1.0;
          ++d.surveyedDisk;
          d.overviewBuilt = false;
          d.overview.reset();
          d.summary = DiskSummary{};
          d.thumbnailDirty = true;
          ++d.overviewVersion;
        }
      }
    }
    const DiskImage* image = controller ? controller->getDiskImage(inspectedDrive) : nullptr;
    // Placed after the loop because inspected() reads the records it has just refreshed.
    tracksWanted = inspector.update(inspected(), now);
    if (tracksWanted && image) toInspect = image->copy();
  });

  if (tracksWanted) {
    inspector.readTracks([&toInspect](int ring) {
      // A missing image gives an empty detail, so the inspector gets an answer for each ring it
      // asks about.
      return toInspect ? readTrackDetail(*toInspect, ring, inspect::Recording::FiveInch) : TrackDetail{};
    });
  }
  // The survey runs on the worker; its record is taken in when it is done.
  for (int drive = 0; drive < 2; ++drive) {
    Drive& d = drives[drive];
    // The side is -1 here, where the 3.5-inch drives pass the side under the head.
    if (toSurvey[drive]) overviews.request(drive, d.surveyedDisk, std::move(toSurvey[drive]), -1, 720);
    std::optional<OverviewWorker::Result> done = overviews.take(drive);
    // The disk may have been changed while the worker was busy; a late result must not be shown
    // for the new one.
    if (!done || done->disk != d.surveyedDisk) continue;
    d.overview = parseOverview(done->record);
    d.surveyAnalysed = done->analysed;
    // A record that could not be parsed leaves an empty summary and no overview, yet counts as
    // built.
    d.summary = d.overview ? summariseDisk(*d.overview) : DiskSummary{};
    d.overviewBuilt = true;
    d.thumbnailDirty = true;
    ++d.overviewVersion;
  }

  // Uses the rests that watchRest() saw in the snapshot, and runs after it because writing back
  // takes the machine again.
  writeBackResting(now);
  settleWaiting();

  for (Drive& d : drives) {
    const double previousTime = d.lastFrameTime;
    d.lastFrameTime = now;
    const double previous = d.lastRotation;
    // Stored before any early exit, so the first frame after a pause compares with the current
    // position.
    d.lastRotation = d.rotation;
    if (!d.hasDisk) {
      d.spin = 0.0;
      d.lastTrack = -1;
      continue;
    }
    // A paused machine's disk does not turn, whatever its motor.
    if (machinePaused) {
      d.spin = 0.0;
      d.lastTrack = d.track;
      continue;
    }
    const double moved = d.rotation - previous;
    // The fraction of a turn, correct across zero: 0.98 to 0.03 is -0.95, and taking away its
    // floor of -1 leaves 0.05.
    const double delta = moved - std::floor(moved);
    if (delta > 0.000001 && delta < 0.999) {
      d.angle = d.rotation;
      // Five turns a second are the 300 a minute of a 5.25-inch drive.
      d.spin = 5.0;
      d.lastTurning = now;
    } else {
      const double dt = previousTime < 0 ? 0.0 : now - previousTime;
      // A motor that runs turns the platter only while the disk was seen
      // turning lately: a stalled machine's disk comes to rest.
      const bool turning = d.spinning && now - d.lastTurning < 0.25;
      if (dt > 0) {
        // Slows down only after 0.06 seconds without movement, which bridges a frame in which the
        // machine did not advance. Up to then the last branch keeps the platter at full speed.
        if (!turning && d.spin > 0 && now - d.lastTurning >= 0.06) {
          // Halves the speed every 0.35 seconds at any frame rate: 5 turns a second fall to 2.5,
          // then 1.25. The cut at 0.02 ends it, as halving never reaches zero.
          d.spin *= std::pow(2.0, -dt / 0.35);
          d.angle = d.angle + d.spin * dt;
          d.angle -= std::floor(d.angle);
          if (d.spin < 0.02) d.spin = 0.0;
        } else if (!turning && d.spin <= 0) {
          // standing still
        } else {
          d.spin = 5.0;
          d.angle = d.angle + 5.0 * dt;
          d.angle -= std::floor(d.angle);
        }
      }
    }
    // A change of track on a spinning disk is a head step and asks for one sound. An unknown last
    // track, as after an insertion, makes none. Relaxed order is enough, since the counter guards
    // no other data.
    if (d.spinning && d.lastTrack >= 0 && d.lastTrack != d.track)
      emulation.driveSounds.trigger.fetch_add(1, std::memory_order_relaxed);
    d.lastTrack = d.track;
  }
}

// Needs both the spin from update() and the sight noted while drawing; a platter turning out of
// view does not count.
bool DiskDrives::platterTurnsInSight() const {
  for (const Drive& d : drives)
    if (d.spin > 0.0 && (d.cardSight.inSight || d.inspectorSight.inSight)) return true;
  return false;
}

// ---- Write-back and the save prompt

bool DiskDrives::hasUnsavedChanges(int drive) {
  if (!holds(drive)) return false;
  Drive& d = drives[drive];
  // The machine may no longer call such a disk modified, yet its changes are not in the file, so
  // this comes before the question to the machine.
  if (d.writeFailed || d.heldBack) return true;
  if (!emulation.withMachine([drive](host::MachineHost& host) { return host.isDiskModified(drive); })) return false;
  const auto now = currentFingerprint(drive);
  // A disk written with the bytes it already had has nothing to save. If either fingerprint is
  // missing, the answer is that there are changes.
  return !(now && d.fingerprint && *now == *d.fingerprint);
}

// Brings the disk's file up to date. It returns false when changes remain that the file does not
// have, and true when nothing is left to write or the write is already under way.
bool DiskDrives::writeBack(int drive) {
  const FileUse use(*this);
  if (!holds(drive)) return true;
  Drive& d = drives[drive];
  // With no file there is nowhere to write, so the answer depends on whether anything would be
  // lost.
  if (!d.path) return !hasUnsavedChanges(drive);
  collectWrites(true);
  if (d.caughtWriting) return true;
  if (d.heldBack) return false;
  bool modified = false;
  std::vector<uint8_t> bytes;
  // A retry exports the disk even though the machine says it is unmodified, because an earlier
  // write has already taken that mark away.
  const bool retry = d.retrying();
  emulation.withMachine([&](host::MachineHost& host) {
    modified = host.isDiskModified(drive);
    if (!modified && !retry) return 0;
    bytes = fileBytes(host, drive);
    // A disk the file's format cannot hold stays modified in the machine.
    if (!bytes.empty()) tookDisk(host, drive);
    return 0;
  });
  d.modified = false;
  // Nothing new to write, but an earlier failure still stands and is still reported to the caller.
  if (!modified && !retry) return !d.writeFailed;
  if (!bytes.empty()) {
    // The same bytes as the file's last are not written again; a disk owed
    // to its file (held back at a resume, then let go) is, as the file
    // lacks what the fingerprint stands for.
    const uint32_t h = fingerprint(bytes.data(), bytes.size());
    if (d.fingerprint && *d.fingerprint == h && !d.writeFailed && !d.owed) return true;
    return storeInFile(drive, bytes);
  }
  // The message appears at the first failure only; the flag set below keeps later attempts quiet.
  if (!d.writeFailed) {
    std::string ext = extensionOf(*d.path);
    // The dot is removed because the sentence supplies its own.
    if (!ext.empty()) ext.erase(0, 1);
    reportError("What was written to " + *d.name + " cannot be kept in a ." + ext +
                " file. Eject it to save it as a WOZ.");
  }
  d.writeFailed = true;
  return false;
}

bool DiskDrives::inUseBy(host::MachineHost& host, int drive) {
  // The motor runs on a second after the last access, and a program may
  // pause for less between two saves: the drive counts as free at its first
  // rest, when the guest is between two of its commands, as the write-back
  // counts it.
  const DiskController* controller = host.diskController();
  // A drive that is not selected is never in use, even while the motor runs for the other one.
  return controller != nullptr && controller->isFiveInchMotorOn() &&
         static_cast<int>(controller->selectedDrive) == drive && !rests(host, drive);
}

// Fills the pending record for the save question and returns false when no format can hold the
// disk. The old record is replaced only once a usable format has been found.
bool DiskDrives::prepareSave(int drive) {
  int native = -1;
  bool possible[SAVE_FORMAT_COUNT] = {};
  emulation.withMachine([&](host::MachineHost& host) {
    native = static_cast<int>(host.diskNativeFormat(drive));
    // The loop number serves as the format's value, so the flags line up with the entries of
    // saveFormats().
    for (int f = 0; f < SAVE_FORMAT_COUNT; ++f)
      possible[f] = host.canExportDiskAs(drive, static_cast<DiskSaveFormat>(f));
    return 0;
  });
  if (std::none_of(std::begin(possible), std::end(possible), [](bool p) { return p; })) {
    // Nothing can hold the disk: it stays in the drive and the user is told,
    // rather than losing the changes without a word.
    refuse("The disk in drive " + std::to_string(drive + 1) +
           " has changes that no disk format can hold, so it stays in the drive.");
    return false;
  }
  PendingSave next;
  std::copy(std::begin(possible), std::end(possible), next.possible);
  // The disk's own format when it can be had, otherwise the first that can.
  if (native >= 0 && native < SAVE_FORMAT_COUNT && possible[native]) {
    next.format = static_cast<DiskSaveFormat>(native);
  } else {
    // The distance from the start of the array is the format number: with only the third flag set,
    // it is 2. The test above guarantees that one is found.
    next.format = static_cast<DiskSaveFormat>(std::find(std::begin(possible), std::end(possible), true) - possible);
  }
  // The name gets the extension of the chosen format, so "Game.dsk" saved as WOZ is offered as
  // "Game.woz".
  copyName(next.fileName, nameForFormat(suggestedName(drive), static_cast<int>(next.format)));
  pending = next;
  return true;
}

// Switches the pending save to another format. A format this disk cannot be exported to is
// ignored, and the earlier choice stays.
void DiskDrives::chooseFormat(DiskSaveFormat format) {
  const int index = static_cast<int>(format);
  if (index < 0 || index >= SAVE_FORMAT_COUNT || !pending.possible[index]) return;
  pending.format = format;
  // Starts from the name as it now stands in the record, so only the extension is changed.
  copyName(pending.fileName, nameForFormat(pending.fileName, index));
}

// Saves a copy in the pending format and hands `then` on to saveCopy(). If the format is not
// possible, an error is shown and `then` is never run.
void DiskDrives::saveThenEject(int drive, std::function<void()> then) {
  // Copied out because the export function below may run after the pending record has changed.
  const DiskSaveFormat format = pending.format;
  const SaveFormat& chosen = saveFormats()[static_cast<int>(format)];
  // Asked again, as the guest may have written to the disk since the question was prepared.
  const bool possible =
      emulation.withMachine([&](host::MachineHost& host) { return host.canExportDiskAs(drive, format); });
  if (!possible) {
    reportError(std::string("This disk cannot be saved as ") + chosen.name + ".");
    return;
  }
  saveCopy(
      drive, pending.fileName, chosen.accepts,
      [drive, format](host::MachineHost& host) {
        size_t count = 0;
        const uint8_t* data = host.exportDiskAs(drive, format, &count);
        // No data and zero bytes both end as an empty result, so there is one sign of failure.
        return data != nullptr && count > 0 ? std::vector<uint8_t>(data, data + count) : std::vector<uint8_t>{};
      },
      std::move(then));
}

}  // namespace k7m::native
