// ctest-labels: real
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/basic/basic_detokenizer.h"
#include "app/basic/basic_text.h"
#include "app/basic/basic_tokenizer.h"
#include "app/basic/basic_writer.h"
#include "core/cpu6502.h"
#include "sample_programs.h"
#include "support/testdata.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Entry of the monitor's line input routine. PC standing here is the sign that the ROM wants a
// line.
constexpr std::uint16_t GETLN = 0xFD6A;
// Bounds each wait for a prompt, so a program that loops for ever fails its test instead of
// hanging it.
constexpr long INSTRUCTIONS_PER_LINE = 20'000'000;

// The II Plus ROM's Applesoft running on the processor alone over a flat
// 64 KB memory: no slots, no I/O (reads of $C000-$CFFF give 0). The monitor's
// line input is intercepted, so lines reach the interpreter exactly as if
// typed, and everything else (tokenizing, inserting lines, RUN) is the ROM's.
class FlatApplesoft {
 public:
  // The callbacks hold this object's address, so an instance has to stay where it was built. They
  // reach ram, which is declared before cpu_ and therefore already exists when the processor is
  // constructed.
  explicit FlatApplesoft(const Bytes& rom)
      : cpu_([this](std::uint16_t a) { return read(a); }, [this](std::uint16_t a, std::uint8_t v) { write(a, v); },
             k7m::CPUVariant::NMOS6502) {
    // $3000 bytes from $D000 end exactly at $FFFF; the bound keeps a longer image inside the
    // array.
    for (std::size_t i = 0; i < rom.size() && i < 0x3000; ++i) ram[0xD000 + i] = rom[i];
    // What the monitor's reset would have set up: a 40 by 24 text window and
    // the standard character output and input routines.
    const std::pair<std::uint16_t, std::uint8_t> monitor[] = {{0x20, 0},    {0x21, 40},   {0x22, 0},
                                                              {0x23, 24},   {0x32, 0xFF}, {0x36, 0xF0},
                                                              {0x37, 0xFD}, {0x38, 0x1B}, {0x39, 0xFD}};
    for (const auto& [address, value] : monitor) ram[address] = value;
    cpu_.PC = 0xE000;  // Applesoft cold start
  }

  // Runs until the interpreter asks for a line; false if it never does.
  bool runToPrompt() {
    for (long i = 0; i < INSTRUCTIONS_PER_LINE; ++i) {
      // Tested before the instruction runs, so GETLN itself is never entered and its caller's
      // return address is still on top of the stack, where type() expects it.
      if (cpu_.PC == GETLN) return true;
      cpu_.executeInstruction();
    }
    return false;
  }

  // Answers the pending line request with `line` and runs to the next one.
  bool type(const std::string& line) {
    // At 239 characters the closing return lands at $02EF, still inside the input page.
    if (cpu_.PC != GETLN || line.size() > 239) return false;
    // The Apple II's keyboard input carries bit 7 set, and so do the characters GETLN leaves in
    // its buffer at $0200; $8D is the carriage return in that form.
    for (std::size_t i = 0; i < line.size(); ++i) ram[0x0200 + i] = static_cast<std::uint8_t>(line[i] | 0x80);
    ram[0x0200 + line.size()] = 0x8D;
    // GETLN hands back the line's length in X.
    cpu_.X = static_cast<std::uint8_t>(line.size());
    // Does the RTS that GETLN would have ended with. JSR pushes the address of its own last byte,
    // high byte first, so the low byte is pulled first and one is added: $30 then $D5 resumes at
    // $D531.
    const std::uint8_t low = ram[0x0100 + ++cpu_.SP];
    const std::uint8_t high = ram[0x0100 + ++cpu_.SP];
    cpu_.PC = static_cast<std::uint16_t>((low | (high << 8)) + 1);
    return runToPrompt();
  }

  std::uint16_t word(std::uint16_t address) const {
    return static_cast<std::uint16_t>(ram[address] | (ram[address + 1] << 8));
  }
  // $67 points to the start of the program and $69 to the start of the variables just after it, so
  // the range includes the end marker.
  Bytes program() const { return Bytes(ram.begin() + word(0x67), ram.begin() + word(0x69)); }
  // Uses the same read and write as the processor, so the writer meets the same memory map.
  k7m::BasicWriteResult writeProgram(const char* text) {
    return k7m::writeBasicProgram(
        text, [this](std::uint16_t a) { return read(a); }, [this](std::uint16_t a, std::uint8_t v) { write(a, v); });
  }

  std::array<std::uint8_t, 65536> ram{};

 private:
  std::uint8_t read(std::uint16_t address) const { return (address >= 0xC000 && address < 0xD000) ? 0 : ram[address]; }
  void write(std::uint16_t address, std::uint8_t value) {
    // Stores from $C000 up are dropped, which keeps the ROM image intact whatever the interpreter
    // writes.
    if (address < 0xC000) ram[address] = value;
  }

