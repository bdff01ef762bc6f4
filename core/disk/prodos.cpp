/*
 * Reads ProDOS volumes out of a disk image in memory. Block access goes through forEachPiece,
 * which turns a block number into one or two stretches of image bytes, so the code above it deals
 * only in 512-byte blocks and a sector order flag. The public entry points first find the volume
 * header, which settles that order, then pass it down to the directory and file readers. Directory
 * reading follows linked blocks and appends to a caller's array. File reading picks a path by
 * storage type, where a tree is read as a row of saplings.
 */
#include "core/disk/prodos.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "core/disk/gcr.h"
#include "core/state_stream.h"

namespace k7m {

namespace {

// These offsets count from the start of the block, so they include the four bytes of block links
// ahead of the first entry. The entry length at 35, for example, is byte 0x1F of the header entry
// that starts at 4.
constexpr int HEADER_STORAGE = 4;
constexpr int HEADER_ENTRY_LENGTH = 35;
constexpr int HEADER_ENTRIES_PER_BLOCK = 36;
constexpr int HEADER_FILE_COUNT = 37;
constexpr int HEADER_TOTAL_BLOCKS = 41;
constexpr int FIRST_ENTRY = 4;
constexpr int NEXT_BLOCK = 2;
constexpr size_t HALF = 256;

// Calls `piece(offset, size, at)` for each part of the block that lies in
// the image: `size` bytes at image offset `offset` belong at `at` in the block.
template <typename Piece>
void forEachPiece(size_t length, int block, bool dosOrder, Piece piece) {
  if (block < 0) return;
  const size_t b = static_cast<size_t>(block);
  if (length > ProDOS::FLOPPY_SIZE) {
    // The bound is worked out in blocks rather than by multiplying first, so a huge block number
    // cannot overflow the offset. An 819,200-byte image ends at block 1599, and a partial block at
    // the tail is never reached.
    if (b <= (length - ProDOS::BLOCK_SIZE) / ProDOS::BLOCK_SIZE && length >= ProDOS::BLOCK_SIZE) {
      piece(b * ProDOS::BLOCK_SIZE, ProDOS::BLOCK_SIZE, size_t{0});
    }
    return;
  }
  // A floppy track is 4096 bytes, or 16 sectors of 256, and holds eight blocks of two sectors
  // each. Block 10 is on track 1 with first = 4, so in block order its halves lie at 5120 and
  // 5376. In DOS order the two halves need not be neighbours, which is why each is placed
  // separately.
  const size_t track = b / 8;
  const int first = 2 * static_cast<int>(b % 8);
  for (int h = 0; h < 2; ++h) {
    const int sector = dosOrder ? GCR::PRODOS_TO_DOS_SECTOR[first + h] : first + h;
    const size_t offset = track * 4096 + static_cast<size_t>(sector) * HALF;
    // Each half is checked on its own, so an image cut short can still give the first half of a
    // block while the other is skipped.
    if (offset + HALF <= length) piece(offset, HALF, static_cast<size_t>(h) * HALF);
  }
}

bool headerInOrder(const uint8_t* image, size_t length, bool dosOrder) {
  uint8_t block[ProDOS::BLOCK_SIZE];
  ProDOS::readBlock(image, length, ProDOS::VOLUME_DIRECTORY_BLOCK, dosOrder, block);
  return ProDOS::isValidVolumeHeader(block);
}

// Where the volume header is, as isProDOS finds it.
bool findVolume(const uint8_t* image, size_t length, bool* dosOrder) {
  if (image == nullptr || length < ProDOS::FLOPPY_SIZE) return false;
  // Block order is tried first and wins if both would match. DOS order is tried only at exactly
  // the floppy size, because forEachPiece ignores the flag for larger images.
  if (headerInOrder(image, length, false)) {
    *dosOrder = false;
    return true;
  }
  if (length == ProDOS::FLOPPY_SIZE && headerInOrder(image, length, true)) {
    *dosOrder = true;
    return true;
  }
  return false;
}

// `raw` must point at a full 39-byte entry. Its first byte carries two values: the storage type in
// the high four bits and the name length in the low four, so 0x25 is a sapling with a five-letter
// name.
void fillEntry(const uint8_t* raw, const char* path, ProDOSCatalogEntry& entry) {
  entry = ProDOSCatalogEntry{};
  ProDOS::parseFilename(raw + 1, raw[0] & 0x0F, entry.name, sizeof(entry.name));
  // An empty path adds no slash: entries of the volume directory get just their name, and a file
  // LETTER under DOCS gets DOCS/LETTER. The result is cut to 127 characters so that the copy,
  // which takes the terminator too, fits the field.
  std::string full = path != nullptr && path[0] != '\0' ? std::string(path) + "/" + entry.name : entry.name;
  full.resize(std::min(full.size(), sizeof(entry.path) - 1));
  std::memcpy(entry.path, full.c_str(), full.size() + 1);
  entry.fileType = raw[0x10];
  // strncpy may leave off the terminator, but the entry was cleared above and the last byte is not
  // written, so the name still ends.
  std::strncpy(entry.typeName, ProDOS::getFileTypeName(entry.fileType), sizeof(entry.typeName) - 1);
  entry.storageType = static_cast<uint8_t>(raw[0] >> 4);
  entry.keyBlock = loadLE16(raw + 0x11);
  entry.blocksUsed = loadLE16(raw + 0x13);
  entry.eof = static_cast<uint32_t>(raw[0x15] | (raw[0x16] << 8) | (raw[0x17] << 16));
  entry.auxType = loadLE16(raw + 0x1F);
  entry.access = raw[0x1E];
  // Bit 1 of the access byte permits writing; a file counts as locked when it is clear.
  entry.locked = (entry.access & 0x02) == 0;
  entry.isDirectory = entry.storageType == ProDOS::STORAGE_DIRECTORY;
}

// Index blocks keep the low bytes of their 256 block numbers in the first half and the high bytes
// in the second. With 0x34 at 3 and 0x12 at 259, entry 3 is block 0x1234.
int indexEntry(const uint8_t* index, int i) { return index[i] | (index[256 + i] << 8); }

}  // namespace

// Rounds down, so a trailing partial block is not counted: 143,360 bytes give 280 blocks.
int ProDOS::imageBlockCount(size_t length) { return static_cast<int>(std::min<size_t>(length / BLOCK_SIZE, INT_MAX)); }

void ProDOS::readBlock(const uint8_t* image, size_t length, int block, bool dosOrder, uint8_t* out512) {
  if (out512 == nullptr) return;
  // Clearing first is what makes any part outside the image read as zeros, since only the parts
  // that exist are copied over it.
  std::memset(out512, 0, BLOCK_SIZE);
  if (image == nullptr) return;
  forEachPiece(length, block, dosOrder,
               [&](size_t offset, size_t size, size_t at) { std::memcpy(out512 + at, image + offset, size); });
}

void ProDOS::writeBlock(uint8_t* image, size_t length, int block, bool dosOrder, const uint8_t* in512) {
  if (image == nullptr || in512 == nullptr) return;
  forEachPiece(length, block, dosOrder,
               [&](size_t offset, size_t size, size_t at) { std::memcpy(image + offset, in512 + at, size); });
}

bool ProDOS::isValidVolumeHeader(const uint8_t* block2) {
  if (block2 == nullptr) return false;
  const uint8_t storage = block2[HEADER_STORAGE];
  // The high four bits must be 0xF, which marks a volume header, and the low four hold the name
  // length, which may not be zero. The entry size and count must be the standard ones because the
  // directory walk relies on them as constants.
  return storage >= 0xF0 && (storage & 0x0F) != 0 && block2[HEADER_ENTRY_LENGTH] == ENTRY_LENGTH &&
         block2[HEADER_ENTRIES_PER_BLOCK] == ENTRIES_PER_BLOCK;
}

// Unlike isProDOS, this accepts the beginning of a floppy image. Block 2 starts at 1024 and the
// fields checked lie in its first half, so 1280 bytes are enough in block order; DOS order asks
// for twelve whole sectors, 3072 bytes. `dosOrder` may be null and is set only when a header is
// found.
bool ProDOS::detectSectorOrder(const uint8_t* image, size_t length, bool* dosOrder) {
  if (image == nullptr) return false;
  bool found = false;
  bool dos = false;
  if (length > FLOPPY_SIZE) {
    found = length >= 1536 && headerInOrder(image, length, false);
  } else if (length >= 1280) {
    found = headerInOrder(image, length, false);
    if (!found && length >= 3072 && headerInOrder(image, length, true)) found = dos = true;
  }
  if (found && dosOrder) *dosOrder = dos;
  return found;
}

bool ProDOS::isProDOS(const uint8_t* image, size_t length) {
  bool dosOrder = false;
  return findVolume(image, length, &dosOrder);
}

bool ProDOS::parseVolumeInfo(const uint8_t* image, size_t length, ProDOSVolumeInfo* info) {
  bool dosOrder = false;
  if (info == nullptr || !findVolume(image, length, &dosOrder)) return false;
  uint8_t block[BLOCK_SIZE];
  readBlock(image, length, VOLUME_DIRECTORY_BLOCK, dosOrder, block);
  ProDOSVolumeInfo found;
  parseFilename(block + HEADER_STORAGE + 1, block[HEADER_STORAGE] & 0x0F, found.name, sizeof(found.name));
  found.totalBlocks = loadLE16(block + HEADER_TOTAL_BLOCKS);
  found.fileCount = loadLE16(block + HEADER_FILE_COUNT);
  found.dosOrder = dosOrder;
  // The header may claim up to ten blocks more than the image holds, so a 280-block floppy passes
  // with a count of 290 but not 291. `info` is filled only after every check, so a failure leaves
  // the caller's copy untouched.
  if (found.name[0] == '\0' || found.totalBlocks == 0 || found.totalBlocks > imageBlockCount(length) + 10) {
    return false;
  }
  *info = found;
  return true;
}

void ProDOS::parseFilename(const uint8_t* raw, int count, char* out, int outSize) {
  if (out == nullptr || outSize < 1) return;
  // One place is kept for the terminator, and a negative count or null source gives an empty name.
  // The high bit of each character is dropped as it is copied.
  const int n = raw == nullptr ? 0 : std::clamp(count, 0, outSize - 1);
  for (int i = 0; i < n; ++i) out[i] = static_cast<char>(raw[i] & 0x7F);
  out[n] = '\0';
}

const char* ProDOS::getFileTypeName(uint8_t type) {
  // Each name is three letters, so it fits typeName with its terminator.
  switch (type) {
    case 0x00:
      return "UNK";
    case 0x01:
      return "BAD";
    case 0x04:
      return "TXT";
    case 0x06:
      return "BIN";
    case 0x0F:
      return "DIR";
    case 0x19:
      return "ADB";
    case 0x1A:
      return "AWP";
    case 0x1B:
      return "ASP";
    case 0xB0:
      return "SRC";
    case 0xB3:
      return "S16";
    case 0xBF:
      return "DOC";
    case 0xC0:
      return "PNT";
    case 0xC1:
      return "PIC";
    case 0xE0:
      return "SHK";
    case 0xEF:
      return "PAS";
    case 0xF0:
      return "CMD";
    case 0xFA:
      return "INT";
    case 0xFB:
      return "IVR";
    case 0xFC:
      return "BAS";
    case 0xFD:
      return "VAR";
    case 0xFE:
      return "REL";
    case 0xFF:
      return "SYS";
    default:
      return "???";
  }
}

// BIN and SYS share one code, TXT, INT and BAS have their own, and -1 stands for types without
// one.
int ProDOS::mapFileTypeForViewer(uint8_t type) {
  switch (type) {
    case 0x04:
      return 0;
    case 0xFA:
      return 1;
    case 0xFC:
      return 2;
    case 0x06:
    case 0xFF:
      return 4;
    default:
      return -1;
  }
}

// Appends to `entries` from index `count` and returns the new total, so calls can be chained over
// one array. `max` bounds the whole array, not what this call adds. A bad key block returns the
// count unchanged.
int ProDOS::readDirectoryEntries(const uint8_t* image, size_t length, int keyBlock, const char* path, bool dosOrder,
                                 ProDOSCatalogEntry* entries, int max, int count) {
  const int blocks = imageBlockCount(length);
  if (image == nullptr || entries == nullptr || count < 0) return count < 0 ? 0 : count;
  if (keyBlock <= 0 || keyBlock >= blocks || count >= max) return count;
  // One mark per block ends the walk when a chain links back to a block already read.
  std::vector<bool> visited(static_cast<size_t>(blocks), false);
  uint8_t block[BLOCK_SIZE];
  int current = keyBlock;
  while (current != 0 && current < blocks && !visited[static_cast<size_t>(current)] && count < max) {
    visited[static_cast<size_t>(current)] = true;
    readBlock(image, length, current, dosOrder, block);
    // Slot 0 of the key block is the directory's own header, so entries start at 1 there and at 0
    // in later blocks. The thirteenth slot starts at 472 and ends at 511, inside the block.
    for (int i = current == keyBlock ? 1 : 0; i < ENTRIES_PER_BLOCK && count < max; ++i) {
      const uint8_t* raw = block + FIRST_ENTRY + i * ENTRY_LENGTH;
      const int storage = raw[0] >> 4;
      // Storage type 0 is a deleted entry, and 0xE and 0xF are directory headers; none of them is
      // a file to list.
      if (storage < 1 || storage > STORAGE_DIRECTORY || (raw[0] & 0x0F) == 0) continue;
      fillEntry(raw, path, entries[count++]);
    }
    current = loadLE16(block + NEXT_BLOCK);
  }
  return count;
}

int ProDOS::readDirectory(const uint8_t* image, size_t length, int keyBlock, const char* path,
                          ProDOSCatalogEntry* entries, int max) {
  ProDOSVolumeInfo info;
  if (!parseVolumeInfo(image, length, &info)) return 0;
  return readDirectoryEntries(image, length, keyBlock, path, info.dosOrder, entries, max, 0);
}

int ProDOS::readCatalog(const uint8_t* image, size_t length, ProDOSCatalogEntry* entries, int max) {
  ProDOSVolumeInfo info;
  if (!parseVolumeInfo(image, length, &info)) return 0;
  int count = readDirectoryEntries(image, length, VOLUME_DIRECTORY_BLOCK, "", info.dosOrder, entries, max, 0);
  // A directory is listed once: a subdirectory entry that leads back to a
  // directory already listed would otherwise repeat the tree until `max`.
  std::vector<int> listed = {VOLUME_DIRECTORY_BLOCK};
  // The array doubles as the work queue: each directory found appends its entries at the end, and
  // `i` reaches them later. The listing is therefore level by level, not nested under each
  // directory.
  for (int i = 0; i < count && count < max; ++i) {
    if (!entries[i].isDirectory) continue;
    const int key = entries[i].keyBlock;
    if (std::find(listed.begin(), listed.end(), key) != listed.end()) continue;
    listed.push_back(key);
    count = readDirectoryEntries(image, length, key, entries[i].path, info.dosOrder, entries, max, count);
  }
  return count;
}

int ProDOS::readSeedlingFile(const uint8_t* image, size_t length, int keyBlock, int eof, bool dosOrder, uint8_t* out,
                             int outSize) {
  const int wanted = std::min(eof, outSize);
  if (out == nullptr || wanted <= 0) return 0;
  uint8_t block[BLOCK_SIZE];
  readBlock(image, length, keyBlock, dosOrder, block);
  const int count = std::min(wanted, static_cast<int>(BLOCK_SIZE));
  std::memcpy(out, block, static_cast<size_t>(count));
  return count;
}

int ProDOS::readSaplingFile(const uint8_t* image, size_t length, int keyBlock, int eof, bool dosOrder, uint8_t* out,
                            int outSize) {
  const int wanted = std::min(eof, outSize);
  if (out == nullptr || wanted <= 0) return 0;
  uint8_t index[BLOCK_SIZE];
  uint8_t block[BLOCK_SIZE];
  readBlock(image, length, keyBlock, dosOrder, index);
  int delivered = 0;
  for (int i = 0; i < 256 && delivered < wanted; ++i) {
    const int piece = std::min(static_cast<int>(BLOCK_SIZE), wanted - delivered);
    const int data = indexEntry(index, i);
    // Block number 0 marks a hole in a sparse file, which reads as zeros without touching block 0
    // of the disk.
    if (data == 0) {
      std::memset(out + delivered, 0, static_cast<size_t>(piece));
    } else {
      readBlock(image, length, data, dosOrder, block);
      std::memcpy(out + delivered, block, static_cast<size_t>(piece));
    }
    // A file of 1300 bytes comes out as pieces of 512, 512 and 276. The return value stops at
    // 131,072, the reach of 256 entries.
    delivered += piece;
  }
  return delivered;
}

int ProDOS::readTreeFile(const uint8_t* image, size_t length, int keyBlock, int eof, bool dosOrder, uint8_t* out,
                         int outSize) {
  const int wanted = std::min(eof, outSize);
  if (out == nullptr || wanted <= 0) return 0;
  uint8_t master[BLOCK_SIZE];
  readBlock(image, length, keyBlock, dosOrder, master);
  int delivered = 0;
  for (int i = 0; i < 128 && delivered < wanted; ++i) {
    // Each master entry covers 131,072 bytes. The piece is passed as both file length and buffer
    // size, so the sapling reader fills it completely and the next entry starts at the right
    // offset, even when this one is a hole.
    const int piece = std::min(static_cast<int>(MAX_SAPLING_SIZE), wanted - delivered);
    const int index = indexEntry(master, i);
    if (index == 0) {
      std::memset(out + delivered, 0, static_cast<size_t>(piece));
      delivered += piece;
    } else {
      delivered += readSaplingFile(image, length, index, piece, dosOrder, out + delivered, piece);
    }
  }
  return delivered;
}

int ProDOS::readFile(const uint8_t* image, size_t length, const ProDOSCatalogEntry* entry, uint8_t* out, int outSize) {
  if (entry == nullptr || entry->isDirectory) return 0;
  ProDOSVolumeInfo info;
  if (!parseVolumeInfo(image, length, &info)) return 0;
  // The mask keeps the length within the 24 bits a directory entry can hold, so it stays positive
  // as an int.
  const int eof = static_cast<int>(entry->eof & 0xFFFFFF);
  switch (entry->storageType) {
    case STORAGE_SEEDLING:
      return readSeedlingFile(image, length, entry->keyBlock, eof, info.dosOrder, out, outSize);
    case STORAGE_SAPLING:
      return readSaplingFile(image, length, entry->keyBlock, eof, info.dosOrder, out, outSize);
    case STORAGE_TREE:
      return readTreeFile(image, length, entry->keyBlock, eof, info.dosOrder, out, outSize);
    default:
      return 0;
  }
}

}  // namespace k7m
