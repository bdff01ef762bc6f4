#include "core/iigs/iigs_sound.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace k7m::iigs {
namespace {

constexpr int HOST_RATE = 48000;
constexpr int CHUNK_FRAMES = 800;
constexpr uint32_t CHUNK_CYCLES = 17050;
constexpr double MASTER_CLOCK = 7161000.0;

// Reaches the DOC only through the four GLU registers, as the guest does.
struct Glu {
  IIgsSound& doc;

  void reg(uint8_t r, uint8_t value) {
    doc.writeControl(0x00);
    doc.writeAddressLow(r);
    doc.writeData(value);
  }
  void ram(uint16_t address, const std::vector<uint8_t>& bytes) {
    doc.writeControl(IIgsSound::GLU_RAM | IIgsSound::GLU_AUTO_INCREMENT);
    doc.writeAddressLow(static_cast<uint8_t>(address));
    doc.writeAddressHigh(static_cast<uint8_t>(address >> 8));
    for (uint8_t b : bytes) doc.writeData(b);
  }
  // One oscillator: table at page, 256 << size bytes, resolution, volume,
  // frequency, control (last, as it starts the oscillator).
  void oscillator(int n, uint8_t page, int size, int resolution, uint8_t volume, uint16_t frequency, uint8_t control) {
    reg(static_cast<uint8_t>(0x00 + n), static_cast<uint8_t>(frequency));
    reg(static_cast<uint8_t>(0x20 + n), static_cast<uint8_t>(frequency >> 8));
    reg(static_cast<uint8_t>(0x40 + n), volume);
    reg(static_cast<uint8_t>(0x80 + n), page);
    reg(static_cast<uint8_t>(0xC0 + n), static_cast<uint8_t>((size << 3) | resolution));
    reg(static_cast<uint8_t>(0xA0 + n), control);
  }
  // The interrupt register through the data port, one access late.
  uint8_t readInterrupt() {
    doc.writeControl(0x00);
    doc.writeAddressLow(0xE0);
    return doc.readData();
  }
};

std::vector<uint8_t> squareTable(size_t length, uint8_t high, uint8_t low) {
  std::vector<uint8_t> table(length, high);
  std::fill(table.begin() + static_cast<std::ptrdiff_t>(length / 2), table.end(), low);
  return table;
}

uint8_t control(IIgsSound::Mode mode, bool halted, bool interrupts) {
  return static_cast<uint8_t>((mode << 1) | (halted ? IIgsSound::CTRL_HALT : 0) |
                              (interrupts ? IIgsSound::CTRL_IRQ_ENABLE : 0));
}

// Emulated time in the machine's chunks, with the host asking for audio after each.
std::vector<float> play(IIgsSound& doc, int chunks) {
  std::vector<float> out(2 * CHUNK_FRAMES * static_cast<size_t>(chunks));
  for (int c = 0; c < chunks; ++c) {
    for (uint32_t done = 0; done < CHUNK_CYCLES; done += 5) doc.advance(5);
    doc.generateSamples(out.data() + 2 * CHUNK_FRAMES * static_cast<size_t>(c), CHUNK_FRAMES, HOST_RATE);
  }
  return out;
}

// Frequency of the left channel from its rising zero crossings, and its peak.
struct Measured {
  double hertz = 0;
  float peak = 0;
};
Measured measure(const std::vector<float>& stereo, size_t skipFrames) {
  Measured m;
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t f = skipFrames + 1; f < stereo.size() / 2; ++f) {
    const float a = stereo[2 * (f - 1)], b = stereo[2 * f];
    m.peak = std::max(m.peak, std::fabs(b));
    EXPECT_EQ(stereo[2 * f], stereo[2 * f + 1]);
    if (a < 0 && b >= 0) {
      const double at = static_cast<double>(f - 1) + a / (a - b);
      if (first < 0) first = at;
      last = at;
      ++crossings;
    }
  }
  if (crossings > 1) m.hertz = (crossings - 1) * HOST_RATE / (last - first);
  return m;
}

TEST(IIgsSound, SingleOscillatorFrequencyAndVolumeAtTheOutput) {
  struct Case {
    int enabled;
    uint16_t frequency;
    uint8_t volume;
  };
  const Case cases[] = {{1, 0x0200, 255}, {1, 0x0400, 128}, {32, 0x1000, 255}, {8, 0x0300, 64}};
  for (const Case& c : cases) {
    IIgsSound doc;
    Glu glu{doc};
    glu.ram(0x1000, squareTable(256, 0xC0, 0x40));
    glu.reg(0xE1, static_cast<uint8_t>((c.enabled - 1) << 1));
    // Every other oscillator scanned stays halted; the sounding one is last.
    for (int n = 0; n < c.enabled - 1; ++n) glu.reg(static_cast<uint8_t>(0xA0 + n), IIgsSound::CTRL_HALT);
    const int n = c.enabled - 1;
    glu.oscillator(n, 0x10, 0, 0, c.volume, c.frequency, control(IIgsSound::FreeRun, false, false));

    const Measured m = measure(play(doc, 30), 10 * CHUNK_FRAMES);
    // A free-running table wraps one position short: 255 positions a pass.
    const double scanRate = MASTER_CLOCK / ((c.enabled + 2) * 8);
    const double expected = scanRate * c.frequency / 512.0 / 255.0;
    SCOPED_TRACE(c.enabled);
    EXPECT_NEAR(m.hertz, expected, expected * 0.003);
    // The last oscillator counts three times over a divisor of enabled + 2.
    const double amplitude = 64.0 * c.volume * 3 * 4.25 / ((c.enabled + 2) * 32640.0);
    EXPECT_NEAR(m.peak, amplitude, amplitude * 0.01);
  }
}

