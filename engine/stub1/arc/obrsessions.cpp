// SPDX-License-Identifier: GPL-2.0-or-later
// Start and stop of the optical-disc library for the engine, and its
// drives as the archive actions offer them. The library writes its trace
// lines through printLog into the engine's optical log, which lives
// exactly as long as the library does.
#include "engine/stub1/arc/obrsessions.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/api/actblocks_arcquery.h"
#include "engine/base/globallogs.h"
#include "mirel/errorcodes.h"
#include "mirel/mirel.h"
#include "obr/obr.h"
#include "obr/obrRecord.h"

namespace {

// Module state: one set for the whole engine, which is called from one
// thread at a time.
OBR_STATUS_CALLBACK gs_statusCallback = nullptr;
void* gs_statusContext = nullptr;
uint32_t gs_currentDiscNumber = 0;
bool gs_emulation = false;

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
};
constexpr EmulatedBurner kEmulatedBurners[] = {
    {OBR_EMULATED_CD, OBR_BURNS_CD_R | OBR_BURNS_CD_RW, 361},
    {OBR_EMULATED_DVD, OBR_BURNS_DVD_PLUS_R | OBR_BURNS_DVD_PLUS_RW, 362},
    {OBR_EMULATED_DVD_DL, OBR_BURNS_DVD_PLUS_R | OBR_BURNS_DVD_PLUS_RW, 363},
    {OBR_EMULATED_BD, OBR_BURNS_BD_R | OBR_BURNS_BD_RE, 364},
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

// The engine keeps no disc backup session of its own yet, and without one
// there is no next part to name.
uint32_t OBR_GetNextSplitName(char* /*name*/, uint32_t* /*disc*/) { return JRV_E_BROKEN_BY_USER; }

extern "C" uint32_t OBR_GetCurrentDiskNum() { return gs_currentDiscNumber; }

extern "C" void OBR_ResetCurrentDiskNumber() { gs_currentDiscNumber = 0; }

void OBR_CountFinishedDisc() { ++gs_currentDiscNumber; }
