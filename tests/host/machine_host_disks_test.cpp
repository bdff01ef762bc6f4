// ctest-labels: real
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/disk/dos33.h"
#include "core/disk/prodos.h"
#include "core/machine_profile.h"
#include "host/machine_host.h"
#include "support/testdata.h"

// DOS 3.3 and ProDOS boot from sector images in the 5.25-inch drive of
// every model, and the files they save are on the disk the drive gives back.

namespace {

using k7m::MachineId;
using k7m::host::MachineHost;

// Runs the machine until the screen shows `text`, for at most `seconds` of
// the machine's time.
bool runUntil(MachineHost& host, const std::string& text, int seconds) {
  // 800 stereo frames need 1600 floats. The loop counts 60 such chunks to a second, which is 48000
  // frames, so the limit follows the machine's time and not the wall clock.
  std::vector<float> audio(1600);
  for (int chunk = 0; chunk < 60 * seconds; ++chunk) {
    host.generateStereoAudioSamples(audio.data(), 800);
    // The screen is read only every 15th chunk, a quarter of a second apart.
    if (chunk % 15 == 0 && host.screenText().find(text) != std::string::npos) return true;
  }
  // The last look inside the loop comes 15 chunks before the end, so text that appears after it is
  // caught here.
  return host.screenText().find(text) != std::string::npos;
}

// A key held for a tenth of a second and let go.
void press(MachineHost& host, int code) {
  std::vector<float> audio(1600);
  host.handleRawKeyDown(code, false, false, false, false, false, 0);
  // Six chunks of 800 frames make the tenth of a second. The same time after the release keeps
  // repeated presses of one key apart.
  for (int chunk = 0; chunk < 6; ++chunk) host.generateStereoAudioSamples(audio.data(), 800);
  host.handleRawKeyUp(code, false, false, false, false, 0);
  for (int chunk = 0; chunk < 6; ++chunk) host.generateStereoAudioSamples(audio.data(), 800);
}

// A program typed in, saved, forgotten and loaded back: its listing shows
// it came back from the disk (LIST puts two spaces after the number).
bool savesAndLoadsBack(MachineHost& host) {
  // NEW empties the program memory, so LIST can only show what LOAD brought back. The typed line
  // has one space after the 10, so its echo doesn't match the text searched for.
  host.pasteText("10 PRINT 42\rSAVE WRITTEN\rNEW\rLOAD WRITTEN\rLIST\r");
  return runUntil(host, "10  PRINT 42", 30) && host.screenText().find("ERROR") == std::string::npos;
}

std::vector<uint8_t> exported(MachineHost& host, k7m::DiskSaveFormat format) {
  // A null result becomes an empty vector, which then fails the caller's size check before any
  // catalog is read.
  size_t size = 0;
  const uint8_t* bytes = host.exportDiskAs(0, format, &size);
  return bytes ? std::vector<uint8_t>(bytes, bytes + size) : std::vector<uint8_t>{};
}

struct Model {
  MachineId id;
  const char* name;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Model.
void PrintTo(const Model& model, std::ostream* out) { *out << model.name; }

// GoogleTest builds a new fixture for each test and model, so no disk or machine state carries
// over from one to the next.
class SectorImageSystems : public ::testing::TestWithParam<Model> {
 protected:
  void SetUp() override {
    if (!k7m::isMachineRunnable(GetParam().id)) GTEST_SKIP() << "missing firmware for the " << GetParam().name;
    ASSERT_TRUE(host.setMachine(GetParam().id));
  }
  // The tests dereference the result unchecked, so each first names the same path in
  // TESSAN_REQUIRE_FILE.
  std::optional<std::vector<uint8_t>> disk(const char* name) {
    return tessan::test::readBytes(tessan::test::testdataPath(std::string("disks/") + name));
  }
  MachineHost host;
};

TEST_P(SectorImageSystems, Dos33BootsAndSavesAProgram) {
  TESSAN_REQUIRE_FILE(tessan::test::testdataPath("disks/dos33-system-master.dsk"));
  const auto master = disk("dos33-system-master.dsk");
  ASSERT_TRUE(host.insertDisk(0, master->data(), master->size(), "master.dsk"));
  host.reset();
  ASSERT_TRUE(runUntil(host, "DOS VERSION 3.3", 40)) << host.screenText();
  // A bracket at the start of a line is the BASIC prompt. The typing must wait for it.
  ASSERT_TRUE(runUntil(host, "\n]", 20)) << host.screenText();
  ASSERT_TRUE(savesAndLoadsBack(host)) << host.screenText();

  const std::vector<uint8_t> image = exported(host, k7m::DiskSaveFormat::DosOrder);
  ASSERT_EQ(image.size(), k7m::DiskImage::SECTOR_IMAGE_SIZE);
  // The array length and the limit passed to readCatalog have to agree.
  k7m::DOS33CatalogEntry entries[105];
  const int count = k7m::DOS33::readCatalog(image.data(), image.size(), entries, 105);
  bool found = false;
  for (int i = 0; i < count; ++i) found = found || std::string(entries[i].name) == "WRITTEN";
  EXPECT_TRUE(found) << "the catalog on the disk names the saved program";
}

TEST_P(SectorImageSystems, ProDosBootsAndSavesAProgram) {
  TESSAN_REQUIRE_FILE(tessan::test::testdataPath("disks/prodos-2.4.3.po"));
  const auto volume = disk("prodos-2.4.3.po");
  ASSERT_TRUE(host.insertDisk(0, volume->data(), volume->size(), "prodos.po"));
  host.reset();
  ASSERT_TRUE(runUntil(host, "BITSY  BYE", 60)) << host.screenText();
  // This text isn't expected on the screen: the call serves as a delay of one second, and its
  // result is dropped.
  runUntil(host, "the selector has read the volume", 1);
  for (int i = 0; i < 3; ++i) press(host, 40);  // down to BASIC.SYSTEM
  press(host, 13);
  ASSERT_TRUE(runUntil(host, "\n]", 30)) << host.screenText();
  ASSERT_TRUE(savesAndLoadsBack(host)) << host.screenText();

  const std::vector<uint8_t> image = exported(host, k7m::DiskSaveFormat::ProDosOrder);
  ASSERT_EQ(image.size(), k7m::DiskImage::SECTOR_IMAGE_SIZE);
  std::vector<k7m::ProDOSCatalogEntry> entries(64);
  const int count = k7m::ProDOS::readCatalog(image.data(), image.size(), entries.data(), int(entries.size()));
  bool found = false;
  for (int i = 0; i < count; ++i) found = found || std::string(entries[i].name) == "WRITTEN";
  EXPECT_TRUE(found) << "the volume directory on the disk names the saved program";
}

// The names become part of the test names, where GoogleTest takes only letters, digits and
// underscores, hence IIPlus without a sign. They must also be unique.
INSTANTIATE_TEST_SUITE_P(Models, SectorImageSystems,
                         ::testing::Values(Model{MachineId::AppleIIPlus, "IIPlus"}, Model{MachineId::AppleIIe, "IIe"},
                                           Model{MachineId::AppleIIc, "IIc"}, Model{MachineId::AppleIIgs, "IIgs"}),
                         [](const ::testing::TestParamInfo<Model>& info) { return std::string(info.param.name); });

}  // namespace
