// Tests of packet files: a golden packet laid out by hand from the byte
// tables, read and written back byte for byte; the edge cases of the reader
// (end word, short data, the 15K limit, a wrong message type, strings longer
// than their fields, every shorter size); the header rules; ChooseOwnAddress;
// and the two real packets of the corpus.
#include "formats/packet.h"

#include <gtest/gtest.h>

#include "common/text.h"
#include "formats/control.h"
#include "node/areas.h"
#include "node/diskguard.h"
#include "node/settings.h"
#include "node/state.h"
#include "outbound/pktwrite.h"
#include "outbound/state.h"
#include "platform/clock.h"
#include "tests/support/clock_testing.h"
#include "tests/support/format_testing.h"
#include "tests/support/test_util.h"

namespace tovak {
namespace {

using test::Addr;
using test::Bytes;
using test::ConsoleCapture;
using test::PackedMessageBytes;
using test::PacketHeaderBytes;
using test::PktHeader;
using test::PktMessage;
using test::TempDir;

// The packets of the reader tests: from 3/1 to 4/2, no zones, no product
// code.
PktHeader PlainHeader() {
  PktHeader h;
  h.orig_zone = 0;
  h.orig_net = 3;
  h.orig_node = 1;
  h.dest_zone = 0;
  h.dest_net = 4;
  h.dest_node = 2;
  // The stamp decodes to Year 2026 and Month 11, which is December, since the header counts months
  // from 0.
  h.stamp = test::kStampDec12;
  // Product 0 is not kOwnProductCode, so ReadPacketHeader reads this header's zone and point words
  // as 0, whatever they hold.
  h.product = 0;
  h.revision = 1;
  return h;
}
const PktHeader kPlainHeader = PlainHeader();

// The date defaults to the one-character "d"; a test that needs a real date, or an overlong one,
// passes it in.
PktMessage PlainMessage(std::string text, std::string date = "d") {
  PktMessage m;
  m.orig_net = 3;
  m.orig_node = 1;
  m.dest_net = 4;
  m.dest_node = 2;
  m.date = std::move(date);
  m.to = "t";
  m.from = "f";
  m.subject = "s";
  m.text = std::move(text);
  return m;
}

// The stored-message tests' node, with work packets in its directory.
class PacketTest : public test::MessageFixture {
 protected:
  void SetUp() override {
    MessageFixture::SetUp();
    // The golden test looks for its work packet in dir_ under WorkPacketName, so the archive path
    // is pointed at dir_, ending in a slash.
    g_node.settings.ArchivePath = dir_.path() + "/";
  }

  // Writes bytes as the packet name in the test directory and starts r on
  // its first message.
  void StartReading(const std::string& name, const std::vector<uint8_t>& bytes, PacketReader& r) {
    test::WriteBytes(dir_ / name, bytes);
    // ASSERT_EQ may only stand in a void function; callers wrap StartReading in
    // ASSERT_NO_FATAL_FAILURE so that a failed open stops the test.
    ASSERT_EQ(platform::OpenFile(dir_ / name, platform::Access::kRead, r.File), 0);
    // Reading starts at offset 58, just past the packet header, which the reader itself never
    // parses.
    StartPacketReader(r, kPacketHeaderSize);
  }

