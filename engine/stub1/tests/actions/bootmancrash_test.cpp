// SPDX-License-Identifier: GPL-2.0-or-later
// The boot manager's install (with and without a target partition) and
// removal cut after each of their writes, as when the process is killed
// there: the table tools find the table as it was, and the disk starts
// either as before (its own code in bytes 0-445) or with the whole boot
// manager (its sector 0 over the disk's own sector kept in sector 1, the
// state block asking for the start, the target marked); run again as a
// user would, the action finishes. A write that fails on the device ends
// the install with the disk starting as before.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compat/disks/disktesthooks.h"
#include "engine/api/actblocks_bootman.h"
#include "engine/base/handles.h"
#include "engine/boot/bootmanimage.h"
#include "engine/stub1/actions/bootmanactions.h"
#include "engine/stub1/model/disk/bootmaninstaller.h"
#include "engine/stub1/tests/commit_fixture.h"
#include "mirel/errorcodes.h"
#include "prim/byteorder.h"
#include "testsupport/files.h"

namespace bootmancrash_test {

namespace {

using Bytes = std::vector<uint8_t>;
using vxscan::ReadAt;
using vxscan::Sh;

constexpr uint64_t kFatStart = 43008;

int64_t g_now = 1700000000;
int64_t FakeNow() { return g_now; }
void FakePause(uint32_t seconds) { g_now += seconds; }
const BootManClock kFakeClock{&FakeNow, &FakePause};

enum class Op { Install, InstallWithTarget, Uninstall };

class BootManActionCrash : public vxcommit::CommitTest {
 protected:
  void SetUp() override {
    CommitTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    SetBootManClock(&kFakeClock);
    std::string mbr(600, '\x31'), boot(12000, '\x42');
    mbr[598] = '\x55';
    mbr[599] = '\xAA';
    std::memcpy(boot.data() + 4000, bootman::kAltMarker, sizeof bootman::kAltMarker);
    vxtest::WriteFileBytes(dir_ / "mbr.com", mbr);
    vxtest::WriteFileBytes(dir_ / "boot.com", boot);
  }
  void TearDown() override {
    compat::disks::testhooks::ClearAll();
    SetBootManClock(nullptr);
    CommitTest::TearDown();
  }

  // A Windows partition (active) from 2048 and a FAT one behind it; the
  // disk's own code a pattern.
  std::string Fresh() {
    std::string image = dir_ / "bm.img";
    Sh("rm -f '" + image + "'");
    image = Image("bm.img", 64ull << 20);
    int st = 0;
    std::string out =
        Sh("printf 'label: dos\\nlabel-id: 0x0ddba11\\nstart=2048, size=40960, type=7, bootable\\n"
           "start=43008, size=32768, type=6\\n' | sfdisk -q --no-reread --no-tell-kernel '" +
               image + "' && mkfs.fat -F 16 -h 43008 --offset 43008 '" + image + "' 16384 2>&1",
           &st);
    EXPECT_EQ(st, 0) << out;
    std::string code(440, '\0');
    for (size_t i = 0; i < code.size(); ++i) code[i] = static_cast<char>(i * 13 + 5);
    vxtest::WriteFileBytes(dir_ / "code.bin", code);
    Sh("dd if='" + (dir_ / "code.bin") + "' of='" + image + "' conv=notrunc 2>/dev/null");
    return image;
  }

  uint32_t Run(Op op) {
    _BM_INSTALL_INFO b{};
    b.hDisk = HandleOf(Disk(0));
    if (op == Op::Uninstall) return BM_Act_UnInstallBM(man_, &b, sizeof b, nullptr);
    const std::string folder = dir_.path();
    std::strncpy(b.Source.path, folder.c_str(), sizeof b.Source.path - 1);
    if (op == Op::InstallWithTarget) b.hTargetPart = HandleOf(PartAt(kFatStart));
    return BM_Act_InstallBM(man_, &b, sizeof b, nullptr);
  }

