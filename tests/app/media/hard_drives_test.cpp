// ctest-labels: real
#include "app/media/hard_drives.h"
#include "app/media/media_panels.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "app/platform/file_helpers.h"
#include "app/screen/screen_renderer.h"
#include "core/disk/block_device.h"
#include "core/disk/disk_test_support.h"
#include "core/disk/disk_controller.h"
#include "core/disk/smartport_card.h"
#include "core/machine/emulator.h"
#include "host/emulation.h"
#include "support/disk_helpers.h"
#include "support/held_disk_writes.h"
#include "support/temp_folder.h"
#include "support/testdata.h"
#include "support/waiting.h"

namespace fs = std::filesystem;
using namespace k7m;
using namespace k7m::native;

namespace {

struct Rig {
  tessan::test::TempFolder tmp;
  Emulation emulation;
  Platform platform;
  std::shared_ptr<tessan::test::HeldDiskWrites> writes = std::make_shared<tessan::test::HeldDiskWrites>();
  std::unique_ptr<HardDrives> drives;
  std::vector<uint8_t> volume;
  std::string savedTo;
  double time = 50.0;

  explicit Rig(bool card = true) {
    emulation.setMachine(MachineId::AppleIIe);
    emulation.setPowered(true);
    if (card)
      emulation.withMachine([](host::MachineHost& host) { return host.setSlotCard(7, "smartport"); });
    platform.savePanel = [this](const std::string&, const std::string&, const std::vector<std::string>&,
                                std::function<void(const std::string&)> done) { done(savedTo); };
    platform.diskFileWrites = writes;
    drives = std::make_unique<HardDrives>(emulation, platform, tmp / "Media");
    drives->clock = [this] { return time; };
    if (auto bytes = tessan::test::readBytes(tessan::test::testdataPath("disks/prodos-2.4.3.po")))
      volume = std::move(*bytes);
  }
  std::string file(const std::string& name) {
    const std::string path = tmp / name;
    writeFile(path, volume.data(), volume.size());
    return path;
  }
  // The machine writes one block of the unit, as the card does for the guest.
  void writeBlock(int unit, uint16_t block, uint8_t fill) {
    emulation.withMachine([&](host::MachineHost& host) {
      uint8_t data[512];
      std::fill(data, data + 512, fill);
      return host.smartPort()->units[unit].writeBlock(block, data);
    });
  }
  SmartPortCard* card() {
    return emulation.withMachine([](host::MachineHost& host) { return host.smartPort(); });
  }
  // The card's clock follows `time`, for tests that stand in for the guest
  // rather than run the machine.
  void cardClockFollowsTime() {
    const double hz = emulation.withMachine([](host::MachineHost& host) { return host.quietTimeHz(); });
    card()->setCycleCallback([this, hz] { return static_cast<uint64_t>(time * hz); });
  }
  // The panel's frame at `t`.
  void update(double t) {
    time = t;
    drives->update(t);
  }
  // The guest writes a block of the unit through the card's ProDOS driver,
  // at `time`, as a ProDOS running on the machine does: the card counts the
  // unit as used until the next reset.
  void guestWrites(int unit, uint16_t block, uint8_t fill = 0xAB) {
    emulation.withMachine([&](host::MachineHost& host) {
      SmartPortCard& card = *host.smartPort();
      const uint16_t buffer = 0x2000;
      for (int i = 0; i < 512; ++i) card.memWrite(static_cast<uint16_t>(buffer + i), fill);
      const uint8_t parameters[6] = {2, static_cast<uint8_t>(unit == 0 ? 0x70 : 0xF0), 0x00, 0x20,
                                     static_cast<uint8_t>(block), static_cast<uint8_t>(block >> 8)};
      for (int i = 0; i < 6; ++i) card.memWrite(static_cast<uint16_t>(0x42 + i), parameters[i]);
      card.handleProDOSBlock();
      return 0;
    });
  }
  void guestReads(int unit, uint16_t block) {
    emulation.withMachine([&](host::MachineHost& host) {
      SmartPortCard& card = *host.smartPort();
      const uint8_t parameters[6] = {1, static_cast<uint8_t>(unit == 0 ? 0x70 : 0xF0), 0x00, 0x20,
                                     static_cast<uint8_t>(block), static_cast<uint8_t>(block >> 8)};
      for (int i = 0; i < 6; ++i) card.memWrite(static_cast<uint16_t>(0x42 + i), parameters[i]);
      card.handleProDOSBlock();
      return 0;
    });
  }
};

#define REQUIRE_RIG()                                                                                 \
  do {                                                                                                \
    if (!isMachineRunnable(MachineId::AppleIIe))                                                      \
      GTEST_SKIP() << "missing firmware in " << tessan::test::romDir().string();                    \
    TESSAN_REQUIRE_FILE(tessan::test::testdataPath("disks/prodos-2.4.3.po"));                         \
  } while (0)

}  // namespace

TEST(HardDriveFiles, BlockImagesByExtensionAndSize) {
  struct Case {
    const char* name;
    size_t size;
    bool block;
  };
  const Case cases[] = {{"a.hdv", 10, true},      {"A.HDV", 10, true},      {"b.2mg", 143360, true},
                        {"c.po", 143360, false},  {"c.po", 143361, true},   {"d.dsk", 800000, false},
                        {"hdv", 800000, false}};
  tessan::test::TempFolder tmp;
  for (const Case& c : cases) {
    const std::string path = tmp / c.name;
    { std::ofstream(path) << ""; }
    fs::resize_file(path, c.size);
    EXPECT_EQ(driveKindOfFile(path, false) == DriveKind::SmartPort, c.block) << c.name << " " << c.size;
  }
  EXPECT_EQ(cellForBlock(0, 1600, 384), 0u);
  EXPECT_EQ(cellForBlock(1599, 1600, 384), 383u);
  EXPECT_EQ(cellForBlock(90000, 1600, 384), 383u);  // beyond the end: the last cell
  EXPECT_EQ(cellForBlock(5, 0, 384), 0u);
}

TEST(HardDrives, WithoutACardNothingGoesIn) {
  REQUIRE_RIG();
  Rig rig(false);
  rig.drives->insertFile(0, rig.file("vol.hdv"));
  EXPECT_FALSE(rig.drives->devices[0].name);
  EXPECT_EQ(rig.drives->errorText,
            "There is no SmartPort to take an image. Fit a SmartPort card in the Expansion Slots window first.");
  rig.drives->update(1.0);
  EXPECT_FALSE(rig.drives->smartPortPresent);
}

// A refused file leaves the device's image in place and says why it was refused.
TEST(HardDrives, RefusedImagesSayWhy) {
  REQUIRE_RIG();
  Rig rig;
  std::vector<uint8_t> damaged(64 + 512, 0);
  std::copy_n("2IMGTEST", 8, damaged.begin());
  damaged[8] = 64;         // header length
  damaged[12] = 1;         // ProDOS order
  damaged[24] = 64;        // data at 64 ...
  damaged[29] = 0x10;      // ... 4,096 bytes long, past the end
  std::vector<uint8_t> nibbles = damaged;
  nibbles[12] = 2;
  nibbles[29] = 0;
  // A ProDOS volume of 143,360 bytes in a header that lies about itself.
  std::vector<uint8_t> volume(64 + 143360, 0);
  std::copy_n(damaged.begin(), 64, volume.begin());
  volume[29] = 0x30, volume[30] = 0x02;  // 143,360 bytes of data
  std::vector<uint8_t> format7 = volume;
  format7[12] = 7;
  std::vector<uint8_t> longHeader = volume;
  longHeader[8] = longHeader[9] = 0xFF;
  std::vector<uint8_t> lostMagic = volume;
  lostMagic[1] = 'i';
  // An 800K disk (the test material's, where it is there) made a DiskCopy
  // 4.2 file and given a raw image's name: its blocks are 84 bytes in.
  std::vector<uint8_t> blank = disktest::sample("blank-800k.po");
  if (blank.size() != 819'200) blank.assign(819'200, 0);
  const std::vector<uint8_t> diskCopy = disktest::diskCopy42(blank, "Blank");
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string told;
  } cases[] = {
      {"empty.hdv", {}, "Could not load the SmartPort image empty.hdv: the file is empty."},
      {"text.2mg", std::vector<uint8_t>(40, 'x'),
       "Could not load the SmartPort image text.2mg: it does not start with a 2IMG header."},
      {"short.hdv", std::vector<uint8_t>(300, 0),
       "Could not load the SmartPort image short.hdv: a block image holds blocks of 512 bytes, and this file holds "
       "only 300."},
      {"damaged.2mg", damaged,
       "Could not load the SmartPort image damaged.2mg: its 2IMG header does not fit the file, which is damaged or "
       "cut short."},
      {"nibbles.2mg", nibbles,
       "Could not load the SmartPort image nibbles.2mg: it holds a 5.25-inch disk as nibbles, which has no blocks "
       "to read."},
      {"format7.2mg", format7, "Could not load the SmartPort image format7.2mg: its 2IMG header is damaged."},
      {"header.2mg", longHeader, "Could not load the SmartPort image header.2mg: its 2IMG header is damaged."},
      {"magic.2mg", lostMagic, "Could not load the SmartPort image magic.2mg: its 2IMG header is damaged."},
      {"blank.po", diskCopy,
       "Could not load the SmartPort image blank.po: it is a DiskCopy 4.2 image, whose blocks follow a header of its "
       "own, which a SmartPort device does not read."},
  };
  rig.drives->insertFile(0, rig.file("vol.hdv"));
  ASSERT_EQ(rig.drives->shownName(0), "vol.hdv");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig.drives->errorText.clear();
    rig.drives->errorPending = false;
    const std::string path = rig.tmp / c.name;
    ASSERT_TRUE(writeFile(path, c.bytes.data(), c.bytes.size()));
    rig.drives->insertFile(0, path);
    EXPECT_EQ(rig.drives->errorText, c.told);
    EXPECT_EQ(rig.drives->shownName(0), "vol.hdv");
  }
}

