// SPDX-License-Identifier: GPL-2.0-or-later
// A host that starts the engine with STUBINIT_NO_DISKS gets no disk, and
// the machine's list of disks is not even read: the kernel's folder of
// block devices is replaced by one that does not exist, which fails the
// list (and so a start that wants disks), and VANTRYX_DISKS is unset, as
// on a real host.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>

#include "compat/disks/disklist.h"
#include "engine/stub1/manager/stubentry.h"
#include "engine/stub1/tests/stubact_fixture.h"

namespace nodisks_test {

namespace {

class NoDisks : public vxstub::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ::unsetenv("VANTRYX_DISKS");
    ::setenv(compat::disks::kSysBlockEnv, work_.file("no-such-folder").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv(compat::disks::kSysBlockEnv);
    EngineTest::TearDown();
  }
};

TEST_F(NoDisks, AStartThatWantsNoDiskReadsNoListAndHasNone) {
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(stubInit(STUBINIT_NO_DISKS, &init_), 0u);
  // No disk was tried (each one refused would wait a second per try).
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_EQ(Disk(0), 0u);
  EXPECT_EQ(stubDone(), 0u);
}

// The contrast that shows the list above was not read: a start that
// wants disks reads it, and its failure fails the start.
TEST_F(NoDisks, AStartThatWantsDisksFailsWhenTheListCannotBeRead) {
  EXPECT_NE(stubInit(0, &init_), 0u);
}

}  // namespace
}  // namespace nodisks_test
