// SPDX-License-Identifier: GPL-2.0-or-later
// The partition operations' lines in the engine's global log. Logging
// never changes a result: without a log nothing happens.
#pragma once
#include <cstdarg>

#include "engine/base/globallogs.h"
#include "engine/base/logfile.h"

inline void PartLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void PartLog(const char* format, ...) {
  if (!g_globalLog) return;
  va_list args;
  va_start(args, format);
  g_globalLog->Print(format, args);
  va_end(args);
}
