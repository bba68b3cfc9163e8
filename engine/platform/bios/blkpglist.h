// SPDX-License-Identifier: GPL-2.0-or-later
// The kernel partition list of the earlier Linux platform: the operation
// manager builds it from the model, the platform layer keeps a copy of the
// last one it was given (book-keeping only here).
#pragma once
#include <cstdint>

struct _blkpg_list {
  uint32_t disk;    // table index of the disk
  uint64_t start;   // bytes
  uint64_t length;  // bytes
  uint32_t partno;  // partition number (a byte)
  _blkpg_list* next;
};

// The saved copy, in reverse order of the list it was made from.
extern _blkpg_list* pOldList;

void rewrite_blkpg_list(_blkpg_list* pNewList);
void destroy_blkpg_old_list();
_blkpg_list* get_next_blkpg_element(_blkpg_list* head, uint32_t disk, uint32_t part_number);
int BlkPGRepartHD(uint32_t DriveN, _blkpg_list* old_list, _blkpg_list* new_list);
void RepartAllDrives(_blkpg_list* pNewList);
