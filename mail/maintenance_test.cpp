// Tests of signature maintenance and the traffic report: the retention
// window (30 days kept, 31 gone, tomorrow kept, later kept as today), the
// order of RETAIN lines, bad RETAIN lines, runs of expired signatures, areas removed
// from the areas file, and the report byte for byte (to a new file, appended
// to an old one, to the console). Stores are built in a temporary directory
// with keys made from an independent bit-by-bit checksum.
#include "mail/maintenance.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/run_end.h"
#include "common/text.h"
#include "mail/signature.h"
#include "mail/state.h"
#include "node/areas.h"
#include "node/log.h"
#include "node/settings.h"
#include "node/state.h"
#include "platform/clock.h"
#include "sigstore/store.h"
#include "tests/support/clock_testing.h"
#include "tests/support/store_testing.h"
#include "tests/support/test_util.h"

namespace tovak {
namespace {

// The area prefix from a bit-by-bit CRC-16/XMODEM, independent of the code.
std::string Prefix(std::string_view tag) {
  uint16_t crc = 0;
  for (unsigned char c : tag) {
    crc ^= static_cast<uint16_t>(c << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
  }
  return std::string{static_cast<char>(crc >> 8), static_cast<char>(crc & 0xFF)};
}

// Signature number n of an area (n = 0 gives eight zero bytes after the
// prefix, the lowest signature an area can have).
std::string Key(const std::string& prefix, uint32_t n) {
  std::string key = prefix + std::string(4, '\0');
  for (int i = 3; i >= 0; --i) key += static_cast<char>(n >> (8 * i));
  return key;
}

class MaintenanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_node.settings = Settings{};
    g_node.areas = AreaTable{};
    g_console_capture = &console_;
    today_ = DayNumber(DateText());
    g_node.settings.ControlFile = dir_ / "TOVAK.CTL";
    test::WriteText(g_node.settings.ControlFile, "NODE 1:250/10\r\n");
    StoreInit();
    StoreCreate(g_mail.store, StorePath(), kStoreKeyLength, false);
  }
  void TearDown() override {
    StoreInit();
    g_mail.store = SignatureStore{};
    g_console_capture = nullptr;
    g_node.settings = Settings{};
    g_node.areas = AreaTable{};
  }
  std::string StorePath() const { return dir_ / "TK_Dups.Sig"; }
  // Areas in the order given (the tests give them in tag order, as the
  // areas file reader keeps them).
  void Areas(std::initializer_list<const char*> tags) {
    for (const char* tag : tags) {
      AreaRecord area;
      area.AreaNumber = kAreaLocal;
      area.Tag = tag;
      g_node.areas.Areas.push_back(area);
    }
  }
  void Control(const std::string& lines) {
    test::WriteText(g_node.settings.ControlFile, "NODE 1:250/10\r\n" + lines);
  }
  // Adds a signature last seen `age` days ago (negative: in the future).
  void Add(const std::string& key, int32_t age) { ASSERT_TRUE(StoreAdd(g_mail.store, today_ - age, key)); }
  std::map<std::string, int32_t> Contents() {
    std::map<std::string, int32_t> out;
    StoreRewind(g_mail.store);
    int32_t data = 0;
    std::string key;
    while (StoreNext(g_mail.store, data, key)) out[key] = today_ - data;
    return out;
  }
  // Closes the store and checks the file's tree and free chain.
  void CheckFile() {
    StoreClose(g_mail.store);
    test::CheckedStore checked = test::StoreChecker(StorePath()).Run();
    EXPECT_TRUE(checked.ok) << checked.error;
  }

