#pragma once

#include <cstdint>

namespace k7m {

// The page tables of an 8-bit memory map, 256 pages of 256 bytes each way:
// a page that holds plain memory points at it, a null page has side effects
// and takes the map's own path. One block, so that a processor reaches both
// through one pointer.
struct PageTables {
  const uint8_t* read[256] = {};
  uint8_t* write[256] = {};
};

}  // namespace k7m
