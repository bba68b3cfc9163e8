// SPDX-License-Identifier: GPL-2.0-or-later
// The collector's diagnostics: everything goes to standard error, a
// failure as the system's error report ("word: text of the error").
#pragma once

namespace vxlogs {

// "what: <text of the error number>" on standard error.
void Report(const char* what, int error);

}  // namespace vxlogs
