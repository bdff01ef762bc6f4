// ctest-labels: real
#include "app/states/save_states.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "app/platform/file_helpers.h"
#include "app/screen/screen_renderer.h"
#include "core/machine/emulator.h"
#include "host/emulation.h"
#include "support/temp_folder.h"
#include "support/testdata.h"

namespace fs = std::filesystem;
using namespace k7m;
using namespace k7m::native;

namespace {

#define REQUIRE_MODEL(id)                                                                   \
  do {                                                                                     \
    if (!isMachineRunnable(id)) GTEST_SKIP() << "missing firmware in " << tessan::test::romDir().string(); \
  } while (0)

// A machine driven by the test itself: no emulation thread, so cycle counts
// only move when the test runs the machine.
struct Bench {
  Emulation emulation;
  Platform platform;
  const MachineProfile* profile = nullptr;
  std::unique_ptr<SaveStates> states;
  double time = 100.0;
  std::string savedTo;
  // What identifies the program's imported names; a rebuild changes it.
  std::string symbols;
  // The names themselves, those put back (the machine held), whether they
  // are refused, and the states said to run an earlier build.
  std::string names;
  std::vector<std::string> namesPutBack, earlierBuilds;
  bool refuseNames = false;
  int switches = 0, beforeLoads = 0, afterLoads = 0;

  Bench(const std::string& dir, MachineId id) {
    build(id);
    platform.savePanel = [this](const std::string&, const std::string&, const std::vector<std::string>&,
                                std::function<void(const std::string&)> done) { done(savedTo); };
    SaveStates::Hooks hooks;
    hooks.currentProfile = [this] { return profile; };
    hooks.switchMachine = [this](MachineId to) {
      ++switches;
      if (!emulation.setMachine(to)) return false;
      profile = &machineProfileFor(to, VideoStandard::NTSC);
      return true;
    };
    hooks.beforeLoad = [this] { ++beforeLoads; };
    hooks.afterLoad = [this] { ++afterLoads; };
    hooks.symbols = [this] { return symbols; };
    hooks.names = [this] { return names; };
    hooks.putNamesBack = [this](host::MachineHost& host, const std::string& given) {
      if (!host.hasMachine() || refuseNames) return false;
      namesPutBack.push_back(given);
      names = given;
      symbols = given.substr(0, given.find(' '));
      return true;
    };
    hooks.earlierBuild = [this](const std::string& label, bool built) {
      earlierBuilds.push_back(built ? label : label + " (no build)");
    };
    states = std::make_unique<SaveStates>(emulation, platform, dir, std::move(hooks));
    states->clock = [this] { return time; };
  }
  void build(MachineId id) {
    emulation.setMachine(id);
    profile = &machineProfileFor(id, VideoStandard::NTSC);
    emulation.setPowered(true);
  }
  void run(int cycles) {
    emulation.withMachine([cycles](host::MachineHost& host) {
      host.runCycles(cycles);
      return 0;
    });
  }
  // The steady clock the states read, moved by chunkCaught.
  double steady = 1000.0;
  void takeSteadyClock() {
    states->steadyClock = [this] { return steady; };
  }
  // Half a second of machine time and the autosave's look after it, as the
  // emulation thread runs them; the steady clock moves by `real` meanwhile.
  void chunkCaught(double real) {
    run(511'500);
    steady += real;
    emulation.withMachine([this](host::MachineHost& host) {
      states->catchAutosave(host);
      return 0;
    });
  }
  uint64_t cycles() {
    return emulation.withMachine([](host::MachineHost& host) { return host.totalCycles(); });
  }
  std::string screen() {
    return emulation.withMachine([](host::MachineHost& host) { return host.screenText(); });
  }
  void type(const std::string& text) {
    emulation.withMachine([&](host::MachineHost& host) {
      host.pasteText(text.c_str());
      return 0;
    });
  }
};

std::vector<uint8_t> stateHeader(uint32_t model) {
  std::vector<uint8_t> b = {'K', 'M', '7', 'S', 1, 0, 0, 0};
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(model >> (8 * i)));
  return b;
}

// A whole state of a model, saved by a machine of its own (a IIgs with
// `fastRam` bytes of fast RAM, when given).
std::vector<uint8_t> stateOf(const std::string& dir, MachineId id, size_t fastRam = 0) {
  if (!isMachineRunnable(id)) return {};
  Bench other(dir, id);
  if (fastRam != 0) other.emulation.setIIgsFastRam(fastRam);
  other.run(200'000);
  return other.emulation.withMachine([](host::MachineHost& host) {
    size_t count = 0;
    const uint8_t* data = host.exportState(&count);
    return data != nullptr ? std::vector<uint8_t>(data, data + count) : std::vector<uint8_t>();
  });
}

}  // namespace

// Quit with resume on, start again: the machine goes on where it stopped.
TEST(SaveStates, ResumeAtLaunchContinuesTheMachine) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  tessan::test::TempFolder tmp;
  std::string screen;
  uint64_t cycles = 0;
  {
    Bench first(tmp / "States", MachineId::AppleIIe);
    // Without a disk the IIe waits in the Disk II boot; Control-Reset leaves for BASIC.
    first.run(1'000'000);
    first.emulation.withMachine([](host::MachineHost& host) {
      host.warmReset();
      return 0;
    });
    first.run(1'000'000);
    first.type("PRINT 6*7\r");
    first.run(2'000'000);
    screen = first.screen();
    ASSERT_NE(screen.find("42"), std::string::npos);
    cycles = first.cycles();
    first.states->rememberForNextLaunch();
    EXPECT_EQ(fs::file_size(first.states->store.path("resume", ".thumb")), THUMBNAIL_BYTES);
  }
  Bench second(tmp / "States", MachineId::AppleIIe);
  EXPECT_NE(second.screen(), screen);
  ASSERT_TRUE(second.states->resumeLastSession({}));
  EXPECT_EQ(second.cycles(), cycles);
  EXPECT_EQ(second.screen(), screen);
  EXPECT_EQ(second.beforeLoads, 1);
  EXPECT_EQ(second.afterLoads, 1);
  EXPECT_EQ(second.states->noticeText, "Loaded the last session.");
  // The state stays until a newer one replaces it, and nothing is left aside.
  EXPECT_TRUE(second.states->store.info("resume"));
  for (const auto& entry : fs::directory_iterator(tmp / "States"))
    EXPECT_EQ(entry.path().filename().string().rfind("resume-not-loaded", 0), std::string::npos) << entry.path();
}

