// Moving the program between the editor and memory, and running it.
#include <algorithm>
#include <vector>

#include "app/basic/basic_detokenizer.h"
#include "app/basic/basic_format.h"
#include "app/basic/basic_lines.h"
#include "app/basic/basic_reference.h"
#include "app/basic/basic_tokenizer.h"
#include "app/basic/basic_write_report.h"
#include "app/basic/basic_writer.h"
#include "app/basic/window/basic_window.h"
#include "app/basic/window/basic_window_model.h"
#include "core/machine/emulator.h"
#include "core/mmu.h"
#include "host/emulation.h"

namespace k7m::native {

namespace {

// Carries the program between the editor and the machine's memory, and starts, resumes, pauses,
// steps and stops it. The work on the machine goes through emulation.withMachine(): a lambda
// gathers listing, hash and statements into locals, and the window's own fields change after it
// returns. write() and read() both end by recording the text, hash and statements that editor and
// memory now share, then re-aim the breakpoints through programReplaced(). run() compares against
// that record to decide between starting what memory holds, writing first, or asking.
constexpr std::uint16_t PROGRAM_START = 0x0801;

// Reads a pointer stored low byte first: bytes 01 08 give $0801. The second address is cut to 16
// bits, so it wraps instead of running past $FFFF.
std::uint16_t ramWord(const Emulator& machine, std::uint16_t address) {
  return static_cast<std::uint16_t>(machine.mmu().readRAM(address, false) |
                                    (machine.mmu().readRAM(static_cast<std::uint16_t>(address + 1), false) << 8));
}

}  // namespace

// Lists the bytes from the pointer at $67 up to, not including, the pointer at $69, then formats
// them. An empty string means there is no program to show, and read() relies on that to leave the
// editor alone.
std::string programListing(const Emulator& machine) {
  const std::uint16_t start = ramWord(machine, 0x67);
  const std::uint16_t end = ramWord(machine, 0x69);
  // An end at $C000 or above, or not past the start, is no program. The test also keeps end -
  // start positive for the reserve below.
  if ((end >> 8) >= 0xC0 || start >= end) return {};
  std::vector<std::uint8_t> bytes;
  bytes.reserve(end - start);
  for (std::uint32_t a = start; a < end; ++a) bytes.push_back(machine.mmu().readRAM(static_cast<std::uint16_t>(a), false));
  const char* text = BasicDetokenizer::detokenizeApplesoft(bytes.data(), static_cast<std::int32_t>(bytes.size()), false);
  if (text == nullptr) return {};
  const std::string listing = text;
  if (listing.find_first_not_of(" \r\n") == std::string::npos) return {};
  return basic::format(listing);
}

// Acts only while the caret is still on the automatically numbered row and that row still exists.
// Both sides are trimmed, so "30 " matches an untouched "30", while "30 PRINT" stays.
void BasicWindow::dropEmptyAutomaticLine() {
  const int row = autoNumberedLine;
  if (row < 0 || editor.caret.line != row || static_cast<std::size_t>(row) >= editor.lines.size()) return;
  if (basic::trim(editor.lines[static_cast<std::size_t>(row)]) != basic::trim(autoNumber)) return;
  // The number Return put on a new line, with nothing typed after it, is no
  // line of the program: it goes, and the caret back to the end of the line
  // above.
  std::vector<std::string> kept = editor.lines;
  // The row goes from a copy; the editor changes once, through replaceAll() below.
  kept.erase(kept.begin() + row);
  std::string text;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) text += '\n';
    text += kept[i];
  }
  // Dropping row 2 of three lines puts the caret at the end of row 1. Dropping row 0 leaves it on
  // row 0, at the end of the line that moved up, or at column 0 when no line is left.
  const int above = std::max(row - 1, 0);
  const auto column = static_cast<std::int32_t>(kept.empty() ? 0 : kept[static_cast<std::size_t>(std::min<std::size_t>(above, kept.size() - 1))].size());
  autoNumberedLine = -1;
  editor.replaceAll(text, CodeEditor::Position{above, column});
  formattedVersion = editor.version;
}

