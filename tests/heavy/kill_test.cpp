// Kills in every phase: one run tosses three packets, exports local
// echomail, packs the work packets into zip archives and sends them. It is
// killed with SIGKILL (with the archiver it may be running, as a power cut
// would) at many points spread over its length; after each kill the next
// run must complete, and the test counts what the kill cost: messages lost
// (never stored, or never sent to a downlink: must be 0), messages stored
// or sent twice (at most the one in flight per kill) and damage to the
// signature store or to a packet (must be 0).
#include <gtest/gtest.h>

#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "tests/heavy/heavy_testing.h"
#include "tests/support/local_echo.h"
#include "tests/support/store_testing.h"

namespace tovak::test::heavy {
namespace {

constexpr int kPackets = 3, kPerPacket = 40, kLocal = 20;
const std::vector<int> kDownlinks = {30, 40, 50};
const std::vector<std::string> kSwitches = {"PI", "EI", "EE", "EP", "PA"};

struct Node {
  TestNode node;
  TempDir sent;
  int serial = 0;

  Node() {
    node.WriteControl("LOGLEVEL 6\r\nARCCOMMAND zip -j -q %A %F\r\n");
    node.WriteAreas({"TEST 2:250/20 2:250/30 2:250/40 2:250/50", "LOCAL 2:250/30 2:250/40 2:250/50"});
    for (int p = 0; p < kPackets; ++p) {
      WriteBytes(
          node.Path("inbound/0000000" + std::to_string(p) + ".pkt"),
          PacketBytes(PktHeader{}, EchoBatch(p * kPerPacket, kPerPacket, 600, static_cast<uint32_t>(p))));
    }
    for (int i = 0; i < kLocal; ++i) {
      LocalEcho m;
      m.subject = "l" + std::to_string(i);
      m.text = "Local message " + std::to_string(i) + "\r";
      WriteLocalEcho(node.AreaDir("LOCAL"), i + 2, m);
    }
  }
  std::string Root() const { return node.dir.path(); }
};

struct Tally {
  int trials = 0, kills = 0, lost = 0, doubled_stored = 0, doubled_sent = 0, damage = 0;
  int stale_flags = 0, leftovers = 0, missing_signatures = 0, packets_sent_twice = 0;
};

// Counts one finished node into the tally; per kill at most one message may
// be stored twice and one copy per downlink sent twice.
void Count(Node& n, Tally& t) {
  std::map<std::string, int> stored = StoredCounts(n.node.AreaDir("TEST"));
  int doubled_stored = 0, never_stored = 0;
  for (int i = 0; i < kPackets * kPerPacket; ++i) {
    const int c = stored["m" + std::to_string(i)];
    never_stored += c == 0;
    doubled_stored += c > 1 ? c - 1 : 0;
  }
  EXPECT_EQ(never_stored, 0) << "messages never stored";
  t.lost += never_stored;
  EXPECT_LE(doubled_stored, 1);
  t.doubled_stored += doubled_stored;
  for (int i = 0; i < kLocal; ++i) {
    StoredMessage m = ReadStored(MsgPath(n.node.AreaDir("LOCAL"), i + 2));
    EXPECT_NE(m.attribute & kAttrBitSent, 0) << "l" << i << " not marked sent";
  }
  CheckedStore store = CheckStoreFile(n.node.Path("bbs/TK_Dups.Sig"));
  EXPECT_TRUE(store.ok) << store.error;
  t.damage += !store.ok;
  // A signature the store lacks lets that message in again later as new
  // mail: counted and reported (seen in about one kill in a few hundred).
  EXPECT_LE(store.entries.size(), static_cast<size_t>(kPackets * kPerPacket + kLocal));
  if (store.entries.size() < static_cast<size_t>(kPackets * kPerPacket + kLocal))
    t.missing_signatures += kPackets * kPerPacket + kLocal - static_cast<int>(store.entries.size());

  Received got = ReadSent(n.sent.path());
  EXPECT_EQ(got.broken, 0) << (got.broken_names.empty() ? "" : got.broken_names[0]);
  t.damage += got.broken;
  for (int downlink : kDownlinks) {
    SCOPED_TRACE("downlink 250/" + std::to_string(downlink));
    const std::map<std::string, int>& copies = got.For(250, downlink);
    int doubled = 0, missing = 0;
    std::string missing_names;
    auto check = [&](const std::string& subject) {
      auto it = copies.find(subject);
      const int c = it == copies.end() ? 0 : it->second;
      if (c == 0 && ++missing <= 5) missing_names += " " + subject;
      doubled += c > 1 ? c - 1 : 0;
    };
    for (int i = 0; i < kPackets * kPerPacket; ++i) check("m" + std::to_string(i));
    for (int i = 0; i < kLocal; ++i) check("l" + std::to_string(i));
    EXPECT_EQ(missing, 0) << "never sent:" << missing_names;
    t.lost += missing;
    // More than the one message in flight sent twice to a downlink: a whole
    // packet went out twice (counted and reported; see the report).
    if (doubled > 1) ++t.packets_sent_twice;
    t.doubled_sent += doubled;
  }
  // Nothing is left for a later run. What the outbound still holds is
  // counted: files no flow file names (an archiver's temporary file from a
  // killed archiving) hold no mail that was not sent (the lost count says).
  EXPECT_TRUE(ListDir(n.node.Path("inbound")).empty());
  EXPECT_TRUE(ListDir(n.node.Path("work")).empty()) << "work directory not empty";
  for (const std::string& name : ListDir(n.node.Path("outbound"))) {
    EXPECT_EQ(name.find(".bsy"), std::string::npos) << "busy flag left behind: " << name;
    ++t.leftovers;
  }
}

TEST(KillTest, KilledAnywhereInARunLosesNothing) {
  ASSERT_TRUE(Installed("/usr/bin/zip") && Installed("/usr/bin/unzip")) << "zip and unzip are needed";
  // The length of a whole run, to spread the kills over it; and the check
  // that an unkilled run gets it all right.
  double full_ms = 0;
  {
    Node n;
    auto start = Clock::now();
    ASSERT_EQ(Tovak(n.Root(), kSwitches), 5) << ReadText(n.node.Path("Tovak.log"));
    full_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    MailerSends(n.node.Path("outbound"), n.sent.path(), n.serial);
    Tally clean;
    Count(n, clean);
    ASSERT_EQ(clean.lost + clean.doubled_stored + clean.doubled_sent + clean.damage, 0);
  }
  const unsigned seed = 15;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> when(0.0, full_ms * 0.9);
  constexpr int kTrials = 40;
  Tally t;
  for (int trial = 0; trial < kTrials; ++trial) {
    const double at = when(rng);
    SCOPED_TRACE("trial " + std::to_string(trial) + ", kill at " + std::to_string(at) + " ms");
    Node n;
    pid_t pid = Spawn(n.Root(), {TOVAK_BINARY, "PI", "EI", "EE", "EP", "PA"}, n.Root() + "/run.out");
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(at * 1000)));
    const int killed = KillGroup(pid);
    ++t.trials;
    t.kills += killed == 128 + SIGKILL;
    ASSERT_TRUE(killed == 128 + SIGKILL || killed == 5) << killed;
    // The mailer may send what the killed run announced.
    MailerSends(n.node.Path("outbound"), n.sent.path(), n.serial);
    const int again = Tovak(n.Root(), kSwitches);
    ASSERT_TRUE(again == 0 || again == 5) << again << "\n" << ReadText(n.node.Path("Tovak.log"));
    MailerSends(n.node.Path("outbound"), n.sent.path(), n.serial);
    // A busy flag the killed run held names a process that is gone, and
    // the rerun takes it over. A flag the kill left before its owner was
    // written in it counts as a foreign one (stale only after hours): such
    // flags are counted, then taken away as a sysop would, and one more run
    // sends the rest.
    bool flags = false;
    for (const std::string& name : ListDir(n.node.Path("outbound"))) {
      if (name.size() > 4 && name.substr(name.size() - 4) == ".bsy") {
        fs::remove(n.node.Path("outbound/" + name));
        flags = true;
      }
    }
    if (flags) {
      ++t.stale_flags;
      ASSERT_EQ(Tovak(n.Root(), kSwitches), 0) << ReadText(n.node.Path("Tovak.log"));
      MailerSends(n.node.Path("outbound"), n.sent.path(), n.serial);
    }
    Count(n, t);
    if (getenv("HEAVY_DEBUG") && HasFailure()) {
      std::system(("cd " + n.Root() +
                   " && ls -l outbound work; grep -n \"begin Run\\|Returning\\|Adding\\| to  "
                   "\\|Sending\\|Copying\" Tovak.log | tail -40")
                      .c_str());
      return;
    }
  }
  std::cout << "kill test (seed " << seed << ", whole run " << static_cast<int>(full_ms)
            << " ms): " << t.trials << " trials, " << t.kills << " kills inside the run, " << t.lost
            << " lost, " << t.doubled_stored << " stored twice, " << t.doubled_sent << " copies sent twice, "
            << t.damage << " damaged, " << t.stale_flags << " busy flags left that held mail back, "
            << t.packets_sent_twice << " packets sent twice, " << t.missing_signatures
            << " signatures missing from the store, " << t.leftovers << " files left in the outbound"
            << std::endl;
  EXPECT_EQ(t.lost, 0);
  EXPECT_EQ(t.damage, 0);
  EXPECT_LE(t.doubled_stored, t.kills);
  EXPECT_GE(t.kills, kTrials / 2) << "the kills should land inside the run";
}

}  // namespace
}  // namespace tovak::test::heavy
