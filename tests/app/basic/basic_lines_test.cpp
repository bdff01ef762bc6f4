/*
 * Exercises the helpers that look at BASIC source one line at a time: reading and proposing line
 * numbers, splitting text, colouring, finding statements and working out FOR indentation.
 * Positions are character offsets into the line, and ranges come back as start and length for
 * highlight spans but as start and end for statements. Two local helpers split the highlight
 * result into kinds and texts so that a table can state both.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/basic/basic_lines.h"

namespace {

using namespace k7m::native::basic;

TEST(BasicLines, LeadingNumbers) {
  EXPECT_EQ(lineNumber("   10 "), 10);
  EXPECT_EQ(lineNumber("63999"), 63999);
  EXPECT_FALSE(lineNumber("64000"));
  EXPECT_FALSE(lineNumber("99999999999999"));
  EXPECT_FALSE(lineNumber("PRINT 10"));
  // Only a number that is too large fails to fit; a line with no number at all passes.
  EXPECT_TRUE(lineNumberFits(""));
  EXPECT_TRUE(lineNumberFits("PRINT"));
  EXPECT_FALSE(lineNumberFits("70000 END"));
}

TEST(BasicLines, NextLineNumber) {
  // The search starts at the given index and goes up to the nearest numbered line, then adds 10.
  // Index 1 is blank, so 10 above it gives 20, and index 5 past the end acts like the last line.
  // 63995 + 10 is capped at 63999, and with nothing numbered above the answer is 10.
  const std::vector<std::string> lines{"10 PRINT", ""};
  EXPECT_EQ(nextLineNumber(lines, 1), 20);
  EXPECT_EQ(nextLineNumber(lines, 0), 20);
  EXPECT_EQ(nextLineNumber(lines, 5), 20);
  EXPECT_EQ(nextLineNumber({"63995 END"}, 0), 63999);
  EXPECT_EQ(nextLineNumber({"PRINT", "HOME"}, 1), 10);
  EXPECT_EQ(nextLineNumber({}, 0), 10);
  EXPECT_EQ(nextLineNumber(lines, -1), 10);
  // The nearest numbered line above wins, not the largest.
  EXPECT_EQ(nextLineNumber({"100 A", "20 B", "C"}, 2), 30);
}

TEST(BasicLines, SplitAndTrim) {
  // Splitting yields at least one line, and a final line break leaves an empty last line.
  EXPECT_EQ(splitLines(""), std::vector<std::string>{""});
  EXPECT_EQ(splitLines("A\r\nB\n"), (std::vector<std::string>{"A", "B", ""}));
  EXPECT_EQ(trim(" \t\r\nX Y\f\v "), "X Y");
  EXPECT_EQ(trim("   "), "");
}

std::vector<Kind> kinds(const std::string& line) {
  std::vector<Kind> result;
  for (const Span& span : highlight(line)) result.push_back(span.kind);
  return result;
}

std::vector<std::string> texts(const std::string& line) {
  std::vector<std::string> result;
  for (const Span& span : highlight(line))
    result.push_back(line.substr(static_cast<std::size_t>(span.start), static_cast<std::size_t>(span.length)));
  return result;
}

TEST(BasicLines, HighlightTable) {
  struct Case {
    std::string line;
    std::vector<Kind> kinds;
    std::vector<std::string> texts;
  };
  using K = Kind;
  // In each row the texts joined together give back the line, so no character is lost between
  // spans. SCORE is cut around the keyword OR, as the tokenizer would do. Inside DATA a bare X is
  // plain rather than a variable, a quoted colon is part of the string, and an unquoted one ends
  // the data, so HOME is a keyword again. An open quote runs to the end of the line.
  const Case cases[] = {
      {"10 PRINT \"HI\":GOTO 10",
       {K::LineNumber, K::Plain, K::InputOutput, K::Plain, K::String, K::Punctuation, K::Flow, K::Plain, K::Number},
       {"10", " ", "PRINT", " ", "\"HI\"", ":", "GOTO", " ", "10"}},
      {"20 REM HELLO: X", {K::LineNumber, K::Plain, K::Command, K::Remark}, {"20", " ", "REM", " HELLO: X"}},
      {"30 SCORE=1",
       {K::LineNumber, K::Plain, K::Variable, K::Command, K::Variable, K::Operator, K::Number},
       {"30", " ", "SC", "OR", "E", "=", "1"}},
      {"40 A$=\"X\"", {K::LineNumber, K::Plain, K::Variable, K::Operator, K::String}, {"40", " ", "A$", "=", "\"X\""}},
      {"70000 END", {K::BadLineNumber, K::Plain, K::Flow}, {"70000", " ", "END"}},
      {"  5 IF A<=1E+3 THEN",
       {K::Plain, K::LineNumber, K::Plain, K::Flow, K::Plain, K::Variable, K::Operator, K::Number, K::Plain, K::Flow},
       {"  ", "5", " ", "IF", " ", "A", "<=", "1E+3", " ", "THEN"}},
      {"50 DATA 12,\"A:B\",X:HOME",
       {K::LineNumber, K::Plain, K::InputOutput, K::Plain, K::Number, K::Punctuation, K::String, K::Punctuation,
        K::Plain, K::Punctuation, K::Screen},
       {"50", " ", "DATA", " ", "12", ",", "\"A:B\"", ",", "X", ":", "HOME"}},
      {"60 PRINT \"OPEN",
       {K::LineNumber, K::Plain, K::InputOutput, K::Plain, K::String},
       {"60", " ", "PRINT", " ", "\"OPEN"}},
      {"   ", {K::Plain}, {"   "}},
      {"", {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kinds(c.line), c.kinds) << c.line;
    EXPECT_EQ(texts(c.line), c.texts) << c.line;
  }
}

TEST(BasicLines, KeywordsLongestFirstAnyCase) {
  const auto keyword = keywordAt("hgr2", 0);
  ASSERT_TRUE(keyword);
  EXPECT_EQ(keyword->name, "HGR2");
  EXPECT_EQ(keyword->kind, Kind::Screen);
  // ONERR has to win over its own beginning, ON, just as HGR2 wins over HGR.
  EXPECT_EQ(keywordAt("ONERR", 0)->name, "ONERR");
  EXPECT_EQ(keywordAt("AT", 0)->kind, Kind::Keyword);
  EXPECT_FALSE(keywordAt("+", 0));
  EXPECT_EQ(keywordAt("&", 0)->kind, Kind::Command);
  EXPECT_FALSE(keywordAt("X", 0));
  // An offset beyond the end of the text finds nothing.
  EXPECT_FALSE(keywordAt("GO", 5));
}

TEST(BasicLines, Statements) {
  struct Case {
    std::string line;
    std::vector<std::pair<int, int>> statements;
  };
  // Ends are exclusive and leave out the colon: in the first row A=1 covers 3 to 6 and B=2 starts
  // at 7. A line without a number has no statements, while a bare number has one empty statement
  // at its end.
  const Case cases[] = {
      {"10 A=1:B=2:REM X:Y", {{3, 6}, {7, 10}, {11, 18}}},
      {"10 PRINT \"A:B\":X", {{3, 14}, {15, 16}}},
      {"PRINT 1:2", {}},
      {"   ", {}},
      {"10", {{2, 2}}},
      {"10  ", {{4, 4}}},
      {"20 PREMIUM:X", {{3, 12}}},  // REM inside a name stops the split
  };
  for (const auto& c : cases) {
    std::vector<std::pair<int, int>> got;
    for (const auto& s : statements(c.line)) got.emplace_back(s.start, s.end);
    EXPECT_EQ(got, c.statements) << c.line;
  }
  // The colon at offset 6 still belongs to the statement before it; 11 lies past the end of this
  // ten-character line.
  EXPECT_EQ(statementAt("10 A=1:B=2", 6), 0);
  EXPECT_EQ(statementAt("10 A=1:B=2", 7), 1);
  EXPECT_EQ(statementAt("10 A=1:B=2", 11), -1);
}

TEST(BasicLines, CountWordAndIndent) {
  // Strings and remarks are not counted. A letter directly after the word hides it, as in FORI,
  // but a digit before it does not, as in 1FOR.
  EXPECT_EQ(countWord("PRINT \"FOR\"", "FOR"), 0);
  EXPECT_EQ(countWord("FOR I=1 TO 2:REM FOR", "FOR"), 1);
  EXPECT_EQ(countWord("FORI=1TO2", "FOR"), 0);
  EXPECT_EQ(countWord("NEXTJ:NEXT", "NEXT"), 1);
  EXPECT_EQ(countWord("1FOR", "FOR"), 1);
  EXPECT_EQ(countWord("PREMIUM:FOR", "FOR"), 1);

  // A NEXT lowers its own line, while a FOR raises only the lines after it. A stray NEXT cannot go
  // below 0, and a pair on one line cancels out.
  EXPECT_EQ(indentLevels({"10 FOR I=1 TO 3", "20 PRINT I", "30 NEXT I"}), (std::vector<int>{0, 1, 0}));
  EXPECT_EQ(indentLevels({"NEXT", "PRINT"}), (std::vector<int>{0, 0}));
  EXPECT_EQ(indentLevels({"FOR I=1 TO 2:NEXT", "PRINT"}), (std::vector<int>{0, 0}));
  // Ten open loops would put the last line at level 10, but the level stops at 8.
  std::vector<std::string> nested(10, "FOR I=1 TO 2");
  nested.push_back("PRINT");
  const auto levels = indentLevels(nested);
  EXPECT_EQ(levels[8], 8);
  EXPECT_EQ(levels[9], 8);
  EXPECT_EQ(levels[10], 8);
}

}  // namespace
