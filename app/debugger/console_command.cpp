/*
 * Turns one typed line into a ConsoleCommand that says what to do, without doing any of it.
 * parseConsoleCommand splits the line into words, finds the first one in the COMMANDS table and
 * branches on that row's name, passing the longer forms to a parser of their own. A line whose
 * first word is no command gets a second chance as Apple monitor shorthand in parseMonitor. Bad
 * input comes back as a command of kind Error with a message to show. Addresses, register values
 * and conditions stay as text, so they still have to be resolved by whoever carries the command
 * out.
 */
#include "app/debugger/console_command.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

namespace k7m::native {

namespace {

// The first field is the name parseConsoleCommand compares against, so renaming a row means
// changing its branch there too. The second is a list of aliases separated by spaces, and the last
// two are the usage and explanation for help.
const std::vector<ConsoleCommandHelp> COMMANDS = {
    {"help", "h", "help [command]", "List the commands, or explain one"},
    {"cls", "clear", "cls", "Clear the console"},
    {"m", "mem dump", "m <from>[.<to>]", "Show memory, a line of it or a range"},
    {"w", "write", "w <address> <byte>...", "Write bytes into memory"},
    {"f", "fill", "f <from>.<to> <byte>", "Fill a range of memory with one byte"},
    {"l", "list u", "l [address] [lines]", "Disassemble, from the PC if no address is given"},
    {"g", "go c continue", "g [address]", "Run; from an address as the monitor's G does, back here when it returns"},
    {"s", "step t", "s [count]", "Step one instruction, or several"},
    {"n", "next over", "n", "Step over a subroutine call"},
    {"finish", "out", "finish", "Run until the current subroutine returns"},
    {"pause", "stop", "pause", "Stop the machine"},
    {"until", "to", "until <address>", "Run until the PC reaches an address"},
    {"r", "reg regs registers", "r [a=<value> pc=<address> ...]", "Show the registers, or set them"},
    {"?", "print p eval", "? <expression>", "Print an expression's value: PEEK($24)+1, A, X*2"},
    {"bp", "break b", "bp [r|w|rw|sp] <address>[-<end>] [if <condition>]",
     "Break on execution, a read, a write, an access or the stack pointer"},
    {"bp sw", "", "bp sw <switch> [on|off|=<value>|&<mask>=<value>] [if <condition>]",
     "Break when a soft switch changes, or comes to a value"},
    {"bp beam", "", "bp beam vbl|hbl|line <n>|col <n>|<line>,<col> [if <condition>]",
     "Break when the beam reaches a line, a column, or blanking"},
    {"bl", "breaks", "bl", "List the breakpoints, by number; a number stays with its breakpoint"},
    {"bd", "delete del", "bd <n>|all", "Delete a breakpoint"},
    {"be", "enable", "be <n>|all", "Enable a breakpoint"},
    {"bx", "disable", "bx <n>|all", "Disable a breakpoint"},
    {"sym", "symbol", "sym <name>|<address>", "Look up a name's address, or an address's name"},
    {"stack", "st", "stack", "Show the stack"},
    {"trace", "tr", "trace [count]", "Show the last instructions run"},
    {"find", "search", "find <byte>... | find \"text\"", "Search memory; ?? matches any byte"},
    {"reset", "", "reset", "Press Control-Reset"},
    {"reboot", "", "reboot", "Turn the machine off and on"},
};

// Kept in lower case because parseRegisters lowers what was typed before looking here. Synonyms
// such as "s" and "sp" are not merged: the key goes out as it was typed, in lower case.
const std::vector<std::string> REGISTERS = {"a", "x", "y", "sp", "s", "pc", "p", "pbr", "k", "dbr", "b", "d", "dp"};

// Unlike their namesakes in <cctype>, these tests do not depend on the locale and accept a
// negative char.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return text;
}

std::string trim(const std::string& text) {
  size_t first = 0;
  while (first < text.size() && isSpace(text[first])) ++first;
  size_t last = text.size();
  while (last > first && isSpace(text[last - 1])) --last;
  return text.substr(first, last - first);
}

// The end of the word that starts at `at` (which is not white space).
size_t wordEnd(const std::string& text, size_t at) {
  // A quote counts only at the start of a word. The word then runs through the closing quote,
  // spaces included, or to the end of the text if the quote is never closed.
  if (text[at] == '"') {
    const size_t close = text.find('"', at + 1);
    return close == std::string::npos ? text.size() : close + 1;
  }
  size_t end = at;
  while (end < text.size() && !isSpace(text[end])) ++end;
  return end;
}

// Quotes stay part of the word, which is how parseFind tells a string from bytes. No word in the
// result is empty, so callers may look at the first character without a check.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> result;
  size_t at = 0;
  while (at < text.size()) {
    if (isSpace(text[at])) {
      ++at;
      continue;
    }
    const size_t end = wordEnd(text, at);
    result.push_back(text.substr(at, end - at));
    at = end;
  }
  return result;
}

