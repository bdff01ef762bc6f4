#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The Apple 3.5-inch disk format: 80 tracks a side in five speed zones of
// sixteen tracks (12, 11, 10, 9 and 8 sectors), 524-byte sectors (12 tag
// bytes and 512 data bytes) written as 703 disk bytes of the 6-and-2 code
// with three running checksums.
namespace k7m::GCR35 {

inline constexpr int TRACKS = 80;
inline constexpr int MAX_SECTORS = 12;
inline constexpr size_t TAG_BYTES = 12;
inline constexpr size_t BLOCK_BYTES = 512;
inline constexpr size_t SECTOR_BYTES = TAG_BYTES + BLOCK_BYTES;  // 524
inline constexpr size_t ENCODED_SECTOR_BYTES = 703;

// Sectors on a track (0 outside 0-79).
int sectorsOnTrack(int track);
int blockCount(int sides);
// The block holding a sector, or -1 outside the disk. Track-major, then
// side, then sector.
int blockFor(int track, int side, int sector, int sides);

// The 6-bit value of a disk byte, $FF for bytes outside the code.
const uint8_t* decodeTable();
inline uint8_t decodeNibble(uint8_t byte) { return decodeTable()[byte]; }

void encodeSector(const uint8_t* sector524, uint8_t* out703);
// False on a byte outside the code (nothing written) or on a checksum
// mismatch (the 524 bytes are written all the same).
bool decodeSector(const uint8_t* in703, uint8_t* sector524);

// The whole track from block data (blockCount(sides) blocks); returns its
// length in bits. A track or side outside the disk gives an empty track.
uint32_t encodeTrack(const uint8_t* blocks, int track, int side, int sides, std::vector<uint8_t>& bits);
// Every sector of the track that decodes with good checksums goes into its
// block; returns the number of distinct sectors decoded.
int decodeTrack(const uint8_t* bits, uint32_t bitCount, int track, int side, int sides, uint8_t* blocks);

}  // namespace k7m::GCR35
