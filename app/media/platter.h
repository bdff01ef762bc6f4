#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/disk/disk_image.h"
#include "core/disk/track_analysis.h"

namespace k7m::native {

constexpr int PLATTER_ROWS = 160;

struct OverviewTrack {
  bool present = false;
  bool flux = false;
  bool thirteenSector = false;
  int track = -1;
  int sectors = 0;
  int good = 0;
  int badAddress = 0;
  int badData = 0;
  uint32_t bits = 0;
  std::vector<uint8_t> kinds;
  std::vector<uint8_t> sectorOf;
  std::vector<uint8_t> timing;
};

struct Overview {
  int width = 0;
  std::vector<OverviewTrack> tracks;
};

struct DiskSummary {
  int tracks = 0;
  int sectors = 0;
  int good = 0;
  int bad = 0;
  int fluxTracks = 0;
  int blankTracks = 0;
  std::string format = "Empty";
};

struct TrackDetail {
  int quarterTrack = 0;
  bool present = false;
  bool flux = false;
  int track = -1;
  uint32_t bits = 0;
  std::vector<inspect::Nibble> nibbles;
  std::vector<inspect::Sector> sectors;
  std::vector<uint8_t> bitData;
  std::vector<uint8_t> timing;
};

struct Ring {
  TrackDetail detail;
  std::vector<uint8_t> kindAt;
  std::vector<uint8_t> nibbleStart;
};

struct PlatterView {
  double zoom = 1.0;
  double centreX = 0.0;
  double centreY = 0.0;
  double rotation = 0.0;
};

enum class PlatterMode : int { Structure = 0, Timing = 1 };

// Reads a "DINS" overview record; at most 160 rows, as many as the painter shows.
std::optional<Overview> parseOverview(const std::vector<uint8_t>& record);
DiskSummary summariseDisk(const Overview& overview);
TrackDetail readTrackDetail(DiskImage& image, int quarterTrack, inspect::Recording recording);
Ring makeRing(TrackDetail detail);
std::string trackLabel(int quarterTrack);
std::string kindName(uint8_t kind);
uint32_t nibbleAtCell(const std::vector<inspect::Nibble>& nibbles, uint32_t bit);
// The first nibble a view that starts at `bit` shows: the one covering it,
// or the track's first nibble when the bit lies before that nibble's start
// (the last nibble, which wraps round into those bits, is shown at the end).
uint32_t firstNibbleFrom(const std::vector<inspect::Nibble>& nibbles, uint32_t bit);

namespace platter {
int quarterTrackAt(float radius);
float radiusOf(int quarterTrack);
}  // namespace platter

uint32_t kindColour(uint8_t kind);
// Timing is coloured against the drive's own nominal cell: 3.91 us on a
// 5.25-inch disk, 2 us on a 3.5-inch disk.
uint32_t timeColour(uint8_t timing, inspect::Recording recording = inspect::Recording::FiveInch);
uint32_t tileColour(uint8_t kind, uint8_t timing, bool flux, PlatterMode mode,
                    inspect::Recording recording = inspect::Recording::FiveInch);
bool wantsDarkText(uint32_t colour);

// One swatch of the platter's legend: nibble kinds in Structure mode; fast,
// nominal and slow cells of the drive's own timing in Timing mode.
struct LegendEntry {
  uint32_t colour;
  const char* label;
};
std::vector<LegendEntry> legendEntries(PlatterMode mode, inspect::Recording recording);

// A nibble's value written on its ring in a zoomed view: the centre of the
// text in pixels, and whether the tile under it wants dark text.
struct RingLabel {
  float x;
  float y;
  uint8_t value;
  bool darkText;
};

// Where a zoomed view lies on the screen: the pixel that shows the view's
// centre, pixels per platter unit, and half the side of its square.
struct ViewPlacement {
  float centreX;
  float centreY;
  float scale;
  float half;
};

// The text size of the values on rings `ringWidth` pixels wide; 0 while the
// rings are too narrow to carry them.
float ringLabelSize(float ringWidth);
// The values on the rings named in `shown` that are read in detail, for a
// text of `labelWidth` pixels ("FF" at the label size): each nibble wide
// enough for it, on the outer part of its ring at the angle of its middle
// bit, unless that lies more than 20 pixels outside the view's square.
std::vector<RingLabel> ringLabels(const std::array<const Ring*, PLATTER_ROWS>& rings, const std::vector<int>& shown,
                                  const PlatterView& view, const ViewPlacement& placement, float labelWidth,
                                  PlatterMode mode, inspect::Recording recording);

void paintPlatter(std::vector<uint8_t>& rgba, int size, const Overview* overview, PlatterMode mode,
                  const PlatterView& view, const std::array<const Ring*, PLATTER_ROWS>& rings,
                  inspect::Recording recording = inspect::Recording::FiveInch);

}  // namespace k7m::native
