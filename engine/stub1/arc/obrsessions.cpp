// SPDX-License-Identifier: GPL-2.0-or-later
// Start and stop of the optical-disc library for the engine, and its
// drives as the archive actions offer them. The library writes its trace
// lines through printLog into the engine's optical log, which lives
// exactly as long as the library does.
#include "engine/stub1/arc/obrsessions.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "engine/api/actblocks_arcquery.h"
#include "engine/base/globallogs.h"
#include "engine/stub1/arc/obrsession.h"
#include "mirel/errorcodes.h"
#include "mirel/mirel.h"
#include "obr/obr.h"
#include "obr/obrImage.h"
#include "obr/obrRecord.h"

namespace {

// Module state: one set for the whole engine, which is called from one
// thread at a time.
OBR_STATUS_CALLBACK gs_statusCallback = nullptr;
void* gs_statusContext = nullptr;
uint32_t gs_currentDiscNumber = 0;
bool gs_emulation = false;
uint32_t gs_emulatedBlocks = 0;

constexpr uint32_t kMessageVendor = 61;
constexpr std::string_view kVendorPlaceholder = "{VENDOR_NAME}";
constexpr std::string_view kOwnVendor = "Vantry X";
constexpr uint8_t kEmulatedBurnerCount = 4;

int printLog(const void* text) { return text ? obrPrintLog(static_cast<const char*>(text)) : 0; }

// The drives of the library that write some kind of disc, in place, walked
// from the last so that removing one moves only those already looked at.
uint8_t KeepBurners(uint8_t* drives, uint8_t count) {
  for (int i = count - 1; i >= 0; --i) {
    _OBR_BURNER_INFO info{};
    // A drive that cannot describe itself cannot be offered for writing.
    if (obrGetBurnerInfo(drives[i], &info) == 0 && (info.BurnerFlags & OBR_BURNS_ANY) != 0)
      continue;
    std::memmove(drives + i, drives + i + 1, count - i - 1);
    --count;
  }
  return count;
}

struct EmulatedBurner {
  uint8_t drive;
  uint32_t flags;
  uint32_t nameMessage;
  uint32_t blocks;  // of a blank disc of the class
};
constexpr EmulatedBurner kEmulatedBurners[] = {
    {OBR_EMULATED_CD, OBR_BURNS_CD_R | OBR_BURNS_CD_RW, 361, 359847},
    {OBR_EMULATED_DVD, OBR_BURNS_DVD_PLUS_R | OBR_BURNS_DVD_PLUS_RW, 362, 2295104},
    {OBR_EMULATED_DVD_DL, OBR_BURNS_DVD_PLUS_R | OBR_BURNS_DVD_PLUS_RW, 363, 4171712},
    {OBR_EMULATED_BD, OBR_BURNS_BD_R | OBR_BURNS_BD_RE, 364, 12219392},
};

const EmulatedBurner* FindEmulatedBurner(uint8_t drive) {
  for (const EmulatedBurner& b : kEmulatedBurners)
    if (b.drive == drive) return &b;
  return nullptr;
}

// The vendor of the emulated burners is the message library's vendor
// text; while no host has filled in its placeholder, it is this program.
std::string EmulatorVendor() {
  const char* message = getMessage(kMessageVendor);
  std::string text = message ? message : "";
  for (size_t at = text.find(kVendorPlaceholder); at != std::string::npos;
       at = text.find(kVendorPlaceholder, at + kOwnVendor.size()))
    text.replace(at, kVendorPlaceholder.size(), kOwnVendor);
  return text;
}

// A text into a record field: at most the field's bytes, the rest zeros;
// a text that fills the field has no terminator there.
template <size_t N>
void PutText(char (&field)[N], const char* text, size_t textRoom) {
  std::memset(field, 0, N);
  if (text) std::memcpy(field, text, strnlen(text, std::min(N, textRoom)));
}

}  // namespace

