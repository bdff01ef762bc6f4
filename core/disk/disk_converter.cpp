#include "core/disk/disk_converter.h"

#include <memory>

#include "core/disk/dsk_disk_image.h"
#include "core/disk/gcr.h"
#include "core/disk/woz_disk_image.h"

namespace k7m {

namespace {

// The image's sectors in DOS order, only when every sector of the disk is
// there: a WOZ disk with sectors that do not decode, or a sector image whose
// written tracks do not read back, would lose data in a sector-order file.
bool sectorsInDOSOrder(DiskImage& image, std::vector<uint8_t>& out) {
  out.clear();
  size_t size = 0;
  const uint8_t* data = image.getSectorData(&size);
  if (data == nullptr || size < DiskImage::SECTOR_IMAGE_SIZE) return false;
  if (const auto* woz = dynamic_cast<const WozDiskImage*>(&image)) {
    if (woz->decodedSectorCount() < WozDiskImage::TOTAL_SECTORS) return false;
  }
  if (image.getFormat() != DiskImage::FormatPo) {
    out.assign(data, data + DiskImage::SECTOR_IMAGE_SIZE);
  } else {
    DiskConverter::reorderSectors(data, DiskImage::SECTOR_IMAGE_SIZE, false, out);
  }
  return true;
}

bool exportWoz(const std::vector<WozDiskImage::BitTrack>& bitTracks, std::vector<uint8_t>& out) {
  WozDiskImage woz;
  if (!woz.createFromTrackBits(bitTracks)) return false;
  size_t size = 0;
  const uint8_t* bytes = woz.exportData(&size);
  if (bytes == nullptr || size == 0) return false;
  out.assign(bytes, bytes + size);
  return true;
}

// A sector image as WOZ. When its sectors are complete the tracks are rebuilt
// from them in the standard layout; otherwise the tracks are taken as the
// drive holds them, so written data that does not read as sectors survives.
bool sectorImageToWoz(DiskImage& image, std::vector<uint8_t>& out) {
  std::vector<WozDiskImage::BitTrack> bitTracks(DiskImage::TRACK_COUNT);
  std::vector<uint8_t> sectors;
  if (sectorsInDOSOrder(image, sectors)) {
    auto standard = std::make_unique<DskDiskImage>();
    if (!standard->loadAs(sectors.data(), sectors.size(), "convert.dsk", DiskImage::FormatDo)) return false;
    for (int t = 0; t < DiskImage::TRACK_COUNT; ++t) {
      standard->getTrackBits(t, bitTracks[t].bits, bitTracks[t].bitCount);
    }
    return exportWoz(bitTracks, out);
  }
  auto* sectorImage = dynamic_cast<DskDiskImage*>(&image);
  if (sectorImage == nullptr) return false;
  for (int t = 0; t < DiskImage::TRACK_COUNT; ++t) {
    sectorImage->getTrackBits(t, bitTracks[t].bits, bitTracks[t].bitCount);
  }
  return exportWoz(bitTracks, out);
}

}  // namespace

DiskSaveFormat DiskConverter::nativeFormat(const DiskImage& image) {
  switch (image.getFormat()) {
    case DiskImage::FormatWoz1:
    case DiskImage::FormatWoz2:
      return DiskSaveFormat::Woz;
    case DiskImage::FormatPo:
      return DiskSaveFormat::ProDosOrder;
    default:
      return DiskSaveFormat::DosOrder;
  }
}

bool DiskConverter::canConvert(DiskImage& image, DiskSaveFormat format) {
  if (!image.isLoaded()) return false;
  if (format == DiskSaveFormat::Woz) return true;
  std::vector<uint8_t> sectors;
  return sectorsInDOSOrder(image, sectors);
}

bool DiskConverter::convert(DiskImage& image, DiskSaveFormat format, std::vector<uint8_t>& out) {
  out.clear();
  if (!image.isLoaded()) return false;
  switch (format) {
    case DiskSaveFormat::Woz: {
      const int native = image.getFormat();
      if (native == DiskImage::FormatWoz1 || native == DiskImage::FormatWoz2) {
        size_t size = 0;
        const uint8_t* bytes = image.exportData(&size);
        if (bytes == nullptr || size == 0) return false;
        out.assign(bytes, bytes + size);
        return true;
      }
      return sectorImageToWoz(image, out);
    }
    case DiskSaveFormat::DosOrder:
      return sectorsInDOSOrder(image, out);
    case DiskSaveFormat::ProDosOrder: {
      std::vector<uint8_t> dos;
      if (!sectorsInDOSOrder(image, dos)) return false;
      reorderSectors(dos.data(), dos.size(), true, out);
      return true;
    }
  }
  return false;
}

void DiskConverter::reorderSectors(const uint8_t* data, size_t size, bool toProDOS, std::vector<uint8_t>& out) {
  (void)toProDOS;  // the exchange is its own inverse
  out.assign(data, data + size);
  const size_t tracks = size / DiskImage::TRACK_BYTES;
  for (size_t t = 0; t < tracks; ++t) {
    const uint8_t* source = data + t * DiskImage::TRACK_BYTES;
    uint8_t* target = out.data() + t * DiskImage::TRACK_BYTES;
    for (size_t j = 0; j < 16; ++j) {
      std::copy(source + j * 256, source + j * 256 + 256, target + GCR::PRODOS_TO_DOS_SECTOR[j] * 256);
    }
  }
}

}  // namespace k7m
