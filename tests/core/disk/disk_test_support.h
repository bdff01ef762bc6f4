#pragma once

// Helpers shared by the disk tests: an independent reader of 16-sector
// tracks (the controller's latch and a plain field scan) and small file
// builders, so the image classes are checked against code that is not theirs.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/testdata.h"

namespace disktest {

// A sample disk from the test material, empty when it is missing (a test
// that needs it starts with REQUIRE_SAMPLE).
inline std::vector<uint8_t> sample(const std::string& name) {
  auto bytes = tessan::test::readBytes(tessan::test::testdataPath("disks/" + name));
  return bytes ? *bytes : std::vector<uint8_t>{};
}

#define REQUIRE_SAMPLE(name) TESSAN_REQUIRE_FILE(tessan::test::testdataPath(std::string("disks/") + (name)))

inline uint8_t bitAt(const std::vector<uint8_t>& bits, uint32_t position) {
  return static_cast<uint8_t>((bits[position >> 3] >> (7 - (position & 7))) & 1);
}

// Disk bytes as the data latch assembles them over `revolutions` turns.
inline std::vector<uint8_t> latchBytes(const std::vector<uint8_t>& bits, uint32_t count, int revolutions = 2) {
  std::vector<uint8_t> out;
  if (count == 0) return out;
  uint8_t shift = 0;
  for (uint64_t n = 0; n < uint64_t(count) * revolutions; ++n) {
    const uint8_t bit = bitAt(bits, uint32_t(n % count));
    if (shift == 0 && bit == 0) continue;
    shift = uint8_t((shift << 1) | bit);
    if (shift & 0x80) {
      out.push_back(shift);
      shift = 0;
    }
  }
  return out;
}

inline uint8_t fromFourAndFour(uint8_t a, uint8_t b) { return uint8_t(((a << 1) & 0xAA) | (b & 0x55)); }

// Cells of a track built one by one, most significant bit first.
struct TrackCells {
  std::vector<uint8_t> bits;
  uint32_t count = 0;
  void bit(int b) {
    if ((count & 7) == 0) bits.push_back(0);
    if (b) bits.back() |= static_cast<uint8_t>(0x80 >> (count & 7));
    ++count;
  }
  void byte(uint8_t v) {
    for (int b = 7; b >= 0; --b) bit((v >> b) & 1);
  }
  void zeros(int n) {
    for (int i = 0; i < n; ++i) bit(0);
  }
};

// Sixteen address fields (volume 254, track 0) behind sync groups of eight
// ones and two zeros, or, as some protected disks write them, of seven ones
// and three zeros. Each sector starts with a run of `zeroRun` zero cells
// after the last sector's closing FF, so the track ends on a flux change.
// The last sync group before each prologue ends in `zerosBeforePrologue`
// zeros where that is not 0.
inline TrackCells addressFieldTrack(bool threeZeroSync, int zeroRun, int zerosBeforePrologue = 0) {
  TrackCells t;
  for (int sector = 0; sector < 16; ++sector) {
    t.zeros(zeroRun);
    for (int g = 0; g < 6; ++g) {
      for (int i = 0; i < (threeZeroSync ? 7 : 8); ++i) t.bit(1);
      t.zeros(g == 5 && zerosBeforePrologue != 0 ? zerosBeforePrologue : threeZeroSync ? 3 : 2);
    }
    for (uint8_t v : {0xD5, 0xAA, 0x96}) t.byte(v);
    for (int v : {254, 0, sector, 254 ^ sector}) {
      t.byte(static_cast<uint8_t>((v >> 1) | 0xAA));
      t.byte(static_cast<uint8_t>(v | 0xAA));
    }
    for (uint8_t v : {0xDE, 0xAA, 0xEB, 0xFF}) t.byte(v);
  }
  return t;
}

// Flux bytes for a bit track: each 1 bit is a flux change, at 1,408 / 45
// ticks of 125 ns per cell.
// A change that ends a run of four or more zeros may come `late` flux ticks
// (125 ns) after its cell's middle, as on a real recording.
inline std::vector<uint8_t> fluxFromBits(const std::vector<uint8_t>& bits, uint32_t count, double late = 0) {
  std::vector<uint8_t> out;
  double due = 0;
  uint64_t written = 0;
  int zeros = 0;
  for (uint32_t i = 0; i < count; ++i) {
    due += 1408.0 / 45.0;
    if (!bitAt(bits, i)) {
      ++zeros;
      continue;
    }
    const double at = due + (zeros >= 4 ? late : 0);
    zeros = 0;
    uint64_t interval = static_cast<uint64_t>(std::llround(at)) - written;
    written += interval;
    while (interval >= 255) {
      out.push_back(255);
      interval -= 255;
    }
    out.push_back(static_cast<uint8_t>(interval));
  }
  return out;
}

// The published 6-and-2 read table, built from the write table.
inline const uint8_t* readTable() {
  static uint8_t table[256];
  static bool built = false;
  if (!built) {
    static const uint8_t write[64] = {0x96, 0x97, 0x9A, 0x9B, 0x9D, 0x9E, 0x9F, 0xA6, 0xA7, 0xAB, 0xAC, 0xAD, 0xAE,
                                      0xAF, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE,
                                      0xBF, 0xCB, 0xCD, 0xCE, 0xCF, 0xD3, 0xD6, 0xD7, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD,
                                      0xDE, 0xDF, 0xE5, 0xE6, 0xE7, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF, 0xF2,
                                      0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF};
    std::memset(table, 0xFF, sizeof table);
    for (int i = 0; i < 64; ++i) table[write[i]] = uint8_t(i);
    built = true;
  }
  return table;
}

// Decodes a DOS 3.3 data field (343 disk bytes after D5 AA AD), checksum checked.
inline bool decodeField(const uint8_t* field, uint8_t* out) {
  const uint8_t* t = readTable();
  uint8_t v[343];
  uint8_t acc = 0;
  for (int k = 0; k < 343; ++k) {
    if (t[field[k]] == 0xFF) return false;
    acc ^= t[field[k]];
    v[k] = acc;
  }
  if (acc != 0) return false;  // the running value after the checksum byte is 0
  for (int i = 0; i < 256; ++i) {
    const uint8_t aux = v[i % 86];
    const int shift = (i / 86) * 2;
    const uint8_t pair = uint8_t((aux >> shift) & 3);
    out[i] = uint8_t((v[86 + i] << 2) | ((pair & 1) << 1) | (pair >> 1));
  }
  return true;
}

// Physical sectors of one track found in a byte stream; returns a bit mask
// of the sectors decoded into out[physical].
inline unsigned decodeTrack(const std::vector<uint8_t>& bytes, int track, uint8_t out[16][256]) {
  unsigned found = 0;
  for (size_t i = 0; i + 14 < bytes.size(); ++i) {
    if (bytes[i] != 0xD5 || bytes[i + 1] != 0xAA || bytes[i + 2] != 0x96) continue;
    const uint8_t vol = fromFourAndFour(bytes[i + 3], bytes[i + 4]);
    const uint8_t trk = fromFourAndFour(bytes[i + 5], bytes[i + 6]);
    const uint8_t sec = fromFourAndFour(bytes[i + 7], bytes[i + 8]);
    const uint8_t chk = fromFourAndFour(bytes[i + 9], bytes[i + 10]);
    if ((vol ^ trk ^ sec) != chk || trk != track || sec > 15) continue;
    for (size_t p = i + 11; p < i + 60 && p + 346 <= bytes.size(); ++p) {
      if (bytes[p] == 0xD5 && bytes[p + 1] == 0xAA && bytes[p + 2] == 0xAD) {
        if (decodeField(&bytes[p + 3], out[sec])) found |= 1u << sec;
        break;
      }
    }
  }
  return found;
}

inline void put32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) f[at + i] = uint8_t(v >> (8 * i));
}
inline void put16(std::vector<uint8_t>& f, size_t at, uint32_t v) {
  f[at] = uint8_t(v);
  f[at + 1] = uint8_t(v >> 8);
}
inline uint32_t get32(const std::vector<uint8_t>& f, size_t at) {
  return uint32_t(f[at]) | uint32_t(f[at + 1]) << 8 | uint32_t(f[at + 2]) << 16 | uint32_t(f[at + 3]) << 24;
}
inline uint32_t get16(const std::vector<uint8_t>& f, size_t at) { return uint32_t(f[at]) | uint32_t(f[at + 1]) << 8; }

