// SPDX-License-Identifier: GPL-2.0-or-later
// The restore area: how the files of an archive that lies on the volume it
// restores are kept readable while the restore writes the volume.
//
// PrepareRestore leaves every part of those files that the restore will
// not write where it lies, copies every part it will write into clusters
// that neither the volume nor the restored file system uses, and writes,
// last, a header into such clusters too: the files' names, sizes and the
// runs of sectors that now hold them. The header's sector is the area's
// place; the engine reads the files through it (QueryRestore,
// CreateArcRwBlock) while the restore overwrites everything else.
//
// Layout, little-endian, from the header's first sector:
//   ARCH_HDR (64 bytes)
//   names: one 36-byte slot per file, UTF-16, NUL-terminated
//   files: one AreaFile per file
//   runs:  AreaRun records, each file's in the order of its bytes
// The whole header is covered by its CRC-32, taken with the field zero.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "prim/byteorder.h"

namespace OMVL {

#pragma pack(push, 1)
struct ARCH_HDR {
  uint8_t magic[8];      // kAreaMagic
  le::U32 headerBytes;   // the whole header with its tables
  le::U32 crc;           // CRC-32 of headerBytes bytes with this field 0
  le::U64 areaSector;    // the header's sector, counted from the volume's start
  le::U32 fileCount;     // +24, read by the engine's hidden-area file
  le::U32 sectorSize;    // bytes of the sectors the runs count
  le::U32 runCount;      // all files' runs together
  uint8_t reserved[28];  // zero
};
static_assert(sizeof(ARCH_HDR) == 64 && offsetof(ARCH_HDR, fileCount) == 24);
#pragma pack(pop)

}  // namespace OMVL

namespace omvl {

inline constexpr uint8_t kAreaMagic[8] = {'V', 'X', 'R', 'S', 'T', 'A', 'R', '1'};
// A slot holds 17 units and the terminator.
inline constexpr uint32_t kAreaNameBytes = 36;
inline constexpr uint32_t kAreaNameUnits = kAreaNameBytes / 2 - 1;
// More than any archive set on one volume needs; a header claiming more is
// damaged.
inline constexpr uint32_t kAreaMaxHeaderBytes = 4u << 20;

#pragma pack(push, 1)
struct AreaFile {
  le::U64 size;      // bytes
  le::U32 firstRun;  // index into the runs
  le::U32 runCount;
};
static_assert(sizeof(AreaFile) == 16);

struct AreaRun {
  le::U64 sector;  // from the volume's start
  le::U64 count;   // sectors
};
static_assert(sizeof(AreaRun) == 16);
#pragma pack(pop)

inline AreaRun MakeRun(uint64_t sector, uint64_t count) {
  AreaRun run;
  run.sector = sector;
  run.count = count;
  return run;
}

// One file of the area as the reader and the writer see it.
struct AreaFileView {
  std::u16string name;
  uint64_t size = 0;
  std::vector<AreaRun> runs;
};

// The header's bytes for these files at `areaSector` (CRC filled in).
std::vector<uint8_t> BuildAreaHeader(const std::vector<AreaFileView>& files, uint64_t areaSector,
                                     uint32_t sectorSize);
// The header's size for `files` files of `runs` runs in all.
uint64_t AreaHeaderBytes(uint64_t files, uint64_t runs);
// Checks a header read from a disk: magic, size, CRC, and that every
// table and name lies inside it. 0 or OMVL_E_NOT_FOUND (no area there)
// or OMVL_E_DAMAGED_FS.
uint32_t CheckAreaHeader(const uint8_t* bytes, size_t length);
// File `index` of a checked header.
AreaFileView AreaFileAt(const OMVL::ARCH_HDR* header, uint32_t index);

}  // namespace omvl
