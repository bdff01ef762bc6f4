// ctest-labels: real
// The IIgs save state on a machine that has booted ProDOS from the real ROM
// 01: a loaded state runs on exactly like the machine it came from, older
// versions load, damaged states are refused without touching the machine;
// and the slots, host streams and disk exports the state relies on.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/cards/mouse_card.h"
#include "core/disk/disk_image.h"
#include "core/disk/iwm.h"
#include "core/disk/smartport_card.h"
#include "core/iigs/iigs_machine.h"
#include "core/roms/roms.h"
#include "core/state_stream.h"
#include "support/iigs_helpers.h"
#include "support/testdata.h"

namespace k7m::iigs {
namespace {

constexpr int32_t QUARTER_SECOND = static_cast<int32_t>(IIgsMemory::QUARTER_SECOND_CYCLES);
constexpr size_t ONE_MEGABYTE = 1024 * 1024;
constexpr int AUDIO_CHUNK = 800;

std::optional<std::vector<uint8_t>> systemRom() {
  return tessan::test::readBytes(tessan::test::romPath("apple2gs-rom01.rom"));
}

std::optional<std::vector<uint8_t>> disk(const std::string& name) {
  return tessan::test::readBytes(tessan::test::testdataPath("disks/" + name));
}

#define REQUIRE_ROM(rom)                                            \
  TESSAN_REQUIRE_FILE(tessan::test::romPath("apple2gs-rom01.rom")); \
  const auto rom = systemRom();                                     \
  ASSERT_TRUE(rom)

#define REQUIRE_DISK(var, name)                                   \
  TESSAN_REQUIRE_FILE(tessan::test::testdataPath("disks/" name)); \
  const auto var = disk(name);                                    \
  ASSERT_TRUE(var)

std::unique_ptr<IIgsMachine> makeMachine(const std::vector<uint8_t>& rom, size_t fastRam = ONE_MEGABYTE) {
  auto machine = std::make_unique<IIgsMachine>(fastRam);
  machine->init(rom.data(), rom.size(), roms::ROM_CHAR.data(), roms::ROM_CHAR.size());
  return machine;
}

bool runUntilScreenHas(IIgsMachine& machine, const std::string& text, int seconds) {
  for (int quarter = 0; quarter < seconds * 4; ++quarter) {
    machine.runCycles(QUARTER_SECOND);
    if (machine.screenText().find(text) != std::string::npos) return true;
  }
  return false;
}

std::vector<uint8_t> saveState(IIgsMachine& machine) {
  size_t size = 0;
  const uint8_t* bytes = machine.exportState(&size);
  return {bytes, bytes + size};
}

// A machine at ProDOS's selector with a Mockingboard in slot 4 and a parallel
// card in slot 1 forced to its card, as a state of some substance.
std::unique_ptr<IIgsMachine> bootedMachine(const std::vector<uint8_t>& rom, const std::vector<uint8_t>& prodos) {
  auto machine = makeMachine(rom);
  EXPECT_TRUE(machine->setSlotCard(4, "mockingboard"));
  EXPECT_TRUE(machine->setSlotCard(1, "parallel"));
  machine->setSlotInternal(1, false);
  EXPECT_TRUE(machine->insertDisk(0, prodos.data(), prodos.size(), "prodos-2.4.3.po"));
  EXPECT_TRUE(runUntilScreenHas(*machine, "BITSY  BYE", 30)) << machine->screenText();
  // At rest at the selector, the drive stopped (states saved mid-read are
  // the host's tests).
  for (int quarter = 0; quarter < 20 && machine->diskController->isMotorOn(); ++quarter)
    machine->runCycles(QUARTER_SECOND);
  EXPECT_FALSE(machine->diskController->isMotorOn());
  return machine;
}

// Everything a running program could observe of two machines.
void expectSameMachine(IIgsMachine& a, IIgsMachine& b) {
  EXPECT_EQ(a.memory->cycles, b.memory->cycles);
  EXPECT_EQ(a.cpu->pc, b.cpu->pc);
  EXPECT_EQ(a.cpu->pbr, b.cpu->pbr);
  EXPECT_EQ(a.cpu->a, b.cpu->a);
  EXPECT_EQ(a.cpu->x, b.cpu->x);
  EXPECT_EQ(a.cpu->sp, b.cpu->sp);
  EXPECT_EQ(a.cpu->p, b.cpu->p);
  EXPECT_EQ(a.memory->fastRam, b.memory->fastRam);
  for (uint32_t bank : {0xE0u, 0xE1u}) {
    bool same = true;
    for (uint32_t offset = 0; offset < 0x10000 && same; ++offset)
      same = a.memory->peek(bank << 16 | offset) == b.memory->peek(bank << 16 | offset);
    EXPECT_TRUE(same) << "bank " << std::hex << bank;
  }
  ASSERT_EQ(a.framebufferSize(), b.framebufferSize());
  EXPECT_EQ(0, std::memcmp(a.framebuffer(), b.framebuffer(), a.framebufferSize()));
}

TEST(IIgsMachineState, ALoadedStateRunsOnLikeTheMachineItCameFrom) {
  REQUIRE_ROM(rom);
  REQUIRE_DISK(prodos, "prodos-2.4.3.po");
  auto original = bootedMachine(*rom, *prodos);
  std::vector<float> audioA(2 * AUDIO_CHUNK), audioB(2 * AUDIO_CHUNK);
  // Settle the mixer so both sides start from a quiet speaker.
  for (int i = 0; i < 60; ++i) original->generateStereoAudioSamples(audioA.data(), AUDIO_CHUNK);

  const std::vector<uint8_t> saved = saveState(*original);
  auto copy = makeMachine(*rom);
  ASSERT_TRUE(copy->setSlotCard(4, "thunderclock"));
  ASSERT_TRUE(copy->importState(saved.data(), saved.size()));
  EXPECT_TRUE(copy->isFrameReady());
  EXPECT_EQ(copy->getSlotCardName(4), "mockingboard");
  EXPECT_EQ(copy->getSlotCardName(1), "parallel");
  EXPECT_FALSE(copy->isSlotInternal(1));
  EXPECT_NE(copy->mockingboard, nullptr);
  EXPECT_STREQ(copy->getDiskFilename(0), "prodos-2.4.3.po");
  EXPECT_EQ(saveState(*copy), saved) << "save, load, save must give the same bytes";

  // Keys reach both; they run in step, frame for frame and sample for sample.
  for (IIgsMachine* machine : {original.get(), copy.get()}) {
    machine->consumeFrameSamples();
    machine->handleRawKeyDown(40, false, false, false, false, false, 0);
    machine->handleRawKeyUp(40, false, false, false, false, 0);
  }
  for (int chunk = 0; chunk < 120; ++chunk) {
    original->generateStereoAudioSamples(audioA.data(), AUDIO_CHUNK);
    copy->generateStereoAudioSamples(audioB.data(), AUDIO_CHUNK);
    for (int i = 0; i < 2 * AUDIO_CHUNK; ++i) ASSERT_NEAR(audioA[i], audioB[i], 1e-4f) << "chunk " << chunk;
    ASSERT_EQ(original->consumeFrameSamples(), copy->consumeFrameSamples());
    if (chunk % 30 == 29) expectSameMachine(*original, *copy);
  }
  EXPECT_EQ(original->screenText(), copy->screenText());
}

// The size of the sound chip's interrupt queue near the end of an image,
// after the two 3.5-inch drive records and before the mouse-click byte.
constexpr size_t MOUSE_CLICK_BYTES = 1;

size_t docQueueBytes(IIgsMachine& machine) {
  std::vector<uint8_t> queue;
  StateWriter writer(queue);
  machine.memory->sound.serializeInterrupts(writer);
  return queue.size();
}

void setVersion(std::vector<uint8_t>& state, uint32_t version) { storeLE32(state.data() + 4, version); }

TEST(IIgsMachineState, VersionsTwoToFourLoad) {
  REQUIRE_ROM(rom);
  REQUIRE_DISK(prodos, "prodos-2.4.3.po");
  REQUIRE_DISK(system, "iigs-system-35.woz");
  auto original = bootedMachine(*rom, *prodos);
  const std::vector<uint8_t> plain = saveState(*original);
  const size_t queue = docQueueBytes(*original) + MOUSE_CLICK_BYTES;
  ASSERT_TRUE(original->insert35Disk(1, system->data(), system->size(), "iigs-system-35.woz"));
  const std::vector<uint8_t> withDisk = saveState(*original);

  // Version 4: everything but the mouse click the firmware has not seen.
  std::vector<uint8_t> v4(withDisk.begin(), withDisk.end() - static_cast<std::ptrdiff_t>(MOUSE_CLICK_BYTES));
  setVersion(v4, 4);
  auto four = makeMachine(*rom);
  ASSERT_TRUE(four->importState(v4.data(), v4.size()));
  ASSERT_TRUE(tessan::test::has35Disk(*four, 1));
  expectSameMachine(*original, *four);

  // Version 3: the drive records, no interrupt queue.
  std::vector<uint8_t> v3(withDisk.begin(), withDisk.end() - static_cast<std::ptrdiff_t>(queue));
  setVersion(v3, 3);
  auto three = makeMachine(*rom);
  {
    const uint8_t queued[] = {1, 3, 0, 0, 0, 0};
    StateReader reader(queued, sizeof queued);
    ASSERT_TRUE(three->memory->sound.deserializeInterrupts(reader));
    ASSERT_EQ(three->memory->sound.interruptQueueLength, 1);
  }
  ASSERT_TRUE(three->importState(v3.data(), v3.size()));
  EXPECT_FALSE(tessan::test::has35Disk(*three, 0));
  ASSERT_TRUE(tessan::test::has35Disk(*three, 1));
  EXPECT_EQ(three->diskController->drive35(1).fileName, "iigs-system-35.woz");
  EXPECT_EQ(three->memory->sound.interruptQueueLength, 0);
  EXPECT_TRUE(runUntilScreenHas(*three, "BITSY  BYE", 2));

  // Version 2: neither; the 3.5-inch drives come out empty.
  std::vector<uint8_t> v2(plain.begin(), plain.end() - static_cast<std::ptrdiff_t>(queue + 2));
  setVersion(v2, 2);
  auto two = makeMachine(*rom);
  ASSERT_TRUE(two->insert35Disk(0, system->data(), system->size(), "iigs-system-35.woz"));
  ASSERT_TRUE(two->importState(v2.data(), v2.size()));
  EXPECT_FALSE(tessan::test::has35Disk(*two, 0));
  EXPECT_FALSE(tessan::test::has35Disk(*two, 1));
  expectSameMachine(*original, *two);
}

// A state saved before the IWM kept its run state ends the IWM's block
// after its drive records: it loads, each head on its track.
TEST(IIgsMachineState, AnOlderIwmBlockStillLoads) {
  REQUIRE_ROM(rom);
  REQUIRE_DISK(system, "iigs-system-35.woz");
  auto machine = makeMachine(*rom);
  ASSERT_TRUE(machine->insert35Disk(0, system->data(), system->size(), "iigs-system-35.woz"));
  for (int quarter = 0; quarter < 40 && machine->diskController->drive35(0).track == 0; ++quarter)
    machine->runCycles(QUARTER_SECOND);
  ASSERT_NE(machine->diskController->drive35(0).track, 0);
  std::vector<uint8_t> state = saveState(*machine);
  // The IWM's block: its length, the controller's record, the mode and the
  // 3.5-inch block behind its marker.
  size_t at = 40;
  while (at + 18 < state.size() && !(loadLE32(state.data() + at) == IWM::STATE_SIZE && state[at + 4 + 13] == 0x35))
    ++at;
  ASSERT_LT(at + 18, state.size());
  constexpr size_t OLDER = 96;
  storeLE32(state.data() + at, OLDER);
  state.erase(state.begin() + static_cast<std::ptrdiff_t>(at + 4 + OLDER),
              state.begin() + static_cast<std::ptrdiff_t>(at + 4 + IWM::STATE_SIZE));
  auto copy = makeMachine(*rom);
  ASSERT_TRUE(copy->importState(state.data(), state.size()));
  ASSERT_TRUE(tessan::test::has35Disk(*copy, 0));
  EXPECT_EQ(copy->diskController->drive35(0).track, machine->diskController->drive35(0).track);
  EXPECT_EQ(copy->diskController->drive35(0).image->getQuarterTrack(),
            machine->diskController->drive35(0).image->getQuarterTrack());
}

// A click the firmware has not polled yet is part of the machine's state:
// the loaded machine reports the press and then the release.
TEST(IIgsMachineState, AnUnseenMouseClickSurvivesASavedState) {
  REQUIRE_ROM(rom);
  auto machine = makeMachine(*rom);
  machine->runCycles(QUARTER_SECOND);
  machine->mouseButton(true);
  machine->mouseButton(false);
  const std::vector<uint8_t> saved = saveState(*machine);
  auto copy = makeMachine(*rom);
  ASSERT_TRUE(copy->importState(saved.data(), saved.size()));
  for (const bool down : {true, false}) {
    EXPECT_EQ(copy->memory->read(0xE0C024), 0x80) << "no movement";
    EXPECT_EQ(copy->memory->read(0xE0C024) & 0x80, down ? 0 : 0x80) << (down ? "press" : "release");
  }
  EXPECT_EQ(copy->memory->read(0xE0C024), 0);
}

// A refused state leaves the machine as it ran: same state, same disks,
// still paused or running as before.
TEST(IIgsMachineState, DamagedStatesAreRefusedWithoutTouchingTheMachine) {
  REQUIRE_ROM(rom);
  REQUIRE_DISK(prodos, "prodos-2.4.3.po");
  auto source = bootedMachine(*rom, *prodos);
  const std::vector<uint8_t> good = saveState(*source);
  auto bigger = makeMachine(*rom, 4 * ONE_MEGABYTE);
  const std::vector<uint8_t> fourMegabytes = saveState(*bigger);

  auto machine = makeMachine(*rom);
  ASSERT_TRUE(machine->insertDisk(1, prodos->data(), prodos->size(), "other.po"));
  machine->runCycles(QUARTER_SECOND);
  machine->setPaused(true);
  const std::vector<uint8_t> before = saveState(*machine);

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  for (size_t cut : {size_t{0}, size_t{11}, size_t{12}, size_t{13}, size_t{40}, size_t{1000}, good.size() / 2,
                     good.size() - 200, good.size() - 1}) {
    cases.push_back({"truncated", std::vector<uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut))});
  }
  auto patched = [&](const char* what, size_t at, uint32_t value) {
    std::vector<uint8_t> bytes = good;
    storeLE32(bytes.data() + at, value);
    cases.push_back({what, std::move(bytes)});
  };
  patched("wrong magic", 0, 0x5337'4D4Cu);
  patched("version 1", 4, 1);
  patched("version 6", 4, 6);
  patched("8-bit machine id", 8, 0);
  patched("fast RAM length", 40, ONE_MEGABYTE + 0x10000);
  cases.push_back({"another memory size", fourMegabytes});
  {
    // A slot key claiming more bytes than any key has.
    std::vector<uint8_t> bytes = good;
    const std::string key = "mockingboard";
    auto at = std::search(bytes.begin(), bytes.end(), key.begin(), key.end());
    ASSERT_NE(at, bytes.end());
    storeLE32(&*(at - 4), 0x7FFF'FFFFu);
    cases.push_back({"oversized slot key", std::move(bytes)});
  }
  {
    // The built-in SmartPort's block, both units empty: its length (10), the
    // marker, the slot and two empty unit lengths. Named for another slot.
    std::vector<uint8_t> bytes = good;
    bool found = false;
    for (size_t at = 40; at + 14 <= bytes.size() && !found; ++at) {
      if (loadLE32(bytes.data() + at) != 10 || (bytes[at + 4] & 0xC0) != 0xC0 || bytes[at + 5] != 5) continue;
      if (loadLE32(bytes.data() + at + 6) != 0 || loadLE32(bytes.data() + at + 10) != 0) continue;
      bytes[at + 5] = 7;
      found = true;
    }
    ASSERT_TRUE(found);
    cases.push_back({"built-in SmartPort for slot 7", std::move(bytes)});
  }
  {
    // The Mockingboard's block cut to its first ten bytes, its length saying
    // so: the state reads through, and only the card can refuse it.
    const std::string key = "mockingboard";
    const auto at = std::search(good.begin(), good.end(), key.begin(), key.end());
    ASSERT_NE(at, good.end());
    const size_t lengthAt = static_cast<size_t>(at - good.begin()) + key.size();
    const size_t blockLength = loadLE32(good.data() + lengthAt);
    ASSERT_GT(blockLength, 10u);
    std::vector<uint8_t> bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(lengthAt + 4 + 10));
    storeLE32(bytes.data() + lengthAt, 10);
    bytes.insert(bytes.end(), good.begin() + static_cast<std::ptrdiff_t>(lengthAt + 4 + blockLength), good.end());
    cases.push_back({"Mockingboard block its card refuses", std::move(bytes)});
  }
  {
    // A 3.5-inch drive record holding something that is no disk.
    std::vector<uint8_t> bytes(
        good.begin(), good.end() - static_cast<std::ptrdiff_t>(docQueueBytes(*source) + 2 + MOUSE_CLICK_BYTES));
    StateWriter tail(bytes);
    tail.u8(1);
    tail.u32(4);
    tail.u32(0xDEADBEEF);
    tail.string("junk.po");
    tail.u8(0);
    source->memory->sound.serializeInterrupts(tail);
    tail.u8(0);
    cases.push_back({"3.5-inch image that is no disk", std::move(bytes)});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(c.bytes.size()) + " bytes");
    EXPECT_FALSE(machine->importState(c.bytes.data(), c.bytes.size()));
    EXPECT_TRUE(machine->paused);
    EXPECT_TRUE(saveState(*machine) == before);
  }
  EXPECT_FALSE(machine->importState(nullptr, 100));
  EXPECT_STREQ(machine->getDiskFilename(1), "other.po");
  EXPECT_FALSE(machine->hasDisk(0));
  EXPECT_TRUE(machine->importState(good.data(), good.size()));
  EXPECT_FALSE(machine->paused);
}

