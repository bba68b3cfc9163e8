// SPDX-License-Identifier: GPL-2.0-or-later
// Hyper-V machines and snapshot backups: what the actions answer without a
// Hyper-V host or a snapshot service, and, through a host of the test's
// own, the machine lookup (by GUID, the current state, a list larger than
// the first query's block), the machine record made from the description,
// and the partitions a stored backup reads with the machine data or masks
// it keeps for its replay.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/api/actcodes.h"
#include "engine/stub1/manager/stubentry.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/records/storedaction.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "engine/stub1/tests/tempdir.h"
#include "engine/stub1/tests/vdarc/vdindex_fixture.h"
#include "engine/stub1/tests/vdarcsupp/hvhost_double.h"
#include "engine/stub1/vdarc/vdarchv.h"
#include "engine/stub1/vdarc/vdarcindex.h"
#include "engine/stub1/vdarc/vdarclist.h"
#include "engine/stub1/vdarc/vdarcref.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_hvadddata.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_hvhost.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_hvmachine.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_hvparts.h"
#include "mirel/errorcodes.h"
#include "prim/ptrslist.h"

namespace vdhv_test {
namespace {

using hvtest::HvHostDouble;
using hvtest::Id;
using hvtest::Item;

class HvActions : public vxstub::EngineTest {
 protected:
  void SetUp() override {
    vxstub::EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(Start("", STUBINIT_NO_DISKS), 0u);
  }
  void TearDown() override {
    VD_Arc::VD_Arc_VDArcList_Clear(false);
    vxstub::EngineTest::TearDown();
  }
};

// Without a host the machine actions have nothing to work on: a short
// block of the query is refused first, then every one answers that it is
// not supported here, and none of them is "not implemented".
TEST_F(HvActions, WithoutAHostTheMachineActionsAnswerNotSupported) {
  struct Case {
    ActCode code;
    uint32_t length;  // bytes of a zeroed block; 0: no block
    JRV_STATUS want;
  };
  // clang-format off
  const Case cases[] = {
      {ActCode::queryHvMachines,         0,    JRV_E_BAD_PARAMETER},
      {ActCode::queryHvMachines,         1371, JRV_E_PARAM_TOO_SMALL},
      {ActCode::queryHvMachineSnapshots, 0,    JRV_E_BAD_PARAMETER},
      {ActCode::queryHvMachineSnapshots, 1391, JRV_E_PARAM_TOO_SMALL},
      {ActCode::queryHvMachines,         1372, JRV_E_NOT_SUPPORTED},
      {ActCode::queryHvMachines,         8192, JRV_E_NOT_SUPPORTED},
      {ActCode::backupHvToVirtual,       2853, JRV_E_NOT_SUPPORTED},
      {ActCode::backupHvToVirtual,       16,   JRV_E_NOT_SUPPORTED},
      {ActCode::backupHvIncToVirtual,    2709, JRV_E_NOT_SUPPORTED},
      {ActCode::restoreHvFromVirtual,    3393, JRV_E_NOT_SUPPORTED},
      {ActCode::backupVssToVirtual,      2845, JRV_E_NOT_SUPPORTED},
  };
  // clang-format on
  for (const Case& c : cases) {
    std::vector<uint8_t> block(c.length ? c.length : 1, 0);
    EXPECT_EQ(stubAct(0, Code(c.code), c.length ? block.data() : nullptr, c.length), c.want)
        << Code(c.code) << " with " << c.length << " bytes";
  }
  // The machine record of a backup cannot be made either.
  VD_Arc::VDArcHv* made = nullptr;
  const GUID id = Id(1);
  EXPECT_EQ(VD_ArcHv::VD_ArcHv_CreateVDArcHv(&made, &id, nullptr), JRV_E_NOT_SUPPORTED);
  EXPECT_EQ(made, nullptr);
  _HV_MACHINE_ITEM_INFO item{};
  EXPECT_EQ(VD_ArcSuppHv::VD_ArcSuppHv_GetHvMachineById(&id, &item, nullptr), JRV_E_NOT_SUPPORTED);
}

TEST(HvHostStubs, ThePlatformHostFindsAndDoesNothing) {
  const GUID id = Id(1);
  std::vector<std::string> paths;
  EXPECT_EQ(VD_ArcSuppHv::VD_ArcSuppHv_GetHvDrivePaths(&id, &paths), JRV_OK);
  EXPECT_TRUE(paths.empty());
  EXPECT_EQ(VD_ArcSuppHv::VD_ArcSuppHv_ImportMachine("/nowhere/vm.xml"), JRV_OK);
  uint32_t state = 77;
  EXPECT_EQ(VD_ArcSuppHv::VD_ArcSuppHv_GetSetMachineState("vm", false, &state), JRV_OK);
  EXPECT_EQ(state, 77u);
  EXPECT_EQ(VD_ArcSuppHv::VD_ArcSuppHv_GetSetMachineState("vm", true, nullptr),
            JRV_E_BAD_PARAMETER);
  std::vector<std::string> masks;
  EXPECT_EQ(VD_ArcSupp::VD_ArcSupp_GetBackupVssFileMasks(true, nullptr, &masks), JRV_OK);
  EXPECT_TRUE(masks.empty());
}

TEST(HvMachineLookup, FindsByGuidAndWalksToTheCurrentState) {
  HvHostDouble host;
  host.machines = {Item("web", 9, 3, false, 50, 2), Item("root", 1, 0, true, 5),
                   Item("first", 2, 1, true, 10), Item("second", 3, 2, true, 20)};
  struct Case {
    uint8_t id;
    JRV_STATUS want;
    const char* name;
    uint8_t current;
  };
  const Case cases[] = {
      {9, JRV_OK, "web", 9},   // the machine itself is its current state
      {1, JRV_OK, "root", 9},  // from a snapshot down through its children
      {3, JRV_OK, "second", 9},
      {0x55, JRV_E_HV_MACHINE_INFO, "", 0},
  };
  for (const Case& c : cases) {
    const GUID id = Id(c.id);
    _HV_MACHINE_ITEM_INFO item{};
    GUID current{};
    EXPECT_EQ(VD_ArcSuppHv::VD_ArcSuppHv_GetHvMachineById(&id, &item, &current), c.want) << +c.id;
    if (c.want != JRV_OK) continue;
    EXPECT_STREQ(item.name, c.name);
    const GUID wantCurrent = Id(c.current);
    EXPECT_EQ(std::memcmp(&current, &wantCurrent, sizeof current), 0) << +c.id;
  }
}

TEST(HvMachineLookup, AListLargerThanOneRecordIsAskedForAgainWithRoom) {
  HvHostDouble host;
  for (uint8_t i = 1; i <= 5; ++i) host.machines.push_back(Item("m", i, 0, false, i));
  std::strcpy(host.machines[4].name, "last");
  const GUID id = Id(5);
  _HV_MACHINE_ITEM_INFO item{};
  ASSERT_EQ(VD_ArcSuppHv::VD_ArcSuppHv_GetHvMachineById(&id, &item, nullptr), JRV_OK);
  EXPECT_STREQ(item.name, "last");
  EXPECT_EQ(host.queries, 2);
}

TEST(HvMachineLookup, TheRecordOfABackupIsMadeFromTheDescription) {
  HvHostDouble host;
  TempDir dir;
  const std::string config = dir.dir() + "Web.XML";
  // UTF-16LE of the configuration text.
  const std::string text = "<?xml version=\"1.0\"?><configuration/>";
  std::string wide;
  for (char c : text) wide += std::string{c, '\0'};
  TempDir::Write(config, wide);
  _HV_MACHINE_ITEM_INFO m = Item("web", 4, 0, false, 1650000000);
  std::strncpy(m.configPath, config.c_str(), sizeof m.configPath - 1);
  host.machines = {Item("other", 1, 0, false, 1), m};
  host.drivePaths[4] = {"C:\\vms\\web.vhdx", "D:\\data.vhdx"};
  const GUID id = Id(4);
  VD_Arc::VDArcHv* made = nullptr;
  ASSERT_EQ(VD_ArcHv::VD_ArcHv_CreateVDArcHv(&made, &id, nullptr), JRV_OK);
  std::unique_ptr<VD_Arc::VDArcHv, decltype(&std::free)> held(made, &std::free);
  EXPECT_STREQ(made->machineName, "web");
  EXPECT_EQ(std::memcmp(&made->machineGuid, &id, sizeof id), 0);
  EXPECT_EQ(static_cast<int64_t>(made->createTime), 1650000000);
  EXPECT_EQ(static_cast<uint32_t>(made->property2), 22u);
  EXPECT_EQ(made->configFormat, VD_Arc::VDHV_CONFIG_XML);
  EXPECT_EQ(VD_Arc::VD_ArcHv_DrivePaths(made),
            (std::vector<std::string>{"C:\\vms\\web.vhdx", "D:\\data.vhdx"}));
  const char* stored =
      reinterpret_cast<const char*>(made) + VD_Arc::kVDArcHvFixedSize + made->drivePathsLength;
  EXPECT_EQ(std::string(stored, made->configLength), text);
  // A machine the host does not know.
  const GUID unknown = Id(7);
  EXPECT_EQ(VD_ArcHv::VD_ArcHv_CreateVDArcHv(&made, &unknown, nullptr), JRV_E_HV_MACHINE_INFO);
}

// A stored action of the test's own, its copy of the block owned as the
// manager owns one.
struct Stored {
  _STUBACTION action;
  explicit Stored(const std::vector<uint8_t>& block) {
    action.code = 0;
    action.length = static_cast<uint32_t>(block.size());
    action.params = new uint8_t[block.size()];
    std::memcpy(action.params, block.data(), block.size());
  }
  ~Stored() { delete[] action.params; }
  std::vector<uint8_t> Tail(size_t from) const {
    return std::vector<uint8_t>(action.params + from, action.params + action.length);
  }
};

TEST_F(HvActions, AMachineBackupKeepsTheMachineDataWithItsAction) {
  HvHostDouble host;
  host.machines = {Item("root", 1, 0, true, 5, 3), Item("web", 9, 1, false, 50, 2)};
  host.drivePaths[1] = {"C:\\vms\\snap.avhdx", "\\\\nas\\vms\\web.vhdx"};
  std::vector<uint8_t> block(sizeof(_BACKUP_HV_TO_VIRTUAL_DRIVES_INFO), 0);
  auto* info = reinterpret_cast<_BACKUP_HV_TO_VIRTUAL_DRIVES_INFO*>(block.data());
  info->machineGuid = Id(1);
  CStubMan* man = CStubMan::m_pMan;
  ASSERT_NE(man, nullptr);

  Stored stored(block);
  PtrsList<CPartition> parts;
  ASSERT_EQ(
      VD_ArcSuppHv::VD_ArcSuppHv_GetBackupPartList(man, info, block.size(), &parts, &stored.action),
      JRV_OK);
  // No volume of this engine holds a drive-letter path.
  EXPECT_EQ(parts.getCount(), 0u);
  EXPECT_EQ(stored.Tail(block.size()),
            VD_ArcSuppHv::VD_ArcSuppHv_MakeHvAddData(Id(1), true, 3, host.drivePaths[1]));
  VD_ArcSuppHv::HvAddDataView view;
  const std::vector<uint8_t> tail = stored.Tail(block.size());
  ASSERT_EQ(VD_ArcSuppHv::VD_ArcSuppHv_ParseHvAddData(tail.data(), tail.size(), &view), JRV_OK);
  EXPECT_TRUE(view.snapshot);
  EXPECT_EQ(view.state, 3u);
  EXPECT_EQ(view.paths, host.drivePaths[1]);

  // Without an action nothing is kept, and a snapshot is not one then.
  ASSERT_EQ(VD_ArcSuppHv::VD_ArcSuppHv_GetBackupPartList(man, info, block.size(), &parts, nullptr),
            JRV_OK);
  // The block asks that the paths stay out of the action.
  info->pathsNotStored = 1;
  Stored kept(block);
  ASSERT_EQ(
      VD_ArcSuppHv::VD_ArcSuppHv_GetBackupPartList(man, info, block.size(), &parts, &kept.action),
      JRV_OK);
  EXPECT_EQ(kept.action.length, block.size());
  // A machine without disks leaves the action as it was.
  info->pathsNotStored = 0;
  info->machineGuid = Id(9);
  Stored none(block);
  ASSERT_EQ(
      VD_ArcSuppHv::VD_ArcSuppHv_GetBackupPartList(man, info, block.size(), &parts, &none.action),
      JRV_OK);
  EXPECT_EQ(none.action.length, block.size());
  // Unknown machine; a block shorter than its record.
  info->machineGuid = Id(0x42);
  EXPECT_EQ(VD_ArcSuppHv::VD_ArcSuppHv_GetBackupPartList(man, info, block.size(), &parts, nullptr),
            JRV_E_HV_MACHINE_INFO);
  EXPECT_EQ(
      VD_ArcSuppHv::VD_ArcSuppHv_GetBackupPartList(man, info, block.size() - 1, &parts, nullptr),
      JRV_E_PARAM_TOO_SMALL);
}

TEST_F(HvActions, ASnapshotBackupKeepsTheMasksItWasGivenByTheService) {
  HvHostDouble host;
  host.vssMasks = {"C:\\Windows\\*", "/data/*"};
  CStubMan* man = CStubMan::m_pMan;
  ASSERT_NE(man, nullptr);
  std::vector<uint8_t> block(sizeof(_BACKUP_VSS_TO_VIRTUAL_DRIVES_INFO), 0);
  auto* info = reinterpret_cast<_BACKUP_VSS_TO_VIRTUAL_DRIVES_INFO*>(block.data());
  Stored stored(block);
  PtrsList<CPartition> parts;
  ASSERT_EQ(
      VD_ArcSupp::VD_ArcSupp_GetBackupVssPartList(man, info, block.size(), &parts, &stored.action),
      JRV_OK);
  const std::string kept = std::string("C:\\Windows\\*") + '\0' + "/data/*" + '\0' + '\0';
  EXPECT_EQ(stored.Tail(block.size()), std::vector<uint8_t>(kept.begin(), kept.end()));

  // Inline masks are read from the block and not kept again.
  info->masksInline = 1;
  std::vector<uint8_t> withMasks = block;
  withMasks.insert(withMasks.end(), kept.begin(), kept.end());
  Stored inlined(withMasks);
  ASSERT_EQ(VD_ArcSupp::VD_ArcSupp_GetBackupVssPartList(
                man, reinterpret_cast<_BACKUP_VSS_TO_VIRTUAL_DRIVES_INFO*>(withMasks.data()),
                withMasks.size(), &parts, &inlined.action),
            JRV_OK);
  EXPECT_EQ(inlined.action.length, withMasks.size());
  // Inline masks that do not end inside the block.
  withMasks.pop_back();
  EXPECT_EQ(VD_ArcSupp::VD_ArcSupp_GetBackupVssPartList(
                man, reinterpret_cast<_BACKUP_VSS_TO_VIRTUAL_DRIVES_INFO*>(withMasks.data()),
                withMasks.size(), &parts, nullptr),
            JRV_E_PARAM_TOO_SMALL);
  EXPECT_EQ(
      VD_ArcSupp::VD_ArcSupp_GetBackupVssPartList(man, info, block.size() - 1, &parts, nullptr),
      JRV_E_PARAM_TOO_SMALL);
}

TEST_F(HvActions, TheManagerAsksAStoredMachineBackupWhatItReads) {
  HvHostDouble host;
  host.machines = {Item("web", 1, 0, false, 5)};
  std::vector<uint8_t> block(sizeof(_BACKUP_HV_TO_VIRTUAL_DRIVES_INFO), 0);
  reinterpret_cast<_BACKUP_HV_TO_VIRTUAL_DRIVES_INFO*>(block.data())->machineGuid = Id(1);
  Stored stored(block);
  stored.action.code = Code(ActCode::backupHvToVirtual);
  CBaseObj* source = nullptr;
  CBaseObj* target = nullptr;
  int listFlag = 0;
  PtrsList<CBaseObj> list;
  CStubMan::m_pMan->GetActionObjects(&stored.action, &source, &target, &listFlag, &list, 0);
  EXPECT_EQ(listFlag, 1);
  EXPECT_EQ(list.getCount(), 0u);
  EXPECT_EQ(host.queries, 1);
}

// An archive of a machine, as a backup where the host answers leaves it:
// its archive record, its reference and the machine record.
void WriteMachineArchive(const std::string& index, uint64_t guid, uint16_t flags,
                         const GUID& machine) {
  std::filesystem::create_directories(std::filesystem::path(index).parent_path());
  vdindextest::ArcSpec spec;
  spec.guid = guid;
  spec.path = index;
  spec.flags = flags;
  vdindextest::HeldArc arc = vdindextest::MakeArc(spec);
  le::put<uint16_t>(reinterpret_cast<uint8_t*>(arc.get()) + 172, 4);  // VHD containers
  ASSERT_EQ(VD_Arc::VD_Arc_WriteVDArc(nullptr, arc.get(), nullptr, index.c_str(), nullptr, nullptr),
            JRV_OK);
  VD_Arc::VDArcRef ref{};
  ref.ownId.guid.Set(guid);
  std::strncpy(ref.ownId.path, index.c_str(), sizeof ref.ownId.path - 1);
  ref.createTime = 1700000000;
  ASSERT_EQ(VD_Arc::VD_Arc_WriteVDArcRef(nullptr, &ref, nullptr, index.c_str(), nullptr, nullptr),
            JRV_OK);
  VD_ArcHv::HvMachineSource m;
  m.name = "web";
  m.guid = machine;
  m.configPath = index + ".xml";
  TempDir::Write(m.configPath, std::string("<\0a\0/\0>\0", 8));
  VD_Arc::VDArcHv* made = nullptr;
  ASSERT_EQ(VD_ArcHv::VD_ArcHv_BuildVDArcHv(m, &made, nullptr), JRV_OK);
  std::unique_ptr<VD_Arc::VDArcHv, decltype(&std::free)> held(made, &std::free);
  ASSERT_EQ(
      VD_ArcHv::VD_ArcHv_WriteVDArcHv(nullptr, made, nullptr, index.c_str(), nullptr, nullptr),
      JRV_OK);
}

TEST_F(HvActions, AMachineIncrementReadsTheCurrentStateOfItsArchivesMachine) {
  HvHostDouble host;
  host.machines = {Item("root", 1, 0, true, 5, 3), Item("first", 2, 1, true, 10, 4),
                   Item("web", 9, 2, false, 50, 2)};
  host.drivePaths[9] = {"C:\\vms\\web.vhdx"};
  TempDir dir;
  const std::string hyperv = dir.dir() + "web/web.qfi", plain = dir.dir() + "disks/disks.qfi";
  WriteMachineArchive(hyperv, 0xA1, VD_Arc::VDARC_HYPERV, Id(1));
  WriteMachineArchive(plain, 0xA2, 0, Id(1));
  std::vector<uint8_t> block(sizeof(_BACKUP_HV_INCREMENT_TO_VIRTUAL_DRIVES_INFO), 0);
  auto* selector = reinterpret_cast<_VIRTUAL_DRIVES_ARCHIVE_SELECTOR*>(block.data());
  std::strncpy(selector->file.path, hyperv.c_str(), sizeof selector->file.path - 1);
  const auto* info =
      reinterpret_cast<const _BACKUP_HV_INCREMENT_TO_VIRTUAL_DRIVES_INFO*>(block.data());
  Stored stored(block);
  PtrsList<CPartition> parts;
  ASSERT_EQ(VD_ArcSuppHv::VD_ArcSuppHv_GetBackupIncrementPartList(
                CStubMan::m_pMan, info, block.size(), &parts, &stored.action),
            JRV_OK);
  // The machine's current state, never a snapshot, with the state of the
  // machine the archive names.
  EXPECT_EQ(stored.Tail(block.size()),
            VD_ArcSuppHv::VD_ArcSuppHv_MakeHvAddData(Id(9), false, 3, host.drivePaths[9]));

  std::strncpy(selector->file.path, plain.c_str(), sizeof selector->file.path - 1);
  EXPECT_EQ(VD_ArcSuppHv::VD_ArcSuppHv_GetBackupIncrementPartList(CStubMan::m_pMan, info,
                                                                  block.size(), &parts, nullptr),
            JRV_E_INVALID_ARCHIVE);
  EXPECT_EQ(VD_ArcSuppHv::VD_ArcSuppHv_GetBackupIncrementPartList(
                CStubMan::m_pMan, info, block.size() - 1, &parts, nullptr),
            JRV_E_PARAM_TOO_SMALL);
}

}  // namespace
}  // namespace vdhv_test
