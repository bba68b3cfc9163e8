// SPDX-License-Identifier: GPL-2.0-or-later
// The byte layout of the partition-table records: the 16-byte entry of
// sector 0 and of an extended boot record, where the entries and the boot
// signature lie in those sectors, and the GPT header and entry with the
// header's signature, valid or hidden. Two readers that cannot share code
// share these records: the partition-table library of the engine, which
// forms and writes every table sector, and the volume stand-in under
// compat/, which reads tables as the kernel does and ranks below the
// engine. Only the layout lies here, below both; what the records mean and
// every write of them stay the library's.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "prim/byteorder.h"
#include "prim/guid.h"

namespace tablerec {

// ---- Sector 0 and extended boot records -------------------------------------

inline constexpr uint32_t kMbrTableOffset = 446;
inline constexpr uint32_t kMbrEntryCount = 4;
inline constexpr uint32_t kMbrBootSignatureOffset = 510;  // 0x55, 0xAA

#pragma pack(push, 1)
struct MbrEntry {
  uint8_t Status;  // bit 7: bootable
  uint8_t StartChs[3];
  uint8_t Type;
  uint8_t EndChs[3];
  le::U32 RelativeSector;
  le::U32 SectorCount;
};
#pragma pack(pop)
static_assert(sizeof(MbrEntry) == 16);
static_assert(offsetof(MbrEntry, Type) == 4);
static_assert(offsetof(MbrEntry, RelativeSector) == 8);

inline MbrEntry* MbrEntryAt(uint8_t* sector, uint32_t slot) {
  return reinterpret_cast<MbrEntry*>(sector + kMbrTableOffset + sizeof(MbrEntry) * slot);
}
inline const MbrEntry* MbrEntryAt(const uint8_t* sector, uint32_t slot) {
  return reinterpret_cast<const MbrEntry*>(sector + kMbrTableOffset + sizeof(MbrEntry) * slot);
}
inline bool HasBootSignature(const uint8_t* sector) {
  return sector[kMbrBootSignatureOffset] == 0x55 && sector[kMbrBootSignatureOffset + 1] == 0xAA;
}

// ---- GPT ------------------------------------------------------------------

inline constexpr size_t kGptSignatureBytes = 8;
inline constexpr char kGptSignature[kGptSignatureBytes] = {'E', 'F', 'I', ' ', 'P', 'A', 'R', 'T'};
// The signature of a header hidden from the firmware, so that it starts the
// disk through its MBR; the rest of the header stays as it was.
inline constexpr char kGptHiddenSignature[kGptSignatureBytes] = {'T', 'W', 'L', ' ',
                                                                 'P', 'A', 'R', 'T'};

#pragma pack(push, 1)
struct GptHeader {
  uint8_t Signature[kGptSignatureBytes];
  le::U32 Revision;
  le::U32 HeaderSize;
  le::U32 HeaderCRC32;
  le::U32 Reserved;
  le::U64 Lba;
  le::U64 AlternateLba;
  le::U64 FirstUsableLba;
  le::U64 LastUsableLba;
  GUID DiskGuid;
  le::U64 PartitionEntryLba;
  le::U32 Entries;
  le::U32 SizeOfEntry;
  le::U32 PartitionEntryArrayCRC32;
};

struct GptEntry {
  GUID PartitionTypeGUID;  // all zero: the slot is free
  GUID UniquePartitionGUID;
  le::U64 StartingLBA;
  le::U64 EndingLBA;  // inclusive
  le::U64 Attributes;
  le::U16 PartitionName[36];
};
#pragma pack(pop)

static_assert(sizeof(GptHeader) == 92);
static_assert(offsetof(GptHeader, HeaderCRC32) == 16);
static_assert(offsetof(GptHeader, Lba) == 24);
static_assert(offsetof(GptHeader, FirstUsableLba) == 40);
static_assert(offsetof(GptHeader, DiskGuid) == 56);
static_assert(offsetof(GptHeader, PartitionEntryLba) == 72);
static_assert(offsetof(GptHeader, PartitionEntryArrayCRC32) == 88);
static_assert(sizeof(GptEntry) == 128);
static_assert(offsetof(GptEntry, StartingLBA) == 32);
static_assert(offsetof(GptEntry, PartitionName) == 56);

inline bool HasGptSignature(const uint8_t* header) {
  return std::memcmp(header, kGptSignature, kGptSignatureBytes) == 0;
}
inline bool HasHiddenGptSignature(const uint8_t* header) {
  return std::memcmp(header, kGptHiddenSignature, kGptSignatureBytes) == 0;
}

}  // namespace tablerec
