#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// Group code recording of 16-sector 5.25-inch disks as DOS 3.3 and ProDOS
// write them: 6-and-2 data fields, 4-and-4 address fields and sector orders.
namespace k7m::GCR {

// The 64 valid disk bytes of the 6-and-2 code, ascending.
inline constexpr uint8_t ENCODE_6_AND_2[64] = {
    0x96, 0x97, 0x9A, 0x9B, 0x9D, 0x9E, 0x9F, 0xA6, 0xA7, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB2, 0xB3,
    0xB4, 0xB5, 0xB6, 0xB7, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xCB, 0xCD, 0xCE, 0xCF, 0xD3,
    0xD6, 0xD7, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF, 0xE5, 0xE6, 0xE7, 0xE9, 0xEA, 0xEB, 0xEC,
    0xED, 0xEE, 0xEF, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF};

namespace detail {
constexpr std::array<uint8_t, 256> invert6and2() {
  std::array<uint8_t, 256> table{};
  for (auto& entry : table) entry = 0xFF;
  for (int i = 0; i < 64; ++i) table[ENCODE_6_AND_2[i]] = static_cast<uint8_t>(i);
  return table;
}
inline constexpr std::array<uint8_t, 256> DECODE_TABLE = invert6and2();
}  // namespace detail

// The 6-bit value of each disk byte, $FF for bytes outside the code.
inline constexpr const uint8_t* DECODE_6_AND_2 = detail::DECODE_TABLE.data();

inline constexpr uint8_t SYNC_BYTE = 0xFF;
inline constexpr uint8_t ADDR_PROLOGUE[3] = {0xD5, 0xAA, 0x96};
inline constexpr uint8_t ADDR_EPILOGUE[3] = {0xDE, 0xAA, 0xEB};
inline constexpr uint8_t DATA_PROLOGUE[3] = {0xD5, 0xAA, 0xAD};
inline constexpr uint8_t DATA_EPILOGUE[3] = {0xDE, 0xAA, 0xEB};

// Entry p: the 256-byte piece of a DOS-order track that physical sector p carries.
inline constexpr int DOS_PHYSICAL_TO_LOGICAL[16] = {0, 7, 14, 6, 13, 5, 12, 4, 11, 3, 10, 2, 9, 1, 8, 15};
// Entry p: the piece of a ProDOS-order track that physical sector p carries.
inline constexpr int PRODOS_PHYSICAL_TO_LOGICAL[16] = {0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15};
// Piece j of a ProDOS-order track is piece (entry j) of the same track in DOS
// order; the table is its own inverse.
inline constexpr uint8_t PRODOS_TO_DOS_SECTOR[16] = {0, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 15};

inline constexpr size_t ENCODED_SECTOR_SIZE = 343;
inline constexpr size_t BUILT_SECTOR_SIZE = 383;

// 4-and-4: the odd bits, then the even bits, each padded with ones.
inline constexpr uint8_t encode4and4High(uint8_t v) { return static_cast<uint8_t>((v >> 1) | 0xAA); }
inline constexpr uint8_t encode4and4Low(uint8_t v) { return static_cast<uint8_t>(v | 0xAA); }
inline constexpr uint8_t decode4and4(uint8_t a, uint8_t b) {
  return static_cast<uint8_t>(((a << 1) & 0xAA) | (b & 0x55));
}

// 256 bytes in, 342 data disk bytes and the checksum byte out.
std::vector<uint8_t> encode6and2(const uint8_t* data);
// Same, into a caller's 343-byte buffer (no allocation on the track builder's path).
void encode6and2(const uint8_t* data, uint8_t* out);
// 343 disk bytes in, 256 bytes out. Fails on any byte outside the code among
// the first 342; the checksum byte is looked at only when verifyChecksum is set.
bool decode6and2(const uint8_t* nibbles, uint8_t* out, bool verifyChecksum);
// One sector as plain disk bytes (no sync marks): 383 bytes.
std::vector<uint8_t> buildSector(uint8_t volume, uint8_t track, uint8_t sector, const uint8_t* data);

}  // namespace k7m::GCR
