// Tests of the netmail routing, one table of messages through RouteNetMail
// on a node tree in a temporary directory (own address 2:104/50, a fixed
// clock): mail for this system with and without NI, from a packet and from a
// directory, sent mail, the forwarding security with and without a
// bad-message directory, transit mail with and without attached files, mail
// written here in OMMM and attach mode, NP off, bit 15, the flavour bits, and
// mail that has to wait. Each case checks the result, the message as routing
// left it, the files stored, announced, requested and packed. Also the
// attached-file names of a subject and the request file on their own.
#include "mail/routing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "formats/message.h"
#include "mail/state.h"
#include "node/route.h"
#include "node/settings.h"
#include "node/state.h"
#include "tests/support/outbound_testing.h"
#include "tests/support/toss_node.h"

namespace tovak {
namespace {

// Builds the 16-bit attribute mask with only bit n set, so kBit(0) | kBit(1) is 3 and kBit(15) is
// 0x8000; n must stay below 16, or the value no longer fits the uint16_t.
constexpr uint16_t kBit(int n) { return static_cast<uint16_t>(1u << n); }

// The trailer that routing is expected to append to transit mail that came in a packet. It starts
// with CR LF and a 0x01 byte, then carries the own address 2:104/50.0 and the time of the
// fixture's fixed clock. Changing the clock or the version text breaks every row that expects it.
constexpr char kVia[] = "\r\n\x01Via: TovakF 1.16 @2:104/50.0 12-10-24 14:03:09";

// Adds a bad-message directory inside the fixture's tree and sets the settings to known values.
// Packing is off here, so each case must switch NP on itself. mail_tossed is cleared, so the check
// after routing sees only what that one call set.
struct RoutingFixture : test::OutboundFixture {
  std::string bad = dir / "bad";
  RoutingFixture() {
    std::filesystem::create_directories(bad);
    // The trailing slash is part of the setting. Clearing DirPath, as some cases do, is how a test
    // says there is no bad-message directory.
    g_node.settings.BadDir.DirPath = bad + "/";
    g_node.settings.SysopName = "Joe Sysop";
    g_node.settings.MailPkt = false;
    g_node.settings.EchoPkt = false;
    g_mail.mail_tossed = false;
  }
  // g_formats.message is global and outlives the fixture, so it is reset here to keep text,
  // addresses and attributes from leaking into the next case.
  ~RoutingFixture() { ResetMessage(g_formats.message); }
};

// Puts a netmail message into g_formats.message.
void SetMessage(uint16_t attribute, int16_t orig_node, int16_t dest_zone, int16_t dest_node,
                const std::string& subject, int16_t dest_point = 0) {
  // Fills the Orig and Dest addresses and also the net and node fields of the header, because
  // routing may read either. Zones exist only in the addresses, so a zone other than 2 shows up
  // only there, and in the packed copy as an INTL line.
  Message& m = g_formats.message;
  ResetMessage(m);
  m.Orig = NetAddress{};
  m.Orig.Zone = 2;
  m.Orig.Net = 104;
  m.Orig.Node = orig_node;
  m.Dest = NetAddress{};
  m.Dest.Zone = dest_zone;
  m.Dest.Net = 104;
  m.Dest.Node = dest_node;
  m.Dest.Point = dest_point;
  m.Header.OrigNet = 104;
  m.Header.OrigNode = orig_node;
  m.Header.DestNet = 104;
  m.Header.DestNode = dest_node;
  m.Header.Attribute = attribute;
  SetHeaderText(m.Header.FromUserName, "Ann Writer");
  SetHeaderText(m.Header.ToUserName, "sysop");
  SetHeaderText(m.Header.Subject, subject);
  SetHeaderText(m.Header.DateTime, "10 Dec 24 14:00:00");
  const std::string text = "Hello there\r";
  // The text lives in the shared g_formats.text_buffer, not in the message, and is copied without
  // a terminating zero. TextLength marks its end; it is 12 for "Hello there\r".
  m.Text = g_formats.text_buffer.data();
  std::copy(text.begin(), text.end(), m.Text);
  m.TextLength = static_cast<uint16_t>(text.size());
}

// One row of the Branches table: the message, the switches set before routing, and everything
// expected afterwards. Rows use designated initializers, which C++ requires in declaration order,
// so each new field must go where the rows that set it can still list their fields in order.
struct Case {
  const char* name;
  // The message.
  uint16_t attribute;
  int16_t orig_node;  // 50 is this system
  int16_t dest_zone, dest_node;
  const char* subject;
  bool from_directory;
  // Settings.
  bool ni = false, nf = false, np = false, ommm = true, bad_dir = true, rescanning_bad = false;
  bool busy = false;              // the mailer holds 2:104/52
  bool zone_dir_refused = false;  // outbound.004 cannot be made
  // Expected.
  bool remove = false;
  uint16_t attribute_after = 0;
  std::string trailer = "";
  // Because an empty string means unchanged, no row can expect the subject to become empty.
  std::string subject_after = "";  // empty: unchanged
  size_t netmail = 0, bad = 0;
  // The one file expected in the fixture's arc directory. The check fails if any other file, or a
  // second file, is there.
  std::string work_packet = "";  // "" none
  std::string flow_file = "", flow_text = "";
  // The request file is looked up under this fixed name in the outbound directory. An empty
  // req_text means the file must not exist at all.
  std::string req_text = "";  // request file 00680034.req
  // Text that fx.Logged is asked to find in the log after routing.
  const char* log = "";
};

// The note expected in the trailer, ahead of the Via line, whenever the attached files of a
// transit message are kept on hold here.
const std::string kHold = "\r\nFile(s) are on hold at 2:104/50.0";

// Takes the fixture's input directory because the expected flow-file lines hold absolute paths
// inside it, and that path is known only once a fixture exists.
std::vector<Case> Cases(const std::string& in) {
  // Bits 5 and 7, which the transit rows expect after routing. Rows that pack the message add bit
  // 3 to them.
  const uint16_t kTransitBits = kBit(5) | kBit(7);
  // Branches checks that it ran exactly 22 rows, so adding or removing a row means changing that
  // count as well.
  return {
      {.name = "for us, no NI, from a packet: stored as it came, without the local bit",
       .attribute = kBit(7) | kBit(8),
       .orig_node = 60,
       .dest_zone = 2,
       .dest_node = 50,
       .subject = "s",
       .from_directory = false,
       .remove = true,
       .attribute_after = kBit(7),
       .netmail = 1},
      {.name = "for us, no NI, from a directory: stays",
       .attribute = kBit(7),
       .orig_node = 60,
       .dest_zone = 2,
       .dest_node = 50,
       .subject = "s",
       .from_directory = true,
       .attribute_after = kBit(7)},
      {.name = "for us, NI, from a packet: received here",
       .attribute = kBit(7) | kBit(8),
       .orig_node = 60,
       .dest_zone = 2,
       .dest_node = 50,
       .subject = "s",
       .from_directory = false,
       .ni = true,
       .remove = true,
       .attribute_after = kBit(3),
       .netmail = 1},
      {.name = "for us, NI, from the netmail directory: stays",
       .attribute = kBit(8),
       .orig_node = 60,
       .dest_zone = 2,
       .dest_node = 50,
       .subject = "s",
       .from_directory = true,
       .ni = true,
       .attribute_after = kBit(8)},
      {.name = "for us, NI, from the bad directory: received here",
       .attribute = kBit(8),
       .orig_node = 60,
       .dest_zone = 2,
       .dest_node = 50,
       .subject = "s",
       .from_directory = true,
       .ni = true,
       .rescanning_bad = true,
       .remove = true,
       .attribute_after = kBit(3),
       .netmail = 1},
      {.name = "sent: left alone",
       .attribute = kBit(3) | kBit(1),
       .orig_node = 60,
       .dest_zone = 2,
       .dest_node = 52,
       .subject = "s",
       .from_directory = true,
       .nf = true,
       .np = true,
       .attribute_after = kBit(3) | kBit(1)},
      {.name = "transit without NF: bad-message directory, marked in transit",
       .attribute = 0,
       .orig_node = 60,
       .dest_zone = 2,
       .dest_node = 52,
       .subject = "s",
       .from_directory = false,
       .np = true,
       .remove = true,
       .attribute_after = kBit(5),
       .bad = 1,
       .log = " Violates net mail forwarding security"},
      {.name = "transit without NF, no bad directory: dropped",
       .attribute = 0,
       .orig_node = 60,
       .dest_zone = 2,
       .dest_node = 52,
       .subject = "s",
       .from_directory = true,
       .np = true,
       .bad_dir = false,
       .remove = true,
       .log = " - Killed"},
      {.name = "transit from a packet, packed with its Via line",
       .attribute = kBit(0) | kBit(1) | kBit(9) | kBit(15),
       .orig_node = 60,
       .dest_zone = 2,
       .dest_node = 52,
       .subject = "s",
       .from_directory = false,
       .nf = true,
       .np = true,
       .remove = true,
       .attribute_after = kBit(0) | kTransitBits | kBit(3),
       .trailer = kVia,
       .work_packet = "Z_03801K.002",
       .log = " Packeted"},
      {.name = "transit from a directory: no Via line, removed (kill when sent)",
       .attribute = 0,
       .orig_node = 60,
       .dest_zone = 2,
       .dest_node = 52,
       .subject = "s",
       .from_directory = true,
       .nf = true,
       .np = true,
       .remove = true,
       .attribute_after = kTransitBits | kBit(3),
       .work_packet = "Z_03801K.002"},
      {.name = "transit with files: only the bare names, on hold",
       .attribute = kBit(4),
       .orig_node = 60,
       .dest_zone = 2,
       .dest_node = 52,
       .subject = "A.ZIP  ../x /etc/passwd C:\\AUTOEXEC.BAT b..c B.ZIP",
       .from_directory = false,
       .nf = true,
       .np = true,
       .remove = true,
       .attribute_after = kTransitBits | kBit(3),
       .trailer = kHold + kVia,
       .subject_after = "A.ZIP x passwd AUTOEXEC.BAT b..c B.ZIP ",
       .work_packet = "Z_03801K.002",
       .flow_file = "00680034.hlo",
       .flow_text = in + "/A.ZIP\r\n" + in + "/B.ZIP\r\n",
       .log = "Attached file not announced"},
      {.name = "transit with files, attach mode: file-attach messages on hold",
       .attribute = kBit(4),
       .orig_node = 60,
       .dest_zone = 2,
       .dest_node = 52,
       .subject = "A.ZIP",
       .from_directory = false,
       .nf = true,
       .np = true,
       .ommm = false,
       .remove = true,
       .attribute_after = kTransitBits | kBit(3),
       .trailer = kHold + kVia,
       .subject_after = "A.ZIP ",
       .netmail = 1,
       .work_packet = "Z_03801K.002"},
      {.name = "transit without NP: waits in the netmail directory",
       .attribute = kBit(1),
       .orig_node = 60,
       .dest_zone = 2,
       .dest_node = 52,
       .subject = "s",
       .from_directory = false,
       .nf = true,
       .remove = true,
       .attribute_after = kTransitBits,
       .trailer = kVia,
       .netmail = 1},
      {.name = "from here, OMMM, crash: files with full paths, crash packet",
       .attribute = kBit(1) | kBit(4) | kBit(8),
       .orig_node = 50,
       .dest_zone = 2,
       .dest_node = 52,
       .subject = "/srv/files/A.ZIP  B.ZIP",
       .from_directory = true,
       .np = true,
       .attribute_after = kBit(1) | kBit(8) | kBit(3),
       .subject_after = "A.ZIP B.ZIP ",
       .work_packet = "C_03801K.002",
       .flow_file = "00680034.clo",
       .flow_text = "/srv/files/A.ZIP\r\n" + in + "/B.ZIP\r\n"},
      {.name = "from here, OMMM, hold, kill when sent: request file, hold packet",
       .attribute = kBit(7) | kBit(8) | kBit(9) | kBit(11),
       .orig_node = 50,
       .dest_zone = 2,
       .dest_node = 52,
       .subject = " FILES  NODELIST.ZIP ",
       .from_directory = true,
       .np = true,
       .remove = true,
       .attribute_after = kBit(7) | kBit(8) | kBit(9) | kBit(3),
       .work_packet = "H_03801K.002",
       .req_text = "FILES\r\nNODELIST.ZIP\r\n"},
      {.name = "from here, bit 15: request written, not packed, stays",
       .attribute = kBit(8) | kBit(15),
       .orig_node = 50,
       .dest_zone = 2,
       .dest_node = 52,
       .subject = "NEWS",
       .from_directory = true,
       .np = true,
       .attribute_after = kBit(8) | kBit(15),
       .req_text = "NEWS\r\n"},
      {.name = "from here, bit 15, from a packet: kept in the netmail directory, no request written",
       .attribute = kBit(15),
       .orig_node = 50,
       .dest_zone = 2,
       .dest_node = 52,
       .subject = "NEWS",
       .from_directory = false,
       .np = true,
       .remove = true,
       .attribute_after = kBit(15) | kBit(5),
       .netmail = 1,
       .log = "File request from 2:104/50.0 to 2:104/52.0 came from another system - not written"},
      {.name = "from here, attach mode: nothing announced, packed with its bit",
       .attribute = kBit(4) | kBit(8),
       .orig_node = 50,
       .dest_zone = 2,
       .dest_node = 52,
       .subject = "A.ZIP",
       .from_directory = true,
       .np = true,
       .ommm = false,
       .attribute_after = kBit(4) | kBit(8) | kBit(3),
       .work_packet = "Z_03801K.002"},
      {.name = "from here, NP off: stays",
       .attribute = kBit(8),
       .orig_node = 50,
       .dest_zone = 2,
       .dest_node = 52,
       .subject = "s",
       .from_directory = true,
       .attribute_after = kBit(8)},
      {.name = "zone whose outbound directory cannot be made, files to announce: waits, in transit",
       .attribute = kBit(4),
       .orig_node = 60,
       .dest_zone = 4,
       .dest_node = 52,
       .subject = "A.ZIP",
       .from_directory = false,
       .nf = true,
       .np = true,
       .zone_dir_refused = true,
       .remove = true,
       .attribute_after = kBit(4) | kBit(5),
       .netmail = 1,
       .log = "No outbound directory"},
      {.name = "zone without an outbound directory, only packed: needs none now",
       .attribute = 0,
       .orig_node = 60,
       .dest_zone = 4,
       .dest_node = 52,
       .subject = "s",
       .from_directory = false,
       .nf = true,
       .np = true,
       .zone_dir_refused = true,
       .remove = true,
       .attribute_after = kTransitBits | kBit(3),
       .trailer = kVia,
       .work_packet = "Z_03801K.004",
       .log = " Packeted"},
      {.name = "node busy while files are to be announced: waits, unchanged",
       .attribute = kBit(4) | kBit(8),
       .orig_node = 50,
       .dest_zone = 2,
       .dest_node = 52,
       .subject = "A.ZIP",
       .from_directory = true,
       .np = true,
       .busy = true,
       .attribute_after = kBit(4) | kBit(8),
       .log = "Mailer busy with 2:104/52"},
  };
}

TEST(RouteNetMail, Branches) {
  // The cases need an empty tree each; the input directory's path is the
  // same for all of them only within one fixture, so it is read per case.
  size_t count = 0;
  // Runs until the index passes the end of the table. The table can be built only after a fixture
  // supplies the input directory, so each pass first builds a fresh fixture and table. The last
  // pass builds one extra fixture that is only torn down again.
  for (size_t i = 0;; ++i) {
    RoutingFixture fx;
    const std::vector<Case> cases = Cases(fx.in);
    if (i >= cases.size()) break;
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    ++count;
    // Every switch is set from the row, so the row's defaults decide it rather than whatever an
    // earlier row left behind.
    g_node.settings.MailImport = c.ni;
    g_node.settings.MailFwd = c.nf;
    g_node.settings.MailPkt = c.np;
    g_node.settings.Ommm = c.ommm;
    if (!c.bad_dir) g_node.settings.BadDir.DirPath.clear();
    // An empty busy flag in the outbound directory stands for the mailer holding 2:104/52. The
    // outbound check below tolerates this file only in the busy row.
    if (c.busy) test::WriteText(fx.out + "/00680034.bsy", "");
    // Making directory creation fail under the fixture's root keeps the zone-4 outbound directory
    // next to fx.out from being made. The WriteFileRequest test shows that directory as fx.out +
    // ".004".
    if (c.zone_dir_refused) fx.faults->create_fails_in = fx.dir.path();  // the outbound's parent: read only
    SetMessage(c.attribute, c.orig_node, c.dest_zone, c.dest_node, c.subject);
    // The files a subject names by bare name arrived with the message.
    const std::string names = c.subject;
    // Creates, in the input directory, each space-separated word of the subject that has no '/',
    // '\\' or ':', standing for files that arrived with the message. Empty words from double
    // spaces are skipped. For "A.ZIP  ../x /etc/passwd C:\\AUTOEXEC.BAT b..c B.ZIP" this creates
    // A.ZIP, b..c and B.ZIP.
    for (size_t start = 0; start < names.size();) {
      size_t end = names.find(' ', start);
      if (end == std::string::npos) end = names.size();
      const std::string name = names.substr(start, end - start);
      if (!name.empty() && name.find_first_of("/\\:") == std::string::npos)
        test::WriteText(fx.in + "/" + name, "");
      // When no space is left, end equals the size, so start moves past it and the loop stops.
      start = end + 1;
    }
    const std::vector<uint8_t> subject_before(g_formats.message.Header.Subject.begin(),
                                              g_formats.message.Header.Subject.end());

    // A row counts as rescanning the bad directory only when it also comes from a directory;
    // from_directory false always means a packet.
    const MessageSource source = !c.from_directory  ? MessageSource::kPacket
                                 : c.rescanning_bad ? MessageSource::kBadDirectory
                                                    : MessageSource::kNetmailDirectory;
    // The returned flag must match remove. It is false in some rows that still pack the message,
    // such as the crash and attach-mode rows written here, so it does not mean the message was
    // packed.
    EXPECT_EQ(RouteNetMail(g_formats.message, source), c.remove);

    EXPECT_EQ(g_formats.message.Header.Attribute, c.attribute_after);
    EXPECT_EQ(g_formats.message.TrailerLines, c.trailer);
    EXPECT_EQ(HeaderText(g_formats.message.Header.Subject),
              c.subject_after.empty() ? c.subject : c.subject_after);
    EXPECT_EQ(test::MsgNumbers(fx.netmail).size(), c.netmail);
    EXPECT_EQ(test::MsgNumbers(fx.bad).size(), c.bad);
    // mail_tossed must be set exactly in the rows addressed to node 50. This holds whatever NI
    // says and whether the message came from a packet or a directory.
    EXPECT_EQ(g_mail.mail_tossed, c.dest_node == 50);
    std::vector<std::string> work = test::ListDir(fx.arc);
    // The arc directory must hold exactly the expected work packet, or be empty when none is
    // expected.
    EXPECT_EQ(work,
              c.work_packet.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.work_packet});
    if (!c.flow_file.empty()) {
      EXPECT_EQ(test::ReadText(fx.out + "/" + c.flow_file), c.flow_text);
    }
    // Any file in the outbound directory other than the expected flow file, the request file, or
    // the busy row's busy flag fails the case. A new kind of outbound file therefore needs a
    // column in the table.
    for (const std::string& name : test::ListDir(fx.out)) {
      if (name != c.flow_file && name != "00680034.req" && !(c.busy && name == "00680034.bsy")) {
        ADD_FAILURE() << "unexpected outbound file " << name;
      }
    }
    if (c.req_text.empty()) {
      EXPECT_FALSE(test::Exists(fx.out + "/00680034.req"));
    } else {
      EXPECT_EQ(test::ReadText(fx.out + "/00680034.req"), c.req_text);
    }
    EXPECT_TRUE(fx.Logged(c.log)) << fx.console;

    // What the message directories got is the message as routing left it.
    const std::string intl = c.dest_zone == 2 ? "" : "\x01INTL 4:104/52 2:104/60\r";
    // Only the attach-mode transit row stores one message with OMMM off. What is stored there is
    // the new file-attach message for A.ZIP, not the routed message, so its own fields are checked
    // instead.
    if (c.netmail == 1 && !c.ommm) {
      // The file-attach message of attach mode: on hold, for the destination.
      test::StoredMessage attach = test::ReadStored(test::MsgPath(fx.netmail, 1));
      EXPECT_EQ(attach.from, "ARCmail");
      EXPECT_EQ(attach.subject, fx.in + "/A.ZIP");
      // The new message is on hold for node 52 and names the file by its full path in the input
      // directory.
      EXPECT_EQ(attach.attribute, kBit(0) | kBit(4) | kBit(7) | kBit(8) | kBit(9));
      EXPECT_EQ(attach.dest_node, 52);
    } else if (c.netmail == 1) {
      test::StoredMessage stored = test::ReadStored(test::MsgPath(fx.netmail, 1));
      EXPECT_EQ(stored.attribute, c.attribute_after);
      // The stored text is the text as routing left it: the INTL line if any, the body, then the
      // trailer with a closing CR LF.
      EXPECT_EQ(stored.text, intl + "Hello there\r" + (c.trailer.empty() ? "" : c.trailer + "\r\n"));
      // With NI on, routing readdresses the message to the configured sysop name. Without NI, the
      // "sysop" that SetMessage set stays.
      EXPECT_EQ(stored.to, c.ni ? "Joe Sysop" : "sysop");
    }
    // A message set aside in the bad-message directory keeps the attribute routing gave it, which
    // is bit 5 in the one such row.
    if (c.bad == 1) {
      EXPECT_EQ(test::ReadStored(test::MsgPath(fx.bad, 1)).attribute, c.attribute_after);
    }
    // The packed copy: one message, attribute without the local bits.
    if (!c.work_packet.empty()) {
      bool whole = false;
      std::vector<test::ReadMessage> packed =
          test::ParsePacket(test::ReadBytes(fx.arc + "/" + c.work_packet), &whole);
      ASSERT_EQ(packed.size(), 1u);
      // The packed copy drops bits 2, 3, 5, 6, 7, 8 and 9. A transit row ending with bits 0, 3, 5
      // and 7 is packed with attribute 1. The attach-mode row written here, ending with bits 3, 4
      // and 8, is packed with bit 4 alone.
      const uint16_t kept = static_cast<uint16_t>(
          c.attribute_after & ~(kBit(2) | kBit(3) | kBit(5) | kBit(6) | kBit(7) | kBit(8) | kBit(9)));
      EXPECT_EQ(packed[0].attribute, kept);
      EXPECT_EQ(packed[0].text, intl + "Hello there\r" + (c.trailer.empty() ? "" : c.trailer + "\r\n"));
      // The packed copy carries the rewritten subject, such as the bare names with a trailing
      // space after OMMM.
      EXPECT_EQ(packed[0].subject, c.subject_after.empty() ? c.subject : c.subject_after);
    }
  }
  // Catches the loop stopping early or the table shrinking unnoticed.
  EXPECT_EQ(count, 22u);
}

// The packed copy of a transit message from a packet, byte for byte behind
// the packet header.
TEST(RouteNetMail, TransitCopyByteForByte) {
  RoutingFixture fx;
  g_node.settings.MailFwd = true;
  g_node.settings.MailPkt = true;
  // Attribute 3, from node 60 to node 52, with NF and NP on: transit mail that is packed, as in
  // the Branches transit rows.
  SetMessage(kBit(0) | kBit(1), 60, 2, 52, "Greetings");
  ASSERT_TRUE(RouteNetMail(g_formats.message, MessageSource::kPacket));

  std::vector<uint8_t> expected;
  // Seven 16-bit words open the packed message: the leading 2, origin node 60, destination node
  // 52, both nets 104, the attribute, and a 0. The attribute word is 1, because of the 3 set above
  // only bit 0 reaches the copy.
  for (int w : {2, 60, 52, 104, 104, 1, 0}) test::AppendWord(expected, static_cast<uint16_t>(w));
  // Zero-terminated strings follow, in this order: date, addressee, sender, subject, and the text
  // with the Via line and a closing CR LF.
  test::AppendZ(expected, "10 Dec 24 14:00:00");
  test::AppendZ(expected, "sysop");
  test::AppendZ(expected, "Ann Writer");
  test::AppendZ(expected, "Greetings");
  test::AppendZ(expected, std::string("Hello there\r") + kVia + "\r\n");
  // The same work packet name the Branches transit rows expect for node 52 with normal flavour.
  std::vector<uint8_t> packet = test::ReadBytes(fx.arc + "/Z_03801K.002");
  ASSERT_GT(packet.size(), 58u);
  // Everything after the first 58 bytes must equal the one message, so the file holds nothing
  // after it.
  EXPECT_EQ(std::vector<uint8_t>(packet.begin() + 58, packet.end()), expected);
}

// To another zone and to a point: INTL, FMPT and TOPT lines in the copy.
TEST(RouteNetMail, AddressLinesForOtherZonesAndPoints) {
  RoutingFixture fx;
  g_node.settings.MailPkt = true;
  // Destination 3:104/52.7, written here. The origin point is set to 0, so no FMPT line is
  // expected, only INTL and TOPT.
  SetMessage(kBit(8), 50, 3, 52, "Far", 7);
  g_formats.message.Orig.Point = 0;
  // A message written here and packed from the netmail directory is not removed, as in the crash
  // row of Branches.
  ASSERT_FALSE(RouteNetMail(g_formats.message, MessageSource::kNetmailDirectory));
  // The name ends in .003 for the zone-3 destination, just as zone-2 and zone-4 destinations end
  // in .002 and .004 in Branches.
  std::vector<test::ReadMessage> packed = test::ParsePacket(test::ReadBytes(fx.arc + "/Z_03801K.003"));
  ASSERT_EQ(packed.size(), 1u);
  // INTL names the destination and then the origin, and TOPT carries point 7; both come before the
  // body.
  EXPECT_EQ(packed[0].text, "\x01INTL 3:104/52 2:104/50\r\x01TOPT 7\rHello there\r");
}

// Replaces the text of g_formats.message.
void SetText(const std::string& text) {
  // Writes through the buffer pointer SetMessage set, so SetMessage must run first. The text is
  // copied without a terminating zero, must fit text_buffer, and its length must fit 16 bits.
  Message& m = g_formats.message;
  std::copy(text.begin(), text.end(), m.Text);
  m.TextLength = static_cast<uint16_t>(text.size());
}

// Reads route lines into the settings as the configuration does.
void SetRoutes(const std::vector<std::string>& entries) {
  // Replaces the whole route table, so each call starts from no lines.
  g_node.settings.Routes.clear();
  for (const std::string& entry : entries) {
    RouteLine& line = g_node.settings.Routes.emplace_back();
    // Each line must parse with an empty error text. Because this ASSERT sits in a void helper, a
    // failure ends only SetRoutes, and the calling test runs on with a partial table.
    ASSERT_EQ(ReadRouteLine(entry, line), "") << entry;
  }
  // The table is finished once, after all lines are read and before any routing uses it.
  FinishRouteTable(g_node.settings.Routes, 2);
}

// Under a route table, transit mail and mail written here go into the work
// packet of the hub, its header addressed to the hub, the message keeping
// its destination (a zone-3 one its INTL line); mail with files goes to its
// destination; the level-4 line names both.
TEST(RouteNetMail, RoutedMailIsPackedForTheHubWithItsDestinationKept) {
  // routed says whether the hub's packet and the routing log line are expected for the row.
  struct RoutedCase {
    const char* name;
    uint16_t attribute;
    int16_t orig_node, dest_zone;
    MessageSource source;
    std::string work_packet;  // for 2:104/1 when routed
    std::string text;
    bool routed;
  };
  // Names come from WorkPacketName, so the rows do not depend on its format. The crash row expects
  // the crash-flavour name for the hub.
  const std::string hub = WorkPacketName(2, 104, 1, kFlavourNormal);
  const std::string dest = WorkPacketName(2, 104, 52, kFlavourNormal);
  const RoutedCase kCases[] = {
      {"transit from a packet", kBit(0), 60, 2, MessageSource::kPacket, hub,
       std::string("Hello there\r") + kVia + "\r\n", true},
      {"written here for zone 3", kBit(8), 50, 3, MessageSource::kNetmailDirectory, hub,
       "\x01INTL 3:104/52 2:104/50\rHello there\r", true},
      {"crash, written here", kBit(1) | kBit(8), 50, 2, MessageSource::kNetmailDirectory,
       WorkPacketName(2, 104, 1, kFlavourCrash), "Hello there\r", true},
      {"a file attached", kBit(4) | kBit(8), 50, 2, MessageSource::kNetmailDirectory, dest, "Hello there\r",
       false},
      {"a file requested", kBit(11) | kBit(8), 50, 2, MessageSource::kNetmailDirectory, dest, "Hello there\r",
       false},
  };
  for (const RoutedCase& c : kCases) {
    SCOPED_TRACE(c.name);
    RoutingFixture fx;
    g_node.settings.MailFwd = true;
    g_node.settings.MailPkt = true;
    // 2:104/60 is sent direct, and all of zones 2 and 3 go via 2:104/1. Node 52 therefore goes
    // through the hub unless the message attaches or requests files.
    SetRoutes({"ROUTE DIRECT 2:104/60", "ROUTE 2:104/1 2:* 3:*"});
    SetMessage(c.attribute, c.orig_node, c.dest_zone, 52, "files.zip");
    // The result is not checked; this test is only about where the copy goes.
    RouteNetMail(g_formats.message, c.source);
    ASSERT_EQ(test::ListDir(fx.arc), std::vector<std::string>{c.work_packet});
    const std::vector<uint8_t> packet = test::ReadBytes(fx.arc + "/" + c.work_packet);
    ASSERT_GT(packet.size(), 58u);
    // These checks read the packet header, not the message. Routed rows address it to the hub's
    // node 1 and the others to node 52. The zone is 2 even for the zone-3 message, since the hub
    // is in zone 2.
    EXPECT_EQ(test::WordAt(packet, 2), c.routed ? 1 : 52) << "the packet's destination node";
    EXPECT_EQ(test::WordAt(packet, 36), 2) << "the packet's destination zone";
    std::vector<test::ReadMessage> packed = test::ParsePacket(packet);
    ASSERT_EQ(packed.size(), 1u);
    // The message inside keeps its own destination net and node in every row.
    EXPECT_EQ(packed[0].dest_net, 104);
    EXPECT_EQ(packed[0].dest_node, 52);
    EXPECT_EQ(packed[0].text, c.text);
    // Expected only for routed rows. The line names the message's destination zone, so the zone-3
    // row expects "3:104/52.0".
    const std::string line =
        "Routing net mail for " + std::to_string(c.dest_zone) + ":104/52.0 via 2:104/1.0\n";
    EXPECT_EQ(fx.Logged(line), c.routed) << fx.console;
  }
}

// Without ROUTE lines, or with lines that do not send a message elsewhere,
// its packed copy is the same byte for byte and nothing more is logged.
TEST(RouteNetMail, LinesThatRouteNothingChangeNoByte) {
  // The packet and console output of the first set of lines are the reference that every later set
  // must equal.
  std::vector<uint8_t> first;
  std::string first_console;
  // The sets are: no lines; DIRECT * ahead of a catch-all via 2:104/1; patterns for zone 1, node
  // 53 and the points of 52; and a route to 2:104/52 itself. Each must leave the copy and the log
  // exactly as with no lines at all.
  for (const std::vector<std::string>& lines :
       {std::vector<std::string>{}, std::vector<std::string>{"ROUTE DIRECT *", "ROUTE 2:104/1 *"},
        std::vector<std::string>{"ROUTE 2:104/1 1:* 2:104/53 2:104/52.*"},
        std::vector<std::string>{"ROUTE 2:104/52 *"}}) {
    RoutingFixture fx;
    g_node.settings.MailFwd = true;
    g_node.settings.MailPkt = true;
    SetRoutes(lines);
    SetMessage(kBit(0) | kBit(1), 60, 2, 52, "Greetings");
    ASSERT_TRUE(RouteNetMail(g_formats.message, MessageSource::kPacket));
    const std::vector<uint8_t> packet = test::ReadBytes(fx.arc + "/Z_03801K.002");
    ASSERT_GT(packet.size(), 58u);
    // The assert above makes the packet longer than 58 bytes, so first is filled only on the first
    // pass.
    if (first.empty()) {
      first = packet;
      first_console = fx.console;
    }
    EXPECT_EQ(packet, first);
    EXPECT_EQ(fx.console, first_console);
  }
}

// Transit mail whose Via lines name this system twice goes round in a loop:
// with ROUTE lines it is set aside in the bad-message directory (the
// netmail directory without one), and one lying there already stays.
// Without ROUTE lines it is forwarded as before.
TEST(RouteNetMail, MailThatPassedHereTwiceIsSetAsideAsALoop) {
  // Two Via lines name 2:104/50: one in the form this system writes, with the address after "@",
  // and one with the address before "@". The line for 2:104/1 is not one of them. The "once" row
  // keeps only one such line and is routed normally.
  const std::string twice =
      "Hello\r\x01Via: TovakF 1.16 @2:104/50.0 x\r\n\x01Via 2:104/1 @2024 y\r"
      "\x01Via 2:104/50 @2024 z\r";
  // Each row gives the expected message counts for the bad-message, netmail and arc directories,
  // plus text the log must hold.
  struct LoopCase {
    const char* name;
    std::string text;
    bool routes, bad_dir;
    MessageSource source;
    bool remove;
    size_t bad, netmail, work;
    const char* log;
  };
  const char* kLoop = "Routing loop: net mail from 2:104/60.0 for 2:104/52.0 has passed this system twice";
  // With a bad-message directory, a looping message from a packet or the netmail directory goes
  // there and is removed. Without one, a message from a packet is stored in the netmail directory.
  // A message already lying in the netmail or bad directory is left there, and the result is
  // false.
  const LoopCase kCases[] = {
      {"twice, from a packet", twice, true, true, MessageSource::kPacket, true, 1, 0, 0, kLoop},
      {"twice, no bad-message directory", twice, true, false, MessageSource::kPacket, true, 0, 1, 0, kLoop},
      {"twice, from the netmail directory", twice, true, true, MessageSource::kNetmailDirectory, true, 1, 0,
       0, kLoop},
      {"twice, in the netmail directory without a bad one", twice, true, false,
       MessageSource::kNetmailDirectory, false, 0, 0, 0, "- left in "},
      {"twice, from the bad-message directory", twice, true, true, MessageSource::kBadDirectory, false, 0, 0,
       0, "- left in "},
      {"once", "Hello\r\x01Via 2:104/50 @2024 z\r", true, true, MessageSource::kPacket, true, 0, 0, 1,
       "Routing net mail for"},
      {"twice, no ROUTE lines", twice, false, true, MessageSource::kPacket, true, 0, 0, 1, " Packeted"},
  };
  for (const LoopCase& c : kCases) {
    SCOPED_TRACE(c.name);
    RoutingFixture fx;
    g_node.settings.MailFwd = true;
    g_node.settings.MailPkt = true;
    if (!c.bad_dir) g_node.settings.BadDir.DirPath.clear();
    if (c.routes) SetRoutes({"ROUTE 2:104/1 *"});
    SetMessage(kBit(0), 60, 2, 52, "Round");
    // Replaces the body SetMessage wrote, reusing the buffer pointer it set.
    SetText(c.text);
    EXPECT_EQ(RouteNetMail(g_formats.message, c.source), c.remove);
    EXPECT_EQ(test::MsgNumbers(fx.bad).size(), c.bad);
    EXPECT_EQ(test::MsgNumbers(fx.netmail).size(), c.netmail);
    EXPECT_EQ(test::ListDir(fx.arc).size(), c.work);
    EXPECT_TRUE(fx.Logged(c.log)) << fx.console;
    if (c.bad == 1) {
      test::StoredMessage kept = test::ReadStored(test::MsgPath(fx.bad, 1));
      // The set-aside copy keeps the text exactly as it came, with no Via line added, and keeps
      // its subject.
      EXPECT_EQ(kept.text, c.text) << "set aside as it came";
      EXPECT_EQ(kept.subject, "Round");
    }
  }
}

TEST(AttachedFiles, NamesOfASubject) {
  RoutingFixture fx;
  // Bare names from elsewhere are announced under this path, which is why "/in/B.ZIP" appears
  // below.
  g_node.settings.NetFilePath = "/in/";
  struct NameCase {
    const char* subject;
    bool written_here;
    std::vector<std::string> announced, names;
  };
  // A name with a directory part is announced as given only when written here; otherwise its
  // announced entry is empty. A bare name from elsewhere gets NetFilePath in front, and ".." is
  // not announced. subject_name is what follows the last '/', '\\' or ':', so "x/../../y" gives
  // "y" and "D:z" gives "z". Runs of spaces separate names, and a blank subject gives no entries.
  const NameCase kCases[] = {
      {"C:\\FILES\\A.ZIP B.ZIP", true, {"C:\\FILES\\A.ZIP", "/in/B.ZIP"}, {"A.ZIP", "B.ZIP"}},
      {"C:\\FILES\\A.ZIP B.ZIP", false, {"", "/in/B.ZIP"}, {"A.ZIP", "B.ZIP"}},
      {"  a   b  ", false, {"/in/a", "/in/b"}, {"a", "b"}},
      {"..", false, {""}, {".."}},
      {"x/../../y D:z", true, {"x/../../y", "D:z"}, {"y", "z"}},
      {"", true, {}, {}},
      {"   ", false, {}, {}},
  };
  for (const NameCase& c : kCases) {
    SCOPED_TRACE(c.subject);
    // A zeroed 72-byte field, so every subject below is terminated.
    std::array<uint8_t, 72> subject{};
    SetHeaderText(subject, c.subject);
    std::vector<std::string> announced, names;
    for (const AttachedFile& f : AttachedFiles(subject, c.written_here)) {
      announced.push_back(f.announced);
      names.push_back(f.subject_name);
    }
    EXPECT_EQ(announced, c.announced);
    EXPECT_EQ(names, c.names);
  }
}

// A subject of 72 bytes without a zero byte: the whole field is the list,
// and the rewritten subject still ends in a zero inside the field.
TEST(AttachedFiles, FullSubjectWithoutZero) {
  RoutingFixture fx;
  // OMMM on, so the file is announced in a flow file.
  g_node.settings.Ommm = true;
  std::array<uint8_t, 72> subject;
  // Every byte is 'A', with no zero byte anywhere in the field.
  subject.fill('A');
  NetAddress dest;
  dest.Zone = 2;
  dest.Net = 104;
  dest.Node = 52;
  // The file exists under the full 72-character name, which is what the whole field reads as when
  // no zero ends it.
  test::WriteText(fx.in + "/" + std::string(72, 'A'), "");  // arrived with the message
  EXPECT_TRUE(AnnounceAttachedFiles(dest, subject, kFlavourNormal, false));
  EXPECT_EQ(test::ReadText(fx.out + "/00680034.flo"), fx.in + "/" + std::string(72, 'A') + "\r\n");
  // The rewritten subject would be the bare name plus a space, which needs 73 bytes. It is cut to
  // 71 'A's so that the zero at index 71 still lies inside the field.
  EXPECT_EQ(HeaderText(subject), std::string(71, 'A'));
  EXPECT_EQ(subject[71], 0);
}

TEST(WriteFileRequest, EmptyListWritesNothingAndAZoneDirectoryIsMadeOrTheRequestWaits) {
  RoutingFixture fx;
  NetAddress dest;
  dest.Zone = 2;
  dest.Net = 104;
  dest.Node = 52;
  std::array<uint8_t, 72> subject{};
  // A blank subject lists no names.
  SetHeaderText(subject, "   ");
  // Succeeds without creating anything, not even a busy flag.
  EXPECT_TRUE(WriteFileRequest(dest, subject));
  EXPECT_TRUE(test::ListDir(fx.out).empty());

  SetHeaderText(subject, "ONE TWO  THREE");
  // A second call appends, so the file holds both lists, each name on its own CR LF line with the
  // double space dropped.
  EXPECT_TRUE(WriteFileRequest(dest, subject));
  EXPECT_TRUE(WriteFileRequest(dest, subject));
  EXPECT_EQ(test::ReadText(fx.out + "/00680034.req"), "ONE\r\nTWO\r\nTHREE\r\nONE\r\nTWO\r\nTHREE\r\n");
  // No busy flag is left behind after writing.
  EXPECT_FALSE(test::Exists(fx.out + "/00680034.bsy")) << "busy flag released";

  // Zone 4 needs its own outbound directory, fx.out + ".004", which the fault keeps from being
  // made.
  dest.Zone = 4;
  fx.faults->create_fails_in = fx.dir.path();  // the outbound's parent: read only
  // Fails when the directory cannot be made; both log lines are written and no directory is left
  // behind.
  EXPECT_FALSE(WriteFileRequest(dest, subject));
  EXPECT_TRUE(fx.Logged("Unable to create outbound directory " + fx.out + ".004 - DOS error 5\n"))
      << fx.console;
  EXPECT_TRUE(fx.Logged("No outbound directory " + fx.out + ".004/ for a file request to 4:104/52.0"))
      << fx.console;
  EXPECT_FALSE(test::Exists(fx.out + ".004"));
  // With the fault cleared, the next call makes the directory. The file holds just one list, since
  // the failed call wrote nothing.
  fx.faults->create_fails_in.clear();
  EXPECT_TRUE(WriteFileRequest(dest, subject));
  EXPECT_EQ(test::ReadText(fx.out + ".004/00680034.req"), "ONE\r\nTWO\r\nTHREE\r\n");
}

}  // namespace
}  // namespace tovak
