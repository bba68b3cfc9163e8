// SPDX-License-Identifier: GPL-2.0-or-later
// Trace helpers of the device layer: lines with the source position header
// name the device layer's source and the calling routine.
#pragma once
#include "obr/os/obri_Trace.h"

inline constexpr const char* OBR_DEVICE_SOURCE = "obr/Cobr_Device.cpp";

#define OBR_DEVICE_TRACE_AT(...) \
  obri_TraceLineAt(OBR_DEVICE_SOURCE, __LINE__, __func__, __VA_ARGS__)
