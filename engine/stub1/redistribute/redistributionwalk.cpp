// SPDX-License-Identifier: GPL-2.0-or-later
// Moving the boundary between the Mac partition and its Windows partner.
//
// Crash invariant: every step is one resize or one move, each of which
// leaves the disk whole on its own (the table entry always holds its file
// system; a move stands in the restart saver's record while its entry is
// out of the table). The steps run in an order in which no partition is
// ever asked to reach over another: when the Mac partition shrinks, it
// shrinks first and the partitions after it follow it down, the partner
// growing back last; when it grows, the partner shrinks and moves up
// first, then what lies between, and the Mac partition grows last. A walk
// that stops half-way therefore leaves free space where a step was not
// done, never two entries over the same sectors. Nothing is undone.
//
// Where everything lands is planned before the first step, by the
// partition-table library's planner, which the limits ask as well and
// whose grid the moves themselves keep: the left partition gets exactly
// the size asked (in whole 4 KiB units), each partition after it starts
// on the disk's grid after the one before it, and the partner keeps its
// end. So every size the limits admit is reached, and no request moves
// the boundary by more or less than asked.
//
// On a real disk the whole walk stands in a restart record from before its
// first step to after its last, with a plan: the gaps between the chain's
// partitions and the partner's end as they were before, and the size asked
// for. A start after a crash finishes the step that was cut off (its own
// record), then walks on from the plan to the same end: every step is
// asked for from the plan and the partitions' present places, so a step
// already done is asked for again as nothing to do. A walk that fails on
// its own leaves the record too, so that the next start carries it to its
// end; only a user's break, or a failure before any write of the walk
// reached the disk, ends the record.
#include "engine/stub1/redistribute/redistributionwalk.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "compat/omvl/services/omvl_errors.h"
#include "engine/api/actblocks_copy.h"
#include "engine/base/errmap.h"
#include "engine/base/globallogs.h"
#include "engine/base/handles.h"
#include "engine/platform/disks/absrw.h"
#include "engine/platform/disks/dprms.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/disk/restartsaver.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/part/redistributionpartner.h"
#include "engine/stub1/model/table/disksectors.h"
#include "engine/stub1/model/table/tablecommit.h"
#include "engine/stub1/move/partitionmove.h"
#include "engine/stub1/move/partitionresize.h"
#include "engine/stub1/redistribute/corestoragestack.h"
#include "engine/stub1/redistribute/redistribute.h"
#include "engine/stub1/redistribute/redistributionlimits.h"
#include "engine/stub1/services/breakcheck.h"
#include "prim/ptrslist.h"

namespace {

constexpr char kWalkSource[] = "disk";

// The size of the free block right after (or before) the partition, else 0.
uint64_t WalkFreeAfter(CPartition* p) {
  CPartition* next = p ? p->GetNextPartition() : nullptr;
  return next && next->IsFreeSpace() ? next->GetSize() : 0;
}
uint64_t WalkFreeBefore(CPartition* p) {
  CPartition* prev = p ? p->GetPrevPartition() : nullptr;
  return prev && prev->IsFreeSpace() ? prev->GetSize() : 0;
}

// The writes handed to the disk so far, by the drive code its own
// transfers use.
uint64_t WalkDiskWrites(CDisk* disk) {
  dprms_ params{};
  disk->GetDiskParams(&params);
  return BIO_DiskWrites(params.driveCode);
}

}  // namespace

CRedistributionWalk::CRedistributionWalk(CDisk& disk, CPartition* left,
                                         const RedistributeWalkOptions& options)
    : m_disk(&disk), m_left(left), m_onlyLeft(options.onlyLeft), m_cs(options.coreStorage) {
  m_between.setNoDelete(true);
}

JRV_STATUS CRedistributionWalk::Run(uint64_t size) {
  if (!m_left) {
    if (m_cs) JrvError(JRV_E_BAD_PARAMETER, kWalkSource, __LINE__);
    return JRV_E_BAD_PARAMETER;
  }
  return Walk(size);
}

uint64_t CRedistributionWalk::Gap(size_t i, uint64_t measured) const {
  return m_plan && i + 1 < m_plan->count ? static_cast<uint32_t>(m_plan->gaps[i]) : measured;
}

