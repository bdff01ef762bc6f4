#include "core/disk/dsk_disk_image.h"

#include <algorithm>
#include <cstring>

#include "core/disk/disk_file_kind.h"
#include "core/disk/gcr.h"

namespace k7m {

namespace {

constexpr uint8_t STANDARD_VOLUME = 254;
// Bits read past the end of a written track so that a sector crossing the
// seam is complete.
constexpr uint32_t READ_BACK_OVERLAP_BITS = 4000;
constexpr size_t READ_BACK_OVERLAP_BYTES = 500;

}  // namespace

DskDiskImage::DskDiskImage() = default;

DiskLoadResult DskDiskImage::load(const uint8_t* data, size_t size, const std::string& name) {
  if (data == nullptr || size == 0) return DiskLoadError::Empty;
  if (size != SECTOR_IMAGE_SIZE) return DiskLoadError::WrongSize;
  std::memcpy(sectors.data(), data, SECTOR_IMAGE_SIZE);
  loaded = true;
  modified = false;
  fileName = name;
  format = detectFormat(name);
  for (int t = 0; t < TRACK_COUNT; ++t) dropTrack(t);
  resetState();
  return {};
}

bool DskDiskImage::loadAs(const uint8_t* data, size_t size, const std::string& name, DiskImage::Format forced) {
  if (forced != FormatDsk && forced != FormatDo && forced != FormatPo) return false;
  if (!load(data, size, name)) return false;
  if (forced != format) {
    format = forced;
    for (int t = 0; t < TRACK_COUNT; ++t) dropTrack(t);
  }
  return true;
}

int DskDiskImage::detectFormat(const std::string& name) const {
  // A ProDOS volume directory header names the volume at block 2.
  const uint8_t storage = sectors[0x404];
  const int nameLength = storage & 0x0F;
  if ((storage & 0xF0) == 0xF0 && nameLength != 0) {
    bool valid = true;
    for (int i = 0; i < nameLength && valid; ++i) {
      const uint8_t b = sectors[0x405 + i];
      const int letter = b & 0x5F;
      const int other = b & 0x7F;
      valid = (letter >= 'A' && letter <= 'Z') || (other >= '0' && other <= '9') || other == '.';
    }
    if (valid) return FormatPo;
  }
  // A DOS 3.3 VTOC: the catalog chain is longer in the order the disk really has.
  const uint8_t catalogTrack = sectors[0x11001];
  const uint8_t catalogSector = sectors[0x11002];
  const uint8_t release = sectors[0x11003];
  if (catalogTrack >= 17 && catalogTrack <= 20 && catalogSector <= 15 && release == 3) {
    const int dosCount = countCatalogChain(catalogTrack, catalogSector, false);
    const int prodosCount = countCatalogChain(catalogTrack, catalogSector, true);
    return prodosCount > dosCount ? FormatPo : FormatDsk;
  }
  return diskFileExtension(name) == ".po" ? FormatPo : FormatDsk;
}

int DskDiskImage::countCatalogChain(int track, int sector, bool prodosOrder) const {
  if (track < 1 || track > 34 || sector < 0 || sector > 15) return 0;
  bool visited[TRACK_COUNT][16] = {};
  int count = 0;
  int t = track;
  int s = sector;
  for (;;) {
    visited[t][s] = true;
    const int piece = prodosOrder ? GCR::PRODOS_TO_DOS_SECTOR[s] : s;
    const size_t offset = static_cast<size_t>(t) * TRACK_BYTES + static_cast<size_t>(piece) * 256;
    const uint8_t nextTrack = sectors[offset + 1];
    const uint8_t nextSector = sectors[offset + 2];
    if (nextTrack == 0 && nextSector == 0) return count + 1;
    if (nextTrack != track || nextSector > 15) return count;
    ++count;
    if (visited[nextTrack][nextSector]) return count;
    t = nextTrack;
    s = nextSector;
  }
}

int DskDiskImage::getLogicalSector(int physical) const {
  if (physical < 0 || physical > 15) return 0;
  return format == FormatPo ? GCR::PRODOS_PHYSICAL_TO_LOGICAL[physical] : GCR::DOS_PHYSICAL_TO_LOGICAL[physical];
}

std::string DskDiskImage::getFormatName() const {
  switch (format) {
    case FormatDsk:
      return "DSK (DOS order)";
    case FormatDo:
      return "DO (DOS order)";
    case FormatPo:
      return "PO (ProDOS order)";
    default:
      return "Unknown";
  }
}

void DskDiskImage::resetState() {
  quarterTrack = 0;
  phases = 0;
  nibblePosition = 0;
  bitPosition = 0;
  lastCycle = 0;
}

DiskImage::HeadState DskDiskImage::headState() const {
  return HeadState{phases, static_cast<uint16_t>(quarterTrack), bitPosition, TRACK_BITS};
}

void DskDiskImage::restoreHeadState(const HeadState& state) {
  phases = static_cast<uint8_t>(state.phases & 0x0F);
  setQuarterTrack(state.quarterTrack);
  // A position counted on a track of another length (older saves give none:
  // theirs was 54,944 cells) stands at the same point of the turn here.
  const uint64_t savedCells = state.revolutionCells != 0 ? state.revolutionCells : OLD_TRACK_BITS;
  bitPosition = static_cast<uint32_t>(state.position % savedCells * TRACK_BITS / savedCells);
}

void DskDiskImage::setPhase(int phase, bool on) {
  if (!switchMagnet(phases, phase, on)) return;
  quarterTrack = stepHead(phases, quarterTrack, MAX_QUARTER_TRACK);
}

// Every position stepping can reach, so that a saved head comes back where it was.
void DskDiskImage::setQuarterTrack(int q) { quarterTrack = std::clamp(q, 0, MAX_QUARTER_TRACK); }

// ---------------------------------------------------------------------------
// Track pictures

void DskDiskImage::nibblizeTrack(int track) const {
  NibbleTrack& nt = nibbleTracks[track];
  nt.nibbles.clear();
  nt.syncFlags.clear();
  nt.nibbles.reserve(NIBBLES_PER_TRACK);
  nt.syncFlags.reserve(NIBBLES_PER_TRACK);
  auto put = [&nt](uint8_t value, bool sync) {
    nt.nibbles.push_back(value);
    nt.syncFlags.push_back(sync ? 1 : 0);
  };
  int syncs = 0;
  auto putSyncs = [&put, &syncs](int count) {
    for (int i = 0; i < count; ++i) put(GCR::SYNC_BYTE, true);
    syncs += count;
  };
  const uint8_t t = static_cast<uint8_t>(track);
  uint8_t encoded[GCR::ENCODED_SECTOR_SIZE];
  for (int p = 0; p < 16; ++p) {
    // Track 0 keeps a little more room between its sectors.
    putSyncs(p == 0 ? FIRST_GAP_SYNCS : (track == 0 ? 20 : 19));
    for (uint8_t b : GCR::ADDR_PROLOGUE) put(b, false);
    const uint8_t sector = static_cast<uint8_t>(p);
    const uint8_t check = static_cast<uint8_t>(volume ^ t ^ sector);
    for (uint8_t v : {volume, t, sector, check}) {
      put(GCR::encode4and4High(v), false);
      put(GCR::encode4and4Low(v), false);
    }
    for (uint8_t b : GCR::ADDR_EPILOGUE) put(b, false);
    putSyncs(5);
    for (uint8_t b : GCR::DATA_PROLOGUE) put(b, false);
    const size_t piece = static_cast<size_t>(getLogicalSector(p));
    GCR::encode6and2(&sectors[static_cast<size_t>(track) * TRACK_BYTES + piece * 256], encoded);
    for (uint8_t b : encoded) put(b, false);
    for (uint8_t b : GCR::DATA_EPILOGUE) put(b, false);
    putSyncs(1);
  }
  // The fill brings every track to the same 472 sync bytes of ten cells;
  // two plain $FF bytes round the turn off at 51,200 cells.
  if (syncs < SYNCS_PER_TRACK) putSyncs(SYNCS_PER_TRACK - syncs);
  while (nt.nibbles.size() < static_cast<size_t>(NIBBLES_PER_TRACK)) put(GCR::SYNC_BYTE, false);
  nt.nibbles.resize(NIBBLES_PER_TRACK);
  nt.syncFlags.resize(NIBBLES_PER_TRACK);
  nt.built = true;
  nt.dirty = false;
  bitTracks[track] = BitTrack{};
}

void DskDiskImage::nibblesToBits(const NibbleTrack& source, BitTrack& out) {
  const size_t count = std::min(source.nibbles.size(), source.syncFlags.size());
  uint32_t total = 0;
  for (size_t i = 0; i < count; ++i) total += source.syncFlags[i] ? 10 : 8;
  out.bits.assign((total + 7) / 8, 0);
  out.bitCount = total;
  // Whole bytes out as they fill; at most 7 bits wait in the accumulator
  // between disk bytes.
  uint8_t* bits = out.bits.data();
  uint32_t pending = 0;
  unsigned held = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t value = source.nibbles[i];
    if (source.syncFlags[i]) {
      pending = (pending << 10) | (value << 2);  // a sync byte is followed by two 0 cells
      held += 10;
    } else {
      pending = (pending << 8) | value;
      held += 8;
    }
    while (held >= 8) {
      held -= 8;
      *bits++ = static_cast<uint8_t>(pending >> held);
    }
  }
  if (held != 0) *bits = static_cast<uint8_t>(pending << (8 - held));
}