inline uint32_t crc32(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}
// Stores the CRC a WOZ file carries at offset 8 (over everything after it).
inline void fixCrc(std::vector<uint8_t>& f) {
  if (f.size() >= 12) put32(f, 8, crc32(f.data() + 12, f.size() - 12));
}

// A WOZ 2 file holding the given tracks, each in its own blocks from block
// 3 on, with quarter tracks mapped to track indexes as `map` says. Tracks
// listed in `fluxTracks` hold flux bytes and are mapped in a FLUX chunk.
inline std::vector<uint8_t> wozFile(const std::vector<std::vector<uint8_t>>& payloads,
                                    const std::vector<uint32_t>& counts, const std::vector<std::pair<int, int>>& map,
                                    const std::vector<int>& fluxTracks = {}) {
  size_t blocks = 0;
  for (const auto& p : payloads) blocks += (p.size() + 511) / 512;
  std::vector<uint8_t> f(1536 + blocks * 512, 0);
  std::memcpy(f.data(), "WOZ2\xFF\x0A\x0D\x0A", 8);
  std::memcpy(&f[12], "INFO", 4);
  put32(f, 16, 60);
  f[20] = fluxTracks.empty() ? 2 : 3;
  f[21] = 1;   // 5.25-inch
  f[57] = 1;   // sides
  f[59] = 32;  // optimal bit timing
  std::memcpy(&f[80], "TMAP", 4);
  put32(f, 84, 160);
  std::memset(&f[88], 0xFF, 160);
  std::memcpy(&f[248], "TRKS", 4);
  put32(f, 252, static_cast<uint32_t>(1280 + blocks * 512));
  size_t block = 3;
  for (size_t i = 0; i < payloads.size(); ++i) {
    const size_t n = (payloads[i].size() + 511) / 512;
    put16(f, 256 + 8 * i, static_cast<uint32_t>(block));
    put16(f, 258 + 8 * i, static_cast<uint32_t>(n));
    put32(f, 260 + 8 * i, counts[i]);
    if (!payloads[i].empty()) std::memcpy(&f[block * 512], payloads[i].data(), payloads[i].size());
    block += n;
  }
  auto isFlux = [&](int index) {
    for (int t : fluxTracks) {
      if (t == index) return true;
    }
    return false;
  };
  const size_t fluxChunk = f.size();
  if (!fluxTracks.empty()) {
    f.resize(fluxChunk + 8 + 160, 0xFF);
    std::memcpy(&f[fluxChunk], "FLUX", 4);
    put32(f, fluxChunk + 4, 160);
  }
  for (const auto& [quarterTrack, index] : map) {
    f[(isFlux(index) ? fluxChunk + 8 : 88) + quarterTrack] = static_cast<uint8_t>(index);
  }
  return f;
}