JRV_STATUS CRedistributionWalk::Fail(JRV_STATUS rc, int line) const {
  if (rc != JRV_OK && m_cs) JrvError(rc, kWalkSource, line);
  return rc;
}

JRV_STATUS CRedistributionWalk::CheckBreak(JRV_STATUS rc) {
  if (rc == JRV_OK && SyncCheckBreak()) return JRV_E_BROKEN_BY_USER;
  return rc;
}

JRV_STATUS CRedistributionWalk::BuildChain() {
  m_between.setNoDelete(true);
  m_partner = RedistributionPartner(m_left, &m_between);
  if (!m_partner) return JRV_OK;
  m_chain.push_back(m_left);
  for (auto it = m_between.begin(); it.isValid(); it++) m_chain.push_back(it.get());
  m_chain.push_back(m_partner);
  return JRV_OK;
}

void CRedistributionWalk::MakePlan(uint64_t n, uint64_t cur) {
  RedistributionPlan& p = m_ownPlan;
  p = RedistributionPlan{};
  std::memcpy(p.magic, kRedistributionPlanMagic, sizeof p.magic);
  p.direction = n < cur ? kPlanShrink : kPlanGrow;
  p.count = static_cast<uint8_t>(m_chain.size());
  p.leftStart = m_left->GetStart();
  p.leftOldSize = cur;
  p.leftNewSize = n;
  p.partnerStart = m_partner->GetStart();
  p.partnerEnd = m_partner->GetEnd();
  uint32_t slots = 0;
  for (size_t i = 0; i < m_chain.size(); ++i) {
    if (i + 1 < m_chain.size()) p.gaps[i] = static_cast<uint32_t>(WalkFreeAfter(m_chain[i]));
    CPartition* c = m_chain[i];
    if (m_disk->IsRetained() && c->IsRetained() && c->GetSlotNumber() < 4) {
      slots |= (8u | (c->IsBootable() ? 4u : 0u) | c->GetSlotNumber()) << (4 * i);
      p.hybridTypes[i] = c->GetType();
    }
  }
  p.hybridSlots = slots;
  m_plan = &m_ownPlan;
}

// The record goes on the disk before the first step; a disk without room
// for it is not touched.
JRV_STATUS CRedistributionWalk::BeginRecord(CJrvRestartSaver* saver) {
  uint32_t st = saver->Init(m_disk);
  if (st == OMVL::OMVL_E_NO_SPACE) return JRV_E_NO_RESTART_AREA;
  if (st != 0) return MapOMVLError(st);
  // A record already standing is an interrupted operation the next start
  // must finish first.
  if (saver->IsRunning()) return JRV_E_RESTART_PENDING;
  for (CPartition* p : m_chain)
    if (saver->AreaOverlaps(p->GetStart(), p->GetEnd())) return JRV_E_NO_RESTART_AREA;
  m_record = OperationInfo{};
  m_record.kind = OPERATION_REDISTRIBUTE;
  m_record.before = RestartDescriptor(m_left);
  m_record.after = m_record.before;
  m_record.after.lastSector = m_plan->leftStart + m_plan->leftNewSize - 1;
  st = saver->SetOperationInfo(&m_record);
  if (st == 0) st = saver->SetPlan(reinterpret_cast<const uint8_t*>(m_plan), sizeof *m_plan);
  if (st == 0) st = saver->Start();
  if (st != 0) return MapOMVLError(st);
  m_saver = saver;
  m_writesAtRecord = WalkDiskWrites(m_disk);
  return JRV_OK;
}

// Whether a write reached the disk since the record stood, failed ones
// included (a failed transfer may still have changed some sectors). The
// writes of a virtual image go through its own format, which the count
// does not see: such a disk is taken as written.
bool CRedistributionWalk::WroteToDisk() const {
  if (m_disk->IsVHD()) return true;
  return WalkDiskWrites(m_disk) != m_writesAtRecord;
}

// The walk is done and its record went: a write that failed on the way
// (sector 0 put back, the record's area cleared) fails the walk, though
// the partitions stand where they were asked to. A record that stayed
// brings the next start to the same end; an area left unclean is known as
// the record's own by the next one that takes it.
JRV_STATUS CRedistributionWalk::Ended(uint32_t stopped) const {
  if (stopped == 0) return JRV_OK;
  logprintf(
      "CDisk::RedistributePartitions: the partitions of disk %u are in place, but the restart "
      "record could not be taken away (0x%x).\n",
      m_disk->GetDiskNumber(), stopped);
  return MapOMVLError(stopped);
}

