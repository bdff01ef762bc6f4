#pragma once

#include <imgui.h>

#include <functional>
#include <map>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/debugger/breakpoints.h"
#include "app/debugger/debug_symbols.h"
#include "app/debugger/rule_builder.h"
#include "core/machine_profile.h"
#include "core/soft_switch_catalogue.h"
#include "host/emulation.h"
#include "host/machine_host.h"

namespace k7m::native {

struct Platform;

// Why a paused machine stopped, worked out from its hit records and the
// breakpoint list. Shared by the interface and the emulation thread.
struct StopExplanation {
  bool explained = false;  // the machine was paused and had debug state
  bool temporary = false;
  int index = -1;      // the breakpoint that stopped it, in the list
  int beamIndex = -1;  // the beam breakpoint that stopped it
  // Every breakpoint of the list that stopped it, in the order named: one
  // instruction may meet several.
  std::vector<int> indices;
  std::string text;
  bool letRunOn = false;  // its condition is false: the stop does not stand
};

StopExplanation explainStop(const host::MachineHost& host, const Breakpoints& list, bool wide);

// What the listing says over a line's cycle count.
// What a 65C816 line read with guessed widths says of itself.
inline constexpr const char* GUESSED_WIDTHS =
    "The processor's widths here are not known: this line is read with a guess, as are those its length placed";

struct CycleTipFacts {
  host::CycleCost cost;
  bool asRegistersStand = false;  // the PC's line of a paused machine
  bool wide = false;
  bool heatData = false;
  uint64_t spent = 0;  // cycles counted at the line
  uint64_t total = 0;  // cycles counted everywhere
  bool neverRun = false;
  bool guessed = false;  // the line rests on widths the listing could only guess
};
std::string cycleTip(const CycleTipFacts& facts);
// A listing line's cycle count as its cell shows it; a line that rests on
// guessed widths is marked.
std::string cycleText(const host::CycleCost& cost, bool guessed);

// The engine of the "CPU Debugger" window: snapshots the machine once a frame,
// explains its stops, and drives it (continue, steps, run to).
class CpuDebugger {
 public:
  struct StackEntry {
    uint32_t address = 0;
    uint8_t value = 0;
    uint32_t target = 0;
    bool returnLow = false;
    bool wideReturn = false;
    bool returnHigh = false;  // one of the upper bytes of a return address
  };
  struct Watch {
    std::string expression;
    int32_t value = 0;
    bool changed = false;
  };
  struct Snapshot {
    bool valid = false;
    bool paused = false;
    uint64_t resumeCount = 0;
    host::CpuState cpu;
    std::vector<host::Instruction> lines;
    size_t topIndex = 0;
    std::vector<host::CycleCost> costs;
    std::vector<uint32_t> profiled;
    std::vector<uint8_t> executed;
    bool heatShown = false;
    bool cycleCounts = false;
    bool hasMachine = false;
    int32_t selectionInstructions = 0;
    uint32_t selectionMinCycles = 0;
    uint32_t selectionMaxCycles = 0;
    bool selectionBlockMove = false;
    uint64_t selectionProfiled = 0;
    host::Instruction current;
    uint32_t effectiveAddress = 0;
    uint16_t effectiveValue = 0;
    uint8_t effectiveBytes = 1;
    bool effectivePresent = false;
    bool isBranch = false;
    bool branchTaken = false;
    std::vector<StackEntry> stack;
    std::vector<int32_t> watchValues;
    std::vector<std::string> watchErrors;  // why a watch has no value; empty when it has one
    uint64_t traceCount = 0;
    bool tracing = false;
  };

  CpuDebugger(Emulation& emulation, Platform& platform, Breakpoints& breakpoints);
  ~CpuDebugger();
  CpuDebugger(const CpuDebugger&) = delete;
  CpuDebugger& operator=(const CpuDebugger&) = delete;

  void setMachine(const MachineProfile& profile);
  void update();
  // Arms the list in the machine, with the emulation thread's copy of it
  // taken in the same hold: a stop the machine makes by the list it has is
  // never judged by the one before. Only with the machine lock held.
  void arm(host::MachineHost& host);
  void beamOnScreen(bool enabled, float& x, float& y) const;
  void draw(bool* open);
  void writeSettings(std::string& out) const;
  bool readSetting(const char* line);

