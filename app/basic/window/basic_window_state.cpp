// Breakpoints and rules, variable edits, files and the settings lines.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <cstdio>
#include <cstring>
#include <utility>

#include "app/basic/basic_lines.h"
#include "app/basic/basic_text.h"
#include "app/basic/basic_values.h"
#include "app/basic/window/basic_window.h"
#include "app/basic/window/basic_window_model.h"
#include "app/platform/file_helpers.h"
#include "core/machine/emulator.h"
#include "host/emulation.h"

namespace k7m::native {

namespace {

// Keeps the breakpoint list in step with both the editor's text and the program in memory, whose
// line numbers may differ, and also handles variable edits, settings and program files. An entry
// with a negative line is a condition rule, and its statement field is then the rule's id. For the
// others, inMemory is -1 when memory uses the same number, NOT_IN_MEMORY when it lacks the
// statement, or else memory's own number. heldLines caches memory's statements for the program
// whose hash is heldHash; noteMemory() refreshes it and must run before a new entry is aimed.
// Toggling, adding and removing entries end in applyBreakpoints(), which re-arms the machine and
// marks the settings for saving.
bool byLineThenStatement(const BasicWindow::Breakpoint& a, const BasicWindow::Breakpoint& b) {
  return a.line != b.line ? a.line < b.line : a.statement < b.statement;
}

// A program file is text; nothing larger is taken into the editor.
constexpr std::size_t MAX_PROGRAM_FILE = 4u << 20;

}  // namespace

// Gives nothing when the breakpoint has no line in memory, when memory has not been looked at yet,
// or when the held program lacks that line.
std::optional<std::string> BasicWindow::statementAimedAt(const Breakpoint& b) const {
  const int line = machineLine(b);
  if (line < 0) return std::nullopt;
  const auto held = heldKnown ? heldLines.find(line) : heldLines.end();
  if (held == heldLines.end()) return std::nullopt;
  return held->second;
}

// Rebuilds the machine's lists from nothing, so entries removed or disabled in the window
// disappear there too. It takes the machine directly, so the caller must already be inside
// withMachine(). Lines that memory does not hold and rules with an empty condition are left out.
void BasicWindow::applyBreakpointsTo(Emulator& machine) const {
  machine.clearBasicBreakpoints();
  // Each goes with the statement it is aimed at: a program loaded and run
  // before the window looks again does not stop on its own line of that
  // number.
  for (const Breakpoint& b : breakpoints) {
    if (b.enabled && b.line >= 0 && machineLine(b) >= 0)
      machine.addBasicBreakpoint(static_cast<std::uint16_t>(machineLine(b)), static_cast<std::int8_t>(b.statement),
                                 b.condition, statementAimedAt(b));
  }
  machine.clearBasicConditionRules();
  for (const Breakpoint& b : breakpoints) {
    if (b.enabled && b.line < 0 && !b.condition.empty()) machine.addBasicConditionRule(b.statement, b.condition);
  }
}

// Turns an editor line number into an inMemory value. The renumbering maps memory's number to the
// one shown: with 100 shown as 10, asking for 10 gives 100, and a line with the same number on
// both sides gives -1.
int BasicWindow::memoryLineOf(int line) const {
  if (!renumbered) return aimByText(line);
  for (const auto& [held, shown] : *renumbered)
    if (shown == line) return held == line ? -1 : held;
  // A line the editor has that memory does not: memory's line of that
  // number, if any, is another statement.
  return NOT_IN_MEMORY;
}

int BasicWindow::aimByText(int line) const {
  // A number the editor has no line of (typed in the panel) is memory's.
  const int row = textLineFor(line);
  if (!heldKnown || row < 0) return -1;
  const auto held = heldLines.find(line);
  if (held == heldLines.end()) return NOT_IN_MEMORY;
  return lineTokens(editor.lines[static_cast<std::size_t>(row)]) == held->second ? -1 : NOT_IN_MEMORY;
}

// Tries once to resume the aims saved with the last session. They hold only for the program they
// were saved with, so a different hash discards them. Both kept values are moved out up front and
// cannot be applied a second time.
void BasicWindow::takeKeptRenumbering(const Emulator& machine, std::uint32_t hash) {
  keptChecked = true;
  const std::optional<std::uint32_t> kept = std::exchange(keptProgram, std::nullopt);
  std::map<int, int> moved = std::exchange(keptRenumbering, {});
  if (!kept || hash != *kept) return;
  heldLines = programStatements(machine);
  if (heldLines.empty()) return;
  // With heldHash set, noteMemory() returns right after this call, so the aims read from the
  // settings are not worked out again from the text.
  heldHash = hash;
  heldKnown = true;
  // Without a renumbering the editor's text was not the program in memory.
  const std::string listing = moved.empty() ? std::string() : programListing(machine);
  if (!listing.empty()) {
    // This is memory's listing under memory's numbers, not the editor's renumbered text.
    memoryText = listing;
    memoryHash = hash;
    renumbered = std::move(moved);
  }
}

void BasicWindow::noteMemory(Emulator& machine, std::uint32_t hash) {
  if (!keptChecked) takeKeptRenumbering(machine, hash);
  if (heldKnown && hash == heldHash) return;
  heldLines = programStatements(machine);
  heldHash = hash;
  heldKnown = true;
  // Dropping a renumbering changes what writeSettings() puts out, so it counts as a change even if
  // no aim moves.
  bool changed = renumbered.has_value();
  renumbered.reset();
  for (Breakpoint& b : breakpoints) {
    if (b.line < 0) continue;
    const int aim = aimByText(b.line);
    changed = changed || aim != b.inMemory;
    b.inMemory = aim;
  }
  // The statements they are aimed at are this program's now.
  applyBreakpointsTo(machine);
  if (changed) markSettings();
}

// Brings heldLines and the renumbering up to date before memoryLineOf() is asked about a line.
void BasicWindow::lookAtMemory() {
  emulation.withMachine([this](host::MachineHost& host) {
    if (host.emulator) noteMemory(*host.emulator, programHash(*host.emulator));
  });
}

// Call it after the editor has its new text, with the lines it had before. Condition rules stay,
// being tied to no line.
void BasicWindow::keepBreakpointsTheTextHolds(const std::vector<std::string>& before) {
  // If a number appears twice, the first line carrying it is compared.
  const auto tokensAt = [](const std::vector<std::string>& lines, int number) -> std::optional<std::string> {
    for (const std::string& line : lines)
      if (basic::lineNumber(line) == number) return lineTokens(line);
    return std::nullopt;
  };
  std::vector<int> dropped;
  std::erase_if(breakpoints, [&](Breakpoint& b) {
    if (b.line < 0) return false;
    // The statement the machine checks, under memory's number; or the one
    // the breakpoint was put on, under the replaced text's.
    const int checked = machineLine(b);
    const auto held = heldKnown && checked >= 0 ? heldLines.find(checked) : heldLines.end();
    if (held != heldLines.end() && tokensAt(editor.lines, checked) == held->second) {
      b.line = checked;
      b.inMemory = -1;
      return false;
    }
    const std::optional<std::string> put = tokensAt(before, b.line);
    // Otherwise the line must carry the same tokens in the old and the new text. A line the old
    // text did not have either gives nothing to compare, and its breakpoint is dropped.
    if (put && tokensAt(editor.lines, b.line) == put) return false;
    dropped.push_back(b.line);
    return true;
  });
  if (dropped.empty()) return;
  std::stable_sort(breakpoints.begin(), breakpoints.end(), byLineThenStatement);
  hitIndex = -2;
  applyBreakpoints();
  std::string lines;
  for (const int line : dropped) lines += (lines.empty() ? "" : ", ") + std::to_string(line);
  message(dropped.size() == 1
              ? "The breakpoint on line " + lines + ", whose statement the editor's text no longer holds, is removed"
              : "The breakpoints on lines " + lines + ", whose statements the editor's text no longer holds, are removed",
          false);
}

// After a write or a read both sides use the same numbers, so the aims return to -1. The caller
// must have stored the new heldLines first.
void BasicWindow::programReplaced() {
  renumbered.reset();
  for (Breakpoint& b : breakpoints) b.inMemory = -1;
  // Aimed at the statements just written or read.
  applyBreakpoints();
}

// The settings are marked even when there is no machine, so changes made while it is off are saved
// as well.
void BasicWindow::applyBreakpoints() {
  emulation.withMachine([this](host::MachineHost& host) {
    if (host.emulator) applyBreakpointsTo(*host.emulator);
  });
  markSettings();
}

// A negative statement means the whole line, and if the line has entries they are removed
// together. With entries at 20:1 and 20:3, toggling 20 clears both, while toggling 20:3 removes
// just that one.
void BasicWindow::toggleBreakpoint(int line, int statement) {
  const bool lineHasOne =
      std::any_of(breakpoints.begin(), breakpoints.end(), [line](const Breakpoint& b) { return b.line >= 0 && b.line == line; });
  if (statement < 0 && lineHasOne) {
    std::erase_if(breakpoints, [line](const Breakpoint& b) { return b.line == line; });
  } else if (auto found = std::find_if(breakpoints.begin(), breakpoints.end(),
                                       [&](const Breakpoint& b) { return b.line == line && b.statement == statement; });
             found != breakpoints.end()) {
    breakpoints.erase(found);
  } else {
    // Memory is looked at first because memoryLineOf() on the next line depends on what it finds.
    lookAtMemory();
    breakpoints.push_back(Breakpoint{line, statement, true, {}, 0, memoryLineOf(line)});
    std::stable_sort(breakpoints.begin(), breakpoints.end(), byLineThenStatement);
  }
  hitIndex = -2;
  applyBreakpoints();
}

// Matches the statement exactly, so -1 finds only a whole-line entry. The pointer goes into the
// vector and is good until the list next changes.
const BasicWindow::Breakpoint* BasicWindow::breakpointAt(int line, int statement) const {
  for (const Breakpoint& b : breakpoints)
    if (b.line >= 0 && b.line == line && b.statement == statement) return &b;
  return nullptr;
}

// Disabled entries count too, whatever statement they name.
bool BasicWindow::lineHasBreakpoint(int line) const {
  return std::any_of(breakpoints.begin(), breakpoints.end(), [line](const Breakpoint& b) { return b.line >= 0 && b.line == line; });
}

// Text that does not parse stays in the field for correction. A breakpoint that already exists is
// not added twice, and the field is cleared just the same.
void BasicWindow::addFromLineEntry() {
  const auto entry = basicwin::parseLineEntry(newLineInput);
  if (!entry) {
    newLineError = true;
    return;
  }
  if (breakpointAt(entry->line, entry->statement) == nullptr) {
    lookAtMemory();
    breakpoints.push_back(Breakpoint{entry->line, entry->statement, true, {}, 0, memoryLineOf(entry->line)});
    std::stable_sort(breakpoints.begin(), breakpoints.end(), byLineThenStatement);
    hitIndex = -2;
    applyBreakpoints();
  }
  std::memset(newLineInput, 0, sizeof newLineInput);
}

// ruleTarget is -1 for a new rule or an index into breakpoints for an existing entry, and goes
// back to -2 when done. An empty text adds no rule, but on an existing entry it clears the
// condition.
void BasicWindow::applyRuleResult(const std::string& text) {
  if (ruleTarget == -1) {
    if (!text.empty()) {
      // The new id is one past the highest in use, so it cannot clash with another rule's: ids 0
      // and 3 give 4, and the first rule gets 0.
      int id = -1;
      for (const Breakpoint& b : breakpoints)
        if (b.line < 0) id = std::max(id, b.statement);
      breakpoints.insert(breakpoints.begin(), Breakpoint{-1, id + 1, true, text, 0});
    }
  } else if (ruleTarget >= 0 && static_cast<std::size_t>(ruleTarget) < breakpoints.size()) {
    // Hits counted under another condition are not this one's.
    Breakpoint& entry = breakpoints[static_cast<std::size_t>(ruleTarget)];
    if (entry.condition != text) entry.hits = 0;
    entry.condition = text;
  }
  ruleTarget = -2;
  applyBreakpoints();
}

void BasicWindow::removeEntry(std::size_t index) {
  if (index >= breakpoints.size()) return;
  breakpoints.erase(breakpoints.begin() + static_cast<std::ptrdiff_t>(index));
  hitIndex = -2;
  applyBreakpoints();
}

std::string BasicWindow::entryLabel(const Breakpoint& entry) const {
  if (entry.line < 0) {
    std::string label;
    if (const std::optional<ConditionNode> tree = fromExpression(entry.condition)) label = describe(*tree);
    if (label.empty()) label = entry.condition;
    return label.empty() ? "Rule" : label;
  }
  std::string label = "Line " + std::to_string(entry.line);
  if (entry.statement != -1) label += " : " + std::to_string(entry.statement);
  if (entry.inMemory == NOT_IN_MEMORY)
    label += " (not in memory)";
  else if (machineLine(entry) != entry.line)
    label += " (" + std::to_string(machineLine(entry)) + " in memory)";
  return label;
}

std::string BasicWindow::entryShortLabel(const Breakpoint& entry) const {
  if (entry.line < 0 || machineLine(entry) == entry.line) return entryLabel(entry);
  // Short enough for the panel at its usual width; entryAim says it whole.
  std::string label = "Line " + std::to_string(entry.line);
  if (entry.statement != -1) label += " : " + std::to_string(entry.statement);
  if (entry.inMemory == NOT_IN_MEMORY) return label + " (not armed)";
  return label + " \u2192 " + std::to_string(machineLine(entry));
}

// Empty when there is nothing to explain: for rules, and for lines memory holds under the same
// number.
std::string BasicWindow::entryAim(const Breakpoint& entry) const {
  if (entry.line < 0) return {};
  if (entry.inMemory == NOT_IN_MEMORY)
    return entryLabel(entry) +
           ": the program in memory does not hold this line, so nothing stops there until the program is written";
  const int held = machineLine(entry);
  if (held == entry.line) return {};
  return entryLabel(entry) + ": the program stops on line " + std::to_string(held) +
         " of the program in memory, which the editor shows as line " + std::to_string(entry.line);
}

// A line of the program in memory by the number the editor shows it under,
// and memory's where the two differ; memory's alone where the editor's text
// does not hold it.
std::string BasicWindow::lineAsShown(int line) const {
  const std::string held = std::to_string(line);
  const int row = rowForMemoryLine(line);
  if (row < 0) return held + " in memory";
  const std::optional<std::int32_t> shown = basic::lineNumber(editor.lines[static_cast<std::size_t>(row)]);
  if (!shown || *shown == line) return held;
  return std::to_string(*shown) + " (" + held + " in memory)";
}

// The order of the tests sets the priority: an error is reported only when no program is running,
// so a resumed or new run hides it.
std::string BasicWindow::stateText() const {
  const Snapshot& s = snapshot;
  if (!s.powered) return "Off";
  if (s.running && s.paused) {
    std::string text = statusText.empty() || statusText == "Pausing" ? "Paused" : statusText;
    if (shownLine) text += " at " + lineAsShown(*shownLine);
    return text;
  }
  if (s.running) return "Running";
  if (error) return std::string(1, '?').append(error->message).append(" in ").append(std::to_string(error->line));
  return "Idle";
}

// Stores the text at the address in the form its type has in memory. Messages wait until
// withMachine() has returned, which is why the failures are carried out in locals.
void BasicWindow::editValue(std::uint16_t address, BasicVarType type, const std::string& text) {
  bool noRoom = false;
  std::string refused;
  emulation.withMachine([&](host::MachineHost& host) {
    if (!host.emulator) return;
    Emulator& machine = *host.emulator;
    if (type == BasicVarType::Real) {
      const basic::RealValue value = basic::realValue(text);
      if (!value.ok) {
        refused = value.error;
        return;
      }
      std::uint8_t bytes[5];
      ApplesoftVars::encodeFloat(value.value, bytes);
      for (int i = 0; i < 5; ++i) machine.writeMemory(static_cast<std::uint16_t>(address + i), bytes[i]);
    } else if (type == BasicVarType::Integer) {
      const basic::IntegerValue value = basic::integerValue(text);
      if (!value.ok) return;
      // The cast keeps the two's complement bits, and an Applesoft integer is stored high byte
      // first, unlike its pointers: -2 becomes $FFFE, written as FF then FE.
      const auto bits = static_cast<std::uint16_t>(value.value);
      machine.writeMemory(address, static_cast<std::uint8_t>(bits >> 8));
      machine.writeMemory(static_cast<std::uint16_t>(address + 1), static_cast<std::uint8_t>(bits & 0xFF));
    } else {
      std::string body = text;
      // Quotes come off only as a pair, and the size test keeps a lone quote from counting as both
      // ends.
      if (body.size() >= 2 && body.front() == '"' && body.back() == '"') body = body.substr(1, body.size() - 2);
      std::string bytes = basic_text::decode(body);
      // Applesoft keeps a string's length in one byte, so the rest is cut off.
      if (bytes.size() > 255) bytes.resize(255);
      noRoom = !assignApplesoftString([&machine](std::uint16_t a) { return machine.peekMemory(a); },
                                      [&machine](std::uint16_t a, std::uint8_t v) { machine.writeMemory(a, v); }, address,
                                      bytes);
    }
  });
  if (noRoom) message("There is no room in string space for that string", true);
  if (!refused.empty()) message(refused, true);
  lastVariables = -10.0;
}

// Appends lines that readSetting() takes back one at a time. The order matters: BreakpointInMemory
// belongs to the Breakpoint line just before it.
void BasicWindow::writeSettings(std::string& out) const {
  char head[160];
  std::snprintf(head, sizeof head, "Trace=%d\nHeat=%d\nSidebar=%.0f\nBreakpointsHeight=%.0f\n", trace ? 1 : 0,
                heat ? 1 : 0, static_cast<double>(sidebarWidth), static_cast<double>(breakpointsHeight));
  out += head;
  if (!filePath.empty()) out += "File=" + filePath + "\n";
  for (const Breakpoint& b : breakpoints) {
    char fields[64];
    // The condition comes last because it is free text: whatever follows the third tab belongs to
    // it.
    std::snprintf(fields, sizeof fields, "Breakpoint=%d\t%d\t%d\t", b.line, b.statement, b.enabled ? 1 : 0);
    out += fields + b.condition + "\n";
    if (b.inMemory != -1) out += "BreakpointInMemory=" + std::to_string(b.inMemory) + "\n";
  }
  // The statements memory holds under other numbers than the editor's, for
  // the program of that hash: a session resumed with it goes on checking
  // them.
  // Kept as read until a machine was there to check them against.
  std::optional<std::uint32_t> program = keptProgram;
  const bool aimedElsewhere =
      std::any_of(breakpoints.begin(), breakpoints.end(), [](const Breakpoint& b) { return b.inMemory >= 0; });
  // Once memory has been checked, the hash is worth saving only if some number differs between
  // editor and memory. Before that, the values read at the start are passed on as they came.
  if (keptChecked) program = heldKnown && (renumbered || aimedElsewhere) ? std::optional(heldHash) : std::nullopt;
  if (program) {
    out += "MemoryProgram=" + std::to_string(*program) + "\n";
    for (const auto& [held, shown] : !keptChecked ? keptRenumbering : renumbered ? *renumbered : std::map<int, int>())
      out += "Renumbered=" + std::to_string(held) + "\t" + std::to_string(shown) + "\n";
  }
  // Until the saved text has been restored, the lines read from the settings are written back in
  // place of the editor's, so an early save does not lose them.
  if (restored) {
    for (const std::string& line : editor.lines) out += "Text=" + line + "\n";
  } else {
    for (const std::string& line : savedLines) out += "Text=" + line + "\n";
  }
}

// Takes one line per call and ignores those it does not recognise. Text lines pile up in
// savedLines, and the kept hash and renumbering wait for takeKeptRenumbering().
void BasicWindow::readSetting(const char* line) {
  if (line == nullptr) return;
  int value = 0;
  float number = 0.0f;
  if (std::sscanf(line, "Trace=%d", &value) == 1) {
    trace = value != 0;
  } else if (std::sscanf(line, "Heat=%d", &value) == 1) {
    heat = value != 0;
  } else if (std::sscanf(line, "Sidebar=%f", &number) == 1) {
    // The finite test is needed because clamp lets a NaN through: its comparisons with both limits
    // are false.
    if (std::isfinite(number)) sidebarWidth = std::clamp(number, SIDEBAR_MIN, 4000.0f);
  } else if (std::sscanf(line, "BreakpointsHeight=%f", &number) == 1) {
    if (std::isfinite(number)) breakpointsHeight = std::clamp(number, 120.0f, 4000.0f);
  } else if (std::strncmp(line, "File=", 5) == 0) {
    filePath = line + 5;
  } else if (std::strncmp(line, "Text=", 5) == 0) {
    savedLines.emplace_back(line + 5);
  } else if (std::sscanf(line, "BreakpointInMemory=%d", &value) == 1) {
    // For the breakpoint on the line before.
    const bool held = value == NOT_IN_MEMORY || (value >= 0 && value <= basic::MAX_LINE_NUMBER);
    if (held && !breakpoints.empty() && breakpoints.back().line >= 0) breakpoints.back().inMemory = value;
  } else if (unsigned hash = 0; std::sscanf(line, "MemoryProgram=%u", &hash) == 1) {
    keptProgram = static_cast<std::uint32_t>(hash);
  } else if (int held = 0, shown = 0; std::sscanf(line, "Renumbered=%d\t%d", &held, &shown) == 2) {
    if (held >= 0 && held <= basic::MAX_LINE_NUMBER && shown >= 0 && shown <= basic::MAX_LINE_NUMBER)
      keptRenumbering[held] = shown;
  } else if (std::strncmp(line, "Breakpoint=", 11) == 0) {
    int l = 0, statement = 0, enabled = 0, used = 0;
    // %n stores the number of characters read and is not counted in sscanf's result. For
    // "20\t-1\t1\tX" the result is 3 and used is 8, so the condition starts at X.
    if (std::sscanf(line + 11, "%d\t%d\t%d\t%n", &l, &statement, &enabled, &used) < 3 || used == 0) return;
    // The machine holds line numbers in 16 bits and statements in a signed
    // byte; an entry it cannot hold is dropped rather than wrapped.
    const bool rule = l == -1 && statement >= 0;
    const bool lineEntry =
        l >= 0 && l <= basic::MAX_LINE_NUMBER && statement >= -1 && statement <= basicwin::MAX_STATEMENT;
    if (!rule && !lineEntry) return;
    breakpoints.push_back(Breakpoint{l, statement, enabled != 0, std::string(line + 11 + used), 0});
  }
}

// Text counts as unsaved only if it differs both from cleanText and from the file on disk. Line
// ends at the end of the file are ignored, since saveTo() adds one; a file that cannot be read
// leaves the text dirty.
bool BasicWindow::editorDirty() const {
  if (editorEmpty()) return false;
  const std::string text = editor.text();
  if (text == cleanText) return false;
  if (!filePath.empty()) {
    if (auto bytes = readFile(filePath)) {
      std::string file(bytes->begin(), bytes->end());
      while (!file.empty() && (file.back() == '\n' || file.back() == '\r')) file.pop_back();
      if (file == text) return false;
    }
  }
  return true;
}

void BasicWindow::openFile(const std::string& path) {
  if (path.empty()) return;
  std::error_code failure;
  const auto size = std::filesystem::file_size(path, failure);
  // The error is tested before the size, which means nothing after a failure, and the size before
  // reading, so an oversized file is not loaded.
  auto bytes = !failure && size <= MAX_PROGRAM_FILE ? readFile(path) : std::nullopt;
  if (!bytes) {
    message("Could not read the file", true);
    return;
  }
  const std::string text(bytes->begin(), bytes->end());
  // With unsaved text in the editor nothing is replaced yet: path and contents are set aside and
  // confirmOpen is raised.
  if (editorDirty()) {
    pendingPath = path;
    pendingText = text;
    confirmOpen = true;
  } else {
    openText(path, text);
  }
}

void BasicWindow::openText(const std::string& path, const std::string& text) {
  // Saving ends the text with one line feed; taking it back as an empty last
  // line would grow the program by a line at every save and open.
  std::string_view body = text;
  // The two-character ending is tested first, or its carriage return would be left behind. One
  // line end goes and no more: "10 END\n\n" keeps an empty last line.
  if (body.ends_with("\r\n"))
    body.remove_suffix(2);
  else if (body.ends_with('\n') || body.ends_with('\r'))
    body.remove_suffix(1);
  // The old lines and the comparison must be taken before replaceAll() overwrites the text;
  // keepBreakpointsTheTextHolds() needs the old lines.
  const std::vector<std::string> before = editor.lines;
  const bool same = editor.text() == body;
  editor.replaceAll(body, CodeEditor::Position{0, 0});
  editor.setCaret({0, 0}, false);
  autoNumberedLine = -1;
  filePath = path;
  // The renumbering was the replaced text's: none of another text's lines
  // is a statement of memory's under another number.
  if (!same) {
    // Opening the very text already in the editor skips this, so the link to memory, the
    // renumbering and the breakpoints survive.
    memoryText.reset();
    renumbered.reset();
    keepBreakpointsTheTextHolds(before);
  }
  cleanText = editor.text();
  error.reset();
  formattedVersion = editor.version;
  markSettings();
}

// The line feed added here is the one openText() takes off again. Path and cleanText change only
// after the write succeeds, so a failed save leaves the text as dirty as it was.
bool BasicWindow::saveTo(const std::string& path) {
  const std::string text = editor.text() + "\n";
  if (!writeFile(path, reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) {
    message("Could not write the file", true);
    return false;
  }
  filePath = path;
  cleanText = editor.text();
  message("Saved", false);
  markSettings();
  return true;
}

// Clears the text without consulting editorDirty(), so asking about unsaved work is up to the
// caller. With no lines left to hold a statement, line breakpoints are removed and condition rules
// remain.
void BasicWindow::newProgram() {
  const std::vector<std::string> before = editor.lines;
  editor.setText("");
  autoNumberedLine = -1;
  filePath.clear();
  cleanText.clear();
  memoryText.reset();
  renumbered.reset();
  keepBreakpointsTheTextHolds(before);
  error.reset();
  formattedVersion = editor.version;
  markSettings();
}

}  // namespace k7m::native
