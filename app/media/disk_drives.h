#pragma once

#include <array>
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
#include "app/ui/window_frame.h"
#include "core/disk/disk_image.h"
#include "host/emulation.h"

namespace k7m::native {

// One format a 5.25-inch disk can be saved in; the index is the machine's
// DiskSaveFormat.
struct SaveFormat {
  const char* name;
  const char* extension;
  std::vector<std::string> accepts;
};

inline constexpr int SAVE_FORMAT_COUNT = static_cast<int>(DiskSaveFormat::Woz) + 1;

const std::array<SaveFormat, SAVE_FORMAT_COUNT>& saveFormats();
// The name with an extension the format accepts: kept when it has one,
// otherwise the format's first.
std::string nameForFormat(const std::string& name, int format);

// The window "5.25\" Drives" and the front end of the machine's two 5.25-inch
// drives: inserting, remembering, writing changed disks back to their files
// and asking before a change is lost.
class DiskDrives : public DrivePanelCore {
 public:
  struct Drive : DriveMedia {
    std::optional<uint32_t> fingerprint;
    // A disk read from a 2IMG file: the sectors' order there, and what the
    // file holds before and after them, written back around them.
    std::optional<DiskSaveFormat> wrappedOrder;
    std::vector<uint8_t> wrapHead, wrapTail;
    bool hasDisk = false;
    bool spinning = false;
    bool writing = false;
    int track = 0;
    int quarterTrack = 0;
    int lastTrack = -1;
    double rotation = 0.0;
    double angle = 0.0;
    double spin = 0.0;
    double lastFrameTime = -1.0;
    double lastRotation = 0.0;
    double lastTurning = -1.0;
    bool overviewBuilt = false;
    uint32_t overviewChanges = 0;
    // When the last survey was asked for, -1 for none since the disk came.
    double overviewTime = -1.0;
    // Tells a survey of this disk from one of a disk gone since.
    uint64_t surveyedDisk = 0;
    // Tracks the survey of the overview shown analysed (the others kept their rows).
    int surveyAnalysed = 0;
    std::optional<Overview> overview;
    DiskSummary summary;
    uint64_t thumbnail = 0;
    bool thumbnailDirty = true;
    int overviewVersion = 0;
    // The card's platter and the inspector's, as last drawn.
    drive_ui::PlatterSight cardSight;
    drive_ui::PlatterSight inspectorSight;
  };

  // The question's choice of format and file name.
  struct PendingSave {
    DiskSaveFormat format = DiskSaveFormat::DosOrder;
    bool possible[SAVE_FORMAT_COUNT] = {};
    char fileName[256] = {};
  };

  DiskDrives(Emulation& emulation, Platform& platform, std::string mediaRoot);
  ~DiskDrives();
  DiskDrives(const DiskDrives&) = delete;
  DiskDrives& operator=(const DiskDrives&) = delete;

  void restore();
  void update(double now);
  void draw(bool* open);
  void machineChanged() override;
  void syncWithMachine() override;

  void insertImage(int drive, const std::string& name, const std::vector<uint8_t>& bytes, bool remember,
                   const std::string& path) override;
  void insertBlank(int drive);
  void eject(int drive) override;
  void resetVisuals(Drive& drive);
  void releasePlatters(Drive& drive);
  InspectedDisk inspected() const;

  bool writeBack(int drive) override;
  std::optional<uint32_t> currentFingerprint(int drive);
  bool hasUnsavedChanges(int drive);
  void chooseFormat(DiskSaveFormat format);

  void paintPlatters(Drive& drive);
  void drawDeck(int drive);
  void drawRecentPopup(int drive);
  void drawErrorPopup();
  void drawSavePopup();

  bool showInspector = false;
  // Whether the window was on screen at its last draw: the disk overview is
  // built only for a window someone sees.
  bool shown = false;
  // A platter turns where it can be seen: each frame shows it anew.
  bool platterTurnsInSight() const;
  // The machine was paused at the last snapshot: its disks stand still.
  bool machinePaused = false;
  Drive drives[2];
  int selectedDrive = 0;
  uint8_t dataLatch = 0;
  int phases = 0;
  bool motorOn = false;
  int inspectedDrive = 0;
  DiskInspector inspector;
  OverviewWorker overviews;
  PendingSave pending;

 protected:
  DriveMedia& media(int drive) override { return drives[drive]; }
  const DriveMedia& media(int drive) const override { return drives[drive]; }
  bool isModified(host::MachineHost& host, int drive) override;
  std::vector<uint8_t> exportDisk(host::MachineHost& host, int drive) override;
  void markSaved(host::MachineHost& host, int drive) override;
  bool isInserted(host::MachineHost& host, int drive) override;
  void takeOut(host::MachineHost& host, int drive) override;
  std::string machineFileName(host::MachineHost& host, int drive) override;
  // In the format of the file's name; empty when that format cannot hold the disk.
  std::vector<uint8_t> fileBytes(host::MachineHost& host, int drive) override;
  Export restTaker(int drive) override;
  Export arrivalTaker(int drive, const Incoming& incoming) override;
  uint64_t quietTime(host::MachineHost& host, int drive) override { return host.diskQuietTime(drive); }
  uint32_t changeCount(host::MachineHost& host, int drive) override;
  std::optional<uint32_t> knownInFile(int drive) const override;
  bool isWriteProtected(host::MachineHost& host, int drive) override;
  void setWriteProtected(host::MachineHost& host, int drive, bool on) override;
  void stored(int drive, const std::vector<uint8_t>& bytes) override;
  void forget(int drive) override;
  std::string suggestedName(int drive) const override;
  bool inUseBy(host::MachineHost& host, int drive) override;
  PutIn putIn(host::MachineHost& host, int drive, const std::string& name, const std::vector<uint8_t>& bytes) override;
  PutIn putBlank(host::MachineHost& host, int drive) override;
  void tookIn(int drive, const std::string& name, const std::vector<uint8_t>& bytes, bool remember,
              const std::string& path, const PutIn& put) override;
  // The formats the disk can be saved in and the name offered; with none,
  // the user is told and nothing is asked.
  bool prepareSave(int drive) override;
  void saveThenEject(int drive, std::function<void()> then) override;
};

}  // namespace k7m::native
