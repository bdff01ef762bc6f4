/*
 * Compares whole output strings to pin down how a BASIC program text is laid out and renumbered.
 * Tables feed source text through format and renumber. The result of renumber carries the new
 * text, the old-to-new mapping, line counts and a refusal flag, and renumberMessage turns that
 * result, given the same start and step again, into the sentence for the user.
 */
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "app/basic/basic_format.h"

namespace {

using namespace k7m::native::basic;

TEST(BasicFormat, ParseEntriesOrdersStably) {
  // Six source lines give five entries because the blank one is dropped. Lines without a usable
  // number get -1 and sort first in source order; 70000 is too large, so its digits stay in the
  // text. The two lines numbered 20 keep their order, B before C.
  const auto entries = parseEntries("20 B\n  \nX\n10 A\n20  C \n70000 D");
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].number, -1);
  EXPECT_EQ(entries[0].text, "X");
  EXPECT_EQ(entries[1].number, -1);
  EXPECT_EQ(entries[1].text, "70000 D");
  EXPECT_EQ(entries[2].number, 10);
  EXPECT_EQ(entries[3].text, "B");
  EXPECT_EQ(entries[4].text, "C");
}

TEST(BasicFormat, FormatTable) {
  struct Case {
    const char* before;
    const char* after;
  };
  // Numbers are padded to the widest one, so 5 lines up under 100, and a FOR body is indented by
  // two. REM inside PREMIUM does not start a remark, or the rest would stay lower case, whereas
  // DATA does take effect in datax and leaves the x alone.
  const Case cases[] = {
      {"100 print \"Hello\"\n5 goto 100\n", "  5 GOTO 100\n100 PRINT \"Hello\""},
      {"10 home\nprint x", "PRINT X\n10 HOME"},
      {"10 for i=1 to 3\n20 print i\n30 next i", "10 FOR I=1 TO 3\n20   PRINT I\n30 NEXT I"},
      {"10 rem Mixed Case\n20 data abc,\"x\":print", "10 REM Mixed Case\n20 DATA abc,\"x\":PRINT"},
      {"10 premium=1", "10 PREMIUM=1"},
      {"10 x=1:rem ok: goto", "10 X=1:REM ok: goto"},
      {"10 datax=1", "10 DATAx=1"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(format(c.before), c.after) << c.before;
}

TEST(BasicFormat, RenumberTable) {
  struct Case {
    const char* before;
    const char* after;
    std::map<int, int> mapping;
  };
  // Targets without a line (999), operands of LIST, RUN and DEL, quoted text, remarks and the
  // six-digit 000002 stay as written. Two lines numbered 10 both come out as 20, the number due to
  // the second.
  const Case cases[] = {
      {"5 GOTO 7\n7 GOSUB 5", "10 GOTO 20\n20 GOSUB 10", {{5, 10}, {7, 20}}},
      {"1 ON X GOTO 100, 200 ,300\n100 A\n200 B\n300 C",
       "10 ON X GOTO 20, 30 ,40\n20 A\n30 B\n40 C",
       {{1, 10}, {100, 20}, {200, 30}, {300, 40}}},
      {"1 ON X GOSUB 3,3\n3 RETURN", "10 ON X GOSUB 20,20\n20 RETURN", {{1, 10}, {3, 20}}},
      {"1 IF A THEN 3\n3 ONERR GOTO 1", "10 IF A THEN 20\n20 ONERR GOTO 10", {{1, 10}, {3, 20}}},
      {"1 GOTO 999\n2 LIST 1\n3 RUN 2:DEL 1,2",
       "10 GOTO 999\n20 LIST 1\n30 RUN 2:DEL 1,2",
       {{1, 10}, {2, 20}, {3, 30}}},
      {"1 PRINT \"GOTO 2\"\n2 REM GOTO 1", "10 PRINT \"GOTO 2\"\n20 REM GOTO 1", {{1, 10}, {2, 20}}},
      {"10 A\n10 B", "20 A\n20 B", {{10, 20}}},
      {"1 goto2\n2 then1", "10 GOTO20\n20 THEN10", {{1, 10}, {2, 20}}},
      {"1 GOTO 000002\n2 END", "10 GOTO 000002\n20 END", {{1, 10}, {2, 20}}},
  };
  for (const auto& c : cases) {
    const Renumbered result = renumber(c.before, 10, 10);
    EXPECT_EQ(result.text, c.after) << c.before;
    // The outer parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    EXPECT_EQ(result.mapping, (std::map<std::int32_t, std::int32_t>(c.mapping.begin(), c.mapping.end()))) << c.before;
    EXPECT_EQ(result.unnumbered, 0) << c.before;
  }
}

TEST(BasicFormat, RenumberReports) {
  const Renumbered result = renumber("5 GOTO 7\n7 GOSUB 5", 10, 10);
  EXPECT_EQ(renumberMessage(result, 10, 10), "Renumbered 2 lines from 10 by 10");
  EXPECT_EQ(renumberMessage(renumber("1 END", 100, 5), 100, 5), "Renumbered 1 line from 100 by 5");
}

// Lines without a usable number are kept (at the top, as format places them)
// and counted, so the user is told instead of losing them.
TEST(BasicFormat, RenumberKeepsUnnumberedLines) {
  // 5 becomes 10 and 7 becomes 20, and the GOTO in the unnumbered line follows its target. 70000
  // counts as unnumbered.
  const Renumbered result = renumber("5 GOTO 7\nPRINT \"KEEP\":GOTO 5\n7 END\n70000 HOME", 10, 10);
  EXPECT_EQ(result.text, "PRINT \"KEEP\":GOTO 10\n70000 HOME\n10 GOTO 20\n20 END");
  EXPECT_EQ(result.unnumbered, 2);
  EXPECT_EQ(result.renumbered, 2);
  EXPECT_EQ(renumberMessage(result, 10, 10),
            "Renumbered 2 lines from 10 by 10; 2 lines without a number were kept at the top");
  EXPECT_EQ(renumberMessage(renumber("1 A\nB", 10, 10), 10, 10),
            "Renumbered 1 line from 10 by 10; 1 line without a number was kept at the top");
}

// Applesoft stores no line number above 63999; a renumbering that would go
// past it would lose those lines when the program is stored, so it is refused
// and the program left as it was.
TEST(BasicFormat, RenumberRefusesNumbersPast63999) {
  const auto program = [](int lines) {
    std::string text;
    for (int i = 1; i <= lines; ++i) text += std::to_string(i) + " PRINT " + std::to_string(i) + "\n";
    return text;
  };
  struct Case {
    int lines;
    std::int32_t start, step;
    bool refused;
  };
  // The last number is start + (lines - 1) * step: 10 + 6398 * 10 = 63990 fits, one line more
  // gives 64000. The last row would reach 6000000000, beyond 32 bits.
  const Case cases[] = {
      {6399, 10, 10, false},              // the last line is 63990
      {6400, 10, 10, true},               // 64000
      {2, 63998, 1, false},               // 63999 itself
      {2, 63999, 1, true},                //
      {1, 63999, 1000, false},            // one line: the step never counts
      {3, 10, 0, true},                   // lines would share a number
      {3, 10, -10, true},                 //
      {3, -10, 10, true},                 //
      {3, 2000000000, 2000000000, true},  // no overflow on the way
  };
  for (const Case& c : cases) {
    const std::string text = program(c.lines);
    const Renumbered result = renumber(text, c.start, c.step);
    EXPECT_EQ(result.refused, c.refused) << c.lines << " from " << c.start << " by " << c.step;
    if (c.refused) {
      // The input ends in a line break that formatting would remove, so equality shows the text
      // was not even reformatted.
      EXPECT_EQ(result.text, text);
      EXPECT_TRUE(result.mapping.empty());
    }
  }
  EXPECT_EQ(renumberMessage(renumber(program(6400), 10, 10), 10, 10),
            "Renumbering 6400 lines from 10 by 10 would pass 63999, the largest line number; the program is unchanged");
  EXPECT_FALSE(renumber("", 10, 10).refused);  // nothing to number
}

}  // namespace
