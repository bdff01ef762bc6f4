#include <array>
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "core/applesoft_vars.h"

namespace k7m {
namespace {

struct Bytes {
  uint8_t b[5];
};

struct FakeMemory {
  std::array<uint8_t, 65536> ram{};
  ApplesoftVarReader::ReadFn reader() {
    return [this](uint16_t a) { return ram[a]; };
  }
  std::function<void(uint16_t, uint8_t)> writer() {
    return [this](uint16_t a, uint8_t v) { ram[a] = v; };
  }
  void word(uint16_t a, uint16_t v) {
    ram[a] = static_cast<uint8_t>(v);
    ram[static_cast<uint16_t>(a + 1)] = static_cast<uint8_t>(v >> 8);
  }
  // A program of a few bytes at $0801, then the given tables.
  void tables(uint16_t vartab, uint16_t arytab, uint16_t strend, uint16_t fretop = 0x9600) {
    word(0x67, 0x0801);
    word(0x69, vartab);
    word(0x6B, arytab);
    word(0x6D, strend);
    word(0x6F, fretop);
    word(0x73, 0x9600);
  }
};

TEST(ApplesoftVars, DecodeFloatTable) {
  struct Case {
    Bytes bytes;
    double value;
  } cases[] = {
      {{{0x81, 0x00, 0x00, 0x00, 0x00}}, 1.0},  {{{0x81, 0x80, 0x00, 0x00, 0x00}}, -1.0},
      {{{0x80, 0x00, 0x00, 0x00, 0x00}}, 0.5},  {{{0x00, 0x12, 0x34, 0x56, 0x78}}, 0.0},
      {{{0x84, 0x20, 0x00, 0x00, 0x00}}, 10.0}, {{{0x8B, 0x7A, 0x00, 0x00, 0x00}}, 2000.0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(ApplesoftVars::decodeFloat(c.bytes.b), c.value) << c.value;
  }
}

TEST(ApplesoftVars, EncodeFloatTable) {
  struct Case {
    double value;
    Bytes bytes;
  } cases[] = {
      {1.0, {{0x81, 0x00, 0x00, 0x00, 0x00}}},
      {-0.5, {{0x80, 0x80, 0x00, 0x00, 0x00}}},
      {1e40, {{0, 0, 0, 0, 0}}},
      {1e-40, {{0, 0, 0, 0, 0}}},
      {0.0, {{0, 0, 0, 0, 0}}},
      {10.0, {{0x84, 0x20, 0x00, 0x00, 0x00}}},
      // The lowest byte rounds up to 256: the carry must reach byte 3.
      {1.0 + 255.6 / 2147483648.0, {{0x81, 0x00, 0x00, 0x01, 0x00}}},
      // Rounding up the whole mantissa moves to the next power of two.
      {2.0 - 0.2 / 2147483648.0, {{0x82, 0x00, 0x00, 0x00, 0x00}}},
  };
  for (const Case& c : cases) {
    uint8_t out[5];
    ApplesoftVars::encodeFloat(c.value, out);
    EXPECT_EQ(0, std::memcmp(out, c.bytes.b, 5)) << c.value;
  }
}

TEST(ApplesoftVars, EncodeDecodeRoundTripWithinHalfAnUlp) {
  for (double v : {3.14159265358979, -123456.789, 1.0 / 3.0, 1e30, -7.25e-20}) {
    uint8_t out[5];
    ApplesoftVars::encodeFloat(v, out);
    double back = ApplesoftVars::decodeFloat(out);
    EXPECT_LE(std::fabs(back - v), std::fabs(v) * std::ldexp(1.0, -32)) << v;
  }
}

TEST(ApplesoftVars, NamesAndTypes) {
  struct Case {
    uint8_t b1, b2;
    const char* name;
    BasicVarType type;
  } cases[] = {
      {0xC1, 0x80, "A%", BasicVarType::Integer},  {0x41, 0x80, "A$", BasicVarType::String},
      {0x41, 0x00, "A", BasicVarType::Real},      {0xC1, 0x42, "AB", BasicVarType::Real},
      {0xC1, 0xC2, "AB%", BasicVarType::Integer},
  };
  for (const Case& c : cases) {
    char out[4];
    BasicVarType type;
    ApplesoftVars::parseName(c.b1, c.b2, out, &type);
    EXPECT_STREQ(out, c.name);
    EXPECT_EQ(type, c.type) << c.name;
  }
  EXPECT_EQ(ApplesoftVars::decodeInteger(0xFF, 0xFE), -2);
  EXPECT_EQ(ApplesoftVars::decodeInteger(0x12, 0x34), 0x1234);
}

TEST(ApplesoftVarReader, ReadsVariablesOfEachType) {
  FakeMemory m;
  m.tables(0x0900, 0x0900 + 21, 0x0900 + 21);
  uint8_t* e = &m.ram[0x0900];
  // I% = -300
  e[0] = 0xC9;
  e[1] = 0x80;
  e[2] = 0xFE;
  e[3] = 0xD4;
  // X = 10
  e[7] = 0x58;
  e[8] = 0x00;
  e[9] = 0x84;
  e[10] = 0x20;
  // S$ = "HI" at $9000
  e[14] = 0x53;
  e[15] = 0x80;
  e[16] = 2;
  e[17] = 0x00;
  e[18] = 0x90;
  m.ram[0x9000] = 'H' | 0x80;
  m.ram[0x9001] = 'I';
  auto vars = ApplesoftVarReader::readVariables(m.reader());
  ASSERT_EQ(vars.size(), 3u);
  EXPECT_EQ(vars[0].name, "I%");
  EXPECT_EQ(vars[0].intValue, -300);
  EXPECT_EQ(vars[1].name, "X");
  EXPECT_DOUBLE_EQ(vars[1].realValue, 10.0);
  EXPECT_EQ(vars[2].name, "S$");
  EXPECT_EQ(vars[2].stringValue, "HI");
  EXPECT_EQ(vars[2].address, 0x0900 + 14);
}

TEST(ApplesoftVarReader, NothingBeforeAProgramRuns) {
  FakeMemory m;
  EXPECT_TRUE(ApplesoftVarReader::readVariables(m.reader()).empty());
  EXPECT_TRUE(ApplesoftVarReader::readArrays(m.reader()).empty());
  EXPECT_FALSE(ApplesoftVarReader::tablesValid(m.reader()));
}

TEST(ApplesoftVarReader, LargeArrayIsCappedAndBadLengthsEndTheWalk) {
  FakeMemory m;
  // A(199,199): 200 x 200 reals is far more than fits; only the header
  // counts for the cap.
  m.tables(0x0900, 0x0900, 0xBF00);
  uint8_t* a = &m.ram[0x0900];
  a[0] = 0x41;
  a[1] = 0x00;
  a[2] = 0x00;
  a[3] = 0x10;  // length $1000
  a[4] = 2;
  a[5] = 0;
  a[6] = 200;
  a[7] = 0;
  a[8] = 200;
  // A second array with length 0 must end the walk rather than loop.
  uint8_t* b = &m.ram[0x1900];
  b[0] = 0x42;
  b[1] = 0x00;
  b[2] = 0;
  b[3] = 0;
  b[4] = 1;
  auto arrays = ApplesoftVarReader::readArrays(m.reader());
  ASSERT_EQ(arrays.size(), 1u);
  EXPECT_EQ(arrays[0].elementCount, 10000);
  EXPECT_EQ(arrays[0].realValues.size(), 10000u);
  EXPECT_EQ(arrays[0].dimensions, (std::vector<uint16_t>{200, 200}));
}

TEST(ApplesoftVarReader, GarbageTablesListNoMoreValuesThanTheSpaceHolds) {
  // Memory repeating a five-byte entry whose dimension, read from the next
  // entry, claims a huge string array: each would list 10,000 strings. All
  // the arrays together can hold no more than the space between ARYTAB and
  // STREND, two bytes at the least an element.
  FakeMemory m;
  const uint16_t arytab = 0x0900;
  const uint16_t strend = 0x0D00;
  m.tables(arytab, arytab, strend);
  const uint8_t entry[5] = {0x7F, 0xFF, 0x05, 0x00, 0x01};
  for (uint16_t a = arytab; a < strend; ++a) m.ram[a] = entry[(a - arytab) % 5];
  auto arrays = ApplesoftVarReader::readArrays(m.reader());
  EXPECT_EQ(arrays.size(), (strend - arytab) / 5u);
  size_t values = 0;
  for (const BasicArrayInfo& a : arrays) {
    EXPECT_EQ(a.stringValues.size(), static_cast<size_t>(a.elementCount));
    values += a.stringValues.size();
  }
  EXPECT_LE(values, (strend - arytab) / 2u);
  EXPECT_EQ(arrays[0].elementCount, (strend - arytab) / 2);
}

TEST(ApplesoftVarReader, IntegerAndStringArrays) {
  FakeMemory m;
  m.tables(0x0900, 0x0900, 0x0900 + 11 + 13);
  uint8_t* a = &m.ram[0x0900];
  // N%(2): 0, 1, -1
  a[0] = 0xCE;
  a[1] = 0x80;
  a[2] = 11;
  a[3] = 0;
  a[4] = 1;
  a[5] = 0;
  a[6] = 3;
  a[7] = 0;
  a[8] = 0;
  a[9] = 0;
  a[10] = 1;
  // length 11 cannot hold three elements; the third reads into the next
  // entry, which is what Applesoft's own layout would give.
  uint8_t* s = &m.ram[0x090B];
  s[0] = 0x4E;
  s[1] = 0x80;
  s[2] = 13;
  s[3] = 0;
  s[4] = 1;
  s[5] = 0;
  s[6] = 2;
  s[7] = 1;
  s[8] = 0x00;
  s[9] = 0x90;
  s[10] = 0;
  m.ram[0x9000] = 'Q';
  auto arrays = ApplesoftVarReader::readArrays(m.reader());
  ASSERT_EQ(arrays.size(), 2u);
  EXPECT_EQ(arrays[0].name, "N%");
  EXPECT_EQ(arrays[0].intValues[1], 1);
  EXPECT_EQ(arrays[1].name, "N$");
  EXPECT_EQ(arrays[1].stringValues, (std::vector<std::string>{"Q", ""}));
}

TEST(ApplesoftVarReader, AssignStringTakesSpaceBelowFretop) {
  FakeMemory m;
  m.tables(0x0900, 0x0907, 0x0907, 0x9600);
  m.ram[0x0900] = 0x53;
  m.ram[0x0901] = 0x80;
  ASSERT_TRUE(ApplesoftVarReader::tablesValid(m.reader()));
  ASSERT_TRUE(assignApplesoftString(m.reader(), m.writer(), 0x0902, "HELLO"));
  EXPECT_EQ(m.ram[0x6F] | (m.ram[0x70] << 8), 0x9600 - 5);
  auto vars = ApplesoftVarReader::readVariables(m.reader());
  ASSERT_EQ(vars.size(), 1u);
  EXPECT_EQ(vars[0].stringValue, "HELLO");

  ASSERT_TRUE(assignApplesoftString(m.reader(), m.writer(), 0x0902, ""));
  EXPECT_EQ(m.ram[0x0902], 0);
  EXPECT_FALSE(assignApplesoftString(m.reader(), m.writer(), 0x0902, std::string(256, 'x')));
}

TEST(ApplesoftVarReader, AssignStringWithoutRoomWritesNothing) {
  FakeMemory m;
  m.tables(0x0900, 0x0907, 0x0907, 0x090A);
  m.ram[0x0900] = 0x53;
  m.ram[0x0901] = 0x80;
  auto before = m.ram;
  EXPECT_FALSE(assignApplesoftString(m.reader(), m.writer(), 0x0902, "HELLO"));
  EXPECT_EQ(before, m.ram);
}

// Memory is taken for Applesoft's tables only when they could be its own: in
// order, below the I/O page, and the simple variables in whole entries of
// seven bytes. A string goes only into tables that are, and nothing is
// written into any other.
TEST(ApplesoftVarReader, OnlyTablesApplesoftCouldHaveLeftTakeAString) {
  const struct {
    const char* what;
    uint16_t vartab, arytab, strend;
    bool valid;
  } cases[] = {
      {"three variables", 0x0900, 0x0900 + 21, 0x0900 + 21, true},
      {"one variable and an array", 0x0900, 0x0907, 0x0920, true},
      {"a variable cut short", 0x0900, 0x0900 + 20, 0x0900 + 20, false},
      {"a byte past the last variable", 0x0900, 0x0900 + 22, 0x0900 + 22, false},
      {"arrays below the variables", 0x0907, 0x0900, 0x0907, false},
      {"arrays ending before they start", 0x0900, 0x0907, 0x0906, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeMemory m;
    m.tables(c.vartab, c.arytab, c.strend);
    m.ram[0x0900] = 0x53;  // S$
    m.ram[0x0901] = 0x80;
    EXPECT_EQ(ApplesoftVarReader::tablesValid(m.reader()), c.valid);
    const auto before = m.ram;
    EXPECT_EQ(assignApplesoftString(m.reader(), m.writer(), 0x0902, "HI"), c.valid);
    if (!c.valid) {
      EXPECT_EQ(before, m.ram);
    }
  }
}

}  // namespace
}  // namespace k7m
