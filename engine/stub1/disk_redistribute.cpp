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
#include <cstdint>
#include <vector>

#include "engine/api/actblocks_copy.h"
#include "engine/base/globallogs.h"
#include "engine/base/handles.h"
#include "engine/stub1/disk.h"
#include "engine/stub1/part.h"
#include "engine/stub1/redistribute.h"
#include "engine/stub1/stubman.h"
#include "prim/ptrslist.h"

namespace {

constexpr char kSource[] = "disk";

// The size of the free block right after (or before) the partition, else 0.
uint64_t FreeAfter(CPartition* p) {
  CPartition* next = p ? p->GetNextPartition() : nullptr;
  return next && next->IsFreeSpace() ? next->GetSize() : 0;
}
uint64_t FreeBefore(CPartition* p) {
  CPartition* prev = p ? p->GetPrevPartition() : nullptr;
  return prev && prev->IsFreeSpace() ? prev->GetSize() : 0;
}

class Walk {
 public:
  Walk(CDisk* disk, CPartition* left, bool coreStorage)
      : m_disk(disk), m_left(left), m_cs(coreStorage) {}

  JRV_STATUS Run(uint64_t size, int onlyLeft);

 private:
  JRV_STATUS Fail(JRV_STATUS rc, int line) {
    if (rc != JRV_OK && m_cs) JrvError(rc, kSource, line);
    return rc;
  }
  JRV_STATUS TestLocks(uint64_t n);
  JRV_STATUS LockTest(CPartition* p, int line);
  JRV_STATUS Shrink(uint64_t n);
  JRV_STATUS Grow(uint64_t n, uint64_t cur);
  JRV_STATUS ResizeLeft(uint64_t n);
  JRV_STATUS Move(CPartition* p, uint32_t flags, uint64_t start, uint64_t size);
  JRV_STATUS CheckBreak(JRV_STATUS rc) {
    if (rc == JRV_OK && SyncCheckBreak()) return JRV_E_BROKEN_BY_USER;
    return rc;
  }

  CDisk* m_disk;
  CPartition* m_left;
  bool m_cs;
  CPartition* m_partner = nullptr;
  PtrsList<CPartition> m_between;
  std::vector<CPartition*> m_chain;
};

JRV_STATUS Walk::Run(uint64_t size, int onlyLeft) {
  m_between.setNoDelete(true);
  ACT_FLAGS flags{};
  m_left->GetActionFlags(&flags, 1);
  if (!(static_cast<uint32_t>(flags.word[1]) & (1u << ACT_W1_REDISTRIBUTE)) && !onlyLeft)
    return Fail(JRV_E_NOT_SUPPORTED, __LINE__);
  const uint64_t cur = m_left->GetSize();
  uint64_t minSize = size, maxSize = size;
  JRV_STATUS rc = m_left->GetRedistributeSizes(&minSize, onlyLeft ? nullptr : &maxSize, nullptr);
  if (rc != JRV_OK) return Fail(rc, __LINE__);
  if (SyncCheckBreak()) return Fail(JRV_E_BROKEN_BY_USER, __LINE__);
  uint64_t n = 0;
  rc = RedistributionSize(size, minSize, maxSize, m_disk->GetSectorSize(), onlyLeft != 0, &n);
  if (rc != JRV_OK) {
    logprintf("CDisk::RedistributePartitions: %llu sectors asked, the limits are %llu..%llu.\n",
              static_cast<unsigned long long>(size), static_cast<unsigned long long>(minSize),
              static_cast<unsigned long long>(maxSize));
    return Fail(rc, __LINE__);
  }

  if (onlyLeft) return n == cur ? JRV_OK : Fail(m_left->Resize(n, nullptr, 0, 1, 1, 1), __LINE__);

  m_partner = m_left->GetRedistributePart(&m_between);
  if (!m_partner || n == cur) return JRV_OK;
  rc = TestLocks(n);
  if (rc != JRV_OK) return rc;
  m_chain.push_back(m_left);
  for (auto it = m_between.begin(); it.isValid(); it++) m_chain.push_back(it.get());
  m_chain.push_back(m_partner);
  return n < cur ? Shrink(n) : Grow(n, cur);
}

JRV_STATUS Walk::LockTest(CPartition* p, int line) {
  JRV_STATUS rc = p->LockToWriteEx();
  if (rc != JRV_OK) {
    JrvError(rc, kSource, line);
    return rc;
  }
  p->UnLockEx();
  return JRV_OK;
}

// Proves that every partition of the walk can be taken for writing; no
// lock is kept.
JRV_STATUS Walk::TestLocks(uint64_t n) {
  const bool live = m_left->IsResizeAvailableByAppleIOCTL(n) ||
                    m_left->IsResizeAvailableByAppleDiskManagment(n) ||
                    m_left->IsResizeAvailableByIOCTL(n) || m_left->IsResizeAvailableByVDS(n);
  JRV_STATUS rc = live ? JRV_OK : LockTest(m_left, __LINE__);
  if (rc == JRV_OK && CDisk::CheckLock(DISKLOCK_WRITE, &m_between) != 0) rc = JRV_E_RESTART_NEEDED;
  if (rc == JRV_OK) rc = LockTest(m_partner, __LINE__);
  if (rc == JRV_OK && SyncCheckBreak()) rc = JRV_E_BROKEN_BY_USER;
  return Fail(rc, __LINE__);
}

JRV_STATUS Walk::ResizeLeft(uint64_t n) {
  if (m_cs) return m_disk->ResizeCoreStoragePhysicalVolume(m_left, n);
  return m_left->Resize(n, nullptr, 0, 1, 0, 1);
}

JRV_STATUS Walk::Move(CPartition* p, uint32_t flags, uint64_t start, uint64_t size) {
  _MOVE_PARTITION_INFO move{};
  move.flags = static_cast<uint16_t>(flags);
  move.newStart = start;
  move.newSize = size;
  move.handle = HandleOf(p);
  return m_disk->MovePartition(&move, 1, 1, 0);
}

// The left partition shrinks first; the others follow it down, each
// keeping the free space that lay before it; the partner grows back to
// where it ended.
JRV_STATUS Walk::Shrink(uint64_t n) {
  const uint64_t partnerEnd = m_partner->GetEnd();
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
      gap = m_cs && follower && follower->IsAppleBoot() ? FreeAfter(follower) : FreeAfter(p);
      rc = Fail(ResizeLeft(n), __LINE__);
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
      gap = FreeAfter(p);
      rc = Fail(Move(p, 0, candidate, p->GetSize()), __LINE__);
      prev = p;
    }
    rc = Fail(CheckBreak(rc), __LINE__);
  }
  if (rc == JRV_OK && partnerEnd >= m_partner->GetStart()) {
    rc = Fail(m_partner->Resize(partnerEnd - m_partner->GetStart() + 1, nullptr, 0, 1, 0, 1),
              __LINE__);
    rc = Fail(CheckBreak(rc), __LINE__);
  }
  return rc;
}

