/*
 * Runs the debugger's command console: a typed line is echoed, put in the history, parsed into a
 * command and carried out, and its results are appended to a bounded list of styled lines. Work on
 * the machine goes through withMachine callbacks, which copy out what is needed so that formatting
 * and printing can follow outside them. Running to a given address is the one command that
 * outlives its call: a pending record shared with an after-chunk listener is settled at the
 * machine's next stop, and update() reports the result. update() also reports stops that no
 * command has told yet, by comparing the debugger's stop serial with the last one seen. The rest
 * handles breakpoint editing, lookups, searches, history, its saved settings and word completion.
 */
#include "app/debugger/console_window.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "app/debugger/conditions.h"
#include "app/debugger/cpu_debugger.h"
#include "app/debugger/debug_symbols.h"
#include "core/condition_evaluator.h"
#include "core/machine_debug.h"
#include "host/emulation.h"

namespace k7m::native {

namespace {

// The result is cut at 511 characters, since vsnprintf keeps the last byte of the buffer for the
// terminator. Text of unbounded length, such as a symbol's description, is therefore joined with +
// by the callers that print it.
std::string format(const char* pattern, ...) {
  char buffer[512];
  va_list args;
  va_start(args, pattern);
  std::vsnprintf(buffer, sizeof buffer, pattern, args);
  va_end(args);
  return buffer;
}

// Changes A to Z alone, whatever the locale, so other bytes in a typed line pass through
// untouched.
std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return text;
}

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return text;
}

// Text already as wide as the column is left whole, not cut, so a long entry pushes the next
// column to the right.
void padTo(std::string& text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
}

// Bit 7 comes first, and a set flag is upper case. With native false, bits 5 and 4 read as - and B
// instead of M and X: a P of $30 gives "nv-Bdizc".
std::string flags(uint8_t p, bool native) {
  static const char LETTERS[] = "NVMXDIZC";
  std::string out;
  for (int bit = 7; bit >= 0; --bit) {
    char c = LETTERS[7 - bit];
    if (!native && bit == 5) c = '-';
    if (!native && bit == 4) c = 'B';
    const bool set = (p >> bit & 1) != 0;
    // The dash has to be kept out of the case change: adding 32 to its code would turn it into an
    // M.
    if (c != '-' && !set) c = char(c - 'A' + 'a');
    out += c;
  }
  return out;
}

// The processor's view of the 64 KiB bank that holds `a`.
host::MemorySpace bankSpace(uint32_t a) {
  // The base holds the bank alone, so callers pass the low 16 bits of the address as the offset
  // into this space.
  host::MemorySpace space;
  space.kind = host::MemorySpace::Kind::Processor;
  space.base = a & 0xFF0000;
  space.size = 65536;
  space.writable = true;
  space.code = true;
  return space;
}

// Bit 0 of widths is the emulation flag; code here that depends on page-one stack rules or on the
// M and X flags asks through this.
bool emulationMode(const host::CpuState& cpu) { return (cpu.widths & 1) != 0; }

// A new stop of a machine with a g in progress: at the return point with the
// stack back, the routine has come back, and the registers it borrowed go
// back (the machine runs on when it was running); anywhere else the machine
// stopped first, and the g is dropped. Under the machine lock, on whichever
// thread looks first.
void judgeGoReturn(host::MachineHost& host, ConsoleWindow::GoSide& side) {
  // Nothing is judged while the machine still runs. runCount tells one stop from the next, so a
  // stop already looked at is not judged again by the other thread.
  if (!side.pending || !host.isPaused()) return;
  const MachineDebug* debug = host.debug();
  const uint64_t resume = debug ? debug->runCount : 0;
  if (resume == side.judgedResume) return;
  side.judgedResume = resume;
  const ConsoleWindow::PendingGo go = *side.pending;
  // Cleared before the test below, so the g is over whichever way the stop is judged, and a later
  // pass through the return point is not taken for its return.
  side.pending.reset();
  const host::CpuState cpu = host.cpuState();
  // The stack pointer must equal its value from before the return address was pushed. An RTS pulls
  // the two pushed bytes and brings it back there; the same PC reached at another stack depth is
  // an ordinary stop.
  if (cpu.pc != go.returnPc || cpu.s != go.before.s) return;
  // The state is saved before the registers below are put back, so the console can show what the
  // routine left in them.
  side.returned = ConsoleWindow::GoReturn{go.target, cpu, resume};
  host.setRegister(host::CpuRegister::A, go.before.a);
  host.setRegister(host::CpuRegister::X, go.before.x);
  host.setRegister(host::CpuRegister::Y, go.before.y);
  host.setRegister(host::CpuRegister::P, go.before.p);
  if (go.resume) host.setPaused(false);
}

}  // namespace

ConsoleWindow::ConsoleWindow(Emulation& e, CpuDebugger& d, Breakpoints& b, Navigator& n)
    : emulation(e), debugger(d), breakpoints(b), navigator(n) {
  // The listener holds its own handle on goSide and not the window, so a return can be judged on
  // the thread that runs the chunks without touching the window's lines.
  print("Type help for the commands. The monitor's own work too: 300.3FF, 300: A9 00, 300L, 300G.", Line::Note);
  chunkListener =
      emulation.addAfterChunk([side = goSide](host::MachineHost& host) { judgeGoReturn(host, *side); });
}

ConsoleWindow::~ConsoleWindow() { emulation.removeAfterChunk(chunkListener); }

// Keeps a pointer to the profile, which must therefore outlive its use here. Taking over the
// current stop serial keeps update() from announcing a stop that came before the change of
// machine.
void ConsoleWindow::setMachine(const MachineProfile& p) {
  profile = &p;
  wide = p.cpuVariant == CPUVariant::WDC65816;
  switches = emulation.withMachine([](host::MachineHost& host) { return host.softSwitches(); });
  lastStopSerial = debugger.stopSerial;
}

void ConsoleWindow::markSettings() {
  if (settingsChanged) settingsChanged();
}

// Each line goes through here, so the trimming to MAX_LINES and the printed count stay in step.
// printed keeps growing when old lines are dropped, which lets replaceCondition() work out where
// an earlier line now stands.
void ConsoleWindow::print(const std::string& text, Line::Style style, std::optional<uint32_t> address) {
  lines.push_back(Line{text, style, address});
  while (lines.size() > MAX_LINES) lines.pop_front();
  ++printed;
  scrollToEnd = true;
}

// On a 65816 the bank is set apart by a slash, so $E12000 shows as E1/2000; otherwise the low 16
// bits are shown as four digits.
std::string ConsoleWindow::formatAddress(uint32_t a) const {
  if (wide) return format("%02X/%04X", unsigned(a >> 16 & 0xFF), unsigned(a & 0xFFFF));
  return format("%04X", unsigned(a & 0xFFFF));
}

