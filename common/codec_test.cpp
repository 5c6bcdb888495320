#include "common/codec.h"

#include <gtest/gtest.h>

namespace tovak {
namespace {

TEST(CodecTest, LittleEndianRoundTrip) {
  uint8_t b[4];
  PutU32LE(b, 0x12345678u);
  EXPECT_EQ(b[0], 0x78);
  EXPECT_EQ(b[3], 0x12);
  EXPECT_EQ(GetU32LE(b), 0x12345678u);
  PutI16LE(b, -2);
  EXPECT_EQ(b[0], 0xFE);
  EXPECT_EQ(b[1], 0xFF);
  EXPECT_EQ(GetI16LE(b), -2);
}

TEST(CodecTest, FixedTextIsCutAndTerminated) {
  uint8_t b[6] = {1, 1, 1, 1, 1, 1};
  PutFixedText(b, 5, "ABCDEFG");
  EXPECT_EQ(GetFixedText(b, 5), "ABCD");
  EXPECT_EQ(b[4], 0);
  EXPECT_EQ(b[5], 1);  // never past the field
  uint8_t p[4] = {9, 'x', 'y', 'z'};
  EXPECT_EQ(GetLengthPrefixed(p, 3), "xyz");  // length beyond capacity is clipped
}

}  // namespace
}  // namespace tovak
