// ctest-labels: real
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "app/basic/basic_tokenizer.h"
#include "app/develop/boot_volume.h"
#include "core/disk/prodos.h"
#include "core/machine_profile.h"
#include "host/machine_host.h"
#include "support/testdata.h"

using namespace k7m::native::dev;
using k7m::ProDOS;
using k7m::ProDOSCatalogEntry;

namespace {

// The resources folder lies beside the test data folder, not in it.
std::filesystem::path systemDiskPath() {
  return tessan::test::testdataDir().parent_path() / "resources" / "disks" / "ProDOS 2.4.3.po";
}

// Gives an empty image when the file cannot be read, so the tests require the file first.
std::vector<uint8_t> systemDisk() {
  auto bytes = tessan::test::readBytes(systemDiskPath());
  return bytes ? *bytes : std::vector<uint8_t>{};
}

// Block 2 is where a ProDOS volume directory starts. A negative count from a failed read becomes
// an empty list, and 64 slots are more than the 51 files such a directory can hold.
std::vector<ProDOSCatalogEntry> rootOf(const std::vector<uint8_t>& image) {
  std::vector<ProDOSCatalogEntry> entries(64);
  const int count = ProDOS::readDirectory(image.data(), image.size(), 2, "", entries.data(), 64);
  entries.resize(size_t(std::max(count, 0)));
  return entries;
}

// The buffer is sized from the entry's eof, so a short read leaves zeros at the end and shows up
// in the comparison.
std::vector<uint8_t> fileOf(const std::vector<uint8_t>& image, const ProDOSCatalogEntry& entry) {
  std::vector<uint8_t> data(entry.eof);
  ProDOS::readFile(image.data(), image.size(), &entry, data.data(), int(data.size()));
  return data;
}

// The bitmap starts at block 6, with the highest bit first and a set bit meaning free. Block 279
// is bit 0x01 of byte 34. Larger bitmaps go on in the following blocks, so the same sum reaches
// them.
bool blockFree(const std::vector<uint8_t>& image, int block) {
  return (image[6 * 512 + size_t(block / 8)] & (0x80 >> (block % 8))) != 0;
}

// Prints a line through the monitor's COUT and waits there.
Program greeter(uint8_t fileType = 0x06, uint16_t load = 0x0803) {
  Program program;
  program.load = load;
  program.entry = load;
  program.fileType = fileType;
  program.auxType = fileType == 0xFF ? 0 : load;
  const std::string text = "TESSAN BOOT OK";
  // Offsets into the code below: the final JMP is at byte 13 and the text follows it at byte 16.
  // Loaded at $0803, they are $0810 and $0813. Both must change with the length of the code.
  const uint16_t done = uint16_t(load + 13);
  const uint16_t message = uint16_t(load + 16);
  // LDX #0; loop: LDA message,X; BEQ done; JSR COUT; INX; BNE loop; done: JMP done
  std::vector<uint8_t>& code = program.bytes;
  code = {0xA2, 0x00, 0xBD, uint8_t(message), uint8_t(message >> 8), 0xF0, 0x06, 0x20, 0xED, 0xFD, 0xE8, 0xD0, 0xF5,
          0x4C, uint8_t(done), uint8_t(done >> 8)};
  // COUT expects characters with the high bit set. The zero after the return is what BEQ ends the
  // loop on.
  for (char c : text) code.push_back(uint8_t(c | 0x80));
  code.push_back(0x8D);
  code.push_back(0x00);
  return program;
}

}  // namespace