void DskDiskImage::bitifyTrack(int track) const {
  BitTrack& bt = bitTracks[track];
  if (bt.built) return;
  const NibbleTrack& nt = nibbleTracks[track];
  if (!nt.built || nt.nibbles.empty()) return;
  nibblesToBits(nt, bt);
  bt.built = true;
  bt.dirty = false;
}

void DskDiskImage::ensureTrackNibblized() const {
  const int t = headTrack();
  if (t < 0 || t >= TRACK_COUNT) return;
  if (!nibbleTracks[t].built) nibblizeTrack(t);
}

void DskDiskImage::ensureTrackBitified() const {
  const int t = headTrack();
  if (t < 0 || t >= TRACK_COUNT) return;
  if (bitTracks[t].built) return;
  if (!nibbleTracks[t].built) nibblizeTrack(t);
  bitifyTrack(t);
}

void DskDiskImage::dropTrack(int track) {
  nibbleTracks[track] = NibbleTrack{};
  bitTracks[track] = BitTrack{};
}

bool DskDiskImage::getTrackBits(int track, std::vector<uint8_t>& bits, uint32_t& bitCount) {
  if (!loaded || track < 0 || track >= TRACK_COUNT) return false;
  if (!nibbleTracks[track].built) nibblizeTrack(track);
  const NibbleTrack& nt = nibbleTracks[track];
  const BitTrack& bt = bitTracks[track];
  if (nt.dirty && !bt.dirty) {
    // Disk bytes written since the bits were made are the newer picture.
    BitTrack fresh;
    nibblesToBits(nt, fresh);
    if (fresh.bitCount == 0) return false;
    bits = std::move(fresh.bits);
    bitCount = fresh.bitCount;
    return true;
  }
  bitifyTrack(track);
  if (!bt.built || bt.bitCount == 0) return false;
  bits = bt.bits;
  bitCount = bt.bitCount;
  return true;
}

