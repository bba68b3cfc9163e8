// SPDX-License-Identifier: GPL-2.0-or-later
// The flat functions through which the engine creates and destroys wipers,
// and the tables the host shows: algorithms and disk encodings.
#pragma once
#include <cstdint>

#include "engine/wiper/wiper.h"

class CBaseObj;

// Ids 0 to 9; the wiper is not yet initialised.
uint32_t CreateWiperObject(int32_t algorithm, IWiper** out, int unused);
uint32_t CreateWiper(int32_t algorithm, OMVL::CRWBlock* block, IWipeBitmap* bitmap, int unused,
                     uint8_t verifyPercent, IWiper** out);
// The custom pattern list (the algorithm number 255 of the callers).
uint32_t CreateWiperEx(OMVL::CRWBlock* block, IWipeBitmap* bitmap, uint32_t patternCount,
                       const uint8_t* patterns, const uint32_t* passes, uint8_t verifyPercent,
                       IWiper** out);
uint32_t CreateWiperSSDTrim(CBaseObj* object, IWipeBitmap* bitmap, uint8_t verifyPercent,
                            IWiper** out);
void DestroyWiper(IWiper* wiper);

// The table of algorithms 0 to 9, built once and kept for the process.
uint32_t GetAvailableWipeMethods(_WIPE_ALGORITHM** table, uint32_t& count);
uint32_t GetSupportedDiskEncodings(const ENCODING_TYPE** table, uint32_t& count);

// Method numbers of the callers besides 0 to 9.
enum : int32_t {
  WIPE_METHOD_SSD_TRIM = 254,
  WIPE_METHOD_CUSTOM = 255,
};
