// A netmail export killed (SIGKILL) at many points and then run again: every
// local message is packed, none is lost, and only the message in flight at
// a kill can be packed twice. Half the messages are kill-when-sent.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/kill_points.h"
#include "tests/support/mail_bytes.h"
#include "tests/support/test_util.h"
#include "tests/support/toss_node.h"

namespace tovak::test {
namespace {

constexpr int kMessages = 300;

// Local netmail i from 2:250/10 to 2:250/20, subject "N <i>"; the even
// ones kill-when-sent.
std::vector<uint8_t> LocalNetmail(int i) {
  StoredHeader h;
  h.subject = "N " + std::to_string(i);
  h.dest_node = 20;
  h.orig_node = 10;
  h.orig_net = 250;
  h.dest_net = 250;
  h.attribute = static_cast<uint16_t>(1u << 8 | (i % 2 == 0 ? 1u << 7 : 0));
  return StoredMessageBytes(h, "Message " + std::to_string(i) + "\r");
}

// An export of 300 local netmail messages killed (SIGKILL) at operations
// spread over it, in each trial up to three runs in a row killed at the same
// operation of their own (each gets further than the one before), then a
// run to the end and one that finds nothing left: every message packed,
// none lost, at most the message in flight at each kill packed twice, the
// kill-when-sent ones gone and the others marked sent.
TEST(NetmailKill, KilledExportLosesNothing) {
  const std::vector<std::string> args = {"NE"};
  auto prepare = [](TestNode& node) {
    node.WriteControl("LOGLEVEL 6\r\n");
    node.WriteAreas({"TEST 2:250/20"});
    for (int i = 1; i <= kMessages; ++i) {
      WriteBytes(node.Path("netmail/" + std::to_string(i + 1) + ".msg"), LocalNetmail(i));
    }
  };
  TracedRun whole;
  {
    TestNode node;
    prepare(node);
    whole = TraceTovak(node.root(), args);
    ASSERT_EQ(whole.exit_code, 4);
  }
  std::vector<std::string> expected;
  for (int i = 1; i <= kMessages; ++i) expected.push_back("N " + std::to_string(i));
  constexpr int kKillsInARow = 3;
  const std::vector<int64_t> points = SpreadPoints(1, whole.total(), 10);
  int all_kills = 0, all_twice = 0;
  for (int64_t point : points) {
    SCOPED_TRACE("killed at operation " + std::to_string(point) + " of " + std::to_string(whole.total()));
    TestNode node;
    prepare(node);
    int kills = 0;
    int code = 128 + SIGKILL;
    while (kills < kKillsInARow && code == 128 + SIGKILL) {
      code = RunTovakStoppedAt(node.root(), args, point);
      if (code == 128 + SIGKILL) ++kills;
    }
    ASSERT_GE(kills, 1);
    if (code == 128 + SIGKILL) code = WaitBounded(StartTovak(node.root(), args), kRunSeconds);
    ASSERT_TRUE(code == 0 || code == 4) << code;
    // A last run finds nothing left to export.
    ASSERT_EQ(WaitBounded(StartTovak(node.root(), args), kRunSeconds), 0);

    bool whole_messages = false;
    std::map<std::string, int> seen;
    for (const ReadMessage& m : node.PackedFor(2, 250, 20, &whole_messages)) ++seen[m.subject];
    EXPECT_TRUE(whole_messages) << "work packets hold whole messages only";
    const Tally t = Count(seen, expected);
    EXPECT_EQ(t.lost, 0) << "lost:" << t.Lost();
    EXPECT_LE(t.doubled, kills) << "beyond the message in flight at each kill:" << t.Doubled();
    EXPECT_EQ(seen.size(), static_cast<size_t>(kMessages));
    all_kills += kills;
    all_twice += t.doubled;
    // The kill-when-sent ones are gone, the others marked sent.
    for (int number : MsgNumbers(node.Path("netmail"))) {
      StoredMessage m = ReadStored(MsgPath(node.Path("netmail"), number));
      EXPECT_NE(m.attribute & (1u << 3), 0u) << number;
      EXPECT_EQ(m.attribute & (1u << 7), 0u) << number;
    }
    EXPECT_EQ(MsgNumbers(node.Path("netmail")).size(), static_cast<size_t>(kMessages / 2));
  }
  std::cout << "kills: " << all_kills << ", packed twice: " << all_twice << "\n";
  ReportKillPoints("NetmailKill.KilledExportLosesNothing", points.size(), whole.total());
}

}  // namespace
}  // namespace tovak::test
