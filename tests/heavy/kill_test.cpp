// Kills in every phase: one run tosses three packets, unpacks a zip bundle
// of two more and tosses them, exports local netmail and local echomail,
// packs the work packets into zip archives, sends them and cleans the
// signature store. It is killed with SIGKILL at operations spread over each
// of its phases, and at the start of every archiver and unarchiver (the run
// killed once the program has done its work, before it learns the outcome);
// after each kill the next run must complete. The mailer stand-in sends
// what the outbound announces between the runs, keeping away from a node
// while its busy flag is there, as a mailer does. Each trial fails on a
// message lost (never stored, or never sent to a downlink), damage to the
// signature store or to a packet, a signature missing from the store, and
// anything stored or sent twice apart from the one message in flight at
// the kill (its copies to each downlink, and its stored copy).
//
// TOVAK_KILL_POINTS changes the number of kill points in each phase ("all"
// for every operation: a long hunt); HEAVY_DEBUG shows the node of the
// first failing trial.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "tests/heavy/heavy_testing.h"
#include "tests/support/kill_points.h"
#include "tests/support/local_echo.h"
#include "tests/support/store_testing.h"

namespace tovak::test::heavy {
namespace {

constexpr int kPackets = 3, kBundled = 2, kPerPacket = 40, kLocal = 20, kNetmail = 200;
// Signatures of an area the areas file no longer names: the cleaning
// deletes them.
constexpr int kDropped = 1500;
constexpr int kTossed = (kPackets + kBundled) * kPerPacket;
// Netmail goes to this downlink.
constexpr int kNetmailNode = 40;
const std::vector<int> kDownlinks = {30, 40, 50};
// NS keeps the netmail directory from being gone through before the toss,
// so that the local netmail leaves in the netmail export.
const std::vector<std::string> kSwitches = {"PI", "PU", "EI", "EE", "EP", "NE", "NP", "NS", "PA", "C"};
// The exit code of a whole run: netmail and echomail handled.
constexpr int kWholeRunCode = 6;

// A local netmail message to 2:250/<kNetmailNode>, subject "n<i>"; every
// second one is kill-when-sent.
std::vector<uint8_t> LocalNetmail(int i) {
  LocalEcho m;
  m.to = "Sysop";
  m.subject = "n" + std::to_string(i);
  m.text = "Netmail " + std::to_string(i) + "\r";
  m.attribute = static_cast<uint16_t>(kAttrBitLocal | (i % 2 == 0 ? 1u << 7 : 0u));
  m.dest_node = kNetmailNode;
  m.orig_node = 10;
  m.orig_net = 250;
  m.dest_net = 250;
  return LocalEchoBytes(m);
}

// A signature store holding kDropped signatures of the area OLD, made once
// by tossing them, for every node to start from.
class DroppedAreaStore {
 public:
  DroppedAreaStore() {
    TestNode n;
    n.WriteControl("LOGLEVEL 6\r\n");
    n.WriteAreas({"OLD 2:250/20"});
    std::vector<PktMessage> old = EchoBatch(0, kDropped, 40, 7);
    for (PktMessage& m : old) {
      m.subject = "old" + m.subject;
      m.text.replace(0, 10, "AREA:OLD\r");
    }
    WriteBytes(n.Path("inbound/old.pkt"), PacketBytes(PktHeader{}, old));
    const int code = Tovak(n.dir.path(), {"PI", "EI"});
    ok_ = code == 0 || code == 5;
    if (ok_) fs::copy_file(n.Path("bbs/TK_Dups.Sig"), store_.path() + "/TK_Dups.Sig");
    ok_ = ok_ && CheckStoreFile(store_.path() + "/TK_Dups.Sig").entries.size() == kDropped;
  }
  bool ok() const { return ok_; }
  std::string path() const { return store_.path() + "/TK_Dups.Sig"; }

 private:
  TempDir store_;
  bool ok_ = false;
};

struct Node {
  TestNode node;
  TempDir sent;
  int serial = 0;

