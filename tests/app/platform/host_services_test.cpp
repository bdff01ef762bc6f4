#include "app/platform/host_services.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <png.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "app/platform/file_helpers.h"
#include "support/temp_folder.h"
#include "support/waiting.h"

namespace fs = std::filesystem;
using namespace k7m::native;

namespace {

class HostServices : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(folder.empty()); }
  tessan::test::TempFolder temp;
  const std::string& folder = temp.path();
};

bool appears(const std::string& path) {
  return tessan::test::eventually([&] { return fs::exists(path); });
}

TEST_F(HostServices, ProgramsGetTheirArgumentsVerbatimWithoutAShell) {
  // A name a shell would split, expand and run commands from.
  const std::string name = folder + "/a b; touch tessan-injected $(touch tessan-sub) 'q\"`x`";
  ASSERT_TRUE(startProgram({"touch", name}));
  // A shell would have split the name: the file under the whole name is
  // there only when touch got it as one argument.
  EXPECT_TRUE(appears(name));
  EXPECT_FALSE(fs::exists("tessan-injected"));
  EXPECT_FALSE(fs::exists("tessan-sub"));
  EXPECT_FALSE(startProgram({"tessan-no-such-program-anywhere"}));
  EXPECT_FALSE(startProgram({}));
}

// The guide goes to whatever opens web pages on this desktop; a guide that is
// missing, or a desktop with no browser, is said to the user.
TEST_F(HostServices, TheUserGuideOpensOrSaysWhyNot) {
  using namespace std::chrono_literals;
  const std::string guide = folder + "/index.html";
  const std::optional<std::string> missing = showUserGuide(guide, 1s);
  ASSERT_TRUE(missing);
  EXPECT_NE(missing->find("is missing"), std::string::npos) << *missing;
  std::ofstream(guide) << "<html></html>";

  const std::string bin = folder + "/bin";
  fs::create_directories(bin);
  const char* path = std::getenv("PATH");
  const std::string savedPath = path != nullptr ? path : "";
  setenv("PATH", bin.c_str(), 1);
  const std::optional<std::string> noOpener = showUserGuide(guide, 1s);
  const auto opener = [&](int status) {
    const std::string script = bin + "/xdg-open";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << folder << "/opened'\nexit " << status << "\n";
    fs::permissions(script, fs::perms::owner_all);
    // The opener ends at once; the patience only keeps a stuck one from
    // holding the test.
    return showUserGuide(guide, tessan::test::HANG_GUARD);
  };
  const std::optional<std::string> opened = opener(0);
  const std::optional<std::vector<uint8_t>> written = readFile(folder + "/opened");
  const std::string shown = written ? std::string(written->begin(), written->end()) : "";
  const std::optional<std::string> noBrowser = opener(3);
  setenv("PATH", savedPath.c_str(), 1);

  ASSERT_TRUE(noOpener);
  EXPECT_NE(noOpener->find("xdg-open is missing"), std::string::npos) << *noOpener;
  EXPECT_FALSE(opened) << *opened;
  EXPECT_EQ(shown, fs::absolute(guide).string());
  ASSERT_TRUE(noBrowser);
  EXPECT_EQ(*noBrowser, "No web browser opened the help. It is at " + fs::absolute(guide).string());
}

TEST_F(HostServices, OnlyTextsThatReadAsUrlsAreOpened) {
  for (const char* url : {"https://example.org/a?b=c", "mailto:someone@example.org", "vscode://file/x.s:12",
                          "x-bbedit://open?url=file:///a"})
    EXPECT_TRUE(looksLikeUrl(url)) << url;
  for (const char* text :
       {"", "example.org", "-x:y", "1http://a", "http://a b", "http://a\nb", ":x", "http:", "ht tp://a", "--help"})
    EXPECT_FALSE(looksLikeUrl(text)) << text;
  EXPECT_FALSE(openUrlWithDesktop("--help"));
  EXPECT_FALSE(openPathWithDesktop(""));
}

TEST_F(HostServices, PngScreenshotsHoldThePixelsWithoutAlpha) {
  const int width = 3, height = 2;
  std::vector<uint8_t> rgba = {255, 0,  0,  255, 0,  255, 0,  0,   0,  0,  255, 128,
                               10,  20, 30, 255, 40, 50,  60, 255, 70, 80, 90,  0};
  const std::string path = folder + "/shot.png";
  ASSERT_TRUE(savePngFile(path, rgba, width, height));
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
  EXPECT_EQ(image.width, 3u);
  EXPECT_EQ(image.height, 2u);
  EXPECT_EQ(image.format & PNG_FORMAT_FLAG_ALPHA, 0u);
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
  for (int i = 0; i < width * height; ++i)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(rgb[static_cast<size_t>(i * 3 + c)], rgba[static_cast<size_t>(i * 4 + c)]);
  // Too few bytes, no size, or a folder that is not there: refused.
  EXPECT_FALSE(savePngFile(folder + "/short.png", std::vector<uint8_t>(10), width, height));
  EXPECT_FALSE(savePngFile(folder + "/empty.png", {}, 0, 0));
  EXPECT_FALSE(savePngFile(folder + "/missing/shot.png", rgba, width, height));
  EXPECT_FALSE(fs::exists(folder + "/short.png"));
}

