// The BASIC window's logic without a machine: breakpoints and rules, the
// settings lines, automatic line numbers, formatting and renumbering, files,
// and the small models behind the drawing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/basic/basic_format.h"
#include "app/basic/basic_tokenizer.h"
#include "app/basic/window/basic_window.h"
#include "app/basic/window/basic_window_model.h"
#include "app/platform/platform.h"
#include "app/screen/screen_renderer.h"
#include "host/emulation.h"

namespace {

using k7m::native::BasicWindow;
using k7m::native::CodeEditor;
namespace basicwin = k7m::native::basicwin;

class BasicWindowLogic : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_unique<BasicWindow>(emulation, platform);
    window->clock = [this] { return time; };
    window->settingsChanged = [this] { ++settingsMarks; };
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (const auto& b : window->breakpoints) out.push_back(window->entryLabel(b));
    return out;
  }
  void setText(const std::string& text) {
    window->editor.setText(text);
    window->formattedVersion = window->editor.version;
  }

  k7m::native::Emulation emulation;
  k7m::native::Platform platform;
  std::unique_ptr<BasicWindow> window;
  double time = 50.0;
  int settingsMarks = 0;
};

TEST_F(BasicWindowLogic, TogglingBreakpoints) {
  // A gutter click on a line with statement breakpoints removes them all.
  window->toggleBreakpoint(20, 0);
  window->toggleBreakpoint(20, 2);
  window->toggleBreakpoint(20, -1);
  EXPECT_TRUE(window->breakpoints.empty());

  // A statement breakpoint beside a whole-line one; sorted by line, statement.
  window->toggleBreakpoint(30, -1);
  window->toggleBreakpoint(20, -1);
  window->toggleBreakpoint(20, 1);
  EXPECT_EQ(entries(), (std::vector<std::string>{"Line 20", "Line 20 : 1", "Line 30"}));
  EXPECT_TRUE(window->lineHasBreakpoint(20));
  EXPECT_NE(window->breakpointAt(20, 1), nullptr);
  window->toggleBreakpoint(20, 1);
  EXPECT_EQ(entries(), (std::vector<std::string>{"Line 20", "Line 30"}));
  EXPECT_EQ(window->hitIndex, -2);
  EXPECT_GT(settingsMarks, 0);
}

TEST_F(BasicWindowLogic, LineEntryAddsButNeverRemoves) {
  struct Case {
    const char* text;
    bool error;
    std::vector<std::string> after;
  };
  const Case cases[] = {
      {"30:-1", true, {}},
      {"64000", true, {}},
      {"20:200", true, {}},  // the machine counts statements in a signed byte
      {"abc", true, {}},
      {"30", false, {"Line 30"}},
      {"30", false, {"Line 30"}},
      {"10:2", false, {"Line 10 : 2", "Line 30"}},
  };
  for (const Case& c : cases) {
    std::snprintf(window->newLineInput, sizeof window->newLineInput, "%s", c.text);
    window->newLineError = false;
    window->addFromLineEntry();
    EXPECT_EQ(window->newLineError, c.error) << c.text;
    EXPECT_EQ(entries(), c.after) << c.text;
    EXPECT_EQ(std::string(window->newLineInput).empty(), !c.error) << c.text;
  }
}

