// ctest-labels: real
#include "app/profiler/profiler_window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/debugger/recording_navigator.h"
#include "core/machine/emulator.h"
#include "core/machine_debug.h"
#include "support/machine_reads.h"
#include "support/temp_folder.h"
#include "support/testdata.h"

namespace k7m::native {
namespace {

constexpr uint32_t NONE = ProfileModel::NONE;

// A few monitor and DOS 3.3 entry points, standing in for the debugger's
// symbol table.
const std::map<uint32_t, std::string>& symbols() {
  static const std::map<uint32_t, std::string> table = {
      {0xFDED, "COUT"},   {0xFDF0, "COUT1"},  {0xFCA8, "WAIT"},   {0xFC58, "HOME"},   {0xFC22, "VTAB"},
      {0xFC9C, "CLREOL"}, {0xFB2F, "INIT"},   {0xFE89, "SETKBD"}, {0xFE93, "SETVID"}, {0xBD00, "RWTS"},
      {0x9D84, "DOSCOLD"}, {0x9EBD, "DOSOUT"}, {0xA180, "DOSCMD"}, {0xB7B5, "CALLRWTS"}, {0xBA00, "MSWAIT"},
  };
  return table;
}

// The debugger's symbols with those names given as labels.
DebugSymbols labelled() {
  DebugSymbols labels;
  for (const auto& [address, name] : symbols()) labels.setLabel(address, name);
  return labels;
}

// $6000 JSR $6010 / JMP $6000; $6010 LDX #$40 / DEX / BNE $6012 / RTS
const uint8_t LEAF_LOOP[] = {0x20, 0x10, 0x60, 0x4C, 0x00, 0x60, 0,    0,    0,    0,    0,
                             0,    0,    0,    0,    0,    0xA2, 0x40, 0xCA, 0xD0, 0xFD, 0x60};

class ProfilingAIIPlus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!isMachineRunnable(MachineId::AppleIIPlus))
      GTEST_SKIP() << "missing firmware: " << tessan::test::romPath("apple2plus.rom").string();
    ASSERT_TRUE(emulation.setMachine(MachineId::AppleIIPlus));
  }
  void run(int chunks) { tessan::test::runChunks(emulation, chunks); }
  ::testing::AssertionResult startAssembled(const std::string& source);
  bool bootDos() {
    for (int chunk = 0; chunk < 60 * 20; ++chunk) {
      run(1);
      if (chunk % 30 == 0 && tessan::test::screenTextOf(emulation).find("DOS VERSION 3.3") != std::string::npos)
        return true;
    }
    return false;
  }
  // The checks every recording must pass, whatever ran.
  void expectConsistent(const ProfilerWindow& window) {
    const ProfileModel& model = window.model;
    double self = 0;
    for (const auto& f : model.functions) self += f.self;
    EXPECT_NEAR(self, window.recordedCycles, window.recordedCycles * 1e-9);
    EXPECT_NEAR(model.allCycles, window.recordedCycles, window.recordedCycles * 1e-9);
    ASSERT_FALSE(model.totalCycles.empty());
    EXPECT_NEAR(model.totalCycles[0], window.recordedCycles, window.recordedCycles * 1e-9);
    for (size_t i = 0; i < model.nodes.size(); ++i) {
      double sum = 0;
      for (uint32_t child : model.children[i]) sum += model.totalCycles[child];
      EXPECT_LE(sum, model.totalCycles[i] * (1 + 1e-12)) << "node " << i;
    }
  }

  // LEAF_LOOP started after a reset.
  bool startLeafLoop() {
    emulation.withMachine([&](host::MachineHost& host) { host.reset(); });
    run(30);
    return emulation.withMachine(
        [&](host::MachineHost& host) { return host.startProgram(LEAF_LOOP, sizeof LEAF_LOOP, 0x6000, 0x6000); });
  }
  // A debug file naming the loop's routine at $6010, `size` bytes long.
  static std::string symbolsNaming(const char* routine, int size = 6) {
    return std::string("sym\tid=0,name=\"") + routine + "\",size=" + std::to_string(size) +
           ",scope=0,val=0x6010,type=lab\n";
  }
  // The routine's name, its loop's name in Hot Lines and the routine's code lines.
  std::string leafShown() const {
    std::string hot = "(not hot)";
    for (const auto& line : window.hotLines)
      if (line.address == 0x6012) hot = line.name;
    return window.name(0x6010) + " " + hot + " " + std::to_string(window.codeLines.size());
  }

  Emulation emulation;
  DebugSymbols names = labelled();
  RecordingNavigator navigator;
  ProfilerWindow window{emulation, names, navigator};
  double clock = 0;
};

TEST_F(ProfilingAIIPlus, ColdStartNamesTheMonitorRoutines) {
  window.toggleRecording();
  window.refresh(true, clock += 1);  // runs the posted start under the lock
  EXPECT_TRUE(window.recording);
  emulation.withMachine([&](host::MachineHost& host) { host.reset(); });
  run(60);
  window.refresh(true, clock += 1);
  ASSERT_GT(window.recordedCycles, 0);
  expectConsistent(window);
  ASSERT_NE(window.model.function(0xFC58), nullptr) << "HOME clears the screen at a cold start";
  EXPECT_EQ(window.name(0xFC58), "HOME");
  EXPECT_EQ(window.name(NONE), "Top level");
  EXPECT_EQ(window.name(0x1234), "$1234");
  EXPECT_GT(window.model.frames.size(), 50u);
  EXPECT_FALSE(window.hotLines.empty());
  EXPECT_LE(window.hotLines.size(), ProfilerWindow::HOT_LINES);
}