uint32_t convertError(int obrStatus) {
  switch (obrStatus) {
    case 0:
      return JRV_OK;
    case 12:
      return JRV_E_NO_MEMORY;
    case 5:
      return JRV_E_DEVICE_IO;
    case 4:
      return JRV_E_SERVICE_EXCEPTION;
    case 22:
      return JRV_E_BAD_PARAMETER;
    case 9:
      return JRV_E_ILLEGAL_STATE;
    case 15:
      return JRV_E_NO_SUCH_DISK;
    case 14:
      return JRV_E_BAD_BUFFER;
    case 16:
      return JRV_E_BUSY;
    case 28:
      return JRV_E_NO_MEDIA;
    case 34:
      return JRV_E_PARTIAL;
    case 27:
      return JRV_E_FILE_TOO_LONG;
    case 53:
      return JRV_E_SESSION_INTERNAL;
    default:
      return JRV_E_UNDEFINED;
  }
}

extern "C" uint32_t OBR_Init(OBR_STATUS_CALLBACK callback, void* context) {
  gs_statusCallback = callback;
  gs_statusContext = context;
  if (gs_statusCallback) gs_statusCallback(OBR_EVENT_STARTED, gs_statusContext, nullptr, nullptr);
  gs_currentDiscNumber = 0;
  obrOpenLog();
  return convertError(obrInit(OBR_MAX_CACHE_OBJECTS, 1, printLog));
}

extern "C" uint32_t OBR_Done() {
  if (gs_statusCallback) gs_statusCallback(OBR_EVENT_STOPPED, gs_statusContext, nullptr, nullptr);
  gs_statusCallback = nullptr;
  gs_statusContext = nullptr;
  const uint32_t result = convertError(obrDone());
  obrCloseLog();
  return result;
}

void SetBurnerEmulation(bool on) { gs_emulation = on; }

extern "C" uint32_t OBR_GetDrives(uint8_t* buffer, uint8_t* count) {
  if (!count) return JRV_E_BAD_PARAMETER;
  const uint8_t room = *count;
  uint8_t drives = room;
  const uint32_t listed = convertError(obrGetDrives(buffer, &drives));
  if (listed == JRV_OK && drives > 0) drives = KeepBurners(buffer, drives);
  if (!gs_emulation) {
    *count = drives;
    return listed;
  }
  // The emulated burners follow the real ones: a caller that asked with
  // too little room learns the number it needs, emulated ones included.
  const auto total = static_cast<uint8_t>(drives + kEmulatedBurnerCount);
  *count = total;
  if (listed != JRV_OK) return listed;
  if (room < total) return JRV_E_NO_MEMORY;
  for (uint8_t i = 0; i < kEmulatedBurnerCount; ++i) buffer[drives + i] = kEmulatedBurners[i].drive;
  return JRV_OK;
}

extern "C" uint32_t OBR_GetBurnerInfo(_OBR_BURNER_RECORD* record) {
  if (!record) return JRV_E_BAD_PARAMETER;
  if (const EmulatedBurner* emulated = FindEmulatedBurner(record->drive)) {
    record->flags = emulated->flags;
    const std::string vendor = EmulatorVendor();
    PutText(record->vendor, vendor.c_str(), vendor.size());
    PutText(record->name, getMessage(emulated->nameMessage), sizeof record->name);
    return JRV_OK;
  }
  _OBR_BURNER_INFO info{};
  const uint32_t rc = convertError(obrGetBurnerInfo(record->drive, &info));
  if (rc != JRV_OK) return rc;
  record->flags = info.BurnerFlags;
  PutText(record->vendor, info.VendorId, sizeof info.VendorId);
  PutText(record->name, info.ProductId, sizeof info.ProductId);
  return JRV_OK;
}

extern "C" uint32_t OBR_GetCurrentDiskNum() { return gs_currentDiscNumber; }

extern "C" void OBR_ResetCurrentDiskNumber() { gs_currentDiscNumber = 0; }

void OBR_CountFinishedDisc() { ++gs_currentDiscNumber; }

void SetEmulatedDiscBlocks(uint32_t blocks) { gs_emulatedBlocks = blocks; }

