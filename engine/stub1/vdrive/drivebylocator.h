// SPDX-License-Identifier: GPL-2.0-or-later
// A virtual drive reached by its locator: the drive already connected
// (an entry of the process-wide drive list) or a drive opened afresh
// through the back-end of the locator's kind. Every operation on single
// virtual drives starts here.
#pragma once
#include <cstdint>

#include "mirel/errorcodes.h"

namespace FDISK {
class CDiskRWBlock;
}
namespace OMVL {
class CRWBlock;
}
class VIMRWBlock;
struct _VIRTUAL_DRIVE_LOCATOR;
struct _EXTERNAL_ERROR;

// The disk RW block of the first listed drive whose back-end says the
// locator names it; null when none does, for a null locator and while no
// list exists. On a match `image`, when given, receives the entry's
// back-end block.
FDISK::CDiskRWBlock* SearchRWBlockByLocator(const _VIRTUAL_DRIVE_LOCATOR* locator,
                                            OMVL::CRWBlock** image);

// Opens the drive a locator names (*out, which the caller owns): a local
// file with `flags`, `imageLimit` images of its chain (0: all) and the
// password `text` of `textSize` bytes; an ESX disk or a remote agent's
// disk with `flags`, their plug-in's error into `error` when given (it is
// cleared first). JRV_E_BAD_PARAMETER without a locator or out pointer; a
// kind without a back-end is JRV_E_NOT_IMPLEMENTED, so no caller goes on
// with a null drive. *out is null on every failure.
JRV_STATUS OpenVIMRWBlockByLocator(const _VIRTUAL_DRIVE_LOCATOR* locator, uint32_t flags,
                                   uint32_t imageLimit, const void* text, uint32_t textSize,
                                   VIMRWBlock** out, _EXTERNAL_ERROR* error);