TEST_F(ProfilingAIIPlus, DosBootNamesDosRoutinesAndTheirCallers) {
  TESSAN_REQUIRE_FILE(tessan::test::testdataPath("disks/dos33-system-master.dsk"));
  const auto disk = tessan::test::readBytes(tessan::test::testdataPath("disks/dos33-system-master.dsk"));
  ASSERT_TRUE(disk);
  ASSERT_TRUE(emulation.withMachine(
      [&](host::MachineHost& host) { return host.insertDisk(0, disk->data(), disk->size(), "master.dsk"); }));
  window.toggleRecording();
  window.refresh(true, clock += 1);
  emulation.withMachine([&](host::MachineHost& host) { host.reset(); });
  ASSERT_TRUE(bootDos()) << tessan::test::screenTextOf(emulation);
  window.refresh(true, clock += 1);
  expectConsistent(window);
  for (uint32_t address : {0xBD00u, 0xFDEDu}) {
    const ProfileModel::Function* f = window.model.function(address);
    ASSERT_NE(f, nullptr) << window.name(address);
    EXPECT_GT(f->calls, 0u) << window.name(address);
    EXPECT_GT(f->total, 0) << window.name(address);
  }
  EXPECT_EQ(window.name(0xBD00), "RWTS");
  // RWTS is reached through DOS's own call; the caller list names it.
  const auto callers = window.model.callers(0xBD00);
  ASSERT_FALSE(callers.empty());
  // Some hot line lies inside RWTS or the monitor and is named from the
  // symbols with its offset.
  bool named = false;
  for (const auto& line : window.hotLines) named |= !line.name.empty();
  EXPECT_TRUE(named);

  // The listing of RWTS starts at its entry and carries its costs.
  window.select(0xBD00);
  window.refresh(false, clock += 1);
  ASSERT_FALSE(window.codeLines.empty());
  EXPECT_EQ(window.codeLines.front().address, 0xBD00u);
  EXPECT_GT(window.codeLines.front().runs, 0u);
  EXPECT_LE(window.codeLines.size(), ProfilerWindow::CODE_LINES);

  // The flame graph's widths are the nodes' shares of all cycles.
  const auto bars = window.flameBars(0.0, 1.0, 100.0f, 1000.0f);
  ASSERT_GT(bars.size(), 3u);
  EXPECT_FLOAT_EQ(bars[0].left, 100.0f);
  EXPECT_NEAR(bars[0].right, 1100.0f, 1e-3);
  const double all = window.model.totalCycles[0];
  for (size_t i = 1; i < std::min<size_t>(bars.size(), 12); ++i) {
    const double expected = window.model.totalCycles[bars[i].node] / all * 1000.0;
    EXPECT_NEAR(bars[i].right - bars[i].left, expected, 0.01) << "bar " << i;
    EXPECT_GE(bars[i].right - bars[i].left, 0.6f);
  }
  // Zoomed to a child, that child spans the whole width.
  const uint32_t child = window.model.children[0].front();
  double left = 0;
  const double share = window.model.totalCycles[child] / all;
  const auto zoomed = window.flameBars(left, left + share, 0.0f, 500.0f);
  bool spans = false;
  for (const auto& bar : zoomed) spans |= bar.node == child && std::abs(bar.left) < 1e-3 && std::abs(bar.right - 500) < 1e-2;
  EXPECT_TRUE(spans);
}

TEST_F(ProfilingAIIPlus, AClearBehindTheWindowIsNotMissed) {
  window.toggleRecording();
  window.refresh(true, clock += 1);
  emulation.withMachine([&](host::MachineHost& host) { host.reset(); });
  run(120);
  window.refresh(true, clock += 1);
  ASSERT_GT(window.model.frames.size(), 60u);
  // Someone else clears the machine's profiler and it records on.
  emulation.withMachine([&](host::MachineHost& host) { host.debug()->profiler.clear(); });
  emulation.withMachine([&](host::MachineHost& host) { host.debug()->profiler.recording = true; });
  run(20);
  window.refresh(true, clock += 1);
  ASSERT_FALSE(window.model.frames.empty()) << "the new recording's frames arrive";
  EXPECT_LT(window.model.frames.front().number, 5u);
  EXPECT_LE(window.model.frames.size(), 21u);
  expectConsistent(window);

  // Stopping keeps what was recorded; starting again discards it.
  window.toggleRecording();
  window.refresh(true, clock += 1);
  EXPECT_FALSE(window.recording);
  EXPECT_FALSE(emulation.withMachine([&](host::MachineHost& host) { return host.debug()->profiler.recording; }));
  const size_t held = window.model.frames.size();
  run(5);
  window.refresh(true, clock += 1);
  EXPECT_EQ(window.model.frames.size(), held);
  window.clearRecording();
  window.refresh(true, clock += 1);
  EXPECT_EQ(window.model.allCycles, 0);
  EXPECT_FALSE(window.selection);
}

// The hot lines and a routine's listing show what ran, even after other code
// is loaded at the same address.
TEST_F(ProfilingAIIPlus, HotLinesKeepTheCodeThatRan) {
  // $0300: JSR $0310; JMP $0300    $0310: INX; RTS
  const uint8_t program[] = {0x20, 0x10, 0x03, 0x4C, 0x00, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE8, 0x60};
  emulation.withMachine([&](host::MachineHost& host) { host.reset(); });
  run(30);
  ASSERT_TRUE(emulation.withMachine(
      [&](host::MachineHost& host) { return host.startProgram(program, sizeof program, 0x0300, 0x0300); }));
  window.toggleRecording();
  window.refresh(true, clock += 1);
  run(10);
  window.toggleRecording();
  window.select(0x0310);
  window.refresh(true, clock += 1);
  auto textAt = [](const auto& lines, uint32_t address) {
    for (const auto& line : lines)
      if (line.address == address) return line.text;
    return std::string("(none)");
  };
  ASSERT_EQ(textAt(window.hotLines, 0x0310), "INX");
  ASSERT_EQ(textAt(window.codeLines, 0x0310), "INX");

  // Another program over the first: INY; RTS at $0310.
  ASSERT_TRUE(emulation.withMachine(
      [&](host::MachineHost& host) { return host.pokeSpace(host.memorySpaces()[0], 0x0310, 0xC8); }));
  ASSERT_EQ(emulation.withMachine([&](host::MachineHost& host) { return host.disassemble(0x0310).mnemonic; }), "INY");
  window.select(0x0300);
  window.refresh(true, clock += 1);
  window.select(0x0310);
  window.refresh(true, clock += 1);
  EXPECT_EQ(textAt(window.hotLines, 0x0310), "INX");
  EXPECT_EQ(textAt(window.hotLines, 0x0300), "JSR $0310");
  EXPECT_EQ(textAt(window.codeLines, 0x0310), "INX");
}

