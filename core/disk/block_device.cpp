#include "core/disk/block_device.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "core/disk/disk_file_kind.h"
#include "core/disk/gcr.h"
#include "core/state_stream.h"

namespace k7m {

namespace {

struct Layout {
  uint16_t blockCount = 0;
  size_t dataOffset = 0;
  size_t dataEnd = 0;
  bool dosOrder = false;
  bool locked = false;
};

constexpr uint32_t TWO_IMG_FORMAT_DOS = 0;
constexpr uint32_t TWO_IMG_FORMAT_NIBBLE = 2;
constexpr size_t DOS_TRACK_BYTES = 4096;

uint32_t loadBE32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 | static_cast<uint32_t>(at[2]) << 8 |
         at[3];
}

// A DiskCopy 4.2 header: a disk name of at most 63 bytes, the length of a
// 400K, 800K, 720K or 1440K disk's data, the tags' length (none, or 12 bytes
// a block), a disk format the header knows and the private word $0100. Its
// blocks follow the 84 bytes; the file's name has no say.
bool diskCopyHeader(const uint8_t* bytes, size_t length) {
  constexpr size_t HEADER = 84;
  if (length < HEADER || bytes[0] > 63 || bytes[0x50] > 3 || bytes[0x52] != 0x01 || bytes[0x53] != 0x00) return false;
  const uint32_t data = loadBE32(bytes + 0x40);
  const uint32_t tags = loadBE32(bytes + 0x44);
  const bool diskSize = data == 409'600 || data == 819'200 || data == 737'280 || data == 1'474'560;
  return diskSize && (tags == 0 || tags == data / 512 * 12);
}

// Where the blocks of a file lie, or nothing when the file cannot be used.
// A 2IMG data chunk must lie after the header and inside the file. Blocks are
// addressed up to the end of the data chunk, or up to the end of the file when
// the header gives no data length, so no write reaches the creator or comment
// chunks behind a declared chunk; the header's block count stands even where
// the blocks it names are not all there (they then cannot be read).
std::optional<Layout> parseLayout(const uint8_t* bytes, size_t length, const std::string& name,
                                  BlockImageError* why = nullptr, bool judgedBefore = false) {
  const auto refuse = [why](BlockImageError reason) {
    if (why != nullptr) *why = reason;
    return std::nullopt;
  };
  if (bytes == nullptr || length == 0) return refuse(BlockImageError::Empty);
  Layout layout;
  if (length >= 4 && std::memcmp(bytes, "2IMG", 4) == 0) {
    if (length <= BlockDevice::TWO_IMG_HEADER_SIZE) return refuse(BlockImageError::TwoImgDamaged);
    // The header length with the version in the upper half: a 52-byte
    // header of version 1 reads as 65,588.
    const uint32_t headerWord = loadLE32(bytes + 8);
    const uint32_t format = loadLE32(bytes + 12);
    const uint32_t headerBlocks = loadLE32(bytes + 20);
    const uint64_t offset = loadLE32(bytes + 24);
    const uint64_t dataLength = loadLE32(bytes + 28);
    if (headerWord < BlockDevice::TWO_IMG_HEADER_SIZE) return refuse(BlockImageError::TwoImgDamaged);
    if (offset < BlockDevice::TWO_IMG_HEADER_SIZE || offset >= length) return refuse(BlockImageError::TwoImgDamaged);
    if (offset + dataLength > length) return refuse(BlockImageError::TwoImgDamaged);
    if (!twoImgHeaderSound(bytes, length)) return refuse(BlockImageError::TwoImgHeader);
    if (format == TWO_IMG_FORMAT_NIBBLE) return refuse(BlockImageError::NibbleImage);
    const bool dos = format == TWO_IMG_FORMAT_DOS;
    if (dos && dataLength % DOS_TRACK_BYTES != 0) return refuse(BlockImageError::PartialTrack);
    uint64_t blocks = headerBlocks;
    if (blocks == 0 && dataLength != 0) blocks = dataLength / BlockDevice::BLOCK_SIZE;
    blocks = std::min<uint64_t>(blocks, BlockDevice::MAX_BLOCKS);
    layout.blockCount = static_cast<uint16_t>(blocks);
    layout.dataOffset = static_cast<size_t>(offset);
    layout.dataEnd = dataLength != 0 ? static_cast<size_t>(offset + dataLength) : length;
    layout.dosOrder = dos;
    layout.locked = twoImgLocked(bytes, length);
    return layout;
  }
  if (length < BlockDevice::BLOCK_SIZE) return refuse(BlockImageError::ShortOfABlock);
  if (diskFileExtension(name) == ".2mg") return refuse(BlockImageError::TwoImgHeader);
  if (!judgedBefore && diskCopyHeader(bytes, length)) return refuse(BlockImageError::DiskCopy);
  layout.blockCount =
      static_cast<uint16_t>(std::min<size_t>(length / BlockDevice::BLOCK_SIZE, BlockDevice::MAX_BLOCKS));
  layout.dataOffset = 0;
  layout.dataEnd = length;
  return layout;
}

}  // namespace

