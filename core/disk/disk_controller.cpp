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

// Reading (Q6 and Q7 low), the sequencer's steps depend only on the state,
// the latch and the one pulse sampled at the fifth step of a bit cell (tick
// phase 4). A span table holds, for the steps at phases `from` to `to` - 1
// of one cell and each (state, latch, pulse), the state and latch after them,
// with READ_SPAN_VALID set when no step of either pulse's run loaded the data
// register or shifted in the write-protect sense (those read other inputs
// and go through the plain step). The pulse matters only when the span
// covers phase 4.
constexpr uint16_t READ_SPAN_VALID = 0x8000;
constexpr size_t READ_TABLE_SIZE = 16 * 256 * 2;

// The data latch after a sequencer command (its low nibble): hold, clear,
// shift left bringing in 0 or 1, shift right bringing in the write-protect
// sense, or load the data register.
inline uint8_t commandLatch(uint8_t command, uint8_t latch, bool writeProtected, uint8_t dataRegister) {
  switch (command & 15) {
    case 8:
    case 12:
      return latch;
    case 9:
      return static_cast<uint8_t>(latch << 1);
    case 13:
      return static_cast<uint8_t>((latch << 1) | 1);
    case 10:
    case 14:
      return static_cast<uint8_t>((latch >> 1) | (writeProtected ? 0x80 : 0x00));
    case 11:
    case 15:
      return dataRegister;
    default:  // 0-7
      return 0;
  }
}

// Whether a command reads more than the latch: the write-protect sense or
// the data register.
constexpr bool readsOtherInputs(uint8_t command) { return (command & 10) == 10; }

// One read step at `phase` from the state and latch packed as state << 8 |
// latch; READ_SPAN_VALID is cleared when the command reads other inputs.
uint16_t readStep(const std::array<uint8_t, 256>& prom, unsigned phase, unsigned pulse, uint16_t from) {
  const unsigned s = (from >> 8) & 15;
  uint8_t l = static_cast<uint8_t>(from);
  const bool pulsed = phase == 4 && pulse != 0;
  const uint8_t command = prom[(pulsed ? 0u : 1u) | ((l >> 7) << 1) | (s << 4)];
  const uint16_t valid = readsOtherInputs(command) ? 0 : from & READ_SPAN_VALID;
  l = commandLatch(command, l, false, 0);
  return static_cast<uint16_t>(valid | ((command >> 4) << 8) | l);
}

// Every span inside one cell: 36 tables, found through spanSlot[from][to].
// A span's table is the one a step shorter followed by its last step.
class ReadSpans {
 public:
  // Built once, out of the way of the catch-up that first needs it.
  [[gnu::noinline]] explicit ReadSpans(const std::array<uint8_t, 256>& prom) : tables(36 * READ_TABLE_SIZE) {
    // One step from every state and latch, without and with a pulse
    // sampled; the spans are chains of these.
    std::vector<uint16_t> stepTables(2 * 4096);
    uint16_t* steps[2] = {stepTables.data(), stepTables.data() + 4096};
    for (unsigned from = 0; from < 4096; ++from) {
      steps[0][from] = readStep(prom, 0, 0, static_cast<uint16_t>(READ_SPAN_VALID | from));
      steps[1][from] = readStep(prom, 4, 1, static_cast<uint16_t>(READ_SPAN_VALID | from));
    }
    unsigned slot = 0;
    for (unsigned from = 0; from < 8; ++from) {
      const uint16_t* shorter = nullptr;
      for (unsigned to = from + 1; to <= 8; ++to) {
        spanSlot[from][to] = static_cast<uint8_t>(slot);
        uint16_t* table = &tables[slot * READ_TABLE_SIZE];
        const bool sampled = to - 1 == 4;
        for (unsigned key = 0; key < READ_TABLE_SIZE; ++key) {
          const uint16_t start = shorter ? shorter[key] : static_cast<uint16_t>(READ_SPAN_VALID | (key >> 1));
          const uint16_t next = steps[sampled && (key & 1)][start & 0x0FFFu];
          table[key] = (start & READ_SPAN_VALID) ? next : static_cast<uint16_t>(next & ~READ_SPAN_VALID);
        }
        // A span is valid only when the runs of both pulses are.
        for (unsigned key = 0; key < READ_TABLE_SIZE; key += 2) {
          if (!(table[key] & table[key + 1] & READ_SPAN_VALID)) {
            table[key] &= static_cast<uint16_t>(~READ_SPAN_VALID);
            table[key + 1] &= static_cast<uint16_t>(~READ_SPAN_VALID);
          }
        }
        shorter = table;
        ++slot;
      }
    }
    auto allValid = [](const uint16_t* table) {
      return std::all_of(table, table + READ_TABLE_SIZE, [](uint16_t e) { return (e & READ_SPAN_VALID) != 0; });
    };
    wholeCellsAlwaysValid = allValid(span(0, 8));
    everySpanAlwaysValid = true;
    for (unsigned from = 0; from < 8; ++from) {
      for (unsigned to = from + 1; to <= 8; ++to) {
        spanTable[from][to] = span(from, to);
        everySpanAlwaysValid = everySpanAlwaysValid && allValid(spanTable[from][to]);
      }
    }
  }
  const uint16_t* span(unsigned from, unsigned to) const { return &tables[spanSlot[from][to] * READ_TABLE_SIZE]; }

