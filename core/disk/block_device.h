#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace k7m {

class StateReader;
class StateWriter;

// Why a file cannot be a block image.
enum class BlockImageError : uint8_t {
  None = 0,
  Empty,          // the file holds no bytes
  ShortOfABlock,  // no 2IMG header, and less than one 512-byte block
  TwoImgDamaged,  // a 2IMG header whose lengths and offsets do not fit the file
  TwoImgHeader,   // a 2IMG header giving a format or a length no 2IMG header has
  NibbleImage,    // a 2IMG of nibbles, which has no blocks
  PartialTrack,   // DOS-order 2IMG data that is not whole tracks
  DiskCopy,       // a DiskCopy 4.2 image, whose blocks follow a header of its own
};

// None for a file BlockDevice::load takes under that name, else why it
// refuses it. A name ending ".2mg" promises a 2IMG header: a file so named
// that does not start with one is taken for a damaged 2IMG.
BlockImageError blockImageError(const uint8_t* bytes, size_t length, const std::string& name = {});

// One hard-disk image held in memory and addressed as 512-byte blocks: a 2IMG
// file or a raw block image. The whole file is kept (header and trailing
// chunks included) so that it can be written back as it came; blocks are
// only ever read from or written to the image's data area.
struct BlockDevice {
  static constexpr size_t BLOCK_SIZE = 512;
  static constexpr size_t TWO_IMG_HEADER_SIZE = 64;
  static constexpr uint32_t MAX_BLOCKS = 65535;
  static constexpr size_t STATE_HEADER_SIZE = 13;

  std::vector<uint8_t> data;
  uint16_t blockCount = 0;
  bool locked = false;
  bool modified = false;
  std::string fileName;
  size_t dataOffset = 0;
  bool dosOrder = false;
  // The end of the block data inside `data`: the end of the 2IMG data chunk,
  // or the end of the file for a raw image and for a 2IMG whose header gives
  // no data length. No block access passes it.
  size_t dataEnd = 0;

  bool load(const uint8_t* bytes, size_t length, const std::string& name);
  // Where `data` differs from the file it was last loaded from or saved to:
  // the ranges (offset, length) of the blocks written since, in order and
  // joined where they touch. False when that is not known (a state loaded
  // with changes, an image put in already changed): the whole file may
  // differ then.
  bool changedRanges(std::vector<std::pair<size_t, size_t>>& out) const;
  // The image now matches its file.
  void markSaved();
  // The image differs from its file in ways not recorded.
  void markChangedWhole();
  // Offsets inside `data` of the block's two 256-byte halves.
  std::pair<size_t, size_t> halves(uint16_t block) const;
  bool readBlock(uint16_t block, uint8_t* out) const;
  bool writeBlock(uint16_t block, const uint8_t* in);
  const uint8_t* exportData(size_t* size) const;
  const uint8_t* getBlockData(size_t* size) const;
  // Empties the unit.
  void clear();

  size_t getStateSize() const;
  size_t serialize(uint8_t* out, size_t capacity) const;
  size_t deserialize(const uint8_t* in, size_t length);
  // The same record on a stream. Writing fails, writing nothing, when the
  // name or the image is too long for the record's length fields; reading
  // fails, changing nothing, on a short or inconsistent record.
  bool serialize(StateWriter& out) const;
  bool deserialize(StateReader& in);
  bool canSerialize() const;

 private:
  bool blockInside(uint16_t block) const;
  // One flag per block written since the image last matched its file.
  std::vector<uint8_t> changedBlocks;
  bool changesKnown = true;
};

}  // namespace k7m
