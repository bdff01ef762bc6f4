#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "core/profiler.h"

namespace tessan::test {

// Two recordings of the same run tell the same story: totals, the call tree,
// every frame with its samples, and the cost of every address.
inline void expectSameProfile(const k7m::Profiler& got, const k7m::Profiler& expected, const char* what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(got.totalCycles, expected.totalCycles);
  EXPECT_EQ(got.instructions, expected.instructions);
  EXPECT_EQ(got.framesEnded, expected.framesEnded);
  ASSERT_EQ(got.nodes.size(), expected.nodes.size());
  for (size_t i = 0; i < got.nodes.size(); ++i) {
    EXPECT_EQ(got.nodes[i].address, expected.nodes[i].address) << "node " << i;
    EXPECT_EQ(got.nodes[i].parent, expected.nodes[i].parent) << "node " << i;
    EXPECT_EQ(got.nodes[i].cycles, expected.nodes[i].cycles) << "node " << i;
    EXPECT_EQ(got.nodes[i].calls, expected.nodes[i].calls) << "node " << i;
  }
  ASSERT_EQ(got.frames.size(), expected.frames.size());
  for (size_t i = 0; i < got.frames.size(); ++i) {
    const k7m::Profiler::Frame& a = got.frames[i];
    const k7m::Profiler::Frame& b = expected.frames[i];
    EXPECT_EQ(a.cycles, b.cycles) << "frame " << i;
    ASSERT_EQ(a.samples.size(), b.samples.size()) << "frame " << i;
    for (size_t k = 0; k < a.samples.size(); ++k) {
      EXPECT_EQ(a.samples[k].node, b.samples[k].node) << "frame " << i;
      EXPECT_EQ(a.samples[k].cycles, b.samples[k].cycles) << "frame " << i;
      EXPECT_EQ(a.samples[k].calls, b.samples[k].calls) << "frame " << i;
    }
  }
  const auto hotGot = got.hottest(100000);
  const auto hotExpected = expected.hottest(100000);
  ASSERT_EQ(hotGot.size(), hotExpected.size());
  // Equal costs come in no particular order: compare them by address.
  auto byAddress = [](std::vector<k7m::Profiler::AddressCost> list) {
    std::sort(list.begin(), list.end(), [](const auto& x, const auto& y) { return x.address < y.address; });
    return list;
  };
  const auto a = byAddress(hotGot);
  const auto b = byAddress(hotExpected);
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].address, b[i].address);
    EXPECT_EQ(a[i].cycles, b[i].cycles) << a[i].address;
    EXPECT_EQ(a[i].runs, b[i].runs) << a[i].address;
    // The code as it ran the first time, with the register widths it ran with.
    EXPECT_EQ(a[i].code.recorded, b[i].code.recorded) << a[i].address;
    EXPECT_TRUE(std::equal(std::begin(a[i].code.bytes), std::end(a[i].code.bytes), std::begin(b[i].code.bytes)))
        << a[i].address;
    EXPECT_EQ(a[i].code.accumulator8, b[i].code.accumulator8) << a[i].address;
    EXPECT_EQ(a[i].code.index8, b[i].code.index8) << a[i].address;
  }
}

}  // namespace tessan::test
