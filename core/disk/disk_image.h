#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace k7m {

// The formats a 5.25-inch disk can be written out in.
enum class DiskSaveFormat : int {
  DosOrder = 0,     // ".dsk" / ".do"
  ProDosOrder = 1,  // ".po"
  Woz = 2,          // ".woz" (WOZ 2)
};

// Why a disk file was not taken.
enum class DiskLoadError : uint8_t {
  None = 0,
  Empty,              // the file holds no bytes
  UnknownFormat,      // neither its content nor its name is a kind of image the drive takes
  WrongSize,          // a sector image of another size than 143,360 bytes
  WozHeader,          // the WOZ signature is damaged
  WozChecksum,        // the WOZ file's CRC does not match its bytes
  WozDamaged,         // WOZ chunks missing, short or running past the end of the file
  ThreeAndAHalfInch,  // a 3.5-inch disk offered to a 5.25-inch drive
  NoDrive,            // no such drive
};

// The answer of a load: true when the image was taken, else why not.
struct DiskLoadResult {
  DiskLoadError error = DiskLoadError::None;
  constexpr DiskLoadResult() = default;
  constexpr DiskLoadResult(DiskLoadError reason) : error(reason) {}
  constexpr explicit operator bool() const { return error == DiskLoadError::None; }
};

// A floppy disk as a drive sees it: a head positioned in quarter tracks over a
// stream of bits (and, for flux images, a stream of sequencer ticks). Track
// bits are packed most significant bit first. Images are owned by one drive
// and touched only on the emulation thread or under the machine lock.
class DiskImage {
 public:
  enum Format : int {
    FormatNone = 0,
    FormatWoz1 = 1,
    FormatWoz2 = 2,
    FormatDsk = 3,
    FormatDo = 4,
    FormatPo = 5,
  };

  // One track's bits for the inspector and the track analysis.
  struct TrackView {
    std::vector<uint8_t> bits;
    uint32_t bitCount = 0;
    // One byte per bit, only for a track decoded from flux: the length of the
    // cell that produced the bit in quarters of a 125 ns tick (capped at 255).
    std::vector<uint8_t> timing;
    int trackIndex = -1;
    bool fromFlux = false;
  };

  virtual ~DiskImage() = default;
  // A copy with the same bits, head and marks, to read away from the drive.
  virtual std::unique_ptr<DiskImage> copy() const = 0;

  virtual DiskLoadResult load(const uint8_t* data, size_t size, const std::string& name) = 0;
  virtual bool isLoaded() const = 0;
  virtual int getFormat() const = 0;

  virtual void setPhase(int phase, bool on) = 0;
  virtual int getQuarterTrack() const = 0;
  virtual int getTrack() const = 0;
  virtual void setQuarterTrack(int quarterTrack) = 0;
  virtual int getTrackCount() const = 0;
  virtual bool hasData() const = 0;

  virtual void advanceBitPosition(uint64_t cycles) = 0;
  virtual uint8_t readNibble() = 0;
  virtual void writeNibble(uint8_t value) = 0;
  virtual uint8_t readBit() = 0;
  virtual void writeBit(uint8_t bit) = 0;
  virtual bool isTickTimed() const { return false; }
  virtual uint8_t readTick() { return 0; }
  virtual bool inspectQuarterTrack(int quarterTrack, TrackView& view) {
    (void)quarterTrack;
    (void)view;
    return false;
  }
  virtual double getRotation() const { return 0.0; }

  virtual bool isWriteProtected() const = 0;
  virtual void setWriteProtected(bool writeProtected) = 0;
  virtual bool isModified() const = 0;
  virtual void markSaved() = 0;
  // Sets the mark again on a copy that carries unsaved changes.
  virtual void markModified() = 0;
  virtual std::string getFormatName() const = 0;

  // The disk as 143,360 bytes of sectors in the image's order (DOS order for
  // WOZ), or null with size 0 when the image has none to give. A sector image
  // gives nothing while written tracks do not read back; a WOZ image gives
  // its decoded sectors once half of them decode (DiskConverter demands all).
  virtual const uint8_t* getSectorData(size_t* size) const = 0;
  virtual bool writeSectorData(size_t offset, const uint8_t* data, size_t size) {
    (void)offset;
    (void)data;
    (void)size;
    return false;
  }
  // The image as a file in its own format; the buffer belongs to the image
  // and stays valid until its next change or export. Null and 0 on failure.
  virtual const uint8_t* exportData(size_t* size) = 0;

