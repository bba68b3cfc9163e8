// SPDX-License-Identifier: GPL-2.0-or-later
// An image file opened as a virtual drive: its kind, the locator that
// names it and which locators name the same file, the allocation runs of
// a sparse image, and a drive closed before it is destroyed.
#include "engine/stub1/vdrive/localvimrwblock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/api/fdisk/diskrwblock.h"
#include "engine/api/stubfileinfo.h"
#include "engine/api/vdbasicinfo.h"
#include "engine/api/vdlocator.h"
#include "engine/stub1/tests/model_fixture.h"
#include "testsupport/command.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace localvimrwblock_test {

_STUB_FILE_INFO HostFile(const std::string& path) {
  _STUB_FILE_INFO file{};
  file.kind = SFI_HOST_PATH;
  std::strncpy(file.path, path.c_str(), sizeof file.path - 1);
  return file;
}

// The engine's file service finds its files through the manager.
class LocalImageDrive : public vxtest::ModelTest {
 protected:
  void SetUp() override {
    vxtest::ModelTest::SetUp();
    VX_NEED_TOOLS("qemu-img");
    int rc = -1;
    const std::string out = vxtest::RunShell(
        "qemu-img create -q -f vmdk " + vxtest::ShellQuote(m_dir.file("d.vmdk")) + " 4M 2>&1", &rc);
    ASSERT_EQ(rc, 0) << out;
    m_file = HostFile(m_dir.file("d.vmdk"));
    ASSERT_EQ(OpenLocalRWBlock(&m_file, 0, 0, nullptr, 0, &m_drive), JRV_OK);
  }
  void TearDown() override {
    if (m_drive) m_drive->Destroy();
    vxtest::ModelTest::TearDown();
  }

  vxtest::TempDir m_dir;
  _STUB_FILE_INFO m_file{};
  LocalVIMRWBlock* m_drive = nullptr;
};

TEST_F(LocalImageDrive, TheLocatorNamesTheFileWhicheverSeparatorItUses) {
  EXPECT_EQ(m_drive->GetType(), uint32_t{VDL_FILE});
  _VIRTUAL_DRIVE_LOCATOR locator;
  std::memset(&locator, 0xAA, sizeof locator);
  m_drive->GetLocator(&locator);
  EXPECT_EQ(uint32_t{locator.kind}, uint32_t{VDL_FILE});
  EXPECT_EQ(0, std::memcmp(&locator.file, &m_file, sizeof m_file));
  EXPECT_TRUE(m_drive->CompareLocator(&locator));

  _VIRTUAL_DRIVE_LOCATOR other = locator;
  std::string backslashed = m_file.path;
  for (char& c : backslashed)
    if (c == '/') c = '\\';
  std::strncpy(other.file.path, backslashed.c_str(), sizeof other.file.path - 1);
  EXPECT_TRUE(m_drive->CompareLocator(&other));

  other = locator;
  other.file.path[std::strlen(other.file.path)] = 'x';
  EXPECT_FALSE(m_drive->CompareLocator(&other));
  other = locator;
  other.kind = VDL_ESX;
  EXPECT_FALSE(m_drive->CompareLocator(&other));
  EXPECT_FALSE(m_drive->CompareLocator(nullptr));
  // The same text inside a partition is another file.
  other = locator;
  other.file.kind = SFI_VOLUME_PATH;
  EXPECT_FALSE(m_drive->CompareLocator(&other));
}

// The identifiers a drive hands the partition-table library for new disks
// and partitions: version-4 GUIDs with the RFC 4122 variant, each new.
TEST_F(LocalImageDrive, NewIdentifiersAreVersion4GuidsWithTheirVariant) {
  uint8_t a[16] = {}, b[16] = {};
  ASSERT_EQ(m_drive->IoCtl(FDISK::DISKRW_IOCTL_NEW_DISK_ID, nullptr, 0, a, sizeof a, nullptr), 0u);
  ASSERT_EQ(m_drive->IoCtl(FDISK::DISKRW_IOCTL_NEW_DISK_ID, nullptr, 0, b, sizeof b, nullptr), 0u);
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
  for (const uint8_t* id : {a, b}) {
    EXPECT_EQ(id[7] >> 4, 4);
    EXPECT_EQ(id[8] & 0xC0, 0x80);
  }
}

TEST_F(LocalImageDrive, AllocationRunsOfASparseImage) {
  EXPECT_EQ(m_drive->GetAllocationBlockSize(), 512u);
  uint64_t run = 0;
  int allocated = -1;
  ASSERT_EQ(m_drive->QueryAllocatedBlocks(0, 8192, &run, &allocated), JRV_OK);
  EXPECT_EQ(run, 8192u);
  EXPECT_EQ(allocated, 0);
  std::vector<uint8_t> data(512, 0x42);
  ASSERT_EQ(m_drive->WriteBlocks(300, data.data(), 1), 0u);
  ASSERT_EQ(m_drive->QueryAllocatedBlocks(300, 100, &run, &allocated), JRV_OK);
  EXPECT_EQ(allocated, 1);
  EXPECT_GE(run, 1u);
}

TEST_F(LocalImageDrive, AClosedDriveAnswersWithoutItsImage) {
  _VIRTUAL_DRIVE_BASIC_INFO info;
  std::memset(&info, 0xAA, sizeof info);
  m_drive->GetInfo(&info);
  EXPECT_EQ(uint32_t{info.flags} & VD_FLAG_READ_ONLY, 0u);
  EXPECT_EQ(info.password[0], '\0');
  EXPECT_EQ(m_drive->Close(), 0u);
  EXPECT_EQ(m_drive->Close(), 0u);
  std::vector<uint8_t> data(512);
  EXPECT_NE(m_drive->ReadBlocks(0, data.data(), 1), 0u);
  EXPECT_NE(m_drive->WriteBlocks(0, data.data(), 1), 0u);
  EXPECT_TRUE(m_drive->IsReadOnly());
  EXPECT_EQ(m_drive->GetAllocationBlockSize(), 0u);
  EXPECT_EQ(m_drive->GetNumberOfFiles(), 0u);
  EXPECT_EQ(m_drive->Commit(), JRV_OK);
  int rc = -1;
  const std::string out =
      vxtest::RunShell("qemu-img check " + vxtest::ShellQuote(m_dir.file("d.vmdk")) + " 2>&1", &rc);
  EXPECT_EQ(rc, 0) << out;
}

}  // namespace localvimrwblock_test
