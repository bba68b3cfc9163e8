// SPDX-License-Identifier: GPL-2.0-or-later
// Starting and stopping libobr, its version and its handles.
#include "obr/obr.h"

#include <cstdint>

#include "obr/core/Cobr_Core.h"
#include "obr/os/obri_Trace.h"

namespace {

// Handles are addresses combined with this value, so that a caller cannot
// take one for a pointer by accident.
constexpr uintptr_t kHandleMask = 0x6B3D19A5u;

}  // namespace

extern "C" {

Cobr_Core* g__PCobr_Core = nullptr;

int obrInit(int cacheObjects, int createCore, OBR_LOG_MESSAGE_CALL callback) {
  int status = OsWrap_Init(callback);
  if (status) {
    obri_TraceLine(
        "obrInit(): EXITing with failure, OsWrap_Init( %p ) failed, status %ld ( 0x%X )\n",
        reinterpret_cast<void*>(callback), OBR_STATUS_ARGS(status));
    return status;
  }
  // An existing core stays as it is, whatever the new count.
  if (createCore != 1 || g__PCobr_Core) return 0;

  g__PCobr_Core = new Cobr_Core(cacheObjects);
  if (!g__PCobr_Core) {
    status = OBR_STATUS_NO_MEMORY;
    obri_TraceLine(
        "obrInit(): EXITing with failure, new Cobr_Core( %ld ) failed, status %ld ( 0x%X )\n",
        static_cast<long>(cacheObjects), OBR_STATUS_ARGS(status));
    OsWrap_Done();
    return status;
  }
  status = g__PCobr_Core->GetInitStatus();
  if (status) {
    obri_TraceLine(
        "obrInit(): EXITing with failure, was not initialized properly, status %ld ( 0x%X )\n",
        OBR_STATUS_ARGS(status));
    delete g__PCobr_Core;
    g__PCobr_Core = nullptr;
    OsWrap_Done();
    return status;
  }
  return 0;
}

int obrDone(void) {
  if (g__PCobr_Core) {
    delete g__PCobr_Core;
    g__PCobr_Core = nullptr;
  }
  const int status = OsWrap_Done();
  if (status)
    obri_TraceLine("obrDone(): EXITing with failure, OsWrap_Done() failed, status %ld ( 0x%X )\n",
                   OBR_STATUS_ARGS(status));
  return status;
}

int obrGetVersion(void) { return OBR_VERSION; }

void* obri_MangleHandle(const void* p) {
  if (!p) return nullptr;
  // A handle is the object's address with its bits masked: the cast back is the point.
  return reinterpret_cast<void*>(  // NOLINT(performance-no-int-to-ptr)
      reinterpret_cast<uintptr_t>(p) ^ kHandleMask);
}

}  // extern "C"
