// SPDX-License-Identifier: GPL-2.0-or-later
// The SCO partition item and its slice items. The division table was
// checked against the partition by the search, so a slice window never
// reaches outside the partition that holds it.
#include "engine/fdisk/src/sco/scoitem.h"

#include <cstring>

#include "engine/fdisk/src/items/partwindow.h"
#include "engine/fdisk/src/layout/dltrace.h"

namespace FDISK {

namespace {

// The one answer every SCO and slice item gives in the same way: the item
// information, at least size bytes of out.
uint32_t PutInfo(IFDiskItem* item, uint32_t size, void* out, uint32_t outSize, uint32_t* returned) {
  if (!out || outSize < size) return FDISK_E_INSUFFICIENT_BUFFER;
  FDISK_ITEM info;
  std::memset(&info, 0, sizeof info);
  if (const uint32_t status = item->GetInfo(&info)) return status;
  std::memcpy(out, &info, size);
  *returned = size;
  return FDISK_OK;
}

// Codes 259 and 260 are the disk's: passed up the tree unchanged.
uint32_t AskParent(IFDiskItem* parent, uint32_t code, const void* in, uint32_t inSize, void* out,
                   uint32_t outSize, uint32_t* returned) {
  if (!parent) return FDISK_E_INVALID_PARAMETER;
  return parent->IoCtl(code, in, inSize, out, outSize, returned);
}

// The shift of a sector of the given size: 10 for 1024 up to 25 for
// 32 MiB; 9 for 512 and for anything else.
uint32_t SliceSectorShift(uint32_t bytes) {
  for (uint32_t shift = 10; shift <= 25; ++shift)
    if (bytes == (1u << shift)) return shift;
  return 9;
}

}  // namespace

void CScoItem::Init(const _SLICEDEV_INFO* sco, const PARTITION_INFORMATION* record, uint32_t slot) {
  std::memcpy(&m_sco, sco, sizeof m_sco);
  std::memcpy(&m_sco.Partition, record, sizeof m_sco.Partition);
  CMbrPartItem::Init(record, slot, true);
}

uint32_t CScoItem::BuildTree(const SCO_INFORMATION* sco) {
  if (!sco) {
    FDISK_UNIT_ERROR(kScoItemUnit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }
  CDiskRWBlock* disk = GetDiskRWBlock();
  TraceSco(sco, disk ? disk->GetSectorSize() : 512);
  for (uint32_t j = 0; j < kScoSliceItems; ++j) {
    const SCO_SLICE_INFORMATION& slice = sco->Slices[j];
    if (slice.Size == 0 || slice.Kind[0] == 0) continue;
    auto* item = CItem::New<CScoSliceItem>(m_mm, this, m_manager);
    if (!item) {
      FDISK_UNIT_ERROR(kScoItemUnit, 2);
      return FDISK_E_NO_MEMORY;
    }
    item->Init(&slice, sco->DivisionOffset, sco->Partition.StartingOffset);
  }
  return FDISK_OK;
}

uint32_t CScoItem::CreateRWBlock(CVolumeRWBlock** block, bool readOnly) {
  CDiskRWBlock* disk = GetDiskRWBlock();
  if (!disk) {
    if (block) *block = nullptr;
    return FDISK_E_INVALID_PARAMETER;
  }
  return CreatePartRWBlock(disk, m_mm, Start(), Length(), readOnly, block);
}

uint32_t CScoItem::GetInfo(FDISK_ITEM* info) {
  if (!info) return FDISK_E_INVALID_PARAMETER;
  std::memset(info, 0, kScoItemInfoSize);
  info->Type = FDISK_ITEM_SCO;
  std::memcpy(info->Raw, &m_sco, sizeof m_sco);
  return FDISK_OK;
}

uint32_t CScoItem::IoCtl(uint32_t code, const void* in, uint32_t inSize, void* out,
                         uint32_t outSize, uint32_t* returned) {
  uint32_t local = 0;
  if (!returned) returned = &local;
  *returned = 0;
  switch (code) {
    case FDISK_IOCTL_GET_ITEM_INFO:
      return PutInfo(this, kScoItemInfoSize, out, outSize, returned);
    case FDISK_IOCTL_REFRESH:
      // The record kept from the tree's build; the disk is not read again.
      ReleaseAll(true, true);
      return BuildTree(&m_sco);
    case FDISK_IOCTL_GET_DISK_NUMBER:
    case FDISK_IOCTL_GET_SECTOR_SIZE:
      return AskParent(GetParent(), code, in, inSize, out, outSize, returned);
    default:
      return FDISK_E_INVALID_PARAMETER;
  }
}

void CScoSliceItem::Init(const SCO_SLICE_INFORMATION* slice, uint32_t divisionOffset,
                         uint64_t partitionStartBytes) {
  std::memcpy(&m_slice, slice, sizeof m_slice);
  m_divisionOffset = divisionOffset;
  m_partitionStart = partitionStartBytes;
}

CDiskRWBlock* CScoSliceItem::GetDiskRWBlock() {
  CItem* parent = GetParent();
  return parent ? parent->GetDiskRWBlock() : nullptr;
}

uint32_t CScoSliceItem::GetInfo(FDISK_ITEM* info) {
  if (!info) return FDISK_E_INVALID_PARAMETER;
  std::memset(info, 0, kScoSliceItemInfoSize);
  info->Type = FDISK_ITEM_SCO_SLICE;
  std::memcpy(info->Raw, &m_slice, sizeof m_slice);
  return FDISK_OK;
}

uint32_t CScoSliceItem::IoCtl(uint32_t code, const void* in, uint32_t inSize, void* out,
                              uint32_t outSize, uint32_t* returned) {
  uint32_t local = 0;
  if (!returned) returned = &local;
  *returned = 0;
  switch (code) {
    case FDISK_IOCTL_GET_ITEM_INFO:
      return PutInfo(this, kScoSliceItemInfoSize, out, outSize, returned);
    case FDISK_IOCTL_REFRESH:
      ReleaseAll(true, true);
      return FDISK_OK;
    case FDISK_IOCTL_GET_DISK_NUMBER:
    case FDISK_IOCTL_GET_SECTOR_SIZE:
      return AskParent(GetParent(), code, in, inSize, out, outSize, returned);
    default:
      return FDISK_E_INVALID_PARAMETER;
  }
}

uint32_t CScoSliceItem::CreateRWBlock(CVolumeRWBlock** block, bool readOnly) {
  if (block) *block = nullptr;
  uint8_t answer[4] = {};
  uint32_t returned = 0;
  const uint32_t bytes =
      IoCtl(FDISK_IOCTL_GET_SECTOR_SIZE, nullptr, 0, answer, sizeof answer, &returned) == 0
          ? le::u32(answer)
          : 0;
  const uint32_t shift = SliceSectorShift(bytes);
  // Both counts are 1024-byte blocks, two sectors each; at most 3 x 2^32
  // sectors, which a shift of 25 keeps inside 64 bits.
  const uint64_t startSectors = m_divisionOffset + 2 * static_cast<uint64_t>(m_slice.Start);
  const uint64_t lengthSectors = 2 * static_cast<uint64_t>(m_slice.Size);
  const uint64_t offset = startSectors << shift;
  CDiskRWBlock* disk = GetDiskRWBlock();
  if (!disk || offset > UINT64_MAX - m_partitionStart) {
    FDISK_UNIT_ERROR(kScoItemUnit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }
  return CreatePartRWBlock(disk, m_mm, m_partitionStart + offset, lengthSectors << shift, readOnly,
                           block);
}

uint32_t CMbrDiskItem::AddScoItem(const PARTITION_INFORMATION* record, uint32_t slot,
                                  const SCO_INFORMATION& sco) {
  auto* item = CItem::New<CScoItem>(m_mm, this, m_manager, this);
  if (!item) {
    FDISK_UNIT_ERROR(kMbrItemUnit, 2);
    return FDISK_E_NO_MEMORY;
  }
  PARTITION_INFORMATION copy;
  std::memcpy(&copy, record, sizeof copy);
  copy.RewritePartition = 0;
  item->Init(&sco, &copy, slot);
  return item->BuildTree(&item->Sco());
}

void FindScoRecords(CDiskRWBlock* disk, OMVL::CMemoryManager* mm, const DISK_INFORMATION& info,
                    _SLICEDEV_INFO records[4]) {
  auto asByte = [](uint32_t v) { return static_cast<uint8_t>(v > 0xFF ? 0xFF : v); };
  const uint32_t status = FindOpenServerSlices(disk, mm, asByte(info.SectorsPerTrack),
                                               asByte(info.TracksPerCylinder), records);
  if (status == FDISK_OK) return;
  _FDiskTrace("Sco: no slice search on disk %u (0x%x)\n", static_cast<uint32_t>(info.DiskNumber),
              status);
  std::memset(records, 0, 4 * sizeof(_SLICEDEV_INFO));
}

}  // namespace FDISK
