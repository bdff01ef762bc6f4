#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/debugger/breakpoints.h"

namespace k7m::native {

// One row of the console's command table: what help shows and completion
// offers.
struct ConsoleCommandHelp {
  const char* name;
  const char* aliases;
  const char* usage;
  const char* help;
};

// One line typed into the console, read but not evaluated: addresses,
// values and conditions stay text until the command runs.
struct ConsoleCommand {
  enum Kind : int32_t {
    None = 0,
    Error = 1,
    Help = 2,
    Clear = 3,
    Memory = 4,
    Write = 5,
    Fill = 6,
    List = 7,
    Go = 8,
    Step = 9,
    Next = 10,
    Finish = 11,
    Pause = 12,
    Until = 13,
    Registers = 14,
    Print = 15,
    Break = 16,
    ListBreaks = 17,
    Delete = 18,
    Enable = 19,
    Disable = 20,
    Symbol = 21,
    Stack = 22,
    Trace = 23,
    Find = 24,
    Reset = 25,
    Reboot = 26,
  };

  Kind kind = None;
  std::string message;
  std::string address;
  std::string end;
  std::vector<std::string> bytes;
  std::string text;
  int32_t count = 0;
  bool all = false;
  std::vector<std::pair<std::string, std::string>> registers;
  Breakpoint breakpoint;
};

ConsoleCommand parseConsoleCommand(const std::string& line);
const std::vector<ConsoleCommandHelp>& consoleCommands();
// The register names r accepts, lower case.
const std::vector<std::string>& consoleRegisterNames();

}  // namespace k7m::native
