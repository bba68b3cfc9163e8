// SPDX-License-Identifier: GPL-2.0-or-later
// CTableCommit: the layout commit of a GPT disk, with the hybrid MBR of a retained
// disk, and the numbering of the entries before they are written.
//
// What must hold: the library writes the GPT as two complete copies, one
// after the other, each header with its entries in one transfer, so one
// valid copy is on the disk at every moment; the hybrid MBR follows the
// GPT it mirrors. An entry the model did not change is written as the
// disk holds it, byte for byte.
#include <cstring>
#include <vector>

#include "compat/omvl/services/omvl_services.h"
#include "engine/base/errmap.h"
#include "engine/base/globallogs.h"
#include "engine/fdisk/items.h"
#include "engine/fdisk/layout.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/disk/restartsaver.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/table/disk_commit.h"
#include "engine/stub1/model/table/hybridcover.h"
#include "engine/stub1/model/table/tablecommit.h"
#include "engine/stub1/services/enginesettings.h"
#include "prim/guid.h"

namespace {

constexpr uint64_t kAttrNoDriveLetter = 1ull << 63;
constexpr uint64_t kAttrPlatformRequired = 1ull << 0;
constexpr uint32_t kNoNumber = 0xFFFFFFFFu;
constexpr uint8_t kProtectiveType = 0xEE;
constexpr char kKistBootLabel[] = "BKBOOT";

bool Same(const _GUID& a, const _GUID* b) { return prim::AreGUIDsEqual(&a, b); }

bool NameEmpty(const FDISK::PARTITION_INFORMATION_EX& e) {
  for (const auto& c : e.Gpt.Name)
    if (static_cast<uint16_t>(c) != 0) return false;
  return true;
}

void PutName(FDISK::PARTITION_INFORMATION_EX& e, const char* name) {
  std::memset(e.Gpt.Name, 0, sizeof e.Gpt.Name);
  for (size_t i = 0; name[i] && i + 1 < sizeof e.Gpt.Name / sizeof e.Gpt.Name[0]; ++i)
    e.Gpt.Name[i] = static_cast<uint16_t>(static_cast<unsigned char>(name[i]));
}

// The boot part of the hidden backup partition.
bool IsKistBoot(CPartition* p) {
  const char* label = p->GetLabel();
  return label && std::strcmp(label, kKistBootLabel) == 0;
}

// An 0xEE entry from sector 1 that ends before the first partition: it
// covers the GPT's own sectors and no partition.
bool CoversTablesOnly(const FDISK::PARTITION_INFORMATION& e, uint32_t ss, CDisk* disk) {
  if (e.PartitionType != kProtectiveType || static_cast<uint64_t>(e.StartingOffset) != ss)
    return false;
  CPartition* first = disk->GetFirstNotFreePartition();
  const uint64_t end = (static_cast<uint64_t>(e.StartingOffset) + e.PartitionLength) / ss;
  return first && end <= first->GetStart();
}

// A hybrid MBR always keeps an 0xEE entry from sector 1 over the GPT, even
// when the partition it stood for is gone or no partition takes its slot
// back: without one, sector 0 is a plain MBR and whatever reads it first
// (firmware, another system, the partitioning tools) no longer takes the
// GPT behind it. A new cover reaches up to the first partition of the table
// or the first mirror, whichever comes first, so it claims no partition;
// the next commit knows it as the cover of the tables alone. Answers false
// when the view has no free slot for it.
bool KeepProtectiveCover(FDISK::DRIVE_LAYOUT_INFORMATION* view, uint32_t entries, uint32_t ss,
                         uint64_t firstTableStart) {
  uint32_t slot = entries;
  uint64_t end = firstTableStart;
  for (uint32_t j = entries; j-- > 0;) {
    const FDISK::PARTITION_INFORMATION& m = view->Entry(j);
    if (m.PartitionType == kProtectiveType) return true;
    if (m.PartitionType == 0) {
      slot = j;
      continue;
    }
    const uint64_t start = static_cast<uint64_t>(m.StartingOffset) / ss;
    if (start > 1 && start < end) end = start;
  }
  // An MBR entry counts at most 2^32 - 1 sectors.
  if (end > 0xFFFFFFFFull) end = 0xFFFFFFFFull;
  if (slot == entries || end < 2) return false;
  FDISK::PARTITION_INFORMATION& cover = view->Entry(slot);
  std::memset(&cover, 0, sizeof cover);
  cover.StartingOffset = ss;
  cover.PartitionLength = (end - 1) * ss;
  cover.HiddenSectors = 1;
  cover.PartitionType = kProtectiveType;
  cover.PartitionNumber = kNoNumber;
  cover.RewritePartition = 1;
  return true;
}

bool SameSlot(const FDISK::PARTITION_INFORMATION& a, const FDISK::PARTITION_INFORMATION& b) {
  return a.PartitionType == b.PartitionType && a.StartingOffset == b.StartingOffset &&
         a.PartitionLength == b.PartitionLength && (a.BootIndicator != 0) == (b.BootIndicator != 0);
}

// The view was read before the GPT was written, and that write may have
// put an MBR of its own into sector 0 (a protective one, or the hybrid
// fitted to the new extents). A slot that no longer holds what the view
// says is written again; one that does stays as the disk holds it, its
// CHS fields included (another tool may count them in another geometry).
JRV_STATUS FlagSlotsTheGptWriteChanged(CDisk& disk, FDISK::DRIVE_LAYOUT_INFORMATION* view,
                                       uint32_t entries) {
  OMVL::CMemoryManager* mm = OMVL_GetMemoryManager();
  FDISK::DRIVE_LAYOUT_INFORMATION* now = nullptr;
  uint32_t size = 0;
  if (const uint32_t raw = GetDriveLayout(disk.GetDiskRWBlock(), mm, &now, &size)) {
    if (now) mm->Free(now);
    return MapOMVLError(raw);
  }
  const uint32_t present = now->PartitionCount < entries ? now->PartitionCount : entries;
  for (uint32_t j = 0; j < entries; ++j)
    if (j >= present || !SameSlot(now->Entry(j), view->Entry(j)))
      view->Entry(j).RewritePartition = 1;
  mm->Free(now);
  return JRV_OK;
}

struct MbrView {
  FDISK::DRIVE_LAYOUT_INFORMATION* view = nullptr;
  ~MbrView() {
    if (view) OMVL_GetMemoryManager()->Free(view);
  }
  uint32_t Entries() const {
    const uint32_t n = view ? static_cast<uint32_t>(view->PartitionCount) : 0;
    return n < 4 ? n : 4;
  }
};

}  // namespace

