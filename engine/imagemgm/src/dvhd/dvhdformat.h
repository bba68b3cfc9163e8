// SPDX-License-Identifier: GPL-2.0-or-later
// The on-disk records of a DVHD image, the library's store of deduplicated
// blocks: the disk-information record "Ddi:" at offset 0, the block-table
// record "Dba:" right after it, then block records "Qbd:" appended in the
// order they were saved. Every record starts with the QVHD record head.
// Also the 64-byte dedup address record that the save, get and enumerate
// controls exchange, and the format information of a DVHD image.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/imagemgm/src/qvhd/qvhdblock.h"
#include "prim/byteorder.h"

namespace VIM {

#pragma pack(push, 1)
struct DVHD_DiskInfo {
  QvhdRecordHead Head;  // "Ddi:"
  uint8_t Guid[16];
  le::U64 CreationTime;
  le::U64 ModificationTime;  // set by the close that follows creation
  le::U64 TotalSectors;      // a multiple of the sectors per block
  le::U32 Version;
  le::U32 Flags;
  le::U32 SectorSize;
  le::U32 BlockSize;
  le::U32 CompressType;
  le::U32 CompressLevel;
  le::U32 CryptType;  // bit 16: block numbers are the cipher's IV
  le::U32 KeyBlobLength;
};

struct DVHD_BlockTableHead {
  QvhdRecordHead Head;  // "Dba:"; only the head checksum is kept
  le::U64 NextDataOffset;
  le::U32 EntrySize;
  le::U32 EntryCount;
  le::U32 UsedEntries;
  le::U32 Reserved;
};

struct DVHD_TableEntry {
  uint8_t Address[32];  // all zero: unused
  le::U64 FileOffset;
  le::U32 RecordSize;
  le::U32 Reserved;
};

// Exchanged through the controls; the buffer is named by the id it was
// lent under (dvhdbuffers.h), since a memory address does not fit.
struct DedupBlockAddress {
  uint8_t Address[32];  // u16 at 6, low 14 bits: data length in 512-byte units
  le::U64 Index;        // table index + 1; 0: unknown
  le::U64 FileOffset;
  le::U32 RecordSize;
  le::U32 Flags;
  le::U32 BufferLength;
  le::U32 Buffer;
};

struct DvhdFormatInfo {
  uint8_t Guid[16];
  uint8_t Unused[4];
  le::U32 SectorSize;
  le::U32 BlockSize;
  le::U32 CompressType;
  le::U32 CompressLevel;
  le::U32 CryptType;
};
#pragma pack(pop)
static_assert(sizeof(DVHD_DiskInfo) == 104 && offsetof(DVHD_DiskInfo, TotalSectors) == 64 &&
              offsetof(DVHD_DiskInfo, CryptType) == 96);
static_assert(sizeof(DVHD_BlockTableHead) == 56 &&
              offsetof(DVHD_BlockTableHead, UsedEntries) == 48);
static_assert(sizeof(DVHD_TableEntry) == 48);
static_assert(sizeof(DedupBlockAddress) == 64 && offsetof(DedupBlockAddress, Flags) == 52);
static_assert(sizeof(DvhdFormatInfo) == 40);

inline constexpr char kDvhdInfoSignature[4] = {'D', 'd', 'i', ':'};
inline constexpr char kDvhdTableSignature[4] = {'D', 'b', 'a', ':'};
inline constexpr uint32_t kDvhdInfoDataLength = 992;
inline constexpr uint32_t kDvhdKeyBlobOffset = 1024;
inline constexpr uint32_t kDvhdRecordUnit = 4096;
// No record this library writes is larger; a damaged size is not allocated.
inline constexpr uint32_t kDvhdMaxInfoRecord = 65536;
inline constexpr uint64_t kDvhdMinSectors = 16384;
inline constexpr uint32_t kDvhdDefaultBlockSize = 524288;
// Where a block record carries its dedup address.
inline constexpr uint32_t kDvhdAddressOffset = 52;
inline constexpr uint32_t kDvhdMinRecord = 96;

// The controls of a DVHD image.
inline constexpr uint32_t VIM_IOCTL_DVHD_SAVE = 0x800005;
inline constexpr uint32_t VIM_IOCTL_DVHD_GET = 0x800006;
inline constexpr uint32_t VIM_IOCTL_DVHD_ENUMERATE = 0x800007;
// Address record flags.
inline constexpr uint32_t DVHD_STORED_RECORD = 0x1;
inline constexpr uint32_t DVHD_KEEP_ENCIPHERED = 0x2;

inline constexpr uint64_t RoundUpToRecordUnit(uint64_t n) {
  return (n + kDvhdRecordUnit - 1) / kDvhdRecordUnit * kDvhdRecordUnit;
}

}  // namespace VIM
