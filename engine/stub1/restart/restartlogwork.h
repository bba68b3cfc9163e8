// SPDX-License-Identifier: GPL-2.0-or-later
// The restart log "restart.log": what a commit that stops for a restart
// leaves for the next start, and its replay on the root manager when the
// engine starts in restart-log mode.
#pragma once

#include "mirel/errorcodes.h"

class IRestartHost;

class CRestartLogWork {
 public:
  // manager: the first step whose actions go into the log (the root when
  // forming after a commit), or the root manager that replays it.
  explicit CRestartLogWork(IRestartHost& manager) : m_manager(manager) {}

  // The log written anew: the custom lists, then every physical stored
  // action that succeeded in this step and the steps after it, except one
  // that the next step's first action supersedes. With a recovery block
  // (the recovery environment's 5,824 bytes) the log becomes the
  // environment's restore followed by the physical actions it held. The
  // first error of a read or write, reported and answered.
  JRV_STATUS Form(void* recoveryBlock);
  // The log's replay: the custom lists and the archive database path
  // first, then the physical actions; the file goes before the replay, so
  // that a failing replay is not repeated at every start.
  JRV_STATUS Replay();

 private:
  JRV_STATUS FormRecovery(const void* recoveryBlock);

  IRestartHost& m_manager;
};
