/*
 * Drives the clock chip through its data byte and control strobe, and checks the results both
 * through that port and in the chip's public fields. ClockPort turns time and battery RAM accesses
 * into command, optional address and data transfers, which must follow in that order because the
 * chip keeps its phase between strobes. Most clocks get a fixed time source, so results don't
 * depend on the host. Later tests break off commands, load RAM from the host, and save and restore
 * the chip halfway through a command.
 */
#include "core/iigs/iigs_clock.h"

#include <array>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace k7m::iigs {
namespace {

// 2026-12-14 12:34:56 as seconds since 1904-01-01.
constexpr uint32_t SOME_TIME = 2082844800u + 1797251696u;

// Drives the chip as the firmware does: the byte goes to $C033, then $C034
// strobes it (bit 7 start, bit 6 read, bit 5 chip enable).
struct ClockPort {
  // Held by reference, so the clock must outlive the port, and tests can change its fields between
  // transfers.
  IIgsClock& clock;

  void send(uint8_t byte) {
    clock.data = byte;
    // $A0 is start plus chip enable with the read bit clear. The chip clears bit 7 when the
    // transfer is done.
    clock.writeControl(0xA0);
    ASSERT_EQ(clock.control & 0x80, 0) << "transfers complete at once";
  }
  uint8_t receive() {
    clock.writeControl(0xE0);
    // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that returns
    // a value.
    EXPECT_EQ(clock.control & 0x80, 0);
    return clock.data;
  }

  uint32_t readTime() {
    uint32_t value = 0;
    for (int n = 0; n < 4; ++n) {
      // Bits 2 and 3 pick the byte, lowest first: $81, $85, $89, $8D. The value is put together
      // from four separate reads, so it is consistent only while the count stands still.
      send(static_cast<uint8_t>(0x81 | (n << 2)));
      value |= static_cast<uint32_t>(receive()) << (8 * n);
    }
    return value;
  }
  void writeTime(uint32_t value) {
    for (int n = 0; n < 4; ++n) {
      send(static_cast<uint8_t>(0x01 | (n << 2)));
      send(static_cast<uint8_t>(value >> (8 * n)));
    }
  }