// The routines a linker's debug file sizes reach the machine's profiler as
// routine entries, so that a jump into one no call has reached yet is a tail
// call: on the model the symbols were built for alone, again after the
// machine is built anew, and in place of the last import's at once.
TEST_F(ProfilingAIIPlus, SizedSymbolsAreTheProfilersRoutineEntries) {
  const auto entries = [this](std::initializer_list<uint32_t> addresses) {
    window.refresh(true, clock += 1);
    std::vector<bool> out;
    emulation.withMachine([&](host::MachineHost& host) {
      for (const uint32_t address : addresses) out.push_back(host.debug()->profiler.isEntry(address));
    });
    return out;
  };
  names.model = "apple2plus";
  names.importSymbols(
      "sym\tid=0,name=\"_leaf\",addrsize=absolute,size=9,scope=0,val=0x6000,seg=0,type=lab\n"
      "sym\tid=1,name=\"L0003\",addrsize=absolute,size=3,scope=1,val=0x6010,seg=0,type=lab\n"
      "sym\tid=2,name=\"_n\",addrsize=absolute,scope=0,val=0x6020,seg=0,type=lab\n",
      "apple2plus");
  EXPECT_EQ(entries({0x6000, 0x6010, 0x6020, 0x6001}), (std::vector<bool>{true, false, false, false}));
  names.model = "apple2e";
  EXPECT_EQ(entries({0x6000}), std::vector<bool>{false}) << "another model's program";
  names.model = "apple2plus";
  EXPECT_EQ(entries({0x6000}), std::vector<bool>{true});
  // Another machine, with a profiler of its own; the symbols hold on every
  // model here.
  if (isMachineRunnable(MachineId::AppleIIe)) {
    names.importSymbols(
        "sym\tid=0,name=\"_leaf\",addrsize=absolute,size=9,scope=0,val=0x6000,seg=0,type=lab\n");
    EXPECT_EQ(entries({0x6000}), std::vector<bool>{true});
    ASSERT_TRUE(emulation.setMachine(MachineId::AppleIIe));
    EXPECT_EQ(entries({0x6000}), std::vector<bool>{true}) << "the machine built anew";
  }
  names.importSymbols("sym\tid=0,name=\"_top\",addrsize=absolute,size=6,scope=0,val=0x7000,seg=0,type=lab\n",
                      "apple2plus");
  EXPECT_EQ(entries({0x6000, 0x7000}), (std::vector<bool>{false, true}));
}

// A hot line is named after the name whose extent holds it, and a name
// with no extent (a label's) holds its own address alone; a routine's code
// ends at the next name where no size is known, though its flow runs on
// past it.
TEST_F(ProfilingAIIPlus, HotLinesAndARoutinesCodeStopWhereItsNamesReach) {
  // $6000 INX / $6001 JMP $6000
  const uint8_t loop[] = {0xE8, 0x4C, 0x00, 0x60};
  emulation.withMachine([&](host::MachineHost& host) { host.reset(); });
  run(30);
  ASSERT_TRUE(emulation.withMachine(
      [&](host::MachineHost& host) { return host.startProgram(loop, sizeof loop, 0x6000, 0x6000); }));
  window.toggleRecording();
  window.refresh(true, clock += 1);
  run(10);
  window.toggleRecording();
  names.setLabel(0x5FFF, "BEFORE");
  names.importSymbols("sym\tid=0,name=\"_wide\",addrsize=absolute,size=17,scope=0,val=0x5FF0,type=lab\n");
  window.refresh(true, clock += 1);
  const auto nameOf = [this](uint32_t address) {
    for (const auto& line : window.hotLines)
      if (line.address == address) return line.name;
    return std::string("(not hot)");
  };
  EXPECT_EQ(nameOf(0x6000), "_wide+$10");
  // Past _wide's end, and BEFORE names its own address alone: the routine
  // the start's JSR entered holds it, by its address, as its entry lies
  // inside _wide.
  EXPECT_EQ(nameOf(0x6001), "$6000+1");
  names.setLabel(0x5FFF, "");

  names.setLabel(0x6000, "LOOP");
  names.setLabel(0x6001, "AGAIN");
  window.select(0x6000);
  window.refresh(true, clock += 1);
  ASSERT_EQ(window.codeLines.size(), 1u);
  EXPECT_EQ(window.codeLines[0].address, 0x6000u);
}

