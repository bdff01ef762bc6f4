// The settings file as the program writes it: whole or not at all, a failure
// told while it can be shown, a file that cannot be read left alone, and what
// an interrupted write of an earlier run left behind removed at the start.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/controller/app.h"
#include "app/headless_ui.h"
#include "app/platform/file_helpers.h"
#include "app/platform/settings_file.h"
#include "support/temp_folder.h"
#include "support/waiting.h"

namespace fs = std::filesystem;
using namespace k7m::native;

namespace {

// One run of the program: a Dear ImGui context and the controller, with the
// settings file read as at a start.
struct ProgramRun {
  explicit ProgramRun(const std::string& dir) : app(std::make_unique<App>(dir, Platform{})) { app->loadSettings(); }
  ~ProgramRun() { app.reset(); }
  HeadlessUi ui;
  std::unique_ptr<App> app;
};

std::string contents(const std::string& path) {
  const auto bytes = readFile(path);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<unreadable>");
}

void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A section of the test's own in the settings: "Value=<value>", and a count
// of the times the settings' text was taken.
struct Probe {
  static inline int value = 0;
  static inline int taken = 0;
  static void install() {
    ImGuiSettingsHandler handler;
    handler.TypeName = "Probe";
    handler.TypeHash = ImHashStr("Probe");
    handler.ReadOpenFn = [](ImGuiContext*, ImGuiSettingsHandler*, const char*) -> void* { return nullptr; };
    handler.ReadLineFn = [](ImGuiContext*, ImGuiSettingsHandler*, void*, const char*) {};
    handler.WriteAllFn = [](ImGuiContext*, ImGuiSettingsHandler*, ImGuiTextBuffer* out) {
      ++taken;
      out->appendf("[Probe][Value]\nValue=%d\n\n", value);
    };
    ImGui::AddSettingsHandler(&handler);
    value = taken = 0;
  }
};

// The steady clock the settings' writer goes by, moved by the test; it counts
// its reads.
struct WriterClock {
  std::atomic<double> now{1000.0};
  std::atomic<int> reads{0};
  std::function<double()> reader() {
    return [this] {
      reads.fetch_add(1);
      return now.load();
    };
  }
  // Until the writer has read the clock twice more: it has judged by the
  // time it now reads, and done what that asked for.
  bool judged() {
    const int before = reads.load();
    return tessan::test::eventually([&] { return reads.load() >= before + 2; });
  }
};

// What the settings file says the probe's value is; -1 when it says nothing.
int valueIn(const std::string& path) {
  const std::string text = contents(path);
  const size_t at = text.find("[Probe][Value]\nValue=");
  return at == std::string::npos ? -1 : std::stoi(text.substr(at + 21));
}

// What the writer's writes came to, once one is done; the writer then waits
// for more.
std::optional<bool> writtenBy(SettingsFile& file) {
  std::optional<bool> result;
  tessan::test::eventually([&] { return (result = file.takeWritten()).has_value(); });
  return result;
}

// A pass of the interface in which the probe's value changes, as the
// program's passes end.
void changeInAPass(HeadlessUi& ui, SettingsFile& file, int value) {
  ui.frame([value] {
    Probe::value = value;
    ImGui::MarkIniSettingsDirty();
  });
  file.catchChange();
}

}  // namespace

