/*
 * Keeps a BASIC editor in step with the program an emulated machine holds in memory. `update`
 * restores the saved text once and then calls `take`, which reads the machine inside the callback
 * given to `readEveryFrame` and afterwards turns the snapshot into the line shown. Breakpoints and
 * row notes depend on matching a line in memory with an editor row; rowForMemoryLine does that,
 * and memoryLineAtRow, rowNote and scrollToNumber build on it. Flags kept from one call to the
 * next, such as `stopNoted` and `wasRunning`, tell a new stop or the end of a run from one already
 * seen.
 */
#include "app/basic/window/basic_window.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include <imgui_internal.h>

#include "app/basic/basic_format.h"
#include "app/basic/basic_lines.h"
#include "app/basic/basic_reference.h"
#include "app/basic/basic_text.h"
#include "app/basic/basic_tokenizer.h"
#include "app/basic/window/basic_window_model.h"
#include "app/platform/file_helpers.h"
#include "app/platform/platform.h"
#include "core/machine/emulator.h"
#include "core/mmu.h"
#include "host/emulation.h"

namespace k7m::native {

namespace {

constexpr std::uint16_t TXTTAB = 0x67;
// Applesoft's variables begin after the program, so both readers below take this word as the
// program's end.
constexpr std::uint16_t VARTAB = 0x69;
// Where a write puts the program, and Applesoft keeps it.
constexpr std::uint16_t PROGRAM_START = 0x0801;
// Heat rows the machine reports at most; a program has far fewer lines.
constexpr std::int32_t MAX_HEAT_LINES = 8192;

std::uint16_t ramWord(const Emulator& machine, std::uint16_t address) {
  const MMU& mmu = machine.mmu();
  return static_cast<std::uint16_t>(mmu.readRAM(address, false) |
                                    (mmu.readRAM(static_cast<std::uint16_t>(address + 1), false) << 8));
}

std::int64_t steadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::uint32_t programHash(const Emulator& machine) {
  const std::uint16_t start = ramWord(machine, TXTTAB);
  const std::uint16_t end = ramWord(machine, VARTAB);
  std::vector<std::uint8_t> bytes;
  // An end in page $C0 or above is no program end in RAM, so nothing is read and the result is the
  // fingerprint of no bytes, the same as when start and end are equal.
  if ((end >> 8) < 0xC0) {
    for (std::uint32_t a = start; a < end; ++a)
      bytes.push_back(machine.mmu().readRAM(static_cast<std::uint16_t>(a), false));
  }
  return fingerprint(bytes.data(), bytes.size());
}

std::map<int, std::string> programStatements(const Emulator& machine) {
  std::map<int, std::string> lines;
  const std::uint16_t end = ramWord(machine, VARTAB);
  if ((end >> 8) >= 0xC0) return lines;
  // Applesoft's own walk: a link to the next line, the number, the tokens
  // and $00; the link of the end marker is $0000.
  for (std::uint32_t at = ramWord(machine, TXTTAB); at + 4 <= end;) {
    const std::uint16_t link = ramWord(machine, static_cast<std::uint16_t>(at));
    // The link must point further up than the line it stands in, or garbage in memory could make
    // the walk loop. From 0x0801 a link of 0x080A is followed, with the line number at 0x0803 and
    // the tokens from 0x0805.
    if ((link >> 8) == 0 || link <= at) break;
    std::string tokens;
    for (std::uint32_t a = at + 4; a < end; ++a) {
      const std::uint8_t byte = machine.mmu().readRAM(static_cast<std::uint16_t>(a), false);
      if (byte == 0) break;
      tokens += static_cast<char>(byte);
    }
    lines.emplace(ramWord(machine, static_cast<std::uint16_t>(at + 2)), std::move(tokens));
    at = link;
  }
  return lines;
}

std::string lineTokens(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  while (at < line.size() && basic::isDigit(line[at])) ++at;
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  // The number and the blanks around it are gone by now, so that the result can be compared with
  // what programStatements reads from memory: "10 HOME" gives the tokens of "HOME".
  const std::vector<std::uint8_t> bytes = tokenizeLine(line.substr(at), buildKeywordList());
  return std::string(bytes.begin(), bytes.end());
}

BasicWindow::BasicWindow(Emulation& emulationRef, Platform& platformRef)
    : emulation(emulationRef), platform(platformRef) {
  editor.controlToText = [](std::uint8_t byte) { return basic::byteText(byte); };
}

BasicWindow::~BasicWindow() = default;

double BasicWindow::now() const {
  // The three clocks count from different starts, so times kept from one must not be compared with
  // times from another. The last serves calls made without a Dear ImGui context.
  if (clock) return clock();
  if (ImGui::GetCurrentContext() != nullptr) return ImGui::GetTime();
  return static_cast<double>(steadyNanoseconds()) / 1e9;
}

void BasicWindow::markSettings() {
  if (settingsChanged) {
    settingsChanged();
  } else if (ImGui::GetCurrentContext() != nullptr) {
    ImGui::MarkIniSettingsDirty();
  }
}

void BasicWindow::message(const std::string& text, bool isError) {
  messageText = text;
  messageIsError = isError;
  messageTime = now();
}

bool BasicWindow::editorEmpty() const { return editor.lines.size() == 1 && editor.lines[0].empty(); }

int BasicWindow::textLineFor(int line) const {
  // The first row wins when two bear the same number; rows without a number do not match.
  for (std::size_t i = 0; i < editor.lines.size(); ++i) {
    if (basic::lineNumber(editor.lines[i]) == line) return static_cast<int>(i);
  }
  return -1;
}

namespace {

// A line's statements with the numbers left out (a renumbering rewrites the
// lines a GOTO names) and the spaces, which formatting moves.
std::string shapeOf(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size() && (line[at] == ' ' || (line[at] >= '0' && line[at] <= '9'))) ++at;
  std::string shape;
  for (; at < line.size(); ++at)
    if (line[at] != ' ' && (line[at] < '0' || line[at] > '9')) shape += line[at];
  return shape;
}

}  // namespace

// Finds the editor row that holds a line of the program in memory, or -1 when the number is absent
// or the statements are found to differ. `renumbered` maps numbers in memory to those in the
// editor. With no renumbering and `heldLines` known, tokens are compared; otherwise the shape
// against `memoryText`, and without such a text the number alone decides.
int BasicWindow::rowForMemoryLine(int line) const {
  int number = line;
  if (renumbered) {
    const auto moved = renumbered->find(line);
    if (moved == renumbered->end()) return -1;
    number = moved->second;
  }
  const int row = textLineFor(number);
  if (row >= 0 && !renumbered && heldKnown) {
    const auto held = heldLines.find(line);
    return held != heldLines.end() && held->second == lineTokens(editor.lines[static_cast<std::size_t>(row)]) ? row
                                                                                                              : -1;
  }
  if (row < 0 || !memoryText) return row;
  std::string_view text = *memoryText;
  while (!text.empty()) {
    // The last line may lack its newline: `find` then gives npos, cut to the size, and the prefix
    // removed stays within the text. For "20 END" both come to 6.
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view held = text.substr(0, end);
    if (basic::lineNumber(held) == line)
      return shapeOf(held) == shapeOf(editor.lines[static_cast<std::size_t>(row)]) ? row : -1;
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return -1;
}

int BasicWindow::memoryLineAtRow(int row) const {
  if (row < 0 || static_cast<std::size_t>(row) >= editor.lines.size()) return -1;
  const std::optional<std::int32_t> number = basic::lineNumber(editor.lines[static_cast<std::size_t>(row)]);
  if (!number) return -1;
  int line = *number;
  if (renumbered) {
    const auto moved = std::find_if(renumbered->begin(), renumbered->end(),
                                    [&](const auto& held) { return held.second == *number; });
    if (moved == renumbered->end()) return -1;
    line = moved->first;
  }
  // Going back from the number to a row must end where it began. That turns away a second row with
  // the same number, and a row whose statements rowForMemoryLine finds changed.
  return rowForMemoryLine(line) == row ? line : -1;
}

std::string BasicWindow::rowNote(int row) const {
  const std::optional<std::int32_t> number =
      row >= 0 && static_cast<std::size_t>(row) < editor.lines.size()
          ? basic::lineNumber(editor.lines[static_cast<std::size_t>(row)])
          : std::nullopt;
  if (!number) return {};
  const int held = memoryLineAtRow(row);
  if (held < 0) return "not in memory";
  // With 10 renumbered to 100 in the editor but still 10 in memory, the row of 100 gets "10 in
  // memory".
  return held == *number ? std::string() : std::to_string(held) + " in memory";
}

void BasicWindow::scrollToNumber(int line) {
  const int row = rowForMemoryLine(line);
  if (row >= 0) editor.scrollToLine(row);
}

void BasicWindow::update(bool isShown) {
  shown = isShown;
  if (!restored) {
    std::string text;
    for (std::size_t i = 0; i < savedLines.size(); ++i) {
      if (i > 0) text += '\n';
      text += savedLines[i];
    }
    editor.setText(text);
    // Read after setText, so that restoring the text is not taken for an edit made since the last
    // formatting.
    formattedVersion = editor.version;
    savedLines.clear();
    restored = true;
  }
  take();
}

void BasicWindow::take() {
  // Hidden and without breakpoints there is nothing to watch. Clearing both flags means a stop
  // still standing at the next look counts as new, and a program's end in between is not reported.
  if (!shown && breakpoints.empty()) {
    stopNoted = false;
    wasRunning = false;
    return;
  }
  const double t = now();
  // The callback fills these locals and sets `complete` at its very end. Without a machine it
  // stays false, and the snapshot and stop flags of the earlier call are left as they were.
  Snapshot s;
  std::optional<std::uint32_t> newHash;
  bool complete = false;
  std::uint64_t run = 0;
  emulation.readEveryFrame(frameRead, [&](host::MachineHost& host) {
    haveMachine = host.emulator != nullptr;
    if (!haveMachine) return;
    Emulator& machine = *host.emulator;

    if (host.buildCount != appliedBuild) {
      appliedBuild = host.buildCount;
      // A machine built anew holds another program than the one the
      // breakpoints were aimed at, unless it was put back as it was.
      noteMemory(machine, programHash(machine));
      applyBreakpointsTo(machine);
      heatPushed = false;
    }
    if (heat != heatPushed) {
      machine.basicHeatMapEnabled = heat;
      if (!heat) machine.basicHeatMap.clear();
      heatPushed = heat;
    }

    s.snapshotValid = true;
    s.powered = emulation.powered.load();
    s.atPrompt = machine.isAtBasicPrompt();
    s.running = machine.basicRunArmed;
    s.paused = host.isPaused();
    s.breakHit = machine.basicBreakHit;
    s.hitLine = machine.basicHitLine;
    s.hitRule = machine.basicHitRuleId;
    s.currentLine = ramWord(machine, Emulator::APPLESOFT_CURLIN);
    s.textPointer = machine.getBasicTxtptr();
    // A stop at another resume count is another stop, though none was seen
    // running between them (a state loaded over a stop).
    run = machine.debug().runCount;
    const bool newStop = s.breakHit && s.paused && (!stopNoted || run != notedRun);
    const bool loadedStop = machine.debug().stopLoadedAt == run;

    // Looked at while a program runs too: it may have loaded and run
    // another (CHAIN, RUN from DOS) or come from a state, and the
    // breakpoints are aimed at what memory holds; a running program may be
    // all a resumed machine ever does. A stop is told against the program
    // that stopped.
    if (t - lastHashTime > 0.5 || newStop) {
      newHash = programHash(machine);
      lastHashTime = t;
      noteMemory(machine, *newHash);
    }

    // Applesoft puts $FF in the high byte of the current line outside a program. Its highest line
    // number, 63999, is 0xF9FF, so no real line is shut out.
    if ((s.currentLine >> 8) != 0xFF && (newStop || shown)) {
      s.statementIndex = static_cast<int>(machine.getBasicStatementIndexForLine(s.currentLine, s.textPointer));
      s.statementCount = static_cast<int>(machine.getBasicStatementCountForLine(s.currentLine));
    }

    if (newStop) {
      // Taken and cleared at once, so that a request labels one stop and a later breakpoint is not
      // called a step.
      const bool requested = stepRequested;
      stepRequested = false;
      int found = -1;
      if (s.hitRule < 0) {
        // The statement's own entry before the whole line's; of the two, one
        // whose condition holds, as the machine stopped only for such.
        const auto entryAt = [&](int statement, bool holding) {
          for (std::size_t i = 0; i < breakpoints.size(); ++i) {
            const Breakpoint& b = breakpoints[i];
            if (b.line < 0 || machineLine(b) != s.hitLine || b.statement != statement || !b.enabled) continue;
            if (!holding || b.condition.empty() || host.evaluateCondition(b.condition)) return static_cast<int>(i);
          }
          return -1;
        };
        // Four searches at most: this statement, then the whole line (-1), with the condition
        // holding, then the same two without asking the condition. If the entry for statement 1
        // has a condition that fails and the whole line's has none, the first search finds nothing
        // and the second the line's entry.
        for (const bool holding : {true, false}) {
          if (found < 0) found = entryAt(s.statementIndex, holding);
          if (found < 0) found = entryAt(-1, holding);
        }
      } else {
        // A rule has a negative `line` and keeps its number in `statement`.
        for (std::size_t i = 0; i < breakpoints.size(); ++i) {
          if (breakpoints[i].line < 0 && breakpoints[i].statement == s.hitRule) found = static_cast<int>(i);
        }
      }
      if (requested) {
        statusText = statusText == "Pausing" ? "Paused" : "Step";
        stoppedAtBreakpoint = false;
      } else if (found >= 0) {
        // The machine stopped only where the entry's condition held.
        Breakpoint& entry = breakpoints[static_cast<std::size_t>(found)];
        statusText = entry.line < 0 ? "Rule" : "Breakpoint";
        // A stop that came in with a loaded state is shown but adds no hit.
        if (!loadedStop) ++entry.hits;
        hitIndex = found;
        hitTime = t;
        stoppedAtBreakpoint = true;
      } else {
        statusText = "Breakpoint";
        stoppedAtBreakpoint = true;
      }
      shownLine = s.hitLine;
      shownStatement = s.statementIndex;
      scrollToNumber(s.hitLine);
      if (rowForMemoryLine(s.hitLine) < 0)
        message("Stopped on line " + std::to_string(s.hitLine) +
                    " of the program in memory, which the editor's text does not hold: write the program to run "
                    "the editor's",
                false);
    }

    if (wasRunning && !s.running) {
      if (machine.basicErrorSeen) {
        Error e;
        e.line = machine.basicErrorLine;
        e.statement = static_cast<int>(
            machine.getBasicStatementIndexForLine(machine.basicErrorLine, machine.basicErrorTextPointer));
        e.message = basic::errorMessage(machine.basicErrorCode);
        const int row = textLineFor(e.line);
        if (row >= 0) {
          e.lineText = editor.lines[static_cast<std::size_t>(row)];
          editor.scrollToLine(row);
        }
        error = e;
        // Cleared so that the same error is not reported again at the end of the next run.
        machine.basicErrorSeen = false;
      }
      // The program's end lets the machine go on at the prompt, unless the
      // machine stopped for the CPU debugger in the same chunk: that stop is
      // not BASIC's to cancel.
      const bool debuggerStop = s.paused && !s.breakHit;
      if (!debuggerStop) {
        host.setPaused(false);
        machine.clearBasicBreakpointHit();
        s.paused = false;
      }
      s.breakHit = false;
      stepRequested = false;
    }

    if (shown) {
      if (s.running && heat && !s.paused && t - lastHeat > 0.1) {
        std::vector<std::uint16_t> lines(MAX_HEAT_LINES);
        std::vector<std::uint32_t> counts(MAX_HEAT_LINES);
        const std::int32_t n = machine.getBasicHeatMapData(lines.data(), counts.data(), MAX_HEAT_LINES);
        std::uint32_t largest = 1;
        for (std::int32_t i = 0; i < n; ++i) largest = std::max(largest, counts[static_cast<std::size_t>(i)]);
        for (auto& [line, value] : heatMap) value *= 0.92f;
        // The logarithm keeps rarely run lines visible: with a largest count of 1000, a count of
        // 10 gives 2.40 / 6.91 = 0.35. `largest` starts at 1, so this is not zero. A line no
        // longer reported fades from 1 to below 0.005 in 64 samples.
        const float denominator = std::log1p(static_cast<float>(largest));
        for (std::int32_t i = 0; i < n; ++i) {
          const float value = std::log1p(static_cast<float>(counts[static_cast<std::size_t>(i)])) / denominator;
          float& slot = heatMap[lines[static_cast<std::size_t>(i)]];
          slot = std::max(slot, value);
        }
        std::erase_if(heatMap, [](const auto& entry) { return entry.second < 0.005f; });
        lastHeat = t;
      }
      const double period = s.running && !s.paused ? 0.12 : 0.5;
      if (s.powered && t - lastVariables > period) {
        lastVariables = t;
        const ApplesoftVarReader::ReadFn peek = [&machine](std::uint16_t a) { return machine.peekMemory(a); };
        // A line being typed at the prompt leaves the tables as they are.
        const bool idle = s.atPrompt || machine.isInBasicLineInput();
        // When no program runs and BASIC is not waiting for a line, or the tables are not valid,
        // the lists are emptied instead of showing stale values.
        if ((s.running || idle) && ApplesoftVarReader::tablesValid(peek)) {
          variables = ApplesoftVarReader::readVariables(peek);
          arrays = ApplesoftVarReader::readArrays(peek);
        } else {
          variables.clear();
          arrays.clear();
        }
        auto note = [this, t](const std::string& key, const std::string& text) {
          // A value seen for the first time is stored but not marked as changed.
          auto found = lastValues.find(key);
          if (found != lastValues.end() && found->second != text) changedAt[key] = t;
          lastValues[key] = text;
        };
        for (const BasicVariableInfo& v : variables)
          note(v.name, basicwin::valueText(v.type, v.intValue, v.realValue, v.stringValue, false));
        for (const BasicArrayInfo& a : arrays) {
          // Elements of collapsed arrays are left out, which spares building their texts. Element
          // 3 of an array named A is kept under "A#3".
          if (!expandedArrays.contains(a.name)) continue;
          for (std::int32_t i = 0; i < a.elementCount; ++i)
            note(a.name + "#" + std::to_string(i), basicwin::elementText(a, static_cast<std::size_t>(i), false));
        }
      }
    }
    complete = true;
  });
  if (!complete) return;

  stopNoted = s.paused && s.breakHit;
  notedRun = run;
  wasRunning = s.running;
  snapshot = s;
  if (newHash) programHashNow = *newHash;
  // The editor's program may be the one memory holds already (a machine
  // resumed as it was left, or a state loaded): the same bytes as its write.
  if (newHash && !memoryText && *newHash != unsyncedHash) {
    // Remembers the hash tried, so that tokenising the whole text is not repeated until memory
    // changes.
    unsyncedHash = *newHash;
    const std::string text = editor.text();
    const BasicProgramImage image = tokenizeBasicProgram(basic::format(text).c_str(), PROGRAM_START);
    // An editor without program lines must not pass for a match with an empty program.
    if (image.lineCount > 0 && fingerprint(image.bytes.data(), image.bytes.size()) == *newHash) {
      memoryText = text;
      memoryHash = *newHash;
    }
  }

  if (s.running && s.paused) {
    // Stopped outside a program line, the line shown before is left standing.
    if (s.currentLine >= 0xFF00) return;
    shownLine = s.currentLine;
    shownStatement = s.statementCount < 2 ? -1 : s.statementIndex;
  } else if (!s.running) {
    shownLine.reset();
    shownStatement = -1;
    stoppedAtBreakpoint = false;
  } else {
    stoppedAtBreakpoint = false;
    shownStatement = -1;
    if (trace && s.currentLine < 0xFF00) {
      // Scrolls on a change of line alone, so the view is not pulled back while one line goes on
      // running.
      if (shownLine != static_cast<int>(s.currentLine)) {
        shownLine = s.currentLine;
        scrollToNumber(s.currentLine);
      }
    } else {
      shownLine.reset();
    }
  }
}

}  // namespace k7m::native
