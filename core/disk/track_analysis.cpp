/*
 * Turns one track's bits into labelled disk bytes and decoded sectors. analyzeTrack frames the
 * bits into nibbles, has FieldScanner look for address fields and the data behind them, then
 * labels what no field claimed as sync, unknown or noise. A nibble's kind doubles as the scanner's
 * memory: a byte already claimed does not start another field. The track is a ring, so indexes
 * past the last nibble carry on at the first. When no address passes its checksum, the sectors are
 * thrown away.
 */
#include "core/disk/track_analysis.h"

#include <algorithm>
#include <cstdint>

#include "core/disk/gcr.h"
#include "core/disk/gcr35.h"

namespace k7m::inspect {

namespace {

constexpr size_t MIN_NIBBLES_5 = 16;
// 720 covers a 3.5-inch data mark, sector number and field, 3 + 1 + 703 = 707 bytes, so such a
// field cannot run over its own start.
constexpr size_t MIN_NIBBLES_35 = 720;
// A data mark must follow its address field within this many disk bytes.
constexpr size_t DATA_MARK_WINDOW = 48;

std::vector<Nibble> frame(const uint8_t* bits, uint32_t bitCount) {
  std::vector<Nibble> nibbles;
  nibbles.reserve(std::min<uint32_t>(bitCount / 8 + 1, 65536));
  const uint64_t count = bitCount;
  bool inNibble = false;
  unsigned value = 0;
  uint64_t start = 0;
  // The first revolution only brings the framing into step; the bytes that
  // start in the second are kept.
  for (uint64_t w = 0; w < 3 * count; ++w) {
    // A byte begun near the end of the second revolution is finished in the third; the loop ends
    // once no byte is open.
    if (!inNibble && w >= 2 * count) break;
    const uint64_t p = w % count;
    const unsigned bit = (bits[p >> 3] >> (7 - (p & 7))) & 1;
    if (!inNibble) {
      if (bit) {
        inNibble = true;
        start = w;
        value = 1;
      }
      continue;
    }
    // The top bit is looked for before the shift: after seven bits of D5 the value is 0x6A, whose
    // 0x40 is set, so the eighth bit completes it.
    const bool complete = (value & 0x40) != 0;
    value = ((value << 1) | bit) & 0xFF;
    if (complete) {
      if (start >= count && start < 2 * count) {
        Nibble n;
        n.position = static_cast<uint32_t>(start - count);
        n.value = static_cast<uint8_t>(value);
        nibbles.push_back(n);
      }
      inNibble = false;
      value = 0;
    }
  }
  // The length runs to the next byte's first 1 bit and so takes in the zeros between them: an FF
  // followed by two zeros has length 10. The last byte measures across the seam to the first.
  for (size_t i = 0; i < nibbles.size(); ++i) {
    const uint64_t next = i + 1 < nibbles.size() ? nibbles[i + 1].position : uint64_t(nibbles[0].position) + count;
    nibbles[i].length = static_cast<uint8_t>(std::min<uint64_t>(next - nibbles[i].position, 255));
  }
  return nibbles;
}

class FieldScanner {
 public:
  FieldScanner(TrackAnalysis& analysis, Recording recording)
      : a_(analysis), n_(analysis.nibbles.size()), recording_(recording) {}

  void run() {
    const size_t minimum = recording_ == Recording::FiveInch ? MIN_NIBBLES_5 : MIN_NIBBLES_35;
    if (n_ < minimum) return;
    // Stopping at 255 sectors keeps the indexes at 254 or less, clear of NO_SECTOR.
    for (size_t j = 0; j < n_ && a_.sectors.size() < 255; ++j) {
      if (a_.nibbles[j].kind != KIND_UNREAD || value(j) != 0xD5 || value(j + 1) != 0xAA) continue;
      const uint8_t third = value(j + 2);
      if (third == 0x96 || (third == 0xB5 && recording_ == Recording::FiveInch)) {
        if (recording_ == Recording::FiveInch) {
          scanFiveInch(j);
        } else {
          scanThreeAndHalf(j);
        }
      }
    }
  }

 private:
  uint8_t value(size_t i) const { return a_.nibbles[i % n_].value; }
  void mark(size_t i, uint8_t kind) {
    Nibble& n = a_.nibbles[i % n_];
    n.kind = kind;
    n.sectorIndex = sectorIndex_;
  }
  void markRun(size_t from, size_t count, uint8_t kind) {
    for (size_t k = 0; k < count; ++k) mark(from + k, kind);
  }
  void gather(size_t from, size_t count, uint8_t* out) const {
    for (size_t k = 0; k < count; ++k) out[k] = value(from + k);
  }
  // Where the data mark's D5 AA pair is, or SIZE_MAX when the window has none.
  size_t findDataPair(size_t from) const {
    // The result is not wrapped, so callers can add offsets to it; they reduce it modulo n_ before
    // storing it.
    for (size_t k = 0; k < DATA_MARK_WINDOW; ++k) {
      if (value(from + k) == 0xD5 && value(from + k + 1) == 0xAA) return from + k;
    }
    return SIZE_MAX;
  }

