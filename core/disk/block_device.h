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
};

// None for a file BlockDevice::load takes, else why it refuses it.
BlockImageError blockImageError(const uint8_t* bytes, size_t length);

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
};

}  // namespace k7m
