// Stored messages and area directories; see message.h.
#include "formats/message.h"

#include <algorithm>
#include <vector>

#include "common/bounded.h"
#include "common/codec.h"
#include "common/files.h"
#include "common/run_end.h"
#include "common/text.h"
#include "formats/control.h"
#include "node/areas.h"
#include "node/diskguard.h"
#include "node/log.h"
#include "node/settings.h"
#include "node/state.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/path.h"

namespace tovak {

FormatsState g_formats;

uint8_t* SharedMessageText() { return g_formats.text_buffer.data(); }

namespace {

template <size_t N>
void PutField(uint8_t* out, const std::array<uint8_t, N>& field) {
  std::copy(field.begin(), field.end(), out);
}
template <size_t N>
void GetField(const uint8_t* in, std::array<uint8_t, N>& field) {
  std::copy(in, in + N, field.begin());
}

uint16_t PackDate(int year, int month, int day) {
  year = std::clamp(year, 1980, 2107);
  return static_cast<uint16_t>(((year - 1980) << 9) | ((month & 15) << 5) | (day & 31));
}
uint16_t PackTime(int hour, int minute, int second) {
  return static_cast<uint16_t>(((hour & 31) << 11) | ((minute & 63) << 5) | ((second / 2) & 31));
}

}  // namespace

void EncodeMessageHeader(const MessageHeader& h, uint8_t* out) {
  using namespace msghdr;
  PutField(out + kFromUserName, h.FromUserName);
  PutField(out + kToUserName, h.ToUserName);
  PutField(out + kSubject, h.Subject);
  PutField(out + kDateTime, h.DateTime);
  PutU16LE(out + kTimesRead, h.TimesRead);
  PutI16LE(out + kDestNode, h.DestNode);
  PutI16LE(out + kOrigNode, h.OrigNode);
  PutU16LE(out + kCost, h.Cost);
  PutI16LE(out + kOrigNet, h.OrigNet);
  PutI16LE(out + kDestNet, h.DestNet);
  PutU16LE(out + kDateWritten, h.DateWritten.Date);
  PutU16LE(out + kDateWritten + 2, h.DateWritten.Time);
  PutU16LE(out + kDateArrived, h.DateArrived.Date);
  PutU16LE(out + kDateArrived + 2, h.DateArrived.Time);
  PutU16LE(out + kReplyTo, h.ReplyTo);
  PutU16LE(out + kAttribute, h.Attribute);
  PutU16LE(out + kNextReply, h.NextReply);
}

void DecodeMessageHeader(const uint8_t* in, MessageHeader& h) {
  using namespace msghdr;
  GetField(in + kFromUserName, h.FromUserName);
  GetField(in + kToUserName, h.ToUserName);
  GetField(in + kSubject, h.Subject);
  GetField(in + kDateTime, h.DateTime);
  h.TimesRead = GetU16LE(in + kTimesRead);
  h.DestNode = GetI16LE(in + kDestNode);
  h.OrigNode = GetI16LE(in + kOrigNode);
  h.Cost = GetU16LE(in + kCost);
  h.OrigNet = GetI16LE(in + kOrigNet);
  h.DestNet = GetI16LE(in + kDestNet);
  h.DateWritten.Date = GetU16LE(in + kDateWritten);
  h.DateWritten.Time = GetU16LE(in + kDateWritten + 2);
  h.DateArrived.Date = GetU16LE(in + kDateArrived);
  h.DateArrived.Time = GetU16LE(in + kDateArrived + 2);
  h.ReplyTo = GetU16LE(in + kReplyTo);
  h.Attribute = GetU16LE(in + kAttribute);
  h.NextReply = GetU16LE(in + kNextReply);
}

void ResetMessage(Message& m) {
  m.SeenBy.clear();
  m.Path.clear();
  m.TextLength = 0;
  m.OriginLine.clear();
  m.AreaTag.clear();
  m.TrailerLines.clear();
  m.Header = MessageHeader{};
}

bool ReadStoredMessage(std::string_view path, Message& m) {
  ResetMessage(m);
  platform::File file;
  if (platform::OpenFile(path, platform::Access::kRead, file, platform::Links::kRefuse) != 0) {
    // A symbolic link is not read through: its file could never be marked
    // sent (no writer follows a link) and would go out again on every run.
    if (platform::IsLink(path)) {
      LogLinkNotRead(path);
    } else {
      Log(1, std::string(path) + " disappeared");
    }
    return false;
  }
  uint8_t raw[kMessageHeaderSize];
  size_t got = 0;
  CheckDos(platform::ReadFile(file, raw, sizeof raw, got), TK_AT);
  if (got < kMessageHeaderSize) {
    platform::CloseQuietly(file);  // only read
    return false;
  }
  DecodeMessageHeader(raw, m.Header);
  CheckDos(platform::ReadFile(file, m.Text, kMessageTextBufferSize, got), TK_AT);
  m.TextLength = static_cast<uint16_t>(got);
  uint8_t extra = 0;
  size_t more = 0;
  CheckDos(platform::ReadFile(file, &extra, 1, more), TK_AT);
  if (more == 0) {
    if (m.TextLength > 0) {
      CompleteReadMessage(m);
      g_node.pending_msg_size = static_cast<int16_t>(kMessageHeaderSize + got);
      const uint8_t* zero = std::find(m.Text, m.Text + m.TextLength, uint8_t{0});
      m.TextLength = static_cast<uint16_t>(zero - m.Text);
    }
  } else {
    Log(6, " - ", false);
    Log(4, "Message Larger than " + IntToText(kMessageTextBufferSize / 1024) + "K - Ignored");
    ResetMessage(m);
  }
  platform::CloseQuietly(file);  // only read
  return true;
}

bool IsOwnPointNet(int16_t net) {
  if (net <= 0) return false;
  for (const NetAddress& a : g_node.settings.OwnAddresses) {
    if (a.PointNet == net) return true;
  }
  return false;
}

void PointNetForm(NetAddress& a, int16_t net) {
  if (net == a.PointNet && a.PointNet > 0) {
    a.Net = a.PointNet;
    a.Node = a.Point;
    a.Point = 0;
  }
}

void AddressesForWriting(NetAddress& orig, NetAddress& dest) {
  if (IsOwnPointNet(dest.PointNet) && dest.Point > 0) {
    PointNetForm(dest, dest.PointNet);
  } else {
    PointNetForm(dest, orig.PointNet);
  }
  PointNetForm(orig, dest.Net);
}

void AddressesForWriting(Message& copy) { AddressesForWriting(copy.Orig, copy.Dest); }

namespace {

// The date in the form a toss leaves it, "DD Mmm YY HH:MM:SS", read without
// splitting it into words: false for any other text, which is read word by
// word (the result is the same).
bool PackNormalDate(const std::array<uint8_t, 20>& field, DosDateTime& result) {
  auto digit = [&](size_t i) { return field[i] >= '0' && field[i] <= '9'; };
  auto two = [&](size_t i) { return (field[i] - '0') * 10 + (field[i + 1] - '0'); };
  if (field[18] != 0 || !digit(0) || !digit(1) || field[2] != ' ' || field[6] != ' ' || !digit(7) ||
      !digit(8) || field[9] != ' ' || !digit(10) || !digit(11) || field[12] != ':' || !digit(13) ||
      !digit(14) || field[15] != ':' || !digit(16) || !digit(17)) {
    return false;
  }
  const char month_word[3] = {static_cast<char>(field[3]), static_cast<char>(field[4]),
                              static_cast<char>(field[5])};
  if (month_word[0] < 'A' || month_word[0] > 'Z' || month_word[1] < 'a' || month_word[1] > 'z' ||
      month_word[2] < 'a' || month_word[2] > 'z') {
    return false;
  }
  // The three letters compared in place with each name.
  static_assert(std::all_of(kMonthNames.begin(), kMonthNames.end(),
                            [](std::string_view name) { return name.size() == 3; }));
  int month = 1;
  for (int k = 1; k <= 12; ++k) {
    const std::string_view name = kMonthNames[static_cast<size_t>(k - 1)];
    if (name[0] == month_word[0] && name[1] == month_word[1] && name[2] == month_word[2]) month = k;
  }
  int year = two(7);
  year += year < 80 ? 2000 : 1900;
  result.Date = PackDate(year, month, two(0));
  result.Time = PackTime(two(10), two(13), two(16));
  return true;
}

}  // namespace

DosDateTime PackMessageDate(const std::array<uint8_t, 20>& date_time) {
  DosDateTime normal;
  if (PackNormalDate(date_time, normal)) return normal;
  std::string text = HeaderText(date_time);
  int day = TextToInt(WordAt(text, 1));
  std::string month_word = ProperCase(WordAt(text, 2));
  int month = 1;
  for (int k = 1; k <= 12; ++k) {
    if (month_word == MonthName(k)) month = k;
  }
  int year = TextToInt(WordAt(text, 3));
  // A DOS date holds 1980..2107: two-digit years below 80 are this
  // century's; "100" and the like (years counted from 1900) and four-digit
  // years are taken as they stand.
  if (year >= 0 && year < 80) {
    year += 2000;
  } else if (year >= 80 && year < 1000) {
    year += 1900;
  }
  std::string time = WordAt(text, 4);
  auto part = [&](size_t at) { return at < time.size() ? TextToInt(time.substr(at, 2)) : 0; };
  DosDateTime result;
  result.Date = PackDate(year, month, day);
  result.Time = PackTime(part(0), part(3), part(6));
  return result;
}

DosDateTime PackDosNow() {
  platform::LocalTime now = platform::Now();
  return DosDateTime{PackDate(now.Year, now.Month, now.Day), PackTime(now.Hour, now.Minute, now.Second)};
}

namespace {

// The bytes of a stored message file: header, text, final zero. Formed in
// one buffer kept for the run (valid until the next call).
const std::string& StoredMessageBytes(const Message& message, bool netmail_dir,
                                      bool clear_reply_links = false) {
  std::string& out = g_formats.stored_bytes;
  NetAddress orig = message.Orig;
  NetAddress dest = message.Dest;
  AddressesForWriting(orig, dest);
  MessageHeader h = message.Header;
  PrepareStoredHeader(h, clear_reply_links);
  h.OrigNet = orig.Net;
  h.OrigNode = orig.Node;
  h.DestNet = dest.Net;
  h.DestNode = dest.Node;
  // Room for the text, its control lines and the SEEN-BY and PATH lines
  // (an address takes at most 12 characters).
  out.reserve(kMessageHeaderSize + message.TextLength + message.AreaTag.size() + message.TrailerLines.size() +
              message.OriginLine.size() + 128 + 12 * (message.SeenBy.size() + message.Path.size()));
  out.assign(kMessageHeaderSize, '\0');
  EncodeMessageHeader(h, reinterpret_cast<uint8_t*>(out.data()));
  AppendMessageText(message, orig, dest, netmail_dir, out);
  return out;
}

}  // namespace

void PrepareStoredHeader(MessageHeader& h, bool clear_reply_links) {
  if (clear_reply_links) {
    h.ReplyTo = 0;
    h.NextReply = 0;
  }
  h.Cost = 0;
  h.DateWritten = PackMessageDate(h.DateTime);
  h.DateArrived = PackDosNow();
}

void WriteNewMessageBytes(platform::File& file, const void* data, size_t size) {
  const int rc = platform::WriteFile(file, data, size);
  if (rc != platform::kDosOk) {
    // A message file cut short would show a broken message: the new file
    // goes again and the message is stored afresh by the next run.
    const std::string path = file.host_path;
    // Best effort: the write's failure ends the run below.
    (void)platform::TruncateFileTo(file, 0);
    platform::CloseQuietly(file);
    platform::DeleteQuietly(path);
    Log(2, "Write to " + path + " failed - the new message file is removed");
    EndRun(rc, TK_AT, path);
  }
}

int64_t WriteStoredMessage(const Message& message, platform::File& file, bool netmail_dir,
                           bool clear_reply_links) {
  const std::string& out = StoredMessageBytes(message, netmail_dir, clear_reply_links);
  WriteNewMessageBytes(file, out.data(), out.size());
  CheckDos(platform::CloseFile(file), TK_AT);
  return static_cast<int64_t>(out.size());
}

bool RewriteStoredMessage(std::string_view path, const Message& message, bool netmail_dir) {
  // An existing file is written over from its start and then cut at the new
  // end, never cut to nothing first: a file system such as ext4 forces a
  // file that was cut to nothing and written again onto the disk when it is
  // closed, and the mark of an area is rewritten after every message tossed
  // into it. A run killed in between leaves the new bytes, whose final zero
  // ends the text, rather than an empty file.
  const std::string& out = StoredMessageBytes(message, netmail_dir);
  platform::File file;
  const int err = platform::OpenOrCreateFile(path, file, platform::Links::kRefuse);
  // A symbolic link at the name is never written through: it is logged
  // and left alone.
  if (err != platform::kDosOk && platform::IsLink(path)) {
    LogLinkLeftAlone(path);
    return false;
  }
  CheckDos(err, TK_AT);
  CheckDos(platform::WriteFile(file, out.data(), out.size()), TK_AT);
  CheckDos(platform::TruncateFile(file), TK_AT);
  CheckDos(platform::CloseFile(file), TK_AT);
  return true;
}

bool DateTextFromStamp(const DosDateTime& stamp, std::array<uint8_t, 20>& field) {
  const int month = (stamp.Date >> 5) & 15;
  const std::string_view month_name = MonthName(month);
  if (month_name.empty()) return false;
  const int day = stamp.Date & 31;
  const int year = 1980 + (stamp.Date >> 9);
  const int hour = stamp.Time >> 11;
  const int minute = (stamp.Time >> 5) & 63;
  const int second = (stamp.Time & 31) * 2;
  const std::string text = TwoDigits(day) + " " + std::string(month_name) + " " + TwoDigits(year) + "  " +
                           TwoDigits(hour) + ":" + TwoDigits(minute) + ":" + TwoDigits(second);
  SetHeaderText(field, text);
  return true;
}

}  // namespace tovak
