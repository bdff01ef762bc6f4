#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstring>

#include "app/debugger/console_window.h"
#include "app/debugger/cpu_debugger.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "app/ui/window_frame.h"

namespace k7m::native {

namespace {

struct InputContext {
  ConsoleWindow* console;
  std::vector<std::string>* candidates;
};

void replaceText(ImGuiInputTextCallbackData* data, const std::string& text, int cursor) {
  data->DeleteChars(0, data->BufTextLen);
  data->InsertChars(0, text.c_str());
  data->CursorPos = data->SelectionStart = data->SelectionEnd = cursor;
}

int inputCallback(ImGuiInputTextCallbackData* data) {
  auto* context = static_cast<InputContext*>(data->UserData);
  ConsoleWindow& console = *context->console;
  const std::string current(data->Buf, size_t(data->BufTextLen));
  if (data->EventFlag == ImGuiInputTextFlags_CallbackCompletion) {
    const Completion done = completeConsoleInput(current, data->CursorPos, console.debugger.symbols);
    if (done.text != current) replaceText(data, done.text, done.cursor);
    *context->candidates = done.candidates;
  } else if (data->EventFlag == ImGuiInputTextFlags_CallbackHistory) {
    std::optional<std::string> shown;
    if (data->EventKey == ImGuiKey_UpArrow) shown = console.historyUp(current);
    if (data->EventKey == ImGuiKey_DownArrow) shown = console.historyDown(current);
    if (shown) replaceText(data, *shown, int(shown->size()));
  }
  return 0;
}

ImU32 lineColour(ConsoleWindow::Line::Style style) {
  const ImU32 text = ui::textColour();
  switch (style) {
    case ConsoleWindow::Line::Input:
      return ui::accentText(1.0f);
    case ConsoleWindow::Line::Error:
      return ui::palette()[3];
    case ConsoleWindow::Line::Note:
      return ui::textColour(0.62f);
    case ConsoleWindow::Line::Event:
      return ui::palette()[2];
    default:
      return text;
  }
}

}  // namespace

void ConsoleWindow::draw(bool* open) {
  if (!open || !*open) return;
  ui::BeforeWindow("Console");
  ImGui::SetNextWindowSize(ImVec2(760, 460), ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowSizeConstraints(ImVec2(360, 200), ImVec2(FLT_MAX, FLT_MAX));
  if (!ui::BeginWindow("Console", open, 0)) {
    ImGui::End();
    return;
  }
  if (ImGui::IsWindowAppearing()) focusInput = true;
  // Whatever click brought the console forward (its title, its output), the
  // keys typed next are meant for its input line.
  const bool focused = ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows);
  if (focused && !wasFocused) focusInput = true;
  wasFocused = focused;
  ImFont* mono = ui::monoFont();

  // Room for what follows the output: the gap, the spacing and the input line,
  // so the window itself never scrolls.
  const float inputHeight = ImGui::GetFrameHeightWithSpacing() + ImGui::GetStyle().ItemSpacing.y + 2.0f;
  ImGui::BeginChild("##output", ImVec2(0, -inputHeight), ImGuiChildFlags_None, 0);
  if (mono) ImGui::PushFont(mono);
  // Long lines (the help's among them) wrap at the window's edge; the rows
  // are worked out again only when a line is printed or the width changes.
  const float wrapWidth = std::max(ImGui::GetContentRegionAvail().x, ImGui::GetFontSize() * 8.0f);
  if (wrapWidth != rowsWidth || printed != rowsPrinted) {
    rowsWidth = wrapWidth;
    rowsPrinted = printed;
    rows.clear();
    ImFont* font = ImGui::GetFont();
    const float size = ImGui::GetFontSize();
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string& text = lines[i].text;
      const char* begin = text.c_str();
      const char* end = begin + text.size();
      const char* at = begin;
      do {
        const char* cut = font->CalcWordWrapPosition(size, at, end, wrapWidth);
        if (cut <= at) cut = std::min(at + 1, end);
        rows.push_back(OutputRow{i, uint32_t(at - begin), uint32_t(cut - begin)});
        at = cut;
        while (at < end && *at == ' ') ++at;
      } while (at < end);
    }
  }
  ImGuiListClipper clipper;
  clipper.Begin(int(rows.size()));
  while (clipper.Step()) {
    for (int r = clipper.DisplayStart; r < clipper.DisplayEnd; ++r) {
      const OutputRow& row = rows[size_t(r)];
      const Line& line = lines[row.line];
      const ImU32 colour = lineColour(line.style);
      ImGui::PushStyleColor(ImGuiCol_Text, colour);
      ImGui::TextUnformatted(line.text.c_str() + row.begin, line.text.c_str() + row.end);
      ImGui::PopStyleColor();
      if (line.address && ImGui::IsItemHovered()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        const ImVec2 min = ImGui::GetItemRectMin();
        const ImVec2 max = ImGui::GetItemRectMax();
        ImGui::GetWindowDrawList()->AddLine(ImVec2(min.x, max.y - 1), ImVec2(max.x, max.y - 1), colour, 1.0f);
        ui::SetTooltipInFront("Show %s in the CPU debugger", formatAddress(*line.address).c_str());
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
          navigator.showInDebugger(*line.address);
          linkClicked = true;
        }
      }
    }
  }
  // Underscores reach below the line: the last line keeps room for them.
  ImGui::Dummy(ImVec2(0, 3));
  if (mono) ImGui::PopFont();
  if (scrollToEnd) {
    ImGui::SetScrollHereY(1.0f);
    scrollToEnd = false;
  }
  if (ImGui::IsWindowHovered() && ImGui::IsMouseReleased(ImGuiMouseButton_Left) && !linkClicked) {
    const ImVec2 drag = ImGui::GetMouseDragDelta(ImGuiMouseButton_Left, 0.0f);
    const float threshold = ImGui::GetIO().MouseDragThreshold;
    if (drag.x * drag.x + drag.y * drag.y < threshold * threshold) focusInput = true;
  }
  if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) linkClicked = false;
  ImGui::EndChild();

  ImGui::Dummy(ImVec2(0, 2));
  if (mono) ImGui::PushFont(mono);
  ImGui::PushStyleColor(ImGuiCol_Text, ui::accentText(1.0f));
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("*");
  ImGui::PopStyleColor();
  ImGui::SameLine();
  ImGui::SetNextItemWidth(-1);
  const ImGuiID inputId = ImGui::GetID("##input");
  if (focusInput) {
    // Focusing the line while it has the keyboard would start it afresh.
    if (ImGui::GetActiveID() != inputId) {
      ImGui::SetKeyboardFocusHere();
      inputFocusFrames = 3;
    }
    focusInput = false;
  }
  // The line takes the keyboard a frame or two after it was handed it; keys
  // typed meanwhile wait for it.
  if (ImGui::GetActiveID() == inputId || !focused) inputFocusFrames = 0;
  if (inputFocusFrames > 0) {
    --inputFocusFrames;
    ui::HoldKeysForNextFrame();
  }
  std::vector<std::string> candidates;
  InputContext context{this, &candidates};
  const ImGuiInputTextFlags flags = ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_EscapeClearsAll |
                                    ImGuiInputTextFlags_CallbackCompletion | ImGuiInputTextFlags_CallbackHistory;
  // Enter leaves the line active, so the keys typed after it, in the same
  // frame or while the command runs, begin the next line instead of falling
  // between a line that let go of the keyboard and one that has yet to take it.
  ImGuiIO& io = ImGui::GetIO();
  const bool keepActive = io.ConfigInputTextEnterKeepActive;
  io.ConfigInputTextEnterKeepActive = true;
  const bool entered = ImGui::InputTextWithHint("##input", "help, 300.3FF, bp COUT, s, r, ? PEEK($24)", input,
                                                sizeof input, flags, inputCallback, &context);
  io.ConfigInputTextEnterKeepActive = keepActive;
  if (entered) {
    const std::string text = input;
    input[0] = '\0';
    if (ImGuiInputTextState* state = ImGui::GetInputTextState(inputId)) state->ReloadUserBufAndMoveToEnd();
    run(text);
    // A question the command asked has the keyboard until it is answered.
    focusInput = !replacing;
  }
  if (mono) ImGui::PopFont();
  if (candidates.size() > 1) {
    std::string note;
    for (size_t i = 0; i < candidates.size() && i < 40; ++i) {
      if (i > 0) note += "  ";
      note += candidates[i];
    }
    if (candidates.size() > 40) note += "  ...";
    print(note, Line::Note);
  }
  drawReplaceQuestion();
  ImGui::End();
}

