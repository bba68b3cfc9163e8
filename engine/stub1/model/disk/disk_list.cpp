// SPDX-License-Identifier: GPL-2.0-or-later
// CDisk: the partition list: walking it, free blocks and their rebuild.
//
// Invariant after every rebuild: entries ascend by start, every gap that
// can hold one physical cylinder from a cylinder boundary is a free block,
// and every entry that is empty, overlaps its predecessor or passes the
// disk's end is marked as an error (and stays in the list, never used for
// I/O by what refuses error entries).
#include <algorithm>
#include <new>

#include "engine/fdisk/mbrrecord.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/partbas.h"
#include "engine/stub1/model/part/partdyn.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/services/enginesettings.h"

namespace {

// Walks the disk's partition list in several ways and rebuilds the free blocks that fill its gaps.
// Plain walks see the list's own entries, Ex walks put the members of the extended partition in
// place of the container, and NotFree walks pass over free space; a null argument starts a walk
// and a null result ends it. A rebuild deletes the model's own free blocks, runs over the entries
// while it carries the end of the area covered so far, then handles the space past 2^32 sectors
// and relinks the entries. Pointers to the deleted blocks do not survive it.
constexpr uint64_t kListTwoPow32 = 1ull << 32;

bool IsListedExtended(const CPartition* part) {
  return part && part->GetObjType() == OBJ_TYPE_EXTENDED_PARTITION;
}

CExtendedPartition* AsExtended(CPartition* part) {
  return IsListedExtended(part) ? static_cast<CExtendedPartition*>(part) : nullptr;
}

}  // namespace

// Tests with Valid() and not just for null, so callers can take a null result to mean that the
// disk has no usable extended partition.
CExtendedPartition* CDisk::ValidExtended() const {
  return CPartition::Valid(m_extended) ? m_extended : nullptr;
}

// The argument is taken as an entry of the disk's own list without a check, so a member of the
// extended partition must not be passed here; GetNextPartition tells the two apart.
CPartition* CDisk::NextTop(CPartition* after) {
  return after ? CPartition::FromObject(GetNextObj(after)) : GetFirstPartition();
}

CPartition* CDisk::PrevTop(CPartition* before) {
  return before ? CPartition::FromObject(GetPrevObj(before)) : GetLastPartition();
}

CPartition* CDisk::GetFirstPartition() { return CPartition::FromObject(GetHead()); }

CPartition* CDisk::GetLastPartition() { return CPartition::FromObject(GetTail()); }

// A logical partition sits in the extended partition's own list, so the step is handed to that
// object. Such a walk ends with the last member and does not come back to the disk's list, which
// GetNextPartitionEx does.
CPartition* CDisk::GetNextPartition(CPartition* part) {
  if (!part) return GetFirstPartition();
  if (part->IsPrimary()) return CPartition::FromObject(GetNextObj(part));
  CExtendedPartition* ext = ValidExtended();
  return ext ? ext->GetNextPartition(part) : nullptr;
}

CPartition* CDisk::GetPrevPartition(CPartition* part) {
  if (!part) return GetLastPartition();
  if (part->IsPrimary()) return CPartition::FromObject(GetPrevObj(part));
  CExtendedPartition* ext = ValidExtended();
  return ext ? ext->GetPrevPartition(part) : nullptr;
}

CPartition* CDisk::GetNextNotFreePartition(CPartition* part) {
  if (!part) return GetFirstNotFreePartition();
  CPartition* p = GetNextPartition(part);
  while (p && p->IsFreeSpace()) p = GetNextPartition(p);
  return p;
}

CPartition* CDisk::GetPrevNotFreePartition(CPartition* part) {
  if (!part) return GetLastNotFreePartition();
  CPartition* p = GetPrevPartition(part);
  while (p && p->IsFreeSpace()) p = GetPrevPartition(p);
  return p;
}

CPartition* CDisk::GetFirstNotFreePartition() {
  CPartition* p = GetFirstPartition();
  while (p && p->IsFreeSpace()) p = NextTop(p);
  return p;
}

CPartition* CDisk::GetLastNotFreePartition() {
  CPartition* p = GetLastPartition();
  while (p && p->IsFreeSpace()) p = PrevTop(p);
  return p;
}