  // True when no whole cell from any state and latch needs the plain step,
  // as with the real PROM: whole cells then need no check between them.
  bool wholeCellsAlwaysValid = false;
  // The same for every span, so that a few steps need no check at all.
  bool everySpanAlwaysValid = false;
  // span(from, to) looked up once.
  const uint16_t* spanTable[8][9] = {};

 private:
  std::vector<uint16_t> tables;
  uint8_t spanSlot[8][9] = {};
};

const ReadSpans& readSpans() {
  static const ReadSpans spans(DiskController::P6_ROM);
  return spans;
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

uint8_t DiskController::handleSoftSwitch(uint8_t reg, bool write, uint64_t cycle) {
  (void)write;
  reg &= 15;
  if (reg == 9) {
    motorOffCycle = 0;
    if (!motorOn) lastSequencerCycle = cycle;
    motorOn = true;
    noteHeld(cycle);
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
    catchUpAt(cycle, cycle);
    if (DiskImage* image = loadedImage(selectedDrive)) image->setPhase(magnet, on);
    return 0;
  }
  catchUpAt(cycle, cycle);
  switch (reg) {
    case 8:
      if (motorOn && motorOffCycle == 0) {
        // Zero means no run-on, so a switch-off at cycle 0 counts from 1.
        motorOffCycle = std::max<uint64_t>(cycle, 1);
        noteHeld(cycle);
      }
      return dataLatch;
    case 10:
    case 11:
      selectedDrive = reg - 10u;
      noteHeld(cycle);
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

void DiskController::stopMotor() {
  motorOn = false;
  motorOffCycle = 0;
  noteHeld(now());
}

int DiskController::heldDrive() const {
  if (!motorOn || motorOffCycle != 0) return -1;
  return (fiveInchSelected() ? 0 : 2) + static_cast<int>(selectedDrive & 1);
}

void DiskController::noteHeld(uint64_t cycle) const {
  const int held = heldDrive();
  if (quietRestart_) {
    quietRestart_ = false;
    for (uint64_t& at : letGoAt_) at = cycle;
  } else if (held != held_ && held_ >= 0) {
    letGoAt_[held_] = cycle;
  }
  held_ = held;
}

uint64_t DiskController::quietCycles(bool threeAndAHalf, int drive) const {
  const uint64_t cycle = now();
  // A change no register access noted (a state's run state, say) counts
  // from now.
  noteHeld(cycle);
  const int which = (threeAndAHalf ? 2 : 0) + (drive & 1);
  if (held_ == which) return 0;
  return cycle > letGoAt_[which] ? cycle - letGoAt_[which] : 0;
}

// ---------------------------------------------------------------------------
// The sequencer

// A track written by a drive a little faster or slower than the one reading
// it holds more or fewer cells than the turn has time for at the write
// clock, and each passes the head in a little less or more than eight ticks:
// a real drive never turns at exactly the speed of the one that wrote the
// disk. The spare ticks of the present turn (or those it lacks) are spread
// over its cells, one each, as evenly as whole ticks go: cell c starts at
// tick 8c + floor(c x uneven / cells) of the turn, or 8c minus that. The
// turn's last cell is always an uneven one when any is.
struct DiskController::CellPace {
  uint32_t cells = 0;   // in one turn; none: the cells pass at the write clock
  uint32_t uneven = 0;  // cells a tick longer or shorter than eight this turn
  bool longer = false;

  bool isUneven(uint32_t cell) const { return uint64_t{cell} * uneven % cells >= cells - uneven; }
  // Cells from `cell` on before the next one that ends unlike the others:
  // an uneven one, or in a turn without any the turn's last (0 when it is
  // one).
  uint32_t cellsToBoundary(uint32_t cell) const {
    if (uneven == 0) return cells - 1 - cell;
    const uint64_t share = uint64_t{cell} * uneven % cells;
    const uint64_t first = cells - uneven;
    return share >= first ? 0 : static_cast<uint32_t>((first - share + uneven - 1) / uneven);
  }
  uint64_t startTick(uint32_t cell) const {
    const uint64_t spare = uint64_t{cell} * uneven / cells;
    return 8 * uint64_t{cell} + (longer ? spare : 0) - (longer ? 0 : spare);
  }
};

inline DiskController::CellPace DiskController::paceOf(uint32_t cells) const {
  if (cells == 0 || cells == STANDARD_TRACK_CELLS) return {};
  const uint64_t written = 8 * uint64_t{cells};
  // A track more than 5 % longer or shorter than a turn is no drive's
  // recording (a made-up one): it passes at the write clock.
  if (written * 11 * 95 > ELEVEN_TURNS_TICKS * 100 || written * 11 * 105 < ELEVEN_TURNS_TICKS * 100) return {};
  CellPace pace;
  pace.cells = cells;
  pace.longer = turnTicks > written;
  pace.uneven = static_cast<uint32_t>(pace.longer ? turnTicks - written : written - turnTicks);
  return pace;
}

void DiskController::beginTurn() {
  turnElevenths = static_cast<uint8_t>(turnElevenths + ELEVEN_TURNS_TICKS % 11);
  const uint32_t carry = turnElevenths >= 11 ? 1 : 0;
  turnElevenths = static_cast<uint8_t>(turnElevenths - 11 * carry);
  speedState ^= speedState << 13;
  speedState ^= speedState >> 17;
  speedState ^= speedState << 5;
  const int32_t wander = static_cast<int32_t>(speedState % (2 * TURN_WANDER_TICKS + 1)) - TURN_WANDER_TICKS;
  turnTicks = static_cast<uint32_t>(static_cast<int64_t>(ELEVEN_TURNS_TICKS / 11 + carry) + wander);
}

uint8_t DiskController::noiseBit(uint32_t oneBelow) {
  noiseState ^= noiseState << 13;
  noiseState ^= noiseState >> 17;
  noiseState ^= noiseState << 5;
  return noiseState < oneBelow ? 1 : 0;
}

// The noise is there in every quiet cell; the amplifier's gain decides
// whether it makes a pulse.
uint8_t DiskController::quietNoise(bool first) {
  const uint8_t pulse = noiseBit(first ? FIRST_NOISE_ONE_BELOW : QUIET_NOISE_ONE_BELOW);
  if (noiseHold != 0) {
    --noiseHold;
    return 0;
  }
  if (pulse != 0) noiseHold = NOISE_SPACING_CELLS - 1;
  return pulse;
}

// The read amplifier keeps its gain up while flux changes come; once four
// cells have passed without one it may fire on noise in each empty cell
// until the next real change passes the head. Where nothing is recorded it
// hears noise alone.
inline uint8_t DiskController::readCell(DiskImage* image, bool hasData) {
  // The disk turns whether or not anything is recorded under the head.
  const uint8_t bit = image->readBit();
  recentCells = static_cast<uint8_t>((recentCells << 1) | bit);
  if (!hasData) [[unlikely]]
    return noiseBit();
  return amplified(recentCells, bit);
}

inline uint8_t DiskController::quietFluxTick(uint32_t& quiet) {
  ++quiet;
  if (quiet == WEAK_FLUX_TICKS) return quietNoise(true);
  if (quiet < WEAK_FLUX_TICKS + 8) return 0;
  quiet = WEAK_FLUX_TICKS;  // the next chance one cell later
  return quietNoise(false);
}

inline uint8_t DiskController::readFluxTick(DiskImage* image) {
  if (image->readTick()) {
    quietTicks = 0;
    return 1;
  }
  return quietFluxTick(quietTicks);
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
  dataLatch = commandLatch(command, dataLatch, writeProtected, dataRegister);
  if (canWrite && tickPhase == 4) {
    const uint8_t level = command >> 7;
    image->writeBit(static_cast<uint8_t>(lastWriteLevel ^ level));
    lastWriteLevel = level;
    ++changeCounts[selectedDrive & 1];
  }
  sequencerState = command >> 4;
  tickPhase = phaseAfterStep(image, tickTimed);
}

inline uint8_t DiskController::phaseAfterStep(DiskImage* image, bool tickTimed) {
  const uint8_t phase = tickPhase;
  if (phase < 6 || tickTimed) return static_cast<uint8_t>((phase + 1) & 7);
  // Writing, a cell passes at the write clock.
  if (q7) return static_cast<uint8_t>(phase == LONG_CELL_TICK ? 0 : (phase + 1) & 7);
  // Reading, the cell just read may end a tick early or late, and a cell
  // that ends the track's last begins the drive's next turn.
  const DiskImage::TurnPlace place = image->turnPlace();
  const CellPace pace = paceOf(place.cells);
  if (pace.cells == 0) return static_cast<uint8_t>(phase == 7 || phase == LONG_CELL_TICK ? 0 : 7);
  const uint32_t cell = (place.position == 0 ? place.cells : place.position) - 1;
  uint8_t next = phase == LONG_CELL_TICK ? 0 : static_cast<uint8_t>((phase + 1) & 7);
  if (phase != LONG_CELL_TICK && pace.uneven != 0 && pace.isUneven(cell)) {
    if (phase == 6) next = pace.longer ? 7 : 0;
    if (phase == 7) next = pace.longer ? LONG_CELL_TICK : 0;
  }
  if (next == 0 && place.position == 0) beginTurn();
  return next;
}

void DiskController::stepWithoutPulse(DiskImage* image) {
  const unsigned index =
      1u | ((dataLatch >> 7) << 1) | (q6 ? 4u : 0u) | (q7 ? 8u : 0u) | (static_cast<unsigned>(sequencerState) << 4);
  const uint8_t command = P6_ROM[index];
  dataLatch = commandLatch(command, dataLatch, image->isWriteProtected(), dataRegister);
  sequencerState = command >> 4;
  tickPhase = 0;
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

namespace {

// The cells of a track read in place.
struct TrackCells {
  const uint8_t* bits;
  uint32_t count;
  uint32_t position;
  bool moved = false;
  static constexpr bool hasData = true;
  static constexpr bool IN_PLACE = true;
  uint8_t next() {
    const uint32_t p = position;
    const uint8_t bit = static_cast<uint8_t>((bits[p >> 3] >> (7 - (p & 7))) & 1);
    position = p + 1 == count ? 0 : p + 1;
    moved = true;
    return bit;
  }
};

// The cells of anything else under the head, through the image.
struct ImageCells {
  DiskImage* image;
  bool hasData;
  static constexpr bool IN_PLACE = false;
  uint8_t next() { return image->readBit(); }
};

}  // namespace

// What one sequencer command does to the latch while reading (Q7 low).
inline uint8_t DiskController::latchAfter(uint8_t command, uint8_t latch, DiskImage* image) const {
  // The write-protect sense is asked for only by the commands that shift it in.
  const bool sense = (command & 11) == 10 && image->isWriteProtected();
  return commandLatch(command, latch, sense, dataRegister);
}

// Reading a bit track (or nothing): the pulse comes once per cell, so while
// Q6 is low each span of a cell goes through one table look-up. The state
// and latch travel as the table key, state << 9 | latch << 1; a table entry
// packs them as state << 8 | latch, so doubled it is the next key. An empty
// cell after four others may read as a pulse of noise.
template <class Cells>
void DiskController::readCells(Cells& cells, uint64_t steps, DiskImage* image) {
  unsigned key = (static_cast<unsigned>(sequencerState) << 9) | (static_cast<unsigned>(dataLatch) << 1);
  unsigned phase = tickPhase;
  uint8_t recent = recentCells;
  auto pulseOf = [&]() -> unsigned {
    const uint8_t bit = cells.next();
    recent = static_cast<uint8_t>((recent << 1) | bit);
    if (!cells.hasData) [[unlikely]]
      return noiseBit();
    return amplified(recent, bit);
  };
  const unsigned q6Bit = q6 ? 4u : 0u;
  // One plain step of the sequencer.
  auto step = [&](unsigned pulse) {
    const uint8_t latch = static_cast<uint8_t>(key >> 1);
    const uint8_t command = P6_ROM[(pulse ? 0u : 1u) | ((latch >> 7) << 1) | q6Bit | ((key >> 9) << 4)];
    key = (static_cast<unsigned>(command >> 4) << 9) | (static_cast<unsigned>(latchAfter(command, latch, image)) << 1);
    phase = (phase + 1) & 7;
  };
  // Single steps, for Q6 high and for anything the tables cannot take.
  auto singleSteps = [&](uint64_t count) {
    for (; count != 0; --count) {
      step(phase == 4 ? pulseOf() : 0u);
    }
  };
  if (q6) {
    singleSteps(steps);
  } else {
    const ReadSpans& spans = readSpans();
    auto span = [&](unsigned to) {
      const uint16_t* table = spans.span(phase, to);
      if (!(table[key] & READ_SPAN_VALID)) [[unlikely]] {
        singleSteps(to - phase);
        return;
      }
      const unsigned pulse = phase <= 4 && to > 4 ? pulseOf() : 0u;
      key = (table[key | pulse] & 0x0FFFu) << 1;
      phase = to & 7;
    };
    if (phase + steps < 8) {
      span(phase + static_cast<unsigned>(steps));
    } else {
      if (phase != 0) {
        steps -= 8 - phase;
        span(8);
      }
      uint64_t whole = steps / 8;
      const unsigned tail = static_cast<unsigned>(steps % 8);
      const uint16_t* cellTable = spans.span(0, 8);
      if constexpr (Cells::IN_PLACE) {
        // Up to the end of the track at a time, without a wrap check per
        // cell.
        const uint8_t* bits = cells.bits;
        uint32_t p = cells.position;
        const bool alwaysValid = spans.wholeCellsAlwaysValid;
        auto oneCell = [&](uint32_t at) {
          const unsigned bit = (bits[at >> 3] >> (~at & 7)) & 1;
          recent = static_cast<uint8_t>((recent << 1) | bit);
          key = (cellTable[key | amplified(recent, bit)] & 0x0FFFu) << 1;
          phase = 0;
        };
        while (whole != 0) {
          const uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(cells.count, p + whole));
          const uint32_t start = p;
          if (alwaysValid) {
            for (; p < end && (p & 7) != 0; ++p) oneCell(p);
            // A byte of the track at a time. A byte none of whose cells
            // is empty after four empty ones (with the four cells before
            // it) is read plainly.
            for (; end - p >= 8; p += 8) {
              const unsigned byte = bits[p >> 3];
              const unsigned quiet = ~((static_cast<unsigned>(recent) << 8) | byte) & 0xFFFu;
              if ((quiet & (quiet >> 1) & (quiet >> 2) & (quiet >> 3) & (quiet >> 4) & 0xFFu) != 0) [[unlikely]] {
                for (uint32_t q = p; q < p + 8; ++q) oneCell(q);
                continue;
              }
              for (int b = 7; b >= 0; --b) key = (cellTable[key | ((byte >> b) & 1u)] & 0x0FFFu) << 1;
              recent = static_cast<uint8_t>(byte);
            }
            for (; p < end; ++p) oneCell(p);
          }
          for (; p < end && (cellTable[key] & READ_SPAN_VALID); ++p) oneCell(p);
          whole -= p - start;
          if (p != start) cells.moved = true;
          if (p == cells.count) p = 0;
          if (whole != 0 && !(cellTable[key] & READ_SPAN_VALID)) [[unlikely]] {
            cells.position = p;
            singleSteps(8);
            p = cells.position;
            --whole;
          }
        }
        cells.position = p;
      } else {
        for (; whole != 0; --whole) {
          if (!(cellTable[key] & READ_SPAN_VALID)) [[unlikely]] {
            singleSteps(8);
            continue;
          }
          key = (cellTable[key | pulseOf()] & 0x0FFFu) << 1;
        }
      }
      if (tail != 0) span(tail);
    }
  }
  sequencerState = static_cast<uint8_t>(key >> 9);
  dataLatch = static_cast<uint8_t>(key >> 1);
  tickPhase = static_cast<uint8_t>(phase);
  recentCells = recent;
}

bool DiskController::readRunAtPace(DiskImage::CellRun& run, uint64_t& steps, DiskImage* image) {
  const CellPace pace = paceOf(run.count);
  if (pace.cells != 0) {
    TrackCells cells{run.bits, run.count, run.position};
    readAtPace(cells, steps, image, run.count, pace, [&cells] { return cells.position; });
    run.position = cells.position;
    if (cells.moved) image->endCellRun(run);
    return true;
  }
  if (tickPhase == LONG_CELL_TICK) {
    stepWithoutPulse(image);
    --steps;
  }
  return steps == 0;
}

template <class Cells, class Place>
[[gnu::noinline]] void DiskController::readAtPace(Cells& cells, uint64_t steps, DiskImage* image, uint32_t trackCells,
                                                  CellPace pace, Place place) {
  // A cell that ends the track's last begins the drive's next turn.
  auto cellEnded = [&] {
    if (place() != 0) return;
    beginTurn();
    pace = paceOf(trackCells);
  };
  while (steps != 0) {
    if (tickPhase == LONG_CELL_TICK) {
      stepWithoutPulse(image);
      --steps;
      cellEnded();
      continue;
    }
    const uint32_t position = place();
    // The cell under the head; from the fifth step on, its pulse is read.
    const uint32_t cell = tickPhase <= 4 ? position : (position == 0 ? pace.cells : position) - 1;
    // Up to the end of the next uneven cell (to the ninth tick of a longer
    // one; a shorter cell found at its eighth step ends with it), or of the
    // turn's last cell in a turn without any.
    const bool even = pace.uneven == 0;
    const uint64_t end = 8 * uint64_t{pace.cellsToBoundary(cell)} + (even || pace.longer ? 8 : 7);
    const uint64_t due = end > tickPhase ? end - tickPhase : 1;
    const uint64_t run = std::min(steps, due);
    if constexpr (Cells::IN_PLACE) {
      // A few steps of a polling loop, as on a standard track.
      if (run <= FEW_STEPS && !q6 && readSpans().everySpanAlwaysValid) {
        DiskImage::CellRun few{cells.bits, cells.count, cells.position};
        if (readFewSteps(few, static_cast<unsigned>(run))) cells.moved = true;
        cells.position = few.position;
      } else {
        readCells(cells, run, image);
      }
    } else {
      readCells(cells, run, image);
    }
    steps -= run;
    if (run != due) continue;
    if (!even && pace.longer) {
      tickPhase = LONG_CELL_TICK;
      continue;
    }
    tickPhase = 0;
    cellEnded();
  }
}

// The few steps between the reads of a polling loop on a bit track, Q6 low:
// the rest of the current cell, whole cells, then the start of the last
// one, each through one table look-up. True when the head moved on.
[[gnu::always_inline]] inline bool DiskController::readFewSteps(DiskImage::CellRun& run, unsigned steps) {
  const ReadSpans& spans = readSpans();
  unsigned key = (static_cast<unsigned>(sequencerState) << 9) | (static_cast<unsigned>(dataLatch) << 1);
  const unsigned phase = tickPhase;
  uint8_t recent = recentCells;
  uint32_t position = run.position;
  bool moved = false;
  // The cell under the head, through the read amplifier.
  auto pulse = [&]() __attribute__((always_inline))->unsigned {
    moved = true;
    const unsigned bit = (run.bits[position >> 3] >> (~position & 7)) & 1;
    position = position + 1 == run.count ? 0 : position + 1;
    recent = static_cast<uint8_t>((recent << 1) | bit);
    return amplified(recent, bit);
  };
  if (phase + steps <= 8) {
    const unsigned to = phase + steps;
    const unsigned sampled = phase <= 4 && to > 4 ? pulse() : 0u;
    key = (spans.spanTable[phase][to][key | sampled] & 0x0FFFu) << 1;
    tickPhase = static_cast<uint8_t>(to & 7);
  } else {
    unsigned rest = steps;
    if (phase != 0) {
      const unsigned sampled = phase <= 4 ? pulse() : 0u;
      key = (spans.spanTable[phase][8][key | sampled] & 0x0FFFu) << 1;
      rest -= 8 - phase;
    }
    for (; rest >= 8; rest -= 8) key = (spans.spanTable[0][8][key | pulse()] & 0x0FFFu) << 1;
    if (rest != 0) {
      const unsigned tail = rest > 4 ? pulse() : 0u;
      key = (spans.spanTable[0][rest][key | tail] & 0x0FFFu) << 1;
    }
    tickPhase = static_cast<uint8_t>(rest);
  }
  sequencerState = static_cast<uint8_t>(key >> 9);
  dataLatch = static_cast<uint8_t>(key >> 1);
  recentCells = recent;
  run.position = position;
  return moved;
}

// Reading a flux track: a pulse can come at any tick.
void DiskController::readTicks(DiskImage::CellRun& run, uint64_t steps, DiskImage* image) {
  unsigned state = sequencerState;
  uint8_t latch = dataLatch;
  uint32_t quiet = quietTicks;
  uint32_t position = run.position;
  const unsigned q6Bit = q6 ? 4u : 0u;
  const uint64_t total = steps;
  for (; steps != 0; --steps) {
    const uint8_t tick = static_cast<uint8_t>((run.bits[position >> 3] >> (7 - (position & 7))) & 1);
    position = position + 1 == run.count ? 0 : position + 1;
    unsigned pulse;
    if (tick) {
      quiet = 0;
      pulse = 1;
    } else if (++quiet < WEAK_FLUX_TICKS) {
      pulse = 0;
    } else {
      --quiet;
      pulse = quietFluxTick(quiet);
    }
    const uint8_t command = P6_ROM[(pulse ? 0u : 1u) | ((latch >> 7) << 1) | q6Bit | (state << 4)];
    latch = latchAfter(command, latch, image);
    state = command >> 4;
  }
  tickPhase = static_cast<uint8_t>((tickPhase + total) & 7);
  run.position = position;
  sequencerState = static_cast<uint8_t>(state);
  dataLatch = latch;
  quietTicks = quiet;
}

void DiskController::runSequencerTo(uint64_t cycle, uint64_t clock) {
  if (!motorOn) return;
  if (applyRunOnExpiry(clock)) return;
  DiskImage* image = loadedImage(selectedDrive);
  if (image == nullptr) return;
  if (cycle > lastSequencerCycle) {
    const uint64_t gap = cycle - lastSequencerCycle;
    uint64_t steps = gap >= MAX_CATCH_UP_STEPS / 2 ? MAX_CATCH_UP_STEPS : gap * 2;
    // Only the end of a long pause is run; over the rest the disk still
    // turns, unread.
    if (steps < gap * 2) turnUnread(image, gap * 2 - steps);
    lastSequencerCycle = cycle;
    // The head, Q6, Q7 and the motor only change at register accesses, so
    // what the disk under the head offers is fixed for the whole burst.
    if (!q7) {
      DiskImage::CellRun run;
      if (image->beginCellRun(run)) {
        if (run.ticks) {
          readTicks(run, steps, image);
          image->endCellRun(run);
          return;
        }
        // Tracks of a standard turn's cells, every sector image's among
        // them, are the common case.
        if (run.count != STANDARD_TRACK_CELLS || tickPhase == LONG_CELL_TICK) [[unlikely]] {
          if (readRunAtPace(run, steps, image)) return;
        }
        if (steps <= FEW_STEPS && !q6 && readSpans().everySpanAlwaysValid) {
          if (readFewSteps(run, static_cast<unsigned>(steps))) image->endCellRun(run);
        } else {
          TrackCells cells{run.bits, run.count, run.position};
          readCells(cells, steps, image);
          run.position = cells.position;
          if (cells.moved) image->endCellRun(run);
        }
        return;
      }
      const bool hasData = image->hasData();
      if (!(hasData && image->isTickTimed())) {
        ImageCells cells{image, hasData};
        const uint32_t turnCells = image->turnPlace().cells;
        if (const CellPace pace = paceOf(turnCells); pace.cells != 0) {
          readAtPace(cells, steps, image, turnCells, pace, [image] { return image->turnPlace().position; });
          return;
        }
        if (tickPhase == LONG_CELL_TICK) {
          stepWithoutPulse(image);
          if (--steps == 0) return;
        }
        readCells(cells, steps, image);
        return;
      }
    }
    const bool hasData = image->hasData();
    const bool writeProtected = image->isWriteProtected();
    const bool tickTimed = !q7 && hasData && image->isTickTimed();
    const bool canWrite = q7 && motorOffCycle == 0 && !writeProtected;
    for (uint64_t i = 0; i < steps; ++i) stepSequencer(image, tickTimed, hasData, writeProtected, canWrite);
  }
  lastSequencerCycle = cycle;
}

[[gnu::noinline]] void DiskController::turnUnread(DiskImage* image, uint64_t skipped) {
  // In write mode the cells pass at the write clock.
  const DiskImage::TurnPlace place = q7 ? DiskImage::TurnPlace{} : image->turnPlace();
  CellPace pace = paceOf(place.cells);
  if (pace.cells == 0) {
    const uint64_t cellStarts = (skipped + 7 - ((4 - tickPhase) & 7)) / 8;
    image->turnCells(cellStarts);
    tickPhase = static_cast<uint8_t>((tickPhase + skipped) & 7);
    return;
  }
  // From the tick of the turn the head is at to the one it reaches, each
  // turn passed drawn as reading through it would have drawn it.
  const uint32_t cell = tickPhase <= 4 ? place.position : (place.position == 0 ? pace.cells : place.position) - 1;
  uint64_t tick = pace.startTick(cell) + tickPhase + skipped;
  for (uint64_t turn = pace.startTick(pace.cells); tick >= turn; turn = pace.startTick(pace.cells)) {
    tick -= turn;
    beginTurn();
    pace = paceOf(place.cells);
  }
  uint32_t reached = static_cast<uint32_t>(tick * pace.cells / pace.startTick(pace.cells));
  while (reached + 1 < pace.cells && pace.startTick(reached + 1) <= tick) ++reached;
  while (reached > 0 && pace.startTick(reached) > tick) --reached;
  const uint64_t phase = tick - pace.startTick(reached);
  const uint32_t position = phase <= 4 ? reached : (reached + 1 == pace.cells ? 0 : reached + 1);
  image->turnCells((position + pace.cells - place.position) % pace.cells);
  tickPhase = static_cast<uint8_t>(phase);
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
  noiseHold = 0;
  for (auto& drive : drives) {
    if (drive) drive->resetState();
  }
  restartQuiet();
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
  bytes.reserve(STATE_SIZE + 1 + RUN_STATE_SIZE);
  StateWriter writer(bytes);
  serialize(writer);
  // Without room for the run state, the record alone, as older states hold.
  if (size >= STATE_SIZE + 1 + RUN_STATE_SIZE) {
    writer.u8(RUN_STATE_VERSION);
    writeRunState(writer);
  }
  std::memcpy(out, bytes.data(), bytes.size());
  return bytes.size();
}

void DiskController::writeHeadState(StateWriter& out, const DiskImage* image) {
  const DiskImage::HeadState head = image ? image->headState() : DiskImage::HeadState{};
  out.u8(image ? 1 : 0);
  out.u8(head.phases);
  out.u16(head.quarterTrack);
  out.u32(head.position);
  out.u32(head.revolutionCells);
}

std::optional<DiskImage::HeadState> DiskController::readHeadState(StateReader& in) {
  const bool present = in.u8() != 0;
  DiskImage::HeadState head;
  head.phases = in.u8();
  head.quarterTrack = in.u16();
  head.position = in.u32();
  head.revolutionCells = in.u32();
  if (!present || in.failed()) return std::nullopt;
  return head;
}

void DiskController::writeRunState(StateWriter& out) const {
  out.u64(lastSequencerCycle);
  out.u64(motorOffCycle);
  out.u64(ownCycles);
  out.u32(noiseState);
  out.u8(recentCells);
  out.u32(quietTicks);
  for (uint32_t drive = 0; drive < 2; ++drive) writeHeadState(out, loadedImage(drive));
  out.u32(turnTicks);
  out.u8(turnElevenths);
  out.u32(speedState);
  out.u8(noiseHold);
}

bool DiskController::readRunState(StateReader& in, uint8_t version) {
  if (runStateSize(version) == 0) return false;
  const uint64_t sequencerCycle = in.u64();
  const uint64_t offCycle = in.u64();
  const uint64_t cycles = in.u64();
  const uint32_t noise = in.u32();
  const uint8_t cells = in.u8();
  const uint32_t quiet = in.u32();
  std::optional<DiskImage::HeadState> heads[2];
  for (auto& head : heads) head = readHeadState(in);
  // A state from before the drive kept its turn leaves the turn as it is.
  const bool withTurn = version >= 2;
  const uint32_t ticks = withTurn ? in.u32() : turnTicks;
  const uint8_t elevenths = withTurn ? in.u8() : turnElevenths;
  const uint32_t speed = withTurn ? in.u32() : speedState;
  // Older states leave the amplifier ready to fire.
  const uint8_t hold = version >= 3 ? in.u8() : 0;
  if (in.failed()) return false;
  lastSequencerCycle = sequencerCycle;
  // The record says whether a run-on is pending; this says since when.
  if (motorOffCycle != 0 && offCycle != 0) motorOffCycle = offCycle;
  ownCycles = cycles;
  // An xorshift generator stays at zero once there: a damaged zero restarts it.
  noiseState = noise != 0 ? noise : 0x4F6CDD1D;
  recentCells = cells;
  quietTicks = quiet;
  // A damaged turn is bounded to what the drive can turn.
  constexpr uint32_t mean = ELEVEN_TURNS_TICKS / 11;
  turnTicks = std::clamp<uint32_t>(ticks, mean - TURN_WANDER_TICKS, mean + 1 + TURN_WANDER_TICKS);
  turnElevenths = static_cast<uint8_t>(elevenths % 11);
  speedState = speed != 0 ? speed : 0x2545F491;
  noiseHold = std::min<uint8_t>(hold, NOISE_SPACING_CELLS - 1);
  for (uint32_t drive = 0; drive < 2; ++drive) {
    DiskImage* image = loadedImage(drive);
    if (image && heads[drive]) image->restoreHeadState(*heads[drive]);
  }
  return true;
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
  // (9; a tenth byte is not read), before the write level (11) or after the
  // record (12).
  uint8_t record[STATE_SIZE] = {};
  const size_t length = std::min(size, STATE_SIZE);
  StateReader reader(in, length);
  if (!reader.bytesInto(record, length)) return 0;
  const uint8_t version = size > STATE_SIZE ? in[STATE_SIZE] : 0;
  const size_t runSize = runStateSize(version);
  if (runSize != 0 && size - STATE_SIZE - 1 < runSize) return 0;
  restore(record, length);
  if (runSize == 0) return length >= 11 ? length : std::min<size_t>(length, 9);
  StateReader run(in + STATE_SIZE + 1, runSize);
  readRunState(run, version);
  return STATE_SIZE + 1 + runSize;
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
  noiseHold = 0;
  for (uint32_t drive = 0; drive < 2; ++drive) {
    if (DiskImage* image = loadedImage(drive)) {
      ++changeCounts[drive];
      image->setQuarterTrack(record[6 + drive]);
    }
  }
  if (length >= 11) {
    sequencerState = record[8] & 15;
    dataRegister = record[9];
    tickPhase = record[10] == LONG_CELL_TICK ? LONG_CELL_TICK : record[10] & 7;
    if (length >= 12) lastWriteLevel = record[11] & 1;
  } else if (length >= 9) {
    lastWriteLevel = record[8] & 1;
  }
  restartQuiet();
}

// ---------------------------------------------------------------------------
// Media

DiskLoadResult DiskController::insertDisk(int drive, const uint8_t* data, size_t size, const std::string& name) {
  if (drive < 0 || drive > 1) return DiskLoadError::NoDrive;
  if (data == nullptr || size == 0) return DiskLoadError::Empty;
  std::unique_ptr<DiskImage> image;
  switch (identifyDiskFile(data, size, name)) {
    case DiskFileKind::Woz:
      image = std::make_unique<WozDiskImage>();
      break;
    case DiskFileKind::SectorImage:
      image = std::make_unique<DskDiskImage>();
      break;
    case DiskFileKind::TwoImg:
      if (const std::optional<TwoImgSectors> inside = twoImgSectors(data, size, size)) {
        auto sectors = std::make_unique<DskDiskImage>();
        if (!sectors->loadAs(data + inside->offset, DiskImage::SECTOR_IMAGE_SIZE, name,
                             inside->prodosOrder ? DiskImage::FormatPo : DiskImage::FormatDo))
          return DiskLoadError::UnknownFormat;
        sectors->setWriteProtected(inside->locked);
        placeDisk(drive, std::move(sectors));
        return {};
      }
      return DiskLoadError::UnknownFormat;
    default:
      return DiskLoadError::UnknownFormat;
  }
  if (const DiskLoadResult loaded = image->load(data, size, name); !loaded) return loaded;
  placeDisk(drive, std::move(image));
  return {};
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
