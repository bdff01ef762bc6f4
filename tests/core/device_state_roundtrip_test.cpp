// Every device's saved state, judged by what a restored copy does: each row
// drives a device somewhere worth saving, saves it, loads the bytes into a
// fresh copy, and runs original and copy side by side. They must produce the
// same samples, pixels, bus reads and interrupt lines, not only the same bytes.
#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/cards/acia6551.h"
#include "core/cards/ay8910.h"
#include "core/cards/mockingboard_card.h"
#include "core/cards/mouse_card.h"
#include "core/cards/parallel_card.h"
#include "core/cards/serial_port.h"
#include "core/cards/softcard_z80.h"
#include "core/cards/ssc_card.h"
#include "core/cards/thunderclock_card.h"
#include "core/cards/via6522.h"
#include "core/cpu6502.h"
#include "core/disk/block_device.h"
#include "core/disk/disk_controller.h"
#include "core/disk/smartport_card.h"
#include "core/game_port.h"
#include "core/machine_profile.h"
#include "core/mmu.h"
#include "core/no_slot_clock.h"
#include "core/speaker.h"
#include "core/state_stream.h"
#include "core/video.h"
#include "disk/disk_test_support.h"

namespace k7m {
namespace {

// One device on its bench. save and load go through the device's own state
// operations; run returns a trace of what the device produces next.
class DeviceRig {
 public:
  // Rigs are owned and destroyed through std::unique_ptr<DeviceRig>, so the destructor has to be
  // virtual.
  virtual ~DeviceRig() = default;
  // Called once, on the rig that will be saved. The copy skips it and has to reach the same state
  // from the loaded bytes alone.
  virtual void drive() = 0;
  // The original goes on to run after it is saved, so saving must not disturb what the device does
  // next.
  virtual std::vector<uint8_t> save() = 0;
  // False when the device refused the bytes.
  virtual bool load(const std::vector<uint8_t>& bytes) = 0;
  // Advances the device, so a trace belongs to one call. Samples, bytes, flags and cycle counts
  // all go in as doubles, which hold each of these values exactly at the sizes used here and let
  // one comparison serve every rig.
  virtual std::vector<double> run() = 0;
};

// A device whose fixed block is kept through the card interface.
template <class Card>
std::vector<uint8_t> saveBlock(const Card& card) {
  std::vector<uint8_t> bytes(card.getStateSize());
  // getStateSize only sizes the buffer. The vector is then cut to the count serialize returns, so
  // no unused tail gets into the comparison of saved bytes.
  bytes.resize(card.serialize(bytes.data(), bytes.size()));
  return bytes;
}

template <class Card>
bool loadBlock(Card& card, const std::vector<uint8_t>& bytes) {
  // Success means the card took the whole block. A count that differs from the size handed in is a
  // refusal.
  return card.deserialize(bytes.data(), bytes.size()) == bytes.size();
}

// Saves and loads through the streams.
template <class Device>
std::vector<uint8_t> saveStream(const Device& device) {
  std::vector<uint8_t> bytes;
  StateWriter writer(bytes);
  device.serialize(writer);
  return bytes;
}

template <class Device>
bool loadStream(Device& device, const std::vector<uint8_t>& bytes) {
  StateReader reader(bytes.data(), bytes.size());
  // Bytes left over after the device has read its state also count as a failure, so a reader and
  // writer that disagree about length are noticed.
  return device.deserialize(reader) && reader.remaining() == 0;
}

// The machine's current cycle, saved behind a device's bytes as the machine
// saves it with its own.
std::vector<uint8_t> withClock(std::vector<uint8_t> bytes, uint64_t cycle) {
  // The temporary writer appends eight bytes to the by-value vector, which is then returned. The
  // caller's own vector is untouched.
  StateWriter(bytes).u64(cycle);
  return bytes;
}

bool takeClock(const std::vector<uint8_t>& bytes, std::vector<uint8_t>& block, uint64_t& cycle) {
  // The clock is found from the end, so the block needs no length of its own. If a state of B + 8
  // bytes loses its last byte, the split falls one byte early and the block comes out as B - 1
  // bytes, which the device's own loading then has to refuse.
  if (bytes.size() < 8) return false;
  block.assign(bytes.begin(), bytes.end() - 8);
  StateReader reader(bytes.data() + block.size(), 8);
  cycle = reader.u64();
  return true;
}

// The bus protocol of a Mockingboard driver: function on port B, data on A.
struct PsgBus {
  // Writes one VIA register, given as register number and value. The owner binds it to the VIA
  // that serves the wanted sound chip.
  std::function<void(uint8_t, uint8_t)> write;
  // Must run before set: the ports have to be outputs before anything on them reaches the sound
  // chip. The last write leaves the control lines idle with reset released.
  void begin() {
    write(3, 0xFF);  // DDRA
    write(2, 0x07);  // DDRB
    write(0, 0x04);
  }
  // Each value takes two bus cycles, address then data. Port A is loaded before the control code
  // on port B changes, because 0x07 latches the address and 0x06 writes the data that is on port A
  // at that moment. The return to 0x04 ends each cycle, so the next change of port A is not taken
  // as part of it.
  void set(uint8_t reg, uint8_t value) {
    write(1, reg);
    write(0, 0x07);
    write(0, 0x04);
    write(1, value);
    write(0, 0x06);
    write(0, 0x04);
  }
};

// Tone on A, tone and noise on B, an envelope triangle on C.
void playChord(const std::function<void(uint8_t, uint8_t)>& set, int detune) {
  set(0, static_cast<uint8_t>(0x23 + detune));
  set(1, 0x01);
  set(2, 0xF0);
  set(6, 0x07);
  set(4, 0x40);
  set(7, 0b00101000);
  set(8, 0x0F);
  set(9, 0x0B);
  set(10, 0x10);
  set(11, 0x20);
  set(12, 0x00);
  set(13, 0x0E);
}

class AY8910Rig : public DeviceRig {
 public:
  AY8910 chip;
  void drive() override {
    // Registers are set directly here, without a VIA between. With a detune of 0, channel A gets
    // the period 0x0123, or 291.
    playChord(
        [this](uint8_t reg, uint8_t value) {
          chip.setRegisterAddress(reg);
          chip.writeRegister(value);
        },
        0);
    // 1237 samples at 48000 Hz are about 26 ms, enough to set the tone, noise and envelope
    // generators going before the save.
    std::vector<float> out(1237);
    chip.generateSamples(out.data(), static_cast<int>(out.size()), 48000);
  }
  std::vector<uint8_t> save() override {
    std::vector<uint8_t> bytes;
    StateWriter writer(bytes);
    // The state is in two parts, and load has to read them in this same order.
    chip.serialize(writer);
    chip.serializeRunState(writer);
    return bytes;
  }
  bool load(const std::vector<uint8_t>& bytes) override {
    // Both parts are read into a copy of the chip, which replaces the original only when both
    // succeed. A state that breaks off in the second part therefore leaves the chip as it was.
    AY8910 next = chip;
    StateReader reader(bytes.data(), bytes.size());
    if (!next.deserialize(reader) || !next.deserializeRunState(reader)) return false;
    chip = next;
    return true;
  }
  std::vector<double> run() override {
    std::vector<float> out(4000);
    chip.generateSamples(out.data(), static_cast<int>(out.size()), 48000);
    return {out.begin(), out.end()};
  }
};

class VIA6522Rig : public DeviceRig {
 public:
  VIA6522 via;
  // Counts calls of the interrupt callback. It belongs to the rig and is not saved, so run clears
  // it before counting.
  int rises = 0;
  VIA6522Rig() {
    via.setIRQCallback([this] { ++rises; });
  }
  void drive() override {
    via.write(11, 0x40);  // timer 1 free-running
    // The latch becomes 0x0123, or 291 cycles. The low byte goes first because writing the high
    // byte is what starts the timer.
    via.write(4, 0x23);
    via.write(5, 0x01);
    via.write(8, 0x00);
    // Timer 2 starts from 0x0400, or 1024 cycles.
    via.write(9, 0x04);
    // Bit 7 means set, and bits 6 and 5 enable the interrupts of timers 1 and 2.
    via.write(14, 0xE0);
    // 333 cycles take timer 1 past its first run of 291 while timer 2 is still counting down from
    // 1024. The save thus holds a raised interrupt, a reloaded timer and an unfinished one.
    via.update(333);
  }
  std::vector<uint8_t> save() override { return saveStream(via); }
  bool load(const std::vector<uint8_t>& bytes) override { return loadStream(via, bytes); }
  std::vector<double> run() override {
    rises = 0;
    std::vector<double> trace;
    for (int step = 0; step < 3000; ++step) {
      via.update(7);
      trace.push_back(via.isIRQActive());
      // Flags and counter are looked at with peek, since a real read of register 4 would clear the
      // timer 1 flag and change the run being traced.
      trace.push_back(via.peek(13));
      trace.push_back(via.peek(4) | via.peek(5) << 8);
      // One acknowledgement every 50 steps is one every 350 cycles, longer than timer 1's period
      // of about 291, so the flag has time to rise again in between.
      if (step % 50 == 49) trace.push_back(via.read(4));  // acknowledges timer 1
    }
    trace.push_back(rises);
    return trace;
  }
};

class MockingboardRig : public DeviceRig {
 public:
  MockingboardCard card;
  int irqs = 0;
  MockingboardRig() {
    card.setIRQCallback([this] { ++irqs; });
  }
  void drive() override {
    for (int chip = 0; chip < 2; ++chip) {
      // Address bit 7 picks the VIA: registers 0x00 to 0x0F belong to the first and 0x80 to 0x8F
      // to the second.
      const uint8_t base = chip ? 0x80 : 0x00;
      PsgBus bus{[this, base](uint8_t reg, uint8_t value) { card.writeROM(base | reg, value); }};
      bus.begin();
      // The second chip is detuned by 3, giving channel A the period 0x0126 against 0x0123 on the
      // first. Two chips swapped on loading would then sound different.
      playChord([&bus](uint8_t reg, uint8_t value) { bus.set(reg, value); }, chip * 3);
      // Time passes after each chip is programmed, so the two do not start on the same cycle.
      card.update(101);
    }
    card.writeROM(0x0B, 0x40);  // VIA 1 timer 1 free-running, interrupting
    card.writeROM(0x04, 0x00);
    // The high byte starts the timer at 0x1000, or 4096 cycles.
    card.writeROM(0x05, 0x10);
    card.writeROM(0x0E, 0xC0);
    // 700 steps of 7 make 4900 cycles, past the timer's first 4096, so the save is taken after an
    // interrupt and well into the next period.
    for (int i = 0; i < 700; ++i) card.update(7);
    // Two floats to a stereo frame. The sound made so far is taken out here, so the run is not
    // filled with samples from before the save.
    std::vector<float> drained(2 * card.bufferedFrames());
    card.consumeStereoSamples(drained.data(), static_cast<int>(card.bufferedFrames()));
  }
  std::vector<uint8_t> save() override { return saveBlock(card); }
  bool load(const std::vector<uint8_t>& bytes) override { return loadBlock(card, bytes); }
  std::vector<double> run() override {
    irqs = 0;
    std::vector<double> trace;
    std::vector<float> out(2 * 800);
    for (int chunk = 0; chunk < 3; ++chunk) {
      // 2400 steps of 7 give 16,800 cycles of device time before each request for 800 frames.
      for (int i = 0; i < 800 * 3; ++i) {
        card.update(7);
        if (i % 64 == 0) trace.push_back(card.isIRQActive());
        // Reading timer 1's low byte acknowledges its interrupt. This happens every 512 steps, or
        // 3584 cycles, so the line can rise again and be counted.
        if (i % 512 == 0) card.readROM(0x04);
      }
      card.consumeStereoSamples(out.data(), 800);
      trace.insert(trace.end(), out.begin(), out.end());
    }
    trace.push_back(irqs);
    return trace;
  }
};

// A constant time keeps the host's clock out of the comparison: original and copy are given the
// same moment however far apart they ask. Years count from 1900 and months from 0, so this is
// Friday, 31 December 1999, 23:59:58.
std::tm fixedTime() {
  std::tm t{};
  t.tm_year = 99;
  t.tm_mon = 11;
  t.tm_mday = 31;
  t.tm_wday = 5;
  t.tm_hour = 23;
  t.tm_min = 59;
  t.tm_sec = 58;
  return t;
}

class ThunderclockRig : public DeviceRig {
 public:
  ThunderclockCard card{std::span<const uint8_t>{}, [](std::tm& out) {
                          out = fixedTime();
                          return true;
                        }};
  void drive() override {
    // The command number sits from bit 3 up and 0x04 is the strobe, so the port sees 0x1C and then
    // 0.
    card.writeIO(0, 3 << 3 | 0x04);  // strobe the read-time command
    card.writeIO(0, 0);
    // Stopping after 13 clocks puts the save in the middle of shifting the time out. The copy has
    // to carry on from the next bit and not from the start.
    for (int bit = 0; bit < 13; ++bit) clock();
  }
  std::vector<uint8_t> save() override { return saveBlock(card); }
  bool load(const std::vector<uint8_t>& bytes) override { return loadBlock(card, bytes); }
  std::vector<double> run() override {
    std::vector<double> trace;
    for (int bit = 0; bit < 30; ++bit) trace.push_back(clock());
    return trace;
  }

