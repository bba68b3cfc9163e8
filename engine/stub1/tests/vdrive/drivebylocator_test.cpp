// SPDX-License-Identifier: GPL-2.0-or-later
// A drive reached by its locator: opened through the back-end of the
// locator's kind (a kind without one is refused, never a null drive
// reported as opened), and found again among the listed drives.
#include "engine/stub1/vdrive/drivebylocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/api/vdlocator.h"
#include "engine/platform/rwblocks/vdlist.h"
#include "engine/platform/rwblocks/vimrwblock.h"
#include "engine/stub1/rwb/rwbplg.h"
#include "engine/stub1/tests/model_fixture.h"
#include "engine/stub1/tests/vdrive/filelocator.h"
#include "testsupport/command.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace drivebylocator_test {

using vxtest::FileLocator;

class DriveByLocator : public vxtest::ModelTest {
 protected:
  void SetUp() override {
    vxtest::ModelTest::SetUp();
    VX_NEED_TOOLS("qemu-img");
    int rc = -1;
    const std::string out =
        vxtest::RunShell("qemu-img create -q -f vmdk " + vxtest::ShellQuote(m_dir.file("a.vmdk")) +
                             " 4M && qemu-img create -q -f vhdx " +
                             vxtest::ShellQuote(m_dir.file("b.vhdx")) + " 4M 2>&1",
                         &rc);
    ASSERT_EQ(rc, 0) << out;
    m_saved = g_VDList;
    g_VDList = nullptr;
  }
  void TearDown() override {
    if (g_VDList) {
      while (FDISK::CDiskRWBlock* block = g_VDList->GetDrive(0, nullptr))
        g_VDList->RemoveDrive(block, 1);
      g_VDList->Destroy();
    }
    g_VDList = m_saved;
    vxtest::ModelTest::TearDown();
  }

  vxtest::TempDir m_dir;
  ExtDriveList* m_saved = nullptr;
};

TEST_F(DriveByLocator, EachKindGoesToItsBackEndOrIsRefused) {
  struct Case {
    uint32_t kind;
    bool opens;          // with the local image named
    JRV_STATUS refusal;  // when it does not open: the answer, 0 for "any back-end code"
  };
  const Case cases[] = {
      {VDL_FILE, true, JRV_OK},
      {VDL_ESX, false, JRV_OK},           // no plug-in on this machine: its code
      {VDL_REMOTE_AGENT, false, JRV_OK},  // likewise
      {VDL_NONE, false, JRV_E_NOT_IMPLEMENTED},
      {3, false, JRV_E_NOT_IMPLEMENTED},
      {5, false, JRV_E_NOT_IMPLEMENTED},
      {0xFFFFFFFFu, false, JRV_E_NOT_IMPLEMENTED},
  };
  for (const Case& c : cases) {
    _VIRTUAL_DRIVE_LOCATOR locator = FileLocator(m_dir.file("a.vmdk"));
    locator.kind = c.kind;
    if (c.kind == VDL_REMOTE_AGENT) {
      std::memset(locator.raw, 0, sizeof locator.raw);
      std::strcpy(locator.agent.reference, "qrm://nowhere/disk0");
    }
    _EXTERNAL_ERROR error;
    std::memset(&error, 0xAA, sizeof error);
    VIMRWBlock* drive = reinterpret_cast<VIMRWBlock*>(&error);  // must be overwritten
    const JRV_STATUS rc = OpenVIMRWBlockByLocator(&locator, 0, 0, nullptr, 0, &drive, &error);
    if (c.opens) {
      ASSERT_EQ(rc, JRV_OK) << c.kind;
      ASSERT_NE(drive, nullptr);
      EXPECT_EQ(drive->GetType(), uint32_t{VDL_FILE});
      EXPECT_TRUE(drive->CompareLocator(&locator));
      drive->Destroy();
    } else {
      EXPECT_NE(rc, JRV_OK) << c.kind;
      if (c.refusal != JRV_OK) {
        EXPECT_EQ(rc, c.refusal) << c.kind;
      }
      EXPECT_EQ(drive, nullptr) << c.kind;
    }
    // The error record is the remote back-ends' only: the local and the
    // refused kinds leave it cleared.
    if (c.kind != VDL_ESX && c.kind != VDL_REMOTE_AGENT) {
      const _EXTERNAL_ERROR zero{};
      EXPECT_EQ(std::memcmp(&error, &zero, sizeof error), 0) << c.kind;
    }
  }
}

