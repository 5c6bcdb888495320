// Tests of outbound cleaning: the aging rules of a Tuesday in both modes,
// IsListed ignoring case, merging pending mail into waiting packets,
// and deleting sent packet files. The send-all itself is tested in
// outbound/send_test.cpp.
#include "outbound/clean.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/address.h"
#include "common/text.h"
#include "formats/message.h"
#include "node/state.h"
#include "outbound/busy.h"
#include "outbound/flow.h"
#include "outbound/state.h"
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

// Only the crash and hold bits are compared by AttachesFor, so a listing's flavour can be checked
// as bits and matched against the flavour constants.
constexpr uint16_t kHoldBit = 1u << 9;
constexpr uint16_t kCrashBit = 1u << 1;

// Each test builds its own fixture, so settings such as Ommm and the files written start fresh;
// the mode-change test relies on that by building one per case.
struct CleanFixture : OutboundFixture {
  // Numbers the netmail messages ListAttach writes, so that each call makes a new file instead of
  // overwriting the one before.
  int next_message = 1;
  CleanFixture() {
    // Archiving runs a shell script that appends its second argument's file to its first, so an
    // archive that takes pending mail grows by exactly the bytes of the file added, which the size
    // checks below depend on.
    g_node.settings.ArcCommand = WriteScript(dir / "arc.sh", "cat \"$2\" >> \"$1\"\n") + " %A %F";
    g_node.settings.ArcProgram = ReadProgramCommand(g_node.settings.ArcCommand);
  }
  void ListAttach(const std::string& path, uint16_t bits) {
    WriteBytes(netmail + "/" + std::to_string(next_message++) + ".msg", AttachMessageBytes(path, bits));
  }
  // The path of the work packet in the arc directory for that address and flavour, where pending
  // mail waits until it is merged.
  std::string Work(int16_t zone, int16_t net, int16_t node, uint8_t flavour) const {
    return arc + "/" + WorkPacketName(zone, net, node, flavour);
  }
  // The flavour letters of the flow-file lines of a directory that name
  // path ("#" or not), one letter a line.
  std::string FlowLinesFor(const std::string& directory, const std::string& path) const {
    // For example, a file named 00690034.hlo has 12 characters, ends in "lo" and contributes its
    // tenth character, 'h', for each line naming the path.
    std::string letters;
    for (const std::string& name : test::ListDir(directory)) {
      if (name.size() != 12 || name.substr(10) != "lo") continue;
      const std::string text = ReadText(directory + "/" + name);
      for (const std::string& line : {"#" + path + "\r\n", path + "\r\n"}) {
        // Every occurrence is scanned, so a path listed twice gives two letters, which is how the
        // tests detect an announcement made twice.
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
          // Only matches that start a line count; the search for the bare path also finds it
          // inside "#path", but there the character before is '#', so that line is not counted a
          // second time.
          if (at == 0 || text[at - 1] == '\n') letters += name[9];
        }
      }
    }
    return letters;
  }
  // The crash/hold bits of the file-attach messages that name path, one
  // entry a message.
  std::vector<uint16_t> AttachesFor(const std::string& path) const {
    std::vector<uint16_t> bits;
    for (const std::string& name : test::ListDir(netmail)) {
      const std::vector<uint8_t> bytes = ReadBytes(netmail + "/" + name);
      // Files too short to hold a message header cannot be decoded and are passed over.
      if (bytes.size() < kMessageHeaderSize) continue;
      MessageHeader header;
      DecodeMessageHeader(bytes.data(), header);
      if (HeaderText(header.Subject) == path && (header.Attribute & (1u << 4)) != 0)
        bits.push_back(header.Attribute & (kCrashBit | kHoldBit));
    }
    return bits;
  }
};

// The zone directory with a hex extension counts, while a plain file named like it and a directory
// whose name only begins with the outbound name do not; outbound.003 comes from the fixture, and
// the result is sorted with a trailing slash on each.
TEST(OutboundClean, OutboundDirectoriesAreTheOutboundAndItsZones) {
  CleanFixture f;
  std::filesystem::create_directories(f.dir / "outbound.02e");
  test::WriteText(f.dir / "outbound.txt", "a plain file");
  std::filesystem::create_directories(f.dir / "outbounder");
  EXPECT_EQ(OutboundDirectories(),
            (std::vector<std::string>{f.out + "/", f.dir / "outbound.003/", f.dir / "outbound.02e/"}));
}

