// Tests of unpacking inbound mail archives, with whole runs on a node built
// in a temporary directory and the real unarchivers (unzip, arj, lha) or
// small scripts standing in for a failing one: the order of day names on a
// fixed clock, each archive's packets tossed before the next archive, the
// three outcomes of the unarchiver, hostile archives that try to write
// outside their place or over waiting packets, damaged archives and archives
// without packets, a scratch directory left by a killed run, and one run of
// the real binary on today's archive.
#include "import/unpack.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/text.h"
#include "node/diskguard.h"
#include "node/log.h"
#include "platform/clock.h"
#include "platform/path.h"
#include "platform/test_hooks.h"
#include "run/driver.h"
#include "tests/support/archive_testing.h"
#include "tests/support/clock_testing.h"
#include "tests/support/kill_points.h"
#include "tests/support/test_util.h"
#include "tests/support/toss_node.h"

namespace tovak::test {
namespace {

namespace fs = std::filesystem;

PktMessage Echo(const std::string& subject) {
  PktMessage m;
  m.subject = subject;
  m.text = EchoText("TEST", "Body of " + subject, "250/20 10", "250/20");
  return m;
}

std::string PacketOf(const std::string& subject) {
  std::vector<uint8_t> b = PacketBytes(PktHeader{}, {Echo(subject)});
  return std::string(b.begin(), b.end());
}

// An archive's name for today by the real clock (runs of the real binary).
std::string TodaysArchive() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  const char* kDays[] = {"su", "mo", "tu", "we", "th", "fr", "sa"};
  return std::string("0000fffe.") + kDays[parts.tm_wday] + "0";
}

// Wednesday 9 December 2026, 10:00:00.
platform::LocalTime Wednesday() { return test::ClockAt(2026, 12, 9, 10); }

class UnpackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(node_.Path("unpack"));
    ResetRunState();
    g_console_capture = &console_;
  }
  void TearDown() override {
    g_console_capture = nullptr;
    ResetRunState();
  }
  void Control(const std::string& unarc_command, const std::string& extra = "") {
    node_.WriteControl("LOGLEVEL 6\r\nUNARCPATH " + node_.Path("unpack") + "\r\nUNARCCOMMAND " +
                       unarc_command + "\r\n" + extra);
    node_.WriteAreas({"TEST"});
  }
  int Run(const std::vector<std::string>& args = {"PU", "EI"}) {
    console_.clear();
    ScopedChdir here(node_.dir.path());
    return RunTovak(args);
  }
  // A zip archive made by the real zip program from packets named as given.
  void Zip(const std::string& archive, const std::vector<std::pair<std::string, std::string>>& files) {
    TempDir staging;
    std::vector<std::string> args = {"-q", "-j", archive};
    for (const auto& [name, bytes] : files) {
      WriteText(staging / name, bytes);
      args.push_back(staging / name);
    }
    RunResult r = RunIn(staging.path(), "/usr/bin/zip", args);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    ASSERT_TRUE(Exists(archive)) << archive;
  }
  // Subjects of the messages stored in TEST, in message-number order.
  std::vector<std::string> Stored() const {
    std::vector<std::string> subjects;
    for (int n : MsgNumbers(node_.AreaDir("TEST"))) {
      if (n == 1) continue;  // the high-water mark
      subjects.push_back(ReadStored(MsgPath(node_.AreaDir("TEST"), n)).subject);
    }
    return subjects;
  }
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    std::string text = ReadText(node_.Path("Tovak.log"));
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find("\r\n", start);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(start, end - start).substr(std::min<size_t>(23, end - start)));
      start = end + 2;
    }
    return lines;
  }
  size_t LogIndex(const std::string& line) const {
    std::vector<std::string> lines = LogLines();
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i] == line) return i;
    }
    ADD_FAILURE() << "not logged: " << line;
    return lines.size();
  }
  std::string Script(const std::string& name, const std::string& body) {
    std::string path = node_.Path(name);
    WriteText(path, "#!/bin/sh\n" + body + "\n");
    chmod(path.c_str(), 0755);
    return path;
  }
  std::string Inbound(const std::string& name) const { return node_.Path("inbound/" + name); }

  FixedClock clock_{Wednesday()};
  InjectedFaults faults_;
  TestNode node_;
  std::string console_;
};

