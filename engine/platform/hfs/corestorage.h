// SPDX-License-Identifier: GPL-2.0-or-later
// CoreStorage stacks (a physical volume in a partition, a logical volume
// shown as a disk of its own): recognising them, naming their parts,
// their limits and the resize of a stack; and the resize limit of an
// ordinary partition. Linux has no CoreStorage: every device is of kind 0
// and every resize and limit answers that it was not done.
#pragma once
#include <cstdint>
#include <string>

enum : uint32_t {
  IOREG_E_BAD_ARGUMENT = 0xE00002C2,
  IOREG_E_NOT_FOUND = 0xE00002C9,
};

enum : int {
  CS_KIND_NONE = 0,
  CS_KIND_PHYSICAL = 1,  // a partition holding a physical volume
  CS_KIND_LOGICAL = 2,   // a whole medium that is a logical volume
};

using CSPercentProc = void (*)(void* context, float percent);
using CSMessageProc = void (*)(void* context, const char* text);

// The system's entry of a device path "/dev/<name>": the device itself.
struct IORegEntry {
  std::string device;
};

// 0, IOREG_E_BAD_ARGUMENT for a path that is not "/dev/<name>", or
// IOREG_E_NOT_FOUND when there is no such block device.
uint32_t _IORegistryFindEntry(const char* path, IORegEntry* entry);

// The CoreStorage kind of a device (CS_KIND_*).
int BIO_CoreStorageCheckoutPartition(const char* path);

// Names and identifiers of a device's stack into buf (cleared to size
// bytes first, left empty when nothing is found).
void BIO_CoreStorageGetGroupName(const char* path, char* buf, uint32_t size);
void BIO_CoreStorageGetGroupUuid(const char* path, char* buf, uint32_t size);
void BIO_CoreStorageGetVolumeName(const char* path, char* buf, uint32_t size);
void BIO_CoreStorageGetVolumeUuid(const char* path, char* buf, uint32_t size);

// Resizes the stack so that its physical volume, on the disk with table
// index diskIndex, takes newSize bytes. 0; JRV_E_NO_FREE_SPACE not done;
// JRV_E_BAD_PARAMETER no such disk.
uint32_t BIO_CoreStorage_Resize(const char* lvUuid, const char* pvUuid, uint32_t diskIndex,
                                uint64_t newSize, CSPercentProc percent, CSMessageProc message,
                                void* context);

// The stack's smallest size; JRV_E_INTERNAL while the system volume is frozen,
// else the service's answer (0 measured; minSize untouched otherwise).
uint32_t BIO_CoreStorage_QueryShrink(const char* lvUuid, uint64_t* minSize);

int CSResizeStack(const char* lvUuid, uint64_t size, const char* pvUuid, CSPercentProc percent,
                  CSMessageProc message, void* context);
int CSGetMinResizeLimit(const char* lvUuid, uint64_t* minSize);

// The smallest size of an ordinary partition's volume (device path); 0
// measured, non-zero unknown (minSize untouched).
int GetMinResizeLimit(const char* device, uint64_t* minSize);
