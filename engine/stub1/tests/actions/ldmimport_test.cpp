// SPDX-License-Identifier: GPL-2.0-or-later
// The import of foreign dynamic-disk groups as a host asks it: every
// listed disk must be a disk of the model, in the step and when it is
// applied, and the import writes nothing to the disks here (b2sum).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/api/actblocks_disk.h"
#include "engine/api/actcodes.h"
#include "engine/stub1/manager/stubentry.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "mirel/errorcodes.h"
#include "testsupport/filedigest.h"

namespace ldmimport_test {

namespace {

constexpr uint32_t kImport = Code(ActCode::importLdmGroups), kApply = Code(ActCode::applyStep);

// The count, then one disk reference per handle.
std::vector<uint8_t> ImportBlock(uint32_t count, const std::vector<uint64_t>& disks) {
  std::vector<uint8_t> b(sizeof(_LDM_IMPORT_INFO) + disks.size() * sizeof(_DISK_REFERENCE), 0);
  reinterpret_cast<_LDM_IMPORT_INFO*>(b.data())->count = count;
  for (size_t i = 0; i < disks.size(); ++i)
    reinterpret_cast<_DISK_REFERENCE*>(b.data() + sizeof(_LDM_IMPORT_INFO))[i].handle = disks[i];
  return b;
}

class LdmImport : public vxstub::EngineTest {
 protected:
  uint32_t Act(uint64_t step, std::vector<uint8_t>& b) {
    return stubAct(step, kImport, b.data(), static_cast<uint32_t>(b.size()));
  }
};

TEST_F(LdmImport, EveryListedDiskMustBeADiskOfTheModel) {
  const std::string one = work_ / "one.img", two = work_ / "two.img";
  ASSERT_EQ(vxstub::MakeLogicalsDisk(one), "");
  ASSERT_EQ(vxstub::MakeLogicalsDisk(two), "");
  const std::string before = vxtest::FileDigest(one) + vxtest::FileDigest(two);
  ASSERT_EQ(Start(one + ":" + two), 0u);

  const uint64_t step = OpenStep();
  const uint64_t a = Disk(0, step), b = Disk(1, step);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  const struct {
    uint32_t count;
    std::vector<uint64_t> disks;
    uint32_t rc;
  } cases[] = {
      {2, {a, 0}, JRV_E_DISK_NOT_VALID},        // the second names nothing
      {3, {a, b}, JRV_E_PARAM_TOO_SMALL},       // more than the block holds
      {1, {0xFFFFFFF0}, JRV_E_DISK_NOT_VALID},  // a handle nobody holds
      {2, {a, b}, JRV_OK},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> block = ImportBlock(c.count, c.disks);
    EXPECT_EQ(Act(step, block), c.rc) << c.count;
  }
  std::vector<uint8_t> shortBlock = ImportBlock(1, {a});
  shortBlock.pop_back();
  EXPECT_EQ(Act(step, shortBlock), JRV_E_PARAM_TOO_SMALL);

  ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
  stubDone();
  EXPECT_EQ(vxtest::FileDigest(one) + vxtest::FileDigest(two), before);
}

}  // namespace

}  // namespace ldmimport_test