// A resume state whose load never finished (the copy set aside while it
// loads is still there) brought the program down: it is not loaded again but
// kept aside and named.
TEST(SaveStates, AResumeStateWhoseLoadNeverFinishedIsNotLoadedAgain) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  tessan::test::TempFolder tmp;
  Bench bench(tmp / "States", MachineId::AppleIIe);
  bench.states->rememberForNextLaunch();
  const auto record = bench.states->store.info("resume");
  ASSERT_TRUE(record);
  const std::string aside = "resume-not-loaded-" + std::to_string(record->savedAt);
  ASSERT_TRUE(bench.states->store.copy("resume", aside));

  EXPECT_FALSE(bench.states->resumeLastSession({}));
  EXPECT_EQ(bench.beforeLoads, 0);
  EXPECT_FALSE(bench.states->store.info("resume"));
  EXPECT_TRUE(bench.states->store.info(aside));
  EXPECT_TRUE(bench.states->errorPending);
  EXPECT_NE(bench.states->errorText.find(aside + ".a2state"), std::string::npos) << bench.states->errorText;
}

// A resume state the machine refuses is not lost: it is kept aside under a
// name the error gives, and not offered again at the next start.
TEST(SaveStates, AResumeStateThatFailsIsKeptAsideAndNamed) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  tessan::test::TempFolder tmp;
  Bench bench(tmp / "States", MachineId::AppleIIe);
  bench.states->rememberForNextLaunch();
  auto bytes = bench.states->store.load("resume");
  ASSERT_TRUE(bytes);
  bytes->resize(bytes->size() / 2);  // a header the machine takes, cut short after it
  ASSERT_TRUE(writeFile(bench.states->store.path("resume", ".a2state"), bytes->data(), bytes->size()));
  const auto record = bench.states->store.info("resume");
  ASSERT_TRUE(record);

  EXPECT_FALSE(bench.states->resumeLastSession({}));
  EXPECT_FALSE(bench.states->store.info("resume"));
  const std::string aside = "resume-not-loaded-" + std::to_string(record->savedAt);
  const auto kept = bench.states->store.load(aside);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, *bytes);
  EXPECT_TRUE(bench.states->store.info(aside)->thumbnail.size() == THUMBNAIL_BYTES);
  EXPECT_TRUE(bench.states->errorPending);
  EXPECT_NE(bench.states->errorText.find(aside + ".a2state in " + bench.states->store.dir), std::string::npos)
      << bench.states->errorText;

  bench.states->errorPending = false;
  EXPECT_FALSE(bench.states->resumeLastSession({}));
  EXPECT_FALSE(bench.states->errorPending) << "offered once";
  EXPECT_TRUE(bench.states->store.load(aside));
}

// A resume state with a byte changed in its middle (the machine would take
// it) is found damaged by its check before anything of it loads: kept aside
// as a state that fails is, and told.
TEST(SaveStates, AResumeStateWithADamagedByteIsKeptAsideAndTold) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  tessan::test::TempFolder tmp;
  Bench bench(tmp / "States", MachineId::AppleIIe);
  bench.run(300'000);
  ASSERT_TRUE(bench.states->rememberForNextLaunch());
  auto bytes = readFile(bench.states->store.path("resume", ".a2state"));
  ASSERT_TRUE(bytes);
  (*bytes)[bytes->size() / 2] ^= 0x01;
  ASSERT_TRUE(writeFile(bench.states->store.path("resume", ".a2state"), bytes->data(), bytes->size()));
  const auto record = bench.states->store.info("resume");
  ASSERT_TRUE(record);
  const uint64_t cycles = bench.cycles();

  EXPECT_FALSE(bench.states->resumeLastSession({}));
  EXPECT_EQ(bench.beforeLoads, 0);
  EXPECT_EQ(bench.cycles(), cycles);
  EXPECT_FALSE(bench.states->store.info("resume"));
  const std::string aside = "resume-not-loaded-" + std::to_string(record->savedAt);
  const auto kept = bench.states->store.load(aside);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, *bytes);
  EXPECT_TRUE(bench.states->errorPending);
  EXPECT_EQ(bench.states->errorText, "The last session could not be loaded: its state is damaged. It is kept as " +
                                         aside + ".a2state in " + bench.states->store.dir + ".");
}

