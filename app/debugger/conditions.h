#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace k7m::native {

// A break condition as a tree of AND/OR groups and simple rules: the part of
// the condition language a user can build without typing.
struct ConditionNode {
  enum Kind : int32_t { Group = 0, Rule = 1 };
  enum Subject : int32_t { Register = 0, Flag = 1, Byte = 2, Word = 3, BasicVar = 4, BasicArray = 5 };

  int32_t kind = Group;
  bool all = true;
  std::vector<ConditionNode> children;
  int32_t subject = Register;
  std::string name = "A";
  std::string index1;
  std::string index2;
  std::string op = "==";
  std::string value;

  static ConditionNode group(bool all);
  static ConditionNode rule(Subject s);
  bool operator==(const ConditionNode&) const = default;
};

inline constexpr const char* CONDITION_OPERATORS[] = {"==", "!=", "<", ">", "<=", ">="};
inline constexpr const char* CONDITION_REGISTERS[] = {"A", "X", "Y", "SP", "PC", "P"};
inline constexpr const char* CONDITION_FLAGS[] = {"N", "V", "B", "D", "I", "Z", "C"};

// Address text to an address; empty means hexadecimal digits only.
using AddressResolver = std::function<std::optional<uint32_t>(const std::string&)>;

// The condition text of a tree. With basicNames the Applesoft variables are
// written by name ("I", "A(3)") as a person reads them, not as the
// evaluator's name bytes; that text is for showing only.
std::string toExpression(const ConditionNode& node, const AddressResolver& resolve, bool wide, bool basicNames = false);
std::optional<ConditionNode> fromExpression(const std::string& text);
std::string problem(const ConditionNode& node, const AddressResolver& resolve);
// Why a tree's rule on an Applesoft string cannot stand; empty when it has none.
std::string basicStringRule(const ConditionNode& node);
std::string describe(const ConditionNode& node);
std::pair<uint8_t, uint8_t> encodeBasicName(const std::string& name);
std::string decodeBasicName(uint8_t b1, uint8_t b2);

}  // namespace k7m::native