// A write that stops part-way, wherever it stops, leaves the last whole file
// (a IIc at 2 MHz stays a IIc at 2 MHz at the next start); the user is told
// once, and the next write that succeeds is the one the next run reads.
TEST(SettingsWrites, AWriteCutShortLeavesTheLastWholeFile) {
  tessan::test::TempFolder tmp;
  const std::string ini = tmp / "layout.ini";
  {
    ProgramRun run(tmp.path());
    run.app->settings.machineKey = "apple2c";
    run.app->settings.speed = 2;
    ASSERT_TRUE(run.app->saveSettings());
  }
  const std::string saved = contents(ini);
  ASSERT_NE(saved.find("Machine=apple2c"), std::string::npos);
  {
    ProgramRun run(tmp.path());
    EXPECT_EQ(run.app->settings.machineKey, "apple2c");
    EXPECT_EQ(run.app->settings.speed, 2);
    run.app->settings.speed = 4;
    bool first = true;
    for (const uint64_t allowed :
         {uint64_t{0}, uint64_t{100}, uint64_t{saved.size() / 2}, uint64_t{saved.size() - 1}}) {
      limitWritesForTesting(allowed);
      const bool written = run.app->saveSettings();
      limitWritesForTesting(std::nullopt);
      EXPECT_FALSE(written) << allowed;
      EXPECT_EQ(contents(ini), saved) << allowed;
      EXPECT_FALSE(fs::exists(ini + ".tmp")) << allowed;
      EXPECT_EQ(run.app->dialogs.settingsErrorPending, first) << allowed;  // told once
      if (first) {
        EXPECT_EQ(run.app->dialogs.settingsErrorText.rfind("Could not write the settings to " + ini, 0), 0u);
      }
      run.app->dialogs.settingsErrorPending = first = false;
    }
    EXPECT_TRUE(run.app->saveSettings());
    EXPECT_FALSE(run.app->dialogs.settingsUnsaved);
  }
  ProgramRun run(tmp.path());
  EXPECT_EQ(run.app->settings.machineKey, "apple2c");
  EXPECT_EQ(run.app->settings.speed, 4);
}

// Something that is not a settings file the program can read (a folder, a
// pipe, a file far too large) starts the defaults, says so, and is never
// written over: the user's file may be worth more than the defaults.
TEST(SettingsWrites, AFileThatCannotBeReadIsLeftAsItIs) {
  for (const char* kind : {"folder", "pipe", "huge"}) {
    SCOPED_TRACE(kind);
    tessan::test::TempFolder tmp;
    const std::string ini = tmp / "layout.ini";
    if (std::string(kind) == "folder") fs::create_directory(ini);
    if (std::string(kind) == "pipe") {
      ASSERT_EQ(mkfifo(ini.c_str(), 0600), 0);
    }
    if (std::string(kind) == "huge") {
      writeText(ini, "[Tessan][Settings]\nMachine=apple2c\n");
      fs::resize_file(ini, 17ull * 1024 * 1024);
    }
    const auto before = fs::symlink_status(ini).type();
    const auto size = before == fs::file_type::regular ? fs::file_size(ini) : 0;
    ProgramRun run(tmp.path());
    EXPECT_EQ(run.app->settings.machineKey, "apple2e");
    EXPECT_TRUE(run.app->dialogs.settingsErrorPending);
    EXPECT_EQ(run.app->dialogs.settingsErrorText.rfind("The settings in " + ini + " could not be read", 0), 0u);
    EXPECT_FALSE(run.app->saveSettings());
    EXPECT_EQ(fs::symlink_status(ini).type(), before);
    if (before == fs::file_type::regular) {
      EXPECT_EQ(fs::file_size(ini), size);
    }
  }
}

namespace {

// The files beside the settings whose names say they hold a damaged one.
std::vector<std::string> damagedCopies(const std::string& dir) {
  std::vector<std::string> copies;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().find("damaged") != std::string::npos) copies.push_back(entry.path());
  std::sort(copies.begin(), copies.end());
  return copies;
}

std::string randomBytes(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::string out(count, '\0');
  for (char& c : out) c = static_cast<char>(random() & 0xFF);
  return out;
}

// Words of letters and signs, lines of a few of them.
std::string randomText(size_t count, uint32_t seed) {
  static const std::string signs = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,;:!?'\"()[]=-+*/";
  std::mt19937 random(seed);
  std::string out;
  while (out.size() < count) out += random() % 12 == 0 ? '\n' : signs[random() % signs.size()];
  return out;
}

}  // namespace