JRV_STATUS CorrectDriveLayout_PartitionNumber(FDISK::DRIVE_LAYOUT_INFORMATION_EX* layout,
                                              FDISK::DRIVE_LAYOUT_INFORMATION* view, uint32_t,
                                              int renumberAll) {
  if (!layout) return JRV_E_BAD_PARAMETER;
  const uint32_t count = layout->PartitionCount;
  uint32_t size = layout->Gpt.MaxPartitionCount;
  if (size < count) size = count;
  std::vector<uint8_t> used(size, 0);
  for (uint32_t i = 0; i < count; ++i) {
    FDISK::PARTITION_INFORMATION_EX& e = layout->Entry(i);
    if (renumberAll) {
      e.PartitionNumber = kNoNumber;
      e.RewritePartition = 1;
      continue;
    }
    const uint32_t n = e.PartitionNumber;
    if (n != 0 && n != kNoNumber && n - 1 < used.size()) used[n - 1] = 1;
  }
  for (uint32_t i = 0; i < count; ++i) {
    FDISK::PARTITION_INFORMATION_EX& e = layout->Entry(i);
    const uint32_t n = e.PartitionNumber;
    if (n != 0 && n != kNoNumber) continue;
    for (uint32_t j = 0; j < used.size(); ++j) {
      if (used[j]) continue;
      used[j] = 1;
      e.PartitionNumber = j + 1;
      break;
    }
  }
  if (!view) return JRV_OK;
  const uint32_t entries = view->PartitionCount;
  used.assign(entries, 0);
  for (uint32_t i = 0; i < entries; ++i) {
    const uint32_t n = view->Entry(i).PartitionNumber;
    if (n != 0 && n != kNoNumber && n - 1 < entries) used[n - 1] = 1;
  }
  for (uint32_t i = 0; i < entries; ++i) {
    FDISK::PARTITION_INFORMATION& e = view->Entry(i);
    if (e.PartitionNumber != kNoNumber) continue;
    for (uint32_t j = 0; j < entries; ++j) {
      if (used[j]) continue;
      used[j] = 1;
      e.PartitionNumber = j + 1;
      break;
    }
  }
  return JRV_OK;
}

