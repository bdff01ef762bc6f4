#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace k7m {

enum class BasicVarType : uint8_t {
  Real = 0,
  Integer = 1,
  String = 2,
};

struct BasicVariableInfo {
  std::string name;
  BasicVarType type = BasicVarType::Real;
  uint16_t address = 0;
  double realValue = 0.0;
  int32_t intValue = 0;
  std::string stringValue;
};

struct BasicArrayInfo {
  std::string name;
  BasicVarType type = BasicVarType::Real;
  uint16_t address = 0;
  uint16_t totalSize = 0;
  uint8_t dimensionCount = 0;
  std::vector<uint16_t> dimensions;
  int32_t elementCount = 0;
  std::vector<double> realValues;
  std::vector<int32_t> intValues;
  std::vector<std::string> stringValues;
};

// Applesoft's number formats: the 5-byte real (exponent, then a mantissa with
// an implied leading 1 whose top bit holds the sign) and the 2-byte integer
// stored high byte first.
class ApplesoftVars {
 public:
  static double decodeFloat(const uint8_t bytes[5]);
  static void encodeFloat(double value, uint8_t bytes[5]);
  // Writes at most 4 bytes including the terminator.
  static void parseName(uint8_t b1, uint8_t b2, char* out, BasicVarType* type);
  static int elementSize(BasicVarType type);
  static int32_t decodeInteger(uint8_t high, uint8_t low);
};

// Walks the variable and array tables Applesoft keeps between its zero-page
// pointers. Guest memory is untrusted: every walk is bounded by the pointers
// and by the entry sizes, so any contents give a finite result.
class ApplesoftVarReader {
 public:
  using ReadFn = std::function<uint8_t(uint16_t)>;

  static constexpr uint16_t TXTTAB = 0x67;
  static constexpr uint16_t PRGEND = 0xAF;
  static constexpr uint16_t VARTAB = 0x69;
  static constexpr uint16_t ARYTAB = 0x6B;
  static constexpr uint16_t STREND = 0x6D;
  static constexpr uint16_t FRETOP = 0x6F;
  static constexpr uint16_t MEMSIZ = 0x73;
  static constexpr int32_t MAX_ARRAY_ELEMENTS = 10000;

  static bool tablesValid(const ReadFn& read);
  static std::vector<BasicVariableInfo> readVariables(const ReadFn& read);
  static std::vector<BasicArrayInfo> readArrays(const ReadFn& read);
  static std::string readString(const ReadFn& read, uint16_t address, uint8_t length);
};

// Stores a new string value below FRETOP and points the descriptor at it, as
// Applesoft does on an assignment (no garbage collection). False when the text
// is over 255 characters, the tables are unsound, or there is no room.
bool assignApplesoftString(const ApplesoftVarReader::ReadFn& read, const std::function<void(uint16_t, uint8_t)>& write,
                           uint16_t descriptorAddress, const std::string& text);

}  // namespace k7m
