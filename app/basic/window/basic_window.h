#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "app/basic/basic_completion.h"
#include "app/basic/editor/code_editor.h"
#include "app/debugger/rule_builder.h"
#include "core/applesoft_vars.h"
#include "host/emulation.h"

namespace k7m {
class Emulator;
}
namespace k7m::host {
class MachineHost;
}

namespace k7m::native {

struct Platform;

// The "Applesoft BASIC" window: edits a program, moves it into and out of the
// 8-bit machine's memory, runs, pauses and steps it, stops it at line,
// statement and condition breakpoints, and shows its variables. The logic
// lives here and in the files beside it; basic_window_draw*.cpp draw.
class BasicWindow {
 public:
  struct Error {
    int line = 0;
    int statement = -1;
    std::string message;
    std::string lineText;
  };

  // A line or statement breakpoint (line 0..63999), or a condition rule
  // (line -1, statement its id).
  struct Breakpoint {
    std::int32_t line = 0;
    std::int32_t statement = -1;
    bool enabled = true;
    std::string condition;
    std::uint32_t hits = 0;
    // The line the machine checks, when the editor has renumbered the
    // statement since the program went into memory; -1: `line` itself;
    // NOT_IN_MEMORY: a line of the editor's that memory does not hold, which
    // the machine does not check. The breakpoint stays on the statement
    // memory holds until the program is written or read again.
    std::int32_t inMemory = -1;
  };
  static constexpr std::int32_t NOT_IN_MEMORY = -2;

  // The machine's BASIC state at the last synchronisation.
  struct Snapshot {
    bool snapshotValid = false;
    bool powered = false;
    bool atPrompt = false;
    bool running = false;
    bool paused = false;
    bool breakHit = false;
    std::uint16_t hitLine = 0;
    int hitRule = -1;
    std::uint16_t currentLine = 0xFFFF;
    std::uint16_t textPointer = 0;
    int statementIndex = 0;
    int statementCount = 1;
  };

  static constexpr float SIDEBAR_MIN = 220.0f;

  BasicWindow(Emulation& emulation, Platform& platform);
  ~BasicWindow();
  BasicWindow(const BasicWindow&) = delete;
  BasicWindow& operator=(const BasicWindow&) = delete;

  // Every frame, shown or not.
  void update(bool shown);
  void take();
  void draw(bool* open);

  // Program transfer and run control.
  bool write();
  bool read();
  void run();
  void startRun();
  void pause();
  void stop();
  void step(bool byLine);

  // Editing.
  void formatNow(bool keepCaretLine);
  void renumberNow();
  bool onKey(ImGuiKey key, bool shift);
  void onTyped(const std::string& typed);
  bool acceptTypedLine(const std::string& line);
  void updateCompletions();
  void acceptCompletion();
  // The word before the caret already reads as the selected candidate.
  bool completionIsTyped() const;
  // The automatic format and completion closing that follow each draw of
  // the editor; `anyWindowHovered` keeps the pop-up open while the mouse is
  // over it.
  void afterEditorDraw(bool anyWindowHovered);

  // Breakpoints and condition rules.
  void toggleBreakpoint(int line, int statement);
  void applyBreakpoints();
  const Breakpoint* breakpointAt(int line, int statement) const;
  bool lineHasBreakpoint(int line) const;
  // The panel's line entry (Return or "+").
  void addFromLineEntry();
  // What the condition editor returned for ruleTarget.
  void applyRuleResult(const std::string& text);
  void removeEntry(std::size_t index);
  std::string entryLabel(const Breakpoint& entry) const;
  // The label as the breakpoints panel shows it: "Line 30 \u2192 20" for one
  // on memory's line 20, "Line 30 (not armed)" for one memory does not hold.
  std::string entryShortLabel(const Breakpoint& entry) const;
  // Where a breakpoint stops, in words, when that is not the editor's line
  // of its number; empty otherwise.
  std::string entryAim(const Breakpoint& entry) const;
  // The toolbar's state pill: what the program does, and where it stands.
  std::string stateText() const;
  std::string lineAsShown(int line) const;