TEST(OutboundClean, TuesdayAgingInFileAttachMode) {
  CleanFixture f;  // the clock says Tuesday
  struct Case {
    std::string name;
    size_t size;
    bool listed;
    bool exists_after;
    size_t size_after;
    std::string log;
  };
  auto work = WorkPacketBytes({"pending"}, 2, 105, 52);
  // tu0 is today's archive with content and is truncated; tu1 is empty and stays, with nothing
  // logged; mo2 and we4 are of other days with content and are deleted as sent; mo1 is empty and
  // is deleted as truncated; mo3 is listed, takes the pending work packet and grows by its size
  // plus two bytes.
  const Case kCases[] = {
      {"fffffffe.tu0", 10000, false, true, 0, "Truncating Archive " + f.out + "/fffffffe.tu0"},
      {"fffffffe.tu1", 0, false, true, 0, ""},
      {"fffffffe.mo2", 10000, false, false, 0, "Deleting old sent " + f.out + "/fffffffe.mo2"},
      {"fffffffe.mo1", 0, false, false, 0, "Deleting old truncated " + f.out + "/fffffffe.mo1"},
      {"fffffffe.mo3", 10000, true, true, 10000 + work.size() + 2, "File already going to 2:105/52"},
      {"fffffffe.we4", 500, false, false, 0, "Deleting old sent "},
  };
  for (const Case& c : kCases) {
    WriteBytes(f.out + "/" + c.name, std::vector<uint8_t>(c.size, 'a'));
    if (c.listed) f.ListAttach(f.out + "/" + c.name, 0);
  }
  WriteBytes(f.Work(2, 105, 52, kFlavourNormal), work);

  AgeArchives(DayOfWeek(DateText()));  // the fixed clock: a Tuesday

  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string path = f.out + "/" + c.name;
    ASSERT_EQ(Exists(path), c.exists_after);
    if (c.exists_after) {
      EXPECT_EQ(std::filesystem::file_size(path), c.size_after);
    }
    if (!c.log.empty()) {
      EXPECT_TRUE(f.Logged(c.log));
    }
  }
  // The pending mail was consumed by the listed archive, so its work packet is gone.
  EXPECT_FALSE(Exists(f.Work(2, 105, 52, kFlavourNormal)));
  EXPECT_TRUE(f.Logged("Cleaning outbound directory"));
}

TEST(OutboundClean, TuesdayAgingInOmmmMode) {
  CleanFixture f;
  g_node.settings.Ommm = true;
  std::string listed = f.out + "/fffffffe.mo3";
  std::string unlisted = f.out + "/fffffffe.mo2";
  WriteBytes(listed, std::vector<uint8_t>(100, 'a'));
  WriteBytes(unlisted, std::vector<uint8_t>(100, 'b'));
  // The hold flow file lists mo3, so it takes the hold work packet and keeps hold flavour; mo2 is
  // listed nowhere.
  test::WriteText(f.out + "/00690034.hlo", "#" + listed + "\r\n");
  auto hold = WorkPacketBytes({"held"}, 2, 105, 52);
  WriteBytes(f.Work(2, 105, 52, kFlavourHold), hold);

  AgeArchives(DayOfWeek(DateText()));  // the fixed clock: a Tuesday

  // The listed one took the pending hold mail; the unlisted one with content
  // was announced again with the normal flavour.
  EXPECT_EQ(std::filesystem::file_size(listed), 100 + hold.size() + 2);
  EXPECT_TRUE(f.Logged("File already held for 2:105/52"));
  EXPECT_EQ(std::filesystem::file_size(unlisted), 100u);
  // Relisting writes the normal-flavour flow file of the archive's destination, and the archive
  // itself is not cut.
  EXPECT_EQ(ReadText(f.out + "/00690034.flo"), "#" + unlisted + "\r\n");
  // Each busy flag taken while announcing must be released, both in memory and on the disk.
  EXPECT_TRUE(g_outbound.busy_flags.empty());
  EXPECT_FALSE(Exists(f.out + "/00690034.bsy"));
}

