// SPDX-License-Identifier: GPL-2.0-or-later
// The layout check of a hybrid disk and its repair; the style change of an
// empty disk.
//
// The check compares the hybrid MBR with the GPT and only reads. The
// repair makes the GPT follow the MBR where an MBR entry has no GPT
// partition at its place: the partitions it cuts into leave the GPT and the
// entry's extent becomes a basic-data partition. Only table entries change;
// no sector of a partition's data is written.
//
// The protective 0xEE entry from sector 1 is no partition: it may cover the
// tables alone (the EFI system partition then has a mirror of its own) or
// the tables and the first partition. One that reaches further, over
// partitions with mirrors of their own, is repaired by cutting it back;
// it never becomes a partition and never takes one away.
#include <cstring>
#include <vector>

#include "compat/omvl/services/omvl_services.h"
#include "engine/api/actblocks_disk.h"
#include "engine/base/errmap.h"
#include "engine/base/globallogs.h"
#include "engine/fdisk/layout.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/part/partinfo.h"
#include "engine/stub1/model/volume/filesystem.h"
#include "prim/ptrslist.h"

namespace {

struct LayoutView {
  FDISK::DRIVE_LAYOUT_INFORMATION* view = nullptr;
  ~LayoutView() {
    if (view) OMVL_GetMemoryManager()->Free(view);
  }
};

// An MBR entry without a GPT partition at its place, and its slot.
struct MissingEntry {
  const FDISK::PARTITION_INFORMATION* entry;
  uint8_t slot;
};

constexpr uint8_t kProtectiveType = 0xEE;

// The 0xEE entry from sector 1 that makes the MBR stand for a GPT disk.
bool IsCover(const FDISK::PARTITION_INFORMATION& e, uint64_t first) {
  return e.PartitionType == kProtectiveType && first == 1;
}

// An MBR entry of the view that mirrors no partition shares a sector with
// p; the entry from sector 1 may stand for the first partition (lead).
bool EntryCutsInto(const FDISK::DRIVE_LAYOUT_INFORMATION* view, uint8_t shift, CPartition* p,
                   const CPartition* lead) {
  const uint32_t entries = view ? static_cast<uint32_t>(view->PartitionCount) : 0;
  for (uint32_t i = 0; i < entries && i < 4; ++i) {
    const FDISK::PARTITION_INFORMATION& e = view->Entry(i);
    if (e.PartitionType == 0) continue;
    const uint64_t s = static_cast<uint64_t>(e.StartingOffset) >> shift;
    const uint64_t end = s + (static_cast<uint64_t>(e.PartitionLength) >> shift);
    const bool mirror = (s == p->GetStart() || (s == 1 && p == lead)) && end == p->GetEnd() + 1;
    if (!mirror && s <= p->GetEnd() && p->GetStart() < end) return true;
  }
  return false;
}

}  // namespace

// The partition with exactly this extent; the first partition also
// matches from sector 1 (the protective entry that covers it).
static CPartition* MatchingPartition(CDisk* disk, uint64_t first, uint64_t last) {
  for (CPartition* p = disk->GetFirstNotFreePartition(); p; p = disk->GetNextNotFreePartition(p)) {
    const bool leading = disk->IsGPT() && !disk->GetPrevPartition(p);
    const uint64_t start = leading ? 1 : p->GetStart();
    if ((start == first || p->GetStart() == first) && p->GetEnd() == last) return p;
  }
  return nullptr;
}

