// A real full disk: the node lies on a tmpfs of 1 MiB and is given mail
// several times larger than the room. The first run ends with exit code 3,
// the recovery file and its log lines; then the mailer takes the outbound
// away, the sysop moves the stored messages off the node, more packets
// arrive as room allows, and runs go on until everything is tossed. Every
// message must then be stored exactly once and every downlink must have
// every copy (at most the copies of the one message in flight twice per
// run that ran out of room). The same for the echomail export and for
// packing into zip archives. Skipped, with the reason, where mounting a
// tmpfs is refused.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "tests/heavy/heavy_testing.h"
#include "tests/support/local_echo.h"
#include "tests/support/store_testing.h"

namespace tovak::test::heavy {
namespace {

constexpr int64_t kRoom = 1 << 20;
const std::vector<int> kDownlinks = {30, 40, 50};

// A node whose directories lie on a small tmpfs; the mail spool, what the
// mailer sent and what the sysop purged lie outside it.
struct SmallNode {
  TestNode node;
  SmallFs fs{node.dir.path(), kRoom};
  TempDir outside;
  int serial = 0;

  bool Ready() {
    if (!fs.ok()) {
      std::cout << "[  SKIPPED ] " << fs.reason() << std::endl;
      return false;
    }
    for (const char* d : {"netmail", "inbound", "outbound", "work", "bbs", "bad", "dups", "areas"})
      fs::create_directories(node.dir / d);
    fs::create_directories(outside / "spool");
    fs::create_directories(outside / "purged");
    return true;
  }
  // The run starts outside the small disk, where its log, control file and
  // areas file lie: the test is about the mail, not a growing log.
  std::string Root() const { return outside.path(); }
  std::string Log() const { return outside / "Tovak.log"; }
  void Configure(const std::string& control, const std::vector<std::string>& areas) {
    node.WriteControl(control);
    node.WriteAreas(areas);
    for (const char* f : {"TOVAK.CTL", "AREAS.BBS"}) {
      fs::copy_file(node.Path(f), outside / f);
      fs::remove(node.Path(f));
    }
  }

