#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/quick_condition.h"

namespace k7m {

class Emulator;

// What the condition language sees of a machine: its registers and a reader
// of memory that must be free of side effects (a condition over $C0xx must
// never flip a switch).
// A, X and Y are as wide as the processor makes them now (on the 65C816 as
// E, M and X say, as the register card shows them); `accumulator` is the
// whole accumulator whatever its width, B and A together on the 65C816.
struct MachineView {
  std::function<uint8_t(uint32_t)> read;
  uint32_t pc = 0;
  uint16_t a = 0;
  uint16_t x = 0;
  uint16_t y = 0;
  uint16_t sp = 0;
  uint8_t p = 0;
  uint16_t accumulator = 0;
};

// Breakpoint conditions, watch expressions and console arguments: 32-bit
// integer arithmetic over registers, flags, memory and Applesoft variables.
// Errors never stop an evaluation; the first one is kept and read back with
// getLastError on the same thread.
class ConditionEvaluator {
 public:
  static constexpr int MAX_TOKENS = 128;
  static constexpr int ERROR_SIZE = 128;

  enum TokenKind : uint8_t {
    NUMBER = 0,
    NAME = 1,
    OPERATOR = 2,
    SYMBOL = 3,
    END = 4,
  };

  struct Token {
    uint8_t kind = END;
    int32_t value = 0;
    char text[8] = {};
  };

  struct ParseState {
    const Token* tokens = nullptr;
    int count = 0;
    int pos = 0;
    const MachineView* view = nullptr;
    bool hexNumbers = false;
    bool checkOnly = false;
  };

  // A condition read into tokens once, to be decided again and again (a
  // breakpoint's condition at every hit) without reading its text anew.
  // Deciding it gives what evaluate(text) gives, errors included.
  class Program {
   public:
    Program() = default;
    explicit Program(std::string text);
    const std::string& text() const { return text_; }
    // Whether it runs as steps: a text without fault does.
    bool compiled() const { return !code_.empty(); }

    // One step of a compiled program, run on a stack of values.
    struct Op {
      uint8_t code = 0;
      int32_t value = 0;
    };

   private:
    friend class ConditionEvaluator;
    std::string text_;
    std::vector<Token> tokens_;
    int count_ = 0;
    // What reading the text found wrong; reported by every evaluation.
    std::string tokenError_;
    // A text without fault also runs as these steps, in the order the
    // reading evaluates it; one with a fault is read anew every time, so
    // that it reports just what evaluate(text) reports.
    std::vector<Op> code_;
    int depth_ = 0;
  };

  ConditionEvaluator() = delete;

  static bool evaluate(const char* text, const MachineView& view);
  static bool evaluate(const Program& program, const MachineView& view);
  // The program as a quick condition, when it has that form; false when it
  // has not (or may report an error). PEEK's address is kept within
  // `addressMask`, as the machine's reader of memory would take it: $FFFF
  // for the 8-bit machines, $FFFFFF for the IIgs.
  static bool quickForm(const Program& program, QuickCondition& quick, uint32_t addressMask = 0xFFFF);
  static int32_t evaluateNumeric(const char* text, const MachineView& view, bool hexNumbers);
  // Why a condition without an error can never be true on the processor:
  // the 65C816 (`sixteenBit`: 16-bit registers, a 24-bit PC) or the 6502
  // (8-bit registers, a 16-bit PC). Empty when it may be true, or cannot be
  // read. Only what the values' ranges decide is found (A == $1234 on a
  // 6502, X > $FF), not every contradiction (A == 1 && A == 2).
  static std::string neverTrue(const char* text, bool sixteenBit);
  // The error text, empty when the text is valid; evaluated against a view
  // whose registers and memory are all 0, with division by zero allowed.
  static std::string check(const char* text, bool hexNumbers);

  static bool evaluate(const char* text, const Emulator& machine);
  static int32_t evaluateNumeric(const char* text, const Emulator& machine);
  static MachineView viewOf(const Emulator& machine);
  // viewOf into a view kept between calls: the reader is set only once.
  static void fillView(const Emulator& machine, MachineView& view);

  // The first error of this thread's latest evaluation; empty when none.
  static const char* getLastError();
  static void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

  // Whether a name, upper-cased, is a register's, a flag's or a function's.
  static bool reserved(const char* name);

  static int tokenize(const char* text, Token* tokens, int capacity, bool hexNumbers);

  static int32_t parseOr(ParseState& state);
  static int32_t parseAnd(ParseState& state);
  static int32_t parseComparison(ParseState& state);
  static int32_t parseExpr(ParseState& state);
  static int32_t parseAtom(ParseState& state);
  static int32_t parseWhole(ParseState& state);

 private:
  // One buffer per thread: the emulation thread evaluates rules while the
  // interface thread checks what the user types.
  static thread_local char errorBuf_[ERROR_SIZE];

  static int32_t run(const char* text, const MachineView& view, bool hexNumbers, bool checkOnly);
  static int32_t parseTokens(const Token* tokens, int count, const MachineView& view, bool hexNumbers, bool checkOnly);
  static int32_t parseName(ParseState& state);
  static bool compile(Program& program);
  static int32_t runCode(const Program& program, const MachineView& view);
};

// Applesoft lookups over a view; 0 when the tables or the variable are absent.
int32_t readBasicVariable(const MachineView& view, uint8_t b1, uint8_t b2);
int32_t readBasicArrayElement(const MachineView& view, uint8_t b1, uint8_t b2, int i);
int32_t readBasicArrayElement2D(const MachineView& view, uint8_t b1, uint8_t b2, int i, int j);
int32_t decodeApplesoftFloat(const MachineView& view, uint32_t address);

}  // namespace k7m
