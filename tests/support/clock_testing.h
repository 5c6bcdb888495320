// The clock and the injected faults of the tests: a local time built from
// its date (the day of the week worked out), the run's clock held at one
// for the life of an object, and the faults of platform/faults.h set for the
// life of an object and cleared at its end. Tests only.
#pragma once

#include <optional>

#include "platform/clock.h"
#include "platform/faults.h"
#include "platform/test_hooks.h"

namespace tovak::test {

// Day of the week of a date of the Gregorian calendar, 0 = Sunday.
inline int DayOfWeekOf(int year, int month, int day) {
  static constexpr int kMonthOffset[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  if (month < 3) year -= 1;
  return (year + year / 4 - year / 100 + year / 400 + kMonthOffset[month - 1] + day) % 7;
}

// The local time year-month-day hour:minute:second.
inline platform::LocalTime ClockAt(int year, int month, int day, int hour = 0, int minute = 0,
                                   int second = 0) {
  platform::LocalTime t;
  t.Year = year;
  t.Month = month;
  t.Day = day;
  t.Hour = hour;
  t.Minute = minute;
  t.Second = second;
  t.DayOfWeek = DayOfWeekOf(year, month, day);
  return t;
}

// Holds the run's clock at one time while the object lives.
class FixedClock {
 public:
  explicit FixedClock(const platform::LocalTime& at) { platform::SetClockForTest(at); }
  ~FixedClock() { platform::SetClockForTest(std::nullopt); }
  FixedClock(const FixedClock&) = delete;
  FixedClock& operator=(const FixedClock&) = delete;
};

// The injected faults, all cleared when the object is made and when it
// ends: set them through the object (faults->write_budget = 100), and
// Clear() them all at once where a test goes on without any.
class InjectedFaults {
 public:
  InjectedFaults() { Clear(); }
  ~InjectedFaults() { Clear(); }
  void Clear() { platform::g_test_hooks.faults = platform::Faults{}; }
  InjectedFaults(const InjectedFaults&) = delete;
  InjectedFaults& operator=(const InjectedFaults&) = delete;
  platform::Faults* operator->() const { return &platform::g_test_hooks.faults; }
};

}  // namespace tovak::test
