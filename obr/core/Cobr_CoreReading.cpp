// SPDX-License-Identifier: GPL-2.0-or-later
// Disc reading of the recording core is not built yet: every read answers
// as if the drive had no disc to read.
#include "obr/core/Cobr_Core.h"

int Cobr_Core::Read(uint8_t, uint8_t*, uint32_t, int, uint32_t) { return OBR_STATUS_NO_DEVICE; }
