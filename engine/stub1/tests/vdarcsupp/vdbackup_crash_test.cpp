// SPDX-License-Identifier: GPL-2.0-or-later
// A backup cut as a power cut would cut it, at sampled writes of its
// container (VMDK, and VHDX, whose new blocks are entered in its table
// together) and at every write of its index. After each cut the source
// disk is byte for byte as it was, and the archive folder holds either no
// index (no archive: nothing names the containers) or a whole one; started
// again, the engine makes the same backup over what the cut left.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/stub1/tests/stubact_fixture.h"
#include "engine/stub1/tests/vdarc/vdindex_fixture.h"
#include "engine/stub1/tests/vdarcsupp/vdbackup_fixture.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_backupindex.h"
#include "testsupport/crashshim.h"
#include "testsupport/cutpoints.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace vdbackup_crash_test {
namespace {

using namespace vdbackuptest;

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

class VdBackupCut : public vxstub::EngineTest {
 protected:
  void SetUp() override {
    vxstub::EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("qemu-img", "python3", "cmp");
  }
  std::string F(const std::string& name) const { return dir_.path() + "/" + name; }
  std::string Folder() const { return F("arcs"); }
  std::string Index() const { return Folder() + "/Cut/Cut.qfi"; }
  std::string Container() const {
    return Folder() + (kind_ == VD_CONTAINER_VHDX ? "/Cut/hdd-0.vhdx" : "/Cut/hdd-0.vmdk");
  }
  // What qemu-img check says of the container: "ok" when it finds nothing.
  std::string CheckContainer() const {
    return Shell("qemu-img check -q " + ShellQuote(Container()) + " >/dev/null 2>&1 && echo ok");
  }
  void FreshSource() {
    Shell("rm -rf " + ShellQuote(Folder()) + " && mkdir -p " + ShellQuote(Folder()) +
          " && cp --sparse=always " + ShellQuote(SourceDisks().mbr) + " " +
          ShellQuote(F("src.img")));
  }
  // The backup as the host asks it: planned, then applied.
  uint32_t Backup() {
    if (uint32_t rc = Start(F("src.img"))) return rc;
    auto request = Request(Folder(), "Cut", kind_, {Disk(0)});
    const uint64_t step = OpenStep();
    uint32_t rc = stubAct(step, kBackup, request.data(), static_cast<uint32_t>(request.size()));
    if (rc == 0) rc = stubAct(step, kApply, nullptr, 0);
    stubDone();
    return rc;
  }
  int RunChild(const std::string& file, const std::string& mode, uint64_t at) {
    const std::string command =
        "VX_VDBCUT_DIR=" + ShellQuote(dir_.path()) +
        " LD_PRELOAD=" + ShellQuote(vxtest::CrashShimPath()) +
        " VX_CRASH_FILE=" + ShellQuote(file) + " VX_CRASH_BY_NAME=1 VX_CRASH_MODE=" + mode +
        " VX_CRASH_AT=" + std::to_string(at) + " VX_CRASH_REPORT=" + ShellQuote(F("writes")) +
        " VX_VDBCUT_KIND=" + std::to_string(kind_) + " " + ShellQuote(self_) +
        " --gtest_filter=VdBackupCut.ChildRunOfTheCut >/dev/null 2>&1";
    return std::system(command.c_str());
  }
  // No index, or a whole one.
  void JudgeArchive() {
    EXPECT_EQ(Shell("cmp " + ShellQuote(F("src.img")) + " " + ShellQuote(SourceDisks().mbr) +
                    " && echo same"),
              "same\n");
    if (!Exists(Index())) return;
    auto f = vdindextest::Oracle(Index());
    EXPECT_EQ(f["count"], "2");
    EXPECT_EQ(f["torn"], "0");
    EXPECT_EQ(CheckContainer(), "ok\n");
  }
  void Cuts(uint32_t kind, bool index);
  static std::vector<std::string> Layout(const std::string& image) {
    std::vector<std::string> rows;
    for (const auto& p : vxscan::SfdiskDump(image))
      rows.push_back(std::to_string(p.start) + "+" + std::to_string(p.size));
    return rows;
  }

  vxtest::TempDir dir_;
  std::string self_;
  uint32_t kind_ = VD_CONTAINER_VMDK;
};

// The child run: the backup, unless the crash shim ends the program.
TEST_F(VdBackupCut, ChildRunOfTheCut) {
  const char* dir = std::getenv("VX_VDBCUT_DIR");
  if (!dir) GTEST_SKIP() << "only the crash test runs it";
  const std::string folder = std::string(dir) + "/arcs";
  const char* kind = std::getenv("VX_VDBCUT_KIND");
  ASSERT_EQ(Start(std::string(dir) + "/src.img"), 0u);
  auto request = Request(
      folder, "Cut", kind ? static_cast<uint32_t>(std::atoi(kind)) : VD_CONTAINER_VMDK, {Disk(0)});
  const uint64_t step = OpenStep();
  ASSERT_EQ(stubAct(step, kBackup, request.data(), static_cast<uint32_t>(request.size())), 0u);
  ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
}

void VdBackupCut::Cuts(uint32_t kind, bool index) {
  VX_NEED_CRASH_SHIM();
  kind_ = kind;
  const std::string file = index ? Index() + VD_ArcSupp::kVDArcIndexPending : Container();
  char exe[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  self_ = exe;
  FreshSource();
  ASSERT_EQ(RunChild(file, "count", 0), 0);
  const uint64_t total = std::stoull("0" + Shell("cat " + ShellQuote(F("writes"))));
  ASSERT_GT(total, 0u);
  const bool every = total <= 16;
  for (const int64_t cut : vxtest::CutPoints(total, every)) {
    SCOPED_TRACE("cut after " + std::to_string(cut + 1) + " of " + std::to_string(total));
    FreshSource();
    const int status = RunChild(file, "kill", static_cast<uint64_t>(cut) + 1);
    EXPECT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) == 137) << status;
    JudgeArchive();
    // Started again, the same backup completes over what the cut left.
    ASSERT_EQ(Backup(), 0u);
    auto f = vdindextest::Oracle(Index());
    EXPECT_EQ(f["count"], "2");
    EXPECT_EQ(CheckContainer(), "ok\n");
    Shell("qemu-img convert -O raw " + ShellQuote(Container()) + " " + ShellQuote(F("out.raw")));
    EXPECT_EQ(Layout(F("out.raw")), Layout(F("src.img")));
  }
}

TEST_F(VdBackupCut, ACutContainerLeavesNoArchiveOrAWholeOne) { Cuts(VD_CONTAINER_VMDK, false); }
TEST_F(VdBackupCut, ACutIndexLeavesNoArchiveOrAWholeOne) { Cuts(VD_CONTAINER_VMDK, true); }
// The new blocks of a VHDX container are entered in its table together:
// a cut between leaves no archive, and the index only names a container
// whose table is whole.
TEST_F(VdBackupCut, ACutVhdxContainerLeavesNoArchiveOrAWholeOne) { Cuts(VD_CONTAINER_VHDX, false); }

}  // namespace
}  // namespace vdbackup_crash_test