  // Variables.
  void editValue(std::uint16_t address, BasicVarType type, const std::string& text);
  bool valuesEditable() const { return snapshot.running && snapshot.paused; }

  // Files and settings.
  void writeSettings(std::string& out) const;
  void readSetting(const char* line);
  void openFile(const std::string& path);
  void openText(const std::string& path, const std::string& text);
  bool saveTo(const std::string& path);
  bool editorDirty() const;
  void newProgram();

  int textLineFor(int line) const;
  // The line number the machine checks for a breakpoint; -1 for none.
  static int machineLine(const Breakpoint& b) {
    return b.inMemory == NOT_IN_MEMORY ? -1 : b.inMemory >= 0 ? b.inMemory : b.line;
  }
  // The editor row that holds line `line` of the program in memory, as memory
  // has it; -1 when the editor's text does not hold it.
  int rowForMemoryLine(int line) const;
  // The other way: the line of the program in memory that editor row `row`
  // shows; -1 when memory does not hold it.
  int memoryLineAtRow(int row) const;
  // What the heat of editor row `row` is of, where it is not the row's own
  // number: "20 in memory", "not in memory"; empty otherwise.
  std::string rowNote(int row) const;
  void message(const std::string& text, bool isError);
  bool editorEmpty() const;

  // The UI clock in seconds (Dear ImGui's when a context exists) and the
  // settings-changed mark; tests replace both.
  std::function<double()> clock;
  std::function<void()> settingsChanged;

  Emulation& emulation;
  Platform& platform;
  Emulation::FrameRead frameRead;
  bool haveMachine = false;
  bool shown = false;
  CodeEditor editor;
  std::string filePath;
  std::optional<std::string> memoryText;
  // Where the editor's renumbering since the last write or read moved each
  // line of the program in memory (none: nowhere).
  std::optional<std::map<int, int>> renumbered;
  std::uint32_t memoryHash = 0;
  // The program in memory the breakpoints are aimed at: its statements by
  // line number (the token bytes after the number) and its hash. Another
  // program there takes them as the editor's lines again.
  std::map<int, std::string> heldLines;
  std::uint32_t heldHash = 0;
  bool heldKnown = false;
  // What the settings kept of the renumbering, for the program in memory
  // whose hash they name: it stands again if the machine holds that program.
  std::optional<std::uint32_t> keptProgram;
  std::map<int, int> keptRenumbering;
  bool keptChecked = false;
  // The program in memory last found not to be the editor's.
  std::uint32_t unsyncedHash = 0;
  Snapshot snapshot;
  std::uint32_t programHashNow = 0;
  bool stopNoted = false;
  std::uint64_t notedRun = 0;
  bool wasRunning = false;
  bool stepRequested = false;
  std::optional<int> shownLine;
  int shownStatement = -1;
  bool stoppedAtBreakpoint = false;
  std::string statusText;
  int hitIndex = -2;
  double hitTime = -10.0;
  std::optional<Error> error;
  std::vector<Breakpoint> breakpoints;
  RuleBuilder ruleBuilder;
  int ruleTarget = -2;
  char newLineInput[16] = {};
  bool newLineError = false;
  bool trace = true;
  bool heat = false;
  bool heatPushed = false;
  std::map<int, float> heatMap;
  double lastHeat = 0.0;
  std::vector<BasicVariableInfo> variables;
  std::vector<BasicArrayInfo> arrays;
  std::map<std::string, std::string> lastValues;
  std::map<std::string, double> changedAt;
  double lastVariables = -10.0;
  std::set<std::string> expandedArrays;
  std::string editingKey;
  char editBuffer[256] = {};
  int editFocusFrames = 0;
  std::vector<basic::Completion> completions;
  bool completionOpen = false;
  int completionSelected = 0;
  int completionLine = 0;
  int completionFrom = 0;
  int completionTo = 0;
  int lastCaretLine = -1;
  // The line Return numbered, while the caret stays on it (-1 for none),
  // and the number with the spaces Return put after it: a number typed at
  // the start of the line's text takes that number's place.
  int autoNumberedLine = -1;
  std::string autoNumber;
  std::uint64_t formattedVersion = 0;
  bool formatRequested = false;
  bool wasFocused = false;
  std::vector<std::string> savedLines;
  bool restored = false;
  std::uint64_t appliedBuild = 0;
  double lastHashTime = -10.0;
  float sidebarWidth = 300.0f;
  float breakpointsHeight = 200.0f;
  bool confirmNew = false;
  bool confirmRun = false;
  bool confirmOpen = false;
  bool confirmRead = false;
  std::string pendingPath;
  std::string pendingText;
  std::string cleanText;
  // The status bar's count of program lines, for the editor version it was
  // counted at.
  std::uint64_t countedVersion = ~std::uint64_t{0};
  int programLines = 0;
  std::string messageText;
  bool messageIsError = false;
  double messageTime = -10.0;

