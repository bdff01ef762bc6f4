#pragma once

#include <cstdint>
#include <vector>

namespace tessan::test {

// A game's wait for the vertical blank that compares the whole status byte,
// for the 6502 at $0300: SEI; 80COL on, AN3 off, graphics, full screen,
// lo-res, page 1 (double lo-res); then LDA #$7E / CMP $C019 / BPL /
// CMP $C019 / BMI, counting the frames in $06-$07. CMP takes the sign of
// $7E minus the byte, which follows bit 7 only while bits 0-6 are not $7F.
inline std::vector<uint8_t> blankWaitProgram() {
  return {0x78, 0x8D, 0x0D, 0xC0, 0x8D, 0x5E, 0xC0, 0xAD, 0x50, 0xC0, 0xAD, 0x52, 0xC0, 0xAD, 0x56, 0xC0, 0xAD, 0x54, 0xC0,
          0xA9, 0x7E,                          // $313: LDA #$7E
          0xCD, 0x19, 0xC0,                    // CMP $C019
          0x10, 0xF9,                          // BPL $313
          0xCD, 0x19, 0xC0,                    // $31A: CMP $C019
          0x30, 0xFB,                          // BMI $31A
          0xE6, 0x06, 0xD0, 0x02, 0xE6, 0x07,  // INC $06; BNE; INC $07
          0x4C, 0x13, 0x03};
}

// A byte of the text page striped with white double lo-res: every other
// byte $FF, which a floating bus would bring to half the reads.
inline uint8_t whiteStripe(uint32_t address) { return address & 1 ? 0xFF : 0x00; }

}  // namespace tessan::test
