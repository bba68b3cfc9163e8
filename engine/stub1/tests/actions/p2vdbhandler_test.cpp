// SPDX-License-Identifier: GPL-2.0-or-later
// The P2V hardware database's action codes through stubAct: each code
// wants its block of one length (or, for 808 and 809, longer than the
// record's head), answers "not implemented" without a database, and hands
// its block to the engine's database, which reads the sample database
// from the engine's working folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/api/actblocks_p2vdb.h"
#include "engine/api/actcodes.h"
#include "engine/api/p2vvalues.h"
#include "engine/stub1/manager/stubentry.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/p2v/p2vdb.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "mirel/errorcodes.h"

namespace p2vdbhandler_test {

namespace {

// Sends each hardware database query to the engine as a raw block and checks the status and the
// fields written back into that block. SetUp points the engine's shared settings at a copy of the
// sample database before starting it, since the start is what loads g_P2VDB; TearDown puts the old
// path back. Names in an answer are text ids, not strings: the tests resolve them through the
// database object or, as a host must, through stubP2vText. A drive location is a text made on
// request, and it lives until its block is released.
struct CodeLength {
  ActCode code;
  uint32_t length;  // the length it wants
  bool longer;      // any length above `length - 1` will do
};

// For the two open-ended codes the length is the shortest one accepted: 188 bytes are refused for
// getDriveLocation and 189 pass the length check. For the others one byte more is refused as well.
const CodeLength kCodes[] = {
    {ActCode::p2vGetTargets, 8, false},
    {ActCode::p2vGetOses, 4, false},
    {ActCode::p2vGetOSInfo, 20, false},
    {ActCode::p2vGetTargetInfo, 24, false},
    {ActCode::p2vGetTargetVersionInfo, 68, false},
    {ActCode::p2vGetDeviceInfo, 48, false},
    {ActCode::p2vGetVirtualDriveCreateParams, 40, false},
    {ActCode::getDriveLocation, 189, true},
    {ActCode::p2vGetVmAdjustInfo, 57, true},
    {ActCode::p2vGetDeviceSubtypeInfo, 12, false},
};

class P2vDbHandlers : public vxstub::EngineTest {
 protected:
  void SetUp() override {
    vxstub::EngineTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    const char* src = std::getenv("VX_SOURCE_DIR");
    // Without the variable the path is relative to the current directory, so the test must then
    // run from the source root. A missing sample makes copy_file throw.
    const std::string sample = std::string(src ? src : ".") + "/engine/p2vdb/tests/p2vdb.xml";
    std::filesystem::copy_file(sample, work_.file("p2vdb.xml"));
    // The engine looks for a relative name in its own folder: the sample
    // is named by its full path.
    t_Layout* layout = EngineSettings::GetLayout();
    // Saved before it is overwritten: the layout belongs to the whole process, and a changed path
    // would carry over into later tests.
    std::memcpy(savedDatabase_, layout->p2vDatabaseConfigPath, sizeof savedDatabase_);
    std::snprintf(layout->p2vDatabaseConfigPath, sizeof layout->p2vDatabaseConfigPath, "%s",
                  work_.file("p2vdb.xml").c_str());
    // Has to come after the path is set, or the engine would start with another database path. The
    // queries need no disks.
    ASSERT_EQ(Start("", STUBINIT_NO_DISKS), 0u);
    ASSERT_NE(g_P2VDB, nullptr);
  }
  void TearDown() override {
    // The engine is shut down first, while its settings still name the database it was started
    // with.
    vxstub::EngineTest::TearDown();
    std::memcpy(EngineSettings::GetLayout()->p2vDatabaseConfigPath, savedDatabase_,
                sizeof savedDatabase_);
  }
  // Taking the size from the field itself keeps both memcpy calls exact if the field's length
  // changes.
  char savedDatabase_[sizeof t_Layout::p2vDatabaseConfigPath] = {};
  static uint32_t Act(ActCode code, void* block, uint32_t length) {
    return stubAct(0, Code(code), block, length);
  }
};

TEST_F(P2vDbHandlers, EveryCodeRefusesABlockOfAnotherLength) {
  for (const CodeLength& c : kCodes) {
    // Eight spare bytes keep the length + 1 call within memory the test owns.
    std::vector<uint8_t> block(c.length + 8, 0);
    EXPECT_EQ(Act(c.code, nullptr, c.length), JRV_E_BAD_PARAMETER) << Code(c.code);
    EXPECT_EQ(Act(c.code, block.data(), c.length - 1), JRV_E_BAD_PARAMETER) << Code(c.code);
    if (!c.longer) {
      EXPECT_EQ(Act(c.code, block.data(), c.length + 1), JRV_E_BAD_PARAMETER) << Code(c.code);
    }
  }
}

TEST_F(P2vDbHandlers, WithoutADatabaseEveryCodeIsNotImplemented) {
  // The pointer is put back below. The checks in between are EXPECTs, which do not leave the
  // function, so a failure cannot skip that.
  TwlP2VDB* saved = g_P2VDB;
  g_P2VDB = nullptr;
  for (const CodeLength& c : kCodes) {
    std::vector<uint8_t> block(c.length, 0);
    EXPECT_EQ(Act(c.code, block.data(), c.length), JRV_E_NOT_IMPLEMENTED) << Code(c.code);
  }
  char text[8] = "";
  EXPECT_EQ(stubP2vText(kP2vTextEmpty, text, sizeof text), JRV_E_NOT_IMPLEMENTED);
  g_P2VDB = saved;
  std::vector<uint8_t> block(64, 0);
  // With the database back, 811 answers "not supported", a different status from that of a known
  // code that lacks its database.
  EXPECT_EQ(stubAct(0, 811, block.data(), 12), JRV_E_NOT_SUPPORTED);
}

TEST_F(P2vDbHandlers, TheQueriesAnswerThroughTheirCodes) {
  _VIRTUAL_MACHINE_TARGETS targets{};
  // This field carries the request in and the query's status out, so it has to be set again before
  // the block is reused.
  targets.wizardTargets = VIRTUAL_MACHINE_TARGETS_P2VADJUST;
  EXPECT_EQ(Act(ActCode::p2vGetTargets, &targets, sizeof targets), JRV_OK);
  EXPECT_EQ(uint32_t{targets.wizardTargets}, JRV_OK);  // the query's status
  EXPECT_EQ(uint32_t{targets.targets}, VIRTUAL_MACHINE_TARGET_HYPERV_2012);

  _VIRTUAL_MACHINE_OSES oses{};
  EXPECT_EQ(Act(ActCode::p2vGetOses, &oses, sizeof oses), JRV_OK);
  EXPECT_EQ(uint32_t{oses.oses}, VIRTUAL_MACHINE_OS_WINXP | VIRTUAL_MACHINE_OS_WIN7_64);

  _VIRTUAL_MACHINE_OS_INFO os{};
  os.os = VIRTUAL_MACHINE_OS_WIN7_64;
  EXPECT_EQ(Act(ActCode::p2vGetOSInfo, &os, sizeof os), JRV_OK);
  EXPECT_STREQ(g_P2VDB->GetText(os.displayName), "Windows 7 x64 Edition");
  EXPECT_EQ(uint32_t{os.maxMemory}, 8192u);
  // 0x6 has two bits set, 4 + 2, where the call above named a single system. The block still holds
  // the earlier answer, so only the status is checked.
  os.os = 0x6;
  EXPECT_EQ(Act(ActCode::p2vGetOSInfo, &os, sizeof os), JRV_E_BAD_PARAMETER);

  _VIRTUAL_MACHINE_TARGET_INFO target{};
  target.target = VIRTUAL_MACHINE_TARGET_VMWARE;
  target.os = VIRTUAL_MACHINE_OS_WIN7_64;
  EXPECT_EQ(Act(ActCode::p2vGetTargetInfo, &target, sizeof target), JRV_OK);
  EXPECT_EQ(uint32_t{target.firstVersion}, 2u);

  _VIRTUAL_MACHINE_TARGET_VERSION_INFO version{};
  version.target = VIRTUAL_MACHINE_TARGET_VMWARE;
  // The version is the one the previous query gave as firstVersion; the SCSI controller this query
  // answers with is in turn the device type asked about next.
  version.version = 2;
  version.os = VIRTUAL_MACHINE_OS_WIN7_64;
  EXPECT_EQ(Act(ActCode::p2vGetTargetVersionInfo, &version, sizeof version), JRV_OK);
  EXPECT_STREQ(g_P2VDB->GetText(version.versionName), "Workstation 7");
  EXPECT_EQ(uint32_t{version.bootDiskController}, VIRTUAL_MACHINE_DEVICE_SCSI);

  _VIRTUAL_MACHINE_DEVICE_INFO device{};
  device.target = VIRTUAL_MACHINE_TARGET_VMWARE;
  device.version = 2;
  device.deviceType = VIRTUAL_MACHINE_DEVICE_SCSI;
  device.os = VIRTUAL_MACHINE_OS_WIN7_64;
  EXPECT_EQ(Act(ActCode::p2vGetDeviceInfo, &device, sizeof device), JRV_OK);
  EXPECT_EQ(uint32_t{device.defaultSubtype}, VIRTUAL_MACHINE_DEVICE_SCSI_LSILOGICSAS);

  _VIRTUAL_MACHINE_DRIVE_CREATE_PARAMS drive{};
  drive.diskTemplate = VIRTUAL_MACHINE_TARGET_VENDOR_HYPERV_VHDX;
  EXPECT_EQ(Act(ActCode::p2vGetVirtualDriveCreateParams, &drive, sizeof drive), JRV_OK);
  EXPECT_EQ(uint32_t{drive.vendor}, VIRTUAL_DRIVE_VENDOR_VHDX);

  _VIRTUAL_MACHINE_DEVICE_SUBTYPE_INFO subtype{};
  subtype.deviceType = VIRTUAL_MACHINE_DEVICE_SATA;
  subtype.subtype = VIRTUAL_MACHINE_DEVICE_SATA_AHCI;
  EXPECT_EQ(Act(ActCode::p2vGetDeviceSubtypeInfo, &subtype, sizeof subtype), JRV_OK);
  EXPECT_STREQ(g_P2VDB->GetText(subtype.displayName), "AHCI");
}

// A host sees only the engine's entry points: the ids in an answer are
// read back through them.
TEST_F(P2vDbHandlers, AHostReadsAnAnswersTextsByTheirIds) {
  _VIRTUAL_MACHINE_OS_INFO os{};
  os.os = VIRTUAL_MACHINE_OS_WIN7_64;
  ASSERT_EQ(Act(ActCode::p2vGetOSInfo, &os, sizeof os), JRV_OK);
  char text[64] = "unchanged";
  EXPECT_EQ(stubP2vText(os.displayName, text, sizeof text), JRV_OK);
  EXPECT_STREQ(text, "Windows 7 x64 Edition");

  _VIRTUAL_MACHINE_TARGET_VERSION_INFO version{};
  version.target = VIRTUAL_MACHINE_TARGET_VMWARE;
  version.version = 2;
  version.os = VIRTUAL_MACHINE_OS_WIN7_64;
  ASSERT_EQ(Act(ActCode::p2vGetTargetVersionInfo, &version, sizeof version), JRV_OK);
  EXPECT_EQ(stubP2vText(version.versionName, text, sizeof text), JRV_OK);
  EXPECT_STREQ(text, "Workstation 7");

  char small[13] = "unchanged";  // "Workstation 7" and its NUL need 14
  // A buffer one byte short is refused whole: nothing is cut to fit, and the old contents stay.
  EXPECT_EQ(stubP2vText(version.versionName, small, sizeof small), JRV_E_PARAM_TOO_SMALL);
  EXPECT_STREQ(small, "unchanged");
  EXPECT_EQ(stubP2vText(kP2vTextNone, text, sizeof text), JRV_E_BAD_PARAMETER);
  // An identifier of the location kind that no request in this test has produced.
  EXPECT_EQ(stubP2vText(kP2vTextLocation | 77, text, sizeof text), JRV_E_BAD_PARAMETER);
  // The identifier is valid here, so the null buffer alone decides the status: a bad parameter,
  // not a buffer too small.
  EXPECT_EQ(stubP2vText(os.displayName, nullptr, 0), JRV_E_BAD_PARAMETER);
}

TEST_F(P2vDbHandlers, AMachineAdjustmentReadsItsDescriptionFromTheBlock) {
  std::vector<uint8_t> b(sizeof(_VIRTUAL_MACHINE_VM_ADJUST_INFO) + sizeof(_VIRTUAL_MACHINE) +
                             sizeof(_VIRTUAL_MACHINE_DEVICE),
                         0);
  auto* head = reinterpret_cast<_VIRTUAL_MACHINE_VM_ADJUST_INFO*>(b.data());
  head->target = VIRTUAL_MACHINE_TARGET_VMWARE;
  head->version = 2;
  // The offset counts from the start of the block. The machine follows the head directly and its
  // one device follows the machine, so the block is exactly head + machine + device.
  head->descriptionOffset = sizeof(_VIRTUAL_MACHINE_VM_ADJUST_INFO);
  auto* vm = reinterpret_cast<_VIRTUAL_MACHINE*>(b.data() + sizeof(*head));
  vm->os = VIRTUAL_MACHINE_OS_WIN7_64;
  vm->deviceCount = 1;
  auto* dev = reinterpret_cast<_VIRTUAL_MACHINE_DEVICE*>(vm + 1);
  dev->type = VIRTUAL_MACHINE_DEVICE_IDE;
  dev->subtype = VIRTUAL_MACHINE_DEVICE_IDE_PIIX4;
  const auto length = static_cast<uint32_t>(b.size());
  EXPECT_EQ(Act(ActCode::p2vGetVmAdjustInfo, b.data(), length), JRV_OK);
  EXPECT_EQ(head->controllerNeedsDriver, 1);
  // The same block said to be shorter than its description.
  EXPECT_EQ(Act(ActCode::p2vGetVmAdjustInfo, b.data(), length - 4), JRV_E_BAD_PARAMETER);
}

TEST_F(P2vDbHandlers, ADriveLocationIsGivenBackThroughTheMemoryRelease) {
  std::vector<uint8_t> b(sizeof(_VIRTUAL_MACHINE_DRIVE_LOCATION), 0);
  const std::string folder = work_.path(), name = "disk1";
  auto* r = reinterpret_cast<_VIRTUAL_MACHINE_DRIVE_LOCATION*>(b.data());
  r->target = VIRTUAL_MACHINE_TARGET_HYPERV_2012;
  r->configFormat = VIRTUAL_MACHINE_HYPERV;
  // Both offsets are worked out while the block still holds only the record. With a folder of 6
  // characters, the folder starts at the record's size and the name 7 bytes later, past the
  // folder's NUL.
  r->folder = static_cast<uint32_t>(b.size());
  r->fileName = static_cast<uint32_t>(b.size() + folder.size() + 1);
  b.insert(b.end(), folder.begin(), folder.end());
  b.push_back(0);
  b.insert(b.end(), name.begin(), name.end());
  b.push_back(0);
  // The inserts may have moved the vector's storage, which leaves the earlier pointer dangling.
  r = reinterpret_cast<_VIRTUAL_MACHINE_DRIVE_LOCATION*>(b.data());
  const auto length = static_cast<uint32_t>(b.size());
  ASSERT_EQ(Act(ActCode::getDriveLocation, b.data(), length), JRV_OK);
  // Kept aside because the release clears the field in the block, and the test still has to ask
  // for the text by its id.
  const P2vTextId id = r->location;
  EXPECT_STREQ(g_P2VDB->GetText(id), (folder + "/Virtual Hard Disks/disk1.vhdx").c_str());
  EXPECT_EQ(uint32_t{r->flags}, 0u);
  EXPECT_EQ(CStubMan::FreeStubMemory(Code(ActCode::getDriveLocation), b.data(), length), JRV_OK);
  EXPECT_EQ(g_P2VDB->GetText(id), nullptr);
  EXPECT_EQ(uint32_t{r->location}, kP2vTextNone);
  // The cleared field names no text, so a second release of the same block succeeds and frees
  // nothing.
  EXPECT_EQ(CStubMan::FreeStubMemory(Code(ActCode::getDriveLocation), b.data(), length), JRV_OK);
}

}  // namespace

}  // namespace p2vdbhandler_test