  void scanFiveInch(size_t j) {
    Sector s;
    // This is the index the sector will get: it is pushed at the end, after its bytes are marked.
    sectorIndex_ = static_cast<uint8_t>(a_.sectors.size());
    s.format = value(j + 2) == 0xB5 ? 13 : 16;
    s.volume = GCR::decode4and4(value(j + 3), value(j + 4));
    s.track = GCR::decode4and4(value(j + 5), value(j + 6));
    s.sector = GCR::decode4and4(value(j + 7), value(j + 8));
    const uint8_t checksum = GCR::decode4and4(value(j + 9), value(j + 10));
    // Volume 254, track 17 and sector 5 give FE ^ 11 ^ 05 = EA in hex.
    s.addressOk = static_cast<uint8_t>(s.volume ^ s.track ^ s.sector) == checksum;
    s.addressNibble = static_cast<uint32_t>(j);
    markRun(j, 3, KIND_ADDRESS_PROLOGUE);
    markRun(j + 3, 8, s.addressOk ? KIND_ADDRESS_FIELD : KIND_ADDRESS_FIELD | KIND_BAD_CHECKSUM);
    if (value(j + 11) == 0xDE && value(j + 12) == 0xAA) {
      markRun(j + 11, 2, KIND_ADDRESS_EPILOGUE);
      if (value(j + 13) == 0xEB) mark(j + 13, KIND_ADDRESS_EPILOGUE);
    }
    const size_t pair = findDataPair(j + 11);
    const size_t fieldLength = s.format == 13 ? 411 : GCR::ENCODED_SECTOR_SIZE;
    // On a track shorter than mark and field together the field would wrap onto itself; the sector
    // is then kept with DATA_NONE. For 13 sectors the limit is 414 bytes.
    if (pair != SIZE_MAX && value(pair + 2) == 0xAD && n_ >= fieldLength + 3) {
      s.dataNibble = static_cast<uint32_t>(pair % n_);
      const size_t d = pair + 3;
      uint8_t kind = KIND_DATA_FIELD;
      if (s.format == 13) {
        s.dataStatus = DATA_NOT_DECODED;
      } else {
        uint8_t field[GCR::ENCODED_SECTOR_SIZE];
        gather(d, sizeof field, field);
        // When the strict decode fails, a second one with false still fills in what the field
        // holds, or zeros if that fails too; the status is DATA_BAD_CHECKSUM in both cases.
        if (GCR::decode6and2(field, s.data.data(), true)) {
          s.dataStatus = DATA_GOOD;
        } else {
          s.data.fill(0);
          if (!GCR::decode6and2(field, s.data.data(), false)) s.data.fill(0);
          s.dataStatus = DATA_BAD_CHECKSUM;
          kind = KIND_DATA_FIELD | KIND_BAD_CHECKSUM;
        }
      }
      markRun(pair, 3, KIND_DATA_PROLOGUE);
      markRun(d, fieldLength, kind);
      if (value(d + fieldLength) == 0xDE && value(d + fieldLength + 1) == 0xAA) {
        markRun(d + fieldLength, 2, KIND_DATA_EPILOGUE);
        if (value(d + fieldLength + 2) == 0xEB) mark(d + fieldLength + 2, KIND_DATA_EPILOGUE);
      }
    }
    a_.sectors.push_back(s);
  }