 private:
  // One clock pulse with the command held: 0x1A, then 0x18. The port is read after the pulse, so
  // each result shows the bit that the pulse moved into place.
  uint8_t clock() {
    card.writeIO(0, 3 << 3 | 0x02);
    card.writeIO(0, 3 << 3);
    return card.readIO(0);
  }
};

class MouseCardRig : public DeviceRig {
 public:
  MouseCard card{std::span<const uint8_t>{}};
  // Resting level of port B between strobes. It stays 0 throughout this rig.
  uint8_t portB = 0;
  void drive() override {
    // Writing 0x00 to a control register (1 or 3) makes the port register below it take pin
    // directions, and 0x04 turns it back to data. Port A becomes all outputs here, and port B gets
    // outputs on bits 1 to 5, which include both strobe lines.
    card.writeIO(1, 0x00);
    card.writeIO(0, 0xFF);
    card.writeIO(3, 0x00);
    card.writeIO(2, 0x3E);
    card.writeIO(1, 0x04);
    card.writeIO(3, 0x04);
    send({0x40, 0x34, 0x02, 0x10, 0x00});  // position $234, $10
    send({0x10});                          // read the mouse: five bytes follow
    // send leaves port A as outputs. It has to become an input again before take can read what the
    // card puts there.
    card.writeIO(1, 0x00);
    card.writeIO(0, 0x00);
    card.writeIO(1, 0x04);
    take();
    take();  // two of the five taken
  }
  std::vector<uint8_t> save() override { return saveBlock(card); }
  bool load(const std::vector<uint8_t>& bytes) override { return loadBlock(card, bytes); }
  std::vector<double> run() override {
    std::vector<double> trace;
    // The three bytes still owed from the five. A copy that lost its place in the reply would give
    // other bytes here.
    for (int i = 0; i < 3; ++i) trace.push_back(take());
    trace.push_back(card.peekROM(0xF5));
    trace.push_back(card.x());
    return trace;
  }