  k7m::CPU6502 cpu_;
};

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  // A final newline adds no empty line, while empty lines in the middle are kept.
  if (!line.empty()) lines.push_back(line);
  return lines;
}

Bytes romImage() {
  const auto rom = tessan::test::readBytes(tessan::test::romPath("apple2plus.rom"));
  // An unreadable file becomes an empty image.
  return rom ? *rom : Bytes{};
}

TEST(ApplesoftRom, TypedLinesGiveTheTokenizersImageAndTheWritersPointers) {
  TESSAN_REQUIRE_FILE(tessan::test::romPath("apple2plus.rom"));
  const Bytes rom = romImage();
  ASSERT_EQ(rom.size(), 0x3000u);

  // Two separate machines receive the same program, one through the ROM's own line entry and one
  // through the writer. The first is the reference for both the tokenizer's bytes and the writer's
  // pointers.
  FlatApplesoft typed(rom);
  ASSERT_TRUE(typed.runToPrompt());
  // Control characters are typed as themselves.
  for (const std::string& line : splitLines(tessan::test::ALL_STATEMENTS_PROGRAM)) {
    ASSERT_TRUE(typed.type(k7m::basic_text::decode(line))) << line;
  }
  const k7m::BasicProgramImage image = k7m::tokenizeBasicProgram(tessan::test::ALL_STATEMENTS_PROGRAM, 0x0801);
  ASSERT_EQ(typed.word(0x67), 0x0801);
  EXPECT_EQ(typed.program(), image.bytes);

  FlatApplesoft written(rom);
  ASSERT_TRUE(written.runToPrompt());
  ASSERT_EQ(written.writeProgram(tessan::test::ALL_STATEMENTS_PROGRAM).status, k7m::BasicWriteResult::WRITTEN);
  // Start of program, start of variables, start of arrays, end of arrays, bottom of strings, top
  // of memory and end of program. RUN and later edits rely on them, so matching bytes alone would
  // not be enough.
  for (std::uint16_t pointer : {0x67, 0x69, 0x6B, 0x6D, 0x6F, 0x73, 0xAF}) {
    EXPECT_EQ(written.word(pointer), typed.word(pointer)) << "pointer at $" << std::hex << pointer;
  }
  EXPECT_EQ(written.program(), typed.program());
}

TEST(ApplesoftRom, ProgramPutInByTheWriterRuns) {
  TESSAN_REQUIRE_FILE(tessan::test::romPath("apple2plus.rom"));
  FlatApplesoft machine(romImage());
  ASSERT_TRUE(machine.runToPrompt());
  // Each line leaves a result in page 3: S is 1+2+3 = 6, A$ is three characters plus one = 4, D
  // plus the length of A:B is 5+3 = 8, and F(4) is 16. The 3 and 4 show that GOSUB was entered and
  // returned from.
  const char* program =
      "10 FOR I = 1 TO 3: S = S + I: NEXT: POKE 768,S\n"
      "20 A$ = \"HI{ctrl-g}\" + CHR$(33): POKE 769, LEN(A$)\n"
      "30 READ D,E$: POKE 770,D + LEN(E$)\n"
      "40 GOSUB 100: POKE 772,4: GOTO 200\n"
      "100 POKE 771,3: RETURN\n"
      "150 DATA 5, \"A:B\"\n"
      "200 DEF FN F(X) = X * X: POKE 773, FN F(4): END\n";
  const k7m::BasicWriteResult result = machine.writeProgram(program);
  ASSERT_EQ(result.status, k7m::BasicWriteResult::WRITTEN);
  ASSERT_TRUE(machine.type("RUN"));
  EXPECT_EQ(machine.ram[768], 6);
  EXPECT_EQ(machine.ram[769], 4);
  EXPECT_EQ(machine.ram[770], 8);
  EXPECT_EQ(machine.ram[771], 3);
  EXPECT_EQ(machine.ram[772], 4);
  EXPECT_EQ(machine.ram[773], 16);
  // The program is still intact after its run, and a second run works too.
  EXPECT_EQ(machine.program(), k7m::tokenizeBasicProgram(program, 0x0801).bytes);
  // Cleared so that the 16 checked below can only come from the second run.
  machine.ram[773] = 0;
  ASSERT_TRUE(machine.type("RUN"));
  EXPECT_EQ(machine.ram[773], 16);
}

// --- Programs on the DOS 3.3 System Master -------------------------------

constexpr int TRACKS = 35;
constexpr int SECTORS = 16;
constexpr int SECTOR_SIZE = 256;

// Gives the start of a sector, or null when the track or sector is out of range. Track 17, sector
// 0 lies at (17 * 16 + 0) * 256 = 69632. The disk must be full size, which readDos33Files checks
// first.
const std::uint8_t* sector(const Bytes& disk, int track, int number) {
  if (track < 0 || track >= TRACKS || number < 0 || number >= SECTORS) return nullptr;
  return disk.data() + (track * SECTORS + number) * SECTOR_SIZE;
}

