#include "app/media/drive_panel_core.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <imgui.h>

#include "app/media/drive_ui.h"
#include "app/platform/file_helpers.h"
#include "core/disk/disk_file_kind.h"
#include "core/disk/woz_disk_image.h"
#include "host/emulation.h"

namespace k7m::native {

DriveKind driveKindOfFile(const std::string& path, bool has35Drives) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error) || error) return DriveKind::None;
  const uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return DriveKind::None;
  // A file the user may not read is judged by its name and size: the drive
  // it goes to then says why it cannot read it.
  uint8_t head[DISK_FILE_HEAD_SIZE] = {};
  size_t read = 0;
  if (std::ifstream in(path, std::ios::binary); in) {
    in.read(reinterpret_cast<char*>(head), sizeof head);
    read = static_cast<size_t>(in.gcount());
  }
  return driveKindFor(head, read, size, baseName(path), has35Drives);
}

std::string extensionsInWords(const std::vector<std::string>& extensions) {
  std::string words;
  for (size_t i = 0; i < extensions.size(); ++i)
    words += (i == 0 ? "" : i + 1 == extensions.size() ? " or " : ", ") + ("." + extensions[i]);
  return words;
}

DrivePanelCore::DrivePanelCore(Emulation& e, Platform& p, std::string mediaRoot, const char* storeKind, DriveKind k,
                               DriveWording w, uintmax_t largest)
    : emulation(e),
      platform(p),
      store(std::move(mediaRoot), storeKind, largest),
      disksFolder(p.resourcePath + "/disks"),
      kind(k),
      wording(w),
      largestFile(largest),
      files(p.diskFileWrites ? p.diskFileWrites : std::make_shared<DiskFileWrites>()) {
  if (const auto text = readBounded(disksFolder + "/library.json")) {
    for (LibraryEntry& entry : parseLibrary(std::string(text->begin(), text->end())))
      if (entry.type == storeKind) library.push_back(std::move(entry));
  }
}

void DrivePanelCore::chooseDisk(int drive) {
  if (!platform.openPanel) return;
  const char* article = std::strchr("aeiou", wording.thing[0]) != nullptr ? "an " : "a ";
  platform.openPanel("Insert " + std::string(article) + wording.thing + " into " + where(drive), fileExtensions(),
                     [this, drive](const std::string& path) {
                       if (!path.empty()) insertFile(drive, path);
                     });
}

void DrivePanelCore::insertLibraryEntry(int drive, const LibraryEntry& entry) {
  auto bytes = isLibraryFileName(entry.file) ? readBounded(disksFolder + "/" + entry.file) : std::nullopt;
  if (!bytes) {
    reportError("Could not read " + entry.name + " from the app.");
    return;
  }
  auto arrival = std::make_shared<Incoming>();
  arrival->name = entry.file;
  arrival->bytes = std::make_shared<const std::vector<uint8_t>>(std::move(*bytes));
  replace(
      drive, [this, drive, arrival] { insertImage(drive, arrival->name, *arrival->bytes, true, ""); }, entry.file,
      arrival);
}

void DrivePanelCore::placeCard(int drive, ImVec2 min, ImVec2 max) {
  cardRects[drive][0] = min;
  cardRects[drive][1] = max;
  cardFrame = ImGui::GetFrameCount();
}

int DrivePanelCore::driveAt(ImVec2 point) const { return drive_ui::cardAt(cardRects, cardFrame, point); }

double DrivePanelCore::now() const {
  if (clock) return clock();
  return ImGui::GetCurrentContext() != nullptr ? ImGui::GetTime() : 0.0;
}

void DrivePanelCore::notice(const std::string& text) {
  noticeText = text;
  noticeUntil = now() + 6.0;
}

std::pair<DrivePanelCore*, int> DrivePanelCore::holderOf(const FileStamp& identity, int except) {
  const auto same = [&identity](const std::optional<FileStamp>& other) {
    return other && other->device == identity.device && other->inode == identity.inode;
  };
  const std::vector<DrivePanelCore*> panels = siblings.empty() ? std::vector<DrivePanelCore*>{this} : siblings;
  for (DrivePanelCore* panel : panels) {
    for (int drive = 0; drive < 2; ++drive) {
      if ((panel == this && drive == except) || !panel->holds(drive)) continue;
      const DriveMedia& held = panel->media(drive);
      // Whatever its path names now: a write-back goes there. The stamp it
      // read or last wrote is no identity once that file is gone or moved
      // away: the file system gives its inode to the next file made.
      if (held.path && same(fileStamp(*held.path))) return {panel, drive};
    }
  }
  return {nullptr, 0};
}

bool DrivePanelCore::holdsFile(int drive, const std::string& path) {
  const std::optional<FileStamp> file = fileStamp(path);
  return file && holderOf(*file) == std::pair<DrivePanelCore*, int>{this, drive};
}

bool DrivePanelCore::alreadyInADrive(const std::string& name, const FileStamp& identity, int except) {
  const auto [panel, drive] = holderOf(identity, except);
  if (panel == nullptr) return false;
  const std::string& held = *panel->media(drive).name;
  refuse(name + " is already in " + panel->where(drive) + (held == name ? "" : ", as " + held) + ".");
  return true;
}

void DrivePanelCore::insertRead(int drive, const std::string& name, const std::vector<uint8_t>& bytes, bool remember,
                                const std::string& path, std::optional<FileStamp> stamp) {
  const FileUse use(*this);
  // Checked again as it goes in: another drive may have taken the file while
  // a question about this drive's disk was open. The drive itself may hold
  // it, when the file's own version replaces the drive's.
  if (!path.empty()) {
    if (!stamp) stamp = fileStamp(path);
    if (stamp) yieldFile(*stamp);
    if (stamp && alreadyInADrive(name, *stamp, drive)) return;
  }
  if (stamp) readStamp.emplace(path, *stamp);
  insertImage(drive, name, bytes, remember, path);
  readStamp.reset();
}

void DrivePanelCore::insertFile(int drive, const std::string& path, std::function<void()> inserted) {
  FileStamp stamp;
  int error = 0;
  auto bytes = readFile(path, largestFile, &stamp, &error);
  if (!bytes) {
    reportError("Could not read " + path + ": " + readFailure(error) + ".");
    return;
  }
  // In this drive too: the question about its disk would write the disk's
  // changes to the file these bytes came from, which they would then undo.
  yieldFile(stamp);
  if (alreadyInADrive(baseName(path), stamp)) return;
  // The stamp is the one the bytes were read with: a change while the
  // question about the old disk is open still counts as another program's.
  auto arrival = std::make_shared<Incoming>();
  arrival->name = baseName(path);
  arrival->bytes = std::make_shared<const std::vector<uint8_t>>(std::move(*bytes));
  arrival->path = path;
  arrival->stamp = stamp;
  arrival->inserted = inserted;
  replace(
      drive,
      [this, drive, arrival, inserted = std::move(inserted)] {
        const int before = media(drive).generation;
        insertRead(drive, arrival->name, *arrival->bytes, true, arrival->path, arrival->stamp);
        if (inserted && holds(drive) && media(drive).generation != before) inserted();
      },
      arrival->name, arrival);
}

bool DrivePanelCore::letGoOf(int drive, const std::string& path) {
  const FileUse use(*this);
  collectWrites(true);
  if (!holds(drive) || !media(drive).path) return false;
  if (*media(drive).path != path && !holdsFile(drive, path)) return false;
  eject(drive);
  return true;
}

void DrivePanelCore::insertRecentEntry(int drive, const RecentEntry& entry) {
  auto loaded = store.loadRecent(drive, entry);
  if (!loaded) {
    reportError(entry.path.empty() ? "Could not read the recent " + std::string(wording.thing) + " " + entry.name + "."
                                   : entry.name + " is no longer at " + entry.path + ".");
    return;
  }
  if (!loaded->path.empty() && loaded->stamp && alreadyInADrive(loaded->name, *loaded->stamp)) return;
  auto arrival = std::make_shared<Incoming>();
  arrival->name = loaded->name;
  arrival->bytes = std::make_shared<const std::vector<uint8_t>>(std::move(loaded->bytes));
  arrival->path = loaded->path;
  arrival->stamp = loaded->stamp;
  replace(
      drive,
      [this, drive, arrival] {
        insertRead(drive, arrival->name, *arrival->bytes, true, arrival->path, arrival->stamp);
      },
      arrival->name, arrival);
}

void DrivePanelCore::insertRecent(int drive, size_t index) {
  const auto list = store.recent(drive);
  if (index < list.size()) insertRecentEntry(drive, list[index]);
}

std::vector<std::string> DrivePanelCore::recentNames(int drive) const {
  std::vector<std::string> names;
  for (const RecentEntry& e : store.recent(drive)) names.push_back(e.name);
  return names;
}

void DrivePanelCore::clearRecent(int drive) { store.clearRecent(drive); }

void DrivePanelCore::keepInRecent(int drive) {
  if (!holds(drive)) return;
  const DriveMedia& d = media(drive);
  if (d.path) {
    store.addRecent(drive, *d.name, {}, *d.path);
    return;
  }
  const std::vector<uint8_t> bytes =
      emulation.withMachine([&](host::MachineHost& host) { return exportDisk(host, drive); });
  if (!bytes.empty()) store.addRecent(drive, *d.name, bytes, "");
}

void DrivePanelCore::setLocked(int drive, bool on) {
  if (!holds(drive)) return;
  emulation.withMachine([&](host::MachineHost& host) {
    setWriteProtected(host, drive, on);
    return 0;
  });
  media(drive).locked = on;
  store.saveLocked(drive, on);
}

