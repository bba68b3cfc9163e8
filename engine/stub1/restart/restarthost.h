// SPDX-License-Identifier: GPL-2.0-or-later
// The operation manager as the restart operations use it: one manager of
// the chain of steps (the root, or a step made from the manager before it)
// with its stored actions, the front door of the actions, and what only
// the manager knows or does for the whole engine (whether the host answers
// questions, the fix-ups after the operations, building the managers anew). The operation manager
// implements it; the restart operations know nothing else of it.
#pragma once
#include <cstdint>

#include "mirel/errorcodes.h"

class CBaseObj;
class CComputer;
class CDisk;
class CPartition;
struct ObjID_tag;
struct _STUBACTION;
template <class T>
class PtrsList;
namespace polder {
struct imgref_;
}
namespace FDISK {
class IFDiskManager;
}

class IRestartHost {
 public:
  // The chain of steps: the manager this step was made from (null for the
  // root), and the step made from this one (null for the last).
  virtual IRestartHost* ParentStep() = 0;
  virtual IRestartHost* NextStep() = 0;
  // The actions stored in this step, in order; null when there are none.
  virtual _STUBACTION* GetActionList() const = 0;
  // The last action of this step is left out of a replay: the first
  // action of the next step supersedes it.
  virtual bool IsSupersededByNextStep(_STUBACTION* last) = 0;

  // This manager's model: its computer (null with the last error set when
  // there is none), the object an identifier names in it, and the step
  // whose model holds a disk.
  virtual CComputer* GetComputer() = 0;
  virtual CBaseObj* GetObjByID(const ObjID_tag* id, int acceptFlag, PtrsList<CDisk>* exclude) = 0;
  virtual IRestartHost* StepOf(CDisk* disk) = 0;
  // The objects a stored action works on, found in this manager's model:
  // 0 (nothing written) without a source or target pointer, else 1 with
  // those outputs written that the code has. listFlag and list may be null.
  virtual int GetActionObjects(_STUBACTION* stored, CBaseObj** source, CBaseObj** target,
                               int* listFlag, PtrsList<CBaseObj>* list, int value) = 0;
  // The partition-table library's manager this model was read from (null
  // when there were no disks to read); the box restart works over its tree.
  virtual FDISK::IFDiskManager* GetFDiskManager() const = 0;
  // A step that is not forced to act physically; the switch that forces it.
  virtual bool IsVirtual() const = 0;
  virtual int IsForcePhysical() const = 0;
  virtual void SetForcePhysical(int on) = 0;

  // One numbered action through the front door, as a caller would give it.
  virtual JRV_STATUS ActCodes(int32_t code, void* block, uint32_t length) = 0;
  // A break in the middle of the action loses no data.
  virtual bool IsActSupportSafeBreak(int32_t code, const void* block, uint32_t length) = 0;
  // An entry of the action log (after 0: the before-entry with the block).
  virtual JRV_STATUS LogAction(int32_t code, const void* block, uint32_t length, uint32_t result,
                               int after) = 0;
  // The action log and the engine's logs onto the disk.
  virtual JRV_STATUS FlushLogs() = 0;

  // The host has said how to answer the engine's questions: it gave a
  // question callback, or the default answers are switched on.
  virtual bool HasHostAnswers() = 0;
  // The fix-ups that follow a run of operations (boot.ini files and the
  // notices they leave for the host).
  virtual void RunPostOperationFixUps() = 0;
  // The managers and their model built anew over the same disk layer; this
  // manager is gone afterwards, so nothing of it is used after the call.
  virtual void RebuildEngine() = 0;

  // The restore onto the archive's own volume carried on after a restart:
  // the archive opened through the recorded hidden-area reference (with
  // `password`, or none) and `part` restored from it.
  virtual JRV_STATUS RestoreToItselfAfterRestart(CPartition* part, const polder::imgref_* ref,
                                                 const char* password) = 0;

 protected:
  // Never deleted through this interface.
  ~IRestartHost() = default;
};
