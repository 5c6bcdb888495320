// Kills in the middle of a long toss: four packets of echomail and netmail
// for this node (2,000 messages) are tossed by a run killed with SIGKILL at
// one of its operations (spread over the whole run; TOVAK_KILL_POINTS for
// more), and the next run completes. After every kill nothing may
// be lost (each echo message stored and packed for both downlinks, each
// netmail stored), the store must open with every signature in it, and at
// most the one message in flight at the kill may be stored or packed twice
// - netmail included: the next run resumes the packet just after the last
// message the killed run committed.
#include <gtest/gtest.h>

#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "tests/heavy/heavy_testing.h"
#include "tests/support/kill_points.h"
#include "tests/support/store_testing.h"

namespace tovak::test::heavy {
namespace {

constexpr int kPackets = 4, kPerPacket = 500;
constexpr int kMessages = kPackets * kPerPacket;
const std::vector<int16_t> kDownlinks = {30, 40};
const std::vector<std::string> kSwitches = {"PI", "EI", "NI", "EP"};

// Every third message is netmail for this node, the others echomail of TEST;
// the subject says which ("n<i>" or "m<i>").
bool IsNetmail(int i) { return i % 3 == 2; }
std::string Subject(int i) { return (IsNetmail(i) ? "n" : "m") + std::to_string(i); }

std::vector<PktMessage> Batch(int first, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<PktMessage> out;
  for (int i = first; i < first + kPerPacket; ++i) {
    PktMessage m;
    m.subject = Subject(i);
    m.date = "12 Dec 26  " + std::to_string(10 + i / 60 % 10) + ":" + std::to_string(10 + i % 50) + ":00";
    if (IsNetmail(i)) {
      m.to = "Sysop";
      m.text = "\x01MSGID: 2:250/20 " + std::to_string(200000 + i) + "\r" + Words(150, rng) + "\r";
    } else {
      m.text = "AREA:TEST\r\x01MSGID: 2:250/20 " + std::to_string(100000 + i) + "\r" + Words(150, rng) +
               "\r--- test\r * Origin: Test (2:250/20)\rSEEN-BY: 250/20\r\x01PATH: 250/20\r";
    }
    out.push_back(m);
  }
  return out;
}

struct Node {
  TestNode node;
  Node() {
    node.WriteControl("LOGLEVEL 6\r\n");
    node.WriteAreas({"TEST 2:250/20 2:250/30 2:250/40"});
    for (int p = 0; p < kPackets; ++p)
      WriteBytes(node.Path("inbound/0000000" + std::to_string(p) + ".pkt"),
                 PacketBytes(PktHeader{}, Batch(p * kPerPacket, static_cast<uint32_t>(p))));
  }
  std::string Root() const { return node.dir.path(); }
};

struct Totals {
  int kills = 0, lost = 0, stored_twice = 0, netmail_twice = 0, sent_twice = 0, damage = 0;
  int missing_signatures = 0, empty_files = 0, resumed = 0, undone = 0;
};

// Counts a finished node: per kill at most one message stored twice (echo
// or netmail) and one copy per downlink sent twice.
void CountNode(const Node& n, Totals& t) {
  std::map<std::string, int> stored = StoredCounts(n.node.AreaDir("TEST"));
  for (const auto& [subject, c] : StoredCounts(n.node.Path("netmail"))) stored[subject] += c;
  int lost = 0, twice = 0, netmail_twice = 0;
  std::string lost_names;
  for (int i = 0; i < kMessages; ++i) {
    const int c = stored[Subject(i)];
    if (c == 0 && ++lost <= 5) lost_names += " " + Subject(i);
    twice += c > 1 ? c - 1 : 0;
    netmail_twice += IsNetmail(i) && c > 1 ? c - 1 : 0;
  }
  EXPECT_EQ(lost, 0) << "never stored:" << lost_names;
  EXPECT_LE(twice, 1) << "stored twice";
  t.lost += lost;
  t.stored_twice += twice;
  t.netmail_twice += netmail_twice;
  for (const std::string& dir : {n.node.AreaDir("TEST"), n.node.Path("netmail")}) {
    for (const std::string& name : ListDir(dir)) {
      if (ReadBytes(dir + "/" + name).empty()) {
        ADD_FAILURE() << "empty message file " << dir << "/" << name;
        ++t.empty_files;
      }
    }
  }
  CheckedStore store = CheckStoreFile(n.node.Path("bbs/TK_Dups.Sig"));
  EXPECT_TRUE(store.ok) << store.error;
  t.damage += !store.ok;
  const int echoes = kMessages - kMessages / 3;
  EXPECT_EQ(store.entries.size(), static_cast<size_t>(echoes)) << "signatures in the store";
  if (store.entries.size() < static_cast<size_t>(echoes))
    t.missing_signatures += echoes - static_cast<int>(store.entries.size());
  for (int16_t downlink : kDownlinks) {
    SCOPED_TRACE("downlink 250/" + std::to_string(downlink));
    bool complete = false;
    std::map<std::string, int> copies;
    for (const ReadMessage& m : n.node.PackedFor(2, 250, downlink, &complete)) ++copies[m.subject];
    EXPECT_TRUE(complete) << "a work packet holds a broken message";
    t.damage += !complete;
    int missing = 0, doubled = 0;
    for (int i = 0; i < kMessages; ++i) {
      if (IsNetmail(i)) continue;
      const int c = copies[Subject(i)];
      missing += c == 0;
      doubled += c > 1 ? c - 1 : 0;
    }
    EXPECT_EQ(missing, 0) << "never sent";
    EXPECT_LE(doubled, 1) << "sent twice";
    t.lost += missing;
    t.sent_twice += doubled;
  }
  EXPECT_TRUE(ListDir(n.node.Path("inbound")).empty());
  EXPECT_FALSE(Exists(n.node.Path("bbs/TK_Dups.Sig.rdo"))) << "the completing run left its redo log";
}

TEST(TossKillTest, KilledAnywhereInALongTossLosesNothingAndResumes) {
  TracedRun whole;
  {
    Node n;
    whole = TraceTovak(n.Root(), kSwitches);
    ASSERT_EQ(whole.exit_code, 6) << ReadText(n.node.Path("Tovak.log"));
    Totals clean;
    CountNode(n, clean);
    ASSERT_EQ(clean.lost + clean.stored_twice + clean.sent_twice + clean.damage, 0);
  }
  // A kill, the completing run and the count take about three whole
  // tosses: 12 points.
  const std::vector<int64_t> points = SpreadPoints(1, whole.total(), 12);
  Totals t;
  for (int64_t point : points) {
    SCOPED_TRACE("killed at operation " + std::to_string(point) + " of " + std::to_string(whole.total()));
    Node n;
    const KillTrial trial = KillAndRerun(n.Root(), kSwitches, point);
    ASSERT_EQ(trial.killed, 128 + SIGKILL);
    ++t.kills;
    ASSERT_TRUE(trial.again == 0 || trial.again == 4 || trial.again == 5 || trial.again == 6)
        << trial.again << "\n"
        << ReadText(n.node.Path("Tovak.log"));
    t.resumed += CountLines(n.node.Path("Tovak.log"), "resuming after its last stored message");
    // Messages committed whose copies were still gathered in memory.
    t.undone += CountLines(n.node.Path("Tovak.log"), "were all written - undone, to be tossed again");
    CountNode(n, t);
  }
  std::cout << "toss kill test (" << kMessages << " messages, " << whole.total()
            << " operations): " << t.kills << " kills, " << t.resumed << " resumed from the redo log, "
            << t.undone << " with messages undone, " << t.lost << " lost, " << t.stored_twice
            << " stored twice (" << t.netmail_twice << " of them netmail), " << t.sent_twice
            << " copies sent twice, " << t.damage << " damaged, " << t.missing_signatures
            << " signatures missing, " << t.empty_files << " empty message files" << std::endl;
  ReportKillPoints("TossKillTest.KilledAnywhereInALongTossLosesNothingAndResumes", points.size(),
                   whole.total());
  EXPECT_EQ(t.lost, 0);
  EXPECT_EQ(t.damage, 0);
  EXPECT_EQ(t.missing_signatures, 0);
  EXPECT_LE(t.stored_twice, t.kills);
  EXPECT_GE(t.resumed, t.kills / 2) << "most kills fall inside a packet and are resumed";
}

}  // namespace
}  // namespace tovak::test::heavy
