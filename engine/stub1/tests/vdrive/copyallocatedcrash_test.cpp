// SPDX-License-Identifier: GPL-2.0-or-later
// The allocated-data copy cut after its writes as a power cut would cut
// it: a chain copied into a new container, and a parent's data copied
// into its child (the heart of a merge). After each cut the chain that
// was read is as it was, byte for byte and as qemu-img reads it, and the
// same work done again ends with the data qemu-img expects. CI takes a
// sample of the cuts; the exhaustive variant takes every one.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/api/stubfileinfo.h"
#include "engine/api/vdbasicinfo.h"
#include "engine/stub1/tests/model_fixture.h"
#include "engine/stub1/tests/vdrive/vmdkchain.h"
#include "engine/stub1/vdrive/copyallocateddata.h"
#include "engine/stub1/vdrive/localvimrwblock.h"
#include "testsupport/command.h"
#include "testsupport/crashshim.h"
#include "testsupport/cutpoints.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace copyallocatedcrash_test {

using vxtest::ShellQuote;

_STUB_FILE_INFO File(const std::string& path) {
  _STUB_FILE_INFO file{};
  file.kind = SFI_HOST_PATH;
  std::strncpy(file.path, path.c_str(), sizeof file.path - 1);
  return file;
}

enum class Work { convert, mergeParent };

// The work over the files of `dir`; the first failure's code.
JRV_STATUS DoWork(Work work, const std::string& dir) {
  LocalVIMRWBlock* source = nullptr;
  LocalVIMRWBlock* target = nullptr;
  JRV_STATUS rc = JRV_OK;
  if (work == Work::convert) {
    const _STUB_FILE_INFO top = File(dir + "/top.vmdk"), out = File(dir + "/out.vhdx");
    rc = OpenLocalRWBlock(&top, kLocalRWBlockReadOnly, 0, nullptr, 0, &source);
    _VIRTUAL_DRIVE_BASIC_INFO info{};
    info.containerType = VD_CONTAINER_VHDX;
    if (rc == JRV_OK)
      rc = CreateLocalRWBlock(&out, source->GetNumberOfBlocks(), 512, &info, nullptr, 0, &target);
    if (rc == JRV_OK) rc = target->Commit();
    if (rc == JRV_OK) rc = CopyAllocatedData(target, source);
  } else {
    // The child alone, written; its parent read.
    const _STUB_FILE_INFO top = File(dir + "/top.vmdk"), base = File(dir + "/base.vmdk");
    rc = OpenLocalRWBlock(&top, kLocalRWBlockNoFallback, 1, nullptr, 0, &target);
    if (rc == JRV_OK) rc = OpenLocalRWBlock(&base, kLocalRWBlockReadOnly, 0, nullptr, 0, &source);
    if (rc == JRV_OK)
      rc = CopyAllocatedData(target, source, CopyAllocatedOptions{.keepTargetData = true});
    if (rc == JRV_OK) rc = target->SetParentPath(nullptr);
  }
  if (target) {
    const uint32_t closed = target->Close();
    if (rc == JRV_OK && closed != 0) rc = JRV_E_INTERNAL;
    target->Destroy();
  }
  if (source) source->Destroy();
  return rc;
}

class CopyAllocatedCut : public vxtest::ModelTest {
 protected:
  void SetUp() override {
    vxtest::ModelTest::SetUp();
    VX_NEED_TOOLS("qemu-img", "qemu-io", "sha256sum");
  }
  std::string F(const std::string& name) const { return m_dir.file(name); }
  std::string Sh(const std::string& command) { return vxtest::ShOk(command); }
  std::string Digest(const std::string& name) { return Sh("sha256sum < " + ShellQuote(F(name))); }
  // base.vmdk <- top.vmdk, each over the other in places, and as raw.
  void MakeChain() { vxtest::MakeVmdkChain(m_dir.path(), "write -P 0xc2 5M 64k"); }
  static const char* Written(Work work) { return work == Work::convert ? "out.vhdx" : "top.vmdk"; }
  int RunChild(Work work, const std::string& mode, uint64_t at) {
    const std::string command =
        "VX_COPYCUT_DIR=" + ShellQuote(m_dir.path()) +
        " VX_COPYCUT_WORK=" + std::to_string(static_cast<int>(work)) +
        " LD_PRELOAD=" + ShellQuote(vxtest::CrashShimPath()) +
        " VX_CRASH_FILE=" + ShellQuote(F(Written(work))) + " VX_CRASH_BY_NAME=1" +
        " VX_CRASH_MODE=" + mode + " VX_CRASH_AT=" + std::to_string(at) +
        " VX_CRASH_REPORT=" + ShellQuote(F("writes")) + " " + ShellQuote(m_self) +
        " --gtest_filter=CopyAllocatedCut.ChildRunOfTheCut >/dev/null 2>&1";
    return std::system(command.c_str());
  }
  void Cuts(Work work, bool every);

