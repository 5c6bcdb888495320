// Kills in the middle of a long toss: four packets of echomail and netmail
// for this node (2,000 messages) are tossed by a run killed with SIGKILL at
// a random point, and the next run completes. After every kill nothing may
// be lost (each echo message stored and packed for both downlinks, each
// netmail stored), the store must open with every signature in it, and at
// most the one message in flight at the kill may be stored or packed twice
// - netmail included: the next run resumes the packet just after the last
// message the killed run committed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/heavy/heavy_testing.h"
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

struct Tally {
  int kills = 0, lost = 0, stored_twice = 0, netmail_twice = 0, sent_twice = 0, damage = 0;
  int missing_signatures = 0, empty_files = 0, resumed = 0, undone = 0;
};

// HEAVY_KILL_TRIALS and HEAVY_KILL_SEED, as in the kill test.
int EnvNumber(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != 0 ? std::atoi(value) : fallback;
}

// Counts a finished node: per kill at most one message stored twice (echo
// or netmail) and one copy per downlink sent twice.
void Count(const Node& n, Tally& t) {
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
  double full_ms = 0;
  {
    Node n;
    auto start = Clock::now();
    ASSERT_EQ(Tovak(n.Root(), kSwitches), 6) << ReadText(n.node.Path("Tovak.log"));
    full_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    Tally clean;
    Count(n, clean);
    ASSERT_EQ(clean.lost + clean.stored_twice + clean.sent_twice + clean.damage, 0);
  }
  // A kill, the completing run and the count take about four whole tosses:
  // as many kills as fit in about 45 seconds, 8 to 14.
  const int trials = EnvNumber("HEAVY_KILL_TRIALS",
                               std::clamp(static_cast<int>(45000 / (4 * std::max(full_ms, 1.0))), 8, 14));
  const unsigned seed = static_cast<unsigned>(EnvNumber("HEAVY_KILL_SEED", 12));
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> when(0.02 * full_ms, 0.95 * full_ms);
  Tally t;
  for (int trial = 0; trial < trials; ++trial) {
    double at = when(rng);
    SCOPED_TRACE("trial " + std::to_string(trial) + ", kill at " + std::to_string(at) + " ms");
    // A run that ends before its kill (the machine got faster than the
    // timed toss) is tried again with the kill at half the time.
    std::unique_ptr<Node> node;
    int killed = 0;
    for (int attempt = 0; attempt < 4; ++attempt, at /= 2) {
      node = std::make_unique<Node>();
      pid_t pid = Spawn(node->Root(), {TOVAK_BINARY, "PI", "EI", "NI", "EP"}, node->Root() + "/run.out");
      std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(at * 1000)));
      killed = KillGroup(pid);
      ASSERT_TRUE(killed == 128 + SIGKILL || killed == 6) << killed;
      if (killed == 128 + SIGKILL) break;
    }
    Node& n = *node;
    t.kills += killed == 128 + SIGKILL;
    const int again = Tovak(n.Root(), kSwitches);
    ASSERT_TRUE(again == 0 || again == 4 || again == 5 || again == 6) << again << "\n"
                                                                      << ReadText(n.node.Path("Tovak.log"));
    t.resumed += CountLines(n.node.Path("Tovak.log"), "resuming after its last stored message");
    // Messages committed whose copies were still gathered in memory.
    t.undone += CountLines(n.node.Path("Tovak.log"), "were all written - undone, to be tossed again");
    Count(n, t);
  }
  std::cout << "toss kill test (seed " << seed << ", whole toss " << static_cast<int>(full_ms) << " ms, "
            << kMessages << " messages): " << trials << " trials, " << t.kills << " kills inside the run, "
            << t.resumed << " resumed from the redo log, " << t.undone << " with messages undone, " << t.lost
            << " lost, " << t.stored_twice << " stored twice (" << t.netmail_twice << " of them netmail), "
            << t.sent_twice << " copies sent twice, " << t.damage << " damaged, " << t.missing_signatures
            << " signatures missing, " << t.empty_files << " empty message files" << std::endl;
  EXPECT_EQ(t.lost, 0);
  EXPECT_EQ(t.damage, 0);
  EXPECT_EQ(t.missing_signatures, 0);
  EXPECT_LE(t.stored_twice, t.kills);
  EXPECT_GE(t.kills, trials * 3 / 4) << "the kills should land inside the run";
  EXPECT_GE(t.resumed, t.kills / 2) << "most kills fall inside a packet and are resumed";
}

}  // namespace
}  // namespace tovak::test::heavy
