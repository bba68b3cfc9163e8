// SPDX-License-Identifier: GPL-2.0-or-later
// The layout check of a hybrid disk and its repair; the style change of an
// empty disk.
//
// The check compares the hybrid MBR with the GPT and only reads; on the
// real disks it also tells, line by line, what the repair would change.
// The volumes decide which entry of a disagreeing pair is right
// (layoutplan.h). The repair gives the other entry the right one's bounds
// and changes nothing else: no partition is renamed, retyped, given a new
// unique GUID, deleted or moved, and no sector of a volume is written.
// Where the volumes do not tell which entry is right, it changes nothing
// at all and says why.
//
// The writes leave one whole layout for the next start at every cut: the
// MBR first, in one sector, then the GPT through the commit (its primary
// copy, then its backup; a cut between the two is made whole from the
// primary when the engine starts). A pair not yet written still
// disagrees, and the next repair finds the same plan for it.
//
// The protective 0xEE entry from sector 1 is no partition: it may cover the
// tables alone (the EFI system partition then has a mirror of its own) or
// the tables and the first partition. One that reaches further, over
// partitions with mirrors of their own, is repaired by cutting it back;
// it never becomes a partition and never takes one away.
#include <cstring>
#include <string>
#include <vector>

#include "compat/omvl/services/omvl_services.h"
#include "engine/api/actblocks_disk.h"
#include "engine/api/progressfunctions.h"
#include "engine/base/errmap.h"
#include "engine/base/globallogs.h"
#include "engine/base/progressteletype.h"
#include "engine/fdisk/layout.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/disk/layoutplan.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/part/partinfo.h"
#include "engine/stub1/model/reshapelink.h"
#include "engine/stub1/model/table/tablecommit.h"
#include "engine/stub1/model/volume/filesystem.h"
#include "prim/ptrslist.h"

