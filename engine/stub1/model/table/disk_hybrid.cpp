// SPDX-License-Identifier: GPL-2.0-or-later
// The hybrid MBR of a GPT disk: which partitions it mirrors, taking the
// mirrors away again, and the turn of a hybrid disk into a plain MBR disk.
//
// The library writes the MBR; the model follows what it wrote (slots, type
// bytes, the retained flag) and the commit then puts the final type bytes
// into the mirrors. A hybrid disk turned into an MBR disk keeps every
// partition where it is; should a step fail once the table was touched,
// the table sectors the disk had before are written back.
#include <cstring>
#include <memory>
#include <vector>

#include "engine/base/errmap.h"
#include "engine/base/globallogs.h"
#include "engine/base/progressteletype.h"
#include "engine/fdisk/items.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/table/disk_tablebackup.h"
#include "engine/stub1/model/table/tablecommit.h"
#include "engine/stub1/model/winrecordslink.h"
#include "engine/stub1/services/enginesettings.h"
#include "prim/guid.h"

namespace {

constexpr uint32_t kHybridToGpt = 1035;   // "Converting disk %u to GPT"
constexpr uint32_t kMessageToMbr = 1036;  // "Converting disk %u to MBR"
constexpr uint8_t kHybridProtectiveType = 0xEE;
constexpr uint8_t kEfiMbrType = 0xEF;

struct HybridType {
  const _GUID* gpt;
  uint8_t mbr;
};

// First match wins.
const HybridType kHybridTypes[] = {
    {&GptType::EfiSystem, kHybridProtectiveType},
    {&GptType::MsReserved, kHybridProtectiveType},
    {&GptType::HfsPlus, 0xAF},
    {&GptType::AppleBoot, 0xAB},
    {&GptType::BackupKist, 0xBC},
};

bool SameGuid(const void* a, const _GUID* b) { return std::memcmp(a, b, sizeof(_GUID)) == 0; }

JRV_STATUS HybridItemInfo(FDISK::IFDiskItem* item, FDISK::FDISK_ITEM* info) {
  std::memset(info, 0, sizeof *info);
  const uint32_t raw =
      item->IoCtl(FDISK::FDISK_IOCTL_GET_ITEM_INFO, nullptr, 0, info, sizeof *info, nullptr);
  return raw ? MapOMVLError(raw) : JRV_OK;
}

JRV_STATUS HybridTraced(JRV_STATUS st, int line) {
  if (st != JRV_OK) JrvError(st, "disk", line);
  return st;
}

}  // namespace

uint8_t CDisk::GetHybridMbrType(CPartition* part) {
  const _GUID* type = part->GetVolumeTypeGUID();
  for (const HybridType& row : kHybridTypes)
    if (SameGuid(type, row.gpt)) return row.mbr;
  if (SameGuid(type, &GptType::BasicData)) return part->GetTypeByFSType(part->GetFSType());
  return 0;
}

JRV_STATUS CDisk::GetConvertGptToMbrMinPrimaries(uint8_t* count) {
  if (!count) return JRV_E_BAD_PARAMETER;
  for (uint8_t n = 1; n <= 4; ++n) {
    if (!CanConvertToBasicMbr(this, n)) continue;
    *count = n;
    break;
  }
  return JRV_OK;
}

JRV_STATUS CDisk::Retain(int fixup) {
  FDISK::RETAIN_DISK record;
  std::memset(&record, 0, sizeof record);
  const t_Layout* settings = EngineSettings::GetLayout();
  const uint32_t limit = settings ? settings->retainedMbrPartitions : 4;
  uint32_t i = 0;
  for (CPartition* p = GetFirstNotFreePartitionEx(); p && i < 4 && i < limit;
       p = GetNextNotFreePartitionEx(p), ++i)
    std::memcpy(&record.PartitionId[i], p->GetVolumeGUID(), sizeof(_GUID));
  return RetainEx(&record, fixup);
}

