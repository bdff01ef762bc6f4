#pragma once

#include <gtest/gtest.h>

#include "core/cpu6502.h"

namespace tessan::test {

// Whether two 6502s stand at the same registers, naming the first that differs.
inline ::testing::AssertionResult sameRegisters(const k7m::CPU6502& a, const k7m::CPU6502& b) {
  const struct {
    const char* name;
    unsigned left, right;
  } registers[] = {{"PC", a.PC, b.PC}, {"A", a.A, b.A},    {"X", a.X, b.X},
                   {"Y", a.Y, b.Y},    {"SP", a.SP, b.SP}, {"P", a.P, b.P}};
  for (const auto& r : registers)
    if (r.left != r.right) return ::testing::AssertionFailure() << r.name << " " << r.left << " vs " << r.right;
  return ::testing::AssertionSuccess();
}

}  // namespace tessan::test
