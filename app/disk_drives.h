#pragma once

#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/platform/platform.h"

namespace k7m::native {

class Emulation;

// The two 5.25-inch drives as the controller needs them: inserting a file,
// writing modified disks back to their files and listing what could not be.
class DiskDrives {
 public:
  DiskDrives(Emulation& emulation, Platform& platform, std::string mediaRoot);

  // A 5.25-inch image by its name: ".dsk", ".do", ".po", ".nib" or ".woz".
  static bool isFloppyImage(const std::string& path);

  bool insertFile(int drive, const std::string& path);
  // An open panel; the chosen image goes into the drive.
  void chooseDisk(int drive);
  // Writes the disk back, then ejects it.
  void requestEject(int drive);
  // This stand-in keeps no recent lists.
  std::vector<std::string> recentNames(int) const { return {}; }
  void insertRecent(int, size_t) {}
  void clearRecent(int) {}
  void update(double now);
  void restore() {}
  void writeBackAll();
  std::vector<std::string> unsavedDisks() const;
  void machineChanged();
  void syncWithMachine();
  int driveAt(ImVec2) const { return -1; }
  int dropTarget() const;
  bool hasDisk(int drive) const;
  std::string shownName(int drive) const;
  void draw(bool* open);

  bool inspectorShown = false;
  std::optional<ImVec2> dragPoint;

 private:
  struct Drive {
    std::string path;  // the file the disk came from, empty for none
    std::string name;
    bool writeFailed = false;
  };
  Emulation& emulation;
  Platform& platform;
  std::string mediaRoot;
  Drive drives[2];
  std::string lastError;
};

}  // namespace k7m::native
