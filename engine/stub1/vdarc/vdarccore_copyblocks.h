// SPDX-License-Identifier: GPL-2.0-or-later
// The parameter blocks through which the copy of a backup, an increment or
// a restore hands one volume or partition to the copy engine: the three
// mask lists of a volume, the `_COPY_INFO` of a copy and the
// `_MAKE_INCREMENT_INFO` of an increment. Each block is zero-filled, its
// fixed part followed by its mask lists back to back and one more zero
// byte, and is filled through the named fields of its record.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/stub1/vdarc/vdarccorebackup_masks.h"
#include "mirel/errorcodes.h"

class CPartition;
struct _NetCredentials;
struct _STUB_FILE_INFO;

namespace VD_ArcCore {

// One block's bytes.
using ParamBlock = std::vector<uint8_t>;

// The three mask lists of one volume.
struct VolumeMaskLists {
  MaskList exclude;  // exclude masks
  MaskList writers;  // excluded shadow-copy writers
  MaskList files;    // file masks of a file-level copy
};

// Where the lists of one volume come from: custom-list ids (0 none).
struct VolumeMaskSources {
  uint64_t desc_exclude = 0;  // the descriptor's
  uint64_t desc_writers = 0;
  uint64_t desc_files = 0;    // only for a file-level backup or increment
  uint64_t call_exclude = 0;  // the whole call's
  uint64_t call_writers = 0;
  const char* extra_masks = nullptr;  // only its first mask is added
};

// Exclude masks: the descriptor's, the call's, then the first extra mask;
// writers: the descriptor's, then the call's; file masks: the
// descriptor's. A mask already in a list is not added again. False only
// when memory ran out.
bool VD_ArcCore_BuildVolumeMaskLists(const VolumeMaskSources& sources, VolumeMaskLists* out);

// The increment of one volume.
struct IncrementBlockSpec {
  uint8_t diff_method = 0;  // low four bits used
  bool files = false;       // the descriptor's file-level mark
  bool dedup = false;       // the descriptor's dedup mark (when not files)
  bool metadata_only = false;
  const _STUB_FILE_INFO* parent_index_file = nullptr;  // dedup: read, signed by parent_signature
  uint64_t parent_signature = 0;
  const _STUB_FILE_INFO* index_file = nullptr;  // dedup: written, signed by signature
  uint64_t signature = 0;
};

// A `_MAKE_INCREMENT_INFO` with the volume's lists. False only when memory
// ran out.
bool VD_ArcCore_BuildIncrementBlock(const IncrementBlockSpec& spec, const VolumeMaskLists& lists,
                                    ParamBlock* out);

// The copy of one volume of a backup or a restore.
struct VolumeCopyBlockSpec {
  CPartition* source = nullptr;
  CPartition* target = nullptr;
  bool backup = false;
  bool files = false;  // backup: the descriptor's file-level mark
  bool dedup = false;  // the descriptor's dedup mark
  bool metadata_only = false;
  uint8_t hb_options = 0;                       // backup: the hot-processing mode
  const _STUB_FILE_INFO* index_file = nullptr;  // dedup: written (backup) or read (restore)
  uint64_t signature = 0;                       // the descriptor's guid
  bool keep_volume_guid = false;  // restore: VD_ArcCore_KeepsVolumeGuid (a backup always keeps it)
};

// A `_COPY_INFO` with the volume's lists. False only when memory ran out.
bool VD_ArcCore_BuildVolumeCopyBlock(const VolumeCopyBlockSpec& spec, const VolumeMaskLists& lists,
                                     ParamBlock* out);

// The copy of one selected archive partition onto its restore target.
struct PartCopyBlockSpec {
  CPartition* source = nullptr;
  CPartition* target = nullptr;  // null for a file restore into a path only
  // Placement: the explicit target's start (and size with resize), or the
  // default location's start sector.
  uint64_t start = 0;
  bool resize = false;
  uint64_t size = 0;
  bool files = false;  // file-level selection
  bool keep_existing = false;
  bool several = false;  // more than one selection in the request
  // A file restore to the request's explicit target goes into its folder
  // with its credentials (either may be null); without one, a restore of
  // a snapshot archive gets no live file system.
  bool explicit_target = false;
  const _NetCredentials* credentials = nullptr;
  const char* folder = nullptr;
  bool snapshot = false;
  bool dedup = false;                           // partition level: from the dedup store
  const _STUB_FILE_INFO* index_file = nullptr;  // dedup: read, signed by signature
  uint64_t signature = 0;
  bool metadata_only = false;
  bool keep_volume_guid = false;  // VD_ArcCore_KeepsVolumeGuid
};

// A `_COPY_INFO` with the file-mask list only. False only when memory ran
// out.
bool VD_ArcCore_BuildPartCopyBlock(const PartCopyBlockSpec& spec, const MaskList& files,
                                   ParamBlock* out);

// A restored GPT volume keeps its volume GUID only on a disk with the same
// disk GUID as the archived one, and only where no other partition of
// the target disk has it.
bool VD_ArcCore_KeepsVolumeGuid(CPartition* source, CPartition* target);

// The word the copy lines of the task log name a volume's kind with:
// "lvm" or "ldm" for a dynamic volume, "mbr" for any basic partition
// whatever its disk's partitioning style.
const char* VD_ArcCore_VolumeKindWord(CPartition* part);

// Texts of the copy lines: the reason of a skip for a refused raw copy,
// and the note of an accepted one.
inline constexpr char kVDCopyRawRequired[] = "Raw process is required";
inline constexpr char kVDCopyRawNote[] = " (raw, cause it's required)";

}  // namespace VD_ArcCore
