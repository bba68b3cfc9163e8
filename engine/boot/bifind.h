// SPDX-License-Identifier: GPL-2.0-or-later
// The volume file finder: whether a file exists and what it is, and which
// entries a folder holds, inside a volume that the file-system bridge
// mounts over an RW block or, for a null volume, in the host's own file
// system. Every answer is a bool and one tbi_FindData record; nothing is
// logged and no error code is kept.
#pragma once
#include <cstdint>

struct _NetCredentials;
namespace OMVL {
class CRWBlock;
}

// One file or folder found. Callers clear the record before the first
// call; a call that answers false leaves it as it was.
struct tbi_FindData {
  uint32_t isDirectory : 1;
  uint32_t isHidden : 1;  // volumes only
  uint64_t size;
  // On a volume the bridge's times; on the host seconds since 1970
  // (status change, access, modification).
  uint64_t creationTime;
  uint64_t lastAccessTime;
  uint64_t lastWriteTime;
  char name[1024];  // UTF-8, NUL-terminated
};

// Paths and folder patterns are built in buffers of this many bytes,
// the terminating NUL included; longer ones are refused.
inline constexpr uint32_t kBiPathBytes = 1024;

// volume: the RW block of a volume (from CPartitionBase::GetVolumeRWBlock)
// or null for the host. Paths use "/" on both; on a volume they start at
// its root, with or without a leading "/". The credentials are accepted
// for callers that hold them and not used.
bool BI_FindFile(void* volume, const char* path, tbi_FindData& data,
                 const _NetCredentials* credentials);
// One more entry of the folder into data; false when the listing is over
// or could not start. The cursor starts null; a null directory lists the
// root of a volume (and nothing on the host). "." and ".." come as the
// source delivers them.
bool BI_EnumFiles(void* volume, void** cursor, tbi_FindData& data, const char* directory,
                  const _NetCredentials* credentials);
// Ends a listing, also one whose first call failed; a null cursor does
// nothing.
void BI_CloseEnumFiles(void* volume, void* cursor);