BlockImageError blockImageError(const uint8_t* bytes, size_t length, const std::string& name) {
  BlockImageError why = BlockImageError::None;
  parseLayout(bytes, length, name, &why);
  return why;
}

bool BlockDevice::load(const uint8_t* bytes, size_t length, const std::string& name) {
  const std::optional<Layout> layout = parseLayout(bytes, length, name);
  if (!layout) return false;
  data.assign(bytes, bytes + length);
  blockCount = layout->blockCount;
  dataOffset = layout->dataOffset;
  dataEnd = layout->dataEnd;
  dosOrder = layout->dosOrder;
  locked = layout->locked;
  fileName = name;
  modified = false;
  changedBlocks.assign(blockCount, 0);
  changesKnown = true;
  return true;
}

bool BlockDevice::changedRanges(std::vector<std::pair<size_t, size_t>>& out) const {
  out.clear();
  if (!changesKnown) return false;
  std::vector<size_t> pieces;
  const size_t count = std::min<size_t>(changedBlocks.size(), blockCount);
  for (size_t block = 0; block < count; ++block) {
    if (changedBlocks[block] == 0) continue;
    const auto [first, second] = halves(static_cast<uint16_t>(block));
    pieces.push_back(first);
    pieces.push_back(second);
  }
  // A DOS-order track's halves lie out of order: sorted, they join up.
  std::sort(pieces.begin(), pieces.end());
  for (const size_t piece : pieces) {
    if (!out.empty() && out.back().first + out.back().second == piece)
      out.back().second += 256;
    else
      out.emplace_back(piece, 256);
  }
  return true;
}

void BlockDevice::markSaved() {
  modified = false;
  std::fill(changedBlocks.begin(), changedBlocks.end(), 0);
  changesKnown = true;
}

void BlockDevice::markChangedWhole() {
  modified = true;
  changesKnown = false;
}

void BlockDevice::clear() {
  data.clear();
  data.shrink_to_fit();
  blockCount = 0;
  locked = false;
  modified = false;
  fileName.clear();
  dataOffset = 0;
  dosOrder = false;
  dataEnd = 0;
  changedBlocks.clear();
  changesKnown = true;
}

std::pair<size_t, size_t> BlockDevice::halves(uint16_t block) const {
  if (!dosOrder) {
    const size_t first = dataOffset + static_cast<size_t>(block) * BLOCK_SIZE;
    return {first, first + 256};
  }
  const size_t track = block / 8u;
  const size_t pair = 2u * (block % 8u);
  const size_t base = dataOffset + track * DOS_TRACK_BYTES;
  return {base + GCR::PRODOS_TO_DOS_SECTOR[pair] * 256u, base + GCR::PRODOS_TO_DOS_SECTOR[pair + 1] * 256u};
}

bool BlockDevice::blockInside(uint16_t block) const {
  if (block >= blockCount) return false;
  const auto [first, second] = halves(block);
  const size_t end = std::min(dataEnd, data.size());
  return first + 256 <= end && second + 256 <= end;
}

bool BlockDevice::readBlock(uint16_t block, uint8_t* out) const {
  if (out == nullptr || !blockInside(block)) return false;
  const auto [first, second] = halves(block);
  std::memcpy(out, data.data() + first, 256);
  std::memcpy(out + 256, data.data() + second, 256);
  return true;
}

