#pragma once

#include <cstddef>
#include <cstdint>

#include "core/disk/disk_controller.h"
#include "core/disk/sony_drive.h"

namespace k7m {

// The Integrated Woz Machine of the IIc and the IIgs at $C0E0-$C0EF: the
// Disk II logic for two 5.25-inch drives, plus the IWM's own registers
// (data, status, handshake, mode) picked by the Q7 and Q6 latches, and two
// 3.5-inch drives whose control lines take over the phase outputs when the
// IIgs disk register selects them. The 3.5-inch disk moves one bit cell
// every two cycles, caught up lazily at each access.
class IWM : public DiskController {
 public:
  // The controller's record, the mode, the 3.5-inch block behind its marker,
  // then a version byte with the controller's run state and where each
  // 3.5-inch disk stands under its head. Older states end earlier.
  static constexpr uint8_t BLOCK_MARKER = 0x35;
  static constexpr uint8_t RUN_STATE_VERSION = 3;
  static constexpr size_t STATE_SIZE = 188;
  // One access moves at most this many bits; a longer idle time passes
  // without turning the disk.
  static constexpr uint64_t MAX_BITS_PER_ACCESS = 160000;

  static constexpr uint8_t MODE_LATCH = 0x01;
  static constexpr uint8_t MODE_ASYNC = 0x02;
  static constexpr uint8_t MODE_IMMEDIATE_OFF = 0x04;
  // On the 5.25-inch side, a bit cell, and the stretch before an access in
  // which the bytes the shift register finishes are watched: a byte
  // finished before it was followed by another, or is still there.
  static constexpr uint64_t CELL_CYCLES = 4;
  static constexpr uint64_t WATCHED_CYCLES = 40;
  // How long after the look that found it a finished byte the processor
  // has not taken stays in the data register: four bit cells.
  static constexpr uint64_t READ_DATA_HOLD_CYCLES = 16;

  IWM() = default;

  uint8_t readIO(uint8_t reg) override { return readAt(reg & 15, now()); }
  // The register `reg` (0-15) read at `cycle`, the machine's clock now.
  uint8_t readAt(uint8_t reg, uint64_t cycle) {
    if (select35 && !q7) [[likely]] {
      if (!q6) {
        if (reg == 12 || reg == 14) [[likely]]
          return pollData(cycle);
      } else if (keepsBitEngine(reg)) [[likely]] {
        return readKeepingBitEngine(reg, cycle);
      }
    }
    return readAccessing(reg);
  }
  // The data register ($C0EC, $C0EE) read on the 3.5-inch side with Q6 and
  // Q7 low at `cycle`, the machine's clock now: what readIO gives there.
  // Between the bits last taken and the next byte the shifter can complete,
  // with both drives and the motor held as they are, the latch reads the
  // same and the bits are owed (bitsOwedTo): such a poll is quiet.
  uint8_t pollData(uint64_t cycle) {
    if (isQuietPoll(cycle)) [[likely]]
      return takeQuietPoll(cycle);
    return pollDataSlowly(cycle);
  }
  bool isQuietPoll(uint64_t cycle) const { return cycle - quietFrom_ < quietSpan_; }
  // Whether polls of the data register hold the track laid open: only they
  // do, so the IWM stands as they need it (the 3.5-inch side, Q6 and Q7
  // low) and a poll may go straight to pollDataSlowly.
  bool pollsHoldTrack() const { return runHeld_; }
  uint8_t takeQuietPoll(uint64_t cycle) {
    bitsOwedTo = cycle;
    lastSequencerCycle = cycle;
    const uint8_t value = latch35;
    if (mode & MODE_LATCH) latch35 = 0;
    return value;
  }
  // Any other poll of the data register there.
  [[gnu::noinline]] uint8_t pollDataSlowly(uint64_t cycle);
  void writeIO(uint8_t reg, uint8_t value) override;
  uint8_t peekIO(uint8_t reg) const override;
  bool hasROM() const override { return false; }
  void reset() override;

  size_t getStateSize() const override { return STATE_SIZE; }
  size_t serialize(uint8_t* out, size_t size) const override;
  size_t deserialize(const uint8_t* in, size_t size) override;

  const char* getName() const override { return "IWM"; }
  bool isFiveInchMotorOn() const override { return !select35 && isMotorOn(); }
  bool fiveInchSelected() const override { return !select35; }

  // The IIgs disk register $C031: bit 6 selects the 3.5-inch drives, bit 7
  // is their SEL line.
  void setDiskRegister(uint8_t value);
  // The bits under the head since lastBitCycle shifted in up to `cycle`,
  // those owed to earlier polls with them.
  void catchUp35(uint64_t cycle);
  // Shifts in the bits owed to earlier polls (bitsOwedTo): the bit engine
  // and the disk then stand where reading them at each poll would have left
  // them. The machine settles before anything outside the processor's
  // accesses looks at them.
  void settleBits();
  // Reads `bits` bits straight from the track under the head where its
  // image lays it open, shifting them into the data latch unless `discard`;
  // false (nothing read) where it does not.
  bool readTrackInPlace(SonyDrive& drive, uint64_t bits, bool discard);
  int selectedRegister() const { return q7 ? (q6 ? 3 : 2) : (q6 ? 1 : 0); }
  uint8_t readStatus() { return statusAt(now()); }
  uint8_t readHandshake() const;