TEST_F(UnpackTest, OnAWednesdayTheOldestDayComesFirstAndEachArchiveIsTossedBeforeTheNext) {
  TOVAK_SKIP_WITHOUT("zip", "unzip");
  Control("unzip %a");  // the placeholder in either case
  // One archive per day name, named in either case; the packets inside are
  // named so that tossing them all at the end, in name order, would store
  // them the other way round.
  const std::vector<std::pair<std::string, std::string>> archives = {
      {"0000fffe.th0", "g7.pkt"}, {"0000FFFE.FR1", "f6.pkt"}, {"0000fffe.Sa0", "e5.pkt"},
      {"0000fffe.su0", "d4.pkt"}, {"0000fffe.mo3", "c3.pkt"}, {"0000FFFE.TU0", "b2.pkt"},
      {"0000fffe.we0", "a1.pkt"}};
  for (const auto& [archive, packet] : archives) Zip(Inbound(archive), {{packet, PacketOf(archive)}});
  for (const char* other : {"0000fffe.mo", "0000fffe.mo12", "readme.txt", "0000fffe.xx0"})
    WriteText(Inbound(other), "not an archive");

  EXPECT_EQ(Run(), 5);
  std::vector<std::string> subjects;
  for (const auto& archive : archives) subjects.push_back(archive.first);
  EXPECT_EQ(Stored(), subjects);
  size_t previous = LogIndex("Examining Net File Path for archived mail packets");
  for (const auto& [archive, packet] : archives) {
    SCOPED_TRACE(archive);
    EXPECT_FALSE(Exists(Inbound(archive)));
    const size_t extracting = LogIndex("Extracting " + Inbound(archive));
    const size_t tossed = LogIndex("Processing: " + node_.Path("unpack/") + packet);
    EXPECT_LT(previous, extracting);
    EXPECT_LT(extracting, tossed);
    previous = tossed;
  }
  for (const char* other : {"0000fffe.mo", "0000fffe.mo12", "readme.txt", "0000fffe.xx0"})
    EXPECT_TRUE(Exists(Inbound(other))) << other;
  EXPECT_EQ(ListDir(node_.Path("unpack")), std::vector<std::string>{});
  EXPECT_FALSE(Contains(console_, "Express Mail"));
}

TEST_F(UnpackTest, TheExpressMailDirectoryComesSecond) {
  TOVAK_SKIP_WITHOUT("zip", "unzip");
  fs::create_directories(node_.Path("express"));
  Control("unzip %A", "EXPRESSMAIL " + node_.Path("express") + "\r\n");
  Zip(node_.Path("express/0000fffe.we0"), {{"x.pkt", PacketOf("express")}});
  Zip(Inbound("0000fffe.th0"), {{"y.pkt", PacketOf("net file")}});
  EXPECT_EQ(Run(), 5);
  EXPECT_EQ(Stored(), (std::vector<std::string>{"net file", "express"}));
  EXPECT_LT(LogIndex("Examining Net File Path for archived mail packets"),
            LogIndex("Examining Express Mail Path for archived mail packets"));
}

TEST_F(UnpackTest, ArjAndLhaArchives) {
  struct Case {
    const char* program;
    const char* command;
  };
  const Case kCases[] = {{"arj", "arj e -y %A"}, {"lha", "lha ef %A"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.program);
    if (!OnPath(c.program)) continue;  // skipped below
    const std::string first = std::string(c.program) + " first", second = std::string(c.program) + " second";
    const std::string archive = Inbound("0000fffe.we1");
    if (std::string(c.program) == "arj") {
      TempDir staging;
      WriteText(staging / "one.pkt", PacketOf(first));
      WriteText(staging / "two.pkt", PacketOf(second));
      RunResult made = RunIn(staging.path(), "/usr/bin/arj", {"a", archive, "one.pkt", "two.pkt"});
      ASSERT_EQ(made.exit_code, 0) << made.output;
    } else {
      WriteText(archive, LzhBytes({{"one.pkt", PacketOf(first)}, {"TWO.PKT", PacketOf(second)}}));
    }
    Control(c.command);
    const size_t before = Stored().size();
    EXPECT_EQ(Run(), 5) << console_;
    const std::vector<std::string> stored = Stored();
    ASSERT_EQ(stored.size(), before + 2);
    EXPECT_EQ(std::vector<std::string>(stored.end() - 2, stored.end()),
              (std::vector<std::string>{first, second}));
    EXPECT_FALSE(Exists(archive));
  }
  TOVAK_SKIP_WITHOUT("arj", "lha");
}

