/*
 * Turns a call tree and a queue of recorded frames into tables for display. setTree() and
 * addFrames() take in the raw data, rebuild() derives node totals, child lists, routine rows and
 * bands from it, and the lookups then read those results, so they show the state of the last
 * rebuild. The passes rely on node order: node 0 is the root and a child follows its parent, so
 * one pass backwards sums subtrees and one forwards hands marks down.
 */
#include "app/profiler/profile_model.h"

#include <algorithm>

namespace k7m::native {

namespace {

// Equal cycles are ordered by address, because the map's own order is unspecified and rows could
// otherwise swap places.
std::vector<ProfileModel::Edge> sorted(const std::unordered_map<uint32_t, ProfileModel::Edge>& edges) {
  std::vector<ProfileModel::Edge> list;
  list.reserve(edges.size());
  for (const auto& [address, edge] : edges) list.push_back(edge);
  std::sort(list.begin(), list.end(), [](const ProfileModel::Edge& a, const ProfileModel::Edge& b) {
    if (a.cycles != b.cycles) return a.cycles > b.cycles;
    return a.address < b.address;
  });
  return list;
}

}  // namespace

void ProfileModel::clear() {
  nodes.clear();
  recursive.clear();
  frameCount = 0;
  frames.clear();
  firstFrame = 0;
  range.reset();
  selfCycles.clear();
  totalCycles.clear();
  nodeCalls.clear();
  children.clear();
  functions.clear();
  functionIndex.clear();
  allCycles = 0.0;
  coveredFrames = 0;
  bandAddresses.clear();
  bands.clear();
}

void ProfileModel::setTree(std::vector<Profiler::Node> next, uint64_t count) {
  // A shorter tree is not the old one grown, so its flags start anew. Otherwise the flags already
  // worked out are kept, which holds only while those nodes keep their addresses and parents.
  if (next.size() < nodes.size()) recursive.clear();
  nodes = std::move(next);
  frameCount = count;
  growCaches();
}

void ProfileModel::growCaches() {
  if (recursive.size() > nodes.size()) recursive.clear();
  for (size_t i = recursive.size(); i < nodes.size(); ++i) {
    uint8_t flag = 0;
    const uint32_t address = nodes[i].address;
    // Parents precede their children; a parent index that breaks the order
    // ends the walk rather than looping.
    uint32_t p = nodes[i].parent;
    size_t steps = 0;
    // Searches the ancestors below the root for the same address: in A > B > A the second A is
    // flagged. The root itself is never compared.
    while (i != 0 && p != 0 && p < i && p < nodes.size() && steps++ < nodes.size()) {
      if (nodes[p].address == address) {
        flag = 1;
        break;
      }
      const uint32_t up = nodes[p].parent;
      if (up >= p) break;
      p = up;
    }
    recursive.push_back(flag);
  }
}

void ProfileModel::addFrames(std::vector<Profiler::Frame> incoming) {
  for (Profiler::Frame& frame : incoming) {
    // Numbers must rise, so a batch that overlaps what is already held adds nothing twice.
    if (!frames.empty() && frame.number <= frames.back().number) continue;
    frames.push_back(std::move(frame));
  }
  while (frames.size() > MAX_FRAMES) frames.pop_front();
  if (!frames.empty()) firstFrame = frames.front().number;
}

void ProfileModel::setRange(std::optional<std::pair<uint64_t, uint64_t>> next) {
  if (next && next->first > next->second) std::swap(next->first, next->second);
  range = next;
}

void ProfileModel::rebuild() {
  const size_t n = nodes.size();
  selfCycles.assign(n, 0.0);
  nodeCalls.assign(n, 0);
  allCycles = 0.0;
  if (range) {
    coveredFrames = 0;
    for (const Profiler::Frame& frame : frames) {
      if (frame.number < range->first || frame.number > range->second) continue;
      ++coveredFrames;
      allCycles += frame.cycles;
      for (const Profiler::Sample& sample : frame.samples) {
        // A sample for a node beyond the tree is skipped, though its frame's cycles are already in
        // allCycles.
        if (sample.node >= n) continue;
        selfCycles[sample.node] += double(sample.cycles);
        nodeCalls[sample.node] += sample.calls;
      }
    }
  } else {
    for (size_t i = 0; i < n; ++i) {
      selfCycles[i] = nodes[i].cycles;
      nodeCalls[i] = nodes[i].calls;
      allCycles += nodes[i].cycles;
    }
    coveredFrames = frameCount;
  }
  totalCycles = selfCycles;
  // Going backwards, a node's total is complete before it is added to its parent: self cycles of
  // 1, 2 and 3 down a chain become totals of 6, 5 and 3. Stopping at 1 keeps the root from being
  // added to itself.
  for (size_t i = n; i-- > 1;) {
    const uint32_t parent = nodes[i].parent;
    if (parent < i) totalCycles[parent] += totalCycles[i];
  }
  children.assign(n, {});
  for (size_t j = 1; j < n; ++j)
    if (nodes[j].parent < j && counts(j)) children[nodes[j].parent].push_back(uint32_t(j));
  for (auto& list : children)
    std::sort(list.begin(), list.end(), [&](uint32_t a, uint32_t b) { return totalCycles[a] > totalCycles[b]; });

  functions.clear();
  functionIndex.clear();
  for (size_t i = 0; i < n; ++i) {
    if (i != 0 && !counts(i)) continue;
    const Profiler::Node& node = nodes[i];
    auto found = functionIndex.find(node.address);
    if (found == functionIndex.end()) {
      found = functionIndex.emplace(node.address, functions.size()).first;
      functions.push_back({node.address, uint8_t(node.kind), 0.0, 0.0, 0, -1});
    }
    Function& row = functions[found->second];
    // A row gathers the nodes of one address, whatever their kinds; a single interrupt node marks
    // the whole row, wherever it comes.
    if (node.kind == Profiler::Entry::Interrupt) row.entry = 2;
    row.self += selfCycles[i];
    row.calls += nodeCalls[i];
    // An inner call's cycles are already in the outer one's total: A with 10 holding another A
    // with 4 gives 10, not 14. Self cycles and calls have no such overlap and are summed above
    // without the test.
    if (i >= recursive.size() || !recursive[i]) row.total += totalCycles[i];
  }
  std::sort(functions.begin(), functions.end(), [](const Function& a, const Function& b) {
    if (a.self != b.self) return a.self > b.self;
    return a.address < b.address;
  });
  // Sorting moved the rows, so the positions stored while gathering no longer fit.
  functionIndex.clear();
  bandAddresses.clear();
  for (size_t k = 0; k < functions.size(); ++k) {
    functionIndex[functions[k].address] = k;
    // Rows are sorted by self cycles, so those that qualify form an unbroken run from the front,
    // and entry k of bandAddresses belongs to row k.
    if (k < size_t(BANDS) && functions[k].self > 0.0) {
      functions[k].band = int32_t(k);
      bandAddresses.push_back(functions[k].address);
    }
  }
  computeBands();
}

// Reads only the nodes, frames, selection and band addresses, so it can run alone after
// setSelected(), without a full rebuild().
void ProfileModel::computeBands() {
  const size_t n = nodes.size();
  std::vector<uint8_t> band(n, 7);
  std::vector<uint8_t> inside(n, 0);
  for (size_t i = 0; i < n; ++i) {
    for (size_t k = 0; k < bandAddresses.size(); ++k)
      if (bandAddresses[k] == nodes[i].address) band[i] = uint8_t(k);
    const bool own = selected != NONE && selected == nodes[i].address;
    if (i == 0) {
      inside[i] = own;
    } else {
      const uint32_t parent = nodes[i].parent;
      // The parent comes earlier and has its mark already, so everything called beneath the
      // selected routine inherits it.
      inside[i] = own || (parent < i && inside[parent]);
    }
  }
  bands.assign(frames.size(), FrameBands{});
  for (size_t f = 0; f < frames.size(); ++f) {
    FrameBands& out = bands[f];
    out.total = float(frames[f].cycles);
    for (const Profiler::Sample& sample : frames[f].samples) {
      if (sample.node >= n) continue;
      out.band[band[sample.node]] += sample.cycles;
      if (inside[sample.node]) out.selected += sample.cycles;
    }
  }
}

// The pointer leads into the functions table and is good only until the next rebuild() or clear().
const ProfileModel::Function* ProfileModel::function(uint32_t address) const {
  const auto found = functionIndex.find(address);
  return found == functionIndex.end() ? nullptr : &functions[found->second];
}

std::vector<ProfileModel::Edge> ProfileModel::callers(uint32_t address) const {
  std::unordered_map<uint32_t, Edge> edges;
  for (size_t i = 1; i < nodes.size() && i < totalCycles.size(); ++i) {
    // Recursive nodes are left out, calls included, as their cycles already lie within an outer
    // call of the same routine.
    if (nodes[i].address != address || (i < recursive.size() && recursive[i]) || !counts(i)) continue;
    const uint32_t parent = nodes[i].parent;
    // A call straight from the root, or one with a parent out of range, is gathered under NONE.
    const uint32_t caller = parent == 0 || parent >= nodes.size() ? NONE : nodes[parent].address;
    Edge& edge = edges[caller];
    edge.address = caller;
    edge.cycles += totalCycles[i];
    edge.calls += nodeCalls[i];
  }
  return sorted(edges);
}

std::vector<ProfileModel::Edge> ProfileModel::callees(uint32_t address) const {
  std::unordered_map<uint32_t, Edge> edges;
  for (size_t j = 1; j < nodes.size() && j < totalCycles.size(); ++j) {
    const uint32_t parent = nodes[j].parent;
    // A routine calling itself directly gets no row among its own callees.
    if (nodes[j].address == address || parent >= nodes.size() || nodes[parent].address != address || !counts(j))
      continue;
    Edge& edge = edges[nodes[j].address];
    edge.address = nodes[j].address;
    edge.cycles += totalCycles[j];
    edge.calls += nodeCalls[j];
  }
  return sorted(edges);
}

}  // namespace k7m::native
