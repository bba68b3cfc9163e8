// SPDX-License-Identifier: GPL-2.0-or-later
// The dispatcher behind stubAct: every action is stored while writing is
// off (when it is physical), routed by code range, and its result written
// into the stored record so that apply skips what failed in simulation.
//
// The caller's block is untrusted: every code's minimum length is checked
// against the length the caller gave before any field is read, a null
// block is refused, and every handle in a block is resolved through the
// engine-wide handle table, so a stale or foreign one finds nothing.
#include <algorithm>
#include <iterator>

#include "engine/api/actcodes.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/records/storedaction.h"

namespace actdispatch {

namespace {

// The handler column of the action table, by row.
ActHandler g_handlers[kActCodeRows];

// The column as the handler table fills it. False when a row of the
// handler table names a code without a row of the action table, or a code
// another row named before.
bool FillColumn() {
  std::fill(std::begin(g_handlers), std::end(g_handlers), nullptr);
  bool sound = true;
  for (const HandlerRows* rows : HandlerTable()) {
    for (const HandlerRow& r : *rows) {
      const ActCodeRow* row = FindActCode(static_cast<uint32_t>(r.code));
      if (!row || !r.handler || g_handlers[IndexOf(*row)]) {
        sound = false;
        continue;
      }
      g_handlers[IndexOf(*row)] = r.handler;
    }
  }
  return sound;
}

// The column, filled from the handler table before its first use.
ActHandler* Column() {
  static const bool filled = (FillColumn(), true);
  (void)filled;
  return g_handlers;
}

}  // namespace

ActHandler InstallHandler(ActCode code, ActHandler handler) {
  const ActCodeRow* row = FindActCode(static_cast<uint32_t>(code));
  if (!row) return nullptr;
  ActHandler& slot = Column()[IndexOf(*row)];
  ActHandler old = slot;
  slot = handler;
  return old;
}

ActHandler InstallHandler(int32_t code, ActHandler handler) {
  if (code < 0) return nullptr;
  return InstallHandler(static_cast<ActCode>(code), handler);
}

ActHandler FindHandler(int32_t code) {
  const ActCodeRow* row = code >= 0 ? FindActCode(static_cast<uint32_t>(code)) : nullptr;
  return row ? Column()[IndexOf(*row)] : nullptr;
}

}  // namespace actdispatch

bool InstallManagerHandlers() {
  actdispatch::Column();
  return actdispatch::FillColumn();
}

bool CStubMan::IsActNeedReInitStub(uint32_t code) {
  const ActCodeRow* row = FindActCode(code);
  return row && row->reInit();
}

JRV_STATUS CStubMan::ActCodes(int32_t code, void* block, uint32_t length) {
  JRV_STATUS status = JRV_OK;
  _STUBACTION* stored = nullptr;
  if (!CBaseObj::IsWriteEnable() && code >= 0 && IsActPhysical(static_cast<uint32_t>(code))) {
    stored = StoreAction(code, block, length);
    if (!stored) status = m_lastError;
  }
  BrkClear();
  // Only physical actions are logged; the others may end this manager
  // (an apply or a closed step deletes it), so nothing touches it after.
  const bool logged = code >= 0 && IsActPhysical(static_cast<uint32_t>(code));
  if (status == JRV_OK) {
    if (logged)
      LogAction(code, stored ? stored->params : block, stored ? stored->length : length, 0, 0);
    status = Route(code, block, length, stored);
    if (logged) LogAction(code, nullptr, 0, status, 1);
  }
  if (stored) stored->result = static_cast<int32_t>(status);
  return status;
}

// Every code by the handler column of its row: the manager's own
// handlers sit there like the others. A code the table marks as an
// archive action goes to the archive dispatch, which applies the code's
// own rules to its block. A code of the table
// whose handler is not built yet answers "not implemented" (after its
// length rule, so that a host learns the difference between a wrong block
// and a missing feature), never a success it did not earn. Codes without
// a row do nothing in the disk and partition ranges and are unknown
// elsewhere.
JRV_STATUS CStubMan::Route(int32_t code, void* block, uint32_t length, _STUBACTION* stored) {
  const ActCodeRow* row = code >= 0 ? FindActCode(static_cast<uint32_t>(code)) : nullptr;
  if (row && row->archive()) return ActArc(code, block, length, stored);
  const ActRange range = RangeOf(code);
  if (range == ActRange::outside) return JRV_E_NOT_SUPPORTED;
  if (!row)
    return range == ActRange::disk || range == ActRange::partition ? JRV_OK : JRV_E_NOT_SUPPORTED;
  if (row->minLength != 0) {
    if (!block) return JRV_E_BAD_PARAMETER;
    if (length < row->minLength) return JRV_E_PARAM_TOO_SMALL;
  }
  if (actdispatch::ActHandler h = actdispatch::FindHandler(code))
    return h(this, block, length, stored);
  return JRV_E_NOT_IMPLEMENTED;
}