void DrivePanelCore::rememberInserted(int drive, const std::string& name, const std::vector<uint8_t>& bytes,
                                      const std::string& path) {
  store.saveInserted(drive, name, bytes, path);
  store.saveLocked(drive, media(drive).locked);
  recordStamp(drive);
  store.addRecent(drive, name, bytes, path);
}

void DrivePanelCore::keepLock(host::MachineHost& host, int drive) {
  if (media(drive).locked) setWriteProtected(host, drive, true);
}

void DrivePanelCore::restoreInserted(int drive) {
  auto image = store.loadInserted(drive);
  if (!image) return;
  if (image->missing) {
    // Told once the start is over, when another disk may be in the drive.
    const std::string told =
        image->name + " is no longer at " + image->path + ", so it was not put back in " + where(drive) + ".";
    reportError(told);
    goneAtStart[drive] = Gone{image->name, image->path, told, image->locked};
    store.clearInserted(drive);
    return;
  }
  // Another drive put back the same file first: this one stays empty.
  if (!image->path.empty() && image->stamp && alreadyInADrive(image->name, *image->stamp, drive)) {
    store.clearInserted(drive);
    return;
  }
  insertRead(drive, image->name, image->bytes, false, image->path, image->stamp);
  if (holds(drive) && media(drive).path == image->path) {
    media(drive).leftAt = image->left;
    media(drive).writeError = image->writeError;
    recordStamp(drive);
  }
  if (image->locked && holds(drive) && !media(drive).locked) setLocked(drive, true);
}

void DrivePanelCore::noteWriteError(int drive, int error) {
  DriveMedia& d = media(drive);
  if (d.writeError == error) return;
  d.writeError = error;
  store.saveWriteError(drive, error);
}

std::vector<std::string> DrivePanelCore::unwritten() const {
  std::vector<std::string> lines;
  for (int drive = 0; drive < 2; ++drive) {
    const DriveMedia& d = media(drive);
    if (holds(drive) && d.path && d.writeFailed && d.writeError != 0)
      lines.push_back(*d.name + " could not be written back to " + *d.path + ": " + writeFailure(d.writeError, *d.path));
  }
  return lines;
}

std::string DrivePanelCore::heldBackReason() const {
  size_t held = 0, refused = 0;
  for (int drive = 0; drive < 2; ++drive) {
    if (!heldBack(drive)) continue;
    ++held;
    if (media(drive).writeError != 0) ++refused;
  }
  const bool one = held == 1;
  const std::string thing = wording.thing;
  const std::string these = one ? "this " + thing : "these " + thing + "s";
  std::string why;
  if (refused == 0)
    why = "The last session ended while the machine was writing to " + these;
  else if (refused == held)
    why = "The last session could not write " + these + " back to " + (one ? "its file" : "their files");
  else
    why = "The last session ended while the machine was writing to, or could not write back, " + these;
  const std::string them = one ? "it" : "them";
  return why + ", so " + (one ? "its file holds it" : "their files hold them") +
         " without those writes. The session goes on with " + them + " as the machine had " + them + ":";
}

std::string DrivePanelCore::heldBackLine(int drive) const {
  const DriveMedia& d = media(drive);
  if (d.writeError == 0 || !d.path) return diskInPlace(drive);
  return diskInPlace(drive) + ": " + writeFailure(d.writeError, *d.path);
}

void DrivePanelCore::recordStamp(int drive) {
  if (holds(drive) && media(drive).path && media(drive).stamp) store.saveStamp(drive, *media(drive).stamp);
}

void DrivePanelCore::takeBackGone(int drive) {
  if (!goneAtStart[drive]) return;
  const Gone gone = std::move(*goneAtStart[drive]);
  goneAtStart[drive].reset();
  if (!resumingSession || !holds(drive) || media(drive).path || *media(drive).name != gone.name) return;
  DriveMedia& d = media(drive);
  d.path = gone.path;
  // No file has this stamp: nothing goes to the path before the user says.
  d.stamp = FileStamp{};
  d.volume = folderDevice(gone.path);
  d.changedOutside = d.writeFailed = true;
  askOutsideChange(drive);
  withdrawError(gone.told);
  // Asked again at the next start while it is not answered.
  store.saveInserted(drive, gone.name, {}, gone.path);
  store.saveLocked(drive, d.locked);
}

void DrivePanelCore::withdrawError(const std::string& text) {
  const size_t at = errorPending ? errorText.find(text) : std::string::npos;
  if (at == std::string::npos) return;
  size_t start = at, end = at + text.size();
  if (errorText.compare(end, 2, "\n\n") == 0)
    end += 2;
  else if (start >= 2 && errorText.compare(start - 2, 2, "\n\n") == 0)
    start -= 2;
  errorText.erase(start, end - start);
  if (errorText.empty()) errorPending = errorIsRefusal = false;
}

void DrivePanelCore::forgetAll() {
  inUseAsking = inUsePending = false;
  // Put in by the machine the model replaced, if at all.
  emulation.withMachine([this](host::MachineHost&) {
    for (Arrival& arrival : arrivals) arrival = Arrival{};
    // Nor is anything caught of a disk it put in.
    for (RestCatch& c : catches)
      if (c.generation == ARRIVED) c = RestCatch{};
    return 0;
  });
  for (int drive = 0; drive < 2; ++drive) {
    dropWriterCopies(drive);
    waiting[drive] = Waiting{};
    forget(drive);
    store.clearInserted(drive);
  }
}

void DrivePanelCore::followMachine(const char* restoredName) {
  settleArrivals();
  const FileUse use(*this);
  for (int drive = 0; drive < 2; ++drive) {
    std::optional<std::string> file;
    std::vector<uint8_t> bytes;
    dropWriterCopies(drive);
    emulation.withMachine([&](host::MachineHost& host) {
      // What was caught was the disk the machine had before.
      catches[drive] = RestCatch{};
      if (!isInserted(host, drive)) return 0;
      file = machineFileName(host, drive);
      if (media(drive).name == file && media(drive).path) bytes = fileBytes(host, drive);
      return 0;
    });
    if (!file) {
      forget(drive);
      continue;
    }
    if (media(drive).name == file && keepsFile(drive, bytes)) {
      emulation.withMachine([&](host::MachineHost& host) {
        keepLock(host, drive);
        return 0;
      });
      continue;
    }
    forget(drive);
    media(drive).name = file->empty() ? std::string(restoredName) : *file;
    takeBackGone(drive);
  }
}

bool DrivePanelCore::keepsFile(int drive, const std::vector<uint8_t>& bytes) {
  DriveMedia& d = media(drive);
  if (!d.path) return true;
  // A disk of the same name from the state is not necessarily the disk in
  // the file: its changes go back there only when the file holds that disk.
  // A WOZ file is the same disk when its tracks are, however its chunks are
  // laid out.
  const auto file = readBounded(*d.path);
  if (file && !bytes.empty() &&
      (*file == bytes || WozDiskImage::sameDisk(file->data(), file->size(), bytes.data(), bytes.size()))) {
    d.caughtWriting = d.heldBack = false;
    noteWriteError(drive, 0);
    return true;
  }
  if (!resumingSession || !file || bytes.empty()) return false;
  d.caughtWriting = d.heldBack = false;
  if (d.leftAt && d.stamp && *d.leftAt != *d.stamp) {
    // Another program replaced or rewrote the file since the last session
    // left it: asked as when that happens while the program runs, and asked
    // again at the next start until answered.
    d.stamp = d.leftAt;
    recordStamp(drive);
    d.changedOutside = d.writeFailed = true;
    askOutsideChange(drive);
    return true;
  }
  // A file the disk may not go back to keeps it in the drive, unsaved.
  if (readOnly(checkFile(drive))) {
    storeInFile(drive, bytes);
    return true;
  }
  // The session kept at quit is the one that wrote to the file: the machine
  // comes back with the disk as it had it, which the file lacks the last
  // writes of. Asked, not cut off.
  d.heldBack = true;
  heldBackPending = true;
  return true;
}

int DrivePanelCore::dropTarget() const { return holds(0) && !holds(1) ? 1 : 0; }

std::vector<std::string> DrivePanelCore::insertedPaths() const {
  std::vector<std::string> paths;
  for (int drive = 0; drive < 2; ++drive)
    if (holds(drive) && media(drive).path) paths.push_back(*media(drive).path);
  return paths;
}

std::string DrivePanelCore::where(int drive) const { return std::string(wording.place) + " " + std::to_string(drive + 1); }

std::string DrivePanelCore::placeName(int drive) const {
  std::string place = where(drive);
  place[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(place[0])));
  return place;
}

std::string DrivePanelCore::diskInPlace(int drive) const { return shownName(drive) + " in " + placeName(drive); }

std::string DrivePanelCore::shownName(int drive) const { return holds(drive) ? *media(drive).name : std::string(); }

void DrivePanelCore::refuse(const std::string& text) {
  const bool refusals = !errorPending || errorIsRefusal;
  reportError(text);
  errorIsRefusal = refusals;
}

std::string DrivePanelCore::messageTitle(const char* panelName) const {
  // Each panel's message is its own, whatever it says; a failure is called
  // the same in every panel.
  return std::string(errorIsRefusal ? panelName : "Disk Error") + "###error " + panelName;
}

void DrivePanelCore::reportError(const std::string& text) {
  errorIsRefusal = false;
  lastError = text;
  // Several failures before the message is shown (files opened together)
  // are all told, not only the last.
  if (errorPending && !errorText.empty() && errorText != text)
    errorText += "\n\n" + text;
  else
    errorText = text;
  errorPending = true;
}

