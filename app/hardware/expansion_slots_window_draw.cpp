/*
 * Draws the slot window as a circuit board with one tilted card per row, and turns clicks into
 * changes of the layout. draw sets up the board, calls drawSlot for each slot of the profile, then
 * adds the clock row and the buttons. A card picked in a slot's pop-up only changes pending and
 * waits for "Apply & Reset", while the clock switch and the IIgs socket pop-up act on the machine
 * at once. Shapes go straight into the draw list, so the code places the cursor by hand for each
 * clickable item.
 */
#include <algorithm>
#include <cstdio>

#include <imgui_internal.h>

#include "app/hardware/card_pictures.h"
#include "app/hardware/expansion_slots.h"
#include "app/hardware/hardware_drawing.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "app/ui/window_frame.h"

namespace k7m::native {

using hw::rgb;

namespace {

constexpr float BOARD_WIDTH = 600.0f;
// A card is 66 high, so upright cards in neighbouring rows stand 8 apart.
constexpr float ROW = 74.0f;
constexpr uint32_t LABEL = 0xE8F0E0;
constexpr uint32_t BUILT_IN = 0x8B949E;
const ImVec2 CARD_SIZE(270.0f, 66.0f);

// Upright screen rectangle around a tilted card. The click area, the hover test, the badges and
// the slot notes are all placed from it.
struct TiltedBox {
  ImVec2 min, max;
};

TiltedBox tiltedCard(ImVec2 pos, Stand stand) {
  const ImVec2 tl = tiltPoint(pos, stand);
  const ImVec2 tr = tiltPoint(ImVec2(pos.x + CARD_SIZE.x, pos.y), stand);
  const ImVec2 br = tiltPoint(ImVec2(pos.x + CARD_SIZE.x, pos.y + CARD_SIZE.y), stand);
  const ImVec2 bl = tiltPoint(ImVec2(pos.x, pos.y + CARD_SIZE.y), stand);
  // The sides compare two corners each, but the top comes from one corner and the bottom from
  // another. That is exact only while tiltPoint keeps horizontal edges level.
  return {ImVec2(std::min(tl.x, bl.x), tl.y), ImVec2(std::max(tr.x, br.x), br.y)};
}

void badge(ImDrawList* list, const TiltedBox& box, const char* text, float inset, ImU32 fill, ImU32 ink) {
  const float size = ImGui::GetFontSize() * 0.88f;
  const ImVec2 ts = ImGui::GetFont()->CalcTextSizeA(size, 1000.0f, 0.0f, text);
  // The inset runs from the box's right edge to the badge's left edge, less the text width. With
  // 10 of padding, an inset of 14 ends the badge 4 inside the box and 24 ends it 14 inside.
  const ImVec2 min(box.max.x - ts.x - inset, box.min.y - 6.0f);
  list->AddRectFilled(min, ImVec2(min.x + ts.x + 10.0f, min.y + ts.y + 4.0f), fill, 6.0f);
  list->AddText(ImGui::GetFont(), size, ImVec2(min.x + 5.0f, min.y + 2.0f), ink, text);
}

void dashedSocket(ImDrawList* list, ImVec2 pos, bool hovered) {
  // Five sides need six points: the top left corner is cut by 12, and the first point is repeated
  // at the end to close the outline with the diagonal.
  const ImVec2 corners[6] = {
      {pos.x + 12, pos.y},          {pos.x + CARD_SIZE.x, pos.y}, {pos.x + CARD_SIZE.x, pos.y + CARD_SIZE.y},
      {pos.x, pos.y + CARD_SIZE.y}, {pos.x, pos.y + 12},          {pos.x + 12, pos.y}};
  const ImU32 colour = hovered ? IM_COL32(255, 255, 255, 0xDC) : rgb(LABEL, 0x49);
  for (int side = 0; side < 5; ++side) {
    const ImVec2 a = corners[side], b = corners[side + 1];
    const float length = std::hypot(b.x - a.x, b.y - a.y);
    // Dashes of 4.5 start every 8, leaving gaps of 3.5. The last one is cut at the corner: on the
    // 66 long side it runs from 64 to 66.
    for (float t = 0; t < length; t += 8.0f) {
      const float e = std::min(t + 4.5f, length);
      list->AddLine(ImVec2(a.x + (b.x - a.x) * t / length, a.y + (b.y - a.y) * t / length),
                    ImVec2(a.x + (b.x - a.x) * e / length, a.y + (b.y - a.y) * e / length), colour, 1.2f);
    }
  }
  const char* text = hovered ? "+  Add a card" : "Empty";
  const ImVec2 ts = ImGui::CalcTextSize(text);
  list->AddText(ImVec2(pos.x + 12.0f, pos.y + (CARD_SIZE.y - ts.y) * 0.5f),
                hovered ? IM_COL32(255, 255, 255, 0xE6) : rgb(LABEL, 0x69), text);
}

}  // namespace

void ExpansionSlots::draw(bool* open) {
  if (open == nullptr || !*open || profile == nullptr) {
    // Clearing the flag makes the next opening count as a first frame, which reads the machine
    // again.
    shown = false;
    return;
  }
  // Edits still waiting survive closing and reopening the window; otherwise the first frame takes
  // the cards from the machine, which may have changed meanwhile.
  if (!shown && !pendingChanges) refreshFromMachine();
  shown = true;
  ui::BeforeWindow("Expansion Slots");
  if (ui::BeginWindow("Expansion Slots", open, ImGuiWindowFlags_AlwaysAutoResize)) {
    const bool hasSlots = profile->hasSlots != 0;
    if (!hasSlots) {
      ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 600.0f);
      ImGui::TextDisabled("The %s has no expansion sockets: everything in its slots is part of the machine.",
                          profile->displayName);
      ImGui::PopTextWrapPos();
      ImGui::Spacing();
    }
    const bool clockRow = hasSlots && !profile->isIIgs;
    const int rows = profile->lastSlot - profile->firstSlot + 1;
    // A 28 header, the rows, 46 for the clock and a margin of 10: slots 1 to 7 with the clock row
    // give 28 + 518 + 46 + 10 = 602.
    const float height = 28.0f + ROW * rows + (clockRow ? 46.0f : 0.0f) + 10.0f;
    const ImVec2 o = ImGui::GetCursorScreenPos();
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 max(o.x + BOARD_WIDTH, o.y + height);
    list->AddRectFilled(o, max, rgb(0x1F5A3A), 12.0f);
    list->AddRect(ImVec2(o.x + 5, o.y + 5), ImVec2(max.x - 5, max.y - 5), rgb(0x16452C), 9.0f, 0, 3.0f);
    list->AddRect(o, max, IM_COL32(0, 0, 0, 0x5A), 12.0f, 0, 1.5f);
    const std::string title = std::string(profile->displayName) + "  MAIN LOGIC BOARD";
    list->AddText(hw::mono(), hw::monoSize(0.72f), ImVec2(o.x + 14, o.y + 8), rgb(LABEL, 0xD2), title.c_str());
    for (int slot = profile->firstSlot; slot <= profile->lastSlot; ++slot) {
      // drawSlot uses the same widget names in every row, so the slot number must be on the ID
      // stack to keep buttons and pop-ups apart.
      ImGui::PushID(slot);
      drawSlot(slot - profile->firstSlot, slot, o.x, o.y, max.x);
      ImGui::PopID();
    }
    if (clockRow) {
      const float top = o.y + 28.0f + ROW * rows + 8.0f;
      const ImVec2 chipMin(o.x + 64.0f, top), chipMax(chipMin.x + 44.0f, top + 22.0f);
      const int alpha = noSlotClock ? 0xFF : 0x5A;
      // Ten pins on each long side, 4 apart: the last one covers 39 to 41 of the chip's 44 width.
      for (int pin = 0; pin < 10; ++pin) {
        const float px = chipMin.x + 3.0f + pin * 4.0f;
        list->AddRectFilled(ImVec2(px, chipMin.y - 2), ImVec2(px + 2, chipMin.y), rgb(0xC8C8C8, alpha));
        list->AddRectFilled(ImVec2(px, chipMax.y), ImVec2(px + 2, chipMax.y + 2), rgb(0xC8C8C8, alpha));
      }
      list->AddRectFilled(chipMin, chipMax, rgb(0x1A1A1C, alpha), 1.5f);
      const ImVec2 ts = hw::mono()->CalcTextSizeA(hw::monoSize(0.62f), 1000.0f, 0.0f, "DS1215");
      list->AddText(hw::mono(), hw::monoSize(0.62f),
                    ImVec2(chipMin.x + (44.0f - ts.x) * 0.5f, chipMin.y + (22.0f - ts.y) * 0.5f),
                    IM_COL32(255, 255, 255, noSlotClock ? 0xAA : 0x3C), "DS1215");
      list->AddText(ImVec2(chipMin.x + 58.0f, top + 3.0f), rgb(LABEL, 0xD2), "No-Slot Clock");
      ImGui::SetCursorScreenPos(ImVec2(max.x - 14.0f - ui::SwitchWidth("##nsc"), top));
      // The switch works on noSlotClock itself, so toggleNoSlotClock passes the field on without
      // flipping it.
      if (ui::Switch("##nsc", &noSlotClock)) toggleNoSlotClock();
      if (ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal))
        ui::SetTooltipInFront("A ProDOS clock under the $C300 ROM, needing no slot. Takes effect at once.");
    }
    // The slot widgets have moved the cursor and draw list shapes take no layout space. Going back
    // to the origin and reserving the whole board lets the window size itself and puts the buttons
    // below.
    ImGui::SetCursorScreenPos(o);
    ImGui::Dummy(ImVec2(BOARD_WIDTH, height));
    if (hasSlots) {
      ImGui::Spacing();
      ImGui::BeginDisabled(!pendingChanges);
      if (ui::Button("Apply & Reset", ImVec2(0, 0), ui::ButtonKind::Prominent)) applyAndReset();
      ImGui::SameLine();
      // Revert drops the edits by reading the machine's cards into pending again.
      if (ui::Button("Revert")) refreshFromMachine();
      ImGui::EndDisabled();
      ImGui::SameLine(0.0f, 12.0f);
      ImGui::AlignTextToFramePadding();
      ImGui::TextDisabled("%s",
                          pendingChanges ? "The machine resets to fit the cards." : "Click a slot to choose its card.");
    }
  }
  // Dear ImGui needs End for each Begin, even when the window's contents are skipped, so it stands
  // outside the if.
  ImGui::End();
}

