#include "app/debugger/breakpoints.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <sstream>
#include <tuple>

#include "app/debugger/debug_symbols.h"
#include "core/machine_debug.h"
#include "core/machine_profile.h"

namespace k7m::native {
namespace {

Breakpoint make(Breakpoint::Kind kind, uint32_t start, uint32_t end) {
  Breakpoint b;
  b.kind = kind;
  b.start = start;
  b.end = end;
  return b;
}

std::vector<SoftSwitchInfo> catalogue() {
  return {{"page2", "PAGE2", "Display", "$C054/$C055", "Page two", 0, 2},
          {"kbd", "KBD", "Keyboard", "$C000", "Keyboard", 0xC000, 0}};
}

TEST(Breakpoints, AddingTogglingAndIds) {
  Breakpoints list;
  EXPECT_TRUE(list.add(make(Breakpoint::Exec, 0x300, 0x300)));
  EXPECT_FALSE(list.add(make(Breakpoint::Exec, 0x300, 0x300)));
  list.items[0].enabled = false;
  EXPECT_FALSE(list.add(make(Breakpoint::Exec, 0x300, 0x300)));  // a disabled one blocks too
  EXPECT_TRUE(list.add(make(Breakpoint::Write, 0x300, 0x300)));
  EXPECT_EQ(list.items[1].id, 2u);

  list.toggleExec(0x300);  // removes the disabled one rather than enabling it
  EXPECT_FALSE(list.hasExecAt(0x300));
  list.toggleExec(0x400);
  EXPECT_TRUE(list.hasExecAt(0x400));
  EXPECT_EQ(list.items.back().id, 3u);
  EXPECT_TRUE(list.removeId(2));
  EXPECT_FALSE(list.removeId(0));
  list.add(make(Breakpoint::Exec, 0x500, 0x500));
  EXPECT_EQ(list.items.back().id, 4u);  // ids are never reused
  EXPECT_EQ(list.indexOf(4), 1);
  EXPECT_EQ(list.find(0), nullptr);
  list.remove(99);
  EXPECT_EQ(list.items.size(), 2u);

  Breakpoint change;
  change.kind = Breakpoint::Switch;
  change.switchName = "page2";
  change.switchValue = 1;
  Breakpoint other = change;
  other.switchValue = 0;
  EXPECT_TRUE(change.same(other));  // for a change breakpoint value and mask do not matter
  change.switchEquals = other.switchEquals = 1;
  EXPECT_FALSE(change.same(other));
}

TEST(Breakpoints, StopLookups) {
  Breakpoints list;
  list.add(make(Breakpoint::Exec, 0x300, 0x3FF));
  list.add(make(Breakpoint::Exec, 0x310, 0x310));
  list.add(make(Breakpoint::Read, 0x2000, 0x20FF));
  list.add(make(Breakpoint::ReadWrite, 0x2080, 0x2080));
  list.add(make(Breakpoint::Stack, 0xF0, 0xFF));
  EXPECT_EQ(list.execFor(0x310), 1);
  EXPECT_EQ(list.execFor(0x311), 0);
  EXPECT_EQ(list.execFor(0x400), -1);
  EXPECT_EQ(list.accessFor(0x2080, false), 2);
  EXPECT_EQ(list.accessFor(0x2080, true), 3);
  EXPECT_EQ(list.stackFor(0xF0), 4);
  list.items[1].enabled = false;
  EXPECT_EQ(list.execFor(0x310), 0);
  EXPECT_EQ(list.switchFor(-1), -1);
}

TEST(Breakpoints, ApplyChangesOnlyWhatDiffers) {
  MachineDebug debug;
  Breakpoints list;
  list.add(make(Breakpoint::Exec, 0x300, 0x300));
  list.add(make(Breakpoint::Read, 0x300, 0x300));
  list.add(make(Breakpoint::Write, 0x300, 0x310));
  list.add(make(Breakpoint::Exec, 0x800, 0x8FF));
  Breakpoint beam;
  beam.kind = Breakpoint::Beam;
  beam.beamLine = 100;
  list.add(beam);
  ASSERT_TRUE(list.needsApply());
  list.apply(debug, catalogue());
  EXPECT_FALSE(list.needsApply());
  EXPECT_TRUE(debug.breakpoints.count(0x300));
  EXPECT_EQ(debug.watchpoints.size(), 2u);
  EXPECT_EQ(debug.ranges.size(), 1u);
  ASSERT_EQ(debug.beamBreakpoints.size(), 1u);
  EXPECT_GE(list.items[4].coreId, 0);
  const int32_t beamId = list.items[4].coreId;

  // Hits never touch the machine; a condition reaches it without arming
  // anything anew, so the beam breakpoint keeps its id.
  list.items[0].hits = 3;
  EXPECT_FALSE(list.needsApply());
  list.items[0].condition = "A==1";
  list.items[4].condition = "X==2";
  ASSERT_TRUE(list.needsApply());
  list.apply(debug, catalogue());
  EXPECT_FALSE(list.needsApply());
  ASSERT_TRUE(debug.breakpointCondition(0x300));
  EXPECT_EQ(debug.breakpointCondition(0x300)->text(), "A==1");
  EXPECT_EQ(list.items[4].coreId, beamId);
  ASSERT_TRUE(debug.beamBreakpoints[0].stopCondition);
  EXPECT_EQ(debug.beamBreakpoints[0].stopCondition->text(), "X==2");

  // Two watchpoints at one address: removing one clears both in the machine
  // and re-arms the one that stays.
  list.remove(1);
  list.apply(debug, catalogue());
  ASSERT_EQ(debug.watchpoints.size(), 1u);
  EXPECT_EQ(debug.watchpoints[0].high, 0x310u);
  EXPECT_EQ(list.items[3].coreId, beamId);  // unchanged entries keep their machine ids

  list.items[0].enabled = false;
  list.apply(debug, catalogue());
  EXPECT_FALSE(debug.breakpoints.count(0x300));
  list.items[0].enabled = true;
  list.apply(debug, catalogue());
  EXPECT_TRUE(debug.breakpoints.count(0x300));

  // A forced apply rebuilds without doubling anything in the same machine.
  for (int i = 0; i < 3; ++i) {
    list.forceApply = true;
    list.apply(debug, catalogue());
  }
  EXPECT_EQ(debug.watchpoints.size(), 1u);
  EXPECT_EQ(debug.ranges.size(), 1u);
  EXPECT_EQ(debug.beamBreakpoints.size(), 1u);

  // A new machine receives the whole list.
  MachineDebug fresh;
  list.forceApply = true;
  list.apply(fresh, catalogue());
  EXPECT_TRUE(fresh.breakpoints.count(0x300));
  EXPECT_EQ(fresh.watchpoints.size(), 1u);
  EXPECT_EQ(fresh.beamBreakpoints.size(), 1u);
}

// An entry whose condition compares an Applesoft string with a number (kept
// in the settings, or written before such rules were refused) is not armed:
// the machine would read the string's descriptor and never stop. Its
// neighbours with numeric rules, and the entry once its rule is mended, are.
TEST(Breakpoints, AnEntryWithAStringRuleIsNotArmed) {
  MachineDebug debug;
  Breakpoints list;
  list.add(make(Breakpoint::Exec, 0x300, 0x300));
  list.add(make(Breakpoint::Exec, 0x310, 0x310));
  list.items[0].condition = "BV(65,128) == 5";
  list.items[1].condition = "BV(65,0) == 5";
  list.apply(debug, catalogue());
  EXPECT_TRUE(list.items[0].conditionRefused);
  EXPECT_FALSE(list.items[0].armed());
  EXPECT_FALSE(debug.breakpoints.count(0x300));
  EXPECT_FALSE(list.items[1].conditionRefused);
  EXPECT_TRUE(debug.breakpoints.count(0x310));
  list.items[0].condition = "BV(65,0) == 5";
  list.apply(debug, catalogue());
  EXPECT_FALSE(list.items[0].conditionRefused);
  EXPECT_TRUE(debug.breakpoints.count(0x300));
}

TEST(Breakpoints, SwitchBreakpointsArmByByteOrBit) {
  MachineDebug debug;
  Breakpoints list;
  Breakpoint page2;
  page2.kind = Breakpoint::Switch;
  page2.switchName = "page2";
  page2.switchEquals = 1;
  page2.switchValue = 1;
  list.add(page2);
  Breakpoint key = page2;
  key.switchName = "kbd";
  key.switchValue = 0x80;
  key.switchMask = 0x80;
  list.add(key);
  Breakpoint missing = page2;
  missing.switchName = "nosuch";
  list.add(missing);
  list.apply(debug, catalogue());
  ASSERT_EQ(debug.switchBreakpoints.size(), 2u);
  EXPECT_EQ(debug.switchBreakpoints[0].address, 0u);
  EXPECT_EQ(debug.switchBreakpoints[0].mask, 4u);
  EXPECT_EQ(debug.switchBreakpoints[0].value, 4u);
  EXPECT_EQ(debug.switchBreakpoints[1].address, 0xC000u);
  EXPECT_EQ(debug.switchBreakpoints[1].mask, 0x80u);
  EXPECT_EQ(list.items[2].coreId, -1);
  EXPECT_EQ(list.switchFor(list.items[1].coreId), 1);

  const auto switches = catalogue();
  EXPECT_EQ(Breakpoints::describeSwitch(list.items[0], switches), "PAGE2 on");
  EXPECT_EQ(Breakpoints::describeSwitch(list.items[1], switches), "KBD & $80 = $80");
  EXPECT_EQ(Breakpoints::describeSwitch(list.items[2], switches), "NOSUCH on");
  Breakpoint changes = missing;
  changes.switchEquals = 0;
  EXPECT_EQ(Breakpoints::describeSwitch(changes, switches), "NOSUCH changes");
  changes.switchEquals = 1;
  changes.switchValue = 0x41;
  EXPECT_EQ(Breakpoints::describeSwitch(changes, switches), "NOSUCH = $41");
}

TEST(Breakpoints, SettingsLines) {
  Breakpoints list;
  EXPECT_TRUE(list.readSetting("Breakpoint=exec\t300\t2FF\t1\t"));
  ASSERT_EQ(list.items.size(), 1u);
  EXPECT_EQ(list.items[0].start, 0x300u);
  EXPECT_EQ(list.items[0].end, 0x300u);
  EXPECT_TRUE(list.readSetting("Breakpoint=switch\t0\t0\t1\t\tpage2\tequals\t1\t255"));
  ASSERT_EQ(list.items.size(), 2u);
  EXPECT_EQ(list.items[1].switchName, "page2");
  EXPECT_EQ(list.items[1].switchEquals, 1);
  EXPECT_EQ(list.items[1].switchMask, 0xFF);
  EXPECT_TRUE(list.readSetting("Breakpoint=bogus\t300\t300\t1\t"));
  EXPECT_TRUE(list.readSetting("Breakpoint=beam\t0\t0\t1\t"));
  EXPECT_TRUE(list.readSetting("Breakpoint=write\t2000\t20FF\t0\tA==#$41 && X<3"));
  EXPECT_TRUE(list.readSetting("Beam=9\t10\t20\t1"));
  EXPECT_TRUE(list.readSetting("SwitchBreakpoint=kbd\tchange\t0\t128\t1"));
  EXPECT_FALSE(list.readSetting("Watch=A"));
  ASSERT_EQ(list.items.size(), 5u);
  EXPECT_EQ(list.items[3].beamMode, BeamMode::LineAndColumn);  // clamped
  EXPECT_EQ(list.items[2].condition, "A==#$41 && X<3");

  std::string out;
  list.writeSettings(out);
  EXPECT_NE(out.find("Breakpoint=switch\t0\t0\t1\t\tpage2\tequals\t1\t255\n"), std::string::npos);
  EXPECT_NE(out.find("Breakpoint=beam\t0\t0\t1\t\t4\t10\t20\n"), std::string::npos);
  Breakpoints back;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) back.readSetting(line.c_str());
  ASSERT_EQ(back.items.size(), list.items.size());
  for (size_t i = 0; i < back.items.size(); ++i) {
    EXPECT_TRUE(back.items[i].same(list.items[i]));
    EXPECT_EQ(back.items[i].enabled, list.items[i].enabled);
    EXPECT_EQ(back.items[i].condition, list.items[i].condition);
  }
}

// A rebuild moves a C variable: a breakpoint typed with its name moves with
// it, dropping the hits of the old place; one the new symbols lack is marked
// once and no longer armed, and comes back when the name does.
TEST(Breakpoints, BreakpointsTypedWithNamesFollowTheSymbols) {
  DebugSymbols symbols;
  symbols.model = "apple2e";
  symbols.importSymbols("_guard EQU $0810\n_scores EQU $0900\n", "apple2e");
  Breakpoints list;
  list.symbols = &symbols;
  // As the breakpoints panel's field makes one from the typed text.
  auto typed = [&symbols](Breakpoint::Kind kind, const char* text) {
    Breakpoint b = make(kind, 0, 0);
    const auto range = Breakpoints::parseRange(text, symbols, 0xFFFF, &b);
    EXPECT_TRUE(range) << text;
    if (range) std::tie(b.start, b.end) = *range;
    return b;
  };
  const Breakpoint watch = typed(Breakpoint::Write, "_guard");
  EXPECT_EQ(watch.startName, "_guard");
  list.add(watch);
  const Breakpoint span = typed(Breakpoint::Exec, "_scores-$0910");
  EXPECT_EQ(span.startName, "_scores");
  EXPECT_EQ(span.endName, "");
  list.add(span);
  list.add(make(Breakpoint::Read, 0x810, 0x810));  // typed as a number: stays
  Breakpoint both = make(Breakpoint::Exec, 0, 0);
  ASSERT_TRUE(Breakpoints::parseRange("_guard-_scores", symbols, 0xFFFF, &both));
  EXPECT_EQ(both.startName, "_guard");
  EXPECT_EQ(both.endName, "_scores");
  // A name past the processor's addresses (a label of the IIgs's) is lost.
  symbols.setLabel(0x012000, "far");
  Breakpoint far = make(Breakpoint::Exec, 0x012000, 0x012000);
  ASSERT_TRUE(Breakpoints::parseRange("far", symbols, 0xFFFFFF, &far));
  EXPECT_EQ(far.startName, "far");
  Breakpoints farList;
  farList.symbols = &symbols;
  farList.add(far);
  EXPECT_EQ(farList.followNames(0xFFFF), std::vector<uint32_t>{1});
  EXPECT_TRUE(list.followNames(0xFFFF).empty());
  list.items[0].hits = 4;
  MachineDebug debug;
  list.apply(debug, catalogue());

  symbols.importSymbols("_guard EQU $0820\n_scores EQU $0A00\n", "apple2e");
  EXPECT_TRUE(list.followNames(0xFFFF).empty());
  EXPECT_EQ(list.items[0].start, 0x820u);
  EXPECT_EQ(list.items[0].end, 0x820u);
  EXPECT_EQ(list.items[0].hits, 0u);
  EXPECT_EQ(list.items[1].start, 0xA00u);
  EXPECT_EQ(list.items[1].end, 0xA10u);  // the span written as a number kept
  EXPECT_EQ(list.items[2].start, 0x810u);
  ASSERT_TRUE(list.needsApply());
  list.apply(debug, catalogue());
  ASSERT_EQ(debug.watchpoints.size(), 2u);
  EXPECT_EQ(debug.ranges.size(), 1u);

  symbols.importSymbols("_scores EQU $0A00\n", "apple2e");
  list.items[0].hits = 2;
  EXPECT_EQ(list.followNames(0xFFFF), std::vector<uint32_t>{1});
  EXPECT_TRUE(list.items[0].nameLost);
  EXPECT_EQ(Breakpoints::lostNote(list.items[0], symbols), "_guard: not in the symbols");
  EXPECT_EQ(list.items[0].hits, 2u);
  EXPECT_EQ(list.execFor(0x820), -1);
  list.apply(debug, catalogue());
  ASSERT_EQ(debug.watchpoints.size(), 1u);
  EXPECT_EQ(debug.watchpoints[0].low, 0x810u);
  EXPECT_EQ(list.accessFor(0x820, true), -1);
  ++symbols.version;
  EXPECT_TRUE(list.followNames(0xFFFF).empty());  // told once

  // On another model a project's symbols name nothing.
  symbols.importSymbols("_guard EQU $0830\n_scores EQU $0A00\n", "apple2e");
  EXPECT_TRUE(list.followNames(0xFFFF).empty());
  EXPECT_FALSE(list.items[0].nameLost);
  symbols.model = "apple2gs";
  EXPECT_EQ(list.followNames(0xFFFFFF), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(Breakpoints::lostNote(list.items[1], symbols), "_scores: a symbol of the Apple IIe Enhanced's program");
  symbols.model = "apple2e";
  EXPECT_TRUE(list.followNames(0xFFFF).empty());
  EXPECT_FALSE(list.items[0].nameLost);
  EXPECT_EQ(list.items[0].start, 0x830u);
  list.apply(debug, catalogue());
  EXPECT_EQ(debug.watchpoints.size(), 2u);

  // The names are kept in the settings.
  std::string out;
  list.writeSettings(out);
  Breakpoints back;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) back.readSetting(line.c_str());
  ASSERT_EQ(back.items.size(), 3u);
  EXPECT_EQ(back.items[0].startName, "_guard");
  EXPECT_EQ(back.items[1].startName, "_scores");
  EXPECT_EQ(back.items[1].endName, "");
  EXPECT_EQ(back.items[2].startName, "");
}

// A breakpoint typed in the panel's field with names covers, after each
// build, what the names cover then: a name typed alone its one byte, a
// name and a number after a "+" that byte on from the name, each end typed
// as a name its own name; an end typed as a number stays where it was
// (the start passing it keeps the range's span). The builds move the names
// down, then up; the hits counted at the old place are dropped, and those
// of a breakpoint that did not move are kept. A name at the last address
// the model has is there, and one past it is lost.
TEST(Breakpoints, EachTypedEndCoversWhatItsNameCoversAfterEachBuild) {
  struct Build {
    uint32_t guard, main, sum;
  };
  const Build builds[] = {{0x1159, 0x0880, 0x0864}, {0x1120, 0x0850, 0x0840}, {0x115A, 0x08A0, 0x0870}};
  struct Case {
    Breakpoint::Kind kind;
    const char* typed;
    uint32_t start[3], end[3];
  };
  const Case cases[] = {
      {Breakpoint::Write, "_guard", {0x1159, 0x1120, 0x115A}, {0x1159, 0x1120, 0x115A}},
      {Breakpoint::Exec, "_sum", {0x0864, 0x0840, 0x0870}, {0x0864, 0x0840, 0x0870}},
      {Breakpoint::Read, "_guard+1", {0x115A, 0x1121, 0x115B}, {0x115A, 0x1121, 0x115B}},
      {Breakpoint::Read, "_guard+$1A", {0x1173, 0x113A, 0x1174}, {0x1173, 0x113A, 0x1174}},
      {Breakpoint::ReadWrite, "_guard-_guard+3", {0x1159, 0x1120, 0x115A}, {0x115C, 0x1123, 0x115D}},
      {Breakpoint::Exec, "_sum-_main", {0x0864, 0x0840, 0x0870}, {0x0880, 0x0850, 0x08A0}},
      {Breakpoint::Exec, "_main-2100", {0x0880, 0x0850, 0x08A0}, {0x2100, 0x2100, 0x2100}},
      {Breakpoint::Exec, "_sum-$0868", {0x0864, 0x0840, 0x0870}, {0x0868, 0x0868, 0x0898}},
      {Breakpoint::Write, "$1100-_guard", {0x1100, 0x1100, 0x1100}, {0x1159, 0x1120, 0x115A}},
      {Breakpoint::Write, "1159", {0x1159, 0x1159, 0x1159}, {0x1159, 0x1159, 0x1159}},
  };
  const auto symbolsOf = [](const Build& b) {
    char text[128];
    std::snprintf(text, sizeof text, "_guard EQU $%04X\n_main EQU $%04X\n_sum EQU $%04X\n", unsigned(b.guard),
                  unsigned(b.main), unsigned(b.sum));
    return std::string(text);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    DebugSymbols symbols;
    symbols.model = "apple2e";
    symbols.importSymbols(symbolsOf(builds[0]), "apple2e");
    Breakpoints list;
    list.symbols = &symbols;
    Breakpoint b = make(c.kind, 0, 0);
    const auto range = Breakpoints::parseRange(c.typed, symbols, 0xFFFF, &b);
    ASSERT_TRUE(range);
    std::tie(b.start, b.end) = *range;
    ASSERT_TRUE(list.add(b));
    EXPECT_TRUE(list.followNames(0xFFFF).empty());
    for (size_t i = 0; i < std::size(builds); ++i) {
      SCOPED_TRACE(i);
      const bool moved = i > 0 && (c.start[i] != c.start[i - 1] || c.end[i] != c.end[i - 1]);
      if (i > 0) {
        list.items[0].hits = 5;
        symbols.importSymbols(symbolsOf(builds[i]), "apple2e");
        EXPECT_TRUE(list.followNames(0xFFFF).empty());
      }
      EXPECT_EQ(list.items[0].start, c.start[i]);
      EXPECT_EQ(list.items[0].end, c.end[i]);
      if (i > 0) {
        EXPECT_EQ(list.items[0].hits, moved ? 0u : 5u);
      }
      // Kept in the settings as typed, and read back to the same place.
      std::string out;
      list.writeSettings(out);
      Breakpoints back;
      back.symbols = &symbols;
      ASSERT_TRUE(back.readSetting(out.substr(0, out.find('\n')).c_str()));
      EXPECT_EQ(back.items[0].startName, list.items[0].startName);
      EXPECT_EQ(back.items[0].endName, list.items[0].endName);
    }
  }

  // At the last address of the model, and past it.
  DebugSymbols symbols;
  symbols.model = "apple2e";
  symbols.importSymbols("_top EQU $FFFE\n", "apple2e");
  Breakpoints list;
  list.symbols = &symbols;
  for (const char* typed : {"_top", "_top+1", "_top+2"}) {
    Breakpoint b = make(Breakpoint::Read, 0, 0);
    const auto range = Breakpoints::parseRange(typed, symbols, 0xFFFF, &b);
    EXPECT_EQ(range.has_value(), std::string(typed) != "_top+2") << typed;
    if (!range) continue;
    std::tie(b.start, b.end) = *range;
    list.add(b);
  }
  ASSERT_EQ(list.items.size(), 2u);
  symbols.importSymbols("_top EQU $FFFF\n", "apple2e");
  EXPECT_EQ(list.followNames(0xFFFF), std::vector<uint32_t>{2}) << "_top+1 is past the last address";
  EXPECT_FALSE(list.items[0].nameLost);
  EXPECT_EQ(list.items[0].start, 0xFFFFu);
  EXPECT_EQ(list.items[0].end, 0xFFFFu);
  EXPECT_TRUE(list.items[1].nameLost);
  EXPECT_EQ(Breakpoints::lostNote(list.items[1], symbols), "_top: not in the symbols");
}

// A breakpoint kept by an earlier version, typed as one name with only its
// start's name kept, is read back as that name at both ends.
TEST(Breakpoints, ANameKeptAtItsStartAloneIsOnePlace) {
  DebugSymbols symbols;
  symbols.model = "apple2e";
  symbols.importSymbols("_guard EQU $1159\n", "apple2e");
  Breakpoints list;
  list.symbols = &symbols;
  ASSERT_TRUE(list.readSetting("Breakpoint=write\t1159\t1159\t1\t\t_guard\t"));
  ASSERT_TRUE(list.readSetting("Breakpoint=exec\t1159\t2100\t1\t\t_guard\t"));
  EXPECT_EQ(list.items[0].endName, "_guard");
  EXPECT_EQ(list.items[1].endName, "");
  symbols.importSymbols("_guard EQU $1120\n", "apple2e");
  list.followNames(0xFFFF);
  EXPECT_EQ(list.items[0].end, 0x1120u);
  EXPECT_EQ(list.items[1].end, 0x2100u);
}

// A machine whose blanking differs from the Apple IIe's, the timing used
// when none is known.
MachineTiming beamTiming() {
  MachineTiming timing{};
  timing.hblankCycles = 30;
  timing.firstVblLine = 200;
  return timing;
}

// The console and the CPU panel both place a beam breakpoint through this.
// Each access kind, a name at either end or both: the names kept in the
// settings, followed to where the next symbols put them, and the lost one
// named in the note, with the model its program was built for.
TEST(Breakpoints, EachNamedEndFollowsItsName) {
  struct Case {
    Breakpoint::Kind kind;
    const char* typed;
    const char* next;  // the symbols imported next, for apple2e
    uint32_t start, end;
    const char* lost;  // the note, where a name is lost
  };
  const Case cases[] = {
      {Breakpoint::Exec, "_a-_b", "_a EQU $0340\n_b EQU $0380\n", 0x340, 0x380, nullptr},
      {Breakpoint::ReadWrite, "$0300-_b", "_a EQU $0310\n_b EQU $0390\n", 0x300, 0x390, nullptr},
      {Breakpoint::Read, "_a-_b", "_a EQU $0310\n", 0x310, 0x320, "_b: not in the symbols"},
      {Breakpoint::Write, "_a-$0330", "_b EQU $0320\n", 0x310, 0x330, "_a: not in the symbols"},
      // An end a build puts before the start holds nothing the range was
      // typed to hold; the range stays where it was, unarmed.
      {Breakpoint::Write, "_a-_b", "_a EQU $0340\n_b EQU $0330\n", 0x310, 0x320, "_b now lies before _a"},
      {Breakpoint::Exec, "$0300-_b", "_b EQU $02F0\n", 0x300, 0x320, "_b now lies before 0300"},
      // A name given to two places names neither.
      {Breakpoint::Read, "_a-_b", "_a EQU $0340\n_a EQU $0350\n_b EQU $0380\n", 0x310, 0x320,
       "\"_a\" names 2 places: $0340, $0350"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    DebugSymbols symbols;
    symbols.model = "apple2e";
    symbols.importSymbols("_a EQU $0310\n_b EQU $0320\n", "apple2e");
    Breakpoint typed = make(c.kind, 0, 0);
    const auto range = Breakpoints::parseRange(c.typed, symbols, 0xFFFF, &typed);
    ASSERT_TRUE(range);
    std::tie(typed.start, typed.end) = *range;
    Breakpoints list;
    list.add(typed);
    std::string out;
    list.writeSettings(out);
    Breakpoints back;
    back.symbols = &symbols;
    ASSERT_TRUE(back.readSetting(out.substr(0, out.find('\n')).c_str())) << out;
    ASSERT_EQ(back.items.size(), 1u);
    EXPECT_EQ(back.items[0].startName, typed.startName);
    EXPECT_EQ(back.items[0].endName, typed.endName);
    EXPECT_TRUE(back.followNames(0xFFFF).empty());

    symbols.importSymbols(c.next, "apple2e");
    EXPECT_EQ(back.followNames(0xFFFF).size(), c.lost ? 1u : 0u);
    EXPECT_EQ(back.items[0].start, c.start);
    EXPECT_EQ(back.items[0].end, c.end);
    EXPECT_EQ(back.items[0].nameLost, c.lost != nullptr);
    if (c.lost) {
      EXPECT_EQ(Breakpoints::lostNote(back.items[0], symbols), c.lost);
    }
  }
  // A program built for a model Tessan has no profile for is named by its key.
  DebugSymbols symbols;
  symbols.model = "apple2e";
  symbols.importSymbols("_a EQU $0310\n", "apple3");
  Breakpoint b = make(Breakpoint::Exec, 0x310, 0x310);
  b.startName = "_a";
  EXPECT_EQ(Breakpoints::lostNote(b, symbols), "_a: a symbol of the apple3's program");
  b.startName = "_gone";
  EXPECT_EQ(Breakpoints::lostNote(b, symbols), "_gone: not in the symbols") << "a name the other model's lack too";
}

TEST(Breakpoints, BeamPlaceByMode) {
  const MachineTiming timing = beamTiming();
  struct Case {
    BeamMode mode;
    const MachineTiming* timing;
    int32_t line, column;
  };
  const Case cases[] = {
      {BeamMode::VerticalBlank, &timing, 200, 0},  {BeamMode::VerticalBlank, nullptr, 192, 0},
      {BeamMode::HorizontalBlank, &timing, -1, 0}, {BeamMode::HorizontalBlank, nullptr, -1, 0},
      {BeamMode::Line, &timing, 100, -1},          {BeamMode::Line, nullptr, 100, -1},
      {BeamMode::Column, &timing, -1, 50},         {BeamMode::Column, nullptr, -1, 45},
      {BeamMode::LineAndColumn, &timing, 100, 50}, {BeamMode::LineAndColumn, nullptr, 100, 45},
  };
  for (const Case& c : cases) {
    const BeamPlace place = beamPlace(c.mode, 100, 20, c.timing);
    EXPECT_EQ(place.line, c.line) << int(c.mode) << (c.timing ? "" : ", no timing");
    EXPECT_EQ(place.column, c.column) << int(c.mode) << (c.timing ? "" : ", no timing");
  }
  EXPECT_EQ(beamModeFromStored(-3), BeamMode::VerticalBlank);
  EXPECT_EQ(beamModeFromStored(3), BeamMode::Column);
  EXPECT_EQ(beamModeFromStored(9), BeamMode::LineAndColumn);
}

// The console's list and the CPU panel show a stored beam breakpoint's column
// through this: back to the visible column it was placed from, with the same
// machine's timing or none, and -1 where the mode has no column or it is unset.
TEST(Breakpoints, BeamVisibleColumnByMode) {
  const MachineTiming timing = beamTiming();
  struct Case {
    BeamMode mode;
    const MachineTiming* timing;
    int32_t stored, visible;
  };
  const Case cases[] = {
      {BeamMode::VerticalBlank, &timing, 0, -1},  {BeamMode::VerticalBlank, nullptr, 0, -1},
      {BeamMode::HorizontalBlank, &timing, 0, -1}, {BeamMode::HorizontalBlank, nullptr, 0, -1},
      {BeamMode::Line, &timing, -1, -1},          {BeamMode::Line, nullptr, -1, -1},
      {BeamMode::Column, &timing, 50, 20},        {BeamMode::Column, nullptr, 45, 20},
      {BeamMode::LineAndColumn, &timing, 50, 20}, {BeamMode::LineAndColumn, nullptr, 45, 20},
      {BeamMode::Column, &timing, -1, -1},        {BeamMode::LineAndColumn, nullptr, -1, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(beamVisibleColumn(c.mode, c.stored, c.timing), c.visible)
        << int(c.mode) << " stored " << c.stored << (c.timing ? "" : ", no timing");
  // Every mode's placement comes back to the column asked for, or to none.
  const MachineTiming* const timings[] = {&timing, nullptr};
  for (int m = 0; m < BEAM_MODE_COUNT; ++m)
    for (const MachineTiming* t : timings) {
      const BeamMode mode = BeamMode(m);
      const bool hasColumn = mode == BeamMode::Column || mode == BeamMode::LineAndColumn;
      EXPECT_EQ(beamVisibleColumn(mode, beamPlace(mode, 100, 7, t).column, t), hasColumn ? 7 : -1) << m;
    }
}

TEST(Breakpoints, ParseRange) {
  DebugSymbols symbols;
  using Range = std::optional<std::pair<uint32_t, uint32_t>>;
  EXPECT_EQ(Breakpoints::parseRange("300-3FF", symbols, 0xFFFF), Range(std::make_pair(0x300u, 0x3FFu)));
  EXPECT_EQ(Breakpoints::parseRange("3FF-300", symbols, 0xFFFF), std::nullopt);
  EXPECT_EQ(Breakpoints::parseRange("COUT", symbols, 0xFFFF), Range(std::make_pair(0xFDEDu, 0xFDEDu)));
  EXPECT_EQ(Breakpoints::parseRange("-5", symbols, 0xFFFF), std::nullopt);  // resolved as a whole
  EXPECT_EQ(Breakpoints::parseRange("$F0-$FF", symbols, 0xFF), Range(std::make_pair(0xF0u, 0xFFu)));
  EXPECT_EQ(Breakpoints::parseRange("$F0-$100", symbols, 0xFF), std::nullopt);
}

}  // namespace
}  // namespace k7m::native
