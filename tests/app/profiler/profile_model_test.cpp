/*
 * Drives ProfileModel with small hand-written call trees and frames, and checks the per-routine
 * figures it derives: self and total cycles, calls, callers and callees, colour bands, and what a
 * frame range covers. Each test hands nodes to setTree, may add frames, a range and a selection,
 * and calls rebuild before it reads functions, cycle sums or bands. The recursion flags and the
 * kept frames are read without a rebuild, since setTree and addFrames bring those up to date
 * themselves. Nodes, samples and per-node results all refer to a node by its index in the tree.
 */
#include "app/profiler/profile_model.h"

#include <gtest/gtest.h>

#include <vector>

namespace k7m::native {
namespace {

using Entry = Profiler::Entry;
constexpr uint32_t NONE = ProfileModel::NONE;

// A call tree written as (address, parent, self cycles, calls).
std::vector<Profiler::Node> tree(std::initializer_list<std::tuple<uint32_t, uint32_t, double, uint64_t>> rows) {
  std::vector<Profiler::Node> nodes;
  // The first row becomes the root and later ones calls. A row's parent is the index of another
  // row, so the order of rows matters.
  for (const auto& [address, parent, cycles, calls] : rows)
    nodes.push_back({address, parent, nodes.empty() ? Entry::Root : Entry::Call, cycles, calls});
  return nodes;
}

Profiler::Frame frame(uint64_t number, double cycles, std::vector<Profiler::Sample> samples = {}) {
  return {number, cycles, std::move(samples)};
}

TEST(ProfileModel, OnlyTheTopLevelWhenNothingWasEntered) {
  ProfileModel model;
  model.setTree(tree({{NONE, NONE, 500, 0}}), 1);
  model.rebuild();
  ASSERT_EQ(model.functions.size(), 1u);
  EXPECT_EQ(model.functions[0].address, NONE);
  EXPECT_EQ(model.functions[0].band, 0);
  EXPECT_EQ(model.bandAddresses, std::vector<uint32_t>{NONE});
  EXPECT_EQ(model.allCycles, 500);
}

TEST(ProfileModel, RecursionCountsItsTotalOnceAndTwoCallersAddUp) {
  // root -> A(1) -> A(2) -> A(3); root -> B(4) -> C(5); A(1) -> C(6)
  ProfileModel model;
  model.setTree(tree({{NONE, NONE, 10, 0},
                      {0xA000, 0, 100, 1},
                      {0xA000, 1, 50, 2},
                      {0xA000, 2, 25, 3},
                      {0xB000, 0, 40, 1},
                      {0xC000, 4, 30, 5},
                      {0xC000, 1, 20, 7}}),
                0);
  // Rows 2 and 3 have an ancestor with their own address. The two C rows stay unflagged: they
  // share an address, but neither lies below the other.
  EXPECT_EQ(model.recursive, (std::vector<uint8_t>{0, 0, 1, 1, 0, 0, 0}));
  model.rebuild();
  const ProfileModel::Function* a = model.function(0xA000);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->self, 175);
  EXPECT_EQ(a->calls, 6u);
  // 100 + 50 + 25 of its own and C's 20 below it. Adding the totals of the nested rows 2 and 3 as
  // well would give 295.
  EXPECT_EQ(a->total, 195) << "the outermost entry only, with its callee C";
  const ProfileModel::Function* c = model.function(0xC000);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->self, 50);
  // Neither C entry is nested in the other, so both count: 30 under B and 20 under A.
  EXPECT_EQ(c->total, 50);
  EXPECT_EQ(c->calls, 12u);
  // Self cycles of all routines add up to everything recorded; the root's
  // total is everything too.
  double self = 0;
  for (const auto& f : model.functions) self += f.self;
  EXPECT_EQ(self, model.allCycles);
  EXPECT_EQ(model.totalCycles[0], model.allCycles);
  // Children never hold more than their parent.
  for (size_t i = 0; i < model.nodes.size(); ++i) {
    double sum = 0;
    for (uint32_t child : model.children[i]) sum += model.totalCycles[child];
    EXPECT_LE(sum, model.totalCycles[i]) << i;
  }
  EXPECT_EQ(model.children[0], (std::vector<uint32_t>{1, 4}));

  const auto callers = model.callers(0xC000);
  ASSERT_EQ(callers.size(), 2u);
  EXPECT_EQ(callers[0].address, 0xB000u);  // 30 cycles, then A with 20
  EXPECT_EQ(callers[1].address, 0xA000u);
  const auto aCallers = model.callers(0xA000);
  // A's calls to itself are left out of its callers, and of its callees below.
  ASSERT_EQ(aCallers.size(), 1u);
  EXPECT_EQ(aCallers[0].address, NONE);
  const auto aCallees = model.callees(0xA000);
  ASSERT_EQ(aCallees.size(), 1u);
  EXPECT_EQ(aCallees[0].address, 0xC000u);
  EXPECT_TRUE(model.callers(0x1234).empty());
  EXPECT_EQ(model.function(0x1234), nullptr);
}

