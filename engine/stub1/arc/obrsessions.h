// SPDX-License-Identifier: GPL-2.0-or-later
// The engine's side of the optical-disc library: starting and stopping it
// with the optical log, and turning its statuses into engine codes. The
// disc backup sessions themselves build on this.
#pragma once
#include <cstdint>

// Status callback of the optical layer: (event, context, 0, 0); event 0
// when the library starts, 1 when it stops.
typedef int (*OBR_STATUS_CALLBACK)(int event, void* context, void* reserved1, void* reserved2);

enum : int { OBR_EVENT_STARTED = 0, OBR_EVENT_STOPPED = 1 };

// Engine code for a status of the optical library.
uint32_t convertError(int obrStatus);

extern "C" {
// Keeps the callback and its context, opens obr.log afresh and starts the
// library with its recording core; the library's status, converted.
uint32_t OBR_Init(OBR_STATUS_CALLBACK callback, void* context);
// Stops the library and closes obr.log; an open session is not touched.
uint32_t OBR_Done();
}
