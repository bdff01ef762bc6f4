#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/disk/disk_image.h"
#include "core/expansion_card.h"

namespace k7m {

class StateReader;
class StateWriter;

// The Disk II interface: two 5.25-inch drives, the sixteen soft switches and
// the logic state sequencer that moves bits between the selected disk and the
// data latch, two sequencer steps per processor cycle. Nothing runs between
// register accesses; each access first catches the sequencer up to the
// current cycle.
class DiskController : public ExpansionCard {
 public:
  // The sequencer PROM, indexed by (no pulse) + 2 x latch bit 7 + 4 x Q6 +
  // 8 x Q7 + 16 x state. Empty (all zero) when the image was not built in.
  static const std::array<uint8_t, 256> P6_ROM;

  // The motor keeps turning this many cycles after it is switched off.
  static constexpr uint64_t MOTOR_RUN_ON_CYCLES = 1023000;
  // One catch-up runs at most this many sequencer steps (about a revolution).
  static constexpr uint64_t MAX_CATCH_UP_STEPS = 424000;
  // The state: a 12-byte record, then a version byte and the run state, what
  // a restored controller needs to read the bit the saved one would have read
  // next (the sequencer's clock, the motor's run-on, the read amplifier's
  // history, the noise generator, where each disk stands under its head,
  // how far the drive's present turn has come and the cells the amplifier
  // still needs before it can fire on noise again). Older states end after
  // the record, or hold the run state without the turn (version 1) or
  // without the amplifier's hold (version 2).
  static constexpr size_t STATE_SIZE = 12;
  static constexpr uint8_t RUN_STATE_VERSION = 3;
  // Per drive: presence, magnets, quarter track, position, idle turn cells.
  static constexpr size_t HEAD_STATE_SIZE = 1 + 1 + 2 + 4 + 4;
  static constexpr size_t RUN_STATE_SIZE_V1 = 8 + 8 + 8 + 4 + 1 + 4 + 2 * HEAD_STATE_SIZE;
  // The turn: its ticks, the elevenths of a tick the turns so far have
  // gathered, and the generator of the drive's wander.
  static constexpr size_t TURN_STATE_SIZE = 4 + 1 + 4;
  static constexpr size_t RUN_STATE_SIZE_V2 = RUN_STATE_SIZE_V1 + TURN_STATE_SIZE;
  static constexpr size_t RUN_STATE_SIZE = RUN_STATE_SIZE_V2 + 1;
  // The run state's length for a version byte; 0 for one no reader knows.
  static constexpr size_t runStateSize(uint8_t version) {
    return version == 1   ? RUN_STATE_SIZE_V1
           : version == 2 ? RUN_STATE_SIZE_V2
           : version == RUN_STATE_VERSION ? RUN_STATE_SIZE
                                          : 0;
  }
  // The motor byte of the state for a motor in its run-on (1 is plain on).
  static constexpr uint8_t MOTOR_RUNNING_ON = 2;
  // The read amplifier raises its gain while no flux change comes. A run of
  // up to four empty cells ended by a change reads as that many zeros; once
  // four empty cells have passed, a cell that brings no change may bring a
  // pulse of noise where its change would have come, now and then at first
  // (one time in eight), every other cell from the next cell on. A pulse of
  // noise drops the gain, which takes tens of microseconds to climb back:
  // the next one comes NOISE_SPACING_CELLS cells later at the earliest. A
  // real change is never pre-empted: noise fills only a cell without one.
  // On a bit track that is the cell read whose last five cells (as bits of
  // the cell history, the newest in bit 0) are all zero, the sixth before
  // set the first time.
  static constexpr uint8_t WEAK_CELL_MASK = 0x1F;
  // The same on a flux track, in ticks since the last change: the change
  // that ends a run of four empty cells comes at 40 (a tick or two late on a
  // real recording, which the sequencer takes as the same pulse); without
  // it the chance comes there, and every cell after.
  static constexpr uint32_t WEAK_FLUX_TICKS = 40;
  // The noise generator's values below these give a one: where nothing is
  // recorded; after long silence; in the first cell that may be noise.
  static constexpr uint32_t NOISE_ONE_BELOW = 0x4CCCCCCC;
  static constexpr uint32_t QUIET_NOISE_ONE_BELOW = 0x80000000;
  static constexpr uint32_t FIRST_NOISE_ONE_BELOW = 0x20000000;
  static constexpr uint8_t NOISE_SPACING_CELLS = 16;
  // A drive turns a recorded track once in 0.2 s (300 rpm). The sequencer's
  // clock (14.31818 MHz / 7) counts 4,500,000 ticks in eleven turns, so a
  // turn is 409,090 10/11 ticks, not a whole number of cycles...
  static constexpr uint64_t ELEVEN_TURNS_TICKS = 4500000;
  // ...and no two turns last quite the same: each is up to this many ticks
  // longer or shorter than that (about one part in ten thousand), drawn
  // afresh every turn, as a real drive's speed wanders.
  static constexpr int32_t TURN_WANDER_TICKS = 40;
  // The program's own standard track (every sector image's, every created
  // disk's) holds this many cells and passes at the write clock, turning
  // in 204,800 cycles whatever the drive's speed.
  static constexpr uint32_t STANDARD_TRACK_CELLS = 51200;
  // The tick phase of the ninth tick of a bit cell a tick longer than eight.
  static constexpr uint8_t LONG_CELL_TICK = 8;

