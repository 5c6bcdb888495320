#include "mail/redo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "node/crash.h"
#include "node/log.h"
#include "node/settings.h"
#include "node/state.h"
#include "tests/support/test_util.h"

namespace tovak {
namespace {

PacketResume SomeResume() {
  PacketResume r;
  r.Record.PktName = "/var/spool/fido/inbound/0000abcd.pkt";
  r.Record.PktOffset = 123456;
  r.Record.InProgress = true;
  r.Record.CheckOrigin = false;
  r.PacketSize = (int64_t{5} << 32) + 77;
  r.PacketCrc = 0xDEADBEEF;
  return r;
}

void ExpectSame(const CommitRecord& a, const CommitRecord& b) {
  EXPECT_EQ(a.Resume, b.Resume);
  ASSERT_EQ(a.Copies.size(), b.Copies.size());
  for (size_t i = 0; i < a.Copies.size(); ++i) {
    EXPECT_EQ(a.Copies[i].path, b.Copies[i].path) << i;
    EXPECT_EQ(a.Copies[i].before, b.Copies[i].before) << i;
    EXPECT_EQ(a.Copies[i].after, b.Copies[i].after) << i;
  }
  EXPECT_EQ(a.MessageFiles, b.MessageFiles);
}

// Every record comes back as it was written, whatever its resume point; a
// packet's resume point takes a fraction of its 274 bytes.
TEST(CommitRecordTest, RecordsComeBackAsWritten) {
  std::vector<CommitRecord> records(4);
  records[0].Resume = EncodePacketResume(SomeResume());
  records[0].Copies = {{"/fido/work/Z_07Q00U.002", 0, 1500},
                       {"/fido/work/Z_07Q018.002", 70000, 71500},
                       {"/fido/work/C_07Q01I.002", int64_t{3} << 33, (int64_t{3} << 33) + 9}};
  records[0].MessageFiles = {{"/fido/areas/TEST/17.msg", 1717}};
  records[1].Resume = "";  // a packet that cannot be resumed
  records[1].Copies = {{"w", 58, 60}};
  records[2].Resume = "an opaque point";
  records[2].MessageFiles = {{"/fido/netmail/3.msg", 300}, {"/fido/dups/9.msg", int64_t{1} << 40}};
  records[3].Resume = EncodePacketResume(SomeResume());
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string text = EncodeCommitRecord(records[i]);
    ASSERT_FALSE(text.empty());
    CommitRecord back;
    ASSERT_TRUE(DecodeCommitRecord(text, back));
    ExpectSame(back, records[i]);
  }
  EXPECT_LT(EncodeCommitRecord(records[3]).size(), kPacketResumeSize / 3);
}

// The bytes of a record are the layout redo.h gives, so that logs written
// by earlier runs read the same; a text formed in a buffer that held a
// longer one is the same text.
TEST(CommitRecordTest, RecordBytesAreTheLayout) {
  auto text = [](std::string_view t) {
    std::string out{static_cast<char>(t.size() & 0xFF), static_cast<char>(t.size() >> 8)};
    return out + std::string(t);
  };
  auto word = [](uint64_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
    return out;
  };
  const PacketResume resume = SomeResume();
  CommitRecord r;
  r.Resume = EncodePacketResume(resume);
  r.Copies = {{"/fido/work/Z_07Q00U.002", 58, 1500}, {"w", int64_t{3} << 33, (int64_t{3} << 33) + 9}};
  r.MessageFiles = {{"/fido/areas/TEST/17.msg", 1717}};
  const std::string copies = word(2, 1) + text("/fido/work/Z_07Q00U.002") + word(58, 8) + word(1500, 8) +
                             text("w") + word(uint64_t{3} << 33, 8) + word((uint64_t{3} << 33) + 9, 8);
  const std::string files = word(1, 1) + text("/fido/areas/TEST/17.msg") + word(1717, 8);
  const std::string of_packet = "TKC1" + word(1, 1) + text(resume.Record.PktName) + word(123456, 4) +
                                word(1, 1) + word((uint64_t{5} << 32) + 77, 8) + word(0xDEADBEEF, 4) +
                                copies + files;
  EXPECT_EQ(EncodeCommitRecord(r), of_packet);
  std::string kept(500, 'x');
  ASSERT_TRUE(EncodeCommitRecordTo(kept, &resume, {}, r.Copies, r.MessageFiles));
  EXPECT_EQ(kept, of_packet);
  r.Resume = "an opaque point";
  const std::string as_given = "TKC1" + word(0, 1) + text("an opaque point") + copies + files;
  EXPECT_EQ(EncodeCommitRecord(r), as_given);
  ASSERT_TRUE(EncodeCommitRecordTo(kept, nullptr, r.Resume, r.Copies, r.MessageFiles));
  EXPECT_EQ(kept, as_given);
}

// A resume point alone, as logs written before records carried copies hold
// it, reads as a record without copies.
TEST(CommitRecordTest, APlainResumePointIsARecordWithoutCopies) {
  const std::string plain = EncodePacketResume(SomeResume());
  CommitRecord back;
  ASSERT_TRUE(DecodeCommitRecord(plain, back));
  EXPECT_EQ(back.Resume, plain);
  EXPECT_TRUE(back.Copies.empty());
  EXPECT_TRUE(back.MessageFiles.empty());
}

// A record cut short or with bytes after its end is refused and read as
// nothing; one with more copies or files than a record holds is not made.
TEST(CommitRecordTest, BrokenAndOversizedRecords) {
  CommitRecord r;
  r.Resume = EncodePacketResume(SomeResume());
  r.Copies = {{"/fido/work/Z_07Q00U.002", 0, 1500}};
  r.MessageFiles = {{"/fido/areas/TEST/17.msg", 1717}};
  const std::string text = EncodeCommitRecord(r);
  for (const std::string& broken : {text.substr(0, text.size() - 1), text.substr(0, 5), text + "x"}) {
    CommitRecord back;
    EXPECT_FALSE(DecodeCommitRecord(broken, back)) << broken.size();
    EXPECT_TRUE(back.Copies.empty());
    EXPECT_TRUE(back.Resume.empty());
  }
  CommitRecord many;
  many.Copies.assign(kCommitRecordMaxItems + 1, WorkPacketCopy{"p", 0, 1});
  EXPECT_TRUE(EncodeCommitRecord(many).empty());
  CommitRecord long_paths;
  long_paths.MessageFiles.assign(100, MessageFileMade{std::string(200, 'x'), 1});
  EXPECT_TRUE(EncodeCommitRecord(long_paths).empty());
}

// The files a kill leaves after a window of gathered copies: two work
// packets and the message files of four committed messages. The first two
// messages' copies are on disk, the third's reached one packet only (its
// copy to the other was still gathered), the fourth's none; bytes of the
// message in flight follow in the first packet. The first record whose
// copies are not all on disk and every one after it are dropped: their
// message files removed (but one that is not the file the run wrote), the
// packets cut back to where those copies began.
TEST(SettleStoppedTossTest, TheRecordsFromTheFirstWithACopyMissingAreUndone) {
  test::TempDir dir;
  g_node.settings = Settings{};
  g_node.settings.ConsoleLevel = 0;
  g_node.log_file_path = dir / "Tovak.log";
  test::WriteText(g_node.log_file_path, "");
  const std::string a = dir / "Z_A.002", b = dir / "Z_B.002";
  auto file = [&](const std::string& name, size_t size) {
    test::WriteBytes(dir / name, std::vector<uint8_t>(size, 'x'));
    return MessageFileMade{dir / name, static_cast<int64_t>(size)};
  };
  const MessageFileMade m1 = file("1.msg", 300), m2 = file("2.msg", 310), m3 = file("3.msg", 320);
  MessageFileMade m4 = file("4.msg", 330);
  m4.size = 100;       // another program's file at that name by now
  file("5.msg", 340);  // the message in flight: in no record
  test::WriteBytes(a, std::vector<uint8_t>(58 + 100 + 100 + 100 + 40, 'a'));  // 3 copies, 40 in flight
  test::WriteBytes(b, std::vector<uint8_t>(58 + 100 + 100, 'b'));             // 2 copies
  std::vector<CommitRecord> records(4);
  records[0].Copies = {{a, 0, 158}, {b, 0, 158}};
  records[0].MessageFiles = {m1};
  records[1].Copies = {{a, 158, 258}, {b, 158, 258}};
  records[1].MessageFiles = {m2};
  records[2].Copies = {{a, 258, 358}, {b, 258, 358}};
  records[2].MessageFiles = {m3};
  records[3].Copies = {{a, 358, 458}, {b, 358, 458}};
  records[3].MessageFiles = {m4};
  std::vector<std::string> texts;
  for (CommitRecord& r : records) {
    r.Resume = "at " + std::to_string(texts.size());
    texts.push_back(EncodeCommitRecord(r));
  }
  const std::vector<std::string_view> views(texts.begin(), texts.end());
  EXPECT_EQ(SettleStoppedToss(views), 2u);
  EXPECT_EQ(test::ReadBytes(a).size(), 258u);
  EXPECT_EQ(test::ReadBytes(b).size(), 258u);
  EXPECT_TRUE(test::Exists(m1.path));
  EXPECT_TRUE(test::Exists(m2.path));
  EXPECT_FALSE(test::Exists(m3.path));
  EXPECT_TRUE(test::Exists(m4.path)) << "not the file the run wrote";
  EXPECT_TRUE(test::Exists(dir / "5.msg"));
  const std::string log = test::ReadText(dir / "Tovak.log");
  EXPECT_NE(log.find("The last run was stopped before 2 tossed messages were all written - undone, to be "
                     "tossed again"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Message file " + m4.path + " is not the one the stopped run wrote - left alone"),
            std::string::npos)
      << log;
  // Done again (a recovery cut off and run anew), it finds the same.
  EXPECT_EQ(SettleStoppedToss(views), 2u);
  EXPECT_EQ(test::ReadBytes(a).size(), 258u);

  // Every copy on disk: everything is kept, and the bytes of the message
  // in flight after the last copy go.
  test::WriteBytes(a, std::vector<uint8_t>(58 + 100 + 40, 'a'));
  test::WriteBytes(b, std::vector<uint8_t>(58 + 100, 'b'));
  EXPECT_EQ(SettleStoppedToss({views[0]}), 1u);
  EXPECT_EQ(test::ReadBytes(a).size(), 158u);
  EXPECT_EQ(test::ReadBytes(b).size(), 158u);
  // A packet cut to nothing is removed.
  EXPECT_EQ(SettleStoppedToss({views[0]}), 1u);
  test::WriteBytes(b, {});
  EXPECT_EQ(SettleStoppedToss(views), 0u);
  EXPECT_FALSE(test::Exists(a));
  EXPECT_FALSE(test::Exists(m1.path));
  g_node.log_file_path.clear();
}

}  // namespace
}  // namespace tovak