TEST_F(UnpackTest, AFailingUnarchiverLosesOnlyWhatItMade) {
  // It leaves a packet in its directory and fails with exit code 3.
  const std::string unarc = Script("unarc.sh", "cp \"$1\" ./made.pkt\nexit 3");
  Control(unarc + " %A");
  WriteText(node_.Path("unpack/waiting.pkt"), PacketOf("waiting"));
  const std::string archive_bytes = PacketOf("in the archive");
  WriteText(Inbound("0000fffe.we0"), archive_bytes);

  // The archive is set aside for the sysop (said at level 1); the exit code
  // still tells the batch file that echomail was tossed.
  EXPECT_EQ(Run(), 5);
  EXPECT_EQ(Stored(), std::vector<std::string>{"waiting"});
  EXPECT_FALSE(Exists(Inbound("0000fffe.we0")));
  EXPECT_EQ(ReadText(Inbound("BadArc.000")), archive_bytes);
  const size_t errorlevel = LogIndex("Archiving utility reports errorlevel 3");
  const size_t renamed =
      LogIndex(Inbound("0000fffe.we0") + " Renamed - " + node_.Path("inbound/") + "BadArc.000");
  const size_t said = LogIndex("Mail archive " + Inbound("0000fffe.we0") + " set aside as " +
                               node_.Path("inbound/") + "BadArc.000: damaged (errorlevel 3)");
  const size_t deleted =
      LogIndex("All Pkts extracted from " + Inbound("0000fffe.we0") + " have been deleted");
  EXPECT_LT(errorlevel, renamed);
  EXPECT_LT(renamed, said);
  EXPECT_LT(said, deleted);
  EXPECT_TRUE(Contains(console_, "Mail archive " + Inbound("0000fffe.we0") + " set aside")) << console_;
  EXPECT_EQ(ListDir(node_.Path("unpack")), std::vector<std::string>{});
  for (const std::string& name : ListDir(node_.Path("inbound")))
    EXPECT_NE(name.rfind("BadPkt", 0), 0u) << name;
}

// What the unarchiver's end says decides what becomes of the archive. Each
// archive here is a packet itself, which the stand-in unarchiver copies
// into place; a second run with a sound unarchiver shows that an archive
// left in place loses nothing and is tossed once.
TEST_F(UnpackTest, AnArchiveIsSetAsideOnlyWhenItIsBroken) {
  struct Case {
    const char* name;
    std::string body;  // the stand-in unarchiver; $1 is the archive
    int exit_code;
    bool tossed;            // its packet tossed in the first run
    bool stays;             // left in place for the next run
    const char* set_aside;  // why it is set aside, or nullptr
    const char* logged;
  };
  const Case kCases[] = {
      {"a warning, packets only", "cp \"$1\" a.pkt\nexit 1", 5, true, false, nullptr,
       "Errorlevel 1 is a warning - the packets of "},
      {"a warning, and more than packets", "cp \"$1\" a.pkt\nmkdir a.dir\nexit 1", 5, true, false,
       "the unarchiver warned and left more than packets; its 1 packet(s) were tossed: look at it, but do "
       "not "
       "toss it again",
       "Archiving utility reports errorlevel 1"},
      {"a warning, no packet", "echo x >readme.txt\nexit 1", 0, false, false,
       "no packet in it (errorlevel 1)", "Archiving utility reports errorlevel 1"},
      {"damaged", "cp \"$1\" a.pkt\nexit 2", 0, false, false, "damaged (errorlevel 2)",
       "All Pkts extracted from "},
      {"killed from outside", "cp \"$1\" a.pkt\nkill -KILL $$", 0, false, true, nullptr,
       "Unarchiving utility ended by signal 9 - "},
      // A break reaches the whole process group: the unarchiver ends too
      // (unzip with 80) after the run was asked to stop.
      {"a break", "cp \"$1\" a.pkt\nkill -TERM $PPID\nexit 80", 255, false, true, nullptr, "Unpacking of "},
  };
  const std::string good = Script("good.sh", "cp \"$1\" a.pkt");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const std::string& name : ListDir(node_.Path("inbound"))) fs::remove(Inbound(name));
    for (const std::string& name : ListDir(node_.AreaDir("TEST")))
      fs::remove(node_.AreaDir("TEST") + "/" + name);
    const std::string bytes = PacketOf(c.name);
    WriteText(Inbound("0000fffe.we0"), bytes);
    Control(Script("unarc.sh", c.body) + " %A");
    EXPECT_EQ(Run(), c.exit_code) << console_;
    EXPECT_EQ(Stored(), c.tossed ? std::vector<std::string>{c.name} : std::vector<std::string>{});
    EXPECT_EQ(Exists(Inbound("0000fffe.we0")), c.stays);
    EXPECT_TRUE(Contains(ReadText(node_.Path("Tovak.log")), c.logged));
    if (c.set_aside != nullptr) {
      EXPECT_EQ(ReadText(Inbound("BadArc.000")), bytes);
      LogIndex("Mail archive " + Inbound("0000fffe.we0") + " set aside as " + node_.Path("inbound/") +
               "BadArc.000: " + c.set_aside);
    } else {
      EXPECT_FALSE(Exists(Inbound("BadArc.000")));
    }
    EXPECT_EQ(ListDir(node_.Path("unpack")), std::vector<std::string>{});
    if (!c.stays) continue;
    Control(good + " %A");
    EXPECT_EQ(Run(), 5);
    EXPECT_EQ(Stored(), std::vector<std::string>{c.name});
    EXPECT_FALSE(Exists(Inbound("0000fffe.we0")));
  }
}

