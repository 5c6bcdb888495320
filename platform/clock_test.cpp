// Tests of the fixed test clock and the day of the week it reports.
#include "platform/clock.h"

#include <gtest/gtest.h>

namespace tovak::platform {
namespace {

class PlatformClock : public ::testing::Test {
 protected:
  // Returns to the system clock after each test, so that no fixed clock is left behind for a later
  // test in the same process, such as SystemClockIsInRange.
  void TearDown() override { SetClockForTest(std::nullopt); }
};

TEST_F(PlatformClock, FixedClockGivesItsDateAndTheRealWeekday) {
  struct Case {
    int year, month, day;
    int day_of_week;
  };
  // Dates near the cases WeekDay treats apart: a leap day, January and February (counted in the
  // year before), and 1900, a century year that is not a leap year. For 2026-12-12: 2026 + 506 -
  // 20 + 5 + 4 + 12 = 2533, and 2533 % 7 = 6, a Saturday.
  const Case kCases[] = {
      {2026, 12, 12, 6},  // a Saturday
      {2000, 1, 1, 6},   {1991, 12, 10, 2}, {2024, 2, 29, 4},
      {1900, 3, 1, 4},   {2026, 1, 4, 0},   {2026, 3, 2, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day);
    LocalTime fixed;
    fixed.Year = c.year;
    fixed.Month = c.month;
    fixed.Day = c.day;
    fixed.Hour = 17;
    fixed.Minute = 40;
    fixed.Second = 5;
    fixed.DayOfWeek = 3;  // ignored: the weekday follows from the date
    SetClockForTest(fixed);
    LocalTime now = Now();
    EXPECT_EQ(now.Year, c.year);
    EXPECT_EQ(now.Month, c.month);
    EXPECT_EQ(now.Day, c.day);
    EXPECT_EQ(now.Hour, 17);
    EXPECT_EQ(now.Second, 5);
    EXPECT_EQ(now.DayOfWeek, c.day_of_week);
  }
}

TEST_F(PlatformClock, FixedSecondsFollowTheFixedTime) {
  LocalTime t;
  t.Year = 2026;
  t.Month = 6;
  t.Day = 15;
  t.Hour = 12;
  SetClockForTest(t);
  int64_t first = NowSeconds();
  t.Hour = 13;
  t.Minute = 1;
  t.Second = 2;
  SetClockForTest(t);
  // NowSeconds goes through mktime in the local zone, so 12:00:00 to 13:01:02 is 3722 seconds when
  // the zone's offset does not change in between.
  EXPECT_EQ(NowSeconds() - first, 3600 + 60 + 2);
}

TEST_F(PlatformClock, SystemClockIsInRange) {
  LocalTime now = Now();
  EXPECT_GE(now.Year, 2024);
  EXPECT_GE(now.Month, 1);
  EXPECT_LE(now.Month, 12);
  EXPECT_GE(now.DayOfWeek, 0);
  EXPECT_LE(now.DayOfWeek, 6);
  EXPECT_GE(now.Hundredths, 0);
  EXPECT_LE(now.Hundredths, 99);
}

}  // namespace
}  // namespace tovak::platform
