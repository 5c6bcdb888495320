// Whole runs of the duplicate test: distinct echomail is never taken for a
// duplicate (same area, minute, sender and addressee, told apart by
// subject, MSGID or text), the same message coming back by another way is
// (other SEEN-BY, PATH and Via lines, other seconds), a large same-minute
// feed from one poster loses nothing, and a store written with the earlier
// form of the signatures still catches every message it holds until the
// retention takes those keys away.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "common/text.h"
#include "formats/message.h"
#include "mail/signature.h"
#include "sigstore/store.h"
#include "tests/support/run_testing.h"
#include "tests/support/store_testing.h"
#include "tests/support/toss_node.h"

namespace tovak::test {
namespace {

using runtest::RunFixture;

// An echomail message of area TEST from 2:250/20 as a bot writes them: one
// minute, one sender, "All".
PktMessage BotPost(const std::string& subject, const std::string& msgid, const std::string& body,
                   const std::string& seen_by = "250/20", const std::string& path = "250/20",
                   const std::string& via = "", const std::string& seconds = "00") {
  PktMessage m;
  m.from = "News Bot";
  m.to = "All";
  m.subject = subject;
  m.date = "12 Dec 26  10:00:" + seconds;
  std::string text = "AREA:TEST\r";
  if (!msgid.empty()) text += "\x01MSGID: " + msgid + "\r";
  text += body + "\r--- bot\r * Origin: Bot (2:250/20)\rSEEN-BY: " + seen_by + "\r";
  text += "\x01PATH: " + path + "\r";
  if (!via.empty()) text += "\x01Via " + via + "\r";
  m.text = text;
  return m;
}

class DuplicatesTest : public RunFixture {
 protected:
  void SetUp() override {
    RunFixture::SetUp();
    node_.WriteControl("LOGLEVEL 6\r\n");
    node_.WriteAreas({"TEST 2:250/20"});
  }
  // Tosses one packet; the exit code.
  int Toss(const std::vector<PktMessage>& messages, const std::string& name = "0000fffe.pkt") {
    WriteBytes(node_.Path("inbound/" + name), PacketBytes(PktHeader{}, messages));
    return node_.Run({"PI", "EI", "EP"});
  }
  // The messages stored in the area, its high-water mark (1) left out.
  size_t Stored() const {
    const std::vector<int> numbers = MsgNumbers(node_.AreaDir("TEST"));
    return static_cast<size_t>(std::count_if(numbers.begin(), numbers.end(), [](int n) { return n > 1; }));
  }
  size_t Dups() const { return MsgNumbers(node_.Path("dups")).size(); }
};

// Two messages of one minute, one sender and one addressee: stored both
// when they differ in subject, MSGID or text; the second one a duplicate
// when it is the first coming back by another way.
TEST_F(DuplicatesTest, DistinctMessagesAreStoredAndTheSameMessageIsADuplicate) {
  struct Case {
    const char* name;
    PktMessage first, second;
    bool duplicate;
  };
  const std::string id = "2:250/20 0000abcd";
  const Case kCases[] = {
      {"subject only", BotPost("Item 1", "", "Same text"), BotPost("Item 2", "", "Same text"), false},
      {"MSGID only", BotPost("Item", id, "Same text"), BotPost("Item", "2:250/20 0000abce", "Same text"),
       false},
      {"text only", BotPost("Item", "", "Text one"), BotPost("Item", "", "Text two"), false},
      {"text only, one more line", BotPost("Item", "", "Text\rone"), BotPost("Item", "", "Text\rone\rtwo"),
       false},
      {"SEEN-BY and PATH", BotPost("Item", id, "Same text"),
       BotPost("Item", id, "Same text", "250/20 30 40", "250/40 20"), true},
      {"SEEN-BY and PATH, no MSGID", BotPost("Item", "", "Same text"),
       BotPost("Item", "", "Same text", "250/20 30 40", "250/40 20"), true},
      {"Via lines, no MSGID", BotPost("Item", "", "Same text"),
       BotPost("Item", "", "Same text", "250/20", "250/20", "2:250/40 @20261212.100100 hub 1.0"), true},
      {"seconds", BotPost("Item", id, "Same text"),
       BotPost("Item", id, "Same text", "250/20", "250/20", "", "59"), true},
      {"seconds, no MSGID", BotPost("Item", "", "Same text"),
       BotPost("Item", "", "Same text", "250/20", "250/20", "", "31"), true},
      {"MSGID kept, text recoded on the way", BotPost("Item", id, "Text one"),
       BotPost("Item", id, "Text ONE"), true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh store and area for each case.
    ResetAllState();
    std::filesystem::remove_all(node_.AreaDir("TEST"));
    std::filesystem::remove_all(node_.Path("dups"));
    node_.Mkdir("dups");
    std::filesystem::remove(node_.Path("bbs/TK_Dups.Sig"));
    node_.WriteAreas({"TEST 2:250/20"});
    ASSERT_EQ(Toss({c.first}), 5);
    ASSERT_EQ(Toss({c.second}), c.duplicate ? 0 : 5);
    EXPECT_EQ(Stored(), c.duplicate ? 1u : 2u);
    EXPECT_EQ(Dups(), c.duplicate ? 1u : 0u);
  }
}

// A duplicate's log line names the message it was taken for: by its MSGID,
// or by date, sender and subject; and where it was parked.
TEST_F(DuplicatesTest, TheLogLineNamesTheMessageADuplicateWasTakenFor) {
  const PktMessage with_id = BotPost("Item", "2:250/20 0000abcd", "Same text");
  const PktMessage without = BotPost("Other", "", "Text");
  ASSERT_EQ(Toss({with_id, without}), 5);
  ASSERT_EQ(Toss({with_id, without}), 0);
  const std::vector<std::string> lines = LinesOf(ReadText(node_.Path("Tovak.log")));
  auto line_after = [&](const std::string& text) {
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
      if (lines[i].ends_with(text)) return lines[i + 1];
    }
    return std::string("(no line " + text + ")");
  };
  EXPECT_TRUE(line_after(" -- Duplicate of MSGID 2:250/20 0000abcd")
                  .ends_with(" - Tossed [Duplicate Messages] 1.MSG"));
  EXPECT_TRUE(line_after(" -- Duplicate of 12 Dec 26 10:00 from News Bot \"Other\"")
                  .ends_with(" - Tossed [Duplicate Messages] 2.MSG"));
}

// A feed of 10,000 messages of one minute from one poster to All under one
// subject, each with its own text and every other one with a MSGID, in a
// passed-through area: every one is sent on to the downlink (with 16-bit
// subject checksums some 700 of them were dropped), and every one is a
// duplicate when the feed comes again.
TEST_F(DuplicatesTest, TenThousandSameMinuteMessagesFromOnePosterAreAllSentOn) {
  constexpr size_t kMessages = 10000;
  node_.WriteAreas({"P TEST 2:250/20 2:250/30"});
  std::vector<PktMessage> messages;
  for (size_t i = 0; i < kMessages; ++i) {
    const std::string n = std::to_string(i);
    messages.push_back(
        BotPost("New file", i % 2 == 0 ? "2:250/20 " + n : "", "File number " + n + " is here"));
  }
  auto copies = [&] {
    bool complete = false;
    const size_t n = node_.PackedFor(2, 250, 30, &complete).size();
    EXPECT_TRUE(complete);
    return n;
  };
  ASSERT_EQ(Toss(messages), 5);
  EXPECT_EQ(copies(), kMessages);
  ASSERT_EQ(Toss(messages), 0);
  EXPECT_EQ(copies(), kMessages);
  const std::string log = ReadText(node_.Path("Tovak.log"));
  size_t duplicates = 0;
  for (size_t at = log.find(" -- Duplicate of "); at != std::string::npos;
       at = log.find(" -- Duplicate of ", at + 1))
    ++duplicates;
  EXPECT_EQ(duplicates, kMessages);
}

// A store written with the earlier signatures (10-byte keys of header
// checksums) holds the messages of one packet: after the change each of
// them is still a duplicate, and gets its key of today's form. The earlier
// keys are then only looked up: the retention takes them away while the
// messages that keep coming keep their new keys.
TEST_F(DuplicatesTest, AStoreOfEarlierSignaturesStillCatchesEveryMessageUntilTheyAge) {
  constexpr int kMessages = 20;
  std::vector<PktMessage> messages;
  for (int i = 0; i < kMessages; ++i)
    messages.push_back(
        BotPost("Item " + std::to_string(i), i % 2 ? "2:250/20 " + std::to_string(i) : "", "Body"));
  // The earlier store: each message's 10-byte key, seen today.
  const int32_t today = DayNumber("03-07-26");
  {
    StoreInit();
    SignatureStore store;
    StoreCreate(store, node_.Path("bbs/TK_Dups.Sig"), kStoreKeyLength, false);
    for (const PktMessage& p : messages) {
      Message m;
      SetHeaderText(m.Header.DateTime, NormaliseMessageDateText(p.date));  // as the reader leaves it
      SetHeaderText(m.Header.FromUserName, p.from);
      SetHeaderText(m.Header.ToUserName, p.to);
      SetHeaderText(m.Header.Subject, p.subject);
      const std::string key = EarlierSignatureKey(MakeSignature("TEST", m));
      ASSERT_EQ(key.size(), 10u);
      StoreAdd(store, today, key);
    }
    StoreClose(store);
    StoreInit();
  }
  ASSERT_EQ(Toss(messages), 0);
  EXPECT_EQ(Stored(), 0u);
  EXPECT_EQ(Dups(), static_cast<size_t>(kMessages));
  EXPECT_TRUE(Contains(ReadText(node_.Path("Tovak.log")), " (by its earlier signature)"));
  auto keys_by_length = [&] {
    std::map<size_t, int> counts;
    const CheckedStore check = CheckStoreFile(node_.Path("bbs/TK_Dups.Sig"));
    EXPECT_TRUE(check.ok) << check.error;
    for (const auto& [key, day] : check.entries) ++counts[key.size()];
    return counts;
  };
  EXPECT_EQ(keys_by_length(), (std::map<size_t, int>{{10, kMessages}, {12, kMessages}}));

  // Twenty days on the messages come once more: found under their new
  // keys, which are renewed; the earlier keys are not.
  platform::SetClockForTest(ClockAt(2026, 3, 27, 9));
  ASSERT_EQ(Toss(messages), 0);
  EXPECT_EQ(Dups(), static_cast<size_t>(2 * kMessages));
  // Past the 30 days of retention of the earlier keys, the cleaning takes
  // them all and keeps the new ones.
  platform::SetClockForTest(ClockAt(2026, 4, 7, 9));
  ASSERT_EQ(node_.Run({"C"}), 0);
  EXPECT_EQ(keys_by_length(), (std::map<size_t, int>{{12, kMessages}}));
  // And the messages are still caught.
  ASSERT_EQ(Toss(messages), 0);
  EXPECT_EQ(Stored(), 0u);
  EXPECT_EQ(Dups(), static_cast<size_t>(3 * kMessages));
}

}  // namespace
}  // namespace tovak::test