  test::FixedClock clock_{test::ClockAt(2026, 3, 7, 9, 5, 4)};
  test::TempDir dir_;
  std::string console_;
  int32_t today_ = 0;
};

TEST_F(MaintenanceTest, WithoutRetainLinesThirtyDaysStayAndThirtyOneGo) {
  Areas({"ECHO1"});
  const std::string p = Prefix("ECHO1");
  const std::map<std::string, int32_t> ages = {{Key(p, 1), 0},  {Key(p, 2), 30}, {Key(p, 3), 31},
                                               {Key(p, 4), -1}, {Key(p, 5), -2}, {Key(p, 6), 400},
                                               {Key(p, 0), 31}};  // the area's lowest possible key
  for (const auto& [key, age] : ages) Add(key, age);
  CleanSignatures();
  // Two days ahead is a clock that ran ahead: kept as seen today.
  const std::map<std::string, int32_t> expected = {
      {Key(p, 1), 0}, {Key(p, 2), 30}, {Key(p, 4), -1}, {Key(p, 5), 0}};
  EXPECT_EQ(Contents(), expected);
  // The level-2 line rings the console's bell before it.
  EXPECT_NE(
      console_.find("Cleaning Signatures\nRetaining ECHO1 signatures 30 days\n\a\a\aThe clock was ahead: 1 "
                    "signatures dated after tomorrow kept as seen today\nChecking for deleted areas\n"),
      std::string::npos)
      << console_;
  CheckFile();
}

// Messages tossed while the clock stood years ahead, then cleaned with the
// clock set right: every signature stays, renewed to today (so it ages from
// now on), and one line says the clock was ahead. A second cleaning finds
// nothing ahead and says nothing.
TEST_F(MaintenanceTest, SignaturesFromAClockThatRanAheadAreKeptAsSeenToday) {
  Areas({"ECHO1", "ECHO2"});
  std::map<std::string, int32_t> expected;
  for (const char* tag : {"ECHO1", "ECHO2"}) {
    for (uint32_t n = 1; n <= 750; ++n) {
      const std::string key = Key(Prefix(tag), n);
      Add(key, n % 3 == 0 ? -1500 : (n % 3 == 1 ? -2 : 5));
      expected[key] = n % 3 == 2 ? 5 : 0;
    }
  }
  CleanSignatures();
  EXPECT_EQ(Contents(), expected);
  const std::string line = "The clock was ahead: 1000 signatures dated after tomorrow kept as seen today\n";
  EXPECT_NE(console_.find(line), std::string::npos) << console_;
  EXPECT_EQ(console_.find(line), console_.rfind(line));
  console_.clear();
  CleanSignatures();
  EXPECT_EQ(Contents(), expected);
  EXPECT_EQ(console_.find("The clock was ahead"), std::string::npos) << console_;
  CheckFile();
}

TEST_F(MaintenanceTest, TheOrderOfRetainLinesDecides) {
  struct Case {
    const char* lines;
    int echo1, echo2;
  };
  const Case kCases[] = {
      {"RETAIN 10\r\nRETAIN ECHO1\r\n", 10, 10},
      {"RETAIN ECHO1\r\nRETAIN 10\r\n", 30, 10},
      {"RETAIN ECHO1 5\r\nRETAIN 10\r\n", 5, 10},
      {"retain echo2 12 ; comment\r\n", 30, 12},
  };
  Areas({"ECHO1", "ECHO2"});
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.lines);
    Control(c.lines);
    const Retention r = ReadRetention();
    EXPECT_EQ(r.DaysFor(0), c.echo1);
    EXPECT_EQ(r.DaysFor(1), c.echo2);
  }
  // And the cleaning follows them: ECHO1 keeps 30 days, ECHO2 10.
  Control("RETAIN ECHO1\r\nRETAIN 10\r\n");
  const std::string p1 = Prefix("ECHO1"), p2 = Prefix("ECHO2");
  for (int32_t age : {10, 11, 30}) {
    Add(Key(p1, static_cast<uint32_t>(age)), age);
    Add(Key(p2, static_cast<uint32_t>(age)), age);
  }
  console_.clear();
  CleanSignatures();
  const std::map<std::string, int32_t> expected = {
      {Key(p1, 10), 10}, {Key(p1, 11), 11}, {Key(p1, 30), 30}, {Key(p2, 10), 10}};
  EXPECT_EQ(Contents(), expected);
  EXPECT_NE(console_.find("Retaining ECHO1 signatures 30 days\nRetaining ECHO2 signatures 10 days\n"),
            std::string::npos);
}

