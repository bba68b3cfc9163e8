// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/disks/biotrace.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "engine/base/globallogs.h"
#include "engine/platform/volumes/sysvol.h"

int g_traceScope = 0;

namespace {

constexpr size_t kMaxLine = 1023;

// A format cut to fit must not end inside a conversion, or the formatter
// would read an argument with the wrong type.
size_t SafeCut(const char* format, size_t keep) {
  size_t lastPercent = keep;
  for (size_t i = 0; i < keep; ++i) {
    if (format[i] != '%') continue;
    if (i + 1 < keep && format[i + 1] == '%') {
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < keep && std::strchr("diouxXeEfFgGaAcspn%", format[j]) == nullptr) ++j;
    if (j >= keep) lastPercent = i;
    i = j;
  }
  return lastPercent;
}

}  // namespace

void _BIOTrace(const char* format, ...) {
  // The log lives on the system volume, which must not be written while
  // it is frozen.
  if (bIsSystemFreezed) return;
  if (!format) return;
  if (g_traceScope < 0 || g_traceScope > 511) g_traceScope = 0;
  char line[kMaxLine + 1];
  const size_t indent = 2 * static_cast<size_t>(g_traceScope);
  std::memset(line, ' ', indent);
  const size_t keep = SafeCut(format, std::min(std::strlen(format), kMaxLine - indent));
  std::memcpy(line + indent, format, keep);
  line[indent + keep] = '\0';
  va_list ap;
  va_start(ap, format);
  BIOTrace(line, ap);
  va_end(ap);
}
