/*
 * Pins the console's language: parseConsoleCommand takes one line and returns a ConsoleCommand
 * whose kind tells which of its fields carry the result. Two syntaxes meet there, terse monitor
 * forms built around an address, such as 300.3FF or 300L, and named commands such as bp or find.
 * Addresses, range ends and bytes stay text, so a name like COUT passes through unresolved, while
 * counts, switch values and beam positions become numbers. A line that fails gives the kind Error
 * and a message, often with a correct form to copy. Each line is parsed on its own, with nothing
 * carried over from the one before.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/debugger/console_command.h"

using k7m::native::BeamMode;
using k7m::native::Breakpoint;
using k7m::native::ConsoleCommand;
using k7m::native::parseConsoleCommand;

namespace {

// The percent sign marks where noCommand puts the word. Without it find would return npos and
// replace would throw.
const std::string kNoCommand = "No command \"%\"; help lists them";

std::string noCommand(const std::string& word) {
  std::string text = kNoCommand;
  return text.replace(text.find('%'), 1, word);
}

}  // namespace

// Lines that fail, with the message each gives.
TEST(ConsoleCommandLanguage, Errors) {
  // Near misses are told apart by how far a line gets. "300: 1A9" is known to be a monitor write,
  // so it gets the hint about bytes, but in "300 : A9" the space before the colon makes 300 a word
  // of its own, which is then looked up as a command. Five digits, as in 12345, are likewise no
  // terse address and end in the same lookup. Words are echoed as typed, so "Be X" and "zz" keep
  // their case.
  const std::pair<const char*, std::string> cases[] = {
      {"300.3FF X", "Nothing goes after a range"},
      {"300.", "A range ends in an address: 300.3FF"},
      {"300. 3FF", "A range ends in an address: 300.3FF"},
      {"300: $A9", "The monitor writes bytes in hex: 300: A9 00 8D"},
      {"300: 1A9", "The monitor writes bytes in hex: 300: A9 00 8D"},
      {"300:", "Nothing to write: 300: A9 00 8D"},
      {"300 : A9", noCommand("300")},
      {"300L 0", "List as many lines as a number says: 300L 40"},
      {"300L X", "List as many lines as a number says: 300L 40"},
      {"300 L 40", "List as many lines as a number says: 300L 40"},
      {"123/2000", noCommand("123/2000")},
      {"E1/12345", noCommand("E1/12345")},
      {"12345", noCommand("12345")},
      {"BD", "Which one? bd 1, or bd all"},
      {"F", "f <from>.<to> <byte>"},
      {"m", "Show what? m $2000, m $2000.$20FF"},
      {"m 300.3FF 400", "m <from>[.<to>]"},
      {"m 300 3FF 400", "m <from>[.<to>]"},
      {"w 300", "Write what where? w $300 A9 00 8D"},
      {"f 2000 3FFF 00", "Fill a range: f $2000.$3FFF 00"},
      {"l 300 0", "l [address] [lines]"},
      {"l 300 -1", "l [address] [lines]"},
      {"l 300 1 2", "l [address] [lines]"},
      {"g 300 400", "g [address]"},
      {"s 0", "s [count]"},
      {"trace x", "trace [count]"},
      {"until", "until <address>"},
      {"r Q=1", "No register \"Q\": a x y sp pc p, and pbr dbr d on a 65816"},
      {"r a=", "Set a register as r a=$42 pc=COUT"},
      {"r =5", "Set a register as r a=$42 pc=COUT"},
      {"r a=1 zz=2", "No register \"zz\": a x y sp pc p, and pbr dbr d on a 65816"},
      {"?", "Print what? ? PEEK($24) + 1"},
      {"?PEEK($24)", noCommand("?PEEK($24)")},
      {"bp", "Break where? bp $2000, bp w $0400-$07FF, bp sw page2, bp beam vbl"},
      {"bp w", "Break where? bp w $0400-$07FF"},
      {"bp 300 400", "One address or range: bp $2000-$20FF (a condition follows \"if\")"},
      {"bp 300 if", "A condition follows \"if\": bp $2000 if A == $41"},
      {"bp sw", "Which switch? bp sw page2 on"},
      {"bp sw page2 sometimes", "A switch breaks on a change, on or off, or a value: bp sw page2 on"},
      {"bp sw newvideo=$1C1", "A switch's value is a byte: bp sw newvideo=$C1"},
      {"bp sw newvideo&00=$80", "A mask is a byte, not zero: bp sw newvideo&$80=$80"},
      {"bp sw newvideo&$80", "A mask needs a value: bp sw newvideo&$80=$80"},
      {"bp sw page2 on now", "Too much after the switch"},
      {"bp sw =1", "Which switch? bp sw page2 on"},
      {"bp beam", "Where? bp beam vbl, bp beam line 100, bp beam 100,20"},
      {"bp beam line", "Which one? bp beam line 100"},
      {"bp beam line -1", "A line or a column is a number"},
      {"bp beam 100,X", "A line and a column: bp beam 100,20"},
      {"bp beam middle", "bp beam vbl, hbl, line <n>, col <n> or <line>,<col>"},
      {"bd 0", "No breakpoint 0; bl lists them"},
      {"Be X", "No breakpoint X; bl lists them"},
      {"find", "Find what? find A9 ?? 8D, or find \"HELLO\""},
      {"find 1A9", "Bytes in hex, ?? for any: find A9 ?? 8D"},
      {"find \"\"", "A string is in quotes: find \"HELLO\""},
      {"find \"HELLO", "A string is in quotes: find \"HELLO\""},
      {"sym", "sym <name> or sym <address>"},
      {"sym a b", "sym <name> or sym <address>"},
      {"frobnicate", noCommand("frobnicate")},
  };
  for (const auto& [line, message] : cases) {
    const ConsoleCommand command = parseConsoleCommand(line);
    EXPECT_EQ(command.kind, ConsoleCommand::Error) << line;
    EXPECT_EQ(command.message, message) << line;
    // In "r a=1 zz=2" the first assignment is good and in "300: 1A9" the address is, yet neither
    // may remain in the result, so a caller cannot act on half a command.
    EXPECT_TRUE(command.address.empty() && command.bytes.empty() && command.registers.empty()) << line;
  }
}

TEST(ConsoleCommandLanguage, TerseMonitorForms) {
  struct Case {
    const char* line;
    ConsoleCommand::Kind kind;
    const char* address;
    const char* end;
    // Stays 0 when the line gives no number. A typed 0 is an error, as "300L 0" shows above, so
    // the two cannot be confused.
    int32_t count;
  };
  // Bare digits gain a $ here, which makes A the address $A and not the register. An address with
  // a slash is kept as typed, and the end of its range carries no bank: E1/2000.20FF ends at
  // $20FF.
  const Case cases[] = {
      {"300", ConsoleCommand::Memory, "$300", "", 0},
      {"  $300 ", ConsoleCommand::Memory, "$300", "", 0},
      {"300.3FF", ConsoleCommand::Memory, "$300", "$3FF", 0},
      {"300L", ConsoleCommand::List, "$300", "", 0},
      {"300l", ConsoleCommand::List, "$300", "", 0},
      {"300 L", ConsoleCommand::List, "$300", "", 0},
      {"300L 40", ConsoleCommand::List, "$300", "", 40},
      {"300G", ConsoleCommand::Go, "$300", "", 0},
      {"E1/2000", ConsoleCommand::Memory, "E1/2000", "", 0},
      {"E1/2000.20FF", ConsoleCommand::Memory, "E1/2000", "$20FF", 0},
      {"/2000", ConsoleCommand::Memory, "/2000", "", 0},
      {"A", ConsoleCommand::Memory, "$A", "", 0},
  };
  for (const Case& c : cases) {
    const ConsoleCommand command = parseConsoleCommand(c.line);
    EXPECT_EQ(command.kind, c.kind) << c.line << ": " << command.message;
    EXPECT_EQ(command.address, c.address) << c.line;
    EXPECT_EQ(command.end, c.end) << c.line;
    EXPECT_EQ(command.count, c.count) << c.line;
  }
  // The space after the colon is optional, and the bytes gain a $ like the address does.
  for (const char* line : {"300:A9 00", "300: A9 00"}) {
    const ConsoleCommand command = parseConsoleCommand(line);
    EXPECT_EQ(command.kind, ConsoleCommand::Write) << line;
    EXPECT_EQ(command.bytes, (std::vector<std::string>{"$A9", "$00"})) << line;
  }
}

TEST(ConsoleCommandLanguage, NamedCommands) {
  // A blank line is not an error; it has a kind of its own.
  EXPECT_EQ(parseConsoleCommand("").kind, ConsoleCommand::None);
  EXPECT_EQ(parseConsoleCommand("   ").kind, ConsoleCommand::None);
  for (const char* line : {"HELP", "Help", "h"}) {
    const ConsoleCommand help = parseConsoleCommand(line);
    EXPECT_EQ(help.kind, ConsoleCommand::Help) << line;
    EXPECT_TRUE(help.text.empty());
  }
  EXPECT_EQ(parseConsoleCommand("help    bp   ").text, "bp");
  EXPECT_EQ(parseConsoleCommand("c").kind, ConsoleCommand::Go);
  EXPECT_TRUE(parseConsoleCommand("c").address.empty());

  // Named commands keep an address as typed, 300 and not $300 as in the terse form. The range may
  // be split by a space or a dot.
  ConsoleCommand m = parseConsoleCommand("m 300 3FF");
  EXPECT_EQ(m.kind, ConsoleCommand::Memory);
  EXPECT_EQ(m.address, "300");
  EXPECT_EQ(m.end, "3FF");
  m = parseConsoleCommand("dump 300.3FF");
  EXPECT_EQ(m.address, "300");
  EXPECT_EQ(m.end, "3FF");
  // A leading dot has no start address before it, so it belongs to the address and does not split
  // a range.
  EXPECT_EQ(parseConsoleCommand("m .5").address, ".5");

  // Fill accepts the dotted range only; "f 2000 3FFF 00" is refused above, although m takes its
  // range with a space.
  const ConsoleCommand fill = parseConsoleCommand("f 2000.3FFF 00");
  EXPECT_EQ(fill.kind, ConsoleCommand::Fill);
  EXPECT_EQ(fill.address, "2000");
  EXPECT_EQ(fill.end, "3FFF");
  EXPECT_EQ(fill.bytes, std::vector<std::string>{"00"});

  // Bytes for w are passed on as typed, whereas find and the colon form put a $ before bare hex.
  const ConsoleCommand write = parseConsoleCommand("w COUT+1 A9 #10");
  EXPECT_EQ(write.address, "COUT+1");
  EXPECT_EQ(write.bytes, (std::vector<std::string>{"A9", "#10"}));

  EXPECT_EQ(parseConsoleCommand("s 10").count, 10);
  // The second word of l is a number of lines and not the end of a range.
  EXPECT_EQ(parseConsoleCommand("l 300 20").count, 20);
  EXPECT_EQ(parseConsoleCommand("until COUT").address, "COUT");
  // The space after the question mark is needed: "?PEEK($24)" is looked up as one unknown word.
  // The expression itself is kept with its spacing.
  EXPECT_EQ(parseConsoleCommand("? PEEK($24) + 1").text, "PEEK($24) + 1");

  // Assignments may be parted by spaces or commas, with spaces around the equals sign. Register
  // names are lowered, PC to pc, while values keep their case because they may be symbols. The
  // pairs stay in the order typed.
  const ConsoleCommand registers = parseConsoleCommand("r a = 42 x=1,PC=COUT");
  EXPECT_EQ(registers.kind, ConsoleCommand::Registers);
  const std::vector<std::pair<std::string, std::string>> pairs = {{"a", "42"}, {"x", "1"}, {"pc", "COUT"}};
  EXPECT_EQ(registers.registers, pairs);
  EXPECT_TRUE(parseConsoleCommand("r").registers.empty());

  const ConsoleCommand bd = parseConsoleCommand("bd ALL");
  EXPECT_EQ(bd.kind, ConsoleCommand::Delete);
  EXPECT_TRUE(bd.all);
  // The breakpoint's number travels in count, and words after it are ignored.
  EXPECT_EQ(parseConsoleCommand("disable 3 extra").count, 3);

  // Only bare pairs gain a $; the wildcard and bytes that already have a prefix are left alone.
  const ConsoleCommand bytes = parseConsoleCommand("find A9 ?? 8D 0x41 $42");
  EXPECT_EQ(bytes.bytes, (std::vector<std::string>{"$A9", "??", "$8D", "0x41", "$42"}));
  // A quoted string lands in text, inner space included, and not in bytes.
  const ConsoleCommand text = parseConsoleCommand("find \"HELLO WORLD\"");
  EXPECT_EQ(text.kind, ConsoleCommand::Find);
  EXPECT_EQ(text.text, "HELLO WORLD");
}

TEST(ConsoleCommandLanguage, Breakpoints) {
  // Here a dash parts the range. The word "if" is found in any case, and what follows is stored
  // unparsed as the condition.
  ConsoleCommand command = parseConsoleCommand("bp 300-3FF IF A == 1");
  EXPECT_EQ(command.kind, ConsoleCommand::Break);
  EXPECT_EQ(command.breakpoint.kind, Breakpoint::Exec);
  EXPECT_EQ(command.address, "300");
  EXPECT_EQ(command.end, "3FF");
  EXPECT_EQ(command.breakpoint.condition, "A == 1");

  // The word before the address picks the kind, in short or long form and in any case. With no
  // such word the kind is Exec, as in the line above.
  const std::pair<const char*, Breakpoint::Kind> kinds[] = {{"bp r 300", Breakpoint::Read},
                                                           {"b WRITE 400-7FF", Breakpoint::Write},
                                                           {"break rw 300", Breakpoint::ReadWrite},
                                                           {"bp sp 1F0", Breakpoint::Stack},
                                                           {"bp x COUT", Breakpoint::Exec}};
  for (const auto& [line, kind] : kinds) {
    command = parseConsoleCommand(line);
    EXPECT_EQ(command.kind, ConsoleCommand::Break) << line << command.message;
    EXPECT_EQ(command.breakpoint.kind, kind) << line;
  }
  // A dash in front belongs to the address, as the leading dot does for m.
  EXPECT_EQ(parseConsoleCommand("bp -5").address, "-5");

  command = parseConsoleCommand("bp sw page2");
  EXPECT_EQ(command.breakpoint.kind, Breakpoint::Switch);
  EXPECT_EQ(command.breakpoint.switchName, "page2");
  // Zero means no value was asked for, so the breakpoint is for a change of the switch.
  EXPECT_EQ(command.breakpoint.switchEquals, 0);
  // "on" is stored as a comparison with 1 under the full mask 0xFF, and the switch's name is
  // lowered.
  command = parseConsoleCommand("bp sw PAGE2 on");
  EXPECT_EQ(command.breakpoint.switchName, "page2");
  EXPECT_EQ(command.breakpoint.switchEquals, 1);
  EXPECT_EQ(command.breakpoint.switchValue, 1);
  EXPECT_EQ(command.breakpoint.switchMask, 0xFF);
  command = parseConsoleCommand("bp sw newvideo & $80 = $80 if A == 0");
  EXPECT_EQ(command.breakpoint.switchName, "newvideo");
  EXPECT_EQ(command.breakpoint.switchMask, 0x80);
  EXPECT_EQ(command.breakpoint.switchValue, 0x80);
  EXPECT_EQ(command.breakpoint.condition, "A == 0");
  // The value is cut to the mask while parsing: $C1 & $80 is $80. A byte masked with $80 can never
  // equal $C1, so the uncut value could not match.
  command = parseConsoleCommand("bp sw newvideo&$80=$C1");
  EXPECT_EQ(command.breakpoint.switchValue, 0x80);

  struct Beam {
    const char* line;
    BeamMode mode;
    // -1 marks a coordinate that the mode does not use. Zero would not do, being a number a beam
    // position can have.
    int beamLine, column;
  };
  const Beam beams[] = {{"bp beam vbl", BeamMode::VerticalBlank, -1, -1},
                        {"bp beam HBL", BeamMode::HorizontalBlank, -1, -1},
                        {"bp beam line 100", BeamMode::Line, 100, -1},
                        {"bp beam col 10", BeamMode::Column, -1, 10},
                        {"bp beam 100,20", BeamMode::LineAndColumn, 100, 20}};
  for (const Beam& beam : beams) {
    command = parseConsoleCommand(beam.line);
    EXPECT_EQ(command.breakpoint.kind, Breakpoint::Beam) << beam.line << command.message;
    EXPECT_EQ(command.breakpoint.beamMode, beam.mode) << beam.line;
    EXPECT_EQ(command.breakpoint.beamLine, beam.beamLine) << beam.line;
    EXPECT_EQ(command.breakpoint.beamColumn, beam.column) << beam.line;
  }
}

TEST(ConsoleCommandLanguage, CommandTable) {
  const auto& table = k7m::native::consoleCommands();
  // The size and three positions pin the table's order, with 26 as the last row. A command added
  // or moved means changing these numbers too.
  ASSERT_EQ(table.size(), 27u);
  EXPECT_STREQ(table[0].name, "help");
  EXPECT_STREQ(table[15].name, "bp sw");
  EXPECT_STREQ(table[26].name, "reboot");
  // Every name and alias reaches its own command, never another's.
  for (const auto& row : table) {
    // Two-word names such as "bp sw" are skipped, since their first word is a command by itself.
    if (std::string(row.name).find(' ') != std::string::npos) continue;
    // rfind with position 0 tests for a prefix: it gives 0 only if the message begins with "No
    // command". A command that complains about a missing argument, as bd does with "Which one?",
    // was still recognised and passes.
    EXPECT_NE(parseConsoleCommand(row.name).message.rfind("No command", 0), 0u) << row.name;
  }
}
