// SPDX-License-Identifier: GPL-2.0-or-later
// The application's diagnostics: one line on standard error, after the
// program's name, for every part of the application.
#pragma once

namespace vxapp {

void AppLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vxapp
