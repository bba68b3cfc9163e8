// SPDX-License-Identifier: GPL-2.0-or-later
// Where the files of an archive kept in virtual disk containers lie and
// what they are called, which container types a backup may use and how
// large a disk each holds, which destination volumes can take them, the
// selector that names an archive by its index file, and where a related
// archive of a chain is found once the chain has moved.
//
// An archive in folder D with name N is the folder D/N holding the index
// file N.qfi and one container per disk: "hdd-<disk>" (a base archive) or
// "hdd-<disk>-<increment, six digits at least>" (an increment) with the
// container type's extension.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/actblocks_vdarc.h"
#include "engine/api/stubfileinfo.h"
#include "engine/stub1/vdarc/vdarc.h"
#include "mirel/errorcodes.h"

class CDisk;
class CLogFile;
class CPartition;
class IVDArcHost;

namespace VD_ArcSupp {

// Bytes of every path buffer of an archive, its terminating zero included.
inline constexpr size_t kVDArcPathBytes = 1024;

// The container type that stands for the index file in VD_ArcSupp_FormatPath.
inline constexpr uint32_t kVDArcIndexFile = 0;

// Split size of a QVHD archive on FAT32 (4 GiB less 1 MiB), and the value
// that means one part without a limit.
inline constexpr uint64_t kVDArcFat32SplitSize = 0xFFF00000ull;
inline constexpr uint64_t kVDArcNoSplit = ~0ull;

// The file extension of a container type (with its dot): ".qfi" for the
// index file, "" for a type backups do not make.
const char* VD_ArcSupp_ContainerExtension(uint32_t containerType);

// Appends to `path` (kVDArcPathBytes bytes, NUL-terminated) the archive
// or subfolder `name` (may be null) and then, by the container type:
//   the index file: name/name.qfi (nothing more with nameOnly, or without
//   a name: the buffer holds the folder);
//   a container: "hdd-<disk>" or, for an increment number other than 0,
//   "hdd-<disk>-<increment>" (%06u) with the type's extension.
// Backslashes already in the buffer become slashes. A name is one path
// component: an empty name, ".", "..", a separator or a character a
// Windows file name may not hold is refused, as is a result that would not
// fit; the buffer is then left unchanged and the answer is
// JRV_E_BAD_PARAMETER.
JRV_STATUS VD_ArcSupp_FormatPath(char* path, const char* name, bool nameOnly,
                                 uint32_t containerType, uint32_t diskIndex,
                                 uint32_t incrementNumber);

// Whether a folder name is that of an increment's folder,
// "inc_<level>_<position>_<increment>" in decimal.
bool VD_ArcSupp_IsIncrementFolderName(const char* name);

// Container types a backup may use: VMDK, VHD, QVHD and VHDX pass
// unchanged; 0 becomes QVHD when defaultAllowed. Anything else:
// JRV_E_VD_VENDOR_INVALID.
JRV_STATUS VD_ArcSupp_CheckVendor(uint32_t* containerType, bool defaultAllowed);

// The sectors a container of the disk must hold: every sector of the
// device. The model's size may be its cylinders' (with "Operate over CHS"
// off), which leaves out the sectors past the last whole cylinder where a
// GPT disk keeps its last partition's end and its backup table.
uint64_t VD_ArcSupp_DiskDeviceSectors(const CDisk* disk);

// Whether a disk of diskSize bytes fits a container of this type whose
// sectors are containerSectorSize bytes, by the image layer's largest
// image; a type without a limit passes. A disk that does not fit gives
// JRV_E_VD_SIZE_LIMIT and, with a log, the line naming the disk (by
// diskName, or by diskNumber when there is no name) and both sizes in TB.
JRV_STATUS VD_ArcSupp_CheckContainerLimits(uint32_t containerType, uint32_t diskNumber,
                                           const char* diskName, uint64_t diskSize,
                                           uint64_t containerSectorSize, CLogFile* log);

// Whether the destination volume (part, or the one whose mount path holds
// `path`) can take containers of this type. FAT volumes take only QVHD and
// only on FAT32, split into parts of at most kVDArcFat32SplitSize bytes: a
// larger or missing split is lowered to that in *splitSize, after the
// user agreed while the step is planned (else JRV_E_BROKEN_BY_USER). Other
// types on FAT: JRV_E_FAT_DESTINATION.
JRV_STATUS VD_ArcSupp_CheckContainerTarget(IVDArcHost* man, CPartition* part, const char* path,
                                           uint32_t containerType, uint64_t* splitSize);

// A selector naming the archive by a file of it (may be null) and its
// password (may be null; at most kVDArcPasswordChars characters are kept).
void VD_ArcSupp_CreateArcSelector(_VIRTUAL_DRIVES_ARCHIVE_SELECTOR* selector,
                                  const _STUB_FILE_INFO* file, const char* password);

// Where a related archive of a moved chain is looked for, beside a known
// index file K whose folder is P, keeping the stored file name F and the
// name G of the stored file's folder.
enum VDArcRelatedPlace : uint32_t {
  kVDArcRelatedInFolder = 0,     // P/F
  kVDArcRelatedInParent = 1,     // (P's parent)/F
  kVDArcRelatedInSibling = 2,    // (P's parent)/G/F
  kVDArcRelatedInSubfolder = 3,  // P/G/F
};

// The location of the archive `id` names, into `out` (zeroed first): its
// stored path inside the partition it names when the file-system library
// must read that, under the partition's mount point when the host mounts
// it, else as stored. With a `reference` (a known index file) the stored
// names are then looked for at `place` beside it, and the record names the
// partition the result lies on, if any. What cannot be done (a stored
// name "." or "..", a result that does not fit, a place not listed) leaves
// what the step before gave.
void VD_ArcSupp_GetPathInfoFromArcID(IVDArcHost* man, const VD_Arc::_VDArcID* id,
                                     _STUB_FILE_INFO* out, const _STUB_FILE_INFO* reference,
                                     VDArcRelatedPlace place);

}  // namespace VD_ArcSupp
