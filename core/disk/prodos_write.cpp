/*
 * Manages the volume bitmap and writes files into the volume directory of a ProDOS image.
 * Single-block calls change the image's bitmap at once, while file writing and freeing work on a
 * Bitmap copy that reaches the image only through store. writeFile makes all its checks and
 * allocations first, then writes data blocks, the index block, the bitmap, the directory entry and
 * finally the file count. That order matters: no refusal can come after the first byte of the
 * image has changed.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/disk/prodos.h"
#include "core/state_stream.h"

namespace k7m {

namespace {

constexpr int HEADER_FILE_COUNT = 37;
constexpr int HEADER_BITMAP_POINTER = 39;
constexpr int HEADER_TOTAL_BLOCKS = 41;
constexpr int FIRST_ENTRY = 4;
constexpr int NEXT_BLOCK = 2;
constexpr int MAX_DIRECTORY_BLOCKS = 64;
constexpr uint8_t ACCESS_WRITE = 0x02;
// Includes the ACCESS_WRITE bit, so a file written here can later be replaced by writeFile.
constexpr uint8_t ACCESS_NEW_FILE = 0xC3;

// The volume bitmap as copies of its blocks, covering `blockLimit` blocks.
// Blocks at or above the limit are never looked at or changed, so a damaged
// file can free no bit outside the bitmap.
struct Bitmap {
  std::vector<uint8_t> bytes;
  int pointer = 0;
  int blockLimit = 0;
  bool dosOrder = false;

  Bitmap(const uint8_t* image, size_t length, bool order, int bitmapPointer, int limit)
      : pointer(bitmapPointer), blockLimit(std::max(limit, 0)), dosOrder(order) {
    // Rounds up to whole bitmap blocks of 4096 bits: 280 blocks need one, 65,535 need sixteen. A
    // limit of zero or less leaves the copy empty, and isFree then refuses every block.
    const int count = (blockLimit + ProDOS::BLOCKS_PER_BITMAP_BLOCK - 1) / ProDOS::BLOCKS_PER_BITMAP_BLOCK;
    bytes.resize(static_cast<size_t>(count) * ProDOS::BLOCK_SIZE);
    for (int i = 0; i < count; ++i) {
      ProDOS::readBlock(image, length, pointer + i, dosOrder,
                        bytes.data() + static_cast<size_t>(i) * ProDOS::BLOCK_SIZE);
    }
  }
  int blockCount() const { return static_cast<int>(bytes.size() / ProDOS::BLOCK_SIZE); }
  bool isFree(int block) const {
    if (block < 0 || block >= blockLimit) return false;
    // A set bit means free, and the highest bit of a byte is the lowest block: block 10 is mask
    // 0x20 in byte 1.
    return (bytes[static_cast<size_t>(block) / 8] & (0x80 >> (block % 8))) != 0;
  }
  void set(int block, bool free) {
    if (block < 0 || block >= blockLimit) return;
    uint8_t& byte = bytes[static_cast<size_t>(block) / 8];
    const uint8_t mask = static_cast<uint8_t>(0x80 >> (block % 8));
    byte = free ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
  }
  // Changes made with set are lost unless this is called. It writes back whole blocks, so the bits
  // above the limit return as they were read.
  void store(uint8_t* image, size_t length) const {
    for (int i = 0; i < blockCount(); ++i) {
      ProDOS::writeBlock(image, length, pointer + i, dosOrder,
                         bytes.data() + static_cast<size_t>(i) * ProDOS::BLOCK_SIZE);
    }
  }
};

int indexEntry(const uint8_t* index, int i) { return index[i] | (index[256 + i] << 8); }

// Marks free every block of a file, except those `keep` names.
template <typename Keep>
void freeBlocksOf(const uint8_t* image, size_t length, Bitmap& bitmap, uint8_t storageType, int keyBlock, Keep keep) {
  auto release = [&](int block) {
    // Zero marks a hole in a sparse file, not block 0, so it frees nothing.
    if (block != 0 && !keep(block)) bitmap.set(block, true);
  };
  auto releaseIndex = [&](int indexBlock) {
    uint8_t index[ProDOS::BLOCK_SIZE];
    ProDOS::readBlock(image, length, indexBlock, bitmap.dosOrder, index);
    for (int i = 0; i < 256; ++i) release(indexEntry(index, i));
    // The index block belongs to the file too and is released along with the blocks it lists.
    release(indexBlock);
  };
  switch (storageType) {
    case ProDOS::STORAGE_SEEDLING:
      release(keyBlock);
      break;
    case ProDOS::STORAGE_SAPLING:
      releaseIndex(keyBlock);
      break;
    case ProDOS::STORAGE_TREE: {
      uint8_t master[ProDOS::BLOCK_SIZE];
      ProDOS::readBlock(image, length, keyBlock, bitmap.dosOrder, master);
      for (int i = 0; i < 128; ++i) {
        const int index = indexEntry(master, i);
        // An empty master entry has no index block behind it; reading block 0 as one would release
        // blocks picked from unrelated data.
        if (index != 0) releaseIndex(index);
      }
      release(keyBlock);
      break;
    }
    // Directories and unknown storage types free nothing, because their key block is not laid out
    // as any of the forms above.
    default:
      break;
  }
}

struct EntryPlace {
  int block = -1;
  int offset = 0;
};

}  // namespace

bool ProDOS::isBlockFree(const uint8_t* image, size_t length, bool dosOrder, int bitmapPointer, int block) {
  if (block < 0 || bitmapPointer <= 0) return false;
  uint8_t bits[BLOCK_SIZE];
  // Block 5000 falls in the second bitmap block at bit 904, which is byte 113, mask 0x80. A bitmap
  // block outside the image reads as zeros and so reports its blocks as in use.
  readBlock(image, length, bitmapPointer + block / BLOCKS_PER_BITMAP_BLOCK, dosOrder, bits);
  const int within = block % BLOCKS_PER_BITMAP_BLOCK;
  return (bits[within / 8] & (0x80 >> (within % 8))) != 0;
}

void ProDOS::setBlockAllocated(uint8_t* image, size_t length, bool dosOrder, int bitmapPointer, int block,
                               bool allocated) {
  // A block the image does not hold has no bit in the image's bitmap.
  if (block < 0 || block >= imageBlockCount(length) || bitmapPointer <= 0) return;
  const int bitmapBlock = bitmapPointer + block / BLOCKS_PER_BITMAP_BLOCK;
  uint8_t bits[BLOCK_SIZE];
  readBlock(image, length, bitmapBlock, dosOrder, bits);
  const int within = block % BLOCKS_PER_BITMAP_BLOCK;
  const uint8_t mask = static_cast<uint8_t>(0x80 >> (within % 8));
  // Allocating clears the bit and freeing sets it; the other 4095 bits go back unchanged.
  bits[within / 8] =
      allocated ? static_cast<uint8_t>(bits[within / 8] & ~mask) : static_cast<uint8_t>(bits[within / 8] | mask);
  writeBlock(image, length, bitmapBlock, dosOrder, bits);
}

bool ProDOS::allocateBlock(uint8_t* image, size_t length, bool dosOrder, int bitmapPointer, int blockLimit,
                           int* block) {
  if (image == nullptr || block == nullptr || bitmapPointer <= 0) return false;
  // The limit is cut to what the image holds, because setBlockAllocated ignores blocks beyond that
  // and the search would then report a block it had not marked.
  const Bitmap bitmap(image, length, dosOrder, bitmapPointer, std::min(blockLimit, imageBlockCount(length)));
  for (int b = 0; b < bitmap.blockLimit; ++b) {
    if (!bitmap.isFree(b)) continue;
    // The mark goes straight into the image, so repeated calls give different blocks. The search
    // takes the lowest free number and goes by the bitmap alone.
    setBlockAllocated(image, length, dosOrder, bitmapPointer, b, true);
    *block = b;
    return true;
  }
  return false;
}

bool ProDOS::normaliseFilename(const char* name, char* out, int outSize) {
  // The whole 16-byte buffer is copied at the end whatever the name's length, so a smaller output
  // is refused.
  if (name == nullptr || out == nullptr || outSize < 16) return false;
  const size_t count = std::strlen(name);
  // An entry stores the name length in four bits, which limits it to 15.
  if (count == 0 || count > 15) return false;
  char built[16] = {};
  for (size_t i = 0; i < count; ++i) {
    char c = name[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const bool letter = c >= 'A' && c <= 'Z';
    const bool other = (c >= '0' && c <= '9') || c == '.';
    // The first character must be a letter; later ones may also be digits or dots. "read.me"
    // becomes READ.ME, while "1ST" is refused. The name is built aside, so `out` is untouched on
    // failure.
    if (!letter && (i == 0 || !other)) return false;
    built[i] = c;
  }
  std::memcpy(out, built, sizeof(built));
  return true;
}

void ProDOS::freeFileBlocks(uint8_t* image, size_t length, bool dosOrder, int bitmapPointer, uint8_t storageType,
                            int keyBlock) {
  if (image == nullptr || bitmapPointer <= 0) return;
  Bitmap bitmap(image, length, dosOrder, bitmapPointer, imageBlockCount(length));
  // No block is held back here, unlike in writeFile. The directory entry is not touched either;
  // removing it is a separate step for the caller.
  freeBlocksOf(image, length, bitmap, storageType, keyBlock, [](int) { return false; });
  bitmap.store(image, length);
}

int ProDOS::writeFile(uint8_t* image, size_t length, const char* name, uint8_t fileType, uint16_t auxType,
                      const uint8_t* data, uint32_t dataLength) {
  if (image == nullptr || length < FLOPPY_SIZE) return IMAGE_TOO_SMALL;
  bool dosOrder = false;
  uint8_t header[BLOCK_SIZE];
  readBlock(image, length, VOLUME_DIRECTORY_BLOCK, false, header);
  if (isValidVolumeHeader(header)) {
    dosOrder = false;
  } else {
    readBlock(image, length, VOLUME_DIRECTORY_BLOCK, true, header);
    // DOS order is accepted only at the exact floppy size, as larger images are always in block
    // order. `header` then holds block 2 in the order that matched, and the fields below are read
    // from it.
    if (length != FLOPPY_SIZE || !isValidVolumeHeader(header)) return NOT_PRODOS;
    dosOrder = true;
  }
  char fileName[16];
  if (!normaliseFilename(name, fileName, sizeof(fileName))) return BAD_NAME;
  const int nameLength = static_cast<int>(std::strlen(fileName));

  const int imageBlocks = imageBlockCount(length);
  const int totalBlocks = loadLE16(header + HEADER_TOTAL_BLOCKS);
  // The smaller of the header's count and the image's own governs, and a count of zero falls back
  // to the image. No block past either end can then be handed out.
  const int blockLimit = totalBlocks != 0 && totalBlocks < imageBlocks ? totalBlocks : imageBlocks;
  const int bitmapPointer = loadLE16(header + HEADER_BITMAP_POINTER);
  if (bitmapPointer == 0 || bitmapPointer >= blockLimit) return NOT_PRODOS;
  // 131,072 bytes is the most one index block can map, so files are written as seedlings or
  // saplings and never as trees. A null `data` is accepted only for an empty file.
  if (dataLength > MAX_SAPLING_SIZE || (data == nullptr && dataLength != 0)) return TOO_LARGE;

  // An empty file still gets one block, since its entry needs a key block.
  const int dataBlocks = dataLength == 0 ? 1 : static_cast<int>((dataLength + BLOCK_SIZE - 1) / BLOCK_SIZE);

  // The volume directory's blocks, followed only inside the volume and never
  // twice through a block; then the name's owner, else the first free entry.
  std::vector<int> directoryBlocks;
  uint8_t block[BLOCK_SIZE];
  for (int current = VOLUME_DIRECTORY_BLOCK;
       current != 0 && current < blockLimit && directoryBlocks.size() < MAX_DIRECTORY_BLOCKS &&
       std::find(directoryBlocks.begin(), directoryBlocks.end(), current) == directoryBlocks.end();
       current = loadLE16(block + NEXT_BLOCK)) {
    directoryBlocks.push_back(current);
    readBlock(image, length, current, dosOrder, block);
  }
  EntryPlace owner;
  EntryPlace freePlace;
  uint8_t ownerEntry[ENTRY_LENGTH] = {};
  for (size_t d = 0; d < directoryBlocks.size() && owner.block < 0; ++d) {
    const int current = directoryBlocks[d];
    readBlock(image, length, current, dosOrder, block);
    for (int i = current == VOLUME_DIRECTORY_BLOCK ? 1 : 0; i < ENTRIES_PER_BLOCK; ++i) {
      const int offset = FIRST_ENTRY + i * ENTRY_LENGTH;
      const uint8_t* raw = block + offset;
      if ((raw[0] >> 4) == 0 || (raw[0] & 0x0F) == 0) {
        // Only the first gap is remembered, and the scan goes on because the name may still turn
        // up in a later slot.
        if (freePlace.block < 0) freePlace = {current, offset};
      } else if ((raw[0] & 0x0F) == nameLength &&
                 std::memcmp(raw + 1, fileName, static_cast<size_t>(nameLength)) == 0) {
        owner = {current, offset};
        // The old entry is copied out because `block` is reused as a buffer before the old file's
        // blocks are released.
        std::memcpy(ownerEntry, raw, ENTRY_LENGTH);
        break;
      }
    }
  }
  // LOCKED also answers for a directory of that name: replacing it with a file would cut off
  // everything beneath it.
  if (owner.block >= 0 && ((ownerEntry[0] >> 4) == STORAGE_DIRECTORY || (ownerEntry[0x1E] & ACCESS_WRITE) == 0)) {
    return LOCKED;
  }
  const EntryPlace place = owner.block >= 0 ? owner : freePlace;
  // The directory is not extended with further blocks, so a new name needs an existing gap.
  if (place.block < 0) return DIRECTORY_FULL;

  // Blocks no file may be given, whatever the bitmap says: the boot blocks,
  // the volume directory and the bitmap itself.
  Bitmap bitmap(image, length, dosOrder, bitmapPointer, blockLimit);
  auto reserved = [&](int b) {
    return b < VOLUME_DIRECTORY_BLOCK ||
           std::find(directoryBlocks.begin(), directoryBlocks.end(), b) != directoryBlocks.end() ||
           (b >= bitmapPointer && b < bitmapPointer + bitmap.blockCount());
  };
  if (owner.block >= 0) {
    // The old file's blocks become free in the copy before allocation, so a replacement can reuse
    // them and fit on a full disk. Passing `reserved` keeps a damaged entry from freeing the
    // directory or the bitmap.
    freeBlocksOf(image, length, bitmap, static_cast<uint8_t>(ownerEntry[0] >> 4), loadLE16(ownerEntry + 0x11),
                 reserved);
  }

  // All allocation is done on the copy of the bitmap: a volume without room
  // is left exactly as it was.
  std::vector<int> allocated;
  // Two or more data blocks need an index block as well: 512 bytes take one block, 513 take three.
  const int needed = dataBlocks + (dataBlocks >= 2 ? 1 : 0);
  for (int b = 0; b < blockLimit && static_cast<int>(allocated.size()) < needed; ++b) {
    if (!bitmap.isFree(b) || reserved(b)) continue;
    bitmap.set(b, false);
    allocated.push_back(b);
  }
  // The last point of refusal; from here on the image is written.
  if (static_cast<int>(allocated.size()) < needed) return DISK_FULL;

  const bool sapling = dataBlocks >= 2;
  // The first block allocated becomes the index and the data follows from the second. A seedling
  // has no index, and its single data block is the key block.
  const int indexBlock = sapling ? allocated[0] : 0;
  const int firstData = sapling ? 1 : 0;
  uint8_t index[BLOCK_SIZE] = {};
  for (int i = 0; i < dataBlocks; ++i) {
    const int target = allocated[static_cast<size_t>(firstData + i)];
    // Clearing the buffer pads the last block with zeros, so neither directory bytes nor the
    // previous piece of data end up on the disk.
    std::memset(block, 0, BLOCK_SIZE);
    const size_t start = static_cast<size_t>(i) * BLOCK_SIZE;
    if (start < dataLength) std::memcpy(block, data + start, std::min<size_t>(BLOCK_SIZE, dataLength - start));
    writeBlock(image, length, target, dosOrder, block);
    // At most 256 data blocks get here, so the low and high halves cannot run into each other.
    index[i] = static_cast<uint8_t>(target & 0xFF);
    index[256 + i] = static_cast<uint8_t>(target >> 8);
  }
  if (sapling) writeBlock(image, length, indexBlock, dosOrder, index);
  bitmap.store(image, length);

  // The buffer held file data until now, so the directory block is read afresh to keep its other
  // entries.
  readBlock(image, length, place.block, dosOrder, block);
  uint8_t* entry = block + place.offset;
  // Replacing a file starts from an empty entry too: its old creation and modification stamps are
  // not carried over and stay zero.
  std::memset(entry, 0, ENTRY_LENGTH);
  entry[0] = static_cast<uint8_t>(((sapling ? STORAGE_SAPLING : STORAGE_SEEDLING) << 4) | nameLength);
  std::memcpy(entry + 1, fileName, static_cast<size_t>(nameLength));
  entry[0x10] = fileType;
  storeLE16(entry + 0x11, static_cast<uint16_t>(sapling ? indexBlock : allocated[0]));
  // The blocks-used field counts the index block along with the data.
  storeLE16(entry + 0x13, static_cast<uint16_t>(needed));
  entry[0x15] = static_cast<uint8_t>(dataLength & 0xFF);
  entry[0x16] = static_cast<uint8_t>((dataLength >> 8) & 0xFF);
  entry[0x17] = static_cast<uint8_t>((dataLength >> 16) & 0xFF);
  entry[0x1E] = ACCESS_NEW_FILE;
  storeLE16(entry + 0x1F, auxType);
  // This points to the key block of the directory that holds the entry, here the volume directory
  // itself.
  storeLE16(entry + 0x25, VOLUME_DIRECTORY_BLOCK);
  writeBlock(image, length, place.block, dosOrder, block);

  if (owner.block < 0) {
    // Block 2 is read again instead of reusing `header`, which was taken before the new entry was
    // stored; if the entry lies in block 2, writing `header` back would erase it. A replaced file
    // is already in the count.
    readBlock(image, length, VOLUME_DIRECTORY_BLOCK, dosOrder, block);
    storeLE16(block + HEADER_FILE_COUNT, static_cast<uint16_t>(loadLE16(block + HEADER_FILE_COUNT) + 1));
    writeBlock(image, length, VOLUME_DIRECTORY_BLOCK, dosOrder, block);
  }
  return OK;
}

}  // namespace k7m
