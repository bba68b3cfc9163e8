// SPDX-License-Identifier: GPL-2.0-or-later
// The capacity a new container needs for a set of partitions (action 360)
// and the limits of a container type: which partitions count where, the
// unit of the answer, and the block's length against the handles it
// counts.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/api/actblocks_vdrive.h"
#include "engine/api/actcodes.h"
#include "engine/base/handles.h"
#include "engine/qbfrwb/src/vdcapacity.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/tests/model_fixture.h"
#include "prim/byteorder.h"

namespace vhdcapacity_test {

// A block of the action with `handles` after its fixed part.
std::vector<uint8_t> Block(uint32_t container, uint32_t qvhdSector,
                           const std::vector<uint64_t>& handles) {
  // The block keeps room for one handle even when the list is empty, and the vector's zero fill
  // leaves each field not set below at 0.
  std::vector<uint8_t> block(kVirtualDriveCapacityHead + 8 * std::max<size_t>(handles.size(), 1));
  auto* info = reinterpret_cast<_VIRTUAL_DRIVE_CAPACITY*>(block.data());
  info->info.containerType = container;
  info->info.qvhdSectorSize = qvhdSector;
  info->count = static_cast<uint32_t>(handles.size());
  for (size_t i = 0; i < handles.size(); ++i)
    le::put<uint64_t>(block.data() + kVirtualDriveCapacityHead + 8 * i, handles[i]);
  return block;
}

// Each test starts from one disk with two primaries of 100000 and 50000 sectors and a logical of
// 30000. The sector counts expected further down are sums of these, so a changed size here must be
// changed there too.
class VhdCapacity : public vxtest::ModelTest {
 protected:
  void SetUp() override {
    vxtest::ModelTest::SetUp();
    CDisk* disk = AddDisk(0);
    // The last argument is the inclusive end, hence the -1: 2048 to 102047 is 100000 sectors.
    primary1_ = AddPrimary(disk, 0x07, 2048, 2048 + 100000 - 1);
    primary2_ = AddPrimary(disk, 0x83, 110000, 110000 + 50000 - 1);
    auto* ext = AddExtended(disk, 200000, 400000);
    logical_ = AddLogical(ext, disk, 0x07, 200063, 200063 + 30000 - 1);
  }
  // The length is given apart from the vector, so that a test can claim fewer bytes than the block
  // has.
  JRV_STATUS Run(std::vector<uint8_t>& block, uint32_t length) {
    actdispatch::ActHandler h = actdispatch::FindHandler(360);
    if (!h) return JRV_E_NOT_IMPLEMENTED;
    return h(man_, block.data(), length, nullptr);
  }
  // The answer is written over the start of the request block, the capacity at byte 0 and the
  // extended part at byte 8.
  static uint64_t Out(const std::vector<uint8_t>& block, size_t at) {
    return le::u64(block.data() + at);
  }

  CPartition* primary1_ = nullptr;
  CPartition* primary2_ = nullptr;
  CPartition* logical_ = nullptr;
};

struct Case {
  const char* name;
  uint32_t container;
  uint32_t qvhdSector;
  // Bytes per sector that turn the back end's sector counts into the action's answer.
  uint64_t unit;
};

TEST_F(VhdCapacity, PrimariesAndLogicalsCountApartInTheContainersUnit) {
  const Case cases[] = {
      {"vhd", VD_CONTAINER_VHD, 0, 512},
      {"vmdk", VD_CONTAINER_VMDK, 4096, 512},  // the QVHD field means nothing here
      {"qvhd 4096", VD_CONTAINER_QVHD, 4096, 4096},
      {"qvhd unset", VD_CONTAINER_QVHD, 0, 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empty handles and handles of no partition are skipped.
    auto block = Block(c.container, c.qvhdSector,
                       {HandleOf(primary1_), 0, HandleOf(logical_), HandleOf(primary2_), 0});
    // Fatal on failure, because the bytes read below would otherwise still be the request's.
    ASSERT_EQ(Run(block, static_cast<uint32_t>(block.size())), JRV_OK);
    _VIRTUAL_DRIVE_BASIC_INFO info{};
    info.containerType = c.container;
    info.qvhdSectorSize = c.qvhdSector;
    uint64_t capacity = 0, extended = 0;
    // The first sum takes in the logical: 100000 + 50000 + 30000 = 180000. The second is the
    // logical's 30000 alone, followed by two primaries and one logical.
    ASSERT_EQ(VDRIVE::GetLocalRWBlockCapacity(&info, 180000, 30000, 2, 1, &capacity, &extended),
              0u);
    EXPECT_EQ(Out(block, 0), capacity * c.unit);
    EXPECT_EQ(Out(block, 8), extended * c.unit);
    // A floor that does not rest on the back end's own figure: 180000 * 512 = 92160000 bytes for a
    // VHD.
    EXPECT_GE(Out(block, 0), 180000 * c.unit);
    EXPECT_GE(Out(block, 8), 30000 * c.unit);
  }
}

TEST_F(VhdCapacity, OnlyEmptyHandlesGiveTheBackEndsAnswerForNothing) {
  auto block = Block(VD_CONTAINER_VHD, 0, {0, 0});
  _VIRTUAL_DRIVE_BASIC_INFO info{};
  info.containerType = VD_CONTAINER_VHD;
  uint64_t a = 0, b = 0;
  // The status is taken from the back end, not fixed here; only its agreement with the action
  // matters.
  const uint32_t expect = VDRIVE::GetLocalRWBlockCapacity(&info, 0, 0, 0, 0, &a, &b);
  EXPECT_EQ(Run(block, static_cast<uint32_t>(block.size())), expect);
}

TEST_F(VhdCapacity, TheBlockMustHoldWhatItCounts) {
  auto block = Block(VD_CONTAINER_VHD, 0, {HandleOf(primary1_)});
  // One byte short of the smallest block, which has room for one handle.
  EXPECT_EQ(Run(block, 420), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(actdispatch::FindHandler(360)(man_, nullptr, 421, nullptr), JRV_E_BAD_PARAMETER);
  // Three handles counted, one there.
  le::put<uint32_t>(block.data() + 409, 3);
  EXPECT_EQ(Run(block, static_cast<uint32_t>(block.size())), JRV_E_PARAM_TOO_SMALL);
  // Eight times this count plus the fixed part wraps in 32 bits to a small length, which the block
  // would seem to meet; the refusal shows that the check does not wrap.
  le::put<uint32_t>(block.data() + 409, 0xFFFFFFFF);
  EXPECT_EQ(Run(block, static_cast<uint32_t>(block.size())), JRV_E_PARAM_TOO_SMALL);
}

TEST(VhdLimits, TheBackEndsLimitsOfEachType) {
  for (uint32_t type :
       {VD_CONTAINER_VMDK, VD_CONTAINER_VHD, VD_CONTAINER_VHDX, VD_CONTAINER_QVHD}) {
    uint64_t lo = 0, hi = 0, lo2 = 0, hi2 = 0;
    EXPECT_EQ(CStubMan::GetVHDLimits(type, &lo, &hi),
              VDRIVE::GetLocalRWBlockLimits(type, &lo2, &hi2));
    EXPECT_EQ(lo, lo2);
    EXPECT_EQ(hi, hi2);
    // Both outputs are optional.
    EXPECT_EQ(CStubMan::GetVHDLimits(type, nullptr, nullptr), JRV_OK) << type;
  }
  uint64_t hi = 0;
  EXPECT_EQ(CStubMan::GetVHDLimits(1, nullptr, &hi), JRV_E_BAD_PARAMETER);
}

}  // namespace vhdcapacity_test
