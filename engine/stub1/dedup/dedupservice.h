// SPDX-License-Identifier: GPL-2.0-or-later
// The process-wide block dedup store the engine's operations share: got
// in update mode to add a volume to the store, in read mode by backups
// (only when the settings allow dedup), saved, reported and freed.
#pragma once
#include <cstdint>

#include "engine/api/actblocks_dedup.h"
#include "engine/api/stubfileinfo.h"
#include "engine/stub1/dedup/dedupserver.h"
#include "mirel/errorcodes.h"

// The store in the mode asked for, made and its base loaded when there is
// none in that mode (one in the other mode is ended first), else reset and
// reused; null on failure. *error (may be null) receives the result of a
// new store.
DEDUP::OMVLFileBlockDedupServer* OMVL_GetDedupService(uint32_t* error, bool update,
                                                      const _STUB_FILE_INFO* base,
                                                      const _STUB_FILE_INFO* repository,
                                                      const uint8_t* compression);
void OMVL_FreeDedupService();
// Fills stat from the store; nothing without one.
void OMVL_GetDedupStat(_DEDUP_BASE_STAT* stat);
// Saves the store's base; JRV_E_BAD_PARAMETER without a store.
JRV_STATUS OMVL_DedupBaseSave();
// Builds a new base from the data files of the listed folders (null: the
// repository in place) with a store of its own, and saves it.
JRV_STATUS OMVL_DedupBaseRebuild(const char* list, const _STUB_FILE_INFO* base,
                                 const _STUB_FILE_INFO* repository, const uint8_t* compression,
                                 _DEDUP_BASE_STAT* stat);
