/*
 * Keeps a record of the disk in each of two drives next to the emulated machine's own state, and
 * moves images between files and the machine. An empty path in a record means an empty drive.
 * Inserting records a disk once the machine has accepted it; update and syncWithMachine drop
 * records for disks the machine no longer holds. Saving goes through writeBackAll, whose outcome
 * stays in writeFailed, where requestEject and unsavedDisks read it.
 */
#include "app/disk_drives.h"

#include <algorithm>
#include <cfloat>
#include <cctype>
#include <filesystem>

#include "app/platform/file_helpers.h"
#include "app/window_frame.h"
#include "host/emulation.h"

namespace k7m::native {

namespace {

// No 5.25-inch image comes near this; a WOZ 2 file of a full disk is under 300 KB.
constexpr uintmax_t kMaxFloppyBytes = 1024 * 1024;

// The result keeps its dot, so "Games.DSK" gives ".dsk". The lambda takes an unsigned char because
// std::tolower is undefined for negative values, which a plain char can hold.
std::string lowerExtension(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

}  // namespace

DiskDrives::DiskDrives(Emulation& e, Platform& p, std::string root)
    : emulation(e), platform(p), mediaRoot(std::move(root)) {}

bool DiskDrives::isFloppyImage(const std::string& path) {
  const std::string ext = lowerExtension(path);
  return ext == ".dsk" || ext == ".do" || ext == ".po" || ext == ".nib" || ext == ".woz";
}

bool DiskDrives::insertFile(int drive, const std::string& path) {
  if (drive < 0 || drive > 1) return false;
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(path, error);
  // Checked before reading, so a huge file is never loaded into memory. A file of exactly 1 MiB
  // still passes.
  if (error || size > kMaxFloppyBytes) {
    lastError = baseName(path) + " is too large for a 5.25\" disk";
    // On an error file_size returns the largest uintmax_t, which would otherwise be told as a disk
    // that is too large.
    if (error) lastError = "Could not read " + baseName(path);
    return false;
  }
  const auto bytes = readFile(path);
  if (!bytes) {
    lastError = "Could not read " + baseName(path);
    return false;
  }
  const std::string name = baseName(path);
  const bool inserted = emulation.withMachine(
      [&](host::MachineHost& host) { return host.insertDisk(drive, bytes->data(), bytes->size(), name.c_str()); });
  if (!inserted) {
    lastError = name + " is not a disk image this drive can read";
    return false;
  }
  // Replaced only now, so a file that fails any step above leaves the old record as it was.
  drives[drive] = Drive{path, name, false};
  lastError.clear();
  return true;
}

void DiskDrives::chooseDisk(int drive) {
  if (drive < 0 || drive > 1 || !platform.openPanel) return;
  // Drives count from 0 here and from 1 in the title. The callback keeps `this`, so this object
  // must outlive an open panel.
  platform.openPanel("Insert a disk into drive " + std::to_string(drive + 1), {"dsk", "do", "po", "nib", "woz"},
                     [this, drive](const std::string& path) {
                       if (!path.empty()) insertFile(drive, path);
                     });
}

void DiskDrives::requestEject(int drive) {
  if (!hasDisk(drive)) return;
  // This covers both drives, but only the requested drive's writeFailed decides whether the eject
  // goes on.
  writeBackAll();
  if (drives[drive].writeFailed) {
    lastError = drives[drive].name + " could not be saved; it stays in the drive";
    return;
  }
  emulation.withMachine([drive](host::MachineHost& host) {
    host.ejectDisk(drive);
    return 0;
  });
  drives[drive] = Drive{};
}

void DiskDrives::update(double) {
  // A disk the guest ejected, or a machine without a controller, leaves the drive empty.
  bool present[2] = {};
  emulation.withMachine([&](host::MachineHost& host) {
    for (int d = 0; d < 2; ++d) present[d] = host.isDiskInserted(d);
    return 0;
  });
  for (int d = 0; d < 2; ++d)
    if (!present[d]) drives[d] = Drive{};
}

// The bytes are copied out while the machine is held, and the file is written after that, so slow
// file access does not hold up the machine. Records without a path are skipped.
void DiskDrives::writeBackAll() {
  for (int d = 0; d < 2; ++d) {
    Drive& drive = drives[d];
    if (drive.path.empty()) continue;
    std::vector<uint8_t> bytes;
    bool modified = false;
    emulation.withMachine([&](host::MachineHost& host) {
      modified = host.isDiskModified(d);
      if (!modified) return 0;
      size_t count = 0;
      const uint8_t* data = host.exportDiskAs(d, host.diskNativeFormat(d), &count);
      if (data != nullptr && count > 0) bytes.assign(data, data + count);
      return 0;
    });
    if (!modified) {
      drive.writeFailed = false;
      continue;
    }
    // An empty export counts as a failure and short-circuits before writeFile, so the existing
    // file is not replaced by an empty one.
    drive.writeFailed = bytes.empty() || !writeFile(drive.path, bytes.data(), bytes.size());
    if (!drive.writeFailed)
      emulation.withMachine([&](host::MachineHost& host) {
        host.markDiskSaved(d);
        return 0;
      });
  }
}

// Only reads the flags the last writeBackAll left; call that first for a current answer.
std::vector<std::string> DiskDrives::unsavedDisks() const {
  std::vector<std::string> names;
  for (const Drive& drive : drives)
    if (!drive.path.empty() && drive.writeFailed) names.push_back(drive.name);
  return names;
}

// Forgets both disks without saving, so changes have to be written back before this call.
void DiskDrives::machineChanged() {
  drives[0] = Drive{};
  drives[1] = Drive{};
}

// Only clears records: a disk the machine holds without a record here does not gain one.
void DiskDrives::syncWithMachine() {
  emulation.withMachine([&](host::MachineHost& host) {
    for (int d = 0; d < 2; ++d)
      if (!host.isDiskInserted(d)) drives[d] = Drive{};
    return 0;
  });
}

// The first empty drive, or drive 0 when both are full.
int DiskDrives::dropTarget() const {
  if (!hasDisk(0)) return 0;
  if (!hasDisk(1)) return 1;
  return 0;
}

bool DiskDrives::hasDisk(int drive) const { return drive >= 0 && drive < 2 && !drives[drive].path.empty(); }

std::string DiskDrives::shownName(int drive) const { return drive >= 0 && drive < 2 ? drives[drive].name : ""; }

void DiskDrives::draw(bool* open) {
  ImGui::SetNextWindowSizeConstraints(ImVec2(240.0f, 0.0f), ImVec2(FLT_MAX, FLT_MAX));
  // ImGui takes the window's identity from the part after "###", so the visible title can change
  // without losing its saved position.
  if (ui::BeginWindow("5.25\" Drives###Disk Drives", open, ImGuiWindowFlags_AlwaysAutoResize)) {
    for (int d = 0; d < 2; ++d)
      ImGui::Text("Drive %d: %s", d + 1, drives[d].path.empty() ? "empty" : drives[d].name.c_str());
    if (!lastError.empty()) ImGui::TextColored(ImVec4(0.88f, 0.23f, 0.24f, 1.0f), "%s", lastError.c_str());
  }
  ImGui::End();
}

}  // namespace k7m::native
