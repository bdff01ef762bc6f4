/*
 * Draws the Build window from the state of Develop. With a project open it stacks a header card,
 * the action row with its status pill, figures of the last run, the issue list and the build
 * output; without one it shows an introduction with a sample project file. Buttons and issue rows
 * call back into Develop to build, run, stop or open a file. Much of the window is painted
 * straight into the draw list, which ImGui's layout does not see, so the painted blocks reserve
 * their space with a Dummy or an invisible button.
 */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <imgui.h>

#include "app/develop/develop.h"
#include "app/platform/platform.h"
#include "app/ui/menu_model.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "app/ui/window_frame.h"
#include "core/machine_profile.h"

namespace k7m::native {

namespace {

// The numbers are the indices handed to ui::paletteColour, so they must follow the palette's
// order.
enum Colour { Green = 0, Yellow = 1, Orange = 2, Red = 3, Purple = 4, Blue = 5 };

float smallSize() { return ImGui::GetFontSize() * 0.88f; }

ImVec2 smallTextSize(const char* text) {
  return ImGui::GetFont()->CalcTextSizeA(smallSize(), FLT_MAX, 0.0f, text);
}

void smallText(ImDrawList* draw, ImVec2 at, ImU32 colour, const char* text) {
  draw->AddText(ImGui::GetFont(), smallSize(), at, colour, text);
}

// The fill is a faint white on dark themes and a faint black on light ones, so the window's own
// colour shows through; hovering doubles its alpha.
void card(ImDrawList* draw, ImVec2 min, ImVec2 max, bool hovered = false) {
  const bool dark = ui::isDark();
  const ImU32 fill = dark ? IM_COL32(255, 255, 255, hovered ? 20 : 10) : IM_COL32(0, 0, 0, hovered ? 14 : 7);
  draw->AddRectFilled(min, max, fill, 10.0f);
  draw->AddRect(min, max, ImGui::GetColorU32(ImGuiCol_Border), 10.0f, 0, 1.0f);
}

std::string lastComponent(const std::string& path) {
  // Gives "main.s" for "src/main.s", the whole text when there is no slash, and an empty string
  // when the path ends in one.
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The folder with the home folder written as "~", shortened in the middle
// to fit `room` points.
std::string folderLine(const std::string& folder, float room) {
  std::string text = folder;
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0' && text.rfind(home, 0) == 0) {
    std::string shortened(1, '~');
    shortened.append(text, std::strlen(home), std::string::npos);
    text = std::move(shortened);
  }
  if (smallTextSize(text.c_str()).x <= room) return text;
  // The text is cut in half and characters are taken from the cut outwards, from the longer half
  // each time, so both ends of the path survive. "abcdefgh" starts as abcd and efgh, then becomes
  // abcd…fgh, then abc…fgh. The loop also ends when one half runs empty, even if the result is
  // still too wide.
  std::string first = text.substr(0, text.size() / 2);
  std::string rest = text.substr(first.size());
  while (!first.empty() && !rest.empty() && smallTextSize((first + "…" + rest).c_str()).x > room) {
    if (first.size() > rest.size()) {
      first.pop_back();
    } else {
      rest.erase(0, 1);
    }
  }
  return first + "…" + rest;
}

const char* startModeText(dev::StartMode mode) {
  switch (mode) {
    case dev::StartMode::Memory:
      return "From memory";
    case dev::StartMode::Disk:
      return "From ProDOS";
    default:
      return "Auto start";
  }
}

}  // namespace

// Paints a rounded label and returns its full width, so a caller can place the next one beside it.
// The 16 is 8 of padding on each side; drawHeader adds the same 16 when it measures its chips, so
// change both together.
float chip(ImDrawList* drawList, ImVec2 position, const char* text, ImU32 colour) {
  const ImVec2 size = smallTextSize(text);
  const ImVec2 max(position.x + size.x + 16.0f, position.y + size.y + 6.0f);
  drawList->AddRectFilled(position, max, ui::scaleAlpha(colour, 0.16f), (max.y - position.y) * 0.5f);
  smallText(drawList, ImVec2(position.x + 8.0f, position.y + 3.0f), colour, text);
  return size.x + 16.0f;
}

void Develop::draw(bool* open) {
  if (open == nullptr || !*open) return;
  ImGui::SetNextWindowSize(ImVec2(660, 560), ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowSizeConstraints(ImVec2(520, 300), ImVec2(FLT_MAX, FLT_MAX));
  ui::BeforeWindow("Build");
  if (ui::BeginWindow("Build", open, 0)) {
    const float width = ImGui::GetContentRegionAvail().x;
    // The sections below read through project without testing it, so this check has to come first.
    if (project) {
      drawHeader(width);
      ImGui::Dummy(ImVec2(0, 4));
      drawActions(width);
      ImGui::Dummy(ImVec2(0, 6));
      drawSummary(width);
      drawIssues(width);
      drawOutput();
    } else {
      drawEmpty();
    }
  }
  ImGui::End();
}

void Develop::drawHeader(float width) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const ImVec2 bottom(top.x + width, top.y + 66.0f);
  card(draw, top, bottom);

  const ImVec2 badge(top.x + 14.0f, top.y + 13.0f);
  draw->AddRectFilled(badge, ImVec2(badge.x + 40, badge.y + 40), ui::accentColour(), 9.0f);
  // toupper needs a value in the range of unsigned char, and a plain char can be negative, hence
  // the cast. An empty title falls back to A.
  char initial[2] = {project->title.empty() ? 'A' : char(std::toupper((unsigned char)project->title[0])), 0};
  const float badgeFont = ImGui::GetFontSize() * 1.6f;
  const ImVec2 initialSize = ImGui::GetFont()->CalcTextSizeA(badgeFont, FLT_MAX, 0.0f, initial);
  draw->AddText(ImGui::GetFont(), badgeFont,
                ImVec2(badge.x + (40 - initialSize.x) * 0.5f, badge.y + (40 - initialSize.y) * 0.5f),
                ui::textOn(ui::accentColour()), initial);

  // The chips are collected before any is drawn, because they are aligned to the right and their
  // total width decides where the first one starts.
  std::vector<std::pair<std::string, ImU32>> chips;
  if (!project->machine.empty()) {
    // A name Tessan has no model for is no model: it is marked as the fault
    // a run reports.
    const MachineProfile* profile = dev::projectMachine(project->machine);
    if (profile) {
      chips.emplace_back(profile->displayName, ui::paletteColour(Blue));
    } else {
      chips.emplace_back("No machine \"" + project->machine + "\"", ui::paletteColour(Red));
    }
  }
  chips.emplace_back(startModeText(project->start), ui::paletteColour(Purple));
  float chipsWidth = 0.0f;
  for (const auto& [text, colour] : chips) chipsWidth += smallTextSize(text.c_str()).x + 16.0f;
  // The start mode chip is always added, so size() - 1 cannot wrap around. Two chips 80 and 100
  // wide take 80 + 100 + 6 = 186.
  chipsWidth += 6.0f * float(chips.size() - 1);
  float x = bottom.x - 14.0f - chipsWidth;
  const float chipsLeft = x;
  for (const auto& [text, colour] : chips) x += chip(draw, ImVec2(x, top.y + 14.0f), text.c_str(), colour) + 6.0f;

  const float titleX = badge.x + 40.0f + 12.0f;
  draw->AddText(ImGui::GetFont(), ImGui::GetFontSize() * 1.3f, ImVec2(titleX, top.y + 12.0f), ui::textColour(),
                project->title.c_str());
  // The folder line may run up to 10 short of the chips. The minimum of 60 keeps the room positive
  // when wide chips leave almost nothing.
  const float room = std::max(chipsLeft - titleX - 10.0f, 60.0f);
  smallText(draw, ImVec2(titleX, top.y + 38.0f), ui::secondaryText(), folderLine(project->folder, room).c_str());
  ImGui::Dummy(ImVec2(width, 66.0f));
}

std::string Develop::buildButtonLabel() const {
  // A project without a build command can still be run, so the label then leaves out the building.
  const bool build = project && !project->build.empty();
  return std::string(build ? "Build and Run   " : "Run   ") + shortcutLabel("b", COMMAND);
}

std::string Develop::pillText() const {
  switch (status) {
    case Building: {
      char text[64];
      std::snprintf(text, sizeof text, "Building  %.0fs", now - buildStarted);
      return text;
    }
    case Running:
      if (machinePaused) return watch ? "Paused, watching" : "Paused";
      return watch ? "Running, watching" : "Running";
    case Stopped:
      return "Stopped";
    case Failed:
      return "Failed";
    default:
      return watch ? "Watching" : "Ready";
  }
}

void Develop::drawActions(float width) {
  (void)width;
  // Read once, before the buttons: a build started by a click in this frame shows its Stop button
  // in the next one.
  const bool inFlight = buildTask.valid();
  ImGui::BeginDisabled(inFlight);
  // ImGui takes the id from the part after ###, so the button stays the same item when its visible
  // label changes.
  const std::string mainLabel = buildButtonLabel() + "###buildAndRun";
  if (ui::Button(mainLabel.c_str(), ImVec2(0, 0), ui::ButtonKind::Prominent)) buildAndRun();
  ImGui::SameLine();
  if (ui::Button("Run Again")) runAgain();
  ImGui::EndDisabled();
  if (inFlight) {
    ImGui::SameLine();
    if (ui::Button("Stop")) stopBuild();
  }
  ImGui::SameLine(0.0f, 16.0f);
  ui::Switch("Watch", &watch);
  if (ImGui::IsItemHovered()) {
    ui::SetTooltipInFront("Run %s whenever a build writes it, whatever built it", lastComponent(project->output).c_str());
  }
  // The item calls here and above refer to the last widget drawn, which is the switch, so nothing
  // may be added between it and these lines.
  const float lastRight = ImGui::GetItemRectMax().x;
  const float rowTop = ImGui::GetItemRectMin().y;

  const std::string pill = pillText();
  ImU32 colour = ui::secondaryText();
  switch (status) {
    case Building:
    case Stopped:
      colour = ui::paletteColour(Yellow);
      break;
    case Running:
      colour = ui::paletteColour(machinePaused ? Yellow : Green);
      break;
    case Failed:
      colour = ui::paletteColour(Red);
      break;
    default:
      colour = watch ? ui::paletteColour(Blue) : ui::secondaryText();
      break;
  }
  // The 34 is 24 on the left, where the dot sits and the text starts, plus 10 on the right.
  const float pillWidth = smallTextSize(pill.c_str()).x + 34.0f;
  const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
  const float left = right - pillWidth;
  // In a narrow window the pill is left out instead of being painted over the switch.
  if (left > lastRight + 12.0f) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float height = ImGui::GetFrameHeight();
    draw->AddRectFilled(ImVec2(left, rowTop), ImVec2(right, rowTop + height), ui::scaleAlpha(colour, 0.14f),
                        height * 0.5f);
    const ImVec2 centre(left + 13.0f, rowTop + height * 0.5f);
    if (status == Building) {
      // The angle follows the clock at 6 radians a second, about one turn a second. The arc spans
      // 4.4 of the circle's 6.28 radians, so the gap makes the turning visible.
      const float start = float(now) * 6.0f;
      draw->PathArcTo(centre, 5.0f, start, start + 4.4f, 16);
      draw->PathStroke(colour, 0, 2.0f);
    } else {
      draw->AddCircleFilled(centre, 7.0f, ui::scaleAlpha(colour, 0.25f));
      draw->AddCircleFilled(centre, 4.0f, colour);
    }
    smallText(draw, ImVec2(left + 24.0f, rowTop + (height - smallSize()) * 0.5f), colour, pill.c_str());
  }
  if (!message.empty()) {
    ImGui::Dummy(ImVec2(0, 2));
    ImGui::PushStyleColor(ImGuiCol_Text, messageIsError ? ui::paletteColour(Red) : ui::secondaryText());
    // The message goes through "%s" so that a percent sign in it is not read as a format.
    ImGui::TextWrapped("%s", message.c_str());
    ImGui::PopStyleColor();
  }
}

