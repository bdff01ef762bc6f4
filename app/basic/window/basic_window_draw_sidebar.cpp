// Drawing of the BASIC window's sidebar: the variables and the breakpoints.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/basic/window/basic_window.h"
#include "app/basic/window/basic_window_draw.h"
#include "app/basic/window/basic_window_model.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "app/ui/window_frame.h"

namespace k7m::native {

using basic_window_draw::MonoFont;
using basic_window_draw::SmallFont;
using enum basic_window_draw::PaletteEntry;

namespace {

// Draws two panels, one listing the program's variables and arrays, the other its breakpoints and
// condition rules. Both panels paint a background at the cursor, fill a scrolling child window and
// leave the cursor at their bottom left, so that the caller can go on below. The values of simple
// variables and array elements alike go through drawValueCell, which shows a value or, for the one
// cell named by editingKey, an input field that writes to the value's address. In the breakpoint
// list, removal waits until the rows are drawn, and conditions are edited in the shared
// ruleBuilder, with ruleTarget telling which entry is meant.
void panelBackground(ImVec2 min, ImVec2 max) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->AddRectFilled(min, max, ui::isDark() ? IM_COL32(255, 255, 255, 10) : IM_COL32(0, 0, 0, 7), 10.0f);
  list->AddRect(min, max, ImGui::GetColorU32(ImGuiCol_Border), 10.0f);
}

// The small orange "if" label of a condition.
float ifPill(ImDrawList* list, ImVec2 position, ImU32 colour) {
  MonoFont mono(0.88f);
  const ImVec2 size = ImGui::CalcTextSize("if") + ImVec2(12, 4);
  // Rounding by half the height turns the ends into half circles, whatever the font size.
  list->AddRectFilled(position, position + size, colour, size.y / 2);
  list->AddText(position + ImVec2(6, 2), ui::textOn(colour), "if");
  return size.x;
}

// Reals take the default case and are drawn in nearly the plain text colour.
ImU32 typeColour(BasicVarType type) {
  switch (type) {
    case BasicVarType::Integer:
      return ui::paletteColour(BLUE);
    case BasicVarType::String:
      return ui::paletteColour(GREEN);
    default:
      return ui::textColour(0.9f);
  }
}

// The marks for strings and integers are the suffixes Applesoft puts on variable names. Reals have
// no suffix in BASIC, so they get the letter R.
const char* typeMark(BasicVarType type) {
  return type == BasicVarType::String ? "$" : (type == BasicVarType::Integer ? "%" : "R");
}

}  // namespace

