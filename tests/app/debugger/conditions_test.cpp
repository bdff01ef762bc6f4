/*
 * Pins the conversion between condition text and a tree of ConditionNode values in both
 * directions, and the messages given for rules that cannot be used. fromExpression reads text into
 * a group, or gives no tree; toExpression writes a node back, finding addresses through the
 * resolver it is handed; problem returns an empty string for a usable node and a message
 * otherwise. The tests share no state beyond the registerRule helper.
 */
#include "app/debugger/conditions.h"

#include <gtest/gtest.h>

namespace k7m::native {
namespace {

// Tests that need another subject overwrite it on the returned rule.
ConditionNode registerRule(const char* name, const char* op, const char* value) {
  ConditionNode r = ConditionNode::rule(ConditionNode::Register);
  r.name = name;
  r.op = op;
  r.value = value;
  return r;
}

TEST(Conditions, ReadsTreesFromText) {
  // Blank text is a valid condition with no rules, so it gives an empty "all" group; an empty
  // optional means that the text has no tree.
  auto empty = fromExpression("   ");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, ConditionNode::group(true));

  // Even a lone comparison is wrapped in a group, which is why later checks look at children[0]
  // instead of the root.
  auto single = fromExpression("A==1");
  ASSERT_TRUE(single);
  ASSERT_EQ(single->children.size(), 1u);
  EXPECT_EQ(single->children[0], registerRule("A", "==", "1"));

  // Names and hex digits come back in capitals: a becomes A and $ff becomes $FF. The bracketed ||
  // turns into a child group whose all is false.
  auto nested = fromExpression("a == $ff && (x < 3 || c == 1)");
  ASSERT_TRUE(nested);
  EXPECT_TRUE(nested->all);
  ASSERT_EQ(nested->children.size(), 2u);
  EXPECT_EQ(nested->children[0], registerRule("A", "==", "$FF"));
  const ConditionNode& any = nested->children[1];
  EXPECT_FALSE(any.all);
  ASSERT_EQ(any.children.size(), 2u);
  EXPECT_EQ(any.children[0], registerRule("X", "<", "3"));
  EXPECT_EQ(any.children[1].subject, ConditionNode::Flag);
  EXPECT_EQ(any.children[1].name, "C");

  // The decimal address is rewritten in hex, 49152 being $C000, but the compared value keeps its
  // own notation.
  auto peek = fromExpression("PEEK(49152)>=#$80");
  ASSERT_TRUE(peek);
  EXPECT_EQ(peek->children[0].subject, ConditionNode::Byte);
  EXPECT_EQ(peek->children[0].name, "$C000");
  EXPECT_EQ(peek->children[0].op, ">=");
  EXPECT_EQ(peek->children[0].value, "#$80");
  EXPECT_EQ(fromExpression("PEEK($E12000)==1")->children[0].name, "$E12000");