DrivePanelCore::~DrivePanelCore() {
  stopCatching();
  waitForWrites();
  stopWriter();
}

void DrivePanelCore::waitForWrites() {
  for (std::unique_ptr<BackgroundWrite>& write : backgroundWrites)
    if (write && write->thread.joinable()) write->thread.join();
}

void DrivePanelCore::writeBackInBackground(int drive, bool resting) { startWrite(drive, resting); }

void DrivePanelCore::startWrite(int drive, bool resting) {
  if (!holds(drive) || backgroundWrites[drive] || !media(drive).path) return;
  // A disk the machine's thread put in is not the record's until it follows
  // it; one it puts in from here on the write takes nothing of.
  uint64_t moves = 0;
  if (emulation.withMachine([&](host::MachineHost& host) {
        moves = host.mediaMoves;
        return arrivals[drive].done;
      }))
    return;
  // The writer's copies are older than the disk taken now: written first,
  // and taken in, so that this write goes on from the file as they left it;
  // none is written while this write takes the file.
  pauseWriter(drive);
  collectLanded(false);
  // What the file cannot take now is told at once, as a write-back tells it.
  if (checkFile(drive) != FileCheck::Ok) {
    writeBack(drive);
    return;
  }
  DriveMedia& d = media(drive);
  auto write = std::make_unique<BackgroundWrite>();
  write->generation = d.generation;
  write->path = *d.path;
  BackgroundWrite* w = write.get();
  write->thread = std::thread([this, w, drive, resting, moves, retry = d.retrying(), known = knownInFile(drive),
                               expected = d.stamp] {
    // Exported and marked saved under one hold, so that no write falls
    // between; a large image is copied away from the interface too.
    bool modified = false;
    emulation.withMachine([&](host::MachineHost& host) {
      // A drive the guest took up again since it was seen resting is left
      // for its next rest: a disk taken in the middle of a command is broken.
      // Nor is anything taken once a disk went in or out since the write
      // began: the disk may not be the one the write is for.
      modified = (isModified(host, drive) || retry) && (!resting || rests(host, drive)) && host.mediaMoves == moves;
      if (modified) w->bytes = fileBytes(host, drive);
      // After a failed write the file's content is not known: it is written whole.
      if (modified && !retry && !w->bytes.empty()) w->ranges = changedRanges(host, drive);
      w->takenAt = host.machineTime();
      if (!w->bytes.empty()) tookDisk(host, drive);
      return 0;
    });
    w->unkept = modified && w->bytes.empty();
    // The file holds these bytes already.
    w->unchanged = !modified || (known && !retry && !w->bytes.empty() &&
                                 fingerprint(w->bytes.data(), w->bytes.size()) == *known);
    if (modified && !w->unchanged && !w->bytes.empty()) {
      FileStamp written;
      const DiskWrite done = files->write(w->path, w->bytes, w->ranges, expected, &w->error, &written);
      w->written = done == DiskWrite::Written;
      w->changedOutside = done == DiskWrite::ChangedOutside;
      if (w->written) w->stamp = written;
    }
    // The writer goes on from the file as this write left it, whether or not
    // the interface takes this write in.
    if (w->written || w->unchanged) w->recorded = resumeWriter(drive, w->generation, w->stamp);
    w->done.store(true, std::memory_order_release);
  });
  backgroundWrites[drive] = std::move(write);
  d.modified = false;
}

void DrivePanelCore::collectWrites(bool wait) {
  // The drives' records first: every use of a drive's file goes by them.
  settleArrivals();
  std::optional<FileUse> use;
  if (wait) use.emplace(*this);
  for (int drive = 0; drive < 2; ++drive) {
    std::unique_ptr<BackgroundWrite>& write = backgroundWrites[drive];
    if (!write || (!wait && !write->done.load(std::memory_order_acquire))) continue;
    if (!write->done.load(std::memory_order_acquire)) files->waiting();
    write->thread.join();
    const std::unique_ptr<BackgroundWrite> done = std::move(write);
    const bool same = holds(drive) && media(drive).generation == done->generation && media(drive).path &&
                      *media(drive).path == done->path;
    if (done->unkept) {
      // The write-back in the foreground says why the file cannot take it.
      if (same) writeBack(drive);
      continue;
    }
    if (done->unchanged) {
      if (same && !done->bytes.empty()) media(drive).takenAt = done->takenAt;
      continue;
    }
    if (done->written) {
      if (!same) continue;
      wroteToFile(drive, done->stamp, done->bytes);
      media(drive).takenAt = done->takenAt;
      if (!done->recorded) recordStamp(drive);
      continue;
    }
    if (done->changedOutside) {
      // The file was left to the other program, and the disk, taken as
      // saved, stays unsaved in the drive.
      if (same) {
        changedByAnotherProgram(drive);
      } else {
        store.addRecent(drive, baseName(done->path), done->bytes, "");
        reportError(baseName(done->path) + " was changed by another program, so the changes that could not go back "
                    "to " + done->path + " are kept in Recent as a copy.");
      }
      continue;
    }
    // The changes are in the machine only: the disk stays unsaved.
    backgroundWriteFailed(drive, same, done->path, done->error);
  }
  collectLanded(wait);
}

bool DrivePanelCore::rests(host::MachineHost& host, int drive) {
  return double(quietTime(host, drive)) >= REST_SECONDS * host.quietTimeHz();
}

void DrivePanelCore::watchRest(host::MachineHost& host, int drive) {
  DriveMedia& d = media(drive);
  d.resting = holds(drive) && rests(host, drive);
  if (d.resting) d.caughtWriting = false;
}

void DrivePanelCore::catchRests(host::MachineHost& host) {
  for (int drive = 0; drive < 2; ++drive) {
    swapArrival(host, drive);
    RestCatch& c = catches[drive];
    if (!c.take) continue;
    // A copy of a disk the machine put in, caught while the writer still
    // wrote the one taken out: handed once the writer is on its file.
    if (c.generation == ARRIVED && !c.bytes.empty()) {
      const std::lock_guard<std::mutex> held(writer.lock);
      handCaught(host, drive);
    }
    const uint64_t now = host.machineTime();
    // Every rest is taken, however soon after the last: a save the guest
    // made between two is in the file the moment the drive rests after it.
    if (!rests(host, drive)) continue;
    const uint64_t from = now - quietTime(host, drive);
    if (c.restFrom == from || !isModified(host, drive)) continue;
    c.restFrom = from;
    std::vector<uint8_t> bytes = c.take(host);
    if (bytes.empty()) continue;
    c.bytes = std::move(bytes);
    // What differs from the file since it was last written, as far as the
    // machine knows it: at least what changed up to this copy.
    c.ranges = changedRanges(host, drive);
    c.takenAt = now;
    const std::lock_guard<std::mutex> held(writer.lock);
    handCaught(host, drive);
  }
}

void DrivePanelCore::stopCatching() {
  if (catchListener != 0) emulation.removeAfterChunk(catchListener);
  catchListener = 0;
}

void DrivePanelCore::swapArrival(host::MachineHost& host, int drive) {
  Arrival& a = arrivals[drive];
  if (a.serial == 0 || a.done || a.moves != host.mediaMoves || !isInserted(host, drive) || inUseBy(host, drive))
    return;
  const bool modified = isModified(host, drive);
  // A changed disk without a file is asked about first.
  if (modified && !a.hasFile) return;
  // Held until the disk is in: the copy handed stays the writer's next.
  std::unique_lock<std::mutex> held(writer.lock, std::defer_lock);
  RestLeave& l = writer.drives[drive];
  if (a.hasFile) {
    // The writer is let write the disk's copies to its file as it stands;
    // while it is not (a write-back takes the file, the interface used it),
    // the swap waits.
    RestCatch& c = catches[drive];
    held.lock();
    // A copy of an earlier rest still being written is let finish: the
    // file is in between until then. One write at most, and only as a disk
    // waits to go in.
    if (modified) writer.idle.wait(held, [&l] { return !l.writing; });
    if (l.state != RestLeave::State::Open || l.generation != a.generation || l.moves != host.mediaMoves) return;
    if (modified) {
      // The disk taken out goes to its file as it is now, between two of the
      // guest's commands; one its file cannot take is asked about first.
      if (!c.take || c.generation != a.generation ||
          checkFileAt(l.path, l.stamp, l.volume, false, l.mayWrite) != FileCheck::Ok)
        return;
      std::vector<uint8_t> bytes = c.take(host);
      if (bytes.empty()) return;
      const uint64_t now = host.machineTime();
      c.bytes = std::move(bytes);
      c.ranges = changedRanges(host, drive);
      c.takenAt = now;
      c.restFrom = now - quietTime(host, drive);
      c.leaving = true;
      if (!handCaught(host, drive)) {
        c.leaving = false;
        return;
      }
    }
  }
  a.put = a.disk->blank ? putBlank(host, drive) : putIn(host, drive, a.disk->name, *a.disk->bytes);
  a.done = true;
  if (!held.owns_lock()) held.lock();
  // The disk stays in a drive that did not take the new one: its copy is
  // an ordinary one.
  if (!a.put.in && l.next) l.next->leaving = false;
  if (a.put.in) {
    // Nothing of the disk now in is taken for the file of the one taken out;
    // its own saves go to its own file, once the writer has written the
    // copy of the disk taken out.
    catches[drive] = RestCatch{};
    if (a.lock) setWriteProtected(host, drive, true);
    if (a.file) {
      catches[drive].generation = ARRIVED;
      catches[drive].take = a.take;
      l.following = *a.file;
      l.following->moves = host.mediaMoves;
      if (!l.busy()) l.follow();
    }
  }
  arrived.store(true, std::memory_order_release);
}

