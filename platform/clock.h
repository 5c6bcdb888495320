// The local clock. Tests may fix it (SetClockForTest) so that stamps, date
// texts and day names are repeatable.
#pragma once

#include <cstdint>
#include <optional>

namespace tovak::platform {

struct LocalTime {
  int Year = 0;   // four digits
  int Month = 0;  // 1..12
  int Day = 0;    // 1..31
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int Hundredths = 0;
  int DayOfWeek = 0;  // 0 = Sunday
};

// The local time of the last second Now read from the system clock (it is
// worked out once a second: a toss asks the clock several times for every
// message). Part of g_platform (platform/state.h).
struct LocalTimeCache {
  int64_t second = -1;
  LocalTime parts;
};

LocalTime Now();
// Seconds since the epoch of the (possibly fixed) clock.
int64_t NowSeconds();
// When the system started, in seconds since the epoch (/proc/stat's
// btime), -1 when unknown: no process of before it runs any more. A test's
// simulated power cut gives the run after it a later start in
// TOVAK_TEST_BOOT_TIME; with a fixed clock (SetClockForTest) it is unknown.
int64_t BootSeconds();
// Fixes the clock (std::nullopt returns to the system clock).
void SetClockForTest(std::optional<LocalTime> fixed);

}  // namespace tovak::platform
