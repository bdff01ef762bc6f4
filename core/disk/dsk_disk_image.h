#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/disk/disk_image.h"

namespace k7m {

// A 143,360-byte sector image (DOS 3.3 or ProDOS order). The sectors are the
// master copy; a track becomes disk bytes and bits only when the head first
// needs it, and tracks the machine wrote are read back into the sectors when
// the sector data is asked for.
class DskDiskImage : public DiskImage {
 public:
  // The standard track turns at 300 rpm: 51,200 bit cells of 4 cycles in
  // 200 ms. Its 16 sectors take 5,808 plain disk bytes; the gaps, 472 sync
  // bytes of 10 cells, and two plain $FF bytes make up the rest.
  static constexpr uint32_t TRACK_BITS = 51200;
  static constexpr int SYNCS_PER_TRACK = 472;
  static constexpr int FIRST_GAP_SYNCS = 64;
  static constexpr int NIBBLES_PER_TRACK = 5808 + SYNCS_PER_TRACK + 2;
  // The standard track of older saves: 54,944 cells.
  static constexpr uint32_t OLD_TRACK_BITS = 54944;
  static constexpr int MAX_QUARTER_TRACK = 139;

  DskDiskImage();

  std::unique_ptr<DiskImage> copy() const override { return std::make_unique<DskDiskImage>(*this); }
  DiskLoadResult load(const uint8_t* data, size_t size, const std::string& name) override;
  bool isLoaded() const override { return loaded; }
  int getFormat() const override { return format; }

  void setPhase(int phase, bool on) override;
  int getQuarterTrack() const override { return quarterTrack; }
  int getTrack() const override { return quarterTrack / 4; }
  void setQuarterTrack(int quarterTrack) override;
  int getTrackCount() const override { return TRACK_COUNT; }
  bool hasData() const override { return quarterTrack >= -3 && quarterTrack <= MAX_QUARTER_TRACK; }

  void advanceBitPosition(uint64_t cycle) override;
  uint8_t readNibble() override;
  void writeNibble(uint8_t value) override;
  uint8_t readBit() override;
  void writeBit(uint8_t bit) override;
  bool inspectQuarterTrack(int quarterTrack, TrackView& view) override;
  double getRotation() const override;
  void turnCells(uint64_t cells) override;
  bool beginCellRun(CellRun& run) override;
  void endCellRun(const CellRun& run) override { bitPosition = run.position; }

  bool isWriteProtected() const override { return writeProtected; }
  void setWriteProtected(bool value) override { writeProtected = value; }
  bool isModified() const override { return modified; }
  void markSaved() override { modified = false; }
  void markModified() override { modified = true; }
  std::string getFormatName() const override;

  // Null and 0 also when a track the machine wrote does not read back as its
  // 16 sectors: the sectors would then not hold what the drive holds, and the
  // caller has to save the disk as WOZ instead.
  const uint8_t* getSectorData(size_t* size) const override;
  bool writeSectorData(size_t offset, const uint8_t* data, size_t size) override;
  const uint8_t* exportData(size_t* size) override;

  uint8_t getNibbleAt(int track, int index) const override;
  int getTrackNibbleCount(int track) const override;
  uint32_t getCurrentNibblePosition() const override { return bitPosition / 8; }
  HeadState headState() const override;
  void restoreHeadState(const HeadState& state) override;
  void resetState() override;

  bool loadAs(const uint8_t* data, size_t size, const std::string& name, DiskImage::Format format);
  int detectFormat(const std::string& name) const;
  // The track's current bit picture: what the machine wrote there, or the
  // standard track built from the sectors.
  bool getTrackBits(int track, std::vector<uint8_t>& bits, uint32_t& bitCount);
  int countCatalogChain(int track, int sector, bool prodosOrder) const;
  int getLogicalSector(int physical) const;

 private:
  struct NibbleTrack {
    std::vector<uint8_t> nibbles;
    std::vector<uint8_t> syncFlags;  // one per disk byte, 1 for a sync byte
    bool dirty = false;
    bool built = false;
  };
  struct BitTrack {
    std::vector<uint8_t> bits;
    uint32_t bitCount = 0;
    bool dirty = false;
    bool built = false;
  };

  // Read-back and track building work on a logically const image: the
  // pictures are caches of the sectors, and folding written tracks back
  // changes no observable content.
  static void nibblesToBits(const NibbleTrack& source, BitTrack& out);
  void nibblizeTrack(int track) const;
  void bitifyTrack(int track) const;
  void ensureTrackNibblized() const;
  void ensureTrackBitified() const;
  bool denibblizeTrack(int track) const;
  bool denibblizeBitTrack(int track) const;
  bool scanAndDecodeSectors(int track, const uint8_t* bytes, size_t scanLength, size_t length) const;
  // Folds every written track back; false when one of them does not read
  // back completely (that track stays as written).
  bool readBackWrites() const;
  void dropTrack(int track);
  int headTrack() const { return quarterTrack / 4; }
  bool headOnTrack() const { return quarterTrack >= 0 && quarterTrack <= MAX_QUARTER_TRACK; }

  mutable std::array<uint8_t, SECTOR_IMAGE_SIZE> sectors{};
  mutable std::array<NibbleTrack, TRACK_COUNT> nibbleTracks;
  int format = FormatNone;
  bool loaded = false;
  bool writeProtected = false;
  mutable bool modified = false;
  uint8_t volume = 254;
  int quarterTrack = 0;
  uint8_t phases = 0;
  uint64_t nibblePosition = 0;
  mutable std::array<BitTrack, TRACK_COUNT> bitTracks;
  uint32_t bitPosition = 0;
  uint64_t lastCycle = 0;
};

}  // namespace k7m
