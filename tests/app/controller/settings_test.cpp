/*
 * Pins down the text form of the settings by calling the line reader and the section writer
 * directly, with no Dear ImGui context. Three small helpers carry the tests: one writes a section
 * to a string, one reads such a string back, and one applies loose lines to default settings. The
 * tests compare exact text, round trips, limits on reading, and lines or names that must be
 * refused. The autosave switch and the clock flag are handed to the writer as arguments of their
 * own, apart from the Settings object.
 */
#include "app/controller/settings.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

using k7m::native::Settings;

namespace {

// Reads a section's text the way the file reader hands it over: line by line,
// without the section line and without line ends.
Settings readBack(const std::string& text, bool& noSlotClock) {
  Settings settings;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // Header lines are dropped without a look at their names, so the text passed in should hold
    // the main section alone.
    if (line.empty() || line.front() == '[') continue;
    k7m::native::readSettingLine(settings, noSlotClock, line);
  }
  return settings;
}

// Starts from defaults and applies the lines in order, so a later line for the same key wins. The
// clock flag is read into a local and dropped; a test that needs it uses readBack.
Settings readLines(std::initializer_list<std::string> lines) {
  Settings settings;
  bool noSlotClock = false;
  for (const std::string& line : lines) k7m::native::readSettingLine(settings, noSlotClock, line);
  return settings;
}

// The writer appends to the string it is given, so a fresh one is used to get exactly one section.
std::string written(const Settings& settings, bool autosave = false, bool noSlotClock = false) {
  std::string out;
  k7m::native::writeSettingsSection(settings, "Tessan", autosave, noSlotClock, out);
  return out;
}

TEST(SettingsFile, DefaultsAreWrittenInOrderWithTheirFormats) {
  // The whole text is compared, so a new key, a moved key or a changed number of decimals fails
  // here. Volume has three decimals, Deadzone two and the equalizer values one. Paths, per-model
  // flags and the main window have no line while they are unset.
  const std::string expected =
      "[Tessan][Settings]\nMachine=apple2e\nIIgsMemoryKB=1024\nVolume=0.500\nMuted=0\nShowScreen=1\n"
      "ShowDisplaySettings=0\nUKCharacterSet=0\nShowDiskDrives=1\nDiskInspector=0\nDisk35Inspector=0\n"
      "DriveSounds=1\nShowHardDrives=0\nShowDisk35Drives=0\nShowExpansionSlots=0\nShowSaveStates=0\n"
      "Autosave=0\nResumeOnLaunch=1\nSpeed=1\nAppearance=0\nWindowDocking=0\nShowJoystick=0\n"
      "ShowMockingboard=0\nShowEnsoniq=0\nShowMouse=0\nShowBasic=0\nEnsoniqMutes=0\nEnsoniqOscillators=1\n"
      "ShowCpuDebugger=0\nShowMemoryViewer=0\nShowSoftSwitches=0\nShowConsole=0\nShowProfiler=0\n"
      "ProfilerView=0\nShowBuild=0\nDevWatch=0\nMockingboardMutes=0\nMockingboardPhaseLock=1\n"
      "MockingboardMono=0\nMockingboardYM2149=0\nShowEqualizer=0\nEqualizer=0\nEqualizerPreamp=0.0\n"
      "EqualizerBand.0=0.0\nEqualizerBand.1=0.0\nEqualizerBand.2=0.0\nEqualizerBand.3=0.0\n"
      "EqualizerBand.4=0.0\nEqualizerBand.5=0.0\nEqualizerBand.6=0.0\nEqualizerBand.7=0.0\n"
      "EqualizerBand.8=0.0\nEqualizerBand.9=0.0\nGamePort=0\nCursorKeys=0\nBackspaceIsDelete=0\nGamepads=1\n"
      "Deadzone=0.10\nNoSlotClock=0\nShowStatusBar=1\n\n";
  EXPECT_EQ(written(Settings{}), expected);
}