void Develop::drawSummary(float width) {
  if (!lastRun) return;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  // Six tiles have five gaps of 8 between them, which is the 40: a width of 640 gives tiles of
  // 100.
  const float tileWidth = (width - 40.0f) / 6.0f;
  char values[6][32];
  const double size = double(lastRun->size);
  // Sizes below 1024 are shown as plain bytes and larger ones in K with one decimal, so 1023 stays
  // 1023 and 1536 becomes 1.5K.
  if (lastRun->size < 1024) {
    std::snprintf(values[0], sizeof values[0], "%.0f", size);
  } else {
    std::snprintf(values[0], sizeof values[0], "%.1fK", size / 1024.0);
  }
  std::snprintf(values[1], sizeof values[1], "$%04X", lastRun->load);
  std::snprintf(values[2], sizeof values[2], "$%04X", lastRun->entry);
  std::snprintf(values[3], sizeof values[3], "%s",
                lastRun->fromDisk ? (lastRun->onSmartPort ? "SmartPort" : "Drive 1") : "Memory");
  // A negative count means there is no number to show, which is kept apart from a real 0;
  // buildSeconds below works the same way.
  if (lastRun->symbolCount >= 0) {
    std::snprintf(values[4], sizeof values[4], "%d", lastRun->symbolCount);
  } else {
    std::snprintf(values[4], sizeof values[4], "—");
  }
  if (buildSeconds >= 0.0) {
    std::snprintf(values[5], sizeof values[5], "%.1fs", buildSeconds);
  } else {
    std::snprintf(values[5], sizeof values[5], "—");
  }
  const char* labels[6] = {lastRun->size == 1 ? "BYTE" : "BYTES", "LOAD", "ENTRY", "STARTED", "SYMBOLS", "BUILD"};
  const ImU32 colours[6] = {ui::textColour(),          ui::paletteColour(Orange), ui::paletteColour(Orange),
                            ui::paletteColour(Purple), ui::paletteColour(Blue),   ui::textColour()};
  ImFont* mono = ui::monoFont() ? ui::monoFont() : ImGui::GetFont();
  for (int i = 0; i < 6; ++i) {
    const ImVec2 min(origin.x + float(i) * (tileWidth + 8.0f), origin.y);
    const ImVec2 max(min.x + tileWidth, min.y + 54.0f);
    card(draw, min, max);
    smallText(draw, ImVec2(min.x + 10, min.y + 8), ui::secondaryText(), labels[i]);
    draw->AddText(mono, ImGui::GetFontSize() * 1.15f, ImVec2(min.x + 10, min.y + 25), colours[i], values[i]);
  }
  ImGui::Dummy(ImVec2(width, 54.0f));
  const double ago = now - lastRun->time;
  char when[64];
  if (ago < 5.0) {
    std::snprintf(when, sizeof when, "just now");
  } else if (ago < 60.0) {
    // The floor counts finished units, since %.0f alone would round: 119 seconds is 1.98 minutes
    // and reads 1m ago, not 2m.
    std::snprintf(when, sizeof when, "%.0fs ago", std::floor(ago));
  } else if (ago < 3600.0) {
    std::snprintf(when, sizeof when, "%.0fm ago", std::floor(ago / 60.0));
  } else {
    std::snprintf(when, sizeof when, "%.0fh ago", std::floor(ago / 3600.0));
  }
  // A null font keeps the current one and changes just its size.
  ImGui::PushFont(nullptr, smallSize());
  ImGui::TextDisabled("Last run %s", when);
  ImGui::PopFont();
  ImGui::Dummy(ImVec2(0, 4));
}

