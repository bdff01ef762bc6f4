// ctest-labels: real
#include "app/media/disk_drives.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "app/media/drive_ui.h"
#include "app/platform/file_helpers.h"
#include "app/screen/screen_renderer.h"
#include "core/disk/disk_controller.h"
#include "core/disk/disk_overview.h"
#include "core/disk/dos33.h"
#include "core/disk/woz_disk_image.h"
#include "core/machine/emulator.h"
#include "host/emulation.h"
#include "support/disk_helpers.h"
#include "support/dos33_soundness.h"
#include "support/held_disk_writes.h"
#include "support/temp_folder.h"
#include "support/testdata.h"

namespace fs = std::filesystem;
using namespace k7m;
using namespace k7m::native;

namespace {

// The machine is run by the test, not by a thread, so every step is exact.
struct Rig {
  tessan::test::TempFolder tmp;
  Emulation emulation;
  Platform platform;
  std::shared_ptr<tessan::test::HeldDiskWrites> writes = std::make_shared<tessan::test::HeldDiskWrites>();
  std::unique_ptr<DiskDrives> drives;
  std::string savedTo;
  std::vector<uint8_t> master;

  Rig() {
    emulation.setMachine(MachineId::AppleIIe);
    emulation.setPowered(true);
    platform.resourcePath = tmp / "resources";
    platform.savePanel = [this](const std::string&, const std::string&, const std::vector<std::string>&,
                                std::function<void(const std::string&)> done) { done(savedTo); };
    platform.diskFileWrites = writes;
    drives = std::make_unique<DiskDrives>(emulation, platform, tmp / "Media");
    if (auto bytes = tessan::test::readBytes(tessan::test::testdataPath("disks/dos33-system-master.dsk")))
      master = std::move(*bytes);
  }
  // A test that stopped part-way leaves the next one a disk with room.
  ~Rig() { limitWritesForTesting(std::nullopt); }
  std::string file(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = tmp / name;
    writeFile(path, bytes.data(), bytes.size());
    return path;
  }
  // The master written to work.dsk and put in drive 1 from there; its path.
  std::string workInDrive1() {
    const std::string path = file("work.dsk", master);
    drives->insertFile(0, path);
    return path;
  }
  void run(int cycles) {
    emulation.withMachine([cycles](host::MachineHost& host) {
      host.runCycles(cycles);
      return 0;
    });
  }
  void type(const std::string& text) {
    emulation.withMachine([&](host::MachineHost& host) {
      host.pasteText(text.c_str());
      return 0;
    });
  }
  // Starts DOS 3.3 from drive 1 and has it save a program there.
  void guestSaves() {
    emulation.withMachine([](host::MachineHost& host) {
      host.reset();
      return 0;
    });
    run(8'000'000);
    type("NEW\r10 PRINT \"TESSAN\"\rSAVE TESSAN\r");
    run(12'000'000);
  }
  std::vector<uint8_t> state() {
    return emulation.withMachine([](host::MachineHost& host) {
      size_t n = 0;
      const uint8_t* d = host.exportState(&n);
      return std::vector<uint8_t>(d, d + n);
    });
  }
  void loadState(const std::vector<uint8_t>& state) {
    ASSERT_TRUE(emulation.withMachine([&](host::MachineHost& host) { return host.importState(state.data(), state.size()); }));
  }
  // The panel's frame at `now`, and the write-back it started taken in: a
  // test reads the file after it.
  void update(double now) {
    drives->update(now);
    drives->collectWrites(true);
  }
  // The panel's next frame, once the surveys it asked for are done.
  void surveyed(double now) {
    EXPECT_TRUE(drives->overviews.waitUntilIdle(std::chrono::seconds(60)));
    update(now);
  }
  // The disk in the drive as its .dsk file would hold it.
  std::vector<uint8_t> live(int drive) {
    return emulation.withMachine([drive](host::MachineHost& host) {
      size_t n = 0;
      const uint8_t* d = host.exportDiskAs(drive, DiskSaveFormat::DosOrder, &n);
      return d != nullptr ? std::vector<uint8_t>(d, d + n) : std::vector<uint8_t>{};
    });
  }
  bool turning() {
    return emulation.withMachine([](host::MachineHost& host) { return host.diskController()->isFiveInchMotorOn(); });
  }
  std::string screen() {
    return emulation.withMachine([](host::MachineHost& host) { return host.screenText(); });
  }
  bool motorOn() {
    return emulation.withMachine([](host::MachineHost& host) {
      const DiskController* controller = host.diskController();
      return controller != nullptr && controller->isFiveInchMotorOn();
    });
  }
  // Starts DOS 3.3 from drive 1 and a program that saves six files there,
  // one after another, and runs the machine until the drive writes.
  bool guestKeepsSaving() {
    emulation.withMachine([](host::MachineHost& host) {
      host.reset();
      return 0;
    });
    run(8'000'000);
    type("NEW\r10 FOR I = 1 TO 6: PRINT CHR$(4);\"SAVE F\";I: NEXT\rRUN\r");
    for (int slice = 0; slice < 2000; ++slice) {
      run(10'000);
      const bool writing = emulation.withMachine([](host::MachineHost& host) {
        const DiskController* controller = host.diskController();
        return controller->isFiveInchMotorOn() && controller->q7;
      });
      if (writing) return true;
    }
    return false;
  }
  // Starts DOS 3.3 from drive 1 and a program that BSAVEs F1 to F`saves`
  // there, with a pause of about half a second between two (shorter than
  // the motor's run-on), counting each save done at $300.
  void startSaver(int saves) {
    emulation.withMachine([](host::MachineHost& host) {
      host.reset();
      return 0;
    });
    run(8'000'000);
    type("NEW\rPOKE 768,0\r10 D$ = CHR$(4)\r20 FOR I = 1 TO " + std::to_string(saves) +
         "\r30 PRINT D$\"BSAVE F\"I\",A$2000,L$100\"\r40 POKE 768,I: FOR D = 1 TO 400: NEXT: NEXT\rRUN\r");
  }
  int savesDone() {
    return emulation.withMachine([](host::MachineHost& host) { return int(host.peek(768)); });
  }
  // What the emulation thread does after each chunk of the machine's time.
  void chunk() {
    run(17'045);
    emulation.withMachine([this](host::MachineHost& host) {
      drives->catchRests(host);
      return 0;
    });
  }
  bool writing() {
    return emulation.withMachine([](host::MachineHost& host) {
      const DiskController* controller = host.diskController();
      return controller->isFiveInchMotorOn() && controller->q7;
    });
  }
  bool machineModified(int drive) {
    return emulation.withMachine([drive](host::MachineHost& host) { return host.isDiskModified(drive); });
  }
};

#define REQUIRE_RIG(rig)                                                                                      \
  do {                                                                                                        \
    if (!isMachineRunnable(MachineId::AppleIIe))                                                              \
      GTEST_SKIP() << "missing firmware in " << tessan::test::romDir().string();                            \
    TESSAN_REQUIRE_FILE(tessan::test::testdataPath("disks/dos33-system-master.dsk"));                         \
  } while (0)

std::vector<std::string> catalogOf(const std::vector<uint8_t>& image);

// F1 to Fn, the first saves in order, are on the disk: n; -1 when a later
// one is there without an earlier one, or the disk is not whole.
int savesIn(const std::vector<uint8_t>& image) {
  if (!tessan::test::dos33Fault(image).empty()) return -1;
  const std::vector<std::string> names = catalogOf(image);
  const auto has = [&names](int n) {
    std::string name = "F";
    name += std::to_string(n);
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  int held = 0;
  while (has(held + 1)) ++held;
  for (int n = held + 2; n < held + 40; ++n)
    if (has(n)) return -1;
  return held;
}

// Waits until the panel's writer has written what it was handed; a deadline
// only guards a hang.
void waitForTheWriter(Rig& rig) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!rig.drives->writerIdle() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(rig.drives->writerIdle());
}

std::vector<std::string> catalogOf(const std::vector<uint8_t>& image) {
  DOS33CatalogEntry entries[105];
  const int n = DOS33::readCatalog(image.data(), image.size(), entries, 105);
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) {
    std::string name = entries[i].name;
    while (!name.empty() && name.back() == ' ') name.pop_back();
    names.push_back(name);
  }
  return names;
}

// A small memory file system of its own, mounted at `at` (a folder that is
// made) for the length of a test; `mounted` is false where none can be.
struct SmallFileSystem {
  std::string at;
  bool mounted = false;
  std::string why;
  SmallFileSystem(std::string folder, const char* size) : at(std::move(folder)) {
    fs::create_directory(at);
    mounted = ::mount("tessan-test", at.c_str(), "tmpfs", 0, (std::string("mode=0777,size=") + size).c_str()) == 0;
    if (!mounted) why = std::strerror(errno);
  }
  ~SmallFileSystem() { unmount(); }
  // The folder stays, on the file system around it.
  void unmount() {
    if (mounted) ::umount2(at.c_str(), MNT_DETACH);
    mounted = false;
  }
  // Fills what room is left with the file `name`.
  void fill(const std::string& name) const {
    std::ofstream out(at + "/" + name, std::ios::binary);
    const std::vector<char> block(4096, 'x');
    while (out.write(block.data(), block.size())) out.flush();
  }
};

}  // namespace

TEST(DiskDriveNames, FormatsAndExtensions) {
  const std::pair<const char*, bool> floppies[] = {{"a.dsk", true}, {"B.DO", true}, {"c.Po", true}, {"d.woz", true},
                                                   {"e.nib", false}, {"f.2mg", false}, {"dsk", false}, {".dsk", false}};
  tessan::test::TempFolder tmp;
  for (const auto& [name, expected] : floppies) {
    // Of no size a disk has: the name decides.
    const std::string path = tmp / name;
    std::ofstream(path) << std::string(1000, '\0');
    EXPECT_EQ(driveKindOfFile(path, false) == DriveKind::FiveInch, expected) << name;
  }
  // The refusals and the empty cards name what each kind takes, from the one list.
  EXPECT_EQ(extensionsInWords(diskExtensionsFor(DriveKind::FiveInch)), ".dsk, .do, .po, .woz or .2mg");
  EXPECT_EQ(extensionsInWords(diskExtensionsFor(DriveKind::SmartPort)), ".hdv, .po or .2mg");
  EXPECT_EQ(diskExtensionsFor(DriveKind::ThreeAndAHalfInch).front(), "po");
  struct Case {
    const char* name;
    int format;
    const char* expected;
  };
  const Case cases[] = {
      {"Game.DO", 0, "Game.DO"},     {"Game.dsk", 2, "Game.woz"}, {"Game", 1, "Game.po"},
      {".hidden", 0, ".hidden.dsk"}, {"a.b.po", 0, "a.b.dsk"},    {"x.woz", 7, "x.woz"},
  };
  for (const Case& c : cases) EXPECT_EQ(nameForFormat(c.name, c.format), c.expected) << c.name;
  EXPECT_EQ(stickerColor(""), 0xF5F0D0u);
  // A name whose hash is the most negative 32-bit value: its base-31 digits.
  std::string extreme;
  for (uint64_t v = 0x80000000u; v != 0; v /= 31) extreme.insert(extreme.begin(), static_cast<char>(v % 31));
  uint32_t h = 0;
  for (unsigned char b : extreme) h = h * 31u + b;
  ASSERT_EQ(h, 0x80000000u);
  EXPECT_EQ(stickerColor(extreme), 0xF5F0D0u);
  EXPECT_EQ(stickerColor("DOS 3.3 System Master.dsk"), stickerColor("DOS 3.3 System Master.dsk"));
}

// DOS 3.3 saves a program: the file takes the disk at the first frame after
// the guest has left the drive alone a quarter of a second of the machine's
// time, while the motor still runs on; never before, in the middle of the
// save, whose sectors come a moment apart. The machine then marks nothing
// changed.
TEST(DiskDrives, AFileTheGuestSavesReachesTheImageFileOnceTheDriveRests) {
  Rig rig;
  REQUIRE_RIG(rig);
  const std::string path = rig.file("master.dsk", rig.master);
  rig.drives->insertFile(0, path);
  ASSERT_TRUE(rig.drives->hasDisk(0));
  rig.emulation.withMachine([](host::MachineHost& host) {
    host.reset();
    return 0;
  });
  rig.run(8'000'000);
  rig.type("NEW\r10 PRINT \"TESSAN\"\rSAVE TESSAN\r");
  double now = 100.0;
  bool changed = false, written = false;
  for (int frame = 0; frame < 600 && !written; ++frame) {
    rig.run(17'045);
    now += 1.0 / 60;
    const bool modified = rig.machineModified(0);
    changed = changed || modified;
    const bool resting = rig.emulation.withMachine([](host::MachineHost& host) {
      return double(host.diskQuietTime(0)) >= DrivePanelCore::REST_SECONDS * host.quietTimeHz();
    });
    rig.update(now);
    written = *readFile(path) != rig.master;
    ASSERT_EQ(written, changed && resting) << "frame " << frame;
    if (written) {
      EXPECT_TRUE(rig.turning()) << "written only once the motor stopped";
    }
  }
  ASSERT_TRUE(written) << rig.screen();
  const auto file = *readFile(path);
  EXPECT_EQ(tessan::test::dos33Fault(file), "");
  const auto names = catalogOf(file);
  EXPECT_NE(std::find(names.begin(), names.end(), "TESSAN"), names.end());
  EXPECT_FALSE(rig.machineModified(0));
  EXPECT_TRUE(rig.drives->unsavedDisks().empty());
}

// A write-back of what DOS saved runs in the background, held until the
// interface waits for it, when the user takes a road that first takes in
// what the background wrote: the file let go for another drive, the quit's
// list of unsaved disks, Eject, and the answers Reload and Save As (to
// another file or the disk's own) given to the question about the disk's
// file just as the write starts. Each waits for the write, which lands
// whole in the file, and goes on from the file as it left it. The list of
// disks still being written to, read every frame under the quit question,
// does not wait.
TEST(DiskDrives, EachRoadThatTakesInABackgroundWriteWaitsForItAndGoesOnFromTheFile) {
  enum class Road { LetGo, Unsaved, StillWriting, Eject, Reload, SaveAsAnother, SaveAsItself };
  const struct {
    Road road;
    const char* name;
  } ROADS[] = {{Road::LetGo, "let go for another drive"},
               {Road::Unsaved, "the quit's unsaved disks"},
               {Road::StillWriting, "the disks still being written to"},
               {Road::Eject, "Eject"},
               {Road::Reload, "Reload"},
               {Road::SaveAsAnother, "Save As another file"},
               {Road::SaveAsItself, "Save As its own file"}};
  for (const auto& [road, name] : ROADS) {
    SCOPED_TRACE(name);
    Rig rig;
    REQUIRE_RIG(rig);
    const std::string path = rig.file("work.dsk", rig.master), other = rig.tmp / "copy.dsk";
    rig.drives->insertFile(0, path);
    rig.guestSaves();
    ASSERT_TRUE(rig.machineModified(0)) << rig.screen();
    // The write waits at its start until the interface waits for it.
    rig.writes->holdNext(true);
    rig.drives->update(100.0);
    ASSERT_TRUE(rig.drives->drives[0].resting);
    ASSERT_EQ(*readFile(path), rig.master) << "written before the road was taken";
    const auto holdsTheSave = [](const std::vector<uint8_t>& disk) {
      const auto names = catalogOf(disk);
      return tessan::test::dos33Fault(disk).empty() && std::find(names.begin(), names.end(), "TESSAN") != names.end();
    };
    switch (road) {
      case Road::LetGo:
        EXPECT_TRUE(rig.drives->letGoOf(0, path));
        EXPECT_FALSE(rig.drives->hasDisk(0));
        break;
      case Road::Unsaved:
        EXPECT_TRUE(rig.drives->unsavedDisks().empty());
        EXPECT_TRUE(rig.drives->hasDisk(0));
        break;
      case Road::StillWriting:
        EXPECT_TRUE(rig.drives->stillWriting().empty());
        EXPECT_FALSE(rig.writes->interfaceWaited()) << "the quit question's every frame waited for a write";
        rig.writes->release();
        rig.drives->collectWrites(true);
        break;
      case Road::Eject:
        rig.drives->requestEject(0);
        EXPECT_FALSE(rig.drives->promptPending);
        EXPECT_FALSE(rig.drives->hasDisk(0));
        break;
      case Road::Reload:
        rig.drives->outsideChangeDrive = 0;
        rig.drives->outsideChangeGeneration = rig.drives->drives[0].generation;
        rig.drives->reloadOutsideVersion();
        ASSERT_TRUE(rig.drives->hasDisk(0));
        EXPECT_EQ(rig.live(0), *readFile(path));
        EXPECT_TRUE(holdsTheSave(rig.live(0)));
        EXPECT_FALSE(rig.machineModified(0));
        break;
      case Road::SaveAsAnother:
      case Road::SaveAsItself:
        rig.savedTo = road == Road::SaveAsItself ? path : other;
        rig.drives->outsideChangeDrive = 0;
        rig.drives->outsideChangeGeneration = rig.drives->drives[0].generation;
        rig.drives->saveOutsideChangeAs();
        EXPECT_FALSE(rig.drives->hasDisk(0));
        if (road == Road::SaveAsAnother) {
          ASSERT_TRUE(readFile(other));
          EXPECT_TRUE(holdsTheSave(*readFile(other)));
        }
        break;
    }
    if (road != Road::StillWriting) {
      EXPECT_TRUE(rig.writes->interfaceWaited()) << "the road did not take in the write";
    }
    rig.drives->collectWrites(true);
    EXPECT_TRUE(holdsTheSave(*readFile(path)));
    EXPECT_EQ(rig.drives->errorText, "");
    EXPECT_TRUE(rig.drives->unsavedDisks().empty());
  }
}

// The frame saw the drive rest, but the guest switched it on again before
// the write-back took the disk: a disk taken then may be in the middle of a
// command, so it waits for the drive's next rest.
TEST(DiskDrives, ADriveTakenUpAgainSinceTheFrameSawItRestWaitsForItsNextRest) {
  Rig rig;
  REQUIRE_RIG(rig);
  const std::string path = rig.file("master.dsk", rig.master);
  rig.drives->insertFile(0, path);
  rig.guestSaves();
  ASSERT_TRUE(rig.machineModified(0));
  DiskDrives::Drive& d = rig.drives->drives[0];
  // Seen resting, but not yet due for a write-back.
  d.nextWriteBack = 200.0;
  rig.update(100.0);
  ASSERT_TRUE(d.resting);
  ASSERT_EQ(*readFile(path), rig.master);
  const auto motor = [&rig](uint8_t reg) {
    rig.emulation.withMachine(
        [reg](host::MachineHost& host) { return host.diskController()->handleSoftSwitch(reg, false); });
  };
  motor(0x09);
  d.nextWriteBack = 0.0;
  rig.drives->writeBackResting(101.0);
  rig.drives->collectWrites(true);
  EXPECT_EQ(*readFile(path), rig.master) << "taken while the guest had the drive switched on";
  EXPECT_TRUE(rig.machineModified(0));
  motor(0x08);
  rig.run(400'000);
  rig.update(104.0);
  const auto file = *readFile(path);
  EXPECT_EQ(tessan::test::dos33Fault(file), "");
  const auto names = catalogOf(file);
  EXPECT_NE(std::find(names.begin(), names.end(), "TESSAN"), names.end());
}

// A DOS 3.3 program saves file after file with a pause of about half a
// second between, shorter than the motor's run-on, so that the drive never
// stops: one BSAVEs, one writes a text file line by line (OPEN, WRITE, the
// lines, CLOSE). Every save reaches the file within the write-back spacing
// and a rest of its end, and at every frame the file is a whole disk holding
// the first saves in order, never one caught in the middle of a command.
TEST(DiskDrives, SavesWithShortPausesReachTheFileWhileTheDriveTurns) {
  struct Case {
    const char* what;
    const char* saves;  // line 30 of the program, saving file number I
  };
  const Case cases[] = {
      {"BSAVE", "30 PRINT D$\"BSAVE F\"I\",A$2000,L$100\""},
      {"text file", "30 PRINT D$\"OPEN F\"I:PRINT D$\"WRITE F\"I:FOR L=1 TO 12:PRINT \"LINE \";L:NEXT:"
                    "PRINT D$\"CLOSE F\"I"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    REQUIRE_RIG(rig);
    const std::string path = rig.file("work.dsk", rig.master);
    rig.drives->insertFile(0, path);
    rig.emulation.withMachine([](host::MachineHost& host) {
      host.reset();
      return 0;
    });
    rig.run(8'000'000);
    constexpr int SAVES = 8;
    std::string program = "NEW\rPOKE 768,0\r10 D$ = CHR$(4)\r20 FOR I = 1 TO 8\r";
    program += c.saves;
    program += "\r40 POKE 768,I: FOR D = 1 TO 400: NEXT: NEXT\rRUN\r";
    rig.type(program);
    const auto saved = [&rig] {
      return rig.emulation.withMachine([](host::MachineHost& host) { return int(host.peek(768)); });
    };
    const auto fileName = [](int n) {
      std::string name = "F";
      name += std::to_string(n);
      return name;
    };
    std::vector<double> completedAt;
    double now = 100.0;
    bool stopped = false;
    for (int frame = 0; frame < 60 * 120 && (completedAt.size() < SAVES || now < completedAt.back() + 3.0);
         ++frame) {
      rig.run(17'045);
      now += 1.0 / 60;
      while (int(completedAt.size()) < saved()) completedAt.push_back(now);
      if (!completedAt.empty() && completedAt.size() < SAVES) stopped = stopped || !rig.turning();
      rig.update(now);
      const std::vector<uint8_t> file = *readFile(path);
      ASSERT_EQ(tessan::test::dos33Fault(file), "") << "frame " << frame;
      const std::vector<std::string> names = catalogOf(file);
      int held = 0;
      while (held < SAVES && std::find(names.begin(), names.end(), fileName(held + 1)) != names.end()) ++held;
      for (int n = held + 1; n <= SAVES; ++n)
        ASSERT_EQ(std::find(names.begin(), names.end(), fileName(n)), names.end())
            << "F" << n << " without F" << held + 1;
      // Within the spacing, a rest and a frame of its end.
      for (int n = held; n < int(completedAt.size()); ++n)
        ASSERT_LT(now - completedAt[size_t(n)], DrivePanelCore::WRITE_BACK_SPACING + 1.0) << "F" << n + 1;
      // The file keeps up: the card has nothing to say.
      ASSERT_FALSE(rig.drives->fileBehind(0, now)) << "frame " << frame;
    }
    ASSERT_EQ(completedAt.size(), size_t(SAVES)) << rig.screen();
    EXPECT_FALSE(stopped) << "the drive stopped between two saves";
    EXPECT_EQ(rig.screen().find("ERR"), std::string::npos) << rig.screen();
    EXPECT_TRUE(rig.drives->unsavedDisks().empty());
  }
}

// The interface makes no pass while the drive rests (a window minimised or
// starved of frames): only now and then, each time in the middle of a save.
// The machine's own thread takes the disk at each rest, and the next pass
// writes it: the file is whole at every pass and holds every save done a
// few seconds before, though no pass ever saw the drive rest.
TEST(DiskDrives, ARestNoPassSawReachesTheFile) {
  Rig rig;
  REQUIRE_RIG(rig);
  const std::string path = rig.file("work.dsk", rig.master);
  rig.drives->insertFile(0, path);
  double now = 100.0;
  rig.update(now);
  constexpr int SAVES = 12;
  rig.startSaver(SAVES);
  std::vector<double> doneAt;
  double lastPass = now;
  int passes = 0, best = 0;
  for (int chunk = 0; chunk < 60 * 120 && rig.savesDone() < SAVES - 4; ++chunk) {
    rig.chunk();
    now += 1.0 / 60;
    while (int(doneAt.size()) < rig.savesDone()) doneAt.push_back(now);
    if (!rig.writing() || now - lastPass < 2.5) continue;
    lastPass = now;
    ++passes;
    rig.update(now);
    const int held = savesIn(*readFile(path));
    ASSERT_GE(held, 0) << "pass " << passes;
    best = held;
    // Taken at a rest within the spacing of the last, written at this pass.
    for (int n = held; n < int(doneAt.size()); ++n)
      ASSERT_LT(now - doneAt[size_t(n)], DrivePanelCore::WRITE_BACK_SPACING + 4.0) << "F" << n + 1 << " at pass " << passes;
  }
  ASSERT_EQ(rig.savesDone(), SAVES - 4) << rig.screen();
  EXPECT_GE(passes, 3);
  EXPECT_GE(best, SAVES / 2 - 2);
  // The session ends with the machine paused in the middle of a save, no
  // pass since the drive last rested: the file gets the disk as it rested.
  const int before = rig.savesDone();
  for (int chunk = 0; chunk < 60 * 20 && (rig.savesDone() == before || !rig.writing()); ++chunk) rig.chunk();
  ASSERT_TRUE(rig.writing());
  const int done = rig.savesDone();
  rig.emulation.withMachine([](host::MachineHost& host) {
    host.setPaused(true);
    return 0;
  });
  EXPECT_EQ(rig.drives->finishWrites().size(), 1u);
  EXPECT_GE(savesIn(*readFile(path)), done - 1);
}

// The interface makes one pass and is then held busy for good (a blocked
// window, a starved machine) while a program saves file after file: the
// machine's thread takes the disk at each of its rests, however soon after
// the last, and the panel's writer puts each copy in the file, with no pass
// to carry it. While the program saves, the file is whole and holds every
// save the drive rested after, as a kill would leave it once the writer has
// written what it was handed: at most the save just done is missing. Once
// the program stops, the file holds every save.
TEST(DiskDrives, SavesReachTheFileWhileTheInterfaceIsHeldBusyForGood) {
  Rig rig;
  REQUIRE_RIG(rig);
  const std::string path = rig.workInDrive1();
  // The passes of two frames, the last of them writing back a save no copy
  // was caught of, on a thread of its own: the writer goes on after it.
  rig.drives->update(100.0);
  rig.guestSaves();
  rig.drives->update(101.0);
  constexpr int SAVES = 8;
  rig.startSaver(SAVES);
  // What the file holds once the writer has taken in what it was handed: a
  // deadline only guards a hang.
  const auto fileHolds = [&](int wanted) {
    int held = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((held = savesIn(*readFile(path))) >= 0 && held < wanted && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return held;
  };
  int checked = 0;
  for (int chunk = 0; chunk < 60 * 120 && rig.savesDone() < SAVES; ++chunk) {
    const int before = rig.savesDone();
    rig.chunk();
    // In the middle of the save after, the one before it rested: it is
    // there once the writer is done, though it came within the write-back
    // spacing of the save before.
    if (rig.savesDone() != before || !rig.writing() || rig.savesDone() < 3 || rig.savesDone() == checked) continue;
    checked = rig.savesDone();
    waitForTheWriter(rig);
    const int held = savesIn(*readFile(path));
    ASSERT_EQ(held, checked) << "with " << checked << " saves done";
  }
  ASSERT_EQ(rig.savesDone(), SAVES) << rig.screen();
  EXPECT_GE(checked, SAVES - 2);
  // The program is done: the drive rests, and no pass ever comes.
  for (int chunk = 0; chunk < 60; ++chunk) rig.chunk();
  EXPECT_EQ(fileHolds(SAVES), SAVES);
  waitForTheWriter(rig);
  EXPECT_EQ(tessan::test::dos33Fault(*readFile(path)), "");
  const auto names = catalogOf(*readFile(path));
  EXPECT_NE(std::find(names.begin(), names.end(), "TESSAN"), names.end());
  // As a kill now leaves it, the next start knows the file as this
  // program's own write.
  const auto kept = rig.drives->store.loadInserted(0);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->left, fileStamp(path));
  // The next pass takes in what the writer did: the disk is saved, and its
  // file stands as this program left it.
  rig.update(300.0);
  EXPECT_FALSE(rig.machineModified(0));
  EXPECT_TRUE(rig.drives->unsavedDisks().empty());
  EXPECT_FALSE(rig.drives->outsideChangePending);
}

// With the interface held busy, the writer never puts a copy in a file the
// disk may not go back to as it stands: another program changed it, the user
// does not let the program write it, or the drive holds another disk since a
// state was loaded. The disk stays unsaved, and the next pass says why.
TEST(DiskDrives, TheWriterLeavesAloneAFileTheDiskMayNotGoBackTo) {
  struct Case {
    const char* what;
    std::function<void(Rig&, const std::string& path, bool& locked)> meanwhile;
    bool asked;    // "Changed by Another Program"
    bool refused;  // a message says why
    // The program follows the machine with the panel before its next pass.
    bool followed = false;
  };
  std::vector<uint8_t> elsewhere;
  {
    // A disk of no file the guest saved to, as a state keeps it.
    Rig rig;
    REQUIRE_RIG(rig);
    rig.drives->insertImage(0, "elsewhere.dsk", rig.master, false, "");
    rig.guestSaves();
    elsewhere = rig.state();
  }
  const Case cases[] = {
      {"changed by another program",
       [](Rig& rig, const std::string& path, bool&) {
         std::vector<uint8_t> other = rig.master;
         other[0x11 * 4096 + 0x200] ^= 0x5A;
         ASSERT_TRUE(writeFile(path, other.data(), other.size()));
       },
       true, false},
      {"read-only", [](Rig&, const std::string&, bool& locked) { locked = true; }, false, true},
      {"a state brought another disk",
       [&elsewhere](Rig& rig, const std::string&, bool&) { rig.loadState(elsewhere); }, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    const auto locked = std::make_shared<bool>(false);
    rig.drives->mayWrite = [locked](const std::string& path) {
      return *locked ? FileAccess::ReadOnlyFile : replaceAccess(path);
    };
    const std::string path = rig.workInDrive1();
    rig.drives->update(100.0);
    rig.emulation.withMachine([](host::MachineHost& host) {
      host.reset();
      return 0;
    });
    rig.run(8'000'000);
    rig.drives->update(101.0);
    c.meanwhile(rig, path, *locked);
    const std::vector<uint8_t> before = *readFile(path);
    rig.type("NEW\r10 PRINT \"TESSAN\"\rSAVE TESSAN\r");
    rig.run(12'000'000);
    ASSERT_TRUE(rig.machineModified(0));
    for (int chunk = 0; chunk < 30; ++chunk) rig.chunk();
    waitForTheWriter(rig);
    EXPECT_EQ(*readFile(path), before);
    // The interface passes again, after a state load having followed the
    // machine first, as the program does.
    if (c.followed) rig.drives->syncWithMachine();
    rig.drives->update(102.0);
    rig.drives->collectWrites(true);
    EXPECT_EQ(*readFile(path), before);
    EXPECT_EQ(rig.drives->outsideChangePending, c.asked);
    EXPECT_EQ(rig.drives->errorPending, c.refused) << rig.drives->errorText;
    // A disk a state brought counts as the state has it.
    EXPECT_EQ(rig.drives->unsavedDisks().size(), c.followed ? 0u : 1u);
    EXPECT_EQ(*readFile(path), before);
  }
}

// A copy the writer put in the file marks the disk saved only if the guest
// left the drive alone since: a save made after it, whose rest came before
// the next copy was due, is still the disk's to write back.
TEST(DiskDrives, ADiskWrittenToSinceItsCopyStaysUnsavedUntilItsFileHasIt) {
  Rig rig;
  REQUIRE_RIG(rig);
  const std::string path = rig.workInDrive1();
  rig.drives->update(100.0);
  rig.guestSaves();
  for (int chunk = 0; chunk < 30; ++chunk) rig.chunk();
  // The writer has the first save in the file.
  waitForTheWriter(rig);
  ASSERT_NE(*readFile(path), rig.master);
  // A second save and its rest, seen by no chunk's look.
  rig.type("SAVE TESSAN2\r");
  rig.run(12'000'000);
  rig.update(102.0);
  rig.update(102.0 + DrivePanelCore::WRITE_BACK_SPACING);
  const auto names = catalogOf(*readFile(path));
  EXPECT_NE(std::find(names.begin(), names.end(), "TESSAN2"), names.end());
  EXPECT_FALSE(rig.machineModified(0));
}

// A copy the writer could not put in its file (the file system holding it
// is full, the others are not): the disk stays unsaved, the pass that takes
// it in says so, and the reason is kept with the disk for a session ending
// before the next try (kill -9) and for the quit's account.
TEST(DiskDrives, ACopyTheWriterCouldNotWriteIsToldAndItsReasonKept) {
  Rig rig;
  REQUIRE_RIG(rig);
  const std::string disks = rig.tmp / "Disks";
  fs::create_directory(disks);
  const std::string path = rig.file("Disks/work.dsk", rig.master);
  rig.drives->insertFile(0, path);
  rig.drives->update(100.0);
  rig.guestSaves();
  for (int chunk = 0; chunk < 30; ++chunk) rig.chunk();
  // The writer has the first save in the file.
  waitForTheWriter(rig);
  const std::vector<uint8_t> first = *readFile(path);
  ASSERT_NE(first, rig.master) << rig.drives->errorText;
  limitWritesForTesting(0, disks);
  rig.type("SAVE TESSAN2\r");
  rig.run(12'000'000);
  for (int chunk = 0; chunk < 30; ++chunk) rig.chunk();
  waitForTheWriter(rig);
  limitWritesForTesting(std::nullopt);
  EXPECT_EQ(*readFile(path), first);
  // Taken in without a try of its own.
  rig.drives->collectWrites(false);
  EXPECT_TRUE(rig.drives->drives[0].writeFailed);
  EXPECT_EQ(rig.drives->errorText.find("Could not write work.dsk back to " + path + ": "), 0u) << rig.drives->errorText;
  const std::string reason = ": the file system holding " + disks + " is full";
  EXPECT_EQ(rig.drives->unwritten(), std::vector<std::string>{"work.dsk could not be written back to " + path + reason});
  const auto kept = rig.drives->store.loadInserted(0);
  ASSERT_TRUE(kept);
  EXPECT_NE(kept->writeError, 0);
  EXPECT_EQ(rig.drives->unsavedDisks().size(), 1u);
}

// A program saving to the second drive while the interface is held busy:
// the writer puts its saves in that drive's file as it does the first's.
TEST(DiskDrives, TheWriterPutsTheSecondDrivesSavesInItsFile) {
  Rig rig;
  REQUIRE_RIG(rig);
  const std::string boot = rig.file("boot.dsk", rig.master);
  const std::string path = rig.file("two.dsk", rig.master);
  rig.drives->insertFile(0, boot);
  rig.drives->insertFile(1, path);
  rig.drives->update(100.0);
  rig.emulation.withMachine([](host::MachineHost& host) {
    host.reset();
    return 0;
  });
  rig.run(8'000'000);
  rig.type("NEW\r10 PRINT \"TESSAN\"\rSAVE TWO,D2\r");
  rig.run(12'000'000);
  ASSERT_TRUE(rig.machineModified(1)) << rig.screen();
  for (int chunk = 0; chunk < 30; ++chunk) rig.chunk();
  waitForTheWriter(rig);
  const auto names = catalogOf(*readFile(path));
  EXPECT_NE(std::find(names.begin(), names.end(), "TWO"), names.end());
  EXPECT_EQ(tessan::test::dos33Fault(*readFile(path)), "");
  EXPECT_EQ(*readFile(boot), rig.master);
}

// The copy the writer put in the file dates what the file holds: a session
// ending in the middle of a write says how long before that copy was taken.
TEST(DiskDrives, ACopyTheWriterWroteDatesTheFileWhenASessionEndsMidWrite) {
  Rig rig;
  REQUIRE_RIG(rig);
  const std::string path = rig.file("work.dsk", rig.master);
  rig.drives->insertFile(0, path);
  rig.drives->update(100.0);
  rig.guestSaves();
  const auto machineTime = [&rig] {
    return rig.emulation.withMachine([](host::MachineHost& host) { return host.machineTime(); });
  };
  const uint64_t before = machineTime();
  for (int chunk = 0; chunk < 30; ++chunk) rig.chunk();
  waitForTheWriter(rig);
  const uint64_t after = machineTime();
  ASSERT_NE(*readFile(path), rig.master);
  // A program writing without a pause, with no look at the drive's rests.
  rig.type("NEW\r10 D$ = CHR$ (4)\r20 FOR I = 1 TO 8: PRINT D$\"BSAVE PICTURE,A$2000,L$2000\": NEXT\rRUN\r");
  rig.run(3'000'000);
  ASSERT_TRUE(rig.turning());
  const std::vector<std::string> leftOut = rig.drives->finishWrites();
  ASSERT_EQ(leftOut.size(), 1u);
  const std::string said = "holds the disk as it was ";
  const size_t at = leftOut[0].find(said);
  ASSERT_NE(at, std::string::npos) << leftOut[0];
  const long seconds = std::stol(leftOut[0].substr(at + said.size()));
  const double hz = rig.emulation.withMachine([](host::MachineHost& host) { return host.machineTimeHz(); });
  const uint64_t now = machineTime();
  EXPECT_GE(seconds, std::lround(double(now - after) / hz)) << leftOut[0];
  EXPECT_LE(seconds, std::lround(double(now - before) / hz)) << leftOut[0];
}

// A copy the machine's thread caught at a rest is older than a write-back
// made since: it never goes over it, and the next save still reaches the
// file at the next pass.
TEST(DiskDrives, ACopyCaughtBeforeAWriteBackNeverGoesOverIt) {
  Rig rig;
  REQUIRE_RIG(rig);
  const std::string path = rig.workInDrive1();
  rig.update(100.0);
  rig.guestSaves();
  rig.chunk();
  rig.drives->writeBackAll();
  rig.type("SAVE TESSAN2\r");
  rig.run(12'000'000);
  rig.update(200.0);
  const auto names = catalogOf(*readFile(path));
  EXPECT_NE(std::find(names.begin(), names.end(), "TESSAN2"), names.end());
}

// The drive lets go of its disk without a write-back (a project's boot
// volume made afresh), and the new file goes in: a copy caught of the disk
// before never reaches the new file.
TEST(DiskDrives, ACopyCaughtOfOneDiskNeverGoesToTheNextOnesFile) {
  Rig rig;
  REQUIRE_RIG(rig);
  const std::string path = rig.file("boot.dsk", rig.master);
  rig.drives->insertFile(0, path);
  rig.update(100.0);
  rig.guestSaves();
  rig.chunk();
  ASSERT_TRUE(rig.drives->letGoOf(0, path));
  std::vector<uint8_t> fresh = rig.master;
  fresh[0x11 * 4096 + 0x100] ^= 0x55;
  ASSERT_TRUE(writeFile(path, fresh.data(), fresh.size()));
  rig.drives->insertFile(0, path);
  ASSERT_TRUE(rig.drives->hasDisk(0));
  rig.update(200.0);
  rig.update(203.0);
  EXPECT_EQ(*readFile(path), fresh);
}

// A disk handed over for a drive the program keeps saving to, with a pause
// shorter than the motor's run-on between two saves: it goes in at the
// drive's first rest, the motor still turning, once a save is whole on the
// disk taken out; until then the card says it waits.
TEST(DiskDrives, ADiskHandedOverGoesInAtTheDrivesFirstRest) {
  Rig rig;
  REQUIRE_RIG(rig);
  const std::string work = rig.file("work.dsk", rig.master), other = rig.file("other.dsk", rig.master);
  rig.drives->insertFile(0, work);
  double now = 100.0;
  rig.drives->clock = [&now] { return now; };
  rig.startSaver(8);
  for (int chunk = 0; chunk < 60 * 60 && !rig.writing(); ++chunk) rig.run(17'045);
  ASSERT_TRUE(rig.writing()) << rig.screen();
  rig.drives->insertFile(0, other);
  ASSERT_TRUE(rig.drives->waitsFor(0));
  bool rested = false;
  for (int chunk = 0; chunk < 60 * 10 && rig.drives->waitsFor(0); ++chunk) {
    rig.run(17'045);
    now += 1.0 / 60;
    rested = rig.emulation.withMachine([](host::MachineHost& host) {
      return double(host.diskQuietTime(0)) >= DrivePanelCore::REST_SECONDS * host.quietTimeHz();
    });
    rig.update(now);
    ASSERT_EQ(rig.drives->waitsFor(0), !rested) << "chunk " << chunk;
  }
  EXPECT_FALSE(rig.drives->waitsFor(0));
  EXPECT_EQ(rig.drives->shownName(0), "other.dsk");
  EXPECT_TRUE(rig.turning()) << "went in only once the motor stopped";
  const int held = savesIn(*readFile(work));
  EXPECT_GE(held, 1);
  EXPECT_EQ(held, rig.savesDone());
}

// A write-back of a disk whose drive rests again and again starts no sooner
// than the spacing after the last: each holds up the machine.
TEST(DiskDrives, WriteBacksStartTheSpacingApart) {
  Rig rig;
  REQUIRE_RIG(rig);
  const std::string path = rig.file("work.dsk", rig.master);
  rig.drives->insertFile(0, path);
  rig.guestSaves();
  rig.update(100.0);
  ASSERT_NE(*readFile(path), rig.master);
  const auto firstSave = *readFile(path);
  rig.type("SAVE TESSAN2\r");
  rig.run(12'000'000);
  ASSERT_TRUE(rig.machineModified(0));
  const double sooner = 100.0 + DrivePanelCore::WRITE_BACK_SPACING - 0.1;
  rig.update(sooner);
  EXPECT_EQ(*readFile(path), firstSave) << "written again within the spacing";
  rig.update(100.0 + DrivePanelCore::WRITE_BACK_SPACING);
  const auto names = catalogOf(*readFile(path));
  EXPECT_NE(std::find(names.begin(), names.end(), "TESSAN2"), names.end());
}

// A DOS 3.3 program saves file after file when another disk is handed over
// for its drive: the disk waits for the drive to stop, so that the rest of
// the save lands on the disk it began on; after two seconds the user is
// asked, and Wait leaves the disk to go in when the drive next rests, as it would
// unasked.
TEST(DiskDrives, ADiskForADriveInUseWaitsForItToStop) {
  Rig rig;
  REQUIRE_RIG(rig);
  ASSERT_EQ(tessan::test::dos33Fault(rig.master), "");
  enum Answer { None, Wait, Replace };
  const char* const works[] = {"work0.dsk", "work1.dsk", "work2.dsk"};
  const char* const others[] = {"other0.dsk", "other1.dsk", "other2.dsk"};
  for (Answer answer : {None, Wait, Replace}) {
    SCOPED_TRACE(answer);
    double clock = 100.0;
    rig.drives->clock = [&clock] { return clock; };
    rig.drives->eject(0);
    const std::string work = rig.file(works[answer], rig.master);
    const std::string other = rig.file(others[answer], rig.master);
    rig.drives->insertFile(0, work);
    ASSERT_TRUE(rig.guestKeepsSaving()) << rig.screen();
    rig.drives->insertFile(0, other);
    EXPECT_EQ(rig.drives->shownName(0), works[answer]);
    EXPECT_TRUE(rig.drives->waitsFor(0));
    rig.update(clock);
    EXPECT_FALSE(rig.drives->inUsePending);
    if (answer != None) {
      // The machine goes on saving while the two seconds pass.
      rig.run(200'000);
      clock += 2.0;
      rig.update(clock);
      ASSERT_TRUE(rig.drives->inUsePending);
      EXPECT_EQ(rig.drives->inUseDrive, 0);
      ASSERT_TRUE(rig.motorOn());
      EXPECT_TRUE(rig.drives->writtenWhileWaiting(0));
      EXPECT_EQ(rig.drives->inUseWords(0).question, "The Apple II is writing to drive 1. Replace its disk now?");
      if (answer == Replace) {
        // At once: the disk taken out is written back as it stands, or,
        // when a track caught mid-write holds no whole sectors, the user is
        // asked how to save it.
        rig.drives->replaceInUse();
        EXPECT_FALSE(rig.drives->waitsFor(0));
        EXPECT_TRUE(rig.drives->shownName(0) == "other2.dsk" || rig.drives->promptPending);
        continue;
      }
      rig.drives->keepInUse();
      EXPECT_TRUE(rig.drives->waitsFor(0));
      EXPECT_FALSE(rig.drives->inUseAsking);
    }
    // The program ends and the motor stops a second later.
    for (int slice = 0; slice < 400 && rig.motorOn(); ++slice) {
      rig.run(100'000);
      rig.update(clock);
      if (slice < 10) {
        EXPECT_EQ(rig.drives->shownName(0), works[answer]);
      }
    }
    ASSERT_FALSE(rig.motorOn());
    rig.update(clock);
    EXPECT_EQ(rig.drives->shownName(0), others[answer]);
    EXPECT_FALSE(rig.drives->inUsePending) << "asked again after Wait";
    rig.drives->writeBackAll();
    const std::vector<uint8_t> saved = *readFile(work);
    EXPECT_EQ(tessan::test::dos33Fault(saved), "");
    const std::vector<std::string> names = tessan::test::dos33Names(saved);
    for (const char* name : {"F1", "F2", "F3", "F4", "F5", "F6", "HELLO"})
      EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name << "\n" << rig.screen();
    EXPECT_EQ(*readFile(other), rig.master);
  }
}

// Eject while a DOS 3.3 program saves file after file: the disk stays in
// until the drive stops, so that no save is cut in two, and then comes out
// with every save whole in its file. After two seconds the user is asked, in
// an Eject's words; Wait leaves it to come out once the drive stops, Eject
// Now takes it at once. The other program's version of a changed file, taken
// in with Reload, waits the same way.
TEST(DiskDrives, AnEjectOrReloadWhileTheDriveWritesWaitsForItToStop) {
  Rig rig;
  REQUIRE_RIG(rig);
  enum Answer { None, Wait, EjectNow, Reload };
  const char* const works[] = {"work0.dsk", "work1.dsk", "work2.dsk", "work3.dsk"};
  // The other program's version: the master with a byte of its last sector changed.
  std::vector<uint8_t> otherVersion = rig.master;
  otherVersion.back() ^= 0x5A;
  for (Answer answer : {None, Wait, EjectNow, Reload}) {
    SCOPED_TRACE(answer);
    double clock = 100.0;
    rig.drives->clock = [&clock] { return clock; };
    rig.drives->eject(0);
    const std::string work = rig.file(works[answer], rig.master);
    rig.drives->insertFile(0, work);
    if (answer == Reload) {
      // Another program writes the file; a save here is asked about.
      rig.file(works[answer], otherVersion);
      rig.guestSaves();
      EXPECT_FALSE(rig.drives->writeBack(0));
      ASSERT_TRUE(rig.drives->outsideChangePending);
      rig.drives->outsideChangePending = false;
    }
    ASSERT_TRUE(rig.guestKeepsSaving()) << rig.screen();
    if (answer == Reload)
      rig.drives->reloadOutsideVersion();
    else
      rig.drives->requestEject(0);
    EXPECT_EQ(rig.drives->shownName(0), works[answer]) << "taken in the middle of a save";
    EXPECT_TRUE(rig.drives->waitsFor(0));
    // As the card says it.
    EXPECT_EQ(rig.drives->waitingWords(0), answer == Reload ? "reload waiting" : "eject waiting");
    EXPECT_EQ(rig.drives->waitingWords(1), "");
    EXPECT_NE(rig.live(0), otherVersion);
    rig.update(clock);
    EXPECT_FALSE(rig.drives->inUsePending);
    EXPECT_FALSE(rig.drives->promptPending);
    if (answer == Wait || answer == EjectNow) {
      rig.run(200'000);
      clock += 2.0;
      rig.update(clock);
      ASSERT_TRUE(rig.drives->inUsePending);
      EXPECT_EQ(rig.drives->inUseDrive, 0);
      ASSERT_TRUE(rig.motorOn());
      const DrivePanelCore::InUseWords words = rig.drives->inUseWords(0);
      EXPECT_EQ(words.question, "The Apple II is writing to drive 1. Eject its disk now?");
      EXPECT_EQ(words.answers,
                "Ejected in the middle of a write, the disk may be damaged. Wait, and it comes out by itself when "
                "the drive next rests.");
      EXPECT_EQ(words.now, "Eject Now");
      if (answer == EjectNow) {
        // At once: written back as it stands, or, when a track caught
        // mid-write holds no whole sectors, the user is asked how to save it.
        rig.drives->replaceInUse();
        EXPECT_FALSE(rig.drives->waitsFor(0));
        EXPECT_TRUE(!rig.drives->hasDisk(0) || rig.drives->promptPending);
        continue;
      }
      rig.drives->keepInUse();
      EXPECT_TRUE(rig.drives->waitsFor(0));
    }
    // The program ends and the motor stops a second later.
    for (int slice = 0; slice < 400 && rig.motorOn(); ++slice) {
      rig.run(100'000);
      rig.update(clock);
      if (slice < 10) {
        EXPECT_EQ(rig.drives->shownName(0), works[answer]);
      }
    }
    ASSERT_FALSE(rig.motorOn());
    rig.update(clock);
    EXPECT_FALSE(rig.drives->waitsFor(0));
    EXPECT_FALSE(rig.drives->inUsePending) << "asked again after Wait";
    EXPECT_FALSE(rig.drives->promptPending);
    if (answer == Reload) {
      // The other program's version, whole, and its file left as it made it.
      EXPECT_EQ(rig.drives->shownName(0), works[answer]);
      EXPECT_EQ(rig.live(0), otherVersion);
      EXPECT_EQ(*readFile(work), otherVersion);
      continue;
    }
    EXPECT_FALSE(rig.drives->hasDisk(0));
    const std::vector<uint8_t> saved = *readFile(work);
    EXPECT_EQ(tessan::test::dos33Fault(saved), "");
    const std::vector<std::string> names = tessan::test::dos33Names(saved);
    for (const char* name : {"F1", "F2", "F3", "F4", "F5", "F6", "HELLO"})
      EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name << "\n" << rig.screen();
  }
}

// One controller drives both 5.25-inch drives: a disk handed over waits only
// for the drive the controller has selected while its motor turns. The other
// drive, a drive whose motor is off, and an empty drive the boot firmware
// spins looking for a disk take the disk at once.
TEST(DiskDrives, OnlyTheSelectedDriveWithItsMotorOnHoldsADiskBack) {
  Rig rig;
  REQUIRE_RIG(rig);
  const std::string first = rig.file("first.dsk", rig.master), second = rig.file("second.dsk", rig.master),
                    next = rig.file("next.dsk", rig.master);
  const auto controller = [&rig](const std::function<void(DiskController&)>& f) {
    rig.emulation.withMachine([&](host::MachineHost& host) {
      f(*host.diskController());
      return 0;
    });
  };
  struct Case {
    int selected;
    bool motor;
    int target;
    bool full;
    bool waits;
  };
  const Case cases[] = {
      {0, true, 0, true, true},  {1, true, 1, true, true},   {1, true, 0, true, false},
      {0, true, 1, true, false}, {0, false, 0, true, false}, {0, true, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "selected " << c.selected << (c.motor ? ", turning" : ", still") << ", into "
                                    << c.target << (c.full ? ", full" : ", empty"));
    for (int drive = 0; drive < 2; ++drive) rig.drives->eject(drive);
    const std::string held = c.target == 0 ? "first.dsk" : "second.dsk";
    if (c.full || c.target != 0) rig.drives->insertFile(0, first);
    if (c.full || c.target != 1) rig.drives->insertFile(1, second);
    controller([&c](DiskController& disk) {
      disk.handleSoftSwitch(c.selected == 0 ? 0xA : 0xB, false);
      disk.handleSoftSwitch(c.motor ? 0x9 : 0x8, false);
      if (!c.motor) disk.stopMotor();
    });
    rig.drives->insertFile(c.target, next);
    EXPECT_EQ(rig.drives->waitsFor(c.target), c.waits);
    EXPECT_EQ(rig.drives->shownName(c.target), c.waits ? held : "next.dsk");
    EXPECT_EQ(rig.drives->shownName(1 - c.target), c.target == 0 ? "second.dsk" : "first.dsk");
    rig.update(1.0);
    EXPECT_EQ(rig.drives->shownName(c.target), c.waits ? held : "next.dsk");
    controller([](DiskController& disk) { disk.stopMotor(); });
    rig.update(2.0);
    EXPECT_EQ(rig.drives->shownName(c.target), "next.dsk");
    EXPECT_FALSE(rig.drives->waitsFor(c.target));
  }
}

// Of the disks handed over for a drive in use, the last goes in; each starts
// the two seconds before the question afresh, and takes back a question not
// yet put.
TEST(DiskDrives, TheLastDiskHandedOverForADriveInUseIsTheOneThatGoesIn) {
  Rig rig;
  REQUIRE_RIG(rig);
  double clock = 100.0;
  rig.drives->clock = [&clock] { return clock; };
  rig.drives->insertFile(0, rig.file("work.dsk", rig.master));
  rig.emulation.withMachine([](host::MachineHost& host) {
    host.diskController()->handleSoftSwitch(0xA, false);
    return host.diskController()->handleSoftSwitch(0x9, false);
  });
  const auto handOver = [&](const char* name) {
    rig.drives->insertFile(0, rig.file(name, rig.master));
    EXPECT_EQ(rig.drives->shownName(0), "work.dsk");
    EXPECT_TRUE(rig.drives->waitsFor(0));
  };
  const auto at = [&](double t) {
    clock = t;
    rig.update(clock);
    return rig.drives->inUsePending;
  };
  handOver("a.dsk");
  EXPECT_FALSE(at(101.5));
  handOver("b.dsk");
  EXPECT_FALSE(at(102.0));
  EXPECT_FALSE(at(103.4));
  EXPECT_TRUE(at(103.5));
  handOver("c.dsk");
  EXPECT_FALSE(rig.drives->inUsePending);
  EXPECT_FALSE(at(105.4));
  EXPECT_TRUE(at(105.5));
  rig.drives->inUsePending = false;
  rig.emulation.withMachine([](host::MachineHost& host) {
    host.diskController()->stopMotor();
    return 0;
  });
  at(105.6);
  EXPECT_EQ(rig.drives->shownName(0), "c.dsk");
  EXPECT_FALSE(rig.drives->waitsFor(0));
  EXPECT_FALSE(at(110.0));
  EXPECT_EQ(rig.drives->shownName(0), "c.dsk");
}

// However a disk comes for a drive in use, a file, one of the drive's Recent
// list, one of the app's library or a blank disk, it waits for the drive to
// stop.
TEST(DiskDrives, EveryWayADiskComesWaitsForADriveInUse) {
  Rig rig;
  REQUIRE_RIG(rig);
  const std::string work = rig.file("work.dsk", rig.master);
  rig.drives->insertFile(0, rig.file("recent.dsk", rig.master));
  fs::create_directories(rig.tmp / "resources/disks");
  writeFile(rig.tmp / "resources/disks/Library.dsk", rig.master.data(), rig.master.size());
  LibraryEntry library;
  library.name = "Library Disk";
  library.file = "Library.dsk";
  library.type = "floppy";
  const auto motor = [&rig](bool on) {
    rig.emulation.withMachine([on](host::MachineHost& host) {
      DiskController& disk = *host.diskController();
      disk.handleSoftSwitch(0xA, false);
      if (on) disk.handleSoftSwitch(0x9, false);
      else disk.stopMotor();
      return 0;
    });
  };
  struct Arrival {
    const char* how;
    std::function<void()> give;
    const char* name;
  };
  const Arrival arrivals[] = {
      {"file", [&] { rig.drives->insertFile(0, rig.file("next.dsk", rig.master)); }, "next.dsk"},
      {"recent",
       [&] {
         for (const RecentEntry& entry : rig.drives->store.recent(0))
           if (entry.name == "recent.dsk") rig.drives->insertRecentEntry(0, entry);
       },
       "recent.dsk"},
      {"library", [&] { rig.drives->insertLibraryEntry(0, library); }, "Library.dsk"},
      {"blank", [&] { rig.drives->insertBlank(0); }, "Blank Disk.woz"},
  };
  for (const Arrival& arrival : arrivals) {
    SCOPED_TRACE(arrival.how);
    rig.drives->eject(0);
    rig.drives->insertFile(0, work);
    motor(true);
    arrival.give();
    EXPECT_EQ(rig.drives->shownName(0), "work.dsk");
    EXPECT_TRUE(rig.drives->waitsFor(0));
    EXPECT_EQ(rig.drives->errorText, "");
    // Named as the disk that waits, in the question and at the quit; the
    // motor turns, but nothing is written.
    EXPECT_EQ(rig.drives->waitingDisks(),
              std::vector<std::string>{std::string(arrival.name) +
                                       ", waiting to go into drive 1 when the drive next rests"});
    EXPECT_EQ(rig.drives->waitingWords(0), std::string(arrival.name) + " waiting");
    rig.drives->update(1.0);
    const DrivePanelCore::InUseWords words = rig.drives->inUseWords(0);
    EXPECT_EQ(words.question, "The Apple II is reading drive 1. Replace its disk now?");
    EXPECT_NE(words.answers.find(std::string("Wait, and ") + arrival.name +
                                 " goes in by itself when the drive next rests."),
              std::string::npos)
        << words.answers;
    motor(false);
    rig.update(1.0);
    EXPECT_EQ(rig.drives->shownName(0), arrival.name);
  }
}

// A question about the other drive's changed disk, raised while one is up
// (two disks handed over together for two drives whose disks have no file),
// comes up once the first is answered, with its own insertion; a second
// question about the same drive replaces the first, and one whose disk has
// gone meanwhile lets its insertion go the usual way.
TEST(DiskDrives, AQuestionAboutTheOtherDrivesDiskWaitsForTheFirstsAnswer) {
  Rig rig;
  REQUIRE_RIG(rig);
  const std::string a = rig.file("a.dsk", rig.master), b = rig.file("b.dsk", rig.master),
                    c = rig.file("c.dsk", rig.master);
  enum Answer { DontSave, Cancel, Save };
  const auto changedLibraryDisks = [&] {
    for (int drive = 0; drive < 2; ++drive) {
      rig.drives->eject(drive);
      rig.drives->insertImage(drive, drive == 0 ? "One.dsk" : "Two.dsk", rig.master, true, "");
      rig.emulation.withMachine([drive](host::MachineHost& host) {
        const std::vector<uint8_t> sector(256, 0xA5);
        return host.diskController()->getMutableDiskImage(drive)->writeSectorData(17 * 4096, sector.data(), 256);
      });
    }
  };
  const auto answer = [&](Answer how) {
    switch (how) {
      case DontSave:
        rig.drives->promptDontSave();
        break;
      case Cancel:
        rig.drives->promptCancel();
        break;
      case Save:
        rig.savedTo = rig.tmp / ("saved" + std::to_string(rig.drives->promptDrive) + ".dsk");
        rig.drives->promptSave();
        break;
    }
  };
  for (const Answer first : {DontSave, Cancel, Save}) {
    SCOPED_TRACE(first);
    changedLibraryDisks();
    rig.drives->insertFile(0, a);
    rig.drives->insertFile(1, b);
    ASSERT_TRUE(rig.drives->promptPending);
    EXPECT_EQ(rig.drives->promptDrive, 0);
    EXPECT_TRUE(rig.drives->insertionAsked(0));
    EXPECT_TRUE(rig.drives->insertionAsked(1));
    rig.drives->promptPending = false;  // drawn
    answer(first);
    EXPECT_EQ(rig.drives->shownName(0), first == Cancel ? "One.dsk" : "a.dsk");
    // The question about drive 2 comes up in its turn, with its insertion.
    ASSERT_TRUE(rig.drives->promptPending);
    EXPECT_EQ(rig.drives->promptDrive, 1);
    EXPECT_EQ(rig.drives->shownName(1), "Two.dsk");
    rig.drives->promptPending = false;
    rig.drives->promptDontSave();
    EXPECT_EQ(rig.drives->shownName(1), "b.dsk");
    EXPECT_FALSE(rig.drives->promptPending);
    EXPECT_FALSE(rig.drives->insertionAsked(0));
    EXPECT_FALSE(rig.drives->insertionAsked(1));
  }

  // The same drive asked about again: the later insertion is the one kept.
  changedLibraryDisks();
  rig.drives->insertFile(0, a);
  rig.drives->insertFile(0, c);
  EXPECT_EQ(rig.drives->promptDrive, 0);
  rig.drives->promptDontSave();
  EXPECT_EQ(rig.drives->shownName(0), "c.dsk");
  EXPECT_FALSE(rig.drives->promptPending);

  // An eject asked about after another question: once that is answered, the
  // disk asked about is ejected as asked, or asked about again.
  changedLibraryDisks();
  rig.drives->requestEject(0);
  rig.drives->requestEject(1);
  EXPECT_EQ(rig.drives->promptDrive, 0);
  EXPECT_FALSE(rig.drives->insertionAsked(1));
  rig.drives->promptCancel();
  ASSERT_TRUE(rig.drives->promptPending);
  EXPECT_EQ(rig.drives->promptDrive, 1);
  rig.drives->promptDontSave();
  EXPECT_FALSE(rig.drives->hasDisk(1));
  EXPECT_EQ(rig.drives->shownName(0), "One.dsk");
  // An eject asked about for a disk that was taken out and replaced
  // meanwhile is not done to the disk now there.
  changedLibraryDisks();
  rig.drives->requestEject(0);
  rig.drives->requestEject(1);
  rig.drives->eject(1);
  rig.drives->insertFile(1, b);
  EXPECT_EQ(rig.drives->shownName(1), "b.dsk");
  rig.drives->promptCancel();
  EXPECT_FALSE(rig.drives->promptPending);
  EXPECT_EQ(rig.drives->shownName(1), "b.dsk");

  // The disk the later question was about left its drive meanwhile: the
  // insertion behind it goes in without asking.
  changedLibraryDisks();
  rig.drives->insertFile(0, a);
  rig.drives->insertFile(1, b);
  rig.drives->eject(1);
  rig.drives->promptCancel();
  EXPECT_FALSE(rig.drives->promptPending);
  EXPECT_EQ(rig.drives->shownName(1), "b.dsk");
}

// A 2IMG of a 5.25-inch disk, its sectors in DOS or in ProDOS order, goes
// into a 5.25-inch drive and boots; what DOS 3.3 saves goes back inside the
// file in the file's order, its header and the comment after the sectors
// kept. A plain sector image put in the drive next is written back plain.
namespace {

// Where each DOS 3.3 sector of a track lies in ProDOS order.
constexpr int PRODOS_PLACE[16] = {0, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 15};

std::vector<uint8_t> reordered(const std::vector<uint8_t>& from, bool toProdos) {
  std::vector<uint8_t> to(from.size());
  for (size_t track = 0; track < 35; ++track)
    for (int dos = 0; dos < 16; ++dos) {
      const size_t d = (track * 16 + size_t(dos)) * 256, q = (track * 16 + size_t(PRODOS_PLACE[dos])) * 256;
      std::copy_n(from.begin() + static_cast<ptrdiff_t>(toProdos ? d : q), 256,
                  to.begin() + static_cast<ptrdiff_t>(toProdos ? q : d));
    }
  return to;
}

// A 2IMG file of a 5.25-inch disk's sectors (given in DOS order), laid out
// as the format says, with a comment after the sectors.
std::vector<uint8_t> twoImgOfSectors(const std::vector<uint8_t>& dosSectors, bool prodosOrder, bool locked,
                                     const std::string& comment) {
  std::vector<uint8_t> file(64, 0);
  std::memcpy(file.data(), "2IMGTEST", 8);
  file[8] = 64;
  file[10] = 1;
  file[12] = prodosOrder ? 1 : 0;
  file[19] = locked ? 0x80 : 0x00;  // the write-protect flag
  file[20] = 0x18;  // 280 blocks
  file[21] = 0x01;
  file[24] = 64;
  file[26] = 0x00;
  file[28] = 0x00;  // 143,360 bytes of sectors
  file[29] = 0x30;
  file[30] = 0x02;
  file[32] = static_cast<uint8_t>(64 + 143360);
  file[33] = static_cast<uint8_t>((64 + 143360) >> 8);
  file[34] = static_cast<uint8_t>((64 + 143360) >> 16);
  file[36] = static_cast<uint8_t>(comment.size());
  const std::vector<uint8_t> inside = prodosOrder ? reordered(dosSectors, true) : dosSectors;
  file.insert(file.end(), inside.begin(), inside.end());
  file.insert(file.end(), comment.begin(), comment.end());
  return file;
}

}  // namespace

TEST(DiskDrives, A2ImgOfA525InchDiskIsReadAndWrittenInPlace) {
  Rig rig;
  REQUIRE_RIG(rig);
  for (const bool prodosOrder : {false, true}) {
    SCOPED_TRACE(prodosOrder ? "ProDOS order" : "DOS order");
    rig.drives->eject(0);
    const std::string comment = "kept after the sectors";
    const std::vector<uint8_t> file = twoImgOfSectors(rig.master, prodosOrder, false, comment);
    const std::string path = rig.file(prodosOrder ? "master-po.2mg" : "master.2mg", file);
    EXPECT_EQ(driveKindOfFile(path, false), DriveKind::FiveInch);
    rig.drives->insertFile(0, path);
    ASSERT_EQ(rig.drives->shownName(0), prodosOrder ? "master-po.2mg" : "master.2mg") << rig.drives->errorText;
    EXPECT_FALSE(rig.drives->drives[0].locked);
    rig.guestSaves();
    rig.update(10.0);
    rig.update(11.0);
    EXPECT_FALSE(rig.drives->drives[0].writeFailed) << rig.drives->errorText;
    const std::vector<uint8_t> written = *readFile(path);
    ASSERT_EQ(written.size(), file.size());
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + 64, written.begin()));
    EXPECT_TRUE(std::equal(file.end() - static_cast<ptrdiff_t>(comment.size()), file.end(),
                           written.end() - static_cast<ptrdiff_t>(comment.size())));
    std::vector<uint8_t> sectors(written.begin() + 64, written.begin() + 64 + 143360);
    if (prodosOrder) sectors = reordered(sectors, false);
    EXPECT_EQ(tessan::test::dos33Fault(sectors), "");
    const std::vector<std::string> names = tessan::test::dos33Names(sectors);
    EXPECT_NE(std::find(names.begin(), names.end(), "TESSAN"), names.end());
    EXPECT_TRUE(rig.drives->unsavedDisks().empty());
  }
  const std::string plain = rig.file("plain.dsk", rig.master);
  rig.drives->insertFile(0, plain);
  ASSERT_EQ(rig.drives->shownName(0), "plain.dsk");
  rig.guestSaves();
  rig.update(20.0);
  rig.update(21.0);
  const std::vector<uint8_t> written = *readFile(plain);
  ASSERT_EQ(written.size(), 143360u);
  EXPECT_EQ(tessan::test::dos33Fault(written), "");
}

// A 2IMG whose header marks it write-protected goes in locked, in either
// order: the guest's SAVE is refused by the drive, and the file keeps every
// byte it had.
TEST(DiskDrives, A2ImgMarkedWriteProtectedGoesInLocked) {
  Rig rig;
  REQUIRE_RIG(rig);
  for (const bool prodosOrder : {false, true}) {
    SCOPED_TRACE(prodosOrder ? "ProDOS order" : "DOS order");
    rig.drives->eject(0);
    const std::vector<uint8_t> file = twoImgOfSectors(rig.master, prodosOrder, true, "");
    const std::string path = rig.file(prodosOrder ? "locked-po.2mg" : "locked.2mg", file);
    rig.drives->insertFile(0, path);
    ASSERT_EQ(rig.drives->shownName(0), prodosOrder ? "locked-po.2mg" : "locked.2mg") << rig.drives->errorText;
    EXPECT_TRUE(rig.drives->drives[0].locked);
    EXPECT_TRUE(rig.emulation.withMachine([](host::MachineHost& host) { return host.isDiskWriteProtected(0); }));
    rig.guestSaves();
    rig.drives->update(10.0);
    rig.drives->update(11.0);
    EXPECT_FALSE(rig.drives->drives[0].modified);
    EXPECT_EQ(*readFile(path), file);
  }
}

// A DOS 3.3 SAVE goes back into each kind of file the drive takes, and the
// file keeps what the machine did not write: a sector image its size, a
// 2IMG its header, comment and creator's data byte for byte. A 2IMG whose
// header marks it write-protected, or a file made read-only, is never
// written, even with the card unlocked, and the drive says why.
TEST(DiskDrives, AWriteBackKeepsWhatTheFileHeldBesideTheSectors) {
  Rig rig;
  REQUIRE_RIG(rig);
  enum class Then { Written, UnlockedOnTheCard, MadeReadOnly };
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    size_t dataAt;  // where the sectors lie in the file
    bool prodosOrder;
    Then then;
    const char* refusal;  // what the drive says of a file it does not write
  };
  const Case cases[] = {
      {"plain.dsk", rig.master, 0, false, Then::Written, ""},
      {"plain.do", rig.master, 0, false, Then::Written, ""},
      {"plain.po", reordered(rig.master, true), 0, true, Then::Written, ""},
      {"dos.2mg", tessan::test::twoImgWithChunks(rig.master, 0, false), 64, false, Then::Written, ""},
      {"prodos.2mg", tessan::test::twoImgWithChunks(reordered(rig.master, true), 1, false), 64, true, Then::Written,
       ""},
      {"locked.2mg", tessan::test::twoImgWithChunks(rig.master, 0, true), 64, false, Then::UnlockedOnTheCard,
       "locked.2mg is marked write-protected in its file"},
      {"readonly.dsk", rig.master, 0, false, Then::MadeReadOnly, "readonly.dsk is a read-only file"},
      {"readonly.2mg", tessan::test::twoImgWithChunks(rig.master, 0, false), 64, false, Then::MadeReadOnly,
       "readonly.2mg is a read-only file"},
  };
  double t = 10.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig.drives->eject(0);
    rig.drives->errorText.clear();
    rig.drives->errorPending = false;
    const std::string path = rig.file(c.name, c.file);
    rig.drives->insertFile(0, path);
    ASSERT_EQ(rig.drives->shownName(0), c.name) << rig.drives->errorText;
    if (c.then == Then::UnlockedOnTheCard) {
      EXPECT_TRUE(rig.drives->drives[0].locked);
      rig.drives->setLocked(0, false);  // as the card's Lock button does
    }
    if (c.then == Then::MadeReadOnly) ::chmod(path.c_str(), 0444);
    rig.guestSaves();
    ASSERT_TRUE(rig.machineModified(0)) << rig.screen();
    rig.update(t += 10.0);
    rig.update(t += 1.0);
    const std::vector<uint8_t> written = *readFile(path);
    if (c.then != Then::Written) {
      EXPECT_EQ(written, c.file) << "written over a file that may not be";
      EXPECT_TRUE(rig.drives->drives[0].writeFailed);
      EXPECT_NE(rig.drives->errorText.find(c.refusal), std::string::npos) << rig.drives->errorText;
      EXPECT_EQ(rig.drives->unsavedDisks(), std::vector<std::string>{c.name});
      ::chmod(path.c_str(), 0644);
      continue;
    }
    EXPECT_FALSE(rig.drives->drives[0].writeFailed) << rig.drives->errorText;
    EXPECT_TRUE(rig.drives->unsavedDisks().empty());
    ASSERT_EQ(written.size(), c.file.size());
    const auto at = static_cast<std::ptrdiff_t>(c.dataAt), end = at + 143360;
    EXPECT_TRUE(std::equal(written.begin(), written.begin() + at, c.file.begin())) << "the header changed";
    EXPECT_TRUE(std::equal(written.begin() + end, written.end(), c.file.begin() + end)) << "the chunks changed";
    std::vector<uint8_t> sectors(written.begin() + at, written.begin() + end);
    if (c.prodosOrder) sectors = reordered(sectors, false);
    // Every sector holds what the machine's disk holds: those DOS did not
    // write are the file's own.
    EXPECT_TRUE(sectors == rig.live(0));
    EXPECT_NE(sectors, rig.master);
    const std::vector<std::string> names = tessan::test::dos33Names(sectors);
    EXPECT_NE(std::find(names.begin(), names.end(), "TESSAN"), names.end());
  }
}

// One question at a time about disks whose files another program changed:
// the other drive's waits for the answer, once however often it is found,
// and not at all once its disk has left the drive.
TEST(DiskDrives, EachDiskWhoseFileChangedIsAskedAboutInTurn) {
  Rig rig;
  REQUIRE_RIG(rig);
  std::vector<uint8_t> other = rig.master;
  other.back() ^= 0x5A;
  for (const bool ejected : {false, true}) {
    SCOPED_TRACE(ejected ? "drive 2 ejected meanwhile" : "drive 2 kept");
    const auto name = [&](int drive) { return "changed-" + std::to_string(ejected) + std::to_string(drive) + ".dsk"; };
    // Both out first: a file of this round may take the place on the file
    // system of one replaced in the last, still in the other drive.
    for (int drive = 0; drive < 2; ++drive) rig.drives->eject(drive);
    for (int drive = 0; drive < 2; ++drive) {
      rig.drives->insertFile(drive, rig.file(name(drive), rig.master));
      ASSERT_TRUE(rig.drives->hasDisk(drive)) << rig.drives->errorText;
      ASSERT_TRUE(rig.emulation.withMachine([drive](host::MachineHost& host) {
        const std::vector<uint8_t> sector(256, 0xA5);
        DiskImage* image = host.diskController()->getMutableDiskImage(drive);
        return image != nullptr && image->writeSectorData(17 * 4096, sector.data(), 256);
      }));
    }
    for (int drive = 0; drive < 2; ++drive) rig.file(name(drive), other);
    EXPECT_FALSE(rig.drives->writeBack(0));
    EXPECT_FALSE(rig.drives->writeBack(1));
    ASSERT_TRUE(rig.drives->outsideChangePending);
    EXPECT_EQ(rig.drives->outsideChangeDrive, 0);
    // The window opens the question; drive 2's disk is found changed again.
    rig.drives->outsideChangePending = false;
    rig.drives->outsideChangeAsking = true;
    rig.drives->askOutsideChange(1);
    if (ejected) rig.drives->eject(1);
    rig.drives->outsideChangeAnswered();
    EXPECT_EQ(rig.drives->outsideChangePending, !ejected);
    if (!ejected) {
      EXPECT_EQ(rig.drives->outsideChangeDrive, 1);
      rig.drives->outsideChangePending = false;
      rig.drives->outsideChangeAsking = true;
      rig.drives->outsideChangeAnswered();
      EXPECT_FALSE(rig.drives->outsideChangePending) << "asked twice";
    }
    EXPECT_FALSE(rig.drives->outsideChangeAsking);
  }
}

// The card's Lock is the machine's write-protect tab, not the WOZ file's
// mark: a disk locked after the guest saved goes back to its file with the
// file's INFO chunk as it was and its checksum right, so that the file goes
// in unlocked again and keeps taking the disk's changes.
TEST(DiskDrives, ALockOnTheCardNeverMarksTheWozFileWriteProtected) {
  Rig rig;
  REQUIRE_RIG(rig);
  auto original = tessan::test::readBytes(tessan::test::testdataPath("disks/dos33-master-woz2.woz"));
  if (!original) GTEST_SKIP() << "missing disks/dos33-master-woz2.woz";
  // The master's file is marked write-protected: this copy is not.
  (*original)[22] = 0;
  const uint32_t crc = wozCrc32(original->data() + 12, original->size() - 12);
  for (int i = 0; i < 4; ++i) (*original)[8 + i] = uint8_t(crc >> (8 * i));
  enum class Road { AtOnce, AtARest, NothingSaved };
  for (const Road road : {Road::AtOnce, Road::AtARest, Road::NothingSaved}) {
    SCOPED_TRACE(int(road));
    rig.drives->eject(0);
    const std::string path = rig.file("locked-" + std::to_string(int(road)) + ".woz", *original);
    rig.drives->insertFile(0, path);
    ASSERT_TRUE(rig.drives->hasDisk(0)) << rig.drives->errorText;
    ASSERT_FALSE(rig.drives->drives[0].locked);
    if (road != Road::NothingSaved) rig.guestSaves();
    rig.drives->setLocked(0, true);  // as the card's Lock button does
    if (road == Road::AtOnce) {
      EXPECT_TRUE(rig.drives->writeBack(0));
    } else {
      rig.update(10.0);
      rig.update(11.0);
    }
    const std::vector<uint8_t> file = *readFile(path);
    if (road == Road::NothingSaved) {
      rig.drives->setLocked(0, false);
      rig.update(12.0);
      EXPECT_EQ(*readFile(path), *original);
      continue;
    }
    ASSERT_NE(file, *original) << "the save never reached the file: " << rig.screen();
    EXPECT_FALSE(WozDiskImage::markedWriteProtected(file.data(), file.size()));
    WozDiskImage written;
    ASSERT_TRUE(written.load(file.data(), file.size(), "written.woz")) << "its checksum or chunks are wrong";
    EXPECT_FALSE(written.isWriteProtected());
    // The machine's disk stays locked meanwhile.
    EXPECT_TRUE(rig.drives->drives[0].locked);
    EXPECT_TRUE(rig.emulation.withMachine([](host::MachineHost& host) { return host.isDiskWriteProtected(0); }));
    rig.drives->eject(0);
    rig.drives->insertFile(0, path);
    EXPECT_FALSE(rig.drives->drives[0].locked) << "the lock went into the file";
  }
}

// A file that cannot be written does not lose the change: the disk stays
// unsaved, the message comes once and ejecting asks.
TEST(DiskDrives, AnUnwritableFileLeadsToTheSavePrompt) {
  Rig rig;
  REQUIRE_RIG(rig);
  const std::string path = rig.file("master.dsk", rig.master);
  rig.drives->insertFile(0, path);
  // The disk is full (the file helper's seam stops every write), whoever
  // runs the test.
  limitWritesForTesting(0);
  rig.guestSaves();
  rig.update(10.0);
  rig.update(11.0);
  EXPECT_TRUE(rig.drives->drives[0].writeFailed);
  EXPECT_EQ(rig.drives->errorText, "Could not write master.dsk back to " + path + ": the file system holding " +
                                     std::filesystem::path(path).parent_path().string() +
                                     " is full. Its changes stay in drive 1, and the program keeps trying to write "
                                     "them back.");
  rig.drives->errorPending = false;
  rig.update(12.0);
  rig.update(13.5);
  EXPECT_FALSE(rig.drives->errorPending);  // said once
  EXPECT_EQ(rig.drives->unsavedDisks(), std::vector<std::string>{"master.dsk"});
  rig.drives->requestEject(0);
  EXPECT_TRUE(rig.drives->hasDisk(0));
  EXPECT_TRUE(rig.drives->promptPending);
  EXPECT_STREQ(rig.drives->pending.fileName, "master.dsk");
  // Saved elsewhere, on a disk with room, the disk leaves the drive.
  limitWritesForTesting(std::nullopt);
  rig.savedTo = rig.tmp / "elsewhere.dsk";
  rig.drives->promptSave();
  EXPECT_FALSE(rig.drives->hasDisk(0));
  ASSERT_TRUE(fs::exists(rig.savedTo));
  EXPECT_NE(*readFile(rig.savedTo), rig.master);
  EXPECT_EQ(*readFile(path), rig.master);
}

// A write-back that failed on a full disk is tried again at the next idle
// moments, without a new message, and lands once there is room: no quit or
// eject is needed for the saves to reach the file. Tried on a real small
// file system that the disk's file fills.
TEST(DiskDrives, AFailedWriteBackIsTriedAgainOnceThereIsRoom) {
  Rig rig;
  REQUIRE_RIG(rig);
  const SmallFileSystem stick(rig.tmp / "stick", "320k");
  if (!stick.mounted) GTEST_SKIP() << "no file system can be mounted here: " << stick.why;
  const std::string path = rig.file("stick/work.dsk", rig.master);
  stick.fill("filler");
  rig.drives->insertFile(0, path);
  rig.guestSaves();
  rig.update(10.0);
  rig.update(11.0);
  const DiskDrives::Drive& d = rig.drives->drives[0];
  ASSERT_TRUE(d.writeFailed);
  EXPECT_NE(rig.drives->errorText.find("the program keeps trying"), std::string::npos) << rig.drives->errorText;
  rig.drives->errorPending = false;
  // Still no room: tried again, silently, and nothing is lost.
  for (double t = 11.5; t < 30.0; t += 0.5) rig.update(t);
  EXPECT_FALSE(rig.drives->errorPending);
  EXPECT_TRUE(d.writeFailed);
  EXPECT_EQ(*readFile(path), rig.master);
  fs::remove(stick.at + "/filler");
  // Written at the next try, with the machine running on.
  double t = 30.0;
  for (; t < 40.0 && d.writeFailed; t += 0.5) rig.update(t);
  EXPECT_FALSE(d.writeFailed);
  EXPECT_LE(t, 30.0 + DriveMedia::RETRY_SECONDS + 1.5);
  const auto written = readFile(path);
  ASSERT_TRUE(written);
  const auto names = catalogOf(*written);
  EXPECT_NE(std::find(names.begin(), names.end(), "TESSAN"), names.end());
  EXPECT_EQ(tessan::test::dos33Fault(*written), "");
  EXPECT_FALSE(rig.drives->errorPending);
  EXPECT_TRUE(rig.drives->unsavedDisks().empty());
  // The next save goes the usual way.
  rig.type("SAVE TESSAN2\r");
  rig.run(12'000'000);
  for (double u = t; u < t + 3.0; u += 0.5) rig.update(u);
  const auto again = catalogOf(*readFile(path));
  EXPECT_NE(std::find(again.begin(), again.end(), "TESSAN2"), again.end());
  EXPECT_EQ(tessan::test::dos33Fault(*readFile(path)), "");
}

// A stick unmounted while its disk is in a drive leaves its mount point, an
// empty folder of the file system around it: "Write It Back" does not write
// the disk there, where the stick would hide it once mounted again, and says
// why; the changes stay in the drive. The same for a disk opened through a
// link from elsewhere to its file on the stick: the file's folder counts.
TEST(DiskDrives, ADiskGoesBackOnlyToTheFileSystemItCameFrom) {
  for (const bool throughLink : {false, true}) {
    SCOPED_TRACE(throughLink ? "through a link" : "its own path");
    Rig rig;
    REQUIRE_RIG(rig);
    SmallFileSystem stick(rig.tmp / "stick", "512k");
    if (!stick.mounted) GTEST_SKIP() << "no file system can be mounted here: " << stick.why;
    std::string path = rig.file("stick/work.dsk", rig.master);
    if (throughLink) {
      fs::create_symlink(path, rig.tmp / "work.dsk");
      path = rig.tmp / "work.dsk";
    }
    rig.drives->insertFile(0, path);
    rig.guestSaves();
    stick.unmount();
    ASSERT_TRUE(fs::is_directory(stick.at));
    rig.update(10.0);
    rig.update(11.0);
    ASSERT_TRUE(rig.drives->outsideChangePending) << "the file is gone";
    rig.drives->errorText.clear();
    rig.drives->overwriteOutsideChange();
    EXPECT_TRUE(fs::is_empty(stick.at)) << "written under the mount point";
    EXPECT_EQ(rig.drives->errorText, "work.dsk cannot go back to its file: the volume it was read from is no longer "
                                     "mounted at " + stick.at + ". Its changes stay in drive 1, and the program keeps "
                                     "trying to write them back.");
    EXPECT_TRUE(rig.drives->drives[0].writeFailed);
    // Nor later, at the tries again, at quit or as the question is asked again.
    for (double t = 12.0; t < 30.0; t += 0.5) rig.update(t);
    EXPECT_EQ(rig.drives->unsavedDisks(), std::vector<std::string>{"work.dsk"});
    rig.drives->writeBackAll();
    EXPECT_TRUE(fs::is_empty(stick.at));
    rig.drives->requestEject(0);
    EXPECT_TRUE(rig.drives->promptPending);
    EXPECT_TRUE(rig.drives->hasDisk(0));
  }
}

// The session ends while DOS 3.3 is in the middle of a SAVE, its catalog
// half changed: the drive gets a moment of the machine's time to finish, and
// the file gets the whole disk, the new program in it.
TEST(DiskDrives, ASessionEndingMidSaveLetsTheSaveFinish) {
  Rig rig;
  REQUIRE_RIG(rig);
  ASSERT_EQ(tessan::test::dos33Fault(rig.master), "");
  const std::string path = rig.file("work.dsk", rig.master);
  rig.drives->insertFile(0, path);
  rig.guestSaves();
  rig.type("SAVE TESSAN2\r");
  // Caught where the disk as it stands would be a broken one.
  std::string damage;
  for (int i = 0; i < 400 && damage.empty(); ++i) {
    rig.run(10'000);
    if (rig.turning()) damage = tessan::test::dos33Fault(rig.live(0));
  }
  ASSERT_NE(damage, "") << "never caught in the middle of the SAVE";
  EXPECT_TRUE(rig.drives->finishWrites().empty());
  rig.drives->keepChangesBeforeLoad();
  const auto written = *readFile(path);
  EXPECT_EQ(tessan::test::dos33Fault(written), "");
  const auto names = catalogOf(written);
  EXPECT_NE(std::find(names.begin(), names.end(), "TESSAN2"), names.end());
  EXPECT_TRUE(rig.drives->unsavedDisks().empty());
}

// At the session's end only a drive writing to a disk with a file holds it
// up: one the machine only reads, one whose disk has no file, and one whose
// motor the machine has switched off and only runs on are let go at once or
// after a moment's settling, with nothing told. A paused machine is not run
// on: its drive's disk is told as caught writing.
TEST(DiskDrives, ASessionEndingWaitsOnlyForADriveWritingToAFile) {
  Rig rig;
  REQUIRE_RIG(rig);
  const std::string path = rig.file("work.dsk", rig.master);
  rig.drives->insertFile(0, path);
  rig.guestSaves();
  rig.update(10.0);
  rig.update(11.0);
  ASSERT_FALSE(rig.machineModified(0));
  ASSERT_FALSE(rig.turning());
  enum Drive { Reading, RunningOn, Paused, WithoutFile };
  for (const Drive drive : {Reading, RunningOn, Paused, WithoutFile}) {
    SCOPED_TRACE(drive);
    if (drive == WithoutFile) rig.drives->insertImage(0, "loose.dsk", rig.master, false, "");
    const double seconds = rig.emulation.withMachine([drive](host::MachineHost& host) {
      DiskController& disk = *host.diskController();
      if (drive != Reading) {
        const std::vector<uint8_t> sector(256, 0xA5);
        disk.getMutableDiskImage(0)->writeSectorData(4096 * 20, sector.data(), sector.size());
      }
      disk.handleSoftSwitch(0xA, false);
      disk.handleSoftSwitch(0x9, false);
      if (drive == RunningOn) disk.handleSoftSwitch(0x8, false);
      host.setPaused(drive == Paused);
      return double(host.machineTime()) / host.machineTimeHz();
    });
    ASSERT_TRUE(rig.turning());
    EXPECT_EQ(rig.machineModified(0), drive != Reading);
    EXPECT_EQ(rig.drives->finishWrites().size(), drive == Paused ? 1u : 0u);
    const double spent = rig.emulation.withMachine(
        [](host::MachineHost& host) { return double(host.machineTime()) / host.machineTimeHz(); }) - seconds;
    EXPECT_LE(spent, drive == RunningOn ? 0.5 : 0.05);
    rig.emulation.withMachine([](host::MachineHost& host) {
      host.setPaused(false);
      host.diskController()->stopMotor();
      return 0;
    });
  }
}

// A program that keeps writing past the moment the session is given (BSAVE
// eight times over, without a pause): the file keeps the disk as it was at
// the drive's last rest, whole, and the line about it says how long before
// that was and what the file lacks; the live disk, caught in the middle of a
// write, does not follow it over the file.
TEST(DiskDrives, ASessionEndingMidWriteLeavesTheDiskAsItLastRested) {
  Rig rig;
  REQUIRE_RIG(rig);
  const std::string path = rig.file("work.dsk", rig.master);
  rig.drives->insertFile(0, path);
  rig.guestSaves();
  rig.update(10.0);  // written back: the file holds TESSAN
  // Drive 2 holds a changed disk too, but stands still: it is left alone.
  const std::string other = rig.file("other.dsk", rig.master);
  rig.drives->insertFile(1, other);
  ASSERT_TRUE(rig.emulation.withMachine([](host::MachineHost& host) {
    const std::vector<uint8_t> sector(256, 0xA5);
    return host.diskController()->getMutableDiskImage(1)->writeSectorData(4096 * 20, sector.data(), sector.size());
  }));
  rig.type("NEW\r10 D$ = CHR$ (4)\r20 FOR I = 1 TO 8: PRINT D$\"BSAVE PICTURE,A$2000,L$2000\": NEXT\rSAVE WRITER\r");
  rig.run(12'000'000);
  rig.update(20.0);  // at rest with the writer saved: written back
  const auto machineTime = [&rig] {
    return rig.emulation.withMachine([](host::MachineHost& host) { return host.machineTime(); });
  };
  const uint64_t rested = machineTime();
  const auto before = catalogOf(*readFile(path));
  ASSERT_NE(std::find(before.begin(), before.end(), "WRITER"), before.end());
  rig.type("RUN\r");
  // The panel's frames go on meanwhile.
  for (int frame = 0; frame < 60; ++frame) {
    rig.run(50'000);
    rig.update(20.0 + frame / 60.0);
  }
  ASSERT_TRUE(rig.turning());
  const std::vector<std::string> leftOut = rig.drives->finishWrites();
  ASSERT_TRUE(rig.turning()) << "the program no longer writes";
  const double hz = rig.emulation.withMachine([](host::MachineHost& host) { return host.machineTimeHz(); });
  const long seconds = std::lround(double(machineTime() - rested) / hz);
  ASSERT_GT(seconds, 3);
  EXPECT_EQ(leftOut, std::vector<std::string>{"work.dsk in Drive 1 was being written to without a pause, so its file "
                                              "holds the disk as it was " + std::to_string(seconds) +
                                              " seconds before: what was written to it since is not in the file"});
  EXPECT_TRUE(rig.drives->fileBehind(0, 21.0));
  EXPECT_FALSE(rig.drives->fileBehind(1, 21.0));
  // The machine runs on under the quit question: the line follows its time.
  rig.run(2'500'000);
  ASSERT_TRUE(rig.turning());
  const long since = std::lround(double(machineTime() - rested) / hz);
  ASSERT_GT(since, seconds + 1);
  EXPECT_EQ(rig.drives->stillWriting(),
            std::vector<std::string>{"work.dsk in Drive 1 was being written to without a pause, so its file holds the "
                                     "disk as it was " + std::to_string(since) +
                                     " seconds before: what was written to it since is not in the file"});
  rig.drives->keepChangesBeforeLoad();
  rig.drives->writeBackAll();
  const auto written = *readFile(path);
  EXPECT_EQ(tessan::test::dos33Fault(written), "");
  const auto names = catalogOf(written);
  EXPECT_NE(std::find(names.begin(), names.end(), "WRITER"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "PICTURE"), names.end());
  EXPECT_TRUE(rig.drives->store.recent(0).size() <= 1) << "a copy kept of the half-written disk";
  EXPECT_TRUE(rig.drives->unsavedDisks().empty());
  // The session goes on after all (the quit was cancelled): once the program
  // ends and the drive rests, the disk goes back to its file as usual.
  for (int second = 0; second < 200 && rig.turning(); ++second) rig.run(1'000'000);
  ASSERT_FALSE(rig.turning()) << rig.emulation.withMachine([](host::MachineHost& h) { return h.screenText(); });
  rig.update(30.0);
  rig.update(31.0);
  const auto later = *readFile(path);
  EXPECT_EQ(tessan::test::dos33Fault(later), "");
  const auto all = catalogOf(later);
  EXPECT_NE(std::find(all.begin(), all.end(), "PICTURE"), all.end());
}

// A write-back failed (a full disk); room is made, and the session ends
// while the drive only reads, its disk marked unchanged since the failed
// write: the session's end writes it, as the retry would have.
TEST(DiskDrives, ASessionEndingWritesADiskWhoseWriteFailedThoughItsDriveReads) {
  Rig rig;
  REQUIRE_RIG(rig);
  const std::string path = rig.file("work.dsk", rig.master);
  rig.drives->insertFile(0, path);
  rig.guestSaves();
  limitWritesForTesting(0);
  rig.update(100.0);
  limitWritesForTesting(std::nullopt);
  ASSERT_TRUE(rig.drives->drives[0].writeFailed);
  ASSERT_EQ(*readFile(path), rig.master);
  ASSERT_FALSE(rig.machineModified(0));
  rig.emulation.withMachine([](host::MachineHost& host) {
    host.diskController()->handleSoftSwitch(0xA, false);
    host.diskController()->handleSoftSwitch(0x9, false);
    return 0;
  });
  ASSERT_TRUE(rig.turning());
  EXPECT_TRUE(rig.drives->finishWrites().empty());
  const auto names = catalogOf(*readFile(path));
  EXPECT_NE(std::find(names.begin(), names.end(), "TESSAN"), names.end());
  EXPECT_FALSE(rig.drives->drives[0].writeFailed);
}

// The session ends in the middle of a save, the saves before it written by
// the panel's writer alone, no pass having come since: the line about the
// disk tells how old the copy the writer put in the file is.
TEST(DiskDrives, ASessionEndingMidSaveTellsTheAgeOfWhatTheWriterWrote) {
  Rig rig;
  REQUIRE_RIG(rig);
  const std::string path = rig.workInDrive1();
  rig.drives->update(100.0);
  rig.startSaver(8);
  for (int chunk = 0; chunk < 60 * 120 && !(rig.savesDone() >= 3 && rig.writing()); ++chunk) rig.chunk();
  ASSERT_TRUE(rig.writing()) << rig.screen();
  waitForTheWriter(rig);
  ASSERT_NE(*readFile(path), rig.master);
  rig.emulation.withMachine([](host::MachineHost& host) {
    host.setPaused(true);
    return 0;
  });
  const std::vector<std::string> lines = rig.drives->finishWrites();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find("as it was when it went in"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(" before: "), std::string::npos) << lines[0];
}

// Written back, then written to again with the bytes it holds (a program
// writing a sector as it was): the file has them, and is not written again.
TEST(DiskDrives, ADiskWrittenAgainWithWhatItsFileHoldsIsNotWrittenAgain) {
  Rig rig;
  REQUIRE_RIG(rig);
  const std::string path = rig.workInDrive1();
  rig.guestSaves();
  rig.update(100.0);
  ASSERT_FALSE(rig.machineModified(0));
  const std::optional<FileStamp> written = fileStamp(path);
  ASSERT_TRUE(written);
  ASSERT_NE(*readFile(path), rig.master);
  const std::vector<uint8_t> disk = rig.live(0);
  ASSERT_TRUE(rig.emulation.withMachine([&disk](host::MachineHost& host) {
    return host.diskController()->getMutableDiskImage(0)->writeSectorData(17 * 4096, disk.data() + 17 * 4096, 256);
  }));
  ASSERT_TRUE(rig.machineModified(0));
  rig.run(1'000'000);
  rig.update(100.0 + DrivePanelCore::WRITE_BACK_SPACING);
  EXPECT_EQ(fileStamp(path), written);
  EXPECT_EQ(*readFile(path), disk);
}

// A write the full file system refused, tried again once there is room,
// and refused then for another reason: the file has become read-only, or
// another program changed it. The full file system is no longer the reason
// the session's end or the next start gives.
TEST(DiskDrives, TheReasonKeptForAnUnwrittenDiskIsItsLastRefusal) {
  const struct {
    const char* what;
    void (*meanwhile)(Rig& rig, const std::string& path, bool& locked);
  } cases[] = {
      {"read-only", [](Rig&, const std::string&, bool& locked) { locked = true; }},
      {"changed by another program",
       [](Rig& rig, const std::string& path, bool&) {
         std::vector<uint8_t> other = rig.master;
         other[0x11 * 4096 + 0x200] ^= 0x5A;
         ASSERT_TRUE(writeFile(path, other.data(), other.size()));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    REQUIRE_RIG(rig);
    const auto locked = std::make_shared<bool>(false);
    rig.drives->mayWrite = [locked](const std::string& path) {
      return *locked ? FileAccess::ReadOnlyFile : replaceAccess(path);
    };
    const std::string path = rig.workInDrive1();
    rig.guestSaves();
    // The disk's file system is full, the program's own folders have room.
    limitWritesForTesting(0, fs::path(path).parent_path().string());
    rig.update(100.0);
    limitWritesForTesting(std::nullopt);
    ASSERT_EQ(rig.drives->unwritten().size(), 1u);
    ASSERT_EQ(rig.drives->store.loadInserted(0)->writeError, ENOSPC);
    c.meanwhile(rig, path, *locked);
    rig.update(100.0 + DriveMedia::RETRY_SECONDS);
    EXPECT_TRUE(rig.drives->drives[0].writeFailed);
    EXPECT_TRUE(rig.drives->unwritten().empty()) << rig.drives->unwritten().front();
    EXPECT_EQ(rig.drives->heldBackLine(0), rig.drives->diskInPlace(0));
    ASSERT_TRUE(rig.drives->store.loadInserted(0));
    EXPECT_EQ(rig.drives->store.loadInserted(0)->writeError, 0);
  }
}

// A disk waits for a drive the program writes to; the drive's own disk is
// ejected meanwhile, DOS turning the motor on again to look for it: nothing
// is left to wait for, and the disk goes in at the next pass.
TEST(DiskDrives, ADiskWaitingForADriveWhoseDiskWasEjectedGoesIn) {
  Rig rig;
  REQUIRE_RIG(rig);
  const std::string work = rig.file("work.dsk", rig.master), other = rig.file("other.dsk", rig.master);
  rig.drives->insertFile(0, work);
  ASSERT_TRUE(rig.guestKeepsSaving()) << rig.screen();
  rig.drives->insertFile(0, other);
  ASSERT_TRUE(rig.drives->waitsFor(0));
  rig.drives->eject(0);
  ASSERT_FALSE(rig.drives->hasDisk(0));
  // DOS goes on with the save, its motor on, looking for the disk.
  for (int slice = 0; slice < 100 && !rig.motorOn(); ++slice) rig.run(1'000);
  ASSERT_TRUE(rig.motorOn());
  rig.update(100.0);
  EXPECT_FALSE(rig.drives->waitsFor(0));
  EXPECT_EQ(rig.drives->shownName(0), "other.dsk");
}

// Every way a changed disk without a file could leave the drive either keeps
// the change or asks first.
TEST(DiskDrives, AChangedDiskWithoutAFileIsNeverDroppedSilently) {
  Rig rig;
  REQUIRE_RIG(rig);
  const std::string other = rig.file("other.dsk", rig.master);
  enum Way { Eject, Replace, Quit, StateLoad };
  for (Way way : {Eject, Replace, Quit, StateLoad}) {
    SCOPED_TRACE(way);
    rig.drives->eject(0);
    rig.drives->insertImage(0, "Library.dsk", rig.master, true, "");
    rig.guestSaves();
    std::vector<uint8_t> changed;
    rig.emulation.withMachine([&](host::MachineHost& host) {
      size_t n = 0;
      const uint8_t* d = host.exportDiskAs(0, host.diskNativeFormat(0), &n);
      if (d != nullptr) changed.assign(d, d + n);
      return 0;
    });
    rig.drives->promptPending = false;
    rig.drives->pendingInsert = nullptr;
    switch (way) {
      case Eject:
        rig.drives->requestEject(0);
        EXPECT_TRUE(rig.drives->promptPending);
        EXPECT_FALSE(rig.drives->pendingInsert);
        EXPECT_EQ(rig.drives->shownName(0), "Library.dsk");
        rig.drives->promptCancel();
        EXPECT_TRUE(rig.machineModified(0));
        break;
      case Replace:
        rig.drives->insertFile(0, other);
        EXPECT_TRUE(rig.drives->promptPending);
        EXPECT_EQ(rig.drives->shownName(0), "Library.dsk");
        rig.drives->promptDontSave();  // the user's answer: the new disk goes in
        EXPECT_EQ(rig.drives->shownName(0), "other.dsk");
        break;
      case Quit:
        EXPECT_EQ(rig.drives->unsavedDisks(), std::vector<std::string>{"Library.dsk"});
        break;
      case StateLoad: {
        rig.drives->keepChangesBeforeLoad();
        const auto recent = rig.drives->store.recent(0);
        ASSERT_FALSE(recent.empty());
        EXPECT_EQ(recent.front().name, "Library.dsk");
        EXPECT_EQ(rig.drives->store.loadRecent(0, recent.front())->bytes, changed);
        break;
      }
    }
  }
}

// A state that brings back an older copy of a disk of the same name must not
// later be written over the newer file.
TEST(DiskDrives, ARestoredDiskGoesBackOnlyToAFileHoldingTheSameDisk) {
  Rig rig;
  REQUIRE_RIG(rig);
  const std::string path = rig.file("game.dsk", rig.master);
  rig.drives->insertFile(0, path);
  std::vector<uint8_t> state;
  rig.emulation.withMachine([&](host::MachineHost& host) {
    size_t n = 0;
    const uint8_t* d = host.exportState(&n);
    state.assign(d, d + n);
    return 0;
  });
  std::vector<uint8_t> newer = rig.master;
  newer[0x11000 + 0x30] ^= 0xFF;  // the user's own later change
  writeFile(path, newer.data(), newer.size());
  rig.drives->insertFile(0, path);
  ASSERT_TRUE(rig.emulation.withMachine([&](host::MachineHost& host) { return host.importState(state.data(), state.size()); }));
  rig.drives->syncWithMachine();
  EXPECT_EQ(rig.drives->shownName(0), "game.dsk");
  EXPECT_FALSE(rig.drives->drives[0].path);
  rig.guestSaves();
  EXPECT_TRUE(rig.machineModified(0));
  rig.drives->writeBackAll();
  EXPECT_EQ(*readFile(path), newer);
  // The same disk in the file keeps its path.
  rig.drives->eject(0);
  rig.drives->insertFile(0, path);
  rig.drives->syncWithMachine();
  EXPECT_TRUE(rig.drives->drives[0].path);
}

// A write that failed belongs to its disk: a state that puts another disk in
// the drive does not leave that one counted as unsaved.
TEST(DiskDrives, AFailedWriteStaysWithItsDisk) {
  Rig rig;
  REQUIRE_RIG(rig);
  rig.drives->insertImage(0, "Other.dsk", rig.master, true, "");
  const std::vector<uint8_t> state = rig.state();
  const std::string path = rig.file("master.dsk", rig.master);
  rig.drives->insertFile(0, path);
  limitWritesForTesting(0);  // a full disk
  rig.guestSaves();
  EXPECT_FALSE(rig.drives->writeBack(0));
  limitWritesForTesting(std::nullopt);
  ASSERT_TRUE(rig.drives->drives[0].writeFailed);
  rig.loadState(state);
  rig.drives->syncWithMachine();
  EXPECT_EQ(rig.drives->shownName(0), "Other.dsk");
  EXPECT_TRUE(rig.drives->unsavedDisks().empty());
  rig.drives->requestEject(0);
  EXPECT_FALSE(rig.drives->promptPending);
  EXPECT_FALSE(rig.drives->hasDisk(0));
}

TEST(DiskDrives, StartPutsBackWhatWasInsertedAndReportsWhatIsGone) {
  Rig rig;
  REQUIRE_RIG(rig);
  const std::string path = rig.file("a.dsk", rig.master);
  rig.drives->insertFile(0, path);
  rig.drives->insertImage(1, "Library.dsk", rig.master, true, "");
  rig.drives = std::make_unique<DiskDrives>(rig.emulation, rig.platform, rig.tmp / "Media");
  rig.drives->restore();
  EXPECT_EQ(rig.drives->shownName(0), "a.dsk");
  EXPECT_EQ(*rig.drives->drives[0].path, path);
  EXPECT_EQ(rig.drives->shownName(1), "Library.dsk");
  EXPECT_FALSE(rig.drives->drives[1].path);
  EXPECT_EQ(rig.drives->recentNames(1), std::vector<std::string>{"Library.dsk"});
  fs::remove(path);
  rig.drives = std::make_unique<DiskDrives>(rig.emulation, rig.platform, rig.tmp / "Media");
  rig.drives->restore();
  EXPECT_FALSE(rig.drives->hasDisk(0));
  EXPECT_EQ(rig.drives->errorText, "a.dsk is no longer at " + path + ", so it was not put back in drive 1.");
  // A blank disk is neither remembered nor listed.
  rig.drives->insertBlank(0);
  EXPECT_EQ(rig.drives->shownName(0), "Blank Disk.woz");
  EXPECT_FALSE(rig.drives->store.loadInserted(0));
  EXPECT_TRUE(rig.drives->recentNames(0).size() == 1);  // only a.dsk from before
}

// A disk locked after it went in comes back locked at the next start, and
// one unlocked again comes back unlocked, in the panel and in the machine;
// the other drive keeps its own.
TEST(DiskDrives, ALockGivenOrTakenAfterInsertionComesBackAtTheNextStart) {
  Rig rig;
  REQUIRE_RIG(rig);
  rig.drives->insertFile(0, rig.file("a.dsk", rig.master));
  rig.drives->insertFile(1, rig.file("b.dsk", rig.master));
  const auto locks = [&rig] {
    const auto machine = rig.emulation.withMachine([](host::MachineHost& host) {
      return std::vector<bool>{host.isDiskWriteProtected(0), host.isDiskWriteProtected(1)};
    });
    return std::vector<bool>{rig.drives->drives[0].locked && machine[0], rig.drives->drives[1].locked && machine[1]};
  };
  const auto restart = [&rig] {
    rig.drives = std::make_unique<DiskDrives>(rig.emulation, rig.platform, rig.tmp / "Media");
    rig.drives->restore();
    rig.update(1.0);
  };
  rig.update(1.0);
  ASSERT_EQ(locks(), (std::vector<bool>{false, false}));
  rig.drives->setLocked(0, true);  // as the card's Lock button does
  restart();
  ASSERT_EQ(rig.drives->shownName(0), "a.dsk");
  EXPECT_EQ(locks(), (std::vector<bool>{true, false}));
  rig.drives->setLocked(0, false);
  rig.drives->setLocked(1, true);
  restart();
  EXPECT_EQ(locks(), (std::vector<bool>{false, true}));
}

TEST(DiskDrives, OversizedFilesAreNotRead) {
  Rig rig;
  REQUIRE_RIG(rig);
  const std::string huge = rig.tmp / "huge.dsk";
  { std::ofstream(huge) << ""; }
  fs::resize_file(huge, 64ull * 1024 * 1024);
  rig.drives->insertFile(0, huge);
  EXPECT_FALSE(rig.drives->hasDisk(0));
  EXPECT_EQ(rig.drives->errorText, "Could not read " + huge + ": it is too large.");
}

// A refused file leaves the drive's disk in place and says why it was refused.
TEST(DiskDrives, RefusedImagesSayWhy) {
  Rig rig;
  REQUIRE_RIG(rig);
  WozDiskImage blank;
  blank.createBlank();
  size_t wozSize = 0;
  const uint8_t* wozBytes = blank.exportData(&wozSize);
  const std::vector<uint8_t> woz(wozBytes, wozBytes + wozSize);
  std::vector<uint8_t> badHeader = woz;
  badHeader[5] = 0x0D;
  std::vector<uint8_t> badCrc = woz;
  badCrc[8] = 0x78, badCrc[9] = 0x56, badCrc[10] = 0x34, badCrc[11] = 0x12;  // a checksum of other bytes
  std::vector<uint8_t> cut(woz.begin(), woz.begin() + 200);
  cut[8] = cut[9] = cut[10] = cut[11] = 0;  // no checksum to fail first
  // Every quarter track mapped to a track the file has no entry for.
  std::vector<uint8_t> lostMap = woz;
  ASSERT_EQ(std::string(lostMap.begin() + 80, lostMap.begin() + 84), "TMAP");
  for (size_t q = 88; q < 88 + 160; ++q)
    if (lostMap[q] != 0xFF) lostMap[q] = 0xFE;
  lostMap[8] = lostMap[9] = lostMap[10] = lostMap[11] = 0;
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string told;
  } cases[] = {
      {"empty.dsk", {}, "Could not load the disk image empty.dsk: the file is empty."},
      {"short.dsk", std::vector<uint8_t>(1000, 0),
       "Could not load the disk image short.dsk: a sector image holds 143,360 bytes (35 tracks of 16 sectors), and "
       "this file holds 1,000."},
      {"header.woz", badHeader, "Could not load the disk image header.woz: its WOZ header is damaged."},
      {"crc.woz", badCrc,
       "Could not load the disk image crc.woz: its bytes do not match the WOZ file's checksum, so the file is "
       "damaged."},
      {"cut.woz", cut, "Could not load the disk image cut.woz: the WOZ file is damaged or cut short."},
      {"map.woz", lostMap, "Could not load the disk image map.woz: the WOZ file is damaged or cut short."},
      {"notes.txt", std::vector<uint8_t>(5, 'x'),
       "Could not load the disk image notes.txt: it is not a kind of image a 5.25-inch drive takes (.dsk, .do, .po, "
       ".woz or .2mg)."},
      {"big.po", std::vector<uint8_t>(819200, 0),
       "big.po is a 3.5-inch disk, which a 5.25-inch drive cannot read. Only the Apple IIgs has 3.5-inch drives; on "
       "this machine a SmartPort device takes the image as a volume."},
  };
  rig.drives->insertFile(0, rig.file("master.dsk", rig.master));
  ASSERT_EQ(rig.drives->shownName(0), "master.dsk");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig.drives->errorPending = false;
    rig.drives->insertFile(0, rig.file(c.name, c.bytes));
    EXPECT_EQ(rig.drives->errorText, c.told);
    EXPECT_EQ(rig.drives->shownName(0), "master.dsk");
  }
  // Files refused together, before the message is shown, are all told.
  rig.drives->errorPending = false;
  rig.drives->insertFile(0, rig.tmp / "short.dsk");
  rig.drives->insertFile(1, rig.tmp / "cut.woz");
  EXPECT_EQ(rig.drives->errorText, cases[1].told + "\n\n" + cases[4].told);
}

// A drive left empty (by the guest, or by a switch of machine) shows no lock
// of the disk that was in it.
TEST(DiskDrives, AnEmptyDriveIsNotLocked) {
  Rig rig;
  REQUIRE_RIG(rig);
  rig.drives->insertFile(1, rig.file("master.dsk", rig.master));
  rig.emulation.withMachine([](host::MachineHost& host) {
    host.setDiskWriteProtected(1, true);
    return 0;
  });
  rig.update(1.0);
  ASSERT_TRUE(rig.drives->drives[1].locked);
  rig.emulation.withMachine([](host::MachineHost& host) {
    host.ejectDisk(1);
    return 0;
  });
  rig.update(2.0);
  EXPECT_FALSE(rig.drives->drives[1].locked);
}

TEST(DiskDrives, ThePlatterTurnsAndSlowsWhenTheMotorStops) {
  Rig rig;
  REQUIRE_RIG(rig);
  DiskDrives::Drive& d = rig.drives->drives[0];
  d.hasDisk = true;
  d.spinning = true;
  // No machine to read: the spin model runs on what it has.
  rig.emulation.withMachine([](host::MachineHost& host) { host.destroy(); });
  d.lastFrameTime = -1;
  d.lastTurning = 1.0;  // last seen turning
  rig.update(1.0);
  rig.update(1.1);
  EXPECT_DOUBLE_EQ(d.spin, 5.0);
  EXPECT_NEAR(d.angle, 0.5, 1e-9);
  d.spinning = false;
  d.lastTurning = 1.0;
  rig.update(1.45);
  EXPECT_NEAR(d.spin, 2.5, 1e-9);  // one half-life
  for (double t = 1.5; t < 5.0; t += 0.05) rig.update(t);
  EXPECT_EQ(d.spin, 0.0);

  // The motor on but the disk no longer turning (a stalled machine): the
  // platter turns on a moment, then slows as if the motor had stopped.
  d.spinning = true;
  d.spin = 5.0;
  d.lastTurning = 6.0;
  d.lastFrameTime = 6.0;
  rig.update(6.2);
  EXPECT_DOUBLE_EQ(d.spin, 5.0);
  rig.update(6.6);
  EXPECT_LT(d.spin, 5.0);
  for (double t = 6.65; t < 10.0; t += 0.05) rig.update(t);
  EXPECT_EQ(d.spin, 0.0);
}

// The panel describes the drive it shows to its inspector, and the inspector
// reads the track under the head from the machine's image.
TEST(DiskDrives, TheInspectorSeesTheTrackUnderTheHead) {
  Rig rig;
  REQUIRE_RIG(rig);
  rig.drives->insertFile(0, rig.file("Master.dsk", rig.master));
  rig.emulation.withMachine([](host::MachineHost& host) {
    host.reset();
    return 0;
  });
  rig.run(600'000);
  rig.drives->shown = true;
  rig.update(1.0);
  rig.surveyed(1.4);
  const InspectedDisk seen = rig.drives->inspected();
  EXPECT_TRUE(seen.hasDisk);
  EXPECT_EQ(seen.title, "Drive 1");
  EXPECT_EQ(seen.subtitle, "Master.dsk  \u00B7  35 tracks  \u00B7  16 sector  \u00B7  560 of 560 good");
  EXPECT_EQ(seen.status.rfind("PH ", 0), 0u) << seen.status;
  EXPECT_EQ(seen.headRing, rig.drives->drives[0].quarterTrack);
  ASSERT_NE(seen.overview, nullptr);
  EXPECT_EQ(rig.drives->inspector.shownRingNow(), seen.headRing);
  const TrackDetail& shown = rig.drives->inspector.shownDetail();
  EXPECT_TRUE(shown.present);
  EXPECT_EQ(shown.sectors.size(), 16u);

  // Another disk in its place between two frames: the track is read from
  // the new disk, not from an earlier copy of the old one.
  rig.emulation.withMachine([](host::MachineHost& host) { host.diskController()->insertBlankDisk(0); });
  rig.update(2.0);
  rig.update(2.6);
  EXPECT_TRUE(rig.drives->inspector.shownDetail().sectors.empty());

  rig.drives->eject(0);
  rig.update(3.0);
  EXPECT_FALSE(rig.drives->inspected().hasDisk);
  EXPECT_FALSE(rig.drives->inspector.shownDetail().present);
}

// The overview is built for a window on screen, again only when the disk's
// bits changed, and not again for the panel's own reading of the image.
TEST(DiskDrives, TheOverviewFollowsTheDiskWhileTheWindowIsShown) {
  Rig rig;
  REQUIRE_RIG(rig);
  rig.drives->insertFile(0, rig.file("Master.dsk", rig.master));
  const DiskDrives::Drive& d = rig.drives->drives[0];
  rig.update(1.0);
  EXPECT_FALSE(d.overview.has_value()) << "built for a hidden window";
  rig.drives->shown = true;
  rig.update(2.0);
  rig.surveyed(2.1);
  ASSERT_TRUE(d.overview.has_value());
  const int built = d.overviewVersion;
  for (double now = 3.0; now < 6.0; now += 0.25) rig.update(now);
  EXPECT_EQ(d.overviewVersion, built) << "rebuilt although nothing was written";

  rig.guestSaves();
  rig.drives->shown = false;
  rig.update(7.0);
  EXPECT_EQ(d.overviewVersion, built) << "rebuilt for a hidden window";
  rig.drives->shown = true;
  rig.update(8.0);
  rig.surveyed(8.1);
  EXPECT_EQ(d.overviewVersion, built + 1);
  rig.surveyed(9.0);
  EXPECT_EQ(d.overviewVersion, built + 1);
}

// The survey runs away from the interface: a frame never waits for it, the
// overview shown stays until the new one is done, and after the guest writes
// only the tracks it wrote are analysed again, giving the overview a whole
// survey of the disk gives.
TEST(DiskDrives, TheOverviewIsSurveyedAwayFromTheInterfaceTrackByTrack) {
  Rig rig;
  REQUIRE_RIG(rig);
  rig.drives->insertFile(0, rig.file("Master.dsk", rig.master));
  const DiskDrives::Drive& d = rig.drives->drives[0];
  rig.drives->shown = true;
  rig.drives->overviews.hold(true);
  rig.update(1.0);
  rig.update(1.1);
  EXPECT_TRUE(rig.drives->overviews.busy(0));
  EXPECT_FALSE(d.overview.has_value()) << "a frame waited for the survey";
  rig.drives->overviews.hold(false);
  rig.surveyed(1.2);
  ASSERT_TRUE(d.overview.has_value());
  EXPECT_EQ(d.surveyAnalysed, 35);
  const int first = d.overviewVersion;

  rig.guestSaves();
  rig.drives->overviews.hold(true);
  rig.update(2.0);
  rig.update(2.1);
  EXPECT_EQ(d.overviewVersion, first) << "the old overview stays meanwhile";
  ASSERT_TRUE(d.overview.has_value());
  rig.drives->overviews.hold(false);
  rig.surveyed(2.2);
  EXPECT_EQ(d.overviewVersion, first + 1);
  EXPECT_GE(d.surveyAnalysed, 1);
  EXPECT_LE(d.surveyAnalysed, 4) << "the catalogue, the VTOC and the file's own tracks at most";
  const std::vector<uint8_t> whole = rig.emulation.withMachine([](host::MachineHost& host) {
    std::unique_ptr<DiskImage> copy = host.diskController()->getDiskImage(0)->copy();
    return inspect::buildOverview(*copy, 720);
  });
  const std::optional<Overview> expected = parseOverview(whole);
  ASSERT_TRUE(expected.has_value());
  ASSERT_EQ(d.overview->tracks.size(), expected->tracks.size());
  for (size_t row = 0; row < expected->tracks.size(); ++row) {
    EXPECT_EQ(d.overview->tracks[row].kinds, expected->tracks[row].kinds) << row;
    EXPECT_EQ(d.overview->tracks[row].sectors, expected->tracks[row].sectors) << row;
  }
}

// When the machine can give the disk back in no format at all (here its
// drive was emptied behind the panel's back), neither an eject nor a
// replacement drops the change: the disk stays and the user is told why.
TEST(DiskDrives, AChangeNoFormatCanHoldKeepsTheDisk) {
  Rig rig;
  REQUIRE_RIG(rig);
  const std::string path = rig.file("master.dsk", rig.master);
  const std::string other = rig.file("other.dsk", rig.master);
  rig.drives->insertFile(0, path);
  limitWritesForTesting(0);  // a full disk: every write fails
  ASSERT_TRUE(rig.emulation.withMachine([](host::MachineHost& host) {
    const std::vector<uint8_t> sector(256, 0xA5);
    return host.diskController()->getMutableDiskImage(0)->writeSectorData(4096 * 20, sector.data(), sector.size());
  }));
  EXPECT_FALSE(rig.drives->writeBack(0));
  ASSERT_TRUE(rig.drives->drives[0].writeFailed);
  rig.emulation.withMachine([](host::MachineHost& host) {
    host.ejectDisk(0);
    return 0;
  });
  const std::string told = "The disk in drive 1 has changes that no disk format can hold, so it stays in the drive.";
  for (const bool replacing : {false, true}) {
    SCOPED_TRACE(replacing ? "replace" : "eject");
    rig.drives->errorText.clear();
    if (replacing)
      rig.drives->insertFile(0, other);
    else
      rig.drives->requestEject(0);
    EXPECT_EQ(rig.drives->shownName(0), "master.dsk");
    EXPECT_FALSE(rig.drives->promptPending);
    EXPECT_FALSE(rig.drives->pendingInsert);
    EXPECT_EQ(rig.drives->errorText, told);
  }
  EXPECT_EQ(rig.drives->unsavedDisks(), std::vector<std::string>{"master.dsk"});
  limitWritesForTesting(std::nullopt);
}
