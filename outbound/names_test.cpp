// Tests of outbound names and packet moves: the names the mailer looks for,
// moving and appending work packets with one header and one end word, never
// shipping a packet without messages, the room check, returning packets, and
// unique time names within one second.
#include "outbound/names.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/run_end.h"
#include "platform/clock.h"
#include "platform/faults.h"
#include "tests/support/outbound_testing.h"

namespace tovak {
namespace {

using test::Cat;
using test::EndWord;
using test::Exists;
using test::OutboundFixture;
using test::ReadBytes;
using test::WorkPacketBytes;
using test::WriteBytes;

TEST(OutboundNames, DirectoryOfZone) {
  OutboundFixture f;
  struct Case {
    int16_t zone;
    std::string expected;
  };
  const Case kCases[] = {
      {2, f.out + "/"},
      {3, f.out + ".003/"},
      {291, f.out + ".123/"},
      {46, f.out + ".02e/"},  // lower case, as binkd looks for it
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.zone);
    EXPECT_EQ(OutboundDirectoryFor(c.zone), c.expected);
  }
}

TEST(OutboundNames, MailerNamesAreLowerCase) {
  struct Case {
    uint8_t flavour;
    const char* packet;
    const char* flow;
  };
  const Case kCases[] = {
      {kFlavourNormal, "006800c8.out", "006800c8.flo"},
      {kFlavourCrash, "006800c8.cut", "006800c8.clo"},
      {kFlavourHold, "006800c8.hut", "006800c8.hlo"},
      {7, "006800c8.out", "006800c8.flo"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.flavour));
    EXPECT_EQ(OutboundPacketName(104, 200, c.flavour), c.packet);
    EXPECT_EQ(FlowFileName(104, 200, c.flavour), c.flow);
  }
  EXPECT_EQ(RequestFileName(-1, 0), "ffff0000.req");
}

TEST(OutboundNames, WorkPacketNamesAreRecognised) {
  struct Case {
    const char* name;
    bool work_packet;
  };
  const Case kCases[] = {
      {"Z_3D01K.002", false},   {"Z_03D01K.002", true},  {"h_0m80g0.003", true},
      {"C_0M80G0.003", true},   {"X_0M80G0.003", false}, {"Z_README.TXT", false},
      {"Z_0M80G0.0030", false}, {"Z_0M80G0_003", false}, {"Z_0M80W0.003", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsWorkPacketName(c.name), c.work_packet);
  }
  EXPECT_TRUE(IsWorkPacketName(WorkPacketName(2, 104, 52, kFlavourNormal)));
}

TEST(OutboundNames, MoveToNewTargetAddsEndWord) {
  OutboundFixture f;
  ASSERT_EQ(test::PacketHeaderBytes(test::OutboundHeader(2, 104, 50, 2, 104, 52)).size(),
            58u);  // the fixture's own layout
  auto work = WorkPacketBytes({"one", "two"});
  WriteBytes(f.arc + "/Z_3D01K.002", work);
  EXPECT_EQ(MovePacket(f.arc + "/Z_3D01K.002", f.out + "/00680034.out"), MoveResult::kMoved);
  EXPECT_FALSE(Exists(f.arc + "/Z_3D01K.002"));
  EXPECT_EQ(ReadBytes(f.out + "/00680034.out"), Cat(work, EndWord()));
  EXPECT_TRUE(f.Logged("Copying " + f.arc + "/Z_3D01K.002"));
  EXPECT_TRUE(f.Logged(" to     " + f.out + "/00680034.out"));
}

TEST(OutboundNames, MoveOntoExistingPacketKeepsOneHeaderAndOneEndWord) {
  OutboundFixture f;
  auto first = WorkPacketBytes({"one"});
  auto second = WorkPacketBytes({"two", "three"});
  std::string target = f.out + "/00680034.out";
  WriteBytes(target, Cat(first, EndWord()));
  WriteBytes(f.arc + "/Z_3D01K.002", second);
  EXPECT_EQ(MovePacket(f.arc + "/Z_3D01K.002", target), MoveResult::kMoved);
  std::vector<uint8_t> expected = first;
  expected.insert(expected.end(), second.begin() + 58, second.end());
  expected = Cat(expected, EndWord());
  EXPECT_EQ(ReadBytes(target), expected);
  EXPECT_FALSE(Exists(f.arc + "/Z_3D01K.002"));
}