  void scanThreeAndHalf(size_t j) {
    Sector s;
    sectorIndex_ = static_cast<uint8_t>(a_.sectors.size());
    const uint8_t trackValue = GCR35::decodeNibble(value(j + 3));
    const uint8_t sectorValue = GCR35::decodeNibble(value(j + 4));
    const uint8_t sideValue = GCR35::decodeNibble(value(j + 5));
    const uint8_t formatValue = GCR35::decodeNibble(value(j + 6));
    const uint8_t checksum = GCR35::decodeNibble(value(j + 7));
    // The side value carries the side in bit 5 and the track's bit 6 in bit 0. Track 70 on side 1
    // is recorded as 6 and 0x21, giving 64 + 6 = 70 here.
    s.volume = (sideValue >> 5) & 1;
    s.track = static_cast<uint8_t>(((sideValue & 1) << 6) | (trackValue & 0x3F));
    s.sector = sectorValue;
    // The claimed track is whatever the disk says: bounded before it picks a zone.
    s.format = static_cast<uint8_t>(s.track < GCR35::TRACKS ? GCR35::sectorsOnTrack(s.track) : GCR35::MAX_SECTORS);
    s.addressOk = trackValue != 0xFF && sectorValue != 0xFF && sideValue != 0xFF && formatValue != 0xFF &&
                  checksum != 0xFF && ((sectorValue ^ trackValue ^ sideValue ^ formatValue) & 0x3F) == checksum;
    s.addressNibble = static_cast<uint32_t>(j);
    markRun(j, 3, KIND_ADDRESS_PROLOGUE);
    markRun(j + 3, 5, s.addressOk ? KIND_ADDRESS_FIELD : KIND_ADDRESS_FIELD | KIND_BAD_CHECKSUM);
    if (value(j + 8) == 0xDE && value(j + 9) == 0xAA) markRun(j + 8, 2, KIND_ADDRESS_EPILOGUE);
    const size_t pair = findDataPair(j + 8);
    if (pair != SIZE_MAX && value(pair + 2) == 0xAD) {
      s.dataNibble = static_cast<uint32_t>(pair % n_);
      uint8_t field[GCR35::ENCODED_SECTOR_BYTES];
      uint8_t sector[GCR35::SECTOR_BYTES] = {};
      // pair + 3 is the field's own sector number, so the encoded bytes start one later.
      gather(pair + 4, sizeof field, field);
      uint8_t kind = KIND_DATA_FIELD;
      if (GCR35::decodeSector(field, sector)) {
        s.dataStatus = DATA_GOOD;
      } else {
        s.dataStatus = DATA_BAD_CHECKSUM;
        kind = KIND_DATA_FIELD | KIND_BAD_CHECKSUM;
      }
      // Skips the tags and keeps the first 256 bytes, all that Sector has room for.
      std::copy(sector + GCR35::TAG_BYTES, sector + GCR35::TAG_BYTES + s.data.size(), s.data.begin());
      markRun(pair, 3, KIND_DATA_PROLOGUE);
      // The field's sector number and its 703 bytes.
      markRun(pair + 3, GCR35::ENCODED_SECTOR_BYTES + 1, kind);
      const size_t end = pair + 4 + GCR35::ENCODED_SECTOR_BYTES;
      if (value(end) == 0xDE && value(end + 1) == 0xAA) markRun(end, 2, KIND_DATA_EPILOGUE);
    }
    a_.sectors.push_back(s);
  }

  TrackAnalysis& a_;
  size_t n_;
  Recording recording_;
  uint8_t sectorIndex_ = NO_SECTOR;
};

bool wellFormed(const Nibble& n) {
  if (n.length > 10) return false;
  // No run of three zero cells among the low seven bits.
  for (unsigned mask : {7u, 14u, 28u, 56u, 112u}) {
    // The mask slides up one bit at a time: 0x96 passes, while 0x88 fails at once on its three low
    // zeros.
    if ((n.value & mask) == 0) return false;
  }
  return true;
}

}  // namespace

TrackAnalysis analyzeTrack(const uint8_t* bits, uint32_t bitCount, Recording recording) {
  TrackAnalysis analysis;
  analysis.bitCount = bitCount;
  if (bits == nullptr || bitCount == 0) return analysis;
  analysis.nibbles = frame(bits, bitCount);
  FieldScanner(analysis, recording).run();

  bool anyAddressOk = false;
  for (const Sector& s : analysis.sectors) anyAddressOk = anyAddressOk || s.addressOk;
  if (!analysis.sectors.empty() && !anyAddressOk) {
    // Nothing here is a real field: the track is unformatted.
    for (Nibble& n : analysis.nibbles) {
      if (n.sectorIndex != NO_SECTOR) {
        // Set to unknown rather than back to unread, so the loop below leaves these bytes alone.
        n.kind = KIND_UNKNOWN;
        n.sectorIndex = NO_SECTOR;
      }
    }
    analysis.sectors.clear();
  }
  for (Nibble& n : analysis.nibbles) {
    if (n.kind != KIND_UNREAD) continue;
    // An FF inside a field already has its kind, so what reaches this test lies between fields,
    // where one or two extra zeros make it 9 or 10 cells long.
    if (n.value == 0xFF && (n.length == 9 || n.length == 10)) {
      n.kind = KIND_SYNC;
    } else {
      n.kind = wellFormed(n) ? KIND_UNKNOWN : KIND_NOISE;
    }
  }
  return analysis;
}

}  // namespace k7m::inspect
