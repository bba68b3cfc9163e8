// SPDX-License-Identifier: GPL-2.0-or-later
// The platform layer's trace into the disk-layer log, indented by two
// blanks per nesting level.
#pragma once

extern int g_traceScope;

void _BIOTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Raises the trace level for the lifetime of the object.
class BioTraceLevel {
 public:
  BioTraceLevel() { ++g_traceScope; }
  ~BioTraceLevel() { --g_traceScope; }
  BioTraceLevel(const BioTraceLevel&) = delete;
  BioTraceLevel& operator=(const BioTraceLevel&) = delete;
};