TEST_F(BasicWindowLogic, RulesTakeFreshIdsAndGoFirst) {
  window->toggleBreakpoint(10, -1);
  for (const char* condition : {"A==1", "B==2"}) {
    window->ruleTarget = -1;
    window->applyRuleResult(condition);
  }
  ASSERT_EQ(window->breakpoints.size(), 3u);
  EXPECT_EQ(window->breakpoints[0].statement, 1);
  EXPECT_EQ(window->breakpoints[1].statement, 0);
  // Removing rule 0 and making another gives id 2.
  window->removeEntry(1);
  window->ruleTarget = -1;
  window->applyRuleResult("C==3");
  EXPECT_EQ(window->breakpoints[0].statement, 2);
  EXPECT_EQ(window->breakpoints[0].condition, "C==3");
  // An empty new rule is not made; an empty text on an entry removes its condition.
  window->ruleTarget = -1;
  window->applyRuleResult("");
  EXPECT_EQ(window->breakpoints.size(), 3u);
  // Hits counted under another condition go with it; the same one kept
  // keeps them.
  window->breakpoints[2].hits = 4;
  window->ruleTarget = 2;
  window->applyRuleResult("X>1");
  EXPECT_EQ(window->breakpoints[2].condition, "X>1");
  EXPECT_EQ(window->breakpoints[2].hits, 0u);
  window->breakpoints[2].hits = 2;
  window->ruleTarget = 2;
  window->applyRuleResult("X>1");
  EXPECT_EQ(window->breakpoints[2].hits, 2u);
  // A rule reads as the rule builder describes it; text the builder cannot
  // show as rules stays as it was typed.
  EXPECT_EQ(window->entryLabel(window->breakpoints[0]), "flag C == 3");
  EXPECT_EQ(window->entryLabel(BasicWindow::Breakpoint{-1, 6, true, "BV(73,0)==50", 0}), "I == 50");
  EXPECT_EQ(window->entryLabel(BasicWindow::Breakpoint{-1, 7, true, "A==1 && PEEK($00)>$10", 0}),
            "A == 1 and PEEK($0000) > $10");
  EXPECT_EQ(window->entryLabel(BasicWindow::Breakpoint{-1, 8, true, "A==(1", 0}), "A==(1");
  EXPECT_EQ(window->entryLabel(BasicWindow::Breakpoint{-1, 5, true, "", 0}), "Rule");
  EXPECT_EQ(window->ruleTarget, -2);
}

TEST_F(BasicWindowLogic, SettingsLinesRoundTrip) {
  setText("10 PRINT \"A\"\n20 GOTO 10");
  window->restored = true;
  window->trace = false;
  window->heat = true;
  window->sidebarWidth = 333;
  window->filePath = "/tmp/x.bas";
  window->toggleBreakpoint(20, 1);
  window->breakpoints[0].condition = "A==3";
  window->breakpoints[0].hits = 9;
  window->ruleTarget = -1;
  window->applyRuleResult("PEEK($00)==$42");
  std::string out;
  window->writeSettings(out);
  EXPECT_EQ(out,
            "Trace=0\nHeat=1\nSidebar=333\nBreakpointsHeight=200\nFile=/tmp/x.bas\n"
            "Breakpoint=-1\t0\t1\tPEEK($00)==$42\nBreakpoint=20\t1\t1\tA==3\n"
            "Text=10 PRINT \"A\"\nText=20 GOTO 10\n");

  BasicWindow copy(emulation, platform);
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    copy.readSetting(out.substr(start, end - start).c_str());
    start = end + 1;
  }
  // Before the first update the saved lines are written back unchanged.
  std::string again;
  copy.writeSettings(again);
  EXPECT_EQ(again, out);
  copy.update(false);
  EXPECT_EQ(copy.editor.text(), "10 PRINT \"A\"\n20 GOTO 10");
  EXPECT_FALSE(copy.trace);
  EXPECT_TRUE(copy.heat);
  ASSERT_EQ(copy.breakpoints.size(), 2u);
  EXPECT_EQ(copy.breakpoints[1].hits, 0u) << "hit counts are not kept";
}

TEST_F(BasicWindowLogic, SettingsBreakpointsTheMachineCannotHoldAreDropped) {
  window->readSetting("Breakpoint=10\t-1\t0\t");
  ASSERT_EQ(window->breakpoints.size(), 1u);
  EXPECT_EQ(window->breakpoints[0].line, 10);
  EXPECT_EQ(window->breakpoints[0].statement, -1);
  EXPECT_FALSE(window->breakpoints[0].enabled);
  EXPECT_TRUE(window->breakpoints[0].condition.empty());
  for (const char* line : {"Breakpoint=70000\t-1\t1\t", "Breakpoint=10\t300\t1\t", "Breakpoint=-5\t0\t1\tA==1",
                           "Breakpoint=-1\t-1\t1\tA==1", "Breakpoint=10\t1", "Breakpoint="})
    window->readSetting(line);
  EXPECT_EQ(window->breakpoints.size(), 1u);
}

