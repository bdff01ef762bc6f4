#include "core/machine_debug.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <vector>

#include "core/machine_stop_state.h"

namespace {

using k7m::MachineDebug;
using Cond = MachineDebug::SwitchCondition;
using WType = MachineDebug::WatchpointType;

// Runs the PC through a list of addresses and returns the indexes at which
// the machine would have stopped.
std::vector<size_t> stopsAlong(MachineDebug& d, const std::vector<uint32_t>& pcs, uint32_t sp = 0xFF) {
  std::vector<size_t> stops;
  for (size_t i = 0; i < pcs.size(); ++i) {
    if (d.shouldBreakBefore(pcs[i], sp)) stops.push_back(i);
  }
  return stops;
}

TEST(MachineDebug, NothingArmedNeverStopsAndClearsTheSkip) {
  MachineDebug d;
  d.skipOnce = true;
  for (uint32_t pc : {0u, 0x300u, 0xFFFFu, 0xFFFFFFu}) EXPECT_FALSE(d.shouldBreakBefore(pc, 0xFF));
  EXPECT_FALSE(d.skipOnce);
  EXPECT_FALSE(d.breakpointHit);
}

TEST(MachineDebug, AddressBreakpointsStopOnlyAtTheirAddress) {
  MachineDebug d;
  d.addBreakpoint(0x0300);
  d.addBreakpoint(0x0300);
  d.addBreakpoint(0x01'2000);
  d.addBreakpoint(0xFF'00'4000);  // above 24 bits: kept as $00:4000
  EXPECT_EQ(d.breakpoints.size(), 3u);
  EXPECT_TRUE(d.breakpoints.count(0x4000));

  EXPECT_EQ(stopsAlong(d, {0x02FF, 0x0300, 0x0301, 0x2000, 0x01'2000, 0x4000, 0x02'0300}),
            (std::vector<size_t>{1, 4, 5}));
  EXPECT_TRUE(d.breakpointHit);
  EXPECT_EQ(d.breakpointHitAddress, 0x4000u);

  d.enableBreakpoint(0x4000, false);
  EXPECT_FALSE(d.breakpointHit);  // the hit of a disabled breakpoint is dropped
  EXPECT_FALSE(d.shouldBreakBefore(0x4000, 0xFF));
  d.enableBreakpoint(0x4000, true);
  EXPECT_TRUE(d.shouldBreakBefore(0x4000, 0xFF));

  d.removeBreakpoint(0x4000);
  EXPECT_FALSE(d.breakpointHit);
  EXPECT_FALSE(d.shouldBreakBefore(0x4000, 0xFF));
  d.removeBreakpoint(0x9999);  // unknown: nothing changes
  EXPECT_EQ(d.breakpoints.size(), 2u);

  d.clearBreakpoints();
  EXPECT_TRUE(d.breakpoints.empty());
  EXPECT_TRUE(d.disabledBreakpoints.empty());
}

TEST(MachineDebug, ResumeSkipsTheAddressBreakpointButNotTheTemporaryOne) {
  MachineDebug d;
  d.addBreakpoint(0x0300);
  ASSERT_TRUE(d.shouldBreakBefore(0x0300, 0xFF));
  d.skipOnce = true;  // the machine resumes at the breakpoint
  EXPECT_FALSE(d.shouldBreakBefore(0x0300, 0xFF));
  EXPECT_FALSE(d.skipOnce);
  EXPECT_TRUE(d.shouldBreakBefore(0x0300, 0xFF));  // next time round it stops

  d.clearHits();
  d.setTempBreakpoint(0x0300);
  d.skipOnce = true;
  EXPECT_TRUE(d.shouldBreakBefore(0x0300, 0xFF));
  EXPECT_TRUE(d.tempHit);
}

TEST(MachineDebug, TemporaryBreakpointFiresOnceAndDisarms) {
  MachineDebug d;
  d.setTempBreakpoint(0x1'0303);
  EXPECT_EQ(stopsAlong(d, {0x0303, 0x1'0300, 0x1'0303, 0x1'0303}), (std::vector<size_t>{2}));
  EXPECT_TRUE(d.tempHit);
  EXPECT_FALSE(d.tempArmed);
  EXPECT_EQ(d.tempAddress, 0u);
  EXPECT_TRUE(d.breakpointHit);
  EXPECT_EQ(d.breakpointHitAddress, 0x1'0303u);

  d.clearHits();
  EXPECT_FALSE(d.tempHit);
  d.setTempBreakpoint(0x0400);
  d.clearHits();
  EXPECT_TRUE(d.tempArmed);  // clearing hits keeps it armed
  d.clearTempBreakpoint();
  EXPECT_FALSE(d.shouldBreakBefore(0x0400, 0xFF));
}

TEST(MachineDebug, RangesFireOnEntryAtEitherEnd) {
  struct Case {
    const char* what;
    std::vector<uint32_t> pcs;
    std::vector<size_t> stops;
  };
  // Range $1000-$10FF; the first address primes it.
  const Case cases[] = {
      {"enter at the low end", {0x0FFF, 0x1000, 0x1001}, {1}},
      {"enter at the high end", {0x1100, 0x10FF, 0x10FE}, {1}},
      {"just outside both ends", {0x0FFF, 0x1100, 0x0FFF}, {}},
      {"first look inside does not fire", {0x1050, 0x1051, 0x2000, 0x1050}, {3}},
      {"fires again only after leaving", {0x0000, 0x1000, 0x1001, 0x2000, 0x10FF}, {1, 4}},
  };
  for (const auto& c : cases) {
    MachineDebug d;
    d.addBreakpointRange(0x10FF, 0x1000, false);  // bounds in either order
    SCOPED_TRACE(c.what);
    EXPECT_EQ(stopsAlong(d, c.pcs), c.stops);
    if (!c.stops.empty()) {
      EXPECT_TRUE(d.breakpointHit);
      EXPECT_EQ(d.breakpointHitAddress, c.pcs[c.stops.back()]);
    }
  }
}

TEST(MachineDebug, DisabledRangeKeepsTrackOfThePc) {
  MachineDebug d;
  d.addBreakpointRange(0x1000, 0x10FF, false);
  d.enableBreakpointRange(0x1000, false);
  EXPECT_EQ(stopsAlong(d, {0x0000, 0x1000}), std::vector<size_t>{});
  // Enabled while inside: it waits for the next entry.
  d.enableBreakpointRange(0x1000, true);
  EXPECT_EQ(stopsAlong(d, {0x1001, 0x2000, 0x1000}), std::vector<size_t>{2});
}

TEST(MachineDebug, RangeListEditing) {
  MachineDebug d;
  d.addBreakpointRange(0x1000, 0x10FF, false);
  d.addBreakpointRange(0x1000, 0x10FF, false);  // same range: replaced, not doubled
  d.addBreakpointRange(0x1000, 0x1FFF, false);  // same start, other end: kept apart
  EXPECT_EQ(d.ranges.size(), 2u);
  d.addBreakpointRange(0x1000, 0x1010, true);  // replaces the first with that start
  ASSERT_EQ(d.ranges.size(), 2u);
  EXPECT_EQ(d.ranges[0].high, 0x1FFFu);
  EXPECT_EQ(d.ranges[1].high, 0x1010u);

  d.removeBreakpointRange(0x1010, 0x1000);
  ASSERT_EQ(d.ranges.size(), 1u);
  EXPECT_EQ(d.ranges[0].high, 0x1FFFu);
  d.removeBreakpointRange(0x1001);  // no such start
  EXPECT_EQ(d.ranges.size(), 1u);
  d.removeBreakpointRange(0x1000);
  EXPECT_TRUE(d.ranges.empty());

  d.addBreakpointRange(0xAB'1000, 0x0, false);
  EXPECT_EQ(d.ranges[0].low, 0u);
  EXPECT_EQ(d.ranges[0].high, 0xAB'1000u);
}

TEST(MachineDebug, StackRangesWatchTheStackPointer) {
  MachineDebug d;
  d.addStackBreakpoint(0x10, 0x00, false);
  // SP values as the 8-bit machine passes them; a wide value is cut to 16 bits.
  std::vector<size_t> stops;
  const uint32_t sps[] = {0xFF, 0x80, 0x10, 0x0F, 0x20, 0x1'0000};
  for (size_t i = 0; i < std::size(sps); ++i) {
    if (d.shouldBreakBefore(0x0300, sps[i])) stops.push_back(i);
  }
  EXPECT_EQ(stops, (std::vector<size_t>{2, 5}));
  EXPECT_TRUE(d.stackHit);
  EXPECT_EQ(d.stackHitLow, 0x00u);
  EXPECT_FALSE(d.breakpointHit);

  d.removeStackBreakpoint(0x20);  // another start: the hit stays
  EXPECT_TRUE(d.stackHit);
  d.addStackBreakpoint(0x00, 0x08, true);  // replacing the hit range drops the hit
  EXPECT_FALSE(d.stackHit);
  ASSERT_EQ(d.stackRanges.size(), 1u);
  EXPECT_EQ(d.stackRanges[0].high, 0x08u);

  d.stackHit = true;
  d.removeStackBreakpoint(0x08, 0x00);
  EXPECT_FALSE(d.stackHit);
  EXPECT_TRUE(d.stackRanges.empty());

  // Removed by its start alone, the range takes its hit with it.
  d.addStackBreakpoint(0x10, 0x00, false);
  ASSERT_FALSE(d.shouldBreakBefore(0x0300, 0xFF));
  ASSERT_TRUE(d.shouldBreakBefore(0x0300, 0x08));
  ASSERT_TRUE(d.stackHit);
  d.removeStackBreakpoint(0x00);
  EXPECT_FALSE(d.stackHit);
  EXPECT_TRUE(d.stackRanges.empty());
}

// Everything that stops the machine before one instruction is recorded,
// each by its own kind: the stop names them all, and none is left to stop
// the machine again when it goes on.
TEST(MachineDebug, EveryStopBeforeAnInstructionIsRecordedByItsKind) {
  MachineDebug d;
  d.addBreakpoint(0x1000);
  d.addBreakpointRange(0x1000, 0x1000, false);
  d.addStackBreakpoint(0x00, 0x10, false);
  ASSERT_FALSE(d.shouldBreakBefore(0x0FFF, 0xFF));  // primes both ranges

  d.setTempBreakpoint(0x1000);
  ASSERT_TRUE(d.shouldBreakBefore(0x1000, 0x05));
  EXPECT_TRUE(d.tempHit);
  EXPECT_TRUE(d.execHit) << "the breakpoint at the temporary stop's address";
  EXPECT_TRUE(d.stackHit);
  EXPECT_EQ(d.breakpointHitAddress, 0x1000u);
  EXPECT_TRUE(d.stackRanges[0].inside);
  EXPECT_TRUE(d.ranges[0].inside);

  // The temporary stop alone: no breakpoint of the list.
  d.clearHits();
  d.setTempBreakpoint(0x0FFF);
  ASSERT_TRUE(d.shouldBreakBefore(0x0FFF, 0xFF));
  EXPECT_TRUE(d.tempHit);
  EXPECT_TRUE(d.breakpointHit);
  EXPECT_FALSE(d.execHit);
  EXPECT_FALSE(d.stackHit);

  d.clearHits();
  ASSERT_TRUE(d.shouldBreakBefore(0x1000, 0x05));
  EXPECT_FALSE(d.tempHit);
  EXPECT_TRUE(d.breakpointHit);
  EXPECT_TRUE(d.execHit);
  EXPECT_TRUE(d.stackHit);

  // The resume's skip passes over the address breakpoint only.
  d.clearHits();
  ASSERT_FALSE(d.shouldBreakBefore(0x0FFF, 0xFF));
  d.enableBreakpointRange(0x1000, false);
  d.skipOnce = true;
  ASSERT_TRUE(d.shouldBreakBefore(0x1000, 0x05));
  EXPECT_TRUE(d.stackHit);
  EXPECT_FALSE(d.breakpointHit);
  EXPECT_FALSE(d.execHit);
}

TEST(MachineDebug, WatchpointsMatchTypeAndBothEnds) {
  MachineDebug d;
  std::vector<bool> notices;
  d.watchpointsChanged = [&](bool any) { notices.push_back(any); };
  d.addWatchpoint(0x2000, 0x20FF, WType::Write);
  d.addWatchpoint(0xE1'0400, 0xE1'0400, WType::Read);
  d.addWatchpoint(0x00C0, 0x00C1, WType::ReadWrite);

  struct Case {
    uint32_t address;
    bool isWrite;
    bool hits;
  };
  const Case cases[] = {
      {0x1FFF, true, false},  {0x2000, true, true},     {0x20FF, true, true},     {0x2100, true, false},
      {0x2000, false, false}, {0xE1'0400, false, true}, {0x0400, false, false},   {0xE1'0400, true, false},
      {0x00C1, false, true},  {0x00C0, true, true},     {0x01'00C0, true, false},
  };
  for (const auto& c : cases) {
    d.clearHits();
    const bool hit = c.isWrite ? d.onWrite(c.address, 0x5A) : d.onRead(c.address, 0x5A);
    SCOPED_TRACE(testing::Message() << std::hex << c.address << (c.isWrite ? " write" : " read"));
    EXPECT_EQ(hit, c.hits);
    EXPECT_EQ(d.watchHit, c.hits);
    if (c.hits) {
      EXPECT_EQ(d.watchHitAddress, c.address);
      EXPECT_EQ(d.watchHitValue, 0x5A);
      EXPECT_EQ(d.watchHitIsWrite, c.isWrite);
    }
  }

  // The first hit is kept until it is cleared.
  d.clearHits();
  EXPECT_TRUE(d.onWrite(0x2001, 1));
  EXPECT_FALSE(d.onWrite(0x2002, 2));
  EXPECT_EQ(d.watchHitAddress, 0x2001u);

  d.removeWatchpoint(0x2000);
  d.removeWatchpoint(0x7777);  // unknown: no notice
  d.removeWatchpoint(0xE1'0400);
  d.removeWatchpoint(0x00C0);
  d.addWatchpoint(0x10, 0x20, WType::Read);
  d.clearWatchpoints();
  EXPECT_FALSE(d.watchHit);
  EXPECT_EQ(notices, (std::vector<bool>{true, true, true, true, true, false, true, false}));
}

TEST(MachineDebug, BeamBreakpointOnALineFiresOncePerFrame) {
  MachineDebug d;
  const int32_t id = d.addBeamBreakpoint(100, 30);
  EXPECT_EQ(id, 1);
  int fired = 0;
  for (uint64_t frame = 0; frame < 3; ++frame) {
    const uint64_t frameStart = frame * 17030;
    for (int line = 0; line < 262; ++line) {
      for (int hpos = 0; hpos < 65; hpos += 3) {  // instruction boundaries
        if (d.shouldBreakAtBeam(frameStart, line, hpos)) {
          ++fired;
          EXPECT_EQ(line, 100);
          EXPECT_EQ(hpos, 30);
          EXPECT_EQ(d.beamHitId, id);
          EXPECT_EQ(d.beamHitLine, 100);
          EXPECT_EQ(d.beamHitHpos, 30);
          d.clearHits();
        }
      }
    }
  }
  EXPECT_EQ(fired, 3);
}

TEST(MachineDebug, BeamBreakpointMatchingTable) {
  struct Case {
    const char* what;
    int16_t line, hpos;
    int expectedPerFrame;
  };
  const Case cases[] = {
      {"any line at a position: once per line", -1, 30, 262},
      {"any line at column 0, horizontal blanking: once per line", -1, 0, 262},
      {"a line at column 0: once per frame", 50, 0, 1},
      {"a line at any position: once per frame", 50, -1, 1},
      {"any line at any position never fires", -1, -1, 0},
      {"a position no line reaches", 10, 70, 0},
      {"a line past the frame", 300, 0, 0},
  };
  for (const auto& c : cases) {
    MachineDebug d;
    d.addBeamBreakpoint(c.line, c.hpos);
    int fired = 0;
    for (int line = 0; line < 262; ++line) {
      for (int hpos = 0; hpos < 65; hpos += 2) fired += d.shouldBreakAtBeam(0, line, hpos);
    }
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fired, c.expectedPerFrame);
  }
}

TEST(MachineDebug, AtMostSixteenBeamBreakpoints) {
  MachineDebug d;
  for (int i = 1; i <= 16; ++i) EXPECT_EQ(d.addBeamBreakpoint(int16_t(i), 0), i);
  EXPECT_EQ(d.addBeamBreakpoint(17, 0), -1);
  EXPECT_EQ(d.beamBreakpoints.size(), 16u);

  // The first enabled match wins; a disabled one is passed over.
  d.enableBeamBreakpoint(3, false);
  EXPECT_FALSE(d.shouldBreakAtBeam(0, 3, 10));
  EXPECT_TRUE(d.shouldBreakAtBeam(0, 4, 10));
  EXPECT_EQ(d.beamHitId, 4);

  d.removeBeamBreakpoint(4);
  EXPECT_FALSE(d.beamHit);
  EXPECT_EQ(d.beamHitId, -1);
  // Ids are not reused after a removal.
  EXPECT_EQ(d.addBeamBreakpoint(20, 0), 17);
  d.removeBeamBreakpoint(99);
  EXPECT_EQ(d.beamBreakpoints.size(), 16u);

  d.clearBeamBreakpoints();
  EXPECT_TRUE(d.beamBreakpoints.empty());
  EXPECT_EQ(d.beamHitLine, -1);
  EXPECT_EQ(d.beamHitHpos, -1);
  EXPECT_EQ(d.addBeamBreakpoint(1, 1), 18);
}

// A machine's switch sources: the packed word at address 0, bytes elsewhere.
struct Sources {
  uint64_t word = 0;
  std::map<uint32_t, uint8_t> bytes;
  int wordReads = 0;
  uint64_t operator()(uint32_t address) {
    if (address == 0) {
      ++wordReads;
      return word;
    }
    return bytes[address];
  }
};

TEST(MachineDebug, SwitchBreakpointIdsCountPerKind) {
  MachineDebug d;
  EXPECT_EQ(d.switchHitId, -1);
  EXPECT_EQ(d.beamHitId, -1);
  EXPECT_EQ(d.addSwitchBreakpoint(0, 1, Cond::Change, 0), 1);
  EXPECT_EQ(d.addBeamBreakpoint(0, 0), 1);
  EXPECT_EQ(d.addSwitchBreakpoint(0xC029, 0x80, Cond::Equals, 0xFF), 2);
  EXPECT_EQ(d.switchBreakpoints[1].value, 0x80u);  // stored masked
  EXPECT_EQ(d.addBeamBreakpoint(1, 0), 2);
}

TEST(MachineDebug, SwitchBreakpointOnChange) {
  MachineDebug d;
  Sources src;
  src.word = 0x1;  // TEXT on
  d.addSwitchBreakpoint(0, 0x1, Cond::Change, 0);
  EXPECT_FALSE(d.checkSwitchBreakpoints(0x0300, src));  // the first look only records
  src.word = 0x1 | 0x8;                                 // HIRES changes, outside the mask
  EXPECT_FALSE(d.checkSwitchBreakpoints(0x0302, src));
  src.word = 0x8;
  EXPECT_TRUE(d.checkSwitchBreakpoints(0x0304, src));
  EXPECT_TRUE(d.switchHit);
  EXPECT_EQ(d.switchHitId, 1);
  EXPECT_EQ(d.switchHitPrevious, 1u);
  EXPECT_EQ(d.switchHitValue, 0u);
  EXPECT_EQ(d.switchHitPc, 0x0304u);
  EXPECT_EQ(d.switchHitAddress, 0u);
  EXPECT_EQ(d.switchHitMask, 1u);

  // A pending hit blocks further hits, but the value is still followed.
  src.word = 0x1;
  EXPECT_FALSE(d.checkSwitchBreakpoints(0x0306, src));
  EXPECT_EQ(d.switchHitPc, 0x0304u);
  d.clearHits();
  EXPECT_EQ(d.switchHitId, -1);
  EXPECT_FALSE(d.checkSwitchBreakpoints(0x0308, src));

  d.enableSwitchBreakpoint(1, false);
  src.word = 0;
  EXPECT_FALSE(d.checkSwitchBreakpoints(0x030A, src));
  d.enableSwitchBreakpoint(1, true);
  EXPECT_FALSE(d.checkSwitchBreakpoints(0x030C, src));  // the change was taken in while off
}

// On a machine, which says where a switch stands, a breakpoint starts from
// the value it finds when armed: the very next instruction's change fires
// it. After a reset it starts again from its first look.
TEST(MachineDebug, ASwitchBreakpointStartsFromTheValueWhenArmed) {
  MachineDebug d;
  Sources src;
  d.switchSource = [&src](uint32_t address) { return src(address); };
  src.bytes[0xC01C] = 0x00;
  d.addSwitchBreakpoint(0xC01C, 0x80, Cond::Equals, 0x80);
  src.bytes[0xC01C] = 0x80;
  EXPECT_TRUE(d.checkSwitchBreakpoints(0x0300, src));
  EXPECT_EQ(d.switchHitPrevious, 0u);
  d.reset();
  src.bytes[0xC01C] = 0x00;
  EXPECT_FALSE(d.checkSwitchBreakpoints(0x0302, src));
  src.bytes[0xC01C] = 0x80;
  EXPECT_TRUE(d.checkSwitchBreakpoints(0x0304, src));
}

TEST(MachineDebug, SwitchBreakpointOnBecomingAValue) {
  MachineDebug d;
  Sources src;
  src.bytes[0xC029] = 0x00;
  d.addSwitchBreakpoint(0xC029, 0xC0, Cond::Equals, 0x80);
  const uint8_t sequence[] = {0x00, 0x80, 0x81, 0xA0, 0xC0, 0x80, 0x80};
  std::vector<size_t> fired;
  for (size_t i = 0; i < std::size(sequence); ++i) {
    src.bytes[0xC029] = sequence[i];
    if (d.checkSwitchBreakpoints(0x0300 + uint32_t(i), src)) {
      fired.push_back(i);
      EXPECT_EQ(d.switchHitValue, 0x80u);
      EXPECT_EQ(d.switchHitAddress, 0xC029u);
      d.clearHits();
    }
  }
  // Fires on becoming $80 under the mask, not while it stays there.
  EXPECT_EQ(fired, (std::vector<size_t>{1, 5}));
}

TEST(MachineDebug, SwitchPassReadsTheWordOnceAndFiresOnce) {
  MachineDebug d;
  Sources src;
  d.addSwitchBreakpoint(0, 0x1, Cond::Change, 0);
  d.addSwitchBreakpoint(0, 0x4, Cond::Change, 0);
  d.addSwitchBreakpoint(0xC000, 0x80, Cond::Change, 0);
  src.wordReads = 0;
  d.checkSwitchBreakpoints(0x0300, src);
  EXPECT_EQ(src.wordReads, 1);

  src.word = 0x5;
  src.bytes[0xC000] = 0x80;
  EXPECT_TRUE(d.checkSwitchBreakpoints(0x0302, src));
  EXPECT_EQ(d.switchHitId, 1);
  // The others took in their new values and do not fire late.
  d.clearHits();
  EXPECT_FALSE(d.checkSwitchBreakpoints(0x0304, src));
  for (const auto& bp : d.switchBreakpoints) EXPECT_TRUE(bp.primed);

  // Single stepping takes in changes without firing.
  src.word = 0;
  d.refreshSwitchBreakpoints(src);
  EXPECT_FALSE(d.checkSwitchBreakpoints(0x0306, src));
  EXPECT_FALSE(d.switchHit);

  d.switchHit = true;
  d.switchHitId = 2;
  d.removeSwitchBreakpoint(1);
  EXPECT_TRUE(d.switchHit);
  d.removeSwitchBreakpoint(2);
  EXPECT_FALSE(d.switchHit);
  EXPECT_EQ(d.switchHitId, -1);
  d.clearSwitchBreakpoints();
  EXPECT_TRUE(d.switchBreakpoints.empty());
  EXPECT_EQ(d.addSwitchBreakpoint(0, 1, Cond::Change, 0), 4);
}

// Every kind of stop asks its condition where it would happen, against the
// machine as it stands then (here a view whose X the test sets). A false one
// records nothing and leaves the next candidate free to stop; the stop's own
// bookkeeping still moves on (a range counts as entered, a beam breakpoint
// as met in its frame, a switch takes in the new value), so it comes again
// only as it would have after a stop. A true one stops as the kind alone
// does; a condition that cannot be evaluated stops too.
TEST(MachineDebug, ConditionsDecideEveryKindOfStop) {
  uint16_t x = 0;
  const auto armed = [&x](MachineDebug& d) {
    d.conditionView = [&x](k7m::MachineView& view) {
      if (!view.read) view.read = [](uint32_t) -> uint8_t { return 0; };
      view.x = x;
    };
  };
  struct Stop {
    const char* name;
    // Arms one stop with the condition; answers whether it stops at a
    // moment where the stop would otherwise happen, moved on by `step`.
    std::function<void(MachineDebug&, const char*)> arm;
    std::function<bool(MachineDebug&, int step)> stopsAt;
  };
  const Stop stops[] = {
      {"address", [](MachineDebug& d, const char* c) { d.addBreakpoint(0x300); d.setBreakpointCondition(0x300, c); },
       [](MachineDebug& d, int) { return d.shouldBreakBefore(0x300, 0xFF); }},
      {"range",
       [](MachineDebug& d, const char* c) {
         d.addBreakpointRange(0x300, 0x30F, false);
         d.setBreakpointRangeCondition(0x30F, 0x300, c);
         d.shouldBreakBefore(0x200, 0xFF);
       },
       [](MachineDebug& d, int) { return d.shouldBreakBefore(0x300, 0xFF) | d.shouldBreakBefore(0x200, 0xFF); }},
      {"stack",
       [](MachineDebug& d, const char* c) {
         d.addStackBreakpoint(0x10, 0x20, false);
         d.setStackCondition(0x10, 0x20, c);
         d.shouldBreakBefore(0x200, 0xFF);
       },
       [](MachineDebug& d, int) { return d.shouldBreakBefore(0x200, 0x18) | d.shouldBreakBefore(0x200, 0xFF); }},
      {"watchpoint",
       [](MachineDebug& d, const char* c) {
         d.addWatchpoint(0x400, 0x4FF, WType::Write);
         d.setWatchpointCondition(0x400, 0x4FF, WType::Write, c);
       },
       [](MachineDebug& d, int) {
         d.clearHits();
         return d.onWrite(0x480, 1) && d.watchHitStands();
       }},
      {"beam",
       [](MachineDebug& d, const char* c) {
         const int32_t id = d.addBeamBreakpoint(100, -1);
         d.setBeamCondition(id, c);
       },
       [](MachineDebug& d, int step) { return d.shouldBreakAtBeam(uint64_t(step), 100, 3); }},
      {"switch",
       [](MachineDebug& d, const char* c) {
         const int32_t id = d.addSwitchBreakpoint(0x1234, 0xFF, Cond::Change, 0);
         d.setSwitchCondition(id, c);
         d.checkSwitchBreakpoints(0x300, [](uint32_t) { return uint64_t(0); });
       },
       [](MachineDebug& d, int step) {
         d.clearHits();
         return d.checkSwitchBreakpoints(0x300, [step](uint32_t) { return uint64_t(step + 1); });
       }},
  };
  for (const Stop& stop : stops) {
    SCOPED_TRACE(stop.name);
    MachineDebug d;
    armed(d);
    stop.arm(d, "X == 3");
    // X counts 0, 1, 2, 3: only the fourth comes to a stop.
    std::vector<int> stopped;
    for (int step = 0; step < 4; ++step) {
      x = static_cast<uint16_t>(step);
      if (stop.stopsAt(d, step)) stopped.push_back(step);
    }
    EXPECT_EQ(stopped, std::vector<int>{3});

    for (const char* always : {"X == (", "  "}) {
      MachineDebug e;
      armed(e);
      stop.arm(e, always);
      x = 0;
      EXPECT_TRUE(stop.stopsAt(e, 0)) << always;
    }
  }
  // An address stop that does not stand leaves the hit unrecorded.
  MachineDebug d;
  armed(d);
  d.addBreakpoint(0x300);
  d.setBreakpointCondition(0x300, "X == 3");
  x = 1;
  EXPECT_FALSE(d.shouldBreakBefore(0x300, 0xFF));
  EXPECT_FALSE(d.breakpointHit);
  // Removing the breakpoint takes its condition: armed again, it stops.
  d.removeBreakpoint(0x300);
  d.addBreakpoint(0x300);
  EXPECT_FALSE(d.breakpointCondition(0x300));
  EXPECT_TRUE(d.shouldBreakBefore(0x300, 0xFF));
}

TEST(MachineDebug, TraceRingKeepsTheNewestTenThousand) {
  MachineDebug d;
  EXPECT_EQ(d.beginTraceEntry(), nullptr);
  EXPECT_TRUE(d.trace.empty());
  d.tracing = true;
  for (uint32_t i = 0; i < MachineDebug::TRACE_SIZE + 1; ++i) {
    auto* e = d.beginTraceEntry();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->address, 0u);  // handed out zeroed, also when reused
    e->address = i;
    e->operands[2] = 0xEE;
  }
  EXPECT_EQ(d.trace.size(), MachineDebug::TRACE_SIZE);
  EXPECT_EQ(d.traceCount, MachineDebug::TRACE_SIZE);
  EXPECT_EQ(d.traceNext, 1u);
  // Oldest first from traceNext: entry 1 up to the newest, 10,000.
  EXPECT_EQ(d.trace[d.traceNext].address, 1u);
  EXPECT_EQ(d.trace[0].address, MachineDebug::TRACE_SIZE);

  // The front end clears the ring through the counters.
  d.traceNext = 0;
  d.traceCount = 0;
  d.beginTraceEntry()->address = 42;
  EXPECT_EQ(d.traceCount, 1u);
  EXPECT_EQ(d.trace[0].address, 42u);
  EXPECT_EQ(d.trace[0].operands[2], 0);

  // Counters set out of range do not lead past the ring.
  d.traceNext = 123456;
  d.traceCount = 999999;
  ASSERT_NE(d.beginTraceEntry(), nullptr);
  EXPECT_EQ(d.traceNext, 1u);
  EXPECT_EQ(d.traceCount, MachineDebug::TRACE_SIZE);
}

TEST(MachineDebug, ResetDisarmsAndForgetsButKeepsTheLists) {
  MachineDebug d;
  d.addBreakpoint(0x300);
  d.addWatchpoint(0x10, 0x20, WType::Read);
  d.addBeamBreakpoint(10, 10);
  d.addSwitchBreakpoint(0, 1, Cond::Change, 0);
  Sources src;
  d.checkSwitchBreakpoints(0, src);
  ASSERT_TRUE(d.shouldBreakAtBeam(5, 10, 10));
  d.setTempBreakpoint(0x400);
  d.skipOnce = true;
  d.tracing = true;
  d.beginTraceEntry();
  d.onRead(0x10, 0);

  d.reset();
  EXPECT_EQ(d.runCount, 1u);
  EXPECT_FALSE(d.watchHit);
  EXPECT_FALSE(d.beamHit);
  EXPECT_EQ(d.beamHitId, -1);
  EXPECT_EQ(d.beamHitLine, -1);
  EXPECT_EQ(d.beamHitHpos, -1);
  EXPECT_FALSE(d.tempArmed);
  EXPECT_EQ(d.tempAddress, 0u);
  EXPECT_FALSE(d.skipOnce);
  EXPECT_EQ(d.beamBreakpoints[0].lastFrame, MachineDebug::NO_FRAME);
  EXPECT_FALSE(d.switchBreakpoints[0].primed);
  EXPECT_EQ(d.breakpoints.size(), 1u);
  EXPECT_EQ(d.watchpoints.size(), 1u);
  EXPECT_EQ(d.traceCount, 1u);
  // The same beam position in the same frame fires again after a reset.
  EXPECT_TRUE(d.shouldBreakAtBeam(5, 10, 10));
}

// Frames of 262 lines of 65 positions, the beam run from a place in frame 0
// to the end of frame 1 an instruction (two positions) at a time: each
// (frame, line) at which a beam breakpoint fires.
std::vector<std::pair<int, int>> beamStopsFrom(MachineDebug& d, int fromLine, int fromHpos) {
  std::vector<std::pair<int, int>> stops;
  for (int frame = 0; frame < 2; ++frame) {
    for (int line = frame == 0 ? fromLine : 0; line < 262; ++line) {
      for (int hpos = frame == 0 && line == fromLine ? fromHpos : 0; hpos < 65; hpos += 2) {
        if (!d.shouldBreakAtBeam(uint64_t(frame + 7) * 17030, line, hpos)) continue;
        stops.emplace_back(frame, line);
        d.clearHits();
      }
    }
  }
  return stops;
}

// A beam stop put back over breakpoints armed anew (a saved state, a list
// applied again) belongs to the breakpoint armed at its place, whatever
// number it had, and that one has fired in the frame the machine stands in:
// the beam going on from the stop meets it again only in the next frame, or
// on the next line for one on every line. Where the beam has come back to
// the top before the next look, a new frame has begun.
TEST(MachineDebug, AStopPutBackBelongsToTheBreakpointAtItsPlace) {
  using Stops = std::vector<std::pair<int, int>>;
  struct Case {
    const char* what;
    int16_t line, hpos;  // the breakpoint at the stop's place, line 192 position 29,
                         // armed a second time after a disabled first
    int fromLine, fromHpos;
    Stops expected;
  };
  const Case cases[] = {
      {"a line, going on from the stop", 192, 2, 192, 31, {{1, 192}}},
      {"a line, a new frame before the next look", 192, 2, 3, 0, {{0, 192}, {1, 192}}},
      {"every line", -1, 20, 192, 31, {{0, 193}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MachineDebug d;
    d.enableBeamBreakpoint(d.addBeamBreakpoint(c.line, c.hpos), false);
    const int32_t id = d.addBeamBreakpoint(c.line, c.hpos);
    k7m::StopRecord stop;
    stop.beamHit = true;
    stop.beamHitId = 9;  // the number it had where the stop was made
    stop.beamHitLine = 192;
    stop.beamHitHpos = 29;
    k7m::restoreStop(stop, d);
    EXPECT_TRUE(d.beamHit);
    EXPECT_EQ(d.beamHitId, id);
    d.clearHits();
    Stops stops = beamStopsFrom(d, c.fromLine, c.fromHpos);
    if (c.line < 0) stops.resize(std::min<size_t>(stops.size(), 1));  // the first of one a line
    EXPECT_EQ(stops, c.expected);
  }

  // No breakpoint at the place: still a beam stop, of none of them.
  MachineDebug d;
  d.addBeamBreakpoint(191, 2);
  d.addBeamBreakpoint(192, 30);
  k7m::StopRecord stop;
  stop.beamHit = true;
  stop.beamHitId = 1;
  stop.beamHitLine = 192;
  stop.beamHitHpos = 29;
  k7m::restoreStop(stop, d);
  EXPECT_TRUE(d.beamHit);
  EXPECT_EQ(d.beamHitId, -1);
}

// A switch stop put back names the armed breakpoint that watches the same
// switch bits and, waiting for a value, the value the stop saw.
TEST(MachineDebug, ASwitchStopPutBackBelongsToTheBreakpointItFits) {
  MachineDebug d;
  const int32_t change = d.addSwitchBreakpoint(0, 0x10, Cond::Change, 0);
  const int32_t off = d.addSwitchBreakpoint(0, 0x20, Cond::Equals, 0);
  const int32_t on = d.addSwitchBreakpoint(0, 0x20, Cond::Equals, 0x20);
  const int32_t anyChange = d.addSwitchBreakpoint(0xC029, 0x20, Cond::Change, 0);
  struct Case {
    uint32_t address;
    uint64_t mask, value;
    int32_t hitId, named;
  };
  const Case cases[] = {
      {0, 0x20, 0x20, 9, on},           // another number: the one waiting for that value
      {0, 0x20, 0x20, off, on},         // a number that does not fit
      {0, 0x10, 0x00, 9, change},       // a change of other bits
      {0xC029, 0x20, 0x00, 9, anyChange},
      {0, 0x40, 0x40, on, -1},          // bits none watches
  };
  for (const Case& c : cases) {
    k7m::StopRecord stop;
    stop.switchHit = true;
    stop.switchHitId = c.hitId;
    stop.switchHitAddress = c.address;
    stop.switchHitMask = c.mask;
    stop.switchHitValue = c.value;
    stop.switchHitPrevious = c.value ^ c.mask;
    k7m::restoreStop(stop, d);
    EXPECT_TRUE(d.switchHit);
    EXPECT_EQ(d.switchHitId, c.named) << c.address << " " << c.mask << " " << c.value;
  }
}

// Each reason a stop can hold comes back from its section alone, and with
// all the others, every figure as it was.
TEST(MachineDebug, EveryHitOfAStopComesBackFromItsSection) {
  using Flag = bool k7m::StopRecord::*;
  const Flag flags[] = {&k7m::StopRecord::tempHit,  &k7m::StopRecord::breakpointHit, &k7m::StopRecord::execHit,
                        &k7m::StopRecord::watchHit, &k7m::StopRecord::watchHitIsWrite, &k7m::StopRecord::stackHit,
                        &k7m::StopRecord::beamHit,  &k7m::StopRecord::switchHit};
  k7m::StopRecord all;
  for (const Flag flag : flags) all.*flag = true;
  all.breakpointHitAddress = 0x12'3456;
  all.watchHitAddress = 0xE1'C029;
  all.watchHitValue = 0xA5;
  all.stackHitLow = 0x01F3;
  all.beamHitId = 3;
  all.beamHitLine = 261;
  all.beamHitHpos = 64;
  all.switchHitId = 5;
  all.switchHitPrevious = 0x1'0000'0000ull;
  all.switchHitValue = 0x2'0000'0020ull;
  all.switchHitPc = 0xFE'1234;
  all.switchHitAddress = 0xC029;
  all.switchHitMask = 0x3'0000'0020ull;
  std::vector<k7m::StopRecord> records{all};
  for (const Flag flag : flags) {
    k7m::StopRecord one;
    one.*flag = true;
    records.push_back(one);
  }
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i == 0 ? std::string("every hit") : "flag " + std::to_string(i - 1));
    const k7m::StopRecord& r = records[i];
    std::vector<uint8_t> bytes;
    k7m::StateWriter out(bytes);
    k7m::writeStopState(out, r, k7m::BasicStop{true, 63999, 0x12345});
    k7m::StateReader in(bytes.data(), bytes.size());
    const std::optional<k7m::SavedStop> saved = k7m::readStopState(in);
    ASSERT_TRUE(saved);
    const k7m::StopRecord& back = saved->record;
    for (const Flag flag : flags) EXPECT_EQ(back.*flag, r.*flag);
    EXPECT_EQ(back.breakpointHitAddress, r.breakpointHitAddress);
    EXPECT_EQ(back.watchHitAddress, r.watchHitAddress);
    EXPECT_EQ(back.watchHitValue, r.watchHitValue);
    EXPECT_EQ(back.stackHitLow, r.stackHitLow);
    EXPECT_EQ(back.beamHitId, r.beamHitId);
    EXPECT_EQ(back.beamHitLine, r.beamHitLine);
    EXPECT_EQ(back.beamHitHpos, r.beamHitHpos);
    EXPECT_EQ(back.switchHitId, r.switchHitId);
    EXPECT_EQ(back.switchHitPrevious, r.switchHitPrevious);
    EXPECT_EQ(back.switchHitValue, r.switchHitValue);
    EXPECT_EQ(back.switchHitPc, r.switchHitPc);
    EXPECT_EQ(back.switchHitAddress, r.switchHitAddress);
    EXPECT_EQ(back.switchHitMask, r.switchHitMask);
    EXPECT_TRUE(saved->basic.hit);
    EXPECT_EQ(saved->basic.line, 63999);
    EXPECT_EQ(saved->basic.ruleId, 0x12345);
  }
}

// The stop section keeps the BASIC stop beside the machine debugger's; a
// section from before BASIC stops were kept (layout 1, without its last
// seven bytes) still reads, with none; a cut or unknown one reads as no stop.
TEST(MachineDebug, TheSavedStopKeepsTheBasicStopAndReadsTheOlderLayout) {
  k7m::StopRecord record;
  record.breakpointHit = record.execHit = true;
  record.breakpointHitAddress = 0xD820;
  record.switchHitMask = 0x20;
  const k7m::BasicStop none;
  struct Case {
    const char* what;
    k7m::BasicStop basic;
    size_t cut;  // bytes taken off the end
    int layout;  // written over the layout byte; -1 leaves it
    bool read;
    k7m::BasicStop expected;
  };
  const Case cases[] = {
      {"a line breakpoint", {true, 20, -1}, 0, -1, true, {true, 20, -1}},
      {"a rule", {true, 40, 7}, 0, -1, true, {true, 40, 7}},
      {"no BASIC stop", none, 0, -1, true, none},
      {"the older layout", {true, 20, -1}, 7, 1, true, none},
      {"cut short", {true, 20, -1}, 1, -1, false, none},
      {"a layout to come", {true, 20, -1}, 0, 3, false, none},
      {"no layout", {true, 20, -1}, 0, 0, false, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes;
    k7m::StateWriter out(bytes);
    k7m::writeStopState(out, record, c.basic);
    bytes.resize(bytes.size() - c.cut);
    if (c.layout >= 0) bytes[4] = static_cast<uint8_t>(c.layout);
    k7m::StateReader in(bytes.data(), bytes.size());
    const std::optional<k7m::SavedStop> saved = k7m::readStopState(in);
    ASSERT_EQ(saved.has_value(), c.read);
    if (!saved) {
      EXPECT_EQ(in.remaining(), bytes.size()) << "the reader stays where the section began";
      continue;
    }
    EXPECT_EQ(in.remaining(), 0u);
    EXPECT_TRUE(saved->record.breakpointHit);
    EXPECT_TRUE(saved->record.execHit);
    EXPECT_EQ(saved->record.breakpointHitAddress, 0xD820u);
    EXPECT_EQ(saved->record.switchHitMask, 0x20u);
    EXPECT_EQ(saved->basic.hit, c.expected.hit);
    EXPECT_EQ(saved->basic.line, c.expected.line);
    EXPECT_EQ(saved->basic.ruleId, c.expected.ruleId);
  }
}

}  // namespace

namespace {

TEST(BeamPosition, LineAndFrameBoundaries) {
  struct Case {
    const char* standard;
    uint64_t cycle;
    int32_t line, hpos, column;
    bool vbl, hblank;
  };
  const auto& ntsc = k7m::APPLE_IIE_PROFILE.timing;
  const auto& pal = k7m::APPLE_IIE_PAL_PROFILE.timing;
  const Case cases[] = {
      {"NTSC", 0, 0, 0, -1, false, true},         {"NTSC", 24, 0, 24, -1, false, true},
      {"NTSC", 25, 0, 25, 0, false, false},       {"NTSC", 64, 0, 64, 39, false, false},
      {"NTSC", 65, 1, 0, -1, false, true},        {"NTSC", 191 * 65 + 64, 191, 64, 39, false, false},
      {"NTSC", 192 * 65, 192, 0, -1, true, true}, {"NTSC", 17029, 261, 64, 39, true, false},
      {"NTSC", 17030, 0, 0, -1, false, true},     {"NTSC", 17030ull * 1000 + 100 * 65 + 30, 100, 30, 5, false, false},
      {"PAL", 17030, 262, 0, -1, true, true},     {"PAL", 20279, 311, 64, 39, true, false},
      {"PAL", 20280, 0, 0, -1, false, true},      {"PAL", 20280ull * 3 + 192 * 65 - 1, 191, 64, 39, false, false},
  };
  for (const auto& c : cases) {
    const auto pos = k7m::beamPosition(c.cycle, c.standard[0] == 'P' ? pal : ntsc);
    SCOPED_TRACE(testing::Message() << c.standard << " cycle " << c.cycle);
    EXPECT_EQ(pos.scanline, c.line);
    EXPECT_EQ(pos.hpos, c.hpos);
    EXPECT_EQ(pos.column, c.column);
    EXPECT_EQ(pos.inVBL, c.vbl);
    EXPECT_EQ(pos.inHBLANK, c.hblank);
  }
  // The top of the cycle range is still a position inside the frame.
  const auto last = k7m::beamPosition(~0ull, ntsc);
  EXPECT_EQ(last.scanline * 65 + last.hpos, int32_t(~0ull % 17030));
}

TEST(BeamPosition, TimingWithoutLinesDoesNotDivideByZero) {
  k7m::MachineTiming none{};
  const auto pos = k7m::beamPosition(12345, none);
  EXPECT_EQ(pos.scanline, 0);
  EXPECT_EQ(pos.hpos, 0);
}

}  // namespace
