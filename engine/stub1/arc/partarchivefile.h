// SPDX-License-Identifier: GPL-2.0-or-later
// The container header of a partition archive and the creation of its
// container file: what a full partition backup and an increment of one
// both build. The header is one zeroed buffer of the fixed part, the
// source partition's record, five reference slots the container library
// fills, and the backup's comment.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mirel/errorcodes.h"

class CArchive;
class CPartition;
class CNewArchive;
struct _BACKUP_INFO;
namespace polder {
struct archprms_;
struct imgref_;
}  // namespace polder

// The reference area keeps room for five records at least this long.
inline constexpr uint32_t kPartArcMinRefBytes = 2213;
// Bytes of data one archive block carries: the buffer of every fill.
inline constexpr uint32_t kPartArcBufferBytes = 2097152;
// The role of a partition archive's own reference record.
inline constexpr uint8_t kPartArcRefRole = 6;

// Whether the engine writes (false in a simulated step and a size
// prediction).
bool PartArcWriting();

// A disc error the archive recorded tells more than the status it caused:
// after a failure it replaces the status and is cleared.
void TakeArchiveObrError(CArchive* arc, JRV_STATUS* status);

// What the header says of the archive beyond its source.
struct PartArcHeaderFlags {
  bool oneToOne = false;
  bool burned = false;     // written onto optical discs
  bool increment = false;  // an increment of a base container
};

// The header of a partition archive of `sectorSize`-byte sectors made
// from `info` (its description, password and comment), the source
// partition's record (`record`, kPartRecordBytes) and a reference record of
// `refBytes` bytes, stamped with `createdAt` (seconds since 1970, 64 bits).
// Empty when the sector size is no power of two between 512 and the
// buffer.
std::vector<uint8_t> BuildPartitionArchiveHeader(const _BACKUP_INFO& info, const uint8_t* record,
                                                 size_t refBytes, uint32_t sectorSize,
                                                 PartArcHeaderFlags flags, int64_t createdAt);

// The container parameters of a new partition archive: the archive's
// callbacks and password (first 13 characters), `ref`, the part size of the
// backup's split size in sectors and its compression level.
void FillPartitionArchiveParams(CNewArchive* arc, const _BACKUP_INFO& info, polder::imgref_* ref,
                                uint32_t sectorSize, polder::archprms_* params);

// The sectors of one split part of `splitMiB` MiB (0xFFFFFFFF: no split),
// in 64 bits; a part too large for the record's field is no limit.
uint32_t PartArcPartSectors(uint32_t splitMiB, uint32_t sectorSize);

// The backup comment's bytes: from its offset to the block's end; none when
// the offset lies outside the block.
uint32_t BackupCommentBytes(const _BACKUP_INFO& info);

// The archive file's path behind the block's fixed part; empty when none.
const char* BackupArchivePath(const _BACKUP_INFO* info);

// Creates the container of a full partition archive into `arc` from its
// backup parameters and the source partition's record (kPartRecordBytes);
// the archive is left open once. JRV_E_BAD_PARAMETER for a null archive or
// record, JRV_E_INVALID_ARCHIVE without backup parameters.
JRV_STATUS CreatePartitionArchiveFile(CNewArchive* arc, const uint8_t* record, uint32_t sectorSize);

// Which locations a partition archive's database row gets: a full archive
// its file map and index file, an increment only its file map.
enum class PartArcRow : uint8_t { withIndex, mapOnly };

// Inserts or updates the archive's row (its fields and its source
// partition's) in the archive database; 0 also when the archive has no
// GUID yet or there is no database.
JRV_STATUS RecordPartitionArchive(CArchive& arc, CPartition& part, PartArcRow row);
