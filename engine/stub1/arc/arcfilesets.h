// SPDX-License-Identifier: GPL-2.0-or-later
// The files that make archives on a volume: an archive file, its side
// files (file map, index, old excludes) and, through the references in its
// header, the archives it was based on; and every archive file on a
// partition's volume that the given archive or the archive database names.
// A restore onto the archive's own volume and a backup of a volume that
// holds archives must know them, so that they survive or are left out.
#pragma once
#include <cstdint>
#include <string>

#include "mirel/errorcodes.h"

class CArchive;
class CPartition;
class paths_queue;
namespace OMVL {
class COMVL;
}

// Adds the file set of the archive at the volume path `path`: nothing
// without a volume or when the file does not open there; with `follow`
// (archives in the engine's container format) the side files that exist
// and the sets of its base archives; else the files of `archive`'s
// children, when an archive is given.
void CollectArcFilePaths(const char* path, CArchive* archive, CPartition* part, OMVL::COMVL* volume,
                         bool follow, paths_queue* queue);
// Adds `path` with its extension replaced by `extension` when such a file
// opens on the volume.
void CollectArcFilePathWithExt(const char* path, const char* extension, OMVL::COMVL* volume,
                               paths_queue* queue);
// The archive files on the partition's volume: the archive's own set and
// those of every archive the database knows there, as `count` UTF-16
// paths, each allocated with malloc, in an array allocated with malloc;
// null when the array cannot be allocated (the count is set all the same).
char16_t** ArcGetArchivesOnVolume(CPartition* part, CArchive* archive, uint32_t* count);
void FreeArchivesOnVolume(char16_t** paths, uint32_t count);

// A stored archive location as a path inside the partition's volume:
// below the partition's mount point, the rest of it; otherwise the path as
// ConvertPathToOmvl gives it. Empty when it names no such path.
std::string LocationInVolume(CPartition* part, const char* location);
