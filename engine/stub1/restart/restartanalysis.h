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

class CRestartAnalysis {
 public:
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
