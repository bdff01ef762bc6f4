#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/debugger/breakpoints.h"
#include "app/debugger/console_command.h"
#include "app/debugger/navigator.h"
#include "core/machine_profile.h"
#include "core/soft_switch_catalogue.h"
#include "host/machine_host.h"

namespace k7m::native {

class CpuDebugger;
class DebugSymbols;
class Emulation;

// What Tab does to the input line: the new text and cursor, and the
// candidates to show when there is more than one.
struct Completion {
  std::string text;
  int cursor = 0;
  std::vector<std::string> candidates;
};

// Tab completion of the word before `cursor`: command names for the first
// word, labels and built-in names after it.
Completion completeConsoleInput(const std::string& text, int cursor, const DebugSymbols& symbols);

// The debugger's "Console": a monitor-like transcript above a one-line input.
class ConsoleWindow {
 public:
  struct Line {
    enum Style : uint32_t { Input = 0, Output = 1, Error = 2, Note = 3, Event = 4 };
    std::string text;
    Style style = Output;
    std::optional<uint32_t> address;
  };
  struct PendingGo {
    uint32_t returnPc = 0;
    uint32_t target = 0;
    host::CpuState before;
    bool resume = false;
  };
  // A g's routine that came back: the registers it left, before A, X, Y and
  // P were put back, and the resume count the machine stood at then.
  struct GoReturn {
    uint32_t target = 0;
    host::CpuState left;
    uint64_t stoppedAt = 0;
  };
  // What a g in progress shares with the emulation thread, which puts the
  // registers back and lets a machine that was running go on as soon as the
  // routine returns, without waiting for a frame the interface may never
  // draw. Read and written only under the machine lock.
  struct GoSide {
    std::optional<PendingGo> pending;
    std::optional<GoReturn> returned;
    uint64_t judgedResume = ~uint64_t(0);
  };

  static constexpr size_t MAX_LINES = 4000;
  static constexpr size_t MAX_HISTORY = 200;
  static constexpr size_t SAVED_HISTORY = 100;
  // A fill touches at most this many bytes per hold of the machine lock.
  static constexpr uint32_t FILL_SLICE = 65536;

  // Addresses in the transcript are links the navigator shows in the debugger.
  ConsoleWindow(Emulation& emulation, CpuDebugger& debugger, Breakpoints& breakpoints, Navigator& navigator);
  ~ConsoleWindow();
  ConsoleWindow(const ConsoleWindow&) = delete;
  ConsoleWindow& operator=(const ConsoleWindow&) = delete;

  void setMachine(const MachineProfile& profile);
  void update();
  void draw(bool* open);
  void run(const std::string& line);
  void execute(const ConsoleCommand& command);
  void print(const std::string& text, Line::Style style, std::optional<uint32_t> address = std::nullopt);
  std::string formatAddress(uint32_t a) const;
  std::optional<uint32_t> address(const std::string& text, uint32_t limit = 0) const;
  // Says why the text names no address: a name of several places, else none.
  void noAddress(const std::string& text);
  std::optional<int32_t> value(const std::string& text) const;
  void applyBreakpoints();
  // Tells of breakpoints whose name the symbols no longer have, by id.
  void namesLost(const std::vector<uint32_t>& ids);

  // Input history, as the arrow keys walk it: the text to show, or nothing
  // when the input stays as it is.
  std::optional<std::string> historyUp(const std::string& current);
  std::optional<std::string> historyDown(const std::string& current);

  void writeSettings(std::string& out) const;
  void readSetting(const char* line);

  // Called whenever something that is saved changed.
  std::function<void()> settingsChanged;

  Emulation& emulation;
  CpuDebugger& debugger;
  Breakpoints& breakpoints;
  Navigator& navigator;
  const MachineProfile* profile = nullptr;
  bool wide = false;
  std::vector<SoftSwitchInfo> switches;
  std::deque<Line> lines;
  // Lines printed since the start; the wrapped rows of the output as last
  // worked out, for that count and width.
  uint64_t printed = 0;
  struct OutputRow {
    size_t line;
    uint32_t begin, end;
  };
  std::vector<OutputRow> rows;
  float rowsWidth = -1.0f;
  uint64_t rowsPrinted = ~uint64_t(0);
  bool scrollToEnd = false;
  char input[512] = {};
  bool focusInput = true;
  // The window had the keyboard when last drawn.
  bool wasFocused = false;
  // Frames the input line may still take to take the keyboard it was handed.
  int inputFocusFrames = 0;
  bool linkClicked = false;
  std::vector<std::string> history;
  int32_t historyPos = -1;
  std::string savedInput;
  int32_t lastStopSerial = 0;
  std::shared_ptr<GoSide> goSide = std::make_shared<GoSide>();
  // The resume count of the last routine told as come back: the stop the
  // debugger tells there is that return, told already.
  uint64_t toldReturnAt = ~uint64_t(0);
  // A g was given whose return is still to be told.
  bool goInProgress = false;
  // A bp refused for a breakpoint set there already with another condition:
  // the question whether to give that one the condition typed.
  struct ConditionReplacement {
    uint32_t id = 0;
    std::string condition;
    bool ask = false;  // the question is still to be opened
    uint64_t refusal = 0;  // the count of lines printed with the refusal
  };
  std::optional<ConditionReplacement> replacing;
  void replaceCondition();

 private:
  void markSettings();
  void help(const std::string& topic);
  void memory(const ConsoleCommand& command);
  void writeOrFill(const ConsoleCommand& command);
  void dump(uint32_t from, uint32_t to);
  void list(std::optional<uint32_t> start, int count);
  void printInstruction(const host::Instruction& ins, bool atPc);
  bool go(uint32_t a);
  void returnedFromGo(const GoReturn& done);
  void registers();
  void printRegisters(const host::CpuState& c);
  void setRegisters(const ConsoleCommand& command);
  void breakpoint(const ConsoleCommand& command);
  void alreadySet(const Breakpoint& typed);
  void drawReplaceQuestion();
  void listBreakpoints();
  void printBreakpoint(size_t index);
  std::string describe(const Breakpoint& bp) const;
  void editBreakpoints(const ConsoleCommand& command);
  void symbol(const std::string& text);
  void stack();
  void trace(int count);
  void find(const ConsoleCommand& command);
  uint32_t limit() const { return wide ? 0xFFFFFF : 0xFFFF; }

  uint64_t chunkListener = 0;
};

}  // namespace k7m::native
