#pragma once

#include <cstdint>
#include <vector>

#include "core/disk/disk_image.h"

// Self-describing records of a disk for the drive panels and the disk
// inspector: the "DINS" overview (160 rows of columns around a revolution:
// what passes under the head, its sector and the mean flux cell length) and
// the "DTRK" detail of one track. Both read the image and change nothing.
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

}  // namespace k7m::inspect
