// SPDX-License-Identifier: GPL-2.0-or-later
// Action 296: which steps and actions go into the script, in which order.
//
// A script that left out one of the recorded operations would still run
// the ones after it, on a layout they were not planned for: when any
// selected action has no statement writer yet, no script is written and
// the request answers "not implemented".
#include "engine/api/actblocks_script.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/records/storedaction.h"
#include "engine/stub1/scripts/genscript.h"

namespace {

bool Selected(const _STUBACTION* a) {
  return a->result == 0 && CStubMan::IsActPhysical(static_cast<uint32_t>(a->code));
}

template <class Visit>
void ForEachSelected(CStubMan* first, Visit visit) {
  for (CStubMan* step = first; step;) {
    for (_STUBACTION* a = step->GetActionList(); a; a = a->next)
      if (Selected(a) && !visit(a)) return;
    CStubMan* next = nullptr;
    step = step->GetNextMan(&next) == JRV_OK ? next : nullptr;
  }
}

int32_t NextCode(const _STUBACTION* a) { return a->next ? a->next->code : 0; }

}  // namespace

// The connection block that selection by identifier asks for lists the
// virtual drives the recorded actions touch; which objects a recorded
// action touches is not known to the manager yet, so the block is not
// written (its statement is, when an action connects drives itself).
JRV_STATUS CStubMan::GenerateScript(void* block, uint32_t length) {
  if (!block) return JRV_E_BAD_PARAMETER;
  const auto* request = static_cast<const _STUB1_GENERATE_SCRIPT*>(block);
  CGenScript script(this, request, length);
  CStubMan* first = script.IsGenerateFromLastStub() ? this : GetFirstMan();

  bool writable = true;
  ForEachSelected(first, [&](const _STUBACTION* a) {
    writable = CGenScript::HasWriter(a->code);
    return writable;
  });
  if (!writable) return JRV_E_NOT_IMPLEMENTED;

  JRV_STATUS rc = script.Open();
  if (rc == JRV_OK) rc = script.PutHeader();
  if (rc == JRV_OK)
    ForEachSelected(first, [&](const _STUBACTION* a) {
      rc = script.PutInScript(a->code, a->params, a->length, NextCode(a), 0, 0);
      return rc == JRV_OK;
    });
  if (rc == JRV_OK) rc = script.PutConclusion();
  const JRV_STATUS closed = script.Close(rc == JRV_OK);
  return rc != JRV_OK ? rc : closed;
}