JRV_STATUS CTableCommit::CommitGPT() {
  CDisk& disk = m_disk;
  if (disk.IsDynamic()) return JRV_OK;
  JRV_STATUS st = disk.CorrectPartitionsList();
  if (!CBaseObj::IsWriteEnable() || !disk.IsCommitEnabled() || st != JRV_OK) return st;

  auto inTable = [](CPartition* p) { return !p->IsFreeSpace() && !p->IsExcludedFromCommit(); };
  uint32_t n = 0;
  for (CPartition* p = disk.GetFirstPartition(); p; p = disk.GetNextPartition(p))
    if (inTable(p)) ++n;
  std::vector<uint8_t> buffer(
      n ? FDISK::DriveLayoutExSize(n) : sizeof(FDISK::DRIVE_LAYOUT_INFORMATION_EX), 0);
  auto* layout = reinterpret_cast<FDISK::DRIVE_LAYOUT_INFORMATION_EX*>(buffer.data());
  if (n < 2) disk.SetRetained(0);
  const uint32_t ss = disk.GetSectorSize();
  OMVL::CMemoryManager* mm = OMVL_GetMemoryManager();

  // The hybrid MBR as it stands: entries whose partition is gone, moved,
  // in another slot or left out are cleared.
  MbrView mbr;
  uint32_t freeSlots = 0;
  if (disk.IsRetained()) {
    uint32_t size = 0;
    if (const uint32_t raw = GetDriveLayout(disk.GetDiskRWBlock(), mm, &mbr.view, &size))
      return MapOMVLError(raw);
    freeSlots = disk.GetMbrSlotCount();
    for (uint32_t j = 0; j < mbr.Entries(); ++j) {
      FDISK::PARTITION_INFORMATION& e = mbr.view->Entry(j);
      if (e.PartitionType == 0) continue;
      const uint64_t first = static_cast<uint64_t>(e.StartingOffset) / ss;
      const uint64_t last = first + static_cast<uint64_t>(e.PartitionLength) / ss - 1;
      if (j == 0 && CoversTablesOnly(e, ss, &disk)) {
        // The protective entry of a hybrid that mirrors the EFI system
        // partition in a slot of its own: it stands for no partition and
        // must stay, or the MBR would no longer say the disk is GPT.
        if (freeSlots) --freeSlots;
        continue;
      }
      CPartition* p = first != 1 ? disk.GetPartByStart(first) : HybridCoverOwner(disk, last);
      const bool fits = p && (first == 1 || p->GetEnd() == last);
      if (!fits || p->GetSlotNumber() != j || p->IsExcludedFromCommit()) {
        std::memset(&e, 0, sizeof e);
        e.RewritePartition = 1;
      } else if (freeSlots) {
        --freeSlots;
      }
    }
    // While a restart record stands in sector 0 its tag takes the place
    // of the signature there: the record must outlive every commit made
    // under it (the former signature comes back with the former sector).
    if (mbr.view->Signature != kRestartSaverTag) mbr.view->Signature = disk.GetMbrID();
  }

  FDISK::IFDiskItem* item = disk.GetFDiskItem();
  if (!item) return JRV_E_INTERNAL;
  FDISK::FDISK_ITEM info;
  std::memset(&info, 0, sizeof info);
  if (const uint32_t raw =
          item->IoCtl(FDISK::FDISK_IOCTL_GET_ITEM_INFO, nullptr, 0, &info, sizeof info, nullptr))
    return MapOMVLError(raw);
  if (info.Type != FDISK::FDISK_ITEM_GPT_DISK) {
    logprintf("INTERNAL ERROR! %s:%d\n", "disk", __LINE__);
    return JRV_E_INTERNAL;
  }
  std::memcpy(&layout->Gpt, &info.GptDisk.Gpt, sizeof layout->Gpt);
  if (prim::IsEmptyGUID(disk.GetDiskGUID()))
    disk.SetDiskGUID(&info.GptDisk.Gpt.DiskId);
  else if (!Same(info.GptDisk.Gpt.DiskId, disk.GetDiskGUID()))
    layout->Gpt.DiskId = *disk.GetDiskGUID();

  layout->PartitionCount = n;
  layout->PartitionStyle = FDISK::PARTITION_STYLE_GPT;
  uint32_t i = 0;
  for (CPartition* p = disk.GetFirstPartition(); p && st == JRV_OK; p = disk.GetNextPartition(p)) {
    if (!inTable(p)) continue;
    FDISK::PARTITION_INFORMATION_EX& e = layout->Entry(i++);
    st = FillGptEntry(p, &e);
    if (st == JRV_OK && mbr.view && disk.IsRetained() && p->IsRetained())
      MirrorInHybrid(p, e, mbr.view, &freeSlots);
  }
  if (st != JRV_OK) return st;
  if (mbr.view) {
    uint64_t firstStart = disk.GetSize();
    for (CPartition* p = disk.GetFirstPartition(); p; p = disk.GetNextPartition(p))
      if (inTable(p) && p->GetStart() < firstStart) firstStart = p->GetStart();
    if (!KeepProtectiveCover(mbr.view, mbr.Entries(), ss, firstStart)) {
      // No slot for the cover: sector 0 stays as the GPT's own write
      // leaves it (protective, or the hybrid that still fits).
      OMVL_GetMemoryManager()->Free(mbr.view);
      mbr.view = nullptr;
      disk.SetRetained(0);
    }
  }
  // The protective entry never reaches a mirror: a partition that moved
  // down into its sectors would be claimed twice.
  if (mbr.view && mbr.view->PartitionCount >= 4) (void)FDISK::FitProtectiveCover(mbr.view, ss);

  const t_Layout* settings = EngineSettings::GetLayout();
  const int renumber = settings && settings->flag(LF_REARRANGE_GPT_ON_COMMIT) ? 1 : 0;
  st = CorrectDriveLayout_PartitionNumber(layout, disk.IsRetained() ? mbr.view : nullptr, ss,
                                          renumber);
  if (st != JRV_OK) return st;
  if (const uint32_t raw = SetDriveLayoutEx(disk.GetDiskRWBlock(), mm, layout))
    return MapOMVLError(raw);
  if (disk.IsRetained() && mbr.view) {
    if (const JRV_STATUS changed = FlagSlotsTheGptWriteChanged(disk, mbr.view, mbr.Entries()))
      return changed;
    if (const uint32_t raw = SetDriveLayout(disk.GetDiskRWBlock(), mm, mbr.view))
      return MapOMVLError(raw);
  }
  if (layout->PartitionCount < 2) disk.SetRetained(0);
  return UpdatePartitionsFDiskItems();
}