void DrivePanelCore::armArrival(int drive) {
  const Waiting& w = waiting[drive];
  bool may = w.insert && w.machineMay && w.incoming && holds(drive);
  const DriveMedia* d = may ? &media(drive) : nullptr;
  // A disk whose changes are not in its file is asked about before it goes;
  // so is a changed one its file may not take now, or without a file, which
  // the machine's thread leaves to the interface.
  if (d != nullptr && (d->writeFailed || d->heldBack || d->owed || d->caughtWriting)) may = false;
  const bool lock = may && !w.incoming->path.empty() && mayWrite(w.incoming->path) != FileAccess::Writable;
  // The disk's own saves go to its file from the moment it is in, unless
  // the file is marked write-protected (the writer leaves alone one the user
  // does not let the program write).
  std::optional<RestFile> file;
  Export take;
  if (may && !w.incoming->blank && !w.incoming->path.empty() && w.incoming->stamp) {
    const std::vector<uint8_t>& bytes = *w.incoming->bytes;
    const size_t head = std::min<size_t>(bytes.size(), 128);
    if (!WozDiskImage::markedWriteProtected(bytes.data(), head) && !twoImgLocked(bytes.data(), head)) {
      file.emplace();
      file->generation = ARRIVED;
      file->path = w.incoming->path;
      file->stamp = w.incoming->stamp;
      file->volume = folderDevice(w.incoming->path);
      file->mayWrite = mayWrite;
      take = arrivalTaker(drive, *w.incoming);
    }
  }
  emulation.withMachine([&](host::MachineHost& host) {
    Arrival& a = arrivals[drive];
    // One put in already is taken in at the next look.
    if (a.done) return 0;
    a = Arrival{};
    if (!may) return 0;
    a.serial = w.serial;
    a.disk = w.incoming;
    a.generation = d->generation;
    a.hasFile = d->path.has_value();
    a.lock = lock;
    a.moves = host.mediaMoves;
    a.file = std::move(file);
    a.take = std::move(take);
    return 0;
  });
}

bool DrivePanelCore::claimArrival(int drive) {
  return emulation.withMachine([this, drive](host::MachineHost&) {
    Arrival& a = arrivals[drive];
    if (a.done) return true;
    a = Arrival{};
    return false;
  });
}

void DrivePanelCore::settleArrivals() {
  if (!arrived.exchange(false, std::memory_order_acq_rel)) return;
  Arrival done[2];
  emulation.withMachine([&](host::MachineHost&) {
    for (int drive = 0; drive < 2; ++drive) {
      if (!arrivals[drive].done) continue;
      done[drive] = std::move(arrivals[drive]);
      arrivals[drive] = Arrival{};
    }
    return 0;
  });
  for (int drive = 0; drive < 2; ++drive)
    if (done[drive].done) finishArrival(drive, done[drive]);
}

void DrivePanelCore::finishArrival(int drive, const Arrival& a) {
  Waiting& w = waiting[drive];
  const bool current = w.insert && w.serial == a.serial;
  if (!a.put.in) {
    // The drive did not take it: put in by the interface at a rest, as
    // before, which says why.
    if (current) w.machineMay = false;
    return;
  }
  if (current) {
    waiting[drive] = Waiting{};
    // A question up about the drive has nothing left to decide.
    if (inUseAsking && inUseDrive == drive) inUseAsking = inUsePending = false;
  }
  // The copy of the disk taken out is written before the record, and with
  // it the writer, goes to the disk now in.
  {
    std::unique_lock<std::mutex> held(writer.lock);
    RestLeave& l = writer.drives[drive];
    writer.idle.wait(held, [&l] { return !l.busy(); });
  }
  const Incoming& in = *a.disk;
  if (in.stamp && !in.path.empty()) readStamp.emplace(in.path, *in.stamp);
  tookIn(drive, in.name, *in.bytes, !in.blank, in.path, a.put);
  readStamp.reset();
  if (in.blank) store.clearInserted(drive);
  if (a.file) followArrival(drive);
  if (in.inserted) in.inserted();
}

void DrivePanelCore::followArrival(int drive) {
  // What the writer wrote of the disk before the record followed it is the
  // record's: its file stands as the writer left it, for this run and the
  // next start.
  emulation.withMachine([&](host::MachineHost& host) {
    const std::lock_guard<std::mutex> held(writer.lock);
    const int generation = media(drive).generation;
    RestLeave& l = writer.drives[drive];
    if (l.landed && l.landed->generation == ARRIVED) {
      RestWrite landed = std::move(*l.landed);
      l.landed.reset();
      landed.generation = generation;
      settleLanded(host, drive, landed);
    }
    return 0;
  });
  recordStamp(drive);
}

void DrivePanelCore::yieldFile(const FileStamp& identity) {
  const std::vector<DrivePanelCore*> panels = siblings.empty() ? std::vector<DrivePanelCore*>{this} : siblings;
  for (DrivePanelCore* panel : panels) {
    panel->settleArrivals();
    for (int drive = 0; drive < 2; ++drive) {
      const Waiting& w = panel->waiting[drive];
      if (!w.machineMay || !w.incoming || w.incoming->path.empty()) continue;
      const std::optional<FileStamp> file = fileStamp(w.incoming->path);
      if (!file || file->device != identity.device || file->inode != identity.inode) continue;
      if (panel->claimArrival(drive))
        panel->settleArrivals();
      else
        panel->waiting[drive].machineMay = false;
    }
  }
}

void DrivePanelCore::tookDisk(host::MachineHost& host, int drive) {
  markSaved(host, drive);
  // A copy caught before is older than the disk just taken.
  catches[drive].bytes.clear();
}

bool DrivePanelCore::handCaught(host::MachineHost& host, int drive) {
  RestCatch& c = catches[drive];
  RestLeave& l = writer.drives[drive];
  // Only to the file of the disk the interface let it for, while the drive
  // still holds that disk.
  if (c.bytes.empty() || !c.restFrom || l.state != RestLeave::State::Open || l.generation != c.generation ||
      l.moves != host.mediaMoves)
    return false;
  RestWrite w;
  w.bytes = std::move(c.bytes);
  w.ranges = std::move(c.ranges);
  c.bytes.clear();
  c.ranges.reset();
  w.generation = c.generation;
  w.takenAt = c.takenAt;
  w.restFrom = *c.restFrom;
  w.moves = l.moves;
  w.leaving = c.leaving;
  c.leaving = false;
  // One waiting is older than this one, and what it changed this one holds:
  // nothing marked the disk saved since.
  l.next = std::move(w);
  writer.wake.notify_all();
  return true;
}

void DrivePanelCore::runWriter() {
  std::unique_lock<std::mutex> held(writer.lock);
  for (;;) {
    // The copies of a disk taken out are written: the writer goes on to the
    // file of the disk put in.
    for (RestLeave& l : writer.drives)
      if (l.following && !l.busy()) l.follow();
    const int drive = writer.drives[0].next ? 0 : writer.drives[1].next ? 1 : -1;
    if (drive < 0) {
      if (writer.stop) return;
      writer.wake.wait(held);
      continue;
    }
    RestLeave& l = writer.drives[drive];
    RestWrite w = std::move(*l.next);
    l.next.reset();
    if (w.generation != l.generation) {
      writer.idle.notify_all();
      continue;
    }
    l.writing = true;
    w.path = l.path;
    const std::optional<FileStamp> stamp = l.stamp;
    const std::optional<uint64_t> volume = l.volume;
    const std::function<FileAccess(const std::string&)> access = l.mayWrite;
    held.unlock();
    if (checkFileAt(w.path, stamp, volume, false, access) != FileCheck::Ok) {
      // Another program's file, or one the user does not let the program
      // write: the interface's write-back tells it, the disk left unsaved.
      w.refused = true;
    } else {
      FileStamp written;
      const DiskWrite done = files->write(w.path, w.bytes, w.ranges, stamp, &w.error, &written);
      w.written = done == DiskWrite::Written;
      // Replaced or changed by another program since the check: left as
      // that program made it, like a file the check refused.
      w.refused = done == DiskWrite::ChangedOutside;
      if (w.written) w.stamp = written;
      // How the file stands now, for the next start to know it as this
      // program's own write; the store names a disk put in by the machine's
      // thread once the record follows it.
      if (w.stamp && w.generation != ARRIVED) store.saveStamp(drive, *w.stamp);
    }
    held.lock();
    l.writing = false;
    if (w.written && l.generation == w.generation)
      l.stamp = w.stamp;
    else
      l.state = RestLeave::State::Closed;
    if (w.leaving)
      l.left = std::move(w);
    else
      l.landed = std::move(w);
    writer.idle.notify_all();
  }
}

void DrivePanelCore::stopWriter() {
  {
    const std::lock_guard<std::mutex> held(writer.lock);
    writer.stop = true;
    writer.wake.notify_all();
  }
  if (writer.thread.joinable()) writer.thread.join();
}

void DrivePanelCore::dropWriterCopies(int drive) {
  std::unique_lock<std::mutex> held(writer.lock);
  RestLeave& l = writer.drives[drive];
  l.state = RestLeave::State::Closed;
  l.generation = -1;
  l.next.reset();
  l.following.reset();
  writer.idle.wait(held, [&l] { return !l.busy(); });
}

