#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/disk/disk_image.h"

namespace k7m {

// The CRC-32 a WOZ file keeps of what follows its 12-byte header.
uint32_t wozCrc32(const uint8_t* data, size_t size);

// A disk in the WOZ format (versions 1, 2 and 2.1), 5.25-inch or 3.5-inch.
// Tracks are kept as the file stores them: bit streams, or flux timings turned
// into a pulse train with one position per sequencer tick.
class WozDiskImage : public DiskImage {
 public:
  struct TrackData {
    std::vector<uint8_t> bits;  // for a flux track: the pulse train, one bit per tick
    uint32_t bitCount = 0;      // ticks for a flux track
    bool present = false;
    bool isFlux = false;
    std::vector<uint8_t> flux;  // the flux bytes of the file (flux tracks only)
  };

  // One track handed to the creation operations.
  struct BitTrack {
    std::vector<uint8_t> bits;
    uint32_t bitCount = 0;
  };

  static constexpr int QUARTER_TRACKS = 160;
  static constexpr int MAX_QUARTER_TRACK = 159;
  static constexpr size_t INFO_SIZE = 60;
  static constexpr uint8_t NO_TRACK = 0xFF;
  static constexpr int TOTAL_SECTORS = TRACK_COUNT * 16;
  // Bit cells in one revolution over a quarter track with nothing recorded,
  // until the head has left a recorded track.
  static constexpr uint32_t UNRECORDED_TRACK_BITS = 51200;

  WozDiskImage();

  std::unique_ptr<DiskImage> copy() const override { return std::make_unique<WozDiskImage>(*this); }
  DiskLoadResult load(const uint8_t* data, size_t size, const std::string& name) override;
  bool isLoaded() const override { return loaded; }
  int getFormat() const override { return format; }

  void setPhase(int phase, bool on) override;
  int getQuarterTrack() const override { return static_cast<int>(quarterTrack); }
  int getTrack() const override { return static_cast<int>(quarterTrack / 4); }
  void setQuarterTrack(int quarterTrack) override;
  int getTrackCount() const override { return TRACK_COUNT; }
  bool hasData() const override { return quarterTrack <= MAX_QUARTER_TRACK && tmap[quarterTrack] != NO_TRACK; }

  void advanceBitPosition(uint64_t cycles) override;
  uint8_t readNibble() override;
  void writeNibble(uint8_t value) override;
  uint8_t readBit() override;
  void writeBit(uint8_t bit) override;
  bool isTickTimed() const override;
  uint8_t readTick() override;
  bool inspectQuarterTrack(int quarterTrack, TrackView& view) override;
  double getRotation() const override;
  void turnCells(uint64_t cells) override;
  TurnPlace turnPlace() const override;
  bool beginCellRun(CellRun& run) override;
  void endCellRun(const CellRun& run) override { bitPosition = run.position; }

  bool isWriteProtected() const override { return info[2] != 0; }
  void setWriteProtected(bool value) override { info[2] = value ? 1 : 0; }
  bool isModified() const override { return modified; }
  void markSaved() override { modified = false; }
  void markModified() override { modified = true; }
  std::string getFormatName() const override;

  // The decoded disk in DOS order once at least half of its sectors decode
  // (sectors that do not decode read as zeros); see decodedSectorCount.
  const uint8_t* getSectorData(size_t* size) const override;
  const uint8_t* exportData(size_t* size) override;

  uint8_t getNibbleAt(int, int) const override { return 0; }
  int getTrackNibbleCount(int) const override { return 0; }
  uint32_t getCurrentNibblePosition() const override;
  HeadState headState() const override;
  void restoreHeadState(const HeadState& state) override;
  void resetState() override;

  void reset();

  bool parseInfoChunk(const uint8_t* data, size_t size);
  bool parseTmapChunk(const uint8_t* data, size_t size);
  bool parseTrksChunkWoz1(const uint8_t* data, size_t size);
  bool parseTrksChunkWoz2(const uint8_t* file, size_t fileSize, const uint8_t* trks, size_t trksSize,
                          const uint8_t* fluxMap);

