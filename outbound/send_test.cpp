// Tests of the send-all: packets that a killed run left under their time
// names in the archive directory are sent with the work packets.
#include "outbound/send.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "outbound/names.h"
#include "tests/support/outbound_testing.h"

namespace tovak {
namespace {

using test::Cat;
using test::EndWord;
using test::OutboundFixture;
using test::ReadBytes;
using test::WorkPacketBytes;
using test::WriteBytes;

TEST(OutboundSendAll, PacketsLeftByAKilledRunAreSentOnceWithALogLineEach) {
  OutboundFixture f;
  g_settings.Ommm = true;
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
    g_settings.Ommm = true;
    g_settings.PktArchive = true;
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

}  // namespace
}  // namespace tovak
