#pragma once

#include <optional>
#include <string>

#include "app/debugger/conditions.h"

namespace k7m::native {

// The modal pop-up that edits a break condition as a tree of rules and hands
// back its text on Apply.
class RuleBuilder {
 public:
  bool openRequested = false;
  bool isOpen = false;
  bool unparsed = false;
  bool basic = false;
  std::string title;
  std::string startText;
  ConditionNode root = ConditionNode::group(true);

  void open(const std::string& title, const std::string& expression, bool basic);
  ConditionNode newRule() const;
  std::optional<std::string> draw(const AddressResolver& resolve, bool wide);
  // The condition as the pop-up shows it: Applesoft variables by name.
  std::string preview(const AddressResolver& resolve, bool wide) const;
  bool drawGroup(ConditionNode& group, int depth, const AddressResolver& resolve, bool wide);
  bool drawRule(ConditionNode& rule, const AddressResolver& resolve, bool wide);
};

}  // namespace k7m::native
