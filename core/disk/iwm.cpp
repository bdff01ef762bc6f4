#include "core/disk/iwm.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "core/state_stream.h"

namespace k7m {

namespace {

// The 3.5-inch part of the state after the mode byte: marker, flags, five
// bytes, the bit engine's cycle and the two drive records.
constexpr size_t ENGINE_STATE_SIZE = 1 + 1 + 5 + 8;
constexpr size_t BLOCK_STATE_SIZE = ENGINE_STATE_SIZE + 2 * SonyDrive::STATE_SIZE;
// After the block: the version byte, the controller's run state of that
// version and the two 3.5-inch heads; 0 for a version no reader knows.
constexpr size_t tailStateSize(uint8_t version) {
  const size_t run = DiskController::runStateSize(version);
  return run == 0 ? 0 : run + 2 * DiskController::HEAD_STATE_SIZE;
}
static_assert(IWM::RUN_STATE_VERSION == DiskController::RUN_STATE_VERSION);
static_assert(DiskController::STATE_SIZE + 1 + BLOCK_STATE_SIZE + 1 + tailStateSize(IWM::RUN_STATE_VERSION) ==
              IWM::STATE_SIZE);

uint64_t bigEndian64(const uint8_t* at) {
  uint64_t value;
  std::memcpy(&value, at, sizeof value);
  if constexpr (std::endian::native == std::endian::little) value = __builtin_bswap64(value);
  return value;
}

// How many bytes the controller's own deserialize takes from a block of
// `size` bytes (at least 8).
size_t controllerStateLength(size_t size) {
  if (size >= DiskController::STATE_SIZE) return DiskController::STATE_SIZE;
  if (size >= 11) return 11;
  if (size >= 9) return 9;
  return 8;
}

}  // namespace

// ---------------------------------------------------------------------------
// Registers

uint8_t IWM::access(uint8_t reg, bool write) {
  reg &= 15;
  const uint64_t cycle = now();
  catchUp35(cycle);
  const bool oldQ7 = q7;
  uint8_t result = 0;
  if (reg < 8 && select35) {
    // The phase outputs are the 3.5-inch drive's control lines; the
    // 5.25-inch stepper is not touched.
    const int line = reg >> 1;
    const bool on = (reg & 1) != 0;
    phases = static_cast<uint8_t>(on ? phases | (1u << line) : phases & ~(1u << line));
    selected35().setLine(line, on, cycle);
  } else {
    const bool reading = !select35 && !q6 && !q7;
    // The motor switch alone runs no catch-up.
    if (reading && reg != 9) followShifter(cycle);
    result = handleSoftSwitch(reg, write, cycle);
    if (!select35) {
      if (reading) {
        noteShifter();
      } else {
        shifterFull_ = (dataLatch & 0x80) != 0;
      }
      // Sensing write protection or writing, the register holds no byte read.
      if (q6 || q7) readDataWaiting = false;
    }
    if (reg == 8 && (mode & MODE_IMMEDIATE_OFF)) stopMotor();
  }
  if (q7 != oldQ7) {
    writeBufferFull = false;
    writeBitsLeft = 0;
    underrun = false;
    shifter = 0;
    portWriteCycle = cycle;
  }
  routeEnable(cycle);
  emptyShifterHeldUntil = 0;
  dropQuietPolls();
  return result;
}

// A finished byte moves from the shift register to the data register and
// stays there while the next one shifts in, until the processor takes it,
// the next is finished or READ_DATA_HOLD_CYCLES have passed. The Disk II's
// latch is its shift register, and lets a byte go as soon as the next one's
// first bit comes in: a program that comes back late for a byte (the IIc's
// boot code after a mismatched mark) finds it here where a Disk II has moved
// on. Taken, or held no longer, the register shows the shift register as
// the Disk II's latch does.
void IWM::followShifter(uint64_t cycle) {
  if (!motorOn || cycle <= lastSequencerCycle || loadedImage(selectedDrive) == nullptr) return;
  // A byte finished before the stretch and not yet followed by another is
  // still in the shift register at its first look.
  uint64_t from = lastSequencerCycle;
  if (cycle - from > WATCHED_CYCLES) from = cycle - WATCHED_CYCLES;
  // The shift register holds a finished byte for at least a bit cell, so a
  // look every cell sees each one.
  for (uint64_t at = from + CELL_CYCLES; at < cycle; at += CELL_CYCLES) {
    catchUpTo(at);
    noteShifter();
  }
}

uint8_t IWM::readAccessing(uint8_t reg) {
  const uint8_t result = access(reg, false);
  switch (selectedRegister()) {
    case 0:
      if (select35) {
        const uint8_t value = latch35;
        if (mode & MODE_LATCH) latch35 = 0;
        return value;
      }
      // The switches that give the data register.
      if (readDataWaiting && (reg == 8 || reg == 12 || reg == 14)) {
        readDataWaiting = false;
        if (readDataHeldAt(now())) return readData;
      }
      return result;
    case 1:
      return readStatus();
    case 2:
      return readHandshake();
    default:
      return select35 ? latch35 : dataLatch;
  }
}

// The status register read, or a control line set, with Q6 high: the bits
// under the head only turn the disk, so they may be owed as a quiet poll's
// are, while the motor and the drive keep running (or stopped) as they are
// until the next access; the sense line settles them first where it looks
// at the disk.
uint8_t IWM::readKeepingBitEngine(uint8_t reg, uint64_t cycle) {
  const SonyDrive& drive = selected35();
  const bool steady = !motorOn || (motorOffCycle == 0 && drive.motorOffAt == 0);
  if (pollsMayOweBits && steady && cycle > lastBitCycle && (cycle - lastBitCycle) / 2 <= MAX_BITS_PER_ACCESS) {
    bitsOwedTo = cycle;
  } else {
    catchUp35(cycle);
  }
  if (reg < 8) {
    const int line = reg >> 1;
    const bool on = (reg & 1) != 0;
    phases = static_cast<uint8_t>(on ? phases | (1u << line) : phases & ~(1u << line));
    selected35().setLine(line, on, cycle);
  } else {
    // The switch sets a latch already set; the 5.25-inch side only keeps
    // its clock.
    lastSequencerCycle = cycle;
  }
  routeEnable(cycle);
  emptyShifterHeldUntil = 0;
  dropQuietPolls();
  return statusAt(cycle);
}

// The bytes the shifter completes up to `cycle` taken off the held run one
// at a time; the bits after the last are owed, as a poll inside the quiet
// span owes them. False where the byte after them is not known: then the
// bits are caught up to `cycle` all the same.
[[gnu::always_inline]] inline bool IWM::takeFilledBytes(uint64_t cycle) {
  bitsOwedTo = 0;
  do {
    run_.position += nextBits_;
    if (run_.position == run_.count) run_.position = 0;
    latch35 = nextByte_;
    shifter = 0;
    lastBitCycle = nextFill_;
    if (!findNextFill()) {
      runImage_->endCellRun(run_);
      shiftBitsTo(cycle);
      return false;
    }
  } while (cycle >= nextFill_);
  runImage_->endCellRun(run_);
  emptyShifterHeldUntil = nextFill_;
  if (cycle > lastBitCycle) bitsOwedTo = cycle;
  return true;
}

// Where the next byte completes in the held run: its value, the bits to it
// from lastBitCycle and the cycle it lands in the latch. False (nothing
// known) where the next eight bytes of the track do not show it.
[[gnu::always_inline]] inline bool IWM::findNextFill() {
  nextFill_ = 0;
  const uint32_t position = run_.position;
  if (uint64_t{position} + 64 > run_.count || (shifter & 0x80)) return false;
  const unsigned skip = position & 7;
  const uint64_t window = bigEndian64(run_.bits + (position >> 3)) << skip;
  uint32_t bits;
  if (shifter == 0) {
    const auto zeros = static_cast<uint32_t>(window == 0 ? 64 : std::countl_zero(window));
    if (zeros + 8 > 64 - skip) return false;
    bits = zeros + 8;
    nextByte_ = static_cast<uint8_t>((window << zeros) >> 56);
  } else {
    bits = static_cast<uint32_t>(8 - std::bit_width(shifter));
    nextByte_ = static_cast<uint8_t>((shifter << bits) | (window >> (64 - bits)));
  }
  nextBits_ = bits;
  nextFill_ = lastBitCycle + 2 * uint64_t{bits};
  return true;
}

// The poll outside the quiet span: it only brings the bits and the drives
// up to date.
uint8_t IWM::pollDataSlowly(uint64_t cycle) {
  if (nextFill_ != 0 && cycle >= nextFill_ && cycle < steadyUntil_ &&
      (cycle - lastBitCycle) / 2 <= MAX_BITS_PER_ACCESS) {
    if (takeFilledBytes(cycle)) [[likely]] {
      // The drives stand as they did: routeEnable would change nothing.
      lastSequencerCycle = cycle;
      const uint8_t value = latch35;
      if (mode & MODE_LATCH) latch35 = 0;
      quietFrom_ = lastBitCycle + 1;
      quietSpan_ = std::min(nextFill_, steadyUntil_) - quietFrom_;
      return value;
    }
  } else if (pollsMayOweBits && latchHeldAt(cycle)) {
    bitsOwedTo = cycle;
  } else {
    catchUp35(cycle);
  }
  lastSequencerCycle = cycle;
  routeEnable(cycle);
  const uint8_t value = latch35;
  if (mode & MODE_LATCH) latch35 = 0;
  holdQuietPolls();
  return value;
}

void IWM::holdQuietPolls() {
  quietSpan_ = 0;
  if (!runHeld_) {
    if (!pollsMayOweBits || !select35 || q6 || q7 || !motorOn || motorOffCycle != 0) return;
    SonyDrive& drive = selected35();
    const SonyDrive& other = selectedDrive == 0 ? drive2 : drive1;
    // routeEnable leaves both drives as they are until the other's run-on
    // ends.
    if (!drive.image || !drive.motorOn || drive.motorOffAt != 0 || !drive.enabled || other.enabled) return;
    DiskImage* image = drive.image.get();
    // A flux track is read bit by bit.
    if (!image->hasData() || !image->beginCellRun(run_) || run_.ticks) return;
    runImage_ = image;
    steadyUntil_ = other.motorOffAt != 0 ? other.motorOffAt : UINT64_MAX;
    runHeld_ = true;
    findNextFill();
  }
  uint64_t until = nextFill_;
  if (until == 0) {
    until = emptyShifterHeldUntil;
    if (shifter != 0) until = lastBitCycle + 2 * static_cast<uint64_t>(8 - static_cast<int>(std::bit_width(shifter)));
  }
  until = std::min(until, steadyUntil_);
  if (until <= lastBitCycle + 1) return;
  quietFrom_ = lastBitCycle + 1;
  quietSpan_ = until - quietFrom_;
}

void IWM::writeIO(uint8_t reg, uint8_t value) {
  access(reg, true);
  if (!q7 || !q6) return;
  if (!isMotorOn() || motorOffCycle != 0) {
    mode = value & 0x1F;
  } else if (select35 && (mode & MODE_ASYNC)) {
    writeBuffer = value;
    writeBufferFull = true;
  } else {
    dataRegister = value;
    if (!select35 && (mode & MODE_ASYNC)) portWriteCycle = now();
  }
}

uint8_t IWM::statusValue(bool sense35, uint64_t cycle) const {
  uint8_t value = static_cast<uint8_t>((mode & 0x1F) | (isMotorOnAt(cycle) ? 0x20 : 0));
  if (select35) {
    if (sense35) value |= 0x80;
  } else {
    const DiskImage* image = loadedImage(selectedDrive);
    if (image && image->isWriteProtected()) value |= 0x80;
  }
  return value;
}

uint8_t IWM::statusAt(uint64_t cycle) {
  if (!select35) return statusValue(false, cycle);
  SonyDrive& drive = selected35();
  // A sense that turns the head to the other side, or reads the tachometer,
  // finds the disk where the bits owed leave it.
  if (bitsOwedTo != 0 && drive.senseLooksAtDisk()) settleBits();
  const bool sense35 = drive.sense(cycle);
  return static_cast<uint8_t>((mode & 0x1F) | (isMotorOnAt(cycle) ? 0x20 : 0) | (sense35 ? 0x80 : 0));
}

uint8_t IWM::readHandshake() const {
  if (!select35) {
    if (!q7 || !(mode & MODE_ASYNC) || !isMotorOn()) return 0xC0;
    // No drive there takes the bits, but the engine clocks them out all the
    // same: the byte is taken at the next bit cell and sent in sixteen
    // cycles, and then the register underruns.
    const uint64_t cycle = now();
    const uint64_t elapsed = cycle >= portWriteCycle ? cycle - portWriteCycle : UINT64_MAX;
    return static_cast<uint8_t>((elapsed >= 2 ? 0x80 : 0) | (elapsed >= 18 ? 0 : 0x40));
  }
  return static_cast<uint8_t>((writeBufferFull ? 0 : 0x80) | (underrun ? 0 : 0x40));
}

uint8_t IWM::peekIO(uint8_t reg) const {
  (void)reg;
  switch (selectedRegister()) {
    case 1:
      // The sense line is read without selecting a head.
      return statusValue(select35 && selected35().peekSense(now()), now());
    case 2:
      return readHandshake();
    default:
      return select35 ? latch35 : dataLatch;
  }
}

// ---------------------------------------------------------------------------
// The 3.5-inch side

void IWM::setDiskRegister(uint8_t value) {
  const uint64_t cycle = now();
  catchUp35(cycle);
  const bool take35 = (value & 0x40) != 0;
  if (take35 != select35) {
    // The side that takes over starts its clock now.
    if (!take35) lastSequencerCycle = cycle;
    lastBitCycle = cycle;
  }
  select35 = take35;
  noteHeld(cycle);
  headSelect = (value & 0x80) != 0;
  drive1.sel = headSelect;
  drive2.sel = headSelect;
  routeEnable(cycle);
  emptyShifterHeldUntil = 0;
  dropQuietPolls();
}

[[gnu::always_inline]] inline void IWM::routeEnable(uint64_t cycle) {
  const bool running = select35 && isMotorOnAt(cycle);
  drive1.setEnabled(running && selectedDrive == 0, cycle);
  drive2.setEnabled(running && selectedDrive == 1, cycle);
}

// Whether the bits from lastBitCycle to `cycle` leave the latch alone:
// fewer than the shifter needs to fill, off a disk turning under a head
// that only an access can stop (no motor running on).
[[gnu::always_inline]] inline bool IWM::latchHeldAt(uint64_t cycle) const {
  if (cycle <= lastBitCycle) return false;
  if (shifter == 0) {
    if (cycle >= emptyShifterHeldUntil) return false;
  } else {
    const auto toFill = static_cast<uint64_t>(8 - std::bit_width(shifter));
    if ((cycle - lastBitCycle) / 2 >= toFill) return false;
  }
  if (!motorOn || motorOffCycle != 0) return false;
  const SonyDrive& drive = selected35();
  return drive.image && drive.motorOn && drive.motorOffAt == 0;
}

void IWM::catchUp35(uint64_t cycle) {
  // Nothing stopped the disk since the owed polls, so their bits and these
  // come off it in one go, unless one access's limit would cut them short.
  if (bitsOwedTo != 0 && (cycle < lastBitCycle || (cycle - lastBitCycle) / 2 > MAX_BITS_PER_ACCESS)) settleBits();
  bitsOwedTo = 0;
  shiftBitsTo(cycle);
}

void IWM::settleBits() {
  emptyShifterHeldUntil = 0;
  dropQuietPolls();
  if (bitsOwedTo == 0) return;
  const uint64_t cycle = bitsOwedTo;
  bitsOwedTo = 0;
  shiftBitsTo(cycle);
}

void IWM::shiftBitsTo(uint64_t cycle) {
  emptyShifterHeldUntil = 0;
  dropQuietPolls();
  if (!select35 || cycle <= lastBitCycle || !isMotorOnAt(cycle) || !selected35().isSpinning(cycle)) {
    lastBitCycle = cycle;
    return;
  }
  const uint64_t elapsed = cycle - lastBitCycle;
  // Two cycles a bit cell; an odd cycle is carried to the next access.
  lastBitCycle += elapsed & ~uint64_t{1};
  if (elapsed < 2) return;
  const uint64_t bits = std::min(elapsed / 2, MAX_BITS_PER_ACCESS);
  SonyDrive& drive = selected35();
  if (!q7) {
    if (readTrackInPlace(drive, bits, q6)) return;
    if (q6) {
      for (uint64_t i = 0; i < bits; ++i) (void)drive.readBit();
      return;
    }
    for (uint64_t i = 0; i < bits; ++i) {
      shifter = static_cast<uint8_t>((shifter << 1) | drive.readBit());
      if (shifter & 0x80) {
        latch35 = shifter;
        shifter = 0;
      }
    }
    return;
  }
  const bool gate = motorOn && motorOffCycle == 0 && (mode & MODE_ASYNC);
  for (uint64_t i = 0; i < bits; ++i) {
    if (!gate || underrun) {
      (void)drive.readBit();
      continue;
    }
    if (writeBitsLeft == 0) {
      if (!writeBufferFull) {
        underrun = true;
        (void)drive.readBit();
        continue;
      }
      writeShifter = writeBuffer;
      writeBitsLeft = 8;
      writeBufferFull = false;
    }
    drive.writeBit(static_cast<uint8_t>(writeShifter >> 7));
    writeShifter = static_cast<uint8_t>(writeShifter << 1);
    --writeBitsLeft;
  }
}

// The bits readBit would give one by one, a bit cell per position (a flux
// track, whose bits are pulses over eight ticks, is read bit by bit).
bool IWM::readTrackInPlace(SonyDrive& drive, uint64_t bits, bool discard) {
  DiskImage* image = drive.image.get();
  DiskImage::CellRun run;
  if (image == nullptr || !image->hasData() || !image->beginCellRun(run)) return false;
  if (run.ticks) {
    image->endCellRun(run);
    return false;
  }
  uint32_t position = run.position;
  if (discard) {
    position = static_cast<uint32_t>((position + bits) % run.count);
  } else {
    uint8_t shift = shifter;
    uint8_t latch = latch35;
    auto shiftIn = [&](unsigned bit) {
      shift = static_cast<uint8_t>((shift << 1) | bit);
      const bool full = (shift & 0x80) != 0;
      latch = full ? shift : latch;
      shift = full ? 0 : shift;
    };
    for (uint64_t left = bits; left != 0;) {
      // Away from the end of the track the bits come eight bytes at a time.
      if (uint64_t{position} + 64 <= run.count) {
        const unsigned skip = position & 7;
        const auto take = static_cast<uint32_t>(std::min<uint64_t>(left, 64 - skip));
        uint64_t window = bigEndian64(run.bits + (position >> 3)) << skip;
        // A run of zeros leaves an empty shifter empty, and a started byte
        // takes the bits it lacks at once: the bits a step at a time, not
        // one by one.
        for (uint32_t n = take; n != 0;) {
          if (shift & 0x80) {  // only from a restored state
            shiftIn(static_cast<unsigned>(window >> 63));
            window <<= 1;
            --n;
            continue;
          }
          if (shift == 0) {
            const auto zeros = static_cast<uint32_t>(std::countl_zero(window));
            if (zeros >= n) break;
            window <<= zeros;
            n -= zeros;
          }
          const auto need = static_cast<uint32_t>(8 - std::bit_width(shift));
          if (need > n) {
            shift = static_cast<uint8_t>((shift << n) | (window >> (64 - n)));
            break;
          }
          latch = static_cast<uint8_t>((shift << need) | (window >> (64 - need)));
          shift = 0;
          window <<= need;
          n -= need;
        }
        position += take;
        if (position == run.count) position = 0;
        left -= take;
        continue;
      }
      shiftIn((run.bits[position >> 3] >> (7 - (position & 7))) & 1);
      if (++position == run.count) position = 0;
      --left;
    }
    shifter = shift;
    latch35 = latch;
    // An empty shifter fills only after the zeros ahead, a one and seven
    // bits more: as many as the next eight bytes show.
    if (shift == 0 && uint64_t{position} + 64 <= run.count) {
      const unsigned skip = position & 7;
      const uint64_t window = bigEndian64(run.bits + (position >> 3)) << skip;
      const auto zeros = std::min<uint64_t>(window == 0 ? 64 : std::countl_zero(window), 64 - skip);
      emptyShifterHeldUntil = lastBitCycle + 2 * (zeros + 8);
    }
  }
  run.position = position;
  image->endCellRun(run);
  return true;
}

// ---------------------------------------------------------------------------
// Lifecycle and state

void IWM::reset() {
  DiskController::reset();
  mode = 0;
  select35 = false;
  headSelect = false;
  lastBitCycle = 0;
  bitsOwedTo = 0;
  emptyShifterHeldUntil = 0;
  dropQuietPolls();
  shifter = 0;
  latch35 = 0;
  writeBuffer = 0;
  writeBufferFull = false;
  writeShifter = 0;
  writeBitsLeft = 0;
  underrun = false;
  portWriteCycle = 0;
  readDataWaiting = false;
  shifterFull_ = false;
  drive1.reset();
  drive2.reset();
}

size_t IWM::serialize(uint8_t* out, size_t size) const {
  if (out == nullptr || size < DiskController::STATE_SIZE) return 0;
  std::vector<uint8_t> block;
  block.reserve(STATE_SIZE);
  StateWriter w(block);
  DiskController::serialize(w);
  if (size > block.size()) w.u8(mode);
  if (size >= DiskController::STATE_SIZE + 1 + BLOCK_STATE_SIZE) {
    w.u8(BLOCK_MARKER);
    w.u8(static_cast<uint8_t>((select35 ? 1 : 0) | (headSelect ? 2 : 0) | (writeBufferFull ? 4 : 0) |
                              (underrun ? 8 : 0)));
    w.u8(shifter);
    w.u8(latch35);
    w.u8(writeBuffer);
    w.u8(writeShifter);
    w.u8(writeBitsLeft);
    w.u64(lastBitCycle);
    drive1.serialize(block);
    drive2.serialize(block);
  }
  if (size >= STATE_SIZE) {
    w.u8(RUN_STATE_VERSION);
    writeRunState(w);
    writeHeadState(w, drive1.image.get());
    writeHeadState(w, drive2.image.get());
  }
  std::copy(block.begin(), block.end(), out);
  return block.size();
}

size_t IWM::deserialize(const uint8_t* in, size_t size) {
  if (in == nullptr || size < 8) return 0;
  // Every length is checked before anything is taken, so a short block
  // leaves the IWM as it was.
  const size_t modeAt = controllerStateLength(size);
  const size_t blockAt = modeAt + 1;
  const bool hasBlock = size > blockAt && size - blockAt >= ENGINE_STATE_SIZE && in[blockAt] == BLOCK_MARKER;
  if (hasBlock && size - blockAt < BLOCK_STATE_SIZE) return 0;
  const size_t runAt = blockAt + BLOCK_STATE_SIZE;
  const uint8_t version = hasBlock && size > runAt ? in[runAt] : 0;
  const bool hasRunState = tailStateSize(version) != 0;
  if (hasRunState && size - runAt - 1 < tailStateSize(version)) return 0;

  // The controller takes its record alone: the mode byte follows it here.
  const size_t controller = DiskController::deserialize(in, modeAt);
  if (controller == 0) return 0;
  select35 = false;
  bitsOwedTo = 0;
  emptyShifterHeldUntil = 0;
  dropQuietPolls();
  readDataWaiting = false;
  shifterFull_ = (dataLatch & 0x80) != 0;
  if (controller >= size) {
    mode = 0;
    return controller;
  }
  mode = in[controller] & 0x1F;
  if (!hasBlock) return controller + 1;

  StateReader r(in + blockAt, size - blockAt);
  (void)r.u8();  // the marker
  const uint8_t flags = r.u8();
  select35 = (flags & 1) != 0;
  headSelect = (flags & 2) != 0;
  writeBufferFull = (flags & 4) != 0;
  underrun = (flags & 8) != 0;
  shifter = r.u8();
  latch35 = r.u8();
  writeBuffer = r.u8();
  writeShifter = r.u8();
  writeBitsLeft = std::min<uint8_t>(r.u8(), 8);
  lastBitCycle = r.u64();
  if (!drive1.deserialize(r) || !drive2.deserialize(r)) return 0;
  if (!hasRunState) return blockAt + r.position();

  (void)r.u8();  // the version
  if (!readRunState(r, version)) return 0;
  for (SonyDrive* drive : {&drive1, &drive2}) {
    const std::optional<DiskImage::HeadState> head = readHeadState(r);
    if (drive->image && head) drive->image->restoreHeadState(*head);
  }
  if (r.failed()) return 0;
  return blockAt + r.position();
}

}  // namespace k7m