// What the guest writes goes back to the file at the first frame after the
// unit has been left alone a quarter of a second of the machine's time: the
// blocks of one ProDOS call come a moment apart. A read keeps the unit busy
// as a write does.
TEST(HardDrives, ChangesGoBackToTheFileOnceTheUnitRests) {
  REQUIRE_RIG();
  Rig rig;
  rig.cardClockFollowsTime();
  const std::string path = rig.file("vol.hdv");
  rig.drives->insertFile(0, path);
  ASSERT_EQ(*rig.drives->devices[0].name, "vol.hdv");
  rig.update(10.0);
  ASSERT_TRUE(rig.drives->smartPortPresent);
  EXPECT_EQ(rig.drives->slotLabel, "Slot 7");
  rig.guestWrites(0, 7, 0xAB);
  rig.update(10.0);
  EXPECT_TRUE(rig.drives->devices[0].modified);
  EXPECT_EQ(rig.drives->devices[0].lastTransfer, 10.0);
  rig.update(10.2);
  rig.guestReads(0, 3);
  struct Frame {
    double t;
    bool written;
  };
  for (const Frame frame : {Frame{10.4, false}, Frame{10.44, false}, Frame{10.46, true}}) {
    rig.update(frame.t);
    rig.drives->collectWrites(true);
    EXPECT_EQ((*readFile(path))[7 * 512] == 0xAB, frame.written) << frame.t;
  }
  EXPECT_FALSE(rig.card()->isImageModified(0));
  EXPECT_TRUE(rig.drives->unsavedDisks().empty());
}

// The machine's thread looks at a unit at every rest; one the guest only
// read is not written again, and the file is left as it is.
TEST(HardDrives, AUnitThatRestsAfterOnlyReadsLeavesItsFileAlone) {
  REQUIRE_RIG();
  Rig rig;
  rig.cardClockFollowsTime();
  const std::string path = rig.file("vol.hdv");
  rig.drives->insertFile(0, path);
  rig.update(10.0);
  const std::optional<FileStamp> before = fileStamp(path);
  ASSERT_TRUE(before);
  rig.guestReads(0, 3);
  rig.time = 11.0;
  rig.emulation.withMachine([&rig](host::MachineHost& host) {
    rig.drives->catchRests(host);
    return 0;
  });
  rig.update(11.0);
  rig.drives->collectWrites(true);
  EXPECT_EQ(fileStamp(path), before);
  EXPECT_EQ(*readFile(path), rig.volume);
}

// What waits for a device the system uses, in its card's words: an image by
// its name, one that has none as "an image", an eject as an eject.
TEST(HardDrives, TheCardNamesWhatWaitsForADeviceInUse) {
  REQUIRE_RIG();
  Rig rig;
  rig.drives->insertFile(0, rig.file("vol.hdv"));
  rig.emulation.withMachine([](host::MachineHost& host) { return host.smartPort()->usedSinceReset[0] = true; });
  EXPECT_EQ(rig.drives->waitingWords(0), "");
  rig.drives->insertFile(0, rig.file("other.hdv"));
  EXPECT_EQ(rig.drives->waitingWords(0), "other.hdv waiting");
  rig.drives->replace(0, [] {});
  EXPECT_EQ(rig.drives->waitingWords(0), "an image waiting");
  rig.drives->requestEject(0);
  EXPECT_EQ(rig.drives->waitingWords(0), "eject waiting");
  EXPECT_EQ(rig.drives->shownName(0), "vol.hdv");
}

// An image handed over for a device the running system has used since the
// machine started asks at once, however long the device has been quiet: the
// system keeps the volume's state in memory. Wait leaves the image to go in
// once the machine is reset or switched off, the image taken out written
// back whole; Replace Now puts it in at once.
TEST(HardDrives, AnImageForADeviceTheRunningSystemUsesAsksAtOnce) {
  REQUIRE_RIG();
  const struct {
    const char* what;
    std::function<void(Rig&)> end;
  } ends[] = {
      {"reset", [](Rig& rig) { rig.emulation.withMachine([](host::MachineHost& host) { host.reset(); return 0; }); }},
      {"switched off", [](Rig& rig) { rig.emulation.setPowered(false); }},
      {"replaced now", [](Rig& rig) { rig.drives->replaceInUse(); }},
  };
  for (const auto& end : ends) {
    SCOPED_TRACE(end.what);
    Rig rig;
    const std::string path = rig.file("vol.hdv"), other = rig.file("other.hdv");
    rig.drives->insertFile(0, path);
    rig.time = 10.0;
    rig.drives->update(rig.time);
    // Read by the system when it started, before the image was handed over.
    rig.emulation.withMachine([](host::MachineHost& host) { return host.smartPort()->usedSinceReset[0] = true; });
    rig.drives->insertFile(0, other);
    EXPECT_EQ(rig.drives->shownName(0), "vol.hdv");
    EXPECT_TRUE(rig.drives->waitsFor(0));
    EXPECT_TRUE(rig.drives->inUsePending) << "not asked at once";
    EXPECT_EQ(rig.drives->inUseDrive, 0);
    rig.drives->inUsePending = false;
    const auto words = rig.drives->inUseWords(0);
    EXPECT_NE(words.answers.find("other.hdv goes in by itself once the Apple II is reset or switched off"),
              std::string::npos)
        << words.answers;
    // Its save, and a long quiet after it, let nothing in.
    rig.guestWrites(0, 7);
    for (const double t : {11.0, 13.0, 30.0}) {
      rig.time = t;
      rig.drives->update(rig.time);
      EXPECT_EQ(rig.drives->shownName(0), "vol.hdv") << t;
    }
    rig.drives->keepInUse();
    rig.drives->update(rig.time += 5.0);
    EXPECT_FALSE(rig.drives->inUsePending) << "asked again after Wait";
    EXPECT_EQ(rig.drives->shownName(0), "vol.hdv");
    end.end(rig);
    rig.drives->update(rig.time += 0.1);
    EXPECT_EQ(rig.drives->shownName(0), "other.hdv");
    EXPECT_FALSE(rig.drives->waitsFor(0));
    EXPECT_FALSE(rig.drives->inUseAsking);
    const auto written = readFile(path);
    ASSERT_TRUE(written);
    EXPECT_EQ((*written)[7 * 512], 0xAB);
    EXPECT_EQ(*readFile(other), rig.volume);
    // Not used yet, the image that went in is replaced at once.
    rig.drives->insertFile(0, path);
    EXPECT_EQ(rig.drives->shownName(0), "vol.hdv");
  }
}

// Eject of a device the running system has used asks at once, as an image
// handed over for it does, in an Eject's words: the system keeps the volume's
// state in memory. Wait leaves the image in until the machine is reset or
// switched off, then it comes out written back whole; Eject Now takes it at
// once. A device the system has not used ejects at once.
TEST(HardDrives, AnEjectOfADeviceTheRunningSystemUsesAsksAtOnce) {
  REQUIRE_RIG();
  const struct {
    const char* what;
    std::function<void(Rig&)> end;
  } ends[] = {
      {"reset", [](Rig& rig) { rig.emulation.withMachine([](host::MachineHost& host) { host.reset(); return 0; }); }},
      {"switched off", [](Rig& rig) { rig.emulation.setPowered(false); }},
      {"ejected now", [](Rig& rig) { rig.drives->replaceInUse(); }},
  };
  for (const auto& end : ends) {
    SCOPED_TRACE(end.what);
    Rig rig;
    const std::string path = rig.file("vol.hdv"), spare = rig.file("spare.hdv");
    rig.drives->insertFile(0, path);
    rig.drives->insertFile(1, spare);
    rig.drives->update(rig.time = 10.0);
    rig.guestWrites(0, 7);
    ASSERT_TRUE(rig.drives->usedByMachine(0));
    rig.drives->requestEject(0);
    EXPECT_EQ(rig.drives->shownName(0), "vol.hdv") << "taken from the running system";
    EXPECT_TRUE(rig.drives->waitsFor(0));
    EXPECT_TRUE(rig.drives->inUsePending) << "not asked at once";
    EXPECT_EQ(rig.drives->inUseDrive, 0);
    rig.drives->inUsePending = false;
    const auto words = rig.drives->inUseWords(0);
    EXPECT_EQ(words.question,
              "The Apple II has used SmartPort device 1 since it was started or reset, and the system running keeps "
              "that volume's state in memory. Eject its image now?");
    EXPECT_EQ(words.answers,
              "Ejected while the system runs, the image may be damaged. Wait, and it comes out by itself once the "
              "Apple II is reset or switched off.");
    EXPECT_EQ(words.now, "Eject Now");
    EXPECT_TRUE(rig.drives->waitingDisks().empty()) << "an eject is no disk waiting";
    // A long quiet lets nothing out.
    for (const double t : {11.0, 13.0, 30.0}) {
      rig.drives->update(rig.time = t);
      EXPECT_EQ(rig.drives->shownName(0), "vol.hdv") << t;
    }
    // Left unanswered until the reset, the question has nothing left to ask.
    if (std::string(end.what) != "reset") {
      rig.drives->keepInUse();
      rig.drives->update(rig.time += 5.0);
      EXPECT_FALSE(rig.drives->inUsePending) << "asked again after Wait";
    }
    end.end(rig);
    rig.drives->update(rig.time += 0.1);
    EXPECT_FALSE(rig.drives->hasDisk(0));
    EXPECT_FALSE(rig.drives->waitsFor(0));
    EXPECT_FALSE(rig.drives->inUseAsking);
    EXPECT_EQ(rig.drives->shownName(1), "spare.hdv");
    const auto written = readFile(path);
    ASSERT_TRUE(written);
    EXPECT_EQ((*written)[7 * 512], 0xAB);
    // Not used since, the other device ejects at once.
    if (std::string(end.what) != "ejected now") {
      rig.drives->requestEject(1);
      EXPECT_FALSE(rig.drives->hasDisk(1));
      EXPECT_FALSE(rig.drives->inUsePending);
    }
  }
}

// Each device is held back by its own use only: an image handed over for
// one goes in at once while the system uses the other; one handed over
// without a device goes to an empty device, else to one the system has not
// used, else to the first.
TEST(HardDrives, UseOfOneDeviceDoesNotHoldTheOtherBack) {
  REQUIRE_RIG();
  for (const int used : {0, 1}) {
    SCOPED_TRACE(used);
    Rig rig;
    const int other = 1 - used;
    rig.drives->insertFile(0, rig.file("a.hdv"));
    EXPECT_EQ(rig.drives->dropTarget(), 1) << "the empty device";
    rig.drives->insertFile(1, rig.file("b.hdv"));
    EXPECT_EQ(rig.drives->dropTarget(), 0);
    rig.drives->update(rig.time);
    rig.guestWrites(used, 7);
    rig.drives->update(rig.time += 0.1);
    EXPECT_EQ(rig.drives->dropTarget(), other);
    rig.drives->insertFile(other, rig.file("c.hdv"));
    EXPECT_EQ(*rig.drives->devices[size_t(other)].name, "c.hdv");
    EXPECT_FALSE(rig.drives->waitsFor(other));
    rig.drives->insertFile(used, rig.file("d.hdv"));
    EXPECT_EQ(*rig.drives->devices[size_t(used)].name, used == 0 ? "a.hdv" : "b.hdv");
    EXPECT_TRUE(rig.drives->waitsFor(used));
    rig.guestWrites(other, 8);
    EXPECT_EQ(rig.drives->dropTarget(), 0) << "both used";
    rig.emulation.withMachine([](host::MachineHost& host) {
      host.reset();
      return 0;
    });
    rig.drives->update(rig.time += 0.1);
    EXPECT_EQ(*rig.drives->devices[size_t(used)].name, "d.hdv");
  }
}

