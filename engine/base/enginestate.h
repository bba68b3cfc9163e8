// SPDX-License-Identifier: GPL-2.0-or-later
// Process-wide state that the operation manager keeps for the whole engine:
// it sets these (engine/stub1), every layer may read them. One engine runs
// per process and is driven by one caller at a time, so these are plain
// globals.
#pragma once
#include <cstdint>

#include "engine/api/stubinitparams.h"

// The host's init block as stubInit keeps it. Null until a stubInit passes a block.
extern STUB_INIT_PARAMS* gs_pStubInitParams;

// The engine's working folder, ending with "/", or null when none is
// stored (then the process's working folder is meant).
extern char* g_currentDirectory;

// File name of the restart log: "restart.log".
extern const char* g_RestartLogName;

// While 0, the engine's log files write nothing to disk (a partition backup
// switches flushing off while it reads the volume). 1 at load.
extern int g_FlushEnabled;
int IsFlushEnabled();
void DisableFlush();
void EnableFlush();

// Surface-test level from the settings: nonzero selects the write test.
extern uint8_t TstType;
// "Fragment size to write backup file (Bytes)", copied at every load of the
// settings.
extern uint32_t g_FragmentWriteSize;

// The engine's question callback: (question code, question block) -> answer;
// nonzero means yes or continue, 0 no or stop.
using CRITANS_PROC = int32_t (*)(uint32_t code, void* data);
// Null until stubInit installs the router.
extern CRITANS_PROC CritAns;

// Asks through CritAns; 0 (no, do not stop) while none is installed.
int32_t CallCritAns(uint32_t code, void* data);