// The names stored for 3.5-inch disks come from outside; the host writes
// the disks back under them.
TEST(IIgsMachineState, ThreeInchDiskNamesComeBackAsPlainFileNames) {
  REQUIRE_ROM(rom);
  REQUIRE_DISK(system, "iigs-system-35.woz");
  auto machine = makeMachine(*rom);
  ASSERT_TRUE(machine->insert35Disk(0, system->data(), system->size(), "../../home/user/.profile"));
  const std::vector<uint8_t> saved = saveState(*machine);
  auto copy = makeMachine(*rom);
  ASSERT_TRUE(copy->importState(saved.data(), saved.size()));
  ASSERT_TRUE(tessan::test::has35Disk(*copy, 0));
  EXPECT_EQ(copy->diskController->drive35(0).fileName, ".profile");
}

TEST(IIgsMachineSlots, CardsAreFittedByKeyAndNamedBack) {
  REQUIRE_ROM(rom);
  auto machine = makeMachine(*rom);
  for (const char* key : {"mockingboard", "mouse", "smartport", "ssc", "parallel", "thunderclock"}) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(machine->setSlotCard(2, key));
    EXPECT_EQ(machine->getSlotCardName(2), key);
    EXPECT_EQ(machine->fittedCards.size(), 1u);
    EXPECT_EQ(machine->mockingboard != nullptr, std::string(key) == "mockingboard");
  }
  EXPECT_FALSE(machine->setSlotCard(2, "printer"));
  EXPECT_EQ(machine->getSlotCardName(2), "thunderclock");
  EXPECT_FALSE(machine->setSlotCard(0, "mouse"));
  EXPECT_FALSE(machine->setSlotCard(8, "mouse"));
  EXPECT_EQ(machine->getSlotCardName(9), "empty");
  ASSERT_TRUE(machine->setSlotCard(2, ""));
  EXPECT_EQ(machine->getSlotCardName(2), "empty");
  EXPECT_TRUE(machine->fittedCards.empty());

  // Slot 3 always shows the built-in firmware; the others follow SLOTREG or
  // the host's override.
  machine->setSlotInternal(3, false);
  EXPECT_TRUE(machine->isSlotInternal(3));
  EXPECT_TRUE(machine->isSlotInternal(4));
  machine->setSlotInternal(4, false);
  EXPECT_FALSE(machine->isSlotInternal(4));
  machine->memory->writeIO(0xC02D, 0x00);
  EXPECT_FALSE(machine->isSlotInternal(4)) << "the override holds against SLOTREG";
  EXPECT_TRUE(machine->isSlotInternal(7));
}