  // Where the disk stands under the head, for a save state: the stepper's
  // magnets, the quarter track, the position in the revolution (cells, or
  // ticks on a flux track) and the cells of the revolution that position
  // counts in: a WOZ image's while the head is over nothing recorded, a
  // sector image's standard track.
  struct HeadState {
    uint8_t phases = 0;
    uint16_t quarterTrack = 0;
    uint32_t position = 0;
    uint32_t revolutionCells = 0;
  };
  virtual HeadState headState() const { return HeadState{0, static_cast<uint16_t>(getQuarterTrack()), 0, 0}; }
  // Puts the head back as saved, each value bounded to this image first.
  virtual void restoreHeadState(const HeadState& state) { setQuarterTrack(state.quarterTrack); }

  virtual uint8_t getNibbleAt(int track, int index) const = 0;
  virtual int getTrackNibbleCount(int track) const = 0;
  virtual uint32_t getCurrentNibblePosition() const = 0;
  virtual void resetState() = 0;
  // Turns the disk on by `cells` bit cells that pass the head unread (the
  // sequencer skips the start of a long pause).
  virtual void turnCells(uint64_t cells) { (void)cells; }
  // The bit cells one turn of the disk brings under the head (those of the
  // track there, or over nothing recorded those of the turn the disk keeps)
  // and the head's place among them. No cells over a flux track, whose
  // ticks are time already, or where the image counts none.
  struct TurnPlace {
    uint32_t cells = 0;
    uint32_t position = 0;
  };
  virtual TurnPlace turnPlace() const { return {}; }

  // The track under the head laid open for the sequencer to read in place:
  // its packed bits (for a flux track the pulse train, one position per
  // sequencer tick), their count and the head's position inside them.
  struct CellRun {
    const uint8_t* bits = nullptr;
    uint32_t count = 0;
    uint32_t position = 0;
    bool ticks = false;  // one position per tick rather than per bit cell
  };
  // False when the head is over nothing that can be read this way; nothing
  // else may touch the image until endCellRun hands the position back.
  virtual bool beginCellRun(CellRun& run) {
    (void)run;
    return false;
  }
  virtual void endCellRun(const CellRun& run) { (void)run; }

  std::string fileName;

  static constexpr size_t SECTOR_IMAGE_SIZE = 143360;
  static constexpr int TRACK_COUNT = 35;
  static constexpr size_t TRACK_BYTES = 4096;

  // The stepper: the magnets on (bits 0-3) pull the head toward their own
  // place in a cycle of eight quarter tracks, magnet m's pole at 2m, two
  // neighbours halfway between their poles, three their middle one's pole.
  // The head stops at the nearest such place, at most three quarter tracks
  // away; opposite magnets, all four or none pull nowhere, and a place four
  // quarter tracks off pulls equally both ways, so the head stays. Returns
  // the new quarter track, clamped to 0..maxQuarterTrack.
  static int stepHead(uint8_t phases, int quarterTrack, int maxQuarterTrack);

 protected:
  // Switches stepper magnet `phase` in the magnet bits; false (and nothing
  // changed) for a magnet number other than 0-3.
  static bool switchMagnet(uint8_t& phases, int phase, bool on);

  // Bit `position` of packed track bits, and storing one there.
  static uint8_t trackBit(const std::vector<uint8_t>& bits, uint32_t position) {
    return static_cast<uint8_t>((bits[position >> 3] >> (7 - (position & 7))) & 1);
  }
  static void storeTrackBit(std::vector<uint8_t>& bits, uint32_t position, uint8_t bit) {
    const uint8_t mask = static_cast<uint8_t>(0x80 >> (position & 7));
    if (bit & 1) {
      bits[position >> 3] |= mask;
    } else {
      bits[position >> 3] &= static_cast<uint8_t>(~mask);
    }
  }
};

}  // namespace k7m
