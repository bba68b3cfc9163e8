// SPDX-License-Identifier: GPL-2.0-or-later
// Probing existing tracks for their file systems.
#pragma once
#include <cstdint>

#include "obr/OsWrap.h"

extern "C" {

// Which volume descriptors track `track` of drive `device` holds; every
// output may be null. Reading tracks is not built yet: once the library is
// initialised, every track answers OBR_STATUS_NO_DEVICE.
OBR_EXPORT int obrGetTrackInfo(uint8_t device, uint32_t track, int* hasIso9660, int* hasJoliet,
                               int* hasUdf, int* hasBootRecord);

}  // extern "C"
