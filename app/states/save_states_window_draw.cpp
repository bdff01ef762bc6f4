/*
 * Draws the save-state window with Dear ImGui and turns clicks on its cards into saves, loads,
 * exports and clears. draw runs once per interface pass: it brings rows up to date, then lays out
 * the autosave card, the grid of slot cards and the file card, and finally the dialogs. The cards
 * read rows for their record and picture and call saveTo, loadStored, exportRecord or the store in
 * the same pass as the click; when a save or load reports success they start a flash, which
 * drawFlash fades over the card. Cards are painted at absolute positions through the window's draw
 * list, so paint order decides what covers what, and each region ends with a Dummy that claims its
 * space in the layout.
 */
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

#include "app/media/drive_ui.h"
#include "app/states/save_states.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "app/ui/redraw.h"
#include "app/ui/window_frame.h"
#include "host/emulation.h"

namespace k7m::native {

namespace {

// Whole seconds are enough here, so the milliseconds are dropped by the division. localtime_r
// fills the caller's own struct, where localtime would share a static one between threads.
std::tm localTime(long long ms) {
  const std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm out{};
  localtime_r(&t, &out);
  return out;
}

// strftime returns 0 when the result does not fit in the buffer, and the buffer's contents are
// then unspecified. Building the string from the returned length gives an empty text in that case
// instead of reading them.
std::string formatted(const std::tm& tm, const char* format) {
  char buffer[64];
  const size_t n = std::strftime(buffer, sizeof buffer, format, &tm);
  return std::string(buffer, n);
}

void dashedRect(ImDrawList* list, ImVec2 min, ImVec2 max, unsigned int colour) {
  drive_ui::dashedRect(list, min, max, colour, 5.0f, 9.0f, 1.2f);
}

// Milliseconds of the system clock since 1970, the same scale as a record's savedAt. This is apart
// from now(), the interface clock, which times the flashes, the notice and the autosave bar.
long long nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Measures the text at the same scaled size it is drawn with, since the draw list takes the size
// explicitly. FLT_MAX and 0 mean no width limit and no wrapping, so a long text spreads evenly to
// both sides of the centre.
void centredText(ImDrawList* list, ImVec2 centre, ImU32 colour, const char* text, float scale = 1.0f) {
  const float size = ImGui::GetFontSize() * scale;
  const ImVec2 t = ImGui::GetFont()->CalcTextSizeA(size, FLT_MAX, 0.0f, text);
  list->AddText(ImGui::GetFont(), size, ImVec2(centre.x - t.x / 2, centre.y - t.y / 2), colour, text);
}

}  // namespace

// %e pads a day below ten with a space, so those texts hold one more space than a plain number
// would give.
std::string formatTime(long long ms) { return formatted(localTime(ms), "%e %b %Y, %H:%M"); }

// Goes from the finest wording to the coarsest, and the first that fits wins. Elapsed time is
// tested before the calendar: a save at 23:50 seen at 00:20 reads "30 minutes ago", while seen at
// 01:00 it reads "Yesterday, 23:50". A save time ahead of the current one gives a negative age and
// reads "Just now".
std::string relativeTime(long long ms, long long nowMs) {
  const long long ago = nowMs / 1000 - ms / 1000;
  if (ago < 45) return "Just now";
  if (ago < 3600) {
    // Rounded to the nearest minute: 89 seconds is 1.48 and reads "1 minute ago", 90 seconds is
    // 1.5 and reads "2 minutes ago".
    const long long m = std::llround(ago / 60.0);
    return m < 2 ? "1 minute ago" : std::to_string(m) + " minutes ago";
  }
  // Both times are broken down in local time, so the day changes at the user's midnight. The year
  // is compared along with the day of the year, or a save from the same day of another year would
  // read as today.
  const std::tm then = localTime(ms), today = localTime(nowMs);
  if (then.tm_year == today.tm_year && then.tm_yday == today.tm_yday) return "Today, " + formatted(then, "%H:%M");
  if (then.tm_year == today.tm_year && then.tm_yday + 1 == today.tm_yday)
    return "Yesterday, " + formatted(then, "%H:%M");
  return formatTime(ms);
}

// Takes the window's open flag, which the window's close button may clear. The rows are refreshed
// on the pass that opens the window, and later only when something has set rowsDirty, so an idle
// open window does not reread the store on each pass.
void SaveStates::draw(bool* open) {
  if (*open) {
    if (!wasOpen) {
      rowsDirty = true;
      wasOpen = true;
      refresh();
    } else if (rowsDirty) {
      refresh();
    }
    ui::BeforeWindow("Save States");
    const ImGuiStyle& style = ImGui::GetStyle();
    // The content is 720 wide, and the scrollbar's width is added so that a scrolling slot grid
    // still has room for three full columns. Equal minimum and maximum widths in the constraint
    // below leave only the height to the user.
    const float width = 720.0f + 2 * style.WindowPadding.x + style.ScrollbarSize;
    ImGui::SetNextWindowSizeConstraints(ImVec2(width, 420.0f), ImVec2(width, FLT_MAX));
    // No taller than the main window above its status bar, so that the
    // notice under the slots stays in sight.
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float fits = viewport->WorkSize.y - ImGui::GetFrameHeight() - 2 * style.WindowPadding.y;
    // Applies only while Dear ImGui has no remembered size for the window, so a height the user
    // chose is kept. With a work height of 700, a frame height of 20 and a padding of 8, fits is
    // 664; anything outside 420 to 760 is pulled to the nearer bound.
    ImGui::SetNextWindowSize(ImVec2(width, std::clamp(fits, 420.0f, 760.0f)), ImGuiCond_FirstUseEver);
    if (ui::BeginWindow("Save States", open, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse)) {
      anchor.note();
      drawAutosave(720.0f);
      ImGui::Dummy(ImVec2(0, 2));
      ui::Switch("Carry on where you left off when Tessan opens", &resumeOnLaunch);
      ImGui::Dummy(ImVec2(0, 6));
      // Keeps one text line free below the scrolling slots for the notice.
      const float regionHeight = ImGui::GetContentRegionAvail().y - ImGui::GetTextLineHeightWithSpacing();
      // Three columns where the window is as wide as it opens; a narrower
      // dock gets as many as fit, the slots then the file card filling the
      // cells row by row.
      const int columns =
          std::clamp(int((ImGui::GetContentRegionAvail().x - style.ScrollbarSize + 12.0f) / 244.0f), 1, 3);
      // A column is a 232 card and a 12 gap, and the last column needs no gap: three columns give
      // 3 * 244 - 12 = 720. Adding 12 before the division above allows for that, so two columns
      // fit from 476 upwards, as (476 + 12) / 244 is 2.
      const float gridWidth = columns * 244.0f - 12.0f;
      // The height is held to at least 1 because BeginChild reads zero as all remaining space and
      // a negative value as a distance from the far edge.
      if (ImGui::BeginChild("##slots", ImVec2(gridWidth + style.ScrollbarSize, std::max(regionHeight, 1.0f)),
                            ImGuiChildFlags_None, ImGuiWindowFlags_NoBackground)) {
        const ImVec2 origin = ImGui::GetCursorScreenPos();
        const float L = ImGui::GetTextLineHeight();
        const ImVec2 card(232.0f, 2 * L + 178.0f);
        const auto cell = [&](int index) {
          return ImVec2(origin.x + float(index % columns) * 244.0f, origin.y + float(index / columns) * (card.y + 12.0f));
        };
        // Slots are numbered from 1 but cells from 0. The file card is cell 10, the eleventh: with
        // three columns that is the second column of the fourth row.
        for (int n = 1; n <= 10; ++n) drawSlot(n, cell(n - 1), card);
        drawFileCard(cell(10), card);
        // Eleven cards divided by the columns, rounded up: 13 / 3 gives 4 rows, 12 / 2 gives 6,
        // and one column gives 11.
        const int rows = (11 + columns - 1) / columns;
        // The cards moved the cursor about freely, so it goes back to the origin and one Dummy
        // covers the whole grid. That gives the child its full content height to scroll over,
        // whichever card was drawn last.
        ImGui::SetCursorScreenPos(origin);
        ImGui::Dummy(ImVec2(gridWidth, float(rows) * card.y + float(rows - 1) * 12.0f));
      }
      // EndChild and the End below are called whatever their Begin returned; Dear ImGui requires
      // it, and skipping one would unbalance its window stack.
      ImGui::EndChild();
      if (now() < noticeUntil) {
        ui::changesAt(noticeUntil);
        ImGui::TextColored(ImVec4(97 / 255.f, 187 / 255.f, 70 / 255.f, 1), "%s", noticeText.c_str());
      }
    }
    ImGui::End();
  } else {
    // Makes the next opening count as a new one, with its own refresh.
    wasOpen = false;
  }
  // Outside the open test, so a switch question or an error still shows when the window is closed,
  // as when a load was started from elsewhere.
  drawDialogs();
}

// Shows the machine-switch question and the error message. Both are asked for by flags set
// elsewhere and opened here, because a popup has to be opened and begun under the same ID stack.
void SaveStates::drawDialogs() {
  // The request is dropped only once OpenQuestion says it opened the question; until then it is
  // tried again on each pass.
  if (switchPromptPending && ui::OpenQuestion("Load State")) switchPromptPending = false;
  anchor.placeNext();
  ui::QuestionInFront();
  if (ImGui::BeginPopupModal("Load State", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    ImGui::Text("%s was saved on the %s.", pendingLabel.c_str(), pendingMachineName.c_str());
    ImGui::TextDisabled("Switching rebuilds the machine; disks and memory now in it are lost.");
    ImGui::Spacing();
    if (ui::Button("Switch and Load", ImVec2(150, 0), ui::ButtonKind::Prominent)) {
      ImGui::CloseCurrentPopup();
      switchAndLoad();
    }
    ImGui::SameLine();
    // Escape gives the same answer as the button, so cancelSwitch runs on either way out and the
    // pending load is not left behind.
    if (ui::Button("Cancel", ImVec2(110, 0)) || ImGui::IsKeyPressed(ImGuiKey_Escape, false)) {
      cancelSwitch();
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }
  drive_ui::messagePopup("Save State Error", errorText, errorPending, anchor);
}

// Draws the current model's autosave as one card 120 high: picture, switch, countdown bar and
// buttons. Without a current profile there is no key to look up, so nothing is drawn and no space
// is taken.
void SaveStates::drawAutosave(float width) {
  const MachineProfile* profile = hooks.currentProfile();
  if (profile == nullptr) return;
  const std::string key = std::string("autosave-") + profile->key;
  // Adds an empty row when the model has none yet, which then draws as "No autosave". Inserting
  // other keys into a std::map leaves this reference valid.
  const Row& row = rows[key];
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float x = p.x, y = p.y;
  list->AddRectFilled(p, ImVec2(x + width, y + 120), ui::cardFill(), 10.0f);
  list->AddRect(p, ImVec2(x + width, y + 120), ui::unfadedColour(ImGuiCol_Border), 10.0f, 0, 1.0f);
  const ImVec2 frame(x + 12, y + 12), frameSize(140, 96);
  drawScreen(row, frame, frameSize);
  if (!row.record)
    centredText(list, ImVec2(frame.x + 70, frame.y + 48), IM_COL32(255, 255, 255, 90), "No autosave");
  drawFlash(key, frame, frameSize);
  const float big = ImGui::GetFontSize() * 1.25f;
  list->AddText(ImGui::GetFont(), big, ImVec2(x + 168, y + 14), ui::unfadedColour(ImGuiCol_Text), "Autosave");
  std::string line = profile->displayName;
  if (row.record) line += "  \xC2\xB7  " + relativeTime(row.record->savedAt, nowMillis());
  const float lineY = y + 14 + big + 2;
  list->AddText(ImVec2(x + 168, lineY), ui::unfadedColour(ImGuiCol_TextDisabled), line.c_str());
  const float switchY = lineY + ImGui::GetTextLineHeight() + 10;
  ImGui::SetCursorScreenPos(ImVec2(x + 168, switchY));
  ui::Switch("Save every 5 seconds", &autosave);
  const float trackY = switchY + ImGui::GetFrameHeight() + 8;
  const float trackLeft = x + 168, trackRight = x + width - 16;
  list->AddRectFilled(ImVec2(trackLeft, trackY), ImVec2(trackRight, trackY + 4),
                      ui::styleColourAtAlpha(ImGuiCol_Text, 0.08f), 2.0f);
  std::string status = autosave ? "Waits for the machine to be on" : "Off";
  // The 5.0 here and in the countdown text must agree with AUTOSAVE_SECONDS and with the switch's
  // label, as none of them is derived from another. At 3.5 seconds f is 0.7: the bar fills 70% of
  // its track and the text, 1.5 rounded up, reads "Next in 2s". The clamp holds a late autosave at
  // a full bar and "Next in 0s".
  if (autosave && machinePowered()) {
    const double f = std::clamp((now() - lastAutosave) / 5.0, 0.0, 1.0);
    // The fill is at least 4 wide, as much as the bar is high, so a rounded stub shows right after
    // an autosave.
    const float fill = std::max(static_cast<float>(f) * (trackRight - trackLeft), 4.0f);
    list->AddRectFilled(ImVec2(trackLeft, trackY), ImVec2(trackLeft + fill, trackY + 4),
                        ui::unfadedColour(ImGuiCol_CheckMark), 2.0f);
    char text[32];
    std::snprintf(text, sizeof text, "Next in %.0fs", std::ceil((1.0 - f) * 5.0));
    status = text;
  }
  list->AddText(ImVec2(trackLeft, trackY + 9), ui::unfadedColour(ImGuiCol_TextDisabled), status.c_str());

  // The autosave's key scopes the widget IDs, since the slot cards also have buttons called Load
  // and Export.
  ImGui::PushID(key.c_str());
  // Two buttons of 76 and the gap of 8 make 160, which leaves a margin of 16 at the right edge.
  // The last-session button below is 160 wide to line up with them.
  ImGui::SetCursorScreenPos(ImVec2(x + width - 176, y + 14));
  // Without an autosave the buttons stay in place but cannot be pressed, so the card's layout does
  // not jump when the first one arrives.
  ImGui::BeginDisabled(!row.record.has_value());
  if (ui::Button("Load", ImVec2(76, ImGui::GetFrameHeight()), ui::ButtonKind::Prominent)) {
    if (loadStored(key, "the autosave")) flash(key, "Loaded");
  }
  ImGui::SameLine(0, 8);
  if (ui::Button("Export", ImVec2(76, ImGui::GetFrameHeight())))
    exportRecord(key, std::string(profile->key) + "-autosave.a2state");
  ImGui::EndDisabled();
  const std::string lastKey = std::string("last-session-") + profile->key;
  // Looked up with find, so that no empty row is added for a model without a last session.
  if (auto found = rows.find(lastKey); found != rows.end() && found->second.record) {
    // Copied before the button, so the tooltip below does not go back to the row after loadStored
    // has run.
    const long long savedAt = found->second.record->savedAt;
    ImGui::SetCursorScreenPos(ImVec2(x + width - 176, y + 14 + ImGui::GetFrameHeight() + 6));
    if (ui::Button("Load Last Session", ImVec2(160, 0))) {
      loadStored(lastKey, "the last session");
    }
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal))
      ui::SetTooltipInFront("The autosave written when Tessan last quit, %s", relativeTime(savedAt, nowMillis()).c_str());
  }
  ImGui::PopID();
  // Returns to the card's corner and claims its full size, so whatever follows starts below the
  // card and not below the last button.
  ImGui::SetCursorScreenPos(p);
  ImGui::Dummy(ImVec2(width, 120));
}

// Draws one numbered slot and carries out what was chosen on it. An empty slot is one large save
// button; a filled one ignores a plain click and offers its actions on an overlay while hovered,
// or in a menu on right click.
void SaveStates::drawSlot(int n, ImVec2 pos, ImVec2 size) {
  const std::string key = "slot-" + std::to_string(n);
  const std::string label = "Slot " + std::to_string(n);
  // A copy, so the card is drawn throughout as it stood at the start of the pass, whatever a save
  // or load further down does to rows.
  const Row row = rows[key];
  const bool filled = row.record.has_value();
  ImGui::PushID(key.c_str());
  ImDrawList* list = ImGui::GetWindowDrawList();
  ImGui::SetCursorScreenPos(pos);
  // The card's button covers the whole card and is submitted first. Without this it would keep the
  // hover, and the overlay buttons placed on top of it could not be pressed.
  ImGui::SetNextItemAllowOverlap();
  const bool clicked = ImGui::InvisibleButton("##card", size);
  const ImVec2 max(pos.x + size.x, pos.y + size.y);
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  // Tested by hand because the card's own button loses its hover to an overlay button under the
  // mouse, which would make the overlay vanish just as it is reached. The flag keeps the card
  // hovered while one of those buttons is held down.
  const bool hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) && mouse.x >= pos.x &&
                       mouse.y >= pos.y && mouse.x < max.x && mouse.y < max.y;
  const ImVec2 frameSize(210, 144);
  const ImVec2 frame(pos.x + (size.x - frameSize.x) / 2, pos.y + 10);
  const bool dark = ui::isDark();
  if (filled) {
    list->AddRectFilled(pos, max,
                        dark ? IM_COL32(255, 255, 255, hovered ? 18 : 10) : IM_COL32(0, 0, 0, hovered ? 14 : 8), 10.0f);
    list->AddRect(pos, max, ui::unfadedColour(ImGuiCol_Border), 10.0f);
    drawScreen(row, frame, frameSize);
  } else {
    if (hovered) {
      list->AddRectFilled(pos, max, ui::styleColourAtAlpha(ImGuiCol_CheckMark, 0.08f), 10.0f);
      dashedRect(list, ImVec2(pos.x + 1, pos.y + 1), ImVec2(max.x - 1, max.y - 1),
                 ui::unfadedColour(ImGuiCol_CheckMark));
    } else {
      dashedRect(list, ImVec2(pos.x + 1, pos.y + 1), ImVec2(max.x - 1, max.y - 1),
                 ui::styleColourAtAlpha(ImGuiCol_Text, 0.22f));
    }
    const ImVec2 c(frame.x + frameSize.x / 2, frame.y + frameSize.y / 2);
    list->AddCircleFilled(
        c, 22, hovered ? ui::unfadedColour(ImGuiCol_CheckMark) : ui::styleColourAtAlpha(ImGuiCol_Text, 0.08f));
    const ImU32 plus = hovered ? IM_COL32_WHITE : ui::unfadedColour(ImGuiCol_TextDisabled);
    list->AddLine(ImVec2(c.x - 9, c.y), ImVec2(c.x + 9, c.y), plus, 2.5f);
    list->AddLine(ImVec2(c.x, c.y - 9), ImVec2(c.x, c.y + 9), plus, 2.5f);
    centredText(list, ImVec2(c.x, c.y + 40),
                hovered ? ui::unfadedColour(ImGuiCol_CheckMark) : ui::unfadedColour(ImGuiCol_TextDisabled),
                "Save here");
    // Only reached for an empty slot, so a stray click cannot overwrite a saved state; that takes
    // Save or Save Over.
    if (clicked && saveTo(key, false)) flash(key, "Saved");
  }
  // The slot number.
  {
    const ImVec2 b0(frame.x + 8, frame.y + 8), b1(frame.x + 30, frame.y + 28);
    list->AddRectFilled(b0, b1, filled ? IM_COL32(0, 0, 0, 160) : ui::styleColourAtAlpha(ImGuiCol_Text, 0.08f), 6.0f);
    // The interface font stands in when no monospaced one is loaded.
    ImFont* mono = ui::monoFont() != nullptr ? ui::monoFont() : ImGui::GetFont();
    const float fs = ImGui::GetFontSize() * 0.88f;
    const std::string number = std::to_string(n);
    const ImVec2 t = mono->CalcTextSizeA(fs, FLT_MAX, 0.0f, number.c_str());
    list->AddText(mono, fs, ImVec2((b0.x + b1.x - t.x) / 2, (b0.y + b1.y - t.y) / 2),
                  filled ? IM_COL32_WHITE : ui::unfadedColour(ImGuiCol_TextDisabled), number.c_str());
  }
  const float textY = frame.y + frameSize.y + 10;
  const float lineStep = ImGui::GetTextLineHeight() + 2;
  if (filled) {
    const StateRecord& record = *row.record;
    list->AddText(ImVec2(frame.x, textY), ui::unfadedColour(ImGuiCol_Text), label.c_str());
    // A record whose machine is not a known profile shows its stored name as it is and does not
    // count as foreign. The orange badge needs both profiles known and different: it marks a state
    // made on another model than the current one.
    const MachineProfile* saved = findMachineProfile(record.machine.c_str());
    const std::string badge = saved != nullptr ? saved->displayName : record.machine;
    const MachineProfile* current = hooks.currentProfile();
    const bool foreign = saved != nullptr && current != nullptr && saved->id != current->id;
    const float fs = ImGui::GetFontSize() * 0.88f;
    const ImVec2 t = ImGui::GetFont()->CalcTextSizeA(fs, FLT_MAX, 0.0f, badge.c_str());
    // The badge is placed from the right edge of the picture and grows to the left with its text,
    // with 6 of padding on each side.
    const ImVec2 pill0(frame.x + frameSize.x - t.x - 12, textY + 1), pill1(frame.x + frameSize.x, textY + 1 + t.y + 4);
    list->AddRectFilled(pill0, pill1,
                        foreign ? IM_COL32(245, 130, 31, 45) : ui::styleColourAtAlpha(ImGuiCol_Text, 0.07f),
                        (pill1.y - pill0.y) / 2);
    list->AddText(ImGui::GetFont(), fs, ImVec2(pill0.x + 6, pill0.y + 2),
                  foreign ? IM_COL32(245, 130, 31, 255) : ui::unfadedColour(ImGuiCol_TextDisabled), badge.c_str());
    const std::string when = relativeTime(record.savedAt, nowMillis());
    list->AddText(ImVec2(frame.x, textY + lineStep), ui::unfadedColour(ImGuiCol_TextDisabled), when.c_str());
    // The time is painted on the draw list and is no widget, so its hover is tested by the height
    // of its line, across the whole width of the card.
    if (hovered && mouse.y >= textY + lineStep && mouse.y < textY + lineStep + ImGui::GetTextLineHeight())
      ui::SetTooltipInFront("Saved %s", formatTime(record.savedAt).c_str());
  } else {
    list->AddText(ImVec2(frame.x, textY), ui::unfadedColour(ImGuiCol_TextDisabled), label.c_str());
    list->AddText(ImVec2(frame.x, textY + lineStep), ui::unfadedColour(ImGuiCol_TextDisabled), "Empty");
  }
  // The overlay buttons and the menu only set these flags. Each action then has one place where it
  // runs, after the popup has been ended.
  bool doLoad = false, doSave = false, doExport = false, doClear = false;
  if (filled && ImGui::IsMouseReleased(ImGuiMouseButton_Right) && hovered) ImGui::OpenPopup("##slotmenu");
  // An open menu takes the hover away from the window, so the overlay is also kept up while this
  // slot's menu is open. The ID pushed above gives each slot its own "##slotmenu".
  const bool menuOpen = ImGui::IsPopupOpen("##slotmenu");
  if (filled && (hovered || menuOpen)) {
    list->AddRectFilled(frame, ImVec2(frame.x + frameSize.x, frame.y + frameSize.y), IM_COL32(0, 0, 0, 120), 7.0f);
    const float fh = ImGui::GetFrameHeight();
    // Both rows are centred in the 210 by 144 picture: 57 + 96 + 57 is 210, and so is 12 + 58 + 6
    // + 58 + 6 + 58 + 12. Load ends 4 above the middle at 72 and the lower row starts 8 below it.
    ImGui::SetCursorScreenPos(ImVec2(frame.x + 57, frame.y + 72 - fh - 4));
    if (ui::Button("Load", ImVec2(96, fh), ui::ButtonKind::Prominent)) doLoad = true;
    ImGui::SetCursorScreenPos(ImVec2(frame.x + 12, frame.y + 80));
    if (ui::Button("Save", ImVec2(58, fh))) doSave = true;
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal)) ui::SetTooltipInFront("Save over this slot");
    ImGui::SameLine(0, 6);
    if (ui::Button("Export", ImVec2(58, fh))) doExport = true;
    ImGui::SameLine(0, 6);
    if (ui::Button("Clear", ImVec2(58, fh))) doClear = true;
  }
  if (ui::BeginPopupInFront("##slotmenu")) {
    if (ImGui::MenuItem("Load")) doLoad = true;
    if (ImGui::MenuItem("Save Over")) doSave = true;
    if (ImGui::MenuItem("Export\xE2\x80\xA6")) doExport = true;
    ImGui::Separator();
    if (ImGui::MenuItem("Clear")) doClear = true;
    ImGui::EndPopup();
  }
  if (doLoad) {
    if (loadStored(key, label)) flash(key, "Loaded");
  }
  if (doSave && saveTo(key, false)) flash(key, "Saved");
  if (doExport && row.record) exportRecord(key, row.record->machine + "-" + key + ".a2state");
  if (doClear) {
    store.clear(key);
    // The store has changed but rows has not, so the next pass of the open window refreshes it and
    // the slot then shows as empty.
    rowsDirty = true;
  }
  // Painted last, to lie over the picture and the dark overlay that is up while the mouse is still
  // on the card.
  drawFlash(key, frame, frameSize);
  ImGui::PopID();
}