TEST(SettingsFile, EveryKeyRoundTrips) {
  Settings s;
  s.machineKey = "apple2gs";
  s.iigsMemoryKB = 8192;
  s.volume = 0.25f;
  s.speed = 4;
  s.appearance = 2;
  // This is 4294967280, beyond a signed 32-bit integer, so the mask has to be written and read as
  // unsigned.
  s.ensoniqMutes = 0xFFFFFFF0u;
  s.profilerView = 3;
  s.devProject = "/home/me/My Projects/hello world.tessan";
  // The value holds blanks and an equals sign of its own, so the reader may split the line only at
  // the first equals sign.
  s.fileFolder = "/home/me/Apple II/disks = mine";
  s.mockingboardMutes = 0x2A;
  s.equalizer.enabled = true;
  s.equalizer.preamp = -3.5f;
  // Gives each band its own gain, from -4.5 for band 0 to 4.5 for band 9, so that two bands
  // exchanged on the way would show.
  for (int k = 0; k < 10; ++k) s.equalizer.gains[static_cast<size_t>(k)] = -4.5f + static_cast<float>(k);
  s.gamePort = 1;
  s.deadzone = 0.25f;
  s.commandIsOpenAppleByModel = {{"apple2e", true}, {"apple2gs", false}};
  s.palByModel = {{"apple2c", true}, {"apple2e", false}};
  // The negative positions check that signs survive, as for a window on a screen left of the main
  // one.
  s.mainWindow = k7m::native::MainWindowState{{-1900, 24, 1278, 745}, true, {-1700, 300, 900, 640}};
  // Every boolean flipped from its default.
  bool Settings::*flags[] = {&Settings::muted,
                             &Settings::showScreen,
                             &Settings::showDisplaySettings,
                             &Settings::ukCharacterSet,
                             &Settings::showDiskDrives,
                             &Settings::diskInspector,
                             &Settings::disk35Inspector,
                             &Settings::driveSounds,
                             &Settings::showHardDrives,
                             &Settings::showDisk35Drives,
                             &Settings::showExpansionSlots,
                             &Settings::showSaveStates,
                             &Settings::resumeOnLaunch,
                             &Settings::windowDocking,
                             &Settings::showJoystick,
                             &Settings::showMockingboard,
                             &Settings::showEnsoniq,
                             &Settings::showMouse,
                             &Settings::showBasic,
                             &Settings::ensoniqOscillators,
                             &Settings::showCpuDebugger,
                             &Settings::showMemoryViewer,
                             &Settings::showSoftSwitches,
                             &Settings::showConsole,
                             &Settings::showProfiler,
                             &Settings::showBuild,
                             &Settings::devWatch,
                             &Settings::mockingboardPhaseLock,
                             &Settings::mockingboardMono,
                             &Settings::mockingboardYM2149,
                             &Settings::showEqualizer,
                             &Settings::cursorKeys,
                             &Settings::backspaceIsDelete,
                             &Settings::gamepads,
                             &Settings::showStatusBar};
  // A flag left at its default would pass even if its key were never written or read; flipped, it
  // comes back wrong. The autosave field is not in the list because its line comes from the
  // writer's argument.
  for (auto flag : flags) s.*flag = !(s.*flag);

  bool noSlotClock = false;
  const std::string text = written(s, true, true);
  Settings r = readBack(text, noSlotClock);
  EXPECT_TRUE(noSlotClock);
  EXPECT_TRUE(r.autosave);  // the panel's switch as written
  // Crossed keys can slip through here: Muted and DiskInspector both go from 0 to 1, so exchanging
  // them changes nothing. The loop at the end flips one flag at a time for that reason.
  for (auto flag : flags) EXPECT_EQ(r.*flag, s.*flag);
  EXPECT_EQ(r.machineKey, s.machineKey);
  EXPECT_EQ(r.iigsMemoryKB, s.iigsMemoryKB);
  EXPECT_FLOAT_EQ(r.volume, s.volume);
  EXPECT_EQ(r.speed, s.speed);
  EXPECT_EQ(r.appearance, s.appearance);
  EXPECT_EQ(r.ensoniqMutes, s.ensoniqMutes);
  EXPECT_EQ(r.profilerView, s.profilerView);
  EXPECT_EQ(r.devProject, s.devProject);
  EXPECT_EQ(r.fileFolder, s.fileFolder);
  EXPECT_EQ(r.mockingboardMutes, s.mockingboardMutes);
  EXPECT_EQ(r.equalizer.enabled, s.equalizer.enabled);
  EXPECT_FLOAT_EQ(r.equalizer.preamp, s.equalizer.preamp);
  for (size_t k = 0; k < 10; ++k) EXPECT_FLOAT_EQ(r.equalizer.gains[k], s.equalizer.gains[k]);
  EXPECT_EQ(r.gamePort, s.gamePort);
  EXPECT_FLOAT_EQ(r.deadzone, s.deadzone);
  EXPECT_EQ(r.commandIsOpenAppleByModel, s.commandIsOpenAppleByModel);
  EXPECT_EQ(r.palByModel, s.palByModel);
  EXPECT_EQ(r.mainWindow, s.mainWindow);
  // Written again, the text is the same.
  EXPECT_EQ(written(r, true, true), text);

  // Each flag flipped alone comes back alone: a flag written under another's
  // key would bring the other back instead.
  for (auto flag : flags) {
    // Starts from defaults each time, so exactly one flag differs, and the inner loop compares all
    // 35 flags to find any other that moved with it.
    Settings one;
    one.*flag = !(one.*flag);
    bool clock = false;
    const Settings back = readBack(written(one), clock);
    for (auto other : flags) EXPECT_EQ(back.*other, one.*other) << written(one);
  }
}

