#include "core/soft_switch_catalogue.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "core/machine_profile.h"

namespace {

using k7m::SoftSwitchInfo;

std::vector<std::string> keysOf(const std::vector<SoftSwitchInfo>& rows) {
    std::vector<std::string> keys;
    for (const auto& r : rows) keys.push_back(r.key);
    return keys;
}

const std::vector<std::string> ALL_SWITCH_KEYS = {
    "text",    "mixed",   "page2",      "hires",  "col80",   "altchar", "dhires", "store80",
    "ramrd",   "ramwrt",  "intcxrom",   "altzp",  "slotc3rom", "intc8rom", "lcram", "lcbank2",
    "lcwrite", "lcprewrite", "an0",     "an1",    "an2",     "an3",     "vblbar", "cassout",
    "cassin",  "btn0",    "btn1",       "btn2",   "keyavail", "ioudis",
};

std::vector<std::string> without(std::vector<std::string> keys, const std::set<std::string>& drop) {
    std::erase_if(keys, [&](const std::string& k) { return drop.count(k) != 0; });
    return keys;
}

TEST(SoftSwitchCatalogue, RowsPerModel) {
    const std::vector<std::string> iigsRegisters = {
        "newvideo", "tcolor", "border", "shadow",  "cyareg",  "statereg",
        "slotreg",  "vgcint", "inten",  "intflag", "vertcnt", "horizcnt",
    };
    std::vector<std::string> iic = without(ALL_SWITCH_KEYS, {"cassout", "cassin"});
    std::vector<std::string> iigs = iigsRegisters;
    iigs.insert(iigs.end(), iic.begin(), iic.end());
    const std::vector<std::string> iiPlus = {
        "text",  "mixed", "page2", "hires", "lcram",   "lcbank2", "lcwrite", "lcprewrite", "an0",
        "an1",   "an2",   "an3",   "cassout", "cassin", "btn0",   "btn1",    "btn2",      "keyavail",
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
            ASSERT_TRUE(r.key && r.name && r.group && r.addressText && r.description);
            EXPECT_TRUE(keys.insert(r.key).second) << r.key;
            for (const char* p = r.key; *p; ++p) EXPECT_FALSE(std::isupper(uint8_t(*p))) << r.key;
            for (const char* p = r.name; *p; ++p) EXPECT_FALSE(std::islower(uint8_t(*p))) << r.name;
            EXPECT_LE(std::string(r.addressText).size(), std::string("$C080-8F").size());
            // Rows of one group are listed together.
            if (r.group != lastGroup) {
                EXPECT_TRUE(groupsSeen.insert(r.group).second) << r.group;
                lastGroup = r.group;
            }
            if (r.address == 0) {
                // A bit of the 32-bit switch word, never bits 30 and 31.
                EXPECT_LT(r.bit % k7m::SOFT_SWITCH_READ_ONLY, 30u) << r.key;
            } else {
                EXPECT_GE(r.address, 0xC000u);
                EXPECT_LE(r.address, 0xC0FFu);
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
        const std::vector<SoftSwitchInfo>& rows;
        const char* key;
        const char* name;
        const char* group;
        const char* addressText;
        const char* description;
        uint32_t address;
        uint32_t bit;
    };
    const Case cases[] = {
        {iie, "text", "TEXT", "Display Mode", "$C050/51", "Text mode", 0, 0},
        {iie, "col80", "80COL", "Display Mode", "$C00C/0D", "80 column mode", 0, 4},
        {iie, "dhires", "DHIRES", "Display Mode", "computed", "Double hi-res: HIRES, 80COL, AN3 off",
         0, 284},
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
        {iigs, "statereg", "STATEREG", "Machine Registers", "$C068",
         "Eight of the //e's memory switches in one byte", 0xC068, 0},
        {iigs, "intflag", "INTFLAG", "Machine Registers", "$C046", "Mega II interrupt flags", 0xC046,
         256},
        {iigs, "horizcnt", "HORIZCNT", "Machine Registers", "$C02F", "Horizontal counter", 0xC02F,
         256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const SoftSwitchInfo* row = k7m::findSoftSwitch(c.rows, c.key);
        ASSERT_NE(row, nullptr);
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
    for (const char* missing : {"TEXT", "Text", "tex", "text ", "", "80col"}) {
        EXPECT_EQ(k7m::findSoftSwitch(iigs, missing), nullptr) << '"' << missing << '"';
    }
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