TEST_F(UnpackTest, UnzipWarningAboutBytesBeforeTheArchiveTossesItsPackets) {
  Control("unzip %A");
  const std::string zip = ZipBytes(
      {{"one.pkt", PacketOf("first"), ZipMember::kFile}, {"two.pkt", PacketOf("second"), ZipMember::kFile}});
  WriteText(Inbound("0000fffe.we0"), std::string(100, 'J') + zip);
  EXPECT_EQ(Run(), 5);
  EXPECT_EQ(Stored(), (std::vector<std::string>{"first", "second"}));
  LogIndex("Archiving utility reports errorlevel 1");
  LogIndex("Errorlevel 1 is a warning - the packets of " + Inbound("0000fffe.we0") + " are tossed");
  EXPECT_FALSE(Exists(Inbound("0000fffe.we0")));
  EXPECT_FALSE(Exists(Inbound("BadArc.000")));
}

TEST_F(UnpackTest, ADiskShortOfTheMarginLeavesTheArchiveForARunWithRoom) {
  const std::string started = node_.Path("started");
  Control(Script("unarc.sh", "touch " + started + "\ncp \"$1\" a.pkt") + " %A");
  WriteText(Inbound("0000fffe.we0"), PacketOf("later"));
  faults_->free_space = kDiskSafetyMargin;
  EXPECT_EQ(Run(), 3);
  LogIndex("Insufficient Disk Space to unpack " + Inbound("0000fffe.we0") + " in " + node_.Path("unpack"));
  EXPECT_FALSE(Exists(started));
  EXPECT_TRUE(Exists(Inbound("0000fffe.we0")));
  EXPECT_FALSE(Exists(Inbound("BadArc.000")));
  EXPECT_EQ(ListDir(node_.Path("unpack")), std::vector<std::string>{});
  faults_.Clear();
  EXPECT_EQ(Run(), 5);
  EXPECT_EQ(Stored(), std::vector<std::string>{"later"});
}

