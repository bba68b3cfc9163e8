// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/src/fat/fat_time.h"

#include <chrono>

namespace omvl::fat {
namespace {

// Ticks are 100 ns long, so ten million make a second.
constexpr uint64_t kTicksPerSecond = 10000000;
// 369 years of 365 days are 134685, and the 89 leap days among them make 134774.
constexpr int64_t kDays1601To1970 = 134774;

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years run from March here, which puts the leap day at the end of a year; January and February
  // count to the year before.
  y -= m <= 2;
  // Division in C++ rounds toward zero, so negative years are shifted first to round down: year -1
  // falls in era -1, not 0.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  // Day of the March-based year: 1 March gives 0 and 1 January gives 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the days in 400 years, and 719468 moves day 0 from 0000-03-01 to 1970-01-01.
  return era * 146097 + int64_t(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  // The corrections take out the leap days before dividing by 365. The era's last day, 146096,
  // becomes 145999 and so stays in year 399 instead of spilling into 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = int64_t(yoe) + era * 400 + (*m <= 2);
}

uint64_t TicksOf(int64_t y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s) {
  int64_t days = DaysFromCivil(y, mo, d) + kDays1601To1970;
  return (uint64_t(days) * 86400 + h * 3600 + mi * 60 + s) * kTicksPerSecond;
}

}  // namespace

FatStamp ToFatStamp(uint64_t ticks) {
  const uint64_t lo = TicksOf(1980, 1, 1, 0, 0, 0);
  const uint64_t hi = TicksOf(2107, 12, 31, 23, 59, 59);
  if (ticks < lo) ticks = lo;
  // The upper bound is the last tick of 2107, not the start of its last second, so the fraction of
  // that second survives. The year field has seven bits, and 1980 + 127 is 2107.
  if (ticks > hi + kTicksPerSecond - 1) ticks = hi + kTicksPerSecond - 1;
  uint64_t secs = ticks / kTicksPerSecond;
  uint64_t days = secs / 86400;
  uint64_t rem = secs % 86400;
  int64_t y;
  unsigned m, d;
  CivilFromDays(int64_t(days) - kDays1601To1970, &y, &m, &d);
  unsigned h = unsigned(rem / 3600), mi = unsigned(rem / 60 % 60), s = unsigned(rem % 60);
  FatStamp st;
  st.date = uint16_t(((y - 1980) << 9) | (m << 5) | d);
  st.time = uint16_t((h << 11) | (mi << 5) | (s / 2));
  // The time field counts in steps of two seconds, so the odd second goes here: 13.57 s is stored
  // as 6 in the time and 157 in the tenths.
  st.tenths = uint8_t((s % 2) * 100 + (ticks % kTicksPerSecond) / 100000);
  return st;
}

uint64_t FromFatStamp(uint16_t date, uint16_t time, uint8_t tenths) {
  unsigned d = date & 0x1F, m = (date >> 5) & 0x0F;
  int64_t y = 1980 + (date >> 9);
  if (date == 0 || d == 0 || m == 0 || m > 12) return 0;
  unsigned h = time >> 11, mi = (time >> 5) & 0x3F, s = (time & 0x1F) * 2;
  // Five bits of seconds can hold 30 or 31, which would be 60 or 62 s. A time out of range becomes
  // midnight, and the date is kept.
  if (h > 23 || mi > 59 || s > 59) h = mi = s = 0;
  if (tenths > 199) tenths = 0;
  return TicksOf(y, m, d, h, mi, s) + uint64_t(tenths) * 100000;
}

uint64_t NowTicks() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
  return uint64_t(kDays1601To1970 * 86400) * kTicksPerSecond + uint64_t(us) * 10;
}

}  // namespace omvl::fat
