// Tests of message signatures: the CRC-16/XMODEM field checksum against its
// check value and a bit-by-bit reference, the signature layout, and the
// duplicate test's store steps (renewing the day, recording a new one).
#include "mail/signature.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/run_end.h"
#include "common/text.h"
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
    crc ^= static_cast<uint16_t>(c << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
  }
  return crc;
}

TEST(SignatureTest, FieldChecksumIsCrc16Xmodem) {
  EXPECT_EQ(FieldChecksum("123456789"), 0x31C3);
  struct Case {
    std::string field;
    size_t n;
    std::string counted;  // the bytes that count
  };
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
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.counted);
    EXPECT_EQ(FieldChecksum(reinterpret_cast<const uint8_t*>(c.field.data()), c.n), ReferenceCrc(c.counted));
  }
  // A three-letter name and its zero-padded 36-byte field agree.
  uint8_t field[36] = {'B', 'o', 'b', 0, 'j', 'u', 'n', 'k'};
  EXPECT_EQ(FieldChecksum(field, 36), FieldChecksum(field, 3));
}

Message MakeMessage(const char* date, const char* from, const char* to, const char* subject) {
  Message m;
  std::memcpy(m.Header.DateTime.data(), date, std::strlen(date));
  std::memcpy(m.Header.FromUserName.data(), from, std::strlen(from));
  std::memcpy(m.Header.ToUserName.data(), to, std::strlen(to));
  std::memcpy(m.Header.Subject.data(), subject, std::strlen(subject));
  return m;
}

TEST(SignatureTest, SignatureIsFiveChecksumsHighByteFirst) {
  const Message m = MakeMessage("05 Dec 26 17:40:05", "Alice Smith", "All", "Hello world");
  const Signature s = MakeSignature("ECHO1", m);
  const uint16_t expected[5] = {ReferenceCrc("ECHO1"), ReferenceCrc("05 Dec 26 17:40"),
                                ReferenceCrc("Alice Smith"), ReferenceCrc("All"),
                                ReferenceCrc("Hello world")};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(s[2 * i], expected[i] >> 8);
    EXPECT_EQ(s[2 * i + 1], expected[i] & 0xFF);
  }
  // The seconds do not count; the area does.
  EXPECT_EQ(MakeSignature("ECHO1", MakeMessage("05 Dec 26 17:40:59", "Alice Smith", "All", "Hello world")),
            s);
  EXPECT_NE(MakeSignature("ECHO2", m), s);
  EXPECT_NE(MakeSignature("ECHO1", MakeMessage("05 Dec 26 17:41:05", "Alice Smith", "All", "Hello world")),
            s);
}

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
  static void SetDay(int day) { platform::SetClockForTest(test::ClockAt(1996, 3, day, 12)); }
  test::TempDir dir_;
};

TEST_F(SignatureStoreTest, ANewSignatureIsRecordedAndARepeatRenewsItsDay) {
  const Signature s = MakeSignature("ECHO1", MakeMessage("05 Dec 26 17:40:05", "A", "B", "C"));
  EXPECT_FALSE(SignatureSeen(s));
  RecordSignature(s);
  // On disk at once, with today's day number.
  auto c = test::CheckStoreFile(dir_ / "TK_Dups.Sig");
  ASSERT_TRUE(c.ok) << c.error;
  ASSERT_EQ(c.entries.size(), 1u);
  EXPECT_EQ(c.entries[0].first, SignatureKey(s));
  EXPECT_EQ(c.entries[0].second, DayNumber("03-10-96"));

  SetDay(14);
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
  for (int i = 0; i < 200; ++i) {
    RecordSignature(MakeSignature(
        "ECHO", MakeMessage("05 Dec 26 17:40:05", "A", "B", ("S" + std::to_string(i)).c_str())));
  }
  StoreClose(g_mail.store);
  const auto flushed = test::ReadBytes(dir_ / "TK_Dups.Sig");
  bool rolled_back = false;
  for (int64_t budget = 0; budget < 40000 && !rolled_back; budget += 97) {
    SCOPED_TRACE(budget);
    test::WriteBytes(dir_ / "TK_Dups.Sig", flushed);
    StoreInit();
    g_mail.store = SignatureStore{};
    ASSERT_TRUE(StoreOpen(g_mail.store, dir_ / "TK_Dups.Sig", kStoreKeyLength, false));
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
    EXPECT_EQ(c.entries.size(), 200u);
    EXPECT_FALSE(test::Exists(dir_ / "TK_Dups.Sig.jnl"));
    const std::string log = test::ReadText(dir_ / "Tovak.log");
    const std::string line = "Signature file " + dir_.path() +
                             "/TK_Dups.Sig recovered from the journal of an " + "interrupted run (" +
                             std::to_string(put_back) + " records put back)";
    const size_t at = log.find(line);
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find("TK_Dups.Sig", at + line.size()), std::string::npos) << log;
    rolled_back = put_back > 0;
  }
  EXPECT_TRUE(rolled_back) << "no budget stopped a flush after its journal";
}

}  // namespace
}  // namespace tovak
