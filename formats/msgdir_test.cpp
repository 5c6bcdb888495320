// Tests of message directories: numbering in a directory (never over
// another program's file, following the directory when it changes on disk,
// no file without room, a full area) and the high-water mark file.
#include "formats/msgdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/run_end.h"
#include "common/text.h"
#include "formats/message.h"
#include "node/state.h"
#include "platform/faults.h"
#include "tests/support/clock_testing.h"
#include "tests/support/format_testing.h"
#include "tests/support/test_util.h"

namespace tovak {
namespace {

using test::Addr;
using test::Bytes;
using test::ConsoleCapture;
using test::kNowDate;
using test::kNowTime;
using test::TextMessage;
using MessageDirTest = test::MessageFixture;

TEST_F(MessageDirTest, StoreMessageTakesTheNextFreeNumber) {
  // The run scans the directory first: its numbers in any letter case.
  test::WriteText(dir_ / "1.msg", "first");
  test::WriteText(dir_ / "2.MSG", "second");
  MessageDir dir{dir_.path() + "/", 0};
  dir.HighMsgNo = ScanMessageNumbers(dir.DirPath).Highest;
  ASSERT_EQ(dir.HighMsgNo, 2);
  // Another program writes the next number during the run.
  test::WriteText(dir_ / "3.msg", "another program's message");
  TextMessage t("Hi\r");
  t.m.Orig = Addr(2, 250, 1);
  t.m.Dest = Addr(2, 250, 100);
  t.m.Header.ReplyTo = 9;
  ConsoleCapture console;
  EXPECT_EQ(StoreMessage(t.m, dir, "LABEL"), 4);
  EXPECT_EQ(dir.HighMsgNo, 4);
  EXPECT_TRUE(console.Has(" - Tossed [LABEL] 4.MSG"));
  EXPECT_EQ(test::ReadText(dir_ / "2.MSG"), "second");
  EXPECT_EQ(test::ReadText(dir_ / "3.msg"), "another program's message");
  std::vector<uint8_t> stored = test::ReadBytes(dir_ / "4.msg");
  ASSERT_EQ(stored.size(), 190u + 4u);
  EXPECT_EQ(stored[184], 0);  // ReplyTo cleared
  EXPECT_EQ(std::string(stored.begin() + 190, stored.end()), std::string("Hi\r\0", 4));
  // A name in another case added during the run is not looked for, and its
  // bytes are never touched.
  test::WriteText(dir_ / "5.MSG", "and one more");
  EXPECT_EQ(StoreMessage(t.m, dir, "LABEL"), 5);
  EXPECT_EQ(test::ReadText(dir_ / "5.MSG"), "and one more");
  EXPECT_EQ(test::ReadBytes(dir_ / "5.msg"), stored);
}

TEST_F(MessageDirTest, StoreMessageFollowsItsDirectoryWhenItChangesOnDisk) {
  // The configured path names the directory in another case; message files
  // are created where the directory is on disk at that moment.
  std::filesystem::create_directory(dir_ / "Echo");
  MessageDir dir{dir_.path() + "/ECHO/", 0};
  TextMessage t("Hi\r");
  ConsoleCapture console;
  EXPECT_EQ(StoreMessage(t.m, dir, "LABEL"), 1);
  EXPECT_TRUE(test::Exists(dir_ / "Echo/1.msg"));
  EXPECT_EQ(StoreMessage(t.m, dir, "LABEL"), 2);
  EXPECT_TRUE(test::Exists(dir_ / "Echo/2.msg"));
  // Another program renames the directory into another case.
  std::filesystem::rename(dir_ / "Echo", dir_ / "echo");
  EXPECT_EQ(StoreMessage(t.m, dir, "LABEL"), 3);
  EXPECT_TRUE(test::Exists(dir_ / "echo/3.msg"));
  // It moves the directory away and makes a new one of that name.
  std::filesystem::rename(dir_ / "echo", dir_ / "old");
  std::filesystem::create_directory(dir_ / "ECHO");
  EXPECT_EQ(StoreMessage(t.m, dir, "LABEL"), 4);
  EXPECT_TRUE(test::Exists(dir_ / "ECHO/4.msg"));
  EXPECT_EQ(test::ListDir(dir_ / "old").size(), 3u);
  // It removes the directory: the message cannot be stored, and the run
  // ends as it always did for a missing message directory.
  std::filesystem::remove_all(dir_ / "ECHO");
  int raw_code = 0;
  try {
    StoreMessage(t.m, dir, "LABEL");
  } catch (const RunEnd& end) {
    raw_code = end.raw_code;
  }
  EXPECT_EQ(raw_code, 3);
  EXPECT_FALSE(test::Exists(dir_ / "ECHO"));
}

TEST_F(MessageDirTest, StoreMessageWithoutRoomLeavesNoFile) {
  MessageDir dir{dir_.path() + "/", 0};
  TextMessage t("Hi\r");
  test::InjectedFaults faults;
  faults->free_space = 1000;
  ConsoleCapture console;
  int raw_code = 0;
  try {
    StoreMessage(t.m, dir, "LABEL");
  } catch (const RunEnd& end) {
    raw_code = end.raw_code;
  }
  EXPECT_EQ(raw_code, 207 + 3);
  EXPECT_TRUE(test::ListDir(dir_.path()).empty());
}

TEST_F(MessageDirTest, StoreMessageKilledWithoutDirectory) {
  MessageDir dir;
  TextMessage t("Hi\r");
  ConsoleCapture console;
  EXPECT_EQ(StoreMessage(t.m, dir, "LABEL"), 0);
  EXPECT_TRUE(console.Has(" - Killed"));
  EXPECT_EQ(test::ListDir(dir_.path()).size(), 0u);
}

// Every number a message file can carry is used: the run ends with a text
// of its own, not as a file that could not be accessed.
TEST_F(MessageDirTest, StoreMessageIntoAFullAreaEndsTheRunSayingSo) {
  MessageDir dir{dir_.path() + "/", 32767};
  TextMessage t("Hi\r");
  ConsoleCapture console;
  int raw_code = 0;
  try {
    StoreMessage(t.m, dir, "LABEL");
  } catch (const RunEnd& end) {
    raw_code = end.raw_code;
  }
  EXPECT_EQ(raw_code, 207 + 1);
  EXPECT_TRUE(console.Has("Message area " + dir.DirPath + " is full (32767.MSG reached)")) << console.text;
  EXPECT_TRUE(test::ListDir(dir_.path()).empty());
  EXPECT_EQ(dir.HighMsgNo, 32767);
}

TEST_F(MessageDirTest, HighWaterMarkFile) {
  WriteHighWaterMark(dir_.path() + "/", 12);
  std::vector<uint8_t> b = test::ReadBytes(dir_ / "1.msg");
  test::StoredHeader mark;
  mark.from = mark.to = "TovakF 1.16";
  mark.subject = "High Water Mark";
  mark.date = "12 Dec 26 16:50:20";
  mark.dest_node = mark.orig_node = 100;
  mark.orig_net = mark.dest_net = 250;
  mark.written_date = (46 << 9) | (12 << 5) | 12;
  mark.written_time = (16 << 11) | (50 << 5) | 10;
  mark.arrived_date = kNowDate;
  mark.arrived_time = kNowTime;
  mark.reply_to = 12;
  mark.attribute = 0x0109;
  Bytes expected{test::StoredHeaderBytes(mark)};
  expected.S("This is a high water mark created by Tovak F 1.16\r\n").B(0);
  EXPECT_EQ(b, expected.b);
  EXPECT_EQ(ReadHighWaterMark(dir_.path() + "/"), 12);
  EXPECT_EQ(ReadHighWaterMark(dir_.path() + "/nowhere/"), 1);
}

// The netmail directory is recognised as DOS named paths: the first 255
// bytes upper-cased, "\\" taken for "/". The comparison made in place must
// agree with comparing those keys.
TEST_F(MessageDirTest, NetMailDirComparedAsUpperCaseKeys) {
  auto key = [](const std::string& path) {
    std::string k = UpperCase(path);
    std::replace(k.begin(), k.end(), '\\', '/');
    return k;
  };
  const std::string long_path = "/" + std::string(300, 'a') + "/";
  const std::string paths[] = {"/ftn/netmail/",
                               "/FTN/NetMail/",
                               "\\ftn\\netmail\\",
                               "/ftn/netmail",
                               "/ftn/netmai1/",
                               "/ftn/n\xe9tmail/",
                               "/ftn/N\xc9TMAIL/",
                               "",
                               long_path,
                               long_path + "x",
                               "/" + std::string(300, 'A') + "/y",
                               "/ftn/{etmail/",
                               "/ftn/[etmail/"};
  for (const std::string& net : paths) {
    g_node.settings.NetMailDir.DirPath = net;
    for (const std::string& dir : paths) {
      SCOPED_TRACE(net + " | " + dir);
      EXPECT_EQ(IsNetMailDir(dir), !net.empty() && key(net) == key(dir));
    }
  }
}

}  // namespace
}  // namespace tovak