// Load State by hand, from a slot or a file, of a state with a byte changed
// in its middle: refused as damaged, the running machine untouched.
TEST(SaveStates, AStateWithADamagedByteIsRefusedWhenLoadedByHand) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  tessan::test::TempFolder tmp;
  Bench bench(tmp / "States", MachineId::AppleIIe);
  bench.run(300'000);
  ASSERT_TRUE(bench.states->saveTo("slot-1", false));
  // Saved to a file, the state takes its check along.
  const std::string file = tmp / "Damaged.a2state";
  bench.savedTo = file;
  bench.states->exportRecord("slot-1", "apple2e-slot-1.a2state");
  auto bytes = readFile(bench.states->store.path("slot-1", ".a2state"));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(readFile(file), bytes);
  (*bytes)[bytes->size() / 2] ^= 0x01;
  ASSERT_TRUE(writeFile(bench.states->store.path("slot-1", ".a2state"), bytes->data(), bytes->size()));
  ASSERT_TRUE(writeFile(file, bytes->data(), bytes->size()));
  bench.run(100'000);
  const uint64_t cycles = bench.cycles();
  for (const bool fromFile : {false, true}) {
    SCOPED_TRACE(fromFile ? "from a file" : "from a slot");
    bench.states->errorText.clear();
    bench.states->errorPending = false;
    EXPECT_FALSE(fromFile ? bench.states->loadFile(file) : bench.states->loadStored("slot-1", "slot 1"));
    EXPECT_EQ(bench.states->errorText, "The state could not be loaded: it is damaged.");
    EXPECT_TRUE(bench.states->errorPending);
    EXPECT_EQ(bench.beforeLoads, 0);
    EXPECT_EQ(bench.cycles(), cycles);
    EXPECT_FALSE(bench.states->switchPromptPending);
  }
}

// A state saved before states carried a check (the machine's bytes alone)
// loads as it always did: at a resume, from a slot and from a file.
TEST(SaveStates, AStateSavedWithoutACheckStillLoads) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  tessan::test::TempFolder tmp;
  Bench bench(tmp / "States", MachineId::AppleIIe);
  bench.run(300'000);
  const uint64_t cycles = bench.cycles();
  const std::vector<uint8_t> state = bench.emulation.withMachine([](host::MachineHost& host) {
    size_t count = 0;
    const uint8_t* data = host.exportState(&count);
    return std::vector<uint8_t>(data, data + count);
  });
  ASSERT_FALSE(state.empty());
  ASSERT_TRUE(bench.states->rememberForNextLaunch());
  ASSERT_TRUE(bench.states->saveTo("slot-1", false));
  const std::string file = tmp / "Old.a2state";
  for (const std::string& path :
       {bench.states->store.path("resume", ".a2state"), bench.states->store.path("slot-1", ".a2state"), file})
    ASSERT_TRUE(writeFile(path, state.data(), state.size()));
  const std::function<bool()> loads[] = {
      [&] { return bench.states->resumeLastSession({}); },
      [&] { return bench.states->loadStored("slot-1", "slot 1"); },
      [&] { return bench.states->loadFile(file); },
  };
  for (const auto& load : loads) {
    bench.run(100'000);
    ASSERT_NE(bench.cycles(), cycles);
    bench.states->errorPending = false;
    EXPECT_TRUE(load()) << bench.states->errorText;
    EXPECT_FALSE(bench.states->errorPending) << bench.states->errorText;
    EXPECT_EQ(bench.cycles(), cycles);
  }
}

// Started with files to open, the program does not resume: the state kept
// at quit becomes its model's autosave.
TEST(SaveStates, AResumeStateNotLoadedBecomesItsModelsAutosave) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  REQUIRE_MODEL(MachineId::AppleIIc);
  tessan::test::TempFolder tmp;
  Bench bench(tmp / "States", MachineId::AppleIIc);
  bench.run(300000);
  bench.states->rememberForNextLaunch();
  const auto resume = bench.states->store.load("resume");
  ASSERT_TRUE(resume);
  bench.build(MachineId::AppleIIe);
  bench.states->keepResumeAsAutosave();
  EXPECT_FALSE(bench.states->store.info("resume"));
  const auto autosave = bench.states->store.load("autosave-apple2c");
  ASSERT_TRUE(autosave);
  EXPECT_EQ(*autosave, *resume);
  EXPECT_EQ(bench.states->store.info("autosave-apple2c")->machine, "apple2c");
  EXPECT_EQ(bench.beforeLoads, 0);
}

// A resume state is not loaded on another model, nor with resume off, and is
// kept all the same until a newer one replaces it: the start builds the model
// it names, and a machine that cannot be that model says where the state is.
// Quitting with resume off removes it.
TEST(SaveStates, ResumeIsRefusedOnAnotherModelOrWithResumeOffAndKept) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  REQUIRE_MODEL(MachineId::AppleIIc);
  tessan::test::TempFolder tmp;
  Bench bench(tmp / "States", MachineId::AppleIIe);
  EXPECT_EQ(bench.states->resumeProfile(), nullptr);
  bench.states->rememberForNextLaunch();
  ASSERT_NE(bench.states->resumeProfile(), nullptr);
  EXPECT_EQ(bench.states->resumeProfile()->id, MachineId::AppleIIe);
  bench.build(MachineId::AppleIIc);
  EXPECT_FALSE(bench.states->resumeLastSession({}));
  EXPECT_TRUE(bench.states->store.info("resume"));
  EXPECT_TRUE(bench.states->errorPending);
  EXPECT_NE(bench.states->errorText.find("the Apple IIe"), std::string::npos) << bench.states->errorText;
  EXPECT_NE(bench.states->errorText.find(bench.states->store.path("resume", ".a2state")), std::string::npos)
      << bench.states->errorText;
  bench.build(MachineId::AppleIIe);
  bench.states->resumeOnLaunch = false;
  EXPECT_FALSE(bench.states->resumeLastSession({}));
  EXPECT_TRUE(bench.states->store.info("resume"));
  // Quitting with resume off removes it.
  bench.states->rememberForNextLaunch();
  EXPECT_FALSE(bench.states->store.info("resume"));
  EXPECT_EQ(bench.states->resumeProfile(), nullptr);
  EXPECT_EQ(bench.beforeLoads, 0);
}