  DiskController();
  ~DiskController() override = default;

  uint8_t readIO(uint8_t reg) override;
  void writeIO(uint8_t reg, uint8_t value) override;
  uint8_t peekIO(uint8_t reg) const override;
  uint8_t readROM(uint8_t offset) override {
    (void)offset;
    return 0xFF;
  }
  void reset() override;
  void update(int cycles) override { ownCycles += static_cast<uint64_t>(cycles > 0 ? cycles : 0); }
  void setCycleCallback(CycleCallback callback) override { cycleCallback = std::move(callback); }
  bool isIRQActive() const override { return false; }

  size_t getStateSize() const override { return STATE_SIZE + 1 + RUN_STATE_SIZE; }
  size_t serialize(uint8_t* out, size_t size) const override;
  size_t deserialize(const uint8_t* in, size_t size) override;
  // The same 12-byte record on a stream; false, changing nothing, when the
  // reader holds fewer bytes.
  void serialize(StateWriter& out) const;
  bool deserialize(StateReader& in);

  int getPreferredSlot() const override { return 6; }

  // The run state alone (without its version byte), as the newest version
  // lays it out. Reading one of `version` checks it whole before it changes
  // anything; false, changing nothing, when it is short.
  void writeRunState(StateWriter& out) const;
  bool readRunState(StateReader& in, uint8_t version = RUN_STATE_VERSION);
  // One disk's head in a run state; nothing when no disk was loaded.
  static void writeHeadState(StateWriter& out, const DiskImage* image);
  static std::optional<DiskImage::HeadState> readHeadState(StateReader& in);

  virtual bool isFiveInchMotorOn() const { return isMotorOn(); }
  virtual bool fiveInchSelected() const { return true; }

  uint8_t handleSoftSwitch(uint8_t reg, bool write) { return handleSoftSwitch(reg, write, now()); }
  // The same at `cycle`, the machine's clock now.
  uint8_t handleSoftSwitch(uint8_t reg, bool write, uint64_t cycle);
  void clockLSS();

  // The expiry of a run-on is noticed here; the controller's state is only
  // logically changed by it, so queries stay const.
  bool isMotorOn() const { return isMotorOnAt(now()); }
  bool isMotorOnAt(uint64_t clock) const {
    applyRunOnExpiry(clock);
    return motorOn;
  }
  void stopMotor();

  // How long the guest has left a drive alone, in cycles of the machine's
  // clock: since it last switched the motor off with that drive selected, or
  // selected another (the run-on does not count); 0 while it has the drive
  // switched on. A program switches the motor off between the steps of one
  // command too, but only for a moment. `threeAndAHalf` picks the IWM's
  // 3.5-inch drives.
  uint64_t quietCycles(bool threeAndAHalf, int drive) const;