JRV_STATUS CTableCommit::RepairTableCopies() {
  FDISK::CDiskRWBlock* block = m_disk.GetDiskRWBlock();
  if (!m_disk.IsGPT() || m_disk.IsDynamic() || !block || !CBaseObj::IsWriteEnable()) return JRV_OK;
  if (const uint32_t raw = RepairGptCopies(block, OMVL_GetMemoryManager()))
    return MapOMVLError(raw);
  return JRV_OK;
}

JRV_STATUS CTableCommit::FillGptEntry(CPartition* p, FDISK::PARTITION_INFORMATION_EX* out) {
  FDISK::PARTITION_INFORMATION_EX& e = *out;
  const uint32_t ss = m_disk.GetSectorSize();
  const FDISK::PARTITION_INFORMATION_EX* cached = nullptr;
  const bool haveCache = p->GetPhysicalPartition() && p->GetInfoEx(&cached) == JRV_OK && cached;
  if (haveCache && static_cast<uint64_t>(cached->StartingOffset) / ss == p->GetStart() &&
      static_cast<uint64_t>(cached->PartitionLength) / ss == p->GetSize() &&
      Same(cached->Gpt.PartitionId, p->GetVolumeGUID()) &&
      Same(cached->Gpt.PartitionType, p->GetVolumeTypeGUID())) {
    // Unchanged: as the disk holds it, apart from what the model changed.
    std::memcpy(&e, cached, sizeof e);
    if (static_cast<uint64_t>(e.Gpt.Attributes) != p->GetGPTAttributes()) {
      e.Gpt.Attributes = p->GetGPTAttributes();
      e.RewritePartition = 1;
    }
    if (!p->gptName.Empty() && !(GptName::Of(e.Gpt) == p->gptName)) {
      p->gptName.Into(&e.Gpt);
      e.RewritePartition = 1;
    }
    if (p->IsHFS() && Same(e.Gpt.PartitionType, &GptType::BasicData)) {
      e.Gpt.PartitionType = GptType::HfsPlus;
      e.RewritePartition = 1;
    } else if ((p->IsNTFS() || p->IsFAT() || p->IsExFAT() || p->IsReFS()) &&
               Same(e.Gpt.PartitionType, &GptType::HfsPlus)) {
      e.Gpt.PartitionType = GptType::BasicData;
      PutName(e, "Basic data partition");
      e.RewritePartition = 1;
    }
    p->gptName = GptName::Of(e.Gpt);
    return JRV_OK;
  }
  std::memset(&e, 0, sizeof e);
  if (haveCache) {
    // Changed: the number and the name stay.
    e.PartitionNumber = cached->PartitionNumber;
    std::memcpy(&e.Gpt, &cached->Gpt, sizeof e.Gpt);
  }
  // The name the model gives the entry: its own, or a copy's source's.
  if (!p->gptName.Empty()) p->gptName.Into(&e.Gpt);
  if (e.PartitionNumber == 0) e.PartitionNumber = kNoNumber;
  e.Gpt.PartitionId = *p->GetVolumeGUID();
  e.Gpt.PartitionType = *p->GetVolumeTypeGUID();
  uint64_t attributes = p->GetGPTAttributes();
  if (prim::IsEmptyGUID(&e.Gpt.PartitionType))
    e.Gpt.PartitionType = p->IsBackupKist() ? GptType::BackupKist
                          : p->IsHFS()      ? GptType::HfsPlus
                                            : GptType::BasicData;
  if (Same(e.Gpt.PartitionType, &GptType::BackupKist)) {
    attributes |= kAttrNoDriveLetter;
    PutName(e, "Backup kist");
  } else if (Same(e.Gpt.PartitionType, &GptType::BasicData)) {
    // A data partition keeps its drive letter: only the backup's boot
    // part is hidden from the system.
    // A partition that had an entry keeps its name when it moves or
    // changes size: the user named it.
    if (IsKistBoot(p)) {
      attributes |= kAttrNoDriveLetter | kAttrPlatformRequired;
      PutName(e, "Backup kist boot");
    } else if (NameEmpty(e)) {
      PutName(e, "Basic data partition");
    }
  }
  e.Gpt.Attributes = attributes;
  p->SetGPTAttributes(attributes);
  p->gptName = GptName::Of(e.Gpt);
  if (prim::IsEmptyGUID(&e.Gpt.PartitionId)) {
    _GUID fresh{};
    uint32_t got = 0;
    FDISK::CDiskRWBlock* block = m_disk.GetDiskRWBlock();
    if (!block ||
        block->IoCtl(FDISK::DISKRW_IOCTL_NEW_DISK_ID, nullptr, 0, &fresh, sizeof fresh, &got) != 0)
      return JRV_E_INTERNAL;
    fresh.Data1 = static_cast<uint32_t>(fresh.Data1) ^ static_cast<uint32_t>(p->GetStart());
    e.Gpt.PartitionId = fresh;
  }
  e.StartingOffset = p->GetStart() * ss;
  e.PartitionLength = p->GetSize() * ss;
  e.PartitionStyle = FDISK::PARTITION_STYLE_GPT;
  e.RewritePartition = 1;
  return JRV_OK;
}

