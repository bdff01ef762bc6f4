#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "core/disk/block_device.h"
#include "core/expansion_card.h"

namespace k7m {

class StateReader;
class StateWriter;

// A two-unit hard-disk card without firmware of its own. Its $Cn00 page is
// generated so that the boot ROM and ProDOS take it for a bootable SmartPort
// block device; when the processor fetches the opcode at the ProDOS driver
// entry ($Cn0A) or the SmartPort entry ($Cn0D) the card performs the whole
// call through the machine's callbacks and hands back an RTS.
class SmartPortCard : public ExpansionCard {
 public:
  using TransferCallback = std::function<void(uint8_t kind, int unit, uint32_t block, uint32_t address)>;

  static constexpr uint8_t TRANSFER_READ = 1;
  static constexpr uint8_t TRANSFER_WRITE = 2;

  static constexpr uint8_t ERROR_NONE = 0x00;
  static constexpr uint8_t ERROR_BAD_UNIT = 0x11;
  static constexpr uint8_t ERROR_BAD_STATUS_CODE = 0x21;
  static constexpr uint8_t ERROR_IO = 0x27;
  static constexpr uint8_t ERROR_NO_DEVICE = 0x28;
  static constexpr uint8_t ERROR_WRITE_PROTECTED = 0x2B;

  static constexpr uint8_t DRIVER_ENTRY = 0x0A;
  static constexpr uint8_t SMARTPORT_ENTRY = 0x0D;
  static constexpr uint8_t STATUS_BYTE_OFFSET = 0xFE;

  SmartPortCard();
  ~SmartPortCard() override;

  uint8_t readIO(uint8_t offset) override;
  void writeIO(uint8_t offset, uint8_t value) override;
  uint8_t peekIO(uint8_t offset) const override;
  uint8_t readROM(uint8_t offset) override;
  uint8_t peekROM(uint8_t offset) override;
  bool hasROM() const override;
  void reset() override;
  size_t getStateSize() const override;
  size_t serialize(uint8_t* out, size_t capacity) const override;
  size_t deserialize(const uint8_t* data, size_t length) override;
  // The same record on a stream; false on a record that does not load
  // (nothing changes) or units too large to be written.
  bool serialize(StateWriter& out) const;
  bool deserialize(StateReader& in);
  const char* getName() const override { return "SmartPort"; }
  int getPreferredSlot() const override { return 7; }

  void setCycleCallback(CycleCallback callback) override { clock = std::move(callback); }
  // How long the guest has left a unit alone, in cycles of the machine's
  // clock: since its last block was read or written. A ProDOS call moves its
  // blocks one after another, a moment apart.
  uint64_t quietCycles(int index) const;

  void setSlotNumber(uint8_t slotNumber);
  void setStandsInForFirmware(bool value) { standsInForFirmware = value; }

  void setMemReadCallback(std::function<uint8_t(uint16_t)> callback) { memRead = std::move(callback); }
  void setMemWriteCallback(std::function<void(uint16_t, uint8_t)> callback) { memWrite = std::move(callback); }
  void setGetA(std::function<uint8_t()> callback) { getA = std::move(callback); }
  void setSetA(std::function<void(uint8_t)> callback) { setA = std::move(callback); }
  void setGetP(std::function<uint8_t()> callback) { getP = std::move(callback); }
  void setSetP(std::function<void(uint8_t)> callback) { setP = std::move(callback); }
  void setGetSP(std::function<uint16_t()> callback) { getSP = std::move(callback); }
  void setSetSP(std::function<void(uint16_t)> callback) { setSP = std::move(callback); }
  void setExecutingAt(std::function<bool(uint16_t)> callback) { executingAt = std::move(callback); }
  void setGetPC(std::function<uint16_t()> callback) { getPC = std::move(callback); }
  void setSetPC(std::function<void(uint16_t)> callback) { setPC = std::move(callback); }
  void setSetX(std::function<void(uint8_t)> callback) { setX = std::move(callback); }
  void setSetY(std::function<void(uint8_t)> callback) { setY = std::move(callback); }

  // Images, by unit index 0 or 1.
  bool insertImage(int index, const uint8_t* data, size_t length, const std::string& name);
  void ejectImage(int index);
  bool isImageInserted(int index) const;
  bool isImageModified(int index) const;
  void markImageSaved(int index);
  const std::string& getImageFilename(int index) const;
  const uint8_t* exportImageData(int index, size_t* size) const;
  const uint8_t* getBlockData(int index, size_t* size) const;
  BlockDevice* getDevice(int index);
  bool hasAnyDevice() const;

  uint8_t read24(uint32_t address) const;
  void write24(uint32_t address, uint8_t value) const;

  bool handleBoot();
  void handleProDOSBlock();
  void handleSmartPort();
  void setErrorResult(uint8_t code);

  uint8_t prodosStatusByte() const;
  uint8_t deviceCount() const;
  uint8_t deviceStatusByte(int index) const;

  bool romGated = false;
  bool romVisible = false;
  uint8_t slot = 7;
  bool standsInForFirmware = false;
  std::array<uint8_t, 256> rom{};
  BlockDevice units[2];
  bool bootAttempted = false;
  // Whether the guest has read or written each unit since the last reset:
  // a system that did keeps the volume's state in memory (its name, its
  // free blocks, its open files) and takes another image there for it.
  std::array<bool, 2> usedSinceReset{};
  bool activity = false;
  TransferCallback transferCallback;
  bool lastWasWrite = false;

  std::function<uint8_t(uint16_t)> memRead;
  std::function<void(uint16_t, uint8_t)> memWrite;
  std::function<uint8_t(uint32_t)> memRead24;
  std::function<void(uint32_t, uint8_t)> memWrite24;
  std::function<uint8_t()> getA;
  std::function<void(uint8_t)> setA;
  std::function<uint8_t()> getP;
  std::function<void(uint8_t)> setP;
  std::function<uint16_t()> getSP;
  std::function<void(uint16_t)> setSP;
  std::function<bool(uint16_t)> executingAt;
  std::function<uint16_t()> getPC;
  std::function<void(uint16_t)> setPC;
  std::function<void(uint8_t)> setX;
  std::function<void(uint8_t)> setY;

 private:
  void buildROM();
  // Copies block 0 of unit 1 to $0800 and pushes $0800 for the RTS that
  // follows; the caller has already read the block.
  void startBootBlock(const uint8_t* block);
  // Where the boot goes on when this card cannot boot: the next lower slot
  // with a boot signature, else the monitor's BASIC entry.
  uint16_t fallbackTarget() const;
  bool validUnit(int index) const { return index == 0 || index == 1; }
  uint64_t now() const { return clock ? clock() : 0; }
  void noteTransfer(int index) {
    quietCycles(index);
    lastTransferAt[index & 1] = now();
  }
  CycleCallback clock;
  mutable uint64_t lastTransferAt[2] = {0, 0};
  // A load sets the clock after the card: the units count as under way from
  // the next look at it.
  mutable bool quietRestart = false;
  void pushReturnAddress(uint16_t address);
};

}  // namespace k7m