TEST_F(BasicWindowLogic, ReturnNumbersTheNewLine) {
  struct Case {
    const char* text;
    CodeEditor::Position caret;
    int number;
    std::string newLine;
    int caretColumn;
  };
  const Case cases[] = {
      {"10 PRINT\n20 END", {0, 8}, 15, "15 ", 3},
      {"10 PRINT\n15 HOME\n20 END", {0, 8}, 12, "12 ", 3},
      {"10 PRINT\n11 HOME\n20 END", {0, 8}, 12, "12 ", 3},
      {"10 PRINT\n11 HOME", {0, 8}, 20, "20 ", 3},
      {"10 A = 1: B = 2", {0, 10}, 20, "20 B = 2", 3},
  };
  for (const Case& c : cases) {
    setText(c.text);
    window->editor.setCaret(c.caret, false);
    EXPECT_TRUE(window->onKey(ImGuiKey_Enter, false)) << c.text;
    const int row = window->textLineFor(c.number);
    ASSERT_GE(row, 0) << c.text << " -> " << window->editor.text();
    EXPECT_EQ(window->editor.lines[static_cast<std::size_t>(row)].rfind(c.newLine, 0), 0u)
        << window->editor.lines[static_cast<std::size_t>(row)];
    EXPECT_EQ(window->editor.caret.line, row) << c.text;
    const int expectedColumn = c.newLine.size() > 3 ? c.caretColumn
                                                    : static_cast<int>(window->editor.lines[static_cast<std::size_t>(row)].size());
    EXPECT_EQ(window->editor.caret.column, expectedColumn) << c.text;
    EXPECT_EQ(window->formattedVersion, window->editor.version);
  }
  EXPECT_FALSE(window->onKey(ImGuiKey_Enter, true)) << "Shift-Return is the editor's";
}

// A number typed over the automatic one of a line split at the caret takes
// its place, and the caret stays where the typing goes on: after the typed
// digits, before the text the line kept.
TEST_F(BasicWindowLogic, ANumberTypedOverTheAutomaticOneKeepsTheCaretBeforeTheText) {
  setText("10 A = 1: B = 2");
  window->editor.setCaret({0, 10}, false);
  ASSERT_TRUE(window->onKey(ImGuiKey_Enter, false));
  ASSERT_EQ(window->editor.lines[1], "20 B = 2");
  ASSERT_EQ(window->editor.caret.column, 3);
  for (const char* typed : {"1", "5", " "}) {
    window->editor.insert(typed);
    window->onTyped(typed);
  }
  EXPECT_EQ(window->editor.lines[1], "15 B = 2");
  EXPECT_EQ(window->editor.caret.line, 1);
  EXPECT_EQ(window->editor.caret.column, 3);
}

TEST_F(BasicWindowLogic, LineNumbersPastTheLastAreRefusedAsTyped) {
  EXPECT_TRUE(window->acceptTypedLine("63999 END"));
  EXPECT_TRUE(window->messageText.empty());
  EXPECT_FALSE(window->acceptTypedLine("639990 END"));
  EXPECT_EQ(window->messageText, "Applesoft line numbers go from 0 to 63999");
  EXPECT_TRUE(window->messageIsError);
}