uint32_t EmulatedDiscBlocks(uint8_t drive) {
  const EmulatedBurner* emulated = FindEmulatedBurner(drive);
  if (!emulated) return 0;
  return gs_emulatedBlocks ? gs_emulatedBlocks : emulated->blocks;
}

// ---- Disc backup sessions ----

namespace {

OBR_SESSION_CALLBACK_FN gs_sessionCallback = nullptr;
CArchive* gs_sessionArchive = nullptr;
COBRSession* gs_session = nullptr;
uint32_t gs_splitCounter = 0;
uint32_t gs_splitCursor = 0;
uint32_t gs_speedLevel = OBR_SPEED_FASTEST;
uint32_t gs_closeResult = JRV_OK;
// Where OBR_GetCurrentFileName builds a name without a session.
char gs_nameBuffer[260];

constexpr size_t kExtensionChars = 3;

bool HasSplitExtension(const std::string& name) {
  return name.size() > kExtensionChars && name[name.size() - kExtensionChars - 1] == '.';
}

}  // namespace

COBRSession* ObrCurrentSession() { return gs_session; }
void ObrSetCurrentSession(COBRSession* session) { gs_session = session; }
CArchive* ObrSessionArchive() { return gs_sessionArchive; }
uint32_t ObrSpeedLevel() { return gs_speedLevel; }
uint32_t ObrTakeSplitNumber() { return gs_splitCounter++; }
uint32_t ObrSplitCounter() { return gs_splitCounter; }

int ObrNotify(uint8_t event, void* data, void* extra, int unanswered) {
  if (!gs_sessionCallback) return unanswered;
  return gs_sessionCallback(event, gs_sessionArchive, data, extra);
}

void ObrKeepCloseResult(uint32_t result) {
  if (gs_closeResult == JRV_OK) gs_closeResult = result;
}

void ObrDiscClosed() {
  OBR_CountFinishedDisc();
  gs_splitCursor = gs_splitCounter;
}

std::string ObrSplitName(const std::string& name, uint32_t number) {
  if (number == 0 || !HasSplitExtension(name)) return name;
  char extension[16];
  std::snprintf(extension, sizeof extension, "%03X", number & 0xFFF);
  return name.substr(0, name.size() - kExtensionChars) + extension;
}

extern "C" COBRFile* OBR_CreateFile(uint8_t drive, uint32_t speed) {
  auto* file = new (std::nothrow) COBRFile();
  if (!file) return nullptr;
  file->SetDrive(drive);
  gs_speedLevel = speed;
  return file;
}

extern "C" void OBR_SetSessionCallback(OBR_SESSION_CALLBACK_FN callback, CArchive* archive) {
  gs_sessionCallback = callback;
  gs_sessionArchive = archive;
}

extern "C" bool OBR_IsSessionCallbackEmpty() { return gs_sessionCallback == nullptr; }

extern "C" uint32_t OBR_CloseSessions(bool reset) {
  uint32_t result = JRV_OK;
  if (COBRSession* session = gs_session) {
    result = session->CloseSession();
    gs_session = nullptr;
    delete session;
  }
  // A disc that failed or was cancelled when its last part was closed
  // fails the backup: its owner never heard of it.
  if (result == JRV_OK) result = gs_closeResult;
  gs_closeResult = JRV_OK;
  gs_sessionCallback = nullptr;
  gs_sessionArchive = nullptr;
  gs_splitCounter = 0;
  gs_splitCursor = 0;
  if (reset) gs_currentDiscNumber = 0;
  return result;
}

extern "C" uint32_t OBR_CancelSession() {
  return gs_session ? gs_session->CancelSession() : JRV_OK;
}

extern "C" uint32_t OBR_GetCurrentFileName(char* name) {
  if (!name) return JRV_E_BAD_PARAMETER;
  if (gs_session) {
    const std::string current = gs_session->GetCurrentFileName();
    std::memcpy(name, current.c_str(), current.size() + 1);
    return JRV_OK;
  }
  const std::string next = ObrSplitName(name, gs_splitCounter);
  std::snprintf(gs_nameBuffer, sizeof gs_nameBuffer, "%s", next.c_str());
  std::memcpy(name, gs_nameBuffer, std::strlen(gs_nameBuffer) + 1);
  return JRV_OK;
}

