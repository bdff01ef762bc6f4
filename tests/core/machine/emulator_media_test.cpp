// ctest-labels: real
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/cpu6502.h"
#include "core/disk/disk_controller.h"
#include "core/disk/disk_converter.h"
#include "core/disk/disk_overview.h"
#include "core/disk/dos33.h"
#include "core/disk/prodos.h"
#include "core/disk/smartport_card.h"
#include "core/disk/track_analysis.h"
#include "core/machine/emulator.h"
#include "core/mmu.h"
#include "support/emulator_helpers.h"
#include "support/testdata.h"

namespace k7m {
namespace {

// Converts the tests' time budgets from emulated seconds to machine cycles.
constexpr uint64_t SECOND = 1023000;

// A file that cannot be read comes back as an empty vector rather than an error; insertSample()
// turns that into false.
std::vector<uint8_t> sample(const std::string& name) {
  auto bytes = tessan::test::readBytes(tessan::test::testdataPath("disks/" + name));
  return bytes ? *bytes : std::vector<uint8_t>{};
}

// Being a macro, it expands inside the test body itself and not in a helper. The std::string on
// the left lets the name be a plain `const char*`, such as the one GetParam() gives.
#define REQUIRE_DISK(name) TESSAN_REQUIRE_FILE(tessan::test::testdataPath(std::string("disks/") + (name)))

std::unique_ptr<Emulator> makeMachine(MachineId id) {
  auto machine = std::make_unique<Emulator>(id, VideoStandard::NTSC);
  machine->init();
  return machine;
}

bool insertSample(Emulator& machine, const std::string& name, int drive = 0) {
  const std::vector<uint8_t> bytes = sample(name);
  return !bytes.empty() && machine.insertDisk(drive, bytes.data(), bytes.size(), name.c_str());
}

// Rows 0 to 23 and columns 0 to 39, both ends included: the whole 40-column text screen, which the
// tests search as one string.
std::string screen(Emulator& machine) { return machine.readScreenText(0, 0, 23, 39); }

// Asking for audio is what moves the machine forward. The limit is only looked at between batches
// of 800 stereo samples (1600 floats), so a run can end a little past it.
void run(Emulator& machine, double seconds) {
  std::vector<float> audio(1600);
  // Counted from the present cycle, so successive runs add up: 1.5 seconds is 1,534,500 cycles
  // from now.
  const uint64_t limit = machine.currentCycle() + static_cast<uint64_t>(seconds * SECOND);
  while (machine.currentCycle() < limit) machine.generateStereoAudioSamples(audio.data(), 800);
}

// Looks at the screen after each audio batch, so text that comes and goes within one batch can be
// missed, and text left over from earlier counts as found. Returns false once the emulated time is
// used up.
bool runUntilScreenShows(Emulator& machine, const std::string& text, double seconds) {
  std::vector<float> audio(1600);
  const uint64_t limit = machine.currentCycle() + static_cast<uint64_t>(seconds * SECOND);
  while (machine.currentCycle() < limit) {
    machine.generateStereoAudioSamples(audio.data(), 800);
    if (screen(machine).find(text) != std::string::npos) return true;
  }
  return false;
}

// Runs until the last line of text is a bare prompt (`]` and the cursor).
bool waitForPrompt(Emulator& machine, double seconds) {
  std::vector<float> audio(1600);
  const uint64_t limit = machine.currentCycle() + static_cast<uint64_t>(seconds * SECOND);
  while (machine.currentCycle() < limit) {
    machine.generateStereoAudioSamples(audio.data(), 800);
    const std::string text = screen(machine);
    // Trailing blanks and empty rows are cut off, leaving `end` on the last visible character.
    const size_t end = text.find_last_not_of(" \n");
    // A blank screen has no last line to judge, so the machine just runs on.
    if (end == std::string::npos) continue;
    const size_t start = text.rfind('\n', end);
    // Takes the text from after the last newline up to `end`. With "OK\n]_" and blanks behind it,
    // `start` is 2 and `end` is 4, so two characters from index 3 are taken: "]_".
    const std::string line =
        text.substr(start == std::string::npos ? 0 : start + 1, end + 1 - (start == std::string::npos ? 0 : start + 1));
    // `line` holds at least the character at `end`, so line[0] is valid. Two characters leave room
    // for a visible cursor, while a typed command makes the line longer and fails. A prompt that
    // was already there passes too, which is why callers first run the machine for a while after
    // pasting a command.
    if (line[0] == ']' && line.size() <= 2) return true;
  }
  return false;
}

// A routine at $6000 that leaves $5A, $A5 at $0300 and returns, padded out
// with a pattern to `length` bytes.
std::vector<uint8_t> markerProgram(size_t length) {
  // 6502 code: LDA #$5A, STA $0300, LDA #$A5, STA $0301, RTS. These 11 bytes are kept whole even
  // when `length` is smaller.
  std::vector<uint8_t> data = {0xA9, 0x5A, 0x8D, 0x00, 0x03, 0xA9, 0xA5, 0x8D, 0x01, 0x03, 0x60};
  // The pattern starts behind the RTS, so it is never executed; it makes misplaced or missing
  // sectors show up in a comparison. Index 11 gives 144, and index 20 gives 261, which wraps to 5.
  for (size_t i = data.size(); i < length; ++i) data.push_back(uint8_t(i * 13 + 1));
  return data;
}

// Compares up to the first difference. The cast wraps the address at 64K, and empty data always
// matches.
bool memoryHolds(Emulator& machine, uint16_t address, const std::vector<uint8_t>& data) {
  for (size_t i = 0; i < data.size(); ++i) {
    if (machine.peekMemory(uint16_t(address + i)) != data[i]) return false;
  }
  return true;
}

// Builds the line in the form DOS prints it, so that it can be searched for in the screen text: a
// star or a blank for the lock, then the type, the sector count padded to three digits (4 becomes
// 004) and the name.
std::string catalogLine(const DOS33CatalogEntry& entry) {
  char line[48];
  std::snprintf(line, sizeof line, "%c%s %03d %s", entry.locked ? '*' : ' ', entry.typeName, entry.sectorCount,
                entry.name);
  return line;
}

// The disk's sectors in DOS order, as the machine hands them out.
std::vector<uint8_t> dosSectors(Emulator& machine) {
  return tessan::test::diskSectorsDOSOrder(machine, 0);
}

// Holds no state of its own; it only carries the image's file name as the test parameter.
class DOS33BinaryFiles : public ::testing::TestWithParam<const char*> {};

// The file goes onto the master (in either sector order), the disk is filled
// up, and then DOS itself boots from it, lists the files and loads ours.
TEST_P(DOS33BinaryFiles, DOSListsLoadsAndRunsWhatWasWritten) {
  REQUIRE_DISK(GetParam());
  auto machine = makeMachine(MachineId::AppleIIe);
  ASSERT_TRUE(insertSample(*machine, GetParam()));
  const std::vector<uint8_t> program = markerProgram(700);
  // Only a difference from this value matters later, not by how much the count has grown.
  const uint32_t unwritten = machine->diskController()->changeCounts[0];
  ASSERT_EQ(machine->writeBinaryFileToDisk(0, "Tessan Test", 0x6000, program.data(), program.size()), 0);
  EXPECT_NE(machine->diskController()->changeCounts[0], unwritten) << "the drive panel would not see the new file";
  int filled = 0;
  int code = 0;
  const std::vector<uint8_t> filler(20000, 0xEA);
  // Each pass writes a new name, FILL0, FILL1 and so on, until a write is refused. The refusing
  // code stays in `code`, and `filled` counts just the files that went in.
  while ((code = machine->writeBinaryFileToDisk(0, ("FILL" + std::to_string(filled)).c_str(), 0x4000, filler.data(),
                                                filler.size())) == 0) {
    ++filled;
  }
  // Code 9 is the answer for a full disk; another code would mean the filling stopped for a
  // different reason.
  EXPECT_EQ(code, 9);
  // FILL1 is loaded by name further down, so at least two fillers must have fitted.
  EXPECT_GE(filled, 2);
  const std::vector<uint8_t> full = dosSectors(*machine);
  ASSERT_EQ(full.size(), DOS33::IMAGE_SIZE);
  // The snapshot was taken when the disk was already full, so comparing all the sectors also
  // catches a refused write that had claimed some space or a catalog entry before giving up.
  EXPECT_EQ(machine->writeBinaryFileToDisk(0, "NO ROOM", 0x4000, filler.data(), filler.size()), 9);
  EXPECT_EQ(dosSectors(*machine), full) << "a refused write changed the disk";

  std::vector<DOS33CatalogEntry> entries(60);
  // readCatalog() returns how many entries it found, and the vector is cut from its capacity of 60
  // to that count.
  entries.resize(size_t(DOS33::readCatalog(full.data(), full.size(), entries.data(), 60)));
  // The master brings 19 files, at indexes 0 to 18. Ours follows at 19, and the fillers come after
  // it.
  ASSERT_EQ(entries.size(), size_t(20 + filled));
  EXPECT_STREQ(entries[19].name, "TESSAN TEST");
  // DOS puts a 4-byte address and length in front of binary data: 700 + 4 = 704 bytes need three
  // 256-byte sectors, and the track/sector list is the fourth.
  EXPECT_EQ(entries[19].sectorCount, 4);

  // From here on the machine boots from the disk as it now stands, so DOS itself judges what was
  // written.
  machine->reset();
  ASSERT_TRUE(runUntilScreenShows(*machine, "DOS VERSION 3.3", 20.0)) << screen(*machine);
  ASSERT_TRUE(waitForPrompt(*machine, 15.0)) << screen(*machine);
  // DOS's own listing holds every line our reader makes of the catalog; it
  // stops when the screen fills and goes on at a key.
  machine->pasteText("CATALOG\r");
  std::string listing;
  for (int page = 0; page < 3; ++page) {
    run(*machine, 1.5);
    // Each page is saved before the key that scrolls it away. Pages may overlap, which does no
    // harm because lines are only searched for.
    listing += screen(*machine);
    machine->pasteText(" ");
  }
  ASSERT_TRUE(waitForPrompt(*machine, 5.0)) << screen(*machine) << "\n----\n" << listing;
  for (const auto& entry : entries) {
    EXPECT_NE(listing.find(catalogLine(entry)), std::string::npos) << catalogLine(entry) << "\n" << listing;
  }

  // HOME clears the listing away, so what the screen shows later comes from the commands that
  // follow.
  machine->pasteText("HOME\rBLOAD TESSAN TEST\r");
  // The old prompt is still on the screen just after pasting and would end the wait at once; this
  // second lets the machine take the command first.
  run(*machine, 1.0);
  ASSERT_TRUE(waitForPrompt(*machine, 10.0)) << screen(*machine);
  EXPECT_TRUE(memoryHolds(*machine, 0x6000, program)) << screen(*machine);
  // Cleared so that $5A found here later shows that BRUN really ran the routine, and did not
  // merely load it.
  machine->writeMemory(0x300, 0);
  machine->pasteText("BRUN TESSAN TEST\r");
  run(*machine, 1.0);
  ASSERT_TRUE(waitForPrompt(*machine, 10.0)) << screen(*machine);
  EXPECT_EQ(machine->peekMemory(0x300), 0x5A) << screen(*machine);
  EXPECT_EQ(machine->peekMemory(0x301), 0xA5);
  // These 20,000 bytes fill $4000 to $8E1F and so overwrite the program at $6000; the checks on
  // the program have to come first.
  machine->pasteText("BLOAD FILL1\r");
  run(*machine, 1.0);
  ASSERT_TRUE(waitForPrompt(*machine, 60.0)) << screen(*machine) << machine->cpu().PC;
  EXPECT_TRUE(memoryHolds(*machine, 0x4000, filler));
  EXPECT_EQ(screen(*machine).find("ERROR"), std::string::npos) << screen(*machine);
}

INSTANTIATE_TEST_SUITE_P(Masters, DOS33BinaryFiles,
                         ::testing::Values("dos33-system-master.dsk", "dos33-system-master-1983.po"));

TEST(DOS33BinaryFilesOrder, AProDOSOrderImageKeepsItsOrder) {
  REQUIRE_DISK("dos33-system-master-1983.po");
  auto machine = makeMachine(MachineId::AppleIIe);
  ASSERT_TRUE(insertSample(*machine, "dos33-system-master-1983.po"));
  // Taken before the write, as the reference for the file-by-file comparison below.
  const std::vector<uint8_t> before = dosSectors(*machine);
  const uint8_t data[] = {1, 2, 3};
  ASSERT_EQ(machine->writeBinaryFileToDisk(0, "ORDER", 0x0300, data, sizeof data), 0);
  EXPECT_EQ(machine->getDiskNativeFormat(0), DiskSaveFormat::ProDosOrder);
  // Read in DOS order, every file of the master is still whole and ours is added.
  const std::vector<uint8_t> after = dosSectors(*machine);
  std::vector<DOS33CatalogEntry> was(40);
  std::vector<DOS33CatalogEntry> now(40);
  was.resize(size_t(DOS33::readCatalog(before.data(), before.size(), was.data(), 40)));
  now.resize(size_t(DOS33::readCatalog(after.data(), after.size(), now.data(), 40)));
  // The loop below pairs entries by index, which relies on the new file being listed behind the
  // old ones.
  ASSERT_EQ(now.size(), was.size() + 1);
  for (size_t i = 0; i < was.size(); ++i) {
    // 70,000 bytes is room for more than a 64K file; each buffer is then cut to the length
    // readFile() returns, so a changed length also fails the comparison.
    std::vector<uint8_t> a(70000);
    std::vector<uint8_t> b(70000);
    a.resize(size_t(DOS33::readFile(before.data(), before.size(), was[i].tsTrack, was[i].tsSector, a.data(), 70000)));
    b.resize(size_t(DOS33::readFile(after.data(), after.size(), now[i].tsTrack, now[i].tsSector, b.data(), 70000)));
    EXPECT_EQ(a, b) << was[i].name;
  }
  // The image itself still holds ProDOS order: its raw catalog chain is not DOS's.
  size_t length = 0;
  const uint8_t* raw = tessan::test::getDiskData(*machine, 0, &length);
  ASSERT_NE(raw, nullptr);
  std::vector<uint8_t> reordered;
  // `false` converts from ProDOS order to DOS order; DiskQueriesAndConversions passes `true` for
  // the other direction. If the write had left the image in DOS order, this would scramble it and
  // the comparison would fail.
  DiskConverter::reorderSectors(raw, length, false, reordered);
  EXPECT_EQ(reordered, after);
}

TEST(ProDOSBinaryFiles, BasicSystemCatalogsAndLoadsWhatWasWritten) {
  REQUIRE_DISK("prodos-2.4.3.po");
  auto machine = makeMachine(MachineId::AppleIIe);
  ASSERT_TRUE(insertSample(*machine, "prodos-2.4.3.po"));
  // 1500 bytes take three 512-byte blocks, so ProDOS has to find the data through an index block
  // and not from a single block.
  const std::vector<uint8_t> program = markerProgram(1500);
  ASSERT_EQ(machine->writeBinaryFileToDisk(0, "tessan.bin", 0x6000, program.data(), program.size()), 0);
  const std::vector<uint8_t> filler(4096, 0xEA);
  int filled = 0;
  int code = 0;
  while ((code = machine->writeBinaryFileToDisk(0, ("FILL" + std::to_string(filled)).c_str(), 0x4000, filler.data(),
                                                filler.size())) == 0) {
    ++filled;
  }
  EXPECT_EQ(code, 9);
  EXPECT_GE(filled, 1);
  // One byte more than 128K. The disk is already full at this point, yet the answer is 8 and not
  // 9: the size is judged before the room.
  std::vector<uint8_t> big(131073);
  EXPECT_EQ(machine->writeBinaryFileToDisk(0, "BIG", 0x4000, big.data(), big.size()), 8);

  machine->reset();
  ASSERT_TRUE(runUntilScreenShows(*machine, "BASIC.SYSTEM", 20.0)) << screen(*machine);
  // Chooses BASIC.SYSTEM from the start screen: the letter B, then $0A twice, which is the down
  // arrow on this keyboard, then $0D for Return. The wait for "PRODOS BASIC" confirms the choice.
  machine->pasteText("B");
  machine->pasteKey(0x0A);
  machine->pasteKey(0x0A);
  machine->pasteKey(0x0D);
  ASSERT_TRUE(runUntilScreenShows(*machine, "PRODOS BASIC", 5.0)) << screen(*machine);
  machine->pasteText("CAT\r");
  run(*machine, 3.0);
  const std::string listing = screen(*machine);
  EXPECT_NE(listing.find("TESSAN.BIN"), std::string::npos) << listing;
  // Only FILL0 is looked for, since one filler is all that was required to fit.
  EXPECT_NE(listing.find("FILL0"), std::string::npos) << listing;
  machine->pasteText("HOME\rBLOAD TESSAN.BIN\r");
  run(*machine, 1.0);
  ASSERT_TRUE(waitForPrompt(*machine, 10.0)) << screen(*machine);
  EXPECT_TRUE(memoryHolds(*machine, 0x6000, program)) << screen(*machine);
  machine->writeMemory(0x300, 0);
  // 24576 is $6000, so CALL runs the routine just loaded and its RTS returns to BASIC. FILL0 then
  // takes $4000 to $4FFF and leaves the program alone.
  machine->pasteText("CALL 24576\rBLOAD FILL0\r");
  run(*machine, 1.0);
  ASSERT_TRUE(waitForPrompt(*machine, 10.0)) << screen(*machine);
  EXPECT_EQ(machine->peekMemory(0x300), 0x5A);
  EXPECT_TRUE(memoryHolds(*machine, 0x4000, filler));
  EXPECT_EQ(screen(*machine).find("ERR"), std::string::npos) << screen(*machine);
}

TEST(BinaryFileCodes, EachRefusalLeavesTheDiskAlone) {
  REQUIRE_DISK("dos33-system-master.dsk");
  REQUIRE_DISK("dos33-master-woz2.woz");
  const uint8_t data[] = {1, 2, 3, 4};
  auto machine = makeMachine(MachineId::AppleIIe);
  EXPECT_EQ(machine->writeBinaryFileToDisk(0, "A", 0x300, data, 4), 1) << "empty drive";
  // A drive number that does not exist gets the same code as an empty drive.
  EXPECT_EQ(machine->writeBinaryFileToDisk(2, "A", 0x300, data, 4), 1);

  ASSERT_TRUE(insertSample(*machine, "dos33-system-master.dsk"));
  const std::vector<uint8_t> before = dosSectors(*machine);
  // The protection is lifted again after its check, because otherwise the refusals that follow
  // could come from it and not from the name or the size.
  machine->diskController()->getMutableDiskImage(0)->setWriteProtected(true);
  EXPECT_EQ(machine->writeBinaryFileToDisk(0, "A", 0x300, data, 4), 2);
  EXPECT_EQ(dosSectors(*machine), before);
  machine->diskController()->getMutableDiskImage(0)->setWriteProtected(false);
  // DOS separates a command's parameters with commas, so a name containing one could not be typed
  // back.
  EXPECT_EQ(machine->writeBinaryFileToDisk(0, "A,B", 0x300, data, 4), 6);
  EXPECT_EQ(machine->writeBinaryFileToDisk(0, "HELLO", 0x300, data, 4), 7) << "HELLO is locked";
  // 65,536 is one more than the 16-bit length in a DOS binary file can express.
  std::vector<uint8_t> big(65536);
  EXPECT_EQ(machine->writeBinaryFileToDisk(0, "BIG", 0x300, big.data(), big.size()), 8);
  // One comparison covers the bad name, the locked file and the oversized data together.
  EXPECT_EQ(dosSectors(*machine), before);

  // A WOZ image gives its sectors but takes none back.
  ASSERT_TRUE(insertSample(*machine, "dos33-master-woz2.woz"));
  // With protection off, the refusal below must come from the image format (3) and not from write
  // protection (2).
  machine->diskController()->getMutableDiskImage(0)->setWriteProtected(false);
  size_t length = 0;
  const uint8_t* file = tessan::test::exportDiskData(*machine, 0, &length);
  // Copied into a vector, so the comparison does not depend on what the second export does with
  // the memory behind the pointer.
  const std::vector<uint8_t> woz(file, file + length);
  EXPECT_EQ(machine->writeBinaryFileToDisk(0, "A", 0x300, data, 4), 3);
  file = tessan::test::exportDiskData(*machine, 0, &length);
  EXPECT_EQ(std::vector<uint8_t>(file, file + length), woz);
  ASSERT_TRUE(machine->insertBlankDisk(0));
  EXPECT_EQ(machine->writeBinaryFileToDisk(0, "A", 0x300, data, 4), 3);

  // 35 tracks of 16 sectors of 256 bytes: the right size to be accepted as a .dsk, but with no
  // file system in it to write to.
  const std::vector<uint8_t> zeros(143360, 0);
  ASSERT_TRUE(machine->insertDisk(0, zeros.data(), zeros.size(), "zeros.dsk"));
  EXPECT_EQ(machine->writeBinaryFileToDisk(0, "A", 0x300, data, 4), 5);

  auto iic = makeMachine(MachineId::AppleIIc);
  EXPECT_EQ(iic->writeBinaryFileToDisk(0, "A", 0x300, data, 4), 1);
}

// The bad sectors an overview row counts.
int badSectors(const std::vector<uint8_t>& record) {
  // Both numbers are 16-bit, low byte first: the row count at bytes 6 and 7, the row size at bytes
  // 10 and 11.
  const size_t rows = size_t(record[6] | record[7] << 8), rowSize = size_t(record[10] | record[11] << 8);
  int bad = 0;
  // Rows start behind a 16-byte header. Taking every fourth one visits whole tracks only, so a
  // sector also readable at a neighbouring quarter track is not counted again. With 32-byte rows,
  // row 4 would have its two counts at 16 + 128 + 4 = 148 and at 149.
  for (size_t r = 0; r < rows; r += 4) bad += record[16 + r * rowSize + 4] + record[16 + r * rowSize + 5];
  return bad;
}

// DOS 3.3 saving a program on a healthy disk, surveyed every millisecond
// while the drive writes, as the drive window surveys it: the sector the
// write is half way through reads back with a bad checksum, but the overview
// counts no sector bad, neither then nor once the write is done.
TEST(EmulatorMedia, ASectorCaughtMidWriteIsNotCountedBad) {
  REQUIRE_DISK("dos33-system-master.dsk");
  auto machine = makeMachine(MachineId::AppleIIe);
  ASSERT_TRUE(insertSample(*machine, "dos33-system-master.dsk"));
  ASSERT_TRUE(runUntilScreenShows(*machine, "DOS VERSION 3.3", 20.0)) << screen(*machine);
  ASSERT_TRUE(waitForPrompt(*machine, 10.0)) << screen(*machine);
  DiskController& controller = *machine->diskController();
  // The same object serves all the surveys in this test, so whatever it keeps from one build to
  // the next is tested as well.
  inspect::OverviewRows rows;
  const auto survey = [&] { return rows.build(*controller.getDiskImage(0)->copy(), -1, 720); };
  // The starting point: without a clean count here, a later bad sector could not be blamed on the
  // write.
  EXPECT_EQ(badSectors(survey()), 0);

  // The two saves are pasted together; the echo of the second command tells the loop below when to
  // begin the close watch.
  machine->pasteText("10 PRINT 42\rSAVE WRITTEN\rSAVE AGAIN\r");
  int surveys = 0, caught = 0, counted = 0;
  const uint64_t limit = machine->currentCycle() + 20 * SECOND;
  while (machine->currentCycle() < limit && screen(*machine).find("SAVE AGAIN") == std::string::npos)
    machine->runUntil(machine->currentCycle() + 1000);
  // Tells a screen that showed the text from a loop that merely ran out of time.
  ASSERT_LT(machine->currentCycle(), limit) << screen(*machine);
  const uint64_t saved = machine->currentCycle() + 4 * SECOND;
  while (machine->currentCycle() < saved) {
    machine->runUntil(machine->currentCycle() + 1000);
    // Q7 is the controller's write-mode switch; steps in which the drive is not writing are passed
    // over.
    if (!controller.q7) continue;
    // Both the raw analysis and the overview read this one copy, so they judge the same instant of
    // the write.
    const std::unique_ptr<DiskImage> copy = controller.getDiskImage(0)->copy();
    DiskImage::TrackView view;
    ASSERT_TRUE(copy->inspectQuarterTrack(copy->getQuarterTrack(), view));
    // Counts half-written sectors as the plain track analysis sees them. This proves that the
    // situation really arose while the overview stayed at zero.
    for (const inspect::Sector& s : inspect::analyzeTrack(view.bits.data(), view.bitCount, inspect::Recording::FiveInch).sectors)
      if (s.dataStatus == inspect::DATA_BAD_CHECKSUM) ++caught;
    counted += badSectors(rows.build(*copy, -1, 720));
    ++surveys;
  }
  // Without this check and the next, a run that never met a write would pass with nothing counted.
  EXPECT_GT(surveys, 20);
  EXPECT_GT(caught, 0) << "no write was caught half done";
  EXPECT_EQ(counted, 0) << "of " << surveys << " surveys while writing, " << caught << " caught a sector half written";
  run(*machine, 1.0);
  EXPECT_EQ(badSectors(survey()), 0);
  EXPECT_EQ(screen(*machine).find("ERROR"), std::string::npos) << screen(*machine);
}

// DOS's own copy program, from drive 1 to a .dsk in drive 2, as the manual
// tells: it formats each track its own way, and every time drive 2 stops the
// copy so far goes back to a sector file; at the end that file holds the
// master's sectors byte for byte.
TEST(EmulatorMedia, ACopyMadeWithCopyAGoesBackToItsSectorFile) {
  REQUIRE_DISK("dos33-system-master.dsk");
  auto machine = makeMachine(MachineId::AppleIIe);
  ASSERT_TRUE(insertSample(*machine, "dos33-system-master.dsk"));
  // Drive index 1 is drive 2; its disk starts as a sector image of zeros, with no DOS on it.
  const std::vector<uint8_t> blank(DiskImage::SECTOR_IMAGE_SIZE, 0);
  ASSERT_TRUE(machine->insertDisk(1, blank.data(), blank.size(), "dst.dsk"));
  ASSERT_TRUE(runUntilScreenShows(*machine, "DOS VERSION 3.3", 20.0)) << screen(*machine);
  ASSERT_TRUE(waitForPrompt(*machine, 10.0)) << screen(*machine);
  machine->pasteText("RUN COPYA\r");
  // Each question takes its default: slot 6, drive 1 to slot 6, drive 2.
  for (const char* prompt : {"ORIGINAL", "DEFAULT = 1", "DUPLICATE", "DEFAULT = 2", "BEGIN COPY"}) {
    ASSERT_TRUE(runUntilScreenShows(*machine, prompt, 20.0)) << prompt << "\n" << screen(*machine);
    // A question can be on the screen before the program is ready for the answer, so Return is
    // held back a moment.
    run(*machine, 0.3);
    machine->pasteText("\r");
  }
  DiskController& controller = *machine->diskController();
  int rests = 0, kept = 0;
  bool wasWriting = false;
  const uint64_t limit = machine->currentCycle() + 240 * SECOND;
  while (machine->currentCycle() < limit && screen(*machine).find("ANOTHER COPY") == std::string::npos) {
    // Steps of a twentieth of a second, 51,150 cycles; a stop shorter than that can go unnoticed.
    machine->runUntil(machine->currentCycle() + SECOND / 20);
    // True while drive 2 is selected and turning, whether it is being formatted, written or read.
    const bool writing = controller.isMotorOn() && controller.selectedDrive == 1;
    // The change from true to false marks a rest: either the motor stopped or the copy program
    // turned to drive 1.
    if (wasWriting && !writing) {
      ++rests;
      kept += machine->canExportDiskAs(1, DiskSaveFormat::DosOrder) ? 1 : 0;
    }
    wasWriting = writing;
  }
  ASSERT_NE(screen(*machine).find("ANOTHER COPY"), std::string::npos) << screen(*machine);
  // With no rests seen, the equality below would hold as 0 == 0 and prove nothing.
  EXPECT_GT(rests, 0);
  EXPECT_EQ(kept, rests) << "the copy could not go back to its file at " << rests - kept << " of " << rests
                         << " rests";
  size_t size = 0;
  const uint8_t* copy = machine->exportDiskDataAs(1, DiskSaveFormat::DosOrder, &size);
  ASSERT_NE(copy, nullptr) << "the finished copy cannot go back to its .dsk";
  const std::vector<uint8_t> master = sample("dos33-system-master.dsk");
  // Must stop the test on a mismatch, since std::equal() below reads as many bytes from `copy` as
  // the master has.
  ASSERT_EQ(size, master.size());
  EXPECT_TRUE(std::equal(master.begin(), master.end(), copy)) << "the copy differs from the master";
}

TEST(EmulatorMedia, DiskQueriesAndConversions) {
  REQUIRE_DISK("dos33-system-master.dsk");
  REQUIRE_DISK("dos33-system-master-1983.po");
  auto machine = makeMachine(MachineId::AppleIIe);
  const std::vector<uint8_t> dsk = sample("dos33-system-master.dsk");
  const std::vector<uint8_t> po = sample("dos33-system-master-1983.po");
  ASSERT_TRUE(machine->insertDisk(0, dsk.data(), dsk.size(), "dos33-system-master.dsk"));
  // Inserted without a name: the file name then reads as an empty string, whereas an ejected drive
  // gives a null pointer.
  ASSERT_TRUE(machine->insertDisk(1, po.data(), po.size(), nullptr));
  EXPECT_STREQ(machine->getDiskFilename(0), "dos33-system-master.dsk");
  EXPECT_STREQ(machine->getDiskFilename(1), "");
  EXPECT_EQ(machine->getDiskNativeFormat(0), DiskSaveFormat::DosOrder);
  EXPECT_TRUE(machine->canExportDiskAs(0, DiskSaveFormat::ProDosOrder));

  size_t asProdos = 0;
  const uint8_t* converted = machine->exportDiskDataAs(0, DiskSaveFormat::ProDosOrder, &asProdos);
  const std::vector<uint8_t> sectors = tessan::test::diskSectorsDOSOrder(*machine, 0);
  ASSERT_NE(converted, nullptr);
  ASSERT_FALSE(sectors.empty());
  std::vector<uint8_t> expected;
  // The expected result is worked out from the file's own bytes, apart from what the machine
  // holds; `true` converts from DOS order to ProDOS order.
  DiskConverter::reorderSectors(dsk.data(), dsk.size(), true, expected);
  EXPECT_EQ(std::vector<uint8_t>(converted, converted + asProdos), expected);
  EXPECT_EQ(sectors, dsk);

  size_t length = 0;
  ASSERT_NE(tessan::test::getDiskData(*machine, 0, &length), nullptr);
  EXPECT_EQ(length, dsk.size());
  ASSERT_NE(machine->exportDiskDataAs(0, DiskSaveFormat::Woz, &length), nullptr);
  // A WOZ file of the second version starts with these four characters.
  EXPECT_EQ(std::memcmp(machine->exportDiskDataAs(0, DiskSaveFormat::Woz, &length), "WOZ2", 4), 0);

  machine->ejectDisk(0);
  EXPECT_EQ(machine->getDiskFilename(0), nullptr);
  // A value that cannot be right, so the zero checked below must have been written by the call
  // itself.
  length = 7;
  EXPECT_EQ(machine->exportDiskDataAs(0, DiskSaveFormat::DosOrder, &length), nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_FALSE(machine->canExportDiskAs(0, DiskSaveFormat::Woz));

  // The IIc's drive sits behind its IWM and answers the same operations.
  auto iic = makeMachine(MachineId::AppleIIc);
  ASSERT_TRUE(iic->insertDisk(0, dsk.data(), dsk.size(), "a.dsk"));
  EXPECT_STREQ(iic->getDiskFilename(0), "a.dsk");
  length = 0;
  EXPECT_NE(tessan::test::getDiskData(*iic, 0, &length), nullptr);
  EXPECT_EQ(length, dsk.size());
  iic->ejectDisk(0);
  length = 7;
  EXPECT_EQ(tessan::test::getDiskData(*iic, 0, &length), nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(iic->getDiskFilename(0), nullptr);
}

TEST(EmulatorMedia, SmartPortImagesAndTheMouse) {
  REQUIRE_DISK("blank-800k.po");
  const std::vector<uint8_t> volume = sample("blank-800k.po");
  auto machine = makeMachine(MachineId::AppleIIe);
  // The IIe starts without a SmartPort card, so the insertion is refused and the queries below
  // have to answer with nothing.
  EXPECT_FALSE(machine->insertSmartPortImage(0, volume.data(), volume.size(), "blank-800k.po"));
  EXPECT_FALSE(tessan::test::isSmartPortImageInserted(*machine, 0));
  EXPECT_EQ(tessan::test::getSmartPortImageFilename(*machine, 0), nullptr);
  size_t length = 7;
  EXPECT_EQ(tessan::test::getSmartPortBlockData(*machine, 0, &length), nullptr);
  EXPECT_EQ(length, 0u);
  // There is nothing to eject and no result to check; the call only has to return.
  machine->ejectSmartPortImage(0);

  ASSERT_TRUE(machine->setSlotCard(7, "smartport"));
  // Uses the second device and leaves the first empty, so a mix-up of the two would show in the
  // checks below.
  ASSERT_TRUE(machine->insertSmartPortImage(1, volume.data(), volume.size(), "blank-800k.po"));
  EXPECT_TRUE(tessan::test::isSmartPortImageInserted(*machine, 1));
  EXPECT_FALSE(tessan::test::isSmartPortImageInserted(*machine, 0));
  EXPECT_STREQ(tessan::test::getSmartPortImageFilename(*machine, 1), "blank-800k.po");
  EXPECT_EQ(tessan::test::getSmartPortImageFilename(*machine, 0), nullptr);
  EXPECT_FALSE(tessan::test::isSmartPortImageModified(*machine, 1));
  const uint8_t* blocks = tessan::test::getSmartPortBlockData(*machine, 1, &length);
  ASSERT_EQ(length, volume.size());
  ProDOSVolumeInfo info;
  // Reading the volume name out of the returned blocks shows that they hold the image's contents
  // and not just its length.
  ASSERT_TRUE(ProDOS::parseVolumeInfo(blocks, length, &info));
  EXPECT_STREQ(info.name, "BLANK800");
  EXPECT_NE(tessan::test::exportSmartPortImageData(*machine, 1, &length), nullptr);
  EXPECT_EQ(length, volume.size());
  machine->ejectSmartPortImage(1);
  EXPECT_FALSE(tessan::test::isSmartPortImageInserted(*machine, 1));

  // The IIc's mouse; the IIe has no mouse fitted and ignores it.
  machine->mouseMove(3, 4);
  machine->mouseButton(true);
  auto iic = makeMachine(MachineId::AppleIIc);
  iic->mouseMove(5, -3);
  // 5 + 2000 would be 2005, but horizontal movement stops at MAX_ACCUMULATED. The vertical sum is
  // separate and stays at -3 + 0 = -3.
  iic->mouseMove(2000, 0);
  iic->mouseButton(true);
  ASSERT_NE(iic->mouseIOU(), nullptr);
  EXPECT_EQ(iic->mouseIOU()->accumulatedX, MouseIOU::MAX_ACCUMULATED);
  EXPECT_EQ(iic->mouseIOU()->accumulatedY, -3);
  EXPECT_TRUE(iic->mouseIOU()->button);
  iic->mouseButton(false);
  EXPECT_FALSE(iic->mouseIOU()->button);
}

}  // namespace
}  // namespace k7m