// A C program as cc65 -O makes it: mid() and top() end in a jump to the
// routine they call last. Every view charges leaf() its loop and counts
// each time it is entered, whether by a call or by a tail call.
TEST_F(ProfilingAIIPlus, TailCallsOfOptimisedCCodeEnterTheirRoutines) {
  tessan::test::TempFolder folder;
  {
    std::ofstream source(folder / "tail.c");
    source << "unsigned char n;\n"
              "void leaf(void) { unsigned char i; for (i = 0; i < 40; ++i) n += i; }\n"
              "void mid(void) { leaf(); leaf(); }\n"
              "void top(void) { mid(); leaf(); }\n"
              "int main(void) { for (;;) top(); return 0; }\n";
  }
  const std::string command =
      "cd '" + folder.path() + "' && cl65 -t apple2 -O -g -Wl --dbgfile,tail.dbg -o tail tail.c >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << "cl65 builds the program";
  std::ifstream dbg(folder / "tail.dbg");
  std::stringstream text;
  text << dbg.rdbuf();
  names.importSymbols(text.str());
  const auto image = tessan::test::readBytes(folder / "tail");
  // The AppleSingle header before the code loaded at $0803.
  constexpr size_t HEADER = 58;
  ASSERT_TRUE(image && image->size() > HEADER);
  const auto leaf = names.resolve("_leaf", 0xFFFF), mid = names.resolve("_mid", 0xFFFF),
             top = names.resolve("_top", 0xFFFF), main = names.resolve("_main", 0xFFFF);
  ASSERT_TRUE(leaf && mid && top && main);

  emulation.withMachine([&](host::MachineHost& host) { host.reset(); });
  run(30);
  // The C stack starts at HIMEM, which the start-up leaves unset while it
  // waits on the empty drive: Applesoft's $9600.
  ASSERT_TRUE(emulation.withMachine([&](host::MachineHost& host) {
    return host.pokeSpace(host.memorySpaces()[0], 0x73, 0x00) && host.pokeSpace(host.memorySpaces()[0], 0x74, 0x96) &&
           host.startProgram(image->data() + HEADER, image->size() - HEADER, 0x0803, 0x0803);
  }));
  window.toggleRecording();
  window.refresh(true, clock += 1);
  run(30);
  window.toggleRecording();
  window.select(*leaf);
  window.refresh(true, clock += 1);
  expectConsistent(window);

  const ProfileModel& model = window.model;
  const auto* leafRow = model.function(*leaf);
  const auto* midRow = model.function(*mid);
  const auto* topRow = model.function(*top);
  const auto* mainRow = model.function(*main);
  ASSERT_TRUE(leafRow && midRow && topRow && mainRow);
  // Of the program's time (the recording holds the start's beep as well),
  // the loop holds nearly all.
  const double program = mainRow->total;
  EXPECT_GT(leafRow->self / program, 0.9);
  EXPECT_LT(midRow->self / program, 0.01);
  EXPECT_LT(topRow->self / program, 0.01);
  // Three entries of leaf for each of top, as Hot Lines counts them at its
  // first instruction.
  EXPECT_NEAR(double(leafRow->calls), 3.0 * double(topRow->calls), 3.0);
  uint32_t entered = 0;
  for (const auto& line : window.hotLines)
    if (line.address == *leaf) entered = line.runs;
  EXPECT_NEAR(double(entered), double(leafRow->calls), 2.0);
  // leaf is called by mid, by a call and by the jump it ends with, and by
  // top's jump: main never reaches it but through top.
  std::map<uint32_t, uint64_t> callers;
  for (const auto& edge : model.callers(*leaf)) callers[edge.address] = edge.calls;
  EXPECT_EQ(callers.size(), 2u);
  EXPECT_NEAR(double(callers[*mid]), 2.0 * double(midRow->calls), 2.0);
  EXPECT_NEAR(double(callers[*top]), double(topRow->calls), 1.0);
  EXPECT_EQ(callers.count(*main), 0u);
  // The timeline's bands give leaf its share too.
  ASSERT_FALSE(model.bandAddresses.empty());
  EXPECT_EQ(model.bandAddresses.front(), *leaf);

  // A routine's code is its own lines, to the end the debug file gives it;
  // their shares are of the routine's own time.
  for (const uint32_t routine : {*mid, *leaf}) {
    window.select(routine);
    window.refresh(true, clock += 1);
    ASSERT_FALSE(window.codeLines.empty());
    const uint32_t end = *names.importedEnd(routine);
    EXPECT_EQ(window.codeLines.front().address, routine);
    EXPECT_LT(window.codeLines.back().address, end);
    double cycles = 0;
    for (const auto& line : window.codeLines) cycles += line.cycles;
    // leaf's own time holds the runtime it jumps into as well.
    EXPECT_LE(cycles, window.codeRoutineCycles * (1 + 1e-9)) << "its lines and no more";
    EXPECT_GT(cycles, window.codeRoutineCycles * 0.9);
    EXPECT_NEAR(window.codeRoutineCycles, model.function(routine)->self, 1e-6);
  }
  // mid is a JSR and a JMP, and all its time.
  window.select(*mid);
  window.refresh(true, clock += 1);
  ASSERT_EQ(window.codeLines.size(), 2u);
  EXPECT_EQ(window.codeLines[0].cycles + window.codeLines[1].cycles, window.codeRoutineCycles);
  // A hot line past a sized symbol's end (the C library's runtime after
  // main) is not named after it.
  for (const auto& line : window.hotLines) {
    const size_t plus = line.name.find('+');
    if (line.name.empty() || plus == std::string::npos) continue;
    const auto symbol = names.resolve(line.name.substr(0, plus), 0xFFFF);
    ASSERT_TRUE(symbol) << line.name;
    if (const auto end = names.importedEnd(*symbol)) {
      EXPECT_LT(line.address, *end) << line.name;
    }
  }
}

// An assembly program as ca65 and ld65 build it, loaded at $6000: its
// bytes and its linker's debug file; empty when the tools failed.
struct Assembled {
  std::vector<uint8_t> bytes;
  std::string symbols;
};
Assembled assemble(const std::string& source) {
  tessan::test::TempFolder folder;
  {
    std::ofstream file(folder / "prog.s");
    file << source;
  }
  const std::string command = "cd '" + folder.path() +
                              "' && ca65 -g prog.s -o prog.o && ld65 -t none -S 0x6000 --dbgfile prog.dbg -o prog "
                              "prog.o >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream dbg(folder / "prog.dbg");
  std::stringstream text;
  text << dbg.rdbuf();
  const auto bytes = tessan::test::readBytes(folder / "prog");
  return {bytes ? *bytes : std::vector<uint8_t>{}, text.str()};
}

bool haveCc65() { return std::system("command -v ca65 >/dev/null 2>&1 && command -v ld65 >/dev/null 2>&1") == 0; }

// The source built, the machine reset and at rest, the debug file's names
// taken and the program started at $6000.
::testing::AssertionResult ProfilingAIIPlus::startAssembled(const std::string& source) {
  const Assembled built = assemble(source);
  if (built.bytes.empty()) return ::testing::AssertionFailure() << "ca65 and ld65 did not build the program";
  emulation.withMachine([&](host::MachineHost& host) { host.reset(); });
  run(30);
  names.importSymbols(built.symbols);
  if (!emulation.withMachine([&](host::MachineHost& host) {
        return host.startProgram(built.bytes.data(), built.bytes.size(), 0x6000, 0x6000);
      }))
    return ::testing::AssertionFailure() << "the program did not start";
  return ::testing::AssertionSuccess();
}

// `top` calls `mid` and goes on to `leaf` by the processor's unconditional
// branch, the way assembly programmers end a routine in a tail call; `leaf`
// spends its time in a loop behind a cheap local label. Every label is a
// line of its own to ld65.
struct TailProgram {
  const char* name;
  MachineId machine;
  const char* source;
};
// Printed by its name: the test's name in the list stays the same from build
// to build.
void PrintTo(const TailProgram& program, std::ostream* out) { *out << program.name; }
class ProfilingAnAssemblyProgram : public ::testing::TestWithParam<TailProgram> {};

