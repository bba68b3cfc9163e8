// SPDX-License-Identifier: GPL-2.0-or-later
// The volume-to-disk maps that the dynamic-volume readers answer are
// singly linked lists of records from the caller's memory manager, built
// by pushing at the head while a translation walks the volume; these put
// them in walk order or give them back.
#pragma once
#include "compat/omvl/services/omvl_services.h"

namespace FDISK {

template <class Entry>
void FreeMapList(Entry* list, OMVL::CMemoryManager* mm) {
  while (list) {
    Entry* next = list->Next;
    mm->Free(list);
    list = next;
  }
}

template <class Entry>
Entry* ReverseMapList(Entry* list) {
  Entry* reversed = nullptr;
  while (list) {
    Entry* next = list->Next;
    list->Next = reversed;
    reversed = list;
    list = next;
  }
  return reversed;
}

}  // namespace FDISK
