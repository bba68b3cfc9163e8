// SPDX-License-Identifier: GPL-2.0-or-later
// libobr's recording and device functions: the recorders and their
// media, speeds, erasing, one recording session at a time (open, declare
// its file or tracks, write, close), the tray and the medium lock.
//
// Every function reaches the one recording core made by obrInit; without
// it each answers OBR_STATUS_NOT_READY. Device numbers start at 1. On a
// machine without recorders the list is empty and every per-device
// function answers OBR_STATUS_BAD_DEVICE.
#pragma once
#include <cstdint>

#include "obr/core/Cobr_Core.h"
#include "obr/os/OsWrap.h"

extern "C" {

// Fills list[0..n-1] with 1..n when *count (the list's room) is at least
// n; *count becomes n either way (OBR_STATUS_NO_MEMORY when it was less).
OBR_EXPORT int obrGetDrives(uint8_t* list, uint8_t* count);
OBR_EXPORT int obrGetBurnerInfo(uint8_t device, _OBR_BURNER_INFO* info);
OBR_EXPORT int obrGetMediaInfo(uint8_t device, _OBR_MEDIA_INFO* info);
OBR_EXPORT int obrGetFileInfo(const char* path, _OBR_FILE_INFO* info);
OBR_EXPORT int obrGetSpeeds(uint8_t device, uint16_t* currentRead, uint16_t* maxRead,
                            uint16_t* currentWrite, uint16_t* maxWrite);
OBR_EXPORT int obrSetSpeeds(uint8_t device, uint16_t readSpeed, uint16_t writeSpeed);
OBR_EXPORT int obrErase(uint8_t device, uint32_t flags);

// A session: open, then obrCreateFile (or obrCreateTracksFile for
// audio), obrWrite in pieces of at most 61,440 bytes, obrCloseFile and
// obrCloseSession (or obrCloseTrack to leave the disc's session open).
OBR_EXPORT int obrOpenSession(uint8_t device, uint32_t modeBits, uint8_t dataMode);
OBR_EXPORT int obrCreateFile(const char* name, int sizeInLBs);
OBR_EXPORT int obrCreateTracksFile(const char* name, const int* trackSizesInLBs,
                                   uint32_t trackCount);
// A size of 0 writes nothing and answers 0.
OBR_EXPORT int obrWrite(const uint8_t* data, uint32_t size);
OBR_EXPORT int obrCloseFile(void);
OBR_EXPORT int obrCloseSession(void);
OBR_EXPORT int obrCloseTrack(void);
OBR_EXPORT int obrGetSessionInfoEx(uint32_t* freeLBs, uint16_t* writeSpeed, int* currentAddress);
OBR_EXPORT int obrGetSessionInfo(uint32_t* freeLBs, uint16_t* writeSpeed);
OBR_EXPORT int obrSetCriticalCallback(OBR_SESSION_CALLBACK callback, void* context);
OBR_EXPORT int obrSetStatisticCallback(OBR_SESSION_CALLBACK callback, void* context);
// Asks the running session to stop; returns at once. The session's
// writer stops before its next write, and every later obrWrite answers
// OBR_STATUS_STOPPED until obrCloseSession collects it.
OBR_EXPORT int obrAbort(void);

OBR_EXPORT int obrEjectDisc(uint8_t device);
OBR_EXPORT int obrLoadDisc(uint8_t device);
OBR_EXPORT int obrLockDisc(uint8_t device);
OBR_EXPORT int obrUnLockDisc(uint8_t device);
OBR_EXPORT int obrEnableErrorRecovery(uint8_t device, int setting);
OBR_EXPORT void obrReleaseDevice(uint8_t device);

}  // extern "C"
