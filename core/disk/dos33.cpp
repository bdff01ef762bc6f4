/*
 * Reads and edits a DOS 3.3 disk image held in the caller's buffer. Reading goes from the VTOC
 * along the catalog chain to an entry, from the entry to its track/sector lists, and from their
 * pairs to the data sectors. Writing finds an entry by the same route, updates the free-sector
 * bitmap in the image's own VTOC, fills data and list sectors, and stores the entry last. Both
 * chain walkers mark the sectors they visit, so a chain that loops still ends.
 */
#include "core/disk/dos33.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "core/state_stream.h"

namespace k7m {

namespace {

constexpr int VTOC_CATALOG_TRACK = 0x01;
constexpr int VTOC_CATALOG_SECTOR = 0x02;
constexpr int VTOC_RELEASE = 0x03;
constexpr int VTOC_LAST_TRACK = 0x30;
constexpr int VTOC_DIRECTION = 0x31;
constexpr int VTOC_TRACK_COUNT = 0x34;
constexpr int VTOC_BITMAP = 0x38;

// Seven 35-byte entries from offset 11 end exactly at 11 + 7 * 35 = 256. The ENTRY_ offsets count
// from the start of an entry, not of the sector.
constexpr int CATALOG_FIRST_ENTRY = 0x0B;
constexpr int CATALOG_ENTRY_SIZE = 35;
constexpr int ENTRY_NAME = 0x03;
constexpr int ENTRY_LENGTH = 0x21;

// Offsets in a track/sector list: 122 two-byte pairs from offset 12 also end at 256. Catalog
// sectors keep their link at LIST_NEXT too.
constexpr int LIST_NEXT = 0x01;
constexpr int LIST_OFFSET = 0x05;
constexpr int LIST_PAIRS = 0x0C;

// These two values stand in an entry's first byte, which otherwise holds the track of the file's
// first list.
constexpr uint8_t ENTRY_UNUSED = 0x00;
constexpr uint8_t ENTRY_DELETED = 0xFF;
constexpr uint8_t LOCK_BIT = 0x80;

constexpr int DISK_SECTORS = DOS33::TRACKS * DOS33::SECTORS;

// One mark per sector of the disk, for the walks over sector chains.
using SectorMarks = std::array<bool, DISK_SECTORS>;

// Numbers the sectors 0 to 559: track 17 sector 15 is 287. Division by SECTORS gives the track
// back and the remainder the sector. Numbers read from the disk must pass onDisk before the result
// indexes a SectorMarks.
constexpr int sectorIndex(int track, int sector) { return track * DOS33::SECTORS + sector; }

bool onDisk(int track, int sector) {
  return track >= 0 && track < DOS33::TRACKS && sector >= 0 && sector < DOS33::SECTORS;
}

// The catalog sectors in chain order, from track 17 and the VTOC's first
// catalog sector. Every walk over the catalog, reading or writing, uses this
// one: a link whose track or sector is 0 ends the chain (so the VTOC at
// sector 0 is never taken for a catalog sector), as does a link off the
// disk, beyond the image, or back to a sector already in the chain.
std::vector<int> catalogChain(const uint8_t* image, size_t length) {
  std::vector<int> chain;
  const uint8_t* vtoc = DOS33::readSector(image, length, DOS33::VTOC_TRACK, 0);
  if (vtoc == nullptr) return chain;
  SectorMarks visited{};
  int track = DOS33::VTOC_TRACK;
  int sector = vtoc[VTOC_CATALOG_SECTOR];
  while (track != 0 && sector != 0 && onDisk(track, sector) && !visited[sectorIndex(track, sector)]) {
    const uint8_t* catalog = DOS33::readSector(image, length, track, sector);
    if (catalog == nullptr) break;
    visited[sectorIndex(track, sector)] = true;
    chain.push_back(sectorIndex(track, sector));
    track = catalog[LIST_NEXT];
    sector = catalog[LIST_NEXT + 1];
  }
  return chain;
}

// Calls `visit(list)` for each track/sector list of a file in chain order,
// stopping at a list track of 0, a sector off the disk or beyond the image,
// or a list already visited.
template <typename Visit>
void walkLists(const uint8_t* image, size_t length, uint8_t tsTrack, uint8_t tsSector, Visit visit) {
  SectorMarks visited{};
  int track = tsTrack;
  int sector = tsSector;
  // Unlike in the catalog chain, a link to sector 0 is followed, since a list may lie there on any
  // track but 0.
  while (track != 0 && onDisk(track, sector) && !visited[sectorIndex(track, sector)]) {
    const uint8_t* list = DOS33::readSector(image, length, track, sector);
    if (list == nullptr) return;
    visited[sectorIndex(track, sector)] = true;
    // The link is read after visit returns, so visit must leave the list's bytes alone.
    visit(track, sector, list);
    track = list[LIST_NEXT];
    sector = list[LIST_NEXT + 1];
  }
}

// Takes the first sector that the bitmap shows free and `reserved`, when given, does not hold
// back, going up the tracks and down the sectors: 1/15, 1/14 and so on to 1/0, then 2/15. Track 0
// is left out because a track of 0 means "unused" in an entry and "end" in a list link. The sector
// is marked used at once, so the next call gives another; on failure neither the VTOC nor the
// outputs change.
bool takeFirstFree(uint8_t* vtoc, int trackCount, const SectorMarks* reserved, int* track, int* sector) {
  for (int t = 1; t < trackCount; ++t) {
    for (int s = DOS33::SECTORS - 1; s >= 0; --s) {
      if (!DOS33::isSectorFree(vtoc, t, s)) continue;
      if (reserved && (*reserved)[sectorIndex(t, s)]) continue;
      DOS33::markSectorUsed(vtoc, t, s);
      vtoc[VTOC_LAST_TRACK] = static_cast<uint8_t>(t);
      vtoc[VTOC_DIRECTION] = 1;
      *track = t;
      *sector = s;
      return true;
    }
  }
  return false;
}

// The bitmap byte and bit of a sector: sectors 15-8 in the first byte of the
// track's four, 7-0 in the second.
bool bitmapBit(int track, int sector, int* byte, uint8_t* mask) {
  // Track 17 sector 9 gives byte 56 + 68 = 124 and mask 0x02; sector 3 of that track gives byte
  // 125 and mask 0x08. Off the disk the outputs stay unset, so callers must test the result first.
  if (!onDisk(track, sector)) return false;
  *byte = VTOC_BITMAP + 4 * track + (sector >= 8 ? 0 : 1);
  *mask = static_cast<uint8_t>(1u << (sector & 7));
  return true;
}

}  // namespace

// Gives a pointer into the caller's image, not a copy, or null when the sector does not lie wholly
// within `length`. Track 17 sector 0 is at 17 * 4096 = 69632. There is no upper limit on the
// sector number here, so code that takes numbers from the disk checks onDisk first.
const uint8_t* DOS33::readSector(const uint8_t* image, size_t length, int track, int sector) {
  if (image == nullptr || track < 0 || sector < 0) return nullptr;
  const long long offset = static_cast<long long>(track) * 4096 + static_cast<long long>(sector) * SECTOR_SIZE;
  if (offset + SECTOR_SIZE > static_cast<long long>(length)) return nullptr;
  return image + offset;
}

// The cast only restores the write access the caller already has through its own `image` pointer.
uint8_t* DOS33::writeableSector(uint8_t* image, size_t length, int track, int sector) {
  if (sector >= SECTORS) return nullptr;
  return const_cast<uint8_t*>(readSector(image, length, track, sector));
}

// Clears the high bit that DOS sets on each character, then trims the trailing spaces that pad the
// name. `out` is terminated whenever it has room for one byte; a 31-byte buffer takes a full name.
void DOS33::parseFilename(const uint8_t* raw, char* out, int outSize) {
  if (out == nullptr || outSize < 1) return;
  out[0] = '\0';
  if (outSize < 2 || raw == nullptr) return;
  const int count = std::min(outSize - 1, NAME_LENGTH);
  for (int i = 0; i < count; ++i) out[i] = static_cast<char>(raw[i] & 0x7F);
  int end = count;
  while (end > 0 && out[end - 1] == ' ') --end;
  out[end] = '\0';
}

// Bit 7 is the lock flag and is masked off, so 0x84 is "B" like 0x04. A value with several type
// bits set matches no case and gives "?".
const char* DOS33::getFileTypeName(uint8_t type) {
  switch (type & 0x7F) {
    case 0x00:
      return "T";
    case 0x01:
      return "I";
    case 0x02:
      return "A";
    case 0x04:
      return "B";
    case 0x08:
      return "S";
    case 0x10:
      return "R";
    case 0x20:
      return "a";
    case 0x40:
      return "b";
    default:
      return "?";
  }
}

// The length test comes first: it guarantees that the VTOC lies within the image, so the pointer
// is not null when it is read.
bool DOS33::isDOS33(const uint8_t* image, size_t length) {
  if (image == nullptr || length < IMAGE_SIZE) return false;
  const uint8_t* vtoc = readSector(image, length, VTOC_TRACK, 0);
  return vtoc[VTOC_CATALOG_TRACK] == VTOC_TRACK && vtoc[VTOC_RELEASE] == 3;
}

// Fills `entries` in catalog order and returns how many were filled, at most `max`. An unused
// entry is skipped rather than taken as the end, so files after it are still listed.
int DOS33::readCatalog(const uint8_t* image, size_t length, DOS33CatalogEntry* entries, int max) {
  if (entries == nullptr || max <= 0 || !isDOS33(image, length)) return 0;
  int count = 0;
  for (int index : catalogChain(image, length)) {
    const uint8_t* catalog = readSector(image, length, index / SECTORS, index % SECTORS);
    for (int e = 0; e < ENTRIES_PER_CATALOG_SECTOR && count < max; ++e) {
      const uint8_t* raw = catalog + CATALOG_FIRST_ENTRY + e * CATALOG_ENTRY_SIZE;
      if (raw[0] == ENTRY_UNUSED || raw[0] == ENTRY_DELETED) continue;
      DOS33CatalogEntry& entry = entries[count++];
      entry = DOS33CatalogEntry{};
      parseFilename(raw + ENTRY_NAME, entry.name, sizeof(entry.name));
      entry.type = raw[2] & 0x7F;
      // The entry was zeroed just above and the copy leaves out the last byte, so the text stays
      // terminated.
      std::strncpy(entry.typeName, getFileTypeName(entry.type), sizeof(entry.typeName) - 1);
      entry.locked = (raw[2] & LOCK_BIT) != 0;
      entry.sectorCount = loadLE16(raw + ENTRY_LENGTH);
      entry.tsTrack = raw[0];
      entry.tsSector = raw[1];
    }
    if (count >= max) break;
  }
  return count;
}

// Copies whole sectors and returns the bytes copied, so a file of 10 bytes gives 256 when
// `outSize` allows; the true length has to come from the contents, as with a binary file's header.
int DOS33::readFile(const uint8_t* image, size_t length, uint8_t tsTrack, uint8_t tsSector, uint8_t* out, int outSize) {
  if (out == nullptr || outSize <= 0 || image == nullptr || length < IMAGE_SIZE || tsTrack == 0) return 0;
  int copied = 0;
  walkLists(image, length, tsTrack, tsSector, [&](int, int, const uint8_t* list) {
    for (int p = 0; p < PAIRS_PER_LIST && copied < outSize; ++p) {
      const int track = list[LIST_PAIRS + 2 * p];
      const int sector = list[LIST_PAIRS + 2 * p + 1];
      // Ends this list only: the walk still goes on to the next list of the chain.
      if (track == 0 && sector == 0) break;
      // A pair off the disk names no sector of it.
      if (!onDisk(track, sector)) continue;
      const uint8_t* data = readSector(image, length, track, sector);
      if (data == nullptr) continue;
      // With room for 300 bytes, the first sector gives 256 and the second 44.
      const int piece = std::min(SECTOR_SIZE, outSize - copied);
      std::memcpy(out + copied, data, static_cast<size_t>(piece));
      copied += piece;
    }
  });
  return copied;
}

// Decodes the four-byte header that writeBinaryFile puts before the data: 00 08 10 00 means
// address 0x0800 and length 16. Either output may be null. The length is returned as stored,
// without comparing it with the bytes present.
bool DOS33::getBinaryFileInfo(const uint8_t* file, size_t length, uint16_t* address, uint16_t* dataLength) {
  if (file == nullptr || length <= 3) return false;
  if (address) *address = loadLE16(file);
  if (dataLength) *dataLength = loadLE16(file + 2);
  return true;
}

// A set bit means free. A sector off the disk counts as not free, and the two marking functions
// below ignore it.
bool DOS33::isSectorFree(const uint8_t* vtoc, int track, int sector) {
  int byte = 0;
  uint8_t mask = 0;
  return vtoc != nullptr && bitmapBit(track, sector, &byte, &mask) && (vtoc[byte] & mask) != 0;
}

void DOS33::markSectorUsed(uint8_t* vtoc, int track, int sector) {
  int byte = 0;
  uint8_t mask = 0;
  if (vtoc != nullptr && bitmapBit(track, sector, &byte, &mask)) vtoc[byte] &= static_cast<uint8_t>(~mask);
}

void DOS33::markSectorFree(uint8_t* vtoc, int track, int sector) {
  int byte = 0;
  uint8_t mask = 0;
  if (vtoc != nullptr && bitmapBit(track, sector, &byte, &mask)) vtoc[byte] |= mask;
}

// Goes by the bitmap alone, with no sectors held back. Because track 0 is left out, a track count
// of 1 or less finds nothing.
bool DOS33::allocateSector(uint8_t* vtoc, int trackCount, int* track, int* sector) {
  if (vtoc == nullptr || track == nullptr || sector == nullptr) return false;
  return takeFirstFree(vtoc, std::clamp(trackCount, 0, TRACKS), nullptr, track, sector);
}

// Builds the 30 bytes as the catalog stores them: upper case, high bit set, padded with 0xA0, so
// "hello" starts with 0xC8. Commas are refused because DOS commands use them to separate
// arguments. The result is built aside, so `out30` is untouched when the name is refused.
bool DOS33::normaliseFilename(const char* name, uint8_t* out30) {
  if (name == nullptr || out30 == nullptr) return false;
  const size_t count = std::strlen(name);
  if (count == 0 || count > static_cast<size_t>(NAME_LENGTH)) return false;
  uint8_t built[NAME_LENGTH];
  std::memset(built, 0xA0, sizeof(built));
  bool allSpaces = true;
  for (size_t i = 0; i < count; ++i) {
    uint8_t c = static_cast<uint8_t>(name[i]);
    if (c < 0x20 || c > 0x7E || c == ',') return false;
    if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
    if (c != ' ') allSpaces = false;
    built[i] = static_cast<uint8_t>(c | 0x80);
  }
  if (allSpaces) return false;
  std::memcpy(out30, built, sizeof(built));
  return true;
}

// Changes only bitmap bits in `vtoc`; the catalog entry and the sectors' contents stay. `vtoc` may
// be the VTOC inside `image` itself, as it is in writeFile.
void DOS33::freeFileChain(const uint8_t* image, size_t length, uint8_t* vtoc, uint8_t tsTrack, uint8_t tsSector) {
  if (image == nullptr || vtoc == nullptr) return;
  walkLists(image, length, tsTrack, tsSector, [&](int listTrack, int listSector, const uint8_t* list) {
    for (int p = 0; p < PAIRS_PER_LIST; ++p) {
      const int track = list[LIST_PAIRS + 2 * p];
      const int sector = list[LIST_PAIRS + 2 * p + 1];
      // An empty pair is a gap here, not the end, so sectors named after it are freed too.
      if (track == 0 && sector == 0) continue;
      if (onDisk(track, sector)) markSectorFree(vtoc, track, sector);
    }
    markSectorFree(vtoc, listTrack, listSector);
  });
}

// Creates a file or replaces the one of the same name. The checks up to CATALOG_FULL run before
// anything is written, and a full disk puts the VTOC back, so any result but OK leaves the image
// as it was.
int DOS33::writeFile(uint8_t* image, size_t length, const char* name, uint8_t type, const uint8_t* data,
                     size_t dataLength) {
  if (image == nullptr || length < IMAGE_SIZE) return IMAGE_TOO_SMALL;
  if (!isDOS33(image, length)) return NOT_DOS33;
  uint8_t builtName[NAME_LENGTH];
  if (!normaliseFilename(name, builtName)) return BAD_NAME;
  if (data == nullptr && dataLength != 0) return TOO_LARGE;

  // Both counts round up: 257 bytes need 2 data sectors, and 123 data sectors need 2 lists.
  const size_t dataSectors = dataLength / SECTOR_SIZE + (dataLength % SECTOR_SIZE ? 1 : 0);
  size_t listSectors = dataSectors / PAIRS_PER_LIST + (dataSectors % PAIRS_PER_LIST ? 1 : 0);
  // An empty file still needs one list, as its entry must point to something.
  if (dataLength == 0) listSectors = 1;
  // The entry stores the sum in 16 bits. A smaller sum that is still too big for the disk ends in
  // DISK_FULL.
  if (dataSectors + listSectors >= 65536) return TOO_LARGE;

  // The catalog: the entry to replace, else the first unused one.
  const std::vector<int> chain = catalogChain(image, length);
  uint8_t* target = nullptr;
  uint8_t* freeEntry = nullptr;
  for (int index : chain) {
    uint8_t* catalog = writeableSector(image, length, index / SECTORS, index % SECTORS);
    for (int e = 0; e < ENTRIES_PER_CATALOG_SECTOR && target == nullptr; ++e) {
      uint8_t* raw = catalog + CATALOG_FIRST_ENTRY + e * CATALOG_ENTRY_SIZE;
      if (raw[0] == ENTRY_UNUSED || raw[0] == ENTRY_DELETED) {
        // The search goes on past a free entry, because the same name may still follow and must be
        // replaced, not doubled.
        if (freeEntry == nullptr) freeEntry = raw;
      } else if (std::memcmp(raw + ENTRY_NAME, builtName, NAME_LENGTH) == 0) {
        target = raw;
      }
    }
    if (target != nullptr) break;
  }
  if (target != nullptr && (target[2] & LOCK_BIT) != 0) return LOCKED;
  uint8_t* entry = target != nullptr ? target : freeEntry;
  // The catalog chain is not extended, so a new file needs an unused or deleted entry in it.
  if (entry == nullptr) return CATALOG_FULL;

  uint8_t* vtoc = writeableSector(image, length, VTOC_TRACK, 0);
  // A track count outside 1 to 35 is replaced by 35, which keeps the allocation within the bitmap
  // and the image.
  const int trackLimit =
      vtoc[VTOC_TRACK_COUNT] >= 1 && vtoc[VTOC_TRACK_COUNT] <= TRACKS ? vtoc[VTOC_TRACK_COUNT] : TRACKS;
  uint8_t keptVtoc[SECTOR_SIZE];
  std::memcpy(keptVtoc, vtoc, SECTOR_SIZE);

  // The VTOC and the catalog are never handed out, whatever the bitmap says:
  // the entry is about to be written into one of them.
  SectorMarks reserved{};
  reserved[sectorIndex(VTOC_TRACK, 0)] = true;
  for (int index : chain) reserved[index] = true;

  // Freeing comes before allocating so that the new contents can reuse the old file's sectors;
  // otherwise a large file could not be replaced on a nearly full disk.
  if (target != nullptr) freeFileChain(image, length, vtoc, target[0], target[1]);

  std::vector<std::pair<int, int>> lists(listSectors);
  std::vector<std::pair<int, int>> sectors(dataSectors);
  bool allocated = true;
  // Lists are placed before data. With track 1 all free, a 300-byte file gets its list at 1/15 and
  // its data at 1/14 and 1/13.
  for (auto& place : lists) {
    allocated = allocated && takeFirstFree(vtoc, trackLimit, &reserved, &place.first, &place.second);
  }
  for (auto& place : sectors) {
    allocated = allocated && takeFirstFree(vtoc, trackLimit, &reserved, &place.first, &place.second);
  }
  if (!allocated) {
    // No data, list or entry has been written yet, so restoring the VTOC brings a replaced file
    // back whole.
    std::memcpy(vtoc, keptVtoc, SECTOR_SIZE);
    return DISK_FULL;
  }

  for (size_t i = 0; i < sectors.size(); ++i) {
    uint8_t* sector = writeableSector(image, length, sectors[i].first, sectors[i].second);
    // Clearing first leaves zeros after the end of the data: of 300 bytes, the second sector holds
    // 44 and then 212 zeros.
    std::memset(sector, 0, SECTOR_SIZE);
    const size_t start = i * SECTOR_SIZE;
    std::memcpy(sector, data + start, std::min<size_t>(SECTOR_SIZE, dataLength - start));
  }
  for (size_t l = 0; l < lists.size(); ++l) {
    uint8_t* list = writeableSector(image, length, lists[l].first, lists[l].second);
    // The zeros serve as end marks: a link track of 0 ends the chain, and a 0/0 pair ends the list
    // for readFile.
    std::memset(list, 0, SECTOR_SIZE);
    if (l + 1 < lists.size()) {
      list[LIST_NEXT] = static_cast<uint8_t>(lists[l + 1].first);
      list[LIST_NEXT + 1] = static_cast<uint8_t>(lists[l + 1].second);
    }
    // Position in the file of this list's first pair, counted in sectors: 0, 122, 244 and so on.
    storeLE16(list + LIST_OFFSET, static_cast<uint16_t>(l * PAIRS_PER_LIST));
    const size_t first = l * PAIRS_PER_LIST;
    const size_t last = std::min(sectors.size(), first + PAIRS_PER_LIST);
    for (size_t i = first; i < last; ++i) {
      list[LIST_PAIRS + 2 * (i - first)] = static_cast<uint8_t>(sectors[i].first);
      list[LIST_PAIRS + 2 * (i - first) + 1] = static_cast<uint8_t>(sectors[i].second);
    }
  }
  // The entry comes last, once all it leads to is in place. Its type is stored without the lock
  // bit, and its length counts the lists as well: 3 for 300 bytes.
  entry[0] = static_cast<uint8_t>(lists[0].first);
  entry[1] = static_cast<uint8_t>(lists[0].second);
  entry[2] = static_cast<uint8_t>(type & 0x7F);
  std::memcpy(entry + ENTRY_NAME, builtName, NAME_LENGTH);
  storeLE16(entry + ENTRY_LENGTH, static_cast<uint16_t>(dataSectors + listSectors));
  return OK;
}

// Puts the load address and length, low byte first, before the data and stores it all as type "B".
// The limit of 65535 is what the 16-bit length field can hold; the header is not counted in it.
int DOS33::writeBinaryFile(uint8_t* image, size_t length, const char* name, uint16_t address, const uint8_t* data,
                           size_t dataLength) {
  if (dataLength > 65535 || (data == nullptr && dataLength != 0)) return TOO_LARGE;
  std::vector<uint8_t> file(dataLength + 4);
  storeLE16(file.data(), address);
  storeLE16(file.data() + 2, static_cast<uint16_t>(dataLength));
  if (dataLength != 0) std::memcpy(file.data() + 4, data, dataLength);
  return writeFile(image, length, name, 0x04, file.data(), file.size());
}

}  // namespace k7m
