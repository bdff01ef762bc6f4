/*
 * Feeds condition texts to ConditionEvaluator against a fake machine and compares the number, the
 * verdict and the error text with expected ones. The fixture owns a 64K array and a MachineView
 * whose read callback looks into it, so a test arranges registers and bytes first and evaluates
 * afterwards. The same kind of text is also run as a Program read once and as a QuickCondition,
 * each checked against the form before it: the program against its text, the quick form against
 * its program. The error text belongs to the thread and is replaced by the next evaluation, so it
 * has to be fetched before another one runs.
 */
#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/condition_evaluator.h"

namespace k7m {
namespace {

// GoogleTest builds a new fixture object for each test, so bytes and registers set by one test do
// not reach the next.
class ConditionEvaluatorTest : public ::testing::Test {
 protected:
  // Zeroed at the start, which the Applesoft tests rely on: table pointers a test leaves alone
  // read as 0.
  std::array<uint8_t, 65536> ram{};
  MachineView view;

  void SetUp() override {
    // The mask folds addresses into 64K, so PEEK($10000 + $1234) finds the byte at $1234 instead
    // of running past the array. The callback holds this fixture's address and follows later
    // changes to ram.
    view.read = [this](uint32_t a) { return ram[a & 0xFFFF]; };
  }
  // Stores low byte first, as the 6502 keeps its pointers. The cast on the second index wraps
  // $FFFF + 1 to 0, keeping the write inside the array.
  void word(uint16_t a, uint16_t v) {
    ram[a] = static_cast<uint8_t>(v);
    ram[static_cast<uint16_t>(a + 1)] = static_cast<uint8_t>(v >> 8);
  }
  // Evaluates with the fixture's current registers and memory. With hex set, bare digits are read
  // as hexadecimal: 12AB is then $12AB, and otherwise stops at 12 with an error.
  int32_t value(const char* text, bool hex = false) { return ConditionEvaluator::evaluateNumeric(text, view, hex); }
  std::string error() { return ConditionEvaluator::getLastError(); }
};

// Operators + and * run left to right, so 1+2*3 is 9. Names win over hex digits: A + B + C + D
// adds the register and three flags even in hex mode, while BA, being no register or flag, is 186.
// Numbers wrap at 32 bits, so $FFFFFFFF + 2 is 1.
TEST_F(ConditionEvaluatorTest, ValuesAndErrors) {
  view.a = 0x41;
  view.accumulator = 0x141;
  view.x = 9;
  view.y = 3;
  view.sp = 0xF0;
  view.pc = 0x1234;
  view.p = 0xC3;  // N V Z C
  ram[0x24] = 0x10;
  ram[0x25] = 0x20;
  // A faulty text still has a value, often what was worked out before the fault: "1 + @" gives 1
  // and "A = $41" gives A. Both value and error are therefore part of the expectation.
  struct Case {
    const char* text;
    bool hex;
    int32_t value;
    const char* error;
  } cases[] = {
      {"A == $41 && X < 10", false, 1, ""},
      {"1+2*3", false, 9, ""},
      {"10/-1", false, -10, ""},
      {"-7/2", false, -3, ""},
      {"5/0", false, 0, "Division by zero"},
      {"12AB", false, 12, "Not a number: 12AB (hex wants a $)"},
      {"12AB", true, 0x12AB, ""},
      {"12XY", true, 0x12, "Not a number: 12XY"},
      {"#10", true, 10, ""},
      {"FF + C000", true, 0xC0FF, ""},
      {"BA", true, 186, ""},
      {"A + B + C + D", true, 0x41 + 0 + 1 + 0, ""},
      {"N + V + Z + C + I + D + B", false, 4, ""},
      {"SP + PC + P + Y", false, 0xF0 + 0x1234 + 0xC3 + 3, ""},
      {"ACCUM - A", true, 0x100, ""},
      {"PEEK($24) + DEEK(0x24)", false, 0x10 + 0x2010, ""},
      {"peek(#$24)", false, 0x10, ""},
      {"PEEK $24", false, 0, "PEEK takes its value in brackets: PEEK($24)"},
      {"BA(1,2)", false, 0, "BA takes 3 values"},
      {"PEEK(1", false, 0, "A ( with no ): PEEK(...)"},
      {"", false, 0, "Nothing to evaluate"},
      {"  \t ", false, 0, "Nothing to evaluate"},
      {"(1", false, 1, "A ( with no )"},
      {"1)", false, 1, "A ) with no ("},
      {"1 2", false, 1, "Unexpected 2"},
      {"2 > 1 > 0", false, 1, "Unexpected >"},
      {"A = $41", false, 0x41, "Use == to compare: A == $41"},
      {"A ! 1", false, 0x41, "Use != for not equal"},
      {"1 & 1", false, 1, "Use && to join conditions"},
      {"1 | 1", false, 1, "Use || to join conditions"},
      {"$", false, 0, "A number follows $"},
      {"0x", false, 0, "A number follows 0x"},
      {"#$", false, 0, "A number follows #$"},
      {"#", false, 0, "A number follows #"},
      {"ABCDEFGH", false, 0, "Unknown name: ABCDEFGH"},
      {"FOO", false, 0, "Unknown name: FOO"},
      {"1 + @", false, 1, "Unexpected '@'"},
      {"1 +", false, 1, "Something is missing at the end"},
      {"*", false, 0, "Unexpected *"},
      {"0 || 2 && 3", false, 1, ""},
      {"$FFFFFFFF + 2", false, 1, ""},
      {"--5", false, 5, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(value(c.text, c.hex), c.value) << c.text;
    // An empty expected error also proves that a good text clears the message left by the faulty
    // row before it.
    EXPECT_EQ(error(), c.error) << c.text;
  }
}

// The text "A = $41" has the nonzero value $41 by itself, so a false result here can come only
// from the error.
TEST_F(ConditionEvaluatorTest, EvaluateIsFalseOnAnyError) {
  view.a = 0x41;
  view.x = 9;
  EXPECT_TRUE(ConditionEvaluator::evaluate("A == $41 && X < 10", view));
  EXPECT_FALSE(ConditionEvaluator::evaluate("A = $41", view));
  EXPECT_EQ(error(), "Use == to compare: A == $41");
  EXPECT_FALSE(ConditionEvaluator::evaluate("1 + 1/0", view));
}

// A breakpoint's condition is read once and decided at every hit: the
// result and the error are always those of evaluating its text, for texts
// that run as compiled steps and for those with a fault alike, and the error
// the thread had before reading it is left alone.
TEST_F(ConditionEvaluatorTest, AProgramDecidesAsItsTextDoes) {
  // Applesoft's tables: a variable I% = 3 and an array A(2) of integers.
  word(0x69, 0x0900);
  // One variable record takes 7 bytes, so the arrays begin at $0900 + 7 = $0907. They end 13 bytes
  // later, at $0914, which is the pointer stored at $6D.
  word(0x6B, 0x0907);
  word(0x6D, 0x0914);
  // The set top bits in both name bytes mark an integer variable. Its value is stored high byte
  // first, so the 3 goes to offset 3 and offset 2 stays 0.
  ram[0x900] = 0xC9;
  ram[0x901] = 0x80;
  ram[0x903] = 3;
  // Two name bytes, the length 13 low byte first, one dimension, its size 3 high byte first, then
  // the elements 5, 6 and 7 as high-byte-first words. BA($C1,$80,1) thus finds 6.
  const uint8_t array[] = {0xC1, 0x80, 0x0D, 0x00, 0x01, 0x00, 0x03, 0x00, 0x05, 0x00, 0x06, 0x00, 0x07};
  std::copy(std::begin(array), std::end(array), ram.begin() + 0x907);
  ram[0x1234] = 0x99;
  ram[0x1235] = 0x12;
  struct Case {
    const char* text;
    bool compiled;  // runs as steps rather than being read anew
  };
  // The values suit the registers set in the loop below: with A = $41, "A - 1 * 2" is (65 - 1) * 2
  // = 128. Division by zero still compiles, since it is a fault of evaluation and not of syntax.
  const Case cases[] = {
      {"A == $41", true},
      {"a==65 && x<10 || y>=300", true},
      {"(A + X) * 2 - Y / 3 == PEEK($1234) - 104", true},
      {"-A < 0 && --X > 0", true},
      {"A - 1 * 2 == 128", true},  // no precedence between + and *
      {"DEEK($1234) == $1299 && PEEK($10000 + $1234) != 0", true},
      {"N + V + B + D + I + Z + C == 4 && P == $D1", true},
      {"SP == $1FD && PC > $300 && PC <= $FFFF", true},
      {"BV($C9,$80) == 3 && BA($C1,$80,1) == 6 && BA2($C1,$80,0,0) == 0", true},
      {"A / 0 == 0", true},
      {"X / -1 == -9", true},
      {"1 / 0 + (2 ==", false},
      {"A == (", false},
      {"A = $41", false},
      {"PEEK $24", false},
      {"Q == 1", false},
      {"BV(1) == 0", false},
      {"1 2", false},
      {"", false},
      {"A == $41 )", false},
      {"#12 == 12 && 0x10 == 16", true},
  };
  // $41 meets the comparisons written for it, while $00 and $FF take the same texts down their
  // other outcomes, with one program object reused for all three.
  const uint8_t accumulators[] = {0x41, 0x00, 0xFF};
  for (const Case& c : cases) {
    const char* text = c.text;
    SCOPED_TRACE(text);
    value("1/0");  // an error of the thread's own, before the program is read
    const ConditionEvaluator::Program program(text);
    EXPECT_EQ(error(), "Division by zero");
    EXPECT_EQ(program.text(), text);
    EXPECT_EQ(program.compiled(), c.compiled);
    for (uint8_t a : accumulators) {
      view.a = a;
      view.x = 9;
      view.y = 2;
      view.sp = 0x1FD;
      view.pc = 0x302;
      // $D1 has bits 7, 6, 4 and 0 set, that is N, V, B and C, which makes the sum of the seven
      // flags 4.
      view.p = 0xD1;
      const bool expected = ConditionEvaluator::evaluate(text, view);
      // Copied before the program is evaluated, because that call replaces the thread's error.
      const std::string expectedError = error();
      EXPECT_EQ(ConditionEvaluator::evaluate(program, view), expected) << "A=" << int(a);
      EXPECT_EQ(error(), expectedError) << "A=" << int(a);
    }
  }
}

// The quick form of a condition decides on the registers and memory as the
// program does, on random states weighted towards the constants' edges;
// forms it does not cover (arithmetic, Applesoft lookups, mixed joins,
// texts with an error) are refused and left to the program.
TEST_F(ConditionEvaluatorTest, AQuickFormDecidesAsItsProgramDoes) {
  struct Case {
    const char* text;
    bool quick;
  };
  const Case cases[] = {
      {"A == $1234", true},
      {"X == 300", true},
      {"X > 5 && Y < 3", true},
      {"PEEK($FF) == 3", true},
      {"PEEK($100FF) != 3 || A <= 7", true},
      {"PEEK($E100FF) > 2 && PEEK(-1) < $80", true},
      {"3 < X && 200 >= Y && $80 != A && 7 == SP", true},
      {"A < 0 || X >= 0 || Y > -1 || SP < -1", true},
      {"A < $80000000 || X > $7FFFFFFF", true},
      {"$80000000 < A && $7FFFFFFF > X", true},
      {"-2 < A", true},
      {"C", true},
      {"Z && N", true},
      {"V || D || I || B", true},
      {"P == $30 && PC >= $300", true},
      {"PC == $E1FF01 || X == $FFFF", true},
      {"PC < 769 && (A == 1 && (X == 2 && Y == 3))", true},
      {"ACCUM == $1C1 || A == $C1", true},
      {"A == 1 && X == 2 && Y == 3 && SP == 4 && C", false},  // more tests than it keeps
      {"A == 1 && X == 2 || Y == 3", false},
      {"A + 0 == 3", false},
      {"X == Y", false},
      {"PEEK(X) == 0", false},
      {"BV($C9,$80) == 3", false},
      {"1 == 1", false},
      {"X == (", false},
      {"[$00FF] == 3", false},
      {"A / 0 == 0", false},
  };
  // The 8-bit machines: byte registers, a 64K space. The IIgs: 16-bit
  // registers, a 24-bit PC and a 24-bit space, whose banks read apart here.
  struct Machine {
    const char* name;
    // Handed to quickForm as the machine's address space, and used by the read callback below to
    // decide whether a bank number survives.
    uint32_t addressMask;
    bool wide;
  };
  const Machine machines[] = {{"6502", 0xFFFF, false}, {"65C816", 0xFFFFFF, true}};
  // A fixed seed gives the same sequence on each run, so a failing state can be reproduced.
  std::mt19937 random(70);
  // Holds constants from the cases together with their neighbours, such as $7F, $80 and $81, or
  // 200 and 201, so that a comparison off by one is likely to show.
  const uint8_t edges[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 0x7F, 0x80, 0x81, 0xC8, 0xC9, 0xFE, 0xFF};
  const uint16_t wideEdges[] = {0, 1, 2, 3, 5, 7, 0xFF, 0x100, 0x12C, 0x1234, 0x7FFF, 0x8000, 0xFFFE, 0xFFFF};
  for (const Machine& m : machines) {
    SCOPED_TRACE(m.name);
    // Mixes the bank number into the byte so that a lost or wrong bank changes the result. If
    // ram[$FF] is 3, PEEK($100FF) reads 3 on the 6502 but 3 ^ $10 = $13 on the 65C816. The lambda
    // refers to m, so it is replaced for each machine.
    view.read = [this, &m](uint32_t a) { return static_cast<uint8_t>(ram[a & 0xFFFF] ^ ((a & m.addressMask) >> 16)); };
    // On the wide machine about half the values come from the 16-bit range and the rest stay in a
    // byte; the 8-bit machine gets bytes only. Either way, half are edges and half are uniform.
    auto pick = [&]() -> uint16_t {
      if (m.wide && random() % 2) return random() % 2 ? wideEdges[random() % std::size(wideEdges)] : random() & 0xFFFF;
      return random() % 2 ? edges[random() % std::size(edges)] : static_cast<uint8_t>(random());
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.text);
      const ConditionEvaluator::Program program(c.text);
      QuickCondition quick;
      // An assertion rather than an expectation: when quickForm's answer is wrong, the comparison
      // below has no usable quick form to work with.
      ASSERT_EQ(ConditionEvaluator::quickForm(program, quick, m.addressMask), c.quick);
      if (!c.quick) continue;
      for (int round = 0; round < 2000; ++round) {
        view.a = pick();
        view.accumulator = pick();
        view.x = pick();
        view.y = pick();
        view.sp = pick();
        view.p = static_cast<uint8_t>(pick());
        if (m.wide) {
          // Half the draws are $E1FF00 to $E1FF02, around the constant $E1FF01, which a uniform
          // 24-bit draw would almost never hit.
          view.pc = random() % 2 ? 0xE1FF00 + random() % 3 : random() % 0x1000000;
        } else {
          // Half the draws are $2FF to $301, which puts both outcomes of PC >= $300 and of PC <
          // 769 (769 is $301) within reach.
          view.pc = random() % 2 ? 0x300 + random() % 3 - 1 : random() % 0x10000;
        }
        // These two bytes serve the PEEK cases in the table: $FF, $100FF and $E100FF share the
        // first offset, and PEEK(-1) lands on $FFFF.
        ram[0xFF] = static_cast<uint8_t>(pick());
        ram[0xFFFF] = static_cast<uint8_t>(pick());
        const bool holds = ConditionEvaluator::evaluate(program, view);
        // Evaluation returns false on an error, so without this check a faulty program could agree
        // with the quick form for the wrong reason.
        ASSERT_EQ(error(), "");
        // The quick form asks for values through this callback: it fills in the value named by the
        // test's source and returns true to say that it could be had.
        const bool isFalse = quick.isFalse([&](const QuickCondition::Test& test, int32_t& value) {
          switch (test.source) {
            case QuickCondition::A: value = view.a; break;
            case QuickCondition::X: value = view.x; break;
            case QuickCondition::Y: value = view.y; break;
            case QuickCondition::SP: value = view.sp; break;
            case QuickCondition::P: value = view.p; break;
            case QuickCondition::PC: value = static_cast<int32_t>(view.pc); break;
            // Brings the flag's bit down to 0 or 1, the same number the flag's name has in a
            // condition text.
            case QuickCondition::FLAG: value = (view.p >> test.bit) & 1; break;
            case QuickCondition::ACCUMULATOR: value = view.accumulator; break;
            default: value = view.read(test.address); break;
          }
          return true;
        });
        // Checked in both directions: the quick form must neither reject a state the program
        // accepts nor let through one the program finds false.
        ASSERT_EQ(isFalse, !holds) << "A=" << view.a << " X=" << view.x << " Y=" << view.y << " SP=" << view.sp
                                   << " P=" << int(view.p) << " PC=" << view.pc << " [$FF]=" << int(ram[0xFF])
                                   << " [$FFFF]=" << int(ram[0xFFFF]);
      }
      // A value that cannot be had never lets a condition pass as false.
      EXPECT_FALSE(quick.isFalse([](const QuickCondition::Test&, int32_t&) { return false; }));
    }
  }
}

// A condition whose values' ranges leave it false on the processor is
// named so, with the value that does it; one that may hold, or cannot be
// read, is not.
TEST(ConditionNeverTrue, RangesOfTheProcessorsValues) {
  const std::string never = "This condition can never be true";
  const std::string onThis = never + " on this processor: ";
  struct Case {
    const char* text;
    bool sixteenBit;
    std::string reason;  // empty: it may be true
  };
  // Ranges carry through arithmetic: two byte registers add up to at most 510, so A + X > 510 is
  // impossible and A + X > 509 is not. The reason names a value when a direct comparison with a
  // constant is to blame, and is the bare sentence for arithmetic or constants. With || both sides
  // must be impossible, and the first is named.
  const Case cases[] = {
      {"A == $1234", false, onThis + "A holds $00 to $FF"},
      {"A == $1234", true, ""},
      {"X > $FF", false, onThis + "X holds $00 to $FF"},
      {"X > $FF", true, ""},
      {"Y >= $10000", true, onThis + "Y holds $0000 to $FFFF"},
      {"$100 <= SP", false, onThis + "SP holds $00 to $FF"},
      {"ACCUM == $1C1", false, onThis + "ACCUM holds $00 to $FF"},
      {"PC > $FFFF", false, onThis + "PC holds $0000 to $FFFF"},
      {"PC > $FFFF", true, ""},
      {"PC == $1000000", true, onThis + "PC holds $000000 to $FFFFFF"},
      {"P > 255", true, onThis + "P holds $00 to $FF"},
      {"C == 2", false, onThis + "the flag C is 0 or 1"},
      {"PEEK($C000) >= $100", true, onThis + "PEEK gives $00 to $FF"},
      {"DEEK($24) < 0", false, onThis + "DEEK gives $0000 to $FFFF"},
      {"X == 3 && A == $1234", false, onThis + "A holds $00 to $FF"},
      {"A == $1234 || X == 1", false, ""},
      {"A == $1234 || X == 256", false, onThis + "A holds $00 to $FF"},
      {"A + X > 510", false, never},
      {"A + X > 509", false, ""},
      {"-A > 0", false, never},
      {"A * 2 == 600", false, never},
      {"0", false, never},
      {"1 == 2", true, never},
      {"A != $1234", false, ""},
      // The ends of a range are in it.
      {"A <= 0", false, ""},
      {"0 >= A", false, ""},
      {"A >= $FF", false, ""},
      {"X <= $FFFF", true, ""},
      {"PEEK($24) >= 255", true, ""},
      {"A < 0", false, onThis + "A holds $00 to $FF"},
      {"A > $FF", false, onThis + "A holds $00 to $FF"},
      {"A == A + 1", false, ""},  // a contradiction, not a range
      {"A / 0 == 1", false, ""},
      {"BV(65,0) == 70000", false, ""},
      {"A == (", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + (c.sixteenBit ? " on the 65C816" : " on the 6502"));
    EXPECT_EQ(ConditionEvaluator::neverTrue(c.text, c.sixteenBit), c.reason);
  }
}

// Evaluating 5/0 reports an error, yet checking it does not, as only syntax counts here. For "1 2
// 3" the first fault is the one kept.
TEST_F(ConditionEvaluatorTest, CheckAllowsDivisionByZeroAndReportsSyntax) {
  EXPECT_EQ(ConditionEvaluator::check("5/0", false), "");
  EXPECT_EQ(ConditionEvaluator::check("PEEK(", false), "Something is missing at the end");
  EXPECT_EQ(ConditionEvaluator::check("1 2 3", false), "Unexpected 2");
}

// Builds 71 ones joined by 70 plus signs, 141 tokens of valid syntax, so length is the only thing
// left to complain about.
TEST_F(ConditionEvaluatorTest, TooManyTokens) {
  std::string text;
  for (int i = 0; i < 70; ++i) text += "1+";
  text += "1";
  value(text.c_str());
  EXPECT_EQ(error(), "Too long");
}

TEST_F(ConditionEvaluatorTest, ErrorsArePerThread) {
  value("1/0");
  std::string other;
  std::thread t([&other] { other = ConditionEvaluator::check("A == 1", false); });
  // Joining first makes the other thread's write to the string visible here and keeps its captured
  // reference valid.
  t.join();
  EXPECT_EQ(other, "");
  EXPECT_EQ(error(), "Division by zero");
}

TEST_F(ConditionEvaluatorTest, ApplesoftVariablesAndArrays) {
  EXPECT_EQ(value("BV($C9,$80)"), 0);  // no program has run
  EXPECT_EQ(error(), "");
  word(0x69, 0x0900);
  word(0x6B, 0x0900 + 14);
  // I% = -300; X = 10.5
  uint8_t vars[14] = {0xC9, 0x80, 0xFE, 0xD4, 0, 0, 0, 0x58, 0x00, 0x84, 0x28, 0, 0, 0};
  // $FED4, high byte first, is -300. For the real, exponent $84 means 2^4 and the mantissa byte
  // $28 with its implied top bit is $A8, so 168/256 * 16 = 10.5, which BV truncates to 10.
  std::copy(std::begin(vars), std::end(vars), &ram[0x0900]);
  // N%(2) = {5, 6, 7}, then M(1,2) reals at (i + 2j): M(1,1) = 3.
  uint16_t arytab = 0x0900 + 14;
  uint8_t ints[13] = {0xCE, 0x80, 13, 0, 1, 0, 3, 0, 5, 0, 6, 0, 7};
  std::copy(std::begin(ints), std::end(ints), &ram[arytab]);
  uint16_t reals = arytab + 13;
  // A 9-byte header (name, length, dimension count and two sizes) and 3 * 2 elements of 5 bytes
  // each make 39.
  uint16_t realLength = 9 + 6 * 5;
  uint8_t header[9] = {0x4D, 0x00, static_cast<uint8_t>(realLength), 0, 2, 0, 3, 0, 2};
  std::copy(std::begin(header), std::end(header), &ram[reals]);
  uint8_t three[5] = {0x82, 0x40, 0, 0, 0};
  // Element (1,1) has index 1 + 1 * 2 = 3 because the first subscript varies fastest, so it starts
  // 9 + 15 = 24 bytes into the array. Its bytes are 0.75 * 2^2 = 3.
  std::copy(std::begin(three), std::end(three), &ram[reals + 9 + (1 + 1 * 2) * 5]);
  word(0x6D, reals + realLength);

  EXPECT_EQ(value("BV($C9,$80)"), -300);
  EXPECT_EQ(value("BV($58,0)"), 10);
  EXPECT_EQ(value("BA($CE,$80,2)"), 7);
  EXPECT_EQ(value("BA2($4D,0,1,1)"), 3);
  EXPECT_EQ(value("BA2($CE,$80,1,1)"), 0);  // one dimension only
  // A name that is not in the tables counts as 0 and leaves no error.
  EXPECT_EQ(value("BA($AA,$AA,0)"), 0);
  EXPECT_EQ(error(), "");
}

TEST_F(ConditionEvaluatorTest, ArrayWalksEndOnZeroOrBackwardLengths) {
  word(0x6B, 0x0900);
  word(0x6D, 0x9000);
  // The array is named $41 while the lookups want $42, so the walk has to step over it. A length
  // of 0 would step to the same place for ever.
  ram[0x0900] = 0x41;  // length 0
  EXPECT_EQ(value("BA($42,0,0)"), 0);
  EXPECT_EQ(value("BA2($42,0,0,0)"), 0);
  ram[0x0902] = 0x00;
  // $0900 + $FF00 is $10800, or $0800 in 16 bits, which lies before the array just visited and
  // would send the walk round again.
  ram[0x0903] = 0xFF;  // $FF00: wraps past the end of memory
  EXPECT_EQ(value("BA($42,0,0)"), 0);
  EXPECT_EQ(value("BA2($42,0,0,0)"), 0);
}

// Exponent $A8 is 2^40 and the mantissa is one half, giving 2^39 in size, far beyond 32 bits; the
// result is held at the nearest limit.
TEST_F(ConditionEvaluatorTest, FloatsSaturateWhenTruncated) {
  word(0x69, 0x0900);
  word(0x6B, 0x0907);
  uint8_t big[7] = {0x58, 0, 0xA8, 0x80, 0, 0, 0};  // -2^39
  std::copy(std::begin(big), std::end(big), &ram[0x0900]);
  EXPECT_EQ(value("BV($58,0)"), INT32_MIN);
  // The top bit of this byte is the sign. Clearing it turns the same number into +2^39, to reach
  // the upper limit.
  ram[0x0903] = 0x00;
  EXPECT_EQ(value("BV($58,0)"), INT32_MAX);
}

}  // namespace
}  // namespace k7m