JRV_STATUS CDisk::RetainEx(const FDISK::RETAIN_DISK* record, int fixup) {
  if (!record) return JRV_E_BAD_PARAMETER;
  if (!CanConvertToRetainedGPT(this)) return HybridTraced(JRV_E_CANT_RETAIN, __LINE__);
  JRV_STATUS st = JRV_OK;
  if (!IsWriteEnable()) {
    m_retained = 1;
  } else {
    if (!m_item) return HybridTraced(JRV_E_INTERNAL, __LINE__);
    st = RequestRetain(record);
    if (st == JRV_OK) {
      FDISK::FDISK_ITEM info;
      st = HybridItemInfo(m_item, &info);
      if (st == JRV_OK && info.Type == FDISK::FDISK_ITEM_GPT_DISK)
        m_retained = info.GptDisk.Retained;
      if (st == JRV_OK && !m_retained) st = JRV_E_INTERNAL;
    }
    if (st == JRV_OK) FollowRetainedSlots(record);
    if (st == JRV_OK) st = CTableCommit(*this).Commit();
  }
  // Windows names the volumes of a hybrid disk by signature and offset.
  if (st == JRV_OK && fixup) {
    if (IsWriteEnable()) {
      const std::unique_ptr<StyleChangeRefs> references = winrecords::TakeRefs(this);
      winrecords::AfterToMbr(this, references.get(), ConversionFix{.bcdObjects = true});
    }
    BootIni_SetCorrect(1);
  }
  return HybridTraced(st, __LINE__);
}

JRV_STATUS CDisk::RequestRetain(const FDISK::RETAIN_DISK* record) {
  uint32_t can = 0;
  uint32_t raw = m_item->IoCtl(FDISK::FDISK_IOCTL_CAN_RETAIN_GPT, record, sizeof *record, &can,
                               sizeof can, nullptr);
  if (raw) return MapOMVLError(raw);
  if (!can) return JRV_E_CANT_RETAIN;
  BreakGuard guard;
  raw = m_item->IoCtl(FDISK::FDISK_IOCTL_RETAIN_GPT, record, sizeof *record, nullptr, 0, nullptr);
  return raw ? MapOMVLError(raw) : JRV_OK;
}

// Slots and type bytes as the retain request wrote them; partitions
// without a table item are not touched.
void CDisk::FollowRetainedSlots(const FDISK::RETAIN_DISK* record) {
  EnableCommit(0);
  for (CPartition*& slot : m_primarySlots) slot = nullptr;
  m_usedSlots = 0;
  for (CPartition* p = GetFirstPartition(); p; p = GetNextPartition(p))
    p->SetSlotNumber(PART_NO_SLOT);
  for (CPartition* p = GetFirstPartition(); p; p = GetNextPartition(p)) {
    if (!p->GetFDiskItem() || p->IsFreeSpace()) continue;
    for (uint8_t i = 0; i < 4; ++i) {
      const void* guid = &record->PartitionId[i];
      if (prim::IsEmptyGUID(static_cast<const _GUID*>(guid)) || !SameGuid(guid, p->GetVolumeGUID()))
        continue;
      p->SetSlotNumber(i);
      AddPartitionSlot(p);
      const uint8_t type = GetHybridMbrType(p);
      if (p->GetPartType(false) != type) {
        p->MakeNotBootable(0);
        p->SetPartType(type);
      }
      break;
    }
  }
  EnableCommit(1);
}

JRV_STATUS CDisk::ConvertUnretainGptByFDiskLib(int report) {
  if (!IsWriteEnable()) {
    m_retained = 0;
    return JRV_OK;
  }
  if (report) CStub1Teletype(0, kHybridToGpt, GetDiskNumber());
  if (!m_item) return HybridTraced(JRV_E_INTERNAL, __LINE__);
  uint32_t raw = 0;
  {
    BreakGuard guard;
    raw = m_item->IoCtl(FDISK::FDISK_IOCTL_UNRETAIN_GPT, nullptr, 0, nullptr, 0, nullptr);
  }
  if (raw) {
    JrvError(raw, "disk", __LINE__);
    return raw;
  }
  FDISK::FDISK_ITEM info;
  if (HybridItemInfo(m_item, &info) == JRV_OK && info.Type == FDISK::FDISK_ITEM_GPT_DISK)
    m_retained = info.GptDisk.Retained;
  return JRV_OK;
}

JRV_STATUS CDisk::LockAllocatedPartitions() {
  for (CPartition* p = GetFirstNotFreePartition(); p; p = GetNextNotFreePartition(p)) {
    const JRV_STATUS st = p->LockToWriteEx();
    if (st == JRV_OK) {
      p->SetStoredLetter(p->GetLockedLetter());
      continue;
    }
    for (CPartition* q = p; q; q = GetPrevNotFreePartition(q)) q->UnLockEx();
    return st;
  }
  return JRV_OK;
}

