// SPDX-License-Identifier: GPL-2.0-or-later
// The mail log's view of the archives the engine holds open: the opener it
// is given when the engine starts (Logger::SetMailArchiveOpener).
#pragma once
#include <cstdint>

namespace Logger {
class MailArchive;
}

// The archive an object handle names, as the mail log reads it; null for a
// handle that names no archive. An archive named only by its reference
// record is not opened here: the archives held open are found by handle.
// The view stays valid until the next call.
Logger::MailArchive* OpenMailArchive(uint64_t handle, const void* reference,
                                     uint32_t referenceLength);
