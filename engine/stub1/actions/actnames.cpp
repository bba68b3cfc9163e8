// SPDX-License-Identifier: GPL-2.0-or-later
// The names the action log gives actions. The engine names the actions
// that change disks itself, untranslated (the action table's log names);
// for every other code the message library's comment on the code stands
// in.
#include "engine/stub1/actions/actnames.h"

#include "engine/api/actcodes.h"
#include "mirel/mirel.h"

const char* getActLogName(uint32_t code) {
  if (const ActCodeRow* row = FindActCode(code); row && row->logName) return row->logName;
  return getActCodeComment(code);
}
