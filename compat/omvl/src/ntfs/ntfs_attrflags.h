// SPDX-License-Identifier: GPL-2.0-or-later
// A file's attribute bits as an inode holds them. libntfs-3g keeps them in
// an enum (FILE_ATTR_FLAGS) whose values stop below bit 24, while a disk
// may hold any 32 bits there (bits 30 and 31 are used by other systems):
// loading such a value as the enum is undefined, so the bits are only
// ever moved as an integer.
#pragma once
#include <cstdint>
#include <cstring>

#include "compat/omvl/src/ntfs/ntfs_lib.h"

namespace omvl {

static_assert(sizeof(ntfs_inode::flags) == sizeof(uint32_t), "file attributes are 32 bits");

inline uint32_t NtfsFileAttributes(const ntfs_inode* ni) {
  uint32_t raw;
  std::memcpy(&raw, &ni->flags, sizeof raw);
  return le32_to_cpu(raw);
}

inline void NtfsSetFileAttributes(ntfs_inode* ni, uint32_t attributes) {
  const uint32_t raw = cpu_to_le32(attributes);
  std::memcpy(&ni->flags, &raw, sizeof raw);
}

}  // namespace omvl