  // The sysop moves the stored echomail (not the high-water mark) off the
  // node, under names that stay unique.
  void Purge() {
    const std::string area = node.AreaDir("TEST");
    for (int n : MsgNumbers(area)) {
      if (n == 1) continue;
      const std::string from = MsgPath(area, n);
      fs::copy_file(from, outside / ("purged/" + std::to_string(++serial) + ".msg"));
      fs::remove(from);
    }
  }
  // The mailer receives spooled packets while the disk keeps `keep` free.
  int Deliver(int64_t keep) {
    int delivered = 0;
    for (const std::string& name : ListDir(outside / "spool")) {
      const std::string from = outside / ("spool/" + name);
      if (fs.Free() - static_cast<int64_t>(fs::file_size(from)) < keep) break;
      fs::copy_file(from, node.Path("inbound/" + name));
      fs::remove(from);
      ++delivered;
    }
    return delivered;
  }
};

// Every subject m<first>..m<first+n-1> stored exactly once over the area and
// the purged messages; every downlink has every copy, and no more doubled
// copies than `stops` (runs that ran out of room).
void ExpectAllDelivered(SmallNode& s, int n, int stops, bool stored_too) {
  if (stored_too) {
    std::map<std::string, int> stored = StoredCounts(s.node.AreaDir("TEST"));
    for (const auto& [subject, count] : StoredCounts(s.outside / "purged")) stored[subject] += count;
    int lost = 0, doubled = 0;
    for (int i = 0; i < n; ++i) {
      const int c = stored["m" + std::to_string(i)];
      lost += c == 0;
      doubled += c > 1 ? c - 1 : 0;
    }
    EXPECT_EQ(lost, 0) << "messages never stored";
    EXPECT_EQ(doubled, 0) << "messages stored twice";
    EXPECT_TRUE(StoredCounts(s.node.Path("dups")).empty());
    EXPECT_TRUE(StoredCounts(s.node.Path("bad")).empty());
    CheckedStore store = CheckStoreFile(s.node.Path("bbs/TK_Dups.Sig"));
    EXPECT_TRUE(store.ok) << store.error;
    EXPECT_EQ(store.entries.size(), static_cast<size_t>(n));
  }
  Received got = ReadSent(s.outside / "sent");
  EXPECT_EQ(got.broken, 0) << (got.broken_names.empty() ? "" : got.broken_names[0]);
  for (int downlink : kDownlinks) {
    SCOPED_TRACE("downlink 250/" + std::to_string(downlink));
    const std::map<std::string, int>& copies = got.For(250, downlink);
    int missing = 0, doubled = 0;
    for (int i = 0; i < n; ++i) {
      auto it = copies.find("m" + std::to_string(i));
      const int c = it == copies.end() ? 0 : it->second;
      missing += c == 0;
      doubled += c > 1 ? c - 1 : 0;
    }
    EXPECT_EQ(missing, 0) << "copies never sent";
    EXPECT_LE(doubled, stops) << "copies sent twice";
    std::cout << "downlink 250/" << downlink << ": " << n << " messages, " << missing << " missing, "
              << doubled << " doubled, " << stops << " runs out of room" << std::endl;
  }
}

void TossOnFullDisk(bool pack) {
  SmallNode s;
  if (!s.Ready()) GTEST_SKIP() << s.fs.reason();
  if (pack) {
    TOVAK_SKIP_WITHOUT("zip", "unzip");
  }
  s.Configure(pack ? "LOGLEVEL 6\r\nARCCOMMAND zip -j -q %A %F\r\n" : "LOGLEVEL 6\r\n",
              {"TEST 2:250/20 2:250/30 2:250/40 2:250/50"});
  // 2 MiB of mail (twice the room; the run writes it four times over).
  constexpr int kPackets = 40, kPerPacket = 50;
  for (int p = 0; p < kPackets; ++p) {
    char name[16];
    std::snprintf(name, sizeof name, "%08x.pkt", p);
    WriteBytes(
        s.outside / ("spool/" + std::string(name)),
        PacketBytes(PktHeader{}, EchoBatch(p * kPerPacket, kPerPacket, 900, static_cast<uint32_t>(p))));
  }
  std::vector<std::string> switches = {"PI", "EI", "EP"};
  if (pack) switches.push_back("PA");

  // The mailer fills the disk with arriving mail; the toss runs out of room.
  ASSERT_GT(s.Deliver(kRoom * 3 / 10), 0);
  int code = Tovak(s.Root(), switches);
  ASSERT_EQ(code, 3) << ReadText(s.Log());
  EXPECT_EQ(CountLines(s.Log(), "Insufficient Disk Space to add to "), 1);
  EXPECT_EQ(CountLines(s.Log(), "TK-F Insufficient Disk Space\r"), 1) << ReadText(s.Log());
  const std::string crf = s.node.Path("bbs/Tovak.CRF");
  ASSERT_TRUE(Exists(crf));
  std::vector<uint8_t> record = ReadBytes(crf);
  ASSERT_EQ(record.size(), 262u);
  EXPECT_EQ(record[260], 1) << "InProgress";
  int stops = 1;

  // Room is made again and again until all the mail is in.
  bool resumed = false;
  for (int round = 0; round < 200; ++round) {
    MailerSends(s.node.Path("outbound"), s.outside / "sent", s.serial);
    s.Purge();
    s.Deliver(kRoom * 3 / 10);
    const bool more = !ListDir(s.outside / "spool").empty() || !ListDir(s.node.Path("inbound")).empty() ||
                      Exists(crf) || !ListDir(s.node.Path("work")).empty();
    if (!more) break;
    const size_t log_before = ReadText(s.Log()).size();
    code = Tovak(s.Root(), switches);
    ASSERT_TRUE(code == 0 || code == 3 || code == 5) << code << ReadText(s.Log()).substr(log_before);
    if (!resumed) {
      EXPECT_EQ(CountLines(s.Log(), " at offset "), 1) << "the first run after the stop resumes the packet";
      resumed = true;
    }
    stops += code == 3;
    if (getenv("HEAVY_DEBUG")) {
      std::cout << "round " << round << " code " << code << " free " << s.fs.Free() << std::endl;
      std::system(("du -a " + s.Root() + " | sort -n | tail -8").c_str());
    }
  }
  EXPECT_TRUE(ListDir(s.outside / "spool").empty());
  EXPECT_TRUE(ListDir(s.node.Path("inbound")).empty());
  EXPECT_TRUE(ListDir(s.node.Path("work")).empty()) << "work packets left behind";
  EXPECT_FALSE(Exists(crf));
  EXPECT_EQ(CountLines(s.Log(), "Insufficient Disk Space to add to "), stops);
  ExpectAllDelivered(s, kPackets * kPerPacket, stops, true);
}

TEST(FullDiskTest, TossRunsOutOfRoomAndLaterRunsFinish) { TossOnFullDisk(false); }

TEST(FullDiskTest, TossAndPackingIntoArchivesRunOutOfRoomAndLaterRunsFinish) { TossOnFullDisk(true); }

TEST(FullDiskTest, ExportRunsOutOfRoomAndLaterRunsFinish) {
  SmallNode s;
  if (!s.Ready()) GTEST_SKIP() << s.fs.reason();
  s.Configure("LOGLEVEL 6\r\n", {"TEST 2:250/30 2:250/40 2:250/50"});
  // 150 local messages of 1.5 KiB (600 KiB of the room in file pages), sent
  // to three downlinks: the copies need the room of the whole disk.
  constexpr int kLocal = 150;
  const std::string area = s.node.AreaDir("TEST");
  for (int i = 0; i < kLocal; ++i) {
    LocalEcho m;
    m.subject = "m" + std::to_string(i);
    std::mt19937 rng(static_cast<uint32_t>(i));
    m.text = Words(1500, rng) + "\r";
    m.date_word = DosDate(1 + i % 28, 1 + i % 12, 2026);
    m.time_word = DosTime(i % 24, i % 60, (2 * i) % 60);
    WriteLocalEcho(area, i + 2, m);
  }
  const std::vector<std::string> switches = {"EE", "EP"};
  int code = Tovak(s.Root(), switches);
  ASSERT_EQ(code, 3) << ReadText(s.Log());
  EXPECT_EQ(CountLines(s.Log(), "Insufficient Disk Space to add to "), 1);
  EXPECT_EQ(CountLines(s.Log(), "TK-F Insufficient Disk Space\r"), 1) << ReadText(s.Log());
  int stops = 1;
  auto all_sent = [&] {
    for (int i = 0; i < kLocal; ++i) {
      if ((ReadStored(MsgPath(area, i + 2)).attribute & kAttrBitSent) == 0) return false;
    }
    return true;
  };
  for (int round = 0; round < 100; ++round) {
    MailerSends(s.node.Path("outbound"), s.outside / "sent", s.serial);
    if (all_sent() && ListDir(s.node.Path("work")).empty()) break;
    code = Tovak(s.Root(), switches);
    ASSERT_TRUE(code == 0 || code == 3 || code == 5) << code << ReadText(s.Log());
    stops += code == 3;
  }
  EXPECT_TRUE(all_sent());
  EXPECT_EQ(CountLines(s.Log(), "Insufficient Disk Space to add to "), stops);
  ExpectAllDelivered(s, kLocal, stops, false);
}

}  // namespace
}  // namespace tovak::test::heavy