TEST_F(BasicWindowLogic, CompletionKeys) {
  setText("10 PR");
  window->editor.setCaret({0, 5}, false);
  window->updateCompletions();
  ASSERT_TRUE(window->completionOpen);
  EXPECT_EQ(window->completionFrom, 3);
  EXPECT_EQ(window->completionTo, 5);
  const int count = static_cast<int>(window->completions.size());
  EXPECT_TRUE(window->onKey(ImGuiKey_UpArrow, false));
  EXPECT_EQ(window->completionSelected, count - 1);
  EXPECT_TRUE(window->onKey(ImGuiKey_DownArrow, false));
  EXPECT_EQ(window->completionSelected, 0);
  const std::string chosen = window->completions[0].text;
  EXPECT_TRUE(window->onKey(ImGuiKey_Tab, false));
  EXPECT_FALSE(window->completionOpen);
  EXPECT_EQ(window->editor.lines[0], "10 " + chosen);
  setText("10 PR");
  window->editor.setCaret({0, 5}, false);
  window->updateCompletions();
  EXPECT_TRUE(window->onKey(ImGuiKey_Escape, false)) << "Escape closes and does not reach the editor";
  EXPECT_FALSE(window->completionOpen);
  EXPECT_FALSE(window->onKey(ImGuiKey_Escape, false));

  // A word typed out in full, in either case: Return ends the line rather
  // than completing the word to itself, so what is typed next goes on a new
  // line. Tab still completes.
  for (const char* word : {"PRINT", "print"}) {
    setText(std::string("10 ") + word);
    window->editor.setCaret({0, 8}, false);
    window->updateCompletions();
    ASSERT_TRUE(window->completionOpen);
    ASSERT_EQ(window->completions[0].text, "PRINT");
    EXPECT_TRUE(window->onKey(ImGuiKey_Enter, false));
    EXPECT_FALSE(window->completionOpen);
    ASSERT_EQ(window->editor.lines.size(), 2u) << word;
    EXPECT_EQ(window->editor.lines[1].substr(0, 3), "20 ");
    EXPECT_EQ(window->editor.caret.line, 1);
  }
  setText("10 PRIN");
  window->editor.setCaret({0, 7}, false);
  window->updateCompletions();
  ASSERT_EQ(window->completions[0].text, "PRINT");
  EXPECT_TRUE(window->onKey(ImGuiKey_Enter, false));
  EXPECT_EQ(window->editor.text(), "10 PRINT");
}

// Text that is not UTF-8 reaches the editor in the notation: a Latin-1 e
// with an acute accent stays visible as {chr:233}, and is never written as
// the keyword token of the same value (RIGHT$).
TEST_F(BasicWindowLogic, BytesThatAreNotUtf8ArriveInTheNotation) {
  window->openText("/nowhere/cafe.bas", "10 PRINT \"CAF\xE9\"\n20 A\xE9 = 1\n");
  EXPECT_EQ(window->editor.lines[0], "10 PRINT \"CAF{chr:233}\"");
  EXPECT_EQ(window->editor.lines[1], "20 A{chr:233} = 1");
  const k7m::BasicProgramImage image = k7m::tokenizeBasicProgram(window->editor.text().c_str(), 0x0801);
  EXPECT_EQ(std::count(image.bytes.begin(), image.bytes.end(), std::uint8_t{0xE9}), 0);
}

TEST_F(BasicWindowLogic, ErrorMarkerFollowsItsLine) {
  setText("30 PRINT 1 / 0\n10 HOME");
  window->error = BasicWindow::Error{30, -1, "DIVISION BY ZERO", "30 PRINT 1 / 0"};
  window->formatNow(true);
  ASSERT_TRUE(window->error.has_value());
  EXPECT_EQ(window->textLineFor(30), 1) << window->editor.text();
  // The line's text changed by formatting only: the marker stays on its number.
  EXPECT_EQ(window->error->line, 30);

  window->renumberNow();
  EXPECT_EQ(window->editor.text(), "10 HOME\n20 PRINT 1 / 0");
  ASSERT_TRUE(window->error.has_value());
  EXPECT_EQ(window->error->line, 20);
  EXPECT_EQ(window->error->lineText, "20 PRINT 1 / 0");

  // Typing on the error's line removes the marker.
  window->editor.setCaret({1, 3}, false);
  window->onTyped(" ");
  EXPECT_FALSE(window->error.has_value());
}

