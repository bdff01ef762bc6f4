// Built by extra.cmake with AddressSanitizer and UBSan; not a *_test.cpp so
// the plain test build does not pick it up.
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sanitizer/common_interface_defs.h>

#include "core/machine/emulator.h"
#include "core/state_stream.h"
#include "support/emulator_helpers.h"
#include "support/testdata.h"

namespace {

using namespace k7m;

// Feeds damaged saved states to a running emulator and checks that each import either succeeds or
// changes nothing. For each model, one machine run with a disk supplies a good state, mutate()
// spoils a copy of it each round, and a second machine, kept for all the rounds, tries to load the
// result. currentCase is rewritten before each import so that a sanitizer abort can name the
// round.
char currentCase[160] = "start";
// The sanitizer's death callback takes no arguments, so the case has to come from a global.
void reportCase() { std::fprintf(stderr, "\nfuzz case: %s\n", currentCase); }

std::vector<uint8_t> save(Emulator& machine) {
  size_t length = 0;
  const uint8_t* data = machine.exportState(length);
  return std::vector<uint8_t>(data, data + length);
}

// Runs in whole blocks of 800 stereo frames, so it may pass the target: 0.01 seconds asks for
// 10,230 cycles and ends with the block that reaches them.
void run(Emulator& machine, double seconds) {
  std::vector<float> audio(800 * 2);
  const uint64_t end = machine.currentCycle() + static_cast<uint64_t>(seconds * 1023000);
  while (machine.currentCycle() < end) machine.generateStereoAudioSamples(audio.data(), 800);
}

// Damage aimed at the variable part, where lengths, keys and images live.
std::vector<uint8_t> mutate(const std::vector<uint8_t>& source, std::mt19937& rng, std::string& how) {
  std::vector<uint8_t> f = source;
  const size_t fixed = tessan::test::EMULATOR_STATE_FIXED_SIZE;
  const size_t tail = f.size() - fixed;
  switch (rng() % 5) {
    case 0:
      // The new length is 0 to size - 1, so the copy gets shorter and may end up empty.
      f.resize(rng() % f.size());
      how = "cut at " + std::to_string(f.size());
      break;
    case 1: {
      const int n = 1 + int(rng() % 16);
      // Two flips of the same bit cancel out, so a round can return an undamaged copy.
      for (int i = 0; i < n; ++i) f[fixed + rng() % tail] ^= uint8_t(1u << (rng() % 8));
      how = "bits in the sections";
      break;
    }
    case 2: {
      // Stops short of the end so that the four bytes stored here stay inside the buffer; tail
      // must be over 4.
      const size_t at = fixed + rng() % (tail - 4);
      const uint32_t values[] = {0, 1, 3, 5, 12, 280, 0x7FFFFFFF, 0xFFFFFFFF, uint32_t(rng())};
      storeLE32(f.data() + at, values[rng() % 9]);
      how = "field at " + std::to_string(at);
      break;
    }
    case 3: {
      const int n = 1 + int(rng() % 8);
      for (int i = 0; i < n; ++i) f[rng() % f.size()] = uint8_t(rng());
      how = "bytes anywhere";
      break;
    }
    default: {
      // A section's bytes shifted: one byte dropped from the middle.
      const size_t at = fixed + rng() % tail;
      f.erase(f.begin() + static_cast<std::ptrdiff_t>(at));
      how = "byte dropped at " + std::to_string(at);
      break;
    }
  }
  return f;
}

TEST(FuzzState, DamagedStatesOfRunningMachines) {
  __sanitizer_set_death_callback(reportCase);
  const auto path = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  const auto disk = tessan::test::readBytes(path);
  if (!disk) GTEST_SKIP() << "missing test material: " << path;

  for (MachineId id : {MachineId::AppleIIe, MachineId::AppleIIc, MachineId::AppleIIPlus}) {
    auto source = std::make_unique<Emulator>(id, VideoStandard::NTSC);
    source->init();
    ASSERT_TRUE(source->insertDisk(0, disk->data(), disk->size(), "master.dsk"));
    if (id != MachineId::AppleIIc) {
      source->setSlotCard(2, "ssc");
      source->setSlotCard(5, "thunderclock");
      source->setSlotCard(7, "smartport");
      source->setSlotCard(1, id == MachineId::AppleIIe ? "mouse" : "parallel");
    }
    run(*source, 1.5);
    const std::vector<uint8_t> good = save(*source);

    auto live = std::make_unique<Emulator>(id, VideoStandard::NTSC);
    live->init();
    run(*live, 0.2);
    std::vector<uint8_t> before = save(*live);
    // Seeded by model, so the same good state meets the same damage on every run.
    std::mt19937 rng(0x5A7E + static_cast<unsigned>(id));
    int loaded = 0;
    for (int round = 0; round < 1500; ++round) {
      std::string how;
      const std::vector<uint8_t> bad = mutate(good, rng, how);
      std::snprintf(currentCase, sizeof currentCase, "model %d round %d: %s", static_cast<int>(id), round, how.c_str());
      if (live->importState(bad.data(), bad.size())) {
        ++loaded;
        // Bad values may only show once the machine uses them, so an accepted state is run
        // briefly. It then becomes the baseline for later refusals.
        run(*live, 0.01);
        before = save(*live);
      } else {
        // A refused import must leave the export identical, byte for byte, to the last snapshot.
        ASSERT_EQ(save(*live), before) << currentCase;
      }
    }
    std::printf("model %d: %d of 1500 damaged states loaded whole\n", static_cast<int>(id), loaded);
  }
}

}  // namespace
