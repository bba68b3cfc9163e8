// SPDX-License-Identifier: GPL-2.0-or-later
// An MBR partition that holds an SCO OpenServer division table, and its
// slices. Both only tell where they lie and open windows over their
// sectors: nothing in a division table is ever changed from here, so none
// of the editing control codes applies to them.
#pragma once
#include <cstdint>

#include "engine/fdisk/src/items/item.h"
#include "engine/fdisk/src/mbr/mbritem.h"
#include "engine/fdisk/src/sco/scoslices.h"

namespace FDISK {

inline constexpr char kScoItemUnit[] = "jrv/fdisk/src/scoitem, $Revision: 1.11 $";

// Sizes of the item information of the two kinds: the kind, then the record.
inline constexpr uint32_t kScoItemInfoSize = 4 + sizeof(SCO_INFORMATION);
inline constexpr uint32_t kScoSliceItemInfoSize = 4 + sizeof(SCO_SLICE_INFORMATION);
static_assert(kScoItemInfoSize == 200 && kScoSliceItemInfoSize == 24);

class CScoItem final : public CMbrPartItem {
 public:
  using CMbrPartItem::CMbrPartItem;

  // Keeps the search's record with the partition's record in front.
  void Init(const _SLICEDEV_INFO* sco, const PARTITION_INFORMATION* record, uint32_t slot);
  // A slice item for each of divisions 0 to 6 that holds a recognised
  // file system.
  uint32_t BuildTree(const SCO_INFORMATION* sco);

  uint32_t CreateRWBlock(CVolumeRWBlock** block, bool readOnly) override;
  uint32_t IoCtl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                 uint32_t* returned) override;
  uint32_t GetInfo(FDISK_ITEM* info) override;

  const SCO_INFORMATION& Sco() const { return m_sco; }

 private:
  SCO_INFORMATION m_sco;
};

class CScoSliceItem final : public CItem {
 public:
  using CItem::CItem;

  void Init(const SCO_SLICE_INFORMATION* slice, uint32_t divisionOffset,
            uint64_t partitionStartBytes);

  uint32_t CreateRWBlock(CVolumeRWBlock** block, bool readOnly) override;
  uint32_t IoCtl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                 uint32_t* returned) override;
  uint32_t GetInfo(FDISK_ITEM* info) override;
  CDiskRWBlock* GetDiskRWBlock() override;

 private:
  uint64_t m_partitionStart;  // bytes
  SCO_SLICE_INFORMATION m_slice;
  uint32_t m_divisionOffset;
};

// The MBR tree's hook: the slice search over the four primary entries, with
// the disk's geometry. Every record is cleared when the search fails, so
// the partitions then become plain ones.
void FindScoRecords(CDiskRWBlock* disk, OMVL::CMemoryManager* mm, const DISK_INFORMATION& info,
                    _SLICEDEV_INFO records[4]);

}  // namespace FDISK
