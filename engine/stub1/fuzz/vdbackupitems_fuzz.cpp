// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target of the item walk of a full backup's request block into
// virtual containers: the block as a caller or a stored action hands it
// over, of any length and item count. Every item the walk accepts is read
// to its last byte, so a count that reaches past the block shows.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/stub1/vdarc/vdarcsupp_backupsel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A private copy of exactly the input's length: reads past it are
  // caught.
  std::vector<uint8_t> block(data, data + size);
  const _BACKUP_TO_VIRTUAL_DRIVES_ITEM* items = nullptr;
  uint32_t count = 0;
  if (VD_ArcSupp::VD_ArcSupp_GetBackupItems(block.data(), block.size(), &items, &count) != JRV_OK)
    return 0;
  uint64_t sum = 0;
  for (uint32_t i = 0; i < count; ++i) {
    _BACKUP_TO_VIRTUAL_DRIVES_ITEM item;
    std::memcpy(&item, &items[i], sizeof item);
    sum += item.flags + static_cast<uint64_t>(item.fileMaskListId);
  }
  volatile uint64_t sink = sum;
  (void)sink;
  // Without a manager the selection stops before it reads the block.
  VD_ArcSupp::VDPartSelectList list;
  VD_ArcSupp::VD_ArcSupp_CreateBackupPartSelectList(
      nullptr, reinterpret_cast<const _BACKUP_TO_VIRTUAL_DRIVES_INFO*>(block.data()), block.size(),
      &list, VD_Arc::VDVolumeMembers::FirstOnly, VD_ArcSupp::VDFileEntries::Keep);
  return 0;
}