// An extended partition at the head is replaced by its first member. If it has none, the entry
// after it is taken, so the container itself is not the result.
CPartition* CDisk::GetFirstPartitionEx() {
  CPartition* p = GetFirstPartition();
  if (CExtendedPartition* ext = AsExtended(p)) {
    CPartition* first = ext->GetFirstPartition();
    return first ? first : NextTop(ext);
  }
  return p;
}

CPartition* CDisk::GetLastPartitionEx() {
  CPartition* p = GetLastPartition();
  if (CExtendedPartition* ext = AsExtended(p)) {
    CPartition* last = ext->GetLastPartition();
    return last ? last : PrevTop(ext);
  }
  return p;
}

// The order is the list's, with the members standing where the container is. For primary A, an
// extended partition with L1 and L2, and primary B, the walk gives A, L1, L2, B.
CPartition* CDisk::GetNextPartitionEx(CPartition* part) {
  auto enter = [this](CPartition* top) -> CPartition* {
    if (CExtendedPartition* ext = AsExtended(top)) {
      CPartition* first = ext->GetFirstPartition();
      return first ? first : NextTop(ext);
    }
    return top;
  };
  if (!part) return enter(GetFirstPartition());
  // A caller may hold the container although this walk leaves it out; going forward from it leads
  // to its first member.
  if (CExtendedPartition* ext = AsExtended(part)) {
    CPartition* first = ext->GetFirstPartition();
    return first ? first : NextTop(ext);
  }
  if (part->IsPrimary()) return enter(NextTop(part));
  CExtendedPartition* ext = ValidExtended();
  if (!ext) return nullptr;
  CPartition* next = ext->GetNextPartition(part);
  // After the last member the walk goes on in the disk's list behind the container.
  return next ? next : NextTop(ext);
}

CPartition* CDisk::GetPrevPartitionEx(CPartition* part) {
  auto enter = [this](CPartition* top) -> CPartition* {
    if (CExtendedPartition* ext = AsExtended(top)) {
      CPartition* last = ext->GetLastPartition();
      return last ? last : PrevTop(ext);
    }
    return top;
  };
  if (!part) return enter(GetLastPartition());
  // Backwards the container counts as lying before its members, so the step leaves it and does not
  // enter them. Entering them here would send a caller that came out of the members back in again.
  if (IsListedExtended(part)) return PrevTop(part);
  if (part->IsPrimary()) return enter(PrevTop(part));
  CExtendedPartition* ext = ValidExtended();
  if (!ext) return nullptr;
  CPartition* prev = ext->GetPrevPartition(part);
  return prev ? prev : PrevTop(ext);
}

// A head that is free or extended serves just as the starting point for the forward search. The
// search calls back here only for a null argument, and p is not null at that point, so the two
// methods cannot recurse without end.
CPartition* CDisk::GetFirstNotFreePartitionEx() {
  CPartition* p = GetFirstPartition();
  if (!p) return nullptr;
  if (!p->IsFreeSpace() && !IsListedExtended(p)) return p;
  return GetNextNotFreePartitionEx(p);
}

CPartition* CDisk::GetNextNotFreePartitionEx(CPartition* part) {
  if (!part) return GetFirstNotFreePartitionEx();
  // The first allocated entry from a top-level entry on, descending into
  // the extended partition.
  auto fromTop = [this](CPartition* p) -> CPartition* {
    for (; p; p = NextTop(p)) {
      if (CExtendedPartition* ext = AsExtended(p)) {
        if (CPartition* member = ext->GetFirstNotFreePartition()) return member;
        // An extended partition with no allocated member is passed over like free space.
        continue;
      }
      if (!p->IsFreeSpace()) return p;
    }
    return nullptr;
  };
  if (CExtendedPartition* ext = AsExtended(part)) {
    if (CPartition* member = ext->GetFirstNotFreePartition()) return member;
    return fromTop(NextTop(ext));
  }
  if (part->IsPrimary()) return fromTop(NextTop(part));
  CExtendedPartition* ext = ValidExtended();
  if (!ext) return nullptr;
  // The rest of the members come first; when they hold nothing allocated, the search resumes
  // behind the container.
  if (CPartition* member = ext->GetNextNotFreePartition(part)) return member;
  return fromTop(NextTop(ext));
}