// A state holding a 32 MB hard disk is written, exported and opened from its
// file again, the disk whole.
TEST(SaveStates, AStateWithA32MegabyteDiskExportsAndOpens) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  tessan::test::TempFolder tmp;
  Bench bench(tmp / "States", MachineId::AppleIIe);
  std::vector<uint8_t> volume(65535u * 512u);
  for (size_t i = 0; i < volume.size(); i += 4096) volume[i] = static_cast<uint8_t>(i >> 12);
  ASSERT_TRUE(bench.emulation.withMachine([&](host::MachineHost& host) {
    return host.setSlotCard(7, "smartport") && host.insertBlockImage(0, volume.data(), volume.size(), "big.hdv");
  }));
  ASSERT_TRUE(bench.states->saveTo("slot-1", false));
  bench.savedTo = tmp / "big.a2state";
  bench.states->exportRecord("slot-1", "apple2e-slot-1.a2state");
  ASSERT_GT(fs::file_size(bench.savedTo), volume.size());
  bench.emulation.withMachine([](host::MachineHost& host) {
    host.ejectBlockImage(0);
    return 0;
  });
  ASSERT_TRUE(bench.states->loadFile(bench.savedTo)) << bench.states->errorText;
  const std::vector<uint8_t> back = bench.emulation.withMachine([](host::MachineHost& host) {
    size_t size = 0;
    const uint8_t* data = host.exportBlockImage(0, &size);
    return data ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>{};
  });
  EXPECT_TRUE(back == volume);
}

// A slot saved on the IIe, exported and opened while a IIc runs: the user is
// asked, and confirming rebuilds the machine as a IIe with the state in it.
TEST(SaveStates, ExportedStateOpenedOnAnotherModelSwitchesToIt) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  REQUIRE_MODEL(MachineId::AppleIIc);
  tessan::test::TempFolder tmp;
  Bench bench(tmp / "States", MachineId::AppleIIe);
  bench.run(2'000'000);
  const uint64_t cycles = bench.cycles();
  ASSERT_TRUE(bench.states->saveTo("slot-4", false));
  const auto record = bench.states->store.info("slot-4");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->machine, "apple2e");
  EXPECT_EQ(record->thumbnail.size(), THUMBNAIL_BYTES);

  bench.savedTo = tmp / "exported.a2state";
  bench.states->exportRecord("slot-4", "apple2e-slot-4.a2state");
  ASSERT_TRUE(fs::exists(bench.savedTo));

  bench.run(1000);
  ASSERT_TRUE(bench.states->loadBytes(*bench.states->store.load("slot-4"), "Slot 4"));
  EXPECT_EQ(bench.cycles(), cycles);
  EXPECT_EQ(bench.states->noticeText, "Loaded Slot 4.");

  bench.build(MachineId::AppleIIc);
  EXPECT_FALSE(bench.states->loadFile(bench.savedTo));
  EXPECT_TRUE(bench.states->switchPromptPending);
  EXPECT_EQ(bench.states->pendingLabel, "exported.a2state");
  EXPECT_EQ(bench.states->pendingMachineName, APPLE_IIE_PROFILE.displayName);
  EXPECT_EQ(bench.profile->id, MachineId::AppleIIc);  // nothing loaded before the answer
  bench.states->switchAndLoad();
  EXPECT_EQ(bench.switches, 1);
  EXPECT_EQ(bench.profile->id, MachineId::AppleIIe);
  EXPECT_EQ(bench.cycles(), cycles);
  EXPECT_TRUE(bench.states->pendingBytes.empty());
}

