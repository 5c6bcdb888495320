// Stored messages and area directories: the 190-byte stored-message header
// (N.MSG, little-endian, encoded field by field), the one in-memory current
// message on which reading, tossing and export work, the 15360-byte text
// buffer that is both that message's text and the packet read buffer, and the
// operations that read a stored message, write one, add one to a directory
// under the next free number and keep an echo area's high-water mark (1.msg).
// New message files get lower-case names ("2.msg") because the message
// readers on this host look for those; log lines keep ".MSG".
// Owns g_formats: the current message, the text buffer and the buffer the
// bytes of a stored message are formed in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/address.h"
#include "common/text.h"
#include "node/settings.h"
#include "platform/file.h"

namespace tovak {

struct AreaRecord;  // node/areas.h

constexpr size_t kMessageHeaderSize = 190;
// The longest text: 15360 bytes from a stored file, 15359 plus the zero from
// a packet.
constexpr size_t kMessageTextBufferSize = 15360;
constexpr size_t kMaxAreaTag = 50;
constexpr size_t kMaxMessageOriginLine = 255;
constexpr size_t kMaxTrailerLines = 255;

// Bit numbers of the attribute word (bit 0 = least significant).
constexpr int kAttrPrivate = 0;
constexpr int kAttrCrash = 1;
constexpr int kAttrReceived = 2;
constexpr int kAttrSent = 3;
constexpr int kAttrFileAttached = 4;
constexpr int kAttrInTransit = 5;
constexpr int kAttrOrphan = 6;
constexpr int kAttrKillSent = 7;
constexpr int kAttrLocal = 8;
constexpr int kAttrHold = 9;
constexpr int kAttrFileRequest = 11;
constexpr int kAttrBit15 = 15;

// A DOS packed date word and time word (date: bits 15-9 year-1980, 8-5
// month, 4-0 day; time: bits 15-11 hour, 10-5 minute, 4-0 seconds/2).
struct DosDateTime {
  uint16_t Date = 0;
  uint16_t Time = 0;
};

// Stored-message header, 190 bytes:
//   0 36 FromUserName   zero-terminated
//  36 36 ToUserName     zero-terminated
//  72 72 Subject        zero-terminated
// 144 20 DateTime       zero-terminated date text
// 164  2 TimesRead
// 166  2 DestNode
// 168  2 OrigNode
// 170  2 Cost
// 172  2 OrigNet
// 174  2 DestNet
// 176  4 DateWritten    date word, then time word
// 180  4 DateArrived    date word, then time word
// 184  2 ReplyTo        in 1.msg: the high-water mark
// 186  2 Attribute
// 188  2 NextReply
// The text fields keep every byte as read, so a header is written back byte
// for byte.
struct MessageHeader {
  std::array<uint8_t, 36> FromUserName{};
  std::array<uint8_t, 36> ToUserName{};
  std::array<uint8_t, 72> Subject{};
  std::array<uint8_t, 20> DateTime{};
  uint16_t TimesRead = 0;
  int16_t DestNode = 0;
  int16_t OrigNode = 0;
  uint16_t Cost = 0;
  int16_t OrigNet = 0;
  int16_t DestNet = 0;
  DosDateTime DateWritten;
  DosDateTime DateArrived;
  uint16_t ReplyTo = 0;
  uint16_t Attribute = 0;
  uint16_t NextReply = 0;
};

namespace msghdr {
constexpr size_t kFromUserName = 0;
constexpr size_t kToUserName = 36;
constexpr size_t kSubject = 72;
constexpr size_t kDateTime = 144;
constexpr size_t kTimesRead = 164;
constexpr size_t kDestNode = 166;
constexpr size_t kOrigNode = 168;
constexpr size_t kCost = 170;
constexpr size_t kOrigNet = 172;
constexpr size_t kDestNet = 174;
constexpr size_t kDateWritten = 176;
constexpr size_t kDateArrived = 180;
constexpr size_t kReplyTo = 184;
constexpr size_t kAttribute = 186;
constexpr size_t kNextReply = 188;
static_assert(kNextReply + 2 == kMessageHeaderSize);
}  // namespace msghdr

// Writes the 190 header bytes to out.
void EncodeMessageHeader(const MessageHeader& header, uint8_t* out);
// Reads 190 header bytes from in.
void DecodeMessageHeader(const uint8_t* in, MessageHeader& header);

// The text of a zero-terminated header field: its bytes up to the first zero
// (all of them when there is none).
template <size_t N>
std::string HeaderText(const std::array<uint8_t, N>& field) {
  size_t n = 0;
  while (n < N && field[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(field.data()), n);
}
// Puts text into a header field: cut to N-1 bytes, then zero bytes to the end
// of the field, so the field is always zero-terminated.
template <size_t N>
void SetHeaderText(std::array<uint8_t, N>& field, std::string_view text) {
  size_t n = text.size() < N - 1 ? text.size() : N - 1;
  for (size_t i = 0; i < n; ++i) field[i] = static_cast<uint8_t>(text[i]);
  for (size_t i = n; i < N; ++i) field[i] = 0;
}

inline bool TestAttr(uint16_t attribute, int bit) { return TestBit(attribute, bit); }
inline void SetAttr(uint16_t& attribute, int bit, bool on) { attribute = SetBit(attribute, bit, on); }

// The one text buffer of the run (g_formats.text_buffer). It lives in
// static storage for the whole run, so there is nothing to allocate at start
// or release at the end.
using MessageTextBuffer = std::array<uint8_t, kMessageTextBufferSize>;
// The start of g_formats.text_buffer.
uint8_t* SharedMessageText();

// A message. Text positions run 1..TextLength, i.e. Text[0..TextLength-1].
// A message's Text points into g_formats.text_buffer unless it is set
// elsewhere: the packet reader points it into its own buffer; a copy made
// for a downlink shares the text bytes but owns its own SeenBy and
// Path; a message built locally may point Text at its own bytes.
struct Message {
  NetAddress Orig;
  NetAddress Dest;
  MessageHeader Header;
  uint16_t TextLength = 0;
  uint8_t* Text = SharedMessageText();
  std::string OriginLine;    // up to 255 bytes, with its line end
  AddressList SeenBy;        // sorted set (formats/seenby.h)
  AddressList Path;          // arrival order
  std::string AreaTag;       // up to 50, upper case; empty = netmail
  std::string TrailerLines;  // up to 255; written after the body with CR LF
};

// The run state of the formats layer in one object, g_formats: the text
// buffer, the current message (the one read from a packet or a message file
// and being tossed, dispatched or exported) and the buffer the bytes of a
// stored message are formed in (kept for its room). One assignment,
// g_formats = FormatsState{}, gives a fresh run.
struct FormatsState {
  MessageTextBuffer text_buffer{};
  Message message;
  std::string stored_bytes;
};
extern FormatsState g_formats;

// Empties the message for reuse: SeenBy, Path, TextLength, OriginLine,
// AreaTag, TrailerLines and all header bytes. Orig, Dest and Text stay.
void ResetMessage(Message& message);

// Reads the stored message file at path into message (text into
// message.Text, which must have room for 15360 bytes) and parses its control
// lines and addresses (CompleteReadMessage of formats/control.h) and sets
// g_node.pending_msg_size. False (and the message empty)
// when the file cannot be opened (logs path + " disappeared", level 1), is a
// symbolic link (never read through; LogLinkNotRead) or holds fewer than 190
// bytes. A text longer than 15360 bytes is logged as
// larger than 15K and the message left empty, with true. Read errors end the
// run as run-time errors.
bool ReadStoredMessage(std::string_view path, Message& message);

// Writes a copy of message into the open file at its current position:
// addresses in their written form, Cost 0, DateWritten packed from DateTime,
// DateArrived now, then the text with its control lines (formats/control.h)
// and the final zero; closes the file. netmail_dir: the file lies in
// NetMailDir. Gives the bytes written. Write errors end the run as run-time
// errors (101 disk full). With clear_reply_links the stored header's ReplyTo
// and NextReply are 0 (a message stored afresh is linked to nothing yet).
int64_t WriteStoredMessage(const Message& message, platform::File& file, bool netmail_dir,
                           bool clear_reply_links = false);

// Makes a header ready to be written as a stored message: Cost 0,
// DateWritten packed from DateTime, DateArrived now, and with
// clear_reply_links ReplyTo and NextReply 0.
void PrepareStoredHeader(MessageHeader& header, bool clear_reply_links);

// Writes bytes of a new message file at its current position. A failed
// write cuts the file to nothing, closes and removes it (level 2) and ends
// the run (101 disk full): a message file cut short would show a broken
// message, and the message is stored afresh by the next run.
void WriteNewMessageBytes(platform::File& file, const void* data, size_t size);

// Writes message into the file at path: an existing file is written over
// from its start and cut at the new end, a missing one created. A symbolic
// link at path is never written through: it is logged (level 2) and left
// alone, and false given. Can end the run (file errors, 101 disk full).
bool RewriteStoredMessage(std::string_view path, const Message& message, bool netmail_dir);

// True when some own address has PointNet net (net > 0 only).
bool IsOwnPointNet(int16_t net);
// Rewrites a into its two-part point-net form when net is a's PointNet (> 0).
void PointNetForm(NetAddress& a, int16_t net);
// Puts Dest and Orig of a message copy into the form in which they are
// written to a file or a packet.
void AddressesForWriting(Message& copy);
// The same for a copy's origin and destination alone.
void AddressesForWriting(NetAddress& orig, NetAddress& dest);

// The DOS packed date and time of a message date text such as
// "17 Sep 91 09:05:33": day, month name (January when unknown), two-digit
// year YY (19YY for YY >= 80, 20YY below; a four-digit year is taken as it
// stands), time HH:MM:SS. Years outside 1980..2107 are clamped to the range.
DosDateTime PackMessageDate(const std::array<uint8_t, 20>& date_time);
// The DOS packed form of the current clock.
DosDateTime PackDosNow();
// The date text of a DOS date and time stamp: "05 Jan 91  14:03:08" (day,
// month, the year's last two digits, two blanks, the time), put into field
// with a zero byte after it. False and the field untouched when the month
// is not 1..12 (a stamp that was never set has month 0).
bool DateTextFromStamp(const DosDateTime& stamp, std::array<uint8_t, 20>& field);

}  // namespace tovak
