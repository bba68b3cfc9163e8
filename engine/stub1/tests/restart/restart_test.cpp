// SPDX-License-Identifier: GPL-2.0-or-later
// Restart analysis: an action on a volume that cannot be locked (a mounted
// one) needs a restart; the same action on a free volume does not.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <vector>

#include "engine/base/handles.h"
#include "engine/stub1/records/storedaction.h"
#include "engine/stub1/restart/restartanalysis.h"
#include "engine/stub1/tests/model_fixture.h"
#include "prim/ptrslist.h"

namespace {

// A volume the host holds mounted: every lock check fails.
class MountedPart : public CPartition {
 public:
  MountedPart() : CPartition(OBJ_TYPE_BASIC_VOLUME) {}
  JRV_STATUS CheckLock(uint32_t) override { return 1; }
};

class RestartTest : public vxtest::ModelTest {};

TEST_F(RestartTest, LockedVolumesActionsNeedARestart) {
  CDisk* disk = AddDisk(0);
  CPartition* free = AddPrimary(disk, 0x07, 2048, 4095);
  auto* mounted = static_cast<CPartition*>(
      Make(new MountedPart, disk, 0x83, 4096, 8191, PART_FLAG_PRIMARY | vxtest::kNoSlotBits));
  ASSERT_EQ(disk->AppendPartition(mounted), 0u);

  auto stored = [&](int32_t code, CPartition* part) {
    std::vector<uint8_t> b(2589, 0);
    const uint64_t h = HandleOf(part);
    std::memcpy(b.data() + 4, &h, 8);
    return man_->StoreAction(code, b.data(), static_cast<uint32_t>(b.size()));
  };
  EXPECT_EQ(CRestartAnalysis(*man_).IsRestartNeededAct(stored(183, free), nullptr), 0);
  EXPECT_EQ(CRestartAnalysis(*man_).IsRestartNeeded(nullptr), 0u);
  EXPECT_EQ(CRestartAnalysis(*man_).IsRestartNeededAct(stored(183, mounted), nullptr), 1);
  PtrsList<CBaseObj> locked;
  locked.setNoDelete(true);
  stored(145, mounted);  // the same volume once more: listed once
  EXPECT_EQ(CRestartAnalysis(*man_).IsRestartNeeded(&locked), JRV_E_RESTART_NEEDED);
  ASSERT_EQ(locked.getCount(), 1u);
  EXPECT_EQ(locked.begin().get(), mounted);
  // A short copy names no object and needs nothing.
  uint8_t small[6] = {};
  EXPECT_EQ(CRestartAnalysis(*man_).IsRestartNeededAct(man_->StoreAction(183, small, sizeof small),
                                                       nullptr),
            0);
}

// The lock check of an action's two objects: the first that cannot be
// locked sets the answer and joins the list (once per identifier); an
// object whose part is done is not asked, and nothing is asked once the
// answer is set.
TEST_F(RestartTest, TheFirstObjectThatCannotLockIsCollectedOnce) {
  CDisk* disk = AddDisk(0);
  CPartition* free = AddPrimary(disk, 0x07, 2048, 4095);
  auto* mounted = static_cast<CPartition*>(
      Make(new MountedPart, disk, 0x83, 4096, 8191, PART_FLAG_PRIMARY | vxtest::kNoSlotBits));
  ASSERT_EQ(disk->AppendPartition(mounted), 0u);
  auto* other = static_cast<CPartition*>(
      Make(new MountedPart, disk, 0x83, 8192, 12287, PART_FLAG_PRIMARY | vxtest::kNoSlotBits));
  ASSERT_EQ(disk->AppendPartition(other), 0u);

  const struct {
    LockCheckSide source, target;
    int lockedBefore;
    int locked;
    CBaseObj* collected;  // null: the list stays empty
  } cases[] = {
      {{free, false, 2}, {free, false, 2}, 0, 0, nullptr},
      {{mounted}, {other}, 0, 1, mounted},
      {{free, false, 2}, {other}, 0, 1, other},
      {{mounted, true}, {other}, 0, 1, other},
      {{mounted, true}, {other, true}, 0, 0, nullptr},
      {{mounted}, {other}, 1, 1, nullptr},
      {{nullptr}, {mounted}, 0, 1, mounted},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const auto& c = cases[i];
    PtrsList<CBaseObj> list;
    list.setNoDelete(true);
    int locked = c.lockedBefore;
    CRestartAnalysis::CheckObjectsLocked(c.source, c.target, locked, &list);
    EXPECT_EQ(locked, c.locked);
    if (!c.collected) {
      EXPECT_EQ(list.getCount(), 0u);
      continue;
    }
    ASSERT_EQ(list.getCount(), 1u);
    EXPECT_EQ(list.begin().get(), c.collected);
    // Asked again with the object listed: the answer, but no second entry.
    locked = 0;
    CRestartAnalysis::CheckObjectsLocked(c.source, c.target, locked, &list);
    EXPECT_EQ(locked, 1);
    EXPECT_EQ(list.getCount(), 1u);
  }
  int locked = 0;
  CRestartAnalysis::CheckObjectsLocked({mounted}, {}, locked, nullptr);
  EXPECT_EQ(locked, 1) << "without a list";
}

}  // namespace
