// SPDX-License-Identifier: GPL-2.0-or-later
// Conversion of a whole disk between the MBR and GPT styles: the library
// formats a table of the new style, the partitions go back into the model
// where they were, and the commit writes them.
//
// What must hold: no partition's data or position changes. A conversion
// that cannot express a partition in the new style refuses before it
// writes anything; the sectors the old table leaves behind are zeroed only
// where no partition lies. At every write the disk holds one sound table
// with every partition: to MBR, the MBR with its primaries replaces the
// protective one in one write; to GPT, the library's first GPT already
// holds the partitions (in the GUIDs the commit writes again) and sector 0
// changes only after both of its copies.
#include <cstring>
#include <memory>
#include <vector>

#include "engine/base/errmap.h"
#include "engine/base/globallogs.h"
#include "engine/base/progressteletype.h"
#include "engine/fdisk/items.h"
#include "engine/fdisk/layout.h"
#include "engine/fdisk/tableareas.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/reshapelink.h"
#include "engine/stub1/model/table/disk_commit.h"
#include "engine/stub1/model/table/disk_tablebackup.h"
#include "engine/stub1/model/table/disksectors.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/model/table/tablecommit.h"
#include "engine/stub1/model/winrecordslink.h"
#include "engine/stub1/services/enginesettings.h"
#include "mirel/settings/layout.h"
#include "prim/guid.h"

namespace {

constexpr uint32_t kMessageToGpt = 1035;  // "Converting disk %u to GPT"
constexpr uint32_t kGptTableBytes =
    16896;  // header sector aside: 128 entries of 128 bytes and the header
constexpr uint64_t kTailBytes = 0x100000;
constexpr uint64_t kSpareSectors[] = {46, 56, 62};
constexpr uint32_t kGptEntries = 128;

JRV_STATUS Traced(JRV_STATUS st, int line) {
  if (st != JRV_OK) JrvError(st, "disk", line);
  return st;
}

bool IsSpareSector(uint64_t s) {
  for (uint64_t k : kSpareSectors)
    if (s == k) return true;
  return false;
}

// The partitions the model holds now, as the commit will write them: the
// GUIDs made for them here are kept by the partitions, so that the commit
// after the conversion writes the same entries again.
JRV_STATUS GptEntriesOfModel(CDisk* disk, std::vector<uint8_t>* buffer) {
  uint32_t n = 0;
  for (CPartition* p = disk->GetFirstPartition(); p; p = disk->GetNextPartition(p))
    if (!p->IsFreeSpace() && !p->IsExcludedFromCommit()) ++n;
  buffer->assign(FDISK::DriveLayoutExSize(n ? n : 1), 0);
  auto* layout = reinterpret_cast<FDISK::DRIVE_LAYOUT_INFORMATION_EX*>(buffer->data());
  layout->PartitionStyle = FDISK::PARTITION_STYLE_GPT;
  layout->Gpt.MaxPartitionCount = kGptEntries;
  layout->PartitionCount = n;
  uint32_t i = 0;
  for (CPartition* p = disk->GetFirstPartition(); p; p = disk->GetNextPartition(p)) {
    if (p->IsFreeSpace() || p->IsExcludedFromCommit()) continue;
    FDISK::PARTITION_INFORMATION_EX& e = layout->Entry(i++);
    if (const JRV_STATUS st = CTableCommit(*disk).FillGptEntry(p, &e)) return st;
    p->SetVolumeGUID(&e.Gpt.PartitionId);
  }
  const t_Layout* settings = EngineSettings::GetLayout();
  const int renumber = settings && settings->flag(LF_REARRANGE_GPT_ON_COMMIT) ? 1 : 0;
  return CorrectDriveLayout_PartitionNumber(layout, nullptr, disk->GetSectorSize(), renumber);
}

}  // namespace

uint64_t CDisk::GetGptReserve() const {
  const uint32_t ss = GetSectorSize();
  return 1 + (kGptTableBytes + ss - 1) / ss;
}

