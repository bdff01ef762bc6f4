/*
 * Checks two views of a machine's soft switches that have to agree: the catalogue of rows listed
 * for each model, and the 32-bit word that packs the switch states. A row either names a bit of
 * that word or gives the address of a register, so the bit numbers expected in the catalogue tests
 * are the ones the packing tests expect to see set. The last tests drive an MMU through its I/O
 * addresses and compare the packed word with the one kept for save states. Moving a bit means
 * changing the catalogue, the packing and both sets of expectations together.
 */
#include "core/soft_switch_catalogue.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "core/machine_profile.h"
#include "core/mmu.h"

namespace {

using k7m::SoftSwitchInfo;

// Keeps the rows' order, so comparing the result with a list checks the order as well as the
// contents.
std::vector<std::string> keysOf(const std::vector<SoftSwitchInfo>& rows) {
  std::vector<std::string> keys;
  for (const auto& r : rows) keys.push_back(r.key);
  return keys;
}

// The //e keys in the order the catalogue lists them, which is not bit order: dhires stands
// seventh but is bit 28 of the word. The lists for the IIc and IIgs are derived from this one.
const std::vector<std::string> ALL_SWITCH_KEYS = {
    "text",     "mixed", "page2",     "hires",    "col80",  "altchar", "dhires",  "store80",    "ramrd",    "ramwrt",
    "intcxrom", "altzp", "slotc3rom", "intc8rom", "lcram",  "lcbank2", "lcwrite", "lcprewrite", "an0",      "an1",
    "an2",      "an3",   "vblbar",    "cassout",  "cassin", "btn0",    "btn1",    "btn2",       "keyavail", "ioudis",
};

// Takes the keys by value, so the shared list stays whole while the copy is thinned out. The
// remaining keys keep their order.
std::vector<std::string> without(std::vector<std::string> keys, const std::set<std::string>& drop) {
  std::erase_if(keys, [&](const std::string& k) { return drop.count(k) != 0; });
  return keys;
}

TEST(SoftSwitchCatalogue, RowsPerModel) {
  const std::vector<std::string> iigsRegisters = {
      "newvideo", "tcolor", "border", "shadow",  "cyareg",  "statereg",
      "slotreg",  "vgcint", "inten",  "intflag", "vertcnt", "horizcnt",
  };
  // Dropping the two cassette rows leaves 28 keys. The IIgs list puts its twelve registers in
  // front of the same 28, which makes 40.
  std::vector<std::string> iic = without(ALL_SWITCH_KEYS, {"cassout", "cassin"});
  std::vector<std::string> iigs = iigsRegisters;
  iigs.insert(iigs.end(), iic.begin(), iic.end());
  const std::vector<std::string> iiPlus = {
      "text", "mixed", "page2", "hires",   "lcram",  "lcbank2", "lcwrite", "lcprewrite", "an0",
      "an1",  "an2",   "an3",   "cassout", "cassin", "btn0",    "btn1",    "btn2",       "keyavail",
  };

  struct Case {
    const k7m::MachineProfile& profile;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {k7m::APPLE_IIE_PROFILE, ALL_SWITCH_KEYS},
      {k7m::APPLE_IIE_PAL_PROFILE, ALL_SWITCH_KEYS},
      {k7m::APPLE_IIC_PROFILE, iic},
      {k7m::APPLE_IIC_PAL_PROFILE, iic},
      {k7m::APPLE_II_PLUS_PROFILE, iiPlus},
      {k7m::APPLE_II_PLUS_PAL_PROFILE, iiPlus},
      {k7m::APPLE_IIGS_PROFILE, iigs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile.key);
    EXPECT_EQ(keysOf(k7m::softSwitchCatalog(c.profile)), c.keys);
  }
  // These check the expected lists themselves, so a key lost from both a list and the catalogue
  // still shows up.
  EXPECT_EQ(ALL_SWITCH_KEYS.size(), 30u);
  EXPECT_EQ(iiPlus.size(), 18u);
  EXPECT_EQ(iigs.size(), 40u);
}

TEST(SoftSwitchCatalogue, RowsAreWellFormed) {
  for (const auto* profile : k7m::MACHINE_PROFILES) {
    const auto rows = k7m::softSwitchCatalog(*profile);
    SCOPED_TRACE(profile->key);
    std::set<std::string> keys, groupsSeen;
    std::string lastGroup;
    for (const auto& r : rows) {
      // An ASSERT, because the checks below read through these pointers and would crash on a null
      // one. It ends the whole test, not just this row.
      ASSERT_TRUE(r.key && r.name && r.group && r.addressText && r.description);
      // insert reports false in second when the key is already there, so a duplicate key within
      // one model fails here.
      EXPECT_TRUE(keys.insert(r.key).second) << r.key;
      // The cast matters because std::isupper and std::islower are undefined for negative values,
      // which a plain char can hold.
      for (const char* p = r.key; *p; ++p) EXPECT_FALSE(std::isupper(uint8_t(*p))) << r.key;
      for (const char* p = r.name; *p; ++p) EXPECT_FALSE(std::islower(uint8_t(*p))) << r.name;
      EXPECT_LE(std::string(r.addressText).size(), std::string("$C080-8F").size());
      // Rows of one group are listed together.
      if (r.group != lastGroup) {
        // Runs only when the group changes. With groups in the order A, B, A the second A is
        // already in the set, and the insert fails.
        EXPECT_TRUE(groupsSeen.insert(r.group).second) << r.group;
        lastGroup = r.group;
      }
      // Address 0 marks a row whose value is a bit of the switch word. Taking the remainder strips
      // the read-only mark first: 284 leaves 28.
      if (r.address == 0) {
        // A bit of the 32-bit switch word, never bits 30 and 31.
        EXPECT_LT(r.bit % k7m::SOFT_SWITCH_READ_ONLY, 30u) << r.key;
      } else {
        EXPECT_GE(r.address, 0xC000u);
        EXPECT_LE(r.address, 0xC0FFu);
        // A register row has no bit number, so the field holds the read-only mark or nothing.
        EXPECT_TRUE(r.bit == 0 || r.bit == k7m::SOFT_SWITCH_READ_ONLY) << r.key;
      }
    }
  }
}

TEST(SoftSwitchCatalogue, RowDetails) {
  const auto iie = k7m::softSwitchCatalog(k7m::APPLE_IIE_PROFILE);
  const auto iiPlus = k7m::softSwitchCatalog(k7m::APPLE_II_PLUS_PROFILE);
  const auto iigs = k7m::softSwitchCatalog(k7m::APPLE_IIGS_PROFILE);

  struct Case {
    // Refers to the catalogues above instead of copying them, so those must outlive the table.
    const std::vector<SoftSwitchInfo>& rows;
    const char* key;
    const char* name;
    const char* group;
    const char* addressText;
    const char* description;
    uint32_t address;
    // A bit number, plus 256 when the row is read-only. VBLBAR is 277, or 256 + 21, while CASSOUT
    // is a plain 22.
    uint32_t bit;
  };
  const Case cases[] = {
      {iie, "text", "TEXT", "Display Mode", "$C050/51", "Text mode", 0, 0},
      {iie, "col80", "80COL", "Display Mode", "$C00C/0D", "80 column mode", 0, 4},
      {iie, "dhires", "DHIRES", "Display Mode", "computed", "Double hi-res: HIRES, 80COL, AN3 off", 0, 284},
      {iie, "store80", "80STORE", "Memory Banking", "$C000/01", "PAGE2 selects aux memory", 0, 6},
      {iie, "intc8rom", "INTC8ROM", "Memory Banking", "internal", "Internal $C800 ROM", 0, 12},
      {iie, "lcprewrite", "LCPREWRT", "Language Card", "$C080-8F", "Pre-write state", 0, 16},
      {iie, "an3", "AN3", "Annunciators", "$C05E/5F", "Annunciator 3 / DHIRES", 0, 20},
      {iiPlus, "an3", "AN3", "Annunciators", "$C05E/5F", "Annunciator 3", 0, 20},
      {iie, "vblbar", "VBLBAR", "I/O Status", "$C019", "Vertical blank", 0, 277},
      {iie, "cassout", "CASSOUT", "I/O Status", "$C020", "Cassette output", 0, 22},
      {iie, "cassin", "CASSIN", "I/O Status", "$C060", "Cassette input", 0, 279},
      {iie, "btn0", "BTN0", "Buttons", "$C061", "Open Apple / button 0", 0, 280},
      {iiPlus, "btn0", "BTN0", "Buttons", "$C061", "Pushbutton 0", 0, 280},
      {iie, "btn1", "BTN1", "Buttons", "$C062", "Closed Apple / button 1", 0, 281},
      {iiPlus, "btn1", "BTN1", "Buttons", "$C062", "Pushbutton 1", 0, 281},
      {iiPlus, "btn2", "BTN2", "Buttons", "$C063", "Button 2 / Shift", 0, 282},
      {iie, "keyavail", "KEYAVAIL", "Keyboard", "$C000", "Key available (bit 7)", 0, 283},
      {iie, "ioudis", "IOUDIS", "Other", "$C07E/7F", "IOU access disabled", 0, 29},
      {iigs, "newvideo", "NEWVIDEO", "Machine Registers", "$C029",
       "Super Hi-Res (bit 7), linear video (bit 6), DHR mono (bit 5)", 0xC029, 0},
      {iigs, "statereg", "STATEREG", "Machine Registers", "$C068", "Eight of the //e's memory switches in one byte",
       0xC068, 0},
      {iigs, "intflag", "INTFLAG", "Machine Registers", "$C046", "Mega II interrupt flags", 0xC046, 256},
      {iigs, "horizcnt", "HORIZCNT", "Machine Registers", "$C02F", "Horizontal counter", 0xC02F, 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const SoftSwitchInfo* row = k7m::findSoftSwitch(c.rows, c.key);
    // Stops here when the key is not found, as the lines below dereference row.
    ASSERT_NE(row, nullptr);
    // STREQ compares the characters; EXPECT_EQ on two const char pointers would compare addresses.
    EXPECT_STREQ(row->name, c.name);
    EXPECT_STREQ(row->group, c.group);
    EXPECT_STREQ(row->addressText, c.addressText);
    EXPECT_STREQ(row->description, c.description);
    EXPECT_EQ(row->address, c.address);
    EXPECT_EQ(row->bit, c.bit);
  }
}

TEST(SoftSwitchCatalogue, FindByExactKey) {
  const auto iigs = k7m::softSwitchCatalog(k7m::APPLE_IIGS_PROFILE);
  // The first of the 8-bit switch rows comes after the twelve registers.
  EXPECT_EQ(k7m::findSoftSwitch(iigs, "text"), &iigs[12]);
  EXPECT_EQ(k7m::findSoftSwitch(iigs, "newvideo"), &iigs[0]);
  // Matching is by the whole key and is case-sensitive, with no trimming or prefix search. "80col"
  // fails because the key is "col80"; 80COL is only the name shown.
  for (const char* missing : {"TEXT", "Text", "tex", "text ", "", "80col"}) {
    EXPECT_EQ(k7m::findSoftSwitch(iigs, missing), nullptr) << '"' << missing << '"';
  }
  // A null key is a valid argument that finds nothing, as does a search in an empty list.
  EXPECT_EQ(k7m::findSoftSwitch(iigs, nullptr), nullptr);
  EXPECT_EQ(k7m::findSoftSwitch({}, "text"), nullptr);

  // A switch the model lacks is simply not found.
  const auto iiPlus = k7m::softSwitchCatalog(k7m::APPLE_II_PLUS_PROFILE);
  EXPECT_EQ(k7m::findSoftSwitch(iiPlus, "store80"), nullptr);
  EXPECT_EQ(k7m::findSoftSwitch(iiPlus, "vblbar"), nullptr);
  EXPECT_EQ(k7m::findSoftSwitch(iiPlus, "newvideo"), nullptr);
  ASSERT_NE(k7m::findSoftSwitch(iiPlus, "lcbank2"), nullptr);
  EXPECT_EQ(k7m::findSoftSwitch(iiPlus, "lcbank2")->bit, 14u);
}

}  // namespace

namespace {

using k7m::SoftSwitches;

TEST(DebugSwitchWord, EachFieldHasItsBit) {
  struct Case {
    // A pointer to member, so one loop can set each field in turn on a fresh record.
    uint8_t SoftSwitches::*field;
    uint32_t bit;
  };
  const Case cases[] = {
      {&SoftSwitches::text, 0},           {&SoftSwitches::mixed, 1},         {&SoftSwitches::page2, 2},
      {&SoftSwitches::hires, 3},          {&SoftSwitches::col80, 4},         {&SoftSwitches::altChar, 5},
      {&SoftSwitches::store80, 6},        {&SoftSwitches::ramRd, 7},         {&SoftSwitches::ramWrt, 8},
      {&SoftSwitches::intCxRom, 9},       {&SoftSwitches::altZp, 10},        {&SoftSwitches::slotC3Rom, 11},
      {&SoftSwitches::intC8Rom, 12},      {&SoftSwitches::lcReadEnable, 13}, {&SoftSwitches::lcBank2, 14},
      {&SoftSwitches::lcWriteEnable, 15}, {&SoftSwitches::lcPrewrite, 16},   {&SoftSwitches::an0, 17},
      {&SoftSwitches::an1, 18},           {&SoftSwitches::an2, 19},          {&SoftSwitches::an3, 20},
      {&SoftSwitches::vblBar, 21},        {&SoftSwitches::cassetteOut, 22},  {&SoftSwitches::cassetteIn, 23},
      {&SoftSwitches::iouDis, 29},
  };
  for (const auto& c : cases) {
    SoftSwitches s;
    s.*c.field = 1;
    SCOPED_TRACE(c.bit);
    // Compares the whole word, so a field that lands on the wrong bit or sets a second one fails.
    // For hires, bit 3, the word must be exactly 8.
    EXPECT_EQ(k7m::packSoftSwitchState(s, false, false, false, false), 1u << c.bit);
  }
  // What the record holds besides the switches is not part of the word.
  SoftSwitches other;
  other.keyboardLatch = 0xC1;
  other.paddle[0] = 0xFF;
  other.paddleTimerStart = ~0ull;
  EXPECT_EQ(k7m::packSoftSwitchState(other, false, false, false, false), 0u);

  const SoftSwitches none;
  // The four flags passed beside the record fill bits 24 to 27. In the catalogue these are btn0,
  // btn1, btn2 and keyavail, listed as 280 to 283 with the read-only mark.
  EXPECT_EQ(k7m::packSoftSwitchState(none, true, false, false, false), 1u << 24);
  EXPECT_EQ(k7m::packSoftSwitchState(none, false, true, false, false), 1u << 25);
  EXPECT_EQ(k7m::packSoftSwitchState(none, false, false, true, false), 1u << 26);
  EXPECT_EQ(k7m::packSoftSwitchState(none, false, false, false, true), 1u << 27);
}

// Bit 28 has no field of its own in the record. It is on when col80 and hires are set and an3 is
// clear, and each of the last three cases breaks one of these conditions.
TEST(DebugSwitchWord, DoubleHiResIsComputed) {
  struct Case {
    bool col80, hires, an3, text;
    bool dhires;
  };
  const Case cases[] = {
      {true, true, false, false, true}, {true, true, false, true, true},  // TEXT on does not hide it
      {true, true, true, false, false}, {false, true, false, false, false}, {true, false, false, false, false},
  };
  for (const auto& c : cases) {
    SoftSwitches s;
    s.col80 = c.col80;
    s.hires = c.hires;
    s.an3 = c.an3;
    s.text = c.text;
    const uint32_t word = k7m::packSoftSwitchState(s, false, false, false, false);
    EXPECT_EQ((word >> 28) & 1, c.dhires ? 1u : 0u);
  }

  SoftSwitches all;
  // an3 is left out on purpose: setting it would turn off the computed bit 28. The 24 fields, four
  // flags and that bit make 29 set bits, which is 0x3FFFFFFF without bit 20.
  for (auto* f : {&all.text,     &all.mixed,        &all.page2,   &all.hires,         &all.col80,      &all.altChar,
                  &all.store80,  &all.ramRd,        &all.ramWrt,  &all.intCxRom,      &all.altZp,      &all.slotC3Rom,
                  &all.intC8Rom, &all.lcReadEnable, &all.lcBank2, &all.lcWriteEnable, &all.lcPrewrite, &all.an0,
                  &all.an1,      &all.an2,          &all.vblBar,  &all.cassetteOut,   &all.cassetteIn, &all.iouDis}) {
    *f = 1;
  }
  // Everything on but AN3: bits 0-19 and 21-29, never 30 or 31.
  EXPECT_EQ(k7m::packSoftSwitchState(all, true, true, true, true), 0x3FEFFFFFu);
}

// The save-state word and the debugger word share bits 0-20 and part ways
// after: the state word keeps IOUDIS in bit 21, the debugger word keeps the
// vertical-blank status there and IOUDIS in bit 29.
TEST(DebugSwitchWord, AgreesWithTheStateWordUpToAn3) {
  k7m::MMU mmu(k7m::APPLE_IIE_PROFILE);
  // Captures the MMU by reference, so each call compares the switches as they stand at that
  // moment.
  auto compare = [&](const char* when) {
    SCOPED_TRACE(when);
    const uint32_t state = mmu.packSwitchesForState();
    const uint32_t debug = k7m::packSoftSwitchState(mmu.switches(), false, false, false, false);
    // The mask 0x1FFFFF keeps the low 21 bits, 0 to 20, where the two words must be identical.
    EXPECT_EQ(state & 0x1FFFFF, debug & 0x1FFFFF);
    EXPECT_EQ((state >> 21) & 1, mmu.switches().iouDis);
    EXPECT_EQ((debug >> 29) & 1, mmu.switches().iouDis);
    EXPECT_EQ((debug >> 21) & 1, mmu.switches().vblBar);
  };
  compare("after power-on");
  // Makes sure the first comparison ran with IOUDIS on, so its two different bit positions were
  // tried with a 1 in them.
  ASSERT_EQ(mmu.switches().iouDis, 1);

  // The address picks the switch and its new state; the odd address of each pair turns it on even
  // though the value written is 0.
  for (uint16_t a : {0xC001, 0xC003, 0xC005, 0xC007, 0xC009, 0xC00B, 0xC00D, 0xC00F}) {
    mmu.write(a, 0);
  }
  // $C050 is the even address of its pair and turns TEXT off. The other seven are odd and turn
  // their switches on.
  for (uint16_t a : {0xC050, 0xC053, 0xC055, 0xC057, 0xC059, 0xC05B, 0xC05D, 0xC05F}) {
    mmu.write(a, 0);
  }
  // Two reads in a row are needed: on the language card the first only arms the pre-write state,
  // and the second enables writing.
  mmu.read(0xC083);
  mmu.read(0xC083);
  compare("with most switches on");
  // Of the 21 shared bits only two are clear, bit 0 for TEXT and bit 12 for INTC8ROM: 0x1FFFFF -
  // 0x1001 = 0x1FEFFE.
  EXPECT_EQ(mmu.packSwitchesForState() & 0x1FFFFF, 0x1FEFFEu);

  // Touches AN3, the language card and IOUDIS once more, so the two words are also compared with a
  // different mix of switches.
  mmu.write(0xC05E, 0);
  mmu.read(0xC08A);
  mmu.write(0xC07F, 0);
  compare("after more changes");
}

TEST(DebugSwitchWord, IIPlusWordCarriesAuxBitsAsZero) {
  k7m::MMU mmu(k7m::APPLE_II_PLUS_PROFILE);
  mmu.write(0xC001, 0);  // 80STORE: no such switch on this model
  mmu.write(0xC051, 0);
  const uint32_t word = k7m::packSoftSwitchState(mmu.switches(), false, false, false, false);
  EXPECT_EQ(word & (1u << 6), 0u);
  // The write to $C051 did reach TEXT, which shows that the zero in bit 6 comes from the model and
  // not from writes being ignored altogether.
  EXPECT_EQ(word & 1u, 1u);
  EXPECT_EQ(word & (1u << 29), 0u);  // no IOUDIS on the II Plus
  const auto rows = k7m::softSwitchCatalog(k7m::APPLE_II_PLUS_PROFILE);
  EXPECT_EQ(k7m::findSoftSwitch(rows, "store80"), nullptr);
}

}  // namespace