  static bool Marked(const std::string& image) {
    int st = 0;
    Sh("MTOOLS_SKIP_CHECK=1 mattrib -i '" + image + "@@" + std::to_string(kFatStart * 512) +
           "' ::/TwlJBoot",
       &st);
    return st == 0;
  }

  // The disk starts as before, or with the whole boot manager.
  static void ExpectBeforeOrAfter(const std::string& image, const Bytes& former, Op op,
                                  bool* installed) {
    const Bytes zero = ReadAt(image, 0, 512);
    *installed = bootman::HasBootManager(zero.data());
    if (!*installed) {
      EXPECT_EQ(Bytes(zero.begin(), zero.begin() + 446),
                Bytes(former.begin(), former.begin() + 446))
          << "the disk's own code";
      return;
    }
    EXPECT_EQ(ReadAt(image, 512, 512), former) << "sector 1 keeps the disk's own sector";
    EXPECT_EQ(le::u32(zero.data() + 428), bootman::MBRCheckSum(former.data()));
    const Bytes state = ReadAt(image, 58 * 512, 1024);
    EXPECT_EQ(le::u32(state.data()), bootman::kStateMagic);
    EXPECT_EQ(le::u16(state.data() + 11), op == Op::InstallWithTarget ? 2 : 0xFFFF);
    EXPECT_EQ(le::u32(state.data() + 19), 2048u);
    if (op == Op::InstallWithTarget) {
      EXPECT_TRUE(Marked(image)) << "the boot program finds its target";
    }
  }
};

TEST_F(BootManActionCrash, EveryWriteCutLeavesADiskThatStartsAsBeforeOrAfter) {
  for (const Op op : {Op::Install, Op::InstallWithTarget, Op::Uninstall}) {
    for (int64_t cut = 0;; ++cut) {
      SCOPED_TRACE(testing::Message() << "op " << static_cast<int>(op) << ", cut after " << cut);
      const std::string image = Fresh();
      const Bytes former = ReadAt(image, 0, 512);
      const std::string table = vxcommit::Dump(image);
      if (op == Op::Uninstall) {
        ScanForWriting({image});
        ASSERT_EQ(Run(Op::Install), 0u);
        Finish();
      }
      ScanForWriting({image}, cut);
      const uint32_t rc = Run(op);
      Finish();

      EXPECT_EQ(vxcommit::Dump(image), table);
      std::string text;
      EXPECT_TRUE(vxcommit::SfdiskClean(image, &text)) << text;
      bool installed = false;
      ExpectBeforeOrAfter(image, former, op == Op::Uninstall ? Op::Install : op, &installed);
      if (rc == 0) {
        EXPECT_EQ(installed, op != Op::Uninstall) << "a finished action has switched";
      }

      // The user, told the action failed, runs it again.
      if (rc != 0) {
        ScanForWriting({image});
        EXPECT_EQ(Run(op), 0u);
        Finish();
        ExpectBeforeOrAfter(image, former, op == Op::Uninstall ? Op::Install : op, &installed);
        EXPECT_EQ(installed, op != Op::Uninstall);
      }
      if (rc == 0) break;
      ASSERT_LT(cut, 100);
    }
  }
}

// A device that refuses a write: at sector 0 itself the former sector is
// put back; at the state block sector 0 is never reached.
TEST_F(BootManActionCrash, AFailedWriteLeavesTheDiskStartingAsBefore) {
  for (const uint64_t sector : {0u, 58u, 2u}) {
    SCOPED_TRACE(sector);
    const std::string image = Fresh();
    const Bytes former = ReadAt(image, 0, 512);
    ASSERT_TRUE(compat::disks::testhooks::AddFault(
        image, compat::disks::testhooks::FaultKind::WriteError, sector * 512, 512));
    ScanForWriting({image});
    EXPECT_NE(Run(Op::InstallWithTarget), 0u);
    Finish();
    compat::disks::testhooks::ClearAll();
    EXPECT_EQ(ReadAt(image, 0, 512), former);
    std::string text;
    EXPECT_TRUE(vxcommit::SfdiskClean(image, &text)) << text;
  }
}

}  // namespace

}  // namespace bootmancrash_test
