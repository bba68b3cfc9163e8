// SPDX-License-Identifier: GPL-2.0-or-later
// Preparing the two sides of a partition copy: the request's flags fitted
// to the source and the destination disk, the way the source is read while
// in use, the destination created in a free block, and the copy given the
// source's identity.
#pragma once
#include <cstdint>

#include "engine/stub1/model/part/part.h"
#include "mirel/errorcodes.h"

class CBasicVolume;
class CDisk;
class NTSearcher;
struct _COPY_INFO;

// Fits the flags of `request` (the caller's own copy) in place.
JRV_STATUS CheckAndCorrectFlags(_COPY_INFO* request, CPartition* source, CDisk* destinationDisk);
// The way the source is read while in use (*hot: it is read in use).
JRV_STATUS GetHotProcessingModeEx(CPartition::hotProcessingModes* mode, int* hot,
                                  CPartition* source, const HotModeQuery& query);
// Where a copy's destination goes: in its free block by the partition
// copy's own rules (a system partition first, an HFS+ volume on a
// cylinder), or exactly at the start and size a disk copy planned.
enum class CopyPlacement { InBlock, AsPlanned };

// How CopyPartitionCreateDestination makes the destination.
struct DestinationOptions {
  bool exact = false;  // exactly at the request's start with the size given
  // The disk's table is not written at once: the writing pass leaves that
  // until the data is in place.
  bool deferCommit = false;
  CopyPlacement placement = CopyPlacement::InBlock;
};

// Creates the destination in `block` of `disk`.
JRV_STATUS CopyPartitionCreateDestination(_COPY_INFO* request, CPartition* source, CDisk* disk,
                                          CPartition* block, uint64_t size, CPartition** created,
                                          const DestinationOptions& options);
void DuplicateFileSystemProperties(CPartition* source, CPartition* destination);
// What DuplicateFDiskProperties carries over besides the type GUID.
struct FDiskPropertyCopy {
  bool volumeGuid = false;  // the source's volume GUID
  bool hide = false;        // hide a new primary as the settings ask
};
void DuplicateFDiskProperties(CPartition* source, CPartition* destination,
                              const FDiskPropertyCopy& what);
// Tells the host, once a copy of a BitLocker-protected source is planned,
// what becomes of the encryption: without keepEncrypted that the copy is
// not encrypted; with it, for the system partition, that the copy carries
// the same keys. The answer does not change the copy.
void WarnUserAboutBitlockerPartCopy(CPartition* source, bool keepEncrypted);
// Gives a copy the BitLocker encryption of its source. Not available:
// always JRV_E_NOT_IMPLEMENTED, and nothing changes.
JRV_STATUS DuplicateBitlockerEncryption(CPartition* source, CPartition* destination);
// The first EFI system or reserved partition of the disk, or null.
CPartition* Disk_FindEfiPartition(CDisk* disk);
// Whether a copied Windows may become the disk's active partition: its
// MBR names none, or only the hidden backup partition (*active, else
// null).
bool ActiveMayMove(CDisk* disk, CPartition** active);
// The partition of the first installation the search found that starts
// on its own: no recovery environment, and a BCD store or a boot.ini;
// null when there is none.
CPartition* StartableWindows(NTSearcher& searcher);
// The installation's partition becomes the disk's active, visible one in
// place of `active` (null: none was), and the disk is committed.
void ActivateWindows(CDisk* disk, CPartition* windows, CPartition* active);
// Whether new primary copies stay visible ("Do not hide target primary
// partitions after copy/restore").
bool KeepTargetPrimariesVisible();
// Whether a FAT16 volume copied into room that needs FAT32 becomes FAT32
// without asking ("Convert FAT16 to FAT32 automatically").
bool AutoConvertToFat32();