// A lim of 0 stands for the machine's own top address. Names are tried first, then the text is
// evaluated as an expression; a negative result or one above lim gives no address and is not
// wrapped into range.
std::optional<uint32_t> ConsoleWindow::address(const std::string& text, uint32_t lim) const {
  if (lim == 0) lim = limit();
  if (std::optional<uint32_t> found = debugger.symbols.resolve(text, lim)) return *found;
  const std::optional<int32_t> v = value(text);
  if (!v || *v < 0 || uint32_t(*v) > lim) return std::nullopt;
  return uint32_t(*v);
}

// Tells a name that fits several symbols from one that fits none, so that the user knows to type a
// fuller one.
void ConsoleWindow::noAddress(const std::string& text) {
  const std::string ambiguous = debugger.symbols.ambiguity(text);
  if (!ambiguous.empty()) {
    print(ambiguous + "; type one of those", Line::Error);
    return;
  }
  print(format("No address \"%s\"", text.c_str()), Line::Error);
}

// A symbol wins over an expression. The error text is read in the same callback as the evaluation,
// because the number means nothing unless that text is empty and another evaluation could replace
// it.
std::optional<int32_t> ConsoleWindow::value(const std::string& text) const {
  if (std::optional<uint32_t> found = debugger.symbols.resolve(text, 0xFFFFFF)) return int32_t(*found);
  return emulation.withMachine([&](host::MachineHost& host) -> std::optional<int32_t> {
    const int32_t v = host.evaluateExpression(debugger.symbols.expression(text, true), true);
    if (!host.conditionError().empty()) return std::nullopt;
    return v;
  });
}

// Arming needs the machine, so it is skipped when the list has no change waiting. Callers can
// therefore call this after each edit and before each run.
void ConsoleWindow::applyBreakpoints() {
  if (!breakpoints.needsApply()) return;
  emulation.withMachine([this](host::MachineHost& host) {
    debugger.arm(host);
  });
}

// The line is stored in the history before it is parsed, so a mistyped command can be recalled and
// mended. A line equal to the one just before it is not stored twice.
void ConsoleWindow::run(const std::string& line) {
  print("* " + line, Line::Input);
  if (!line.empty() && (history.empty() || history.back() != line)) {
    history.push_back(line);
    if (history.size() > MAX_HISTORY) history.erase(history.begin());
    markSettings();
  }
  // Ends any walk through the history, so the next historyUp() starts from the newest entry again.
  historyPos = -1;
  const ConsoleCommand command = parseConsoleCommand(line);
  if (command.kind == ConsoleCommand::Error) {
    print(command.message, Line::Error);
    return;
  }
  execute(command);
}

void ConsoleWindow::execute(const ConsoleCommand& command) {
  // Breakpoint changes still waiting must reach the machine before it moves, or it could run past
  // a place the list shows as set. The other commands do not need this here.
  switch (command.kind) {
    case ConsoleCommand::Go:
    case ConsoleCommand::Step:
    case ConsoleCommand::Next:
    case ConsoleCommand::Finish:
    case ConsoleCommand::Until:
      applyBreakpoints();
      break;
    default:
      break;
  }
  const bool steps = command.kind == ConsoleCommand::Step || command.kind == ConsoleCommand::Next ||
                     command.kind == ConsoleCommand::Finish;
  const bool runs = command.kind == ConsoleCommand::Go || command.kind == ConsoleCommand::Until;
  // Checked once for all five commands that execute code, so none of the cases below has to deal
  // with a machine that is off.
  if ((steps || runs) && !emulation.powered.load(std::memory_order_acquire)) {
    print(steps ? CpuDebugger::STEP_WHILE_OFF : CpuDebugger::RUN_WHILE_OFF, Line::Error);
    return;
  }
  switch (command.kind) {
    case ConsoleCommand::None:
    case ConsoleCommand::Error:
      return;
    case ConsoleCommand::Help:
      help(command.text);
      return;
    case ConsoleCommand::Clear:
      lines.clear();
      // A clear counts as a change of the output too, so printed is not an exact count of lines.
      ++printed;
      return;
    case ConsoleCommand::Memory:
      memory(command);
      return;
    case ConsoleCommand::Write:
    case ConsoleCommand::Fill:
      writeOrFill(command);
      return;
    case ConsoleCommand::List: {
      std::optional<uint32_t> start;
      if (!command.address.empty()) {
        start = address(command.address);
        if (!start) {
          noAddress(command.address);
          return;
        }
      }
      // With no count 20 instructions are listed, and a larger request is held to 200.
      list(start, command.count > 0 ? std::min(command.count, 200) : 20);
      return;
    }
    case ConsoleCommand::Go: {
      // A bare g resumes where the machine stands; it pushes no return address, unlike a g with an
      // address, which goes through go().
      if (command.address.empty()) {
        emulation.withMachine([](host::MachineHost& host) { host.setPaused(false); });
        print("Running", Line::Note);
        return;
      }
      const std::optional<uint32_t> a = address(command.address);
      if (!a) {
        noAddress(command.address);
        return;
      }
      if (go(*a)) {
        print("Running from " + formatAddress(*a) + "; its RTS comes back here", Line::Note);
      } else {
        print("Running from " + formatAddress(*a), Line::Note);
      }
      return;
    }
    case ConsoleCommand::Step: {
      const int n = std::clamp(command.count > 0 ? command.count : 1, 1, 100000);
      // All but the last step run in one callback, and stepInto() makes the last so that the
      // debugger notes the stop. A count of 5 is four plain steps and one stepInto().
      if (n > 1) {
        emulation.withMachine([n](host::MachineHost& host) {
          host.setPaused(true);
          for (int i = 0; i < n - 1; ++i) host.stepInstruction();
        });
      }
      debugger.stepInto();
      // The stop is marked as seen, or update() could report what the line below already shows.
      lastStopSerial = debugger.stopSerial;
      if (n > 1) print(format("Stepped %d", n), Line::Note);
      list(std::nullopt, 1);
      return;
    }
    case ConsoleCommand::Next:
    case ConsoleCommand::Finish: {
      // A changed serial after the call means the step has already ended and its instruction can
      // be shown now. An unchanged one means the machine is still on its way, and update() reports
      // the stop when it comes.
      const int32_t before = debugger.stopSerial;
      if (command.kind == ConsoleCommand::Next) {
        debugger.stepOver();
      } else {
        debugger.stepOut();
      }
      if (debugger.stopSerial == before) {
        print(command.kind == ConsoleCommand::Next ? "Stepping over" : "Running to the return", Line::Note);
      } else {
        lastStopSerial = debugger.stopSerial;
        list(std::nullopt, 1);
      }
      return;
    }
    case ConsoleCommand::Pause:
      emulation.withMachine([](host::MachineHost& host) { host.setPaused(true); });
      return;
    case ConsoleCommand::Until: {
      const std::optional<uint32_t> a = address(command.address);
      if (!a) {
        noAddress(command.address);
        return;
      }
      debugger.runTo(*a);
      print("Running to " + formatAddress(*a), Line::Note);
      return;
    }
    case ConsoleCommand::Registers:
      setRegisters(command);
      return;
    case ConsoleCommand::Print: {
      std::string error;
      const int32_t v = emulation.withMachine([&](host::MachineHost& host) {
        const int32_t result = host.evaluateExpression(debugger.symbols.expression(command.text, true), true);
        error = host.conditionError();
        return result;
      });
      if (!error.empty()) {
        print(error, Line::Error);
        return;
      }
      const uint32_t u = uint32_t(v);
      const long long signedValue = v;
      // The hex width follows the value's size, and the decimal keeps its sign: 300 prints as
      // $012C and 300, while -1 has its high bits set and prints as $FFFFFF and -1.
      if (u & 0xFFFF0000u) {
        print(format("= $%06X  %lld", unsigned(u & 0xFFFFFF), signedValue), Line::Output);
      } else if (u > 0xFF) {
        print(format("= $%04X  %lld", unsigned(u), signedValue), Line::Output);
      } else {
        print(format("= $%02X  %lld", unsigned(u), signedValue), Line::Output);
      }
      return;
    }
    case ConsoleCommand::Break:
      breakpoint(command);
      return;
    case ConsoleCommand::ListBreaks:
      listBreakpoints();
      return;
    case ConsoleCommand::Delete:
    case ConsoleCommand::Enable:
    case ConsoleCommand::Disable:
      editBreakpoints(command);
      return;
    case ConsoleCommand::Symbol:
      symbol(command.text);
      return;
    case ConsoleCommand::Stack:
      stack();
      return;
    case ConsoleCommand::Trace:
      trace(command.count > 0 ? command.count : 20);
      return;
    case ConsoleCommand::Find:
      find(command);
      return;
    case ConsoleCommand::Reset:
      emulation.withMachine([](host::MachineHost& host) { host.warmReset(); });
      print("Control-Reset", Line::Note);
      return;
    case ConsoleCommand::Reboot:
      emulation.withMachine([](host::MachineHost& host) { host.reset(); });
      print("Rebooted", Line::Note);
      return;
  }
}

