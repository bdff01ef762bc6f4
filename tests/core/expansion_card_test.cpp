/*
 * Checks what a card inherits when it implements just the required operations, then the table of
 * card types and the slot keys of the machine profiles. A minimal card is driven through a base
 * reference, so each call takes the path that a caller holding an ExpansionCard would take. The
 * later tests look keys up with findCardType, which yields null for a key it does not know, and
 * compare what it finds with fixed names.
 */
#include "core/expansion_card.h"

#include <string>

#include <gtest/gtest.h>

#include "core/machine_profile.h"
#include "support/card_helpers.h"

namespace k7m {
namespace {

using tessan::test::findCardType;

// Defines only what every card must; everything else is the interface's default.
class MinimalCard : public ExpansionCard {
 public:
  uint8_t readIO(uint8_t offset) override { return static_cast<uint8_t>(0x10 + offset); }
  void writeIO(uint8_t, uint8_t) override {}
  uint8_t peekIO(uint8_t offset) const override { return static_cast<uint8_t>(0x10 + offset); }
  uint8_t readROM(uint8_t offset) override {
    // The count lets the test prove that 256 peeks went elsewhere, and the XOR makes the value
    // depend on the offset.
    ++romReads;
    return static_cast<uint8_t>(offset ^ 0xA5);
  }
  void reset() override {}
  size_t getStateSize() const override { return 0; }
  size_t serialize(uint8_t*, size_t) const override { return 0; }
  size_t deserialize(const uint8_t*, size_t) override { return 0; }
  const char* getName() const override { return "Minimal"; }

  int romReads = 0;
};

TEST(ExpansionCard, DefaultsOfACardWithOnlyTheRequiredOperations) {
  MinimalCard card;
  ExpansionCard& base = card;
  EXPECT_TRUE(base.hasROM());
  EXPECT_FALSE(base.hasExpansionROM());
  for (uint32_t offset : {0u, 1u, 0x3FFu, 0x7FFu, 0xFFFFu}) {
    EXPECT_EQ(base.readExpansionROM(static_cast<uint16_t>(offset)), 0xFF) << offset;
  }
  // A peek never reaches readROM, whose side effects it cannot know.
  for (int offset = 0; offset < 256; ++offset) {
    EXPECT_EQ(base.peekROM(static_cast<uint8_t>(offset)), 0xFF);
  }
  EXPECT_EQ(card.romReads, 0);
  EXPECT_EQ(base.getPreferredSlot(), 0);
  EXPECT_TRUE(base.isEnabled());
  EXPECT_FALSE(base.isIRQActive());

  bool irqCalled = false;
  bool cycleCalled = false;
  base.writeROM(0x10, 0x99);
  base.setMachine(APPLE_IIC_PAL_PROFILE);
  base.update(1000);
  // These lambdas raise flags when run; the flags still being false at the end shows that
  // installing them and updating the card runs neither.
  base.setIRQCallback([&] { irqCalled = true; });
  base.setCycleCallback([&] {
    cycleCalled = true;
    return uint64_t{0};
  });
  // The default setter has no effect, so the card still reports itself enabled.
  base.setEnabled(false);
  EXPECT_TRUE(base.isEnabled());
  EXPECT_FALSE(irqCalled);
  EXPECT_FALSE(cycleCalled);
  EXPECT_EQ(base.readROM(0x10), 0x10 ^ 0xA5);  // the write into the ROM page was ignored
}

TEST(ExpansionCard, CardKeysAndNames) {
  const std::pair<const char*, const char*> expected[] = {
      {"disk2", "Disk II"},
      {"iwm", "IWM"},
      {"mockingboard", "Mockingboard"},
      {"thunderclock", "Thunderclock"},
      {"mouse", "Mouse"},
      {"smartport", "SmartPort"},
      {"softcard", "Z-80 SoftCard"},
      {"ssc", "Super Serial Card"},
      {"serial1", "Serial Port 1"},
      {"serial2", "Serial Port 2"},
      {"parallel", "Parallel Card"},
  };
  for (auto [key, name] : expected) {
    const CardTypeInfo* type = findCardType(key);
    ASSERT_NE(type, nullptr) << key;
    EXPECT_STREQ(type->name, name);
  }
  // The loop would miss an extra card; comparing sizes makes a type added to CARD_TYPES fail here
  // until it gets a row above.
  EXPECT_EQ(std::size(CARD_TYPES), std::size(expected));
  // Keys match whole and by case: Disk2 and disk both miss although disk2 exists.
  for (const char* key : {"empty", "invalid", "80col", "languagecard", "Disk2", "disk", ""}) {
    EXPECT_EQ(findCardType(key), nullptr) << key;
  }
  EXPECT_EQ(findCardType(nullptr), nullptr);
}

// Every key a model puts in a slot is either a card or a built-in function.
TEST(ExpansionCard, ProfileSlotKeysAreKnown) {
  for (const MachineProfile* p : MACHINE_PROFILES) {
    for (const SlotConfig& slot : p->slots) {
      for (const char* key : {slot.fixedCard, slot.defaultCard}) {
        // A slot may lack a fixed or a default card, and a std::string must not be built from
        // null.
        if (!key) continue;
        std::string k = key;
        EXPECT_TRUE(findCardType(key) || k == CARD_KEY_80COL || k == CARD_KEY_LANGUAGE_CARD) << p->key << ": " << k;
      }
    }
  }
}

}  // namespace
}  // namespace k7m