// The grid's last cell, a single button that asks for a file to load. It is hovered and clicked as
// one item, with nothing laid over it, so the plain item tests are enough here.
void SaveStates::drawFileCard(ImVec2 pos, ImVec2 size) {
  ImGui::SetCursorScreenPos(pos);
  const bool clicked = ImGui::InvisibleButton("##fromfile", size);
  const bool hovered = ImGui::IsItemHovered();
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 max(pos.x + size.x, pos.y + size.y);
  const ImU32 ink = hovered ? ui::unfadedColour(ImGuiCol_CheckMark) : ui::unfadedColour(ImGuiCol_TextDisabled);
  if (hovered) {
    list->AddRectFilled(pos, max, ui::styleColourAtAlpha(ImGuiCol_CheckMark, 0.08f), 10.0f);
    dashedRect(list, ImVec2(pos.x + 1, pos.y + 1), ImVec2(max.x - 1, max.y - 1), ui::unfadedColour(ImGuiCol_CheckMark));
  } else {
    dashedRect(list, ImVec2(pos.x + 1, pos.y + 1), ImVec2(max.x - 1, max.y - 1),
               ui::styleColourAtAlpha(ImGuiCol_Text, 0.22f));
  }
  const float cx = pos.x + size.x / 2, top = pos.y + 60;
  const ImVec2 page[5] = {ImVec2(cx - 16, top), ImVec2(cx + 6, top), ImVec2(cx + 16, top + 10), ImVec2(cx + 16, top + 44),
                          ImVec2(cx - 16, top + 44)};
  list->AddPolyline(page, 5, ink, ImDrawFlags_Closed, 2.0f);
  const ImVec2 fold[3] = {ImVec2(cx + 6, top), ImVec2(cx + 6, top + 10), ImVec2(cx + 16, top + 10)};
  list->AddPolyline(fold, 3, ink, ImDrawFlags_None, 2.0f);
  centredText(list, ImVec2(cx, pos.y + 122), ink, "Load from File\xE2\x80\xA6");
  centredText(list, ImVec2(cx, max.y - 22), ui::unfadedColour(ImGuiCol_TextDisabled), "An .a2state file", 0.88f);
  // Where the platform offers no open panel the click does nothing. The callback holds this, so
  // the object must still exist whenever the panel answers; an empty path is ignored.
  if (clicked && platform.openPanel)
    platform.openPanel("Load a save state", {"a2state"}, [this](const std::string& path) {
      if (!path.empty()) loadFile(path);
    });
}

