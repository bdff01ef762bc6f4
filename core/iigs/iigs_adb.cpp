/*
 * Plays the controller that sits between the host's input devices and the machine, as a byte
 * protocol. Command bytes enter through writeCommand, which gathers the operand bytes dataLength
 * calls for before completeCommand acts on them; answers queue up and leave one at a time through
 * readData. Mouse motion and button changes build up separately until readMouseData drains them as
 * pairs of bytes, X then Y. readStatus reports what is waiting without consuming it, and serialize
 * and deserialize share one fixed field order.
 */
#include "core/iigs/iigs_adb.h"

#include <algorithm>

namespace k7m::iigs {

namespace {

// The firmware's mouse packets carry 7-bit two's complement deltas.
constexpr int MAX_REPORTED_DELTA = 63;

// Talk answers: the device's default address with the exceptional-event bit,
// then its handler id.
constexpr uint8_t ADB_KEYBOARD = 2;
constexpr uint8_t ADB_MOUSE = 3;
constexpr uint8_t ADB_VERSION = 6;

// Number of operand bytes to collect before a command runs; 0 runs it at once. Commands that
// completeCommand gives no effect, such as 0x80 to 0xBF, still need their length here, or their
// operands would be taken for new commands.
int dataLength(uint8_t command) {
  switch (command) {
    case 0x04:
    case 0x05:
      return 1;
    case 0x06:
      return 3;
    case 0x07:
      return 4;
    case 0x08:
    case 0x09:
    case 0x12:
    case 0x13:
      return 2;
    default:
      return (command >= 0x80 && command <= 0xBF) ? 2 : 0;
  }
}

// The count comes from the saved data, so it is checked against the bytes remaining before it is
// used. On failure the queue keeps its old contents.
bool readQueue(StateReader& reader, std::deque<uint8_t>& queue) {
  const uint32_t count = reader.u32();
  if (reader.failed() || count > reader.remaining()) return false;
  const auto run = reader.bytes(count);
  if (reader.failed()) return false;
  queue.assign(run.begin(), run.end());
  return true;
}

void writeQueue(StateWriter& writer, const std::deque<uint8_t>& queue) {
  writer.u32(static_cast<uint32_t>(queue.size()));
  for (uint8_t byte : queue) writer.u8(byte);
}

}  // namespace

void IIgsADB::reset() {
  dataQueue.clear();
  keyQueue.clear();
  mouseDeltaX = mouseDeltaY = 0;
  buttonChanged = yPending = reportedDown = false;
  yByte = 0;
  ram.fill(0);
  commandData.fill(0);
  command = expectedBytes = receivedBytes = 0;
  modifiers = keyLatch = 0;
  mouseButton = anyKeyDown = false;
  modes = statusFlags = 0;
  config.fill(0);
}

// Unlike reset, this keeps the RAM, modes, config, modifiers and the host's view of held keys and
// button. Copying the button into reportedDown stops a button held across the reset from showing
// up as a new press.
void IIgsADB::warmReset() {
  dataQueue.clear();
  keyQueue.clear();
  mouseDeltaX = mouseDeltaY = 0;
  buttonChanged = yPending = false;
  reportedDown = mouseButton;
  yByte = 0;
  commandData.fill(0);
  command = expectedBytes = receivedBytes = 0;
  keyLatch = 0;
  statusFlags = 0;
}

// Each report takes two reads. Motion beyond the 7-bit range stays for later reports: an X delta
// of 100 goes out as 63 (byte 0xBF), then 37 (byte 0xA5). With nothing to report the answer is 0,
// which a real X byte can't be, since its bit 7 is set.
uint8_t IIgsADB::readMouseData() {
  if (yPending) {
    yPending = false;
    return yByte;
  }
  if (mouseDeltaX == 0 && mouseDeltaY == 0 && !buttonChanged) return 0;
  const int dx = std::clamp<int32_t>(mouseDeltaX, -MAX_REPORTED_DELTA, MAX_REPORTED_DELTA);
  const int dy = std::clamp<int32_t>(mouseDeltaY, -MAX_REPORTED_DELTA, MAX_REPORTED_DELTA);
  mouseDeltaX -= dx;
  mouseDeltaY -= dy;
  if (buttonChanged) reportedDown = !reportedDown;
  yByte = static_cast<uint8_t>((reportedDown ? 0x00 : 0x80) | (dy & 0x7F));
  yPending = true;
  // A press and release between two reads leaves mouseButton equal to the old report, yet
  // buttonChanged is set. This report then says down, and the comparison keeps the flag set so
  // that the next one says up.
  buttonChanged = reportedDown != mouseButton;
  return static_cast<uint8_t>(0x80 | (dx & 0x7F));
}

uint8_t IIgsADB::readMicroMemory(uint16_t address) const {
  // The controller decodes thirteen address lines.
  address &= MICRO_ROM_END - 1;
  // The 256 bytes of RAM repeat through the whole range below 0x1000, so 0x0234 reads ram[0x34].
  if (address < 0x1000) return ram[address & 0xFF];
  if (address < MICRO_ROM_START) return 0;
  const size_t offset = address - MICRO_ROM_START;
  return offset < microRom_.size() ? microRom_[offset] : 0;
}

// An empty queue reads as 0, the same as a queued zero; only the data-waiting bit of readStatus
// tells them apart.
uint8_t IIgsADB::readData() {
  if (dataQueue.empty()) return 0;
  const uint8_t value = dataQueue.front();
  dataQueue.pop_front();
  return value;
}

void IIgsADB::writeCommand(uint8_t value) {
  if (receivedBytes < expectedBytes) {
    // The counts are public; whatever they hold, the byte lands inside the array.
    commandData[receivedBytes % commandData.size()] = value;
    if (++receivedBytes == expectedBytes) completeCommand();
    return;
  }
  beginCommand(value);
}

// Old operands stay in commandData, which is harmless because completeCommand reads no more of
// them than dataLength requested.
void IIgsADB::beginCommand(uint8_t value) {
  command = value;
  expectedBytes = 0;
  receivedBytes = 0;
  const int length = dataLength(value);
  if (length == 0) {
    completeCommand();
  } else {
    expectedBytes = static_cast<uint8_t>(length);
  }
}

void IIgsADB::completeCommand() {
  switch (command) {
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x10:
      flush();
      break;
    case 0x04:
      modes |= commandData[0];
      break;
    case 0x05:
      modes &= static_cast<uint8_t>(~commandData[0]);
      break;
    case 0x06:
      std::copy_n(commandData.begin(), 3, config.begin());
      break;
    case 0x07:
      modes = commandData[0];
      std::copy_n(commandData.begin() + 1, 3, config.begin());
      break;
    case 0x08:
      ram[commandData[0]] = commandData[1];
      break;
    case 0x09:
      // The address arrives low byte first: operands 0x34, 0x12 give 0x1234.
      dataQueue.push_back(readMicroMemory(static_cast<uint16_t>(commandData[0] | commandData[1] << 8)));
      break;
    case 0x0A:
      dataQueue.push_back(modes);
      break;
    case 0x0B:
      dataQueue.insert(dataQueue.end(), config.begin(), config.end());
      break;
    case 0x0C:
      dataQueue.push_back(0);
      break;
    case 0x0D:
      dataQueue.push_back(ADB_VERSION);
      break;
    case 0x0E:
    case 0x0F:
      dataQueue.push_back(1);
      dataQueue.push_back(0);
      break;
    default:
      // The low nibble is the device and bits 4 and 5 the register, so 0xF3 asks device 3 for
      // register 3.
      if (command >= 0xC0) answerTalk(command & 0x0F, (command >> 4) & 3);
      break;
  }
  // Clearing both counts makes writeCommand treat the next byte as a command again.
  expectedBytes = 0;
  receivedBytes = 0;
}

// Command 0xF3 queues 0x81, 0x23, 0x01. Other devices or registers get the lone byte 0x80, with no
// data after it.
void IIgsADB::answerTalk(uint8_t deviceAddress, uint8_t deviceRegister) {
  if ((deviceAddress == ADB_KEYBOARD || deviceAddress == ADB_MOUSE) && deviceRegister == 3) {
    const uint8_t answer[2] = {static_cast<uint8_t>(deviceAddress | 0x20), 0x01};
    postBusResponse(answer, 2);
  } else {
    dataQueue.push_back(0x80);
  }
}

// The leading byte has bit 7 set and holds the count less one, so two data bytes are announced by
// 0x81.
void IIgsADB::postBusResponse(const uint8_t* bytes, int count) {
  dataQueue.push_back(count > 0 ? static_cast<uint8_t>(((count - 1) & 0x7F) | 0x80) : 0x80);
  for (int i = 0; i < count; ++i) dataQueue.push_back(bytes[i]);
}

uint8_t IIgsADB::readStatus() const {
  uint8_t value = statusFlags & STATUS_ENABLES;
  if (hasMouseData()) value |= STATUS_MOUSE_DATA;
  if (!dataQueue.empty()) value |= STATUS_DATA_WAITING;
  if (!keyQueue.empty()) value |= STATUS_KEY_WAITING;
  if (yPending) value |= STATUS_Y_PENDING;
  return value;
}

void IIgsADB::queueMouse(int dx, int dy) {
  // Saturate rather than wrap: a long burst of host movement must not turn
  // into a jump the other way.
  auto add = [](int32_t sum, int delta) {
    // The sum is formed in 64 bits because it could overflow 32 before the clamp sees it.
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t{sum} + delta, INT32_MIN, INT32_MAX));
  };
  mouseDeltaX = add(mouseDeltaX, dx);
  mouseDeltaY = add(mouseDeltaY, dy);
}

