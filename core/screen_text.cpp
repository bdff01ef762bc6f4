/*
 * Turns the text page in RAM into lines of ASCII. The soft switches choose the page and the width,
 * each cell is fetched through readRAM and mapped by screenCodeToAscii, and the result gathers in
 * text_, whose buffer is handed back.
 */
#include "core/screen_text.h"

#include <algorithm>

#include "core/mmu.h"
#include "core/video.h"

namespace k7m {

// Folds the inverse, flashing and normal codes onto one ASCII range: 0x01, 0x81 and 0xC1 all give
// 'A', and 0x60 gives a space.
char ScreenText::screenCodeToAscii(uint8_t code) {
  if (code >= 0xA0) return static_cast<char>(code - 0x80);
  if ((code & 0x80) || code >= 0x60) return static_cast<char>(code - 0x40);
  if (code < 0x20) return static_cast<char>(code | 0x40);
  return static_cast<char>(code);
}

const char* ScreenText::read(const MMU& mmu, int firstRow, int firstColumn, int lastRow, int lastColumn) {
  text_.clear();
  const SoftSwitches& sw = mmu.switches();
  if (!sw.text) return text_.c_str();
  // With 80STORE on, PAGE2 banks auxiliary memory in and the picture stays
  // on page 1.
  const uint16_t page = (sw.page2 && !sw.store80) ? 0x0800 : 0x0400;
  const bool wide = sw.col80 != 0;
  const int lastCol = wide ? 79 : 39;
  const int top = std::max(firstRow, 0);
  const int bottom = std::min(lastRow, 23);
  for (int row = top; row <= bottom; ++row) {
    // firstColumn trims the top row alone and lastColumn the bottom row alone; rows between them
    // run full width.
    const int from = (row == top && firstColumn >= 0) ? std::min(firstColumn, lastCol + 1) : 0;
    const int to = (row == bottom && lastColumn < lastCol) ? lastColumn : lastCol;
    const uint16_t base = static_cast<uint16_t>(page + textRowOffset(row));
    std::string line;
    for (int column = from; column <= to; ++column) {
      uint8_t code;
      if (wide) {
        // Two columns share an address: 4 and 5 both use base + 2, the even one in auxiliary
        // memory.
        const uint16_t address = static_cast<uint16_t>(base + column / 2);
        code = (column % 2 == 0) ? mmu.readRAM(address, true) : mmu.readRAM(address, false);
      } else {
        code = mmu.readRAM(static_cast<uint16_t>(base + column), false);
      }
      line.push_back(screenCodeToAscii(code));
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text_ += line;
    if (row != bottom) text_.push_back('\n');
  }
  return text_.c_str();
}

}  // namespace k7m
