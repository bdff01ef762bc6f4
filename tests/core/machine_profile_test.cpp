/*
 * Pins down the constant machine records and the functions that find them, by key string, by id
 * with video standard, and through the two tables indexed by id. The expected values are literals
 * here, so a changed record fails until its row in the test changes too. The table tests establish
 * that one index means the same model in both tables, and the timing and flag tests rely on that
 * when they compare entries by position. The last tests run normaliseCharacterROM on small glyph
 * buffers, using altered copies of a record to separate row rotation from bit mirroring.
 */
#include "core/machine_profile.h"

#include "core/cpu6502.h"  // the processor and the profiles share CPUVariant

#include <array>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace k7m {
namespace {

TEST(MachineProfileLookup, KeysMatchExactlyAndOnlyNtscRecords) {
  EXPECT_EQ(findMachineProfile("apple2e"), &APPLE_IIE_PROFILE);
  EXPECT_EQ(findMachineProfile("apple2plus"), &APPLE_II_PLUS_PROFILE);
  EXPECT_EQ(findMachineProfile("apple2c"), &APPLE_IIC_PROFILE);
  EXPECT_EQ(findMachineProfile("apple2gs"), &APPLE_IIGS_PROFILE);

  // Near misses: changed case, a bare prefix, a trailing space and extra letters. A search that
  // ignored case or compared only the leading characters would accept some of them.
  for (const char* key : {"Apple2e", "APPLE2E", "apple2", "apple2e ", "apple2ee", "apple2plusx", "", "empty"}) {
    EXPECT_EQ(findMachineProfile(key), nullptr) << '"' << key << '"';
  }
  EXPECT_EQ(findMachineProfile(nullptr), nullptr);

  // A PAL record shares its key with the NTSC one but is never found by it.
  std::string copy = APPLE_IIE_PAL_PROFILE.key;
  // The copy holds the same characters at another address, so the match has to be made on text and
  // not on the pointer.
  EXPECT_EQ(findMachineProfile(copy.c_str()), &APPLE_IIE_PROFILE);
}

TEST(MachineProfileLookup, TablesAreIndexedById) {
  for (size_t i = 0; i < 4; ++i) {
    // Fatal on null because the next lines dereference the entry.
    ASSERT_NE(MACHINE_PROFILES[i], nullptr);
    EXPECT_EQ(static_cast<size_t>(MACHINE_PROFILES[i]->id), i);
    EXPECT_EQ(MACHINE_PROFILES[i]->videoStandard, VideoStandard::NTSC);
    // Ids 0 to 2 have a PAL record. Index 3 must hold null, so code that walks the PAL table has
    // to stop early or test each entry.
    if (i < 3) {
      ASSERT_NE(MACHINE_PAL_PROFILES[i], nullptr);
      EXPECT_EQ(MACHINE_PAL_PROFILES[i]->id, MACHINE_PROFILES[i]->id);
      EXPECT_STREQ(MACHINE_PAL_PROFILES[i]->key, MACHINE_PROFILES[i]->key);
      EXPECT_EQ(MACHINE_PAL_PROFILES[i]->videoStandard, VideoStandard::PAL);
    }
  }
  EXPECT_EQ(MACHINE_PAL_PROFILES[3], nullptr);
}

TEST(MachineProfileLookup, ByIdAndStandard) {
  struct Case {
    // A raw byte, so that the cases can include 4, 7 and 255, which lie past the four table
    // entries.
    uint8_t id;
    VideoStandard standard;
    const MachineProfile* expected;
  };
  // An id past the table falls back to the IIe in the standard asked for, so 7 with PAL gives the
  // PAL IIe. The IIgs differs: asked for PAL, it stays itself and returns its NTSC record.
  const Case cases[] = {
      {0, VideoStandard::NTSC, &APPLE_IIE_PROFILE},        {0, VideoStandard::PAL, &APPLE_IIE_PAL_PROFILE},
      {1, VideoStandard::PAL, &APPLE_II_PLUS_PAL_PROFILE}, {2, VideoStandard::NTSC, &APPLE_IIC_PROFILE},
      {2, VideoStandard::PAL, &APPLE_IIC_PAL_PROFILE},     {3, VideoStandard::NTSC, &APPLE_IIGS_PROFILE},
      {3, VideoStandard::PAL, &APPLE_IIGS_PROFILE},  // no PAL IIgs
      {4, VideoStandard::NTSC, &APPLE_IIE_PROFILE},        {7, VideoStandard::PAL, &APPLE_IIE_PAL_PROFILE},
      {255, VideoStandard::NTSC, &APPLE_IIE_PROFILE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(&machineProfileFor(static_cast<MachineId>(c.id), c.standard), c.expected)
        << "id " << int(c.id) << " standard " << int(c.standard);
  }
}

TEST(MachineProfileTiming, FramesAndClocks) {
  for (const MachineProfile* p : MACHINE_PROFILES) {
    EXPECT_DOUBLE_EQ(p->timing.clockHz, 1023000.0) << p->key;
    EXPECT_EQ(p->timing.cyclesPerLine, 65);
    // Blanking and visible columns together fill the line: 25 + 40 = 65 cycles.
    EXPECT_EQ(p->timing.hblankCycles, 25);
    EXPECT_EQ(p->timing.visibleColumns, 40);
    EXPECT_EQ(p->timing.linesPerFrame, 262);
    EXPECT_EQ(p->timing.firstVblLine, 192);
    // Mixed mode keeps four text rows of eight lines at the bottom, so text begins at 192 - 32 =
    // 160.
    EXPECT_EQ(p->timing.firstMixedTextLine, 160);
    // 65 cycles times 262 lines is 17030; the PAL loop below expects 65 * 312 = 20280.
    EXPECT_EQ(p->timing.cyclesPerFrame(), 17030);
  }
  for (size_t i = 0; i < 3; ++i) {
    const MachineProfile& pal = *MACHINE_PAL_PROFILES[i];
    EXPECT_DOUBLE_EQ(pal.timing.clockHz, 14250450.0 / 14.0);
    // Checks the quotient above against a written-out decimal, with a tolerance because that
    // figure is rounded.
    EXPECT_NEAR(pal.timing.clockHz, 1017889.2857142857, 1e-6);
    EXPECT_EQ(pal.timing.linesPerFrame, 312);
    EXPECT_EQ(pal.timing.cyclesPerFrame(), 20280);
    EXPECT_EQ(pal.timing.cyclesPerLine, 65);
  }
}

// Apart from clock, frame length and standard, a PAL record is its NTSC one.
TEST(MachineProfileTiming, PalRecordsCopyTheirNtscRecord) {
  for (size_t i = 0; i < 3; ++i) {
    // Taken by value, so the three assignments below change a local copy and leave the shared
    // record as it is.
    MachineProfile pal = *MACHINE_PAL_PROFILES[i];
    pal.timing.clockHz = MACHINE_PROFILES[i]->timing.clockHz;
    pal.timing.linesPerFrame = MACHINE_PROFILES[i]->timing.linesPerFrame;
    pal.videoStandard = VideoStandard::NTSC;
    const MachineProfile& ntsc = *MACHINE_PROFILES[i];
    // Compares pointers, not characters: the PAL record must carry the very same string as its
    // NTSC record. The display name and the card names below are held to the same rule, and two
    // null card names count as equal.
    EXPECT_EQ(pal.key, ntsc.key);
    EXPECT_EQ(pal.displayName, ntsc.displayName);
    EXPECT_EQ(pal.mainRamSize, ntsc.mainRamSize);
    EXPECT_EQ(pal.timing.firstVblLine, ntsc.timing.firstVblLine);
    EXPECT_EQ(pal.frameHeight, ntsc.frameHeight);
    EXPECT_EQ(pal.hasSlots, ntsc.hasSlots);
    EXPECT_EQ(pal.vblHighDuringBlanking, ntsc.vblHighDuringBlanking);
    for (int s = 0; s < 8; ++s) {
      EXPECT_EQ(pal.slots[s].fixedCard, ntsc.slots[s].fixedCard);
      EXPECT_EQ(pal.slots[s].defaultCard, ntsc.slots[s].defaultCard);
    }
  }
}

TEST(MachineProfileRecords, IdentityMemoryAndGeometry) {
  struct Row {
    const MachineProfile* p;
    const char* displayName;
    const char* shortName;
    const char* badge;
    int year;
    CPUVariant cpu;
    // In these rows systemRom plus romAt comes to 65536, so the image ends at $FFFF. For the II
    // Plus that is 12288 + 0xD000.
    uint64_t mainRam, auxRam, systemRom;
    uint16_t romAt;
    uint64_t charRom;
    uint32_t reverse, rotate;
    uint16_t charSet, altCharSet;
    // The border is counted once per side: the IIgs frame is 640 + 2 * 48 = 736 wide and 384 + 2 *
    // 32 = 448 high. The other rows have no border, so frame and content agree.
    int frameWidth, frameHeight, border[2], content[2], aspect[2];
    int firstSlot;
  };
  const Row rows[] = {
      {&APPLE_IIE_PROFILE,
       "Apple IIe Enhanced",
       "IIe",
       "//e",
       1983,
       CPUVariant::CMOS65C02,
       65536,
       65536,
       16384,
       0xC000,
       8192,
       0,
       0,
       0x1000,
       0,
       560,
       384,
       {0, 0},
       {560, 384},
       {560, 384},
       1},
      {&APPLE_II_PLUS_PROFILE,
       "Apple II Plus",
       "II+",
       "][+",
       1979,
       CPUVariant::NMOS6502,
       49152,
       0,
       12288,
       0xD000,
       2048,
       1,
       1,
       0,
       0,
       560,
       384,
       {0, 0},
       {560, 384},
       {560, 384},
       0},
      {&APPLE_IIC_PROFILE,
       "Apple IIc",
       "IIc",
       "//c",
       1984,
       CPUVariant::CMOS65C02,
       65536,
       65536,
       16384,
       0xC000,
       4096,
       0,
       0,
       0,
       0,
       560,
       384,
       {0, 0},
       {560, 384},
       {560, 384},
       1},
      {&APPLE_IIGS_PROFILE,
       "Apple IIgs",
       "IIgs",
       "IIGS",
       1986,
       CPUVariant::WDC65816,
       65536,
       65536,
       65536,
       0,
       4096,
       0,
       0,
       0x1000,
       0x1000,
       736,
       448,
       {48, 32},
       {640, 384},
       {4, 3},
       1},
  };
  for (const Row& r : rows) {
    const MachineProfile& p = *r.p;
    SCOPED_TRACE(p.key);
    EXPECT_STREQ(p.displayName, r.displayName);
    EXPECT_STREQ(p.shortName, r.shortName);
    EXPECT_STREQ(p.badge, r.badge);
    EXPECT_EQ(p.year, r.year);
    // Derived from the record's address, so exactly one row expects the flag to be set.
    EXPECT_EQ(p.isIIgs, r.p == &APPLE_IIGS_PROFILE);
    EXPECT_EQ(p.cpuVariant, r.cpu);
    EXPECT_EQ(p.mainRamSize, r.mainRam);
    EXPECT_EQ(p.auxRamSize, r.auxRam);
    EXPECT_EQ(p.systemRomSize, r.systemRom);
    EXPECT_EQ(p.romLoadAddress, r.romAt);
    EXPECT_EQ(p.charRomSize, r.charRom);
    EXPECT_EQ(p.charRomReverseBits, r.reverse);
    EXPECT_EQ(p.charRomRowRotate, r.rotate);
    EXPECT_EQ(p.charSetOffset, r.charSet);
    EXPECT_EQ(p.altCharSetOffset, r.altCharSet);
    // Output width and frame width are checked against one column, so a record where they differ
    // needs a new column here.
    EXPECT_EQ(p.outputWidth, r.frameWidth);
    EXPECT_EQ(p.frameWidth, r.frameWidth);
    EXPECT_EQ(p.frameHeight, r.frameHeight);
    // Twice the 192 lines ahead of vertical blanking gives the content height of 384.
    EXPECT_EQ(p.lineRepeat, 2);
    EXPECT_EQ(p.borderWidth, r.border[0]);
    EXPECT_EQ(p.borderHeight, r.border[1]);
    EXPECT_EQ(p.contentWidth, r.content[0]);
    EXPECT_EQ(p.contentHeight, r.content[1]);
    EXPECT_EQ(p.aspectWidth, r.aspect[0]);
    EXPECT_EQ(p.aspectHeight, r.aspect[1]);
    // Four bytes per pixel, borders included: 560 * 384 * 4 = 860160 for the IIe and 736 * 448 * 4
    // = 1318912 for the IIgs.
    EXPECT_EQ(p.frameBufferBytes(), size_t(r.frameWidth) * size_t(r.frameHeight) * 4);
    EXPECT_EQ(p.firstSlot, r.firstSlot);
    EXPECT_EQ(p.lastSlot, 7);
  }
}

TEST(MachineProfileRecords, FeatureFlags) {
  // Columns: IIe, II Plus, IIc, IIgs.
  struct Flag {
    const char* name;
    // A pointer to member lets one loop read a different field for each row. The name is stored
    // beside it because the pointer cannot be printed as a field name in a failure message.
    uint8_t MachineProfile::*member;
    // The position is the machine id, so the order has to follow MACHINE_PROFILES.
    std::array<uint8_t, 4> expected;
  };
  const Flag flags[] = {
      {"hasAuxMemory", &MachineProfile::hasAuxMemory, {1, 0, 1, 1}},
      {"has80Columns", &MachineProfile::has80Columns, {1, 0, 1, 1}},
      {"hasDoubleHiRes", &MachineProfile::hasDoubleHiRes, {1, 0, 1, 1}},
      {"hasLanguageCard", &MachineProfile::hasLanguageCard, {1, 1, 1, 1}},
      {"hasAltCharSet", &MachineProfile::hasAltCharSet, {1, 0, 1, 1}},
      {"hasAltCharRomSet", &MachineProfile::hasAltCharRomSet, {1, 0, 0, 0}},
      {"hasLowerCaseKeys", &MachineProfile::hasLowerCaseKeys, {1, 0, 1, 1}},
      {"hasAppleKeys", &MachineProfile::hasAppleKeys, {1, 0, 1, 1}},
      {"hasIOUDisable", &MachineProfile::hasIOUDisable, {1, 0, 1, 1}},
      {"hasInternalCxRom", &MachineProfile::hasInternalCxRom, {1, 0, 1, 1}},
      {"hasSlots", &MachineProfile::hasSlots, {1, 1, 0, 1}},
      {"textKillsColorBurst", &MachineProfile::textKillsColorBurst, {1, 0, 1, 1}},
      {"hasCassette", &MachineProfile::hasCassette, {1, 1, 0, 0}},
      {"vblHighDuringBlanking", &MachineProfile::vblHighDuringBlanking, {0, 0, 0, 1}},
  };
  for (const Flag& f : flags) {
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(MACHINE_PROFILES[i]->*f.member, f.expected[i]) << f.name << " of " << MACHINE_PROFILES[i]->key;
      // The IIgs entry of the PAL table is null and must not be dereferenced.
      if (i < 3) {
        EXPECT_EQ(MACHINE_PAL_PROFILES[i]->*f.member, f.expected[i]) << f.name << " of PAL";
      }
    }
  }
}

TEST(MachineProfileRecords, SlotLayouts) {
  // Compares card names by text, and treats null as a value of its own because strcmp may not be
  // given null. An expected null matches only null, so an unexpected "disk2" in an empty slot
  // fails.
  auto same = [](const char* actual, const char* expected) {
    return expected == nullptr ? actual == nullptr : actual != nullptr && std::strcmp(actual, expected) == 0;
  };
  // {fixed, default} per slot, in slot order; null = none.
  using Layout = std::array<std::array<const char*, 2>, 8>;
  // Where a slot has a fixed card, the same name is also its default; a default without a fixed
  // card leaves the first entry null.
  const std::pair<const MachineProfile*, Layout> layouts[] = {
      {&APPLE_IIE_PROFILE,
       {{{nullptr, nullptr},
         {nullptr, nullptr},
         {nullptr, nullptr},
         {"80col", "80col"},
         {nullptr, "mockingboard"},
         {nullptr, "thunderclock"},
         {nullptr, "disk2"},
         {nullptr, "smartport"}}}},
      {&APPLE_II_PLUS_PROFILE,
       {{{"languagecard", "languagecard"},
         {nullptr, nullptr},
         {nullptr, nullptr},
         {nullptr, nullptr},
         {nullptr, nullptr},
         {nullptr, nullptr},
         {nullptr, "disk2"},
         {nullptr, nullptr}}}},
      {&APPLE_IIC_PROFILE,
       {{{nullptr, nullptr},
         {"serial1", "serial1"},
         {"serial2", "serial2"},
         {"80col", "80col"},
         {"mouse", "mouse"},
         {nullptr, nullptr},
         {"iwm", "iwm"},
         {nullptr, nullptr}}}},
      {&APPLE_IIGS_PROFILE,
       {{{nullptr, nullptr},
         {"serial1", "serial1"},
         {"serial2", "serial2"},
         {nullptr, nullptr},
         {nullptr, nullptr},
         {nullptr, nullptr},
         {nullptr, nullptr},
         {nullptr, nullptr}}}},
  };
  for (const auto& [profile, layout] : layouts) {
    for (int s = 0; s < 8; ++s) {
      EXPECT_TRUE(same(profile->slots[s].fixedCard, layout[s][0])) << profile->key << " slot " << s << " fixed";
      EXPECT_TRUE(same(profile->slots[s].defaultCard, layout[s][1])) << profile->key << " slot " << s << " default";
    }
  }
}

// Each glyph row holds its row number in bits 0-2 and a marker in bit 7, so
// both the row order and the untouched top bit are visible afterwards.
std::array<uint8_t, 16> patternedGlyphs() {
  std::array<uint8_t, 16> rom{};
  // Bytes 0 to 7 form the first glyph and 8 to 15 the second, so byte 10 holds 2 | 0x80 = 0x82.
  for (int i = 0; i < 16; ++i) rom[i] = static_cast<uint8_t>((i % 8) | (i >= 8 ? 0x80 : 0));
  return rom;
}

TEST(CharacterRomNormalisation, RowRotationAndMirroredPixels) {
  // The IIe record neither rotates nor mirrors, so setting one field on a copy shows that step
  // alone.
  MachineProfile rotateOnly = APPLE_IIE_PROFILE;
  rotateOnly.charRomRowRotate = 3;
  auto rom = patternedGlyphs();
  normaliseCharacterROM(rotateOnly, rom.data(), rom.size());
  for (int r = 0; r < 8; ++r) {
    // Row r takes old row r + 3, wrapping at eight: row 0 becomes 3 and row 5 becomes 0.
    EXPECT_EQ(rom[r], (r + 3) % 8) << "row " << r;
    // The second glyph wraps within its own eight bytes, so byte 8 becomes 0x83 and takes nothing
    // from the first glyph.
    EXPECT_EQ(rom[8 + r], ((r + 3) % 8) | 0x80) << "row " << r;
  }

  MachineProfile mirrorOnly = APPLE_IIE_PROFILE;
  mirrorOnly.charRomReverseBits = 1;
  // Bit n moves to bit 6 - n and bit 7 stays put. 0x0F becomes 0x78, and 0x81 becomes 0xC0 because
  // only its low bit moves.
  const std::pair<uint8_t, uint8_t> mirrors[] = {
      {0x01, 0x40}, {0x40, 0x01}, {0x02, 0x20}, {0x04, 0x10}, {0x08, 0x08},
      {0x80, 0x80}, {0x81, 0xC0}, {0x7F, 0x7F}, {0x0F, 0x78}, {0x00, 0x00},
  };
  for (auto [in, out] : mirrors) {
    uint8_t glyph[8] = {in, 0, 0, 0, 0, 0, 0, 0};
    normaliseCharacterROM(mirrorOnly, glyph, sizeof glyph);
    EXPECT_EQ(glyph[0], out) << "from " << int(in);
  }

  // The II Plus rule: rotate by one row first, then mirror.
  rom = patternedGlyphs();
  normaliseCharacterROM(APPLE_II_PLUS_PROFILE, rom.data(), rom.size());
  // Row 0 takes old row 1, whose 0x01 mirrors to 0x40. Row 2 takes 0x03, which gives 0x60, and row
  // 7 wraps round to old row 0.
  const uint8_t firstGlyph[8] = {0x40, 0x20, 0x60, 0x10, 0x50, 0x30, 0x70, 0x00};
  for (int r = 0; r < 8; ++r) {
    EXPECT_EQ(rom[r], firstGlyph[r]) << "row " << r;
    EXPECT_EQ(rom[8 + r], firstGlyph[r] | 0x80) << "row " << r;
  }
}

TEST(CharacterRomNormalisation, LeavesStoredLayoutsAndPartialGlyphsAlone) {
  auto rom = patternedGlyphs();
  const auto original = rom;
  // These records have both rotation and mirroring at zero, so one buffer can pass through all
  // three and still equal the original.
  for (const MachineProfile* p : {&APPLE_IIE_PROFILE, &APPLE_IIC_PROFILE, &APPLE_IIGS_PROFILE}) {
    normaliseCharacterROM(*p, rom.data(), rom.size());
    EXPECT_EQ(rom, original) << p->key;
  }
  // Twelve bytes: one whole glyph and four bytes of a second, which stay.
  normaliseCharacterROM(APPLE_II_PLUS_PROFILE, rom.data(), 12);
  EXPECT_EQ(rom[0], 0x40);
  // Bytes 8 to 11 lie inside the given size but make no whole glyph; bytes 12 to 15 lie beyond it.
  for (int i = 8; i < 16; ++i) EXPECT_EQ(rom[i], original[i]) << i;
  // The size promises a whole glyph, so the pointer itself has to be tested.
  normaliseCharacterROM(APPLE_II_PLUS_PROFILE, nullptr, 8);  // must not crash
}

}  // namespace
}  // namespace k7m
