/*
 * Checks that register writes made through the host layer follow the 65C816's width rules and read
 * back through registersOf. One CPU goes through emulation mode, native mode with wide index
 * registers, then narrow ones, so each step starts from the state the last one left.
 */
#include "host/processor_816.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/iigs/cpu65816.h"

namespace {

using k7m::CPU65816;
using k7m::host::CpuRegister;

struct FlatMemory {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(1 << 24, 0);
  // The callbacks capture this, so a copied or moved FlatMemory would leave its CPU using the old
  // object's bytes.
  CPU65816 cpu{[this](uint32_t a) { return bytes[a & 0xFFFFFF]; },
               [this](uint32_t a, uint8_t v) { bytes[a & 0xFFFFFF] = v; }};
};

// Register writes from the debugger keep the 65C816's width rules.
TEST(Processor816Registers, WritesKeepTheWidthRules) {
  FlatMemory m;
  CPU65816& cpu = m.cpu;
  cpu.setEmulation(true);
  k7m::host::setRegister(cpu, CpuRegister::X, 0x1234);
  k7m::host::setRegister(cpu, CpuRegister::S, 0x2345);
  k7m::host::setRegister(cpu, CpuRegister::P, 0x00);
  EXPECT_EQ(cpu.x, 0x34) << "8-bit index registers have no high byte";
  EXPECT_EQ(cpu.sp, 0x0145) << "the emulation-mode stack stays in page 1";
  EXPECT_EQ(cpu.p & 0x30, 0x30) << "M and X stay set in emulation mode";
  // widths packs emulation as 1, M as 2 and X as 4, so all three give 7.
  EXPECT_EQ(k7m::host::registersOf(cpu).widths, 7);

  cpu.setEmulation(false);
  // P goes first: with the X flag still set, 0x1234 would be cut to 0x34.
  k7m::host::setRegister(cpu, CpuRegister::P, 0x20);  // 16-bit index, 8-bit accumulator
  k7m::host::setRegister(cpu, CpuRegister::X, 0x1234);
  k7m::host::setRegister(cpu, CpuRegister::Y, 0xBEEF);
  k7m::host::setRegister(cpu, CpuRegister::S, 0x2345);
  k7m::host::setRegister(cpu, CpuRegister::A, 0xCAFE);
  k7m::host::setRegister(cpu, CpuRegister::D, 0x0300);
  k7m::host::setRegister(cpu, CpuRegister::PC, 0x012345);
  // Only the low eight bits fit the data bank, so 0x1FE reads back as 0xFE.
  k7m::host::setRegister(cpu, CpuRegister::DBR, 0x1FE);
  const k7m::host::CpuState state = k7m::host::registersOf(cpu);
  EXPECT_EQ(state.x, 0x1234);
  EXPECT_EQ(state.y, 0xBEEF);
  EXPECT_EQ(state.s, 0x2345);
  EXPECT_EQ(state.a, 0xCAFE);
  EXPECT_EQ(state.d, 0x0300);
  EXPECT_EQ(state.pbr, 0x01);
  EXPECT_EQ(state.pc, 0x012345u);
  EXPECT_EQ(state.dbr, 0xFE);
  EXPECT_EQ(state.widths, 2);

  // Setting the X flag clears the index high bytes.
  k7m::host::setRegister(cpu, CpuRegister::P, 0x30);
  EXPECT_EQ(cpu.x, 0x34);
  EXPECT_EQ(cpu.y, 0xEF);
  EXPECT_EQ(k7m::host::registersOf(cpu).widths, 6);
}

}  // namespace