// Skips the first words and returns what follows with its inner spacing untouched, which joining
// the pieces from words would lose. Too few words give empty text.
std::string rest(const std::string& text, int count) {
  size_t at = 0;
  for (int i = 0; i < count; ++i) {
    while (at < text.size() && isSpace(text[at])) ++at;
    if (at < text.size()) at = wordEnd(text, at);
  }
  return trim(text.substr(at));
}

std::optional<int32_t> number(const std::string& word) {
  if (word.empty()) return std::nullopt;
  // strtoll sets errno on overflow but never clears it, so an old ERANGE would otherwise refuse a
  // good number.
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(word.c_str(), &end, 10);
  // The whole word must be used up, so "12x" is refused, and the value must fit 32 bits even where
  // long long holds more.
  if (end == word.c_str() || *end != '\0' || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) {
    return std::nullopt;
  }
  return int32_t(value);
}

// Bytes are read as hex with or without a prefix: "10", "$10" and "0x10" all give 16. More than
// two digits are refused, not cut down.
std::optional<uint8_t> byteValue(const std::string& word) {
  std::string digits = word;
  if (!digits.empty() && digits[0] == '$') {
    digits.erase(0, 1);
  } else if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits.erase(0, 2);
  }
  if (digits.empty() || digits.size() > 2) return std::nullopt;
  for (char c : digits) {
    if (!isHex(c)) return std::nullopt;
  }
  return uint8_t(std::strtoul(digits.c_str(), nullptr, 16));
}

ConsoleCommand error(const std::string& message) {
  ConsoleCommand command;
  command.kind = ConsoleCommand::Error;
  command.message = message;
  return command;
}

ConsoleCommand of(ConsoleCommand::Kind kind) {
  ConsoleCommand command;
  command.kind = kind;
  return command;
}

// The search starts at the second character, so a leading dash stays with the first address.
// Without a dash the end is cleared, which stands for a single address.
void splitRange(const std::string& text, std::string& from, std::string& to) {
  const size_t dash = text.size() > 1 ? text.find('-', 1) : std::string::npos;
  if (dash == std::string::npos) {
    from = text;
    to.clear();
    return;
  }
  from = text.substr(0, dash);
  to = text.substr(dash + 1);
}

// A "." at the second character or later splits a range.
bool splitDot(const std::string& text, std::string& from, std::string& to) {
  const size_t dot = text.size() > 1 ? text.find('.', 1) : std::string::npos;
  // Both outputs stay untouched on this path, so the m command can go on to read its range as two
  // words.
  if (dot == std::string::npos) return false;
  from = text.substr(0, dot);
  to = text.substr(dot + 1);
  return true;
}

// Returns how many characters the address took, with 0 for no address. A plain address goes out
// with a "$" in front, so "300" becomes "$300"; one with a bank goes out as typed, like "01/2000".
size_t monitorAddress(const std::string& line, size_t position, std::string& out) {
  if (position < line.size() && line[position] == '$') {
    const size_t taken = monitorAddress(line, position + 1, out);
    // The extra one counts the "$" itself, but a failure must stay 0 or the caller would take the
    // "$" for an address.
    return taken == 0 ? 0 : taken + 1;
  }
  size_t end = position;
  while (end < line.size() && isHex(line[end])) ++end;
  const size_t digits = end - position;
  if (end < line.size() && line[end] == '/') {
    if (digits > 2) return 0;
    size_t addressEnd = end + 1;
    while (addressEnd < line.size() && isHex(line[addressEnd])) ++addressEnd;
    const size_t addressDigits = addressEnd - end - 1;
    if (addressDigits == 0 || addressDigits > 4) return 0;
    out = line.substr(position, addressEnd - position);
    return addressEnd - position;
  }
  // Five digits or more make this no address at all, rather than one cut to four.
  if (digits == 0 || digits > 4) return 0;
  out = std::string(1, '$').append(line, position, digits);
  return digits;
}

