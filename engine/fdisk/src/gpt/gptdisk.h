// SPDX-License-Identifier: GPL-2.0-or-later
// The GUID partition table on disk: both copies, their checks and repair,
// the protective MBR, and formatting an empty GPT disk.
//
// Every GPT transfer uses blocks of B bytes: the disk's BytesPerSector when
// above 512, else 512.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/fdisk/diskinformation.h"
#include "engine/api/fdisk/diskrwblock.h"
#include "engine/fdisk/dlrecords.h"
#include "prim/byteorder.h"
#include "prim/crc32.h"
#include "prim/guid.h"
#include "prim/tablerecords.h"

namespace OMVL {
class CMemoryManager;
}

namespace FDISK {

// The records lie in prim, where the volume stand-in below the engine
// reads them too.
using EfiPartitionTableHeader = tablerec::GptHeader;
using EfiPartitionEntry = tablerec::GptEntry;

inline constexpr uint32_t kGptEntries = 128;
inline constexpr uint32_t kGptEntrySize = 128;
inline constexpr uint32_t kGptArrayBytes = kGptEntries * kGptEntrySize;
// No header read from a disk makes the library read or allocate an entry
// array larger than this.
inline constexpr uint32_t kGptMaxArrayBytes = 1u << 20;

// The GPT block size for a disk: BytesPerSector when above 512, else 512.
uint32_t GptBlockSize(const DISK_INFORMATION& info);

// Reads the disk's table: a GPT (the good copy; with repair set the bad copy
// is rewritten from it), else the MBR view in the style-independent form.
uint32_t ReadPartitionTableEx(CDiskRWBlock* disk, OMVL::CMemoryManager* mm,
                              const DISK_INFORMATION* info, bool repair,
                              DRIVE_LAYOUT_INFORMATION_EX** buffer, uint32_t* size);
// The entry array of the copy that ReadPartitionTableEx takes (the primary
// when it is valid, else the backup), as it lies on the disk: *slots from
// mm (the caller frees it), *count entries of 128 bytes. Nothing is
// repaired.
uint32_t ReadGptEntryArray(CDiskRWBlock* disk, OMVL::CMemoryManager* mm,
                           const DISK_INFORMATION* info, void** slots, uint32_t* count);
// Writes a layout of any style; for GPT both copies and, where needed, a
// protective MBR.
uint32_t WritePartitionTableEx(CDiskRWBlock* disk, OMVL::CMemoryManager* mm,
                               const DISK_INFORMATION* info, DRIVE_LAYOUT_INFORMATION_EX* layout);
// The same through the system when it takes the request: the layout
// becomes the disk's only table, and whatever MBR the disk holds now is
// the old table being replaced, never a hybrid to keep (a GPT gets its
// protective MBR).
uint32_t ReplaceDriveLayoutExInt(CDiskRWBlock* disk, OMVL::CMemoryManager* mm,
                                 const DISK_INFORMATION* info, DRIVE_LAYOUT_INFORMATION_EX* layout);

// 0 when the header block, read from lba, is a valid GPT header (its
// signature, revision, sizes and CRC); its entry array is not looked at.
uint32_t CheckGptHeader(void* header, uint64_t lba, uint32_t blockShift, bool quiet);
// 0 when the copy whose header is at lba is valid; *entries then receives
// its entry array (from mm, the caller frees it). header is one block.
// totalBlocks, when not 0, is the disk size in blocks: an array outside the
// disk makes the copy invalid.
uint32_t CheckGptTable(uint64_t lba, void* header, OMVL::CMemoryManager* mm, CDiskRWBlock* disk,
                       uint32_t blockShift, void** entries, bool quiet, uint64_t totalBlocks = 0);
// Writes the other copy from a good header and its array. With totalBlocks
// given, a copy that would land outside the disk or inside the usable area
// is refused (OMVL_E_UNKNOWN_FS) and nothing is written.
uint32_t RestoreGptTable(const void* header, const void* entries, OMVL::CMemoryManager* mm,
                         CDiskRWBlock* disk, uint32_t blockShift, uint64_t totalBlocks = 0);
// Turns the view into a protective MBR (one 0xEE entry from LBA 1) and
// writes it; the signature and entries past the fourth stay.
uint32_t CreateGptProtectiveMbr(CDiskRWBlock* disk, OMVL::CMemoryManager* mm,
                                const DISK_INFORMATION* info, DRIVE_LAYOUT_INFORMATION* view);
// An empty GPT with one Microsoft reserved partition sized by the disk.
uint32_t FormatGptBasicDiskInt(CDiskRWBlock* disk, OMVL::CMemoryManager* mm,
                               const DISK_INFORMATION* info,
                               const DRIVE_LAYOUT_INFORMATION* table = nullptr);
// A new GPT holding the given entries (their starts, lengths, GUIDs,
// names and numbers); the identifier and the usable range are the
// library's, as for an empty one.
uint32_t FormatGptDiskWithEntries(CDiskRWBlock* disk, OMVL::CMemoryManager* mm,
                                  const DISK_INFORMATION* info,
                                  const DRIVE_LAYOUT_INFORMATION_EX* entries);

// The view is a GPT-protective MBR; *others counts its other used entries
// (a hybrid MBR has some).
bool IsGpt(const DRIVE_LAYOUT_INFORMATION* view, const DISK_INFORMATION* info, uint32_t* others);
void FillEfiPartitionEntry(EfiPartitionEntry* entry, const PARTITION_INFORMATION_EX* partition,
                           uint32_t blockShift, OMVL::CMemoryManager* mm);

// The bytes an entry covers as the layout records show them: the start and
// the length, 0 when the entry ends before it starts. LBAs too large for
// the disk are held at 2^62 bytes, so that start + length never wraps.
void GptEntryExtent(const EfiPartitionEntry& slot, uint32_t blockShift, uint64_t* start,
                    uint64_t* length);

// CRC-32 of IEEE 802.3 as the GPT uses it.
inline uint32_t CalculateCrc32(const void* data, uint32_t length) {
  return crc32::Compute(data, length);
}

}  // namespace FDISK