 private:
  // A full pulse, up and down, so that the next strobe again has a rising edge.
  void strobe(uint8_t bit) {
    card.writeIO(2, portB | bit);
    card.writeIO(2, portB);
  }
  // Sets port A to outputs by itself, so it works whichever way the port was turned before. Each
  // byte is on the port before its strobe.
  void send(std::initializer_list<uint8_t> bytes) {
    card.writeIO(1, 0x00);
    card.writeIO(0, 0xFF);
    card.writeIO(1, 0x04);
    for (uint8_t b : bytes) {
      card.writeIO(0, b);
      strobe(0x20);
    }
  }
  // The value is read before the strobe, because the strobe acknowledges this byte and lets the
  // card move on to the next.
  uint8_t take() {
    const uint8_t value = card.readIO(0);
    strobe(0x10);
    return value;
  }
};

// Bytes waiting in the receive ring, some already read.
template <class Card>
class SerialRig : public DeviceRig {
 public:
  explicit SerialRig(std::function<std::unique_ptr<Card>()> make) : card(make()) {}
  std::unique_ptr<Card> card;
  // Offset of the data register. Status follows at + 1 and command at + 2.
  static constexpr uint8_t DATA = Card::DATA_REGISTER;
  void drive() override {
    card->writeIO(DATA + 2, 0x09);  // command: receiver on, interrupts on
    // The pattern steps by 7 and wraps at 256: byte 36 is 252 and byte 37 is 3. Neighbouring bytes
    // differ, so a read position that is off by one shows up.
    for (int i = 0; i < 40; ++i) card->serialReceive(static_cast<uint8_t>(i * 7));
    for (int i = 0; i < 11; ++i) card->readIO(DATA);
  }
  std::vector<uint8_t> save() override { return saveBlock(*card); }
  bool load(const std::vector<uint8_t>& bytes) override { return loadBlock(*card, bytes); }
  std::vector<double> run() override {
    std::vector<double> trace;
    // 40 bytes came in and 11 were read, so at most 29 can be waiting. 35 passes go at least six
    // beyond the last of them and also compare how the empty receiver answers.
    for (int i = 0; i < 35; ++i) {
      // Status is read ahead of data, since taking the byte can change what the status says.
      trace.push_back(card->readIO(DATA + 1));
      trace.push_back(card->isIRQActive());
      trace.push_back(card->readIO(DATA));
    }
    return trace;
  }
};

// SerialRig takes the register offset from its card type. These two wrappers add that constant and
// otherwise leave the cards' behaviour alone.
struct SSCCardUnderTest : SSCCard {
  static constexpr uint8_t DATA_REGISTER = 0x08;
};
struct SerialPortUnderTest : SerialPort {
  static constexpr uint8_t DATA_REGISTER = 0x08;
  // SerialPort needs an argument, and this supplies it so that make_unique can build the wrapper
  // with none.
  SerialPortUnderTest() : SerialPort(1) {}
};

class ACIA6551Rig : public DeviceRig {
 public:
  ACIA6551 acia;
  void drive() override {
    acia.write(2, 0x09);
    // The cast wraps the values as well, so byte 256 is 0 again.
    for (int i = 0; i < 300; ++i) acia.receiveData(static_cast<uint8_t>(i));  // the ring wraps
    for (int i = 0; i < 17; ++i) acia.read(0);
  }
  std::vector<uint8_t> save() override { return saveStream(acia); }
  bool load(const std::vector<uint8_t>& bytes) override { return loadStream(acia, bytes); }
  std::vector<double> run() override {
    std::vector<double> trace;
    // Status and data are read in pairs, so the trace shows both the order of the bytes and when
    // the receiver reports one.
    for (int i = 0; i < 260; ++i) {
      trace.push_back(acia.read(1));
      trace.push_back(acia.read(0));
    }
    return trace;
  }
};

class ParallelRig : public DeviceRig {
 public:
  ParallelCard card{std::span<const uint8_t>{}};
  void drive() override {
    card.writeIO(2, 0x01);
    card.writeIO(0, 0x41);  // a byte to the printer: busy for a while
    // Saved three cycles into the busy time, so the remaining part of it has to survive the save.
    card.update(3);
  }
  std::vector<uint8_t> save() override { return saveBlock(card); }
  bool load(const std::vector<uint8_t>& bytes) override { return loadBlock(card, bytes); }
  std::vector<double> run() override {
    std::vector<double> trace;
    for (int i = 0; i < 40; ++i) {
      trace.push_back(card.readIO(1));
      trace.push_back(card.peekROM(0xC1));
      // Steps of a single cycle make the moment the card becomes ready visible, and a restored
      // countdown that is off by one would differ.
      card.update(1);
    }
    return trace;
  }
};

// The Z80 shares a flat 64 KB here; the memory is the machine's and is
// saved with the card as the machine saves its RAM.
class SoftCardRig : public DeviceRig {
 public:
  SoftCardZ80 card;
  std::array<uint8_t, 65536> memory{};
  std::vector<double> writes;
  SoftCardRig() {
    // The callbacks capture this, so the card works on the memory of the rig it lives in. Rigs are
    // made on the heap and stay at one address, which keeps the captured pointer valid.
    card.setMemReadCallback([this](uint16_t a) { return memory[a]; });
    card.setMemWriteCallback([this](uint16_t a, uint8_t v) {
      memory[a] = v;
      writes.push_back(a);
      writes.push_back(v);
    });
  }
  void drive() override {
    // INC A; LD ($2000),A; ADD A,B; LD B,A; JR -8
    const uint8_t program[] = {0x3C, 0x32, 0x00, 0x20, 0x80, 0x47, 0x18, 0xF8};
    // The program is written for Z80 address 0, and translateAddress gives the place in machine
    // memory where the Z80 will fetch each byte. The jump at 6 ends at 8, and 8 - 8 leads back to
    // 0, so the loop runs for good.
    for (size_t i = 0; i < sizeof program; ++i) memory[card.translateAddress(static_cast<uint16_t>(i))] = program[i];
    // The program has to be in memory before the Z80 gets the bus and begins to fetch.
    card.writeROM(0, 0);  // hand the bus to the Z80
    for (int i = 0; i < 123; ++i) card.update(1);
  }
  std::vector<uint8_t> save() override {
    std::vector<uint8_t> bytes = saveBlock(card);
    bytes.insert(bytes.end(), memory.begin(), memory.end());
    return bytes;
  }
  bool load(const std::vector<uint8_t>& bytes) override {
    // The total size is checked before anything is changed, so a state cut short is refused with
    // card and memory both as they were.
    if (bytes.size() != SoftCardZ80::STATE_SIZE + memory.size()) return false;
    if (card.deserialize(bytes.data(), SoftCardZ80::STATE_SIZE) != SoftCardZ80::STATE_SIZE) return false;
    std::memcpy(memory.data(), bytes.data() + SoftCardZ80::STATE_SIZE, memory.size());
    return true;
  }
  std::vector<double> run() override {
    // The original has writes left from drive and the copy has none, so both start the run with an
    // empty list.
    writes.clear();
    std::vector<double> trace;
    for (int i = 0; i < 500; ++i) {
      card.update(1);
      // The length grows by two with each write, so recording it every cycle shows when a write
      // happened. The addresses and values are added at the end.
      trace.push_back(static_cast<double>(writes.size()));
    }
    trace.insert(trace.end(), writes.begin(), writes.end());
    return trace;
  }
};

class NoSlotClockRig : public DeviceRig {
 public:
  NoSlotClock clock;
  NoSlotClockRig() {
    clock.setEnabled(true);
    clock.setTimeSource(fixedTime);
  }
  void drive() override {
    // Gives 40 of the 64 recognition bits, so the save falls inside an unfinished match. 0x42 is
    // the byte the memory underneath would return.
    for (int bit = 0; bit < 40; ++bit) clock.interceptRead(sequenceBit(bit), 0x42);
  }
  std::vector<uint8_t> save() override {
    std::vector<uint8_t> bytes;
    clock.serialize(bytes);
    return bytes;
  }
  bool load(const std::vector<uint8_t>& bytes) override {
    size_t offset = 0;
    // The offset must end exactly at the last byte, so extra bytes are a failure too.
    return clock.deserialize(bytes.data(), bytes.size(), offset) && offset == bytes.size();
  }
  std::vector<double> run() override {
    std::vector<double> trace;
    // The other 24 bits finish the match, and the 64 reads after it take out the clock's data. A
    // copy that forgot its first 40 bits would not complete the sequence here.
    for (int bit = 40; bit < 64; ++bit) trace.push_back(clock.interceptRead(sequenceBit(bit), 0x42));
    for (int bit = 0; bit < 64; ++bit) trace.push_back(clock.interceptRead(0xC300, 0x42));
    return trace;
  }

