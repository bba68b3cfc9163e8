// SPDX-License-Identifier: GPL-2.0-or-later
// The sector formatting of recording sessions (raw sector headers, the
// scrambler, the generated ISO 9660 head) is not built yet. The writer
// reaches it only after the device has opened its side of a session, which
// no device does yet.
#include "obr/core/Cobr_Core.h"

int Cobr_Core::FormatISO9660FileSystemPacket() { return OBR_STATUS_NO_DEVICE; }

uint32_t Cobr_Core::FormatPatternMultipleLBs(uint8_t*, uint32_t, uint32_t, int, uint8_t) {
  return 0;
}

uint32_t Cobr_Core::ScrambleMultipleLBs(uint8_t*, uint32_t, uint32_t) { return 0; }
