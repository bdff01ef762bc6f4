// ctest-labels: real
#include "app/memory/memory_viewer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "app/debugger/recording_navigator.h"
#include "app/screen/screen_renderer.h"
#include "core/iigs/iigs_machine.h"
#include "core/machine/emulator.h"
#include "core/mmu.h"
#include "support/machine_reads.h"
#include "support/testdata.h"
#include "support/waiting.h"

namespace k7m::native {
namespace {

namespace fs = std::filesystem;
using Kind = host::MemorySpace::Kind;

// Checks the memory viewer against emulated machines: a IIe for spaces, edits, undo, search,
// following, settings, regions and files, and a IIgs for banks and super hi-res. A typical test
// makes the viewer act and then reads the machine back under its lock, so what the viewer reports
// and what memory holds are checked apart. The viewer works from snapshots taken by update, so a
// test that changes the machine takes a new one before it looks at bytes, marks, figures or
// regions. No machine thread runs here; guest code advances when a test runs frames.
#define REQUIRE_MODEL(id, file)                                                                                    \
  do {                                                                                                             \
    if (!k7m::isMachineRunnable(id)) GTEST_SKIP() << "missing firmware: " << tessan::test::romPath(file).string(); \
  } while (0)

// A IIe that is built but not running on a thread: the test is the only
// caller of the machine lock.
class MemoryViewerOnIIe : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from the function it is expanded in, so the check is a macro used
    // directly in SetUp; inside a helper it would leave just the helper.
    REQUIRE_MODEL(MachineId::AppleIIe, "apple2e-enhanced.rom");
    ASSERT_TRUE(emulation.setMachine(MachineId::AppleIIe));
    viewer.setMachine(tessan::test::profileOf(emulation));
    // The list of spaces is empty until the first update, and space() has nothing to point at
    // before that.
    snap();
    ASSERT_NE(viewer.space(), nullptr);
  }
  // Hands the viewer a clock of the test's own, one second later at each call, so time passes
  // between snapshots without any sleeping.
  void snap() {
    clock += 1.0;
    viewer.update(true, clock);
  }
  // A function that returns a value cannot use a fatal assertion, so a missing kind is recorded as
  // a failure and index 0 is returned to let the test go on.
  size_t spaceOf(Kind kind) const {
    for (size_t i = 0; i < viewer.spaces.size(); ++i)
      if (viewer.spaces[i].kind == kind) return i;
    ADD_FAILURE() << "no space of that kind";
    return 0;
  }
  // Runs f on the IIe's memory under the machine lock.
  template <class F>
  auto onMmu(F&& f) {
    // The plain auto return type copies the result out, so a caller holds no reference into the
    // MMU after the lock is released.
    return emulation.withMachine([&](host::MachineHost& host) { return f(host.emulator->mmu()); });
  }
  // Reads RAM directly, main or auxiliary by the flag, whatever the soft switches select.
  // Addresses from $D000 up are checked with cardBank instead.
  uint8_t ram(uint16_t address, bool aux) {
    return onMmu([&](MMU& mmu) { return mmu.readRAM(address, aux); });
  }
  // Looks at one language card bank without selecting it. The two banks differ at $D000-$DFFF;
  // $E000-$FFFF is common to both, so bank2 makes no difference there.
  uint8_t cardBank(uint16_t address, bool aux, bool bank2) {
    return onMmu([&](MMU& mmu) { return mmu.peekLanguageCardBank(address, aux, bank2); });
  }
  // Powers the machine up and runs a program of its own from $6000 or above.
  void startProgram(const std::vector<uint8_t>& program, uint16_t at) {
    // The machine is reset and given two frames before the program goes in, so the program is
    // placed in a machine that is already running its reset code.
    emulation.withMachine([](host::MachineHost& host) { host.reset(); });
    run(2);
    ASSERT_TRUE(emulation.withMachine(
        [&](host::MachineHost& host) { return host.startProgram(program.data(), program.size(), at, at); }));
    run(30);  // the reset handler's beep comes first
    // A program counter below the load address would mean that the program is not running, and
    // later checks on its memory would mislead.
    ASSERT_GE(emulation.withMachine([](host::MachineHost& host) { return host.cpuState().pc; }), at);
  }
  void run(int frames) { tessan::test::runChunks(emulation, frames); }

  // The order of these members matters: they are built from the top down and destroyed from the
  // bottom up, so the debugger and the viewer come after the objects they are given and go before
  // them.
  Emulation emulation;
  Platform platform;
  Breakpoints breakpoints;
  CpuDebugger debugger{emulation, platform, breakpoints};
  RecordingNavigator navigator;
  MemoryViewer viewer{emulation, platform, debugger, navigator};
  double clock = 0.0;
};

// The branch offset $F7 is -9, so from $600B it returns to the TXA at $6002 until X wraps to 0.
// The loop has then filled $0300-$03FF with the low address byte XOR $5A: $5A at $0300, $5B at
// $0301. The final JMP to $600B keeps incrementing $0305.
TEST_F(MemoryViewerOnIIe, TheGridShowsWhatTheGuestWrote) {
  // LDX #0; fill: TXA; EOR #$5A; STA $0300,X; INX; BNE fill; spin: INC $0305; JMP spin
  startProgram({0xA2, 0x00, 0x8A, 0x49, 0x5A, 0x9D, 0x00, 0x03, 0xE8, 0xD0, 0xF7, 0xEE, 0x05, 0x03, 0x4C, 0x0B, 0x60},
               0x6000);
  viewer.goTo(0x0300, true);
  snap();
  for (uint32_t a = 0x0300; a < 0x0310; ++a) {
    // The endless INC has long since changed this byte, so the fill pattern does not hold here.
    if (a == 0x0305) continue;
    ASSERT_TRUE(viewer.byteAt(a)) << std::hex << a;
    EXPECT_EQ(*viewer.byteAt(a), uint8_t((a & 0xFF) ^ 0x5A)) << std::hex << a;
  }
  // The spinning counter changes between snapshots and is marked; its
  // neighbours are not.
  run(1);
  // A change mark needs two snapshots to compare; the frame run between them lets the counter move
  // on.
  snap();
  EXPECT_EQ(viewer.changeMarks.count(0x0305), 1u);
  EXPECT_EQ(viewer.changeMarks.count(0x0306), 0u);
  EXPECT_FALSE(viewer.byteAt(0x9000)) << "only the visible rows are copied";
}

