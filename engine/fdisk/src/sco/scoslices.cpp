// SPDX-License-Identifier: GPL-2.0-or-later
// The SCO OpenServer division search. Every number of the tables is
// checked against the partition before it places anything: a table whose
// division area or divisions leave the partition is dropped whole, and the
// partition stays a plain one.
#include "engine/fdisk/src/sco/scoslices.h"

#include <cstring>

#include "compat/omvl/services/omvl_rwblock.h"
#include "engine/fdisk/src/layout/dlbuffer.h"
#include "engine/fdisk/src/layout/dlstatus.h"
#include "engine/fdisk/src/layout/dltrace.h"

namespace FDISK {

namespace {

constexpr uint32_t kSector = 512;
constexpr uint16_t kDivisionMagic = 0x1234;
constexpr uint16_t kTracksMagic = 0x4321;

struct Kind {
  uint32_t magic;
  char name[4];
};
constexpr Kind kKinds[] = {{0xA060492A, {'H', 'T', 'F', 'S'}},
                           {0xFD187E21, {'E', 'A', 'F', 'S'}},
                           {0xFD187E20, {'A', 'F', 'S', 0}}};

// Heads and sectors per track of the geometry block in sector 0, when valid.
void TakeGeometryBlock(const uint8_t* mbr, uint8_t* sectors, uint8_t* heads) {
  const uint32_t p = le::u16(mbr + 2);
  if (p + 18 > kSector || mbr[p] != 0x10 || mbr[p + 4] == 0 || mbr[p + 16] == 0) return;
  *heads = mbr[p + 4];
  *sectors = mbr[p + 16];
}

// The division area's first sector relative to the partition, 0 when it
// cannot be placed inside it.
uint64_t DivisionOffset(OMVL::CRWBlock* disk, uint8_t* two, uint64_t first, uint64_t sectors,
                        uint64_t s, uint64_t h) {
  uint64_t area = first + 44;
  if (disk->ReadBlocks(first + 44, two, 2) == 0 && le::u16(two) == kTracksMagic)
    area = (first + 44 + s + 7) / s * s + static_cast<uint64_t>(le::u16(two + 2)) * s;
  const uint64_t cylinder = s * h;
  area = (area + cylinder - 1) / cylinder * cylinder;
  const uint64_t offset = area - first;
  return offset < sectors && offset <= 0xFFFFFFFFu ? offset : 0;
}

void ProbeDivision(OMVL::CRWBlock* disk, uint8_t* two, uint64_t at, uint32_t j,
                   SCO_SLICE_INFORMATION* slice) {
  if (disk->ReadBlocks(at, two, 2) != 0) return;
  slice->Division = static_cast<uint8_t>(j);
  const uint32_t magic = le::u32(two + 1016);
  for (const Kind& k : kKinds) {
    if (magic != k.magic) continue;
    std::memcpy(slice->Kind, k.name, sizeof slice->Kind);
    std::memcpy(slice->Name, two + 950, sizeof slice->Name);
  }
}

// One primary entry's table; the record stays empty when there is none or
// when it does not fit the partition.
void SearchEntry(OMVL::CRWBlock* disk, uint8_t* two, uint64_t first, uint64_t sectors, uint64_t s,
                 uint64_t h, SCO_INFORMATION* record) {
  if (disk->ReadBlocks(first + 42, two, 2) != 0 || le::u16(two) != kDivisionMagic) return;
  SCO_INFORMATION found;
  std::memset(&found, 0, sizeof found);
  for (uint32_t j = 0; j < kScoDivisions; ++j) {
    found.Slices[j].Start = le::u32(two + 2 + 8 * j);
    found.Slices[j].Size = le::u32(two + 6 + 8 * j);
  }
  const uint64_t offset = DivisionOffset(disk, two, first, sectors, s, h);
  if (offset == 0) {
    _FDiskTrace("Sco: division area outside the partition at 0x%llx\n",
                static_cast<unsigned long long>(first));
    return;
  }
  for (uint32_t j = 0; j < kScoDivisions; ++j) {
    const uint64_t size = found.Slices[j].Size;
    if (size == 0) continue;
    const uint64_t end = offset + 2 * (static_cast<uint64_t>(found.Slices[j].Start) + size);
    if (end > sectors) {
      _FDiskTrace("Sco: division %u [0x%x, +0x%x) leaves the partition at 0x%llx\n", j,
                  static_cast<uint32_t>(found.Slices[j].Start), static_cast<uint32_t>(size),
                  static_cast<unsigned long long>(first));
      return;
    }
  }
  found.DivisionOffset = static_cast<uint32_t>(offset);
  for (uint32_t j = 0; j + 1 < kScoDivisions; ++j) {
    if (found.Slices[j].Size == 0) continue;
    ProbeDivision(disk, two, first + offset + 2 * static_cast<uint64_t>(found.Slices[j].Start), j,
                  &found.Slices[j]);
  }
  std::memcpy(record, &found, sizeof found);
}

}  // namespace

uint32_t FindOpenServerSlices(OMVL::CRWBlock* disk, OMVL::CMemoryManager* mm,
                              uint8_t sectorsPerTrack, uint8_t heads, _SLICEDEV_INFO records[4]) {
  std::memset(records, 0, 4 * sizeof(_SLICEDEV_INFO));
  if (disk->GetSectorSize() != kSector) return FDISK_OK;
  disk->SetBlockSize(kSector);
  DlBuffer mbr(mm, kSector);
  DlBuffer two(mm, 2 * kSector);
  if (!mbr || !two) {
    FDISK_DL_ERROR(2);
    return FDISK_E_NO_MEMORY;
  }
  if (const uint32_t status = disk->ReadBlocks(0, mbr.get(), 1)) return status;
  if (le::u16(mbr.get() + 510) != 0xAA55) return FDISK_OK;
  TakeGeometryBlock(mbr.get(), &sectorsPerTrack, &heads);
  if (sectorsPerTrack == 0 || heads == 0) return FDISK_OK;
  const uint64_t diskSectors = disk->GetNumberOfBlocks();
  for (uint32_t i = 0; i < 4; ++i) {
    const uint8_t* e = mbr.get() + 446 + 16 * i;
    const uint64_t first = le::u32(e + 8);
    uint64_t sectors = le::u32(e + 12);
    if (e[4] != kScoPartitionType || sectors <= 43) continue;
    // A partition entry that runs past the disk is searched only as far
    // as the disk goes.
    if (first >= diskSectors) continue;
    if (sectors > diskSectors - first) sectors = diskSectors - first;
    SearchEntry(disk, two.get(), first, sectors, sectorsPerTrack, heads, &records[i]);
  }
  return FDISK_OK;
}

bool ScoSliceExtent(uint64_t partitionStartBytes, uint32_t divisionOffset,
                    const SCO_SLICE_INFORMATION& slice, uint64_t* startBytes,
                    uint64_t* lengthBytes) {
  const uint64_t startSectors = divisionOffset + 2 * static_cast<uint64_t>(slice.Start);
  const uint64_t lengthSectors = 2 * static_cast<uint64_t>(slice.Size);
  if (startSectors > (UINT64_MAX - partitionStartBytes) / kSector) return false;
  *startBytes = partitionStartBytes + startSectors * kSector;
  *lengthBytes = lengthSectors * kSector;
  return *lengthBytes <= UINT64_MAX - *startBytes;
}

}  // namespace FDISK
