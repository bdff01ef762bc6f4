/*
 * Works out from the drive state which track is shown and which tracks have to be read, then keeps
 * the results for drawing. update comes first and does no reading itself; when it answers true,
 * readTracks fills detail and the ring cache. The paint methods turn the overview and the cached
 * rings into textures, and dirty marks the zoomed picture as out of date. The wanted list is
 * filled while the platter is drawn, so a ring asked for in one frame is read in a later one.
 */
#include "app/media/disk_inspector.h"

#include <algorithm>
#include <array>

namespace k7m::native {

namespace {

constexpr double HEAD_REST = 0.3;     // seconds the head rests before the view follows
constexpr double REREAD_GAP = 0.5;    // at most two re-reads a second while the disk changes
constexpr size_t CACHE_LIMIT = 96;
constexpr int READS_PER_UPDATE = 8;
constexpr float MIN_TEXT = 0.78f;
constexpr float MAX_TEXT = 2.0f;

}  // namespace

DiskInspector::DiskInspector(Platform& platform) : platform(platform) {}

DiskInspector::~DiskInspector() {
  if (platform.destroyTexture) {
    if (platterTexture) platform.destroyTexture(platterTexture);
    if (viewTexture) platform.destroyTexture(viewTexture);
  }
}

std::string DiskInspector::ringName(int ring) const {
  // Two rings make one 3.5-inch track here, so ring 35 is named track 17.
  if (disk.is35) return std::to_string(ring / 2) + ", side " + std::to_string(disk.side);
  return trackLabel(ring);
}

void DiskInspector::fitPlatter() {
  view = PlatterView{};
  wanted.clear();
  dirty = true;
}

void DiskInspector::zoomPane(float factor) { textScale = std::clamp(textScale * factor, MIN_TEXT, MAX_TEXT); }

bool DiskInspector::update(const InspectedDisk& in, double now) {
  disk = in;
  if (disk.drive == lastDrive) {
    if (disk.headRing != lastHeadRing) {
      lastHeadRing = disk.headRing;
      headMovedAt = now;
    }
  } else {
    lastDrive = disk.drive;
    follow = true;
    stripRing = -1;
    lastHeadRing = -1;
    shownRing = disk.headRing;
    fitPlatter();
    if (disk.headRing != -1) {
      lastHeadRing = disk.headRing;
      headMovedAt = now;
    }
  }

  if (!disk.hasDisk) {
    detail = noTrack();
    // Forgetting the drive makes the next disk count as elsewhere, so its track is asked for at
    // once, without waiting out REREAD_GAP.
    detailDrive = -1;
    if (!rings.empty()) dirty = true;
    rings.clear();
    cacheDrive = -1;
    detailWanted = false;
    return false;
  }
  if (follow && now - headMovedAt >= HEAD_REST) shownRing = disk.headRing;

  const bool elsewhere = disk.drive != detailDrive || disk.side != detailSide || detail.quarterTrack != shownRing;
  const bool changed = disk.contentVersion != detailVersion && now - detailReadAt >= REREAD_GAP;
  if (elsewhere || changed) {
    detailWanted = true;
    detailDrive = disk.drive;
    detailSide = disk.side;
    detailVersion = disk.contentVersion;
    detailReadAt = now;
  }

  if (disk.drive != cacheDrive || disk.side != cacheSide ||
      (disk.contentVersion != cacheVersion && now - cacheResetAt >= REREAD_GAP)) {
    rings.clear();
    cacheDrive = disk.drive;
    cacheSide = disk.side;
    cacheVersion = disk.contentVersion;
    cacheResetAt = now;
    dirty = true;
  }
  // Rings still on the wanted list survive the trim, so the ones in view are not read again.
  if (rings.size() > CACHE_LIMIT) {
    for (auto it = rings.begin(); it != rings.end();)
      it = std::find(wanted.begin(), wanted.end(), it->first) == wanted.end() ? rings.erase(it) : std::next(it);
  }
  if (detailWanted) return true;
  return std::any_of(wanted.begin(), wanted.end(), [this](int ring) { return !rings.count(ring); });
}

void DiskInspector::readTracks(const RingReader& read) {
  if (!read) return;
  if (detailWanted) {
    detail = read(shownRing);
    // The result is stamped with the ring asked for, whatever the reader filled in. update
    // compares this number with shownRing and would ask again each frame if they differed.
    detail.quarterTrack = shownRing;
    detailWanted = false;
    if (selectedSector >= int(detail.sectors.size())) selectedSector = 0;
  }
  int reads = 0;
  for (int ring : wanted) {
    if (rings.count(ring)) continue;
    // The shown track's read above is not counted. With 48 rings missing, the view fills in over
    // six calls.
    if (reads == READS_PER_UPDATE) break;
    rings[ring] = makeRing(read(ring));
    ++reads;
    dirty = true;
  }
}

void DiskInspector::paintPlatterTexture() {
  if (platterValid && platterDrive == disk.drive && platterSide == disk.side &&
      platterVersion == disk.overviewVersion && platterMode == int(mode))
    return;
  if (platterTexture && platform.destroyTexture) platform.destroyTexture(platterTexture);
  platterTexture = 0;
  platterDrive = disk.drive;
  platterSide = disk.side;
  platterVersion = disk.overviewVersion;
  platterMode = int(mode);
  // Set before the early return, so having no texture is remembered too, until one of the keys
  // changes.
  platterValid = true;
  dirty = true;
  if (!disk.hasDisk || !platform.createTexture) return;
  std::vector<uint8_t> rgba;
  paintPlatter(rgba, 800, disk.overview, mode, PlatterView{}, {}, recording());
  platterTexture = platform.createTexture(rgba.data(), 800, 800);
}

std::array<const Ring*, PLATTER_ROWS> DiskInspector::cachedRingTable() const {
  std::array<const Ring*, PLATTER_ROWS> table{};
  // The pointers lead into rings and hold until that entry is erased.
  for (const auto& [ring, data] : rings)
    if (ring >= 0 && ring < PLATTER_ROWS) table[size_t(ring)] = &data;
  return table;
}

void DiskInspector::paintView(int size) {
  std::vector<uint8_t> rgba;
  paintPlatter(rgba, size, disk.overview, mode, view, cachedRingTable(), recording());
  if (viewTexture && platform.destroyTexture) platform.destroyTexture(viewTexture);
  viewTexture = platform.createTexture ? platform.createTexture(rgba.data(), size, size) : 0;
  viewSize = size;
  dirty = false;
}

}  // namespace k7m::native