TEST_F(MemoryViewerOnIIe, EditsReachMainAuxiliaryAndTheLanguageCardBanks) {
  viewer.selectSpace(spaceOf(Kind::MainRam));
  ASSERT_TRUE(viewer.write(0x0400, {0xA1}, true));
  ASSERT_TRUE(viewer.write(0xC123, {0xB2}, true));  // language-card bank 1, shown at $C000
  ASSERT_TRUE(viewer.write(0xD123, {0xB3}, true));  // bank 2
  ASSERT_TRUE(viewer.write(0xE000, {0xB4}, true));
  viewer.selectSpace(spaceOf(Kind::AuxRam));
  ASSERT_TRUE(viewer.write(0x0400, {0xC5}, true));
  ASSERT_TRUE(viewer.write(0xD123, {0xC6}, true));
  EXPECT_EQ(ram(0x0400, false), 0xA1);
  EXPECT_EQ(ram(0x0400, true), 0xC5);
  // In the RAM spaces $C000-$CFFF stands for bank 1, which the processor sees at $D000-$DFFF.
  // $C123 is therefore bank 1's $D123, while $D123 in the same space is bank 2's.
  EXPECT_EQ(cardBank(0xD123, false, false), 0xB2);
  EXPECT_EQ(cardBank(0xD123, false, true), 0xB3);
  EXPECT_EQ(cardBank(0xE000, false, true), 0xB4);
  EXPECT_EQ(cardBank(0xD123, true, true), 0xC6);

  // Through the processor's view a write lands wherever the switches send it:
  // with bank 1 of the language card read and write enabled (two reads of
  // $C08B), $D123 is bank 1.
  onMmu([](MMU& mmu) {
    mmu.read(0xC08B);
    mmu.read(0xC08B);
  });
  viewer.selectSpace(spaceOf(Kind::Processor));
  ASSERT_TRUE(viewer.write(0xD123, {0x77}, true));
  EXPECT_EQ(cardBank(0xD123, false, false), 0x77);
  // Bank 2 still holds the $B3 written through the main RAM space, which shows that the write went
  // to the selected bank alone.
  EXPECT_EQ(cardBank(0xD123, false, true), 0xB3);
  onMmu([](MMU& mmu) {
    mmu.read(0xC083);
    mmu.read(0xC083);  // bank 2 now
  });
  ASSERT_TRUE(viewer.write(0xD123, {0x78}, true));
  EXPECT_EQ(cardBank(0xD123, false, true), 0x78);

  // Undo walks back across spaces: the aux edit is undone in the aux space.
  for (int i = 0; i < 2; ++i) viewer.undo();
  // The two steps already undone are the $78 and $77 written through the processor's view. This
  // third one is the $C6 in auxiliary RAM, so the viewer has to change space to undo it.
  viewer.undo();
  EXPECT_EQ(viewer.space()->kind, Kind::AuxRam);
  EXPECT_EQ(cardBank(0xD123, true, true), 0x00);
  // Undoing also puts the caret on the address that changed, so the user sees what was undone.
  EXPECT_EQ(viewer.caret, 0xD123u);
  viewer.redo();
  EXPECT_EQ(cardBank(0xD123, true, true), 0xC6);
}

// A refused write returns false, explains itself in status and leaves no undo step. The reason
// differs by space: the ROM space is read-only as a whole, while in the processor's view it
// depends on the address.
TEST_F(MemoryViewerOnIIe, WritesThatCannotLandSaySo) {
  viewer.selectSpace(spaceOf(Kind::Rom));
  EXPECT_FALSE(viewer.write(0xF800, {0x00}, true));
  EXPECT_EQ(viewer.status, "ROM cannot be written");
  viewer.selectSpace(spaceOf(Kind::Processor));
  EXPECT_FALSE(viewer.write(0xC000, {0x00}, true));
  EXPECT_EQ(viewer.status, "That is I/O or ROM, and cannot be written");
  EXPECT_TRUE(viewer.undoStack.empty());
}

TEST_F(MemoryViewerOnIIe, TypingDigitsMakesOneUndoStep) {
  viewer.selectSpace(spaceOf(Kind::MainRam));
  // The starting value $9C has two distinct digits, so the test can tell which half of the byte a
  // typed digit replaces.
  onMmu([](MMU& mmu) { mmu.writeRAM(0x0300, 0x9C, false); });
  viewer.goTo(0x0300, false);
  snap();
  viewer.typeNibble(4);
  // The first digit is written at once into the high half, $9C to $4C, and the caret waits on the
  // same byte for the second.
  EXPECT_EQ(ram(0x0300, false), 0x4C);
  EXPECT_EQ(viewer.caret, 0x0300u);
  viewer.typeNibble(1);
  EXPECT_EQ(ram(0x0300, false), 0x41);
  EXPECT_EQ(viewer.caret, 0x0301u);
  ASSERT_EQ(viewer.undoStack.size(), 1u);
  // Both digits share one step whose old value is the byte before the first digit, $9C and not the
  // halfway $4C. One undo therefore restores the byte.
  EXPECT_EQ(viewer.undoStack[0].before, std::vector<uint8_t>{0x9C});
  viewer.undo();
  EXPECT_EQ(ram(0x0300, false), 0x9C);
  EXPECT_EQ(viewer.caret, 0x0300u);
  viewer.redo();
  EXPECT_EQ(ram(0x0300, false), 0x41);

  // Characters: Apple coding sets bit 7; ASCII writes them as they are.
  viewer.goTo(0x0310, false);
  viewer.typeCharacter('A');
  // With Apple coding off, 'a' is stored as $61, without bit 7.
  viewer.appleText = false;
  viewer.typeCharacter('a');
  EXPECT_EQ(ram(0x0310, false), 0xC1);
  EXPECT_EQ(ram(0x0311, false), 0x61);
  viewer.typeCharacter(200);  // not typed
  // The two accepted characters moved the caret from $0310 to $0312; the refused one leaves it
  // there.
  EXPECT_EQ(viewer.caret, 0x0312u);
}

// The undo list is bounded, and the oldest step makes room for a new one. After 501 writes from
// $1000 on, the step for $1000 is gone and $1001 is the oldest left.
TEST_F(MemoryViewerOnIIe, OnlyTheLastFiveHundredStepsUndo) {
  viewer.selectSpace(spaceOf(Kind::MainRam));
  for (int i = 0; i < 501; ++i) ASSERT_TRUE(viewer.write(0x1000 + uint32_t(i), {0xEE}, true));
  EXPECT_EQ(viewer.undoStack.size(), 500u);
  EXPECT_EQ(viewer.undoStack.front().address, 0x1001u);
  viewer.write(0x0000, {1}, true);
  // Undoing moves the step to the redo list, which gives the next write something to drop.
  viewer.undo();
  EXPECT_EQ(viewer.redoStack.size(), 1u);
  viewer.write(0x0000, {2}, true);
  EXPECT_TRUE(viewer.redoStack.empty()) << "a new edit drops the redo steps";
}

