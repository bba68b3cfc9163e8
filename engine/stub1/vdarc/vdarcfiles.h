// SPDX-License-Identifier: GPL-2.0-or-later
// The files of an archive: the container file of a disk record beside the
// index file, and the bytes all of an archive's files take.
//
// Container names come from the archive's index file, which anyone can
// hand the engine. A name is only ever used as a plain file name of the
// archive's own folder: one path component with a container extension,
// never a separator, "." or "..", so a crafted index cannot point the
// reads, writes and deletions done on its containers at other files.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/stub1/vdarc/vdarc.h"
#include "mirel/errorcodes.h"

class CPartition;
struct _NetCredentials;

namespace VD_Arc {

// Whether a stored container name may name a file of the archive's folder:
// NUL-terminated within its field, one component, printable, with the
// extension of a container type (vmdk, vhd, qvhd, vhdx; any case).
bool VD_Arc_IsContainerFileName(const char* name, size_t field);

// Replaces the file-name part of `path` (after its last "/", or all of it)
// by the disk's container file name. JRV_E_BAD_PARAMETER for a null
// pointer or an empty buffer, JRV_E_INVALID_ARCHIVE for a stored name that
// is not a container file name, JRV_E_INVALID_PATH when the result does
// not fit `size` bytes; the path is left as it was on failure.
JRV_STATUS VD_Arc_FormatVDArcDiskPath(const _VDArcDisk* disk, char* path, size_t size);

// Whether `entry` (a file name) is one of the files a container named
// `container` consists of: the container itself or a file made beside it
// under its name (the ones VD_Arc_GetArcSize counts).
bool VD_Arc_IsContainerCompanion(const char* entry, const char* container);

// The bytes of an archive's files: its index file and, for every disk
// record (or only `disk` when given), the container file and the files
// made beside it under its name (link and template files, split parts,
// extents). The files are looked for inside the volume of `part` when the
// file-system library must read it, else on the host. 0 when the index
// file is not found; what cannot be found is not counted.
uint64_t VD_Arc_GetArcSize(const VDArc* arc, CPartition* part, const char* indexPath,
                           const _NetCredentials* credentials, const _VDArcDisk* disk);

}  // namespace VD_Arc
