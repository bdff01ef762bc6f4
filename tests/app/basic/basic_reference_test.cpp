/*
 * Checks the lookup tables and small decisions behind the BASIC editor's help. The keyword rows
 * are held against the tokenizer's own token table, so a token added there without a help row
 * fails here. The other checks cover the choice between running memory and writing the editor text
 * first, error texts by code, and the printing of real numbers.
 */
#include <cmath>
#include <limits>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "app/basic/basic_reference.h"
#include "app/basic/basic_tokenizer.h"

namespace {

using namespace k7m::native::basic;

TEST(BasicReference, OneRowPerKeywordThatIsNotAnOperator) {
  std::set<std::string> expected;
  for (int i = 0; i < k7m::APPLESOFT_TOKEN_COUNT; ++i) {
    const std::string name = k7m::APPLESOFT_TOKENS[i];
    // One-character tokens are operators and have no row, except for &. This leaves 99 of the
    // tokenizer's 107 names.
    if (name.size() == 1 && name != "&") continue;
    expected.insert(name);
  }
  std::set<std::string> rows;
  for (const auto& row : KEYWORD_INFO) {
    rows.insert(std::string(row.keyword));
    EXPECT_FALSE(row.syntax.empty()) << row.keyword;
    EXPECT_FALSE(row.description.empty()) << row.keyword;
  }
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(rows.size(), 99u);
}

TEST(BasicReference, KeywordInfo) {
  const auto hplot = keywordInfo("hplot");
  ASSERT_TRUE(hplot);
  EXPECT_EQ(hplot->syntax, "HPLOT x,y [TO x2,y2]...");
  EXPECT_EQ(hplot->category, "Hi-Res");
  EXPECT_EQ(hplot->description, "Plot/draw hi-res");
  EXPECT_EQ(keywordInfo("FOR")->syntax, "FOR var = start TO end [STEP n]");
  EXPECT_EQ(keywordInfo("&")->description, "Machine language hook");
  EXPECT_EQ(keywordInfo("to")->category, "Operator");
  // The whole name must match in any letter case; a mere beginning such as HPLO finds nothing.
  EXPECT_FALSE(keywordInfo("HPLO"));
  EXPECT_FALSE(keywordInfo("+"));
  EXPECT_FALSE(keywordInfo("CLR"));
}

TEST(BasicReference, ChooseRun) {
  struct Case {
    RunFacts facts;
    int choice;
  };
  // Facts not named keep their defaults. Without a sync there is nothing to compare against, so
  // the user is asked unless memory is empty. Changes on both sides also lead to a question,
  // unless the two match. An empty editor is decided before an empty memory, as the row with both
  // shows.
  const Case cases[] = {
      {{}, RUN_ASK},
      {{.memoryEmpty = true}, RUN_WRITE_FIRST},
      {{.haveSync = true}, RUN_MEMORY},
      {{.haveSync = true, .editorChanged = true}, RUN_WRITE_FIRST},
      {{.haveSync = true, .editorChanged = true, .memoryChanged = true}, RUN_ASK},
      {{.editorEmpty = true, .haveSync = true, .editorChanged = true, .memoryChanged = true, .memoryEmpty = true},
       RUN_MEMORY},
      {{.haveSync = true, .editorChanged = true, .memoryChanged = true, .memoryMatches = true}, RUN_MEMORY},
  };
  for (const auto& c : cases) EXPECT_EQ(chooseRun(c.facts), c.choice);
}

TEST(BasicReference, ErrorMessages) {
  EXPECT_EQ(errorMessage(0), "NEXT WITHOUT FOR");
  EXPECT_EQ(errorMessage(90), "UNDEF'D STATEMENT");
  EXPECT_EQ(errorMessage(224), "UNDEF'D FUNCTION");
  // Codes without a text of their own fall back to the number, whereas 0 is a real error and not a
  // sign of success.
  EXPECT_EQ(errorMessage(255), "ERROR 255");
  EXPECT_EQ(errorMessage(254), "ERROR 254");
  EXPECT_EQ(errorMessage(1), "ERROR 1");
}

TEST(BasicReference, FormatReal) {
  struct Case {
    double value;
    const char* text;
  };
  // Whole numbers such as 15000000 print in full, but 1e15 goes to exponent form. 0.01 stays plain
  // while 0.001 does not. The exponent has no leading zeros, unlike printf's e-03, and negative
  // zero loses its sign.
  const Case cases[] = {
      {3, "3"},
      {-42, "-42"},
      {0.5, "0.5"},
      {1.25, "1.25"},
      {3.14159265358979, "3.14159265"},
      {15000000, "15000000"},
      {12345678.5, "1.234568e+7"},
      {0.001, "1.000000e-3"},
      {1e15, "1.000000e+15"},
      {1e100, "1.000000e+100"},
      {-0.0, "0"},
      {0.01, "0.01"},
      {-1.7e38, "-1.700000e+38"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatReal(c.value), c.text) << c.value;
  EXPECT_EQ(formatReal(std::numeric_limits<double>::infinity()), "inf");
  // Only part of the text is compared, since the printed form of a NaN can vary between libraries.
  EXPECT_EQ(formatReal(std::nan("")).find("nan") != std::string::npos, true);
}

}  // namespace
