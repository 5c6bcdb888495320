// The signature store across a compress that is stopped: compress killed at
// every operation it makes, then the same echomail arriving again, is
// caught as duplicates by the store (old or new, never an empty one); and a
// store that a stopped compress of an older kind left missing is taken from
// its whole rebuilt copy, or the run stops naming the file to restore.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/kill_points.h"
#include "tests/support/mail_bytes.h"
#include "tests/support/store_testing.h"
#include "tests/support/test_util.h"
#include "tests/support/toss_node.h"

namespace tovak::test {
namespace {

namespace fs = std::filesystem;

constexpr int kMessages = 40;

std::vector<uint8_t> EchoPacket() {
  std::vector<PktMessage> messages;
  for (const std::string& subject : Subjects(kMessages)) {
    PktMessage m;
    m.orig_node = 20;
    m.subject = subject;
    m.text = EchoText("TEST", "Body of " + subject, "250/20", "250/20", "2:250/20");
    messages.push_back(m);
  }
  return PacketBytes(PktHeader{}, messages);
}

const std::vector<std::string> kToss = {"PI", "EI", "EP"};

// A node whose store holds the packet's signatures: the packet was tossed
// once, its messages stored and sent, and all of that cleared away again
// but the store, as if the sysop had read and the mailer sent everything.
void PrepareNode(TestNode& node, const std::vector<uint8_t>& packet) {
  node.WriteControl();
  node.WriteAreas({"TEST 2:250/20 2:250/30"});
  WriteBytes(node.Path("inbound/echo.pkt"), packet);
  ASSERT_EQ(WaitBounded(StartTovak(node.root(), kToss), kRunSeconds), 5);
  for (const char* d : {"areas/TEST", "work", "outbound"}) {
    fs::remove_all(node.Path(d));
    node.Mkdir(d);
  }
  const CheckedStore store = CheckStoreFile(node.Path("bbs/TK_Dups.Sig"));
  ASSERT_TRUE(store.ok) << store.error;
  ASSERT_EQ(store.entries.size(), static_cast<size_t>(kMessages));
}

// The packet arrives again: every message is a duplicate, none stored or
// sent, and the store still holds every signature.
void ExpectEveryMessageCaughtAsDuplicate(const TestNode& node, const std::vector<uint8_t>& packet) {
  WriteBytes(node.Path("inbound/echo.pkt"), packet);
  EXPECT_EQ(WaitBounded(StartTovak(node.root(), kToss), kRunSeconds), 0);  // nothing tossed
  EXPECT_TRUE(SubjectCounts(node.AreaDir("TEST")).empty()) << "stored again: the store was empty";
  const Tally dups = Count(SubjectCounts(node.Path("dups")), Subjects(kMessages));
  EXPECT_EQ(dups.lost, 0) << "not taken for duplicates:" << dups.Lost();
  EXPECT_TRUE(CopyCounts(node, 30, nullptr).empty()) << "sent again";
  const CheckedStore store = CheckStoreFile(node.Path("bbs/TK_Dups.Sig"));
  EXPECT_TRUE(store.ok) << store.error;
  EXPECT_EQ(store.entries.size(), static_cast<size_t>(kMessages));
  EXPECT_FALSE(Contains(ReadText(node.Path("Tovak.log")), "created afresh"));
}

TEST(CompressStopTest, KilledAtEveryOperationTheStoreIsTheOldOrTheNewOne) {
  const std::vector<uint8_t> packet = EchoPacket();
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, std::vector<std::string>{"B"}}) {
    SCOPED_TRACE(options.empty() ? "backup kept" : "backup deleted");
    std::vector<std::string> argv = {COMPRESS_BINARY};
    argv.insert(argv.end(), options.begin(), options.end());
    TracedRun whole;
    {
      TestNode node;
      PrepareNode(node, packet);
      whole = TraceProgram(node.Path("bbs"), argv);
      ASSERT_EQ(whole.exit_code, 0);
      ASSERT_GT(whole.total(), 3);
    }
    const std::vector<int64_t> points = SpreadPoints(1, whole.total(), static_cast<int>(whole.total()));
    for (int64_t point : points) {
      const CountedOperation& op = whole.operations[static_cast<size_t>(point - 1)];
      SCOPED_TRACE("killed at operation " + std::to_string(point) + " of " + std::to_string(whole.total()) +
                   " (" + op.kind + " " + op.path + ")");
      TestNode node;
      PrepareNode(node, packet);
      ASSERT_EQ(RunProgramStoppedAt(node.Path("bbs"), argv, point), 128 + SIGKILL);
      ExpectEveryMessageCaughtAsDuplicate(node, packet);
    }
    ReportKillPoints("CompressStopTest.KilledAtEveryOperationTheStoreIsTheOldOrTheNewOne", points.size(),
                     whole.total());
  }
}

