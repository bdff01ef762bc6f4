// A card on a machine clock holds elapsed cycles back and advances its
// generators by their sum; a card without a clock advances them on every
// update. Driven alike, both must give the same samples and state, bit for
// bit, in the settings where cycles are held and where they are not.
#include <bit>
#include <cstdint>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "core/cards/mockingboard_card.h"
#include "core/machine_profile.h"

namespace {

using k7m::MockingboardCard;

struct Setting {
  const char* name;
  std::function<void(MockingboardCard&)> apply;
};

void writeBoth(MockingboardCard& a, MockingboardCard& b, uint8_t offset, uint8_t value) {
  a.writeROM(offset, value);
  b.writeROM(offset, value);
}

void setRegBoth(MockingboardCard& a, MockingboardCard& b, uint8_t via, uint8_t reg, uint8_t value) {
  writeBoth(a, b, via | 1, reg);
  writeBoth(a, b, via | 0, 0x07);
  writeBoth(a, b, via | 0, 0x04);
  writeBoth(a, b, via | 1, value);
  writeBoth(a, b, via | 0, 0x06);
  writeBoth(a, b, via | 0, 0x04);
}

TEST(MockingboardHeldCycles, SameBitsAsAdvancingOnEveryUpdate) {
  const Setting settings[] = {
      {"NTSC", [](MockingboardCard&) {}},
      {"NTSC, speed 3", [](MockingboardCard& c) { c.setSpeedMultiplier(3); }},
      {"PAL", [](MockingboardCard& c) { c.setMachine(k7m::APPLE_IIE_PAL_PROFILE); }},
      {"44.1 kHz output", [](MockingboardCard& c) { c.setOutputSampleRate(44100.0); }},
  };
  for (const Setting& setting : settings) {
    SCOPED_TRACE(setting.name);
    MockingboardCard held;
    MockingboardCard plain;
    uint64_t cycle = 5000;
    held.setCycleCallback([&cycle] { return cycle; });
    for (MockingboardCard* card : {&held, &plain}) {
      card->setMachine(k7m::APPLE_IIE_PROFILE);
      setting.apply(*card);
    }
    held.update(0);
    for (uint8_t via : {uint8_t(0x00), uint8_t(0x80)}) {
      writeBoth(held, plain, via | 3, 0xFF);
      writeBoth(held, plain, via | 2, 0x07);
      writeBoth(held, plain, via | 0, 0x00);
      writeBoth(held, plain, via | 0, 0x04);
    }
    uint32_t x = 7;
    std::vector<float> a(2 * 300), b(2 * 300);
    for (int step = 0; step < 200000; ++step) {
      x = x * 1664525u + 1013904223u;
      const int cycles = 2 + static_cast<int>((x >> 28) % 6);
      cycle += static_cast<uint64_t>(cycles);
      held.update(cycles);
      plain.update(cycles);
      if (step % 5000 == 100) {
        // A tone, some noise and an envelope, then silence for a while.
        const uint8_t via = (step / 5000) % 2 ? 0x80 : 0x00;
        const bool loud = (step / 5000) % 3 != 2;
        setRegBoth(held, plain, via, 0, static_cast<uint8_t>(x >> 8));
        setRegBoth(held, plain, via, 6, static_cast<uint8_t>(x >> 16));
        setRegBoth(held, plain, via, 7, 0x30);
        setRegBoth(held, plain, via, 8, loud ? 0x0F : 0x00);
        setRegBoth(held, plain, via, 9, loud ? 0x10 : 0x00);
        setRegBoth(held, plain, via, 11, 3);
        setRegBoth(held, plain, via, 13, 0x0E);
      }
      if (step % 1000 == 999) {
        ASSERT_EQ(held.bufferedFrames(), plain.bufferedFrames()) << step;
        held.consumeStereoSamples(a.data(), 300);
        plain.consumeStereoSamples(b.data(), 300);
        for (size_t i = 0; i < a.size(); ++i) {
          ASSERT_EQ(std::bit_cast<uint32_t>(a[i]), std::bit_cast<uint32_t>(b[i])) << step << " " << i;
        }
        uint8_t sa[MockingboardCard::STATE_SIZE], sb[MockingboardCard::STATE_SIZE];
        ASSERT_EQ(held.serialize(sa, sizeof sa), plain.serialize(sb, sizeof sb));
        ASSERT_EQ(std::vector<uint8_t>(sa, sa + sizeof sa), std::vector<uint8_t>(sb, sb + sizeof sb)) << step;
        ASSERT_EQ(held.getPSG(0).getTickPhase(), plain.getPSG(0).getTickPhase()) << step;
      }
    }
  }
}

// The machine serves a clocked card only when it says it is due, and polls
// its interrupt line before every instruction: it must sound, count and
// interrupt exactly as a card served after every instruction.
TEST(MockingboardHeldCycles, ServedOnlyWhenDueMatchesServedEveryInstruction) {
  const Setting settings[] = {
      {"NTSC", [](MockingboardCard&) {}},
      {"NTSC, speed 3", [](MockingboardCard& c) { c.setSpeedMultiplier(3); }},
      {"44.1 kHz output", [](MockingboardCard& c) { c.setOutputSampleRate(44100.0); }},
  };
  for (const Setting& setting : settings) {
    SCOPED_TRACE(setting.name);
    MockingboardCard due;
    MockingboardCard every;
    uint64_t cycle = 5000;
    for (MockingboardCard* card : {&due, &every}) {
      card->setCycleCallback([&cycle] { return cycle; });
      card->setMachine(k7m::APPLE_IIE_PROFILE);
      setting.apply(*card);
    }
    uint64_t nextDue = due.catchUp(cycle);
    every.update(0);
    for (uint8_t via : {uint8_t(0x00), uint8_t(0x80)}) {
      writeBoth(due, every, via | 3, 0xFF);
      writeBoth(due, every, via | 2, 0x07);
      writeBoth(due, every, via | 0, 0x04);
    }
    // Timer 1 free-running on the first VIA, timer 2 one-shot on the second,
    // both with their interrupts enabled.
    writeBoth(due, every, 0x0B, 0x40);
    writeBoth(due, every, 0x04, 0x37);
    writeBoth(due, every, 0x05, 0x08);
    writeBoth(due, every, 0x0E, 0xC0);
    writeBoth(due, every, 0x8E, 0xA0);
    uint32_t x = 11;
    int interrupts = 0;
    std::vector<float> a(2 * 300), b(2 * 300);
    for (int step = 0; step < 120000; ++step) {
      x = x * 1664525u + 1013904223u;
      const int cycles = 2 + static_cast<int>((x >> 28) % 6);
      const bool line = due.isIRQActive();
      ASSERT_EQ(line, every.isIRQActive()) << step;
      if (line) {
        // The handler acknowledges whichever timer it finds.
        ++interrupts;
        for (uint8_t reg : {uint8_t(0x04), uint8_t(0x88)}) ASSERT_EQ(due.readROM(reg), every.readROM(reg)) << step;
      }
      cycle += static_cast<uint64_t>(cycles);
      if (cycle >= nextDue) nextDue = due.catchUp(cycle);
      every.update(cycles);
      if (step % 4000 == 100) {
        const uint8_t via = (step / 4000) % 2 ? 0x80 : 0x00;
        setRegBoth(due, every, via, 0, static_cast<uint8_t>(x >> 8));
        setRegBoth(due, every, via, 7, 0x38);
        setRegBoth(due, every, via, 8, (step / 4000) % 3 != 2 ? 0x0F : 0x00);
        writeBoth(due, every, 0x88, static_cast<uint8_t>(x >> 20));
        writeBoth(due, every, 0x89, 0x03);
      }
      if (step % 1000 == 999) {
        due.consumeStereoSamples(a.data(), 300);
        every.consumeStereoSamples(b.data(), 300);
        for (size_t i = 0; i < a.size(); ++i) {
          ASSERT_EQ(std::bit_cast<uint32_t>(a[i]), std::bit_cast<uint32_t>(b[i])) << step << " " << i;
        }
        uint8_t sa[MockingboardCard::STATE_SIZE], sb[MockingboardCard::STATE_SIZE];
        ASSERT_EQ(due.serialize(sa, sizeof sa), every.serialize(sb, sizeof sb));
        ASSERT_EQ(std::vector<uint8_t>(sa, sa + sizeof sa), std::vector<uint8_t>(sb, sb + sizeof sb)) << step;
      }
    }
    EXPECT_GT(interrupts, 100);
  }
}

}  // namespace
