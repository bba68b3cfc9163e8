// SPDX-License-Identifier: GPL-2.0-or-later
// The GPT disk item: building its children from a layout, writing them
// back as the disk's GPT with the hybrid MBR kept in step, and its control
// codes.
#include <cstring>

#include "compat/omvl/services/omvl_errors.h"
#include "engine/fdisk/drivelayout.h"
#include "engine/fdisk/hybridmbr.h"
#include "engine/fdisk/src/apt/aptmap.h"
#include "engine/fdisk/src/gpt/gptdisk.h"
#include "engine/fdisk/src/gpt/gptitem.h"
#include "engine/fdisk/src/items/itemanswers.h"
#include "engine/fdisk/src/layout/dlbuffer.h"
#include "engine/fdisk/src/layout/dltrace.h"
#include "engine/fdisk/src/layout/dynamicprep.h"
#include "engine/fdisk/src/layout/fdiskextents.h"
#include "engine/fdisk/src/layout/layoututils.h"
#include "engine/fdisk/src/mbr/mbrdisk.h"
#include "engine/fdisk/src/mbr/mbritem.h"

namespace FDISK {

namespace {

// One size range serves every kind of GPT partition.
constexpr TableStyle kGptStyle = {kGptItemUnit, false};

}  // namespace

// The item starts without a layout or an MBR view, and with a zeroed m_gpt the usable range is
// empty. BuildTree must run before the usable range or the children mean anything.
CGptDiskItem::CGptDiskItem(OMVL::CMemoryManager* mm, CItem* parent, CFDiskManager* manager,
                           CDiskRWBlock* disk, uint32_t diskIndex, const DISK_INFORMATION* info)
    : CTableDiskItem(mm, parent, manager, disk, diskIndex, info, kGptStyle),
      m_layout(nullptr),
      m_mbrView(nullptr),
      m_layoutSize(0),
      m_mbrViewSize(0),
      m_retained(0) {
  std::memset(&m_gpt, 0, sizeof m_gpt);
}

// Both buffers are owned by this item and were allocated through m_mm, so they go back to it.
CGptDiskItem::~CGptDiskItem() {
  DlFree(m_mm, m_layout);
  DlFree(m_mm, m_mbrView);
}

// The end is exclusive: the first byte after the usable area.
uint64_t CGptDiskItem::UsableEnd() const {
  return static_cast<uint64_t>(m_gpt.StartingUsableOffset) + m_gpt.UsableLength;
}

// Positions are bytes and are aligned to a sector only, not to a MiB: with 512-byte sectors, 1000
// becomes 512 here and 1024 in AlignTowardsDiskEnd.
uint64_t CGptDiskItem::AlignTowardsDiskStart(uint64_t position) const {
  return RoundDown(position, m_info.BytesPerSector);
}

uint64_t CGptDiskItem::AlignTowardsDiskEnd(uint64_t position) const {
  return RoundUp(position, m_info.BytesPerSector);
}

// Reads the disk each time and replaces what m_layout held. CheckDriveLayout and Rebuild call it
// directly because they need the current table, where EnsureLayout is content with the cached one.
uint32_t CGptDiskItem::ReadLayout() {
  const uint32_t status = GetDriveLayoutExInt(m_disk, m_mm, &m_info, &m_layout, &m_layoutSize);
  if (status) FDISK_UNIT_ERROR(kGptItemUnit, status);
  return status;
}

uint32_t CGptDiskItem::EnsureLayout() { return m_layout ? FDISK_OK : ReadLayout(); }

// The buffer may be replaced, so entry references taken from m_layout before this call must not be
// used after it.
uint32_t CGptDiskItem::EnsureLayoutSize(uint32_t count) {
  return EnsureBuffer(m_mm, &m_layout, &m_layoutSize, DriveLayoutExSize(count), kGptItemUnit);
}

uint32_t CGptDiskItem::ReadMbrView() {
  const uint32_t status = GetDriveLayoutInt(m_disk, m_mm, &m_info, &m_mbrView, &m_mbrViewSize);
  if (status) FDISK_UNIT_ERROR(kGptItemUnit, status);
  return status;
}

// *status is written only on failure; the caller has to preset it and test the returned pointer.
CGptPartItem* CGptDiskItem::AddChild(const PARTITION_INFORMATION_EX* record, uint32_t* status) {
  auto* item = CItem::New<CGptPartItem>(m_mm, this, m_manager);
  if (!item) {
    FDISK_UNIT_ERROR(kGptItemUnit, 2);
    *status = FDISK_E_NO_MEMORY;
    return nullptr;
  }
  item->Init(record);
  return item;
}

// The record keeps a zero type GUID, the value that marks an unused entry in BuildTree. The item
// has no parent yet; BuildTree attaches it with LinkInto, and the caller must handle a null
// result.
CGptPartItem* CGptDiskItem::NewFreeItem(uint64_t start, uint64_t length) {
  PARTITION_INFORMATION_EX record;
  std::memset(&record, 0, sizeof record);
  record.PartitionStyle = PARTITION_STYLE_GPT;
  record.StartingOffset = start;
  record.PartitionLength = length;
  auto* item = CItem::New<CGptPartItem>(m_mm, nullptr, m_manager);
  if (item) item->Init(&record);
  return item;
}

// Turns a layout into child items in disk order, with free items for the gaps. The entries must be
// sorted by start, as Rebuild does beforehand, because the cursor only moves forward.
uint32_t CGptDiskItem::BuildTree(const DRIVE_LAYOUT_INFORMATION_EX* layout) {
  if (!layout || layout->PartitionStyle != PARTITION_STYLE_GPT) {
    FDISK_UNIT_ERROR(kGptItemUnit, OMVL::OMVL_E_BAD_PARAMETER);
    return OMVL::OMVL_E_BAD_PARAMETER;
  }
  // Must come before the loop, since UsableEnd and the starting cursor are taken from m_gpt.
  std::memcpy(&m_gpt, &layout->Gpt, sizeof m_gpt);

  m_retained = 0;
  // A failed MBR read is not fatal: the disk is then treated as not retained and the tree is still
  // built.
  if (ReadMbrView() == FDISK_OK && IsGptRetained(m_mbrView, layout)) {
    m_retained = 1;
    _FDiskTrace("Retained Gpt layout:\n");
    TraceLayout(m_mbrView, m_info.DiskNumber, m_sectorShift);
  } else {
    DlFree(m_mm, m_mbrView);
    m_mbrView = nullptr;
    m_mbrViewSize = 0;
  }

  uint32_t status = FDISK_OK;
  const uint64_t usableEnd = UsableEnd();
  uint64_t cursor = m_gpt.StartingUsableOffset;
  // Every entry gets an item, also one that lies past the usable end: the
  // tree is what gets written back, and an entry left out would be lost.
  for (uint32_t i = 0; i < layout->PartitionCount; ++i) {
    const PARTITION_INFORMATION_EX& e = layout->Entry(i);
    if (e.PartitionStyle != PARTITION_STYLE_GPT || IsGuidZero(e.Gpt.PartitionType)) continue;
    const uint64_t start = e.StartingOffset;
    // Capped at the usable end, so that an entry lying beyond it does not stretch the free block
    // in front of it.
    const uint64_t gapEnd = start < usableEnd ? start : usableEnd;
    // Testing gapEnd > cursor first keeps the unsigned subtraction from wrapping when entries
    // overlap. Between partitions a gap of exactly 1 MiB gets no item; the space at the end of the
    // disk does from 1 MiB on.
    if (gapEnd > cursor && gapEnd - cursor > kMiB) {
      CGptPartItem* gap = NewFreeItem(cursor, gapEnd - cursor);
      if (!gap) {
        FDISK_UNIT_ERROR(kGptItemUnit, 2);
        return FDISK_E_NO_MEMORY;
      }
      gap->LinkInto(this, nullptr);
    }
    PARTITION_INFORMATION_EX record;
    std::memcpy(&record, &e, sizeof record);
    // Only partitions made by this tree have their first sectors cleared.
    record.RewritePartition = 0;
    if (!AddChild(&record, &status)) return status;
    // Entries that overlap never move the cursor back into a partition.
    const uint64_t end = start + static_cast<uint64_t>(e.PartitionLength);
    if (end > cursor) cursor = end;
  }
  // The cursor can already be past the usable end if an entry reaches beyond it, so the comparison
  // has to come before the subtraction.
  if (usableEnd >= cursor && usableEnd - cursor >= kMiB) {
    CGptPartItem* gap = NewFreeItem(cursor, usableEnd - cursor);
    if (!gap) {
      FDISK_UNIT_ERROR(kGptItemUnit, 2);
      return FDISK_E_NO_MEMORY;
    }
    gap->LinkInto(this, nullptr);
  }
  MarkFaultyPartitions();
  // The tree now equals the layout it was built from, so there is nothing to write back.
  SetChanged(false);
  return FDISK_OK;
}

// Compares each partition with all the others, so both members of an overlapping pair are marked.
// The flag is also cleared on sound partitions.
void CGptDiskItem::MarkFaultyPartitions() {
  const uint64_t usableStart = UsableStart();
  const uint64_t usableEnd = UsableEnd();
  for (CItem* c = m_firstChild; c; c = c->GetNext()) {
    auto* p = static_cast<CGptPartItem*>(c);
    if (p->IsFree()) continue;
    bool faulty = p->Length() == 0 || p->Start() < usableStart || p->End() > usableEnd;
    for (CItem* d = m_firstChild; d && !faulty; d = d->GetNext()) {
      auto* q = static_cast<CGptPartItem*>(d);
      if (q == p || q->IsFree()) continue;
      // Ranges are half-open: a partition ending at 4096 and another starting at 4096 do not
      // overlap.
      faulty = p->Start() < q->End() && q->Start() < p->End();
    }
    p->MarkError(faulty);
    if (faulty)
      _FDiskTrace("Partition %u [0x%llx, 0x%llx) overlaps another or leaves the usable area\n",
                  static_cast<uint32_t>(p->Record().PartitionNumber),
                  static_cast<unsigned long long>(p->Start() >> m_sectorShift),
                  static_cast<unsigned long long>(p->End() >> m_sectorShift));
  }
}

// A hybrid disk stops at four partitions, as its MBR has four slots: with three present a fourth
// may be added, with four no more. Otherwise the limit is the 128 entries of the table.
bool CGptDiskItem::CanCreatePartition() const {
  const uint32_t n = PartitionChildren();
  return n < kGptEntries && !(m_retained && n > 3);
}

uint32_t CGptDiskItem::PartitionChildren() const {
  uint32_t n = 0;
  for (CItem* c = m_firstChild; c; c = c->GetNext())
    if (!static_cast<CGptPartItem*>(c)->IsFree()) ++n;
  return n;
}

// Free blocks match too, so a caller looking for a partition has to test IsFree on the result, as
// CheckDriveLayout does.
CGptPartItem* CGptDiskItem::GetPartition2(uint64_t start, uint64_t length) {
  for (CItem* c = m_firstChild; c; c = c->GetNext()) {
    auto* p = static_cast<CGptPartItem*>(c);
    if (p->Start() == start && p->Length() == length) return p;
  }
  return nullptr;
}

// Returns the lowest number not in use: with 1, 2 and 4 taken it gives 3. Free items are ignored,
// and the loop ends because the tree has finitely many partitions.
uint32_t CGptDiskItem::GetFreePartitionNumber() {
  for (uint32_t number = 1;; ++number) {
    bool taken = false;
    for (CItem* c = m_firstChild; c && !taken; c = c->GetNext()) {
      auto* p = static_cast<CGptPartItem*>(c);
      taken = !p->IsFree() && p->Record().PartitionNumber == number;
    }
    if (!taken) return number;
  }
}

// Hands over the cached layout as it stands, without reading it first.
uint32_t CGptDiskItem::GetFdiskExtents(FDISK_EXTENTS* extents, uint32_t size) {
  return DlGetFdiskExtents(nullptr, m_layout, m_sectorShift, m_disk, m_mm, extents,
                           FdiskExtentsCapacity(size));
}

void CGptDiskItem::FillInfo(FDISK_ITEM* info) const {
  info->Type = FDISK_ITEM_GPT_DISK;
  std::memcpy(&info->GptDisk.Disk, &m_info, sizeof m_info);
  std::memcpy(&info->GptDisk.Gpt, &m_gpt, sizeof m_gpt);
  info->GptDisk.Retained = m_retained;
}

// Brings the hybrid MBR in line with the new GPT layout: slots whose partition is gone are
// emptied, partitions without a slot get one, and the result is written only if something changed.
// If no hybrid remains, a plain protective MBR takes its place and m_retained is cleared.
uint32_t CGptDiskItem::UpdateRetainedMbr(const DRIVE_LAYOUT_INFORMATION_EX* layout) {
  if (const uint32_t status = ReadMbrView()) return status;
  // The slot logic below depends on exactly four entries; any other view is left alone and counts
  // as success.
  if (m_mbrViewSize < DriveLayoutSize(4) || m_mbrView->PartitionCount != 4) return FDISK_OK;
  DRIVE_LAYOUT_INFORMATION* view = m_mbrView;
  // Needed because GetPartitionEx takes a non-const layout; this method itself does not write
  // through the pointer.
  auto* layoutRw = const_cast<DRIVE_LAYOUT_INFORMATION_EX*>(layout);
  const uint32_t bps = m_info.BytesPerSector;
  // The 0xEE cover of slot 0 mirrors no partition exactly, yet it is what
  // keeps the disk a hybrid: it stays, and what it covers needs no slot.
  const bool covered = IsProtectiveCover(view->Entry(0), bps);
  const uint64_t coverEnd =
      static_cast<uint64_t>(view->Entry(0).StartingOffset) + view->Entry(0).PartitionLength;
  bool changed = false;
  for (uint32_t i = covered ? 1 : 0; i < 4; ++i) {
    PARTITION_INFORMATION& m = view->Entry(i);
    if (m.PartitionType == 0) continue;
    // Start and length must both match, so a partition that was resized loses its old slot here
    // and can get a new one in the next loop.
    if (GetPartitionEx(layoutRw, m.StartingOffset, m.PartitionLength, m_mm)) continue;
    std::memset(&m, 0, sizeof m);
    m.RewritePartition = 1;
    changed = true;
  }
  for (uint32_t j = 0; j < layout->PartitionCount; ++j) {
    const PARTITION_INFORMATION_EX& p = layout->Entry(j);
    if (IsGuidZero(p.Gpt.PartitionType)) continue;
    if (GetPartition(view, p.StartingOffset, static_cast<uint64_t>(p.PartitionLength), true))
      continue;
    // A partition that ends exactly at coverEnd still counts as covered.
    if (covered && static_cast<uint64_t>(p.StartingOffset) + p.PartitionLength <= coverEnd)
      continue;
    // Looks from slot 0, but an existing cover there has a non-zero type and is therefore not
    // overwritten.
    uint32_t slot = 0;
    while (slot < 4 && view->Entry(slot).PartitionType != 0) ++slot;
    if (slot == 4) break;
    PARTITION_INFORMATION& m = view->Entry(slot);
    std::memset(&m, 0, sizeof m);
    m.StartingOffset = p.StartingOffset;
    m.PartitionLength = p.PartitionLength;
    // The start counted in sectors: 1 MiB at a shift of 9 gives 2048.
    m.HiddenSectors =
        static_cast<uint32_t>(static_cast<uint64_t>(p.StartingOffset) >> m_sectorShift);
    m.PartitionNumber = p.PartitionNumber;
    m.PartitionType = PARTITION_GPT_PROTECTIVE;
    m.RecognizedPartition = 1;
    m.RewritePartition = 1;
    changed = true;
    if (slot == 3) break;
  }
  // Comes after the slots are settled, because the cover has to be fitted to the entries it now
  // stands beside.
  if (FitProtectiveCover(view, bps)) changed = true;
  // Judged on the edited view, and before the early return, so the flag is brought up to date even
  // when nothing needs writing.
  if (!IsGptRetained(view, layout)) m_retained = 0;
  if (!changed) return FDISK_OK;
  if (m_retained) {
    _FDiskTrace("\nUpdate retained mbr...\n");
  } else {
    // All four slots are cleared and flagged for rewriting, so no former hybrid entry survives
    // next to the protective one.
    for (uint32_t i = 0; i < 4; ++i) {
      std::memset(&view->Entry(i), 0, sizeof(PARTITION_INFORMATION));
      view->Entry(i).RewritePartition = 1;
    }
    PARTITION_INFORMATION& m = view->Entry(0);
    m.StartingOffset = m_info.BytesPerSector;
    // The largest sector count a 32-bit MBR field can hold, whatever the disk's size. The ull
    // suffix keeps the product in 64 bits: with 512-byte sectors it is 2199023255040 bytes.
    m.PartitionLength = 0xFFFFFFFFull * m_info.BytesPerSector;
    m.HiddenSectors = 1;
    m.PartitionNumber = 1;
    m.PartitionType = PARTITION_GPT_PROTECTIVE;
    _FDiskTrace("\nRemove retained mbr. Create protective mbr...\n");
  }
  TraceLayout(view, m_info.DiskNumber, m_sectorShift);
  const uint32_t status = SetDriveLayoutInt(m_disk, m_mm, &m_info, view);
  if (status) FDISK_UNIT_ERROR(kGptItemUnit, status);
  return status;
}

// Writes the tree back in a fixed order: the layout is rebuilt from the children, new partitions
// have their first sectors cleared, then the hybrid MBR is updated and last the GPT is set. An
// error from the MBR step returns before the GPT is touched.
uint32_t CGptDiskItem::WriteDriveLayout() {
  DRIVE_LAYOUT_INFORMATION_GPT header;
  // Saved in a local copy because EnsureLayoutSize may replace the buffer and the memset below
  // wipes it. m_gpt serves when no GPT layout is cached.
  std::memcpy(&header,
              m_layout && m_layout->PartitionStyle == PARTITION_STYLE_GPT ? &m_layout->Gpt : &m_gpt,
              sizeof header);
  const uint32_t n = PartitionChildren();
  if (n > kGptEntries) {
    FDISK_UNIT_ERROR(kGptItemUnit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }
  if (const uint32_t status = EnsureLayoutSize(n)) return status;
  // Clears the whole buffer, which can be larger than n entries need, so no old entries remain
  // behind the new ones.
  std::memset(m_layout, 0, m_layoutSize);
  m_layout->PartitionStyle = PARTITION_STYLE_GPT;
  m_layout->PartitionCount = n;
  std::memcpy(&m_layout->Gpt, &header, sizeof header);
  for (uint32_t i = 0; i < n; ++i) {
    m_layout->Entry(i).PartitionStyle = PARTITION_STYLE_GPT;
    m_layout->Entry(i).RewritePartition = 1;
  }
  uint32_t i = 0;
  for (CItem* c = m_firstChild; c; c = c->GetNext()) {
    auto* p = static_cast<CGptPartItem*>(c);
    if (p->IsFree()) continue;
    PARTITION_INFORMATION_EX& e = m_layout->Entry(i++);
    std::memcpy(&e, &p->Record(), sizeof e);
    e.PartitionStyle = PARTITION_STYLE_GPT;
    e.RewritePartition = 1;
    // Only partitions created in this tree carry the flag, as BuildTree resets it on those read
    // from disk; clearing others would destroy their contents. A failure here does not stop the
    // table from being written.
    if (p->Record().RewritePartition) (void)ClearBoot(m_disk, m_mm, p->Start());
  }
  // With more than four partitions the MBR cannot mirror them all and is left to the GPT write.
  if (m_retained && n <= 4) {
    if (const uint32_t status = UpdateRetainedMbr(m_layout)) return status;
  }
  _FDiskTrace("\nSet new drivelayout...\n");
  TraceLayoutEx(m_layout, m_diskIndex, m_sectorShift);
  const uint32_t status = SetDriveLayoutExInt(m_disk, m_mm, &m_info, m_layout);
  if (status) FDISK_UNIT_ERROR(kGptItemUnit, status);
  return status;
}

// Compares disk and tree in both directions: each used entry must have a partition item with the
// same start and length, and each partition item an entry. Types, names and attributes are not
// compared. m_layout is replaced by the fresh table even if the answer is FDISK_E_TABLE_CHANGED.
uint32_t CGptDiskItem::CheckDriveLayout() {
  if (const uint32_t status = ReadLayout()) return status;
  bool match = m_layout->PartitionStyle == PARTITION_STYLE_GPT;
  for (uint32_t i = 0; match && i < m_layout->PartitionCount; ++i) {
    const PARTITION_INFORMATION_EX& e = m_layout->Entry(i);
    if (e.PartitionStyle != PARTITION_STYLE_GPT) {
      match = false;
    } else if (!IsGuidZero(e.Gpt.PartitionType)) {
      // A partition that appeared in a free block must not be taken for
      // free space: writing the tree would drop it.
      CGptPartItem* item = GetPartition2(e.StartingOffset, e.PartitionLength);
      match = item && !item->IsFree();
    }
  }
  // Catches partitions deleted from the disk, which the loop over the entries cannot notice.
  for (CItem* c = m_firstChild; match && c; c = c->GetNext()) {
    auto* p = static_cast<CGptPartItem*>(c);
    if (!p->IsFree()) match = GetPartitionEx(m_layout, p->Start(), p->Length(), m_mm) != nullptr;
  }
  if (match) return FDISK_OK;
  FDISK_UNIT_ERROR(kGptItemUnit, 34);
  return FDISK_E_TABLE_CHANGED;
}

uint32_t CGptDiskItem::Rebuild() {
  if (const uint32_t status = ReadLayout()) return status;
  // BuildTree finds gaps by walking forward, so entries stored out of disk order would hide free
  // space.
  SortLayoutEx(m_layout, m_mm);
  return BuildTree(m_layout);
}

uint32_t CGptDiskItem::StyleIoCtl(uint32_t code, const void* in, uint32_t inSize, void* out,
                                  uint32_t outSize, uint32_t* returned) {
  switch (code) {
    case FDISK_IOCTL_CAN_CONVERT_TO_MBR:
    case FDISK_IOCTL_CAN_CONVERT_TO_APT:
    case FDISK_IOCTL_CAN_CONVERT_TO_DYNAMIC:
      // These answers are fixed and say only that the conversion applies to this style; the disk
      // is not looked at.
      return PutU32(out, outSize, returned, 1);
    case FDISK_IOCTL_CAN_CONVERT_TO_GPT:
    case FDISK_IOCTL_CAN_CONVERT_TO_BASIC:
      return PutU32(out, outSize, returned, 0);
    case FDISK_IOCTL_CONVERT_TO_MBR: {
      // An input table (four entries) is written in place of an empty one.
      const auto* table = static_cast<const DRIVE_LAYOUT_INFORMATION*>(in);
      // The size is tested before PartitionCount is read, so a short buffer is not read past its
      // end.
      if (in && (inSize < DriveLayoutSize(4) || table->PartitionCount != 4))
        return FDISK_E_INVALID_PARAMETER;
      return ConvertDisk(this, FormatMbrBasicDiskInt, m_disk, &m_info, m_diskIndex, kGptItemUnit,
                         in ? table : nullptr);
    }
    case FDISK_IOCTL_CONVERT_TO_APT:
      return ConvertDisk(this, FormatAptBasicDiskInt, m_disk, &m_info, m_diskIndex, kGptItemUnit);
    case FDISK_IOCTL_CONVERT_TO_DYNAMIC: {
      // The table changes style of use: the owner rebuilds the tree.
      const uint32_t status = FormatLdmDiskInt(m_disk, m_mm, &m_info);
      if (status) FDISK_UNIT_ERROR(kGptItemUnit, status);
      // Runs whether or not the formatting succeeded, so the children must not be used after this
      // call.
      ReleaseAll(true, false);
      return status;
    }
    case FDISK_IOCTL_CAN_RETAIN_GPT: {
      if (!in || inSize < sizeof(RETAIN_DISK)) return FDISK_E_INVALID_PARAMETER;
      if (!out || outSize < 4) return FDISK_E_INSUFFICIENT_BUFFER;
      // Uses the cached layout if there is one, so the answer reflects the table as last read or
      // built.
      if (const uint32_t status = EnsureLayout()) return status;
      return PutU32(out, outSize, returned,
                    CanGptBeRetained(m_mm, m_layout, static_cast<const RETAIN_DISK*>(in)) ? 1 : 0);
    }
    case FDISK_IOCTL_RETAIN_GPT: {
      if (!in || inSize < sizeof(RETAIN_DISK)) return FDISK_E_INVALID_PARAMETER;
      if (const uint32_t status = EnsureLayout()) return status;
      const uint32_t status =
          RetainGptDisk(m_disk, m_mm, &m_info, m_layout, static_cast<const RETAIN_DISK*>(in));
      if (status) {
        FDISK_UNIT_ERROR(kGptItemUnit, status);
        return status;
      }
      // Set only once the hybrid MBR is in place. The cached view needs no refresh here, because
      // UpdateRetainedMbr reads the MBR again before it edits it.
      m_retained = 1;
      return FDISK_OK;
    }
    case FDISK_IOCTL_UNRETAIN_GPT: {
      if (const uint32_t status = EnsureLayout()) return status;
      const uint32_t status = UnretainGptDisk(m_disk, m_mm, &m_info, m_layout);
      if (status) {
        FDISK_UNIT_ERROR(kGptItemUnit, status);
        return status;
      }
      // From here on WriteDriveLayout skips the MBR update and CanCreatePartition no longer
      // applies the limit of four.
      m_retained = 0;
      return FDISK_OK;
    }
    default:
      return FDISK_E_INVALID_PARAMETER;
  }
}

}  // namespace FDISK
