#include "common/codec.h"

#include <gtest/gtest.h>

#include <string>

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

// The model: one bit at a time.
uint32_t BitwiseCrc32(const uint8_t* p, size_t n, uint32_t crc) {
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  return ~crc;
}

// Eight bytes a step must give the CRC of one bit at a time: every length
// around the step, at every offset in a word, continued from a CRC.
TEST(CodecTest, Crc32MatchesTheBitwiseModel) {
  const std::string check = "123456789";
  EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xCBF43926u);
  uint8_t bytes[64];
  for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 0x8D);
  for (uint32_t start : {0u, 0xCBF43926u}) {
    for (size_t offset = 0; offset < 8; ++offset) {
      for (size_t n = 0; offset + n <= sizeof bytes; ++n) {
        ASSERT_EQ(Crc32(bytes + offset, n, start), BitwiseCrc32(bytes + offset, n, start))
            << offset << " " << n;
      }
    }
  }
}

}  // namespace
}  // namespace tovak
