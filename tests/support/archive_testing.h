// Test helpers for inbound mail archives: a zip writer that stores members
// exactly as named (so a test can write "../x", "/abs/x", symbolic links and
// directories that the real zip program would refuse to store), and an LHA
// writer of stored (-lh0-) level-0 members, for the extract-only lha
// program. Both follow the published layouts byte by byte. Tests only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/test_util.h"

namespace tovak::test {

struct ZipMember {
  enum Kind { kFile, kDirectory, kSymlink };
  std::string name;
  std::string data;  // the link target for a symbolic link
  Kind kind = kFile;
};

inline uint32_t Crc32(const std::string& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

inline void Put16(std::string& b, uint32_t v) {
  b += static_cast<char>(v & 0xFF);
  b += static_cast<char>((v >> 8) & 0xFF);
}
inline void Put32(std::string& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// A zip archive (method 0, stored) made by "Unix" (version made by 3.x) so
// that unzip honours the file modes in the external attributes.
inline std::string ZipBytes(const std::vector<ZipMember>& members) {
  std::string out, central;
  for (const ZipMember& m : members) {
    const uint32_t offset = static_cast<uint32_t>(out.size());
    const uint32_t crc = Crc32(m.data);
    const uint32_t size = static_cast<uint32_t>(m.data.size());
    // Local file header.
    Put32(out, 0x04034b50);
    Put16(out, 10);      // version needed
    Put16(out, 0);       // flags
    Put16(out, 0);       // stored
    Put16(out, 0);       // time
    Put16(out, 0x5A21);  // date: 2025-01-01
    Put32(out, crc);
    Put32(out, size);
    Put32(out, size);
    Put16(out, static_cast<uint32_t>(m.name.size()));
    Put16(out, 0);
    out += m.name;
    out += m.data;
    // Central directory entry.
    uint32_t mode = m.kind == ZipMember::kDirectory ? 040755u
                    : m.kind == ZipMember::kSymlink ? 0120777u
                                                    : 0100644u;
    Put32(central, 0x02014b50);
    Put16(central, 0x031E);  // made by Unix, 3.0
    Put16(central, 10);
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0x5A21);
    Put32(central, crc);
    Put32(central, size);
    Put32(central, size);
    Put16(central, static_cast<uint32_t>(m.name.size()));
    Put16(central, 0);  // extra
    Put16(central, 0);  // comment
    Put16(central, 0);  // disk
    Put16(central, 0);  // internal attributes
    Put32(central, (mode << 16) | (m.kind == ZipMember::kDirectory ? 0x10u : 0u));
    Put32(central, offset);
    central += m.name;
  }
  const uint32_t central_offset = static_cast<uint32_t>(out.size());
  out += central;
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<uint32_t>(members.size()));
  Put16(out, static_cast<uint32_t>(members.size()));
  Put32(out, static_cast<uint32_t>(central.size()));
  Put32(out, central_offset);
  Put16(out, 0);
  return out;
}

// CRC-16/ARC (reflected 0x8005, initial 0), the checksum of LHA members.
inline uint16_t Crc16Arc(const std::string& data) {
  uint16_t crc = 0;
  for (unsigned char c : data) {
    crc ^= c;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

// An LHA archive of stored level-0 members: header size, header checksum,
// "-lh0-", packed and original size, DOS time stamp, attribute, level 0,
// name length and name, CRC-16 of the data; then the data. A zero byte ends
// the archive.
inline std::string LzhBytes(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string out;
  for (const auto& [name, data] : members) {
    std::string body = "-lh0-";
    Put32(body, static_cast<uint32_t>(data.size()));
    Put32(body, static_cast<uint32_t>(data.size()));
    Put32(body, 0x5A210000);
    body += '\x20';
    body += '\0';
    body += static_cast<char>(name.size());
    body += name;
    Put16(body, Crc16Arc(data));
    uint8_t sum = 0;
    for (unsigned char c : body) sum = static_cast<uint8_t>(sum + c);
    out += static_cast<char>(body.size());
    out += static_cast<char>(sum);
    out += body;
    out += data;
  }
  out += '\0';
  return out;
}

}  // namespace tovak::test
