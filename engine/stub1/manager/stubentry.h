// SPDX-License-Identifier: GPL-2.0-or-later
// The engine's start and end: stubInit brings up the logs, the RW-block
// plug-in manager, the once-per-process services (shared-disk gate, image
// drive list), the disk layer, the file-system library and the root
// manager, and opens the archive database; stubDone takes all of it down
// again in the reverse order, after which stubInit may start afresh.
//
// What the root manager builds (the model of the computer), the action
// dispatch and the restart work come with the operation manager's own
// entry work; until then the root manager holds no model.
#pragma once
#include <cstdint>

// Flags of stubInit.
enum : uint32_t {
  STUBINIT_RESTART_LOG = 0x1,  // "restart.log" must exist and is replayed
  STUBINIT_REINIT = 0x2,       // keep the disk layer; rebuild the managers
  STUBINIT_NO_CHS = 0x8,
  STUBINIT_OBR_EMULATOR = 0x10,
  STUBINIT_NO_DISKS = 0x40,
  STUBINIT_READ_ONLY = 0x80,
};

extern "C" {
// flags: STUBINIT_*; initBlock: the host's STUB_INIT_PARAMS or null.
uint32_t stubInit(uint32_t flags, void* initBlock);
uint32_t stubDone();
// One numbered action on the manager the handle names (0: the root);
// block and length are the caller's, length its real size in bytes.
uint32_t stubAct(uint64_t handle, uint32_t code, void* block, uint32_t length);
// The text a P2V database answer names by its id (P2vTextId of
// engine/api/actblocks_p2vdb.h), copied with its NUL into text (size
// bytes): 0; "not implemented" without a database; a bad parameter for an
// id that names nothing (any more); "too small" when it does not fit.
uint32_t stubP2vText(uint32_t id, char* text, uint32_t size);
}

// Zero-fills the 52-byte component version list (13 words); 0.
uint32_t GetDLLVer(uint32_t* list);

// The once-per-process start: its result, kept until stubDone.
uint32_t stubFirstCall();