void Develop::drawIssues(float width) {
  if (issues.empty()) return;
  int errors = 0;
  int warnings = 0;
  // The conditional picks which of the two counters is raised, so an issue counts as a warning or
  // an error but not as both.
  for (const dev::Issue& issue : issues) (issue.warning ? warnings : errors) += 1;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 header = ImGui::GetCursorScreenPos();
  smallText(draw, header, ui::secondaryText(), "ISSUES");
  float x = header.x + smallTextSize("ISSUES").x + 56.0f;
  if (errors > 0) {
    const std::string text = std::to_string(errors) + (errors == 1 ? " error" : " errors");
    x += chip(draw, ImVec2(x, header.y - 3.0f), text.c_str(), ui::paletteColour(Red)) + 6.0f;
  }
  if (warnings > 0) {
    const std::string text = std::to_string(warnings) + (warnings == 1 ? " warning" : " warnings");
    chip(draw, ImVec2(x, header.y - 3.0f), text.c_str(), ui::paletteColour(Orange));
  }
  ImGui::Dummy(ImVec2(width, ImGui::GetTextLineHeight() + 6.0f));

  ImFont* mono = ui::monoFont() ? ui::monoFont() : ImGui::GetFont();
  const float lineHeight = ImGui::GetTextLineHeight();
  for (size_t i = 0; i < issues.size(); ++i) {
    const dev::Issue& issue = issues[i];
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max(min.x + width, min.y + lineHeight + 16.0f);
    ImGui::PushID(int(i));
    // The button comes before the painting because the card's fill depends on whether it is
    // hovered. It also claims the row's height, so the shapes are placed from min and max, saved
    // beforehand.
    const bool clicked = ImGui::InvisibleButton("##issue", ImVec2(width, lineHeight + 16.0f));
    const bool hovered = ImGui::IsItemHovered();
    ImGui::PopID();
    const ImU32 colour = issue.warning ? ui::paletteColour(Orange) : ui::paletteColour(Red);
    card(draw, min, max, hovered);
    // The coloured edge is 4 wide and rounded on the left alone, to follow the card's corners.
    draw->AddRectFilled(min, ImVec2(min.x + 4.0f, max.y), colour, 10.0f, ImDrawFlags_RoundCornersLeft);
    const float middle = (min.y + max.y) * 0.5f;
    draw->AddCircleFilled(ImVec2(min.x + 18.0f, middle), 4.0f, colour);
    const std::string tag = lastComponent(issue.file) + ":" + std::to_string(issue.line);
    const float tagSize = ImGui::GetFontSize() * 0.88f;
    const ImVec2 tagText = mono->CalcTextSizeA(tagSize, FLT_MAX, 0.0f, tag.c_str());
    const ImVec2 tagAt(min.x + 36.0f, middle - tagText.y * 0.5f);
    draw->AddRectFilled(ImVec2(tagAt.x - 6.0f, tagAt.y - 3.0f),
                        ImVec2(tagAt.x + tagText.x + 6.0f, tagAt.y + tagText.y + 3.0f), ui::scaleAlpha(colour, 0.14f),
                        5.0f);
    draw->AddText(mono, tagSize, tagAt, colour, tag.c_str());
    const float messageX = tagAt.x + tagText.x + 6.0f + 10.0f;
    // A long message is cut off 30 before the right edge, which leaves that strip to the arrow
    // shown on hover. Passing true keeps the clip within the window's own, so rows scrolled out of
    // view stay hidden.
    draw->PushClipRect(ImVec2(messageX, min.y), ImVec2(max.x - 30.0f, max.y), true);
    draw->AddText(ImVec2(messageX, middle - lineHeight * 0.5f), ui::textColour(), issue.message.c_str());
    draw->PopClipRect();
    if (hovered) {
      draw->AddText(ImVec2(max.x - 24.0f, middle - lineHeight * 0.5f), ui::secondaryText(), "↗");
      ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      ui::SetTooltipInFront("Open %s (line %d)", issue.file.c_str(), issue.line);
    }
    if (clicked) openIssue(issue);
    ImGui::Dummy(ImVec2(0, 2));
  }
  ImGui::Dummy(ImVec2(0, 4));
}