// The host's one mouse moves a mouse card fitted in a slot as well as the
// machine's own.
TEST(IIgsMachineSlots, TheHostMouseReachesAMouseCardInASlot) {
  REQUIRE_ROM(rom);
  auto machine = makeMachine(*rom);
  ASSERT_TRUE(machine->setSlotCard(4, "mouse"));
  auto* card = dynamic_cast<MouseCard*>(machine->memory->cards[4].get());
  ASSERT_NE(card, nullptr);
  const int16_t x = card->x(), y = card->y();
  machine->mouseMove(12, 7);
  machine->mouseButton(true);
  EXPECT_EQ(card->x(), x + 12);
  EXPECT_EQ(card->y(), y + 7);
  EXPECT_TRUE(card->moved());
  EXPECT_TRUE(card->button());
}

// The slots' reset line reaches a card at power-on and at Control-Reset, as on
// the 8-bit machines: a mouse card forgets its position and its interrupt mode.
TEST(IIgsMachineSlots, BothResetsReachTheCardsInTheSlots) {
  REQUIRE_ROM(rom);
  for (const bool warm : {false, true}) {
    SCOPED_TRACE(warm ? "Control-Reset" : "power-on");
    auto machine = makeMachine(*rom);
    ASSERT_TRUE(machine->setSlotCard(4, "mouse"));
    auto* card = dynamic_cast<MouseCard*>(machine->memory->cards[4].get());
    ASSERT_NE(card, nullptr);
    machine->mouseMove(40, 30);
    card->writeIO(2, 0xFF);  // port B's direction register
    ASSERT_NE(card->x(), 0);
    ASSERT_NE(card->ddra() | card->ddrb(), 0);
    if (warm)
      machine->warmReset();
    else
      machine->reset();
    EXPECT_EQ(card->x(), 0);
    EXPECT_EQ(card->y(), 0);
    EXPECT_EQ(card->ddra() | card->ddrb(), 0);
    EXPECT_EQ(card->mode(), 0);
  }
}