// An empty topic matches every row. Otherwise a row matches by its full name, by the first words
// of a name of several words, or by one of its aliases.
void ConsoleWindow::help(const std::string& typed) {
  const std::string topic = lower(typed);
  bool any = false;
  for (const ConsoleCommandHelp& row : consoleCommands()) {
    const std::string name = row.name;
    bool match = topic.empty() || name == topic || name.rfind(topic + " ", 0) == 0;
    if (!match) {
      // The spaces added at both ends make the search match whole aliases, so a topic that is a
      // mere part of a longer alias does not count.
      const std::string aliases = std::string(" ") + row.aliases + " ";
      match = aliases.find(" " + topic + " ") != std::string::npos;
    }
    if (!match) continue;
    any = true;
    std::string text = row.usage;
    padTo(text, 36);
    print(text + "  " + row.help, Line::Output);
    if (!topic.empty() && row.aliases[0] != '\0') print(std::string("    also: ") + row.aliases, Line::Note);
  }
  if (!any) {
    print(format("No command \"%s\"", typed.c_str()), Line::Error);
    return;
  }
  if (topic.empty()) {
    print("Monitor: 300 300.3FF 300: A9 00 300L 300G, and E1/2000 on a IIgs", Line::Note);
    print("Numbers are hex, #10 is decimal; values may be expressions (PEEK(24)+1) or names (COUT)", Line::Note);
    print("A condition after \"if\" reads numbers as decimal, as the debugger's do: if A == $C1", Line::Note);
    print("In a condition A, X and Y are as wide as the processor makes them; ACCUM is the whole accumulator",
          Line::Note);
  }
}

void ConsoleWindow::memory(const ConsoleCommand& command) {
  const std::optional<uint32_t> from = address(command.address);
  if (!from) {
    noAddress(command.address);
    return;
  }
  // With no end given, eight bytes are shown, the start included.
  uint32_t to = *from + 7;
  if (!command.end.empty()) {
    std::optional<uint32_t> end = address(command.end);
    if (!end) {
      noAddress(command.end);
      return;
    }
    to = *end;
    // An end typed without a bank is taken to lie in the start's bank. With a start of $E12000, an
    // end that resolves to $0020FF becomes $E120FF; without this it would fall below the start and
    // be refused.
    if (wide && command.end.find('/') == std::string::npos) to = (to & 0xFFFF) | (*from & 0xFF0000);
    if (to < *from) {
      print("A range runs upwards: 300.3FF", Line::Error);
      return;
    }
  }
  // One line past the top of memory does not wrap round to zero.
  to = std::min(to, limit());
  // The bounds are inclusive, so a difference of 4095 is the full 4096 bytes.
  if (to - *from > 4095) {
    print("Showing the first 4K", Line::Note);
    to = *from + 4095;
  }
  dump(*from, to);
}

// Expects from to be no higher than to, and to within memory; callers check both. The bytes are
// read in one callback, so all rows show the same moment, and are formatted afterwards.
void ConsoleWindow::dump(uint32_t from, uint32_t to) {
  std::vector<uint8_t> bytes(size_t(to - from + 1));
  emulation.withMachine([&](host::MachineHost& host) {
    for (uint32_t a = from; a <= to; ++a) bytes[a - from] = host.peekSpace(bankSpace(a), a & 0xFFFF);
  });
  uint32_t a = from;
  while (a <= to) {
    // Rows end on a multiple of eight, whatever the start: $0303 to $0310 gives rows from 0303,
    // 0308 and 0310, the first with five bytes and the last with one.
    const uint32_t last = std::min(to, a | 7);
    std::string hex;
    std::string text;
    for (uint32_t b = a; b <= last; ++b) {
      const uint8_t byte = bytes[b - from];
      hex += format(" %02X", byte);
      // The Apple II keeps text with the high bit set, so it is dropped for the text column: $C1
      // shows as A. The hex column keeps the byte as it is.
      const uint8_t plain = byte & 0x7F;
      text += plain >= 0x20 && plain <= 0x7E ? char(plain) : '.';
    }
    // Eight bytes take three characters each, so padding to 24 keeps the text column in line on a
    // short row.
    padTo(hex, 24);
    print(formatAddress(a) + "-" + hex + "   " + text, Line::Output, a);
    a = last + 1;
  }
}

