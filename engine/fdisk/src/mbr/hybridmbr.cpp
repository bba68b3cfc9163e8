// SPDX-License-Identifier: GPL-2.0-or-later
// Recognising, making, removing and keeping up a hybrid MBR beside a GPT.
#include "engine/fdisk/hybridmbr.h"

#include <cstring>

#include "compat/omvl/services/omvl_services.h"
#include "engine/fdisk/drivelayout.h"
#include "engine/fdisk/src/gpt/gptdisk.h"
#include "engine/fdisk/src/gpt/gpttypes.h"
#include "engine/fdisk/src/layout/dlbuffer.h"
#include "engine/fdisk/src/layout/dlstatus.h"
#include "engine/fdisk/src/layout/dltrace.h"
#include "engine/fdisk/src/layout/layoututils.h"

namespace FDISK {

namespace {

// Matches the four primary MBR slots with GPT partitions and rewrites the slots when the two
// differ. In a hybrid made here, slot 0 is the 0xEE cover that starts at LBA 1 and stands for the
// EFI system or reserved partition; the others mirror partitions by start and length.
// BuildRetainFromMbr notes which partition of a new layout each slot stands for, and
// RetainGptDiskKeep can take those notes to bring the MBR in line; UnretainGptDisk goes back to a
// protective MBR. Offsets, lengths and ends are in bytes, an end being the first byte behind a
// partition.
constexpr uint8_t kMirrorType = 0x06;

// Both types can stand behind the cover in slot 0.
bool IsSystemType(const GUID& type) {
  return IsGuidEqual(type, GptType::EfiSystem) || IsGuidEqual(type, GptType::MsReserved);
}

uint64_t HybridEndOf(uint64_t start, uint64_t length) { return start + length; }

bool IsUsedGpt(const PARTITION_INFORMATION_EX& e) { return !IsGuidZero(e.Gpt.PartitionType); }

// Unused entries are passed over even if their id matches. The pointer goes into layout and is
// valid only as long as that is.
const PARTITION_INFORMATION_EX* FindById(const DRIVE_LAYOUT_INFORMATION_EX* layout,
                                         const GUID& id) {
  for (uint32_t j = 0; j < layout->PartitionCount; ++j) {
    const PARTITION_INFORMATION_EX& e = layout->Entry(j);
    if (IsUsedGpt(e) && IsGuidEqual(e.Gpt.PartitionId, id)) return &e;
  }
  return nullptr;
}

const PARTITION_INFORMATION_EX* FindExact(const DRIVE_LAYOUT_INFORMATION_EX* layout, uint64_t start,
                                          uint64_t length) {
  // The old layout may be absent; null here just means no match.
  if (!layout) return nullptr;
  for (uint32_t j = 0; j < layout->PartitionCount; ++j) {
    const PARTITION_INFORMATION_EX& e = layout->Entry(j);
    if (IsUsedGpt(e) && e.StartingOffset == start && e.PartitionLength == length) return &e;
  }
  return nullptr;
}

// The last partition in layout order that ends at end.
const PARTITION_INFORMATION_EX* FindLastByEnd(const DRIVE_LAYOUT_INFORMATION_EX* layout,
                                              uint64_t end) {
  if (!layout) return nullptr;
  const PARTITION_INFORMATION_EX* found = nullptr;
  for (uint32_t j = 0; j < layout->PartitionCount; ++j) {
    const PARTITION_INFORMATION_EX& e = layout->Entry(j);
    if (IsUsedGpt(e) && HybridEndOf(e.StartingOffset, e.PartitionLength) == end) found = &e;
  }
  return found;
}

// The partition of the new layout that an MBR entry mirrors.
const PARTITION_INFORMATION_EX* MirroredPartition(const PARTITION_INFORMATION& m,
                                                  const DRIVE_LAYOUT_INFORMATION_EX* oldLayout,
                                                  const DRIVE_LAYOUT_INFORMATION_EX* newLayout) {
  const uint64_t start = m.StartingOffset;
  const uint64_t length = m.PartitionLength;
  // A partition that kept its place matches at once. One that grew from 100 to 200 MiB is not in
  // the new layout under these numbers, so the old layout gives its id, and the id finds it in the
  // new one.
  if (const auto* p = FindExact(newLayout, start, length)) return p;
  const PARTITION_INFORMATION_EX* before = FindExact(oldLayout, start, length);
  // The cover starts at LBA 1, before its partition, so only the ends agree: a system partition of
  // 100 MiB at 1 MiB and its cover both end at 101 MiB.
  if (!before) before = FindLastByEnd(oldLayout, HybridEndOf(start, length));
  if (before && IsUsedGpt(*before)) {
    if (const auto* p = FindById(newLayout, before->Gpt.PartitionId)) return p;
  }
  if (const auto* p = FindLastByEnd(newLayout, HybridEndOf(start, length))) return p;
  // The 0xEE cover from LBA 1 need not end where the EFI system partition
  // ends (it may reach up to the first mirror): it stands for that one.
  if (m.PartitionType == PARTITION_GPT_PROTECTIVE && m.HiddenSectors == 1) {
    for (uint32_t j = 0; j < newLayout->PartitionCount; ++j)
      if (IsSystemType(newLayout->Entry(j).Gpt.PartitionType)) return &newLayout->Entry(j);
  }
  return nullptr;
}

// The end (bytes) of the 0xEE cover of `system`: its own end, or the
// kept cover's end when only free space lies between the two.
uint64_t CoverEndFor(const DRIVE_LAYOUT_INFORMATION_EX* layout,
                     const PARTITION_INFORMATION_EX& system, const RETAIN_KEEP* keep) {
  const uint64_t end = HybridEndOf(system.StartingOffset, system.PartitionLength);
  if (!keep || !keep->Keep[0] || keep->CoverEnd <= end) return end;
  for (uint32_t j = 0; j < layout->PartitionCount; ++j) {
    // Overlap test for the stretch between the two ends. With ends at 101 and 128 MiB, a partition
    // from 110 to 150 MiB gives 101; one that starts at 128 MiB does not count. Nor does the
    // system partition itself, as its end is not greater than end.
    const PARTITION_INFORMATION_EX& e = layout->Entry(j);
    if (IsUsedGpt(e) && e.StartingOffset < keep->CoverEnd &&
        HybridEndOf(e.StartingOffset, e.PartitionLength) > end)
      return end;
  }
  return keep->CoverEnd;
}

// Leaves out partition number and CHS fields, and takes any nonzero boot indicator as set, so such
// differences alone cause no rewrite.
bool SameSlot(const PARTITION_INFORMATION& a, const PARTITION_INFORMATION& b) {
  return a.PartitionType == b.PartitionType && a.StartingOffset == b.StartingOffset &&
         a.PartitionLength == b.PartitionLength && (a.BootIndicator != 0) == (b.BootIndicator != 0);
}

}  // namespace

bool IsProtectiveCover(const PARTITION_INFORMATION& slot, uint32_t bytesPerSector) {
  return slot.PartitionType == PARTITION_GPT_PROTECTIVE && slot.HiddenSectors == 1 &&
         slot.StartingOffset == bytesPerSector;
}

// Shrinks the cover to the start of the first mirror so that the two do not overlap; it never
// grows it. Returns true only when it changed the entry.
bool FitProtectiveCover(DRIVE_LAYOUT_INFORMATION* view, uint32_t bytesPerSector) {
  if (!view || view->PartitionCount < 4) return false;
  PARTITION_INFORMATION& cover = view->Entry(0);
  if (!IsProtectiveCover(cover, bytesPerSector)) return false;
  uint64_t firstMirror = UINT64_MAX;
  for (uint32_t i = 1; i < 4; ++i) {
    const PARTITION_INFORMATION& m = view->Entry(i);
    // Mirrors that start at or before the cover are left out, which keeps the new length above
    // zero.
    if (m.PartitionType != 0 && m.StartingOffset > bytesPerSector && m.StartingOffset < firstMirror)
      firstMirror = m.StartingOffset;
  }
  if (HybridEndOf(cover.StartingOffset, cover.PartitionLength) <= firstMirror) return false;
  // With 512-byte sectors and a mirror at 1 MiB this gives 1048576 - 512 = 1048064 bytes.
  cover.PartitionLength = firstMirror - cover.StartingOffset;
  cover.RewritePartition = 1;
  return true;
}

bool IsGptRetained(const DRIVE_LAYOUT_INFORMATION* view,
                   const DRIVE_LAYOUT_INFORMATION_EX* layout) {
  if (!view || !layout || view->PartitionCount != 4) return false;
  if (layout->PartitionCount == 1) return false;
  bool system = false;
  bool mirror = false;
  // A plain protective MBR uses slot 0 alone, and one slot sets system or mirror but not both, so
  // it is not taken for a hybrid.
  for (uint32_t i = 0; i < 4; ++i) {
    const PARTITION_INFORMATION& m = view->Entry(i);
    if (m.PartitionType == 0) continue;
    const uint64_t end = HybridEndOf(m.StartingOffset, m.PartitionLength);
    for (uint32_t j = 0; j < layout->PartitionCount; ++j) {
      const PARTITION_INFORMATION_EX& e = layout->Entry(j);
      // Slot 0 is not compared by end with a system-type partition, since the cover may end
      // elsewhere.
      if (i == 0 && IsSystemType(e.Gpt.PartitionType)) {
        system = true;
        break;
      }
      if (end == HybridEndOf(e.StartingOffset, e.PartitionLength)) {
        mirror = true;
        break;
      }
    }
  }
  return system && mirror;
}

bool CanGptBeRetained(OMVL::CMemoryManager*, const DRIVE_LAYOUT_INFORMATION_EX* layout,
                      const RETAIN_DISK* retain) {
  if (!layout || !retain || layout->PartitionStyle != PARTITION_STYLE_GPT ||
      layout->PartitionCount == 0)
    return false;
  bool system = false;
  bool mirror = false;
  for (uint32_t i = 0; i < 4; ++i) {
    const GUID& id = retain->PartitionId[i];
    if (IsGuidZero(id)) continue;
    const PARTITION_INFORMATION_EX* p = FindById(layout, id);
    // A single id that is not in the layout refuses the whole request. RetainGptDiskKeep relies on
    // this when it uses FindById's result without a test.
    if (!p) return false;
    // A system partition in slots 1 to 3 counts as a mirror, so slot 0 has to hold one for the
    // answer to be true.
    if (i == 0 && IsSystemType(p->Gpt.PartitionType))
      system = true;
    else
      mirror = true;
  }
  return system && mirror;
}

void BuildRetainFromMbr(const DRIVE_LAYOUT_INFORMATION* view,
                        const DRIVE_LAYOUT_INFORMATION_EX* oldLayout,
                        const DRIVE_LAYOUT_INFORMATION_EX* newLayout, RETAIN_DISK* retain,
                        RETAIN_KEEP* keep) {
  std::memset(retain, 0, sizeof *retain);
  std::memset(keep, 0, sizeof *keep);
  const uint32_t primaries = view->PartitionCount < 4 ? view->PartitionCount : 4;
  for (uint32_t i = 0; i < primaries; ++i) {
    const PARTITION_INFORMATION& m = view->Entry(i);
    if (m.PartitionType == 0) continue;
    const PARTITION_INFORMATION_EX* p = MirroredPartition(m, oldLayout, newLayout);
    // A slot without a match keeps a zero id, which lets RetainGptDiskKeep clear it.
    if (!p) continue;
    std::memcpy(&retain->PartitionId[i], &p->Gpt.PartitionId, sizeof(GUID));
    keep->Keep[i] = true;
    keep->PartitionType[i] = m.PartitionType;
    keep->BootIndicator[i] = m.BootIndicator;
    if (i == 0 && m.PartitionType == PARTITION_GPT_PROTECTIVE && m.HiddenSectors == 1)
      keep->CoverEnd = HybridEndOf(m.StartingOffset, m.PartitionLength);
  }
}

uint32_t RetainGptDiskKeep(CDiskRWBlock* disk, OMVL::CMemoryManager* mm,
                           const DISK_INFORMATION* info, const DRIVE_LAYOUT_INFORMATION_EX* layout,
                           const RETAIN_DISK* retain, const RETAIN_KEEP* keep) {
  // An MBR layout needs no hybrid; this counts as success and comes before the disk is used.
  if (layout && layout->PartitionStyle == PARTITION_STYLE_MBR) return FDISK_OK;
  DISK_INFORMATION local;
  if (const uint32_t status = QueryDiskInformationUnlessGiven(disk, info, local)) return status;
  if (!layout || !CanGptBeRetained(mm, layout, retain)) {
    _FDiskTrace("\nUnable to retain drive %d. Too many partitions or drive is partition style\n",
                static_cast<int>(info->DiskNumber));
    FDISK_DL_ERROR(1);
    return FDISK_E_INVALID_PARAMETER;
  }
  // Room for four entries from the start, since missing slots are filled in below even when the
  // disk reports fewer.
  uint32_t viewSize = DriveLayoutSize(4);
  auto* view = static_cast<DRIVE_LAYOUT_INFORMATION*>(mm->Malloc(viewSize));
  if (!view) {
    FDISK_DL_ERROR(2);
    return FDISK_E_NO_MEMORY;
  }
  std::memset(view, 0, viewSize);
  uint32_t status = GetDriveLayoutInt(disk, mm, info, &view, &viewSize);
  if (status) {
    FDISK_DL_FAIL(status);
    DlFree(mm, view);
    return status;
  }
  // Only the primary slots take part; a missing one counts as empty.
  for (uint32_t i = view->PartitionCount; i < 4; ++i)
    std::memset(&view->Entry(i), 0, sizeof(PARTITION_INFORMATION));
  view->PartitionCount = 4;

  bool changed = false;
  for (uint32_t i = 0; i < 4; ++i) {
    PARTITION_INFORMATION& m = view->Entry(i);
    // A slot that was not asked for stays if it still matches a partition exactly; otherwise it
    // would describe a range that is no partition of the GPT, and is cleared.
    if (m.PartitionType == 0 || !IsGuidZero(retain->PartitionId[i])) continue;
    if (FindExact(layout, m.StartingOffset, m.PartitionLength)) continue;
    std::memset(&m, 0, sizeof m);
    m.RewritePartition = 1;
    changed = true;
  }
  const uint64_t bps = info->BytesPerSector;
  for (uint32_t i = 0; i < 4; ++i) {
    if (IsGuidZero(retain->PartitionId[i])) continue;
    const PARTITION_INFORMATION_EX* p = FindById(layout, retain->PartitionId[i]);
    PARTITION_INFORMATION want;
    std::memset(&want, 0, sizeof want);
    if (i == 0) {
      want.StartingOffset = bps;
      // With 512-byte sectors and a system partition ending at 101 MiB, the length is 105906176 -
      // 512 = 105905664, as the cover starts one sector in.
      want.PartitionLength = CoverEndFor(layout, *p, keep) - bps;
      want.PartitionType = PARTITION_GPT_PROTECTIVE;
      want.HiddenSectors = 1;
    } else {
      want.StartingOffset = p->StartingOffset;
      want.PartitionLength = p->PartitionLength;
      want.PartitionType = (keep && keep->Keep[i]) ? keep->PartitionType[i] : kMirrorType;
    }
    // want starts zeroed, so without notes the boot indicator is cleared.
    if (keep && keep->Keep[i]) want.BootIndicator = keep->BootIndicator[i];
    want.PartitionNumber = p->PartitionNumber;
    PARTITION_INFORMATION& m = view->Entry(i);
    // An entry that already says this stays as the disk holds it, its CHS
    // fields included.
    if (SameSlot(m, want)) continue;
    m = want;
    m.RewritePartition = 1;
    changed = true;
  }
  // The cover reaches the end of the EFI system partition, or less when a
  // mirror starts before that (the EFI system partition mirrored itself).
  if (FitProtectiveCover(view, info->BytesPerSector)) changed = true;
  // With nothing changed the MBR is not written, and status is still 0 from the read above.
  if (changed) {
    TraceLayout(view, info->DiskNumber, info->BytesPerSector);
    status = SetDriveLayoutInt(disk, mm, info, view);
    if (status) {
      _FDiskTrace("\nUnable to retain drive %d. SetDriveLayoutIn error 0x%x\n",
                  static_cast<int>(info->DiskNumber), status);
      FDISK_DL_ERROR(status);
    } else {
      _FDiskTrace("\nDisk %d has been retained successfully\n", static_cast<int>(info->DiskNumber));
    }
  }
  mm->Free(view);
  return status;
}

// Without notes, mirrors get type 0x06, the slots asked for lose their boot indicator, and the
// cover reaches at most the end of its partition.
uint32_t RetainGptDisk(CDiskRWBlock* disk, OMVL::CMemoryManager* mm, const DISK_INFORMATION* info,
                       const DRIVE_LAYOUT_INFORMATION_EX* layout, const RETAIN_DISK* retain) {
  return RetainGptDiskKeep(disk, mm, info, layout, retain, nullptr);
}

uint32_t UnretainGptDisk(CDiskRWBlock* disk, OMVL::CMemoryManager* mm, const DISK_INFORMATION* info,
                         const DRIVE_LAYOUT_INFORMATION_EX* layout) {
  DISK_INFORMATION local;
  if (const uint32_t status = QueryDiskInformationUnlessGiven(disk, info, local)) return status;
  DRIVE_LAYOUT_INFORMATION* view = nullptr;
  uint32_t viewSize = 0;
  uint32_t status = GetDriveLayoutInt(disk, mm, info, &view, &viewSize);
  if (status) {
    FDISK_DL_FAIL(status);
    DlFree(mm, view);
    return status;
  }
  // The style is tested first because IsGptRetained reads the Gpt fields without looking at it. A
  // disk with a plain protective MBR is refused too.
  if (!layout || layout->PartitionStyle != PARTITION_STYLE_GPT || !IsGptRetained(view, layout)) {
    _FDiskTrace("Unable to unretain drive %d. Disk is not GPT or retained GPT.\n",
                static_cast<int>(info->DiskNumber));
    FDISK_DL_ERROR(1);
    mm->Free(view);
    return FDISK_E_INVALID_PARAMETER;
  }
  status = CreateGptProtectiveMbr(disk, mm, info, view);
  if (status) {
    FDISK_DL_FAIL(status);
  } else {
    _FDiskTrace("\nDisk %d has been unretained successfully\n", static_cast<int>(info->DiskNumber));
  }
  mm->Free(view);
  return status;
}

}  // namespace FDISK