// ---------------------------------------------------------------------------
// The live disk

void DskDiskImage::advanceBitPosition(uint64_t cycle) {
  if (!loaded) return;
  const uint64_t previous = lastCycle;
  lastCycle = cycle;
  if (cycle > previous) {
    // A plain disk byte passes every 32 cycles; the track's sync bytes take
    // a little longer, so the bytes of a turn pass in about 98 % of it.
    nibblePosition = (nibblePosition + (cycle - previous) / 32) % NIBBLES_PER_TRACK;
  }
}

uint8_t DskDiskImage::readNibble() {
  if (!loaded || !headOnTrack()) return 0xFF;
  ensureTrackNibblized();
  const NibbleTrack& nt = nibbleTracks[headTrack()];
  if (nt.nibbles.empty()) return 0xFF;
  const size_t position = nibblePosition % nt.nibbles.size();
  const uint8_t value = static_cast<uint8_t>(nt.nibbles[position] | 0x80);
  nibblePosition = (position + 1) % nt.nibbles.size();
  return value;
}

void DskDiskImage::writeNibble(uint8_t value) {
  if (!loaded || writeProtected || !headOnTrack()) return;
  ensureTrackNibblized();
  NibbleTrack& nt = nibbleTracks[headTrack()];
  if (nt.nibbles.empty()) return;
  const size_t position = nibblePosition % nt.nibbles.size();
  nt.nibbles[position] = value;
  nt.dirty = true;
  modified = true;
  nibblePosition = (position + 1) % nt.nibbles.size();
}

