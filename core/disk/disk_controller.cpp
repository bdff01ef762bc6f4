#include "core/disk/disk_controller.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/disk/disk_file_kind.h"
#include "core/disk/dsk_disk_image.h"
#include "core/disk/woz_disk_image.h"
#include "core/roms/roms.h"
#include "core/state_stream.h"

namespace k7m {

namespace {

// The PROM's address pins are not wired in the order the sequencer's inputs
// are usually listed: the chip sees the read pulse on A4 and swaps the low
// state bit onto A0. The dump is rearranged once so that the sequencer can
// index it as (no pulse) + 2 x QA + 4 x Q6 + 8 x Q7 + 16 x state.
constexpr int PROM_PIN_FOR_INPUT[8] = {4, 1, 2, 3, 5, 0, 6, 7};

std::array<uint8_t, 256> buildSequencerTable() {
  std::array<uint8_t, 256> table{};
  const roms::RomImage dump = roms::ROM_DISK2_SEQUENCER;
  if (dump.size() < 256) return table;
  for (int index = 0; index < 256; ++index) {
    int address = 0;
    for (int bit = 0; bit < 8; ++bit) {
      if (index & (1 << bit)) address |= 1 << PROM_PIN_FOR_INPUT[bit];
    }
    table[static_cast<size_t>(index)] = dump[static_cast<size_t>(address)];
  }
  return table;
}

}  // namespace

const std::array<uint8_t, 256> DiskController::P6_ROM = buildSequencerTable();

namespace {

// Reading (Q6 and Q7 low), the sequencer's eight steps of one bit cell
// depend only on the state, the latch and the one pulse sampled at the
// fifth step. Entry (state, latch, pulse) holds the state and latch after
// the cell from tick phase 0, with READ_CELL_VALID set when no step of
// either pulse's cell loaded the data register or shifted in the
// write-protect sense (those read other inputs and go through the plain
// step). A second table holds single steps the same way.
constexpr uint16_t READ_CELL_VALID = 0x8000;

// Built for `count` steps with the pulse at step `pulseStep`: a whole cell
// (8, 4) or a single step (1, 0), whose pulse is sampled only at phase 4.
std::array<uint16_t, 16 * 256 * 2> buildReadTable(const std::array<uint8_t, 256>& prom, int count, int pulseStep) {
  std::array<uint16_t, 16 * 256 * 2> table{};
  for (unsigned state = 0; state < 16; ++state) {
    for (unsigned latch = 0; latch < 256; ++latch) {
      bool valid = true;
      uint16_t results[2] = {0, 0};
      for (unsigned pulse = 0; pulse < 2; ++pulse) {
        unsigned s = state;
        uint8_t l = static_cast<uint8_t>(latch);
        for (int phase = 0; phase < count; ++phase) {
          const bool pulsed = phase == pulseStep && pulse != 0;
          const uint8_t command = prom[(pulsed ? 0u : 1u) | ((l >> 7) << 1) | (s << 4)];
          switch (command & 15) {
            case 8:
            case 12:
              break;
            case 9:
              l = static_cast<uint8_t>(l << 1);
              break;
            case 13:
              l = static_cast<uint8_t>((l << 1) | 1);
              break;
            case 10:
            case 14:
            case 11:
            case 15:
              valid = false;
              break;
            default:
              l = 0;
              break;
          }
          s = command >> 4;
        }
        results[pulse] = static_cast<uint16_t>((s << 8) | l);
      }
      for (unsigned pulse = 0; pulse < 2; ++pulse) {
        table[(state << 9) | (latch << 1) | pulse] =
            static_cast<uint16_t>(results[pulse] | (valid ? READ_CELL_VALID : 0));
      }
    }
  }
  return table;
}

const std::array<uint16_t, 16 * 256 * 2>& readCellTable() {
  static const std::array<uint16_t, 16 * 256 * 2> table = buildReadTable(DiskController::P6_ROM, 8, 4);
  return table;
}

const std::array<uint16_t, 16 * 256 * 2>& readStepTable() {
  static const std::array<uint16_t, 16 * 256 * 2> table = buildReadTable(DiskController::P6_ROM, 1, 0);
  return table;
}

}  // namespace

DiskController::DiskController() = default;

// ---------------------------------------------------------------------------
// Registers

uint8_t DiskController::readIO(uint8_t reg) { return handleSoftSwitch(reg & 15, false); }

void DiskController::writeIO(uint8_t reg, uint8_t value) {
  handleSoftSwitch(reg & 15, true);
  dataRegister = value;
}

uint8_t DiskController::handleSoftSwitch(uint8_t reg, bool write) {
  (void)write;
  reg &= 15;
  if (reg == 9) {
    motorOffCycle = 0;
    if (!motorOn) lastSequencerCycle = now();
    motorOn = true;
    return 0;
  }
  if (reg < 8) {
    const int magnet = reg >> 1;
    const bool on = (reg & 1) != 0;
    if (on) {
      phases = static_cast<uint8_t>(phases | (1u << magnet));
    } else {
      phases = static_cast<uint8_t>(phases & ~(1u << magnet));
    }
    catchUpLSS(now());
    if (DiskImage* image = loadedImage(selectedDrive)) image->setPhase(magnet, on);
    return 0;
  }
  catchUpLSS(now());
  switch (reg) {
    case 8:
      if (motorOn && motorOffCycle == 0) {
        // Zero means no run-on, so a switch-off at cycle 0 counts from 1.
        motorOffCycle = std::max<uint64_t>(now(), 1);
      }
      return dataLatch;
    case 10:
    case 11:
      selectedDrive = reg - 10u;
      return 0;
    case 12:
      q6 = false;
      return dataLatch;
    case 13: {
      q6 = true;
      if (q7) return 0;
      const DiskImage* image = loadedImage(selectedDrive);
      return image && image->isWriteProtected() ? 0x80 : 0x00;
    }
    case 14:
      q7 = false;
      return dataLatch;
    default:  // 15
      q7 = true;
      return 0;
  }
}

uint8_t DiskController::peekIO(uint8_t reg) const {
  reg &= 15;
  if (reg < 8) return (phases & (1u << (reg >> 1))) ? 0x80 : 0x00;
  switch (reg) {
    case 8:
    case 9:
      return isMotorOn() ? 0x80 : 0x00;
    case 10:
    case 11:
      return selectedDrive == 1 ? 0x80 : 0x00;
    case 12:
      return dataLatch;
    case 13: {
      const DiskImage* image = loadedImage(selectedDrive);
      return image && image->isWriteProtected() ? 0x80 : 0x00;
    }
    case 14:
      return q7 ? 0x00 : 0x80;
    default:
      return q7 ? 0x80 : 0x00;
  }
}

// ---------------------------------------------------------------------------
// Motor

bool DiskController::applyRunOnExpiry() const {
  if (motorOn && motorOffCycle != 0 && now() >= motorOffCycle + MOTOR_RUN_ON_CYCLES) {
    motorOn = false;
    motorOffCycle = 0;
    return true;
  }
  return false;
}

bool DiskController::isMotorOn() const {
  applyRunOnExpiry();
  return motorOn;
}

void DiskController::stopMotor() {
  motorOn = false;
  motorOffCycle = 0;
}

// ---------------------------------------------------------------------------
// The sequencer

uint8_t DiskController::noiseBit() {
  noiseState ^= noiseState << 13;
  noiseState ^= noiseState >> 17;
  noiseState ^= noiseState << 5;
  return noiseState < 0x4CCCCCCCu ? 1 : 0;
}

// The read amplifier keeps its gain up while flux changes come; past about
// two bit cells without one it amplifies noise into random pulses until the
// next real change passes the head.
inline uint8_t DiskController::readCell(DiskImage* image, bool hasData) {
  // The disk turns whether or not anything is recorded under the head.
  const uint8_t bit = image->readBit();
  recentCells = static_cast<uint8_t>((recentCells << 1) | bit);
  // No branch on the bit itself: disk data does not predict.
  if (!hasData || (recentCells & WEAK_CELL_MASK) == 0) [[unlikely]]
    return noiseBit();
  return bit;
}

inline uint8_t DiskController::readFluxTick(DiskImage* image) {
  if (image->readTick()) {
    quietTicks = 0;
    return 1;
  }
  if (++quietTicks < WEAK_FLUX_TICKS) return 0;
  quietTicks -= 8;  // the next random decision one cell later
  return noiseBit();
}

inline void DiskController::stepSequencer(DiskImage* image, bool tickTimed, bool hasData, bool writeProtected,
                                          bool canWrite) {
  if (image == nullptr) {
    tickPhase = static_cast<uint8_t>((tickPhase + 1) & 7);
    return;
  }
  uint8_t pulse = 0;
  if (tickTimed) {
    pulse = readFluxTick(image);
  } else if (tickPhase == 4) {
    if (!q7) {
      pulse = readCell(image, hasData);
    } else if (!canWrite) {
      image->readBit();  // nothing is written, but the disk turns on
    }
  }
  const unsigned index = (pulse ? 0u : 1u) | ((dataLatch >> 7) << 1) | (q6 ? 4u : 0u) | (q7 ? 8u : 0u) |
                         (static_cast<unsigned>(sequencerState) << 4);
  const uint8_t command = P6_ROM[index];
  switch (command & 15) {
    case 8:
    case 12:
      break;
    case 9:
      dataLatch = static_cast<uint8_t>(dataLatch << 1);
      break;
    case 10:
    case 14:
      dataLatch = static_cast<uint8_t>((dataLatch >> 1) | (writeProtected ? 0x80 : 0x00));
      break;
    case 11:
    case 15:
      dataLatch = dataRegister;
      break;
    case 13:
      dataLatch = static_cast<uint8_t>((dataLatch << 1) | 1);
      break;
    default:  // 0-7
      dataLatch = 0;
      break;
  }
  if (canWrite && tickPhase == 4) {
    const uint8_t level = command >> 7;
    image->writeBit(static_cast<uint8_t>(lastWriteLevel ^ level));
    lastWriteLevel = level;
    ++changeCounts[selectedDrive & 1];
  }
  sequencerState = command >> 4;
  tickPhase = static_cast<uint8_t>((tickPhase + 1) & 7);
}

void DiskController::clockLSS() {
  DiskImage* image = loadedImage(selectedDrive);
  if (image == nullptr) {
    stepSequencer(nullptr, false, false, false, false);
    return;
  }
  const bool hasData = image->hasData();
  const bool writeProtected = image->isWriteProtected();
  const bool tickTimed = !q7 && hasData && image->isTickTimed();
  const bool canWrite = q7 && motorOn && motorOffCycle == 0 && !writeProtected;
  stepSequencer(image, tickTimed, hasData, writeProtected, canWrite);
}

void DiskController::catchUpLSS(uint64_t cycle) {
  if (!fiveInchSelected()) {
    lastSequencerCycle = cycle;
    return;
  }
  if (!motorOn) return;
  if (applyRunOnExpiry()) return;
  DiskImage* image = loadedImage(selectedDrive);
  if (image == nullptr) return;
  if (cycle > lastSequencerCycle) {
    const uint64_t gap = cycle - lastSequencerCycle;
    const uint64_t steps = gap >= MAX_CATCH_UP_STEPS / 2 ? MAX_CATCH_UP_STEPS : gap * 2;
    if (steps < gap * 2) {
      // Only the end of a long pause is run; over the rest the disk still
      // turns, unread.
      const uint64_t skipped = gap * 2 - steps;
      const uint64_t cellStarts = (skipped + 7 - ((4 - tickPhase) & 7)) / 8;
      image->turnCells(cellStarts);
      tickPhase = static_cast<uint8_t>((tickPhase + skipped) & 7);
    }
    // The head, Q6, Q7 and the motor only change at register accesses, so
    // what the disk under the head offers is fixed for the whole burst.
    const bool hasData = image->hasData();
    const bool writeProtected = image->isWriteProtected();
    const bool tickTimed = !q7 && hasData && image->isTickTimed();
    const bool canWrite = q7 && motorOffCycle == 0 && !writeProtected;
    uint64_t i = 0;
    if (!tickTimed && !q7 && !q6) {
      // Whole bit cells at once while reading; the steps before the first
      // cell boundary and after the last are taken singly.
      const std::array<uint16_t, 16 * 256 * 2>& cells = readCellTable();
      const std::array<uint16_t, 16 * 256 * 2>& single = readStepTable();
      // One step from the single-step table: no branch on the command.
      auto step = [&] {
        const unsigned key = (static_cast<unsigned>(sequencerState) << 9) | (static_cast<unsigned>(dataLatch) << 1);
        if (!(single[key] & READ_CELL_VALID)) [[unlikely]] {
          stepSequencer(image, false, hasData, writeProtected, false);
          return;
        }
        uint8_t pulse = 0;
        if (tickPhase == 4) pulse = readCell(image, hasData);
        const uint16_t next = single[key | (pulse ? 1u : 0u)];
        dataLatch = static_cast<uint8_t>(next);
        sequencerState = static_cast<uint8_t>((next >> 8) & 15);
        tickPhase = static_cast<uint8_t>((tickPhase + 1) & 7);
      };
      for (; i < steps && tickPhase != 0; ++i) step();
      while (steps - i >= 8) {
        const unsigned key = (static_cast<unsigned>(sequencerState) << 9) | (static_cast<unsigned>(dataLatch) << 1);
        if (!(cells[key] & READ_CELL_VALID)) [[unlikely]] {
          for (int k = 0; k < 8; ++k) stepSequencer(image, false, hasData, writeProtected, false);
        } else {
          const uint8_t pulse = readCell(image, hasData);
          const uint16_t next = cells[key | (pulse ? 1u : 0u)];
          dataLatch = static_cast<uint8_t>(next);
          sequencerState = static_cast<uint8_t>((next >> 8) & 15);
        }
        i += 8;
      }
      for (; i < steps; ++i) step();
    }
    for (; i < steps; ++i) stepSequencer(image, tickTimed, hasData, writeProtected, canWrite);
  }
  lastSequencerCycle = cycle;
}

// ---------------------------------------------------------------------------
// Lifecycle and state

void DiskController::reset() {
  motorOn = false;
  motorOffCycle = 0;
  ownCycles = 0;
  sequencerState = 0;
  dataLatch = 0;
  selectedDrive = 0;
  q6 = false;
  q7 = false;
  phases = 0;
  lastSequencerCycle = 0;
  dataRegister = 0;
  tickPhase = 0;
  lastWriteLevel = 0;
  recentCells = 0xFF;
  quietTicks = 0;
  for (auto& drive : drives) {
    if (drive) drive->resetState();
  }
}

void DiskController::serialize(StateWriter& out) const {
  applyRunOnExpiry();
  const DiskImage* image0 = loadedImage(0);
  const DiskImage* image1 = loadedImage(1);
  out.u8(motorOn ? (motorOffCycle != 0 ? MOTOR_RUNNING_ON : 1) : 0);
  out.u8(static_cast<uint8_t>(selectedDrive));
  out.u8(q6 ? 1 : 0);
  out.u8(q7 ? 1 : 0);
  out.u8(phases);
  out.u8(dataLatch);
  out.u8(image0 ? static_cast<uint8_t>(image0->getQuarterTrack()) : 0);
  out.u8(image1 ? static_cast<uint8_t>(image1->getQuarterTrack()) : 0);
  out.u8(sequencerState);
  out.u8(dataRegister);
  out.u8(tickPhase);
  out.u8(lastWriteLevel);
}

size_t DiskController::serialize(uint8_t* out, size_t size) const {
  if (out == nullptr || size < STATE_SIZE) return 0;
  std::vector<uint8_t> bytes;
  bytes.reserve(STATE_SIZE);
  StateWriter writer(bytes);
  serialize(writer);
  std::memcpy(out, bytes.data(), bytes.size());
  return bytes.size();
}

bool DiskController::deserialize(StateReader& in) {
  uint8_t record[STATE_SIZE];
  if (!in.bytesInto(record, sizeof record)) return false;
  restore(record, sizeof record);
  return true;
}

size_t DiskController::deserialize(const uint8_t* in, size_t size) {
  if (in == nullptr || size < 8) return 0;
  // Older states end after the quarter tracks (8 bytes), after a write level
  // (9; a tenth byte is not read), or before the write level (11).
  uint8_t record[STATE_SIZE] = {};
  const size_t length = std::min(size, STATE_SIZE);
  StateReader reader(in, length);
  if (!reader.bytesInto(record, length)) return 0;
  restore(record, length);
  return length >= 11 ? length : std::min<size_t>(length, 9);
}

void DiskController::restore(const uint8_t* record, size_t length) {
  motorOn = record[0] != 0;
  // A motor saved in its run-on runs on for a full second from the load: the
  // time it had left is not kept, but it does stop.
  motorOffCycle = record[0] == MOTOR_RUNNING_ON ? std::max<uint64_t>(now(), 1) : 0;
  // Zero selects drive 0 and any other byte drive 1, so no state can select
  // a drive that does not exist.
  selectedDrive = record[1] != 0 ? 1u : 0u;
  q6 = record[2] != 0;
  q7 = record[3] != 0;
  phases = static_cast<uint8_t>(record[4] & 15);
  dataLatch = record[5];
  recentCells = 0xFF;
  quietTicks = 0;
  for (uint32_t drive = 0; drive < 2; ++drive) {
    if (DiskImage* image = loadedImage(drive)) {
      ++changeCounts[drive];
      image->setQuarterTrack(record[6 + drive]);
    }
  }
  if (length >= 11) {
    sequencerState = record[8] & 15;
    dataRegister = record[9];
    tickPhase = record[10] & 7;
    if (length >= 12) lastWriteLevel = record[11] & 1;
  } else if (length >= 9) {
    lastWriteLevel = record[8] & 1;
  }
}

// ---------------------------------------------------------------------------
// Media

bool DiskController::insertDisk(int drive, const uint8_t* data, size_t size, const std::string& name) {
  if (drive < 0 || drive > 1 || data == nullptr || size == 0) return false;
  std::unique_ptr<DiskImage> image;
  switch (identifyDiskFile(data, size, name)) {
    case DiskFileKind::Woz:
      image = std::make_unique<WozDiskImage>();
      break;
    case DiskFileKind::SectorImage:
      image = std::make_unique<DskDiskImage>();
      break;
    default:
      return false;
  }
  if (!image->load(data, size, name)) return false;
  placeDisk(drive, std::move(image));
  return true;
}

bool DiskController::insertBlankDisk(int drive) {
  if (drive < 0 || drive > 1) return false;
  auto image = std::make_unique<WozDiskImage>();
  image->createBlank();
  image->fileName.clear();
  placeDisk(drive, std::move(image));
  return true;
}

void DiskController::placeDisk(int drive, std::unique_ptr<DiskImage> image) {
  drives[drive] = std::move(image);
  ++changeCounts[drive];
  // An empty drive does not hold the sequencer's time, so without this the
  // new disk would be read (or written) over the time it was not there.
  if (static_cast<uint32_t>(drive) == selectedDrive) lastSequencerCycle = now();
}

void DiskController::ejectDisk(int drive) {
  if (drive < 0 || drive > 1) return;
  if (static_cast<uint32_t>(drive) == selectedDrive) stopMotor();
  drives[drive].reset();
  ++changeCounts[drive];
}

bool DiskController::hasDisk(int drive) const {
  return drive >= 0 && drive <= 1 && loadedImage(static_cast<uint32_t>(drive)) != nullptr;
}

const DiskImage* DiskController::getDiskImage(int drive) const {
  if (drive < 0 || drive > 1) return nullptr;
  return drives[drive].get();
}

DiskImage* DiskController::getMutableDiskImage(int drive) {
  if (drive < 0 || drive > 1) return nullptr;
  ++changeCounts[drive];
  return drives[drive].get();
}

const uint8_t* DiskController::getDiskData(int drive, size_t* size) const {
  const DiskImage* image = drive >= 0 && drive <= 1 ? loadedImage(static_cast<uint32_t>(drive)) : nullptr;
  const uint8_t* data = image ? image->getSectorData(size) : nullptr;
  if (data == nullptr && size) *size = 0;
  return data;
}

const uint8_t* DiskController::exportDiskData(int drive, size_t* size) {
  DiskImage* image = drive >= 0 && drive <= 1 ? loadedImage(static_cast<uint32_t>(drive)) : nullptr;
  const uint8_t* data = image ? image->exportData(size) : nullptr;
  if (data == nullptr && size) *size = 0;
  return data;
}

int DiskController::getCurrentTrack() const {
  const DiskImage* image = loadedImage(selectedDrive);
  return image ? image->getTrack() : -1;
}

int DiskController::getQuarterTrack() const {
  const DiskImage* image = loadedImage(selectedDrive);
  return image ? image->getQuarterTrack() : -1;
}

// ---------------------------------------------------------------------------
// The card

Disk2Card::Disk2Card() { rom.fill(0xFF); }

Disk2Card::Disk2Card(const uint8_t* image, size_t size) { loadROM(image, size); }

void Disk2Card::loadROM(const uint8_t* image, size_t size) {
  rom.fill(0xFF);
  if (image != nullptr && size != 0) std::memcpy(rom.data(), image, std::min<size_t>(size, rom.size()));
}

}  // namespace k7m