// The type keeps its lock flag in bit 7, and data is made of whole sectors, so it usually runs on
// past the file's real end.
struct Dos33File {
  std::string name;
  std::uint8_t type = 0;
  Bytes data;
};

// Reads every file of a DOS-order image; each chain is bounded so a damaged
// catalogue cannot loop.
std::vector<Dos33File> readDos33Files(const Bytes& disk) {
  std::vector<Dos33File> files;
  if (disk.size() != static_cast<std::size_t>(TRACKS * SECTORS * SECTOR_SIZE)) return files;
  // The volume table of contents; its bytes 1 and 2 locate the first catalogue sector.
  const std::uint8_t* vtoc = sector(disk, 17, 0);
  int track = vtoc[1];
  int number = vtoc[2];
  for (int catalogue = 0; catalogue < SECTORS && track != 0; ++catalogue) {
    const std::uint8_t* entries = sector(disk, track, number);
    if (entries == nullptr) break;
    for (int e = 0; e < 7; ++e) {
      // Seven entries of 35 bytes after an 11-byte header fill the sector exactly: 11 + 7 * 35 =
      // 256.
      const std::uint8_t* entry = entries + 0x0B + e * 35;
      // A first byte of 0 marks an entry never used, $FF a deleted file.
      if (entry[0] == 0 || entry[0] == 0xFF) continue;
      Dos33File file;
      file.type = entry[2];
      for (int i = 3; i < 33; ++i) file.name.push_back(static_cast<char>(entry[i] & 0x7F));
      // For a name of blanks only, npos + 1 wraps to 0 and the whole name is erased.
      file.name.erase(file.name.find_last_not_of(' ') + 1);
      int listTrack = entry[0];
      int listSector = entry[1];
      for (int lists = 0; lists < 16 && listTrack != 0; ++lists) {
        const std::uint8_t* list = sector(disk, listTrack, listSector);
        if (list == nullptr) break;
        // 122 track and sector pairs from offset $0C reach the sector's end: 12 + 2 * 122 = 256.
        for (int i = 0; i < 122; ++i) {
          const std::uint8_t* data = sector(disk, list[0x0C + 2 * i], list[0x0D + 2 * i]);
          // Track 0 marks an unused pair and is taken as the end of this list's data.
          if (list[0x0C + 2 * i] == 0 || data == nullptr) break;
          file.data.insert(file.data.end(), data, data + SECTOR_SIZE);
        }
        listTrack = list[1];
        listSector = list[2];
      }
      files.push_back(std::move(file));
    }
    track = entries[1];
    number = entries[2];
  }
  return files;
}

// The program part of a saved Applesoft file (length word first, loaded at
// $0801): the lines up to and including the end marker, found by the links.
Bytes applesoftProgram(const Dos33File& file) {
  if (file.data.size() < 2) return {};
  const std::size_t length = file.data[0] | (file.data[1] << 8);
  // The length word cuts off the slack of the last sector, and is itself clipped to the data
  // present.
  const Bytes body(file.data.begin() + 2, file.data.begin() + 2 + std::min(length, file.data.size() - 2));
  std::size_t p = 0;
  while (p + 1 < body.size()) {
    const std::size_t link = body[p] | (body[p + 1] << 8);
    if (link == 0) return Bytes(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(p + 2));
    // A line takes at least five bytes (link, number, terminator), so from offset 0 the lowest
    // link accepted is $0806. Every accepted link moves forward, so the walk must end; testing the
    // lower bound first also keeps the subtraction from wrapping.
    if (link < 0x0801 + p + 5 || link - 0x0801 > body.size()) return {};
    p = link - 0x0801;
  }
  return {};
}

TEST(ApplesoftPrograms, SystemMasterProgramsListAndTokenizeBackByteForByte) {
  const auto path = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(path);
  const auto disk = tessan::test::readBytes(path);
  ASSERT_TRUE(disk.has_value());
  int programs = 0;
  for (const Dos33File& file : readDos33Files(*disk)) {
    // Type 2 is Applesoft; the mask drops the lock flag, so locked programs are included.
    if ((file.type & 0x7F) != 0x02) continue;
    const Bytes original = applesoftProgram(file);
    ASSERT_FALSE(original.empty()) << file.name;
    const std::string listing =
        k7m::BasicDetokenizer::detokenizeApplesoft(original.data(), static_cast<std::int32_t>(original.size()), false);
    // The listing is fed back as source text, so a blank or character the lister gets wrong in a
    // way that matters shows up as a byte difference.
    const k7m::BasicProgramImage again = k7m::tokenizeBasicProgram(listing.c_str(), 0x0801);
    EXPECT_EQ(again.bytes, original) << file.name << "\n" << listing;
    EXPECT_TRUE(again.duplicateLines.empty()) << file.name;
    ++programs;
  }
  // Without a minimum, a catalogue that yielded no programs would pass unnoticed.
  EXPECT_GE(programs, 8);
}

}  // namespace
