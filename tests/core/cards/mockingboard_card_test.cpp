/*
 * Drives a Mockingboard card through its slot-page registers on a clock moved by hand, then judges
 * it by the samples, interrupts and saved state that come out. A test sets rigSound first, because
 * Rig hands it to the card while being built. Register writes then go through the two VIAs to the
 * sound chips, and run() steps the clock and splits the drained frames into left and right. The
 * rms and frequency helpers turn those samples into level and pitch. Some tests skip Rig and
 * advance a bare card directly, where only frame counts or timing matter.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "core/cards/mockingboard_card.h"
#include "core/machine_profile.h"
#include "core/speaker.h"

namespace {

using k7m::MockingboardCard;

// Bit 7 of the slot-page offset picks the VIA and the low four bits its register, so the two are
// ORed together: 0x80 | 13 = 0x8D is the second VIA's interrupt flag register.
constexpr uint8_t VIA1 = 0x00, VIA2 = 0x80;
constexpr uint8_t ORB = 0, ORA = 1, DDRB = 2, DDRA = 3, T1CL = 4, T1CH = 5, ACR = 11, IFR = 13, IER = 14;

// How the next Rig's card is heard; each test starts from the card's defaults.
MockingboardCard::Sound rigSound;

// rigSound is a global, so it goes back to the defaults on both sides of each test; otherwise a
// mono or phase-lock choice would leak into the next one.
class Mockingboard : public ::testing::Test {
 protected:
  void SetUp() override { rigSound = {}; }
  void TearDown() override { rigSound = {}; }
};

// A card on a machine clock the test moves by hand.
struct Rig {
  // The callbacks set in the constructor capture this, so a Rig has to stay where it was built: a
  // copied card would go on reading the clock of the original.
  MockingboardCard card;
  uint64_t cycle = 1000;
  int irqs = 0;
  Rig() {
    card.setSound(rigSound);
    card.setCycleCallback([this] { return cycle; });
    card.setIRQCallback([this] { ++irqs; });
    card.update(0);  // first sync
    // Port A must be all outputs to carry register numbers and data, and the low three bits of
    // port B drive the chip's control lines. Bit 2 is the active-low reset, so 0x00 resets the
    // chip and 0x04 releases it with the bus idle.
    for (uint8_t via : {VIA1, VIA2}) {
      write(via, DDRA, 0xFF);
      write(via, DDRB, 0x07);
      write(via, ORB, 0x00);  // reset the chip
      write(via, ORB, 0x04);
    }
  }
  // Time passes as for a 4-cycle store, before the write lands. No update() is made here, so the
  // card can learn of these cycles only through its clock callback.
  void write(uint8_t via, uint8_t reg, uint8_t value) {
    cycle += 4;
    card.writeROM(via | reg, value);
  }
  // One chip register takes two bus transactions. With the register number on port A, 0x07 latches
  // it as the address; with the value there, 0x06 writes it. The 0x04 after each returns the bus
  // to idle, and port A has to be set before its strobe.
  void setReg(uint8_t via, uint8_t reg, uint8_t value) {
    write(via, ORA, reg);
    write(via, ORB, 0x07);
    write(via, ORB, 0x04);
    write(via, ORA, value);
    write(via, ORB, 0x06);
    write(via, ORB, 0x04);
  }
  // A 12-bit period is split over two registers: 500 is 0x1F4, giving 0xF4 and 0x01. Mixer bits
  // are active low, so channel 1 gives 0x3D: its tone on, the other tones and all noise off. A
  // second call for the same chip therefore mutes the channel set before.
  void tone(uint8_t via, int channel, int period) {
    setReg(via, static_cast<uint8_t>(2 * channel), static_cast<uint8_t>(period & 0xFF));
    setReg(via, static_cast<uint8_t>(2 * channel + 1), static_cast<uint8_t>(period >> 8));
    setReg(via, 7, static_cast<uint8_t>(0x3F & ~(1 << channel)));
    setReg(via, static_cast<uint8_t>(8 + channel), 0x0F);
  }
  // Runs the machine in 4-cycle instructions, draining 800-frame chunks.
  void run(int frames, std::vector<float>& left, std::vector<float>& right) {
    std::vector<float> buf(2 * 800);
    // Whole chunks are appended, so a count that is no multiple of 800 is rounded up. Waiting
    // until 800 frames are buffered keeps the card from having to make up a shortfall during the
    // drain.
    for (int done = 0; done < frames; done += 800) {
      while (card.bufferedFrames() < 800) {
        cycle += 4;
        card.update(4);
      }
      card.consumeStereoSamples(buf.data(), 800);
      for (int i = 0; i < 800; ++i) {
        left.push_back(buf[2 * i]);
        right.push_back(buf[2 * i + 1]);
      }
    }
  }
};

// The caller passes a start index that leaves out the beginning of the recording; it must be below
// the size, or the division has no samples to count.
double rms(const std::vector<float>& s, size_t from) {
  double sum = 0.0;
  for (size_t i = from; i < s.size(); ++i) sum += static_cast<double>(s[i]) * s[i];
  return std::sqrt(sum / static_cast<double>(s.size() - from));
}

// Counts rising zero crossings, assuming 48,000 frames a second. Crossings enclose one period
// fewer than their number: 101 of them over 19,200 frames give 100 * 48000 / 19200 = 250 Hz. Fewer
// than two give 0.
double frequency(const std::vector<float>& s, size_t from) {
  int first = -1, last = -1, crossings = 0;
  for (size_t i = from + 1; i < s.size(); ++i) {
    if (s[i - 1] < 0.0f && s[i] >= 0.0f) {
      if (first < 0) first = static_cast<int>(i);
      last = static_cast<int>(i);
      ++crossings;
    }
  }
  return crossings < 2 ? 0.0 : (crossings - 1) * 48000.0 / (last - first);
}

TEST_F(Mockingboard, RegisterSequenceMakesAToneInTheRightChannel) {
  rigSound.mono = false;
  for (uint8_t via : {VIA1, VIA2}) {
    Rig rig;
    rig.tone(via, 1, 256);  // channel B, ~249.8 Hz
    std::vector<float> left, right;
    rig.run(48000, left, right);
    // The first VIA's chip belongs on the left and the second's on the right; the other side's
    // chip was reset but never given a tone, so it should be close to silent.
    const std::vector<float>& loud = via == VIA1 ? left : right;
    const std::vector<float>& quiet = via == VIA1 ? right : left;
    EXPECT_NEAR(frequency(loud, 24000), 1023000.0 / (16 * 256), 0.5);
    EXPECT_GT(rms(loud, 24000), 0.1);
    EXPECT_LT(rms(quiet, 24000), 1e-3);
  }
}

TEST_F(Mockingboard, MonoPutsHalfOfEachChipOnBothSides) {
  rigSound.mono = false;
  Rig stereo;
  stereo.tone(VIA1, 0, 100);
  std::vector<float> sl, sr;
  stereo.run(9600, sl, sr);

  rigSound.mono = true;
  Rig mono;
  mono.tone(VIA1, 0, 100);
  std::vector<float> ml, mr;
  mono.run(9600, ml, mr);
  for (size_t i = 0; i < ml.size(); ++i) ASSERT_EQ(ml[i], mr[i]) << i;
  // Each side gets the chip at half amplitude, hence half the stereo level.
  EXPECT_NEAR(rms(ml, 4800), 0.5 * rms(sl, 4800), 1e-3);
}

TEST_F(Mockingboard, PhaseLockMakesIdenticalChipsIdentical) {
  rigSound.mono = false;
  for (bool lock : {true, false}) {
    rigSound.phaseLock = lock;
    Rig rig;
    rig.tone(VIA1, 0, 300);
    rig.cycle += 777;  // second chip starts later, out of phase
    rig.card.update(777);
    rig.tone(VIA2, 0, 300);
    std::vector<float> left, right;
    rig.run(4800, left, right);
    bool identical = true;
    // Samples are compared exactly, so one differing frame in the second half is enough. The
    // unlocked pass must differ, which shows that the 777-cycle delay really shifts the phase when
    // nothing corrects it.
    for (size_t i = 2400; i < left.size(); ++i) identical = identical && left[i] == right[i];
    EXPECT_EQ(identical, lock);
  }
}

TEST_F(Mockingboard, TimerInterruptsReachTheCallback) {
  for (uint8_t via : {VIA1, VIA2}) {
    Rig rig;
    // ACR 0x40 makes timer 1 free-running. In IER, bit 7 means set and bit 6 is timer 1. The write
    // to T1CH starts the count, so it comes last; a latch of 98 gives a period of 98 + 2 = 100
    // cycles.
    rig.write(via, ACR, 0x40);
    rig.write(via, IER, 0xC0);
    rig.write(via, T1CL, 98);
    rig.write(via, T1CH, 0);
    EXPECT_FALSE(rig.card.isIRQActive());
    // The flag rises 100 cycles after the write; the processor's poll
    // sees it from the next instruction that ends a cycle later.
    rig.cycle += 101;
    rig.card.update(101);
    EXPECT_FALSE(rig.card.isIRQActive());
    rig.cycle += 1;
    rig.card.update(1);
    EXPECT_TRUE(rig.card.isIRQActive());
    EXPECT_EQ(rig.irqs, 1);
    // A debugger peek leaves the flag alone; a read clears it.
    EXPECT_EQ(rig.card.peekROM(via | IFR), 0xC0);
    EXPECT_EQ(rig.card.peekROM(via | 0x70 | T1CL), 97);  // mirrored every 16 bytes; reloaded, one down
    EXPECT_TRUE(rig.card.isIRQActive());
    rig.card.readROM(via | T1CL);
    EXPECT_FALSE(rig.card.isIRQActive());
    // The second expiry falls 200 cycles after the start and is seen at 202, which is the earlier
    // 102 plus these 100. The read above had to clear the flag first for this to count as a new
    // interrupt.
    rig.cycle += 100;
    rig.card.update(100);
    EXPECT_EQ(rig.irqs, 2);
  }
}

// The card's reset line resets both VIAs: registers and interrupts go, the
// timer latches stay, so T1C-H alone restarts the old period.
TEST_F(Mockingboard, ResetKeepsTheTimerLatches) {
  Rig rig;
  rig.write(VIA1, IER, 0xC0);
  rig.write(VIA1, T1CL, 0x34);
  rig.write(VIA1, T1CH, 0x12);
  rig.card.reset();
  EXPECT_EQ(rig.card.getVIA(0).getT1Latch(), 0x1234);
  EXPECT_EQ(rig.card.getVIA(0).getIER(), 0);
  EXPECT_FALSE(rig.card.isIRQActive());
  rig.write(VIA1, IER, 0xC0);
  // The zero replaces the latch's high byte, so the count starts from 0x0034, whose low byte is
  // what outlived the reset. Straight after the load the counter reads one above the latch.
  rig.write(VIA1, T1CH, 0x00);
  EXPECT_EQ(rig.card.getVIA(0).getT1Counter(), 0x35);
}

TEST_F(Mockingboard, StateRoundTrip) {
  Rig rig;
  rig.tone(VIA1, 2, 500);
  rig.tone(VIA2, 0, 77);
  rig.write(VIA2, IER, 0xC0);
  rig.write(VIA2, T1CL, 50);
  rig.write(VIA2, T1CH, 0);
  rig.card.update(20);
  std::vector<uint8_t> saved(MockingboardCard::STATE_SIZE);
  EXPECT_EQ(rig.card.getStateSize(), MockingboardCard::STATE_SIZE);
  // The register block takes 161 bytes; with one byte less nothing is saved and the result is 0.
  EXPECT_EQ(rig.card.serialize(saved.data(), 160), 0u);
  // Room for the registers alone gets them alone, as older states hold them.
  ASSERT_EQ(rig.card.serialize(saved.data(), 161), 161u);
  const std::vector<uint8_t> registersOnly(saved.begin(), saved.begin() + 161);
  ASSERT_EQ(rig.card.serialize(saved.data(), saved.size()), MockingboardCard::STATE_SIZE);
  EXPECT_TRUE(std::equal(registersOnly.begin(), registersOnly.end(), saved.begin()));
  EXPECT_EQ(saved[161], MockingboardCard::RUN_STATE_VERSION);

  MockingboardCard copy;
  EXPECT_EQ(copy.deserialize(saved.data(), 160), 0u);
  ASSERT_EQ(copy.deserialize(saved.data(), saved.size()), MockingboardCard::STATE_SIZE);
  // Saving the copy again compares the whole state byte for byte, including parts that have no
  // accessor here.
  std::vector<uint8_t> again(MockingboardCard::STATE_SIZE);
  copy.serialize(again.data(), again.size());
  EXPECT_EQ(saved, again);
  EXPECT_EQ(copy.getPSG(0).getRegister(4), 500 & 0xFF);
  EXPECT_EQ(copy.getPSG(1).getRegister(0), 77);

  MockingboardCard older;
  ASSERT_EQ(older.deserialize(registersOnly.data(), registersOnly.size()), 161u);
  EXPECT_EQ(older.getPSG(0).getRegister(4), 500 & 0xFF);

  // A run state cut short is refused whole: the registers stay as they were.
  MockingboardCard refused;
  EXPECT_EQ(refused.deserialize(saved.data(), saved.size() - 1), 0u);
  EXPECT_EQ(refused.getPSG(0).getRegister(4), 0);
  // So is one holding a mixer value no chip can make.
  std::vector<uint8_t> poisoned = saved;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::memcpy(&poisoned[161 + 1 + 8 + 1], &nan, sizeof nan);
  EXPECT_EQ(refused.deserialize(poisoned.data(), poisoned.size()), 0u);
  EXPECT_EQ(refused.getPSG(1).getRegister(0), 0);

  // The enabled flag is part of the state as well. This reuses the saved buffer, so it has to
  // follow the checks that needed the old contents.
  rig.card.setEnabled(false);
  rig.card.serialize(saved.data(), saved.size());
  ASSERT_EQ(copy.deserialize(saved.data(), saved.size()), MockingboardCard::STATE_SIZE);
  EXPECT_FALSE(copy.isEnabled());
}

TEST_F(Mockingboard, OffsetFilterOnASilentCard) {
  // The offset is the last two floats of the state; a silent card with no
  // offset gives +0 and keeps +0, one still holding an offset lets it out.
  struct Case {
    float offset;
    bool passesThrough;
  };
  // Negative zero counts as no offset and must come out as +0, while 1e-40, too small for a normal
  // float, must still count as one.
  const Case cases[] = {{0.0f, true}, {-0.0f, true}, {1e-40f, false}, {0.25f, false}, {-0.25f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    Rig rig;
    std::vector<uint8_t> state(MockingboardCard::STATE_SIZE);
    ASSERT_EQ(rig.card.serialize(state.data(), state.size()), state.size());
    for (size_t side = 0; side < 2; ++side) std::memcpy(&state[state.size() - 8 + 4 * side], &c.offset, 4);
    ASSERT_EQ(rig.card.deserialize(state.data(), state.size()), state.size());
    std::vector<float> left, right;
    rig.run(1600, left, right);
    rig.card.serialize(state.data(), state.size());
    float after[2];
    std::memcpy(after, &state[state.size() - 8], sizeof after);
    for (const std::vector<float>* side : {&left, &right}) {
      if (c.passesThrough) {
        // The sign bit is tested separately because -0.0 == 0.0 is true.
        EXPECT_TRUE(std::all_of(side->begin(), side->end(), [](float v) { return std::signbit(v) == false && v == 0.0f; }));
      } else {
        // The held offset comes out with the opposite sign and dies away.
        EXPECT_NE((*side)[0], 0.0f);
        EXPECT_EQ(std::signbit((*side)[0]), !std::signbit(c.offset));
        EXPECT_LE(std::fabs(side->back()), std::fabs((*side)[0]));
      }
    }
    for (float dc : after) {
      if (c.passesThrough) {
        EXPECT_EQ(dc, 0.0f);
        EXPECT_FALSE(std::signbit(dc));
      } else {
        EXPECT_EQ(std::signbit(dc), std::signbit(c.offset));
      }
    }
  }
}

TEST_F(Mockingboard, DisabledCardIsDeafAndSilent) {
  Rig rig;
  rig.tone(VIA1, 0, 50);
  rig.card.setEnabled(false);
  EXPECT_EQ(rig.card.readROM(VIA1 | DDRA), 0xFF);
  EXPECT_EQ(rig.card.peekROM(VIA1 | DDRA), 0xFF);
  rig.card.writeROM(VIA1 | DDRA, 0x00);
  // Rig left DDRA at 0xFF, so a write that got through while the card was disabled would now read
  // back as 0x00.
  rig.card.setEnabled(true);
  EXPECT_EQ(rig.card.readROM(VIA1 | DDRA), 0xFF);  // the write did not land
  rig.card.setEnabled(false);
  // Filled with ones so that the zeros found afterwards must have been written by the card.
  std::vector<float> buf(2 * 100, 1.0f);
  EXPECT_EQ(rig.card.consumeStereoSamples(buf.data(), 100), 100);
  for (float v : buf) ASSERT_EQ(v, 0.0f);
  EXPECT_EQ(rig.card.readIO(3), 0xFF);
  EXPECT_EQ(rig.card.peekIO(3), 0xFF);
  EXPECT_STREQ(rig.card.getName(), "Mockingboard");
  EXPECT_EQ(rig.card.getPreferredSlot(), 4);
  EXPECT_FALSE(rig.card.hasExpansionROM());
}

TEST_F(Mockingboard, CatchUpSkipsLongGapsAndBackwardJumps) {
  Rig rig;
  rig.card.consumeStereoSamples(std::vector<float>(2 * 4000).data(), 4000);
  ASSERT_EQ(rig.card.bufferedFrames(), 0u);
  rig.cycle += 1024;
  rig.card.syncToCycle();
  EXPECT_EQ(rig.card.bufferedFrames(), 48u);  // 1024 / 21.3125 plus what was pending
  // One cycle more than the gap accepted above: the whole stretch is dropped and no frame is
  // added.
  rig.cycle += 1025;
  rig.card.syncToCycle();
  EXPECT_EQ(rig.card.bufferedFrames(), 48u);
  rig.cycle -= 500;
  rig.card.syncToCycle();
  EXPECT_EQ(rig.card.bufferedFrames(), 48u);
  // This counts from the lowered clock, not from the point before the jump. Ten frames need
  // 213.125 cycles, so 213 fall just short; the cycle or more left over from the 1024 (48 frames
  // use 1023) completes the tenth.
  rig.cycle += 213;
  rig.card.syncToCycle();
  EXPECT_EQ(rig.card.bufferedFrames(), 58u);
}

TEST_F(Mockingboard, SpeedAndStandardChangesRetimeAndEmptyTheBuffer) {
  MockingboardCard card;
  card.advanceCycles(21.3125 * 10);
  EXPECT_EQ(card.bufferedFrames(), 10u);
  card.setSpeedMultiplier(0);
  EXPECT_EQ(card.bufferedFrames(), 10u);  // 0 and 1 both mean speed 1
  // A real change of speed discards frames made at the old timing. A frame now spans 4 * 21.3125 =
  // 85.25 cycles.
  card.setSpeedMultiplier(4);
  EXPECT_EQ(card.bufferedFrames(), 0u);
  EXPECT_DOUBLE_EQ(card.getCyclesPerFrame(), 85.25);
  card.advanceCycles(85.25 * 3);
  EXPECT_EQ(card.bufferedFrames(), 3u);
  // The profile changes the base timing and leaves the multiplier of 4 in force.
  card.setMachine(k7m::APPLE_IIE_PAL_PROFILE);
  EXPECT_EQ(card.bufferedFrames(), 0u);
  EXPECT_DOUBLE_EQ(card.getBaseCyclesPerFrame(), 21.206026785714286);
  EXPECT_DOUBLE_EQ(card.getCyclesPerFrame(), 4 * 21.206026785714286);
  card.setMachine(k7m::APPLE_IIE_PROFILE);
  card.setSpeedMultiplier(1);
  EXPECT_DOUBLE_EQ(card.getCyclesPerFrame(), 21.3125);
}

// At speed m a chunk of output covers m times the emulated time, yet the chips
// tick at 1/(8m) per cycle so the music is heard at its normal pitch.
TEST_F(Mockingboard, RaisedSpeedKeepsPitch) {
  rigSound.mono = false;
  Rig rig;
  rig.card.setSpeedMultiplier(4);
  rig.tone(VIA1, 0, 256);
  std::vector<float> left, right;
  rig.run(48000, left, right);
  EXPECT_NEAR(frequency(left, 24000), 1023000.0 / (16 * 256), 0.5);
  // One second of output at speed 4 uses about 4,092,000 cycles. The margin is one 800-frame
  // chunk, 68,200 cycles, plus 2,000 for the setup writes.
  EXPECT_NEAR(static_cast<double>(rig.cycle), 4 * 1023000.0, 4 * 21.3125 * 800 + 2000);
}

// Another output rate changes how often frames are emitted, never how fast
// the chips run: 8,000 processor cycles are 1,000 ticks at every rate.
TEST_F(Mockingboard, OutputSampleRateKeepsTheChipsAtTheirPitch) {
  for (double rate : {48000.0, 44100.0, 96000.0}) {
    MockingboardCard card;
    card.setOutputSampleRate(rate);
    // The longest tone period: the counter then counts every tick.
    card.getPSG(0).applyRegisterWrite(0, 0xFF);
    // The period is now 0x0FFF, or 4095 ticks, so 1,000 ticks cannot wrap the counter and its
    // value is the tick count.
    card.getPSG(0).applyRegisterWrite(1, 0x0F);
    card.advanceCycles(8000.0);
    EXPECT_NEAR(card.getPSG(0).getToneCounter(0), 1000.0, 1.0) << rate;
    EXPECT_NEAR(static_cast<double>(card.bufferedFrames()), 8000.0 * rate / 1023000.0, 1.0) << rate;
  }
}

TEST_F(Mockingboard, ShortBufferIsFilledOnTheSpot) {
  rigSound.mono = false;
  Rig rig;
  rig.tone(VIA1, 0, 40);
  rig.card.consumeStereoSamples(std::vector<float>(2 * 4000).data(), 4000);
  rig.card.advanceCycles(21.3125 * 5);
  // Only five frames are waiting, so the other 795 must be generated during the call. The 9.0
  // marks any frame left unwritten, and the energy sum shows the filling is tone, not padding with
  // silence.
  std::vector<float> buf(2 * 800, 9.0f);
  EXPECT_EQ(rig.card.consumeStereoSamples(buf.data(), 800), 800);
  EXPECT_EQ(rig.card.bufferedFrames(), 0u);
  double energy = 0.0;
  for (int i = 0; i < 800; ++i) {
    ASSERT_NE(buf[2 * i], 9.0f);
    energy += std::fabs(buf[2 * i]);
  }
  EXPECT_GT(energy, 10.0);
}

TEST_F(Mockingboard, SpeakerMixesTheCardHalfAndHalf) {
  rigSound.mono = false;
  Rig viaSpeaker, direct;
  // Both cards get the same history, because draining empties a card: one is consumed by the
  // speaker, the other gives the reference samples.
  for (Rig* r : {&viaSpeaker, &direct}) {
    r->tone(VIA1, 0, 200);
    r->tone(VIA2, 1, 333);
    for (int i = 0; i < 20000; ++i) {
      r->cycle += 4;
      r->card.update(4);
    }
  }
  k7m::Audio speaker(k7m::APPLE_IIE_PROFILE), bare(k7m::APPLE_IIE_PROFILE);
  speaker.setMockingboard(&viaSpeaker.card);
  std::vector<float> mixed(2 * 800), alone(2 * 800), card(2 * 800);
  // 800 frames at 21.3125 cycles are 17,050 cycles, so the clicks span the chunk generated below.
  // The bare speaker gets the same clicks, which leaves the card as the only difference.
  for (uint64_t c = 100; c < 17050; c += 97) {
    speaker.toggleSpeaker(c);
    bare.toggleSpeaker(c);
  }
  speaker.generateStereoSamples(mixed.data(), 800, 17050);
  bare.generateStereoSamples(alone.data(), 800, 17050);
  direct.card.consumeStereoSamples(card.data(), 800);
  double cardEnergy = 0.0;
  for (int i = 0; i < 2 * 800; ++i) {
    ASSERT_FLOAT_EQ(mixed[i], alone[i] + 0.5f * card[i]) << i;
    cardEnergy += std::fabs(card[i]);
  }
  // Without this, the mix check would also pass with a silent card.
  EXPECT_GT(cardEnergy, 10.0);
}

}  // namespace
