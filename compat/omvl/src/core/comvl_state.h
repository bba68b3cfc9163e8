// SPDX-License-Identifier: GPL-2.0-or-later
// The records behind COMVL's open-file and find handles. Both are plain
// (standard-layout) records linked into the volume's two lists, so the
// volume can check a handle it is given and close what is left at unmount.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "compat/omvl/omvl_volume.h"
#include "compat/omvl/src/core/mountedfs.h"

namespace omvl {

// The engine reads the file object from the record's first member.
struct OpenHandle {
  OMVL::FileHandleRecord record;
  OMVL::list_head link;
  uint64_t position;
  FsObject* object;
};

struct FindState {
  std::vector<DirEntry> entries;
  size_t next = 0;
  uint32_t type = 0;
  std::string mask;  // UTF-8
  bool utf8Names = false;
};

struct FindHandle {
  OMVL::list_head link;
  FindState* state;
};

inline MountedFs* Mounted(OMVL::CFileSystem* fs) { return static_cast<MountedFs*>(fs); }

OpenHandle* FindOpenHandle(OMVL::list_head* files, void* handle);
// The file object of the open handle whose internal handle (the record's
// file member) is `internal`, or null.
FsObject* FileOfInternalHandle(OMVL::list_head* files, const void* internal);
FindHandle* FindFindHandle(OMVL::list_head* finds, void* handle);
// Wildcard match of a UTF-8 name against a mask ('*', '?', letter case
// ignored), through the host's strings service when there is one.
bool MaskMatches(OMVL::CStrings* strings, uint32_t type, const std::string& name,
                 const std::string& mask);

}  // namespace omvl