TEST_F(DriveByLocator, MissingArgumentsAndAMissingFile) {
  _VIRTUAL_DRIVE_LOCATOR locator = FileLocator(m_dir.file("a.vmdk"));
  VIMRWBlock* drive = nullptr;
  EXPECT_EQ(OpenVIMRWBlockByLocator(nullptr, 0, 0, nullptr, 0, &drive, nullptr),
            JRV_E_BAD_PARAMETER);
  EXPECT_EQ(OpenVIMRWBlockByLocator(&locator, 0, 0, nullptr, 0, nullptr, nullptr),
            JRV_E_BAD_PARAMETER);
  _VIRTUAL_DRIVE_LOCATOR missing = FileLocator(m_dir.file("none.vmdk"));
  EXPECT_NE(OpenVIMRWBlockByLocator(&missing, 0, 0, nullptr, 0, &drive, nullptr), JRV_OK);
  EXPECT_EQ(drive, nullptr);
  // A password buffer longer than the back-end takes is its refusal.
  char text[258] = {};
  EXPECT_EQ(OpenVIMRWBlockByLocator(&locator, 0, 0, text, sizeof text, &drive, nullptr),
            JRV_E_BAD_PARAMETER);
  EXPECT_EQ(drive, nullptr);
}

// The read-only flag reaches the local back-end.
TEST_F(DriveByLocator, FlagsReachTheLocalBackEnd) {
  _VIRTUAL_DRIVE_LOCATOR locator = FileLocator(m_dir.file("b.vhdx"));
  for (const uint32_t flags : {0u, 1u}) {
    VIMRWBlock* drive = nullptr;
    ASSERT_EQ(OpenVIMRWBlockByLocator(&locator, flags, 0, nullptr, 0, &drive, nullptr), JRV_OK);
    EXPECT_EQ(drive->IsReadOnly(), flags == 1u) << flags;
    drive->Destroy();
  }
}

TEST_F(DriveByLocator, ListedDrivesAreFoundByTheirLocators) {
  const _VIRTUAL_DRIVE_LOCATOR a = FileLocator(m_dir.file("a.vmdk"));
  _VIRTUAL_DRIVE_LOCATOR b = FileLocator(m_dir.file("b.vhdx"));
  EXPECT_EQ(SearchRWBlockByLocator(&a, nullptr), nullptr);  // no list yet
  g_VDList = CreateExtDriveList();
  ASSERT_NE(g_VDList, nullptr);
  EXPECT_EQ(SearchRWBlockByLocator(&a, nullptr), nullptr);  // an empty list

  FDISK::CDiskRWBlock* blocks[2] = {};
  VIMRWBlock* drives[2] = {};
  const _VIRTUAL_DRIVE_LOCATOR* locators[2] = {&a, &b};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(OpenVIMRWBlockByLocator(locators[i], 0, 0, nullptr, 0, &drives[i], nullptr), JRV_OK);
    ASSERT_EQ(g_VDList->AddDrive(drives[i], 5 + i, const_cast<_VIRTUAL_DRIVE_LOCATOR*>(locators[i]),
                                 &blocks[i]),
              JRV_OK);
  }
  for (int i = 0; i < 2; ++i) {
    OMVL::CRWBlock* image = nullptr;
    EXPECT_EQ(SearchRWBlockByLocator(locators[i], &image), blocks[i]) << i;
    EXPECT_EQ(image, static_cast<OMVL::CRWBlock*>(drives[i])) << i;
    EXPECT_EQ(SearchRWBlockByLocator(locators[i], nullptr), blocks[i]) << i;
  }
  // Another file, another kind: nothing, and the out argument untouched.
  _VIRTUAL_DRIVE_LOCATOR other = FileLocator(m_dir.file("c.vmdk"));
  OMVL::CRWBlock* untouched = reinterpret_cast<OMVL::CRWBlock*>(&other);
  EXPECT_EQ(SearchRWBlockByLocator(&other, &untouched), nullptr);
  EXPECT_EQ(untouched, reinterpret_cast<OMVL::CRWBlock*>(&other));
  b.kind = VDL_ESX;
  EXPECT_EQ(SearchRWBlockByLocator(&b, nullptr), nullptr);
  EXPECT_EQ(SearchRWBlockByLocator(nullptr, nullptr), nullptr);
}

}  // namespace drivebylocator_test