// Returns true only once memory holds the program, which run() needs before it starts it. The
// checks come before the machine is touched, so a refusal there leaves memory as it was.
bool BasicWindow::write() {
  dropEmptyAutomaticLine();
  if (!snapshot.powered) {
    message("The machine is off", true);
    return false;
  }
  if (!snapshot.atPrompt) {
    message("The machine must be at the ] prompt to write a program", true);
    return false;
  }
  if (editorEmpty()) {
    message("There is no program to write", true);
    return false;
  }
  for (std::size_t i = 0; i < editor.lines.size(); ++i) {
    if (basic::lineNumberFits(editor.lines[i])) continue;
    editor.setCaret({static_cast<std::int32_t>(i), 0}, false);
    editor.scrollToLine(static_cast<std::int32_t>(i));
    // Names the row in the editor counted from 1, not the line number typed on it.
    message("Line " + std::to_string(i + 1) +
                " is numbered past 63999, the last line Applesoft can have: nothing was written",
            true);
    return false;
  }
  // Formatting comes before the text is taken, so memoryText equals what the editor shows and
  // run() sees no change until the next edit.
  formatNow(true);
  const std::string text = editor.text();
  // The snapshot may be older than the machine's state, so presence is checked again inside
  // withMachine().
  bool machinePresent = false;
  BasicWriteResult result;
  std::uint32_t hash = 0;
  std::map<int, std::string> lines;
  emulation.withMachine([&](host::MachineHost& host) {
    if (!host.emulator) return;
    machinePresent = true;
    Emulator& machine = *host.emulator;
    result = writeBasicProgram(
        text.c_str(), [&machine](std::uint16_t a) { return machine.readMemory(a); },
        [&machine](std::uint16_t a, std::uint8_t v) { machine.writeMemory(a, v); });
    hash = programHash(machine);
    lines = programStatements(machine);
  });
  if (!machinePresent) {
    message("The machine is off", true);
    return false;
  }
  if (result.status == BasicWriteResult::NO_LINES || result.status == BasicWriteResult::NO_TEXT) {
    message("No lines numbered 0 to 63999 to write", true);
    return false;
  }
  if (result.status == BasicWriteResult::TOO_LARGE) {
    // The program starts at 2049 ($0801), so HIMEM at $9600 (38400) leaves 36351 bytes. A HIMEM
    // below the start would give a negative room and is shown as 0.
    const int room = result.himem < 2049 ? 0 : result.himem - 2049;
    char buffer[160];
    std::snprintf(buffer, sizeof buffer,
                  "The program is %zu bytes and HIMEM at $%04X leaves room for %d: nothing was written", result.bytes,
                  static_cast<unsigned>(result.himem), room);
    message(buffer, true);
    return false;
  }
  memoryText = text;
  memoryHash = programHashNow = heldHash = hash;
  heldLines = std::move(lines);
  heldKnown = true;
  cleanText = text;
  // Must follow the heldLines and heldKnown assignments: re-arming looks up each breakpoint's
  // statement in them.
  programReplaced();
  const basic::WriteReport report = basic::writeMessage(result, text);
  message(report.text, report.isError);
  return true;
}

// Gathers everything from the machine first and replaces the editor's text only when the listing
// is not empty, so a failed read loses nothing typed.
bool BasicWindow::read() {
  if (!(snapshot.powered && snapshot.atPrompt)) {
    message("The machine must be at the ] prompt to read a program", true);
    return false;
  }
  std::string listing;
  std::uint32_t hash = 0;
  std::map<int, std::string> lines;
  emulation.withMachine([&](host::MachineHost& host) {
    if (!host.emulator) return;
    listing = programListing(*host.emulator);
    hash = programHash(*host.emulator);
    lines = programStatements(*host.emulator);
  });
  if (listing.empty()) {
    message("There is no BASIC program in memory", true);
    return false;
  }
  editor.replaceAll(listing, CodeEditor::Position{0, 0});
  editor.setCaret({0, 0}, false);
  autoNumberedLine = -1;
  formattedVersion = editor.version;
  // Taken back from the editor, not from the listing, because later comparisons are made against
  // editor.text().
  memoryText = cleanText = editor.text();
  memoryHash = programHashNow = heldHash = hash;
  heldLines = std::move(lines);
  heldKnown = true;
  programReplaced();
  error.reset();
  message("Read " + std::to_string(basicwin::countLines(editor.text())) + " lines from memory", false);
  return true;
}