  // Reads every message of the packet at path; gives their texts.
  std::vector<std::string> ReadAll(const std::string& path, std::vector<uint32_t>* offsets = nullptr) {
    PacketReader r;
    // EXPECT rather than ASSERT, because this helper returns a value, and a fatal assertion cannot
    // be used there.
    EXPECT_EQ(platform::OpenFile(path, platform::Access::kRead, r.File), 0);
    StartPacketReader(r, kPacketHeaderSize);
    std::vector<std::string> texts;
    Message m;
    uint32_t next = 0;
    // The guard stops the loop at 100000 messages if the reader never returns false.
    for (int guard = 0; guard < 100000 && ReadPackedMessage(r, m, next); ++guard) {
      // The text is copied now: it lives in the reader's buffer, and the next ReadPackedMessage
      // may overwrite it.
      texts.emplace_back(reinterpret_cast<const char*>(m.Text), m.TextLength);
      if (r.LongTextLength > 0) {
        // A text too long to be held: where the reader says it lies.
        std::string text(static_cast<size_t>(r.LongTextLength), '\0');
        EXPECT_EQ(m.TextLength, 0);
        // The text is fetched from the file at the offset the reader gave; the "[long]" prefix
        // lets a test tell it from a text that was held in the buffer.
        EXPECT_EQ(platform::ReadExactAt(r.File, text.data(), text.size(), r.LongTextOffset), 0);
        texts.back() = "[long]" + text;
      }
      if (offsets != nullptr) offsets->push_back(next);
    }
    // Copied out before r is destroyed, so that a test can check how reading ended.
    last_reader_at_end_ = r.AtEnd;
    last_bad_type_ = r.BadMessageType;
    return texts;
  }
  bool last_reader_at_end_ = false;
  bool last_bad_type_ = false;
};

// Two messages from 2:250/100 to 2:104/10: an echomail with attribute 3 and a netmail with a TOPT
// kludge. Product 0x35 is kOwnProductCode, so the header's zones are read as written.
Bytes GoldenWorkPacket() {
  PktHeader h = kPlainHeader;
  h.orig_zone = 2;
  h.orig_net = 250;
  h.orig_node = 100;
  h.dest_zone = 2;
  h.dest_net = 104;
  h.dest_node = 10;
  h.product = 0x35;
  PktMessage echo = PlainMessage(
      "AREA:ECHO\rBody\r * Origin: Test (2:250/100)\rSEEN-BY: 104/10 250/100\r"
      "\x01PATH: 250/100\r",
      "12 Dec 26 16:50:20");
  echo.orig_net = 250;
  echo.orig_node = 100;
  echo.dest_net = 104;
  echo.dest_node = 10;
  echo.attribute = 0x0003;
  echo.to = "All";
  echo.from = "Sysop";
  echo.subject = "Hello";
  PktMessage net = echo;
  net.attribute = 0;
  net.date = "12 Dec 26 16:51:00";
  net.to = "Joe";
  net.subject = "Re: x";
  net.text = "\x01TOPT 3\rNetmail text\r";
  // Returned without an end word: readers append W(0) first, and the golden test compares the work
  // packet against this as is.
  return Bytes{test::PacketBytes(h, {echo, net}, false)};
}

TEST_F(PacketTest, HeaderCodecMatchesTheByteTable) {
  PktHeader from_1 = kPlainHeader;
  from_1.orig_zone = 5;
  from_1.dest_zone = 6;
  from_1.orig_point = 7;
  from_1.dest_point = 8;
  from_1.product = 0x35;
  Bytes b{PacketHeaderBytes(from_1)};
  // Byte 26 is the first password byte and byte 57 the last fill byte, so decoding must carry them
  // to Password[0] and Fill[15].
  b.b[26] = 'P';
  b.b[57] = 9;
  PacketHeader h;
  DecodePacketHeader(b.b.data(), h);
  EXPECT_EQ(h.OrigNode, 1);
  EXPECT_EQ(h.DestNode, 2);
  EXPECT_EQ(h.Year, 2026);
  EXPECT_EQ(h.Month, 11);
  EXPECT_EQ(h.PacketType, 2);
  EXPECT_EQ(h.OrigNet, 3);
  EXPECT_EQ(h.DestNet, 4);
  EXPECT_EQ(h.Password[0], 'P');
  EXPECT_EQ(h.OrigZone, 5);
  EXPECT_EQ(h.DestPoint, 8);
  EXPECT_EQ(h.Fill[15], 9);
  // Prefilled with 0xAA, so that any of the 58 bytes the encoder skipped would make the comparison
  // fail.
  std::vector<uint8_t> again(kPacketHeaderSize, 0xAA);
  EncodePacketHeader(h, again.data());
  EXPECT_EQ(again, b.b);
}

TEST_F(PacketTest, ForeignHeaderZonesAndPointsRead0) {
  struct Case {
    uint8_t product;
    int16_t zone;
  } const kCases[] = {{0x35, 5}, {0x10, 0}, {0xFE, 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.product);
    PktHeader fives = kPlainHeader;
    fives.orig_zone = fives.dest_zone = fives.orig_point = fives.dest_point = 5;
    fives.product = c.product;
    Bytes b{PacketHeaderBytes(fives)};
    PacketHeader h;
    ReadPacketHeader(b.b.data(), h);
    EXPECT_EQ(h.OrigZone, c.zone);
    EXPECT_EQ(h.DestZone, c.zone);
    EXPECT_EQ(h.OrigPoint, c.zone);
    EXPECT_EQ(h.DestPoint, c.zone);
  }
}

TEST_F(PacketTest, GoldenPacketReadAndWrittenBackByteForByte) {
  Bytes golden = GoldenWorkPacket();
  Bytes finished = golden;
  // The copy that is read gets an end word, while golden stays without one for the comparison
  // below.
  finished.W(0);
  std::string in = dir_ / "in.pkt";
  test::WriteBytes(in, finished.b);

  PacketReader r;
  ASSERT_EQ(platform::OpenFile(in, platform::Access::kRead, r.File), 0);
  StartPacketReader(r, kPacketHeaderSize);
  Message m;
  uint32_t next = 0;
  int count = 0;
  while (ReadPackedMessage(r, m, next)) {
    ++count;
    CompleteReadMessage(m);
    SplitControlLines(m, false);
    // Each message, completed and split into control lines, is appended to the normal-flavour work
    // packet of its destination; the header the writer gives the new packet and both messages must
    // come out equal to golden.
    g_outbound.work_packets.AppendMessage(m, kFlavourNormal);
  }
  EXPECT_EQ(count, 2);
  EXPECT_TRUE(r.AtEnd);
  // The work packet is named from the destination's zone, net and node, 2:104/10, and the flavour.
  std::string work = dir_ / WorkPacketName(2, 104, 10, kFlavourNormal);
  EXPECT_EQ(test::ReadBytes(work), golden.b);
}

TEST_F(PacketTest, ReadFields) {
  Bytes b = GoldenWorkPacket();
  b.W(0);
  PacketReader r;
  ASSERT_NO_FATAL_FAILURE(StartReading("a.pkt", b.b, r));
  Message m;
  uint32_t next = 0;
  ASSERT_TRUE(ReadPackedMessage(r, m, next));
  EXPECT_EQ(m.Header.OrigNode, 100);
  EXPECT_EQ(m.Header.DestNode, 10);
  EXPECT_EQ(m.Header.OrigNet, 250);
  EXPECT_EQ(m.Header.DestNet, 104);
  EXPECT_EQ(m.Header.Attribute, 3);
  EXPECT_EQ(HeaderText(m.Header.DateTime), "12 Dec 26 16:50:20");
  EXPECT_EQ(HeaderText(m.Header.ToUserName), "All");
  EXPECT_EQ(HeaderText(m.Header.FromUserName), "Sysop");
  EXPECT_EQ(HeaderText(m.Header.Subject), "Hello");
  // 58 header bytes, the 14-byte fixed part, then each string with its zero: the 18-character date
  // gives 19, "All" 4, "Sysop" 6, "Hello" 6, then the text and its zero. next_offset is the byte
  // after that zero.
  size_t first = 58 + 14 + 19 + 4 + 6 + 6 + m.TextLength + 1;
  EXPECT_EQ(next, first);
  // The pending size counts the text and its terminating zero.
  EXPECT_EQ(g_node.pending_msg_size, m.TextLength + 1);
}

TEST_F(PacketTest, EndWordAndShortData) {
  Bytes one{PackedMessageBytes(PlainMessage("text one\r"))};
  // A message cut at 9 bytes ends inside the 14-byte fixed part, one cut at 16 inside its strings.
  // Whenever the data runs out before an end word, "Short Packet" is logged and AtEnd stays false.
  struct Case {
    const char* name;
    std::vector<uint8_t> body;
    size_t messages;
    bool at_end;
    bool short_logged;
  } const kCases[] = {
      {"header and end word", {0, 0}, 0, true, false},
      {"header only", {}, 0, false, true},
      {"one message, no end word", one.b, 1, false, true},
      {"one message, end word", Bytes(one).W(0).b, 1, true, false},
      {"cut inside the fixed words", std::vector<uint8_t>(one.b.begin(), one.b.begin() + 9), 0, false, true},
      {"cut inside the strings", std::vector<uint8_t>(one.b.begin(), one.b.begin() + 16), 0, false, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes file{PacketHeaderBytes(kPlainHeader)};
    file.Append(c.body);
    test::WriteBytes(dir_ / "p.pkt", file.b);
    ConsoleCapture console;
    EXPECT_EQ(ReadAll(dir_ / "p.pkt").size(), c.messages);
    EXPECT_EQ(last_reader_at_end_, c.at_end);
    EXPECT_EQ(console.Has("Short Packet"), c.short_logged) << console.text;
  }
}

// A text longer than the reader holds is read past, and the reader tells
// where it lies in the packet; the next message is read after its zero.
TEST_F(PacketTest, TextsLongerThanTheBufferAreFoundWhole) {
  // 15359 bytes is the longest text the buffer holds with its zero. 15360 is one byte over, and
  // 70000 also passes 65535, beyond the reader's 16-bit positions.
  std::string fits(15359, 'a');
  std::string too_long(15360, 'b');
  std::string over_64k(70000, 'c');
  Bytes file{PacketHeaderBytes(kPlainHeader)};
  std::vector<size_t> ends;
  for (const std::string& text : {fits, too_long, over_64k, std::string("after\r")}) {
    file.Append(PackedMessageBytes(PlainMessage(text)));
    // Each end is the file size after that message, which must equal the next_offset the reader
    // reports for it.
    ends.push_back(file.b.size());
  }
  file.W(0);
  test::WriteBytes(dir_ / "big.pkt", file.b);
  ConsoleCapture console;
  std::vector<uint32_t> offsets;
  std::vector<std::string> texts = ReadAll(dir_ / "big.pkt", &offsets);
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0], fits);
  EXPECT_EQ(texts[1], "[long]" + too_long);
  EXPECT_EQ(texts[2], "[long]" + over_64k);
  EXPECT_EQ(texts[3], "after\r");
  EXPECT_EQ(offsets, (std::vector<uint32_t>(ends.begin(), ends.end())));
  EXPECT_FALSE(console.Has("Short Packet"));
  EXPECT_TRUE(last_reader_at_end_);
}

TEST_F(PacketTest, WrongMessageType) {
  Bytes file{PacketHeaderBytes(kPlainHeader)};
  file.Append(PackedMessageBytes(PlainMessage("one\r")));
  // Message type 7, followed by 30 bytes: the reader returns the first message, then stops, sets
  // BadMessageType and logs the type it found.
  file.W(7).F("junk", 30);
  test::WriteBytes(dir_ / "v.pkt", file.b);
  ConsoleCapture console;
  EXPECT_EQ(ReadAll(dir_ / "v.pkt").size(), 1u);
  EXPECT_TRUE(last_bad_type_);
  EXPECT_TRUE(console.Has("Packet Version incorrect in message. (7)"));
}

TEST_F(PacketTest, LongStringsCutToTheirFields) {
  Bytes file{PacketHeaderBytes(kPlainHeader)};
  // The date overruns its 20-byte field too, as do the three names.
  PktMessage long_fields = PlainMessage("text\r", "Mon 15 Aug 2025  18:50:54 and more");
  long_fields.to = std::string(50, 't');
  long_fields.from = std::string(40, 'f');
  long_fields.subject = std::string(100, 's');
  file.Append(PackedMessageBytes(long_fields));
  file.W(0);
  PacketReader r;
  ASSERT_NO_FATAL_FAILURE(StartReading("l.pkt", file.b, r));
  Message m;
  uint32_t next = 0;
  ASSERT_TRUE(ReadPackedMessage(r, m, next));
  // The date keeps its first 19 bytes, "Mon 15 Aug 2025  18", with the zero in byte 19.
  EXPECT_EQ(HeaderText(m.Header.DateTime), "Mon 15 Aug 2025  18");
  EXPECT_EQ(m.Header.DateTime[19], 0);
  // To and From keep 35 bytes of their 36, the subject 71 of its 72.
  EXPECT_EQ(HeaderText(m.Header.ToUserName), std::string(35, 't'));
  EXPECT_EQ(HeaderText(m.Header.FromUserName), std::string(35, 'f'));
  EXPECT_EQ(HeaderText(m.Header.Subject), std::string(71, 's'));
  // The text is still intact after the overlong strings, so reading went on after each string's
  // own zero.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Text), m.TextLength), "text\r");
}

// Header strings are taken a buffer's worth at a time; every field must be
// what reading byte by byte gives: its first bytes up to one short of the
// field, high bytes too, also when a string runs across a refill of the
// buffer (a packet several buffers long, strings of every length around
// their fields' sizes).
TEST_F(PacketTest, HeaderStringsAcrossRefills) {
  Bytes file{PacketHeaderBytes(kPlainHeader)};
  std::vector<PktMessage> sent;
  size_t size = kPacketHeaderSize;
  // Messages are added until the packet is three buffers long, so the reader must refill and move
  // its unread bytes several times.
  for (size_t k = 0; size < 3 * kPacketReadBufferSize; ++k) {
    // Texts of 700 to 1312 bytes shift where each message falls against the end of the buffer.
    PktMessage m = PlainMessage(std::string(700 + k % 613, 'x') + "\r", "12 Dec 26  10:00:00");
    // Lengths 0 to 39 cross the 35-byte limit of To and From, subject lengths up to 79 cross 71,
    // and date lengths up to 22 cross 19. The 0xE9 and 0x80-and-up bytes check that high bytes are
    // kept.
    m.to = std::string(k % 40, static_cast<char>('a' + k % 26));
    m.from = std::string((k * 7) % 40, '\xe9');
    m.subject = std::string((k * 3) % 80, static_cast<char>(0x80 + k % 100));
    m.date = std::string(k % 23, '1');
    const std::vector<uint8_t> bytes = PackedMessageBytes(m);
    file.Append(bytes);
    size += bytes.size();
    sent.push_back(m);
  }
  file.W(0);
  PacketReader r;
  ASSERT_NO_FATAL_FAILURE(StartReading("s.pkt", file.b, r));
  Message m;
  uint32_t next = 0;
  for (const PktMessage& want : sent) {
    ASSERT_TRUE(ReadPackedMessage(r, m, next));
    EXPECT_EQ(HeaderText(m.Header.DateTime), want.date.substr(0, 19));
    EXPECT_EQ(HeaderText(m.Header.ToUserName), want.to.substr(0, 35));
    EXPECT_EQ(HeaderText(m.Header.FromUserName), want.from.substr(0, 35));
    ASSERT_EQ(HeaderText(m.Header.Subject), want.subject.substr(0, 71));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Text), m.TextLength), want.text);
  }
  // After the last message, only the end word remains.
  EXPECT_FALSE(ReadPackedMessage(r, m, next));
  EXPECT_TRUE(r.AtEnd);
}

