/*
 * Converts between 512-byte blocks and the bit stream of one side of a 3.5-inch track. encodeTrack
 * lays out address and data fields around the track and passes each block through encodeSector;
 * decodeTrack hunts for the same marks in a bit stream and undoes the coding with decodeSector.
 * Both find a block's place through blockFor, so the two directions agree on disk order. The
 * sector coders mirror each other step by step: a change to the checksum order in one must be made
 * in the other.
 */
#include "core/disk/gcr35.h"

#include <cstring>

#include "core/disk/gcr.h"

namespace k7m::GCR35 {

namespace {

// Sector written at each position around the track, one row per zone: a
// 2:1 interleave.
constexpr int INTERLEAVE[5][MAX_SECTORS] = {
    {0, 6, 1, 7, 2, 8, 3, 9, 4, 10, 5, 11}, {0, 6, 1, 7, 2, 8, 3, 9, 4, 10, 5, 0}, {0, 5, 1, 6, 2, 7, 3, 8, 4, 9, 0, 0},
    {0, 5, 1, 6, 2, 7, 3, 8, 4, 0, 0, 0},   {0, 4, 1, 5, 2, 6, 3, 7, 0, 0, 0, 0},
};

constexpr uint8_t DATA_MARK = 0xAD;
constexpr uint8_t ADDRESS_MARK = 0x96;

struct BitWriter {
  std::vector<uint8_t>& out;
  uint32_t count = 0;

  void bit(int value) {
    // A fresh zeroed byte is added at every eighth bit, so out.back() is the byte being filled.
    // This needs the vector to be empty when count is 0, which encodeTrack ensures by clearing it.
    if ((count & 7) == 0) out.push_back(0);
    if (value) out.back() |= static_cast<uint8_t>(0x80 >> (count & 7));
    ++count;
  }
  void byte(uint8_t value) {
    for (int b = 7; b >= 0; --b) bit((value >> b) & 1);
  }
  // Self-sync groups: $FF and two zero cells, so a reader out of step falls
  // into step within a few groups.
  void sync(int groups) {
    for (int g = 0; g < groups; ++g) {
      byte(0xFF);
      bit(0);
      bit(0);
    }
  }
};

// The mask lets callers pass a full byte: its top two bits drop out here and travel in a separate
// disk byte.
uint8_t disk(int value) { return GCR::ENCODE_6_AND_2[value & 0x3F]; }

// Reads disk bytes off a track as the drive's latch frames them, wrapping at
// the end of the track, within a budget of two revolutions and a margin.
class ByteReader {
 public:
  // Needs a nonzero count, or the position would never wrap. More than one revolution is allowed
  // because reading may begin inside a sector, which is then whole only on the next pass.
  ByteReader(const uint8_t* bits, uint32_t count) : bits_(bits), count_(count), budget_(2ull * count + 8192) {}

  bool exhausted() const { return budget_ == 0; }

  // 0 once the budget is spent.
  uint8_t next() {
    uint8_t value = 0;
    while (budget_ > 0) {
      --budget_;
      const uint8_t bit = (bits_[position_ >> 3] >> (7 - (position_ & 7))) & 1;
      if (++position_ == count_) position_ = 0;
      value = static_cast<uint8_t>((value << 1) | bit);
      // Leading zeros leave the value at 0, so the two zero cells after a sync $FF are absorbed:
      // 00 then 11010101 comes back as $D5 after ten bits.
      if (value & 0x80) return value;
    }
    return 0;
  }

