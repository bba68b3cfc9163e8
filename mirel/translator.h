// SPDX-License-Identifier: GPL-2.0-or-later
// The two translations libmirel can hold: its own texts (hMirel) and those
// of the file-system driver library (hOmvl).
#pragma once
#include <cstdint>

extern "C" {
extern uint32_t hMirel;  // QM_NO_HANDLE while not loaded
extern uint32_t hOmvl;
}

namespace mirel {

// Gives the prepared table texts back (part of UnLoadTranslator).
void ReleasePreparedTexts();

}  // namespace mirel
