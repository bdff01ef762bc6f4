/*
 * Checks the tree that open() builds from condition text, then draws the dialog through
 * HeadlessUi. One builder serves several open() calls, so each call has to replace the tree and
 * flags of the one before.
 */
#include "app/debugger/rule_builder.h"

#include <gtest/gtest.h>

#include "app/headless_ui.h"

namespace k7m::native {
namespace {

TEST(RuleBuilder, OpensOnATreeOrANewRule) {
  RuleBuilder builder;
  builder.open("Condition for EXEC 0300", "", false);
  EXPECT_FALSE(builder.unparsed);
  ASSERT_EQ(builder.root.children.size(), 1u);
  EXPECT_TRUE(builder.root.all);
  EXPECT_EQ(builder.root.children[0].subject, ConditionNode::Register);
  EXPECT_EQ(builder.root.children[0].name, "A");
  EXPECT_EQ(problem(builder.root, {}), "Every rule needs a value to compare with");

  // Text that has no form as rules sets unparsed and is kept in startText, while the tree still
  // gets one rule to edit.
  builder.open("t", "A+1==2", false);
  EXPECT_TRUE(builder.unparsed);
  EXPECT_EQ(builder.startText, "A+1==2");
  ASSERT_EQ(builder.root.children.size(), 1u);

  builder.open("t", "X==3 || Y==4", false);
  EXPECT_FALSE(builder.root.all);
  EXPECT_EQ(builder.root.children.size(), 2u);

  builder.open("t", "", true);
  EXPECT_EQ(builder.root.children[0].subject, ConditionNode::BasicVar);
}

TEST(RuleBuilder, DrawsAsAModalAndEscapeCloses) {
  HeadlessUi ui;
  RuleBuilder builder;
  builder.open("Condition for EXEC 0300", "a == $ff && (x < 3 || c == 1)", false);
  std::optional<std::string> result;
  auto draw = [&] {
    auto r = builder.draw({}, false);
    if (r) result = r;
  };
  ui.frame(draw);
  ui.frame(draw);
  EXPECT_TRUE(builder.isOpen);
  EXPECT_FALSE(builder.openRequested);
  // Press and release are queued around separate frames, so one frame sees the key held; result
  // would keep an answer given in any of these frames.
  ImGui::GetIO().AddKeyEvent(ImGuiKey_Escape, true);
  ui.frame(draw);
  ImGui::GetIO().AddKeyEvent(ImGuiKey_Escape, false);
  ui.frame(draw);
  ui.frame(draw);
  EXPECT_FALSE(builder.isOpen);
  EXPECT_FALSE(result);
  // The tree stays until the next open.
  EXPECT_EQ(builder.root.children.size(), 2u);
}

}  // namespace
}  // namespace k7m::native