  explicit Node(const DroppedAreaStore& store) {
    fs::copy_file(store.path(), node.Path("bbs/TK_Dups.Sig"));
    fs::create_directories(node.Path("unpack"));
    node.WriteControl("LOGLEVEL 6\r\nARCCOMMAND zip -j -q %A %F\r\nUNARCPATH " + node.Path("unpack") +
                      "\r\nUNARCCOMMAND unzip -q %A\r\n");
    node.WriteAreas({"TEST 2:250/20 2:250/30 2:250/40 2:250/50", "LOCAL 2:250/30 2:250/40 2:250/50"});
    int first = 0;
    for (int p = 0; p < kPackets; ++p, first += kPerPacket) {
      WriteBytes(node.Path("inbound/0000000" + std::to_string(p) + ".pkt"),
                 PacketBytes(PktHeader{}, EchoBatch(first, kPerPacket, 600, static_cast<uint32_t>(p))));
    }
    // The bundle from 2:250/20: a zip archive of two packets.
    TempDir staging;
    std::vector<std::string> args = {"-q", "-j", node.Path("inbound/0000fff6.we0")};
    for (int p = 0; p < kBundled; ++p, first += kPerPacket) {
      const std::string name = "b000000" + std::to_string(p) + ".pkt";
      WriteBytes(staging / name,
                 PacketBytes(PktHeader{}, EchoBatch(first, kPerPacket, 600, static_cast<uint32_t>(100 + p))));
      args.push_back(staging / name);
    }
    RunResult zipped = RunIn(staging.path(), "/usr/bin/zip", args);
    EXPECT_EQ(zipped.exit_code, 0) << zipped.output;
    for (int i = 0; i < kLocal; ++i) {
      LocalEcho m;
      m.subject = "l" + std::to_string(i);
      m.text = "Local message " + std::to_string(i) + "\r";
      WriteLocalEcho(node.AreaDir("LOCAL"), i + 2, m);
    }
    for (int i = 0; i < kNetmail; ++i) {
      WriteBytes(node.Path("netmail/" + std::to_string(i + 2) + ".msg"), LocalNetmail(i));
    }
  }
  std::string Root() const { return node.dir.path(); }
  // The runs' output goes to run.out in the node.
  StartOptions Output() const {
    StartOptions options;
    options.output = node.Path("run.out");
    options.append = true;
    return options;
  }
};

// The phases of a run in their order, each known by the first log line it
// writes.
const std::vector<std::pair<std::string, std::string>> kPhases = {
    {"begin Run", "start"},
    {"Examining Net File Path for remaining packets", "toss"},
    {"Extracting ", "unpack"},
    {"NetMsg: ", "netmail export"},
    {"Exporting Echo Mail", "echomail export"},
    {"Adding ", "packing"},
    {"Cleaning Signatures", "signature cleaning"},
};

struct Totals {
  int trials = 0, kills = 0, lost = 0, doubled_stored = 0, doubled_sent = 0, damage = 0;
  int missing_signatures = 0, extra_doubles = 0, leftovers = 0, duplicates = 0;
  std::map<std::string, int> kills_in;
};

// Checks one finished node (after `kills` kills) and counts it into the
// tally: nothing lost, nothing damaged, every signature in the store, and
// at most `may_double` messages (one per kill when not given) stored or
// sent twice, none more than once per kill.
void CountNode(Node& n, int kills, Totals& t, int may_double = -1) {
  // After a kill no packet is read twice; after a power cut the messages
  // since the last sync may be, and then find their signatures (up to
  // may_double of them).
  const int may_be_duplicates = may_double < 0 ? 0 : may_double;
  if (may_double < 0) may_double = kills;
  std::map<std::string, int> doubled;  // subject -> extra copies, stored or sent
  std::map<std::string, int> stored = StoredCounts(n.node.AreaDir("TEST"));
  int never_stored = 0;
  for (int i = 0; i < kTossed; ++i) {
    const std::string subject = "m" + std::to_string(i);
    const int c = stored[subject];
    never_stored += c == 0;
    if (c > 1) {
      doubled[subject] += c - 1;
      t.doubled_stored += c - 1;
    }
    EXPECT_LE(c, 1 + kills) << subject << " stored " << c << " times";
  }
  EXPECT_EQ(never_stored, 0) << "messages never stored";
  t.lost += never_stored;
  for (int i = 0; i < kLocal; ++i) {
    StoredMessage m = ReadStored(MsgPath(n.node.AreaDir("LOCAL"), i + 2));
    EXPECT_NE(m.attribute & kAttrBitSent, 0) << "l" << i << " not marked sent";
  }
  for (int i = 0; i < kNetmail; ++i) {
    const std::string path = MsgPath(n.node.Path("netmail"), i + 2);
    if (i % 2 == 0) {
      EXPECT_FALSE(Exists(path)) << "kill-when-sent n" << i << " still there";
    } else {
      EXPECT_NE(ReadStored(path).attribute & kAttrBitSent, 0) << "n" << i << " not marked sent";
    }
  }

  CheckedStore store = CheckStoreFile(n.node.Path("bbs/TK_Dups.Sig"));
  EXPECT_TRUE(store.ok) << store.error;
  t.damage += !store.ok;
  // One signature per echo message: one the store lacks lets that message
  // in again later as new mail.
  const int signatures = static_cast<int>(store.entries.size());
  EXPECT_EQ(signatures, kTossed + kLocal) << "signatures in the store";
  if (signatures < kTossed + kLocal) t.missing_signatures += kTossed + kLocal - signatures;

  Received got = ReadSent(n.sent.path());
  EXPECT_EQ(got.broken, 0) << (got.broken_names.empty() ? "" : got.broken_names[0]);
  t.damage += got.broken;
  for (int downlink : kDownlinks) {
    SCOPED_TRACE("downlink 250/" + std::to_string(downlink));
    const std::map<std::string, int>& copies = got.For(250, downlink);
    int missing = 0;
    std::string missing_names;
    auto check = [&](const std::string& subject) {
      auto it = copies.find(subject);
      const int c = it == copies.end() ? 0 : it->second;
      if (c == 0 && ++missing <= 5) missing_names += " " + subject;
      if (c > 1) {
        doubled[subject] += c - 1;
        t.doubled_sent += c - 1;
      }
      EXPECT_LE(c, 1 + kills) << subject << " sent " << c << " times";
    };
    for (int i = 0; i < kTossed; ++i) check("m" + std::to_string(i));
    for (int i = 0; i < kLocal; ++i) check("l" + std::to_string(i));
    if (downlink == kNetmailNode) {
      for (int i = 0; i < kNetmail; ++i) check("n" + std::to_string(i));
    }
    EXPECT_EQ(missing, 0) << "never sent:" << missing_names;
    t.lost += missing;
  }
  // Only the message in flight at a kill may go twice.
  if (static_cast<int>(doubled.size()) > may_double) {
    std::string names;
    for (const auto& [subject, extra] : doubled) names += " " + subject + "(+" + std::to_string(extra) + ")";
    ADD_FAILURE() << doubled.size() << " messages stored or sent twice after " << kills
                  << " kill(s):" << names;
    t.extra_doubles += static_cast<int>(doubled.size()) - may_double;
  }

  // No message was read twice: the duplicates directory stays empty (a
  // packet tossed again would fill it with its echomail, and its netmail
  // would be stored or sent twice).
  const std::map<std::string, int> dups = StoredCounts(n.node.Path("dups"));
  EXPECT_LE(static_cast<int>(dups.size()), may_be_duplicates)
      << dups.size() << " messages taken for duplicates, " << (dups.empty() ? "" : dups.begin()->first)
      << " among them";
  t.duplicates += static_cast<int>(dups.size());

  // Nothing is left for a later run, no busy flag holds a node back, and
  // the outbound holds nothing the mailer was not told about.
  for (const char* dir : {"inbound", "unpack", "work"}) {
    EXPECT_TRUE(ListDir(n.node.Path(dir)).empty()) << dir << " not empty";
  }
  for (const std::string& name : ListDir(n.node.Path("outbound"))) {
    ADD_FAILURE() << "left in the outbound: " << name;
    ++t.leftovers;
  }
}

// The phase of each operation of a traced run (an index into kPhases): the
// last phase whose first log line was written before the operation, found
// from the bytes written to the log up to it. Empty when a phase never
// showed in the log.
std::vector<size_t> PhasesOf(const TracedRun& run, const std::string& log) {
  std::vector<size_t> starts;  // where each phase's line begins in the log
  for (const auto& [mark, name] : kPhases) {
    const size_t at = log.find(mark);
    if (at == std::string::npos) return {};
    starts.push_back(at);
  }
  std::vector<size_t> phases;
  int64_t logged = 0;
  for (const CountedOperation& op : run.operations) {
    size_t phase = 0;
    for (size_t p = 0; p < starts.size(); ++p) {
      if (static_cast<int64_t>(starts[p]) < logged) phase = p;
    }
    phases.push_back(phase);
    if (op.kind == "write" && op.path.size() >= 9 && op.path.substr(op.path.size() - 9) == "Tovak.log")
      logged += op.bytes;
  }
  return phases;
}

TEST(KillTest, KilledAnywhereInARunLosesNothing) {
  TOVAK_SKIP_WITHOUT("zip", "unzip");
  const DroppedAreaStore store;
  ASSERT_TRUE(store.ok());
  // The operations of a whole run and the phase of each, to spread the
  // kills over all of them; and the check that an unkilled run gets it
  // all right.
  TracedRun whole;
  std::vector<size_t> phase_of;
  {
    Node n(store);
    whole = TraceTovak(n.Root(), kSwitches, n.Output());
    ASSERT_EQ(whole.exit_code, kWholeRunCode) << ReadText(n.node.Path("Tovak.log"));
    phase_of = PhasesOf(whole, ReadText(n.node.Path("Tovak.log")));
    ASSERT_FALSE(phase_of.empty()) << "a phase is missing from the log\n"
                                   << ReadText(n.node.Path("Tovak.log"));
    MailerSends(n.node.Path("outbound"), n.sent.path(), n.serial);
    Totals clean;
    CountNode(n, 0, clean);
    ASSERT_FALSE(HasFailure()) << ReadText(n.node.Path("Tovak.log"));
  }
  // Six points in each phase, and every start of the archiver or the
  // unarchiver.
  std::set<int64_t> chosen;
  for (size_t phase = 0; phase < kPhases.size(); ++phase) {
    const std::vector<int64_t> in_phase = whole.Where(
        [&](const CountedOperation& op) { return phase_of[static_cast<size_t>(op.number - 1)] == phase; });
    for (int64_t point : SpreadOver(in_phase, 6)) chosen.insert(point);
  }
  std::vector<int64_t> programs = whole.Where([](const CountedOperation& op) { return op.kind == "start"; });
  EXPECT_GE(programs.size(), 2u) << "the run unpacks and packs";
  chosen.insert(programs.begin(), programs.end());
  const std::vector<int64_t> points(chosen.begin(), chosen.end());
  Totals t;
  for (int64_t point : points) {
    const CountedOperation& op = whole.operations[static_cast<size_t>(point - 1)];
    const std::string& phase = kPhases[phase_of[static_cast<size_t>(point - 1)]].second;
    SCOPED_TRACE("killed at operation " + std::to_string(point) + " of " + std::to_string(whole.total()) +
                 " (" + phase + ": " + op.kind + " " + op.path + ")");
    Node n(store);
    ++t.trials;
    // The mailer may send what the killed run announced.
    const KillTrial trial = KillAndRerun(
        n.Root(), kSwitches, point, [&] { MailerSends(n.node.Path("outbound"), n.sent.path(), n.serial); },
        n.Output());
    MailerSends(n.node.Path("outbound"), n.sent.path(), n.serial);
    ASSERT_EQ(trial.killed, 128 + SIGKILL);
    ++t.kills;
    ++t.kills_in[phase];
    // 0, or what was left of the mail: netmail (4), echomail (5), both (6).
    ASSERT_TRUE(trial.again == 0 || (trial.again >= 4 && trial.again <= 6))
        << trial.again << "\n"
        << ReadText(n.node.Path("Tovak.log"));
    CountNode(n, 1, t);
    if (getenv("HEAVY_DEBUG") && HasFailure()) {
      std::system(("cd " + n.Root() + " && ls -l outbound work unpack " + n.sent.path() +
                   "; grep -n \"begin Run\\|Returning\\|Adding\\| to  \\|Sending\\|Copying\\|interrupted\\|"
                   "journal\\|Journal\\|busy\" Tovak.log | tail -60")
                      .c_str());
      return;
    }
  }
  std::string phases;
  for (const auto& [phase, count] : t.kills_in) phases += " " + phase + " " + std::to_string(count) + ",";
  std::cout << "kill test (" << whole.total() << " operations): " << t.trials << " trials (" << phases
            << " ), " << t.lost << " lost, " << t.damage << " damaged, " << t.missing_signatures
            << " signatures missing, " << t.doubled_stored << " stored twice, " << t.doubled_sent
            << " copies sent twice, " << t.extra_doubles << " messages doubled beyond the one in flight, "
            << t.leftovers << " files left in the outbound, " << t.duplicates << " taken for duplicates"
            << std::endl;
  ReportKillPoints("KillTest.KilledAnywhereInARunLosesNothing", points.size(), whole.total());
}

// Kills at fixed points of the packing, made by the archiving program
// itself: it ends the run with SIGKILL and then ends too. Between the killed
// run and the next the mailer sends what it may; after the next run every
// message has reached every downlink once, the outbound holds nothing but
// what was sent, and the next run said what it found.
TEST(KillTest, KilledAtFixedPointsOfThePacking) {
  TOVAK_SKIP_WITHOUT("zip", "unzip");
  const std::string zip_then_die = "zip -j -q \"$1\" \"$2\" || exit 9\nkill -9 $PPID\n";
  struct Case {
    const char* name;
    std::string archiver;  // shell script body, called with the archive and the packet
    bool listed_first;     // an archive the mailer was told of (and did not send yet) gets the packet
    const char* line;      // said by the next run
  };
  const Case kCases[] = {
      {"killed while the archiver writes its temporary file beside the archive",
       ": > \"$(dirname \"$1\")/ziTEMP01\"\nkill -9 $PPID\n", false, "Archiver's scratch directory "},
      {"killed once a new archive holds the packet, before it is announced", zip_then_die, false,
       "Packet left by an interrupted run is in "},
      {"killed once an announced archive holds the packet", zip_then_die, true,
       "Packet left by an interrupted run is in "},
  };
  const std::vector<std::string> switches = {"PI", "EI", "EP", "PA"};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const bool failed_before = HasFailure();
    TestNode node;
    TempDir sent;
    int serial = 0;
    const std::string control = "LOGLEVEL 6\r\n";
    node.WriteAreas({"TEST 2:250/20 2:250/30 2:250/40"});
    const std::string script = node.Path("die.sh");
    WriteText(script, "#!/bin/sh\n" + c.archiver);
    chmod(script.c_str(), 0755);
    int first = 0;
    if (c.listed_first) {
      node.WriteControl(control + "ARCCOMMAND zip -j -q %A %F\r\n");
      WriteBytes(node.Path("inbound/00000001.pkt"), PacketBytes(PktHeader{}, EchoBatch(0, 20, 300, 1)));
      ASSERT_EQ(Tovak(node.dir.path(), switches), 5);
      first = 20;
    }
    WriteBytes(node.Path("inbound/00000002.pkt"), PacketBytes(PktHeader{}, EchoBatch(first, 20, 300, 2)));
    node.WriteControl(control + "ARCCOMMAND " + script + " %A %F\r\n");
    ASSERT_EQ(Tovak(node.dir.path(), switches), 128 + SIGKILL) << ReadText(node.Path("Tovak.log"));
    MailerSends(node.Path("outbound"), sent.path(), serial);
    node.WriteControl(control + "ARCCOMMAND zip -j -q %A %F\r\n");
    const size_t log_before = ReadText(node.Path("Tovak.log")).size();
    const int again = Tovak(node.dir.path(), switches);
    ASSERT_TRUE(again == 0 || again == 5) << again << ReadText(node.Path("Tovak.log"));
    MailerSends(node.Path("outbound"), sent.path(), serial);

    const std::string log = ReadText(node.Path("Tovak.log")).substr(log_before);
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    Received got = ReadSent(sent.path());
    EXPECT_EQ(got.broken, 0);
    for (int downlink : {30, 40}) {
      const std::map<std::string, int>& copies = got.For(250, downlink);
      for (int i = 0; i < first + 20; ++i) {
        auto it = copies.find("m" + std::to_string(i));
        EXPECT_EQ(it == copies.end() ? 0 : it->second, 1) << "m" << i << " to 250/" << downlink;
      }
    }
    EXPECT_EQ(ListDir(node.Path("outbound")), std::vector<std::string>{}) << log;
    EXPECT_EQ(ListDir(node.Path("work")), std::vector<std::string>{});
    if (HasFailure() && !failed_before) {
      std::cout << "the node's log:\n" << ReadText(node.Path("Tovak.log")) << "sent:";
      for (const std::string& name : ListDir(sent.path())) std::cout << " " << name;
      std::cout << std::endl;
    }
  }
}

// Power cuts and kernel crashes in every phase of the same run, made by the
// crash simulator (platform/crashsim.h): the disk is put back to what the
// last sync made durable (mode 1), or to that and a random part of what
// came after it (mode 2: each file's writes in order up to a random one,
// the directory changes likewise, apart from the data), at every operation
// that matters to durability in turn: each sync, the operation just before
// it, each deletion, rename and cut, and the end of the run. After each
// crash the next run must complete, losing nothing, leaving no message file
// empty or cut, no packet cut inside a message, no flow file naming a
// missing file, and a sound store; what was tossed since the last sync may
// be stored or sent twice (at most one packet's messages).
struct CrashCounts {
  int trials = 0, lost = 0, damaged = 0, doubled = 0, cut_files = 0;
};

// Message files shorter than a message header, and flow-file lines naming a
// file that is not there.
int DamagedFiles(Node& n) {
  int damaged = 0;
  for (const std::string& dir : {n.node.AreaDir("TEST"), n.node.AreaDir("LOCAL"), n.node.Path("netmail")}) {
    for (const std::string& name : ListDir(dir)) {
      const std::string path = dir + "/" + name;
      if (fs::is_regular_file(path) && fs::file_size(path) < 190 && name.find(".cut") == std::string::npos) {
        ADD_FAILURE() << "message file cut: " << path << " (" << fs::file_size(path) << " bytes)";
        ++damaged;
      }
    }
  }
  for (const std::string& name : ListDir(n.node.Path("outbound"))) {
    const std::string ext = name.size() > 4 ? name.substr(name.size() - 4) : "";
    if (ext != ".flo" && ext != ".clo" && ext != ".hlo") continue;
    std::string text = ReadText(n.node.Path("outbound/" + name)), line;
    text += "\n";
    for (char c : text) {
      if (c != '\n' && c != '\r') {
        line += c;
        continue;
      }
      if (!line.empty() && (line[0] == '#' || line[0] == '^' || line[0] == '~')) line.erase(0, 1);
      if (!line.empty() && !fs::exists(line)) {
        ADD_FAILURE() << name << " names a missing file: " << line;
        ++damaged;
      }
      line.clear();
    }
  }
  return damaged;
}

void CrashEverywhere(const std::vector<std::string>& switches, const std::string& extra_control, int mode,
                     int points_wanted, CrashCounts& c, const std::string& label) {
  const DroppedAreaStore store;
  ASSERT_TRUE(store.ok());
  TracedRun whole;
  {
    Node n(store);
    if (!extra_control.empty()) std::ofstream(n.node.Path("TOVAK.CTL"), std::ios::app) << extra_control;
    whole = TraceTovak(n.Root(), switches, n.Output());
    ASSERT_EQ(whole.exit_code, kWholeRunCode) << ReadText(n.node.Path("Tovak.log"));
  }
  // The operations that matter to durability: each sync and the one just
  // before it, each deletion, rename and cut, and the one just after it
  // (made, and whatever it relied on still unsynced if a sync is missing).
  std::vector<int64_t> relevant;
  for (const CountedOperation& op : whole.operations) {
    if (op.kind == "sync") {
      if (op.number > 1) relevant.push_back(op.number - 1);
      relevant.push_back(op.number);
    } else if (op.kind == "delete" || op.kind == "rename" || op.kind == "truncate") {
      relevant.push_back(op.number);
      if (op.number < whole.total()) relevant.push_back(op.number + 1);
    }
  }
  std::sort(relevant.begin(), relevant.end());
  relevant.erase(std::unique(relevant.begin(), relevant.end()), relevant.end());
  std::vector<int64_t> points = SpreadOver(relevant, points_wanted);
  // Always just after each tossed packet is erased: whatever was tossed
  // from it must be durable by then.
  for (const CountedOperation& op : whole.operations) {
    if (op.kind == "delete" && op.path.ends_with(".pkt") && op.number < whole.total() &&
        std::find(points.begin(), points.end(), op.number + 1) == points.end())
      points.push_back(op.number + 1);
  }
  points.push_back(0);  // right after the run ended
  for (int64_t point : points) {
    const std::string where = point == 0
                                  ? std::string("the end of the run")
                                  : std::to_string(point) + " of " + std::to_string(whole.total()) + " (" +
                                        whole.operations[static_cast<size_t>(point - 1)].kind + " " +
                                        whole.operations[static_cast<size_t>(point - 1)].path + ")";
    SCOPED_TRACE(label + ": crash in mode " + std::to_string(mode) + " at " + where);
    Node n(store);
    if (!extra_control.empty()) std::ofstream(n.node.Path("TOVAK.CTL"), std::ios::app) << extra_control;
    const std::string stash = n.node.Path("crash-stash");
    fs::create_directories(stash);
    ++c.trials;
    const KillTrial trial = CrashAndRerun(
        n.Root(), switches, point, mode, static_cast<uint64_t>(point) * 7919 + 1, stash,
        [&] {
          fs::remove_all(stash);
          MailerSends(n.node.Path("outbound"), n.sent.path(), n.serial);
        },
        n.Output());
    EXPECT_EQ(trial.killed, 137);
    const bool ended_well = trial.again == 0 || (trial.again >= 4 && trial.again <= 6);
    EXPECT_TRUE(ended_well) << trial.again << "\n" << ReadText(n.node.Path("Tovak.log"));
    c.damaged += !ended_well;
    c.damaged += DamagedFiles(n);
    for (const std::string& dir : {n.node.AreaDir("TEST"), n.node.Path("netmail")}) {
      for (const std::string& name : ListDir(dir)) c.cut_files += name.find(".cut") != std::string::npos;
    }
    MailerSends(n.node.Path("outbound"), n.sent.path(), n.serial);
    Totals t;
    CountNode(n, 1, t, kPerPacket);
    c.lost += t.lost + t.missing_signatures;
    c.damaged += t.damage;
    c.doubled += t.doubled_stored + t.doubled_sent + t.duplicates;
  }
  ReportKillPoints("CrashTest (" + label + ", mode " + std::to_string(mode) + ")", points.size(),
                   whole.total());
}

// Also with MAXPKT 1: the downlinks' work packets pass it together again
// and again while the packets are tossed, and are sent together.
TEST(CrashTest, APowerCutAnywhereInARunLosesNothing) {
  TOVAK_SKIP_WITHOUT("zip", "unzip");
  for (const char* control : {"", "MAXPKT 1\r\n"}) {
    for (int mode : {1, 2}) {
      CrashCounts c;
      const std::string label = *control == '\0' ? "durable" : "durable, MAXPKT 1";
      CrashEverywhere(kSwitches, control, mode, 40, c, label);
      std::cout << "crash test (" << label << "), mode " << mode << ": " << c.trials << " crashes, " << c.lost
                << " lost, " << c.damaged << " damaged, " << c.doubled
                << " copies stored, sent or taken for duplicates twice, " << c.cut_files
                << " cut message files set aside" << std::endl;
      EXPECT_EQ(c.lost, 0);
      EXPECT_EQ(c.damaged, 0);
    }
  }
}

// The simulator can fail a run: without the syncs (NOSYNC), crashes that
// keep a random part of the run's work (deletions of tossed packets and
// sent messages kept, the data they relied on lost) lose mail.
TEST(CrashTest, WithoutTheSyncsAPowerCutLosesMail) {
  TOVAK_SKIP_WITHOUT("zip", "unzip");
  CrashCounts c;
  // The failures inside are what this test looks for: they are counted,
  // not reported.
  testing::TestPartResultArray results;
  {
    testing::ScopedFakeTestPartResultReporter reporter(
        testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    CrashEverywhere(kSwitches, "NOSYNC\r\n", 2, 20, c, "NOSYNC");
  }
  std::cout << "crash test without syncs: " << c.trials << " crashes, " << c.lost << " lost, " << c.damaged
            << " damaged" << std::endl;
  EXPECT_GT(c.lost + c.damaged, 0) << "the simulator lost nothing without the syncs";
}

}  // namespace
}  // namespace tovak::test::heavy