// The sysop turns OMMM off (or on) while archives wait, announced the other
// way: every one keeps its mail and ends up announced once, the way the
// mode of the run announces, with its flavour; a second run changes
// nothing; a line of the flow file for another file stays.
TEST(OutboundClean, AModeChangeKeepsWaitingArchivesAnnouncedOnce) {
  struct Case {
    const char* label;
    bool was_ommm;
    int16_t point;
    uint8_t flavour;
  };
  const Case kCases[] = {
      {"flow file to file-attach, node", true, 0, kFlavourHold},
      {"flow file to file-attach, point", true, 1, kFlavourCrash},
      {"file-attach to flow file, node", false, 0, kFlavourCrash},
      {"file-attach to flow file, point", false, 1, kFlavourNormal},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    CleanFixture f;  // the clock says Tuesday
    // Point archives live in the node's .pnt directory under the point's own number, as do their
    // flow files.
    const std::string directory = c.point == 0 ? f.out : f.out + "/00690034.pnt";
    const std::string base = c.point == 0 ? "fffffffe" : "00000001";
    const std::string flow_base = c.point == 0 ? "00690034" : "00000001";
    std::filesystem::create_directories(directory);
    const std::string archives[] = {directory + "/" + base + ".tu0", directory + "/" + base + ".mo1"};
    const char letter = c.flavour == kFlavourCrash ? 'c' : c.flavour == kFlavourHold ? 'h' : 'f';
    const uint16_t bits = c.flavour == kFlavourCrash ? kCrashBit : c.flavour == kFlavourHold ? kHoldBit : 0;
    // A line for another file in the same flow file, which must survive when the archives' lines
    // are taken away.
    const std::string other_line = "^/elsewhere/file\r\n";
    const std::string flow = directory + "/" + flow_base + "." + letter + "lo";
    if (c.was_ommm) {
      // The mo1 archive is of another day, so only a working listing keeps it from being deleted,
      // just as today's tu0 is kept from being truncated.
      test::WriteText(flow, "#" + archives[0] + "\r\n" + other_line + "#" + archives[1] + "\r\n");
    }
    for (const std::string& archive : archives) {
      WriteBytes(archive, std::vector<uint8_t>(10000, 'a'));
      if (!c.was_ommm) f.ListAttach(archive, bits);
    }
    g_node.settings.Ommm = !c.was_ommm;

    // The second run must find each archive announced once in the new way and leave everything as
    // it is.
    for (int run = 0; run < 2; ++run) AgeArchives(DayOfWeek(DateText()));

    for (const std::string& archive : archives) {
      SCOPED_TRACE(archive);
      ASSERT_TRUE(Exists(archive));
      EXPECT_EQ(std::filesystem::file_size(archive), 10000u);
      if (c.was_ommm) {
        EXPECT_EQ(f.AttachesFor(archive), std::vector<uint16_t>{bits});
        EXPECT_EQ(f.FlowLinesFor(directory, archive), "");
      } else {
        EXPECT_EQ(f.AttachesFor(archive), std::vector<uint16_t>{});
        EXPECT_EQ(f.FlowLinesFor(directory, archive), std::string(1, letter));
      }
      EXPECT_TRUE(f.Logged("Waiting " + archive + " now announced by ")) << f.console;
    }
    if (c.was_ommm) {
      // Taking the archives' lines away leaves the other file's line as the flow file's whole
      // text.
      EXPECT_EQ(ReadText(flow), other_line);
    }
    EXPECT_FALSE(f.Logged("Truncating")) << f.console;
    EXPECT_FALSE(f.Logged("Deleting")) << f.console;
    // No busy flag may be left behind after the flow-file lines are rewritten.
    EXPECT_FALSE(Exists(directory + "/" + flow_base + ".bsy"));
  }
}

// The same for an outbound packet of this system that waits: without OMMM
// one a flow file names is kept (not taken for sent) and gets its
// file-attach message; with OMMM one a file-attach message names gets its
// flow-file line instead of the message.
TEST(OutboundClean, AModeChangeKeepsWaitingPacketsAnnouncedOnce) {
  for (const bool was_ommm : {true, false}) {
    SCOPED_TRACE(was_ommm);
    CleanFixture f;
    const std::string packet = f.out + "/ZA010101.PKT";
    // A packet of this system ending with an end word; no work packet is written, so nothing is
    // merged and its bytes must stay unchanged.
    const auto bytes = Cat(WorkPacketBytes({"first"}, 2, 105, 52), EndWord());
    WriteBytes(packet, bytes);
    if (was_ommm) {
      test::WriteText(f.out + "/00690034.clo", "#" + packet + "\r\n");
    } else {
      f.ListAttach(packet, kCrashBit);
    }
    g_node.settings.Ommm = !was_ommm;

    for (int run = 0; run < 2; ++run) {
      if (was_ommm) {
        // Now without OMMM, cleaning must keep the flow-file-listed packet rather than delete it
        // as sent.
        CleanOutbound();
      } else {
        // Now in OMMM mode, announcing waiting packets must turn the message into a crash
        // flow-file line.
        AnnounceWaitingPackets();
      }
    }

    ASSERT_TRUE(Exists(packet));
    EXPECT_EQ(ReadBytes(packet), bytes);
    if (was_ommm) {
      EXPECT_EQ(f.AttachesFor(packet), std::vector<uint16_t>{kCrashBit});
      EXPECT_FALSE(Exists(f.out + "/00690034.clo"));  // its only line taken away
    } else {
      EXPECT_EQ(f.AttachesFor(packet), std::vector<uint16_t>{});
      EXPECT_EQ(f.FlowLinesFor(f.out, packet), "c");
    }
  }
}