TEST_F(MemoryViewerOnIIe, PasteAndFill) {
  viewer.selectSpace(spaceOf(Kind::MainRam));
  // $FFFD leaves room for three bytes, so five pasted bytes are cut to A9 00 8D and the paste
  // still counts as done.
  viewer.goTo(0xFFFD, false);
  viewer.pasteHex("A9 00 8D 00 C0");
  EXPECT_EQ(viewer.status, "Pasted 3 bytes");
  // The pasted bytes end up selected, from the anchor at the first to the caret at the last.
  EXPECT_EQ(viewer.anchor, 0xFFFDu);
  EXPECT_EQ(viewer.caret, 0xFFFFu);
  // The top of main RAM is language card memory, so the last pasted byte is read back through the
  // card's bank.
  EXPECT_EQ(cardBank(0xFFFF, false, true), 0x8D);
  viewer.pasteHex("nothing here");
  EXPECT_EQ(viewer.status, "Nothing on the clipboard reads as hex");

  viewer.setCaret(0x2000, false);
  // The second argument extends the selection: the anchor stays at $2000 and the caret moves, so
  // $2000-$3FFF is selected, $2000 or 8192 bytes.
  viewer.setCaret(0x3FFF, true);
  ASSERT_TRUE(viewer.fill("AA 55"));
  EXPECT_EQ(viewer.status, "Filled 8192 bytes");
  EXPECT_EQ(ram(0x2000, false), 0xAA);
  EXPECT_EQ(ram(0x2001, false), 0x55);
  // The pattern repeats from the start of the selection: even offsets get $AA and odd ones $55.
  // The last offset, $1FFF, is odd.
  EXPECT_EQ(ram(0x3FFF, false), 0x55);
  // Without extending, the anchor follows the caret and the selection is that single byte.
  viewer.setCaret(0x2000, false);
  ASSERT_TRUE(viewer.fill("07"));
  EXPECT_EQ(viewer.status, "Filled 1 byte");
  // Text that yields no hex bytes gives no pattern, so the fill is refused.
  EXPECT_FALSE(viewer.fill("zz"));
}

TEST_F(MemoryViewerOnIIe, SearchFindsBytesAndTextInHighAndLowAscii) {
  viewer.selectSpace(spaceOf(Kind::MainRam));
  const std::vector<uint8_t> high = {0xC8, 0xC5, 0xCC, 0xCC, 0xCF};  // HELLO, bit 7 set
  const std::vector<uint8_t> low = {'h', 'e', 'l', 'l', 'o'};
  // Clear the pattern's neighbourhood so that only these match.
  ASSERT_TRUE(viewer.write(0x0000, std::vector<uint8_t>(0xC000, 0x00), false));
  ASSERT_TRUE(viewer.write(0x5000, high, false));
  ASSERT_TRUE(viewer.write(0x7000, low, false));
  ASSERT_TRUE(viewer.write(0x6000, {0xA9, 0x00, 0x8D}, false));
  ASSERT_TRUE(viewer.write(0x6100, {0xA9, 0xFF, 0x8D}, false));
  // Mode 1 takes the search text as characters, mode 0 as hex bytes.
  viewer.searchMode = 1;
  viewer.searchText = "hello";
  viewer.runSearch();
  // One search finds both spellings: capitals with bit 7 set at $5000 and lower-case ASCII at
  // $7000. Letter case and bit 7 are both disregarded.
  EXPECT_EQ(viewer.searchResults, (std::vector<uint32_t>{0x5000, 0x7000}));
  viewer.searchMode = 0;
  viewer.searchText = "A9 ?? 8D";
  viewer.runSearch();
  // The wildcard stands for one byte of any value, here $00 at $6001 and $FF at $6101.
  EXPECT_EQ(viewer.searchResults, (std::vector<uint32_t>{0x6000, 0x6100}));

  // Stepping: Next selects the match, wraps from the last to the first.
  viewer.setCaret(0x0000, false);
  // The caret goes to the first byte of the match and the anchor to the last, so three bytes from
  // $6000 give $6000 and $6002. A further step starts from the caret.
  viewer.search(1);
  EXPECT_EQ(viewer.caret, 0x6000u);
  EXPECT_EQ(viewer.anchor, 0x6002u);
  viewer.search(1);
  EXPECT_EQ(viewer.caret, 0x6100u);
  viewer.search(1);
  EXPECT_EQ(viewer.caret, 0x6000u);
  viewer.setCaret(0x0010, false);
  // Stepping back from $0010, below both matches, wraps round to the last one, which has index 1
  // in the results.
  viewer.search(-1);
  EXPECT_EQ(viewer.caret, 0x6100u);
  EXPECT_EQ(viewer.currentMatch, 1);

  viewer.searchText = "ZZ";
  viewer.runSearch();
  // ZZ is not hex, so there is no pattern to look for; that is reported just as a search without
  // matches.
  EXPECT_TRUE(viewer.nothingFound);
}

TEST_F(MemoryViewerOnIIe, CopyAsReadsTheSelectionFromTheMachine) {
  viewer.selectSpace(spaceOf(Kind::MainRam));
  ASSERT_TRUE(viewer.write(0x0300, {0xA9, 0x00, 0x60}, false));
  viewer.setCaret(0x0302, false);
  // The selection is extended downwards, with the caret below the anchor. The copied bytes must
  // still run from the lower address to the higher.
  viewer.setCaret(0x0300, true);
  EXPECT_EQ(viewer.copySelection(2), "         DFB   $A9,$00,$60");
  EXPECT_EQ(viewer.status, "Copied 3 bytes");
  viewer.setCaret(0x0300, false);
  // With no extended selection the byte at the caret is what gets copied.
  EXPECT_EQ(viewer.copySelection(0), "A9");
  EXPECT_EQ(viewer.status, "Copied 1 byte");
}

TEST_F(MemoryViewerOnIIe, SelectionFiguresComeWithTheSnapshot) {
  viewer.selectSpace(spaceOf(Kind::MainRam));
  const char* check = "123456789";
  ASSERT_TRUE(viewer.write(0x0300, std::vector<uint8_t>(check, check + 9), false));
  viewer.setCaret(0x0300, false);
  viewer.setCaret(0x0308, true);
  snap();
  EXPECT_EQ(viewer.stats.first, 0x0300u);
  EXPECT_EQ(viewer.stats.last, 0x0308u);
  // $31C3 is the published check value of CRC-16/XMODEM for the digits 1 to 9, so the result does
  // not rest on the viewer's own arithmetic.
  EXPECT_EQ(viewer.stats.figures.crc16, 0x31C3);
  viewer.write(0x0300, {'0'}, false);
  // A negative time marks the figures as out of date; the next snapshot works them out again from
  // the changed bytes.
  EXPECT_LT(viewer.stats.time, 0.0) << "a write makes the figures stale";
  snap();
  EXPECT_NE(viewer.stats.figures.crc16, 0x31C3);
}

