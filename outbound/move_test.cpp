// Tests of packet moves: moving and appending work packets with one header
// and one end word, never shipping a packet without messages, the room
// check, returning packets, the move record that undoes an append a killed
// run left, and work packets opened for appends before they are moved.
#include "outbound/move.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/run_end.h"
#include "outbound/pktwrite.h"
#include "outbound/state.h"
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

TEST(OutboundMove, MoveToNewTargetAddsEndWord) {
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

TEST(OutboundMove, MoveOntoExistingPacketKeepsOneHeaderAndOneEndWord) {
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

TEST(OutboundMove, WorkPacketWithoutMessagesIsNeverShipped) {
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

TEST(OutboundMove, CopyNeedsRoomForPacketAndMargin) {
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

TEST(OutboundMove, FullDiskLeavesTargetAndWorkPacketAsTheyWere) {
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

TEST(OutboundMove, ReturnRestoresWorkPacket) {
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

// A packet to return and a work packet of its destination started
// meanwhile.
struct ReturnOntoWork {
  OutboundFixture f;
  std::vector<uint8_t> returned = WorkPacketBytes({"old one", "old two"});
  std::vector<uint8_t> meanwhile = WorkPacketBytes({"new"});
  std::string packet = f.arc + "/ZA140309.PKT";
  std::string work_name = f.arc + "/" + WorkPacketName(2, 104, 52, kFlavourNormal);
  ReturnOntoWork() {
    WriteBytes(packet, Cat(returned, EndWord()));
    WriteBytes(work_name, meanwhile);
  }
};

TEST(OutboundMove, ReturnOntoExistingWorkPacketJoinsBoth) {
  ReturnOntoWork r;
  auto& [f, returned, meanwhile, packet, work_name] = r;
  ReturnToWorkPacket(packet, kFlavourNormal);
  std::vector<uint8_t> expected = meanwhile;
  expected.insert(expected.end(), returned.begin() + 58, returned.end());
  EXPECT_EQ(ReadBytes(work_name), expected);
  EXPECT_FALSE(Exists(packet));
}

TEST(OutboundMove, ReturnLeavesShortPacketAlone) {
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

// line with each mark replaced by its text.
std::string Filled(std::string line, const std::vector<std::pair<std::string, std::string>>& marks) {
  for (const auto& [mark, text] : marks) {
    for (size_t at = line.find(mark); at != std::string::npos; at = line.find(mark, at + text.size()))
      line.replace(at, mark.size(), text);
  }
  return line;
}

// A work packet this run cut back to its header is noted at that size;
// messages returned into it afterwards are not taken for an empty packet
// when it moves.
TEST(OutboundMove, AReturnIntoAWorkPacketNotedEmptyIsMovedWithItsMessages) {
  ReturnOntoWork r;
  auto& [f, returned, meanwhile, packet, work_name] = r;
  const std::vector<uint8_t> header(meanwhile.begin(), meanwhile.begin() + 58);
  WriteBytes(work_name, header);
  g_outbound.work_packets.Note(work_name, 58);
  ReturnToWorkPacket(packet, kFlavourNormal);
  EXPECT_EQ(MovePacket(work_name, f.out + "/00680034.out"), MoveResult::kMoved);
  EXPECT_FALSE(f.Logged("Removing empty work packet"));
  std::vector<uint8_t> expected = header;
  expected.insert(expected.end(), returned.begin() + 58, returned.end());
  EXPECT_EQ(ReadBytes(f.out + "/00680034.out"), Cat(expected, EndWord()));
}

// A run stopped after a returned packet's messages were added to a work
// packet but before the packet was deleted (here the delete fails and ends
// the run): the next start cuts the work packet back, so that the messages
// are in the packet alone and leave once.
TEST(OutboundMove, AReturnStoppedBeforeThePacketIsGoneIsUndoneAtTheNextStart) {
  ReturnOntoWork r;
  auto& [f, returned, meanwhile, packet, work_name] = r;
  f.faults->delete_fails_on = "/ZA140309.PKT";
  int raw = 0;
  try {
    ReturnToWorkPacket(packet, kFlavourNormal);
  } catch (const RunEnd& end) {
    raw = end.raw_code;
  }
  EXPECT_EQ(raw, 5);
  ASSERT_EQ(ReadBytes(packet), Cat(returned, EndWord()));
  EXPECT_GT(ReadBytes(work_name).size(), meanwhile.size());
  ASSERT_TRUE(Exists(MoveIntentPath()));

  f.faults.Clear();
  FinishInterruptedMove();
  EXPECT_EQ(ReadBytes(work_name), meanwhile);
  EXPECT_EQ(ReadBytes(packet), Cat(returned, EndWord()));
  EXPECT_FALSE(Exists(MoveIntentPath()));
  EXPECT_TRUE(f.Logged("Append of " + packet + " to " + work_name + " did not finish - " + work_name +
                       " cut back to " + std::to_string(meanwhile.size()) + " bytes"));
}

// A work packet to move (work) and an outbound packet that may be there
// before it (first).
struct MoveFiles {
  OutboundFixture f;
  const std::vector<uint8_t> first = Cat(WorkPacketBytes({"one"}), EndWord());
  const std::vector<uint8_t> work = WorkPacketBytes({"two", "three"});
  const std::string source = f.arc + "/Z_3D01K.002";
  const std::string target = f.out + "/00680034.out";
};

// The lines of a packet move whose delete or rename back fails, and what it
// leaves. {S}, {T} and {R} in a line stand for the work packet, the
// outbound packet and the move record.
TEST(OutboundMove, AMoveWhoseDeleteOrRenameBackFailsSaysSo) {
  struct Case {
    const char* name;
    bool target_exists;           // an append; otherwise a rename
    int64_t write_budget;         // -1: room on the disk
    const char* delete_fails_on;  // "" none
    const char* rename_fails_on;
    int raw_code;      // of the run's end, 0: the move went through
    const char* line;  // logged, "" none
    bool source_left, record_left;
  };
  const Case kCases[] = {
      {"append, the record cannot be deleted", true, -1, "/TKMOVE.INT", "", 0,
       "Unable to delete move record {R} - DOS error 5", false, true},
      {"append, the record goes", true, -1, "", "", 0, "", false, false},
      {"rename, no room for the end word, the rename back fails", false, 0, "", "/00680034.out", 101,
       "Unable to rename {T} back to {S}", false, false},
      {"rename, no room for the end word, renamed back", false, 0, "", "", 101, "", true, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MoveFiles files;
    auto& [f, first, work, source, target] = files;
    if (c.target_exists) WriteBytes(target, first);
    WriteBytes(source, work);
    f.faults->write_budget = c.write_budget;
    f.faults->delete_fails_on = c.delete_fails_on;
    f.faults->rename_fails_on = c.rename_fails_on;
    int raw = 0;
    try {
      EXPECT_EQ(MovePacket(source, target), MoveResult::kMoved);
    } catch (const RunEnd& end) {
      raw = end.raw_code;
    }
    f.faults.Clear();
    EXPECT_EQ(raw, c.raw_code);
    const std::string line = Filled(c.line, {{"{S}", source}, {"{T}", target}, {"{R}", MoveIntentPath()}});
    if (line.empty()) {
      EXPECT_FALSE(f.Logged("Unable to")) << f.console;
    } else {
      EXPECT_TRUE(f.Logged(line)) << f.console;
    }
    EXPECT_EQ(Exists(source), c.source_left);
    EXPECT_EQ(Exists(MoveIntentPath()), c.record_left);
    // Whatever is left, the messages are in one place: a record left behind
    // names a work packet that is gone and undoes nothing.
    FinishInterruptedMove();
    EXPECT_FALSE(Exists(MoveIntentPath()));
    if (c.source_left) {
      EXPECT_EQ(ReadBytes(source), work);
      EXPECT_FALSE(Exists(target));
    } else if (c.target_exists) {
      std::vector<uint8_t> joined(first.begin(), first.end() - 2);
      joined.insert(joined.end(), work.begin() + 58, work.end());
      EXPECT_EQ(ReadBytes(target), Cat(joined, EndWord()));
    } else {
      EXPECT_EQ(ReadBytes(target), work);  // renamed, without its end word
    }
  }
}

// A batch of sends: each move to a waiting outbound packet is made ready
// and left (nothing written, the claim held), then all are appended under
// one move record; a run ended by a failed append leaves the record, and
// the next start undoes every append, each work packet still in place.
TEST(OutboundMove, ABatchAppendsUnderOneRecordThatUndoesThemAllAfterAStop) {
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "second append fails" : "all appended");
    OutboundFixture f;
    const std::vector<uint8_t> first = Cat(WorkPacketBytes({"one"}), EndWord());
    std::vector<std::string> sources, targets;
    std::vector<std::vector<uint8_t>> works;
    for (int i = 0; i < 3; ++i) {
      sources.push_back(f.arc + "/Z_3D01" + std::string(1, static_cast<char>('K' + i)) + ".002");
      targets.push_back(f.out + "/0068003" + std::to_string(4 + i) + ".out");
      works.push_back(WorkPacketBytes({"two " + std::to_string(i), "three"}));
      WriteBytes(targets[i], first);
      WriteBytes(sources[i], works[i]);
    }
    int released = 0;
    OpenMoveBatch();
    for (int i = 0; i < 3; ++i) {
      {
        const DeferAppendsToBatch deferred;
        EXPECT_EQ(MovePacket(sources[i], targets[i]), MoveResult::kMoved);
      }
      AfterMoveBatch([&released] { ++released; });
    }
    EXPECT_EQ(released, 0);
    EXPECT_FALSE(Exists(MoveIntentPath()));
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(ReadBytes(targets[i]), first) << "nothing appended before the batch ends";
      EXPECT_TRUE(Exists(sources[i]));
    }
    if (stopped) {
      f.faults->write_budget = 0;
      f.faults->only_in = targets[1];
    }
    int raw = 0;
    try {
      FinishMoveBatch();
    } catch (const RunEnd& end) {
      raw = end.raw_code;
    }
    f.faults.Clear();
    g_outbound.move_batch = MoveBatchState{};
    EXPECT_EQ(raw, stopped ? 101 : 0);
    EXPECT_EQ(released, stopped ? 0 : 3);
    EXPECT_EQ(Exists(MoveIntentPath()), stopped);
    FinishInterruptedMove();
    for (int i = 0; i < 3; ++i) {
      std::vector<uint8_t> joined(first.begin(), first.end() - 2);
      joined.insert(joined.end(), works[i].begin() + 58, works[i].end());
      EXPECT_EQ(ReadBytes(targets[i]), stopped ? first : Cat(joined, EndWord())) << i;
      EXPECT_EQ(Exists(sources[i]), stopped) << i;
    }
    EXPECT_FALSE(Exists(MoveIntentPath()));
  }
}

// A move record a killed run left, finished at the next start: the lines
// when the new packet it names cannot be removed or the record cannot be
// deleted, next to those when they can.
TEST(OutboundMove, AnInterruptedMoveWhoseDeleteFailsSaysSo) {
  struct Case {
    const char* name;
    bool fresh;                   // the copy went to a new packet
    const char* delete_fails_on;  // "" none
    const char* line;
    bool target_left, record_left;
  };
  const Case kCases[] = {
      {"new packet removed", true, "", "Copy of {S} to the new packet {T} did not finish - {T} removed",
       false, false},
      {"new packet cannot be removed", true, "/00680034.out",
       "Copy of {S} to the new packet {T} did not finish - {T} could not be removed - DOS error 5", true,
       false},
      {"append cut back", false, "", "Append of {S} to {T} did not finish - {T} cut back to {N} bytes", true,
       false},
      {"append cut back, the record cannot be deleted", false, "/TKMOVE.INT",
       "Unable to delete move record {R} - DOS error 5", true, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MoveFiles files;
    auto& [f, first, work, source, target] = files;
    WriteBytes(source, work);
    // The target as the killed copy left it: part of the work packet's
    // messages behind what was there.
    std::vector<uint8_t> torn = c.fresh ? std::vector<uint8_t>(work.begin(), work.begin() + 58)
                                        : std::vector<uint8_t>(first.begin(), first.end() - 2);
    torn.insert(torn.end(), work.begin() + 58, work.begin() + 70);
    WriteBytes(target, torn);
    const int64_t at = c.fresh ? -1 : static_cast<int64_t>(first.size()) - 2;
    WriteMoveIntent(source, target, at, !c.fresh);
    f.faults->delete_fails_on = c.delete_fails_on;
    FinishInterruptedMove();
    f.faults.Clear();
    const std::string line = Filled(
        c.line,
        {{"{S}", source}, {"{T}", target}, {"{R}", MoveIntentPath()}, {"{N}", std::to_string(first.size())}});
    EXPECT_TRUE(f.Logged(line)) << f.console;
    EXPECT_EQ(ReadBytes(source), work);
    EXPECT_EQ(Exists(target), c.target_left);
    if (!c.fresh) {
      EXPECT_EQ(ReadBytes(target), first);
    } else if (c.target_left) {
      EXPECT_EQ(ReadBytes(target), torn);
    }
    EXPECT_EQ(Exists(MoveIntentPath()), c.record_left);
  }
}

TEST(OutboundMove, OpenWorkPacketCreatesAndReopens) {
  OutboundFixture f;
  platform::File file;
  g_outbound.work_packets.OpenForForward(file, 3, 712, 512, kFlavourHold);
  EXPECT_EQ(platform::CloseFile(file), 0);
  EXPECT_TRUE(Exists(f.arc + "/H_0M80G0.003"));
  // Reopened as it is: a header and a whole message stay.
  const std::vector<uint8_t> work = WorkPacketBytes({"text"}, 3, 712, 512);
  WriteBytes(f.arc + "/H_0M80G0.003", work);
  g_outbound.work_packets.OpenForForward(file, 3, 712, 512, kFlavourHold);
  int64_t size = 0;
  EXPECT_EQ(platform::FileSize(file, size), 0);
  EXPECT_EQ(platform::CloseFile(file), 0);
  EXPECT_EQ(size, static_cast<int64_t>(work.size()));
  // Three bytes are no header: a torn start is cut back, with a log line.
  WriteBytes(f.arc + "/H_0M80G0.003", {1, 2, 3});
  g_outbound.work_packets.OpenForForward(file, 3, 712, 512, kFlavourHold);
  EXPECT_EQ(platform::FileSize(file, size), 0);
  EXPECT_EQ(platform::CloseFile(file), 0);
  EXPECT_EQ(size, 0);
  EXPECT_TRUE(f.Logged("did not end on a message - cut back by 3 bytes"));
}

// Whatever is appended through WorkPacketWriter::OpenForForward (a forwarded packet) lies
// behind the size noted for the work packet: a packet noted at its header
// alone is moved with the appended messages, not removed as empty.
TEST(OutboundMove, MessagesAppendedThroughOpenWorkPacketAreMoved) {
  OutboundFixture f;
  const std::string work = f.arc + "/" + WorkPacketName(2, 104, 52, kFlavourNormal);
  const std::vector<uint8_t> packet = WorkPacketBytes({"forwarded"});
  WriteBytes(work, std::vector<uint8_t>(packet.begin(), packet.begin() + 58));
  g_outbound.work_packets.Note(work, 58);
  platform::File file;
  ASSERT_TRUE(g_outbound.work_packets.OpenForForward(file, 2, 104, 52, kFlavourNormal));
  ASSERT_EQ(platform::SeekFile(file, 58), 0);
  ASSERT_EQ(platform::WriteFile(file, packet.data() + 58, packet.size() - 58), 0);
  ASSERT_EQ(platform::CloseFile(file), 0);
  EXPECT_EQ(MovePacket(work, f.out + "/00680034.out"), MoveResult::kMoved);
  EXPECT_FALSE(f.Logged("Removing empty work packet"));
  EXPECT_EQ(ReadBytes(f.out + "/00680034.out"), Cat(packet, EndWord()));
}

}  // namespace
}  // namespace tovak
