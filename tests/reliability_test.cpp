// End-to-end tests of a node's mail under faults that an ordinary Linux
// node meets: runs cut short by a file-size limit or SIGKILL, two runs
// started together, busy flags left by dead runs, links planted in the mail
// directories, and entries in the inbound that are not packets. Each test
// drives the real tovak binary on a node in a temporary directory and counts
// what was stored and packed: nothing lost, nothing doubled.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/kill_points.h"
#include "tests/support/local_echo.h"
#include "tests/support/test_util.h"
#include "tests/support/toss_node.h"

namespace tovak::test {
namespace {

namespace fs = std::filesystem;

constexpr int16_t kZone = 2, kNet = 250;

int RunNode(const TestNode& node, const std::vector<std::string>& args, const StartOptions& options = {}) {
  return WaitBounded(StartTovak(node.dir.path(), args, options), kRunSeconds);
}

PktMessage Echo(const std::string& subject) {
  PktMessage m;
  m.subject = subject;
  m.text = EchoText("TEST", "Body of " + subject + " " + std::string(200, 'x'), "250/20", "250/20");
  return m;
}

std::vector<PktMessage> ManyEchoes(int n, const std::string& prefix = "msg ") {
  std::vector<PktMessage> messages;
  for (int i = 0; i < n; ++i) messages.push_back(Echo(prefix + std::to_string(i)));
  return messages;
}

void Prepare(TestNode& node, const std::string& extra = "") {
  node.WriteControl("LOGLEVEL 6\r\n" + extra);
  node.WriteAreas({"TEST 2:250/20 2:250/30"});
}

// ---- Entries in the inbound that are not packets ---------------------------

TEST(InboundOddEntriesTest, FifosLinksAndDirectoriesAreLoggedOnceAndNeverBlock) {
  TestNode node;
  Prepare(node);
  const std::string in = node.Path("inbound/");
  ASSERT_EQ(mkfifo((in + "fifo.pkt").c_str(), 0644), 0);
  fs::create_symlink(in + "gone", in + "dangling.pkt");
  fs::create_directories(in + "dir.pkt");
  WriteBytes(in + "real.pkt", PacketBytes(PktHeader{}, {Echo("one")}));
  // A recovery record naming the FIFO must not be opened for reading either.
  std::vector<uint8_t> record(262, 0);
  const std::string fifo = in + "fifo.pkt";
  record[0] = static_cast<uint8_t>(fifo.size());
  std::copy(fifo.begin(), fifo.end(), record.begin() + 1);
  record[256] = 58;
  record[260] = 1;
  record[261] = 1;
  WriteBytes(node.Path("bbs/Tovak.CRF"), record);

  ASSERT_EQ(RunNode(node, {"PI", "EI", "EP"}), 5);
  EXPECT_EQ(SubjectCounts(node.AreaDir("TEST")), (std::map<std::string, int>{{"one", 1}}));
  const std::string log = ReadText(node.Path("Tovak.log"));
  for (const std::string name : {"fifo.pkt", "dangling.pkt", "dir.pkt"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(fs::symlink_status(in + name).type() != fs::file_type::not_found);
    size_t first = log.find("left alone: " + in + name);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.rfind("left alone: " + in + name), first) << "said once per run";
    EXPECT_EQ(log[log.rfind('\n', first) + 1], '*') << "logged at level 2";
  }
  // The next run says it again: once per run.
  ASSERT_EQ(RunNode(node, {"PI", "EI", "EP"}), 0);
  const std::string again = ReadText(node.Path("Tovak.log")).substr(log.size());
  EXPECT_TRUE(Contains(again, "left alone: " + in + "fifo.pkt"));
}

// ---- One run at a time -------------------------------------------------------

// Reads the FIFO `fd` on until what came holds `text` (true) or its writer
// has ended (false); appends what came to `got`.
bool ReadUntil(int fd, const std::string& text, std::string& got) {
  char buffer[4096];
  for (;;) {
    if (!text.empty() && Contains(got, text)) return true;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got.append(buffer, static_cast<size_t>(n));
  }
}

// Two runs of one node at once: the first is held (SIGSTOP) at one of its
// operations, spread over its run, while the second starts; then it goes
// on. A second run started while the first holds the run lock waits for it
// and says so; one started before the first took the lock does the work
// itself. Either way one run tosses the packet and the other finds nothing,
// and nothing is lost or doubled.
TEST(RunLockTest, TwoRunsStartedTogetherLoseAndDoubleNothing) {
  constexpr int kMessages = 300;
  const std::vector<uint8_t> packet = PacketBytes(PktHeader{}, ManyEchoes(kMessages));
  const std::vector<std::string> subjects = Subjects(kMessages);
  const std::vector<std::string> args = {"PI", "EI", "EP"};
  TracedRun whole;
  {
    TestNode node;
    Prepare(node);
    WriteBytes(node.Path("inbound/many.pkt"), packet);
    whole = TraceTovak(node.root(), args);
    ASSERT_EQ(whole.exit_code, 5);
  }
  const std::vector<int64_t> locks =
      whole.Where([](const CountedOperation& op) { return Contains(op.path, "TK_Dups.Lck"); });
  ASSERT_EQ(locks.size(), 1u) << "the first run makes the lock file";
  const int64_t lock_made = locks[0];
  // Before the lock file is made, and at points while the lock is held.
  std::vector<int64_t> points = SpreadPoints(lock_made + 1, whole.total(), 7);
  points.insert(points.begin(), lock_made);
  for (int64_t point : points) {
    SCOPED_TRACE("first run held at operation " + std::to_string(point) + " of " +
                 std::to_string(whole.total()));
    const bool locked = point > lock_made;
    TestNode node;
    Prepare(node);
    WriteBytes(node.Path("inbound/many.pkt"), packet);
    StartOptions first, second;
    first.output = node.Path("first.txt");
    second.output = node.Path("second.txt");
    const pid_t a = StartTovakStoppedAt(node.root(), args, point, SIGSTOP, first);
    int status = 0;
    ASSERT_EQ(waitpid(a, &status, WUNTRACED), a);
    ASSERT_TRUE(WIFSTOPPED(status));
    // The second run writes into a FIFO read here: it says at once that it
    // waits, or ends (a run that holds no lock is not waited for).
    ASSERT_EQ(mkfifo(second.output.c_str(), 0600), 0);
    const pid_t b = StartTovak(node.root(), args, second);
    const int said = open(second.output.c_str(), O_RDONLY);
    ASSERT_GE(said, 0);
    std::string second_output;
    const bool waits = ReadUntil(said, "waiting up to 10 minutes", second_output);
    kill(a, SIGCONT);
    ReadUntil(said, "", second_output);
    close(said);
    const int code_a = WaitBounded(a, kRunSeconds);
    const int code_b = WaitBounded(b, kRunSeconds);
    EXPECT_EQ(waits, locked);
    // One run tosses the packet (5), the other finds nothing left (0).
    EXPECT_EQ(code_a, locked ? 5 : 0);
    EXPECT_EQ(code_b, locked ? 0 : 5);
    EXPECT_EQ(Contains(second_output, "waiting up to 10 minutes"), locked);
    EXPECT_FALSE(Contains(ReadText(first.output), "waiting up to 10 minutes"));
    const Tally stored = Count(SubjectCounts(node.AreaDir("TEST")), subjects);
    bool complete = false;
    const Tally copies = Count(CopyCounts(node, 30, &complete), subjects);
    EXPECT_TRUE(complete) << "a packet for the downlink is torn";
    EXPECT_EQ(stored.lost + stored.doubled + copies.lost + copies.doubled, 0);
    EXPECT_TRUE(SubjectCounts(node.Path("dups")).empty());
  }
  ReportKillPoints("RunLockTest.TwoRunsStartedTogetherLoseAndDoubleNothing", points.size(), whole.total());
}

// Holds the node's run lock the way another run would.
struct HeldLock {
  int fd = -1;
  explicit HeldLock(const std::string& path) {
    // Close-on-exec: a child started meanwhile must not share the lock.
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_EQ(flock(fd, LOCK_EX), 0);
  }
  void Release() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  ~HeldLock() { Release(); }
};

TEST(RunLockTest, ARunThatCannotGetTheLockInTimeEndsAsARunTimeErrorTouchingNothing) {
  TestNode node;
  Prepare(node, "RUNLOCKWAIT 0\r\n");
  WriteBytes(node.Path("inbound/one.pkt"), PacketBytes(PktHeader{}, {Echo("one")}));
  HeldLock held(node.Path("bbs/TK_Dups.Lck"));
  StartOptions options;
  options.output = node.Path("out.txt");
  EXPECT_EQ(RunNode(node, {"PI", "EI", "EP"}, options), 1);
  const std::string log = ReadText(node.Path("Tovak.log"));
  EXPECT_TRUE(Contains(log, "Another run still holds the run lock " + node.Path("bbs/TK_Dups.Lck") +
                                " after 0 minutes - giving up"))
      << log;
  EXPECT_TRUE(Exists(node.Path("inbound/one.pkt")));
  EXPECT_FALSE(Exists(node.Path("bbs/TK_Dups.Sig")));
  EXPECT_TRUE(MsgNumbers(node.AreaDir("TEST")).empty());
  // The lock file is no lock by itself: once the holder lets go, a run goes on.
  held.Release();
  EXPECT_TRUE(Exists(node.Path("bbs/TK_Dups.Lck")));
  EXPECT_EQ(RunNode(node, {"PI", "EI", "EP"}), 5);
  EXPECT_EQ(SubjectCounts(node.AreaDir("TEST")), (std::map<std::string, int>{{"one", 1}}));
}

TEST(RunLockTest, CompressWaitsForTheRunLock) {
  TestNode node;
  Prepare(node);
  WriteBytes(node.Path("inbound/one.pkt"), PacketBytes(PktHeader{}, {Echo("one")}));
  ASSERT_EQ(RunNode(node, {"PI", "EI", "EP"}), 5);
  HeldLock held(node.Path("bbs/TK_Dups.Lck"));
  StartOptions to_fifo;
  to_fifo.output = node.Path("compress.txt");
  ASSERT_EQ(mkfifo(to_fifo.output.c_str(), 0600), 0);
  pid_t pid = StartProgram(node.Path("bbs"), {COMPRESS_BINARY}, to_fifo);
  const int said = open(to_fifo.output.c_str(), O_RDONLY);
  ASSERT_GE(said, 0);
  std::string output;
  // Until the lock is let go, compress makes no new store.
  EXPECT_TRUE(ReadUntil(said, "waiting up to 10 minutes", output)) << output;
  EXPECT_FALSE(Exists(node.Path("bbs/TK_dups.new")));
  EXPECT_FALSE(Exists(node.Path("bbs/TK_Dups.Bak")));
  held.Release();
  ReadUntil(said, "", output);
  close(said);
  EXPECT_EQ(WaitBounded(pid, kRunSeconds), 0);
  EXPECT_TRUE(Exists(node.Path("bbs/TK_Dups.Bak")));
}

// ---- Torn packets -------------------------------------------------------------

// The work packet of downlink 2:250/30, normal flavour.
std::string WorkPacket30(const TestNode& node) { return node.Path("work/Z_07Q00U.002"); }

TEST(TornPacketTest, AFileSizeLimitInTheMiddleOfATossLeavesNoTornPacket) {
  constexpr int kMessages = 300;
  TestNode node;
  Prepare(node);
  WriteBytes(node.Path("inbound/many.pkt"), PacketBytes(PktHeader{}, ManyEchoes(kMessages)));
  // "ulimit -f 200" with SIGXFSZ ignored: the work packet's write comes up
  // short at 102400 bytes.
  StartOptions limited;
  limited.file_size_limit = 200 * 512;
  const int first = RunNode(node, {"PI", "EI", "EP"}, limited);
  EXPECT_EQ(first, 1);
  EXPECT_TRUE(Contains(ReadText(node.Path("Tovak.log")), "failed - cut back to"));
  bool complete = false;
  node.PackedFor(kZone, kNet, 30, &complete);
  EXPECT_TRUE(complete) << "the failed write left a fragment";
  ASSERT_EQ(RunNode(node, {"PI", "EI", "EP"}), 5);
  const Tally stored = Count(SubjectCounts(node.AreaDir("TEST")), Subjects(kMessages));
  const Tally copies = Count(CopyCounts(node, 30, &complete), Subjects(kMessages));
  EXPECT_TRUE(complete);
  EXPECT_EQ(stored.lost, 0);
  EXPECT_EQ(copies.lost, 0);
  EXPECT_LE(copies.doubled, 1);
  std::printf("file-size limit: 1 trial; stored lost %d doubled %d; copies lost %d doubled %d\n", stored.lost,
              stored.doubled, copies.lost, copies.doubled);
}

TEST(TornPacketTest, AWorkPacketEndingInAFragmentIsCutBackBeforeMoreIsAppended) {
  TestNode node;
  Prepare(node);
  // What a killed run leaves: whole messages, then the start of another.
  PktHeader to30;
  to30.dest_node = 30;
  to30.orig_node = 10;
  std::vector<uint8_t> work = PacketBytes(to30, {Echo("old 0"), Echo("old 1")}, false);
  const size_t whole = work.size();
  std::vector<uint8_t> next = PacketBytes(to30, {Echo("lost in the kill")}, false);
  work.insert(work.end(), next.begin() + 58, next.begin() + 58 + 40);
  WriteBytes(WorkPacket30(node), work);
  WriteBytes(node.Path("inbound/new.pkt"), PacketBytes(PktHeader{}, {Echo("new 0"), Echo("new 1")}));
  ASSERT_EQ(RunNode(node, {"PI", "EI", "EP"}), 5);
  const std::string log = ReadText(node.Path("Tovak.log"));
  EXPECT_TRUE(
      Contains(log, "Work packet " + WorkPacket30(node) + " did not end on a message - cut back by 40 bytes"))
      << log;
  bool complete = false;
  EXPECT_EQ(CopyCounts(node, 30, &complete),
            (std::map<std::string, int>{{"new 0", 1}, {"new 1", 1}, {"old 0", 1}, {"old 1", 1}}));
  EXPECT_TRUE(complete);
  EXPECT_GT(whole, 58u);
}

TEST(TornPacketTest, AnAppendToAnOutboundPacketThatAKillCutShortIsUndoneAtTheNextStart) {
  TestNode node;
  Prepare(node);
  PktHeader to30;
  to30.dest_node = 30;
  to30.orig_node = 10;
  // The outbound packet as it was, then the part of an append a kill let
  // through; the work packet it came from is still there.
  const std::vector<uint8_t> before = PacketBytes(to30, {Echo("sent before")});
  std::vector<uint8_t> out(before.begin(), before.end() - 2);
  const std::vector<uint8_t> work = PacketBytes(to30, {Echo("waiting 0"), Echo("waiting 1")}, false);
  out.insert(out.end(), work.begin() + 58, work.begin() + 58 + 300);
  WriteBytes(node.Path("outbound/00fa001e.out"), out);
  WriteBytes(WorkPacket30(node), work);
  WriteText(node.Path("work/TKMOVE.INT"), "move\n" + WorkPacket30(node) + "\n" +
                                              node.Path("outbound/00fa001e.out") + "\n" +
                                              std::to_string(before.size() - 2) + "\n1\n");
  ASSERT_EQ(RunNode(node, {"PI", "EI", "EP"}), 0);
  const std::string log = ReadText(node.Path("Tovak.log"));
  EXPECT_TRUE(Contains(log, "Append of " + WorkPacket30(node) + " to " + node.Path("outbound/00fa001e.out") +
                                " did not finish - " + node.Path("outbound/00fa001e.out") + " cut back to " +
                                std::to_string(before.size()) + " bytes"))
      << log;
  EXPECT_FALSE(Exists(node.Path("work/TKMOVE.INT")));
  bool complete = false;
  EXPECT_EQ(CopyCounts(node, 30, &complete),
            (std::map<std::string, int>{{"sent before", 1}, {"waiting 0", 1}, {"waiting 1", 1}}));
  EXPECT_TRUE(complete);
}

// ---- Busy nodes ------------------------------------------------------------------

TEST(BusyNodeTest, AFullWorkPacketOfABusyNodeDoesNotStopTheToss) {
  constexpr int kMessages = 300;
  TestNode node;
  Prepare(node, "MAXPKT 1\r\n");
  // The mailer is talking to 2:250/30: its flag is fresh and not ours.
  WriteText(node.Path("outbound/00fa001e.bsy"), std::to_string(getpid()) + "\n");
  WriteBytes(node.Path("inbound/many.pkt"), PacketBytes(PktHeader{}, ManyEchoes(kMessages)));
  ASSERT_EQ(RunNode(node, {"PI", "EI", "EP"}), 5);
  EXPECT_FALSE(Exists(node.Path("inbound/many.pkt")));
  EXPECT_FALSE(Exists(node.Path("outbound/00fa001e.out")));
  EXPECT_GT(fs::file_size(WorkPacket30(node)), 1024u);
  bool complete = false;
  Tally copies = Count(CopyCounts(node, 30, &complete), Subjects(kMessages));
  EXPECT_TRUE(complete);
  EXPECT_EQ(copies.lost + copies.doubled, 0);
  // The node is free again: the next run sends it all.
  fs::remove(node.Path("outbound/00fa001e.bsy"));
  ASSERT_EQ(RunNode(node, {"PI", "EI", "EP"}), 0);
  EXPECT_FALSE(Exists(WorkPacket30(node)));
  EXPECT_TRUE(Exists(node.Path("outbound/00fa001e.out")));
  copies = Count(CopyCounts(node, 30, &complete), Subjects(kMessages));
  EXPECT_TRUE(complete);
  EXPECT_EQ(copies.lost + copies.doubled, 0);
}

TEST(BusyNodeTest, AFlagLeftByAKilledRunIsTakenOverAtOnce) {
  TestNode node;
  Prepare(node);
  pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  WriteText(node.Path("outbound/00fa001e.bsy"), "tovak " + std::to_string(child) + " " + host + "\n");
  // Also one for a node this run has no mail for (left there, it would keep
  // the mailer off that node for hours), an empty scratch file of a flag,
  // and a fresh flag of the mailer's, which stays.
  WriteText(node.Path("outbound/00fa0032.bsy"), "tovak " + std::to_string(child) + " " + host + "\n");
  WriteText(node.Path("outbound/00fa0032.tkb"), "");
  WriteText(node.Path("outbound/00fa003c.bsy"), std::to_string(getpid()) + "\n");
  WriteBytes(node.Path("inbound/one.pkt"), PacketBytes(PktHeader{}, {Echo("one")}));
  ASSERT_EQ(RunNode(node, {"PI", "EI", "EP"}), 5);
  for (const char* flag : {"outbound/00fa001e.bsy", "outbound/00fa0032.bsy"}) {
    EXPECT_TRUE(Contains(ReadText(node.Path("Tovak.log")),
                         "Removed busy flag of a run that is gone " + node.Path(flag)))
        << flag;
    EXPECT_FALSE(Exists(node.Path(flag))) << flag;
  }
  EXPECT_FALSE(Exists(node.Path("outbound/00fa0032.tkb")));
  EXPECT_TRUE(Exists(node.Path("outbound/00fa003c.bsy")));
  bool complete = false;
  EXPECT_EQ(CopyCounts(node, 30, &complete), (std::map<std::string, int>{{"one", 1}}));
  EXPECT_TRUE(Exists(node.Path("outbound/00fa001e.out")));
}

// ---- Archive names used up ----------------------------------------------------

// The work packet of downlink 2:250/<node>, normal flavour.
std::string WorkPacketOf(const TestNode& node, int16_t downlink) {
  const char* digits = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
  const std::string b32 = {digits[(downlink >> 10) & 31], digits[(downlink >> 5) & 31],
                           digits[downlink & 31]};
  return node.Path("work/Z_07Q" + b32 + ".002");
}

// The mail archives of 2:250/<node> in the outbound (base: own node 10 -
// node, in hex).
std::vector<std::string> ArchivesOf(const TestNode& node, int16_t downlink) {
  char base[16];
  std::snprintf(base, sizeof base, "0000%04x.", static_cast<uint16_t>(10 - downlink));
  std::vector<std::string> found;
  for (const std::string& name : ListDir(node.Path("outbound"))) {
    if (name.rfind(base, 0) == 0) found.push_back(node.Path("outbound/" + name));
  }
  return found;
}

const char* const kDays[] = {"su", "mo", "tu", "we", "th", "fr", "sa"};
const std::string kSequences = "0123456789abcdefghijklmnopqrstuvwxyz";

// A node that packs into mail archives (the archiving program appends the
// packet to the archive), with a work packet of an earlier run for each
// downlink, one message in each, and every archive name of every day for
// 2:250/20 taken by an archive waiting to be sent (announced in its flow
// file, and too big under MAXARC 1 to take more): whatever day the run falls
// on, it has no archive name left for 2:250/20.
void PrepareUsedUpArchiveNames(TestNode& node, const std::vector<int16_t>& downlinks) {
  const std::string archiver = node.Path("arc.sh");
  WriteText(archiver, "#!/bin/sh\ncat \"$2\" >> \"$1\"\n");
  chmod(archiver.c_str(), 0755);
  Prepare(node, "ARCCOMMAND " + archiver + " %A %F\r\nMAXARC 1\r\n");
  std::string flow;
  for (const char* day : kDays) {
    for (char sequence : kSequences) {
      const std::string archive = node.Path("outbound/0000fff6." + std::string(day) + sequence);
      WriteBytes(archive, std::vector<uint8_t>(2000, 'a'));
      flow += "#" + archive + "\r\n";
    }
  }
  WriteText(node.Path("outbound/00fa0014.flo"), flow);
  for (int16_t downlink : downlinks) {
    PktHeader to;
    to.orig_node = 10;
    to.dest_node = downlink;
    WriteBytes(WorkPacketOf(node, downlink),
               PacketBytes(to, {Echo("to " + std::to_string(downlink))}, false));
  }
}

// The subjects in the one archive of a downlink (the test archiver's archive
// is the packet itself).
std::map<std::string, int> ArchivedSubjects(const TestNode& node, int16_t downlink) {
  const std::vector<std::string> archives = ArchivesOf(node, downlink);
  std::map<std::string, int> counts;
  if (archives.size() != 1) return counts;
  for (const ReadMessage& m : ParsePacket(ReadBytes(archives[0]))) ++counts[m.subject];
  return counts;
}

// A run whose packing finds every archive name of the day taken for one
// destination ends (a run that went on forever would be stopped at the
// guard's count of operations), says so once, leaves that work packet and
// every waiting archive as they were, and packs the other destination. Once
// the mailer has sent the archives, the next run packs the mail that waited.
TEST(ArchiveNamesTest, ADestinationWithEveryArchiveNameTakenWaitsAndTheOthersArePacked) {
  constexpr int64_t kGuard = 20000;  // operations; the run needs a few dozen
  TestNode node;
  PrepareUsedUpArchiveNames(node, {20, 30});
  const std::vector<uint8_t> waiting = ReadBytes(WorkPacketOf(node, 20));
  const std::string flow = ReadText(node.Path("outbound/00fa0014.flo"));
  ASSERT_EQ(RunTovakStoppedAt(node.root(), {"NP", "PA"}, kGuard), 0);

  const std::string log = ReadText(node.Path("Tovak.log"));
  const std::string line =
      "All 36 archive names of today for 2:250/20 are taken by archives waiting to be sent";
  const size_t at = log.find(line);
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "said once";
  EXPECT_TRUE(Contains(log.substr(at), "the mailer must send them; its mail waits until then in " +
                                           WorkPacketOf(node, 20) + "\r\n"))
      << log.substr(at, 300);
  EXPECT_EQ(ReadBytes(WorkPacketOf(node, 20)), waiting);
  EXPECT_EQ(ArchivesOf(node, 20).size(), 7u * 36u);
  for (const std::string& archive : ArchivesOf(node, 20)) EXPECT_EQ(fs::file_size(archive), 2000u) << archive;
  EXPECT_EQ(ReadText(node.Path("outbound/00fa0014.flo")), flow);
  EXPECT_EQ(ArchivedSubjects(node, 30), (std::map<std::string, int>{{"to 30", 1}}));
  EXPECT_FALSE(Exists(WorkPacketOf(node, 30)));
  EXPECT_TRUE(Contains(ReadText(node.Path("outbound/00fa001e.flo")), "#" + ArchivesOf(node, 30)[0]));

  // The mailer sends the waiting archives (cutting them to nothing, as "#"
  // asks) and empties the flow file: the mail that waited goes out.
  for (const std::string& archive : ArchivesOf(node, 20)) fs::resize_file(archive, 0);
  WriteText(node.Path("outbound/00fa0014.flo"), "");
  ASSERT_EQ(RunTovakStoppedAt(node.root(), {"NP", "PA"}, kGuard), 0);
  EXPECT_FALSE(Exists(WorkPacketOf(node, 20)));
  EXPECT_EQ(ArchivedSubjects(node, 20), (std::map<std::string, int>{{"to 20", 1}}));
}

// A break (SIGTERM) while the run packs ends it before the next destination
// is packed, not once every destination is; the next run packs the rest.
TEST(ArchiveNamesTest, ABreakWhilePackingEndsTheRunBeforeTheNextDestination) {
  const std::vector<std::string> args = {"NP", "PA"};
  TracedRun whole;
  {
    TestNode node;
    PrepareUsedUpArchiveNames(node, {20, 30, 40});
    whole = TraceTovak(node.root(), args);
    ASSERT_EQ(whole.exit_code, 0);
  }
  // The archiving program's runs: 2:250/30's first, then 2:250/40's.
  const std::vector<int64_t> archiving = whole.Where(
      [](const CountedOperation& op) { return op.kind == "start" && Contains(op.path, "arc.sh"); });
  ASSERT_EQ(archiving.size(), 2u);
  TestNode node;
  PrepareUsedUpArchiveNames(node, {20, 30, 40});
  ASSERT_EQ(RunTovakStoppedAt(node.root(), args, archiving[0], SIGTERM), 255);
  EXPECT_TRUE(Contains(ReadText(node.Path("Tovak.log")), "--->> User Abort <<---"));
  EXPECT_EQ(ArchivedSubjects(node, 30), (std::map<std::string, int>{{"to 30", 1}}));
  EXPECT_FALSE(Exists(WorkPacketOf(node, 30)));
  EXPECT_TRUE(Exists(WorkPacketOf(node, 40)));
  EXPECT_TRUE(ArchivesOf(node, 40).empty());

  ASSERT_EQ(RunTovakStoppedAt(node.root(), args, whole.total() * 10), 0);
  EXPECT_EQ(ArchivedSubjects(node, 40), (std::map<std::string, int>{{"to 40", 1}}));
  EXPECT_EQ(ArchivedSubjects(node, 30), (std::map<std::string, int>{{"to 30", 1}}));
  EXPECT_TRUE(Exists(WorkPacketOf(node, 20)));
}

// ---- Links planted in the mail directories ----------------------------------------

// A file outside the mail directories that a planted link aims at.
struct Victim {
  std::string path;
  std::string text = "not tovak's file\n";
  explicit Victim(const TestNode& node) : path(node.Path("victim.txt")) { WriteText(path, text); }
  bool Unchanged() const { return ReadText(path) == text; }
};

// How many times the log says at level 2 that the link at path was left
// alone, not written (or not read) through. Letter case aside: area paths
// come from the upper-cased areas file.
int LinkLines(const std::string& log, const std::string& path, const std::string& verb = "written") {
  auto upper = [](std::string t) {
    for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return t;
  };
  const std::string text = upper(log);
  const std::string line = upper("Symbolic link " + path + " is not " + verb + " through - left alone");
  int lines = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
    if (log[log.rfind('\n', at) + 1] == '*') ++lines;
  }
  return lines;
}
bool LoggedLink(const std::string& log, const std::string& path) { return LinkLines(log, path) > 0; }

// Subjects of the messages in a directory's files that are not links.
std::map<std::string, int> SubjectsBesideLinks(const std::string& dir) {
  std::map<std::string, int> counts;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_symlink() || entry.path().extension() != ".msg") continue;
    StoredMessage s = ReadStored(entry.path().string());
    if (s.subject != "High Water Mark") ++counts[s.subject];
  }
  return counts;
}

