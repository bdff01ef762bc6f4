/*
 * Converts 256-byte sectors to 6-and-2 disk bytes and back, and assembles whole sectors with their
 * address fields. Encoding splits each byte into its top six bits and its low two, then chains the
 * 342 values by XOR. Decoding undoes the chain with a running XOR and rejoins the parts. No state
 * is kept between calls.
 */
#include "core/disk/gcr.h"

#include <cstring>

namespace k7m::GCR {

namespace {
// DOS stores the two low bits of each byte swapped.
inline uint8_t swappedPair(uint8_t b) { return static_cast<uint8_t>(((b & 1) << 1) | ((b >> 1) & 1)); }
}  // namespace

void encode6and2(const uint8_t* data, uint8_t* out) {
  uint8_t values[342];
  for (int i = 0; i < 86; ++i) {
    uint8_t v = swappedPair(data[i]);
    v |= static_cast<uint8_t>(swappedPair(data[i + 86]) << 2);
    // Entries 84 and 85 have no third byte: 84 + 172 = 256 is already past the sector.
    if (i + 172 < 256) v |= static_cast<uint8_t>(swappedPair(data[i + 172]) << 4);
    values[i] = v;
  }
  for (int i = 0; i < 256; ++i) values[86 + i] = static_cast<uint8_t>(data[i] >> 2);
  uint8_t previous = 0;
  for (int k = 0; k < 342; ++k) {
    out[k] = ENCODE_6_AND_2[(values[k] ^ previous) & 0x3F];
    previous = values[k];
  }
  // The last value goes out unchained, so the XOR of all 343 six-bit codes is zero.
  out[342] = ENCODE_6_AND_2[values[341] & 0x3F];
}

std::vector<uint8_t> encode6and2(const uint8_t* data) {
  std::vector<uint8_t> out(ENCODED_SECTOR_SIZE);
  encode6and2(data, out.data());
  return out;
}

// On failure out is left untouched, because it is filled only after the checks.
bool decode6and2(const uint8_t* nibbles, uint8_t* out, bool verifyChecksum) {
  uint8_t values[342];
  uint8_t running = 0;
  for (int k = 0; k < 342; ++k) {
    const uint8_t v = DECODE_6_AND_2[nibbles[k]];
    if (v == 0xFF) return false;
    running ^= v;
    values[k] = running;
  }
  if (verifyChecksum) {
    const uint8_t check = DECODE_6_AND_2[nibbles[342]];
    if (check == 0xFF) return false;
    if (((values[341] ^ check) & 0x3F) != 0) return false;
  }
  for (int i = 0; i < 256; ++i) {
    const int shift = i < 86 ? 0 : (i < 172 ? 2 : 4);
    // Byte 200 finds its pair in value 28 (200 % 86) at shift 4, where encoding put it.
    const uint8_t pair = static_cast<uint8_t>((values[i % 86] >> shift) & 3);
    out[i] = static_cast<uint8_t>((values[86 + i] << 2) | swappedPair(pair));
  }
  return true;
}

std::vector<uint8_t> buildSector(uint8_t volume, uint8_t track, uint8_t sector, const uint8_t* data) {
  std::vector<uint8_t> out;
  // 14 + 11 + 3 + 6 + 3 + 343 + 3 = 383 bytes, so the appends below never reallocate.
  out.reserve(BUILT_SECTOR_SIZE);
  out.insert(out.end(), 14, SYNC_BYTE);
  out.insert(out.end(), ADDR_PROLOGUE, ADDR_PROLOGUE + 3);
  const uint8_t check = static_cast<uint8_t>(volume ^ track ^ sector);
  for (uint8_t v : {volume, track, sector, check}) {
    out.push_back(encode4and4High(v));
    out.push_back(encode4and4Low(v));
  }
  out.insert(out.end(), ADDR_EPILOGUE, ADDR_EPILOGUE + 3);
  out.insert(out.end(), 6, SYNC_BYTE);
  out.insert(out.end(), DATA_PROLOGUE, DATA_PROLOGUE + 3);
  const size_t at = out.size();
  out.resize(at + ENCODED_SECTOR_SIZE);
  encode6and2(data, out.data() + at);
  out.insert(out.end(), DATA_EPILOGUE, DATA_EPILOGUE + 3);
  return out;
}

}  // namespace k7m::GCR