  // Takes the image in place of the drive's disk; the drive keeps its old
  // one when the file is refused, and the answer says why.
  DiskLoadResult insertDisk(int drive, const uint8_t* data, size_t size, const std::string& name);
  bool insertBlankDisk(int drive);
  void ejectDisk(int drive);
  bool hasDisk(int drive) const;
  const DiskImage* getDiskImage(int drive) const;
  DiskImage* getMutableDiskImage(int drive);
  const uint8_t* getDiskData(int drive, size_t* size) const;
  const uint8_t* exportDiskData(int drive, size_t* size);
  int getCurrentTrack() const;
  int getQuarterTrack() const;

  mutable bool motorOn = false;
  mutable uint64_t motorOffCycle = 0;
  uint32_t selectedDrive = 0;
  bool q6 = false;
  bool q7 = false;
  uint8_t phases = 0;
  uint64_t ownCycles = 0;
  uint8_t sequencerState = 0;
  uint8_t dataLatch = 0;
  uint64_t lastSequencerCycle = 0;
  uint8_t dataRegister = 0;
  // The sequencer step within the bit cell: 0-7, sampling the read pulse at
  // 4, and LONG_CELL_TICK on the ninth tick of a longer cell.
  uint8_t tickPhase = 0;
  uint8_t lastWriteLevel = 0;
  uint32_t noiseState = 0x4F6CDD1D;
  std::unique_ptr<DiskImage> drives[2];
  // Bumped by whatever changes a drive's disk: bits written, a disk put in
  // or taken out, a state restored. Handing the image out does not count.
  uint32_t changeCounts[2] = {0, 0};
  CycleCallback cycleCallback;
  // The last cells read off a bit track, newest in bit 0, and the ticks
  // without a pulse on a flux track: what the read amplifier has seen since
  // the last flux change.
  uint8_t recentCells = 0xFF;
  uint32_t quietTicks = 0;
  // The quiet cells (chances of noise) still to pass before the amplifier
  // can fire on noise again. A real change does not end it: a real pulse
  // drops the gain as a noise pulse does.
  uint8_t noiseHold = 0;
  // The drive's present turn over a recorded track: its length in ticks, the
  // elevenths of a tick the turns before it gathered beyond whole ones, and
  // the xorshift state its wander is drawn from (set by the constructor and
  // never reset, as the noise generator's). A turn begins as cell 0 of the
  // track under the head comes to the head.
  uint32_t turnTicks = static_cast<uint32_t>(ELEVEN_TURNS_TICKS / 11 + 1);
  uint8_t turnElevenths = 10;
  uint32_t speedState = 0x2545F491;

 protected:
  uint64_t now() const { return cycleCallback ? cycleCallback() : ownCycles; }
  // Turns the motor off when its run-on has expired; true when it did.
  bool applyRunOnExpiry() const { return applyRunOnExpiry(now()); }
  bool applyRunOnExpiry(uint64_t clock) const {
    if (motorOn && motorOffCycle != 0 && clock >= motorOffCycle + MOTOR_RUN_ON_CYCLES) {
      motorOn = false;
      motorOffCycle = 0;
      return true;
    }
    return false;
  }
  // After anything that may change which drive the guest has switched on.
  void noteHeld(uint64_t cycle) const;
  // After a reset or a load: no drive counts as left alone before the next
  // look at the clock (a load sets the clock after the controller).
  void restartQuiet() const { quietRestart_ = true; }
  DiskImage* loadedImage(uint32_t drive) const {
    DiskImage* image = drive < 2 ? drives[drive].get() : nullptr;
    return image && image->isLoaded() ? image : nullptr;
  }
  // Runs the sequencer up to `cycle`, the machine's clock then.
  void catchUpTo(uint64_t cycle) { catchUpAt(cycle, cycle); }

