// ctest-labels: real
// The machine's slot registry: which key goes into which slot of each model,
// the parked disk controller and Mockingboard, and every fittable card run by
// its own firmware inside the running machine.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/cards/mockingboard_card.h"
#include "core/cards/mouse_card.h"
#include "core/cards/softcard_z80.h"
#include "core/cpu6502.h"
#include "core/disk/disk_controller.h"
#include "core/machine/emulator.h"
#include "core/mmu.h"
#include "support/testdata.h"

namespace k7m {
namespace {

constexpr uint64_t SECOND = 1023000;

std::unique_ptr<Emulator> makeMachine(MachineId id) {
  auto machine = std::make_unique<Emulator>(id, VideoStandard::NTSC);
  machine->init();
  return machine;
}

std::vector<uint8_t> sample(const std::string& name) {
  auto bytes = tessan::test::readBytes(tessan::test::testdataPath("disks/" + name));
  return bytes ? *bytes : std::vector<uint8_t>{};
}

#define REQUIRE_DISK(name) TESSAN_REQUIRE_FILE(tessan::test::testdataPath(std::string("disks/") + (name)))

const char* const ALL_KEYS[] = {"disk2",    "iwm",   "mockingboard", "thunderclock", "mouse",    "smartport",
                                "softcard", "ssc",   "serial1",      "serial2",      "parallel", "empty",
                                "invalid",  "80col", "languagecard", "nonsense"};

// Keys each slot takes ("" when the slot takes none).
struct ModelSlots {
  MachineId id;
  const char* accepted[8];
};

constexpr const char* ANY_CARD = "empty thunderclock mouse smartport softcard ssc parallel";
constexpr const char* SLOT_4 = "empty thunderclock mouse smartport softcard ssc parallel mockingboard";
constexpr const char* SLOT_6 = "empty thunderclock mouse smartport softcard ssc parallel disk2";

const ModelSlots SLOT_TABLE[] = {
    {MachineId::AppleIIe, {"", ANY_CARD, ANY_CARD, "", SLOT_4, ANY_CARD, SLOT_6, ANY_CARD}},
    {MachineId::AppleIIPlus, {"", ANY_CARD, ANY_CARD, ANY_CARD, SLOT_4, ANY_CARD, SLOT_6, ANY_CARD}},
    {MachineId::AppleIIc, {"", "", "", "", "", ANY_CARD, "", ANY_CARD}},
};

bool listed(std::string_view list, std::string_view key) {
  while (!list.empty()) {
    const size_t end = std::min(list.find(' '), list.size());
    if (list.substr(0, end) == key) return true;
    list.remove_prefix(std::min(end + 1, list.size()));
  }
  return false;
}

TEST(SlotRegistry, EveryKeyIntoEverySlotOfEachModel) {
  for (const ModelSlots& model : SLOT_TABLE) {
    for (int slot = 0; slot < 8; ++slot) {
      for (const char* key : ALL_KEYS) {
        SCOPED_TRACE(std::string("model ") + std::to_string(static_cast<int>(model.id)) + " slot " +
                     std::to_string(slot) + " key " + key);
        auto machine = makeMachine(model.id);
        const std::string before = machine->getSlotCardName(slot);
        const bool expected =
            listed(model.accepted[slot], key) || (before == key && slot >= 1 && model.accepted[slot][0]);
        EXPECT_EQ(machine->setSlotCard(static_cast<uint8_t>(slot), key), expected);
        const std::string after = machine->getSlotCardName(slot);
        if (expected) {
          EXPECT_EQ(after, key);
        } else if (model.accepted[slot][0] != '\0') {
          // A free slot asked for a card it cannot hold is left empty.
          EXPECT_EQ(after, "empty");
        } else {
          EXPECT_EQ(after, before);
        }
        // The typed references follow what is fitted (the IIc's fixed mouse
        // is its mouse interface, not a card).
        const bool free = model.accepted[slot][0] != '\0';
        EXPECT_EQ(machine->mouseCard() != nullptr, free && after == "mouse");
        EXPECT_EQ(machine->softCard() != nullptr, free && after == "softcard");
        EXPECT_EQ(machine->superSerialCard() != nullptr, free && after == "ssc");
        EXPECT_EQ(machine->parallelCard() != nullptr, free && after == "parallel");
      }
    }
  }
}

TEST(SlotRegistry, NamesAndEmptinessOfFixedAndOutOfRangeSlots) {
  auto iie = makeMachine(MachineId::AppleIIe);
  auto plus = makeMachine(MachineId::AppleIIPlus);
  auto iic = makeMachine(MachineId::AppleIIc);
  EXPECT_STREQ(iie->getSlotCardName(0), "invalid");
  EXPECT_STREQ(iie->getSlotCardName(8), "invalid");
  EXPECT_STREQ(iie->getSlotCardName(-1), "invalid");
  EXPECT_STREQ(plus->getSlotCardName(0), "languagecard");
  EXPECT_STREQ(iie->getSlotCardName(3), "80col");
  EXPECT_STREQ(iie->getSlotCardName(4), "mockingboard");
  EXPECT_STREQ(iie->getSlotCardName(6), "disk2");
  EXPECT_STREQ(iie->getSlotCardName(5), "empty");
  EXPECT_STREQ(plus->getSlotCardName(4), "empty");
  const char* iicSlots[8] = {"invalid", "serial1", "serial2", "80col", "mouse", "empty", "iwm", "empty"};
  for (int slot = 0; slot < 8; ++slot) EXPECT_STREQ(iic->getSlotCardName(slot), iicSlots[slot]) << slot;
  for (Emulator* machine : {iie.get(), plus.get(), iic.get()}) {
    EXPECT_FALSE(machine->isSlotEmpty(3));
    EXPECT_TRUE(machine->isSlotEmpty(0));
    EXPECT_TRUE(machine->isSlotEmpty(8));
  }
  EXPECT_TRUE(plus->isSlotEmpty(4));
  EXPECT_FALSE(iie->isSlotEmpty(4));
  EXPECT_TRUE(iie->isSlotEmpty(5));
}

TEST(SlotRegistry, ParkedDiskControllerAndMockingboardComeBackWithTheirState) {
  REQUIRE_DISK("dos33-system-master.dsk");
  const std::vector<uint8_t> disk = sample("dos33-system-master.dsk");
  auto machine = makeMachine(MachineId::AppleIIe);
  DiskController* controller = machine->diskController();
  MockingboardCard* board = machine->mockingboard();
  ASSERT_NE(controller, nullptr);
  ASSERT_NE(board, nullptr);
  ASSERT_TRUE(machine->insertDisk(1, disk.data(), disk.size(), "master.dsk"));
  board->writeROM(0x03, 0x5A);  // the first VIA's port A direction
  std::vector<uint8_t> registers(board->getStateSize());
  ASSERT_GT(board->serialize(registers.data(), registers.size()), 0u);

  ASSERT_TRUE(machine->setSlotCard(6, "empty"));
  ASSERT_TRUE(machine->setSlotCard(4, "ssc"));
  EXPECT_EQ(machine->diskController(), nullptr);
  EXPECT_EQ(machine->mockingboard(), nullptr);
  EXPECT_EQ(machine->getDiskFilename(1), nullptr);
  EXPECT_TRUE(machine->isSlotEmpty(6));

  ASSERT_TRUE(machine->setSlotCard(6, "disk2"));
  ASSERT_TRUE(machine->setSlotCard(4, "mockingboard"));
  EXPECT_EQ(machine->diskController(), controller);
  EXPECT_EQ(machine->mockingboard(), board);
  ASSERT_NE(machine->getDiskFilename(1), nullptr);
  EXPECT_STREQ(machine->getDiskFilename(1), "master.dsk");
  std::vector<uint8_t> after(board->getStateSize());
  ASSERT_GT(board->serialize(after.data(), after.size()), 0u);
  EXPECT_EQ(after, registers);

  // The II Plus keeps its Mockingboard parked from the start.
  auto plus = makeMachine(MachineId::AppleIIPlus);
  EXPECT_EQ(plus->mockingboard(), nullptr);
  EXPECT_FALSE(plus->setSlotCard(2, "mockingboard"));
  ASSERT_TRUE(plus->setSlotCard(4, "mockingboard"));
  EXPECT_NE(plus->mockingboard(), nullptr);
}

// ---------------------------------------------------------------------------
// The cards' own firmware in the running machine

std::string screen(Emulator& machine) { return machine.readScreenText(0, 0, 23, 39); }

bool runUntil(Emulator& machine, double seconds, const std::function<bool()>& done) {
  std::vector<float> audio(800 * 2);
  const uint64_t limit = machine.currentCycle() + static_cast<uint64_t>(seconds * SECOND);
  while (machine.currentCycle() < limit) {
    machine.generateStereoAudioSamples(audio.data(), 800);
    if (done()) return true;
  }
  return false;
}

bool runUntilScreenShows(Emulator& machine, const std::string& text, double seconds) {
  return runUntil(machine, seconds, [&] { return screen(machine).find(text) != std::string::npos; });
}

// A IIe without a disk controller comes up in Applesoft; the cards go where asked.
std::unique_ptr<Emulator> basicMachineWith(std::initializer_list<std::pair<int, const char*>> cards) {
  auto machine = makeMachine(MachineId::AppleIIe);
  machine->setSlotCard(6, "empty");
  for (const auto& [slot, key] : cards) {
    if (!machine->setSlotCard(static_cast<uint8_t>(slot), key)) return nullptr;
  }
  machine->reset();
  if (!runUntilScreenShows(*machine, "]", 3.0)) return nullptr;
  return machine;
}

void type(Emulator& machine, const char* text) {
  machine.pasteText(text);
  runUntil(machine, 5.0, [&] { return machine.pasteQueueSize() == 0; });
  runUntil(machine, 0.3, [] { return false; });
}

TEST(SlotRegistryFirmware, PrintingThroughTheSuperSerialAndParallelCards) {
  auto machine = basicMachineWith({{1, "parallel"}, {2, "ssc"}});
  ASSERT_NE(machine, nullptr);
  std::string serial;
  std::string printer;
  machine->setSerialTxCallback([&](uint8_t byte) { serial.push_back(static_cast<char>(byte & 0x7F)); });
  machine->setParallelTxCallback([&](uint8_t byte) { printer.push_back(static_cast<char>(byte & 0x7F)); });

  type(*machine, "PR#2\rPRINT \"SERIAL OK\"\rPR#0\r");
  EXPECT_NE(serial.find("SERIAL OK"), std::string::npos) << serial;
  type(*machine, "PR#1\rPRINT \"PRINTER OK\"\rPR#0\r");
  EXPECT_NE(printer.find("PRINTER OK"), std::string::npos) << printer;
  EXPECT_EQ(serial.find("PRINTER OK"), std::string::npos);
}

TEST(SlotRegistryFirmware, MouseFirmwareReportsTheMovedPosition) {
  auto machine = basicMachineWith({{4, "mouse"}});
  ASSERT_NE(machine, nullptr);
  ASSERT_NE(machine->mouseCard(), nullptr);
  // Mode 1 (mouse on) through the firmware's output entry, then a read.
  type(*machine, "PR#4:PRINT CHR$(1):PR#0\r");
  for (int i = 0; i < 10; ++i) {
    machine->mouseMove(10, 6);
    runUntil(*machine, 0.05, [] { return false; });
  }
  machine->mouseButton(true);
  runUntil(*machine, 0.1, [] { return false; });
  type(*machine, "10 IN#4:INPUT \"\";X,Y,S:IN#0:PRINT \"XY=\";X;\",\";Y;\",\";S\rRUN\r");
  ASSERT_TRUE(runUntilScreenShows(*machine, "XY=", 2.0)) << screen(*machine);
  const std::string text = screen(*machine);
  const size_t at = text.rfind("XY=");
  int x = -1, y = -1, s = 0;
  ASSERT_EQ(std::sscanf(text.c_str() + at, "XY=%d,%d,%d", &x, &y, &s), 3) << text;
  EXPECT_GT(x, 0);
  EXPECT_GT(y, 0);
  EXPECT_GT(s, 0) << "button state";
}

TEST(SlotRegistryFirmware, ThunderclockFirmwareGivesTheTime) {
  auto machine = basicMachineWith({{5, "thunderclock"}});
  ASSERT_NE(machine, nullptr);
  // Reading from the card's input entry returns the time as text.
  type(*machine, "10 IN#5:INPUT \"\";T$:IN#0:PRINT \"T=\";T$\rRUN\r");
  ASSERT_TRUE(runUntilScreenShows(*machine, "T=", 2.0)) << screen(*machine);
  const std::string text = screen(*machine);
  const std::string line = text.substr(text.rfind("T="), 40);
  EXPECT_GE(std::count_if(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; }), 8) << line;
}

TEST(SlotRegistryFirmware, ProDOSBootsFromTheSmartPortCard) {
  REQUIRE_DISK("prodos-2.4.3.po");
  const std::vector<uint8_t> volume = sample("prodos-2.4.3.po");
  auto machine = makeMachine(MachineId::AppleIIe);
  ASSERT_TRUE(machine->setSlotCard(7, "smartport"));
  ASSERT_TRUE(machine->insertSmartPortImage(0, volume.data(), volume.size(), "prodos-2.4.3.po"));
  machine->reset();
  EXPECT_TRUE(runUntilScreenShows(*machine, "S7,D1:/PRODOS.2.4.3", 20.0)) << screen(*machine);
}

TEST(SlotRegistryFirmware, SoftCardTakesTheBusAndGivesItBack) {
  auto machine = basicMachineWith({{4, "softcard"}});
  ASSERT_NE(machine, nullptr);
  // Z80 code at its $0000 (the Apple's $1000): store $42 at its $0100 (the
  // Apple's $1100), then write to the card's page at $E400 ($C400), which
  // hands the bus back to the 6502.
  const uint8_t z80[] = {0x3E, 0x42, 0x32, 0x00, 0x01, 0x32, 0x00, 0xE4, 0x18, 0xFE};
  for (size_t i = 0; i < sizeof z80; ++i) machine->writeMemory(static_cast<uint16_t>(0x1000 + i), z80[i]);
  // 6502: STA $C400 gives the bus to the Z80; on return INC $1101; then loop.
  const uint8_t code[] = {0x8D, 0x00, 0xC4, 0xEE, 0x01, 0x11, 0x4C, 0x06, 0x03};
  for (size_t i = 0; i < sizeof code; ++i) machine->writeMemory(static_cast<uint16_t>(0x300 + i), code[i]);
  machine->writeMemory(0x1100, 0);
  machine->writeMemory(0x1101, 0);
  machine->cpu().PC = 0x300;
  runUntil(*machine, 0.1, [] { return false; });
  EXPECT_EQ(machine->peekMemory(0x1100), 0x42) << "the Z80 ran";
  EXPECT_EQ(machine->peekMemory(0x1101), 1) << "the 6502 went on after it";
  EXPECT_FALSE(machine->softCard()->z80Active);
}

// The card knows the slot it was fitted to: a Z80 store to $E000 (the
// Apple's $C000) reaches the soft switch, only a store to the card's own page
// gives the bus back, and the card's state names its slot.
TEST(SlotRegistryFirmware, TheSoftCardKnowsItsSlot) {
  auto machine = basicMachineWith({{4, "softcard"}});
  ASSERT_NE(machine, nullptr);
  ASSERT_EQ(machine->softCard()->slotNumber, 4);
  // LD A,1; LD ($E001),A (80STORE on); LD ($E000),A (80STORE off); LD A,$42;
  // LD ($0100),A; LD ($E400),A (the bus back); JR $.
  const uint8_t z80[] = {0x3E, 0x01, 0x32, 0x01, 0xE0, 0x32, 0x00, 0xE0, 0x3E, 0x42,
                         0x32, 0x00, 0x01, 0x32, 0x00, 0xE4, 0x18, 0xFE};
  for (size_t i = 0; i < sizeof z80; ++i) machine->writeMemory(static_cast<uint16_t>(0x1000 + i), z80[i]);
  // STA $C400 hands the bus to the Z80; JMP $.
  const uint8_t code[] = {0x8D, 0x00, 0xC4, 0x4C, 0x03, 0x03};
  for (size_t i = 0; i < sizeof code; ++i) machine->writeMemory(static_cast<uint16_t>(0x300 + i), code[i]);
  machine->writeMemory(0x1100, 0);
  machine->cpu().PC = 0x300;
  runUntil(*machine, 0.1, [] { return false; });
  EXPECT_EQ(machine->peekMemory(0x1100), 0x42) << "the Z80 went on after its store to $E000";
  EXPECT_FALSE(machine->mmu().switches().store80) << "the store to $E000 reached the switch";
  EXPECT_FALSE(machine->softCard()->z80Active);

  size_t length = 0;
  const uint8_t* saved = machine->exportState(length);
  const std::vector<uint8_t> state(saved, saved + length);
  std::vector<uint8_t> block(machine->softCard()->getStateSize());
  ASSERT_EQ(machine->softCard()->serialize(block.data(), block.size()), block.size());
  EXPECT_EQ(block[32], 4);
  auto copy = makeMachine(MachineId::AppleIIe);
  ASSERT_TRUE(copy->importState(state.data(), state.size()));
  ASSERT_NE(copy->softCard(), nullptr);
  EXPECT_EQ(copy->softCard()->slotNumber, 4);
  // A block from a state that held no slot keeps the slot the card is in.
  block[32] = 0;
  ASSERT_EQ(copy->softCard()->deserialize(block.data(), block.size()), block.size());
  EXPECT_EQ(copy->softCard()->slotNumber, 4);
}

}  // namespace
}  // namespace k7m
