// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/base/timehelpers.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "compat/omvl/services/omvl_services.h"
#include "engine/base/platformlink.h"

namespace {

struct tm g_calendar;

// Days before each month, starting at -1, so that day of the year =
// entry + day of the month.
const int kLeapDays[13] = {-1, 30, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
const int kYearDays[13] = {-1, 30, 58, 89, 119, 150, 180, 211, 242, 272, 303, 333, 364};

constexpr int64_t kSecondsPerDay = 86400;

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Year, month (1 to 12) and day of a count of days since 1970-01-01, by
// whole 400-year cycles so that the century rule holds past 2100.
void CivilFromDays(int64_t days, int64_t& year, int& month, int& day) {
  int64_t z = days + 719468;  // days since 0000-03-01
  int64_t era = z / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = yoe + era * 400 + (month <= 2 ? 1 : 0);
}

// Hours, minutes and seconds of a duration, as the engine has always shown
// them: its low 32 bits as a count of seconds, the part within one day.
void ConvertTime1(uint64_t duration, uint32_t* h, uint32_t* m, uint32_t* s) {
  int64_t t = static_cast<int32_t>(static_cast<uint32_t>(duration));
  const struct tm* c = ConvertTime(&t);
  if (!c) return;
  if (h) *h = static_cast<uint32_t>(c->tm_hour);
  if (m) *m = static_cast<uint32_t>(c->tm_min);
  if (s) *s = static_cast<uint32_t>(c->tm_sec);
}

const struct tm* NowUtc() {
  int64_t now = GetTime();
  return ConvertTime(&now);
}

}  // namespace

struct tm* ConvertTime(const int64_t* seconds) {
  if (!seconds || *seconds < 0) return nullptr;
  int64_t t = *seconds;
  int64_t days = t / kSecondsPerDay;
  int64_t rest = t % kSecondsPerDay;

  int64_t year;
  int month, day;
  CivilFromDays(days, year, month, day);
  if (year - 1900 > INT_MAX) return nullptr;

  const int* table = IsLeap(year) ? kLeapDays : kYearDays;
  std::memset(&g_calendar, 0, sizeof g_calendar);
  g_calendar.tm_sec = static_cast<int>(rest % 60);
  g_calendar.tm_min = static_cast<int>(rest / 60 % 60);
  g_calendar.tm_hour = static_cast<int>(rest / 3600);
  g_calendar.tm_mday = day;
  g_calendar.tm_mon = month - 1;
  g_calendar.tm_year = static_cast<int>(year - 1900);
  g_calendar.tm_wday = static_cast<int>((days + 4) % 7);  // 1970-01-01 was a Thursday
  g_calendar.tm_yday = table[month - 1] + day;
  g_calendar.tm_isdst = 0;
  return &g_calendar;
}

void GetStrTime(char* buffer) {
  if (!buffer) return;
  int64_t now = GetTime();
  if (OMVL::CTime* ts = platform_link::TimeService())
    now -= static_cast<int64_t>(ts->GetBias()) * 60;
  const struct tm* c = ConvertTime(&now);
  if (!c) {
    buffer[0] = 0;
    return;
  }
  std::snprintf(buffer, 20, "%02u.%02u.%u %02u:%02u:%02u", static_cast<unsigned>(c->tm_mday),
                static_cast<unsigned>(c->tm_mon + 1), static_cast<unsigned>(c->tm_year + 1900),
                static_cast<unsigned>(c->tm_hour), static_cast<unsigned>(c->tm_min),
                static_cast<unsigned>(c->tm_sec));
}

void GetTime(uint8_t& year, uint8_t& month, uint8_t& day, uint8_t& hours, uint8_t& minutes,
             uint8_t& seconds) {
  const struct tm* c = NowUtc();
  if (!c) return;
  year = static_cast<uint8_t>(c->tm_year);
  month = static_cast<uint8_t>(c->tm_mon + 1);
  day = static_cast<uint8_t>(c->tm_mday);
  hours = static_cast<uint8_t>(c->tm_hour);
  minutes = static_cast<uint8_t>(c->tm_min);
  seconds = static_cast<uint8_t>(c->tm_sec);
}

uint32_t GetDate() {
  const struct tm* c = NowUtc();
  if (!c) return 0;
  return (static_cast<uint32_t>(c->tm_year + 1900) << 16) |
         (static_cast<uint32_t>(c->tm_mon + 1) << 8) | static_cast<uint32_t>(c->tm_mday);
}

int64_t GetTime() { return static_cast<int64_t>(::time(nullptr)); }

uint64_t GetEstimatedTime(uint64_t elapsed, float percent) {
  if (percent == 0.0f) percent = 0.01f;
  double total = static_cast<double>(elapsed * 100) / percent;
  // A negative or unbounded estimate has no unsigned value: keep it in range.
  if (!(total > 0.0)) return 0;
  if (total >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<uint64_t>(total);
}

void GetEstimatedTime(uint64_t start, uint64_t now, float percent, uint32_t* elapsedHours,
                      uint32_t* elapsedMinutes, uint32_t* elapsedSeconds, uint32_t* remainingHours,
                      uint32_t* remainingMinutes, uint32_t* remainingSeconds) {
  for (uint32_t* p : {elapsedHours, elapsedMinutes, elapsedSeconds, remainingHours,
                      remainingMinutes, remainingSeconds})
    if (p) *p = 0;
  if (percent == 0.0f) return;
  uint64_t elapsed = now - start;
  uint64_t total = GetEstimatedTime(elapsed, percent);
  ConvertTime1(elapsed, elapsedHours, elapsedMinutes, elapsedSeconds);
  ConvertTime1(total - elapsed, remainingHours, remainingMinutes, remainingSeconds);
}

void LogGetOSVersion(char* buffer) {
  if (buffer) std::strcpy(buffer, "Mac OS X");
}
