// SPDX-License-Identifier: GPL-2.0-or-later
// CActionContext: what an action handler may use of the manager that runs
// it. A handler is given the caller's block and this context, never the
// manager itself: the model the manager works on, its objects by handle
// and identifier, and the few services of the manager a handler needs.
// The operation manager (CStubMan) implements it.
#pragma once
#include <cstdint>

#include "mirel/errorcodes.h"

class CBaseObj;
class CComputer;
class CDisk;
class CPartition;
struct ObjID_tag;
struct _STUBACTION;
enum class ActCode : uint32_t;
template <class T>
class PtrsList;

class CActionContext {
 public:
  CActionContext() = default;
  CActionContext(const CActionContext&) = delete;
  CActionContext& operator=(const CActionContext&) = delete;

  // The model: the computer, null with the last error set when there is
  // none or it is not valid.
  virtual CComputer* GetComputer() = 0;
  // The object of this model that an identifier names, or null; the
  // outcome is left in the last error.
  virtual CBaseObj* GetObjByID(const ObjID_tag* id, int acceptFlag, PtrsList<CDisk>* exclude) = 0;
  virtual JRV_STATUS GetLastError() = 0;
  // A step that simulates its actions (not forced to act physically).
  virtual bool IsVirtual() const = 0;

  // Partitions of the model found by what they are to the host: the
  // running system's, the hidden backup partition, the one with a drive
  // letter ('C' to 'Z', any case); null when none is.
  virtual CPartition* GetSysPart() = 0;
  virtual CPartition* GetBkPart() = 0;
  virtual CPartition* GetPartByLetter(uint16_t letter) = 0;
  // The archive database pointed at its place and loaded (reload: flushed
  // and loaded again).
  virtual JRV_STATUS InitArchiveDirectory(bool reload) = 0;
  // The action run on a throw-away step of this manager, with writing,
  // the action log and the host's questions off; the step is closed
  // again, so the model, the disks and the log are left as they were.
  virtual JRV_STATUS DryRun(ActCode code, void* block, uint32_t length) = 0;

  // Objects named in a block (actioncontext.cpp): the handle at handleAt,
  // the identifier behind it. checked: a handle of 0 or one that names no
  // live object of this model is looked up by the identifier; plain: only
  // a handle of 0 is. Null with *error set when nothing fits.
  CPartition* PartitionIn(const void* block, uint32_t handleAt, bool checked, JRV_STATUS* error);
  CDisk* DiskIn(const void* block, uint32_t handleAt, bool checked, JRV_STATUS* error);
  // The common start of a handler that changes one partition (disk): the
  // block refused when null or shorter than minLength, the stored copy's
  // handles turned into identifiers, the object resolved (partitions in
  // the checked form, disks in the plain one). Null with *error set.
  CPartition* ChangedPartitionIn(void* block, uint32_t length, uint32_t minLength,
                                 uint32_t handleAt, _STUBACTION* stored, JRV_STATUS* error);
  CDisk* ChangedDiskIn(void* block, uint32_t length, uint32_t minLength, _STUBACTION* stored,
                       JRV_STATUS* error);
  // The live object of this model behind a handle, or null.
  CPartition* OwnPartition(uint64_t handle);
  CDisk* OwnDisk(uint64_t handle);

 protected:
  ~CActionContext() = default;
};