JRV_STATUS CDisk::ConvertRetainedGptToBasicMbr(uint8_t primaryCount, int fixup) {
  logprintf("CDisk::ConvertRetainedGptToBasicMbr:entry arg0=%u\n", primaryCount);
  if (!IsGPT() || !IsRetained()) {
    logprintf("Disk %u is not hybrid GPT.\n", GetDiskNumber());
    return HybridTraced(JRV_E_DISK_NOT_VALID, __LINE__);
  }
  if (!CanConvertToBasicMbr(this, primaryCount))
    return HybridTraced(JRV_E_INVALID_FOR_OBJECT, __LINE__);
  JRV_STATUS st = LockAllocatedPartitions();
  if (st != JRV_OK) return HybridTraced(st, __LINE__);
  TableBackup backup(this);
  st = backup.Read();
  if (st == JRV_OK) st = HybridToMbrTables(fixup);
  if (st != JRV_OK) {
    // The disk keeps the tables it had.
    backup.Restore();
    for (CPartition* p = GetFirstNotFreePartition(); p; p = GetNextNotFreePartition(p)) {
      p->ExcludeFromCommit(0);
      p->UnLock();
    }
  }
  logprintf("CDisk::ConvertRetainedGptToBasicMbr:return arg0=0x%08X\n", st);
  return HybridTraced(st, __LINE__);
}

// The MBR that replaces the hybrid one: every partition in its own slot,
// in disk order, the EFI system and reserved partitions with the EFI type.
// It goes to sector 0 in one write, over the hybrid MBR; the disk holds a
// valid table at every write (the GPT with its hybrid MBR before, the MBR
// after), where taking the GPT's entries away first would leave none.
std::vector<uint8_t> CDisk::HybridSuccessorTable() {
  std::vector<uint8_t> bytes(FDISK::DriveLayoutSize(4), 0);
  auto* view = reinterpret_cast<FDISK::DRIVE_LAYOUT_INFORMATION*>(bytes.data());
  view->PartitionCount = 4;
  view->Signature = GetMbrID();
  const uint32_t ss = GetSectorSize();
  uint32_t slot = 0;
  for (CPartition* p = GetFirstNotFreePartition(); p && slot < 4; p = GetNextNotFreePartition(p)) {
    const bool efi = SameGuid(p->GetVolumeTypeGUID(), &GptType::EfiSystem) ||
                     SameGuid(p->GetVolumeTypeGUID(), &GptType::MsReserved);
    FDISK::PARTITION_INFORMATION& e = view->Entry(slot);
    e.StartingOffset = p->GetStart() * ss;
    e.PartitionLength = p->GetSize() * ss;
    e.HiddenSectors = static_cast<uint32_t>(p->GetStart());
    e.PartitionNumber = ++slot;
    e.PartitionType = efi ? kEfiMbrType : p->GetType();
    e.BootIndicator = p->IsBootable() ? 0x80 : 0;
    e.RecognizedPartition = 1;
  }
  return bytes;
}

JRV_STATUS CDisk::HybridToMbrTables(int fixup) {
  if (fixup) CStub1Teletype(0, kMessageToMbr, GetDiskNumber());
  const std::vector<uint8_t> table = HybridSuccessorTable();
  const uint64_t oldFirst = GetFirstUsableSector();
  for (CPartition* p = GetFirstPartitionEx(); p; p = GetNextPartitionEx(p)) {
    if (p->GetFDiskItem()) {
      if (p->GetVolumeRWBlockRefsNumber() != 0) return JRV_E_OTHER_IO_IN_USE;
      p->ReleaseFDiskItem();
    }
  }
  JRV_STATUS st = ConvertBasicGptToBasicMbrByFDiskLib(
      reinterpret_cast<const FDISK::DRIVE_LAYOUT_INFORMATION*>(table.data()));
  if (st != JRV_OK) return st;
  // The GPT's sectors are cleared only now, where no partition lies.
  st = EraseGptLdmSectors(oldFirst);
  if (st != JRV_OK) return st;
  for (CPartition* p = GetFirstNotFreePartition(); p; p = GetNextNotFreePartition(p)) p->UnLock();
  for (CPartition* p = GetFirstNotFreePartition(); p && st == JRV_OK;
       p = GetNextNotFreePartition(p)) {
    if (!SameGuid(p->GetVolumeTypeGUID(), &GptType::EfiSystem) &&
        !SameGuid(p->GetVolumeTypeGUID(), &GptType::MsReserved))
      continue;
    tag_Partition params{};
    st = p->GetParams(&params);
    if (st == JRV_OK) {
      params.type = kEfiMbrType;
      st = p->SetParams(&params);
    }
  }
  if (st != JRV_OK) return st;
  m_retained = 0;
  m_style = DISK_STYLE_MBR;
  st = CTableCommit(*this).Commit();
  if (st != JRV_OK) return st;
  SetUsableSectors(1, GetEnd() >> 32 ? 0xFFFFFFFFull : GetEnd());
  for (CPartition* p = GetFirstNotFreePartition(); p; p = GetNextNotFreePartition(p))
    p->SetStoredLetter(0);
  if (fixup) BootIni_SetCorrect(1);
  return JRV_OK;
}