CPartition* CDisk::GetPrevNotFreePartitionEx(CPartition* part) {
  if (!part) return GetLastNotFreePartitionEx();
  auto fromTop = [this](CPartition* p) -> CPartition* {
    for (; p; p = PrevTop(p)) {
      if (CExtendedPartition* ext = AsExtended(p)) {
        if (CPartition* member = ext->GetLastNotFreePartition()) return member;
        continue;
      }
      if (!p->IsFreeSpace()) return p;
    }
    return nullptr;
  };
  if (IsListedExtended(part)) return fromTop(PrevTop(part));
  if (part->IsPrimary()) return fromTop(PrevTop(part));
  CExtendedPartition* ext = ValidExtended();
  if (!ext) return nullptr;
  if (CPartition* member = ext->GetPrevNotFreePartition(part)) return member;
  return fromTop(PrevTop(ext));
}

// Free top-level entries are already skipped by the first call, so a free p further down can only
// be a member of the extended partition. From there the backward search tries the earlier members
// and then the entries before the container.
CPartition* CDisk::GetLastNotFreePartitionEx() {
  CPartition* p = GetLastNotFreePartition();
  if (CExtendedPartition* ext = AsExtended(p)) {
    CPartition* last = ext->GetLastPartition();
    p = last ? last : ext;
    if (p == ext) return GetPrevNotFreePartitionEx(ext);
  }
  if (p && p->IsFreeSpace()) return GetPrevNotFreePartitionEx(p);
  return p;
}

// Bit 0 enters the extended partition and bit 1 skips free space; higher bits are ignored, so 7
// acts like 3. The three overloads below use the same coding, and a walk should keep one value
// from start to end, since the value decides whether it leaves the extended partition again.
CPartition* CDisk::GetFirstPartition(uint32_t flags) {
  switch (flags & 3) {
    case 1:
      return GetFirstPartitionEx();
    case 2:
      return GetFirstNotFreePartition();
    case 3:
      return GetFirstNotFreePartitionEx();
    default:
      return GetFirstPartition();
  }
}

CPartition* CDisk::GetLastPartition(uint32_t flags) {
  switch (flags & 3) {
    case 1:
      return GetLastPartitionEx();
    case 2:
      return GetLastNotFreePartition();
    case 3:
      return GetLastNotFreePartitionEx();
    default:
      return GetLastPartition();
  }
}

CPartition* CDisk::GetNextPartition(CPartition* part, uint32_t flags) {
  switch (flags & 3) {
    case 1:
      return GetNextPartitionEx(part);
    case 2:
      return GetNextNotFreePartition(part);
    case 3:
      return GetNextNotFreePartitionEx(part);
    default:
      return GetNextPartition(part);
  }
}

CPartition* CDisk::GetPrevPartition(CPartition* part, uint32_t flags) {
  switch (flags & 3) {
    case 1:
      return GetPrevPartitionEx(part);
    case 2:
      return GetPrevNotFreePartition(part);
    case 3:
      return GetPrevNotFreePartitionEx(part);
    default:
      return GetPrevPartition(part);
  }
}

void CDisk::SetSizes(uint64_t first, uint64_t last, tag_Partition* params) const {
  SetStartParams(first, params);
  SetEndParams(last, params);
}

// The cylinder of the working grid, head and sector of the physical
// geometry, as the partition-table library counts them.
void CDisk::SetStartParams(uint64_t first, tag_Partition* params) const {
  const FDISK::ChsAddress at = FDISK::BoundaryChsOf(first, GetCylinderSize(),
                                                    {m_physical.heads, m_physical.sectorsPerTrack});
  // The sector field keeps the full 64-bit address, while the cylinder is cut to 16 bits, so large
  // positions must be read from the sector.
  params->firstSector = first;
  params->startCylinder = static_cast<uint16_t>(at.cylinder);
  params->startHead = at.head;
  params->startSector = at.sector;
}

void CDisk::SetEndParams(uint64_t last, tag_Partition* params) const {
  const FDISK::ChsAddress at =
      FDISK::BoundaryChsOf(last, GetCylinderSize(), {m_physical.heads, m_physical.sectorsPerTrack});
  params->lastSector = last;
  params->endCylinder = static_cast<uint16_t>(at.cylinder);
  params->endHead = at.head;
  params->endSector = at.sector;
}

