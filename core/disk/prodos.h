#pragma once

#include <cstddef>
#include <cstdint>

namespace k7m {

struct ProDOSVolumeInfo {
  char name[16] = {};
  uint16_t totalBlocks = 0;
  uint16_t fileCount = 0;
  bool dosOrder = false;
};

// One directory entry, with the path of the directory it lies in.
struct ProDOSCatalogEntry {
  char name[16] = {};
  char path[128] = {};
  uint8_t fileType = 0;
  char typeName[4] = {};
  uint8_t storageType = 0;
  uint16_t keyBlock = 0;
  uint16_t blocksUsed = 0;
  uint32_t eof = 0;
  uint16_t auxType = 0;
  uint8_t access = 0;
  bool locked = false;
  bool isDirectory = false;
};

// A ProDOS volume held in memory: a 143,360-byte 5.25-inch image in either
// sector order, or a larger image of consecutive 512-byte blocks. Nothing
// here keeps state; a block outside the image reads as zeros and is never
// written, and every walk over directory chains and index blocks ends.
class ProDOS {
 public:
  static constexpr size_t BLOCK_SIZE = 512;
  static constexpr size_t FLOPPY_SIZE = 143360;
  static constexpr int VOLUME_DIRECTORY_BLOCK = 2;
  static constexpr int ENTRY_LENGTH = 0x27;
  static constexpr int ENTRIES_PER_BLOCK = 13;
  static constexpr uint32_t MAX_SAPLING_SIZE = 131072;
  static constexpr int BLOCKS_PER_BITMAP_BLOCK = 4096;

  static constexpr uint8_t STORAGE_SEEDLING = 1;
  static constexpr uint8_t STORAGE_SAPLING = 2;
  static constexpr uint8_t STORAGE_TREE = 3;
  static constexpr uint8_t STORAGE_DIRECTORY = 0xD;

  enum Result : int {
    OK = 0,
    IMAGE_TOO_SMALL = 4,
    NOT_PRODOS = 5,
    BAD_NAME = 6,
    LOCKED = 7,
    TOO_LARGE = 8,
    DISK_FULL = 9,
    DIRECTORY_FULL = 10,
  };

  // Blocks and recognition.
  static void readBlock(const uint8_t* image, size_t length, int block, bool dosOrder, uint8_t* out512);
  static void writeBlock(uint8_t* image, size_t length, int block, bool dosOrder, const uint8_t* in512);
  static bool isValidVolumeHeader(const uint8_t* block2);
  static bool detectSectorOrder(const uint8_t* image, size_t length, bool* dosOrder);
  static bool isProDOS(const uint8_t* image, size_t length);
  static bool parseVolumeInfo(const uint8_t* image, size_t length, ProDOSVolumeInfo* info);
  static void parseFilename(const uint8_t* raw, int count, char* out, int outSize);
  static const char* getFileTypeName(uint8_t type);
  static int mapFileTypeForViewer(uint8_t type);

  // Directories and files.
  static int readDirectoryEntries(const uint8_t* image, size_t length, int keyBlock, const char* path, bool dosOrder,
                                  ProDOSCatalogEntry* entries, int max, int count);
  static int readDirectory(const uint8_t* image, size_t length, int keyBlock, const char* path,
                           ProDOSCatalogEntry* entries, int max);
  static int readCatalog(const uint8_t* image, size_t length, ProDOSCatalogEntry* entries, int max);
  static int readSeedlingFile(const uint8_t* image, size_t length, int keyBlock, int eof, bool dosOrder, uint8_t* out,
                              int outSize);
  static int readSaplingFile(const uint8_t* image, size_t length, int keyBlock, int eof, bool dosOrder, uint8_t* out,
                             int outSize);
  static int readTreeFile(const uint8_t* image, size_t length, int keyBlock, int eof, bool dosOrder, uint8_t* out,
                          int outSize);
  static int readFile(const uint8_t* image, size_t length, const ProDOSCatalogEntry* entry, uint8_t* out, int outSize);

  // The volume bitmap and writing.
  static bool isBlockFree(const uint8_t* image, size_t length, bool dosOrder, int bitmapPointer, int block);
  static void setBlockAllocated(uint8_t* image, size_t length, bool dosOrder, int bitmapPointer, int block,
                                bool allocated);
  static bool allocateBlock(uint8_t* image, size_t length, bool dosOrder, int bitmapPointer, int blockLimit,
                            int* block);
  static bool normaliseFilename(const char* name, char* out, int outSize);
  static void freeFileBlocks(uint8_t* image, size_t length, bool dosOrder, int bitmapPointer, uint8_t storageType,
                             int keyBlock);
  static int writeFile(uint8_t* image, size_t length, const char* name, uint8_t fileType, uint16_t auxType,
                       const uint8_t* data, uint32_t dataLength);

  // The number of 512-byte blocks the image holds.
  static int imageBlockCount(size_t length);
};

}  // namespace k7m