TEST(SettingsFile, RangesOnReading) {
  struct Case {
    std::string line;
    // Exact float comparison works in these checks because 0.5, 0, -4.5 and 7.5 have exact binary
    // forms.
    std::function<bool(const Settings&)> holds;
  };
  // Out-of-range input is not treated alike. Appearance, ProfilerView and Deadzone go to the
  // nearest limit, so 7 becomes 2 and 0.9 becomes 0.5, while GamePort=2 becomes 0 and not 1.
  // MockingboardMutes=255 gives 63, which fits both a limit and a six-bit mask. Machine ends at
  // the first blank and is cut to 63 characters, whereas DevProject takes the rest of the line,
  // blanks included. Any nonzero number turns a flag on. Speed and Volume are stored as they come.
  const std::vector<Case> cases = {
      {"Appearance=7", [](const Settings& s) { return s.appearance == 2; }},
      {"Appearance=-1", [](const Settings& s) { return s.appearance == 0; }},
      {"ProfilerView=9", [](const Settings& s) { return s.profilerView == 3; }},
      {"Deadzone=0.9", [](const Settings& s) { return s.deadzone == 0.5f; }},
      {"Deadzone=-1", [](const Settings& s) { return s.deadzone == 0.0f; }},
      {"MockingboardMutes=255", [](const Settings& s) { return s.mockingboardMutes == 63; }},
      {"GamePort=2", [](const Settings& s) { return s.gamePort == 0; }},
      {"GamePort=1", [](const Settings& s) { return s.gamePort == 1; }},
      {"EqualizerBand.3=-4.5", [](const Settings& s) { return s.equalizer.gains[3] == -4.5f; }},
      {"Machine=apple2c and more", [](const Settings& s) { return s.machineKey == "apple2c"; }},
      {"Machine=" + std::string(80, 'k'), [](const Settings& s) { return s.machineKey == std::string(63, 'k'); }},
      {"DevProject=/a b/c d.tessan", [](const Settings& s) { return s.devProject == "/a b/c d.tessan"; }},
      {"Muted=5", [](const Settings& s) { return s.muted; }},
      {"Speed=3", [](const Settings& s) { return s.speed == 3; }},  // snapped where it is used
      {"Volume=7.5", [](const Settings& s) { return s.volume == 7.5f; }},
  };
  for (const Case& c : cases) EXPECT_TRUE(c.holds(readLines({c.line}))) << c.line;
  // The limited value is what goes back to the file, so a 0.9 typed by hand turns into 0.50 at the
  // next write.
  std::string deadzone = written(readLines({"Deadzone=0.9"}));
  EXPECT_NE(deadzone.find("\nDeadzone=0.50\n"), std::string::npos);
}