// Subjects of the packed messages in a file that is not a link.
std::map<std::string, int> PacketSubjects(const std::string& path) {
  std::map<std::string, int> counts;
  if (fs::symlink_status(path).type() != fs::file_type::regular) return counts;
  for (const ReadMessage& m : ParsePacket(ReadBytes(path), nullptr)) ++counts[m.subject];
  return counts;
}

TEST(PlantedLinkTest, ALinkAtAnOutboundPacketNameIsLeftAloneAndTheWorkPacketWaits) {
  TestNode node;
  Prepare(node);
  Victim victim(node);
  const std::string out = node.Path("outbound/00fa001e.out");
  fs::create_symlink(victim.path, out);
  WriteBytes(node.Path("inbound/one.pkt"), PacketBytes(PktHeader{}, {Echo("one")}));
  ASSERT_EQ(RunNode(node, {"PI", "EI", "EP"}), 5);
  EXPECT_TRUE(victim.Unchanged());
  EXPECT_TRUE(fs::is_symlink(out));
  EXPECT_TRUE(LoggedLink(ReadText(node.Path("Tovak.log")), out)) << ReadText(node.Path("Tovak.log"));
  EXPECT_EQ(PacketSubjects(WorkPacket30(node)), (std::map<std::string, int>{{"one", 1}})) << "it waits";
  EXPECT_EQ(SubjectCounts(node.AreaDir("TEST")), (std::map<std::string, int>{{"one", 1}}));
}

