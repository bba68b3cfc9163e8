// SPDX-License-Identifier: GPL-2.0-or-later
// The exported functions of the BCD store editor: each forwards to its
// operation with its arguments unchanged.
#include "engine/boot/bcdexternal.h"

#include "engine/boot/bcdprocess.h"

uint32_t BCD_External_EnumerateBootDevices(const char* store, BcdDeviceCallback callback,
                                           void* context, uint32_t* changed, uint32_t* spare) {
  return EnumerateBootDevices(store, callback, context, 1, 0, changed, spare);
}

uint32_t BCD_External_IsMbrPartitionInBcd(const char* store, uint32_t signature, uint64_t offset,
                                          BCD_BOOT_TYPE type, int* exists) {
  return BcdIsMbrPartitionIn(store, signature, offset, type, exists);
}

uint32_t BCD_External_IsGptPartitionInBcd(const char* store, const _GUID* disk,
                                          const _GUID* partition, BCD_BOOT_TYPE type, int* exists) {
  return BcdIsGptPartitionIn(store, disk, partition, type, exists);
}

uint32_t BCD_External_UpdateMbrPartitionInBcd(const char* store, uint32_t oldSignature,
                                              uint32_t newSignature, uint64_t oldOffset,
                                              uint64_t newOffset, uint32_t* updated,
                                              uint32_t* spare) {
  return BcdUpdateMbrBootEntry(store, oldSignature, newSignature, oldOffset, newOffset, updated,
                               spare);
}

uint32_t BCD_External_UpdateGptPartitionInBcd(const char* store, const _GUID* oldDisk,
                                              const _GUID* newDisk, const _GUID* oldPartition,
                                              const _GUID* newPartition, uint32_t* updated,
                                              uint32_t* spare) {
  return BcdUpdateGptBootEntry(store, oldDisk, newDisk, oldPartition, newPartition, updated, spare);
}

uint32_t BCD_External_AddMbrPartitionInBcd(const char* store, uint32_t signature, uint64_t offset,
                                           BCD_BOOT_TYPE type) {
  return BcdAddMbrBootEntry(store, signature, offset, type);
}

uint32_t BCD_External_AddGptPartitionInBcd(const char* store, const _GUID* disk,
                                           const _GUID* partition, BCD_BOOT_TYPE type) {
  return BcdAddGptBootEntry(store, disk, partition, type);
}

uint32_t BCD_External_AddGptPartitionInBcdForEfiNvram(const char* store, const _GUID* disk,
                                                      const _GUID* partition, uint32_t diskNumber,
                                                      int minimal, _GUID* entry) {
  return BcdAddGptBootEntryForEfiNvram(store, disk, partition, diskNumber, minimal, entry);
}

uint32_t BCD_External_RemoveMbrPartitionInBcd(const char* store, uint32_t signature,
                                              uint64_t offset) {
  return BcdRemoveMbrBootEntry(store, signature, offset);
}

uint32_t BCD_External_RemoveGptPartitionInBcd(const char* store, const _GUID* disk,
                                              const _GUID* partition) {
  return BcdRemoveGptBootEntry(store, disk, partition);
}

uint32_t BCD_External_TraceBcd(const char* store) { return TraceBcd(store); }