// On this machine a mere read in $C000-$C0FF can flip a switch or clear the keyboard strobe. The
// test sends the grid, the selection, copy, search and the bitmap view over that page and then
// compares the switches, so a viewer path that used ordinary bus reads there would show up.
TEST_F(MemoryViewerOnIIe, ViewingTheIoPageFlipsNoSwitch) {
  viewer.selectSpace(spaceOf(Kind::Processor));
  const auto packed = [this] { return onMmu([](MMU& mmu) { return mmu.packSwitchesForState(); }); };
  const auto switchesNow = [this] { return onMmu([](MMU& mmu) { return mmu.switches(); }); };
  onMmu([](MMU& mmu) { mmu.read(0xC054); });  // a known state: page 1, text
  // The switches are taken both packed and as fields: the packed value compares them in one go,
  // and the fields tell which one moved.
  const uint32_t before = packed();
  const SoftSwitches switches = switchesNow();
  viewer.goTo(0xC000, true);
  viewer.setCaret(0xC0FF, true);
  snap();
  snap();
  viewer.copySelection(0);
  viewer.searchText = "C0";
  viewer.runSearch();
  viewer.setView(MemoryViewer::BitmapView);
  viewer.bitmapAddress = 0xC000;
  snap();
  EXPECT_EQ(packed(), before);
  const SoftSwitches after = switchesNow();
  EXPECT_EQ(after.page2, switches.page2);
  EXPECT_EQ(after.text, switches.text);
  EXPECT_EQ(after.lcReadEnable, switches.lcReadEnable);
  EXPECT_EQ(after.lcWriteEnable, switches.lcWriteEnable);
  // The card's write enable takes two reads in a row, so a single stray read might change no more
  // than this flag.
  EXPECT_EQ(after.lcPrewrite, switches.lcPrewrite);
  EXPECT_EQ(after.an0, switches.an0);
  EXPECT_EQ(after.keyboardLatch, switches.keyboardLatch);
  // The page is still displayed; leaving the switches alone does not mean leaving its bytes blank.
  EXPECT_TRUE(viewer.byteAt(0xC054));
}

// Settings arrive before the machine is known, so the space and caret have to be kept until an
// update brings the list of spaces. The lines here also mix in values outside their ranges, a
// repeated bookmark and an unknown key, none of which may upset the rest.
TEST_F(MemoryViewerOnIIe, SettingsRestoreTheSpaceCaretAndBookmarks) {
  MemoryViewer restored{emulation, platform, debugger, navigator};
  for (const char* line : {"Columns=24", "Apple=0", "Follow=9", "BitmapWidth=0", "BitmapZoom=5", "Space=Main RAM",
                           "Caret=00C123", "Bookmark=002000", "Bookmark=000300", "Bookmark=002000", "Nonsense=1",
                           "ScreenPage2=1", "ScreenPage=9", "FollowExpression=DEEK($06)"})
    restored.readSetting(line);
  // 24 is not taken as a row width, and the grid has 16 bytes per row.
  EXPECT_EQ(restored.bytesPerRow, 16);
  EXPECT_FALSE(restored.appleText);
  // Numbers out of range are brought to the nearest limit: Follow 9 becomes 3, BitmapWidth 0
  // becomes 1 and ScreenPage 9 becomes 6.
  EXPECT_EQ(restored.follow, 3);
  EXPECT_EQ(restored.bitmap.width, 1);
  EXPECT_EQ(restored.bitmapZoom, 5);
  EXPECT_TRUE(restored.screenPage2);
  EXPECT_EQ(restored.screenPage, 6);
  // Bookmarks are kept in address order without duplicates, although $2000 was read first and
  // twice.
  EXPECT_EQ(restored.bookmarks, (std::vector<uint32_t>{0x0300, 0x2000}));
  // Following can move the view or the caret, so it is turned off before the restored position is
  // checked.
  restored.follow = MemoryViewer::FollowOff;
  restored.setMachine(tessan::test::profileOf(emulation));
  restored.update(true, 1.0);
  ASSERT_NE(restored.space(), nullptr);
  EXPECT_EQ(restored.space()->name, "Main RAM");
  EXPECT_EQ(restored.caret, 0xC123u);
  EXPECT_EQ(restored.anchor, 0xC123u);
  // A row holds 16 bytes, so $C123 lies in row $C12, which comes to the top.
  EXPECT_EQ(restored.topRow, 0xC12);

  std::string out;
  restored.writeSettings(out);
  EXPECT_NE(out.find("Space=Main RAM\n"), std::string::npos);
  EXPECT_NE(out.find("Caret=00C123\n"), std::string::npos);
  EXPECT_NE(out.find("Bookmark=000300\nBookmark=002000\n"), std::string::npos);
  EXPECT_NE(out.find("FollowExpression=DEEK($06)\n"), std::string::npos);
  // This viewer is given the settings but never a machine, so its space and caret are still
  // waiting to be applied when it writes them out again.
  MemoryViewer again{emulation, platform, debugger, navigator};
  std::string line;
  for (char c : out) {
    if (c != '\n') {
      line += c;
      continue;
    }
    again.readSetting(line.c_str());
    line.clear();
  }
  std::string second;
  again.writeSettings(second);
  EXPECT_EQ(second, out) << "a viewer that never saw the machine keeps what it read";
}

// The viewer's breakpoints, names and "Disassemble Here" are the debugger's.
TEST_F(MemoryViewerOnIIe, BreakpointsNamesAndDisassemblyGoThroughTheDebugger) {
  viewer.setCaret(0x0300, false);
  viewer.setCaret(0x0310, true);
  viewer.addBreakpoint(2, false);
  EXPECT_EQ(viewer.status, "Breakpoint added");
  // The breakpoint covers the whole selection, $0300 to $0310 with both ends included.
  ASSERT_EQ(debugger.breakpoints.items.size(), 1u);
  EXPECT_EQ(debugger.breakpoints.items[0].kind, Breakpoint::Write);
  EXPECT_EQ(debugger.breakpoints.items[0].start, 0x0300u);
  EXPECT_EQ(debugger.breakpoints.items[0].end, 0x0310u);
  viewer.addBreakpoint(2, false);
  EXPECT_EQ(viewer.status, "There is already one there");
  // A kind number outside the known ones is ignored; the list keeps its single entry.
  viewer.addBreakpoint(7, false);
  EXPECT_EQ(debugger.breakpoints.items.size(), 1u) << "no such kind";

  debugger.symbols.setLabel(0x6000, "START");
  EXPECT_EQ(viewer.resolve("START"), 0x6000u);
  // Names are looked up among the program's own symbols and the machine's well-known ones; COUT
  // was not defined by this test.
  EXPECT_EQ(viewer.resolve("COUT"), 0xFDEDu);
  ASSERT_TRUE(viewer.symbolAt(0x6000));
  EXPECT_EQ(viewer.symbolAt(0x6000)->name, "START");
  // A symbol names the bytes its extent holds, in each space; the I/O page's
  // well-known names do not name the RAM behind it.
  debugger.symbols.importSymbols("sym\tid=0,name=\"_buf\",addrsize=absolute,size=4,val=0x6010,type=lab\n");
  const auto nameAt = [this](uint32_t address) {
    const auto place = viewer.placeAt(address);
    return place ? place->name : std::string("(none)");
  };
  for (const Kind kind : {Kind::Processor, Kind::MainRam, Kind::AuxRam}) {
    SCOPED_TRACE(int(kind));
    viewer.selectSpace(spaceOf(kind));
    EXPECT_EQ(nameAt(0x6000), "START");
    // The symbol begins at $6010 and is four bytes long, so $6013 is its last byte, offset 3, and
    // $6014 lies outside it.
    EXPECT_EQ(nameAt(0x6013), "_buf+3");
    EXPECT_EQ(nameAt(0x6014), "(none)");
    EXPECT_EQ(nameAt(0xC030), kind == Kind::Processor ? "SPKR" : "(none)");
  }
  viewer.selectSpace(spaceOf(Kind::Processor));

  viewer.disassembleHere(0x0300);
  // The recording navigator stands in for the disassembly window and keeps the addresses it was
  // asked to show.
  EXPECT_EQ(navigator.shown, std::vector<uint32_t>{0x0300});
}

