#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/profiler.h"

namespace k7m::native {

// The profiler window's copy of the machine's call tree and recorded frames,
// and everything derived from them: per-node self and total cycles, the
// children of each node, the table of routines, callers and callees, and the
// colour bands of each frame. A routine is an entry address; the root is the
// top level, address NONE. Lives on the user-interface thread only.
class ProfileModel {
 public:
  static constexpr uint32_t NONE = Profiler::NONE;
  static constexpr size_t MAX_FRAMES = 10800;
  static constexpr int BANDS = 7;  // owners; band 7 is everything else

  struct Function {
    uint32_t address = 0;
    uint8_t entry = 0;
    double self = 0.0;
    double total = 0.0;
    uint64_t calls = 0;
    int32_t band = -1;
  };
  struct Edge {
    uint32_t address = 0;
    double cycles = 0.0;
    uint64_t calls = 0;
  };
  struct FrameBands {
    std::array<float, 8> band{};
    float selected = 0.0f;
    float total = 0.0f;
  };

  void clear();
  void setTree(std::vector<Profiler::Node> nodes, uint64_t frameCount);
  void growCaches();
  void addFrames(std::vector<Profiler::Frame> frames);
  // An empty range is the whole recording; a reversed pair is taken in order.
  void setRange(std::optional<std::pair<uint64_t, uint64_t>> range);
  void setSelected(uint32_t address) { selected = address; }
  void rebuild();
  void computeBands();

  const Function* function(uint32_t address) const;
  std::vector<Edge> callers(uint32_t address) const;
  std::vector<Edge> callees(uint32_t address) const;
  // Whether node i counts: it has cycles below it or was entered.
  bool counts(size_t i) const { return totalCycles[i] > 0.0 || nodeCalls[i] != 0; }

  std::vector<Profiler::Node> nodes;
  std::vector<uint8_t> recursive;
  uint64_t frameCount = 0;
  std::deque<Profiler::Frame> frames;
  uint64_t firstFrame = 0;
  double frameCycles = 0.0;
  std::optional<std::pair<uint64_t, uint64_t>> range;
  std::vector<double> selfCycles;
  std::vector<double> totalCycles;
  std::vector<uint64_t> nodeCalls;
  std::vector<std::vector<uint32_t>> children;
  std::vector<Function> functions;
  std::unordered_map<uint32_t, size_t> functionIndex;
  double allCycles = 0.0;
  uint64_t coveredFrames = 0;
  std::vector<uint32_t> bandAddresses;
  std::vector<FrameBands> bands;
  uint32_t selected = NONE;
};

}  // namespace k7m::native
