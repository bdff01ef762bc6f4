/*
 * Checks the byte format of saved states, from single values up to the header that decides whether
 * a state may be loaded. StateWriter appends to a vector, and StateReader walks a pointer and
 * size, so reads must follow the order and widths of the writes. A read that does not fit yields
 * zero or an empty result and marks the reader failed for good, which lets a caller read a series
 * of values and test failed() once at the end.
 */
#include "core/state_stream.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace k7m {
namespace {

TEST(StateStream, EveryWidthRoundTripsLittleEndian) {
  std::vector<uint8_t> out;
  StateWriter w(out);
  w.u8(0xA5);
  w.u16(0x1234);
  w.u32(0xDEADBEEF);
  w.u64(0x0123456789ABCDEFull);
  const uint8_t raw[3] = {9, 8, 7};
  w.bytes(raw, sizeof raw);
  w.string("HELLO");
  w.string("");
  // All bits set shows up a byte lost or cut off in the widest value.
  w.u64(~0ull);
  EXPECT_EQ(w.size(), out.size());

  // Fields lie back to back without padding: the u16 at offset 1, the u32 at 3, the u64 at 7, the
  // raw run at 15. The run has no length of its own, while the string starts with a four-byte
  // length at 18 and its text at 22.
  const std::vector<uint8_t> head = {0xA5, 0x34, 0x12, 0xEF, 0xBE, 0xAD, 0xDE, 0xEF, 0xCD, 0xAB, 0x89, 0x67,
                                     0x45, 0x23, 0x01, 9,    8,    7,    5,    0,    0,    0,    'H'};
  ASSERT_GE(out.size(), head.size());
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + head.size()), head);

  StateReader r(out.data(), out.size());
  EXPECT_EQ(r.u8(), 0xA5);
  EXPECT_EQ(r.u16(), 0x1234);
  EXPECT_EQ(r.u32(), 0xDEADBEEFu);
  EXPECT_EQ(r.u64(), 0x0123456789ABCDEFull);
  auto run = r.bytes(3);
  ASSERT_EQ(run.size(), 3u);
  EXPECT_EQ(run[0], 9);
  EXPECT_EQ(run[2], 7);
  EXPECT_EQ(r.string(), "HELLO");
  EXPECT_EQ(r.string(), "");
  EXPECT_EQ(r.u64(), ~0ull);
  EXPECT_FALSE(r.failed());
  EXPECT_EQ(r.remaining(), 0u);
}

TEST(StateStream, BlockLengthIsFilledInAfterwards) {
  std::vector<uint8_t> out;
  StateWriter w(out);
  w.u8(1);
  // Reserves a four-byte length whose value is not known yet. The marker has to go back to
  // endBlock, which fills it in.
  size_t marker = w.beginBlock();
  w.u32(7);
  w.u16(8);
  w.endBlock(marker);
  w.u8(2);

  StateReader r(out.data(), out.size());
  EXPECT_EQ(r.u8(), 1);
  // The length covers only the contents, 4 + 2 bytes, and not its own field, so a reader can step
  // over the block by that many bytes.
  EXPECT_EQ(r.u32(), 6u);
  r.bytes(6);
  EXPECT_EQ(r.u8(), 2);
  EXPECT_FALSE(r.failed());
}

TEST(StateStream, ShortReadsFailStickilyAndYieldZero) {
  const std::vector<uint8_t> seven = {1, 2, 3, 4, 5, 6, 7};
  StateReader r(seven.data(), seven.size());
  EXPECT_EQ(r.u64(), 0u);
  EXPECT_TRUE(r.failed());
  // A failed read takes nothing, not even the seven bytes that were there.
  EXPECT_EQ(r.position(), 0u);
  // Bytes remain, but once failed every read fails.
  EXPECT_EQ(r.u8(), 0);
  EXPECT_EQ(r.u16(), 0);
  EXPECT_TRUE(r.bytes(1).empty());
  EXPECT_EQ(r.string(), "");
  EXPECT_EQ(r.position(), 0u);

  struct Case {
    size_t available;
    int width;
  };
  // Each width is offered one byte too few, with a new reader each time because a failure sticks.
  for (Case c : {Case{0, 1}, Case{1, 2}, Case{3, 4}, Case{7, 8}}) {
    StateReader s(seven.data(), c.available);
    uint64_t value = c.width == 1 ? s.u8() : c.width == 2 ? s.u16() : c.width == 4 ? s.u32() : s.u64();
    EXPECT_EQ(value, 0u) << c.width;
    EXPECT_TRUE(s.failed()) << c.width;
  }

  StateReader empty(nullptr, 100);  // a null range holds nothing, whatever its stated size
  EXPECT_EQ(empty.u8(), 0);
  EXPECT_TRUE(empty.failed());
}