namespace {

struct LayoutView {
  FDISK::DRIVE_LAYOUT_INFORMATION* view = nullptr;
  ~LayoutView() {
    if (view) OMVL_GetMemoryManager()->Free(view);
  }
  uint32_t Entries() const {
    const uint32_t n = view ? static_cast<uint32_t>(view->PartitionCount) : 0;
    return n < 4 ? n : 4;
  }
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

// The end (exclusive) the protective entry may have: the tables and, unless
// it has a mirror of its own, the first partition; never past the first
// mirror.
uint64_t CoverEnd(const FDISK::DRIVE_LAYOUT_INFORMATION* view, uint8_t shift, CPartition* lead,
                  uint32_t coverSlot) {
  uint64_t end = lead->GetEnd() + 1;
  const uint32_t entries = static_cast<uint32_t>(view->PartitionCount);
  for (uint32_t i = 0; i < entries && i < 4; ++i) {
    const FDISK::PARTITION_INFORMATION& e = view->Entry(i);
    if (i == coverSlot || e.PartitionType == 0) continue;
    const uint64_t s = static_cast<uint64_t>(e.StartingOffset) >> shift;
    if (s > 1 && s < end) end = s;
  }
  return end;
}

unsigned long long U(uint64_t v) { return static_cast<unsigned long long>(v); }

// A line of what the repair changes or leaves: to the engine's log and to
// the caller, as a line of its own kind.
void Tell(const std::string& line) {
  logprintf("%s\n", line.c_str());
  CStub1Teletype(kTeletypeLayoutRepair, "%s", line.c_str());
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
  // A step's copy only records the action: the volumes are read, and the
  // tables written, when the step is applied on the real disks.
  if (IsGPT() && IsRetained() && IsWriteEnable()) st = CheckHybridLayout(repair != 0);
  if (st == JRV_OK && IsWriteEnable()) {
    for (CPartition* p = GetFirstPartitionEx(); p; p = GetNextPartitionEx(p)) {
      if (!p->IsError()) continue;
      st = repair ? JRV_E_LAYOUT_NOT_FIXED : JRV_E_LAYOUT_ERRORS;
      break;
    }
  }
  return st;
}

JRV_STATUS CDisk::CheckHybridLayout(bool repair) {
  LayoutView mbr;
  uint32_t size = 0;
  if (const uint32_t raw = GetDriveLayout(m_diskRW, OMVL_GetMemoryManager(), &mbr.view, &size))
    return MapOMVLError(raw);
  std::vector<uint32_t> unmatched;
  uint32_t coverSlot = 0;
  uint64_t coverEnd = 0;  // where a protective entry that reaches too far is cut back to
  const uint8_t shift = Log2(GetSectorSize());
  for (uint32_t i = 0; i < mbr.Entries(); ++i) {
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
      logprintf("MBR protective entry reaches over partitions: sectors 1 to 0x%016llX\n", U(last));
      const uint64_t end = CoverEnd(mbr.view, shift, lead, i);
      if (end > 1 && end - 1 < last) {
        coverSlot = i;
        coverEnd = end;
      }
      continue;
    }
    unmatched.push_back(i);
    logprintf(
        "MBR entry without GPT partition: start 0x%016llX size 0x%016llX type 0x%02X "
        "boot 0x%02X number %u\n",
        U(first), U(length >> shift), e.PartitionType, e.BootIndicator,
        static_cast<uint32_t>(e.PartitionNumber));
  }
  layoutplan::Plan plan = layoutplan::Make(this, mbr.view, unmatched);
  plan.coverSlot = coverSlot;
  plan.coverEnd = coverEnd;
  if (coverEnd)
    Tell("MBR entry " + std::to_string(coverSlot + 1) + " (protective) is cut back to sectors 1-" +
         std::to_string(coverEnd - 1) + ", so that it covers no partition");
  for (const layoutplan::Fix& fix : plan.fixes) Tell(layoutplan::Describe(fix));
  CPartition* last = GetLastNotFreePartition();
  if (last && last->GetEnd() > GetLastUsableSector())
    Tell("GPT partition " + std::to_string(last->GetLinuxNumber()) +
         " ends after the last usable sector, " + std::to_string(GetLastUsableSector()) +
         ": it is shrunk, with its volume, to end there");
  for (const std::string& refusal : plan.refusals) Tell(refusal);
  if (!repair) return coverEnd ? JRV_E_LAYOUT_ERRORS : JRV_OK;
  if (!plan.refusals.empty()) {
    JrvError(JRV_E_LAYOUT_NOT_FIXED, "disk", __LINE__);
    return JRV_E_LAYOUT_NOT_FIXED;
  }
  return RepairLayout(plan);
}

JRV_STATUS CDisk::RepairLayout(const layoutplan::Plan& plan) {
  PtrsList<CPartition> moved;
  moved.setNoDelete(true);
  for (const layoutplan::Fix& fix : plan.fixes)
    if (fix.table == layoutplan::Table::Gpt) moved.addToTail(fix.partition);
  const bool locked = CheckLock(DISKLOCK_WRITE, &moved) != 0;
  moved.clear();
  if (locked) return JRV_E_RESTART_NEEDED;
  JRV_STATUS st = RewriteMbrEntries(plan);
  bool commit = false;
  for (const layoutplan::Fix& fix : plan.fixes) {
    if (st != JRV_OK) break;
    if (fix.table == layoutplan::Table::Gpt) {
      st = fix.partition->SetStartEnd(fix.first, fix.last, 0);
      commit = true;
    }
  }
  if (st == JRV_OK) SettleErrorMarks();
  for (const layoutplan::Fix& fix : plan.fixes) {
    if (st != JRV_OK) break;
    if (fix.table == layoutplan::Table::NewGpt) {
      st = AddMirroredPartition(fix);
      commit = true;
    } else {
      st = FollowMbrEntry(fix.partition, fix.slot);
    }
  }
  if (st == JRV_OK && commit) st = CTableCommit(*this).Commit();
  if (st == JRV_OK) st = CorrectLastPartitionEnd();
  if (st == JRV_OK) SettleErrorMarks();
  return st;
}

// The MBR entries the plan gives new bounds, and the protective entry cut
// back, in one write of sector 0.
JRV_STATUS CDisk::RewriteMbrEntries(const layoutplan::Plan& plan) {
  bool any = plan.coverEnd != 0;
  for (const layoutplan::Fix& fix : plan.fixes) any = any || fix.table == layoutplan::Table::Mbr;
  if (!any) return JRV_OK;
  LayoutView mbr;
  uint32_t size = 0;
  if (const uint32_t raw = GetDriveLayout(m_diskRW, OMVL_GetMemoryManager(), &mbr.view, &size))
    return MapOMVLError(raw);
  const uint8_t shift = Log2(GetSectorSize());
  for (const layoutplan::Fix& fix : plan.fixes) {
    if (fix.table != layoutplan::Table::Mbr || fix.slot >= mbr.Entries()) continue;
    FDISK::PARTITION_INFORMATION& e = mbr.view->Entry(fix.slot);
    e.StartingOffset = fix.first << shift;
    e.PartitionLength = (fix.last - fix.first + 1) << shift;
    e.HiddenSectors = static_cast<uint32_t>(fix.first);
    e.RewritePartition = 1;
  }
  if (plan.coverEnd && plan.coverSlot < mbr.Entries()) {
    FDISK::PARTITION_INFORMATION& cover = mbr.view->Entry(plan.coverSlot);
    cover.PartitionLength = (plan.coverEnd - 1) << shift;
    cover.RewritePartition = 1;
  }
  if (const uint32_t raw = SetDriveLayout(m_diskRW, OMVL_GetMemoryManager(), mbr.view))
    return MapOMVLError(raw);
  return JRV_OK;
}

// The model takes the MBR entry of slot as the mirror of part, as a scan
// of the repaired disk would: its slot, type byte and boot flag, which the
// next commit writes back into that entry.
JRV_STATUS CDisk::FollowMbrEntry(CPartition* part, uint32_t slot) {
  LayoutView mbr;
  uint32_t size = 0;
  if (const uint32_t raw = GetDriveLayout(m_diskRW, OMVL_GetMemoryManager(), &mbr.view, &size))
    return MapOMVLError(raw);
  if (slot >= mbr.Entries()) return JRV_E_INTERNAL;
  const FDISK::PARTITION_INFORMATION& e = mbr.view->Entry(slot);
  if (part->GetSlotNumber() != slot) {
    ReleaseSlotOf(part);
    part->SetSlotNumber(static_cast<uint8_t>(slot));
    AddPartitionSlot(part);
  }
  part->SetType(e.PartitionType);
  part->SetActivePartition(e.BootIndicator != 0);
  return part->GetSlotNumber() == slot ? JRV_OK : JRV_E_INTERNAL;
}

// A partition where an MBR entry that mirrors nothing holds a whole volume:
// the entry's bounds, type byte, boot flag and slot, the basic-data type.
JRV_STATUS CDisk::AddMirroredPartition(const layoutplan::Fix& fix) {
  LayoutView mbr;
  uint32_t size = 0;
  if (const uint32_t raw = GetDriveLayout(m_diskRW, OMVL_GetMemoryManager(), &mbr.view, &size))
    return MapOMVLError(raw);
  if (fix.slot >= mbr.Entries()) return JRV_E_INTERNAL;
  const FDISK::PARTITION_INFORMATION& e = mbr.view->Entry(fix.slot);
  tag_Partition t{};
  t.type = e.PartitionType;
  t.flags = static_cast<uint8_t>(PART_FLAG_PRIMARY | (e.BootIndicator ? PART_FLAG_BOOTABLE : 0) |
                                 (fix.slot << PART_SLOT_SHIFT));
  SetSizes(fix.first, fix.last, &t);
  CPartition* part = nullptr;
  const JRV_STATUS st = AddPartition(&t, &part);
  if (st != JRV_OK || !CPartition::Valid(part)) return st;
  _PARTITION_INFO info{};
  part->GetInfo(&info);
  part->SetVolumeTypeGUID(&GptType::BasicData);
  if (part->GetFileSystem()) part->GetFileSystem()->CreateFileSystem(&info, nullptr);
  return JRV_OK;
}

// Lifts the error marks that only a disagreeing MBR entry had caused: a
// partition that no entry cuts into any more, inside the usable sectors
// and overlapping no other, is sound again.
void CDisk::SettleErrorMarks() {
  LayoutView mbr;
  uint32_t size = 0;
  if (GetDriveLayout(m_diskRW, OMVL_GetMemoryManager(), &mbr.view, &size) != 0) return;
  const uint8_t shift = Log2(GetSectorSize());
  CPartition* lead = GetFirstNotFreePartition();
  for (CPartition* p = lead; p; p = GetNextNotFreePartition(p)) {
    if (!p->IsError() || EntryCutsInto(mbr.view, shift, p, lead)) continue;
    if (p->GetStart() >= p->GetEnd()) continue;
    if (p->GetStart() < GetFirstUsableSector() || p->GetEnd() > GetLastUsableSector()) continue;
    bool overlaps = false;
    for (CPartition* q = GetFirstNotFreePartition(); q && !overlaps; q = GetNextNotFreePartition(q))
      overlaps = q != p && q->GetStart() <= p->GetEnd() && p->GetStart() <= q->GetEnd();
    if (!overlaps) p->MarkError(0);
  }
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
  return reshape::Resize(last, GetLastUsableSector() - last->GetStart() + 1, nullptr,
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