TEST(BootVolume, BinProgramWithBasicSystemAndStartup) {
  TESSAN_REQUIRE_FILE(systemDiskPath());
  Program program;
  program.bytes.assign(2000, 0xEA);
  program.load = 0x0803;
  program.entry = 0x0803;
  program.fileType = 0x06;
  program.auxType = 0x1234;  // the volume stores the load address instead
  std::string error;
  const auto volume = makeBootVolume(systemDisk(), program, "GAME", 280, error);
  ASSERT_TRUE(volume) << error;
  ASSERT_EQ(volume->size(), 143360u);
  // Byte 4 of block 2 (1024 + 4) holds the storage type F of a volume header and the name length
  // 6. The block count is at 1065, low byte first.
  EXPECT_EQ((*volume)[1028], 0xF6);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(volume->data() + 1029), 6), "TESSAN");
  EXPECT_EQ((*volume)[1065] | (*volume)[1066] << 8, 280);
  // The two boot blocks come unchanged from the system disk.
  EXPECT_TRUE(std::equal(volume->begin(), volume->begin() + 1024, systemDisk().begin()));

  const auto root = rootOf(*volume);
  ASSERT_EQ(root.size(), 4u);
  EXPECT_STREQ(root[0].name, "PRODOS");
  EXPECT_STREQ(root[1].name, "BASIC.SYSTEM");
  EXPECT_STREQ(root[2].name, "STARTUP");
  EXPECT_STREQ(root[3].name, "GAME");
  EXPECT_EQ(root[3].fileType, 0x06);
  EXPECT_EQ(root[3].auxType, 0x0803);
  EXPECT_EQ(fileOf(*volume, root[3]), program.bytes);
  EXPECT_EQ(root[2].fileType, 0xFC);
  EXPECT_EQ(root[2].auxType, 0x0801);
  // STARTUP is a tokenized BASIC program that prints Ctrl-D and "-GAME", the BASIC.SYSTEM command
  // that runs the file.
  EXPECT_EQ(fileOf(*volume, root[2]), k7m::tokenizeBasicProgram("10 PRINT CHR$(4);\"-GAME\"\n", 0x0801).bytes);
  // The real BASIC.SYSTEM takes a startup path: it now names the program.
  const auto basic = fileOf(*volume, root[1]);
  ASSERT_GT(basic.size(), 12u);
  // The path is stored as a length byte followed by the characters.
  EXPECT_EQ(basic[6], 4);
  EXPECT_EQ(std::string(basic.begin() + 7, basic.begin() + 11), "GAME");
  // The directory ends at block 5 and the bitmap takes block 6; block 279 is the volume's last.
  EXPECT_FALSE(blockFree(*volume, 5));
  EXPECT_FALSE(blockFree(*volume, 6));
  EXPECT_TRUE(blockFree(*volume, 279));
}

