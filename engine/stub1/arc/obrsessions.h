// SPDX-License-Identifier: GPL-2.0-or-later
// The engine's side of the optical-disc library: starting and stopping it
// with the optical log, listing and describing the drives that can write
// discs (with the four emulated burners that write ISO image files
// instead), and turning its statuses into engine codes. The disc backup
// sessions themselves build on this.
#pragma once
#include <cstdint>

struct _OBR_BURNER_RECORD;

// Status callback of the optical layer: (event, context, 0, 0); event 0
// when the library starts, 1 when it stops.
typedef int (*OBR_STATUS_CALLBACK)(int event, void* context, void* reserved1, void* reserved2);

enum : int { OBR_EVENT_STARTED = 0, OBR_EVENT_STOPPED = 1 };

// Engine code for a status of the optical library.
uint32_t convertError(int obrStatus);

// The emulated burners: one per disc class, each behaving like a drive
// with a blank disc of that class and writing an ISO image file instead.
enum : uint8_t {
  OBR_EMULATED_CD = 'e',
  OBR_EMULATED_DVD = 'f',
  OBR_EMULATED_DVD_DL = 'g',
  OBR_EMULATED_BD = 'h',
};
// Switched on when the engine starts with its emulator flag, off when it
// stops.
void SetBurnerEmulation(bool on);

extern "C" {
// Keeps the callback and its context, opens obr.log afresh and starts the
// library with its recording core; the library's status, converted.
uint32_t OBR_Init(OBR_STATUS_CALLBACK callback, void* context);
// Stops the library and closes obr.log; an open session is not touched.
uint32_t OBR_Done();
// The drives that can write discs into buffer: *count is the room in and
// the number of drives out. The library's drives that write no kind of
// disc are left out; with emulation on the emulated burners follow them.
// 0x1001A (with the number needed in *count) when the room is too small.
uint32_t OBR_GetDrives(uint8_t* buffer, uint8_t* count);
// Fills the record for the drive code in its first byte; the record is
// left as it was on an error.
uint32_t OBR_GetBurnerInfo(_OBR_BURNER_RECORD* record);
// Turns the name of the part just written into the next part's name (in
// place, same length) and gives the disc the next part goes to; 0x10091
// without a disc backup session.
uint32_t OBR_GetNextSplitName(char* name, uint32_t* disc);
// The number of discs a backup has finished since the count was last
// started afresh (0 on the first disc); the start afresh.
uint32_t OBR_GetCurrentDiskNum();
void OBR_ResetCurrentDiskNumber();
}
// A session that finished its disc counts it.
void OBR_CountFinishedDisc();