// However an image comes for a device the running system uses, a file, one
// of the device's Recent list or one of the app's library, the user is
// asked at once and the image waits; with both devices in use, the question
// about the second comes once the first is answered.
TEST(HardDrives, EveryWayAnImageComesAsksForADeviceInUseAndEachDeviceInTurn) {
  REQUIRE_RIG();
  Rig rig;
  fs::create_directories(rig.tmp / "resources/disks");
  writeFile(rig.tmp / "resources/disks/Library.hdv", rig.volume.data(), rig.volume.size());
  rig.drives->disksFolder = rig.tmp / "resources/disks";
  LibraryEntry library;
  library.name = "Library Volume";
  library.file = "Library.hdv";
  library.type = "hard-drive";
  rig.drives->insertFile(0, rig.file("recent.hdv"));
  rig.drives->insertFile(1, rig.file("b.hdv"));
  const std::string work = rig.file("work.hdv");
  struct Arrival {
    const char* how;
    std::function<void()> give;
    const char* name;
  };
  const Arrival arrivals[] = {
      {"file", [&] { rig.drives->insertFile(0, rig.file("next.hdv")); }, "next.hdv"},
      {"recent",
       [&] {
         for (const RecentEntry& entry : rig.drives->store.recent(0))
           if (entry.name == "recent.hdv") rig.drives->insertRecentEntry(0, entry);
       },
       "recent.hdv"},
      {"library", [&] { rig.drives->insertLibraryEntry(0, library); }, "Library.hdv"},
  };
  for (const Arrival& arrival : arrivals) {
    SCOPED_TRACE(arrival.how);
    rig.drives->eject(0);
    rig.drives->insertFile(0, work);
    rig.emulation.withMachine([](host::MachineHost& host) { return host.smartPort()->usedSinceReset = {true, true}; });
    arrival.give();
    EXPECT_EQ(rig.drives->shownName(0), "work.hdv");
    EXPECT_EQ(rig.drives->waitingName(0), arrival.name);
    EXPECT_EQ(rig.drives->errorText, "");
    EXPECT_TRUE(rig.drives->inUsePending);
    EXPECT_EQ(rig.drives->inUseDrive, 0);
    // Asked about device 1, the image for device 2 waits its turn.
    rig.drives->insertFile(1, rig.file("c.hdv"));
    rig.drives->update(rig.time += 1.0);
    EXPECT_EQ(rig.drives->inUseDrive, 0);
    rig.drives->keepInUse();
    rig.drives->update(rig.time += 0.1);
    EXPECT_TRUE(rig.drives->inUsePending);
    EXPECT_EQ(rig.drives->inUseDrive, 1);
    rig.drives->inUsePending = false;
    EXPECT_EQ(rig.drives->waitingDisks(),
              (std::vector<std::string>{
                  std::string(arrival.name) +
                      ", waiting to go into SmartPort device 1 once the Apple II is reset or switched off",
                  "c.hdv, waiting to go into SmartPort device 2 once the Apple II is reset or switched off"}));
    rig.drives->replaceInUse();
    EXPECT_EQ(rig.drives->shownName(1), "c.hdv");
    rig.emulation.withMachine([](host::MachineHost& host) {
      host.reset();
      return 0;
    });
    rig.drives->update(rig.time += 0.1);
    EXPECT_EQ(rig.drives->shownName(0), arrival.name);
    EXPECT_FALSE(rig.drives->inUseAsking);
    rig.drives->insertFile(1, rig.file("b.hdv"));
  }
}

// The periodic write-back runs away from the interface: the frame that starts
// it does not wait for the file, which gets the image once the write is let
// go; a write that fails is told once and leaves the image unsaved, as one
// done at once would.
TEST(HardDrives, ThePeriodicWriteBackDoesNotHoldTheInterface) {
  REQUIRE_RIG();
  Rig rig;
  rig.cardClockFollowsTime();
  const std::string path = rig.file("vol.hdv");
  rig.drives->insertFile(0, path);
  rig.update(10.0);
  // The write is held before it reaches the file, at the latest until the test ends.
  rig.writes->holdNext();
  const auto guestWrites = [&](uint16_t block, uint8_t fill) { rig.guestWrites(0, block, fill); };
  rig.time = 10.4;
  guestWrites(9, 0xCD);
  rig.update(10.5);
  ASSERT_TRUE(rig.drives->devices[0].modified);
  rig.update(13.0);  // starts the write, held
  ASSERT_TRUE(rig.writes->waitUntilHeld());
  rig.update(13.1);
  EXPECT_EQ(*readFile(path), rig.volume) << "written before it was let go";
  EXPECT_FALSE(rig.drives->devices[0].writeFailed);
  rig.writes->release();
  rig.drives->collectWrites(true);
  const auto written = readFile(path);
  ASSERT_TRUE(written);
  EXPECT_EQ((*written)[9 * 512], 0xCD);
  EXPECT_TRUE(rig.drives->unsavedDisks().empty());
  EXPECT_TRUE(rig.drives->errorText.empty());

  // A write the file system refuses.
  guestWrites(10, 0xEF);
  rig.update(14.0);
  limitWritesForTesting(512);
  rig.update(16.5);
  rig.drives->collectWrites(true);
  EXPECT_TRUE(rig.drives->devices[0].writeFailed);
  EXPECT_EQ(rig.drives->errorText, "Could not write vol.hdv back to " + path + ": the file system holding " +
                                     std::filesystem::path(path).parent_path().string() +
                                     " is full. Its changes stay in SmartPort device 1, and the program keeps trying "
                                     "to write them back.");
  EXPECT_EQ(rig.drives->unsavedDisks(), std::vector<std::string>{"vol.hdv"});
  limitWritesForTesting(std::nullopt);
  EXPECT_EQ((*readFile(path))[10 * 512], (*written)[10 * 512]);

  // Tried again while the image stands idle, without a new message, every
  // few seconds; once the file system takes it, written with no quit or
  // eject.
  rig.drives->errorPending = false;
  limitWritesForTesting(512);
  rig.update(17.0);
  rig.drives->collectWrites(true);
  limitWritesForTesting(std::nullopt);
  EXPECT_FALSE(rig.drives->errorPending);
  rig.update(19.0);
  rig.drives->collectWrites(true);
  EXPECT_TRUE(rig.drives->devices[0].writeFailed) << "tried again at once";
  rig.update(17.0 + DriveMedia::RETRY_SECONDS);
  rig.drives->collectWrites(true);
  EXPECT_FALSE(rig.drives->devices[0].writeFailed);
  EXPECT_EQ((*readFile(path))[10 * 512], 0xEF);
  EXPECT_FALSE(rig.drives->errorPending);
  EXPECT_TRUE(rig.drives->unsavedDisks().empty());
}

// A changed image without a file of its own is never dropped without asking;
// "Don't Save" ejects only the image the prompt was about.
TEST(HardDrives, AChangedImageWithoutAFileAsksBeforeItGoes) {
  REQUIRE_RIG();
  Rig rig;
  rig.drives->insertImage(0, "Library.hdv", rig.volume, true, "");
  rig.writeBlock(0, 3, 0x11);
  EXPECT_EQ(rig.drives->unsavedDisks(), std::vector<std::string>{"Library.hdv"});
  rig.drives->requestEject(0);
  EXPECT_TRUE(rig.drives->promptPending);
  EXPECT_TRUE(rig.drives->devices[0].name);
  // Replacing asks too, with the insertion waiting.
  const std::string other = rig.file("other.hdv");
  rig.drives->insertFile(0, other);
  EXPECT_TRUE(rig.drives->pendingInsert != nullptr);
  rig.drives->promptCancel();
  EXPECT_EQ(*rig.drives->devices[0].name, "Library.hdv");
  // The device was refilled while the prompt was open: nothing is ejected.
  rig.drives->insertFile(0, other);
  rig.drives->promptDontSave();
  EXPECT_EQ(*rig.drives->devices[0].name, "other.hdv");
  rig.drives->insertImage(1, "Second.hdv", rig.volume, true, "");
  rig.writeBlock(1, 3, 0x22);
  rig.drives->requestEject(1);
  rig.drives->eject(1);
  rig.drives->insertImage(1, "Third.hdv", rig.volume, true, "");
  rig.drives->promptDontSave();
  EXPECT_EQ(*rig.drives->devices[1].name, "Third.hdv");
  // Saved elsewhere, the image leaves the device.
  rig.writeBlock(1, 4, 0x33);
  rig.drives->requestEject(1);
  rig.savedTo = rig.tmp / "saved.hdv";
  rig.drives->promptSave();
  EXPECT_FALSE(rig.drives->devices[1].name);
  EXPECT_EQ((*readFile(rig.savedTo))[4 * 512], 0x33);
  // Before a state load the change of a file-less image is kept in Recent.
  rig.drives->insertImage(1, "Fourth.hdv", rig.volume, true, "");
  rig.writeBlock(1, 5, 0x44);
  rig.drives->keepChangesBeforeLoad();
  const auto recent = rig.drives->store.recent(1);
  ASSERT_FALSE(recent.empty());
  EXPECT_EQ((rig.drives->store.loadRecent(1, recent.front())->bytes)[5 * 512], 0x44);
}

