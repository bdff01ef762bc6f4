#pragma once

// Pictures of the machine's screen as grey 280 x 192 images, and the test of
// whether two of them show the same screen: normalised cross-correlation of
// at least 0.8, or a root-mean-square difference (0..1) under 0.02. Reading
// a PNG needs libpng linked into the test.
#include <png.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace tessan::test {

inline constexpr int PICTURE_WIDTH = 280;
inline constexpr int PICTURE_HEIGHT = 192;

// Row by row, one byte of luma per pixel.
using GreyPicture = std::vector<uint8_t>;

// An RGBA frame of `width` x `height` pixels (a whole multiple of 280 x
// 192) averaged down to 280 x 192 and turned to grey by its luma.
inline GreyPicture greyPicture(const uint8_t* rgba, int width, int height) {
  GreyPicture grey(static_cast<size_t>(PICTURE_WIDTH) * PICTURE_HEIGHT);
  const int sx = width / PICTURE_WIDTH;
  const int sy = height / PICTURE_HEIGHT;
  for (int y = 0; y < PICTURE_HEIGHT; ++y) {
    for (int x = 0; x < PICTURE_WIDTH; ++x) {
      double sum = 0;
      for (int dy = 0; dy < sy; ++dy) {
        for (int dx = 0; dx < sx; ++dx) {
          const uint8_t* p = rgba + (static_cast<size_t>(y * sy + dy) * width + static_cast<size_t>(x * sx + dx)) * 4;
          sum += 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
        }
      }
      grey[static_cast<size_t>(y) * PICTURE_WIDTH + static_cast<size_t>(x)] =
          static_cast<uint8_t>(std::lround(sum / (sx * sy)));
    }
  }
  return grey;
}

// An 8-bit grey PNG of 280 x 192; nothing when the file is missing or is
// another kind of picture.
inline std::optional<GreyPicture> readGreyPng(const std::filesystem::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
  if (image.width != PICTURE_WIDTH || image.height != PICTURE_HEIGHT || image.format != PNG_FORMAT_GRAY) {
    png_image_free(&image);
    return std::nullopt;
  }
  GreyPicture grey(static_cast<size_t>(PICTURE_WIDTH) * PICTURE_HEIGHT);
  if (!png_image_finish_read(&image, nullptr, grey.data(), PICTURE_WIDTH, nullptr)) return std::nullopt;
  return grey;
}

struct PictureLikeness {
  double correlation = 0;  // normalised cross-correlation; 0 when either picture is flat
  double rms = 1;          // root-mean-square difference, 0..1
  bool same() const { return correlation >= 0.8 || rms < 0.02; }
};

inline PictureLikeness likeness(const GreyPicture& a, const GreyPicture& b) {
  PictureLikeness result;
  if (a.size() != b.size() || a.empty()) return result;
  const double n = static_cast<double>(a.size());
  double meanA = 0, meanB = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    meanA += a[i];
    meanB += b[i];
  }
  meanA /= n;
  meanB /= n;
  double ab = 0, aa = 0, bb = 0, squares = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double da = a[i] - meanA;
    const double db = b[i] - meanB;
    ab += da * db;
    aa += da * da;
    bb += db * db;
    const double d = (static_cast<double>(a[i]) - b[i]) / 255.0;
    squares += d * d;
  }
  result.correlation = aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
  result.rms = std::sqrt(squares / n);
  return result;
}

}  // namespace tessan::test