 private:
  // The clock is fed through address bit 0: a 0 bit reads 0xC300 and a 1 bit reads 0xC301, lowest
  // bit of the sequence first.
  static uint16_t sequenceBit(int bit) {
    return static_cast<uint16_t>(0xC300 | ((NoSlotClock::RECOGNITION_SEQUENCE >> bit) & 1));
  }
};

class MouseIOURig : public DeviceRig {
 public:
  MouseIOU iou;
  int interrupts = 0;
  // The device is updated with an absolute cycle. The copy must therefore go on from the
  // original's cycle, which is why it is saved behind the block.
  uint64_t cycle = 0;
  MouseIOURig() {
    iou.onInterrupt = [this] { ++interrupts; };
  }
  void drive() override {
    iou.write(0x59);  // movement interrupts on
    iou.write(0x5B);  // vertical-blank interrupt on
    iou.addDelta(7, -5);
    step(600);
  }
  std::vector<uint8_t> save() override { return withClock(saveStream(iou), cycle); }
  bool load(const std::vector<uint8_t>& bytes) override {
    std::vector<uint8_t> block;
    uint64_t clock = 0;
    if (!takeClock(bytes, block, clock) || !loadStream(iou, block)) return false;
    // The cycle is taken over only after the device has accepted its block, so a refusal leaves
    // the two in step.
    cycle = clock;
    return true;
  }
  std::vector<double> run() override {
    interrupts = 0;
    std::vector<double> trace;
    // Starting at cycle 600, 40 steps of 97 end at 4480. That crosses the blanking interval of
    // this bench: the flag is up from step 25 (cycle 3025) to step 35 (cycle 3995) and down again
    // at step 36.
    for (int i = 0; i < 40; ++i) {
      step(97);
      trace.push_back(iou.isIRQActive());
      trace.push_back(iou.peek(0x15));
      trace.push_back(iou.peek(0x66));
      if (i % 3 == 2) iou.read(0x48);
    }
    trace.push_back(interrupts);
    return trace;
  }

