/*
 * Builds a bootable ProDOS volume in memory around one program. The system disk and size are
 * checked first, then layOutVolume writes an empty volume, and after that files are added through
 * ProDOS::writeFile, which needs the directory and bitmap to be in place. A program of type 0xFF
 * becomes the .SYSTEM file itself; others go in beside BASIC.SYSTEM and a one-line STARTUP. A
 * failure at any step gives no image and leaves its reason in error.
 */
#include "app/develop/boot_volume.h"

#include <algorithm>
#include <array>

#include "app/basic/basic_tokenizer.h"
#include "core/disk/prodos.h"

namespace k7m::native::dev {

namespace {

constexpr size_t BLOCK = 512;

std::optional<std::vector<uint8_t>> fileFrom(const std::vector<uint8_t>& image, const std::string& name,
                                             uint8_t& fileType, uint16_t& auxType) {
  std::array<ProDOSCatalogEntry, 64> entries{};
  const int count =
      ProDOS::readDirectory(image.data(), image.size(), ProDOS::VOLUME_DIRECTORY_BLOCK, "", entries.data(), 64);
  // The name must match exactly, case included, and the first match decides. A short read counts
  // as failure, so a caller gets a whole file or nothing.
  for (int i = 0; i < count; ++i) {
    const ProDOSCatalogEntry& entry = entries[size_t(i)];
    if (name != entry.name) continue;
    // A damaged directory can claim any size; no system file is larger
    // than a sapling file can be.
    if (entry.eof > ProDOS::MAX_SAPLING_SIZE * 2) return std::nullopt;
    std::vector<uint8_t> data(entry.eof);
    const int read = ProDOS::readFile(image.data(), image.size(), &entry, data.data(), int(data.size()));
    if (read != int(entry.eof)) return std::nullopt;
    fileType = entry.fileType;
    auxType = entry.auxType;
    return data;
  }
  return std::nullopt;
}

bool writeOne(std::vector<uint8_t>& image, const std::string& name, uint8_t fileType, uint16_t auxType,
              const std::vector<uint8_t>& data, std::string& error) {
  const std::vector<uint8_t> copy = data;
  const int result = ProDOS::writeFile(image.data(), image.size(), name.c_str(), fileType, auxType, copy.data(),
                                       uint32_t(copy.size()));
  if (result != ProDOS::OK) {
    error = "Could not write " + name + " to the boot volume.";
    return false;
  }
  return true;
}

// Low byte first, as ProDOS stores its numbers. The value must be below 65536, because higher bits
// are dropped.
void put16(std::vector<uint8_t>& image, size_t at, uint32_t value) {
  image[at] = uint8_t(value & 0xFF);
  image[at + 1] = uint8_t(value >> 8);
}

// Expects a zeroed image and at least 1024 bytes of system disk, which are the two boot blocks
// copied here. makeBootVolume checks that size beforehand.
void layOutVolume(std::vector<uint8_t>& image, const std::vector<uint8_t>& systemDisk, int32_t blocks) {
  std::copy(systemDisk.begin(), systemDisk.begin() + 1024, image.begin());
  // The volume directory is a doubly linked chain of blocks 2 to 5, with 0 at both ends: block 2
  // holds 0 and 3, block 5 holds 4 and 0.
  for (int block = 2; block <= 5; ++block) {
    const size_t at = size_t(block) * BLOCK;
    put16(image, at, block == 2 ? 0 : uint32_t(block - 1));
    put16(image, at + 2, block == 5 ? 0 : uint32_t(block + 1));
  }
  const char volumeName[] = "TESSAN";
  // The volume header starts at 2 * 512 + 4 = 1028, just after block 2's links. The low digit of
  // 0xF6 is the length of the name, so a name of another length changes both this byte and the
  // copy below.
  image[1028] = 0xF6;
  std::copy(volumeName, volumeName + 6, image.begin() + 1029);
  image[1058] = 0xC3;
  image[1059] = 0x27;
  image[1060] = 0x0D;
  put16(image, 1061, 0);
  put16(image, 1063, 6);
  put16(image, 1065, uint32_t(blocks));
  // One bitmap block covers 512 * 8 = 4096 blocks, rounded up: 280 blocks need 1 and start free
  // space at 7, 65535 need 16 and start it at 22.
  const int bitmapBlocks = (blocks + 4095) / 4096;
  const int firstFree = 6 + bitmapBlocks;
  for (int block = firstFree; block < blocks; ++block) {
    // A set bit means free, highest bit first: block 7 is bit 0x01 of byte 0, block 8 is 0x80 of
    // byte 1. The blocks before firstFree keep their zero bits and so count as used.
    image[6 * BLOCK + size_t(block / 8)] |= uint8_t(0x80 >> (block % 8));
  }
}

// Names that the volume itself needs; a program under one of them would
// silently replace the system file of the same name.
bool isReservedName(const std::string& name) {
  return name == "PRODOS" || name == "BASIC.SYSTEM" || name == "STARTUP";
}

std::string reservedNameError(const std::string& name) {
  return "The boot volume needs the name " + name +
         " for itself: give the project another \"name\" for the program.";
}

}  // namespace

std::optional<std::vector<uint8_t>> makeBootVolume(const std::vector<uint8_t>& systemDisk, const Program& program,
                                                   const std::string& fileName, int32_t blocks, std::string& error) {
  if (!ProDOS::isProDOS(systemDisk.data(), systemDisk.size())) {
    error = "The system disk is not a ProDOS volume.";
    return std::nullopt;
  }
  // The upper limit is the largest block count that fits the header's 16-bit field.
  if (blocks < 280 || blocks > 65535 || systemDisk.size() < 1024) {
    error = "The volume's size is not one ProDOS can have.";
    return std::nullopt;
  }
  uint8_t prodosType = 0;
  uint16_t prodosAux = 0;
  const std::optional<std::vector<uint8_t>> prodos = fileFrom(systemDisk, "PRODOS", prodosType, prodosAux);
  if (!prodos) {
    error = "The system disk has no PRODOS file.";
    return std::nullopt;
  }

  std::vector<uint8_t> image(size_t(blocks) * BLOCK, 0);
  layOutVolume(image, systemDisk, blocks);
  if (!writeOne(image, "PRODOS", prodosType, prodosAux, *prodos, error)) return std::nullopt;

  if (program.fileType == 0xFF) {
    std::string name = fileName;
    const bool systemName = name.size() > 6 && name.compare(name.size() - 7, 7, ".SYSTEM") == 0;
    // Eight characters plus the seven of ".SYSTEM" make 15, the longest name ProDOS allows. The
    // reserved names are checked after this, since BASIC turns into BASIC.SYSTEM here.
    if (!systemName) name = name.substr(0, 8) + ".SYSTEM";
    if (isReservedName(name)) {
      error = reservedNameError(name);
      return std::nullopt;
    }
    const uint16_t aux = program.auxType == 0 ? 0x2000 : program.auxType;
    if (!writeOne(image, name, 0xFF, aux, program.bytes, error)) return std::nullopt;
    return image;
  }

  if (isReservedName(fileName)) {
    error = reservedNameError(fileName);
    return std::nullopt;
  }
  uint8_t basicType = 0;
  uint16_t basicAux = 0;
  std::optional<std::vector<uint8_t>> basicSystem = fileFrom(systemDisk, "BASIC.SYSTEM", basicType, basicAux);
  if (!basicSystem) {
    error = "The system disk has no BASIC.SYSTEM to run a BIN program with.";
    return std::nullopt;
  }
  std::vector<uint8_t>& basic = *basicSystem;
  // A system program that takes a startup path carries $EE $EE at bytes 3
  // and 4 and its buffer's size at byte 5; BASIC.SYSTEM then runs the
  // program by itself.
  if (basic.size() > fileName.size() + 6 && basic[3] == 0xEE && basic[4] == 0xEE && fileName.size() < basic[5]) {
    basic[6] = uint8_t(fileName.size());
    std::copy(fileName.begin(), fileName.end(), basic.begin() + 7);
  }
  if (!writeOne(image, "BASIC.SYSTEM", basicType, basicAux, basic, error)) return std::nullopt;

  // Printing CHR$(4) first hands the rest of the line to BASIC.SYSTEM as a command, and its "-"
  // command runs the named file.
  const std::string startup = "10 PRINT CHR$(4);\"-" + fileName + "\"\n";
  const BasicProgramImage tokenized = tokenizeBasicProgram(startup.c_str(), 0x0801);
  if (!writeOne(image, "STARTUP", 0xFC, 0x0801, tokenized.bytes, error)) return std::nullopt;
  if (!writeOne(image, fileName, program.fileType, program.load, program.bytes, error)) return std::nullopt;
  return image;
}

}  // namespace k7m::native::dev
