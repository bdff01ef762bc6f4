// ctest-labels: real
// Forty protected originals recorded bit for bit from their floppies, booted
// as a user boots them (switched on with the disk in drive 1, nothing
// typed), their screens at 10, 20 and 30 s of machine time held against what
// a real drive shows by then. Their protections lean on the drive's timing
// (nibble counts, the turn, half and quarter tracks, long self-syncing runs,
// weak bits), so each is booted under several draws of the drive's speed
// wander: a protection a real drive passes must pass for every draw.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/disk/disk_controller.h"
#include "core/machine/emulator.h"
#include "core/video.h"
#include "support/environment_setting.h"
#include "support/screen_pictures.h"
#include "support/testdata.h"

namespace k7m {
namespace {

using tessan::test::GreyPicture;

constexpr uint64_t SECOND = 1023000;
constexpr int SECONDS[3] = {10, 20, 30};

// A picture that changes by itself may be caught in another phase.
struct Moving {
  int seconds;
  const char* why;
};

struct Original {
  const char* name;
  std::vector<Moving> moving = {};
  // Why the model's screen is not held against the IIe's (nullptr: it is).
  const char* notOnIIc = nullptr;
  const char* notOnIIPlus = nullptr;
  // Draws it has failed under on the model, booted besides the model's own.
  std::vector<uint32_t> iieDraws = {};
  std::vector<uint32_t> iicDraws = {};
  // Draws under which a real drive would show a picture late too.
  std::vector<Moving> lateUnder = {};
  std::vector<uint32_t> lateDraws = {};
};

const std::vector<Original>& originals() {
  static const std::vector<Original> all = {
      // A sector's address field on its track 3 follows 9,298 empty cells
      // and a single sync byte: noise too dense in the stretch leaves the
      // sequencer mid-byte as the byte comes, and the IIc's ROM gives up
      // after 255 misses.
      {"Addition_Magician", {}, nullptr, nullptr, {}, {0x92CA2F0E, 0x78BC1B8F, 0x336BD315, 0xA452933A, 0xC5C7990C}},
      {"Adventure_Double_Feature_Vol_II"},
      {"Animal_Photo_Fun"},
      {"Arcticfox"},
      {"Blazing_Paddles_rev_0"},
      {"Castle_Wolfenstein"},
      // Its DOS checks that the motor still turns by reading the latch
      // twice, 15 cycles apart, and only once. On its track 34 the check
      // comes in the stretch after a sector's data, on a byte followed by
      // two empty cells and a lone pulse: the sequencer holds the byte until
      // 12 steps after that pulse, 33 steps in all, so a first read within 3
      // steps of the byte's completion sees it twice, the motor is taken as
      // stopped and DOS waits five turns for it. A real drive's sequencer
      // holds such bytes as long (one step in 350 of the track's is such a
      // window, one in 60 within 200 cells of this one). Every draw lands
      // within 18 cycles of this byte; these land in its window (with no
      // noise at all, two of them and two others do).
      {"Computer_Drill_and_Instruction_Multiplication_B",
       {},
       nullptr,
       nullptr,
       {},
       {},
       {{10, "its DOS takes the motor as stopped and waits five turns"}},
       {0x336BD315, 0xB42BC0B0, 0x9B972A46}},
      {"Creative_Contraptions"},
      {"Crime_Wave"},
      {"Crush_Crumble_and_Chomp_v1981_06_22"},
      {"Demolition_Division"},
      {"E_Z_Learner"},
      {"Ernie_s_Quiz"},
      {"Gertrude_s_Puzzles_v1_0"},
      {"Good_Thinking_Cause_and_Effect_Level_Two"},
      {"Harvey_by_Primes"},
      {"Horses"},
      {"Jumble_Jet"},
      {"Keyboard_Golf_Softsmith_"},
      {"Language_Carnival"},
      {"Library_Magic"},
      {"MIRV"},
      // Its title is drawn whole only 0.06 s before its 30-s picture: one
      // turn lost anywhere in its load (a sector header missed after a write
      // splice read as noise) shows it half drawn.
      {"Mastery_Arithmetic_Games",
       {},
       nullptr,
       nullptr,
       {0x1B147DCC, 0xDB408C9D, 0xA4523835, 0xA452933A},
       {0x1B147DCC, 0x33469494}},
      {"Math_Skills_Softsmith_"},
      {"Microzine_3_side_A"},
      {"Might_and_Magic"},
      {"Mission_Asteroid"},
      {"Movie_Maker", {}, "its credits scroll by themselves and may be caught a line further on"},
      {"Music_Construction_Set_alt_1"},
      // Its track-0 check senses the write protection for 11 cycles after an
      // address field's closing $AA and then needs $BB $F9, which the
      // sequencer PROM frames only where its loop read the $AA within a
      // cycle of its completing (about two starts in seven); failing, it
      // tries a turn later sensing for 4 cycles, which frames them from
      // nearly every start. Most draws load it a turn later.
      {"Odd_One_Out_1990"},
      {"PFS_Graph_1983_01_12",
       {},
       nullptr,
       "reaches its menu, but the II Plus shows the lower-case letters of its last line as other characters"},
      {"PHM_Pegasus"},
      {"Percent_Gamco_"},
      {"Pinball_Construction_Set_Budgeco_"},
      {"PlayWriter"},
      {"Real_Math"},
      {"Roadwar_2000"},
      {"Rosie_the_Counting_Rabbit",
       {},
       nullptr,
       "stops at ProDOS 8's start screen: the program is for the IIe and later"},
      {"Sneakers"},
      {"Spelling_Press_v1_1", {}, nullptr, "asks for a IIe with an extended 80-column card or a later model"},
  };
  return all;
}

// The drive's own draw first, then others.
constexpr uint32_t BUILT_IN_DRAW = 0;
constexpr uint32_t DRAWS[] = {BUILT_IN_DRAW, 0x00000001, 0x9E3779B9, 0xDEADBEEF, 0x12345678, 0x7F4A7C15};
// Fewer on the models that only have to reach the IIe's screens.
constexpr uint32_t OTHER_MODEL_DRAWS[] = {BUILT_IN_DRAW, 0x9E3779B9};

// murmur3's finaliser: spreads k * 0x9E3779B9 over the draws.
uint32_t spreadDraw(uint32_t k) {
  uint32_t h = k * 0x9E3779B9u;
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return h;
}

// A wider look than the suite's, run after each model's own draws:
// ORIGINALS_DRAWS lists draws in hex and ranges "a-b" of the spread
// sequence (k = a..b), separated by commas. Adds nothing when it is not set;
// false where an item reads as neither.
bool extraDraws(std::vector<uint32_t>& draws) {
  const char* text = std::getenv("ORIGINALS_DRAWS");
  if (text == nullptr) return true;
  std::string all = text;
  size_t at = 0;
  while (at < all.size()) {
    size_t end = all.find(',', at);
    if (end == std::string::npos) end = all.size();
    const std::string item = all.substr(at, end - at);
    at = end + 1;
    if (item.empty()) continue;
    char* rest = nullptr;
    const size_t dash = item.find('-');
    if (dash == std::string::npos) {
      const unsigned long draw = std::strtoul(item.c_str(), &rest, 16);
      if (*rest != 0) return false;
      draws.push_back(static_cast<uint32_t>(draw));
      continue;
    }
    const unsigned long first = std::strtoul(item.substr(0, dash).c_str(), &rest, 10);
    if (*rest != 0) return false;
    const unsigned long last = std::strtoul(item.substr(dash + 1).c_str(), &rest, 10);
    if (*rest != 0 || last < first) return false;
    for (unsigned long k = first; k <= last; ++k) draws.push_back(spreadDraw(static_cast<uint32_t>(k)));
  }
  return true;
}

// A narrower look: ORIGINALS_MODELS names the models to boot ("IIe", "IIc",
// "II Plus"), separated by commas. Every model runs when it is not set or
// empty.
bool modelAsked(const std::string& label) {
  const char* text = std::getenv("ORIGINALS_MODELS");
  if (text == nullptr || *text == 0) return true;
  const std::string all = std::string(",") + text + ",";
  return all.find("," + label + ",") != std::string::npos;
}

// The model's own draws, those the original has failed under, then those
// asked for.
template <size_t N>
std::vector<uint32_t> drawsWith(const uint32_t (&own)[N], const std::vector<uint32_t>& failedUnder) {
  std::vector<uint32_t> draws(own, own + N);
  draws.insert(draws.end(), failedUnder.begin(), failedUnder.end());
  EXPECT_TRUE(extraDraws(draws)) << "ORIGINALS_DRAWS: hex draws or ranges a-b, separated by commas";
  return draws;
}

std::filesystem::path originalPath(const std::string& name) {
  return tessan::test::testdataPath("originals/" + name + ".woz");
}

std::filesystem::path picturePath(const std::string& name, int seconds) {
  return tessan::test::testdataPath("originals/pictures/" + name + "_" + std::to_string(seconds) + ".png");
}

// The screens at 10, 20 and 30 s after the machine is switched on with the
// disk in drive 1; empty when the machine cannot be built or take the disk.
std::vector<GreyPicture> bootScreens(MachineId model, const std::vector<uint8_t>& disk, const std::string& name,
                                     uint32_t draw) {
  auto machine = std::make_unique<Emulator>(model, VideoStandard::NTSC);
  if (!machine->init() || machine->diskController() == nullptr) return {};
  if (draw != BUILT_IN_DRAW) machine->diskController()->speedState = draw;
  if (!machine->insertDisk(0, disk.data(), disk.size(), (name + ".woz").c_str())) return {};
  std::vector<GreyPicture> screens;
  std::vector<float> audio(1600);
  for (const int seconds : SECONDS) {
    const uint64_t at = static_cast<uint64_t>(seconds) * SECOND;
    while (machine->currentCycle() < at) machine->generateStereoAudioSamples(audio.data(), 800);
    screens.push_back(tessan::test::greyPicture(machine->getFramebuffer(), Video::FRAME_WIDTH, Video::FRAME_HEIGHT));
  }
  return screens;
}

const char* movingWhy(const Original& original, int seconds) {
  for (const Moving& m : original.moving)
    if (m.seconds == seconds) return m.why;
  return nullptr;
}

const char* lateWhy(const Original& original, int seconds, uint32_t draw) {
  if (std::find(original.lateDraws.begin(), original.lateDraws.end(), draw) == original.lateDraws.end()) return nullptr;
  for (const Moving& m : original.lateUnder)
    if (m.seconds == seconds) return m.why;
  return nullptr;
}

std::string drawName(uint32_t draw) {
  char text[32];
  std::snprintf(text, sizeof text, draw == BUILT_IN_DRAW ? "built-in draw" : "draw %08X", draw);
  return text;
}

// The draws asked for by name and by their place in the spread sequence, as
// earlier measurements name them (92CA2F0E is the first, 78BC1B8F the
// seventh).
TEST(OriginalsDraws, ExtraDrawsAreReadAsHexAndAsRangesOfTheSpreadSequence) {
  const struct {
    const char* text;
    bool read;
    std::vector<uint32_t> draws;
  } cases[] = {
      {"92ca2f0e", true, {0x92CA2F0E}},
      {"1-3,,7-7", true, {0x92CA2F0E, 0x3CD6E3F3, 0x1B147DCC, 0x78BC1B8F}},
      {"DEADBEEF,2-2", true, {0xDEADBEEF, 0x3CD6E3F3}},
      {"", true, {}},
      {"3-1", false, {}},
      {"1-x", false, {}},
      {"x1", false, {}},
  };
  for (const auto& c : cases) {
    tessan::test::EnvironmentSetting setting("ORIGINALS_DRAWS", std::string(c.text));
    std::vector<uint32_t> draws;
    EXPECT_EQ(extraDraws(draws), c.read) << c.text;
    if (c.read) {
      EXPECT_EQ(draws, c.draws) << c.text;
    }
  }
  tessan::test::EnvironmentSetting unset("ORIGINALS_DRAWS", std::nullopt);
  std::vector<uint32_t> none;
  EXPECT_TRUE(extraDraws(none));
  EXPECT_TRUE(none.empty());
}

TEST(OriginalsModels, OnlyTheModelsNamedWholeAreBooted) {
  const struct {
    std::optional<std::string> text;
    bool iie, iic, iiPlus;
  } cases[] = {
      {std::nullopt, true, true, true},
      {"IIc", false, true, false},
      {"II Plus,IIe", true, false, true},
      {"II", false, false, false},
      {"IIc Plus", false, false, false},
      {"", true, true, true},
  };
  for (const auto& c : cases) {
    tessan::test::EnvironmentSetting setting("ORIGINALS_MODELS", c.text);
    const std::string shown = c.text.value_or("(not set)");
    EXPECT_EQ(modelAsked("IIe"), c.iie) << shown;
    EXPECT_EQ(modelAsked("IIc"), c.iic) << shown;
    EXPECT_EQ(modelAsked("II Plus"), c.iiPlus) << shown;
  }
}

class Originals : public testing::TestWithParam<size_t> {};

TEST_P(Originals, EnhancedIIeShowsThePicturesOfARealDriveForEveryDraw) {
  const Original& original = originals()[GetParam()];
  if (!modelAsked("IIe")) GTEST_SKIP() << "ORIGINALS_MODELS leaves the IIe out";
  TESSAN_REQUIRE_FILE(originalPath(original.name));
  const auto disk = tessan::test::readBytes(originalPath(original.name));
  ASSERT_TRUE(disk.has_value());
  std::vector<GreyPicture> pictures;
  for (const int seconds : SECONDS) {
    const auto picture = tessan::test::readGreyPng(picturePath(original.name, seconds));
    ASSERT_TRUE(picture.has_value()) << picturePath(original.name, seconds);
    pictures.push_back(*picture);
  }
  for (const uint32_t draw : drawsWith(DRAWS, original.iieDraws)) {
    const std::vector<GreyPicture> screens = bootScreens(MachineId::AppleIIe, *disk, original.name, draw);
    ASSERT_EQ(screens.size(), 3u) << drawName(draw);
    for (size_t i = 0; i < 3; ++i) {
      const auto like = tessan::test::likeness(screens[i], pictures[i]);
      if (std::getenv("ORIGINALS_SHOW")) {
        std::printf("IIe %s %s %ds ncc %.3f rms %.4f %s\n", original.name, drawName(draw).c_str(), SECONDS[i],
                    like.correlation, like.rms, like.same() ? "same" : "DIFF");
      }
      if (movingWhy(original, SECONDS[i]) != nullptr || lateWhy(original, SECONDS[i], draw) != nullptr) continue;
      EXPECT_TRUE(like.same()) << original.name << " at " << SECONDS[i] << " s, " << drawName(draw) << ": correlation "
                               << like.correlation << ", rms " << like.rms;
    }
  }
}

// Where the program runs on the model, it reaches the screen it reaches on
// the enhanced IIe by 30 s.
TEST_P(Originals, IIcAndIIPlusReachTheScreenOfTheIIe) {
  const Original& original = originals()[GetParam()];
  TESSAN_REQUIRE_FILE(originalPath(original.name));
  const auto disk = tessan::test::readBytes(originalPath(original.name));
  ASSERT_TRUE(disk.has_value());
  const auto last = tessan::test::readGreyPng(picturePath(original.name, 30));
  ASSERT_TRUE(last.has_value());
  const std::vector<uint32_t> none;
  const struct {
    MachineId model;
    const char* label;
    const char* notRunning;
    const std::vector<uint32_t>& failedUnder;
  } models[] = {{MachineId::AppleIIc, "IIc", original.notOnIIc, original.iicDraws},
                {MachineId::AppleIIPlus, "II Plus", original.notOnIIPlus, none}};
  for (const auto& model : models) {
    if (model.notRunning != nullptr || !modelAsked(model.label)) continue;
    for (const uint32_t draw : drawsWith(OTHER_MODEL_DRAWS, model.failedUnder)) {
      const std::vector<GreyPicture> screens = bootScreens(model.model, *disk, original.name, draw);
      ASSERT_EQ(screens.size(), 3u) << model.label;
      const auto like = tessan::test::likeness(screens[2], *last);
      if (std::getenv("ORIGINALS_SHOW")) {
        std::printf("%s %s %s 30s ncc %.3f rms %.4f %s\n", model.label, original.name, drawName(draw).c_str(),
                    like.correlation, like.rms, like.same() ? "same" : "DIFF");
      }
      if (movingWhy(original, 30) != nullptr) continue;
      EXPECT_TRUE(like.same()) << original.name << " on the " << model.label << ", " << drawName(draw)
                               << ": correlation " << like.correlation << ", rms " << like.rms;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Disks, Originals, testing::Range<size_t>(0, originals().size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                           return std::string(originals()[info.param].name);
                         });

}  // namespace
}  // namespace k7m
