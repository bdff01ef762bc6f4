/*
 * Exercises the two cards that put a serial ACIA behind a slot's I/O page: the plain port, and the
 * card that adds DIP switches and firmware. Bytes enter through serialReceive and leave through
 * the transmit callback, while the tests drive the registers as a program would. Two templates run
 * the same traffic through either card, so both are held to the same interrupt, transmit and
 * saved-state behaviour. The state tests also damage a good block and expect it to be refused
 * whole.
 */
#include "core/cards/serial_port.h"
#include "core/cards/ssc_card.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace k7m {
namespace {

// ACIA registers as seen through a slot's I/O page.
constexpr uint8_t DATA = 8;
constexpr uint8_t STATUS = 9;
constexpr uint8_t COMMAND = 10;
constexpr uint8_t CONTROL = 11;

TEST(SerialPort, NamesAndPortNumbers) {
  struct Case {
    int arg;
    int port;
    const char* name;
  };
  // Only 2 selects the second port; 0 and 7 show that out-of-range numbers fall back to port 1.
  const Case cases[] = {
      {1, 1, "Serial Port 1"}, {2, 2, "Serial Port 2"}, {0, 1, "Serial Port 1"}, {7, 1, "Serial Port 1"}};
  for (const Case& c : cases) {
    SerialPort port(c.arg);
    EXPECT_EQ(port.portNumber(), c.port);
    EXPECT_STREQ(port.getName(), c.name);
    EXPECT_EQ(port.getPreferredSlot(), c.port);
    EXPECT_FALSE(port.hasROM());
    EXPECT_EQ(port.readROM(0), 0xFF);
    EXPECT_FALSE(port.hasExpansionROM());
  }
}

TEST(SerialPort, AciaSitsInTheUpperHalfOfTheIOPage) {
  SerialPort port(1);
  // A byte is left waiting during the loop, so the 0x5A read further down also proves that reads
  // of the lower half did not consume it.
  port.serialReceive(0x5A);
  for (uint8_t reg = 0; reg < 8; ++reg) {
    EXPECT_EQ(port.readIO(reg), 0) << int(reg);
    EXPECT_EQ(port.peekIO(reg), 0) << int(reg);
  }
  port.writeIO(3, 0x77);  // ignored: not an ACIA register
  EXPECT_EQ(port.readIO(CONTROL), 0x00);
  port.writeIO(CONTROL + 4, 0x1E);  // mirrored at $C0nC-$C0nF
  EXPECT_EQ(port.readIO(CONTROL), 0x1E);
  // The peek must come first: it leaves the byte in place, whereas the read takes it and clears
  // the receive-full bit, 0x08, in the status.
  EXPECT_EQ(port.peekIO(DATA), 0x5A);
  EXPECT_EQ(port.readIO(DATA), 0x5A);
  EXPECT_EQ(port.readIO(STATUS) & 0x08, 0);
}

// Shared by both cards: interrupts and transmit.
template <typename Card>
void checkInterruptsAndTransmit(Card& card) {
  // Counts callback calls, which mark the line going active; isIRQActive gives the level at the
  // moment of asking.
  int rises = 0;
  std::vector<uint8_t> sent;
  card.setIRQCallback([&] { ++rises; });
  card.setSerialTxCallback([&](uint8_t b) { sent.push_back(b); });

  card.writeIO(COMMAND, 0x09);  // DTR, receiver interrupt enabled
  EXPECT_FALSE(card.isIRQActive());
  card.serialReceive(0x31);
  // The line is already active when this byte arrives, so it waits in the queue and the count
  // stays at 1.
  card.serialReceive(0x32);
  EXPECT_EQ(rises, 1);
  EXPECT_TRUE(card.isIRQActive());
  EXPECT_EQ(card.readIO(DATA), 0x31);
  EXPECT_EQ(rises, 2) << "the queued byte raises the line again";
  EXPECT_EQ(card.readIO(DATA), 0x32);
  EXPECT_FALSE(card.isIRQActive());
  EXPECT_EQ(rises, 2);

  // A fall through a command write is reported to nobody.
  card.serialReceive(0x33);
  EXPECT_EQ(rises, 3);
  // 0x0B is 0x09 with bit 1 added, which disables the receiver interrupt. The line drops although
  // 0x33 is still unread.
  card.writeIO(COMMAND, 0x0B);
  EXPECT_FALSE(card.isIRQActive());
  EXPECT_EQ(rises, 3);

  card.writeIO(DATA, 0x41);
  // Register 12 mirrors register 8, so this byte is transmitted as well.
  card.writeIO(DATA + 4, 0x42);
  EXPECT_EQ(sent, (std::vector<uint8_t>{0x41, 0x42}));
  card.setSerialTxCallback(nullptr);
  card.writeIO(DATA, 0x43);
  EXPECT_EQ(sent.size(), 2u);
}

TEST(SerialPort, InterruptRisesOnlyAndTransmitReachesHost) {
  SerialPort port(2);
  checkInterruptsAndTransmit(port);
}

TEST(SSCCard, InterruptRisesOnlyAndTransmitReachesHost) {
  SSCCard card(std::span<const uint8_t>{});
  checkInterruptsAndTransmit(card);
}

TEST(SSCCard, DipSwitchesReadWhateverWasWritten) {
  SSCCard card(std::span<const uint8_t>{});
  for (uint8_t reg = 0; reg < 8; ++reg) card.writeIO(reg, 0xA5);
  // Only register 1 carries switch settings; none of the 0xA5 writes may show up in any of the
  // eight.
  const uint8_t expected[8] = {0x00, 0x16, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  for (uint8_t reg = 0; reg < 8; ++reg) {
    EXPECT_EQ(card.readIO(reg), expected[reg]) << int(reg);
    EXPECT_EQ(card.peekIO(reg), expected[reg]) << int(reg);
  }
  EXPECT_STREQ(card.getName(), "Super Serial Card");
  EXPECT_EQ(card.getPreferredSlot(), 2);
}

TEST(SSCCard, FirmwareWindows) {
  std::vector<uint8_t> image(2048);
  // The pattern differs between pages, so a wrong base shows: image[0x700] is 0xE0 while image[0]
  // is 0x00.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>((i >> 3) ^ i);
  SSCCard card(image);
  EXPECT_TRUE(card.hasROM());
  EXPECT_TRUE(card.hasExpansionROM());
  for (int off : {0x00, 0x05, 0x80, 0xFF}) {
    EXPECT_EQ(card.readROM(static_cast<uint8_t>(off)), image[0x700 + off]);
  }
  EXPECT_EQ(card.readExpansionROM(0x000), image[0]);
  EXPECT_EQ(card.readExpansionROM(0x7FF), image[0x7FF]);
  EXPECT_EQ(card.readExpansionROM(0x800), 0xFF);

  // This image ends at 0x3FF, short of the slot page at 0x700, so slot reads give 0xFF while
  // expansion reads work up to the last byte present.
  std::vector<uint8_t> shortImage(1024, 0x11);
  SSCCard truncated(shortImage);
  EXPECT_EQ(truncated.readROM(0), 0xFF);
  EXPECT_EQ(truncated.readExpansionROM(0x3FF), 0x11);
  EXPECT_EQ(truncated.readExpansionROM(0x400), 0xFF);
}

// Leaves the ACIA in mid-traffic, so a round trip has something to lose: of 40 received bytes one
// is read, the rest stay waiting and the interrupt is still raised.
template <typename Card>
void fillCardState(Card& card) {
  card.writeIO(COMMAND, 0x09);
  card.writeIO(CONTROL, 0x1F);
  card.writeIO(DATA, 0x99);
  for (int i = 0; i < 40; ++i) card.serialReceive(static_cast<uint8_t>(i + 1));
  card.readIO(DATA);
}

TEST(SerialPort, StateRoundTripAndRefusal) {
  SerialPort port(2);
  fillCardState(port);
  uint8_t first[SerialPort::STATE_SIZE];
  ASSERT_EQ(port.getStateSize(), 280u);
  ASSERT_EQ(port.serialize(first, sizeof first), 280u);
  EXPECT_EQ(first[0], 2);
  EXPECT_EQ(first[1] | first[2] | first[3], 0);
  EXPECT_EQ(first[4 + 3], 0x09) << "the ACIA block starts at byte 4";
  EXPECT_EQ(port.serialize(first, 279), 0u);
  EXPECT_EQ(port.serialize(nullptr, 280), 0u);

  SerialPort other(1);
  ASSERT_EQ(other.deserialize(first, sizeof first), 280u);
  EXPECT_EQ(other.portNumber(), 1) << "the port number is not read back";
  uint8_t second[SerialPort::STATE_SIZE];
  ASSERT_EQ(other.serialize(second, sizeof second), 280u);
  // Byte 0 holds each port's own number, 2 against 1, so the comparison covers only the 279 bytes
  // after it.
  EXPECT_EQ(0, std::memcmp(first + 1, second + 1, 279));
  EXPECT_TRUE(other.isIRQActive());

  SerialPort fresh(1);
  EXPECT_EQ(fresh.deserialize(first, 279), 0u);
  EXPECT_EQ(fresh.deserialize(nullptr, 280), 0u);
  uint8_t bad[SerialPort::STATE_SIZE];
  std::memcpy(bad, first, sizeof bad);
  bad[4 + 9] = 0x01;  // ring read position 256 (offset 8 within the ACIA block)
  bad[4 + 8] = 0x00;
  EXPECT_EQ(fresh.deserialize(bad, sizeof bad), 0u);
  // The block carries an enabled interrupt and waiting bytes, so an active line or a queued byte
  // here would mean it was partly applied before being refused.
  EXPECT_FALSE(fresh.isIRQActive());
  EXPECT_EQ(fresh.acia().queuedBytes(), 0);
}

TEST(SSCCard, StateRoundTripAndRefusal) {
  SSCCard card(std::span<const uint8_t>{});
  card.setSlotNumber(3);
  fillCardState(card);
  uint8_t first[SSCCard::STATE_SIZE];
  ASSERT_EQ(card.getStateSize(), 280u);
  ASSERT_EQ(card.serialize(first, sizeof first), 280u);
  EXPECT_EQ(first[0], 0x16);
  EXPECT_EQ(first[1], 0x00);
  EXPECT_EQ(first[2], 3);
  EXPECT_EQ(first[3], 0);
  EXPECT_EQ(card.serialize(first, 100), 0u);

  first[0] = 0x1C;  // switches set differently on the saving machine
  SSCCard other(std::span<const uint8_t>{});
  ASSERT_EQ(other.deserialize(first, sizeof first), 280u);
  EXPECT_EQ(other.dipSwitch1(), 0x1C);
  EXPECT_EQ(other.readIO(1), 0x1C);
  EXPECT_EQ(other.slotNumber(), 3);
  uint8_t second[SSCCard::STATE_SIZE];
  ASSERT_EQ(other.serialize(second, sizeof second), 280u);
  // All 280 bytes match here, because this card takes both the switches and the slot number from
  // the block.
  EXPECT_EQ(0, std::memcmp(first, second, sizeof first));

  SSCCard fresh(std::span<const uint8_t>{});
  EXPECT_EQ(fresh.deserialize(first, 279), 0u);
  uint8_t bad[SSCCard::STATE_SIZE];
  std::memcpy(bad, first, sizeof bad);
  // Stored low byte first: 0x02 + 0x01 * 256 = 258.
  bad[4 + 10] = 0x02;  // ring count 258
  bad[4 + 11] = 0x01;
  EXPECT_EQ(fresh.deserialize(bad, sizeof bad), 0u);
  EXPECT_EQ(fresh.dipSwitch1(), 0x16) << "a refused block changes nothing";
  // The block says slot 3; 2 is the value a new card starts with.
  EXPECT_EQ(fresh.slotNumber(), 2);
}

TEST(SSCCard, ResetClearsTheAcia) {
  SSCCard card(std::span<const uint8_t>{});
  card.writeIO(COMMAND, 0x09);
  card.serialReceive(0x20);
  ASSERT_TRUE(card.isIRQActive());
  card.reset();
  EXPECT_FALSE(card.isIRQActive());
  // 0x10 alone means the transmitter is empty, with neither a received byte nor an interrupt
  // pending.
  EXPECT_EQ(card.readIO(STATUS), 0x10);
  EXPECT_EQ(card.readIO(COMMAND), 0x00);
}

}  // namespace
}  // namespace k7m