void ConsoleWindow::writeOrFill(const ConsoleCommand& command) {
  const std::optional<uint32_t> start = address(command.address);
  if (!start) {
    noAddress(command.address);
    return;
  }
  // Every value is evaluated before the first write, so a bad one in the list leaves memory as it
  // was.
  std::vector<uint8_t> bytes;
  for (const std::string& text : command.bytes) {
    const std::optional<int32_t> v = value(text);
    if (!v || *v < 0 || *v > 255) {
      print(format("Not a byte: \"%s\"", text.c_str()), Line::Error);
      return;
    }
    bytes.push_back(uint8_t(*v));
  }
  uint32_t count = uint32_t(bytes.size());
  if (command.kind == ConsoleCommand::Fill) {
    const std::optional<uint32_t> to = command.end.empty() ? std::nullopt : address(command.end);
    if (!to || *to < *start) {
      print("Fill a range that runs upwards: f $2000.$3FFF 00", Line::Error);
      return;
    }
    // Both ends belong to the range: $2000 to $3FFF is $2000 bytes.
    count = *to - *start + 1;
  } else if (uint64_t(*start) + count - 1 > limit()) {
    // Bytes past the top of memory would wrap round into page zero.
    print(format("No room for %u bytes at %s", unsigned(count), formatAddress(*start).c_str()), Line::Error);
    return;
  }
  const bool fill = command.kind == ConsoleCommand::Fill;
  uint32_t refused = 0;
  // In slices, so that a fill of the IIgs's whole memory lets the machine and
  // the interface run between them.
  for (uint32_t done = 0; done < count;) {
    const uint32_t slice = std::min(count - done, FILL_SLICE);
    refused += emulation.withMachine([&](host::MachineHost& host) {
      uint32_t no = 0;
      for (uint32_t i = done; i < done + slice; ++i) {
        const uint32_t a = (*start + i) & limit();
        // limit() serves as a mask here as well as the top address, so it has to be a value with
        // all its low bits set. A fill repeats the first byte; a write takes them in turn.
        if (!host.pokeSpace(bankSpace(a), a & 0xFFFF, fill ? bytes[0] : bytes[i])) ++no;
      }
      return no;
    });
    done += slice;
  }
  // Bytes that could be written stay written even when others were refused; the message gives the
  // count of those that were not.
  if (refused > 0) {
    print(format("%d of %d not written: ROM or I/O", int(refused), int(count)), Line::Error);
  } else if (fill) {
    print("Filled " + formatAddress(*start) + "." + formatAddress(*start + count - 1), Line::Note);
  } else {
    // Memory is read back and not echoed from the typed values, so the lines show what is really
    // there now.
    dump(*start, *start + count - 1);
  }
}

// With no start the listing begins at the PC. The registers and the instructions come from the
// same callback, so the mark for the current instruction fits the code listed.
void ConsoleWindow::list(std::optional<uint32_t> start, int count) {
  host::CpuState cpu;
  const std::vector<host::Instruction> instructions = emulation.withMachine([&](host::MachineHost& host) {
    cpu = host.cpuState();
    return host.disassembleRange(start ? *start : cpu.pc, 0, count);
  });
  for (const host::Instruction& ins : instructions) printInstruction(ins, ins.address == cpu.pc);
}

// Builds one row in fixed columns: address, mark, up to four bytes, the instruction, and a name as
// a remark from column 40. The address goes along with the line as its link.
void ConsoleWindow::printInstruction(const host::Instruction& ins, bool atPc) {
  std::string text = formatAddress(ins.address) + (atPc ? " > " : "   ");
  for (int i = 0; i < std::min<int>(ins.length, 4); ++i) text += format("%02X ", ins.bytes[i]);
  // A 65816 row can need 22 characters here (7 of address, 3 of mark, 12 of bytes), so its
  // mnemonic starts at 24. A shorter address lets other machines start theirs at 22.
  padTo(text, wide ? 24 : 22);
  text += ins.mnemonic;
  // Data operands are named in place, as the CPU debugger lists them; a
  // jump's or branch's target is named after the code.
  const bool flow = ins.flow == 1 || ins.flow == 2 || ins.flow == 3 || ins.flow == 5;
  const std::string operand = flow ? ins.operandText : debugger.symbolised(ins);
  if (!operand.empty()) text += " " + operand;
  std::string target;
  // An instruction that jumps to itself gets no target name, so the row can show the label of its
  // own address below.
  if (flow && ins.operand != ins.address) target = debugger.symbols.placeName(ins.operand);
  if (!target.empty()) {
    padTo(text, 40);
    text += "; " + target;
  } else if (std::optional<DebugSymbols::Symbol> own = debugger.symbols.lookup(ins.address)) {
    padTo(text, 40);
    text += "; " + own->name + ":";
  }
  print(text, Line::Output, ins.address);
}

// Starts code at an address as if the instruction at the current PC had been reached by its
// return. Returns true when a return address was pushed and a pending go recorded, false when this
// is a plain jump. judgeGoReturn() finishes the work.
bool ConsoleWindow::go(uint32_t a) {
  const uint32_t mask = limit();
  a &= mask;
  return emulation.withMachine([&](host::MachineHost& host) {
    const bool wasPaused = host.isPaused();
    // Paused first, so that the registers read next are the ones the return is built on. The
    // earlier state is kept, because it decides whether the machine runs on after the return.
    host.setPaused(true);
    const host::CpuState cpu = host.cpuState();
    MachineDebug* debug = host.debug();
    bool answer = false;
    uint32_t frame = 0, stackMask = 0xFF;
    // An RTS pulls 16 bits and stays in its bank, so it could not come back from a routine in
    // another bank. Such a g is a jump without a return.
    if (debug && (a & 0xFF0000) == (cpu.pc & 0xFF0000)) {
      // RTS adds one to the address it pulls, so one less is pushed: with the PC at $0300, the
      // bytes are $02 and then $FF, high byte first as JSR pushes them.
      const uint16_t ret = uint16_t((cpu.pc & 0xFFFF) - 1);
      const bool page = !wide || emulationMode(cpu);
      auto stackAt = [&](uint16_t s) -> uint32_t { return page ? 0x100u | (s & 0xFF) : s; };
      const host::MemorySpace bank0 = bankSpace(0);
      const bool high = host.pokeSpace(bank0, stackAt(cpu.s), uint8_t(ret >> 8));
      const bool low = host.pokeSpace(bank0, stackAt(uint16_t(cpu.s - 1)), uint8_t(ret));
      // If either byte could not be stored, the stack pointer is left alone and the jump is made
      // without a return, as an RTS would pull something else.
      if (high && low) {
        // With a page-one stack the low byte wraps by itself: a pointer of $01 becomes $FF, and
        // its high byte is kept. In native mode all 16 bits count down.
        const uint16_t s = page ? uint16_t((cpu.s & 0xFF00) | ((cpu.s - 2) & 0xFF)) : uint16_t(cpu.s - 2);
        host.setRegister(host::CpuRegister::S, s);
        frame = s;
        stackMask = page ? 0xFF : 0xFFFF;
        // The whole CPU state from before the push is kept: its stack pointer is the test for the
        // return, and A, X, Y and P are put back from it. A newer go replaces one still pending.
        goSide->pending = PendingGo{cpu.pc & mask, a, cpu, !wasPaused};
        goInProgress = true;
        answer = true;
      }
    }
    host.setRegister(host::CpuRegister::PC, a);
    // The routine has returned once the stack pointer rises past the address
    // pushed for it; passing that address by other ways (a loop through
    // it) is no return.
    if (answer) {
      debug->clearTempBreakpoint();
      debug->armStepOut(frame, stackMask);
    }
    host.setPaused(false);
    // A jump, not a resume: a breakpoint on the first instruction stops it.
    if (debug) debug->skipOnce = false;
    return answer;
  });
}

// Shows the registers as the routine left them, since those in the machine have been put back by
// now. Noting the stop's number keeps update() from telling the same stop again.
void ConsoleWindow::returnedFromGo(const GoReturn& done) {
  print("Returned from " + formatAddress(done.target), Line::Event);
  printRegisters(done.left);
  toldReturnAt = done.stoppedAt;
}

