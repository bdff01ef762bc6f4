#pragma once

#include <cstdint>

namespace k7m {

// The soft switches, one byte each (0 or 1 unless said otherwise).
struct SoftSwitches {
  uint8_t text = 0;
  uint8_t mixed = 0;
  uint8_t page2 = 0;
  uint8_t hires = 0;
  uint8_t col80 = 0;
  uint8_t altChar = 0;
  uint8_t store80 = 0;
  uint8_t ramRd = 0;
  uint8_t ramWrt = 0;
  uint8_t intCxRom = 0;
  uint8_t altZp = 0;
  uint8_t slotC3Rom = 0;
  uint8_t intC8Rom = 0;
  uint8_t lcReadEnable = 0;  // $D000-$FFFF reads language-card RAM
  uint8_t lcBank2 = 0;       // $D000-$DFFF uses bank 2
  uint8_t lcWriteEnable = 0;
  uint8_t lcPrewrite = 0;
  uint8_t an0 = 0;
  uint8_t an1 = 0;
  uint8_t an2 = 0;
  uint8_t an3 = 0;
  uint8_t vblBar = 0;  // bit 7 of the last $C019 read, as 0 or 1
  uint8_t cassetteOut = 0;
  uint8_t cassetteIn = 0;
  uint8_t iouDis = 0;
  uint8_t keyboardLatch = 0;
  uint8_t paddle[4] = {0x80, 0x80, 0x80, 0x80};
  uint64_t paddleTimerStart = 0;
};

}  // namespace k7m