// Reads the shorthand forms "300", "300.3FF", "300: A9 00", "300L", "300L 40" and "300G". An empty
// result means the line is not in this style and the caller reports an unknown command; once the
// style is clear, mistakes get a message of their own.
std::optional<ConsoleCommand> parseMonitor(const std::string& line) {
  size_t position = 0;
  while (position < line.size() && isSpace(line[position])) ++position;
  std::string address;
  const size_t taken = monitorAddress(line, position, address);
  if (taken == 0) return std::nullopt;
  // Points just past the address. The tests for ":" and "." look at this very character, so those
  // must touch the address, while a lone L or G is compared with the trimmed tail and may stand
  // apart. The index is in range below because the tail is not empty there.
  const size_t q = position + taken;
  const std::string tail = trim(line.substr(q));
  ConsoleCommand command;
  command.address = address;
  if (tail.empty()) {
    command.kind = ConsoleCommand::Memory;
    return command;
  }
  if (line[q] == ':') {
    const std::vector<std::string> values = words(line.substr(q + 1));
    if (values.empty()) return error("Nothing to write: 300: A9 00 8D");
    for (const std::string& value : values) {
      // One or two hex digits and nothing else: a "$" is refused here, and then added to the
      // stored byte, so "A9" is passed on as "$A9".
      if (value.size() > 2 || !isHex(value[0]) || (value.size() == 2 && !isHex(value[1]))) {
        return error("The monitor writes bytes in hex: 300: A9 00 8D");
      }
      command.bytes.push_back(std::string(1, '$').append(value));
    }
    command.kind = ConsoleCommand::Write;
    return command;
  }
  if (line[q] == '.') {
    std::string end;
    const size_t endTaken = monitorAddress(line, q + 1, end);
    if (endTaken == 0) return error("A range ends in an address: 300.3FF");
    // The range must be the whole line, so "300.3FF 5" is an error instead of a range with its
    // last word dropped.
    if (!trim(line.substr(q + 1 + endTaken)).empty()) return error("Nothing goes after a range");
    command.kind = ConsoleCommand::Memory;
    command.end = end;
    return command;
  }
  const std::string lowered = lower(tail);
  if (lowered == "l") {
    command.kind = ConsoleCommand::List;
    return command;
  }
  if (lowered == "g") {
    command.kind = ConsoleCommand::Go;
    return command;
  }
  // The count has to be set off by white space: "300L40" matches no form.
  if (lowered.size() > 1 && lowered[0] == 'l' && isSpace(lowered[1])) {
    const std::optional<int32_t> count = number(trim(line.substr(q + 1)));
    if (!count || *count < 1) return error("List as many lines as a number says: 300L 40");
    command.kind = ConsoleCommand::List;
    command.count = *count;
    return command;
  }
  return std::nullopt;
}

