#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/media/disk_inspector.h"
#include "app/media/drive_panel_core.h"
#include "app/media/drive_ui.h"
#include "app/media/media_store.h"
#include "app/media/overview_worker.h"
#include "app/platform/platform.h"
#include "app/media/platter.h"
#include "app/media/volume_summary.h"
#include "app/ui/window_frame.h"
#include "host/emulation.h"

namespace k7m::native {

// The window "3.5\" Drives" and the front end of the IIgs's two 3.5-inch
// drives: insert, remember, write changed disks back, ask before a change is
// lost and collect the disks the guest ejects.
class Disk35Drives : public DrivePanelCore {
 public:
  struct Drive : DriveMedia {
    uint64_t imageSize = 0;
    // Only the name is used: the ProDOS volume's, for the card's badge.
    VolumeSummary volume;
    bool motorOn = false;
    int track = 0;
    int side = 0;
    std::optional<Overview> overview;
    bool thumbnailDirty = true;
    uint64_t thumbnail = 0;
    double rotation = 0.0;
    double angle = 0.0;
    double spin = 0.0;
    double lastFrameTime = -1.0;
    double lastRotation = 0.0;
    double lastTurning = -1.0;
    int overviewVersion = 0;
    uint32_t changes = 0;
    int overviewSide = -1;
    uint32_t overviewChanges = 0;
    double overviewTime = -1.0;
    // Tells a survey of this disk from one of a disk gone since.
    uint64_t surveyedDisk = 0;
    // The card's platter and the inspector's, as last drawn.
    drive_ui::PlatterSight cardSight;
    drive_ui::PlatterSight inspectorSight;
  };

  Disk35Drives(Emulation& emulation, Platform& platform, std::string mediaRoot);
  ~Disk35Drives();
  Disk35Drives(const Disk35Drives&) = delete;
  Disk35Drives& operator=(const Disk35Drives&) = delete;

  void restore();
  void update();
  void update(double now);
  void draw(bool* open);
  void machineChanged() override;
  void syncWithMachine() override;

  void insertImage(int drive, const std::string& name, const std::vector<uint8_t>& bytes, bool remember,
                   const std::string& path) override;
  void eject(int drive) override;
  void takeEjected(int drive);
  void clearDrive(Drive& drive);
  void releaseThumbnail(Drive& drive);
  void paintThumbnail(Drive& drive);

  bool showInspector = false;
  // Whether the window was on screen at its last draw: the disk overview is
  // built only for a window someone sees.
  bool shown = false;
  // A platter turns where it can be seen: each frame shows it anew.
  bool platterTurnsInSight() const;
  // The machine was paused at the last snapshot: its disks stand still.
  bool machinePaused = false;
  Drive drives[2];
  bool isIIgs = false;
  int inspectedDrive = 0;
  DiskInspector inspector;
  OverviewWorker overviews;

 private:
  void drawDrive(int drive);
  InspectedDisk inspected() const;

 protected:
  DriveMedia& media(int drive) override { return drives[drive]; }
  const DriveMedia& media(int drive) const override { return drives[drive]; }
  bool isModified(host::MachineHost& host, int drive) override;
  uint64_t quietTime(host::MachineHost& host, int drive) override { return host.disk35QuietTime(drive); }
  uint32_t changeCount(host::MachineHost& host, int drive) override;
  std::vector<uint8_t> exportDisk(host::MachineHost& host, int drive) override;
  void markSaved(host::MachineHost& host, int drive) override;
  bool isWriteProtected(host::MachineHost& host, int drive) override;
  void setWriteProtected(host::MachineHost& host, int drive, bool on) override;
  bool isInserted(host::MachineHost& host, int drive) override;
  void takeOut(host::MachineHost& host, int drive) override;
  std::string machineFileName(host::MachineHost& host, int drive) override;
  void forget(int drive) override { clearDrive(drives[drive]); }
  bool inUseBy(host::MachineHost& host, int drive) override;
  PutIn putIn(host::MachineHost& host, int drive, const std::string& name, const std::vector<uint8_t>& bytes) override;
  void tookIn(int drive, const std::string& name, const std::vector<uint8_t>& bytes, bool remember,
              const std::string& path, const PutIn& put) override;
  std::string suggestedName(int drive) const override;
};

}  // namespace k7m::native
