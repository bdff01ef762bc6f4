#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/disk/disk_image.h"

namespace k7m {

class StateReader;

// One Apple 3.5-inch drive: the control lines the IWM drives, the commands
// it strobes, the sixteen sense lines, the stepper, the motor with its
// run-on, spin-up and settle times, eject and the disk-switched flag. The
// disk always spins as a bit image: a 3.5-inch WOZ directly, a 400K or 800K
// block image (raw or 2IMG) as GCR tracks built when it is loaded and read
// back into blocks when it is exported.
class SonyDrive {
 public:
  static constexpr int TRACKS = 80;
  static constexpr size_t SIDE_BYTES = 409600;
  static constexpr size_t STATE_SIZE = 34;
  // Half a second of run-on after the controller lets go of the drive.
  static constexpr uint64_t RUN_ON_CYCLES = 511500;
  static constexpr uint64_t STEP_CYCLES = 5000;
  static constexpr uint64_t SETTLE_CYCLES = 1000;
  static constexpr uint64_t ZONE_CHANGE_CYCLES = 5000;
  static constexpr uint64_t SPIN_UP_CYCLES = 5000;

  SonyDrive() = default;
  SonyDrive(const SonyDrive&) = delete;
  SonyDrive& operator=(const SonyDrive&) = delete;

  static bool isDiskImage(const uint8_t* bytes, size_t len);
  // The same judged from the start of a file of `fileSize` bytes: the first
  // 64 bytes (a 2IMG header) are enough.
  static bool isDiskImage(const uint8_t* head, size_t headSize, uint64_t fileSize);

  bool insert(const uint8_t* bytes, size_t len, const std::string& name);
  void eject();
  bool restore(const uint8_t* bytes, size_t len, const std::string& name);
  void restoreEmpty();
  void seekHead();
  bool loadImage(const uint8_t* bytes, size_t len, const std::string& name);
  bool decodeBlockImage(const uint8_t* data, size_t len);

  const uint8_t* exportData(size_t* size);
  const uint8_t* exportEjected(size_t* size);
  void clearEjected();

  void setLine(int line, bool on, uint64_t cycle);
  void strobe(uint64_t cycle);
  void setEnabled(bool on, uint64_t cycle) {
    updateMotor(cycle);
    if (enabled && !on && motorOn) motorOffAt = cycle + RUN_ON_CYCLES;
    if (on) motorOffAt = 0;
    enabled = on;
  }
  void updateMotor(uint64_t cycle) {
    if (motorOffAt != 0 && cycle >= motorOffAt) {
      motorOn = false;
      motorOffAt = 0;
    }
  }
  bool sense(uint64_t cycle);
  // Whether sense() now depends on where the disk stands under the head:
  // the tachometer, or SEL selecting the other side.
  bool senseLooksAtDisk() const {
    const int reg = senseRegister();
    return reg == 7 || ((reg == 8 || reg == 9) && side != (sel ? 1 : 0));
  }
  // The value sense() would give, without selecting a head or stopping the
  // motor.
  bool peekSense(uint64_t cycle) const;
  bool isSpinning(uint64_t cycle) {
    updateMotor(cycle);
    return image && motorOn;
  }
  uint8_t readBit();
  void writeBit(uint8_t bit);
  std::vector<uint8_t> overview(int side, int width);
  void reset();

  void serialize(std::vector<uint8_t>& out) const;
  // Fails, reading nothing, when fewer than STATE_SIZE bytes remain.
  bool deserialize(StateReader& in);

  std::unique_ptr<DiskImage> image;
  std::string fileName;
  bool writeProtected = false;
  bool fromBlocks = false;
  int sides = 2;
  std::vector<uint8_t> header;
  std::vector<uint8_t> trailer;
  std::vector<uint8_t> blocks;
  std::vector<uint8_t> exportBuffer;

  std::unique_ptr<DiskImage> ejectedImage;
  bool ejectedFromBlocks = false;
  int ejectedSides = 2;
  std::vector<uint8_t> ejectedHeader;
  std::vector<uint8_t> ejectedTrailer;
  std::vector<uint8_t> ejectedBlocks;

  bool ca0 = false, ca1 = false, ca2 = false, lstrb = false;
  bool sel = false;
  bool enabled = false;
  int track = 0;
  int side = 0;
  bool direction = false;
  bool motorOn = false;
  bool diskSwitched = false;
  uint64_t motorOffAt = 0;
  uint64_t stepDoneAt = 0;
  uint64_t readyAt = 0;
  uint32_t changeCount = 0;

 private:
  // A disk read from a file, complete before it replaces anything.
  struct LoadedDisk {
    std::unique_ptr<DiskImage> image;
    bool writeProtected = false;
    bool fromBlocks = false;
    int sides = 2;
    std::vector<uint8_t> header;
    std::vector<uint8_t> trailer;
    std::vector<uint8_t> blocks;
  };
  static bool readDisk(const uint8_t* bytes, size_t len, const std::string& name, LoadedDisk& disk);
  static bool buildFromBlocks(const uint8_t* data, size_t len, LoadedDisk& disk);
  void take(LoadedDisk& disk, const std::string& name);
  void dropDisk();
  const uint8_t* exportFrom(DiskImage* disk, bool blockData, int sideCount, const std::vector<uint8_t>& head,
                            const std::vector<uint8_t>& tail, std::vector<uint8_t>& data, size_t* size);
  int senseRegister() const { return (sel ? 1 : 0) | (ca0 ? 2 : 0) | (ca1 ? 4 : 0) | (ca2 ? 8 : 0); }
  bool senseValue(int reg, uint64_t cycle, bool running) const;
  void step(uint64_t cycle);
  void guestEject();
};

}  // namespace k7m
