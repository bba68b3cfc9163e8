// SPDX-License-Identifier: GPL-2.0-or-later
// The merge of an increment into the base, cut as a power cut would cut it:
// while a rebuilt container is written, and while the child is linked to
// the new base. After every cut the user's data is whole (per disk the
// base shows either its own data, with the increment still showing the
// chain over it, or already the chain's last state), and a second merge,
// as the user would start it, finishes with the chain's data. The cuts
// between the moves of the containers, which write nothing, are laid out
// by hand.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "engine/stub1/tests/vdarcsupp/vdchain_fixture.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_mergevdarc.h"
#include "mirel/errorcodes.h"
#include "testsupport/command.h"
#include "testsupport/crashshim.h"
#include "testsupport/cutpoints.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace vdmergearc_crash_test {
namespace {

using namespace vdchaintest;

// The base folder the child run merges in.
constexpr char kCutBaseVariable[] = "VX_MERGECUT_BASE";
constexpr int kDisks = 2;

class VdMergeCut : public vxstub::EngineTest {
 protected:
  static void SetUpTestSuite() {
    fixture_ = std::make_unique<vxtest::TempDir>();
    if (!std::getenv(kCutBaseVariable) && HaveQemu()) Chain(fixture_->path() + "/Base").Make();
  }
  static void TearDownTestSuite() { fixture_.reset(); }

  void SetUp() override {
    vxstub::EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("qemu-img", "qemu-io", "find");
    ASSERT_EQ(Start("", STUBINIT_NO_DISKS), 0u);
    if (const char* base = std::getenv(kCutBaseVariable)) {
      base_ = base;
      return;
    }
    base_ = dir_.path() + "/Base";
    Prepare();
    // What each disk shows before the merge: the base alone, the chain up
    // to the merged increment, and the child over it.
    for (int d = 0; d < kDisks; ++d) {
      baseRaw_.push_back(Raw(Container(0, d), "base" + std::to_string(d)));
      chainRaw_.push_back(Raw(Container(1, d), "chain" + std::to_string(d)));
      childRaw_.push_back(Raw(Container(2, d), "child" + std::to_string(d)));
    }
  }

  void Prepare() {
    ShOk("rm -rf " + ShellQuote(base_) + " && cp -a " + ShellQuote(fixture_->path() + "/Base") +
         " " + ShellQuote(dir_.path()));
  }
  std::string Index(uint32_t n) const { return Chain(base_).Index(n); }
  std::string Container(uint32_t n, int disk) const { return Chain(base_).Container(n, disk); }
  std::string Tmp() const { return base_ + "/" + VD_ArcSupp::kVDArcMergeTmpDir; }
  std::string Raw(const std::string& container, const std::string& as) {
    std::string raw = dir_.path() + "/" + as + ".raw";
    ShOk("qemu-img convert -q -O raw " + ShellQuote(container) + " " + ShellQuote(raw));
    return raw;
  }
  static bool Shows(const std::string& container, const std::string& raw) {
    return std::system(("qemu-img compare -q -f raw " + ShellQuote(raw) + " " +
                        ShellQuote(container) + " >/dev/null 2>&1")
                           .c_str()) == 0;
  }
  JRV_STATUS Merge() {
    ArcPtr arc = ReadArc(Index(1)), up = ReadArc(Index(0)), down = ReadArc(Index(2));
    return VD_ArcSupp::VD_ArcSupp_MergeVDArc(CStubMan::m_pMan, arc.get(), nullptr, Index(1).c_str(),
                                             "", nullptr, up.get(), nullptr, Index(0).c_str(),
                                             down.get(), nullptr, Index(2).c_str(), nullptr, true);
  }
  int RunChild(const std::string& file, const std::string& mode, uint64_t at) {
    char exe[4096] = {};
    if (::readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0) return -1;
    const std::string command =
        std::string(kCutBaseVariable) + "=" + ShellQuote(base_) +
        " LD_PRELOAD=" + ShellQuote(vxtest::CrashShimPath()) +
        " VX_CRASH_FILE=" + ShellQuote(file) + " VX_CRASH_BY_NAME=1 VX_CRASH_MODE=" + mode +
        " VX_CRASH_AT=" + std::to_string(at) +
        " VX_CRASH_REPORT=" + ShellQuote(dir_.path() + "/writes") + " " + ShellQuote(exe) +
        " --gtest_filter=VdMergeCut.ChildRunOfTheCut >/dev/null 2>&1";
    return std::system(command.c_str());
  }

