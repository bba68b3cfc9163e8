// SPDX-License-Identifier: GPL-2.0-or-later
// The process-wide mail logger slot a host may read through its action.
// This build makes no mail logger, so the slot stays empty unless one is
// put in place; the manager frees what stands at the end of a session.
#pragma once

namespace Logger {
class CMailLogger;
}

namespace MailLogSlot {

// The logger standing now, or null.
Logger::CMailLogger* Current();
// Puts a logger in place (null clears the slot) and hands back the one it
// replaces, for its owner to free.
Logger::CMailLogger* Replace(Logger::CMailLogger* logger);

}  // namespace MailLogSlot
