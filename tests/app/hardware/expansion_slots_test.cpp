// ctest-labels: real
#include "app/hardware/expansion_slots.h"

#include <gtest/gtest.h>

#include <string>

#include "hardware_test_machine.h"

namespace k7m::native {
namespace {

// The layout and socket settings are tested as text going in and out, so no machine is built here.
// The emulation must stay declared before the slots: members are initialised in declaration order,
// and the slots are constructed from it.
class SlotSettings : public ::testing::Test {
 protected:
  // Whatever openSection returns goes on to readLine without a check, so a section the slots
  // refuse has to pass through here without effect.
  void read(const char* section, std::initializer_list<const char*> lines) {
    void* entry = slots.openSection(section);
    for (const char* line : lines) slots.readLine(entry, line);
  }
  Emulation emulation;
  ExpansionSlots slots{emulation};
};

TEST_F(SlotSettings, ReadsOnlyCardsTheSlotTakes) {
  // Values to keep are mixed with ones to drop. Slot7 comes twice and the later smartport wins,
  // Slot9 is no slot, and sockets 0 and 8 are out of range while 3 is kept.
  read("apple2e", {"Slot4=disk2", "Slot5=thunderclock", "Slot6=Disk2", "Slot7=mouse", "Slot7=smartport", "Slot9=disk2",
                   "nonsense", "Socket0=1", "Socket8=1", "Socket3=1"});
  read("apple2gs", {"Slot4=disk2", "Slot5=mouse", "Socket4=0"});
  read("apple3", {"Slot4=mouse"});
  // Refusals take two forms. A known card in a slot that does not take it, such as disk2 in slot
  // 4, is stored as empty, while Disk2, which differs only in case, is unknown and leaves slot 6
  // out of the layout.
  EXPECT_EQ(slots.savedLayouts["apple2e"], (SlotLayout{{4, "empty"}, {5, "thunderclock"}, {7, "smartport"}}));
  EXPECT_EQ(slots.savedLayouts["apple2gs"], (SlotLayout{{4, "empty"}, {5, "mouse"}}));
  // operator[] would itself insert an apple3 entry, so the absence is checked with count.
  EXPECT_EQ(slots.savedLayouts.count("apple3"), 0u);
  EXPECT_EQ(slots.savedSockets["apple2e"], (std::map<int, bool>{{3, true}}));
  EXPECT_EQ(slots.savedSockets["apple2gs"], (std::map<int, bool>{{4, false}}));
  EXPECT_EQ(slots.openSection(nullptr), nullptr);
  // A null entry is ignored: the text written below still has slot 4 empty for both machines.
  slots.readLine(nullptr, "Slot4=mouse");

  std::string out;
  // The expected text relies on a fixed order: machines by key, then slots by number, then sockets
  // as 1 or 0, with a blank line closing each section.
  slots.writeAll(out, "TessanSlots");
  EXPECT_EQ(out,
            "[TessanSlots][apple2e]\nSlot4=empty\nSlot5=thunderclock\nSlot7=smartport\nSocket3=1\n\n"
            "[TessanSlots][apple2gs]\nSlot4=empty\nSlot5=mouse\nSocket4=0\n\n");
}

TEST_F(SlotSettings, ASectionReadAgainStartsAfresh) {
  read("apple2e", {"Slot4=mouse", "Socket2=1"});
  // Opening the section again clears both the layout and the sockets, so slot 4 and socket 2 from
  // the first reading are gone.
  read("apple2e", {"Slot5=thunderclock"});
  EXPECT_EQ(slots.savedLayouts["apple2e"], (SlotLayout{{5, "thunderclock"}}));
  EXPECT_TRUE(slots.savedSockets["apple2e"].empty());
  // Sockets without a layout are not written.
  slots.savedSockets["apple2c"][1] = true;
  std::string out;
  slots.writeAll(out, "TessanSlots");
  EXPECT_EQ(out, "[TessanSlots][apple2e]\nSlot5=thunderclock\n\n");
}

// SetUp builds no machine, since each test picks its own model and skips itself when that model's
// firmware is missing.
class SlotsOnAMachine : public ::testing::Test {
 protected:
  std::string card(int slot) {
    return emulation.withMachine([slot](host::MachineHost& host) { return host.slotCard(slot); });
  }
  uint8_t peek(uint16_t address) {
    return emulation.withMachine([address](host::MachineHost& host) { return host.emulator->peekMemory(address); });
  }
  Emulation emulation;
  ExpansionSlots slots{emulation};
  int changes = 0;
  void SetUp() override {
    slots.settingsChanged = [this] { ++changes; };
  }
};

TEST_F(SlotsOnAMachine, ApplyWithoutASavedLayoutFitsTheDefaults) {
  REQUIRE_MODEL(MachineId::AppleIIPlus, "apple2plus.rom");
  buildMachine(emulation, MachineId::AppleIIPlus);
  // The mouse goes straight into the machine, so apply meets a card in a slot that the defaults do
  // not name.
  emulation.withMachine([](host::MachineHost& host) { return host.setSlotCard(4, "mouse"); });
  slots.profile = &APPLE_II_PLUS_PROFILE;
  slots.noSlotClock = true;
  slots.apply();
  EXPECT_EQ(card(6), "disk2");
  EXPECT_EQ(card(4), "mouse") << "a slot the layout does not name keeps its card";
  EXPECT_EQ(card(0), "languagecard");
  EXPECT_TRUE(emulation.withMachine([](host::MachineHost& host) { return host.noSlotClock(); }));
  EXPECT_FALSE(slots.pendingChanges);
}

TEST_F(SlotsOnAMachine, ChosenCardsReachTheMachineAndTheirFirmwareAnswers) {
  REQUIRE_MODEL(MachineId::AppleIIe, "apple2e-enhanced.rom");
  buildMachine(emulation, MachineId::AppleIIe);
  slots.profile = &APPLE_IIE_PROFILE;
  slots.apply();
  slots.refreshFromMachine();
  // Slot 3 is absent, so code that walks a layout cannot count on an entry for each slot from 1 to
  // 7.
  EXPECT_EQ(slots.pending,
            (SlotLayout{
                {1, "empty"}, {2, "empty"}, {4, "mockingboard"}, {5, "thunderclock"}, {6, "disk2"}, {7, "smartport"}}));
  // The serial and parallel cards are catalogue cards no slot offers; the
  // model still places whatever it is given.
  const SlotLayout chosen{{1, "parallel"}, {2, "ssc"}, {4, "mouse"}, {5, "thunderclock"}, {6, "empty"}, {7, "empty"}};
  // Choosing only records the card as pending; the machine gets the whole set at applyAndReset.
  for (const auto& [slot, id] : chosen) slots.choose(slot, id);
  EXPECT_TRUE(slots.pendingChanges);
  int before = 0, after = 0;
  slots.beforeApply = [&] { ++before; };
  slots.afterApply = [&] { ++after; };
  slots.applyAndReset();
  // Each hook runs once for the whole layout, not once per changed slot.
  EXPECT_EQ(before, 1);
  EXPECT_EQ(after, 1);
  EXPECT_FALSE(slots.pendingChanges);
  EXPECT_EQ(slots.savedLayouts["apple2e"], chosen);
  EXPECT_GE(changes, 1);
  for (const auto& [slot, id] : chosen) EXPECT_EQ(card(slot), id) << "slot " << slot;

  // The mouse firmware's identification bytes, and the clock's that ProDOS
  // looks for.
  EXPECT_EQ(peek(0xC40C), 0x20);
  // Slot n's firmware page starts at $C000 + n * $100, so $C4FB is byte $FB of slot 4 and $C506 is
  // byte 6 of slot 5.
  EXPECT_EQ(peek(0xC4FB), 0xD6);
  EXPECT_EQ(peek(0xC500), 0x08);
  EXPECT_EQ(peek(0xC502), 0x28);
  EXPECT_EQ(peek(0xC504), 0x58);
  EXPECT_EQ(peek(0xC506), 0x70);

  // The callbacks below keep references to these two strings, so the machine must not run once
  // this test body has ended.
  std::string printed, sent;
  emulation.withMachine([&](host::MachineHost& host) {
    // Apple II text usually carries bit 7, so it is masked off: $D0 becomes $50, an ASCII P that
    // find can match.
    host.emulator->setParallelTxCallback([&](uint8_t b) { printed += static_cast<char>(b & 0x7F); });
    host.emulator->setSerialTxCallback([&](uint8_t b) { sent += static_cast<char>(b & 0x7F); });
    return 0;
  });
  // No boot device: the machine falls through to Applesoft.
  runMachine(emulation, 3000000);
  // PR#n sends BASIC's output to the card in slot n and PR#0 brings it back to the screen, so each
  // word has to arrive at its own card.
  emulation.withMachine([](host::MachineHost& host) {
    host.pasteText("PR#1\rPRINT \"PARALLEL\"\rPR#0\rPR#2\rPRINT \"SERIAL\"\rPR#0\r");
    return 0;
  });
  // SERIAL is printed last, so waiting for it covers both cards. The limit is 40 * 500,000 = 20
  // million cycles, after which the checks fail instead of hanging.
  for (int i = 0; i < 40 && sent.find("SERIAL") == std::string::npos; ++i) runMachine(emulation, 500000);
  EXPECT_NE(printed.find("PARALLEL"), std::string::npos) << printed;
  EXPECT_NE(sent.find("SERIAL"), std::string::npos) << sent;
}

TEST_F(SlotsOnAMachine, PendingChoicesAndRevert) {
  REQUIRE_MODEL(MachineId::AppleIIe, "apple2e-enhanced.rom");
  buildMachine(emulation, MachineId::AppleIIe);
  slots.profile = &APPLE_IIE_PROFILE;
  slots.apply();
  slots.refreshFromMachine();
  slots.choose(4, "mouse");
  slots.choose(4, "mockingboard");
  EXPECT_TRUE(slots.pendingChanges) << "the flag is never lowered by choosing";
  EXPECT_EQ(slots.pending, slots.applied) << "no slot shows ON RESET";
  slots.choose(5, "empty");
  // Refreshing reads the cards back from the machine, which drops the unapplied choice for slot 5
  // and lowers the flag.
  slots.refreshFromMachine();
  EXPECT_FALSE(slots.pendingChanges);
  EXPECT_EQ(slots.pending.at(5), "thunderclock");
  EXPECT_EQ(card(5), "thunderclock") << "nothing reaches the machine without Apply & Reset";
}

TEST_F(SlotsOnAMachine, AdoptingALoadedStateTakesOutCardsTheSlotsRefuse) {
  REQUIRE_MODEL(MachineId::AppleIIe, "apple2e-enhanced.rom");
  buildMachine(emulation, MachineId::AppleIIe);
  // The card is set on the machine directly, past the slots' own checks, to stand for what a
  // loaded state may bring.
  emulation.withMachine([](host::MachineHost& host) { return host.setSlotCard(6, "softcard"); });
  ASSERT_EQ(card(6), "softcard");
  slots.profile = &APPLE_IIE_PROFILE;
  slots.adoptMachineLayout();
  EXPECT_EQ(card(6), "empty");
  EXPECT_EQ(slots.savedLayouts["apple2e"].at(6), "empty");
  EXPECT_EQ(slots.savedLayouts["apple2e"].at(4), "mockingboard");
  // The whole adoption reports a single change, even though it both removed a card and saved a
  // layout.
  EXPECT_EQ(changes, 1);
}

TEST_F(SlotsOnAMachine, OnTheIIgsCardsAndSocketsReachTheMachine) {
  REQUIRE_MODEL(MachineId::AppleIIgs, "apple2gs-rom01.rom");
  buildMachine(emulation, MachineId::AppleIIgs);
  slots.profile = &APPLE_IIGS_PROFILE;
  slots.apply();
  slots.refreshFromMachine();
  EXPECT_EQ(slots.pending.count(1) + slots.pending.count(2), 0u) << "the serial ports are part of the machine";
  slots.choose(4, "mouse");
  slots.choose(7, "thunderclock");
  slots.applyAndReset();
  EXPECT_EQ(card(4), "mouse");
  EXPECT_EQ(card(7), "thunderclock");
  EXPECT_EQ(slots.savedLayouts["apple2gs"].at(4), "mouse");

  const auto page = [this] {
    return emulation.withMachine([](host::MachineHost& host) {
      std::vector<uint8_t> bytes(256);
      for (uint32_t i = 0; i < 256; ++i) bytes[i] = host.peek(0xC400 + i);
      return bytes;
    });
  };
  const auto internal = [this](int slot) {
    return emulation.withMachine([slot](host::MachineHost& host) { return host.isSlotInternal(slot); });
  };
  // A socket choice reaches the machine at once, without applyAndReset; false selects the built-in
  // device.
  slots.chooseSocket(4, false);
  const std::vector<uint8_t> ownFirmware = page();
  EXPECT_TRUE(internal(4));
  slots.chooseSocket(4, true);
  EXPECT_FALSE(internal(4));
  EXPECT_EQ(slots.savedSockets["apple2gs"], (std::map<int, bool>{{4, true}}));
  const std::vector<uint8_t> cardFirmware = page();
  EXPECT_NE(cardFirmware, ownFirmware) << "the slot answers with the card's ROM";
  EXPECT_EQ(cardFirmware[0x0C], 0x20) << "the mouse card's identification bytes";
  EXPECT_EQ(cardFirmware[0xFB], 0xD6);

  // A rebuilt IIgs (a new memory size) gets the cards and the socket back.
  ASSERT_TRUE(emulation.withMachine([](host::MachineHost& host) { return host.setIIgsFastRam(4096 * 1024); }));
  // Taking the mouse out first means the checks below pass only if apply puts it back from the
  // saved layout.
  emulation.withMachine([](host::MachineHost& host) { return host.setSlotCard(4, "empty"); });
  slots.apply();
  EXPECT_EQ(card(4), "mouse");
  EXPECT_EQ(card(7), "thunderclock");
  EXPECT_FALSE(internal(4));
  EXPECT_EQ(page(), cardFirmware);
}

}  // namespace
}  // namespace k7m::native