TEST(SettingsFile, UnknownAndMalformedLinesChangeNothing) {
  const Settings defaults;
  // Comparing the written section covers every key at once, but it sees only what the writer puts
  // out. A field that was stored and left unwritten would not show here.
  const std::string text = written(defaults);
  // Numbers must parse, be finite and fit their type. Band indexes run from 0 to 9, keys match
  // whole and by case, and a model name may be neither empty nor contain a blank. MainWindow needs
  // four numbers with a positive, not too large size. The maximised and normal lines have no
  // effect on the written text without a MainWindow line.
  for (const std::string line : {"Volume=loud",
                                 "Volume=nan",
                                 "Volume=inf",
                                 "Speed=",
                                 "Speed=fast",
                                 "Muted",
                                 "Unknown=1",
                                 "EqualizerBand.10=3.0",
                                 "EqualizerBand.-1=3.0",
                                 "EqualizerBand.x=3.0",
                                 "EqualizerBand.3",
                                 "IIgsMemoryKB=99999999999999",
                                 "Machine=",
                                 "Machine=   ",
                                 "ShowScreenX=0",
                                 "showscreen=0",
                                 "=1",
                                 "",
                                 "PAL.=1",
                                 "PAL.apple2e",
                                 "CommandIsOpenApple.apple 2e=1",
                                 "PAL.apple2e=maybe",
                                 "EnsoniqMutes=-1",
                                 "MainWindow=10,20,300",
                                 "MainWindow=10,20,0,400",
                                 "MainWindow=10,20,-300,400",
                                 "MainWindow=x,20,300,400",
                                 "MainWindow=10,20,300,4000000",
                                 "MainWindowMaximised=1",
                                 "MainWindowNormal=1,2,3,4"}) {
    Settings s = readLines({line});
    EXPECT_EQ(written(s), text) << line;
  }
}

TEST(SettingsFile, PerModelFlags) {
  // The second apple2e line replaces the first, and a 0 is stored as an entry with false rather
  // than removing the model.
  Settings s = readLines({"PAL.apple2e=1", "PAL.apple2e=0", "PAL.apple2c=1", "CommandIsOpenApple.apple2gs=0"});
  EXPECT_EQ(s.palByModel, (std::map<std::string, bool>{{"apple2c", true}, {"apple2e", false}}));
  EXPECT_EQ(s.commandIsOpenAppleByModel, (std::map<std::string, bool>{{"apple2gs", false}}));
  std::string text = written(s);
  // Models come out in the map's sorted order, so apple2c precedes apple2e although it was read
  // last. These lines close the section, after the fixed keys.
  EXPECT_NE(text.find("CommandIsOpenApple.apple2gs=0\nPAL.apple2c=1\nPAL.apple2e=0\n\n"), std::string::npos);
}

TEST(SettingsFile, NamesThatWouldSplitALineAreNotWritten) {
  Settings s;
  // Only apple2e may reach the text. A tab, a line break, an equals sign or an empty name each
  // drop their entry, and the valid one beside them must still be written.
  s.palByModel = {{"bad\tkey", true}, {"bad\nkey", true}, {"a=b", true}, {"", true}, {"apple2e", true}};
  s.commandIsOpenAppleByModel = {{"x\r\nShowScreen=0", true}};
  // A path with a line break is left out whole, since its first part would name a different file.
  // The machine key below differs: it comes back as the part before the break.
  s.devProject = "/tmp/evil\nMachine=other";
  s.fileFolder = "/tmp/evil\nShowScreen=0";
  s.machineKey = "apple2c\nShowScreen=0";
  const std::string text = written(s);
  bool noSlotClock = false;
  Settings r = readBack(text, noSlotClock);
  EXPECT_EQ(r.palByModel, (std::map<std::string, bool>{{"apple2e", true}}));
  EXPECT_TRUE(r.commandIsOpenAppleByModel.empty());
  EXPECT_TRUE(r.devProject.empty());
  EXPECT_TRUE(r.fileFolder.empty());
  EXPECT_EQ(r.machineKey, "apple2c");
  EXPECT_TRUE(r.showScreen);
  // Every line of the section is one the reader knows, and the section ends once.
  EXPECT_EQ(text.find("\n\n"), text.size() - 2);
  EXPECT_EQ(text.find('\t'), std::string::npos);
}

TEST(SettingsFile, StateSectionsFrameTheWindowsText) {
  // Both calls append to the same string. The body brings its own line ends and the writer adds
  // the header and one blank line, so an empty body still yields a complete section.
  std::string out;
  k7m::native::writeStateSection("TessanConsole", "History=PR#6\nHistory=CATALOG\n", out);
  k7m::native::writeStateSection("TessanSwitches", "", out);
  EXPECT_EQ(out, "[TessanConsole][State]\nHistory=PR#6\nHistory=CATALOG\n\n[TessanSwitches][State]\n\n");
}

}  // namespace