TEST_P(ProfilingAnAssemblyProgram, ABranchToAnotherRoutineIsATailCallAndARoutineRunsToTheNextLabel) {
  const TailProgram& program = GetParam();
  if (!isMachineRunnable(program.machine)) GTEST_SKIP() << "missing firmware for " << program.name;
  if (!haveCc65()) GTEST_SKIP() << "missing tool: ca65 or ld65 (package cc65)";
  const Assembled built = assemble(program.source);
  ASSERT_FALSE(built.bytes.empty()) << "ca65 and ld65 build the program";
  Emulation emulation;
  DebugSymbols names;
  RecordingNavigator navigator;
  ProfilerWindow window{emulation, names, navigator};
  double clock = 0;
  ASSERT_TRUE(emulation.setMachine(program.machine));
  emulation.withMachine([](host::MachineHost& host) { host.runCycles(2000000); });
  names.importSymbols(built.symbols);
  ASSERT_TRUE(emulation.withMachine([&](host::MachineHost& host) {
    return host.startProgram(built.bytes.data(), built.bytes.size(), 0x6000, 0x6000);
  }));
  const auto start = names.resolve("start", 0xFFFF), top = names.resolve("top", 0xFFFF),
             leaf = names.resolve("leaf", 0xFFFF), loop = names.resolve("@loop", 0xFFFF);
  ASSERT_TRUE(start && top && leaf && loop);
  window.toggleRecording();
  window.refresh(true, clock += 1);
  tessan::test::runChunks(emulation, 30);
  window.toggleRecording();
  window.select(*leaf);
  window.refresh(true, clock += 1);

  const ProfileModel& model = window.model;
  const auto* leafRow = model.function(*leaf);
  const auto* topRow = model.function(*top);
  const auto* startRow = model.function(*start);
  ASSERT_TRUE(topRow && startRow);
  ASSERT_NE(leafRow, nullptr) << "leaf was never entered";
  EXPECT_EQ(window.name(*leaf), "leaf");
  // Of the program's time (the recording holds the start's beep on the
  // IIe), top runs two instructions to the loop's hundreds.
  EXPECT_LT(topRow->self / startRow->total, 0.02);
  EXPECT_GT(leafRow->self / startRow->total, 0.95);
  // leaf is entered once for each top, as its first line counts: top calls
  // it, by the branch it ends with.
  EXPECT_NEAR(double(leafRow->calls), double(topRow->calls), 1.0);
  uint32_t entered = 0;
  for (const auto& line : window.hotLines)
    if (line.address == *leaf) entered = line.runs;
  EXPECT_NEAR(double(entered), double(leafRow->calls), 1.0);
  if (program.machine == MachineId::AppleIIgs) {
    // The 65C816's own cycles at the 2.8 MHz the ROM leaves it at: LDX #$0200,
    // 512 DEX, 511 BNE taken and one not, RTS: 3 + 1,024 + 1,533 + 2 + 6.
    EXPECT_NEAR(leafRow->self / double(leafRow->calls), 2568.0, 2568.0 * 0.01);
    for (const auto& line : window.hotLines) {
      if (line.address == *loop) {
        EXPECT_DOUBLE_EQ(line.cycles / line.runs, 2.0) << "DEX";
      }
    }
    // Told in time at the rate they averaged, a frame being 17,030 cycles of
    // the 1 MHz clock.
    EXPECT_GT(window.clockRate, 2.0e6);
    EXPECT_LT(window.clockRate, 2.9e6);
    EXPECT_NEAR(window.recordedCycles / window.clockRate, double(window.model.frameCount) * 17030.0 / 1023000.0, 1e-9);
  }
  std::map<uint32_t, uint64_t> callers;
  for (const auto& edge : model.callers(*leaf)) callers[edge.address] = edge.calls;
  EXPECT_EQ(callers.size(), 1u);
  EXPECT_GT(callers[*top], 0u);

  // leaf's code runs from its entry through its loop to its return; Hot
  // Lines names the loop's lines after the loop's label and leaf.
  ASSERT_FALSE(window.codeLines.empty());
  EXPECT_EQ(window.codeLines.front().address, *leaf);
  EXPECT_EQ(window.codeLines.back().address, *loop + 3);
  EXPECT_EQ(window.codeLines.back().text, "RTS");
  std::map<uint32_t, std::string> hot;
  for (const auto& line : window.hotLines) hot[line.address] = line.name;
  EXPECT_EQ(hot[*loop], "@loop");
  EXPECT_EQ(hot[*loop + 1], "leaf+" + std::to_string(*loop + 1 - *leaf));
  EXPECT_EQ(hot[*top + 3], "top+3");
}

INSTANTIATE_TEST_SUITE_P(
    , ProfilingAnAssemblyProgram,
    ::testing::Values(TailProgram{"IIe", MachineId::AppleIIe,
                                  "        .setcpu \"65C02\"\n"
                                  "start:  jsr     top\n"
                                  "        bra     start\n"
                                  "top:    jsr     mid\n"
                                  "        bra     leaf\n"
                                  "mid:    rts\n"
                                  "leaf:   ldx     #$C8\n"
                                  "@loop:  dex\n"
                                  "        bne     @loop\n"
                                  "        rts\n"},
                      TailProgram{"IIgs", MachineId::AppleIIgs,
                                  "        .setcpu \"65816\"\n"
                                  "start:  sei\n"
                                  "        clc\n"
                                  "        xce\n"
                                  "        rep     #$10\n"
                                  "        .i16\n"
                                  "@again: jsr     top\n"
                                  "        bra     @again\n"
                                  "top:    jsr     mid\n"
                                  "        brl     leaf\n"
                                  "mid:    rts\n"
                                  "leaf:   ldx     #$0200\n"
                                  "@loop:  dex\n"
                                  "        bne     @loop\n"
                                  "        rts\n"}),
    [](const ::testing::TestParamInfo<TailProgram>& info) { return std::string(info.param.name); });