TEST_F(MemoryViewerOnIIe, GoToMasksAndStaysInTheSpaceThatHoldsTheAddress) {
  viewer.selectSpace(spaceOf(Kind::MainRam));
  viewer.goTo(0x1D000, true);
  // The address is cut to the 16 bits a IIe uses, $1D000 to $D000, and main RAM can show that, so
  // the space does not change.
  EXPECT_EQ(viewer.caret, 0xD000u);
  EXPECT_EQ(viewer.space()->kind, Kind::MainRam);
  viewer.goTo(0x0300, true);
  // Both jumps were made with history on, so back returns to $D000 and forward to $0300.
  viewer.back();
  EXPECT_EQ(viewer.caret, 0xD000u);
  viewer.forward();
  EXPECT_EQ(viewer.caret, 0x0300u);
  // The ROM space begins at $C000: an address below sends the viewer to the
  // processor's view.
  viewer.selectSpace(spaceOf(Kind::Rom));
  viewer.goTo(0x0400, true);
  EXPECT_EQ(viewer.space()->kind, Kind::Processor);
  EXPECT_EQ(viewer.caret, 0x0400u);
  // reveal keeps a top row with no pixel offset.
  viewer.topRow = int(viewer.rowOf(0x0400));
  viewer.pixelOffset = 0;
  viewer.reveal(0x0400);
  // A row that is already fully visible at the top must not cause any scrolling.
  EXPECT_EQ(viewer.topRow, int(viewer.rowOf(0x0400)));
}

TEST_F(MemoryViewerOnIIe, SwitchingModelForgetsButResizingDoesNot) {
  viewer.goTo(0x0300, true);
  viewer.goTo(0x0400, true);
  viewer.write(0x0400, {1}, true);
  viewer.setMachine(tessan::test::profileOf(emulation));
  // The same model set again keeps the history: both jumps are still there.
  EXPECT_EQ(viewer.backHistory.size(), 2u);
  // Another model has other spaces, so addresses, undo steps and history from the old one no
  // longer mean anything and are dropped together.
  viewer.setMachine(APPLE_II_PLUS_PROFILE);
  EXPECT_TRUE(viewer.backHistory.empty());
  EXPECT_TRUE(viewer.undoStack.empty());
  EXPECT_TRUE(viewer.spaces.empty());
  EXPECT_EQ(viewer.caret, 0u);
}

TEST_F(MemoryViewerOnIIe, ClosingTheWindowSwitchesActivityOffByAPostedClosure) {
  // activitySwitch is what the user asked for; activityOn and the MMU's trackingEnabled follow at
  // the next update.
  viewer.activitySwitch = true;
  snap();
  const auto tracking = [this] { return onMmu([](MMU& mmu) { return mmu.trackingEnabled; }); };
  EXPECT_TRUE(viewer.activityOn);
  EXPECT_TRUE(tracking());
  // Tracking has to be on while the guest runs for there to be any reads to show as heat.
  run(1);
  snap();
  EXPECT_FALSE(viewer.readHeat.empty());
  // Closing never waits for the machine: with the machine held elsewhere the
  // switch is only posted.
  std::atomic<int> step{0};
  // The holder thread writes these two plain flags and the test reads them after join, which
  // orders the accesses without atomics.
  bool heldTracking = false, waited = false;
  std::thread holder([&] {
    emulation.withMachine([&](host::MachineHost& host) {
      step = 1;
      // The holder keeps the machine locked until step becomes 2. If closing the window waited for
      // that lock, step could not advance, the wait would time out and waited would become true.
      waited = !tessan::test::eventually([&] { return step == 2; });
      // Read while the lock is still held and after the window has closed: the posted closure
      // cannot have run yet, so tracking is still on.
      heldTracking = host.emulator->mmu().trackingEnabled;
    });
  });
  while (step != 1) std::this_thread::yield();
  viewer.update(false, clock + 1);
  step = 2;
  holder.join();
  EXPECT_FALSE(waited) << "closing waited for the machine";
  EXPECT_FALSE(viewer.activityOn);
  EXPECT_TRUE(heldTracking) << "only posted";
  // Once the holder lets go, the next use of the machine finds the posted closure carried out.
  EXPECT_FALSE(tracking());
  snap();
  // Closing did not clear the user's choice, so reopening the window starts tracking again.
  EXPECT_TRUE(tracking());
}