void IIgsADB::setMouseButton(bool down) {
  if (down == mouseButton) return;
  mouseButton = down;
  buttonChanged = true;
}

// Drops pending input and answers but, unlike warmReset, leaves statusFlags and keyLatch alone.
void IIgsADB::flush() {
  dataQueue.clear();
  keyQueue.clear();
  mouseDeltaX = mouseDeltaY = 0;
  buttonChanged = false;
  yPending = false;
  reportedDown = mouseButton;
}

// The order and widths here are the format, so any change must be matched in deserialize. Only the
// queues carry a length.
void IIgsADB::serialize(StateWriter& writer) const {
  writeQueue(writer, dataQueue);
  writeQueue(writer, keyQueue);
  writer.u32(static_cast<uint32_t>(mouseDeltaX));
  writer.u32(static_cast<uint32_t>(mouseDeltaY));
  writer.u8(buttonChanged ? 1 : 0);
  writer.u8(yPending ? 1 : 0);
  writer.u8(yByte);
  writer.bytes(ram.data(), ram.size());
  writer.bytes(commandData.data(), commandData.size());
  for (uint8_t byte : {command, expectedBytes, receivedBytes, modifiers, keyLatch}) writer.u8(byte);
  writer.u8(mouseButton ? 1 : 0);
  writer.u8(anyKeyDown ? 1 : 0);
  writer.u8(modes);
  writer.u8(statusFlags);
  writer.bytes(config.data(), config.size());
}

