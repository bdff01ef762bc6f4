/*
 * Puts the three drive panels of one controller behind a single object, so callers need not know
 * which kind of drive holds a disk. Many calls go through list() and either pass an order to each
 * panel in turn or join the panels' answers into one vector, in list order. The constructor also
 * makes the panels known to each other. Writing over a file involves two calls: holderOfFile names
 * the disk in the way, and letGoOfFile gets it out of its drive before the caller's work runs.
 */
#include "app/media/media_panels.h"

namespace k7m::native {

MediaPanels::MediaPanels(Emulation& emulation, Platform& platform, const std::string& mediaFolder)
    : diskDrives(std::make_unique<DiskDrives>(emulation, platform, mediaFolder)),
      hardDrives(std::make_unique<HardDrives>(emulation, platform, mediaFolder)),
      disk35Drives(std::make_unique<Disk35Drives>(emulation, platform, mediaFolder)) {
  // One file is in one drive of any kind at most.
  const std::array<DrivePanelCore*, 3> panels = list();
  // Each panel's siblings include the panel itself. They are plain pointers to what the three
  // unique_ptrs own, so a panel exchanged later would have to be entered here again.
  for (DrivePanelCore* panel : panels) panel->siblings.assign(panels.begin(), panels.end());
}

std::array<DrivePanelCore*, 3> MediaPanels::list() const {
  return {diskDrives.get(), hardDrives.get(), disk35Drives.get()};
}

DrivePanelCore* MediaPanels::panelFor(DriveKind kind) const {
  // No default label, so a compiler can warn when a new kind is left out. DriveKind::None ends in
  // nullptr, which callers have to expect.
  switch (kind) {
    case DriveKind::FiveInch:
      return diskDrives.get();
    case DriveKind::ThreeAndAHalfInch:
      return disk35Drives.get();
    case DriveKind::SmartPort:
      return hardDrives.get();
    case DriveKind::None:
      break;
  }
  return nullptr;
}

std::vector<std::string> MediaPanels::waitingDisks() const {
  std::vector<std::string> lines;
  for (DrivePanelCore* panel : list())
    for (std::string& line : panel->waitingDisks()) lines.push_back(std::move(line));
  return lines;
}

std::vector<std::string> MediaPanels::unsaved() const {
  std::vector<std::string> names;
  for (DrivePanelCore* panel : list())
    for (std::string& name : panel->unsavedDisks()) names.push_back(std::move(name));
  return names;
}

std::vector<std::string> MediaPanels::heldBack() const {
  std::vector<std::string> names;
  // Asked drive by drive, 0 and 1, since the panel answers this for a single drive.
  for (DrivePanelCore* panel : list())
    for (int drive = 0; drive < 2; ++drive)
      if (panel->heldBack(drive)) names.push_back(panel->shownName(drive));
  return names;
}

void MediaPanels::writeBackAll() {
  for (DrivePanelCore* panel : list()) panel->writeBackAll();
}

std::vector<std::string> MediaPanels::finishWrites() {
  std::vector<std::string> leftOut;
  // The panels finish one after the other, so any time they spend waiting adds up.
  for (DrivePanelCore* panel : list())
    for (std::string& line : panel->finishWrites()) leftOut.push_back(std::move(line));
  return leftOut;
}

std::vector<std::string> MediaPanels::stillWriting() const {
  std::vector<std::string> lines;
  for (DrivePanelCore* panel : list())
    for (std::string& line : panel->stillWriting()) lines.push_back(std::move(line));
  return lines;
}

std::vector<std::string> MediaPanels::unwritten() const {
  std::vector<std::string> lines;
  for (DrivePanelCore* panel : list())
    for (std::string& line : panel->unwritten()) lines.push_back(std::move(line));
  return lines;
}

void MediaPanels::keepChangesBeforeLoad() {
  for (DrivePanelCore* panel : list()) panel->keepChangesBeforeLoad();
}

void MediaPanels::syncWithMachine() {
  for (DrivePanelCore* panel : list()) panel->syncWithMachine();
}

void MediaPanels::machineChanged() {
  for (DrivePanelCore* panel : list()) panel->machineChanged();
}

void MediaPanels::update(double now) {
  diskDrives->update(now);
  hardDrives->update(now);
  disk35Drives->update(now);
}

void MediaPanels::hover(std::optional<ImVec2> point) {
  diskDrives->hover = point;
  hardDrives->hover = point;
  disk35Drives->hover = point;
}

std::vector<std::string> MediaPanels::insertedPaths() const {
  std::vector<std::string> paths;
  for (DrivePanelCore* panel : list())
    for (std::string& path : panel->insertedPaths()) paths.push_back(std::move(path));
  return paths;
}

std::string MediaPanels::holderOfFile(const std::string& path) const {
  const std::optional<FileStamp> stamp = fileStamp(path);
  // Without a stamp there is nothing to compare, so a file that has none counts as held by nobody.
  if (!stamp) return {};
  // The answer names its panel as well as the drive, so the wording below comes from that panel
  // and not from diskDrives.
  const auto [panel, drive] = diskDrives->holderOf(*stamp);
  // The drive whose own save chose the file writes it itself.
  if (panel == nullptr || panel->savingFrom == drive) return {};
  return "the " + std::string(panel->wording.thing) + " in " + panel->where(drive);
}

void MediaPanels::letGoOfFile(const std::string& path, std::function<void()> then) {
  // The save panel that chose the file is down: its answer waits for this.
  for (DrivePanelCore* panel : list()) panel->savingFrom = -1;
  const std::optional<FileStamp> stamp = fileStamp(path);
  const auto [panel, drive] = stamp ? diskDrives->holderOf(*stamp) : std::pair<DrivePanelCore*, int>{nullptr, 0};
  // Nobody holds the file, so the work runs before this call returns. An empty function is skipped
  // because calling one would throw.
  if (panel == nullptr) {
    if (then) then();
    return;
  }
  // The callback may outlive this call, so it keeps its own copies of the panel pointer and drive
  // number and takes over `then`.
  panel->replace(drive, [panel, drive, then = std::move(then)] {
    // The disk leaves first: `then` may write the file and must not find it still in a drive.
    panel->eject(drive);
    if (then) then();
  });
}

// Only the two floppy panels are asked; hard drives have no part in this answer.
bool MediaPanels::plattersTurnInSight() const {
  return diskDrives->platterTurnsInSight() || disk35Drives->platterTurnsInSight();
}

}  // namespace k7m::native
