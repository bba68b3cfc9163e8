// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/base/enginestate.h"

// Defines the engine's shared globals with their load-time values, plus small helpers that read or
// set them.
STUB_INIT_PARAMS* gs_pStubInitParams = nullptr;
char* g_currentDirectory = nullptr;
const char* g_RestartLogName = "restart.log";
int g_FlushEnabled = 1;
uint8_t TstType = 0;
uint32_t g_FragmentWriteSize = 0;
CRITANS_PROC CritAns = nullptr;

int IsFlushEnabled() { return g_FlushEnabled; }
// A flag, not a count: one EnableFlush undoes several DisableFlush calls.
void DisableFlush() { g_FlushEnabled = 0; }
void EnableFlush() { g_FlushEnabled = 1; }

int32_t CallCritAns(uint32_t code, void* data) { return CritAns ? CritAns(code, data) : 0; }