// What a stopped compress of an older kind could leave: the store gone (or
// an empty file in its place) beside the rebuilt store, the backup, or both.
TEST(CompressStopTest, AMissingStoreIsNeverStartedAfreshBesideWhatCompressLeft) {
  const std::vector<uint8_t> packet = EchoPacket();
  struct Case {
    const char* name;
    bool rebuilt;         // TK_dups.new: the whole store
    bool rebuilt_cut;     // TK_dups.new: cut off while it was built
    bool backup;          // TK_Dups.Bak: the whole store
    bool empty_store;     // TK_Dups.Sig an empty file instead of missing
    const char* restore;  // the file the run names, nullptr: the rebuilt store taken
  };
  const Case kCases[] = {
      {"rebuilt store alone", true, false, false, false, nullptr},
      {"rebuilt store and backup", true, false, true, false, nullptr},
      {"rebuilt store beside an empty file", true, false, false, true, nullptr},
      {"backup alone", false, false, true, false, "TK_Dups.Bak"},
      {"backup beside an empty file", false, false, true, true, "TK_Dups.Bak"},
      {"rebuilt store cut off and backup", false, true, true, false, "TK_Dups.Bak"},
      {"rebuilt store cut off alone", false, true, false, false, "TK_dups.new"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TestNode node;
    PrepareNode(node, packet);
    const std::string store = node.Path("bbs/TK_Dups.Sig");
    const std::vector<uint8_t> whole = ReadBytes(store);
    if (c.rebuilt) WriteBytes(node.Path("bbs/TK_dups.new"), whole);
    if (c.rebuilt_cut) {
      // Pages written, the header not yet: it still says the store is empty.
      std::vector<uint8_t> cut = whole;
      for (size_t i = 8; i < 12; ++i) cut[i] = 0;
      WriteBytes(node.Path("bbs/TK_dups.new"), cut);
    }
    if (c.backup) WriteBytes(node.Path("bbs/TK_Dups.Bak"), whole);
    fs::remove(store);
    if (c.empty_store) WriteBytes(store, {});
    if (c.restore == nullptr) {
      ExpectEveryMessageCaughtAsDuplicate(node, packet);
      EXPECT_FALSE(Exists(node.Path("bbs/TK_dups.new")));
      EXPECT_TRUE(Contains(ReadText(node.Path("Tovak.log")), "left by a stopped compress put in its place"));
      continue;
    }
    WriteBytes(node.Path("inbound/echo.pkt"), packet);
    const RunResult run = RunIn(node.root(), TOVAK_BINARY, kToss);
    EXPECT_EQ(run.exit_code, 1);
    const std::string log = ReadText(node.Path("Tovak.log"));
    const std::string named = node.Path("bbs/") + c.restore;
    EXPECT_TRUE(Contains(log, "Signature file " + store + " missing - ")) << log;
    EXPECT_TRUE(Contains(log, named)) << log;
    // Nothing was tossed, and no store was made.
    EXPECT_TRUE(Exists(node.Path("inbound/echo.pkt")));
    EXPECT_TRUE(SubjectCounts(node.AreaDir("TEST")).empty());
    EXPECT_EQ(Exists(store), c.empty_store);
    if (c.empty_store) {
      EXPECT_TRUE(ReadBytes(store).empty());
    }
    fs::remove(node.Path("Tovak.log"));
    if (std::string(c.restore) == "TK_dups.new") {
      // Deleted as the line says, the run starts an empty store.
      fs::remove(named);
      EXPECT_EQ(WaitBounded(StartTovak(node.root(), kToss), kRunSeconds), 5);
      EXPECT_EQ(SubjectCounts(node.AreaDir("TEST")).size(), static_cast<size_t>(kMessages));
      continue;
    }
    // Once the file named is restored, the run catches every duplicate.
    fs::rename(named, store);
    ExpectEveryMessageCaughtAsDuplicate(node, packet);
  }
}

}  // namespace
}  // namespace tovak::test