JRV_STATUS CDisk::ReattachDiskItem(uint32_t itemType) {
  FDISK::IFDiskItem* parent = m_parentItem;
  m_parentItem = nullptr;
  if (!parent) return JRV_E_INTERNAL;
  for (FDISK::IFDiskItem* c = parent->GetChild(); c; c = c->GetNext()) {
    FDISK::FDISK_ITEM info;
    std::memset(&info, 0, sizeof info);
    if (c->IoCtl(FDISK::FDISK_IOCTL_GET_ITEM_INFO, nullptr, 0, &info, sizeof info, nullptr))
      continue;
    if (info.Type != itemType || info.MbrDisk.Disk.DiskNumber != GetDiskNumber()) continue;
    c->AddRef();
    m_item = c;
    if (itemType == FDISK::FDISK_ITEM_GPT_DISK) {
      const uint32_t ss = GetSectorSize();
      m_retained = info.GptDisk.Retained ? 1 : 0;
      const uint64_t first = static_cast<uint64_t>(info.GptDisk.Gpt.StartingUsableOffset) / ss;
      const uint64_t length = static_cast<uint64_t>(info.GptDisk.Gpt.UsableLength) / ss;
      SetUsableSectors(first, length ? first + length - 1 : first);
      SetDiskGUID(&info.GptDisk.Gpt.DiskId);
    }
    return JRV_OK;
  }
  return JRV_E_INTERNAL;
}

// The item is replaced by the library: the disk lets go of it first and
// finds its successor among the computer item's children afterwards.
JRV_STATUS CDisk::ConvertBasicGptToBasicMbrByFDiskLib(
    const FDISK::DRIVE_LAYOUT_INFORMATION* table) {
  if (!IsWriteEnable()) return JRV_OK;
  if (!m_item) return Traced(JRV_E_INTERNAL, __LINE__);
  FDISK::IFDiskItem* item = m_item;
  m_parentItem = item->GetParent();
  uint32_t raw = 0;
  {
    BreakGuard guard;
    const uint32_t signature = GetMbrID();
    m_item = nullptr;
    item->Release();
    raw = item->IoCtl(FDISK::FDISK_IOCTL_CONVERT_TO_MBR, table,
                      table ? FDISK::DriveLayoutSize(4) : 0, nullptr, 0, nullptr);
    // The disk keeps its identity: the library's fresh signature goes.
    if (raw == 0 && signature && !table) SetMbrID(signature, 0);
  }
  if (raw) {
    m_parentItem = nullptr;
    return Traced(MapOMVLError(raw), __LINE__);
  }
  return Traced(ReattachDiskItem(FDISK::FDISK_ITEM_MBR_DISK), __LINE__);
}

JRV_STATUS CDisk::ConvertBasicMbrToBasicGptByFDiskLib(int report) {
  m_style = DISK_STYLE_GPT;
  if (!IsWriteEnable()) {
    SetUsableSectors(GetGptReserve(), GetSize() - GetGptReserve());
    return JRV_OK;
  }
  if (report) CStub1Teletype(0, kMessageToGpt, GetDiskNumber());
  if (!m_item) return Traced(JRV_E_INTERNAL, __LINE__);
  // The partitions already in the model go into the first GPT the library
  // writes: an empty table written first would leave the disk without
  // them until the commit.
  // With no partition the layout is empty, and the GPT is made without
  // the reserved partition: the commit after it would remove that, and a
  // crash before the commit would leave a table naming only that
  // partition, over whatever the disk holds.
  std::vector<uint8_t> entries;
  if (const JRV_STATUS st = GptEntriesOfModel(this, &entries)) return Traced(st, __LINE__);
  FDISK::IFDiskItem* item = m_item;
  m_parentItem = item->GetParent();
  uint32_t raw = 0;
  {
    BreakGuard guard;
    _GUID reserved = GptType::MsReserved;
    m_item = nullptr;
    item->Release();
    raw = item->IoCtl(FDISK::FDISK_IOCTL_CONVERT_TO_GPT, entries.data(),
                      static_cast<uint32_t>(entries.size()), &reserved, sizeof reserved, nullptr);
  }
  if (raw) {
    m_parentItem = nullptr;
    return Traced(MapOMVLError(raw), __LINE__);
  }
  return Traced(ReattachDiskItem(FDISK::FDISK_ITEM_GPT_DISK), __LINE__);
}

