// MSGID serials; see msgid.h.
#include "node/msgid.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "platform/clock.h"
#include "platform/durable.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/lock.h"

namespace tovak {
namespace {

constexpr size_t kSerialDigits = 8;
// The digits and a LF.
constexpr size_t kSerialFileSize = kSerialDigits + 1;

// The serial the file's bytes hold: eight hexadecimal digits, then
// nothing but a line end.
bool ReadSerial(const char* bytes, size_t n, uint32_t& serial) {
  if (n < kSerialDigits) return false;
  serial = 0;
  for (size_t i = 0; i < kSerialDigits; ++i) {
    const char c = bytes[i];
    uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return false;
    }
    serial = (serial << 4) | digit;
  }
  for (size_t i = kSerialDigits; i < n; ++i) {
    if (bytes[i] != '\r' && bytes[i] != '\n') return false;
  }
  return true;
}

std::string HexSerial(uint32_t serial) {
  char text[kSerialDigits + 1];
  std::snprintf(text, sizeof text, "%08x", serial);
  return text;
}

// The reservation with the file open and locked.
int Reserve(platform::File& file, uint32_t count, uint32_t& first, SerialFile& found) {
  std::array<char, 64> bytes{};
  size_t got = 0;
  if (const int err = platform::ReadFile(file, bytes.data(), bytes.size(), got); err != 0) return err;
  uint32_t next = 0;
  if (got == 0) {
    found = SerialFile::kNew;
  } else if (ReadSerial(bytes.data(), got, next)) {
    found = SerialFile::kFound;
  } else {
    found = SerialFile::kDamaged;
    next = 0;
  }
  // Seconds since 1970 in 32 bits, as time-based serials are.
  const auto clock = static_cast<uint32_t>(static_cast<uint64_t>(platform::NowSeconds()) & 0xFFFFFFFFu);
  first = std::max(next, clock);
  const std::string text = HexSerial(first + count) + "\n";  // goes round after 2^32
  if (const int err = platform::WriteFileAt(file, text.data(), text.size(), 0); err != 0) return err;
  if (const int err = platform::TruncateFileTo(file, static_cast<int64_t>(text.size())); err != 0) return err;
  return platform::SyncFileIfSyncing(file);
}

}  // namespace

int ReserveMsgIdSerials(const std::string& directory, uint32_t count, uint32_t& first, SerialFile& found) {
  static_assert(kSerialFileSize == 9);
  platform::File file;
  const std::string path = directory + std::string(kMsgIdSerialName);
  if (const int err = platform::OpenOrCreateFile(path, file, platform::Links::kRefuse); err != 0) return err;
  int err = platform::LockFile(file);
  if (err == 0) err = Reserve(file, count == 0 ? 1 : count, first, found);
  // Closing lets the lock go; the serials are durable by now.
  const int closed = platform::CloseFile(file);
  return err != 0 ? err : closed;
}

std::string MsgIdLine(std::string_view address, uint32_t serial) {
  return "\x01MSGID: " + std::string(address) + " " + HexSerial(serial) + "\r";
}

}  // namespace tovak
