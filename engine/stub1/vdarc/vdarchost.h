// SPDX-License-Identifier: GPL-2.0-or-later
// The operation manager as the backups kept in virtual disk containers use
// it: the partitions of its model that an identifier, a file record or a
// host path names. The operation manager implements it; the archive code
// knows nothing else of it.
#pragma once
#include <cstdint>

#include "mirel/errorcodes.h"

class CBaseObj;
class CDisk;
class CPartition;
class CStubMan;
struct ObjID_tag;
struct _STUB_FILE_INFO;
struct _VIRTUAL_DRIVE_LOCATOR;
template <class T>
class PtrsList;

class IVDArcHost {
 public:
  // The object of the manager's model that an identifier names, or null.
  virtual CBaseObj* GetObjByID(const ObjID_tag* id, int acceptFlag, PtrsList<CDisk>* exclude) = 0;
  // The partition of a volume-path record, null for a host path; error
  // gets the reason when the record names no partition.
  virtual CPartition* SFI_GetOmvlPart(_STUB_FILE_INFO* info, uint32_t* error) = 0;
  // The partition whose mount path holds the host path; with rewrite set
  // the path becomes the path inside that volume.
  virtual CPartition* GetPartByPath(char* path, int rewrite) = 0;
  // Switches a file record to the form its partition's state needs (a host
  // path while the host mounts it, a volume path otherwise); 1 when it did.
  virtual int SFI_CheckPath(_STUB_FILE_INFO* info) = 0;
  // The manager itself, which the index files and the list of open
  // archives are opened with.
  virtual CStubMan* ArcManager() = 0;
  // Whether the drive a locator names is connected as a disk.
  virtual bool IsDriveConnected(const _VIRTUAL_DRIVE_LOCATOR* locator) = 0;

 protected:
  // Never deleted through this interface.
  ~IVDArcHost() = default;
};
