/*
 * Runs Dear ImGui's own load and save over the program's settings sections, to check what each
 * callback receives and what the saved text holds. Handlers are registered in a live context
 * first. Loading then hands section names and lines to them, and saving collects their text in the
 * order of registration. The second test saves from one context and loads that text in another, so
 * that hostile names are judged by what a later start would read.
 */
#include "app/controller/settings_handlers.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "app/headless_ui.h"

using namespace k7m::native;

namespace {

// Needs a current context. The text belongs to Dear ImGui, which reuses its buffer at the next
// save, so it is copied out with the size that the call reports.
std::string saved() {
  size_t size = 0;
  const char* text = ImGui::SaveIniSettingsToMemory(&size);
  return std::string(text, size);
}

TEST(SettingsHandlers, TheFileRoundTripsThroughDearImGui) {
  HeadlessUi ui_;
  Settings settings;
  bool noSlotClock = false;
  std::vector<std::string> consoleLines;
  std::map<std::string, std::vector<std::string>> displays;
  bool finished = false;
  // The callbacks registered below capture the locals above by reference and run again at the
  // save, so those locals must outlive both calls.
  SettingsHandlers handlers;
  handlers.addMainSection(settings, noSlotClock, [] { return true; });
  handlers.addProfileSections(
      "TessanDisplay",
      [&](const char* name) -> void* {
        // A null entry makes Dear ImGui skip the section's lines. The map is touched only after
        // this check, so unknown-model leaves no entry and displays ends with size 1.
        if (std::string(name) != "apple2e" && std::string(name) != "apple2c") return nullptr;
        // The entry's address stays valid while lines arrive, since adding to a std::map does not
        // move its other elements.
        return &displays[name];
      },
      [](void* entry, const char* line) { static_cast<std::vector<std::string>*>(entry)->push_back(line); },
      [&](std::string& out, const char* type) {
        for (const auto& [key, lines] : displays) {
          out.append("[").append(type).append("][").append(key).append("]\n");
          for (const std::string& line : lines) out.append(line).append("\n");
          out.append("\n");
        }
      },
      [&] { finished = true; });
  handlers.addStateSection(
      "TessanConsole", [&](const char* line) { consoleLines.push_back(line); },
      [&](std::string& out) {
        for (const std::string& line : consoleLines) out += line + "\n";
      });
  // A section that writes nothing still has to appear in the saved text with its header and blank
  // line.
  handlers.addStateSection(
      "TessanSwitches", [](const char*) {}, [](std::string&) {});

  const char* file =
      "[Window][Debug##Default]\nPos=60,60\nSize=400,400\n\n"
      "[Tessan][Settings]\nMachine=apple2c\nVolume=0.250\nNoSlotClock=1\nPAL.apple2e=1\nBogus line\n\n"
      "[Tessan][Other]\nMachine=apple2gs\n\n"
      "[TessanDisplay][apple2e]\nPreset=Amber\n\n"
      "[TessanDisplay][unknown-model]\nPreset=Green\n\n"
      "[TessanConsole][State]\nHistory=CATALOG\nHistory=PR#6\n\n"
      "[TessanConsole][Elsewhere]\nHistory=ignored\n\n";
  ImGui::LoadIniSettingsFromMemory(file);
  EXPECT_EQ(settings.machineKey, "apple2c");  // the section with another name was skipped
  EXPECT_FLOAT_EQ(settings.volume, 0.25f);
  EXPECT_TRUE(noSlotClock);
  EXPECT_TRUE(settings.palByModel["apple2e"]);
  EXPECT_EQ(consoleLines, (std::vector<std::string>{"History=CATALOG", "History=PR#6"}));
  EXPECT_EQ(displays.size(), 1u);
  EXPECT_EQ(displays["apple2e"], std::vector<std::string>{"Preset=Amber"});
  EXPECT_TRUE(finished);

  const std::string text = saved();
  const size_t main = text.find("[Tessan][Settings]\nMachine=apple2c\n");
  const size_t display = text.find("[TessanDisplay][apple2e]\nPreset=Amber\n\n");
  const size_t console = text.find("[TessanConsole][State]\nHistory=CATALOG\nHistory=PR#6\n\n");
  const size_t switches = text.find("[TessanSwitches][State]\n\n");
  ASSERT_NE(main, std::string::npos) << text;
  ASSERT_NE(display, std::string::npos) << text;
  ASSERT_NE(console, std::string::npos) << text;
  ASSERT_NE(switches, std::string::npos) << text;
  EXPECT_LT(main, display);  // registration order
  EXPECT_LT(display, console);
  EXPECT_LT(console, switches);
  EXPECT_NE(text.find("\nAutosave=1\n"), std::string::npos);  // the panel's switch is written
  EXPECT_EQ(text.find("Bogus"), std::string::npos);
}

TEST(SettingsHandlers, NamesWithLineBreaksCannotAddSectionsOrLines) {
  std::string text;
  {
    // The inner block ends this context before the second one starts; only text crosses over.
    HeadlessUi ui_;
    Settings settings;
    bool noSlotClock = false;
    SettingsHandlers handlers;
    handlers.addMainSection(settings, noSlotClock, {});
    // Written raw, this name would open a second main section whose Machine line replaces the real
    // one.
    settings.palByModel["x\n[Tessan][Settings]\nMachine=evil"] = true;
    settings.commandIsOpenAppleByModel["a\tb"] = true;
    settings.devProject = "/tmp/p\r\nShowScreen=0";
    text = saved();
  }
  EXPECT_EQ(text.find("evil"), std::string::npos);
  EXPECT_EQ(text.find('\t'), std::string::npos);
  EXPECT_EQ(text.find("DevProject"), std::string::npos);

  HeadlessUi ui_;
  Settings reread;
  bool noSlotClock = false;
  SettingsHandlers handlers;
  handlers.addMainSection(reread, noSlotClock, {});
  ImGui::LoadIniSettingsFromMemory(text.c_str());
  // The defaults survive, so no injected Machine or ShowScreen line took effect.
  EXPECT_EQ(reread.machineKey, "apple2e");
  EXPECT_TRUE(reread.showScreen);
  EXPECT_TRUE(reread.palByModel.empty());
}

}  // namespace
