// Damaged save-state sections: each chip either refuses one or takes it and
// then runs without reaching outside itself (run under the sanitizers).
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "core/iigs/iigs_adb.h"
#include "core/iigs/iigs_clock.h"
#include "core/iigs/iigs_scc.h"
#include "core/iigs/iigs_sound.h"

namespace k7m::iigs {
namespace {

// Number of damaged copies tried per chip, and the bound the accepted count must stay below.
constexpr int ROUNDS = 400;

template <typename Chip>
std::vector<uint8_t> stateOf(const Chip& chip) {
  std::vector<uint8_t> bytes;
  StateWriter writer(bytes);
  chip.serialize(writer);
  return bytes;
}

// A copy of the state with a few bytes replaced, or cut short.
std::vector<uint8_t> damaged(std::vector<uint8_t> bytes, std::mt19937& random) {
  // With no bytes, size() - 1 would wrap to a huge upper bound for the distribution.
  if (bytes.empty()) return bytes;
  std::uniform_int_distribution<size_t> at(0, bytes.size() - 1);
  // Kind 0 cuts the state short, kind 1 writes $FF bytes to push fields past their ranges, and
  // kinds 2 and 3 write random bytes.
  const int kind = static_cast<int>(random() % 4);
  if (kind == 0) {
    // The new length is at most size - 1, so a cut state lacks at least its last byte.
    bytes.resize(at(random));
  } else {
    const int count = 1 + static_cast<int>(random() % 8);
    // Offsets may repeat and a random byte may equal the old one, so a damaged copy can still be a
    // valid state.
    for (int i = 0; i < count; ++i) bytes[at(random)] = static_cast<uint8_t>(kind == 1 ? 0xFF : random());
  }
  return bytes;
}

// Damages one good state over and over and loads it into a newly prepared chip each round. A
// refusal must leave the chip's serialized state as it was; an accepted state is run by exercise,
// where the sanitizers watch for bad accesses. The fixed seed makes a failing round repeatable
// with the same standard library.
template <typename Chip, typename Prepare, typename Exercise>
void fuzz(Prepare prepare, Exercise exercise, uint32_t seed) {
  Chip source;
  prepare(source);
  const std::vector<uint8_t> good = stateOf(source);
  std::mt19937 random(seed);
  int accepted = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    const std::vector<uint8_t> bytes = damaged(good, random);
    Chip chip;
    prepare(chip);
    // Taken from this chip rather than from good, because two default-built clocks can start at
    // different host seconds.
    const std::vector<uint8_t> before = stateOf(chip);
    StateReader reader(bytes);
    if (chip.deserialize(reader)) {
      ++accepted;
      exercise(chip);
    } else {
      EXPECT_EQ(stateOf(chip), before) << "round " << round;
    }
  }
  // Both outcomes have to occur, or one branch of the loop went untested.
  EXPECT_GT(accepted, 0);
  EXPECT_LT(accepted, ROUNDS);
}

TEST(IIgsChipStates, DamagedAdbStates) {
  fuzz<IIgsADB>(
      [](IIgsADB& adb) {
        adb.keyQueue = {1, 2, 3};
        adb.queueMouse(5, -5);
        // Command $07 is followed by only one of its parameter bytes, so the state is saved in the
        // middle of a command.
        adb.writeCommand(0x07);
        adb.writeCommand(0x01);
      },
      [](IIgsADB& adb) {
        for (int i = 0; i < 40; ++i) {
          adb.writeCommand(static_cast<uint8_t>(i * 37));
          adb.readData();
          adb.readMouseData();
          adb.readStatus();
          adb.interruptPending();
        }
      },
      1);
}

TEST(IIgsChipStates, DamagedClockStates) {
  fuzz<IIgsClock>(
      [](IIgsClock& clock) {
        // An extended read command without its address byte leaves the clock halfway through a
        // selection.
        clock.data = 0xB8;
        clock.writeControl(0xA0);
      },
      [](IIgsClock& clock) {
        for (int i = 0; i < 40; ++i) {
          clock.data = static_cast<uint8_t>(i * 53);
          // Alternates $A0, a write strobe, with $E0, a read strobe, so a loaded state meets both
          // directions.
          clock.writeControl(static_cast<uint8_t>(0xA0 | ((i & 1) << 6)));
        }
      },
      2);
}

TEST(IIgsChipStates, DamagedSerialStates) {
  fuzz<IIgsSCC>(
      [](IIgsSCC& scc) {
        scc.writeRegister(0, 3, 0xC1);
        scc.writeRegister(0, 14, 0x11);
        scc.writeData(0, 'a');
        scc.writeData(0, 'b');
        scc.advance(5);
      },
      [](IIgsSCC& scc) {
        for (int i = 0; i < 40; ++i) {
          // The steps grow from 0 to 39 * 97 = 3783, which covers no time passing as well as long
          // jumps.
          scc.advance(static_cast<uint32_t>(i * 97));
          for (int offset = 0; offset < 4; ++offset) {
            scc.read(offset);
            scc.peek(offset);
          }
          scc.receiveByte(i & 1, static_cast<uint8_t>(i));
          scc.interruptPending();
        }
      },
      3);
}

TEST(IIgsChipStates, DamagedSoundStates) {
  fuzz<IIgsSound>(
      [](IIgsSound& doc) {
        // $0E enables eight oscillators, as many as the loop below sets up.
        doc.writeDocRegister(0xE1, 0x0E);
        for (uint8_t n = 0; n < 8; ++n) {
          doc.writeDocRegister(static_cast<uint8_t>(0x20 + n), static_cast<uint8_t>(n + 1));
          doc.writeDocRegister(static_cast<uint8_t>(0x40 + n), 0x80);
          doc.writeDocRegister(static_cast<uint8_t>(0xC0 + n), static_cast<uint8_t>(n * 9));
          // Bit 0 stays clear so the oscillator runs, bits 1 and 2 go through the four modes, and
          // bit 3 enables its interrupt. For n = 5 the value is $0A.
          doc.writeDocRegister(static_cast<uint8_t>(0xA0 + n), static_cast<uint8_t>((n % 4) << 1 | 0x08));
        }
        // A zero sample halts a DOC oscillator; setting bit 0 keeps the waves free of them.
        for (size_t i = 0; i < doc.soundRam.size(); ++i) doc.soundRam[i] = static_cast<uint8_t>(i | 1);
        doc.advance(1000);
      },
      [](IIgsSound& doc) {
        std::vector<float> out(2 * 64);
        for (int i = 0; i < 20; ++i) {
          doc.advance(257);
          doc.generateSamples(out.data(), 64, 48000);
          doc.readDocRegister(0xE0);
          doc.readData();
        }
      },
      4);

  // The interrupt queue is read by its own call, so it gets purely random input of 0 to 47 bytes.
  // One chip serves all rounds, and an accepted queue must hold only valid oscillator numbers
  // before register $E0 is read.
  std::mt19937 random(5);
  IIgsSound doc;
  for (int round = 0; round < ROUNDS; ++round) {
    std::vector<uint8_t> bytes(random() % 48);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    StateReader reader(bytes);
    if (doc.deserializeInterrupts(reader)) {
      EXPECT_LE(doc.interruptQueueLength, IIgsSound::OSCILLATORS);
      for (int i = 0; i < doc.interruptQueueLength; ++i) EXPECT_LT(doc.interruptQueue[i], IIgsSound::OSCILLATORS);
      doc.readDocRegister(0xE0);
    }
  }
}

}  // namespace
}  // namespace k7m::iigs