TEST_F(MemoryViewerOnIIe, FollowingThePcScrollsAndAFollowedExpressionTakesTheCaret) {
  // The program is a jump to itself at $9000, so the program counter stays put while the view is
  // checked.
  startProgram({0x4C, 0x00, 0x90}, 0x9000);
  viewer.follow = MemoryViewer::FollowPc;
  viewer.setCaret(0x0100, false);
  snap();
  snap();
  // Following the program counter scrolls the view but leaves the caret where the user put it.
  EXPECT_EQ(viewer.caret, 0x0100u);
  EXPECT_LE(viewer.topRow, int(viewer.rowOf(0x9000)));
  // Together with the line above, this says that the row lies within the visible rows, without
  // fixing where in the window it appears.
  EXPECT_GT(viewer.topRow + viewer.visibleRows, int(viewer.rowOf(0x9000)));
  viewer.follow = MemoryViewer::FollowExpression;
  // The bracket is never closed, so the expression cannot be evaluated.
  viewer.followExpression = "PEEK(";
  const int top = viewer.topRow;
  snap();
  EXPECT_EQ(viewer.topRow, top) << "a failing expression leaves the view still";
  // A program's pointer, by the name its symbols give it.
  debugger.symbols.importSymbols("_ptr = $0006\n");
  emulation.withMachine([](host::MachineHost& host) {
    const host::MemorySpace main = host.memorySpaces().front();
    host.pokeSpace(main, 0x0006, 0x00);
    host.pokeSpace(main, 0x0007, 0x40);
  });
  // DEEK reads two bytes with the low one first: $00 at $0006 and $40 at $0007 make $4000.
  viewer.followExpression = "DEEK(_ptr)";
  snap();
  snap();
  EXPECT_LE(viewer.topRow, int(viewer.rowOf(0x4000)));
  EXPECT_GT(viewer.topRow + viewer.visibleRows, int(viewer.rowOf(0x4000)));
  // The caret goes where the expression points, and stays for a byte typed
  // there until the pointer moves.
  EXPECT_EQ(viewer.caret, 0x4000u);
  EXPECT_EQ(viewer.anchor, 0x4000u);
  // The two digits write $A5 at $4000 and move the caret to $4001. The next snapshot evaluates to
  // $4000 again, and an unchanged target must not pull the caret back in the middle of typing.
  viewer.typeNibble(0xA);
  viewer.typeNibble(0x5);
  snap();
  EXPECT_EQ(viewer.caret, 0x4001u) << "pulled back to a pointer that did not move";
  emulation.withMachine([](host::MachineHost& host) { host.pokeSpace(host.memorySpaces().front(), 0x0006, 0x80); });
  snap();
  // Changing the low byte to $80 moves the pointer to $4080, and a new target does take the caret.
  EXPECT_EQ(viewer.caret, 0x4080u);
  EXPECT_EQ(viewer.byteAt(0x4000), std::optional<uint8_t>(0xA5));
  // Followed again after another mode, the same pointer takes the caret again.
  viewer.follow = MemoryViewer::FollowOff;
  snap();
  viewer.setCaret(0x0300, false);
  viewer.follow = MemoryViewer::FollowExpression;
  snap();
  EXPECT_EQ(viewer.caret, 0x4080u);
}

// What a program keeps in memory is named where it lies: Applesoft's ranges
// only while its pointers describe its memory, and a linked program's
// segments in the spaces the processor runs it from, cut at the bank's end.
TEST_F(MemoryViewerOnIIe, RegionsNameWhatTheProgramKeeps) {
  const auto regionOf = [this](uint32_t address) -> std::string {
    const auto region = memory::regionFor(address, viewer.regions());
    return region ? region->name : "";
  };
  // Pokes 16-bit words low byte first, the order in which the 6502 keeps its pointers.
  const auto pointers = [this](std::vector<std::pair<uint16_t, uint16_t>> words) {
    emulation.withMachine([&](host::MachineHost& host) {
      const host::MemorySpace cpu = host.memorySpaces().front();
      for (const auto& [at, value] : words) {
        host.pokeSpace(cpu, at, uint8_t(value));
        host.pokeSpace(cpu, uint16_t(at + 1), uint8_t(value >> 8));
      }
    });
  };
  // The machine is paused so that the running guest cannot overwrite the zero-page pointers
  // between the pokes and the snapshots.
  emulation.withMachine([](host::MachineHost& host) { host.setPaused(true); });
  // TXTTAB, VARTAB, ARYTAB, STREND, FRETOP, MEMSIZ and PRGEND of a program
  // with two variables and an array.
  pointers({{0x67, 0x0801}, {0x69, 0x0C00}, {0x6B, 0x0C0E}, {0x6D, 0x0C80}, {0x6F, 0x9500}, {0x73, 0x9600},
            {0xAF, 0x0C00}});
  snap();
  // Each range runs up to the next pointer: variables from $0C00 to $0C0D, two entries of seven
  // bytes, then arrays from $0C0E to $0C7F. Strings run from $9500 up to the byte before $9600.
  EXPECT_EQ(regionOf(0x0C00), "Applesoft variables");
  EXPECT_EQ(regionOf(0x0C0E), "Applesoft arrays");
  EXPECT_EQ(regionOf(0x9500), "Applesoft strings");
  // Pointers that describe nothing Applesoft keeps (a program of another
  // kind uses the bytes): the fixed map stands.
  pointers({{0x69, 0x0C01}});
  snap();
  // One pointer that does not fit is enough to discard all of Applesoft's ranges; even the start
  // of the program goes back to the fixed map's name.
  EXPECT_EQ(regionOf(0x0C00), "Free");
  EXPECT_EQ(regionOf(0x0801), "Text page 2");

  viewer.debugger.importSymbols(
      "seg\tid=0,name=\"CODE\",start=0x000C00,size=0x0100,addrsize=absolute,type=ro,oname=\"p\",ooffs=0\n"
      "seg\tid=1,name=\"BSS\",start=0x00FFF0,size=0x0020,addrsize=absolute,type=bss\n");
  snap();
  EXPECT_EQ(regionOf(0x0C00), "Program");
  // The code segment is $0100 bytes long and so ends at $0CFF; the next address has the map's own
  // name again.
  EXPECT_EQ(regionOf(0x0D00), "Free");
  EXPECT_EQ(regionOf(0xFFF0), "Program data");
  // $FFF0 plus $20 bytes would run to $1000F, past the end of a 64K space, so the range stops at
  // $FFFF.
  EXPECT_EQ(regionOf(0xFFFF), "Program data") << "cut at the end of the space";
  viewer.selectSpace(spaceOf(Kind::MainRam));
  snap();
  EXPECT_EQ(regionOf(0x0C00), "Program");
  // Applesoft's pointers are read from the space shown: another space chosen
  // between two readings takes none of them.
  pointers({{0x69, 0x0C00}});
  snap();
  EXPECT_EQ(regionOf(0x9500), "Applesoft strings");
  viewer.selectSpace(spaceOf(Kind::AuxRam));
  // No snapshot is taken after the change of space. Pointers read from main RAM must not name
  // auxiliary memory in the meantime.
  EXPECT_EQ(regionOf(0x9500), "Free") << "before the auxiliary RAM's first reading";
  snap();
  EXPECT_EQ(regionOf(0x0C00), "Free") << "the auxiliary RAM holds no program the processor runs";
  EXPECT_EQ(regionOf(0x9500), "Free");
}