void CTableCommit::MirrorInHybrid(CPartition* p, const FDISK::PARTITION_INFORMATION_EX& gpt,
                                  FDISK::DRIVE_LAYOUT_INFORMATION* view, uint32_t* freeSlots) {
  const uint32_t ss = m_disk.GetSectorSize();
  const uint64_t start = gpt.StartingOffset;
  const uint64_t length = gpt.PartitionLength;
  const uint32_t entries = view->PartitionCount < 4 ? view->PartitionCount : 4;
  for (uint32_t j = 0; j < entries; ++j) {
    FDISK::PARTITION_INFORMATION& m = view->Entry(j);
    if (m.PartitionType == 0) continue;
    const uint64_t mStart = m.StartingOffset;
    const uint64_t mLength = m.PartitionLength;
    const bool match = mStart == ss ? HybridCoverOwner(m_disk, (mStart + mLength) / ss - 1) == p
                                    : mStart == start && mLength == length;
    if (!match) continue;
    // An entry that already says what the model says stays as the disk
    // holds it, its CHS fields included (another tool may count them in
    // another geometry).
    const uint8_t boot = m.PartitionType == kProtectiveType ? 0 : (p->IsBootable() ? 0x80 : 0);
    const uint8_t type = m.PartitionType == kProtectiveType ? kProtectiveType : p->GetType();
    if ((m.BootIndicator != 0) != (boot != 0) || m.PartitionType != type) {
      m.BootIndicator = boot;
      m.PartitionType = type;
      m.RewritePartition = 1;
    }
    return;
  }
  if (*freeSlots == 0) return;
  // The partition's own slot when it is free, else the first free one.
  // Slot 0 is the protective entry: only the partition it stands for (the
  // first one, in slot 0) may make it anew; any other partition placed
  // there would become an 0xEE entry from sector 1 over the partitions
  // before it.
  const uint32_t own = p->GetSlotNumber();
  const bool ownFree = own < entries && view->Entry(own).PartitionType == 0;
  for (uint32_t k = ownFree ? own : 1; k < entries; ++k) {
    FDISK::PARTITION_INFORMATION& m = view->Entry(k);
    if (m.PartitionType != 0) continue;
    if (k == 0) {
      // Slot 0 protects the GPT up to the end of this partition.
      m.StartingOffset = ss;
      m.PartitionLength = start + length - ss;
      m.HiddenSectors = 1;
      m.PartitionType = kProtectiveType;
      m.BootIndicator = 0;
    } else {
      m.StartingOffset = start;
      m.PartitionLength = length;
      m.HiddenSectors = 0;
      m.PartitionType = p->GetType();
      m.BootIndicator = p->IsBootable() ? 0x80 : 0;
    }
    m.RewritePartition = 1;
    CPartition* owner = m_disk.GetPartByStart(static_cast<uint64_t>(m.StartingOffset) / ss);
    m.PartitionNumber = owner ? owner->GetSlotNumber() + 1u : kNoNumber;
    --*freeSlots;
    return;
  }
}