JRV_STATUS CDisk::EraseGptLdmSectors(const uint64_t& oldFirstUsable) {
  const uint64_t size = GetSize();
  if (!IsWriteEnable() || oldFirstUsable == 0 || oldFirstUsable > size) return JRV_OK;
  const uint32_t ss = GetSectorSize();
  // The front: each sector of the old table that is no spare sector and no
  // partition's, one write each.
  std::vector<FDISK::SectorRun> runs;
  for (uint64_t s = 1; s < oldFirstUsable && s < GetTrackSize(); ++s) {
    if (IsSpareSector(s) || DoesAreaHaveIntersection(s, s)) continue;
    runs.push_back({s, 1});
  }
  // The tail: the old backup GPT and an end-of-disk database, but never a
  // sector that a partition holds (a partition may end 34 sectors before
  // the end of the disk).
  // Each run of sectors no partition holds goes in one write: the whole
  // tail at once when it is free.
  uint64_t n = kTailBytes / ss;
  if (n > size) n = size;
  uint64_t s = size - n;
  while (s < size) {
    if (DoesAreaHaveIntersection(s, s)) {
      ++s;
      continue;
    }
    uint64_t end = s + 1;
    while (end < size && !DoesAreaHaveIntersection(end, end)) ++end;
    runs.push_back({s, static_cast<uint32_t>(end - s)});
    s = end;
  }
  BreakGuard guard;
  CDiskSectors sectors(this);
  if (const JRV_STATUS st = FDISK::EraseTableSectors(sectors, runs)) return Traced(st, __LINE__);
  return JRV_OK;
}

namespace {

// One partition as the conversion carries it across: its table record and
// the MBR type its file system calls for.
struct Carried {
  tag_Partition params;
  uint8_t mbrType;
  bool efi;
};

// The four MBR slots of a conversion's primaries, as the library's view.
struct MbrTable {
  uint8_t bytes[FDISK::DriveLayoutSize(4)] = {};
  const FDISK::DRIVE_LAYOUT_INFORMATION* view() const {
    return reinterpret_cast<const FDISK::DRIVE_LAYOUT_INFORMATION*>(bytes);
  }
};

MbrTable PrimaryTable(const std::vector<Carried>& carried, uint8_t primaries, uint32_t sectorSize,
                      uint32_t signature) {
  MbrTable t;
  auto* view = reinterpret_cast<FDISK::DRIVE_LAYOUT_INFORMATION*>(t.bytes);
  view->PartitionCount = 4;
  view->Signature = signature;
  uint32_t number = 0;
  for (size_t i = 0; i < carried.size() && i < primaries && i < 4; ++i) {
    const tag_Partition& p = carried[i].params;
    FDISK::PARTITION_INFORMATION& e = view->Entry(static_cast<uint32_t>(i));
    e.StartingOffset = p.firstSector * sectorSize;
    e.PartitionLength = (p.lastSector - p.firstSector + 1) * sectorSize;
    e.HiddenSectors = static_cast<uint32_t>(p.firstSector);
    e.PartitionNumber = ++number;
    e.PartitionType = carried[i].efi ? 0xEF : carried[i].mbrType;
    e.RecognizedPartition = 1;
  }
  return t;
}

}  // namespace

// Every allocated partition in disk order, logicals included; their
// items released. Fails, before anything is written, when a volume is in
// use.
static JRV_STATUS TakeOut(CDisk* disk, std::vector<Carried>* out) {
  for (CPartition* p = disk->GetFirstNotFreePartitionEx(); p;
       p = disk->GetNextNotFreePartitionEx(p))
    if (p->GetFDiskItem() && p->GetVolumeRWBlockRefsNumber() != 0) return JRV_E_OTHER_IO_IN_USE;
  for (CPartition* p = disk->GetFirstNotFreePartitionEx(); p;
       p = disk->GetNextNotFreePartitionEx(p)) {
    Carried c{};
    if (const JRV_STATUS st = p->GetParams(&c.params)) return st;
    c.efi = prim::AreGUIDsEqual(p->GetVolumeTypeGUID(), &GptType::EfiSystem) ||
            prim::AreGUIDsEqual(p->GetVolumeTypeGUID(), &GptType::MsReserved);
    c.mbrType = p->GetTypeByFSType(p->GetFSType());
    if (p->IsOEM() && disk->IsMBR()) c.mbrType = p->GetType();
    if (c.mbrType == 7 && p->GetType() == 0x27) c.mbrType = 0x27;
    out->push_back(c);
  }
  for (CPartition* p = disk->GetFirstPartitionEx(); p; p = disk->GetNextPartitionEx(p))
    p->ReleaseFDiskItem();
  return JRV_OK;
}