  SonyDrive& drive35(int index) { return index == 0 ? drive1 : drive2; }

  uint8_t mode = 0;
  SonyDrive drive1;
  SonyDrive drive2;
  bool select35 = false;
  bool headSelect = false;
  uint64_t lastBitCycle = 0;
  // Set by an owner that calls settleBits before anything but the
  // processor's accesses looks at the bit engine or the disk: polls of the
  // data register may then leave their bits unread (bitsOwedTo).
  bool pollsMayOweBits = false;
  // The cycle of the last poll of the data register that left its bits
  // unread, 0 when none. While those bits cannot fill the shifter and
  // nothing but an access can stop the disk, the latch reads the same
  // without them; the next access that needs them takes them all at once.
  uint64_t bitsOwedTo = 0;
  // With the shifter empty after the last bits read: the cycle before which
  // the bits still to come are too few to fill it (a run of zeros and then a
  // whole byte), 0 when not known. Good until bits move or an access or the
  // disk register changes the drive or the head.
  uint64_t emptyShifterHeldUntil = 0;
  uint8_t shifter = 0;
  uint8_t latch35 = 0;
  uint8_t writeBuffer = 0;
  bool writeBufferFull = false;
  uint8_t writeShifter = 0;
  uint8_t writeBitsLeft = 0;
  bool underrun = false;
  // The cycle of the last byte written on the 5.25-inch side (the disk
  // port's SmartPort bus) in asynchronous mode, or of the last Q7 change.
  uint64_t portWriteCycle = 0;
  // The read data register on the 5.25-inch side, apart from the shift
  // register (the sequencer's latch): the last byte the shift register
  // finished, whether the processor has yet to take it, and the cycle of
  // the look that found it.
  uint8_t readData = 0;
  bool readDataWaiting = false;
  uint64_t readDataAt = 0;

 private:
  SonyDrive& selected35() { return selectedDrive == 0 ? drive1 : drive2; }
  const SonyDrive& selected35() const { return selectedDrive == 0 ? drive1 : drive2; }
  // The access steps shared by reads and writes; returns what the switch
  // handler gave.
  uint8_t access(uint8_t reg, bool write);
  uint8_t statusValue(bool sense35, uint64_t cycle) const;
  // The status register at `cycle`, the sense line read through the
  // selected 3.5-inch drive.
  uint8_t statusAt(uint64_t cycle);
  // Whether a read of `reg` on the 3.5-inch side, with Q6 high and Q7 low,
  // leaves alone everything the bits under the head are read by: a latch
  // it sets already set, a control line other than a rising LSTRB.
  bool keepsBitEngine(uint8_t reg) const {
    return reg == 13 || reg == 14 || (reg < 8 && (reg != 7 || selected35().lstrb));
  }
  uint8_t readKeepingBitEngine(uint8_t reg, uint64_t cycle);
  // Runs the 5.25-inch sequencer up to `cycle`, watching its last stretch
  // for the bytes the shift register finishes.
  void followShifter(uint64_t cycle);
  void noteShifter() {
    const bool full = (dataLatch & 0x80) != 0;
    if (full && !shifterFull_) {
      readData = dataLatch;
      readDataWaiting = true;
      readDataAt = lastSequencerCycle;
    }
    shifterFull_ = full;
  }
  bool readDataHeldAt(uint64_t cycle) const { return cycle - readDataAt <= READ_DATA_HOLD_CYCLES; }
  // Any other read, through the access steps.
  uint8_t readAccessing(uint8_t reg);
  bool latchHeldAt(uint64_t cycle) const;
  void routeEnable(uint64_t cycle);
  void shiftBitsTo(uint64_t cycle);
  bool takeFilledBytes(uint64_t cycle);
  bool findNextFill();
  // Works out the cycles after lastBitCycle in which polls of the data
  // register may owe their bits without looking at anything else, laying
  // the track open for the polls after them.
  void holdQuietPolls();
  void dropQuietPolls() {
    quietSpan_ = 0;
    nextFill_ = 0;
    runHeld_ = false;
  }

  // Polls at cycles from quietFrom_ for quietSpan_ cycles are quiet (see
  // pollData); a span of 0 holds none. Dropped wherever the bits, the
  // drives or the registers move other than by polls.
  uint64_t quietFrom_ = 0;
  uint64_t quietSpan_ = 0;
  // While runHeld_, the selected drive's track stays laid open between
  // polls (run_, its position where lastBitCycle left it), the motor and
  // both drives steady until steadyUntil_.
  bool runHeld_ = false;
  DiskImage::CellRun run_;
  DiskImage* runImage_ = nullptr;
  uint64_t steadyUntil_ = 0;
  // The next byte the shifter completes off the held run, at nextFill_ (0
  // when not known), nextBits_ bits after lastBitCycle.
  uint64_t nextFill_ = 0;
  uint32_t nextBits_ = 0;
  uint8_t nextByte_ = 0;
  // Whether the 5.25-inch shift register held a finished byte when last
  // looked at.
  bool shifterFull_ = false;
};

}  // namespace k7m