void ConsoleWindow::registers() {
  printRegisters(emulation.withMachine([](host::MachineHost& host) { return host.cpuState(); }));
}

// Other processors than the 65816 show the low byte of A, X, Y and SP, whatever the upper half of
// the field holds. The flags switch to M and X letters in native mode alone.
void ConsoleWindow::printRegisters(const host::CpuState& c) {
  if (wide) {
    const bool emu = emulationMode(c);
    print(format("PC=%02X/%04X A=%04X X=%04X Y=%04X SP=%04X D=%04X DBR=%02X P=%02X %s%s", c.pbr,
                 unsigned(c.pc & 0xFFFF), c.a, c.x, c.y, c.s, c.d, c.dbr, c.p, flags(c.p, !emu).c_str(),
                 emu ? " E" : ""),
          Line::Output, c.pc);
  } else {
    print(format("PC=%04X A=%02X X=%02X Y=%02X SP=%02X P=%02X %s", unsigned(c.pc & 0xFFFF), c.a & 0xFF, c.x & 0xFF,
                 c.y & 0xFF, c.s & 0xFF, c.p, flags(c.p, false).c_str()),
          Line::Output, c.pc);
  }
}

// With nothing typed after the command the loop does nothing and the registers are just shown.
// Registers are set one by one in the order typed, so those before a faulty entry keep their new
// values.
void ConsoleWindow::setRegisters(const ConsoleCommand& command) {
  static const std::pair<const char*, host::CpuRegister> NAMES[] = {
      {"a", host::CpuRegister::A},     {"x", host::CpuRegister::X},     {"y", host::CpuRegister::Y},
      {"sp", host::CpuRegister::S},    {"s", host::CpuRegister::S},     {"pc", host::CpuRegister::PC},
      {"p", host::CpuRegister::P},     {"pbr", host::CpuRegister::PBR}, {"k", host::CpuRegister::PBR},
      {"dbr", host::CpuRegister::DBR}, {"b", host::CpuRegister::DBR},   {"d", host::CpuRegister::D},
      {"dp", host::CpuRegister::D}};
  for (const auto& [typed, text] : command.registers) {
    const std::string name = lower(typed);
    std::optional<host::CpuRegister> reg;
    for (const auto& [word, r] : NAMES) {
      if (name == word) reg = r;
    }
    if (!reg) {
      print(format("No register \"%s\"", typed.c_str()), Line::Error);
      return;
    }
    // Relies on the order of the enumeration: PBR and those after it are the registers that a 6502
    // lacks.
    if (!wide && uint8_t(*reg) >= uint8_t(host::CpuRegister::PBR)) {
      print("A 6502 has no " + upper(typed), Line::Error);
      return;
    }
    // Each register takes only what fits it, so a typing slip cannot put
    // stray bits in a neighbouring one.
    uint32_t most = 0xFFFF;
    if (*reg == host::CpuRegister::PC) most = limit();
    if (*reg == host::CpuRegister::P || *reg == host::CpuRegister::PBR || *reg == host::CpuRegister::DBR) most = 0xFF;
    if (!wide && (*reg == host::CpuRegister::A || *reg == host::CpuRegister::X || *reg == host::CpuRegister::Y ||
                  *reg == host::CpuRegister::S))
      most = 0xFF;
    std::optional<uint32_t> v;
    // The PC goes through address(), which takes names and holds the result to the machine's
    // memory. The others go through value() and are held to the register's width, so 100 hex is
    // refused for P.
    if (*reg == host::CpuRegister::PC) {
      v = address(text);
    } else if (std::optional<int32_t> got = value(text); got && *got >= 0 && uint32_t(*got) <= most) {
      v = uint32_t(*got);
    }
    if (!v) {
      print(format("Not a value: \"%s\"", text.c_str()), Line::Error);
      return;
    }
    emulation.withMachine([&](host::MachineHost& host) { host.setRegister(*reg, *v); });
  }
  registers();
}

void ConsoleWindow::update() {
  // The flag spares a callback into the machine on each update while no g is out.
  if (goInProgress) {
    const std::optional<GoReturn> returned = emulation.withMachine([this](host::MachineHost& host) {
      // Judged here too, as the listener may not have looked at this stop yet; whichever comes
      // first settles it. The swap empties the shared slot, so a return is told once.
      judgeGoReturn(host, *goSide);
      std::optional<GoReturn> taken;
      taken.swap(goSide->returned);
      goInProgress = goSide->pending.has_value();
      return taken;
    });
    // Must come before the stop check below, since it sets the stop number that the check
    // compares.
    if (returned) returnedFromGo(*returned);
  }
  if (debugger.stopSerial == lastStopSerial) return;
  lastStopSerial = debugger.stopSerial;
  // The stop at a routine's return is that return, told already.
  if (debugger.stopResume == toldReturnAt) return;
  // Single steps are shown by whoever asked for them, so they get no line about a stop.
  if (debugger.status == "Stepped") return;
  print("Stopped: " + debugger.status, Line::Event);
  // The interpreter's instruction says nothing of a stop at a BASIC line.
  if (!debugger.basicStop) list(std::nullopt, 1);
}

// ---- Breakpoints, lookups and searches

