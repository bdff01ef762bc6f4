#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/media/disk35_drives.h"
#include "app/media/disk_drives.h"
#include "app/media/hard_drives.h"

namespace k7m::native {

// The controller's three drive panels, in the order their disks are listed:
// 5.25-inch, SmartPort, 3.5-inch. Their images and recent lists live in one
// media folder.
class MediaPanels {
 public:
  MediaPanels(Emulation& emulation, Platform& platform, const std::string& mediaFolder);

  std::array<DrivePanelCore*, 3> list() const;
  // The panel of the drives of this kind; none for DriveKind::None.
  DrivePanelCore* panelFor(DriveKind kind) const;
  // The disks still waiting for their drives, a line each.
  std::vector<std::string> waitingDisks() const;
  // The names of the disks whose changes are in no file, in list order.
  std::vector<std::string> unsaved() const;
  // The names of the disks held back from their files since a resume.
  std::vector<std::string> heldBack() const;
  void writeBackAll();
  // At quit and at the session's end: the drives still writing get a moment
  // to finish (DrivePanelCore::finishWrites); a line for each disk that did
  // not, saying what its file was left without.
  std::vector<std::string> finishWrites();
  std::vector<std::string> stillWriting() const;
  // DrivePanelCore::unwritten of every panel.
  std::vector<std::string> unwritten() const;
  // Every disk, for a state about to be loaded: changes go to their files,
  // and what cannot be written is kept aside.
  void keepChangesBeforeLoad();
  // The machine was rebuilt (a memory change) or loaded from a state.
  void syncWithMachine();
  // Another model was built.
  void machineChanged();
  void update(double now);
  // A drive's platter turns where someone can see it.
  bool plattersTurnInSight() const;
  // The dragged files' position over the panels, or none.
  void hover(std::optional<ImVec2> point);
  std::vector<std::string> insertedPaths() const;
  // The disk whose file is at this path, in words ("the disk in drive 2"),
  // whatever name or link reaches the file; empty when no drive holds it.
  std::string holderOfFile(const std::string& path) const;
  // Before the file is written over: its disk leaves the drive as an eject
  // takes it (written back, or the question about its changes), and `then`
  // runs once it has; at once when no drive holds the file, never when the
  // user keeps the disk.
  void letGoOfFile(const std::string& path, std::function<void()> then);

  std::unique_ptr<DiskDrives> diskDrives;
  std::unique_ptr<HardDrives> hardDrives;
  std::unique_ptr<Disk35Drives> disk35Drives;
};

}  // namespace k7m::native