// After a step: the record speaks of the walk again (the step's own record
// is done with). Its write and flush failing fail the walk: the record on
// the disk may then still name the step.
JRV_STATUS CRedistributionWalk::AfterStep() {
  if (!m_saver) return JRV_OK;
  const uint32_t st = m_saver->SetOperationInfo(&m_record);
  return st ? MapOMVLError(st) : JRV_OK;
}

// The partitions of the chain that had an entry in the hybrid MBR have it
// again: a crash between the GPT and the hybrid MBR leaves the hybrid
// entry stale, and a model read from such a disk does not know it.
JRV_STATUS CRedistributionWalk::MirrorAgain() {
  if (!m_plan || !m_disk->IsRetained()) return JRV_OK;
  bool any = false;
  for (size_t i = 0; i < m_chain.size() && i < kPlanChainMost; ++i) {
    const uint32_t nibble = (static_cast<uint32_t>(m_plan->hybridSlots) >> (4 * i)) & 0xF;
    if (!(nibble & 8) || m_chain[i]->IsRetained()) continue;
    const uint8_t slot = static_cast<uint8_t>(nibble & 3);
    bool taken = false;
    for (CPartition* p = m_disk->GetFirstNotFreePartition(); p;
         p = m_disk->GetNextNotFreePartition(p))
      if (p->IsRetained() && p->GetSlotNumber() == slot) taken = true;
    if (taken) continue;
    CPartition* c = m_chain[i];
    if (m_plan->hybridTypes[i]) c->SetPartType(m_plan->hybridTypes[i]);
    if (nibble & 4) c->MakeBootable(0);
    c->SetSlotNumber(slot);
    any = true;
  }
  return any ? CTableCommit(*m_disk).Commit() : JRV_OK;
}

// The end of a walk on a real disk: the record goes once the walk is done;
// a failure keeps it for the next start, unless no write reached the disk
// or the user stopped the walk.
JRV_STATUS CRedistributionWalk::Walked(JRV_STATUS rc) {
  if (!m_saver) return rc;
  if (rc == JRV_OK) return Ended(m_saver->Stop());
  // A step that failed may have left its own record (a move cut off
  // half-way, an entry not written back): then the record stays whatever
  // else is true, for the next start to finish that step.
  OperationInfo standing{};
  const bool stepPending =
      m_saver->RecordedOperation(&standing) != 0 || standing.kind != OPERATION_REDISTRIBUTE;
  // A step that failed for any reason may have written before it failed
  // (a file system shrunk, then its entry refused; the GPT written and the
  // hybrid MBR not): the disk is then neither the old layout nor the asked
  // one, and only the record brings the next start to the asked one. What
  // failed does not tell whether it wrote; the disk's count of writes does.
  if (!stepPending && (rc == JRV_E_BROKEN_BY_USER || !WroteToDisk())) {
    m_saver->Stop();
    return rc;
  }
  logprintf(
      "CDisk::RedistributePartitions: stopped at a step (0x%x); the restart record stays, "
      "so that the next start carries the walk to its end.\n",
      rc);
  return rc;
}