// Lets spaces and commas separate the settings and allows spaces around "=". Spaces become commas,
// the text is cut at the commas, and pieces that belong to one "=" are glued back together. From
// "a = $42, x=1" come the pieces "a", "=", "$42" and "x=1", and then the items "a=$42" and "x=1".
ConsoleCommand parseRegisters(const std::string& line) {
  const std::string text = rest(line, 1);
  std::string copy;
  for (char c : text) {
    if (c == ' ') {
      if (!copy.empty() && copy.back() != ',') copy += ',';
    } else {
      copy += c;
    }
  }
  std::vector<std::string> pieces;
  size_t start = 0;
  // The comparison includes the size, but the loop still ends: at the last piece the comma is
  // placed at the end of the text and the next start lies beyond it.
  while (start <= copy.size()) {
    size_t comma = copy.find(',', start);
    if (comma == std::string::npos) comma = copy.size();
    // Dropping empty pieces is what lets the joining step below read the first and last character
    // without a check.
    if (comma > start) pieces.push_back(copy.substr(start, comma - start));
    start = comma + 1;
  }
  std::vector<std::string> items;
  for (const std::string& piece : pieces) {
    if (!items.empty() && (piece[0] == '=' || items.back().back() == '=')) {
      items.back() += piece;
    } else {
      items.push_back(piece);
    }
  }
  // With nothing typed after the command the list of registers stays empty, which is the plain
  // request to show them.
  ConsoleCommand command = of(ConsoleCommand::Registers);
  for (const std::string& item : items) {
    // Searching from the second character means that an item with no name before its "=" is
    // refused. The value must not be empty either, but is otherwise not looked at.
    const size_t equals = item.size() > 1 ? item.find('=', 1) : std::string::npos;
    if (equals == std::string::npos || equals + 1 >= item.size()) return error("Set a register as r a=$42 pc=COUT");
    const std::string name = item.substr(0, equals);
    const std::string key = lower(name);
    bool known = false;
    for (const std::string& candidate : REGISTERS) known = known || candidate == key;
    if (!known) return error("No register \"" + name + "\": a x y sp pc p, and pbr dbr d on a 65816");
    command.registers.emplace_back(key, item.substr(equals + 1));
  }
  return command;
}