void Develop::drawOutput() {
  if (output.empty()) return;
  if (!ui::Disclosure("Build Output", issues.empty())) return;
  // Counting starts at 1 because text after the last newline is a line too, even an empty one:
  // "a\n" counts as 2, and the loop below draws 2.
  int lines = 1;
  for (char c : output) lines += c == '\n' ? 1 : 0;
  ImFont* mono = ui::monoFont() ? ui::monoFont() : ImGui::GetFont();
  const float fontSize = ImGui::GetFontSize() * 0.92f;
  const float lineHeight = fontSize + ImGui::GetStyle().ItemSpacing.y;
  const float available = std::max(ImGui::GetContentRegionAvail().y, 80.0f);
  // The box is as tall as its text, with 20 for the padding above and below and room for the
  // scrollbar, but no taller than the space left in the window, taken as at least 80.
  const float height =
      std::min(float(lines) * lineHeight + 20.0f + ImGui::GetStyle().ScrollbarSize, available);
  // The background is dark in both themes, because the text colours below are fixed and chosen to
  // be read on it.
  ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(20, 16, 10, 255));
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 10.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(14, 10));
  if (ImGui::BeginChild("##output", ImVec2(0, height), ImGuiChildFlags_AlwaysUseWindowPadding,
                        ImGuiWindowFlags_HorizontalScrollbar)) {
    ImGui::PushFont(mono, fontSize);
    size_t start = 0;
    // The <= lets the empty line after a final newline be drawn; the break at the bottom ends the
    // loop once the last line is done.
    while (start <= output.size()) {
      size_t end = output.find('\n', start);
      if (end == std::string::npos) end = output.size();
      const std::string line = output.substr(start, end - start);
      start = end + 1;
      std::string lower = line;
      for (char& c : lower) c = char(std::tolower((unsigned char)c));
      ImU32 colour = IM_COL32(224, 220, 208, 255);
      // Errors are looked for first, so a line that mentions both words is red, and a line that
      // begins with a tool's name but reports an error is not dimmed.
      if (lower.find("error") != std::string::npos) {
        colour = IM_COL32(240, 110, 112, 255);
      } else if (lower.find("warning") != std::string::npos) {
        colour = IM_COL32(247, 168, 92, 255);
      } else {
        for (const char* tool : {"cl65", "ca65", "ld65", "cc65", "make", "mkdir"}) {
          // rfind from position 0 matches at the very start alone, so a line is dimmed when it
          // begins with the tool's name, as an echoed command does, and not when it merely
          // mentions it.
          if (lower.rfind(tool, 0) == 0) colour = IM_COL32(224, 220, 208, 110);
        }
      }
      ImGui::PushStyleColor(ImGuiCol_Text, colour);
      ImGui::TextUnformatted(line.c_str(), line.c_str() + line.size());
      ImGui::PopStyleColor();
      if (end == output.size()) break;
    }
    ImGui::PopFont();
  }
  // EndChild is due whatever BeginChild returned, and the two style variables and one colour
  // pushed before it are popped after it.
  ImGui::EndChild();
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor();
}

