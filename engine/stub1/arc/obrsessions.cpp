// SPDX-License-Identifier: GPL-2.0-or-later
// Start and stop of the optical-disc library for the engine. The library
// writes its trace lines through printLog into the engine's optical log,
// which lives exactly as long as the library does.
#include "engine/stub1/arc/obrsessions.h"

#include "engine/base/globallogs.h"
#include "mirel/errorcodes.h"
#include "obr/obr.h"

namespace {

// Module state: one set for the whole engine, which is called from one
// thread at a time.
OBR_STATUS_CALLBACK gs_statusCallback = nullptr;
void* gs_statusContext = nullptr;
uint32_t gs_currentDiscNumber = 0;

int printLog(const void* text) { return text ? obrPrintLog(static_cast<const char*>(text)) : 0; }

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
