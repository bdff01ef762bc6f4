#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/media/drive_panel_core.h"
#include "app/media/media_store.h"
#include "app/platform/platform.h"
#include "app/media/volume_summary.h"
#include "app/ui/window_frame.h"
#include "host/emulation.h"

namespace k7m {
class SmartPortCard;
}

namespace k7m::native {

// One block transfer the SmartPort card reported.
struct TransferRecord {
  int32_t unit = 0;
  uint32_t block = 0;
  bool write = false;
};

// The "SmartPort Drives" window and the controller of the machine's two
// SmartPort hard-disk devices: insert, remember, write back, ask before a
// change is lost, and show each device's block traffic.
class HardDrives : public DrivePanelCore {
 public:
  static constexpr int CELLS = 384;
  static constexpr int STEPS = 60;
  static constexpr int STEPS_PER_SECOND = 15;
  static constexpr size_t MAX_TRANSFERS = 65536;

  struct Device : DriveMedia {
    uint64_t imageSize = 0;
    int busyFrames = 0;
    bool busyWrite = false;
    double lastTransfer = -1.0;
    bool lastTransferWrite = false;
    // The image's ProDOS volume, summarised after insertion and again after
    // writes, at most once a second.
    VolumeSummary volume;
    bool volumeStale = true;
    double volumeTime = -1.0;
    std::array<float, CELLS> readHeat{};
    std::array<float, CELLS> writeHeat{};
    std::array<uint16_t, STEPS> readHistory{};
    std::array<uint16_t, STEPS> writeHistory{};
  };

  HardDrives(Emulation& emulation, Platform& platform, std::string mediaRoot);
  ~HardDrives();
  HardDrives(const HardDrives&) = delete;
  HardDrives& operator=(const HardDrives&) = delete;

  void restore();
  void update();
  // The frame's work with an explicit clock.
  void update(double now);
  void draw(bool* open);
  bool hasImage(int device) const { return holds(device); }
  void machineChanged() override;
  void syncWithMachine() override;

  void insertImage(int device, const std::string& name, const std::vector<uint8_t>& bytes, bool remember,
                   const std::string& path) override;
  void clearDevice(int device);
  void eject(int device) override;

  // Whether the system running on the machine has used the device since the
  // machine was started or reset: it holds the volume's state in memory
  // until then, so another image there is taken for the same volume.
  bool usedByMachine(int device) const;
  // A file that names no device goes to an empty one, else to one the
  // running system has not used.
  int dropTarget() const override;
  std::string waitEnds() const override { return "once the Apple II is reset or switched off"; }
  InUseWords inUseWords(int device) const override;

  void watchTransfers(SmartPortCard* card, uint64_t build);
  void applyTransfers(double now);
  // Under the machine lock: the summaries that are due, from the watched card.
  void readVolumes(double now);
  static uint32_t blocksOf(const Device& device);

  std::array<Device, 2> devices;
  bool smartPortPresent = false;
  std::string slotLabel;
  SmartPortCard* watchedCard = nullptr;
  uint64_t watchedBuild = 0;
  std::vector<TransferRecord> transfers;
  int64_t lastStep = -1;
  double lastDecay = 0.0;
  // The clock of the last update.
  double updatedAt = 0.0;

 private:
  void drawHeader();
  void drawDevice(int device);

 protected:
  DriveMedia& media(int device) override { return devices[size_t(device)]; }
  const DriveMedia& media(int device) const override { return devices[size_t(device)]; }
  bool isModified(host::MachineHost& host, int device) override;
  std::vector<uint8_t> exportDisk(host::MachineHost& host, int device) override;
  std::optional<std::vector<std::pair<size_t, size_t>>> changedRanges(host::MachineHost& host, int device) override;
  void markSaved(host::MachineHost& host, int device) override;
  bool isWriteProtected(host::MachineHost& host, int device) override;
  void setWriteProtected(host::MachineHost& host, int device, bool on) override;
  bool isInserted(host::MachineHost& host, int device) override;
  void takeOut(host::MachineHost& host, int device) override;
  std::string machineFileName(host::MachineHost& host, int device) override;
  void forget(int device) override { clearDevice(device); }
  uint64_t quietTime(host::MachineHost& host, int device) override { return host.blockImageQuietTime(device); }
  // No quiet moment is safe while the system uses the device: the question
  // comes at once.
  bool inUse(int device) override { return usedByMachine(device); }
  bool inUseBy(host::MachineHost& host, int device) override;
  PutIn putIn(host::MachineHost& host, int device, const std::string& name, const std::vector<uint8_t>& bytes) override;
  void tookIn(int device, const std::string& name, const std::vector<uint8_t>& bytes, bool remember,
              const std::string& path, const PutIn& put) override;
  double askAfter() const override { return 0.0; }
  std::string suggestedName(int device) const override;
};

// What an occupied device card shows of its volume, worked out without a
// window.
struct VolumeSection {
  float used = 0.0f;        // the fraction of the volume in use, 0 when unknown
  bool nearlyFull = false;  // drawn in orange from 90 % on
  std::string left;         // "3 items  ·  120 KB free", or "Not a ProDOS volume"
  std::string right;        // "57% used", or "280 blocks"
};
VolumeSection volumeSection(const VolumeSummary& volume);
// The card's title: the volume's name when it is ProDOS, else the image's
// name without its extension; "Device N" while empty.
std::string deviceTitle(const HardDrives::Device& device, int index);
// The tooltip of one usage-map cell: its block range, and how full it is;
// empty for a cell that shows no block.
std::string cellTooltip(const HardDrives::Device& device, int cell);
// A usage-map cell's colour from the theme's text colour: shaded by use,
// then lit green by reads and red by writes.
ImVec4 cellColour(const HardDrives::Device& device, int cell, ImVec4 text, bool dark);

}  // namespace k7m::native