// A state of another model is read and checked whole before the question
// to switch: a damaged one is refused with the running machine kept, and
// only a whole one is offered.
TEST(SaveStates, ADamagedStateOfAnotherModelIsRefusedBeforeTheSwitch) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  REQUIRE_MODEL(MachineId::AppleIIgs);
  tessan::test::TempFolder tmp;
  const std::vector<uint8_t> whole = stateOf(tmp / "IIgs", MachineId::AppleIIgs);
  ASSERT_GT(whole.size(), 1000u);
  Bench bench(tmp / "States", MachineId::AppleIIe);
  bench.run(100'000);
  const uint64_t cycles = bench.cycles();
  struct Case {
    std::vector<uint8_t> bytes;
    bool offered;
  };
  const Case cases[] = {
      {std::vector<uint8_t>(whole.begin(), whole.begin() + whole.size() / 2), false},
      {std::vector<uint8_t>(whole.begin(), whole.end() - 1), false},
      {std::vector<uint8_t>(whole.begin(), whole.begin() + STATE_HEADER_SIZE), false},
      {whole, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    bench.states->errorText.clear();
    bench.states->errorPending = false;
    bench.states->switchPromptPending = false;
    EXPECT_FALSE(bench.states->loadBytes(c.bytes, "IIgs.a2state"));
    EXPECT_EQ(bench.states->switchPromptPending, c.offered);
    EXPECT_EQ(bench.states->errorPending, !c.offered);
    EXPECT_EQ(bench.states->errorText, c.offered ? "" : "The state could not be loaded; the running machine is kept.");
    EXPECT_EQ(bench.switches, 0);
    EXPECT_EQ(bench.beforeLoads, 0);
    EXPECT_EQ(bench.profile->id, MachineId::AppleIIe);
    EXPECT_EQ(bench.cycles(), cycles);
  }
  bench.states->cancelSwitch();
  // Checked on a IIgs with the fast RAM the switch would build it with.
  const std::vector<uint8_t> larger = stateOf(tmp / "IIgs-1M", MachineId::AppleIIgs, 1 << 20);
  bench.emulation.setIIgsFastRam(1 << 20);
  bench.states->switchPromptPending = false;
  EXPECT_FALSE(bench.states->loadBytes(larger, "IIgs-1M.a2state"));
  EXPECT_TRUE(bench.states->switchPromptPending) << bench.states->errorText;
  bench.states->cancelSwitch();
}

TEST(SaveStates, RefusedStatesLeaveTheMachineAlone) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  tessan::test::TempFolder tmp;
  Bench bench(tmp / "States", MachineId::AppleIIe);
  bench.run(100'000);
  const uint64_t cycles = bench.cycles();
  const std::vector<uint8_t> header = stateHeader(0);
  std::vector<uint8_t> damaged = header;
  damaged.resize(200, 0xA5);
  const std::string runnableName = APPLE_IIGS_PROFILE.displayName;
  struct Case {
    std::vector<uint8_t> bytes;
    std::string error;
  };
  const Case cases[] = {
      {std::vector<uint8_t>(header.begin(), header.begin() + 11), "That is not a Tessan save state."},
      {{'X', 'M', '7', 'S', 1, 0, 0, 0, 0, 0, 0, 0}, "That is not a Tessan save state."},
      {stateHeader(7), "That state was saved on a machine this version does not know."},
      {damaged, "The state could not be loaded."},
  };
  for (const Case& c : cases) {
    bench.states->errorText.clear();
    EXPECT_FALSE(bench.states->loadBytes(c.bytes, "x"));
    EXPECT_EQ(bench.states->errorText, c.error);
    EXPECT_TRUE(bench.states->errorPending);
    EXPECT_EQ(bench.cycles(), cycles);
    EXPECT_FALSE(bench.states->switchPromptPending);
  }
  // The damaged state got past the header: the drive panels re-read the machine.
  EXPECT_EQ(bench.afterLoads, 1);
  EXPECT_EQ(bench.beforeLoads, 1);
  // A model that cannot be built now: asked, then refused, the IIe runs on.
  bench.states->loadBytes(stateOf(tmp / "IIc", MachineId::AppleIIc), "y");
  if (bench.states->switchPromptPending) {
    bench.states->hooks.switchMachine = [](MachineId) { return false; };
    bench.states->switchAndLoad();
    EXPECT_EQ(bench.states->errorText, std::string("Could not switch to the ") + APPLE_IIC_PROFILE.displayName + ".");
  } else {
    EXPECT_NE(bench.states->errorText.find("whose ROM is not built into this copy of Tessan."), std::string::npos);
  }
  EXPECT_EQ(bench.cycles(), cycles);
  EXPECT_EQ(bench.profile->id, MachineId::AppleIIe);
  bench.states->errorText.clear();
  EXPECT_FALSE(bench.states->loadFile(tmp / "nothing.a2state"));
  EXPECT_EQ(bench.states->errorText, "Could not read " + (tmp / "nothing.a2state") + ": there is no such file.");
}

// The machine's thread decides the autosave: every five seconds of the
// machine's time and of the steady clock both, while autosave is on and the
// machine on, whether or not the interface passes between.
TEST(SaveStates, AutosaveEveryFiveSecondsWhileOnKeepingTheLastSession) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  tessan::test::TempFolder tmp;
  {
    // What the previous run left.
    StateStore previous(tmp / "States");
    ASSERT_TRUE(previous.save("autosave-apple2e", "apple2e", stateHeader(0), {}));
  }
  Bench bench(tmp / "States", MachineId::AppleIIe);
  SaveStates& s = *bench.states;
  bench.takeSteadyClock();
  s.startCatching();
  // Half a second of the machine's time, then the look after the chunk; the
  // steady clock moves by `real` meanwhile. True when an autosave reached
  // the file (the machine's state is another at each).
  const auto chunk = [&](double real = 0.5) {
    const auto before = s.store.load("autosave-apple2e");
    bench.chunkCaught(real);
    s.finishBackgroundSave(true);
    return s.store.load("autosave-apple2e") != before;
  };
  const auto chunksUntilTaken = [&](double real = 0.5) {
    for (int n = 1; n <= 40; ++n)
      if (chunk(real)) return n;
    return 0;
  };
  s.update(10.0);
  for (int n = 0; n < 12; ++n) EXPECT_FALSE(chunk()) << "autosave is off";
  EXPECT_EQ(*s.store.load("autosave-apple2e"), stateHeader(0));
  s.autosave = true;
  s.update(20.0);
  // The count runs from the first chunk autosave could run in.
  EXPECT_EQ(chunksUntilTaken(), 11);
  EXPECT_FALSE(s.errorPending);
  const auto last = s.store.load("last-session-apple2e");
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, stateHeader(0));  // the previous run's autosave survives
  const auto autosaved = s.store.load("autosave-apple2e");
  ASSERT_TRUE(autosaved);
  EXPECT_GT(autosaved->size(), 12u);
  EXPECT_TRUE(s.store.info("autosave-apple2e")->thumbnail.size() == THUMBNAIL_BYTES);
  // Later autosaves in this run leave the last session alone.
  EXPECT_EQ(chunksUntilTaken(), 10);
  EXPECT_EQ(*s.store.load("last-session-apple2e"), stateHeader(0));
  // A machine eight times as fast waits for the steady clock's five seconds too.
  EXPECT_EQ(chunksUntilTaken(0.0625), 0);
  EXPECT_EQ(chunksUntilTaken(), 5);
  // A machine slower than real time waits for five seconds of its own.
  EXPECT_EQ(chunksUntilTaken(1.0), 10);
  // Powered off, autosave waits; powering on restarts the count.
  bench.emulation.setPowered(false);
  EXPECT_FALSE(chunk());
  bench.emulation.setPowered(true);
  EXPECT_EQ(chunksUntilTaken(), 11);
  // So does a switch off and on that no chunk saw.
  for (int n = 0; n < 5; ++n) EXPECT_FALSE(chunk());
  bench.emulation.setPowered(false);
  bench.emulation.setPowered(true);
  EXPECT_EQ(chunksUntilTaken(), 11);
  // Switched off in the window, it stops.
  s.autosave = false;
  s.update(50.0);
  EXPECT_EQ(chunksUntilTaken(), 0);
}

