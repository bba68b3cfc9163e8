// SPDX-License-Identifier: GPL-2.0-or-later
// The recording procedures of Cobr_Device (session opening, blocking
// writes, cache flush, session close, erase, track information) are not
// built yet. Until they are, each answers as a device with no recorder
// behind it: nothing is sent to the drive and the caller stops there.
#include "obr/core/Cobr_Device.h"

int Cobr_Device::SetWriteBuffering(uint32_t) { return OBR_STATUS_NO_DEVICE; }

int Cobr_Device::ContinueWithOpenedSession(int*, uint32_t) { return OBR_STATUS_NO_DEVICE; }

int Cobr_Device::Write(uint8_t*, uint32_t, int, uint32_t) { return OBR_STATUS_NO_DEVICE; }

int Cobr_Device::FlushCache() { return OBR_STATUS_NO_DEVICE; }

int Cobr_Device::CloseSession() { return OBR_STATUS_NO_DEVICE; }

int Cobr_Device::Erase(int) { return OBR_STATUS_NO_DEVICE; }

int Cobr_Device::ReadTrackInfo(uint8_t*, uint32_t, int, int) { return OBR_STATUS_NO_DEVICE; }
