// SPDX-License-Identifier: GPL-2.0-or-later
// libobr's C interface: starting and stopping the library, its version and
// its handles. The engine calls obrInit(1024, 1, its log printer) on every
// start and obrDone() on every stop, while no other thread is inside the
// library.
#pragma once
#include "obr/ObrStatus.h"
#include "obr/os/OsWrap.h"

class Cobr_Core;

// Version reported by obrGetVersion.
inline constexpr int OBR_VERSION = 0x20050607;
// Most cache objects the recording core's write cache can have.
inline constexpr int OBR_MAX_CACHE_OBJECTS = 1024;

extern "C" {

// The one recording core, created by obrInit when asked for and deleted by
// obrDone; null otherwise.
OBR_EXPORT extern Cobr_Core* g__PCobr_Core;

// Brings up the OS layer with `callback` (may be null) and, when
// createCore is 1, the recording core with `cacheObjects` write-cache
// objects (at most 1024), which probes for drives. A second call replaces
// the callback and keeps an existing core. Returns 0 or a status; after a
// failure the library is not initialised.
OBR_EXPORT int obrInit(int cacheObjects, int createCore, OBR_LOG_MESSAGE_CALL callback);

// Deletes the recording core and brings the OS layer down; allowed in any
// state. Objects created through handles are not destroyed.
OBR_EXPORT int obrDone(void);

OBR_EXPORT int obrGetVersion(void);

// Turns an object's address into its handle and a handle back into the
// address; null stays null.
OBR_EXPORT void* obri_MangleHandle(const void* p);

}  // extern "C"