// A paused program is simply resumed, with no comparison of texts. Otherwise the machine must be
// at the prompt, and the facts gathered below decide what RUN will start.
void BasicWindow::run() {
  if (!snapshot.powered) {
    message("The machine is off", true);
    return;
  }
  hitIndex = -2;
  if (snapshot.running && snapshot.paused) {
    emulation.withMachine([](host::MachineHost& host) { host.setPaused(false); });
    stopNoted = false;
    return;
  }
  // Before the facts are gathered, so that a lone automatic number does not count as program text.
  dropEmptyAutomaticLine();
  if (!snapshot.atPrompt) {
    message("The machine must be at the ] prompt to run a program", true);
    return;
  }
  basic::RunFacts facts;
  facts.editorEmpty = editorEmpty();
  facts.haveSync = memoryText.has_value();
  const std::string text = editor.text();
  facts.editorChanged = facts.haveSync && text != *memoryText;
  if (!facts.editorEmpty) {
    // Tokenizes a formatted copy; the editor's own text stays as typed. The image is then compared
    // byte for byte with memory, so equal programs are recognised even without a recorded
    // memoryText.
    const BasicProgramImage image = tokenizeBasicProgram(basic::format(text).c_str(), PROGRAM_START);
    emulation.withMachine([&](host::MachineHost& host) {
      if (!host.emulator) return;
      const Emulator& machine = *host.emulator;
      const MMU& mmu = machine.mmu();
      const std::uint16_t start = ramWord(machine, 0x67);
      // A program begins with the address of its next line, and a zero address marks the end, so
      // two zero bytes at the start mean no lines.
      facts.memoryEmpty = mmu.readRAM(start, false) == 0 && mmu.readRAM(static_cast<std::uint16_t>(start + 1), false) == 0;
      facts.memoryChanged = programHash(machine) != memoryHash;
      // The size limit keeps the comparison below $C000: from $0801 that allows an image of at
      // most 47103 bytes.
      bool matches = start == PROGRAM_START && image.lineCount > 0 &&
                     PROGRAM_START + image.bytes.size() <= 0xC000;
      for (std::size_t i = 0; matches && i < image.bytes.size(); ++i)
        matches = mmu.readRAM(static_cast<std::uint16_t>(PROGRAM_START + i), false) == image.bytes[i];
      facts.memoryMatches = matches;
    });
  }
  // When neither choice is clear, nothing starts here; confirmRun is raised instead.
  switch (basic::chooseRun(facts)) {
    case basic::RUN_MEMORY:
      startRun();
      break;
    case basic::RUN_WRITE_FIRST:
      if (write()) startRun();
      break;
    default:
      confirmRun = true;
      break;
  }
}

// Types RUN and a return at the machine, so the caller must have made sure it is at the prompt.
// Old heat counts, the pause and the last breakpoint hit are cleared first, so the new run does
// not inherit them.
void BasicWindow::startRun() {
  error.reset();
  heatMap.clear();
  stepRequested = false;
  emulation.withMachine([](host::MachineHost& host) {
    if (!host.emulator) return;
    host.emulator->basicHeatMap.clear();
    host.setPaused(false);
    host.emulator->clearBasicBreakpointHit();
    host.pasteText("RUN\r");
  });
  stopNoted = false;
}

// Pausing is a request for one statement step, not setPaused(true). stateText() turns "Pausing"
// into "Paused" once the snapshot reports the pause.
void BasicWindow::pause() {
  hitIndex = -2;
  stepRequested = true;
  statusText = "Pausing";
  emulation.withMachine([](host::MachineHost& host) {
    if (host.emulator) host.emulator->stepBasicStatement();
  });
}

// Key code 3 is Control-C, Applesoft's break. A paused machine is set going first, since it has to
// run to take the key.
void BasicWindow::stop() {
  hitIndex = -2;
  stepRequested = false;
  emulation.withMachine([](host::MachineHost& host) {
    if (!host.emulator) return;
    if (host.isPaused()) host.setPaused(false);
    host.emulator->keyDown(3);
  });
}

void BasicWindow::step(bool byLine) {
  hitIndex = -2;
  // A high byte of $FF is no program line: the highest, 63999, is $F9FF. With no statement to step
  // over, the machine is just let go.
  if (!snapshot.running || (snapshot.currentLine >> 8) == 0xFF) {
    emulation.withMachine([](host::MachineHost& host) {
      if (!host.emulator) return;
      host.setPaused(false);
      host.emulator->clearBasicBreakpointHit();
    });
    return;
  }
  stepRequested = true;
  statusText = "Step";
  stopNoted = false;
  emulation.withMachine([byLine](host::MachineHost& host) {
    if (!host.emulator) return;
    if (byLine)
      host.emulator->stepBasicLine();
    else
      host.emulator->stepBasicStatement();
  });
}

}  // namespace k7m::native
