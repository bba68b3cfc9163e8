// SPDX-License-Identifier: GPL-2.0-or-later
#include "obr/os/obri_Trace.h"

#include <cstdio>
#include <cstring>

namespace {

// Formats printf-style messages and passes them to OsWrap_OutputDebugString. All output ends in
// obri_DebugVPrintf, which pauses after a piece when the process-wide sleep time is above zero. A
// trace line is two such calls, so a piece of another thread may come between header and message.
constexpr size_t kPieceRoom = 1024;

}  // namespace

extern "C" {

int g__INT__SleepTimeInMs = 0;

void obri_DebugPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  obri_DebugVPrintf(format, args);
  va_end(args);
}

void obri_DebugWideStringPrint(const char* label, const char16_t* text) {
  // The pieces of one dump pause nowhere.
  const int savedSleep = g__INT__SleepTimeInMs;
  g__INT__SleepTimeInMs = 0;
  obri_DebugPrintf("%s ", label ? label : "");
  if (!text) {
    obri_DebugPrintf("NULL\n");
  } else {
    // Each unit is a piece of its own, so a log callback is called once per unit.
    for (const char16_t* p = text; *p; ++p) obri_DebugPrintf("%04X ", static_cast<unsigned>(*p));
    obri_DebugPrintf("%s", "");
  }
  g__INT__SleepTimeInMs = savedSleep;
}

void obri_SetSleep(int milliseconds) { g__INT__SleepTimeInMs = milliseconds; }

}  // extern "C"

void obri_DebugVPrintf(const char* format, va_list args) {
  char piece[kPieceRoom];
  std::memset(piece, 0, sizeof piece);
  // Writes at most 1023 characters and a terminator.
  std::vsnprintf(piece, sizeof piece, format, args);
  OsWrap_OutputDebugString(piece);
  const int pause = g__INT__SleepTimeInMs;
  // A negative time must not reach the cast, which would turn it into a very long pause.
  if (pause > 0) OsWrap_Sleep(static_cast<uint32_t>(pause));
}

void obri_TraceLine(const char* format, ...) {
  obri_DebugPrintf("ERROR(%u): ", OsWrap_CurrentThreadId());
  va_list args;
  va_start(args, format);
  obri_DebugVPrintf(format, args);
  va_end(args);
}

void obri_TraceLineAt(const char* file, int line, const char* function, const char* format, ...) {
  obri_DebugPrintf("ERROR(%u): %s:%d %s() ", OsWrap_CurrentThreadId(), file, line, function);
  va_list args;
  va_start(args, format);
  obri_DebugVPrintf(format, args);
  va_end(args);
}