TEST(HardDrives, TransfersBecomeHistoryAndHeat) {
  REQUIRE_RIG();
  Rig rig;
  rig.drives->insertImage(0, "vol.hdv", rig.volume, false, "");
  rig.drives->update(20.0);
  SmartPortCard* card = rig.card();
  ASSERT_NE(card->transferCallback, nullptr);
  for (uint8_t command : {0, 3, 9}) card->transferCallback(command, 0, 1, 0);
  card->transferCallback(SmartPortCard::TRANSFER_READ, 2, 1, 0);  // no such unit
  card->transferCallback(SmartPortCard::TRANSFER_READ, 1, 1, 0);  // an empty device
  EXPECT_EQ(rig.drives->transfers.size(), 1u);
  for (int i = 0; i < 70000; ++i) card->transferCallback(SmartPortCard::TRANSFER_READ, 0, 279, 0);
  EXPECT_EQ(rig.drives->transfers.size(), HardDrives::MAX_TRANSFERS);
  card->transferCallback(SmartPortCard::TRANSFER_WRITE, 0, 0, 0);  // dropped: the queue is full
  rig.drives->update(20.01);
  const HardDrives::Device& d = rig.drives->devices[0];
  EXPECT_EQ(d.readHistory.back(), 65535);
  EXPECT_EQ(d.writeHistory.back(), 0);
  EXPECT_GT(d.readHeat[cellForBlock(279, 280, 384)], 0.9f);
  // More than four seconds later every step has moved out.
  rig.drives->update(25.0);
  for (uint16_t count : d.readHistory) EXPECT_EQ(count, 0);
  EXPECT_LT(d.readHeat[cellForBlock(279, 280, 384)], 0.01f);
}

// The card's volume section follows the image: summarised at insertion, not
// again for reads, and after writes at most once a second.
TEST(HardDrives, TheVolumeSectionFollowsTheImage) {
  REQUIRE_RIG();
  Rig rig;
  rig.drives->insertFile(0, rig.file("vol.hdv"));
  rig.drives->update(10.0);
  const HardDrives::Device& d = rig.drives->devices[0];
  ASSERT_TRUE(d.volume.valid);
  EXPECT_EQ(deviceTitle(d, 0), "/PRODOS.2.4.3");
  EXPECT_EQ(d.volume.totalBlocks, 280u);
  const uint32_t free = d.volume.freeBlocks;
  ASSERT_GT(free, 0u);
  VolumeSection section = volumeSection(d.volume);
  EXPECT_EQ(section.left, "17 items  \u00B7  " + std::to_string(free / 2) + " KB free");
  char used[16];
  std::snprintf(used, sizeof used, "%.0f%% used", (1.0 - free / 280.0) * 100);
  EXPECT_EQ(section.right, used);
  EXPECT_EQ(section.nearlyFull, free <= 28);

  // Reads leave the summary alone.
  rig.card()->transferCallback(SmartPortCard::TRANSFER_READ, 0, 2, 0);
  rig.drives->update(12.0);
  EXPECT_EQ(d.volumeTime, 10.0);

  // The guest marks every block used in the bitmap: the next snapshot sees it.
  const uint16_t bitmap = static_cast<uint16_t>(rig.volume[1024 + 39] | rig.volume[1024 + 40] << 8);
  rig.writeBlock(0, bitmap, 0x00);
  rig.card()->transferCallback(SmartPortCard::TRANSFER_WRITE, 0, bitmap, 0);
  rig.drives->update(12.5);
  EXPECT_EQ(d.volume.freeBlocks, 0u);
  section = volumeSection(d.volume);
  EXPECT_EQ(section.left, "17 items  \u00B7  0 KB free");
  EXPECT_EQ(section.right, "100% used");
  EXPECT_TRUE(section.nearlyFull);
  // Freed again within the second: seen only once the second is up.
  rig.writeBlock(0, bitmap, 0xFF);
  rig.card()->transferCallback(SmartPortCard::TRANSFER_WRITE, 0, bitmap, 0);
  rig.drives->update(13.0);
  EXPECT_EQ(d.volume.freeBlocks, 0u);
  rig.drives->update(13.5);
  EXPECT_EQ(d.volume.freeBlocks, 280u);
  EXPECT_EQ(volumeSection(d.volume).right, "0% used");

  // An image that is not ProDOS: placed by its size, named by its file.
  rig.drives->insertImage(1, "Scratch.hdv", std::vector<uint8_t>(64 * 1024, 0), false, "");
  rig.drives->update(14.0);
  const HardDrives::Device& scratch = rig.drives->devices[1];
  EXPECT_FALSE(scratch.volume.valid);
  EXPECT_EQ(deviceTitle(scratch, 1), "Scratch");
  section = volumeSection(scratch.volume);
  EXPECT_EQ(section.left, "Not a ProDOS volume");
  EXPECT_EQ(section.right, "128 blocks");
  EXPECT_EQ(section.used, 0.0f);
  rig.drives->eject(1);
  EXPECT_EQ(deviceTitle(rig.drives->devices[1], 1), "Device 2");
}

TEST(HardDrives, UsageMapCellsShowTheirBlocks) {
  HardDrives::Device d;
  d.name = "vol.hdv";
  d.imageSize = 280 * 512;
  d.volume.valid = true;
  d.volume.totalBlocks = 280;
  d.volume.cellUse.assign(HardDrives::CELLS, 0.0f);
  d.volume.cellUse[0] = 1.0f;
  d.volume.cellUse[1] = 0.5f;
  struct Case {
    int cell;
    const char* tip;
  };
  // 280 blocks over 384 cells: some cells show one block, some none.
  const Case cases[] = {{0, "Blocks 0\u20130\n100% in use"}, {1, "Blocks 1\u20131\n50% in use"},
                        {2, "Blocks 2\u20132\n0% in use"},   {3, ""},
                        {382, "Blocks 279\u2013279\n0% in use"}, {383, ""}};
  for (const Case& c : cases) EXPECT_EQ(cellTooltip(d, c.cell), c.tip) << c.cell;
  d.volume = VolumeSummary{};
  d.volume.totalBlocks = 128;
  d.imageSize = 2 * 1024 * 1024;
  EXPECT_EQ(cellTooltip(d, 0), "Blocks 0\u20130");
  d.volume.totalBlocks = 0;  // placed by the image's size instead
  EXPECT_EQ(cellTooltip(d, 383), "Blocks 4086\u20134095");

  // Shaded by use, then lit by reads and writes.
  const ImVec4 white(1, 1, 1, 1);
  d.volume.valid = true;
  d.volume.totalBlocks = 280;
  d.volume.cellUse.assign(HardDrives::CELLS, 0.0f);
  d.volume.cellUse[5] = 1.0f;
  EXPECT_FLOAT_EQ(cellColour(d, 4, white, true).w, 0.08f);
  EXPECT_FLOAT_EQ(cellColour(d, 5, white, true).w, 0.45f);
  EXPECT_FLOAT_EQ(cellColour(d, 5, white, false).w, 0.38f);
  d.readHeat[5] = 1.0f;
  EXPECT_NEAR(cellColour(d, 5, white, true).y, 187 / 255.0f, 1e-4);
  d.writeHeat[5] = 1.0f;
  EXPECT_NEAR(cellColour(d, 5, white, true).x, 224 / 255.0f, 1e-4);
  d.volume.valid = false;
  EXPECT_FLOAT_EQ(cellColour(d, 4, white, true).w, 0.14f);
}

