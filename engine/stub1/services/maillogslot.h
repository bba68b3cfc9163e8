// SPDX-License-Identifier: GPL-2.0-or-later
// The process-wide mail logger slot a host may read through its action.
// This build makes no mail logger, so the slot stays empty unless one is
// put in place; the manager frees what stands at the end of a session.
#pragma once
#include "engine/stub1/services/processslot.h"

namespace Logger {
class CMailLogger;
}

using MailLogSlot = ProcessSlot<Logger::CMailLogger>;