JRV_STATUS CRedistributionWalk::Walk(uint64_t size) {
  const bool onlyLeft = m_onlyLeft;
  ACT_FLAGS flags{};
  m_left->GetActionFlags(&flags, 1);
  if (!(static_cast<uint32_t>(flags.word[1]) & (1u << ACT_W1_REDISTRIBUTE)) && !onlyLeft)
    return Fail(JRV_E_NOT_SUPPORTED, __LINE__);
  const uint64_t cur = m_left->GetSize();
  uint64_t minSize = size, maxSize = size;
  JRV_STATUS rc = RedistributionLimits(m_left, &minSize, onlyLeft ? nullptr : &maxSize, nullptr);
  if (rc != JRV_OK) return Fail(rc, __LINE__);
  if (SyncCheckBreak()) return Fail(JRV_E_BROKEN_BY_USER, __LINE__);
  uint64_t n = 0;
  rc = RedistributionSize(size, minSize, maxSize, m_disk->GetSectorSize(), onlyLeft, &n);
  if (rc != JRV_OK) {
    logprintf("CDisk::RedistributePartitions: %llu sectors asked, the limits are %llu..%llu.\n",
              static_cast<unsigned long long>(size), static_cast<unsigned long long>(minSize),
              static_cast<unsigned long long>(maxSize));
    return Fail(rc, __LINE__);
  }

  if (onlyLeft)
    return n == cur
               ? JRV_OK
               : Fail(CPartitionResize(*m_left).Run(
                          n, nullptr, ResizeOptionTestSurface::No, ResizeOptionChangeRegistry::Yes,
                          ResizeOptionOpenProgress::Yes, ResizeOptionHotResize::LiveFirst),
                      __LINE__);

  BuildChain();
  if (!m_partner || n == cur) return JRV_OK;
  rc = TestLocks(n);
  if (rc != JRV_OK) return rc;
  std::unique_ptr<CJrvRestartSaver> saver;
  if (!m_cs && m_disk->IsWriteEnable() && m_disk->IsRestartRecordEnable() &&
      m_chain.size() <= kPlanChainMost) {
    MakePlan(n, cur);
    saver.reset(new (std::nothrow) CJrvRestartSaver);
    if (!saver) return Fail(JRV_E_NO_MEMORY, __LINE__);
    rc = BeginRecord(saver.get());
    if (rc != JRV_OK) {
      logprintf(
          "CDisk::RedistributePartitions: no restart record on disk %u (0x%x); nothing is "
          "changed.\n",
          m_disk->GetDiskNumber(), rc);
      return rc;
    }
  }
  if (m_cs) return Walked(n < cur ? Shrink(n) : Grow(n, cur));
  // The stack resize of a CoreStorage volume places its own companion; a
  // plain partition is placed as planned.
  std::vector<ChainPlacement> plan;
  if (!PlanRedistribution(m_left, std::vector<CPartition*>(m_chain.begin() + 1, m_chain.end()), n,
                          &plan))
    return Walked(JRV_E_OUT_OF_RANGE);
  return Walked(n < cur ? ShrinkAsPlanned(n, plan) : GrowAsPlanned(n, plan));
}

JRV_STATUS CRedistributionWalk::Resume(CJrvRestartSaver& saver, const RedistributionPlan& plan) {
  if (!m_left) return JRV_E_BAD_PARAMETER;
  m_plan = &plan;
  m_saver = &saver;
  if (saver.GetOperationInfo(&m_record) != 0) return JRV_E_INTERNAL;
  m_record.kind = OPERATION_REDISTRIBUTE;
  BuildChain();
  if (!m_partner || m_chain.size() != plan.count || m_partner->GetEnd() > plan.partnerEnd) {
    logprintf(
        "The interrupted redistribution of disk %u does not match the disk's partitions "
        "any more; its record stays.\n",
        m_disk->GetDiskNumber());
    return JRV_E_INCOMPATIBLE_DATA;
  }
  const uint64_t n = plan.leftNewSize;
  JRV_STATUS rc = TestLocks(n);
  if (rc != JRV_OK) return rc;
  logprintf(
      "Continuing the interrupted redistribution of disk %u: the Mac partition to %llu "
      "sectors.\n",
      m_disk->GetDiskNumber(), static_cast<unsigned long long>(n));
  // The walk goes on to the same places the first start planned.
  std::vector<ChainPlacement> placements;
  if (!PlanRedistributionFrom(
          plan, m_left, std::vector<CPartition*>(m_chain.begin() + 1, m_chain.end()), &placements))
    return JRV_E_INCOMPATIBLE_DATA;
  rc =
      plan.direction == kPlanShrink ? ShrinkAsPlanned(n, placements) : GrowAsPlanned(n, placements);
  if (rc != JRV_OK) return rc;
  rc = MirrorAgain();
  return rc == JRV_OK ? CTableCommit(*m_disk).Commit() : rc;
}

JRV_STATUS CRedistributionWalk::LockTest(CPartition* p, int line) {
  JRV_STATUS rc = p->LockToWriteEx();
  if (rc != JRV_OK) {
    JrvError(rc, kWalkSource, line);
    return rc;
  }
  p->UnLockEx();
  return JRV_OK;
}