// A hot line no name's extent holds is named after the routine whose code
// lists it, as Routines names that routine: its entry's name, else its
// address; the nearest routine that lists it. The routine after the table
// has no name in the debug file (anonymous labels have none), and its code
// runs to the gap's name through the bytes its jump passes over (BITs that
// never ran) and reads the NOPs its jump reaches as the operand of a BIT:
// those, and the line past the gap, lie in no routine's code.
TEST_F(ProfilingAIIPlus, AHotLineOutsideEveryNameGoesByTheRoutineThatListsIt) {
  if (!haveCc65()) GTEST_SKIP() << "missing tool: ca65 or ld65 (package cc65)";
  ASSERT_TRUE(startAssembled(
      "        .setcpu \"6502\"\n"
      "start:  jsr     named\n"
      "        jsr     :+\n"
      "        jsr     table + 3 + 199\n"
      "        jmp     start\n"
      "named:  ldx     #$20\n"
      "@loop:  dex\n"
      "        bne     @loop\n"
      "        rts\n"
      "table:  .byte   1, 2, 3\n"
      ":       ldy     #$20\n"
      ":       lda     $00\n"
      "        sta     $01\n"
      "        nop\n"
      "        nop\n"
      "        dey\n"
      "        bne     :-\n"
      "        jmp     :+\n"
      "        .res    180, $2C\n"
      "        inx\n"
      "        .byte   $2C\n"
      ":       nop\n"
      "        nop\n"
      "        inx\n"
      "        jmp     :+\n"
      "gap:    .byte   0, 0, 0, 0, 0, 0, 0, 0\n"
      ":       rts\n"));
  const auto named = names.resolve("named", 0xFFFF), table = names.resolve("table", 0xFFFF),
             gap = names.resolve("gap", 0xFFFF);
  ASSERT_TRUE(named && table && gap);
  const uint32_t hidden = *table + 3, inner = hidden + 199;
  window.toggleRecording();
  window.refresh(true, clock += 1);
  run(10);
  window.refresh(true, clock += 1);
  ASSERT_NE(window.model.function(hidden), nullptr) << "the routine after the table was called";
  ASSERT_NE(window.model.function(inner), nullptr) << "the routine inside its code was called";
  const auto nameOf = [this](uint32_t address) {
    for (const auto& line : window.hotLines)
      if (line.address == address) return line.name;
    return std::string("(not hot)");
  };
  const std::string at = window.formatAddress(hidden);
  const struct {
    uint32_t address;
    std::string name;
    const char* where;
  } cases[] = {
      {*named + 3, "named+3", "the BNE in named's extent"},
      {hidden, at, "the unnamed routine's entry"},
      {hidden + 2, at + "+2", "its LDA"},
      {hidden + 9, at + "+9", "its BNE"},
      {hidden + 11, at + "+$B", "its JMP"},
      {hidden + 196, "", "a NOP its code reads as a BIT's operand"},
      {hidden + 197, "", "the other"},
      {hidden + 198, at + "+$C6", "the INX past the BITs"},
      {inner, window.formatAddress(inner), "the JMP, a routine of its own inside the other's code"},
      {*gap + 8, "", "the RTS past the gap"},
  };
  for (const auto& c : cases) EXPECT_EQ(nameOf(c.address), c.name) << c.where;
  window.select(hidden);
  window.refresh(true, clock += 1);
  ASSERT_FALSE(window.codeLines.empty());
  EXPECT_EQ(window.codeLines.back().address, inner) << "the code the names follow";

  // A name given to the routine's entry names its lines, its extent being
  // its own address alone; after the recording stopped as well.
  names.setLabel(hidden, "HIDDEN");
  window.toggleRecording();
  window.refresh(true, clock += 1);
  EXPECT_EQ(nameOf(hidden), "HIDDEN");
  EXPECT_EQ(nameOf(hidden + 198), "HIDDEN+$C6");
  EXPECT_EQ(nameOf(*gap + 8), "");
}

// A chain of tail calls as an assembly programmer writes it: `first` calls
// `second`, which ends in a jump to `third`, which ends in a jump to
// `fourth`. The Call Tree shows the path each was reached by, each under
// the routine that jumped to it, entered once for each of first's calls and
// charged its own cycles as counted by hand; "Called From" names the routine
// that jumped, and fourth's return is second's, back in first.
TEST_F(ProfilingAIIPlus, ATailCallChainShowsEachRoutineUnderTheOneThatJumpedToIt) {
  if (!haveCc65()) GTEST_SKIP() << "missing tool: ca65 or ld65 (package cc65)";
  ASSERT_TRUE(startAssembled(
      "        .setcpu \"6502\"\n"
      "start:  jsr     first\n"
      "        jmp     start\n"
      "first:  jsr     second\n"
      "        rts\n"
      "second: ldx     #$0A\n"
      "        jmp     third\n"
      "third:  ldy     #$14\n"
      "@loop:  dey\n"
      "        bne     @loop\n"
      "        jmp     fourth\n"
      "fourth: ldx     #$1E\n"
      "@loop:  dex\n"
      "        bne     @loop\n"
      "        rts\n"));
  uint32_t at[4] = {};
  const char* routines[4] = {"first", "second", "third", "fourth"};
  for (int i = 0; i < 4; ++i) {
    const auto address = names.resolve(routines[i], 0xFFFF);
    ASSERT_TRUE(address) << routines[i];
    at[i] = *address;
  }
  window.toggleRecording();
  window.refresh(true, clock += 1);
  run(10);
  window.toggleRecording();
  window.refresh(true, clock += 1);
  expectConsistent(window);
  const ProfileModel& model = window.model;

  // The tree: one node of each routine, each the only child of the one
  // before it.
  std::vector<uint32_t> nodesOf[4];
  for (uint32_t n = 1; n < model.nodes.size(); ++n)
    for (int i = 0; i < 4; ++i)
      if (model.nodes[n].address == at[i]) nodesOf[i].push_back(n);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(nodesOf[i].size(), 1u) << routines[i] << " in one place in the tree";
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(model.children[nodesOf[i][0]], std::vector<uint32_t>{nodesOf[i + 1][0]})
        << routines[i + 1] << " alone under " << routines[i];
  }
  // Entered once a chain, and each its own cycles a call: second LDX and
  // JMP, 2 + 3; third LDY, 20 DEY, 19 BNE taken and one not, JMP,
  // 2 + 40 + 57 + 2 + 3; fourth 2 + 60 + 87 + 2 and the RTS, 6; first its
  // JSR and its RTS.
  const double byHand[4] = {12, 5, 104, 157};
  const uint64_t calls = model.function(at[0])->calls;
  ASSERT_GT(calls, 100u);
  for (int i = 0; i < 4; ++i) {
    const ProfileModel::Function* row = model.function(at[i]);
    ASSERT_NE(row, nullptr) << routines[i];
    EXPECT_NEAR(double(row->calls), double(calls), 1.0) << routines[i];
    EXPECT_NEAR(row->self / double(row->calls), byHand[i], byHand[i] * 0.02) << routines[i];
  }
  // A routine's total holds the ones it jumped to.
  EXPECT_NEAR(model.function(at[1])->total,
              model.function(at[1])->self + model.function(at[2])->self + model.function(at[3])->self, 1e-6);
  // Called From and Calls, as the detail panel lists them.
  for (int i = 1; i < 4; ++i) {
    const auto callers = model.callers(at[i]);
    ASSERT_EQ(callers.size(), 1u) << routines[i];
    EXPECT_EQ(callers[0].address, at[i - 1]) << routines[i] << " called from " << window.name(callers[0].address);
    const auto callees = model.callees(at[i - 1]);
    ASSERT_EQ(callees.size(), 1u) << routines[i - 1];
    EXPECT_EQ(callees[0].address, at[i]) << routines[i - 1];
  }
}