TEST_F(PacketTest, RealWorldDatesStayInTheirField) {
  // Each date is longer than 19 bytes, has a three-digit year counted from 1900, or lacks a zero
  // where the field ends; each is cut, normalised and must pack to its year.
  struct Case {
    std::string date;
    int year;
  } const kCases[] = {
      {"15 Aug 2025  18:50:54", 2025},  // four-digit year, two blanks: 21 bytes
      {"Fri 15 Aug 25 18:50", 2025},   {"15 Aug 100 18:50:54", 2000},          // year counted from 1900
      {"15 Aug 99  18:50:54", 1999},   {"15 Aug 25  18:50:54xxxxxxxx", 2025},  // no zero where the field ends
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.date);
    Bytes file{PacketHeaderBytes(kPlainHeader)};
    file.Append(PackedMessageBytes(PlainMessage("text\r", c.date)));
    file.W(0);
    PacketReader r;
    ASSERT_NO_FATAL_FAILURE(StartReading("d.pkt", file.b, r));
    Message m;
    uint32_t next = 0;
    ASSERT_TRUE(ReadPackedMessage(r, m, next));
    EXPECT_EQ(HeaderText(m.Header.ToUserName), "t");  // the next string is intact
    NormaliseMessageDate(m.Header.DateTime);
    EXPECT_LT(HeaderText(m.Header.DateTime).size(), 20u);
    // The packed date keeps the year minus 1980 above bit 9, so 2025 gives 45 and 1999 gives 19.
    EXPECT_EQ(PackMessageDate(m.Header.DateTime).Date >> 9, c.year - 1980);
  }
}

