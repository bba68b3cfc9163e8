// SPDX-License-Identifier: GPL-2.0-or-later
// The operation manager as the copy operations use it: the objects of its
// model that a request names (by handle or identifier), and where a file
// record or a host path points. The operation manager implements it; the
// copy operations know nothing else of it.
#pragma once
#include <cstdint>

#include "mirel/errorcodes.h"

class CBaseObj;
class CDisk;
class CPartition;
struct ObjID_tag;
struct _STUB_FILE_INFO;
template <class T>
class PtrsList;

class ICopyHost {
 public:
  // The object of the manager's model that an identifier names, or null;
  // the outcome of the look-up is the last error.
  virtual CBaseObj* GetObjByID(const ObjID_tag* id, int acceptFlag, PtrsList<CDisk>* exclude) = 0;
  virtual JRV_STATUS GetLastError() = 0;
  // The disk a block names at handleAt: a live disk of the manager's model
  // by handle, else (checked, or a handle of 0) by the identifier behind
  // it. Null with *error set when nothing fits.
  virtual CDisk* DiskIn(const void* block, uint32_t handleAt, bool checked, JRV_STATUS* error) = 0;

  // The partition of a volume-path record, null for a host path; error
  // gets the reason when the record names no partition.
  virtual CPartition* SFI_GetOmvlPart(_STUB_FILE_INFO* info, uint32_t* error) = 0;
  // Switches the record to the form the partition's state needs (a host
  // path while the host mounts it, a volume path otherwise); 1 when it did.
  virtual int SFI_CheckPath(_STUB_FILE_INFO* info) = 0;
  // The partition whose mount path holds the host path; with rewrite set
  // the path becomes the path inside that volume.
  virtual CPartition* GetPartByPath(char* path, int rewrite) = 0;

 protected:
  // Never deleted through this interface.
  ~ICopyHost() = default;
};