TEST(StateStream, ShortRunsAndStrings) {
  {
    // Length 10 announced, 9 bytes follow.
    std::vector<uint8_t> data = {10, 0, 0, 0};
    data.resize(4 + 9, 'x');
    StateReader r(data.data(), data.size());
    EXPECT_EQ(r.string(), "");
    EXPECT_TRUE(r.failed());
    EXPECT_EQ(r.position(), 4u);  // past the length field only
  }
  {
    // A huge announced length must not allocate or read beyond the range.
    const std::vector<uint8_t> data = {0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b'};
    StateReader r(data.data(), data.size());
    EXPECT_EQ(r.string(), "");
    EXPECT_TRUE(r.failed());
  }
  {
    const std::vector<uint8_t> data = {0, 0, 0};
    StateReader r(data.data(), data.size());
    EXPECT_EQ(r.string(), "");
    EXPECT_TRUE(r.failed());
    // Here the length field itself is cut short, so the position does not move, unlike the case
    // above where the length was read and only the text was missing.
    EXPECT_EQ(r.position(), 0u);
  }
  {
    const std::vector<uint8_t> data = {1, 2, 3};
    StateReader r(data.data(), data.size());
    uint8_t dest[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    // The copy is all or nothing: three of the four bytes exist, but none is written.
    EXPECT_FALSE(r.bytesInto(dest, 4));
    EXPECT_EQ(dest[0], 0xEE);  // left as it was
    EXPECT_TRUE(r.failed());
    // Even an empty run gives an empty result after a failure.
    EXPECT_TRUE(r.bytes(0).empty());
  }
  {
    const std::vector<uint8_t> data = {1, 2, 3};
    StateReader r(data.data(), data.size());
    uint8_t dest[3] = {};
    EXPECT_TRUE(r.bytesInto(dest, 3));
    EXPECT_EQ(dest[2], 3);
    EXPECT_TRUE(r.bytes(0).empty());  // an empty run at the end is no failure
    EXPECT_FALSE(r.failed());
    EXPECT_TRUE(r.bytes(1).empty());
    EXPECT_TRUE(r.failed());
  }
}

// Both machines load by one rule: the magic, their own model, and a
// version from the oldest they read to the one they write.
TEST(StateHeader, OneRuleForEveryMachine) {
  std::vector<uint8_t> header;
  StateWriter writer(header);
  writeStateHeader(writer, 3, 7);
  ASSERT_EQ(header.size(), STATE_HEADER_SIZE);
  EXPECT_EQ(std::string(header.begin(), header.begin() + 4), "KM7S");
  const std::optional<StateHeader> read = readStateHeader(header.data(), header.size());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->version, 3u);
  EXPECT_EQ(read->machine, 7u);
  EXPECT_FALSE(readStateHeader(header.data(), 11));
  // A null pointer is refused whatever size is claimed.
  EXPECT_FALSE(readStateHeader(nullptr, 12));

  struct Case {
    uint32_t machine, oldest, current;
    bool accepted;
  };
  // The header holds version 3 for machine 7. In order: inside the range, equal to both ends
  // (which are inclusive), older than the oldest, newer than the current, and another machine.
  const Case cases[] = {
      {7, 2, 4, true}, {7, 3, 3, true}, {7, 4, 5, false}, {7, 1, 2, false}, {6, 2, 4, false},
  };
  for (const Case& c : cases) {
    const std::optional<uint32_t> version = acceptedStateVersion(header.data(), header.size(), c.machine, c.oldest,
                                                                 c.current);
    EXPECT_EQ(version.has_value(), c.accepted) << c.machine << " " << c.oldest << "-" << c.current;
    // An accepted header must report version 3; for a refused one the fallback makes this hold by
    // itself.
    EXPECT_EQ(version.value_or(3), 3u);
  }
  std::vector<uint8_t> wrongMagic = header;
  // Machine 7 with versions 2 to 4 was accepted above, so the changed magic alone causes this
  // refusal.
  wrongMagic[3] = 'X';
  EXPECT_FALSE(acceptedStateVersion(wrongMagic.data(), wrongMagic.size(), 7, 2, 4));
}

}  // namespace
}  // namespace k7m