// The interface passes once and is then held busy for good while the
// program in the machine goes on: the autosave follows the machine to its
// file all the same, each one as the machine stood when it was taken.
TEST(SaveStates, TheAutosaveReachesItsFileWhileTheInterfaceIsHeldBusyForGood) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  tessan::test::TempFolder tmp;
  Bench bench(tmp / "States", MachineId::AppleIIe);
  SaveStates& s = *bench.states;
  bench.takeSteadyClock();
  bench.run(1'000'000);
  bench.emulation.withMachine([](host::MachineHost& host) {
    host.warmReset();
    return 0;
  });
  bench.run(1'000'000);
  s.autosave = true;
  s.update(10.0);
  s.startCatching();
  // What the autosave in the file holds at 768, read on a machine of its own.
  const auto inTheFile = [&tmp] {
    const auto bytes = StateStore(tmp / "States").load("autosave-apple2e");
    if (!bytes) return -1;
    host::MachineHost spare;
    spare.machine = MachineId::AppleIIe;
    spare.build();
    return spare.importState(bytes->data(), bytes->size()) ? int(spare.peek(768)) : -2;
  };
  for (int value = 1; value <= 3; ++value) {
    bench.type("POKE 768," + std::to_string(value) + "\r");
    // Chunks as the emulation thread runs them, half a second each, until
    // the autosave's own thread has written the change: a deadline only
    // guards a hang.
    int held = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((held = inTheFile()) != value && std::chrono::steady_clock::now() < deadline) {
      bench.chunkCaught(0.5);
    }
    EXPECT_EQ(held, value) << bench.screen();
  }
  // The next pass takes it in: nothing to tell, and the card counts from it.
  s.update(20.0);
  EXPECT_FALSE(s.errorPending);
  EXPECT_EQ(s.lastAutosave, 20.0);
  // A write the file system refuses is told at the pass that takes it in.
  limitWritesForTesting(1000);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!s.errorPending && std::chrono::steady_clock::now() < deadline) {
    bench.chunkCaught(0.5);
    s.finishBackgroundSave(false);
  }
  limitWritesForTesting(std::nullopt);
  EXPECT_TRUE(s.errorPending);
  EXPECT_EQ(s.errorText.rfind("The autosave could not be written: ", 0), 0u) << s.errorText;
  EXPECT_EQ(s.writeError, ENOSPC);
}

// A state keeps the program it was saved with: loaded after a rebuild, it
// says that the names imported now do not fit it. A state that kept no
// names of its own (saved with none, or before the store kept their mark)
// sets those imported now aside; one of the same build, or loaded with none
// imported, says nothing of names.
TEST(SaveStates, AStateSavedBeforeARebuildSaysItsNamesNoLongerFit) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  struct Case {
    std::string saved, loaded;
    bool olderFacts;
    std::string notice;
  };
  const std::string aside =
      "Loaded slot 3, which kept no names: the latest build's are set aside until the next Build and Run.";
  const Case cases[] = {
      {"9f0c", "41aa", false, aside},
      {"9f0c", "", false, "Loaded slot 3."},
      {"9f0c", "9f0c", false, "Loaded slot 3."},
      {"", "41aa", false, aside},
      {"9f0c", "41aa", true, aside},
  };
  tessan::test::TempFolder tmp;
  Bench bench(tmp / "States", MachineId::AppleIIe);
  bench.run(200'000);
  for (const Case& c : cases) {
    bench.symbols = c.saved;
    ASSERT_TRUE(bench.states->saveTo("slot-3", false));
    if (c.olderFacts) {
      std::ofstream(bench.states->store.path("slot-3", ".meta"), std::ios::trunc) << "machine=apple2e\nsavedAt=1\n";
    }
    bench.symbols = c.loaded;
    EXPECT_TRUE(bench.states->loadStored("slot-3", "slot 3")) << c.saved << " then " << c.loaded;
    EXPECT_EQ(bench.states->noticeText, c.notice) << c.saved << " then " << c.loaded;
  }
  // A state opened from elsewhere keeps no names beside it.
  bench.symbols = "41aa";
  const auto bytes = bench.states->store.load("slot-3");
  ASSERT_TRUE(bytes);
  EXPECT_TRUE(bench.states->loadBytes(*bytes, "a file"));
  EXPECT_EQ(bench.states->noticeText,
            "Loaded a file, which kept no names: the latest build's are set aside until the next Build and Run.");
  bench.symbols.clear();
  EXPECT_TRUE(bench.states->loadBytes(*bytes, "a file"));
  EXPECT_EQ(bench.states->noticeText, "Loaded a file.") << "no names imported";

  // The autosave written in the background and the state kept at quit keep theirs too.
  bench.symbols = "9f0c";
  bench.states->autosave = true;
  ASSERT_TRUE(bench.states->autosaveNow(true));
  bench.states->finishBackgroundSave(true);
  ASSERT_TRUE(bench.states->store.info("autosave-apple2e"));
  EXPECT_EQ(bench.states->store.info("autosave-apple2e")->symbols, "9f0c");
  ASSERT_TRUE(bench.states->rememberForNextLaunch());
  bench.symbols = "41aa";
  ASSERT_TRUE(bench.states->resumeLastSession({}));
  EXPECT_EQ(bench.states->noticeText,
            "Loaded the last session, which kept no names: the latest build's are set aside until the next Build and "
            "Run.");
}

