// SPDX-License-Identifier: GPL-2.0-or-later
// A continuous increment cut as a power cut would cut it, at sampled
// writes of its new container; then run again as a user would. The base
// is as it was, the run again succeeds, and the chain it ends holds the
// source's files as qemu-img reads them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/stub1/tests/vdarcsupp/vdcdp_fixture.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_cdp.h"
#include "testsupport/cutpoints.h"

namespace vdcdp_crash_test {
namespace {

using namespace vdcdptest;

class CdpCut : public CdpTest {
 protected:
  // The same test program run again as the child, the crash shim acting
  // on `file` in `mode` at write `at`; the status of std::system.
  int RunChild(const std::string& file, const std::string& mode, uint64_t at,
               const std::string& report = "/dev/null") {
    char exe[4096] = {};
    if (::readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0) return -1;
    const std::string command =
        std::string(kChildDisks) + "=" + ShellQuote(Disks()) + " " + kChildPlace + "=" +
        ShellQuote(Place()) + " LD_PRELOAD=" + ShellQuote(vxtest::CrashShimPath()) +
        " VX_CRASH_FILE=" + ShellQuote(file) + " VX_CRASH_BY_NAME=1 VX_CRASH_MODE=" + mode +
        " VX_CRASH_AT=" + std::to_string(at) + " VX_CRASH_REPORT=" + ShellQuote(report) + " " +
        ShellQuote(exe) + " --gtest_filter=CdpCut.ChildRunOfTheCut >/dev/null 2>&1";
    return std::system(command.c_str());
  }
  // The task as the first run left it, and the source changed since.
  void Prepare() {
    ASSERT_EQ(RunTask(), 0u) << Log();
    ChangeSource("NEW.BIN", 300000);
    Shell("cp -a " + ShellQuote(Place()) + " " + ShellQuote(work_.path() + "/pristine"));
  }
  void Fresh() {
    Shell("rm -rf " + ShellQuote(Place()) + " && cp -a " + ShellQuote(work_.path() + "/pristine") +
          " " + ShellQuote(Place()));
  }
};

TEST_F(CdpCut, ChildRunOfTheCut) {
  if (!IsChildRun()) GTEST_SKIP() << "only a test under the crash shim runs it";
  ASSERT_EQ(Start(std::getenv(kChildDisks)), 0u);
  const uint64_t step = OpenStep();
  auto request = CdpRequest(std::getenv(kChildPlace), Source(step));
  ASSERT_EQ(stubAct(step, kCdp, request.data(), static_cast<uint32_t>(request.size())), 0u);
  EXPECT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
}

TEST_F(CdpCut, ACutIncrementLeavesTheChainWholeAndTheNextRunFinishes) {
  VX_NEED_CRASH_SHIM();
  Prepare();
  if (HasFatalFailure()) return;
  const std::string base = Digest(Base(0));
  const std::string pending = VD_ArcSupp::VD_ArcSupp_CdpPendingPath(Increment(0, 0));
  const std::string writes = work_.path() + "/writes";
  ASSERT_EQ(RunChild(pending, "count", 0, writes), 0);
  const uint64_t total = std::stoull("0" + Shell("cat " + ShellQuote(writes)));
  ASSERT_GT(total, 0u);
  for (const int64_t cut : vxtest::CutPoints(total, total <= 8)) {
    SCOPED_TRACE("cut after " + std::to_string(cut + 1) + " of " + std::to_string(total));
    Fresh();
    const int status = RunChild(pending, "kill", static_cast<uint64_t>(cut) + 1);
    EXPECT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) == 137) << status;
    // No container under its own name is left torn.
    EXPECT_FALSE(vdincrementtest::Exists(Increment(0, 0)));
    EXPECT_EQ(Digest(Base(0)), base);
    // Run again: the increment is made whole over the untouched base.
    ASSERT_EQ(RunTask(), 0u) << Log();
    EXPECT_FALSE(vdincrementtest::Exists(pending));
    Shell("qemu-img check -q " + ShellQuote(Increment(0, 0)));
    const std::string raw = work_.path() + "/chain.raw";
    const uint64_t at = Convert(Increment(0, 0), raw);
    EXPECT_EQ(FatFile(raw, at, "NEW.BIN"), SourceFile("NEW.BIN"));
    EXPECT_EQ(Digest(Base(0)), base);
  }
}

}  // namespace
}  // namespace vdcdp_crash_test
