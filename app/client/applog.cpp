// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/client/applog.h"

#include <cstdarg>
#include <cstdio>

namespace vxapp {

void AppLog(const char* format, ...) {
  // One write per line, so lines of the callback thread and of the main
  // thread do not interleave.
  char line[1024];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n < 0) return;
  std::fprintf(stderr, "vantryx-app: %s\n", line);
}

}  // namespace vxapp
