/*
 * Tests the code editor's text model without drawing a frame: cleaning of inserted text, insertion
 * and erasing, selection, undo history and word movement. Tests set the text and caret, call one
 * editing method after another and compare lines, caret and the undo and redo stacks. Positions
 * are line and column, both from 0, and a selection runs between the anchor and the caret in
 * either direction.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/basic/basic_text.h"
#include "app/basic/editor/code_editor.h"

namespace {

using k7m::native::cleaned;
using k7m::native::CodeEditor;
using Pos = CodeEditor::Position;

// The undo history reads Dear ImGui's clock; a bare context supplies it.
class EditorModel : public ::testing::Test {
 protected:
  void SetUp() override { context = ImGui::CreateContext(); }
  void TearDown() override { ImGui::DestroyContext(context); }
  // No frame runs here, so the clock moves only when a test sets it; otherwise all edits happen at
  // the same moment.
  void at(double seconds) { context->Time = seconds; }
  ImGuiContext* context = nullptr;
  // Built before SetUp creates the context and destroyed after TearDown has removed it, so its
  // constructor and destructor must not need Dear ImGui.
  CodeEditor editor;
};

TEST(EditorCleaning, Table) {
  struct Case {
    // A std::string, not a C string, so that the row with a zero byte keeps all three bytes;
    // cleaning ends the text at that byte.
    std::string in;
    std::string out;
  };
  const auto control = [](std::uint8_t b) { return k7m::native::basic::byteText(b); };
  const Case cases[] = {
      {"X\rY\r\nZ", "X\nY\nZ"},
      {"A\tB", "A  B"},
      {"\xE2\x80\x9CQ\xE2\x80\x9D \xE2\x80\x98s\xE2\x80\x99", "\"Q\" 's'"},
      {"A\xC2\xA0"
       "B",
       "A B"},
      {"caf\xC3\xA9!", "caf!"},  // well-formed but not representable: dropped
      {"\x07", "{ctrl-g}"},
      {"\x7F", "{del}"},
      // Bytes that are not UTF-8 (Latin-1, stray or cut-short sequences) are
      // written in the notation one by one, and the bytes after them stay.
      {"\"CAF\xE9\"\r\n20", "\"CAF{chr:233}\"\n20"},
      {"\xC3(", "{chr:195}("},
      {"\xE2\x80", "{chr:226}{chr:128}"},
      {"\xF0\x9F\x98", "{chr:240}{chr:159}{chr:152}"},
      {"\xC0\xAF", "{chr:192}{chr:175}"},                  // overlong form
      {"\xED\xA0\x80", "{chr:237}{chr:160}{chr:128}"},  // a surrogate
      {"\xF0\x9F\x98\x80X", "X"},
      {"\x80\xBF\xFF", "{chr:128}{chr:191}{chr:255}"},
      {std::string("A\0B", 3), "A"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleaned(c.in, control), c.out) << c.in;
  // Without a converter, control characters and stray bytes are dropped instead of spelled out.
  EXPECT_EQ(cleaned("\x07Z\xE9", nullptr), "Z");
}

TEST_F(EditorModel, InsertAcrossLinesAndText) {
  editor.setText("10 PRINT\n20 END");
  editor.setCaret({0, 3}, false);
  // The text before the caret joins the first inserted line and the text after it joins the last:
  // "16 " takes on "PRINT", and the caret stops between them at column 3.
  editor.insert("HOME:\r\n15 X=1\r\n16 ");
  EXPECT_EQ(editor.lines, (std::vector<std::string>{"10 HOME:", "15 X=1", "16 PRINT", "20 END"}));
  EXPECT_EQ(editor.caret, (Pos{2, 3}));
  EXPECT_EQ(editor.anchor, editor.caret);
  EXPECT_EQ(editor.text(), "10 HOME:\n15 X=1\n16 PRINT\n20 END");
}

TEST_F(EditorModel, PasteLatin1KeepsEverything) {
  editor.controlToText = [](std::uint8_t b) { return k7m::native::basic::byteText(b); };
  editor.insert("10 PRINT \"CAF\xE9\"\r\n20 END\r\n");
  EXPECT_EQ(editor.lines, (std::vector<std::string>{"10 PRINT \"CAF{chr:233}\"", "20 END", ""}));
  EXPECT_EQ(editor.caret, (Pos{2, 0}));
}

TEST_F(EditorModel, NothingToInsertRecordsNothing) {
  const auto version = editor.version;
  editor.insert("");
  // A well-formed character that cannot be represented cleans to nothing, so it must count as an
  // empty insertion.
  editor.insert("\xC3\xA9");
  EXPECT_EQ(editor.version, version);
  EXPECT_TRUE(editor.undoStack.empty());
}

TEST_F(EditorModel, InsertReplacesSelectionInOneStep) {
  editor.setText("HELLO WORLD");
  editor.setCaret({0, 6}, false);
  // With true the anchor stays at column 6 and only the caret moves, which selects "WORLD".
  editor.setCaret({0, 11}, true);
  EXPECT_EQ(editor.selectedText(), "WORLD");
  editor.insert("THERE\nX");
  EXPECT_EQ(editor.lines, (std::vector<std::string>{"HELLO THERE", "X"}));
  EXPECT_EQ(editor.undoStack.size(), 1u);
  editor.undo();
  EXPECT_EQ(editor.text(), "HELLO WORLD");
  // Undo brings back the selection along with the text; true asks for its start and false for its
  // end.
  EXPECT_EQ(editor.ordered(true), (Pos{0, 6}));
  EXPECT_EQ(editor.ordered(false), (Pos{0, 11}));
  editor.redo();
  EXPECT_EQ(editor.text(), "HELLO THERE\nX");
}

TEST_F(EditorModel, TypingMergesWithinASecond) {
  at(1.0);
  editor.insert("A");
  at(1.5);
  editor.insert("B");
  EXPECT_EQ(editor.undoStack.size(), 1u);
  // C comes 1.1 seconds after B, too late to join it. D comes only 0.1 seconds after C, but the
  // reset edit kind keeps it apart, and each line break is a step of its own, which makes 5.
  at(2.6);
  editor.insert("C");
  EXPECT_EQ(editor.undoStack.size(), 2u);
  editor.lastEditKind = CodeEditor::EditKind::None;  // as a caret movement leaves it
  at(2.7);
  editor.insert("D");
  EXPECT_EQ(editor.undoStack.size(), 3u);
  at(2.8);
  editor.insert("\n");
  at(2.9);
  editor.insert("\n");
  EXPECT_EQ(editor.undoStack.size(), 5u);
  // These three take back both line breaks and D; the next takes C, and the last takes A and B
  // together.
  editor.undo();
  editor.undo();
  editor.undo();
  EXPECT_EQ(editor.text(), "ABC");
  editor.undo();
  EXPECT_EQ(editor.text(), "AB");
  editor.undo();
  EXPECT_EQ(editor.text(), "");
  EXPECT_EQ(editor.redoStack.size(), 5u);
  editor.insert("Z");
  EXPECT_TRUE(editor.redoStack.empty());
}

TEST_F(EditorModel, HistoryHoldsFiveHundredSteps) {
  // The clock stands still, yet these two-character insertions do not merge as single typed ones
  // do. The 501st pushes out the oldest step, so the first "XY" can no longer be undone, and the
  // 100 surplus undos do nothing.
  for (int i = 0; i < 501; ++i) editor.insert("XY");
  EXPECT_EQ(editor.undoStack.size(), 500u);
  for (int i = 0; i < 600; ++i) editor.undo();
  EXPECT_EQ(editor.text(), "XY");
}

TEST_F(EditorModel, EraseRangeAndDeleteSelection) {
  editor.setText("ABC\nDEF\nGHI");
  // The copy gets the same range with its ends swapped and must give the same result: "A" from the
  // first line joined to "HI" from the last.
  CodeEditor other = editor;
  editor.eraseRange({0, 1}, {2, 1});
  other.eraseRange({2, 1}, {0, 1});
  EXPECT_EQ(editor.lines, (std::vector<std::string>{"AHI"}));
  EXPECT_EQ(other.lines, editor.lines);
  editor.setText("ABC\nDEF");
  // Selected backwards, with the caret before the anchor; after the deletion the caret stands at
  // the earlier end.
  editor.setCaret({1, 1}, false);
  editor.setCaret({0, 2}, true);
  EXPECT_EQ(editor.selectedText(), "C\nD");
  editor.deleteSelection();
  EXPECT_EQ(editor.text(), "ABEF");
  EXPECT_EQ(editor.caret, (Pos{0, 2}));
}

TEST_F(EditorModel, ReplaceOnLineAndReplaceAll) {
  editor.setText("10 PR");
  editor.setCaret({0, 5}, false);
  // The end column is exclusive: columns 3 and 4 are replaced, and the caret lands after the new
  // word at 3 + 5 = 8.
  editor.replaceOnLine(3, 5, "PRINT");
  EXPECT_EQ(editor.text(), "10 PRINT");
  EXPECT_EQ(editor.caret, (Pos{0, 8}));
  const auto version = editor.version;
  const auto steps = editor.undoStack.size();
  // Replacing the text with itself must not add an undo step or change the version.
  editor.replaceAll("10 PRINT", std::nullopt);
  EXPECT_EQ(editor.version, version);
  EXPECT_EQ(editor.undoStack.size(), steps);
  // The wanted caret lies outside the new text and is brought back to the end of its last line.
  editor.replaceAll("10 HOME\r\n20 END", Pos{9, 9});
  EXPECT_EQ(editor.lines, (std::vector<std::string>{"10 HOME", "20 END"}));
  EXPECT_EQ(editor.caret, (Pos{1, 6}));
  editor.undo();
  EXPECT_EQ(editor.text(), "10 PRINT");
}

TEST_F(EditorModel, SetTextForgetsHistory) {
  editor.insert("ABC");
  editor.setText("X");
  editor.undo();
  EXPECT_EQ(editor.text(), "X");
  EXPECT_TRUE(editor.redoStack.empty());
}

TEST_F(EditorModel, ClampAndSelectAll) {
  editor.setText("AB\nCDE");
  // The line is limited first, then the column to that line's length: line -3 becomes 0, where
  // column 9 becomes 2.
  EXPECT_EQ(editor.clamp({-3, 9}), (Pos{0, 2}));
  EXPECT_EQ(editor.clamp({7, -1}), (Pos{1, 0}));
  editor.selectAll();
  EXPECT_EQ(editor.anchor, (Pos{0, 0}));
  EXPECT_EQ(editor.caret, (Pos{1, 3}));
  EXPECT_EQ(editor.selectedText(), "AB\nCDE");
}

TEST_F(EditorModel, WordsMovesAndSelection) {
  editor.setText("PRINT A$\n  X=1");
  // Forward moves skip spaces and stop at the end of a word, while backward moves stop at its
  // start. "$" belongs to the word, "=" is a stop by itself, and a line end is crossed in a move
  // of its own.
  EXPECT_EQ(editor.moveWord({0, 0}, 1), (Pos{0, 5}));
  EXPECT_EQ(editor.moveWord({0, 5}, 1), (Pos{0, 8}));
  EXPECT_EQ(editor.moveWord({0, 8}, 1), (Pos{1, 0}));
  EXPECT_EQ(editor.moveWord({1, 5}, 1), (Pos{1, 5}));
  EXPECT_EQ(editor.moveWord({1, 0}, 1), (Pos{1, 3}));
  EXPECT_EQ(editor.moveWord({1, 3}, 1), (Pos{1, 4}));
  EXPECT_EQ(editor.moveWord({0, 0}, -1), (Pos{0, 0}));
  EXPECT_EQ(editor.moveWord({1, 0}, -1), (Pos{0, 8}));
  EXPECT_EQ(editor.moveWord({0, 8}, -1), (Pos{0, 6}));
  EXPECT_EQ(editor.moveWord({1, 2}, -1), (Pos{1, 0}));
  editor.selectWordAt({0, 7});
  EXPECT_EQ(editor.selectedText(), "A$");
  editor.selectWordAt({0, 5});
  EXPECT_EQ(editor.selectedText(), "PRINT");  // the word before a space
  // Column 1 lies among leading spaces with no word before it, so nothing is selected.
  editor.selectWordAt({1, 1});
  EXPECT_EQ(editor.selectedText(), "");
}

}  // namespace