// A settings file with lines the program cannot take (random bytes, random
// text, a good file with a run of zeros in it or cut inside a line, text
// outside every section, a section line cut short) starts the program with
// what could be read, and says which line could not be read and where the
// file is kept as it was: beside it, byte for byte. The next write puts
// whole settings in its place, after which nothing more is said; a start
// that ended before that write tells again without a second copy.
TEST(SettingsWrites, ADamagedFileIsKeptAsItWasAndToldOnce) {
  const std::string good = "[Tessan][Settings]\nMachine=apple2c\nSpeed=2\nShowDiskDrives=0\n\n";
  std::string zeros = good;
  zeros.insert(good.find("Speed"), std::string(40, '\0'));
  const struct {
    const char* what;
    std::string text;
    size_t line;  // 0: any
    bool takesTheMachine;
  } cases[] = {
      {"5,000 random bytes", randomBytes(5000, 7), 0, false},
      {"random text", randomText(5000, 11), 0, false},
      {"a run of zeros", zeros, 3, true},
      {"cut inside a line", good.substr(0, good.find("Disk") + 2), 4, true},
      {"text before the first section", "Hello\n" + good, 1, true},
      {"a section line cut short", "[Tessan][Sett\n" + good, 1, true},
      {"a line in a section that is no key and value", good + "[Window][Screen]\nPos=60,60\nSize 400,300\n", 8, true},
      {"a key with a blank before it", "[Tessan][Settings]\nMachine=apple2c\n Speed=2\n", 3, true},
      {"zeros at the end of a line", "[Tessan][Settings]\nMachine=apple2c" + std::string(8, '\0') + "\nSpeed=2\n", 2,
       true},
      {"a section line without its name", "[Tessan]Settings]\nMachine=apple2c\n", 1, false},
      {"a broken line among Windows line ends", "[Tessan][Settings]\r\nMachine=apple2c\r\nbroken\r\n", 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tessan::test::TempFolder tmp;
    const std::string ini = tmp / "layout.ini";
    const std::string kept = tmp / "layout-damaged.ini";
    writeText(ini, c.text);
    for (int start = 0; start < 2; ++start) {
      SCOPED_TRACE(start == 0 ? "first start" : "a start after one that wrote nothing");
      ProgramRun run(tmp.path());
      EXPECT_TRUE(run.app->dialogs.settingsErrorPending);
      const std::string& told = run.app->dialogs.settingsErrorText;
      const std::string line = c.line != 0 ? std::to_string(c.line) : told.substr(5, told.find(' ', 5) - 5);
      EXPECT_EQ(told, "Line " + line + " of the settings in " + ini +
                          " could not be read, so the program starts with what it could read. The file as it was is "
                          "kept in " + kept + ".");
      EXPECT_GE(std::stoul(line), 1u);
      EXPECT_EQ(run.app->settings.machineKey, c.takesTheMachine ? "apple2c" : "apple2e");
      EXPECT_EQ(damagedCopies(tmp.path()), std::vector<std::string>{kept});
      EXPECT_EQ(contents(kept), c.text);
      EXPECT_EQ(contents(ini), c.text);
    }
    {
      ProgramRun run(tmp.path());
      // Dear ImGui asks for the write a few seconds into the session.
      EXPECT_TRUE(ImGui::GetCurrentContext()->SettingsDirtyTimer > 0.0f);
      ASSERT_TRUE(run.app->saveSettings());
      EXPECT_FALSE(run.app->dialogs.settingsUnsaved);
    }
    EXPECT_EQ(firstDamagedSettingsLine(contents(ini)), 0u) << contents(ini);
    ProgramRun after(tmp.path());
    EXPECT_FALSE(after.app->dialogs.settingsErrorPending) << after.app->dialogs.settingsErrorText;
    EXPECT_EQ(after.app->settings.machineKey, c.takesTheMachine ? "apple2c" : "apple2e");
    EXPECT_EQ(contents(kept), c.text);
  }
}

// A copy kept from another damaged file is not written over: the next one
// gets a name of its own. Where no copy can be written (a full disk), the
// damaged file is read for what it holds and never written over, and the
// user is told so.
TEST(SettingsWrites, ADamagedFileIsNeverLostForWantOfACopy) {
  tessan::test::TempFolder tmp;
  const std::string ini = tmp / "layout.ini";
  const std::string damaged = "Hello\n[Tessan][Settings]\nMachine=apple2c\n";
  writeText(tmp / "layout-damaged.ini", "an earlier one");
  writeText(ini, damaged);
  {
    ProgramRun run(tmp.path());
    EXPECT_EQ(contents(tmp / "layout-damaged.ini"), "an earlier one");
    EXPECT_EQ(contents(tmp / "layout-damaged-2.ini"), damaged);
    EXPECT_NE(run.app->dialogs.settingsErrorText.find("kept in " + tmp / "layout-damaged-2.ini"), std::string::npos);
  }
  fs::remove(tmp / "layout-damaged-2.ini");
  {
    limitWritesForTesting(0);
    ProgramRun run(tmp.path());
    limitWritesForTesting(std::nullopt);
    EXPECT_EQ(run.app->settings.machineKey, "apple2c");
    EXPECT_EQ(run.app->dialogs.settingsErrorText,
              "Line 1 of the settings in " + ini +
                  " could not be read, so the program starts with what it could read and leaves that file as it is: "
                  "settings changed now are not kept.");
    EXPECT_FALSE(run.app->saveSettings());
    EXPECT_FALSE(run.app->dialogs.settingsErrorPending && run.app->dialogs.settingsErrorText.rfind("Could not", 0) == 0);
    // Nor is a change the interface takes timed for a write.
    WriterClock clock;
    run.app->settingsFile.setClock(clock.reader());
    run.app->settings.speed = 4;
    ImGui::MarkIniSettingsDirty();
    run.app->settingsFile.catchChange();
    EXPECT_EQ(clock.reads.load(), 0) << "a change was handed to the writer";
  }
  EXPECT_EQ(contents(ini), damaged);
  EXPECT_FALSE(fs::exists(tmp / "layout-damaged-2.ini"));
}

// What the program and Dear ImGui write, and what they take without being
// told of it, is never called damaged: Dear ImGui's own sections (windows,
// tables with a column of nothing saved, docking nodes laid out by depth),
// the program's sections, blank lines and line ends of other systems,
// comments, keys and sections of an older version, text in the notation of
// the BASIC window, tabs, and paths with blanks and bytes of any encoding.
TEST(SettingsWrites, EveryFileTheProgramWritesOrTakesIsWhole) {
  const std::string cases[] = {
      "",
      "\n\n",
      "[Tessan][Settings]\nMachine=apple2c\nSpeed=2\n\n",
      "[Tessan][Settings]\r\nMachine=apple2c\r\nSpeed=2\r\n\r\n",
      "[Tessan][Settings]\rMachine=apple2c\r",
      "; written by hand\n[Tessan][Settings]\nMachine=apple2c\n",
      "[Tessan][Settings]\nMachine=apple2c\nShowRetiredWindow=1\nEqualizerBand.12=3.0\nPAL.apple2e=1\n"
      "CommandIsOpenApple.apple2gs=0\n",
      "[Window][5.25\" Drives###Disk Drives]\nPos=60,60\nSize=480,300\nCollapsed=0\nDockId=0x00000001,0\n"
      "ViewportPos=100,100\nViewportId=0x1234ABCD\n\n",
      "[Table][0x8E1A2B3C,4]\nRefScale=13\nColumn 0  Width=80\nColumn 1  Weight=1.0000 Sort=0v\nColumn 2\n\n",
      "[Docking][Data]\nDockSpace     ID=0x8B93E3BD Window=0xA787BDB4 Pos=0,19 Size=1280,781 Split=X\n"
      "  DockNode    ID=0x00000001 Parent=0x8B93E3BD SizeRef=800,781 CentralNode=1 Selected=0x1\n"
      "  DockNode    ID=0x00000002 Parent=0x8B93E3BD SizeRef=478,781\n\n",
      "[TessanDisplay][apple2e]\nPreset=crt\nProfileDirty=0\nbezelColor=#1a1a1a\n\n"
      "[TessanSlots][apple2e]\nSlot4=mockingboard\nSocket4=1\n\n",
      "[TessanBasic][State]\nTrace=1\nFile=/home/me/My Programs/Demo.bas\nText=10 PRINT \"{ctrl-g}BEEP\"\n"
      "Breakpoint=10\t0\t1\tA > 3\n\n",
      "[TessanDebugger][State]\nTab=1\nLabel=C000\tKBD\tthe keyboard\nBreakpoint=exec\t300\t300\t1\t\n\n",
      "[TessanConsole][State]\nHistory=m 300\n\n[TessanRetired][State]\nOld=1\n\n",
      "[Tessan][Settings]\nFileFolder=/home/me/Mes disques/\xc3\x89t\xc3\xa9\nDevProject=/home/me/\xe9t\xe9.cfg\n",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(firstDamagedSettingsLine(text), 0u);
    tessan::test::TempFolder tmp;
    writeText(tmp / "layout.ini", text);
    ProgramRun run(tmp.path());
    EXPECT_FALSE(run.app->dialogs.settingsErrorPending) << run.app->dialogs.settingsErrorText;
    EXPECT_TRUE(damagedCopies(tmp.path()).empty());
  }
}

// A change is written once Dear ImGui's pause (five seconds on the steady
// clock) has passed since it, with no pass of the interface after the one
// that made it, as that pass had it, and not again until the next change.
// A second change within the pause is written with the first, not a pause
// later. A write that fails is tried again a pause later, and says so.
TEST(SettingsWrites, AChangeIsWrittenAPauseAfterItWithoutAnotherPass) {
  tessan::test::TempFolder tmp;
  const std::string ini = tmp / "layout.ini";
  HeadlessUi ui;
  ImGui::GetIO().IniSavingRate = 5.0f;
  Probe::install();
  WriterClock clock;
  SettingsFile file(ini);
  file.setClock(clock.reader());
  ASSERT_TRUE(file.load());
  const auto told = [&file] { return writtenBy(file); };
  // Dear ImGui's first pass makes a window of its own, which it marks; that
  // is written first.
  ui.frame([] {});
  file.catchChange();
  if (Probe::taken > 0) {
    clock.now = clock.now + 5.0;
    ASSERT_EQ(told(), std::optional<bool>(true));
  }
  ASSERT_EQ(valueIn(ini), Probe::taken > 0 ? 0 : -1);
  const int earlier = valueIn(ini);
  const int takenBefore = Probe::taken;

  const double first = clock.now;
  changeInAPass(ui, file, 1);
  EXPECT_EQ(Probe::taken, takenBefore + 1);
  // Changed with no mark, in passes that change nothing the program knows of:
  // nothing is taken, and the file gets the text of the pass that changed.
  Probe::value = 2;
  for (int pass = 0; pass < 120; ++pass) {
    ui.frame([] {});
    file.catchChange();
  }
  EXPECT_EQ(Probe::taken, takenBefore + 1) << "taken again with nothing changed";
  clock.now = first + 4.9;
  ASSERT_TRUE(clock.judged());
  EXPECT_EQ(valueIn(ini), earlier) << "written before the pause";
  clock.now = first + 5.0;
  EXPECT_TRUE(tessan::test::eventually([&] { return valueIn(ini) == 1; })) << contents(ini);
  EXPECT_EQ(told(), std::optional<bool>(true));
  EXPECT_EQ(file.takeWritten(), std::nullopt);
  EXPECT_FALSE(fs::exists(ini + ".tmp"));

  // Two changes three seconds apart: both in the write five seconds after
  // the first.
  const double second = clock.now;
  changeInAPass(ui, file, 3);
  clock.now = second + 3.0;
  changeInAPass(ui, file, 4);
  clock.now = second + 4.9;
  ASSERT_TRUE(clock.judged());
  EXPECT_EQ(valueIn(ini), 1);
  clock.now = second + 5.0;
  EXPECT_TRUE(tessan::test::eventually([&] { return valueIn(ini) == 4; })) << contents(ini);
  EXPECT_EQ(told(), std::optional<bool>(true));
  EXPECT_EQ(Probe::taken, takenBefore + 3);

  // A full disk: told, the file left as it was; tried again a pause later.
  const double third = clock.now;
  limitWritesForTesting(0);
  changeInAPass(ui, file, 5);
  clock.now = third + 5.0;
  EXPECT_EQ(told(), std::optional<bool>(false));
  limitWritesForTesting(std::nullopt);
  EXPECT_EQ(valueIn(ini), 4);
  clock.now = third + 9.9;
  ASSERT_TRUE(clock.judged());
  EXPECT_EQ(valueIn(ini), 4) << "tried again before a pause";
  clock.now = third + 10.0;
  EXPECT_TRUE(tessan::test::eventually([&] { return valueIn(ini) == 5; })) << contents(ini);
  EXPECT_EQ(told(), std::optional<bool>(true));
  EXPECT_EQ(Probe::taken, takenBefore + 4);

  // A mark whose delay ran out in Dear ImGui before a pass could see it (a
  // long wait between passes) is taken all the same.
  const double fourth = clock.now;
  Probe::value = 6;
  ImGui::MarkIniSettingsDirty();
  ImGui::GetIO().DeltaTime = 6.0f;
  ui.frame([] {});
  ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
  file.catchChange();
  EXPECT_EQ(Probe::taken, takenBefore + 5);
  clock.now = fourth + 5.0;
  EXPECT_TRUE(tessan::test::eventually([&] { return valueIn(ini) == 6; })) << contents(ini);
  for (const auto& entry : fs::directory_iterator(tmp.path())) EXPECT_NE(entry.path().extension(), ".tmp");
}

namespace {

// Holds the first write that reaches its replace until let go, and then
// fails it if asked (its temporary taken away); a write that reaches its own
// replace meanwhile is noted.
struct HeldWrite {
  static inline std::atomic<bool> in{false}, letGo{false}, overlapped{false}, fail{false};
  static inline std::string folder;
  static void hold(const std::string& in) {
    HeldWrite::in = letGo = overlapped = fail = false;
    folder = in;
    beforeReplaceForTesting(&hook);
  }
  static void hook() {
    if (in.exchange(true)) {
      overlapped = true;
      return;
    }
    tessan::test::eventually([] { return letGo.load(); });
    if (fail)
      for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".tmp") fs::remove(entry.path());
    in = false;
  }
};

}  // namespace

