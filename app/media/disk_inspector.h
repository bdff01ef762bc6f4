#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/platform/platform.h"
#include "app/media/platter.h"

namespace k7m::native {

// What a floppy drive panel tells its inspector about the drive shown, every frame.
struct InspectedDisk {
  int drive = -1;
  int side = 0;
  bool is35 = false;
  bool hasDisk = false;
  std::string title;
  std::string subtitle;
  std::string status;
  int headRing = -1;
  double rotation = 0.0;
  double spin = 0.0;
  bool motorOn = false;
  bool writing = false;
  int contentVersion = 0;
  int overviewVersion = 0;
  const Overview* overview = nullptr;  // the panel's, valid for the frame
};

// Shows what is physically recorded on the disk in one drive: the platter,
// the legend, the shown track's sectors, bytes and nibbles, and its bit cells.
class DiskInspector {
 public:
  using RingReader = std::function<TrackDetail(int ring)>;

  explicit DiskInspector(Platform& platform);
  ~DiskInspector();
  DiskInspector(const DiskInspector&) = delete;
  DiskInspector& operator=(const DiskInspector&) = delete;

  // Takes the frame's drive state; answers whether readTracks is wanted. The
  // panel calls it under the machine lock and, when it answers yes, copies
  // the image there.
  bool update(const InspectedDisk& disk, double now);
  // Reads the tracks update asked for, from the panel's copy of the image,
  // once the lock is given back.
  void readTracks(const RingReader& read);
  void draw(const InspectedDisk& disk, float width);
  std::string ringName(int ring) const;
  void fitPlatter();
  void zoomPane(float factor);
  void zoomPaneFromWheel();

  // Read-outs of the state the panes draw from.
  int shownRingNow() const { return shownRing; }
  bool following() const { return follow; }
  const TrackDetail& shownDetail() const { return detail; }
  size_t cachedRings() const { return rings.size(); }
  float paneTextScale() const { return textScale; }
  const PlatterView& platterView() const { return view; }

 private:
  static TrackDetail noTrack() {
    TrackDetail t;
    t.quarterTrack = -1;
    return t;
  }
  // The cached rings by ring number, null where a ring is not cached.
  std::array<const Ring*, PLATTER_ROWS> cachedRingTable() const;
  void paintPlatterTexture();
  void paintView(int size);
  void drawPlatter(float x, float y, float size);
  void drawLegend(float width);
  void drawTrackSummary(float width);
  void drawSectorChips(float width);
  void drawSectorBytes(float width, float height);
  void drawNibbles(float width, float height);
  void drawStrip(float width);
  inspect::Recording recording() const {
    return disk.is35 ? inspect::Recording::ThreeAndHalfInch : inspect::Recording::FiveInch;
  }

  Platform& platform;
  InspectedDisk disk;
  int lastDrive = -1;
  int shownRing = 0;
  bool follow = true;
  int lastHeadRing = -1;
  double headMovedAt = 0.0;
  PlatterMode mode = PlatterMode::Structure;
  int pane = 0;
  float textScale = 0.78f;
  int selectedSector = 0;
  TrackDetail detail = noTrack();
  bool detailWanted = false;
  int detailDrive = -1;
  int detailSide = -1;
  int detailVersion = 0;
  double detailReadAt = -1.0;
  double stripStart = 0.0;
  double stripSpan = 0.0;
  bool stripWhole = true;
  int stripRing = -1;
  uint64_t platterTexture = 0;
  int platterDrive = -1;
  int platterSide = -1;
  int platterVersion = 0;
  int platterMode = 0;
  bool platterValid = false;
  PlatterView view;
  uint64_t viewTexture = 0;
  int viewSize = 0;
  bool dirty = true;
  std::map<int, Ring> rings;
  std::vector<int> wanted;
  int cacheDrive = -1;
  int cacheSide = -1;
  int cacheVersion = 0;
  double cacheResetAt = -1.0;
};

}  // namespace k7m::native