TEST_F(MaintenanceTest, BadRetainLinesChangeNothingTheyShouldNot) {
  struct Case {
    const char* lines;
    int def, echo1;
    bool warned;
  };
  const Case kCases[] = {
      {"RETAIN -3\r\n", 30, 30, true},        // a stray minus empties nothing
      {"RETAIN ECHO1 -5\r\n", 30, 30, true},  // nor does it for one area
      {"RETAIN 10\r\nRETAIN ECHO1 -1\r\n", 10, 10, true},
      {"RETAIN 99999\r\n", 32767, 32767, false},  // more than 16 bits keeps
      {"RETAIN ECHO1 70000\r\n", 30, 32767, false},
      {"RETAIN ECHO1 abc\r\n", 30, 30, false},  // no number: the default
      {"RETAIN NOSUCH 5\r\n", 30, 30, false},   // no such area
      {"RETAIN 12x\r\n", 30, 30, false},        // no number and no area
      {"RETAIN\r\n", 30, 30, false},
      {"RETAIN ECHO1;5\r\n", 30, 30, false},  // the comment holds the days
      {"RETAINS 5\r\nXRETAIN 5\r\n", 30, 30, false},
      {"RETAIN $10\r\n", 16, 16, false},  // a hex number is a number
      {"RETAIN 0\r\n", 0, 0, false},
  };
  Areas({"ECHO1"});
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.lines);
    Control(c.lines);
    console_.clear();
    const Retention r = ReadRetention();
    EXPECT_EQ(r.Default, c.def);
    EXPECT_EQ(r.DaysFor(0), c.echo1);
    EXPECT_EQ(console_.find("Negative day count ignored: RETAIN") != std::string::npos, c.warned) << console_;
  }
}

TEST_F(MaintenanceTest, AMissingControlFileEndsTheRunWithCode2) {
  Areas({"ECHO1"});
  g_node.settings.ControlFile = dir_ / "NOSUCH.CTL";
  int code = 0;
  try {
    CleanSignatures();
  } catch (const RunEnd& end) {
    code = end.raw_code;
  }
  EXPECT_EQ(code, 207 + 2);  // Fatal's raw code for exit code 2
  EXPECT_NE(console_.find("Can Not find " + g_node.settings.ControlFile + "!"), std::string::npos)
      << console_;
}

TEST_F(MaintenanceTest, RunsOfExpiredSignaturesAllGoInOneRun) {
  Areas({"ECHO1", "ECHO2"});
  const std::string p1 = Prefix("ECHO1"), p2 = Prefix("ECHO2");
  // 200 signatures (several pages): runs of expired ones at the start, in the
  // middle and at the end of the area, and a kept one between.
  std::map<std::string, int32_t> expected;
  for (uint32_t n = 0; n < 200; ++n) {
    const bool expired = n < 2 || (n >= 50 && n < 130) || n == 131 || n >= 197;
    Add(Key(p1, n), expired ? 45 : 3);
    if (!expired) expected[Key(p1, n)] = 3;
    Add(Key(p2, n), 29);
    expected[Key(p2, n)] = 29;
  }
  CleanSignatures();
  EXPECT_EQ(Contents(), expected);
  CheckFile();
}

TEST_F(MaintenanceTest, RemovedAreasLoseTheirFirstTheirOnlyAndAllTheirSignatures) {
  Areas({"ECHO1", "ECHO2"});
  const std::string p1 = Prefix("ECHO1"), p2 = Prefix("ECHO2");
  const std::string first("\x00\x00", 2), last("\xFF\xFF", 2);
  const std::string middle = Prefix("GONE");
  ASSERT_NE(middle, p1);
  ASSERT_NE(middle, p2);
  std::map<std::string, int32_t> expected;
  Add(Key(first, 0), 1);  // the store's very first signature, its area's only one
  for (uint32_t n = 0; n < 120; ++n) Add(Key(middle, n), 1);
  Add(Key(last, 0xFFFFFFFF), 1);  // the store's last
  for (uint32_t n = 0; n < 60; ++n) {
    Add(Key(p1, n), 2);
    Add(Key(p2, n), 2);
    expected[Key(p1, n)] = 2;
    expected[Key(p2, n)] = 2;
  }
  Add(Key(p1, 1000), 31);  // expired in a live area
  CleanSignatures();
  EXPECT_EQ(Contents(), expected);
  CheckFile();
}

