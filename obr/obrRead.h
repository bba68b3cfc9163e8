// SPDX-License-Identifier: GPL-2.0-or-later
// Reading discs in the recorders of the recording core: the table of
// contents, plain blocks, raw sectors of a track, the read modes a drive
// offers, DVD structures, and the raw copy of a CD onto a blank disc in
// another recorder. Device numbers start at 1; without the core every
// function answers OBR_STATUS_NOT_READY, and a number the core's table
// does not hold OBR_STATUS_BAD_DEVICE.
#pragma once
#include <cstdint>

#include "obr/ObrDiscCopy.h"
#include "obr/ObrTocInfo.h"
#include "obr/os/OsWrap.h"

extern "C" {

// The table of contents of a CD, or the track list of a DVD.
OBR_EXPORT int obrGetTOCInfo(uint8_t device, _OBR_TOC_INFO* toc);
OBR_EXPORT int obri_GetTOCInfo(uint8_t device, _OBR_TOC_INFO* toc);

// `count` blocks of 2048 bytes from `lba` into `buffer` of `length`
// bytes; a length of 0 is refused.
OBR_EXPORT int obrRead(uint8_t device, uint8_t* buffer, uint32_t length, int lba, uint32_t count);
OBR_EXPORT int obri_Read(uint8_t device, uint8_t* buffer, uint32_t length, int lba, uint32_t count);

// Raw sectors (2352 bytes) of the `track`-th entry of `toc` from its start
// plus *startOffset; *count: sectors wanted in, read out. `buffer` holds
// *count sectors. Mode OBR_READ_RAW_PQ or OBR_READ_RAW_PW.
OBR_EXPORT int obrReadTrack(uint8_t device, uint8_t track, _OBR_TOC_INFO* toc, uint8_t* buffer,
                            int* startOffset, uint32_t* count, uint32_t mode);

// The OBR_READ_* bits the drive and its disc allow.
OBR_EXPORT int obrGetSupportedReadModes(uint8_t device, uint32_t* modes);

OBR_EXPORT int obrReadDVDStructures(uint8_t device, uint8_t* buffer, uint32_t length,
                                    uint32_t address, uint8_t layer, uint8_t format, uint8_t agid);

// Copies the CD in `source` session by session onto the blank disc in
// `destination`.
OBR_EXPORT int obrDiscCopyRaw(uint8_t source, uint8_t destination, uint32_t flags,
                              OBR_COPY_CALLBACK progress, OBR_COPY_CALLBACK message,
                              uint32_t context);

}  // extern "C"
