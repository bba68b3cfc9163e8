// SPDX-License-Identifier: GPL-2.0-or-later
// Tracing of libobr. Every call of obri_DebugPrintf is one piece of output:
// it goes to standard output and, when set, to the log callback, which sees
// each piece separately. A failure is one line of two pieces, a header and
// a message:
//   "ERROR(<thread>): "                          (obri_TraceLine)
//   "ERROR(<thread>): <file>:<line> <function>() " (obri_TraceLineAt)
// Each piece is formatted into 1024 bytes on the caller's stack and cut
// there when longer.
#pragma once
#include <cstdarg>
#include <cstdint>

#include "obr/os/OsWrap.h"

#define OBR_PRINTF(f, a) __attribute__((format(printf, f, a)))

extern "C" {

// Milliseconds to pause after each piece; 0 (the default) for none.
OBR_EXPORT extern int g__INT__SleepTimeInMs;

OBR_EXPORT void obri_DebugPrintf(const char* format, ...) OBR_PRINTF(1, 2);
OBR_EXPORT void obri_DebugWideStringPrint(const char* label, const char16_t* text);
OBR_EXPORT void obri_SetSleep(int milliseconds);

}  // extern "C"

void obri_DebugVPrintf(const char* format, va_list args);

// One failure line with the thread header.
void obri_TraceLine(const char* format, ...) OBR_PRINTF(1, 2);

// One failure line with the source position header.
void obri_TraceLineAt(const char* file, int line, const char* function, const char* format, ...)
    OBR_PRINTF(4, 5);

// A scope marker of traced functions: it produces no output and changes
// nothing.
class OBR_EXPORT ObrStTracer {
 public:
  explicit ObrStTracer(const char*) {}
  ~ObrStTracer() {}
};

// Arguments for the "status %ld ( 0x%X )" tail of a message.
#define OBR_STATUS_ARGS(s) static_cast<long>(s), static_cast<unsigned>(s)
// Arguments for the "error code %d(0x%04X)" tail of a message.
#define OBR_CODE_ARGS(s) static_cast<int>(s), static_cast<unsigned>(s)
