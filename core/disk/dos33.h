#pragma once

#include <cstddef>
#include <cstdint>

namespace k7m {

// One file of a DOS 3.3 catalog.
struct DOS33CatalogEntry {
  char name[31] = {};
  uint8_t type = 0;
  char typeName[4] = {};
  bool locked = false;
  uint16_t sectorCount = 0;
  uint8_t tsTrack = 0;
  uint8_t tsSector = 0;
};

// A DOS 3.3 disk held in memory as 143,360 bytes in DOS sector order: the
// VTOC at track 17 sector 0, a chain of catalog sectors, and a chain of
// track/sector lists per file. Nothing here keeps state; every walk over a
// chain visits each of the 560 sectors at most once.
class DOS33 {
 public:
  static constexpr size_t IMAGE_SIZE = 143360;
  static constexpr int TRACKS = 35;
  static constexpr int SECTORS = 16;
  static constexpr int SECTOR_SIZE = 256;
  static constexpr int VTOC_TRACK = 17;
  static constexpr int ENTRIES_PER_CATALOG_SECTOR = 7;
  static constexpr int PAIRS_PER_LIST = 122;
  static constexpr int NAME_LENGTH = 30;

  enum Result : int {
    OK = 0,
    IMAGE_TOO_SMALL = 4,
    NOT_DOS33 = 5,
    BAD_NAME = 6,
    LOCKED = 7,
    TOO_LARGE = 8,
    DISK_FULL = 9,
    CATALOG_FULL = 10,
  };

  static int getSectorOffset(int track, int sector) { return track * 4096 + sector * SECTOR_SIZE; }
  static const uint8_t* readSector(const uint8_t* image, size_t length, int track, int sector);
  static uint8_t* writeableSector(uint8_t* image, size_t length, int track, int sector);

  static void parseFilename(const uint8_t* raw, char* out, int outSize);
  static const char* getFileTypeName(uint8_t type);
  static bool isDOS33(const uint8_t* image, size_t length);

  static int readCatalog(const uint8_t* image, size_t length, DOS33CatalogEntry* entries, int max);
  static int readFile(const uint8_t* image, size_t length, uint8_t tsTrack, uint8_t tsSector, uint8_t* out,
                      int outSize);
  static bool getBinaryFileInfo(const uint8_t* file, size_t length, uint16_t* address, uint16_t* dataLength);

  static bool isSectorFree(const uint8_t* vtoc, int track, int sector);
  static void markSectorUsed(uint8_t* vtoc, int track, int sector);
  static void markSectorFree(uint8_t* vtoc, int track, int sector);
  static bool allocateSector(uint8_t* vtoc, int trackCount, int* track, int* sector);
  static bool normaliseFilename(const char* name, uint8_t* out30);
  static void freeFileChain(const uint8_t* image, size_t length, uint8_t* vtoc, uint8_t tsTrack, uint8_t tsSector);

  static int writeFile(uint8_t* image, size_t length, const char* name, uint8_t type, const uint8_t* data,
                       size_t dataLength);
  static int writeBinaryFile(uint8_t* image, size_t length, const char* name, uint16_t address, const uint8_t* data,
                             size_t dataLength);
};

}  // namespace k7m
