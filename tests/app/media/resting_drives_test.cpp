// ctest-labels: real
// How DOS 3.3 and ProDOS drive the hardware, measured on the real systems:
// between the sectors or blocks of one command they leave a drive alone only
// a moment, far below DrivePanelCore::REST_SECONDS, and a drive they leave
// alone that long holds a whole disk. A change of the rest, or of the
// machine's count of how long a drive is left alone, shows here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/media/drive_panel_core.h"
#include "core/disk/disk_controller.h"
#include "core/disk/smartport_card.h"
#include "core/disk/sony_drive.h"
#include "core/machine_profile.h"
#include "host/machine_host.h"
#include "support/dos33_soundness.h"
#include "support/prodos_soundness.h"
#include "support/testdata.h"

namespace {

using k7m::MachineId;
using k7m::host::MachineHost;
using k7m::native::DrivePanelCore;

enum class Drive { FiveInch, ThreeAndAHalf, SmartPort };

struct System {
  const char* name;
  MachineId machine;
  Drive drive;
  bool prodos;
};

void PrintTo(const System& system, std::ostream* out) { *out << system.name; }

bool runUntil(MachineHost& host, const std::string& text, int seconds) {
  std::vector<float> audio(1600);
  for (int chunk = 0; chunk < 60 * seconds; ++chunk) {
    host.generateStereoAudioSamples(audio.data(), 800);
    if (chunk % 15 == 0 && host.screenText().find(text) != std::string::npos) return true;
  }
  return host.screenText().find(text) != std::string::npos;
}

void press(MachineHost& host, int code) {
  std::vector<float> audio(1600);
  host.handleRawKeyDown(code, false, false, false, false, false, 0);
  for (int chunk = 0; chunk < 6; ++chunk) host.generateStereoAudioSamples(audio.data(), 800);
  host.handleRawKeyUp(code, false, false, false, false, 0);
  for (int chunk = 0; chunk < 6; ++chunk) host.generateStereoAudioSamples(audio.data(), 800);
}

// Every kind of write a program makes, each command marked at $300 with its
// own number while it runs, and a pause of `pause` empty loops after each:
// BSAVE, SAVE, a text file written line by line (OPEN, WRITE, the lines at
// the program's pace, CLOSE), APPEND and DELETE. $301 goes to $A5 at the end.
std::string program(int pause) {
  return "NEW\rPOKE 768,0:POKE 769,0\r"
         "10 D$=CHR$(4):P=" + std::to_string(pause) + "\r"
         "20 FOR I=1 TO 3\r"
         "30 POKE 768,1:PRINT D$\"BSAVE F\"I\",A$2000,L$1000\":POKE 768,0:GOSUB 900\r"
         "40 POKE 768,2:PRINT D$\"SAVE P\":POKE 768,0:GOSUB 900\r"
         "50 POKE 768,3:PRINT D$\"OPEN T\":POKE 768,4:PRINT D$\"WRITE T\":POKE 768,0\r"
         "60 FOR L=1 TO 30:PRINT \"LINE \";L;\" OF THE TEXT FILE\":NEXT\r"
         "70 POKE 768,5:PRINT D$\"CLOSE T\":POKE 768,0:GOSUB 900\r"
         "80 POKE 768,6:PRINT D$\"APPEND T\":POKE 768,7:PRINT D$\"WRITE T\":POKE 768,0:PRINT \"MORE\":"
         "POKE 768,8:PRINT D$\"CLOSE T\":POKE 768,0:GOSUB 900\r"
         "90 POKE 768,9:PRINT D$\"DELETE F\"I:POKE 768,0:GOSUB 900\r"
         "100 NEXT:POKE 769,165:END\r"
         "900 FOR D=1 TO P:NEXT:RETURN\r"
         "RUN\r";
}

class RestingDrives : public ::testing::TestWithParam<System> {};

// The longest time the guest leaves the drive alone between two writes of
// one command stays under a third of the rest; every pause of the program
// after a command that wrote is a rest; and the disk taken at each rest is
// whole, by the independent checkers.
TEST_P(RestingDrives, ACommandLeavesItsDriveAloneOnlyAMomentAndEachRestHoldsAWholeDisk) {
  const System& system = GetParam();
  if (!k7m::isMachineRunnable(system.machine)) GTEST_SKIP() << "missing firmware for " << system.name;
  const auto master = tessan::test::readBytes(tessan::test::testdataPath("disks/dos33-system-master.dsk"));
  const auto prodos = tessan::test::readBytes(tessan::test::testdataPath("disks/prodos-2.4.3.po"));
  const auto blank = tessan::test::readBytes(tessan::test::testdataPath("disks/blank-800k.po"));
  if (!master || !prodos || !blank) GTEST_SKIP() << "missing test disks in " << tessan::test::testdataDir();

  MachineHost host;
  ASSERT_TRUE(host.setMachine(system.machine));
  const bool iigs = system.machine == MachineId::AppleIIgs;
  // The drive the program writes to, and the unit number the machine gives it.
  const int drive = system.drive == Drive::SmartPort ? 1 : 0;
  switch (system.drive) {
    case Drive::FiveInch:
      ASSERT_TRUE(host.insertDisk(0, system.prodos ? prodos->data() : master->data(),
                                  system.prodos ? prodos->size() : master->size(),
                                  system.prodos ? "prodos.po" : "master.dsk"));
      break;
    case Drive::ThreeAndAHalf:
      ASSERT_TRUE(host.insert35Disk(0, blank->data(), blank->size(), "blank.po"));
      ASSERT_TRUE(host.insertDisk(0, prodos->data(), prodos->size(), "prodos.po"));
      break;
    case Drive::SmartPort:
      if (!iigs) {
        ASSERT_TRUE(host.setSlotCard(7, "smartport"));
      }
      ASSERT_TRUE(host.insertBlockImage(0, prodos->data(), prodos->size(), "prodos.hdv"));
      ASSERT_TRUE(host.insertBlockImage(1, blank->data(), blank->size(), "blank.hdv"));
      break;
  }
  host.reset();
  if (system.prodos) {
    ASSERT_TRUE(runUntil(host, "BITSY  BYE", 60)) << host.screenText();
    runUntil(host, "the selector has read the volume", 1);
    for (int i = 0; i < 3; ++i) press(host, 40);  // down to BASIC.SYSTEM
    press(host, 13);
  }
  ASSERT_TRUE(runUntil(host, "\n]", 40)) << host.screenText();
  if (system.drive != Drive::FiveInch) {
    host.pasteText("PREFIX /BLANK800\r");
    runUntil(host, "the prefix is set", 2);
  }
  // About half a second of the guest's time, whatever its processor's speed.
  host.pasteText(program(iigs ? 1400 : 500).c_str());

  int writes = 0;
  if (system.drive == Drive::SmartPort)
    host.smartPort()->transferCallback = [&writes, drive](uint8_t kind, int unit, uint32_t, uint32_t) {
      if (unit == drive && kind == k7m::SmartPortCard::TRANSFER_WRITE) ++writes;
    };
  const auto written = [&]() -> uint64_t {
    switch (system.drive) {
      case Drive::FiveInch:
        return host.diskController()->changeCounts[drive];
      case Drive::ThreeAndAHalf:
        return host.sonyDrive(drive)->changeCount;
      case Drive::SmartPort:
        break;
    }
    return uint64_t(writes);
  };
  const auto quiet = [&] {
    switch (system.drive) {
      case Drive::FiveInch:
        return host.diskQuietTime(drive);
      case Drive::ThreeAndAHalf:
        return host.disk35QuietTime(drive);
      case Drive::SmartPort:
        break;
    }
    return host.blockImageQuietTime(drive);
  };
  const auto fault = [&]() -> std::string {
    size_t size = 0;
    const uint8_t* data = nullptr;
    switch (system.drive) {
      case Drive::FiveInch:
        data = host.exportDiskAs(drive, system.prodos ? k7m::DiskSaveFormat::ProDosOrder : k7m::DiskSaveFormat::DosOrder,
                                 &size);
        break;
      case Drive::ThreeAndAHalf:
        data = host.export35Disk(drive, &size);
        break;
      case Drive::SmartPort:
        data = host.exportBlockImage(drive, &size);
        break;
    }
    const std::vector<uint8_t> image(data, data + size);
    return system.prodos ? tessan::test::prodosFault(tessan::test::prodosBlocks(image))
                         : tessan::test::dos33Fault(image);
  };

  const double rest = DrivePanelCore::REST_SECONDS * host.quietTimeHz();
  uint64_t lastCount = written(), longestWithin = 0, longestSinceWrite = 0;
  int markerAtWrite = 0, rests = 0, commandsWriting = 0;
  bool changedSinceRest = false;
  for (int slice = 0; slice < 1'500'000 && host.peek(769) != 165; ++slice) {
    host.runCycles(200);
    const uint64_t alone = quiet();
    const int marker = host.peek(768);
    longestSinceWrite = std::max(longestSinceWrite, alone);
    if (const uint64_t count = written(); count != lastCount) {
      lastCount = count;
      if (marker != 0 && marker == markerAtWrite) longestWithin = std::max(longestWithin, longestSinceWrite);
      if (marker != markerAtWrite) ++commandsWriting;
      markerAtWrite = marker;
      longestSinceWrite = 0;
      changedSinceRest = true;
    }
    if (changedSinceRest && double(alone) >= rest) {
      changedSinceRest = false;
      ++rests;
      ASSERT_EQ(fault(), "") << "at rest " << rests << ", marker " << marker;
    }
  }
  ASSERT_EQ(host.peek(769), 165) << host.screenText();
  EXPECT_EQ(host.screenText().find("ERR"), std::string::npos) << host.screenText();
  std::printf("%s: longest a command leaves its drive alone between two writes %.4f s; %d rests\n", system.name,
              double(longestWithin) / host.quietTimeHz(), rests);
  EXPECT_GT(commandsWriting, 12);
  EXPECT_LT(double(longestWithin) * 3, rest);
  // BSAVE, SAVE, CLOSE, the APPEND and DELETE each time round, each followed
  // by a rest.
  EXPECT_GE(rests, 15);
}

INSTANTIATE_TEST_SUITE_P(
    Systems, RestingDrives,
    ::testing::Values(System{"Dos33OnTheIIe", MachineId::AppleIIe, Drive::FiveInch, false},
                      System{"ProDosOnTheIIe", MachineId::AppleIIe, Drive::FiveInch, true},
                      System{"ProDosOnTheIIgs35", MachineId::AppleIIgs, Drive::ThreeAndAHalf, true},
                      System{"ProDosOnASmartPortCard", MachineId::AppleIIe, Drive::SmartPort, true},
                      System{"ProDosOnTheIIgsSmartPort", MachineId::AppleIIgs, Drive::SmartPort, true}),
    [](const ::testing::TestParamInfo<System>& info) { return std::string(info.param.name); });

}  // namespace