// An archive cut once it is sent is named in the log by its own path, in a
// zone or point directory as in the outbound directory.
TEST(OutboundClean, TruncatingNamesTheArchiveWhereItIs) {
  CleanFixture f;
  const std::string archives[] = {f.out3 + "/fffffffe.tu0", f.out + "/00690034.pnt/00000001.tu0"};
  std::filesystem::create_directories(f.out + "/00690034.pnt");
  for (const std::string& archive : archives) WriteBytes(archive, std::vector<uint8_t>(100, 'a'));

  AgeArchives(DayOfWeek(DateText()));

  for (const std::string& archive : archives) {
    EXPECT_EQ(std::filesystem::file_size(archive), 0u);
    // The trailing newline makes the match fail if the log named a shorter or different path.
    EXPECT_TRUE(f.Logged("Truncating Archive " + archive + "\n")) << f.console;
  }
}

TEST(OutboundClean, IsListedIgnoresCase) {
  CleanFixture f;
  // The fixture's zone directory; the upper-case form of this path below differs from it only in
  // case.
  std::string path = f.out3 + "/fffffffe.tu0";
  test::WriteText(path, "z");
  struct Case {
    bool ommm;
    uint8_t flavour;
  };
  const Case kCases[] = {
      {true, kFlavourHold}, {true, kFlavourCrash}, {false, kFlavourCrash}, {false, kFlavourHold}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.ommm << " " << int(c.flavour));
    g_node.settings.Ommm = c.ommm;
    // Each case starts from an empty netmail directory and from only the archive in the zone
    // directory, so an earlier case's listing cannot satisfy this one.
    std::filesystem::remove_all(f.netmail);
    std::filesystem::create_directories(f.netmail);
    for (const auto& name : test::ListDir(f.out3)) {
      if (name != "fffffffe.tu0") std::filesystem::remove(f.out3 + "/" + name);
    }
    std::string upper = f.dir.path() + "/OUTBOUND.003/FFFFFFFE.TU0";
    if (c.ommm) {
      std::string flow = c.flavour == kFlavourHold ? "/00690034.hlo" : "/00690034.clo";
      // A decoy listing for another file in each mode, so the match must come from the upper-case
      // line.
      test::WriteText(f.out3 + "/other.flo", "/elsewhere/file\r\n");
      test::WriteText(f.out3 + flow, "/x/y\r\n#" + upper + "\r\n");
    } else {
      f.ListAttach("/elsewhere/file", 0);
      f.ListAttach(upper, c.flavour == kFlavourHold ? kHoldBit : kCrashBit);
    }
    Listing listing = IsListed(f.out3 + "/fffffffe.tu0");
    EXPECT_TRUE(listing.listed);
    EXPECT_EQ(listing.flavour, c.flavour);
    // A name differing only in its last character must not match.
    EXPECT_FALSE(IsListed(f.out3 + "/fffffffe.tu1").listed);
  }
}

// A file-attach message behind a symbolic link in the netmail directory is
// not read through: it lists nothing, and the link is logged once however
// often the listing is asked for.
TEST(OutboundClean, AFileAttachMessageBehindALinkListsNothing) {
  CleanFixture f;
  const std::string path = f.out + "/ZA010101.PKT";
  test::WriteText(path, "z");
  WriteBytes(f.dir / "attach.msg", AttachMessageBytes(path, 0));
  const std::string link = f.netmail + "/1.msg";
  std::filesystem::create_symlink(f.dir / "attach.msg", link);
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(IsListed(path).listed);
  const std::string line = "Symbolic link " + link + " is not read through - left alone";
  EXPECT_NE(f.console.find(line), std::string::npos) << f.console;
  // The first and the last place of the line coincide, so it was logged once over the two calls.
  EXPECT_EQ(f.console.find(line), f.console.rfind(line)) << f.console;
}

