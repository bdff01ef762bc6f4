#include "app/debugger/debug_symbols.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>

namespace k7m::native {
namespace {

// Every line `written` holds read back into `symbols`, as the settings file is.
void readBack(DebugSymbols& symbols, const std::string& written) {
  std::istringstream lines(written);
  for (std::string line; std::getline(lines, line);) EXPECT_TRUE(symbols.readSetting(line.c_str())) << line;
}

TEST(DebugSymbols, BuiltInTableIsSortedAndLooksUpEveryRow) {
  const auto& table = DebugSymbols::builtInTable();
  ASSERT_EQ(table.size(), 286u);
  ASSERT_EQ(DebugSymbols::builtInNames().size(), 286u);
  for (size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].address, table[i].address) << table[i].name;
  DebugSymbols symbols;
  for (const auto& row : table) {
    auto symbol = symbols.lookup(row.address);
    ASSERT_TRUE(symbol) << row.name;
    EXPECT_EQ(symbol->name, row.name);
  }
}

TEST(DebugSymbols, LookupPrefersLabelsThenImportsThenBuiltIns) {
  DebugSymbols symbols;
  auto spkr = symbols.lookup(0xC030);
  ASSERT_TRUE(spkr);
  EXPECT_EQ(spkr->name, "SPKR");
  EXPECT_EQ(spkr->text, "Toggle speaker (click)");
  EXPECT_EQ(spkr->category, 6);
  EXPECT_EQ(symbols.lookup(0xFFFC)->category, 5);
  EXPECT_FALSE(symbols.lookup(0x10030));

  symbols.setComment(0xC030, "only a note");
  EXPECT_EQ(symbols.lookup(0xC030)->name, "SPKR");  // a nameless label names nothing
  EXPECT_FALSE(symbols.resolve("only a note", 0xFFFF));
  symbols.imported[0xC030] = "CLICK";
  EXPECT_EQ(symbols.lookup(0xC030)->name, "CLICK");
  EXPECT_EQ(symbols.lookup(0xC030)->category, 7);
  symbols.setLabel(0xC030, "  BEEP ");
  EXPECT_EQ(symbols.lookup(0xC030)->name, "BEEP");
  EXPECT_EQ(symbols.lookup(0xC030)->text, "only a note");
  EXPECT_EQ(symbols.lookup(0xC030)->category, 8);
  symbols.setLabel(0xC030, "");
  symbols.setComment(0xC030, "");
  EXPECT_EQ(symbols.label(0xC030), nullptr);
}

TEST(DebugSymbols, NearestCodeSkipsDataRowsAndHonoursTheDistance) {
  DebugSymbols symbols;
  auto cout1 = symbols.nearestCode(0xFDF5, 1024);
  ASSERT_TRUE(cout1);
  EXPECT_EQ(cout1->name, "COUT1");
  EXPECT_EQ(cout1->offset, 5u);
  EXPECT_FALSE(symbols.nearestCode(0xC035, 1024));

  symbols.setLabel(0x0310, "LOOP");
  auto loop = symbols.nearestCode(0x0315, 1024);
  ASSERT_TRUE(loop);
  EXPECT_EQ(loop->name, "LOOP");
  EXPECT_EQ(loop->offset, 5u);
  EXPECT_FALSE(symbols.nearestCode(0x0315, 4));
  // The same address: the label wins over the imported name.
  symbols.imported[0x0310] = "IMPORTED";
  EXPECT_EQ(symbols.nearestCode(0x0315, 1024)->name, "LOOP");
  symbols.imported[0x0312] = "CLOSER";
  EXPECT_EQ(symbols.nearestCode(0x0315, 1024)->name, "CLOSER");
}

// Each kind of name reaches back as far as it is asked to and no further; a
// project's symbols name nothing, and end nothing, on another model.
TEST(DebugSymbols, EachNameReachesItsDistanceOnItsModelAlone) {
  DebugSymbols symbols;
  symbols.model = "apple2e";
  symbols.importSymbols("sym\tid=0,name=\"_far\",size=16,scope=0,val=0x4000,type=lab\n"
                        "sym\tid=1,name=\"_wide\",scope=0,val=0x4800,type=lab\n",
                        "apple2e");
  symbols.setLabel(0x6000, "HERE");
  symbols.setComment(0x5000, "a comment alone names nothing");
  struct Case {
    uint32_t address;
    uint32_t reach;
    const char* name;  // nullptr: none
  };
  const Case cases[] = {
      {0x4800 + 1024, 1024, "_wide"}, {0x4800 + 1025, 1024, nullptr},
      {0x6000 + 1024, 1024, "HERE"},  {0x6000 + 1025, 1024, nullptr},
      {0xFDEF, 2, "COUT"},            {0xFDEF, 1, nullptr},
  };
  for (const Case& c : cases) {
    const auto found = symbols.nearestCode(c.address, c.reach);
    EXPECT_EQ(found ? found->name : "(none)", c.name ? c.name : "(none)") << std::hex << c.address << " " << c.reach;
  }
  EXPECT_EQ(symbols.importedEnd(0x4000), 0x4010u);
  EXPECT_EQ(symbols.routineEnd(0x4800), 0x6000u) << "past the comment alone";
  EXPECT_EQ(symbols.routineEnd(0x3000), 0x4000u);
  symbols.model = "apple2gs";
  EXPECT_FALSE(symbols.nearestCode(0x4801, 1024));
  EXPECT_FALSE(symbols.importedEnd(0x4000));
  EXPECT_EQ(symbols.routineEnd(0x3000), 0x6000u);
}

TEST(DebugSymbols, ResolvesAddressesAndNames) {
  DebugSymbols symbols;
  struct Case {
    const char* text;
    uint32_t limit;
    std::optional<uint32_t> expected;
  };
  const Case cases[] = {
      {"E1/2000", 0xFFFFFF, 0xE12000},
      {"$E1/2000", 0xFFFF, std::nullopt},
      {"E1/", 0xFFFFFF, std::nullopt},
      {"home", 0xFFFF, 0xFC58},
      {"HoMe", 0xFFFF, 0xFC58},
      {"0x300", 0xFFFF, 0x0300},
      {"1234567", 0xFFFFFF, std::nullopt},
      {"  300\t", 0xFFFF, 0x0300},
      {"RESET", 0xFFFF, 0xFA62},
      {"ROMIN2", 0xFFFF, 0xC081},
      {"FADD", 0xFFFF, 0xE7BE},
      {"$FADD", 0xFFFF, 0xFADD},
      {"ACC", 0xFFFF, 0x0045},
      {"C000", 0xFFFF, 0xC000},
      {"", 0xFFFF, std::nullopt},
      {"$12000", 0xFFFF, std::nullopt},
      {"nosuch", 0xFFFF, std::nullopt},
      {"$", 0xFFFF, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(symbols.resolve(c.text, c.limit), c.expected) << c.text;
  symbols.setLabel(0x0310, "home");  // labels come before the built-in names
  EXPECT_EQ(symbols.resolve("HOME", 0xFFFF), 0x0310u);
}

TEST(DebugSymbols, ImportsTheTextForms) {
  DebugSymbols symbols;
  symbols.setLabel(0x0800, "MINE");
  const size_t count = symbols.importSymbols(
      "LOOP EQU $0310\nstart = $0300\r\n!addr cursor = $FB\n$0320 DONE\n0330 A9\n; NOTE EQU $0400\n"
      "* STAR = $0500\nbig = $12345\n");
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(symbols.imported.at(0x0310), "LOOP");
  EXPECT_EQ(symbols.imported.at(0x0300), "start");
  EXPECT_EQ(symbols.imported.at(0x00FB), "cursor");
  EXPECT_EQ(symbols.imported.at(0x0320), "DONE");
  EXPECT_EQ(symbols.imported.at(0x1234), "big");  // the first four digits
  EXPECT_FALSE(symbols.imported.count(0x0330));
  EXPECT_EQ(symbols.version, 1u);

  EXPECT_EQ(symbols.importSymbols("OTHER EQU $0400\n"), 1u);
  EXPECT_EQ(symbols.imported.size(), 1u);
  EXPECT_EQ(symbols.lookup(0x0800)->name, "MINE");  // labels survive an import
}

TEST(DebugSymbols, ImportsLd65SegmentsSpansAndSymbols) {
  DebugSymbols symbols;
  symbols.importSymbols(
      "span\tid=1,seg=1,start=16,size=8,type=2\n"
      "span\tid=2,seg=1,start=40,size=8\n"
      "span\tid=3,seg=9,start=0,size=8,type=2\n"
      "seg\tid=1,name=\"DATA\",start=0x000800,size=0x40\n"
      "sym\tid=0,name=\"far\",val=0x10000,type=lab\n"
      "sym\tid=1,name=\"near\",val=0x812,type=lab\n");
  ASSERT_EQ(symbols.dataRanges.size(), 1u);
  EXPECT_EQ(symbols.dataRanges.at(0x0810), 0x0818u);
  EXPECT_EQ(symbols.imported.size(), 1u);
  EXPECT_EQ(symbols.imported.at(0x0812), "near");
}

// The build a project ran marks the read-only segments its file's bytes
// cover, and the one it is entered in (else its first code); its data, what
// lies beyond the file and another model's RAM are not marked. The marks are
// kept with the settings; a broken mark is refused.
TEST(DebugSymbols, TheBuildsBytesMarkItsReadOnlySegments) {
  std::vector<uint8_t> bytes(0x1C0);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + 3);
  const std::string dbg =
      "seg\tid=0,name=\"STARTUP\",start=0x006000,size=0x0040,addrsize=absolute,type=ro,oname=\"p\",ooffs=0\n"
      "seg\tid=1,name=\"CODE\",start=0x006040,size=0x00C0,addrsize=absolute,type=ro,oname=\"p\",ooffs=64\n"
      "seg\tid=2,name=\"DATA\",start=0x006100,size=0x0080,addrsize=absolute,type=rw,oname=\"p\",ooffs=256\n"
      "seg\tid=6,name=\"RODATA\",start=0x006180,size=0x0040,addrsize=absolute,type=ro,oname=\"p\",ooffs=384\n"
      "seg\tid=3,name=\"ONCE\",start=0x0061A0,size=0x0030,addrsize=absolute,type=ro,oname=\"p\",ooffs=416\n"
      "seg\tid=4,name=\"LC\",start=0x00D400,size=0x0010,addrsize=absolute,type=ro,oname=\"p\",ooffs=464\n"
      "seg\tid=5,name=\"BSS\",start=0x0061C0,size=0x0040,addrsize=absolute,type=bss\n";
  const auto mark = [&](uint32_t from, uint32_t to) {
    return std::optional<uint32_t>(DebugSymbols::markOf(bytes.data() + (from - 0x6000), to - from));
  };
  struct Case {
    uint32_t entry;
    std::vector<DebugSymbols::Segment> expected;
  };
  const Case CASES[] = {
      {0x6000,
       {{0x6000, 0x6040, false, mark(0x6000, 0x6040), true}, {0x6040, 0x6100, false, mark(0x6040, 0x6100), false},
        {0x6100, 0x6180, true}, {0x6180, 0x61C0, false, mark(0x6180, 0x61C0), false}, {0x61A0, 0x61D0, false},
        {0xD400, 0xD410, false}, {0x61C0, 0x6200, true}}},
      {0x6040,
       {{0x6000, 0x6040, false, mark(0x6000, 0x6040), false}, {0x6040, 0x6100, false, mark(0x6040, 0x6100), true},
        {0x6100, 0x6180, true}, {0x6180, 0x61C0, false, mark(0x6180, 0x61C0), false}, {0x61A0, 0x61D0, false},
        {0xD400, 0xD410, false}, {0x61C0, 0x6200, true}}},
      // Entered in its data: the first code is what stands for it.
      {0x6110,
       {{0x6000, 0x6040, false, mark(0x6000, 0x6040), true}, {0x6040, 0x6100, false, mark(0x6040, 0x6100), false},
        {0x6100, 0x6180, true}, {0x6180, 0x61C0, false, mark(0x6180, 0x61C0), false}, {0x61A0, 0x61D0, false},
        {0xD400, 0xD410, false}, {0x61C0, 0x6200, true}}},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.entry);
    DebugSymbols symbols;
    symbols.importSymbols(dbg, "apple2e");
    symbols.markProgram(0x6000, c.entry, bytes);
    EXPECT_EQ(symbols.segments, c.expected);
    std::string out;
    symbols.writeSettings(out);
    DebugSymbols back;
    readBack(back, out);
    EXPECT_EQ(back.segments, c.expected);
  }
  for (const char* broken : {"Segment=6000\t6040\t0\tx\t1", "Segment=6000\t6040\t0\t1234\t2", "Segment=6000\t6040\t0\t1234"}) {
    DebugSymbols none;
    EXPECT_TRUE(none.readSetting(broken));
    EXPECT_TRUE(none.segments.empty()) << broken;
  }
}

// Where the linker put the program: each segment in memory, its data told
// from its code; the header cc65 writes before the program, never loaded,
// and empty segments are none of it. Another model's program has none here.
TEST(DebugSymbols, Ld65SegmentsPlaceTheProgramInMemory) {
  DebugSymbols symbols;
  symbols.model = "apple2e";
  symbols.importSymbols(
      "seg\tid=0,name=\"CODE\",start=0x000841,size=0x0946,addrsize=absolute,type=ro,oname=\"p\",ooffs=120\n"
      "seg\tid=2,name=\"BSS\",start=0x00132A,size=0x0045,addrsize=absolute,type=rw\n"
      "seg\tid=3,name=\"DATA\",start=0x001271,size=0x009C,addrsize=absolute,type=rw,oname=\"p\",ooffs=2728\n"
      "seg\tid=4,name=\"ZEROPAGE\",start=0x000080,size=0x001A,addrsize=zeropage,type=rw\n"
      "seg\tid=5,name=\"NULL\",start=0x000000,size=0x0000,addrsize=absolute,type=rw\n"
      "seg\tid=10,name=\"EXEHDR\",start=0x0007C9,size=0x003A,addrsize=absolute,type=ro,oname=\"p\",ooffs=0\n"
      "seg\tid=11,name=\"FAR\",start=0xFFFFFF,size=0x0010,addrsize=far,type=rw\n",
      "apple2e");
  const std::vector<DebugSymbols::Segment> expected = {
      {0x0841, 0x1187, false}, {0x132A, 0x136F, true}, {0x1271, 0x130D, true}, {0x0080, 0x009A, true}};
  EXPECT_EQ(symbols.segments, expected);
  EXPECT_EQ(symbols.activeSegments(), expected);
  symbols.model = "apple2gs";
  EXPECT_TRUE(symbols.activeSegments().empty());
  symbols.model = "apple2e";
  std::string out;
  symbols.writeSettings(out);
  DebugSymbols back;
  readBack(back, out);
  EXPECT_EQ(back.segments, expected);
  for (const char* broken : {"Segment=900\t800\t0", "Segment=800\t900\t2", "Segment=800\t900", "Segment=x\t900\t1"}) {
    DebugSymbols none;
    EXPECT_TRUE(none.readSetting(broken));
    EXPECT_TRUE(none.segments.empty()) << broken;
  }
  // The next import brings its own.
  symbols.importSymbols("X EQU $0320\n");
  EXPECT_TRUE(symbols.segments.empty());
}

// A linker's debug file sizes its global symbols; a compiler's local label
// at a routine's start names nothing in its place and sizes nothing.
TEST(DebugSymbols, Ld65SizesGlobalSymbolsAndLocalLabelsGiveWay) {
  DebugSymbols symbols;
  symbols.importSymbols(
      "sym\tid=0,name=\"L0016\",addrsize=absolute,size=3,scope=4,val=0x863,seg=0,type=lab\n"
      "sym\tid=2,name=\"L0003\",addrsize=absolute,size=3,scope=1,val=0x854,seg=0,type=lab\n"
      "sym\tid=5,name=\"_main\",addrsize=absolute,size=6,scope=0,val=0x863,seg=0,type=lab\n"
      "sym\tid=6,name=\"_top\",addrsize=absolute,size=6,scope=0,val=0x85D,seg=0,type=lab\n"
      "sym\tid=7,name=\"L0009\",addrsize=absolute,size=3,scope=1,val=0x85D,seg=0,type=lab\n"
      "sym\tid=9,name=\"_n\",addrsize=absolute,scope=0,val=0x93B,seg=2,type=lab\n");
  EXPECT_EQ(symbols.imported.at(0x0863), "_main");
  EXPECT_EQ(symbols.imported.at(0x085D), "_top");
  EXPECT_EQ(symbols.imported.at(0x0854), "L0003");
  EXPECT_EQ(symbols.importedEnd(0x0863), 0x0869u);
  EXPECT_EQ(symbols.importedEnd(0x085D), 0x0863u);
  EXPECT_EQ(symbols.importedEnd(0x0854), 0x0857u) << "a local label's own line";
  EXPECT_FALSE(symbols.importedEnd(0x093B)) << "no size given";
  EXPECT_EQ(symbols.sizedRoutines(), (std::vector<uint32_t>{0x085D, 0x0863}));

  std::string out;
  symbols.writeSettings(out);
  DebugSymbols back;
  readBack(back, out);
  EXPECT_EQ(back.imported, symbols.imported);
  EXPECT_EQ(back.importedSizes, symbols.importedSizes);
  symbols.importSymbols("X EQU $0300\n");
  EXPECT_TRUE(symbols.importedSizes.empty());
}

// A routine ends where its size says, else at the next symbol that names
// code; past a sized symbol's end nothing is named after it.
TEST(DebugSymbols, RoutinesEndAtTheirSizeOrTheNextSymbol) {
  DebugSymbols symbols;
  symbols.importSymbols(
      "sym\tid=0,name=\"_main\",size=6,scope=0,val=0x863,type=lab\n"
      "sym\tid=1,name=\"_data\",scope=0,val=0x900,type=lab\n"
      "sym\tid=2,name=\"_tail\",scope=0,val=0x1000,type=lab\n");
  symbols.setLabel(0x0950, "HERE");
  struct Case {
    uint32_t address;
    std::optional<uint32_t> end;
  };
  const Case cases[] = {
      {0x0863, 0x0869},  // its size
      {0x0900, 0x0950},  // the label before the next import
      {0x0950, 0x1000},  // the next import
      {0x1000, 0xC0E0},  // the first firmware name after it (the Disk II's)
      {0xFFFA, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(symbols.routineEnd(c.address), c.end) << std::hex << c.address;
  EXPECT_EQ(symbols.nearestCode(0x0868, 1024)->name, "_main");
  EXPECT_FALSE(symbols.nearestCode(0x0869, 0x10)) << "past _main's end";
  EXPECT_EQ(symbols.nearestCode(0x0905, 1024)->name, "_data") << "no size, no end";
}

TEST(DebugSymbols, HostileLinesAreReadInTimeAndSpace) {
  DebugSymbols symbols;
  std::string text = "sym\tname=\"" + std::string(1 << 20, 'x') + "\",val=0x" + std::string(1 << 20, 'F') + "\n";
  text += "seg\tid=" + std::string(1 << 20, '1') + ",start=0x0\n";
  text += std::string(1 << 20, 'A') + " EQU $10\n";
  text += "span\t" + std::string(1 << 20, ',') + "\n";
  text += std::string(1 << 20, '(') + "\n";
  text += "OK EQU $0300\n";
  EXPECT_EQ(symbols.importSymbols(text), 2u);
  EXPECT_EQ(symbols.imported.at(0x0300), "OK");
  EXPECT_GE(symbols.skippedLines, 1u);  // the segment whose id overflows
}

TEST(DebugSymbols, SettingsRoundTrip) {
  DebugSymbols symbols;
  symbols.setLabel(0x0300, "START");
  symbols.setComment(0x0310, "note only");
  symbols.importSymbols("seg\tid=0,name=\"D\",start=0x000900\nspan\tid=0,seg=0,start=0,size=4,type=1\nX EQU $0320\n");
  std::string out;
  symbols.writeSettings(out);

  DebugSymbols back;
  readBack(back, out);
  EXPECT_EQ(back.labels.size(), 2u);
  EXPECT_EQ(back.labels.at(0x0300).name, "START");
  EXPECT_EQ(back.labels.at(0x0300).comment, "");
  EXPECT_EQ(back.labels.at(0x0310).comment, "note only");
  EXPECT_EQ(back.dataRanges, symbols.dataRanges);
  EXPECT_EQ(back.imported, symbols.imported);

  EXPECT_TRUE(back.readSetting("Data=500\t400"));
  EXPECT_FALSE(back.dataRanges.count(0x500));
  EXPECT_TRUE(back.readSetting("Label=zz\tX"));
  EXPECT_TRUE(back.readSetting("Label=400\tSTART\t"));
  EXPECT_EQ(back.labels.at(0x400).name, "START");
  EXPECT_FALSE(back.readSetting("Watch=A"));
}

// Symbols imported for one model (a project's) name nothing on another,
// nor do their data ranges hold there; the settings keep the model.
TEST(DebugSymbols, SymbolsForOneModelHoldOnlyThere) {
  DebugSymbols symbols;
  symbols.model = "apple2e";
  symbols.setLabel(0x0310, "MINE");
  symbols.importSymbols(
      "seg\tid=0,name=\"D\",start=0x000900\nspan\tid=0,seg=0,start=0,size=4,type=1\nX EQU $0320\nSCORE EQU $0330\n",
      "apple2e");
  std::string out;
  symbols.writeSettings(out);
  DebugSymbols back;
  readBack(back, out);
  EXPECT_EQ(back.importedFor, "apple2e");
  for (DebugSymbols* table : {&symbols, &back}) {
    for (const char* model : {"apple2e", "apple2gs"}) {
      SCOPED_TRACE(model);
      table->model = model;
      const bool here = std::string(model) == "apple2e";
      EXPECT_EQ(table->lookup(0x0320).has_value(), here);
      EXPECT_EQ(table->resolve("X", 0xFFFFFF), here ? std::optional<uint32_t>(0x0320) : std::nullopt);
      EXPECT_EQ(table->activeDataRanges().size(), here ? 1u : 0u);
      EXPECT_EQ(table->nearestCode(0x0318, 64)->name, "MINE") << "a label names every model's address";
      EXPECT_EQ(table->expression("SCORE+1 == MINE", false), here ? "$0330+1 == $0310" : "SCORE+1 == $0310");
      EXPECT_EQ(table->resolveName("score"), here ? std::optional<uint32_t>(0x0330) : std::nullopt);
      EXPECT_TRUE(table->importedName("Score"));
    }
  }
  // Imported for every model, as the debugger's own import does.
  symbols.importSymbols("X EQU $0320\n");
  EXPECT_TRUE(symbols.lookup(0x0320).has_value());
}

// Every view names an address after the name whose extent holds it, the
// innermost where extents nest, and shows it bare otherwise: a label's and a
// well-known name reach their own address alone, as does a symbol of a
// file that gives no sizes; a project's symbols hold on its model alone.
// The extents and which symbols start routines are kept in the settings.
TEST(DebugSymbols, AnAddressIsNamedWithinAnExtentAlone) {
  DebugSymbols symbols;
  symbols.model = "apple2e";
  symbols.setLabel(0x0300, "LOOP");
  symbols.setLabel(0x12'0000, "FAR");
  symbols.importSymbols(
      "seg\tid=0,name=\"CODE\",start=0x0007F0,size=0x0040,addrsize=absolute,type=ro\n"
      "seg\tid=2,name=\"BSS\",start=0x001121,size=0x0004,addrsize=absolute,type=rw\n"
      "scope\tid=0,name=\"\",mod=0,size=64\n"
      "scope\tid=1,name=\"_main\",mod=0,type=scope,size=32,parent=0,sym=1\n"
      "sym\tid=0,name=\"L002E\",addrsize=absolute,size=3,scope=1,val=0x7F8,seg=0,type=lab\n"
      "sym\tid=1,name=\"_main\",addrsize=absolute,size=32,scope=0,val=0x7F0,seg=0,type=lab\n"
      "sym\tid=2,name=\"_total\",addrsize=absolute,scope=0,val=0x1121,seg=2,type=lab\n"
      "sym\tid=3,name=\"_i\",addrsize=absolute,scope=0,val=0x1123,seg=2,type=lab\n"
      "sym\tid=4,name=\"_guard\",addrsize=absolute,scope=0,val=0x1124,seg=2,type=lab\n"
      "sym\tid=5,name=\"ptr\",addrsize=zeropage,scope=0,val=0xFB,type=equ\n"
      // A scope whose symbol tells no size; a label of code on the last
      // bytes there are; a label of a line that is code and data at once.
      "scope\tid=2,name=\"_sub\",mod=0,type=scope,size=16,parent=0,sym=6\n"
      "sym\tid=6,name=\"_sub\",addrsize=absolute,scope=0,val=0x810,seg=0,type=lab\n"
      "seg\tid=3,name=\"HIGH\",start=0x00FFF0,size=0x0010,addrsize=absolute,type=ro\n"
      "sym\tid=7,name=\"_hi\",addrsize=absolute,scope=0,val=0xFFF0,seg=3,type=lab\n"
      "seg\tid=4,name=\"RODATA\",start=0x000900,size=0x0010,addrsize=absolute,type=ro\n"
      "span\tid=3,seg=4,start=0,size=2\n"
      "span\tid=4,seg=4,start=2,size=4,type=2\n"
      "line\tid=9,file=0,line=20,span=3+4\n"
      "sym\tid=8,name=\"_table\",addrsize=absolute,size=6,scope=0,def=9,val=0x900,seg=4,type=lab\n",
      "apple2e");
  struct Case {
    uint32_t address;
    const char* name;  // "" for a bare address
  };
  const Case cases[] = {
      {0x0300, "LOOP"},     {0x0301, ""},          // a label: its own address
      {0x07F0, "_main"},    {0x07F1, "_main+1"},   {0x07F8, "L002E"},
      {0x07FA, "L002E+2"},  {0x07FB, "_main+$B"},  // past the loop's label
      {0x080F, "_main+$1F"}, {0x0810, "_sub"},    {0x081F, "_sub+$F"}, {0x0820, ""},
      {0xFFFF, "_hi+$F"},   {0x0905, "_table+5"}, {0x0906, ""},
      {0x0800, "_main+$10"},                       // over TXTPG2, which names $0800
      {0x1121, "_total"},   {0x1122, "_total+1"},  {0x1123, "_i"},
      {0x1124, "_guard"},   {0x1125, ""},          // the segment ends
      {0x00FB, "ptr"},      {0x00FC, ""},
      {0xC0EF, "Q7H"},      {0xC27D, ""},          // well-known names: their own address
      {0xE7BE, "FADD"},     {0xE909, ""},
      {0x12'0000, "FAR"},   {0x12'0001, ""},
  };
  const auto check = [&cases](const DebugSymbols& table) {
    for (const Case& c : cases) EXPECT_EQ(table.placeName(c.address), c.name) << std::hex << c.address;
    const auto place = table.placeOf(0x1122);
    ASSERT_TRUE(place);
    EXPECT_EQ(place->offset, 1u);
    EXPECT_EQ(place->category, DebugSymbols::CATEGORY_IMPORTED);
    EXPECT_EQ(table.sizedRoutines(), (std::vector<uint32_t>{0x07F0, 0x0810}));
  };
  check(symbols);
  std::string out;
  symbols.writeSettings(out);
  DebugSymbols back;
  back.model = "apple2e";
  readBack(back, out);
  {
    SCOPED_TRACE("read back from the settings");
    check(back);
  }
  // Settings kept before objects were told apart sized routines alone.
  DebugSymbols older;
  EXPECT_TRUE(older.readSetting("Import=837\t_leaf\t28"));
  EXPECT_EQ(older.sizedRoutines(), std::vector<uint32_t>{0x0837});
  EXPECT_EQ(older.placeName(0x0850), "_leaf+$19");

  // On another model the project's names hold nowhere; the labels do.
  symbols.model = "apple2gs";
  EXPECT_EQ(symbols.placeName(0x1122), "");
  EXPECT_EQ(symbols.placeName(0x07F0), "");
  EXPECT_EQ(symbols.placeName(0x0800), "TXTPG2");
  EXPECT_EQ(symbols.placeName(0x0300), "LOOP");
  symbols.model = "apple2e";
  symbols.clearImported();
  EXPECT_EQ(symbols.placeName(0x07F1), "");
  EXPECT_TRUE(symbols.sizedRoutines().empty());
  // A later program's object where a routine was.
  symbols.importSymbols("_data EQU $07F0\n", "apple2e");
  EXPECT_TRUE(symbols.sizedRoutines().empty());
}

// A ca65 program as ld65 describes it: each label sized as its own line, a
// .proc as its scope. A label of code runs to the next label (its cheap
// local labels and a scope's own labels are inside it), an object of data
// is its bytes, and the routines are the labels of code and the scopes.
TEST(DebugSymbols, ReadsTheExtentsOfARealCa65Program) {
  if (std::system("command -v ca65 >/dev/null 2>&1 && command -v ld65 >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "missing tool: ca65 or ld65 (package cc65)";
  const auto dir = std::filesystem::temp_directory_path() / ("tessan-ca65-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    std::ofstream source(dir / "prog.s");
    source << "        .setcpu \"65816\"\n"
              "start:  clc\n"
              "        xce\n"
              "        rep     #$10\n"
              "        .i16\n"
              "again:  jsr     top\n"
              "        bra     again\n"
              "top:    jsr     mid\n"
              "        brl     leaf\n"
              "mid:    nop\n"
              "        rts\n"
              "leaf:   ldx     #$0200\n"
              "@loop:  dex\n"
              "        bne     @loop\n"
              "        rts\n"
              ".proc   tail\n"
              "        nop\n"
              "inner:  nop\n"
              "        rts\n"
              ".endproc\n"
              "table:  .byte   1, 2, 3, 4\n";
  }
  const std::string command = "cd '" + dir.string() +
                              "' && ca65 -g prog.s -o prog.o && ld65 -t none -S 0x2000 --dbgfile prog.dbg -o prog "
                              "prog.o >/dev/null 2>&1";
  const int built = std::system(command.c_str());
  std::ifstream file(dir / "prog.dbg");
  std::stringstream text;
  text << file.rdbuf();
  std::filesystem::remove_all(dir);
  ASSERT_EQ(built, 0);

  DebugSymbols symbols;
  symbols.importSymbols(text.str());
  EXPECT_EQ(symbols.resolve("leaf", 0xFFFF), 0x2011u);
  EXPECT_EQ(symbols.resolve("table", 0xFFFF), 0x201Bu);
  EXPECT_EQ(symbols.sizedRoutines(), (std::vector<uint32_t>{0x2000, 0x2004, 0x2009, 0x200F, 0x2011, 0x2018}));
  struct Case {
    uint32_t address;
    const char* name;
  };
  const Case cases[] = {
      {0x2003, "start+3"}, {0x2004, "again"},  {0x200C, "top+3"},  {0x2010, "mid+1"},
      {0x2011, "leaf"},    {0x2013, "leaf+2"}, {0x2014, "@loop"},  {0x2015, "leaf+4"},
      {0x2017, "leaf+6"},  {0x2019, "inner"},  {0x201A, "tail+2"}, {0x201E, "table+3"},
      {0x201F, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(symbols.placeName(c.address), c.name) << std::hex << c.address;
  EXPECT_EQ(symbols.routineEnd(0x2011), 0x2018u) << "leaf, to the scope after it";
  EXPECT_EQ(symbols.routineEnd(0x2018), 0x201Bu) << "tail, its scope";
  EXPECT_EQ(symbols.importedEnd(0x201B), 0x201Fu) << "table, its bytes";
}

// A program built by Debian's cc65 with its linker's debug file.
TEST(DebugSymbols, ReadsTheDebugFileOfARealCc65Build) {
  if (std::system("command -v cl65 >/dev/null 2>&1") != 0) GTEST_SKIP() << "missing tool: cl65 (package cc65)";
  const auto dir = std::filesystem::temp_directory_path() / ("tessan-symbols-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    std::ofstream source(dir / "prog.s");
    source << "        .forceimport __STARTUP__\n"
              "        .export _main\n"
              "        .segment \"CODE\"\n"
              "_main:  lda     #1\n"
              "looper: jsr     helper\n"
              "        rts\n"
              "helper: ldx     message\n"
              "        rts\n"
              "        .segment \"RODATA\"\n"
              "message: .byte  \"HELLO\", 0\n";
  }
  const std::string command =
      "cd '" + dir.string() + "' && cl65 -t apple2 -g -Wl --dbgfile,prog.dbg -o prog prog.s >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream file(dir / "prog.dbg");
  std::stringstream text;
  text << file.rdbuf();
  std::filesystem::remove_all(dir);

  DebugSymbols symbols;
  EXPECT_GE(symbols.importSymbols(text.str()), 4u);
  const auto main = symbols.resolve("_main", 0xFFFF);
  const auto looper = symbols.resolve("looper", 0xFFFF);
  const auto helper = symbols.resolve("helper", 0xFFFF);
  const auto message = symbols.resolve("message", 0xFFFF);
  ASSERT_TRUE(main && looper && helper && message);
  // lda #imm is two bytes, jsr three and rts one.
  EXPECT_EQ(*looper, *main + 2);
  EXPECT_EQ(*helper, *looper + 4);
  EXPECT_EQ(symbols.lookup(*helper)->name, "helper");
  EXPECT_EQ(symbols.lookup(*helper)->category, DebugSymbols::CATEGORY_IMPORTED);
  EXPECT_EQ(symbols.nearestCode(*helper + 2, 16)->name, "helper");
  ASSERT_TRUE(symbols.dataRanges.count(*message));
  EXPECT_EQ(symbols.dataRanges.at(*message), *message + 6);
}

// A C program's variables and strings come without sizes, each label on a
// line of its own; the C library's own data follows them in the same
// segments without a name. A label reaches the next name or the end of its
// module's bytes in the segment, never into the library's.
TEST(DebugSymbols, ALabelWithoutASizeEndsWithItsModulesBytes) {
  if (std::system("command -v cl65 >/dev/null 2>&1") != 0) GTEST_SKIP() << "missing tool: cl65 (package cc65)";
  const auto dir = std::filesystem::temp_directory_path() / ("tessan-unsized-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    std::ofstream source(dir / "prog.c");
    source << "#include <stdio.h>\n"
              "unsigned char scores[8];\n"
              "int passes;\n"
              "int main(void) { ++passes; printf(\"%x\\n\", passes + scores[1]); return 0; }\n";
  }
  const std::string command =
      "cd '" + dir.string() + "' && cl65 -t apple2 -g -Wl --dbgfile,prog.dbg -o prog prog.c >/dev/null 2>&1";
  const int built = std::system(command.c_str());
  std::ifstream file(dir / "prog.dbg");
  std::stringstream text;
  text << file.rdbuf();
  std::filesystem::remove_all(dir);
  ASSERT_EQ(built, 0);

  DebugSymbols symbols;
  symbols.importSymbols(text.str());
  const auto scores = symbols.resolve("_scores", 0xFFFF);
  const auto passes = symbols.resolve("_passes", 0xFFFF);
  ASSERT_TRUE(scores && passes);
  ASSERT_EQ(*passes, *scores + 8) << "the module's BSS: scores, then passes";
  EXPECT_EQ(symbols.placeName(*scores + 7), "_scores+7");
  EXPECT_EQ(symbols.placeName(*passes + 1), "_passes+1");
  EXPECT_EQ(symbols.placeName(*passes + 2), "") << "the library's BSS";
  EXPECT_EQ(symbols.importedEnd(*passes), *passes + 2);
  // The format string, "%x\n" and its zero, named by the compiler's label:
  // the last of its labels before the variables.
  std::optional<uint32_t> format;
  for (const auto& [address, name] : symbols.imported)
    if (name.size() == 5 && name[0] == 'L' && address < *scores) format = address;
  ASSERT_TRUE(format);
  EXPECT_EQ(symbols.placeName(*format + 3), symbols.imported.at(*format) + "+3");
  EXPECT_EQ(symbols.placeName(*format + 4), "");
}

// Expressions are given to the evaluator with the names of labels and
// symbols turned into addresses: spelt as the symbols have them first, in
// any case after; registers, flags, functions and numbers stay as they are.
TEST(DebugSymbols, NamesInExpressionsBecomeAddresses) {
  DebugSymbols symbols;
  symbols.importSymbols("_px = $0B46\n_PX = $0C00\n_plotchar = $0340\nFACE = $0900\n");
  symbols.setLabel(0x0310, "x");
  const struct {
    const char* text;
    bool hex;
    const char* given;
  } CASES[] = {
      {"PEEK(_px) > 191", false, "PEEK($0B46) > 191"},
      {"PEEK(_PX)", false, "PEEK($0C00)"},
      {"_Px+1", false, "$0B46+1"},
      {"_plotchar == PC", false, "$0340 == PC"},
      {"peek(cout) && x == 1", false, "peek($FDED) && x == 1"},
      {"A + ACCUM + SP + BV(65,0) + $0B46 + #$10 + 0x20", false, "A + ACCUM + SP + BV(65,0) + $0B46 + #$10 + 0x20"},
      {"FACE + FADD", false, "$0900 + $E7BE"},
      {"FACE + FADD", true, "FACE + FADD"},
      {"_nowhere", false, "_nowhere"},
  };
  for (const auto& c : CASES) EXPECT_EQ(symbols.expression(c.text, c.hex), c.given) << c.text;
  // Names that differ in case alone are two names, not one of two places:
  // typed in any case, the first is taken.
  EXPECT_EQ(symbols.resolve("_PX", 0xFFFF), 0x0B46u);
  EXPECT_EQ(symbols.ambiguity("_px"), "");
  EXPECT_EQ(symbols.importedPlaces("_pX"), std::vector<uint32_t>{0x0B46});
}

}  // namespace
}  // namespace k7m::native

namespace k7m::native {
namespace {

// A saved state is told from another build's by the mark of the text its
// names came from: one text one mark, another build another, none when none.
TEST(DebugSymbols, TheImportedTextsMarkTellsOneBuildFromAnother) {
  DebugSymbols symbols;
  EXPECT_EQ(symbols.importedMark, "");
  symbols.importSymbols("SUM EQU $0803\n");
  const std::string first = symbols.importedMark;
  EXPECT_EQ(first.size(), 8u);
  symbols.importSymbols("SUM EQU $0806\n");
  EXPECT_NE(symbols.importedMark, first);
  symbols.importSymbols("SUM EQU $0803\n");
  EXPECT_EQ(symbols.importedMark, first);
  symbols.clearImported();
  EXPECT_EQ(symbols.importedMark, "");
}

}  // namespace
}  // namespace k7m::native

namespace k7m::native {
namespace {

// The names a state keeps of the build it ran come back whole in place of
// another build's: symbols, sizes, routines, data, segments, the model and
// the mark; the user's labels stay. A text that is not one of these changes
// nothing.
TEST(DebugSymbols, ABuildsNamesComeBackInPlaceOfAnothers) {
  const std::string first =
      "seg\tid=0,name=\"CODE\",start=0x000803,size=0x0040,addrsize=absolute,type=ro\n"
      "seg\tid=1,name=\"BSS\",start=0x000900,size=0x0010,addrsize=absolute,type=rw\n"
      "scope\tid=0,name=\"\",mod=0,size=0x0040\n"
      "scope\tid=1,name=\"_sum\",mod=0,type=scope,size=0x0012,parent=0,sym=0\n"
      "sym\tid=0,name=\"_sum\",addrsize=absolute,size=0x0012,scope=0,def=1,ref=2,val=0x810,seg=0,type=lab\n"
      "sym\tid=1,name=\"_total\",addrsize=absolute,size=2,scope=0,def=3,val=0x900,seg=1,type=lab\n";
  DebugSymbols symbols;
  symbols.model = "apple2e";
  symbols.setLabel(0x0300, "MINE");
  symbols.importSymbols(first, "apple2e");
  symbols.markProgram(0x0803, 0x0803, std::vector<uint8_t>(0x40, 0xEA));
  const std::string text = symbols.importedText();
  ASSERT_EQ(text.rfind("ImportMark=" + symbols.importedMark + "\n", 0), 0u) << text;
  const auto kept = [](const DebugSymbols& s) {
    return std::make_tuple(s.imported, s.importedSizes, s.importedRoutines, s.dataRanges, s.segments, s.importedFor,
                           s.importedMark, s.placeName(0x0815), s.placeName(0x0901));
  };
  const auto wanted = kept(symbols);
  EXPECT_EQ(std::get<7>(wanted), "_sum+5");
  EXPECT_EQ(std::get<8>(wanted), "_total+1");

  symbols.importSymbols("_other EQU $0820\n_sum EQU $0840\n", "apple2e");
  ASSERT_NE(kept(symbols), wanted);
  const uint64_t version = symbols.version;
  for (const std::string& other : {std::string(), std::string("Import=810\t_sum\n"), "ImportMark=\n" + text.substr(text.find('\n') + 1),
                                   text + "Label=300\tMINE\t\n", text + text}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(symbols.restoreImported(other));
    EXPECT_EQ(symbols.resolveName("_sum"), 0x0840u);
    EXPECT_EQ(symbols.version, version);
  }
  ASSERT_TRUE(symbols.restoreImported(text));
  EXPECT_GT(symbols.version, version);
  EXPECT_EQ(kept(symbols), wanted);
  EXPECT_EQ(symbols.resolveName("_sum"), 0x0810u);
  EXPECT_FALSE(symbols.resolveName("_other").has_value());
  ASSERT_NE(symbols.label(0x0300), nullptr);
  EXPECT_EQ(symbols.label(0x0300)->name, "MINE");
  // Nothing imported: nothing to keep.
  symbols.clearImported();
  EXPECT_EQ(symbols.importedText(), "");
}

}  // namespace
}  // namespace k7m::native
