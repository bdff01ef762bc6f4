/*
 * Turns Applesoft's variable and array tables in guest memory into C++ values, and stores new
 * string values there. Memory is reached a byte at a time through the caller's callbacks, and
 * nothing is kept between calls. The two table walks take their bounds from zero-page pointers,
 * find the type in an entry's name bytes and pass its data to the matching decoder. String entries
 * hold only a length and an address, so their text needs a second read elsewhere.
 */
#include "core/applesoft_vars.h"

#include <algorithm>
#include <cmath>

namespace k7m {

namespace {

uint16_t readWord(const ApplesoftVarReader::ReadFn& read, uint16_t address) {
  return static_cast<uint16_t>(read(address) | (read(static_cast<uint16_t>(address + 1)) << 8));
}

void readFiveBytes(const ApplesoftVarReader::ReadFn& read, uint32_t address, uint8_t out[5]) {
  for (int i = 0; i < 5; ++i) {
    out[i] = read(static_cast<uint16_t>(address + i));
  }
}

// The top bits of the two name bytes carry the type: $C1 $80 is an integer, $41 $80 a string, and
// other combinations count as real.
BasicVarType typeOf(uint8_t b1, uint8_t b2) {
  if ((b1 & 0x80) && (b2 & 0x80)) {
    return BasicVarType::Integer;
  }
  if (b2 & 0x80) {
    return BasicVarType::String;
  }
  return BasicVarType::Real;
}

std::string nameOf(uint8_t b1, uint8_t b2, BasicVarType* type) {
  char text[4];
  ApplesoftVars::parseName(b1, b2, text, type);
  return text;
}

}  // namespace

double ApplesoftVars::decodeFloat(const uint8_t bytes[5]) {
  if (bytes[0] == 0) {
    return 0.0;
  }
  double mantissa =
      1.0 + (bytes[1] & 0x7F) / 128.0 + bytes[2] / 32768.0 + bytes[3] / 8388608.0 + bytes[4] / 2147483648.0;
  // The bias is 129 because the mantissa here lies in [1, 2). Bytes $82 $20 $00 $00 $00 give 1 +
  // 32/128 = 1.25, times 2^(130 - 129), so 2.5.
  double value = std::ldexp(mantissa, bytes[0] - 129);
  return (bytes[1] & 0x80) ? -value : value;
}

void ApplesoftVars::encodeFloat(double value, uint8_t bytes[5]) {
  for (int i = 0; i < 5; ++i) {
    bytes[i] = 0;
  }
  // Five zero bytes encode 0, so returning here, or at the exponent range test below, leaves a
  // valid zero.
  if (value == 0.0 || !std::isfinite(value)) {
    return;
  }
  double magnitude = std::fabs(value);
  int exponent = static_cast<int>(std::floor(std::log2(magnitude)));
  double mantissa = std::ldexp(magnitude, -exponent);
  // A rounded log2 can put the floor one off near a power of two; these loops bring the mantissa
  // back into [1, 2).
  while (mantissa < 1.0) {
    mantissa *= 2.0;
    --exponent;
  }
  while (mantissa >= 2.0) {
    mantissa /= 2.0;
    ++exponent;
  }
  // The 31 fraction bits are rounded as one number so that a carry out of
  // the lowest byte reaches the higher ones, and a carry out of the top
  // bumps the exponent.
  uint64_t fraction = static_cast<uint64_t>(std::llround((mantissa - 1.0) * 2147483648.0));
  if (fraction >= (uint64_t{1} << 31)) {
    fraction = 0;
    ++exponent;
  }
  if (exponent + 129 < 1 || exponent + 129 > 255) {
    return;
  }
  bytes[0] = static_cast<uint8_t>(exponent + 129);
  // The sign takes the place of the implied leading 1. For -10, mantissa 1.25 and exponent 3 give
  // $84 $A0 $00 $00 $00.
  bytes[1] = static_cast<uint8_t>(((fraction >> 24) & 0x7F) | (value < 0 ? 0x80 : 0x00));
  bytes[2] = static_cast<uint8_t>(fraction >> 16);
  bytes[3] = static_cast<uint8_t>(fraction >> 8);
  bytes[4] = static_cast<uint8_t>(fraction);
}

// A second character whose low seven bits are zero is left out, so $C1 $80 becomes "A%". type may
// be null.
void ApplesoftVars::parseName(uint8_t b1, uint8_t b2, char* out, BasicVarType* type) {
  BasicVarType kind = typeOf(b1, b2);
  int n = 0;
  out[n++] = static_cast<char>(b1 & 0x7F);
  if (b2 & 0x7F) {
    out[n++] = static_cast<char>(b2 & 0x7F);
  }
  if (kind == BasicVarType::Integer) {
    out[n++] = '%';
  } else if (kind == BasicVarType::String) {
    out[n++] = '$';
  }
  out[n] = '\0';
  if (type) {
    *type = kind;
  }
}

// These are the sizes of packed array elements; a simple variable has five data bytes whatever its
// type.
int ApplesoftVars::elementSize(BasicVarType type) {
  switch (type) {
    case BasicVarType::Integer:
      return 2;
    case BasicVarType::String:
      return 3;
    default:
      return 5;
  }
}

int32_t ApplesoftVars::decodeInteger(uint8_t high, uint8_t low) {
  // Two's complement by hand: $FF $FE gives 65534 - 65536 = -2.
  int32_t value = high * 256 + low;
  return (high & 0x80) ? value - 65536 : value;
}

bool ApplesoftVarReader::tablesValid(const ReadFn& read) {
  uint16_t txttab = readWord(read, TXTTAB);
  uint16_t vartab = readWord(read, VARTAB);
  uint16_t arytab = readWord(read, ARYTAB);
  uint16_t strend = readWord(read, STREND);
  uint16_t fretop = readWord(read, FRETOP);
  uint16_t memsiz = readWord(read, MEMSIZ);
  // The pointers must rise in this order, with the program above page 7. Simple variables take
  // seven bytes each, so a distance that is no multiple of 7 cannot be a sound table.
  return (txttab >> 8) > 7 && txttab < vartab && vartab <= arytab && arytab <= strend && strend <= fretop &&
         fretop <= memsiz && memsiz <= 0xC000 && (arytab - vartab) % 7 == 0;
}

std::vector<BasicVariableInfo> ApplesoftVarReader::readVariables(const ReadFn& read) {
  std::vector<BasicVariableInfo> result;
  uint32_t vartab = readWord(read, VARTAB);
  uint32_t arytab = readWord(read, ARYTAB);
  if (vartab == 0 || arytab == 0 || arytab > 0xC000 || (vartab >> 8) <= 7 || vartab + 7 > arytab) {
    return result;
  }
  for (uint32_t entry = vartab; entry + 7 <= arytab; entry += 7) {
    uint16_t at = static_cast<uint16_t>(entry);
    uint8_t b1 = read(at);
    if (b1 == 0) {
      break;
    }
    uint8_t b2 = read(static_cast<uint16_t>(at + 1));
    BasicVariableInfo info;
    info.name = nameOf(b1, b2, &info.type);
    info.address = at;
    uint8_t value[5];
    readFiveBytes(read, entry + 2, value);
    switch (info.type) {
      case BasicVarType::Integer:
        info.intValue = ApplesoftVars::decodeInteger(value[0], value[1]);
        break;
      case BasicVarType::String:
        info.stringValue = readString(read, static_cast<uint16_t>(value[1] | (value[2] << 8)), value[0]);
        break;
      default:
        info.realValue = ApplesoftVars::decodeFloat(value);
        break;
    }
    result.push_back(std::move(info));
  }
  return result;
}

// An entry is a two-byte name, a two-byte total size, a dimension count, the dimension sizes, then
// the elements. Arrays found before a malformed header are still returned.
std::vector<BasicArrayInfo> ApplesoftVarReader::readArrays(const ReadFn& read) {
  std::vector<BasicArrayInfo> result;
  uint32_t arytab = readWord(read, ARYTAB);
  uint32_t strend = readWord(read, STREND);
  if (arytab == 0 || strend == 0 || strend > 0xC000 || (arytab >> 8) < 8 || arytab >= strend) {
    return result;
  }
  // Every listed entry is more than 4 bytes long, so the walk always moves on
  // and stays below STREND. The elements of all the arrays lie between ARYTAB
  // and STREND, two bytes at the least each: however the headers read, no
  // more values are decoded than that space holds, so garbage that repeats a
  // tiny entry claiming a huge array cannot make millions of them.
  int64_t valuesLeft = (strend - arytab) / 2;
  uint32_t j = arytab;
  while (j + 5 <= strend) {
    uint16_t at = static_cast<uint16_t>(j);
    uint8_t b1 = read(at);
    if (b1 == 0) {
      break;
    }
    uint8_t b2 = read(static_cast<uint16_t>(at + 1));
    BasicArrayInfo info;
    info.name = nameOf(b1, b2, &info.type);
    info.address = at;
    info.totalSize = readWord(read, static_cast<uint16_t>(at + 2));
    info.dimensionCount = read(static_cast<uint16_t>(at + 4));
    if (info.totalSize <= 4 || j + info.totalSize > strend) {
      break;
    }
    int64_t count = info.dimensionCount == 0 ? 0 : 1;
    for (int d = 0; d < info.dimensionCount; ++d) {
      uint16_t p = static_cast<uint16_t>(j + 5 + 2 * d);
      // Dimension sizes are stored high byte first, unlike the total size and the pointers.
      uint16_t size = static_cast<uint16_t>((read(p) << 8) | read(static_cast<uint16_t>(p + 1)));
      info.dimensions.push_back(size);
      count *= size;
      // Capping after each factor keeps the product small however many dimensions a header claims;
      // a later size of 0 still brings it to 0.
      if (count > MAX_ARRAY_ELEMENTS) {
        count = MAX_ARRAY_ELEMENTS;
      }
    }
    count = std::min(count, valuesLeft);
    valuesLeft -= count;
    info.elementCount = static_cast<int32_t>(count);
    int elementSize = ApplesoftVars::elementSize(info.type);
    // With two dimensions the elements begin 5 + 4 = 9 bytes into the entry. They are listed in
    // memory order.
    uint32_t first = j + 5 + 2u * info.dimensionCount;
    for (int32_t e = 0; e < info.elementCount; ++e) {
      uint32_t element = first + static_cast<uint32_t>(e) * elementSize;
      uint8_t value[5];
      readFiveBytes(read, element, value);
      switch (info.type) {
        case BasicVarType::Integer:
          info.intValues.push_back(ApplesoftVars::decodeInteger(value[0], value[1]));
          break;
        case BasicVarType::String:
          info.stringValues.push_back(readString(read, static_cast<uint16_t>(value[1] | (value[2] << 8)), value[0]));
          break;
        default:
          info.realValues.push_back(ApplesoftVars::decodeFloat(value));
          break;
      }
    }
    result.push_back(std::move(info));
    // info has been moved from, so the size comes from the stored copy.
    j += result.back().totalSize;
  }
  return result;
}

std::string ApplesoftVarReader::readString(const ReadFn& read, uint16_t address, uint8_t length) {
  std::string text;
  if (address == 0 || length == 0) {
    return text;
  }
  text.reserve(length);
  for (int i = 0; i < length; ++i) {
    text.push_back(static_cast<char>(read(static_cast<uint16_t>(address + i)) & 0x7F));
  }
  return text;
}

bool assignApplesoftString(const ApplesoftVarReader::ReadFn& read, const std::function<void(uint16_t, uint8_t)>& write,
                           uint16_t descriptorAddress, const std::string& text) {
  // All checks come before the first write, so a false result leaves guest memory as it was. For a
  // simple variable, descriptorAddress is the entry's address plus 2, where the length byte lies.
  if (text.size() > 255 || !ApplesoftVarReader::tablesValid(read)) {
    return false;
  }
  if (text.empty()) {
    // A zero length is enough: readString ignores the address then, so the old one stays and no
    // string space is used.
    write(descriptorAddress, 0);
    return true;
  }
  uint32_t n = static_cast<uint32_t>(text.size());
  uint32_t strend = readWord(read, ApplesoftVarReader::STREND);
  uint32_t fretop = readWord(read, ApplesoftVarReader::FRETOP);
  // An exact fit is allowed: with STREND $4000 and FRETOP $4005, five characters go in and six do
  // not.
  if (fretop < strend + n) {
    return false;
  }
  uint16_t address = static_cast<uint16_t>(fretop - n);
  for (uint32_t i = 0; i < n; ++i) {
    write(static_cast<uint16_t>(address + i), static_cast<uint8_t>(text[i]) & 0x7F);
  }
  // Lowering FRETOP claims the bytes just written; the string's previous text is not reclaimed.
  write(ApplesoftVarReader::FRETOP, static_cast<uint8_t>(address));
  write(ApplesoftVarReader::FRETOP + 1, static_cast<uint8_t>(address >> 8));
  write(descriptorAddress, static_cast<uint8_t>(n));
  write(static_cast<uint16_t>(descriptorAddress + 1), static_cast<uint8_t>(address));
  write(static_cast<uint16_t>(descriptorAddress + 2), static_cast<uint8_t>(address >> 8));
  return true;
}

}  // namespace k7m