bool IIgsADB::deserialize(StateReader& reader) {
  // Everything is read into a separate object, so a failed load leaves this one untouched. The ROM
  // isn't part of the state and is carried over from the current object.
  IIgsADB loaded(microRom_);
  if (!readQueue(reader, loaded.dataQueue) || !readQueue(reader, loaded.keyQueue)) return false;
  loaded.mouseDeltaX = static_cast<int32_t>(reader.u32());
  loaded.mouseDeltaY = static_cast<int32_t>(reader.u32());
  loaded.buttonChanged = reader.u8() != 0;
  loaded.yPending = reader.u8() != 0;
  loaded.yByte = reader.u8();
  reader.bytesInto(loaded.ram.data(), loaded.ram.size());
  reader.bytesInto(loaded.commandData.data(), loaded.commandData.size());
  loaded.command = reader.u8();
  loaded.expectedBytes = reader.u8();
  loaded.receivedBytes = reader.u8();
  loaded.modifiers = reader.u8();
  loaded.keyLatch = reader.u8();
  loaded.mouseButton = reader.u8() != 0;
  // The section does not hold the last report; a pending change is taken
  // to be the only one since.
  loaded.reportedDown = loaded.buttonChanged != loaded.mouseButton;
  loaded.anyKeyDown = reader.u8() != 0;
  loaded.modes = reader.u8();
  loaded.statusFlags = reader.u8();
  reader.bytesInto(loaded.config.data(), loaded.config.size());
  // Read failures since the queues are caught here in one place. The count checks keep a
  // half-received command within commandData.
  if (reader.failed() || loaded.expectedBytes > loaded.commandData.size() ||
      loaded.receivedBytes > loaded.expectedBytes)
    return false;
  *this = std::move(loaded);
  return true;
}

}  // namespace k7m::iigs