TEST(IIgsMachineSlots, TheOverrideMaskComesBackFromAState) {
  REQUIRE_ROM(rom);
  auto machine = makeMachine(*rom);
  machine->setSlotInternal(7, true);
  machine->setSlotInternal(2, false);
  const std::vector<uint8_t> saved = saveState(*machine);
  auto copy = makeMachine(*rom);
  copy->setSlotInternal(6, false);
  ASSERT_TRUE(copy->importState(saved.data(), saved.size()));
  EXPECT_EQ(copy->memory->slotOverrideMask, (1 << 7) | (1 << 2));
  EXPECT_TRUE(copy->isSlotInternal(7));
  EXPECT_FALSE(copy->isSlotInternal(2));
  EXPECT_TRUE(copy->isSlotInternal(6));
}

TEST(IIgsMachineSlots, HostStreamsReachTheCardsAndTheSerialController) {
  REQUIRE_ROM(rom);
  auto machine = makeMachine(*rom);
  std::vector<uint8_t> printed;
  machine->setParallelTxCallback([&](uint8_t byte) { printed.push_back(byte); });
  ASSERT_TRUE(machine->setSlotCard(1, "parallel"));
  machine->setSlotInternal(1, false);
  machine->memory->write(0xE0C090, 'A');
  EXPECT_EQ(printed, std::vector<uint8_t>{'A'});

  std::vector<std::pair<int, uint8_t>> sent;
  machine->setSerialTxCallback([&](int port, uint8_t byte) { sent.emplace_back(port, byte); });
  ASSERT_TRUE(machine->memory->scc.txCallback);
  machine->memory->scc.txCallback(IIgsSCC::CHANNEL_B, 'm');
  machine->memory->scc.txCallback(IIgsSCC::CHANNEL_A, 'p');
  EXPECT_EQ(sent, (std::vector<std::pair<int, uint8_t>>{{2, 'm'}, {1, 'p'}}));
  machine->setSerialTxCallback(nullptr);
  EXPECT_FALSE(machine->memory->scc.txCallback);

  // A byte from the host arrives on the modem port (channel B), once its
  // receiver is on (WR3).
  machine->memory->writeIO(0xC038, 3);
  machine->memory->writeIO(0xC038, 0xC1);
  machine->serialReceive(0x42);
  EXPECT_NE(machine->memory->scc.peek(0) & IIgsSCC::RR0_RX_AVAILABLE, 0);
}