// Both bounds are inclusive. The block is not put in the list here. *out is set before Create
// runs, so after a failure the caller still holds the block and has to delete it; after a failed
// allocation it is null and delete does nothing.
JRV_STATUS CDisk::CreateFreeBlock(uint64_t first, uint64_t last, CPartition** out) {
  tag_Partition t{};
  t.type = 0;
  // A free block takes no slot of the partition table, hence the number that stands for none.
  t.flags = PART_FLAG_FREE | PART_FLAG_PRIMARY | (PART_NO_SLOT << PART_SLOT_SHIFT);
  SetSizes(first, last, &t);
  CPartition* block = nullptr;
  if (IsDynamic())
    block = new (std::nothrow) CDynamicVolume(7);
  else
    block = new (std::nothrow) CBasicVolume;
  if (out) *out = block;
  if (!block) return JRV_E_NO_MEMORY;
  return block->Create(this, &t);
}

// Works on the disk's own list and leaves the members of the extended partition alone. Free space
// marked as created by fdisk stays, since it is not made anew by the rebuild.
void CDisk::DeleteFreeBlocksList() {
  CPartition* p = GetFirstPartition();
  while (p) {
    // Read before the delete, because p cannot be followed afterwards.
    CPartition* next = NextTop(p);
    if (p->IsFreeSpace() && !p->IsFreeSpaceFdiskCreated()) {
      RemoveEntry(p);
      delete p;
    }
    p = next;
  }
}

JRV_STATUS CDisk::CorrectPartitionsList() {
  DeleteFreeBlocksList();
  const uint64_t minimal = GetMinimalPartitionSize();
  const uint64_t diskEnd = GetEnd();
  const t_Layout* layout = EngineSettings::GetLayout();
  const bool overlapEnd = layout && layout->flag(LF_OVERLAP_DISK_END);
  const bool overChs = layout && layout->flag(LF_OPERATE_OVER_CHS);
  // The first sector that may be free behind the covered area. Zero means that nothing is covered
  // yet, and then the usable area decides, or sector 1 on a dynamic MBR disk.
  auto firstFree = [this](uint64_t covered) -> uint64_t {
    if (covered != 0) return covered + 1;
    return IsDynamic() && IsMBR() ? 1 : m_firstUsable;
  };
  // Rounds up to a cylinder start and leaves a sector that already is one unchanged. With
  // cylinders of 16065 sectors counted from 0, 20001 becomes 32130 and 32130 stays.
  auto cylinderFrom = [this](uint64_t s) {
    const uint64_t c = GetCylinderStart(s);
    return c < s ? GetNextCylinderStart(s) : c;
  };
  auto markError = [](CPartition* p) {
    if (!p->IsError()) p->MarkError(1);
  };

  uint64_t covered = 0;  // L: the end of the area already covered
  JRV_STATUS rc = JRV_OK;
  // New blocks go in before p, so the step to the next entry does not visit them.
  for (CPartition* p = GetFirstPartition(); p && rc == JRV_OK; p = NextTop(p)) {
    const uint64_t s = p->GetStart();
    const uint64_t e = p->GetEnd();
    CPartition* q = PrevTop(p);
    if (q) {
      // An entry whose end lies before its start still covers up to its start, so the larger of
      // the two counts.
      const uint64_t qEnd = q->GetEnd() > q->GetStart() ? q->GetEnd() : q->GetStart();
      if (covered < qEnd) covered = qEnd;
    }
    if (s >= e) markError(p);
    // With the layout flag set, an entry may pass the disk's end by up to half of that end: for an
    // end of 1000, 1500 is accepted and 1501 is an error.
    if (e > diskEnd && !(overlapEnd && e - diskEnd <= diskEnd / 2)) markError(p);
    // Touching counts as overlap because both bounds are inclusive: after an area that ends at
    // 999, an entry may start at 1000 at the earliest. The entry and the one before it are both
    // marked, and no block is made between them.
    if (covered != 0 && s <= covered) {
      markError(p);
      if (q) markError(q);
    } else {
      const uint64_t f = firstFree(covered);
      uint64_t g = s ? s - 1 : 0;
      const uint64_t a = cylinderFrom(f);
      // The gap must hold a minimal partition from a cylinder boundary, yet the block then takes
      // the whole gap. With 16065 for both cylinder and minimum, a covered end of 20000 and a
      // start of 60000, the boundary is 32130 and 48194 the last sector needed, so the block is
      // 20001 to 59999. With a start of 48000 there is none.
      if (a + minimal - 1 > g) g = 0;
      // Zeroing g above makes this test fail for a gap that is too small. It also drops a gap of
      // one sector, and an entry at sector 0, where g cannot be less than s.
      if (g > f && g < s) {
        CPartition* block = nullptr;
        rc = CreateFreeBlock(f, g, &block);
        if (rc == JRV_OK) rc = AddBefore(block, p);
        if (rc != JRV_OK) delete block;
      }
    }
    // Kept as a maximum, so a short entry inside a longer one does not pull the covered end back.
    if (covered < e) covered = e;
    if (CExtendedPartition* ext = AsExtended(p); ext && rc == JRV_OK)
      rc = ext->CorrectPartitionsList();
  }

  if (rc == JRV_OK && covered < m_lastUsable) {
    uint64_t u = m_lastUsable;
    const uint64_t f = firstFree(covered);
    const uint64_t a = cylinderFrom(f);
    // On a dynamic disk that is not LVM, a tail too small inside the usable area is tried again up
    // to the disk's end. On an MBR disk over 2 TB it goes no further than the last sector a 32-bit
    // address reaches.
    if (IsDynamic() && !IsLvm() && a + minimal - 1 > u) {
      const uint64_t d = IsMBR() && IsOver2Tb() ? 0xFFFFFFFFull : diskEnd;
      if (d > u && d >= a + minimal - 1) u = d;
    }
    if (a + minimal - 1 > u) u = 0;
    // Unless the layout works regardless of CHS, a block's end that would be rounded up past u is
    // moved back to the end of the previous cylinder.
    if (!overChs && CorrectPartitionEnd(u) > u) u = GetPrevCylinderEnd(u);
    if (u > f && GetCHSSize(false) > f) {
      CPartition* block = nullptr;
      rc = CreateFreeBlock(f, u, &block);
      if (rc == JRV_OK) rc = AddTail(block);
      if (rc != JRV_OK) delete block;
    }
  }
  // Runs after the walk, as it looks at the last allocated entry of the finished list. The
  // relinking comes last so that it also reaches the blocks just added.
  if (rc == JRV_OK) rc = CorrectOver2TbRemainder();
  if (rc == JRV_OK) AllignPrimaryList();
  return rc;
}