  // Run control. A machine that is off runs nothing: the steps are refused
  // with STEP_WHILE_OFF as the status.
  static constexpr const char* STEP_WHILE_OFF = "The machine is off: switch it on to step";
  // The status of a machine that is off.
  static constexpr const char* MACHINE_OFF = "Off";
  // What the console's g and until say on a machine that is off.
  static constexpr const char* RUN_WHILE_OFF = "The machine is off: switch it on to run";
  // What the toolbar's status pill shows: its text, its colour and whether
  // its dot pulses (only while the machine runs).
  struct StatusPill {
    enum Colour : uint8_t { Running, AtBreakpoint, Paused, Off };
    std::string text;
    Colour colour = Running;
    bool pulses = false;
  };
  StatusPill statusPill() const;
  void continueOrPause();
  void stepInto();
  void stepOver();
  void stepOut();
  void runTo(uint32_t address);
  void setPC(uint32_t address);
  void stopped(const std::string& text);

  // Listing targets.
  void goTo(uint32_t address);
  void showInListing(uint32_t address);
  void navigate(uint32_t address);
  void back();
  void forward();

  bool addBreakpoint(Breakpoint::Kind kind, uint32_t start, uint32_t end);
  int beamCount() const;
  // Symbols for every model, or for the one given (a project's).
  size_t importSymbols(const std::string& text, const std::string& forModel = {});

  std::string formatAddress(uint32_t address) const;
  // A return address on the stack, with the routine it returns into.
  std::string returnNote(const StackEntry& entry) const;
  uint32_t addressMask() const { return wide ? 0xFFFFFF : 0xFFFF; }
  std::optional<uint32_t> resolve(const std::string& text) const { return symbols.resolve(text, addressMask()); }
  void toggleBookmark(uint32_t address);

  // Called whenever something that is saved changed.
  std::function<void()> settingsChanged;

  Emulation& emulation;
  Emulation::FrameRead frameRead;
  Platform& platform;
  const MachineProfile* profile = nullptr;
  bool wide = false;
  Snapshot snap;
  DebugSymbols symbols;
  Breakpoints& breakpoints;
  std::vector<SoftSwitchInfo> switches;
  std::vector<Watch> watches;
  bool follow = true;
  uint32_t top = 0;
  uint32_t gotoTarget = 0;
  bool gotoPending = false;
  int32_t scrollRows = 0;
  int32_t rows = 40;
  float scrollOffset = 0.0f;
  uint32_t restoreTop = 0;
  bool restorePending = false;
  std::vector<uint32_t> backStack;
  std::vector<uint32_t> forwardStack;
  bool heat = false;
  bool clearHeat = false;
  uint32_t totalsCountdown = 0;
  uint32_t hottest = 0;
  uint64_t totalProfiled = 0;
  uint32_t rangeAnchor = 0;
  bool rangeActive = false;
  uint32_t selected = 0;
  bool hasSelected = false;
  std::vector<uint32_t> bookmarks;
  std::string status = "Running";
  int32_t stopSerial = 0;
  uint64_t stopResume = ~uint64_t(0);
  // The stop of the BASIC window's last put off for a frame: the window
  // lets some of its stops go at once (a condition that is false, a step
  // that ran to the prompt), and those are not the debugger's to tell.
  uint64_t basicStopPutOff = ~uint64_t(0);
  // The last stop was the BASIC window's (a BASIC breakpoint or step).
  bool basicStop = false;
  int32_t stopBreakpointId = 0;
  int32_t stopBeamId = 0;
  uint64_t previousCycles = 0;
  host::CpuState previousCpu;
  host::CpuState currentCpu;
  bool haveCpu = false;
  double stopTime = -10.0;
  bool bringForward = false;  // a stop the machine made: show the window in front
  int32_t panelTab = 0;
  float panelHeight = 230.0f;
  bool panelFolded = false;

