// SPDX-License-Identifier: GPL-2.0-or-later
// The record of a volume move, kept in the restart saver's data so that a
// move cut off at any point (power loss, crash) is finished after the
// restart. It is rewritten only after a flush of every chunk it counts as
// moved, and before a chunk lands on old data it does not count yet (see
// movefs.cpp); a chunk staged through the saver's data is recorded with a
// checksum before any of it is written.
#pragma once
#include <cstddef>
#include <cstdint>

#include "prim/byteorder.h"

namespace OMVL {
class IRestartSaver;
}

namespace omvl {

enum MoveState : uint32_t {
  MOVE_COPYING = 1,  // chunks before `position` (in copy order) are at the new place
  MOVE_STAGED = 2,   // as COPYING, and the next chunk waits in the saver's data
  MOVE_COPIED = 3,   // all data moved; the recorded position is still to be set
  MOVE_DONE = 4,
};

enum MoveFlags : uint32_t {
  MOVE_RAW = 1,           // every sector is copied
  MOVE_FIX_POSITION = 2,  // the file system records its place: newPosition
  MOVE_STAGING = 4,       // chunks go through the saver's data
  // The volume moves up and loses its tail (tailcut.h): it is cutBytes
  // long after the move, and the tail's placements come first.
  MOVE_CUT = 8,
};

// Bits of MoveRecord::cutState.
enum MoveCutState : uint32_t {
  MOVE_CUT_PLACED = 1,  // the written placements of the recorded phase are on the disk
};
// Bits 8-15 of cutState: the phase of the move the record counts in
// (tailcut.h); the position is that phase's. Phases before it are done.
inline constexpr uint32_t kCutPhaseShift = 8;
inline uint32_t CutPhase(uint32_t cutState) { return (cutState >> kCutPhaseShift) & 0xFF; }
inline uint32_t CutStateOf(uint32_t phase, bool placed) {
  return (phase << kCutPhaseShift) | (placed ? uint32_t{MOVE_CUT_PLACED} : 0u);
}
// A cut move's bands (MoveRecord::cutBandPhases): 4 bits each, band i at
// bits 4i to 4i + 3.
inline constexpr uint32_t kMostCutBands = 16;

#pragma pack(push, 1)
// The record as the first version wrote it; a move such a build began is
// finished by this one.
struct MoveRecordV1 {
  uint8_t head[96];
  le::U32 crc;
};
struct MoveRecord {
  uint8_t magic[8];
  le::U32 version;
  le::U32 size;
  le::I64 shift;  // bytes, negative towards the start of the disk
  le::U64 volumeBytes;
  le::U32 sectorSize;
  le::U32 chunkBytes;
  le::U32 state;
  le::U32 flags;
  le::U64 position;  // ascending: bytes below are moved; descending: bytes from here on
  le::U64 stagedStart;
  le::U32 stagedLength;
  le::U32 stagedCrc;
  le::U64 fingerprint;  // of the allocation the copy follows; 0 when raw
  le::U32 fsKind;
  le::U32 headCrc;  // of the volume's first sector, position fields left out
  le::U64 newPosition;
  le::U64 cutBytes;     // MOVE_CUT: the volume's size after the move
  le::U64 cutClusters;  // MOVE_CUT: its clusters before the move
  le::U64 cutKept;      // MOVE_CUT: those it keeps
  le::U64 cutCopyEnd;   // MOVE_CUT: the end of the kept clusters, in bytes
  le::U32 cutState;     // MOVE_CUT: MoveCutState bits
  // MOVE_CUT in phases: bytes of the volume per band of residues (0: one
  // phase), and the phase of each band.
  le::U64 cutBandBytes;
  le::U64 cutBandPhases;
  le::U32 crc;  // of all bytes before it
};
// The record of the build before phased cuts: as MoveRecord up to
// cutState, then its checksum.
struct MoveRecordV2 {
  uint8_t head[132];
  le::U32 crc;
};
#pragma pack(pop)
static_assert(sizeof(MoveRecordV1) == 100 && offsetof(MoveRecordV1, crc) == 96);
static_assert(sizeof(MoveRecordV2) == 136 && offsetof(MoveRecordV2, crc) == 132);
static_assert(sizeof(MoveRecord) == 152 && offsetof(MoveRecord, crc) == 148);
static_assert(offsetof(MoveRecord, cutBandBytes) == 132);
static_assert(offsetof(MoveRecord, position) == 48 && offsetof(MoveRecord, newPosition) == 88);
static_assert(offsetof(MoveRecord, cutBytes) == 96 && offsetof(MoveRecord, cutState) == 128);

// Where staged chunk data starts in the saver's data: past the record,
// on a boundary of any sector size.
inline constexpr uint64_t kStageOffset = 4096;
// Room the record itself needs in the saver's data.
inline constexpr uint64_t kRecordSpace = 512;

// The digest of a volume's first sector that a move record keeps: the
// fields a move rewrites there (the recorded position of FAT, NTFS and
// exFAT, NTFS's boot sum; with `sized`, NTFS's size too, which a move that
// cuts the tail off rewrites) do not count, so it holds before and after.
enum class HeadFields : uint8_t { Position, PositionAndSize };
uint32_t HeadDigest(const uint8_t* sector, uint32_t length,
                    HeadFields fields = HeadFields::Position);

void SealMoveRecord(MoveRecord* r);
// Reads and checks the record; OMVL_E_NOT_FOUND when none was written
// (no data reserved, or the data still cleared), OMVL_E_BAD_STATE when it
// is damaged.
uint32_t LoadMoveRecord(OMVL::IRestartSaver* saver, MoveRecord* r);
uint32_t StoreMoveRecord(OMVL::IRestartSaver* saver, MoveRecord* r);

}  // namespace omvl