// A build's segments name memory while it holds that build: each code
// segment while its bytes are the build's, and none of them, the data too,
// once the segment the program starts in holds something else.
TEST_F(MemoryViewerOnIIe, ABuildsSegmentsNameMemoryOnlyWhileItHoldsTheBuild) {
  const auto regionOf = [this](uint32_t address) -> std::string {
    const auto region = memory::regionFor(address, viewer.regions());
    return region ? region->name : "";
  };
  // $220 bytes from $0C00 reach $0E1F, just enough for the code at offset 0 and the read-only data
  // at offset 512, or $0E00. The formula makes neighbouring bytes differ.
  std::vector<uint8_t> build(0x220);
  for (size_t i = 0; i < build.size(); ++i) build[i] = uint8_t(i * 7 + 3);
  const auto poke = [this](uint16_t at, uint8_t value) {
    emulation.withMachine([&](host::MachineHost& host) { host.pokeSpace(host.memorySpaces().front(), at, value); });
  };
  emulation.withMachine([](host::MachineHost& host) { host.setPaused(true); });
  for (size_t i = 0; i < build.size(); ++i) poke(uint16_t(0x0C00 + i), build[i]);
  viewer.debugger.importSymbols(
      "seg\tid=0,name=\"CODE\",start=0x000C00,size=0x0100,addrsize=absolute,type=ro,oname=\"p\",ooffs=0\n"
      "seg\tid=1,name=\"RODATA\",start=0x000E00,size=0x0020,addrsize=absolute,type=ro,oname=\"p\",ooffs=512\n"
      "seg\tid=2,name=\"BSS\",start=0x00FFF0,size=0x0010,addrsize=absolute,type=bss\n");
  // Gives the debugger the build's bytes to compare with memory. Both addresses are $0C00, so CODE
  // is the segment the program starts in.
  viewer.debugger.symbols.markProgram(0x0C00, 0x0C00, build);
  struct Case {
    const char* what;
    uint16_t changed;  // 0: nothing
    bool code, rodata;
  };
  const Case cases[] = {
      {"the build as it was loaded", 0, true, true},
      {"a byte of its read-only data changed", 0x0E10, true, false},
      {"a byte of the code it starts in changed", 0x0C80, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // XOR with $FF inverts every bit, so the poked byte is sure to differ from the build's.
    if (c.changed != 0) poke(c.changed, uint8_t(build[c.changed - 0x0C00] ^ 0xFF));
    snap();
    EXPECT_EQ(regionOf(0x0C00) == "Program", c.code) << regionOf(0x0C00);
    EXPECT_EQ(regionOf(0x0E00) == "Program", c.rodata) << regionOf(0x0E00);
    // BSS has no bytes in the build to compare, so its name stands or falls with the segment the
    // program starts in.
    EXPECT_EQ(regionOf(0xFFF0) == "Program data", c.code) << regionOf(0xFFF0);
    // The byte is put back so that the next case begins with the build intact.
    if (c.changed != 0) poke(c.changed, build[c.changed - 0x0C00]);
  }
}

// Adds a scratch folder to the IIe fixture for tests that save and load real files. The folder
// carries the process id, so test processes running side by side do not share one, and it is
// removed with its contents after each test.
class MemoryFiles : public MemoryViewerOnIIe {
 protected:
  void SetUp() override {
    // A skip in the base ends only the base's SetUp, so the folder is still created below;
    // TearDown runs all the same and removes it.
    MemoryViewerOnIIe::SetUp();
    folder = fs::temp_directory_path() / ("tessan-memory-" + std::to_string(::getpid()));
    fs::create_directories(folder);
  }
  void TearDown() override { fs::remove_all(folder); }
  // Writes size copies of one value and returns the path. The unnamed stream is closed at the end
  // of its statement, so the file is complete before anyone opens it; size 0 makes an empty file.
  std::string file(const std::string& name, size_t size, uint8_t value) {
    const fs::path path = folder / name;
    std::ofstream(path, std::ios::binary) << std::string(size, char(value));
    return path.string();
  }
  fs::path folder;
};

TEST_F(MemoryFiles, SavingASelectionWritesItsBytes) {
  std::string offered;
  // Stands in for the system's save dialog: it notes the name offered and answers at once with a
  // path in the scratch folder, so the save has finished when saveSelection returns.
  platform.savePanel = [&](const std::string&, const std::string& name, const std::vector<std::string>& extensions,
                           std::function<void(const std::string&)> done) {
    offered = name;
    EXPECT_EQ(extensions, std::vector<std::string>{"bin"});
    done((folder / name).string());
  };
  viewer.selectSpace(spaceOf(Kind::MainRam));
  viewer.write(0x0800, std::vector<uint8_t>(256, 0x3C), false);
  viewer.setCaret(0x08FF, false);
  viewer.setCaret(0x0800, true);
  viewer.saveSelection();
  // The name takes the lower end of the selection, $0800, although the selection was made from
  // $08FF downwards.
  EXPECT_EQ(offered, "memory-0800.bin");
  const auto bytes = tessan::test::readBytes(folder / offered);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, std::vector<uint8_t>(256, 0x3C));
  EXPECT_EQ(viewer.status, "Saved 256 bytes");
}

TEST_F(MemoryFiles, LoadingProposesTheNamedAddressAndSelectsTheBytes) {
  viewer.selectSpace(spaceOf(Kind::MainRam));
  // The caret is away from $2000, so the proposed address can only have come from the file name.
  viewer.setCaret(0x1234, false);
  ASSERT_TRUE(viewer.stageFile(file("GAME#062000", 300, 0x5E)));
  EXPECT_EQ(viewer.loadAddressText, "2000");
  EXPECT_EQ(viewer.stagedName, "GAME#062000");
  ASSERT_TRUE(viewer.loadStaged(viewer.loadAddressText));
  EXPECT_EQ(ram(0x2000, false), 0x5E);
  // 300 bytes are $12C, so the last one goes to $2000 + $12B = $212B, which is also where the
  // caret ends up.
  EXPECT_EQ(ram(0x212B, false), 0x5E);
  EXPECT_EQ(viewer.anchor, 0x2000u);
  EXPECT_EQ(viewer.caret, 0x212Bu);
  EXPECT_EQ(viewer.status, "Loaded 300 bytes at $2000");
  EXPECT_TRUE(viewer.stagedBytes.empty());
  ASSERT_TRUE(viewer.stageFile(file("NOTES#06ZZZZ", 4, 1)));
  // ZZZZ is no hex address, so the proposal falls back to the caret, left at $212B by the load
  // before.
  EXPECT_EQ(viewer.loadAddressText, "212B");
}

TEST_F(MemoryFiles, WhatFitsIsLoadedAndAFileWithNothingInItIsRefused) {
  viewer.selectSpace(spaceOf(Kind::MainRam));
  // $FF00 is given another value first, so finding $22 there later proves that the load wrote it.
  onMmu([](MMU& mmu) { mmu.pokeLanguageCardBank(0xFF00, 0x11, false, true); });
  // 300 bytes at $FF00: the 256 up to the end of the space are loaded.
  ASSERT_TRUE(viewer.stageFile(file("big.bin", 300, 0x22)));
  EXPECT_TRUE(viewer.loadStaged("FF00"));
  EXPECT_EQ(viewer.status, "Loaded 256 bytes at $FF00");
  EXPECT_EQ(cardBank(0xFF00, false, true), 0x22);
  EXPECT_EQ(cardBank(0xFFFF, false, true), 0x22);
  EXPECT_EQ(viewer.anchor, 0xFF00u);
  EXPECT_EQ(viewer.caret, 0xFFFFu);
  EXPECT_TRUE(viewer.stagedBytes.empty());
  // A file larger than any space is read and cut the same way.
  ASSERT_TRUE(viewer.stageFile(file("huge.bin", 65537, 0x33)));
  // Staging keeps the whole file, one byte more than 64K; it is cut when loaded, once the address
  // is known. From $8000 to $FFFF there is room for 32768 bytes.
  EXPECT_EQ(viewer.stagedBytes.size(), 65537u);
  EXPECT_TRUE(viewer.loadStaged("8000"));
  EXPECT_EQ(viewer.status, "Loaded 32768 bytes at $8000");
  EXPECT_EQ(ram(0x8000, false), 0x33);
  // An empty file is refused with the same message as one that does not exist.
  EXPECT_FALSE(viewer.stageFile(file("empty.bin", 0, 0)));
  EXPECT_EQ(viewer.status, "Could not read the file");
  EXPECT_FALSE(viewer.stageFile((folder / "missing.bin").string()));
  EXPECT_EQ(viewer.status, "Could not read the file");
}

}  // namespace
}  // namespace k7m::native