TEST(OutboundNames, WorkPacketWithoutMessagesIsNeverShipped) {
  // binkd deletes a packet of a header and an end word unsent; one of our
  // making must never exist.
  OutboundFixture f;
  for (size_t size : {size_t{0}, size_t{20}, size_t{58}}) {
    SCOPED_TRACE(size);
    auto work = WorkPacketBytes({});
    work.resize(size);
    WriteBytes(f.arc + "/Z_3D01K.002", work);
    EXPECT_EQ(MovePacket(f.arc + "/Z_3D01K.002", f.out + "/00680034.out"), MoveResult::kEmpty);
    EXPECT_FALSE(Exists(f.arc + "/Z_3D01K.002"));
    EXPECT_FALSE(Exists(f.out + "/00680034.out"));
  }
}

TEST(OutboundNames, CopyNeedsRoomForPacketAndMargin) {
  OutboundFixture f;
  auto first = Cat(WorkPacketBytes({"one"}), EndWord());
  auto work = WorkPacketBytes({"two"});
  std::string target = f.out + "/00680034.out";
  struct Case {
    int64_t free;
    MoveResult result;
  };
  const int64_t need = static_cast<int64_t>(work.size()) + kMovePacketMargin;
  const Case kCases[] = {{need, MoveResult::kNoRoom}, {need + 1, MoveResult::kMoved}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.free);
    WriteBytes(target, first);
    WriteBytes(f.arc + "/Z_3D01K.002", work);
    f.console.clear();
    f.faults->free_space = c.free;
    EXPECT_EQ(MovePacket(f.arc + "/Z_3D01K.002", target), c.result);
    if (c.result == MoveResult::kNoRoom) {
      EXPECT_TRUE(f.Logged("Insufficient disk space to create PKT file"));
      EXPECT_EQ(ReadBytes(f.arc + "/Z_3D01K.002"), work);
      EXPECT_EQ(ReadBytes(target), first);
    } else {
      EXPECT_FALSE(Exists(f.arc + "/Z_3D01K.002"));
    }
  }
}

TEST(OutboundNames, FullDiskLeavesTargetAndWorkPacketAsTheyWere) {
  OutboundFixture f;
  auto first = Cat(WorkPacketBytes({"one"}), EndWord());
  auto work = WorkPacketBytes({"two", "three"});
  std::string source = f.arc + "/Z_3D01K.002";
  std::string target = f.out + "/00680034.out";
  struct Case {
    bool target_exists;
    int64_t budget;  // bytes the disk still takes
  };
  const Case kCases[] = {{true, 0}, {true, 40}, {false, 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.target_exists << " " << c.budget);
    std::filesystem::remove(target);
    if (c.target_exists) WriteBytes(target, first);
    WriteBytes(source, work);
    f.faults->write_budget = c.budget;
    int raw = 0;
    try {
      MovePacket(source, target);
    } catch (const RunEnd& end) {
      raw = end.raw_code;
    }
    f.faults->write_budget = -1;
    EXPECT_EQ(raw, 101);
    EXPECT_EQ(ReadBytes(source), work);
    EXPECT_EQ(Exists(target), c.target_exists);
    if (c.target_exists) {
      EXPECT_EQ(ReadBytes(target), first);
    }
  }
}

TEST(OutboundNames, ReturnRestoresWorkPacket) {
  OutboundFixture f;
  auto work = WorkPacketBytes({"one", "two"});
  std::string packet = f.arc + "/ZA140309.PKT";
  WriteBytes(packet, Cat(work, EndWord()));
  ReturnToWorkPacket(packet, kFlavourHold);
  std::string work_name = f.arc + "/" + WorkPacketName(2, 104, 52, kFlavourHold);
  EXPECT_FALSE(Exists(packet));
  EXPECT_EQ(ReadBytes(work_name), work);
  EXPECT_TRUE(f.Logged("Copying  " + packet));
  EXPECT_TRUE(f.Logged(" back to " + work_name));
}

