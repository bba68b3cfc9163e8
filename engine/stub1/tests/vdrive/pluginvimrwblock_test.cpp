// SPDX-License-Identifier: GPL-2.0-or-later
// Drives of ESX hosts and of the remote agent, against the plug-in that
// stands in for their network peer (fakeplugin.h).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/vdbasicinfo.h"
#include "engine/base/errmap.h"
#include "engine/base/globallogs.h"
#include "engine/base/locator.h"
#include "engine/base/logfile.h"
#include "engine/base/tests/logtest_env.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/stub1/tests/vdrive/fakeplugin.h"
#include "engine/stub1/vdrive/esxvimrwblock.h"
#include "engine/stub1/vdrive/qrmvimrwblock.h"
#include "testsupport/files.h"
#include "testsupport/tempdir.h"

namespace {

using vxtest::FakePluginManager;
using vxtest::SeenAction;

class PluginDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = g_RwbxPluginManager;
    g_RwbxPluginManager = &manager_;
  }
  void TearDown() override { g_RwbxPluginManager = saved_; }

  static ESX_PARAMS_ Esx(const char* server, const char* disk, const char* password) {
    ESX_PARAMS_ p{};
    std::snprintf(p.server, sizeof p.server, "%s", server);
    p.port = 902;
    p.credentialKind = ESX_CRED_PASSWORD;
    std::snprintf(p.credential1, sizeof p.credential1, "%s", "root");
    std::snprintf(p.credential2, sizeof p.credential2, "%s", password);
    std::snprintf(p.disk, sizeof p.disk, "%s", disk);
    return p;
  }
  static QRM_PARAMS_ Qrm(const char* text) {
    QRM_PARAMS_ p{};
    std::snprintf(p.reference, sizeof p.reference, "%s", text);
    return p;
  }
  EsxVIMRWBlock* OpenEsx(uint32_t flags = 0) {
    manager_.plugin = VDDK_PLUGIN_ID;
    const ESX_PARAMS_ p = Esx("esx1.lab", "[store1] vm/vm.vmdk", "pw");
    EsxVIMRWBlock* drive = nullptr;
    EXPECT_EQ(OpenEsxRWBlock(&p, flags, &drive, nullptr), JRV_OK);
    return drive;
  }
  QrmVIMRWBlock* OpenQrm(bool offersLocking) {
    manager_.plugin = QRM_PLUGIN_ID;
    if (offersLocking) manager_.block.actions = {VIMLIB::FDISK_ACTION_ID, PHYSICAL_IO_UUID};
    const QRM_PARAMS_ p = Qrm("qrm://agent7/disk0");
    QrmVIMRWBlock* drive = nullptr;
    EXPECT_EQ(OpenQrmRWBlock(&p, 0, &drive, nullptr), JRV_OK);
    return drive;
  }

  FakePluginManager manager_;
  RwbxPluginManager* saved_ = nullptr;
};

TEST_F(PluginDrive, AnEsxDiskOpensThroughItsPluginWithTheArgumentTextAndServesBlocks) {
  EsxVIMRWBlock* drive = OpenEsx(0x1);
  ASSERT_NE(drive, nullptr);
  EXPECT_TRUE(prim::AreGUIDsEqual(&manager_.askedPlugin, &VDDK_PLUGIN_ID));
  EXPECT_EQ(manager_.askedFlags, 1u) << "read-only access asked of the plug-in";
  EXPECT_NE(manager_.askedConnection.find("esx1.lab"), std::string::npos);
  EXPECT_NE(manager_.askedConnection.find("[store1] vm/vm.vmdk"), std::string::npos);
  EXPECT_EQ(drive->GetType(), uint32_t{VDL_ESX});

  std::vector<uint8_t> out(1024, 0xEE), in(1024);
  for (size_t k = 0; k < in.size(); ++k) in[k] = static_cast<uint8_t>(k * 7);
  EXPECT_EQ(drive->WriteBlocks(3, in.data(), 2), 0u);
  EXPECT_EQ(drive->ReadBlocks(3, out.data(), 2), 0u);
  EXPECT_EQ(out, in);
  EXPECT_EQ(std::memcmp(manager_.block.disk.data() + 3 * 512, in.data(), in.size()), 0);
  EXPECT_EQ(drive->ReadBlocks(63, out.data(), 2), OMVL::OMVL_E_READ_DATA)
      << "the plug-in's own code, not an engine code";

  EXPECT_EQ(drive->GetBlockSize(), 512u);
  EXPECT_EQ(drive->GetNumberOfBlocks(), 64u);
  drive->SetBlockSize(4096);
  EXPECT_EQ(drive->GetBlockSize(), 4096u);
  EXPECT_EQ(drive->GetNumberOfBlocks(), 8u);
  EXPECT_EQ(drive->GetSectorSize(), 512u);
  manager_.block.flushAnswer = OMVL::OMVL_E_WRITE;
  EXPECT_EQ(drive->Flush(), OMVL::OMVL_E_WRITE);

  _VIRTUAL_DRIVE_BASIC_INFO info{};
  std::memset(&info, 0xAB, sizeof info);
  drive->GetInfo(&info);
  _VIRTUAL_DRIVE_BASIC_INFO expected{};
  expected.containerType = VD_CONTAINER_ESX;
  EXPECT_EQ(std::memcmp(&info, &expected, sizeof info), 0);
  drive->GetInfo(nullptr);
  drive->Destroy();
  EXPECT_EQ(manager_.block.closes, 1) << "destroying the drive closes the plug-in block";
}

