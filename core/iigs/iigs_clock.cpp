/*
 * Turns strobes of the control register into one-byte transfers with the seconds count or the
 * battery RAM. The caller puts a byte in data, then writeControl hands it on by state: takeCommand
 * picks target and address, takeAddress completes a battery RAM address where the command calls
 * for one, and transferData moves the byte and goes back to waiting for a command. A strobe acts
 * at once, so data must be set before a write strobe and is read after a read strobe.
 */
#include "core/iigs/iigs_clock.h"

#include <algorithm>
#include <cstring>
#include <ctime>

namespace k7m::iigs {

namespace {

// 1904-01-01 to 1970-01-01.
constexpr int64_t EPOCH_1904_TO_1970 = 2082844800;

}  // namespace

IIgsClock::IIgsClock() : IIgsClock(TimeSource(hostSecondsSince1904)) {}

IIgsClock::IIgsClock(const TimeSource& source) { seconds = source ? source() : hostSecondsSince1904(); }

uint32_t IIgsClock::hostSecondsSince1904() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const int64_t total = static_cast<int64_t>(now) + local.tm_gmtoff + EPOCH_1904_TO_1970;
  // The chip's counter is 32 bits wide and rolls over in 2040.
  return static_cast<uint32_t>(total);
}

void IIgsClock::reset() {
  data = 0;
  control = 0;
  state = WaitingCommand;
  target = TargetNone;
  readFlag = false;
  address = 0;
}

void IIgsClock::writeControl(uint8_t value) {
  control = value;
  // Dropping chip enable abandons a half-sent command. This comes before the start test, so a
  // strobe with bit 5 clear, such as 0x80, takes data as a new command.
  if (!(value & 0x20)) {
    state = WaitingCommand;
    target = TargetNone;
  }
  if (value & 0x80) {
    const bool read = (value & 0x40) != 0;
    switch (state) {
      case WaitingCommand:
        if (!read) takeCommand(data);
        break;
      case WaitingAddress:
        if (!read) takeAddress(data);
        break;
      default:
        transferData(!read);
        break;
    }
  }
  // $C034 reads this register's high bits back, so the start bit must be down for software that
  // polls for the end of the transfer.
  control &= 0x7F;
}

void IIgsClock::takeCommand(uint8_t c) {
  readFlag = (c & 0x80) != 0;
  if ((c & 0x78) == 0x38) {
    // The command's low three bits are address bits 5-7: 0x3B gives 0x60, and an address byte of
    // 0x14 then adds 5 to make 0x65.
    address = static_cast<uint16_t>((c & 7) << 5);
    target = TargetBatteryRam;
    state = WaitingAddress;
  } else if ((c & 0x73) == 0x01) {
    address = (c >> 2) & 3;
    target = TargetClock;
    state = WaitingTransfer;
  } else if ((c & 0x43) == 0x41) {
    address = (c >> 2) & 0x0F;
    target = TargetBatteryRam;
    state = WaitingTransfer;
  } else if ((c & 0x79) == 0x11) {
    address = static_cast<uint16_t>(0x10 | ((c >> 1) & 3));
    target = TargetBatteryRam;
    state = WaitingTransfer;
  } else {
    // An unknown command still uses up the next strobe: a write is dropped and a read gives 0.
    target = TargetNone;
    state = WaitingTransfer;
  }
}

void IIgsClock::takeAddress(uint8_t value) {
  address = static_cast<uint16_t>(address | ((value >> 2) & 0x1F));
  state = WaitingTransfer;
}

void IIgsClock::transferData(bool write) {
  const unsigned clockShift = (address & 3) * 8;
  if (write) {
    if (target == TargetClock) {
      // Replaces one byte of the count: address 2 shifts by 16, so data lands in bits 16-23 and
      // the other 24 bits stay.
      seconds = (seconds & ~(0xFFu << clockShift)) | (static_cast<uint32_t>(data) << clockShift);
    } else if (target == TargetBatteryRam) {
      uint8_t& cell = batteryRam[address & 0xFF];
      if (cell != data) {
        cell = data;
        changed = true;
      }
    }
  } else if (target == TargetClock) {
    data = static_cast<uint8_t>(seconds >> clockShift);
  } else if (target == TargetBatteryRam) {
    data = batteryRam[address & 0xFF];
  } else {
    data = 0;
  }
  state = WaitingCommand;
  target = TargetNone;
}

bool IIgsClock::setBatteryRam(const uint8_t* bytes, size_t size) {
  if (!bytes || size == 0 || size > BATTERY_RAM_SIZE) return false;
  std::memcpy(batteryRam.data(), bytes, size);
  changed = false;
  return true;
}

void IIgsClock::serialize(StateWriter& writer) const {
  writer.bytes(batteryRam.data(), batteryRam.size());
  writer.u32(seconds);
  writer.u8(data);
  writer.u8(control);
  writer.u8(state);
  writer.u8(target);
  writer.u8(readFlag ? 1 : 0);
  writer.u16(address);
}

bool IIgsClock::deserialize(StateReader& reader) {
  std::array<uint8_t, BATTERY_RAM_SIZE> ram{};
  reader.bytesInto(ram.data(), ram.size());
  const uint32_t newSeconds = reader.u32();
  const uint8_t newData = reader.u8();
  const uint8_t newControl = reader.u8();
  const uint8_t newState = reader.u8();
  const uint8_t newTarget = reader.u8();
  const bool newReadFlag = reader.u8() != 0;
  const uint16_t newAddress = reader.u16();
  // The address bound matches what the commands can form, at most 0xE0 | 0x1F = 0xFF.
  if (reader.failed() || newState > WaitingTransfer || newTarget > TargetClock || newAddress >= BATTERY_RAM_SIZE)
    return false;
  batteryRam = ram;
  seconds = newSeconds;
  data = newData;
  control = newControl;
  state = newState;
  target = newTarget;
  readFlag = newReadFlag;
  address = newAddress;
  changed = true;
  return true;
}

}  // namespace k7m::iigs