// A recursive routine that main calls, that another routine calls, and that
// main ends with a jump to (as cc65 -O ends `return rec(3);`): "Called From"
// lists main and the other routine, each with its calls, and not the
// routine itself; the Call Tree shows its recursion under each.
TEST_F(ProfilingAIIPlus, ARecursiveRoutinesCallersAreTheRoutinesThatCallIt) {
  if (!haveCc65()) GTEST_SKIP() << "missing tool: ca65 or ld65 (package cc65)";
  ASSERT_TRUE(startAssembled(
      "        .setcpu \"6502\"\n"
      "start:  jsr     main\n"
      "        jmp     start\n"
      "main:   ldx     #$03\n"
      "        jsr     rec\n"
      "        jsr     other\n"
      "        ldx     #$02\n"
      "        jmp     rec\n"
      "other:  ldx     #$04\n"
      "        jsr     rec\n"
      "        rts\n"
      "rec:    dex\n"
      "        beq     @done\n"
      "        jsr     rec\n"
      "@done:  rts\n"));
  const auto main = names.resolve("main", 0xFFFF), other = names.resolve("other", 0xFFFF),
             rec = names.resolve("rec", 0xFFFF);
  ASSERT_TRUE(main && other && rec);
  window.toggleRecording();
  window.refresh(true, clock += 1);
  run(10);
  window.toggleRecording();
  window.select(*rec);
  window.refresh(true, clock += 1);
  expectConsistent(window);
  const ProfileModel& model = window.model;
  const uint64_t mains = model.function(*main)->calls;
  ASSERT_GT(mains, 100u);
  std::map<uint32_t, uint64_t> callers;
  std::string listed;
  for (const auto& edge : model.callers(*rec)) {
    callers[edge.address] = edge.calls;
    listed += window.name(edge.address) + " ";
  }
  EXPECT_EQ(callers.size(), 2u) << listed;
  // Twice from main (a call and the jump it ends with), once from other.
  EXPECT_NEAR(double(callers[*main]), 2.0 * double(mains), 2.0) << listed;
  EXPECT_NEAR(double(callers[*other]), double(mains), 1.0) << listed;
  // Every entry at every depth counts: 3 + 4 + 2 for each main.
  EXPECT_NEAR(double(model.function(*rec)->calls), 9.0 * double(mains), 9.0);
  // In the tree, rec under main calls itself, twice deep for main's three.
  for (const uint32_t caller : {*main, *other}) {
    uint32_t under = NONE;
    for (uint32_t n = 1; n < model.nodes.size(); ++n)
      if (model.nodes[n].address == *rec && model.nodes[model.nodes[n].parent].address == caller) under = n;
    ASSERT_NE(under, NONE) << window.name(caller);
    uint32_t depth = 0;
    for (uint32_t n = under; !model.children[n].empty(); n = model.children[n].front()) {
      ASSERT_EQ(model.nodes[model.children[n].front()].address, *rec);
      ++depth;
    }
    EXPECT_EQ(depth, caller == *main ? 2u : 3u) << window.name(caller);
  }
}