TEST_F(HostServices, ProgramOutputIsCapturedAndFailuresGiveNothing) {
  EXPECT_EQ(programOutput({"printf", "%s|", "a b", "$(x)"}), std::optional<std::string>("a b|$(x)|"));
  EXPECT_FALSE(programOutput({"false"}).has_value());
  EXPECT_FALSE(programOutput({"tessan-no-such-program-anywhere"}).has_value());
  // Long output is cut, and the program still finishes.
  auto longOutput = programOutput({"head", "-c", "200000", "/dev/zero"});
  ASSERT_TRUE(longOutput.has_value());
  EXPECT_EQ(longOutput->size(), 64u * 1024u);
}

TEST_F(HostServices, EditorsThatTakeALineGetIt) {
  struct Case {
    const char* entry;
    std::string url;
    std::vector<std::string> program;
  };
  const std::string path = "/home/me/my game/main.s";
  const Case cases[] = {
      {"code.desktop", "vscode://file/home/me/my%20game/main.s:42", {}},
      {"code-insiders.desktop", "vscode-insiders://file/home/me/my%20game/main.s:42", {}},
      {"sublime_text.desktop", "", {"subl", path + ":42"}},
      {"dev.zed.Zed.desktop", "", {"zed", path + ":42"}},
      {"org.gnome.gedit.desktop", "", {"gedit", "+42", path}},
      {"org.kde.kate.desktop", "", {"kate", "--line", "42", path}},
      {"org.gnome.TextEditor.desktop", "", {}},
      {"", "", {}},
  };
  for (const Case& c : cases) {
    const EditorLaunch launch = editorLaunchFor(c.entry, path, 42);
    EXPECT_EQ(launch.url, c.url) << c.entry;
    EXPECT_EQ(launch.program, c.program) << c.entry;
  }
}

TEST_F(HostServices, TasksFromOtherThreadsRunOnTheMainThreadInOrder) {
  MainThreadTasks tasks;
  std::vector<int> ran;
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i) tasks.post([&ran, i] { ran.push_back(i); });
  });
  worker.join();
  EXPECT_TRUE(ran.empty());
  tasks.runPending();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
  // A task may post another; it runs at the next turn.
  tasks.post([&] { tasks.post([&] { ran.push_back(9); }); });
  tasks.runPending();
  EXPECT_EQ(ran.size(), 3u);
  tasks.runPending();
  EXPECT_EQ(ran.back(), 9);
}

// Ctrl and Alt pressed together and let go with no key between free the
// pointer; a Ctrl+Alt combination goes to the machine and keeps it captured.
TEST_F(HostServices, CtrlAndAltLetGoReleaseTheCapturedMouse) {
  auto key = [](bool down, SDL_Keycode code, Uint16 mods) {
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.keysym.sym = code;
    event.key.keysym.mod = mods;
    return event;
  };
  struct Step {
    bool down;
    SDL_Keycode code;
    Uint16 mods;  // as the event gives them
  };
  const struct {
    const char* what;
    std::vector<Step> steps;
    bool released;
  } cases[] = {
      {"pressed and let go",
       {{true, SDLK_LCTRL, KMOD_LCTRL}, {true, SDLK_LALT, KMOD_LCTRL | KMOD_LALT}, {false, SDLK_LALT, KMOD_LCTRL},
        {false, SDLK_LCTRL, 0}},
       true},
      {"let go in the other order, right-hand keys",
       {{true, SDLK_RALT, KMOD_RALT}, {true, SDLK_RCTRL, KMOD_RALT | KMOD_RCTRL}, {false, SDLK_RALT, KMOD_RCTRL},
        {false, SDLK_RCTRL, 0}},
       true},
      {"a key between",
       {{true, SDLK_LCTRL, KMOD_LCTRL}, {true, SDLK_LALT, KMOD_LCTRL | KMOD_LALT},
        {true, SDLK_a, KMOD_LCTRL | KMOD_LALT}, {false, SDLK_a, KMOD_LCTRL | KMOD_LALT}, {false, SDLK_LALT, KMOD_LCTRL},
        {false, SDLK_LCTRL, 0}},
       false},
      {"with Shift", {{true, SDLK_LSHIFT, KMOD_LSHIFT}, {true, SDLK_LCTRL, KMOD_LSHIFT | KMOD_LCTRL},
                      {true, SDLK_LALT, KMOD_LSHIFT | KMOD_LCTRL | KMOD_LALT}, {false, SDLK_LALT, KMOD_LSHIFT | KMOD_LCTRL},
                      {false, SDLK_LCTRL, KMOD_LSHIFT}, {false, SDLK_LSHIFT, 0}},
       false},
      {"Ctrl alone", {{true, SDLK_LCTRL, KMOD_LCTRL}, {false, SDLK_LCTRL, 0}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MouseWatcher watcher(nullptr);
    watcher.setCaptured(true);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      watcher.handleEvent(key(c.steps[i].down, c.steps[i].code, c.steps[i].mods));
      // Nothing frees the pointer while a key is still held.
      if (i + 1 < c.steps.size()) {
        EXPECT_TRUE(watcher.captured()) << i;
      }
    }
    EXPECT_EQ(watcher.captured(), !c.released);
    EXPECT_EQ(watcher.poll().released, c.released);
  }
}

TEST_F(HostServices, NoControllersWithoutTheControllerSubsystem) { EXPECT_TRUE(readPads(false).empty()); }

}  // namespace