TEST_F(PacketTest, EveryShorterSize) {
  Bytes golden = GoldenWorkPacket();
  golden.W(0);
  // Every cut from the bare header up to one byte short of the finished packet must end in a
  // logged error and yield no more than the two messages.
  for (size_t size = kPacketHeaderSize; size < golden.b.size(); ++size) {
    SCOPED_TRACE(size);
    test::WriteBytes(
        dir_ / "cut.pkt",
        std::vector<uint8_t>(golden.b.begin(), golden.b.begin() + static_cast<std::ptrdiff_t>(size)));
    ConsoleCapture console;
    std::vector<std::string> texts = ReadAll(dir_ / "cut.pkt");
    EXPECT_LE(texts.size(), 2u);
    EXPECT_TRUE(console.Has("Short Packet") || console.Has("Message Larger than")) << console.text;
  }
}

TEST_F(PacketTest, CorpusPackets) {
  struct Case {
    const char* file;
    const char* tag;
    const char* text_start;
  } const kCases[] = {{"echomail.pkt", "FSX_ADS", ""}, {"netmail.pkt", "", "Here is some information"}};
  // With 21:1/141 as the own address, the first message of each corpus packet must decode to zone
  // 21 at both ends.
  g_node.settings.OwnAddresses = {Addr(21, 1, 141)};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    std::vector<uint8_t> bytes = test::ReadBytes(std::string(TOVAK_CORPUS_DIR) + "/" + c.file);
    ASSERT_GE(bytes.size(), kPacketHeaderSize);
    PacketHeader h;
    ReadPacketHeader(bytes.data(), h);
    EXPECT_EQ(h.PacketType, 2);
    EXPECT_EQ(h.OrigNet, 1);
    EXPECT_EQ(h.DestNode, 141);
    PacketReader r;
    ASSERT_NO_FATAL_FAILURE(StartReading("c.pkt", bytes, r));
    Message m;
    uint32_t next = 0;
    ASSERT_TRUE(ReadPackedMessage(r, m, next));
    TakeAreaLine(m);
    DecodeAddresses(m, nullptr);
    EXPECT_EQ(m.AreaTag, c.tag);
    EXPECT_GT(m.TextLength, 0);
    std::string text(reinterpret_cast<const char*>(m.Text), m.TextLength);
    // An empty text_start is found at position 0 in any text, so only the netmail's text is
    // actually checked for its start.
    EXPECT_NE(text.find(c.text_start), std::string::npos);
    EXPECT_EQ(m.Orig.Zone, 21);
    EXPECT_EQ(m.Dest.Zone, 21);
    // Only the echomail has an area tag, so only it is checked for an origin line, SEEN-BY and
    // PATH.
    if (*c.tag != 0) {
      SplitControlLines(m, false);
      EXPECT_NE(m.OriginLine.find(" * Origin: "), std::string::npos);
      EXPECT_GT(m.SeenBy.size(), 10u);
      EXPECT_GE(m.Path.size(), 1u);
    }
    // Each corpus packet holds one message, followed by the end word.
    EXPECT_FALSE(ReadPackedMessage(r, m, next));
    EXPECT_TRUE(r.AtEnd);
  }
}

}  // namespace
}  // namespace tovak
