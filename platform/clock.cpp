// The local clock, with a fixed clock for tests (g_test_hooks.fixed_clock).
// The day of the week is always computed from the date, also for a fixed
// clock, so a test cannot set a date and a weekday that disagree.
#include "platform/clock.h"

#include <time.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/state.h"
#include "platform/test_hooks.h"

namespace tovak::platform {
namespace {

// 0 = Sunday, for a proleptic Gregorian date (Sakamoto's method).
int WeekDay(int year, int month, int day) {
  static const int kOffsets[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  if (month < 1 || month > 12) return 0;
  if (month < 3) year -= 1;
  int s = year + year / 4 - year / 100 + year / 400 + kOffsets[month - 1] + day;
  int r = s % 7;
  return r < 0 ? r + 7 : r;
}

}  // namespace

LocalTime Now() {
  if (g_test_hooks.fixed_clock) {
    LocalTime t = *g_test_hooks.fixed_clock;
    t.DayOfWeek = WeekDay(t.Year, t.Month, t.Day);
    return t;
  }
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // The local time of a second is worked out once. (Offsets change on
  // whole seconds.)
  LocalTimeCache& cache = g_platform.local_time;
  if (ts.tv_sec != cache.second) {
    tm parts{};
    localtime_r(&ts.tv_sec, &parts);
    cache.second = ts.tv_sec;
    cache.parts.Year = parts.tm_year + 1900;
    cache.parts.Month = parts.tm_mon + 1;
    cache.parts.Day = parts.tm_mday;
    cache.parts.Hour = parts.tm_hour;
    cache.parts.Minute = parts.tm_min;
    cache.parts.Second = parts.tm_sec > 59 ? 59 : parts.tm_sec;  // a leap second reads as :59
    cache.parts.DayOfWeek = parts.tm_wday;
  }
  LocalTime t = cache.parts;
  t.Hundredths = static_cast<int>(ts.tv_nsec / 10000000);
  return t;
}

int64_t NowSeconds() {
  if (!g_test_hooks.fixed_clock) return static_cast<int64_t>(time(nullptr));
  tm parts{};
  parts.tm_year = g_test_hooks.fixed_clock->Year - 1900;
  parts.tm_mon = g_test_hooks.fixed_clock->Month - 1;
  parts.tm_mday = g_test_hooks.fixed_clock->Day;
  parts.tm_hour = g_test_hooks.fixed_clock->Hour;
  parts.tm_min = g_test_hooks.fixed_clock->Minute;
  parts.tm_sec = g_test_hooks.fixed_clock->Second;
  parts.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&parts));
}

void SetClockForTest(std::optional<LocalTime> fixed) { g_test_hooks.fixed_clock = fixed; }

int64_t BootSeconds() {
  static const char* given = std::getenv("TOVAK_TEST_BOOT_TIME");
  if (given != nullptr && *given != '\0') return static_cast<int64_t>(std::strtoll(given, nullptr, 10));
  // A clock a test fixed knows no start of the system.
  if (g_test_hooks.fixed_clock) return -1;
  static const int64_t boot = [] {
    std::ifstream stat("/proc/stat");
    std::string word;
    while (stat >> word) {
      if (word == "btime") {
        int64_t seconds = -1;
        stat >> seconds;
        return seconds;
      }
    }
    return int64_t{-1};
  }();
  return boot;
}

}  // namespace tovak::platform