// Paints a shadow, a dark screen and, when the row has a texture, its picture with a faint shine
// on top. A texture of 0 leaves the dark screen, on which callers put their own text.
void SaveStates::drawScreen(const Row& row, ImVec2 pos, ImVec2 size) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 max(pos.x + size.x, pos.y + size.y);
  list->AddRectFilled(ImVec2(pos.x, pos.y + 2), ImVec2(max.x, max.y + 2), IM_COL32(0, 0, 0, 50), 7.0f);
  list->AddRectFilled(pos, max, IM_COL32(11, 11, 13, 255), 7.0f);
  if (row.texture != 0) {
    list->AddImageRounded(ImTextureRef(static_cast<ImTextureID>(row.texture)), pos, max, ImVec2(0, 0), ImVec2(1, 1),
                          IM_COL32_WHITE, 7.0f);
    // The shine fades from the top edge to nothing at 40% of the height, which is 57.6 on a slot's
    // picture of 144.
    list->AddRectFilledMultiColor(ImVec2(pos.x + 2, pos.y + 2), ImVec2(max.x - 2, pos.y + size.y * 0.4f),
                                  IM_COL32(255, 255, 255, 22), IM_COL32(255, 255, 255, 22), IM_COL32(255, 255, 255, 0),
                                  IM_COL32(255, 255, 255, 0));
  }
  list->AddRect(pos, max, ui::isDark() ? IM_COL32(255, 255, 255, 28) : IM_COL32(255, 255, 255, 60), 7.0f, 0, 1.0f);
}