// A state keeps the names of the build it was saved with beside it: loaded
// after a rebuild, they are put back in place of the latest ones, with the
// machine held, and the state is said to run an earlier build. A state
// saved over without names, one whose names are refused, and one opened
// from a file keep to the notice; copies and clears take the names along.
TEST(SaveStates, AStateSavedBeforeARebuildPutsItsNamesBack) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  const std::string misfit = "Loaded slot 3, an earlier build: the names and breakpoints by name no longer fit it.";
  const std::string back = "Loaded slot 3, with the names of the build it was saved with.";
  const std::string aside =
      "Loaded slot 3, which kept no names: the latest build's are set aside until the next Build and Run.";
  using Names = std::vector<std::string>;
  struct Case {
    const char* what;
    std::string savedMark, savedNames, loadedMark;
    bool refused, savedOverWithout;
    std::string notice;
    Names putBack, earlier;
  };
  const Case cases[] = {
      {"a rebuild", "9f0c", "9f0c names", "41aa", false, false, back, {"9f0c names"}, {"slot 3"}},
      {"the same build", "9f0c", "9f0c names", "9f0c", false, false, "Loaded slot 3.", {}, {}},
      {"no names imported since", "9f0c", "9f0c names", "", false, false, back, {"9f0c names"}, {}},
      {"refused", "9f0c", "9f0c names", "41aa", true, false, misfit, {}, {"slot 3"}},
      {"saved over without names", "9f0c", "9f0c names", "41aa", false, true, aside, {""}, {"slot 3"}},
      {"no names saved", "", "", "41aa", false, false, aside, {""}, {"slot 3 (no build)"}},
  };
  tessan::test::TempFolder tmp;
  Bench bench(tmp / "States", MachineId::AppleIIe);
  bench.run(200'000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bench.namesPutBack.clear();
    bench.earlierBuilds.clear();
    bench.refuseNames = c.refused;
    bench.symbols = c.savedMark;
    bench.names = c.savedNames;
    ASSERT_TRUE(bench.states->saveTo("slot-3", false));
    if (c.savedOverWithout) {
      bench.names.clear();
      ASSERT_TRUE(bench.states->saveTo("slot-3", false));
    }
    EXPECT_EQ(bench.states->store.names("slot-3"), c.savedOverWithout ? "" : c.savedNames);
    bench.symbols = c.loadedMark;
    bench.names = c.loadedMark.empty() ? "" : c.loadedMark + " names";
    EXPECT_TRUE(bench.states->loadStored("slot-3", "slot 3"));
    EXPECT_EQ(bench.states->noticeText, c.notice);
    EXPECT_EQ(bench.namesPutBack, c.putBack);
    EXPECT_EQ(bench.earlierBuilds, c.earlier);
  }
  bench.refuseNames = false;

  // A state opened from a file has no names beside it: those imported go.
  bench.symbols = "41aa";
  bench.names = "41aa names";
  bench.namesPutBack.clear();
  const auto bytes = bench.states->store.load("slot-3");
  ASSERT_TRUE(bytes);
  EXPECT_TRUE(bench.states->loadBytes(*bytes, "a file"));
  EXPECT_EQ(bench.states->noticeText,
            "Loaded a file, which kept no names: the latest build's are set aside until the next Build and Run.");
  EXPECT_EQ(bench.namesPutBack, std::vector<std::string>{""});

  // The autosave written in the background keeps them, and a copy of it,
  // and the state kept at quit; a copy of a state without them and a
  // cleared slot keep none.
  bench.symbols = "9f0c";
  bench.names = "9f0c names";
  bench.states->autosave = true;
  ASSERT_TRUE(bench.states->autosaveNow(true));
  bench.states->finishBackgroundSave(true);
  EXPECT_EQ(bench.states->store.names("autosave-apple2e"), "9f0c names");
  ASSERT_TRUE(bench.states->store.copy("autosave-apple2e", "slot-4"));
  EXPECT_EQ(bench.states->store.names("slot-4"), "9f0c names");
  bench.symbols = bench.names = "";
  ASSERT_TRUE(bench.states->saveTo("slot-5", false));
  ASSERT_TRUE(bench.states->store.copy("slot-5", "slot-4"));
  EXPECT_EQ(bench.states->store.names("slot-4"), "");
  bench.symbols = "41aa";
  bench.names = "41aa names";
  ASSERT_TRUE(bench.states->autosaveNow(true));
  bench.states->finishBackgroundSave(true);
  EXPECT_EQ(bench.states->store.names("autosave-apple2e"), "41aa names");
  ASSERT_TRUE(bench.states->rememberForNextLaunch());
  bench.symbols = "77bb";
  bench.names = "77bb names";
  bench.namesPutBack.clear();
  ASSERT_TRUE(bench.states->resumeLastSession({}));
  EXPECT_EQ(bench.namesPutBack, std::vector<std::string>{"41aa names"});
  EXPECT_EQ(bench.states->noticeText, "Loaded the last session, with the names of the build it was saved with.");
  bench.states->store.clear("slot-3");
  EXPECT_FALSE(std::filesystem::exists(bench.states->store.path("slot-3", ".names")));
}

// The autosave the machine's thread takes after a load comes five seconds
// of machine time on, though the state was saved earlier in the machine's
// time than the last autosave; where the load put the state's names back it
// keeps those, the ones of the build it holds, whether or not the interface
// passed again since, and the latest ones again once the interface says
// they are back.
TEST(SaveStates, TheAutosaveAfterALoadComesFiveSecondsOnWithTheNamesPutBack) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  tessan::test::TempFolder tmp;
  Bench bench(tmp / "States", MachineId::AppleIIe);
  SaveStates& s = *bench.states;
  bench.takeSteadyClock();
  bench.run(200'000);
  bench.symbols = "9f0c";
  bench.names = "9f0c names";
  ASSERT_TRUE(s.saveTo("slot-3", false));
  bench.symbols = "41aa";
  bench.names = "41aa names";
  s.autosave = true;
  s.update(10.0);
  s.startCatching();
  // Chunks of half a second until the autosave's writer has written one:
  // its names and their mark, and the chunks it took (five seconds after
  // the last autosave, and a chunk more where the count starts afresh), or
  // what was found instead.
  const auto autosaved = [&] {
    const auto before = s.store.load("autosave-apple2e");
    for (int n = 1; n <= 40; ++n) {
      bench.chunkCaught(0.5);
      s.finishBackgroundSave(true);
      if (s.store.load("autosave-apple2e") != before)
        return s.store.info("autosave-apple2e")->symbols + " / " + s.store.names("autosave-apple2e") + " after " +
               std::to_string(n);
    }
    return std::string("none taken");
  };
  EXPECT_EQ(autosaved(), "41aa / 41aa names after 11");
  ASSERT_TRUE(s.loadStored("slot-3", "slot 3"));
  ASSERT_EQ(bench.namesPutBack, std::vector<std::string>{"9f0c names"});
  EXPECT_EQ(autosaved(), "9f0c / 9f0c names after 11") << "no pass since the load";
  bench.symbols = "41aa";
  bench.names = "41aa names";
  s.update(20.0);
  EXPECT_EQ(autosaved(), "41aa / 41aa names after 10") << "the latest names back";
  // Names refused at the load are not the autosave's.
  bench.refuseNames = true;
  ASSERT_TRUE(s.loadStored("slot-3", "slot 3"));
  EXPECT_EQ(autosaved(), "41aa / 41aa names after 11") << "the names refused";
  // A state that kept no names sets those imported aside, and the autosave
  // after it keeps none.
  bench.refuseNames = false;
  bench.symbols = bench.names = "";
  ASSERT_TRUE(s.saveTo("slot-4", false));
  bench.symbols = "41aa";
  bench.names = "41aa names";
  s.update(30.0);
  ASSERT_TRUE(s.loadStored("slot-4", "slot 4"));
  EXPECT_EQ(autosaved(), " /  after 10") << "a state that kept no names";
  // One that kept its build's mark alone keeps that.
  bench.names.clear();
  bench.symbols = "9f0c";
  ASSERT_TRUE(s.saveTo("slot-5", false));
  bench.symbols = "41aa";
  bench.names = "41aa names";
  s.update(40.0);
  ASSERT_TRUE(s.loadStored("slot-5", "slot 5"));
  EXPECT_EQ(autosaved(), "9f0c /  after 10") << "a state that kept its mark alone";
}