void ConsoleWindow::breakpoint(const ConsoleCommand& command) {
  // Works on a copy of what the parser filled in, adding the resolved places. Each check leaves
  // before add(), so a refused command changes nothing in the list.
  Breakpoint bp = command.breakpoint;
  if (!bp.condition.empty()) {
    // Checked when typed, so that a faulty condition is told now and does not enter the list.
    const std::string problem = Breakpoints::conditionProblem(bp.condition, debugger.symbols);
    if (!problem.empty()) {
      print("Condition: " + problem, Line::Error);
      return;
    }
  }
  if (bp.kind == Breakpoint::Switch) {
    if (!findSoftSwitch(switches, bp.switchName.c_str()))
      print(format("No switch \"%s\" on this machine; kept for one that has it", bp.switchName.c_str()), Line::Note);
  } else if (bp.kind == Breakpoint::Beam) {
    if (!profile) return;
    const MachineTiming& t = profile->timing;
    // The typed place is turned into the machine's own line and column before the range checks,
    // which use the profile's timing. Without a profile there is nothing to check against.
    const BeamPlace place = beamPlace(bp.beamMode, bp.beamLine, bp.beamColumn, &t);
    bp.beamLine = place.line;
    bp.beamColumn = place.column;
    if (bp.beamLine >= t.linesPerFrame) {
      print(format("Line 0 to %d", t.linesPerFrame - 1), Line::Error);
      return;
    }
    if (bp.beamColumn >= t.cyclesPerLine) {
      print(format("Column 0 to %d", t.visibleColumns - 1), Line::Error);
      return;
    }
    if (debugger.beamCount() >= 16) {
      print("No room for another beam breakpoint", Line::Error);
      return;
    }
  } else {
    const uint32_t most = bp.kind == Breakpoint::Stack ? (wide ? 0xFFFF : 0xFF) : limit();
    // The upper bound depends on the kind: a stack breakpoint takes one byte, or 16 bits on a
    // 65816, and the memory kinds take any address the machine has.
    const std::optional<uint32_t> start = address(command.address, most);
    if (!start) {
      // The 6502's stack pointer is the low byte of a page-one address, the
      // form the stack and the SP tile show.
      const std::optional<uint32_t> page = wide ? std::nullopt : address(command.address);
      // A full page-one address gets its own advice: $01F0 is too large for the one-byte pointer,
      // and the message suggests F0.
      if (page && (*page & 0xFF00) == 0x100) {
        print(format("The stack pointer is one byte on this machine: for $%04X type \"bp sp %02X\"", unsigned(*page),
                     unsigned(*page & 0xFF)),
              Line::Error);
        return;
      }
      noAddress(command.address);
      return;
    }
    bp.start = bp.end = *start;
    if (bp.kind != Breakpoint::Stack) {
      // The name is kept beside the address it gave. A single place uses the same name for both
      // ends; a stack breakpoint has plain numbers and no names.
      bp.startName = Breakpoints::nameIn(command.address, debugger.symbols);
      bp.endName = command.end.empty() ? bp.startName : Breakpoints::nameIn(command.end, debugger.symbols);
    }
    if (!command.end.empty()) {
      const std::optional<uint32_t> end = address(command.end, most);
      if (!end || *end < *start) {
        print(format("No end \"%s\", or it is below the start", command.end.c_str()), Line::Error);
        return;
      }
      bp.end = *end;
    }
  }
  // add() refuses a breakpoint that is already in the list. After it succeeds the new one is the
  // last item, which is what the print below counts on.
  if (!breakpoints.add(bp)) {
    alreadySet(bp);
    return;
  }
  applyBreakpoints();
  markSettings();
  printBreakpoint(breakpoints.items.size() - 1);
}

// Ids whose breakpoint has since been deleted are passed over.
void ConsoleWindow::namesLost(const std::vector<uint32_t>& ids) {
  for (uint32_t id : ids) {
    const Breakpoint* bp = breakpoints.find(id);
    if (!bp) continue;
    print(format("Breakpoint %u kept, not armed: %s", unsigned(id), Breakpoints::lostNote(*bp, debugger.symbols).c_str()),
          Line::Note);
  }
}

// Separates a plain repeat from the same place with another condition. For the second it also
// records an offer, which replaceCondition() can carry out later.
void ConsoleWindow::alreadySet(const Breakpoint& typed) {
  const auto there = std::find_if(breakpoints.items.begin(), breakpoints.items.end(),
                                  [&typed](const Breakpoint& b) { return b.same(typed); });
  // Two breakpoints that both lack a working condition count as the same, even if their condition
  // texts differ.
  const bool sameCondition = there == breakpoints.items.end() || there->condition == typed.condition ||
                             (!there->conditional() && !typed.conditional());
  if (sameCondition) {
    print("That breakpoint is already set", Line::Error);
    return;
  }
  print(format("That breakpoint is already set as %u, %s", unsigned(there->id),
               there->conditional() ? ("with another condition: if " + there->condition).c_str()
                                    : "without a condition"),
        Line::Error);
  // printed is read after the refusal has been printed, so it marks that very line and lets it be
  // found again.
  replacing = ConditionReplacement{there->id, typed.condition, true, printed};
}

// Does nothing without an offer, and the offer is used up even if the breakpoint has been deleted
// in the meantime.
void ConsoleWindow::replaceCondition() {
  if (!replacing) return;
  const int index = breakpoints.indexOf(replacing->id);
  if (index >= 0) {
    // The breakpoint keeps its number, whether it is on and how its place
    // was given; hits counted by the old condition are not this one's. The
    // refusal no longer holds.
    breakpoints.items[size_t(index)].condition = replacing->condition;
    breakpoints.items[size_t(index)].hits = 0;
    // Counts the lines printed after the refusal, to find it from the end: with 10 lines held and
    // 3 printed since, it is at index 6. If it has been trimmed or cleared away, the count reaches
    // the number of lines and nothing is erased.
    const uint64_t since = printed - replacing->refusal;
    if (since < lines.size() && lines[lines.size() - 1 - since].style == Line::Error)
      lines.erase(lines.begin() + std::ptrdiff_t(lines.size() - 1 - since));
    applyBreakpoints();
    markSettings();
    printBreakpoint(size_t(index));
  }
  replacing.reset();
}

void ConsoleWindow::listBreakpoints() {
  if (breakpoints.items.empty()) {
    print("No breakpoints", Line::Note);
    return;
  }
  for (size_t i = 0; i < breakpoints.items.size(); ++i) printBreakpoint(i);
}

// Without all, the count field holds the breakpoint's id, not its place in the list, so the
// numbers stay good after others are deleted. The list is printed afterwards to show the outcome.
void ConsoleWindow::editBreakpoints(const ConsoleCommand& command) {
  const bool enable = command.kind == ConsoleCommand::Enable;
  if (command.all) {
    if (command.kind == ConsoleCommand::Delete) {
      breakpoints.items.clear();
    } else {
      for (Breakpoint& bp : breakpoints.items) bp.enabled = enable;
    }
  } else {
    Breakpoint* bp = breakpoints.find(uint32_t(command.count));
    if (!bp) {
      print(format("No breakpoint %d; bl lists them", command.count), Line::Error);
      return;
    }
    if (command.kind == ConsoleCommand::Delete) {
      breakpoints.removeId(bp->id);
    } else {
      bp->enabled = enable;
    }
  }
  applyBreakpoints();
  markSettings();
  listBreakpoints();
}

void ConsoleWindow::printBreakpoint(size_t index) {
  const Breakpoint& bp = breakpoints.items[index];
  std::string text = format("%-3u%s ", unsigned(bp.id), bp.enabled ? " " : "-") + describe(bp);
  if (bp.hits != 0) text += format(bp.hits == 1 ? "  (%u hit)" : "  (%u hits)", unsigned(bp.hits));
  // The kinds up to ReadWrite are those on memory, so their start is an address the line can link
  // to. This depends on the order of the enumeration.
  const bool linked = bp.kind <= Breakpoint::ReadWrite;
  print(text, bp.enabled ? Line::Output : Line::Note, linked ? std::optional<uint32_t>(bp.start) : std::nullopt);
  if (bp.conditional()) {
    // As the Breakpoints panel marks its field: a rule on a string keeps the
    // breakpoint unarmed, a condition that does not read has its fault told.
    const std::string problem = Breakpoints::conditionProblem(bp.condition, debugger.symbols);
    if (!problem.empty()) {
      const bool unarmed = !Breakpoints::refusedRule(bp.condition).empty();
      print((unarmed ? "    Not armed: " : "    Condition: ") + problem, Line::Error);
      return;
    }
    // Accepted all the same: the user may mean to change it, or the model.
    const std::string never =
        ConditionEvaluator::neverTrue(debugger.symbols.expression(bp.condition, false).c_str(), wide);
    // neverTrue() is told whether the machine has a 65816, so the same condition can bring a
    // remark on one model and none on another.
    if (!never.empty()) print("    " + never, Line::Note);
  }
}