bool DrivePanelCore::writerIdle() { return !writerBusy(0) && !writerBusy(1); }

bool DrivePanelCore::writerBusy(int drive) {
  const std::lock_guard<std::mutex> held(writer.lock);
  return writer.drives[drive].busy();
}

void DrivePanelCore::pauseWriter(int drive) {
  std::unique_lock<std::mutex> held(writer.lock);
  RestLeave& l = writer.drives[drive];
  if (l.state == RestLeave::State::Open) l.state = RestLeave::State::Paused;
  l.following.reset();
  writer.idle.wait(held, [&l] { return !l.busy(); });
}

bool DrivePanelCore::resumeWriter(int drive, int generation, const std::optional<FileStamp>& stamp) {
  return emulation.withMachine([&](host::MachineHost& host) {
    const std::lock_guard<std::mutex> held(writer.lock);
    RestLeave& l = writer.drives[drive];
    if (l.state != RestLeave::State::Paused || l.generation != generation) return false;
    if (stamp) {
      l.stamp = stamp;
      store.saveStamp(drive, *stamp);
    }
    l.state = RestLeave::State::Open;
    // What was caught while the write took the file is newer than it.
    handCaught(host, drive);
    return stamp.has_value();
  });
}

void DrivePanelCore::settleLanded(host::MachineHost& host, int drive, RestWrite& w) {
  // A copy taken as its disk left the drive is of no disk in the drive.
  const bool same = !w.leaving && holds(drive) && media(drive).generation == w.generation && media(drive).path &&
                    *media(drive).path == w.path;
  if (w.leaving && !w.written) {
    // The disk is out of the drive: its copy is kept where the user finds it.
    store.addRecent(drive, baseName(w.path), w.bytes, "");
    reportError("The changes to " + baseName(w.path) + " could not go back to " + w.path +
                (w.refused ? "" : ": " + writeFailure(w.error, w.path)) + ", so the " + wording.thing +
                " taken out of " + where(drive) + " is kept in Recent as a copy.");
    return;
  }
  // Refused: the write-back of the interface says why the file cannot take
  // the disk, which stays unsaved.
  if (w.refused) return;
  if (!w.written) {
    backgroundWriteFailed(drive, same, w.path, w.error);
    return;
  }
  if (!same) return;
  DriveMedia& d = media(drive);
  wroteToFile(drive, w.stamp, w.bytes);
  d.takenAt = w.takenAt;
  // Nothing written since the copy was taken: the machine has no changes
  // beyond it.
  if (host.mediaMoves == w.moves && rests(host, drive) && host.machineTime() - quietTime(host, drive) == w.restFrom) {
    markSaved(host, drive);
    d.modified = false;
  }
}

void DrivePanelCore::collectLanded(bool close) {
  std::optional<RestWrite> landed[2], left[2];
  {
    std::unique_lock<std::mutex> held(writer.lock);
    if (close) {
      for (RestLeave& l : writer.drives) {
        l.state = RestLeave::State::Closed;
        l.following.reset();
      }
      writer.idle.wait(held, [this] { return !writer.drives[0].busy() && !writer.drives[1].busy(); });
    }
    for (int drive = 0; drive < 2; ++drive) {
      RestLeave& l = writer.drives[drive];
      left[drive] = std::move(l.left);
      l.left.reset();
      // A write of a disk the record does not follow yet waits for it.
      if (l.landed && l.landed->generation == ARRIVED) continue;
      landed[drive] = std::move(l.landed);
      l.landed.reset();
    }
  }
  if (!landed[0] && !landed[1] && !left[0] && !left[1]) return;
  emulation.withMachine([&](host::MachineHost& host) {
    for (int drive = 0; drive < 2; ++drive) {
      if (left[drive]) settleLanded(host, drive, *left[drive]);
      if (landed[drive]) settleLanded(host, drive, *landed[drive]);
    }
    return 0;
  });
}

void DrivePanelCore::armCatching() {
  if (catchListener == 0)
    catchListener = emulation.addAfterChunk([this](host::MachineHost& host) { catchRests(host); });
  if (!writer.thread.joinable()) writer.thread = std::thread([this] { runWriter(); });
}

void DrivePanelCore::letWritersGo() {
  // A disk put in or taken out of any drive stops every panel's writer (the
  // machine's count of media moves), each until it is let go again.
  const std::vector<DrivePanelCore*> panels = siblings.empty() ? std::vector<DrivePanelCore*>{this} : siblings;
  for (DrivePanelCore* panel : panels) {
    // Before its first pass nothing is caught: that pass lets the writer go.
    if (!panel->writer.thread.joinable()) continue;
    bool handed[2] = {false, false};
    panel->takeCaught(handed);
  }
}

DrivePanelCore::FileUse::FileUse(DrivePanelCore& panel) : core(panel) { ++core.fileUses; }

DrivePanelCore::FileUse::~FileUse() {
  if (--core.fileUses == 0) core.letWritersGo();
}

void DrivePanelCore::takeCaught(bool (&handed)[2]) {
  emulation.withMachine([&](host::MachineHost& host) {
    const std::lock_guard<std::mutex> held(writer.lock);
    for (int drive = 0; drive < 2; ++drive) {
      RestCatch& c = catches[drive];
      RestLeave& l = writer.drives[drive];
      if (l.left) {
        RestWrite left = std::move(*l.left);
        l.left.reset();
        settleLanded(host, drive, left);
      }
      // The machine's thread put a disk in that the record does not follow
      // yet: its file and copies are the disk's, not the record's.
      if (arrivals[drive].done) continue;
      // What the writer wrote since the last look first: the file stands
      // as it left it. A background write-back not yet taken in is older:
      // the next collect takes in both, that one first.
      const bool backgroundUntaken = backgroundWrites[drive] != nullptr;
      if (l.landed && !backgroundUntaken) {
        RestWrite landed = std::move(*l.landed);
        l.landed.reset();
        settleLanded(host, drive, landed);
      }
      const DriveMedia* d = holds(drive) ? &media(drive) : nullptr;
      const bool armed = d != nullptr && d->path && !d->heldBack && !d->writeFailed;
      // While the writer writes the disk's file it is the writer's: it
      // stands as the writer left it, which the record learns once the write
      // is taken in, and the writer looks at it before each write.
      const bool writersFile = armed && l.busy() && l.state == RestLeave::State::Open && l.generation == d->generation;
      // A file the write cannot take as it stands (changed by another
      // program, read-only, its volume gone) is the ordinary write-back's to
      // tell: the copy is dropped and the disk stays unsaved in the machine.
      // Until then the record does not know the file as the program left it.
      const bool fileOk = armed && (writersFile || backgroundUntaken || checkFile(drive) == FileCheck::Ok);
      if (armed && !fileOk) {
        c.bytes.clear();
        c.ranges.reset();
      }
      if (!armed) {
        c = RestCatch{};
      } else if (c.generation != d->generation) {
        c = RestCatch{};
        c.generation = d->generation;
        c.take = restTaker(drive);
      }
      if (!fileOk) {
        l.state = RestLeave::State::Closed;
        continue;
      }
      // A write under way keeps the file as the writer knows it, for the
      // disk the drive still holds, whatever moved in other drives; a
      // background write-back lets the writer go on when it is done.
      if (l.busy() || backgroundUntaken) {
        if (writersFile) l.moves = host.mediaMoves;
        continue;
      }
      l.state = RestLeave::State::Open;
      l.generation = d->generation;
      l.moves = host.mediaMoves;
      l.path = *d->path;
      l.stamp = d->stamp;
      l.volume = d->volume;
      l.mayWrite = mayWrite;
      handed[drive] = handCaught(host, drive);
    }
    return 0;
  });
}

void DrivePanelCore::writeBackResting(double now) {
  collectWrites(false);
  armCatching();
  bool handed[2] = {false, false};
  takeCaught(handed);
  for (int drive = 0; drive < 2; ++drive) {
    if (!holds(drive)) continue;
    DriveMedia& d = media(drive);
    if (handed[drive]) {
      d.nextWriteBack = now + WRITE_BACK_SPACING;
      continue;
    }
    if (!d.modified && !backgroundWrites[drive] && !d.heldBack) d.upToDateAt = now;
    if (!d.path || d.heldBack || !d.resting || backgroundWrites[drive] || now < d.nextWriteBack) continue;
    if (!((d.modified && !d.writeFailed) || d.owed || d.retryDue(now))) continue;
    // The writer has the disk as it last rested, and writes it; unless the
    // file cannot take it now, which the writer leaves unsaid and a
    // write-back tells.
    if (writerBusy(drive) && checkFile(drive) == FileCheck::Ok) continue;
    if (d.writeFailed) d.lastRetry = now;
    d.nextWriteBack = now + WRITE_BACK_SPACING;
    writeBackInBackground(drive, true);
  }
}

bool DrivePanelCore::fileBehind(int drive, double now) const {
  if (!holds(drive) || !media(drive).path) return false;
  const DriveMedia& d = media(drive);
  if (d.writeFailed) return false;
  return d.heldBack || d.caughtWriting || (d.modified && d.upToDateAt >= 0 && now - d.upToDateAt >= DriveMedia::BEHIND_SECONDS);
}

void DrivePanelCore::writeHeldBack(int drive) {
  if (!holds(drive)) return;
  // It goes at the drive's next rest: the machine may be in the middle of
  // the write the last session ended in.
  media(drive).heldBack = false;
  media(drive).owed = true;
  media(drive).nextWriteBack = 0.0;
}