// Draws one value between the offsets left and right from the cursor, then puts the cursor back,
// so the caller must reserve the space itself. The key serves as ImGui ID, as mark of the open
// edit and as index into changedAt, and so has to be unique among the cells.
void BasicWindow::drawValueCell(const std::string& key, BasicVarType type, const std::string& text,
                                std::uint16_t address, ImU32 colour, float left, float right) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float lineHeight = ImGui::GetTextLineHeight();
  const bool editable = valuesEditable();
  ImGui::PushID(key.c_str());
  if (editingKey == key) {
    ImGui::SetCursorScreenPos(ImVec2(origin.x + left, origin.y - 2));
    ImGui::SetNextItemWidth(right - left);
    // A focus request may take a frame or more to reach the field, so it is repeated until the
    // field becomes active or the counter runs out. The counter also holds the field open
    // meanwhile: it goes from 4 to 3 in the first frame, and the closing test below needs 0.
    if (editFocusFrames > 0) {
      ImGui::SetKeyboardFocusHere();
      --editFocusFrames;
    }
    MonoFont mono;
    const bool entered = ImGui::InputText("##edit", editBuffer, sizeof editBuffer,
                                          ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
    // Once the field has been active no grace is needed, and from then on losing the focus closes
    // it.
    if (ImGui::IsItemActive()) editFocusFrames = 0;
    // Enter writes the value and closes the field. Escape, or a loss of focus once the counter is
    // 0, closes it and drops what was typed.
    if (entered) {
      editValue(address, type, editBuffer);
      editingKey.clear();
    } else if (ImGui::IsKeyPressed(ImGuiKey_Escape, false) ||
               (!ImGui::IsItemActive() && !ImGui::IsItemFocused() && editFocusFrames == 0)) {
      editingKey.clear();
    }
  } else {
    ImGui::SetCursorScreenPos(ImVec2(origin.x + left, origin.y));
    const ImVec2 min = ImGui::GetCursorScreenPos();
    // ImGui does not accept an invisible button of zero width, so a very narrow column still gets
    // one pixel.
    const ImVec2 size(std::max(right - left, 1.0f), lineHeight + 4);
    const bool clicked = ImGui::InvisibleButton("##v", size);
    const bool hovered = ImGui::IsItemHovered();
    ImDrawList* list = ImGui::GetWindowDrawList();
    if (auto found = changedAt.find(key); found != changedAt.end()) {
      const double age = now() - found->second;
      // A value that has just changed flashes yellow and fades over 0.6 seconds: the strength
      // starts at 0.35 and is 0.175 after 0.3 seconds.
      if (age < 0.6)
        list->AddRectFilled(min, min + size,
                            ui::scaleAlphaDown(ui::paletteColour(YELLOW), static_cast<float>(0.35 * (1 - age / 0.6))),
                            4);
    }
    if (hovered && editable) list->AddRect(min, min + size, ui::accentColour(0.6f), 4);
    MonoFont mono;
    const float w = ImGui::CalcTextSize(text.c_str()).x;
    // Values are right-aligned, but one too wide starts at the left edge so that its beginning is
    // what remains visible. In a cell 100 wide, a text of 60 starts at 36, while one of 120 would
    // start at -24 and is moved to 2. The clip rectangle cuts off the rest.
    const float x = std::max(min.x + 2, min.x + size.x - w - 4);
    list->PushClipRect(min, min + size, true);
    list->AddText(ImVec2(x, min.y + 2), colour, text.c_str());
    list->PopClipRect();
    // The 6 is the sum of the margins, 2 on the left and 4 on the right, so the tooltip appears
    // just when the text does not fit.
    if (hovered && w > size.x - 6) ui::SetTooltipInFront("%s", text.c_str());
    if (clicked && editable) {
      editingKey = key;
      // A string is edited without the first and last character of its shown text, so a text of
      // five characters puts its middle three in the field. Numbers are edited as shown.
      std::string body = type == BasicVarType::String && text.size() >= 2 ? text.substr(1, text.size() - 2) : text;
      // Applesoft strings hold at most 255 characters. The copy below brings no terminator of its
      // own: it relies on the zeroed buffer, which must therefore have at least 256 bytes.
      if (body.size() > 255) body.resize(255);
      std::memset(editBuffer, 0, sizeof editBuffer);
      std::memcpy(editBuffer, body.data(), body.size());
      // Gives the new field up to four frames to obtain the keyboard focus.
      editFocusFrames = 4;
    }
  }
  ImGui::PopID();
  // Undoes the cursor moves of both branches, so that a cell takes the same room whether it is
  // shown or edited.
  ImGui::SetCursorScreenPos(origin);
}