// ACCESS is indexed by the kind, so Exec, Read, Write and ReadWrite must stay numbered 0 to 3 in
// that order. Its words are padded to six characters so that addresses line up.
std::string ConsoleWindow::describe(const Breakpoint& bp) const {
  static const char* const ACCESS[] = {"exec  ", "read  ", "write ", "r/w   "};
  std::string text;
  switch (bp.kind) {
    case Breakpoint::Exec:
    case Breakpoint::Read:
    case Breakpoint::Write:
    case Breakpoint::ReadWrite:
      text = ACCESS[bp.kind] + formatAddress(bp.start);
      if (bp.end != bp.start) text += "-" + formatAddress(bp.end);
      // A breakpoint whose name no longer resolves shows that note in place of the name at its old
      // address.
      if (bp.nameLost) {
        text += " " + Breakpoints::lostNote(bp, debugger.symbols) + ", not armed";
      } else if (const std::string place = debugger.symbols.placeName(bp.start); !place.empty()) {
        text += " " + place;
      }
      break;
    case Breakpoint::Stack:
      text = "sp    " + (bp.start == bp.end ? format("SP $%X", unsigned(bp.start))
                                            : format("SP $%X-$%X", unsigned(bp.start), unsigned(bp.end)));
      break;
    case Breakpoint::Switch:
      text = "switch " + Breakpoints::describeSwitch(bp, switches);
      break;
    case Breakpoint::Beam: {
      // Turns the stored column back into the one the user counts by; this has to cope with having
      // no profile before a machine is set.
      const int column = beamVisibleColumn(bp.beamMode, bp.beamColumn, profile ? &profile->timing : nullptr);
      text = "beam  ";
      switch (bp.beamMode) {
        case BeamMode::VerticalBlank:
          text += format("vertical blank (line %d)", bp.beamLine);
          break;
        case BeamMode::HorizontalBlank:
          text += "horizontal blank, every line";
          break;
        case BeamMode::Line:
          text += format("line %d", bp.beamLine);
          break;
        case BeamMode::Column:
          text += format("column %d, every line", column);
          break;
        default:
          text += format("line %d, column %d", bp.beamLine, column);
          break;
      }
      break;
    }
  }
  if (!bp.condition.empty()) text += "  if " + bp.condition;
  return text;
}

void ConsoleWindow::symbol(const std::string& text) {
  // Text with a leading $ or a bank slash is an address, so the search by name is left out for it.
  if (text.empty() || (text[0] != '$' && text.find('/') == std::string::npos)) {
    if (std::optional<uint32_t> a = debugger.symbols.resolve(text, limit())) {
      std::optional<DebugSymbols::Symbol> s = debugger.symbols.lookup(*a);
      // The symbol at the address must bear the typed name, apart from case. If the address is
      // listed under another name, the answer comes from the lookup below, which gives the place's
      // name.
      if (s && lower(s->name) == lower(text)) {
        std::string line = s->name + " = " + formatAddress(*a);
        if (!s->text.empty()) line += "  " + s->text;
        print(line, Line::Output, *a);
        return;
      }
    }
  }
  const std::optional<uint32_t> a = address(text);
  if (!a) {
    print(format("No name or address \"%s\"", text.c_str()), Line::Error);
    return;
  }
  // An address inside a routine or table has no symbol of its own, so the nearest place is used to
  // name it.
  if (std::optional<DebugSymbols::Nearest> s = debugger.symbols.placeOf(*a)) {
    std::string line = formatAddress(*a) + " is " + debugger.symbols.placeName(*a);
    if (!s->text.empty()) line += "  " + s->text;
    print(line, Line::Output, *a);
  } else {
    print(formatAddress(*a) + " has no name", Line::Note, *a);
  }
}

void ConsoleWindow::stack() {
  std::vector<std::pair<uint32_t, uint8_t>> bytes;
  emulation.withMachine([&](host::MachineHost& host) {
    const host::CpuState cpu = host.cpuState();
    uint32_t first = 0;
    uint32_t last = 0;
    if (!wide || emulationMode(cpu)) {
      // The stack pointer names the next free byte, so the newest one is just above it: with SP at
      // $FD the bytes are $01FE and $01FF. At $FF the start passes the end and the stack counts as
      // empty.
      first = (0x100u | (cpu.s & 0xFF)) + 1;
      last = 0x1FF;
    } else {
      first = uint32_t(cpu.s) + 1;
      // A native stack has no fixed bottom, so at most 256 bytes are considered. The cap keeps the
      // end within bank zero: a pointer of $FFF0 gives $FFFF.
      last = std::min<uint32_t>(cpu.s, 0xFEFF) + 0x100;
    }
    for (uint32_t a = first; a <= last && bytes.size() < 64; ++a) bytes.emplace_back(a, host.peek(a));
  });
  if (bytes.empty()) {
    print("The stack is empty", Line::Note);
    return;
  }
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::string text = format("%04X  %02X", unsigned(bytes[i].first), bytes[i].second);
    if (i + 1 < bytes.size()) {
      // Each neighbouring pair is read as a return address, low byte first, plus the one that RTS
      // adds: FF and 02 give $0300. It is a hint, since ordinary data can form an address with a
      // name as well.
      const uint32_t target = ((uint32_t(bytes[i + 1].second) << 8 | bytes[i].second) + 1) & 0xFFFF;
      if (const std::string place = debugger.symbols.placeName(target); !place.empty()) text += "    RTS to " + place;
    }
    print(text, Line::Output);
  }
}

void ConsoleWindow::trace(int count) {
  bool recording = false;
  const std::vector<host::TraceLine> entries = emulation.withMachine([&](host::MachineHost& host) {
    MachineDebug* debug = host.debug();
    if (!debug) return std::vector<host::TraceLine>{};
    recording = debug->tracing;
    // traceCount can exceed the buffer, as it counts all that was traced, so what is held is the
    // smaller of the two. With 1000 held and 20 wanted, the lines from 980 on are fetched, the
    // newest last.
    const size_t recorded = size_t(std::min<uint64_t>(debug->traceCount, debug->trace.size()));
    const size_t taken = std::min(size_t(count), recorded);
    return host.traceLines(recorded - taken, taken);
  });
  if (entries.empty()) {
    // While recording is on but still empty nothing is printed, as the advice would not fit.
    if (!recording) print("Nothing recorded: turn on Record in the CPU debugger's Trace tab", Line::Note);
    return;
  }
  for (const host::TraceLine& e : entries) {
    std::string text = formatAddress(e.instruction.address) + "  " + e.instruction.mnemonic;
    if (!e.instruction.operandText.empty()) text += " " + e.instruction.operandText;
    padTo(text, 28);
    if (wide) {
      text += format("  A=%04X X=%04X Y=%04X SP=%04X", e.a, e.x, e.y, e.s);
    } else {
      text += format("  A=%02X X=%02X Y=%02X SP=%02X", e.a & 0xFF, e.x & 0xFF, e.y & 0xFF, e.s & 0xFF);
    }
    print(text, Line::Output, e.instruction.address);
  }
}