JRV_STATUS CDisk::ConvertToBasicMbr(uint8_t primaryCount, int fixup) {
  const uint64_t oldFirst = GetFirstUsableSector();
  if (IsMBR() && !IsDynamic()) return JRV_OK;
  if (!CanConvertToBasicMbr(this, primaryCount)) return Traced(JRV_E_INVALID_FOR_OBJECT, __LINE__);
  if (IsDynamic()) return Traced(JRV_E_NOT_SUPPORTED, __LINE__);
  if (!IsGPT()) return Traced(JRV_E_DISK_NOT_VALID, __LINE__);
  if (IsRetained()) return ConvertRetainedGptToBasicMbr(primaryCount, fixup);
  // An MBR entry holds 32-bit starts and sizes: a partition beyond them
  // cannot be carried across.
  for (CPartition* p = GetFirstNotFreePartitionEx(); p; p = GetNextNotFreePartitionEx(p))
    if (p->GetStart() >> 32 || p->GetSize() >> 32 || p->GetEnd() >> 32)
      return Traced(JRV_E_INVALID_FOR_OBJECT, __LINE__);
  JRV_STATUS st = LockAllocatedPartitions();
  if (st != JRV_OK) return Traced(st, __LINE__);
  uint32_t count = GetNotFreePartitionsNumber();
  uint8_t primaries = primaryCount > 4 ? 4 : primaryCount;
  if (count > 4 && primaries == 4) primaries = 3;
  if (IsWriteEnable() && count > primaries) st = CheckFS(primaries);
  // The volumes as Windows knows them before the conversion.
  std::unique_ptr<StyleChangeRefs> references;
  if (fixup && IsWriteEnable()) references = winrecords::TakeRefs(this);
  std::vector<Carried> carried;
  if (st == JRV_OK) st = TakeOut(this, &carried);
  if (st != JRV_OK) {
    for (CPartition* p = GetFirstNotFreePartition(); p; p = GetNextNotFreePartition(p)) p->UnLock();
    return Traced(st, __LINE__);
  }
  TableBackup backup(this);
  st = backup.Read();
  const uint32_t savedStyle = m_style;
  if (st == JRV_OK) {
    for (CPartition* p = GetFirstNotFreePartition(); p; p = GetNextNotFreePartition(p)) p->UnLock();
    DeletePartitionsList();
    m_usedSlots = 0;
    if (fixup) CStub1Teletype(0, 1036u, GetDiskNumber());
    m_style = DISK_STYLE_MBR;
    // The MBR is written with its primary entries at once, over the GPT's
    // protective one: at every write the disk holds one valid table, the
    // GPT before it and the MBR after it; the GPT's sectors are cleared
    // only then, and the logical partitions follow in the commit.
    const MbrTable table = PrimaryTable(carried, primaries, GetSectorSize(), GetMbrID());
    st = IsWriteEnable() ? ConvertBasicGptToBasicMbrByFDiskLib(table.view()) : JRV_OK;
    m_retained = 0;
    SetUsableSectors(1, GetEnd() >> 32 ? 0xFFFFFFFFull : GetEnd());
  }
  for (size_t i = 0; st == JRV_OK && i < carried.size(); ++i) {
    tag_Partition t = carried[i].params;
    t.type = carried[i].efi ? 0xEF : carried[i].mbrType;
    const uint8_t slot = i < primaries ? static_cast<uint8_t>(i) : PART_NO_SLOT;
    t.flags = static_cast<uint8_t>(PART_FLAG_PRIMARY | (slot << PART_SLOT_SHIFT));
    CPartition* part = nullptr;
    st = AddPartition(&t, &part);
    if (st == JRV_OK && i >= primaries && CPartition::Valid(part)) st = MakePartitionLogical2(part);
  }
  if (st == JRV_OK) st = EraseGptLdmSectors(oldFirst);
  if (st == JRV_OK) st = CTableCommit(*this).Commit(CommitOptions{.rewriteBootCode = true});
  if (st != JRV_OK && IsWriteEnable()) {
    // The disk keeps the tables it had; the model is built anew by the caller.
    backup.Restore();
    m_style = savedStyle;
  }
  if (st == JRV_OK && fixup) {
    if (IsWriteEnable())
      winrecords::AfterToMbr(this, references.get(),
                             ConversionFix{.bcdObjects = true, .migrateBoot = true});
    BootIni_SetCorrect(1);
  }
  return Traced(st, __LINE__);
}

