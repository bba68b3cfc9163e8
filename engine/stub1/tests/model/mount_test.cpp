// SPDX-License-Identifier: GPL-2.0-or-later
// Mounting and unmounting a partition's volume through the platform: the
// volume of a loop device's partition is mounted at the folder the request
// names, findmnt shows it there, and the model's mount path follows; a
// dismount takes it away again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/api/actblocks_mount.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "mirel/errorcodes.h"
#include "testsupport/needs.h"

namespace {

using vxscan::ScanTest;
using vxscan::Sh;

class MountScan : public ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* tool : {"losetup", "partx", "mkfs.ext4", "findmnt"})
      if (!vxscan::Have(tool)) VX_MISSING() << tool << " missing";
    if (::geteuid() != 0) VX_MISSING() << "loop devices need root";
    if (Sh("grep -cw ext4 /proc/filesystems") == "0") VX_MISSING() << "the kernel mounts no ext4";
  }
  // Whatever the test left, the fixture takes down before the loop goes.
  void TearDown() override {
    CBaseObj::m_writeEnable = 0;
    if (!mountPoint_.empty()) Sh("umount '" + mountPoint_ + "' 2>/dev/null");
    Close();
    if (!loop_.empty()) Sh("partx -d " + loop_);
    ScanTest::TearDown();
  }

  std::string Target(const std::string& device) {
    return vxscan::Trim(Sh("findmnt -rn -o TARGET -S " + device + " 2>/dev/null"));
  }

  std::string loop_;
  std::string mountPoint_;
};

TEST_F(MountScan, MountAtTheRequestedFolderAndDismountChangeFindmnt) {
  const std::string image = Image("mount.img", 64ull << 20);
  int st = 0;
  Sh("sgdisk -n 1:2048:+32M -t 1:8300 '" + image + "'", &st);
  ASSERT_EQ(st, 0);
  loop_ = Loop(image);
  if (loop_.empty()) GTEST_SKIP() << "no loop device";
  Sh("partx -a " + loop_, &st);
  ASSERT_EQ(st, 0);
  const std::string volume = loop_ + "p1";
  Sh("mkfs.ext4 -q -F -L VXEXT '" + volume + "'", &st);
  ASSERT_EQ(st, 0);
  Scan({loop_});
  CPartition* p = Disk(0)->GetPartByStart(2048);
  ASSERT_NE(p, nullptr);
  ASSERT_FALSE(p->IsMounted(1));

  mountPoint_ = dir_ / "mnt";
  std::vector<char> block(kMountParamsFullSize, 0);
  auto* request = reinterpret_cast<_MOUNT_PARAMS*>(block.data());
  request->fsHint = FS_EXT4;
  mountPoint_.copy(request->mountPath, mountPoint_.size());

  // Recorded, the model alone takes the path.
  EXPECT_EQ(p->Mount(request, 0), JRV_OK);
  EXPECT_EQ(Target(volume), "");
  EXPECT_EQ(std::string(p->GetMountPath()), mountPoint_);
  EXPECT_EQ(p->Dismount(), JRV_OK);
  EXPECT_FALSE(p->IsMounted(0));

  CBaseObj::m_writeEnable = 1;
  EXPECT_EQ(p->Mount(request, 0), JRV_OK);
  EXPECT_EQ(Target(volume), mountPoint_);
  EXPECT_TRUE(p->IsMounted(1));
  EXPECT_EQ(std::string(p->GetMountPath()), mountPoint_);
  EXPECT_EQ(p->GetLetter(), 256);  // no drive letters on this platform

  EXPECT_EQ(p->Dismount(), JRV_OK);
  EXPECT_EQ(Target(volume), "");
  EXPECT_FALSE(p->IsMounted(0));
  // Nothing mounted: nothing to do.
  EXPECT_EQ(p->Dismount(), JRV_OK);
}

}  // namespace