// A link at the work packet's name: the message leaves in a packet of its
// own, announced in the flow file; with a link at the flow file's name too,
// that packet waits in the outbound unannounced.
TEST(PlantedLinkTest, ALinkAtAWorkPacketNameSendsTheMessageInAPacketOfItsOwn) {
  for (const bool flow_link : {false, true}) {
    SCOPED_TRACE(flow_link ? "flow file a link too" : "work packet only");
    TestNode node;
    Prepare(node);
    Victim victim(node);
    fs::create_symlink(victim.path, WorkPacket30(node));
    const std::string flow = node.Path("outbound/00fa001e.flo");
    if (flow_link) fs::create_symlink(victim.path, flow);
    WriteBytes(node.Path("inbound/one.pkt"), PacketBytes(PktHeader{}, {Echo("one")}));
    ASSERT_EQ(RunNode(node, {"PI", "EI", "EP"}), 5);
    EXPECT_TRUE(victim.Unchanged());
    const std::string log = ReadText(node.Path("Tovak.log"));
    EXPECT_TRUE(LoggedLink(log, WorkPacket30(node))) << log;
    EXPECT_EQ(LoggedLink(log, flow), flow_link) << log;
    std::string own;
    for (const auto& entry : fs::directory_iterator(node.Path("outbound"))) {
      if (entry.path().extension() == ".PKT") own = entry.path().string();
    }
    ASSERT_FALSE(own.empty());
    EXPECT_EQ(PacketSubjects(own), (std::map<std::string, int>{{"one", 1}}));
    bool complete = false;
    ParsePacket(ReadBytes(own), &complete);
    EXPECT_TRUE(complete);
    if (!flow_link) {
      EXPECT_EQ(ReadText(flow), "#" + own + "\r\n");
    } else {
      EXPECT_TRUE(Contains(log, "Packet " + own + " waits unannounced")) << log;
    }
    EXPECT_EQ(PacketSubjects(node.Path("outbound/00fa001e.out")).count("one"), 0u);
    if (!flow_link) continue;
    // The links gone, a later run with no mail of its own announces the
    // waiting packet, once; after the mailer sent it (cut it to length 0 and
    // took its line away) it is not announced again.
    fs::remove(flow);
    fs::remove(WorkPacket30(node));
    for (int run = 1; run <= 2; ++run) {
      ASSERT_EQ(RunNode(node, {"PI", "EI", "EP"}), 0);
      EXPECT_EQ(ReadText(flow), "#" + own + "\r\n") << run;
    }
    EXPECT_EQ(PacketSubjects(own), (std::map<std::string, int>{{"one", 1}}));
    fs::resize_file(own, 0);
    fs::remove(flow);
    ASSERT_EQ(RunNode(node, {"PI", "EI", "EP"}), 0);
    EXPECT_FALSE(Exists(flow));
  }
}