// The rebuild offers only gaps that hold a physical cylinder from a
// cylinder boundary, but a plan that keeps a source's places may put a
// partition in a smaller one: a GPT disk's last partition in its last,
// partial cylinder (Windows puts its recovery partition up to the last
// usable sector). Such a partition gets a block over its own sectors,
// merged with the model's blocks it meets. Its sectors must lie in the
// usable area (a GPT's backup table lies after it) and meet no entry, so
// no copy lands on a partition or a table. The next rebuild makes the
// blocks anew.
JRV_STATUS CDisk::FreeBlockForPlacement(uint64_t first, uint64_t last, CPartition** out) {
  *out = nullptr;
  // A block that holds the start serves as it always has, but a top-level
  // one must hold the end too: only where it did not was a copy refused.
  CPartition* at = GetPartByAddress(first);
  // GetPartByAddress answers with the first entry for a sector that lies before it, so the start
  // has to be compared here as well.
  const bool holdsStart =
      at && at->IsFreeSpace() && at->GetStart() <= first && first <= at->GetEnd();
  if (holdsStart && (last <= at->GetEnd() || !at->IsPrimary())) {
    *out = at;
    return JRV_OK;
  }
  // The block built below belongs to the disk's own list, so a place inside the extended partition
  // cannot be served by it.
  if (at && !at->IsPrimary()) return JRV_E_NO_FREE_SPACE;
  if (first > last || first < m_firstUsable || last > m_lastUsable) return JRV_E_NO_FREE_SPACE;

  // The area with the model's blocks it meets; any other entry refuses it.
  auto meets = [first, last](CPartition* p) {
    return p->GetStart() <= last && first <= p->GetEnd();
  };
  auto modelBlock = [](CPartition* p) { return p->IsFreeSpace() && !p->IsFreeSpaceFdiskCreated(); };
  // The area grows to take in whole blocks: a request for 900 to 1000 that meets a block at 800 to
  // 950 gives 800 to 1000.
  uint64_t from = first, to = last;
  // This pass only looks. A refusal, or a failed creation after it, leaves the list as it was.
  for (CPartition* p = GetFirstPartition(); p; p = NextTop(p)) {
    if (!meets(p)) continue;
    if (!modelBlock(p)) return JRV_E_NO_FREE_SPACE;
    from = std::min(from, p->GetStart());
    to = std::max(to, p->GetEnd());
  }

  // One block in their place, before the first entry past the area.
  CPartition* block = nullptr;
  JRV_STATUS rc = CreateFreeBlock(from, to, &block);
  if (rc != JRV_OK) {
    delete block;
    return rc;
  }
  CPartition* after = nullptr;
  // The blocks the new one replaces are deleted, so pointers to them become invalid. The walk
  // stops at the first entry past the area, which relies on the list ascending by start.
  for (CPartition* p = GetFirstPartition(); p && !after;) {
    CPartition* next = NextTop(p);
    if (meets(p)) {
      RemoveEntry(p);
      delete p;
    } else if (p->GetStart() > to) {
      after = p;
    }
    p = next;
  }
  rc = after ? AddBefore(block, after) : AddTail(block);
  if (rc != JRV_OK) {
    delete block;
    // The old blocks are gone by now, so a rebuild fills the gaps again; the caller still gets the
    // first error.
    CorrectPartitionsList();
    return rc;
  }
  AllignPrimaryList();
  *out = block;
  return JRV_OK;
}