void ExpansionSlots::drawSlot(int row, int slot, float boardLeft, float boardTop, float boardRight) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  const float top = boardTop + 28.0f + ROW * row;
  // The upright card ends at top + 52 and so begins 14 above its row. The stand lies 4 below the
  // card's bottom edge, at half its width (135 of 270).
  const ImVec2 pos(boardLeft + 54.0f, top + 52.0f - CARD_SIZE.y);
  const Stand stand{pos.x + 135.0f, top + 56.0f};
  const TiltedBox box = tiltedCard(pos, stand);
  // Slot number, note and addresses.
  char number[4];
  std::snprintf(number, sizeof number, "%d", slot);
  const ImVec2 ns = hw::mono()->CalcTextSizeA(hw::monoSize(1.25f), 1000.0f, 0.0f, number);
  list->AddText(hw::mono(), hw::monoSize(1.25f),
                ImVec2(boardLeft + 36.0f - ns.x * 0.5f, (box.min.y + stand.y - ns.y) * 0.5f), rgb(LABEL, 0xD2), number);
  const float noteX = box.max.x + 14.0f;
  list->AddText(ImVec2(noteX, top + 2.0f), rgb(LABEL, 0xD2), slotNote(*profile, slot).c_str());
  char addresses[24];
  // Slot 6 gives "$C0E0  $C600": 6 + 8 is 14, which prints as E.
  std::snprintf(addresses, sizeof addresses, "$C0%X0  $C%X00", slot + 8, slot);
  list->AddText(hw::mono(), hw::monoSize(0.88f), ImVec2(noteX, top + 2.0f + ImGui::GetTextLineHeight() + 2.0f),
                rgb(LABEL, 0x73), addresses);

  // Draws a part that belongs to the machine. The order matters: depth and the connector's back
  // first, then the card, then the connector's front over the card's lower edge.
  const auto builtInPart = [&](const std::string& picture, const std::string& label, bool hovered) {
    cardDepth(list, stand, pos, CARD_SIZE, true);
    connectorBack(list, pos.x + 102.6f, pos.x + 248.0f, stand.y);
    // Remembering the vertex count lets tiltSince tilt just the card and its hover outline; the
    // depth and connector shapes are added outside that range.
    const int first = list->VtxBuffer.Size;
    card(list, pos, CARD_SIZE, picture, BUILT_IN, label, true);
    if (hovered)
      list->AddRect(ImVec2(pos.x - 2, pos.y - 2), ImVec2(pos.x + CARD_SIZE.x + 2, pos.y + CARD_SIZE.y + 2),
                    IM_COL32(255, 255, 255, 0xC8), 5.0f, 0, 1.5f);
    tiltSince(list, first, stand);
    connectorFront(list, pos.x + 102.6f, pos.x + 248.0f, stand.y);
  };

  const std::optional<std::string> device = builtInDevice(*profile, slot);
  // A fixed slot gets no button and no pop-up, only a tooltip, so it does not enter pending from
  // here.
  if (isFixedSlot(*profile, slot)) {
    std::string picture = profile->slots[slot].fixedCard;
    // A built-in device's picture takes precedence over the profile's fixed card.
    if (device) picture = builtInParts(*device);
    builtInPart(picture, fixedCardLabel(*profile, slot), false);
    if (ImGui::IsMouseHoveringRect(box.min, box.max)) ui::SetTooltipInFront("Part of the machine: it cannot be taken out.");
  } else {
    std::string& id = pending[slot];
    // The lookup creates a missing entry as an empty string. Setting it to EMPTY_CARD gives the
    // comparisons with applied and with the pop-up's entries one spelling for an empty slot.
    if (id.empty()) id = EMPTY_CARD;
    const CardInfo* info = findCard(id);
    ImGui::SetCursorScreenPos(box.min);
    // The button covers the tilted outline's box. The hover query must follow directly, since it
    // refers to the last item, while the click is kept until the pop-up is opened below.
    const bool clicked = ImGui::InvisibleButton("##slot", ImVec2(box.max.x - box.min.x, box.max.y - box.min.y));
    const bool hovered = ImGui::IsItemHovered();
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    bool internal = false;
    // The host is asked only for IIgs slots with a built-in device; elsewhere the slot counts as
    // not internal.
    if (profile->isIIgs && device) {
      const int s = slot;
      internal = emulation.withMachine([s](host::MachineHost& host) { return host.isSlotInternal(s); });
    }
    // Tested before the internal case, so slot 3 of a IIgs without a known card shows this part
    // whichever way its socket is set.
    if (profile->isIIgs && slot == 3 && info == nullptr) {
      builtInPart("gs-80col", "80-Column (Built-in)", hovered);
    } else if (internal) {
      builtInPart(builtInParts(*device), *device + " (Built-in)", hovered);
      if (hovered)
        ui::SetTooltipInFront(
            "Part of the machine, and answering for this slot. Click to choose a card for its socket; it answers once "
            "the slot is set to Your Card.");
      if (info != nullptr) {
        // A card chosen for the socket is also waiting for the reset; its
        // badge then stands left of "ON RESET" instead of under it.
        const auto appliedEntry = applied.find(slot);
        const bool onReset = appliedEntry != applied.end() && appliedEntry->second != id;
        // "ON RESET" begins its text width plus 14 left of the box edge. With 30 added here and 10
        // of padding, this badge ends at that width plus 20, leaving 6 between the two.
        const float inset =
            onReset ? ImGui::GetFont()->CalcTextSizeA(ImGui::GetFontSize() * 0.88f, 1000.0f, 0.0f, "ON RESET").x + 30.0f
                    : 24.0f;
        const std::string text = std::string("IDLE: ") + info->name;
        badge(list, box, text.c_str(), inset, rgb(info->colour), ui::textOn(rgb(info->colour)));
      }
    } else {
      cardDepth(list, stand, pos, CARD_SIZE, false);
      connectorBack(list, pos.x + 102.6f, pos.x + 248.0f, stand.y);
      // The dashed outline of an empty socket falls in the tilted range too, so it leans like a
      // card would.
      const int first = list->VtxBuffer.Size;
      if (info != nullptr) {
        card(list, pos, CARD_SIZE, id, info->colour, info->name, false);
        if (hovered)
          list->AddRect(ImVec2(pos.x - 2, pos.y - 2), ImVec2(pos.x + CARD_SIZE.x + 2, pos.y + CARD_SIZE.y + 2),
                        IM_COL32(255, 255, 255, 0xC8), 5.0f, 0, 1.5f);
      } else {
        dashedSocket(list, pos, hovered);
      }
      tiltSince(list, first, stand);
      connectorFront(list, pos.x + 102.6f, pos.x + 248.0f, stand.y);
    }
    const auto appliedEntry = applied.find(slot);
    // A slot without an entry in applied gets no badge, as there is nothing to compare with.
    if (appliedEntry != applied.end() && appliedEntry->second != id)
      badge(list, box, "ON RESET", 14.0f, rgb(0xFDB827), rgb(0x1E180A));
    if (clicked) ImGui::OpenPopup("##choose");
    ImGui::SetNextWindowPos(ImVec2(box.min.x, stand.y + 14.0f));
    if (ui::BeginPopupInFront("##choose")) {
      ImGui::TextDisabled("Slot %d  \xC2\xB7  %s", slot, slotNote(*profile, slot).c_str());
      ImGui::Separator();
      std::vector<std::string> entries{EMPTY_CARD};
      // Cards are checked against pending, not applied, so a card chosen for another slot but not
      // yet applied already counts as taken.
      const std::vector<std::string> used = cardsInUse(pending, slot);
      for (const std::string& offer : slotOffers(*profile, slot))
        if (std::find(used.begin(), used.end(), offer) == used.end() && findCard(offer) != nullptr)
          entries.push_back(offer);
      for (const std::string& entry : entries) {
        // Each row has the same "##option" label, so the card's id keeps the rows apart.
        ImGui::PushID(entry.c_str());
        const CardInfo* option = findCard(entry);
        const ImVec2 at = ImGui::GetCursorScreenPos();
        // id refers to the pending entry that choose writes, so later rows in this frame already
        // compare with the new card.
        if (ImGui::Selectable("##option", entry == id, 0, ImVec2(220.0f, ImGui::GetFrameHeight()))) choose(slot, entry);
        ImDrawList* popup = ImGui::GetWindowDrawList();
        const float mid = at.y + ImGui::GetFrameHeight() * 0.5f;
        if (option != nullptr) {
          popup->AddRectFilled(ImVec2(at.x + 4, mid - 7), ImVec2(at.x + 18, mid + 7), rgb(option->colour), 3.0f);
        } else {
          const ImU32 faint = ui::secondaryText();
          // Four dashes of 2, starting 3.5 apart, reach 12.5 along each 14 long side of the empty
          // swatch.
          for (int i = 0; i < 4; ++i) {
            const float a = 3.5f * i;
            popup->AddLine(ImVec2(at.x + 4 + a, mid - 7), ImVec2(at.x + 4 + a + 2, mid - 7), faint);
            popup->AddLine(ImVec2(at.x + 4 + a, mid + 7), ImVec2(at.x + 4 + a + 2, mid + 7), faint);
            popup->AddLine(ImVec2(at.x + 4, mid - 7 + a), ImVec2(at.x + 4, mid - 7 + a + 2), faint);
            popup->AddLine(ImVec2(at.x + 18, mid - 7 + a), ImVec2(at.x + 18, mid - 7 + a + 2), faint);
          }
        }
        popup->AddText(ImVec2(at.x + 28, mid - ImGui::GetTextLineHeight() * 0.5f), ImGui::GetColorU32(ImGuiCol_Text),
                       option != nullptr ? option->name : "Empty");
        ImGui::PopID();
      }
      ImGui::EndPopup();
    }
  }
  if (profile->isIIgs && device) {
    // The array outlives the call but its first pointer does not: it points into this call's
    // device string, so it must be set again before each use.
    static const char* items[2];
    items[0] = device->c_str();
    items[1] = "Your Card";
    const int s = slot;
    // Index 0 is the built-in device and 1 is the card. Asking the machine each frame keeps the
    // pop-up right when the setting changes elsewhere, for instance through apply.
    int current = emulation.withMachine([s](host::MachineHost& host) { return host.isSlotInternal(s); }) ? 0 : 1;
    ImGui::SetCursorScreenPos(ImVec2(boardRight - 14.0f - 150.0f, top + 4.0f));
    ImGui::SetNextItemWidth(150.0f);
    // chooseSocket sets the machine and saves the choice without a reset, and leaves the pending
    // cards alone.
    if (ui::PopUpButton("##answers", &current, items, 2)) chooseSocket(slot, current == 1);
  }
}

}  // namespace k7m::native
