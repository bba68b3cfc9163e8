// SPDX-License-Identifier: GPL-2.0-or-later
// Reading and writing the whole partition table of a disk as a layout
// record. The getters take a buffer pointer and its byte size, may replace
// the buffer (the caller frees the final one with the same memory manager)
// and may be handed their earlier buffer again. A null disk information is
// asked from the disk (control code 513).
#pragma once
#include <cstdint>

#include "engine/api/fdisk/diskinformation.h"
#include "engine/api/fdisk/diskrwblock.h"
#include "engine/fdisk/dlrecords.h"

namespace OMVL {
class CMemoryManager;
}

namespace FDISK {

// The MBR view: the system's own when the block answers code 514, else the
// MBR and extended boot records read from the disk.
uint32_t GetDriveLayoutInt(CDiskRWBlock* disk, OMVL::CMemoryManager* mm,
                           const DISK_INFORMATION* info, DRIVE_LAYOUT_INFORMATION** buffer,
                           uint32_t* size);
// The style-independent view: GPT, Apple map or MBR, as found on the disk
// unless the system's answer to code 516 is to be preferred.
uint32_t GetDriveLayoutExInt(CDiskRWBlock* disk, OMVL::CMemoryManager* mm,
                             const DISK_INFORMATION* info, DRIVE_LAYOUT_INFORMATION_EX** buffer,
                             uint32_t* size);

// Writes the slots flagged for rewriting (through the system when it takes
// code 515).
uint32_t SetDriveLayoutInt(CDiskRWBlock* disk, OMVL::CMemoryManager* mm,
                           const DISK_INFORMATION* info, const DRIVE_LAYOUT_INFORMATION* layout);
// Writes a layout of any style. A GPT written to a disk with a hybrid MBR
// keeps the hybrid MBR mirroring the same partitions at their new extents.
uint32_t SetDriveLayoutExInt(CDiskRWBlock* disk, OMVL::CMemoryManager* mm,
                             const DISK_INFORMATION* info, DRIVE_LAYOUT_INFORMATION_EX* layout);

// The disk information from the disk (control code 513), traced on failure.
uint32_t QueryDiskInformation(CDiskRWBlock* disk, DISK_INFORMATION* out);
// The workers take the caller's disk information, or ask the disk for it
// when none was given: `info` then points at `local`.
uint32_t QueryDiskInformationUnlessGiven(CDiskRWBlock* disk, const DISK_INFORMATION*& info,
                                         DISK_INFORMATION& local);

}  // namespace FDISK

// Exported entries: 87 for null arguments, else the workers above without
// disk information (the setters ask it from the disk first).
extern "C" {
uint32_t GetDriveLayout(FDISK::CDiskRWBlock* disk, OMVL::CMemoryManager* mm,
                        FDISK::DRIVE_LAYOUT_INFORMATION** buffer, uint32_t* size);
// size may be null: the buffer handed in then counts as too small and the
// size of the answer is not reported.
uint32_t GetDriveLayoutEx(FDISK::CDiskRWBlock* disk, OMVL::CMemoryManager* mm,
                          FDISK::DRIVE_LAYOUT_INFORMATION_EX** buffer, uint32_t* size);
uint32_t SetDriveLayout(FDISK::CDiskRWBlock* disk, OMVL::CMemoryManager* mm,
                        const FDISK::DRIVE_LAYOUT_INFORMATION* layout);
uint32_t SetDriveLayoutEx(FDISK::CDiskRWBlock* disk, OMVL::CMemoryManager* mm,
                          FDISK::DRIVE_LAYOUT_INFORMATION_EX* layout);
// Makes the two copies of a GPT tell the same table again: a copy that is
// damaged, or that tells another table than the primary (a write cut off
// between the copies), is written anew from the good one, the primary when
// both are valid. Nothing is written to a sound table or to a disk without
// a GPT.
uint32_t RepairGptCopies(FDISK::CDiskRWBlock* disk, OMVL::CMemoryManager* mm);
}