// Finds a chunk of a WOZ file; returns the offset of its header or 0.
inline size_t findChunk(const std::vector<uint8_t>& f, const char* id) {
  size_t c = 12;
  while (c + 8 <= f.size()) {
    if (std::memcmp(&f[c], id, 4) == 0) return c;
    c += 8 + size_t(get32(f, c + 4));
  }
  return 0;
}

// Bytes that differ everywhere, the same for the same seed.
inline std::vector<uint8_t> randomBytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(size);
  for (uint8_t& b : out) b = uint8_t(rng());
  return out;
}

// A 2IMG file around block data (format 1 is ProDOS order).
inline std::vector<uint8_t> twoImg(const std::vector<uint8_t>& data, bool locked = false,
                                   const std::vector<uint8_t>& trailer = {}, uint32_t format = 1) {
  std::vector<uint8_t> f(64 + data.size() + trailer.size(), 0);
  std::memcpy(f.data(), "2IMGTEST", 8);
  put16(f, 8, 64);
  put32(f, 12, format);
  put32(f, 16, locked ? 0x80000000u : 0);
  put32(f, 20, uint32_t(data.size() / 512));
  put32(f, 24, 64);
  put32(f, 28, uint32_t(data.size()));
  std::copy(data.begin(), data.end(), f.begin() + 64);
  std::copy(trailer.begin(), trailer.end(), f.begin() + 64 + std::ptrdiff_t(data.size()));
  return f;
}

// A DiskCopy 4.2 file around 400K or 800K of blocks, as the Macintosh's
// disk copier writes it: an 84-byte header (the disk's name, the data's and
// the tags' lengths and checksums, big-endian), the blocks, no tags.
inline std::vector<uint8_t> diskCopy42(const std::vector<uint8_t>& data, const std::string& name = "Disk") {
  std::vector<uint8_t> f(84 + data.size(), 0);
  const auto putBE32 = [&f](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
  };
  f[0] = uint8_t(std::min<size_t>(name.size(), 63));
  std::copy_n(name.begin(), f[0], f.begin() + 1);
  putBE32(0x40, uint32_t(data.size()));
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    sum += uint32_t(data[i]) << 8 | data[i + 1];
    sum = sum >> 1 | sum << 31;
  }
  putBE32(0x48, sum);
  f[0x50] = data.size() == 819'200 ? 1 : 0;        // 800K or 400K
  f[0x51] = data.size() == 819'200 ? 0x22 : 0x02;  // the GCR format byte
  f[0x52] = 0x01;                                  // the private word, $0100
  std::copy(data.begin(), data.end(), f.begin() + 84);
  return f;
}

}  // namespace disktest