void ConsoleWindow::find(const ConsoleCommand& command) {
  // -1 is a wildcard.
  std::vector<int> pattern;
  if (!command.text.empty()) {
    // Text is compared without the high bit, here and in memory, so an A finds both $41 and $C1.
    // Byte patterns are compared in full.
    for (char c : command.text) pattern.push_back(uint8_t(c) & 0x7F);
  } else {
    for (const std::string& word : command.bytes) {
      if (word == "??") {
        pattern.push_back(-1);
        continue;
      }
      const std::optional<int32_t> v = value(word);
      if (!v || *v < 0 || *v > 255) {
        print(format("Not a byte: \"%s\"", word.c_str()), Line::Error);
        return;
      }
      pattern.push_back(*v);
    }
  }
  if (pattern.empty()) return;
  const bool text = !command.text.empty();
  uint32_t bank = 0;
  std::vector<uint8_t> memory(65536);
  // The 64K are copied in one go and searched afterwards, so the machine is not held up by the
  // search. On a 65816 the bank is the one the PC is in.
  emulation.withMachine([&](host::MachineHost& host) {
    if (wide) bank = host.cpuState().pc & 0xFF0000;
    host.readSpace(bankSpace(bank), 0, memory.data(), memory.size());
  });
  int found = 0;
  // The bound keeps a match inside the copied 64K; one that would run over the end is not looked
  // for. Matches may overlap, since the search moves on one byte at a time.
  for (size_t offset = 0; offset + pattern.size() <= memory.size(); ++offset) {
    bool match = true;
    for (size_t i = 0; i < pattern.size() && match; ++i) {
      const int want = pattern[i];
      const uint8_t have = text ? memory[offset + i] & 0x7F : memory[offset + i];
      match = want < 0 || want == have;
    }
    if (!match) continue;
    // The 33rd match is not shown; it proves that there are more, so exactly 32 matches bring no
    // such remark.
    if (++found > 32) {
      print("And more; showing the first 32", Line::Note);
      return;
    }
    const uint32_t a = bank | uint32_t(offset);
    std::string line = formatAddress(a);
    if (const std::string place = debugger.symbols.placeName(a); !place.empty()) line += "  " + place;
    print(line, Line::Output, a);
  }
  if (found == 0) print(wide ? "Not found in this bank" : "Not found", Line::Note);
}

// ---- History and settings

std::optional<std::string> ConsoleWindow::historyUp(const std::string& current) {
  if (history.empty()) return std::nullopt;
  // The unfinished line is put aside on the first step back, so historyDown() can return to it.
  if (historyPos == -1) savedInput = current;
  // Stops at the oldest entry: with three entries, repeated calls give indexes 2, 1, 0 and then 0
  // again.
  const int index = historyPos == -1 ? int(history.size()) : std::max(historyPos, 1);
  historyPos = index - 1;
  return history[size_t(historyPos)];
}

std::optional<std::string> ConsoleWindow::historyDown(const std::string& current) {
  if (history.empty()) return std::nullopt;
  if (historyPos == -1) {
    // Not in the history at the moment, so the line being typed is handed back as it is.
    savedInput = current;
    return savedInput;
  }
  if (historyPos + 1 < int(history.size())) {
    ++historyPos;
    return history[size_t(historyPos)];
  }
  // Past the newest entry the walk is over and the line put aside by historyUp() comes back.
  historyPos = -1;
  return savedInput;
}

void ConsoleWindow::writeSettings(std::string& out) const {
  // Saves the newest SAVED_HISTORY lines, oldest first, so that readSetting(), which appends,
  // restores their order.
  const size_t first = history.size() > SAVED_HISTORY ? history.size() - SAVED_HISTORY : 0;
  for (size_t i = first; i < history.size(); ++i) out += "History=" + history[i] + "\n";
}

void ConsoleWindow::readSetting(const char* line) {
  const std::string text = line;
  // "History=" is eight characters long. Lines with another key and entries with nothing after the
  // key are ignored.
  if (text.rfind("History=", 0) != 0 || text.size() == 8) return;
  history.push_back(text.substr(8));
  // Only a hand-edited file holds more; keep the newest.
  if (history.size() > MAX_HISTORY) history.erase(history.begin());
}

// ---- Completion

Completion completeConsoleInput(const std::string& text, int cursor, const DebugSymbols& symbols) {
  Completion result{text, cursor, {}};
  cursor = std::clamp(cursor, 0, int(text.size()));
  // The search starts at the character before the cursor, so a space right at the cursor does not
  // end the word. In "bp co" with the cursor at 5, the space at 2 makes the word start at 3.
  const size_t space = text.rfind(' ', cursor > 0 ? size_t(cursor - 1) : 0);
  const size_t start = cursor == 0 || space == std::string::npos ? 0 : space + 1;
  const std::string word = text.substr(start, size_t(cursor) - start);
  const std::string prefix = lower(word);
  // With no letters before the cursor every name would match, so nothing is offered.
  if (prefix.empty()) return result;
  std::vector<std::string> candidates;
  // The first word is completed from command names and later words from symbols. Names with a
  // space in them are left out, since only one word is being replaced.
  if (start == 0) {
    for (const ConsoleCommandHelp& row : consoleCommands()) {
      const std::string name = row.name;
      if (name.find(' ') == std::string::npos && name.rfind(prefix, 0) == 0) candidates.push_back(name);
    }
  } else {
    for (const auto& [address, label] : symbols.labels) {
      if (!label.name.empty() && lower(label.name).rfind(prefix, 0) == 0) candidates.push_back(label.name);
    }
    for (const std::string& name : DebugSymbols::builtInNames()) {
      if (lower(name).rfind(prefix, 0) == 0) candidates.push_back(name);
    }
  }
  std::sort(candidates.begin(), candidates.end());
  // A label may bear the name of a built-in symbol; sorting puts equal names together so that one
  // of each stays.
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  if (candidates.empty()) return result;
  // Shrinks the first candidate to the beginning shared by all, ignoring case: COUT and COUT1
  // leave COUT. The letters keep the first candidate's spelling.
  std::string common = candidates[0];
  for (const std::string& other : candidates) {
    size_t n = 0;
    while (n < common.size() && n < other.size() && lower(common.substr(n, 1)) == lower(other.substr(n, 1))) ++n;
    common.resize(n);
  }
  // A sole candidate is filled in with a space after it, ready for the next word. With several,
  // the text changes just when the shared part is longer than what was typed; the part after the
  // cursor is kept.
  if (candidates.size() == 1 || common.size() > word.size()) {
    const std::string replacement = candidates.size() == 1 ? candidates[0] + " " : common;
    result.text = text.substr(0, start) + replacement + text.substr(size_t(cursor));
    result.cursor = int(start + replacement.size());
  }
  if (candidates.size() > 1) result.candidates = std::move(candidates);
  return result;
}

}  // namespace k7m::native
