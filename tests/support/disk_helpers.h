#pragma once

// What tests read of disk images beyond what the program asks of them,
// through the images' own public parts.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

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
inline std::vector<uint8_t> twoImgWithChunks(const std::vector<uint8_t>& data, uint32_t format, bool locked,
                                             const std::string& comment, const std::vector<uint8_t>& creatorData) {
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

}  // namespace tessan::test