 private:
  void step(uint64_t cycles) {
    cycle += cycles;
    // Stands in for the display: blanking is on for the last 1000 cycles of every 4000.
    iou.update(cycle, (cycle / 1000) % 4 == 3);
  }
};

class SpeakerRig : public DeviceRig {
 public:
  Audio speaker{APPLE_IIE_PROFILE};
  uint64_t cycle = 1000;
  void drive() override {
    chunk(3, 17);
    // These nine toggles come after the last generated chunk, at 0 to 320 cycles past its end.
    // They are still waiting to become samples when the state is saved, so the run's first chunk
    // depends on them.
    for (int i = 0; i < 9; ++i) speaker.toggleSpeaker(cycle + 40 * static_cast<uint64_t>(i));
  }
  std::vector<uint8_t> save() override {
    std::vector<uint8_t> bytes;
    StateWriter writer(bytes);
    speaker.serialize(writer);
    speaker.serializeRunState(writer);
    return withClock(bytes, cycle);
  }
  bool load(const std::vector<uint8_t>& bytes) override {
    std::vector<uint8_t> block;
    uint64_t clock = 0;
    if (!takeClock(bytes, block, clock)) return false;
    StateReader reader(block.data(), block.size());
    // Both parts go into a copy of the speaker, and a leftover byte also refuses the state.
    // Speaker and cycle change together at the end or not at all.
    Audio next = speaker;
    if (!next.deserialize(reader) || !next.deserializeRunState(reader) || reader.remaining()) return false;
    speaker = next;
    cycle = clock;
    return true;
  }
  // Uses another toggle spacing than drive did. Its first toggle is at 500 cycles, later than the
  // last waiting one at 320, so toggles stay in time order.
  std::vector<double> run() override { return chunk(4, 23); }