// The quit's save waits for a write the writer is making and takes the place
// of text waiting for its time: nothing older reaches the file after it.
TEST(SettingsWrites, TheQuitsSaveWaitsForTheWriterAndNothingOlderFollowsIt) {
  tessan::test::TempFolder tmp;
  const std::string ini = tmp / "layout.ini";
  HeadlessUi ui;
  ImGui::GetIO().IniSavingRate = 5.0f;
  Probe::install();
  WriterClock clock;
  {
    SettingsFile file(ini);
    file.setClock(clock.reader());
    ASSERT_TRUE(file.load());
    ui.frame([] {});

    // Waiting for its time when the save comes.
    const double first = clock.now;
    changeInAPass(ui, file, 1);
    Probe::value = 2;
    EXPECT_TRUE(file.save());
    EXPECT_EQ(valueIn(ini), 2);
    clock.now = first + 3.0;
    changeInAPass(ui, file, 3);
    clock.now = first + 5.0;
    ASSERT_TRUE(clock.judged());
    EXPECT_EQ(valueIn(ini), 2) << "what waited was written after the save, or the next change before its pause";
    clock.now = first + 8.0;
    EXPECT_TRUE(tessan::test::eventually([&] { return valueIn(ini) == 3; })) << contents(ini);

    // A failure of the writer's not yet told when a save succeeds is not
    // told after it.
    const double second = clock.now;
    limitWritesForTesting(0);
    changeInAPass(ui, file, 4);
    clock.now = second + 5.0;
    ASSERT_TRUE(clock.judged());
    limitWritesForTesting(std::nullopt);
    EXPECT_EQ(valueIn(ini), 3);
    Probe::value = 5;
    EXPECT_TRUE(file.save());
    EXPECT_EQ(valueIn(ini), 5);
    EXPECT_EQ(file.takeWritten(), std::nullopt) << "the writer's failure was told after the save";

    // A change made while the writer writes, which then fails: the change
    // is what is tried again, not what failed.
    HeldWrite::hold(tmp.path());
    const double third = clock.now;
    changeInAPass(ui, file, 7);
    clock.now = third + 5.0;
    ASSERT_TRUE(tessan::test::eventually([] { return HeldWrite::in.load(); }));
    changeInAPass(ui, file, 8);
    HeldWrite::fail = true;
    HeldWrite::letGo = true;
    EXPECT_EQ(writtenBy(file), std::optional<bool>(false));
    beforeReplaceForTesting(nullptr);
    clock.now = third + 10.0;
    EXPECT_TRUE(tessan::test::eventually([&] { return valueIn(ini) == 8; })) << contents(ini);

    // A save that fails is tried again a pause later, with the writer
    // waiting for nothing.
    ASSERT_EQ(writtenBy(file), std::optional<bool>(true));
    const double fifth = clock.now;
    limitWritesForTesting(0);
    Probe::value = 6;
    EXPECT_FALSE(file.save());
    limitWritesForTesting(std::nullopt);
    clock.now = fifth + 4.9;
    ASSERT_TRUE(clock.judged());
    EXPECT_EQ(valueIn(ini), 8);
    clock.now = fifth + 5.0;
    EXPECT_TRUE(tessan::test::eventually([&] { return valueIn(ini) == 6; })) << contents(ini);

    // Being written when the save comes.
    HeldWrite::hold(tmp.path());
    const double sixth = clock.now;
    changeInAPass(ui, file, 9);
    clock.now = sixth + 5.0;
    ASSERT_TRUE(tessan::test::eventually([] { return HeldWrite::in.load(); }));
    Probe::value = 10;
    // The save runs on a thread of its own (this one touches nothing of Dear
    // ImGui's meanwhile); the held write is let go once the save waits for
    // it, or once the save wrote alongside it, which the hold notes.
    std::atomic<bool> saved{false};
    std::thread saving([&] { saved = file.save(); });
    EXPECT_TRUE(tessan::test::eventually([&] { return file.saveWaiting() || HeldWrite::overlapped.load(); }));
    HeldWrite::letGo = true;
    saving.join();
    EXPECT_TRUE(saved);
    EXPECT_FALSE(HeldWrite::overlapped) << "the save wrote while the writer was writing";
  }
  beforeReplaceForTesting(nullptr);
  EXPECT_EQ(valueIn(ini), 10);
  for (const auto& entry : fs::directory_iterator(tmp.path())) EXPECT_NE(entry.path().extension(), ".tmp");
}

