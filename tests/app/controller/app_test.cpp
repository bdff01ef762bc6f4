#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "app/controller/app.h"
#include "app/headless_ui.h"
#include "core/state_stream.h"
#include "host/emulation.h"
#include "host/machine_host.h"

namespace fs = std::filesystem;
using k7m::native::App;
using k7m::native::DropPlan;
using k7m::native::DropTarget;
using k7m::native::Platform;

namespace {

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("tessan-app-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    app = std::make_unique<App>(dir.string(), Platform{});
  }
  void TearDown() override {
    app.reset();
    fs::remove_all(dir);
  }
  fs::path file(const std::string& name, uintmax_t size) {
    const fs::path path = dir / name;
    { std::ofstream(path) << ""; }
    fs::resize_file(path, size);
    return path;
  }

  HeadlessUi ui;
  fs::path dir;
  std::unique_ptr<App> app;
};

}  // namespace

TEST_F(AppTest, BeforeTheFirstFrameQuittingIsFreeAndPathsWait) {
  EXPECT_TRUE(app->mayQuit());
  EXPECT_FALSE(app->dialogs.quitQuestion);
  app->shutdown();  // nothing started: nothing to do
  app->openFiles({"/a.dsk", "/b.a2state"});
  EXPECT_EQ(app->pendingOpens, (std::vector<std::string>{"/a.dsk", "/b.a2state"}));
  app->filesDropped({file("x.dsk", 143360).string()}, std::nullopt);
  EXPECT_TRUE(app->dialogs.noticeText.empty());  // a drop before the start does nothing
}

TEST_F(AppTest, ADropGoesToTheFirstPathADriveTakes) {
  const std::string text = file("notes.txt", 10).string();
  const std::string disk = file("game.dsk", 143360).string();
  const std::string second = file("other.DO", 143360).string();
  const std::string folder = (dir / "folder.dsk").string();
  fs::create_directory(folder);
  const std::string huge = file("huge.dsk", k7m::native::MAX_OPENED_FILE_BYTES + 1).string();
  const std::string missing = (dir / "missing.dsk").string();

  struct Case {
    std::vector<std::string> paths;
    DropTarget kind;
    std::string path;
  };
  const Case cases[] = {
      {{text, disk, second}, DropTarget::Floppy525, disk},
      {{second}, DropTarget::Floppy525, second},  // the extension's case does not matter
      {{folder, missing, huge, disk}, DropTarget::Floppy525, disk},
      {{text}, DropTarget::Nowhere, text},
      {{huge}, DropTarget::Nowhere, huge},
      {{}, DropTarget::Nowhere, ""},
  };
  for (const Case& c : cases) {
    const DropPlan plan = app->planDrop(c.paths, std::nullopt);
    EXPECT_EQ(plan.kind, c.kind) << c.path;
    EXPECT_EQ(plan.path, c.path);
    EXPECT_EQ(plan.unit, 0);
  }
  EXPECT_TRUE(app->dragHover(ImVec2(10, 10), {text, disk}));
  EXPECT_FALSE(app->dragHover(ImVec2(10, 10), {text}));
  EXPECT_FALSE(app->dragHover(std::nullopt, {}));
  EXPECT_FALSE(app->dragPoint.has_value());
}

TEST_F(AppTest, CommandIsOpenAppleByModelWithTheIIgsAsDefault) {
  EXPECT_FALSE(app->commandIsOpenApple());  // no model yet
  app->currentProfile = &k7m::APPLE_IIE_PROFILE;
  EXPECT_FALSE(app->commandIsOpenApple());
  app->currentProfile = &k7m::APPLE_IIGS_PROFILE;
  EXPECT_TRUE(app->commandIsOpenApple());
  app->settings.commandIsOpenAppleByModel[k7m::APPLE_IIGS_PROFILE.key] = false;
  EXPECT_FALSE(app->commandIsOpenApple());
  app->settings.commandIsOpenAppleByModel[k7m::APPLE_IIE_PROFILE.key] = true;
  app->currentProfile = &k7m::APPLE_IIE_PROFILE;
  EXPECT_TRUE(app->commandIsOpenApple());
  // Command keys go to the window while text is edited, or while the screen
  // has the keyboard and Command is Open Apple.
  EXPECT_FALSE(app->commandKeysToWindow());
  app->input.keyboardToMachine = true;
  EXPECT_TRUE(app->commandKeysToWindow());
  app->settings.commandIsOpenAppleByModel.clear();
  EXPECT_FALSE(app->commandKeysToWindow());
  app->input.textInputAtFrameStart = true;
  EXPECT_TRUE(app->commandKeysToWindow());
}

TEST_F(AppTest, SpeedSnapsToAStep) {
  const std::pair<int, int> cases[] = {{-4, 1}, {1, 1}, {2, 2}, {3, 2}, {4, 4}, {5, 4}, {6, 4}, {7, 8}, {100, 8}};
  for (const auto& [given, expected] : cases) {
    app->settings.speed = given;
    app->applySpeed();
    EXPECT_EQ(app->settings.speed, expected) << given;
  }
}

// A memory-size change rebuilds the IIgs: with autosave on, the machine as it
// was is saved first, as before a change of model.
TEST_F(AppTest, AMemoryChangeAutosavesFirst) {
  if (!k7m::isMachineRunnable(k7m::MachineId::AppleIIgs)) GTEST_SKIP() << "no IIgs firmware built in";
  app->emulation.setMachine(k7m::MachineId::AppleIIgs);
  app->emulation.setPowered(true);
  app->currentProfile = &k7m::APPLE_IIGS_PROFILE;
  app->started = true;
  app->saveStates->autosave = true;
  const uint64_t cycles = app->emulation.withMachine([](k7m::host::MachineHost& host) {
    host.runCycles(200000);
    return host.totalCycles();
  });
  const size_t before = app->emulation.withMachine([](k7m::host::MachineHost& host) { return host.iigsFastRam(); });
  ASSERT_NE(before, 2048u * 1024);
  app->setIIgsMemory(2048);
  const auto saved = app->saveStates->store.load("autosave-apple2gs");
  ASSERT_TRUE(saved);
  EXPECT_EQ(k7m::loadLE32(saved->data() + 32) | uint64_t{k7m::loadLE32(saved->data() + 36)} << 32, cycles)
      << "the machine as it ran before the change";
  EXPECT_EQ(app->emulation.withMachine([](k7m::host::MachineHost& host) { return host.iigsFastRam(); }),
            2048u * 1024);
  // Back at the size it was saved with, the machine takes it again.
  app->setIIgsMemory(static_cast<int>(before / 1024));
  EXPECT_TRUE(app->emulation.withMachine([&saved, cycles](k7m::host::MachineHost& host) {
    return host.importState(saved->data(), saved->size()) && host.totalCycles() == cycles;
  }));
  app->started = false;
}