bool DrivePanelCore::writeBackAtRest(int drive) {
  const FileUse use(*this);
  collectWrites(true);
  if (!holds(drive)) return true;
  DriveMedia& d = media(drive);
  if (!d.path || d.heldBack || d.caughtWriting) return writeBack(drive);
  bool resting = false, modified = false;
  std::vector<uint8_t> bytes;
  emulation.withMachine([&](host::MachineHost& host) {
    resting = rests(host, drive);
    modified = isModified(host, drive) || d.retrying();
    if (!resting || !modified) return 0;
    bytes = fileBytes(host, drive);
    if (!bytes.empty()) tookDisk(host, drive);
    return 0;
  });
  // Written once the drive rests, as the session's end writes it; a failed
  // write stays failed until then, and a disk let go after a resume, which
  // its file lacks the last session's writes of, stays unsaved.
  if (!modified || !resting) return !d.writeFailed && !d.owed;
  if (bytes.empty()) return writeBack(drive);
  return storeInFile(drive, bytes);
}

bool DrivePanelCore::writeBack(int drive) {
  const FileUse use(*this);
  collectWrites(true);
  if (!holds(drive)) return true;
  DriveMedia& d = media(drive);
  if (d.caughtWriting) return true;
  if (d.heldBack) return false;
  bool modified = false;
  std::vector<uint8_t> bytes;
  // Exported and marked saved under one hold, so that no write falls between.
  const bool retry = d.path && d.retrying();
  emulation.withMachine([&](host::MachineHost& host) {
    modified = isModified(host, drive);
    if ((modified || retry) && d.path) {
      bytes = exportDisk(host, drive);
      tookDisk(host, drive);
    }
    return 0;
  });
  d.modified = modified && !d.path;
  if (!modified && !retry) return !d.writeFailed;
  if (!d.path) return false;
  return storeInFile(drive, bytes);
}

void DrivePanelCore::adoptFile(int drive) {
  dropWriterCopies(drive);
  DriveMedia& d = media(drive);
  d.stamp.reset();
  d.readOnly = d.changedOutside = false;
  if (d.path) {
    if (readStamp && readStamp->first == *d.path)
      d.stamp = readStamp->second;
    else
      d.stamp = fileStamp(*d.path);
    d.readOnly = mayWrite(*d.path) != FileAccess::Writable;
  }
  d.markedProtected = false;
  if (std::ifstream in(d.path.value_or(std::string()), std::ios::binary); d.path && in) {
    // The INFO chunk follows the 12-byte header; a 2IMG's flags are in its
    // first 64 bytes.
    uint8_t head[128] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    const size_t read = static_cast<size_t>(in.gcount());
    d.markedProtected = WozDiskImage::markedWriteProtected(head, read) || twoImgLocked(head, read);
  }
  d.volume = d.path ? folderDevice(*d.path) : std::nullopt;
  d.locked = emulation.withMachine([&](host::MachineHost& host) {
    if (d.readOnly) setWriteProtected(host, drive, true);
    return isWriteProtected(host, drive);
  });
}

DrivePanelCore::FileCheck DrivePanelCore::checkFile(int drive) const {
  const DriveMedia& d = media(drive);
  if (!d.path) return FileCheck::Ok;
  return checkFileAt(*d.path, d.stamp, d.volume, d.markedProtected, mayWrite);
}

DrivePanelCore::FileCheck DrivePanelCore::checkFileAt(const std::string& path, const std::optional<FileStamp>& stamp,
                                                      const std::optional<uint64_t>& volume, bool markedProtected,
                                                      const std::function<FileAccess(const std::string& path)>& access) {
  // A file gone, replaced or rewritten is another program's doing, whatever
  // its permissions now.
  if (stamp && fileStamp(path) != stamp) return FileCheck::ChangedOutside;
  // A folder that is gone is left to the write to tell.
  if (const std::optional<uint64_t> device = folderDevice(path); volume && device && *device != *volume)
    return FileCheck::VolumeGone;
  if (markedProtected) return FileCheck::ProtectedInFile;
  switch (access ? access(path) : replaceAccess(path)) {
    case FileAccess::ReadOnlyFile:
      return FileCheck::ReadOnlyFile;
    case FileAccess::ReadOnlyFolder:
      return FileCheck::ReadOnlyFolder;
    case FileAccess::ReadOnlyFileSystem:
      return FileCheck::ReadOnlyFileSystem;
    case FileAccess::Writable:
    case FileAccess::NoFile:
      // Nothing there that can be written: the write says why.
      break;
  }
  return FileCheck::Ok;
}

std::string DrivePanelCore::keptFromFile(int drive, FileCheck check, const std::string& name) const {
  // The folder the file is in, where a link to it leads.
  const std::string named = media(drive).path.value_or(std::string());
  const std::string path = resolveLinks(named).value_or(named);
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  switch (check) {
    case FileCheck::ReadOnlyFolder:
      return name + " cannot go back to its file: the folder " + folder +
             " cannot be written: you do not have permission";
    case FileCheck::VolumeGone:
      return name + " cannot go back to its file: the volume it was read from is no longer mounted at " + folder;
    case FileCheck::ReadOnlyFileSystem:
      return name + " cannot go back to its file: it is on a read-only file system";
    case FileCheck::ChangedOutside:
      return name + " was changed by another program";
    case FileCheck::ProtectedInFile:
      return name + " is marked write-protected in its file";
    case FileCheck::ReadOnlyFile:
    case FileCheck::Ok:
      break;
  }
  return name + " is a read-only file";
}

bool DrivePanelCore::storeInFile(int drive, const std::vector<uint8_t>& bytes) {
  const FileUse use(*this);
  collectWrites(true);
  DriveMedia& d = media(drive);
  const FileCheck check = checkFile(drive);
  // Refused before any write: no reason of the system's stands now.
  if (check != FileCheck::Ok) noteWriteError(drive, 0);
  switch (check) {
    case FileCheck::ReadOnlyFile:
    case FileCheck::ReadOnlyFolder:
    case FileCheck::ReadOnlyFileSystem:
    case FileCheck::ProtectedInFile:
      if (!d.writeFailed)
        reportError(keptFromFile(drive, check, *d.name) + ", so its changes stay in " + where(drive) + ". Eject the " +
                    wording.thing + " to save them as a new file.");
      d.readOnly = d.writeFailed = true;
      return false;
    case FileCheck::VolumeGone:
      // Written once the volume is back where it was.
      if (!d.writeFailed) reportError(keptFromFile(drive, check, *d.name) + "." + keptTrying(drive));
      d.writeFailed = true;
      return false;
    case FileCheck::ChangedOutside:
      changedByAnotherProgram(drive);
      return false;
    case FileCheck::Ok:
      break;
  }
  int error = 0;
  FileStamp written;
  const DiskWrite done = bytes.empty() ? DiskWrite::Failed : writeDriveFile(drive, bytes, &error, &written);
  if (done == DiskWrite::Written) {
    wroteToFile(drive, written, bytes);
    recordStamp(drive);
    return true;
  }
  if (done == DiskWrite::ChangedOutside) {
    changedByAnotherProgram(drive);
    return false;
  }
  if (!d.writeFailed)
    reportError("Could not write " + *d.name + " back to " + *d.path +
                (bytes.empty() ? std::string() : ": " + writeFailure(error, *d.path)) + "." + keptTrying(drive));
  d.writeFailed = true;
  noteWriteError(drive, error);
  return false;
}

DiskWrite DrivePanelCore::writeDriveFile(int drive, const std::vector<uint8_t>& bytes, int* error,
                                         FileStamp* written) {
  const DriveMedia& d = media(drive);
  return files->write(*d.path, bytes, std::nullopt, d.stamp, error, written);
}

void DrivePanelCore::changedByAnotherProgram(int drive) {
  DriveMedia& d = media(drive);
  // Asked once; until the answer the disk's changes stay in the drive.
  if (!d.changedOutside) askOutsideChange(drive);
  d.changedOutside = d.writeFailed = true;
  noteWriteError(drive, 0);
}

std::string DrivePanelCore::keptTrying(int drive) const {
  return " Its changes stay in " + where(drive) + ", and the program keeps trying to write them back.";
}

void DrivePanelCore::wroteToFile(int drive, const std::optional<FileStamp>& stamp, const std::vector<uint8_t>& bytes) {
  DriveMedia& d = media(drive);
  d.stamp = stamp;
  d.writeFailed = d.readOnly = d.changedOutside = d.owed = false;
  noteWriteError(drive, 0);
  d.upToDateAt = now();
  stored(drive, bytes);
}

void DrivePanelCore::backgroundWriteFailed(int drive, bool same, const std::string& path, int error) {
  const std::string why = ": " + writeFailure(error, path);
  if (!same) {
    reportError("Could not write the changes to " + path + why + ".");
    return;
  }
  DriveMedia& d = media(drive);
  // Tried again as a failed write is, not as a write-back that landed.
  d.nextWriteBack = 0.0;
  if (!d.writeFailed) reportError("Could not write " + *d.name + " back to " + path + why + "." + keptTrying(drive));
  d.writeFailed = true;
  noteWriteError(drive, error);
}

void DrivePanelCore::askOutsideChange(int drive) {
  const int generation = media(drive).generation;
  if (!outsideChangePending && !outsideChangeAsking) {
    outsideChangeDrive = drive;
    outsideChangeGeneration = generation;
    outsideChangePending = true;
    return;
  }
  for (auto& [waitingDrive, waitingGeneration] : outsideChangeNext)
    if (waitingDrive == drive) {
      waitingGeneration = generation;
      return;
    }
  outsideChangeNext.emplace_back(drive, generation);
}