namespace k7m::native {
namespace {

// The IIgs: one space per bank, bank $E1 laid out as super hi-res, and its
// pixels shown by the screen view.
TEST(MemoryViewerOnIIgs, BanksShadowedPagesAndSuperHiRes) {
  if (!isMachineRunnable(MachineId::AppleIIgs))
    GTEST_SKIP() << "missing firmware: " << tessan::test::romPath("apple2gs-rom01.rom").string();
  Emulation emulation;
  Platform platform;
  ASSERT_TRUE(emulation.setMachine(MachineId::AppleIIgs)) << tessan::test::switchNoticeOf(emulation);
  ASSERT_TRUE(emulation.withMachine([](host::MachineHost& host) { return host.hasMachine(); }));
  Breakpoints breakpoints;
  CpuDebugger debugger{emulation, platform, breakpoints};
  RecordingNavigator navigator;
  MemoryViewer viewer{emulation, platform, debugger, navigator};
  viewer.setMachine(tessan::test::profileOf(emulation));
  viewer.update(true, 1.0);
  ASSERT_FALSE(viewer.spaces.empty());
  bool e0 = false, e1 = false, rom = false;
  for (const host::MemorySpace& s : viewer.spaces) {
    EXPECT_TRUE(s.code);
    EXPECT_EQ(s.size, 65536u);
    e0 |= s.base == 0xE00000;
    e1 |= s.base == 0xE10000;
    // The ROM flag asks for bank $FF and for read-only together; a writable bank there would not
    // count.
    rom |= s.base == 0xFF0000 && !s.writable;
  }
  EXPECT_TRUE(e0 && e1 && rom);
  // The jump has to select bank $E1's own space, since a space here holds one bank of 64K.
  viewer.goTo(0xE12000, true);
  ASSERT_TRUE(viewer.inSpace(0xE12000));
  EXPECT_EQ(viewer.formatAddress(viewer.caret), "E1/2000");
  EXPECT_STREQ(memory::regionFor(viewer.caret, viewer.regions())->name, "Super Hi-Res pixels");
  ASSERT_TRUE(viewer.write(0xE12000, {0x12, 0x34}, true));
  viewer.update(true, 2.0);
  EXPECT_EQ(viewer.byteAt(0xE12001), 0x34);
  // Bank $00 text page writes are shadowed into bank $E0.
  viewer.goTo(0x000400, true);
  ASSERT_TRUE(viewer.write(0x000400, {0xC1}, true));
  viewer.goTo(0xE00400, true);
  // The byte was written at $00/0400 and is read back at $E0/0400, so the viewer's write passed
  // through the shadowing and not just into bank $00.
  EXPECT_EQ(viewer.read(0xE00400, 1), std::vector<uint8_t>{0xC1});
  // The screen view renders super hi-res and maps its first pixel to $E1/2000.
  viewer.setView(MemoryViewer::ScreenView);
  viewer.screenPage = 6;
  viewer.update(true, 3.0);
  // Super hi-res is measured as 640 by 200, and screen positions are mapped on that grid.
  EXPECT_EQ(viewer.pageWidth, 640);
  EXPECT_EQ(viewer.pageHeight, 200);
  const auto cell = viewer.screenCellAt(0, 0);
  ASSERT_TRUE(cell);
  viewer.goToScreenCell(*cell);
  // The top left pixel belongs to the first pixel byte, and going to its cell takes the caret
  // there.
  EXPECT_EQ(viewer.caret, 0xE12000u);
}

// Bank $00 follows the Mega II's memory switches, which the banking card
// shows; the page-$01 stack is bank $00's alone.
TEST(MemoryViewerOnIIgs, BankZeroSwitchesAndItsStack) {
  if (!isMachineRunnable(MachineId::AppleIIgs))
    GTEST_SKIP() << "missing firmware: " << tessan::test::romPath("apple2gs-rom01.rom").string();
  Emulation emulation;
  Platform platform;
  ASSERT_TRUE(emulation.setMachine(MachineId::AppleIIgs)) << tessan::test::switchNoticeOf(emulation);
  Breakpoints breakpoints;
  CpuDebugger debugger{emulation, platform, breakpoints};
  RecordingNavigator navigator;
  MemoryViewer viewer{emulation, platform, debugger, navigator};
  viewer.setMachine(tessan::test::profileOf(emulation));
  emulation.withMachine([](host::MachineHost& host) {
    host.iigs->memory->write(0xE0C005, 0);  // RAMWRT
    // The stack grows downwards and the pointer names the next free byte, so with $01EF the used
    // part begins at $01F0.
    host.iigs->cpu->setSP(0x01EF);
  });
  viewer.update(true, 1.0);
  ASSERT_TRUE(viewer.snapshot.switchesValid);
  EXPECT_TRUE(viewer.snapshot.switches.ramWrt);
  EXPECT_FALSE(viewer.snapshot.switches.ramRd);
  // The checks on page $01 below hold for emulation mode, so the mode is confirmed first.
  ASSERT_TRUE(emulation.withMachine([](host::MachineHost& host) { return host.iigs->cpu->emulation; }));
  EXPECT_TRUE(viewer.onUsedStack(0x0001F0));
  EXPECT_FALSE(viewer.onUsedStack(0x0001EF));
  for (uint32_t bank : {0x01u, 0xE0u, 0xE1u}) EXPECT_FALSE(viewer.onUsedStack(bank << 16 | 0x01F0)) << bank;
  // In native mode the stack may be anywhere in bank $00.
  emulation.withMachine([](host::MachineHost& host) { host.iigs->cpu->setEmulation(false); });
  // The processor's mode reaches the viewer with a snapshot, so a new one is needed before the
  // stack is asked about again.
  viewer.update(true, 2.0);
  EXPECT_FALSE(viewer.onUsedStack(0x0001F0));
}

}  // namespace
}  // namespace k7m::native