// Proves that every partition of the walk can be taken for writing; no
// lock is kept.
JRV_STATUS CRedistributionWalk::TestLocks(uint64_t n) {
  const bool live = m_left->IsResizeAvailableByAppleIOCTL(n) ||
                    m_left->IsResizeAvailableByAppleDiskManagment(n) ||
                    m_left->IsResizeAvailableByIOCTL(n) || m_left->IsResizeAvailableByVDS(n);
  JRV_STATUS rc = live ? JRV_OK : LockTest(m_left, __LINE__);
  if (rc == JRV_OK && CDisk::CheckLock(DISKLOCK_WRITE, &m_between) != 0) rc = JRV_E_RESTART_NEEDED;
  if (rc == JRV_OK) rc = LockTest(m_partner, __LINE__);
  if (rc == JRV_OK && SyncCheckBreak()) rc = JRV_E_BROKEN_BY_USER;
  return Fail(rc, __LINE__);
}

JRV_STATUS CRedistributionWalk::ResizeLeft(uint64_t n) {
  if (m_cs) return CCoreStorageStackResize(*m_disk, m_left).Run(n);
  return CPartitionResize(*m_left).Run(
      n, nullptr, ResizeOptionTestSurface::No, ResizeOptionChangeRegistry::Yes,
      ResizeOptionOpenProgress::No, ResizeOptionHotResize::LiveFirst);
}

JRV_STATUS CRedistributionWalk::Move(CPartition* p, uint32_t flags, uint64_t start, uint64_t size,
                                     bool keepSmallShift) {
  _MOVE_PARTITION_INFO move{};
  move.flags = static_cast<uint16_t>(flags);
  move.newStart = start;
  move.newSize = size;
  move.handle = HandleOf(p);
  move.keepSmallShift = keepSmallShift ? 1 : 0;
  const uint64_t from = p->GetStart(), sized = p->GetSize();
  const JRV_STATUS rc = CPartitionMove(*m_disk).Run(
      &move, MoveOptions{.dropSmallShift = true, .correctRegistry = true});
  // The walk without a plan lets a shift smaller than a cylinder go: the
  // partition stays, and the walk's next step places what follows. The move
  // refuses such a start and changes nothing; for the walk that is no error.
  const uint64_t shift = start > from ? start - from : from - start;
  if (rc == JRV_E_OUT_OF_RANGE && !keepSmallShift && shift < m_disk->GetCylinderSize() &&
      p->GetStart() == from && p->GetSize() == sized)
    return JRV_OK;
  return rc;
}

// The left partition shrinks to n first; each partition after it moves
// down to its planned start, and the partner grows back to its end.
JRV_STATUS CRedistributionWalk::ShrinkAsPlanned(uint64_t n,
                                                const std::vector<ChainPlacement>& plan) {
  JRV_STATUS rc = ResizeLeft(n);
  if (rc == JRV_OK) rc = AfterStep();
  rc = CheckBreak(rc);
  for (size_t i = 0; i < plan.size() && rc == JRV_OK; ++i) {
    const ChainPlacement& to = plan[i];
    CPartition* p = to.part;
    if (p->GetStart() != to.start) rc = Move(p, 0, to.start, p->GetSize(), true);
    if (rc == JRV_OK) rc = AfterStep();
    // The partner grows back to its end; asked also when its entry is
    // there already, since a restart may find the entry grown and its file
    // system not (the resize then only grows the file system).
    if (rc == JRV_OK && p == m_partner) rc = GrowPartnerBack(p, to);
    if (rc == JRV_OK) rc = AfterStep();
    rc = CheckBreak(rc);
  }
  return rc;
}

// The partner moved down keeping the size it had before the walk, and
// grows back to its planned size here. A walk cut after the grown entry
// was written but before Windows' records followed it is resumed with the
// entry at its planned size already: the resize then has nothing to
// correct from, so the records are corrected here from the extent the
// partner had before it grew (repeated after a finished correction, this
// finds nothing to change).
JRV_STATUS CRedistributionWalk::GrowPartnerBack(CPartition* p, const ChainPlacement& to) {
  const uint64_t sizeBefore = m_plan && m_plan->partnerEnd >= m_plan->partnerStart
                                  ? m_plan->partnerEnd - m_plan->partnerStart + 1
                                  : p->GetSize();
  const bool grownAlready = p->GetSize() == to.size && sizeBefore != to.size;
  JRV_STATUS rc =
      CPartitionResize(*p).Run(to.size, nullptr, ResizeOptionTestSurface::No,
                               OptionIf<ResizeOptionChangeRegistry>(!grownAlready),
                               ResizeOptionOpenProgress::No, ResizeOptionHotResize::LiveFirst);
  if (rc == JRV_OK && grownAlready && m_disk->IsWriteEnable()) {
    const uint64_t ss = p->GetSectorSize();
    p->Reg_Correct_PartMovRsz(to.start * ss, sizeBefore * ss);
  }
  return rc;
}

