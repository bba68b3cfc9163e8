// SPDX-License-Identifier: GPL-2.0-or-later
// Error reports and trace lines of the image library. Every failure is
// reported where it arises and again by each library caller that passes it
// on, so the log shows the path a code took; a null log silences both.
#pragma once
#include <cstdint>

#include "compat/omvl/services/omvl_services.h"
#include "prim/guid.h"

namespace VIM {

// The library's source identifier in error reports.
extern const _GUID VIM_SOURCE_UUID;

// Reports code (nonzero) from source file `source`, line `line`; returns it.
uint32_t ReportError(OMVL::CLog* log, const char* source, int line, uint32_t code);

}  // namespace VIM

// Each source file defines VIM_SOURCE (its name in reports) at its top and
// undefines it at its end, so that the next source of a unity batch names
// itself, and reports through this, which returns the code:
// `return VIM_FAIL(m_log, code);`.
#define VIM_FAIL(log, code) ::VIM::ReportError((log), VIM_SOURCE, __LINE__, (code))

// A trace line, only when there is a log.
#define VIM_TRACE(log, ...)                  \
  do {                                       \
    if (log) (log)->AddMessage(__VA_ARGS__); \
  } while (0)