TEST(OutboundClean, FlowFileSearchFindsPathAcrossPieces) {
  CleanFixture f;
  g_node.settings.Ommm = true;
  std::string path = f.out + "/fffffffe.tu0";
  test::WriteText(path, "z");
  // The line straddles the 255-byte pieces in which flow files are read.
  test::WriteText(f.out + "/00690034.flo", std::string(240, 'x') + "\r\n#" + path + "\r\n");
  EXPECT_TRUE(IsListed(path).listed);
}

TEST(OutboundClean, OddFlowFileLinesAreReadSafely) {
  CleanFixture f;
  g_node.settings.Ommm = true;
  std::string path = f.out + "/fffffffe.tu0";
  test::WriteText(path, "z");
  const char kJunk[] = "\0\xff\x01 no line end";
  // Built with an explicit length so the leading NUL byte is kept and the terminating one is not,
  // which the plain C-string constructor would not do.
  std::string junk(kJunk, sizeof kJunk - 1);
  struct Case {
    const char* label;
    std::string flow;
    bool listed;
  };
  const Case kCases[] = {
      {"empty flow file", "", false},
      {"binary junk and a long line", junk + std::string(3000, 'y') + "\n~" + path + "\n", true},
      {"LF only, no final line end", "^/a/b\n" + path, true},
      {"path cut short", "#" + path.substr(0, path.size() - 1) + "\r\n", false},
      {"only junk", junk + junk, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    test::WriteText(f.out + "/00690034.flo", c.flow);
    EXPECT_EQ(IsListed(path).listed, c.listed);
  }
}

TEST(OutboundClean, FileAttachModeMergesListedAndDeletesSentPackets) {
  CleanFixture f;
  auto waiting = Cat(WorkPacketBytes({"first"}, 2, 105, 52), EndWord());
  auto pending = WorkPacketBytes({"second"}, 2, 105, 52);
  std::string listed = f.out + "/ZA010101.PKT";
  std::string sent = f.out + "/ZA010102.PKT";
  WriteBytes(listed, waiting);
  WriteBytes(sent, waiting);
  // Only one of the two identical packets is announced, with crash, so only it takes the crash
  // work packet and the other one counts as sent.
  f.ListAttach(listed, kCrashBit);
  WriteBytes(f.Work(2, 105, 52, kFlavourCrash), pending);

  CleanOutbound();

  // Expected bytes: the waiting packet without its last two bytes, then the pending packet without
  // its first 58 bytes, then an end word.
  std::vector<uint8_t> expected(waiting.begin(), waiting.end() - 2);
  expected.insert(expected.end(), pending.begin() + 58, pending.end());
  EXPECT_EQ(ReadBytes(listed), Cat(expected, EndWord()));
  EXPECT_FALSE(Exists(sent));
  EXPECT_FALSE(Exists(f.Work(2, 105, 52, kFlavourCrash)));
}

TEST(OutboundClean, OmmmMergesPendingMailOfTheSameFlavour) {
  CleanFixture f;
  g_node.settings.Ommm = true;
  auto waiting = Cat(WorkPacketBytes({"first"}, 2, 105, 52), EndWord());
  auto hold = WorkPacketBytes({"held"}, 2, 105, 52);
  auto normal = WorkPacketBytes({"normal"}, 2, 105, 52);
  // The hut file is the hold packet of 2:105/52, so only the hold work packet merges into it.
  WriteBytes(f.out + "/00690034.hut", waiting);
  WriteBytes(f.Work(2, 105, 52, kFlavourHold), hold);
  WriteBytes(f.Work(2, 105, 52, kFlavourNormal), normal);

  CleanOutbound();

  std::vector<uint8_t> expected(waiting.begin(), waiting.end() - 2);
  expected.insert(expected.end(), hold.begin() + 58, hold.end());
  EXPECT_EQ(ReadBytes(f.out + "/00690034.hut"), Cat(expected, EndWord()));
  EXPECT_FALSE(Exists(f.Work(2, 105, 52, kFlavourHold)));
  // The normal work packet is of another flavour and must stay untouched.
  EXPECT_EQ(ReadBytes(f.Work(2, 105, 52, kFlavourNormal)), normal);
}

}  // namespace
}  // namespace tovak