ConsoleCommand parseFind(const std::string& line, const std::vector<std::string>& all) {
  if (all.size() < 2) return error("Find what? find A9 ?? 8D, or find \"HELLO\"");
  ConsoleCommand command = of(ConsoleCommand::Find);
  if (all[1][0] == '"') {
    // Taken from the line and not from the words, so the string runs to the last quote typed and
    // may hold quotes itself. The least length of three rules out an empty string.
    const std::string quoted = rest(line, 1);
    if (quoted.size() < 3 || quoted.back() != '"') return error("A string is in quotes: find \"HELLO\"");
    command.text = quoted.substr(1, quoted.size() - 2);
    return command;
  }
  for (size_t i = 1; i < all.size(); ++i) {
    const std::string& word = all[i];
    if (word == "??") {
      command.bytes.push_back(word);
      continue;
    }
    if (!byteValue(word)) return error("Bytes in hex, ?? for any: find A9 ?? 8D");
    const bool marked = word[0] == '$' || (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X'));
    command.bytes.push_back(marked ? word : std::string(1, '$').append(word));
  }
  return command;
}

// The command arrives with its condition already filled in, and args[0] is the word "sw" itself.
// With neither a state nor a value after the name, switchEquals keeps its default, as it does for
// "change".
ConsoleCommand parseSwitch(const std::vector<std::string>& args, ConsoleCommand command) {
  Breakpoint& breakpoint = command.breakpoint;
  breakpoint.kind = Breakpoint::Switch;
  if (args.size() < 2) return error("Which switch? bp sw page2 on");
  std::string spec;
  // Joining the words makes spacing irrelevant in the value form: "newvideo & $80 = $80" reads the
  // same as "newvideo&$80=$80".
  for (size_t i = 1; i < args.size(); ++i) spec += args[i];
  std::string name;
  const size_t amp = spec.find('&');
  const size_t equals = spec.find('=');
  if (amp == std::string::npos && equals == std::string::npos) {
    if (args.size() == 2) {
      name = spec;
    } else {
      // Without "&" or "=" the joined text is of no use, since "page2 on" would run together, so
      // the separate words are used again.
      name = args[1];
      const std::string when = lower(args[2]);
      if (when == "on" || when == "off") {
        breakpoint.switchEquals = 1;
        breakpoint.switchValue = when == "on" ? 1 : 0;
      } else if (when != "change" && when != "changes") {
        return error("A switch breaks on a change, on or off, or a value: bp sw page2 on");
      }
      if (args.size() > 3) return error("Too much after the switch");
    }
  } else {
    // npos is the largest size_t, so min picks whichever sign is present, or the earlier of the
    // two.
    name = spec.substr(0, std::min(amp, equals));
    if (equals == std::string::npos) return error("A mask needs a value: bp sw newvideo&$80=$80");
    const std::optional<uint8_t> value = byteValue(spec.substr(equals + 1));
    if (!value) return error("A switch's value is a byte: bp sw newvideo=$C1");
    uint8_t mask = 0xFF;
    if (amp != std::string::npos && amp < equals) {
      const std::optional<uint8_t> maskValue = byteValue(spec.substr(amp + 1, equals - amp - 1));
      if (!maskValue || *maskValue == 0) return error("A mask is a byte, not zero: bp sw newvideo&$80=$80");
      mask = *maskValue;
    }
    breakpoint.switchEquals = 1;
    breakpoint.switchMask = mask;
    // Bits outside the mask are dropped from the value: "&$80=$C1" is stored as mask $80 and value
    // $80.
    breakpoint.switchValue = uint8_t(*value & mask);
  }
  breakpoint.switchName = lower(name);
  if (breakpoint.switchName.empty()) return error("Which switch? bp sw page2 on");
  return command;
}

// Fills in the mode and just the coordinates that the mode uses; the others keep their defaults.
// The first argument is the word "beam", so the place starts at args[1].
ConsoleCommand parseBeam(const std::vector<std::string>& args, ConsoleCommand command) {
  Breakpoint& breakpoint = command.breakpoint;
  breakpoint.kind = Breakpoint::Beam;
  if (args.size() < 2) return error("Where? bp beam vbl, bp beam line 100, bp beam 100,20");
  const std::string where = lower(args[1]);
  if (where == "vbl" || where == "hbl") {
    breakpoint.beamMode = where == "vbl" ? BeamMode::VerticalBlank : BeamMode::HorizontalBlank;
    return command;
  }
  if (where == "line" || where == "col" || where == "column") {
    if (args.size() < 3) return error("Which one? bp beam line 100");
    const std::optional<int32_t> value = number(args[2]);
    if (!value || *value < 0) return error("A line or a column is a number");
    if (where == "line") {
      breakpoint.beamMode = BeamMode::Line;
      breakpoint.beamLine = *value;
    } else {
      breakpoint.beamMode = BeamMode::Column;
      breakpoint.beamColumn = *value;
    }
    return command;
  }
  // Only one word is examined, so the pair is typed without a space: from "100, 20" the column
  // would be empty and number would refuse it.
  const size_t comma = where.find(',');
  if (comma != std::string::npos) {
    const std::optional<int32_t> line = number(where.substr(0, comma));
    const std::optional<int32_t> column = number(where.substr(comma + 1));
    if (!line || !column || *line < 0 || *column < 0) return error("A line and a column: bp beam 100,20");
    breakpoint.beamMode = BeamMode::LineAndColumn;
    breakpoint.beamLine = *line;
    breakpoint.beamColumn = *column;
    return command;
  }
  return error("bp beam vbl, hbl, line <n>, col <n> or <line>,<col>");
}

// The first "if" splits the line: what stands before it says where to break, and what follows is
// the condition. "bp w $0400-$07FF if A == $41" gives the words "w" and "$0400-$07FF" and the
// condition "A == $41".
ConsoleCommand parseBreakpoint(const std::vector<std::string>& all) {
  ConsoleCommand command = of(ConsoleCommand::Break);
  std::vector<std::string> args;
  size_t index = 1;
  for (; index < all.size(); ++index) {
    if (lower(all[index]) == "if") break;
    args.push_back(all[index]);
  }
  if (index < all.size()) {
    if (index + 1 >= all.size()) return error("A condition follows \"if\": bp $2000 if A == $41");
    std::string condition;
    for (size_t i = index + 1; i < all.size(); ++i) {
      if (!condition.empty()) condition += ' ';
      condition += all[i];
    }
    // Set before the switch and beam forms are handed off, because they take a copy of the command
    // and would otherwise lose the condition. The text is not parsed here, and its words are
    // joined by single spaces.
    command.breakpoint.condition = condition;
  }
  if (args.empty()) return error("Break where? bp $2000, bp w $0400-$07FF, bp sw page2, bp beam vbl");
  const std::string form = lower(args[0]);
  if (form == "sw" || form == "switch") return parseSwitch(args, command);
  if (form == "beam") return parseBeam(args, command);
  // Counts the words taken up by the kind. If the first word is no kind, it stays 0, the kind
  // keeps its default, and that word is read as the address.
  size_t first = 0;
  static const std::pair<const char*, Breakpoint::Kind> KINDS[] = {
      {"r", Breakpoint::Read},      {"read", Breakpoint::Read},        {"w", Breakpoint::Write},
      {"write", Breakpoint::Write}, {"rw", Breakpoint::ReadWrite},     {"access", Breakpoint::ReadWrite},
      {"sp", Breakpoint::Stack},    {"stack", Breakpoint::Stack},      {"x", Breakpoint::Exec},
      {"exec", Breakpoint::Exec}};
  for (const auto& [word, kind] : KINDS) {
    if (form == word) {
      command.breakpoint.kind = kind;
      first = 1;
      break;
    }
  }
  if (args.size() - first == 0) return error("Break where? bp w $0400-$07FF");
  if (args.size() - first > 1) return error("One address or range: bp $2000-$20FF (a condition follows \"if\")");
  splitRange(args[first], command.address, command.end);
  return command;
}

// Messages use the word that was typed, so an alias such as "del" is echoed back and not "bd".
ConsoleCommand parseIndex(ConsoleCommand::Kind kind, const std::vector<std::string>& all) {
  const std::string word = lower(all[0]);
  if (all.size() < 2) return error("Which one? " + word + " 1, or " + word + " all");
  ConsoleCommand command = of(kind);
  if (lower(all[1]) == "all") {
    command.all = true;
    return command;
  }
  const std::optional<int32_t> value = number(all[1]);
  if (!value || *value < 1) return error("No breakpoint " + all[1] + "; bl lists them");
  // Carries the breakpoint's number, from 1 up, in the same field that holds a count of steps or
  // lines for other commands.
  command.count = *value;
  return command;
}

// A count of at least one in `word`, or nothing.
std::optional<int32_t> positive(const std::string& word) {
  const std::optional<int32_t> value = number(word);
  if (!value || *value < 1) return std::nullopt;
  return value;
}

// Expects the word in lower case and gives the row, or -1. The first match wins, so an alias
// repeated in a later row would never be reached.
int commandRow(const std::string& word) {
  for (size_t row = 0; row < COMMANDS.size(); ++row) {
    const std::string name = COMMANDS[row].name;
    // Rows such as "bp sw" describe a form of another command for help, and parseBreakpoint
    // handles them from the word "bp".
    if (name.find(' ') != std::string::npos) continue;
    if (word == name) return int(row);
    for (const std::string& alias : words(COMMANDS[row].aliases)) {
      if (word == alias) return int(row);
    }
  }
  return -1;
}

}  // namespace