  // The arguments are the two name bytes: 211 is S (83) plus 128 and 195 is C (67) plus 128. The
  // high bit on both marks an integer name, on the second alone a string.
  auto var = fromExpression("BV(211,195)==3");
  EXPECT_EQ(var->children[0].subject, ConditionNode::BasicVar);
  EXPECT_EQ(var->children[0].name, "SC%");
  auto array = fromExpression("BA2(65,128,1,2)==0")->children[0];
  EXPECT_EQ(array.subject, ConditionNode::BasicArray);
  EXPECT_EQ(array.name, "A$");
  EXPECT_EQ(array.index1, "1");
  EXPECT_EQ(array.index2, "2");
}

TEST(Conditions, TextsWithoutATreeForm) {
  // Some of these are malformed, others hold what a rule has no place for, such as the sum in
  // A+1==2. The caller gets the same empty result for both.
  for (const char* text : {"A=1", "A==1 X==2", "A+1==2", "A==#65", "PEEK(KBD)>127", "Q==1", "BV(65)==1", "(A==1",
                           "A==1)", "A==", "$==1", "A==1 &&"}) {
    EXPECT_FALSE(fromExpression(text)) << text;
  }
  // Deep brackets from a hostile settings line give no tree instead of
  // exhausting the stack.
  std::string deep(100000, '(');
  // The brackets balance, so the refusal comes from the depth and not from a mismatch.
  deep += "A==1" + std::string(100000, ')');
  EXPECT_FALSE(fromExpression(deep));
}

TEST(Conditions, WritesTextThatReadsBack) {
  ConditionNode group = ConditionNode::group(true);
  // A bare FF is taken as hex and gains its #$ prefix when written.
  group.children.push_back(registerRule("A", "==", "FF"));
  EXPECT_EQ(toExpression(group, {}, false), "A==#$FF");
  EXPECT_EQ(toExpression(ConditionNode::group(true), {}, false), "");

  ConditionNode byte = ConditionNode::rule(ConditionNode::Byte);
  byte.name = "X";
  byte.value = "1";
  // Answers the same address for any name. Wide output pads 0x012000 to six digits, narrow output
  // uses just the five it needs.
  AddressResolver toBank1 = [](const std::string&) { return std::optional<uint32_t>(0x012000); };
  EXPECT_EQ(toExpression(byte, toBank1, true), "PEEK($012000)==1");
  EXPECT_EQ(toExpression(byte, toBank1, false), "PEEK($12000)==1");
  // With no resolver the name cannot be found, yet writing still succeeds and puts $0000 in its
  // place. Reporting a bad name is left to problem.
  byte.name = "nothing";
  EXPECT_EQ(toExpression(byte, {}, false), "PEEK($0000)==1");
  // Six digits only where the address needs them, on a machine that has them.
  struct Width {
    uint32_t address;
    bool wide;
    const char* text;
  };
  for (const Width& w : {Width{0xFFFF, true, "PEEK($FFFF)==1"}, Width{0x10000, true, "PEEK($010000)==1"},
                         Width{0xFFFF, false, "PEEK($FFFF)==1"}, Width{0x10000, false, "PEEK($10000)==1"},
                         Width{0x24, true, "PEEK($0024)==1"}}) {
    AddressResolver at = [&](const std::string&) { return std::optional<uint32_t>(w.address); };
    EXPECT_EQ(toExpression(byte, at, w.wide), w.text) << w.address << (w.wide ? " wide" : "");
  }

  auto tree = fromExpression("a == $ff && (x < 3 || c == 1) && DEEK($36) != 65 && BA(211,195,4)>=2");
  ASSERT_TRUE(tree);
  const std::string text = toExpression(*tree, {}, false);
  // Each rule and each nested group gets its own brackets, so the inner group ends up with a
  // doubled pair. Reading must not turn those into extra group levels, or the trees would differ.
  EXPECT_EQ(text, "((A==$FF) && (((X<3) || (C==1))) && (DEEK($0036)!=65) && (BA(211,195,4)>=2))");
  EXPECT_EQ(fromExpression(text), tree);

  ConditionNode basic = ConditionNode::rule(ConditionNode::BasicVar);
  // Two letters of a name survive encoding: count% becomes 195 (C plus 128) and 207 (O plus 128),
  // and reads back as CO%. The missing value is written as a question mark.
  basic.name = "count%";
  basic.value = "";
  EXPECT_EQ(toExpression(basic, {}, false), "BV(195,207)==?");
  EXPECT_EQ(fromExpression("BV(195,207)==1")->children[0].name, "CO%");
}

// A memory rule given a C program's name, underscore and case as ld65 wrote
// them, writes the address the name has.
TEST(Conditions, ACProgramsNameInAMemoryRule) {
  // Matches the exact spelling only, so changing the case or dropping the underscore before the
  // lookup would fail the test.
  const AddressResolver symbols = [](const std::string& text) -> std::optional<uint32_t> {
    if (text == "_py") return 0x0B47;
    return std::nullopt;
  };
  ConditionNode byte = registerRule("_py", ">", "191");
  byte.subject = ConditionNode::Byte;
  EXPECT_EQ(problem(byte, symbols), "");
  EXPECT_EQ(toExpression(byte, symbols, false), "PEEK($0B47)>191");
}

TEST(Conditions, ProblemsAndDescriptions) {
  ConditionNode word = ConditionNode::rule(ConditionNode::Word);
  word.value = "1";
  EXPECT_EQ(problem(word, {}), "A memory rule needs an address");
  word.name = "NOSUCH";
  AddressResolver none = [](const std::string&) { return std::optional<uint32_t>(); };
  EXPECT_EQ(problem(word, none), "\"NOSUCH\" is not an address");
  // A literal address needs no resolver.
  word.name = "$300";
  EXPECT_EQ(problem(word, {}), "");

  ConditionNode rule = registerRule("A", "==", "");
  EXPECT_EQ(problem(rule, {}), "Every rule needs a value to compare with");
  rule.value = "0x41";
  EXPECT_EQ(problem(rule, {}), "\"0x41\" is not a number: use $41, 65 or #$41");
  // 12AB passes without a prefix, although the C form 0x41 above does not.
  for (const char* ok : {"12AB", "#$41", "$41", "65"}) {
    rule.value = ok;
    EXPECT_EQ(problem(rule, {}), "") << ok;
  }

  ConditionNode basic = ConditionNode::rule(ConditionNode::BasicArray);
  basic.value = "1";
  EXPECT_EQ(problem(basic, {}), "A BASIC rule needs a variable name");
  basic.name = "1X";
  EXPECT_EQ(problem(basic, {}), "\"1X\" is not a BASIC variable name");
  basic.name = "AB$";
  // AB$ is also a string name, but the index message is the one returned, so the index is checked
  // first.
  basic.index1 = "x";
  EXPECT_EQ(problem(basic, {}), "An array index is a whole number");

  ConditionNode group = ConditionNode::group(true);
  group.children.push_back(registerRule("A", "==", "1"));
  // The group holds a copy, and its first child is fine, so the message has to come from the
  // second.
  group.children.push_back(rule);
  group.children.back().value = "";
  EXPECT_EQ(problem(group, {}), "Every rule needs a value to compare with");

  // The outer group is written without brackets, the inner one keeps them to show what binds
  // together.
  auto tree = fromExpression("(A==1 && X==2) || Y==3");
  EXPECT_EQ(describe(*tree), "(A == 1 and X == 2) or Y == 3");
  EXPECT_EQ(describe(*fromExpression("C==1 && PEEK($24)<4")), "flag C == 1 and PEEK($0024) < 4");
}

// The condition language has numbers only: a string variable's name bytes
// would be read as a real, so a rule on one could never hold as meant.
TEST(Conditions, ABasicRuleOnAStringIsRefused) {
  struct Case {
    ConditionNode::Subject subject;
    std::string name;
    std::string index;
    std::string problem;
  };
  const Case cases[] = {
      {ConditionNode::BasicVar, "A$", "", "\"A$\" is a string: a rule compares numbers only"},
      {ConditionNode::BasicVar, " na$ ", "", "\"na$\" is a string: a rule compares numbers only"},
      {ConditionNode::BasicArray, "W$", "3", "\"W$\" is a string: a rule compares numbers only"},
      {ConditionNode::BasicVar, "A", "", ""},
      {ConditionNode::BasicVar, "A%", "", ""},
      {ConditionNode::BasicArray, "SC%", "2", ""},
  };
  for (const Case& c : cases) {
    ConditionNode rule = registerRule(c.name.c_str(), "==", "5");
    rule.subject = c.subject;
    rule.index1 = c.index;
    EXPECT_EQ(problem(rule, {}), c.problem) << c.name;
    // An "any" group could hold through its good first rule, but the bad second rule is still
    // reported.
    ConditionNode group = ConditionNode::group(false);
    group.children.push_back(registerRule("X", "==", "1"));
    group.children.push_back(rule);
    EXPECT_EQ(problem(group, {}), c.problem) << c.name << " in a group";
  }
}

TEST(Conditions, ApplesoftNames) {
  struct Case {
    const char* name;
    uint8_t b1, b2;
    const char* back;
  };
  const Case cases[] = {{"SC%", 211, 195, "SC%"},
                        {"A$", 65, 128, "A$"},
                        {"I", 73, 0, "I"},
                        {" count% ", 195, 207, "CO%"},
                        {"", 0, 0, ""}};
  for (const Case& c : cases) {
    const auto [b1, b2] = encodeBasicName(c.name);
    EXPECT_EQ(b1, c.b1) << c.name;
    EXPECT_EQ(b2, c.b2) << c.name;
    EXPECT_EQ(decodeBasicName(b1, b2), c.back) << c.name;
  }
}

}  // namespace
}  // namespace k7m::native
