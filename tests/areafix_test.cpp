// The area manager in whole runs of the tovak binary on a hub 2:250/10 whose
// link 2:250/20 has an AREAFIX line and whose uplink 2:250/30 feeds it
// echomail: a request in an inbound packet changes the areas file and the
// same run's echomail follows the change; the answer leaves for the link; a
// wrong password and a system without an AREAFIX line change nothing; a
// request written on the hub; a disk that fills and a kill at every step of
// the areas file's rewrite leave the old file or the new one, whole.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "node/log.h"
#include "platform/test_hooks.h"
#include "tests/support/kill_points.h"
#include "tests/support/mail_bytes.h"
#include "tests/support/test_util.h"
#include "tests/support/toss_node.h"

namespace tovak::test {
namespace {

const std::vector<std::string> kArgs = {"PI", "EI", "EP", "NE", "NP"};

PktMessage Request(const std::string& subject, const std::string& text, int16_t from_node = 20) {
  PktMessage m;
  m.orig_node = from_node;
  m.dest_node = 10;
  m.to = "AreaFix";
  m.from = "Bob Link";
  m.subject = subject;
  m.text = "\x01MSGID: 2:250/" + std::to_string(from_node) + " 1\r" + text + "--- test\r";
  return m;
}

PktMessage UplinkEcho(const std::string& area, const std::string& subject) {
  PktMessage m;
  m.orig_node = 30;
  m.subject = subject;
  m.text = EchoText(area, "Body of " + subject, "250/30", "250/30", "2:250/30");
  return m;
}

PktHeader From(int16_t node) {
  PktHeader h;
  h.orig_node = node;
  return h;
}

// The hub of a test, in a temporary directory of its own.
struct Hub {
  Hub() {
    node_.WriteControl("LOGLEVEL 6\r\nAREAFIX 2:250/20 Secret\r\n");
    node_.WriteAreas({"FSX_GEN 2:250/30", "FSX_TEST 2:250/30 ; tests", "FSX_BOT 2:250/30 20"});
    before_ = ReadText(node_ / "AREAS.BBS");
  }
  // The areas file after 2:250/20 joined FSX_GEN and FSX_TEST and left FSX_BOT.
  std::string Changed() const {
    const std::string areas = node_.root() + "/areas/";
    return "Test BBS ! Sysop\r\n" + areas + "FSX_GEN FSX_GEN 2:250/30 20\r\n" + areas +
           "FSX_TEST FSX_TEST 2:250/30 20 ; tests\r\n" + areas + "FSX_BOT FSX_BOT 2:250/30\r\n";
  }
  // The request of the link, then the uplink's echomail for the three areas.
  void Inbound(const PktMessage& request) const {
    WriteBytes(node_ / "inbound/00000001.pkt", PacketBytes(From(request.orig_node), {request}));
    WriteBytes(node_ / "inbound/00000002.pkt", PacketBytes(From(30), {UplinkEcho("FSX_GEN", "gen after"),
                                                                      UplinkEcho("FSX_TEST", "test after"),
                                                                      UplinkEcho("FSX_BOT", "bot after")}));
  }
  // Subject -> copies packed for 2:250/<node>, and the netmail among them.
  std::map<std::string, int> EchoFor(int16_t node, std::vector<ReadMessage>* netmail = nullptr) const {
    std::map<std::string, int> echo;
    for (const ReadMessage& m : node_.PackedFor(2, 250, node)) {
      if (m.text.starts_with("AREA:")) {
        ++echo[m.subject];
      } else if (netmail != nullptr) {
        netmail->push_back(m);
      }
    }
    return echo;
  }
  std::string Log() const { return ReadText(node_ / "Tovak.log"); }

