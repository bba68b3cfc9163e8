// SPDX-License-Identifier: GPL-2.0-or-later
// The layout check of a hybrid disk and its repair; the style change of an
// empty disk.
//
// The check compares the hybrid MBR with the GPT and only reads. The
// repair makes the GPT follow the MBR where an MBR entry has no GPT
// partition at its place: the partitions it cuts into leave the GPT and the
// entry's extent becomes a basic-data partition. Only table entries change;
// no sector of a partition's data is written.
#include <cstring>
#include <vector>

#include "compat/omvl/services/omvl_services.h"
#include "engine/api/actblocks_disk.h"
#include "engine/base/errmap.h"
#include "engine/base/globallogs.h"
#include "engine/fdisk/src/drivelayout.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/stub1/disk.h"
#include "engine/stub1/filesystem.h"
#include "engine/stub1/part.h"
#include "engine/stub1/partinfo.h"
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
      missing.push_back({&e, static_cast<uint8_t>(i)});
      logprintf("MBR entry without GPT partition: start 0x%016llX size 0x%016llX type 0x%02X "
                "boot 0x%02X number %u\n",
                static_cast<unsigned long long>(first),
                static_cast<unsigned long long>(length >> shift), e.PartitionType,
                e.BootIndicator, static_cast<uint32_t>(e.PartitionNumber));
      const uint64_t end = first + (length >> shift);
      for (CPartition* p = GetFirstNotFreePartition(); p; p = GetNextNotFreePartition(p)) {
        if (p->GetStart() >= end || p->GetEnd() < first) continue;
        if (!doomed.isInList(p)) doomed.addToTail(p);
      }
    }
    if (repair && st == JRV_OK) st = RepairFromMbr(missing.size(), missing.data(), &doomed);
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
    st = DeletePartition(it.get(), 0, 0);
  const uint32_t ss = GetSectorSize();
  for (size_t i = 0; st == JRV_OK && i < count; ++i) {
    const FDISK::PARTITION_INFORMATION& e = *missing[i].entry;
    const uint64_t offset = e.StartingOffset, length = e.PartitionLength;
    tag_Partition t{};
    t.type = e.PartitionType;
    t.flags = static_cast<uint8_t>(PART_FLAG_PRIMARY | ((e.BootIndicator & 1) ? PART_FLAG_BOOTABLE : 0) |
                                   (missing[i].slot << PART_SLOT_SHIFT));
    SetSizes(offset / ss, (offset + length) / ss - 1, &t);
    CPartition* part = nullptr;
    st = AddPartition(&t, &part);
    if (st != JRV_OK || !CPartition::Valid(part)) continue;
    _PARTITION_INFO info{};
    part->GetInfo(&info, 0, 0, 0);
    part->SetVolumeTypeGUID(&bdpGUID);
    const bool copy = !IsWriteEnable();
    if (copy) part->SetPhysicalPartition(part);
    if (part->GetFileSystem()) part->GetFileSystem()->CreateFileSystem(&info, nullptr);
    if (copy) part->SetPhysicalPartition(nullptr);
  }
  if (st == JRV_OK) st = Commit(0, 0);
  if (st != JRV_OK) return st;
  return CorrectLastPartitionEnd();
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
  return last->Resize(GetLastUsableSector() - last->GetStart() + 1, nullptr, 0, 1, 1, 1);
}

JRV_STATUS CDisk::ModifyLayout(const _DISK_LAYOUT* layout) {
  if (!layout) return JRV_E_BAD_PARAMETER;
  if (GetNotFreePartitionsNumber() != 0) return JRV_E_BAD_PARAMETER;
  if (!IsDynamic() && layout->kind != 0) return JRV_E_BAD_PARAMETER;
  if (layout->gpt == 1 && IsMBR()) return ConvertToBasicGpt(0);
  if (layout->gpt == 0 && IsGPT()) return ConvertToBasicMbr(4, 0);
  return JRV_OK;
}
