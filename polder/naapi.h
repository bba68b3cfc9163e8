// SPDX-License-Identifier: GPL-2.0-or-later
// The container library's flat functions, with C linkage, through which
// the engine creates, opens, reads, writes and closes containers. A handle
// is the archive object; every call checks it and forwards to the object.
// No exception leaves a function: a failure inside is a status.
#pragma once
#include <cstdint>

#include "polder/hdarchive.h"

extern "C" {

using NAHANDLE = polder::CHDArchive*;

uint32_t naGetLibVer(uint32_t* version);
uint32_t naCrtArch(const polder::archprms_* params, const polder::IMGHDR* header, NAHANDLE templ,
                   NAHANDLE base, NAHANDLE* handle);
uint32_t naOpenArch(const polder::archprms_* params, polder::IMGHDR** headerOut, NAHANDLE* handle,
                    NAHANDLE base, uint32_t openMode);
uint32_t naReadHeader(NAHANDLE handle, polder::IMGHDR** headerOut);
uint32_t naUpdtArchHdr(NAHANDLE handle, const polder::IMGHDR* header);
polder::IMGHDR* naGetRawHeader(NAHANDLE handle);
uint32_t naFreeBuffer(void** buffer);
uint32_t naCloseArch(NAHANDLE handle);
uint32_t naGetCallbackError(NAHANDLE handle);
// Direction 0 reads the next block, 1 writes one. `bitmap` points at the
// bitmap pointer (written on a read).
uint32_t naArchRW(int32_t direction, NAHANDLE handle, polder::imgblk_* header, uint8_t** bitmap,
                  uint8_t* buffer, uint32_t* size);
uint32_t naArchAbsRWInit(NAHANDLE handle);
uint32_t naArchAbsRW(int32_t direction, NAHANDLE handle, uint32_t sectorLow, uint32_t sectorHigh,
                     uint32_t count, uint8_t* buffer);
uint32_t naArchAbsRW2(int32_t direction, NAHANDLE handle, uint32_t sectorLow, uint32_t sectorHigh,
                      uint32_t count, uint8_t* buffer, uint32_t* countOut);
uint32_t naGetDisksCount(NAHANDLE handle);
const uint8_t* naGetDiskInfo(NAHANDLE handle, uint32_t index);

}  // extern "C"