  vxtest::TempDir m_dir;
  std::string m_self;
};

TEST_F(CopyAllocatedCut, ChildRunOfTheCut) {
  const char* dir = std::getenv("VX_COPYCUT_DIR");
  const char* work = std::getenv("VX_COPYCUT_WORK");
  if (!dir || !work) GTEST_SKIP() << "only the crash test runs it";
  ASSERT_EQ(DoWork(static_cast<Work>(std::atoi(work)), dir), JRV_OK);
}

void CopyAllocatedCut::Cuts(Work work, bool every) {
  VX_NEED_CRASH_SHIM();
  char exe[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  m_self = exe;
  MakeChain();
  ASSERT_EQ(RunChild(work, "count", 0), 0);
  const uint64_t total = std::stoull("0" + Sh("cat " + ShellQuote(F("writes"))));
  ASSERT_GT(total, 0u);
  for (const int64_t cut : vxtest::CutPoints(total, every)) {
    SCOPED_TRACE("cut after " + std::to_string(cut + 1) + " of " + std::to_string(total));
    MakeChain();
    // Each chain is made anew: its own digests.
    const std::string base = Digest("base.vmdk"), top = Digest("top.vmdk");
    const int status = RunChild(work, "kill", static_cast<uint64_t>(cut) + 1);
    EXPECT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) == 137) << status;
    // What was read is as it was.
    EXPECT_EQ(Digest("base.vmdk"), base);
    Sh("qemu-img compare -q -F raw " + ShellQuote(F("base.vmdk")) + " " +
       ShellQuote(F("base.raw")));
    if (work == Work::convert) {
      EXPECT_EQ(Digest("top.vmdk"), top);
      Sh("qemu-img check -q " + ShellQuote(F("top.vmdk")));
      Sh("qemu-img compare -q -F raw " + ShellQuote(F("top.vmdk")) + " " +
         ShellQuote(F("top.raw")));
      Sh("rm -f " + ShellQuote(F("out.vhdx")));
    } else {
      // The child took only what it lacked: it reads as before.
      Sh("qemu-img compare -q -F raw " + ShellQuote(F("top.vmdk")) + " " +
         ShellQuote(F("top.raw")));
    }
    // Done again over what the cut left, the work ends as it should.
    EXPECT_EQ(DoWork(work, m_dir.path()), JRV_OK);
    Sh("qemu-img check -q " + ShellQuote(F(Written(work))));
    Sh("qemu-img compare -q -F raw " + ShellQuote(F(Written(work))) + " " +
       ShellQuote(F("top.raw")));
  }
}

TEST_F(CopyAllocatedCut, AConversionCutAtSampledWritesLeavesTheChain) {
  Cuts(Work::convert, false);
}
TEST_F(CopyAllocatedCut, AMergeCutAtSampledWritesLeavesTheParent) {
  Cuts(Work::mergeParent, false);
}
TEST_F(CopyAllocatedCut, AConversionCutAtEveryWriteLeavesTheChain) { Cuts(Work::convert, true); }
TEST_F(CopyAllocatedCut, AMergeCutAtEveryWriteLeavesTheParent) { Cuts(Work::mergeParent, true); }

}  // namespace copyallocatedcrash_test