// A recording keeps the names of the program it recorded: the next
// program's symbols, and the one's after, name nothing in it, in Routines,
// Hot Lines or a routine's code; the next recording takes the names there
// are. Symbols imported for the program that ran, before another starts,
// name it.
TEST_F(ProfilingAIIPlus, ARecordingKeepsTheNamesOfTheProgramItRecorded) {
  ASSERT_TRUE(startLeafLoop());
  // The later builds make the routine shorter: its code is its first two
  // instructions by their names.
  window.toggleRecording();
  window.refresh(true, clock += 1);
  names.importSymbols(symbolsNaming("_leaf"));  // before the recording stops: the program's own
  run(10);
  window.toggleRecording();
  window.select(0x6010);
  window.refresh(true, clock += 1);
  EXPECT_EQ(leafShown(), "_leaf _leaf+2 4");
  for (const char* next : {"_rec", "_third"}) {
    SCOPED_TRACE(next);
    window.programReplaced();
    names.importSymbols(symbolsNaming(next, 3));
    window.refresh(true, clock += 1);
    EXPECT_EQ(leafShown(), "_leaf _leaf+2 4");
    EXPECT_TRUE(window.isSymbolName(0x6012));
  }
  // A build that names other places leaves the recording's names alone.
  names.importSymbols("sym\tid=0,name=\"_far\",size=6,scope=0,val=0x7000,type=lab\n");
  window.refresh(true, clock += 1);
  EXPECT_EQ(leafShown(), "_leaf _leaf+2 4");
  EXPECT_TRUE(window.isSymbolName(0x6010));
  names.importSymbols(symbolsNaming("_third", 3));
  window.toggleRecording();
  run(2);
  window.toggleRecording();
  window.refresh(true, clock += 1);
  EXPECT_EQ(leafShown(), "_third _third+2 2") << "the next recording";
  names.setLabel(0x6010, "MINE");
  window.refresh(true, clock += 1);
  EXPECT_EQ(window.name(0x6010), "MINE") << "a name given to the program that ran";
  names.setLabel(0x6010, "");

  // A recording still going when the program is rebuilt stops there, with
  // the names of the build it recorded, and says so.
  window.toggleRecording();
  window.refresh(true, clock += 1);
  run(2);
  window.programReplaced();
  EXPECT_FALSE(window.recording);
  EXPECT_TRUE(window.stoppedAtRebuild);
  names.importSymbols(symbolsNaming("_during"));
  run(2);
  window.refresh(true, clock += 1);
  EXPECT_FALSE(window.recording) << "the machine's recording stopped too";
  EXPECT_EQ(leafShown(), "_third _third+2 2") << "rebuilt while recording";
  const double cycles = window.recordedCycles;
  run(2);
  window.refresh(true, clock += 1);
  EXPECT_EQ(window.recordedCycles, cycles) << "the new build is not recorded";
  window.toggleRecording();
  EXPECT_FALSE(window.stoppedAtRebuild);
  run(2);
  window.toggleRecording();
  window.refresh(true, clock += 1);
  EXPECT_EQ(leafShown(), "_during _during+2 4") << "the next recording, the new build's";
  // A cleared recording holds nothing to keep names for.
  window.programReplaced();
  names.importSymbols(symbolsNaming("_after"));
  window.clearRecording();
  window.refresh(true, clock += 1);
  EXPECT_EQ(window.name(0x6010), "_after") << "after Clear";
  // Nor does a machine built anew.
  window.programReplaced();
  names.importSymbols(symbolsNaming("_rebuilt"));
  window.machineRebuilt();
  EXPECT_EQ(window.name(0x6010), "_rebuilt") << "on a machine built anew";
}

// A state loaded puts another build's names back, the machine held: a
// recording still going stops there and then, in the machine too, shows all
// it took and says why; it keeps the names it had, and the next recording
// takes those put back. One stopped at a rebuild before keeps the names of
// the build it recorded; the next Record and Clear forget why it stopped.
TEST_F(ProfilingAIIPlus, ARecordingStopsWhereAStatePutsAnotherBuildsNamesBack) {
  ASSERT_TRUE(startLeafLoop());
  // The names a state puts back in place of those there are, as the load does.
  const auto load = [&](const char* routine) {
    const DebugSymbols before = names;
    names.importSymbols(symbolsNaming(routine, 3));
    return emulation.withMachine([&](host::MachineHost& host) {
      window.namesPutBack(host, before);
      return host.debug()->profiler.recording;
    });
  };
  names.importSymbols(symbolsNaming("_leaf"));
  window.select(0x6010);
  window.toggleRecording();
  window.refresh(true, clock += 1);
  run(10);
  window.refresh(true, clock += 1);
  run(3);
  EXPECT_FALSE(load("_state")) << "the machine's recording stopped in the load's hold";
  EXPECT_FALSE(window.recording);
  EXPECT_TRUE(window.stoppedAtLoad);
  EXPECT_FALSE(window.stoppedAtRebuild);
  // Its last stretch is shown without a Record or a refresh falling due.
  window.refresh(false, clock += 0.01);
  const double cycles = emulation.withMachine([](host::MachineHost& host) { return host.debug()->profiler.totalCycles; });
  EXPECT_EQ(window.recordedCycles, cycles);
  run(3);
  window.refresh(true, clock += 1);
  EXPECT_EQ(window.recordedCycles, cycles) << "the state's build is not recorded";
  EXPECT_EQ(leafShown(), "_leaf _leaf+2 4");

  window.toggleRecording();
  EXPECT_FALSE(window.stoppedAtLoad);
  run(2);
  window.toggleRecording();
  window.refresh(true, clock += 1);
  EXPECT_EQ(leafShown(), "_state _state+2 2") << "the next recording";

  // Stopped at a rebuild, then a state loaded: the names of the build recorded.
  window.programReplaced();
  names.importSymbols(symbolsNaming("_next"));
  EXPECT_FALSE(load("_older"));
  window.refresh(true, clock += 1);
  EXPECT_EQ(leafShown(), "_state _state+2 2") << "a state loaded after a rebuild";
  EXPECT_FALSE(window.stoppedAtLoad) << "it was not recording";

  window.toggleRecording();
  window.refresh(true, clock += 1);
  run(2);
  load("_last");
  ASSERT_TRUE(window.stoppedAtLoad);
  window.clearRecording();
  EXPECT_FALSE(window.stoppedAtLoad) << "after Clear";
}

TEST(ProfilerFormats, CountsPercentsTimesAndAddresses) {
  EXPECT_EQ(profileCount(999), "999");
  EXPECT_EQ(profileCount(1000), "1.0K");
  EXPECT_EQ(profileCount(1000000), "1.00M");
  EXPECT_EQ(profileCount(1000000000), "1.00G");
  EXPECT_EQ(profilePercent(0), "0%");
  EXPECT_EQ(profilePercent(0.0009), "<0.1%");
  EXPECT_EQ(profilePercent(0.001), "0.1%");
  Emulation emulation;
  DebugSymbols names;
  RecordingNavigator navigator;
  ProfilerWindow window{emulation, names, navigator};
  window.clockRate = 1023000;
  EXPECT_EQ(window.formatTime(1023), "1.0K cyc  1.0 ms");
  EXPECT_EQ(window.formatTime(1000), "1.0K cyc");
  EXPECT_EQ(window.formatTime(2046000), "2.05M cyc  2.00 s");
  EXPECT_EQ(window.formatAddress(0x12FDED), "$FDED");
  window.iigs = true;
  EXPECT_EQ(window.formatAddress(0x12FDED), "$12/FDED");
  window.filter = "scr";
  EXPECT_TRUE(window.matchesFilter("SCRN2"));
  EXPECT_TRUE(window.matchesFilter("the Screen"));
  EXPECT_FALSE(window.matchesFilter("COUT"));
}

}  // namespace
}  // namespace k7m::native