void DrivePanelCore::outsideChangeAnswered() {
  outsideChangeAsking = false;
  while (!outsideChangeNext.empty()) {
    const auto [drive, generation] = outsideChangeNext.front();
    outsideChangeNext.erase(outsideChangeNext.begin());
    // Answered another way meanwhile (written, reloaded, ejected): nothing to ask.
    if (!holds(drive) || media(drive).generation != generation || !media(drive).changedOutside) continue;
    outsideChangeDrive = drive;
    outsideChangeGeneration = generation;
    outsideChangePending = true;
    return;
  }
}

void DrivePanelCore::overwriteOutsideChange() {
  const FileUse use(*this);
  const int drive = outsideChangeDrive;
  if (!holds(drive) || media(drive).generation != outsideChangeGeneration || !media(drive).path) return;
  const std::vector<uint8_t> bytes =
      emulation.withMachine([&](host::MachineHost& host) { return fileBytes(host, drive); });
  if (bytes.empty()) {
    reportError("The " + std::string(wording.thing) + " in " + where(drive) + " could not be read back.");
    return;
  }
  // The user has seen the other version and chose this one. Asked for, the
  // write says how it went even when an earlier one failed.
  DriveMedia& d = media(drive);
  d.stamp = fileStamp(*d.path);
  d.changedOutside = d.writeFailed = false;
  storeInFile(drive, bytes);
}

void DrivePanelCore::saveOutsideChangeAs() {
  const int drive = outsideChangeDrive;
  if (!holds(drive) || media(drive).generation != outsideChangeGeneration) return;
  if (prepareSave(drive)) saveThenEject(drive, nullptr);
}

void DrivePanelCore::reloadOutsideVersion() {
  collectWrites(true);
  const int drive = outsideChangeDrive;
  if (!holds(drive) || media(drive).generation != outsideChangeGeneration || !media(drive).path) return;
  // Taken in the middle of a command, the other version would get the rest of it.
  if (inUse(drive)) {
    wait(
        drive,
        [this, drive, generation = outsideChangeGeneration] {
          if (holds(drive) && media(drive).generation == generation) reloadNow(drive);
        },
        {}, Handover::Reload);
    return;
  }
  reloadNow(drive);
}

void DrivePanelCore::reloadNow(int drive) {
  collectWrites(true);
  if (!holds(drive) || !media(drive).path) return;
  const std::string path = *media(drive).path;
  FileStamp stamp;
  int error = 0;
  auto bytes = readFile(path, largestFile, &stamp, &error);
  if (!bytes) {
    reportError("Could not read " + path + ": " + readFailure(error) + ".");
    return;
  }
  insertRead(drive, *media(drive).name, *bytes, true, path, stamp);
}

std::vector<std::string> DrivePanelCore::finishWrites() {
  const FileUse use(*this);
  collectWrites(true);
  bool busy[2] = {false, false};
  std::vector<uint8_t> taken[2], caught[2];
  uint64_t caughtAt[2] = {0, 0};
  uint64_t takenAt = 0;
  double hz = 1.0;
  emulation.withMachine([&](host::MachineHost& host) {
    hz = host.machineTimeHz();
    const uint64_t start = host.machineTime();
    // A drive that only reads leaves nothing half written.
    const auto writing = [&](int drive) {
      const DriveMedia& d = media(drive);
      return holds(drive) && d.path && !d.heldBack && isModified(host, drive) && !rests(host, drive);
    };
    const int slice = std::max(1, static_cast<int>(hz / 100));
    while ((writing(0) || writing(1)) && !host.isPaused() && double(host.machineTime() - start) < GRACE_SECONDS * hz) {
      const uint64_t before = host.machineTime();
      host.runCycles(slice);
      if (host.machineTime() == before) break;  // the machine does not run
    }
    takenAt = host.machineTime();
    for (int drive = 0; drive < 2; ++drive) {
      busy[drive] = writing(drive);
      const DriveMedia& d = media(drive);
      RestCatch& c = catches[drive];
      if (busy[drive] && holds(drive) && c.generation == d.generation && !c.bytes.empty() && !d.writeFailed) {
        // The disk as it was at the drive's last rest, which no pass wrote.
        caught[drive] = std::move(c.bytes);
        caughtAt[drive] = c.takenAt;
        c.bytes.clear();
      }
      if (busy[drive] || !holds(drive) || !d.path || d.heldBack || !(isModified(host, drive) || d.retrying()))
        continue;
      // Taken as the drive rests, before the machine runs on.
      taken[drive] = fileBytes(host, drive);
      if (!taken[drive].empty()) tookDisk(host, drive);
    }
    return 0;
  });
  std::vector<std::string> leftOut;
  for (int drive = 0; drive < 2; ++drive) {
    DriveMedia& d = media(drive);
    if (!taken[drive].empty()) {
      if (storeInFile(drive, taken[drive])) d.takenAt = takenAt;
      continue;
    }
    if (!busy[drive]) continue;
    if (!caught[drive].empty() && storeInFile(drive, caught[drive])) d.takenAt = caughtAt[drive];
    d.caughtWriting = true;
    leftOut.push_back(writingLine(drive, takenAt, hz));
  }
  return leftOut;
}

std::string DrivePanelCore::writingLine(int drive, uint64_t machineNow, double hz) const {
  const DriveMedia& d = media(drive);
  std::string holds = "as it was when it went in";
  if (d.takenAt && machineNow >= *d.takenAt) {
    const long seconds = std::lround(double(machineNow - *d.takenAt) / hz);
    holds = seconds < 1 ? "as it was a moment before"
                        : "as it was " + std::to_string(seconds) + (seconds == 1 ? " second" : " seconds") + " before";
  }
  return diskInPlace(drive) + " was being written to without a pause, so its file holds the " + wording.thing + " " +
         holds + ": what was written to it since is not in the file";
}

std::vector<std::string> DrivePanelCore::stillWriting() {
  collectWrites(false);
  uint64_t machineNow = 0;
  double hz = 1.0;
  emulation.withMachine([&](host::MachineHost& host) {
    machineNow = host.machineTime();
    hz = host.machineTimeHz();
    return 0;
  });
  std::vector<std::string> lines;
  for (int drive = 0; drive < 2; ++drive)
    if (holds(drive) && media(drive).path && media(drive).caughtWriting) lines.push_back(writingLine(drive, machineNow, hz));
  return lines;
}

void DrivePanelCore::writeBackAll() {
  writeBack(0);
  writeBack(1);
}

std::vector<std::string> DrivePanelCore::unsavedDisks() {
  std::vector<std::string> names;
  for (int drive = 0; drive < 2; ++drive) {
    // A disk whose drive does not rest goes to its file once it does (or
    // the session's end says what its file lacks): taken now, it could be
    // caught in the middle of a command.
    if (holds(drive) && !writeBackAtRest(drive)) names.push_back(*media(drive).name);
  }
  return names;
}

void DrivePanelCore::keepChangesBeforeLoad() {
  for (int drive = 0; drive < 2; ++drive) {
    // Nothing goes in behind the load: what waits goes in afterwards, at a
    // rest of the machine loaded.
    if (claimArrival(drive)) settleArrivals();
    // A disk whose file cannot take its changes keeps them as a copy too.
    if (writeBack(drive)) continue;
    const std::vector<uint8_t> bytes =
        emulation.withMachine([&](host::MachineHost& host) { return exportDisk(host, drive); });
    if (!bytes.empty()) store.addRecent(drive, *media(drive).name, bytes, "");
  }
}

void DrivePanelCore::requestEject(int drive) {
  if (drive < 0 || drive > 1) return;
  settleArrivals();
  if (holds(drive) && inUse(drive)) {
    wait(
        drive,
        [this, drive, generation = media(drive).generation] {
          if (holds(drive) && media(drive).generation == generation) ejectNow(drive);
        },
        {}, Handover::Eject);
    return;
  }
  ejectNow(drive);
}

void DrivePanelCore::ejectNow(int drive) {
  const FileUse use(*this);
  if (writeBack(drive))
    eject(drive);
  else
    ask(drive, nullptr);
}

void DrivePanelCore::replace(int drive, std::function<void()> insert, std::string incoming) {
  replace(drive, std::move(insert), std::move(incoming), nullptr);
}

void DrivePanelCore::replace(int drive, std::function<void()> insert, std::string incoming,
                             std::shared_ptr<const Incoming> arrival) {
  if (drive < 0 || drive > 1) return;
  settleArrivals();
  if (holds(drive) && inUse(drive)) {
    wait(drive, std::move(insert), std::move(incoming), Handover::Insert, std::move(arrival));
    return;
  }
  replaceNow(drive, std::move(insert));
}

void DrivePanelCore::wait(int drive, std::function<void()> insert, std::string incoming, Handover kind,
                          std::shared_ptr<const Incoming> arrival) {
  // What waited goes in, if the machine put it in already; otherwise the
  // latest request for the drive is the one that is done, and a question up
  // about the drive now asks about it.
  if (claimArrival(drive)) settleArrivals();
  bool askingNow = inUseAsking && inUseDrive == drive;
  if (inUsePending && inUseDrive == drive) inUsePending = askingNow = inUseAsking = false;
  const bool machineMay = kind == Handover::Insert && arrival != nullptr;
  waiting[drive] = Waiting{std::move(insert), now(), askingNow, std::move(incoming),
                           emulation.withMachine([&](host::MachineHost& host) { return changeCount(host, drive); }),
                           false, kind, std::move(arrival), machineMay, ++waitSerial};
  armArrival(drive);
  askIfDue(drive);
}

