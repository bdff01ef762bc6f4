#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace k7m {

class ApplesoftDebugger;
class CardSlots;
class CPU6502;
class KeyboardLatch;
class MachineDebug;
class MMU;
class SoftCardZ80;
class Video;
struct MachineProfile;

// Runs an 8-bit machine: instruction after instruction with the devices, the
// picture and the frame boundary following each one, and the debugger's
// breakpoints, trace, profiler and Applesoft hooks around it. Every way of
// running (a chunk, one debugger step, the cycles the Z80 holds the bus)
// goes through the one step routine.
class RunLoop {
 public:
  struct Parts {
    CPU6502& cpu;
    MMU& mmu;
    Video& video;
    MachineDebug& debug;
    ApplesoftDebugger& basic;
    KeyboardLatch& keys;
    CardSlots& slots;
  };

  RunLoop(const Parts& parts, const MachineProfile& profile);
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  // The value a soft-switch breakpoint watches at an address.
  std::function<uint64_t(uint32_t)> switchSource;

  void runUntil(uint64_t target);
  // Runs `cycles` from now unless paused; a run a break cut short shows its
  // picture as it stood.
  void runFor(uint64_t cycles);
  void stepInstruction();
  // Fills one trace entry for the instruction at PC, while tracing.
  void recordTrace();

  void retime(const MachineProfile& profile);
  void reset();
  void warmReset(uint64_t now);
  // The frame in progress restarts on the frame grid of the current timing.
  void realignFrame(uint64_t now);
  void startFrame(uint64_t targetCycle);
  void completeStoppedFrame();

  bool paused = false;
  bool watchpointsActive = false;
  uint64_t frameStartCycle = 0;
  bool frameReady = false;
  uint32_t framesCompleted = 0;
  bool addressCyclesEnabled = false;
  std::vector<uint32_t> addressCycles;

 private:
  enum class StepKind { Run, Debugger, BusHeld };
  // What a run looks at besides the instructions themselves: nothing; only
  // the armed execution breakpoints, at their addresses; the profiler, at
  // every instruction, and those breakpoints; or everything, at every step
  // (ranges, the stack, the trace, watchpoints, switches, the beam).
  enum class Watch { Nothing, Addresses, Profile, Every };

  // The next step enters an interrupt instead of running the instruction at PC.
  bool interruptComesFirst() const;

  // Which of the watches a run needs.
  Watch watch() const;
  template <Watch W>
  void run(uint64_t target);
  // The one step: false when the run must stop here.
  // A step while the Z80 holds the bus passes `heldCycles` at once.
  template <StepKind Kind, bool Watched>
  [[gnu::always_inline]] inline bool step(uint64_t target, int heldCycles = 1);
  // While the Z80 holds the bus in a quiet run: the cycles up to the first
  // with something to do (the Z80's next instruction, a line to draw, the
  // frame's end, a device due or the target), which one step may pass.
  int quietlyHeldCycles(const SoftCardZ80& z80, uint64_t target) const;
  // Whether, with nothing watching, the run may take quiet stretches: no
  // card counts single instructions, and no clock has been set back behind
  // the frame or the cards' schedule.
  bool quiet() const;
  // Instructions up to the first after which something is due (a line to
  // draw, the frame's end, a card's catch-up, the next pasted key or the
  // target), with only the per-instruction tests that can matter in
  // between; that last one is followed as step() follows any. False when
  // the run must stop.
  template <bool Pasting, Watch W>
  bool runQuietly(uint64_t target);
  // Brings the marks up to the armed breakpoints.
  void refreshMarks();
  void finishFrame(uint64_t target, bool allowSkip);
  // The address breakpoints before an instruction of a run.
  bool breakBeforeInstruction(uint16_t pc);

  CPU6502& cpu_;
  MMU& mmu_;
  Video& video_;
  MachineDebug& debug_;
  ApplesoftDebugger& basic_;
  KeyboardLatch& keys_;
  CardSlots& slots_;
  // A resume's one-time skip waiting for the interrupted instruction.
  struct HeldSkip {
    bool armed = false;
    uint16_t pc = 0;
    uint8_t sp = 0;
  };
  HeldSkip heldSkip_;
  // A byte per address at which a run in stretches stops to look: the
  // Applesoft entry points and the armed execution breakpoints.
  std::array<uint8_t, 65536> marks_{};
  uint64_t marksVersion_ = ~uint64_t(0);
  // A breakpoint inside the stretch under way stopped the machine.
  bool stoppedInStretch_ = false;
  uint64_t frameLength_ = 0;
  int32_t cyclesPerLine_ = 1;
};

}  // namespace k7m