// A real file system that fills: the unpack directory is a tmpfs of 1 MiB
// mounted for the run alone (a mount namespace of its own, so nothing is
// left mounted). A small archive that unpacks to more, by the real unzip,
// and an unarchiver that fills the disk and would then wait until stopped:
// each is stopped, whatever it managed to write is removed, and the run
// ends as a disk-space stop with the archive left for a run with room.
TEST_F(UnpackTest, AnUnpackingThatWouldFillTheDiskIsStopped) {
  const std::string probe = node_.Path("probe");
  fs::create_directories(probe);
  RunResult can = RunIn(node_.dir.path(), "/usr/bin/unshare",
                        {"-m", "sh", "-c", "mount -t tmpfs -o size=1m tovak-test \"$0\"", probe});
  if (can.exit_code != 0) GTEST_SKIP() << "needs unshare -m and mount -t tmpfs (root): " << can.output;
  const std::string archive = Inbound(TodaysArchive());
  struct Case {
    const char* name;
    std::string command;
  };
  const Case kCases[] = {
      {"unzip of 8 MiB in 8 KiB", "unzip %A"},
      {"an unarchiver that fills the disk and waits",
       Script("fill.sh", "head -c 4000000 /dev/zero >fill.pkt\nexec tail -f /dev/null") + " %A"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Control(c.command);
    Zip(archive, {{"big.pkt", std::string(8 << 20, '\0')}});
    const std::string bytes = ReadText(archive);
    RunResult r = RunIn(node_.dir.path(), "/usr/bin/unshare",
                        {"-m", "sh", "-c",
                         "mount -t tmpfs -o size=1m tovak-test unpack && \"$0\" PU EI; code=$?; "
                         "echo left:; ls -A unpack; exit $code",
                         TOVAK_BINARY});
    EXPECT_EQ(r.exit_code, 3) << r.output;
    EXPECT_TRUE(Contains(r.output, "Insufficient Disk Space to unpack " + archive)) << r.output;
    EXPECT_TRUE(r.output.size() >= 6 && r.output.substr(r.output.size() - 6) == "left:\n") << r.output;
    EXPECT_EQ(ReadText(archive), bytes);
    EXPECT_FALSE(Exists(Inbound("BadArc.000")));
    fs::remove(archive);
  }
}

// The packets of an archive are moved out with one reading of the unpack
// directory, not one per packet: the directories that name lookups read do
// not grow with the members. The waiting packets' names
// (in another case) still get a new name each.
TEST_F(UnpackTest, ThePacketsOfAnArchiveAreMovedWithOneReadingOfTheDirectory) {
  Control("unzip -qq %A");
  // Named as packets are, with more letters than a lookup tries the cases
  // of one by one.
  const auto PacketName = [](int i) {
    char name[24];
    std::snprintf(name, sizeof name, "abcd%04x.pkt", i);
    return std::string(name);
  };
  std::map<int, int64_t> reads;
  std::vector<std::string> expected;
  for (int members : {20, 400}) {
    std::vector<ZipMember> zip;
    for (int i = 0; i < members; ++i) {
      const std::string subject = std::to_string(members) + "/" + std::to_string(i);
      zip.push_back({PacketName(i), PacketOf(subject), ZipMember::kFile});
      expected.push_back(subject);
    }
    for (int i = 0; i < 3; ++i) {
      const std::string subject = std::to_string(members) + " waiting " + std::to_string(i);
      WriteText(node_.Path("unpack/" + UpperCase(PacketName(i))), PacketOf(subject));
      expected.push_back(subject);
    }
    WriteText(Inbound("0000fffe.we0"), ZipBytes(zip));
    platform::g_test_hooks.name_index.directory_reads = 0;
    EXPECT_EQ(Run(), 5);
    reads[members] = platform::g_test_hooks.name_index.directory_reads;
    const std::vector<std::string> stored = Stored();
    EXPECT_EQ(std::multiset<std::string>(stored.begin(), stored.end()),
              std::multiset<std::string>(expected.begin(), expected.end()));
    EXPECT_EQ(ListDir(node_.Path("unpack")), std::vector<std::string>{});
  }
  // The rest of the run reads a few directories either way.
  EXPECT_LE(reads[400], reads[20] + 5) << reads[20];
}

TEST_F(UnpackTest, AnUnarchiverThatCannotStartLeavesTheArchiveForTheNextRun) {
  TOVAK_SKIP_WITHOUT("zip", "unzip");
  Control(node_.Path("no-such-unarc") + " %A");
  Zip(Inbound("0000fffe.we0"), {{"a.pkt", PacketOf("later")}});
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(Exists(Inbound("0000fffe.we0")));
  const size_t loading = LogIndex("Error encountered loading UnArchiving utility!");
  EXPECT_EQ(LogIndex("DOS Error = 2"), loading + 1);
  EXPECT_EQ(LogIndex(node_.Path("no-such-unarc") + " %A"), loading + 2);
  EXPECT_EQ(ListDir(node_.Path("unpack")), std::vector<std::string>{});

  Control("unzip %A");
  EXPECT_EQ(Run(), 5);
  EXPECT_EQ(Stored(), std::vector<std::string>{"later"});
  EXPECT_FALSE(Exists(Inbound("0000fffe.we0")));
}

TEST_F(UnpackTest, ACommandWithoutThePlaceholderEndsTheRunWithCode2) {
  TOVAK_SKIP_WITHOUT("zip");
  Control("unzip -o");
  Zip(Inbound("0000fffe.we0"), {{"a.pkt", PacketOf("kept")}});
  EXPECT_EQ(Run(), 2);
  LogIndex("UNARCCOMMAND has no %A for the archive: UNARCCOMMAND unzip -o");
  EXPECT_TRUE(Exists(Inbound("0000fffe.we0")));
  EXPECT_EQ(ListDir(node_.Path("unpack")), std::vector<std::string>{});
}

TEST_F(UnpackTest, HostileArchivesWriteNothingOutsideAndOverwriteNothing) {
  TOVAK_SKIP_WITHOUT("unzip");
  TempDir outside;
  const std::string outside_packet = PacketOf("outside");
  WriteText(outside / "outside.pkt", outside_packet);
  Control("unzip %A");
  WriteText(node_.Path("unpack/same.pkt"), PacketOf("waiting"));
  using M = ZipMember;
  const std::map<std::string, std::vector<ZipMember>> archives = {
      // Two packets whose names clash with the waiting one (and each other).
      {"a0.we0",
       {M{"same.pkt", PacketOf("same a0"), M::kFile}, M{"SAME.PKT", PacketOf("SAME a0"), M::kFile}}},
      // unzip takes these names apart with a warning (exit code 1): the
      // packets are tossed, and the archive whose absolute name left
      // directories behind is set aside for the sysop.
      {"a1.we0",
       {M{"../evil.pkt", PacketOf("evil"), M::kFile}, M{"good1.pkt", PacketOf("good a1"), M::kFile}}},
      {"a2.we0",
       {M{"/var/spool/x/abs.pkt", PacketOf("absolute"), M::kFile},
        M{"good2.pkt", PacketOf("good a2"), M::kFile}}},
      // A link to a packet outside, and a directory named like a packet.
      {"a3.we0",
       {M{"link.pkt", outside / "outside.pkt", M::kSymlink}, M{"good3.pkt", PacketOf("good a3"), M::kFile}}},
      {"a4.we0",
       {M{"x.pkt/", "", M::kDirectory}, M{"x.pkt/inner.pkt", PacketOf("inner"), M::kFile},
        M{"good4.pkt", PacketOf("good a4"), M::kFile}}},
      // A second archive with a packet of the same name as the first's.
      {"a5.we0", {M{"same.pkt", PacketOf("same a5"), M::kFile}}},
  };
  for (const auto& [name, members] : archives) {
    const std::string bytes = ZipBytes(members);
    WriteBytes(Inbound(name), std::vector<uint8_t>(bytes.begin(), bytes.end()));
  }

  EXPECT_EQ(Run(), 5);  // echomail tossed, a2.we0 set aside
  const std::vector<std::string> stored = Stored();
  EXPECT_EQ(std::multiset<std::string>(stored.begin(), stored.end()),
            (std::multiset<std::string>{"waiting", "same a0", "SAME a0", "evil", "good a1", "good a2",
                                        "good a3", "good a4", "same a5"}));
  EXPECT_EQ(ReadText(Inbound("BadArc.000")), ZipBytes(archives.at("a2.we0")));
  EXPECT_FALSE(Exists(Inbound("BadArc.001")));
  EXPECT_FALSE(Exists(Inbound("a1.we0")));
  // Nothing outside the unpack directory.
  EXPECT_EQ(ListDir(outside.path()), std::vector<std::string>{"outside.pkt"});
  EXPECT_EQ(ReadText(outside / "outside.pkt"), outside_packet);
  for (const std::string& path :
       {node_.Path("evil.pkt"), node_.Path("inbound/evil.pkt"), std::string("/var/spool/x/abs.pkt"),
        fs::path(node_.dir.path()).parent_path().string() + "/evil.pkt"}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
  }
  EXPECT_EQ(ListDir(node_.Path("unpack")), std::vector<std::string>{});
}

TEST_F(UnpackTest, DamagedArchivesAndArchivesWithoutPacketsAreSetAside) {
  TOVAK_SKIP_WITHOUT("unzip", "lha");
  struct Case {
    const char* name;
    std::string command;
    std::string bytes;
    const char* logged;
    const char* why;
  };
  const std::string no_packet = ZipBytes({{"readme.txt", "hello", ZipMember::kFile}});
  const std::string only_directory = ZipBytes({{"mail.pkt/", "", ZipMember::kDirectory}});
  const Case kCases[] = {
      {"damaged zip", "unzip %A", "PK\x03\x04 not really a zip", "Archiving utility reports errorlevel 9",
       "damaged (errorlevel 9)"},
      {"cut zip", "unzip %A", no_packet.substr(0, no_packet.size() / 2),
       "Archiving utility reports errorlevel 9", "damaged (errorlevel 9)"},
      {"zip without packets", "unzip %A", no_packet, "No packets found in ", "no packet in it"},
      {"zip with a directory only", "unzip %A", only_directory, "No packets found in ", "no packet in it"},
      {"damaged lha", "lha ef %A", "junk that is no archive", "No packets found in ", "no packet in it"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const std::string& name : ListDir(node_.Path("inbound"))) fs::remove(Inbound(name));
    Control(c.command);
    WriteText(Inbound("0000fffe.we0"), c.bytes);
    EXPECT_EQ(Run(), 0);  // nothing tossed: the exit code of a run with no mail
    EXPECT_TRUE(Contains(ReadText(node_.Path("Tovak.log")), c.logged));
    LogIndex("Mail archive " + Inbound("0000fffe.we0") + " set aside as " + node_.Path("inbound/") +
             "BadArc.000: " + c.why);
    EXPECT_FALSE(Exists(Inbound("0000fffe.we0")));
    ASSERT_TRUE(Exists(Inbound("BadArc.000")));
    EXPECT_EQ(ReadText(Inbound("BadArc.000")), c.bytes);
    EXPECT_EQ(ListDir(node_.Path("unpack")), std::vector<std::string>{});
    EXPECT_TRUE(Stored().empty());
  }
}

TEST_F(UnpackTest, AScratchDirectoryLeftByAKilledRunIsRemovedAndItsArchiveUnpackedAgain) {
  TOVAK_SKIP_WITHOUT("zip", "unzip");
  Control("unzip %A");
  const std::string scratch = node_.Path("unpack/") + std::string(kUnpackScratchName);
  fs::create_directories(scratch + "/locked");
  WriteText(scratch + "/half.pkt", PacketOf("half unpacked"));
  WriteText(scratch + "/locked/deep.pkt", "x");
  chmod((scratch + "/locked").c_str(), 0);
  Zip(Inbound("0000fffe.tu0"), {{"half.pkt", PacketOf("half unpacked")}});
  EXPECT_EQ(Run(), 5);
  EXPECT_EQ(Stored(), std::vector<std::string>{"half unpacked"});
  EXPECT_EQ(ListDir(node_.Path("unpack")), std::vector<std::string>{});
  EXPECT_FALSE(Exists(Inbound("0000fffe.tu0")));
  EXPECT_TRUE(
      Contains(console_, "Unpacking scratch directory " + scratch + " left by an interrupted run removed"))
      << console_;
  // Said only when there was one.
  Zip(Inbound("0000fffe.we0"), {{"b.pkt", PacketOf("second")}});
  EXPECT_EQ(Run(), 5);
  EXPECT_FALSE(Contains(console_, "Unpacking scratch directory")) << console_;
}

TEST_F(UnpackTest, RelativeDirectoriesWork) {
  TOVAK_SKIP_WITHOUT("zip", "unzip");
  node_.WriteControl("LOGLEVEL 6\r\nFILESPATH ./inbound\r\nUNARCPATH ./unpack\r\nUNARCCOMMAND unzip %A\r\n");
  node_.WriteAreas({"TEST"});
  Zip(Inbound("0000fffe.we0"), {{"a.pkt", PacketOf("relative")}});
  EXPECT_EQ(Run(), 5) << console_;
  EXPECT_EQ(Stored(), std::vector<std::string>{"relative"});
  EXPECT_TRUE(Contains(console_, "Extracting ./inbound/0000fffe.we0\n")) << console_;
  EXPECT_FALSE(Exists(Inbound("0000fffe.we0")));
  EXPECT_EQ(ListDir(node_.Path("unpack")), std::vector<std::string>{});
}

TEST_F(UnpackTest, TheRealBinaryUnpacksTodaysArchive) {
  TOVAK_SKIP_WITHOUT("zip", "unzip");
  Control("unzip %A");
  const std::time_t now = std::time(nullptr);
  const std::string archive = Inbound(TodaysArchive());
  Zip(archive, {{"one.pkt", PacketOf("first")}, {"two.pkt", PacketOf("second")}});
  RunResult r = RunIn(node_.dir.path(), TOVAK_BINARY, {"PU", "EI"});
  if (std::time(nullptr) / 86400 != now / 86400) GTEST_SKIP() << "midnight passed during the run";
  EXPECT_EQ(r.exit_code, 5) << r.output;
  EXPECT_EQ(Stored(), (std::vector<std::string>{"first", "second"}));
  EXPECT_FALSE(Exists(archive));
  EXPECT_TRUE(Contains(r.output, "Extracting " + archive));
}

// A run killed at every operation of a run that unpacks an archive of three
// packets (echomail and netmail for this node) and tosses them, then run
// again: every message is stored, only the one in flight at the kill twice,
// none is read twice (nothing taken for a duplicate), and nothing is left in
// the inbound or the unpack directory. A kill while the packets move on from the scratch directory
// must not have the archive unpacked again: the packets moved before the
// kill would be tossed twice, their netmail stored twice.
TEST_F(UnpackTest, KilledAtAnyPointOfTheUnpackingTossesEveryPacketOnce) {
  TOVAK_SKIP_WITHOUT("zip", "unzip");
  const std::vector<std::string> args = {"PI", "PU", "EI", "NI"};
  const char* kDays[] = {"su", "mo", "tu", "we", "th", "fr", "sa"};
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  std::vector<PktMessage> netmail(2);
  for (size_t i = 0; i < netmail.size(); ++i) {
    netmail[i].subject = "netmail " + std::to_string(i);
    netmail[i].text = "\x01MSGID: 2:250/20 5678abc" + std::to_string(i) + "\rHello there\r";
  }
  const std::vector<uint8_t> two = PacketBytes(PktHeader{}, netmail);
  const std::vector<std::pair<std::string, std::string>> packets = {
      {"one.pkt", PacketOf("first")},
      {"two.pkt", std::string(two.begin(), two.end())},
      {"three.pkt", PacketOf("third")}};
  auto prepare = [&](TestNode& node) {
    fs::create_directories(node.Path("unpack"));
    node.WriteControl("LOGLEVEL 6\r\nUNARCPATH " + node.Path("unpack") + "\r\nUNARCCOMMAND unzip %A\r\n");
    node.WriteAreas({"TEST"});
    // Today's archive (the run unpacks those of the last seven days: one
    // made before midnight is unpacked after it too).
    Zip(node.Path("inbound/0000fffe.") + kDays[parts.tm_wday] + "0", packets);
  };
  TracedRun whole;
  {
    TestNode node;
    prepare(node);
    whole = TraceTovak(node.root(), args);
    ASSERT_EQ(whole.exit_code, 6);
  }
  const std::vector<int64_t> points = SpreadPoints(1, whole.total(), 200);
  for (int64_t point : points) {
    const CountedOperation& op = whole.operations[static_cast<size_t>(point - 1)];
    SCOPED_TRACE("killed at operation " + std::to_string(point) + " of " + std::to_string(whole.total()) +
                 " (" + op.kind + " " + op.path + ")");
    TestNode node;
    prepare(node);
    const KillTrial t = KillAndRerun(node.root(), args, point);
    ASSERT_EQ(t.killed, 128 + SIGKILL);
    ASSERT_TRUE(t.again == 0 || t.again == 4 || t.again == 5 || t.again == 6) << t.again;
    std::map<std::string, int> stored = SubjectCounts(node.AreaDir("TEST"));
    for (const auto& [subject, n] : SubjectCounts(node.Path("netmail"))) stored[subject] += n;
    const Tally kept = Count(stored, {"first", "netmail 0", "netmail 1", "third"});
    EXPECT_EQ(kept.lost, 0) << "lost:" << kept.Lost();
    EXPECT_LE(kept.doubled, 1) << "only the message in flight may be stored twice:" << kept.Doubled();
    EXPECT_TRUE(MsgNumbers(node.Path("dups")).empty()) << "a packet was tossed twice";
    EXPECT_EQ(ListDir(node.Path("inbound")), std::vector<std::string>{});
    EXPECT_EQ(ListDir(node.Path("unpack")), std::vector<std::string>{});
  }
  ReportKillPoints("UnpackTest.KilledAtAnyPointOfTheUnpackingTossesEveryPacketOnce", points.size(),
                   whole.total());
}

}  // namespace
}  // namespace tovak::test