TEST_F(PluginDrive, ARemoteAgentDiskGivesItsParameterTextToItsPlugin) {
  QrmVIMRWBlock* drive = OpenQrm(false);
  ASSERT_NE(drive, nullptr);
  EXPECT_TRUE(prim::AreGUIDsEqual(&manager_.askedPlugin, &QRM_PLUGIN_ID));
  EXPECT_EQ(manager_.askedConnection, "qrm://agent7/disk0");
  EXPECT_EQ(manager_.askedFlags, 0u);
  EXPECT_EQ(drive->GetType(), uint32_t{VDL_REMOTE_AGENT});
  _VIRTUAL_DRIVE_BASIC_INFO info{};
  drive->GetInfo(&info);
  EXPECT_EQ(uint32_t{info.containerType}, uint32_t{VD_CONTAINER_REMOTE_AGENT});
  EXPECT_EQ(drive->GetNumberOfBlocks(), 64u);
  drive->Destroy();
}

TEST_F(PluginDrive, AParameterBlockWithoutTerminatorReachesThePluginAsABoundedText) {
  manager_.plugin = QRM_PLUGIN_ID;
  QRM_PARAMS_ p{};
  std::memset(p.reference, 'r', sizeof p.reference);
  QrmVIMRWBlock* drive = nullptr;
  ASSERT_EQ(OpenQrmRWBlock(&p, 0, &drive, nullptr), JRV_OK);
  EXPECT_EQ(manager_.askedConnection, std::string(sizeof p.reference, 'r'));
  drive->Destroy();
}

TEST_F(PluginDrive, TheVirtualDriveOperationsThatNeedAnImageAnswerWithoutOne) {
  EsxVIMRWBlock* esx = OpenEsx();
  ASSERT_NE(esx, nullptr);
  for (VIMRWBlock* drive : {static_cast<VIMRWBlock*>(esx)}) {
    EXPECT_EQ(drive->Commit(), JRV_OK);
    EXPECT_EQ(drive->Check(), JRV_OK);
    EXPECT_EQ(drive->GetAllocationBlockSize(), 0u);
    uint64_t run = 77;
    int allocated = 5;
    EXPECT_EQ(drive->QueryAllocatedBlocks(0, 8, &run, &allocated), JRV_E_NOT_IMPLEMENTED);
    EXPECT_EQ(run, 77u);
    EXPECT_EQ(allocated, 5);
  }
  esx->Destroy();
  manager_.block.closes = 0;
  QrmVIMRWBlock* qrm = OpenQrm(false);
  ASSERT_NE(qrm, nullptr);
  EXPECT_EQ(qrm->Commit(), JRV_OK);
  EXPECT_EQ(qrm->Check(), JRV_OK);
  EXPECT_EQ(qrm->GetAllocationBlockSize(), 0u);
  EXPECT_EQ(qrm->QueryAllocatedBlocks(0, 8, nullptr, nullptr), JRV_E_NOT_IMPLEMENTED);
  qrm->Destroy();
}