// The remainder is held in m_over2Tb and is not an entry of the list. It starts at sector 2^32, or
// right behind the last allocated entry when that one reaches further: an end of 2^32 + 99 gives
// 2^32 + 100. An existing remainder that nothing reaches into is kept.
JRV_STATUS CDisk::CorrectOver2TbRemainder() {
  if (!(IsMBR() && IsOver2Tb())) {
    SetOver2TbRemainderPartition(nullptr);
    return JRV_OK;
  }
  uint64_t r = m_over2Tb ? m_over2Tb->GetStart() : kListTwoPow32;
  CPartition* last = GetLastNotFreePartition();
  if (last && last->GetEnd() >= r) {
    SetOver2TbRemainderPartition(nullptr);
    r = last->GetEnd() + 1;
  }
  if (!m_over2Tb && r <= GetEnd()) {
    CPartition* block = nullptr;
    const JRV_STATUS rc = CreateFreeBlock(r, GetEnd(), &block);
    if (rc != JRV_OK) {
      delete block;
      return rc;
    }
    m_over2Tb = block;
  }
  return JRV_OK;
}

JRV_STATUS CDisk::AllignPrimaryList() {
  JRV_STATUS rc = JRV_OK;
  for (CPartition* p = GetFirstPartition(); p; p = NextTop(p)) {
    p->SetDiskLink(this);
    // The container itself gets no link to an extended partition; the other entries do.
    if (!IsListedExtended(p)) p->SetExtendedPartition(m_extended);
    rc = p->AlignNeighbours();
  }
  return rc;
}

uint8_t CDisk::GetExtendedType(uint64_t start, uint64_t size) const {
  const uint64_t end = start + size;
  const uint64_t c = GetCylinderSize();
  // Here end is the first sector behind the partition. A sum that wraps, an end past 32 bits or a
  // cylinder above 1023, the most a CHS field holds, calls for the LBA type 0x0F. With 16065
  // sectors per cylinder that begins at an end of 16450560. A cylinder size of 0 skips the CHS
  // test and avoids the division.
  if (end < start || end > 0xFFFFFFFFull || (c && end / c > 1023)) return 0x0F;
  return 0x05;
}

// Both areas are inclusive. The members of the extended partition are compared but not the
// container, so an area in its unallocated space is no hit. Free space created by fdisk counts as
// occupied.
bool CDisk::DoesAreaHaveIntersection(uint64_t first, uint64_t last) {
  for (CPartition* p = GetNextPartitionEx(nullptr); p; p = GetNextPartitionEx(p)) {
    if (p->IsFreeSpace() && !p->IsFreeSpaceFdiskCreated()) continue;
    if (p->GetStart() <= last && p->GetEnd() >= first) return true;
  }
  return false;
}

// Rounds down: 512 gives 9, 4096 gives 12 and 1000 gives 9. Both 0 and 1 give 0. As a shift in
// place of a division it is exact for powers of two.
uint8_t CDisk::Log2(uint32_t n) {
  uint8_t k = 0;
  while (n > 1) {
    n >>= 1;
    ++k;
  }
  return k;
}
