// Tests of mail archives: names from the own/destination differences and
// the day, the sequence character after 9 and Z, MAXARC, an archiving
// program that fails or is missing or lacks a placeholder, the announcement
// in both modes, and a missing zone outbound directory.
#include "outbound/archive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "common/address.h"
#include "common/run_end.h"
#include "common/text.h"
#include "node/state.h"
#include "tests/support/outbound_testing.h"

namespace tovak {
namespace {

using test::AttachMessageBytes;
using test::Cat;
using test::EndWord;
using test::Exists;
using test::OutboundFixture;
using test::ReadBytes;
using test::ReadText;
using test::WorkPacketBytes;
using test::WriteBytes;
using test::WriteScript;

constexpr uint16_t kHoldBit = 1u << 9;

// A node tree with an archiving program that appends the packet ($2) to the
// archive ($1), in a directory whose name has a blank.
struct ArchiveFixture : OutboundFixture {
  std::string spaced = dir / "arc dir";
  int next_message = 1;
  ArchiveFixture() {
    std::filesystem::create_directories(spaced);
    g_node.settings.ArchivePath = spaced + "/";
    g_node.settings.PktArchive = true;
    g_node.settings.ArcCommand = WriteScript(dir / "arc.sh", "cat \"$2\" >> \"$1\"\n") + " %a %F";
    g_node.settings.ArcProgram = ReadProgramCommand(g_node.settings.ArcCommand);
  }
  std::string WorkName(int16_t zone, int16_t net, int16_t node, uint8_t flavour) const {
    return spaced + "/" + WorkPacketName(zone, net, node, flavour);
  }
  void ListAttach(const std::string& path, uint16_t bits) {
    WriteBytes(netmail + "/" + std::to_string(next_message++) + ".msg", AttachMessageBytes(path, bits));
  }
};

TEST(OutboundArchive, NameFromDifferencesAndDay) {
  OutboundFixture f;
  struct Case {
    int16_t zone, net, node;
    int day;
    char sequence;
    std::string expected;
  };
  const Case kCases[] = {
      {2, 105, 52, 1, '0', f.out + "/fffffffe.mo0"},
      {2, 104, 52, 2, 'A', f.out + "/0000fffe.tua"},
      {2, 100, 40, 0, 'Z', f.out + "/0004000a.suz"},
      {3, 104, 50, 6, '5', f.out + ".003/00000000.sa5"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(ArchiveName(c.zone, c.net, c.node, c.day, c.sequence), c.expected);
  }
}

TEST(OutboundArchive, SequenceOfTodayAfterNineAndZ) {
  struct Existing {
    std::string name;
    size_t size;
  };
  struct Case {
    const char* label;
    std::vector<Existing> existing;  // listed with hold, so aging keeps them
    std::string expected;
  };
  const Case kCases[] = {
      {"first of the day", {}, "fffffffe.tu0"},
      {"after 9", {{"fffffffe.tu9", 100}}, "fffffffe.tua"},
      {"after Z", {{"fffffffe.tuz", 100}}, "fffffffe.tu0"},
      {"other days do not count", {{"fffffffe.mo5", 100}, {"fffffffe.tu1", 100}}, "fffffffe.tu2"},
      {"other bases do not count", {{"0000fffe.tu7", 100}}, "fffffffe.tu0"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    ArchiveFixture f;
    for (const Existing& e : c.existing) {
      WriteBytes(f.out + "/" + e.name, std::vector<uint8_t>(e.size, 'a'));
      f.ListAttach(f.out + "/" + e.name, kHoldBit);
    }
    auto work = WorkPacketBytes({"m"}, 2, 105, 52);
    WriteBytes(f.WorkName(2, 105, 52, kFlavourNormal), work);
    ArchiveWorkPackets();
    std::string archive = f.out + "/" + c.expected;
    ASSERT_TRUE(Exists(archive)) << f.console;
    EXPECT_EQ(ReadBytes(archive), Cat(work, EndWord()));
    EXPECT_TRUE(test::ListDir(f.spaced).empty());
    for (const Existing& e : c.existing) {
      EXPECT_EQ(std::filesystem::file_size(f.out + "/" + e.name), e.size);
    }
    EXPECT_TRUE(f.Logged("Sending " + archive + " to 2:105/52"));
  }
}

// A packet goes into an archive under a name that no member of the
// destination's archives has: the archiver would replace that member, and
// its mail would be lost. (Two runs in one second give the same time names.)
TEST(OutboundArchive, PacketNameIsNoMemberOfTheDestinationsArchives) {
  ArchiveFixture f;
  const std::string taken = TimeStampName() + ".PKT";
  const std::string names = f.dir / "names";
  g_node.settings.ArcCommand =
      WriteScript(f.dir / "arc2.sh", "basename \"$2\" >> \"" + names + "\"\ncat \"$2\" >> \"$1\"\n") +
      " %A %F";
  g_node.settings.ArcProgram = ReadProgramCommand(g_node.settings.ArcCommand);
  // An archive of 2:105/52 made earlier in this second and not sent yet,
  // holding a packet of the name this second gives first.
  const std::string listed = f.out + "/fffffffe.tu0";
  test::WriteText(listed, "older packet " + taken);
  f.ListAttach(listed, kHoldBit);
  WriteBytes(f.WorkName(2, 105, 52, kFlavourNormal), WorkPacketBytes({"m"}, 2, 105, 52));
  ArchiveWorkPackets();
  const std::string used = ReadText(names);
  EXPECT_FALSE(used.empty()) << f.console;
  EXPECT_EQ(used.find(taken), std::string::npos) << used;
  EXPECT_EQ(ReadText(listed).rfind("older packet " + taken, 0), 0u);
}

TEST(OutboundArchive, ZeroLengthArchivesOfTheBaseAreDeleted) {
  ArchiveFixture f;
  WriteBytes(f.out + "/fffffffe.tu3", {});
  WriteBytes(f.WorkName(2, 105, 52, kFlavourNormal), WorkPacketBytes({"m"}, 2, 105, 52));
  ArchiveWorkPackets();
  EXPECT_FALSE(Exists(f.out + "/fffffffe.tu3"));
  EXPECT_TRUE(Exists(f.out + "/fffffffe.tu4"));
  EXPECT_TRUE(f.Logged("Deleting Old Truncated fffffffe.tu3"));
}

TEST(OutboundArchive, FileAttachMessageAndOmmmFlowLine) {
  for (bool ommm : {false, true}) {
    SCOPED_TRACE(ommm);
    ArchiveFixture f;
    g_node.settings.Ommm = ommm;
    WriteBytes(f.WorkName(2, 105, 52, kFlavourCrash), WorkPacketBytes({"m"}, 2, 105, 52));
    ArchiveWorkPackets();
    std::string archive = f.out + "/fffffffe.tu0";
    ASSERT_TRUE(Exists(archive));
    if (ommm) {
      EXPECT_EQ(ReadText(f.out + "/00690034.clo"), "#" + archive + "\r\n");
      EXPECT_TRUE(test::ListDir(f.netmail).empty());
      EXPECT_FALSE(Exists(f.out + "/00690034.bsy"));
    } else {
      auto msgs = test::ListDir(f.netmail);
      ASSERT_EQ(msgs.size(), 1u);
      auto b = ReadBytes(f.netmail + "/" + msgs[0]);
      std::string subject(reinterpret_cast<const char*>(&b[72]), archive.size());
      EXPECT_EQ(subject, archive);
      EXPECT_EQ(b[186] | b[187] << 8, 1 << 0 | 1 << 1 | 1 << 4 | 1 << 7 | 1 << 8);
    }
  }
}

TEST(OutboundArchive, MaxArcLimitsAddingToAWaitingArchive) {
  struct Case {
    int32_t max_arc;
    bool added;
  };
  // The waiting archive holds 1000 bytes; the packet adds 0.6 of its size.
  const Case kCases[] = {{1, false}, {2, true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.max_arc);
    ArchiveFixture f;
    g_node.settings.MaxArc = c.max_arc;
    std::string waiting = f.out + "/fffffffe.mo0";
    WriteBytes(waiting, std::vector<uint8_t>(1000, 'a'));
    f.ListAttach(waiting, 0);
    auto work = WorkPacketBytes({"m1", "m2"}, 2, 105, 52);
    WriteBytes(f.WorkName(2, 105, 52, kFlavourNormal), work);
    ArchiveWorkPackets();
    if (c.added) {
      EXPECT_EQ(std::filesystem::file_size(waiting), 1000 + work.size() + 2);
      EXPECT_TRUE(f.Logged("File already going to 2:105/52"));
      EXPECT_FALSE(Exists(f.out + "/fffffffe.tu0"));
    } else {
      EXPECT_EQ(std::filesystem::file_size(waiting), 1000u);
      // The packet went back and then into a new archive of its own.
      EXPECT_EQ(ReadBytes(f.out + "/fffffffe.tu0"), Cat(work, EndWord()));
    }
    EXPECT_TRUE(test::ListDir(f.spaced).empty());
  }
}

TEST(OutboundArchive, BigPacketAlwaysFitsAnEmptyArchive) {
  ArchiveFixture f;
  g_node.settings.MaxArc = 1;
  auto work = WorkPacketBytes({std::string(3000, 'x')}, 2, 105, 52);
  WriteBytes(f.WorkName(2, 105, 52, kFlavourNormal), work);
  ArchiveWorkPackets();
  EXPECT_EQ(ReadBytes(f.out + "/fffffffe.tu0"), Cat(work, EndWord()));
}

TEST(OutboundArchive, FailingArchiverLeavesTheWorkPacket) {
  ArchiveFixture f;
  g_node.settings.ArcCommand = WriteScript(f.dir / "fail.sh", "exit 1\n") + " %A %F";
  g_node.settings.ArcProgram = ReadProgramCommand(g_node.settings.ArcCommand);
  auto work = WorkPacketBytes({"m1", "m2"}, 2, 105, 52);
  WriteBytes(f.WorkName(2, 105, 52, kFlavourNormal), work);
  ArchiveWorkPackets();
  EXPECT_EQ(ReadBytes(f.WorkName(2, 105, 52, kFlavourNormal)), work);
  EXPECT_EQ(test::ListDir(f.spaced).size(), 1u);
  EXPECT_TRUE(f.Logged("Archiving utility reports errorlevel 1"));
  EXPECT_FALSE(Exists(f.out + "/fffffffe.tu0"));
  EXPECT_TRUE(test::ListDir(f.netmail).empty());
}

TEST(OutboundArchive, BadCommandEndsRunWithPacketBack) {
  struct Case {
    const char* label;
    std::string command;  // "%S" stands for a working archiver script
    std::string message;
  };
  const Case kCases[] = {
      {"missing program", "/nonexistent/archiver %A %F", "Error encountered loading Archiving utility!"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    ArchiveFixture f;
    std::string script = g_node.settings.ArcCommand.substr(0, g_node.settings.ArcCommand.find(' '));
    std::string command = c.command;
    if (command.rfind("%S", 0) == 0) command = script + command.substr(2);
    g_node.settings.ArcCommand = command;
    g_node.settings.ArcProgram = ReadProgramCommand(g_node.settings.ArcCommand);
    auto work = WorkPacketBytes({"m"}, 2, 105, 52);
    WriteBytes(f.WorkName(2, 105, 52, kFlavourNormal), work);
    int raw = 0;
    try {
      ArchiveWorkPackets();
    } catch (const RunEnd& end) {
      raw = end.raw_code;
    }
    EXPECT_EQ(raw, 209);
    EXPECT_TRUE(f.Logged(c.message));
    EXPECT_EQ(ReadBytes(f.WorkName(2, 105, 52, kFlavourNormal)), work);
  }
}

TEST(OutboundArchive, ZoneDirectoryIsMadeOrTheWorkPacketWaits) {
  ArchiveFixture f;
  auto work = WorkPacketBytes({"m"}, 5, 1, 1);
  WriteBytes(f.WorkName(5, 1, 1, kFlavourNormal), work);
  f.faults->create_fails_in = f.dir.path();  // the outbound's parent: read only
  ArchiveWorkPackets();
  EXPECT_TRUE(f.Logged("Unable to create outbound directory " + f.out + ".005 - DOS error 5\n"));
  EXPECT_TRUE(f.Logged("OutBound Directory Missing or Bad Zone Number"));
  EXPECT_EQ(ReadBytes(f.WorkName(5, 1, 1, kFlavourNormal)), work);  // nothing lost
  EXPECT_TRUE(test::ListDir(f.in).empty());
  EXPECT_FALSE(Exists(f.out + ".005"));

  f.faults->create_fails_in.clear();
  ArchiveWorkPackets();
  EXPECT_FALSE(Exists(f.WorkName(5, 1, 1, kFlavourNormal)));
  std::vector<std::string> made = test::ListDir(f.out + ".005");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(ReadBytes(f.out + ".005/" + made[0]), Cat(work, EndWord()));
  EXPECT_NE(test::ReadText(f.netmail + "/1.msg").find(f.out + ".005/" + made[0]), std::string::npos);
}

// Once the day's names have come round again (after Z), the names of
// archives still waiting to be sent are passed over; with all 36 taken, the
// destination's work packet waits, unmoved, with one line a run, and the
// other destinations are packed as ever.
TEST(OutboundArchive, ArchiveNamesOfTheDayStillWaitingArePassedOver) {
  const std::string all = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string all_but_7 = all;
  all_but_7.erase(all_but_7.find('7'), 1);
  struct Case {
    const char* label;
    std::string waiting;  // sequence characters of today's waiting archives
    std::string made;     // the new archive of 2:105/52, empty for none
  };
  const Case kCases[] = {
      {"after Z, 0 and 1 still waiting", "z01", "fffffffe.tu2"},
      {"after Z, all but 7 still waiting", all_but_7, "fffffffe.tu7"},
      {"all 36 still waiting", all, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    ArchiveFixture f;
    g_node.settings.MaxArc = 1;  // a waiting archive of 2000 bytes takes nothing more
    for (char sequence : c.waiting) {
      const std::string archive = f.out + "/fffffffe.tu" + sequence;
      WriteBytes(archive, std::vector<uint8_t>(2000, 'a'));
      f.ListAttach(archive, kHoldBit);
    }
    const std::string work_name = f.WorkName(2, 105, 52, kFlavourNormal);
    const auto work = WorkPacketBytes({"m"}, 2, 105, 52);
    const auto other = WorkPacketBytes({"o"}, 2, 104, 52);
    WriteBytes(work_name, work);
    WriteBytes(f.WorkName(2, 104, 52, kFlavourNormal), other);
    // Two sends of one run, as the disk-space guard may start them.
    ArchiveWorkPackets();
    ArchiveWorkPackets();

    const std::string line =
        "All 36 archive names of today for 2:105/52 are taken by archives waiting to be sent (fffffffe.tu0 "
        "to "
        ".tuz): the mailer must send them; its mail waits until then in " +
        work_name + "\n";
    if (c.made.empty()) {
      EXPECT_EQ(ReadBytes(work_name), work);
      const size_t at = f.console.find(line);
      EXPECT_NE(at, std::string::npos) << f.console;
      EXPECT_EQ(f.console.find(line, at + 1), std::string::npos) << "said once a run";
    } else {
      EXPECT_EQ(ReadBytes(f.out + "/" + c.made), Cat(work, EndWord()));
      EXPECT_FALSE(Exists(work_name));
      EXPECT_FALSE(f.Logged("All 36 archive names"));
    }
    // The waiting archives are as they were, and the work packet was never
    // moved out for them (and back).
    for (char sequence : c.waiting) {
      EXPECT_EQ(std::filesystem::file_size(f.out + "/fffffffe.tu" + sequence), 2000u) << sequence;
    }
    EXPECT_FALSE(f.Logged(" back to " + work_name)) << f.console;
    EXPECT_EQ(ReadBytes(f.out + "/0000fffe.tu0"), Cat(other, EndWord()));
    EXPECT_FALSE(Exists(f.WorkName(2, 104, 52, kFlavourNormal)));
  }
}

TEST(OutboundArchive, BusyNodeKeepsItsWorkPacket) {
  ArchiveFixture f;
  g_node.settings.Ommm = true;
  test::WriteText(f.out + "/00690034.bsy", "");
  auto work = WorkPacketBytes({"m"}, 2, 105, 52);
  WriteBytes(f.WorkName(2, 105, 52, kFlavourNormal), work);
  ArchiveWorkPackets();
  EXPECT_EQ(ReadBytes(f.WorkName(2, 105, 52, kFlavourNormal)), work);
  EXPECT_FALSE(Exists(f.out + "/fffffffe.tu0"));
}

}  // namespace
}  // namespace tovak
