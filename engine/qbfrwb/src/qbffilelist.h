// SPDX-License-Identifier: GPL-2.0-or-later
// The volume files of one archive part: one record per distinct name, in
// the order the container library first opened them. The part owns the
// list; its volume file objects (ExtFile) add and refresh records, and a
// record outlives the object that made it, so that the part can still tell
// the file's name, size and times after the library closed it.
#pragma once
#include <cstdint>

#include "compat/omvl/services/omvl_fileio.h"
#include "compat/omvl/services/omvl_services.h"
#include "engine/qbfrwb/src/qbfpart.h"

namespace QBF {

struct FileList {
  QbfFileInfo info;   // first, so that the record starts as the part reports it
  char* name;         // owned: the name exactly as the library asked for it
  OMVL::IFile* file;  // not owned; null while the file is closed
  FileList* next;
  FileList* prev;
};

// The record of `name` (compared byte for byte); null when there is none.
FileList* FindVolumeFile(FileList* head, const char* name);
// Appends `record` at the list's tail.
void AppendVolumeFile(FileList** head, FileList* record);
// The record at `index` (0 the first); null past the last.
FileList* VolumeFileAt(FileList* head, uint32_t index);
// Frees every record with its name (open files are their objects' own).
void FreeVolumeFiles(OMVL::CMemoryManager* mm, FileList** head);

}  // namespace QBF