TEST_F(PluginDrive, ReadOnlyIsTheDrivesOwnModeOrThePluginsAnswer) {
  EsxVIMRWBlock* drive = OpenEsx();
  ASSERT_NE(drive, nullptr);
  EXPECT_FALSE(drive->IsReadOnly());
  drive->SetReadWriteMode(true);
  EXPECT_TRUE(drive->IsReadOnly());
  drive->SetReadWriteMode(false);
  manager_.block.readOnly = true;
  EXPECT_TRUE(drive->IsReadOnly());
  drive->Destroy();
}

// Each disk control code travels as the disk action with the same code,
// buffers and lengths, and the plug-in's answer comes back unchanged.
struct IoCtlCase {
  FDISK::DISKRW_IOCONTROL code;
  uint32_t peerResult;
  uint32_t peerLength;
};

class PluginDriveIoCtl : public PluginDrive, public ::testing::WithParamInterface<IoCtlCase> {};

TEST_P(PluginDriveIoCtl, TravelsAsTheDiskActionWithItsCode) {
  const IoCtlCase c = GetParam();
  EsxVIMRWBlock* drive = OpenEsx();
  ASSERT_NE(drive, nullptr);
  manager_.block.actionResult = c.peerResult;
  manager_.block.answerLength = c.peerLength;
  manager_.block.answer.assign(c.peerLength, 0x5A);
  const uint8_t in[3] = {1, 2, 3};
  std::vector<uint8_t> out(200, 0);
  uint32_t returned = 1234;
  EXPECT_EQ(drive->IoCtl(c.code, in, sizeof in, out.data(), 200, &returned), c.peerResult);
  EXPECT_EQ(returned, c.peerLength);
  ASSERT_EQ(manager_.block.seen.size(), 1u);
  const SeenAction& seen = manager_.block.seen[0];
  EXPECT_TRUE(prim::AreGUIDsEqual(&seen.action, &VIMLIB::FDISK_ACTION_ID));
  EXPECT_EQ(seen.code, static_cast<uint32_t>(c.code));
  EXPECT_EQ(seen.input, std::vector<uint8_t>(in, in + 3));
  EXPECT_TRUE(seen.hadOutput);
  EXPECT_EQ(seen.outLength, 200u);
  // Without a returned-length pointer the call still goes through.
  EXPECT_EQ(drive->IoCtl(c.code, nullptr, 0, out.data(), 200, nullptr), c.peerResult);
  drive->Destroy();
}

INSTANTIATE_TEST_SUITE_P(Codes, PluginDriveIoCtl,
                         ::testing::Values(IoCtlCase{FDISK::DISKRW_IOCTL_NEW_DISK_ID, 0, 16},
                                           IoCtlCase{FDISK::DISKRW_IOCTL_DISK_INFORMATION, 0, 148},
                                           IoCtlCase{FDISK::DISKRW_IOCTL_DISK_INFORMATION,
                                                     OMVL::OMVL_E_NOT_SUPPORTED, 0},
                                           IoCtlCase{FDISK::DISKRW_IOCTL_GET_LAYOUT,
                                                     OMVL::OMVL_E_MORE_DATA, 200},
                                           IoCtlCase{FDISK::DISKRW_IOCTL_SET_LAYOUT, 0, 0}));

TEST_F(PluginDrive, AnAnswerLongerThanItsBufferIsRefused) {
  EsxVIMRWBlock* drive = OpenEsx();
  ASSERT_NE(drive, nullptr);
  manager_.block.answerLength = 201;
  std::vector<uint8_t> out(200, 0);
  uint32_t returned = 1234;
  EXPECT_EQ(drive->IoCtl(FDISK::DISKRW_IOCTL_GET_LAYOUT, nullptr, 0, out.data(), 200, &returned),
            OMVL::OMVL_E_BAD_STATE);
  EXPECT_EQ(returned, 0u);
  manager_.block.answerLength = 8;
  EXPECT_EQ(drive->IoCtl(FDISK::DISKRW_IOCTL_GET_LAYOUT, nullptr, 0, nullptr, 0, &returned),
            OMVL::OMVL_E_BAD_STATE)
      << "bytes returned into no buffer at all";
  drive->Destroy();
}

// Volume locks of a remote-agent disk travel as the physical-I/O action:
// the code, the input bytes, and the plug-in's failure as an engine code.
struct LockCase {
  bool lock;
  uint64_t offset;
  bool flag;
  uint32_t code;
  std::vector<uint8_t> input;
  uint32_t peerResult;
  uint32_t expected;
};

