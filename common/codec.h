// Little-endian codec for every on-disk record: packet headers, stored
// message headers, the recovery record and signature store pages. Integers
// are encoded and decoded byte by byte; records are never read or written by
// casting structs. Fixed text fields are zero-padded; "length-prefixed"
// strings are a length byte followed by a fixed number of character bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tovak {

inline uint16_t GetU16LE(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline int16_t GetI16LE(const uint8_t* p) { return static_cast<int16_t>(GetU16LE(p)); }
inline uint32_t GetU32LE(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline int32_t GetI32LE(const uint8_t* p) { return static_cast<int32_t>(GetU32LE(p)); }

inline void PutU16LE(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutI16LE(uint8_t* p, int16_t v) { PutU16LE(p, static_cast<uint16_t>(v)); }
inline void PutU32LE(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
inline void PutI32LE(uint8_t* p, int32_t v) { PutU32LE(p, static_cast<uint32_t>(v)); }

// A zero-padded text field of `size` bytes: the text up to its first zero
// byte, never reading past the field.
inline std::string GetFixedText(const uint8_t* p, size_t size) {
  size_t n = 0;
  while (n < size && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}
// Writes text into a field of `size` bytes, cut to size-1 when
// zero_terminated (so the last byte stays 0) or to size otherwise, and pads
// with zero bytes.
inline void PutFixedText(uint8_t* p, size_t size, std::string_view text, bool zero_terminated = true) {
  size_t limit = zero_terminated && size > 0 ? size - 1 : size;
  size_t n = text.size() < limit ? text.size() : limit;
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(text[i]);
  for (size_t i = n; i < size; ++i) p[i] = 0;
}
// A length byte followed by `capacity` character bytes (Pascal string).
inline std::string GetLengthPrefixed(const uint8_t* p, size_t capacity) {
  size_t n = p[0];
  if (n > capacity) n = capacity;
  return std::string(reinterpret_cast<const char*>(p + 1), n);
}
inline void PutLengthPrefixed(uint8_t* p, size_t capacity, std::string_view text) {
  size_t n = text.size() < capacity ? text.size() : capacity;
  if (n > 255) n = 255;
  p[0] = static_cast<uint8_t>(n);
  for (size_t i = 0; i < n; ++i) p[1 + i] = static_cast<uint8_t>(text[i]);
  for (size_t i = n; i < capacity; ++i) p[1 + i] = 0;
}

namespace codec_detail {
// kCrc32Tables[0] is the byte table; kCrc32Tables[k][b] is the CRC of byte b
// followed by k zero bytes, so eight bytes are taken in one step.
using Crc32Tables = std::array<std::array<uint32_t, 256>, 8>;
constexpr Crc32Tables MakeCrc32Tables() {
  Crc32Tables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  for (size_t k = 1; k < 8; ++k) {
    for (uint32_t i = 0; i < 256; ++i) t[k][i] = t[0][t[k - 1][i] & 0xFFu] ^ (t[k - 1][i] >> 8);
  }
  return t;
}
inline constexpr Crc32Tables kCrc32Tables = MakeCrc32Tables();
}  // namespace codec_detail

// CRC-32 (the zip and Ethernet polynomial, reflected) of the bytes,
// continuing from `crc` (0 to start). "123456789" gives 0xCBF43926.
// Eight bytes a step, then byte by byte.
inline uint32_t Crc32(const uint8_t* p, size_t n, uint32_t crc = 0) {
  const auto& t = codec_detail::kCrc32Tables;
  crc = ~crc;
  while (n >= 8) {
    const uint32_t low = crc ^ GetU32LE(p);
    const uint32_t high = GetU32LE(p + 4);
    crc = t[7][low & 0xFFu] ^ t[6][(low >> 8) & 0xFFu] ^ t[5][(low >> 16) & 0xFFu] ^ t[4][low >> 24] ^
          t[3][high & 0xFFu] ^ t[2][(high >> 8) & 0xFFu] ^ t[1][(high >> 16) & 0xFFu] ^ t[0][high >> 24];
    p += 8;
    n -= 8;
  }
  for (size_t i = 0; i < n; ++i) crc = t[0][(crc ^ p[i]) & 0xFFu] ^ (crc >> 8);
  return ~crc;
}

}  // namespace tovak