bool BlockDevice::writeBlock(uint16_t block, const uint8_t* in) {
  if (in == nullptr || locked || !blockInside(block)) return false;
  const auto [first, second] = halves(block);
  std::memcpy(data.data() + first, in, 256);
  std::memcpy(data.data() + second, in + 256, 256);
  modified = true;
  if (block < changedBlocks.size()) changedBlocks[block] = 1;
  return true;
}

const uint8_t* BlockDevice::exportData(size_t* size) const {
  if (data.empty()) {
    if (size) *size = 0;
    return nullptr;
  }
  if (size) *size = data.size();
  return data.data();
}

const uint8_t* BlockDevice::getBlockData(size_t* size) const {
  if (data.empty() || dataOffset >= data.size()) {
    if (size) *size = 0;
    return nullptr;
  }
  if (size) *size = data.size() - dataOffset;
  return data.data() + dataOffset;
}

// ---------------------------------------------------------------------------
// Save state

size_t BlockDevice::getStateSize() const { return STATE_HEADER_SIZE + fileName.size() + data.size(); }

bool BlockDevice::canSerialize() const { return fileName.size() <= 0xFFFF && data.size() <= 0xFFFFFFFFu; }

bool BlockDevice::serialize(StateWriter& out) const {
  if (!canSerialize()) return false;
  uint8_t flags = 0;
  if (!data.empty()) flags |= 1;
  if (locked) flags |= 2;
  if (modified) flags |= 4;
  if (dosOrder) flags |= 8;
  out.u8(flags);
  out.u16(blockCount);
  out.u32(static_cast<uint32_t>(dataOffset));
  out.u16(static_cast<uint16_t>(fileName.size()));
  out.bytes(fileName.data(), fileName.size());
  out.u32(static_cast<uint32_t>(data.size()));
  out.bytes(data.data(), data.size());
  return true;
}

size_t BlockDevice::serialize(uint8_t* out, size_t capacity) const {
  const size_t size = getStateSize();
  if (out == nullptr || capacity < size || !canSerialize()) return 0;
  std::vector<uint8_t> record;
  record.reserve(size);
  StateWriter writer(record);
  serialize(writer);
  std::memcpy(out, record.data(), record.size());
  return record.size();
}

bool BlockDevice::deserialize(StateReader& in) {
  const uint8_t flags = in.u8();
  const uint16_t count = in.u16();
  const uint32_t offset = in.u32();
  const size_t nameLength = in.u16();
  const std::span<const uint8_t> name = in.bytes(nameLength);
  const size_t imageLength = in.u32();
  if (in.failed()) return false;
  const auto nameText = [&name] { return std::string(reinterpret_cast<const char*>(name.data()), name.size()); };
  // The image bytes follow only when the record says it holds an image.
  const bool hasImage = (flags & 1) != 0 && imageLength > 0;
  if (!hasImage) {
    clear();
    fileName = nameText();
    return true;
  }
  const std::span<const uint8_t> image = in.bytes(imageLength);
  if (in.failed()) return false;
  // A record from elsewhere is only as trustworthy as a file: the blocks it
  // names must lie inside the image's data area, or it is refused.
  // The unit took the image when it went in: its name and what its content
  // says it is are not judged again.
  const std::optional<Layout> layout = parseLayout(image.data(), image.size(), std::string(), nullptr, true);
  if (!layout) return false;
  const bool dos = (flags & 8) != 0;
  if (offset != layout->dataOffset || count > layout->blockCount || dos != layout->dosOrder) return false;

  data.assign(image.begin(), image.end());
  blockCount = count;
  dataOffset = offset;
  dataEnd = layout->dataEnd;
  dosOrder = dos;
  locked = (flags & 2) != 0;
  modified = (flags & 4) != 0;
  fileName = nameText();
  // A state's image is not known to match the file as it is now, nor
  // are its changes recorded: it may differ from the file anywhere.
  changedBlocks.assign(blockCount, 0);
  changesKnown = false;
  return true;
}

size_t BlockDevice::deserialize(const uint8_t* in, size_t length) {
  StateReader reader(in, length);
  if (in == nullptr || !deserialize(reader)) return 0;
  return reader.position();
}

}  // namespace k7m
