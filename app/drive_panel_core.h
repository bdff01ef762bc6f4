#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/media_store.h"
#include "app/platform/platform.h"

namespace k7m::host {
class MachineHost;
}

namespace k7m::native {

class Emulation;

// What every drive panel knows of the disk in one of its drives.
struct DriveMedia {
  std::optional<std::string> name;
  // The file the disk came from and its changes go back to.
  std::optional<std::string> path;
  bool writeFailed = false;
  // Counts the disks that went in and out: a question or a save raised for
  // one disk does nothing to the next.
  int generation = 0;
  bool modified = false;
};

// How a kind of drive names its disks and its drives in the user's texts.
struct DriveWording {
  const char* thing;  // "disk", "image"
  const char* place;  // "drive", "SmartPort device"
};

// The part the three drive panels (5.25-inch, SmartPort, 3.5-inch) share:
// two drives, each maybe holding a disk that may have a file; writing changes
// back, listing what would be lost, keeping copies and asking before a
// changed disk goes. Each kind supplies how its machine side is reached.
class DrivePanelCore {
 public:
  DrivePanelCore(Emulation& emulation, Platform& platform, std::string mediaRoot, const char* storeKind,
                 DriveWording wording);
  virtual ~DrivePanelCore() = default;
  DrivePanelCore(const DrivePanelCore&) = delete;
  DrivePanelCore& operator=(const DrivePanelCore&) = delete;

  // Writes a changed disk back to its file; false while its changes are not
  // kept anywhere. The default suits drives whose disk has one format.
  virtual bool writeBack(int drive);
  void writeBackAll();
  // The names of the changed disks that have no file to go back to, or whose
  // file could not take them.
  std::vector<std::string> unsavedDisks();
  // Before a state or another model replaces the disks: what is written back
  // goes to its file, and a changed disk without one is kept as a stored copy
  // in the drive's recent list, since the load cannot wait for a question.
  void keepChangesBeforeLoad();

  void reportError(const std::string& text);

  Emulation& emulation;
  Platform& platform;
  MediaStore store;
  std::string errorText;
  bool errorPending = false;

 protected:
  virtual DriveMedia& media(int drive) = 0;
  virtual const DriveMedia& media(int drive) const = 0;
  // The machine side, called with the machine held.
  virtual bool isModified(host::MachineHost& host, int drive) = 0;
  // The disk as its file keeps it; empty when the machine cannot give it.
  virtual std::vector<uint8_t> exportDisk(host::MachineHost& host, int drive) = 0;
  virtual void markSaved(host::MachineHost& host, int drive) = 0;

  bool holds(int drive) const { return drive >= 0 && drive < 2 && media(drive).name.has_value(); }
  // "drive 2", "SmartPort device 1".
  std::string where(int drive) const;
  // Writes what a write-back exported to the drive's file; a failure is told
  // once, and the disk counts as unsaved until a write succeeds.
  bool storeInFile(int drive, const std::vector<uint8_t>& bytes);

  DriveWording wording;
};

}  // namespace k7m::native