 private:
  double now() const;
  void markSettings();
  void applyBreakpointsTo(Emulator& machine) const;
  // The token bytes of the statement a breakpoint is aimed at, as memory
  // held it when last looked at; none (any statement under its number)
  // where memory did not hold that line.
  std::optional<std::string> statementAimedAt(const Breakpoint& b) const;
  // Scrolls to the editor's row of line `line` of the program in memory.
  void scrollToNumber(int line);
  // Memory holds the editor's program now: the breakpoints are its lines.
  void programReplaced();
  // The renumbering and the breakpoints' aims the settings kept stand if
  // the machine holds the program they were for.
  void takeKeptRenumbering(const Emulator& machine, std::uint32_t hash);
  // The machine's program, of hash `hash`, looked at: when it is not the
  // one the breakpoints were aimed at, what the editor's renumbering said of
  // that one goes and each breakpoint is the editor's line again.
  void noteMemory(Emulator& machine, std::uint32_t hash);
  void lookAtMemory();
  // The line of the program in memory that the editor's renumbering made
  // line `line`, for a breakpoint put there; -1 for `line` itself.
  int memoryLineOf(int line) const;
  // For a breakpoint on the editor's line `line` with no renumbering: -1
  // where memory's line of that number holds the same statement (or the
  // editor has no such line), otherwise NOT_IN_MEMORY.
  int aimByText(int line) const;
  // After the editor's whole text was replaced: a line breakpoint stays
  // where the new text holds the statement it stops on, under the same
  // number; the others go.
  void keepBreakpointsTheTextHolds(const std::vector<std::string>& before);
  void moveErrorMarker();
  void dropEmptyAutomaticLine();

  // Drawing (basic_window_draw*.cpp).
  void drawToolbar();
  void drawSidebar(float width, float height);
  void drawStatusBar();
  void drawNewConfirm();
  void drawRunConfirm();
  void drawOpenConfirm();
  void drawReadConfirm();
  void drawEditor(float width, float height);
  void drawVariables(float width, float height);
  void drawBreakpoints(float width, float height);
  void drawCompletions();
  void drawValueCell(const std::string& key, BasicVarType type, const std::string& text, std::uint16_t address,
                     ImU32 colour, float left, float right);
  void saveAs();
};

// The FNV-1a hash of the program bytes between TXTTAB and VARTAB.
std::uint32_t programHash(const Emulator& machine);
// Those bytes as a listing, formatted as the editor has it; empty for none.
std::string programListing(const Emulator& machine);
// Each line of the program in memory by number: its token bytes.
std::map<int, std::string> programStatements(const Emulator& machine);
// A line of program text as a write puts it in memory: the token bytes
// after its number.
std::string lineTokens(std::string_view line);

}  // namespace k7m::native
