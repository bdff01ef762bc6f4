// ctest-labels: real slow
// The YAZE-AG instruction exercisers, run as CP/M programs on the Z80 alone:
// a flat 64 KB memory, the program at $0100, and the two console calls of
// the BDOS answered by the host.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/cards/z80.h"
#include "support/testdata.h"

namespace {

using k7m::Z80;

struct CpmMachine {
  Z80 cpu;
  std::vector<uint8_t> memory = std::vector<uint8_t>(0x10000, 0);
  std::string console;

  static constexpr uint16_t BDOS_ENTRY = 0xF000;  // also the top of the program's stack

  CpmMachine() {
    cpu.initialise(
        [](uint16_t address, void* user) { return static_cast<CpmMachine*>(user)->memory[address]; },
        [](uint16_t address, uint8_t value, void* user) { static_cast<CpmMachine*>(user)->memory[address] = value; },
        nullptr, [](uint16_t, uint8_t, void* user) { static_cast<CpmMachine*>(user)->bdos(); }, nullptr, this);
    // Warm boot halts; CALL 5 jumps to a stub that reports through a port
    // write and returns.
    memory[0x0000] = 0x76;
    memory[0x0005] = 0xC3;
    memory[0x0006] = BDOS_ENTRY & 0xFF;
    memory[0x0007] = BDOS_ENTRY >> 8;
    memory[BDOS_ENTRY] = 0xD3;  // OUT ($00),A
    memory[BDOS_ENTRY + 1] = 0x00;
    memory[BDOS_ENTRY + 2] = 0xC9;  // RET
  }

  void bdos() {
    const uint8_t function = cpu.getRegister(Z80::ByteReg::C);
    if (function == 2) {
      console += static_cast<char>(cpu.getRegister(Z80::ByteReg::E));
    } else if (function == 9) {
      uint16_t address = cpu.getRegister(Z80::WordReg::DE);
      for (int n = 0; n < 0x10000 && memory[address] != '$'; ++n) {
        console += static_cast<char>(memory[address++]);
      }
    }
  }

  // Runs until the program jumps to $0000 or the T-state limit is spent.
  bool run(const std::vector<uint8_t>& program, uint64_t limit) {
    std::copy(program.begin(), program.end(), memory.begin() + 0x100);
    cpu.reset(true);
    cpu.PC = 0x0100;
    uint64_t spent = 0;
    while (!cpu.halted && spent < limit) spent += cpu.execute(10'000'000, 0);
    return cpu.halted;
  }
};

void runExerciser(const char* name) {
  const auto path = tessan::test::testdataPath(std::string("z80/") + name);
  TESSAN_REQUIRE_FILE(path);
  auto program = tessan::test::readBytes(path);
  ASSERT_TRUE(program.has_value());
  ASSERT_LE(program->size(), 0xE000u);

  CpmMachine machine;
  const bool finished = machine.run(*program, 100'000'000'000ull);
  EXPECT_TRUE(finished) << machine.console;
  EXPECT_NE(machine.console.find("Tests complete"), std::string::npos) << machine.console;
  EXPECT_EQ(machine.console.find("ERROR"), std::string::npos) << machine.console;
  // Every one of the exerciser's groups reports; none was skipped.
  size_t groups = 0;
  for (size_t at = machine.console.find("OK"); at != std::string::npos; at = machine.console.find("OK", at + 2)) {
    ++groups;
  }
  EXPECT_EQ(groups, 67u) << machine.console;
}

TEST(Z80Exerciser, ZexdocDocumentedFlags) { runExerciser("zexdoc.com"); }

TEST(Z80Exerciser, ZexallAllFlags) { runExerciser("zexall.com"); }

}  // namespace
