// SPDX-License-Identifier: GPL-2.0-or-later
// BcdProcess: one BCD store opened for one operation. Nothing reaches the
// file before Close (or the destructor), which writes the hive back, in
// one crash-safe step, only when something changed.
#pragma once
#include <cstdint>
#include <string>

#include "engine/boot/bcdexternal.h"
#include "engine/reg/src/regapi.h"

// The partition whose entries are removed: MBR the byte offset then the
// signature; GPT the disk GUID then the partition GUID.
#pragma pack(push, 1)
struct RemoveBcdEntry {
  uint8_t bytes[32];
};
#pragma pack(pop)

// The six-byte node of generated GUIDs.
struct GUID_SEED {
  uint8_t node[6];
};

namespace bcd {
inline constexpr char kBootMgr[] = "{9dea862c-5cdd-4e70-acc1-f32b344d4795}";
inline constexpr uint32_t kObjNameLength = 38;
inline constexpr const char* kDeviceElements[] = {"11000001", "21000001", "31000003"};
// A device value is the record itself, or longer with the record after
// a prefix of this many bytes.
inline constexpr uint32_t kDevicePrefix = 52;
// A registry is at most this deep; a damaged store whose keys lead back to
// their parents is not followed further.
inline constexpr uint32_t kMaxKeyDepth = 512;
// More keys than any store holds; a dump ends there.
inline constexpr uint32_t kMaxTracedKeys = 100000;

// Prints "BCD offline error" with the step's number and answers the code.
uint32_t Report(uint32_t code, unsigned line);
// A key or value name as narrow text (UTF-16 units above 0xFF become '?').
std::string NameText(const void* name, bool wide, uint32_t length);
// The device record inside a value, or null when it is none: type 3, at
// least 88 bytes (exactly 88 with `exact`).
BcdDevice* DeviceIn(void* data, uint32_t size, REGNT::t_RegType type, bool exact);
bool MatchesMbr(const BcdDevice& d, uint32_t signature, uint64_t offset);
bool MatchesGpt(const BcdDevice& d, const _GUID& disk, const _GUID& partition);
}  // namespace bcd

class BcdProcess {
 public:
  BcdProcess() = default;
  BcdProcess(const BcdProcess&) = delete;
  BcdProcess& operator=(const BcdProcess&) = delete;
  ~BcdProcess() { Close(); }

  uint32_t Open(const char* store);
  // Writes a changed hive back and frees it; the write-back's result.
  uint32_t Close();

  uint32_t RemoveBootEntries(int mbr, const RemoveBcdEntry& entry);
  uint32_t DeleteKey2(REGNT::HREGKEY key, uint32_t depth = 0);
  uint32_t CreateGuid(_GUID* guid, bool useCache);
  uint32_t ExpAllocateUuids(uint64_t* time, uint32_t* sequence, GUID_SEED* seed);
  uint32_t ExpCreateUuids(uint32_t runLength, uint64_t start, uint32_t sequence,
                          const GUID_SEED& seed);
  uint32_t CreateBootEntries(const BcdDevice& device, const _GUID& guid, BCD_BOOT_TYPE type);
  uint32_t CreateBootEntriesForEfiNvram(const BcdDevice& device, const _GUID& guid,
                                        uint32_t diskNumber, int minimal);
  uint32_t Trace(REGNT::HREGKEY key, const void* name, bool wide, uint32_t length,
                 uint32_t depth = 0);

  REGNT::HREG m_hive = nullptr;
  REGNT::HREGKEY m_objects = nullptr;

 private:
  // Keys dumped so far: a damaged store whose keys are reached on many
  // paths is not dumped without end.
  uint32_t m_traced = 0;
  uint32_t CreateObject(const _GUID& guid, uint32_t objectType, REGNT::HREGKEY* elements);
};

// The clock run of GUID times (process-wide clock).
uint32_t MyAllocateUuids(uint64_t* start, uint32_t* runLength, uint32_t* sequence, GUID_SEED* seed);

// The operations behind the exported functions.
uint32_t EnumerateBootDevices(const char* store, BcdDeviceCallback callback, void* context,
                              int skipBootMgr, BCD_BOOT_TYPE type, uint32_t* changed,
                              uint32_t* spare);
uint32_t BcdIsMbrPartitionIn(const char* store, uint32_t signature, uint64_t offset,
                             BCD_BOOT_TYPE type, int* exists);
uint32_t BcdIsGptPartitionIn(const char* store, const _GUID* disk, const _GUID* partition,
                             BCD_BOOT_TYPE type, int* exists);
uint32_t BcdUpdateMbrBootEntry(const char* store, uint32_t oldSignature, uint32_t newSignature,
                               uint64_t oldOffset, uint64_t newOffset, uint32_t* updated,
                               uint32_t* spare);
uint32_t BcdUpdateGptBootEntry(const char* store, const _GUID* oldDisk, const _GUID* newDisk,
                               const _GUID* oldPartition, const _GUID* newPartition,
                               uint32_t* updated, uint32_t* spare);
uint32_t BcdRemoveBootEntry(const char* store, int mbr, const RemoveBcdEntry& entry);
uint32_t BcdRemoveMbrBootEntry(const char* store, uint32_t signature, uint64_t offset);
uint32_t BcdRemoveGptBootEntry(const char* store, const _GUID* disk, const _GUID* partition);
uint32_t BcdAddBootEntry(const char* store, const BcdDevice& device, BCD_BOOT_TYPE type);
uint32_t BcdAddMbrBootEntry(const char* store, uint32_t signature, uint64_t offset,
                            BCD_BOOT_TYPE type);
uint32_t BcdAddGptBootEntry(const char* store, const _GUID* disk, const _GUID* partition,
                            BCD_BOOT_TYPE type);
uint32_t BcdAddGptBootEntryForEfiNvram(const char* store, const _GUID* disk, const _GUID* partition,
                                       uint32_t diskNumber, int minimal, _GUID* entry);
uint32_t TraceBcd(const char* store);
