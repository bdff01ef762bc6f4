#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/basic/editor/code_editor.h"
#include "app/headless_ui.h"

namespace {

using k7m::native::CodeEditor;
using Pos = CodeEditor::Position;

// Drives the editor through Dear ImGui frames with synthetic keys.
class EditorKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every queued event lands in the next frame, so a test sees one frame's input as a whole.
    ImGui::GetIO().ConfigInputTrickleEventQueue = false;
    editor.focusRequest = true;
    frame();
    frame();
    ASSERT_TRUE(editor.focused);
  }
  void body() {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(600, 400));
    ImGui::Begin("Editor", nullptr, ImGuiWindowFlags_NoDecoration);
    if (editor.draw("##code", ImVec2(0, 0), 40, hooks, "Type a program")) ++changedFrames;
    ImGui::End();
  }
  void frame() {
    ui.frame([this] { body(); });
  }
  void click(ImVec2 point) {
    ui.click(point, [this] { body(); });
  }
  void key(ImGuiKey key, ImGuiKey modifier = ImGuiKey_None, bool shift = false) {
    ImGuiIO& io = ImGui::GetIO();
    if (modifier != ImGuiKey_None) io.AddKeyEvent(modifier, true);
    if (shift) io.AddKeyEvent(ImGuiMod_Shift, true);
    io.AddKeyEvent(key, true);
    frame();
    io.AddKeyEvent(key, false);
    if (shift) io.AddKeyEvent(ImGuiMod_Shift, false);
    if (modifier != ImGuiKey_None) io.AddKeyEvent(modifier, false);
    frame();
  }
  void type(const char* utf8) {
    ImGui::GetIO().AddInputCharactersUTF8(utf8);
    frame();
  }

  HeadlessUi ui;
  CodeEditor editor;
  CodeEditor::Hooks hooks;
  int changedFrames = 0;
};

TEST_F(EditorKeys, TypingAndQuotes) {
  std::vector<std::string> typed;
  std::vector<std::string> offered;
  hooks.typed = [&](const std::string& text) { typed.push_back(text); };
  hooks.acceptTyped = [&](const std::string& line) {
    offered.push_back(line);
    return line.find('#') == std::string::npos;
  };
  type("P\xE2\x80\x9C\xC3\xA9#Q");
  EXPECT_EQ(editor.text(), "P\"Q");
  EXPECT_EQ(typed, std::vector<std::string>{"P\"Q"});
  EXPECT_EQ(offered, (std::vector<std::string>{"P", "P\"", "P\"#", "P\"Q"}));
  EXPECT_GT(changedFrames, 0);
}

// The owner takes Enter before the editor; a character that came in the
// same frame is still typed, after it, as if it had come a frame later.
TEST_F(EditorKeys, OwnerTakesEnterFirst) {
  std::vector<std::string> seen;
  hooks.keyPressed = [&](ImGuiKey key, bool) {
    seen.push_back("key " + editor.text());
    return key == ImGuiKey_Enter;
  };
  hooks.typed = [&](const std::string& text) { seen.push_back("typed " + text); };
  editor.setText("10 A");
  editor.setCaret({0, 4}, false);
  ImGui::GetIO().AddInputCharacter('B');
  ImGui::GetIO().AddKeyEvent(ImGuiKey_Enter, true);
  ImGui::GetIO().AddInputCharacter('X');
  frame();
  ImGui::GetIO().AddKeyEvent(ImGuiKey_Enter, false);
  frame();
  EXPECT_EQ(editor.text(), "10 ABX");
  EXPECT_EQ(seen, (std::vector<std::string>{"typed B", "key 10 AB", "typed X"}));
  hooks.keyPressed = nullptr;
  key(ImGuiKey_Enter);
  EXPECT_EQ(editor.text(), "10 ABX\n");
  key(ImGuiKey_Tab);
  EXPECT_EQ(editor.text(), "10 ABX\n  ");
}

// With keyboard navigation on, as in the program, Escape stays with the
// editor: it reaches the owner's hook and drops the selection, and the keys
// after it still edit (navigation would have moved the focus out).
// A character typed before Control or Super went down, in the same frame,
// was typed without it and is typed; one typed while it is held is a
// shortcut's and is not.
TEST_F(EditorKeys, ACharacterKeepsTheModifiersHeldAsItWasTyped) {
  std::string expected;
  for (const ImGuiKey modifier : {ImGuiMod_Ctrl, ImGuiMod_Super}) {
    SCOPED_TRACE(modifier == ImGuiMod_Ctrl ? "Control" : "Super");
    ImGuiIO& io = ImGui::GetIO();
    io.AddInputCharacter('Q');
    io.AddKeyEvent(modifier, true);
    io.AddInputCharacter('W');
    frame();
    io.AddKeyEvent(modifier, false);
    frame();
    expected += "Q";
    EXPECT_EQ(editor.text(), expected);
  }
}

