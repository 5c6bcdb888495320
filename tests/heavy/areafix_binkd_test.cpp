// The area manager with real parts: node B (2:250/20) writes a request to
// AreaFix at its hub A (2:250/10) with tovak-post; B's tovak packs it and
// B's binkd (Debian package binkd, run as a black box) carries it to A's
// binkd on 127.0.0.1; A's tovak links B to FSX_GEN and answers; the next
// echomail in FSX_GEN that A tosses, from its uplink 2:250/30, is packed for
// B too; B's binkd calls again and fetches both, and B's tovak stores the
// answer in its netmail directory and the echomail in its area. Each step
// waits for the program before it to end; nothing waits on a clock.
// Skipped when binkd is missing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/heavy/heavy_testing.h"

namespace tovak::test::heavy {
namespace {

TEST(AreaFixOverBinkd, LinkAsksTheHubAndGetsTheAnswerAndTheMail) {
  if (!Installed(kBinkdProgram)) GTEST_SKIP() << "binkd is not installed (Debian package binkd)";
  TestNode a;  // the hub
  TestNode b;  // its link
  a.WriteControl("AREAFIX 2:250/20 Secret\r\n");
  a.WriteAreas({"FSX_GEN 2:250/30", "FSX_BOT 2:250/30"});
  b.WriteControl("", "2:250/20");
  b.WriteAreas({"FSX_GEN 2:250/10"});
  for (TestNode* node : {&a, &b}) node->Mkdir("binkd-tmp");

  // A listens; B calls it.
  BinkdServer server(a.root(), [&](int port) {
    return BinkdConfig(a.Path("outbound"), "2:250/10", a.Path("inbound"), a.Path("binkd-tmp"),
                       a.Path("binkd.log"),
                       "iport " + std::to_string(port) + "\nbindaddr 127.0.0.1\nnode 2:250/20@fidonet - -\n");
  });
  ASSERT_TRUE(server.Start()) << "binkd server did not listen: " << server.why();
  WriteText(b.Path("binkd.cfg"),
            BinkdConfig(
                b.Path("outbound"), "2:250/20", b.Path("inbound"), b.Path("binkd-tmp"), b.Path("binkd.log"),
                "try 1\nhold 0\nnode 2:250/10@fidonet 127.0.0.1:" + std::to_string(server.port()) + " -\n"));
  const std::vector<std::string> call = {kBinkdProgram, "-p", "-P", "2:250/10@fidonet", b.Path("binkd.cfg")};

  // B writes the request and packs it; B's binkd carries it to A.
  WriteText(b.Path("request.txt"), "+FSX_GEN\n%QUERY\n");
  ASSERT_EQ(RunBounded(b.root(),
                       {TOVAK_POST_BINARY, "--control", b.Path("TOVAK.CTL"), "--areas", b.Path("AREAS.BBS"),
                        "--netmail", "2:250/10", "--to", "AreaFix", "--subject", "Secret", "--file",
                        b.Path("request.txt")},
                       b.Path("post.out"), 60),
            0)
      << ReadText(b.Path("post.out"));
  ASSERT_EQ(RunBounded(b.root(), {TOVAK_BINARY, "NE", "NP"}, b.Path("run.out"), 120), 4)
      << ReadText(b.Path("run.out"));
  ASSERT_EQ(RunBounded(b.root(), call, b.Path("binkd.out"), 120), 0) << ReadText(b.Path("binkd.log"));
  ASSERT_EQ(FilesWithSuffix(a.Path("inbound"), ".pkt").size(), 1u) << ReadText(a.Path("binkd.log"));

  // A answers, and its next echomail in FSX_GEN is for B too.
  ASSERT_EQ(RunBounded(a.root(), {TOVAK_BINARY, "PI", "EI", "EP", "NE", "NP"}, a.Path("run.out"), 120), 4)
      << ReadText(a.Path("run.out"));
  EXPECT_TRUE(Contains(ReadText(a.Path("AREAS.BBS")), "FSX_GEN 2:250/30 20\r\n"));
  PktHeader uplink;
  uplink.orig_node = 30;
  PktMessage echo;
  echo.orig_node = 30;
  echo.subject = "after the link";
  echo.text = EchoText("FSX_GEN", "Hello links", "250/30", "250/30", "2:250/30");
  WriteBytes(a.Path("inbound/00000001.pkt"), PacketBytes(uplink, {echo}));
  // 6: the request kept in the netmail directory is passed over again too.
  ASSERT_EQ(RunBounded(a.root(), {TOVAK_BINARY, "PI", "EI", "EP"}, a.Path("run.out"), 120), 6)
      << ReadText(a.Path("run.out"));

  // B calls again and takes what A holds for it, then tosses it.
  ASSERT_EQ(RunBounded(b.root(), call, b.Path("binkd.out"), 120), 0) << ReadText(b.Path("binkd.log"));
  server.Stop();
  ASSERT_FALSE(FilesWithSuffix(b.Path("inbound"), ".pkt").empty()) << ReadText(b.Path("binkd.log"));
  ASSERT_EQ(RunBounded(b.root(), {TOVAK_BINARY, "PI", "EI"}, b.Path("run.out"), 120), 6)
      << ReadText(b.Path("run.out"));

  std::vector<StoredMessage> answers;
  for (int n : MsgNumbers(b.Path("netmail"))) {
    StoredMessage m = ReadStored(MsgPath(b.Path("netmail"), n));
    if (m.from == "AreaFix") answers.push_back(m);
  }
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers.front().to, "Sysop");
  EXPECT_TRUE(Contains(answers.front().text, "FSX_GEN: linked\r\rAreas you are linked to:\r  FSX_GEN\r"))
      << answers.front().text;
  EXPECT_FALSE(Contains(answers.front().text, "Secret"));
  EXPECT_EQ(SubjectCounts(b.AreaDir("FSX_GEN")), (std::map<std::string, int>{{"after the link", 1}}));
}

}  // namespace
}  // namespace tovak::test::heavy
