// A line laid out as on the previous frame keeps its decoded pixels. These
// cases change one thing at a time between frames (memory, a switch, a
// display option) and expect the picture a fresh generator makes of the same
// screen. (No flashing characters: the two generators have seen different
// numbers of frames.)
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "core/machine_profile.h"
#include "core/mmu.h"
#include "core/video.h"

namespace {

using k7m::MMU;
using k7m::Video;
using k7m::VideoColorMode;

struct Rig {
  Rig() : mmu(k7m::APPLE_IIE_PROFILE), video(mmu) {
    mmu.hooks.currentCycle = [this] { return cycle; };
    mmu.hooks.videoSwitchChanged = [this] { video.onVideoSwitchChanged(); };
    video.currentCycle = [this] { return cycle; };
    std::vector<uint8_t> rom(8192);
    for (size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<uint8_t>((i * 7 + 3) & 0x7F);
    mmu.loadROM(nullptr, 0, rom.data(), rom.size());
  }
  void frame() {
    video.beginNewFrame(cycle);
    video.renderFrame();
    cycle += 17030;
  }
  std::vector<uint8_t> picture() const {
    return std::vector<uint8_t>(video.frontBuffer(), video.frontBuffer() + Video::FRAME_BYTES);
  }
  MMU mmu;
  Video video;
  uint64_t cycle = 0;
};

using Step = std::function<void(Rig&)>;

TEST(VideoLineReuse, EachChangeShowsAsOnAFreshGenerator) {
  const std::vector<std::pair<const char*, Step>> steps = {
      {"text",
       [](Rig& r) {
         for (int i = 0; i < 0x400; ++i) r.mmu.writeRAM(0x400 + i, static_cast<uint8_t>(i * 13 | 0x80), false);
       }},
      {"hi-res mixed",
       [](Rig& r) {
         for (int i = 0; i < 0x2000; ++i) r.mmu.writeRAM(0x2000 + i, static_cast<uint8_t>(i * 29 + 5), false);
         r.mmu.write(0xC050, 0);
         r.mmu.write(0xC053, 0);
         r.mmu.write(0xC057, 0);
       }},
      {"one byte", [](Rig& r) { r.mmu.writeRAM(0x2000 + 0x400 * 3, 0x55, false); }},
      {"ideal", [](Rig& r) { r.video.setColorMode(VideoColorMode::IdealColor); }},
      {"ideal smoothed", [](Rig& r) { r.video.setColorMode(VideoColorMode::IdealColorSmoothed); }},
      {"solid", [](Rig& r) { r.video.setColorMode(VideoColorMode::SolidColor); }},
      {"monochrome", [](Rig& r) { r.video.setColorMode(VideoColorMode::Monochrome); }},
      {"green", [](Rig& r) { r.video.greenMonochrome = true; }},
      {"composite", [](Rig& r) { r.video.setColorMode(VideoColorMode::CompositeColor); }},
      {"iigs text colours",
       [](Rig& r) {
         r.video.iigsTextColours = true;
         r.video.iigsTextForeground = 0xFF123456u;
       }},
      {"iigs text background", [](Rig& r) { r.video.iigsTextBackground = 0xFF654321u; }},
      {"lo-res", [](Rig& r) { r.mmu.write(0xC056, 0); }},
      {"full screen", [](Rig& r) { r.mmu.write(0xC052, 0); }},
      {"text again", [](Rig& r) { r.mmu.write(0xC051, 0); }},
      {"80 columns", [](Rig& r) { r.mmu.write(0xC00D, 0); }},
      {"auxiliary byte", [](Rig& r) { r.mmu.writeRAM(0x400 + 0x28 * 2 + 5, 0xC1, true); }},
      {"alternate glyph set", [](Rig& r) { r.video.alternateCharSet = true; }},
      {"main byte", [](Rig& r) { r.mmu.writeRAM(0x400 + 0x80 + 7, 0x9F, false); }},
      {"double hi-res",
       [](Rig& r) {
         for (int i = 0; i < 0x2000; ++i) r.mmu.writeRAM(0x2000 + i, static_cast<uint8_t>(i * 31 + 9), true);
         r.mmu.write(0xC050, 0);
         r.mmu.write(0xC05E, 0);
       }},
      {"double hi-res auxiliary byte", [](Rig& r) { r.mmu.writeRAM(0x2000 + 0x400 * 5 + 0x80, 0x2A, true); }},
  };
  Rig running;
  for (size_t n = 0; n < steps.size(); ++n) {
    SCOPED_TRACE(steps[n].first);
    steps[n].second(running);
    running.frame();
    running.frame();
    Rig fresh;
    for (size_t k = 0; k <= n; ++k) steps[k].second(fresh);
    fresh.frame();
    fresh.frame();
    ASSERT_EQ(running.picture(), fresh.picture());
  }
}

// Flashing characters change with the flash phase alone, memory untouched.
TEST(VideoLineReuse, FlashingTextFollowsThePhase) {
  Rig rig;
  for (int i = 0; i < 0x400; ++i) rig.mmu.writeRAM(0x400 + i, 0x41, false);
  rig.frame();
  const std::vector<uint8_t> first = rig.picture();
  int changes = 0;
  std::vector<uint8_t> last = first;
  for (int n = 0; n < 40; ++n) {
    rig.frame();
    if (rig.picture() != last) ++changes;
    last = rig.picture();
  }
  EXPECT_GE(changes, 2);
  EXPECT_NE(first, std::vector<uint8_t>(Video::FRAME_BYTES, 0));
}

// Only lines holding a flashing character follow the phase; one such
// character anywhere on a line (main or auxiliary) keeps it changing.
TEST(VideoLineReuse, OnlyLinesWithFlashingCharactersFollowThePhase) {
  struct Case {
    const char* name;
    Step setup;
    bool changes;
  };
  auto normalText = [](Rig& r, bool aux) {
    for (int i = 0; i < 0x400; ++i) r.mmu.writeRAM(0x400 + i, 0xA0, aux);
  };
  const Case cases[] = {
      {"normal text", [&](Rig& r) { normalText(r, false); }, false},
      {"one flashing character",
       [&](Rig& r) {
         normalText(r, false);
         r.mmu.writeRAM(0x400 + 0x280 + 17, 0x41, false);
       },
       true},
      {"80 columns, flashing only in auxiliary memory",
       [&](Rig& r) {
         normalText(r, false);
         normalText(r, true);
         r.mmu.write(0xC00D, 0);
         r.mmu.writeRAM(0x400 + 0x100 + 3, 0x5A, true);
       },
       true},
      {"alternate set", [&](Rig& r) {
         normalText(r, false);
         r.mmu.writeRAM(0x400 + 0x280 + 17, 0x41, false);
         r.mmu.write(0xC00F, 0);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.setup(rig);
    rig.frame();
    std::vector<uint8_t> last = rig.picture();
    int changes = 0;
    for (int n = 0; n < 40; ++n) {
      rig.frame();
      if (rig.picture() != last) ++changes;
      last = rig.picture();
    }
    if (c.changes) {
      EXPECT_GE(changes, 2);
    } else {
      EXPECT_EQ(changes, 0);
    }
  }
}

// Random writes to the display pages (flashing codes included), switch flips
// and model changes, a few frames apart: each picture equals what a fresh
// generator draws of the same memory and switches after as many frames.
TEST(VideoLineReuse, RandomChangesShowAsOnAFreshGenerator) {
  constexpr uint16_t SWITCHES[] = {0xC050, 0xC051, 0xC052, 0xC053, 0xC054, 0xC055, 0xC056, 0xC057, 0xC05E,
                                   0xC05F, 0xC00C, 0xC00D, 0xC00E, 0xC00F, 0xC000, 0xC001};
  constexpr VideoColorMode MODES[] = {VideoColorMode::CompositeColor, VideoColorMode::IdealColor,
                                      VideoColorMode::IdealColorSmoothed, VideoColorMode::SolidColor,
                                      VideoColorMode::Monochrome};
  std::mt19937 rng(4711);
  Rig running;
  std::vector<uint16_t> switchWrites;
  VideoColorMode mode = VideoColorMode::CompositeColor;
  int frames = 0;
  for (int step = 0; step < 60; ++step) {
    SCOPED_TRACE(step);
    const unsigned action = rng() % 8;
    if (action < 5) {
      // A burst of bytes in one page, anywhere along the rows.
      const bool hires = action >= 3;
      const uint16_t page = hires ? (rng() % 2 ? 0x4000 : 0x2000) : (rng() % 2 ? 0x0800 : 0x0400);
      const uint16_t size = hires ? 0x2000 : 0x0400;
      const bool aux = rng() % 2;
      for (int n = 1 + static_cast<int>(rng() % 12); n > 0; --n) {
        running.mmu.writeRAM(static_cast<uint16_t>(page + rng() % size), static_cast<uint8_t>(rng()), aux);
      }
    } else if (action < 7) {
      switchWrites.push_back(SWITCHES[rng() % std::size(SWITCHES)]);
      running.mmu.write(switchWrites.back(), 0);
    } else {
      mode = MODES[rng() % std::size(MODES)];
      running.video.setColorMode(mode);
    }
    const int count = 1 + static_cast<int>(rng() % 3);
    for (int n = 0; n < count; ++n) running.frame();
    frames += count;
    // The picture of the last two frames is checked only once the switches
    // have stood for both (the colour of a frame follows the one before).
    if (count < 2) continue;

    Rig fresh;
    for (uint32_t a = 0x0400; a < 0x6000; ++a) {
      for (bool aux : {false, true}) fresh.mmu.writeRAM(static_cast<uint16_t>(a), running.mmu.readRAM(a, aux), aux);
    }
    for (uint16_t address : switchWrites) fresh.mmu.write(address, 0);
    fresh.video.setColorMode(mode);
    for (int n = 0; n < frames; ++n) fresh.frame();
    ASSERT_EQ(running.picture(), fresh.picture());
  }
}

}  // namespace
