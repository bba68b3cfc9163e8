// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/qbfrwb/src/qbffilelist.h"

#include "engine/qbfrwb/src/qbfstrings.h"

namespace QBF {

// Keeps the part's volume-file records in a doubly linked list that is entered at its head and
// walked forward for lookup, indexing and appending.
FileList* FindVolumeFile(FileList* head, const char* name) {
  for (FileList* r = head; r; r = r->next)
    if (safe_strcmp(r->name, name)) return r;
  return nullptr;
}

void AppendVolumeFile(FileList** head, FileList* record) {
  record->next = nullptr;
  record->prev = nullptr;
  if (!*head) {
    *head = record;
    return;
  }
  FileList* tail = *head;
  while (tail->next) tail = tail->next;
  tail->next = record;
  record->prev = tail;
}

FileList* VolumeFileAt(FileList* head, uint32_t index) {
  FileList* r = head;
  for (uint32_t i = 0; r && i < index; ++i) r = r->next;
  return r;
}

// The head is cleared first, so an object that closes its file later finds an empty list instead
// of freed records.
void FreeVolumeFiles(OMVL::CMemoryManager* mm, FileList** head) {
  FileList* r = *head;
  *head = nullptr;
  while (r) {
    FileList* next = r->next;
    if (r->name) mm->Free(r->name);
    mm->Free(r);
    r = next;
  }
}

}  // namespace QBF