 private:
  // Runs the sequencer to `cycle`; `clock` is the machine's cycle now, for
  // the motor's run-on. A side not selected only keeps the time.
  void catchUpAt(uint64_t cycle, uint64_t clock) {
    if (!fiveInchSelected()) {
      lastSequencerCycle = cycle;
      return;
    }
    runSequencerTo(cycle, clock);
  }
  void runSequencerTo(uint64_t cycle, uint64_t clock);
  // The drive the guest has switched on (0-1, 2-3 on the 3.5-inch side), -1
  // for none; and as last noted, with the cycle each was last let go at.
  int heldDrive() const;
  mutable int held_ = -1;
  mutable uint64_t letGoAt_[4] = {0, 0, 0, 0};
  mutable bool quietRestart_ = false;
  // How the cells of what is under the head fill the drive's present turn.
  struct CellPace;
  CellPace paceOf(uint32_t cells) const;
  // The next turn's length, drawn as cell 0 comes to the head.
  void beginTurn();
  template <class Cells>
  void readCells(Cells& cells, uint64_t steps, DiskImage* image);
  // Reading a track that fills the drive's turn, `pace` its present one:
  // the stretches of whole eight-tick cells between the uneven ones and the
  // turn's ends go through readCells (a few steps of a track read in place
  // through readFewSteps). `place` gives the head's position among
  // `trackCells`.
  template <class Cells, class Place>
  void readAtPace(Cells& cells, uint64_t steps, DiskImage* image, uint32_t trackCells, CellPace pace, Place place);
  // A track read in place whose cells do not all last eight ticks, or a
  // longer cell's ninth tick first; true when the burst is done.
  [[gnu::noinline]] bool readRunAtPace(DiskImage::CellRun& run, uint64_t& steps, DiskImage* image);
  // The ninth tick of a longer cell: a step without a pulse.
  void stepWithoutPulse(DiskImage* image);
  // The tick phase after a single step (beginning a turn where it ends one).
  inline uint8_t phaseAfterStep(DiskImage* image, bool tickTimed);
  // Turns the disk past `skipped` ticks nobody reads (the start of a long pause).
  void turnUnread(DiskImage* image, uint64_t skipped);
  void readTicks(DiskImage::CellRun& run, uint64_t steps, DiskImage* image);
  // Steps taken span by span rather than cell by cell.
  static constexpr uint64_t FEW_STEPS = 64;
  bool readFewSteps(DiskImage::CellRun& run, unsigned steps);
  inline uint8_t latchAfter(uint8_t command, uint8_t latch, DiskImage* image) const;
  // One sequencer step with the per-burst facts already known.
  inline void stepSequencer(DiskImage* image, bool tickTimed, bool hasData, bool writeProtected, bool canWrite);
  // One bit cell, or one tick of a flux track, through the read amplifier.
  inline uint8_t readCell(DiskImage* image, bool hasData);
  inline uint8_t readFluxTick(DiskImage* image);
  // A flux tick without a change, `quiet` counting those since the last.
  inline uint8_t quietFluxTick(uint32_t& quiet);
  uint8_t noiseBit(uint32_t oneBelow = NOISE_ONE_BELOW);
  // The pulse of the cell just read, `bit`, with `recent` the cell history
  // including it: the bit, or noise in an empty cell after four others.
  uint8_t amplified(uint8_t recent, unsigned bit) {
    if ((recent & WEAK_CELL_MASK) != 0) [[likely]]
      return static_cast<uint8_t>(bit);
    return noiseAfterQuiet(recent);
  }
  [[gnu::noinline, gnu::cold]] uint8_t noiseAfterQuiet(uint8_t recent) {
    return quietNoise((recent & (WEAK_CELL_MASK + 1)) != 0);
  }
  // A chance of noise in a quiet run, `first` the first since a change.
  uint8_t quietNoise(bool first);
  // Applies the first `length` bytes (8-12) of a state record.
  void restore(const uint8_t* record, size_t length);
  // Puts a loaded image into a drive (0 or 1), replacing what was there.
  void placeDisk(int drive, std::unique_ptr<DiskImage> image);
};

// The Disk II card: the controller with the 256-byte boot ROM in its $Cn00
// page.
class Disk2Card : public DiskController {
 public:
  Disk2Card();
  Disk2Card(const uint8_t* rom, size_t size);

  void loadROM(const uint8_t* rom, size_t size);

  uint8_t readROM(uint8_t offset) override { return rom[offset]; }
  uint8_t peekROM(uint8_t offset) override { return rom[offset]; }
  const uint8_t* plainROMPage() const override { return rom.data(); }
  const char* getName() const override { return "Disk II"; }

  std::array<uint8_t, 256> rom;
};

}  // namespace k7m