const std::vector<ConsoleCommandHelp>& consoleCommands() { return COMMANDS; }
const std::vector<std::string>& consoleRegisterNames() { return REGISTERS; }

ConsoleCommand parseConsoleCommand(const std::string& line) {
  const std::vector<std::string> all = words(line);
  if (all.empty()) return of(ConsoleCommand::None);
  const int row = commandRow(lower(all[0]));
  if (row < 0) {
    // The table has been tried first because several commands are also hex digits: "be" enables a
    // breakpoint, while "bad" is in no row and shows memory at $bad.
    if (std::optional<ConsoleCommand> terse = parseMonitor(line)) return *terse;
    return error("No command \"" + all[0] + "\"; help lists them");
  }
  // From here on the row's own name stands for any alias, so "dump" and "mem" take the branch for
  // "m".
  const std::string command = COMMANDS[size_t(row)].name;
  const size_t count = all.size();
  if (command == "help") {
    ConsoleCommand result = of(ConsoleCommand::Help);
    result.text = rest(line, 1);
    return result;
  }
  if (command == "cls") return of(ConsoleCommand::Clear);
  if (command == "m") {
    if (count < 2) return error("Show what? m $2000, m $2000.$20FF");
    ConsoleCommand result = of(ConsoleCommand::Memory);
    // A range may be typed as "$2000.$20FF" or as two words. The dotted form is complete in
    // itself, so a further word after it is an error.
    if (splitDot(all[1], result.address, result.end)) {
      if (count > 2) return error("m <from>[.<to>]");
      return result;
    }
    if (count > 3) return error("m <from>[.<to>]");
    result.address = all[1];
    if (count == 3) result.end = all[2];
    return result;
  }
  if (command == "w") {
    if (count < 3) return error("Write what where? w $300 A9 00 8D");
    ConsoleCommand result = of(ConsoleCommand::Write);
    result.address = all[1];
    // The words go on as typed, with no check that they are bytes, unlike the monitor's form of
    // the same command.
    result.bytes.assign(all.begin() + 2, all.end());
    return result;
  }
  if (command == "f") {
    ConsoleCommand result = of(ConsoleCommand::Fill);
    // A range typed with spaces is the likelier slip than a word too many.
    if (count >= 2 && !splitDot(all[1], result.address, result.end)) return error("Fill a range: f $2000.$3FFF 00");
    if (count != 3) return error("f <from>.<to> <byte>");
    result.bytes.push_back(all[2]);
    return result;
  }
  if (command == "l") {
    if (count > 3) return error("l [address] [lines]");
    ConsoleCommand result = of(ConsoleCommand::List);
    if (count >= 2) result.address = all[1];
    if (count == 3) {
      const std::optional<int32_t> lines = positive(all[2]);
      if (!lines) return error("l [address] [lines]");
      // When no number is typed the count keeps its default, so a missing count stays distinct
      // from a refused one such as 0.
      result.count = *lines;
    }
    return result;
  }
  if (command == "g") {
    if (count > 2) return error("g [address]");
    ConsoleCommand result = of(ConsoleCommand::Go);
    if (count == 2) result.address = all[1];
    return result;
  }
  if (command == "s" || command == "trace") {
    const char* usage = command == "s" ? "s [count]" : "trace [count]";
    if (count > 2) return error(usage);
    ConsoleCommand result = of(command == "s" ? ConsoleCommand::Step : ConsoleCommand::Trace);
    if (count == 2) {
      const std::optional<int32_t> steps = positive(all[1]);
      if (!steps) return error(usage);
      result.count = *steps;
    }
    return result;
  }
  if (command == "n") return of(ConsoleCommand::Next);
  if (command == "finish") return of(ConsoleCommand::Finish);
  if (command == "pause") return of(ConsoleCommand::Pause);
  if (command == "until") {
    if (count != 2) return error("until <address>");
    ConsoleCommand result = of(ConsoleCommand::Until);
    result.address = all[1];
    return result;
  }
  if (command == "r") return parseRegisters(line);
  // The question mark has to stand apart from the expression: "?A" is a single word and matches no
  // row.
  if (command == "?") {
    ConsoleCommand result = of(ConsoleCommand::Print);
    // Uses the line rather than the words, so the expression keeps its own spacing.
    result.text = rest(line, 1);
    if (result.text.empty()) return error("Print what? ? PEEK($24) + 1");
    return result;
  }
  if (command == "bp") return parseBreakpoint(all);
  if (command == "bl") return of(ConsoleCommand::ListBreaks);
  if (command == "bd") return parseIndex(ConsoleCommand::Delete, all);
  if (command == "be") return parseIndex(ConsoleCommand::Enable, all);
  if (command == "bx") return parseIndex(ConsoleCommand::Disable, all);
  if (command == "sym") {
    if (count != 2) return error("sym <name> or sym <address>");
    ConsoleCommand result = of(ConsoleCommand::Symbol);
    // Whether this is a name or an address is not decided here; the text is passed on as it
    // stands.
    result.text = all[1];
    return result;
  }
  if (command == "stack") return of(ConsoleCommand::Stack);
  if (command == "find") return parseFind(line, all);
  if (command == "reset") return of(ConsoleCommand::Reset);
  if (command == "reboot") return of(ConsoleCommand::Reboot);
  // Reached only by a row of COMMANDS that has no branch above, so a new command needs both.
  return error("No command \"" + all[0] + "\"; help lists them");
}

}  // namespace k7m::native
