#include <algorithm>
#include <cstdint>

#include <gtest/gtest.h>

#include "core/disk/disk_image.h"
#include "core/disk/woz_disk_image.h"

// The head stepper: four magnets a half track apart, and a head that stops
// wherever the magnets on pull it, between two poles included.

namespace {

using namespace k7m;

// Where each set of magnets on pulls the head, in quarter tracks within the
// stepper's cycle of eight (magnet m's pole at 2m); -1 where nothing pulls.
struct Pull {
  uint8_t magnets;  // bit m: magnet m on
  int place;
};
constexpr Pull PULLS[] = {
    {0b0000, -1},                                          // none
    {0b0001, 0},  {0b0010, 2},  {0b0100, 4}, {0b1000, 6},  // one: its pole
    {0b0011, 1},  {0b0110, 3},  {0b1100, 5}, {0b1001, 7},  // two neighbours: halfway
    {0b0101, -1}, {0b1010, -1},                            // two opposite: they cancel
    {0b0111, 2},  {0b1110, 4},  {0b1101, 6}, {0b1011, 0},  // three: the middle one's pole
    {0b1111, -1},                                          // all four cancel
};

TEST(DiskStepper, EveryMagnetSetFromEveryQuarterTrackStopsAtTheNearestPlaceItPulls) {
  for (const int last : {WozDiskImage::MAX_QUARTER_TRACK, 139}) {
    for (const Pull& pull : PULLS) {
      for (int from = 0; from <= last; ++from) {
        // The place within three quarter tracks either way; one four away
        // pulls both ways at once and the head stays.
        int expected = from;
        if (pull.place >= 0) {
          for (int offset = -3; offset <= 3; ++offset) {
            if (((from + offset) % 8 + 8) % 8 == pull.place) expected = std::clamp(from + offset, 0, last);
          }
        }
        EXPECT_EQ(DiskImage::stepHead(pull.magnets, from, last), expected)
            << "magnets " << int(pull.magnets) << " from " << from << " (last " << last << ")";
      }
    }
  }
}

}  // namespace