// The partner shrinks from its start up to its planned one first, then the
// partitions between move up, last to first, and the left partition grows
// to n into the room they left.
JRV_STATUS CRedistributionWalk::GrowAsPlanned(uint64_t n, const std::vector<ChainPlacement>& plan) {
  JRV_STATUS rc = JRV_OK;
  for (size_t k = plan.size(); k-- > 0 && rc == JRV_OK;) {
    const ChainPlacement& to = plan[k];
    CPartition* p = to.part;
    // A partner a restart finds shrunk already only moves: asked to resize
    // as well, its end would be aligned.
    const bool resize = p == m_partner && p->GetSize() != to.size;
    if (p->GetStart() != to.start)
      rc = Move(p, resize ? uint32_t{MOVE_RESIZE} : 0u, to.start, to.size, true);
    if (rc == JRV_OK) rc = AfterStep();
    rc = CheckBreak(rc);
  }
  if (rc == JRV_OK) {
    rc = ResizeLeft(n);
    if (rc == JRV_OK) rc = AfterStep();
    rc = CheckBreak(rc);
  }
  return rc;
}

// The left partition shrinks first; the others follow it down, each
// keeping the free space that lay before it; the partner grows back to
// where it ended.
JRV_STATUS CRedistributionWalk::Shrink(uint64_t n) {
  const uint64_t partnerEnd =
      m_plan ? static_cast<uint64_t>(m_plan->partnerEnd) : m_partner->GetEnd();
  const uint64_t cylinder = m_disk->GetCylinderSize();
  uint64_t gap = 0;
  JRV_STATUS rc = JRV_OK;
  // What the next element must not reach over: the element before it, or
  // the stack's own Apple Boot partition that the stack resize placed
  // right behind the physical volume.
  CPartition* prev = nullptr;
  for (size_t i = 0; i < m_chain.size() && rc == JRV_OK; ++i) {
    CPartition* p = m_chain[i];
    if (p == m_left) {
      CPartition* follower = i + 1 < m_chain.size() ? m_chain[i + 1] : nullptr;
      gap = Gap(0, m_cs && follower && follower->IsAppleBoot() ? WalkFreeAfter(follower)
                                                               : WalkFreeAfter(p));
      rc = Fail(ResizeLeft(n), __LINE__);
      if (rc == JRV_OK) rc = AfterStep();
      prev = p;
      if (rc == JRV_OK && m_cs) {
        CPartition* companion = m_disk->GetNextPartition(p);
        if (companion && companion->IsAppleBoot() && companion != follower) prev = companion;
      }
    } else {
      uint64_t candidate = prev->GetEnd() + gap + 1;
      const uint64_t aligned = p->CorrectNewStart(candidate, 0);
      if (static_cast<int64_t>(aligned - (prev->GetEnd() + 1)) < static_cast<int64_t>(gap))
        candidate += cylinder;
      gap = Gap(i, WalkFreeAfter(p));
      rc = Fail(Move(p, 0, candidate, p->GetSize()), __LINE__);
      if (rc == JRV_OK) rc = AfterStep();
      prev = p;
    }
    rc = Fail(CheckBreak(rc), __LINE__);
  }
  if (rc == JRV_OK && partnerEnd >= m_partner->GetStart()) {
    rc = Fail(CPartitionResize(*m_partner)
                  .Run(partnerEnd - m_partner->GetStart() + 1, nullptr, ResizeOptionTestSurface::No,
                       ResizeOptionChangeRegistry::Yes, ResizeOptionOpenProgress::No,
                       ResizeOptionHotResize::LiveFirst),
              __LINE__);
    if (rc == JRV_OK) rc = AfterStep();
    rc = Fail(CheckBreak(rc), __LINE__);
  }
  return rc;
}