 private:
  const uint8_t* bits_;
  uint32_t count_;
  uint64_t budget_;
  uint32_t position_ = 0;
};

}  // namespace

int sectorsOnTrack(int track) { return track >= 0 && track < TRACKS ? MAX_SECTORS - track / 16 : 0; }

int blockCount(int sides) { return sides * 800; }

int blockFor(int track, int side, int sector, int sides) {
  if (sector < 0 || track < 0 || track >= TRACKS || side < 0 || side >= sides || sides > 2) return -1;
  const int sectors = sectorsOnTrack(track);
  if (sector >= sectors) return -1;
  // Whole zones before this track, then the tracks of its own zone.
  const int zone = track / 16;
  int before = 0;
  // Track 17, side 1, sector 3 of a two-sided disk: 16 * 12 = 192 sectors per side in zone 0, plus
  // one track of 11, gives 203; 203 * 2 + 11 + 3 = block 420.
  for (int z = 0; z < zone; ++z) before += 16 * (MAX_SECTORS - z);
  before += (track - zone * 16) * sectors;
  return before * sides + side * sectors + sector;
}

const uint8_t* decodeTable() { return GCR::DECODE_6_AND_2; }

void encodeSector(const uint8_t* in, uint8_t* out) {
  unsigned c1 = 0, c2 = 0, c3 = 0;
  size_t o = 0;
  // 524 is 174 groups of three and a last pair. Groups give four disk bytes, the pair three and
  // the checksums four: 696 + 3 + 4 = 703.
  for (size_t i = 0; i < SECTOR_BYTES; i += 3) {
    const bool full = i + 2 < SECTOR_BYTES;
    const unsigned b0 = in[i];
    const unsigned b1 = in[i + 1];
    const unsigned b2 = full ? in[i + 2] : 0;
    // An eight-bit rotate whose top bit also becomes the carry into c3: $80 turns into $101, so
    // the carry is 1 and c1 is left at $01.
    c1 = (c1 << 1) | (c1 >> 7);
    unsigned carry = c1 & 1;
    c1 &= 0xFF;
    c3 += b0 + carry;
    // Each byte is masked with a checksum that depends only on bytes before it, which is what lets
    // the decoder recover them in order.
    const unsigned x0 = b0 ^ c1;
    carry = c3 >> 8;
    c3 &= 0xFF;
    c2 += b1 + carry;
    const unsigned x1 = b1 ^ c3;
    carry = c2 >> 8;
    c2 &= 0xFF;
    unsigned x2 = 0;
    if (full) {
      c1 = (c1 + b2 + carry) & 0xFF;
      x2 = b2 ^ c2;
    }
    // The top bit pairs of the three bytes share one disk byte, sent first. With x0 = $C0, x1 =
    // $40 and x2 = $80 it carries $30 | $04 | $02 = $36.
    out[o++] = disk(static_cast<int>(((x0 & 0xC0) >> 2) | ((x1 & 0xC0) >> 4) | ((x2 & 0xC0) >> 6)));
    out[o++] = disk(static_cast<int>(x0));
    out[o++] = disk(static_cast<int>(x1));
    if (full) out[o++] = disk(static_cast<int>(x2));
  }
  out[o++] = disk(static_cast<int>(((c1 & 0xC0) >> 6) | ((c2 & 0xC0) >> 4) | ((c3 & 0xC0) >> 2)));
  out[o++] = disk(static_cast<int>(c3));
  out[o++] = disk(static_cast<int>(c2));
  out[o++] = disk(static_cast<int>(c1));
}

bool decodeSector(const uint8_t* in, uint8_t* out) {
  uint8_t values[ENCODED_SECTOR_BYTES];
  const uint8_t* table = decodeTable();
  for (size_t k = 0; k < ENCODED_SECTOR_BYTES; ++k) {
    values[k] = table[in[k]];
    if (values[k] == 0xFF) return false;
  }
  unsigned c1 = 0, c2 = 0, c3 = 0;
  size_t v = 0;
  for (size_t i = 0; i < SECTOR_BYTES; i += 3) {
    const bool full = i + 2 < SECTOR_BYTES;
    const unsigned high = values[v++];
    const unsigned x0 = values[v++] | ((high << 2) & 0xC0);
    const unsigned x1 = values[v++] | ((high << 4) & 0xC0);
    const unsigned x2 = full ? (values[v++] | ((high << 6) & 0xC0)) : 0;
    // The checksums are rebuilt from the recovered bytes in the encoder's order; b0 must be known
    // before c3 can unmask b1, and b1 before c2 can unmask b2.
    c1 = (c1 << 1) | (c1 >> 7);
    unsigned carry = c1 & 1;
    c1 &= 0xFF;
    const unsigned b0 = (x0 ^ c1) & 0xFF;
    c3 += b0 + carry;
    carry = c3 >> 8;
    c3 &= 0xFF;
    const unsigned b1 = (x1 ^ c3) & 0xFF;
    c2 += b1 + carry;
    carry = c2 >> 8;
    c2 &= 0xFF;
    out[i] = static_cast<uint8_t>(b0);
    out[i + 1] = static_cast<uint8_t>(b1);
    if (full) {
      const unsigned b2 = (x2 ^ c2) & 0xFF;
      c1 = (c1 + b2 + carry) & 0xFF;
      out[i + 2] = static_cast<uint8_t>(b2);
    }
  }
  const unsigned high = values[v++];
  const unsigned r3 = values[v++] | ((high << 2) & 0xC0);
  const unsigned r2 = values[v++] | ((high << 4) & 0xC0);
  const unsigned r1 = values[v++] | ((high << 6) & 0xC0);
  return r1 == c1 && r2 == c2 && r3 == c3;
}

uint32_t encodeTrack(const uint8_t* blocks, int track, int side, int sides, std::vector<uint8_t>& bits) {
  bits.clear();
  if (blocks == nullptr || blockFor(track, side, 0, sides) < 0) return 0;
  BitWriter out{bits};
  out.sync(64);
  const int zone = track / 16;
  const int sectors = sectorsOnTrack(track);
  const int format = sides == 2 ? 0x22 : 0x02;
  // Track numbers need seven bits and a disk byte holds six, so bit 6 goes here: track 70 on side
  // 1 is sent as 6 with a side byte of $21.
  const int sideByte = (side != 0 ? 0x20 : 0) | ((track >> 6) & 1);
  uint8_t sector[SECTOR_BYTES];
  uint8_t encoded[ENCODED_SECTOR_BYTES];
  for (int k = 0; k < sectors; ++k) {
    const int s = INTERLEAVE[zone][k];
    out.byte(0xD5);
    out.byte(0xAA);
    out.byte(ADDRESS_MARK);
    out.byte(disk(track & 0x3F));
    out.byte(disk(s));
    out.byte(disk(sideByte));
    out.byte(disk(format));
    out.byte(disk((track ^ s ^ sideByte ^ format) & 0x3F));
    out.byte(0xDE);
    out.byte(0xAA);
    out.sync(5);
    std::memset(sector, 0, TAG_BYTES);
    std::memcpy(sector + TAG_BYTES, blocks + static_cast<size_t>(blockFor(track, side, s, sides)) * BLOCK_BYTES,
                BLOCK_BYTES);
    encodeSector(sector, encoded);
    out.byte(0xD5);
    out.byte(0xAA);
    out.byte(DATA_MARK);
    out.byte(disk(s));
    for (uint8_t b : encoded) out.byte(b);
    out.byte(0xDE);
    out.byte(0xAA);
    out.sync(36);
  }
  // Counts bits, not bytes, since ten-bit sync groups need not end on a byte boundary. Track 0
  // takes 640 + 12 * 6162 = 74584 bits.
  return out.count;
}

int decodeTrack(const uint8_t* bits, uint32_t bitCount, int track, int side, int sides, uint8_t* blocks) {
  if (bits == nullptr || bitCount == 0 || blocks == nullptr) return 0;
  const int sectors = sectorsOnTrack(track);
  if (blockFor(track, side, 0, sides) < 0) return 0;
  const uint8_t* table = decodeTable();
  bool found[MAX_SECTORS] = {};
  int count = 0;
  ByteReader reader(bits, bitCount);
  uint8_t field[ENCODED_SECTOR_BYTES];
  uint8_t sector[SECTOR_BYTES];
  while (count < sectors && !reader.exhausted()) {
    // The address mark.
    uint8_t a = 0, b = 0, c = 0;
    while (!reader.exhausted() && !(a == 0xD5 && b == 0xAA && c == ADDRESS_MARK)) {
      a = b;
      b = c;
      c = reader.next();
    }
    if (reader.exhausted()) break;
    uint8_t header[5];
    for (uint8_t& h : header) h = table[reader.next()];
    const uint8_t trackValue = header[0], sectorValue = header[1], sideValue = header[2], formatValue = header[3];
    if (trackValue == 0xFF || sectorValue == 0xFF || sideValue == 0xFF || formatValue == 0xFF) continue;
    if (header[4] != ((trackValue ^ sectorValue ^ sideValue ^ formatValue) & 0x3F)) continue;
    if ((trackValue | ((sideValue & 1) << 6)) != track) continue;
    if (((sideValue >> 5) & 1) != side) continue;
    // The sector number comes off the disk: one the track lacks has no block.
    const int block = blockFor(track, side, sectorValue, sides);
    if (block < 0) continue;
    // The data mark follows within a few bytes.
    a = b = c = 0;
    bool marked = false;
    for (int k = 0; k < 48 && !reader.exhausted(); ++k) {
      a = b;
      b = c;
      c = reader.next();
      if (a == 0xD5 && b == 0xAA && c == DATA_MARK) {
        marked = true;
        break;
      }
    }
    if (!marked) continue;
    (void)reader.next();  // the data field's copy of the sector number
    // If the budget runs out here the rest of the field fills with zeros, which are outside the
    // code, so decodeSector rejects it.
    for (uint8_t& f : field) f = reader.next();
    if (!decodeSector(field, sector)) continue;
    std::memcpy(blocks + static_cast<size_t>(block) * BLOCK_BYTES, sector + TAG_BYTES, BLOCK_BYTES);
    // A sector met again on the second pass is copied again but counted once, so the count reaches
    // the track's total only when each sector has been found.
    if (!found[sectorValue]) {
      found[sectorValue] = true;
      ++count;
    }
  }
  return count;
}

}  // namespace k7m::GCR35