// The roads a state's names take beside it besides a slot's save and load:
// the previous run's autosave kept as the last session at this run's first
// autosave, and loaded from there; the state kept at quit made the autosave
// at a start that opens files instead; a state of another model loaded
// after the switch its question asks for. Each keeps the names of the
// build the state ran and puts them back at its load.
TEST(SaveStates, TheLastSessionTheKeptResumeAndASwitchedLoadKeepTheirNames) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  REQUIRE_MODEL(MachineId::AppleIIPlus);
  tessan::test::TempFolder tmp;
  const std::vector<uint8_t> plus = stateOf(tmp / "other", MachineId::AppleIIPlus);
  Bench bench(tmp / "States", MachineId::AppleIIe);
  bench.run(200'000);
  const std::vector<uint8_t> state = bench.emulation.withMachine([](host::MachineHost& host) {
    size_t count = 0;
    const uint8_t* data = host.exportState(&count);
    return std::vector<uint8_t>(data, data + count);
  });
  SaveStates& s = *bench.states;
  ASSERT_TRUE(s.store.save("autosave-apple2e", "apple2e", state, {}, nullptr, "77bb", "77bb names"));
  bench.symbols = "41aa";
  bench.names = "41aa names";
  s.autosave = true;
  ASSERT_TRUE(s.autosaveNow(false));
  EXPECT_EQ(s.store.names("last-session-apple2e"), "77bb names");
  EXPECT_EQ(s.store.names("autosave-apple2e"), "41aa names");
  ASSERT_TRUE(s.loadStored("last-session-apple2e", "the last session"));
  EXPECT_EQ(bench.namesPutBack, std::vector<std::string>{"77bb names"});
  EXPECT_EQ(s.noticeText, "Loaded the last session, with the names of the build it was saved with.");

  ASSERT_TRUE(s.store.save("resume", "apple2e", state, {}, nullptr, "9f0c", "9f0c names"));
  s.keepResumeAsAutosave();
  EXPECT_EQ(s.store.names("autosave-apple2e"), "9f0c names");
  EXPECT_FALSE(std::filesystem::exists(s.store.path("resume", ".names")));

  ASSERT_TRUE(s.store.save("slot-6", "apple2plus", plus, {}, nullptr, "5e5e", "5e5e names"));
  bench.namesPutBack.clear();
  EXPECT_FALSE(s.loadStored("slot-6", "Slot 6"));
  ASSERT_TRUE(s.switchPromptPending);
  EXPECT_TRUE(bench.namesPutBack.empty()) << "nothing before the answer";
  s.switchAndLoad();
  EXPECT_EQ(bench.profile->id, MachineId::AppleIIPlus);
  EXPECT_EQ(bench.namesPutBack, std::vector<std::string>{"5e5e names"});
  EXPECT_EQ(s.noticeText, "Loaded Slot 6, with the names of the build it was saved with.");
}

#include "app/headless_ui.h"

// The window takes its first click while another window has the focus:
// "Save here" saves at once, and a filled slot's "Load" loads at once.
TEST(SaveStates, TheFirstClickIntoTheWindowSavesAndLoads) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  tessan::test::TempFolder tmp;
  Bench bench(tmp / "States", MachineId::AppleIIe);
  bench.run(1'000'000);
  HeadlessUi ui;
  bool open = true;
  auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(10, 10), ImGuiCond_Always);
    bench.states->draw(&open);
    ImGui::SetNextWindowPos(ImVec2(900, 10), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(200, 200), ImGuiCond_Always);
    ImGui::Begin("Other");
    ImGui::End();
  };
  ui.frame(draw);
  ui.frame(draw);
  ImGuiWindow* slots = nullptr;
  for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
    if (window->ParentWindow && std::string(window->ParentWindow->Name) == "Save States" &&
        std::string(window->Name).find("##slots") != std::string::npos)
      slots = window;
  }
  ASSERT_NE(slots, nullptr);
  const ImVec2 slot = slots->DC.CursorStartPos;  // slot 1's card
  auto clickWhileAway = [&](ImVec2 at) {
    ImGui::FocusWindow(ImGui::FindWindowByName("Other"));
    ui.frame(draw);
    ui.click(at, draw);
    ui.frame(draw);
    ui.frame(draw);
  };

  clickWhileAway(ImVec2(slot.x + 116, slot.y + 80));
  ASSERT_TRUE(bench.states->store.info("slot-1")) << "the first click did not save";

  bench.run(500'000);
  const float frameHeight = ImGui::GetFrameHeight();
  clickWhileAway(ImVec2(slot.x + 11 + 105, slot.y + 10 + 68 - frameHeight / 2));
  EXPECT_EQ(bench.afterLoads, 1) << "the first click did not load";
}
