// SPDX-License-Identifier: GPL-2.0-or-later
// Reading an Apple partition map. The map comes from outside: every field
// that sizes or places something is checked before it is used, the entry
// count can never pass the 63 blocks of the map area, and a block 0 or 1
// that fails a check leaves the disk to its MBR view, as a disk without a
// map.
#include <cstring>

#include "engine/fdisk/src/apt/aptmap.h"
#include "engine/fdisk/src/gpt/gptdisk.h"
#include "engine/fdisk/src/layout/dlbuffer.h"
#include "engine/fdisk/src/layout/dlstatus.h"

namespace FDISK {

namespace {

const t_Ddm& Ddm(const uint8_t* area) { return *reinterpret_cast<const t_Ddm*>(area); }
const t_Apt& Entry(const uint8_t* area, uint32_t block) {
  return *reinterpret_cast<const t_Apt*>(area + block * kAptBlockSize);
}

void TraceDdm(const t_Ddm& ddm) {
  const uint16_t sig = ddm.sbSig;
  _FDiskTrace("\n");
  _FDiskTrace("====== Driver Descriptor Map ======\n");
  _FDiskTrace("Signature         : 0x%x, %c%c\n", sig, static_cast<char>(sig >> 8),
              static_cast<char>(sig & 0xFF));
  _FDiskTrace("BlkSize           : 0x%x\n", static_cast<uint32_t>(ddm.sbBlkSize));
  _FDiskTrace("BlkCount          : 0x%x\n", static_cast<uint32_t>(ddm.sbBlkCount));
  _FDiskTrace("===================================\n");
}

// Block 1 must be the map's own entry; otherwise there is no map.
bool AcceptMapEntry(const t_Ddm& ddm, const t_Apt& map) {
  if (ddm.sbBlkSize != kAptBlockSize) {
    _FDiskTrace("Apt: unsupported block size\n");
    return false;
  }
  if (map.pmSig != kAptSignature) {
    _FDiskTrace("Apt: Invalid signature of apm: 0x%x\n", static_cast<uint32_t>(map.pmSig));
    return false;
  }
  const uint32_t typeLength = MacStringLen(map.pmParType, sizeof map.pmParType);
  if (typeLength != sizeof kAptMapType - 1 ||
      std::memcmp(map.pmParType, kAptMapType, typeLength) != 0) {
    _FDiskTrace("Apt: Invalid partition signature: %.*s\n", static_cast<int>(typeLength),
                map.pmParType);
    return false;
  }
  if (map.pmPyPartStart != 1) {
    _FDiskTrace("Apt: Invalid partition start: 0x%x\n", static_cast<uint32_t>(map.pmPyPartStart));
    return false;
  }
  const uint32_t count = map.pmMapBlkCnt;
  if (count < 1 || count > kAptMaxEntries) {
    _FDiskTrace("Apt: Invalid partition count : 0x%x\n", count);
    return false;
  }
  return true;
}

// Good entry blocks from block 1 on, up to the count block 1 gives.
uint32_t CountEntries(const uint8_t* area) {
  const uint32_t last = Entry(area, 1).pmMapBlkCnt;
  uint32_t count = 1;
  for (uint32_t block = 2; block <= last; ++block) {
    if (Entry(area, block).pmSig != kAptSignature) break;
    ++count;
  }
  return count;
}

uint32_t PrepareBuffer(OMVL::CMemoryManager* mm, DRIVE_LAYOUT_INFORMATION_EX** buffer,
                       uint32_t* size, uint32_t needed) {
  if (!*buffer || *size < needed) {
    DlFree(mm, *buffer);
    *buffer = static_cast<DRIVE_LAYOUT_INFORMATION_EX*>(mm->Malloc(needed));
    if (!*buffer) {
      *size = 0;
      FDISK_DL_ERROR(2);
      return FDISK_E_NO_MEMORY;
    }
    *size = needed;
  }
  std::memset(*buffer, 0, *size);
  return FDISK_OK;
}

}  // namespace

uint32_t ReadAptLayout(CDiskRWBlock* disk, OMVL::CMemoryManager* mm, const DISK_INFORMATION* info,
                       bool* found, DRIVE_LAYOUT_INFORMATION_EX** buffer, uint32_t* size) {
  *found = false;
  const uint32_t blockSize = GptBlockSize(*info);
  const uint64_t diskBytes = static_cast<uint64_t>(info->TotalSectors) * info->BytesPerSector;
  // A disk too small for the map area holds none.
  if (diskBytes < kAptMapBytes || kAptMapBytes % blockSize != 0) return FDISK_OK;

  DlBuffer area(mm, kAptMapBytes);
  if (!area) {
    FDISK_DL_ERROR(2);
    return FDISK_E_NO_MEMORY;
  }
  disk->SetBlockSize(blockSize);
  // A map area that cannot be read whole holds no map this library can
  // use; the disk keeps its MBR view rather than vanishing from the tree
  // (its bad sectors may be what the user wants to look at).
  if (const uint32_t status = disk->ReadBlocks(0, area.get(), kAptMapBytes / blockSize)) {
    _FDiskTrace("Apt: the map area is not readable: 0x%x\n", status);
    return FDISK_OK;
  }
  const t_Ddm& ddm = Ddm(area.get());
  if (ddm.sbSig != kDdmSignature && ddm.sbSig != kDdmOldSignature) return FDISK_OK;
  TraceDdm(ddm);
  if (!AcceptMapEntry(ddm, Entry(area.get(), 1))) return FDISK_OK;

  const uint32_t count = CountEntries(area.get());
  if (const uint32_t status = PrepareBuffer(mm, buffer, size, DriveLayoutExSize(count)))
    return status;
  DRIVE_LAYOUT_INFORMATION_EX* layout = *buffer;
  layout->PartitionStyle = PARTITION_STYLE_APT;
  layout->PartitionCount = count;
  layout->Apt.DiskSize = static_cast<uint64_t>(ddm.sbBlkCount) * kAptBlockSize;
  for (uint32_t i = 0; i < count; ++i) {
    TranslateAptPartition(&Entry(area.get(), i + 1), &layout->Entry(i), mm);
    layout->Entry(i).PartitionNumber = i + 1;
  }
  *found = true;
  return FDISK_OK;
}

}  // namespace FDISK
