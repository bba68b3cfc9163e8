// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/bios/blkpglist.h"

#include <new>

#include "engine/platform/disks/biotrace.h"
#include "engine/platform/disks/disktable.h"

// Keeps a private copy of the last partition list and walks lists in order of partition number. A
// rewrite frees the previous copy first and then clones node by node, so the caller still owns the
// list it passed, which must not be pOldList itself. The repartitioning calls only trace.
_blkpg_list* pOldList = nullptr;

namespace {

void FreeList(_blkpg_list* head) {
  while (head) {
    // Read before the delete, since the node is gone afterwards.
    _blkpg_list* next = head->next;
    delete head;
    head = next;
  }
}

// Partition numbers start at 1, so the walk starts after 0.
void TraceDiskElements(uint32_t disk, _blkpg_list* list) {
  uint32_t after = 0;
  while (_blkpg_list* e = get_next_blkpg_element(list, disk, after)) {
    _BIOTrace("NOTIMPL RepartHD SysDrv: 0x%X\n", e->partno);
    _BIOTrace("NOTIMPL RepartHD start_bytes: 0x%llX\n", static_cast<unsigned long long>(e->start));
    _BIOTrace("NOTIMPL RepartHD length_bytes: 0x%llX\n",
              static_cast<unsigned long long>(e->length));
    // The next search takes only higher numbers, which ends the loop; a number repeated on the
    // same disk is traced once.
    after = e->partno;
  }
}

}  // namespace

void destroy_blkpg_old_list() {
  _BIOTrace("destroy_blkpg_old_list\n");
  FreeList(pOldList);
  pOldList = nullptr;
}

void rewrite_blkpg_list(_blkpg_list* pNewList) {
  _BIOTrace("rewrite_blkpg_list pNewList: %p\n", static_cast<void*>(pNewList));
  destroy_blkpg_old_list();
  for (_blkpg_list* p = pNewList; p; p = p->next) {
    auto* copy = new (std::nothrow) _blkpg_list(*p);
    // A partial copy is dropped whole, so pOldList is either complete or null.
    if (!copy) {
      destroy_blkpg_old_list();
      return;
    }
    // Replaces the link copied from the caller's node, which would otherwise tie the two lists
    // together.
    copy->next = pOldList;
    pOldList = copy;
  }
}

// The list need not be sorted: for partitions 5, 1, 3 and part_number 1, 5 is picked first and
// then replaced by 3. Null means no higher number on that disk.
_blkpg_list* get_next_blkpg_element(_blkpg_list* head, uint32_t disk, uint32_t part_number) {
  _BIOTrace("get_next_blkpg_element head:%p\tdisk: 0x%X part_number: 0x%X\n",
            static_cast<void*>(head), disk, part_number);
  _blkpg_list* best = nullptr;
  for (_blkpg_list* p = head; p; p = p->next) {
    if (p->disk != disk || p->partno <= part_number) continue;
    if (!best || p->partno < best->partno) best = p;
  }
  return best;
}

int BlkPGRepartHD(uint32_t DriveN, _blkpg_list* old_list, _blkpg_list* new_list) {
  _BIOTrace("NOTIMPL BlkPGRepartHD DriveN: 0x%X, old_list: %p, new_list: %p\n", DriveN,
            static_cast<void*>(old_list), static_cast<void*>(new_list));
  // List nodes hold table indexes, so the drive code is made relative to BaseDrv.
  const uint32_t disk = DriveN - BaseDrv;
  TraceDiskElements(disk, old_list);
  TraceDiskElements(disk, new_list);
  return 0;
}

void RepartAllDrives(_blkpg_list* pNewList) {
  _BIOTrace("RepartAllDrives pNewList:%p\n", static_cast<void*>(pNewList));
}