TEST_F(BasicWindowLogic, RenumberMovesBreakpointsNotRules) {
  setText("5 HOME\n35 GOTO 5");
  window->toggleBreakpoint(35, -1);
  window->ruleTarget = -1;
  window->applyRuleResult("A==1");
  window->renumberNow();
  EXPECT_EQ(window->editor.text(), "10 HOME\n20 GOTO 10");
  EXPECT_EQ(entries(), (std::vector<std::string>{"A == 1", "Line 20"}));
  EXPECT_EQ(window->breakpoints[0].statement, 0);
  EXPECT_EQ(window->messageText, "Renumbered 2 lines from 10 by 10");
  // A line without a number is kept, and the message says so.
  setText("10 HOME\nPRINT\n20 END");
  window->renumberNow();
  EXPECT_EQ(window->editor.text(), "PRINT\n10 HOME\n20 END");
  EXPECT_EQ(window->messageText, "Renumbered 2 lines from 10 by 10; 1 line without a number was kept at the top");
}

// 6,400 lines at step 10 would end at 64000: Renum leaves the program alone
// and says why, instead of reporting success for lines that cannot be stored.
TEST_F(BasicWindowLogic, RenumberThatWouldPass63999ChangesNothing) {
  std::string text;
  for (int i = 1; i <= 6400; ++i) text += std::to_string(i) + " PRINT " + std::to_string(i) + (i < 6400 ? "\n" : "");
  setText(text);
  window->toggleBreakpoint(6400, -1);
  const std::string before = window->editor.text();
  window->renumberNow();
  EXPECT_EQ(window->editor.text(), before);
  EXPECT_EQ(window->breakpoints[0].line, 6400);
  EXPECT_TRUE(window->messageIsError);
  EXPECT_EQ(window->messageText,
            "Renumbering 6400 lines from 10 by 10 would pass 63999, the largest line number; the program is unchanged");
}

TEST_F(BasicWindowLogic, AutomaticFormatWhenTheCaretLeavesAnEditedLine) {
  setText("10 print 1\n20 end");
  window->editor.focused = true;
  window->editor.setCaret({0, 3}, false);
  window->afterEditorDraw(false);  // first frame with focus: nothing to compare with
  window->editor.replaceOnLine(3, 3, "x=2:");
  window->afterEditorDraw(false);
  EXPECT_EQ(window->editor.lines[0], "10 x=2:print 1") << "still on the line: left alone";
  window->editor.setCaret({1, 0}, false);
  window->afterEditorDraw(false);
  EXPECT_EQ(window->editor.lines[0], k7m::native::basic::format("10 x=2:print 1"));
  EXPECT_NE(window->editor.lines[0], "10 x=2:print 1");
  EXPECT_EQ(window->formattedVersion, window->editor.version);
}

TEST_F(BasicWindowLogic, FilesSaveOpenAndDirtiness) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "tessan_basic_window_test";
  std::filesystem::create_directories(folder);
  const std::string path = (folder / "program.bas").string();

  setText("10 PRINT \"SAVED\"");
  ASSERT_TRUE(window->saveTo(path));
  EXPECT_EQ(window->messageText, "Saved");
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, "10 PRINT \"SAVED\"\n");
  EXPECT_FALSE(window->editorDirty());

  // Opening while the editor equals the file opens at once; the final line
  // feed that saving added does not become an empty line.
  window->openFile(path);
  EXPECT_FALSE(window->confirmOpen);
  EXPECT_EQ(window->editor.text(), "10 PRINT \"SAVED\"");

  // After an unsaved edit it asks, and the text waits.
  window->editor.replaceOnLine(0, 0, "5 HOME\n");
  setText("5 HOME\n10 PRINT \"SAVED\"");
  window->openFile(path);
  EXPECT_TRUE(window->confirmOpen);
  EXPECT_EQ(window->pendingText, bytes);

  EXPECT_FALSE(window->saveTo((folder / "missing" / "x.bas").string()));
  EXPECT_EQ(window->messageText, "Could not write the file");
  EXPECT_TRUE(window->messageIsError);
  window->openFile((folder / "nothing.bas").string());
  EXPECT_EQ(window->messageText, "Could not read the file");

  window->newProgram();
  EXPECT_TRUE(window->editorEmpty());
  EXPECT_TRUE(window->filePath.empty());
  EXPECT_FALSE(window->editorDirty());
  std::filesystem::remove_all(folder);
}