// Lists the simple variables first and then the arrays, whose elements are drawn only while their
// name is in expandedArrays.
void BasicWindow::drawVariables(float width, float height) {
  const ImVec2 min = ImGui::GetCursorScreenPos();
  panelBackground(min, min + ImVec2(width, height));
  ImDrawList* list = ImGui::GetWindowDrawList();
  // Tracks where the list begins below the heading. It grows when the hint needs a line of its
  // own, and the child window's height shrinks by the same amount.
  float top = 28;
  {
    SmallFont small(0.88f);
    char header[48];
    std::snprintf(header, sizeof header, "VARIABLES  %zu", variables.size() + arrays.size());
    list->AddText(min + ImVec2(12, 10), ui::secondaryText(), header);
    if (valuesEditable()) {
      // Beside the heading where both fit, else on a line of its own below.
      const char* hint = "CLICK A VALUE TO CHANGE IT";
      const float hintWidth = ImGui::CalcTextSize(hint).x;
      // Both texts need margins of 12 and a gap of 12 between them. With a heading of 90 and a
      // hint of 160, a width of 300 fits (114 <= 128), but 280 does not (114 <= 108 is false), and
      // the hint moves down.
      const bool beside = 12 + ImGui::CalcTextSize(header).x + 12 <= width - 12 - hintWidth;
      const float y = beside ? 10 : top;
      if (!beside) top += ImGui::GetTextLineHeight() + 4;
      list->AddText(ImVec2(min.x + width - 12 - hintWidth, min.y + y), ui::accentColour(0.8f), hint);
    }
  }
  ImGui::SetCursorScreenPos(min + ImVec2(6, top));
  if (ImGui::BeginChild("##vars", ImVec2(width - 12, height - top - 6), ImGuiChildFlags_None,
                        ImGuiWindowFlags_NoBackground)) {
    const float lh = ImGui::GetTextLineHeight();
    const float avail = ImGui::GetContentRegionAvail().x;
    ImDrawList* child = ImGui::GetWindowDrawList();
    if (variables.empty() && arrays.empty()) ImGui::TextDisabled(" No variables");
    for (const BasicVariableInfo& v : variables) {
      const ImVec2 row = ImGui::GetCursorScreenPos();
      const ImU32 colour = typeColour(v.type);
      child->AddRectFilled(row + ImVec2(4, 3), row + ImVec2(18, lh + 1), ui::scaleAlphaDown(colour, 0.18f), 4);
      {
        SmallFont small(0.88f);
        child->AddText(row + ImVec2(8, 4), colour, typeMark(v.type));
      }
      {
        MonoFont mono;
        child->AddText(row + ImVec2(24, 2), ui::textColour(), v.name.c_str());
      }
      // An Applesoft variable entry starts with two bytes of name, so the value to be edited lies
      // at the entry's address plus 2.
      drawValueCell(v.name, v.type, basicwin::valueText(v.type, v.intValue, v.realValue, v.stringValue, true),
                    static_cast<std::uint16_t>(v.address + 2), colour, avail * 0.38f, avail - 2);
      // The texts go straight to the draw list and drawValueCell restores the cursor, so this is
      // what moves the layout on to the next row and gives the child its scroll height.
      ImGui::Dummy(ImVec2(avail, lh + 6));
    }
    for (const BasicArrayInfo& a : arrays) {
      const ImVec2 row = ImGui::GetCursorScreenPos();
      const ImU32 colour = typeColour(a.type);
      // Read before the click is handled, so the row is drawn in its old state for this frame and
      // opens or closes in the next.
      const bool open = expandedArrays.contains(a.name);
      ImGui::PushID(a.name.c_str());
      if (ImGui::InvisibleButton("##arr", ImVec2(std::max(avail, 1.0f), lh + 4))) {
        if (open)
          expandedArrays.erase(a.name);
        else
          expandedArrays.insert(a.name);
      }
      ImGui::PopID();
      const float mid = row.y + (lh + 4) / 2;
      if (open)
        child->AddTriangleFilled(ImVec2(row.x + 6, mid - 2), ImVec2(row.x + 14, mid - 2), ImVec2(row.x + 10, mid + 3),
                                 ui::secondaryText());
      else
        child->AddTriangleFilled(ImVec2(row.x + 8, mid - 4), ImVec2(row.x + 8, mid + 4), ImVec2(row.x + 13, mid),
                                 ui::secondaryText());
      std::string title = a.name + "(";
      // Extents are stored last subscript first and count from 0, so they are walked backwards and
      // lowered by one. DIM A(10,5) is held as 6, 11 and gives A(10,5) again. The test lowers d
      // before the body uses it, which lets the unsigned counter stop at 0 without wrapping.
      for (std::size_t d = a.dimensions.size(); d-- > 0;) {
        title += std::to_string(static_cast<int>(a.dimensions[d]) - 1);
        if (d > 0) title += ",";
      }
      title += ")";
      {
        MonoFont mono;
        child->AddText(ImVec2(row.x + 20, row.y + 2), colour, title.c_str());
      }
      char count[32];
      std::snprintf(count, sizeof count, "%u el", static_cast<unsigned>(a.elementCount));
      child->AddText(ImVec2(row.x + avail - 4 - ImGui::CalcTextSize(count).x, row.y + 2), ui::secondaryText(), count);
      ImGui::SetCursorScreenPos(row);
      // Goes back over the button to give the header row an exact height. ImGui adds the item
      // spacing after the dummy, so it is taken off here and the row ends up lh + 6 high.
      ImGui::Dummy(ImVec2(std::max(avail, 1.0f), lh + 6 - ImGui::GetStyle().ItemSpacing.y));
      if (!open || a.elementCount <= 0) continue;

      // Elements: extents in DIM order, first subscript varying fastest.
      const int dims = static_cast<int>(a.dimensions.size());
      // The first DIM subscript is the last stored extent and the second the one before it. A
      // missing dimension counts as 1, which lets the arithmetic below treat arrays of one
      // dimension like the others.
      const int first = dims >= 1 ? a.dimensions[static_cast<std::size_t>(dims - 1)] : 1;
      const int second = dims >= 2 ? a.dimensions[static_cast<std::size_t>(dims - 2)] : 1;
      // An extent of zero would make the next line divide by zero.
      if (first <= 0 || second <= 0) continue;
      // Arrays of more than two dimensions are cut into tables over the first two subscripts. DIM
      // A(2,3,4) has 3 * 4 * 5 = 60 elements, and 60 / 12 gives 5 tables.
      const int tables = std::max(1, a.elementCount / (first * second));
      MonoFont mono;
      float valueWidth = ImGui::CalcTextSize("000").x;
      // The columns are as wide as the widest value, up to a limit of 180 that keeps one long
      // string from taking the whole panel. This runs on every frame the array is open, hence the
      // bound of 2000 elements; a wider value further on is clipped in its cell.
      for (int i = 0; i < std::min(a.elementCount, 2000); ++i)
        valueWidth = std::max(valueWidth, ImGui::CalcTextSize(basicwin::elementText(a, static_cast<std::size_t>(i), true).c_str()).x);
      valueWidth = std::min(valueWidth + 12, 180.0f);
      const float indexWidth = ImGui::CalcTextSize(std::to_string(std::max(first - 1, second - 1)).c_str()).x + 14;
      const float tableWidth = avail - 22;
      const int elementSize = ApplesoftVars::elementSize(a.type);
      // The key joins name and index, as in A#3, so that elements do not clash with each other in
      // edits and flashes.
      auto cell = [&](int index) {
        const std::string key = a.name + "#" + std::to_string(index);
        // An Applesoft array begins with two bytes of name, two of offset and one for the number
        // of dimensions, then two bytes per dimension. For a one-dimensional real array at $0900,
        // with elements of 5 bytes, element 3 lies at $0900 + 5 + 2 + 15 = $0916.
        const std::uint16_t address =
            static_cast<std::uint16_t>(a.address + 5 + 2 * a.dimensionCount + index * elementSize);
        const float w = ImGui::GetContentRegionAvail().x;
        drawValueCell(key, a.type, basicwin::elementText(a, static_cast<std::size_t>(index), true), address, colour, 0,
                      w);
        // Claims the cell's room, since drawValueCell has put the cursor back.
        ImGui::Dummy(ImVec2(w, lh + 4));
      };
      const ImGuiTableFlags flags = ImGuiTableFlags_Borders | ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit |
                                    ImGuiTableFlags_ScrollX | ImGuiTableFlags_ScrollY | ImGuiTableFlags_NoPadOuterX;
      // Room for the horizontal scroll bar, so that the last visible row is whole.
      const float scrollBar = ImGui::GetStyle().ScrollbarSize;
      auto indexCell = [&](int index) {
        ImGui::TableSetBgColor(ImGuiTableBgTarget_CellBg, ui::scaleAlphaDown(colour, 0.1f));
        SmallFont small(0.88f);
        const std::string text = std::to_string(index);
        // Pushes the index to the right of its column; the lower bound of 0 keeps a wide number
        // from starting left of the cell.
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, indexWidth - 8 - ImGui::CalcTextSize(text.c_str()).x - 4));
        ImGui::TextDisabled("%s", text.c_str());
      };
      ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(4, 1));
      // At most 16 tables are drawn per array, to bound the work and the length of the list. The
      // line after the loop tells how many are left out.
      for (int t = 0; t < std::min(tables, 16); ++t) {
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 22);
        if (dims > 2) {
          std::string label = "(*,*";
          int rest = t;
          // Splits the table number into the third and later subscripts, the third varying
          // fastest. For DIM A(1,1,2,3), stored as 4, 3, 2, 2, table 7 gives 7 % 3 = 1 and then 7
          // / 3 = 2, so the label reads (*,*,1,2).
          for (int d = dims - 3; d >= 0; --d) {
            const int extent = std::max<int>(1, a.dimensions[static_cast<std::size_t>(d)]);
            label += ',';
            label += std::to_string(rest % extent);
            rest /= extent;
          }
          label += ")";
          SmallFont small(0.88f);
          ImGui::TextDisabled("%s", label.c_str());
          // The label has ended its line, so the indent is applied again for the table.
          ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 22);
        }
        // The tables share the name ##elements, so the table number keeps their ImGui IDs apart.
        ImGui::PushID(t);
        if (dims <= 1) {
          // Each column also carries its cell padding on both sides.
          const float pairWidth = indexWidth + valueWidth + 4 * ImGui::GetStyle().CellPadding.x;
          // Puts as many pairs of index and value side by side as fit, from 1 to 8. With 300
          // pixels of room and pairs of 70 that is 4, and 11 elements then take (11 + 3) / 4 = 3
          // rows.
          const int pairs = std::clamp(static_cast<int>((avail - 22) / pairWidth), 1, 8);
          const int rows = (first + pairs - 1) / pairs;
          // Shows up to 12 rows at once; a longer array scrolls inside its table.
          const float h = (lh + 6) * static_cast<float>(std::min(rows, 12)) + 4 + scrollBar;
          if (ImGui::BeginTable("##elements", pairs * 2, flags, ImVec2(tableWidth, h))) {
            for (int p = 0; p < pairs; ++p) {
              ImGui::TableSetupColumn("i", ImGuiTableColumnFlags_WidthFixed, indexWidth);
              ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthFixed, valueWidth);
            }
            // Only the rows in view are submitted, which keeps large arrays cheap. The clipper
            // works out the others from the row height, so the rows must be equally high.
            ImGuiListClipper clipper;
            clipper.Begin(rows);
            while (clipper.Step()) {
              for (int r = clipper.DisplayStart; r < clipper.DisplayEnd; ++r) {
                ImGui::TableNextRow();
                for (int p = 0; p < pairs; ++p) {
                  // Elements run across and then down: with 4 pairs, row 2 starts at index 8. The
                  // last row can be partly empty, and the break leaves it so.
                  const int index = r * pairs + p;
                  if (index >= first) break;
                  ImGui::TableNextColumn();
                  indexCell(index);
                  ImGui::TableNextColumn();
                  ImGui::PushID(index);
                  cell(index);
                  ImGui::PopID();
                }
              }
            }
            ImGui::EndTable();
          }
        } else {
          // Up to 63 columns of values plus the one for the row index. Column numbers start at 0,
          // so the last one shown is 62, as the note below says.
          const int columns = std::min(second, 63);
          // The extra row is the header with the column numbers.
          const float h = (lh + 6) * static_cast<float>(std::min(first, 12) + 1) + 4 + scrollBar;
          if (ImGui::BeginTable("##elements", columns + 1, flags, ImVec2(tableWidth, h))) {
            // Keeps the header and the index column in sight while the values scroll.
            ImGui::TableSetupScrollFreeze(1, 1);
            ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, indexWidth);
            for (int k = 0; k < columns; ++k)
              ImGui::TableSetupColumn(std::to_string(k).c_str(), ImGuiTableColumnFlags_WidthFixed, valueWidth);
            ImGui::TableHeadersRow();
            ImGuiListClipper clipper;
            clipper.Begin(first);
            while (clipper.Step()) {
              for (int r = clipper.DisplayStart; r < clipper.DisplayEnd; ++r) {
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                indexCell(r);
                for (int k = 0; k < columns; ++k) {
                  ImGui::TableNextColumn();
                  // Follows the order in memory, where the first subscript varies fastest. In DIM
                  // A(2,3,4), table 1, row 2 and column 3 give 12 + 2 + 9 = 23, which is element
                  // (2,3,1).
                  const int index = t * first * second + r + k * first;
                  ImGui::PushID(index);
                  // Leaves a cell empty when the extents reach past the element count, so no
                  // address outside the array is offered for editing.
                  if (index < a.elementCount) cell(index);
                  ImGui::PopID();
                }
              }
            }
            ImGui::EndTable();
          }
        }
        ImGui::PopID();
      }
      ImGui::PopStyleVar();
      if (second > 63) {
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 22);
        ImGui::TextDisabled("Columns past 62 not shown");
      } else if (tables > 16) {
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 22);
        ImGui::TextDisabled("%u more tables not shown", static_cast<unsigned>(tables - 16));
      }
      ImGui::Dummy(ImVec2(0, 6));
    }
  }
  // EndChild belongs to BeginChild even when that returned false, so it stands outside the if.
  ImGui::EndChild();
  ImGui::SetCursorScreenPos(ImVec2(min.x, min.y + height));
}