TEST(IIgsMachineMedia, FiveInchDisksExportInEachFormat) {
  REQUIRE_ROM(rom);
  REQUIRE_DISK(prodos, "prodos-2.4.3.po");
  auto machine = makeMachine(*rom);
  size_t size = 123;
  EXPECT_EQ(machine->exportDiskDataAs(0, DiskSaveFormat::DosOrder, &size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_FALSE(machine->canExportDiskAs(0, DiskSaveFormat::Woz));

  ASSERT_TRUE(machine->insertDisk(0, prodos->data(), prodos->size(), "prodos-2.4.3.po"));
  EXPECT_EQ(machine->getDiskNativeFormat(0), DiskSaveFormat::ProDosOrder);
  const uint8_t* bytes = machine->exportDiskDataAs(0, DiskSaveFormat::ProDosOrder, &size);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + size), *prodos);
  const uint8_t* dos = machine->getDiskSectorsDOSOrder(0, &size);
  ASSERT_NE(dos, nullptr);
  EXPECT_EQ(size, prodos->size());
  EXPECT_TRUE(machine->canExportDiskAs(0, DiskSaveFormat::Woz));
  EXPECT_EQ(machine->exportDiskDataAs(1, DiskSaveFormat::DosOrder, &size), nullptr);
}

}  // namespace
}  // namespace k7m::iigs
