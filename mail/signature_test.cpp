// Tests of message signatures: the CRC-16/XMODEM field checksum against its
// check value and a bit-by-bit reference, the signature layout, and the
// duplicate test's store steps (renewing the day, recording a new one).
#include "mail/signature.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "common/run_end.h"
#include "common/sha256.h"
#include "common/text.h"
#include "formats/control.h"
#include "formats/message.h"
#include "mail/state.h"
#include "node/log.h"
#include "node/settings.h"
#include "node/state.h"
#include "platform/clock.h"
#include "platform/faults.h"
#include "tests/support/clock_testing.h"
#include "tests/support/store_testing.h"
#include "tests/support/test_util.h"

namespace tovak {
namespace {

// Bit-by-bit CRC-16 with polynomial 0x1021, initial 0: independent of the
// table.
uint16_t ReferenceCrc(std::string_view bytes) {
  uint16_t crc = 0;
  for (unsigned char c : bytes) {
    // Each byte is XORed into the high byte of the register, then eight shifts follow, each XORed
    // with 0x1021 when the top bit was set; the table in signature.cpp does these eight steps in
    // one look-up, so agreement checks the table.
    crc ^= static_cast<uint16_t>(c << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
  }
  return crc;
}

// The check value comes first; each case then compares the table checksum with the reference taken
// over only the bytes that should count, so a stop at a zero byte or at the length cap shows as a
// mismatch.
TEST(SignatureTest, FieldChecksumIsCrc16Xmodem) {
  EXPECT_EQ(FieldChecksum("123456789"), 0x31C3);
  struct Case {
    std::string field;
    size_t n;
    std::string counted;  // the bytes that count
  };
  // 100 bytes is more than the 79-byte cap, so the case shows the bytes after the 79th do not
  // count.
  const std::string long_field(100, 'x');
  const Case kCases[] = {
      {"", 0, ""},
      {"A", 1, "A"},
      {std::string("Bob\0xyz", 7), 7, "Bob"},  // stops at the first zero byte
      {std::string("\0abc", 4), 4, ""},
      {"ECHO1", 3, "ECH"},                          // only n bytes
      {long_field, 100, long_field.substr(0, 79)},  // never more than 79
      {"\xFF\x80\x01", 3, "\xFF\x80\x01"},
  };
  // SCOPED_TRACE labels a failure with the counted bytes, since the cases share one expectation.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.counted);
    EXPECT_EQ(FieldChecksum(reinterpret_cast<const uint8_t*>(c.field.data()), c.n), ReferenceCrc(c.counted));
  }
  // A three-letter name and its zero-padded 36-byte field agree.
  uint8_t field[36] = {'B', 'o', 'b', 0, 'j', 'u', 'n', 'k'};
  // The bytes after the zero at index 3 are not read, so n = 36 and n = 3 both cover exactly
  // "Bob".
  EXPECT_EQ(FieldChecksum(field, 36), FieldChecksum(field, 3));
}

// Copies only each string's characters, with no terminating zero, into the header fields; each
// string must fit its field.
Message MakeMessage(const char* date, const char* from, const char* to, const char* subject) {
  Message m;
  std::memcpy(m.Header.DateTime.data(), date, std::strlen(date));
  std::memcpy(m.Header.FromUserName.data(), from, std::strlen(from));
  std::memcpy(m.Header.ToUserName.data(), to, std::strlen(to));
  std::memcpy(m.Header.Subject.data(), subject, std::strlen(subject));
  return m;
}

// The header's earlier form: five CRC-16s at even offsets, with the date taken to its first 15
// bytes.
TEST(SignatureTest, EarlierSignatureIsFiveChecksumsHighByteFirst) {
  const Message m = MakeMessage("05 Dec 26 17:40:05", "Alice Smith", "All", "Hello world");
  const Signature s = MakeSignature("ECHO1", m);
  // The date's expected checksum is over "05 Dec 26 17:40" because MakeSignature passes 15 as the
  // DateTime length, which cuts off ":05".
  const uint16_t expected[5] = {ReferenceCrc("ECHO1"), ReferenceCrc("05 Dec 26 17:40"),
                                ReferenceCrc("Alice Smith"), ReferenceCrc("All"),
                                ReferenceCrc("Hello world")};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    // Checksum i sits at bytes 2i and 2i+1, high byte first, as PutChecksum writes it.
    EXPECT_EQ(s.Earlier[2 * i], expected[i] >> 8);
    EXPECT_EQ(s.Earlier[2 * i + 1], expected[i] & 0xFF);
  }
  // The seconds do not count; the area does.
  EXPECT_EQ(MakeSignature("ECHO1", MakeMessage("05 Dec 26 17:40:59", "Alice Smith", "All", "Hello world")),
            s);
  // Only the area tag differs, yet the signatures differ, because the tag's checksum leads both
  // forms.
  EXPECT_NE(MakeSignature("ECHO2", m), s);
  // One minute later changes the 15 bytes that count, unlike the seconds above.
  EXPECT_NE(MakeSignature("ECHO1", MakeMessage("05 Dec 26 17:41:05", "Alice Smith", "All", "Hello world")),
            s);
}

// A message with its header and text; the text's control lines split off
// as the dispatch splits them.
struct TextMessage {
  // m.Text points into this string, so a copy of a TextMessage would still point into the
  // original's bytes; the tests use each one within a single expression.
  std::string bytes;
  Message m;
  TextMessage(const char* date, const char* subject, std::string text) : bytes(std::move(text)) {
    m = MakeMessage(date, "News Bot", "All", subject);
    m.Text = reinterpret_cast<uint8_t*>(bytes.data());
    // The length goes into Message's 16-bit TextLength field.
    m.TextLength = static_cast<uint16_t>(bytes.size());
    // MakeSignature expects the control lines split off first, so SEEN-BY, PATH and the origin
    // line leave the text here, as in dispatch.
    SplitControlLines(m, false);
  }
};

TEST(SignatureTest, KeyIsTheAreaChecksumAndTheDigestOfTheIdentity) {
  const TextMessage t("12 Dec 26 10:00:00", "Item", "Body\r");
  const Signature s = MakeSignature("ECHO1", t.m);
  EXPECT_EQ(s.Key[0], ReferenceCrc("ECHO1") >> 8);
  EXPECT_EQ(s.Key[1], ReferenceCrc("ECHO1") & 0xFF);
  // 12 bytes for today's key and 10 for the earlier one, matching kSignatureSize and
  // kEarlierSignatureSize.
  EXPECT_EQ(SignatureKey(s).size(), 12u);
  EXPECT_EQ(EarlierSignatureKey(s).size(), 10u);
  // The digest's first ten bytes, of the identity laid out by hand.
  const std::string zero(1, '\0');
  // The date cut to the minute and the three fields, each followed by a zero, then 'T' because the
  // text has no MSGID, then the one text line with its single CR.
  const std::string identity =
      "12 Dec 26 10:00" + zero + "News Bot" + zero + "All" + zero + "Item" + zero + "TBody\r";
  const Sha256Digest digest = Sha256Of(identity);
  EXPECT_TRUE(std::equal(digest.begin(), digest.begin() + 10, s.Key.begin() + 2));
}

TEST(SignatureTest, KeyTellsMessagesApartAndStaysTheSameOnTheWay) {
  const char* date = "12 Dec 26 10:00:00";
  // The body holds an empty line, a tearline and an origin line; travelled is what hubs add or
  // change on the way.
  const std::string body = "Line one\r\rLine two\r--- bot\r * Origin: Bot (2:250/20)\r";
  const std::string travelled = "SEEN-BY: 250/20 30\r\x01PATH: 250/20\r";
  const Signature base = MakeSignature("ECHO1", TextMessage(date, "Item", body + travelled).m);
  struct Case {
    const char* name;
    const char* date;
    const char* subject;
    std::string text;
    bool same;
  };
  // The true cases change only what a message picks up in transit or how its lines end; the false
  // cases change what tells two messages apart. A MSGID counts as a change because 'M' and the id
  // then replace the text.
  const Case kCases[] = {
      {"other SEEN-BY and PATH", date, "Item", body + "SEEN-BY: 250/20 30 40 50\r\x01PATH: 250/20 40\r",
       true},
      {"no SEEN-BY and PATH", date, "Item", body, true},
      {"Via lines", date, "Item", "\x01Via 2:250/40 @20261212 hub\r" + body + travelled, true},
      {"other control lines", date, "Item", "\x01TZUTC: 0100\r" + body + travelled, true},
      {"other seconds", "12 Dec 26 10:00:59", "Item", body + travelled, true},
      {"two blanks before the time", "12 Dec 26  10:00:00", "Item", body + travelled, true},
      {"CR LF line ends", date, "Item",
       "Line one\r\n\r\nLine two\r\n--- bot\r\n * Origin: Bot (2:250/20)\r\n" + travelled, true},
      {"blanks at line ends", date, "Item", "Line one  \r\rLine two\t\r--- bot\r * Origin: Bot (2:250/20)\r",
       true},
      {"other origin address", date, "Item", "Line one\r\rLine two\r--- bot\r * Origin: Bot (2:250/99)\r",
       true},
      {"other subject", date, "Item 2", body, false},
      {"other minute", "12 Dec 26 10:01:00", "Item", body, false},
      {"other text", date, "Item", "Line one\r\rLine three\r--- bot\r * Origin: Bot (2:250/20)\r", false},
      {"a MSGID", date, "Item", "\x01MSGID: 2:250/20 1\r" + body, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Only Key is compared: Earlier checksums the raw 15 date bytes, so "two blanks before the
    // time" changes Earlier but not the normalised date in the key.
    EXPECT_EQ(MakeSignature("ECHO1", TextMessage(c.date, c.subject, c.text).m).Key == base.Key, c.same);
  }
  // With a MSGID, the MSGID stands for the text.
  const std::string id = "\x01MSGID: 2:250/20 0000abcd\r";
  const Signature with_id = MakeSignature("ECHO1", TextMessage(date, "Item", id + body).m);
  // Same header and same MSGID give the same whole signature even with other text, since the text
  // is not hashed when a MSGID is found.
  EXPECT_EQ(MakeSignature("ECHO1", TextMessage(date, "Item", id + "Recoded\r").m), with_id);
  EXPECT_NE(MakeSignature("ECHO1", TextMessage(date, "Item", "\x01MSGID: 2:250/20 0000abce\r" + body).m).Key,
            with_id.Key);
  // A lower-case keyword and blanks around the id still give the same id, because MessageMsgId
  // compares the keyword in upper case and trims both ends.
  EXPECT_EQ(MakeSignature("ECHO1", TextMessage(date, "Item", "\x01msgid:   2:250/20 0000abcd  \r" + body).m),
            with_id);
}

TEST(SignatureTest, MsgIdIsTheRestOfTheFirstMsgIdLine) {
  struct Case {
    std::string text;
    std::string msgid;
  };
  // The first ^AMSGID line wins. A keyword with nothing after it gives "". Lines without ^A, or
  // with another keyword, are not taken.
  const Case kCases[] = {
      {"\x01MSGID: 2:250/20 0000abcd\rBody\r", "2:250/20 0000abcd"},
      {"Body\r\x01MSGID: 2:250/20@fidonet 1\r", "2:250/20@fidonet 1"},
      {"\x01MSGID: a 1\r\x01MSGID: b 2\r", "a 1"},
      {"\x01MSGID:\rBody\r", ""},
      {"MSGID: 2:250/20 1\r", ""},  // no ^A: text
      {"\x01REPLY: 2:250/20 1\r", ""},
      {"", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    std::string bytes = c.text;
    Message m;
    m.Text = reinterpret_cast<uint8_t*>(bytes.data());
    m.TextLength = static_cast<uint16_t>(bytes.size());
    // The text is not split first: MessageMsgId reads its own ^A lines.
    EXPECT_EQ(MessageMsgId(m), c.msgid);
  }
}

// Each test starts from a fresh store created in a temporary directory on day 10 of March 1996;
// TearDown puts the real clock back and drops the store state.
class SignatureStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StoreInit();
    SetDay(10);
    StoreCreate(g_mail.store, dir_ / "TK_Dups.Sig", kStoreKeyLength, false);
  }
  void TearDown() override {
    platform::SetClockForTest(std::nullopt);
    StoreInit();
    g_mail.store = SignatureStore{};
  }
  // Noon on the given day of March 1996; only the day changes between steps.
  static void SetDay(int day) { platform::SetClockForTest(test::ClockAt(1996, 3, day, 12)); }
  test::TempDir dir_;
};

TEST_F(SignatureStoreTest, ANewSignatureIsRecordedAndARepeatRenewsItsDay) {
  const Signature s = MakeSignature("ECHO1", MakeMessage("05 Dec 26 17:40:05", "A", "B", "C"));
  EXPECT_FALSE(SignatureSeen(s));
  // No PacketCommits lives here, so RecordSignature commits at once and the file can be read right
  // away.
  RecordSignature(s);
  // On disk at once, with today's day number.
  auto c = test::CheckStoreFile(dir_ / "TK_Dups.Sig");
  ASSERT_TRUE(c.ok) << c.error;
  ASSERT_EQ(c.entries.size(), 1u);
  EXPECT_EQ(c.entries[0].first, SignatureKey(s));
  EXPECT_EQ(c.entries[0].second, DayNumber("03-10-96"));

  SetDay(14);
  // Found under its key: the entry is deleted and added again with day 14's number, so the store
  // still holds one entry.
  EXPECT_TRUE(SignatureSeen(s));
  c = test::CheckStoreFile(dir_ / "TK_Dups.Sig");
  ASSERT_EQ(c.entries.size(), 1u);
  EXPECT_EQ(c.entries[0].second, DayNumber("03-14-96"));
  EXPECT_EQ(c.entries[0].second - DayNumber("03-10-96"), 4);
  // Another area: a different signature, not a duplicate.
  EXPECT_FALSE(SignatureSeen(MakeSignature("ECHO2", MakeMessage("05 Dec 26 17:40:05", "A", "B", "C"))));
  StoreClose(g_mail.store);
}

// A run killed inside a flush leaves the journal beside the store; the next
// opening puts the store back at the last flush and says so in one line.
// The kill is a disk that fills after a given number of bytes of the flush,
// tried at every budget until one stops the flush after the journal and
// before the store is whole.
TEST_F(SignatureStoreTest, AJournalLeftByAKilledRunIsRolledBackWithOneLogLine) {
  // 200 committed signatures form the state that a rollback should restore.
  for (int i = 0; i < 200; ++i) {
    RecordSignature(MakeSignature(
        "ECHO", MakeMessage("05 Dec 26 17:40:05", "A", "B", ("S" + std::to_string(i)).c_str())));
  }
  StoreClose(g_mail.store);
  const auto flushed = test::ReadBytes(dir_ / "TK_Dups.Sig");
  bool rolled_back = false;
  // Write budgets go up in steps of 97 bytes until one makes the flush end after the journal is
  // written; any budget that finishes the flush, or ends it before a journal exists, is skipped.
  for (int64_t budget = 0; budget < 40000 && !rolled_back; budget += 97) {
    SCOPED_TRACE(budget);
    // Each try starts from the same flushed store file.
    test::WriteBytes(dir_ / "TK_Dups.Sig", flushed);
    StoreInit();
    g_mail.store = SignatureStore{};
    ASSERT_TRUE(StoreOpen(g_mail.store, dir_ / "TK_Dups.Sig", kStoreKeyLength, false));
    // StoreAdd alone does not commit, so these 80 keys stay pending until the flush below.
    for (int i = 0; i < 80; ++i) {
      StoreAdd(g_mail.store, 1,
               SignatureKey(MakeSignature("NEW", MakeMessage("x", "A", "B", std::to_string(i).c_str()))));
    }
    const bool ended = [&] {
      test::InjectedFaults faults;
      faults->write_budget = budget;
      try {
        StoreFlush(g_mail.store);
      } catch (const RunEnd&) {
        return true;
      }
      return false;
    }();
    if (!ended || !test::Exists(dir_ / "TK_Dups.Sig.jnl")) continue;
    // Killed here: the open store is dropped, not closed.
    StoreInit();
    g_mail.store = SignatureStore{};
    // The settings point OpenSignatureStore at the test directory and send its lines to the log
    // file only.
    g_node.settings = Settings{};
    g_node.settings.IvrelPath = dir_.path() + "/";
    g_node.settings.ConsoleLevel = 0;
    g_node.log_file_path = dir_ / "Tovak.log";
    test::WriteText(g_node.log_file_path, "");
    OpenSignatureStore();
    const int32_t put_back = g_mail.store.RolledBackImages;
    StoreClose(g_mail.store);
    g_node.log_file_path.clear();
    auto c = test::CheckStoreFile(dir_ / "TK_Dups.Sig");
    ASSERT_TRUE(c.ok) << c.error;
    // Back at the last flush: the 200 keys are there and the 80 added since are gone.
    EXPECT_EQ(c.entries.size(), 200u);
    EXPECT_FALSE(test::Exists(dir_ / "TK_Dups.Sig.jnl"));
    const std::string log = test::ReadText(dir_ / "Tovak.log");
    const std::string line = "Signature file " + dir_.path() +
                             "/TK_Dups.Sig recovered from the journal of an " + "interrupted run (" +
                             std::to_string(put_back) + " records put back)";
    const size_t at = log.find(line);
    EXPECT_NE(at, std::string::npos) << log;
    // No second line naming the store follows the rollback line.
    EXPECT_EQ(log.find("TK_Dups.Sig", at + line.size()), std::string::npos) << log;
    // The loop ends only once a rollback actually put records back.
    rolled_back = put_back > 0;
  }
  EXPECT_TRUE(rolled_back) << "no budget stopped a flush after its journal";
}

}  // namespace
}  // namespace tovak