 private:
  std::vector<double> chunk(int count, uint64_t spacing) {
    std::vector<double> trace;
    std::vector<float> out(2 * 800);
    for (int c = 0; c < count; ++c) {
      // 17,050 cycles go with 800 frames, about a sixtieth of a second of each.
      const uint64_t end = cycle + 17050;
      // A toggle every spacing * 7 cycles: 119 for the spacing 17 in drive and 161 for the 23 in
      // run.
      for (uint64_t t = cycle + 500; t < end; t += spacing * 7) speaker.toggleSpeaker(t);
      speaker.generateStereoSamples(out.data(), 800, end);
      cycle = end;
      trace.insert(trace.end(), out.begin(), out.end());
    }
    return trace;
  }
};

// The processor over a flat 64 KB, saved with its memory as the machine
// saves its RAM.
class CPU6502Rig : public DeviceRig {
 public:
  std::array<uint8_t, 65536> memory{};
  std::vector<double> writes;
  CPU6502 cpu{[this](uint16_t a) { return memory[a]; },
              [this](uint16_t a, uint8_t v) {
                memory[a] = v;
                writes.push_back(a);
                writes.push_back(v);
              },
              CPUVariant::CMOS65C02};
  void drive() override {
    // CLC; ADC #3; STA $10,X; INX; BNE -7; INC $11; JMP $0300
    const uint8_t program[] = {0x18, 0x69, 0x03, 0x95, 0x10, 0xE8, 0xD0, 0xF9, 0xE6, 0x11, 0x4C, 0x00, 0x03};
    std::memcpy(&memory[0x300], program, sizeof program);
    // The reset vector, low byte first, points to 0x0300. It has to be in place before reset reads
    // it.
    memory[0xFFFC] = 0x00;
    memory[0xFFFD] = 0x03;
    cpu.reset();
    // One instruction enters the program and four make up its inner loop, so 777 instructions are
    // 194 full passes. If X starts at 0, that is short of the 256 needed to leave the loop, and
    // the run goes on through INC and JMP.
    for (int i = 0; i < 777; ++i) cpu.executeInstruction();
  }
  std::vector<uint8_t> save() override {
    std::vector<uint8_t> bytes = saveStream(cpu);
    bytes.insert(bytes.end(), memory.begin(), memory.end());
    return bytes;
  }
  bool load(const std::vector<uint8_t>& bytes) override {
    StateReader reader(bytes.data(), bytes.size());
    std::array<uint8_t, 65536> ram;
    CPU6502 next = cpu;
    // Registers come first and the memory after them, as save wrote them. Both go into locals, so
    // a short or overlong state returns before cpu or memory is touched.
    if (!next.deserialize(reader) || !reader.bytesInto(ram.data(), ram.size()) || reader.remaining()) return false;
    // The registers and counters are copied one at a time, which leaves cpu with the memory
    // callbacks it was built with. A new field in the processor's saved state needs a line here as
    // well, or the copy would run without it.
    cpu.A = next.A;
    cpu.X = next.X;
    cpu.Y = next.Y;
    cpu.SP = next.SP;
    cpu.P = next.P;
    cpu.PC = next.PC;
    cpu.totalCycles = next.totalCycles;
    cpu.pendingCycles = next.pendingCycles;
    memory = ram;
    return true;
  }
  std::vector<double> run() override {
    writes.clear();
    std::vector<double> trace;
    for (int i = 0; i < 2000; ++i) {
      cpu.executeInstruction();
      trace.push_back(cpu.PC);
      // The cycle total is traced beside the program counter, so an instruction that takes the
      // right path in the wrong time also counts as a difference.
      trace.push_back(static_cast<double>(cpu.totalCycles));
    }
    trace.insert(trace.end(), writes.begin(), writes.end());
    return trace;
  }
};

// Display memory and switches as the machine saves them, judged by the
// picture the generator makes of them.
class VideoRig : public DeviceRig {
 public:
  // Must stay above video, which is built from a reference to it: members are constructed in the
  // order they are declared.
  MMU mmu{APPLE_IIE_PROFILE};
  Video video{mmu};
  // Stays 0 in this rig, so the picture depends on memory and switches and there is no clock to
  // save.
  uint64_t cycle = 0;
  VideoRig() {
    mmu.hooks.currentCycle = [this] { return cycle; };
    mmu.hooks.videoSwitchChanged = [this] { video.onVideoSwitchChanged(); };
    video.currentCycle = [this] { return cycle; };
    video.setColorMode(VideoColorMode::CompositeColor);
  }
  void drive() override {
    for (uint16_t address : {0xC050, 0xC057, 0xC055, 0xC00D, 0xC001}) mmu.write(address, 0);  // 80STORE, page 2
    // Fills both high-resolution pages, 0x2000 to 0x5FFF, with a changing pattern, so a wrong page
    // or mode in the copy gives a different picture.
    for (int a = 0x2000; a < 0x6000; ++a)
      mmu.writeRAM(static_cast<uint16_t>(a), static_cast<uint8_t>(a * 37 >> 3), false);
    mmu.write(0xC053, 0);  // mixed
    mmu.write(0xC081, 0);
    mmu.write(0xC081, 0);  // language card write-enabled, reading ROM
    for (int a = 0xD000; a < 0x10000; a += 0x100) mmu.pokeLanguageCardBank(static_cast<uint16_t>(a), 0x77, false, true);
  }
  std::vector<uint8_t> save() override { return saveStream(mmu); }
  bool load(const std::vector<uint8_t>& bytes) override { return loadStream(mmu, bytes); }
  std::vector<double> run() override {
    // The order matters: a frame is begun, then rendered, and the back buffer is read last.
    video.beginNewFrame(cycle);
    video.renderFrame();
    const uint8_t* pixels = video.backBuffer();
    return {pixels, pixels + Video::FRAME_BYTES};
  }
};

// A 140 KB sector image whose every byte differs from its neighbours.
std::vector<uint8_t> sampleDisk() {
  std::vector<uint8_t> image(143360);
  // 256 * 131 is a multiple of 256, so without the added i >> 8 each 256-byte sector would be the
  // same. With it, every sector's bytes are one higher than those of the sector before.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 131 + (i >> 8));
  return image;
}

// A recorded track a little shorter than the drive's turn, so that its cells
// pass in eight or nine ticks, with runs of three and of five empty cells
// for the read amplifier to hear noise in.
std::vector<uint8_t> recordedWozDisk() {
  disktest::TrackCells t;
  uint32_t x = 7;
  // The margin of 40 keeps the track from running over: one pass adds a byte of eight cells and at
  // most five zeros, 13 in all. The second loop then fills up to exactly 50,900.
  while (t.count < 50'900 - 40) {
    // A generator with a fixed start and wrapping 32-bit arithmetic, so each rig that asks for
    // this disk gets the same one.
    x = x * 1103515245u + 12345u;
    t.byte(static_cast<uint8_t>((x >> 16) | 0x80));
    // Some of the bytes are followed by 2 + (0 to 3) zeros, that is two to five.
    if ((x >> 8) % 5 == 0) t.zeros(static_cast<int>(2 + (x >> 12) % 4));
  }
  while (t.count < 50'900) t.bit(1);
  return disktest::wozFile({t.bits}, {t.count}, {{0, 0}, {1, 0}});
}

// The Disk II through its card interface and its drive: the controller's
// block, the quarter track and the image as the controller exports it. The
// sector image's standard track passes at the write clock; the recorded one
// turns with the drive's speed, read over turns before the save and after.
class Disk2Rig : public DeviceRig {
 public:
  Disk2Card card;
  uint64_t cycle = 100000;
  Disk2Rig() : Disk2Rig(sampleDisk(), "sample.dsk", 3000, 4000) {}
  void drive() override {
    card.insertDisk(0, disk.data(), disk.size(), name);
    card.readIO(0x09);                                            // motor on
    card.readIO(0x0A);                                            // drive 1
    // Odd addresses switch a head magnet on and even ones switch it off, with 3000 cycles after
    // each. Phases 1 and 0 are still on at the end, so the magnets are part of what the save must
    // hold.
    for (uint8_t phase : {0x03, 0x05, 0x04, 0x07, 0x06, 0x01}) {  // out to track 2
      card.readIO(phase);
      cycle += 3000;
    }
    for (int i = 0; i < bytesBefore; ++i) nextByte();
  }
  std::vector<uint8_t> save() override {
    std::vector<uint8_t> bytes = saveBlock(card);
    StateWriter writer(bytes);
    // The head position and the image are written behind the controller's block, the image with
    // its length in front so that load can find its end.
    writer.u16(static_cast<uint16_t>(card.getQuarterTrack()));
    size_t size = 0;
    const uint8_t* image = card.exportDiskData(0, &size);
    writer.u32(static_cast<uint32_t>(size));
    writer.bytes(image, size);
    return withClock(bytes, cycle);
  }
  bool load(const std::vector<uint8_t>& bytes) override {
    std::vector<uint8_t> state;
    uint64_t clock = 0;
    if (!takeClock(bytes, state, clock)) return false;
    StateReader reader(state.data(), state.size());
    const std::span<const uint8_t> block = reader.bytes(card.getStateSize());
    const uint16_t quarterTrack = reader.u16();
    const std::span<const uint8_t> image = reader.bytes(reader.u32());
    // Everything is read and checked before the disk is inserted, so a state cut short leaves the
    // drive as it was.
    if (reader.failed() || reader.remaining()) return false;
    if (!card.insertDisk(0, image.data(), image.size(), name)) return false;
    // The disk goes in first, because the head position is set on the image object in the drive.
    // The controller's block is loaded last, on top of whatever inserting the disk changed.
    card.getMutableDiskImage(0)->setQuarterTrack(quarterTrack);
    cycle = clock;
    return card.deserialize(block.data(), block.size()) == block.size();
  }
  std::vector<double> run() override {
    std::vector<double> trace;
    for (int i = 0; i < bytesAfter; ++i) trace.push_back(nextByte());
    return trace;
  }

 protected:
  Disk2Rig(std::vector<uint8_t> file, const char* fileName, int before, int after)
      : disk(std::move(file)), name(fileName), bytesBefore(before), bytesAfter(after) {
    card.setCycleCallback([this] { return cycle; });
  }

 private:
  std::vector<uint8_t> disk;
  const char* name;
  int bytesBefore;
  int bytesAfter;
  // One look at the data latch, four cycles after the last. At 32 cycles to a disk byte that is
  // about eight looks per byte, so the trace also shows bytes while they are being shifted in.
  uint8_t nextByte() {
    cycle += 4;
    return card.readIO(0x0C);
  }
};

// Two and a half turns before the save, and four after.
class Disk2RecordedRig : public Disk2Rig {
 public:
  // At four cycles a read, 128,000 reads are 512,000 cycles and 205,000 are 820,000.
  Disk2RecordedRig() : Disk2Rig(recordedWozDisk(), "recorded.woz", 128'000, 205'000) {}
};

// A ProDOS volume's worth of blocks, each filled with its own pattern.
std::vector<uint8_t> sampleVolume() {
  std::vector<uint8_t> image(280 * BlockDevice::BLOCK_SIZE);
  // 512 * 7 is a multiple of 256, so block n starts with the value n modulo 256 and each block
  // differs from the one before it by one in every byte.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + i / 512);
  return image;
}

class BlockDeviceRig : public DeviceRig {
 public:
  BlockDevice unit;
  void drive() override {
    const std::vector<uint8_t> image = sampleVolume();
    unit.load(image.data(), image.size(), "volume.po");
    uint8_t block[BlockDevice::BLOCK_SIZE];
    std::fill(std::begin(block), std::end(block), 0x5A);
    // Changes a block after loading, so the saved state has to carry the new contents and the
    // modified mark, not just the image as it was inserted.
    unit.writeBlock(17, block);
  }
  std::vector<uint8_t> save() override { return saveBlock(unit); }
  bool load(const std::vector<uint8_t>& bytes) override { return loadBlock(unit, bytes); }
  std::vector<double> run() override {
    std::vector<double> trace;
    uint8_t block[BlockDevice::BLOCK_SIZE];
    // Reads the first block, an untouched one, the rewritten one, the last, and 280, which is one
    // past the end, to compare the answer to a bad number as well.
    for (uint16_t number : {0, 2, 17, 279, 280}) {
      trace.push_back(unit.readBlock(number, block));
      trace.insert(trace.end(), std::begin(block), std::end(block));
    }
    trace.push_back(unit.modified);
    return trace;
  }
};

// The SmartPort card answering ProDOS block calls out of a 64 KB memory.
class SmartPortRig : public DeviceRig {
 public:
  SmartPortCard card;
  std::array<uint8_t, 65536> memory{};
  std::vector<double> results;
  SmartPortRig() {
    card.setSlotNumber(7);
    card.setMemReadCallback([this](uint16_t a) { return memory[a]; });
    card.setMemWriteCallback([this](uint16_t a, uint8_t v) { memory[a] = v; });
    // A and P are the card's answer to the caller. They are collected in the order the card sets
    // them and joined to the trace after the blocks.
    card.setSetA([this](uint8_t a) { results.push_back(a); });
    card.setSetP([this](uint8_t p) { results.push_back(p); });
  }
  void drive() override {
    const std::vector<uint8_t> image = sampleVolume();
    card.insertImage(0, image.data(), image.size(), "volume.po");
    for (int i = 0; i < 512; ++i) memory[0x2000 + i] = static_cast<uint8_t>(i ^ 0xC3);
    call(2, 0x2000, 9);  // write block 9
  }
  std::vector<uint8_t> save() override { return saveBlock(card); }
  bool load(const std::vector<uint8_t>& bytes) override { return loadBlock(card, bytes); }
  std::vector<double> run() override {
    results.clear();
    std::vector<double> trace;
    // Block 9 was written in drive, 3 was not, and 400 lies beyond the volume's 280. The bench
    // memory is not saved, but both rigs hold zeros at 0x4000 before the run, so the buffers
    // compare equal unless the card differs.
    for (uint16_t number : {9, 3, 400}) {
      call(1, 0x4000, number);
      trace.insert(trace.end(), memory.begin() + 0x4000, memory.begin() + 0x4200);
    }
    trace.insert(trace.end(), results.begin(), results.end());
    trace.push_back(card.peekROM(0xFF));
    return trace;
  }

 private:
  // Fills in the ProDOS parameters at 0x42 to 0x47: command (1 reads, 2 writes), unit, buffer and
  // block, low bytes first. Unit 0x70 is slot 7, drive 1, matching the slot set in the
  // constructor. Block 400 becomes 0x90, 0x01.
  void call(uint8_t command, uint16_t buffer, uint16_t block) {
    memory[0x42] = command;
    memory[0x43] = 0x70;
    memory[0x44] = static_cast<uint8_t>(buffer);
    memory[0x45] = static_cast<uint8_t>(buffer >> 8);
    memory[0x46] = static_cast<uint8_t>(block);
    memory[0x47] = static_cast<uint8_t>(block >> 8);
    card.handleProDOSBlock();
  }
};

struct DeviceCase {
  const char* name;
  // Returns a new rig at each call, so original and copy share no state.
  std::function<std::unique_ptr<DeviceRig>()> make;
  // Why a restored copy is known to run differently, for devices kept by
  // another part of the tree; null when it must run alike.
  const char* knownFault = nullptr;
};

// GoogleTest finds this by argument-dependent lookup and prints the device's name in messages in
// place of the raw bytes of the struct.
void PrintTo(const DeviceCase& device, std::ostream* out) { *out << device.name; }

template <class Rig>
DeviceCase row(const char* name) {
  return {name, [] { return std::make_unique<Rig>(); }};
}

// Both tests below run for each row, so a new device needs a rig and one line here. The two serial
// cards are written out because their rig takes a factory and row builds rigs without arguments.
const DeviceCase DEVICES[] = {
    row<AY8910Rig>("AY8910"),
    row<VIA6522Rig>("VIA6522"),
    row<MockingboardRig>("Mockingboard"),
    row<ThunderclockRig>("Thunderclock"),
    row<MouseCardRig>("MouseCard"),
    {"SuperSerialCard",
     [] { return std::make_unique<SerialRig<SSCCardUnderTest>>([] { return std::make_unique<SSCCardUnderTest>(); }); }},
    {"SerialPort",
     [] {
       return std::make_unique<SerialRig<SerialPortUnderTest>>([] { return std::make_unique<SerialPortUnderTest>(); });
     }},
    row<ACIA6551Rig>("ACIA6551"),
    row<ParallelRig>("ParallelCard"),
    row<SoftCardRig>("SoftCardZ80"),
    row<NoSlotClockRig>("NoSlotClock"),
    row<MouseIOURig>("MouseIOU"),
    row<SpeakerRig>("Speaker"),
    row<CPU6502Rig>("CPU6502"),
    row<VideoRig>("MemoryAndVideo"),
    row<Disk2Rig>("DiskII"),
    row<Disk2RecordedRig>("DiskIIRecordedTrack"),
    row<BlockDeviceRig>("BlockDevice"),
    row<SmartPortRig>("SmartPort"),
};

class DeviceState : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(DeviceState, ARestoredCopyRunsAsTheOriginal) {
  if (GetParam().knownFault) GTEST_SKIP() << GetParam().knownFault;
  std::unique_ptr<DeviceRig> original = GetParam().make();
  original->drive();
  const std::vector<uint8_t> saved = original->save();
  ASSERT_FALSE(saved.empty());

  std::unique_ptr<DeviceRig> copy = GetParam().make();
  ASSERT_TRUE(copy->load(saved));
  // Compared before either rig runs, since running changes the state. It catches a field that is
  // saved but not restored, even one that the run would not show.
  EXPECT_EQ(copy->save(), saved);

  const std::vector<double> expected = original->run();
  const std::vector<double> actual = copy->run();
  // Stops the test on unequal lengths, because the loop below indexes both traces by the length of
  // the expected one.
  ASSERT_EQ(actual.size(), expected.size());
  // A trace that never changes would prove nothing.
  EXPECT_GT(std::set<double>(expected.begin(), expected.end()).size(), 1u);
  size_t differing = 0;
  // The trace's size stands for no difference found yet, as no valid index can equal it. Long
  // traces are thus reported by one count and one position, not value by value.
  size_t first = expected.size();
  for (size_t i = 0; i < expected.size(); ++i) {
    if (expected[i] != actual[i]) {
      ++differing;
      if (first == expected.size()) first = i;
    }
  }
  EXPECT_EQ(differing, 0u) << "first difference at " << first << " of " << expected.size();
}

TEST_P(DeviceState, ARefusedStateChangesNothing) {
  std::unique_ptr<DeviceRig> source = GetParam().make();
  source->drive();
  std::vector<uint8_t> cut = source->save();
  // One byte short is the smallest cut, and it reaches the last field, when most of a state has
  // already been read. A loader that writes into the live device as it reads would be caught here.
  cut.pop_back();

  std::unique_ptr<DeviceRig> target = GetParam().make();
  // The target is not driven, so its state differs from the source's and a partial load shows.
  // Only what save writes is compared.
  const std::vector<uint8_t> before = target->save();
  EXPECT_FALSE(target->load(cut));
  EXPECT_EQ(target->save(), before);
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(EveryDevice, DeviceState, ::testing::ValuesIn(DEVICES),
                         [](const ::testing::TestParamInfo<DeviceCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace k7m