// A link at the next message number, dangling or aimed at a file: the
// number is passed over, the message stored under the next one.
TEST(PlantedLinkTest, ALinkAtTheNextMessageNumberIsPassedOver) {
  for (const bool dangling : {true, false}) {
    SCOPED_TRACE(dangling ? "dangling" : "aimed at a file");
    TestNode node;
    Prepare(node);
    Victim victim(node);
    const std::string link = node.AreaDir("TEST") + "/2.msg";
    fs::create_symlink(dangling ? node.Path("gone") : victim.path, link);
    WriteBytes(node.Path("inbound/one.pkt"), PacketBytes(PktHeader{}, {Echo("one"), Echo("two")}));
    ASSERT_EQ(RunNode(node, {"PI", "EI", "EP"}), 5);
    // A second run over the same directory ends normally too.
    WriteBytes(node.Path("inbound/two.pkt"), PacketBytes(PktHeader{}, {Echo("three")}));
    ASSERT_EQ(RunNode(node, {"PI", "EI", "EP"}), 5);
    EXPECT_TRUE(victim.Unchanged());
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_FALSE(Exists(node.Path("gone")));
    // A link that the directory scan sees (one aimed at a file) only raises
    // the highest number; a dangling one is met when its number is taken.
    if (dangling) {
      EXPECT_TRUE(LoggedLink(ReadText(node.Path("Tovak.log")), link)) << ReadText(node.Path("Tovak.log"));
    }
    EXPECT_EQ(SubjectsBesideLinks(node.AreaDir("TEST")),
              (std::map<std::string, int>{{"one", 1}, {"two", 1}, {"three", 1}}));
  }
}

