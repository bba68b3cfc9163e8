// SPDX-License-Identifier: GPL-2.0-or-later
// Copy, conversion and merge of virtual drives cut after their writes as
// a power cut would cut them. After each cut the source and the chain
// below it are as they were (byte for byte, and read as before by
// qemu-img), and the same request asked again succeeds with the data
// qemu-img expects. CI takes a sample of the cuts; the exhaustive variant
// takes every one.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/actblocks_vdrive.h"
#include "engine/api/actcodes.h"
#include "engine/base/baseobj.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "engine/stub1/tests/vdrive/vmdkchain.h"
#include "testsupport/command.h"
#include "testsupport/crashshim.h"
#include "testsupport/cutpoints.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace vhdcopycrash_test {
namespace {

using vxtest::ShellQuote;

constexpr uint32_t kCopy = Code(ActCode::copyVirtualDrive),
                   kConvert = Code(ActCode::convertVirtualDrive),
                   kMerge = Code(ActCode::mergeVirtualDrive);

void FileLocator(_VIRTUAL_DRIVE_LOCATOR* locator, const std::string& path) {
  std::memset(locator, 0, sizeof *locator);
  locator->kind = VDL_FILE;
  locator->file.kind = SFI_HOST_PATH;
  std::strncpy(locator->file.path, path.c_str(), sizeof locator->file.path - 1);
}

enum class Op { copy, convert, merge };

// The request of an operation over the files of `dir`.
uint32_t RunOp(Op op, const std::string& dir) {
  if (op == Op::copy) {
    std::vector<uint8_t> b(sizeof(_VIRTUAL_DRIVE_COPY_INFO), 0);
    auto* r = reinterpret_cast<_VIRTUAL_DRIVE_COPY_INFO*>(b.data());
    FileLocator(&r->source, dir + "/top.vmdk");
    FileLocator(&r->target, dir + "/out.vhdx");
    return stubAct(0, kCopy, b.data(), static_cast<uint32_t>(b.size()));
  }
  if (op == Op::convert) {
    std::vector<uint8_t> b(sizeof(_VIRTUAL_DRIVE_CONVERT_INFO) + 1, 0);
    auto* r = reinterpret_cast<_VIRTUAL_DRIVE_CONVERT_INFO*>(b.data());
    FileLocator(&r->source, dir + "/top.vmdk");
    FileLocator(&r->targetLocator, dir + "/out.vhdx");
    r->target.containerType = VD_CONTAINER_VHDX;
    return stubAct(0, kConvert, b.data(), static_cast<uint32_t>(b.size()));
  }
  // The parent merged into the drive: the drive is written.
  std::vector<uint8_t> b(sizeof(_VIRTUAL_DRIVE_MERGE_INFO), 0);
  auto* r = reinterpret_cast<_VIRTUAL_DRIVE_MERGE_INFO*>(b.data());
  FileLocator(&r->locator, dir + "/top.vmdk");
  return stubAct(0, kMerge, b.data(), static_cast<uint32_t>(b.size()));
}

class VhdCut : public vxstub::EngineTest {
 protected:
  void SetUp() override {
    vxstub::EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("qemu-img", "qemu-io", "sha256sum");
  }
  std::string F(const std::string& name) const { return dir_.file(name); }
  std::string Sh(const std::string& command) { return vxtest::ShOk(command); }
  std::string Digest(const std::string& name) { return Sh("sha256sum < " + ShellQuote(F(name))); }
  // base.vmdk <- top.vmdk, and the chain as raw.
  void MakeChain() { vxtest::MakeVmdkChain(dir_.path(), "write -P 0xc2 9M 128k"); }
  // A fresh target for the operation.
  void MakeTarget(Op op) {
    Sh("rm -f " + ShellQuote(F("out.vhdx")));
    if (op == Op::copy) Sh("qemu-img create -q -f vhdx " + ShellQuote(F("out.vhdx")) + " 24M");
  }
  const char* Written(Op op) const { return op == Op::merge ? "top.vmdk" : "out.vhdx"; }
  int RunChild(Op op, const std::string& mode, uint64_t at) {
    const std::string command =
        "VX_VHDCUT_DIR=" + ShellQuote(dir_.path()) +
        " VX_VHDCUT_OP=" + std::to_string(static_cast<int>(op)) +
        " LD_PRELOAD=" + ShellQuote(vxtest::CrashShimPath()) +
        " VX_CRASH_FILE=" + ShellQuote(F(Written(op))) +
        " VX_CRASH_BY_NAME=1 VX_CRASH_MODE=" + mode + " VX_CRASH_AT=" + std::to_string(at) +
        " VX_CRASH_REPORT=" + ShellQuote(F("writes")) + " " + ShellQuote(self_) +
        " --gtest_filter=VhdCut.ChildRunOfTheCut >/dev/null 2>&1";
    return std::system(command.c_str());
  }
  void Judge(Op op) {
    // The source's chain is untouched and reads as before.
    EXPECT_EQ(Digest("base.vmdk"), baseDigest_);
    Sh("qemu-img compare -q -F raw " + ShellQuote(F("base.vmdk")) + " " +
       ShellQuote(F("base.raw")));
    if (op != Op::merge) {
      EXPECT_EQ(Digest("top.vmdk"), topDigest_);
      Sh("qemu-img check -q " + ShellQuote(F("top.vmdk")));
    }
    Sh("qemu-img compare -q -F raw " + ShellQuote(F("top.vmdk")) + " " + ShellQuote(F("top.raw")));
  }
  void Cuts(Op op, bool every);

