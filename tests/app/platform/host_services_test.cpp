#include "app/platform/host_services.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <png.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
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

// The pictures folder the desktop names, or its default, else home.
TEST_F(HostServices, PicturesGoToThePicturesFolderElseHome) {
  const auto saved = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  };
  const std::optional<std::string> home = saved("HOME"), config = saved("XDG_CONFIG_HOME");
  const fs::path me = fs::path(folder) / "me";
  fs::create_directories(me / ".config");
  ::setenv("HOME", me.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  std::ofstream(me / ".config" / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
  EXPECT_EQ(picturesFolder(), me.string()) << "the named folder is not there";
  fs::create_directories(me / "Bilder");
  EXPECT_EQ(picturesFolder(), (me / "Bilder").string());
  fs::remove(me / ".config" / "user-dirs.dirs");
  EXPECT_EQ(picturesFolder(), me.string());
  // Without the file, the folder xdg-user-dirs makes by default.
  fs::create_directories(me / "Pictures");
  EXPECT_EQ(picturesFolder(), (me / "Pictures").string());
  // A file that names the folder decides, even where ~/Pictures exists.
  std::ofstream(me / ".config" / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
  EXPECT_EQ(picturesFolder(), (me / "Bilder").string());
  for (const auto& [name, value] : {std::pair{"HOME", home}, std::pair{"XDG_CONFIG_HOME", config}}) {
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
}

// Each editor known to take a line gets it in its own form, whatever path or
// arguments its command comes with; others take none from a window, and
// "+line" in a terminal.
TEST_F(HostServices, EditorsThatTakeALineGetIt) {
  using Words = std::vector<std::string>;
  const std::string path = "/home/me/my game/main.s";
  struct Case {
    Words command;
    std::optional<Words> window;
    Words terminal;
  };
  const std::vector<Case> cases = {
      {{"code"}, Words{"code", "--goto", path + ":42"}, {}},
      {{"/usr/share/code/code", "--new-window"}, Words{"/usr/share/code/code", "--new-window", "--goto", path + ":42"}, {}},
      {{"code-insiders"}, Words{"code-insiders", "--goto", path + ":42"}, {}},
      {{"codium"}, Words{"codium", "--goto", path + ":42"}, {}},
      {{"subl"}, Words{"subl", path + ":42"}, {}},
      {{"/opt/sublime_text/sublime_text"}, Words{"/opt/sublime_text/sublime_text", path + ":42"}, {}},
      {{"zed"}, Words{"zed", path + ":42"}, {}},
      {{"gedit"}, Words{"gedit", "+42", path}, {}},
      {{"kate", "-b"}, Words{"kate", "-b", "--line", "42", path}, {}},
      {{"vim"}, std::nullopt, {"vim", "+42", path}},
      {{"emacs", "-nw"}, std::nullopt, {"emacs", "-nw", "+42", path}},
      {{"/usr/bin/nano"}, std::nullopt, {"/usr/bin/nano", "+42", path}},
      {{"hx"}, std::nullopt, {"hx", path + ":42"}},
      {{"gnome-text-editor"}, std::nullopt, {"gnome-text-editor", "+42", path}},
      {{}, std::nullopt, {"+42", path}},
  };
  for (const Case& c : cases) {
    const std::string name = c.command.empty() ? "(none)" : c.command.front();
    EXPECT_EQ(windowEditorAtLine(c.command, path, 42), c.window) << name;
    if (!c.window) {
      EXPECT_EQ(terminalEditorAtLine(c.command, path, 42), c.terminal) << name;
    }
  }
  EXPECT_EQ(commandWords("  emacs\t-nw  "), (Words{"emacs", "-nw"}));
  EXPECT_EQ(commandWords("vim; rm -rf ~"), (Words{"vim;", "rm", "-rf", "~"}));
  EXPECT_TRUE(commandWords(" ").empty());
}

// A desktop entry's program, as its Exec line gives it without field codes.
TEST_F(HostServices, ADesktopEntryNamesItsProgram) {
  const std::string applications = folder + "/data/applications";
  fs::create_directories(applications);
  std::ofstream(applications + "/code.desktop")
      << "[Desktop Entry]\nName=Code\nExec=/usr/share/code/code --unity-launch %F\n"
         "[Desktop Action new-empty-window]\nExec=/usr/share/code/code --new-window %F\n";
  std::ofstream(applications + "/quoted.desktop") << "[Desktop Entry]\nExec=\"/opt/My Editor/bin/ed\" -x %U\n";
  const char* kept = std::getenv("XDG_DATA_HOME");
  const std::string before = kept != nullptr ? kept : "";
  setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
  EXPECT_EQ(desktopEntryCommand("code.desktop"), (std::vector<std::string>{"/usr/share/code/code", "--unity-launch"}));
  EXPECT_EQ(desktopEntryCommand("quoted.desktop"), (std::vector<std::string>{"/opt/My Editor/bin/ed", "-x"}));
  EXPECT_TRUE(desktopEntryCommand("tessan-no-such-entry.desktop").empty());
  EXPECT_TRUE(desktopEntryCommand("../code.desktop").empty());
  if (kept != nullptr)
    setenv("XDG_DATA_HOME", before.c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
}

// A compile error's file opened at its line on desktops of each kind, with
// stand-ins for the desktop's programs that write down how they were
// started: the default application when it takes a line, else $VISUAL or
// $EDITOR (in the terminal when it has no window), else the default
// application without the line; and what was tried when nothing works.
TEST_F(HostServices, AFileOpensAtItsLineOrSaysWhatWasTried) {
  const std::string bin = folder + "/bin", data = folder + "/data";
  fs::create_directories(bin);
  fs::create_directories(data + "/applications");
  // A name a shell would split, expand and run commands from.
  const std::string source = folder + "/my game; $(touch injected).s";
  std::ofstream(source) << "lda #0\n";
  const auto program = [&](const std::string& name, const std::string& body) {
    std::ofstream(bin + "/" + name) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(bin + "/" + name, fs::perms::owner_all);
  };
  // Each stand-in writes its name and arguments, one a line.
  const auto recorder = [&](const std::string& name) {
    program(name, "printf '%s\\n' '" + name + "' \"$@\" > '" + folder + "/started.tmp' && /bin/mv '" + folder +
                      "/started.tmp' '" + folder + "/started'");
  };
  const auto started = [&]() -> std::vector<std::string> {
    if (!appears(folder + "/started")) return {"nothing started"};
    std::ifstream in(folder + "/started");
    std::vector<std::string> words;
    for (std::string word; std::getline(in, word);) words.push_back(word);
    fs::remove(folder + "/started");
    return words;
  };
  const auto defaultApplication = [&](const std::string& entry) {
    program("xdg-mime", "if [ \"$2\" = filetype ]; then echo text/x-asm; else printf '%s' '" + entry + "'; fi");
  };
  struct Saved {
    const char* name;
    std::optional<std::string> value;
  };
  std::vector<Saved> saved;
  for (const char* name : {"PATH", "XDG_DATA_HOME", "VISUAL", "EDITOR"}) {
    const char* value = std::getenv(name);
    saved.push_back({name, value != nullptr ? std::optional<std::string>(value) : std::nullopt});
  }
  setenv("PATH", bin.c_str(), 1);
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  unsetenv("VISUAL");
  unsetenv("EDITOR");

  // A desktop without a graphical editor, and $EDITOR set.
  defaultApplication("");
  recorder("x-terminal-emulator");
  setenv("EDITOR", "vim -u NONE", 1);
  EXPECT_EQ(openFileAtLine(source, 12), std::nullopt);
  EXPECT_EQ(started(), (std::vector<std::string>{"x-terminal-emulator", "-e", "vim", "-u", "NONE", "+12", source}));
  // $VISUAL comes first; an editor with a window of its own needs no terminal.
  setenv("VISUAL", "subl", 1);
  recorder("subl");
  EXPECT_EQ(openFileAtLine(source, 12), std::nullopt);
  EXPECT_EQ(started(), (std::vector<std::string>{"subl", source + ":12"}));

  // The default application takes the line.
  std::ofstream(data + "/applications/code.desktop") << "[Desktop Entry]\nExec=" << bin << "/code --unity-launch %F\n";
  recorder("code");
  defaultApplication("code.desktop");
  EXPECT_EQ(openFileAtLine(source, 7), std::nullopt);
  EXPECT_EQ(started(), (std::vector<std::string>{"code", "--unity-launch", "--goto", source + ":7"}));

  // A default application that takes no line, and no editor of the user's:
  // the file opens there without the line.
  std::ofstream(data + "/applications/org.gnome.TextEditor.desktop") << "[Desktop Entry]\nExec=gnome-text-editor %U\n";
  defaultApplication("org.gnome.TextEditor.desktop");
  unsetenv("VISUAL");
  unsetenv("EDITOR");
  recorder("xdg-open");
  EXPECT_EQ(openFileAtLine(source, 7), std::nullopt);
  EXPECT_EQ(started(), (std::vector<std::string>{"xdg-open", source}));

  // Nothing works: each step says why.
  defaultApplication("");
  EXPECT_EQ(openFileAtLine(source, 3),
            "the desktop names no application for the file; neither $VISUAL nor $EDITOR names an editor");
  setenv("EDITOR", "nano", 1);
  fs::remove(bin + "/x-terminal-emulator");
  EXPECT_EQ(openFileAtLine(source, 3),
            "the desktop names no application for the file; $EDITOR (nano) runs in a terminal, and "
            "x-terminal-emulator could not be started");

  for (const Saved& s : saved) {
    if (s.value)
      setenv(s.name, s.value->c_str(), 1);
    else
      unsetenv(s.name);
  }
  EXPECT_FALSE(fs::exists(folder + "/injected"));
  EXPECT_FALSE(fs::exists("injected"));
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
      // The reset chords: letting their keys go leaves Ctrl and an Alt held
      // on the way, which must not count as pressing them together.
      {"Control, both Alts and F12, Right Alt let go first",
       {{true, SDLK_LCTRL, KMOD_LCTRL}, {true, SDLK_LALT, KMOD_LCTRL | KMOD_LALT},
        {true, SDLK_RALT, KMOD_LCTRL | KMOD_LALT | KMOD_RALT}, {true, SDLK_F12, KMOD_LCTRL | KMOD_LALT | KMOD_RALT},
        {false, SDLK_F12, KMOD_LCTRL | KMOD_LALT | KMOD_RALT}, {false, SDLK_RALT, KMOD_LCTRL | KMOD_LALT},
        {false, SDLK_LALT, KMOD_LCTRL}, {false, SDLK_LCTRL, 0}},
       false},
      {"Control, Super, Right Alt and F12, Super let go first",
       {{true, SDLK_LCTRL, KMOD_LCTRL}, {true, SDLK_LGUI, KMOD_LCTRL | KMOD_LGUI},
        {true, SDLK_RALT, KMOD_LCTRL | KMOD_LGUI | KMOD_RALT}, {true, SDLK_F12, KMOD_LCTRL | KMOD_LGUI | KMOD_RALT},
        {false, SDLK_F12, KMOD_LCTRL | KMOD_LGUI | KMOD_RALT}, {false, SDLK_LGUI, KMOD_LCTRL | KMOD_RALT},
        {false, SDLK_RALT, KMOD_LCTRL}, {false, SDLK_LCTRL, 0}},
       false},
      {"Ctrl and Alt again after a chord",
       {{true, SDLK_LCTRL, KMOD_LCTRL}, {true, SDLK_LALT, KMOD_LCTRL | KMOD_LALT},
        {true, SDLK_F12, KMOD_LCTRL | KMOD_LALT}, {false, SDLK_F12, KMOD_LCTRL | KMOD_LALT},
        {false, SDLK_LALT, KMOD_LCTRL}, {true, SDLK_LALT, KMOD_LCTRL | KMOD_LALT}, {false, SDLK_LALT, KMOD_LCTRL},
        {false, SDLK_LCTRL, 0}},
       true},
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