// What a kill in the middle of a write left (the temporary sibling of one of
// the program's own files) goes at the next start; other files stay, a file
// of the user's named as a temporary of the user's disk among them.
TEST(SettingsWrites, TemporariesOfAnEarlierRunAreRemovedAtTheStart) {
  tessan::test::TempFolder tmp;
  const std::string disk = tmp / "Game.dsk";
  {
    ProgramRun run(tmp.path());
    writeText(disk, "disk");
    run.app->media.diskDrives->store.addRecent(0, "Game.dsk", {}, disk);
  }
  const std::vector<std::string> stale = {tmp / "layout.ini.tmp",
                                          tmp / "layout.ini.Kq2v8P.tmp",
                                          tmp / "display-profiles.ini.tmp",
                                          tmp / "iigs-battery-ram.bin.a0b1C2.tmp",
                                          tmp / "States/resume.a2state.tmp",
                                          tmp / "States/resume.a2state.zz99ZZ.tmp",
                                          tmp / "States/slot-2.thumb.tmp",
                                          tmp / "Media/floppy/unit-0-recent.txt.tmp",
                                          tmp / "Media/hard-drive/unit-1.nam.tmp",
                                          tmp / "Media/disk35/unit-0.img.X1y2Z3.tmp"};
  const std::vector<std::string> kept = {tmp / "notes.txt.tmp", tmp / "States/readme.tmp",
                                         tmp / "Media/floppy/mine.img.tmp", tmp / "Other.dsk.tmp",
                                         disk + ".tmp", disk + ".Kq2v8P.tmp"};
  for (const auto& file : stale) writeText(file, "half");
  for (const auto& file : kept) writeText(file, "mine");
  ProgramRun run(tmp.path());
  for (const auto& file : stale) EXPECT_FALSE(fs::exists(file)) << file;
  for (const auto& file : kept) EXPECT_TRUE(fs::exists(file)) << file;
  EXPECT_EQ(contents(disk), "disk");
}

// A run killed between writing a disk's new contents and putting them in its
// place leaves the temporary beside the user's disk; the next start removes
// that one, known by the note the write left, and no file of the user's,
// however it is named.
TEST(SettingsWrites, WhatAKilledRunLeftBesideADiskGoesAtTheNextStart) {
  tessan::test::TempFolder tmp;
  const std::string disk = tmp / "k.dsk";
  writeText(disk, "old disk");
  const std::vector<std::string> kept = {disk + ".By3XzX.tmp", tmp / "mine.tmp"};
  for (const auto& file : kept) writeText(file, "mine");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ProgramRun run(tmp.path());
    beforeReplaceForTesting(+[] { ::kill(::getpid(), SIGKILL); });
    writeFile(disk, reinterpret_cast<const uint8_t*>("new disk"), 8);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(tmp.path()))
    if (entry.path().extension() == ".tmp") left.push_back(entry.path().string());
  ASSERT_EQ(left.size(), kept.size() + 1);
  ProgramRun run(tmp.path());
  for (const auto& file : left) {
    const bool users = std::find(kept.begin(), kept.end(), file) != kept.end();
    EXPECT_EQ(fs::exists(file), users) << file;
  }
  EXPECT_EQ(contents(disk), "old disk");
}
