#pragma once

#include <array>
#include <cstdint>

namespace k7m {

// A breakpoint condition simple enough to decide straight on a processor's
// registers and a byte of memory, without building a view of the machine:
// up to MAX_TESTS tests joined all by && or all by ||, each a register, a
// flag or PEEK of a fixed address against a constant, or such a value alone
// (true when not zero). ConditionEvaluator::quickForm reads one from a
// program; it decides exactly as the program does.
struct alignas(64) QuickCondition {
  // ACCUMULATOR: the whole accumulator, whatever the width of A.
  enum Source : uint8_t { A, X, Y, SP, P, PC, FLAG, MEMORY, ACCUMULATOR };

  // True while the value, as a signed 32-bit number, lies within
  // [low, low + span] (unsigned arithmetic, so the range may wrap), or
  // outside it when `negate` is set.
  struct Test {
    uint32_t low = 0;
    uint32_t span = 0;
    uint32_t address = 0;  // within the machine's address space
    uint8_t source = A;
    uint8_t bit = 0;  // of P, for FLAG
    bool negate = false;
  };

  static constexpr int MAX_TESTS = 4;
  static constexpr uint8_t NEVER = 2;

  std::array<Test, MAX_TESTS> tests{};
  uint8_t count = 0;  // at least one in a condition in use
  bool any = false;   // joined by ||
  // Whether the first test's value lies in its range (1) or outside it (0)
  // when that alone makes the condition false; NEVER when it cannot.
  uint8_t falseWhenFirst = NEVER;
  // The same as a range of the first test's values: those v for which
  // uint32_t(v - falseLow) < falseCount make the condition false (none when
  // the count is zero), so that the common case is one compare.
  uint32_t falseLow = 0;
  uint64_t falseCount = 0;

  // Sets falseWhenFirst and its range from the tests and their join.
  void settle() {
    falseWhenFirst = !any || count == 1 ? static_cast<uint8_t>(tests[0].negate) : NEVER;
    const uint64_t inside = uint64_t(tests[0].span) + 1;
    if (falseWhenFirst == NEVER) {
      falseLow = 0;
      falseCount = 0;
    } else if (falseWhenFirst == 1) {
      falseLow = tests[0].low;
      falseCount = inside;
    } else {
      falseLow = static_cast<uint32_t>(tests[0].low + inside);
      falseCount = (uint64_t(1) << 32) - inside;
    }
  }

  // Whether the condition is false. `value(test, out)` gives a test's
  // value, or false when it cannot be had here: a condition that needs it
  // is not known to be false. The first test most often decides alone.
  template <class Value>
  [[gnu::always_inline]] inline bool isFalse(const Value& value) const {
    int32_t v;
    if (!value(tests[0], v)) return false;
    if (falseByFirst(v)) [[likely]]
      return true;
    return restIsFalse(value);
  }

  // Whether the first test's value `v` alone makes the condition false.
  [[gnu::always_inline]] inline bool falseByFirst(int32_t v) const {
    return uint64_t(static_cast<uint32_t>(v) - falseLow) < falseCount;
  }

  template <class Value>
  [[gnu::always_inline]] inline bool restIsFalse(const Value& value) const {
    for (int i = 0; i < count; ++i) {
      int32_t v;
      if (!value(tests[i], v)) return false;
      const bool holds = inRange(tests[i], v) != tests[i].negate;
      if (holds == any) return !holds;
    }
    return any;
  }

  [[gnu::always_inline]] static inline uint8_t inRange(const Test& t, int32_t v) {
    return static_cast<uint32_t>(v) - t.low <= t.span ? 1 : 0;
  }
};

}  // namespace k7m
