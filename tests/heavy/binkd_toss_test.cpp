// A live mailer during a toss: node A's tovak tosses a large inbound with a
// small packet limit, so that it moves work packets into the outbound again
// and again while a real binkd (Debian package binkd, run as a black box)
// polls that outbound every second and carries what it finds to a second
// binkd on 127.0.0.1. No packet may arrive half written, every message must
// arrive, and no busy flag may be left behind. Skipped when binkd is
// missing.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "tests/heavy/heavy_testing.h"

namespace tovak::test::heavy {
namespace {

TEST(BinkdDuringTossTest, NoHalfWrittenPacketIsSentAndNoFlagIsLeft) {
  if (!Installed(kBinkdProgram)) GTEST_SKIP() << "binkd is not installed (Debian package binkd)";
  TestNode a;
  TempDir b;
  for (const char* d : {"in", "tmp", "out"}) fs::create_directories(b / d);
  fs::create_directories(a.Path("binkd-in"));
  fs::create_directories(a.Path("binkd-tmp"));
  // A packet limit of 8 KiB: the disk-space guard sends the work packets
  // into the outbound many times during the toss.
  a.WriteControl("MAXPKT 8\r\n");
  a.WriteAreas({"TEST 2:250/20 2:250/30"});
  constexpr int kPackets = 50, kPerPacket = 100;
  for (int p = 0; p < kPackets; ++p) {
    PktHeader h;
    h.orig_node = 30;
    std::vector<PktMessage> batch = EchoBatch(p * kPerPacket, kPerPacket, 500, static_cast<uint32_t>(p));
    for (PktMessage& m : batch) {
      m.orig_node = 30;
      const size_t seen = m.text.find("SEEN-BY: 250/20");
      m.text.replace(seen, 15, "SEEN-BY: 250/30");
    }
    char name[16];
    std::snprintf(name, sizeof name, "%08x.pkt", p);
    WriteBytes(a.Path("inbound/" + std::string(name)), PacketBytes(h, batch));
  }

  BinkdServer server(b.path(), [&](int port) {
    return BinkdConfig(b / "out", "2:250/20", b / "in", b / "tmp", b / "binkd.log",
                       "iport " + std::to_string(port) + "\nbindaddr 127.0.0.1\nnode 2:250/10@fidonet - -\n");
  });
  ASSERT_TRUE(server.Start()) << "binkd server did not listen: " << server.why();
  WriteText(a.Path("binkd.cfg"),
            BinkdConfig(
                a.Path("outbound"), "2:250/10", a.Path("binkd-in"), a.Path("binkd-tmp"), a.Path("binkd.log"),
                "try 1\nhold 0\nnode 2:250/20@fidonet 127.0.0.1:" + std::to_string(server.port()) + " -\n"));

  // The toss runs while A's binkd polls its outbound every second.
  const std::vector<std::string> poll = {kBinkdProgram, "-p", "-P", "2:250/20@fidonet", a.Path("binkd.cfg")};
  pid_t toss = Spawn(a.dir.path(), {TOVAK_BINARY, "PI", "EI", "EP"}, a.Path("run.out"));
  int polls = 0, code = -2;
  const auto deadline = Clock::now() + std::chrono::seconds(300);
  while (Clock::now() < deadline) {
    int status = 0;
    if (waitpid(toss, &status, WNOHANG) == toss) {
      code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    WaitBounded(Spawn(a.dir.path(), poll, a.Path("binkd.out")), 60);
    ++polls;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  // A node busy in a session only makes its work packet wait (and grow
  // past the limit); the run does not end for it.
  ASSERT_EQ(code, 5) << ReadText(a.Path("Tovak.log"));
  // What is left goes in a last session.
  for (int i = 0; i < 3 && !ListDir(a.Path("outbound")).empty(); ++i) {
    WaitBounded(Spawn(a.dir.path(), poll, a.Path("binkd.out")), 60);
    ++polls;
  }
  // The server has put everything it received in place once it has logged
  // the end of every session the client logged.
  EXPECT_TRUE(WaitFor(
      [&] { return CountInFile(b / "binkd.log", "done (") >= CountInFile(a.Path("binkd.log"), "done ("); },
      30))
      << ReadText(b / "binkd.log");
  server.Stop();

  // Every packet that arrived is whole, and together they hold every
  // message once.
  Received got;
  int arrived = 0;
  for (const std::string& name : ListDir(b / "in")) {
    got.AddFile(b / ("in/" + name));
    ++arrived;
  }
  EXPECT_EQ(got.broken, 0) << "half-written packet sent: "
                           << (got.broken_names.empty() ? "" : got.broken_names[0]);
  const std::map<std::string, int>& copies = got.For(250, 20);
  int missing = 0, doubled = 0;
  for (int i = 0; i < kPackets * kPerPacket; ++i) {
    auto it = copies.find("m" + std::to_string(i));
    const int c = it == copies.end() ? 0 : it->second;
    missing += c == 0;
    doubled += c > 1 ? c - 1 : 0;
  }
  EXPECT_EQ(missing, 0) << ReadText(a.Path("binkd.log"));
  EXPECT_EQ(doubled, 0);
  // Nothing is left but binkd's own record of its calls (.try).
  for (const std::string& name : ListDir(a.Path("outbound"))) {
    if (name.size() < 4 || name.substr(name.size() - 4) != ".try")
      ADD_FAILURE() << "left in the outbound: " << name;
  }
  std::cout << "binkd during a toss: " << kPackets * kPerPacket << " messages, " << arrived << " packets in "
            << polls << " polls, " << got.broken << " broken, " << missing << " missing, " << doubled
            << " doubled" << std::endl;
}

}  // namespace
}  // namespace tovak::test::heavy