void DrivePanelCore::runWaiting(int drive) {
  // Put in by the machine meanwhile: taken in as such.
  if (claimArrival(drive)) {
    settleArrivals();
    return;
  }
  Waiting w = std::move(waiting[drive]);
  waiting[drive] = Waiting{};
  // A question up about the drive has nothing left to decide.
  if (inUseAsking && inUseDrive == drive) inUseAsking = inUsePending = false;
  if (w.kind == Handover::Insert)
    replaceNow(drive, std::move(w.insert));
  else if (w.insert)
    w.insert();
}

void DrivePanelCore::askIfDue(int drive) {
  Waiting& w = waiting[drive];
  if (!w.insert || w.asked || inUseAsking || now() - w.since < askAfter()) return;
  w.asked = true;
  inUseDrive = drive;
  inUsePending = inUseAsking = true;
}

void DrivePanelCore::settleWaiting() {
  settleArrivals();
  for (int drive = 0; drive < 2; ++drive) {
    Waiting& w = waiting[drive];
    if (!w.insert) continue;
    if (!holds(drive) || !inUse(drive)) {
      runWaiting(drive);
      continue;
    }
    if (!w.written)
      w.written = emulation.withMachine([&](host::MachineHost& host) { return changeCount(host, drive); }) != w.changes;
    // As the drive's disk now stands.
    armArrival(drive);
  }
  for (int drive = 0; drive < 2; ++drive) askIfDue(drive);
}

DrivePanelCore::InUseWords DrivePanelCore::inUseWords(int drive) const {
  const std::string thing = wording.thing;
  const bool writing = writtenWhileWaiting(drive);
  const std::string doing = writing ? "The Apple II is writing to " + where(drive) + ". "
                                    : "The Apple II is reading " + where(drive) + ". ";
  const std::string middle = writing ? "in the middle of a write, " : "in the middle of a read, ";
  if (waitingFor(drive) == Handover::Eject)
    return {doing + "Eject its " + thing + " now?",
            "Ejected " + middle +
                (writing ? "the " + thing + " may be damaged."
                         : "the program may take the next " + thing + " put in for this one, and damage it with "
                           "what it writes next.") +
                " Wait, and it comes out by itself " + waitEnds() + ".",
            "Eject Now"};
  if (waitingFor(drive) == Handover::Reload)
    return {doing + "Take the other program's version of its " + thing + " into it now?",
            "Taken in " + middle +
                (writing ? "the other version gets the rest of the write and may be damaged."
                         : "the program may take part of one version for the other, and damage the one taken in "
                           "with what it writes next.") +
                " Wait, and it goes in by itself " + waitEnds() + ".",
            "Reload Now"};
  const std::string incoming = waitingName(drive).empty() ? "the new " + std::string(wording.thing) : waitingName(drive);
  const std::string wait = "Wait, and " + incoming + " goes in by itself " + waitEnds() + ".";
  if (writtenWhileWaiting(drive))
    return {"The Apple II is writing to " + where(drive) + ". Replace its " + wording.thing + " now?",
            "Replaced in the middle of a write, both the " + std::string(wording.thing) + " taken out and " +
                incoming + " may be damaged. " + wait};
  return {"The Apple II is reading " + where(drive) + ". Replace its " + wording.thing + " now?",
          "Replaced in the middle of a read, the program may take part of one " + std::string(wording.thing) +
              " for the other, and damage " + incoming + " with what it writes next. " + wait};
}

std::vector<std::string> DrivePanelCore::waitingDisks() const {
  std::vector<std::string> lines;
  for (int drive = 0; drive < 2; ++drive)
    if (!waitingName(drive).empty())
      lines.push_back(waitingName(drive) + ", waiting to go into " + where(drive) + " " + waitEnds());
  return lines;
}

std::string DrivePanelCore::waitingWords(int drive) const {
  if (!waitsFor(drive)) return "";
  if (waitingFor(drive) == Handover::Eject) return "eject waiting";
  if (waitingFor(drive) == Handover::Reload) return "reload waiting";
  if (!waitingName(drive).empty()) return waitingName(drive) + " waiting";
  const char* article = std::strchr("aeiou", wording.thing[0]) != nullptr ? "an " : "a ";
  return article + std::string(wording.thing) + " waiting";
}

void DrivePanelCore::replaceInUse() {
  const int drive = inUseDrive;
  inUseAsking = inUsePending = false;
  if (drive < 0 || drive > 1 || !waiting[drive].insert) return;
  runWaiting(drive);
}

void DrivePanelCore::keepInUse() {
  // The disk goes on waiting, and is not asked about again.
  inUseAsking = inUsePending = false;
}

void DrivePanelCore::replaceNow(int drive, std::function<void()> insert) {
  const FileUse use(*this);
  if (holds(drive) && !writeBack(drive))
    ask(drive, std::move(insert));
  else if (insert)
    insert();
}

void DrivePanelCore::ask(int drive, std::function<void()> insert) {
  // One question at a time: the other drive's waits for this one's answer.
  if (promptAsking && promptDrive != drive) {
    laterPrompt = LaterPrompt{drive, media(drive).generation, std::move(insert)};
    return;
  }
  if (!prepareSave(drive)) return;
  promptDrive = drive;
  promptGeneration = media(drive).generation;
  pendingInsert = std::move(insert);
  promptPending = promptAsking = true;
}

bool DrivePanelCore::insertionAsked(int drive) const {
  return (promptAsking && promptDrive == drive && pendingInsert) ||
         (laterPrompt && laterPrompt->drive == drive && laterPrompt->insert);
}

void DrivePanelCore::askLater() {
  promptAsking = promptPending = false;
  if (!laterPrompt) return;
  LaterPrompt next = std::move(*laterPrompt);
  laterPrompt.reset();
  // Asked again as it stands now: written back meanwhile it goes at once.
  if (next.insert)
    replaceNow(next.drive, std::move(next.insert));
  else if (holds(next.drive) && media(next.drive).generation == next.generation)
    requestEject(next.drive);
}

void DrivePanelCore::promptSave() {
  std::function<void()> then = std::move(pendingInsert);
  pendingInsert = nullptr;
  saveThenEject(promptDrive, std::move(then));
  askLater();
}

void DrivePanelCore::promptDontSave() {
  const FileUse use(*this);
  // The disk may have been replaced while the question was open.
  if (media(promptDrive).generation == promptGeneration) eject(promptDrive);
  std::function<void()> insert = std::move(pendingInsert);
  pendingInsert = nullptr;
  if (insert) insert();
  askLater();
}

void DrivePanelCore::promptCancel() {
  pendingInsert = nullptr;
  askLater();
}

void DrivePanelCore::saveThenEject(int drive, std::function<void()> then) {
  saveCopy(drive, suggestedName(drive), fileExtensions(),
           [this, drive](host::MachineHost& host) { return exportDisk(host, drive); }, std::move(then));
}

void DrivePanelCore::saveCopy(int drive, const std::string& suggestion, const std::vector<std::string>& extensions,
                              Export take, std::function<void()> then) {
  const auto unreadable = [this, drive] {
    reportError("The " + std::string(wording.thing) + " in " + where(drive) + " could not be read back.");
  };
  if (emulation.withMachine([&](host::MachineHost& host) { return take(host); }).empty()) {
    unreadable();
    return;
  }
  if (!platform.savePanel) return;
  const int generation = media(drive).generation;
  // A disk that came from a file is saved beside it unless the user goes
  // elsewhere: the panel takes the folder from the name.
  std::string named = suggestion;
  if (const std::optional<std::string>& file = media(drive).path; file && !file->empty()) {
    const std::filesystem::path folder = std::filesystem::path(*file).parent_path();
    if (!folder.empty()) named = (folder / suggestion).string();
  }
  // The machine runs on while the panel is up: the disk is taken when the
  // user has said where, not before, so that nothing it wrote meanwhile is
  // left out.
  savingFrom = drive;
  platform.savePanel(
      "Save the " + std::string(wording.thing) + " in " + where(drive), named, extensions,
      [this, drive, generation, take = std::move(take), then, unreadable](const std::string& path) {
        savingFrom = -1;
        if (path.empty()) return;
        // The drive's own file may be the one chosen.
        const FileUse use(*this);
        collectWrites(true);
        if (!holds(drive) || media(drive).generation != generation) return;
        // Written again while the machine wrote to the disk meanwhile; out
        // of the drive only once the file holds all of it, checked and done
        // under one hold.
        constexpr int TRIES = 3;
        bool out = false;
        for (int attempt = 0; attempt < TRIES && !out; ++attempt) {
          const std::vector<uint8_t> bytes = emulation.withMachine([&](host::MachineHost& host) { return take(host); });
          if (bytes.empty()) {
            unreadable();
            return;
          }
          int error = 0;
          // Where the user chose, whatever file is there.
          if (files->write(path, bytes, std::nullopt, std::nullopt, &error, nullptr) != DiskWrite::Written) {
            reportError("Could not write " + path + ": " + writeFailure(error, path) + ".");
            return;
          }
          out = emulation.withMachine([&](host::MachineHost& host) {
            if (take(host) != bytes) return false;
            takeOut(host, drive);
            return true;
          });
        }
        if (!out) {
          reportError(shownName(drive) + " was saved to " + path + ", but the machine went on writing to it, so it " +
                      "stays in " + where(drive) + " with changes the file does not have.");
          return;
        }
        eject(drive);
        if (then) then();
      });
}

}  // namespace k7m::native