TEST_F(MaintenanceTest, AStoreOfOnlyRemovedAreasEndsEmpty) {
  Areas({"ECHO1"});
  for (const char* tag : {"OLD1", "OLD2", "OLD3"}) {
    for (uint32_t n = 0; n < 70; ++n) Add(Key(Prefix(tag), n), 0);
  }
  CleanSignatures();
  EXPECT_TRUE(Contents().empty());
  CheckFile();
  test::CheckedStore checked = test::StoreChecker(StorePath()).Run();
  EXPECT_EQ(checked.RootPage, 0);
  EXPECT_EQ(checked.FreeCount, checked.records - 1);
}

// ---- Traffic report ---------------------------------------------------------

// The header of a report made on the test clock's day.
const char kReportHead[] =
    "\r\n"
    "Echo Mail traffic report for Sat 03/07/26  09:05:04\r\n"
    "\r\n"
    "                     Area   Signatures    Retention    Message/Day\r\n";

TEST_F(MaintenanceTest, TheReportByteForByte) {
  Areas({"ECHO1", "ECHO2", "ECHO3", "TWENTY_CHARACTERS_AB", "ZERO"});
  Control("RETAIN ECHO3 7\r\nRETAIN ZERO 0\r\n");
  for (uint32_t n = 0; n < 45; ++n) Add(Key(Prefix("ECHO1"), n), 1);
  for (uint32_t n = 0; n < 10; ++n) Add(Key(Prefix("ECHO3"), n), 1);
  for (uint32_t n = 0; n < 3; ++n) Add(Key(Prefix("ZERO"), n), 0);
  g_node.settings.ReportFile = dir_ / "traffic.rpt";
  TrafficReport();
  // ECHO1: 45 / 30 = 1.50; ECHO3: 10 / 7 = 1.43; ZERO: 3 over 0 days is 3
  // over 1; totals: 58 signatures, (30 + 7 + 0) div 3 = 12 days, 58 / 12 =
  // 4.83.
  const std::string expected = std::string(kReportHead) +
                               "                    ECHO1        45          30           1.50\r\n"
                               "                    ECHO3        10           7           1.43\r\n"
                               "                     ZERO         3           0           3.00\r\n"
                               "-------------------------\r\n"
                               "             GRAND TOTALS        58          12           4.83\r\n"
                               "=========================\r\n"
                               "                    ECHO2    No Message Signatures On File.\r\n"
                               "     TWENTY_CHARACTERS_AB    No Message Signatures On File.\r\n"
                               "Run Complete\r\n";
  EXPECT_EQ(test::ReadText(g_node.settings.ReportFile), expected);
  EXPECT_NE(console_.find("Generating Traffic Report\n"), std::string::npos);
  // The report changes nothing in the store.
  EXPECT_EQ(Contents().size(), 58u);
}

TEST_F(MaintenanceTest, TheReportIsAppendedToAnOldFile) {
  Areas({"ECHO1"});
  for (uint32_t n = 0; n < 45; ++n) Add(Key(Prefix("ECHO1"), n), 1);
  g_node.settings.ReportFile = dir_ / "traffic.rpt";
  test::WriteText(g_node.settings.ReportFile, "old report\r\n");
  TrafficReport();
  const std::string one = std::string(kReportHead) +
                          "                    ECHO1        45          30           1.50\r\n"
                          "-------------------------\r\n"
                          "             GRAND TOTALS        45          30           1.50\r\n"
                          "=========================\r\n"
                          "Run Complete\r\n";
  EXPECT_EQ(test::ReadText(g_node.settings.ReportFile), "old report\r\n" + one);
  TrafficReport();
  EXPECT_EQ(test::ReadText(g_node.settings.ReportFile), "old report\r\n" + one + one);
}

TEST_F(MaintenanceTest, WithoutAFileNameTheReportGoesToTheConsole) {
  Areas({"ECHO1", "ECHO2"});  // no area holds a signature
  g_node.settings.ReportFile.clear();
  TrafficReport();
  const std::string expected =
      "Generating Traffic Report\n"
      "\n"
      "Echo Mail traffic report for Sat 03/07/26  09:05:04\n"
      "\n"
      "                     Area   Signatures    Retention    Message/Day\n"
      "-------------------------\n"
      "             GRAND TOTALS         0           0           0.00\n"
      "=========================\n"
      "                    ECHO1    No Message Signatures On File.\n"
      "                    ECHO2    No Message Signatures On File.\n"
      "Run Complete\n";
  EXPECT_EQ(console_, expected);
}

}  // namespace
}  // namespace tovak
