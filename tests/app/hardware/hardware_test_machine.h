#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/machine/emulator.h"
#include "host/emulation.h"
#include "support/testdata.h"

// A machine inside an emulation whose thread never starts: the test is the
// only caller of the lock, and posted closures run at its next withMachine.
#define REQUIRE_MODEL(id, file)                                                                                    \
  do {                                                                                                             \
    if (!k7m::isMachineRunnable(id)) GTEST_SKIP() << "missing firmware: " << tessan::test::romPath(file).string(); \
  } while (0)

inline void buildMachine(k7m::native::Emulation& emulation, k7m::MachineId id) {
  emulation.withMachine([id](k7m::host::MachineHost& host) { return host.setMachine(id); });
}

inline void runMachine(k7m::native::Emulation& emulation, int cycles) {
  emulation.withMachine([cycles](k7m::host::MachineHost& host) {
    host.runCycles(cycles);
    return 0;
  });
}

// A 6502 program that loads a 256-byte sawtooth (no zero byte, so it never
// stops) into sound RAM at $3000 through the sound GLU, then starts
// oscillator 1 on it with three oscillators scanned, and loops. Load and
// enter at $0900.
inline std::vector<uint8_t> ensoniqProgram() {
  std::vector<uint8_t> code;
  const auto store = [&](uint8_t value, uint16_t address) {
    code.insert(code.end(), {0xA9, value, 0x8D, static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8)});
  };
  store(0x6F, 0xC03C);  // sound RAM, auto-increment, volume 15
  store(0x00, 0xC03E);
  store(0x30, 0xC03F);
  code.insert(code.end(), {0xA2, 0x00,              // LDX #0
                           0x8A, 0x09, 0x01,        // fill: TXA; ORA #1
                           0x8D, 0x3D, 0xC0,        // STA $C03D
                           0xE8, 0xD0, 0xF7});      // INX; BNE fill
  store(0x0F, 0xC03C);  // DOC registers, volume 15
  const uint8_t registers[][2] = {{0xE1, 0x04}, {0x01, 0x00}, {0x21, 0x04}, {0x41, 0xC0},
                                  {0x81, 0x30}, {0xC1, 0x00}, {0xA1, 0x00}};
  for (const auto& r : registers) {
    store(r[0], 0xC03E);
    store(r[1], 0xC03D);
  }
  const uint16_t loop = static_cast<uint16_t>(0x0900 + code.size());
  code.insert(code.end(), {0x4C, static_cast<uint8_t>(loop), static_cast<uint8_t>(loop >> 8)});
  return code;
}

// Calls the mouse firmware of slot 4 as a program does: SETMOUSE with mode
// 1, then READMOUSE, which leaves the position in the screen holes. Load
// and enter at $0900.
inline std::vector<uint8_t> mouseFirmwareProgram() {
  return {
      0xA9, 0x01,        // $0900 LDA #1
      0xA0, 0x12,        //       LDY #$12 (SETMOUSE)
      0x20, 0x0F, 0x09,  //       JSR call
      0xA0, 0x14,        //       LDY #$14 (READMOUSE)
      0x20, 0x0F, 0x09,  //       JSR call
      0x4C, 0x0C, 0x09,  // $090C JMP $090C
      0x48,              // $090F call: PHA
      0xB9, 0x00, 0xC4,  //       LDA $C400,Y (the entry's offset)
      0x8D, 0x1C, 0x09,  //       STA $091C
      0x68,              //       PLA
      0xA2, 0xC4,        //       LDX #$C4
      0xA0, 0x40,        //       LDY #$40
      0x4C, 0x00, 0xC4,  // $091B JMP $C4xx
  };
}