uint8_t DskDiskImage::readBit() {
  if (!loaded || !headOnTrack()) return 0;
  if (!bitTracks[headTrack()].built) ensureTrackBitified();
  const BitTrack& bt = bitTracks[headTrack()];
  if (bt.bitCount == 0) return 0;
  // The position is normally inside the track: no division per bit.
  uint32_t position = bitPosition < bt.bitCount ? bitPosition : bitPosition % bt.bitCount;
  const uint8_t bit = trackBit(bt.bits, position);
  ++position;
  bitPosition = position == bt.bitCount ? 0 : position;
  return bit;
}

void DskDiskImage::turnCells(uint64_t cells) {
  if (!loaded || !headOnTrack()) return;
  ensureTrackBitified();
  const BitTrack& bt = bitTracks[headTrack()];
  if (bt.bitCount == 0) return;
  bitPosition = static_cast<uint32_t>((bitPosition % bt.bitCount + cells % bt.bitCount) % bt.bitCount);
}

bool DskDiskImage::beginCellRun(CellRun& run) {
  // A track not built yet is built by its first cell read, not before.
  if (!loaded || !headOnTrack()) return false;
  const BitTrack& bt = bitTracks[headTrack()];
  if (!bt.built || bt.bitCount == 0) return false;
  run.bits = bt.bits.data();
  run.count = bt.bitCount;
  run.position = bitPosition < bt.bitCount ? bitPosition : bitPosition % bt.bitCount;
  run.ticks = false;
  return true;
}

void DskDiskImage::writeBit(uint8_t bit) {
  if (!loaded || writeProtected || !headOnTrack()) return;
  ensureTrackBitified();
  BitTrack& bt = bitTracks[headTrack()];
  if (bt.bitCount == 0) return;
  uint32_t position = bitPosition % bt.bitCount;
  storeTrackBit(bt.bits, position, bit);
  bt.dirty = true;
  modified = true;
  ++position;
  bitPosition = position == bt.bitCount ? 0 : position;
}

bool DskDiskImage::inspectQuarterTrack(int q, TrackView& view) {
  view.bits.clear();
  view.bitCount = 0;
  view.timing.clear();
  view.trackIndex = -1;
  view.fromFlux = false;
  if (q < 0) return false;
  if (!getTrackBits(q / 4, view.bits, view.bitCount)) return false;
  view.trackIndex = q / 4;
  return true;
}

double DskDiskImage::getRotation() const {
  if (!loaded || !headOnTrack()) return 0.0;
  const BitTrack& bt = bitTracks[headTrack()];
  if (!bt.built || bt.bitCount == 0) return 0.0;
  return static_cast<double>(bitPosition % bt.bitCount) / static_cast<double>(bt.bitCount);
}

uint8_t DskDiskImage::getNibbleAt(int track, int index) const {
  if (!loaded || track < 0 || track >= TRACK_COUNT || index < 0) return 0;
  if (!nibbleTracks[track].built) nibblizeTrack(track);
  const NibbleTrack& nt = nibbleTracks[track];
  if (static_cast<size_t>(index) >= nt.nibbles.size()) return 0;
  return nt.nibbles[static_cast<size_t>(index)];
}

