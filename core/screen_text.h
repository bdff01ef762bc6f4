#pragma once

#include <cstdint>
#include <string>

namespace k7m {

class MMU;

// The characters on the text screen, read without side effects, for the host
// and for tests that wait for a prompt.
class ScreenText {
 public:
  // The ASCII character a screen byte shows.
  static char screenCodeToAscii(uint8_t code);

  // The rectangle's rows joined by line feeds, trailing blanks dropped; empty
  // while a graphics mode is shown. Valid until the next call.
  const char* read(const MMU& mmu, int firstRow, int firstColumn, int lastRow, int lastColumn);

 private:
  std::string text_;
};

}  // namespace k7m