// Shows a short confirmation over a card for 1.2 seconds of the interface clock. A finished flash
// is removed here, when its card is next drawn, and the function returns at once because erasing
// invalidates the iterator.
void SaveStates::drawFlash(const std::string& key, ImVec2 pos, ImVec2 size) {
  const auto found = flashes.find(key);
  if (found == flashes.end()) return;
  const double t = now() - found->second.start;
  if (t > 1.2) {
    flashes.erase(found);
    return;
  }
  // The smallest of three ramps: fading in over 0.12 seconds, full strength, and fading out over
  // the last 0.35. At 0.06 seconds a is 0.5, from 0.12 to 0.85 it is 1, and at 1.025 it is 0.5
  // again.
  const double a = std::min({(1.2 - t) / 0.35, t / 0.12, 1.0});
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 max(pos.x + size.x, pos.y + size.y);
  list->AddRectFilled(pos, max, IM_COL32(0, 0, 0, static_cast<int>(a * 110)), 6.0f);
  const float fs = ImGui::GetFontSize() * 1.2f;
  const std::string& text = found->second.text;
  const ImVec2 ts = ImGui::GetFont()->CalcTextSizeA(fs, FLT_MAX, 0.0f, text.c_str());
  const ImVec2 c((pos.x + max.x) / 2, (pos.y + max.y) / 2);
  // The green pill starts 15% too large and shrinks to its proper size in 0.2 seconds: s is 1.15
  // at the start and 1.075 after 0.1. Only the pill is scaled; the tick and the text keep their
  // size and place.
  const float s = 1.0f + 0.15f * static_cast<float>(std::max(1.0 - t / 0.2, 0.0));
  const float hw = s * (ts.x / 2 + 34), hh = s * (ts.y / 2 + 10);
  const int alpha = static_cast<int>(a * 255);
  list->AddRectFilled(ImVec2(c.x - hw, c.y - hh), ImVec2(c.x + hw, c.y + hh), IM_COL32(97, 187, 70, alpha), hh);
  // The left edge the text would have if centred alone. The tick is drawn from 24 to 12 left of it
  // and the text moves 4 to the right; the 34 added to the pill's half width makes room for both.
  const float L = c.x - ts.x / 2;
  const ImVec2 tick[3] = {ImVec2(L - 24, c.y), ImVec2(L - 20, c.y + 4), ImVec2(L - 12, c.y - 5)};
  list->AddPolyline(tick, 3, IM_COL32(255, 255, 255, alpha), ImDrawFlags_None, 2.2f);
  list->AddText(ImGui::GetFont(), fs, ImVec2(L + 4, c.y - ts.y / 2), IM_COL32(255, 255, 255, alpha), text.c_str());
}

}  // namespace k7m::native