JRV_STATUS CDisk::ConvertToBasicGpt(int fixup) {
  if (IsGPT() && !IsRetained()) return JRV_OK;
  if (!IsMBR() && !(IsGPT() && IsRetained())) return Traced(JRV_E_DISK_NOT_VALID, __LINE__);
  if (!CanConvertToBasicGPT(this)) return Traced(JRV_E_INVALID_FOR_OBJECT, __LINE__);
  if (IsGPT()) return ConvertUnretainGptByFDiskLib(fixup);
  const uint64_t reserve = GetGptReserve();
  // The GPT in front needs its sectors: a partition there cannot be moved
  // by a conversion, so the conversion is refused.
  CPartition* first = GetFirstNotFreePartitionEx();
  if (first && first->GetStart() < reserve) return Traced(JRV_E_INVALID_FOR_OBJECT, __LINE__);
  JRV_STATUS st = JRV_OK;
  // The backup GPT at the end: the last partition gives way.
  CPartition* last = GetLastNotFreePartitionEx();
  if (last && GetEnd() - last->GetEnd() < reserve) {
    if (!last->IsResizeEnable()) return Traced(JRV_E_INVALID_FOR_OBJECT, __LINE__);
    const uint64_t cut =
        last->GetEnd() == GetCylinderEnd(last->GetEnd()) && GetCylinderSize() >= reserve
            ? GetCylinderSize()
            : reserve;
    if (last->GetSize() <= cut) return Traced(JRV_E_INVALID_FOR_OBJECT, __LINE__);
    const uint64_t newSize = last->GetSize() - cut;
    st = reshape::Resize(last, newSize, nullptr, ResizeOptionTestSurface::No,
                         ResizeOptionChangeRegistry::Yes, ResizeOptionOpenProgress::Yes,
                         ResizeOptionHotResize::LiveFirst);
    CExtendedPartition* ext = last->IsPrimary() ? nullptr : GetExtended();
    if (st == JRV_OK && ext) {
      CPartition* extPart = reinterpret_cast<CPartition*>(ext);
      st = ext->ResizeExtended(extPart->GetSize() - cut, 0, 0);
    }
    if (st != JRV_OK) return Traced(st, __LINE__);
  }
  std::unique_ptr<StyleChangeRefs> references;
  if (fixup && IsWriteEnable()) references = winrecords::TakeRefs(this);
  std::vector<Carried> carried;
  st = TakeOut(this, &carried);
  if (st != JRV_OK) return Traced(st, __LINE__);
  TableBackup backup(this);
  st = backup.Read();
  if (st == JRV_OK) {
    DeletePartitionsList();
    m_usedSlots = 0;
    // The partitions go back into the model first, on the usable range
    // the new GPT will have, so that the library's first GPT holds them.
    m_style = DISK_STYLE_GPT;
    SetUsableSectors(reserve, GetSize() - reserve);
  }
  for (size_t i = 0; st == JRV_OK && i < carried.size(); ++i) {
    tag_Partition t = carried[i].params;
    const uint8_t type = t.type;
    t.flags = static_cast<uint8_t>(PART_FLAG_PRIMARY | (PART_NO_SLOT << PART_SLOT_SHIFT));
    CPartition* part = nullptr;
    st = AddPartition(&t, &part);
    if (st == JRV_OK && CPartition::Valid(part) && (type == 0xEE || type == 0xEF || type == 0xFE))
      part->SetVolumeTypeGUID(&GptType::EfiSystem);
  }
  if (st == JRV_OK) st = ConvertBasicMbrToBasicGptByFDiskLib(fixup);
  if (st == JRV_OK) st = CTableCommit(*this).Commit();
  if (st != JRV_OK && IsWriteEnable()) {
    backup.Restore();
    m_style = DISK_STYLE_MBR;
  }
  if (st == JRV_OK && fixup && IsWriteEnable())
    winrecords::AfterToGpt(this, references.get(), ConversionFix{.migrateBoot = true});
  return Traced(st, __LINE__);
}