extern "C" uint32_t OBR_GetNextSplitName(char* name, uint32_t* disc) {
  if (!gs_session) return JRV_E_BROKEN_BY_USER;
  if (disc) *disc = gs_currentDiscNumber;
  if (!name || !HasSplitExtension(name)) return JRV_OK;
  const std::string next = ObrSplitName(name, ++gs_splitCursor);
  std::memcpy(name, next.c_str(), next.size() + 1);
  // The part after the last one laid out on this disc goes on the next.
  if (gs_splitCursor == gs_splitCounter && disc) *disc = gs_currentDiscNumber + 1;
  return JRV_OK;
}

extern "C" uint32_t OBR_EjectDisc(uint8_t /*drive*/) { return JRV_E_CANT_EJECT_CD; }

extern "C" uint32_t OBR_StartSessionWithoutPool(uint8_t drive, uint32_t speed, const char* name) {
  if (gs_session) return JRV_E_INTERNAL;
  gs_session = new (std::nothrow) COBRSession(false);
  if (!gs_session) return JRV_E_NO_MEMORY;
  gs_speedLevel = speed;
  const uint32_t rc = gs_session->OpenSession(drive);
  if (rc != JRV_OK) return rc;
  const uint32_t formed = gs_session->FormFS(name);
  if (formed != JRV_OK) return formed;
  return OBR_CloseSessions(true);
}

extern "C" uint32_t OBR_AddOncloseFile(void* context, const char* name, uint32_t size,
                                       OBR_STATIC_NODE** node) {
  if (!gs_session) return JRV_E_BAD_PARAMETER;
  return gs_session->AddOncloseFile(context, name, size, node);
}

extern "C" uint32_t OBR_AddMemoryFile(const void* data, uint32_t size, const char* name,
                                      uint32_t value, OBR_STATIC_NODE* parent,
                                      OBR_STATIC_NODE** node, const char* longName,
                                      const uint8_t* attributes, const uint8_t* extra) {
  if (!gs_session) return JRV_E_BAD_PARAMETER;
  return gs_session->AddMemoryFile(data, size, {name, longName, attributes, extra}, value, parent,
                                   node);
}

extern "C" uint32_t OBR_AddNode(bool isDirectory, uint32_t value, const char* name,
                                const char* hostPath, uint32_t size, OBR_STATIC_NODE* parent,
                                OBR_STATIC_NODE** node, const char* longName,
                                const uint8_t* attributes, const uint8_t* extra) {
  if (!gs_session) return JRV_E_BAD_PARAMETER;
  return gs_session->AddNode(isDirectory, value, hostPath, size,
                             {name, longName, attributes, extra}, parent, node);
}

extern "C" uint32_t OBR_AddBootImage(OBR_STATIC_NODE* node, uint32_t first, uint32_t second) {
  if (!gs_session) return JRV_E_BAD_PARAMETER;
  return gs_session->AddBootImage(node, first, second);
}

extern "C" bool OBR_GetDirEntryOffset(OBR_STATIC_NODE* node, uint32_t* first, uint32_t* second) {
  return node && obrGetNodeDirEntryOffset(node->file.node, first, second) == 0;
}

extern "C" uint32_t OBR_GetImageData(uint32_t block, void* buffer) {
  if (!gs_session) return JRV_E_BAD_PARAMETER;
  return gs_session->GetImageData(block, buffer);
}

extern "C" const void* OBR_GetBurnerID(uint8_t /*drive*/) { return nullptr; }

extern "C" uint32_t OBR_GetBurnerHandle(const void* id, uint8_t* drive) {
  uint8_t drives[256] = {};
  uint8_t count = sizeof drives - 1;
  const uint32_t rc = convertError(obrGetDrives(drives, &count));
  if (rc != JRV_OK) return rc;
  // Drives have no identifiers of their own: only "any drive" matches.
  if (count > 0 && id == nullptr && drive) *drive = drives[0];
  return JRV_OK;
}