TEST_F(BasicWindowLogic, CommandsNeedAPoweredMachineAtThePrompt) {
  setText("10 PRINT 1");
  EXPECT_FALSE(window->write());
  EXPECT_EQ(window->messageText, "The machine is off");
  window->snapshot.powered = true;
  EXPECT_FALSE(window->write());
  EXPECT_EQ(window->messageText, "The machine must be at the ] prompt to write a program");
  EXPECT_FALSE(window->read());
  EXPECT_EQ(window->messageText, "The machine must be at the ] prompt to read a program");
  window->run();
  EXPECT_EQ(window->messageText, "The machine must be at the ] prompt to run a program");
  window->snapshot.atPrompt = true;
  setText("10 PRINT 1\n20 GOTO 10\n30 HOME\n40 END\n70000 END");
  EXPECT_FALSE(window->write());
  EXPECT_EQ(window->messageText.rfind("Line 5 is numbered past 63999", 0), 0u) << window->messageText;
  EXPECT_EQ(window->editor.caret.line, 4);
  // Without a machine built, nothing is written.
  setText("10 PRINT 1");
  EXPECT_FALSE(window->write());
  EXPECT_EQ(window->messageText, "The machine is off");
}

TEST(BasicWindowModel, SyncBadge) {
  struct Case {
    bool empty;
    std::optional<std::string> memory;
    std::uint32_t hashNow;
    basicwin::SyncState state;
  };
  const Case cases[] = {
      {true, "10 END", 0, basicwin::SyncState::Empty},
      {false, std::nullopt, 0, basicwin::SyncState::NotInMemory},
      {false, "10 HOME", 7, basicwin::SyncState::Edited},
      {false, "10 END", 8, basicwin::SyncState::MemoryChanged},
      {false, "10 END", 7, basicwin::SyncState::InMemory},
      {false, "10 END", 0, basicwin::SyncState::InMemory},
  };
  for (const Case& c : cases)
    EXPECT_EQ(basicwin::syncState({c.empty, c.memory, "10 END", 7, c.hashNow}), c.state) << static_cast<int>(c.state);
  EXPECT_STREQ(basicwin::syncLabel(basicwin::SyncState::MemoryChanged), "Memory changed");
}

TEST(BasicWindowModel, HeatRamp) {
  struct Case {
    float v;
    int r, g, b;
  };
  const Case cases[] = {{0.0f, 0, 100, 200}, {0.25f, 0, 180, 180}, {0.5f, 0, 180, 80},
                        {0.75f, 200, 200, 0},  {1.0f, 220, 60, 40},  {0.125f, 0, 140, 190}};
  for (const Case& c : cases) {
    const basicwin::Rgb rgb = basicwin::heatColour(c.v);
    EXPECT_EQ(rgb.r, c.r) << c.v;
    EXPECT_EQ(rgb.g, c.g) << c.v;
    EXPECT_EQ(rgb.b, c.b) << c.v;
  }
}

TEST(BasicWindowModel, ValueTextsAndLineCounts) {
  EXPECT_EQ(basicwin::valueText(k7m::BasicVarType::String, 0, 0, "A\x07", true), "\"A{ctrl-g}\"");
  EXPECT_EQ(basicwin::valueText(k7m::BasicVarType::String, 0, 0, "A\x07", false), "A\x07");
  EXPECT_EQ(basicwin::valueText(k7m::BasicVarType::Integer, -3, 0, "", true), "-3");
  // The status bar counts what a write would put into memory: not a blank
  // line, a line without a number, a bare number (the new line Return
  // leaves at the end) or a number given twice.
  EXPECT_EQ(basicwin::countLines("10 A\n   \n\n20 B\nHOME\n30 \n20 C"), 2);
  EXPECT_EQ(basicwin::countLines(""), 0);
}

}  // namespace
