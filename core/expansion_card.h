#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace k7m {

struct MachineProfile;

// Every device in an expansion slot, and every built-in IIc device presented
// as one. Offsets are within the card's own space: 0-15 for its I/O page,
// 0-255 for its $Cn00 page, 0-$7FF for the shared $C800-$CFFF window.
class ExpansionCard {
 public:
  // Signals a change of the card's interrupt output (raised on the rising edge).
  using IRQCallback = std::function<void()>;
  // The machine's current cycle.
  using CycleCallback = std::function<uint64_t()>;

  virtual ~ExpansionCard() = default;

  virtual uint8_t readIO(uint8_t offset) = 0;
  virtual void writeIO(uint8_t offset, uint8_t value) = 0;
  // The value readIO would give, without its side effects.
  virtual uint8_t peekIO(uint8_t offset) const = 0;

  virtual uint8_t readROM(uint8_t offset) = 0;
  // What the debugger shows of the $Cn00 page. A read may have side effects
  // (firmware traps, chip registers), so the default answers like an empty
  // page; a card whose page can be read safely says so by overriding it.
  virtual uint8_t peekROM(uint8_t offset) {
    (void)offset;
    return 0xFF;
  }
  virtual bool hasROM() const { return true; }
  // The $Cn00 page as 256 bytes that stay put while the card is fitted, for
  // a card whose page reads have no side effect and whose readROM is just
  // that array; null for every other card. The memory map may then read the
  // page without calling the card.
  virtual const uint8_t* plainROMPage() const { return nullptr; }
  virtual void writeROM(uint8_t offset, uint8_t value) {
    (void)offset;
    (void)value;
  }

  virtual bool hasExpansionROM() const { return false; }
  virtual uint8_t readExpansionROM(uint16_t offset) {
    (void)offset;
    return 0xFF;
  }

  virtual void reset() = 0;
  // Retimes the card to a model and video standard.
  virtual void setMachine(const MachineProfile& profile) { (void)profile; }
  virtual void update(int cycles) { (void)cycles; }
  // A card that keeps time from its cycle callback by itself is not updated
  // after every instruction: it is brought up to `now` here and answers the
  // cycle by which it must be brought up to date again (now itself: after
  // the next instruction).
  virtual uint64_t catchUp(uint64_t now) {
    (void)now;
    return UINT64_MAX;
  }
  virtual void setIRQCallback(IRQCallback callback) { (void)callback; }
  virtual void setCycleCallback(CycleCallback callback) { (void)callback; }
  virtual bool isIRQActive() const { return false; }

  // The card's whole state as a fixed-size little-endian block.
  virtual size_t getStateSize() const = 0;
  // Returns the bytes written; 0 when capacity is below getStateSize() (the
  // Mockingboard writes its older, shorter form into room for just that).
  // Cards write and read their blocks through StateWriter and StateReader.
  virtual size_t serialize(uint8_t* out, size_t capacity) const = 0;
  // Returns the bytes consumed, or 0 when the data are too short or invalid;
  // the card is then left as it was.
  virtual size_t deserialize(const uint8_t* data, size_t length) = 0;

  virtual const char* getName() const = 0;
  virtual int getPreferredSlot() const { return 0; }
  virtual bool isEnabled() const { return true; }
  virtual void setEnabled(bool enabled) { (void)enabled; }
};

// The keys by which cards are known in settings, slot layouts and save
// states, with the names the cards give themselves.
struct CardTypeInfo {
  const char* key;
  const char* name;
};

inline constexpr CardTypeInfo CARD_TYPES[] = {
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

// Keys that name no card object: an empty slot, a slot number the model does
// not have, and the memory manager's own built-in functions.
inline constexpr const char* CARD_KEY_EMPTY = "empty";
inline constexpr const char* CARD_KEY_INVALID = "invalid";
inline constexpr const char* CARD_KEY_80COL = "80col";
inline constexpr const char* CARD_KEY_LANGUAGE_CARD = "languagecard";

}  // namespace k7m