// ProDOS, started from the SmartPort, creates a directory on its own volume:
// the card counts one more item within about a second of the write, and the
// image file holds the change from the first frame after the device has been
// left alone a quarter of a second of the machine's time.
TEST(HardDrives, WhatProDOSWritesShowsOnTheCardAndReachesTheFile) {
  REQUIRE_RIG();
  Rig rig;
  const std::string path = rig.file("vol.hdv");
  rig.drives->insertFile(0, path);
  auto screen = [&] { return rig.emulation.withMachine([](host::MachineHost& host) { return host.screenText(); }); };
  auto step = [&](double seconds) {
    rig.emulation.withMachine([seconds](host::MachineHost& host) {
      host.runCycles(static_cast<int>(1'023'000 * seconds));
      return 0;
    });
    rig.time += seconds;
    rig.drives->update(rig.time);
  };
  auto runUntil = [&](const std::string& text, double seconds) {
    for (double t = 0; t < seconds; t += 0.25) {
      step(0.25);
      if (screen().find(text) != std::string::npos) return true;
    }
    return false;
  };
  auto key = [&](int code) {
    rig.emulation.withMachine([code](host::MachineHost& host) {
      host.handleRawKeyDown(code, false, false, false, false, false, 0);
      host.handleRawKeyUp(code, false, false, false, false, 0);
      return 0;
    });
    step(0.25);
  };
  rig.emulation.withMachine([](host::MachineHost& host) {
    host.reset();
    return 0;
  });
  ASSERT_TRUE(runUntil("BITSY  BYE", 30)) << screen();
  step(1.0);
  for (int i = 0; i < 3; ++i) key(40);  // down to BASIC.SYSTEM
  key(13);
  ASSERT_TRUE(runUntil("]", 15)) << screen();
  step(3.0);
  const HardDrives::Device& d = rig.drives->devices[0];
  ASSERT_EQ(d.volume.fileCount, 17);
  ASSERT_EQ(*readFile(path), rig.volume);

  rig.emulation.withMachine([](host::MachineHost& host) {
    host.pasteText("CREATE /PRODOS.2.4.3/TESSAN\r");
    return 0;
  });
  double counted = -1, written = -1, lastWrite = -1;
  bool changed = false;
  for (int i = 0; i < 100 && written < 0; ++i) {
    const bool resting = rig.emulation.withMachine([](host::MachineHost& host) {
      host.runCycles(102'300);
      return double(host.blockImageQuietTime(0)) >= DrivePanelCore::REST_SECONDS * host.quietTimeHz();
    });
    changed = changed || rig.emulation.withMachine([](host::MachineHost& host) { return host.isBlockImageModified(0); });
    rig.drives->update(rig.time += 0.1);
    rig.drives->collectWrites(true);
    if (d.writeHistory.back() > 0) lastWrite = rig.time;
    if (counted < 0 && d.volume.fileCount == 18) counted = rig.time;
    if (*readFile(path) != rig.volume) written = rig.time;
    // Written at the first frame at which the unit rests, never before.
    ASSERT_EQ(written > 0, changed && resting) << i;
  }
  ASSERT_GT(lastWrite, 0) << screen();
  ASSERT_GT(counted, 0) << "the card never counted the new directory";
  EXPECT_LE(counted - lastWrite, 1.15);
  ASSERT_GT(written, 0);
  const auto file = *readFile(path);
  EXPECT_EQ(summariseVolume(file.data(), file.size(), 0).fileCount, 18);
}

// One file is in one drive of any kind at most, checked as the file goes in,
// whichever panel already has it: in the drive of the same number of another
// panel (taken while the question about the drive's old image was open, or
// remembered there by an earlier start), or in a drive that holds it under
// its path after another program saved it anew there (a new file in its
// place, as an editor's save through a rename leaves it).
TEST(HardDrives, AFileHeldByAnyPanelGoesIntoNoSecondDrive) {
  REQUIRE_RIG();
  Rig rig;
  MediaPanels panels(rig.emulation, rig.platform, rig.tmp / "Panels");
  HardDrives& smartPort = *panels.hardDrives;
  DiskDrives& floppies = *panels.diskDrives;
  const std::string tools = rig.file("Tools.po");

  smartPort.insertImage(0, "Loose.hdv", rig.volume, false, "");
  rig.writeBlock(0, 3, 0x11);
  smartPort.insertFile(0, tools);
  ASSERT_TRUE(smartPort.promptPending);
  floppies.insertFile(0, tools);
  ASSERT_EQ(floppies.shownName(0), "Tools.po");
  smartPort.promptDontSave();
  EXPECT_FALSE(smartPort.hasImage(0));
  EXPECT_EQ(smartPort.errorText, "Tools.po is already in drive 1.");

  // The next start finds the file remembered by two drives numbered alike.
  smartPort.store.saveInserted(0, "Tools.po", {}, tools);
  smartPort.lastError.clear();
  smartPort.restore();
  EXPECT_FALSE(smartPort.hasImage(0));
  EXPECT_EQ(smartPort.lastError, "Tools.po is already in drive 1.");

  // Another program saves the file anew under its path.
  const std::string saved = rig.tmp / "Tools.po.saving";
  ASSERT_TRUE(writeFile(saved, rig.volume.data(), rig.volume.size()));
  const std::optional<FileStamp> before = fileStamp(tools);
  fs::rename(saved, tools);
  ASSERT_NE(fileStamp(tools)->inode, before->inode);
  for (DrivePanelCore* panel : panels.list()) {
    for (int drive = 0; drive < 2; ++drive) {
      if (panel == &floppies && drive == 0) continue;
      SCOPED_TRACE(panel->where(drive));
      panel->errorPending = false;
      panel->lastError.clear();
      panel->insertFile(drive, tools);
      EXPECT_FALSE(panel->hasDisk(drive));
      EXPECT_EQ(panel->lastError, "Tools.po is already in drive 1.");
    }
  }
}

// A drive's file is whatever its path names now. A file another program
// deleted or moved away leaves the drive's disk without a file, and a file
// then made in its place on the file system (given the freed inode, as the
// file system hands it to the next file made) or reached by the old file's
// new name is another file: it goes into a drive. The drive's own file
// reached through a hard link is still refused.
TEST(HardDrives, ADriveWhoseFileWentAwayHoldsNoOtherFile) {
  REQUIRE_RIG();
  Rig rig;
  MediaPanels panels(rig.emulation, rig.platform, rig.tmp / "Panels");
  HardDrives& smartPort = *panels.hardDrives;
  DiskDrives& floppies = *panels.diskDrives;
  const std::string gone = rig.file("Gone.po"), moved = rig.file("Moved.po");
  floppies.insertFile(0, gone);
  floppies.insertFile(1, moved);
  ASSERT_EQ(floppies.shownName(0), "Gone.po");
  ASSERT_EQ(floppies.shownName(1), "Moved.po");

  const std::string link = rig.tmp / "Link.po";
  fs::create_hard_link(gone, link);
  smartPort.insertFile(0, link);
  EXPECT_FALSE(smartPort.hasImage(0));
  EXPECT_EQ(smartPort.lastError, "Link.po is already in drive 1, as Gone.po.");
  fs::remove(link);

  // Deleted: files are made until one is given the deleted file's inode.
  const uint64_t inode = fileStamp(gone)->inode;
  fs::remove(gone);
  std::string reused;
  for (int i = 0; i < 64 && reused.empty(); ++i) {
    const std::string made = rig.file("New" + std::to_string(i) + ".po");
    if (fileStamp(made)->inode == inode) reused = made;
  }
  if (!reused.empty()) {
    smartPort.lastError.clear();
    smartPort.insertFile(0, reused);
    EXPECT_TRUE(smartPort.hasImage(0)) << smartPort.lastError;
    EXPECT_EQ(smartPort.lastError, "");
  } else {
    std::cout << "The file system gave no new file the deleted file's inode.\n";
  }

  const std::string away = rig.tmp / "Away.po";
  fs::rename(moved, away);
  smartPort.lastError.clear();
  smartPort.insertFile(1, away);
  EXPECT_TRUE(smartPort.hasImage(1)) << smartPort.lastError;
  EXPECT_EQ(smartPort.lastError, "");
}

// A disk saved over the file of another drive's disk while the machine uses
// that drive: the other disk leaves it, and the save goes on, once the drive
// has stopped (a SmartPort device: once the machine is reset), so that no
// write of the machine's lands in the file after the save; the disk taken
// out is written back first.
TEST(HardDrives, SavingOverTheFileOfADriveInUseWaitsForItToStop) {
  REQUIRE_RIG();
  for (const bool smartPortHolds : {true, false}) {
    SCOPED_TRACE(smartPortHolds ? "SmartPort" : "5.25-inch");
    Rig rig;
    MediaPanels panels(rig.emulation, rig.platform, rig.tmp / "Panels");
    for (DrivePanelCore* panel : panels.list()) panel->clock = [&rig] { return rig.time; };
    DrivePanelCore& holder = smartPortHolds ? static_cast<DrivePanelCore&>(*panels.hardDrives) : *panels.diskDrives;
    const std::string path = rig.file("Target.po");
    holder.insertFile(1, path);
    ASSERT_TRUE(holder.hasDisk(1)) << holder.errorText;
    panels.update(rig.time);
    if (smartPortHolds) {
      rig.guestWrites(1, 7);
    } else {
      rig.emulation.withMachine([](host::MachineHost& host) {
        host.diskController()->handleSoftSwitch(0xB, false);
        return host.diskController()->handleSoftSwitch(0x9, false);
      });
    }
    panels.update(rig.time += 0.1);
    bool saved = false;
    panels.letGoOfFile(path, [&saved] { saved = true; });
    EXPECT_FALSE(saved);
    EXPECT_TRUE(holder.hasDisk(1));
    panels.update(rig.time += 0.5);
    EXPECT_FALSE(saved);
    panels.update(rig.time += 3.0);
    EXPECT_FALSE(saved) << "a quiet moment let the disk go";
    rig.emulation.withMachine([smartPortHolds](host::MachineHost& host) {
      if (smartPortHolds)
        host.reset();
      else
        host.diskController()->stopMotor();
      return 0;
    });
    panels.update(rig.time += 1.0);
    EXPECT_TRUE(saved);
    EXPECT_FALSE(holder.hasDisk(1));
    if (smartPortHolds) {
      EXPECT_EQ((*readFile(path))[7 * 512], 0xAB);
    }
  }
}

// An image whose file has another name (a hard link) is written back to the
// file itself: both names hold what the machine wrote, at every write-back,
// and neither counts as changed by another program.
TEST(HardDrives, AWriteBackReachesEveryNameOfTheFile) {
  REQUIRE_RIG();
  Rig rig;
  const std::string path = rig.file("vol.po");
  const std::string alias = rig.tmp / "alias.po";
  fs::create_hard_link(path, alias);
  rig.drives->insertFile(0, path);
  ASSERT_TRUE(rig.drives->hasImage(0)) << rig.drives->errorText;
  for (const uint8_t fill : {0x5A, 0xA5}) {
    rig.writeBlock(0, 10, fill);
    ASSERT_TRUE(rig.drives->writeBack(0)) << rig.drives->errorText;
    EXPECT_EQ((*readFile(path))[10 * 512], fill);
    EXPECT_EQ((*readFile(alias))[10 * 512], fill);
  }
  EXPECT_FALSE(rig.drives->outsideChangePending);
  EXPECT_EQ(fs::hard_link_count(path), 2u);
}

namespace {

// Bytes this process has handed to write calls so far.
uint64_t bytesWrittenByThisProcess() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "wchar:") return value;
  return 0;
}

// A 32 MB image: the ProDOS volume as a raw image of 65,535 blocks, or in a
// 2IMG with a comment chunk after its data.
std::vector<uint8_t> largeImage(const std::vector<uint8_t>& volume, bool twoImg) {
  std::vector<uint8_t> blocks(size_t{65535} * 512, 0);
  std::copy(volume.begin(), volume.end(), blocks.begin());
  if (!twoImg) return blocks;
  std::vector<uint8_t> file(64, 0);
  std::copy_n("2IMGTEST", 8, file.begin());
  file[8] = 64, file[12] = 1;                   // a 64-byte header, ProDOS order
  file[20] = 0xFF, file[21] = 0xFF;             // 65,535 blocks
  file[24] = 64;                                // the data at 64 ...
  const uint32_t length = uint32_t(blocks.size());
  for (int i = 0; i < 4; ++i) file[size_t(28 + i)] = uint8_t(length >> (8 * i));  // ... as long as the blocks
  const std::string comment = "made by a test";
  const uint32_t commentAt = 64 + length;
  for (int i = 0; i < 4; ++i) file[size_t(40 + i)] = uint8_t(commentAt >> (8 * i));
  file[44] = uint8_t(comment.size());
  file.insert(file.end(), blocks.begin(), blocks.end());
  file.insert(file.end(), comment.begin(), comment.end());
  return file;
}

}  // namespace

