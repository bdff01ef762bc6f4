/*
 * Edits a breakpoint condition as a tree of rules and groups inside a modal popup. open() parses
 * an expression into root, and draw(), called each frame, shows the tree, lets the widgets change
 * it in place and turns it back into text. The preview and the error line are worked out after the
 * tree is drawn, so they reflect the same frame's edits, and an error disables Apply. The
 * expression leaves only as draw()'s return value on the frame Apply is clicked.
 */
#include "app/debugger/rule_builder.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstring>

#include "app/debugger/debugger_ui.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "app/ui/window_frame.h"

namespace k7m::native {

namespace {

// The order has to match ConditionNode::Subject: drawRule indexes this table by a rule's subject
// and casts the index back. The two BASIC entries must stay last, since BASIC mode offers the list
// from index 4 on.
const char* const RULE_SUBJECTS[] = {"Register", "Flag", "Byte", "Word", "BASIC Var", "BASIC Array"};

// Group colours by depth: blue, purple, orange, green, red, yellow.
ImU32 groupColour(int depth) {
  // Indexes into the theme palette. Depth 6 wraps round to the first colour again.
  static const int ORDER[] = {5, 4, 2, 0, 3, 1};
  return ui::palette()[size_t(ORDER[depth % 6])];
}

// Returns true only when another option is picked, which is then copied into text. A text that
// matches none of the options is shown as the first one.
bool choiceField(const char* id, std::string& text, const char* const options[], int count, float width) {
  int index = 0;
  for (int i = 0; i < count; ++i) {
    if (text == options[i]) index = i;
  }
  bool changed = false;
  if (ui::BeginPopUpButton(id, options[index], width)) {
    for (int i = 0; i < count; ++i) {
      if (ImGui::Selectable(options[i], i == index) && i != index) {
        text = options[i];
        changed = true;
      }
    }
    ui::EndPopUpButton();
  }
  return changed;
}

// Lets a text field edit a std::string in place, growing it as the user types.
int growString(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    auto* text = static_cast<std::string*>(data->UserData);
    // Resizing may move the string's storage, so ImGui is handed the new pointer; without it, it
    // would go on writing to the old buffer. Using BufTextLen keeps size() equal to the length of
    // what was typed.
    text->resize(size_t(data->BufTextLen));
    data->Buf = text->data();
  }
  return 0;
}

bool textField(const char* id, std::string& text, float width, const char* hint) {
  ImGui::SetNextItemWidth(width);
  // The buffer size counts the terminating zero, so it is one more than the capacity. The string's
  // address goes along as the user data growString resizes.
  return ImGui::InputTextWithHint(id, hint, text.data(), text.capacity() + 1, ImGuiInputTextFlags_CallbackResize,
                                  growString, &text);
}

}  // namespace

std::string RuleBuilder::preview(const AddressResolver& resolve, bool wide) const {
  return toExpression(root, resolve, wide, true);
}

// Only prepares the state; the popup itself is opened by the next draw(). An expression that
// cannot be parsed starts from an ALL group, keeps its text for the warning, and is not replaced
// until Apply. An empty tree gets one rule, so there is something to edit.
void RuleBuilder::open(const std::string& titleText, const std::string& expression, bool basicMode) {
  title = titleText;
  startText = expression;
  basic = basicMode;
  auto tree = fromExpression(expression);
  unparsed = !tree;
  root = tree ? *tree : ConditionNode::group(true);
  if (root.children.empty()) root.children.push_back(newRule());
  openRequested = true;
}

ConditionNode RuleBuilder::newRule() const {
  return ConditionNode::rule(basic ? ConditionNode::BasicVar : ConditionNode::Register);
}