// Stored messages behind links: a local netmail, a local echo and an area's
// high-water mark, each a file outside the mail directories. None is read
// through its link: the netmail and the echo are not packed (they could never
// be marked sent), the area's real message goes out in spite of the linked
// mark; each link is logged once a run, though two phases read the netmail
// directory.
TEST(PlantedLinkTest, AStoredMessageThatIsALinkIsNotReadThrough) {
  TestNode node;
  node.WriteControl("LOGLEVEL 6\r\n");
  node.WriteAreas({"TEST 2:250/20", "MARKED 2:250/20"});
  StoredHeader netmail;
  netmail.subject = "linked netmail";
  netmail.orig_net = netmail.dest_net = kNet;
  netmail.orig_node = 10;
  netmail.dest_node = 20;
  netmail.attribute = kAttrBitLocal;
  const std::string victims = node.Path("victims/");
  fs::create_directories(victims);
  WriteBytes(victims + "netmail.msg", StoredMessageBytes(netmail, "Hello 20\r"));
  LocalEcho echo;
  echo.subject = "linked echo";
  WriteLocalEcho(victims, 2, echo);
  WriteMark(victims, 999);
  LocalEcho real;
  real.subject = "real echo";
  WriteLocalEcho(node.AreaDir("MARKED"), 2, real);
  const std::vector<std::pair<std::string, std::string>> links = {
      {node.Path("netmail/2.msg"), victims + "netmail.msg"},
      {node.AreaDir("TEST") + "/2.msg", victims + "2.msg"},
      {node.AreaDir("MARKED") + "/1.msg", victims + "1.msg"}};
  std::map<std::string, std::vector<uint8_t>> before;
  for (const auto& [link, target] : links) {
    fs::create_symlink(target, link);
    before[target] = ReadBytes(target);
  }

  size_t seen = 0;
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    // Only the area's real message is tossed mail, in the first run.
    EXPECT_EQ(RunNode(node, {"NI", "NE", "EE", "NP", "EP"}), run == 1 ? 5 : 0);
    const std::string log = ReadText(node.Path("Tovak.log")).substr(seen);
    seen += log.size();
    for (const auto& [link, target] : links) {
      // The second run's scan of TEST starts above the mark the first wrote.
      const int lines = run == 2 && link == links[1].first ? 0 : 1;
      EXPECT_EQ(LinkLines(log, link, "read"), lines) << link << "\n" << log;
      EXPECT_TRUE(fs::is_symlink(link));
      EXPECT_EQ(ReadBytes(target), before[target]) << target;
    }
  }
  std::map<std::string, int> packed;
  for (const ReadMessage& m : node.PackedFor(2, kNet, 20)) ++packed[m.subject];
  EXPECT_EQ(packed, (std::map<std::string, int>{{"real echo", 1}}));
}

}  // namespace
}  // namespace tovak::test
