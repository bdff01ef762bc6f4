/*
 * Pins down what BASIC completion learns from a program's text and what it offers for the text
 * typed so far. readProgram collects line numbers and names; complete takes the program, the typed
 * text and a limit, and returns the matches in the order they are offered. Most tests share one
 * sample program and compare only the texts of the results, so both content and order are checked
 * at once.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/basic/basic_completion.h"

namespace {

using namespace k7m::native::basic;

std::vector<std::string> textsOf(const std::vector<Completion>& list) {
  std::vector<std::string> texts;
  for (const auto& c : list) texts.push_back(c.text);
  return texts;
}

const char* const kProgram =
    "10 FOR I = 1 TO 3\n"
    "20 DIM AB(5), Q(I)\n"
    "30 INPUT \"NAME\";AC$\n"
    "40 DEF FN SQ(X) = X*X\n"
    "50 LET PRICE = 2: PRX% = 1\n"
    "60 TO = 1\n"
    "100 GOTO 10\n"
    "1000 END\n"
    "200 READ PR$, PA(2)\n";

TEST(BasicCompletion, ReadsWhatTheProgramDefines) {
  const ProgramContext context = readProgram(kProgram);
  // Line numbers are kept as strings and so sort as text: 1000 comes before 20.
  EXPECT_EQ(context.lines, (std::set<std::string>{"10", "100", "1000", "20", "200", "30", "40", "50", "60"}));
  EXPECT_EQ(context.variables, (std::set<std::string>{"AC$", "I", "PR$", "PRICE", "PRX%", "X"}));
  EXPECT_EQ(context.arrays, (std::set<std::string>{"AB", "PA", "Q"}));
  EXPECT_EQ(context.functions, (std::map<std::string, std::string>{{"SQ", "X"}}));
}

TEST(BasicCompletion, OrderIsVariablesThenFunctionsThenKeywords) {
  // One letter is too little to offer anything here; the second letter brings five matches.
  EXPECT_TRUE(complete(kProgram, "10 P", 12).empty());
  EXPECT_EQ(textsOf(complete(kProgram, "10 PR", 12)),
            (std::vector<std::string>{"PR$", "PRICE", "PRX%", "PR#", "PRINT"}));
  EXPECT_EQ(textsOf(complete(kProgram, "A", 12)), std::vector<std::string>{});
  const auto ab = complete(kProgram, "X=AB", 12);
  ASSERT_EQ(textsOf(ab), (std::vector<std::string>{"AB", "ABS"}));
  EXPECT_EQ(ab[0].kind, COMPLETION_VARIABLE);
  EXPECT_EQ(ab[0].syntax, "AB(...)");
  EXPECT_EQ(ab[0].description, "Array variable");
  EXPECT_EQ(ab[1].kind, COMPLETION_KEYWORD);
  EXPECT_EQ(ab[1].category, "Math");
  // Lower-case input still finds the upper-case name.
  const auto ac = complete(kProgram, "PRINT ac", 12);
  ASSERT_EQ(textsOf(ac), std::vector<std::string>{"AC$"});
  EXPECT_EQ(ac[0].category, "String Var");
  // SQ is a function and SQR a keyword: the function comes first.
  const auto sq = complete(kProgram, "Y=SQ", 12);
  ASSERT_EQ(textsOf(sq), (std::vector<std::string>{"SQ", "SQR"}));
  EXPECT_EQ(sq[0].syntax, "FN SQ(X)");
  // A name spelled like a keyword is not a variable.
  EXPECT_EQ(textsOf(complete(kProgram, "X=TO", 12)), std::vector<std::string>{"TO"});
}

TEST(BasicCompletion, LineNumbersAfterBranches) {
  // A single digit offers nothing, although four line numbers start with 1.
  EXPECT_TRUE(complete(kProgram, "GOTO 1", 12).empty());
  const auto lines = complete(kProgram, "GOTO 10", 12);
  ASSERT_EQ(textsOf(lines), (std::vector<std::string>{"10", "100", "1000"}));
  EXPECT_EQ(lines[1].syntax, "Line 100");
  EXPECT_EQ(lines[1].category, "Line");
  // Only the number after the last comma is completed, so 20 gives 20 and 200 while the 100 before
  // it plays no part.
  EXPECT_EQ(textsOf(complete(kProgram, "ON X GOSUB 100, 20", 12)), (std::vector<std::string>{"20", "200"}));
  EXPECT_EQ(textsOf(complete(kProgram, "IF A THEN 30", 12)), std::vector<std::string>{"30"});
  EXPECT_EQ(textsOf(complete(kProgram, "onerr goto 40", 12)), std::vector<std::string>{"40"});
}

TEST(BasicCompletion, FunctionsStringsAndLimit) {
  EXPECT_EQ(textsOf(complete(kProgram, "Y=FN SQ", 12)), std::vector<std::string>{"SQ"});
  // Inside an open string nothing is offered; once the string is closed, the same two letters give
  // their five matches.
  EXPECT_TRUE(complete(kProgram, "PRINT \"PR", 12).empty());
  EXPECT_EQ(textsOf(complete(kProgram, "PRINT \"X\";PR", 12)).size(), 5u);

  // Fifteen names, HAA to HAO, all match. A limit of 12 keeps the first ones in order, so the last
  // is HAL.
  std::string many;
  for (int i = 0; i < 15; ++i)
    many += std::to_string(10 + i) + " HA" + std::string(1, static_cast<char>('A' + i)) + "=1\n";
  const auto cut = complete(many, "HA", 12);
  ASSERT_EQ(cut.size(), 12u);
  EXPECT_EQ(cut.front().text, "HAA");
  EXPECT_EQ(cut.back().text, "HAL");
  EXPECT_EQ(complete(many, "HA", 3).size(), 3u);
}

// The program text and the line typed can be as long as any pasted text;
// reading them must not recurse once per character.
TEST(BasicCompletion, VeryLongLinesAreRead) {
  std::string names;
  for (int i = 0; i < 10'000; ++i) {
    names += 'Q';
    names += std::to_string(i);
    names += "(1),";
  }
  // Ten thousand array names sit before the ones checked, and a prompt of 100,000 characters
  // precedes the INPUT list, so ZZ and ZY are found only if the whole line is read.
  const std::string program = "100 DIM " + names + "ZZ(2)\n200 INPUT \"" + std::string(100'000, 'N') +
                              "\";" + names + "ZY\n300 FOR ZI = 1 TO 2\n";
  const ProgramContext context = readProgram(program);
  EXPECT_EQ(context.arrays.count("ZZ"), 1u);
  EXPECT_EQ(context.arrays.count("Q9999"), 1u);
  EXPECT_EQ(context.variables.count("ZY"), 1u);
  EXPECT_EQ(context.variables.count("ZI"), 1u);
  EXPECT_EQ(textsOf(complete(program, "X=ZY", 12)), std::vector<std::string>{"ZY"});
  const std::string branches = "ON X GOTO " + std::string(100'000, ' ') + "10, 20";
  EXPECT_EQ(textsOf(complete(program, branches, 12)), std::vector<std::string>{"200"});
  EXPECT_EQ(textsOf(complete(program, "ON X" + std::string(100'000, ' ') + "GOSUB 10", 12)),
            std::vector<std::string>{"100"});
}

// The edges of what counts as a definition, a list or a place for a line number.
TEST(BasicCompletion, StatementShapes) {
  // Blanks matter in some places only: DEFFN still defines F1, but LETL is read as one name and
  // DIMD(1) declares no array. An INPUT with nothing after its prompt gives the prompt's word,
  // ONLY, as a variable.
  const ProgramContext context = readProgram(
      "10 DEFFN  F1 ( Z ) = Z\n20 LETL=1\n30 LET M$ = \"\"\n40 INPUT \"ONLY\";\n50 GET K$\n60 DIMD(1)\n");
  EXPECT_EQ(context.functions, (std::map<std::string, std::string>{{"F1", "Z"}}));
  EXPECT_EQ(context.variables, (std::set<std::string>{"K$", "LETL", "M$", "ONLY", "Z"}));
  EXPECT_TRUE(context.arrays.empty());
  // ON needs a blank after it, and GOTO one before its list; the last case has both and gets its
  // line numbers.
  EXPECT_TRUE(complete(kProgram, "ONX GOSUB 10,10", 12).empty());
  EXPECT_TRUE(complete(kProgram, "ON X GOTO10, 10", 12).empty());
  EXPECT_EQ(textsOf(complete(kProgram, "ON X GOTO 10,10", 12)), (std::vector<std::string>{"10", "100", "1000"}));
}

TEST(BasicCompletion, WordBefore) {
  // A dollar sign belongs to the word and a percent sign does not, so text ending in X% leaves no
  // word to complete. Digits alone do form one, as line numbers need.
  EXPECT_EQ(wordBefore("PRINT A$"), "A$");
  EXPECT_EQ(wordBefore("PRINT X%"), "");
  EXPECT_EQ(wordBefore("PRINT "), "");
  EXPECT_EQ(wordBefore("GOTO 100"), "100");
}

}  // namespace