int DskDiskImage::getTrackNibbleCount(int track) const {
  if (!loaded || track < 0 || track >= TRACK_COUNT) return 0;
  if (!nibbleTracks[track].built) nibblizeTrack(track);
  return static_cast<int>(nibbleTracks[track].nibbles.size());
}

// ---------------------------------------------------------------------------
// Reading written tracks back into sectors

bool DskDiskImage::scanAndDecodeSectors(int track, const uint8_t* bytes, size_t scanLength, size_t length) const {
  // Decode into a copy and commit only a complete track: a partly readable
  // track would otherwise leave sectors that no longer match the disk.
  uint8_t decoded[TRACK_BYTES];
  uint8_t* const trackData = &sectors[static_cast<size_t>(track) * TRACK_BYTES];
  std::memcpy(decoded, trackData, TRACK_BYTES);
  unsigned found = 0;
  size_t i = 0;
  // The bytes past the turn read its start again, framed as the controller
  // frames them after a whole turn: a sector whose address field the start
  // of the turn cut, or framed wrongly there, is found in them. They are read
  // only while the turn lacks a sector, so the first sector they give is
  // that one, and a track whose turn gave all sixteen reads as it always did.
  while (length - i >= 3 && (i < scanLength || found != 0xFFFF)) {
    if (bytes[i] != 0xD5 || bytes[i + 1] != 0xAA || bytes[i + 2] != 0x96) {
      ++i;
      continue;
    }
    if (length - i < 14) {
      i += 11;
      continue;
    }
    const uint8_t vol = GCR::decode4and4(bytes[i + 3], bytes[i + 4]);
    const uint8_t trk = GCR::decode4and4(bytes[i + 5], bytes[i + 6]);
    const uint8_t sec = GCR::decode4and4(bytes[i + 7], bytes[i + 8]);
    const uint8_t chk = GCR::decode4and4(bytes[i + 9], bytes[i + 10]);
    if (sec > 15 || trk != track || static_cast<uint8_t>(vol ^ trk ^ sec) != chk) {
      i += 11;
      continue;
    }
    size_t p = i + 11;
    const size_t last = i + 60;
    bool prologue = false;
    for (; p <= last && p + 3 <= length; ++p) {
      if (bytes[p] == 0xD5 && bytes[p + 1] == 0xAA && bytes[p + 2] == 0xAD) {
        prologue = true;
        break;
      }
    }
    if (!prologue) {
      i = last + 1;
      continue;
    }
    if (length - p < 346) break;
    uint8_t data[256];
    if (GCR::decode6and2(bytes + p + 3, data, false)) {
      std::memcpy(decoded + static_cast<size_t>(getLogicalSector(sec)) * 256, data, 256);
      found |= 1u << sec;
    }
    i = p + 346;
  }
  if (found != 0xFFFF) return false;
  std::memcpy(trackData, decoded, TRACK_BYTES);
  return true;
}

