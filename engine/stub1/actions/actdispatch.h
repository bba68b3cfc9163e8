// SPDX-License-Identifier: GPL-2.0-or-later
// The handler column of the action table (engine/api/actcodes.h): what
// the table says of a code is read there; the handler of each code comes
// from the handler table (engine/stub1/manager/handlertable.cpp), built at
// compile time from the rows each file of handlers keeps beside them, and
// the dispatcher runs a code through this column only.
#pragma once
#include <cstdint>
#include <span>

#include "engine/api/actcodes.h"
#include "mirel/errorcodes.h"

class CActionContext;
struct _STUBACTION;

namespace actdispatch {

// Each file of handlers lists them in rows of the handler table, one line
// each (see stubact_wipe.cpp); the dispatcher applies the code's length rule of the table first
// (where it has one), so such a handler is never given a null or short
// block. A handler that takes a stored record turns its handles into
// identifiers (PrepareStubActForCommit) before it looks at any object. It
// reaches the manager that runs it only through its context
// (actioncontext.h).
using ActHandler = JRV_STATUS (*)(CActionContext* man, void* block, uint32_t length,
                                  _STUBACTION* stored);
// One row of the handler table: a code and the function that serves it.
struct HandlerRow {
  ActCode code;
  ActHandler handler;
};
// The rows of one file of handlers, kept beside its handlers.
using HandlerRows = std::span<const HandlerRow>;
// The handler table: every file's rows (engine/stub1/manager/handlertable.cpp).
std::span<const HandlerRows* const> HandlerTable();

// Puts a handler into the column in place of the table's (a test's stand-in).
// Returns the handler it replaced (null when none). A code without a row in
// the table gets no handler: the row comes first.
ActHandler InstallHandler(ActCode code, ActHandler handler);
ActHandler InstallHandler(int32_t code, ActHandler handler);
ActHandler FindHandler(int32_t code);

// Every handler's first check, also where the dispatcher's length rule is
// not enough (a handler called from elsewhere, a rule shorter than the
// record the handler reads): a null block is a bad parameter, a short one
// too small. JRV_OK when the block may be read.
inline JRV_STATUS BlockRefusal(const void* block, uint32_t length, uint32_t minLength) {
  if (!block) return JRV_E_BAD_PARAMETER;
  return length < minLength ? JRV_E_PARAM_TOO_SMALL : JRV_OK;
}

}  // namespace actdispatch
