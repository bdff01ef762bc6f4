/*
 * Joins a memory manager, a processor and a SmartPort card into one machine that tests drive an
 * instruction at a time. The processor's accesses go through the memory manager, while the card
 * reaches memory and the registers through callbacks set in the constructor. Those callbacks hold
 * the machine's own address, so it must stay where it was built.
 */
#pragma once

// The processor on the memory manager with a SmartPort card wired the way the
// 8-bit machine wires it, for tests that run guest code against the card.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "core/cpu6502.h"
#include "core/disk/smartport_card.h"
#include "core/machine_profile.h"
#include "core/mmu.h"

namespace smartporttest {

struct SmartPortMachine {
  k7m::MMU mmu;
  k7m::CPU6502 cpu;
  k7m::SmartPortCard* card = nullptr;

  explicit SmartPortMachine(int slot = 7, const k7m::MachineProfile& profile = k7m::APPLE_IIE_PROFILE)
      : mmu(profile),
        cpu([this](uint16_t a) { return mmu.read(a); }, [this](uint16_t a, uint8_t v) { mmu.write(a, v); },
            profile.cpuVariant) {
    // Pending cycles count less one but not below zero: 3 pending add 2, and 0 add nothing instead
    // of wrapping the unsigned sum.
    mmu.hooks.currentCycle = [this] {
      return cpu.totalCycles + static_cast<uint64_t>(std::max(cpu.pendingCycles - 1, 0));
    };
    auto owned = std::make_unique<k7m::SmartPortCard>();
    // The plain pointer is taken before ownership moves to the memory manager below, so it is
    // valid only while that card exists.
    card = owned.get();
    card->setSlotNumber(static_cast<uint8_t>(slot));
    card->setMemReadCallback([this](uint16_t a) { return mmu.read(a); });
    card->setMemWriteCallback([this](uint16_t a, uint8_t v) { mmu.write(a, v); });
    card->setGetA([this] { return cpu.A; });
    card->setSetA([this](uint8_t v) { cpu.A = v; });
    card->setGetP([this] { return cpu.P; });
    card->setSetP([this](uint8_t v) { cpu.P = v; });
    card->setGetSP([this] { return static_cast<uint16_t>(0x100 | cpu.SP); });
    card->setSetSP([this](uint16_t v) { cpu.SP = static_cast<uint8_t>(v); });
    // The opcode fetch reads with PC already past the opcode.
    card->setExecutingAt([this](uint16_t address) { return cpu.PC == static_cast<uint16_t>(address + 1); });
    card->setGetPC([this] { return cpu.PC; });
    card->setSetPC([this](uint16_t v) { cpu.PC = v; });
    card->setSetX([this](uint8_t v) { cpu.X = v; });
    card->setSetY([this](uint8_t v) { cpu.Y = v; });
    mmu.insertCard(slot, std::move(owned));
  }

  void poke(uint16_t address, uint8_t value) { mmu.writeRAM(address, value, false); }
  uint8_t peek(uint16_t address) const { return mmu.readRAM(address, false); }

  // PC is tested before each instruction, so a start at the stop address returns true with nothing
  // run. The last instruction may reach the stop as the budget ends, hence the final test.
  bool runUntilPC(uint16_t stop, uint64_t cycles) {
    const uint64_t end = cpu.totalCycles + cycles;
    while (cpu.totalCycles < end) {
      if (cpu.PC == stop) return true;
      cpu.executeInstruction();
    }
    return cpu.PC == stop;
  }

  bool carry() const { return (cpu.P & k7m::CPU6502::FLAG_C) != 0; }
};

}  // namespace smartporttest