TEST(ProfileModel, SevenBandsByLargestSelfTiesByAddress) {
  std::vector<Profiler::Node> nodes = tree({{NONE, NONE, 0, 0}});
  // Self cycles run from 100 at $1000 to 170 at $1007.
  for (uint32_t k = 0; k < 8; ++k) nodes.push_back({0x1000 + k, 0, Entry::Call, double(100 + k * 10), 1});
  nodes.push_back({0x0900, 0, Entry::Call, 170, 1});  // ties with $1007's 170
  nodes.push_back({0x2000, 0, Entry::Call, 0, 1});    // entered, no cycles
  ProfileModel model;
  model.setTree(nodes, 0);
  model.rebuild();
  ASSERT_EQ(model.bandAddresses.size(), 7u);
  // On equal cycles the lower address comes first.
  EXPECT_EQ(model.bandAddresses[0], 0x0900u);
  EXPECT_EQ(model.bandAddresses[1], 0x1007u);
  // The seven bands end at $1002 with 120 cycles, which leaves out $1001 and $1000.
  EXPECT_EQ(model.function(0x1000)->band, -1);
  EXPECT_EQ(model.function(0x2000)->band, -1);
  EXPECT_EQ(model.function(NONE)->band, -1) << "no cycles at the top level";
}

TEST(ProfileModel, FramesAreOrderedTrimmedAndRangesCoverThem) {
  ProfileModel model;
  model.setTree(tree({{NONE, NONE, 0, 0}, {0x300, 0, 0, 0}}), 8);
  std::vector<Profiler::Frame> incoming;
  // The repeated 6 and the late 4 are dropped, which leaves 5, 6 and 7. Each frame carries a
  // sample for node 1 and one for node 9, which the two-node tree does not have.
  for (uint64_t n : {5, 6, 6, 4, 7}) incoming.push_back(frame(n, 100, {{1, float(n), 1}, {9, 50, 1}}));
  model.addFrames(std::move(incoming));
  ASSERT_EQ(model.frames.size(), 3u);
  EXPECT_EQ(model.frames[0].number, 5u);
  EXPECT_EQ(model.frames[2].number, 7u);
  EXPECT_EQ(model.firstFrame, 5u);

  model.setRange(std::make_pair(uint64_t(7), uint64_t(6)));  // reversed
  ASSERT_TRUE(model.range);
  EXPECT_EQ(model.range->first, 6u);
  model.rebuild();
  EXPECT_EQ(model.coveredFrames, 2u);
  // With a range set, the figures come from the covered frames, here two of 100 cycles; the tree's
  // own cycles are all 0.
  EXPECT_EQ(model.allCycles, 200);
  // Node 1 has as many cycles in a frame as the frame's number: 6 + 7.
  EXPECT_EQ(model.selfCycles[1], 13) << "the out-of-tree sample is ignored";
  EXPECT_EQ(model.nodeCalls[1], 2u);
  model.setRange(std::make_pair(uint64_t(100), uint64_t(200)));
  model.rebuild();
  EXPECT_EQ(model.allCycles, 0);
  // A routine without cycles or calls in the range is not listed, though its node is still in the
  // tree.
  EXPECT_EQ(model.function(0x300), nullptr);

  std::vector<Profiler::Frame> many;
  // A full load of new frames pushes out 5 to 7; the single frame added after it pushes out 8.
  for (uint64_t n = 8; n < 8 + ProfileModel::MAX_FRAMES; ++n) many.push_back(frame(n, 1));
  model.addFrames(std::move(many));
  EXPECT_EQ(model.frames.size(), ProfileModel::MAX_FRAMES);
  EXPECT_EQ(model.firstFrame, 8u);
  model.addFrames({frame(8 + ProfileModel::MAX_FRAMES, 1)});
  EXPECT_EQ(model.frames.size(), ProfileModel::MAX_FRAMES);
  EXPECT_EQ(model.firstFrame, 9u);
}

TEST(ProfileModel, BandsAndTheSelectionIncludeCallees) {
  ProfileModel model;
  // root -> A(1) -> B(2); root -> C(3)
  model.setTree(tree({{NONE, NONE, 0, 0}, {0xA, 0, 0, 1}, {0xB, 1, 0, 1}, {0xC, 0, 0, 1}}), 1);
  model.addFrames({frame(0, 100, {{0, 10, 0}, {1, 20, 1}, {2, 30, 1}, {3, 40, 1}})});
  // Both ends of a range are included, so 0 to 0 covers the one frame.
  model.setRange(std::make_pair(uint64_t(0), uint64_t(0)));
  model.setSelected(0xA);
  model.rebuild();
  ASSERT_EQ(model.bands.size(), 1u);
  const ProfileModel::FrameBands& b = model.bands[0];
  EXPECT_EQ(b.total, 100);
  // 20 + 30; the root's 10 and C's 40 lie outside A.
  EXPECT_EQ(b.selected, 50) << "A and the B it called";
  float sum = 0;
  for (float v : b.band) sum += v;
  EXPECT_EQ(sum, 100);
  EXPECT_EQ(b.band[size_t(model.function(0xC)->band)], 40);
}

TEST(ProfileModel, ClearKeepsTheSelectionAndAShorterTreeRestartsTheFlags) {
  ProfileModel model;
  model.setTree(tree({{NONE, NONE, 0, 0}, {0xA, 0, 1, 1}, {0xA, 1, 1, 1}}), 3);
  model.setSelected(0xA);
  model.setRange(std::make_pair(uint64_t(0), uint64_t(1)));
  model.clear();
  EXPECT_EQ(model.selected, 0xAu);
  EXPECT_FALSE(model.range);
  EXPECT_TRUE(model.nodes.empty());
  model.setTree(tree({{NONE, NONE, 0, 0}, {0xA, 0, 1, 1}, {0xA, 1, 1, 1}}), 3);
  // The longer tree's flags were 0, 0, 1; none of them may outlive the change to a tree of two
  // nodes.
  model.setTree(tree({{NONE, NONE, 0, 0}, {0xB, 0, 1, 1}}), 0);
  EXPECT_EQ(model.recursive, (std::vector<uint8_t>{0, 0}));
}

}  // namespace
}  // namespace k7m::native
