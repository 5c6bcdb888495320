// Tests of stored messages: the 190-byte header against hand-laid bytes, a
// golden .MSG read and written back byte for byte, the size limits, DOS
// packed dates, rewriting a stored message in place, netmail for this
// system and the point-net form of written addresses. Message directories
// are tested in msgdir_test.cpp, tossed echomail in mail/dispatch_test.cpp.
#include "formats/message.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "common/files.h"
#include "common/run_end.h"
#include "common/text.h"
#include "formats/msgdir.h"
#include "mail/dispatch.h"
#include "node/areas.h"
#include "node/diskguard.h"
#include "node/settings.h"
#include "node/state.h"
#include "platform/clock.h"
#include "platform/faults.h"
#include "tests/support/format_testing.h"
#include "tests/support/test_util.h"

namespace tovak {
namespace {

using test::Addr;
using test::Bytes;
using test::ConsoleCapture;
using test::TempDir;
using test::TextMessage;

using test::kNowDate;
using test::kNowTime;
using test::MarkOf;
using MessageTest = test::MessageFixture;

// Packed as the header's date word: (1991-1980)=11 in bits 15-9, 9 in bits 8-5, 17 in bits 4-0,
// i.e. 5632+288+17 = 5937.
constexpr uint16_t kSep91Date = (11 << 9) | (9 << 5) | 17;  // 17 Sep 1991
// The time word holds seconds/2, so the date text's 09:05:33 packs to 16 in bits 4-0, which reads
// back as 32 seconds.
constexpr uint16_t kSep91Time = (9 << 11) | (5 << 5) | 16;  // 09:05:32

// Alice's message from 1:104/10 to this system, written 17 Sep 1991 and
// arrived now.
test::StoredHeader FromAlice(std::string to, std::string subject) {
  test::StoredHeader h;
  h.from = "Alice";
  h.to = std::move(to);
  h.subject = std::move(subject);
  h.date = "17 Sep 91 09:05:33";
  h.dest_node = 100;
  h.orig_node = 10;
  h.orig_net = 104;
  h.dest_net = 250;
  h.written_date = kSep91Date;
  h.written_time = kSep91Time;
  // The arrival stamp is the fixture's now, the stamp a rewrite puts in DateArrived, so a header
  // read and written back keeps the same bytes.
  h.arrived_date = kNowDate;
  h.arrived_time = kNowTime;
  return h;
}

// The helper lays out the names, date text, addresses, stamps, ReplyTo and Attribute; the three
// patched bytes cover the fields it leaves zero.
TEST_F(MessageTest, HeaderCodecMatchesTheByteTable) {
  test::StoredHeader alice = FromAlice("Bob", "Test");
  alice.reply_to = 7;
  alice.attribute = 0x0101;
  Bytes b{test::StoredHeaderBytes(alice)};
  ASSERT_EQ(b.b.size(), kMessageHeaderSize);
  // Little-endian: the low byte sits at the field's offset and the zero high byte after it, so 3
  // decodes as 3.
  b.b[164] = 3;  // TimesRead
  b.b[170] = 9;  // Cost
  b.b[188] = 5;  // NextReply
  MessageHeader h;
  DecodeMessageHeader(b.b.data(), h);
  EXPECT_EQ(HeaderText(h.FromUserName), "Alice");
  EXPECT_EQ(HeaderText(h.ToUserName), "Bob");
  EXPECT_EQ(HeaderText(h.Subject), "Test");
  EXPECT_EQ(HeaderText(h.DateTime), "17 Sep 91 09:05:33");
  EXPECT_EQ(h.TimesRead, 3);
  EXPECT_EQ(h.DestNode, 100);
  EXPECT_EQ(h.OrigNode, 10);
  EXPECT_EQ(h.Cost, 9);
  EXPECT_EQ(h.OrigNet, 104);
  EXPECT_EQ(h.DestNet, 250);
  EXPECT_EQ(h.DateWritten.Date, kSep91Date);
  EXPECT_EQ(h.DateArrived.Time, kNowTime);
  EXPECT_EQ(h.ReplyTo, 7);
  EXPECT_EQ(h.Attribute, 0x0101);
  EXPECT_EQ(h.NextReply, 5);
  // Pre-filling with 0xAA makes any of the 190 bytes the encoder does not write show up as a
  // mismatch.
  std::vector<uint8_t> again(kMessageHeaderSize, 0xAA);
  EncodeMessageHeader(h, again.data());
  EXPECT_EQ(again, b.b);
}

TEST_F(MessageTest, GoldenMessageRoundTrip) {
  // Netmail from 1:104/10.3 to this system, with INTL and FMPT lines as this
  // system writes them, DateWritten matching its date text and DateArrived
  // the clock's.
  test::StoredHeader alice = FromAlice("Bob", "Test");
  // 0x0101 sets bit 0 (kAttrPrivate) and bit 8 (kAttrLocal).
  alice.attribute = 0x0101;
  Bytes file{test::StoredHeaderBytes(alice)};
  file.S("\x01INTL 2:250/100 1:104/10\r\x01"
         "FMPT 3\rHello\r\x01MSGID: 1:104/10.3 1\rBye\r")
      .B(0);
  std::string in = dir_ / "5.msg";
  test::WriteBytes(in, file.b);

  TextMessage t;
  ASSERT_TRUE(ReadStoredMessage(in, t.m));
  // The INTL and FMPT lines are taken out of the text into the addresses; the MSGID line stays as
  // text.
  EXPECT_EQ(t.Text(), "Hello\r\x01MSGID: 1:104/10.3 1\rBye\r");
  EXPECT_TRUE(SameAddress(t.m.Orig, Addr(1, 104, 10, 3)));
  // Dest comes from the INTL line's first address and Orig from its second, with point 3 from
  // FMPT.
  EXPECT_TRUE(SameAddress(t.m.Dest, Addr(2, 250, 100)));
  // The whole file counts: 190 header bytes, the text and the final zero.
  EXPECT_EQ(g_node.pending_msg_size, static_cast<int16_t>(file.b.size()));

  std::string out = dir_ / "6.msg";
  // Identical bytes need the INTL and FMPT lines rebuilt in the same form and order, and
  // DateWritten equal to what PackMessageDate gives for "17 Sep 91 09:05:33".
  RewriteStoredMessage(out, t.m, false);
  EXPECT_EQ(test::ReadBytes(out), file.b);
}

TEST_F(MessageTest, EchoMessageRoundTripFindsItsArea) {
  // An echo message as the bad-message directory holds it: AREA: line first,
  // the origin, SEEN-BY and PATH lines left in the text.
  g_node.areas.Areas.resize(2);
  g_node.areas.Areas[0].Tag = "ALPHA";
  g_node.areas.Areas[0].AreaNumber = 1;
  g_node.areas.Areas[1].Tag = "ECHO";
  // Both entries carry area number 1 and ALPHA comes first, so zone 3 is expected only when the
  // area is picked by its tag.
  g_node.areas.Areas[1].AreaNumber = 1;
  // The origin's zone comes from the downlinks of the area the message is
  // in: 3 only when ECHO was found and used.
  g_node.areas.Areas[0].Downlinks = {Addr(4, 250, 1)};
  g_node.areas.Areas[1].Downlinks = {Addr(3, 250, 1)};
  test::StoredHeader echo = FromAlice("All", "Re: x");
  echo.orig_node = 1;
  echo.orig_net = 250;
  Bytes file{test::StoredHeaderBytes(echo)};
  // The origin line names zone 2, yet Orig.Zone is expected to be 3, the zone of ECHO's downlink.
  file.S("AREA:ECHO\rBody\r * Origin: X (2:250/1)\rSEEN-BY: 250/1 100\r\x01PATH: 250/1\r").B(0);
  test::WriteBytes(dir_ / "3.msg", file.b);
  TextMessage t;
  ASSERT_TRUE(ReadStoredMessage(dir_ / "3.msg", t.m));
  EXPECT_EQ(t.m.AreaTag, "ECHO");
  EXPECT_EQ(t.m.Orig.Zone, 3);
  RewriteStoredMessage(dir_ / "4.msg", t.m, false);
  // Byte-for-byte equality means the AREA line, origin, SEEN-BY and PATH lines go back to the text
  // in their places.
  EXPECT_EQ(test::ReadBytes(dir_ / "4.msg"), file.b);
}

// Covers the edges of ReadStoredMessage: the 15360-byte limit and one past it (true but empty), a
// zero ending the text early, no text at all, and a header one byte short (false).
TEST_F(MessageTest, ReadCases) {
  test::StoredHeader plain;
  plain.from = "A";
  plain.to = "B";
  plain.subject = "S";
  plain.date = "01 Jan 90 00:00:00";
  plain.dest_node = plain.orig_node = 1;
  plain.orig_net = plain.dest_net = 250;
  Bytes header{test::StoredHeaderBytes(plain)};
  struct Case {
    const char* name;
    size_t header_bytes;
    std::string text;
    bool ok;
    size_t length;
    const char* log;
  } const kCases[] = {
      {"exactly 15360 text bytes", 190, std::string(15360, 'a'), true, 15360, nullptr},
      {"one byte more", 190, std::string(15361, 'a'), true, 0, "Message Larger than 15K - Ignored"},
      {"zero in the middle", 190, std::string("abc\0def", 7), true, 3, nullptr},
      {"header only", 190, "", true, 0, nullptr},
      {"short header", 189, "", false, 0, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Taking 189 bytes drops the high byte of NextReply, which is enough for the read to refuse
    // the file.
    std::vector<uint8_t> bytes(header.b.begin(),
                               header.b.begin() + static_cast<std::ptrdiff_t>(c.header_bytes));
    bytes.insert(bytes.end(), c.text.begin(), c.text.end());
    test::WriteBytes(dir_ / "7.msg", bytes);
    // A fresh capture per case, so the log check sees only that case's output.
    ConsoleCapture console;
    TextMessage t;
    EXPECT_EQ(ReadStoredMessage(dir_ / "7.msg", t.m), c.ok);
    EXPECT_EQ(t.m.TextLength, c.length);
    if (c.log != nullptr) {
      EXPECT_TRUE(console.Has(c.log)) << console.text;
    }
  }
}

TEST_F(MessageTest, MissingFileDisappeared) {
  ConsoleCapture console;
  TextMessage t;
  std::string path = dir_ / "9.msg";
  EXPECT_FALSE(ReadStoredMessage(path, t.m));
  // The missing file is reported by its full path.
  EXPECT_TRUE(console.Has(path + " disappeared"));
}

// Expected words are built from the bit layout, so odd seconds lose one: 33 gives 32, 5 gives 4.
TEST_F(MessageTest, PackMessageDate) {
  struct Case {
    const char* text;
    int year, month, day, hour, minute, second;
  } const kCases[] = {
      {"17 SEP 91 09:05:33", 1991, 9, 17, 9, 5, 32},
      {"15 Aug 25 18:50:54", 2025, 8, 15, 18, 50, 54},  // this century
      {"01 Jan 80 00:00:00", 1980, 1, 1, 0, 0, 0},
      {"31 Dec 79 23:59:59", 2079, 12, 31, 23, 59, 58},
      {"03 Feb 100 10:00:00", 2000, 2, 3, 10, 0, 0},    // years counted from 1900
      {"15 Aug 2025 18:50:5", 2025, 8, 15, 18, 50, 4},  // four-digit year
      {"05 Foo 95 01:02:03", 1995, 1, 5, 1, 2, 2},      // not a month: January
      {"", 2000, 1, 0, 0, 0, 0},                        // no year: "00"
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    std::array<uint8_t, 20> field{};
    SetHeaderText(field, c.text);
    DosDateTime d = PackMessageDate(field);
    // Year 79 is below 80 and so lands in 2079; "100" is counted from 1900 and gives 2000.
    EXPECT_EQ(d.Date, ((c.year - 1980) << 9) | (c.month << 5) | c.day);
    EXPECT_EQ(d.Time, (c.hour << 11) | (c.minute << 5) | (c.second / 2));
  }
}

// The form a toss leaves a date in is read directly; it must read as the
// same date in any other spacing, which is read word by word.
TEST_F(MessageTest, PackMessageDateOfTheNormalFormAsWordByWord) {
  // Each pair differs only by a second blank before the time; the invalid ones (day 00, 99:99:99,
  // a trailing "x") must still agree, whatever they pack to.
  const char* const kDates[][2] = {
      {"15 Aug 25 18:50:54", "15 Aug 25  18:50:54"}, {"01 Jan 80 00:00:00", "01 Jan 80  00:00:00"},
      {"31 Dec 79 23:59:59", "31 Dec 79  23:59:59"}, {"05 Foo 95 01:02:03", "05 Foo 95  01:02:03"},
      {"00 Xyz 99 99:99:99", "00 Xyz 99  99:99:99"}, {"07 Mar 00 7:08:09x", "07 Mar 00  7:08:09x"},
  };
  for (const auto& date : kDates) {
    SCOPED_TRACE(date[0]);
    std::array<uint8_t, 20> normal{};
    std::array<uint8_t, 20> spaced{};
    SetHeaderText(normal, date[0]);
    SetHeaderText(spaced, date[1]);
    const DosDateTime a = PackMessageDate(normal);
    const DosDateTime b = PackMessageDate(spaced);
    EXPECT_EQ(a.Date, b.Date);
    EXPECT_EQ(a.Time, b.Time);
  }
  // Every month's name, and one letter off.
  for (int month = 1; month <= 12; ++month) {
    for (bool off : {false, true}) {
      std::string name(MonthName(month));
      // Raising the third letter turns the name into one that matches no month, so both spellings
      // must fall back the same way.
      if (off) name[2] = static_cast<char>(name[2] + 1);
      SCOPED_TRACE(name);
      std::array<uint8_t, 20> normal{};
      std::array<uint8_t, 20> spaced{};
      SetHeaderText(normal, "09 " + name + " 21 10:11:12");
      SetHeaderText(spaced, "09 " + name + " 21  10:11:12");
      EXPECT_EQ(PackMessageDate(normal).Date, PackMessageDate(spaced).Date);
    }
  }
}

TEST_F(MessageTest, RewriteLeavesExactlyTheNewBytes) {
  TextMessage t("Hi\r");
  // The file does not exist yet, so the rewrite creates it and its bytes become the reference.
  RewriteStoredMessage(dir_ / "7.msg", t.m, false);  // missing: created
  const std::vector<uint8_t> fresh = test::ReadBytes(dir_ / "7.msg");
  ASSERT_GT(fresh.size(), 190u);
  ASSERT_EQ(fresh.back(), 0);
  // Old files that are empty, shorter than a header, and far longer than the new bytes must all
  // end up exactly as fresh, so nothing of the old content remains past the new end.
  for (size_t old_size : {size_t{0}, size_t{100}, size_t{194}, size_t{4000}}) {
    SCOPED_TRACE(old_size);
    test::WriteBytes(dir_ / "8.MSG", std::vector<uint8_t>(old_size, 0x55));
    // The file exists only as 8.MSG; asking for 8.msg must write into it rather than make a second
    // file, as the listing below checks.
    RewriteStoredMessage(dir_ / "8.msg", t.m, false);  // the existing file, in its case
    EXPECT_EQ(test::ReadBytes(dir_ / "8.MSG"), fresh);
  }
  EXPECT_EQ(test::ListDir(dir_.path()), (std::vector<std::string>{"7.msg", "8.MSG"}));
  WriteHighWaterMark(dir_.path() + "/", 40);
  // 1.msg is replaced by 5000 filler bytes that are not a mark header; WriteHighWaterMark writes
  // over it all the same.
  test::WriteBytes(dir_ / "1.msg", std::vector<uint8_t>(5000, 0x55));
  WriteHighWaterMark(dir_.path() + "/", 41);
  std::vector<uint8_t> mark = test::ReadBytes(dir_ / "1.msg");
  // Under 400 bytes shows the rest of the 5000 filler bytes was cut away.
  EXPECT_LT(mark.size(), 400u);
  EXPECT_EQ(mark.back(), 0);
  EXPECT_EQ(MarkOf(dir_ / "1.msg"), 41);
}

TEST_F(MessageTest, NetmailForTheSysop) {
  g_node.settings.NetMailDir.DirPath = dir_.path() + "/";
  g_node.settings.SysopName = "John Smith";
  struct Case {
    const char* to;
    const char* stored;
  } const kCases[] = {{"sysop", "John Smith"}, {"Sysop Jones", "Sysop Jones"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.to);
    TextMessage t("Hi\r");
    t.m.Orig = Addr(2, 250, 1);
    t.m.Dest = Addr(2, 250, 100);
    SetHeaderText(t.m.Header.ToUserName, c.to);
    ConsoleCapture console;
    StoreNetmailHere(t.m);
    EXPECT_TRUE(console.Has(" - Tossed [Net Mail] "));
    std::vector<uint8_t> b =
        test::ReadBytes(dir_ / (std::to_string(g_node.settings.NetMailDir.HighMsgNo) + ".msg"));
    // Offset 36 is ToUserName; building the string from a char pointer stops at the field's zero
    // terminator.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data()) + 36), c.stored);
  }
}

TEST_F(MessageTest, PointDestinationWrittenInPointNetForm) {
  // The fifth part is the PointNet 800, so 2:250/100.7 is written as net 800, node 7.
  g_node.settings.OwnAddresses = {Addr(2, 250, 100, 0, 800)};
  TextMessage t("Hi\r");
  t.m.Orig = Addr(2, 250, 100, 0, 800);
  t.m.Dest = Addr(2, 250, 100, 7, 800);
  RewriteStoredMessage(dir_ / "2.msg", t.m, false);
  std::vector<uint8_t> b = test::ReadBytes(dir_ / "2.msg");
  EXPECT_EQ(b[174] | (b[175] << 8), 800);                                      // DestNet
  EXPECT_EQ(b[166] | (b[167] << 8), 7);                                        // DestNode
  // The text holds only "Hi\r" and the zero: the point travels in the net/node pair, so no TOPT
  // line is written.
  EXPECT_EQ(std::string(b.begin() + 190, b.end()), std::string("Hi\r\0", 4));  // no TOPT left
}

}  // namespace
}  // namespace tovak