TEST(IIgsSound, ResamplerHoldsWhenStarvedAndSkipsWhatTheRingLost) {
  IIgsSound doc;
  Glu glu{doc};
  std::vector<float> out(2 * 100, -9.0f);
  doc.generateSamples(out.data(), 100, HOST_RATE);
  for (float v : out) EXPECT_EQ(v, 0.0f) << "nothing scanned yet: silence";
  doc.generateSamples(nullptr, 100, HOST_RATE);
  doc.generateSamples(out.data(), 0, HOST_RATE);
  doc.generateSamples(out.data(), 100, 0);
  EXPECT_EQ(doc.readPosition, 0.0);

  // A steady level: one oscillator at its first table byte (above full
  // scale: the machine's limiter sees to the sum).
  glu.ram(0x0000, {0xC0});
  glu.oscillator(0, 0x00, 0, 0, 255, 0, control(IIgsSound::FreeRun, false, false));
  const float level = static_cast<float>(64 * 255 * 3 * 4.25 / (3 * 32640.0));
  for (int s = 0; s < 3; ++s) doc.scan();
  doc.generateSamples(out.data(), 100, HOST_RATE);
  for (float v : out) EXPECT_FLOAT_EQ(v, level) << "the first frame, then held while the ring runs dry";
  const double heldAt = doc.readPosition;
  doc.generateSamples(out.data(), 100, HOST_RATE);
  EXPECT_EQ(doc.readPosition, heldAt) << "a dry ring does not move the reader";

  // Far more scans than the ring holds: the reader skips to what is left.
  const uint64_t before = doc.outputWritten;
  for (size_t s = 0; s < 3 * IIgsSound::RING_FRAMES; ++s) doc.scan();
  const double position = doc.readPosition;
  doc.generateSamples(out.data(), 10, HOST_RATE);
  EXPECT_GE(doc.readPosition, static_cast<double>(before + 3 * IIgsSound::RING_FRAMES - (IIgsSound::RING_FRAMES - 1)));
  EXPECT_GT(doc.readPosition, position);
  EXPECT_FLOAT_EQ(out[0], level);

  // With a large backlog the reader speeds up by at most half a percent.
  const double step = doc.sampleRate() / HOST_RATE;
  const double start = doc.readPosition;
  doc.generateSamples(out.data(), 100, HOST_RATE);
  EXPECT_NEAR(doc.readPosition - start, 100 * step * 1.005, 1e-6);
}

TEST(IIgsSound, SampleScalingOfTheLastAndOtherOscillators) {
  IIgsSound doc;
  Glu glu{doc};
  glu.ram(0x0000, std::vector<uint8_t>(256, 0xFF));
  glu.oscillator(0, 0x00, 0, 0, 200, 0, control(IIgsSound::FreeRun, false, false));
  doc.scan();
  EXPECT_FLOAT_EQ(doc.output[0], static_cast<float>(127 * 200 * 3 * 4.25 / (3 * 32640.0)));

  glu.reg(0xE1, 0x02);  // two oscillators; 0 now has weight 1
  glu.oscillator(1, 0x00, 0, 0, 100, 0, control(IIgsSound::FreeRun, false, false));
  doc.scan();
  EXPECT_FLOAT_EQ(doc.output[2], static_cast<float>((127 * 200 + 127 * 100 * 3) * 4.25 / (4 * 32640.0)));
  doc.setOscillatorMuted(1, true);
  doc.scan();
  EXPECT_FLOAT_EQ(doc.output[4], static_cast<float>(127 * 200 * 4.25 / (4 * 32640.0)));
  EXPECT_TRUE(doc.oscillatorMuted(1));
  EXPECT_FALSE(doc.oscillatorMuted(40));
  doc.reset();
  EXPECT_TRUE(doc.oscillatorMuted(1)) << "reset keeps the inspector's mutes";
}

