/*
 * Carries the save, eject and replace logic for a two-drive panel, reaching the machine through
 * virtual calls that a kind of drive supplies. Most paths start with writeBack: true lets the disk
 * go, false leads to a question through ask. The answer arrives in promptSave, promptDontSave or
 * promptCancel, which use up the insert waiting in pendingInsert. A disk's generation number ties
 * questions and save panels to the disk they were raised for.
 */
#include "app/drive_panel_core.h"

#include "app/platform/file_helpers.h"
#include "host/emulation.h"

namespace k7m::native {

DrivePanelCore::DrivePanelCore(Emulation& e, Platform& p, std::string mediaRoot, const char* storeKind,
                               DriveWording w)
    : emulation(e), platform(p), store(std::move(mediaRoot), storeKind), wording(w) {}

std::string DrivePanelCore::where(int drive) const { return std::string(wording.place) + " " + std::to_string(drive + 1); }

std::string DrivePanelCore::shownName(int drive) const { return holds(drive) ? *media(drive).name : std::string(); }

// Holds one message: a second error before the first is shown replaces its text.
void DrivePanelCore::reportError(const std::string& text) {
  errorText = text;
  errorPending = true;
}

// An empty drive returns true, as it has nothing to lose. A changed disk without a file is neither
// exported nor marked saved, so later calls still find it changed.
bool DrivePanelCore::writeBack(int drive) {
  if (!holds(drive)) return true;
  DriveMedia& d = media(drive);
  bool modified = false;
  std::vector<uint8_t> bytes;
  // Exported and marked saved under one hold, so that no write falls between.
  emulation.withMachine([&](host::MachineHost& host) {
    modified = isModified(host, drive);
    if (modified && d.path) {
      bytes = exportDisk(host, drive);
      markSaved(host, drive);
    }
    return 0;
  });
  d.modified = modified && !d.path;
  // The disk was marked saved when it was exported, even if the file write then failed.
  // writeFailed remembers that failure once the machine reports no change.
  if (!modified) return !d.writeFailed;
  if (!d.path) return false;
  return storeInFile(drive, bytes);
}

// Needs a drive with both a name and a path, as both are dereferenced. Empty bytes count as a
// failure and leave the file untouched.
bool DrivePanelCore::storeInFile(int drive, const std::vector<uint8_t>& bytes) {
  DriveMedia& d = media(drive);
  if (!bytes.empty() && writeFile(*d.path, bytes.data(), bytes.size())) {
    d.writeFailed = false;
    return true;
  }
  if (!d.writeFailed) reportError("Could not write " + *d.name + " back to " + *d.path + ".");
  d.writeFailed = true;
  return false;
}

void DrivePanelCore::writeBackAll() {
  writeBack(0);
  writeBack(1);
}

// Not a plain query: it tries to write each drive back first, which can touch files and raise an
// error.
std::vector<std::string> DrivePanelCore::unsavedDisks() {
  std::vector<std::string> names;
  for (int drive = 0; drive < 2; ++drive)
    if (!writeBack(drive) && holds(drive)) names.push_back(*media(drive).name);
  return names;
}

void DrivePanelCore::keepChangesBeforeLoad() {
  for (int drive = 0; drive < 2; ++drive) {
    // Goes on only for a changed disk without a file; an empty drive has already returned true.
    if (writeBack(drive) || media(drive).path) continue;
    const std::vector<uint8_t> bytes =
        emulation.withMachine([&](host::MachineHost& host) { return exportDisk(host, drive); });
    if (!bytes.empty()) store.addRecent(drive, *media(drive).name, bytes, "");
  }
}

void DrivePanelCore::requestEject(int drive) {
  if (drive < 0 || drive > 1) return;
  if (writeBack(drive))
    eject(drive);
  else
    ask(drive, nullptr);
}

// With an empty drive or a disk whose changes are kept, `insert` runs at once and nothing is
// ejected here. Otherwise it waits for the answer to the question.
void DrivePanelCore::replace(int drive, std::function<void()> insert) {
  if (drive < 0 || drive > 1) return;
  if (holds(drive) && !writeBack(drive))
    ask(drive, std::move(insert));
  else if (insert)
    insert();
}

// There is room for one question; a second call overwrites the first along with its pending
// insert.
void DrivePanelCore::ask(int drive, std::function<void()> insert) {
  promptDrive = drive;
  promptGeneration = media(drive).generation;
  pendingInsert = std::move(insert);
  promptPending = true;
}

void DrivePanelCore::promptSave() {
  // Moved out and cleared before going on, since a moved-from std::function has an unspecified
  // value and the insert may itself raise a new question.
  std::function<void()> then = std::move(pendingInsert);
  pendingInsert = nullptr;
  saveThenEject(promptDrive, std::move(then));
}

void DrivePanelCore::promptDontSave() {
  // The disk may have been replaced while the question was open.
  if (media(promptDrive).generation == promptGeneration) eject(promptDrive);
  std::function<void()> insert = std::move(pendingInsert);
  pendingInsert = nullptr;
  if (insert) insert();
}

void DrivePanelCore::promptCancel() { pendingInsert = nullptr; }

void DrivePanelCore::saveThenEject(int drive, std::function<void()> then) {
  std::vector<uint8_t> bytes = emulation.withMachine([&](host::MachineHost& host) { return exportDisk(host, drive); });
  // Giving up here drops `then`, so the disk stays and nothing takes its place.
  if (bytes.empty()) {
    reportError("The " + std::string(wording.thing) + " in " + where(drive) + " could not be read back.");
    return;
  }
  saveCopy(drive, suggestedName(drive), fileExtensions(), std::move(bytes), std::move(then));
}

void DrivePanelCore::saveCopy(int drive, const std::string& suggestion, const std::vector<std::string>& extensions,
                              std::vector<uint8_t> bytes, std::function<void()> then) {
  if (!platform.savePanel) return;
  // Remembered now and compared once the panel answers. If another disk has come in meanwhile, the
  // copy is still written, but that disk is not ejected and `then` does not run.
  const int generation = media(drive).generation;
  platform.savePanel("Save the " + std::string(wording.thing) + " in " + where(drive), suggestion, extensions,
                     [this, drive, generation, bytes = std::move(bytes), then](const std::string& path) {
                       // A cancelled panel or a failed write leaves the disk in its drive and
                       // drops `then`.
                       if (path.empty()) return;
                       if (!writeFile(path, bytes.data(), bytes.size())) {
                         reportError("Could not write " + path + ".");
                         return;
                       }
                       if (media(drive).generation != generation) return;
                       eject(drive);
                       if (then) then();
                     });
}

}  // namespace k7m::native
