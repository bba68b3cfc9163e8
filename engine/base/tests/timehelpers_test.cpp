// SPDX-License-Identifier: GPL-2.0-or-later
// Time helpers against date(1).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/timehelpers.h"
#include "testsupport/command.h"
#include "testsupport/tempdir.h"
#include "testsupport/textpattern.h"

namespace {

std::string Fields(const struct tm* c) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d %02d %02d %02d %02d %02d %d %03d", c->tm_year + 1900,
                c->tm_mon + 1, c->tm_mday, c->tm_hour, c->tm_min, c->tm_sec, c->tm_wday,
                c->tm_yday + 1);
  return buf;
}

TEST(ConvertTime, EdgeCases) {
  int64_t t = 0;
  const struct tm* c = ConvertTime(&t);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(Fields(c), "1970 01 01 00 00 00 4 001");  // a Thursday
  EXPECT_EQ(c->tm_isdst, 0);

  t = 68169600;
  EXPECT_EQ(Fields(ConvertTime(&t)), "1972 02 29 00 00 00 2 060");
  t = 94694399;
  EXPECT_EQ(Fields(ConvertTime(&t)), "1972 12 31 23 59 59 0 366");
  EXPECT_EQ(ConvertTime(&t)->tm_yday, 365);

  t = -1;
  EXPECT_EQ(ConvertTime(&t), nullptr);
  EXPECT_EQ(ConvertTime(nullptr), nullptr);
}

TEST(ConvertTime, AgreesWithDateIncludingAfter2038) {
  std::vector<int64_t> values = {
      0,
      86399,
      86400,
      951782400,  // 2000-02-29
      2147483647,
      2147483648,  // the 32-bit limit and one past
      4102444799,
      4102444800,  // 2100 is not a leap year
      4107542400,
      13574563200,   // 2400-03-01: it is
      253402300799,  // 9999-12-31 23:59:59
  };
  std::mt19937_64 rng(2038);
  for (int i = 0; i < 40; ++i) values.push_back(static_cast<int64_t>(rng() % 2147483648ULL));
  for (int i = 0; i < 40; ++i)
    values.push_back(2147483648LL + static_cast<int64_t>(rng() % 253000000000ULL));

  vxtest::TempDir dir;
  std::string list = dir.file("times");
  FILE* f = fopen(list.c_str(), "w");
  ASSERT_NE(f, nullptr);
  for (int64_t v : values) fprintf(f, "@%lld\n", static_cast<long long>(v));
  fclose(f);
  std::string out = vxtest::RunShell("date -u -f " + list + " '+%Y %m %d %H %M %S %w %j'");

  std::istringstream lines(out);
  std::string line;
  size_t i = 0;
  for (; i < values.size() && std::getline(lines, line); ++i) {
    const struct tm* c = ConvertTime(&values[i]);
    ASSERT_NE(c, nullptr) << values[i];
    EXPECT_EQ(Fields(c), line) << "@" << values[i];
  }
  EXPECT_EQ(i, values.size()) << "date answered " << out;
}

TEST(TimeHelpers, DateAndTimeOfNow) {
  // The epoch seconds come from the same date call as the fields, and the whole
  // reading is retried while a second turns between the two date calls (a busy
  // machine can take a while between them).
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::string before = vxtest::RunShell("date -u '+%Y %m %d %H %M %S %s'");
    uint32_t date = GetDate();
    uint8_t y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    GetTime(y, mo, d, h, mi, s);
    int64_t now = GetTime();
    std::string after = vxtest::RunShell("date -u '+%Y %m %d %H %M %S %s'");
    if (before != after) continue;
    char mine[96];
    std::snprintf(mine, sizeof mine, "%04u %02u %02u %02u %02u %02u %lld\n", y + 1900u, mo, d, h,
                  mi, s, static_cast<long long>(now));
    EXPECT_EQ(before, mine);
    EXPECT_EQ(date, ((y + 1900u) << 16) | (mo << 8) | d);
    return;
  }
  FAIL() << "the clock kept turning";
}

TEST(TimeHelpers, StrTimeShowsLocalTime) {
  const vxtest::TextPattern form(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d)");
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::string before = vxtest::RunShell("date '+%d.%m.%Y %H:%M:%S'");
    char text[20];
    GetStrTime(text);
    std::string after = vxtest::RunShell("date '+%d.%m.%Y %H:%M:%S'");
    EXPECT_TRUE(form.Matches(text)) << text;
    if (before != after) continue;
    EXPECT_EQ(before, std::string(text) + "\n");
    return;
  }
  FAIL() << "the clock kept turning";
}

TEST(TimeHelpers, NullBuffersAreLeftAlone) {
  GetStrTime(nullptr);
  LogGetOSVersion(nullptr);
  char text[16];
  LogGetOSVersion(text);
  EXPECT_STREQ(text, "Mac OS X");
}

TEST(EstimatedTime, Total) {
  EXPECT_EQ(GetEstimatedTime(600, 25.0f), 2400u);
  EXPECT_EQ(GetEstimatedTime(600, 100.0f), 600u);
  EXPECT_EQ(GetEstimatedTime(3, 0.0f), 30000u);  // 0 percent counts as 0.01
  EXPECT_EQ(GetEstimatedTime(10, 30.0f), 33u);   // truncated
  EXPECT_EQ(GetEstimatedTime(10, -5.0f), 0u);
}

TEST(EstimatedTime, ElapsedAndRemaining) {
  uint32_t v[6];
  GetEstimatedTime(1000, 1600, 25.0f, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
  EXPECT_EQ(std::vector<uint32_t>(v, v + 6), (std::vector<uint32_t>{0, 10, 0, 0, 30, 0}));

  // Only the part within a day shows.
  GetEstimatedTime(0, 90000, 100.0f, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
  EXPECT_EQ(v[0], 1u);
  EXPECT_EQ(v[1], 0u);

  for (auto& x : v) x = 99;
  GetEstimatedTime(0, 600, 0.0f, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
  EXPECT_EQ(std::vector<uint32_t>(v, v + 6), (std::vector<uint32_t>(6, 0)));

  // Null outputs are skipped.
  GetEstimatedTime(1000, 1600, 25.0f, nullptr, &v[1], nullptr, nullptr, &v[4], nullptr);
  EXPECT_EQ(v[1], 10u);
  EXPECT_EQ(v[4], 30u);
}

}  // namespace
