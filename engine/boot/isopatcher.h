// SPDX-License-Identifier: GPL-2.0-or-later
// The ISO 9660 image patcher: a bootable image served as a larger one that
// carries extra files in its root folder, without copying the source. The
// patched image exists only as the answers of winpe_read: the source's
// sectors with the primary descriptor's time, the root's place and size,
// both path tables and the ".." of every first-level folder patched, and
// the root folder rebuilt from its records with the added ones sorted in.
// The data of the added files is the caller's to supply.
//
// The image is outside data: every field read from it is checked before it
// steers a read or a patch, and nothing it claims is patched over the
// volume descriptors. A call that fails leaves the record as it was.
//
// Results are errno values: 0, EIO (5) or the system's own for a failed
// read, ENOMEM (12) for no room or no memory, EINVAL (22) for an image not
// in the expected form, a bad name or a name already present.
#pragma once
#include <cstdint>
#include <ctime>
#include <vector>

struct winpe_iso {
  int imageFile = -1;
  uint16_t blockSize = 0;        // B: 512, 1024 or 2048
  uint16_t blocksPerSector = 0;  // P = 2048 / B
  uint32_t volumeSectors = 0;
  uint32_t volumeBlocks = 0;
  uint32_t maxSectors = 0;
  uint32_t maxBlocks = 0;
  uint32_t rootSector = 0;
  uint32_t rootSectors = 0;
  uint32_t pathTableLSector = 0;
  uint32_t pathTableMSector = 0;
  // Where the root's entry lies inside its path table's sector: a table
  // may start on any logical block of the sector.
  uint32_t pathTableLOffset = 0;
  uint32_t pathTableMOffset = 0;
  uint32_t bottom = 0;
  uint32_t top = 0;
  uint32_t rootReserve = 0;
  // The root folder's records in the order they are served: "." first,
  // ".." second (new records never go before these two).
  std::vector<std::vector<uint8_t>> records;
  size_t cursor = 0;
  // The extents of the root's folder records after "." (".." included).
  std::vector<uint32_t> dirExtents;
  // The length of the Rock Ridge attribute entry (PX) the source's root
  // carries, 0 for a source without Rock Ridge: added files get one alike.
  uint8_t pxLength = 0;
};

inline constexpr uint32_t kIsoSectorBytes = 2048;
// The longest name a record holds: 33 bytes of fields and the name within
// a length byte (a name of even length takes a pad byte).
inline constexpr uint32_t kIsoMaxNameBytes = 221;

// path: UTF-8. limitSectors: the size the patched image may take. A failed
// open leaves the record closed.
int winpe_open(const char* path, winpe_iso* iso, uint32_t limitSectors);
void winpe_close(winpe_iso* iso);
uint32_t winpe_get_free_ls_count(const winpe_iso* iso);
// From the bottom of the free space up; an archive file is shortened to
// the free space (size is then changed), the others do not fit (ENOMEM).
// start receives the file's first logical block. From the top down: files
// written when the image is closed.
int winpe_add_archive_file(winpe_iso* iso, const char* name, uint32_t* size, uint32_t* start);
int winpe_add_memory_file(winpe_iso* iso, const char* name, uint32_t size, uint32_t* start);
int winpe_add_onclose_file(winpe_iso* iso, const char* name, uint32_t size, uint32_t* start);
// Patches `count` sectors from `first` into buffer (count × 2048 bytes).
// Sectors that are neither the source's nor rebuilt are left as the caller
// filled them. A read error is given back after the rest is still built.
int winpe_read(winpe_iso* iso, void* buffer, uint32_t first, uint32_t count);

namespace isopatcher {

// Offset from Greenwich in 15-minute units for a broken-down local time,
// daylight saving included; 0 outside what the format holds (-48 to 52).
int8_t GmtOffsetQuarters(const std::tm& local);

}  // namespace isopatcher