void ConsoleWindow::drawReplaceQuestion() {
  if (replacing && replacing->ask && ui::OpenQuestion("##replacecondition")) replacing->ask = false;
  ui::QuestionInFront();
  if (!ImGui::BeginPopupModal("##replacecondition", nullptr,
                              ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize))
    return;
  const Breakpoint* there = replacing ? breakpoints.find(replacing->id) : nullptr;
  if (there == nullptr) {
    // Deleted meanwhile: nothing is left to ask about.
    replacing.reset();
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  const bool typed = replacing->condition.find_first_not_of(" \t") != std::string::npos;
  ImGui::Text("Replace the condition of breakpoint %u?", unsigned(there->id));
  ImGui::TextDisabled("It stops %s%s now; with yours it would stop %s%s.", there->conditional() ? "if " : "every time",
                      there->conditional() ? there->condition.c_str() : "", typed ? "if " : "every time",
                      typed ? replacing->condition.c_str() : "");
  bool done = false;
  if (ui::Button("Cancel", ImVec2(90, 0)) || ImGui::IsKeyPressed(ImGuiKey_Escape, false)) {
    replacing.reset();
    done = true;
  }
  ImGui::SameLine();
  if (ui::Button("Replace", ImVec2(90, 0), ui::ButtonKind::Prominent) || ui::DefaultKeyPressed()) {
    replaceCondition();
    done = true;
  }
  if (done) {
    ImGui::CloseCurrentPopup();
    focusInput = true;
  }
  ImGui::EndPopup();
}

}  // namespace k7m::native