JRV_STATUS CDisk::CheckLayout(int repair) {
  JRV_STATUS st = JRV_OK;
  if (IsGPT() && IsRetained()) {
    LayoutView mbr;
    uint32_t size = 0;
    if (const uint32_t raw = GetDriveLayout(m_diskRW, OMVL_GetMemoryManager(), &mbr.view, &size))
      st = MapOMVLError(raw);
    std::vector<MissingEntry> missing;
    bool coverTooLong = false;
    PtrsList<CPartition> doomed;
    doomed.setNoDelete(true);
    const uint8_t shift = Log2(GetSectorSize());
    const uint32_t entries = mbr.view ? static_cast<uint32_t>(mbr.view->PartitionCount) : 0;
    for (uint32_t i = 0; st == JRV_OK && i < entries && i < 4; ++i) {
      const FDISK::PARTITION_INFORMATION& e = mbr.view->Entry(i);
      if (e.PartitionType == 0) continue;
      const uint64_t offset = e.StartingOffset, length = e.PartitionLength;
      if (length >> shift == 0) continue;
      const uint64_t first = offset >> shift;
      const uint64_t last = (offset + length - 1) >> shift;
      if (MatchingPartition(this, first, last)) continue;
      if (IsCover(e, first)) {
        CPartition* lead = GetFirstNotFreePartition();
        if (!lead || last < lead->GetStart()) continue;  // the tables alone
        logprintf("MBR protective entry reaches over partitions: sectors 1 to 0x%016llX\n",
                  static_cast<unsigned long long>(last));
        coverTooLong = true;
        continue;
      }
      missing.push_back({&e, static_cast<uint8_t>(i)});
      logprintf(
          "MBR entry without GPT partition: start 0x%016llX size 0x%016llX type 0x%02X "
          "boot 0x%02X number %u\n",
          static_cast<unsigned long long>(first), static_cast<unsigned long long>(length >> shift),
          e.PartitionType, e.BootIndicator, static_cast<uint32_t>(e.PartitionNumber));
      const uint64_t end = first + (length >> shift);
      for (CPartition* p = GetFirstNotFreePartition(); p; p = GetNextNotFreePartition(p)) {
        if (p->GetStart() >= end || p->GetEnd() < first) continue;
        if (!doomed.isInList(p)) doomed.addToTail(p);
      }
    }
    if (repair && st == JRV_OK && coverTooLong) st = FitHybridCover();
    if (repair && st == JRV_OK) st = RepairFromMbr(missing.size(), missing.data(), &doomed);
    if (!repair && st == JRV_OK && coverTooLong) st = JRV_E_LAYOUT_ERRORS;
    doomed.clear();
  }
  if (st == JRV_OK && IsWriteEnable()) {
    for (CPartition* p = GetFirstPartitionEx(); p; p = GetNextPartitionEx(p)) {
      if (!p->IsError()) continue;
      st = repair ? JRV_E_LAYOUT_NOT_FIXED : JRV_E_LAYOUT_ERRORS;
      break;
    }
  }
  return st;
}

JRV_STATUS CDisk::RepairFromMbr(size_t count, const void* entries, PtrsList<CPartition>* doomed) {
  const auto* missing = static_cast<const MissingEntry*>(entries);
  if (CheckLock(DISKLOCK_WRITE, doomed)) return JRV_E_RESTART_NEEDED;
  JRV_STATUS st = JRV_OK;
  for (auto it = doomed->begin(); st == JRV_OK && it.isValid(); it++)
    st = DeletePartition(it.get(), DeleteOptions{});
  const uint32_t ss = GetSectorSize();
  for (size_t i = 0; st == JRV_OK && i < count; ++i) {
    const FDISK::PARTITION_INFORMATION& e = *missing[i].entry;
    const uint64_t offset = e.StartingOffset, length = e.PartitionLength;
    tag_Partition t{};
    t.type = e.PartitionType;
    t.flags =
        static_cast<uint8_t>(PART_FLAG_PRIMARY | ((e.BootIndicator & 1) ? PART_FLAG_BOOTABLE : 0) |
                             (missing[i].slot << PART_SLOT_SHIFT));
    SetSizes(offset / ss, (offset + length) / ss - 1, &t);
    CPartition* part = nullptr;
    st = AddPartition(&t, &part);
    if (st != JRV_OK || !CPartition::Valid(part)) continue;
    _PARTITION_INFO info{};
    part->GetInfo(&info);
    part->SetVolumeTypeGUID(&bdpGUID);
    const bool copy = !IsWriteEnable();
    if (copy) part->SetPhysicalPartition(part);
    if (part->GetFileSystem()) part->GetFileSystem()->CreateFileSystem(&info, nullptr);
    if (copy) part->SetPhysicalPartition(nullptr);
  }
  if (st == JRV_OK) st = Commit();
  if (st != JRV_OK) return st;
  return CorrectLastPartitionEnd();
}

