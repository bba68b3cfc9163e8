// SPDX-License-Identifier: GPL-2.0-or-later
// Trace helper of the recording core: lines with the source position header
// name the core's source and the calling routine.
#pragma once
#include "obr/os/obri_Trace.h"

inline constexpr const char* OBR_CORE_SOURCE = "obr/Cobr_Core.cpp";

#define OBR_CORE_TRACE_AT(function, ...) \
  obri_TraceLineAt(OBR_CORE_SOURCE, __LINE__, function, __VA_ARGS__)
