// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/copy/partcopyrequest.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "engine/stub1/copy/joinedmasks.h"

namespace {

// The copy request's flags for the entry's and the disk's.
uint32_t CopyFlagsOf(uint16_t disk, uint16_t entry, const PartitionCopyRequestOptions& options) {
  struct Bit {
    uint16_t from;
    uint32_t to;
  };
  // Bits are carried over only through these two tables, since the request numbers its flags on
  // its own in a wider word. A bit with no row here is dropped without an error, so a new entry or
  // disk flag needs a row to reach the partition copy.
  static constexpr Bit kEntryBits[] = {
      {COPYPART_RESIZE, COPY_RESIZE},
      {COPYPART_SURFACE_TEST, COPY_SURFACE_TEST},
      {COPYPART_VERIFY, COPY_VERIFY},
      {COPYPART_ONE_TO_ONE, COPY_ONE_TO_ONE},
      {COPYPART_USE_VSS, COPY_USE_VSS},
      {COPYPART_FILES, COPY_FILES},
      {COPYPART_KEEP_ENCRYPTED, COPY_KEEP_ENCRYPTED},
      {COPYPART_DEDUP, COPY_DEDUP},
      {COPYPART_DEDUP_RESTORE, COPY_DEDUP_RESTORE},
  };
  static constexpr Bit kDiskBits[] = {
      {COPYDISK_NO_BOOT_FIXUPS, COPY_NO_BOOT_FIX}, {COPYDISK_VOLUME_IDENTITY, COPY_VOLUME_GUID},
      {COPYDISK_SOURCE_INDEX, COPY_SOURCE_INDEX},  {COPYDISK_TARGET_INDEX, COPY_TARGET_INDEX},
      {COPYDISK_PLAIN, COPY_WHOLE_VOLUME},
  };
  uint32_t flags = 0;
  for (const Bit& b : kEntryBits)
    if (entry & b.from) flags |= b.to;
  for (const Bit& b : kDiskBits)
    if (disk & b.from) flags |= b.to;
  // This can set COPY_FILES for an entry that did not ask for it; such a request goes out with an
  // empty file-mask list, as the caller joins masks only on the entry's own flag.
  if (options.sectorSizesDiffer) flags |= COPY_FILES;
  return flags;
}

}  // namespace

JRV_STATUS PartitionCopyRequestOf(const ACT_COPY_DISK_IOSTRUCT& disk,
                                  const COPY_PARTITION_INFO& entry,
                                  const PartitionCopyRequestOptions& options,
                                  std::vector<uint8_t>* out) {
  // The joins own their text until return, so it must be copied into the block before then. A list
  // id of 0 adds nothing.
  JoinedMasks excludes, writers, fileMasks;
  if (!excludes.Add(entry.excludeMasks) || !excludes.Add(disk.diskExcludeMasks) ||
      !excludes.Add(disk.furtherExcludeMasks) || !writers.Add(entry.excludeWriters) ||
      !writers.Add(disk.diskExcludeWriters))
    return JRV_E_NO_MEMORY;
  if ((entry.flags & COPYPART_FILES) && !fileMasks.Add(entry.fileMasks)) return JRV_E_NO_MEMORY;
  // A list holding just *.tmp counts 7 bytes: five characters, their zero and the closing empty
  // text. An empty list counts 0.
  const size_t lists = excludes.Bytes() + writers.Bytes() + fileMasks.Bytes();
  try {
    // The zero fill matters: fields not set below, such as the target handle, position and size,
    // are read as 0.
    out->assign(sizeof(_COPY_INFO) + lists + 1, 0);
  } catch (const std::bad_alloc&) {
    return JRV_E_NO_MEMORY;
  }
  // Points into the vector's own storage, so the vector must not grow from here on.
  auto* c = reinterpret_cast<_COPY_INFO*>(out->data());
  c->sourceHandle = entry.sourceHandle;
  std::memcpy(&c->sourceId, &entry.sourceId, sizeof c->sourceId);
  c->flags = CopyFlagsOf(disk.flags, entry.flags, options);
  c->hotMode = disk.HBOptions;
  c->tempLetter = static_cast<uint8_t>(disk.tempDrive);
  if (disk.flags & COPYDISK_SOURCE_INDEX) {
    std::memcpy(&c->sourceIndex, &disk.sourceIndex, sizeof c->sourceIndex);
    c->sourceIndexSignature = entry.sourceIndexSignature;
  }
  if (disk.flags & COPYDISK_TARGET_INDEX) {
    std::memcpy(&c->targetIndex, &disk.targetIndex, sizeof c->targetIndex);
    c->targetIndexSignature = entry.targetIndexSignature;
  }
  c->excludeMasksLength = static_cast<uint32_t>(excludes.Bytes());
  c->excludeWritersLength = static_cast<uint32_t>(writers.Bytes());
  c->fileMasksLength = static_cast<uint32_t>(fileMasks.Bytes());
  uint8_t* at = out->data() + sizeof(_COPY_INFO);
  // The order must match the header's layout, because a reader has only the three lengths to find
  // each list. An empty list may have null data, hence the check before memcpy.
  for (const JoinedMasks* list : {&excludes, &writers, &fileMasks}) {
    if (list->Bytes() != 0) std::memcpy(at, list->Data(), list->Bytes());
    at += list->Bytes();
  }
  return JRV_OK;
}