TEST(OutboundNames, ReturnOntoExistingWorkPacketJoinsBoth) {
  OutboundFixture f;
  auto returned = WorkPacketBytes({"old one", "old two"});
  auto meanwhile = WorkPacketBytes({"new"});
  std::string packet = f.arc + "/ZA140309.PKT";
  std::string work_name = f.arc + "/" + WorkPacketName(2, 104, 52, kFlavourNormal);
  WriteBytes(packet, Cat(returned, EndWord()));
  WriteBytes(work_name, meanwhile);
  ReturnToWorkPacket(packet, kFlavourNormal);
  std::vector<uint8_t> expected = meanwhile;
  expected.insert(expected.end(), returned.begin() + 58, returned.end());
  EXPECT_EQ(ReadBytes(work_name), expected);
  EXPECT_FALSE(Exists(packet));
}

TEST(OutboundNames, ReturnLeavesShortPacketAlone) {
  OutboundFixture f;
  std::string packet = f.arc + "/ZA140309.PKT";
  WriteBytes(packet, std::vector<uint8_t>(57, 1));
  ReturnToWorkPacket(packet, kFlavourNormal);
  EXPECT_TRUE(Exists(packet));
  EXPECT_FALSE(f.Logged("back to"));
  EXPECT_TRUE(f.Logged("No packet header in " + packet + " - left where it is"));
  ReturnToWorkPacket(f.arc + "/missing.pkt", kFlavourNormal);
  EXPECT_EQ(test::ListDir(f.arc).size(), 1u);
  EXPECT_TRUE(
      f.Logged("Unable to open " + f.arc + "/missing.pkt to put it back - DOS error 2 - left where it is"));
}

TEST(OutboundNames, TimeNamesWithinOneSecondDiffer) {
  OutboundFixture f;  // the clock stands still at 14:03:09 on the 10th
  std::string first = UniqueTimeStampName(f.out + "/");
  EXPECT_EQ(first, "ZA140309.PKT");
  std::string second = UniqueTimeStampName(f.out + "/");
  EXPECT_EQ(second, "ZA14030A.PKT");
  // A file left on disk under the next name is passed over as well.
  test::WriteText(f.out + "/ZA14030B.PKT", "x");
  EXPECT_EQ(UniqueTimeStampName(f.out + "/"), "ZA14030C.PKT");
  for (const std::string& name : {first, second}) {
    EXPECT_EQ(name.size(), 12u);
    EXPECT_EQ(name.substr(8), ".PKT");
  }
}

TEST(OutboundNames, OpenWorkPacketCreatesAndReopens) {
  OutboundFixture f;
  platform::File file;
  OpenWorkPacket(file, 3, 712, 512, kFlavourHold);
  EXPECT_EQ(platform::CloseFile(file), 0);
  EXPECT_TRUE(Exists(f.arc + "/H_0M80G0.003"));
  // Reopened as it is: a header and a whole message stay.
  const std::vector<uint8_t> work = WorkPacketBytes({"text"}, 3, 712, 512);
  WriteBytes(f.arc + "/H_0M80G0.003", work);
  OpenWorkPacket(file, 3, 712, 512, kFlavourHold);
  int64_t size = 0;
  EXPECT_EQ(platform::FileSize(file, size), 0);
  EXPECT_EQ(platform::CloseFile(file), 0);
  EXPECT_EQ(size, static_cast<int64_t>(work.size()));
  // Three bytes are no header: a torn start is cut back, with a log line.
  WriteBytes(f.arc + "/H_0M80G0.003", {1, 2, 3});
  OpenWorkPacket(file, 3, 712, 512, kFlavourHold);
  EXPECT_EQ(platform::FileSize(file, size), 0);
  EXPECT_EQ(platform::CloseFile(file), 0);
  EXPECT_EQ(size, 0);
  EXPECT_TRUE(f.Logged("did not end on a message - cut back by 3 bytes"));
}

}  // namespace
}  // namespace tovak
