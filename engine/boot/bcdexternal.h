// SPDX-License-Identifier: GPL-2.0-or-later
// The BCD store editor as the rest of the engine reaches it: each function
// opens the store (a registry hive, through the hive host given as the
// first argument), does one thing and closes it, writing it back through
// the host's crash-safe write when something changed. Results are 0 or a
// status of the hive engine (REG_E_*) or of this family (BCD_E_*).
#pragma once
#include <cstddef>
#include <cstdint>

#include "prim/byteorder.h"
#include "prim/guid.h"

// The kind of a boot entry: 1 Vista, 2 Server 2008, 3 Windows 7, 4 Server
// 2008 R2, 5 Windows 8, 6 Server 2012, 7 Windows 8.1, 8 Server 2012 R2,
// 9 Windows 10, 10 Server 2015, 11 the legacy NTLDR loader; 0 no filter.
using BCD_BOOT_TYPE = uint32_t;
inline constexpr BCD_BOOT_TYPE kBcdBootLegacy = 11;

// The statuses of the editor beside the hive engine's.
enum : uint32_t {
  BCD_E_CACHE_EMPTY = 0x8000001A,  // the store's GUID reservation is used up
  BCD_E_NOT_FOUND = 0xC0000034,    // no object names the partition
  BCD_E_NO_MEMORY = 0xC000009A,
  BCD_E_BAD_CACHE = 0xC0000102,  // the GUID reservation has the wrong type or size
};

// Object types of "Description"\"Type".
inline constexpr uint32_t kBcdObjWindowsLoader = 0x10200003;
inline constexpr uint32_t kBcdObjLegacyLoader = 0x10300006;
inline constexpr uint32_t kBcdObjFirmwareEntry = 0x10100002;

#pragma pack(push, 1)
// A partition as a device element names it.
struct BcdDevice {
  uint8_t reservedHead[16];
  le::U32 deviceType;  // 6: a partition
  le::U32 deviceFlags;
  le::U32 dataSize;  // 72: the bytes from deviceType to the end
  le::U32 reserved28;
  uint8_t partitionOffset[16];  // MBR: u64 byte offset, 8 zero bytes; GPT: the partition GUID
  le::U32 reserved48;
  le::U32 partitionStyle;     // 1 MBR, 0 GPT
  uint8_t diskSignature[16];  // MBR: u32 signature, 12 zero bytes; GPT: the disk GUID
  uint8_t reserved72[16];
};
#pragma pack(pop)
static_assert(sizeof(BcdDevice) == 88);
static_assert(offsetof(BcdDevice, partitionOffset) == 32 &&
              offsetof(BcdDevice, partitionStyle) == 52 &&
              offsetof(BcdDevice, diskSignature) == 56);

inline constexpr uint32_t kBcdDeviceType = 6;
inline constexpr uint32_t kBcdStyleMbr = 1;
inline constexpr uint32_t kBcdStyleGpt = 0;

// A record for an MBR or a GPT partition, as new entries carry it.
BcdDevice BcdMbrDevice(uint32_t signature, uint64_t offset);
BcdDevice BcdGptDevice(const _GUID& disk, const _GUID& partition);

// The callback of the enumeration: nonzero when it changed the record.
using BcdDeviceCallback = int (*)(BcdDevice* device, void* context);

uint32_t BCD_External_EnumerateBootDevices(const char* store, BcdDeviceCallback callback,
                                           void* context, uint32_t* changed, uint32_t* spare);
uint32_t BCD_External_IsMbrPartitionInBcd(const char* store, uint32_t signature, uint64_t offset,
                                          BCD_BOOT_TYPE type, int* exists);
uint32_t BCD_External_IsGptPartitionInBcd(const char* store, const _GUID* disk,
                                          const _GUID* partition, BCD_BOOT_TYPE type, int* exists);
uint32_t BCD_External_UpdateMbrPartitionInBcd(const char* store, uint32_t oldSignature,
                                              uint32_t newSignature, uint64_t oldOffset,
                                              uint64_t newOffset, uint32_t* updated,
                                              uint32_t* spare);
uint32_t BCD_External_UpdateGptPartitionInBcd(const char* store, const _GUID* oldDisk,
                                              const _GUID* newDisk, const _GUID* oldPartition,
                                              const _GUID* newPartition, uint32_t* updated,
                                              uint32_t* spare);
uint32_t BCD_External_AddMbrPartitionInBcd(const char* store, uint32_t signature, uint64_t offset,
                                           BCD_BOOT_TYPE type);
uint32_t BCD_External_AddGptPartitionInBcd(const char* store, const _GUID* disk,
                                           const _GUID* partition, BCD_BOOT_TYPE type);
uint32_t BCD_External_AddGptPartitionInBcdForEfiNvram(const char* store, const _GUID* disk,
                                                      const _GUID* partition, uint32_t diskNumber,
                                                      int minimal, _GUID* entry);
uint32_t BCD_External_RemoveMbrPartitionInBcd(const char* store, uint32_t signature,
                                              uint64_t offset);
uint32_t BCD_External_RemoveGptPartitionInBcd(const char* store, const _GUID* disk,
                                              const _GUID* partition);
uint32_t BCD_External_TraceBcd(const char* store);

// The 36-character registry form of a GUID in lower case; 0 when size is
// under 36, a terminating zero when it is over 36.
uint32_t GUIDtoString(const _GUID* guid, char* buffer, uint32_t size);