// A large image goes back to its file in proportion to what the guest
// wrote: the blocks themselves and a journal of what they replace, not the
// 32 MB, and the file keeps its inode, permission bits and 2IMG chunks.
TEST(HardDrives, AWriteBackWritesWhatTheGuestWroteAndNotTheWholeImage) {
  REQUIRE_RIG();
  for (const bool twoImg : {false, true}) {
    SCOPED_TRACE(twoImg ? "a 2IMG" : "a raw image");
    Rig rig;
    rig.cardClockFollowsTime();
    const std::vector<uint8_t> image = largeImage(rig.volume, twoImg);
    const std::string path = rig.tmp / (twoImg ? "large.2mg" : "large.hdv");
    ASSERT_TRUE(writeFile(path, image.data(), image.size()));
    ::chmod(path.c_str(), 0604);
    const auto inode = fileStamp(path)->inode;
    rig.drives->insertFile(0, path);
    ASSERT_TRUE(rig.drives->hasImage(0)) << rig.drives->errorText;
    const size_t dataAt = twoImg ? 64 : 0;
    std::vector<uint8_t> expected = image;
    double t = 10.0;
    uint64_t written = 0;
    int blocksWritten = 0;
    // Saves of one, two and three blocks, each followed by a rest.
    for (const std::vector<uint16_t>& save : {std::vector<uint16_t>{7}, {7, 30000}, {2, 3, 65534}}) {
      rig.update(t);
      for (const uint16_t block : save) {
        const uint8_t fill = uint8_t(block * 3 + save.size());
        rig.guestWrites(0, block, fill);
        std::fill_n(expected.begin() + std::ptrdiff_t(dataAt + block * 512u), 512, fill);
        ++blocksWritten;
      }
      const uint64_t before = bytesWrittenByThisProcess();
      t += 3.0;
      rig.update(t);
      rig.drives->collectWrites(true);
      written += bytesWrittenByThisProcess() - before;
      t += 3.0;
    }
    EXPECT_TRUE(*readFile(path) == expected) << "the file does not hold what the guest wrote";
    // Each block goes out twice (the journal of what it replaces, then the
    // block), with a few bytes of journal besides.
    EXPECT_LE(written, uint64_t(blocksWritten) * (2 * 512 + 64)) << blocksWritten << " blocks";
    EXPECT_GE(written, uint64_t(blocksWritten) * 512);
    EXPECT_EQ(fileStamp(path)->inode, inode);
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    EXPECT_FALSE(fs::exists(patchJournalPath(path)));
    EXPECT_FALSE(rig.drives->devices[0].writeFailed);
  }
}