void Develop::drawEmpty() {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 region = ImGui::GetContentRegionAvail();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  ImFont* mono = ui::monoFont() ? ui::monoFont() : ImGui::GetFont();
  const float monoSize = ImGui::GetFontSize();
  const float lineStep = monoSize + 5.0f;

  struct Member {
    const char* key;
    const char* value;
  };
  static constexpr Member MEMBERS[] = {
      {"build", "make"}, {"output", "build/game"}, {"symbols", "build/game.dbg"}, {"machine", "apple2e"}};
  // These lines are built just to find the widest one. The drawing loop further down puts together
  // the same text in coloured pieces, so a change to the spacing or commas in one place must be
  // made in the other.
  std::vector<std::string> sampleLines = {"{"};
  for (size_t i = 0; i < 4; ++i) {
    sampleLines.push_back(std::string("  \"") + MEMBERS[i].key + "\": \"" + MEMBERS[i].value + "\"" + (i < 3 ? "," : ""));
  }
  sampleLines.push_back("}");
  float widest = 0.0f;
  for (const std::string& line : sampleLines) {
    widest = std::max(widest, mono->CalcTextSizeA(monoSize, FLT_MAX, 0.0f, line.c_str()).x);
  }
  // The 42 leaves 21 on each side of the widest line. The card is at least 320 wide, but the outer
  // min wins in a narrower window.
  const float cardWidth = std::min(std::max(widest + 42.0f, 320.0f), region.x);
  const float barHeight = smallSize() + 14.0f;
  // Six lines are the two braces and the four members.
  const float cardHeight = barHeight + 14.0f + 6.0f * lineStep + 10.0f;
  // The height has to be known before drawing so that the block can be centred. Its terms repeat
  // the steps that y takes below, from the 86 for the icon to the button's frame height plus 6, so
  // a changed gap has to be changed here too.
  const float blockHeight = 86.0f + ImGui::GetFontSize() * 1.35f + 6.0f + ImGui::GetTextLineHeight() + 26.0f +
                            cardHeight + 14.0f + smallSize() + 22.0f + ImGui::GetFrameHeight() + 6.0f;
  // The factor 0.45 puts the block a little above the middle. When it is taller than the window
  // the offset is 0, so its top stays reachable and the rest scrolls.
  const float top = origin.y + std::max(0.0f, (region.y - blockHeight) * 0.45f);
  const float centreX = origin.x + region.x * 0.5f;

  const ImVec2 iconCentre(centreX, top + 32.0f);
  draw->AddCircleFilled(iconCentre, 32.0f, ui::scaleAlpha(ui::accentColour(), 0.14f));
  draw->AddCircle(iconCentre, 32.0f, ui::scaleAlpha(ui::accentColour(), 0.25f), 64, 1.0f);
  const ImVec2 braces = mono->CalcTextSizeA(30.4f, FLT_MAX, 0.0f, "{}");
  draw->AddText(mono, 30.4f, ImVec2(iconCentre.x - braces.x * 0.5f, iconCentre.y - braces.y * 0.5f), ui::accentColour(),
                "{}");

  float y = top + 86.0f;
  const char* headline = "Build and run your own program";
  const float headlineSize = ImGui::GetFontSize() * 1.35f;
  const ImVec2 headlineExtent = ImGui::GetFont()->CalcTextSizeA(headlineSize, FLT_MAX, 0.0f, headline);
  draw->AddText(ImGui::GetFont(), headlineSize, ImVec2(centreX - headlineExtent.x * 0.5f, y), ui::textColour(),
                headline);
  y += headlineExtent.y + 6.0f;
  const char* tagline = "Your editor, your Makefile and cl65. Tessan runs what they make.";
  const ImVec2 taglineExtent = ImGui::CalcTextSize(tagline);
  draw->AddText(ImVec2(centreX - taglineExtent.x * 0.5f, y), ui::secondaryText(), tagline);
  y += taglineExtent.y + 26.0f;

  const ImVec2 cardMin(centreX - cardWidth * 0.5f, y);
  const ImVec2 cardMax(cardMin.x + cardWidth, y + cardHeight);
  draw->AddRectFilled(cardMin, cardMax, IM_COL32(20, 16, 10, 255), 10.0f);
  draw->AddRect(cardMin, cardMax, IM_COL32(255, 255, 255, 24), 10.0f);
  draw->AddRectFilled(cardMin, ImVec2(cardMax.x, cardMin.y + barHeight), IM_COL32(255, 255, 255, 14), 10.0f,
                      ImDrawFlags_RoundCornersTop);
  draw->AddLine(ImVec2(cardMin.x, cardMin.y + barHeight), ImVec2(cardMax.x, cardMin.y + barHeight),
                IM_COL32(255, 255, 255, 20));
  for (float dot : {14.0f, 27.0f, 40.0f}) {
    draw->AddCircleFilled(ImVec2(cardMin.x + dot, cardMin.y + barHeight * 0.5f), 4.0f, IM_COL32(255, 255, 255, 38));
  }
  const ImVec2 nameExtent = smallTextSize("game.tessan");
  smallText(draw, ImVec2(centreX - nameExtent.x * 0.5f, cardMin.y + (barHeight - nameExtent.y) * 0.5f),
            IM_COL32(224, 220, 208, 110), "game.tessan");
  const ImU32 grey = IM_COL32(224, 220, 208, 255);
  const ImU32 keyColour = IM_COL32(92, 192, 242, 255);
  const ImU32 valueColour = IM_COL32(140, 212, 114, 255);
  // The lines share a left edge, and it is the widest of them that is centred in the card.
  const float left = centreX - widest * 0.5f;
  float lineY = cardMin.y + barHeight + 14.0f;
  draw->AddText(mono, monoSize, ImVec2(left, lineY), grey, "{");
  for (size_t i = 0; i < 4; ++i) {
    lineY += lineStep;
    float x = left;
    const std::string key = std::string("  \"") + MEMBERS[i].key + "\": ";
    draw->AddText(mono, monoSize, ImVec2(x, lineY), keyColour, key.c_str());
    // A single AddText call has one colour, so key, value and comma are drawn apart and x moves on
    // by the measured width of each piece.
    x += mono->CalcTextSizeA(monoSize, FLT_MAX, 0.0f, key.c_str()).x;
    const std::string value = std::string("\"") + MEMBERS[i].value + "\"";
    draw->AddText(mono, monoSize, ImVec2(x, lineY), valueColour, value.c_str());
    x += mono->CalcTextSizeA(monoSize, FLT_MAX, 0.0f, value.c_str()).x;
    if (i < 3) draw->AddText(mono, monoSize, ImVec2(x, lineY), grey, ",");
  }
  lineY += lineStep;
  draw->AddText(mono, monoSize, ImVec2(left, lineY), grey, "}");
  y = cardMax.y + 14.0f;

  const char* hint = "Save it beside your Makefile, then open it here.";
  const ImVec2 hintExtent = smallTextSize(hint);
  smallText(draw, ImVec2(centreX - hintExtent.x * 0.5f, y), ui::secondaryText(), hint);
  y += hintExtent.y + 22.0f;

  const char* buttonLabel = "Open Project…";
  const float buttonWidth = ImGui::CalcTextSize(buttonLabel).x + 48.0f;
  // The button is a real widget placed by the cursor, which the painting above has not moved.
  ImGui::SetCursorScreenPos(ImVec2(centreX - buttonWidth * 0.5f, y));
  if (ui::Button(buttonLabel, ImVec2(buttonWidth, ImGui::GetFrameHeight() + 6.0f), ui::ButtonKind::Prominent)) {
    chooseProject();
  }
  if (!message.empty()) {
    ImGui::Dummy(ImVec2(0, 4));
    const float wrap = region.x;
    // The message is measured with the wrapping it will have, so that its block can be centred.
    // The wrap position set below is 1 wider than that measure, so rounding does not break a line
    // once more.
    const ImVec2 extent = ImGui::CalcTextSize(message.c_str(), nullptr, false, wrap);
    ImGui::SetCursorScreenPos(ImVec2(centreX - extent.x * 0.5f, ImGui::GetCursorScreenPos().y));
    ImGui::PushStyleColor(ImGuiCol_Text, messageIsError ? ui::paletteColour(Red) : ui::secondaryText());
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + extent.x + 1.0f);
    ImGui::TextUnformatted(message.c_str());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
  }
  // The cursor goes back to the start and one Dummy covers the whole block plus 40, which gives
  // the window its scroll height.
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(ImVec2(region.x, (top - origin.y) + blockHeight + 40.0f));
}

}  // namespace k7m::native
