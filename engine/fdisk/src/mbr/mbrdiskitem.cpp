// SPDX-License-Identifier: GPL-2.0-or-later
// The MBR disk item: building the tree from the MBR view, checking it,
// writing it back as MBR and extended boot records, and its control codes.
#include <cstring>

#include "compat/omvl/services/omvl_errors.h"
#include "engine/fdisk/drivelayout.h"
#include "engine/fdisk/src/apt/aptmap.h"
#include "engine/fdisk/src/gpt/gptdisk.h"
#include "engine/fdisk/src/items/itemanswers.h"
#include "engine/fdisk/src/layout/dlbuffer.h"
#include "engine/fdisk/src/layout/dltrace.h"
#include "engine/fdisk/src/layout/dynamicprep.h"
#include "engine/fdisk/src/layout/fdiskextents.h"
#include "engine/fdisk/src/layout/layoututils.h"
#include "engine/fdisk/src/mbr/mbrdisk.h"
#include "engine/fdisk/src/mbr/mbritem.h"
#include "engine/fdisk/src/sco/scoitem.h"

namespace FDISK {

// Keeps an MBR disk as a tree: top-level items for the four primary slots and the free gaps
// between them, with logical partitions as children of an extended item. ReadLayout fills m_layout
// from the disk, BuildTree turns that view into items, and WriteDriveLayout turns the items back
// into a view and stores it. The tree and m_layout are separate copies, so edits to the tree reach
// the view only on a write, while CheckDriveLayout reads the disk again and compares the two.
// Alignment in m_trackBytes and m_cylinderBytes steers both the gaps found and the placing of boot
// records. StyleIoCtl answers the control codes on top of this.
PARTITION_INFORMATION* GetPartition(DRIVE_LAYOUT_INFORMATION* layout, uint64_t start,
                                    uint64_t length, bool topLevel) {
  if (!layout) return nullptr;
  const uint32_t count = layout->PartitionCount;
  // Entries 0 to 3 are the primary slots; from 4 on each group of four is one extended boot
  // record. With fewer than four entries the logical search starts past the end and finds nothing.
  const uint32_t from = topLevel ? 0 : 4;
  const uint32_t to = topLevel ? (count < 4 ? count : 4) : count;
  for (uint32_t i = from; i < to; ++i) {
    PARTITION_INFORMATION& e = layout->Entry(i);
    if (e.PartitionType != 0 && e.StartingOffset == start && e.PartitionLength == length) return &e;
  }
  return nullptr;
}

// Finds an entry by number instead of length, for a partition whose length may differ from the one
// the caller knows. Unrecognized entries are passed over, as GetNewPartNum does not count their
// numbers as taken either.
PARTITION_INFORMATION* GetPartition(DRIVE_LAYOUT_INFORMATION* layout, uint64_t start,
                                    uint32_t number, bool topLevel) {
  if (!layout) return nullptr;
  const uint32_t count = layout->PartitionCount;
  const uint32_t from = topLevel ? 0 : 4;
  const uint32_t to = topLevel ? (count < 4 ? count : 4) : count;
  for (uint32_t i = from; i < to; ++i) {
    PARTITION_INFORMATION& e = layout->Entry(i);
    if (e.PartitionType != 0 && e.RecognizedPartition && e.StartingOffset == start &&
        e.PartitionNumber == number)
      return &e;
  }
  return nullptr;
}

namespace {

// The partition items below a top-level item: only an extended partition
// holds them; the children of an SCO partition are its slices.
CItem* PartitionChildren(CItem* top) {
  return static_cast<CMbrPartItem*>(top)->IsExtended() ? top->GetChild() : nullptr;
}

// The MBR size range depends on the kind asked about.
constexpr TableStyle kMbrStyle = {kMbrItemUnit, true};

}  // namespace

// A signature of 0 means none is known yet; WriteDriveLayout then has a new one made.
CMbrDiskItem::CMbrDiskItem(OMVL::CMemoryManager* mm, CItem* parent, CFDiskManager* manager,
                           CDiskRWBlock* disk, uint32_t diskIndex, const DISK_INFORMATION* info)
    : CTableDiskItem(mm, parent, manager, disk, diskIndex, info, kMbrStyle),
      m_layout(nullptr),
      m_layoutSize(0),
      m_signature(0),
      m_faulty(false) {}

// m_layout belongs to this item: the reader and the translator allocate it through m_mm, and it
// has to go back to the same manager.
CMbrDiskItem::~CMbrDiskItem() { DlFree(m_mm, m_layout); }

// Works on whole cylinders of the alignment in force, so SetAlignment changes the result. With 1
// MiB cylinders, 13.5 MiB becomes 14 MiB here and 13 MiB in AlignTowardsDiskStart.
uint64_t CMbrDiskItem::AlignTowardsDiskEnd(uint64_t position) const {
  return RoundUp(position, m_cylinderBytes);
}

uint64_t CMbrDiskItem::AlignTowardsDiskStart(uint64_t position) const {
  return RoundDown(position, m_cylinderBytes);
}

// Needs removable media and at most one top-level item. Free blocks are items too, so one
// partition followed by a free block already gives false.
bool CMbrDiskItem::CanBeSuperFloppy() {
  if (m_info.MediaType != DISK_MEDIA_REMOVABLE) return false;
  return !m_firstChild || !m_firstChild->GetNext();
}

// Returns the lowest number from 1 up that no recognized, non-container entry uses: with 1 and 3
// taken it gives 2. The loop has no bound of its own but ends, because a view of n entries can
// take at most n numbers.
uint32_t CMbrDiskItem::GetNewPartNum(const DRIVE_LAYOUT_INFORMATION* layout) const {
  for (uint32_t number = 1;; ++number) {
    bool taken = false;
    for (uint32_t i = 0; i < layout->PartitionCount && !taken; ++i) {
      const PARTITION_INFORMATION& e = layout->Entry(i);
      taken = e.PartitionType != 0 && !IsContainerPartition(e.PartitionType) &&
              e.RecognizedPartition && e.PartitionNumber == number;
    }
    if (!taken) return number;
  }
}

// Looks at one level only: top-level items, or the children of extended ones. Start and length
// must both match exactly. A free block can match as well, so a caller that wants a partition has
// to test IsFree on the result.
CMbrPartItem* CMbrDiskItem::GetPartition2(uint64_t start, uint64_t length, bool topLevel) {
  for (CItem* top = m_firstChild; top; top = top->GetNext()) {
    if (topLevel) {
      auto* p = static_cast<CMbrPartItem*>(top);
      if (p->Start() == start && p->Length() == length) return p;
      continue;
    }
    for (CItem* c = PartitionChildren(top); c; c = c->GetNext()) {
      auto* p = static_cast<CMbrPartItem*>(c);
      if (p->Start() == start && p->Length() == length) return p;
    }
  }
  return nullptr;
}

// Works from m_layout, the view last read or filled for a write, so changes made only in the tree
// do not show.
uint32_t CMbrDiskItem::GetFdiskExtents(FDISK_EXTENTS* extents, uint32_t size) {
  return DlGetFdiskExtents(m_layout, nullptr, m_sectorShift, m_disk, m_mm, extents,
                           FdiskExtentsCapacity(size));
}

void CMbrDiskItem::FillInfo(FDISK_ITEM* info) const {
  info->Type = FDISK_ITEM_MBR_DISK;
  std::memcpy(&info->MbrDisk.Disk, &m_info, sizeof m_info);
  info->MbrDisk.Signature = m_signature;
}

uint32_t CMbrDiskItem::ReadLayout() {
  const uint32_t status = GetDriveLayoutInt(m_disk, m_mm, &m_info, &m_layout, &m_layoutSize);
  if (status) FDISK_UNIT_ERROR(kMbrItemUnit, status);
  return status;
}

// BuildTree sets m_faulty when the chain of boot records loops, and the refusal lasts until a tree
// is built from a table without such a loop. The word in what completes the traced sentence, for
// example "deleted".
uint32_t CMbrDiskItem::RefuseChange(const CTablePartItem*, const char* what) const {
  if (!m_faulty) return FDISK_OK;
  _FDiskTrace("Disk %u: the partition table is damaged; no partition is %s\n",
              static_cast<uint32_t>(m_info.DiskNumber), what);
  FDISK_UNIT_ERROR(kMbrItemUnit, 1);
  return FDISK_E_INVALID_PARAMETER;
}

uint32_t CMbrDiskItem::EnsureLayoutSize(uint32_t count) {
  return EnsureBuffer(m_mm, &m_layout, &m_layoutSize, DriveLayoutSize(count), kMbrItemUnit);
}

// Sets *status only on failure, when it returns null. The flag is cleared in a local copy, so the
// caller's view stays as it was. If the flag survived, WriteDriveLayout would zero the first three
// sectors of a partition that already holds data.
CMbrPartItem* CMbrDiskItem::AddItem(CItem* parent, const PARTITION_INFORMATION* record,
                                    uint32_t slot, bool topLevel, uint32_t* status) {
  auto* item = CItem::New<CMbrPartItem>(m_mm, parent, m_manager, this);
  if (!item) {
    FDISK_UNIT_ERROR(kMbrItemUnit, 2);
    *status = FDISK_E_NO_MEMORY;
    return nullptr;
  }
  PARTITION_INFORMATION copy;
  std::memcpy(&copy, record, sizeof copy);
  // Only partitions made by this tree have their first sectors cleared.
  copy.RewritePartition = 0;
  item->Init(&copy, slot, topLevel);
  return item;
}

// The zeroed record has type 0, the value an unused table slot has. Slot 0 is only a filler here:
// the code that collects slots skips free items before it looks at them. Failure is a null result
// without an error report, which is left to the caller.
CMbrPartItem* CMbrDiskItem::NewFreeItem(CItem* parent, uint64_t start, uint64_t length,
                                        bool topLevel) {
  PARTITION_INFORMATION record;
  std::memset(&record, 0, sizeof record);
  record.StartingOffset = start;
  record.PartitionLength = length;
  auto* item = CItem::New<CMbrPartItem>(m_mm, parent, m_manager, this);
  if (item) item->Init(&record, 0, topLevel);
  return item;
}

uint32_t CMbrDiskItem::BuildTree(const DRIVE_LAYOUT_INFORMATION_EX* layout) {
  if (!layout) {
    FDISK_UNIT_ERROR(kMbrItemUnit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }
  // The old view is freed and its pointer cleared before translating, so a translation that fails
  // early leaves no stale pointer for the destructor to free again.
  DlFree(m_mm, m_layout);
  m_layout = nullptr;
  m_layoutSize = 0;
  uint32_t status = TranslateDriveLayout(layout, m_mm, &m_layout);
  if (status) {
    FDISK_UNIT_ERROR(kMbrItemUnit, status);
    return status;
  }
  // The size is recorded because EnsureLayoutSize and the reader compare it with what they need
  // before they reuse the buffer.
  m_layoutSize = DriveLayoutSize(m_layout->PartitionCount);
  return BuildTree(m_layout);
}

// Reads layout without taking it over, which lets Rebuild pass m_layout itself. An allocation
// failure returns at once and leaves the items added so far.
uint32_t CMbrDiskItem::BuildTree(const DRIVE_LAYOUT_INFORMATION* layout) {
  if (!layout || !m_disk) {
    FDISK_UNIT_ERROR(kMbrItemUnit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }
  m_signature = layout->Signature;
  m_faulty = ChainLinksBack(layout);
  if (m_faulty)
    _FDiskTrace("Disk %u: the extended boot records link back into their own chain\n",
                static_cast<uint32_t>(m_info.DiskNumber));
  _SLICEDEV_INFO sco[4];
  FindScoRecords(m_disk, m_mm, m_info, sco);

  // Table slots need not be in disk order, but the gap search below does. The slot numbers are
  // sorted instead of the entries, so that each item still knows its slot: starts of 500 MiB in
  // slot 0 and 100 MiB in slot 1 give the order 1, 0.
  const uint32_t primaries = layout->PartitionCount < 4 ? layout->PartitionCount : 4;
  uint32_t order[4];
  uint32_t used = 0;
  for (uint32_t i = 0; i < primaries; ++i)
    if (layout->Entry(i).PartitionType != 0) order[used++] = i;
  for (uint32_t i = 1; i < used; ++i) {  // stable: equal starts keep entry order
    const uint32_t key = order[i];
    uint32_t j = i;
    while (j > 0 &&
           layout->Entry(order[j - 1]).StartingOffset > layout->Entry(key).StartingOffset) {
      order[j] = order[j - 1];
      --j;
    }
    order[j] = key;
  }

  uint32_t status = FDISK_OK;
  uint32_t extended = 0;
  // The cursor marks the end of the space already accounted for. It starts after the first track,
  // which holds sector 0 and is not offered as free.
  uint64_t cursor = m_trackBytes;
  for (uint32_t k = 0; k < used; ++k) {
    const uint32_t index = order[k];
    const PARTITION_INFORMATION& e = layout->Entry(index);
    const uint64_t start = e.StartingOffset;
    // Only a gap larger than one cylinder becomes a free item. With track and cylinder both 1 MiB,
    // a first partition at 2 MiB leaves no item, as 1 + 1 is not below 2, while one at 3 MiB
    // leaves a free block from 1 to 3 MiB.
    if (cursor + m_cylinderBytes < start && !NewFreeItem(this, cursor, start - cursor, true)) {
      FDISK_UNIT_ERROR(kMbrItemUnit, 2);
      return FDISK_E_NO_MEMORY;
    }
    const uint64_t end = AlignTowardsDiskEnd(start + static_cast<uint64_t>(e.PartitionLength));
    // The cursor never moves back. A partition that lies inside an earlier one would otherwise
    // make space in use look free.
    if (end > cursor) cursor = end;
    // FindScoRecords fills one record per primary slot, and a nonzero DivisionOffset selects the
    // SCO item in place of the ordinary one.
    if (index < 4 && sco[index].DivisionOffset != 0) {
      if ((status = AddScoItem(&e, index, sco[index]))) return status;
      continue;
    }
    CMbrPartItem* item = AddItem(this, &e, index, true, &status);
    if (!item) return status;
    if (item->IsExtended()) {
      ++extended;
      // Guards the unsigned subtraction below, which would wrap to a huge count for a view of
      // fewer than four entries. The records of the boot record chain go to the extended item,
      // which builds its own children from them.
      if (layout->PartitionCount >= 4) {
        status = item->BuildTree(&layout->Entry(4), layout->PartitionCount - 4);
        if (status) return status;
      }
    }
  }
  // Several extended partitions are only traced here, and each was given the same chain entries.
  // Such a tree can be shown, but WriteDriveLayout refuses to store it.
  if (extended > 1)
    _FDiskTrace("It seems that you have %lu extended\n", static_cast<unsigned long>(extended));
  if (cursor + m_cylinderBytes < DiskSize() &&
      !NewFreeItem(this, cursor, DiskSize() - cursor, true)) {
    FDISK_UNIT_ERROR(kMbrItemUnit, 2);
    return FDISK_E_NO_MEMORY;
  }
  m_disk->SetBlockSize(m_info.BytesPerSector);
  // A tree just built from a table has nothing to save, so adding its items must not count as a
  // change.
  SetChanged(false);
  return FDISK_OK;
}

// Partitions counts the used primary slots, the extended one included; Logical counts only used
// children of extended items. Three primaries and an extended partition with two logicals give 4,
// 1 and 2. The slices of an SCO partition are not counted.
void CMbrDiskItem::GetBasicLayoutInfo(MBR_LAYOUT_INFO* info) {
  std::memset(info, 0, sizeof *info);
  for (CItem* top = m_firstChild; top; top = top->GetNext()) {
    auto* p = static_cast<CMbrPartItem*>(top);
    if (p->IsFree()) continue;
    ++info->Partitions;
    if (p->IsExtended()) ++info->Extended;
    for (CItem* c = PartitionChildren(top); c; c = c->GetNext())
      if (!static_cast<CMbrPartItem*>(c)->IsFree()) ++info->Logical;
  }
}

// Gives the lowest unused slot, so slots 0 and 2 in use yield 1. Fails when all four are taken,
// and also when the tree is inconsistent: a slot above 3 or two partitions in one slot. *slot is
// left alone on failure.
uint32_t CMbrDiskItem::GetFreePrimarySlot(uint32_t* slot) {
  bool taken[4] = {false, false, false, false};
  for (CItem* top = m_firstChild; top; top = top->GetNext()) {
    auto* p = static_cast<CMbrPartItem*>(top);
    if (p->IsFree()) continue;
    if (p->Slot() > 3 || taken[p->Slot()]) {
      FDISK_UNIT_ERROR(kMbrItemUnit, 1);
      return FDISK_E_INVALID_PARAMETER;
    }
    taken[p->Slot()] = true;
  }
  for (uint32_t s = 0; s < 4; ++s) {
    if (taken[s]) continue;
    *slot = s;
    return FDISK_OK;
  }
  FDISK_UNIT_ERROR(kMbrItemUnit, 1);
  return FDISK_E_INVALID_PARAMETER;
}

// Tests the rules a tree must meet before it is written, without touching the disk: no two free
// blocks in a row, no partition below the lowest start allowed, and children in strictly rising
// order.
uint32_t CMbrDiskItem::CheckTree() {
  // A disk aligned by another geometry than its physical one (1 MiB
  // tracks) may hold partitions placed by either: a partition may start
  // after the first track of either, an extended partition after the
  // first physical cylinder or the first aligned track.
  const DiskGeometry physical = GeometryOf(m_info);
  const bool own = m_trackBytes != physical.trackBytes || m_cylinderBytes != physical.cylinderBytes;
  // The smaller of the two tracks is the limit. With 63-sector physical tracks of 512 bytes and an
  // alignment of 1 MiB, a primary partition may start at 32256 bytes.
  const uint64_t track = physical.trackBytes < m_trackBytes ? physical.trackBytes : m_trackBytes;
  uint64_t cylinder = m_cylinderBytes;
  // For 255 heads the physical cylinder is 8225280 bytes, so under the 1 MiB alignment an extended
  // partition may start at 1 MiB. Without a differing geometry it has to start at a full cylinder
  // or later.
  if (own) cylinder = physical.cylinderBytes < m_trackBytes ? physical.cylinderBytes : m_trackBytes;
  bool previousFree = false;
  for (CItem* top = m_firstChild; top; top = top->GetNext()) {
    auto* p = static_cast<CMbrPartItem*>(top);
    if (p->IsFree() && previousFree) {
      FDISK_UNIT_ERROR(kMbrItemUnit, 1);
      return FDISK_E_INVALID_PARAMETER;
    }
    previousFree = p->IsFree();
    const uint64_t lowest = p->IsExtended() ? cylinder : track;
    if (p->Start() < lowest) {
      FDISK_UNIT_ERROR(kMbrItemUnit, 1);
      return FDISK_E_INVALID_PARAMETER;
    }
    bool childFree = false;
    bool first = true;
    uint64_t lastStart = 0;
    for (CItem* c = PartitionChildren(top); c; c = c->GetNext()) {
      auto* child = static_cast<CMbrPartItem*>(c);
      // The first child has no predecessor, so its start is not compared. Two free children in a
      // row are refused because a gap has to be a single item, and a free child must have no
      // children of its own.
      if ((!first && child->Start() <= lastStart) || (child->IsFree() && childFree) ||
          (child->IsFree() && child->GetChild())) {
        FDISK_UNIT_ERROR(kMbrItemUnit, 1);
        return FDISK_E_INVALID_PARAMETER;
      }
      first = false;
      lastStart = child->Start();
      childFree = child->IsFree();
    }
  }
  return FDISK_OK;
}

// Reads the table again and compares it with the tree in both directions: the first loop finds
// partitions that appeared on disk, the second those that vanished. Only start and length count,
// so a changed type goes unnoticed. m_layout holds the fresh view afterwards, whatever the
// outcome.
uint32_t CMbrDiskItem::CheckDriveLayout() {
  if (const uint32_t status = ReadLayout()) return status;
  bool match = true;
  for (uint32_t i = 0; match && i < m_layout->PartitionCount; ++i) {
    const PARTITION_INFORMATION& e = m_layout->Entry(i);
    if (e.PartitionType == 0) continue;
    const bool top = i < 4;
    // Container entries in the boot records are links to the next record, not partitions, and have
    // no item in the tree.
    if (!top && IsContainerPartition(e.PartitionType)) continue;
    // A partition that appeared in a free block must not be taken for
    // free space: writing the tree would drop it.
    CMbrPartItem* item = GetPartition2(e.StartingOffset, e.PartitionLength, top);
    match = item && !item->IsFree();
  }
  for (CItem* top = m_firstChild; match && top; top = top->GetNext()) {
    auto* p = static_cast<CMbrPartItem*>(top);
    if (!p->IsFree()) match = GetPartition(m_layout, p->Start(), p->Length(), true) != nullptr;
    for (CItem* c = PartitionChildren(top); match && c; c = c->GetNext()) {
      auto* child = static_cast<CMbrPartItem*>(c);
      if (!child->IsFree())
        match = GetPartition(m_layout, child->Start(), child->Length(), false) != nullptr;
    }
  }
  if (match) return FDISK_OK;
  FDISK_UNIT_ERROR(kMbrItemUnit, 34);
  return FDISK_E_TABLE_CHANGED;
}

// Lays out the chain from entry 4 on, one group of four per boot record: the logical partition
// first, the link to the next one second. The view must already be sized and zeroed by
// WriteDriveLayout. *groups is set only on success.
uint32_t CMbrDiskItem::FillExtendedGroups(CMbrPartItem* extended, uint32_t* groups) {
  const uint64_t bps = m_info.BytesPerSector;
  const uint64_t base = extended->Start();
  // A link names the boot record of the next logical partition: one track
  // in front of it, or right after the previous partition when the gap is
  // smaller, so that no boot record lands inside a partition.
  auto link = [&](PARTITION_INFORMATION& e, CMbrPartItem* target, uint64_t floor) -> uint32_t {
    // With 1 MiB tracks, a target at 101 MiB gets its record at 100 MiB. If the previous partition
    // ends at 100.5 MiB, the floor moves the record there; if it ends at 101 MiB, no sector is
    // left and the write is refused.
    uint64_t ebr = target->Start() > m_trackBytes ? target->Start() - m_trackBytes : 0;
    if (ebr < floor) ebr = floor;
    if (ebr >= target->Start()) {
      _FDiskTrace("No room for the boot record of the logical partition at 0x%llx\n",
                  static_cast<unsigned long long>(target->Start() >> m_sectorShift));
      FDISK_UNIT_ERROR(kMbrItemUnit, 1);
      return FDISK_E_INVALID_PARAMETER;
    }
    e.PartitionType = PARTITION_EXTENDED;
    e.StartingOffset = ebr;
    e.PartitionLength = target->End() - ebr;
    // Link offsets count from the start of the extended partition, not from the start of the disk
    // or of the record holding the link.
    e.HiddenSectors = static_cast<uint32_t>((ebr - base) >> m_sectorShift);
    e.RewritePartition = 1;
    return FDISK_OK;
  };
  auto nextLogical = [](CMbrPartItem* from) {
    // Free blocks have no boot record, so a link passes over them to the next used partition.
    CMbrPartItem* n = from ? from->NextSibling() : nullptr;
    while (n && n->IsFree()) n = n->NextSibling();
    return n;
  };

  uint32_t g = 0;
  CMbrPartItem* child = extended->FirstChild();
  // The first boot record sits at the very start of the extended partition. When free space comes
  // first, that record holds no partition, only a link in its first entry, and takes up group 0.
  // The floor is one sector past the start, so the next record cannot overwrite it.
  if (child && child->IsFree()) {
    if (CMbrPartItem* target = nextLogical(child)) {
      if (const uint32_t status = link(m_layout->Entry(4), target, base + bps)) return status;
    }
    g = 1;
    child = child->NextSibling();
  }
  for (; child; child = child->NextSibling()) {
    if (child->IsFree()) continue;
    const uint32_t at = 4 + 4 * g;
    PARTITION_INFORMATION& e = m_layout->Entry(at);
    std::memcpy(&e, &child->Record(), sizeof e);
    // One track in front, as the link to it says.
    e.HiddenSectors = static_cast<uint32_t>(m_trackBytes >> m_sectorShift);
    e.RewritePartition = 1;
    // The flag marks a partition made in this tree, whose first sectors may still hold an older
    // boot sector. A failure to clear them does not stop the write.
    if (child->Record().RewritePartition) (void)ClearBoot(m_disk, m_mm, child->Start());
    if (CMbrPartItem* target = nextLogical(child)) {
      if (const uint32_t status = link(m_layout->Entry(at + 1), target, child->End()))
        return status;
    }
    ++g;
  }
  *groups = g;
  return FDISK_OK;
}

// Checks the tree, fills m_layout from it and stores the result. Every check on the top-level tree
// comes before the table is written, but the starts of new partitions are cleared while the view
// is still being filled.
uint32_t CMbrDiskItem::WriteDriveLayout() {
  if (const uint32_t status = CheckTree()) return status;
  MBR_LAYOUT_INFO info;
  GetBasicLayoutInfo(&info);
  if (info.Extended > 1 || info.Partitions > 4) {
    FDISK_UNIT_ERROR(kMbrItemUnit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }
  // Room for the four primary entries, one group for a boot record that holds only a link, and one
  // group per logical partition. Two logicals need 4 + 4 + 8 = 16 entries.
  const uint32_t capacity = 4 * info.Logical + 8;
  if (const uint32_t status = EnsureLayoutSize(capacity)) return status;
  std::memset(m_layout, 0, m_layoutSize);
  // The writer stores only flagged slots, so empty entries are flagged too; a deleted partition
  // would otherwise stay in the table.
  for (uint32_t i = 0; i < capacity; ++i) m_layout->Entry(i).RewritePartition = 1;

  bool slotTaken[4] = {false, false, false, false};
  CMbrPartItem* extended = nullptr;
  for (CItem* top = m_firstChild; top; top = top->GetNext()) {
    auto* p = static_cast<CMbrPartItem*>(top);
    if (p->IsFree()) continue;
    const uint32_t slot = p->Slot();
    if (slot > 3 || slotTaken[slot]) {
      FDISK_UNIT_ERROR(kMbrItemUnit, 1);
      return FDISK_E_INVALID_PARAMETER;
    }
    slotTaken[slot] = true;
    PARTITION_INFORMATION& e = m_layout->Entry(slot);
    std::memcpy(&e, &p->Record(), sizeof e);
    // Primary partitions count hidden sectors from the start of the disk; logical ones get one
    // track instead.
    e.HiddenSectors = static_cast<uint32_t>(p->Start() >> m_sectorShift);
    e.RewritePartition = 1;
    // The start of an extended partition is not cleared here, as it holds the first boot record of
    // the chain.
    if (p->IsExtended())
      extended = p;
    else if (p->Record().RewritePartition)
      (void)ClearBoot(m_disk, m_mm, p->Start());
  }
  uint32_t groups = 0;
  if (extended) {
    if (const uint32_t status = FillExtendedGroups(extended, &groups)) return status;
  }
  // The capacity was an upper limit. Only the groups really filled are counted, so two logicals
  // without leading free space give 12 entries, not 16.
  m_layout->PartitionCount = 4 + 4 * groups;
  m_layout->Signature = m_signature ? m_signature : GetNewSignature(m_disk);

  // Not forced, so a sector 0 that already has its boot signature keeps its code. It comes before
  // the table, because a sector that cannot be read is made anew as a whole.
  if (const uint32_t status = CreateMbrBootCode(m_disk, m_mm, false)) {
    FDISK_UNIT_ERROR(kMbrItemUnit, status);
    return status;
  }
  _FDiskTrace("\nSet new drivelayout...\n");
  TraceLayout(m_layout, m_info.DiskNumber, m_sectorShift);
  const uint32_t status = SetDriveLayoutInt(m_disk, m_mm, &m_info, m_layout);
  if (status) {
    FDISK_UNIT_ERROR(kMbrItemUnit, status);
    return status;
  }
  // Kept only once the write succeeded, so a failed write does not leave the item with a signature
  // the disk lacks.
  m_signature = m_layout->Signature;
  return FDISK_OK;
}

uint32_t CMbrDiskItem::Rebuild() {
  if (const uint32_t status = ReadLayout()) return status;
  return BuildTree(m_layout);
}

// Takes sectors per track and heads: 63 and 255 with 512-byte sectors give 32256 and 8225280
// bytes, 2048 and 1 give 1 MiB for both. Nothing changes when the input is refused. Items already
// in the tree are not moved; the new values apply to later rounding, checks and builds.
uint32_t CMbrDiskItem::SetAlignment(const void* in, uint32_t inSize) {
  if (!in || inSize < sizeof(FDISK_ALIGNMENT)) return FDISK_E_INVALID_PARAMETER;
  const auto* a = static_cast<const FDISK_ALIGNMENT*>(in);
  const uint64_t track = static_cast<uint64_t>(a->SectorsPerTrack) << m_sectorShift;
  const uint64_t cylinder = track * a->Heads;
  // Both sizes are stored in 32 bits. A track is never larger than its cylinder once the heads are
  // nonzero, so testing the cylinder covers both.
  if (track == 0 || cylinder == 0 || cylinder > 0xFFFFFFFFull) {
    FDISK_UNIT_ERROR(kMbrItemUnit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }
  m_trackBytes = static_cast<uint32_t>(track);
  m_cylinderBytes = static_cast<uint32_t>(cylinder);
  return FDISK_OK;
}

uint32_t CMbrDiskItem::StyleIoCtl(uint32_t code, const void* in, uint32_t inSize, void* out,
                                  uint32_t outSize, uint32_t* returned) {
  switch (code) {
    case FDISK_IOCTL_SET_ALIGNMENT:
      return SetAlignment(in, inSize);
    // The disk already has a basic MBR table, so the answer is 0 and the conversions themselves
    // are refused.
    case FDISK_IOCTL_CAN_CONVERT_TO_MBR:
    case FDISK_IOCTL_CAN_CONVERT_TO_BASIC:
      return PutU32(out, outSize, returned, 0);
    case FDISK_IOCTL_CONVERT_TO_MBR:
    case FDISK_IOCTL_CONVERT_TO_BASIC:
      return FDISK_E_INVALID_PARAMETER;
    case FDISK_IOCTL_CAN_CONVERT_TO_GPT:
    case FDISK_IOCTL_CAN_CONVERT_TO_APT:
    case FDISK_IOCTL_CAN_CONVERT_TO_DYNAMIC: {
      MBR_LAYOUT_INFO info;
      GetBasicLayoutInfo(&info);
      // Answers 1 only for a disk without partitions; an empty extended partition counts as one
      // and gives 0.
      return PutU32(out, outSize, returned, info.Partitions == 0 && info.Logical == 0 ? 1 : 0);
    }
    case FDISK_IOCTL_CONVERT_TO_GPT: {
      if (!in)
        return ConvertDisk(this, FormatGptBasicDiskInt, m_disk, &m_info, m_diskIndex, kMbrItemUnit);
      // An input layout (the partitions the conversion carries across) is
      // written in place of the empty table: the first GPT on the disk
      // already holds every partition, so no moment shows a table without
      // them.
      const auto* entries = static_cast<const DRIVE_LAYOUT_INFORMATION_EX*>(in);
      // The order matters: the fixed part must be present before PartitionCount is read, and the
      // count is limited before a size is computed from it.
      if (inSize < DriveLayoutExSize(0) || entries->PartitionCount > kGptEntries ||
          inSize < DriveLayoutExSize(entries->PartitionCount))
        return FDISK_E_INVALID_PARAMETER;
      if (const uint32_t status = FormatGptDiskWithEntries(m_disk, m_mm, &m_info, entries)) {
        FDISK_UNIT_ERROR(kMbrItemUnit, status);
        return status;
      }
      return ReplaceDiskItem(this, m_disk, m_diskIndex, kMbrItemUnit);
    }
    case FDISK_IOCTL_CONVERT_TO_APT:
      return ConvertDisk(this, FormatAptBasicDiskInt, m_disk, &m_info, m_diskIndex, kMbrItemUnit);
    case FDISK_IOCTL_CONVERT_TO_DYNAMIC: {
      // The table changes style of use: the owner rebuilds the tree.
      const uint32_t status = FormatLdmDiskInt(m_disk, m_mm, &m_info);
      if (status) FDISK_UNIT_ERROR(kMbrItemUnit, status);
      // Runs after a failed format as well, so the old tree does not stay in use either way.
      ReleaseAll(true, false);
      return status;
    }
    default:
      return FDISK_E_NOT_IMPLEMENTED;
  }
}

}  // namespace FDISK