  vxtest::TempDir dir_;
  std::string self_, baseDigest_, topDigest_;
};

// The child run: the operation, unless the crash shim ends the program.
TEST_F(VhdCut, ChildRunOfTheCut) {
  const char* dir = std::getenv("VX_VHDCUT_DIR");
  const char* op = std::getenv("VX_VHDCUT_OP");
  if (!dir || !op) GTEST_SKIP() << "only the crash test runs it";
  ASSERT_EQ(Start("", STUBINIT_NO_DISKS), 0u);
  CBaseObj::m_writeEnable = 1;
  ASSERT_EQ(RunOp(static_cast<Op>(std::atoi(op)), dir), 0u);
}

void VhdCut::Cuts(Op op, bool every) {
  VX_NEED_CRASH_SHIM();
  char exe[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  self_ = exe;
  MakeChain();
  MakeTarget(op);
  baseDigest_ = Digest("base.vmdk");
  topDigest_ = Digest("top.vmdk");
  ASSERT_EQ(RunChild(op, "count", 0), 0);
  const uint64_t total = std::stoull("0" + Sh("cat " + ShellQuote(F("writes"))));
  ASSERT_GT(total, 0u);
  ASSERT_EQ(Start("", STUBINIT_NO_DISKS), 0u);
  const int savedWrite = CBaseObj::m_writeEnable;
  CBaseObj::m_writeEnable = 1;
  for (const int64_t cut : vxtest::CutPoints(total, every)) {
    SCOPED_TRACE("cut after " + std::to_string(cut + 1) + " of " + std::to_string(total));
    MakeChain();
    MakeTarget(op);
    // Each chain is made anew: its own digests.
    baseDigest_ = Digest("base.vmdk");
    topDigest_ = Digest("top.vmdk");
    const int status = RunChild(op, "kill", static_cast<uint64_t>(cut) + 1);
    EXPECT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) == 137) << status;
    Judge(op);
    // Asked again, the operation completes over what the cut left.
    if (op != Op::merge) MakeTarget(op);
    // A merge cut after its last write is done: the drive has no parent
    // left to merge, which the request answers as such.
    const bool merged =
        op == Op::merge && Sh("qemu-img info --backing-chain " + ShellQuote(F("top.vmdk")) +
                              " | grep -c '^image:'") == "1\n";
    EXPECT_EQ(RunOp(op, dir_.path()), merged ? JRV_E_NOT_IMPLEMENTED : JRV_OK);
    const char* result = op == Op::merge ? "top.vmdk" : "out.vhdx";
    Sh("qemu-img check -q " + ShellQuote(F(result)));
    Sh("qemu-img compare -q -F raw " + ShellQuote(F(result)) + " " + ShellQuote(F("top.raw")));
  }
  CBaseObj::m_writeEnable = savedWrite;
}

TEST_F(VhdCut, ACopyCutAtSampledWritesLeavesTheSource) { Cuts(Op::copy, false); }
TEST_F(VhdCut, AConversionCutAtSampledWritesLeavesTheSource) { Cuts(Op::convert, false); }
TEST_F(VhdCut, AMergeCutAtSampledWritesLeavesTheParent) { Cuts(Op::merge, false); }
TEST_F(VhdCut, ACopyCutAtEveryWriteLeavesTheSource) { Cuts(Op::copy, true); }
TEST_F(VhdCut, AConversionCutAtEveryWriteLeavesTheSource) { Cuts(Op::convert, true); }
TEST_F(VhdCut, AMergeCutAtEveryWriteLeavesTheParent) { Cuts(Op::merge, true); }

}  // namespace
}  // namespace vhdcopycrash_test
