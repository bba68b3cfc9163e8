// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/base/progressteletype.h"

#include <cstdarg>

#include "engine/base/operstatistic.h"
#include "mirel/mirel.h"
#include "unitext/unitext.h"

namespace {

constexpr uint32_t kLineSize = 256;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void SendLine(int kind, const char* format, va_list ap) {
  COperStatistic* stat = g_pOperStat;
  if (!stat || !format) return;
  char line[kLineSize] = {};
  utf8vsnprintf(line, kLineSize, format, ap);
  stat->Teletype(1, 0xFFFFFFFFu, line, kind);
}
#pragma GCC diagnostic pop

}  // namespace

CStub1Teletype::CStub1Teletype(int kind, uint32_t message, ...) {
  if (!g_pOperStat) return;
  va_list ap;
  va_start(ap, message);
  SendLine(kind, getMessage(message), ap);
  va_end(ap);
}

CStub1Teletype::CStub1Teletype(int kind, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  SendLine(kind, format, ap);
  va_end(ap);
}
