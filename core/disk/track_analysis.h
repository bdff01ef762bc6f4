#pragma once

#include <array>
#include <cstdint>
#include <vector>

// One track's bits read the way a disk controller would: framed into disk
// bytes, searched for address and data fields (5.25-inch 16- and 13-sector
// or 3.5-inch GCR), checked, and every disk byte labelled with what it is.
namespace k7m::inspect {

enum class Recording : int {
  FiveInch = 0,
  ThreeAndHalfInch = 1,
};

// What a disk byte is; BAD_CHECKSUM is added to the kind of a field whose
// checksum failed.
enum NibbleKind : uint8_t {
  KIND_UNREAD = 0,
  KIND_SYNC = 1,
  KIND_ADDRESS_PROLOGUE = 2,
  KIND_ADDRESS_FIELD = 3,
  KIND_ADDRESS_EPILOGUE = 4,
  KIND_DATA_PROLOGUE = 5,
  KIND_DATA_FIELD = 6,
  KIND_DATA_EPILOGUE = 7,
  KIND_UNKNOWN = 8,
  KIND_NOISE = 9,
  KIND_BAD_CHECKSUM = 0x80,
};

enum DataStatus : uint8_t {
  DATA_NONE = 0,
  DATA_GOOD = 1,
  DATA_BAD_CHECKSUM = 2,
  DATA_NOT_DECODED = 3,
};

inline constexpr uint8_t NO_SECTOR = 255;

struct Nibble {
  uint32_t position = 0;  // bit index of its first 1 bit
  uint8_t value = 0;
  uint8_t kind = KIND_UNREAD;
  uint8_t sectorIndex = NO_SECTOR;
  uint8_t length = 0;  // bits to the next disk byte, at most 255
};

struct Sector {
  uint8_t volume = 0;  // 3.5-inch: the side
  uint8_t track = 0;
  uint8_t sector = 0;
  uint8_t format = 0;  // 5.25-inch: 16 or 13; 3.5-inch: the zone's sector count
  bool addressOk = false;
  uint8_t dataStatus = DATA_NONE;
  uint32_t addressNibble = 0;
  uint32_t dataNibble = 0;
  std::array<uint8_t, 256> data{};
};

struct TrackAnalysis {
  uint32_t bitCount = 0;
  std::vector<Nibble> nibbles;
  std::vector<Sector> sectors;
};

// Bits packed most significant bit first.
TrackAnalysis analyzeTrack(const uint8_t* bits, uint32_t bitCount, Recording recording);

}  // namespace k7m::inspect
