// SPDX-License-Identifier: GPL-2.0-or-later
// Restart analysis: whether the stored actions of the chain up to a step
// can run now or only after a restart, because an object they change
// cannot be locked for writing.
#pragma once
#include <cstdint>

#include "mirel/errorcodes.h"

class CBaseObj;
class IRestartHost;
struct _STUBACTION;
template <class T>
class PtrsList;

// One side of a lock check: the object (null for none), whether its part
// of the work is already done (then it is not asked), and the lock mode
// it is asked for.
struct LockCheckSide {
  CBaseObj* object = nullptr;
  bool done = false;
  uint32_t mode = 0;
};

class CRestartAnalysis {
 public:
  // Whether the source, and when it locks the target, cannot be locked
  // now: locked := 1 for the first that cannot (nothing is asked when
  // locked is already set). That object joins lockedObjects, when given,
  // unless one with the same identifier is there already.
  static void CheckObjectsLocked(const LockCheckSide& source, const LockCheckSide& target,
                                 int& locked, PtrsList<CBaseObj>* lockedObjects);

  explicit CRestartAnalysis(IRestartHost& step) : m_step(step) {}

  // Every step from the root up to this one, each action looked at in the
  // model of the manager that would carry it out (its step's parent).
  // lockedObjects, when given, collects the objects that would not lock
  // (no two with the same identifier). JRV_E_RESTART_NEEDED when any does.
  JRV_STATUS IsRestartNeeded(PtrsList<CBaseObj>* lockedObjects);
  // One stored action carried out by this step's manager: 1 when an object
  // it changes would not lock (the action log gets the refusal), else 0.
  int IsRestartNeededAct(_STUBACTION* stored, PtrsList<CBaseObj>* lockedObjects);

 private:
  static bool IsNeededUpTo(IRestartHost& step, PtrsList<CBaseObj>* lockedObjects);
  static int IsNeededFor(IRestartHost& manager, _STUBACTION* stored,
                         PtrsList<CBaseObj>* lockedObjects);

  IRestartHost& m_step;
};