class PluginDriveLock : public PluginDrive, public ::testing::WithParamInterface<LockCase> {};

TEST_P(PluginDriveLock, TravelsAsThePhysicalIoAction) {
  const LockCase c = GetParam();
  QrmVIMRWBlock* drive = OpenQrm(true);
  ASSERT_NE(drive, nullptr);
  manager_.block.actionResult = c.peerResult;
  const JRV_STATUS rc =
      c.lock ? drive->LockVolume(c.offset, c.flag) : drive->UnlockVolume(c.offset);
  EXPECT_EQ(rc, c.expected);
  ASSERT_EQ(manager_.block.seen.size(), 1u);
  const SeenAction& seen = manager_.block.seen[0];
  EXPECT_TRUE(prim::AreGUIDsEqual(&seen.action, &PHYSICAL_IO_UUID));
  EXPECT_EQ(seen.code, c.code);
  EXPECT_EQ(seen.input, c.input);
  EXPECT_FALSE(seen.hadOutput);
  EXPECT_FALSE(seen.hadReturned);
  drive->Destroy();
}

INSTANTIATE_TEST_SUITE_P(
    Actions, PluginDriveLock,
    ::testing::Values(
        LockCase{
            true, 0x0102030405060708ull, true, 1, {8, 7, 6, 5, 4, 3, 2, 1, 1, 0, 0, 0}, 0, JRV_OK},
        LockCase{true, 1048576, false, 1, {0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, JRV_OK},
        LockCase{false, 0x0102030405060708ull, false, 2, {8, 7, 6, 5, 4, 3, 2, 1}, 0, JRV_OK},
        LockCase{true,
                 512,
                 true,
                 1,
                 {0, 2, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0},
                 OMVL::OMVL_E_ACCESS_DENIED,
                 JRV_E_ACCESS_DENIED},
        LockCase{false,
                 512,
                 false,
                 2,
                 {0, 2, 0, 0, 0, 0, 0, 0},
                 OMVL::OMVL_E_NOT_SUPPORTED,
                 JRV_E_NOT_IMPLEMENTED}));

TEST_F(PluginDrive, APluginWithoutVolumeLockingIsSentNothing) {
  QrmVIMRWBlock* drive = OpenQrm(false);
  ASSERT_NE(drive, nullptr);
  manager_.block.actions = {VIMLIB::FDISK_ACTION_ID};  // after the open: the list read then counts
  manager_.block.actionResult = OMVL::OMVL_E_ACCESS_DENIED;
  EXPECT_EQ(drive->LockVolume(0, true), JRV_OK);
  EXPECT_EQ(drive->UnlockVolume(0), JRV_OK);
  EXPECT_TRUE(manager_.block.seen.empty());
  drive->Destroy();
}

TEST_F(PluginDrive, AClosedDriveAnswersAsOneWithoutDeviceAndNeverCallsThePlugin) {
  QrmVIMRWBlock* drive = OpenQrm(true);
  ASSERT_NE(drive, nullptr);
  manager_.block.closeAnswer = OMVL::OMVL_E_WRITE_FILE;
  EXPECT_EQ(drive->Close(), JRV_E_WRITE_FILE) << "the plug-in's close as an engine code";
  EXPECT_EQ(drive->Close(), JRV_OK) << "a second close has nothing to do";
  EXPECT_EQ(manager_.block.closes, 1);
  const int calls = manager_.block.calls;
  uint8_t buffer[512] = {};
  uint32_t returned = 9;
  EXPECT_EQ(drive->ReadBlocks(0, buffer, 1), OMVL::OMVL_E_UNDEFINED);
  EXPECT_EQ(drive->WriteBlocks(0, buffer, 1), OMVL::OMVL_E_UNDEFINED);
  EXPECT_EQ(drive->Flush(), OMVL::OMVL_E_UNDEFINED);
  EXPECT_EQ(drive->GetBlockSize(), 512u);
  drive->SetBlockSize(4096);
  EXPECT_EQ(drive->GetBlockSize(), 512u);
  EXPECT_EQ(drive->GetNumberOfBlocks(), 0u);
  EXPECT_EQ(drive->GetSectorSize(), 512u);
  EXPECT_FALSE(drive->IsReadOnly());
  EXPECT_EQ(drive->IoCtl(FDISK::DISKRW_IOCTL_DISK_INFORMATION, nullptr, 0, buffer, sizeof buffer,
                         &returned),
            OMVL::OMVL_E_UNDEFINED);
  EXPECT_EQ(returned, 9u);
  EXPECT_EQ(drive->LockVolume(0, true), JRV_OK);
  EXPECT_EQ(drive->UnlockVolume(0), JRV_OK);
  EXPECT_EQ(manager_.block.calls, calls);
  drive->Destroy();
  EXPECT_EQ(manager_.block.closes, 1);
}

TEST_F(PluginDrive, OpenFailuresAnswerTheirCodesAndLeaveNoDrive) {
  manager_.plugin = VDDK_PLUGIN_ID;
  const ESX_PARAMS_ p = Esx("esx1.lab", "disk.vmdk", "pw");
  const QRM_PARAMS_ q = Qrm("qrm://a/b");
  EsxVIMRWBlock* esx = nullptr;
  QrmVIMRWBlock* qrm = nullptr;
  EXPECT_EQ(OpenEsxRWBlock(&p, 0, nullptr, nullptr), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(OpenQrmRWBlock(&q, 0, nullptr, nullptr), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(OpenEsxRWBlock(nullptr, 0, &esx, nullptr), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(OpenQrmRWBlock(nullptr, 0, &qrm, nullptr), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(manager_.opens, 0);

  // The manager has no plug-in for remote-agent disks.
  EXPECT_EQ(OpenQrmRWBlock(&q, 0, &qrm, nullptr), JRV_E_NOT_IMPLEMENTED);
  EXPECT_EQ(qrm, nullptr);

  // The plug-in's failure comes back unchanged, described in the record.
  manager_.openResult = JRV_E_ACCESS_DENIED;
  _EXTERNAL_ERROR error{};
  EXPECT_EQ(OpenEsxRWBlock(&p, 0, &esx, &error), JRV_E_ACCESS_DENIED);
  EXPECT_EQ(esx, nullptr);
  EXPECT_EQ(uint32_t{error.code}, uint32_t{JRV_E_ACCESS_DENIED});
  EXPECT_STREQ(error.description, "host unreachable");
  manager_.openResult = 0;

  // A success without a block.
  manager_.giveNoBlock = true;
  EXPECT_EQ(OpenEsxRWBlock(&p, 0, &esx, nullptr), JRV_E_INTERNAL);
  EXPECT_EQ(esx, nullptr);
  manager_.giveNoBlock = false;

  // Without a plug-in manager.
  g_RwbxPluginManager = nullptr;
  std::memset(&error, 0x33, sizeof error);
  EXPECT_EQ(OpenEsxRWBlock(&p, 0, &esx, &error), JRV_E_INTERNAL);
  EXPECT_EQ(OpenQrmRWBlock(&q, 0, &qrm, nullptr), JRV_E_INTERNAL);
  const _EXTERNAL_ERROR zero{};
  EXPECT_EQ(std::memcmp(&error, &zero, sizeof error), 0) << "the record is cleared first";
  EXPECT_EQ(esx, nullptr);
  EXPECT_EQ(qrm, nullptr);
  EXPECT_EQ(manager_.block.closes, 0);
}

// The action list is the plug-in's answer: a count beyond reason, or more
// identifiers filled than announced, fails the open and closes the block.
TEST_F(PluginDrive, AnActionListThatDoesNotAddUpFailsTheOpen) {
  manager_.plugin = VDDK_PLUGIN_ID;
  const ESX_PARAMS_ p = Esx("esx1.lab", "disk.vmdk", "pw");
  EsxVIMRWBlock* esx = nullptr;
  manager_.block.announcedActions = 1u << 30;
  EXPECT_EQ(OpenEsxRWBlock(&p, 0, &esx, nullptr), JRV_E_INTERNAL);
  EXPECT_EQ(esx, nullptr);
  EXPECT_EQ(manager_.block.closes, 1);

  // Claims to have filled two after announcing one.
  manager_.block.actions = {PHYSICAL_IO_UUID};
  manager_.block.announcedActions = 1;
  manager_.block.filledActions = 2;
  EXPECT_EQ(OpenEsxRWBlock(&p, 0, &esx, nullptr), JRV_E_INTERNAL);
  EXPECT_EQ(esx, nullptr);
  EXPECT_EQ(manager_.block.closes, 2);

  // Fills fewer than announced: only those count.
  manager_.block.announcedActions = 3;
  manager_.block.filledActions.reset();
  manager_.plugin = QRM_PLUGIN_ID;
  const QRM_PARAMS_ q = Qrm("qrm://a/b");
  QrmVIMRWBlock* qrm = nullptr;
  ASSERT_EQ(OpenQrmRWBlock(&q, 0, &qrm, nullptr), JRV_OK);
  EXPECT_EQ(qrm->LockVolume(0, false), JRV_OK);
  EXPECT_EQ(manager_.block.seen.size(), 1u);
  qrm->Destroy();
  EXPECT_EQ(manager_.block.closes, 3);
}

TEST_F(PluginDrive, ASecondOpenOfTheSameDriveIsRefusedAndKeepsTheFirstBlock) {
  manager_.plugin = VDDK_PLUGIN_ID;
  const ESX_PARAMS_ p = Esx("esx1.lab", "disk.vmdk", "pw");
  auto* drive = new CEsxVimRWBlock();
  ASSERT_EQ(drive->Open(&p, 0, nullptr), JRV_OK);
  EXPECT_EQ(drive->Open(&p, 0, nullptr), JRV_E_INTERNAL);
  EXPECT_EQ(manager_.opens, 1);
  EXPECT_EQ(manager_.block.closes, 0);
  EXPECT_EQ(drive->GetNumberOfBlocks(), 64u);
  drive->Destroy();
  EXPECT_EQ(manager_.block.closes, 1);
}

TEST_F(PluginDrive, AnEsxLocatorNamesTheServerAndDiskWhateverTheCredentials) {
  EsxVIMRWBlock* drive = OpenEsx();
  ASSERT_NE(drive, nullptr);
  _VIRTUAL_DRIVE_LOCATOR own{};
  std::memset(&own, 0x77, sizeof own);
  drive->GetLocator(&own);
  EXPECT_EQ(uint32_t{own.kind}, uint32_t{VDL_ESX});
  const ESX_PARAMS_ p = Esx("esx1.lab", "[store1] vm/vm.vmdk", "pw");
  EXPECT_EQ(std::memcmp(&own.esx, &p, sizeof p), 0);
  for (size_t k = 4 + sizeof p; k < sizeof own; ++k)
    ASSERT_EQ(reinterpret_cast<const uint8_t*>(&own)[k], 0) << k;
  EXPECT_TRUE(drive->CompareLocator(&own));

  _VIRTUAL_DRIVE_LOCATOR other = own;
  std::snprintf(other.esx.credential2, sizeof other.esx.credential2, "%s", "another");
  other.esx.port = 443;
  other.esx.snapshot[0] = 's';
  EXPECT_TRUE(drive->CompareLocator(&other));
  // Bytes after the texts' terminators do not count.
  other.esx.server[100] = 'x';
  EXPECT_TRUE(drive->CompareLocator(&other));
  other = own;
  other.esx.disk[0] = 'X';
  EXPECT_FALSE(drive->CompareLocator(&other));
  other = own;
  other.esx.server[0] = 'X';
  EXPECT_FALSE(drive->CompareLocator(&other));
  other = own;
  other.kind = VDL_FILE;
  EXPECT_FALSE(drive->CompareLocator(&other));
  EXPECT_FALSE(drive->CompareLocator(nullptr));
  drive->Destroy();
}

TEST_F(PluginDrive, ARemoteAgentLocatorMatchesOnlyTheWholeBlock) {
  QrmVIMRWBlock* drive = OpenQrm(false);
  ASSERT_NE(drive, nullptr);
  _VIRTUAL_DRIVE_LOCATOR own{};
  std::memset(&own, 0x77, sizeof own);
  drive->GetLocator(&own);
  EXPECT_EQ(uint32_t{own.kind}, uint32_t{VDL_REMOTE_AGENT});
  EXPECT_STREQ(own.agent.reference, "qrm://agent7/disk0");
  for (size_t k = 4 + sizeof(QRM_PARAMS_); k < sizeof own; ++k)
    ASSERT_EQ(reinterpret_cast<const uint8_t*>(&own)[k], 0) << k;
  EXPECT_TRUE(drive->CompareLocator(&own));
  _VIRTUAL_DRIVE_LOCATOR other = own;
  other.agent.reference[200] = 'x';  // after the terminator, still part of the block
  EXPECT_FALSE(drive->CompareLocator(&other));
  other = own;
  other.kind = VDL_FILE;
  EXPECT_FALSE(drive->CompareLocator(&other));
  drive->Destroy();
}

// With the engine's own plug-in manager, which holds no plug-in: the open
// answers "not implemented", and the password never reaches the log.
class PluginDriveLog : public logtest::LogEnv {
 protected:
  void SetUp() override {
    LogEnv::SetUp();
    OpenGlobalLogs();
    saved_ = g_RwbxPluginManager;
  }
  void TearDown() override {
    g_RwbxPluginManager = saved_;
    CloseGlobalLogs();
    LogEnv::TearDown();
  }
  RwbxPluginManager* saved_ = nullptr;
  logtest::TempDir work_;
};

TEST_F(PluginDriveLog, AnOpenWithoutItsPluginLeavesNoPasswordInTheLog) {
  vxtest::InFolder in(work_.path());
  RwbxPluginManager* manager = nullptr;
  ASSERT_EQ(CreateRwbxPluginManager(OMVL_GetMemoryManager(), g_mwLog, &manager), 0u);
  g_RwbxPluginManager = manager;
  const char* password = "Zq7-secret-Pw";
  ESX_PARAMS_ p{};
  std::snprintf(p.server, sizeof p.server, "%s", "esx1.lab");
  std::snprintf(p.credential1, sizeof p.credential1, "%s", "root");
  std::snprintf(p.credential2, sizeof p.credential2, "%s", password);
  std::snprintf(p.disk, sizeof p.disk, "%s", "disk.vmdk");
  EsxVIMRWBlock* esx = nullptr;
  _EXTERNAL_ERROR error{};
  EXPECT_EQ(OpenEsxRWBlock(&p, 0, &esx, &error), JRV_E_NOT_IMPLEMENTED);
  EXPECT_EQ(esx, nullptr);
  QRM_PARAMS_ q{};
  std::snprintf(q.reference, sizeof q.reference, "qrm://root:%s@agent/disk", password);
  QrmVIMRWBlock* qrm = nullptr;
  EXPECT_EQ(OpenQrmRWBlock(&q, 0, &qrm, &error), JRV_E_NOT_IMPLEMENTED);
  const _EXTERNAL_ERROR zero{};
  EXPECT_EQ(std::memcmp(&error, &zero, sizeof error), 0);
  manager->Destroy();
  g_RwbxPluginManager = nullptr;

  g_mwLog->Flush(nullptr);
  const std::string log = LogText("fdisk.txt");
  EXPECT_NE(log.find("open rwblock: unknown plugin id {851ff447-"), std::string::npos) << log;
  EXPECT_NE(log.find("open rwblock: unknown plugin id {2157e24a-"), std::string::npos) << log;
  EXPECT_EQ(log.find(password), std::string::npos) << log;
  EXPECT_EQ(log.find("Zq7"), std::string::npos) << log;
}

}  // namespace

namespace {

// A GUID from its usual text form, field by field.
_GUID GuidFromText(const char* text) {
  unsigned d1 = 0, d2 = 0, d3 = 0, d4[8] = {};
  EXPECT_EQ(std::sscanf(text, "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &d1, &d2, &d3, &d4[0],
                        &d4[1], &d4[2], &d4[3], &d4[4], &d4[5], &d4[6], &d4[7]),
            11);
  _GUID g{};
  g.Data1 = d1;
  g.Data2 = static_cast<uint16_t>(d2);
  g.Data3 = static_cast<uint16_t>(d3);
  for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<uint8_t>(d4[i]);
  return g;
}

TEST(PluginDriveIds, TheActionsAreTheOnesThePluginsKnow) {
  const _GUID disk = GuidFromText("FD4DAE10-5F6E-4ABD-9D7D-316259382761");
  const _GUID physical = GuidFromText("847ADD2B-F620-4D7C-B9F6-69EBA0553E61");
  EXPECT_TRUE(prim::AreGUIDsEqual(&VIMLIB::FDISK_ACTION_ID, &disk));
  EXPECT_TRUE(prim::AreGUIDsEqual(&PHYSICAL_IO_UUID, &physical));
}

}  // namespace