// The interface makes one pass and is then held busy for good while the
// guest saves again and again, each save followed by a rest: the machine's
// thread takes the image at each rest and the panel's writer puts the blocks
// that changed in the file, behind the journal, with no pass to carry them.
TEST(HardDrives, SavesReachTheFileWhileTheInterfaceIsHeldBusyForGood) {
  REQUIRE_RIG();
  // The card below the Disk II's slot: the machine's time runs on with the
  // boot firmware waiting at the empty 5.25-inch drive, the unit left alone.
  Rig rig(false);
  rig.emulation.withMachine([](host::MachineHost& host) { return host.setSlotCard(5, "smartport"); });
  rig.cardClockFollowsTime();
  const std::vector<uint8_t> image = largeImage(rig.volume, false);
  const std::string path = rig.tmp / "large.hdv";
  ASSERT_TRUE(writeFile(path, image.data(), image.size()));
  rig.drives->insertFile(0, path);
  ASSERT_TRUE(rig.drives->hasImage(0)) << rig.drives->errorText;
  rig.update(10.0);
  const double hz = rig.emulation.withMachine([](host::MachineHost& host) { return host.machineTimeHz(); });
  std::vector<uint8_t> expected = image;
  uint64_t written = 0;
  // With no pass to mark the image saved, each copy carries every block
  // changed since the last: the blocks the guest changed, not the image.
  std::set<uint16_t> changed;
  size_t blocksWritten = 0;
  for (const std::vector<uint16_t>& save : {std::vector<uint16_t>{7}, {7, 30000}, {2, 3, 65534}}) {
    for (const uint16_t block : save) {
      const uint8_t fill = uint8_t(block * 3 + save.size());
      rig.guestWrites(0, block, fill);
      std::fill_n(expected.begin() + std::ptrdiff_t(block * 512u), 512, fill);
      changed.insert(block);
    }
    blocksWritten += changed.size();
    const uint64_t before = bytesWrittenByThisProcess();
    // A rest, past the spacing of the copies, seen only by the machine's thread.
    rig.time += DrivePanelCore::WRITE_BACK_SPACING + 1.0;
    rig.emulation.withMachine([&](host::MachineHost& host) {
      host.runCycles(int((DrivePanelCore::WRITE_BACK_SPACING + 1.0) * hz));
      rig.drives->catchRests(host);
      return 0;
    });
    // A deadline only guards a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (*readFile(path) != expected && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(*readFile(path) == expected) << "the file lacks the save of " << save.size() << " blocks";
    while (fs::exists(patchJournalPath(path)) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    written += bytesWrittenByThisProcess() - before;
  }
  EXPECT_LE(written, uint64_t(blocksWritten) * (2 * 512 + 64) + 3 * 128) << blocksWritten << " blocks";
  EXPECT_FALSE(fs::exists(patchJournalPath(path)));
  // The next pass takes in what the writer did: the image is saved, its
  // file standing as this program left it.
  rig.update(rig.time + 0.1);
  rig.drives->collectWrites(true);
  EXPECT_FALSE(rig.card()->isImageModified(0));
  EXPECT_FALSE(rig.drives->outsideChangePending);
  EXPECT_TRUE(rig.drives->unsavedDisks().empty());
}

// A guest saving a block every half second of the machine's time leaves
// its unit resting between two saves, and no pass comes. The machine's
// thread copies the image at every rest, however soon after the last: each
// save is in the file once the unit rested after it, one write a save.
TEST(HardDrives, TheMachinesCopiesOfARestingImageComeAtEveryRest) {
  REQUIRE_RIG();
  Rig rig(false);
  rig.emulation.withMachine([](host::MachineHost& host) { return host.setSlotCard(5, "smartport"); });
  rig.cardClockFollowsTime();
  const std::string path = rig.tmp / "saves.po";
  ASSERT_TRUE(writeFile(path, rig.volume.data(), rig.volume.size()));
  rig.drives->insertFile(0, path);
  ASSERT_TRUE(rig.drives->hasImage(0)) << rig.drives->errorText;
  rig.update(10.0);
  const double hz = rig.emulation.withMachine([](host::MachineHost& host) { return host.machineTimeHz(); });
  const auto machineRuns = [&](double seconds) {
    rig.time += seconds;
    rig.emulation.withMachine([&](host::MachineHost& host) {
      host.runCycles(int(seconds * hz));
      rig.drives->catchRests(host);
      return 0;
    });
    // Each copy handed over is written before the guest goes on, so that
    // none is lost behind a newer one.
    tessan::test::eventually([&] { return rig.drives->writerIdle(); });
  };
  std::vector<uint8_t> expected = rig.volume;
  for (int save = 0; save < 16; ++save) {
    rig.guestWrites(0, 7, uint8_t(save + 1));
    std::fill_n(expected.begin() + 7 * 512, 512, uint8_t(save + 1));
    machineRuns(0.5);
    EXPECT_TRUE(*readFile(path) == expected) << "the file lacks save " << save + 1;
  }
  const auto writesOfTheFile = [&] {
    size_t writes = 0;
    for (const auto& write : rig.writes->writes()) writes += write.path == path ? 1 : 0;
    return writes;
  };
  EXPECT_EQ(writesOfTheFile(), 16u);
  // A long rest after the last save.
  machineRuns(DrivePanelCore::WRITE_BACK_SPACING + 0.5);
  EXPECT_TRUE(tessan::test::eventually([&] { return *readFile(path) == expected; }))
      << "the file lacks the last save";
}

// The guest, as the machine's thread sees it: it writes blocks of the unit
// and leaves it alone past the spacing of the copies, and the rest is looked
// at as after a chunk. The card's clock follows `time`.
struct Saver {
  Rig& rig;
  // The panel whose unit it is, when not the rig's own.
  HardDrives* panel = nullptr;
  HardDrives& drives() { return panel != nullptr ? *panel : *rig.drives; }
  double hz = rig.emulation.withMachine([](host::MachineHost& host) { return host.machineTimeHz(); });
  void saves(int unit, uint16_t block, uint8_t fill) {
    rig.guestWrites(unit, block, fill);
    rig.time += DrivePanelCore::WRITE_BACK_SPACING + 1.0;
    rig.emulation.withMachine([&](host::MachineHost& host) {
      host.runCycles(int((DrivePanelCore::WRITE_BACK_SPACING + 1.0) * hz));
      drives().catchRests(host);
      return 0;
    });
  }
  // Once the panel's writer has written what it was handed.
  bool writerDone() {
    return tessan::test::eventually([this] { return drives().writerIdle(); });
  }
};

// The guest saves again soon after its last save, each save followed by a
// rest longer than the drive's rest but shorter than the write-back spacing,
// and the interface makes no pass: the machine's thread takes the image at
// every rest, however soon after the last, so that once the writer is done
// the file holds every save, as a kill then would leave it.
TEST(HardDrives, EachRestReachesTheFileHoweverSoonAfterTheLast) {
  REQUIRE_RIG();
  Rig rig(false);
  rig.emulation.withMachine([](host::MachineHost& host) { return host.setSlotCard(5, "smartport"); });
  rig.cardClockFollowsTime();
  const std::string path = rig.file("work.hdv");
  rig.drives->insertFile(0, path);
  ASSERT_TRUE(rig.drives->hasImage(0)) << rig.drives->errorText;
  rig.update(10.0);
  Saver saver{rig};
  const double rest = 2 * DrivePanelCore::REST_SECONDS;
  ASSERT_LT(2 * rest, DrivePanelCore::WRITE_BACK_SPACING);
  std::vector<uint8_t> expected = rig.volume;
  for (int save = 1; save <= 8; ++save) {
    const uint16_t block = uint16_t(40 + save);
    const uint8_t fill = uint8_t(0x40 + save);
    rig.guestWrites(0, block, fill);
    std::fill_n(expected.begin() + std::ptrdiff_t(block * 512u), 512, fill);
    rig.time += rest;
    rig.emulation.withMachine([&](host::MachineHost& host) {
      host.runCycles(int(rest * saver.hz));
      rig.drives->catchRests(host);
      return 0;
    });
    ASSERT_TRUE(saver.writerDone());
    ASSERT_TRUE(*readFile(path) == expected) << "the file lacks save " << save << ", " << rest << " s after the last";
  }
}

// The interface uses an image's file itself and is then held busy for good:
// waiting, to take it in or for an eject, the quit's list or a write-back of
// every image, for its own background write-back, which the guest's next
// save overtook; following a state loaded; putting a file into the other
// device; or taking in another program's version of the file. The saves the guest makes from then
// on reach their files, each over the one before, with no pass to carry them.
TEST(HardDrives, SavesAfterTheInterfaceUsedTheFileReachItWithNoPass) {
  REQUIRE_RIG();
  struct Case {
    const char* what;
    bool duringWrite;  // the use waits for a background write-back held
    std::function<void(Rig&, const std::string& other)> use;
    int unit;  // the unit the guest then saves to
  };
  const Case cases[] = {
      {"taking in the write-back", true, [](Rig& rig, const std::string&) { rig.drives->collectWrites(true); }, 0},
      {"an eject of the other device", true, [](Rig& rig, const std::string&) { rig.drives->requestEject(1); }, 0},
      {"the quit's list of unsaved images", true, [](Rig& rig, const std::string&) { rig.drives->unsavedDisks(); }, 0},
      {"a write-back of every image", true, [](Rig& rig, const std::string&) { rig.drives->writeBackAll(); }, 0},
      {"a state loaded that has the same image", false,
       [](Rig& rig, const std::string&) {
         rig.drives->keepChangesBeforeLoad();
         rig.emulation.withMachine([](host::MachineHost& host) {
           size_t size = 0;
           const uint8_t* bytes = host.exportState(&size);
           const std::vector<uint8_t> state(bytes, bytes + size);
           return host.importState(state.data(), state.size());
         });
         rig.drives->syncWithMachine();
       },
       0},
      {"a file put into the other device", false,
       [](Rig& rig, const std::string& other) { rig.drives->insertFile(1, other); }, 1},
      {"the other program's version taken in", false,
       [](Rig& rig, const std::string&) {
         // Another program writes into the file; the pass's write-back of a
         // change finds it changed and asks.
         const std::string path = *rig.drives->filePath(0);
         std::vector<uint8_t> other = rig.volume;
         std::fill_n(other.begin() + 6 * 512, 512, uint8_t{0x66});
         ASSERT_TRUE(writeFile(path, other.data(), other.size()));
         fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(3));
         rig.writeBlock(0, 5, 0x55);
         rig.update(rig.time + 3.0);
         ASSERT_TRUE(rig.drives->outsideChangePending);
         rig.drives->reloadOutsideVersion();
         ASSERT_FALSE(rig.drives->devices[0].changedOutside);
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The card below the Disk II's slot: the machine's time runs on with the
    // boot firmware waiting at the empty 5.25-inch drive.
    Rig rig(false);
    rig.emulation.withMachine([](host::MachineHost& host) { return host.setSlotCard(5, "smartport"); });
    rig.cardClockFollowsTime();
    Saver guest{rig};
    const std::string paths[2] = {rig.file("a.hdv"), rig.file("b.hdv")};
    rig.drives->insertFile(0, paths[0]);
    if (c.duringWrite) rig.drives->insertFile(1, paths[1]);
    rig.update(10.0);
    std::vector<uint8_t> expected[2] = {rig.volume, rig.volume};
    const auto saves = [&](int unit, uint16_t block, uint8_t fill) {
      guest.saves(unit, block, fill);
      std::fill_n(expected[unit].begin() + std::ptrdiff_t(block * 512u), 512, fill);
    };
    if (c.duringWrite) {
      // A save no copy was caught of: the pass writes it back on a thread of
      // its own, held before it reaches the file while the guest saves again.
      rig.guestWrites(0, 7, 0x17);
      std::fill_n(expected[0].begin() + 7 * 512, 512, uint8_t{0x17});
      rig.writes->holdNext(true);
      rig.update(13.0);
      ASSERT_TRUE(rig.writes->waitUntilHeld());
      saves(0, 8, 0x18);
    }
    c.use(rig, paths[1]);
    // The other program's version went in.
    if (rig.drives->shownName(0) == "a.hdv" && (*readFile(paths[0]))[6 * 512] == 0x66)
      std::fill_n(expected[0].begin() + 6 * 512, 512, uint8_t{0x66});
    if (c.duringWrite) {
      EXPECT_TRUE(rig.writes->interfaceWaited());
    }
    // No pass from here on.
    for (const auto& [block, fill] : {std::pair<uint16_t, uint8_t>{9, 0x19}, {10, 0x1A}}) {
      saves(c.unit, block, fill);
      ASSERT_TRUE(guest.writerDone());
      EXPECT_TRUE(*readFile(paths[c.unit]) == expected[c.unit]) << "the save of block " << block << " is not in the file";
    }
    EXPECT_EQ(rig.writes->mostAtOnce(), 1);
  }
}

// A SmartPort unit in slot 5 beside the other panels, its card's clock
// following the test's time, with a.hdv put in and passed over at 10 s.
struct UnitBesidePanels {
  Rig rig{false};
  // The card goes in before the panels are made.
  bool carded = [this] {
    const bool in = rig.emulation.withMachine([](host::MachineHost& host) { return host.setSlotCard(5, "smartport"); });
    rig.cardClockFollowsTime();
    return in;
  }();
  MediaPanels panels{rig.emulation, rig.platform, rig.tmp / "Panels"};
  HardDrives& smartPort = *panels.hardDrives;
  Saver guest{rig, &smartPort};
  const std::string path = rig.file("a.hdv");
  UnitBesidePanels() {
    smartPort.clock = [this] { return rig.time; };
    smartPort.insertFile(0, path);
    rig.time = 10.0;
    smartPort.update(rig.time);
  }
};

// A disk the user puts into a drive of another panel moves the machine's
// media, which stops every panel's writer until it is let go again: the
// SmartPort device's saves go on reaching their file with no pass after,
// also when the writer had written one since the device's panel last passed
// (the file then stands as the writer left it, not as another program's).
TEST(HardDrives, SavesReachTheFileAfterADiskWentIntoAnotherPanelsDrive) {
  REQUIRE_RIG();
  for (const bool savedBefore : {false, true}) {
    SCOPED_TRACE(savedBefore ? "a save written since the last pass" : "nothing written since the last pass");
    UnitBesidePanels unit;
    ASSERT_TRUE(unit.smartPort.hasImage(0)) << unit.smartPort.errorText;
    Rig& rig = unit.rig;
    MediaPanels& panels = unit.panels;
    HardDrives& smartPort = unit.smartPort;
    Saver& guest = unit.guest;
    const std::string& path = unit.path;
    std::vector<uint8_t> expected = rig.volume;
    if (savedBefore) {
      // No pass of the device's panel from here on.
      guest.saves(0, 8, 0x18);
      std::fill_n(expected.begin() + 8 * 512, 512, uint8_t{0x18});
      ASSERT_TRUE(guest.writerDone());
    }
    const std::vector<uint8_t> blank(143360, 0);
    const std::string floppy = rig.tmp / "blank.dsk";
    ASSERT_TRUE(writeFile(floppy, blank.data(), blank.size()));
    panels.diskDrives->insertFile(0, floppy);
    ASSERT_TRUE(panels.diskDrives->hasDisk(0)) << panels.diskDrives->errorText;
    // No pass from here on.
    guest.saves(0, 9, 0x19);
    std::fill_n(expected.begin() + 9 * 512, 512, uint8_t{0x19});
    ASSERT_TRUE(guest.writerDone());
    EXPECT_TRUE(*readFile(path) == expected) << "the save is not in the file";
    smartPort.update(rig.time += 0.5);
    EXPECT_FALSE(smartPort.outsideChangePending);
  }
}

// A background write-back is done but not yet taken in when the writer puts
// a newer save in the file, and no pass comes. Another panel's use of its
// files ends meanwhile (a disk put in a 5.25-inch drive): the writer goes on,
// and the guest's next save reaches the file. Then the session ends from
// outside, which goes through the 5.25-inch drives first. The image's record
// learns the newer write last, so the file is known as this program's own
// as it stands, and the session's end puts the last save in it, asking
// nothing of another program.
TEST(HardDrives, AWriteBackTakenInAfterANewerSaveLeavesTheFileKnownAsItStands) {
  REQUIRE_RIG();
  UnitBesidePanels unit;
  ASSERT_TRUE(unit.smartPort.hasImage(0)) << unit.smartPort.errorText;
  Rig& rig = unit.rig;
  MediaPanels& panels = unit.panels;
  HardDrives& smartPort = unit.smartPort;
  Saver& guest = unit.guest;
  const std::string& path = unit.path;
  std::vector<uint8_t> expected = rig.volume;
  // A save no copy was caught of: the pass writes it back on a thread of its
  // own. No pass from here on.
  rig.guestWrites(0, 7, 0x17);
  std::fill_n(expected.begin() + 7 * 512, 512, uint8_t{0x17});
  rig.time = 13.0;
  smartPort.update(rig.time);
  const auto written = [&rig](size_t count) {
    return tessan::test::eventually([&] { return rig.writes->writes().size() >= count; });
  };
  ASSERT_TRUE(written(1));
  // The next save, caught at its rest, goes in through the writer.
  guest.saves(0, 8, 0x18);
  std::fill_n(expected.begin() + 8 * 512, 512, uint8_t{0x18});
  ASSERT_TRUE(written(2));
  ASSERT_TRUE(guest.writerDone());
  ASSERT_TRUE(*readFile(path) == expected);
  panels.diskDrives->collectWrites(true);
  guest.saves(0, 9, 0x19);
  std::fill_n(expected.begin() + 9 * 512, 512, uint8_t{0x19});
  ASSERT_TRUE(guest.writerDone());
  EXPECT_TRUE(*readFile(path) == expected) << "the save after the other panel's use is not in the file";
  // A last save, resting when the session ends.
  rig.guestWrites(0, 10, 0x1A);
  std::fill_n(expected.begin() + 10 * 512, 512, uint8_t{0x1A});
  rig.time += 1.0;
  EXPECT_TRUE(panels.finishWrites().empty());
  EXPECT_FALSE(smartPort.devices[0].changedOutside) << "the program's own write taken for another program's";
  EXPECT_TRUE(*readFile(path) == expected) << "the last save is not in the file";
  EXPECT_TRUE(smartPort.unsavedDisks().empty());
}

// A background write-back holds the image's file from the moment it takes
// the image: the writer writes nothing there until it is done, whether a pass
// comes meanwhile or not, and then puts in the guest's save caught
// meanwhile. Two writes never reach the file at once, and none lands after a
// newer one.
TEST(HardDrives, TheWriterLeavesTheFileToABackgroundWriteBackUnderWay) {
  REQUIRE_RIG();
  for (const bool pass : {false, true}) {
    SCOPED_TRACE(pass ? "a pass while the write-back is under way" : "no pass meanwhile");
    Rig rig(false);
    rig.emulation.withMachine([](host::MachineHost& host) { return host.setSlotCard(5, "smartport"); });
    rig.cardClockFollowsTime();
    Saver guest{rig};
    const std::string path = rig.file("a.hdv");
    rig.drives->insertFile(0, path);
    rig.update(10.0);
    // A save no copy was caught of: the pass writes it back on a thread of
    // its own, held before it reaches the file.
    rig.guestWrites(0, 7, 0x17);
    rig.writes->holdNext();
    rig.update(13.0);
    ASSERT_TRUE(rig.writes->waitUntilHeld());
    if (pass) rig.update(13.5);
    guest.saves(0, 8, 0x18);
    ASSERT_TRUE(guest.writerDone());
    EXPECT_EQ(*readFile(path), rig.volume) << "the writer wrote while the write-back was under way";
    rig.writes->release();
    std::vector<uint8_t> expected = rig.volume;
    std::fill_n(expected.begin() + 7 * 512, 512, uint8_t{0x17});
    std::fill_n(expected.begin() + 8 * 512, 512, uint8_t{0x18});
    tessan::test::eventually([&] { return *readFile(path) == expected && rig.drives->writerIdle(); });
    EXPECT_TRUE(*readFile(path) == expected);
    EXPECT_EQ(rig.writes->mostAtOnce(), 1);
    // The save of block 8 went in last, over the write-back without it.
    const auto writes = rig.writes->writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].bytes[8 * 512], rig.volume[8 * 512]);
    EXPECT_EQ(writes[1].bytes[8 * 512], 0x18);
    rig.drives->collectWrites(true);
  }
}

