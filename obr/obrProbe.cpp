// SPDX-License-Identifier: GPL-2.0-or-later
#include "obr/obrProbe.h"

#include "obr/obri_Trace.h"

extern "C" {

int obrGetTrackInfo(uint8_t, uint32_t, int*, int*, int*, int*) {
  if (!OsWrap_GetIsInitialized()) {
    const int status = OBR_STATUS_NOT_READY;
    obri_TraceLine(
        "obrGetTrackInfo(): EXITing with failure, library was NOT initialized properly, status "
        "%ld ( 0x%X )\n",
        OBR_STATUS_ARGS(status));
    return status;
  }
  return OBR_STATUS_NO_DEVICE;
}

}  // extern "C"
