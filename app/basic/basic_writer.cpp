#include "app/basic/basic_writer.h"

#include <utility>

#include "app/basic/basic_tokenizer.h"

namespace k7m {
namespace {

constexpr std::uint16_t PROGRAM_START = 0x0801;
constexpr std::uint16_t TXTTAB = 0x67;
constexpr std::uint16_t VARTAB = 0x69;
constexpr std::uint16_t ARYTAB = 0x6B;
constexpr std::uint16_t STREND = 0x6D;
constexpr std::uint16_t FRETOP = 0x6F;
constexpr std::uint16_t MEMSIZ = 0x73;
constexpr std::uint16_t CURLIN_HIGH = 0x76;
constexpr std::uint16_t PRGEND = 0xAF;
constexpr std::uint16_t TXTPTR = 0xB8;
constexpr std::uint16_t TRCFLG = 0xF2;
constexpr std::uint16_t LOWEST_HIMEM = 0x0804;
constexpr std::uint16_t HIGHEST_HIMEM = 0xC000;

// ProDOS's BASIC.SYSTEM takes Applesoft's TRACE flag over: it parks $A5 in
// TRCFLG as its own mark and keeps the user's setting in DTRACE at $BE41 of
// its global page. Under DOS 3.3 the same address is inside DOS, so DTRACE is
// cleared only when that page is really there: it begins with five JMPs.
constexpr std::uint8_t BASIC_SYSTEM_TRACE_MARK = 0xA5;
constexpr std::uint16_t BASIC_SYSTEM_GLOBAL_PAGE = 0xBE00;
constexpr std::uint16_t BASIC_SYSTEM_DTRACE = 0xBE41;
constexpr int BASIC_SYSTEM_ENTRY_JUMPS = 5;
constexpr std::uint8_t JMP_OPCODE = 0x4C;

void writeWord(const BasicMemoryWrite& write, std::uint16_t address, std::uint16_t value) {
  write(address, static_cast<std::uint8_t>(value & 0xFF));
  write(static_cast<std::uint16_t>(address + 1), static_cast<std::uint8_t>(value >> 8));
}

bool basicSystemPresent(const BasicMemoryRead& read) {
  for (int i = 0; i < BASIC_SYSTEM_ENTRY_JUMPS; ++i) {
    if (read(static_cast<std::uint16_t>(BASIC_SYSTEM_GLOBAL_PAGE + 3 * i)) != JMP_OPCODE) return false;
  }
  return true;
}

}  // namespace

BasicWriteResult writeBasicProgram(const char* text, const BasicMemoryRead& read, const BasicMemoryWrite& write) {
  BasicWriteResult result;
  if (text == nullptr) return result;

  BasicProgramImage image = tokenizeBasicProgram(text, PROGRAM_START);
  result.duplicateLines = std::move(image.duplicateLines);
  if (image.lineCount == 0) {
    result.status = BasicWriteResult::NO_LINES;
    return result;
  }

  const std::uint16_t memsiz =
      static_cast<std::uint16_t>(read(MEMSIZ) | (read(static_cast<std::uint16_t>(MEMSIZ + 1)) << 8));
  const std::uint16_t himem = (memsiz >= LOWEST_HIMEM && memsiz <= HIGHEST_HIMEM) ? memsiz : HIGHEST_HIMEM;
  result.himem = himem;
  result.bytes = image.bytes.size();

  // Compared in full width: an image of any length is refused, never wrapped.
  const std::size_t endAddress = PROGRAM_START + image.bytes.size();
  if (endAddress > himem) {
    result.status = BasicWriteResult::TOO_LARGE;
    return result;
  }
  const auto end = static_cast<std::uint16_t>(endAddress);

  for (std::size_t i = 0; i < image.bytes.size(); ++i) {
    write(static_cast<std::uint16_t>(PROGRAM_START + i), image.bytes[i]);
  }
  writeWord(write, TXTTAB, PROGRAM_START);
  writeWord(write, VARTAB, end);
  writeWord(write, ARYTAB, end);
  writeWord(write, STREND, end);
  writeWord(write, FRETOP, himem);
  writeWord(write, PRGEND, end);
  writeWord(write, TXTPTR, PROGRAM_START - 1);
  write(CURLIN_HIGH, 0xFF);  // direct mode

  if (read(TRCFLG) == BASIC_SYSTEM_TRACE_MARK && basicSystemPresent(read)) {
    write(BASIC_SYSTEM_DTRACE, 0x00);
  }
  write(TRCFLG, 0x00);

  result.status = BasicWriteResult::WRITTEN;
  result.lines = image.lineCount;
  return result;
}

int loadBasicProgram(const char* text, const BasicMemoryRead& read, const BasicMemoryWrite& write) {
  const BasicWriteResult result = writeBasicProgram(text, read, write);
  switch (result.status) {
    case BasicWriteResult::WRITTEN:
      return result.lines;
    case BasicWriteResult::NO_LINES:
      return 0;
    default:
      return -1;
  }
}

}  // namespace k7m
