// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/base/omvllogfile.h"

#include "engine/base/globallogs.h"
#include "engine/base/logfile.h"

void COmvlLogFile::AddError(_GUID, uint32_t code, const char* file, int32_t line, const char*,
                            const void*, uint32_t) {
  AddMessage("%s 0x%08x, file: %s, line %d", m_prefix ? m_prefix : "", code, file ? file : "",
             static_cast<int>(line));
}

void COmvlLogFile::AddMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  AddVMessage(format, args);
  va_end(args);
}

void COmvlLogFile::AddVMessage(const char* format, va_list args) {
  if (!g_mwLog) return;
  g_mwLog->Print(format, args);
  g_mwLog->Print("\n");
}
