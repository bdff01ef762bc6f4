/*
 * Drives the emulated two-channel serial chip through its four register offsets and checks the
 * bytes, status bits, interrupts and timing that come out. A test builds a rig whose callback
 * collects what the chip hands to the host, programs registers, spends cycles and then looks at
 * registers or at the chip's own fields. Time moves only through advance() or advanceLazily(), so
 * a written byte stays on the line until enough cycles are spent, while receiveByte() delivers at
 * once. The later tests run two chips side by side, one restored from a saved state or advanced
 * lazily, and feed in damaged states that must be refused.
 */
#include "core/iigs/iigs_scc.h"

#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace k7m::iigs {
namespace {

// Register offsets as the memory map passes them ($C038-$C03B).
constexpr int CMD_B = 0;
// The offsets put B before A, but channel indexes put A first: CMD_A and DATA_A go with
// channels[0], CMD_B and DATA_B with channels[1]. Both are plain ints, so mixing them up compiles
// and tests the wrong channel.
constexpr int CMD_A = 1;
constexpr int DATA_B = 2;
constexpr int DATA_A = 3;

struct SccRig {
  IIgsSCC scc;
  std::vector<std::pair<int, uint8_t>> sent;

  SccRig() {
    // The callback keeps this rig's address, so a rig has to stay where it was built; a copied
    // callback would still fill the first rig's list.
    scc.setTxCallback([this](int channel, uint8_t byte) { sent.emplace_back(channel, byte); });
  }
  // Registers other than 0 take two writes: the pointer, then the value. The pointer has three
  // bits, and 0x08 adds eight to it, so register 12 is selected by 4 | 8 = 0x0C. Register 0 needs
  // no pointer, which is how the tests send commands such as 0x10. The pointer must be at 0 on
  // entry, or the first write lands in the register it selects.
  void wr(int command, int reg, uint8_t value) {
    if (reg != 0) scc.write(command, static_cast<uint8_t>(reg & 7) | (reg >= 8 ? 0x08 : 0x00));
    scc.write(command, value);
  }
  // Selects like wr() and then reads once, which puts the pointer back to 0. For register 0 it is
  // a single read.
  uint8_t rr(int command, int reg) {
    if (reg != 0) scc.write(command, static_cast<uint8_t>(reg & 7) | (reg >= 8 ? 0x08 : 0x00));
    return scc.read(command);
  }
  // 9,600 bits a second from the baud-rate generator, 16x clock, receiver on,
  // no loopback.
  void asyncSetup(int command) {
    // The time constant 10 gives 3,686,400 / (2 * (10 + 2) * 16) = 9,600 bits a second. The
    // constant is written before WR14 starts the generator. WR5 gets 0x6A, whose clear bit 7
    // leaves DTR off; the cable test relies on that.
    wr(command, 4, 0x44);
    wr(command, 11, 0x50);
    wr(command, 12, 10);
    wr(command, 13, 0);
    wr(command, 14, 0x01);
    wr(command, 3, 0xC1);
    wr(command, 5, 0x6A);
  }
};

TEST(IIgsSCC, HardwareResetLoopsBackUntilWr14IsRewritten) {
  SccRig rig;
  rig.wr(CMD_A, 9, 0xC0);
  EXPECT_EQ(rig.scc.channels[0].wr[14], 0x30);
  EXPECT_EQ(rig.scc.channels[1].wr[14], 0x30);
  EXPECT_EQ(rig.scc.channels[0].wr[11], 0x08);

  // The looped byte comes back through the receiver, which has to be on to keep it.
  rig.wr(CMD_A, 3, 0xC1);
  rig.scc.write(DATA_A, 0x5A);
  EXPECT_EQ(rig.rr(CMD_A, 0) & IIgsSCC::RR0_RX_AVAILABLE, 0);
  rig.scc.advance(rig.scc.cyclesPerCharacter(0));
  EXPECT_TRUE(rig.sent.empty());
  EXPECT_EQ(rig.rr(CMD_A, 0) & IIgsSCC::RR0_RX_AVAILABLE, IIgsSCC::RR0_RX_AVAILABLE);
  // A peek leaves the character in the FIFO; the read after it takes it out, and the available bit
  // falls.
  EXPECT_EQ(rig.scc.peek(DATA_A), 0x5A);
  EXPECT_EQ(rig.scc.read(DATA_A), 0x5A);
  EXPECT_EQ(rig.rr(CMD_A, 0) & IIgsSCC::RR0_RX_AVAILABLE, 0);

  // Local loopback off: the next byte goes to the host.
  rig.wr(CMD_A, 14, 0x00);
  rig.scc.write(DATA_A, 0x33);
  rig.scc.advance(rig.scc.cyclesPerCharacter(0));
  ASSERT_EQ(rig.sent.size(), 1u);
  EXPECT_EQ(rig.sent[0], std::make_pair(0, uint8_t{0x33}));
}

TEST(IIgsSCC, SentByteReachesTheHostWithItsInterrupts) {
  SccRig rig;
  rig.asyncSetup(CMD_B);
  // Ten bits (start, eight data, stop) at 9,600 bits a second and 1,023,000 cycles a second make
  // 1065.6 cycles, cut to 1065.
  EXPECT_EQ(rig.scc.cyclesPerCharacter(IIgsSCC::CHANNEL_B), 1065);
  rig.wr(CMD_B, 15, 0x40);  // underrun interrupts only
  rig.wr(CMD_B, 1, 0x03);   // transmit and external interrupts
  rig.wr(CMD_B, 9, 0x08);   // master enable
  rig.wr(CMD_B, 0, 0xC0);   // reset the underrun latch (itself a status change)
  EXPECT_TRUE(rig.scc.interruptPending());
  // Without this reset the status change would still be pending and hide what the transmit
  // interrupt does below.
  rig.wr(CMD_B, 0, 0x10);  // reset external/status
  EXPECT_FALSE(rig.scc.interruptPending());

  // The first byte goes straight to the shifter and leaves the buffer empty, which raises the
  // transmit interrupt. The second one fills the buffer and takes it down again.
  rig.scc.write(DATA_B, 0x41);
  rig.scc.write(DATA_B, 0x42);  // waits in the buffer
  EXPECT_EQ(rig.rr(CMD_B, 0) & IIgsSCC::RR0_TX_EMPTY, 0);
  EXPECT_FALSE(rig.scc.interruptPending()) << "the buffer write cleared the transmit interrupt";

  rig.scc.advance(1064);
  EXPECT_TRUE(rig.sent.empty());
  rig.scc.advance(1);
  ASSERT_EQ(rig.sent.size(), 1u);
  EXPECT_EQ(rig.sent[0], std::make_pair(1, uint8_t{0x41}));
  EXPECT_TRUE(rig.scc.interruptPending()) << "the buffered byte moved on: buffer empty";
  // RR3 is read through channel A and has one bit per source: 0x01 B external/status, 0x02 B
  // transmit, 0x20 A receive.
  EXPECT_EQ(rig.rr(CMD_A, 3), 0x02) << "B transmit pending";
  EXPECT_EQ(rig.rr(CMD_B, 2), 0x00) << "vector code 0: B transmit";
  EXPECT_EQ(rig.rr(CMD_B, 1) & 0x01, 0) << "still sending";

  rig.wr(CMD_B, 0, 0x28);  // reset transmit interrupt
  EXPECT_FALSE(rig.scc.interruptPending());
  rig.scc.advance(1065);
  ASSERT_EQ(rig.sent.size(), 2u);
  EXPECT_EQ(rig.sent[1], std::make_pair(1, uint8_t{0x42}));
  EXPECT_EQ(rig.rr(CMD_B, 1) & 0x01, 0x01) << "all sent";
  // The transmitter ran dry: the underrun latch rises and latches RR0.
  EXPECT_EQ(rig.rr(CMD_A, 3), 0x01) << "B external/status pending";
  // The vector read through B carries the source code in bits 3-1; code 1, B external/status,
  // gives 0x02 as WR2 is still 0.
  EXPECT_EQ(rig.rr(CMD_B, 2), 0x02);
  EXPECT_EQ(rig.rr(CMD_B, 0) & IIgsSCC::RR0_TX_UNDERRUN, IIgsSCC::RR0_TX_UNDERRUN);
  rig.wr(CMD_B, 0, 0x10);
  EXPECT_FALSE(rig.scc.interruptPending());
}

TEST(IIgsSCC, CharacterTimeFromClockModeAndGenerator) {
  struct Case {
    uint8_t wr4, wr11, wr12, wr13, wr14;
    int32_t cycles;
  };
  // Each result is ten bits times 1,023,000 over the bit rate, cut to a whole number. For 19,200
  // that is 10,230,000 / 19,200 = 532.8, so 532; for the divide by 32, 3,686,400 / 32 = 115,200
  // gives 88. The undivided clock would give 2, which the minimum of 8 replaces, and the slowest
  // setting stops at 10,230,000 / 50 = 204,600.
  const Case cases[] = {
      {0x44, 0x50, 10, 0, 0x01, 1065},         // 9,600 bits a second
      {0x44, 0x50, 4, 0, 0x01, 532},           // 19,200
      {0x44, 0x50, 0x7E, 0x01, 0x01, 34100},   // 300
      {0x44, 0x50, 10, 0, 0x00, 1065},         // generator stopped: 153,600 / 16
      {0xC4, 0x50, 0xFF, 0xFF, 0x01, 204600},  // below 51 bits a second: taken as 50
      {0x04, 0x08, 0, 0, 0x00, 8},             // the raw 3.6864 MHz clock: the floor
      {0x84, 0x08, 0, 0, 0x00, 88},            // divide by 32
  };
  for (const Case& c : cases) {
    SccRig rig;
    rig.wr(CMD_A, 4, c.wr4);
    rig.wr(CMD_A, 11, c.wr11);
    rig.wr(CMD_A, 12, c.wr12);
    rig.wr(CMD_A, 13, c.wr13);
    rig.wr(CMD_A, 14, c.wr14);
    EXPECT_EQ(rig.scc.cyclesPerCharacter(IIgsSCC::CHANNEL_A), c.cycles) << int(c.wr12) << "/" << int(c.wr13);
    // The character takes that long on the line.
    rig.scc.write(DATA_A, 'x');
    rig.scc.advance(static_cast<uint32_t>(c.cycles - 1));
    EXPECT_TRUE(rig.sent.empty());
    rig.scc.advance(1);
    EXPECT_EQ(rig.sent.size(), 1u);
  }
}

TEST(IIgsSCC, ReceiveFifoOverrunAndInterruptModes) {
  struct Case {
    uint8_t wr1;
    bool afterFirst, afterSecond, afterRead;
  };
  // Two characters arrive and one is read, so 'y' still waits at the last check. That tells the
  // modes apart: 0x08 drops its interrupt at the first read, 0x10 holds it until the FIFO is
  // empty.
  const Case cases[] = {
      {0x00, false, false, false},  // receive interrupts off
      {0x08, true, true, false},    // first character: one interrupt, cleared by the read
      {0x10, true, true, true},     // every character: stays while characters wait
      {0x18, false, false, false},  // special conditions only
  };
  for (const Case& c : cases) {
    SccRig rig;
    rig.asyncSetup(CMD_A);
    rig.wr(CMD_A, 1, c.wr1);
    rig.scc.receiveByte(0, 'x');
    EXPECT_EQ(rig.scc.channels[0].rxInterrupt, c.afterFirst) << int(c.wr1);
    rig.scc.receiveByte(0, 'y');
    EXPECT_EQ(rig.scc.channels[0].rxInterrupt, c.afterSecond) << int(c.wr1);
    EXPECT_EQ(rig.scc.read(DATA_A), 'x');
    EXPECT_EQ(rig.scc.channels[0].rxInterrupt, c.afterRead) << int(c.wr1);
  }

  SccRig rig;
  rig.asyncSetup(CMD_A);
  // The FIFO holds three characters. The fourth is lost and its overrun mark travels with the
  // third, so RR1, which describes the oldest character, shows it only after 1 and 2 are read.
  for (uint8_t b : {1, 2, 3, 4}) rig.scc.receiveByte(0, b);
  EXPECT_EQ(rig.rr(CMD_A, 1) & IIgsSCC::RR1_OVERRUN, 0) << "oldest character is clean";
  EXPECT_EQ(rig.scc.read(DATA_A), 1);
  EXPECT_EQ(rig.scc.read(DATA_A), 2);
  EXPECT_EQ(rig.rr(CMD_A, 1) & IIgsSCC::RR1_OVERRUN, IIgsSCC::RR1_OVERRUN);
  EXPECT_EQ(rig.scc.read(DATA_A), 3);
  EXPECT_EQ(rig.rr(CMD_A, 0) & IIgsSCC::RR0_RX_AVAILABLE, 0);

  // A disabled receiver drops characters.
  rig.wr(CMD_A, 3, 0xC0);
  rig.scc.receiveByte(0, 9);
  EXPECT_EQ(rig.scc.channels[0].rxCount, 0);
}

TEST(IIgsSCC, RegisterPointerAndVectors) {
  SccRig rig;
  rig.wr(CMD_A, 12, 0x77);
  // Pointer write, then two reads: the selected register, then RR0.
  rig.scc.write(CMD_A, 0x0C);
  EXPECT_EQ(rig.scc.read(CMD_A), 0x77);
  EXPECT_EQ(rig.scc.read(CMD_A), rig.scc.statusRegister(0));
  EXPECT_EQ(rig.rr(CMD_A, 9), rig.scc.channels[0].wr[13]);

  // A receive and B transmit pending: A receive wins.
  rig.asyncSetup(CMD_A);
  rig.wr(CMD_A, 1, 0x10);
  rig.scc.receiveByte(0, 'a');
  rig.wr(CMD_B, 1, 0x02);
  // The byte moves on to the shifter at once, so the buffer is empty and B's transmit interrupt is
  // pending without any advance().
  rig.scc.write(DATA_B, 'b');
  EXPECT_EQ(rig.rr(CMD_A, 3), 0x22);
  EXPECT_EQ(rig.rr(CMD_B, 3), 0x00);
  rig.wr(CMD_A, 2, 0xF0);
  EXPECT_EQ(rig.rr(CMD_A, 2), 0xF0) << "channel A reads WR2 as written";
  // Code 6 replaces bits 3-1 of 0xF0: 0xF0 | (6 << 1) = 0xFC. With status high, 110 is reversed to
  // 011 and replaces bits 6-4, so 0x80 | 0x30 = 0xB0.
  EXPECT_EQ(rig.rr(CMD_B, 2), 0xFC) << "status low: bits 3-1 = 110";
  rig.wr(CMD_A, 9, 0x10);
  EXPECT_EQ(rig.rr(CMD_B, 2), 0xB0) << "status high: code reversed into bits 6-4";
  EXPECT_FALSE(rig.scc.interruptPending()) << "master enable off";
  // Master enable gates only the interrupt line. The sources stayed pending in RR3, so the line
  // rises as soon as the bit is set.
  rig.wr(CMD_A, 9, 0x18);
  EXPECT_TRUE(rig.scc.interruptPending());

  // Channel resets from WR9.
  rig.wr(CMD_A, 9, 0x40 | 0x08);
  EXPECT_EQ(rig.rr(CMD_A, 3), 0x20) << "channel B reset cleared its transmit interrupt";
  rig.wr(CMD_A, 9, 0x80 | 0x08);
  EXPECT_EQ(rig.rr(CMD_A, 3), 0x00);
  EXPECT_EQ(rig.scc.channels[0].wr[9], 0x08);
}

TEST(IIgsSCC, LoopbackCableCrossesChannelsAndCarriesDtr) {
  SccRig rig;
  rig.asyncSetup(CMD_A);
  rig.asyncSetup(CMD_B);
  EXPECT_EQ(rig.scc.statusRegister(1) & (IIgsSCC::RR0_CTS | IIgsSCC::RR0_DCD), 0x28);
  rig.scc.setLoopbackCable(true);
  // Frees B's RR0 from any latched change, so the checks below see the lines as they are now.
  rig.wr(CMD_B, 0, 0x10);
  rig.wr(CMD_A, 5, 0x6A);  // DTR off at A
  EXPECT_EQ(rig.scc.statusRegister(1) & (IIgsSCC::RR0_CTS | IIgsSCC::RR0_DCD), 0x00);
  // Enabled only after DTR has dropped, so the interrupt checked below comes from the rise alone.
  rig.wr(CMD_B, 1, 0x01);
  rig.wr(CMD_A, 5, 0xEA);  // DTR on at A: CTS at B
  EXPECT_TRUE(rig.scc.channels[1].extInterrupt);
  EXPECT_EQ(rig.scc.statusRegister(1) & IIgsSCC::RR0_CTS, IIgsSCC::RR0_CTS);

  rig.scc.write(DATA_A, 'Q');
  // More than the 1065 cycles one character takes. The byte must turn up in B's FIFO and not at
  // the host.
  rig.scc.advance(2000);
  EXPECT_TRUE(rig.sent.empty());
  EXPECT_EQ(rig.scc.read(DATA_B), 'Q');
}

TEST(IIgsSCC, ZeroCountIsSeenOnlyThroughTheLatch) {
  SccRig rig;
  rig.asyncSetup(CMD_A);
  const int32_t period = rig.scc.cyclesPerZeroCount(0);
  // The counter reaches zero every 10 + 2 clocks: 12 * 1,023,000 / 3,686,400 = 3.33, so 3 cycles.
  // The interrupt must be absent after 2 and present after 3.
  EXPECT_EQ(period, (10 * 1023000 + 2046000) / 3686400);
  rig.wr(CMD_A, 15, 0x02);
  rig.wr(CMD_A, 1, 0x01);
  rig.wr(CMD_A, 0, 0x10);
  rig.scc.advance(static_cast<uint32_t>(period - 1));
  EXPECT_FALSE(rig.scc.channels[0].extInterrupt);
  rig.scc.advance(1);
  EXPECT_TRUE(rig.scc.channels[0].extInterrupt);
  EXPECT_EQ(rig.rr(CMD_A, 0) & IIgsSCC::RR0_ZERO_COUNT, IIgsSCC::RR0_ZERO_COUNT);
  EXPECT_EQ(rig.scc.peek(CMD_A) & IIgsSCC::RR0_ZERO_COUNT, 0) << "live bit is already down";
  rig.wr(CMD_A, 0, 0x10);
  EXPECT_EQ(rig.rr(CMD_A, 0) & IIgsSCC::RR0_ZERO_COUNT, 0);
}

// The tests compare these bytes to decide whether two chips are in the same state, so a field that
// serialize() leaves out goes unnoticed here.
std::vector<uint8_t> save(const IIgsSCC& scc) {
  std::vector<uint8_t> bytes;
  StateWriter writer(bytes);
  scc.serialize(writer);
  return bytes;
}

TEST(IIgsSCC, SaveLoadRunsSideBySide) {
  SccRig original;
  original.asyncSetup(CMD_A);
  original.asyncSetup(CMD_B);
  original.wr(CMD_A, 1, 0x13);
  original.wr(CMD_B, 1, 0x13);
  original.wr(CMD_A, 9, 0x08);
  original.wr(CMD_A, 15, 0x42);
  // Saves the chip mid-work: 'h' is 500 cycles into its 1065, 'i' waits in the buffer, B holds an
  // unread character and A's pointer is set. The first read of CMD_A after loading then returns
  // WR12 on both chips.
  original.scc.write(DATA_A, 'h');
  original.scc.write(DATA_A, 'i');
  original.scc.receiveByte(1, 'r');
  original.scc.advance(500);
  original.scc.write(CMD_A, 0x0C);  // pointer left at WR12

  const std::vector<uint8_t> bytes = save(original.scc);
  ASSERT_EQ(bytes.size(), IIgsSCC::STATE_SIZE);
  SccRig copy;
  StateReader reader(bytes);
  ASSERT_TRUE(copy.scc.deserialize(reader));
  EXPECT_EQ(save(copy.scc), bytes);

  for (int step = 0; step < 40; ++step) {
    SCOPED_TRACE(step);
    // Reads have side effects on the pointer and the FIFO, so both chips must get the same
    // accesses in the same step.
    for (SccRig* rig : {&original, &copy}) {
      rig->scc.advance(97);
      if (step == 20) rig->scc.write(DATA_B, 'z');
      if (step == 25) rig->scc.receiveByte(0, 'w');
    }
    EXPECT_EQ(original.scc.interruptPending(), copy.scc.interruptPending());
    for (int offset : {CMD_A, CMD_B}) EXPECT_EQ(original.scc.read(offset), copy.scc.read(offset));
    if (step % 10 == 9) {
      for (int offset : {DATA_A, DATA_B}) EXPECT_EQ(original.scc.read(offset), copy.scc.read(offset));
    }
  }
  EXPECT_EQ(original.sent, copy.sent);
  // Nothing had been sent before the save, so both lists hold 'h', 'i' and 'z'. The 'z' written in
  // step 20 needs 1065 cycles, about 11 steps of 97, and is out before the 40 steps end.
  EXPECT_EQ(original.sent.size(), 3u);
}

// The machine banks cycles with advanceLazily(); the chip must look exactly as
// if it had been advanced every step: same interrupts in the same step, same
// saved state, same characters at the same moment.
TEST(IIgsSCC, LazyStepsMatchEveryStep) {
  SccRig eager;
  SccRig lazy;
  std::vector<std::pair<int, size_t>> eagerWhen;
  std::vector<std::pair<int, size_t>> lazyWhen;
  int step = 0;
  // The callbacks hold step by reference, so the loop below must count in this same variable; a
  // new one declared in the for would leave each moment recorded as 0. They also replace the rigs'
  // own callbacks, so sent stays empty.
  eager.scc.setTxCallback([&](int channel, uint8_t byte) { eagerWhen.emplace_back(step, channel * 256 + byte); });
  lazy.scc.setTxCallback([&](int channel, uint8_t byte) { lazyWhen.emplace_back(step, channel * 256 + byte); });
  for (SccRig* rig : {&eager, &lazy}) {
    rig->asyncSetup(CMD_A);
    rig->asyncSetup(CMD_B);
    rig->wr(CMD_A, 12, 2);  // a short zero-count period so many fall in the run
    rig->wr(CMD_A, 15, 0x02);
    rig->wr(CMD_A, 1, 0x03);
    rig->wr(CMD_B, 1, 0x13);
    rig->wr(CMD_A, 9, 0x08);
  }
  uint32_t seed = 12345;
  int zeroCountInterrupts = 0;
  for (step = 0; step < 6000; ++step) {
    SCOPED_TRACE(step);
    seed = seed * 1103515245u + 12345u;
    // A fixed seed makes each run the same. Steps spend 0 to 22 cycles, taken from the high bits
    // because the low bits of such a generator repeat quickly.
    const uint32_t cycles = (seed >> 16) % 23;  // fast mode steps may spend no slow cycle
    eager.scc.advance(cycles);
    lazy.scc.advanceLazily(cycles);
    ASSERT_EQ(eager.scc.interruptPending(), lazy.scc.interruptPending());
    ASSERT_EQ(eager.scc.pendingBits(), lazy.scc.pendingBits());
    ASSERT_EQ(eager.scc.peek(CMD_A), lazy.scc.peek(CMD_A));
    // The lazy chip is not caught up first, so its saved state must already count the cycles it
    // has banked.
    ASSERT_EQ(save(eager.scc), save(lazy.scc));
    // Counts the steps that find the interrupt up, so one left standing counts again on each step
    // until the latch is reset.
    if (eager.scc.channels[0].extInterrupt) ++zeroCountInterrupts;
    for (SccRig* rig : {&eager, &lazy}) {
      if (step % 300 == 7) rig->scc.write(DATA_A, static_cast<uint8_t>(step));
      if (step % 450 == 11) rig->scc.write(DATA_B, static_cast<uint8_t>(step >> 1));
      if (step % 97 == 5) rig->wr(CMD_A, 0, 0x10);  // reset the external/status latch
      if (step == 2000) rig->wr(CMD_A, 12, 40);     // a new period mid-count
      if (step == 3000) rig->wr(CMD_A, 14, 0x00);   // generator off...
      if (step == 3500) rig->wr(CMD_A, 14, 0x01);   // ...and on again
      if (step == 4000) rig->scc.receiveByte(0, 'q');
      if (step == 4100) rig->scc.read(DATA_A);
    }
  }
  EXPECT_EQ(eagerWhen, lazyWhen);
  // Guards against a run in which little happens. The loop writes 20 bytes to A and 14 to B, so
  // more than 20 means that both channels sent.
  EXPECT_GT(eagerWhen.size(), 20u);
  EXPECT_GT(zeroCountInterrupts, 50);
  for (int offset : {CMD_A, CMD_B, DATA_A, DATA_B}) EXPECT_EQ(eager.scc.read(offset), lazy.scc.read(offset));
}

TEST(IIgsSCC, TruncatedOrImpossibleStatesAreRefusedWithoutChange) {
  SccRig source;
  source.asyncSetup(CMD_A);
  source.scc.receiveByte(0, 'k');
  const std::vector<uint8_t> bytes = save(source.scc);

  auto refused = [](const std::vector<uint8_t>& data, size_t length) {
    SccRig target;
    // Gives the target a value of its own, so a refused load that reset the chip or copied part of
    // the data would show up in the comparison.
    target.wr(CMD_B, 12, 0x99);
    const std::vector<uint8_t> before = save(target.scc);
    StateReader reader(data.data(), length);
    const bool loaded = target.scc.deserialize(reader);
    return !loaded && save(target.scc) == before;
  };
  for (size_t length : {size_t{0}, size_t{20}, size_t{50}, size_t{99}}) EXPECT_TRUE(refused(bytes, length)) << length;

  struct Corruption {
    size_t offset;
    uint32_t value;
  };
  // Values just past the limits, 16 for a pointer that ends at 15 and 4 for a FIFO of three, and
  // values negative when read as signed. In the B cases channel A's part is valid, so nothing may
  // be taken over until both channels have been checked.
  const Corruption corruptions[] = {
      {16, 16},                                        // A register pointer
      {IIgsSCC::CHANNEL_STATE_SIZE + 16, 0xFFFFFFFF},  // B register pointer
      {26, 4},                                         // A FIFO count
      {IIgsSCC::CHANNEL_STATE_SIZE + 26, 0x80000000},  // B FIFO count, negative
  };
  for (const Corruption& c : corruptions) {
    // A fresh copy each time, so only one field is wrong and the refusal can be put down to it.
    std::vector<uint8_t> bad = bytes;
    storeLE32(bad.data() + c.offset, c.value);
    EXPECT_TRUE(refused(bad, bad.size())) << c.offset;
  }
}

}  // namespace
}  // namespace k7m::iigs
