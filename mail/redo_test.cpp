#include "mail/redo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "node/crash.h"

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
  records[0].MessageFiles = {"/fido/areas/TEST/17.msg"};
  records[1].Resume = "";  // a packet that cannot be resumed
  records[1].Copies = {{"w", 58, 60}};
  records[2].Resume = "an opaque point";
  records[2].MessageFiles = {"/fido/netmail/3.msg", "/fido/dups/9.msg"};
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
  r.MessageFiles = {"/fido/areas/TEST/17.msg"};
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
  long_paths.MessageFiles.assign(100, std::string(200, 'x'));
  EXPECT_TRUE(EncodeCommitRecord(long_paths).empty());
}

}  // namespace
}  // namespace tovak
