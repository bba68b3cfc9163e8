// SPDX-License-Identifier: GPL-2.0-or-later
// The UID and MRG records of a backup's index file. The UID block marks
// the file as a backup index; the MRG block lists the archive the file
// belongs to (its last entry) and the archives merged into it, with their
// parents, paths and partition numbers.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/backupindex/backupinfoblock.h"

namespace StubBackupInfoIndex {

#pragma pack(push, 1)
struct BackupUidRecord {
  IndexRecordHead head;  // "UID:", 48, 1, 16, 16
  uint8_t kind[16];      // kBackupIndexKind
};

struct MergeHead {
  IndexRecordHead head;  // "MRG:", length, 1, 288, length - 32
  le::U32 version;       // kMergeVersion
  le::U32 count;
};

struct MergeEntry {
  le::U32 guidLow, guidHigh;
  le::U32 parentLow, parentHigh;
  char path[260];      // at most 259 characters and a zero
  le::U32 ondiskPart;  // kNoOndiskPart for disk and merged archives
};
#pragma pack(pop)
static_assert(sizeof(BackupUidRecord) == 48 && offsetof(BackupUidRecord, kind) == 32);
static_assert(sizeof(MergeHead) == 40 && offsetof(MergeHead, count) == 36);
static_assert(sizeof(MergeEntry) == 280 && offsetof(MergeEntry, path) == 16);
static_assert(offsetof(MergeEntry, ondiskPart) == 276);

inline constexpr char kUidTag[4] = {'U', 'I', 'D', ':'};
inline constexpr char kMergeTag[4] = {'M', 'R', 'G', ':'};
// {DAA17CDF-23AD-47DD-BBC1-9983B6FB8D7A} in its stored byte order.
inline constexpr uint8_t kBackupIndexKind[16] = {0xDF, 0x7C, 0xA1, 0xDA, 0xAD, 0x23, 0xDD, 0x47,
                                                 0xBB, 0xC1, 0x99, 0x83, 0xB6, 0xFB, 0x8D, 0x7A};
inline constexpr uint32_t kMergeVersion = 0x20111017;
inline constexpr uint32_t kMergeFixed = 288;
inline constexpr uint32_t kNoOndiskPart = 0xFFFFFFFF;
// A new merge block, and the step it grows by.
inline constexpr uint32_t kMergeBlockLength = 16336;
inline constexpr uint32_t kMergeBlockStep = 16384;
// What an entry needs of the payload beyond its own bytes.
inline constexpr uint32_t kMergeReserve = 320;
// A stored merge list is read whole only up to this length: 16 MiB holds
// about 60,000 entries, far beyond any merge.
inline constexpr uint32_t kMergeBlockCeiling = 16u << 20;

}  // namespace StubBackupInfoIndex