// The partner shrinks from its start and moves up, then the partitions
// between it and the left one, and the left partition grows last into the
// room they left.
JRV_STATUS CRedistributionWalk::Grow(uint64_t n, uint64_t cur) {
  const uint64_t cylinder = m_disk->GetCylinderSize();
  uint64_t gap = 0;
  JRV_STATUS rc = JRV_OK;
  for (size_t k = m_chain.size(); k-- > 0 && rc == JRV_OK;) {
    CPartition* p = m_chain[k];
    CPartition* next = k + 1 < m_chain.size() ? m_chain[k + 1] : nullptr;
    if (p == m_partner) {
      gap = Gap(k - 1, WalkFreeBefore(p));
      const uint64_t d = n - cur;
      // From the plan the partner's target is where the walk put it, also
      // when it is there already (then the move asks for nothing).
      const uint64_t start = m_plan ? static_cast<uint64_t>(m_plan->partnerStart) : p->GetStart();
      const uint64_t end = m_plan ? static_cast<uint64_t>(m_plan->partnerEnd) : p->GetEnd();
      if (d >= end - start + 1) {
        rc = JRV_E_NO_FREE_SPACE;
      } else {
        // A partner a restart already shrank only moves: asked to resize
        // as well, its end would be aligned.
        const uint64_t size = end - start + 1 - d;
        rc = Move(p, size != p->GetSize() ? uint32_t{MOVE_RESIZE} : 0u, start + d, size);
      }
      if (rc == JRV_OK) rc = AfterStep();
      if (rc != JRV_OK && m_cs) {
        // The partner's failure is told as it is, unless the user stopped.
        if (SyncCheckBreak()) return Fail(JRV_E_BROKEN_BY_USER, __LINE__);
        return rc;
      }
    } else if (p != m_left) {
      // The start that leaves exactly gap free sectors behind it; the
      // alignment below only ever lowers it.
      uint64_t candidate = next->GetStart() - gap - p->GetSize();
      const uint64_t aligned = p->CorrectNewStart(candidate, 0);
      if (static_cast<int64_t>(next->GetStart() - (aligned + p->GetSize() - 1)) <
          static_cast<int64_t>(gap))
        candidate -= cylinder;
      gap = Gap(k - 1, WalkFreeBefore(p));
      rc = Fail(Move(p, 0, candidate, p->GetSize()), __LINE__);
      if (rc == JRV_OK) rc = AfterStep();
    } else if (m_cs) {
      rc = Fail(CCoreStorageStackResize(*m_disk, p).Run(0), __LINE__);
    } else {
      uint64_t t = next->GetStart() - p->GetStart() - gap;
      const uint64_t end = p->CorrectNewEnd(p->GetStart() + t, 0);
      if (static_cast<int64_t>(next->GetStart() - end) < static_cast<int64_t>(gap)) t -= cylinder;
      rc = CPartitionResize(*p).Run(t, nullptr, ResizeOptionTestSurface::No,
                                    ResizeOptionChangeRegistry::Yes, ResizeOptionOpenProgress::No,
                                    ResizeOptionHotResize::LiveFirst);
      if (rc == JRV_OK) rc = AfterStep();
    }
    rc = Fail(CheckBreak(rc), __LINE__);
  }
  return rc;
}

JRV_STATUS ContinueRedistribution(CDisk* disk, CJrvRestartSaver* saver,
                                  const RedistributionPlan& plan) {
  if (!disk || !saver || !IsRedistributionPlan(plan)) return JRV_E_BAD_PARAMETER;
  CPartition* left = disk->GetPartByStart(plan.leftStart);
  if (!left || left->IsFreeSpace()) {
    logprintf(
        "The interrupted redistribution of disk %u finds no Mac partition at sector %llu; "
        "its record stays.\n",
        disk->GetDiskNumber(), static_cast<unsigned long long>(plan.leftStart));
    return JRV_E_INCOMPATIBLE_DATA;
  }
  CRedistributionWalk walk(*disk, left);
  return walk.Resume(*saver, plan);
}

// InstallNewOs (of the model) makes the room for Windows by the walk's
// only-left resize.
JRV_STATUS CDisk::RedistributePartitions(CPartition* left, unsigned long long newSize,
                                         int onlyLeft) {
  return CRedistributionWalk(*this, left, RedistributeWalkOptions{.onlyLeft = onlyLeft != 0})
      .Run(newSize);
}