// Has to run every frame, also while closed, since it carries out the request open() left. No
// value means either that the popup is still being edited or that it was cancelled or closed; a
// value appears once, on Apply.
std::optional<std::string> RuleBuilder::draw(const AddressResolver& resolve, bool wide) {
  // The request stays set until OpenQuestion accepts it, so a refusal is tried again on the next
  // frame.
  if (openRequested && ui::OpenQuestion("##rulebuilder")) {
    openRequested = false;
    isOpen = true;
  }
  ImGui::SetNextWindowSize(ImVec2(660, 0));
  // A desktop window of its own in front of the tool windows: drawn into the
  // main window it would stand under a debugger that has a window of its own.
  ui::QuestionInFront();
  if (!ImGui::BeginPopupModal("##rulebuilder", nullptr,
                              ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize)) {
    isOpen = false;
    return std::nullopt;
  }
  std::optional<std::string> result;
  ImGui::TextUnformatted(title.c_str());
  if (unparsed) {
    const std::string warning = "The condition \"" + startText + "\" cannot be shown as rules. Applying replaces it.";
    ImGui::PushStyleColor(ImGuiCol_Text, ui::palette()[2]);
    ImGui::TextWrapped("%s", warning.c_str());
    ImGui::PopStyleColor();
  }
  ImGui::SetNextWindowSizeConstraints(ImVec2(0, 60), ImVec2(FLT_MAX, 380));
  if (ImGui::BeginChild("##rules", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY)) {
    drawGroup(root, 0, resolve, wide);
  }
  ImGui::EndChild();

  const std::string text = preview(resolve, wide);
  const std::string trouble = problem(root, resolve);
  if (ImFont* mono = ui::monoFont()) ImGui::PushFont(mono, 0.0f);
  ImGui::PushTextWrapPos(0.0f);
  if (text.empty()) {
    ImGui::PushStyleColor(ImGuiCol_Text, ui::faintText());
    ImGui::TextUnformatted("(no conditions: the breakpoint always stops)");
  } else {
    ImVec4 colour = ImGui::GetStyleColorVec4(ImGuiCol_Text);
    colour.w *= 0.8f;
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextUnformatted(text.c_str());
  }
  ImGui::PopStyleColor();
  // The line is kept when there is nothing to say, so that the buttons below
  // do not move up from under the pointer as the trouble is put right.
  ImGui::PushStyleColor(ImGuiCol_Text, ui::palette()[3]);
  ImGui::TextUnformatted(trouble.empty() ? " " : trouble.c_str());
  ImGui::PopStyleColor();
  ImGui::PopTextWrapPos();
  if (ui::monoFont()) ImGui::PopFont();

  // Leaves the group without any rule, unlike open(), which adds one. The preview was already
  // drawn, so it follows on the next frame.
  if (ui::Button("Clear", ImVec2(90, 0))) root = ConditionNode::group(true);
  const float right = ImGui::GetWindowContentRegionMax().x;
  // Two buttons of 90 and the gap of 6 make 186, which puts Apply's right edge at the edge of the
  // content.
  ImGui::SameLine(right - 186);
  if (ui::Button("Cancel", ImVec2(90, 0)) || ImGui::IsKeyPressed(ImGuiKey_Escape)) {
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine(0, 6);
  ImGui::BeginDisabled(!trouble.empty());
  if (ui::Button("Apply", ImVec2(90, 0), ui::ButtonKind::Prominent)) {
    // Built anew from the tree rather than taken from the preview, whose call passes toExpression
    // an extra argument.
    result = toExpression(root, resolve, wide);
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndDisabled();
  ImGui::EndPopup();
  return result;
}

// Draws one group and, by recursion, the groups inside it. It cannot erase itself from its
// parent's list, so it returns true when its x was clicked and the caller does it. The root, at
// depth 0, has no x.
bool RuleBuilder::drawGroup(ConditionNode& group, int depth, const AddressResolver& resolve, bool wide) {
  const ImU32 colour = groupColour(depth);
  bool remove = false;
  ImGui::Indent(14);
  const ImVec2 blockStart = ImGui::GetCursorScreenPos();
  ImGui::BeginGroup();
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Match");
  ImGui::SameLine();
  std::string logic = group.all ? "ALL" : "ANY";
  static const char* const LOGIC[] = {"ALL", "ANY"};
  if (choiceField("##logic", logic, LOGIC, 2, 76)) group.all = logic == "ALL";
  ImGui::SameLine();
  ImGui::TextUnformatted("of the following");
  if (depth > 0) {
    ImGui::SameLine(0, 10);
    remove = debugger_ui::removeButton("##removegroup", "Remove the group");
  }
  ImGui::Dummy(ImVec2(0, 2));
  // Erasing waits until the loop is done, because it would shift the children still to be drawn
  // and leave the child reference dangling.
  int erase = -1;
  for (size_t i = 0; i < group.children.size(); ++i) {
    // Each rule uses the same widget names, such as "##op"; the child's index keeps their IDs
    // apart.
    ImGui::PushID(int(i));
    if (i > 0) {
      if (ImFont* mono = ui::monoFont()) ImGui::PushFont(mono, ImGui::GetFontSize() * 0.88f);
      ImGui::PushStyleColor(ImGuiCol_Text, ui::scaleAlpha(colour, 0.85f));
      ImGui::TextUnformatted(group.all ? "AND" : "OR");
      ImGui::PopStyleColor();
      if (ui::monoFont()) ImGui::PopFont();
    }
    ConditionNode& child = group.children[i];
    const bool removed = child.kind == ConditionNode::Group ? drawGroup(child, depth + 1, resolve, wide)
                                                            : drawRule(child, resolve, wide);
    if (removed) erase = int(i);
    ImGui::PopID();
  }
  if (erase >= 0) group.children.erase(group.children.begin() + erase);
  ImGui::Dummy(ImVec2(0, 2));
  if (ui::Button("+ Rule", ImVec2(76, 0))) group.children.push_back(newRule());
  ImGui::SameLine(0, 6);
  if (ui::Button("+ Group", ImVec2(76, 0))) {
    // The new group starts with the opposite logic, so one added inside ALL matches ANY, and it
    // starts with a rule of its own.
    ConditionNode inner = ConditionNode::group(!group.all);
    inner.children.push_back(newRule());
    group.children.push_back(std::move(inner));
  }
  ImGui::EndGroup();
  // After EndGroup the last item is the whole block, so its lower edge gives the height of the
  // coloured bar. The bar is 3 pixels wide and sits in the 14-pixel indent.
  const float bottom = ImGui::GetItemRectMax().y;
  ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(blockStart.x - 12, blockStart.y + 2),
                                            ImVec2(blockStart.x - 9, bottom), ui::scaleAlpha(colour, 0.9f), 1.5f);
  ImGui::Unindent(14);
  ImGui::Dummy(ImVec2(0, 4));
  return remove;
}

bool RuleBuilder::drawRule(ConditionNode& rule, const AddressResolver& resolve, bool wide) {
  // In BASIC mode a BASIC rule is offered only entries 4 and 5. A rule on a register, flag or
  // memory keeps the full list there, so its subject can still be shown.
  const bool basicOnly =
      basic && (rule.subject == ConditionNode::BasicVar || rule.subject == ConditionNode::BasicArray);
  const int first = basicOnly ? 4 : 0;
  std::string subject = RULE_SUBJECTS[std::clamp(rule.subject, 0, 5)];
  if (choiceField("##subject", subject, RULE_SUBJECTS + first, 6 - first, 118)) {
    for (int i = 0; i < 6; ++i) {
      if (subject == RULE_SUBJECTS[i]) {
        // The name and indices belong to the old subject, so a fresh rule replaces them; only the
        // operator and value carry over.
        ConditionNode replacement = ConditionNode::rule(ConditionNode::Subject(i));
        replacement.op = rule.op;
        replacement.value = rule.value;
        rule = std::move(replacement);
      }
    }
  }
  ImGui::SameLine(0, 6);
  switch (rule.subject) {
    case ConditionNode::Register:
      choiceField("##reg", rule.name, CONDITION_REGISTERS, 6, 76);
      break;
    case ConditionNode::Flag:
      choiceField("##flag", rule.name, CONDITION_FLAGS, 7, 76);
      break;
    case ConditionNode::Byte:
    case ConditionNode::Word:
      textField("##address", rule.name, 140, wide ? "$E1/2000 or name" : "$0024 or name");
      break;
    case ConditionNode::BasicVar:
      textField("##var", rule.name, 140, "I, SC%, A$");
      break;
    default:
      textField("##array", rule.name, 64, "Name");
      ImGui::SameLine(0, 4);
      textField("##i1", rule.index1, 34, "i1");
      ImGui::SameLine(0, 4);
      textField("##i2", rule.index2, 34, "i2");
      break;
  }
  ImGui::SameLine(0, 6);
  choiceField("##op", rule.op, CONDITION_OPERATORS, 6, 64);
  ImGui::SameLine(0, 6);
  textField("##value", rule.value, 96, rule.subject == ConditionNode::Flag ? "0 or 1" : "$FF or 255");
  ImGui::SameLine(0, 6);
  const std::string trouble = problem(rule, resolve);
  const float line = ImGui::GetTextLineHeight();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float frame = ImGui::GetFrameHeight();
  // The space is taken whether or not there is trouble, so the x beside it stays put as the mark
  // comes and goes. It is also the item that the hover test below asks about, since draw list
  // shapes are not items.
  ImGui::Dummy(ImVec2(line, frame));
  if (!trouble.empty()) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 centre(at.x + line * 0.5f, at.y + frame * 0.5f);
    draw->AddCircleFilled(centre, line * 0.42f, ui::palette()[3]);
    draw->AddLine(ImVec2(centre.x, centre.y - line * 0.24f), ImVec2(centre.x, centre.y + line * 0.06f), IM_COL32_WHITE,
                  2.0f);
    draw->AddLine(ImVec2(centre.x, centre.y + line * 0.14f), ImVec2(centre.x, centre.y + line * 0.24f), IM_COL32_WHITE,
                  2.0f);
    if (ImGui::IsItemHovered()) ui::SetTooltipInFront("%s", trouble.c_str());
  }
  ImGui::SameLine(0, 4);
  return debugger_ui::removeButton("##removerule", "Remove the rule");
}

}  // namespace k7m::native
