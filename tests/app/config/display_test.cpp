/*
 * Tests the Display object that ties looks, profiles and settings to the running program. It keeps
 * one state per model, fills it from the ImGui settings file, passes it to the renderer and to the
 * machine's video, and stores named profiles in a file of their own. Settings are edited directly
 * in current(), and changed() must follow with the key, since that call marks the state as
 * touched, updates the selection and flags colour changes for the machine. Loading runs in a fixed
 * order: open a section, read its lines, then finishLoading() to reconcile.
 */
#include "app/config/display.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "app/platform/file_helpers.h"
#include "app/controller/settings_handlers.h"
#include "core/machine_profile.h"
#include "core/mmu.h"
#include "core/video.h"
#include "host/machine_host.h"
#include "app/headless_ui.h"

namespace k7m::native {
namespace {

namespace fs = std::filesystem;

// The process id keeps parallel test runs apart, and the counter separates folders within one run.
// The destructor deletes the whole tree, so the tests declare the folder first and it outlives
// each Display that uses a path inside it.
class TempFolder {
 public:
  TempFolder() {
    path = fs::temp_directory_path() /
           ("tessan-display-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    fs::create_directories(path);
  }
  ~TempFolder() { fs::remove_all(path); }
  std::string file(const char* name) const { return (path / name).string(); }
  fs::path path;

 private:
  // A static local is shared by all instances and needs no definition outside the class.
  static int& counter() {
    static int n = 0;
    return n;
  }
};

// Binary mode keeps the bytes as they are on disk, which the exact comparisons need. A file that
// can't be opened reads as an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stream is a temporary, so it is flushed and closed when the statement ends and the next
// reader sees the full text. An existing file is overwritten.
void spill(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Keeps the last parameters it was given and counts clears, and draws nothing. That is enough to
// see what Display sends without a graphics device.
class RecordingRenderer : public ScreenRenderer {
 public:
  void upload(const uint8_t*, int, int) override {}
  void setParams(const CrtParams& p) override { params = p; }
  void* render(int, int, float) override { return nullptr; }
  void clearPersistence() override { ++clears; }
  std::string error() const override { return {}; }
  bool readPixels(std::vector<uint8_t>&, int&, int&) override { return false; }
  CrtParams params;
  int clears = 0;
};

// The display and the main section registered as the program does.
struct SettingsFile {
  // The lambdas hold a reference to the display, so it has to outlive this object. The handlers
  // work on the current ImGui context, which is why the tests create a HeadlessUi first.
  explicit SettingsFile(Display& display) {
    handlers.addMainSection(settings, noSlotClock, {});
    handlers.addProfileSections(
        "TessanDisplay", [&display](const char* name) -> void* { return display.openSection(name); },
        [&display](void* entry, const char* line) { display.readLine(static_cast<DisplayState*>(entry), line); },
        [&display](std::string& out, const char* type) { display.writeAll(out, type); },
        [&display] { display.finishLoading(); });
  }
  // ImGui owns the returned buffer and reuses it on the next save, so the text is copied out with
  // its explicit size.
  std::string save() const {
    size_t size = 0;
    const char* text = ImGui::SaveIniSettingsToMemory(&size);
    return std::string(text, size);
  }
  // Declared ahead of handlers, whose constructor-time registration is given these members: they
  // are built before it and destroyed after it.
  Settings settings;
  bool noSlotClock = false;
  SettingsHandlers handlers;
};

TEST(Display, PalAndPerModelLooksRoundTripThroughTheSettingsFile) {
  TempFolder folder;
  std::string written;
  {
    HeadlessUi ui;
    Display display(folder.file("display-profiles.ini"));
    SettingsFile file(display);
    // Each section plays one case. An empty section still creates a state, apple3 is refused, rgb
    // overrides the scanlines stored beside it, and a profile that doesn't exist ends as custom.
    // Unreadable lines such as "curvature=12%" are skipped without losing the rest of their
    // section.
    ImGui::LoadIniSettingsFromMemory(
        "[Tessan][Settings]\nMachine=apple2c\nPAL.apple2e=1\nPAL.apple2c=0\nPAL.apple2plus=1\n\n"
        "[TessanDisplay][apple2gs]\n\n"
        "[TessanDisplay][apple3]\nPreset=custom\nscanlines=77\n\n"
        "[TessanDisplay][apple2c]\nPreset=rgb\nscanlines=50\nbrightness=80\n\n"
        "[TessanDisplay][apple2e]\nPreset=custom\nProfileDirty=1\nscanlines=50\nbezelColor=#102030\n"
        "curvature=12%\nbogus\n\n"
        "[TessanDisplay][apple2plus]\nPreset=user:nobody\nProfileDirty=1\nscanlines=50\n\n");
    EXPECT_TRUE(display.takeMachineChange());
    EXPECT_EQ(display.states.size(), 4u);  // apple3 is no model
    EXPECT_EQ(display.states.count("apple3"), 0u);
    const DisplayState& gs = display.states.at("apple2gs");
    EXPECT_EQ(gs.presetId, "solid");
    EXPECT_EQ(gs.settings.overscan, 0);
    const DisplayState& c = display.states.at("apple2c");
    EXPECT_EQ(c.settings.scanlines, 22);  // the preset's own value
    EXPECT_EQ(c.settings.brightness, 80);
    // The section names no overscan, so this value shows that a state opened from the file starts
    // from its model's defaults.
    EXPECT_EQ(c.settings.overscan, 35);
    const DisplayState& e = display.states.at("apple2e");
    EXPECT_EQ(e.presetId, "custom");
    // The file said dirty, but the flag belongs to saved profiles only and is dropped for custom
    // settings.
    EXPECT_FALSE(e.profileDirty);
    EXPECT_EQ(e.settings.scanlines, 50);
    EXPECT_EQ(e.settings.bezelColor, 0x102030);
    EXPECT_EQ(e.settings.curvature, 0);
    const DisplayState& plus = display.states.at("apple2plus");
    EXPECT_EQ(plus.presetId, "custom");
    EXPECT_FALSE(plus.profileDirty);

    // A model nobody touched writes nothing; one the user changed does.
    display.setMachine(APPLE_IIE_PAL_PROFILE);  // both standards share a state
    EXPECT_EQ(display.machineKey, "apple2e");
    display.current().settings.vignette = 33;
    display.changed("vignette");
    Display untouched(folder.file("none.ini"));
    untouched.setMachine(APPLE_IIC_PROFILE);
    std::string nothing;
    untouched.writeAll(nothing, "TessanDisplay");
    EXPECT_EQ(nothing, "");

    written = file.save();
  }
  // The IIgs section was empty when read, yet it is written in full: a model with a section in the
  // file counts as touched and keeps it.
  EXPECT_NE(written.find("[TessanDisplay][apple2gs]\nPreset=solid\nProfileDirty=0\ncurvature=0\noverscan=0\n"),
            std::string::npos)
      << written;
  EXPECT_NE(written.find("bezelColor=#102030\n\n"), std::string::npos);
  EXPECT_EQ(written.find("apple3"), std::string::npos);

  // A fresh context and a fresh Display make sure that what is found below came from the text
  // alone.
  HeadlessUi ui;
  Display reread(folder.file("display-profiles.ini"));
  SettingsFile file(reread);
  ImGui::LoadIniSettingsFromMemory(written.c_str());
  EXPECT_EQ(file.settings.machineKey, "apple2c");
  EXPECT_EQ(file.settings.palByModel,
            (std::map<std::string, bool>{{"apple2c", false}, {"apple2e", true}, {"apple2plus", true}}));
  ASSERT_EQ(reread.states.size(), 4u);
  EXPECT_EQ(reread.states.at("apple2e").settings.vignette, 33);
  EXPECT_EQ(reread.states.at("apple2e").settings.scanlines, 50);
  EXPECT_EQ(reread.states.at("apple2c").presetId, "rgb");
  EXPECT_EQ(reread.states.at("apple2c").settings.brightness, 80);
  // Loading and saving again must give the same bytes; otherwise the file would drift a little
  // with each run of the program.
  EXPECT_EQ(file.save(), written);
}

TEST(Display, ASectionKeepsItsProfileAndDirtyFlag) {
  TempFolder folder;
  const std::string path = folder.file("display-profiles.ini");
  spill(path, "[Profile]\nName=Night Owl\nscanlines=40\n\n");
  struct Case {
    const char* line;
    bool dirty;
  };
  // The flag is read more loosely than a setting. A number too large for an int still means dirty,
  // whereas parseSetting would refuse it, and text that isn't a number means not dirty.
  for (const Case c : {Case{"ProfileDirty=1", true}, Case{"ProfileDirty=0", false},
                       Case{"ProfileDirty= 99999999999999999999999", true}, Case{"ProfileDirty=x", false}}) {
    Display display(path);
    DisplayState* state = display.openSection("apple2e");
    ASSERT_NE(state, nullptr);
    display.readLine(state, "Preset=user:night owl");
    display.readLine(state, c.line);
    display.readLine(state, "scanlines=45");
    // A null state is what an unknown section name yields, so its lines have to be ignored. The 45
    // checked below shows that this line changed nothing.
    display.readLine(nullptr, "scanlines=1");
    display.finishLoading();
    display.setMachine(APPLE_IIE_PROFILE);
    EXPECT_EQ(display.current().presetId, "user:night owl") << c.line;
    EXPECT_EQ(display.current().profileDirty, c.dirty) << c.line;
    EXPECT_EQ(display.current().settings.scanlines, 45) << c.line;  // a profile's look is not re-applied
  }
  Display display(path);
  // Model keys match exactly, including case and trailing blanks.
  EXPECT_EQ(display.openSection("Apple2e"), nullptr);
  EXPECT_EQ(display.openSection("apple2e "), nullptr);
}

// current() asked for before the machine is known must not fix the border
// for good: the model's own defaults arrive with setMachine.
TEST(Display, StateMadeBeforeTheMachineIsKnownTakesTheModelsDefaults) {
  TempFolder folder;
  Display display(folder.file("p.ini"));
  EXPECT_EQ(display.current().settings.overscan, 0);
  RecordingRenderer renderer;
  // Drawing before the machine is known must not count as a user's choice. If it did, setMachine
  // would keep the early overscan of 0 instead of bringing in 35.
  display.applyToRenderer(renderer, -1, -1);
  display.setMachine(APPLE_IIE_PROFILE);
  EXPECT_EQ(display.current().settings.overscan, 35);
  std::string out;
  display.writeAll(out, "TessanDisplay");
  EXPECT_EQ(out, "");  // still untouched

  // What the user chose before the model was known is kept.
  Display early(folder.file("p.ini"));
  early.current().settings.overscan = 12;
  // This call is what protects the 12. The assignment alone looks the same as an untouched state,
  // and setMachine would replace it with the model's defaults.
  early.changed("overscan");
  early.setMachine(APPLE_IIE_PROFILE);
  EXPECT_EQ(early.current().settings.overscan, 12);

  Display gs(folder.file("p.ini"));
  gs.setMachine(APPLE_IIGS_PROFILE);
  EXPECT_EQ(gs.current().settings.overscan, 0);
  // Each model has its own state, so moving from the IIgs to the II Plus brings that model's
  // border and not the 0 just in use.
  gs.setMachine(APPLE_II_PLUS_PROFILE);
  EXPECT_EQ(gs.current().settings.overscan, 35);
}

TEST(Display, RendererGetsTheSettingsBeamAndOneClearPerBurnInStart) {
  TempFolder folder;
  Display display(folder.file("p.ini"));
  display.setMachine(APPLE_IIE_PROFILE);
  RecordingRenderer renderer;
  display.current().settings.scanlines = 40;
  display.applyToRenderer(renderer, 0.25f, 0.75f);
  EXPECT_FLOAT_EQ(renderer.params.scanlines, 0.4f);
  EXPECT_FLOAT_EQ(renderer.params.overscan, 0.35f);
  EXPECT_FLOAT_EQ(renderer.params.beamX, 0.25f);
  EXPECT_FLOAT_EQ(renderer.params.beamY, 0.75f);

  // The second number is the running total of clears. Going from 0 to 10 clears once, while 10 to
  // 20 and 20 to 0 add nothing. Going from 0 to 10 again makes two, and staying at 10 leaves it
  // there. Without the clear, an old afterimage could reappear when burn-in starts.
  const std::array<std::pair<int, int>, 5> steps = {{{10, 1}, {20, 1}, {0, 1}, {10, 2}, {10, 2}}};
  for (const auto& [burnIn, clears] : steps) {
    display.current().settings.burnIn = burnIn;
    display.applyToRenderer(renderer, -1, -1);
    EXPECT_EQ(renderer.clears, clears) << burnIn;
  }
}

// One zeroed 64 KB block serves as both RAM and character ROM, enough to build a real Video whose
// colour mode can be read back.
class FakeVideoMemory : public VideoMemory {
 public:
  const uint8_t* displayRAM(bool) const override { return ram.data(); }
  const uint8_t* characterROM() const override { return ram.data(); }
  const SoftSwitches& switches() const override { return softSwitches; }
  const MachineProfile& profile() const override { return APPLE_IIE_PROFILE; }
  std::vector<uint8_t> ram = std::vector<uint8_t>(65536);
  SoftSwitches softSwitches;
};

// It has no base class, so applyToMachine has to accept a host by its shape: a video() that
// returns a pointer, null when there is no machine.
struct FakeHost {
  Video* video() { return target; }
  Video* target = nullptr;
};

TEST(Display, ColourChoicesReachTheMachineOnlyWhenTheyChange) {
  TempFolder folder;
  Display display(folder.file("p.ini"));
  display.setMachine(APPLE_IIE_PROFILE);
  // Taking the change also clears it, so a second call returns false until something sets it
  // again. Setting the machine raises it because the new machine hasn't received the colour
  // choices yet.
  EXPECT_TRUE(display.takeMachineChange());
  EXPECT_FALSE(display.takeMachineChange());
  for (const char* key : {"brightness", "scanlines"}) {
    display.changed(key);
    EXPECT_FALSE(display.takeMachineChange()) << key;
  }
  for (const char* key : {"colorMode", "monochromeMode"}) {
    display.changed(key);
    EXPECT_TRUE(display.takeMachineChange()) << key;
    EXPECT_FALSE(display.takeMachineChange()) << key;
  }

  FakeVideoMemory memory;
  Video video(memory);
  FakeHost host{&video};
  display.chooseTile("composite");
  display.applyToMachine(host);
  EXPECT_EQ(video.colorMode(), VideoColorMode::CompositeColor);
  display.chooseTile("green");  // colour mode 0: the decoding stays, monochrome on
  display.applyToMachine(host);
  EXPECT_EQ(video.colorMode(), VideoColorMode::Monochrome);
  // The settings still hold colour mode 0, which names no decoding. Turning monochrome off
  // therefore brings back the composite decoding that was in force before green.
  display.current().settings.monochromeMode = 0;
  display.applyToMachine(host);
  EXPECT_EQ(video.colorMode(), VideoColorMode::CompositeColor);
  display.current().settings.colorMode = 9;  // out of range: left alone
  display.applyToMachine(host);
  EXPECT_EQ(video.colorMode(), VideoColorMode::CompositeColor);
  FakeHost none;
  display.applyToMachine(none);  // no machine: nothing happens
  host::MachineHost empty;
  display.applyToMachine(empty);
}

TEST(Display, ProfilesSaveRenameDeleteAndReload) {
  TempFolder folder;
  const std::string path = folder.file("display-profiles.ini");
  HeadlessUi ui;
  ui.frame([] {});
  {
    Display display(path);
    EXPECT_TRUE(display.profiles.empty());
    display.setMachine(APPLE_IIE_PROFILE);
    display.chooseTile("amber");
    display.current().settings.curvature = 10;
    display.changed("curvature");
    display.beginSaveAs();
    EXPECT_STREQ(display.nameBuffer, "");
    // A refused name saves nothing. The reason goes to saveAsError, apart from the status line
    // that reports finished saves.
    std::snprintf(display.nameBuffer, sizeof display.nameBuffer, "%s", "  custom ");
    EXPECT_FALSE(display.confirmSaveAs());
    EXPECT_EQ(display.saveAsError, "\"Custom\" is reserved. Pick another name.");
    std::snprintf(display.nameBuffer, sizeof display.nameBuffer, "%s", " Night Owl ");
    EXPECT_TRUE(display.confirmSaveAs());
    EXPECT_EQ(display.current().presetId, "user:night owl");
    EXPECT_EQ(display.visibleStatus(), "Saved as \u201cNight Owl\u201d.");
    EXPECT_FALSE(display.canSaveProfile());

    // Changed, then saved in place.
    display.current().settings.scanlines = 61;
    display.changed("scanlines");
    EXPECT_TRUE(display.canSaveProfile());
    display.saveProfile();
    EXPECT_FALSE(display.current().profileDirty);
    EXPECT_EQ(display.visibleStatus(), "Saved to \u201cNight Owl\u201d.");

    // A second profile, then Save As under the first name in other case: a
    // replace that renames it.
    std::snprintf(display.nameBuffer, sizeof display.nameBuffer, "%s", "Daylight");
    EXPECT_TRUE(display.confirmSaveAs());
    // The selection is still "Daylight", saved a moment ago with scanlines 61. This edit dirties
    // it but is never saved there; it goes into the profile replaced below.
    display.current().settings.scanlines = 5;
    display.changed("scanlines");
    std::snprintf(display.nameBuffer, sizeof display.nameBuffer, "%s", "NIGHT OWL");
    // False here means a question is open, not an error: the folded id already exists, so the
    // typed name waits in pendingReplace. Nothing is overwritten until confirmReplace().
    EXPECT_FALSE(display.confirmSaveAs());
    EXPECT_EQ(display.pendingReplace, "NIGHT OWL");
    display.confirmReplace();
    EXPECT_TRUE(display.pendingReplace.empty());
    EXPECT_EQ(display.current().presetId, "user:night owl");
    EXPECT_EQ(display.visibleStatus(), "Replaced \u201cNIGHT OWL\u201d.");
    ASSERT_EQ(display.profiles.size(), 2u);
    EXPECT_EQ(display.profiles[0].name, "NIGHT OWL");

    // Delete "Daylight": the picture stays, the selection becomes custom.
    display.chooseTile("user:daylight");
    // Reads 61 and not 5, because the unsaved edit was written to the other profile and choosing a
    // tile loads the stored values.
    EXPECT_EQ(display.current().settings.scanlines, 61);
    display.deleteSelectedProfile();
    EXPECT_EQ(display.current().presetId, "custom");
    EXPECT_EQ(display.current().settings.scanlines, 61);
    // The new text is written to a temporary file beside the target, and none may be left behind
    // after the last save.
    EXPECT_FALSE(fs::exists(path + ".tmp"));
  }
  Display reloaded(path);
  ASSERT_EQ(reloaded.profiles.size(), 1u);
  EXPECT_EQ(reloaded.profiles[0].name, "NIGHT OWL");
  // A profile saved from the program captures all 26 settings, unlike a preset with its 19. The 10
  // came from the user's edit and monochromeMode 2 from the amber preset the work began with.
  EXPECT_EQ(reloaded.profiles[0].values.size(), 26u);
  EXPECT_EQ(reloaded.profiles[0].values.at("scanlines"), 5);
  EXPECT_EQ(reloaded.profiles[0].values.at("curvature"), 10);
  EXPECT_EQ(reloaded.profiles[0].values.at("monochromeMode"), 2);
  EXPECT_EQ(slurp(path), serializeProfiles(reloaded.profiles));
}

TEST(Display, AFailedSaveKeepsTheOldFileAndSaysSo) {
  TempFolder folder;
  HeadlessUi ui;
  ui.frame([] {});
  // The profiles file's folder is gone: nothing can be written there.
  Display lost(folder.file("missing/display-profiles.ini"));
  lost.setMachine(APPLE_IIE_PROFILE);
  std::snprintf(lost.nameBuffer, sizeof lost.nameBuffer, "%s", "Mine");
  // The name was accepted and the profile exists in memory, so this returns true although the
  // write failed. Only the status line tells the user about the disk.
  EXPECT_TRUE(lost.confirmSaveAs());
  EXPECT_EQ(lost.visibleStatus(), "Could not save the profiles.");
  EXPECT_EQ(lost.profiles.size(), 1u);  // kept in memory for the next save

  // A file in place stays whole when its replacement cannot be written.
  const std::string path = folder.file("display-profiles.ini");
  const std::string both = "[Profile]\nName=Old\nscanlines=3\n\n[Profile]\nName=Kept\nscanlines=4\n\n";
  spill(path, both);
  Display display(path);
  display.setMachine(APPLE_IIE_PROFILE);
  display.chooseTile("user:old");
  // The limit is global to the process, so it has to be lifted before any later code writes a
  // file. With it at 0 the replacement fails while the old file still stands, and the file must
  // keep both profiles.
  k7m::native::limitWritesForTesting(0);  // a full disk: the replacement cannot be written
  display.deleteSelectedProfile();
  k7m::native::limitWritesForTesting(std::nullopt);
  EXPECT_EQ(display.visibleStatus(), "Could not save the profiles.");
  EXPECT_EQ(slurp(path), both);
}

TEST(Display, ADamagedProfilesFileLoadsWhatItCanBesideThePresets) {
  TempFolder folder;
  const std::string path = folder.file("display-profiles.ini");
  std::string damaged = "[Profile]\nName=Good\nscanlines=12\n\n[Profile]\nName=Bad\nscanlines=\xff\xfe\n\n";
  // Built by length because a literal would end at its first NUL. The parser has to get past these
  // 3000 bytes to reach "Late", while "Bad" is dropped for having no valid setting.
  damaged += std::string(3000, '\0');
  damaged += "\n[Profile]\nName=Late\nvignette=4\n";
  spill(path, damaged);
  Display display(path);
  ASSERT_EQ(display.profiles.size(), 2u);
  EXPECT_EQ(display.profiles[0].name, "Good");
  EXPECT_EQ(display.profiles[1].name, "Late");
  display.setMachine(APPLE_IIE_PROFILE);
  display.chooseTile("amber");
  EXPECT_EQ(display.current().settings.monochromeMode, 2);
  display.chooseTile("user:good");
  EXPECT_EQ(display.current().settings.scanlines, 12);
  EXPECT_EQ(display.current().settings.monochromeMode, 2);  // the profile holds only scanlines

  // A huge file is read only so far, never whole into the parser.
  std::string huge = "[Profile]\nName=First\nscanlines=1\n\n";
  while (huge.size() < (3u << 20)) huge += "[Profile]\nName=Filler" + std::to_string(huge.size()) + "\nscanlines=2\n\n";
  // The text is a little over 3 MiB. Each filler name carries the current length, which makes the
  // ids distinct; repeated ids would be dropped on reading and the size check below would prove
  // nothing.
  spill(path, huge);
  Display big(path);
  ASSERT_FALSE(big.profiles.empty());
  EXPECT_EQ(big.profiles[0].name, "First");
  // The blocks are written back in the form they were read, so the size of the result shows how
  // much was taken in: about 1 MiB of the 3, with 64 bytes to spare.
  EXPECT_LT(serializeProfiles(big.profiles).size(), (1u << 20) + 64);
}

TEST(Display, ResetToDefaultsSelectsSolidColourForTheModel) {
  TempFolder folder;
  Display display(folder.file("p.ini"));
  display.setMachine(APPLE_IIC_PROFILE);
  display.chooseTile("green");
  display.current().settings.brightness = 20;
  display.changed("brightness");
  // Discards the change left pending by the green tile, so the check further down can only be
  // satisfied by the reset itself.
  display.takeMachineChange();
  display.resetToDefaults();
  EXPECT_EQ(display.current().presetId, "solid");
  // Holds for the whole record: the solid preset's values equal the defaults, so selecting it
  // disturbs nothing, and the edited brightness of 20 is gone.
  EXPECT_EQ(captureValues(display.current().settings), captureValues(defaultsFor(APPLE_IIC_PROFILE)));
  EXPECT_TRUE(display.takeMachineChange());
  std::string out;
  display.writeAll(out, "TessanDisplay");
  // Searching backwards from position 0 can only match at the start, which makes this a prefix
  // test. The reset state is written out because it counts as touched.
  EXPECT_EQ(out.rfind("[TessanDisplay][apple2c]\nPreset=solid\nProfileDirty=0\ncurvature=0\noverscan=35\n", 0), 0u);
}

}  // namespace
}  // namespace k7m::native
