#pragma once

// What tests read of disk images beyond what the program asks of them,
// through the images' own public parts.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/disk/gcr35.h"
#include "core/disk/sony_drive.h"
#include "core/disk/woz_disk_image.h"

namespace tessan::test {

// Whether any track of the image is held as flux timing rather than bits.
inline bool holdsFluxTrack(const k7m::WozDiskImage& image) {
  const auto& tracks = image.getTracks();
  return std::any_of(tracks.begin(), tracks.end(), [](const auto& track) { return track.present && track.isFlux; });
}

// A 2IMG file as another tool leaves it: a header naming its creator and
// version, with a DOS volume number in its flags (the write-protect flag
// too when `locked`), the data (`format` 0 DOS order, 1 ProDOS order), then
// a comment and the creator's own data, each where the header says.
inline std::vector<uint8_t> twoImgWithChunks(const std::vector<uint8_t>& data, uint32_t format, bool locked) {
  const std::string comment = "Made by another tool";
  const std::vector<uint8_t> creatorData = {0xDE, 0xAD, 0x00, 0xBE, 0xEF, 0x42, 0x17};
  std::vector<uint8_t> file(64 + data.size() + comment.size() + creatorData.size(), 0);
  const auto put32 = [&file](size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) file[at + size_t(i)] = static_cast<uint8_t>(value >> (8 * i));
  };
  std::memcpy(file.data(), "2IMGXTST", 8);
  put32(8, 64 | (1u << 16));  // the header's size, then its version
  put32(12, format);
  put32(16, (locked ? 0x80000000u : 0) | 0x100 | 0x2A);  // volume 42
  put32(20, format == 1 ? uint32_t(data.size() / 512) : 0);
  put32(24, 64);
  put32(28, uint32_t(data.size()));
  put32(32, uint32_t(64 + data.size()));
  put32(36, uint32_t(comment.size()));
  put32(40, uint32_t(64 + data.size() + comment.size()));
  put32(44, uint32_t(creatorData.size()));
  for (size_t i = 48; i < 64; ++i) file[i] = static_cast<uint8_t>(0xC0 + i);  // reserved, yet another tool's
  auto at = std::copy(data.begin(), data.end(), file.begin() + 64);
  at = std::copy(comment.begin(), comment.end(), at);
  std::copy(creatorData.begin(), creatorData.end(), at);
  return file;
}

// Writes the 3.5-inch disk in the drive to hold the blocks `blocks` has, as
// the guest's writes would leave it: each track that would hold other bits
// is written over from its start, bit by bit as the IWM writes, the rest of
// the disk left as it is. False when nothing was written.
inline bool rewrite35Blocks(k7m::SonyDrive& sony, const std::vector<uint8_t>& blocks) {
  using k7m::DiskImage;
  if (!sony.image || blocks.size() != size_t(k7m::GCR35::blockCount(sony.sides)) * 512) return false;
  DiskImage& image = *sony.image;
  const DiskImage::HeadState head = image.headState();
  bool wrote = false;
  for (int track = 0; track < k7m::SonyDrive::TRACKS; ++track) {
    for (int side = 0; side < sony.sides; ++side) {
      std::vector<uint8_t> bits;
      const uint32_t count = k7m::GCR35::encodeTrack(blocks.data(), track, side, sony.sides, bits);
      DiskImage::TrackView now;
      if (!image.inspectQuarterTrack(track * 2 + side, now)) return false;
      if (now.bitCount == count && std::equal(bits.begin(), bits.begin() + (count + 7) / 8, now.bits.begin()))
        continue;
      image.restoreHeadState(DiskImage::HeadState{0, uint16_t(track * 2 + side), 0, 1});
      for (uint32_t i = 0; i < count; ++i) image.writeBit(uint8_t(bits[i >> 3] >> (7 - (i & 7))) & 1);
      wrote = true;
    }
  }
  image.restoreHeadState(head);
  return wrote;
}

}  // namespace tessan::test
