// SPDX-License-Identifier: GPL-2.0-or-later
// The engine's side of the optical-disc library: starting and stopping it
// with the optical log, listing and describing the drives that can write
// discs (with the four emulated burners that write ISO image files
// instead), and turning its statuses into engine codes. The disc backup
// sessions themselves build on this.
#pragma once
#include <cstdint>
#include <string>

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

// ---- Disc backup sessions ----
class CArchive;
class COBRFile;
class COBRSession;
struct OBR_STATIC_NODE;

// Session callback: (event, archive, data, extra); see ObrEvent.
typedef int (*OBR_SESSION_CALLBACK_FN)(uint8_t event, void* archive, void* data, void* extra);

// The events a session reports to its callback.
enum ObrEvent : uint8_t {
  OBR_EV_OPENING = 0,
  OBR_EV_BURNER = 1,
  OBR_EV_MEDIA = 2,
  OBR_EV_FORM_FS = 3,
  OBR_EV_FS_BUILT = 4,
  OBR_EV_LABELS = 5,
  OBR_EV_PART_OPENED = 6,
  OBR_EV_CLOSING = 7,
  OBR_EV_ONCLOSE_FILE = 8,
  OBR_EV_CLOSED = 9,
  OBR_EV_NEED_DISC = 10,
  OBR_EV_ERASE = 11,
  OBR_EV_ISO_NAMED = 12,
  OBR_EV_STATIC_FAILED = 13,
  OBR_EV_FILL_START = 14,
  OBR_EV_FILL_PROGRESS = 15,
  OBR_EV_CANCELLED = 16,
};

// Speed levels of a disc backup.
enum : uint32_t {
  OBR_SPEED_FASTEST = 0,
  OBR_SPEED_HALF = 1,
  OBR_SPEED_SLOWEST = 2,
  OBR_SPEED_KEEP = 3
};

// The blocks of a blank disc of the emulated burner `drive` (0 for a real
// drive). A disc capacity set with SetEmulatedDiscBlocks stands in for
// every class: tests and demonstrations span small backups over several
// discs with it; 0 gives back the classes' own capacities.
uint32_t EmulatedDiscBlocks(uint8_t drive);
void SetEmulatedDiscBlocks(uint32_t blocks);

// Module state the sessions share.
COBRSession* ObrCurrentSession();
void ObrSetCurrentSession(COBRSession* session);
// Sends `event` to the session callback; `answer` is the callback's answer,
// or `unanswered` without a callback.
int ObrNotify(uint8_t event, void* data, void* extra, int unanswered = 0);
CArchive* ObrSessionArchive();
uint32_t ObrSpeedLevel();
// The split counter: one more for each part file placed on a disc.
uint32_t ObrTakeSplitNumber();
uint32_t ObrSplitCounter();
// The result of closing a disc when its last part file was closed: the
// file's owner is not told, so the end of the backup (OBR_CloseSessions)
// answers the first such failure, a cancel included.
void ObrKeepCloseResult(uint32_t result);
// A disc was closed: counted, and the split name cursor catches up.
void ObrDiscClosed();
// `name` with its three-character extension replaced by `number` in three
// upper-case hexadecimal digits (kept for 0); unchanged without one.
std::string ObrSplitName(const std::string& name, uint32_t number);

extern "C" {
COBRFile* OBR_CreateFile(uint8_t drive, uint32_t speed);
void OBR_SetSessionCallback(OBR_SESSION_CALLBACK_FN callback, CArchive* archive);
bool OBR_IsSessionCallbackEmpty();
uint32_t OBR_CloseSessions(bool reset);
uint32_t OBR_CancelSession();
uint32_t OBR_GetCurrentFileName(char* name);
uint32_t OBR_EjectDisc(uint8_t drive);
uint32_t OBR_StartSessionWithoutPool(uint8_t drive, uint32_t speed, const char* name);
uint32_t OBR_AddOncloseFile(void* context, const char* name, uint32_t size, OBR_STATIC_NODE** node);
uint32_t OBR_AddMemoryFile(const void* data, uint32_t size, const char* name, uint32_t value,
                           OBR_STATIC_NODE* parent, OBR_STATIC_NODE** node, const char* longName,
                           const uint8_t* attributes, const uint8_t* extra);
uint32_t OBR_AddNode(bool isDirectory, uint32_t value, const char* name, const char* hostPath,
                     uint32_t size, OBR_STATIC_NODE* parent, OBR_STATIC_NODE** node,
                     const char* longName, const uint8_t* attributes, const uint8_t* extra);
uint32_t OBR_AddBootImage(OBR_STATIC_NODE* node, uint32_t first, uint32_t second);
bool OBR_GetDirEntryOffset(OBR_STATIC_NODE* node, uint32_t* first, uint32_t* second);
uint32_t OBR_GetImageData(uint32_t block, void* buffer);
const void* OBR_GetBurnerID(uint8_t drive);
uint32_t OBR_GetBurnerHandle(const void* id, uint8_t* drive);
}
