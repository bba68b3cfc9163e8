// SPDX-License-Identifier: GPL-2.0-or-later
// The redistribution walk: the boundary between the Mac partition (the
// left one) and its Windows partner moves, the partitions between them
// moved along, one resize or move at a time, the tables rewritten by each
// step. The plain form and the CoreStorage form (whose Mac partition is
// resized as a whole stack) share it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/stub1/model/disk/restartsaver.h"
#include "engine/stub1/redistribute/redistribute.h"
#include "engine/stub1/redistribute/redistributionplan.h"
#include "mirel/errorcodes.h"
#include "prim/ptrslist.h"

class CDisk;
class CPartition;

// What the boundary walk moves, and on which kind of Mac volume.
struct RedistributeWalkOptions {
  bool onlyLeft = false;     // only the left partition changes size; its partner stays
  bool coreStorage = false;  // the left partition is a CoreStorage volume
};

// One walk on one disk; it runs once (Run or Resume).
class CRedistributionWalk {
 public:
  CRedistributionWalk(CDisk& disk, CPartition* left, const RedistributeWalkOptions& options = {});
  CRedistributionWalk(const CRedistributionWalk&) = delete;
  CRedistributionWalk& operator=(const CRedistributionWalk&) = delete;

  // The left partition to `size` sectors (made a whole number of 4 KiB
  // units inside the redistribution limits), its partner taking or giving
  // the difference. No left partition is a bad parameter.
  JRV_STATUS Run(uint64_t size);
  // The walk a crash cut off, carried on from its recorded plan to the
  // same end; the saver holds the standing record.
  JRV_STATUS Resume(CJrvRestartSaver& saver, const RedistributionPlan& plan);

 private:
  JRV_STATUS Walk(uint64_t size);
  JRV_STATUS BuildChain();
  void MakePlan(uint64_t n, uint64_t cur);
  JRV_STATUS BeginRecord(CJrvRestartSaver* saver);
  JRV_STATUS Walked(JRV_STATUS rc);
  JRV_STATUS Ended(uint32_t stopped) const;
  bool WroteToDisk() const;
  JRV_STATUS AfterStep();
  uint64_t Gap(size_t i, uint64_t measured) const;
  JRV_STATUS MirrorAgain();
  JRV_STATUS Fail(JRV_STATUS rc, int line) const;
  JRV_STATUS TestLocks(uint64_t n);
  JRV_STATUS LockTest(CPartition* p, int line);
  JRV_STATUS Shrink(uint64_t n);
  JRV_STATUS Grow(uint64_t n, uint64_t cur);
  JRV_STATUS ShrinkAsPlanned(uint64_t n, const std::vector<ChainPlacement>& plan);
  JRV_STATUS GrowAsPlanned(uint64_t n, const std::vector<ChainPlacement>& plan);
  JRV_STATUS GrowPartnerBack(CPartition* p, const ChainPlacement& to);
  JRV_STATUS ResizeLeft(uint64_t n);
  JRV_STATUS Move(CPartition* p, uint32_t flags, uint64_t start, uint64_t size,
                  bool keepSmallShift = false);
  static JRV_STATUS CheckBreak(JRV_STATUS rc);

  CDisk* const m_disk;
  CPartition* const m_left;
  const bool m_onlyLeft;
  const bool m_cs;
  CPartition* m_partner = nullptr;
  PtrsList<CPartition> m_between;
  std::vector<CPartition*> m_chain;
  // On a real disk: the record that the walk stands in, and its plan.
  CJrvRestartSaver* m_saver = nullptr;
  const RedistributionPlan* m_plan = nullptr;
  RedistributionPlan m_ownPlan{};
  OperationInfo m_record{};
  // The disk's count of writes once the record stood: any write after it
  // is the walk's, whatever its layer (a file system, a table, a record).
  uint64_t m_writesAtRecord = 0;
};
