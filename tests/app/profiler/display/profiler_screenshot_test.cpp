// ctest-labels: display real
// The Profiler window over a real DOS 3.3 boot on a II Plus, drawn in a real
// OpenGL window with Mesa's software renderer: the routines table, the call
// tree and the flame graph. Writes screenshots for a person to look at and
// checks pixels that only a correct drawing gives.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <functional>
#include <cfloat>
#include <map>
#include <optional>
#include <string>

#include "app/debugger/recording_navigator.h"
#include "app/profiler/profiler_window.h"
#include "core/machine/emulator.h"
#include "support/drawn_text.h"
#include "support/imgui_frame.h"
#include "support/machine_reads.h"
#include "support/testdata.h"

namespace k7m::native {
namespace {


constexpr int WIDTH = 1400;
constexpr int HEIGHT = 860;


const std::map<uint32_t, std::string> SYMBOLS = {
    {0xFDED, "COUT"}, {0xFDF0, "COUT1"}, {0xFCA8, "WAIT"},    {0xFC58, "HOME"},   {0xFC22, "VTAB"},
    {0xFC9C, "CLREOL"}, {0xBD00, "RWTS"}, {0x9D84, "DOSCOLD"}, {0x9EBD, "DOSOUT"}, {0xB7B5, "CALLRWTS"},
    {0xBA00, "MSWAIT"}, {0xFB2F, "INIT"}, {0xFE89, "SETKBD"}, {0xFE93, "SETVID"}, {0xA180, "DOSCMD"},
};

// Calls and returns handed to the profiler as the processor makes them, the
// stack pointer following.
struct CallsAndReturns {
  static constexpr uint8_t JSR = 0x20, RTS = 0x60;
  Profiler& profiler;
  uint16_t sp = 0x01FF;
  void call(uint32_t from, uint32_t to) {
    profiler.record(from, JSR, to, sp, uint16_t(sp - 2), false, 6);
    sp = uint16_t(sp - 2);
  }
  void back(uint32_t from, uint32_t to) {
    profiler.record(from, RTS, to, sp, uint16_t(sp + 2), false, 6);
    sp = uint16_t(sp + 2);
  }
};

// The middle of the first glyph of `words` (written without spaces) as the
// last frame drew them in the window `name`; none where they are not drawn.
std::optional<ImVec2> drawnAt(const char* name, const std::string& words) {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  const ImGuiWindow* window = ImGui::FindWindowByName(name);
  ImFontAtlasBuilder* builder = g.IO.Fonts->Builder;
  if (window == nullptr || builder == nullptr || words.empty()) return std::nullopt;
  std::map<std::pair<float, float>, const ImFontGlyph*> glyphs;
  for (int b = 0; b < builder->BakedPool.Size; ++b)
    for (const ImFontGlyph& glyph : builder->BakedPool[b].Glyphs)
      if (glyph.Visible) glyphs.emplace(std::make_pair(glyph.U0, glyph.V0), &glyph);
  std::string text;
  std::vector<ImVec2> at;
  const ImVector<ImDrawVert>& v = window->DrawList->VtxBuffer;
  for (int i = 0; i + 3 < v.Size; ++i) {
    const auto found = glyphs.find(std::make_pair(v[i].uv.x, v[i].uv.y));
    if (found == glyphs.end() || found->second->Codepoint > 0x7F) continue;
    text += char(found->second->Codepoint);
    at.push_back(ImVec2((v[i].pos.x + v[i + 2].pos.x) * 0.5f, (v[i].pos.y + v[i + 2].pos.y) * 0.5f));
    i += 3;
  }
  const size_t start = text.find(words);
  if (start == std::string::npos) return std::nullopt;
  return at[start];
}

class ProfilerScreenshots : public ImGuiScreen<WIDTH, HEIGHT> {
 protected:
  void SetUp() override {
    if (!isMachineRunnable(MachineId::AppleIIPlus))
      GTEST_SKIP() << "missing firmware: " << tessan::test::romPath("apple2plus.rom").string();
    TESSAN_REQUIRE_FILE(tessan::test::testdataPath("disks/dos33-system-master.dsk"));
    frameInput.deltaTime = 1.0f / 10.0f;
    startImGui();
    ASSERT_TRUE(emulation.setMachine(MachineId::AppleIIPlus));
    for (const auto& [address, name] : SYMBOLS) symbols.setLabel(address, name);
    profiler = std::make_unique<ProfilerWindow>(emulation, symbols, navigator);
  }
  void frame() {
    ImGuiScreen::frame([&] {
      ImGui::SetNextWindowPos(ImVec2(10, 10), ImGuiCond_Always);
      profiler->draw(&open);
      ImGui::SetWindowSize("Profiler", ImVec2(width, HEIGHT - 20), ImGuiCond_Always);
    });
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }
  void runMachine(int chunks) { tessan::test::runChunks(emulation, chunks); }

