// Tests of the send-all: packets that a killed run left under their time
// names in the archive directory are sent with the work packets; archiving
// chosen by PktArchive; a send-all entered again leaves the files of the
// outer one alone.
#include "outbound/send.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "node/state.h"
#include "outbound/busy.h"
#include "outbound/move.h"
#include "outbound/names.h"
#include "outbound/pktwrite.h"
#include "outbound/state.h"
#include "tests/support/outbound_testing.h"
#include "tests/support/toss_node.h"

namespace tovak {
namespace {

using test::Cat;
using test::EndWord;
using test::Exists;
using test::OutboundFixture;
using test::ReadBytes;
using test::WorkPacketBytes;
using test::WriteBytes;
using test::WriteScript;

// A node whose archiver appends the packet to the archive.
struct SendFixture : OutboundFixture {
  SendFixture() {
    g_node.settings.ArcCommand = WriteScript(dir / "arc.sh", "cat \"$2\" >> \"$1\"\n") + " %A %F";
    g_node.settings.ArcProgram = ReadProgramCommand(g_node.settings.ArcCommand);
  }
  std::string Work(int16_t zone, int16_t net, int16_t node, uint8_t flavour) const {
    return arc + "/" + WorkPacketName(zone, net, node, flavour);
  }
};

TEST(OutboundSendAll, PacketsLeftByAKilledRunAreSentOnceWithALogLineEach) {
  OutboundFixture f;
  g_node.settings.Ommm = true;
  // One left after its move under a time name (end word written), one cut
  // before its end word, and the node's work packet written since.
  const auto moved = Cat(WorkPacketBytes({"moved"}), EndWord());
  const auto cut = WorkPacketBytes({"cut"}, 2, 104, 60);
  const auto work = WorkPacketBytes({"work"});
  WriteBytes(f.arc + "/ZD083533.PKT", moved);
  WriteBytes(f.arc + "/ZD0835A1.PKT", cut);
  WriteBytes(f.arc + "/" + WorkPacketName(2, 104, 52, kFlavourNormal), work);
  WriteBytes(f.arc + "/ZREADME.TXT", work);  // not a time-named packet

  SendAll();

  std::vector<uint8_t> both = work;
  both.insert(both.end(), moved.begin() + 58, moved.end() - 2);
  const auto to_52 = ReadBytes(f.out + "/00680034.out");
  EXPECT_TRUE(to_52 == Cat(both, EndWord()) ||
              to_52 == Cat(Cat(std::vector<uint8_t>(moved.begin(), moved.end() - 2),
                               std::vector<uint8_t>(work.begin() + 58, work.end())),
                           EndWord()));
  EXPECT_EQ(ReadBytes(f.out + "/0068003c.out"), Cat(cut, EndWord()));
  EXPECT_EQ(test::ListDir(f.arc), (std::vector<std::string>{"ZREADME.TXT"}));
  for (const char* name : {"ZD083533.PKT", "ZD0835A1.PKT"}) {
    const std::string line = "Returning packet left by an interrupted run: " + f.arc + "/" + name;
    const size_t first = f.console.find(line);
    EXPECT_NE(first, std::string::npos) << name;
    EXPECT_EQ(f.console.find(line, first + 1), std::string::npos) << name << " said twice";
  }
}

// Killed after the archiver had taken the packet: the archive holds it
// (under its bare name) but no flow file names it yet, or one does. It is
// announced once and the packet is not sent a second time.
TEST(OutboundSendAll, APacketAnArchiveHoldsAlreadyIsAnnouncedNotSentAgain) {
  for (const bool announced : {false, true}) {
    SCOPED_TRACE(announced ? "announced" : "not announced");
    OutboundFixture f;
    g_node.settings.Ommm = true;
    g_node.settings.PktArchive = true;
    const auto packet = Cat(WorkPacketBytes({"archived"}), EndWord());
    WriteBytes(f.arc + "/ZD090655.PKT", packet);
    // Own 2:104/50 to 2:104/52: differences 0 and -2.
    const std::string archive = f.out + "/0000fffe.su0";
    std::vector<uint8_t> zip = {'P', 'K', 3, 4};
    for (char c : std::string("....ZD090655.PKT....")) zip.push_back(static_cast<uint8_t>(c));
    WriteBytes(archive, zip);
    if (announced) test::WriteText(f.out + "/00680034.flo", "#" + archive + "\r\n");

    SendAll();

    EXPECT_EQ(test::ReadText(f.out + "/00680034.flo"), "#" + archive + "\r\n");
    EXPECT_TRUE(test::ListDir(f.arc).empty());
    EXPECT_EQ(test::ListDir(f.out), (std::vector<std::string>{"0000fffe.su0", "00680034.flo"}));
    EXPECT_TRUE(f.Logged("Packet left by an interrupted run is in " + archive + " already: " + f.arc +
                         "/ZD090655.PKT"));
  }
}

TEST(OutboundSendAll, NestedSendAllLeavesClaimedFilesAlone) {
  SendFixture f;
  g_node.settings.Ommm = true;
  auto a = WorkPacketBytes({"a"}, 2, 105, 52);
  auto b = WorkPacketBytes({"b"}, 2, 105, 53);
  WriteBytes(f.Work(2, 105, 52, kFlavourNormal), a);
  WriteBytes(f.Work(2, 105, 53, kFlavourNormal), b);
  // An outer send-all is moving the first one.
  ClaimOutboundFile(f.Work(2, 105, 52, kFlavourNormal));
  g_outbound.send_all_depth = 1;
  SendAll();
  EXPECT_EQ(ReadBytes(f.Work(2, 105, 52, kFlavourNormal)), a);
  EXPECT_FALSE(Exists(f.out + "/00690034.out"));
  EXPECT_EQ(ReadBytes(f.out + "/00690035.out"), Cat(b, EndWord()));
  // No deeper than one nested level.
  WriteBytes(f.Work(2, 105, 53, kFlavourNormal), b);
  g_outbound.send_all_depth = 2;
  SendAll();
  EXPECT_TRUE(Exists(f.Work(2, 105, 53, kFlavourNormal)));
}

TEST(OutboundSendAll, SendAllChoosesArchivingByPktArchive) {
  SendFixture f;
  auto work = WorkPacketBytes({"m"}, 2, 105, 52);
  WriteBytes(f.Work(2, 105, 52, kFlavourNormal), work);
  g_node.settings.PktArchive = true;
  SendAll();
  EXPECT_EQ(ReadBytes(f.out + "/fffffffe.tu0"), Cat(work, EndWord()));
}

// Killed once the packet had its archived name (.PKA): its archive holds
// it. Still in the outbound, the archive is announced if need be, in
// either mode; gone to the mailer (removed, or cut to nothing after
// sending), it went out already. The packet is never sent again.
TEST(OutboundSendAll, AnArchivedPacketIsNeverSentAgain) {
  struct Case {
    const char* name;
    bool ommm;
    bool archive_there;  // else sent: cut to nothing by the mailer
    bool announced;
  };
  const Case kCases[] = {
      {"OMMM, archive not announced", true, true, false},
      {"OMMM, archive announced", true, true, true},
      {"OMMM, archive sent", true, false, false},
      {"file attach, archive not announced", false, true, false},
      {"file attach, archive sent", false, false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    OutboundFixture f;
    g_node.settings.Ommm = c.ommm;
    g_node.settings.PktArchive = true;
    WriteBytes(f.arc + "/ZD090655.PKA", Cat(WorkPacketBytes({"archived"}), EndWord()));
    const std::string archive = f.out + "/0000fffe.su0";
    std::vector<uint8_t> zip = {'P', 'K', 3, 4};
    for (char ch : std::string("....ZD090655.PKT....")) zip.push_back(static_cast<uint8_t>(ch));
    WriteBytes(archive, c.archive_there ? zip : std::vector<uint8_t>{});
    if (c.announced) test::WriteText(f.out + "/00680034.flo", "#" + archive + "\r\n");

    SendAll();

    EXPECT_TRUE(test::ListDir(f.arc).empty());
    EXPECT_FALSE(test::Exists(f.out + "/00680034.out")) << "sent again";
    if (c.archive_there) {
      EXPECT_TRUE(f.Logged("Packet left by an interrupted run is in " + archive + " already: " + f.arc +
                           "/ZD090655.PKA"));
      if (c.ommm) {
        EXPECT_EQ(test::ReadText(f.out + "/00680034.flo"), "#" + archive + "\r\n");
      } else {
        EXPECT_EQ(test::ListDir(f.netmail).size(), 1u) << "one file-attach message";
      }
    } else {
      EXPECT_TRUE(f.Logged("Packet left by an interrupted run went out in its archive already: " + f.arc +
                           "/ZD090655.PKA"));
      EXPECT_FALSE(test::Exists(f.out + "/00680034.flo"));
      EXPECT_TRUE(test::ListDir(f.netmail).empty());
    }
  }
}

// ---- A work packet past MAXPKT -------------------------------------------

std::vector<std::string> SubjectsIn(const std::vector<uint8_t>& packet) {
  std::vector<std::string> out;
  for (const test::ReadMessage& m : test::ParsePacket(packet)) out.push_back(m.subject);
  return out;
}

void AppendTo(int16_t node, const std::string& subject) {
  NetAddress d;
  d.Zone = 2;
  d.Net = 104;
  d.Node = node;
  const auto bytes = test::PackedBytes(subject, std::string(300, 'x') + "\r");
  g_outbound.work_packets.Append(d, kFlavourNormal, std::string(bytes.begin(), bytes.end()));
}

// Messages of about 350 bytes to 2:104/52 with MAXPKT 1: its work packet
// passes 1024 bytes with the third and is sent before the fourth goes in.
// 2:104/60 has one message waiting. With room on the disk only the full
// packet leaves; on a disk that runs short every packet does, as before.
TEST(OutboundSendAll, AWorkPacketPastMaxPktIsSentAloneWhileTheDiskHasRoom) {
  struct Case {
    const char* what;
    bool ommm;
    int64_t free_space;
    bool all_sent;
  };
  const std::vector<Case> cases = {
      {"flow files, room", true, 1000000000, false},
      {"file-attach messages, room", false, 1000000000, false},
      {"flow files, disk short", true, 61440 + 1200, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OutboundFixture f;
    g_node.settings.Ommm = c.ommm;
    g_node.settings.MaxPkt = 1;
    f.faults->free_space = c.free_space;
    const std::string work52 = f.arc + "/" + WorkPacketName(2, 104, 52, kFlavourNormal);
    const std::string work60 = f.arc + "/" + WorkPacketName(2, 104, 60, kFlavourNormal);
    AppendTo(60, "waiting");
    const std::vector<std::string> all = {"m1", "m2", "m3", "m4"};
    for (const std::string& subject : all) AppendTo(52, subject);

    // What left for 2:104/52, then what its work packet holds now: every
    // message once, in order, none of them after a packet past the limit.
    std::vector<uint8_t> sent52;
    std::vector<std::string> outbound = test::ListDir(f.out);
    for (const std::string& name : outbound) {
      if (name == "00680034.out" || (!c.ommm && name.size() == 12 && name.substr(8) == ".PKT")) {
        sent52 = ReadBytes(f.out + "/" + name);
      }
    }
    ASSERT_FALSE(sent52.empty()) << f.console;
    EXPECT_LE(sent52.size(), 1024u + 400u);
    std::vector<std::string> seen = SubjectsIn(sent52);
    for (const std::string& s : SubjectsIn(ReadBytes(work52))) seen.push_back(s);
    EXPECT_EQ(seen, all);
    if (c.ommm) {
      EXPECT_EQ(test::Exists(f.out + "/0068003c.out"), c.all_sent);
    } else {
      EXPECT_EQ(test::ListDir(f.netmail).size(), 1u) << "one file-attach message";
    }
    EXPECT_EQ(test::Exists(work60), !c.all_sent);
    EXPECT_EQ(f.Logged("Attempting to free up disk space"), c.all_sent) << f.console;
  }
}

// Work packets this run wrote go out at the sizes it left them at: the send
// of one forgets its size only, the others keep theirs for their own sends.
// The .out gets the same bytes whatever lies there: nothing, a packet this
// run sent, one another run ended with its end word, or one another run left
// cut short inside a message.
TEST(OutboundSendAll, WorkPacketsOfThisRunGoOutAtTheirNotedSizes) {
  struct Case {
    const char* what;
    int target;  // 0 absent, 1 sent this run, 2 ended by another run, 3 cut short by another run
  };
  const Case kCases[] = {{"absent", 0}, {"sent this run", 1}, {"ended by another run", 2}, {"cut short", 3}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    OutboundFixture f;
    const std::string work52 = f.arc + "/" + WorkPacketName(2, 104, 52, kFlavourNormal);
    const std::string work60 = f.arc + "/" + WorkPacketName(2, 104, 60, kFlavourNormal);
    const std::string out52 = f.out + "/00680034.out";
    const std::string out60 = f.out + "/0068003c.out";
    std::vector<uint8_t> before;  // the target's messages with their header
    if (c.target == 1) {
      AppendTo(52, "early");
      g_outbound.work_packets.CloseAll();
      ASSERT_EQ(MovePacket(work52, out52), MoveResult::kMoved);
      before = ReadBytes(out52);
      before.resize(before.size() - 2);
    } else if (c.target >= 2) {
      before = WorkPacketBytes({"theirs"});
      std::vector<uint8_t> left = c.target == 2 ? Cat(before, EndWord()) : before;
      if (c.target == 3) left.insert(left.end(), {2, 0, 1, 0});
      WriteBytes(out52, left);
    }
    for (const char* subject : {"one", "two"}) AppendTo(52, subject);
    AppendTo(60, "other");
    g_outbound.work_packets.CloseAll();
    const std::vector<uint8_t> w52 = ReadBytes(work52);
    const std::vector<uint8_t> w60 = ReadBytes(work60);
    ASSERT_EQ(g_outbound.work_packets.NotedSize(work52), static_cast<int64_t>(w52.size()));
    ASSERT_EQ(g_outbound.work_packets.NotedSize(work60), static_cast<int64_t>(w60.size()));

    ASSERT_EQ(MovePacket(work52, out52), MoveResult::kMoved);
    EXPECT_EQ(g_outbound.work_packets.NotedSize(work52), -1);
    EXPECT_EQ(g_outbound.work_packets.NotedSize(work60), static_cast<int64_t>(w60.size()))
        << "kept across another send";
    ASSERT_EQ(MovePacket(work60, out60), MoveResult::kMoved);
    EXPECT_EQ(g_outbound.work_packets.NotedSize(work60), -1);

    std::vector<uint8_t> expected = c.target == 0 ? w52 : before;
    if (c.target != 0) expected.insert(expected.end(), w52.begin() + 58, w52.end());
    EXPECT_EQ(ReadBytes(out52), Cat(expected, EndWord()));
    EXPECT_EQ(SubjectsIn(ReadBytes(out52)).size(), c.target == 0 ? 2u : 3u);
    EXPECT_EQ(ReadBytes(out60), Cat(w60, EndWord()));
    EXPECT_EQ(f.Logged("did not end on a message"), c.target == 3) << f.console;
    EXPECT_FALSE(Exists(work52));
    EXPECT_FALSE(Exists(work60));
  }
}

// The mailer's names in another letter case, met by the send of a full work
// packet: an outbound packet "00680034.OUT" takes its messages (nothing is
// made beside it), a fresh busy flag "00680034.BSY" keeps them in the work
// packet, which grows on. Either way no flag or scratch file of ours stays.
TEST(OutboundSendAll, AFullWorkPacketMeetsTheMailersNamesInAnotherLetterCase) {
  struct Case {
    const char* what;
    const char* name;
    bool sent;
  };
  const Case kCases[] = {{"outbound packet", "00680034.OUT", true}, {"busy flag", "00680034.BSY", false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    OutboundFixture f;
    g_node.settings.Ommm = true;
    g_node.settings.MaxPkt = 1;
    const std::string work52 = f.arc + "/" + WorkPacketName(2, 104, 52, kFlavourNormal);
    const std::string theirs = f.out + "/" + c.name;
    if (c.sent) {
      WriteBytes(theirs, Cat(WorkPacketBytes({"theirs"}), EndWord()));
    } else {
      test::WriteText(theirs, "4711\n");  // the mailer's, fresh
    }
    const std::vector<std::string> all = {"m1", "m2", "m3", "m4"};
    for (const std::string& subject : all) AppendTo(52, subject);
    g_outbound.work_packets.CloseAll();
    EXPECT_EQ(test::ListDir(f.out), std::vector<std::string>{c.name});
    if (c.sent) {
      EXPECT_EQ(SubjectsIn(ReadBytes(theirs)), (std::vector<std::string>{"theirs", "m1", "m2", "m3"}));
      EXPECT_EQ(SubjectsIn(ReadBytes(work52)), std::vector<std::string>{"m4"});
    } else {
      EXPECT_EQ(SubjectsIn(ReadBytes(work52)), all);
      EXPECT_TRUE(f.Logged("Mailer busy with 2:104/52 - mail waits")) << f.console;
      EXPECT_TRUE(f.Logged(" past the packet size limit could not be sent - it grows on")) << f.console;
    }
  }
}

}  // namespace
}  // namespace tovak
