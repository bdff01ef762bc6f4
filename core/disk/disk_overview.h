#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "core/disk/disk_image.h"
#include "core/disk/track_analysis.h"

// Self-describing records of a disk for the drive panels and the disk
// inspector: the "DINS" overview (160 rows of columns around a revolution:
// what passes under the head, its sector and the mean flux cell length) and
// the "DTRK" detail of one track. Both read the image and change nothing.
// The overview counts a sector bad only once the drive has passed it whole:
// the one a 5.25-inch head is inside (a write caught half done) is not.
namespace k7m::inspect {

inline constexpr int OVERVIEW_ROWS = 160;
inline constexpr int OVERVIEW_MIN_WIDTH = 16;
inline constexpr int OVERVIEW_MAX_WIDTH = 2048;
inline constexpr int DETAIL_MAX_WIDTH = 8192;

// A 5.25-inch disk: row i is quarter track i.
std::vector<uint8_t> buildOverview(DiskImage& image, int width);
// One side of a 3.5-inch disk: rows 2t and 2t + 1 both show track t.
std::vector<uint8_t> buildOverview35(DiskImage& image, int side, int width);
// One quarter track of a 5.25-inch disk in full.
std::vector<uint8_t> buildTrackDetail(DiskImage& image, int quarterTrack, int width);

// The overview of one disk built again and again as the disk changes: a
// stored track whose bits are those of the last build keeps its row, and only
// the tracks that changed are analysed again. The records it gives are those
// the functions above give.
class OverviewRows {
 public:
  // side -1: a 5.25-inch disk; 0 or 1: that side of a 3.5-inch disk, whose
  // other side keeps its rows meanwhile.
  std::vector<uint8_t> build(DiskImage& image, int side, int width);
  // Tracks analysed by the last build.
  int analysed() const { return analysedTracks; }

 private:
  struct Track {
    DiskImage::TrackView view;
    std::vector<uint8_t> row;
    // A sector was under the head and not counted.
    bool passing = false;
  };
  std::map<int, Track> tracks;
  int builtSide = -2;
  int builtWidth = 0;
  int analysedTracks = 0;
};

}  // namespace k7m::inspect