TEST_F(EditorKeys, EscapeStaysWithTheEditor) {
  ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  std::vector<ImGuiKey> offered;
  hooks.keyPressed = [&](ImGuiKey key, bool) {
    offered.push_back(key);
    return false;
  };
  editor.setText("PRINT");
  editor.setCaret({0, 5}, false);
  editor.setCaret({0, 2}, true);
  frame();
  key(ImGuiKey_Escape);
  EXPECT_TRUE(editor.focused);
  EXPECT_FALSE(editor.hasSelection());
  EXPECT_EQ(offered, std::vector<ImGuiKey>{ImGuiKey_Escape});
  key(ImGuiKey_Backspace);
  key(ImGuiKey_Backspace);
  EXPECT_EQ(editor.text(), "INT");
}

TEST_F(EditorKeys, ArrowsSelectionAndPreferredColumn) {
  editor.setText("ABCDEFGH\nAB\nABCDEFGH");
  editor.setCaret({0, 6}, false);
  key(ImGuiKey_LeftArrow, ImGuiKey_None, true);
  key(ImGuiKey_LeftArrow, ImGuiKey_None, true);
  EXPECT_EQ(editor.selectedText(), "EF");
  key(ImGuiKey_LeftArrow);
  EXPECT_EQ(editor.caret, (Pos{0, 4}));
  EXPECT_FALSE(editor.hasSelection());
  key(ImGuiKey_UpArrow);  // first line: stays, preferred column dropped
  EXPECT_EQ(editor.caret, (Pos{0, 4}));
  EXPECT_EQ(editor.preferredColumn, -1);
  editor.setCaret({0, 6}, false);
  // Held down across frames, as a key repeat would be.
  ImGuiIO& io = ImGui::GetIO();
  io.AddKeyEvent(ImGuiKey_DownArrow, true);
  frame();
  EXPECT_EQ(editor.caret, (Pos{1, 2}));
  EXPECT_EQ(editor.preferredColumn, 6);
  io.AddKeyEvent(ImGuiKey_DownArrow, false);
  frame();
  io.AddKeyEvent(ImGuiKey_DownArrow, true);
  frame();
  EXPECT_EQ(editor.caret, (Pos{2, 6}));
  io.AddKeyEvent(ImGuiKey_DownArrow, false);
  frame();
}

TEST_F(EditorKeys, PagesAndEnds) {
  std::string text;
  for (int i = 0; i < 60; ++i) text += "LINE\n";
  editor.setText(text);
  editor.visibleLines = 20;
  key(ImGuiKey_PageDown);
  // The draw sets visibleLines from the window's height before the keys run.
  const int page = std::max(editor.visibleLines, 3) - 2;
  EXPECT_EQ(editor.caret.line, page);
  key(ImGuiKey_End, ImGuiMod_Ctrl);
  EXPECT_EQ(editor.caret, (Pos{60, 0}));
  key(ImGuiKey_Home, ImGuiMod_Ctrl);
  EXPECT_EQ(editor.caret, (Pos{0, 0}));
  key(ImGuiKey_End);
  EXPECT_EQ(editor.caret, (Pos{0, 4}));
}

TEST_F(EditorKeys, EditingShortcutsAndDeletion) {
  editor.setText("PRINT A$");
  editor.setCaret({0, 8}, false);
  key(ImGuiKey_Backspace, ImGuiMod_Ctrl);  // word back (not on macOS)
  EXPECT_EQ(editor.text(), "PRINT ");
  key(ImGuiKey_Z, ImGuiMod_Ctrl);
  EXPECT_EQ(editor.text(), "PRINT A$");
  key(ImGuiKey_A, ImGuiMod_Ctrl);
  key(ImGuiKey_X, ImGuiMod_Ctrl);
  EXPECT_EQ(editor.text(), "");
  int pastes = 0;
  hooks.pasted = [&] { ++pastes; };
  key(ImGuiKey_V, ImGuiMod_Ctrl);
  key(ImGuiKey_V, ImGuiMod_Ctrl);
  EXPECT_EQ(editor.text(), "PRINT A$PRINT A$");
  EXPECT_EQ(pastes, 2);
  editor.setCaret({0, 0}, false);
  key(ImGuiKey_Delete);
  EXPECT_EQ(editor.text(), "RINT A$PRINT A$");
}

TEST_F(EditorKeys, MouseClickDoubleClickAndGutter) {
  editor.setText("10 PRINT A$\n20 END");
  std::vector<int> gutter;
  hooks.gutterClicked = [&](int line) { gutter.push_back(line); };
  editor.setCaret({0, 0}, false);
  frame();
  const float x0 = editor.caretScreenPos.x;
  const float y0 = editor.caretScreenPos.y;
  const auto cell = [&](int line, int column) {
    return ImVec2(x0 + static_cast<float>(column) * editor.charWidth + 1,
                  y0 + (static_cast<float>(line) + 0.5f) * editor.lineHeight);
  };
  click(cell(1, 2));
  EXPECT_EQ(editor.caret, (Pos{1, 2}));
  click(ImVec2(x0 - 30, cell(0, 0).y));
  EXPECT_EQ(gutter, std::vector<int>{0});
  click(cell(0, 10));
  click(cell(0, 10));
  EXPECT_EQ(editor.selectedText(), "A$");
}

}  // namespace
