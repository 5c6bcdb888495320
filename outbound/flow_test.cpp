// Tests of announcing outbound files: OMMM outbound packets by flavour with
// appending, flow-file lines with host paths, busy nodes and missing zone
// directories keeping their mail, and file-attach mode with time-named
// packets and "ARCmail" messages.
#include "outbound/flow.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/address.h"
#include "common/codec.h"
#include "node/state.h"
#include "outbound/state.h"
#include "tests/support/outbound_testing.h"

namespace tovak {
namespace {

using test::Cat;
using test::EndWord;
using test::Exists;
using test::OutboundFixture;
using test::ReadBytes;
using test::ReadText;
using test::WorkPacketBytes;
using test::WriteBytes;

// Only the header fields these tests check, decoded from a stored message's bytes rather than
// through the message reader, so the tests do not lean on the code they test.
struct StoredHeader {
  std::string from, to, subject;
  uint16_t attribute = 0;
  int16_t dest_net = 0, dest_node = 0;
};

// The stored messages of a directory, read straight from the header bytes.
std::vector<StoredHeader> StoredHeaders(const std::string& dir) {
  // Files shorter than 190 bytes are skipped, so every read below (the last one is two bytes at
  // 186) stays in range.
  std::vector<StoredHeader> result;
  for (const std::string& name : test::ListDir(dir)) {
    auto b = ReadBytes(dir + "/" + name);
    if (b.size() < 190) continue;
    // Takes a fixed-width text field and cuts it at its first zero byte; a field with no zero
    // keeps all n bytes.
    auto text = [&](size_t at, size_t n) {
      std::string s(reinterpret_cast<const char*>(&b[at]), n);
      return s.substr(0, s.find('\0'));
    };
    StoredHeader h;
    h.from = text(0, 36);
    h.to = text(36, 36);
    h.subject = text(72, 72);
    h.dest_node = GetI16LE(&b[166]);
    h.dest_net = GetI16LE(&b[174]);
    h.attribute = GetU16LE(&b[186]);
    result.push_back(h);
  }
  return result;
}

// Work packets wait in the fixture's archive directory under the name WorkPacketName gives for
// address and flavour.
std::string Work(const OutboundFixture& f, int16_t zone, int16_t net, int16_t node, uint8_t flavour) {
  return f.arc + "/" + WorkPacketName(zone, net, node, flavour);
}

// The outbound names are net and node in hex: 2:104/52 gives 00680034 and 3:105/7 gives 00690007.
// The extension follows the flavour, and zone 3 goes to the zone directory f.out3.
TEST(OutboundFlow, OmmmPacketsByFlavourAppendedToExisting) {
  OutboundFixture f;
  g_node.settings.Ommm = true;
  auto normal = WorkPacketBytes({"n1"});
  auto crash = WorkPacketBytes({"c1", "c2"});
  auto hold = WorkPacketBytes({"h1"});
  auto zone3 = WorkPacketBytes({"z3"}, 3, 105, 7);
  auto earlier = Cat(WorkPacketBytes({"earlier"}), EndWord());
  WriteBytes(Work(f, 2, 104, 52, kFlavourNormal), normal);
  WriteBytes(Work(f, 2, 104, 52, kFlavourCrash), crash);
  WriteBytes(Work(f, 2, 104, 52, kFlavourHold), hold);
  WriteBytes(Work(f, 3, 105, 7, kFlavourNormal), zone3);
  WriteBytes(f.out + "/00680034.out", earlier);

  SendWorkPackets();

  // Appending to an existing .out drops its 2-byte end word, adds the new packet without its first
  // 58 bytes, and writes a fresh end word.
  std::vector<uint8_t> appended = earlier;
  appended.resize(appended.size() - 2);
  appended.insert(appended.end(), normal.begin() + 58, normal.end());
  EXPECT_EQ(ReadBytes(f.out + "/00680034.out"), Cat(appended, EndWord()));
  EXPECT_EQ(ReadBytes(f.out + "/00680034.cut"), Cat(crash, EndWord()));
  EXPECT_EQ(ReadBytes(f.out + "/00680034.hut"), Cat(hold, EndWord()));
  EXPECT_EQ(ReadBytes(f.out3 + "/00690007.out"), Cat(zone3, EndWord()));
  // Every work packet left the archive directory, so each move ended in a rename or append, not a
  // copy beside the original.
  EXPECT_TRUE(test::ListDir(f.arc).empty());
  // Nothing is announced and no busy flag is left behind.
  EXPECT_EQ(test::ListDir(f.out), (std::vector<std::string>{"00680034.cut", "00680034.hut", "00680034.out"}));
  EXPECT_TRUE(test::ListDir(f.netmail).empty());
}

// 2:104/60 is 0068003c, so the .bsy written below makes that node busy. Zone 5 needs the directory
// f.out + ".005", which the fault hook keeps from being created on the first pass.
TEST(OutboundFlow, BusyNodeAndZoneWithoutItsDirectoryKeepTheirWorkPackets) {
  OutboundFixture f;
  g_node.settings.Ommm = true;
  f.faults->create_fails_in = f.dir.path();  // the outbound's parent: read only
  auto busy = WorkPacketBytes({"b"}, 2, 104, 60);
  auto lost_zone = WorkPacketBytes({"z5"}, 5, 1, 1);
  WriteBytes(Work(f, 2, 104, 60, kFlavourNormal), busy);
  WriteBytes(Work(f, 5, 1, 1, kFlavourNormal), lost_zone);
  WriteBytes(f.arc + "/Z_README.TXT", busy);  // matches ?_*.* but is no work packet
  test::WriteText(f.out + "/0068003c.bsy", "");

  SendWorkPackets();

  // The busy node's work packet stays byte for byte, and the .bsy it found is not removed: only a
  // flag this run took is released.
  EXPECT_EQ(ReadBytes(Work(f, 2, 104, 60, kFlavourNormal)), busy);
  EXPECT_EQ(ReadBytes(Work(f, 5, 1, 1, kFlavourNormal)), lost_zone);
  EXPECT_FALSE(Exists(f.out + "/0068003c.out"));
  EXPECT_TRUE(Exists(f.out + "/0068003c.bsy"));
  EXPECT_TRUE(f.Logged("Mailer busy with 2:104/60 - mail waits"));
  EXPECT_TRUE(f.Logged("Unable to create outbound directory " + f.out + ".005 - DOS error 5\n"));
  EXPECT_TRUE(f.Logged("OutBound Directory Missing or Bad Zone Number"));
  EXPECT_FALSE(Exists(f.out + ".005"));
  EXPECT_EQ(ReadBytes(f.arc + "/Z_README.TXT"), busy);
  EXPECT_TRUE(f.Logged("Not a work packet, left alone: " + f.arc + "/Z_README.TXT"));

  // A zone outbound directory that can be made is made, like the outbound
  // directory, when a packet goes there.
  f.faults->create_fails_in.clear();
  // After the fault is lifted the zone directory can be made. It gets the outbound directory's
  // mode, so the 0750 set here shows up on f.out + ".005".
  ASSERT_EQ(chmod(f.out.c_str(), 0750), 0);
  SendWorkPackets();
  EXPECT_EQ(ReadBytes(f.out + ".005/00010001.out"), Cat(lost_zone, EndWord()));
  EXPECT_FALSE(Exists(Work(f, 5, 1, 1, kFlavourNormal)));
  EXPECT_EQ(std::filesystem::status(f.out + ".005").permissions(), std::filesystem::perms(0750));
  EXPECT_TRUE(f.Logged("Created outbound directory " + f.out + ".005\n"));
}

// Runs in both modes: with the whole outbound directory gone, no packet is moved and no
// file-attach message is stored.
TEST(OutboundFlow, MissingOutboundDirectoryLosesNothing) {
  for (bool ommm : {true, false}) {
    SCOPED_TRACE(ommm);
    OutboundFixture f;
    g_node.settings.Ommm = ommm;
    std::filesystem::remove_all(f.out);
    auto work = WorkPacketBytes({"m"});
    WriteBytes(Work(f, 2, 104, 52, kFlavourNormal), work);
    SendWorkPackets();
    EXPECT_EQ(ReadBytes(Work(f, 2, 104, 52, kFlavourNormal)), work);
    EXPECT_TRUE(f.Logged("OutBound Directory Missing or Bad Zone Number"));
    EXPECT_TRUE(test::ListDir(f.netmail).empty());
  }
}

// Ommm stays off here. With 70 'd's in the outbound path, the time-named target path is longer
// than the 71 characters a subject holds, so FitsFileAttach refuses it and the work packet stays
// put.
TEST(OutboundFlow, PathTooLongForSubjectKeepsTheWorkPacket) {
  OutboundFixture f;
  std::string deep = f.dir / std::string(70, 'd');
  std::filesystem::create_directories(deep);
  g_node.settings.OutboundPath = deep + "/";
  auto work = WorkPacketBytes({"m"});
  WriteBytes(Work(f, 2, 104, 52, kFlavourNormal), work);
  SendWorkPackets();
  EXPECT_EQ(ReadBytes(Work(f, 2, 104, 52, kFlavourNormal)), work);
  EXPECT_TRUE(test::ListDir(deep).empty());
  EXPECT_TRUE(test::ListDir(f.netmail).empty());
  EXPECT_TRUE(f.Logged("Path too long for a file-attach message: " + deep + "/ZA140309.PKT"));
  // The same limit makes a direct Announce give false before anything is written to the netmail
  // directory.
  EXPECT_FALSE(Announce(deep + "/file.zip", 2, 104, 52, kFlavourNormal));
  EXPECT_TRUE(test::ListDir(f.netmail).empty());
}

TEST(OutboundFlow, AnnounceAppendsHostPathToFlowFile) {
  OutboundFixture f;
  g_node.settings.Ommm = true;
  struct Case {
    int16_t zone, net, node;
    uint8_t flavour;
    std::string flow, log;
  };
  // One flow file per destination and flavour: .flo for normal, .hlo for hold, .clo for crash,
  // each in its zone's outbound directory.
  const Case kCases[] = {
      {2, 104, 52, kFlavourNormal, f.out + "/00680034.flo", "Sending "},
      {3, 105, 7, kFlavourHold, f.out3 + "/00690007.hlo", "Holding "},
      {2, 104, 52, kFlavourCrash, f.out + "/00680034.clo", "Crashing "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.flow);
    std::string archive = f.out + "/00000002.tu0";
    test::WriteText(archive, "zip");
    // The configured path in another case still gives the on-disk path.
    std::string configured = f.dir.path() + "/OUTBOUND/00000002.TU0";
    // Clearing the console first means each Logged check sees only this case's lines.
    f.console.clear();
    EXPECT_TRUE(Announce("#" + configured, c.zone, c.net, c.node, c.flavour));
    // The flow line carries the resolved on-disk path with its "#" kept, while the log line shows
    // the path as given.
    EXPECT_EQ(ReadText(c.flow), "#" + archive + "\r\n");
    std::string address = std::to_string(c.zone) + ":" + std::to_string(c.net) + "/" + std::to_string(c.node);
    EXPECT_TRUE(f.Logged(c.log + "#" + configured));
    EXPECT_TRUE(f.Logged(address));
  }
  // A second announcement appends.
  Announce(f.out + "/file.zip", 2, 104, 52, kFlavourNormal);
  EXPECT_EQ(ReadText(f.out + "/00680034.flo"), "#" + f.out + "/00000002.tu0\r\n" + f.out + "/file.zip\r\n");
  // Announce takes and releases the node's busy flag itself, so neither an in-memory flag nor a
  // .bsy file is left over.
  EXPECT_TRUE(g_outbound.busy_flags.empty());
  EXPECT_FALSE(Exists(f.out + "/00680034.bsy"));
}

TEST(OutboundFlow, AnnounceWaitsForBusyNodeAndADirectoryThatCannotBeMade) {
  // With no zone-3 directory made, the second Announce has to create f.out3 itself.
  OutboundFixture f(/*make_zone3=*/false);
  g_node.settings.Ommm = true;
  test::WriteText(f.out + "/00680034.bsy", "");
  // A .bsy already there makes Announce give false without creating the flow file.
  EXPECT_FALSE(Announce(f.out + "/x.zip", 2, 104, 52, kFlavourNormal));
  EXPECT_FALSE(Exists(f.out + "/00680034.flo"));
  f.faults->create_fails_in = f.dir.path();  // the outbound's parent: read only
  EXPECT_FALSE(Announce(f.out + "/x.zip", 3, 105, 7, kFlavourNormal));
  EXPECT_TRUE(f.Logged("Unable to create outbound directory " + f.out3 + " - DOS error 5\n"));
  EXPECT_TRUE(f.Logged("OutBound Directory Missing or Bad Zone Number"));
  EXPECT_FALSE(Exists(f.out3));
  f.faults->create_fails_in.clear();
  // Once creation is allowed, the same call makes the zone directory and starts its .flo with one
  // CR LF line.
  EXPECT_TRUE(Announce(f.out + "/x.zip", 3, 105, 7, kFlavourNormal));
  EXPECT_EQ(ReadText(f.out3 + "/00690007.flo"), f.out + "/x.zip\r\n");
}

// Ommm stays off, so each packet gets a unique time-named .PKT and an "ARCmail" file-attach
// message in the netmail directory.
TEST(OutboundFlow, FileAttachModeTimeNamedPacketsAndArcmailMessages) {
  OutboundFixture f;
  auto crash3 = WorkPacketBytes({"c"}, 3, 105, 7);
  auto normal = WorkPacketBytes({"n"});
  auto hold = WorkPacketBytes({"h"}, 2, 104, 60);
  WriteBytes(Work(f, 3, 105, 7, kFlavourCrash), crash3);
  WriteBytes(Work(f, 2, 104, 52, kFlavourNormal), normal);
  WriteBytes(Work(f, 2, 104, 60, kFlavourHold), hold);

  SendWorkPackets();

  EXPECT_TRUE(test::ListDir(f.arc).empty());
  // All within the same second: three different names of the same form.
  auto main_files = test::ListDir(f.out);
  auto zone_files = test::ListDir(f.out3);
  ASSERT_EQ(main_files.size(), 2u);
  ASSERT_EQ(zone_files.size(), 1u);
  EXPECT_EQ(ReadBytes(f.out3 + "/" + zone_files[0]), Cat(crash3, EndWord()));

  // Messages are matched by subject, which holds the announced packet path.
  auto headers = StoredHeaders(f.netmail);
  ASSERT_EQ(headers.size(), 3u);
  std::map<std::string, StoredHeader> by_subject;
  for (const auto& h : headers) by_subject[h.subject] = h;
  // Bits 1 (crash) and 9 (hold) are added on top of this base by flavour.
  const uint16_t kBase = 1u << 0 | 1u << 4 | 1u << 7 | 1u << 8;  // private, file, kill, local
  struct Case {
    std::string path;
    uint16_t attribute;
    int16_t net, node;
  };
  // Only the crash packet's path is known exactly, because it is the only file in the zone-3
  // directory; the other two are checked by counting attributes instead.
  std::string crash_path = f.out3 + "/" + zone_files[0];
  const Case kCases[] = {
      {crash_path, static_cast<uint16_t>(kBase | 1u << 1), 105, 7},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    ASSERT_EQ(by_subject.count(c.path), 1u);
    const StoredHeader& h = by_subject[c.path];
    EXPECT_EQ(h.from, "ARCmail");
    EXPECT_EQ(h.to, "Tovak-F 1.16");
    EXPECT_EQ(h.attribute, c.attribute);
    EXPECT_EQ(h.dest_net, c.net);
    EXPECT_EQ(h.dest_node, c.node);
  }
  // Each of the hold and normal messages must show up exactly once with its own attribute value.
  int holds = 0, normals = 0;
  for (const auto& h : headers) {
    if (h.attribute == (kBase | 1u << 9)) ++holds;
    if (h.attribute == kBase) ++normals;
  }
  EXPECT_EQ(holds, 1);
  EXPECT_EQ(normals, 1);
  // Announce logs the path it was given followed by zone:net/node.
  EXPECT_TRUE(f.Logged("Crashing " + crash_path + " to 3:105/7"));
}

}  // namespace
}  // namespace tovak