// Draws the entry line on top and the list below it. Entries with a negative line are rules that
// hold for the whole program; the others belong to a line or to one of its statements.
void BasicWindow::drawBreakpoints(float width, float height) {
  const ImVec2 min = ImGui::GetCursorScreenPos();
  panelBackground(min, min + ImVec2(width, height));
  ImDrawList* list = ImGui::GetWindowDrawList();
  {
    SmallFont small(0.88f);
    char header[48];
    std::snprintf(header, sizeof header, "BREAKPOINTS  %zu", breakpoints.size());
    list->AddText(min + ImVec2(12, 10), ui::secondaryText(), header);
  }
  ImGui::SetCursorScreenPos(min + ImVec2(12, 28));
  ImGui::SetNextItemWidth(width - 144);
  // The red background marks an entry that was refused. The flag is cleared only after
  // PopStyleColor, because the push and the pop must see the same value or the style stack would
  // be unbalanced.
  if (newLineError) ImGui::PushStyleColor(ImGuiCol_FrameBg, ui::scaleAlphaDown(ui::paletteColour(RED), 0.18f));
  const bool entered = ImGui::InputTextWithHint("##newline", "Line, or line:statement", newLineInput,
                                                sizeof newLineInput, ImGuiInputTextFlags_EnterReturnsTrue);
  if (newLineError) ImGui::PopStyleColor();
  if (ImGui::IsItemEdited()) newLineError = false;
  ImGui::SameLine(0, 4);
  const bool plus = ui::Button("+", ImVec2(28, 0));
  ui::SetItemTooltipInFront("Add a breakpoint on the line");
  if (entered || plus) addFromLineEntry();
  ImGui::SameLine(0, 4);
  if (ui::Button("if\u2026", ImVec2(44, 0))) {
    // A target of -1 means a new rule, whereas the buttons in the rows store the index of their
    // entry.
    ruleTarget = -1;
    ruleBuilder.open("A condition rule: stop wherever this becomes true", "", true);
  }
  ui::SetItemTooltipInFront("Add a rule that stops the program wherever it becomes true");
  ImGui::SameLine(0, 6);
  ImGui::TextDisabled("(?)");
  ui::SetItemTooltipInFront(
      "Click a line's gutter to toggle a breakpoint on it.\nAlt-click a statement to toggle one on that "
      "statement.\nA condition (if\u2026) makes it stop only when the condition holds:\nBV(73,0)==50, PEEK($00)==$42, A==3");

  const float top = ImGui::GetCursorScreenPos().y + 4;
  ImGui::SetCursorScreenPos(ImVec2(min.x + 6, top));
  // Only noted during the loop and carried out after it. Removing an entry at once would shift the
  // rest of breakpoints under the running index and the reference b.
  std::optional<std::size_t> remove;
  // The height is kept at 1 or more, since ImGui reads zero or a negative child size as the room
  // that is left.
  if (ImGui::BeginChild("##bplist", ImVec2(width - 12, std::max(min.y + height - 6 - top, 1.0f)), ImGuiChildFlags_None,
                        ImGuiWindowFlags_NoBackground)) {
    ImDrawList* child = ImGui::GetWindowDrawList();
    if (breakpoints.empty()) {
      ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width - 30);
      ImGui::TextDisabled(" Click a line's number in the gutter to stop there, or add one above.");
      ImGui::PopTextWrapPos();
    }
    const float rowHeight = ImGui::GetFrameHeight() + 4;
    const double t = now();
    for (std::size_t i = 0; i < breakpoints.size(); ++i) {
      Breakpoint& b = breakpoints[i];
      ImGui::PushID(static_cast<int>(i));
      const ImVec2 row = ImGui::GetCursorScreenPos();
      const ImVec2 rowMax(row.x + width - 14, row.y + rowHeight);
      if (static_cast<int>(i) == hitIndex) {
        // The entry that was hit pulses with a period of 0.8 seconds, jumping to 0.28 and fading
        // to 0.1. One second after the hit p is 0.2, and the strength is 0.1 + 0.18 * 0.75 =
        // 0.235.
        const double p = std::fmod(t - hitTime, 0.8);
        child->AddRectFilled(row, rowMax,
                             ui::scaleAlphaDown(ui::paletteColour(RED),
                                                std::clamp(0.1f + 0.18f * static_cast<float>(1 - p / 0.8), 0.0f, 1.0f)),
                             6);
      } else if (b.line < 0) {
        child->AddRectFilled(row, rowMax, ui::scaleAlphaDown(ui::paletteColour(ORANGE), 0.07f), 6);
      }
      ImGui::SetCursorScreenPos(row + ImVec2(4, 2));
      // The checkbox writes into the entry itself, and applyBreakpoints is called only in a frame
      // where it was toggled.
      if (ImGui::Checkbox("##on", &b.enabled)) applyBreakpoints();
      float x = ImGui::GetItemRectMax().x + 6;
      if (b.line < 0) {
        ifPill(child, ImVec2(x, row.y + 5), ui::paletteColour(ORANGE));
        x += 26;
      }
      const std::string label = entryShortLabel(b);
      // The label gives way to what follows it, the condition's pill and the
      // hits, left of the row's buttons: cut short, it ends in an ellipsis
      // and its tooltip tells it whole.
      char hits[24] = "";
      if (b.hits > 0) std::snprintf(hits, sizeof hits, "\u00d7%u", b.hits);
      const float buttons = row.x + width - 92;
      float after = 0;
      // These widths must match the steps of x further down: 6 of gap and 22 for the pill, then 8
      // of gap and the width of the hits. Otherwise the label would run into them or be cut too
      // early.
      if (b.line >= 0 && !b.condition.empty()) after += 28;
      if (b.hits > 0) after += 8 + ImGui::CalcTextSize(hits).x;
      {
        MonoFont mono;
        const float lh = ImGui::GetTextLineHeight();
        const ImVec2 at(x, row.y + (rowHeight - lh) / 2);
        const float whole = ImGui::CalcTextSize(label.c_str()).x;
        // In a row 300 wide the buttons start at 208. With a condition and hits 20 wide, 56 pixels
        // are held back and the label must end at 208 - 6 - 56 = 146. In a very narrow panel the
        // end stops at x, so the width does not go negative.
        const float end = std::max(buttons - 6 - after, x);
        const float shown = std::min(whole, end - x);
        ImGui::PushStyleColor(ImGuiCol_Text, ui::textColour(b.enabled ? 1.0f : 0.45f));
        ImGui::RenderTextEllipsis(child, at, ImVec2(end, at.y + lh), end, label.c_str(), nullptr, nullptr);
        ImGui::PopStyleColor();
        // The label is painted on the draw list and is no ImGui item, so the hover test has to use
        // its rectangle.
        if (ImGui::IsMouseHoveringRect(at, ImVec2(at.x + shown, at.y + lh))) {
          // The label whole, and where it stops in words.
          std::string tip = entryAim(b);
          if (tip.empty() && shown < whole) tip = label;
          // The condition goes on a line of its own, unless there is nothing before it.
          if (!b.condition.empty()) tip += (tip.empty() ? "" : "\n") + b.condition;
          if (!tip.empty()) ui::SetTooltipInFront("%s", tip.c_str());
        }
        x += shown;
      }
      if (b.line >= 0 && !b.condition.empty()) {
        x += 6;
        ifPill(child, ImVec2(x, row.y + 5), ui::paletteColour(ORANGE));
        if (ImGui::IsMouseHoveringRect(ImVec2(x, row.y), ImVec2(x + 22, rowMax.y)))
          ui::SetTooltipInFront("%s", b.condition.c_str());
        x += 22;
      }
      if (b.hits > 0) {
        x += 8;
        child->AddText(ImVec2(x, row.y + (rowHeight - ImGui::GetTextLineHeight()) / 2), ui::secondaryText(), hits);
        if (ImGui::IsMouseHoveringRect(ImVec2(x, row.y), ImVec2(x + ImGui::CalcTextSize(hits).x, rowMax.y)))
          ui::SetTooltipInFront("Stopped here %u times", b.hits);
      }
      ImGui::SetCursorScreenPos(ImVec2(row.x + width - 92, row.y + 2));
      if (ui::Button("if\u2026", ImVec2(44, 0))) {
        ruleTarget = static_cast<int>(i);
        // The dialog starts with the entry's present condition, so this button edits it rather
        // than beginning anew.
        ruleBuilder.open(b.line < 0 ? "Condition rule" : "Condition for " + entryLabel(b), b.condition, true);
      }
      ui::SetItemTooltipInFront("Edit the condition");
      ImGui::SameLine(0, 6);
      const float lh = ImGui::GetTextLineHeight();
      const ImVec2 at(ImGui::GetCursorScreenPos().x, row.y + (rowHeight - lh) / 2);
      // Centres the button in the row, as SameLine alone would align it with the taller button
      // beside it.
      ImGui::SetCursorScreenPos(at);
      if (ImGui::InvisibleButton("##remove", ImVec2(lh, lh))) remove = i;
      const bool hovered = ImGui::IsItemHovered();
      const ImVec2 c = at + ImVec2(lh / 2, lh / 2);
      if (hovered) child->AddCircleFilled(c, lh / 2, ui::scaleAlphaDown(ui::paletteColour(RED), 0.2f));
      const ImU32 ink = hovered ? ui::paletteColour(RED) : ui::secondaryText();
      // The arms scale with the text line, so the cross keeps its proportions at other font sizes.
      const float arm = 0.2f * lh;
      child->AddLine(c - ImVec2(arm, arm), c + ImVec2(arm, arm), ink, 1.5f);
      child->AddLine(c + ImVec2(-arm, arm), c + ImVec2(arm, -arm), ink, 1.5f);
      ImGui::SetCursorScreenPos(ImVec2(row.x, rowMax.y + 2));
      // ImGui wants an item after the cursor has been moved; the empty one makes the child's
      // content reach down to the end of this row.
      ImGui::Dummy(ImVec2(0, 0));
      ImGui::PopID();
    }
  }
  ImGui::EndChild();
  // The rows are finished here and no reference into breakpoints is in use.
  if (remove) removeEntry(*remove);
  // Called on each frame, outside the child window, and yields a value only when there is a result
  // to apply.
  if (auto result = ruleBuilder.draw(AddressResolver(), false)) applyRuleResult(*result);
  ImGui::SetCursorScreenPos(ImVec2(min.x, min.y + height));
  // Makes the panel's full extent count in the layout of the surrounding window, which moving the
  // cursor alone would not do.
  ImGui::Dummy(ImVec2(width, 0));
}

}  // namespace k7m::native
