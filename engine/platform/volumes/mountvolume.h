// SPDX-License-Identifier: GPL-2.0-or-later
// Mounting and unmounting single volumes, the device and mount path of a
// partition, and making the system see a disk's new partition table.
#pragma once
#include <cstdint>

struct dprms_;

// Makes the system re-read the partitions of the whole disk of params'
// drive code: its volumes are unmounted, the kernel's partitions brought
// in line with the table on the disk, and the volumes mounted back, except
// those of an EFI system or Apple boot partition. A disk locked with
// LockFullDisk is left alone; an image file has no kernel partitions and
// no volumes. Failures are traced, never returned.
void BIO_UpdateDisk(const dprms_* params);

// Force-unmounts the volume mounted at mountPath (exactly there). 0 done
// (and for "/", which is never unmounted); JRV_E_CANNOT_UNMOUNT not unmounted (frozen
// system volume, nothing mounted there, or the unmount failed). flags may
// be null and is only traced.
uint32_t UmountLinuxPartition(const char* mountPath, int* flags);

// Mounts the volume of a system-drive code's partition back where it was;
// 0 mounted, JRV_E_CANNOT_MOUNT not.
uint32_t MountLinuxPartition(uint32_t SysDrv);

// The device of a system-drive code's partition into dst (at most len
// bytes with the terminator): a partition's device, or for partition
// number 0 the disk itself when the system sees no partitions on it (an
// image file never has partition devices). Empty when there is none or it
// does not fit.
void PartName(uint32_t SysDrv, char* dst, uint32_t len);

// The mount path of the partition's volume into dst; dst is left as it was
// when there is no device, no mounted volume, or the path does not fit.
void PartMount(uint32_t SysDrv, char* dst, uint32_t len);

// 0 when a volume of this partition type (a GUID in text) may be mounted;
// the refusal BIO_DA_EXCLUSIVE for the EFI system and the Apple boot
// partitions.
uint32_t BioDAMountApprovalCallback(const char* mediaContent);
