// SPDX-License-Identifier: GPL-2.0-or-later
// Parameter blocks of the volume and partition copies (vdarccore_copyblocks.h).
#include "engine/stub1/vdarc/vdarccore_copyblocks.h"

#include <cstring>
#include <new>

#include "engine/api/actblocks_copy.h"
#include "engine/api/actblocks_increment.h"
#include "engine/base/handles.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "prim/guid.h"

namespace VD_ArcCore {

namespace {

// The fixed part, the lists back to back, and one zero byte that ends the
// block.
template <class Record>
Record* Allocate(ParamBlock* out, size_t lists) {
  // Running out of memory becomes a null result here, with the block left empty, so the builders
  // can answer false instead of throwing.
  try {
    // The zero fill matters to the builders: a field they skip goes out as 0, and the extra byte
    // stays zero after the last list. With lists of 10, 0 and 6 bytes the block is the record plus
    // 17.
    out->assign(sizeof(Record) + lists + 1, 0);
  } catch (const std::bad_alloc&) {
    out->clear();
    return nullptr;
  }
  // The record lies inside the vector's own storage, so the pointer holds only while the block is
  // not resized. The builders finish all their writes without growing it.
  return reinterpret_cast<Record*>(out->data());
}

// Each CopyTo hands back the place where the next list starts. Nothing is bounds-checked here, so
// a, b and c must be the same lists whose sizes were given to Allocate.
void PutLists(ParamBlock* out, size_t fixed, const MaskList& a, const MaskList& b,
              const MaskList& c) {
  uint8_t* at = out->data() + fixed;
  at = a.CopyTo(at);
  at = b.CopyTo(at);
  c.CopyTo(at);
}

uint32_t Length(const MaskList& list) { return static_cast<uint32_t>(list.size()); }

}  // namespace

bool VD_ArcCore_BuildVolumeMaskLists(const VolumeMaskSources& sources, VolumeMaskLists* out) {
  // The chain stops at the first step that fails, so after false the lists may be only partly
  // filled.
  return out->exclude.Take(sources.desc_exclude) && out->exclude.Add(sources.call_exclude) &&
         out->exclude.AddFirstOf(sources.extra_masks) && out->writers.Take(sources.desc_writers) &&
         out->writers.Add(sources.call_writers) && out->files.Take(sources.desc_files);
}

bool VD_ArcCore_BuildIncrementBlock(const IncrementBlockSpec& spec, const VolumeMaskLists& lists,
                                    ParamBlock* out) {
  // A named empty list lets the conditional below bind a reference to either list without copying.
  // When it is chosen, the file masks add nothing to the block's size or its bytes.
  const MaskList none;
  const MaskList& files = spec.files ? lists.files : none;
  auto* info = Allocate<_MAKE_INCREMENT_INFO>(
      out, lists.exclude.size() + lists.writers.size() + files.size());
  if (!info) return false;
  // Bits above the mask are dropped before the shift, so a diff_method of 0x13 is stored as 3 and
  // cannot spill into the option flags added below.
  uint16_t options =
      static_cast<uint16_t>((spec.diff_method & INC_METHOD_MASK) << INC_METHOD_SHIFT);
  info->excludeListLength = Length(lists.exclude);
  info->writerListLength = Length(lists.writers);
  // The kinds exclude one another in this order: files wins over dedup, and dedup over
  // metadata_only.
  if (spec.files) {
    options |= INC_FILES;
    info->compareMaskLength = Length(files);
  } else if (spec.dedup) {
    options |= INC_DEDUP;
    // The two index files are independent. Each brings its own flag and signature, and a null one
    // leaves its flag clear and its fields zero.
    if (spec.parent_index_file) {
      options |= INC_BASE_INDEX;
      std::memcpy(&info->baseIndex, spec.parent_index_file, sizeof info->baseIndex);
      info->baseIndexSignature = spec.parent_signature;
    }
    if (spec.index_file) {
      options |= INC_INDEX;
      std::memcpy(&info->index, spec.index_file, sizeof info->index);
      info->indexSignature = spec.signature;
    }
  } else if (spec.metadata_only) {
    options |= INC_FULL_COPY;
  }
  info->options = options;
  PutLists(out, sizeof(_MAKE_INCREMENT_INFO), lists.exclude, lists.writers, files);
  return true;
}

bool VD_ArcCore_BuildVolumeCopyBlock(const VolumeCopyBlockSpec& spec, const VolumeMaskLists& lists,
                                     ParamBlock* out) {
  // A restore's file masks are never sent: only a backup copies by files.
  const bool files = spec.backup && spec.files;
  const MaskList none;
  const MaskList& fileMasks = files ? lists.files : none;
  auto* info =
      Allocate<_COPY_INFO>(out, lists.exclude.size() + lists.writers.size() + fileMasks.size());
  if (!info) return false;
  info->sourceHandle = HandleOf(spec.source);
  info->targetHandle = HandleOf(spec.target);
  info->excludeMasksLength = Length(lists.exclude);
  info->excludeWritersLength = Length(lists.writers);
  uint32_t flags = COPY_OVERWRITE_DYNAMIC | COPY_OVERWRITE_BASIC;
  // Direction decides which side the dedup index describes: the target's in a backup, the source's
  // in a restore. The hot mode is filled for a backup only.
  if (spec.backup) {
    flags |= COPY_USE_VSS | COPY_NO_BOOT_FIX | COPY_VOLUME_GUID;
    info->hotMode = spec.hb_options;
    if (files) {
      flags |= COPY_FILES;
      info->fileMasksLength = Length(fileMasks);
    } else if (spec.dedup) {
      flags |= COPY_DEDUP;
      if (spec.index_file) {
        flags |= COPY_TARGET_INDEX;
        std::memcpy(&info->targetIndex, spec.index_file, sizeof info->targetIndex);
        info->targetIndexSignature = spec.signature;
      }
    } else if (spec.metadata_only) {
      flags |= COPY_WHOLE_VOLUME;
    }
  } else {
    // spec.files is not looked at in a restore, so one with both files and dedup set still takes
    // the dedup branch.
    if (spec.dedup) {
      flags |= COPY_DEDUP | COPY_DEDUP_RESTORE;
      if (spec.index_file) {
        flags |= COPY_SOURCE_INDEX;
        std::memcpy(&info->sourceIndex, spec.index_file, sizeof info->sourceIndex);
        info->sourceIndexSignature = spec.signature;
      }
    } else if (spec.metadata_only) {
      flags |= COPY_WHOLE_VOLUME | COPY_NO_BOOT_FIX;
    }
    // This stands outside the chain above, so it applies to a restore of whichever kind.
    if (spec.keep_volume_guid) flags |= COPY_VOLUME_GUID;
  }
  info->flags = flags;
  PutLists(out, sizeof(_COPY_INFO), lists.exclude, lists.writers, fileMasks);
  return true;
}

bool VD_ArcCore_BuildPartCopyBlock(const PartCopyBlockSpec& spec, const MaskList& files,
                                   ParamBlock* out) {
  const MaskList none;
  const MaskList& fileMasks = spec.files ? files : none;
  auto* info = Allocate<_COPY_INFO>(out, fileMasks.size());
  if (!info) return false;
  info->sourceHandle = HandleOf(spec.source);
  // A null target is sent as handle 0.
  info->targetHandle = spec.target ? HandleOf(spec.target) : 0;
  info->position = spec.start;
  uint32_t flags = COPY_OVERWRITE_DYNAMIC | COPY_OVERWRITE_BASIC;
  // The start is sent in either case, but the size only together with its flag; without resize the
  // size field stays 0.
  if (spec.resize) {
    flags |= COPY_RESIZE;
    info->size = spec.size;
  }
  if (spec.keep_volume_guid) flags |= COPY_VOLUME_GUID;
  if (spec.files) {
    flags |= COPY_FILES;
    if (spec.keep_existing) flags |= COPY_NO_OVERWRITE;
    if (spec.several) flags |= COPY_FILES_OPTION;
    info->fileMasksLength = Length(fileMasks);
    // Null credentials or a null folder leave their fields zero. The snapshot mark counts only
    // when there is no explicit target.
    if (spec.explicit_target) {
      if (spec.credentials)
        std::memcpy(&info->targetCredentials, spec.credentials, sizeof info->targetCredentials);
      // The field keeps its last byte for the NUL: a longer folder is cut.
      if (spec.folder)
        std::memcpy(info->targetDirectory, spec.folder,
                    strnlen(spec.folder, sizeof info->targetDirectory - 1));
    } else if (spec.snapshot) {
      flags |= COPY_NO_LIVE_FS;
    }
  } else if (spec.dedup) {
    flags |= COPY_DEDUP | COPY_DEDUP_RESTORE;
    if (spec.index_file) {
      flags |= COPY_SOURCE_INDEX;
      std::memcpy(&info->sourceIndex, spec.index_file, sizeof info->sourceIndex);
      info->sourceIndexSignature = spec.signature;
    }
  } else if (spec.metadata_only) {
    flags |= COPY_WHOLE_VOLUME | COPY_NO_BOOT_FIX;
  }
  info->flags = flags;
  // The two empty lists take no room, so the file masks begin right after the fixed part, matching
  // the exclude and writer lengths left at 0.
  PutLists(out, sizeof(_COPY_INFO), MaskList(), MaskList(), fileMasks);
  return true;
}

bool VD_ArcCore_KeepsVolumeGuid(CPartition* source, CPartition* target) {
  if (!source || !target || !source->IsGPT() || !target->IsGPT()) return false;
  CDisk* from = source->GetDisk();
  CDisk* to = target->GetDisk();
  // Both disks must prove valid before their GUIDs are read; otherwise the answer is false and the
  // GUID is not kept.
  if (!CBaseObj::Valid(from) || !CBaseObj::Valid(to)) return false;
  if (!prim::AreGUIDsEqual(from->GetDiskGUID(), to->GetDiskGUID())) return false;
  return target->IsGUIDUnique(source->GetVolumeGUID(), 1);
}

const char* VD_ArcCore_VolumeKindWord(CPartition* part) {
  // IsLvm is asked only of a dynamic volume. The part must not be null, and the returned words are
  // literals that the caller does not free.
  if (!part->IsDynamic()) return "mbr";
  return part->IsLvm() ? "lvm" : "ldm";
}

}  // namespace VD_ArcCore