  TestNode node_;
  std::string before_;
};

class AreaFixRun : public ::testing::Test, public Hub {};

TEST_F(AreaFixRun, RequestInAPacketChangesTheAreasAndTheSameRunsMail) {
  Inbound(Request("secret", "+FSX_GEN\rfsx_test\r-FSX_BOT\r+FOO\r"));
  RunResult r = RunIn(node_.root(), TOVAK_BINARY, kArgs);
  ASSERT_EQ(r.exit_code, 6) << r.output;

  // The areas file: only the three lines changed; the old one kept.
  EXPECT_EQ(ReadText(node_ / "AREAS.BBS"), Changed());
  EXPECT_EQ(ReadText(node_ / "AREAS.BBS.bak"), before_);
  EXPECT_FALSE(Exists(node_ / "AREAS.BBS.new"));

  // The same run's echomail reaches the new link, not in the area it left.
  std::vector<ReadMessage> netmail;
  EXPECT_EQ(EchoFor(20, &netmail), (std::map<std::string, int>{{"gen after", 1}, {"test after", 1}}));
  // The answer, packed for the link by the netmail export.
  ASSERT_EQ(netmail.size(), 1u);
  const ReadMessage& reply = netmail.front();
  EXPECT_EQ(reply.from, "AreaFix");
  EXPECT_EQ(reply.to, "Bob Link");
  EXPECT_EQ(reply.dest_node, 20);
  EXPECT_EQ(reply.subject, "AreaFix reply to your request of 12 Dec 26 10:00:00");
  EXPECT_TRUE(
      reply.text.starts_with("FSX_GEN: linked\rFSX_TEST: linked\rFSX_BOT: unlinked\rFOO: no such area\r"))
      << reply.text;
  EXPECT_FALSE(Contains(reply.text, "ecret"));

  // The request stays in the netmail directory, marked received.
  const std::vector<int> kept = MsgNumbers(node_ / "netmail");
  ASSERT_EQ(kept.size(), 1u);
  const StoredMessage request = ReadStored(MsgPath(node_ / "netmail", kept.front()));
  EXPECT_EQ(request.to, "AreaFix");
  EXPECT_NE(request.attribute & (1u << 2), 0u);

  const std::string log = Log();
  EXPECT_TRUE(Contains(log, "AreaFix: 2:250/20.0 linked to FSX_GEN")) << log;
  EXPECT_TRUE(Contains(log, "AreaFix: 2:250/20.0 linked to FSX_TEST"));
  EXPECT_TRUE(Contains(log, "AreaFix: 2:250/20.0 unlinked from FSX_BOT"));
  EXPECT_FALSE(Contains(log, "ecret"));
  EXPECT_FALSE(Contains(r.output, "ecret"));
  EXPECT_TRUE(Contains(r.output, "AreaFix answers the requests of 1 link\n"));

  // Asked again: nothing changes, the answer says so.
  WriteBytes(node_ / "inbound/00000003.pkt",
             PacketBytes(From(20), {Request("SECRET -Q", "+FSX_GEN\r-FSX_BOT\r%UNLINKED\r")}));
  std::filesystem::remove_all(node_ / "outbound");
  std::filesystem::remove_all(node_ / "work");
  node_.Mkdir("outbound");
  node_.Mkdir("work");
  r = RunIn(node_.root(), TOVAK_BINARY, kArgs);
  EXPECT_EQ(ReadText(node_ / "AREAS.BBS"), Changed());
  netmail.clear();
  EchoFor(20, &netmail);
  ASSERT_EQ(netmail.size(), 1u);
  EXPECT_TRUE(
      netmail.front().text.starts_with("FSX_GEN: already linked\rFSX_BOT: not linked\r\r"
                                       "Areas you are linked to:\r  FSX_GEN\r  FSX_TEST\r\r"
                                       "Areas you are not linked to:\r  FSX_BOT\r"))
      << netmail.front().text;
}

TEST(AreaFixHub, RefusedRequestsChangeNothing) {
  struct Case {
    const char* name;
    int16_t from;
    const char* subject;
    const char* log;
  };
  const std::vector<Case> cases = {
      {"wrong password", 20, "Guess -L", "AreaFix: wrong password from 2:250/20.0 - request refused"},
      {"no AREAFIX line", 40, "Secret -L",
       "AreaFix: request from 2:250/40.0, which has no AREAFIX line - refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Hub hub;
    TestNode& node_ = hub.node_;
    const std::string& before_ = hub.before_;
    hub.Inbound(Request(c.subject, "+FSX_GEN\r-FSX_BOT\r%LIST\r", c.from));
    RunResult r = RunIn(node_.root(), TOVAK_BINARY, kArgs);
    ASSERT_EQ(r.exit_code, 6) << r.output;
    EXPECT_EQ(ReadText(node_ / "AREAS.BBS"), before_);
    EXPECT_FALSE(Exists(node_ / "AREAS.BBS.bak"));
    // The mail goes as before: the link still has FSX_BOT and not FSX_GEN.
    EXPECT_EQ(hub.EchoFor(20), (std::map<std::string, int>{{"bot after", 1}}));
    std::vector<ReadMessage> netmail;
    hub.EchoFor(c.from, &netmail);
    ASSERT_EQ(netmail.size(), 1u);
    EXPECT_TRUE(netmail.front().text.starts_with("wrong password\r")) << netmail.front().text;
    EXPECT_FALSE(Contains(netmail.front().text, "FSX"));
    const std::string log = hub.Log();
    EXPECT_TRUE(Contains(log, c.log)) << log;
    EXPECT_FALSE(Contains(log, "Guess"));
    EXPECT_FALSE(Contains(log, "ecret"));
  }
}

TEST_F(AreaFixRun, WithoutAreaFixLinesARequestIsOrdinaryMail) {
  node_.WriteControl("LOGLEVEL 6\r\n");
  Inbound(Request("Secret", "+FSX_GEN\r"));
  RunResult r = RunIn(node_.root(), TOVAK_BINARY, kArgs);
  ASSERT_EQ(r.exit_code, 6) << r.output;
  EXPECT_EQ(ReadText(node_ / "AREAS.BBS"), before_);
  EXPECT_FALSE(Contains(r.output, "AreaFix"));
  std::vector<ReadMessage> netmail;
  EXPECT_EQ(EchoFor(20, &netmail), (std::map<std::string, int>{{"bot after", 1}}));
  EXPECT_TRUE(netmail.empty());
  const std::vector<int> kept = MsgNumbers(node_ / "netmail");
  ASSERT_EQ(kept.size(), 1u);
  const StoredMessage request = ReadStored(MsgPath(node_ / "netmail", kept.front()));
  EXPECT_EQ(request.subject, "Secret");
  EXPECT_EQ(request.attribute & (1u << 2), 0u);
  EXPECT_FALSE(Contains(Log(), "AreaFix"));
}

TEST(AreaFixHub, RequestWrittenOnTheHubIsAnsweredInTheSameRun) {
  for (bool kill : {false, true}) {
    SCOPED_TRACE(kill ? "AREAFIXKILL" : "kept");
    Hub hub;
    TestNode& node_ = hub.node_;
    if (kill) node_.WriteControl("AREAFIXKILL\r\nAREAFIX 2:250/20 Secret\r\n");
    StoredHeader h;
    h.from = "Bob Link";
    h.to = "areamgr";
    h.subject = "Secret -L";
    h.date = "13 Dec 26  08:00:00";
    h.orig_net = 250;
    h.orig_node = 20;
    h.dest_net = 250;
    h.dest_node = 10;
    h.attribute = 1u << 8;  // local
    WriteBytes(node_ / "netmail/2.msg", StoredMessageBytes(h, "-FSX_BOT\r"));
    RunResult r = RunIn(node_.root(), TOVAK_BINARY, {"NE", "NP"});
    ASSERT_EQ(r.exit_code, 4) << r.output;
    const std::string areas = node_.root() + "/areas/";
    EXPECT_EQ(ReadText(node_ / "AREAS.BBS"), "Test BBS ! Sysop\r\n" + areas + "FSX_GEN FSX_GEN 2:250/30\r\n" +
                                                 areas + "FSX_TEST FSX_TEST 2:250/30 ; tests\r\n" + areas +
                                                 "FSX_BOT FSX_BOT 2:250/30\r\n");
    std::vector<ReadMessage> netmail;
    hub.EchoFor(20, &netmail);
    ASSERT_EQ(netmail.size(), 1u);
    EXPECT_EQ(netmail.front().subject, "AreaFix reply to your request of 13 Dec 26 08:00:00");
    EXPECT_TRUE(
        netmail.front().text.starts_with("FSX_BOT: unlinked\r\r"
                                         "Areas you may link (* marks those you are linked to):\r"
                                         "  FSX_BOT\r  FSX_GEN\r  FSX_TEST\r"))
        << netmail.front().text;
    if (kill) {
      EXPECT_TRUE(MsgNumbers(node_ / "netmail").empty());
    } else {
      ASSERT_EQ(MsgNumbers(node_ / "netmail"), std::vector<int>{2});
      const StoredMessage request = ReadStored(MsgPath(node_ / "netmail", 2));
      EXPECT_NE(request.attribute & (1u << 2), 0u);
      // A second run answers it no more.
      r = RunIn(node_.root(), TOVAK_BINARY, {"NE", "NP"});
      EXPECT_EQ(MsgNumbers(node_ / "netmail"), std::vector<int>{2});
    }
  }
}

TEST_F(AreaFixRun, LongAnswerIsSplitIntoParts) {
  // 1500 areas of long tags: the list does not fit one message.
  std::vector<std::string> lines;
  std::string text = "Test BBS ! Sysop\r\n";
  for (int i = 0; i < 1500; ++i) text += "P FSX_PASSED_AREA_" + std::to_string(1000 + i) + " 2:250/30\r\n";
  node_.Write("AREAS.BBS", text);
  WriteBytes(node_ / "inbound/00000001.pkt", PacketBytes(From(20), {Request("Secret", "+FSX_PASSED_*\r")}));
  RunResult r = RunIn(node_.root(), TOVAK_BINARY, kArgs);
  ASSERT_EQ(r.exit_code, 4) << r.output;
  std::vector<ReadMessage> netmail;
  EchoFor(20, &netmail);
  ASSERT_GE(netmail.size(), 2u);
  std::string all;
  for (size_t n = 0; n < netmail.size(); ++n) {
    EXPECT_TRUE(netmail[n].subject.ends_with(" (" + std::to_string(n + 1) + "/" +
                                             std::to_string(netmail.size()) + ")"))
        << netmail[n].subject;
    EXPECT_LE(netmail[n].text.size(), 15359u);
    all += netmail[n].text;
  }
  for (int i = 0; i < 1500; ++i) {
    ASSERT_TRUE(Contains(all, "FSX_PASSED_AREA_" + std::to_string(1000 + i) + ": linked\r")) << i;
  }
}

// A disk that fills while the new areas file is written: the run ends, the
// old file stays whole and nothing of the new one is left; the next run
// carries the request out.
TEST_F(AreaFixRun, FullDiskWhileRewritingKeepsTheOldFile) {
  Inbound(Request("Secret", "+FSX_GEN\r+FSX_TEST\r-FSX_BOT\r"));
  ResetAllState();
  platform::g_test_hooks.faults.write_budget = 10;
  platform::g_test_hooks.faults.only_in =
      std::filesystem::canonical(node_.root()).string() + "/AREAS.BBS.new";
  g_console_capture = &node_.console;
  const int code = node_.Run(kArgs);
  g_console_capture = nullptr;
  ResetAllState();
  EXPECT_NE(code, 0);
  EXPECT_NE(code, 4);
  EXPECT_EQ(ReadText(node_ / "AREAS.BBS"), before_);
  EXPECT_FALSE(Exists(node_ / "AREAS.BBS.new"));
  EXPECT_TRUE(Contains(Log(), "AREAS.BBS.new")) << Log();

  RunResult r = RunIn(node_.root(), TOVAK_BINARY, kArgs);
  ASSERT_EQ(r.exit_code, 6) << r.output;
  EXPECT_EQ(ReadText(node_ / "AREAS.BBS"), Changed());
  EXPECT_EQ(EchoFor(20), (std::map<std::string, int>{{"gen after", 1}, {"test after", 1}}));
}

// An areas file reached through a symbolic link into a directory the run
// may not write: the request changes nothing and says so, and everything
// else is tossed as before.
TEST_F(AreaFixRun, AreasFileThatCannotBeWrittenStopsNothingElse) {
  node_.Mkdir("etc");
  std::filesystem::rename(node_ / "AREAS.BBS", node_ / "etc/areas.bbs");
  std::filesystem::create_symlink(node_ / "etc/areas.bbs", node_ / "AREAS.BBS");
  Inbound(Request("Secret", "+FSX_GEN\r-FSX_BOT\r"));
  ResetAllState();
  platform::g_test_hooks.faults.create_fails_in = std::filesystem::canonical(node_ / "etc").string();
  g_console_capture = &node_.console;
  const int code = node_.Run(kArgs);
  g_console_capture = nullptr;
  ResetAllState();
  EXPECT_EQ(code, 6);
  EXPECT_EQ(ReadText(node_ / "etc/areas.bbs"), before_);
  EXPECT_EQ(ListDir(node_ / "etc"), std::vector<std::string>{"areas.bbs"});
  std::vector<ReadMessage> netmail;
  EXPECT_EQ(EchoFor(20, &netmail), (std::map<std::string, int>{{"bot after", 1}}));
  ASSERT_EQ(netmail.size(), 1u);
  EXPECT_TRUE(
      netmail.front().text.starts_with("FSX_GEN: not changed, the area list cannot be written now\r"
                                       "FSX_BOT: not changed, the area list cannot be written now\r"))
      << netmail.front().text;
  EXPECT_TRUE(Contains(Log(), "AreaFix: unable to write the areas file beside AREAS.BBS")) << Log();

  // Written through the link once the directory may be written.
  WriteBytes(node_ / "inbound/00000003.pkt",
             PacketBytes(From(20), {Request("Secret", "+FSX_GEN\r-FSX_BOT\r")}));
  RunResult r = RunIn(node_.root(), TOVAK_BINARY, kArgs);
  ASSERT_EQ(r.exit_code, 4) << r.output;
  EXPECT_TRUE(std::filesystem::is_symlink(node_ / "AREAS.BBS"));
  EXPECT_EQ(ReadText(node_ / "etc/areas.bbs.bak"), before_);
  std::string changed = before_;
  changed.replace(changed.find("FSX_GEN 2:250/30") + 16, 0, " 20");
  changed.replace(changed.find("FSX_BOT 2:250/30 20"), 19, "FSX_BOT 2:250/30");
  EXPECT_EQ(ReadText(node_ / "etc/areas.bbs"), changed);
}

// A run killed at every operation of the areas file's rewrite (and the ones
// just around it), then run again: the file is always the old one or the
// new one, whole, and the run after the kill ends with the new one and the
// link's mail following it.
TEST(AreaFixKill, KilledRewriteLeavesOldOrNewFile) {
  auto prepare = [](TestNode& node) {
    node.WriteControl("LOGLEVEL 6\r\nAREAFIX 2:250/20 Secret\r\n");
    node.WriteAreas({"FSX_GEN 2:250/30", "FSX_BOT 2:250/30 20"});
    WriteBytes(node / "inbound/00000001.pkt",
               PacketBytes(From(20), {Request("Secret", "+FSX_GEN\r-FSX_BOT\r")}));
    WriteBytes(node / "inbound/00000002.pkt", PacketBytes(From(30), {UplinkEcho("FSX_GEN", "gen after"),
                                                                     UplinkEcho("FSX_BOT", "bot after")}));
  };
  // The areas file of a node with its directory written as "{root}".
  auto areas_of = [](const TestNode& node) {
    std::string text = ReadText(node / "AREAS.BBS");
    for (size_t at; (at = text.find(node.root())) != std::string::npos;)
      text.replace(at, node.root().size(), "{root}");
    return text;
  };
  std::vector<int64_t> rewrite;
  std::string old_text, new_text;
  TracedRun whole;
  {
    TestNode node;
    prepare(node);
    old_text = areas_of(node);
    whole = TraceTovak(node.root(), kArgs);
    ASSERT_EQ(whole.exit_code, 6);
    new_text = areas_of(node);
    rewrite = whole.Where([](const CountedOperation& op) { return Contains(op.path, "AREAS.BBS"); });
  }
  ASSERT_NE(old_text, new_text);
  // Written, kept as the backup, renamed: at least three operations.
  ASSERT_GE(rewrite.size(), 3u);
  std::vector<int64_t> points = {rewrite.front() - 1};
  points.insert(points.end(), rewrite.begin(), rewrite.end());
  points.push_back(rewrite.back() + 1);
  for (int64_t point : points) {
    SCOPED_TRACE("killed at operation " + std::to_string(point));
    TestNode node;
    prepare(node);
    bool old_or_new = true;
    const KillTrial t = KillAndRerun(node.root(), kArgs, point, [&] {
      const std::string now = areas_of(node);
      old_or_new = now == old_text || now == new_text;
    });
    EXPECT_EQ(t.killed, 128 + SIGKILL);
    EXPECT_TRUE(old_or_new) << "after the kill the areas file is neither the old one nor the new one";
    EXPECT_EQ(t.again, 6);
    EXPECT_EQ(areas_of(node), new_text);
    std::map<std::string, int> echo;
    for (const ReadMessage& m : node.PackedFor(2, 250, 20)) {
      if (m.text.starts_with("AREA:")) ++echo[m.subject];
    }
    EXPECT_EQ(echo, (std::map<std::string, int>{{"gen after", 1}}));
  }
  ReportKillPoints("AreaFixKill.KilledRewriteLeavesOldOrNewFile", points.size(), whole.total());
}

}  // namespace
}  // namespace tovak::test
