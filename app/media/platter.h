#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/disk/disk_image.h"
#include "core/disk/track_analysis.h"

namespace k7m::native {

constexpr int kPlatterRows = 160;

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

void paintPlatter(std::vector<uint8_t>& rgba, int size, const Overview* overview, PlatterMode mode,
                  const PlatterView& view, const std::array<const Ring*, kPlatterRows>& rings,
                  inspect::Recording recording = inspect::Recording::FiveInch);

}  // namespace k7m::native