  Emulation emulation;
  DebugSymbols symbols;
  RecordingNavigator navigator;
  std::unique_ptr<ProfilerWindow> profiler;
  bool open = true;
  float width = WIDTH - 20;
};

TEST_F(ProfilerScreenshots, RoutinesCallTreeAndFlameGraphOfADosBoot) {
  frames(2);
  screenshot("profiler-empty.png");
  const auto disk = tessan::test::readBytes(tessan::test::testdataPath("disks/dos33-system-master.dsk"));
  ASSERT_TRUE(disk);
  ASSERT_TRUE(emulation.withMachine(
      [&](host::MachineHost& host) { return host.insertDisk(0, disk->data(), disk->size(), "master.dsk"); }));
  profiler->toggleRecording();
  frames(1);
  emulation.withMachine([&](host::MachineHost& host) { host.reset(); });
  bool booted = false;
  for (int chunk = 0; chunk < 60 * 20 && !booted; ++chunk) {
    runMachine(1);
    if (chunk % 30 == 0) booted = tessan::test::screenTextOf(emulation).find("DOS VERSION 3.3") != std::string::npos;
  }
  ASSERT_TRUE(booted);
  profiler->toggleRecording();
  profiler->select(0xBD00);
  profiler->dirty = true;
  frames(3);
  ASSERT_GT(profiler->model.functions.size(), 5u);
  screenshot("profiler-routines.png");
  // The timeline's plot is painted in band colours: somewhere in its first
  // rows a pixel is bright and saturated.
  int coloured = 0;
  for (int y = 90; y < 150; ++y)
    for (int x = 30; x < WIDTH - 30; x += 3) {
      const uint8_t* p = &pixels[(size_t(y) * WIDTH + size_t(x)) * 4];
      const int hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
      if (hi - lo > 80) ++coloured;
    }
  EXPECT_GT(coloured, 100);

  profiler->view = 1;
  profiler->expandHot = true;
  frames(3);
  screenshot("profiler-call-tree.png");
  profiler->view = 2;
  frames(3);
  screenshot("profiler-flame-graph.png");
  profiler->view = 3;
  frames(3);
  screenshot("profiler-hot-lines.png");

  // Other code loaded where the hot lines ran: they still show what ran.
  std::vector<std::string> before;
  const host::MemorySpace ram = emulation.withMachine([&](host::MachineHost& host) { return host.memorySpaces()[0]; });
  int overwritten = 0;
  for (const auto& line : profiler->hotLines) {
    before.push_back(line.text);
    if (line.address < 0xC000 &&
        emulation.withMachine([&](host::MachineHost& host) { return host.pokeSpace(ram, line.address, 0xEA); }))
      ++overwritten;
  }
  ASSERT_GT(overwritten, 10);
  profiler->dirty = true;
  frames(3);
  ASSERT_EQ(profiler->hotLines.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(profiler->hotLines[i].text, before[i]) << i;
  screenshot("profiler-hot-lines-reloaded.png");
}

// A routine that called itself as deep as calls are tracked: the call tree
// opens all 256 levels without nesting Dear ImGui's tree past the 32 levels
// it supports, and every level's name has room to be read, in a wide window
// and a narrow one.
TEST_F(ProfilerScreenshots, ACallChain256DeepIsDrawnWhole) {
  constexpr uint8_t JSR = 0x20, LDA = 0xA9;
  emulation.withMachine([&](host::MachineHost& host) {
    Profiler& p = host.debug()->profiler;
    p.clear();
    uint16_t sp = 0xFFFF;
    for (size_t i = 0; i < Profiler::MAX_DEPTH; ++i, sp = uint16_t(sp - 2))
      p.record(i == 0 ? 0x0300 : 0x2010, JSR, 0x2000, sp, uint16_t(sp - 2), false, 6);
    for (int i = 0; i < 1000; ++i) p.record(0x2000, LDA, 0x2002, sp, sp, false, 100);
  });
  profiler->view = 1;
  profiler->expandHot = true;
  profiler->dirty = true;
  frames(3);
  ASSERT_EQ(profiler->model.nodes.size(), Profiler::MAX_DEPTH + 1);
  EXPECT_EQ(profiler->treeRows, Profiler::MAX_DEPTH + 1) << "every level open and drawn";
  EXPECT_LT(profiler->deepestTreeLevel, 32);
  EXPECT_GE(profiler->deepestTreeLevel, ProfilerWindow::TREE_LEVELS);
  for (const float wide : {float(WIDTH - 20), 760.0f}) {
    SCOPED_TRACE(wide);
    width = wide;
    frames(3);
    ASSERT_EQ(profiler->treeNames.size(), Profiler::MAX_DEPTH + 1);
    float tightest = FLT_MAX;
    for (const ProfilerWindow::TreeName& row : profiler->treeNames) tightest = std::min(tightest, row.room);
    EXPECT_GE(tightest, wide > 1000.0f ? 150.0f : 100.0f) << "a name is pushed out of its column by its indent";
  }
  // The deepest levels, for a person to look at: the tree scrolled to its end.
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (std::string(w->Name).find("##tree") != std::string::npos) ImGui::SetScrollY(w, w->ScrollMax.y);
  frames(2);
  screenshot("profiler-call-tree-deepest.png");
  width = WIDTH - 20;
  frames(3);
  screenshot("profiler-call-tree-deep.png");
}

// A routine that calls itself 16 deep and, after each deeper call returns,
// a leaf: every level's leaf row stands at the indent of the deeper call's
// row beside it, past the levels indented a whole step as within them.
TEST_F(ProfilerScreenshots, ALevelsRowsShareItsIndentAfterDeeperCallsClose) {
  constexpr uint8_t LDA = 0xA9;
  emulation.withMachine([&](host::MachineHost& host) {
    Profiler& p = host.debug()->profiler;
    p.clear();
    CallsAndReturns stack{p};
    const std::function<void(int)> level = [&](int depth) {
      p.record(0x2000, LDA, 0x2002, stack.sp, stack.sp, false, 10);
      if (depth < 16) {
        stack.call(0x2002, 0x2000);
        level(depth + 1);
      }
      stack.call(0x2005, 0x3000);
      p.record(0x3000, LDA, 0x3002, stack.sp, stack.sp, false, 200);
      stack.back(0x3002, 0x2008);
      stack.back(0x2008, depth == 0 ? 0x0303u : 0x2005u);
    };
    stack.call(0x0300, 0x2000);
    level(0);
  });
  profiler->view = 1;
  profiler->expandHot = true;
  profiler->dirty = true;
  frames(3);
  std::map<int, float> indentOf;
  ASSERT_GT(profiler->treeNames.size(), 30u) << "the deeper calls are not all open";
  for (const ProfilerWindow::TreeName& row : profiler->treeNames) {
    const auto [level, fresh] = indentOf.emplace(row.depth, row.left);
    EXPECT_NEAR(row.left, level->second, 0.5f) << "level " << row.depth;
    if (fresh && row.depth > 0) {
      EXPECT_GT(row.left, indentOf[row.depth - 1]) << "level " << row.depth << " is not indented";
    }
  }
  screenshot("profiler-call-tree-levels.png");
}

// A chain of tail calls and a recursive routine, for a person to look at:
// the Call Tree shows third under second and fourth under third, and rec
// under main twice deep and under other; "Called From" of rec names main
// (its call and the jump main ends with) and other.
TEST_F(ProfilerScreenshots, ATailCallChainAndARecursiveRoutinesCallers) {
  constexpr uint8_t LDA = 0xA9, JMP = 0x4C;
  constexpr uint32_t MAIN = 0x1000, OTHER = 0x2000, REC = 0x4000, FIRST = 0x5000, SECOND = 0x5100, THIRD = 0x5200,
                     FOURTH = 0x5300;
  const std::map<uint32_t, std::string> names = {{MAIN, "main"},     {OTHER, "other"}, {REC, "rec"},
                                                 {FIRST, "first"},   {SECOND, "second"},
                                                 {THIRD, "third"},   {FOURTH, "fourth"}};
  for (const auto& [address, name] : names) symbols.setLabel(address, name);
  emulation.withMachine([&](host::MachineHost& host) {
    Profiler& p = host.debug()->profiler;
    p.setEntries({THIRD, FOURTH});
    p.clear();
    CallsAndReturns stack{p};
    const auto work = [&](uint32_t at, double cycles) { p.record(at, LDA, at + 2, stack.sp, stack.sp, false, cycles); };
    const auto jump = [&](uint32_t from, uint32_t to) { p.record(from, JMP, to, stack.sp, stack.sp, false, 3); };
    const std::function<void(int, uint32_t)> rec = [&](int levels, uint32_t returnTo) {
      work(REC, 50);
      if (levels > 1) {
        stack.call(REC + 2, REC);
        rec(levels - 1, REC + 5);
      }
      stack.back(REC + 5, returnTo);
    };
    for (int round = 0; round < 10; ++round) {
      stack.call(0x0300, MAIN);
      work(MAIN, 20);
      stack.call(MAIN + 2, REC);
      rec(3, MAIN + 5);
      stack.call(MAIN + 5, OTHER);
      stack.call(OTHER, REC);
      rec(4, OTHER + 3);
      stack.back(OTHER + 3, MAIN + 8);
      jump(MAIN + 8, REC);
      rec(2, 0x0303);
      stack.call(0x0303, FIRST);
      stack.call(FIRST, SECOND);
      work(SECOND, 10);
      jump(SECOND + 2, THIRD);
      work(THIRD, 200);
      jump(THIRD + 2, FOURTH);
      work(FOURTH, 300);
      stack.back(FOURTH + 2, FIRST + 3);
      stack.back(FIRST + 3, 0x0306);
    }
  });
  profiler->view = 1;
  profiler->expandHot = true;
  profiler->dirty = true;
  profiler->select(REC);
  frames(3);
  const ProfileModel& model = profiler->model;
  std::map<uint32_t, uint64_t> callers;
  for (const auto& edge : model.callers(REC)) callers[edge.address] = edge.calls;
  EXPECT_EQ(callers, (std::map<uint32_t, uint64_t>{{MAIN, 20}, {OTHER, 10}}));
  ASSERT_EQ(model.callers(FOURTH).size(), 1u);
  EXPECT_EQ(model.callers(FOURTH)[0].address, THIRD);
  screenshot("profiler-tail-chain-and-recursion.png");
  // The flame graph, every node in its place.
  profiler->view = 2;
  frames(2);
  screenshot("profiler-tail-chain-and-recursion-flame.png");
}

// A recording stopped by itself says why on the header, at a rebuild and at
// a state's load, and under the pointer what it holds; once cleared, while
// a recording goes, or stopped by the user, it says neither.
TEST_F(ProfilerScreenshots, TheHeaderSaysWhyARecordingStoppedByItself) {
  const auto draw = [this] {
    ImGui::SetNextWindowPos(ImVec2(10, 10), ImGuiCond_Always);
    profiler->draw(&open);
    ImGui::SetWindowSize("Profiler", ImVec2(width, HEIGHT - 20), ImGuiCond_Always);
  };
  struct Case {
    const char* why;  // as the header tells it apart
    std::function<void()> stop;
    const char* words;
    const char* tip;
  };
  const Case cases[] = {
      {"rebuild", [this] { profiler->programReplaced(); }, "Stopped at the rebuild",
       "The recording holds the build that ran, under its names; record again for the new one"},
      {"load",
       [this] {
         // A state that kept the names of its build.
         symbols.importedMark = "41aa";
         emulation.withMachine([this](host::MachineHost& host) { profiler->namesPutBack(host, symbols); });
       },
       "Stopped at the state's load",
       "The recording holds the build that ran before the state was loaded, under its names; record again for the "
       "state's"},
      {"load",
       [this] {
         // A state that kept no names.
         symbols.importedMark.clear();
         emulation.withMachine([this](host::MachineHost& host) { profiler->namesPutBack(host, symbols); });
       },
       "Stopped at the state's load",
       "The recording holds the build that ran before the state was loaded, under its names; the state kept none, "
       "so a recording of it names its routines by their addresses"},
  };
  const auto spaceless = [](std::string text) {
    std::erase(text, ' ');
    return text;
  };
  const auto header = [&] {
    const std::string words = tessan::test::drawnText("Profiler");
    const bool rebuild = words.find(spaceless(cases[0].words)) != std::string::npos;
    const bool load = words.find(spaceless(cases[1].words)) != std::string::npos;
    return rebuild ? (load ? "both" : "rebuild") : load ? "load" : "neither";
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tip);
    profiler->toggleRecording();
    frames(2);
    runMachine(10);
    frames(2);
    ASSERT_TRUE(profiler->recording);
    EXPECT_STREQ(header(), "neither") << "recording";
    c.stop();
    frames(2);
    EXPECT_FALSE(profiler->recording);
    EXPECT_STREQ(header(), c.why);
    const std::optional<ImVec2> words = drawnAt("Profiler", spaceless(c.words));
    ASSERT_TRUE(words) << tessan::test::drawnText("Profiler");
    hover(*words, draw);
    frame();
    EXPECT_NE(tessan::test::drawnText("##Tooltip_00").find(spaceless(c.tip)), std::string::npos)
        << tessan::test::drawnText("##Tooltip_00");
    screenshot(std::string("profiler-stopped-at-") + c.why + std::to_string(&c - cases) + ".png");
    // Clear, clicked, leaves nothing to say why of.
    const std::optional<ImVec2> clear = drawnAt("Profiler", "Clear");
    ASSERT_TRUE(clear);
    click(*clear, draw);
    frames(2);
    EXPECT_EQ(profiler->recordedCycles, 0.0) << "the click did not reach Clear";
    EXPECT_STREQ(header(), "neither") << "cleared";
    frameInput.mouse = ImVec2(-1, -1);
    // Recording again, then stopped by the user.
    profiler->toggleRecording();
    frames(2);
    EXPECT_STREQ(header(), "neither") << "recording again";
    profiler->toggleRecording();
    frames(2);
    EXPECT_STREQ(header(), "neither") << "stopped by the user";
  }
}

}  // namespace
}  // namespace k7m::native