  // Extended command: high three address bits in the command, the low five
  // in the second byte.
  void selectRam(uint8_t address, bool read) {
    // For address $A7 a read sends $BD ($B8 with 5 in the low bits), then $1C (7 shifted left by
    // 2). The data transfer has to come next.
    send(static_cast<uint8_t>((read ? 0xB8 : 0x38) | (address >> 5)));
    send(static_cast<uint8_t>((address & 0x1F) << 2));
  }
  uint8_t readRam(uint8_t address) {
    selectRam(address, true);
    return receive();
  }
  void writeRam(uint8_t address, uint8_t value) {
    selectRam(address, false);
    send(value);
  }
};

// Rotates the 16-bit sum left by one, then adds the next byte; $8001 plus a zero byte gives $0003.
// The last four bytes are left out because they hold the sum and its check copy.
uint16_t checksumOf(const std::array<uint8_t, 256>& ram) {
  uint16_t sum = 0;
  for (int i = 0; i < 0xFC; ++i) sum = static_cast<uint16_t>(((sum << 1) | (sum >> 15)) + ram[i]);
  return sum;
}

TEST(IIgsClock, TimeComesFromTheInjectedSourceThroughTheCommandProtocol) {
  IIgsClock clock([] { return SOME_TIME; });
  ClockPort port{clock};
  EXPECT_EQ(port.readTime(), SOME_TIME);

  // Checked in the field first, so that matching mistakes in writing and reading can't cancel out.
  port.writeTime(0x01020304);
  EXPECT_EQ(clock.seconds, 0x01020304u);
  EXPECT_EQ(port.readTime(), 0x01020304u);

  // The owner ticks the count once per emulated second.
  clock.seconds += 1;
  EXPECT_EQ(port.readTime(), 0x01020305u);
}

TEST(IIgsClock, HostTimeIsLocalTimeSince1904) {
  const uint32_t host = IIgsClock::hostSecondsSince1904();
  // Read after the chip's own reading, so expected should not be smaller; if it were, the unsigned
  // difference would wrap and fail. The 2 seconds allow for the clock moving on between the calls.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Added in 64 bits, then cut to the chip's 32-bit count. The constant is the number of seconds
  // from 1904 to 1970.
  const auto expected = static_cast<uint32_t>(int64_t{now} + local.tm_gmtoff + 2082844800);
  EXPECT_LE(expected - host, 2u);
  IIgsClock fromHost;
  EXPECT_LE(fromHost.seconds - host, 2u);
}

TEST(IIgsClock, BatteryRamRoundTripWithChecksum) {
  IIgsClock clock([] { return 0u; });
  ClockPort port{clock};
  std::array<uint8_t, 256> image{};
  // The factor 7 is odd, so no two of these bytes are equal and a wrongly addressed one shows up.
  for (int i = 0; i < 0xFC; ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
  const uint16_t sum = checksumOf(image);
  image[0xFC] = static_cast<uint8_t>(sum);
  image[0xFD] = static_cast<uint8_t>(sum >> 8);
  image[0xFE] = static_cast<uint8_t>(sum ^ 0xAA);
  image[0xFF] = static_cast<uint8_t>((sum >> 8) ^ 0xAA);

  for (int i = 0; i < 256; ++i) port.writeRam(static_cast<uint8_t>(i), image[i]);
  EXPECT_TRUE(clock.changed);
  EXPECT_EQ(clock.batteryRam, image);

  std::array<uint8_t, 256> back{};
  for (int i = 0; i < 256; ++i) back[i] = port.readRam(static_cast<uint8_t>(i));
  EXPECT_EQ(back, image);
  const uint16_t stored = static_cast<uint16_t>(back[0xFC] | (back[0xFD] << 8));
  EXPECT_EQ(stored, checksumOf(back));
  EXPECT_EQ(back[0xFE] ^ back[0xFC], 0xAA);
  EXPECT_EQ(back[0xFF] ^ back[0xFD], 0xAA);
}

TEST(IIgsClock, ShortCommandsReachTheFirstTwentyBytes) {
  struct Case {
    uint8_t writeCommand;
    uint8_t readCommand;
    uint8_t address;
  };
  // Addresses $00-$0F sit two bits up over $41, so $0F gives $7D. Addresses $10-$13 sit one bit up
  // over $11, so $13 gives $17. Bit 7 turns a write into a read.
  const Case cases[] = {
      {0x41, 0xC1, 0x00}, {0x45, 0xC5, 0x01}, {0x7D, 0xFD, 0x0F},
      {0x11, 0x91, 0x10}, {0x13, 0x93, 0x11}, {0x17, 0x97, 0x13},
  };
  for (const Case& c : cases) {
    IIgsClock clock([] { return 0u; });
    ClockPort port{clock};
    port.send(c.writeCommand);
    port.send(0x5A);
    EXPECT_EQ(clock.batteryRam[c.address], 0x5A) << std::hex << int(c.writeCommand);
    port.send(c.readCommand);
    EXPECT_EQ(port.receive(), 0x5A) << std::hex << int(c.readCommand);
    EXPECT_EQ(port.readRam(c.address), 0x5A);
  }
}

TEST(IIgsClock, ChipEnableAndUnknownCommands) {
  IIgsClock clock([] { return 0x11223344u; });
  ClockPort port{clock};
  clock.batteryRam[1] = 0x99;

  // Half an extended command, abandoned by a write with bit 5 clear; the
  // same write takes the data byte as a new command.
  port.send(0xB8);
  EXPECT_EQ(clock.state, IIgsClock::WaitingAddress);
  clock.data = 0x81;
  clock.writeControl(0x80);
  EXPECT_EQ(clock.target, IIgsClock::TargetClock);
  EXPECT_EQ(port.receive(), 0x44);

  port.send(0xB8);
  // Without the start bit the $B8 still in the data register is not taken as a new command.
  clock.writeControl(0x00);
  EXPECT_EQ(clock.state, IIgsClock::WaitingCommand);
  EXPECT_EQ(clock.target, IIgsClock::TargetNone);

  // A command with no target reads 0 and writes nothing.
  port.send(0x20);
  EXPECT_EQ(clock.state, IIgsClock::WaitingTransfer);
  // The read completes the transfer and returns the chip to the command phase, so the next $20
  // counts as a command and the $EE after it as its data.
  EXPECT_EQ(port.receive(), 0);
  port.send(0x20);
  port.send(0xEE);
  EXPECT_EQ(clock.batteryRam[1], 0x99);
  EXPECT_FALSE(clock.changed);

  // Read strobes in the command phase do nothing.
  clock.data = 0x81;
  clock.writeControl(0xE0);
  EXPECT_EQ(clock.state, IIgsClock::WaitingCommand);
}

TEST(IIgsClock, ChangedFlagAndHostLoad) {
  IIgsClock clock([] { return 0u; });
  ClockPort port{clock};
  port.writeRam(5, 0);
  EXPECT_FALSE(clock.changed) << "same value";
  port.writeRam(5, 1);
  EXPECT_TRUE(clock.changed);

  const std::vector<uint8_t> ten(10, 0xAB);
  EXPECT_TRUE(clock.setBatteryRam(ten.data(), ten.size()));
  EXPECT_FALSE(clock.changed);
  EXPECT_EQ(clock.batteryRam[9], 0xAB);
  EXPECT_EQ(clock.batteryRam[10], 0);

  // Nothing to copy, or more than the chip holds: refused and reported.
  clock.changed = true;
  const std::vector<uint8_t> tooLong(257, 0xCD);
  EXPECT_FALSE(clock.setBatteryRam(tooLong.data(), tooLong.size()));
  EXPECT_FALSE(clock.setBatteryRam(ten.data(), 0));
  EXPECT_FALSE(clock.setBatteryRam(nullptr, 10));
  EXPECT_TRUE(clock.changed);
  EXPECT_EQ(clock.batteryRam[0], 0xAB);
  EXPECT_EQ(clock.batteryRam[10], 0);

  // reset keeps the RAM and the time.
  clock.seconds = 1234;
  // Leaves a command half sent, so that reset has a phase to clear.
  port.send(0xB8);
  clock.reset();
  EXPECT_EQ(clock.state, IIgsClock::WaitingCommand);
  EXPECT_EQ(clock.seconds, 1234u);
  EXPECT_EQ(clock.batteryRam[0], 0xAB);
}

TEST(IIgsClock, SaveAndLoadMidTransferThenRunSideBySide) {
  IIgsClock original([] { return SOME_TIME; });
  ClockPort port{original};
  for (int i = 0; i < 256; ++i) original.batteryRam[i] = static_cast<uint8_t>(255 - i);
  port.send(0xB9);  // extended read, addresses $20-$3F; second byte still to come

  std::vector<uint8_t> bytes;
  StateWriter writer(bytes);
  original.serialize(writer);
  ASSERT_EQ(bytes.size(), IIgsClock::STATE_SIZE);

  // A different time source, so the times can agree below only if the seconds came from the saved
  // state.
  IIgsClock copy([] { return 0u; });
  StateReader reader(bytes);
  ASSERT_TRUE(copy.deserialize(reader));
  // Loading a state counts as a change to the battery RAM.
  EXPECT_TRUE(copy.changed);
  EXPECT_EQ(reader.remaining(), 0u);

  ClockPort copyPort{copy};
  // $0C selects low bits 3, which with $B9 makes address $23; the fill put 255 - 35 = $DC there.
  port.send(0x0C);
  copyPort.send(0x0C);
  EXPECT_EQ(port.receive(), 0xDC);
  EXPECT_EQ(copyPort.receive(), 0xDC);
  EXPECT_EQ(port.readTime(), copyPort.readTime());
  port.writeRam(0x80, 1);
  copyPort.writeRam(0x80, 1);
  EXPECT_EQ(original.batteryRam, copy.batteryRam);
}

TEST(IIgsClock, TruncatedOrImpossibleStatesAreRefusedWithoutChange) {
  IIgsClock source([] { return SOME_TIME; });
  source.batteryRam.fill(0x77);
  std::vector<uint8_t> bytes;
  StateWriter writer(bytes);
  source.serialize(writer);

  // These values differ from the source's, so a field copied before the refusal would be seen.
  auto untouched = [] {
    IIgsClock clock([] { return 42u; });
    clock.batteryRam.fill(0x11);
    clock.state = IIgsClock::WaitingAddress;
    return clock;
  };

  for (size_t length : {size_t{0}, size_t{100}, size_t{256}, bytes.size() - 1}) {
    IIgsClock clock = untouched();
    StateReader reader(bytes.data(), length);
    EXPECT_FALSE(clock.deserialize(reader)) << length;
    EXPECT_EQ(clock.batteryRam[0], 0x11);
    EXPECT_EQ(clock.seconds, 42u);
    EXPECT_EQ(clock.state, IIgsClock::WaitingAddress);
    EXPECT_FALSE(clock.changed);
  }

  struct Corruption {
    size_t offset;
    uint8_t value;
  };
  // state, target, address high byte
  for (Corruption c : {Corruption{262, 3}, Corruption{263, 7}, Corruption{266, 1}}) {
    std::vector<uint8_t> bad = bytes;
    bad[c.offset] = c.value;
    IIgsClock clock = untouched();
    StateReader reader(bad);
    EXPECT_FALSE(clock.deserialize(reader)) << c.offset;
    EXPECT_EQ(clock.batteryRam[0], 0x11);
    EXPECT_FALSE(clock.changed);
  }
}

}  // namespace
}  // namespace k7m::iigs