  void fluxToPulses(const uint8_t* bytes, size_t size, TrackData& track);
  static void fluxToBits(const uint8_t* bytes, size_t size, TrackData& track, std::vector<uint8_t>* timing);
  void convertFluxTrackToBits(TrackData& track);

  const TrackData* getCurrentTrackData() const;
  TrackData* getMutableCurrentTrackData();
  bool isFluxAt(int quarterTrack) const;
  void moveHeadTo(int quarterTrack);
  void writeBitInternal(uint8_t bit);

  uint8_t getDiskType() const { return info[1]; }
  std::string getDiskTypeString() const;
  uint8_t getOptimalBitTiming() const { return info[39] == 0 ? 32 : info[39]; }

  bool decodeSectors() const;
  std::vector<uint8_t> readTrackNibbles(size_t trackIndex) const;
  int decodeSectorsFromNibbles(const std::vector<uint8_t>& nibbles, int track, uint8_t sectors[16][256]) const;
  // Sectors that decoded when the sector data was last built (0-560). A
  // sector-order copy is faithful only when all 560 did.
  int decodedSectorCount() const;

  // Writing and creating disks.
  void createBlank();
  bool createFromTrackBits(const std::vector<BitTrack>& tracks);
  bool createFrom35Tracks(const std::vector<BitTrack>& tracks, int sides);

  const std::array<uint8_t, INFO_SIZE>& getInfo() const { return info; }
  const std::array<uint8_t, QUARTER_TRACKS>& getTrackMap() const { return tmap; }
  const std::vector<TrackData>& getTracks() const { return tracks; }

  // Whether two disks hold the same tracks, under the same map, read the
  // same way: what a drive reads from them. The write-protect tab, the
  // creator and the sizes a file derives from its tracks do not count.
  bool sameDiskAs(const WozDiskImage& other) const;
  // Whether these two WOZ files hold the same disk; false when either does
  // not load.
  static bool sameDisk(const uint8_t* a, size_t aSize, const uint8_t* b, size_t bSize);
  // Whether the file is a WOZ file whose INFO chunk marks the disk
  // write-protected; the head of the file, up to its INFO chunk, is enough.
  static bool markedWriteProtected(const uint8_t* data, size_t size);
  // Sets the write-protect byte of a WOZ file's INFO chunk and writes the
  // file's checksum to match; false when the bytes hold no INFO chunk.
  static bool markWriteProtected(std::vector<uint8_t>& file, bool on);

 private:
  // Where the body of a WOZ file's INFO chunk begins (at least 3 bytes of
  // it present); 0 when the bytes hold none.
  static size_t infoBodyAt(const uint8_t* data, size_t size);
  void rescaleForMove(int fromQuarterTrack, int toQuarterTrack);
  // The track under that quarter track when it holds bits or ticks.
  const TrackData* recordedTrackAt(int quarterTrack) const;
  // The disk turns one cell under a head with no track beneath it.
  void passUnrecordedCell();
  void invalidateSectors() { sectorCacheBuilt = false; }

  int format = FormatNone;
  bool loaded = false;
  bool modified = false;
  std::vector<uint8_t> exportBuffer;
  mutable std::vector<uint8_t> sectorCache;
  std::array<uint8_t, INFO_SIZE> info{};
  std::array<uint8_t, QUARTER_TRACKS> tmap{};
  std::vector<TrackData> tracks;
  // Whole chunks (header and body) of the file other than INFO, TMAP, TRKS
  // and FLUX, in the file's order: written back after the tracks.
  std::vector<std::vector<uint8_t>> keptChunks;
  bool hasFluxTracks = false;
  uint8_t phases = 0;
  uint32_t quarterTrack = 0;
  uint32_t bitPosition = 0;
  // Cells in a revolution while the head is over nothing recorded: those of
  // the last track it left.
  uint32_t unrecordedTurnCells = UNRECORDED_TRACK_BITS;
  mutable bool sectorCacheBuilt = false;
  mutable int sectorsDecoded = 0;
  // The decoded sectors stand for the disk once half of them decoded.
  bool sectorCacheValid() const { return sectorCacheBuilt && sectorsDecoded >= TOTAL_SECTORS / 2; }
};

}  // namespace k7m