JRV_STATUS CDisk::FitHybridCover() {
  if (!IsWriteEnable()) return JRV_OK;  // a step's copy: the apply does it
  LayoutView mbr;
  uint32_t size = 0;
  if (const uint32_t raw = GetDriveLayout(m_diskRW, OMVL_GetMemoryManager(), &mbr.view, &size))
    return MapOMVLError(raw);
  CPartition* lead = GetFirstNotFreePartition();
  if (!mbr.view || mbr.view->PartitionCount < 1 || !lead) return JRV_OK;
  const uint8_t shift = Log2(GetSectorSize());
  FDISK::PARTITION_INFORMATION& cover = mbr.view->Entry(0);
  // The cover keeps the tables and, unless it has a mirror of its own, the
  // first partition; it always ends before the first mirror.
  uint64_t end = lead->GetEnd() + 1;
  const uint32_t entries = static_cast<uint32_t>(mbr.view->PartitionCount);
  for (uint32_t i = 1; i < entries && i < 4; ++i) {
    const FDISK::PARTITION_INFORMATION& e = mbr.view->Entry(i);
    if (e.PartitionType == 0) continue;
    const uint64_t s = static_cast<uint64_t>(e.StartingOffset) >> shift;
    if (s > 1 && s < end) end = s;
  }
  const uint64_t length = (end - 1) << shift;
  if (static_cast<uint64_t>(cover.PartitionLength) <= length) return JRV_OK;
  logprintf("The MBR protective entry is cut back to sectors 1 to 0x%016llX\n",
            static_cast<unsigned long long>(end - 1));
  cover.PartitionLength = length;
  cover.RewritePartition = 1;
  if (const uint32_t raw = SetDriveLayout(m_diskRW, OMVL_GetMemoryManager(), mbr.view))
    return MapOMVLError(raw);
  // A partition that only the cover cut into is sound again; any other
  // fault (an overlap in the GPT, a place outside the usable sectors) keeps
  // its mark.
  for (CPartition* p = GetFirstNotFreePartition(); p; p = GetNextNotFreePartition(p)) {
    if (!p->IsError() || EntryCutsInto(mbr.view, shift, p, lead)) continue;
    if (p->GetStart() < GetFirstUsableSector() || p->GetEnd() > GetLastUsableSector()) continue;
    bool overlaps = false;
    for (CPartition* q = GetFirstNotFreePartition(); q && !overlaps; q = GetNextNotFreePartition(q))
      overlaps = q != p && q->GetStart() <= p->GetEnd() && p->GetStart() <= q->GetEnd();
    if (!overlaps) p->MarkError(0);
  }
  return JRV_OK;
}

JRV_STATUS CDisk::CorrectLastPartitionEnd() {
  CPartition* last = GetLastNotFreePartition();
  if (!last || last->GetEnd() <= GetLastUsableSector()) return JRV_OK;
  logprintf("Last partition is over last usable sector.\n");
  if (!last->IsResizeEnable()) {
    JrvError(JRV_E_LAYOUT_NOT_FIXED, "disk", __LINE__);
    logprintf("Last partition end could not be corrected.\n");
    return JRV_E_LAYOUT_NOT_FIXED;
  }
  logprintf("Correct last partition size.\n");
  return last->Resize(GetLastUsableSector() - last->GetStart() + 1, nullptr,
                      ResizeOptionTestSurface::No, ResizeOptionChangeRegistry::Yes,
                      ResizeOptionOpenProgress::Yes, ResizeOptionHotResize::LiveFirst);
}

JRV_STATUS CDisk::ModifyLayout(const _DISK_LAYOUT* layout) {
  if (!layout) return JRV_E_BAD_PARAMETER;
  if (GetNotFreePartitionsNumber() != 0) return JRV_E_BAD_PARAMETER;
  if (!IsDynamic() && layout->kind != 0) return JRV_E_BAD_PARAMETER;
  if (layout->gpt == 1 && IsMBR()) return ConvertToBasicGpt(0);
  if (layout->gpt == 0 && IsGPT()) return ConvertToBasicMbr(4, 0);
  return JRV_OK;
}
