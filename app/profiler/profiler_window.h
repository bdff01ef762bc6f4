#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <imgui.h>

#include "app/debugger/debug_symbols.h"
#include "app/debugger/navigator.h"
#include "app/profiler/profile_model.h"
#include "host/emulation.h"

namespace k7m::native {

// Number formats shared by the profiler's views.
std::string profileCount(double value);
std::string profilePercent(double fraction);

// The "Profiler" window: starts and stops the machine's cycle profiler,
// copies what it recorded into the model, and shows routines, the call tree,
// a flame graph and the hottest lines.
class ProfilerWindow {
 public:
  struct HotLine {
    uint32_t address = 0;
    double cycles = 0.0;
    uint32_t runs = 0;
    std::string name;
    std::string text;
  };
  struct CodeLine {
    uint32_t address = 0;
    std::string text;
    double cycles = 0.0;
    uint32_t runs = 0;
  };

  // One bar of the flame graph: a call-tree node at its depth, between two x
  // positions (not yet cut to the view).
  struct FlameBar {
    uint32_t node = 0;
    uint32_t depth = 0;
    float left = 0.0f;
    float right = 0.0f;
  };

  static constexpr size_t HOT_LINES = 400;
  // The call tree's levels Dear ImGui's own tree nests (it has 32).
  static constexpr int TREE_LEVELS = 24;
  static constexpr size_t CODE_LINES = 160;

  // Routines are named with the debugger's symbols; the navigator opens an
  // address in the CPU debugger.
  ProfilerWindow(Emulation& emulation, const DebugSymbols& symbols, Navigator& navigator);

  void draw(bool* open);
  void toggleRecording();
  // A machine built anew records nothing, whether the window saw it or not.
  void machineRebuilt() {
    recording = false;
    namesKept = false;
    dirty = true;
  }
  void clearRecording();
  // Copies the machine's profiler when due; now is the user-interface clock.
  void refresh(bool force);
  void refresh(bool force, double now);
  void select(uint32_t address);

  std::string formatAddress(uint32_t address) const;
  // Another program is about to take the machine: a recording that has
  // stopped keeps the names of the one it recorded.
  void programReplaced();
  // A state loaded has put another build's names back in place of
  // `before`, with the machine held: a recording still going stops there,
  // before the state's program runs, and, as one stopped before, keeps the
  // names of the build it recorded.
  void namesPutBack(host::MachineHost& host, const DebugSymbols& before);
  // Names as the recording's program had them: the symbols as they stood
  // when it stopped, whatever program was started since; the symbols as
  // they are while it records.
  const DebugSymbols& names() const { return namesKept ? recordedNames : symbols; }
  std::string name(uint32_t address) const;
  bool isSymbolName(uint32_t address) const;
  std::string formatTime(double cycles) const;
  // The time part of formatTime alone; empty below a millisecond.
  std::string formatSeconds(double cycles) const;
  ImU32 bandColour(int band) const;
  ImU32 colourFor(uint32_t address) const;
  bool matchesFilter(const std::string& text) const;
  // The flame graph's bars for the span [zoomStart, zoomEnd] of the root's
  // cycles laid across [x0, x0 + width], heaviest child first; bars outside
  // the view or narrower than 0.6 points are left out with all below them.
  std::vector<FlameBar> flameBars(double zoomStart, double zoomEnd, float x0, float width) const;

  std::function<void()> settingsChanged;
  int view = 0;
  Emulation& emulation;
  const DebugSymbols& symbols;
  Navigator& navigator;
  Emulation::FrameRead frameRead;
  double lastRefresh = -1.0;
  bool dirty = true;
  ProfileModel model;
  uint64_t machineBuild = 0;
  // The routine entries last given to the machine's profiler.
  std::vector<uint32_t> givenEntries;
  bool iigs = false;
  double clockRate = 1023000.0;
  bool recording = false;
  // The recording stopped itself when the program it recorded was rebuilt.
  bool stoppedAtRebuild = false;
  // The recording stopped itself when a state loaded put another build's
  // names back, or took them away: the state kept none.
  bool stoppedAtLoad = false;
  bool stateUnnamed = false;
  double recordedCycles = 0.0;
  uint64_t instructions = 0;
  bool treeFull = false;
  std::vector<HotLine> hotLines;
  // For each hot line no name's extent holds, the entry of the routine the
  // profiler found whose code lists it; NONE where none does.
  std::vector<uint32_t> hotRoutines;
  std::vector<CodeLine> codeLines;
  uint32_t codeAddress = ProfileModel::NONE;
  // The listed routine's own cycles in the whole recording, all its callers'.
  double codeRoutineCycles = 0.0;
  std::optional<uint32_t> selection;
  std::string filter;
  bool rangeDragging = false;
  uint64_t rangeAnchor = 0;
  ImVec2 rangePress{0, 0};
  float rangeMoved = 0.0f;
  bool zoomed = false;
  double viewStart = 0.0, viewEnd = 0.0;
  int panDrag = 0;
  bool expandHot = true;
  // Of the call tree's last drawing: its rows, and the deepest level of the
  // library's tree it reached.
  size_t treeRows = 0;
  int deepestTreeLevel = 0;
  // The call tree's names as its last drawing laid them out: each row's
  // level, where its name starts and the room it has to its column's edge.
  struct TreeName {
    int depth = 0;
    float left = 0.0f;
    float room = 0.0f;
  };
  std::vector<TreeName> treeNames;
  // The call tree's step a level and the name column's width, as its root
  // row found them.
  float treeLevelStep = 0.0f;
  float treeIndentRoom = 0.0f;
  uint32_t flameRoot = 0;
  double flameZoomStart = 0.0, flameZoomEnd = 1.0;
  double flameZoomTime = -1.0;

 private:
  DebugSymbols recordedNames;
  bool namesKept = false;
  std::vector<uint32_t> routinesHolding(const Profiler& profiler, const host::MachineHost& host) const;
  void drawHeader();
  void drawEmpty();
  void drawTimeline();
  void drawLegend();
  void drawFunctions();
  void drawCallTree();
  void drawTreeNode(uint32_t node, int depth);
  float treeIndent(int depth) const;
  void drawFlame();
  void drawHot();
  void drawDetail();
  void drawEdges(const char* title, const std::vector<ProfileModel::Edge>& edges, double routineTotal);
  void drawCode();
};

}  // namespace k7m::native