  // Window input state.
  int32_t editing = -1;
  bool editFocus = false;
  char editText[16] = {};
  int32_t newKind = 0;
  char addressText[64] = {};
  bool addressFailed = false;
  char watchText[96] = {};
  BeamMode beamMode = BeamMode::Line;
  int32_t beamLineInput = 192;
  int32_t beamColumnInput = 0;
  uint32_t ruleTarget = 0;
  RuleBuilder ruleBuilder;
  uint32_t editingCondition = 0;
  char gotoText[64] = {};
  bool gotoFailed = false;
  std::string importMessage;
  int32_t editKind = 1;
  uint32_t editAddress = 0;
  char editBuffer[128] = {};
  bool editOpen = false;
  uint32_t menuAddress = 0;
  bool scrollDragging = false;
  float scrollGrab = 0.0f;
  std::map<uint32_t, std::string> conditionTexts;
  // Where the listing drew each instruction row in the last frame (address,
  // top), and its left edge: for placing clicks and pop-ups over a line.
  std::vector<std::pair<uint32_t, float>> rowPositions;
  float listingLeft = 0.0f;
  float listingRowHeight = 0.0f;

  // The operand with addresses replaced by symbol names. `x` is the X
  // register the line runs with, when known: a slot card's registers are
  // reached at $C080-$C08F plus the slot times 16 in X.
  std::string symbolised(const host::Instruction& line, bool* substituted = nullptr,
                         std::optional<uint16_t> x = std::nullopt) const;
  void importSymbolFile(const std::string& path);
  void openRuleBuilder(size_t index);

  // The trace tab's rows, at most this many, the newest last.
  static constexpr size_t TRACE_ROWS = 100000;
  // One row of the trace tab, its columns as drawn.
  struct TraceRow {
    std::string cycle, address, mnemonic, operand, registers, flags;
    bool named = false;  // a name stands in the operand
  };
  TraceRow traceRow(const host::TraceLine& line) const;
  // The trace as the tab shows it, a line to each instruction, its columns
  // kept: of these lines, and of the machine's trace as it stands.
  std::string traceText(const std::vector<host::TraceLine>& lines) const;
  std::string traceText() const;
  // The tab's Copy and Save…, and what the last of them did.
  void copyTrace();
  void saveTrace();
  std::string traceMessage;
  bool traceFailed = false;

 private:
  // What the emulation thread needs to let a false condition run on while
  // the interface is not drawing: a copy of the list, taken under the lock.
  struct EmulationSide {
    Breakpoints mirror;
    bool wide = false;
    uint64_t judgedResume = ~uint64_t(0);
  };

  void take();
  void takeFrom(host::MachineHost& host);
  // The emulation thread's copy of the list, the conditions as the machine has them.
  void mirrorList();
  // The symbols' data ranges handed to the machine, and the symbols and
  // the machine's build noted as seen.
  void copyDataRegions(host::MachineHost& host);
  // A machine built anew (another model or memory size): its debug state
  // takes the whole list, and no stop of the old machine is its own. Only
  // with the emulation's machine lock held.
  void machineBuilt();
  void handleStop(host::MachineHost& host);
  std::vector<host::Instruction> linesAround(host::MachineHost& host, uint32_t address, int before, int count) const;
  void markSettings();
  // Step over and step out: pause, let the machine arm its stop and run.
  void runStep(void (host::MachineHost::*step)());
  bool refuseStepWhileOff();
  uint64_t liveResumeCount(host::MachineHost& host) const;

  void drawToolbar();
  void drawSidebar(float width);
  void drawListingHeader(float width);
  void drawListing(ImVec2 size);
  void drawLineMenu();
  void drawPanel(float height);
  void drawBreakpoints();
  void drawWatches();
  void drawBeams();
  void drawTrace();
  void drawLabelEditor();

  uint64_t symbolsVersionSeen = ~uint64_t(0);
  uint64_t buildCountSeen = ~uint64_t(0);
  std::shared_ptr<EmulationSide> emulationSide;
  uint64_t chunkListener = 0;
};

}  // namespace k7m::native