  // Right after the cut: each disk's data is still there.
  void JudgeCut() {
    for (int d = 0; d < kDisks; ++d) {
      SCOPED_TRACE("disk " + std::to_string(d));
      ShOk("qemu-img check -q " + ShellQuote(Container(0, d)));
      if (Shows(Container(0, d), baseRaw_[d])) {
        EXPECT_TRUE(Shows(Container(1, d), chainRaw_[d]));
      } else {
        EXPECT_TRUE(Shows(Container(0, d), chainRaw_[d])) << "the base shows neither";
      }
    }
  }
  // After the second merge: the base shows the chain, the child still
  // shows what it showed, and nothing is left in the temporary folder.
  void JudgeDone() {
    for (int d = 0; d < kDisks; ++d) {
      SCOPED_TRACE("disk " + std::to_string(d));
      ShOk("qemu-img check -q " + ShellQuote(Container(0, d)));
      EXPECT_TRUE(Shows(Container(0, d), chainRaw_[d]));
      HintForQemu(Container(2, d));
      EXPECT_TRUE(Shows(Container(2, d), childRaw_[d]));
    }
    EXPECT_EQ(ShOk("find " + ShellQuote(base_) + " -name '$arc_tmp_dir*'"), "");
  }
  void Cuts(const std::string& file) {
    VX_NEED_CRASH_SHIM();
    ASSERT_EQ(RunChild(file, "count", 0), 0);
    const uint64_t total = std::stoull("0" + ShOk("cat " + ShellQuote(dir_.path() + "/writes")));
    ASSERT_GT(total, 0u);
    for (const int64_t cut : vxtest::CutPoints(total, total <= 8)) {
      SCOPED_TRACE("cut after " + std::to_string(cut + 1) + " of " + std::to_string(total));
      Prepare();
      const int status = RunChild(file, "kill", static_cast<uint64_t>(cut) + 1);
      EXPECT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) == 137) << status;
      JudgeCut();
      EXPECT_EQ(Merge(), JRV_OK);
      JudgeDone();
    }
  }

  vxtest::TempDir dir_;
  std::string base_;
  std::vector<std::string> baseRaw_, chainRaw_, childRaw_;
  static std::unique_ptr<vxtest::TempDir> fixture_;
};
std::unique_ptr<vxtest::TempDir> VdMergeCut::fixture_;

// The child run: the merge, unless the crash shim ends the program.
TEST_F(VdMergeCut, ChildRunOfTheCut) {
  if (!std::getenv(kCutBaseVariable)) GTEST_SKIP() << "only the crash tests run it";
  ASSERT_EQ(Merge(), JRV_OK);
}

TEST_F(VdMergeCut, ACutWhileTheFirstContainerIsRebuiltLosesNothing) { Cuts(Tmp() + "/hdd-0.vmdk"); }
TEST_F(VdMergeCut, ACutWhileTheLastContainerIsRebuiltLosesNothing) { Cuts(Tmp() + "/hdd-1.vmdk"); }
TEST_F(VdMergeCut, ACutWhileTheChildIsLinkedLosesNothing) { Cuts(Container(2, 0)); }

// The cuts between two moves of the replacement, as they leave the files.
TEST_F(VdMergeCut, ACutBetweenTheMovesIsMendedByTheNextMerge) {
  struct Case {
    const char* what;
    std::vector<const char*> moves;  // shell commands run in the base folder
  };
  const Case cases[] = {
      {"one container aside", {"mv hdd-0.vmdk '$arc_tmp_dir/old/'"}},
      {"all aside", {"mv hdd-0.vmdk hdd-1.vmdk '$arc_tmp_dir/old/'"}},
      {"all aside, one new in",
       {"mv hdd-0.vmdk hdd-1.vmdk '$arc_tmp_dir/old/'", "mv '$arc_tmp_dir/hdd-0.vmdk' ."}},
      {"all aside, all new in",
       {"mv hdd-0.vmdk hdd-1.vmdk '$arc_tmp_dir/old/'",
        "mv '$arc_tmp_dir/hdd-0.vmdk' '$arc_tmp_dir/hdd-1.vmdk' ."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Prepare();
    // The rebuilt containers, as the merge builds them, wait in the
    // temporary folder: made by a whole merge of a second copy.
    const std::string built = dir_.path() + "/built";
    ShOk("rm -rf " + ShellQuote(built) + " && cp -a " + ShellQuote(base_) + " " +
         ShellQuote(built));
    {
      const std::string keep = base_;
      base_ = built;
      ASSERT_EQ(Merge(), JRV_OK);
      base_ = keep;
    }
    ShOk("mkdir -p " + ShellQuote(Tmp() + "/old") + " && cp " + ShellQuote(built + "/hdd-0.vmdk") +
         " " + ShellQuote(built + "/hdd-1.vmdk") + " " + ShellQuote(Tmp()));
    for (const char* move : c.moves) ShOk("cd " + ShellQuote(base_) + " && " + move);
    EXPECT_EQ(Merge(), JRV_OK);
    JudgeDone();
  }
}

}  // namespace
}  // namespace vdmergearc_crash_test
