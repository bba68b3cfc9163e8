// SPDX-License-Identifier: GPL-2.0-or-later
// Formatted text lines to the progress object, and the host services.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <string>

#include "engine/base/progresshost.h"
#include "engine/base/progressteletype.h"
#include "engine/base/tests/progress_recorder.h"
#include "mirel/mirel.h"

using namespace progress_testing;

namespace {

TEST_F(ProgressTest, TeletypeFromMessageNumber) {
  // The teletype function takes no object and finds the current one through g_pOperStat, so stat
  // has to stay alive although nothing below uses it.
  auto stat = OpenRun({1});
  g_calls.clear();
  // The number picks the message text, and the two strings fill its places; the kind is handed on
  // as it is.
  CStub1Teletype(3, 997u, "0x0000000000000001", "0x0000000000000002");
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].entry, kTeletype);
  EXPECT_EQ(g_calls[0].handle, kHostHandle);
  EXPECT_EQ(g_calls[0].a, 1u);
  EXPECT_EQ(g_calls[0].b, 0xFFFFFFFFu);
  EXPECT_EQ(g_calls[0].kind, 3);
  EXPECT_EQ(g_calls[0].text,
            "Search deleted partitions from sector: 0x0000000000000001 to sector "
            "0x0000000000000002.");
}

TEST_F(ProgressTest, TeletypeFromFormatIsCutTo255Bytes) {
  auto stat = OpenRun({1});
  g_calls.clear();
  const std::string longText(300, 'x');
  // The text is formatted first and cut afterwards, so "|5" is lost behind the 300 letters. The
  // next line, at exactly 255 bytes, passes whole.
  CStub1Teletype(-2, "%s|%d", longText.c_str(), 5);
  CStub1Teletype(0, "%s", std::string(255, 'y').c_str());
  CStub1Teletype(0, "caf\xC3\xA9 %u", 7u);
  auto lines = Of(kTeletype);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, std::string(255, 'x'));
  EXPECT_EQ(lines[0].kind, -2);
  EXPECT_EQ(lines[1].text, std::string(255, 'y'));
  EXPECT_EQ(lines[2].text, "caf\xC3\xA9 7");
}

// With no current object both forms return quietly, so callers need not check for one.
TEST_F(ProgressTest, TeletypeWithoutProgressObject) {
  ASSERT_EQ(g_pOperStat, nullptr);
  CStub1Teletype(0, 100u);
  CStub1Teletype(0, "%s", "x");
  EXPECT_TRUE(g_calls.empty());
}

TEST(ProgressHost, ComputerNameIsTheHostName) {
  char expected[HOST_NAME_MAX + 1] = {};
  // Passing one byte less than the zeroed array holds keeps the name terminated even if
  // gethostname() fills all it is given.
  ASSERT_EQ(gethostname(expected, sizeof expected - 1), 0);
  const char* name = GetLocalComputerName();
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::string(name), std::string(expected).substr(0, 51));
  EXPECT_EQ(GetLocalComputerName(), name);  // one static buffer
}

TEST(ProgressHost, BackupCommandsDoNothing) {
  // The command "true" would succeed if it were run, so -1 shows that it is not started.
  EXPECT_EQ(JRV_ExecuteCommand("true", nullptr, "HALVERN_VSSACTIVE", "HALVERN_BACKUPLEVEL",
                               "HALVERN_BACKUPERROR", nullptr),
            -1);
  EXPECT_EQ(JRV_ECommandCheckResult(1, 1), nullptr);
  EXPECT_EQ(JRV_ECommandCheckResult(0, 0), nullptr);
}

}  // namespace