TEST(BootVolume, SystemProgramsSizesAndRefusals) {
  TESSAN_REQUIRE_FILE(systemDiskPath());
  const std::vector<uint8_t> disk = systemDisk();
  std::string error;
  Program system;
  system.bytes.assign(300, 0x60);
  system.fileType = 0xFF;
  system.auxType = 0;
  // ProDOS names have at most 15 characters, so a long name is cut to 8 to leave room for the 7 of
  // ".SYSTEM". A name that already ends that way is kept.
  const std::pair<const char*, const char*> names[] = {
      {"GAME", "GAME.SYSTEM"}, {"LONGPROGRAMNAME", "LONGPROG.SYSTEM"}, {"GAME.SYSTEM", "GAME.SYSTEM"}};
  for (const auto& [name, expected] : names) {
    const auto volume = makeBootVolume(disk, system, name, 280, error);
    ASSERT_TRUE(volume) << error;
    const auto root = rootOf(*volume);
    // A system program is started by ProDOS itself, so the volume holds only PRODOS and the
    // program.
    ASSERT_EQ(root.size(), 2u) << name;
    EXPECT_STREQ(root[1].name, expected);
    EXPECT_EQ(root[1].fileType, 0xFF);
    // The program's auxType of 0 is not copied: system files are stored with $2000, the address
    // they load at.
    EXPECT_EQ(root[1].auxType, 0x2000);
  }

  // Bitmaps: one block for a SmartPort volume, sixteen for the largest.
  auto big = makeBootVolume(disk, system, "GAME", 1600, error);
  ASSERT_TRUE(big) << error;
  EXPECT_FALSE(blockFree(*big, 6));
  EXPECT_TRUE(blockFree(*big, 1599));
  auto largest = makeBootVolume(disk, system, "GAME", 65535, error);
  ASSERT_TRUE(largest) << error;
  // 65535 bits at 4096 to a block need 16 blocks, 6 to 21.
  EXPECT_FALSE(blockFree(*largest, 21));
  EXPECT_TRUE(blockFree(*largest, 65534));

  // 279 and 65536 lie just outside the accepted sizes; 280 and 65535 are accepted above.
  EXPECT_FALSE(makeBootVolume(disk, system, "GAME", 279, error));
  EXPECT_EQ(error, "The volume's size is not one ProDOS can have.");
  EXPECT_FALSE(makeBootVolume(disk, system, "GAME", 65536, error));
  EXPECT_EQ(error, "The volume's size is not one ProDOS can have.");
  EXPECT_FALSE(makeBootVolume(std::vector<uint8_t>(143360, 0), system, "GAME", 280, error));
  EXPECT_EQ(error, "The system disk is not a ProDOS volume.");

  // A program may not take a name the volume needs for itself.
  Program bin = system;
  bin.fileType = 0x06;
  bin.load = 0x2000;
  for (const char* name : {"STARTUP", "PRODOS", "BASIC.SYSTEM"}) {
    EXPECT_FALSE(makeBootVolume(disk, bin, name, 280, error)) << name;
    EXPECT_NE(error.find(std::string("the name ") + name), std::string::npos) << error;
  }
  // This name already ends in ".SYSTEM", so it stays as it is and clashes for a system program
  // too.
  EXPECT_FALSE(makeBootVolume(disk, system, "BASIC.SYSTEM", 280, error));

  // A system disk without BASIC.SYSTEM still serves a system program.
  const auto bare = makeBootVolume(disk, system, "GAME", 280, error);
  ASSERT_TRUE(bare);
  EXPECT_TRUE(makeBootVolume(*bare, system, "OTHER", 280, error)) << error;
  // The same bare disk cannot serve a BIN program, which needs BASIC.SYSTEM to start it.
  EXPECT_FALSE(makeBootVolume(*bare, bin, "GAME", 280, error));
  EXPECT_EQ(error, "The system disk has no BASIC.SYSTEM to run a BIN program with.");
  // A volume too small for the program says which file did not fit.
  Program huge = bin;
  // 150000 bytes are more than the whole volume of 143360.
  huge.bytes.assign(150000, 1);
  EXPECT_FALSE(makeBootVolume(disk, huge, "HUGE", 280, error));
  EXPECT_EQ(error, "Could not write HUGE to the boot volume.");
}

// The made volume boots ProDOS on a IIe, and BASIC.SYSTEM runs the program.
TEST(BootVolume, BootsOnTheIIe) {
  TESSAN_REQUIRE_FILE(systemDiskPath());
  if (!k7m::isMachineRunnable(k7m::MachineId::AppleIIe)) GTEST_SKIP() << "missing firmware: apple2e-enhanced.rom";
  std::string error;
  const auto volume = makeBootVolume(systemDisk(), greeter(), "GREET", 280, error);
  ASSERT_TRUE(volume) << error;
  k7m::host::MachineHost host;
  ASSERT_TRUE(host.setMachine(k7m::MachineId::AppleIIe));
  ASSERT_TRUE(host.insertDisk(0, volume->data(), volume->size(), "boot.po"));
  host.reset();
  // Room for 800 stereo frames, two floats each.
  std::vector<float> audio(1600);
  bool greeted = false;
  // Generating audio is what advances the machine here. The screen is read on every thirtieth
  // chunk, at most 60 times, and the loop ends at the first greeting.
  for (int chunk = 0; chunk < 60 * 30 && !greeted; ++chunk) {
    host.generateStereoAudioSamples(audio.data(), 800);
    if (chunk % 30 == 0) greeted = host.screenText().find("TESSAN BOOT OK") != std::string::npos;
  }
  EXPECT_TRUE(greeted) << host.screenText();
}
