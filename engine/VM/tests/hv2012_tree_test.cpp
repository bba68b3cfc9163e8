// SPDX-License-Identifier: GPL-2.0-or-later
// The Hyper-V 2012 device tree: slot numbering and reuse, the node limit,
// counting by type mask, device paths, drive parameters that own their
// path, and the VDEV version table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/VM/src/base/vmstatus.h"
#include "engine/VM/src/hv2012/hypervdevicetree.h"
#include "vmtesthost.h"

namespace {

using namespace VM;
namespace Paths = HyperVDevicesExtracter;

class HvTree : public ::testing::Test {
 protected:
  void SetUp() override {
    root = new (&mem) AbstractSetOfDevices(&log, &mem, nullptr, nullptr, kHvSlotsPerNode);
    ASSERT_NE(root, nullptr);
  }
  void TearDown() override {
    delete root;
    EXPECT_EQ(mem.live, 0) << "deleting the root ends the whole tree";
  }
  static HyperVDeviceCreateParameters Params(HyperVDeviceType type, const char* path = nullptr) {
    HyperVDeviceCreateParameters p;
    p.Type = type;
    if (type == kHvDrive) p.Params = {DriveType::vhd, const_cast<char*>(path)};
    return p;
  }
  IHypervDevicesTreeNode* Add(IHypervDevicesTreeNode* parent, HyperVDeviceType type,
                              uint32_t* slot = nullptr) {
    IHypervDevicesTreeNode* node = nullptr;
    EXPECT_EQ(parent->CreateDevice(Params(type), slot, &node), VM_OK);
    return node;
  }
  static InternalID Path(uint32_t depth, uint32_t a = 0, uint32_t b = 0) {
    InternalID id{};
    const uint32_t words[3] = {depth, a, b};
    std::memcpy(id.bytes, words, sizeof(words));
    return id;
  }