bool DskDiskImage::denibblizeBitTrack(int track) const {
  BitTrack& bt = bitTracks[track];
  const uint32_t count = bt.bitCount;
  std::vector<uint8_t> bytes;
  size_t scanLength = 0;
  if (count != 0) {
    // The track read once round and on into its start again. The latch
    // ignores 0 bits until a 1 starts a byte, which is whole eight bits on:
    // so each byte is the eight bits from a 1, and the next starts at the
    // first 1 after them.
    const uint64_t total = static_cast<uint64_t>(count) + std::min(count, READ_BACK_OVERLAP_BITS);
    const uint8_t* bits = bt.bits.data();
    const auto bitAt = [&](uint64_t n) {
      const uint64_t at = n < count ? n : n - count;
      return static_cast<uint8_t>((bits[at >> 3] >> (7 - (at & 7))) & 1);
    };
    bytes.reserve(total / 8 + 1);
    for (uint64_t n = 0; n < total;) {
      // Within the turn, the next 57 bits or more at once: the zeros before
      // the next 1, and the byte it starts.
      if (n + 64 <= count) {
        uint64_t window = 0;
        std::memcpy(&window, bits + (n >> 3), sizeof window);
        window = __builtin_bswap64(window) << (n & 7);
        const int zeros = window == 0 ? 64 : __builtin_clzll(window);
        if (zeros > 64 - 8 - 8) {
          n += 64 - 8 - 8;
          continue;
        }
        bytes.push_back(static_cast<uint8_t>(window >> (56 - zeros)));
        n += uint64_t(zeros) + 8;
        scanLength = bytes.size();
        continue;
      }
      if (bitAt(n) == 0) {
        ++n;
        continue;
      }
      if (n + 8 > total) break;
      uint8_t value;
      if (n + 8 <= count && (n >> 3) + 1 < bt.bits.size()) {
        const unsigned pair = unsigned(bits[n >> 3]) << 8 | bits[(n >> 3) + 1];
        value = static_cast<uint8_t>(pair >> (8 - (n & 7)));
      } else {
        value = 0;
        for (int i = 0; i < 8; ++i) value = static_cast<uint8_t>(value << 1 | bitAt(n + uint64_t(i)));
      }
      bytes.push_back(value);
      n += 8;
      // The bytes whole within the turn are the ones scanned for sectors.
      if (n <= count) scanLength = bytes.size();
    }
  }
  if (scanLength == 0) scanLength = bytes.size();
  if (!scanAndDecodeSectors(track, bytes.data(), scanLength, bytes.size())) return false;
  bt.dirty = false;
  nibbleTracks[track].dirty = false;
  modified = true;
  return true;
}

bool DskDiskImage::denibblizeTrack(int track) const {
  NibbleTrack& nt = nibbleTracks[track];
  std::vector<uint8_t> bytes = nt.nibbles;
  const size_t scanLength = bytes.size();
  if (bytes.size() >= READ_BACK_OVERLAP_BYTES + 1) {
    bytes.insert(bytes.end(), nt.nibbles.begin(), nt.nibbles.begin() + READ_BACK_OVERLAP_BYTES);
  }
  if (!scanAndDecodeSectors(track, bytes.data(), scanLength, bytes.size())) return false;
  nt.dirty = false;
  modified = true;
  return true;
}

bool DskDiskImage::readBackWrites() const {
  bool complete = true;
  for (int t = 0; t < TRACK_COUNT; ++t) {
    if (bitTracks[t].dirty && !denibblizeBitTrack(t)) complete = false;
  }
  for (int t = 0; t < TRACK_COUNT; ++t) {
    // Written bits that did not read back are the picture the drive sees;
    // disk bytes of the same track cannot replace them.
    if (bitTracks[t].dirty) continue;
    if (nibbleTracks[t].dirty && !denibblizeTrack(t)) complete = false;
  }
  return complete;
}

const uint8_t* DskDiskImage::getSectorData(size_t* size) const {
  if (size) *size = 0;
  if (!loaded) return nullptr;
  if (!readBackWrites()) return nullptr;
  if (size) *size = SECTOR_IMAGE_SIZE;
  return sectors.data();
}

const uint8_t* DskDiskImage::exportData(size_t* size) { return getSectorData(size); }

bool DskDiskImage::writeSectorData(size_t offset, const uint8_t* data, size_t size) {
  if (!loaded || data == nullptr || writeProtected) return false;
  if (offset > SECTOR_IMAGE_SIZE || size > SECTOR_IMAGE_SIZE - offset) return false;
  if (size == 0) return true;
  readBackWrites();
  const int first = static_cast<int>(offset / TRACK_BYTES);
  const int last = std::min(static_cast<int>((offset + size - 1) / TRACK_BYTES), TRACK_COUNT - 1);
  // A track still marked written after the read-back did not read back;
  // replacing its pictures would throw that data away.
  for (int t = first; t <= last; ++t) {
    if (bitTracks[t].dirty || nibbleTracks[t].dirty) return false;
  }
  std::memcpy(&sectors[offset], data, size);
  for (int t = first; t <= last; ++t) {
    dropTrack(t);
    if (t == headTrack()) {
      nibblePosition = 0;
      bitPosition = 0;
    }
  }
  modified = true;
  return true;
}

}  // namespace k7m