// The partner shrinks from its start and moves up, then the partitions
// between it and the left one, and the left partition grows last into the
// room they left.
JRV_STATUS Walk::Grow(uint64_t n, uint64_t cur) {
  const uint64_t cylinder = m_disk->GetCylinderSize();
  uint64_t gap = 0;
  JRV_STATUS rc = JRV_OK;
  for (size_t k = m_chain.size(); k-- > 0 && rc == JRV_OK;) {
    CPartition* p = m_chain[k];
    CPartition* next = k + 1 < m_chain.size() ? m_chain[k + 1] : nullptr;
    if (p == m_partner) {
      gap = FreeBefore(p);
      const uint64_t d = n - cur;
      if (d >= p->GetSize()) {
        rc = JRV_E_NO_FREE_SPACE;
      } else {
        rc = Move(p, MOVE_RESIZE, p->GetStart() + d, p->GetSize() - d);
      }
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
      gap = FreeBefore(p);
      rc = Fail(Move(p, 0, candidate, p->GetSize()), __LINE__);
    } else if (m_cs) {
      rc = Fail(m_disk->ResizeCoreStoragePhysicalVolume(p, 0), __LINE__);
    } else {
      uint64_t t = next->GetStart() - p->GetStart() - gap;
      const uint64_t end = p->CorrectNewEnd(p->GetStart() + t, 0);
      if (static_cast<int64_t>(next->GetStart() - end) < static_cast<int64_t>(gap)) t -= cylinder;
      rc = p->Resize(t, nullptr, 0, 1, 0, 1);
    }
    rc = Fail(CheckBreak(rc), __LINE__);
  }
  return rc;
}

}  // namespace

JRV_STATUS RedistributionSize(uint64_t requested, uint64_t minSize, uint64_t maxSize,
                              uint32_t sectorSize, bool onlyLeft, uint64_t* out) {
  if (!out) return JRV_E_BAD_PARAMETER;
  // Sectors larger than 4 KiB are whole units themselves.
  uint64_t g = sectorSize ? 4096 / sectorSize : 8;
  if (g == 0) g = 1;
  if (requested < minSize || (!onlyLeft && requested > maxSize)) return JRV_E_OUT_OF_RANGE;
  uint64_t n = (requested + g - 1) / g * g;
  // Rounding up may pass the maximum: the unit below it then, unless that
  // falls under the minimum (the request stays as it is).
  if (!onlyLeft && n > maxSize) n = n - g >= minSize ? n - g : requested;
  *out = n;
  return JRV_OK;
}

JRV_STATUS RedistributeWalk(CDisk* disk, CPartition* left, uint64_t size, int onlyLeft,
                            bool coreStorage) {
  if (!left) {
    if (coreStorage) JrvError(JRV_E_BAD_PARAMETER, kSource, __LINE__);
    return JRV_E_BAD_PARAMETER;
  }
  Walk walk(disk, left, coreStorage);
  return walk.Run(size, onlyLeft);
}

JRV_STATUS CDisk::RedistributePartitions(CPartition* left, unsigned long long newSize,
                                         int onlyLeft) {
  return RedistributeWalk(this, left, newSize, onlyLeft, false);
}
