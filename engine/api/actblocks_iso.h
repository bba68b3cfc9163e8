// SPDX-License-Identifier: GPL-2.0-or-later
// Parameter block of the ISO extraction action: one file or one folder
// tree copied out of an ISO 9660 image. The image and the target each lie
// on a partition's volume (by handle, or by identifier when the handle is
// 0) or, when no such partition is found, on the host.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/objid.h"
#include "prim/byteorder.h"

#pragma pack(push, 1)
struct _ISO_EXTRACT_INFO {
  le::U64 isoPartition;  // handle of the partition holding the image, or 0
  ObjID_tag isoPartitionId;
  char isoPath[1024];       // the image file, NUL-terminated UTF-8
  le::U64 targetPartition;  // handle of the partition receiving the data, or 0
  ObjID_tag targetPartitionId;
  // The target file; for a folder pattern, its last component gives way to
  // the files' places below the pattern's folder. Empty: only test whether
  // the pattern matches.
  char targetPath[1024];
  char sourcePath[1024];  // the file, or a folder followed by "/*", in the image
  le::U32 hideFiles;      // nonzero: extracted files and their folders hidden and system
};
#pragma pack(pop)
static_assert(sizeof(_ISO_EXTRACT_INFO) == 3404);
static_assert(offsetof(_ISO_EXTRACT_INFO, isoPartitionId) == 8);
static_assert(offsetof(_ISO_EXTRACT_INFO, isoPath) == 164);
static_assert(offsetof(_ISO_EXTRACT_INFO, targetPartition) == 1188);
static_assert(offsetof(_ISO_EXTRACT_INFO, targetPartitionId) == 1196);
static_assert(offsetof(_ISO_EXTRACT_INFO, targetPath) == 1352);
static_assert(offsetof(_ISO_EXTRACT_INFO, sourcePath) == 2376);
static_assert(offsetof(_ISO_EXTRACT_INFO, hideFiles) == 3400);