// A session killed at any moment of a write-back leaves the file with the
// old or the new content of that write-back, and the next start, reading the
// file, undoes what a killed write-back left half done.
int killWriteBackAt = 0;
TEST(HardDrives, ASessionKilledDuringAWriteBackLeavesTheOldOrTheNewImage) {
  REQUIRE_RIG();
  tessan::test::TempFolder folder;
  const std::vector<uint8_t> volume = *tessan::test::readBytes(tessan::test::testdataPath("disks/prodos-2.4.3.po"));
  const std::string path = folder / "vol.hdv";
  std::vector<uint8_t> next = volume;
  for (const uint16_t block : {7, 8, 200}) std::fill_n(next.begin() + block * 512, 512, uint8_t(block));
  // 1 half the journal out, 2 the journal flushed, 3 and 4 before the two
  // runs of blocks, 5 the file flushed, 6 (never reached) all done.
  for (killWriteBackAt = 1; killWriteBackAt <= 6; ++killWriteBackAt) {
    SCOPED_TRACE("killed at step " + std::to_string(killWriteBackAt));
    ASSERT_TRUE(writeFile(path, volume.data(), volume.size()));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The session's own folders go inside the test's.
      setenv("TMPDIR", folder.path().c_str(), 1);
      patchStepForTesting(+[](int step) {
        if (step == killWriteBackAt) raise(SIGKILL);
      });
      Rig rig;
      rig.cardClockFollowsTime();
      rig.drives->insertFile(0, path);
      rig.update(10.0);
      for (const uint16_t block : {7, 8, 200}) rig.guestWrites(0, block, uint8_t(block));
      rig.update(13.0);
      rig.drives->collectWrites(true);
      _exit(rig.drives->devices[0].writeFailed ? 2 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(WIFSIGNALED(status), killWriteBackAt < 6) << status;
    if (killWriteBackAt == 6) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    std::ifstream left(path, std::ios::binary);
    const std::vector<uint8_t> raw((std::istreambuf_iterator<char>(left)), std::istreambuf_iterator<char>());
    if (killWriteBackAt == 4) {
      EXPECT_NE(raw, volume) << "nothing was half written";
    }
    // The next start.
    Rig rig;
    rig.drives->insertFile(0, path);
    ASSERT_TRUE(rig.drives->hasImage(0)) << rig.drives->errorText;
    const std::vector<uint8_t> unit = rig.emulation.withMachine([](host::MachineHost& host) {
      size_t count = 0;
      const uint8_t* bytes = host.exportBlockImage(0, &count);
      return std::vector<uint8_t>(bytes, bytes + count);
    });
    EXPECT_TRUE(unit == (killWriteBackAt < 6 ? volume : next)) << "the image is neither the old nor the new one";
    EXPECT_FALSE(fs::exists(patchJournalPath(path)));
  }
  killWriteBackAt = 0;
}

// A write-back that failed leaves the file's content unknown: the next one
// writes the whole image, with the blocks of the failed one, not only the
// blocks written since.
TEST(HardDrives, AfterAFailedWriteBackTheWholeImageGoesBack) {
  REQUIRE_RIG();
  Rig rig;
  rig.cardClockFollowsTime();
  const std::string path = rig.file("vol.hdv");
  rig.drives->insertFile(0, path);
  ASSERT_TRUE(rig.drives->hasImage(0)) << rig.drives->errorText;
  rig.update(10.0);
  rig.guestWrites(0, 7, 0x11);
  limitWritesForTesting(0);
  rig.update(13.0);
  rig.drives->collectWrites(true);
  limitWritesForTesting(std::nullopt);
  ASSERT_TRUE(rig.drives->devices[0].writeFailed);
  EXPECT_EQ(*readFile(path), rig.volume) << "a failed write-back left part of itself in the file";
  rig.guestWrites(0, 9, 0x22);
  for (const double t : {16.0, 20.0}) {
    rig.update(t);
    rig.drives->collectWrites(true);
  }
  EXPECT_FALSE(rig.drives->devices[0].writeFailed) << rig.drives->errorText;
  const std::vector<uint8_t> file = *readFile(path);
  EXPECT_EQ(file[7 * 512], 0x11) << "the failed write-back's block was lost";
  EXPECT_EQ(file[9 * 512], 0x22);
}

// What the guest writes goes back into each kind of file a SmartPort
// device takes, and the file keeps what the machine did not write: a raw
// image its size (a part block at its end too), a 2IMG its header, comment
// and creator's data byte for byte. A 2IMG whose header marks it
// write-protected, or a file made read-only, is never written, even with the
// card unlocked, and the device says why.
TEST(HardDrives, AWriteBackKeepsWhatTheFileHeldBesideTheBlocks) {
  REQUIRE_RIG();
  enum class Then { Written, UnlockedOnTheCard, MadeReadOnly };
  struct Case {
    const char* name;
    int twoImgFormat;  // -1 for a raw image
    bool locked;
    Then then;
    const char* refusal;
  };
  const Case cases[] = {
      {"vol.hdv", -1, false, Then::Written, ""},
      {"vol.po", -1, false, Then::Written, ""},
      {"prodos.2mg", 1, false, Then::Written, ""},
      {"dos.2mg", 0, false, Then::Written, ""},
      {"locked.2mg", 1, true, Then::UnlockedOnTheCard, "locked.2mg is marked write-protected in its file"},
      {"readonly.hdv", -1, false, Then::MadeReadOnly, "readonly.hdv is a read-only file"},
      {"readonly.2mg", 1, false, Then::MadeReadOnly, "readonly.2mg is a read-only file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.cardClockFollowsTime();
    // Whole tracks for a DOS-order 2IMG, and more than the 5.25-inch disk's
    // 35; a part block after the blocks of a raw image.
    std::vector<uint8_t> data = rig.volume;
    data.resize(c.twoImgFormat == 0 ? 50 * 4096 : c.twoImgFormat < 0 ? data.size() + 300 : data.size(), 0x6C);
    const std::vector<uint8_t> file =
        c.twoImgFormat < 0 ? data : tessan::test::twoImgWithChunks(data, uint32_t(c.twoImgFormat), c.locked);
    const std::string path = rig.tmp / c.name;
    ASSERT_TRUE(writeFile(path, file.data(), file.size()));
    rig.drives->insertFile(0, path);
    ASSERT_TRUE(rig.drives->hasImage(0)) << rig.drives->errorText;
    rig.update(10.0);
    if (c.then == Then::UnlockedOnTheCard) {
      EXPECT_TRUE(rig.drives->devices[0].locked);
      rig.drives->setLocked(0, false);  // as the card's Lock button does
    }
    if (c.then == Then::MadeReadOnly) ::chmod(path.c_str(), 0444);
    BlockDevice expected;
    ASSERT_TRUE(expected.load(file.data(), file.size(), c.name));
    for (const uint16_t block : {uint16_t{2}, uint16_t{7}, uint16_t(expected.blockCount - 1)}) {
      const uint8_t fill = uint8_t(0x30 + block);
      rig.guestWrites(0, block, fill);
      const std::vector<uint8_t> filled(512, fill);
      expected.writeBlock(block, filled.data());
    }
    for (const double t : {13.0, 16.0}) {
      rig.update(t);
      rig.drives->collectWrites(true);
    }
    const std::vector<uint8_t> written = *readFile(path);
    if (c.then != Then::Written) {
      EXPECT_EQ(written, file) << "written over a file that may not be";
      EXPECT_TRUE(rig.drives->devices[0].writeFailed);
      EXPECT_NE(rig.drives->errorText.find(c.refusal), std::string::npos) << rig.drives->errorText;
      EXPECT_EQ(rig.drives->unsavedDisks().size(), 1u);
      ::chmod(path.c_str(), 0644);
      continue;
    }
    EXPECT_FALSE(rig.drives->devices[0].writeFailed) << rig.drives->errorText;
    EXPECT_TRUE(rig.drives->unsavedDisks().empty());
    ASSERT_EQ(written.size(), file.size());
    EXPECT_TRUE(written == expected.data) << "a byte the guest did not write changed";
    EXPECT_NE(written, file);
  }
}

namespace {
struct RangesOf : HardDrives {
  using HardDrives::HardDrives;
  using HardDrives::changedRanges;
};
}  // namespace

// The panel writes in place only where the unit knows what changed: an
// image whose changes were not recorded (carried over a rebuilt machine or
// loaded from a state) goes back whole.
TEST(HardDrives, OnlyAUnitThatKnowsItsChangesIsWrittenInPlace) {
  REQUIRE_RIG();
  Rig rig;
  rig.drives->insertFile(0, rig.file("vol.hdv"));
  ASSERT_TRUE(rig.drives->hasImage(0)) << rig.drives->errorText;
  RangesOf panel(rig.emulation, rig.platform, rig.tmp / "Other");
  const auto ranges = [&] {
    return rig.emulation.withMachine([&](host::MachineHost& host) { return panel.changedRanges(host, 0); });
  };
  using Ranges = std::vector<std::pair<size_t, size_t>>;
  EXPECT_EQ(ranges(), std::optional<Ranges>(Ranges{}));
  rig.writeBlock(0, 3, 0x77);
  EXPECT_EQ(ranges(), std::optional<Ranges>(Ranges{{3 * 512, 512}}));
  rig.card()->units[0].markChangedWhole();
  EXPECT_EQ(ranges(), std::nullopt);
}