TEST(IIgsSound, OneShotHaltsAtTheEndAndRaisesItsInterrupt) {
  IIgsSound doc;
  Glu glu{doc};
  glu.ram(0x2000, std::vector<uint8_t>(256, 0x90));
  glu.reg(0xE1, 0x0A);  // six oscillators
  for (int n = 0; n < 6; ++n) glu.reg(static_cast<uint8_t>(0xA0 + n), IIgsSound::CTRL_HALT);
  glu.oscillator(5, 0x20, 0, 0, 255, 16 * 512, control(IIgsSound::OneShot, false, true));

  for (int s = 0; s < 16; ++s) doc.scan();
  EXPECT_FALSE(doc.oscillatorHalted(5)) << "position 240 after 16 scans";
  EXPECT_FALSE(doc.interruptPending());
  doc.scan();
  EXPECT_TRUE(doc.oscillatorHalted(5)) << "position 256 passes the end";
  EXPECT_TRUE(doc.interruptPending());
  for (int s = 0; s < 10; ++s) doc.scan();

  const uint8_t latch = doc.gluData;
  EXPECT_EQ(glu.readInterrupt(), latch) << "the first read returns the previous latch";
  EXPECT_EQ(doc.readData(), (5 << 1) | 0x41);
  EXPECT_FALSE(doc.interruptPending());
  EXPECT_EQ(doc.readData(), (5 << 1) | 0xC1) << "nothing further pending";
  EXPECT_EQ(doc.docRegister(0xE0), (5 << 1) | 0xC1);
}

TEST(IIgsSound, MaskedEndIsRememberedUntilEnabled) {
  IIgsSound doc;
  Glu glu{doc};
  glu.ram(0x0000, std::vector<uint8_t>(256, 0x90));
  glu.oscillator(0, 0x00, 0, 0, 255, 0xFF00, control(IIgsSound::OneShot, false, false));
  for (int s = 0; s < 3; ++s) doc.scan();  // positions 0, 127, 255
  ASSERT_TRUE(doc.oscillatorHalted(0));
  EXPECT_FALSE(doc.interruptPending());
  EXPECT_TRUE(doc.oscillators[0].pendingWhileMasked);
  // Enabling interrupts while staying halted raises it at once.
  glu.reg(0xA0, control(IIgsSound::OneShot, true, true));
  EXPECT_TRUE(doc.interruptPending());

  IIgsSound other;
  Glu glu2{other};
  glu2.ram(0x0000, std::vector<uint8_t>(256, 0x90));
  glu2.oscillator(0, 0x00, 0, 0, 255, 0xFF00, control(IIgsSound::OneShot, false, false));
  for (int s = 0; s < 3; ++s) other.scan();
  // A write that restarts it forgets the end.
  glu2.reg(0xA0, control(IIgsSound::OneShot, false, true));
  EXPECT_FALSE(other.interruptPending());
  EXPECT_FALSE(other.oscillators[0].pendingWhileMasked);
  EXPECT_EQ(other.oscillators[0].accumulator, 0u);
}

TEST(IIgsSound, SwapModeHandsOverToThePartner) {
  IIgsSound doc;
  Glu glu{doc};
  glu.ram(0x0000, std::vector<uint8_t>(256, 0xA0));
  glu.ram(0x0100, std::vector<uint8_t>(256, 0x60));
  glu.reg(0xE1, 0x02);
  glu.oscillator(1, 0x01, 0, 0, 255, 0xFF00, control(IIgsSound::Swap, true, true));
  glu.oscillator(0, 0x00, 0, 0, 255, 0xFF00, control(IIgsSound::Swap, false, true));

  std::vector<int> sounding;  // which oscillator the scan read from, by its data
  for (int s = 0; s < 9; ++s) {
    doc.scan();
    sounding.push_back(doc.output[2 * s] > 0 ? 0 : doc.output[2 * s] < 0 ? 1 : -1);
  }
  // Oscillator 0 reads positions 0 and 127 and ends at 255, where 1 starts
  // in the same scan (and, weighing three times as the last, outweighs it);
  // 1 ends in its third scan and 0 takes over from the next.
  const std::vector<int> expected = {0, 0, 1, 1, 1, 0, 0, 1, 1};
  EXPECT_EQ(sounding, expected);
  const uint8_t latch = doc.gluData;
  EXPECT_EQ(glu.readInterrupt(), latch);
  EXPECT_EQ(doc.readData(), 0x41) << "oscillator 0 ended first";
  EXPECT_EQ(doc.readData(), 0x43) << "then oscillator 1; 0's second end collapsed into its first";
  EXPECT_EQ(doc.readData(), 0xC3);
}