  vmtest::RecordingLog log;
  vmtest::TestMemory mem;
  AbstractSetOfDevices* root = nullptr;
};

TEST_F(HvTree, SlotsGoLowestFreeFirstAndAreReused) {
  EXPECT_EQ(root->GetNumberOfSlots(), 128u);
  EXPECT_EQ(root->GetNumberOfConnectedDevices(-1), 0u);
  uint32_t slots[3] = {};
  IHypervDevicesTreeNode* nodes[3] = {};
  for (int i = 0; i < 3; ++i) nodes[i] = Add(root, kHvEthernet, &slots[i]);
  EXPECT_EQ(slots[0], 0u);
  EXPECT_EQ(slots[1], 1u);
  EXPECT_EQ(slots[2], 2u);
  EXPECT_EQ(root->RemoveDevices(1), VM_OK);
  uint32_t slot = 99;
  IHypervDevicesTreeNode* again = Add(root, kHvIde, &slot);
  EXPECT_EQ(slot, 1u);
  IHypervDevicesTreeNode* found = nullptr;
  EXPECT_EQ(root->GetDevice(1, &found), VM_OK);
  EXPECT_EQ(found, again);
  EXPECT_EQ(root->GetChildSlotIdByPtr(nodes[2], &slot), VM_OK);
  EXPECT_EQ(slot, 2u);
  EXPECT_EQ(root->GetChildSlotIdByPtr(root, &slot), VM_E_NO_SUCH_DEVICE);
  EXPECT_EQ(root->RemoveDevices(7), VM_E_NO_SUCH_DEVICE);
}

TEST_F(HvTree, AFullNodeRefusesAndStaysAsItWas) {
  for (uint32_t i = 0; i < 128; ++i) Add(root, kHvEthernet);
  EXPECT_EQ(root->GetMinimalUnusedSlotId(), 128u);
  IHypervDevicesTreeNode* node = root;
  uint32_t slot = 5;
  EXPECT_EQ(root->CreateDevice(Params(kHvEthernet), &slot, &node), VM_E_INVALID);
  EXPECT_EQ(node, nullptr);
  EXPECT_EQ(root->GetNumberOfConnectedDevices(-1), 128u);
}

TEST_F(HvTree, ChildrenAreCountedByTypeMask) {
  Add(root, kHvIde);
  Add(root, kHvDrive);
  Add(root, kHvEthernet);
  EXPECT_EQ(root->GetNumberOfConnectedDevices(0x12003), 2u);
  EXPECT_EQ(root->GetNumberOfConnectedDevices(0x4000), 1u);
  EXPECT_EQ(root->GetNumberOfConnectedDevices(-1), 3u);
  IHypervDevicesTreeNode* node = root;
  EXPECT_EQ(root->GetDevice(5, &node), VM_E_NO_SUCH_DEVICE);
  EXPECT_EQ(node, nullptr);
}

TEST_F(HvTree, PathsNameNodesTwoLevelsDeep) {
  Add(root, kHvEthernet);
  IHypervDevicesTreeNode* ide = Add(root, kHvIde);
  Add(ide, kHvDrive);
  IHypervDevicesTreeNode* drive = Add(ide, kHvDrive);
  IHypervDevicesTreeNode* tooDeep = Add(drive, kHvDrive);
  ASSERT_NE(tooDeep, nullptr) << "a third level can be made";

  struct Case {
    InternalID path;
    uint32_t rc;
    IHypervDevicesTreeNode* node;
  };
  IHypervDevicesTreeNode* first = nullptr;
  root->GetDevice(0, &first);
  for (const Case& c :
       {Case{Path(0), VM_OK, root}, Case{Path(1, 0), VM_OK, first},
        Case{Path(2, 1, 1), VM_OK, drive}, Case{Path(3, 1, 1), VM_E_INVALID, nullptr},
        Case{Path(1, 9), VM_E_NO_SUCH_DEVICE, nullptr}}) {
    IHypervDevicesTreeNode* node = nullptr;
    EXPECT_EQ(Paths::ExtractDevice(&mem, root, &c.path, &node), c.rc);
    EXPECT_EQ(node, c.node);
  }
  IHypervDevicesTreeNode* node = nullptr;
  EXPECT_EQ(Paths::ExtractDevice(&mem, root, nullptr, &node), VM_OK);
  EXPECT_EQ(node, root) << "no path names the root";

  InternalID id{};
  ASSERT_EQ(Paths::ConstructDeviceId(&mem, root, drive, &id), VM_OK);
  const InternalID expected = Path(2, 1, 1);
  EXPECT_TRUE(Paths::Compare(&mem, &id, &expected));
  EXPECT_EQ(Paths::ConstructDeviceId(&mem, root, tooDeep, &id), VM_E_INVALID);
  AbstractSetOfDevices stranger(&log, &mem, nullptr, nullptr, 4);
  EXPECT_EQ(Paths::ConstructDeviceId(&mem, &stranger, drive, &id), VM_E_INVALID)
      << "a node from another tree";

  InternalID tail = expected;
  tail.bytes[40] = 7;  // past the 12 bytes that count
  EXPECT_TRUE(Paths::Compare(&mem, &expected, &tail));
  EXPECT_TRUE(Paths::Compare(&mem, nullptr, nullptr));
  EXPECT_FALSE(Paths::Compare(&mem, &expected, nullptr));
}

TEST_F(HvTree, ADriveKeepsItsOwnCopyOfThePath) {
  char path[] = "C:/disk.vhd";
  IHypervDevicesTreeNode* node = nullptr;
  ASSERT_EQ(root->CreateDevice(Params(kHvDrive, path), nullptr, &node), VM_OK);
  path[0] = 'X';
  HyperVDeviceFormatInfo info;
  node->GetDeviceManipulationInterface()->GetFormatInfo(info);
  EXPECT_EQ(info.Params.Type, DriveType::vhd);
  EXPECT_STREQ(info.Params.Path, "C:/disk.vhd");

  DriveParams params{};
  EXPECT_EQ(DeepCopy(&mem, params, DriveType::iso, nullptr), VM_OK);
  EXPECT_EQ(params.Type, DriveType::iso);
  EXPECT_EQ(params.Path, nullptr);
  EXPECT_EQ(DeepCopy(&mem, params, DriveType::vfd, "a"), VM_OK);
  EXPECT_EQ(Release(&mem, params), VM_OK);
  EXPECT_EQ(Release(&mem, params), VM_OK) << "twice in a row";
  EXPECT_EQ(Release(nullptr, params), VM_E_INVALID);
}

TEST_F(HvTree, ADrivePathThatCannotBeCopiedMakesNoDrive) {
  mem.failAt = mem.calls + 2;  // the device, then its path
  IHypervDevicesTreeNode* node = root;
  EXPECT_EQ(root->CreateDevice(Params(kHvDrive, "C:/disk.vhd"), nullptr, &node), VM_E_NO_MEMORY);
  EXPECT_EQ(node, nullptr);
  EXPECT_EQ(root->GetNumberOfConnectedDevices(-1), 0u);
}

TEST_F(HvTree, VdevVersionsAreTheSameForEveryConfigurationVersion) {
  int32_t v = 0;
  EXPECT_EQ(GetVdevVersion(1, kHvDrive, v), VM_E_NO_SUCH_DEVICE);
  for (uint32_t config : {1u, 2u, 3u, 77u}) {
    EXPECT_EQ(GetVdevVersion(config, kHvIde, v), VM_OK);
    EXPECT_EQ(v, 1280);
  }
  EXPECT_EQ(FindDeviceDecl(kHvIde), nullptr) << "the IDE controller has no declaration";
  EXPECT_STREQ(FindDeviceDecl(kHvScsi)->name, "Synthetic SCSI Controller");
}

}  // namespace
