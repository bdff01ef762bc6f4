/*
 * Pins down the rules for which card may sit in which slot of each machine model, and the text
 * form in which a slot is saved. Card ids tie the parts together: the catalogue defines them, slot
 * lines carry them, and layouts map slot numbers to them. The id "empty" is valid in a line or a
 * layout but is not a catalogue card. The tests share no state, so they can run in any order.
 */
#include "app/hardware/slot_layout.h"

#include <gtest/gtest.h>

namespace k7m::native {
namespace {

TEST(SlotLayout, CatalogueOrderAndLookup) {
  ASSERT_EQ(cards().size(), 8u);
  EXPECT_STREQ(cards().front().id, "disk2");
  EXPECT_STREQ(cards().back().id, "parallel");
  // Guards the dereferences below, since findCard returns null for an unknown id. Ids are
  // case-sensitive.
  ASSERT_NE(findCard("mouse"), nullptr);
  EXPECT_STREQ(findCard("mouse")->name, "Mouse Card");
  EXPECT_EQ(findCard("mouse")->colour, 0x009DDCu);
  EXPECT_EQ(findCard("empty"), nullptr);
  EXPECT_EQ(findCard("Mouse"), nullptr);
}

TEST(SlotLayout, ParseSlotLine) {
  struct Case {
    const char* line;
    bool ok;
    int slot;
    const char* id;
  };
  // A well-formed line fills both outputs even when it is refused: "Slot8=disk2" returns false yet
  // leaves slot at 8. Callers must check the result before using either value.
  const Case cases[] = {
      {"Slot6=disk2", true, 6, "disk2"},       {"Slot0=empty", true, 0, "empty"},    {"Slot8=disk2", false, 8, "disk2"},
      {"Slot6=Disk2", false, 6, "Disk2"},      {"Slot6=floppy", false, 6, "floppy"}, {"Slot-1=ssc", false, -1, "ssc"},
      {"Slot4=parallel", true, 4, "parallel"},
  };
  for (const Case& c : cases) {
    int slot = 99;
    std::string id;
    EXPECT_EQ(parseSlotLine(c.line, slot, id), c.ok) << c.line;
    EXPECT_EQ(slot, c.slot) << c.line;
    EXPECT_EQ(id, c.id) << c.line;
  }
  int slot = 99;
  // The space before the equals sign stops the match before the id is reached, so the old text
  // survives.
  std::string id = "kept";
  EXPECT_FALSE(parseSlotLine("Slot6 =disk2", slot, id));
  EXPECT_EQ(id, "kept");
  EXPECT_FALSE(parseSlotLine("Socket3=1", slot, id));
  EXPECT_FALSE(parseSlotLine("Slot5=aVeryLongCardNameThatRunsOnAndOnAndOn", slot, id));
  EXPECT_EQ(id.size(), 31u);  // read as far as the pattern allows
  EXPECT_EQ(formatSlotLine(6, "disk2"), "Slot6=disk2");
  EXPECT_EQ(formatSlotLine(7, "empty"), "Slot7=empty");
}

TEST(SlotLayout, OffersPerModel) {
  struct Case {
    const MachineProfile* profile;
    int slot;
    const char* id;
    bool takes;
  };
  // The answer depends on model and slot together: disk2 fits slot 6 of the IIe but not of the
  // IIGS. A slot number out of range, such as 9, is refused.
  const Case cases[] = {
      {&APPLE_IIE_PROFILE, 6, "mockingboard", false}, {&APPLE_IIE_PROFILE, 6, "disk2", true},
      {&APPLE_IIE_PROFILE, 6, "empty", true},         {&APPLE_IIGS_PROFILE, 6, "disk2", false},
      {&APPLE_IIGS_PROFILE, 6, "thunderclock", true}, {&APPLE_IIGS_PROFILE, 0, "mouse", true},
      {&APPLE_IIE_PROFILE, 4, "ssc", false},          {&APPLE_II_PLUS_PROFILE, 0, "disk2", false},
      {&APPLE_IIE_PROFILE, 9, "mouse", false},        {&APPLE_IIE_PAL_PROFILE, 7, "thunderclock", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(slotTakes(*c.profile, c.slot, c.id), c.takes) << c.profile->key << " slot " << c.slot << " " << c.id;
  // The order counts in this comparison. "empty" is not among the offers, though slotTakes accepts
  // it.
  EXPECT_EQ(slotOffers(APPLE_IIE_PROFILE, 4),
            (std::vector<std::string>{"mockingboard", "mouse", "smartport", "softcard"}));
}

TEST(SlotLayout, DefaultsFixedSlotsAndNotes) {
  EXPECT_TRUE(defaultLayout(APPLE_IIGS_PROFILE).empty());
  EXPECT_TRUE(defaultLayout(APPLE_IIC_PROFILE).empty());
  // A layout leaves out fixed cards: the II Plus has its 16K RAM in slot 0, yet only slot 6
  // appears.
  EXPECT_EQ(defaultLayout(APPLE_II_PLUS_PROFILE), (SlotLayout{{6, "disk2"}}));
  EXPECT_EQ(defaultLayout(APPLE_IIE_PROFILE),
            (SlotLayout{{4, "mockingboard"}, {5, "thunderclock"}, {6, "disk2"}, {7, "smartport"}}));

  EXPECT_TRUE(isFixedSlot(APPLE_IIE_PROFILE, 3));
  EXPECT_FALSE(isFixedSlot(APPLE_IIE_PROFILE, 4));
  EXPECT_TRUE(isFixedSlot(APPLE_II_PLUS_PROFILE, 0));
  EXPECT_FALSE(isFixedSlot(APPLE_IIE_PROFILE, 0));
  EXPECT_EQ(fixedCardLabel(APPLE_IIE_PROFILE, 3), "80-Column (Built-in)");
  EXPECT_EQ(fixedCardLabel(APPLE_IIE_PROFILE, 4), "");
  EXPECT_EQ(fixedCardLabel(APPLE_IIC_PROFILE, 6), "5.25\" Drives (Built-in)");

  EXPECT_EQ(slotNote(APPLE_IIGS_PROFILE, 3), "80-Column");
  EXPECT_EQ(slotNote(APPLE_IIGS_PROFILE, 0), "");
  EXPECT_EQ(slotNote(APPLE_IIGS_PROFILE, 7), "AppleTalk");
  EXPECT_EQ(slotNote(APPLE_II_PLUS_PROFILE, 0), "16K RAM");
  EXPECT_EQ(slotNote(APPLE_IIE_PROFILE, 5), "3.5\" Drives / Clock");

  EXPECT_EQ(builtInDevice(APPLE_IIGS_PROFILE, 4), std::optional<std::string>("Mouse"));
  // A slot can have a note without a built-in device: slot 3 of the IIGS is noted as "80-Column"
  // above but gives nullopt here.
  EXPECT_EQ(builtInDevice(APPLE_IIGS_PROFILE, 3), std::nullopt);
  EXPECT_EQ(builtInDevice(APPLE_IIE_PROFILE, 4), std::nullopt);
  EXPECT_EQ(builtInParts("Modem Port"), "gs-modem");
  EXPECT_EQ(builtInParts("80-Column"), "gs-80col");
  EXPECT_EQ(builtInParts("Floppy"), "");
}

TEST(SlotLayout, CardsInUse) {
  // The second argument is the slot to leave out. Leaving out 4 skips its mouse and finds the one
  // in slot 7; slot 2 holds nothing, so both are listed, duplicates kept. The "empty" entry is not
  // counted.
  const SlotLayout layout{{4, "mouse"}, {5, "empty"}, {7, "mouse"}};
  EXPECT_EQ(cardsInUse(layout, 4), (std::vector<std::string>{"mouse"}));
  EXPECT_EQ(cardsInUse(layout, 2), (std::vector<std::string>{"mouse", "mouse"}));
}

}  // namespace
}  // namespace k7m::native