TEST(IIgsSound, ModesAtTheEndOfTheTable) {
  struct Case {
    const char* name;
    int oscillator;
    IIgsSound::Mode mode;
    IIgsSound::Mode partnerMode;
    int zeroAt;  // table position holding 0, or -1
    bool haltedAfter;
    bool partnerHaltedAfter;
    uint32_t accumulatorAfter;  // of the oscillator, after the end scan
  };
  // 256-byte tables, resolution 0, 127.5 positions a scan: the scans read
  // positions 0, 127 and 255, which ends the table. The partner starts
  // halted.
  const uint32_t ended = 3 * 0xFF00;
  const uint32_t wrapped = ended - 255 * 512;
  const Case cases[] = {
      {"free-run wraps", 0, IIgsSound::FreeRun, IIgsSound::FreeRun, -1, false, true, wrapped},
      {"one-shot halts", 0, IIgsSound::OneShot, IIgsSound::FreeRun, -1, true, true, ended},
      {"sync wraps", 0, IIgsSound::SyncAM, IIgsSound::FreeRun, -1, false, true, wrapped},
      {"swap hands over", 0, IIgsSound::Swap, IIgsSound::Swap, -1, true, false, ended},
      {"odd swap hands back", 1, IIgsSound::Swap, IIgsSound::Swap, -1, true, false, ended},
      {"zero halts free-run", 0, IIgsSound::FreeRun, IIgsSound::FreeRun, 127, true, true, 2 * 0xFF00},
      {"zero halts sync", 0, IIgsSound::SyncAM, IIgsSound::FreeRun, 127, true, true, 2 * 0xFF00},
      {"one-shot beside a swap partner goes on", 0, IIgsSound::OneShot, IIgsSound::Swap, -1, false, true, wrapped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IIgsSound doc;
    Glu glu{doc};
    std::vector<uint8_t> table(256, 0x90);
    if (c.zeroAt >= 0) table[static_cast<size_t>(c.zeroAt)] = 0;
    glu.ram(0x0000, table);
    glu.reg(0xE1, 0x02);
    const int partner = c.oscillator ^ 1;
    glu.oscillator(partner, 0x00, 0, 0, 100, 0xFF00, control(c.partnerMode, true, false));
    glu.oscillator(c.oscillator, 0x00, 0, 0, 100, 0xFF00, control(c.mode, false, true));
    for (int s = 0; s < 3; ++s) doc.scan();
    EXPECT_EQ(doc.oscillatorHalted(c.oscillator), c.haltedAfter);
    EXPECT_EQ(doc.oscillatorHalted(partner), c.partnerHaltedAfter);
    EXPECT_EQ(doc.oscillators[c.oscillator].accumulator, c.accumulatorAfter);
    EXPECT_TRUE(doc.interruptPending()) << "every end or zero raises an enabled interrupt";
  }
}

TEST(IIgsSound, SyncResetsThePartnerAndAmplitudeModulationSetsItsVolume) {
  IIgsSound doc;
  Glu glu{doc};
  std::vector<uint8_t> ramp(256);
  for (int i = 0; i < 256; ++i) ramp[i] = static_cast<uint8_t>(i | 1);
  glu.ram(0x0000, ramp);
  glu.reg(0xE1, 0x04);  // three oscillators
  glu.oscillator(2, 0x00, 0, 0, 10, 0, control(IIgsSound::FreeRun, false, false));
  glu.oscillator(1, 0x00, 0, 0, 255, 7 * 512, control(IIgsSound::SyncAM, false, false));
  glu.oscillator(0, 0x00, 0, 0, 255, 0xFF00, control(IIgsSound::SyncAM, false, false));

  doc.scan();
  EXPECT_EQ(doc.oscillators[2].volume, 0x01) << "oscillator 1 read position 0";
  doc.scan();
  EXPECT_EQ(doc.oscillators[2].volume, 0x07);
  // Oscillator 2 plays position 0 (value 1) at the volume 7 handed to it in
  // the same scan; oscillator 1 adds nothing.
  const float expectedSecond = static_cast<float>(((127 - 128) * 255 + (1 - 128) * 7 * 3) * 4.25 / (5 * 32640.0));
  EXPECT_FLOAT_EQ(doc.output[2], expectedSecond);
  doc.scan();  // oscillator 0 reaches its end: hard sync of 1, which reads position 0 again
  EXPECT_FALSE(doc.oscillatorHalted(0));
  EXPECT_EQ(doc.oscillators[1].accumulator, 7u * 512);
  EXPECT_EQ(doc.oscillators[2].volume, 0x01);
}

TEST(IIgsSound, GluAutoIncrementAndLateReads) {
  IIgsSound doc;
  Glu glu{doc};
  glu.ram(0xFFFE, {1, 2, 3, 4});
  EXPECT_EQ(doc.soundRam[0xFFFE], 1);
  EXPECT_EQ(doc.soundRam[0xFFFF], 2);
  EXPECT_EQ(doc.soundRam[0x0000], 3) << "the address wraps";
  EXPECT_EQ(doc.soundRam[0x0001], 4);
  EXPECT_EQ(doc.gluAddress, 0x0002);

  doc.writeAddressLow(0xFE);
  doc.writeAddressHigh(0xFF);
  const uint8_t latch = doc.gluData;
  EXPECT_EQ(doc.readData(), latch);
  EXPECT_EQ(doc.readData(), 1);
  EXPECT_EQ(doc.readData(), 2);
  EXPECT_EQ(doc.readData(), 3);
  EXPECT_EQ(doc.gluAddress, 0x0002);

  // Register mode drops the high byte and walks the registers.
  doc.writeControl(IIgsSound::GLU_AUTO_INCREMENT | 0x0F);
  EXPECT_EQ(doc.gluAddress, 0x0002);
  EXPECT_EQ(doc.gluControl & IIgsSound::GLU_VOLUME, 0x0F);
  doc.writeAddressHigh(0x12);
  EXPECT_EQ(doc.gluAddress, 0x0002) << "no high byte in register mode";
  doc.writeAddressLow(0x40);
  for (uint8_t v : {11, 22, 33}) doc.writeData(v);
  EXPECT_EQ(doc.oscillators[0].volume, 11);
  EXPECT_EQ(doc.oscillators[2].volume, 33);
  doc.writeAddressLow(0x40);
  doc.readData();
  EXPECT_EQ(doc.readData(), 11);
  EXPECT_EQ(doc.readData(), 22);
  doc.writeControl(0x80 | IIgsSound::GLU_RAM);
  EXPECT_EQ(doc.gluControl, IIgsSound::GLU_RAM) << "busy bit reads 0";
}

TEST(IIgsSound, RegistersRateAndInspectorViews) {
  IIgsSound doc;
  Glu glu{doc};
  glu.reg(0xE1, 0x3E);
  EXPECT_EQ(doc.enabledCount, 32);
  EXPECT_NEAR(doc.sampleRate(), 26320.18, 0.01);
  glu.reg(0xE1, 0x00);
  EXPECT_EQ(doc.enabledCount, 1);
  EXPECT_NEAR(doc.sampleRate(), 298295.42, 0.01);

  glu.reg(0xC7, 0x40 | (5 << 3) | 3);
  glu.reg(0x87, 0x12);
  EXPECT_EQ(doc.oscillators[7].tableBase, 0x11200u);
  EXPECT_EQ(doc.docRegister(0xC7), 0x40 | (5 << 3) | 3);
  EXPECT_EQ(doc.docRegister(0x87), 0x12);
  glu.reg(0x27, 0xAB);
  glu.reg(0x07, 0xCD);
  glu.reg(0x47, 0x99);
  glu.reg(0x67, 0x55);  // data register: not writable
  EXPECT_EQ(doc.docRegister(0x67), 0x80);
  EXPECT_EQ(doc.docRegister(0xE5), 0);
  EXPECT_EQ(doc.docRegister(0xE1), 0x00);
  const auto view = doc.oscillator(7);
  EXPECT_EQ(view[0], 0xABCDu | (0x99ull << 16) | (0x12ull << 24) | (0x00ull << 32) | (0x6Bull << 40));
  EXPECT_EQ(view[1], 0x80ull << 32);
  EXPECT_EQ(doc.oscillator(32)[1], 0x80ull << 32);
  EXPECT_TRUE(doc.oscillatorHalted(99));

  // Entries of oscillators beyond the scanned count wait in the queue.
  doc.oscillators[3].queued = true;
  doc.interruptQueue[0] = 3;
  doc.interruptQueueLength = 1;
  EXPECT_FALSE(doc.interruptPending());
  EXPECT_EQ(doc.readDocRegister(0xE0), 0xFF);
  glu.reg(0xE1, 0x06);
  EXPECT_TRUE(doc.interruptPending());
  EXPECT_EQ(doc.docRegister(0xE0), 0xFF) << "peek pops nothing";
  EXPECT_EQ(doc.readDocRegister(0xE0), (3 << 1) | 0x41);
}

// A busy chip: every mode at once, interrupts queued and remembered.
void busy(IIgsSound& doc) {
  Glu glu{doc};
  std::vector<uint8_t> wave(1024);
  for (size_t i = 0; i < wave.size(); ++i) wave[i] = static_cast<uint8_t>(128 + 100 * std::sin(i * 0.05)) | 1;
  glu.ram(0x4000, wave);
  glu.reg(0xE1, 0x0E);  // eight oscillators
  glu.oscillator(0, 0x40, 2, 2, 200, 0x0333, control(IIgsSound::FreeRun, false, true));
  glu.oscillator(1, 0x40, 2, 1, 150, 0x0123, control(IIgsSound::OneShot, false, false));
  glu.oscillator(3, 0x40, 0, 0, 90, 0x0800, control(IIgsSound::SyncAM, false, false));
  glu.oscillator(4, 0x40, 1, 0, 180, 0x0700, control(IIgsSound::FreeRun, false, false));
  glu.oscillator(7, 0x41, 0, 3, 120, 0x0900, control(IIgsSound::Swap, true, true));
  glu.oscillator(6, 0x40, 0, 3, 120, 0x1100, control(IIgsSound::Swap, false, true));
  glu.oscillator(5, 0x40, 0, 0, 60, 0x2000, control(IIgsSound::OneShot, false, true));
}

struct Saved {
  std::vector<uint8_t> chip, interrupts;
};
Saved save(const IIgsSound& doc) {
  Saved s;
  StateWriter chip(s.chip);
  doc.serialize(chip);
  StateWriter interrupts(s.interrupts);
  doc.serializeInterrupts(interrupts);
  return s;
}

TEST(IIgsSound, SaveLoadRunsSideBySide) {
  IIgsSound original;
  busy(original);
  original.setOscillatorMuted(4, true);
  play(original, 3);
  original.advance(3);  // leave a part-scan in the clock
  ASSERT_TRUE(original.interruptPending());
  ASSERT_TRUE(original.oscillators[1].pendingWhileMasked);

  const Saved saved = save(original);
  ASSERT_EQ(saved.chip.size(), IIgsSound::STATE_SIZE);
  IIgsSound copy;
  copy.setOscillatorMuted(4, true);
  StateReader chip(saved.chip);
  StateReader interrupts(saved.interrupts);
  ASSERT_TRUE(copy.deserialize(chip));
  ASSERT_TRUE(copy.deserializeInterrupts(interrupts));
  EXPECT_EQ(save(copy).chip, saved.chip);
  EXPECT_EQ(save(copy).interrupts, saved.interrupts);
  EXPECT_EQ(copy.outputWritten, 0u);

  const uint64_t base = original.outputWritten;
  Glu a{original}, b{copy};
  for (int step = 0; step < 200; ++step) {
    SCOPED_TRACE(step);
    original.advance(37);
    copy.advance(37);
    if (step == 50)
      for (Glu* g : {&a, &b}) g->reg(0xA1, control(IIgsSound::OneShot, false, true));
    if (step % 20 == 0) {
      EXPECT_EQ(a.readInterrupt(), b.readInterrupt());
    }
    EXPECT_EQ(original.interruptPending(), copy.interruptPending());
  }
  ASSERT_EQ(original.outputWritten - base, copy.outputWritten);
  for (uint64_t i = 0; i < copy.outputWritten; ++i)
    ASSERT_EQ(original.output[2 * ((base + i) % IIgsSound::RING_FRAMES)], copy.output[2 * i]) << i;
  for (int r = 0; r < 0xE2; ++r)
    EXPECT_EQ(original.docRegister(static_cast<uint8_t>(r)), copy.docRegister(static_cast<uint8_t>(r))) << r;
}

// The machine banks cycles with advanceLazily(); the chip must look exactly as
// if it had been advanced every step: the interrupt line in the same step,
// the same samples, the same saved state. First a swap pair whose halted
// half alone may interrupt, then random register traffic.
TEST(IIgsSound, LazyStepsMatchEveryStep) {
  IIgsSound eager;
  IIgsSound lazy;
  Glu e{eager};
  Glu l{lazy};
  std::vector<uint8_t> wave(1024);
  for (size_t i = 0; i < wave.size(); ++i) wave[i] = static_cast<uint8_t>(128 + 100 * std::sin(i * 0.05)) | 1;
  std::vector<uint8_t> gap(256, 0x90);
  gap[200] = 0x00;  // a zero byte ends the oscillator early
  for (Glu* g : {&e, &l}) {
    g->ram(0x4000, wave);
    g->ram(0x5000, gap);
    g->reg(0xE1, 0x0E);  // eight oscillators
    g->oscillator(3, 0x41, 0, 0, 90, 0x0400, control(IIgsSound::Swap, true, true));
    g->oscillator(2, 0x40, 0, 0, 80, 0x0200, control(IIgsSound::Swap, false, false));
  }
  uint32_t seed = 2024;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  int rises = 0;
  int bankedSteps = 0;
  bool line = false;
  std::vector<float> eagerOut(2 * CHUNK_FRAMES);
  std::vector<float> lazyOut(2 * CHUNK_FRAMES);
  for (int step = 0; step < 40000; ++step) {
    SCOPED_TRACE(step);
    const uint32_t cycles = next() % 41;
    eager.advance(cycles);
    lazy.advanceLazily(cycles);
    if (lazy.pendingCycles() != 0) ++bankedSteps;
    ASSERT_EQ(eager.interruptPending(), lazy.interruptPending());
    if (eager.interruptPending() && !line) ++rises;
    line = eager.interruptPending();
    const uint32_t r = next() % 1000;
    if (step >= 2000 && r < 8) {
      const int n = static_cast<int>(next() % 8);
      const uint8_t pages[] = {0x40, 0x41, 0x50};
      const uint8_t page = pages[next() % 3];
      const int size = page == 0x50 ? 0 : static_cast<int>(next() % 3);
      const int resolution = static_cast<int>(next() % 8);
      const auto volume = static_cast<uint8_t>(next());
      const auto frequency = static_cast<uint16_t>(0x100 + next() % 0x3000);
      const auto mode = static_cast<IIgsSound::Mode>(next() % 4);
      const bool halted = next() % 3 == 0;
      const bool interrupts = next() % 2 == 0;
      for (Glu* g : {&e, &l}) g->oscillator(n, page, size, resolution, volume, frequency, control(mode, halted, interrupts));
    } else if (r < 14) {
      ASSERT_EQ(e.readInterrupt(), l.readInterrupt());
    } else if (step >= 2000 && r < 15) {
      const auto enable = static_cast<uint8_t>(2 * (1 + next() % 7));
      for (Glu* g : {&e, &l}) g->reg(0xE1, enable);
    } else if (r < 16) {
      const int n = static_cast<int>(next() % 8);
      const bool muted = next() % 2 == 0;
      eager.setOscillatorMuted(n, muted);
      lazy.setOscillatorMuted(n, muted);
    } else if (step >= 2000 && r < 20) {
      // A sample of a playing wave rewritten, a zero now and then: a wave
      // may end sooner or later than it would have.
      const auto address = static_cast<uint16_t>(next() % 2 == 0 ? 0x4000 + next() % 0x400 : 0x5000 + next() % 0x100);
      const auto value = static_cast<uint8_t>(next() % 3 == 0 ? 0 : next() | 1);
      for (Glu* g : {&e, &l}) g->ram(address, {value});
    }
    if (step % 1000 == 999) {
      eager.generateSamples(eagerOut.data(), CHUNK_FRAMES, HOST_RATE);
      lazy.generateSamples(lazyOut.data(), CHUNK_FRAMES, HOST_RATE);
      ASSERT_EQ(eagerOut, lazyOut);
      ASSERT_EQ(eager.outputWritten, lazy.outputWritten);
      lazy.catchUp();
      ASSERT_EQ(save(eager).chip, save(lazy).chip);
      ASSERT_EQ(save(eager).interrupts, save(lazy).interrupts);
    }
  }
  EXPECT_GT(rises, 50);
  EXPECT_GT(bankedSteps, 5000) << "the lazy chip never banked cycles";
}

// A zero written into a wave as it plays ends the oscillator when its
// position gets there, not later: the lazy chip, which foresaw the end of
// the wave before the write, raises the interrupt at the same step as one
// brought up to date after every step. A zero behind the position or
// stepped over changes nothing.
TEST(IIgsSound, ZeroWrittenIntoAPlayingWaveEndsItOnTime) {
  struct Case {
    int ahead;           // positions past the one playing
    uint16_t frequency;  // 0x200 moves one position a scan
    int writeAt;         // the step, well before the wave ends by itself
  };
  for (const Case c : {Case{1, 0x0100, 150}, Case{6, 0x0100, 150}, Case{90, 0x0100, 150}, Case{-3, 0x0100, 150},
                       Case{6, 0x00C0, 150}, Case{7, 0x0A00, 20}}) {
    SCOPED_TRACE(c.ahead);
    SCOPED_TRACE(c.frequency);
    IIgsSound eager;
    IIgsSound lazy;
    Glu e{eager};
    Glu l{lazy};
    for (Glu* g : {&e, &l}) {
      g->ram(0x5000, std::vector<uint8_t>(256, 0x90));
      g->reg(0xE1, 0x02);  // two oscillators
      g->reg(0xA1, IIgsSound::CTRL_HALT);
      g->oscillator(0, 0x50, 0, 0, 200, c.frequency, control(IIgsSound::OneShot, false, true));
    }
    int risenAt = -1;
    for (int step = 0; step < 2000; ++step) {
      SCOPED_TRACE(step);
      eager.advance(4);
      lazy.advanceLazily(4);
      ASSERT_EQ(eager.interruptPending(), lazy.interruptPending());
      if (eager.interruptPending() && risenAt < 0) risenAt = step;
      if (step == c.writeAt) {
        const int position = static_cast<int>(eager.oscillators[0].accumulator >> 9);
        const auto at = static_cast<uint16_t>(0x5000 + position + c.ahead);
        for (Glu* g : {&e, &l}) g->ram(at, {0x00});
      }
    }
    EXPECT_GT(risenAt, c.writeAt);
  }
}

// With every scanned oscillator halted a scan leaves a zero and nothing else:
// a short stretch overwrites just its frames of the ring, a long one all of
// it, and the count of scans follows the clock.
TEST(IIgsSound, HaltedScansLeaveZerosInTheRing) {
  for (const uint32_t cycles : {1000u, 600000u}) {
    SCOPED_TRACE(cycles);
    IIgsSound doc;
    busy(doc);
    for (int i = 0; i < 40; ++i) doc.advance(20000);  // the whole ring holds sound
    Glu glu{doc};
    for (int n = 0; n < 8; ++n) glu.reg(static_cast<uint8_t>(0xA0 + n), control(IIgsSound::FreeRun, true, false));
    const std::vector<float> before = doc.output;
    const uint64_t written = doc.outputWritten;
    const double period = (doc.enabledCount + 2) * 8;
    const auto scans = static_cast<uint64_t>((doc.clockAccumulator + 7.0 * cycles) / period);
    doc.advance(cycles);
    ASSERT_EQ(doc.outputWritten - written, scans);
    size_t zeros = 0;
    size_t kept = 0;
    for (uint64_t f = 0; f < IIgsSound::RING_FRAMES; ++f) {
      const size_t at = 2 * ((written + f) % IIgsSound::RING_FRAMES);
      if (f < scans) {
        zeros += doc.output[at] == 0.0f && doc.output[at + 1] == 0.0f;
      } else {
        kept += doc.output[at] == before[at] && doc.output[at + 1] == before[at + 1];
      }
    }
    const uint64_t overwritten = std::min<uint64_t>(scans, IIgsSound::RING_FRAMES);
    EXPECT_EQ(zeros, overwritten);
    EXPECT_EQ(kept, IIgsSound::RING_FRAMES - overwritten);
  }
}

TEST(IIgsSound, InterruptQueueSection) {
  std::vector<uint8_t> bytes = {4, 0x25, 3, 5, 3};  // 0x25 is oscillator 5
  StateWriter(bytes).u32(0x80000001u);
  IIgsSound doc;
  StateReader reader(bytes);
  ASSERT_TRUE(doc.deserializeInterrupts(reader));
  EXPECT_EQ(doc.interruptQueueLength, 2) << "duplicates collapse";
  EXPECT_EQ(doc.interruptQueue[0], 5);
  EXPECT_EQ(doc.interruptQueue[1], 3);
  EXPECT_TRUE(doc.oscillators[5].queued);
  EXPECT_TRUE(doc.oscillators[0].pendingWhileMasked);
  EXPECT_TRUE(doc.oscillators[31].pendingWhileMasked);
  EXPECT_FALSE(doc.oscillators[1].pendingWhileMasked);

  std::vector<uint8_t> tooMany(1 + 33 + 4, 1);
  tooMany[0] = 33;
  for (const std::vector<uint8_t>* bad : {&tooMany}) {
    StateReader r(*bad);
    EXPECT_FALSE(doc.deserializeInterrupts(r));
  }
  for (size_t length = 0; length < bytes.size(); ++length) {
    StateReader r(bytes.data(), length);
    EXPECT_FALSE(doc.deserializeInterrupts(r)) << length;
  }
  EXPECT_EQ(doc.interruptQueueLength, 2) << "refused sections change nothing";
  EXPECT_TRUE(doc.oscillators[31].pendingWhileMasked);
}

TEST(IIgsSound, TruncatedOrImpossibleStatesAreRefusedWithoutChange) {
  IIgsSound source;
  busy(source);
  const std::vector<uint8_t> bytes = save(source).chip;

  IIgsSound target;
  busy(target);
  play(target, 1);
  const Saved before = save(target);
  const uint64_t writtenBefore = target.outputWritten;
  auto unchanged = [&] {
    const Saved now = save(target);
    return now.chip == before.chip && now.interrupts == before.interrupts && target.outputWritten == writtenBefore;
  };

  for (size_t length : {size_t{0}, size_t{100}, size_t{512}, size_t{518 + 1000}, bytes.size() - 1}) {
    StateReader reader(bytes.data(), length);
    EXPECT_FALSE(target.deserialize(reader)) << length;
    EXPECT_TRUE(unchanged()) << length;
  }

  struct Corruption {
    const char* what;
    size_t offset;
    int width;
    uint64_t value;
  };
  const size_t clockAt = IIgsSound::STATE_SIZE - 8;
  const Corruption corruptions[] = {
      {"table size", 3 * 16 + 8, 1, 8},
      {"resolution", 31 * 16 + 9, 1, 9},
      {"table base past 17 bits", 0 * 16 + 3, 4, 0x20000},
      {"table base low bits", 6 * 16 + 3, 4, 0x00001},
      {"no oscillators", 512, 4, 0},
      {"33 oscillators", 512, 4, 33},
      {"clock not a number", clockAt, 8, std::bit_cast<uint64_t>(std::nan(""))},
      {"clock backlog", clockAt, 8, std::bit_cast<uint64_t>(1e300)},
      {"negative clock", clockAt, 8, std::bit_cast<uint64_t>(-1.0)},
  };
  for (const Corruption& c : corruptions) {
    std::vector<uint8_t> bad = bytes;
    for (int i = 0; i < c.width; ++i) bad[c.offset + static_cast<size_t>(i)] = static_cast<uint8_t>(c.value >> (8 * i));
    StateReader reader(bad);
    EXPECT_FALSE(target.deserialize(reader)) << c.what;
    EXPECT_TRUE(unchanged()) << c.what;
  }
}

}  // namespace
}  // namespace k7m::iigs
